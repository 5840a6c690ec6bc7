// Row operations of data tables: selecting rows by value or pattern, sorting by up to three keys,
// and shuffling.
#include <cstdlib>
#include <cstring>
#include <regex.h>

#include "tstable.h"

namespace {

// Selects, sorts and shuffles the rows of a table in place. A search walks the chosen columns and
// marks hits in the row flags, which also keep a row from being handled twice. Sorting is a
// quicksort that stops at short runs, followed by one insertion pass that finishes the order, and
// both go through the same three-key comparison. Shuffling gives each row a random key and sorts
// by it. Rows are addressed by index throughout, so an index means another row after each swap or
// move.
constexpr int kThresh = 4;   // runs shorter than this are left to the insertion pass
constexpr int kMThresh = 6;  // runs from this length on take a median of three

// cmp is the sign of cell against search value, so op 0 picks cells below the value. The pattern
// operators 6 and 7 never get here.
bool matchesOp(int op, int cmp) {
    switch (op) {
    case 0: return cmp < 0;
    case 1: return cmp <= 0;
    case 2: return cmp == 0;
    case 3: return cmp >= 0;
    case 4: return cmp > 0;
    case 5: return cmp != 0;
    default: return false;
    }
}

// Owns one compiled expression. The flag ensures that regfree runs only after a successful
// regcomp, and compile can be called again for the next column.
struct Pattern {
    regex_t re{};
    bool compiled = false;
    bool compile(const char *text) {
        release();
        compiled = regcomp(&re, text ? text : "", REG_NOSUB) == 0;
        return compiled;
    }
    void release() {
        if (compiled) regfree(&re);
        compiled = false;
    }
    ~Pattern() { release(); }
};

int compareNames(QTableP tp, int a, int b) {
    const char *na = tp->rows[a].name, *nb = tp->rows[b].name;
    // Numeric names sort by value, so "9" comes before "10", which a text comparison would
    // reverse. A missing name counts as 0.
    if (tp->rownametype == 1) {
        long x = na ? std::strtol(na, nullptr, 10) : 0, y = nb ? std::strtol(nb, nullptr, 10) : 0;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return xstrcmp(na, nb);
}

// Compares two rows by one key, either a TSORT_ constant or a column index. TSORT_NONE reports a
// tie, which hands the decision to the next key.
int compareByKey(QTableP tp, int a, int b, int key) {
    switch (key) {
    case TSORT_NONE: return 0;
    case TSORT_ROWNAME: return compareNames(tp, a, b);
    case TSORT_RANDOM: {
        int x = tp->rows[a].randkey, y = tp->rows[b].randkey;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    default: break;
    }
    const ColumnInfo &ci = tp->cols[key];
    TableData *ta = TS_TABLE_CELL(tp, a, key), *tb = TS_TABLE_CELL(tp, b, key);
    switch (ci.type) {
    case TCOL_NONE: return xstrcmp(tp->rows[a].name, tp->rows[b].name);
    case TCOL_PLOT: return xstrcmp(ta->value.s, tb->value.s);
    default:
        if (ci.isname && ci.vtype == P_STRING) return strnamecmp(ta->value.s, tb->value.s);
        return TScomparePropValues(&ta->value, &tb->value, ci.vtype, 0, nullptr);
    }
}

// Binds table, direction and keys for the sort. The keys array stays the caller's, must hold three
// entries and must outlive the sorter.
struct Sorter {
    QTableP tp;
    int direction;
    const int *keys;
    int cmp(int a, int b) const { return TSsortTableCompareFunc(tp, a, b, direction, keys[0], keys[1], keys[2]); }
    void swap(int a, int b) const { TSswapTableRows(tp, a, b); }

    // Quicksort of rows [lo, max) that leaves runs below kThresh for the insertion pass.
    void qst(int lo, int max) const {
        int n = max - lo;
        do {
            int mid = lo + n / 2;
            if (n >= kMThresh) {
                // Median of three: j starts as the larger of first and middle. With values 5, 9, 7
                // the 9 exceeds the last, so j turns to the 5, and as that is below 7 the last row
                // becomes the pivot.
                int j = cmp(lo, mid) > 0 ? lo : mid;
                int last = max - 1;
                if (cmp(j, last) > 0) {
                    j = j == lo ? mid : lo;
                    if (cmp(j, last) < 0) j = last;
                }
                if (j != mid) swap(j, mid);
            }
            // mid follows the pivot row as it moves. Rows before i do not sort after the pivot,
            // and rows beyond j do not sort before it.
            int i = lo, j = max - 1;
            for (;;) {
                while (i < mid && cmp(i, mid) <= 0) ++i;
                bool swapped = false;
                while (j > mid) {
                    if (cmp(mid, j) <= 0) {
                        --j;
                        continue;
                    }
                    int next = i + 1, other;
                    // The left side is used up, so the pivot itself changes places with row j and
                    // mid goes along.
                    if (i == mid) {
                        other = j;
                        mid = j;
                    } else {
                        other = j;
                        --j;
                    }
                    swap(i, other);
                    i = next;
                    swapped = true;
                    break;
                }
                if (swapped) continue;
                if (i == mid) break;
                // The right side is used up while row i still belongs there, so it trades places
                // with the pivot.
                swap(i, mid);
                mid = i;
                --j;
                i = mid;
            }
            int left = mid - lo, right = max - (mid + 1);
            // Only the smaller part is handled by recursion and the larger one by the loop, which
            // keeps the stack depth logarithmic even for bad splits.
            if (left <= right) {
                if (left >= kThresh) qst(lo, mid);
                lo = mid + 1;
                n = right;
            } else {
                if (right >= kThresh) qst(mid + 1, max);
                max = mid;
                n = left;
            }
        } while (n >= kThresh);
    }
};

}  // namespace

extern "C" {

// Returns 1 when the search ran, even without a hit, and 0 for bad arguments or a bad pattern.
// Column -1 searches all columns with text as the search value. Mode 0 drops the old selection
// first, and mode 3 flips the rows that match.
int TSsearchTable(QTableP tp, int col, int op, PropValueP value, int mode, const char *text) {
    if (!tp || col < -1 || col >= tp->ncols || op < 0 || op > 7 || mode < 0 || mode > 3) return 0;
    bool pattern = op >= 6;
    Pattern re;
    if (pattern && col >= 0 && !re.compile(text ? text : (value ? value->s : ""))) return 0;
    if (mode == 0) TSdeselectAllTableRows(tp);
    // The mark limits each row to one hit per search. Without it, a row matching in two columns
    // would be flipped twice in mode 3 and end up unchanged.
    for (int r = 0; r < tp->nrows; ++r) tp->rows[r].flags &= ~static_cast<unsigned long>(TROWF_MATCHED);
    pval decoded = pv_null;
    int decodedType = -1;
    bool haveDecoded = false;
    int firstCol = col < 0 ? 0 : col, lastCol = col < 0 ? tp->ncols - 1 : col;
    for (int c = firstCol; c <= lastCol; ++c) {
        const ColumnInfo &ci = tp->cols[c];
        PropValueP search = value;
        if (col < 0) {
            if (pattern) {
                if (ci.vtype != P_STRING || !re.compile(text)) continue;
            } else {
                // The decoded value is reused while neighbouring columns share a value type, and
                // freed with the type it was decoded for. If decoding fails, the columns of that
                // run are skipped.
                if (c == firstCol || static_cast<int>(ci.vtype) != decodedType) {
                    if (haveDecoded) TSfreePropValue(&decoded, decodedType, nullptr);
                    haveDecoded = TSdecodeTableDataValue(tp, c, text, &decoded) != 0;
                    decodedType = ci.vtype;
                }
                if (!haveDecoded) continue;
                search = &decoded;
            }
        }
        for (int r = 0; r < tp->nrows; ++r) {
            RowInfo &ri = tp->rows[r];
            if (ri.flags & TROWF_MATCHED) continue;
            if (mode == 2 && !(ri.flags & TROWF_SELECTED)) continue;
            TableData *td = TS_TABLE_CELL(tp, r, c);
            bool match;
            if (pattern) {
                // A cell without text matches neither operator, not even the negated 7.
                if (ci.vtype != P_STRING || !td->value.s) continue;
                bool found = regexec(&re.re, td->value.s, 0, nullptr, 0) == 0;
                match = op == 6 ? found : !found;
            } else {
                if (!search) continue;
                match = matchesOp(op, TScomparePropValues(&td->value, search, ci.vtype, 0, nullptr));
            }
            if (!match) continue;
            if (mode == 3)
                ri.flags ^= TROWF_SELECTED;
            else
                ri.flags |= TROWF_SELECTED;
            ri.flags |= TROWF_MATCHED;
        }
    }
    if (haveDecoded) TSfreePropValue(&decoded, decodedType, nullptr);
    return 1;
}

int TSsortTableCompareFunc(QTableP tp, int a, int b, int direction, int key1, int key2, int key3) {
    int r = compareByKey(tp, a, b, key1);
    if (!r) r = compareByKey(tp, a, b, key2);
    if (!r) r = compareByKey(tp, a, b, key3);
    // Full ties are settled by row name, unless a name key has already been compared.
    if (!r && key1 != TSORT_ROWNAME && key2 != TSORT_ROWNAME && key3 != TSORT_ROWNAME) r = compareNames(tp, a, b);
    return direction ? r : -r;
}

// Sorts [first, end) only roughly: runs of up to three rows stay unordered until the insertion
// pass in TStableSort.
void TStableQsort(QTableP tp, int first, int end, int direction, const int *keys) {
    Sorter s{tp, direction, keys};
    if (end - first >= kThresh) s.qst(first, end);
}

int TStableSort(QTableP tp, int key1, int key2, int key3, int direction) {
    if (!tp) return 0;
    int keys[3] = {key1, key2, key3};
    for (int k : keys)
        if (k < TSORT_RANDOM || k >= tp->ncols) return 0;
    int n = tp->nrows;
    if (n < 2) return 1;
    // Remembers where each row started, so that its plots can be shifted once the order is final.
    for (int r = 0; r < n; ++r) tp->rows[r].oldpos = r;
    Sorter s{tp, direction, keys};
    if (n >= kThresh) TStableQsort(tp, 0, n, direction, keys);
    // After the quicksort the smallest row lies within the first kThresh rows. Moved to row 0, it
    // stops the insertion loop, which therefore never compares against row 0.
    int lim = n < kThresh ? n : kThresh;
    int min = 0;
    for (int r = 1; r < lim; ++r)
        if (s.cmp(min, r) > 0) min = r;
    if (min != 0) TSmoveTableRows(tp, min, 1, 0, 0);
    // With rows 1, 4, 3 and i = 2, k drops from 1 to 0 and row 2 moves to position 1.
    for (int i = 2; i < n; ++i) {
        int k = i - 1;
        while (k > 0 && s.cmp(k, i) > 0) --k;
        if (k + 1 != i) TSmoveTableRows(tp, i, 1, k + 1, 0);
    }
    for (int r = 0; r < n; ++r)
        if (tp->rows[r].oldpos != r) TSmovePlots(tp, r, r, 0, tp->ncols - 1, tp->rows[r].oldpos - r, 0, 0, 0);
    tp->date = time(nullptr);
    return 1;
}

int TSrandomizeTable(QTableP tp, int seedflag, unsigned int seed) {
    if (!tp) return 0;
    // srandom reseeds the generator of the whole process, not just of this table.
    if (seedflag) srandom(seed);
    if (tp->nrows < 2) return 1;
    for (int r = 0; r < tp->nrows; ++r) tp->rows[r].randkey = static_cast<int>(random());
    return TStableSort(tp, TSORT_RANDOM, TSORT_NONE, TSORT_NONE, 1);
}

}  // extern "C"
