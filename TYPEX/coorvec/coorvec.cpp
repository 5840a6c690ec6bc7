// The value type "Coorvec": a list of 3D points in single precision, such as one coordinate set
// per conformer of a molecule.
#include <cmath>

#include "../common/arraytext.h"

using namespace kvorarray;

namespace {

// Every handler views the generic value as a count plus one heap block of x, y, z triples. Text,
// default and database input work out the number of points, obtain the block from make and then
// fill it; none of them returns a block for zero points, they give the null value instead. Both
// readers and the text outputs treat the block as plain floats in x, y, z order. The table at the
// end is how the host reaches the handlers.
Co3DVec &rec(pval *vp) { return as<Co3DVec>(vp); }

// Sets the null value first, so a refused size or failed allocation leaves nothing to free. The
// limit is divided by 3 because it counts single floats, not points. On success the zeroed block
// belongs to the caller.
bool make(pval *out, size_t n) {
    *out = pv_null;
    if (n > kMaxElements / 3) return false;
    auto *e = static_cast<Co3D *>(calloc(n ? n : 1, sizeof(Co3D)));
    if (!e) return false;
    rec(out).size = static_cast<uint32_t>(n);
    rec(out).elements = e;
    return true;
}

void putPoint(std::string &out, const Co3D &c, uint32_t format, int prec) {
    out += '{';
    putNumber(out, c.x, format, prec);
    out += ' ';
    putNumber(out, c.y, format, prec);
    out += ' ';
    putNumber(out, c.z, format, prec);
    out += '}';
}

// The count flag wins when both flags are set: two points give "2: " with it and "2 " with the
// size flag alone. The colon matters, since text input takes an explicit count only when it finds
// one.
void header(std::string &out, const Co3DVec &v, uint32_t format) {
    char buf[32];
    if (format & FORMAT_COUNT) {
        snprintf(buf, sizeof buf, "%lu: ", static_cast<unsigned long>(v.size));
        out += buf;
    } else if (format & FORMAT_SIZE) {
        snprintf(buf, sizeof buf, "%lu ", static_cast<unsigned long>(v.size));
        out += buf;
    }
}

}  // namespace

// Serves encoding and decoding alike, as xdr_float follows the direction of the stream. The order
// x, y, z is the stored format, so it must not change.
KVOR_MODULE_EXPORT bool_t xdr_coordinate_triple(XDR *x, Co3D *c) {
    return xdr_float(x, &c->x) && xdr_float(x, &c->y) && xdr_float(x, &c->z);
}

// The number of points decides first, so a shorter list sorts lower whatever its coordinates. A
// missing value and one without elements both count as zero points and are equal.
KVOR_MODULE_EXPORT int32_t TScoorvecComparison(pval *a, pval *b, uint32_t) {
    uint32_t na = a && rec(a).elements ? rec(a).size : 0, nb = b && rec(b).elements ? rec(b).size : 0;
    if (na != nb) return na < nb ? -1 : 1;
    for (uint32_t i = 0; i < na; ++i) {
        const Co3D &p = rec(a).elements[i], &q = rec(b).elements[i];
        // The first coordinate that differs by 1e-7 or more decides. The tolerance is absolute:
        // 1e-8 and 9e-8 are equal, while 1 and the next larger float, about 1.2e-7 away, are not.
        for (float d : {p.x - q.x, p.y - q.y, p.z - q.z})
            if (std::fabs(d) >= 1e-7f) return d < 0 ? -1 : 1;
    }
    return 0;
}

KVOR_MODULE_EXPORT pval TScoorvecDuplication(pval *vp, ErrorFuncP errf) {
    if (!vp || !rec(vp).elements || !rec(vp).size) return pv_null;
    return TSduplicateVector(vp, sizeof(Co3D) * size_t(rec(vp).size), errf);
}

// Reads "count:value" and gives all coordinates that value: "3:0.5" makes three points at 0.5,
// 0.5, 0.5, and "3" alone makes three at the origin. Text without a positive count yields the null
// value with status 1; status 0 is left for a failed make.
KVOR_MODULE_EXPORT pval TScoorvecDefault(const char *s, struct pstatic *, ErrorFuncP, int *status) {
    if (status) *status = 1;
    pval out = pv_null;
    if (!s || !strnonempty(s)) return out;
    int n = 0;
    float c = 0;
    int got = sscanf(s, "%d :%f", &n, &c);
    if (got < 1 || n <= 0) return out;
    if (!make(&out, static_cast<size_t>(n))) {
        if (status) *status = 0;
        return pv_null;
    }
    for (int i = 0; i < n; ++i) rec(&out).elements[i] = Co3D{c, c, c};
    return out;
}

KVOR_MODULE_EXPORT int TScoorvecFree(pval *vp, int fieldidx) { return vp ? TSfreeVector(vp, fieldidx) : 1; }

// Accepts "2: 1 2 3 4 5 6" or the same numbers without the count. Status starts at 0 and becomes 1
// only on success, which lets the caller tell a valid empty list from an error, as both return the
// null value.
KVOR_MODULE_EXPORT pval TScoorvecStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errf,
                                             int *status) {
    int dummy = 0;
    if (!status) status = &dummy;
    *status = 0;
    if (!s) return pv_null;
    size_t n = 0;
    const char *values = s;
    if (strchr(s, ':')) {
        const char *p = s;
        long count = 0;
        if (!readDimension(p, &count) || count < 0 || static_cast<size_t>(count) > kMaxElements / 3) {
            conversionError(errf, p);
            return pv_null;
        }
        n = static_cast<size_t>(count);
        const char *colon = strchr(p, ':');
        values = colon ? colon + 1 : p;
    } else {
        size_t words = countWords(s, s + strlen(s), isSeparator);
        // Without a count the words must form whole points: 6 words make 2 points, 7 leave a
        // remainder of 1 and are refused.
        if (words % 3 || words / 3 > kMaxElements / 3) {
            conversionError(errf, s);
            return pv_null;
        }
        n = words / 3;
    }
    if (n == 0) {
        *status = 1;
        return pv_null;
    }
    pval out = pv_null;
    if (!make(&out, n)) return pv_null;
    const char *p = values;
    // The index runs over single floats: i = 4 is point 4 / 3 = 1, coordinate 4 % 3 = 1, its y. If
    // a stated count promises more numbers than follow, strtod stops making progress and the
    // conversion fails.
    for (size_t i = 0; i < 3 * n; ++i) {
        p = skipSeparators(p);
        char *end = nullptr;
        float v = static_cast<float>(strtod(p, &end));
        if (end == p) {
            conversionError(errf, p);
            // The caller receives the null value and could not release the partly filled block, so
            // it is freed here.
            TSfreeVector(&out, -1);
            return pv_null;
        }
        float *c = &rec(&out).elements[i / 3].x;
        c[i % 3] = v;
        p = end;
    }
    *status = 1;
    return out;
}

KVOR_MODULE_EXPORT int TScoorvecStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *,
                                             int prec, int fieldidx) {
    if (!buf || buflen <= 0) return 0;
    // The SQL form comes first and ignores fieldidx, the count and the braces. An empty list is
    // written as NULL here, but as empty text when there is no value in the plain form.
    if (format & FORMAT_SQL) {
        // '{{1,2,3},{4,5,6}}': an array of points, read back by the database input below
        if (!vp || !rec(vp).elements || !rec(vp).size) return putText(buf, buflen, "NULL");
        std::string out = "'{";
        for (uint32_t i = 0; i < rec(vp).size; ++i) {
            const Co3D &c = rec(vp).elements[i];
            out += i ? ",{" : "{";
            putDbNumber(out, c.x);
            out += ',';
            putDbNumber(out, c.y);
            out += ',';
            putDbNumber(out, c.z);
            out += '}';
            // Once the text cannot fit, further points would be wasted work on a long list.
            if (out.size() >= static_cast<size_t>(buflen)) return putText(buf, buflen, out);
        }
        out += "}'";
        return putText(buf, buflen, out);
    }
    if (!vp || (rec(vp).size && !rec(vp).elements)) return putText(buf, buflen, "");
    const Co3DVec &v = rec(vp);
    CutText t{std::string(), buflen, (format & FORMAT_BRACES) != 0};
    if (t.braces) t.out += "{ ";
    header(t.out, v, format);
    if (fieldidx != -1) {
        // An index outside the list still writes the opening brace and header, but returns 0.
        if (fieldidx < 0 || static_cast<uint32_t>(fieldidx) >= v.size) {
            putText(buf, buflen, t.out);
            return 0;
        }
        putPoint(t.out, v.elements[fieldidx], format, prec);
    } else {
        for (uint32_t i = 0; i < v.size; ++i) {
            if (i) t.out += ' ';
            putPoint(t.out, v.elements[i], format, prec);
            if (t.full()) return putText(buf, buflen, t.out);
        }
    }
    if (t.braces) t.out += " }";
    return putText(buf, buflen, t.out);
}

// Returns the count kept by the file writer, or -1 after a write error. A field index out of range
// is refused before anything is written. With efmt the points are written without header or
// enclosing frame.
KVOR_MODULE_EXPORT int TScoorvecFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int prec, int *nlcnt,
                                           int indent, int fieldidx, const char *efmt) {
    if (!fp || !vp) return 0;
    const Co3DVec &v = rec(vp);
    const uint32_t n = v.elements ? v.size : 0;
    if (fieldidx != -1 && (fieldidx < 0 || static_cast<uint32_t>(fieldidx) >= n)) return 0;
    FileText f{fp};
    if (!efmt) {
        std::string h;
        header(h, v, format);
        f.open(format, indent, h);
    }
    auto point = [&](uint32_t i) {
        const Co3D &c = v.elements[i];
        if (efmt) {
            char b[1024];
            // efmt is a printf format that receives three doubles, so it may use at most three
            // floating-point conversions. Text beyond 1023 characters per point is cut.
            snprintf(b, sizeof b, efmt, double(c.x), double(c.y), double(c.z));
            f.put(b);
        } else {
            std::string s;
            putPoint(s, c, format, prec);
            f.put(s);
        }
    };
    if (fieldidx != -1) {
        point(static_cast<uint32_t>(fieldidx));
    } else {
        for (uint32_t i = 0; i < n && f.ok; ++i) {
            point(i);
            if (i + 1 < n) f.separate(format, nlcnt, indent);
        }
    }
    if (!efmt) f.close(format, indent);
    return f.ok ? f.count : -1;
}

// Counts words and keeps whole points only: 7 words give 7 / 3 = 2 points and the last word is not
// read. A lone NULL is one word, hence zero points and the null value.
KVOR_MODULE_EXPORT int TScoorvecDatabaseInput(pval *vp, const char *s, pval *) {
    if (!vp) return 0;
    *vp = pv_null;
    if (!s || !strnonempty(s)) return 1;
    const size_t n = countWords(s, s + strlen(s), isDbSeparator) / 3;
    if (n == 0) return 1;
    if (!make(vp, n)) return 0;
    const char *p = s;
    for (size_t i = 0; i < 3 * n; ++i) {
        p = skipSeparators(p, isDbSeparator);
        const char *w = p;
        while (*p && !isDbSeparator(*p)) ++p;
        float *c = &rec(vp).elements[i / 3].x;
        // The word is copied so that atof sees a terminated string holding just this number.
        c[i % 3] = static_cast<float>(atof(std::string(w, p).c_str()));
    }
    return 1;
}

// Decoding clears vp without freeing it, so the caller must have released any earlier block.
KVOR_MODULE_EXPORT bool_t TScoorvecXdr(XDR *x, pval *vp) {
    if (!vp) return FALSE;
    if (x->x_op == XDR_DECODE) *vp = pv_null;
    return xdr_vec(x, vp, sizeof(Co3D), reinterpret_cast<xdrproc_t>(xdr_coordinate_triple));
}

// The element size is a whole point, 3 floats of 4 bytes, and has to agree with Co3D, the unit
// used for copying and XDR.
KVOR_MODULE_EXPORT DataType coorvec_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Coorvec", "1.6", 898158361, 101, "3D vector/conformer data type extension"),
    .official = const_cast<char *>("P_COORVEC"),
    .recog = const_cast<char *>("3dvec,3dvector,coorvec,coordvec,covec,conformers"),
    .cmp = TScoorvecComparison,
    .dup = TScoorvecDuplication,
    .def = TScoorvecDefault,
    .fre = TScoorvecFree,
    .strout = TScoorvecStringOutput,
    .strin = TScoorvecStringInput,
    .filout = TScoorvecFileOutput,
    .sqlinput = TScoorvecDatabaseInput,
    .xdr = TScoorvecXdr,
    .pgsingle = const_cast<char *>("floatAA"),
    .pgarray = const_cast<char *>("floatAAA"),
    .elsize = 12,
    .flags = PV_MULTILINE | PV_VECTOR,
};
