// The volume value types: three-dimensional grids of numbers (densities, potentials). The float
// and the byte volume share every handler; a traits record gives what differs with the element
// type (how an element is read, written, compared and set). Each module instantiates the family
// once and exports its handlers under its own names (KVOR_VOLUME_HANDLERS).
#ifndef KVOR_TYPEX_VOLUME_H
#define KVOR_TYPEX_VOLUME_H

#include <climits>
#include <cmath>

#include "arraytext.h"

namespace kvorvolume {

using namespace kvorarray;

// Handles three-dimensional grids in a pval: building, copying, comparing, parsing, printing,
// serialising and querying them, with the element work delegated to Tr. The record owns two heap
// blocks, a size array of three numbers and the elements, and z runs fastest: element (x, y, z)
// sits at (x * ny + y) * nz + z. Parsers derive the three dimensions, let make allocate both
// blocks, then fill them in that order. XDR decoding builds the blocks itself, and query is the
// one handler that changes an existing value in place. The two trait records at the end supply
// float and signed byte elements.
template <class Tr>
struct Volume {
    using E = typename Tr::Element;
    using R = typename Tr::Record;

    static R &rec(pval *vp) { return as<R>(vp); }
    // A value without a size array counts as zero elements, so loops bounded by this need no
    // separate test for it.
    static size_t count(const R &v) {
        return v.size ? size_t(v.size[0]) * size_t(v.size[1]) * size_t(v.size[2]) : 0;
    }
    // A missing element block is not looked at here, so callers that go on to read elements test
    // for it themselves. The casts just satisfy the accessor; nothing is modified.
    static bool empty(const pval *vp) { return !vp || !as<R>(const_cast<pval *>(vp)).size || !count(as<R>(const_cast<pval *>(vp))); }

    // Both pointers become null and free accepts null, so releasing a half-built value or
    // releasing twice is harmless.
    static void release(pval *vp) {
        R &v = rec(vp);
        free(v.size);
        free(v.elements);
        v.size = nullptr;
        v.elements = nullptr;
    }

    // A value of the given dimensions, every element zero; false when it cannot be had.
    static bool make(pval *out, const long dims[3]) {
        size_t n = 0;
        // A refused dimension returns before out is touched, whereas a failed allocation leaves it
        // with both pointers null.
        for (int k = 0; k < 3; ++k)
            if (dims[k] < 0 || dims[k] > kMaxDim) return false;
        if (!elementCount(dims, 3, &n)) return false;
        *out = pv_null;
        R &v = rec(out);
        v.size = static_cast<uint16_t *>(malloc(3 * sizeof(uint16_t)));
        // An empty volume still asks for one element, because calloc(0) may return null and be
        // taken for a failure.
        v.elements = static_cast<E *>(calloc(n ? n : 1, sizeof(E)));
        // Both pointers are set by now, so release can free whichever allocation succeeded.
        if (!v.size || !v.elements) {
            release(out);
            return false;
        }
        for (int k = 0; k < 3; ++k) v.size[k] = static_cast<uint16_t>(dims[k]);
        return true;
    }

    // Empty volumes equal one another and sort before the rest. Otherwise the dimensions decide in
    // x, y, z order, and then the first differing element.
    static int32_t compare(pval *a, pval *b, uint32_t flags) {
        bool ea = empty(a), eb = empty(b);
        if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
        R &x = rec(a), &y = rec(b);
        for (int k = 0; k < 3; ++k)
            if (x.size[k] != y.size[k]) return x.size[k] < y.size[k] ? -1 : 1;
        size_t n = count(x);
        if (!x.elements || !y.elements) return x.elements == y.elements ? 0 : (x.elements ? 1 : -1);
        for (size_t i = 0; i < n; ++i) {
            // With CMP_ABS the elements are compared by magnitude: -3 against 2 gives 1 with the
            // flag and -1 without it.
            int c = Tr::compare(x.elements[i], y.elements[i], (flags & CMP_ABS) != 0);
            if (c) return c;
        }
        return 0;
    }

    // Copies both blocks, so the two values share no memory. A source lacking either block, or
    // with a zero dimension, becomes pv_null without an error.
    static pval duplicate(pval *vp, ErrorFuncP errf) {
        pval out = pv_null;
        if (!vp || !rec(vp).size || !rec(vp).elements || !count(rec(vp))) return out;
        long dims[3] = {rec(vp).size[0], rec(vp).size[1], rec(vp).size[2]};
        if (!make(&out, dims)) {
            TSerror(errf, 1);
            return pv_null;
        }
        memcpy(rec(&out).elements, rec(vp).elements, count(rec(vp)) * sizeof(E));
        return out;
    }

    // "2 2 2 :5" gives eight elements of 5, and "2 2 2" leaves them zero. Text without three
    // positive dimensions yields pv_null with status 1; status 0 means that make failed.
    static pval byDefault(const char *s, ErrorFuncP, int *status) {
        if (status) *status = 1;
        pval out = pv_null;
        if (!s || !strnonempty(s)) return out;
        int d[3] = {0, 0, 0};
        // sscanf writes through this address, so its type follows the format and not the element:
        // a %d needs a full int even where the element is one byte.
        typename Tr::Scan fill{};
        int got = sscanf(s, Tr::kDefaultFormat, &d[0], &d[1], &d[2], &fill);
        if (got < 3 || d[0] <= 0 || d[1] <= 0 || d[2] <= 0) return out;
        long dims[3] = {d[0], d[1], d[2]};
        if (!make(&out, dims)) {
            if (status) *status = 0;
            return pv_null;
        }
        if (got >= 4) {
            E e = Tr::fromScan(fill);
            R &v = rec(&out);
            for (size_t i = 0, n = count(v); i < n; ++i) v.elements[i] = e;
        }
        return out;
    }

    // Single elements live inside the shared block, so just the index -1, the whole value, frees
    // anything.
    static int freeValue(pval *vp, int fieldidx) {
        if (vp && fieldidx == -1) release(vp);
        return 1;
    }

    // Reads the elements of [p ...) into a fresh value of the dimensions; 112 at a position where
    // no number can be read.
    static pval readElements(const char *p, const long dims[3], ErrorFuncP errf, int *status) {
        // status must not be null here; fromString guarantees that by substituting a local
        // variable.
        pval out = pv_null;
        if (!make(&out, dims)) {
            *status = 0;
            return pv_null;
        }
        R &v = rec(&out);
        for (size_t i = 0, n = count(v); i < n; ++i) {
            p = skipSeparators(p);
            char *end = nullptr;
            E e{};
            // A failed parse reports the position reached, and the partly filled volume is
            // released because it is not returned.
            if (!Tr::parse(p, &end, &e)) {
                conversionError(errf, p);
                release(&out);
                *status = 0;
                return pv_null;
            }
            v.elements[i] = e;
            p = end;
        }
        *status = 1;
        return out;
    }

    // Takes either "2 2 2: 1 2 3 ..." with leading dimensions or nested braces from which they are
    // derived. The status stays 0 unless a return below marks success.
    static pval fromString(const char *s, ErrorFuncP errf, int *status) {
        int dummy = 0;
        if (!status) status = &dummy;
        *status = 0;
        if (!s) return pv_null;
        long dims[3] = {0, 0, 0};
        const char *values = s;
        if (strchr(s, ':')) {
            const char *p = s;
            for (long &d : dims) {
                if (!readDimension(p, &d) || d < 0 || d > kMaxDim) {
                    conversionError(errf, p);
                    return pv_null;
                }
            }
            const char *colon = strchr(p, ':');
            // With no colon after the third dimension, the values are taken to start right where
            // the dimensions ended.
            values = colon ? colon + 1 : p;
        } else {
            const char *end = s + strlen(s);
            size_t n = countWords(s, end, isSeparator);
            const char *close = strchr(s, '}');
            if (!close) {
                // Without a closing brace there is no grouping, so "1 2 3" becomes a volume of 1
                // by 1 by 3.
                dims[0] = dims[1] = 1;
                dims[2] = static_cast<long>(n);
            } else {
                // The first closing brace ends the first run, so the words before it give nz.
                size_t nz = countWords(s, close, isSeparator);
                int depth = 0;
                const char *planeEnd = end;
                for (const char *p = s; *p; ++p) {
                    if (*p == '{') ++depth;
                    // The decrement happens at every closing brace, and the old depth is compared:
                    // 1 means that the first outermost group ends here, which is the first plane.
                    // If none closes, the plane extends to the end of the text.
                    if (*p == '}' && depth-- == 1) {
                        planeEnd = p;
                        break;
                    }
                }
                size_t words = countWords(s, planeEnd, isListSeparator);
                // For "{{1 2} {3 4}} {{5 6} {7 8}}" nz is 2 and the first plane holds 4 words, so
                // ny is 2 and the 8 numbers make 8 / 4 = 2 planes.
                size_t ny = nz ? words / nz : 0;
                // The zero tests come first because ny * nz is the divisor, both here and below.
                if (!nz || !ny || n % (ny * nz) != 0) {
                    conversionError(errf, s);
                    return pv_null;
                }
                dims[0] = static_cast<long>(n / (ny * nz));
                dims[1] = static_cast<long>(ny);
                dims[2] = static_cast<long>(nz);
            }
            // Derived dimensions need the same limit that the labelled form checks while reading.
            for (long d : dims)
                if (d > kMaxDim) {
                    conversionError(errf, s);
                    return pv_null;
                }
        }
        size_t n = 0;
        // Checking the product here lets an oversized shape be reported as a conversion error;
        // readElements would merely return status 0 for it.
        if (!elementCount(dims, 3, &n)) {
            conversionError(errf, s);
            return pv_null;
        }
        // No elements is a valid input and gives pv_null, so no blocks are allocated for it.
        if (n == 0) {
            *status = 1;
            return pv_null;
        }
        return readElements(values, dims, errf, status);
    }

    static void header(std::string &out, const R &v, uint32_t format) {
        char buf[64];
        // A value without a size array is shown with three zeros instead of being dereferenced.
        unsigned nx = v.size ? v.size[0] : 0, ny = v.size ? v.size[1] : 0, nz = v.size ? v.size[2] : 0;
        // The count form ends in a colon, which is what makes fromString read the numbers as
        // dimensions.
        if (format & FORMAT_COUNT) {
            snprintf(buf, sizeof buf, "%u %u %u: ", nx, ny, nz);
            out += buf;
        } else if (format & FORMAT_SIZE) {
            snprintf(buf, sizeof buf, "%u %u %u", nx, ny, nz);
            out += buf;
        }
    }

    // The database literal: planes of runs of values in nested braces, '{{{1,2},{3,4}},{{5,6},{7,8}}}'.
    static int databaseText(char *buf, int buflen, pval *vp) {
        // empty does not look at the element block, hence the second test.
        if (empty(vp) || !rec(vp).elements) return putText(buf, buflen, "NULL");
        const R &v = rec(vp);
        std::string out = "'{";
        // One running index is enough, since the nesting of the loops matches the storage order.
        size_t i = 0;
        for (unsigned x = 0; x < v.size[0]; ++x) {
            out += x ? ",{" : "{";
            for (unsigned y = 0; y < v.size[1]; ++y) {
                out += y ? ",{" : "{";
                for (unsigned z = 0; z < v.size[2]; ++z, ++i) {
                    if (z) out += ',';
                    Tr::putDb(out, v.elements[i]);
                }
                out += '}';
            }
            out += '}';
            // Tested after each plane, so a volume far larger than the buffer is not formatted to
            // its end.
            if (out.size() >= static_cast<size_t>(buflen)) return putText(buf, buflen, out);
        }
        out += "}'";
        return putText(buf, buflen, out);
    }

    static int toString(char *buf, int buflen, pval *vp, uint32_t format, int prec, int fieldidx) {
        if (!buf || buflen <= 0) return 0;
        if (format & FORMAT_SQL) return databaseText(buf, buflen, vp);
        // A volume that has a size array but a zero dimension passes this test, so its header is
        // still printed.
        if (!vp || !rec(vp).size || (count(rec(vp)) && !rec(vp).elements)) return putText(buf, buflen, "");
        const R &v = rec(vp);
        const size_t n = count(v);
        CutText t{std::string(), buflen, (format & FORMAT_BRACES) != 0};
        if (t.braces) t.out += "{ ";
        header(t.out, v, format);
        if (fieldidx != -1) {
            // An index outside the volume leaves just the opening brace and header in the buffer
            // and returns 0.
            if (fieldidx < 0 || static_cast<size_t>(fieldidx) >= n) {
                putText(buf, buflen, t.out);
                return 0;
            }
            Tr::putText(t.out, v.elements[fieldidx], format, prec);
        } else if (n) {
            const unsigned nx = v.size[0], ny = v.size[1], nz = v.size[2];
            size_t i = 0;
            for (unsigned x = 0; x < nx; ++x) {
                t.out += x ? " {" : "{";
                for (unsigned y = 0; y < ny; ++y) {
                    t.out += y ? " {" : "{";
                    for (unsigned z = 0; z < nz; ++z, ++i) {
                        if (z) t.out += ' ';
                        Tr::putText(t.out, v.elements[i], format, prec);
                        // Ends all three loops once the buffer is used up; the closing braces are
                        // then left out.
                        if (t.full()) return putText(buf, buflen, t.out);
                    }
                    t.out += '}';
                }
                t.out += '}';
            }
        }
        if (t.braces) t.out += " }";
        return putText(buf, buflen, t.out);
    }

    // With efmt the elements are written through the caller's format, without header, braces or
    // blanks between them. The result is the count kept by f, or -1 after a failed write.
    static int toFile(FILE *fp, pval *vp, uint32_t format, int prec, int *nlcnt, int indent, int fieldidx,
                      const char *efmt) {
        if (!fp || !vp || !rec(vp).size) return 0;
        const R &v = rec(vp);
        const size_t n = count(v);
        if (fieldidx != -1 && (fieldidx < 0 || static_cast<size_t>(fieldidx) >= n)) return 0;
        if (n && !v.elements) return 0;
        const bool braces = (format & FORMAT_BRACES) != 0;
        FileText f{fp};
        if (!efmt) {
            std::string h;
            header(h, v, format);
            f.open(format, indent, h);
        }
        auto element = [&](size_t i) {
            std::string s;
            if (efmt)
                s = Tr::putFormatted(efmt, v.elements[i]);
            else
                Tr::putText(s, v.elements[i], format, prec);
            f.put(s);
        };
        if (fieldidx != -1) {
            element(static_cast<size_t>(fieldidx));
        } else if (n) {
            // The two outer dimensions are folded into one loop over runs of nz values: run r
            // belongs to plane r / ny. ny cannot be zero here because n is not.
            const size_t ny = v.size[1], nz = v.size[2], runs = size_t(v.size[0]) * ny;
            for (size_t r = 0; r < runs && f.ok; ++r) {
                const bool grouped = braces && !efmt;
                // The first run of a plane also opens the plane. With ny = 2, runs 0 and 2 begin
                // with "{{" and run 1 with "{".
                if (grouped) f.put(r % ny == 0 ? "{{" : "{");
                for (size_t z = 0; z < nz; ++z) {
                    if (z && !efmt) f.put(" ");
                    element(r * nz + z);
                }
                // The last run of a plane closes it too; with ny = 1 a run both opens and closes
                // its plane.
                if (grouped) f.put(r % ny == ny - 1 ? "}}" : "}");
                // Separators go between runs, across plane borders as well, but not after the last
                // run.
                if (r + 1 < runs) f.separate(format, nlcnt, indent);
            }
        }
        if (!efmt) f.close(format, indent);
        return f.ok ? f.count : -1;
    }

    // Reads the nested literal back: the numbers of the innermost groups are the runs, those of the
    // groups one level out the planes. Fewer levels read as one plane or one run.
    static int fromDatabase(pval *vp, const char *s) {
        if (!vp) return 0;
        *vp = pv_null;
        if (!s || !strnonempty(s)) return 1;
        const char *end = s + strlen(s);
        const size_t n = countWords(s, end, isDbSeparator);
        if (n == 0) return 1;
        const char *first = skipSeparators(s, isDbSeparator);
        // Counts the braces in front of the first number, which is the nesting depth of a run: 3
        // for a full volume literal.
        int innermost = 0;
        for (const char *p = s; p < first; ++p)
            if (*p == '{') ++innermost;
        const char *runEnd = strchr(first, '}');
        const size_t nz = runEnd ? countWords(s, runEnd, isDbSeparator) : n;
        // With fewer than three levels all the numbers belong to one plane, so "{{1,2},{3,4}}"
        // reads as 1 by 2 by 2.
        size_t planeWords = n;
        if (innermost >= 3) {
            int depth = 0;
            for (const char *p = s; *p; ++p) {
                if (*p == '{') ++depth;
                // A plane closes one level outside a run. In "{{{1,2},{3,4}},{{5,6},{7,8}}}" the
                // depth before the decrement is 3 at both run ends and 2 at the plane end, where 4
                // words have been passed.
                if (*p == '}' && depth-- == innermost - 1) {
                    planeWords = countWords(s, p, isDbSeparator);
                    break;
                }
            }
        }
        if (!nz || planeWords % nz || n % planeWords) return 0;
        // In that example n = 8, planeWords = 4 and nz = 2 give 2 planes of 2 runs of 2 values.
        long dims[3] = {static_cast<long>(n / planeWords), static_cast<long>(planeWords / nz), static_cast<long>(nz)};
        pval out = pv_null;
        if (!make(&out, dims)) return 0;
        R &v = rec(&out);
        const char *p = s;
        for (size_t i = 0; i < n; ++i) {
            p = skipSeparators(p, isDbSeparator);
            const char *w = p;
            while (*p && !isDbSeparator(*p)) ++p;
            // The word is copied so that the converter gets a terminated string with nothing after
            // the number. vp is assigned after this loop, so it stays pv_null on the failing
            // returns above.
            v.elements[i] = Tr::fromDb(std::string(w, p).c_str());
        }
        *vp = out;
        return 1;
    }

    // The stream holds the number of dimensions, the three sizes and then the elements. Encoding
    // and decoding must keep this same order.
    static bool_t xdr(XDR *x, pval *vp) {
        if (!vp) return FALSE;
        R &v = rec(vp);
        if (x->x_op == XDR_FREE) {
            release(vp);
            return TRUE;
        }
        u_int ndims = 3;
        if (!xdr_u_int(x, &ndims)) return FALSE;
        if (x->x_op == XDR_ENCODE) {
            for (int k = 0; k < 3; ++k) {
                // A value without a size array is written as three zeros, and no elements follow
                // since its count is zero.
                u_short d = v.size ? v.size[k] : 0;
                if (!xdr_u_short(x, &d)) return FALSE;
            }
            if (!count(v)) return TRUE;
            return Tr::xdrElements(x, &v.elements, count(v));
        }
        *vp = pv_null;
        // v refers to *vp, which has just been cleared, so a refused dimension count leaves a null
        // value.
        if (ndims != 3) return FALSE;
        // The sizes are read into a local array first, so a stream that ends here leaves nothing
        // to free.
        u_short d[3];
        for (auto &k : d)
            if (!xdr_u_short(x, &k)) return FALSE;
        v.size = static_cast<uint16_t *>(malloc(3 * sizeof(uint16_t)));
        if (!v.size) return FALSE;
        for (int k = 0; k < 3; ++k) v.size[k] = d[k];
        const size_t n = count(v);
        // A zero count skips the element read and keeps the sizes. If the read fails, release
        // gives back the size array as well.
        if (n && !Tr::xdrElements(x, &v.elements, n)) {
            release(vp);
            return FALSE;
        }
        return TRUE;
    }

    // Returns 1 when the request was carried out and 0 when it was not. Answers are placed in
    // data, and the set requests take their new element from it.
    static int query(pval *vp, int pq, void *arg, pval *data) {
        if (!vp || !data) return 0;
        R &v = rec(vp);
        const size_t n = count(v);
        // Checks the flat element index that arg points to and stores it in i just when it is in
        // range. The element requests below rely on this before they touch the block.
        auto index = [&](size_t *i) {
            if (!arg || !v.size || !v.elements) return false;
            int k = *static_cast<int *>(arg);
            if (k < 0 || static_cast<size_t>(k) >= n) return false;
            *i = static_cast<size_t>(k);
            return true;
        };
        size_t i = 0;
        switch (pq) {
        case PQ_GETNDIMS:
            data->l = 3;
            return 1;
        case PQ_GETDIMSIZE: {
            // A missing arg becomes -1, which the range test then refuses.
            int k = arg ? *static_cast<int *>(arg) : -1;
            if (k < 0 || k > 2) return 0;
            data->l = v.size ? v.size[k] : 0;
            return 1;
        }
        case PQ_GETNELEMENTS:
            data->l = static_cast<int32_t>(n);
            return 1;
        case PQ_GETDOUBLEELEMENT:
            if (!index(&i)) return 0;
            data->d = static_cast<double>(v.elements[i]);
            return 1;
        case PQ_GETINTELEMENT:
            if (!index(&i)) return 0;
            data->l = Tr::toInt(v.elements[i]);
            return 1;
        case PQ_SETDIMS: {
            if (!arg) return 0;
            const auto *q = static_cast<const PropQueryDims *>(arg);
            // The old blocks are freed before make overwrites the pointers, otherwise they would
            // leak. As a result a refused shape leaves the volume empty, and an accepted one
            // starts with all elements zero.
            release(vp);
            if (q->ndims != 3 || !q->dims) return 0;
            long dims[3] = {q->dims[0], q->dims[1], q->dims[2]};
            return make(vp, dims) ? 1 : 0;
        }
        case PQ_SETDOUBLEELEMENT:
            if (!index(&i)) return 0;
            v.elements[i] = Tr::fromDouble(data->d);
            return 1;
        case PQ_SETINTELEMENT:
            if (!index(&i)) return 0;
            v.elements[i] = Tr::fromInt(data->l);
            return 1;
        case PQ_SETSTRINGELEMENT: {
            E e{};
            // The text is converted into a local first, so a bad index or unreadable text leaves
            // the stored element unchanged.
            if (!index(&i) || !data->s || !Tr::fromNumberText(data->s, &e)) return 0;
            v.elements[i] = e;
            return 1;
        }
        default:
            return 0;
        }
    }
};

// Rounds to the nearest integer, halves away from zero, kept within 32 bits.
inline int32_t roundToInt(double d) {
    // NaN fails both limit tests below, and converting it to an integer is undefined, so it is
    // mapped to 0 here.
    if (std::isnan(d)) return 0;
    double r = std::round(d);
    // The limits are applied before the cast because converting an out-of-range double is
    // undefined; 3e9 gives INT32_MAX.
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

// Keeps the value modulo 256 and reads it as signed: 200 becomes -56, 300 becomes 44 and -1 stays
// -1.
inline signed char lowByte(long v) { return static_cast<signed char>(static_cast<uint8_t>(v & 0xff)); }

// Element operations for single precision. Conversions from double narrow to float, and conversion
// to an integer rounds and clamps through roundToInt.
struct FloatElements {
    using Element = float;
    using Record = Fvolume;
    using Scan = float;
    static constexpr const char *kDefaultFormat = "%d%d%d :%f";
    static float fromScan(float f) { return f; }
    static int compare(float a, float b, bool magnitudes) {
        double d = magnitudes ? std::fabs(double(a)) - std::fabs(double(b)) : double(a) - double(b);
        // Differences under 1e-7 count as equal, whatever the size of the numbers.
        if (std::fabs(d) < 1e-7) return 0;
        return d < 0 ? -1 : 1;
    }
    static bool parse(const char *p, char **end, float *e) {
        *e = static_cast<float>(strtod(p, end));
        // strtod leaves end at p when nothing could be read, and that is how readElements learns
        // of bad text.
        return *end != p;
    }
    static void putText(std::string &out, float e, uint32_t format, int prec) { putNumber(out, e, format, prec); }
    static std::string putFormatted(const char *fmt, float e) { return formatted(fmt, e); }
    static void putDb(std::string &out, float e) { putDbNumber(out, e); }
    static float fromDb(const char *s) { return static_cast<float>(atof(s)); }
    static int32_t toInt(float e) { return roundToInt(e); }
    static float fromDouble(double d) { return static_cast<float>(d); }
    static float fromInt(int32_t l) { return static_cast<float>(l); }
    static bool fromNumberText(const char *s, float *e) {
        // atof cannot report an error, so the text is tested before it is converted.
        if (!isfloat(s, 1)) return false;
        *e = static_cast<float>(atof(s));
        return true;
    }
    static bool_t xdrElements(XDR *x, float **elements, size_t n) { return kvorarray::xdrElements<float>(x, elements, n, xdr_float); }
};

// Element operations for one-byte values. Wider numbers are reduced to their low byte and not
// clamped, so 200 is stored and printed as -56.
struct ByteElements {
    using Element = signed char;
    using Record = Bvolume;
    using Scan = int;
    // The fill value is read with %d into an int, the Scan type, and fromScan then reduces it to a
    // byte.
    static constexpr const char *kDefaultFormat = "%d%d%d :%d";
    static signed char fromScan(int v) { return lowByte(v); }
    static int compare(signed char a, signed char b, bool magnitudes) {
        // Working in int matters for magnitudes: the absolute value of -128 is 128, which a signed
        // char cannot hold. The comparison is exact, without a tolerance.
        int d = magnitudes ? std::abs(int(a)) - std::abs(int(b)) : int(a) - int(b);
        return d == 0 ? 0 : (d < 0 ? -1 : 1);
    }
    static bool parse(const char *p, char **end, signed char *e) {
        // Base 0 lets the prefix choose the base: "0x1F" reads as 31 and "010" as 8.
        long v = strtol(p, end, 0);
        *e = lowByte(v);
        return *end != p;
    }
    static void putText(std::string &out, signed char e, uint32_t, int) { out += std::to_string(int(e)); }
    static std::string putFormatted(const char *fmt, signed char e) { return formattedInt(fmt, e); }
    static void putDb(std::string &out, signed char e) { out += std::to_string(int(e)); }
    // atoi reads decimal digits only, so "010" is 10 here, unlike in parse.
    static signed char fromDb(const char *s) { return lowByte(atoi(s)); }
    static int32_t toInt(signed char e) { return e; }
    static signed char fromDouble(double d) {
        if (!std::isfinite(d)) return 0;
        // fmod brings the rounded value between -255 and 255 before the cast, so a huge double
        // cannot overflow long. 300.4 rounds to 300, leaves 44 and is stored as 44.
        return lowByte(static_cast<long>(std::fmod(std::round(d), 256.0)));
    }
    static signed char fromInt(int32_t l) { return lowByte(l); }
    static bool fromNumberText(const char *s, signed char *e) {
        // The test comes first because atoi returns 0 for unreadable text, which could not be told
        // from a real zero.
        if (!isinteger(s, 1)) return false;
        *e = lowByte(atoi(s));
        return true;
    }
    static bool_t xdrElements(XDR *x, signed char **elements, size_t n) { return xdrByteElements(x, elements, n); }
};

}  // namespace kvorvolume

// The exported handlers of one volume type: TS<name>Comparison ... TS<name>Query.
#define KVOR_VOLUME_HANDLERS(name, traits)                                                                     \
    using name##Family = kvorvolume::Volume<kvorvolume::traits>;                                              \
    KVOR_ARRAY_TYPE_HANDLERS(name, name##Family)                                                               \
    KVOR_MODULE_EXPORT int TS##name##Query(pval *vp, struct pstatic *, int pq, void *arg, pval *data) {        \
        return name##Family::query(vp, pq, arg, data);                                                         \
    }

#endif
