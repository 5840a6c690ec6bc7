// Data tables: shape changes against a plain model, ranges, plot notices, formulas, search, sort
// and shuffle, and the table files (binary, dBase III, DIF, Kmap) with their failure cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tstable.h"
#include "tsinterface.h"
#include "io/tssmiles.h"

namespace {

// Calls the table functions directly on small tables and compares struct fields, cell texts and
// written files with hand-worked values or a plain model. The helpers record each table, ensemble
// and temporary file they make, and TearDown releases them, so tests do not free these themselves.
// An ensemble created by reading a table file has to be added to that record by the test. Most
// tests add columns first, then rows and cell texts, because a cell can only be set once both its
// row and column exist; computed cells are read as text after a compute call.
class Tables : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Guards against a second library start when the suite is repeated within one process.
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_tables");
        static char name[] = "test_tables";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
    // Tables go before ensembles because their rows hold plain pointers to ensembles. Removing a
    // file that was never written, or is already gone, only makes std::remove report an error,
    // which is ignored.
    void TearDown() override {
        for (QTableP tp : tables) TSdestroyTable(tp);
        for (EnsP ep : ensembles) TSdestroyEns(ep, nullptr);
        for (const std::string &f : files) std::remove(f.c_str());
    }
    // The handle gives scripts and plot notices a name for the table. Once it is in the record,
    // the table is destroyed by TearDown and must not be destroyed in a test.
    QTableP table() {
        QTableP tp = TScreateTable(nullptr);
        EXPECT_NE(tp, nullptr);
        EXPECT_EQ(TSallocTableHandle(globcontrol.tclip, tp), 1);
        tables.push_back(tp);
        return tp;
    }
    EnsP smiles(const char *text) {
        EnsP ep = TScreateEns(nullptr, 1);
        // Recorded before decoding, so the ensemble is still released when the SMILES text is
        // rejected.
        ensembles.push_back(ep);
        EXPECT_NE(TSdecodeSmiles(ep, text, nullptr, 0, 0, 1), nullptr);
        return ep;
    }
    // Only makes and records a name; no file is created. The process id keeps parallel runs apart,
    // and the number of recorded files keeps names within a test apart: the first ends in _0 plus
    // the suffix, the next in _1.
    std::string tmp(const char *suffix) {
        std::string f = "/tmp/kvor_tables_" + std::to_string(getpid()) + "_" + std::to_string(files.size()) + suffix;
        files.push_back(f);
        return f;
    }
    // The buffer starts out filled with zeros, so if nothing is written to it the result is an
    // empty string. With markers on, cells without a value give words such as UNSET or UNDEF.
    static std::string text(QTableP tp, int r, int c, int markers = 1) {
        std::vector<char> buf(TS_TABLE_TEXTSIZE);
        TSgetTableDataString(tp, r, c, markers, buf.data(), TS_TABLE_TEXTSIZE);
        return buf.data();
    }
    static std::string eval(const std::string &script) {
        Tcl_Interp *ip = globcontrol.tclip;
        EXPECT_EQ(Tcl_Eval(ip, script.c_str()), TCL_OK) << Tcl_GetStringResult(ip);
        return Tcl_GetStringResult(ip);
    }
    std::vector<QTableP> tables;
    std::vector<EnsP> ensembles;
    std::vector<std::string> files;
};

// ---- Shape changes against a plain model ----

// The model: row names, column names, and per cell its value or -1 for unset.
struct Model {
    // Invariant: cells has one entry per name in rows, and each entry has one value per name in
    // cols. An operation that changes a name list must change cells in the same way. The value -1
    // can stand for unset because the test stores only numbers from 0 up.
    std::vector<std::string> rows, cols;
    std::vector<std::vector<int>> cells;  // [row][col]
};

// The size assertions leave only this function, but they do so before the loops can index past the
// end of the model. The caller has to check for a failure itself.
void expectSame(QTableP tp, const Model &m, const std::string &step) {
    ASSERT_EQ(tp->nrows, static_cast<int>(m.rows.size())) << step;
    ASSERT_EQ(tp->ncols, static_cast<int>(m.cols.size())) << step;
    for (int r = 0; r < tp->nrows; ++r) {
        EXPECT_STREQ(tp->rows[r].name, m.rows[r].c_str()) << step;
        for (int c = 0; c < tp->ncols; ++c) {
            const TableData *td = TS_TABLE_CELL(tp, r, c);
            int want = m.cells[r][c];
            // For an unset cell only the state bit counts; whatever its value field holds is not
            // compared.
            if (want < 0)
                EXPECT_TRUE(td->state & TD_UNSET) << step << " at " << r << "," << c;
            else {
                EXPECT_FALSE(td->state & TD_UNSET) << step << " at " << r << "," << c;
                EXPECT_EQ(td->value.l, want) << step << " at " << r << "," << c;
            }
        }
    }
    for (int c = 0; c < tp->ncols; ++c) EXPECT_STREQ(tp->cols[c].name, m.cols[c].c_str()) << step;
}

// Moves a run of a vector the plain way: take it out, put it back in at the destination.
template <typename T> void moveRun(std::vector<T> &v, int first, int count, int dest) {
    std::vector<T> run(v.begin() + first, v.begin() + first + count);
    v.erase(v.begin() + first, v.begin() + first + count);
    // The destination counts in the vector without the run: moving the first of a b c d e f to 5
    // gives b c d e f a. It must not exceed the size left after the erase, so callers lower it
    // first.
    v.insert(v.begin() + dest, run.begin(), run.end());
}

TEST_F(Tables, RandomShapeChangesKeepCellsAligned) {
    QTableP tp = table();
    Model m;
    // The fixed seed makes a failing step come back at the same number on the next run with the
    // same standard library.
    std::mt19937 rng(4711);
    // Feeds both names and cell values, so each add and each set brings something new, and a row,
    // column or cell that lands in the wrong place shows up in the comparison.
    int serial = 0;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int step = 0; step < 600; ++step) {
        int nr = static_cast<int>(m.rows.size()), nc = static_cast<int>(m.cols.size());
        int op = pick(0, 8);
        std::string what;
        switch (op) {
        case 0: {  // add rows
            int pos = pick(-1, nr), count = pick(0, 3);
            std::string name = "r" + std::to_string(serial++);
            ASSERT_EQ(TSaddTableRows(tp, pos, count, name.c_str()), 1);
            // A negative position means append. With 4 rows, -1 puts the new rows at index 4 in
            // the model, while the table is given the raw -1. A count of 0 must succeed and change
            // nothing.
            int at = pos < 0 ? nr : pos;
            for (int i = 0; i < count; ++i) {
                m.rows.insert(m.rows.begin() + at, name);
                m.cells.insert(m.cells.begin() + at, std::vector<int>(nc, -1));
            }
            what = "add rows";
            break;
        }
        case 1: {  // add columns, names with '-' are stored with '_'
            int pos = pick(-1, nc), count = pick(0, 2);
            std::string name = "c-" + std::to_string(serial++);
            ASSERT_EQ(TSaddTableColumns(tp, pos, count, name.c_str(), TCOL_DATA, P_INT, nullptr, -1, -1, nullptr), 1);
            int at = pos < 0 ? nc : pos;
            std::string stored = name;
            std::replace(stored.begin(), stored.end(), '-', '_');
            for (int i = 0; i < count; ++i) {
                m.cols.insert(m.cols.begin() + at, stored);
                for (auto &row : m.cells) row.insert(row.begin() + at, -1);
            }
            what = "add columns";
            break;
        }
        case 2:  // remove rows
            if (nr) {
                // The count never reaches past the last row, because row removal refuses such a
                // range. It may be 0, which must succeed.
                int first = pick(0, nr - 1), count = pick(0, nr - first);
                ASSERT_EQ(TSremoveTableRows(tp, first, count), 1);
                m.rows.erase(m.rows.begin() + first, m.rows.begin() + first + count);
                m.cells.erase(m.cells.begin() + first, m.cells.begin() + first + count);
            }
            what = "remove rows";
            break;
        case 3:  // remove columns (the count is cut to what exists)
            if (nc) {
                int first = pick(0, nc - 1), count = pick(1, 3);
                ASSERT_EQ(TSremoveTableColumns(tp, first, count), 1);
                // Here the count may reach past the end: with 4 columns, first 3 and count 3, only
                // one column goes.
                int n = std::min(count, nc - first);
                m.cols.erase(m.cols.begin() + first, m.cols.begin() + first + n);
                for (auto &row : m.cells) row.erase(row.begin() + first, row.begin() + first + n);
            }
            what = "remove columns";
            break;
        case 4:  // move rows; a destination past the end is lowered
            if (nr) {
                int first = pick(0, nr - 1), count = pick(1, nr - first), dest = pick(0, nr + 2);
                ASSERT_EQ(TSmoveTableRows(tp, first, count, dest, 1), 1);
                // The highest useful start is where the run just fits: with 5 rows and a run of 2,
                // a destination of 7 becomes 3. The model needs this done by hand, since inserting
                // past the end of a vector is undefined.
                dest = std::min(dest, nr - count);
                moveRun(m.rows, first, count, dest);
                moveRun(m.cells, first, count, dest);
            }
            what = "move rows";
            break;
        case 5:  // move columns
            if (nc) {
                int first = pick(0, nc - 1), count = pick(1, nc - first), dest = pick(0, nc + 2);
                ASSERT_EQ(TSmoveTableColumns(tp, first, count, dest), 1);
                dest = std::min(dest, nc - count);
                moveRun(m.cols, first, count, dest);
                // The cells of each row have to move together with the column names, or values
                // would end up under the wrong heading.
                for (auto &row : m.cells) moveRun(row, first, count, dest);
            }
            what = "move columns";
            break;
        case 6:  // set a cell
            if (nr && nc) {
                int r = pick(0, nr - 1), c = pick(0, nc - 1), v = serial++;
                ASSERT_EQ(TSsetTableData(tp, r, c, std::to_string(v).c_str()), 1);
                m.cells[r][c] = v;
            }
            what = "set";
            break;
        case 7:  // swap rows
            if (nr) {
                // Both picks may be the same row; swapping it with itself must succeed and change
                // nothing.
                int a = pick(0, nr - 1), b = pick(0, nr - 1);
                ASSERT_EQ(TSswapTableRows(tp, a, b), 1);
                std::swap(m.rows[a], m.rows[b]);
                std::swap(m.cells[a], m.cells[b]);
            }
            what = "swap";
            break;
        case 8: {  // delete a random selection of rows or columns
            bool rows = pick(0, 1);
            int n = rows ? nr : nc;
            std::vector<bool> sel(n);
            // Selects about one in four. The selection may also be empty, in which case the delete
            // call must still report success.
            for (int i = 0; i < n; ++i) sel[i] = pick(0, 3) == 0;
            // The flags are set by hand below, so any that are still set from before have to go
            // first, or the table would delete more than the model.
            TSdeselectTable(tp);
            for (int i = 0; i < n; ++i)
                if (sel[i]) (rows ? tp->rows[i].flags : tp->cols[i].flags) |= rows ? TROWF_SELECTED : TCOLF_SELECTED;
            ASSERT_EQ(rows ? TSdeleteSelectedTableRows(tp) : TSdeleteSelectedTableColumns(tp), 1);
            // Runs from the back so that the indexes still to come stay valid: with 1 and 3
            // selected, erasing 1 first would shift the other one to 2.
            for (int i = n - 1; i >= 0; --i) {
                if (!sel[i]) continue;
                if (rows) {
                    m.rows.erase(m.rows.begin() + i);
                    m.cells.erase(m.cells.begin() + i);
                } else {
                    m.cols.erase(m.cols.begin() + i);
                    for (auto &row : m.cells) row.erase(row.begin() + i);
                }
            }
            what = "delete selection";
            break;
        }
        }
        expectSame(tp, m, "step " + std::to_string(step) + " " + what);
        // After a mismatch the model and the table no longer describe the same thing, so later
        // steps would only add follow-on errors or index out of range.
        if (HasFailure()) return;
    }
}

// Row and column removal treat the end differently. Rows refuse a range that starts at or passes
// the end, while columns cut the range to what exists and report success even when nothing is left
// to remove. A negative start or destination is an error.
TEST_F(Tables, InvalidMovesAndRemovalsFail) {
    QTableP tp = table();
    TSaddTableRows(tp, -1, 3, "x");
    TSaddTableColumns(tp, -1, 2, "c", TCOL_DATA, P_INT, nullptr, -1, -1, nullptr);
    EXPECT_EQ(TSremoveTableRows(tp, 3, 1), 0);
    EXPECT_EQ(TSremoveTableRows(tp, 2, 2), 0);  // reaches past the last row
    EXPECT_EQ(TSremoveTableColumns(tp, -1, 1), 0);
    EXPECT_EQ(TSremoveTableColumns(tp, 5, 1), 1);  // beyond the last: nothing to do
    EXPECT_EQ(TSmoveTableRows(tp, 3, 1, 0, 0), 0);
    EXPECT_EQ(TSmoveTableColumns(tp, 0, 1, -1), 0);
    // Neither the refused calls nor the one with nothing to do may have changed the shape.
    EXPECT_EQ(tp->nrows, 3);
    EXPECT_EQ(tp->ncols, 2);
}

TEST_F(Tables, MovingTheSelectionMovesEveryRunOnceInOrder) {
    QTableP tp = table();
    for (const char *n : {"a", "b", "c", "d", "e", "f"}) TSaddTableRows(tp, -1, 1, n);
    auto names = [tp] {
        std::string s;
        for (int r = 0; r < tp->nrows; ++r) s += tp->rows[r].name;
        return s;
    };
    ASSERT_EQ(TSselectTableRowRangeList(tp, "a,c-d"), 1);
    // Three rows move, so with six rows the last start that fits is 3 and the 5 is lowered to it.
    // The rest, b e f, close up, and a, c and d follow in their old order.
    ASSERT_EQ(TSmoveSelectedTableRows(tp, 5), 1);
    EXPECT_EQ(names(), "befacd");
    // Selecting a range adds to the selection, so without this the rows of the first move would
    // count again.
    TSdeselectTable(tp);
    ASSERT_EQ(TSselectTableRowRangeList(tp, "f,c-d"), 1);  // the runs f and c-d, in row order
    // The order before is b e f a c d. The runs f and c-d go to the front one after the other,
    // leaving b e a behind them.
    ASSERT_EQ(TSmoveSelectedTableRows(tp, 0), 1);
    EXPECT_EQ(names(), "fcdbea");
}

// ---- Ranges and selections ----

TEST_F(Tables, RowAndColumnRangesDecode) {
    QTableP tp = table();
    for (const char *n : {"a", "b", "c", "d"}) TSaddTableRows(tp, -1, 1, n);
    // Bounds count from 0 and include both ends. A word can be a row name, a number or a keyword,
    // and a missing side of the dash means the first or last row. So "-1" is the range 0 to 1 and
    // not a negative number, while "3-1" fails because it runs backwards and "4" because the last
    // row is 3.
    struct Case {
        const char *text;
        int ok, first, last;
    } cases[] = {
        {"", 1, 0, 3},     {"all", 1, 0, 3},  {"ALL", 1, 0, 3}, {"b", 1, 1, 1},  {"2", 1, 2, 2},
        {"b-", 1, 1, 3},   {"-", 1, 0, 3},    {"-b", 1, 0, 1},  {"3-1", 0, 0, 0}, {"1-end", 1, 1, 3},
        {"last", 1, 3, 3}, {"4", 0, 0, 0},    {"x", 0, 0, 0},   {"a-x", 0, 0, 0}, {"-1", 1, 0, 1},
    };
    for (const Case &k : cases) {
        // The value -7 is no valid bound, so an output that was not written is noticed. After a
        // refusal the outputs are left unchecked.
        int first = -7, last = -7;
        EXPECT_EQ(TSdecodeTableRowRange(tp, k.text, &first, &last), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(first, k.first) << k.text;
            EXPECT_EQ(last, k.last) << k.text;
        }
    }
    EXPECT_EQ(TSdecodeTableRow(tp, "  "), -1);
    // Case and dots do not matter in the keyword: this is read as "end", the last of four rows.
    EXPECT_EQ(TSdecodeTableRow(tp, "E.N.D"), 3);

    QTableP empty = table();
    int first, last;
    // In a table without columns, "all" succeeds with the empty range 0 to -1, so a loop from
    // first to last runs zero times.
    EXPECT_EQ(TSdecodeTableColumnRange(empty, "all", &first, &last), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, -1);
}

TEST_F(Tables, SelectingByTypeEnsembleAndListAddsToTheSelection) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "d", TCOL_DATA, P_INT, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "p", TCOL_PLOT, P_STRING, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "f", TCOL_FORMULA, P_DOUBLE, nullptr, -1, -1, nullptr);
    EXPECT_EQ(TSselectTableColumnRange(tp, "property"), 1);
    EXPECT_EQ(TScountSelectedTableColumns(tp), 1);
    TSdeselectTable(tp);
    // An exclamation mark inverts the choice: everything except the plot column at index 1, which
    // leaves d and f.
    EXPECT_EQ(TSselectTableColumnRange(tp, "!plot"), 1);
    EXPECT_FALSE(tp->cols[1].flags & TCOLF_SELECTED);
    EXPECT_EQ(TScountSelectedTableColumns(tp), 2);

    EnsP a = smiles("CC"), b = smiles("CO");
    TSaddTableRows(tp, -1, 3, "r");
    // The third row stays without an ensemble, which lets the negated handle below show that such
    // a row is not picked.
    tp->rows[0].ep = a;
    tp->rows[1].ep = b;
    TSdeselectTable(tp);
    EXPECT_EQ(TSselectTableRowRange(tp, a->handle), 1);
    EXPECT_EQ(TScountSelectedTableRows(tp), 1);
    std::string notA = std::string("!") + a->handle;
    TSdeselectTable(tp);
    EXPECT_EQ(TSselectTableRowRange(tp, notA.c_str()), 1);  // only rows with another ensemble
    EXPECT_TRUE(tp->rows[1].flags & TROWF_SELECTED);
    EXPECT_EQ(TScountSelectedTableRows(tp), 1);
    // A list stops at the first bad element; earlier elements stay selected.
    TSdeselectTable(tp);
    EXPECT_EQ(TSselectTableRowRangeList(tp, "0, 9 2"), 0);
    // Row 0 was selected, 9 does not exist in a table of three rows, and 2 was never reached.
    EXPECT_EQ(TScountSelectedTableRows(tp), 1);
}

// ---- Plot notices ----

TEST_F(Tables, PlotNoticesArriveInOrderWithTagsAsData) {
    QTableP tp = table();
    // The procedure appends its arguments as one list element, so each notice stays whole and
    // keeps its place in the order of arrival.
    eval("set ::notices {}; proc ::note {args} {lappend ::notices $args}");
    tp->plotfunc = strdup("::note");
    TSaddTableColumns(tp, -1, 1, "p", TCOL_PLOT, P_STRING, nullptr, -1, -1, nullptr);
    TSaddTableRows(tp, -1, 2, "r");
    ASSERT_EQ(TSsetTableData(tp, 1, 0, "ens7"), 1);
    ASSERT_EQ(TSsetTableData(tp, 1, 0, "ens7"), 1);  // the same text: no notice
    // Set only after the first notice, which therefore carries an empty tag. The text holds a
    // command in brackets and a semicolon: pasted into a script unquoted, it would run and set the
    // variable checked at the end.
    TS_TABLE_CELL(tp, 1, 0)->tag = strdup("[set ::evaluated 1];x");
    TSaddTableRows(tp, 0, 1, "top");                                 // moves the plot cell from row 1 to 2
    TSaddTableColumns(tp, 0, 1, "d", TCOL_DATA, P_INT, nullptr, -1, -1, nullptr);  // column 0 to 1
    TSremoveTableRows(tp, 2, 1);                                     // destroys it
    std::string h = tp->handle;
    std::string got = eval("set ::notices");
    // Only rows that are bound (here the one with a set plot cell) send notices.
    EXPECT_NE(got.find("replot " + h + " {} 1 0"), std::string::npos) << got;
    EXPECT_NE(got.find("move " + h + " {[set ::evaluated 1];x} 1 0 2 0"), std::string::npos) << got;
    EXPECT_NE(got.find("move " + h + " {[set ::evaluated 1];x} 2 0 2 1"), std::string::npos) << got;
    EXPECT_NE(got.find("destroy " + h + " {[set ::evaluated 1];x} 2 1"), std::string::npos) << got;
    // The first move must come after the first replot, and the last move before the destroy.
    EXPECT_LT(got.find("replot"), got.find("move"));
    EXPECT_LT(got.rfind("move"), got.find("destroy"));
    // The variable does not exist, so the command in the tag was passed on as text and never
    // evaluated.
    EXPECT_EQ(eval("info exists ::evaluated"), "0");
}

// ---- Cells, texts and formulas ----

TEST_F(Tables, FormulasComputeOverNamedColumnsAndCircularReferencesFail) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "a", TCOL_DATA, P_INT, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "b", TCOL_DATA, P_DOUBLE, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "sum", TCOL_FORMULA, P_DOUBLE, nullptr, -1, -1, nullptr);
    tp->cols[2].formula = strdup("a*b + 2");
    TSaddTableColumns(tp, -1, 1, "self", TCOL_FORMULA, P_DOUBLE, nullptr, -1, -1, nullptr);
    tp->cols[3].formula = strdup("self+1");
    // x and y name each other, so the circle closes only at the second step, unlike "self", which
    // names itself directly.
    TSaddTableColumns(tp, -1, 1, "x", TCOL_FORMULA, P_DOUBLE, nullptr, -1, -1, nullptr);
    tp->cols[4].formula = strdup("y+1");
    TSaddTableColumns(tp, -1, 1, "y", TCOL_FORMULA, P_DOUBLE, nullptr, -1, -1, nullptr);
    tp->cols[5].formula = strdup("x+1");
    TSaddTableColumns(tp, -1, 1, "last", TCOL_FORMULA, P_DOUBLE, nullptr, -1, -1, nullptr);
    tp->cols[6].formula = strdup("sum*2");
    TSaddTableColumns(tp, -1, 1, "z", TCOL_FORMULA, P_DOUBLE, nullptr, -1, -1, nullptr);
    tp->cols[7].formula = strdup("end + 1");  // "end" is the last column: itself
    TSaddTableRows(tp, -1, 1, "r");
    ASSERT_EQ(TSsetTableData(tp, 0, 0, "3"), 1);
    ASSERT_EQ(TSsetTableData(tp, 0, 1, "4"), 1);
    // With a = 3 and b = 4 this is 3*4 + 2 = 14. Column 6 then refers to this formula column and
    // gives 14*2 = 28.
    EXPECT_EQ(TScomputeTableData(tp, 0, 2, 0, nullptr), 1);
    EXPECT_EQ(text(tp, 0, 2), "14");
    EXPECT_EQ(TScomputeTableData(tp, 0, 6, 0, nullptr), 1);
    EXPECT_EQ(text(tp, 0, 6), "28");
    // Each of these leads back to itself, directly or through another column. The computation must
    // fail instead of recursing without end, and must not leave the TD_COMPUTING bit behind in the
    // cell.
    for (int c : {3, 4, 5, 7}) {
        EXPECT_EQ(TScomputeTableData(tp, 0, c, 0, nullptr), 0) << c;
        EXPECT_EQ(text(tp, 0, c), "UNDEF") << c;
        EXPECT_FALSE(TS_TABLE_CELL(tp, 0, c)->state & TD_COMPUTING);
    }
    // A changed input is seen by mode 1 (formula cells always recompute), not by mode 0.
    ASSERT_EQ(TSsetTableData(tp, 0, 0, "1"), 1);
    EXPECT_EQ(TScomputeTableData(tp, 0, 2, 0, nullptr), 1);
    EXPECT_EQ(text(tp, 0, 2), "14");
    // With a now 1, the new value is 1*4 + 2 = 6. Mode 0 had still returned the stored 14.
    EXPECT_EQ(TScomputeTableData(tp, 0, 2, 1, nullptr), 1);
    EXPECT_EQ(text(tp, 0, 2), "6");
}

TEST_F(Tables, FormulasCannotReachFilesOrCommands) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "s", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "f", TCOL_FORMULA, P_STRING, nullptr, -1, -1, nullptr);
    std::string marker = tmp(".marker");
    // In a full Tcl interpreter this command would create the marker file, so the file's absence
    // afterwards shows that it did not run.
    tp->cols[1].formula = strdup(("[open " + marker + " w]").c_str());
    TSaddTableRows(tp, -1, 1, "r");
    TSsetTableData(tp, 0, 0, "x");
    EXPECT_EQ(TScomputeTableData(tp, 0, 1, 0, nullptr), 0);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    // The formula is a heap string held by the column, so the old one is freed before its pointer
    // is replaced.
    free(tp->cols[1].formula);
    tp->cols[1].formula = strdup("[exec true]");
    EXPECT_EQ(TScomputeTableData(tp, 0, 1, 0, nullptr), 0);
}

TEST_F(Tables, CellTextsMarkersAndLengths) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "n", TCOL_DATA, P_INT, nullptr, 5, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "s", TCOL_DATA, P_STRING, nullptr, 5, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "f", TCOL_FORMULA, P_DOUBLE, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "none", TCOL_NONE, P_STRING, nullptr, -1, -1, nullptr);
    TSaddTableRows(tp, -1, 1, "r");
    // A cell without a value shows a marker that depends on the column type, and a column index
    // beyond the last gives a marker of its own instead of a failure.
    EXPECT_EQ(text(tp, 0, 0), "UNSET");
    EXPECT_EQ(text(tp, 0, 2), "UNDEF");
    EXPECT_EQ(text(tp, 0, 3), "");
    EXPECT_EQ(text(tp, 0, 9), "OUTOFRANGE");
    TSsetTableData(tp, 0, 0, "1234567");
    // The length of 5 cuts the number's text like any other: the first five digits remain, with no
    // sign that more followed.
    EXPECT_EQ(text(tp, 0, 0), "12345");
    TSsetTableData(tp, 0, 1, "{abcdefghij");
    EXPECT_EQ(text(tp, 0, 1), "{abcdef");
    EXPECT_EQ(TSsetTableData(tp, 0, 0, "abc"), 0);
    EXPECT_EQ(text(tp, 0, 0), "12345");  // a failed set keeps the cell
}

TEST_F(Tables, PropertyColumnsReadTheRowsObject) {
    QTableP tp = table();
    EnsP ep = smiles("CCO");
    PropStaticP ename = TSgetPropDefinition(reinterpret_cast<PropCode>("E_NAME"), 1);
    PropStaticP asym = TSgetPropDefinition(reinterpret_cast<PropCode>("A_SYMBOL"), 1);
    PropStaticP mweight = TSgetPropDefinition(reinterpret_cast<PropCode>("M_FORMULA"), 1);
    ASSERT_TRUE(ename && asym && mweight);
    // Without a name given, the column takes the name of its property, as checked below for
    // A_SYMBOL.
    TSaddTableColumns(tp, -1, 1, nullptr, TCOL_DATA, ename->pvtype, ename, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, nullptr, TCOL_DATA, asym->pvtype, asym, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, nullptr, TCOL_DATA, mweight->pvtype, mweight, -1, -1, nullptr);
    EXPECT_STREQ(tp->cols[1].name, "A_SYMBOL");
    TSaddTableRows(tp, -1, 2, "r");
    // Filling in ep alone does not bind a row: attach says which kind of object the row stands
    // for, and TROWF_UNBOUND has to be cleared. An atom row also needs the label; 3 is the oxygen
    // of CCO.
    tp->rows[0].ep = ep, tp->rows[0].attach = P_ENS, tp->rows[0].flags &= ~TROWF_UNBOUND;
    tp->rows[1].ep = ep, tp->rows[1].attach = P_ATOM, tp->rows[1].label = 3, tp->rows[1].flags &= ~TROWF_UNBOUND;
    EXPECT_EQ(TScomputeTableData(tp, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(text(tp, 0, 0), "C2H6O");
    // The ensemble has several atoms and the cell holds one value, so there is no single atom to
    // read. The other direction works, as an atom belongs to one molecule.
    EXPECT_EQ(TScomputeTableData(tp, 0, 1, 0, nullptr), 0);  // an atom property in an ensemble row
    EXPECT_EQ(TScomputeTableData(tp, 1, 1, 0, nullptr), 1);
    EXPECT_EQ(text(tp, 1, 1), "O");
    EXPECT_EQ(TScomputeTableData(tp, 1, 2, 0, nullptr), 1);  // a molecule property in an atom row
    EXPECT_EQ(text(tp, 1, 2), "C2H6O");
}

// ---- Search, sort, shuffle ----

QTableP filled(QTableP tp, const std::vector<std::pair<std::string, std::vector<std::string>>> &rows) {
    for (auto &[name, cells] : rows) {
        TSaddTableRows(tp, -1, 1, name.c_str());
        // Writes into the row just appended, so the columns must exist beforehand. The result of
        // the set is not checked here; a text the column type refuses leaves the cell as it was.
        for (size_t c = 0; c < cells.size(); ++c) TSsetTableData(tp, tp->nrows - 1, static_cast<int>(c), cells[c].c_str());
    }
    return tp;
}

std::string order(QTableP tp) {
    std::string s;
    // Names travel with their rows, so the joined string shows the complete order after a sort or
    // shuffle.
    for (int r = 0; r < tp->nrows; ++r) s += std::string(s.empty() ? "" : " ") + tp->rows[r].name;
    return s;
}

std::string selected(QTableP tp) {
    std::string s;
    for (int r = 0; r < tp->nrows; ++r)
        if (tp->rows[r].flags & TROWF_SELECTED) s += std::string(s.empty() ? "" : " ") + tp->rows[r].name;
    return s;
}

TEST_F(Tables, SearchByValueAndPattern) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "n", TCOL_DATA, P_INT, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "s", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    filled(tp, {{"a", {"5", "x"}}, {"b", {"3", "5"}}, {"c", {"7", "abc"}}, {"d", {"5", "5"}}});
    // Column -1 searches all columns: 5 stands in n for a and d, and in s for b and d. The 0
    // before the text starts a new selection instead of adding to the old one.
    EXPECT_EQ(TSsearchTable(tp, -1, 2, nullptr, 0, "5"), 1);
    EXPECT_EQ(selected(tp), "a b d");
    // eor toggles each matching row once, even when two columns match
    EXPECT_EQ(TSsearchTable(tp, -1, 2, nullptr, 3, "5"), 1);
    EXPECT_EQ(selected(tp), "");
    EXPECT_EQ(TSsearchTable(tp, -1, 6, nullptr, 0, "^a.c$"), 1);
    EXPECT_EQ(selected(tp), "c");
    // Comparison 7 is the negated pattern: it picks the rows whose s has no "b", which are a, b
    // and d. The 1 adds them to c, which was still selected.
    EXPECT_EQ(TSsearchTable(tp, 1, 7, nullptr, 1, "b"), 1);
    EXPECT_EQ(selected(tp), "a b c d");
    pval v = pv_null;
    v.l = 5;
    // Comparison 4 is "greater than", here with a typed value in place of a text. Of 5, 3, 7 and 5
    // only the 7 in row c passes.
    EXPECT_EQ(TSsearchTable(tp, 0, 4, &v, 0, nullptr), 1);
    EXPECT_EQ(selected(tp), "c");
    EXPECT_EQ(TSsearchTable(tp, 1, 6, nullptr, 0, "a\\("), 0);  // does not compile
    EXPECT_EQ(TSsearchTable(tp, 5, 2, &v, 0, nullptr), 0);
}

TEST_F(Tables, SortNumericWithTiesByRowNameAndByNames) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "v", TCOL_DATA, P_DOUBLE, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "who", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    // Marks the column as holding personal names, which changes how its texts are ordered.
    tp->cols[1].isname = 1;
    filled(tp, {{"e", {"3", "Zorn"}}, {"b", {"1", "van Beek"}}, {"d", {"2", "Adler"}}, {"a", {"2", "Mayer"}},
                {"c", {"1", "de Wit"}}, {"f", {"-4", "Cohn"}}, {"g", {"2.5", "Ernst"}}});
    // Equal values are ordered by row name and not by entry: d was entered before a, yet a comes
    // first among the two with value 2.
    ASSERT_EQ(TStableSort(tp, 0, TSORT_NONE, TSORT_NONE, 1), 1);
    EXPECT_EQ(order(tp), "f b c a d g e");
    // Descending is the exact reverse, ties included: d now stands before a, and c before b.
    ASSERT_EQ(TStableSort(tp, 0, TSORT_NONE, TSORT_NONE, 0), 1);
    EXPECT_EQ(order(tp), "e g d a c b f");
    ASSERT_EQ(TStableSort(tp, 1, TSORT_NONE, TSORT_NONE, 1), 1);
    EXPECT_EQ(order(tp), "d b f g a c e");  // van Beek sorts under B, de Wit under W
    // Makes row names compare as numbers. The loop produces 0 7 3 10 6 2 9; compared as text, 10
    // would come directly after 0.
    tp->rownametype = 1;
    for (int r = 0; r < tp->nrows; ++r) {
        free(tp->rows[r].name);
        tp->rows[r].name = strdup(std::to_string((r * 7) % 11).c_str());
    }
    ASSERT_EQ(TStableSort(tp, TSORT_ROWNAME, TSORT_NONE, TSORT_NONE, 1), 1);
    EXPECT_EQ(order(tp), "0 2 3 6 7 9 10");
    // The table has only the columns 0 and 1, so this sort key does not exist.
    EXPECT_EQ(TStableSort(tp, 2, TSORT_NONE, TSORT_NONE, 1), 0);
}

TEST_F(Tables, SortAgreesWithAPlainSortOnManyRows) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "v", TCOL_DATA, P_INT, nullptr, -1, -1, nullptr);
    std::mt19937 rng(99);
    std::vector<std::pair<int, std::string>> plain;
    for (int i = 0; i < 300; ++i) {
        // Only 40 different values for 300 rows force many ties, so the order by row name is
        // tested along with the values.
        int v = static_cast<int>(rng() % 40);
        char name[16];
        // The leading zeros make the order of the names as text equal to their order as numbers.
        std::snprintf(name, sizeof name, "n%04d", i);
        plain.emplace_back(v, name);
        filled(tp, {{name, {std::to_string(v)}}});
    }
    ASSERT_EQ(TStableSort(tp, 0, TSORT_NONE, TSORT_NONE, 1), 1);
    // Pairs compare by value first and then by name, which is the table's own tie rule, so one
    // exact order is expected.
    std::sort(plain.begin(), plain.end());
    for (int r = 0; r < tp->nrows; ++r) {
        EXPECT_EQ(TS_TABLE_CELL(tp, r, 0)->value.l, plain[r].first);
        EXPECT_STREQ(tp->rows[r].name, plain[r].second.c_str());
    }
}

TEST_F(Tables, RandomizeWithASeedRepeatsItsOrder) {
    QTableP tp = table();
    // With numeric row names, the sort below restores exactly 0 to 19; as text, 10 would come
    // before 2.
    tp->rownametype = 1;
    for (int i = 0; i < 20; ++i) TSaddTableRows(tp, -1, 1, std::to_string(i).c_str());
    ASSERT_EQ(TSrandomizeTable(tp, 1, 12345), 1);
    std::string first = order(tp);
    // A shuffle rearranges the order it finds, so the same seed repeats its result only from the
    // same starting order.
    TStableSort(tp, TSORT_ROWNAME, TSORT_NONE, TSORT_NONE, 1);
    ASSERT_EQ(TSrandomizeTable(tp, 1, 12345), 1);
    EXPECT_EQ(order(tp), first);
    ASSERT_EQ(TSrandomizeTable(tp, 1, 54321), 1);
    EXPECT_NE(order(tp), first);
}

// ---- Files ----

TEST_F(Tables, BinaryTableRoundTripKeepsOneEnsembleSharedByTwoRows) {
    QTableP tp = table();
    EnsP ep = smiles("c1ccccc1O");
    // The two numbers after the property argument are length and precision, with -1 where none is
    // given. The read-back checks 3 for this precision and 12 for the length of s.
    TSaddTableColumns(tp, -1, 1, "v", TCOL_DATA, P_DOUBLE, nullptr, -1, 3, nullptr);
    TSaddTableColumns(tp, -1, 1, "s", TCOL_DATA, P_STRING, nullptr, 12, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "f", TCOL_FORMULA, P_DOUBLE, nullptr, -1, -1, nullptr);
    tp->cols[2].formula = strdup("v*2");
    filled(tp, {{"one", {"1.5", "alpha"}}, {"two", {"2.5", ""}}, {"three", {"", ""}}});
    TS_TABLE_CELL(tp, 1, 0)->tag = strdup("tagged");
    // Leaves one cell without a value, so the round trip also has to carry the unset state and not
    // just values.
    TSfreeTableData(tp, 2, 0);
    tp->rows[0].ep = tp->rows[1].ep = ep;
    tp->bio.name = strdup("mytable");
    tp->editable = 1;
    tp->smode = SMODE_LABEL;
    // The writer works from the selection, so all rows and columns are selected first.
    TSselectTable(tp);
    std::string f = tmp(".tbl");
    FILE *fp = std::fopen(f.c_str(), "wb");
    ASSERT_EQ(TSwriteSelectedTable(tp, fp, TFILE_BIN, 1), 1);
    std::fclose(fp);
    EXPECT_EQ(TSdetermineTableFileFormat(f.c_str()), TFILE_BIN);

    QTableP back = table();
    fp = std::fopen(f.c_str(), "rb");
    ASSERT_EQ(TSreadTable(back, f.c_str(), fp, TFILE_BIN, nullptr), 1);
    std::fclose(fp);
    ASSERT_EQ(back->nrows, 3);
    ASSERT_EQ(back->ncols, 3);
    ASSERT_NE(back->rows[0].ep, nullptr);
    // Reading builds a new ensemble, but only one for both rows. Had the file held a copy per row,
    // the two pointers would differ.
    EXPECT_NE(back->rows[0].ep, ep);
    EXPECT_EQ(back->rows[0].ep, back->rows[1].ep);
    // The table does not release the ensembles its rows point to, so the test takes this one over.
    // It is recorded once although two rows use it, because a second entry would destroy it twice.
    ensembles.push_back(back->rows[0].ep);
    EXPECT_EQ(back->rows[0].ep->a.n, ep->a.n);
    EXPECT_STREQ(back->bio.name, "mytable");
    EXPECT_EQ(back->editable, 1);
    EXPECT_EQ(back->smode, SMODE_LABEL);
    EXPECT_STREQ(back->cols[2].formula, "v*2");
    EXPECT_EQ(back->cols[1].length, 12);
    EXPECT_EQ(back->cols[0].precision, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) EXPECT_EQ(text(back, r, c), text(tp, r, c)) << r << "," << c;
    EXPECT_STREQ(TS_TABLE_CELL(back, 1, 0)->tag, "tagged");
    EXPECT_STREQ(back->filename, f.c_str());

    // Without structures: the same rows and cells, no ensembles.
    fp = std::fopen(f.c_str(), "wb");
    ASSERT_EQ(TSwriteSelectedTable(tp, fp, TFILE_BIN, 0), 1);
    std::fclose(fp);
    fp = std::fopen(f.c_str(), "rb");
    // Reads into the table that still holds the first result; its old rows are replaced, as the
    // missing ensemble pointer shows.
    ASSERT_EQ(TSreadTable(back, f.c_str(), fp, TFILE_BIN, nullptr), 1);
    std::fclose(fp);
    EXPECT_EQ(back->rows[0].ep, nullptr);
    EXPECT_EQ(text(back, 0, 0), "1.5");
}

TEST_F(Tables, BinaryHeaderClaimingMoreThanTheFileHoldsFailsCleanly) {
    // The header of an empty table, with the row count raised to 10^9 (and then columns).
    QTableP tp = table();
    TSselectTable(tp);
    std::string f = tmp(".tbl");
    FILE *fp = std::fopen(f.c_str(), "wb");
    ASSERT_EQ(TSwriteSelectedTable(tp, fp, TFILE_BIN, 1), 1);
    std::fclose(fp);
    std::ifstream in(f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The row count starts four bytes after the first line's CR LF, and the column count follows
    // four bytes later.
    size_t at = bytes.find("\r\n") + 2 + 4;
    for (size_t which : {at, at + 4}) {
        std::string hacked = bytes;
        // The bytes 3b 9a ca 00, highest first, make 0x3b9aca00, which is 1,000,000,000.
        hacked[which] = 0x3b, hacked[which + 1] = static_cast<char>(0x9a), hacked[which + 2] = static_cast<char>(0xca),
        hacked[which + 3] = 0;
        std::ofstream(f, std::ios::binary) << hacked;
        QTableP back = table();
        fp = std::fopen(f.c_str(), "rb");
        EXPECT_EQ(TSreadTable(back, f.c_str(), fp, TFILE_BIN, nullptr), 0);
        std::fclose(fp);
        // The claimed count must be refused before any row storage is allocated for it.
        EXPECT_EQ(back->nrows_alloc, 0);
    }
}

TEST_F(Tables, KmapRoundTripAndShortLineFails) {
    QTableP tp = table();
    std::string f = tmp(".dat");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the file is opened again.
    std::ofstream(f) << "1.5 2 -3e2 ! alpha\n4 5 6 !beta \n";
    EXPECT_EQ(TSdetermineTableFileFormat(f.c_str()), TFILE_KMAP);
    FILE *fp = std::fopen(f.c_str(), "r");
    ASSERT_EQ(TSreadTable(tp, f.c_str(), fp, TFILE_KMAP, nullptr), 1);
    std::fclose(fp);
    ASSERT_EQ(tp->ncols, 3);
    EXPECT_STREQ(tp->cols[0].name, "Input1");
    EXPECT_STREQ(tp->cols[2].name, "Activity");
    EXPECT_STREQ(tp->rows[1].name, "beta");
    EXPECT_EQ(text(tp, 0, 2), "-300");
    TSselectTable(tp);
    std::string out = tmp(".dat");
    fp = std::fopen(out.c_str(), "w");
    ASSERT_EQ(TSwriteSelectedTable(tp, fp, TFILE_KMAP, 1), 1);
    std::fclose(fp);
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    // Numbers and names come out in one normal form: -3e2 is written as -300, and the blanks
    // around the names are gone.
    EXPECT_EQ(ss.str(), "1.5 2 -300 !alpha\n4 5 6 !beta\n");

    // The first line sets three numbers per row, so a second line with two fails the whole read.
    std::ofstream(f) << "1 2 3 !a\n1 2 !b\n";
    fp = std::fopen(f.c_str(), "r");
    EXPECT_EQ(TSreadTable(tp, f.c_str(), fp, TFILE_KMAP, nullptr), 0);
    std::fclose(fp);
    // This time the count is right, but the second line has no "!" and name.
    std::ofstream(f) << "1 2 3 !a\n1 2 3\n";
    fp = std::fopen(f.c_str(), "r");
    EXPECT_EQ(TSreadTable(tp, f.c_str(), fp, TFILE_KMAP, nullptr), 0);
    std::fclose(fp);
}

TEST_F(Tables, DifHoldsLabelsValuesAndErrorForPlots) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "n", TCOL_DATA, P_INT, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "s", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "p", TCOL_PLOT, P_STRING, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "b", TCOL_DATA, P_BOOL, nullptr, -1, -1, nullptr);
    filled(tp, {{"r", {"42", "say \"hi\"", "ens1", "1"}}});
    TSselectTable(tp);
    std::string f = tmp(".dif");
    FILE *fp = std::fopen(f.c_str(), "wb");
    ASSERT_EQ(TSwriteSelectedTable(tp, fp, TFILE_DIF, 1), 1);
    std::fclose(fp);
    EXPECT_EQ(TSdetermineTableFileFormat(f.c_str()), TFILE_DIF);
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    // These 28 characters are the start of the header up to the vector count, which is 4, one for
    // each column.
    EXPECT_EQ(s.substr(0, 28), "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,4");
    EXPECT_NE(s.find("LABEL\r\n1,1\r\n\"s\"\r\n"), std::string::npos);
    // The cells follow the column order n, s, p, b. Quotes inside a text get a backslash, a truth
    // value is written as 1 with TRUE, and the plot cell, which has no value to export, becomes
    // ERROR.
    EXPECT_NE(s.find("-1,0\r\nBOT\r\n0,42\r\nV\r\n1,0\r\n\"say \\\"hi\\\"\"\r\n0,0\r\nERROR\r\n0,1\r\nTRUE\r\n"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.substr(s.size() - 11), "-1,0\r\nEOD\r\n");
    QTableP other = table();
    fp = std::fopen(f.c_str(), "rb");
    EXPECT_EQ(TSreadTable(other, f.c_str(), fp, TFILE_DIF, nullptr), 0);  // recognised, but not read
    std::fclose(fp);
}

TEST_F(Tables, DbaseRoundTripWithFieldsCutToTheirLimits) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "count", TCOL_DATA, P_INT, nullptr, 8, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "value", TCOL_DATA, P_DOUBLE, nullptr, -1, 2, nullptr);
    TSaddTableColumns(tp, -1, 1, "a_very_long_name", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "ok", TCOL_DATA, P_BOOL, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "when", TCOL_DATA, P_DATE, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "plot", TCOL_PLOT, P_STRING, nullptr, -1, -1, nullptr);
    std::string longtext(300, 'x');
    struct tm day = {};
    // struct tm counts months from 0 and years from 1900. Noon keeps the time well inside the day,
    // and -1 lets mktime work out daylight saving itself.
    day.tm_year = 103, day.tm_mon = 4, day.tm_mday = 17, day.tm_hour = 12, day.tm_isdst = -1;
    filled(tp, {{"a", {"12", "3.14159", longtext, "1"}}, {"b", {"-7", "-0.5", "short", "0"}}});
    for (int r = 0; r < 2; ++r) {
        // The date is stored straight into the cell instead of being parsed from a text, so the
        // state has to be cleared by hand or the cell would still count as unset.
        TS_TABLE_CELL(tp, r, 4)->value.ti = static_cast<int32_t>(mktime(&day));
        TS_TABLE_CELL(tp, r, 4)->state = 0;
    }
    TSselectTable(tp);
    std::string f = tmp(".dbf");
    FILE *fp = std::fopen(f.c_str(), "wb");
    ASSERT_EQ(TSwriteSelectedTable(tp, fp, TFILE_DBASE3, 1), 1);
    std::fclose(fp);
    EXPECT_EQ(TSdetermineTableFileFormat(f.c_str()), TFILE_DBASE3);

    QTableP back = table();
    fp = std::fopen(f.c_str(), "rb");
    ASSERT_EQ(TSreadTable(back, f.c_str(), fp, TFILE_DBASE3, nullptr), 1);
    std::fclose(fp);
    ASSERT_EQ(back->ncols, 5);  // the plot column has no field
    ASSERT_EQ(back->nrows, 2);
    EXPECT_EQ(back->cols[0].vtype, P_INT);
    EXPECT_EQ(back->cols[0].length, 8);
    EXPECT_EQ(back->cols[1].vtype, P_DOUBLE);
    // Field names are cut to 11 characters, and the text of 300 characters is cut to the field
    // limit of 255.
    EXPECT_STREQ(back->cols[2].name, "a_very_long");
    EXPECT_EQ(back->cols[2].length, 255);
    EXPECT_EQ(text(back, 0, 0), "12");
    EXPECT_EQ(text(back, 1, 0), "-7");
    EXPECT_EQ(text(back, 0, 1), "3.14");
    EXPECT_EQ(text(back, 0, 2), std::string(255, 'x'));
    EXPECT_EQ(text(back, 1, 2), "short");
    EXPECT_EQ(TS_TABLE_CELL(back, 0, 3)->value.l, 1);
    EXPECT_EQ(TS_TABLE_CELL(back, 1, 3)->value.l, 0);
    time_t t = TS_TABLE_CELL(back, 0, 4)->value.ti;
    // The file keeps only the day, so the comparison is made on local year, month and day and
    // leaves the time out.
    struct tm got;
    localtime_r(&t, &got);
    EXPECT_EQ(got.tm_year, 103);
    EXPECT_EQ(got.tm_mon, 4);
    EXPECT_EQ(got.tm_mday, 17);
    // The original row names a and b are not kept; rows are named by their number, counted from 1.
    EXPECT_STREQ(back->rows[1].name, "2");

    // A cut file fails; a damaged version byte is not a dBase file.
    std::ifstream in(f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header stays whole and still announces both records, but the last 20 bytes of data are
    // missing.
    std::ofstream(f, std::ios::binary) << bytes.substr(0, bytes.size() - 20);
    fp = std::fopen(f.c_str(), "rb");
    EXPECT_EQ(TSreadTable(back, f.c_str(), fp, TFILE_DBASE3, nullptr), 0);
    std::fclose(fp);
    bytes[0] = 7;
    std::ofstream(f, std::ios::binary) << bytes;
    EXPECT_EQ(TSdetermineTableFileFormat(f.c_str()), -1);
}

TEST_F(Tables, AutocorrelationBlocksFillVectorColumns) {
    QTableP tp = table();
    EnsP a = smiles("CC"), b = smiles("CO");
    std::string f = tmp(".rvl");
    std::ofstream(f) << "  AC_X \n1.5\n2.5\n3.5\nAC_Y\n-1\nAC_X\n7\n8\n9\nAC_X\nnot a number\n";
    // Called as the RVL reader calls it, on a handle whose lines are the blocks (opened as pipe
    // input, which takes the lines without recognising a format).
    FileInfo *fi = TSopenFile(f.c_str(), "p", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    // The reader finds the table to fill through this field of the file handle.
    fi->qtable_auxinfo = tp;
    // The last number is the block's line count, the label included: 4 lines are AC_X and three
    // values. The 1 before it begins a new row, while 0 adds to the current one.
    EXPECT_EQ(TSreadAutocorrKeys(fi, a, 1, 4, nullptr), 1);
    EXPECT_EQ(TSreadAutocorrKeys(fi, a, 0, 2, nullptr), 1);  // a second block of the same record
    EXPECT_EQ(TSreadAutocorrKeys(fi, b, 1, 4, nullptr), 1);  // the next record: a new row
    // The block's value line is not a number, so the call fails; the row keeps the AC_X values
    // read before.
    EXPECT_EQ(TSreadAutocorrKeys(fi, b, 0, 2, nullptr), 0);
    TScloseFile(fi, 0);
    ASSERT_EQ(tp->ncols, 2);
    ASSERT_EQ(tp->nrows, 2);
    EXPECT_STREQ(tp->cols[0].name, "AC_X");
    EXPECT_EQ(tp->cols[0].vtype, P_DVEC);
    // Three values of 8 bytes each.
    EXPECT_EQ(tp->cols[0].width, 24);
    EXPECT_STREQ(tp->rows[1].name, b->handle);
    EXPECT_EQ(tp->rows[1].ep, b);
    EXPECT_EQ(text(tp, 0, 0), "1.5 2.5 3.5");
    EXPECT_EQ(text(tp, 0, 1), "-1");
    EXPECT_EQ(text(tp, 1, 0), "7 8 9");
    EXPECT_EQ(text(tp, 1, 1), "UNSET");
}

TEST_F(Tables, DbaseMemoFieldsAndFieldNameFile) {
    // A field-name file (itself a dBase file, written here by the table writer) and a memo file.
    std::string base = tmp("");
    files.push_back(base + ".hdr");
    files.push_back(base + ".dbt");
    QTableP names = table();
    TSaddTableColumns(names, -1, 1, "VARIABLE", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    TSaddTableColumns(names, -1, 1, "WERT", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    // FELD1 renames the column at index 1, so NUM at index 0 keeps its name. FELD7 points past the
    // two columns and X does not have this form; both are passed over without failing the read.
    filled(names, {{"1", {"FELD1", "Compound Name"}}, {"2", {"FELD7", "out of range"}}, {"3", {"X", "y"}}});
    TSselectTable(names);
    FILE *fp = std::fopen((base + ".hdr").c_str(), "wb");
    ASSERT_EQ(TSwriteSelectedTable(names, fp, TFILE_DBASE3, 1), 1);
    std::fclose(fp);
    std::string memo(1024, '\0');
    // Memo blocks are 512 bytes long, so block 1 begins at byte 512. The text ends at the 0x1a
    // byte, and its blank line gives no element of its own, which leaves two.
    memo.replace(512, 21, "first\r\n\r\nsecond\n\x1a");
    std::ofstream(base + ".dbt", std::ios::binary) << memo;

    // The table file: a numeric field and a memo field holding block 1.
    std::string dbf;
    // dBase stores its numbers with the low byte first.
    auto put16 = [&](int v) { dbf += static_cast<char>(v & 0xff), dbf += static_cast<char>(v >> 8); };
    // In dBase III this version byte says that the table has a memo file.
    dbf += '\x83';
    // The length is passed explicitly because the text contains zero bytes, at which a plain
    // literal would end.
    dbf += std::string("\x67\x05\x11\x01\0\0\0", 7);
    // The header size: 32 bytes of fixed header, 32 for each of the two fields and one end byte,
    // 97 in all. The record size below is the delete flag plus field widths 4 and 10, so 15.
    put16(32 * 2 + 33);
    put16(1 + 4 + 10);
    dbf += std::string(20, '\0');
    auto field = [&](const char *name, char type, int len) {
        std::string d(32, '\0');
        d.replace(0, std::strlen(name), name);
        // In a field description the type stands at byte 11 and the width at byte 16, after the
        // name at the start; the other bytes stay zero.
        d[11] = type, d[16] = static_cast<char>(len);
        dbf += d;
    };
    field("NUM", 'N', 4);
    field("NOTES", 'M', 10);
    dbf += '\x0d';
    // The leading blank marks the record as active. The number is right-aligned in 4 places, and
    // the memo field holds its block number in 10.
    dbf += std::string(" ") + "  42" + "         1";
    dbf += std::string("*") + "   0" + "         0";  // deleted
    dbf += '\x1a';
    std::string f = base + ".dbf";
    files.push_back(f);
    std::ofstream(f, std::ios::binary) << dbf;
    QTableP tp = table();
    fp = std::fopen(f.c_str(), "rb");
    ASSERT_EQ(TSreadTable(tp, f.c_str(), fp, TFILE_DBASE3, nullptr), 1);
    std::fclose(fp);
    ASSERT_EQ(tp->ncols, 2);
    ASSERT_EQ(tp->nrows, 1);
    EXPECT_STREQ(tp->cols[0].name, "NUM");
    EXPECT_STREQ(tp->cols[1].name, "Compound Name");
    EXPECT_EQ(tp->cols[1].isname, 1);
    EXPECT_EQ(tp->cols[1].vtype, P_ZVEC);
    const ZVec &zv = TS_TABLE_CELL(tp, 0, 1)->value.zv;
    ASSERT_EQ(zv.size, 2u);
    EXPECT_STREQ(zv.elements[0], "first");
    EXPECT_STREQ(zv.elements[1], "second");
    EXPECT_EQ(TS_TABLE_CELL(tp, 0, 0)->value.l, 42);

    // Without the memo file the table cannot be read.
    std::remove((base + ".dbt").c_str());
    fp = std::fopen(f.c_str(), "rb");
    EXPECT_EQ(TSreadTable(tp, f.c_str(), fp, TFILE_DBASE3, nullptr), 0);
    std::fclose(fp);
}

TEST_F(Tables, RecognitionOfTheFileKinds) {
    // The Kmap line is recognised by its "!", since the same numbers without it give -1. Leading
    // blanks do not hinder the DIF and RVL kinds, and a file too short to tell also gives -1.
    struct Case {
        std::string content;
        int kind;
    } cases[] = {
        {"TAVRIX QSAR Table whatever follows\n", TFILE_BIN},
        {" /ATOMS 1 2\na\nb\nc\n /AUTOCORR 1 3\n", TFILE_RVL},
        {"1 2 3 ! x\n", TFILE_KMAP},
        {"  TABLE\n0,1\n\"t\"\n", TFILE_DIF},
        {"1 2 3\n", -1},
        {"short", -1},
    };
    for (const Case &k : cases) {
        std::string f = tmp(".x");
        std::ofstream(f, std::ios::binary) << k.content;
        EXPECT_EQ(TSdetermineTableFileFormat(f.c_str()), k.kind) << k.content;
    }
    EXPECT_EQ(TSdetermineTableFileFormat("/nonexistent/file"), -1);
}

TEST_F(Tables, CopyIsDeepAndFreeKeepsTheHandle) {
    QTableP tp = table();
    TSaddTableColumns(tp, -1, 1, "s", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    filled(tp, {{"a", {"hello"}}});
    TS_TABLE_CELL(tp, 0, 0)->tag = strdup("t");
    QTableP copy = table();
    ASSERT_EQ(TScopyTable(copy, tp), 1);
    // Changes the source after copying; a copy that shared the string or the cell would change
    // with it.
    TSsetTableData(tp, 0, 0, "changed");
    EXPECT_EQ(text(copy, 0, 0), "hello");
    EXPECT_STREQ(TS_TABLE_CELL(copy, 0, 0)->tag, "t");
    // The handle is kept in a string of its own, so the comparison does not depend on memory that
    // the free call might touch.
    std::string handle = copy->handle;
    // Empties the table but leaves the table object and its handle in place, so the handle still
    // finds it and TearDown can destroy it as usual.
    TSfreeTable(copy, 1);
    EXPECT_EQ(copy->nrows, 0);
    EXPECT_EQ(handle, copy->handle);
    EXPECT_EQ(TStableFromHandle(nullptr, handle.c_str()), copy);
}

}  // namespace
