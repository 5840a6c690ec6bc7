// The command "stat": a small statistics and matrix package for scripts.
//   stat subcmd ?args?
// Matrices are Tcl lists of rows, each row a sequence of numbers. Numeric matrices are held in
// single precision in column order; the linear algebra (LU factorisation, inversion, products, QR
// least squares with column pivoting) is LAPACK's and BLAS's.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tsinterface.h"

extern "C" {
// These are Fortran routines: arguments go by address, matrices lie in column order and pivot
// indices count from 1. The leading dimension passed is the row count, since Matrix stores its
// columns without padding.
void sgetrf_(const int *m, const int *n, float *a, const int *lda, int *ipiv, int *info);
void sgetri_(const int *n, float *a, const int *lda, const int *ipiv, float *work, const int *lwork, int *info);
void sgemm_(const char *ta, const char *tb, const int *m, const int *n, const int *k, const float *alpha,
            const float *a, const int *lda, const float *b, const int *ldb, const float *beta, float *c,
            const int *ldc);
void sgeqp3_(const int *m, const int *n, float *a, const int *lda, int *jpvt, float *tau, float *work,
             const int *lwork, int *info);
void sormqr_(const char *side, const char *trans, const int *m, const int *n, const int *k, const float *a,
             const int *lda, const float *tau, float *c, const int *ldc, float *work, const int *lwork, int *info);
void strtrs_(const char *uplo, const char *trans, const char *diag, const int *n, const int *nrhs, const float *a,
             const int *lda, float *b, const int *ldb, int *info);
}

namespace {

// strcntw and words_of get the same set, so that counting the words of a row and splitting it
// agree.
constexpr const char *kSeparators = " \t\n\r\v";
// Magnitudes below this are treated as zero, for instance in divisors and in the observed values
// of predict.
constexpr float kTiny = 1e-7f;
// Relative to the first diagonal element of R: with |R(1,1)| = 10, a diagonal element of 0.001 or
// less ends the numerical rank.
constexpr float kRankTolerance = 1.0e-4f;
constexpr long long kMaxElements = 1LL << 22;  // the largest identity matrix emat writes

// ---- Matrices ----

struct Matrix {
    int nrows = 0, ncols = 0;
    std::vector<float> v;  // column order
    // Columns lie one after another: with 3 rows, element (1, 2) is at 2 * 3 + 1 = 7. There is no
    // range check, so callers must test indices that come from a script.
    float &at(int r, int c) { return v[static_cast<size_t>(c) * nrows + r]; }
    float at(int r, int c) const { return v[static_cast<size_t>(c) * nrows + r]; }
    size_t size() const { return v.size(); }
};

// Cells stay as text, so subcommands that merely rearrange a matrix accept non-numeric words and
// keep the spelling of numbers. Storage runs along the rows, unlike Matrix: with 3 columns,
// element (1, 2) is at 1 * 3 + 2 = 5.
struct WordMatrix {
    int nrows = 0, ncols = 0;
    std::vector<std::string> cells;  // row order
    const std::string &at(int r, int c) const { return cells[static_cast<size_t>(r) * ncols + c]; }
};

// A split Tcl list whose storage is freed with it.
struct List {
    // items is the single block that Tcl_SplitList allocates for pointers and strings together, so
    // a row pointer taken from it is valid only as long as the List. The destructor frees the
    // block on early returns and exceptions too.
    int n = 0;
    const char **items = nullptr;
    ~List() {
        if (items) Tcl_Free(reinterpret_cast<char *>(const_cast<char **>(items)));
    }
    bool split(Tcl_Interp *ip, const char *text) { return Tcl_SplitList(ip, text, &n, &items) == TCL_OK; }
};

// Returns TCL_ERROR so that a caller can report and leave in one statement.
int fail(Tcl_Interp *ip, const std::string &text) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(text.c_str(), -1));
    return TCL_ERROR;
}

std::string quoted(std::string_view lead, std::string_view word) {
    std::string s(lead);
    s += '"';
    s += word;
    s += '"';
    return s;
}

// The results are views into s, so its text must outlive them. Runs of separators count as one,
// and those at the ends yield no empty words: "  1  ab " gives "1" and "ab". Braces and quotes are
// ordinary characters here.
std::vector<std::string_view> words_of(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while ((i = s.find_first_not_of(kSeparators, i)) != std::string_view::npos) {
        size_t j = s.find_first_of(kSeparators, i);
        if (j == std::string_view::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Reads a numeric matrix; with constant a column of 1.0 comes first, and the text's column ycol
// (-1: none) goes into y. TCL_OK, or TCL_ERROR with the message set.
int parse_matrix(Tcl_Interp *ip, const char *text, int constant, int ycol, Matrix &m, std::vector<float> *y = nullptr,
                 int *textcols = nullptr) {
    List rows;
    // No interpreter is passed to split, so that the message set here is the one the script sees.
    if (!rows.split(nullptr, text)) return fail(ip, "malformatted value list");
    if (rows.n == 0) return fail(ip, "empty value list/no nrows");
    // The first row fixes the column count for the whole matrix. Later rows must have at least as
    // many numbers; what follows the last one needed is ignored.
    const int ncols = strcntw(rows.items[0], kSeparators);
    if (ncols <= 0) return fail(ip, "empty value list/insufficient columns");
    if (textcols) *textcols = ncols;
    // A y column beyond the text is not an error here: all columns then go into m and y stays
    // zero. Callers that take a column from the script compare it with textcols afterwards.
    const bool takey = ycol >= 0 && ycol < ncols;
    m.nrows = rows.n;
    // With constant 1, ycol 0 and the row "5 1 2" this is 1 + 3 - 1 = 3: the row becomes 1 1 2 and
    // 5 goes into y. It is 0 when the text has just the y column and no constant is asked for.
    m.ncols = constant + ncols - (takey ? 1 : 0);
    m.v.assign(static_cast<size_t>(m.nrows) * m.ncols, 0.0f);
    if (y) y->assign(rows.n, 0.0f);
    for (int r = 0; r < rows.n; ++r) {
        if (constant) m.at(r, 0) = 1.0f;
        const char *p = rows.items[r];
        // c is the target column and k the text column; they drift apart because of the constant
        // column and the one diverted to y.
        int c = constant;
        // The test for the end of the string has to precede strchr, which would also find the
        // terminating null character and let p run past the row.
        for (int k = 0; k < ncols; ++k) {
            while (*p && std::strchr(kSeparators, *p)) ++p;
            char *end = nullptr;
            const double x = *p ? std::strtod(p, &end) : 0.0;
            // Catches both a row that ends too early, where p is at the terminator and the message
            // quotes an empty item, and text that strtod cannot read, where end does not move.
            if (!*p || end == p) return fail(ip, quoted("illegal item in value list: ", p));
            p = end;
            if (takey && k == ycol) {
                if (y) (*y)[r] = static_cast<float>(x);
            } else {
                m.at(r, c++) = static_cast<float>(x);
            }
        }
    }
    return TCL_OK;
}

// Takes its shape from the first row as parse_matrix does: a shorter row is an error, and surplus
// words in a longer one are dropped.
int parse_string_matrix(Tcl_Interp *ip, const char *text, WordMatrix &m) {
    List rows;
    if (!rows.split(nullptr, text)) return fail(ip, "malformatted value list");
    if (rows.n == 0) return fail(ip, "empty value list/no nrows");
    const int ncols = strcntw(rows.items[0], kSeparators);
    if (ncols <= 0) return fail(ip, "empty value list/insufficient columns");
    m.nrows = rows.n;
    m.ncols = ncols;
    m.cells.clear();
    m.cells.reserve(static_cast<size_t>(rows.n) * ncols);
    for (int r = 0; r < rows.n; ++r) {
        const auto w = words_of(rows.items[r]);
        if (static_cast<int>(w.size()) < ncols)
            return fail(ip, quoted("illegal item in value list: ", ""));  // a row shorter than the first
        // The words are views into the split list, which is freed on return, so they are copied
        // into the cells.
        for (int c = 0; c < ncols; ++c) m.cells.emplace_back(w[c]);
    }
    return TCL_OK;
}

// Writes six significant digits, which hides the rounding of single precision: 0.1f prints as 0.1,
// and 1234567 as 1.23457e+06. The new object has no reference yet; the list it is appended to
// takes it over.
Tcl_Obj *number(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", x);
    return Tcl_NewStringObj(buf, -1);
}

// A single column becomes a flat list and anything else a list of rows, which parse_matrix reads
// back in the same shape: "1 2 3" is 3 rows by 1 column, "{1 2 3}" is 1 row by 3 columns.
int print_matrix(Tcl_Interp *ip, const Matrix &m) {
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    for (int r = 0; r < m.nrows; ++r) {
        if (m.ncols == 1) {
            Tcl_ListObjAppendElement(nullptr, out, number(m.at(r, 0)));
            continue;
        }
        Tcl_Obj *row = Tcl_NewListObj(0, nullptr);
        for (int c = 0; c < m.ncols; ++c) Tcl_ListObjAppendElement(nullptr, row, number(m.at(r, c)));
        Tcl_ListObjAppendElement(nullptr, out, row);
    }
    Tcl_SetObjResult(ip, out);
    return TCL_OK;
}

// The index vector selects the columns and sets their order; the indices must be within the
// matrix. One selected column gives a flat list, as in print_matrix.
int print_string_matrix(Tcl_Interp *ip, const WordMatrix &m, const std::vector<int> &columns) {
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    for (int r = 0; r < m.nrows; ++r) {
        if (columns.size() == 1) {
            Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(m.at(r, columns[0]).c_str(), -1));
            continue;
        }
        Tcl_Obj *row = Tcl_NewListObj(0, nullptr);
        for (int c : columns) Tcl_ListObjAppendElement(nullptr, row, Tcl_NewStringObj(m.at(r, c).c_str(), -1));
        Tcl_ListObjAppendElement(nullptr, out, row);
    }
    Tcl_SetObjResult(ip, out);
    return TCL_OK;
}

std::vector<int> all_columns(int n) {
    std::vector<int> c(n);
    for (int i = 0; i < n; ++i) c[i] = i;
    return c;
}

int scalar(Tcl_Interp *ip, double x, const char *format = "%g") {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, x);
    Tcl_SetObjResult(ip, Tcl_NewStringObj(buf, -1));
    return TCL_OK;
}

// A fixed text as the result of a subcommand that completes normally.
int text(Tcl_Interp *ip, const char *t) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(t, -1));
    return TCL_OK;
}

// Gives six decimals, unlike the six significant digits of scalar, so very small values print as
// 0.000000.
int pair(Tcl_Interp *ip, double a, double b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%f %f", a, b);
    Tcl_SetObjResult(ip, Tcl_NewStringObj(buf, -1));
    return TCL_OK;
}

// ---- The command frame ----

struct Call {
    Tcl_Interp *ip;
    int argc;
    const char **argv;
    // The text opens a quotation mark before the command name, so tail has to bring the closing
    // one.
    int usage(const char *tail) const {
        return Tcl_ErrorResult(ip, "wrong #args: should be \"", argv[0], argv[1], tail, nullptr);
    }
};

// The one square matrix argument of inv, det and trace.
int square_matrix(const Call &c, Matrix &m) {
    // The argument count is checked before argv[2] is read; a lone number passes as a 1 by 1
    // matrix.
    if (c.argc != 3) return c.usage("{matrix}\"");
    if (parse_matrix(c.ip, c.argv[2], 0, -1, m) != TCL_OK) return TCL_ERROR;
    if (m.nrows != m.ncols) return fail(c.ip, "matrix is not square");
    return TCL_OK;
}

// LU factorisation in place; false when the matrix is singular (a zero pivot).
bool lu(Matrix &m, std::vector<int> &pivots) {
    const int n = m.nrows;
    int info = 0;
    pivots.assign(n, 0);
    // Afterwards m holds U on and above the diagonal and the multipliers of L below it, so the
    // original values are gone. pivots[i] is the row, counted from 1, that was exchanged with row
    // i + 1.
    sgetrf_(&n, &n, m.v.data(), &n, pivots.data(), &info);
    return info == 0;
}

int cmd_inv(const Call &c) {
    Matrix m;
    if (square_matrix(c, m) != TCL_OK) return TCL_ERROR;
    std::vector<int> piv;
    // A singular matrix is not a Tcl error: the command completes normally with this text, and a
    // script has to compare the result.
    if (!lu(m, piv)) return text(c.ip, "singular matrix");
    const int n = m.nrows;
    int info = 0, lwork = -1;
    float query = 0;
    // With lwork -1 the routine does no inversion and just returns its preferred workspace size in
    // query; the second call does the work. least_squares uses the same two-step scheme.
    sgetri_(&n, m.v.data(), &n, piv.data(), &query, &lwork, &info);
    lwork = std::max(1, static_cast<int>(query));
    std::vector<float> work(lwork);
    sgetri_(&n, m.v.data(), &n, piv.data(), work.data(), &lwork, &info);
    if (info != 0) return text(c.ip, "singular matrix");
    // A nearly singular matrix can pass the zero-pivot test and still overflow single precision,
    // so infinite or undefined elements are reported as singular too.
    for (float x : m.v)
        if (!std::isfinite(x)) return text(c.ip, "singular matrix");
    return print_matrix(c.ip, m);
}

int cmd_det(const Call &c) {
    Matrix m;
    if (square_matrix(c, m) != TCL_OK) return TCL_ERROR;
    std::vector<int> piv;
    if (!lu(m, piv)) return text(c.ip, "singular matrix");
    double d = 1.0;
    for (int i = 0; i < m.nrows; ++i) {
        // The determinant is the product of U's diagonal, with one change of sign for each real
        // row exchange. For {0 1} {1 0} the pivots are 2 and 2: the first differs from 1 and flips
        // the sign, the second equals 2 and does not, so the result is -1.
        d *= m.at(i, i);
        if (piv[i] != i + 1) d = -d;
    }
    return scalar(c.ip, d);
}

int cmd_trace(const Call &c) {
    Matrix m;
    if (square_matrix(c, m) != TCL_OK) return TCL_ERROR;
    double s = 0;
    for (int i = 0; i < m.nrows; ++i) s += m.at(i, i);
    return scalar(c.ip, s);
}

// Reads argv[2] and argv[3] unchecked, so the caller must have tested the argument count first.
int two_matrices(const Call &c, Matrix &a, Matrix &b) {
    if (parse_matrix(c.ip, c.argv[2], 0, -1, a) != TCL_OK) return TCL_ERROR;
    return parse_matrix(c.ip, c.argv[3], 0, -1, b);
}

bool same_shape(const Matrix &a, const Matrix &b) { return a.nrows == b.nrows && a.ncols == b.ncols; }

int cmd_elementwise(const Call &c, char op) {
    if (c.argc != 4) return c.usage("{matrix1} {matrix2}\"");
    Matrix a, b;
    if (two_matrices(c, a, b) != TCL_OK) return TCL_ERROR;
    if (op == '*' || op == '/') {
        // A single value on either side scales the other matrix; for division it is the divisor.
        const Matrix *single = a.size() == 1 ? &a : b.size() == 1 ? &b : nullptr;
        // Adding and subtracting never get here: for them a single value is accepted only if the
        // other matrix is a single value too.
        if (single) {
            Matrix r = single == &a ? b : a;
            const float s = single->v[0];
            if (op == '/' && std::fabs(s) < kTiny) return fail(c.ip, "illegal zero divisor");
            for (float &x : r.v) x = op == '*' ? x * s : x / s;
            return print_matrix(c.ip, r);
        }
    }
    if (!same_shape(a, b)) return fail(c.ip, "matrix sizes do not match");
    // Works in place on a, which is a private copy of the argument. Both matrices have the same
    // shape and storage order, so one running index pairs the matching elements.
    for (size_t i = 0; i < a.size(); ++i) {
        switch (op) {
        case '+': a.v[i] += b.v[i]; break;
        case '-': a.v[i] -= b.v[i]; break;
        case '*': a.v[i] *= b.v[i]; break;
        // Division. A divisor below kTiny in magnitude ends the command with an error, and no
        // partial result is returned.
        default:
            if (std::fabs(b.v[i]) < kTiny) return fail(c.ip, "illegal zero element in divisor matrix");
            a.v[i] /= b.v[i];
        }
    }
    return print_matrix(c.ip, a);
}

int cmd_mult(const Call &c) {
    if (c.argc != 4) return c.usage("{matrix1} {matrix2}\"");
    Matrix a, b;
    if (two_matrices(c, a, b) != TCL_OK) return TCL_ERROR;
    // The inner dimensions must agree: 2 by 3 times 3 by 1 gives 2 by 1, while 2 by 3 times 2 by 3
    // is refused.
    if (a.ncols != b.nrows) return fail(c.ip, "matrix sizes do not match");
    Matrix p;
    p.nrows = a.nrows;
    p.ncols = b.ncols;
    p.v.assign(static_cast<size_t>(p.nrows) * p.ncols, 0.0f);
    const float one = 1.0f, zero = 0.0f;
    // With a factor of zero for the target, sgemm stores the plain product instead of adding it to
    // what p holds.
    sgemm_("N", "N", &a.nrows, &b.ncols, &a.ncols, &one, a.v.data(), &a.nrows, b.v.data(), &b.nrows, &zero,
           p.v.data(), &p.nrows);
    return print_matrix(c.ip, p);
}

int cmd_emat(const Call &c) {
    if (c.argc != 3) return c.usage("size\"");
    int n = 0;
    // Reads a leading integer, so "3x" counts as 3. The product below is formed in long long, as n
    // * n could overflow an int; 2048 is the largest size accepted, since 2048 * 2048 equals the
    // limit.
    if (std::sscanf(c.argv[2], "%d", &n) != 1 || n < 1) return fail(c.ip, quoted("illegal matrix size ", c.argv[2]));
    // A result of millions of list elements is refused before it is built.
    if (static_cast<long long>(n) * n > kMaxElements) return fail(c.ip, "out of memory");
    Matrix m;
    m.nrows = m.ncols = n;
    m.v.assign(static_cast<size_t>(n) * n, 0.0f);
    for (int i = 0; i < n; ++i) m.at(i, i) = 1.0f;
    return print_matrix(c.ip, m);
}

int cmd_element(const Call &c) {
    if (c.argc != 5) return c.usage("{matrix} row column\"");
    int r = 0, col = 0;
    // Row and column count from 0. They are read before the matrix, so a malformed index is
    // reported ahead of a malformed matrix.
    if (Tcl_GetInt(c.ip, c.argv[3], &r) != TCL_OK || Tcl_GetInt(c.ip, c.argv[4], &col) != TCL_OK) return TCL_ERROR;
    Matrix m;
    if (parse_matrix(c.ip, c.argv[2], 0, -1, m) != TCL_OK) return TCL_ERROR;
    if (r < 0 || r >= m.nrows || col < 0 || col >= m.ncols)
        return fail(c.ip, std::string("matrix element ") + c.argv[3] + " " + c.argv[4] + " is out of range");
    return scalar(c.ip, m.at(r, col));
}

int cmd_colvec(const Call &c) {
    if (c.argc < 3 || c.argc > 5) return c.usage("{matrix} ?colfirst ?collast??\"");
    WordMatrix m;
    if (parse_string_matrix(c.ip, c.argv[2], m) != TCL_OK) return TCL_ERROR;
    // Without column arguments just column 0 is returned; a first column alone selects that one,
    // and two select the range including both ends, so 1 and 3 give columns 1, 2 and 3.
    int first = 0, last = 0;
    if (c.argc > 3) {
        if (Tcl_GetInt(c.ip, c.argv[3], &first) != TCL_OK) return TCL_ERROR;
        if (first < 0 || first >= m.ncols) return fail(c.ip, quoted("illegal column ", c.argv[3]));
        last = first;
    }
    if (c.argc > 4) {
        if (Tcl_GetInt(c.ip, c.argv[4], &last) != TCL_OK) return TCL_ERROR;
        if (last < first || last >= m.ncols) return fail(c.ip, quoted("illegal column ", c.argv[4]));
    }
    std::vector<int> cols;
    for (int k = first; k <= last; ++k) cols.push_back(k);
    return print_string_matrix(c.ip, m, cols);
}

// Returns the row's own text without parsing it, so spacing and number format survive and a
// malformed row passes unnoticed.
int cmd_rowvec(const Call &c) {
    if (c.argc < 3 || c.argc > 4) return c.usage("{matrix} ?row#?\"");
    List rows;
    if (!rows.split(nullptr, c.argv[2])) return fail(c.ip, "malformatted value list");
    // An empty matrix gives an empty result when no row is named; naming a row of it is an error.
    if (c.argc == 3 && rows.n == 0) return TCL_OK;
    int r = 0;
    // An unreadable number becomes -1, so that the range test below reports it together with rows
    // out of range.
    if (c.argc == 4 && std::sscanf(c.argv[3], "%d", &r) != 1) r = -1;
    if (r < 0 || r >= rows.n) return fail(c.ip, quoted("illegal row ", c.argc == 4 ? c.argv[3] : "0"));
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(rows.items[r], -1));
    return TCL_OK;
}

int cmd_count(const Call &c, bool columns) {
    if (c.argc != 3) return c.usage("{matrix}\"");
    List rows;
    if (!rows.split(nullptr, c.argv[2])) return fail(c.ip, "malformatted value list");
    // The column count is that of the first row, and 0 for an empty list, which is not an error
    // here; the other rows are not looked at.
    const int n = columns ? (rows.n ? strcntw(rows.items[0], kSeparators) : 0) : rows.n;
    Tcl_SetObjResult(c.ip, Tcl_NewIntObj(n));
    return TCL_OK;
}

int cmd_transpose(const Call &c) {
    if (c.argc != 3) return c.usage("{matrix}\"");
    WordMatrix m;
    if (parse_string_matrix(c.ip, c.argv[2], m) != TCL_OK) return TCL_ERROR;
    WordMatrix t;
    // The cells are filled in row order, as WordMatrix requires: row r of the result collects
    // column r of the source, so {a b} {c d} gives {a c} {b d}.
    t.nrows = m.ncols;
    t.ncols = m.nrows;
    for (int r = 0; r < t.nrows; ++r)
        for (int k = 0; k < t.ncols; ++k) t.cells.push_back(m.at(k, r));
    return print_string_matrix(c.ip, t, all_columns(t.ncols));
}

int cmd_table(const Call &c) {
    if (c.argc != 3) return c.usage("{matrix}\"");
    WordMatrix m;
    if (parse_string_matrix(c.ip, c.argv[2], m) != TCL_OK) return TCL_ERROR;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    for (int r = 0; r < m.nrows; ++r) {
        // Each word is appended as a list element and gets quoted where Tcl needs it, so a line of
        // the table can be read as a list again.
        for (int k = 0; k < m.ncols; ++k) Tcl_DStringAppendElement(&ds, m.at(r, k).c_str());
        Tcl_DStringAppend(&ds, "\n", 1);
    }
    // Hands the string over to the interpreter and leaves ds empty, so no separate free is needed.
    Tcl_DStringResult(c.ip, &ds);
    return TCL_OK;
}

int cmd_coljoin(const Call &c) {
    if (c.argc < 4) return c.usage("{matrix1} {matrix2} ..\"");
    WordMatrix joined;
    if (parse_string_matrix(c.ip, c.argv[2], joined) != TCL_OK) return TCL_ERROR;
    for (int k = 3; k < c.argc; ++k) {
        WordMatrix m;
        if (parse_string_matrix(c.ip, c.argv[k], m) != TCL_OK) return TCL_ERROR;
        // The message counts the command name as argument 1: the first matrix, argv[2], is
        // argument 3, and argv[k] is argument k + 1.
        if (m.nrows != joined.nrows)
            return fail(c.ip, "row count mismatch between argument 3 and " + std::to_string(k + 1));
        // Cells lie in row order, so more columns cannot simply be appended at the end; a new
        // matrix is built by alternating a row of joined with the same row of m.
        WordMatrix next;
        next.nrows = joined.nrows;
        next.ncols = joined.ncols + m.ncols;
        for (int r = 0; r < next.nrows; ++r) {
            for (int j = 0; j < joined.ncols; ++j) next.cells.push_back(joined.at(r, j));
            for (int j = 0; j < m.ncols; ++j) next.cells.push_back(m.at(r, j));
        }
        joined = std::move(next);
    }
    return print_string_matrix(c.ip, joined, all_columns(joined.ncols));
}

int cmd_rowjoin(const Call &c) {
    if (c.argc < 4) return c.usage("{matrix1} {matrix2} ..\"");
    // This object has no reference yet, so the error paths in the loop must release it themselves;
    // on success the interpreter takes it over.
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    int ncols = -1;
    for (int k = 2; k < c.argc; ++k) {
        List rows;
        if (!rows.split(c.ip, c.argv[k])) {
            Tcl_DecrRefCount(out);
            return TCL_ERROR;
        }
        const int n = rows.n ? strcntw(rows.items[0], kSeparators) : 0;
        // -1 means that no matrix has been seen. The first one sets the width, and an empty list
        // counts as width 0, so it does not match a matrix that has columns. Only the first row of
        // a matrix is measured.
        if (ncols < 0) {
            ncols = n;
        } else if (n != ncols) {
            Tcl_DecrRefCount(out);
            return fail(c.ip, "column count mismatch between argument 3 and " + std::to_string(k + 1));
        }
        // Rows are passed on as unparsed text, which keeps their spelling.
        for (int r = 0; r < rows.n; ++r) Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(rows.items[r], -1));
    }
    Tcl_SetObjResult(c.ip, out);
    return TCL_OK;
}

// The entries of a list of row or column numbers, each read with "%d" and within 0 .. n-1.
int index_list(Tcl_Interp *ip, const char *text, int n, const char *what, std::vector<char> &drop, bool tclerror) {
    List l;
    if (!l.split(tclerror ? ip : nullptr, text)) return tclerror ? TCL_ERROR : fail(ip, "malformatted value list");
    // One flag per row or column of the matrix. Flags make the order of the list irrelevant and
    // repeated numbers harmless: "2 0 2" marks 0 and 2.
    drop.assign(n, 0);
    for (int k = 0; k < l.n; ++k) {
        int i = 0;
        // The range is tested before the flag is set, since the number comes from the script and
        // indexes the vector.
        if (std::sscanf(l.items[k], "%d", &i) != 1 || i < 0 || i >= n) return fail(ip, quoted(what, l.items[k]));
        drop[i] = 1;
    }
    return TCL_OK;
}

int cmd_rowdel(const Call &c) {
    if (c.argc != 4) return c.usage("{matrix1} {row list}\"");
    // Parsed as numbers, so the surviving rows come back in the format of number(); coldel, in
    // contrast, works on the text and leaves its words unchanged.
    Matrix m;
    if (parse_matrix(c.ip, c.argv[2], 0, -1, m) != TCL_OK) return TCL_ERROR;
    std::vector<char> drop;
    if (index_list(c.ip, c.argv[3], m.nrows, "illegal row number ", drop, true) != TCL_OK) return TCL_ERROR;
    Matrix kept;
    kept.ncols = m.ncols;
    for (int r = 0; r < m.nrows; ++r) kept.nrows += !drop[r];
    kept.v.reserve(static_cast<size_t>(kept.nrows) * kept.ncols);
    // Columns have to be the outer loop, because push_back must produce the column order in which
    // Matrix::at reads. When all rows are dropped, the result is an empty list.
    for (int k = 0; k < m.ncols; ++k)
        for (int r = 0; r < m.nrows; ++r)
            if (!drop[r]) kept.v.push_back(m.at(r, k));
    return print_matrix(c.ip, kept);
}

int cmd_coldel(const Call &c) {
    if (c.argc != 4) return c.usage("{matrix1} {column list}\"");
    WordMatrix m;
    if (parse_string_matrix(c.ip, c.argv[2], m) != TCL_OK) return TCL_ERROR;
    std::vector<char> drop;
    if (index_list(c.ip, c.argv[3], m.ncols, "illegal column number ", drop, true) != TCL_OK) return TCL_ERROR;
    std::vector<int> cols;
    for (int k = 0; k < m.ncols; ++k)
        if (!drop[k]) cols.push_back(k);
    // With no column left the result is empty, set so by dispatch; printing would give a list of
    // empty rows instead.
    if (cols.empty()) return TCL_OK;
    return print_string_matrix(c.ip, m, cols);
}

// ---- Statistics and regression ----

struct RegOptions {
    // next is the index in argv of the first argument that is not an option; 2 is the place right
    // after the subcommand.
    int constant = 0, ycol = 0, next = 2;
};

// Reading stops at the first word that is neither option, so a matrix starting with a negative
// number is not mistaken for one. ydefault holds when no y column is given, and ymin is the lowest
// value let through.
RegOptions reg_options(const Call &c, int ydefault, int ymin) {
    RegOptions o;
    o.ycol = ydefault;
    for (; o.next < c.argc; ++o.next) {
        const char *w = c.argv[o.next];
        if (std::strcmp(w, "-const") == 0) {
            o.constant = 1;
        } else if (std::strncmp(w, "-ycol", 5) == 0) {
            if (const char *colon = std::strchr(w, ':')) {
                // Text that is not a number reads as 0, and smaller values are raised to ymin:
                // "-ycol:-5" selects column 0 in lreg, but -1, meaning no y column, in predict.
                o.ycol = static_cast<int>(std::strtol(colon + 1, nullptr, 10));
                if (o.ycol < ymin) o.ycol = ymin;
            }
        } else {
            break;
        }
    }
    return o;
}

// Least squares b minimising |X b - y| by QR with column pivoting. Columns that the pivoting ranks
// beyond the numerical rank (|R(j,j)| <= tol |R(1,1)|) get the coefficient 0.
bool least_squares(Matrix &x, std::vector<float> &y, std::vector<float> &b) {
    // x must have at least one row and one column, and y one value per row. Both are overwritten:
    // x by its factors, y by the transformed right side.
    const int n = x.nrows, p = x.ncols, one = 1;
    // Zero entries leave all columns free to be exchanged. On return jpvt[j] is the original
    // column, counted from 1, that ended up at position j.
    std::vector<int> jpvt(p, 0);
    std::vector<float> tau(std::min(n, p) + 1);
    int info = 0, lwork = -1;
    float query = 0;
    sgeqp3_(&n, &p, x.v.data(), &n, jpvt.data(), tau.data(), &query, &lwork, &info);
    lwork = std::max(1, static_cast<int>(query));
    std::vector<float> work(lwork);
    sgeqp3_(&n, &p, x.v.data(), &n, jpvt.data(), tau.data(), work.data(), &lwork, &info);
    if (info != 0) return false;
    int kr = 0;
    // Pivoting puts the largest remaining column first, so the diagonal of R does not grow in
    // magnitude and the first small element marks the rank. If x is all zero, the test holds at
    // once, kr stays 0 and the coefficients are all 0.
    const float r11 = std::fabs(x.at(0, 0));
    for (int j = 0; j < std::min(n, p); ++j) {
        if (std::fabs(x.at(j, j)) <= kRankTolerance * r11) break;
        kr = j + 1;
    }
    std::vector<float> pivoted(p, 0.0f);
    if (kr > 0) {
        const int k = std::min(n, p);
        lwork = -1;
        // Replaces y by Q transposed times y. Its first kr elements are then the right side of the
        // triangular system that strtrs solves, using the leading kr by kr part of R.
        sormqr_("L", "T", &n, &one, &k, x.v.data(), &n, tau.data(), y.data(), &n, &query, &lwork, &info);
        lwork = std::max(1, static_cast<int>(query));
        work.assign(lwork, 0.0f);
        sormqr_("L", "T", &n, &one, &k, x.v.data(), &n, tau.data(), y.data(), &n, work.data(), &lwork, &info);
        if (info != 0) return false;
        strtrs_("U", "N", "N", &kr, &one, x.v.data(), &n, y.data(), &n, &info);
        if (info != 0) return false;
        for (int j = 0; j < kr; ++j) pivoted[j] = y[j];
    }
    b.assign(p, 0.0f);
    // Undoes the column exchange: with jpvt 2, 1 and pivoted 5, 3, column 1 gets coefficient 5 and
    // column 0 gets 3.
    for (int j = 0; j < p; ++j) b[jpvt[j] - 1] = pivoted[j];
    return true;
}

int cmd_lreg(const Call &c) {
    static const char *kUsage = " ?-const? ?-ycol:#? {values}\"";
    if (c.argc < 3) return c.usage(kUsage);
    // The y column is column 0 unless -ycol names another. For "lreg -const {{3 1} {5 2} {7 3}}" y
    // is 3, 5, 7 against x 1, 2, 3, and the result is 1 2: the constant first, then the slope.
    const RegOptions o = reg_options(c, 0, 0);
    if (o.next >= c.argc) return c.usage(kUsage);
    Matrix x;
    std::vector<float> y;
    int textcols = 0;
    if (parse_matrix(c.ip, c.argv[o.next], o.constant, o.ycol, x, &y, &textcols) != TCL_OK) return TCL_ERROR;
    // parse_matrix accepts such a column and leaves y at zero, so without this test the fit would
    // run against zeros.
    if (o.ycol >= textcols) {
        if (o.constant && c.argc > 3)
            return Tcl_ErrorResult(c.ip, "y column selection out of range: \"", c.argv[0], c.argv[1], c.argv[2],
                                   c.argv[3], "\"", nullptr);
        return Tcl_ErrorResult(c.ip, "y column selection out of range: \"", c.argv[0], c.argv[1], c.argv[2], "\"",
                               nullptr);
    }
    std::vector<float> b;
    // Only the y column was given and no constant, so there is nothing to fit; least_squares would
    // read element (0, 0) of an empty matrix.
    if (x.ncols == 0) {
        Tcl_ResetResult(c.ip);
        return TCL_OK;
    }
    if (!least_squares(x, y, b)) return fail(c.ip, "out of memory");
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    for (float v : b) Tcl_ListObjAppendElement(nullptr, out, number(v));
    Tcl_SetObjResult(c.ip, out);
    return TCL_OK;
}

int cmd_predict(const Call &c) {
    static const char *kUsage = " ?-const? ?-ycol:#? {coeffs} {values}\"";
    if (c.argc < 4) return c.usage(kUsage);
    // Here the default is no y column: the result is then a flat list of predictions. With a y
    // column each entry holds prediction, observation, difference and percentage.
    const RegOptions o = reg_options(c, -1, -1);
    if (o.next + 1 >= c.argc) return c.usage(kUsage);
    if (strcntw(c.argv[o.next], kSeparators) < 1) return fail(c.ip, "no coefficients");
    Matrix coef;
    if (parse_matrix(c.ip, c.argv[o.next], 0, -1, coef) != TCL_OK) return TCL_ERROR;
    Matrix x;
    std::vector<float> y;
    int textcols = 0;
    if (parse_matrix(c.ip, c.argv[o.next + 1], o.constant, o.ycol, x, &y, &textcols) != TCL_OK) return TCL_ERROR;
    if (o.ycol >= textcols) return fail(c.ip, "y column selection out of range");
    // Coefficients are rows, one per column of x, with the constant first when -const is given,
    // which is the order lreg returns. The y column has already been taken out of x.
    if (coef.nrows != x.ncols) return fail(c.ip, "coefficient/matrix column count mismatch");
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    char buf[256];
    for (int r = 0; r < x.nrows; ++r) {
        double pred = 0;
        // With coefficients 1 2, -const and the value 4 this gives 1 * 1 + 2 * 4 = 9. The sum runs
        // in double, although the factors are single precision.
        for (int k = 0; k < x.ncols; ++k) pred += static_cast<double>(coef.at(k, 0)) * x.at(r, k);
        if (o.ycol < 0) {
            std::snprintf(buf, sizeof buf, "%g", pred);
        } else {
            const double obs = y[r], d = pred - obs;
            // The percentage is relative to the observation: prediction 9 and observation 8 give 1
            // / 8 * 100 = 12.50. An observation below kTiny in magnitude is never used as the
            // divisor.
            if (std::fabs(obs) >= kTiny)
                std::snprintf(buf, sizeof buf, "%f %f %f %.2f", pred, obs, d, d / obs * 100.0);
            else if (std::fabs(d) < kTiny)
                std::snprintf(buf, sizeof buf, "%f %f %f %.2f", pred, obs, d, 100.0);
            else
                std::snprintf(buf, sizeof buf, "%f %f %f NaN", pred, obs, d);
        }
        Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(buf, -1));
    }
    Tcl_SetObjResult(c.ip, out);
    return TCL_OK;
}

// Sums over all elements of the matrix, not per column, kept in double so that long inputs lose
// less precision than in float.
struct Moments {
    double n = 0, sum = 0, sq = 0;
    explicit Moments(const Matrix &m) {
        n = static_cast<double>(m.size());
        for (float x : m.v) {
            sum += x;
            sq += static_cast<double>(x) * x;
        }
    }
    // Sample deviation with n - 1 in the divisor, so at least two elements are needed; both
    // callers handle smaller matrices themselves. For 1, 2, 3: 14 - 36 / 3 = 2, divided by 2 is 1,
    // and the root is 1.
    double sdev() const { return std::sqrt((sq - sum * sum / n) / (n - 1)); }
};

int cmd_scale(const Call &c) {
    if (c.argc < 3 || c.argc > 4) return c.usage("{matrix} ?var?\"");
    Matrix m;
    if (parse_matrix(c.ip, c.argv[2], 0, -1, m) != TCL_OK) return TCL_ERROR;
    char buf[128];
    if (m.size() <= 1) {
        if (c.argc == 4) {
            // Stored as factor and offset, so that unscale restores the number from the result
            // 1.0: 1.0 * value + 0.
            std::snprintf(buf, sizeof buf, "%f %f", m.v[0], 0.0);
            if (!Tcl_SetVar(c.ip, c.argv[3], buf, 0)) return TCL_ERROR;
        }
        return text(c.ip, "1.0");
    }
    const Moments s(m);
    const double mean = s.sum / s.n, sd = s.sdev();
    // One mean and one deviation serve the whole matrix: 1, 2, 3 become -1, 0, 1.
    for (float &x : m.v) x = static_cast<float>((x - mean) / sd);
    if (c.argc == 4) {
        // The order, deviation then mean, is the one unscale expects; for 1, 2, 3 the variable
        // gets "1.000000 2.000000".
        std::snprintf(buf, sizeof buf, "%f %f", sd, mean);
        if (!Tcl_SetVar(c.ip, c.argv[3], buf, 0)) return TCL_ERROR;
    }
    return print_matrix(c.ip, m);
}

int cmd_unscale(const Call &c) {
    if (c.argc != 4) return c.usage("{matrix} scalefactor\"");
    double f = 0, o = 0;
    // Both numbers have to come in one argument, factor first, as scale stores them.
    if (std::sscanf(c.argv[3], "%lf%lf", &f, &o) != 2) return fail(c.ip, quoted("illegal scaling pair ", c.argv[3]));
    Matrix m;
    if (parse_matrix(c.ip, c.argv[2], 0, -1, m) != TCL_OK) return TCL_ERROR;
    // Reverses scale: with the pair 1 and 2, the values -1, 0, 1 become 1, 2, 3 again, up to
    // rounding.
    for (float &x : m.v) x = static_cast<float>(x * f + o);
    if (m.size() == 1) return scalar(c.ip, m.v[0]);
    return print_matrix(c.ip, m);
}

int cmd_sdev(const Call &c) {
    if (c.argc != 3) return c.usage("{matrix}\"");
    Matrix m;
    if (parse_matrix(c.ip, c.argv[2], 0, -1, m) != TCL_OK) return TCL_ERROR;
    // A single value has no sample deviation, as n - 1 would be 0, so a fixed text is returned.
    if (m.size() <= 1) {
        return text(c.ip, "0.0");
    }
    return scalar(c.ip, Moments(m).sdev());
}

// Pairs the elements of the two matrices by position, the first giving x and the second y; columns
// have no meaning of their own. One pass gathers the sums for both the fitted line and the
// correlation.
int cmd_pairs(const Call &c, bool line) {
    if (c.argc != 4) return c.usage("{matrix1} {matrix2}\"");
    Matrix a, b;
    if (two_matrices(c, a, b) != TCL_OK) return TCL_ERROR;
    if (!same_shape(a, b)) return fail(c.ip, "matrix sizes do not match");
    const double n = static_cast<double>(a.size());
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double x = a.v[i], y = b.v[i];
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    if (line) {
        if (n <= 1) {
            return text(c.ip, "0.0 0.0");
        }
        // For x 1, 2, 3 and y 3, 5, 7: (3 * 34 - 6 * 15) / (3 * 14 - 6 * 6) = 12 / 6 = 2, and the
        // intercept is (15 - 2 * 6) / 3 = 1. The slope comes first in the result.
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        return pair(c.ip, slope, (sy - slope * sx) / n);
    }
    // Sums of products about the means. The same data gives 34 - 30 = 4, 14 - 12 = 2 and 83 - 75 =
    // 8, so r = 4 / sqrt(16) = 1; r and its square are returned.
    const double cxy = sxy - sx * sy / n, cxx = sxx - sx * sx / n, cyy = syy - sy * sy / n;
    const double r = cxy / std::sqrt(cxx * cyy);
    return pair(c.ip, r, r * r);
}

int cmd_transform(const Call &c) {
    if (c.argc < 4 || c.argc > 5) return c.usage("function {matrix} (columns)\"");
    Matrix m;
    if (parse_matrix(c.ip, c.argv[3], 0, -1, m) != TCL_OK) return TCL_ERROR;
    // Columns named in the list are transformed and the others pass through unchanged; without a
    // list all are transformed.
    std::vector<int> cols;
    if (c.argc == 5) {
        List l;
        if (!l.split(nullptr, c.argv[4])) return fail(c.ip, "malformatted column list");
        for (int k = 0; k < l.n; ++k) {
            int col = 0;
            if (Tcl_GetInt(c.ip, l.items[k], &col) != TCL_OK) return TCL_ERROR;
            if (col < 0 || col >= m.ncols) return fail(c.ip, std::string("illegal column index ") + l.items[k]);
            cols.push_back(col);
        }
    } else {
        cols = all_columns(m.ncols);
    }
    // The position of a name is the case number in the switch below, so both must change together.
    // Names that share a case group are synonyms, such as "^3" and "sqr3".
    static const char *const kNames[] = {"abs", "neg", "^3", "sqr3", "exp", "exp10", "sqrt", "sqr", "^2",
                                         "sqr2", "log", "log10", "bool", "sign"};
    const std::string_view fn = c.argv[2];
    int which = -1;
    for (int k = 0; k < static_cast<int>(sizeof kNames / sizeof kNames[0]); ++k)
        if (fn == kNames[k]) which = k;
    bool procedure = false, checked = false;
    // A column named twice is transformed twice: sqr with the list "0 0" turns 3 into 9 and then
    // 81.
    for (int col : cols) {
        if (!checked) {
            checked = true;
            // A name outside the table must be a known Tcl procedure. This is tested once, on the
            // first column, so with an empty column list the name is not examined at all.
            if (which < 0) {
                if (!Tcl_ProcedureKnown(c.ip, c.argv[2])) return fail(c.ip, quoted("unrecognized transformation: ", fn));
                procedure = true;
            }
        }
        for (int r = 0; r < m.nrows; ++r) {
            float &x = m.at(r, col);
            switch (which) {
            case 0: x = x > 0 ? x : -x; break;
            case 1: x = -x; break;
            case 2: case 3: x = x * x * x; break;
            case 4: x = std::exp(x); break;
            case 5: x = std::pow(10.0f, x); break;
            case 6:
                // Zero is allowed here, unlike for the logarithms below. An error leaves the
                // script's matrix as it was, since m is a parsed copy.
                if (x < 0) return fail(c.ip, "illegal negative element in matrix");
                x = std::sqrt(x);
                break;
            case 7: case 8: case 9: x = x * x; break;
            case 10: case 11:
                if (x <= 0) return fail(c.ip, "illegal negative or zero element in matrix");
                x = which == 10 ? std::log(x) : std::log10(x);
                break;
            case 12: x = std::fabs(x) < kTiny ? 1.0f : 0.0f; break;
            case 13: x = std::fabs(x) < kTiny ? 0.0f : x > 0 ? 1.0f : -1.0f; break;
            default: {
                char value[64];
                std::snprintf(value, sizeof value, " %g", static_cast<double>(x));
                // The procedure gets the value as its last word, in the six digits of "%g", so it
                // may see a rounded number. Its result must read as a floating-point number.
                const std::string script = std::string(c.argv[2]) + value;
                if (Tcl_Eval(c.ip, script.c_str()) != TCL_OK)
                    return Tcl_ErrorResult(c.ip, "custom transform procedure \"", c.argv[2],
                                           "\" failed for value \"", value + 1, "\"", nullptr);
                double d = 0;
                if (Tcl_GetDoubleFromObj(c.ip, Tcl_GetObjResult(c.ip), &d) != TCL_OK) return TCL_ERROR;
                x = static_cast<float>(d);
            }
            }
        }
    }
    if (procedure) Tcl_ResetResult(c.ip);
    return print_matrix(c.ip, m);
}

// what selects the operation: '>' maximum, '<' minimum, 's' sum, 'q' sum of squares, 'm' sum
// divided by count. It covers the whole matrix, or one column when a number is given.
int cmd_column_stat(const Call &c, char what) {
    if (c.argc < 3 || c.argc > 4) return c.usage("{matrix} (col)\"");
    Matrix m;
    if (parse_matrix(c.ip, c.argv[2], 0, -1, m) != TCL_OK) return TCL_ERROR;
    size_t from = 0, count = m.size();
    if (c.argc == 4) {
        int col = 0;
        if (Tcl_GetInt(c.ip, c.argv[3], &col) != TCL_OK) return TCL_ERROR;
        if (col < 0 || col >= m.ncols) return fail(c.ip, std::string("illegal column index ") + c.argv[3]);
        // A column is contiguous in column order, so a start and a length describe it: with 3
        // rows, column 2 starts at 6.
        from = static_cast<size_t>(col) * m.nrows;
        count = m.nrows;
    }
    const float *s = m.v.data() + from;
    double r = s[0];
    switch (what) {
    case '>':
        for (size_t i = 1; i < count; ++i)
            if (s[i] > r) r = s[i];
        break;
    case '<':
        for (size_t i = 1; i < count; ++i)
            if (s[i] < r) r = s[i];
        break;
    default:
        r = 0;
        for (size_t i = 0; i < count; ++i) r += what == 'q' ? static_cast<double>(s[i]) * s[i] : s[i];
        // Gives the arithmetic mean: 1, 2 and 9 yield 12 / 3 = 4. The count cannot be 0, as
        // parse_matrix refuses empty input.
        if (what == 'm') r /= static_cast<double>(count);
    }
    return scalar(c.ip, r);
}

// Declared ahead because Tcl_StatCmd calls it before its definition.
int dispatch(Tcl_Interp *interp, int argc, const char **argv);

}  // namespace

KVOR_MODULE_EXPORT int Tcl_StatCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2) return Tcl_ErrorResult(interp, "wrong #args: should be \"", argv[0], "subcmd ?args?\"", nullptr);
    // Tcl's C code calls this function, so an exception must not leave it. Oversized matrices
    // surface as either of the two types caught below, and the local objects of the subcommand are
    // released as the stack unwinds.
    try {
        return dispatch(interp, argc, argv);
    } catch (const std::bad_alloc &) {
        return fail(interp, "out of memory");
    } catch (const std::length_error &) {
        return fail(interp, "out of memory");
    }
}

namespace {

int dispatch(Tcl_Interp *interp, int argc, const char **argv) {
    const Call c{interp, argc, argv};
    const std::string_view s = argv[1];
    // Clears what an earlier command left, since some subcommands return TCL_OK without setting a
    // result and mean an empty one. Names must match exactly; abbreviations are not accepted.
    Tcl_ResetResult(interp);
    if (s == "lreg") return cmd_lreg(c);
    if (s == "predict") return cmd_predict(c);
    if (s == "colvec") return cmd_colvec(c);
    if (s == "rowvec") return cmd_rowvec(c);
    if (s == "ncols") return cmd_count(c, true);
    if (s == "nrows") return cmd_count(c, false);
    if (s == "scale") return cmd_scale(c);
    if (s == "unscale") return cmd_unscale(c);
    if (s == "sdev") return cmd_sdev(c);
    if (s == "r") return cmd_pairs(c, false);
    if (s == "line") return cmd_pairs(c, true);
    if (s == "transform") return cmd_transform(c);
    if (s == "max") return cmd_column_stat(c, '>');
    if (s == "min") return cmd_column_stat(c, '<');
    if (s == "median") return cmd_column_stat(c, 'm');
    if (s == "sum") return cmd_column_stat(c, 's');
    if (s == "sqsum") return cmd_column_stat(c, 'q');
    if (s == "trace") return cmd_trace(c);
    if (s == "inv") return cmd_inv(c);
    if (s == "det") return cmd_det(c);
    if (s == "transpose") return cmd_transpose(c);
    if (s == "add") return cmd_elementwise(c, '+');
    if (s == "subtract") return cmd_elementwise(c, '-');
    if (s == "emult") return cmd_elementwise(c, '*');
    if (s == "ediv") return cmd_elementwise(c, '/');
    if (s == "emat") return cmd_emat(c);
    if (s == "element") return cmd_element(c);
    if (s == "table") return cmd_table(c);
    if (s == "coljoin") return cmd_coljoin(c);
    if (s == "rowjoin") return cmd_rowjoin(c);
    if (s == "rowdel") return cmd_rowdel(c);
    if (s == "coldel") return cmd_coldel(c);
    if (s == "mult") return cmd_mult(c);
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1], "\": ", argv[0], argv[1], nullptr);
}

}  // namespace

// The module's description, named in the same way as Atomcount_info. The command keeps no matrices
// between calls: input comes from the arguments, and output goes to the result or a named
// variable.
KVOR_MODULE_EXPORT CmdX Stat_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("stat", "1.4", 828637807, 1, "Basic statistics and matrix package"),
    .portable = 1,
};
