// XDR codecs of property values and the XY-vector helpers. Decoding grows its storage as the
// data arrives, so a count or length on the wire never decides an allocation by itself.
#include "kvor.h"
#include "io/tsxdr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Bytes read or elements made per step while decoding; storage doubles from there.
constexpr u_int kStep = 65536;

using ElemProc = bool_t (*)(XDR *, void *);

// Reads len opaque bytes (and their padding) into a new buffer of len + extra bytes, the extra
// bytes zeroed. The buffer grows with the bytes read. Null when the stream fails or memory is short.
char *read_opaque(XDR *xdrs, u_int len, size_t extra) {
    // For len 200000 the capacity goes 65536, 131072, 200000 and the pieces read are 65536 three
    // times and then 3392. A stream that ends early has therefore cost little more than it
    // delivered.
    size_t cap = std::min<size_t>(len, kStep);
    char *buf = static_cast<char *>(std::malloc(cap + extra ? cap + extra : 1));
    if (!buf) return nullptr;
    size_t have = 0;
    while (have < len) {
        if (have == cap) {
            cap = std::min<size_t>(len, cap * 2);
            char *grown = static_cast<char *>(std::realloc(buf, cap + extra));
            if (!grown) {
                std::free(buf);
                return nullptr;
            }
            buf = grown;
        }
        // Every piece but the last is a multiple of 4 bytes, so no padding falls between pieces.
        u_int n = static_cast<u_int>(std::min<size_t>(cap - have, kStep));
        if (!xdr_opaque(xdrs, buf + have, n)) {
            std::free(buf);
            return nullptr;
        }
        have += n;
    }
    if (extra) std::memset(buf + len, 0, extra);
    return buf;
}

// A null string travels as length -1.
bool_t zstring(XDR *xdrs, char **sp, u_int bufsize) {
    switch (xdrs->x_op) {
    case XDR_FREE:
        std::free(*sp);
        *sp = nullptr;
        return TRUE;
    // Null goes out as -1 and an empty string as 0; neither is followed by bytes. Reading keeps
    // the two apart unless a caller's buffer is used.
    case XDR_ENCODE: {
        int32_t len = -1;
        if (*sp) {
            size_t n = std::strlen(*sp);
            if (n > INT32_MAX) return FALSE;
            len = static_cast<int32_t>(n);
        }
        if (!xdr_int32_t(xdrs, &len)) return FALSE;
        return len <= 0 ? TRUE : xdr_opaque(xdrs, *sp, static_cast<u_int>(len));
    }
    case XDR_DECODE: {
        int32_t len;
        if (!xdr_int32_t(xdrs, &len) || len < -1) return FALSE;
        // A non-null *sp is taken as a buffer of bufsize bytes, terminator included: with 64, a
        // length of 63 fits and 64 is refused. A null string arrives there as an empty one.
        // Callers that want allocation must set the pointer to null first.
        if (*sp) { // the caller's buffer
            if (len == -1) {
                **sp = 0;
                return TRUE;
            }
            if (static_cast<u_int>(len) >= bufsize) return FALSE;
            if (!xdr_opaque(xdrs, *sp, static_cast<u_int>(len))) return FALSE;
            (*sp)[len] = 0;
            return TRUE;
        }
        if (len == -1) return TRUE;
        // The one extra byte is the terminator, which read_opaque has already zeroed.
        char *s = read_opaque(xdrs, static_cast<u_int>(len), 1);
        if (!s) return FALSE;
        *sp = s;
        return TRUE;
    }
    }
    return FALSE;
}

// The local short lets fields of other integer types use xdr_short, which needs the address of a
// short. On the wire each value fills a whole 4-byte unit.
template <typename T> bool_t short_of(XDR *xdrs, T *v) {
    short s = static_cast<short>(*v);
    if (!xdr_short(xdrs, &s)) return FALSE;
    *v = static_cast<T>(s);
    return TRUE;
}

// Unsigned counterpart of short_of: 65535 comes back as 65535 and not as -1.
template <typename T> bool_t ushort_of(XDR *xdrs, T *v) {
    u_short s = static_cast<u_short>(*v);
    if (!xdr_u_short(xdrs, &s)) return FALSE;
    *v = static_cast<T>(s);
    return TRUE;
}

// A vector record: a 32-bit size and the element array.
template <typename T> struct Vec {
    uint32_t size;
    T *elements;
};

// Views an untyped record as a vector; the record must start with the 32-bit size followed by the
// element pointer, as Vec lays them out.
template <typename T> Vec<T> *as_vec(void *p) { return static_cast<Vec<T> *>(p); }

// The generic counted vector over raw element bytes.
bool_t vec(XDR *xdrs, uint32_t *size, void **elements, u_int elsize, ElemProc proc) {
    // Elements are released one by one through their own codec before the array, since they may
    // own storage, as strings do.
    if (xdrs->x_op == XDR_FREE) {
        if (*elements) {
            XDR fx{};
            fx.x_op = XDR_FREE;
            char *e = static_cast<char *>(*elements);
            for (uint32_t i = 0; i < *size; i++) proc(&fx, e + size_t(i) * elsize);
            std::free(*elements);
        }
        *size = 0;
        *elements = nullptr;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        // A null array goes out as empty whatever its size field says.
        uint32_t n = *elements ? *size : 0;
        if (!xdr_u_int(xdrs, &n)) return FALSE;
        if (!n) return TRUE;
        // The count is written twice, as the record's size and as the array's length. Three
        // elements give 3, 3 and the elements; an empty vector is a single 0.
        if (!xdr_u_int(xdrs, &n)) return FALSE;
        char *e = static_cast<char *>(*elements);
        for (uint32_t i = 0; i < n; i++)
            if (!proc(xdrs, e + size_t(i) * elsize)) return FALSE;
        return TRUE;
    }
    // Decode.
    *elements = nullptr;
    if (!xdr_u_int(xdrs, size)) return FALSE;
    if (!*size) return TRUE;
    u_int count;
    // The array may be shorter than the announced size but not longer; the size stored at the end
    // is the number of elements really read.
    if (!xdr_u_int(xdrs, &count) || count > *size) {
        *size = 0;
        return FALSE;
    }
    char *array = nullptr;
    size_t cap = 0, done = 0;
    XDR fx{};
    fx.x_op = XDR_FREE;
    // Undoes a failed decode: frees the finished elements and the array and sets the size to 0.
    // The caller's element pointer is still null at this point.
    auto release = [&]() {
        for (size_t i = 0; i < done; i++) proc(&fx, array + i * elsize);
        std::free(array);
        *size = 0;
        return FALSE;
    };
    while (done < count) {
        if (done == cap) {
            // Capacity counts elements: for 100000 it is first 65536 and then 100000.
            size_t grown_cap = std::min<size_t>(count, cap ? cap * 2 : kStep);
            char *grown = static_cast<char *>(std::realloc(array, grown_cap * elsize));
            if (!grown) return release();
            // New elements must start as zero bytes. A string element with a leftover pointer
            // would be taken by xdr_zstring for a caller's buffer and written through.
            std::memset(grown + cap * elsize, 0, (grown_cap - cap) * elsize);
            array = grown;
            cap = grown_cap;
        }
        if (!proc(xdrs, array + done * elsize)) {
            // This element is not yet counted in done, so release would miss whatever it already
            // holds.
            proc(&fx, array + done * elsize); // a partly decoded element
            return release();
        }
        done++;
    }
    if (cap > count) {
        char *exact = static_cast<char *>(std::realloc(array, count * elsize));
        if (exact) array = exact;
    }
    *size = count;
    *elements = array;
    return TRUE;
}

// Gives a typed codec the untyped signature that vec calls, converting the pointer inside a real
// function rather than casting the function pointer.
template <typename T, bool_t (*P)(XDR *, T *)> bool_t elem(XDR *xdrs, void *p) { return P(xdrs, static_cast<T *>(p)); }

// The element pointer passes through a local void pointer and is written back on failure too, so v
// then holds the null that vec left.
template <typename T, bool_t (*P)(XDR *, T *), typename V> bool_t typed_vec(XDR *xdrs, V *v) {
    void *elements = v->elements;
    bool_t ok = vec(xdrs, &v->size, &elements, sizeof(T), elem<T, P>);
    v->elements = static_cast<T *>(elements);
    return ok;
}

bool_t u_char_elem(XDR *xdrs, uint8_t *c) { return xdr_u_char(xdrs, c); }
bool_t int32_elem(XDR *xdrs, int32_t *i) { return xdr_int32_t(xdrs, i); }
bool_t float_elem(XDR *xdrs, float *f) { return xdr_float(xdrs, f); }
bool_t double_elem(XDR *xdrs, double *d) { return xdr_double(xdrs, d); }
// Null strings survive as elements, since each one carries its own length or -1.
bool_t string_elem(XDR *xdrs, char **s) { return xdr_zstring(xdrs, s); }

// Dictionary entries in visiting order.
template <typename F> bool visit_entries(HashTable *t, F f) {
    for (int i = 0; i < t->nbuckets; i++) {
        HashBucket &b = t->buckets[i];
        for (int j = 0; j < b.nused; j++) {
            char *key;
            // Keys lie as pointers in a byte array, so the pointer is copied out with memcpy
            // instead of being read through a cast. Visiting stops at the first entry for which f
            // returns false.
            std::memcpy(&key, b.keys + size_t(j) * sizeof(char *), sizeof key);
            char *value = static_cast<char *>(b.values[j]);
            if (!f(key, value)) return false;
        }
    }
    return true;
}

// Names of a compound on the wire: XDR strings that fit a name buffer.
constexpr u_int kNameMax = TS_XDR_NAMEBUF - 1;

bool_t put_name(XDR *xdrs, const char *name) {
    char *p = const_cast<char *>(name);
    return xdr_string(xdrs, &p, kNameMax);
}

// The pointer is non-null, so xdr_string fills buf itself; kNameMax leaves room for the
// terminator.
bool_t get_name(XDR *xdrs, char (&buf)[TS_XDR_NAMEBUF]) {
    char *p = buf;
    return xdr_string(xdrs, &p, kNameMax);
}

// The codec of a value type, null when the type has none (empty slot or not supported).
PropXdrFunc codec_of(int type) {
    if (type < 0 || type >= PVTAB_SIZE || !pvtab[type].bio.name) return nullptr;
    PropXdrFunc codec = pvtab[type].xdr;
    return codec && !TS_IS_UNSUPPORTED(codec) ? codec : nullptr;
}

// Releases a value of the type (by its codec, else by its free handler) and leaves the null value.
void release(int type, pval *vp) {
    // The codec is preferred because it knows what the value owns. The free handler serves types
    // that have no usable codec.
    if (PropXdrFunc codec = codec_of(type)) {
        XDR fx{};
        fx.x_op = XDR_FREE;
        codec(&fx, vp);
    } else if (type >= 0 && type < PVTAB_SIZE) {
        PropFreeFunc fre = pvtab[type].fre;
        if (fre && !TS_IS_UNSUPPORTED(fre)) fre(vp, -1);
    }
    *vp = pv_null;
}

// The field layout of a compound value's definition, null when it has no fields or no types.
const CompoundInfo *layout_of(const Compound *cp) {
    const pstatic *ps = cp->info;
    if (!ps || ps->cpdinfo.nfields <= 0 || !ps->cpdinfo.field_types) return nullptr;
    return &ps->cpdinfo;
}

void compound_free(Compound *cp) {
    const CompoundInfo *layout = layout_of(cp);
    if (cp->fields && !layout) return; // what the fields own is unknown
    if (cp->fields) {
        // The field types come from the definition, so info must still be set while the fields are
        // released; both pointers are cleared only afterwards.
        for (int i = 0; i < layout->nfields; i++) release(layout->field_types[i], &cp->fields[i]);
        std::free(cp->fields);
    }
    cp->fields = nullptr;
    cp->info = nullptr;
}

// Writes the qualified definition name, then field name, type name and value for each field, and
// an empty name as the end mark. A value without layout or fields is just one empty name, which
// reads back as an empty compound.
bool_t compound_encode(XDR *xdrs, Compound *cp) {
    const CompoundInfo *layout = layout_of(cp);
    if (!layout || !cp->fields) return put_name(xdrs, "");
    char qualified[64];
    if (!TSgetQualifiedName(qualified, &cp->info->bio) || !put_name(xdrs, qualified)) return FALSE;
    for (int i = 0; i < layout->nfields; i++) {
        int type = layout->field_types[i];
        PropXdrFunc codec = codec_of(type);
        // A field whose type has no codec is left out altogether, name included, so the reader
        // never meets a name without a value.
        if (!codec) continue;
        // An empty name would end the list early on the reading side.
        const char *name = layout->field_names ? layout->field_names[i] : nullptr;
        if (!name || !*name || !pvtab[type].official) return FALSE;
        if (!put_name(xdrs, name) || !put_name(xdrs, pvtab[type].official) || !codec(xdrs, &cp->fields[i]))
            return FALSE;
    }
    return put_name(xdrs, "");
}

// Counts the compounds being decoded inside one another on this thread; the recursion runs through
// the codecs of the fields.
thread_local int compound_depth = 0;

// Lowers the count again on every return from compound_decode, failures included.
struct DepthGuard {
    DepthGuard() { ++compound_depth; }
    ~DepthGuard() { --compound_depth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

// The fields after the name of the definition ps (see xdr_compound).
bool_t compound_fields(XDR *xdrs, Compound *cp, pstatic *ps) {
    if (ps->cpdinfo.nfields <= 0) {
        cp->fields = nullptr;
        return TRUE;
    }
    const CompoundInfo &layout = ps->cpdinfo;
    if (!layout.field_types) return FALSE;
    if (!cp->fields) {
        // Zeroed, so the release of a field that has not been decoded yet finds no stray pointers.
        cp->fields = static_cast<pval *>(std::calloc(size_t(layout.nfields), sizeof(pval)));
        if (!cp->fields) {
            cp->info = nullptr;
            return FALSE;
        }
    }
    for (;;) {
        char name[TS_XDR_NAMEBUF], type_name[TS_XDR_NAMEBUF];
        // A list cut short is damage, not its end.
        if (!get_name(xdrs, name)) return FALSE;
        if (!*name) return TRUE;
        if (!get_name(xdrs, type_name)) return FALSE;
        int index = TSgetNamedFieldIndex(ps, name);
        // Fields are matched by name and not by position, so two definitions may order them
        // differently.
        if (index >= 0) {
            // The declared type decides, whatever the wire names.
            int type = layout.field_types[index];
            PropXdrFunc codec = codec_of(type);
            if (!codec) continue;
            // Decoders such as xdr_blob overwrite the old pointer without freeing it, so the
            // previous value is released first. If a field arrives twice, the later value stays
            // and the earlier one is freed here.
            release(type, &cp->fields[index]);
            if (!codec(xdrs, &cp->fields[index])) return FALSE;
            continue;
        }
        // A field this definition lacks is read and dropped.
        int type = TSdecodeValueType(type_name, 1);
        PropXdrFunc codec = codec_of(type);
        // Without a codec the length of the value is unknown, so it cannot be skipped and decoding
        // must stop.
        if (!codec) return FALSE;
        pval dropped = pv_null;
        bool_t ok = codec(xdrs, &dropped);
        // Also runs after a failed read, since the value may be partly filled.
        release(type, &dropped);
        if (!ok) return FALSE;
    }
}

bool_t compound_decode(XDR *xdrs, Compound *cp) {
    // Limits how deep the wire can drive the recursion. The test comes before the guard, so a
    // refused level is not counted.
    if (compound_depth >= TS_XDR_MAX_NESTING) return FALSE;
    DepthGuard guard;
    char name[TS_XDR_NAMEBUF];
    if (!get_name(xdrs, name)) return FALSE;
    // An empty name means an empty compound and needs no lookup; the null ps then makes the block
    // below discard the old fields.
    pstatic *ps = *name ? TSgetPropDefinition(reinterpret_cast<PropCode>(name), 1) : nullptr;
    // A value decoded into keeps its fields only when they follow the same definition.
    if (!ps || cp->info != ps) {
        // The old fields go while cp->info still describes them; only then is the record cleared.
        compound_free(cp);
        *cp = Compound{};
    }
    if (!*name) return TRUE;
    if (!ps) return FALSE;
    cp->info = ps;
    if (compound_fields(xdrs, cp, ps)) return TRUE;
    // A partly decoded compound is not handed out: its fields are released and both pointers end
    // up null.
    compound_free(cp);
    return FALSE;
}

} // namespace

extern "C" {

// The fixed size matters only when decoding into a caller's buffer, which must then hold
// TS_XDR_NAMEBUF bytes.
bool_t xdr_zstring(XDR *xdrs, char **sp) { return zstring(xdrs, sp, TS_XDR_NAMEBUF); }

// size is the full size of the caller's buffer, terminator included; it has no effect on encoding
// or on allocated results.
bool_t xdr_zstringn(XDR *xdrs, char **sp, u_int size) { return zstring(xdrs, sp, size); }

bool_t xdr_sstring(XDR *xdrs, char *ss) {
    constexpr size_t n = sizeof(((pval *)nullptr)->ss);
    if (xdrs->x_op == XDR_FREE) return TRUE;
    if (xdrs->x_op == XDR_ENCODE) {
        // The stored text may fill all n bytes without a terminator, so it is copied into a buffer
        // one byte longer before its length is taken.
        char text[n + 1] = {};
        std::memcpy(text, ss, strnlen(ss, n));
        char *p = text;
        return zstring(xdrs, &p, 0);
    }
    char *s = nullptr;
    // With s null the text is allocated at its full length. Below, a longer one is cut to n bytes,
    // a shorter one is followed by zeros, and a null string becomes all zeros.
    if (!zstring(xdrs, &s, 0)) return FALSE;
    std::memset(ss, 0, n);
    if (s) std::memcpy(ss, s, strnlen(s, n));
    std::free(s);
    return TRUE;
}

bool_t xdr_blob(XDR *xdrs, Blob *bp) {
    switch (xdrs->x_op) {
    case XDR_FREE:
        std::free(bp->blob);
        bp->blob = nullptr;
        bp->size = 0;
        return TRUE;
    case XDR_ENCODE: {
        u_int size = bp->blob ? bp->size : 0;
        if (!xdr_u_int(xdrs, &size)) return FALSE;
        return size ? xdr_opaque(xdrs, reinterpret_cast<char *>(bp->blob), size) : TRUE;
    }
    case XDR_DECODE: {
        // The old pointer is dropped, not freed, so a caller that reuses a value has to release it
        // first.
        bp->blob = nullptr;
        u_int size;
        if (!xdr_u_int(xdrs, &size)) return FALSE;
        bp->size = 0;
        if (!size) return TRUE;
        char *bytes = read_opaque(xdrs, size, 0);
        if (!bytes) return FALSE;
        bp->blob = reinterpret_cast<unsigned char *>(bytes);
        bp->size = size;
        return TRUE;
    }
    }
    return FALSE;
}

// Each of the four members takes 4 bytes, so the record is 16 bytes on the wire.
bool_t xdr_idx(XDR *xdrs, Idx *ip) {
    return ushort_of(xdrs, &ip->e_nth) && ushort_of(xdrs, &ip->e_idx) && ushort_of(xdrs, &ip->m_nth) &&
           ushort_of(xdrs, &ip->m_idx);
}

bool_t xdr_ipair(XDR *xdrs, IPair *ip) { return short_of(xdrs, &ip->ip_x) && short_of(xdrs, &ip->ip_y); }

bool_t xdr_iquad(XDR *xdrs, IQuad *iq) {
    return short_of(xdrs, &iq->iq_x) && short_of(xdrs, &iq->iq_y) && short_of(xdrs, &iq->iq_w) &&
           short_of(xdrs, &iq->iq_h);
}

bool_t xdr_fpair(XDR *xdrs, FPair *fp) { return xdr_float(xdrs, &fp->fp_x) && xdr_float(xdrs, &fp->fp_y); }

// The order, l before h, is part of the format; encodeValue and decodeValue repeat it for
// Form::uint8.
bool_t xdr_uint8(XDR *xdrs, Uint8 *hp) { return xdr_u_int(xdrs, &hp->l) && xdr_u_int(xdrs, &hp->h); }

bool_t xdr_coxy(XDR *xdrs, CoXY *cp) { return xdr_double(xdrs, &cp->x) && xdr_double(xdrs, &cp->y); }

// The value is a double in memory and a float on the wire, so it comes back rounded to float
// precision.
bool_t xdr_Float(XDR *xdrs, double *dp) {
    if (xdrs->x_op == XDR_FREE) return TRUE;
    float f = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        double d = *dp;
        // Values beyond the float range are mapped by hand because converting them directly is
        // undefined in C++: 1e300 is sent as infinity and -1e300 as negative infinity.
        if (std::isnan(d)) f = std::numeric_limits<float>::quiet_NaN();
        else if (d > FLT_MAX) f = std::numeric_limits<float>::infinity();
        else if (d < -FLT_MAX) f = -std::numeric_limits<float>::infinity();
        else f = static_cast<float>(d);
        return xdr_float(xdrs, &f);
    }
    if (!xdr_float(xdrs, &f)) return FALSE;
    *dp = f;
    return TRUE;
}

// For element types unknown to this file's templates: elsize is the size in memory of one element,
// and elproc must be able to encode, decode and free it.
bool_t xdr_vec(XDR *xdrs, void *v, u_int elsize, xdrproc_t elproc) {
    auto *rec = as_vec<char>(v);
    void *elements = rec->elements;
    bool_t ok = vec(xdrs, &rec->size, &elements, elsize, reinterpret_cast<ElemProc>(elproc));
    rec->elements = static_cast<char *>(elements);
    return ok;
}

// Elements are not packed: each byte takes a 4-byte unit, so three elements need 8 bytes of counts
// and 12 of data.
bool_t xdr_cvec(XDR *xdrs, CVec *vp) { return typed_vec<uint8_t, u_char_elem>(xdrs, vp); }
bool_t xdr_svec(XDR *xdrs, SVec *vp) { return typed_vec<int16_t, short_of<int16_t>>(xdrs, vp); }
bool_t xdr_ivec(XDR *xdrs, IVec *vp) { return typed_vec<int32_t, int32_elem>(xdrs, vp); }
bool_t xdr_fvec(XDR *xdrs, FVec *vp) { return typed_vec<float, float_elem>(xdrs, vp); }
bool_t xdr_dvec(XDR *xdrs, DVec *vp) { return typed_vec<double, double_elem>(xdrs, vp); }
bool_t xdr_zvec(XDR *xdrs, ZVec *vp) { return typed_vec<char *, string_elem>(xdrs, vp); }
bool_t xdr_xyvec(XDR *xdrs, XYVec *vp) { return typed_vec<CoXY, xdr_coxy>(xdrs, vp); }

// The size counts bits while the storage is in 32-bit words; both numbers are on the wire.
bool_t xdr_bvec(XDR *xdrs, BVec *vp) {
    if (xdrs->x_op == XDR_FREE) {
        std::free(vp->elements);
        vp->elements = nullptr;
        vp->size = 0;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        uint32_t bits = vp->elements ? vp->size : 0;
        if (!xdr_u_int(xdrs, &bits)) return FALSE;
        // Rounds up: 32 bits need 1 word and 33 need 2. Subtracting first avoids the overflow that
        // adding 31 to a very large count would cause.
        u_int words = bits ? (bits - 1) / 32 + 1 : 0;
        if (!words) return TRUE;
        if (!xdr_u_int(xdrs, &words)) return FALSE;
        for (u_int k = 0; k < words; k++)
            if (!xdr_u_int(xdrs, &vp->elements[k])) return FALSE;
        return TRUE;
    }
    vp->elements = nullptr;
    uint32_t bits;
    if (!xdr_u_int(xdrs, &bits)) return FALSE;
    vp->size = 0;
    u_int words = bits ? (bits - 1) / 32 + 1 : 0;
    if (!words) return TRUE;
    u_int count;
    // Unlike in vec, the word count has to match exactly, because it follows from the number of
    // bits.
    if (!xdr_u_int(xdrs, &count) || count != words) return FALSE;
    // The words as one opaque run of 4-byte units, then in host order.
    char *raw = read_opaque(xdrs, words * 4, 0);
    if (!raw) return FALSE;
    uint32_t *w = reinterpret_cast<uint32_t *>(raw);
    // XDR words are big-endian, so each is brought into host order in place; no second buffer is
    // needed.
    for (u_int k = 0; k < words; k++) w[k] = ntohl(w[k]);
    vp->size = bits;
    vp->elements = w;
    return TRUE;
}

bool_t xdr_compound(XDR *xdrs, Compound *cp) {
    switch (xdrs->x_op) {
    case XDR_FREE:
        compound_free(cp);
        return TRUE;
    case XDR_ENCODE:
        return compound_encode(xdrs, cp);
    case XDR_DECODE:
        return compound_decode(xdrs, cp);
    }
    return FALSE;
}

bool_t xdr_structure(XDR *xdrs, struct kvor_ens **epp) {
    switch (xdrs->x_op) {
    case XDR_FREE:
        if (*epp) TSdestroyEns(*epp, nullptr);
        *epp = nullptr;
        return TRUE;
    case XDR_ENCODE:
        return xdr_fullens(xdrs, epp);
    case XDR_DECODE: {
        *epp = nullptr;
        // Decoding goes through a local pointer, so *epp stays null if xdr_fullens fails.
        EnsP ep = nullptr;
        if (!xdr_fullens(xdrs, &ep)) return FALSE;
        *epp = ep;
        return TRUE;
    }
    }
    return FALSE;
}

bool_t xdr_dictionary(XDR *xdrs, Dictionary *dp) {
    switch (xdrs->x_op) {
    case XDR_FREE: {
        // TSdictionaryFree works on a pval, so the dictionary is wrapped in one for the call.
        pval v = pv_null;
        v.di = *dp;
        TSdictionaryFree(&v, -1);
        dp->table = nullptr;
        return TRUE;
    }
    case XDR_ENCODE: {
        int32_t count = 0;
        if (dp->table) {
            // The count travels as a signed 32-bit number; a table with more entries is refused
            // before anything is written.
            if (dp->table->nentries > INT32_MAX) return FALSE;
            count = static_cast<int32_t>(dp->table->nentries);
        }
        if (!xdr_int32_t(xdrs, &count)) return FALSE;
        if (!count) return TRUE;
        // Entries go out in bucket order as key and value pairs; no order is promised to the
        // reader.
        return visit_entries(dp->table, [&](char *key, char *value) {
            return xdr_zstring(xdrs, &key) && xdr_zstring(xdrs, &value);
        }) ? TRUE : FALSE;
    }
    case XDR_DECODE: {
        dp->table = nullptr;
        int32_t count;
        if (!xdr_int32_t(xdrs, &count) || count < 0) return FALSE;
        if (!count) return TRUE;
        HashTableP t = TScreateHashTable(8, -1, 20, nullptr);
        if (!t) return FALSE;
        t->valueisalloc = 1;
        for (int32_t i = 0; i < count; i++) {
            char *key = nullptr, *value = nullptr;
            bool ok = xdr_zstring(xdrs, &key) && xdr_zstring(xdrs, &value) &&
                      TShashTableReplaceString(t, key, value);
            // Both strings are freed whatever the outcome, including the case where the key was
            // read and the value was not.
            std::free(key);
            std::free(value);
            if (!ok) {
                // The unfinished table was not yet stored in dp, whose pointer remains null on
                // failure.
                TSfreeHashTable(t);
                return FALSE;
            }
        }
        dp->table = t;
        return TRUE;
    }
    }
    return FALSE;
}

/* ---------------------------------------------------------------- value codecs */

bool_t TSintXdr(XDR *xdrs, pval *vp) { return xdr_int32_t(xdrs, &vp->l); }
bool_t TSbitXdr(XDR *xdrs, pval *vp) { return xdr_u_int(xdrs, &vp->u); }
bool_t TSuint8Xdr(XDR *xdrs, pval *vp) { return xdr_uint8(xdrs, &vp->h); }
bool_t TSfloatXdr(XDR *xdrs, pval *vp) { return xdr_Float(xdrs, &vp->d); }
bool_t TSdoubleXdr(XDR *xdrs, pval *vp) { return xdr_double(xdrs, &vp->d); }
bool_t TSstringXdr(XDR *xdrs, pval *vp) {
    // Whatever the slot held would otherwise be taken by xdr_zstring for a caller's buffer. The
    // old string is not freed here.
    if (xdrs->x_op == XDR_DECODE) vp->s = nullptr;
    return xdr_zstring(xdrs, &vp->s);
}
bool_t TSsstringXdr(XDR *xdrs, pval *vp) { return xdr_sstring(xdrs, vp->ss); }
bool_t TSidxXdr(XDR *xdrs, pval *vp) { return xdr_idx(xdrs, &vp->ix); }
bool_t TSipairXdr(XDR *xdrs, pval *vp) { return xdr_ipair(xdrs, &vp->ip); }
bool_t TSiquadXdr(XDR *xdrs, pval *vp) { return xdr_iquad(xdrs, &vp->iq); }
bool_t TSfpairXdr(XDR *xdrs, pval *vp) { return xdr_fpair(xdrs, &vp->fp); }
bool_t TSblobXdr(XDR *xdrs, pval *vp) { return xdr_blob(xdrs, &vp->b); }
bool_t TSbvecXdr(XDR *xdrs, pval *vp) { return xdr_bvec(xdrs, &vp->bv); }
bool_t TScvecXdr(XDR *xdrs, pval *vp) { return xdr_cvec(xdrs, &vp->cv); }
bool_t TSsvecXdr(XDR *xdrs, pval *vp) { return xdr_svec(xdrs, &vp->sv); }
bool_t TSivecXdr(XDR *xdrs, pval *vp) { return xdr_ivec(xdrs, &vp->iv); }
bool_t TSfvecXdr(XDR *xdrs, pval *vp) { return xdr_fvec(xdrs, &vp->fv); }
bool_t TSdvecXdr(XDR *xdrs, pval *vp) { return xdr_dvec(xdrs, &vp->dv); }
bool_t TSzvecXdr(XDR *xdrs, pval *vp) { return xdr_zvec(xdrs, &vp->zv); }
bool_t TSxyvecXdr(XDR *xdrs, pval *vp) { return xdr_xyvec(xdrs, &vp->xy); }
bool_t TSdictionaryXdr(XDR *xdrs, pval *vp) { return xdr_dictionary(xdrs, &vp->di); }
bool_t TSfileXdr(XDR *xdrs, pval *vp) { return xdr_file(xdrs, &vp->f); }
bool_t TScompoundXdr(XDR *xdrs, pval *vp) { return xdr_compound(xdrs, &vp->c); }
bool_t TSstructureXdr(XDR *xdrs, pval *vp) { return xdr_structure(xdrs, &vp->ep); }
// The bit pattern is carried unchanged through an unsigned word: -1 travels as 0xffffffff and
// comes back as -1.
bool_t TSdateXdr(XDR *xdrs, pval *vp) {
    u_int t = static_cast<u_int>(vp->ti);
    if (!xdr_u_int(xdrs, &t)) return FALSE;
    vp->ti = static_cast<int32_t>(t);
    return TRUE;
}

/* ---------------------------------------------------------------- XY vectors */

int TSsetXYVec(XYVec *vp, double x, double y, long index) {
    // The vector is never enlarged: an index outside 0 to size - 1 changes nothing and returns 0.
    if (!vp || !vp->elements || index < 0 || static_cast<unsigned long>(index) >= vp->size) return 0;
    vp->elements[index].x = x;
    vp->elements[index].y = y;
    return 1;
}

double TSinterpolateXYVec(XYVec *vp, double x) {
    // Without points x itself is returned; with a single point the result is its y for every x,
    // even NaN.
    if (!vp || !vp->elements || vp->size == 0) return x;
    const CoXY *p = vp->elements;
    uint32_t n = vp->size;
    if (n == 1) return p[0].y;
    // Every comparison with NaN is false, so it is returned before the search.
    if (std::isnan(x)) return x;
    // Straight line through two points: for (0, 0) and (10, 20), x = 5 gives 0 + 5 * 20 / 10 = 10.
    auto line = [x](const CoXY &a, const CoXY &b) { return a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x); };
    // The direction is judged from the end points alone, so the points between them are expected
    // to run the same way.
    bool ascending = p[0].x < p[n - 1].x;
    // Outside the range the nearest segment is extended: with the points (0, 0) and (10, 20), x =
    // -1 gives -2 and x = 12 gives 24.
    if (ascending ? x < p[0].x : x > p[0].x) return line(p[0], p[1]);
    if (ascending ? x > p[n - 1].x : x < p[n - 1].x) return line(p[n - 2], p[n - 1]);
    constexpr double tol = 1e-7;
    for (uint32_t i = 0; i + 1 < n; i++) {
        // A point within the absolute tolerance gives its own y, which also covers x equal to a
        // point, a case the strict comparisons below leave out.
        if (std::fabs(p[i].x - x) < tol) return p[i].y;
        if (std::fabs(p[i + 1].x - x) < tol) return p[i + 1].y;
        bool inside = ascending ? (p[i].x < x && x < p[i + 1].x) : (p[i].x > x && x > p[i + 1].x);
        if (inside) return line(p[i], p[i + 1]);
    }
    // Reached when no segment holds x, for instance because a NaN among the points makes the
    // comparisons false.
    return std::numeric_limits<double>::quiet_NaN();
}

} // extern "C"

/* ---------------------------------------------------------------- decoding from the buffer */

namespace kvor::xdr {

namespace {

inline uint32_t word(const int32_t *p) { return ntohl(static_cast<uint32_t>(*p)); }

template <typename T> void fromWire(const int32_t *p, T *out);
template <> void fromWire<int32_t>(const int32_t *p, int32_t *out) { *out = static_cast<int32_t>(word(p)); }
// The bits are copied rather than converted: the word already is the IEEE representation.
template <> void fromWire<float>(const int32_t *p, float *out) {
    uint32_t w = word(p);
    std::memcpy(out, &w, sizeof w);
}
template <> void fromWire<double>(const int32_t *p, double *out) {
    // The more significant word comes first on the wire, on any host.
    uint64_t w = (static_cast<uint64_t>(word(p)) << 32) | word(p + 1);
    std::memcpy(out, &w, sizeof w);
}

// Holds because the types used here are as large in memory as on the wire: 1 word for int32_t and
// float, 2 for double.
template <typename T> constexpr u_int wireWords = sizeof(T) / 4;

/* A fixed-size value from the buffer, else through its primitive. */
template <typename T> bool_t getFixed(XDR *xdrs, T *out, bool_t (*primitive)(XDR *, T *)) {
    // XDR_INLINE yields a pointer and moves past the bytes, or null when they do not lie together
    // in the buffer. In the null case nothing has been consumed, so the primitive can read the
    // value from the start.
    if (const int32_t *p = XDR_INLINE(xdrs, 4 * wireWords<T>)) {
        fromWire<T>(p, out);
        return TRUE;
    }
    return primitive(xdrs, out);
}

/* The counted vector of the generic codec (size, array count, elements), its elements read in one
 * piece from the buffer when the buffer holds them all. */
template <typename T> bool_t getVector(XDR *xdrs, uint32_t *size, T **elements, bool_t (*primitive)(XDR *, T *)) {
    *elements = nullptr;
    if (!getWord(xdrs, size)) return FALSE;
    if (!*size) return TRUE;
    uint32_t count;
    if (!getWord(xdrs, &count) || count > *size) {
        *size = 0;
        return FALSE;
    }
    // An announced size with no elements gives an empty vector, as in vec.
    if (!count) {
        *size = 0;
        return TRUE;
    }
    // The bound keeps the byte count small and clear of overflow: at most 65536 * 8 = 524288
    // bytes, for doubles.
    if (count <= kStep) {
        if (const int32_t *p = XDR_INLINE(xdrs, count * 4 * wireWords<T>)) {
            T *array = static_cast<T *>(std::malloc(count * sizeof(T)));
            if (!array) {
                *size = 0;
                return FALSE;
            }
            for (uint32_t i = 0; i < count; ++i) fromWire<T>(p + i * wireWords<T>, array + i);
            *size = count;
            *elements = array;
            return TRUE;
        }
    }
    /* Across a fragment boundary: element by element, the storage growing with the data. */
    T *array = nullptr;
    size_t cap = 0;
    // These element types own no storage, so after a failure freeing the array is enough; vec has
    // to free each element as well.
    for (size_t done = 0; done < count; ++done) {
        if (done == cap) {
            cap = std::min<size_t>(count, cap ? cap * 2 : kStep);
            T *grown = static_cast<T *>(std::realloc(array, cap * sizeof(T)));
            if (!grown) {
                std::free(array);
                *size = 0;
                return FALSE;
            }
            array = grown;
        }
        if (!primitive(xdrs, array + done)) {
            std::free(array);
            *size = 0;
            return FALSE;
        }
    }
    *size = count;
    *elements = array;
    return TRUE;
}

bool_t getShortString(XDR *xdrs, char *ss) {
    // Reads the same form as xdr_sstring and leaves the same result, but takes the bytes from the
    // buffer where possible.
    constexpr size_t n = sizeof(((pval *)nullptr)->ss);
    uint32_t w;
    if (!getWord(xdrs, &w)) return FALSE;
    const int32_t len = static_cast<int32_t>(w);
    if (len < -1) return FALSE;
    std::memset(ss, 0, n);
    if (len <= 0) return TRUE;
    // The padding has to be consumed with the text: a length of 5 takes 8 bytes.
    const u_int padded = (static_cast<u_int>(len) + 3u) & ~3u;
    if (padded >= static_cast<u_int>(len) && padded <= kStep) {
        if (const int32_t *p = XDR_INLINE(xdrs, padded)) {
            const char *s = reinterpret_cast<const char *>(p);
            // Text in the buffer has no terminator, so the scan is limited by both the sent length
            // and the size of the target.
            std::memcpy(ss, s, strnlen(s, std::min<size_t>(n, static_cast<size_t>(len))));
            return TRUE;
        }
    }
    // Text that is long or split across fragments is read in full, although only the first n bytes
    // are kept, so that the stream stands at the next item.
    char *s = read_opaque(xdrs, static_cast<u_int>(len), 1);
    if (!s) return FALSE;
    std::memcpy(ss, s, strnlen(s, n));
    std::free(s);
    return TRUE;
}

}  // namespace

// Recognises a codec by its address. Any other one yields Form::other, which makes encodeValue and
// decodeValue call the codec itself.
Form formOf(PropXdrFunc codec) {
    if (codec == TSintXdr) return Form::int32;
    if (codec == TSbitXdr) return Form::uint32;
    if (codec == TSfloatXdr) return Form::float32;
    if (codec == TSdoubleXdr) return Form::float64;
    if (codec == TSuint8Xdr) return Form::uint8;
    if (codec == TSsstringXdr) return Form::sstring;
    if (codec == TSivecXdr) return Form::ivec;
    if (codec == TSfvecXdr) return Form::fvec;
    if (codec == TSdvecXdr) return Form::dvec;
    return Form::other;
}

namespace {

/* Words of a fixed-size value into the buffer, else through its primitive. */
template <u_int N, typename T> bool_t putWords(XDR *xdrs, const uint32_t (&words)[N], T value, bool_t (*primitive)(XDR *, T *)) {
    // words must hold the same value as value: the buffer path writes the words, the fallback
    // encodes value, and the reader cannot tell which one ran.
    if (int32_t *p = XDR_INLINE(xdrs, 4 * N)) {
        for (u_int i = 0; i < N; ++i) {
            const uint32_t w = htonl(words[i]);
            std::memcpy(p + i, &w, sizeof w);
        }
        return TRUE;
    }
    return primitive(xdrs, &value);
}

}  // namespace

// form must be what formOf returns for this same codec. The direct paths write the bytes the codec
// would write, so either side may use them independently of the other.
bool_t encodeValue(XDR *xdrs, Form form, PropXdrFunc codec, pval *vp) {
    switch (form) {
    case Form::int32:
        return putWord(xdrs, static_cast<uint32_t>(vp->l));
    case Form::uint32:
        return putWord(xdrs, vp->u);
    case Form::float32: {
        // As xdr_Float narrows a double.
        const double d = vp->d;
        float f;
        if (std::isnan(d)) f = std::numeric_limits<float>::quiet_NaN();
        else if (d > FLT_MAX) f = std::numeric_limits<float>::infinity();
        else if (d < -FLT_MAX) f = -std::numeric_limits<float>::infinity();
        else f = static_cast<float>(d);
        uint32_t w;
        std::memcpy(&w, &f, sizeof w);
        const uint32_t words[1] = {w};
        return putWords(xdrs, words, f, xdr_float);
    }
    case Form::float64: {
        uint64_t bits;
        std::memcpy(&bits, &vp->d, sizeof bits);
        // High word first, as fromWire<double> expects: 1.0 goes out as 0x3ff00000 and then
        // 0x00000000.
        const uint32_t words[2] = {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)};
        return putWords(xdrs, words, vp->d, xdr_double);
    }
    case Form::uint8:
        return putWord(xdrs, vp->h.l) && putWord(xdrs, vp->h.h);
    // Short strings and vectors have a direct path only for decoding; here they go through their
    // codec like Form::other.
    default:
        break;
    }
    return codec(xdrs, vp);
}

// Results match those of the codec for each form. As with the codecs, a vector's old element
// pointer is overwritten without being freed, so a reused value has to be released beforehand.
bool_t decodeValue(XDR *xdrs, Form form, PropXdrFunc codec, pval *vp) {
    switch (form) {
    case Form::int32:
        return getFixed<int32_t>(xdrs, &vp->l, xdr_int32_t);
    case Form::uint32:
        return getWord(xdrs, &vp->u);
    case Form::float32: {
        // The wire holds a float while the pval keeps a double, so the number is read into a local
        // and widened.
        float f = 0;
        if (!getFixed<float>(xdrs, &f, xdr_float)) return FALSE;
        vp->d = f;
        return TRUE;
    }
    case Form::float64:
        return getFixed<double>(xdrs, &vp->d, xdr_double);
    case Form::uint8:
        return getWord(xdrs, &vp->h.l) && getWord(xdrs, &vp->h.h);
    case Form::sstring:
        return getShortString(xdrs, vp->ss);
    case Form::ivec:
        return getVector<int32_t>(xdrs, &vp->iv.size, &vp->iv.elements, xdr_int32_t);
    case Form::fvec:
        return getVector<float>(xdrs, &vp->fv.size, &vp->fv.elements, xdr_float);
    case Form::dvec:
        return getVector<double>(xdrs, &vp->dv.size, &vp->dv.elements, xdr_double);
    case Form::other:
        break;
    }
    return codec(xdrs, vp);
}

}  // namespace kvor::xdr
