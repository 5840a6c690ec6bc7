// The matrix value types: two-dimensional arrays stored by rows, in single or double precision.
// Both share every handler; each module instantiates the family with its element type and exports
// the handlers under its own names (KVOR_MATRIX_HANDLERS).
#ifndef KVOR_TYPEX_MATRIX_H
#define KVOR_TYPEX_MATRIX_H

#include <cmath>

#include "arraytext.h"

namespace kvormatrix {

using namespace kvorarray;

// Creates, copies, compares, parses, prints and serialises a two-dimensional array held in a pval,
// with the record and element type supplied by Tr. The record owns one heap block in which row r,
// column c sits at r * ncols + c. Default, text, database and copy input get that block from make,
// XDR decoding gets it from the element reader, and release gives it back. The parsers work out
// the shape first, then allocate, then fill. The dimensions and the block must stay in step,
// because loops take their bounds from the first and read the second.
template <class Tr>
struct Matrix {
    using R = typename Tr::Record;
    using E = typename Tr::Element;

    static R &rec(pval *vp) { return as<R>(vp); }
    // Both factors are widened before the product: 60000 * 60000 is 3.6e9, which would overflow
    // the int that 16-bit operands are promoted to.
    static size_t count(const R &m) { return size_t(m.nrows) * size_t(m.ncols); }
    // The pointer alone is not enough, since make gives a matrix with zero rows or columns a
    // one-element block.
    static bool hasElements(const R &m) { return m.elements && count(m); }

    // Needs a non-null vp. Resetting the whole value leaves no pointer to the freed block behind.
    static void release(pval *vp) {
        free(rec(vp).elements);
        *vp = pv_null;
    }

    // On failure out is left as pv_null. What out held before is overwritten, not freed, so a
    // caller must release an old value first.
    static bool make(pval *out, long nrows, long ncols) {
        *out = pv_null;
        // Tested while the dimensions are still long, before the casts to uint16_t below can drop
        // their high bits.
        if (nrows < 0 || ncols < 0 || nrows > kMaxDim || ncols > kMaxDim) return false;
        const long dims[2] = {nrows, ncols};
        size_t n = 0;
        if (!elementCount(dims, 2, &n)) return false;
        // calloc(0) may return null, which would look like a failure, so an empty matrix asks for
        // one element. byDefault relies on the zeroed memory when its text names no fill value.
        auto *e = static_cast<E *>(calloc(n ? n : 1, sizeof(E)));
        if (!e) return false;
        rec(out).nrows = static_cast<uint16_t>(nrows);
        rec(out).ncols = static_cast<uint16_t>(ncols);
        rec(out).elements = e;
        return true;
    }

    // Orders by row count, then column count, then the first differing element, so a 2 by 5 matrix
    // sorts before a 3 by 1 one. A null argument stands for a zeroed record.
    static int32_t compare(pval *a, pval *b, uint32_t) {
        R x = a ? rec(a) : R{}, y = b ? rec(b) : R{};
        if (x.nrows != y.nrows) return x.nrows < y.nrows ? -1 : 1;
        if (x.ncols != y.ncols) return x.ncols < y.ncols ? -1 : 1;
        // With equal shapes, a value without a block sorts before one that has it; two without are
        // equal.
        if (!x.elements || !y.elements) return x.elements == y.elements ? 0 : (x.elements ? 1 : -1);
        for (size_t i = 0, n = count(x); i < n; ++i) {
            double d = double(x.elements[i]) - double(y.elements[i]);
            // The tolerance is absolute: 1.0 and 1.00000005 count as equal. Two equal infinities
            // subtract to NaN, which fails this test and so also counts as no difference.
            if (std::fabs(d) >= 1e-7) return d < 0 ? -1 : 1;
        }
        return 0;
    }

    // Gives the copy its own block, so either value can be released alone. A source without
    // elements yields pv_null with no error; an error is raised when make fails.
    static pval duplicate(pval *vp, ErrorFuncP errf) {
        pval out = pv_null;
        if (!vp || !hasElements(rec(vp))) return out;
        if (!make(&out, rec(vp).nrows, rec(vp).ncols)) {
            TSerror(errf, 1);
            return pv_null;
        }
        memcpy(rec(&out).elements, rec(vp).elements, count(rec(vp)) * sizeof(E));
        return out;
    }

    // "2 3 :1.5" gives two rows of three elements, each 1.5, while "2 3" leaves them zero. Missing
    // or unreadable text is not an error: the default is then pv_null and the status stays 1.
    static pval byDefault(const char *s, ErrorFuncP, int *status) {
        if (status) *status = 1;
        pval out = pv_null;
        if (!s || !strnonempty(s)) return out;
        int r = 0, c = 0;
        E v = 0;
        int got = sscanf(s, Tr::kDefaultFormat, &r, &c, &v);
        // sscanf returns the number of converted fields, or a negative EOF, so this also catches
        // text that ends too early.
        if (got < 2 || r <= 0 || c <= 0) return out;
        if (!make(&out, r, c)) {
            if (status) *status = 0;
            return pv_null;
        }
        if (got >= 3)
            for (size_t i = 0, n = count(rec(&out)); i < n; ++i) rec(&out).elements[i] = v;
        return out;
    }

    // An index other than -1 names a single element, which has no storage of its own to free.
    static int freeValue(pval *vp, int fieldidx) {
        if (vp && fieldidx == -1) release(vp);
        return 1;
    }

    // Accepts "2 3: 1 2 3 4 5 6", with the shape up front, or "{1 2 3} {4 5 6}", where the braces
    // give it. The status is 0 from the start and turns 1 just on the successful returns.
    static pval fromString(const char *s, ErrorFuncP errf, int *status) {
        int dummy = 0;
        if (!status) status = &dummy;
        *status = 0;
        if (!s) return pv_null;
        long nrows = 0, ncols = 0;
        const char *values = s;
        if (strchr(s, ':')) {
            const char *p = s;
            for (long *d : {&nrows, &ncols})
                if (!readDimension(p, d) || *d < 0 || *d > kMaxDim) {
                    conversionError(errf, p);
                    return pv_null;
                }
            // The search starts behind the dimensions already read, so the values begin after the
            // colon that closes them.
            const char *colon = strchr(p, ':');
            values = colon ? colon + 1 : p;
        } else {
            // The first brace group sets the width: "{1 2 3} {4 5 6}" has n = 6 and cols = 3,
            // hence 2 rows. Without a closing brace all the numbers form one row.
            const size_t n = countWords(s, s + strlen(s), isSeparator);
            const char *close = strchr(s, '}');
            size_t cols = close ? countWords(s, close, isSeparator) : n;
            // The test for zero cols must come first, as it guards the divisions after it. Five
            // numbers with three in the first group are refused, since 5 % 3 is not 0.
            if (n && (!cols || n % cols || cols > size_t(kMaxDim) || n / cols > size_t(kMaxDim))) {
                conversionError(errf, s);
                return pv_null;
            }
            nrows = n ? static_cast<long>(n / cols) : 0;
            ncols = static_cast<long>(cols);
        }
        // An empty shape is a valid value, so it is reported as success and stored as pv_null
        // without a block.
        if (!nrows || !ncols) {
            *status = 1;
            return pv_null;
        }
        pval out = pv_null;
        if (!make(&out, nrows, ncols)) {
            conversionError(errf, s);
            return pv_null;
        }
        const char *p = values;
        for (size_t i = 0, n = count(rec(&out)); i < n; ++i) {
            p = skipSeparators(p);
            char *end = nullptr;
            double v = strtod(p, &end);
            // strtod leaves end at p when it finds no number. The partly filled matrix has to be
            // released here, since no caller ever sees it.
            if (end == p) {
                conversionError(errf, p);
                release(&out);
                return pv_null;
            }
            rec(&out).elements[i] = static_cast<E>(v);
            p = end;
        }
        *status = 1;
        return out;
    }

    // FORMAT_COUNT wins when both flags are set. Its form, "2 3: ", ends in the colon by which
    // fromString recognises leading dimensions; the size form has none.
    static void header(std::string &out, const R &m, uint32_t format) {
        char buf[32];
        if (format & FORMAT_COUNT) {
            snprintf(buf, sizeof buf, "%u %u: ", unsigned(m.nrows), unsigned(m.ncols));
            out += buf;
        } else if (format & FORMAT_SIZE) {
            snprintf(buf, sizeof buf, "%u %u ", unsigned(m.nrows), unsigned(m.ncols));
            out += buf;
        }
    }

    // The SQL form is handled first and ignores the header, the braces, the precision and
    // fieldidx.
    static int toString(char *buf, int buflen, pval *vp, uint32_t format, int prec, int fieldidx) {
        if (!buf || buflen <= 0) return 0;
        if (format & FORMAT_SQL) {
            // '{{1,2,3},{4,5,6}}': rows of values, read back by the database input below
            if (!vp || !hasElements(rec(vp))) return putText(buf, buflen, "NULL");
            const R &m = rec(vp);
            std::string out = "'{";
            for (size_t r = 0; r < m.nrows; ++r) {
                out += r ? ",{" : "{";
                for (size_t c = 0; c < m.ncols; ++c) {
                    if (c) out += ',';
                    putDbNumber(out, m.elements[r * m.ncols + c]);
                }
                out += '}';
                // Tested once per row: when the text has reached the buffer size, further rows
                // could not fit, so formatting a large matrix stops early.
                if (out.size() >= static_cast<size_t>(buflen)) return putText(buf, buflen, out);
            }
            out += "}'";
            return putText(buf, buflen, out);
        }
        if (!vp || (count(rec(vp)) && !rec(vp).elements)) return putText(buf, buflen, "");
        const R &m = rec(vp);
        // A missing block makes n zero, so the index test below also protects the element access.
        const size_t n = m.elements ? count(m) : 0;
        CutText t{std::string(), buflen, (format & FORMAT_BRACES) != 0};
        if (t.braces) t.out += "{ ";
        header(t.out, m, format);
        if (fieldidx != -1) {
            // The buffer still receives the opening brace and header, but the result 0 tells the
            // caller that no element was written.
            if (fieldidx < 0 || static_cast<size_t>(fieldidx) >= n) {
                putText(buf, buflen, t.out);
                return 0;
            }
            putNumber(t.out, m.elements[fieldidx], format, prec);
        } else if (n) {
            for (size_t r = 0; r < m.nrows; ++r) {
                t.out += r ? " {" : "{";
                for (size_t c = 0; c < m.ncols; ++c) {
                    if (c) t.out += ' ';
                    putNumber(t.out, m.elements[r * m.ncols + c], format, prec);
                    // Leaves both loops as soon as the buffer is used up, so the cost depends on
                    // the buffer and not on the matrix.
                    if (t.full()) return putText(buf, buflen, t.out);
                }
                t.out += '}';
            }
        }
        if (t.braces) t.out += " }";
        return putText(buf, buflen, t.out);
    }

    // With efmt the elements go out through the caller's format alone, without header, braces or
    // blanks. A failed write gives -1, and a bad index gives 0 before anything is written.
    static int toFile(FILE *fp, pval *vp, uint32_t format, int prec, int *nlcnt, int indent, int fieldidx,
                      const char *efmt) {
        if (!fp || !vp) return 0;
        const R &m = rec(vp);
        const size_t n = m.elements ? count(m) : 0;
        if (fieldidx != -1 && (fieldidx < 0 || static_cast<size_t>(fieldidx) >= n)) return 0;
        const bool braces = (format & FORMAT_BRACES) != 0;
        FileText f{fp};
        if (!efmt) {
            std::string h;
            header(h, m, format);
            f.open(format, indent, h);
        }
        auto element = [&](size_t i) {
            std::string s;
            if (efmt)
                s = formatted(efmt, m.elements[i]);
            else
                putNumber(s, m.elements[i], format, prec);
            f.put(s);
        };
        if (fieldidx != -1) {
            element(static_cast<size_t>(fieldidx));
        } else if (n) {
            for (size_t r = 0; r < m.nrows && f.ok; ++r) {
                const bool grouped = braces && !efmt;
                if (grouped) f.put("{");
                for (size_t c = 0; c < m.ncols; ++c) {
                    // Under efmt any spacing between elements has to come from the format itself.
                    if (c && !efmt) f.put(" ");
                    element(r * m.ncols + c);
                }
                if (grouped) f.put("}");
                // Separators stand between rows, so none follows the last one; they are written
                // under efmt too.
                if (r + 1 < m.nrows) f.separate(format, nlcnt, indent);
            }
        }
        if (!efmt) f.close(format, indent);
        return f.ok ? f.count : -1;
    }

    // Missing or empty text is a successful null. A shape that does not divide evenly returns 0,
    // and vp then stays pv_null because the result is assigned last.
    static int fromDatabase(pval *vp, const char *s) {
        if (!vp) return 0;
        *vp = pv_null;
        if (!s || !strnonempty(s)) return 1;
        const size_t n = countWords(s, s + strlen(s), isDbSeparator);
        if (n == 0) return 1;
        const char *first = skipSeparators(s, isDbSeparator);
        const char *close = strchr(first, '}');
        // For "{{1,2,3},{4,5,6}}" the text up to the first closing brace holds 3 of the 6 numbers,
        // giving 2 rows of 3.
        const size_t cols = close ? countWords(s, close, isDbSeparator) : n;
        if (!cols || n % cols) return 0;
        pval out = pv_null;
        if (!make(&out, static_cast<long>(n / cols), static_cast<long>(cols))) return 0;
        const char *p = s;
        for (size_t i = 0; i < n; ++i) {
            p = skipSeparators(p, isDbSeparator);
            const char *w = p;
            while (*p && !isDbSeparator(*p)) ++p;
            // The word is copied out so that atof sees a terminated string holding nothing but
            // this number.
            rec(&out).elements[i] = static_cast<E>(atof(std::string(w, p).c_str()));
        }
        *vp = out;
        return 1;
    }

    // The stream holds the two dimensions followed by the elements, row by row.
    static bool_t xdr(XDR *x, pval *vp) {
        bool_t (*proc)(XDR *, E *) = Tr::xdrElement;
        if (!vp) return FALSE;
        R &m = rec(vp);
        if (x->x_op == XDR_FREE) {
            release(vp);
            return TRUE;
        }
        u_short r = m.nrows, c = m.ncols;
        // m refers to *vp, so this clears m as well; the dimensions are then read into locals.
        if (x->x_op == XDR_DECODE) *vp = pv_null;
        if (!xdr_u_short(x, &r) || !xdr_u_short(x, &c)) return FALSE;
        const size_t n = size_t(r) * size_t(c);
        if (x->x_op == XDR_ENCODE) return n && m.elements ? xdrElements<E>(x, &m.elements, n, proc) : TRUE;
        // An empty matrix decodes to pv_null, and its dimensions are not kept.
        if (!n) return TRUE;
        E *e = nullptr;
        // The record is filled in after the elements have arrived, so a failed decode never leaves
        // dimensions without a block.
        if (!xdrElements<E>(x, &e, n, proc)) return FALSE;
        m.nrows = r;
        m.ncols = c;
        m.elements = e;
        return TRUE;
    }
};

// The element types of the two matrices.
struct FloatElements {
    using Record = Fmatrix;
    using Element = float;
    // byDefault passes the address of an Element, so the last conversion must match that type: %f
    // writes a float.
    static constexpr const char *kDefaultFormat = "%d%d :%f";
    static bool_t xdrElement(XDR *x, float *e) { return xdr_float(x, e); }
};
struct DoubleElements {
    using Record = Dmatrix;
    using Element = double;
    // %lf writes a double; %f here would fill just part of the variable in byDefault.
    static constexpr const char *kDefaultFormat = "%d%d :%lf";
    static bool_t xdrElement(XDR *x, double *e) { return xdr_double(x, e); }
};

}  // namespace kvormatrix

// The exported handlers of one matrix type: TS<name>Comparison ... TS<name>Xdr.
#define KVOR_MATRIX_HANDLERS(name, traits)                                                                     \
    using name##Family = kvormatrix::Matrix<kvormatrix::traits>;                                              \
    KVOR_ARRAY_TYPE_HANDLERS(name, name##Family)

#endif
