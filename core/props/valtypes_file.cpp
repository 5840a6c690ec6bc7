// Handlers of the file-valued types: P_FILE names a file that is opened on demand, P_MAPFILE also
// maps its contents. Values travel in XDR with the file's contents.
#include "valtypes_common.h"
#include "props/tsvaltypes.h"
#include "io/tsxdr.h"
#include "objects/tsfileutil.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace kvor::values;

namespace {

constexpr const char *kNameChars =
    "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ/%.,+";
constexpr const char *kTrimChars = " \t\n\r\v\"";
constexpr size_t kMaxName = 1023;
constexpr size_t kBlock = 4096;

// The temporary files that file values of this process made (fresh files of received values and
// the hard links of copies). Freeing a value deletes its file only when it is one of these: a
// path that came from data is never deleted.
struct OwnFiles {
    std::mutex mutex;
    std::set<std::string> names;
};

OwnFiles &own_files() {
    static OwnFiles files;
    return files;
}

void own(const char *name) {
    std::lock_guard<std::mutex> lock(own_files().mutex);
    own_files().names.insert(name);
    TSregisterTmpFile(name);
}

// Forgets name and reports whether this process made it.
bool disown(const char *name) {
    std::lock_guard<std::mutex> lock(own_files().mutex);
    return own_files().names.erase(name) > 0;
}

pval fail(int *status) {
    if (status) *status = 0;
    return pv_null;
}

pval succeed(pval v, int *status) {
    if (status) *status = 1;
    return v;
}

bool blank(const char *s) { return !s || !strnonempty(s); }

// A new empty temporary file named "wb..." in the temporary directory, opened for reading and
// writing; the name (heap) in *name. Null when it cannot be made.
FILE *fresh_tmp_file(char **name) {
    std::string templ = std::string(TSgetCurrentTmpDir()) + "/wbXXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "w+");
    *name = fp ? strdup(buf.data()) : nullptr;
    if (!fp || !*name) {
        if (fp) std::fclose(fp);
        else close(fd);
        unlink(buf.data());
        std::free(*name);
        *name = nullptr;
        return nullptr;
    }
    own(*name);
    return fp;
}

FileObjInfo *new_info(int mapit) {
    auto *info = static_cast<FileObjInfo *>(std::calloc(1, sizeof(FileObjInfo)));
    if (info) info->mapit = mapit;
    return info;
}

// The name of a text: the longest start made of file-name characters, at most kMaxName.
std::string name_of(const char *s) {
    std::string text(skip(s, kTrimChars));
    while (!text.empty() && std::strchr(kTrimChars, text.back())) text.pop_back();
    size_t n = std::strspn(text.c_str(), kNameChars);
    return text.substr(0, n < kMaxName ? n : kMaxName);
}

} // namespace

/* ---------------------------------------------------------------- opening and mapping */

extern "C" int TSensureFileIsOpened(pval *vp) {
    if (!vp || blank(vp->f.name) || !vp->f.info) return 0;
    FileObjInfo *info = vp->f.info;
    if (info->fp) return 1;
    FILE *fp = std::fopen(vp->f.name, "r+e");
    if (!fp) return 0;
    struct stat st;
    bool ok = fstat(fileno(fp), &st) == 0;
    // Only regular files of a size the value can carry.
    if (ok && (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > UINT32_MAX)) {
        std::fclose(fp);
        return 0;
    }
    info->fp = fp;
    info->len = ok ? uint32_t(st.st_size) : 0;
    return 1;
}

extern "C" int TSensureFileIsMapped(pval *vp, long size) {
    if (!TSensureFileIsOpened(vp)) return 0;
    FileObjInfo *info = vp->f.info;
    if (!info->mapit || info->map) return 1;
    struct stat st;
    if (fstat(fileno(info->fp), &st) != 0) return 0;
    uint64_t length = size == -1 ? uint64_t(st.st_size) : uint64_t(size);
    // Pages beyond the end of the file cannot be touched, so no more than the file is mapped.
    if (size < -1 || length > uint64_t(st.st_size) || length > UINT32_MAX) return 0;
    info->len = uint32_t(length);
    if (!length) return 1;
    void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(info->fp), 0);
    if (map == MAP_FAILED) return 0;
    info->map = map;
    return 1;
}

/* ---------------------------------------------------------------- free and copy */

extern "C" int TSfreeFile(pval *vp, int fieldidx) {
    if (!vp || fieldidx != -1) return 1;
    File &f = vp->f;
    if (f.name && disown(f.name)) unlink(f.name);
    if (f.info) {
        if (f.info->map) munmap(f.info->map, f.info->len);
        if (f.info->fp) std::fclose(f.info->fp);
        std::free(f.info);
    }
    std::free(f.name);
    *vp = pv_null;
    return 1;
}

// The copy of a temporary file is a hard link under a fresh name, so that each value frees only
// its own name; any other file is named as it is.
extern "C" pval TSfileDuplication(pval *vp, ErrorFuncP errfunc) {
    pval out = pv_null;
    FileObjInfo *info = new_info(0);
    if (!info) {
        TSerror(errfunc, 1);
        return out;
    }
    out.f.info = info;
    if (!vp || blank(vp->f.name) || !vp->f.info) return out;
    info->mapit = vp->f.info->mapit;
    out.f.name = TSlinkTmpFile(vp->f.name, "wb");
    if (out.f.name && std::strcmp(out.f.name, vp->f.name) != 0) own(out.f.name);
    if (!out.f.name || !TSensureFileIsOpened(vp) || !TSensureFileIsOpened(&out) ||
        !TSensureFileIsMapped(&out, -1)) {
        TSfreeFile(&out, -1);
        return pv_null;
    }
    return out;
}

/* ---------------------------------------------------------------- comparison */

extern "C" int32_t TSfileComparison(pval *vp1, pval *vp2, uint32_t) {
    bool a = TSensureFileIsMapped(vp1, -1), b = TSensureFileIsMapped(vp2, -1);
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    const FileObjInfo *x = vp1->f.info, *y = vp2->f.info;
    if (x->len != y->len) return x->len < y->len ? -1 : 1;
    if (x->mapit && y->mapit && x->map && y->map) {
        int r = std::strncmp(static_cast<const char *>(x->map), static_cast<const char *>(y->map), x->len);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    return 0;
}

/* ---------------------------------------------------------------- text forms */

extern "C" pval TSgenericFileStringInput(const char *s, const char *, struct pstatic *, ErrorFuncP errfunc,
                                         int *status, int mapit) {
    if (!s) return fail(status);
    std::string name = name_of(s);
    // An empty text would name a fresh temporary file that does not exist yet: the empty value.
    if (name.empty()) return succeed(pv_null, status);
    pval v = pv_null;
    v.f.info = new_info(mapit);
    v.f.name = strdup(name.c_str());
    if (!v.f.info || !v.f.name) {
        TSfreeFile(&v, -1);
        TSerror(errfunc, 1);
        return fail(status);
    }
    if (!TSensureFileIsMapped(&v, -1)) TSfreeFile(&v, -1);
    return succeed(v, status);
}

extern "C" pval TSfileStringInput(const char *s, const char *elist, struct pstatic *ps, int, ErrorFuncP errfunc,
                                  int *status) {
    return TSgenericFileStringInput(s, elist, ps, errfunc, status, 0);
}

extern "C" pval TSmapFileStringInput(const char *s, const char *elist, struct pstatic *ps, int,
                                     ErrorFuncP errfunc, int *status) {
    return TSgenericFileStringInput(s, elist, ps, errfunc, status, 1);
}

extern "C" pval TSfileDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    if (blank(s)) return succeed(pv_null, status);
    return TSgenericFileStringInput(s, definition_enum(ps), ps, errfunc, status, 0);
}

extern "C" pval TSmapFileDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    if (blank(s)) return succeed(pv_null, status);
    return TSgenericFileStringInput(s, definition_enum(ps), ps, errfunc, status, 1);
}

// The SQL form is the name as a quoted text literal with the file type's cast.
extern "C" int TSfileStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int, int) {
    if (!vp) return put(buf, buflen, "");
    const char *name = vp->f.name;
    if (format & FORMAT_SQL) {
        if (blank(name)) return put(buf, buflen, "NULL");
        std::vector<char> literal(4 * std::strlen(name) + 16);
        pval text = pv_null;
        text.s = const_cast<char *>(name);
        TSstringStringOutput(literal.data(), int(literal.size()), &text, FORMAT_SQL, nullptr, 0, -1);
        return put(buf, buflen, std::string(literal.data()) + "::File");
    }
    if (!name) {
        if (!(format & FORMAT_NONULL)) return put(buf, buflen, "NULL");
        return put(buf, buflen, (format & FORMAT_QUOTE) ? "\"\"" : "");
    }
    if (format & FORMAT_QUOTE) {
        std::vector<char> esc(4 * std::strlen(name) + 3);
        stresc(esc.data(), esc.size(), name, SIZE_MAX, nullptr, '\\', 0);
        return put(buf, buflen, std::string("\"") + esc.data() + "\"");
    }
    return put(buf, buflen, name);
}

extern "C" int TSfileFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *, int, int,
                                const char *formatstring) {
    const char *name = vp ? vp->f.name : nullptr;
    if (blank(name)) return write_text(fp, "NULL");
    if (formatstring) return write_formatted_string(fp, formatstring, name);
    if (format & FORMAT_NOFILE) return 0;
    return write_text(fp, name);
}

// The column holds the name as the SQL form wrote it (a quoted literal with a cast); without a
// column the value is a copy of the default.
extern "C" int TSfileDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    *vp = pv_null;
    if (!s) {
        if (vpmagic) *vp = TSfileDuplication(vpmagic, nullptr);
        return 1;
    }
    std::string text = s;
    size_t cast = text.find("::");
    if (cast != std::string::npos) text.resize(cast);
    const char *p = text.c_str();
    while (*p && (std::strchr(" \t\n\r\v'\"", *p) || (std::ispunct((unsigned char)*p) && *p != '/' && *p != '.')))
        p++;
    std::string name(p);
    while (!name.empty() && std::strchr(" \t\n\r\v'\"", name.back())) name.pop_back();
    int status;
    *vp = TSgenericFileStringInput(name.c_str(), nullptr, nullptr, nullptr, &status, 0);
    return 1;
}

/* ---------------------------------------------------------------- XDR */

// The header (temporary, mapped, name, length), then the file's len bytes as opaque data.
// A received file is always written to a fresh temporary file of this process, whatever name
// the sender gave: data from outside never chooses a path that is written here.
extern "C" bool_t xdr_file(XDR *xdrs, File *f) {
    pval v = pv_null;
    v.f = *f;
    if (xdrs->x_op == XDR_FREE) {
        TSfreeFile(&v, -1);
        *f = v.f;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        if (!TSensureFileIsMapped(&v, -1)) return FALSE;
        FileObjInfo *info = f->info;
        bool_t temporary = TSfileIsTmpFile(f->name) ? TRUE : FALSE;
        bool_t mapped = info->mapit ? TRUE : FALSE;
        u_int len = info->len;
        if (!xdr_bool(xdrs, &temporary) || !xdr_bool(xdrs, &mapped) || !xdr_zstring(xdrs, &f->name) ||
            !xdr_u_int(xdrs, &len))
            return FALSE;
        if (!len) return TRUE;
        if (info->map) return xdr_opaque(xdrs, static_cast<char *>(info->map), len);
        long pos = std::ftell(info->fp);
        bool ok = std::fseek(info->fp, 0, SEEK_SET) == 0;
        char block[kBlock];
        for (u_int sent = 0; ok && sent < len;) {
            size_t want = len - sent < kBlock ? len - sent : kBlock;
            // A file that became shorter than its length cannot be sent.
            ok = std::fread(block, 1, want, info->fp) == want && xdr_opaque(xdrs, block, u_int(want));
            sent += u_int(want);
        }
        if (pos >= 0) std::fseek(info->fp, pos, SEEK_SET);
        std::clearerr(info->fp);
        return ok ? TRUE : FALSE;
    }
    // Decode.
    *f = File{};
    bool_t temporary, mapped;
    char *sent_name = nullptr;
    u_int len;
    if (!xdr_bool(xdrs, &temporary) || !xdr_bool(xdrs, &mapped) || !xdr_zstring(xdrs, &sent_name)) {
        std::free(sent_name);
        return FALSE;
    }
    std::free(sent_name);
    if (!xdr_u_int(xdrs, &len)) return FALSE;
    v = pv_null;
    v.f.info = new_info(mapped ? 1 : 0);
    if (!v.f.info) return FALSE;
    FILE *fp = fresh_tmp_file(&v.f.name);
    if (!fp) {
        TSfreeFile(&v, -1);
        return FALSE;
    }
    v.f.info->fp = fp;
    // The contents arrive in blocks and are written as they come, so storage follows the data.
    char block[kBlock];
    for (u_int got = 0; got < len;) {
        size_t n = len - got < kBlock ? len - got : kBlock;
        if (!xdr_opaque(xdrs, block, u_int(n)) || std::fwrite(block, 1, n, fp) != n) {
            TSfreeFile(&v, -1);
            return FALSE;
        }
        got += u_int(n);
    }
    v.f.info->len = len;
    if (std::fflush(fp) != 0 || (mapped && !TSensureFileIsMapped(&v, -1))) {
        TSfreeFile(&v, -1);
        return FALSE;
    }
    std::rewind(fp);
    std::clearerr(fp);
    *f = v.f;
    return TRUE;
}
