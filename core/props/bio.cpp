/* Biographies, documentation slots and registry numbers: who made a definition, the documents
 * that describe it, and the numbers that name definitions across installations. */
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "io/tsxdr.h"
#include "objects/tsfileutil.h"
#include "objects/tsglobal.h"
#include "objects/tshash.h"
#include "objects/tsstring.h"
#include "props/tsbio.h"

/* The database layer deletes stored documents. */
extern "C" int TSdeleteDatabaseDocument(DbId *id, uint32_t oid);

namespace {

// Null, empty and all-whitespace text count as blank. The cast matters because isspace does not
// accept the negative values that bytes above 127 can have as plain char.
bool blank(const char *s) {
    if (!s) return true;
    for (; *s; s++)
        if (!isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

// Gives a heap copy to be released with free, and keeps null as null. A null result for non-null
// text means memory ran out.
char *copy(const char *s) { return s ? strdup(s) : nullptr; }

/* The strings of a biography, in the order they are released. */
template <class F>
void each_string(Biography *bio, F &&f) {
    // Release and duplication both walk this list, so a new string field belongs here.
    // TScopyBiography and xdr_bio name their fields themselves and need it added separately.
    for (char **s : {&bio->name, &bio->author, &bio->email, &bio->version, &bio->comment, &bio->signature,
                     &bio->md5, &bio->pubkey})
        f(s);
}

// A writable array, because the version field is a plain char pointer. Every biography with shared
// strings points at this one, so its version must not be freed or edited in place.
char kVersion[] = "1.0";

// Only the first mark counts and a digit must follow it directly: with '#', "ab#12" gives 12 while
// "ab#x#5" gives -1.
long number_after(const char *name, char mark) {
    const char *p = strchr(name, mark);
    if (!p || !isdigit(static_cast<unsigned char>(p[1]))) return -1;
    return strtol(p + 1, nullptr, 10);
}

/* The registry-number cache: the number with its kind in the bits from 20 upwards, as a 4-byte key. */
HashTable *regid_cache = nullptr;
// Set once the directories have been searched, so later lookups go straight to the cache.
// TSclearRegidCache resets it.
bool regid_scanned = false;

// Number and kind share one key without overlap only while the number stays below 1048576 (2 to
// the 20th), which the callers check first. Number 5 with a kind of value 1 gives 1048576 + 5 =
// 1048581.
uint32_t regid_key(long number, RegidType kind) {
    return static_cast<uint32_t>(number) | (static_cast<uint32_t>(kind) << 20);
}

bool ensure_cache() {
    if (!regid_cache) regid_cache = TScreateHashTable(256, 4, 4, nullptr);
    return regid_cache != nullptr;
}

}  // namespace

extern "C" {

/* ---- Biographies ---- */

void TSinitBiography(Biography *bio, int showname, int owned) {
    if (!bio) return;
    // Old pointers are overwritten, not released, so a biography that owns strings must go through
    // TSfreeBiography first.
    memset(bio, 0, sizeof *bio);
    const char *author = mdata.fullusername, *email = mdata.email, *pubkey = mdata.pubkey;
    if (owned) {
        bio->author = copy(author);
        bio->email = copy(email);
        bio->pubkey = copy(pubkey);
        bio->version = strdup(kVersion);
    } else {
        // These strings stay the property of mdata. Such a biography must later be freed with
        // owned 0, and must go through TSdynamizeBiography before a field is replaced by a
        // function that frees the old text.
        bio->author = const_cast<char *>(author);
        bio->email = const_cast<char *>(email);
        bio->pubkey = const_cast<char *>(pubkey);
        bio->version = kVersion;
    }
    bio->sigstat = SIGNATURE_NONE;
    bio->date = static_cast<uint32_t>(time(nullptr));
    bio->regid = 0;
    bio->showname = showname;
}

void TSfreeBiography(Biography *bio, int owned) {
    if (!bio) return;
    // The owned argument has to match how the strings were obtained: with shared strings, free
    // would hit mdata's texts and the static version array.
    if (owned) each_string(bio, [](char **s) { free(*s); });
    memset(bio, 0, sizeof *bio);
}

void TScopyBiography(Biography *dst, const Biography *src) {
    if (!dst || !src) return;
    if (dst == src) return;
    auto replace = [](char **slot, const char *text) {
        // The copy is taken before the old text is freed, so it still works when both biographies
        // point at the same string. Because the old text is freed, dst must own its strings or
        // hold nulls.
        char *fresh = copy(text);
        free(*slot);
        *slot = fresh;
    };
    replace(&dst->name, src->name);
    replace(&dst->author, src->author);
    replace(&dst->email, src->email);
    replace(&dst->version, src->version);
    replace(&dst->comment, src->comment);
    replace(&dst->pubkey, src->pubkey);
    replace(&dst->md5, src->md5);
    replace(&dst->signature, src->signature);
    dst->sigstat = src->sigstat;
    dst->date = src->date;
    dst->regid = src->regid;
    dst->showname = src->showname;
}

void TSdynamizeBiography(Biography *bio) {
    if (!bio) return;
    // The previous pointers are dropped without free, which is right for shared strings only.
    // Calling this on strings that are already owned would leak them.
    each_string(bio, [](char **s) { *s = copy(*s); });
}

/* The name (cut to 32 characters) and "#regid" when the registry number is not 0; buf needs 45
 * bytes. Null (buf empty) without a name. */
char *TSgetQualifiedName(char *buf, const Biography *bio) {
    if (!buf) return nullptr;
    buf[0] = '\0';
    if (!bio || blank(bio->name)) return nullptr;
    // The name cut to 32 characters, then "#" and the registry number when there is one (the
    // binary writers ask for it once per property slot: no formatted printing here).
    const size_t n = strnlen(bio->name, 32);
    std::memcpy(buf, bio->name, n);
    char *end = buf + n;
    if (bio->regid) {
        *end++ = '#';
        // The name and '#' take at most 33 of the 45 bytes, which leaves 11 for the number and the
        // last one for the terminator. Name "abc" with number 17 becomes "abc#17".
        end = std::to_chars(end, buf + 44, static_cast<long>(bio->regid)).ptr;
    }
    *end = '\0';
    return buf;
}

/* Encoding writes the qualified name first; decoding starts after it (the caller has read it to
 * find the definition) and stores new heap strings in the fields, which the caller has emptied. */
bool_t xdr_bio(XDR *xdrs, Biography **biop) {
    if (!xdrs) return FALSE;
    // Releasing is a no-op here: the strings are freed through TSfreeBiography.
    if (xdrs->x_op == XDR_FREE) return TRUE;
    if (!biop || !*biop) return FALSE;
    Biography *bio = *biop;
    if (xdrs->x_op == XDR_ENCODE) {
        char qualified[64];
        // A biography without a name cannot be encoded, since the reader needs the name to find
        // the definition.
        if (!TSgetQualifiedName(qualified, bio)) return FALSE;
        char *q = qualified;
        if (!xdr_string(xdrs, &q, TS_XDR_NAMEBUF - 1)) return FALSE;
    }
    auto str = [&](char **slot) {
        if (xdrs->x_op == XDR_DECODE) *slot = nullptr;
        return xdr_zstring(xdrs, slot);
    };
    // The sequence of calls from here on is the stream layout. Encoding and decoding share it, so
    // moving or inserting a field makes existing data unreadable.
    if (!str(&bio->author) || !str(&bio->email) || !str(&bio->version) || !str(&bio->comment)) return FALSE;
    u_int date = bio->date;
    if (!xdr_u_int(xdrs, &date)) return FALSE;
    bio->date = date;
    bool_t show = bio->showname ? TRUE : FALSE;
    if (!xdr_bool(xdrs, &show)) return FALSE;
    bio->showname = show ? 1 : 0;
    if (!str(&bio->pubkey) || !str(&bio->signature) || !str(&bio->md5)) return FALSE;
    enum_t status = static_cast<enum_t>(bio->sigstat);
    if (!xdr_enum(xdrs, &status)) return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        // The number comes from the stream, so it is checked before it becomes an enum value. On
        // failure the strings decoded so far stay in the biography for the caller to release.
        if (status < SIGNATURE_NONE || status > SIGNATURE_INVALID) return FALSE;
        bio->sigstat = static_cast<SignatureStatus>(status);
    }
    return TRUE;
}

/* ---- Documentation slots ---- */

void init_doc_slot(Documentation *slots, int idx) {
    if (!slots || idx < 0 || idx >= DOC_SLOTS) return;
    Documentation &d = slots[idx];
    memset(&d.id, 0, sizeof d.id);
    // Shared strings keep an empty slot free of allocations. DOC_OWNS_STRINGS is therefore cleared
    // below, and the file type DOC_INVALID marks the slot as free.
    TSinitBiography(&d.bio, 0, 0);
    d.filename = nullptr;
    d.keywords = nullptr;
    d.oid = 0;
    d.filetype = DOC_INVALID;
    d.doctype = DOC_UNKNOWN;
    d.doccontent = DOC_UNDEF;
    d.listrow = -1;
    d.flags = 0;
}

void TSinitDocumentation(Documentation *slots) {
    for (int i = 0; i < DOC_SLOTS; i++) init_doc_slot(slots, i);
}

int TSdynamizeDocumentationSlot(Documentation *slots, int idx) {
    if (!slots || idx < 0 || idx >= DOC_SLOTS) return 0;
    Documentation &d = slots[idx];
    // A second pass would duplicate strings the slot already owns and lose the first copies, so
    // the flag makes the call harmless and the result is 0.
    if (d.flags & DOC_OWNS_STRINGS) return 0;
    TSdynamizeBiography(&d.bio);
    d.filename = copy(d.filename);
    d.keywords = copy(d.keywords);
    d.flags |= DOC_OWNS_STRINGS;
    return 1;
}

int purge_doc_slot(Documentation *slots, int idx, int hard) {
    if (!slots || idx < 0 || idx >= DOC_SLOTS) return 0;
    Documentation &d = slots[idx];
    // The result records whether the stored contents could be removed. The slot itself is emptied
    // either way.
    int result = 1;
    if (!blank(d.filename)) {
        /* a temporary file this process made for the slot (embedded contents read back, a copy)
         * is the slot's whatever its file type says; a hard purge also removes the named file of
         * a document held in a file (a name read from a file or a peer may point anywhere, so a
         * soft one never does) */
        if (TSfileIsOwnTmpFile(d.filename)) {
            if (!TSremoveOwnTmpFile(d.filename)) result = 0;
        } else if (hard && (d.filetype == DOC_UNIXFILE || d.filetype == DOC_BOTH)) {
            if (unlink(d.filename) != 0) result = 0;
        }
    }
    // The stored document is deleted only after the file step succeeded. This must come before
    // freeDbId, as the deletion needs the identifier.
    if (hard && result && (d.filetype == DOC_DBTUPLE || d.filetype == DOC_BOTH))
        result = TSdeleteDatabaseDocument(&d.id, d.oid) ? 1 : 0;
    // Ownership is read before the flags are reset, and it decides for the biography, the file
    // name and the keywords together.
    const bool owned = d.flags & DOC_OWNS_STRINGS;
    freeDbId(&d.id);
    TSfreeBiography(&d.bio, owned);
    if (owned) {
        free(d.filename);
        free(d.keywords);
    }
    d.filename = d.keywords = nullptr;
    d.flags = 0;
    init_doc_slot(slots, idx);
    return result;
}

void TSclearDocumentStorage(Documentation *slots, int hard) {
    if (!slots) return;
    // Stops at the first slot whose contents could not be removed, leaving the later slots
    // untouched.
    for (int i = 0; i < DOC_SLOTS; i++)
        if (!purge_doc_slot(slots, i, hard)) return;
}

void TScopyDocumentationSlot(Documentation *dst, int didx, Documentation *src, int sidx) {
    if (!dst || !src || didx < 0 || didx >= DOC_SLOTS || sidx < 0 || sidx >= DOC_SLOTS) return;
    if (dst == src && didx == sidx) return;
    // The target is emptied before the source is looked at, so copying a free slot clears the
    // target.
    purge_doc_slot(dst, didx, 0);
    Documentation &s = src[sidx];
    if (s.filetype == DOC_INVALID) return;
    Documentation &d = dst[didx];
    /* the slot was just initialised: its biography points at shared text, owned from here on */
    TSdynamizeDocumentationSlot(dst, didx);
    free(d.filename);
    d.filename = nullptr;
    // Sharing the bare name of a temporary file would leave two slots naming one file, and purging
    // either could remove it for both. Other file names are just duplicated.
    if (s.filename) d.filename = TSfileIsTmpFile(s.filename) ? TSlinkTmpFile(s.filename, "wb") : strdup(s.filename);
    freeDbId(&d.id);
    TScopyDatabaseOrigin(&d.id, &s.id);
    // Frees the target's old strings, which is why the slot had to be dynamized first.
    TScopyBiography(&d.bio, &s.bio);
    free(d.keywords);
    d.keywords = copy(s.keywords);
    d.filetype = s.filetype;
    d.doctype = s.doctype;
    d.doccontent = s.doccontent;
    d.oid = s.oid;
    d.listrow = s.listrow;
}

Documentation *TScopyDocumentation(Documentation *dst, Documentation *src) {
    if (!dst || !src) return nullptr;
    for (int i = 0; i < DOC_SLOTS; i++) TScopyDocumentationSlot(dst, i, src, i);
    return dst;
}

int TSfindFreeDocumentationSlot(Documentation *slots) {
    if (!slots) return -1;
    for (int i = 0; i < DOC_SLOTS; i++)
        if (slots[i].filetype == DOC_INVALID) {
            // A slot marked free may still own strings, so it is purged before it is handed out.
            purge_doc_slot(slots, i, 0);
            return i;
        }
    return -1;
}

/* ---- Registry numbers ---- */

int TSscanRegidFile(const char *dir, RegidType kind) {
    if (!dir) return 0;
    std::string path(dir);
    if (!path.empty() && path.back() != '/') path += '/';
    path += "regid";
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp) return 0;
    if (!ensure_cache()) {
        fclose(fp);
        return 0;
    }
    char line[1024];
    while (fgets(line, sizeof line, fp)) {
        size_t len = strlen(line);
        bool cut = len == sizeof line - 1 && line[len - 1] != '\n';
        if (cut) {
            // The rest of an overlong line is swallowed; otherwise its tail would be read as a new
            // line and might pass for an entry.
            int c;
            while ((c = fgetc(fp)) != EOF && c != '\n') {
            }
        }
        if (!isdigit(static_cast<unsigned char>(line[0]))) continue;
        char *end = nullptr;
        long number = strtol(line, &end, 10);
        // The number must fit the 20 bits regid_key leaves for it, so 1 to 1048575, and white
        // space must follow: "12abc" is skipped.
        if (number < 1 || number >= (1L << 20) || !end || !isspace(static_cast<unsigned char>(*end))) continue;
        char name[81];
        // Takes the next word, cut to 80 characters to fit the buffer with its terminator. A
        // number without a name is skipped.
        if (sscanf(end, " %80s", name) != 1) continue;
        uint32_t key = regid_key(number, kind);
        if (TShashTableFind(regid_cache, &key, nullptr, nullptr)) continue; /* the first entry wins */
        TShashTableAddNewString(regid_cache, &key, name);
    }
    fclose(fp);
    return 1;
}

int TSscanRegidDirs(void) {
    if (regid_scanned) return 1;
    // Set before the search, so directories without a readable list are not tried again on each
    // lookup.
    regid_scanned = true;
    ensure_cache();
    const struct {
        const char *list;
        RegidType kind;
    } lists[] = {{globcontrol.prop_autopath, REGID_PROP},
                 {globcontrol.typex_autopath, REGID_TYPEX},
                 {globcontrol.filex_autopath, REGID_FILEX},
                 {globcontrol.objx_autopath, REGID_OBJX},
                 {globcontrol.cmdx_autopath, REGID_CMDX}};
    for (const auto &l : lists) {
        if (!l.list) continue;
        const char *p = l.list;
        const char *ws = " \t\n\r\v";
        while (*p) {
            p += strspn(p, ws);
            size_t n = strcspn(p, ws);
            if (!n) break;
            std::string element(p, n);
            p += n;
            // Only local directories are searched: elements that contain '@' or look like a URL
            // are passed over.
            if (element.find('@') != std::string::npos || TSlooksLikeUrl(element.c_str())) continue;
            TSscanRegidFile(element.c_str(), l.kind);
        }
    }
    return 1;
}

char *TSlookupRegid(long number, RegidType kind) {
    // Numbers outside the key's 20 bits are refused, since they would spill into the kind bits and
    // could match another entry.
    if (number < 1 || number >= (1L << 20)) return nullptr;
    TSscanRegidDirs();
    if (!regid_cache) return nullptr;
    uint32_t key = regid_key(number, kind);
    // The pointer comes straight from the cache rather than from a copy, so it should not be kept
    // across TSclearRegidCache.
    return static_cast<char *>(TShashTableFind(regid_cache, &key, nullptr, nullptr));
}

void TSclearRegidCache(void) {
    if (regid_cache) TSfreeHashTable(regid_cache);
    regid_cache = nullptr;
    regid_scanned = false;
}

long TSextractRegid(const char *name) {
    if (blank(name)) return -1;
    if (isdigit(static_cast<unsigned char>(name[0]))) {
        char *end = nullptr;
        long value = strtol(name, &end, 10);
        // The whole text must be the number, apart from trailing blanks: "123" gives 123, while
        // "12ab#7" falls through to the '#' search and gives 7.
        if (blank(end)) return value;
    }
    return number_after(name, '#');
}

long TSextractInstance(const char *name) {
    if (blank(name)) return -1;
    return number_after(name, ':');
}

char *TSextractPropname(char *buf, const char *name, int bufsize) {
    if (!buf || bufsize <= 0) return nullptr;
    buf[0] = '\0';
    if (blank(name)) return nullptr;
    const char *p = name;
    if (*p == '?') p++;
    // Text that starts with a number or '#', after an optional '?', identifies a definition by
    // number and has no name to extract.
    if (*p == '#' || isdigit(static_cast<unsigned char>(*p))) return nullptr;
    int n = 0;
    while (*p && *p != '(' && n < bufsize - 1) {
        // The mark and its digits are dropped but copying goes on after them, up to '(' or a full
        // buffer: "?ab#12:3(x)" gives "ab".
        if (*p == '#' || *p == ':') {
            p++;
            while (isdigit(static_cast<unsigned char>(*p))) p++;
            continue;
        }
        buf[n++] = *p++;
    }
    buf[n] = '\0';
    return buf;
}

}  // extern "C"
