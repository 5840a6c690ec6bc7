/* XDR codecs of property values: one routine per type, the direction taken from the stream
 * (encode, decode, free). Each returns 1 on success and 0 on failure; decoding allocates what
 * the value points to (with malloc) and the free direction releases it. Decoding never trusts a
 * count or length on the wire: storage grows only as the data arrives, so damaged or hostile
 * input ends in a failure, not in a huge allocation. */
#ifndef KVOR_TSXDR_H
#define KVOR_TSXDR_H

#include <arpa/inet.h>
#include <rpc/rpc.h>
#include "props/tsvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room that xdr_zstring assumes in a buffer the caller supplies (a non-null *sp when decoding):
 * a longer string fails to decode. Use xdr_zstringn for another size. */
#define TS_XDR_NAMEBUF 80

/* A nullable string: a signed 32-bit length (-1 for a null string), the bytes and their padding.
 * Decoding into a null *sp allocates length + 1 bytes (a null string stays null); decoding into
 * a buffer of TS_XDR_NAMEBUF bytes fills it, a null string giving the empty string. */
bool_t xdr_zstring(XDR *xdrs, char **sp);
/* As xdr_zstring; a caller's buffer holds size bytes (a string that does not fit fails). */
bool_t xdr_zstringn(XDR *xdrs, char **sp, u_int size);
/* The 8 characters of a short string, sent as a nullable string up to the first NUL; decoding
 * keeps at most 8 characters (not terminated when all 8 are used). */
bool_t xdr_sstring(XDR *xdrs, char *ss);
/* The 32-bit byte count, then the bytes as opaque data. */
bool_t xdr_blob(XDR *xdrs, Blob *bp);
bool_t xdr_idx(XDR *xdrs, Idx *ip);
bool_t xdr_ipair(XDR *xdrs, IPair *ip);
bool_t xdr_iquad(XDR *xdrs, IQuad *iq);
bool_t xdr_fpair(XDR *xdrs, FPair *fp);
bool_t xdr_uint8(XDR *xdrs, Uint8 *hp);
bool_t xdr_coxy(XDR *xdrs, CoXY *cp);
/* A double sent as an XDR float: rounded to single precision (beyond its range: infinite). */
bool_t xdr_Float(XDR *xdrs, double *dp);

/* The generic counted vector: the 32-bit size, then, when it is not 0, an XDR array (its own
 * count, then each element by elproc). vec points to a vector record (a 32-bit size and an
 * element pointer). Decoding fails for an array count above the size; a smaller count becomes
 * the size. */
bool_t xdr_vec(XDR *xdrs, void *vec, u_int elsize, xdrproc_t elproc);
bool_t xdr_cvec(XDR *xdrs, CVec *vp);   /* unsigned chars, one 4-byte unit each */
bool_t xdr_svec(XDR *xdrs, SVec *vp);   /* shorts */
bool_t xdr_ivec(XDR *xdrs, IVec *vp);   /* 32-bit integers */
bool_t xdr_fvec(XDR *xdrs, FVec *vp);   /* floats */
bool_t xdr_dvec(XDR *xdrs, DVec *vp);   /* doubles (also the tensor) */
bool_t xdr_zvec(XDR *xdrs, ZVec *vp);   /* nullable strings */
bool_t xdr_xyvec(XDR *xdrs, XYVec *vp); /* points, x then y as doubles */
/* The bit count, then an XDR array of its ((bits - 1) / 32 + 1) 32-bit words. */
bool_t xdr_bvec(XDR *xdrs, BVec *vp);
/* The signed 32-bit entry count (0 for a missing dictionary), then key and value of every entry
 * as nullable strings, bucket by bucket. A repeated key keeps its last value. */
bool_t xdr_dictionary(XDR *xdrs, Dictionary *dp);
/* A file value with the file's contents (see the file-valued types). */
bool_t xdr_file(XDR *xdrs, File *fp);

/* Compounds nested inside one another that a decoding accepts. */
#define TS_XDR_MAX_NESTING 32

/* A compound value: its definition's qualified name, then for every field whose type has a codec
 * the field name, the type's official name and the field value, then an empty name. A value
 * without layout or fields is the empty name alone. Names are XDR strings of at most
 * TS_XDR_NAMEBUF - 1 characters. Decoding finds the definition by name (loading allowed), reads
 * the fields of its layout by name (with the declared type's codec) and drops unknown fields;
 * it fails for an unknown definition or type, a damaged or cut list, or compounds nested deeper
 * than TS_XDR_MAX_NESTING, and then leaves the empty value. Free releases every field and the
 * field array and clears the value. */
bool_t xdr_compound(XDR *xdrs, Compound *cp);
/* An embedded ensemble as a whole-ensemble transfer (xdr_fullens). Decoding stores a new
 * ensemble only on success; free destroys the ensemble and clears the pointer. */
bool_t xdr_structure(XDR *xdrs, struct kvor_ens **epp);

/* ---- Value codecs of the value-type table (the xdr slot): the value's member by its codec ---- */
bool_t TSintXdr(XDR *xdrs, pval *vp);      /* P_BOOL, P_BYTE, P_SHORT, P_INT: signed 32 bits */
bool_t TSbitXdr(XDR *xdrs, pval *vp);      /* P_BIT: unsigned 32 bits */
bool_t TSuint8Xdr(XDR *xdrs, pval *vp);
bool_t TSfloatXdr(XDR *xdrs, pval *vp);    /* P_UNKNOWN, P_FLOAT */
bool_t TSdoubleXdr(XDR *xdrs, pval *vp);
bool_t TSstringXdr(XDR *xdrs, pval *vp);
bool_t TSsstringXdr(XDR *xdrs, pval *vp);
bool_t TSidxXdr(XDR *xdrs, pval *vp);
bool_t TSipairXdr(XDR *xdrs, pval *vp);
bool_t TSiquadXdr(XDR *xdrs, pval *vp);
bool_t TSfpairXdr(XDR *xdrs, pval *vp);
bool_t TSblobXdr(XDR *xdrs, pval *vp);
bool_t TSbvecXdr(XDR *xdrs, pval *vp);
bool_t TScvecXdr(XDR *xdrs, pval *vp);
bool_t TSsvecXdr(XDR *xdrs, pval *vp);
bool_t TSivecXdr(XDR *xdrs, pval *vp);
bool_t TSfvecXdr(XDR *xdrs, pval *vp);
bool_t TSdvecXdr(XDR *xdrs, pval *vp);     /* P_DVEC, P_TENSOR */
bool_t TSzvecXdr(XDR *xdrs, pval *vp);
bool_t TSxyvecXdr(XDR *xdrs, pval *vp);
bool_t TSdictionaryXdr(XDR *xdrs, pval *vp);
bool_t TSfileXdr(XDR *xdrs, pval *vp);     /* P_FILE, P_MAPFILE */
bool_t TSdateXdr(XDR *xdrs, pval *vp);     /* seconds since 1970 as an unsigned 32-bit integer */
bool_t TScompoundXdr(XDR *xdrs, pval *vp);
bool_t TSstructureXdr(XDR *xdrs, pval *vp);

/* ---- XY vectors (spectra) ---- */
/* Stores (x, y) as point index of a vector whose elements the caller allocated. 1, or 0 for an
 * index outside the vector. */
int TSsetXYVec(XYVec *vp, double x, double y, long index);
/* The y value at x by linear interpolation between the points, extended beyond the end points;
 * x itself for an empty vector, the one y of a single point; not a number for x not a number. */
double TSinterpolateXYVec(XYVec *vp, double x);

#ifdef __cplusplus
#include <cstring>
}

namespace kvor::xdr {

/* The wire forms of the built-in value codecs that a decoder can read straight from the stream's
 * buffer; other for every other codec. */
enum class Form : uint8_t { other, int32, uint32, float32, float64, uint8, sstring, ivec, fvec, dvec };

/* The form of a value codec (taken once per column of values). */
Form formOf(PropXdrFunc codec);

/* Decodes one value as codec would, reading the words of a fixed-size form straight from the
 * stream's buffer where the stream holds them there (a few instructions instead of a call chain
 * per word). The same contract as the codec's decode direction. */
bool_t decodeValue(XDR *xdrs, Form form, PropXdrFunc codec, pval *vp);

/* Encodes one value as codec would (the same bytes), writing the words of a fixed-size form
 * straight into the stream's buffer where the stream has room there. */
bool_t encodeValue(XDR *xdrs, Form form, PropXdrFunc codec, pval *vp);

/* A 32-bit word, into the buffer where there is room. */
inline bool_t putWord(XDR *xdrs, uint32_t v) {
    if (int32_t *p = XDR_INLINE(xdrs, 4)) {
        const uint32_t word = htonl(v);
        std::memcpy(p, &word, sizeof word);
        return TRUE;
    }
    return xdr_u_int(xdrs, &v);
}

/* A 32-bit word, from the buffer where it is there. */
inline bool_t getWord(XDR *xdrs, uint32_t *v) {
    if (const int32_t *p = XDR_INLINE(xdrs, 4)) {
        uint32_t word;
        std::memcpy(&word, p, sizeof word);  // the buffer need not be aligned
        *v = ntohl(word);
        return TRUE;
    }
    return xdr_u_int(xdrs, v);
}

}  // namespace kvor::xdr
#endif

#endif
