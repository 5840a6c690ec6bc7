/* XDR transfer of property definitions with their filter lists, value types and the files they
 * name, and of single files with their contents. */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/tsbinrec.h"
#include "io/tsxdr.h"
#include "objects/tsfileutil.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

namespace {

// Longest path accepted on the wire. xdr_singlefile copies a result into a caller's buffer with a
// bound of kPathMax + 1, so such a buffer has to hold 1024 bytes.
constexpr u_int kPathMax = 1023;
constexpr int kMaxFiles = 4096;   /* files a decoded list may hold */


// Closes the descriptor on whichever return path the owner takes; -1 stands for no open file.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

bool_t zstr(XDR *xdrs, char **s) { return xdr_zstring(xdrs, s); }

// The range is checked only while decoding and before the field is written, so a refused number
// leaves the field as it was. Both bounds are inclusive.
template <class E>
bool_t xenum(XDR *xdrs, E *value, int low, int high) {
    enum_t v = static_cast<enum_t>(*value);
    if (!xdr_enum(xdrs, &v)) return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        if (v < low || v > high) return FALSE;
        *value = static_cast<E>(v);
    }
    return TRUE;
}

/* Resolves each name of a file list through an autoload search. */
using Search = char *(*)(const char *, char *);
// Callback for TSexpandFileList: it returns 1 with the path in result, or 0 when nothing was
// found. The search function comes in through the untyped argument a, which send_filelist filled
// with the matching cast.
int expand_with(const char *name, char *result, void *a, void *) {
    auto search = reinterpret_cast<Search>(a);
    char buf[TS_FILELIST_RESULTSIZE] = "";
    char *found = search(name, buf);
    /* a full path that names a readable file is that file (as the search itself would find it) */
    if ((!found || !*found) && name[0] == '/' && access(name, R_OK) == 0) found = const_cast<char *>(name);
    if (!found || !*found) return 0;
    strnzcpy(result, found, TS_FILELIST_RESULTSIZE);
    return 1;
}
// Gives the three-argument source_autoload the two-argument shape of Search.
char *source_search(const char *name, char *buf) { return source_autoload(name, nullptr, buf); }

// Used for encoding only. With nofiles it writes just the count 0, which xdr_filelist reads as an
// empty list, so the reading side needs no flag to tell the two forms apart.
bool_t send_filelist(XDR *xdrs, const char *list, Search search, bool nofiles) {
    if (nofiles) {
        int zero = 0;
        return xdr_int(xdrs, &zero);
    }
    // The expansion is a string of its own, freed below; the list stored in the definition keeps
    // its unexpanded names.
    char *expanded = list ? TSexpandFileList(list, expand_with, reinterpret_cast<void *>(search), nullptr) : nullptr;
    bool_t ok = xdr_filelist(xdrs, &expanded);
    free(expanded);
    return ok;
}

/* The fields of a definition after its biography, in wire order. Procedure lists from a peer whose
 * code is not trusted are kept as text only (xdr_tclproc decides). */
bool_t definition_fields(XDR *xdrs, pstatic *ps, bool nofiles) {
    // One sequence of calls serves both directions, so moving, adding or dropping a field here
    // changes the wire format and has to happen on both peers.
    if (!zstr(xdrs, &ps->pkey) || !zstr(xdrs, &ps->pcextag) || !zstr(xdrs, &ps->pcmltag) || !zstr(xdrs, &ps->purl) ||
        !zstr(xdrs, &ps->pmenuname) || !zstr(xdrs, &ps->porigname))
        return FALSE;
    if (!xenum(xdrs, &ps->outputmode, P_OUT_NO, P_OUT_YES) || !xdr_short(xdrs, &ps->outputlevel)) return FALSE;
    if (!zstr(xdrs, &ps->punit) || !zstr(xdrs, &ps->pdesc) || !zstr(xdrs, &ps->pmagic) || !zstr(xdrs, &ps->pdefault))
        return FALSE;
    if (!xdr_pvtype(xdrs, &ps->pvtype)) return FALSE;
    // The mode goes through a local u_int because xdr_u_int needs the address of one; when
    // encoding, the assignment merely stores the same value back.
    u_int inval = ps->pinvalmode;
    if (!xdr_u_int(xdrs, &inval)) return FALSE;
    ps->pinvalmode = inval;
    if (!zstr(xdrs, &ps->pdepend) || !zstr(xdrs, &ps->prequired) || !zstr(xdrs, &ps->phelpful) ||
        !zstr(xdrs, &ps->pwindfall) || !zstr(xdrs, &ps->penum))
        return FALSE;
    if (!xenum(xdrs, &ps->pattach, 0, ATTACHTAB_SIZE - 1) || !xdr_int(xdrs, &ps->pwidth)) return FALSE;
    // An arriving width must lie from 1 to 32, so 0 and 33 both end the decoding. Encoding sends
    // the width unchecked.
    if (xdrs->x_op == XDR_DECODE && (ps->pwidth < 1 || ps->pwidth > 32)) return FALSE;
    if (!xdr_pfilter(xdrs, ps->pfilter)) return FALSE;
    if (!xdr_int(xdrs, &ps->pcost) || !zstr(xdrs, &ps->profile) || !xdr_int(xdrs, &ps->precision) ||
        !xenum(xdrs, &ps->pftype, PF_NONE, PF_MAIL) || !zstr(xdrs, &ps->host) || !xdr_int(xdrs, &ps->port) ||
        !xenum(xdrs, &ps->paccess, PA_NONE, PA_FREE))
        return FALSE;
    /* The computation-server password is never sent: the slot travels as a missing string, and a
     * password that arrives is dropped. */
    char *passwd = nullptr;
    // With passwd null, encoding writes the length -1 and no bytes. Decoding allocates a string
    // only if one arrives, and the free below then releases it.
    if (!xdr_zstring(xdrs, &passwd)) return FALSE;
    free(passwd);
    // The wire form of the next two fields depends on pftype, which is why pftype has to be
    // transferred before them: the decoder branches on the value it has just read.
    if (ps->pftype == PF_TCLSCRIPT) {
        if (!xdr_tclproclist(xdrs, &ps->pfuncname) || !xdr_tclproclist(xdrs, &ps->mfuncname)) return FALSE;
    } else {
        if (!zstr(xdrs, &ps->pfuncname) || !zstr(xdrs, &ps->mfuncname)) return FALSE;
    }
    if (!xdr_tclproclist(xdrs, &ps->vfuncname) || !xdr_tclproclist(xdrs, &ps->cfuncname) ||
        !xdr_tclproclist(xdrs, &ps->dfuncname))
        return FALSE;
    // Each list is expanded with the search that fits its kind of file, so that names are resolved
    // to paths before xdr_filelist looks for the files.
    if (xdrs->x_op == XDR_ENCODE) {
        if (!send_filelist(xdrs, ps->pfuncofile, obj_autoload, nofiles) ||
            !send_filelist(xdrs, ps->pfunclib, obj_autoload, nofiles) ||
            !send_filelist(xdrs, ps->pfuncsfile, source_search, nofiles) ||
            !send_filelist(xdrs, ps->pauxdata, auxdata_autoload, nofiles) ||
            !send_filelist(xdrs, ps->ptestdata, testdata_autoload, nofiles))
            return FALSE;
    } else {
        // The order of the lists must match that of the sends above, since nothing on the wire
        // says which list comes next.
        for (char **list : {&ps->pfuncofile, &ps->pfunclib, &ps->pfuncsfile, &ps->pauxdata, &ps->ptestdata})
            if (!xdr_filelist(xdrs, list)) return FALSE;
    }
    if (!xenum(xdrs, &ps->plogmode, PLOG_NONE, PLOG_TTY) || !zstr(xdrs, &ps->plogfile) ||
        !zstr(xdrs, &ps->literature) || !zstr(xdrs, &ps->parameters) || !zstr(xdrs, &ps->structure))
        return FALSE;
    return TRUE;
}

/* Puts the decoded record in place of the registered definition: the registered record (which
 * object lists may refer to) keeps its place, id and references and takes over every field. */
void adopt(pstatic *target, pstatic *fresh) {
    // What belongs to the registered record is saved first, because the reset and the memcpy below
    // overwrite it.
    pstatic *next = target->next, *prev = target->prev;
    const uint32_t pid = target->pid;
    const int32_t refs = target->prefcount;
    const int instance = target->instance, builtin = target->pbuiltin, valid = target->pvalid;
    const uint32_t namehash = target->namehash;
    char *passwd = target->passwd;
    // Ownership is read before the memcpy replaces pstatus; it decides below whether the name is
    // freed and whether the password needs a copy.
    const bool target_owned = target->pstatus & PSTAT_OWNED;
    // Detached so that the reset finds no password here and the saved pointer remains usable
    // afterwards.
    target->passwd = nullptr;
    TSresetPropertyDefinition(target);
    // Without PSTAT_OWNED the name is not this record's to free, so the pointer is just replaced.
    if (target_owned) free(target->bio.name);
    // The copy is shallow: the texts and lists of fresh now belong to target. Hence only the
    // record itself is freed; TSfreePropDefinition would release what target has just taken over.
    memcpy(target, fresh, sizeof *target);
    free(fresh);
    target->next = next;
    target->prev = prev;
    target->pid = pid;
    target->prefcount = refs;
    target->instance = instance;
    target->pbuiltin = builtin;
    target->pvalid = valid;
    target->namehash = namehash;
    // The fields now come from the decoded record, so the record counts as owned from here on,
    // even if it was static before.
    target->pstatus = (target->pstatus & ~PSTAT_STATIC) | PSTAT_OWNED;
    /* the local password stays (it never travels) */
    target->passwd = passwd && !target_owned ? strdup(passwd) : passwd;
}

// Decodes into a separate record and touches the registered definition only after every check has
// passed. A failure up to that point leaves the registered one unchanged, though *psp may already
// point to it.
bool_t decode_ps(XDR *xdrs, PropStaticP *psp, bool nofiles) {
    char *qualified = nullptr;
    if (!xdr_string(xdrs, &qualified, TS_XDR_NAMEBUF - 1)) return FALSE;
    std::string name(qualified);
    free(qualified);
    char plain[PROP_NAMELEN + 1];
    if (!TSextractPropname(plain, name.c_str(), sizeof plain) || !TSlooksLikeProperty(plain)) {
        TStrace(TRACE_RPC | TRACE_BINIO, "xdr property definition import FAILED");
        return FALSE;
    }
    // The address of the name text is itself passed as the PropCode. A null result means the
    // definition is new here.
    pstatic *existing = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0);
    if (psp) *psp = existing;
    pstatic *fresh = TSallocatePropDefinition(nullptr, 1);
    if (!fresh) return FALSE;
    strrpl(&fresh->bio.name, plain);
    /* the fresh record starts with no texts: the wire fills them */
    TSresetPropertyDefinition(fresh);
    // A result of zero or less is stored as 0.
    long regid = TSextractRegid(name.c_str());
    fresh->bio.regid = regid > 0 ? static_cast<int32_t>(regid) : 0;
    const bool trusted = TSdefinitionCodeTrusted(1) != 0;
    Biography *bio = &fresh->bio;
    bool_t ok = xdr_bio(xdrs, &bio) && definition_fields(xdrs, fresh, nofiles);
    if (!ok) {
        TStrace(TRACE_RPC | TRACE_BINIO, "xdr property definition import FAILED");
        TSfreePropDefinition(fresh);
        return FALSE;
    }
    // For example, with prefcount 1 and pwidth 1 an arriving pwidth of 2 is refused; with
    // prefcount 0 the same record is accepted.
    if (existing && existing->prefcount > 0 &&
        (existing->pvtype != fresh->pvtype || existing->pwidth != fresh->pwidth)) {
        /* object lists hold values of the registered layout: a peer cannot change it under them */
        TStrace(TRACE_RPC | TRACE_BINIO, "xdr property definition import FAILED");
        TSfreePropDefinition(fresh);
        return FALSE;
    }
    // This works on the fresh record before adopt, so the registered definition does not take over
    // the fields as they arrived.
    if (!trusted) TSrefuseDefinitionCode(fresh, globcontrol.curerrfp);
    // A new definition is registered only now, so a record that fails to decode leaves no empty
    // entry behind.
    if (!existing) existing = TScreatePropDefinition(reinterpret_cast<PropCode>(name.c_str()), 3, nullptr);
    if (!existing) {
        TSfreePropDefinition(fresh);
        return FALSE;
    }
    // Consumes fresh: the pointer must not be used after this call.
    adopt(existing, fresh);
    if (psp) *psp = existing;
    // The description, the compound layout and the dependencies are worked out from the new field
    // contents, so these calls have to follow adopt.
    TSupdatePropDescription(existing);
    if (existing->pvtype == P_COMPOUND && existing->structure)
        TSscanPropDefinitionCompoundStructure(existing, nullptr);
    TSparsePropertyDependencies(existing, nullptr);
    return TRUE;
}

}  // namespace

extern "C" {

// Skips n opaque bytes with their padding, so that the next item is read from its proper start. In
// the other directions, or with n of zero or less, it succeeds without touching the stream.
bool_t xdr_discard(XDR *xdrs, long n) {
    if (!xdrs) return FALSE;
    if (xdrs->x_op != XDR_DECODE || n <= 0) return TRUE;
    // Rounds up to the 4-byte unit of XDR: 5 becomes 8, while 8 stays 8.
    unsigned long left = (static_cast<unsigned long>(n) + 3) & ~3ul;
    char buf[1024];
    while (left > 0) {
        u_int piece = left > sizeof buf ? sizeof buf : static_cast<u_int>(left);
        if (!XDR_GETBYTES(xdrs, buf, piece)) return FALSE;
        left -= piece;
    }
    return TRUE;
}

// The type travels as its official name and not as its number, so the two peers need not number
// their types alike. A name that cannot be decoded fails the transfer.
bool_t xdr_pvtype(XDR *xdrs, PropValueType *type) {
    if (!xdrs || !type) return FALSE;
    if (xdrs->x_op == XDR_FREE) return TRUE;
    if (xdrs->x_op == XDR_ENCODE) {
        int t = static_cast<int>(*type);
        // A type without an official name has nothing to send and is refused here, before any byte
        // is written.
        if (t < 0 || t >= PVTAB_SIZE || !pvtab[t].official) return FALSE;
        char *name = const_cast<char *>(pvtab[t].official);
        return xdr_string(xdrs, &name, TS_XDR_NAMEBUF - 1);
    }
    char *name = nullptr;
    if (!xdr_string(xdrs, &name, TS_XDR_NAMEBUF - 1)) return FALSE;
    int t = TSdecodeValueType(name, 1);
    free(name);
    if (t < 0) return FALSE;
    *type = static_cast<PropValueType>(t);
    return TRUE;
}

// All PROP_FILTERS slots are on the wire in both directions, an empty one as a missing string, so
// no count is needed.
bool_t xdr_pfilter(XDR *xdrs, PropFilter **filters) {
    if (!xdrs || !filters || xdrs->x_op == XDR_FREE) return FALSE;
    if (xdrs->x_op == XDR_ENCODE) {
        for (int i = 0; i < PROP_FILTERS; i++) {
            char *name = nullptr;
            char first[256];
            if (filters[i] && filters[i]->recog) {
                // Only the first name of recog is sent: "abc,def" goes out as "abc". A name longer
                // than 255 characters is cut to fit the buffer.
                size_t n = strcspn(filters[i]->recog, ",;:");
                if (n >= sizeof first) n = sizeof first - 1;
                memcpy(first, filters[i]->recog, n);
                first[n] = '\0';
                name = first;
            }
            if (!xdr_zstring(xdrs, &name)) return FALSE;
        }
        return TRUE;
    }
    // Filters are packed to the front: if slots 0 and 2 arrive filled and slot 1 empty, they land
    // in 0 and 1. Names that TSdecodeFilter does not resolve are passed over without an error, and
    // slots from next onwards are not written.
    int next = 0;
    for (int i = 0; i < PROP_FILTERS; i++) {
        char *name = nullptr;
        if (!xdr_zstring(xdrs, &name)) return FALSE;
        if (name && *name) {
            PropFilter *f = TSdecodeFilter(name, 1);
            if (f) filters[next++] = f;
        }
        free(name);
    }
    return TRUE;
}

// Wire order is path, size, mode, device, inode, contents. A size of -1 ends the record early and
// stands for a file that could not be sent.
bool_t xdr_singlefile(XDR *xdrs, char **path) {
    if (!xdrs || !path) return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        if (*path) TSremoveOwnTmpFile(*path);
        free(*path);
        *path = nullptr;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        char *name = *path ? *path : const_cast<char *>("");
        if (!xdr_string(xdrs, &name, kPathMax)) return FALSE;
        struct stat st;
        Fd in;
        // The size travels as an int, hence the limit of 0x7fffffff. Any failure here leaves the
        // descriptor at -1, and the record goes out with size -1 instead of failing the transfer.
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 0x7fffffff) in.fd = open(name, O_RDONLY | O_CLOEXEC);
        int size = in.fd >= 0 ? static_cast<int>(st.st_size) : -1;
        if (!xdr_int(xdrs, &size)) return FALSE;
        if (size < 0) return TRUE;
        u_short mode = static_cast<u_short>(st.st_mode);
        int dev = static_cast<int>(st.st_dev);
        u_int ino = static_cast<u_int>(st.st_ino);
        if (!xdr_u_short(xdrs, &mode) || !xdr_int(xdrs, &dev) || !xdr_u_int(xdrs, &ino)) return FALSE;
        // An empty file has no contents to send, and mmap refuses a length of 0.
        if (size == 0) return TRUE;
        void *map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, in.fd, 0);
        if (map == MAP_FAILED) return FALSE;
        bool_t ok = xdr_opaque(xdrs, static_cast<char *>(map), static_cast<u_int>(size));
        munmap(map, static_cast<size_t>(size));
        return ok;
    }
    /* decode */
    char *name = nullptr;
    if (!xdr_string(xdrs, &name, kPathMax)) return FALSE;
    std::string sent(name);
    free(name);
    int size = 0;
    if (!xdr_int(xdrs, &size)) return FALSE;
    // Delivers the path into the caller's buffer if there is one, else as a new string the caller
    // must free. An empty result leaves a null *path null.
    auto give = [&](const std::string &result) {
        if (*path)
            strnzcpy(*path, result.c_str(), kPathMax + 1);
        else if (!result.empty())
            *path = strdup(result.c_str());
        return TRUE;
    };
    if (size < 0) return give("");
    u_short mode = 0;
    int dev = 0;
    u_int ino = 0;
    if (!xdr_u_short(xdrs, &mode) || !xdr_int(xdrs, &dev) || !xdr_u_int(xdrs, &ino)) return FALSE;
    struct stat st;
    // Size, the low 16 bits of the device and the low 32 bits of the inode must all agree before
    // the sent path is used in place of a copy.
    if (!sent.empty() && stat(sent.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size &&
        (static_cast<unsigned>(st.st_dev) & 0xffffu) == (static_cast<unsigned>(dev) & 0xffffu) &&
        static_cast<u_int>(st.st_ino) == ino) {
        /* the very file, seen over a shared file system: permission bits only */
        if ((st.st_mode & 07777) != (mode & 0777u)) chmod(sent.c_str(), mode & 0777u);
        // The contents follow on the stream even when they are not needed, and have to be consumed
        // before the next item.
        if (!xdr_discard(xdrs, size)) return FALSE;
        return give(sent);
    }
    char *tmp = nullptr;
    FILE *out = TScreateTmpFile("wb", &tmp);
    if (!out) {
        xdr_discard(xdrs, size);
        return FALSE;
    }
    /* the contents are copied as they arrive, so a size on the wire alone allocates nothing */
    bool_t ok = TRUE;
    char buf[65536];
    for (long left = size; left > 0 && ok;) {
        u_int piece = left > static_cast<long>(sizeof buf) ? sizeof buf : static_cast<u_int>(left);
        if (!XDR_GETBYTES(xdrs, buf, piece) || fwrite(buf, 1, piece, out) != piece) ok = FALSE;
        left -= piece;
    }
    // The padding is read but not written: for size 5 it is 4 - 1 = 3 bytes. The pieces above are
    // multiples of 4 except possibly the last, so padding occurs only here.
    if (ok && (size & 3)) {
        char pad[4];
        ok = XDR_GETBYTES(xdrs, pad, 4 - (size & 3));
    }
    // Has to come before fclose, while the stream still has a descriptor. Only the permission bits
    // are taken over, so no set-user or set-group bit arrives.
    if (ok) fchmod(fileno(out), mode & 0777u);
    // Buffered data may be written only at this point, so a full disk can first show here.
    if (fclose(out) != 0) ok = FALSE;
    if (!ok) {
        TSremoveOwnTmpFile(tmp);
        free(tmp);
        return FALSE;
    }
    std::string result(tmp);
    free(tmp);
    if (!give(result)) return FALSE;
    return TRUE;
}

bool_t xdr_filelist(XDR *xdrs, char **list) {
    if (!xdrs || !list) return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        TSclearFileList(list, 1);
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        std::vector<std::string> names;
        // Names that stat cannot find are dropped before counting, so the count equals the number
        // of records that follow.
        for (const std::string &n : TSsplitNameList(*list)) {
            struct stat st;
            if (stat(n.c_str(), &st) == 0) names.push_back(n);
        }
        int count = static_cast<int>(names.size());
        if (!xdr_int(xdrs, &count)) return FALSE;
        for (std::string &n : names) {
            char *p = n.data();
            if (!xdr_singlefile(xdrs, &p)) return FALSE;
        }
        return TRUE;
    }
    int count = 0;
    if (!xdr_int(xdrs, &count) || count < 0 || count > kMaxFiles) return FALSE;
    std::string joined;
    std::vector<char *> received;
    bool_t ok = TRUE;
    for (int i = 0; i < count && ok; i++) {
        char *p = nullptr;
        ok = xdr_singlefile(xdrs, &p);
        // A record with size -1 yields a null path and is skipped, so the joined list may have
        // fewer names than the count.
        if (ok && p) {
            received.push_back(p);
            if (!joined.empty()) joined += ' ';
            joined += p;
        }
    }
    // The names collected so far would be lost with this return, so their temporary files are
    // removed first.
    if (!ok) {
        for (char *p : received) {
            TSremoveOwnTmpFile(p);
            free(p);
        }
        return FALSE;
    }
    for (char *p : received) free(p);
    // A caller's buffer must hold TS_FILELIST_RESULTSIZE bytes; otherwise a new string is handed
    // over, or null stays for an empty list.
    if (*list)
        strnzcpy(*list, joined.c_str(), TS_FILELIST_RESULTSIZE);
    else if (!joined.empty())
        *list = strdup(joined.c_str());
    return TRUE;
}

// When decoding, *psp is an output; when encoding, it must name a definition. Freeing through this
// procedure is refused.
bool_t xdr_ps(XDR *xdrs, PropStaticP *psp, int nofiles) {
    if (!xdrs || !psp) return FALSE;
    if (xdrs->x_op == XDR_FREE) return FALSE;
    if (xdrs->x_op == XDR_DECODE) return decode_ps(xdrs, psp, nofiles != 0);
    pstatic *ps = *psp;
    if (!ps) return FALSE;
    Biography *bio = &ps->bio;
    return xdr_bio(xdrs, &bio) && definition_fields(xdrs, ps, nofiles != 0);
}

// Has the two-argument shape of an XDR procedure and sends the files with their contents.
bool_t xdr_std_ps(XDR *xdrs, PropStaticP *psp) { return xdr_ps(xdrs, psp, 0); }

// As xdr_std_ps, but the file lists go out empty.
bool_t xdr_nofiles_ps(XDR *xdrs, PropStaticP *psp) { return xdr_ps(xdrs, psp, 1); }

}  // extern "C"
