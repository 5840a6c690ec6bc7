// Pieces shared by the grid-like value types (volumes, coordinate vectors, matrices): the value
// records, reading numbers out of their texts, the number rule of their output, filling a caller's
// buffer, and XDR transfer of element arrays that allocates only as far as the stream delivers.
// Each module compiles its own copy (everything here is internal to the module).
#ifndef KVOR_TYPEX_ARRAYTEXT_H
#define KVOR_TYPEX_ARRAYTEXT_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"

extern "C" {
/* A volume: size points to the three dimensions nx, ny, nz; element (x, y, z) lies at
 * (x * ny + y) * nz + z. A null size is the empty value. */
typedef struct Fvolume {
    uint16_t *size;
    float *elements;
} Fvolume;
typedef struct Bvolume {
    uint16_t *size;
    signed char *elements;
} Bvolume;
/* A list of points. */
typedef struct Co3D {
    float x, y, z;
} Co3D;
typedef struct Co3DVec {
    uint32_t size;
    Co3D *elements;
} Co3DVec;
/* A matrix stored by rows: element (r, c) at r * ncols + c. */
typedef struct Fmatrix {
    uint16_t nrows, ncols;
    float *elements;
} Fmatrix;
typedef struct Dmatrix {
    uint16_t nrows, ncols;
    double *elements;
} Dmatrix;
}

static_assert(sizeof(Fvolume) <= sizeof(pval) && sizeof(Co3DVec) <= sizeof(pval) && sizeof(Dmatrix) <= sizeof(pval),
              "value records must fit a property value");

namespace kvorarray {

// The most elements one value may hold; a size from outside input beyond it is refused before
// anything is allocated.
constexpr size_t kMaxElements = size_t(1) << 27;
// The largest dimension of a volume or matrix (16-bit fields).
constexpr long kMaxDim = 65535;

template <class R>
R &as(pval *vp) {
    return *reinterpret_cast<R *>(vp);
}

// Separators between the numbers of the text forms.
inline bool isSeparator(char c) { return c && strchr(" \t\r\n,:;()[]{}", c) != nullptr; }
// Separators of the database form.
inline bool isDbSeparator(char c) { return c && strchr(" \t\n,\"{}'", c) != nullptr; }
// Separators that count the words of a brace group's content.
inline bool isListSeparator(char c) { return c && strchr(" \t\r\n,:;", c) != nullptr; }

// Words between separators in [b, e).
inline size_t countWords(const char *b, const char *e, bool (*sep)(char)) {
    size_t n = 0;
    bool in = false;
    for (const char *p = b; p < e; ++p) {
        if (sep(*p)) {
            in = false;
        } else if (!in) {
            in = true;
            ++n;
        }
    }
    return n;
}

inline const char *skipSeparators(const char *p, bool (*sep)(char) = isSeparator) {
    while (*p && sep(*p)) ++p;
    return p;
}

// An integer after leading white space (strtol, base 0); false when none can be read.
inline bool readDimension(const char *&p, long *v) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    char *end = nullptr;
    errno = 0;
    long x = strtol(p, &end, 0);
    if (end == p || errno == ERANGE) return false;
    *v = x;
    p = end;
    return true;
}

// Product of dimensions, or false when it exceeds the element limit.
inline bool elementCount(const long *dims, int n, size_t *count) {
    size_t c = 1;
    for (int k = 0; k < n; ++k) {
        if (dims[k] < 0) return false;
        if (dims[k] == 0) {
            c = 0;
            continue;
        }
        if (c > kMaxElements / static_cast<size_t>(dims[k])) return false;
        c *= static_cast<size_t>(dims[k]);
    }
    *count = c;
    return c <= kMaxElements;
}

// Reports code 112 with the text from the failing position.
inline void conversionError(ErrorFuncP errf, const char *at) { TSerror(errf, 112, at ? at : ""); }

// One number of a floating-point element by the number rule: the precision argument with 0x400,
// six decimals with 0x40 (trailing zeros cut in both), else "%.6f".
inline void putNumber(std::string &out, double v, uint32_t format, int prec) {
    char buf[512];
    if (format & FORMAT_PRECISION)
        strfloat(buf, sizeof buf, v, prec, 0);
    else if (format & FORMAT_TRIM)
        strfloat(buf, sizeof buf, v, 6, 0);
    else
        snprintf(buf, sizeof buf, "%.6f", v);
    out += buf;
}

// The database form of a number: six decimals, trailing zeros cut.
inline void putDbNumber(std::string &out, double v) {
    char buf[512];
    strfloat(buf, sizeof buf, v, 6, 0);
    out += buf;
}

// Copies a finished text into the caller's buffer: 1, or 0 with the empty text when it does not fit.
inline int putText(char *buf, int buflen, const std::string &s) {
    if (!buf || buflen <= 0) return 0;
    if (s.size() >= static_cast<size_t>(buflen)) {
        *buf = 0;
        return 0;
    }
    memcpy(buf, s.c_str(), s.size() + 1);
    return 1;
}

// Text output that stops early when the text comes near the end of the caller's buffer: after a
// value has brought it within 20 characters of the length, " ... " (and " }" in braces) closes it.
struct CutText {
    std::string out;
    int buflen;
    bool braces;
    bool cut = false;
    bool full() {
        if (buflen > 0 && out.size() >= static_cast<size_t>(buflen > 20 ? buflen - 20 : 0)) {
            out += " ... ";
            if (braces) out += " }";
            cut = true;
        }
        return cut;
    }
};

// File output: writes the text, counting characters; false when writing fails.
struct FileText {
    FILE *fp;
    int count = 0;
    bool ok = true;
    void put(const std::string &s) {
        if (!ok || s.empty()) return;
        if (fputs(s.c_str(), fp) == EOF) ok = false;
        count += static_cast<int>(s.size());
    }
    void tabs(int n) {
        if (!ok || n <= 0) return;
        if (TSprintTabs(fp, n) < 0) ok = false;
        count += n;
    }
    // Before the groups: with 0x20 "{" and a newline and the indentation (0x4000) or a blank; then
    // the header.
    void open(uint32_t format, int indent, const std::string &header) {
        if (format & FORMAT_BRACES) {
            put((format & FORMAT_MULTILINE) ? "{\n" : "{ ");
            if (format & FORMAT_MULTILINE) tabs(indent);
        }
        put(header);
    }
    // After the groups: with 0x20 "}", on a line of its own one tab less indented with 0x4000.
    void close(uint32_t format, int indent) {
        if (!(format & FORMAT_BRACES)) return;
        if (format & FORMAT_MULTILINE) {
            put("\n");
            tabs(indent - 1);
        }
        put("}");
    }
    // The break between groups: with 0x4000 a newline and the indentation, else a blank.
    void separate(uint32_t format, int *nlcnt, int indent) {
        if (format & FORMAT_MULTILINE) {
            put("\n");
            if (nlcnt) ++*nlcnt;
            tabs(indent);
        } else {
            put(" ");
        }
    }
};

// One element written with a caller's element format.
inline std::string formatted(const char *fmt, double v) {
    char buf[512];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}
inline std::string formattedInt(const char *fmt, int v) {
    char buf[512];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// The counted element array of an XDR transfer: the count, then the elements by proc. Decoding
// requires the count to equal the expected one, reads in pieces so that memory grows only with the
// data the stream holds, and hands over a malloc'd array.
template <class T>
bool_t xdrElements(XDR *x, T **elements, size_t expected, bool_t (*proc)(XDR *, T *)) {
    u_int n = static_cast<u_int>(expected);
    if (!xdr_u_int(x, &n)) return FALSE;
    if (x->x_op == XDR_ENCODE) {
        for (size_t k = 0; k < expected; ++k)
            if (!proc(x, &(*elements)[k])) return FALSE;
        return TRUE;
    }
    if (x->x_op != XDR_DECODE) return TRUE;
    if (n != expected || expected > kMaxElements) return FALSE;
    std::vector<T> got;
    got.reserve(expected < 65536 ? expected : 65536);
    for (size_t k = 0; k < expected; ++k) {
        T v{};
        if (!proc(x, &v)) return FALSE;
        got.push_back(v);
    }
    T *a = static_cast<T *>(malloc(expected * sizeof(T)));
    if (!a) return FALSE;
    memcpy(a, got.data(), expected * sizeof(T));
    *elements = a;
    return TRUE;
}

// Opaque bytes: the count, then the bytes padded to a multiple of four, read in pieces.
inline bool_t xdrByteElements(XDR *x, signed char **elements, size_t expected) {
    u_int n = static_cast<u_int>(expected);
    if (!xdr_u_int(x, &n)) return FALSE;
    if (x->x_op == XDR_ENCODE) return xdr_opaque(x, reinterpret_cast<char *>(*elements), n);
    if (x->x_op != XDR_DECODE) return TRUE;
    if (n != expected || expected > kMaxElements) return FALSE;
    std::vector<char> got;
    constexpr size_t kPiece = 65536;  // a multiple of four: padding falls only after the last piece
    for (size_t done = 0; done < expected;) {
        size_t piece = expected - done < kPiece ? expected - done : kPiece;
        got.resize(done + piece);
        if (!xdr_opaque(x, got.data() + done, static_cast<u_int>(piece))) return FALSE;
        done += piece;
    }
    auto *a = static_cast<signed char *>(malloc(expected ? expected : 1));
    if (!a) return FALSE;
    memcpy(a, got.data(), expected);
    *elements = a;
    return TRUE;
}

}  // namespace kvorarray

// The nine exported handlers TS<name>Comparison ... TS<name>Xdr of a type whose family record
// (Family) gives them; the enumeration list, definition and magic value are not used.
#define KVOR_ARRAY_TYPE_HANDLERS(name, Family)                                                                 \
    KVOR_MODULE_EXPORT int32_t TS##name##Comparison(pval *a, pval *b, uint32_t flags) {                        \
        return Family::compare(a, b, flags);                                                                   \
    }                                                                                                          \
    KVOR_MODULE_EXPORT pval TS##name##Duplication(pval *vp, ErrorFuncP errf) { return Family::duplicate(vp, errf); } \
    KVOR_MODULE_EXPORT pval TS##name##Default(const char *s, struct pstatic *, ErrorFuncP errf, int *status) { \
        return Family::byDefault(s, errf, status);                                                             \
    }                                                                                                          \
    KVOR_MODULE_EXPORT int TS##name##Free(pval *vp, int fieldidx) { return Family::freeValue(vp, fieldidx); }   \
    KVOR_MODULE_EXPORT int TS##name##StringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, \
                                                  int prec, int fieldidx) {                                    \
        return Family::toString(buf, buflen, vp, format, prec, fieldidx);                                      \
    }                                                                                                          \
    KVOR_MODULE_EXPORT pval TS##name##StringInput(const char *s, const char *, struct pstatic *, int,          \
                                                  ErrorFuncP errf, int *status) {                              \
        return Family::fromString(s, errf, status);                                                            \
    }                                                                                                          \
    KVOR_MODULE_EXPORT int TS##name##FileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int prec,   \
                                                int *nlcnt, int indent, int fieldidx, const char *efmt) {      \
        return Family::toFile(fp, vp, format, prec, nlcnt, indent, fieldidx, efmt);                            \
    }                                                                                                          \
    KVOR_MODULE_EXPORT int TS##name##DatabaseInput(pval *vp, const char *s, pval *) {                          \
        return Family::fromDatabase(vp, s);                                                                    \
    }                                                                                                          \
    KVOR_MODULE_EXPORT bool_t TS##name##Xdr(XDR *x, pval *vp) { return Family::xdr(x, vp); }

#endif
