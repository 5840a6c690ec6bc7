/* Weak stand-in until the biography code lands: a fresh biography, its release, owned copies of
 * its texts and its XDR form. */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "kvor.h"
#include "io/tsxdr.h"

namespace {
// Shared mode returns the caller's pointer unchanged, so the result may be freed only when owned
// is set.
char *copy_or_share(char *s, int owned) { return owned && s ? strdup(s) : s; }
}  // namespace

extern "C" {

__attribute__((weak)) void TSinitBiography(Biography *bio, int showname, int owned) {
    if (!bio) return;
    *bio = Biography{};
    bio->author = copy_or_share(mdata.fullusername, owned);
    bio->email = copy_or_share(mdata.email, owned);
    bio->pubkey = copy_or_share(mdata.pubkey, owned);
    // The literal may be neither freed nor written to, so a shared biography must be released with
    // owned 0.
    bio->version = owned ? strdup("1.0") : const_cast<char *>("1.0");
    bio->date = static_cast<uint32_t>(time(nullptr));
    bio->showname = showname;
    bio->sigstat = SIGNATURE_NONE;
}

__attribute__((weak)) void TSfreeBiography(Biography *bio, int owned) {
    if (!bio) return;
    if (owned) {
        for (char *s : {bio->name, bio->author, bio->email, bio->version, bio->comment, bio->signature, bio->md5,
                        bio->pubkey})
            free(s);
    }
    *bio = Biography{};
}

__attribute__((weak)) void TSdynamizeBiography(Biography *bio) {
    if (!bio) return;
    // Replaces each pointer without freeing the old one, so the strings must be borrowed at this
    // point. Null fields stay null.
    for (char **s : {&bio->name, &bio->author, &bio->email, &bio->version, &bio->comment, &bio->signature, &bio->md5,
                     &bio->pubkey})
        if (*s) *s = strdup(*s);
}

/* Encoding writes the qualified name first; decoding leaves it to the caller, who has read it. */
__attribute__((weak)) bool_t xdr_bio(XDR *xdrs, Biography **biop) {
    if (!xdrs) return FALSE;
    if (xdrs->x_op == XDR_FREE) return TRUE;
    Biography *bio = biop ? *biop : nullptr;
    if (!bio) return FALSE;
    if (xdrs->x_op == XDR_ENCODE) {
        char buf[64];
        // A biography without a usable name is written with an empty one, which keeps the stream
        // layout intact.
        char *qn = TSgetQualifiedName(buf, bio) ? buf : const_cast<char *>("");
        if (!xdr_string(xdrs, &qn, 64)) return FALSE;
    } else {
        /* the texts are decoded into fresh heap strings */
        for (char **s : {&bio->author, &bio->email, &bio->version, &bio->comment, &bio->pubkey, &bio->signature,
                         &bio->md5}) {
            // Whatever the fields held is freed first, so on decoding they must be null or heap
            // strings; shared ones have to be dynamized beforehand. The name is left alone.
            free(*s);
            *s = nullptr;
        }
    }
    // The numeric fields pass through locals of the exact types the XDR routines take, and are
    // stored back only when decoding.
    u_long date = bio->date;
    bool_t show = bio->showname ? TRUE : FALSE;
    enum_t sig = bio->sigstat;
    // The order of this chain is the stream layout for both directions. It stops at the first
    // failure, and strings already decoded remain in the biography.
    if (!xdr_zstring(xdrs, &bio->author) || !xdr_zstring(xdrs, &bio->email) || !xdr_zstring(xdrs, &bio->version) ||
        !xdr_zstring(xdrs, &bio->comment) || !xdr_u_long(xdrs, &date) || !xdr_bool(xdrs, &show) ||
        !xdr_zstring(xdrs, &bio->pubkey) || !xdr_zstring(xdrs, &bio->signature) || !xdr_zstring(xdrs, &bio->md5) ||
        !xdr_enum(xdrs, &sig))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        bio->date = static_cast<uint32_t>(date);
        bio->showname = show ? 1 : 0;
        // A status outside the known range is replaced by SIGNATURE_NONE instead of failing the
        // whole record.
        bio->sigstat = (sig >= SIGNATURE_NONE && sig <= SIGNATURE_INVALID) ? static_cast<SignatureStatus>(sig)
                                                                           : SIGNATURE_NONE;
    }
    return TRUE;
}

}  // extern "C"
