// The data-table model: the table, column, row and cell records, insertion, removal and moves of
// rows and columns, selection and ranges, and the notices sent to a table's plot function.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tstable.h"
#include "tsattach.h"

// A const at namespace scope would be private to this source unit, and the extern "C" in front
// gives it external linkage. unsetCell and TScopyTableData start from this all-zero record.
extern "C" const TableData td_null = {};

namespace {

// Null and empty strings count as blank, so callers test optional text with this one call and need
// no null check of their own.
bool blank(const char *s) {
    for (; s && *s; ++s)
        if (!std::strchr(" \t\n\r\v\f", *s)) return false;
    return true;
}

// The copy comes from strdup, so its owner releases it with free. A null result means either a
// null source or no memory, which is why the record copiers compare source and result.
char *dupOrNull(const char *s) { return s ? strdup(s) : nullptr; }

// memmove that accepts the null arrays of an empty table when nothing moves.
void moveBytes(void *dst, const void *src, size_t n) {
    if (n) std::memmove(dst, src, n);
}

// A column name as stored: '-' becomes '_', so that names can stand in ranges.
char *columnName(const char *s) {
    char *n = dupOrNull(s);
    // The test of p covers both a null name and a failed copy, since either reaches this loop as
    // null.
    for (char *p = n; p && *p; ++p)
        if (*p == '-') *p = '_';
    return n;
}

// The TD_UNSET mark tells TSfreeTableData that there is nothing to release, so cells may be
// overwritten with this record once their contents have been freed or moved elsewhere.
TableData unsetCell() {
    TableData td = td_null;
    td.state = TD_UNSET;
    return td;
}

void touch(QTableP tp) { tp->date = time(nullptr); }

// Used for a new table and for one just emptied, so that both start with the same display
// settings.
void resetDisplayDefaults(QTableP tp) {
    tp->cmode = CMODE_SPECIAL;
    tp->hmode = HMODE_SPECIAL;
    tp->smode = SMODE_BOX;
    tp->rownametype = 0;
}

bool isPlot(QTableP tp, int c) { return tp->cols[c].type == TCOL_PLOT; }

// Rotates [first, first+count) of an array so that the run starts at dest.
template <typename T> void rotateRun(T *a, int first, int count, int dest) {
    // Both cases rotate only the span between the old and new places, and entries outside it stay
    // put. With A B C D E, first 1, count 2 and dest 3, the span 1..4 is rotated and gives A D E B
    // C, so B now stands at 3. An equal dest changes nothing.
    if (dest < first)
        std::rotate(a + dest, a + first, a + first + count);
    else if (dest > first)
        std::rotate(a + first, a + first + count, a + dest + count);
}

// Normalises a move request; false when it is invalid.
bool moveBounds(int n, int first, int &count, int &dest) {
    // A bad start or a negative dest is refused, while a count or dest that is too large is
    // trimmed. With n 5, first 3, count 9 and dest 4, count becomes 2 and dest becomes 3, the last
    // place where two entries fit.
    if (first < 0 || first >= n || dest < 0) return false;
    if (count > n - first) count = n - first;
    if (count < 1) return false;
    if (dest > n - count) dest = n - count;
    return true;
}

// The move notices after a rotation: the run and the entries it passed over, each with its offset
// from the old position. horiz selects columns.
void moveNotices(QTableP tp, int first, int count, int dest, bool columns) {
    // TSmovePlots walks the new positions and adds off to get the old ones, so off is old minus
    // new. An empty span is dropped here.
    auto send = [&](int lo, int hi, int off) {
        if (lo > hi) return;
        if (columns)
            TSmovePlots(tp, 0, tp->nrows - 1, lo, hi, 0, off, 0, 0);
        else
            TSmovePlots(tp, lo, hi, 0, tp->ncols - 1, off, 0, 0, 0);
    };
    // For first 1, count 2 and dest 3, the run now at 3..4 is reported with offset -2 (it was at
    // 1..2), and the two passed entries now at 1..2 with offset +2 (they were at 3..4).
    send(dest, dest + count - 1, first - dest);
    if (dest < first)
        send(dest + count, first + count - 1, -count);
    else
        send(first, dest - 1, count);
}

// The maximal runs of selected entries, in index order.
std::vector<std::pair<int, int>> selectedRuns(int n, auto selected) {
    // The runs are collected before anything moves, because the selection flags travel with their
    // records and would be met again during a scan of the changing table.
    std::vector<std::pair<int, int>> runs;
    for (int i = 0; i < n;) {
        if (!selected(i)) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && selected(j)) ++j;
        runs.emplace_back(i, j - i);
        i = j;
    }
    return runs;
}

// Moves every run of the selection once, in order, each behind the previous one. ids follows the
// entries through the moves so that later runs are found where the earlier moves left them.
int moveSelection(int n, std::vector<std::pair<int, int>> runs, int dest, auto mover) {
    // With n 6, entries 1 and 4 selected and dest 0, the first move gives the order 1 0 2 3 4 5
    // and sets dest to 1. Entry 4 is then found at index 4 and moved to 1, giving 1 4 0 2 3 5.
    std::vector<int> ids(n);
    for (int i = 0; i < n; ++i) ids[i] = i;
    for (auto [start, len] : runs) {
        int at = static_cast<int>(std::find(ids.begin(), ids.end(), start) - ids.begin());
        // This is the same limit that moveBounds applies inside the mover. The two must agree, or
        // ids would no longer mirror the real order of the table.
        int d = std::min(dest, n - len);
        // A refused move ends the work at once, and the runs moved before it stay where they are.
        if (!mover(at, len, d)) return 0;
        rotateRun(ids.data(), at, len, d);
        dest = d + len;
    }
    return 1;
}

// Removes each maximal run of selected entries with one call, from the last index down.
int deleteSelection(int n, auto selected, auto remove) {
    // Going down keeps the indexes still to be visited valid, since a removal shifts only what
    // lies above it. With 1, 2 and 5 selected out of 6, the calls are remove(5, 1) and then
    // remove(1, 2).
    for (int i = n - 1; i >= 0;) {
        if (!selected(i)) {
            --i;
            continue;
        }
        int lo = i;
        while (lo > 0 && selected(lo - 1)) --lo;
        if (!remove(lo, i - lo + 1)) return 0;
        i = lo - 1;
    }
    return 1;
}

// Makes room for newcount rows at the present column count, without changing nrows or filling the
// new slots. On failure the old arrays are still in place and owned by the table, so the caller
// can free them in the normal way.
bool growRows(QTableP tp, int newcount) {
    if (newcount > tp->nrows_alloc) {
        int cap = newcount + 10;
        void *p = std::realloc(tp->rows, sizeof(RowInfo) * static_cast<size_t>(cap));
        if (!p) return false;
        // Stored at once, because realloc has already released the old block. If the cell array
        // fails to grow below, the table must already point at the new row array.
        tp->rows = static_cast<RowInfo *>(p);
        tp->nrows_alloc = cap;
    }
    // Cells have a capacity of their own, as it depends on both dimensions. Ten spare rows are
    // added: with 3 columns, growing to 1 row reserves 11 rows and 33 cells, so later additions up
    // to row 11 need no realloc.
    size_t need = static_cast<size_t>(newcount) * static_cast<size_t>(tp->ncols);
    if (need > static_cast<size_t>(tp->ncells_alloc)) {
        size_t cap = static_cast<size_t>(newcount + 10) * static_cast<size_t>(tp->ncols);
        void *p = std::realloc(tp->data, sizeof(TableData) * cap);
        if (!p) return false;
        tp->data = static_cast<TableData *>(p);
        tp->ncells_alloc = static_cast<int>(cap);
    }
    return true;
}

// The counterpart of growRows, with one spare column instead of ten rows: for 4 rows, growing to 3
// columns reserves 4 column records and 16 cells. It only enlarges the block; the cells keep the
// old row stride until TSaddTableColumns lays them out again.
bool growColumns(QTableP tp, int newcount) {
    if (newcount > tp->ncols_alloc) {
        int cap = newcount + 1;
        void *p = std::realloc(tp->cols, sizeof(ColumnInfo) * static_cast<size_t>(cap));
        if (!p) return false;
        tp->cols = static_cast<ColumnInfo *>(p);
        tp->ncols_alloc = cap;
    }
    size_t need = static_cast<size_t>(newcount) * static_cast<size_t>(tp->nrows);
    if (need > static_cast<size_t>(tp->ncells_alloc)) {
        size_t cap = static_cast<size_t>(newcount + 1) * static_cast<size_t>(tp->nrows);
        void *p = std::realloc(tp->data, sizeof(TableData) * cap);
        if (!p) return false;
        tp->data = static_cast<TableData *>(p);
        tp->ncells_alloc = static_cast<int>(cap);
    }
    return true;
}

// Adds to the selection and clears nothing. For "all" on an empty table the decoder yields 0..-1,
// so the loop does not run and the call still succeeds.
int selectRange(QTableP tp, const char *text, bool rows) {
    int first, last;
    if (!(rows ? TSdecodeTableRowRange(tp, text, &first, &last) : TSdecodeTableColumnRange(tp, text, &first, &last)))
        return 0;
    for (int i = first; i <= last; ++i) {
        if (rows)
            tp->rows[i].flags |= TROWF_SELECTED;
        else
            tp->cols[i].flags |= TCOLF_SELECTED;
    }
    return 1;
}

// A blank list means the whole table. Otherwise each item goes through the single-range function,
// so type names, ensemble handles and ranges may be mixed. The first item that fails ends the
// loop, but what earlier items selected stays selected.
int selectList(QTableP tp, const char *list, bool rows) {
    if (blank(list)) {
        if (rows)
            TSselectAllTableRows(tp);
        else
            TSselectAllTableColumns(tp);
        return 1;
    }
    int n = 0;
    char **items = nullptr;
    if (!strsplit(list, " \t\n\r,", &n, &items)) return 0;
    int ok = 1;
    for (int i = 0; i < n && ok; ++i)
        ok = rows ? TSselectTableRowRange(tp, items[i]) : TSselectTableColumnRange(tp, items[i]);
    std::free(items);
    return ok;
}

// Turns "end", "last", a number or a name into an index, with -1 for no match. The order matters:
// a name that reads as an integer or as one of the two keywords is not reached by name, and of
// equal names the first one wins.
int decodeIndex(const char *text, int count, auto nameAt) {
    if (blank(text)) return -1;
    // On an empty table this gives -1, which the callers read as not found.
    if (!strlazycmp(text, "end") || !strlazycmp(text, "last")) return count - 1;
    if (isinteger(text, 0)) {
        long v = std::strtol(text, nullptr, 10);
        return v >= 0 && v < count ? static_cast<int>(v) : -1;
    }
    for (int i = 0; i < count; ++i)
        if (!xstrcmp(nameAt(i), text)) return i;
    return -1;
}

// Writes first and last only on success. Blank text and "all" cover everything, and on an empty
// table they return 1 with the empty range 0..-1, so callers must loop with i <= last and not
// assume that first is a valid index.
int decodeRange(const char *text, int count, int *first, int *last, auto decode) {
    if (blank(text) || !strlazycmp(text, "all")) {
        *first = 0;
        *last = count - 1;
        return 1;
    }
    // The first dash splits the text, so a name containing one would be cut in two. That is why
    // columnName replaces dashes when a column is stored.
    const char *dash = std::strchr(text, '-');
    if (!dash) {
        int i = decode(text);
        if (i < 0) return 0;
        *first = *last = i;
        return 1;
    }
    std::string left(text, dash), right(dash + 1);
    // An open side stands for the first or last entry. With 5 entries, "2-" gives 2..4, "-3" gives
    // 0..3 and "-" gives 0..4. A reversed range such as "3-1" is refused, not swapped.
    int a = left.empty() ? 0 : decode(left.c_str());
    int b = right.empty() ? count - 1 : decode(right.c_str());
    if (a < 0 || b < 0 || a > b) return 0;
    *first = a;
    *last = b;
    return 1;
}

}  // namespace

extern "C" {

// ---- Records ----

void TSinitRowInfo(RowInfo *ri) {
    // Does not free anything, so use it on raw or already released storage. The row starts
    // unbound, and while that flag is set TSfreeTableData and TSmovePlots send no notices for its
    // plots.
    std::memset(ri, 0, sizeof *ri);
    ri->label = -1;
    ri->attach = P_ENS;
    ri->flags = TROWF_UNBOUND;
    ri->height = -1;
}

void TSfreeRowInfo(RowInfo *ri) {
    std::free(ri->name);
    // Resetting the record leaves a null name, so freeing it a second time does no harm. It also
    // sets the unbound flag, so the cells of the row must be freed before this call.
    TSinitRowInfo(ri);
}

// The old contents of dst are overwritten without being freed, so dst must own nothing. The name
// gets its own copy, while other pointers such as ep are shared with the source. Returns 0 if the
// name could not be copied.
int TScopyRowInfo(RowInfo *dst, const RowInfo *src) {
    *dst = *src;
    dst->name = dupOrNull(src->name);
    return !src->name || dst->name;
}

void TSinitColumnInfo(ColumnInfo *ci) {
    std::memset(ci, 0, sizeof *ci);
    ci->vtype = P_STRING;
    ci->length = -1;
    ci->precision = -1;
    ci->width = -1;
}

void TSfreeColumnInfo(ColumnInfo *ci) {
    std::free(ci->name);
    std::free(ci->formula);
    TSinitColumnInfo(ci);
}

// As with rows, dst must own nothing beforehand. Name and formula are duplicated because
// TSfreeColumnInfo frees them; ps and labelps keep pointing at the same objects as the source.
int TScopyColumnInfo(ColumnInfo *dst, const ColumnInfo *src) {
    *dst = *src;
    dst->name = dupOrNull(src->name);
    dst->formula = dupOrNull(src->formula);
    return (!src->name || dst->name) && (!src->formula || dst->formula);
}

// vtype has to be the type of the column the source cell belongs to, because the cell itself does
// not record how its value is to be read. The previous tag and value of dst are not released.
int TScopyTableData(QTableP tp, TableData *dst, const TableData *src, int vtype) {
    (void)tp;
    *dst = td_null;
    dst->tag = dupOrNull(src->tag);
    if (src->state & TD_UNSET) return 1;
    // The source is const, so a local copy supplies the address that is handed to the duplicator.
    pval v = src->value;
    return TSvalueDuplicate(vtype, &dst->value, &v, "TScopyTableData", nullptr);
}

// ---- Life cycle ----

QTableP TScreateTable(ErrorFuncP errf) {
    // The zeroed block gives null arrays and zero counts, which is the empty state that the growth
    // functions and TSfreeTable build on.
    auto tp = static_cast<QTableP>(std::calloc(1, sizeof(QTable)));
    if (!tp) {
        TSerror(errf, 1);
        return nullptr;
    }
    TSinitBiography(&tp->bio, 0, 1);
    resetDisplayDefaults(tp);
    touch(tp);
    return tp;
}

// Empties the table but keeps tp itself allocated and ready for reuse. With all set to 0, the
// callbacks and the linked variable survive; otherwise they go too.
int TSfreeTable(QTableP tp, int all) {
    if (!tp) return 0;
    TSfreeBiography(&tp->bio, 1);
    TSinitBiography(&tp->bio, 0, 1);
    // Cells go first, while the records they depend on still exist: the column says how to free a
    // value, and the row flag and plotfunc decide whether a destroy notice is sent.
    for (int r = 0; r < tp->nrows; ++r)
        for (int c = 0; c < tp->ncols; ++c) TSfreeTableData(tp, r, c);
    for (int c = 0; c < tp->ncols; ++c) TSfreeColumnInfo(&tp->cols[c]);
    for (int r = 0; r < tp->nrows; ++r) TSfreeRowInfo(&tp->rows[r]);
    std::free(tp->cols);
    std::free(tp->rows);
    std::free(tp->data);
    tp->cols = nullptr;
    tp->rows = nullptr;
    tp->data = nullptr;
    std::free(tp->filename);
    tp->filename = nullptr;
    if (all) {
        std::free(tp->changecallback);
        std::free(tp->plotfunc);
        tp->changecallback = tp->plotfunc = nullptr;
        if (tp->variable) {
            // The trace goes first, so that the unset does not come back to this table.
            std::string name = tp->variable;
            TSupdateVariable(globcontrol.tclip, tp, nullptr);
            if (globcontrol.tclip && !blank(name.c_str()))
                Tcl_UnsetVar(globcontrol.tclip, name.c_str(), TCL_GLOBAL_ONLY);
        }
    }
    // The counts are cleared after the loops that need them. Capacities must drop to zero along
    // with the freed arrays, or the next growth would take the null arrays for large enough.
    tp->ncols = tp->nrows = tp->ncols_alloc = tp->nrows_alloc = tp->ncells_alloc = 0;
    tp->spareflags = 0;
    tp->filekind = 0;
    tp->editable = 0;
    resetDisplayDefaults(tp);
    touch(tp);
    return 1;
}

int TSdestroyTable(QTableP tp) {
    if (!tp) return 0;
    // This runs before the handle is cleared, because the destroy notices it sends contain the
    // handle.
    TSfreeTable(tp, 1);
    // TSfreeTable leaves a freshly initialised biography behind for reuse, and this call releases
    // that one.
    TSfreeBiography(&tp->bio, 1);
    std::free(tp->sparetext);
    Tcl_ClearHandle(tp->handle);
    // The hook receives a table that is already emptied and is freed right after, so it must not
    // keep the pointer.
    if (tp->destroyfunc) tp->destroyfunc(tp);
    std::free(tp);
    return 1;
}

int TScopyTable(QTableP dst, QTableP src) {
    // Copying a table onto itself is refused, since emptying the destination would destroy the
    // source.
    if (!dst || !src || dst == src) return 0;
    TSfreeTable(dst, 1);
    TScopyBiography(&dst->bio, &src->bio);
    size_t ncells = static_cast<size_t>(src->nrows) * static_cast<size_t>(src->ncols);
    // An array of size zero stays null, so the test below asks for a pointer only where something
    // was needed.
    if (src->ncols) dst->cols = static_cast<ColumnInfo *>(std::calloc(src->ncols, sizeof(ColumnInfo)));
    if (src->nrows) dst->rows = static_cast<RowInfo *>(std::calloc(src->nrows, sizeof(RowInfo)));
    if (ncells) dst->data = static_cast<TableData *>(std::calloc(ncells, sizeof(TableData)));
    if ((src->ncols && !dst->cols) || (src->nrows && !dst->rows) || (ncells && !dst->data)) {
        // The counts of dst are still zero here, so TSfreeTable would not walk these arrays. They
        // are released first, and the call then takes back the biography that was copied above.
        std::free(dst->cols), std::free(dst->rows), std::free(dst->data);
        dst->cols = nullptr, dst->rows = nullptr, dst->data = nullptr;
        TSfreeTable(dst, 1);
        return 0;
    }
    // Capacities equal the sizes in use, with no spare, so the first row or column added to the
    // copy reallocates.
    dst->ncols = dst->ncols_alloc = src->ncols;
    dst->nrows = dst->nrows_alloc = src->nrows;
    dst->ncells_alloc = static_cast<int>(ncells);
    for (int c = 0; c < src->ncols; ++c) TScopyColumnInfo(&dst->cols[c], &src->cols[c]);
    for (int r = 0; r < src->nrows; ++r) TScopyRowInfo(&dst->rows[r], &src->rows[r]);
    for (int r = 0; r < src->nrows; ++r)
        for (int c = 0; c < src->ncols; ++c)
            TScopyTableData(dst, TS_TABLE_CELL(dst, r, c), TS_TABLE_CELL(src, r, c), src->cols[c].vtype);
    dst->spareflags = src->spareflags;
    dst->cmode = src->cmode;
    dst->hmode = src->hmode;
    dst->smode = src->smode;
    dst->rownametype = src->rownametype;
    dst->editable = src->editable;
    // TSfreeTable leaves sparetext alone, so the old one is released here. The callback strings
    // below were already freed and set to null by it.
    std::free(dst->sparetext);
    dst->sparetext = dupOrNull(src->sparetext);
    dst->changecallback = dupOrNull(src->changecallback);
    dst->variable = dupOrNull(src->variable);
    dst->plotfunc = dupOrNull(src->plotfunc);
    dst->sparecount = 0;
    touch(dst);
    return 1;
}

// ---- Cells and notices ----

int TSsendPlotNotice(QTableP tp, const char *verb, int row, int col, int row2, int col2) {
    // Returns 1 when a command was run, whatever its outcome, and 0 when the table has no plot
    // function. Row and col must lie inside the table, as the tag is read from that cell.
    if (!tp || blank(tp->plotfunc)) return 0;
    const TableData *td = TS_TABLE_CELL(tp, row, col);
    std::string words[7] = {verb, tp->handle, blank(td->tag) ? "" : td->tag, std::to_string(row),
                            std::to_string(col), std::to_string(row2), std::to_string(col2)};
    // A negative row2 leaves out the second position, as the destroy notice does.
    int n = row2 < 0 ? 5 : 7;
    const char *argv[7];
    for (int i = 0; i < n; ++i) argv[i] = words[i].c_str();
    // Tcl_Merge quotes each word, so a tag with spaces stays one argument. The plot function is
    // put in front unquoted and may hold several words. With "draw", handle t1, tag "a b", row 2
    // and column 0, destroy gives: draw destroy t1 {a b} 2 0
    char *tail = Tcl_Merge(n, argv);
    std::string cmd = std::string(tp->plotfunc) + " " + tail;
    Tcl_Free(tail);
    TSsilentTclCmd(cmd.c_str(), 1);
    return 1;
}

void TSrunTableChangeCallback(QTableP tp) {
    if (!tp || blank(tp->changecallback)) return;
    const char *w[] = {tp->handle};
    char *tail = Tcl_Merge(1, w);
    std::string cmd = std::string(tp->changecallback) + " " + tail;
    Tcl_Free(tail);
    TSsilentTclCmd(cmd.c_str(), 1);
}

// Overwrites the cell without freeing it, so a cell that holds a value or tag has to go through
// TSfreeTableData instead.
int TSinitTableData(QTableP tp, int row, int col) {
    *TS_TABLE_CELL(tp, row, col) = unsetCell();
    return 1;
}

int TSfreeTableData(QTableP tp, int row, int col) {
    TableData *td = TS_TABLE_CELL(tp, row, col);
    if (td->state & TD_UNSET) return 1;
    const ColumnInfo &ci = tp->cols[col];
    if (ci.type == TCOL_PLOT) {
        // Sent before the value and tag are freed, since the notice reads the tag from the cell.
        // The row and column must still be the ones the plot function knows, so removals free
        // cells before shifting any.
        if (!(tp->rows[row].flags & TROWF_UNBOUND)) TSsendPlotNotice(tp, "destroy", row, col, -1, -1);
        std::free(td->value.s);
    } else {
        // Columns of type none hold no values of their own, but a table file may give them some.
        TSfreePropValue(&td->value, ci.vtype, nullptr);
    }
    std::free(td->tag);
    *td = unsetCell();
    return 1;
}

int TSmovePlots(QTableP tp, int firstrow, int lastrow, int firstcol, int lastcol, int oldrowoff, int oldcoloff,
                int newrowoff, int newcoloff) {
    // Call this after the table has been rearranged: the ranges name the present positions, and
    // the offsets turn them into the old and new positions in the notice. Ranges are clipped to
    // the table, so an empty one with last below first sends nothing. Returns the number of
    // notices.
    if (!tp || blank(tp->plotfunc)) return 0;
    int sent = 0;
    for (int r = std::max(firstrow, 0); r <= lastrow && r < tp->nrows; ++r) {
        if (tp->rows[r].flags & TROWF_UNBOUND) continue;
        for (int c = std::max(firstcol, 0); c <= lastcol && c < tp->ncols; ++c) {
            if (!isPlot(tp, c)) continue;
            const TableData *td = TS_TABLE_CELL(tp, r, c);
            std::string words[7] = {"move", tp->handle, blank(td->tag) ? "" : td->tag,
                                    std::to_string(r + oldrowoff), std::to_string(c + oldcoloff),
                                    std::to_string(r + newrowoff), std::to_string(c + newcoloff)};
            const char *argv[7];
            for (int i = 0; i < 7; ++i) argv[i] = words[i].c_str();
            char *tail = Tcl_Merge(7, argv);
            std::string cmd = std::string(tp->plotfunc) + " " + tail;
            Tcl_Free(tail);
            TSsilentTclCmd(cmd.c_str(), 1);
            ++sent;
        }
    }
    return sent;
}

int TSsetFirstEnsMark(QTableP tp) {
    int n = 0;
    for (int r = 0; r < tp->nrows; ++r) {
        RowInfo &ri = tp->rows[r];
        // The cast makes the mask as wide as unsigned long before it is inverted, so that the
        // upper bits of the flags are not cleared by a narrower type.
        ri.flags &= ~static_cast<unsigned long>(TROWF_FIRSTENS);
        ri.ensnum = 0;
        if (!ri.ep) continue;
        // The earliest row with the same ensemble passes on its number. Rows with ensembles A, B,
        // none, A get 1, 2, 0, 1, the first two are marked, and the result is 2. Zero stands for a
        // row without an ensemble.
        for (int k = 0; k < r; ++k)
            if (tp->rows[k].ep == ri.ep) {
                ri.ensnum = tp->rows[k].ensnum;
                break;
            }
        if (!ri.ensnum) {
            ri.ensnum = ++n;
            ri.flags |= TROWF_FIRSTENS;
        }
    }
    return n;
}

// ---- Columns ----

int TSaddTableColumns(QTableP tp, int pos, int count, const char *name, int type, int vtype, PropStaticP ps,
                      int length, int precision, ErrorFuncP errf) {
    (void)errf;
    if (!tp) return 0;
    TStrace(0x20000, "add %d columns at pos %d", count, pos);
    if (count < 1) return 1;
    // A position outside the table, such as -1, means append.
    if (pos < 0 || pos > tp->ncols) pos = tp->ncols;
    int oldn = tp->ncols, newn = oldn + count;
    if (!growColumns(tp, newn)) {
        // When memory runs out the whole table is emptied, callbacks included, so after a result
        // of 0 the caller's old row and column indexes are no longer valid.
        TSfreeTable(tp, 1);
        return 0;
    }
    moveBytes(tp->cols + pos + count, tp->cols + pos, sizeof(ColumnInfo) * static_cast<size_t>(oldn - pos));
    for (int c = pos; c < pos + count; ++c) {
        ColumnInfo &ci = tp->cols[c];
        // The gap still holds byte copies of the columns just shifted. They are initialised and
        // not freed, because their name and formula now belong to the shifted records.
        TSinitColumnInfo(&ci);
        ci.type = type;
        ci.vtype = vtype;
        ci.ps = ps;
        // A given name wins over the one from the property, and with neither the column stays
        // unnamed. Precision follows the same idea: -1 takes the property's own.
        const char *nm = name ? name : (ps ? ps->bio.name : nullptr);
        ci.name = columnName(nm);
        ci.labelps = ps ? TSgetLabelPropToAttachment(ps->pattach) : nullptr;
        ci.length = length;
        ci.precision = (precision == -1 && ps) ? ps->precision : precision;
    }
    // Re-lay the cells from the back so that nothing is overwritten before it moved.
    for (int r = tp->nrows - 1; r >= 0; --r)
        for (int c = newn - 1; c >= 0; --c) {
            // Inserting one column at 1 into two rows a b / c d writes d, a gap, c, b, a gap, a,
            // from index 5 down to 0. The target index is at or above its source, so going down
            // reads each source before it is overwritten.
            TableData *dst = &tp->data[static_cast<size_t>(r) * newn + c];
            if (c >= pos && c < pos + count)
                *dst = unsetCell();
            else
                *dst = tp->data[static_cast<size_t>(r) * oldn + (c < pos ? c : c - count)];
        }
    // The new count must be in place before the notices, since TSmovePlots clips by ncols and the
    // cells already use the new stride.
    tp->ncols = newn;
    TSmovePlots(tp, 0, tp->nrows - 1, pos + count, newn - 1, 0, -count, 0, 0);
    TSrunTableChangeCallback(tp);
    touch(tp);
    TStrace(0x20000, "table column added");
    return 1;
}

int TSremoveTableColumns(QTableP tp, int first, int count) {
    if (!tp || first < 0) return 0;
    // A start beyond the last column counts as nothing to do and succeeds, whereas
    // TSremoveTableRows refuses it.
    if (first >= tp->ncols) return 1;
    if (count > tp->ncols - first) count = tp->ncols - first;
    if (count < 1) return 1;
    for (int r = 0; r < tp->nrows; ++r)
        for (int c = first; c < first + count; ++c) TSfreeTableData(tp, r, c);
    int oldn = tp->ncols, newn = oldn - count;
    // The rows close up from the front, where the target is at or below its source. Removing
    // column 1 from a b c / d e f leaves a c d f in slots 0 to 3, and slots 4 and 5 become unset
    // below.
    for (int r = 0; r < tp->nrows; ++r)
        for (int c = 0; c < newn; ++c)
            tp->data[static_cast<size_t>(r) * newn + c] =
                tp->data[static_cast<size_t>(r) * oldn + (c < first ? c : c + count)];
    for (size_t i = static_cast<size_t>(tp->nrows) * newn; i < static_cast<size_t>(tp->nrows) * oldn; ++i)
        tp->data[i] = unsetCell();
    for (int c = first; c < first + count; ++c) TSfreeColumnInfo(&tp->cols[c]);
    moveBytes(tp->cols + first, tp->cols + first + count, sizeof(ColumnInfo) * static_cast<size_t>(oldn - first - count));
    // The records past the new end are leftover copies of shifted ones, so they are reset without
    // freeing the strings they share.
    for (int c = newn; c < oldn; ++c) TSinitColumnInfo(&tp->cols[c]);
    tp->ncols = newn;
    TSmovePlots(tp, 0, tp->nrows - 1, first, newn - 1, 0, count, 0, 0);
    touch(tp);
    return 1;
}

int TSmoveTableColumns(QTableP tp, int first, int count, int dest) {
    if (!tp || !moveBounds(tp->ncols, first, count, dest)) return 0;
    if (dest == first) return 1;
    rotateRun(tp->cols, first, count, dest);
    // The cells of each row turn exactly as the column records did, which keeps each value under
    // the column whose vtype describes it.
    for (int r = 0; r < tp->nrows; ++r) rotateRun(TS_TABLE_CELL(tp, r, 0), first, count, dest);
    moveNotices(tp, first, count, dest, true);
    touch(tp);
    return 1;
}

int TSdeleteSelectedTableColumns(QTableP tp) {
    if (!tp) return 0;
    return deleteSelection(
        tp->ncols, [tp](int i) { return (tp->cols[i].flags & TCOLF_SELECTED) != 0; },
        [tp](int first, int n) { return TSremoveTableColumns(tp, first, n); });
}

int TSmoveSelectedTableColumns(QTableP tp, int dest) {
    if (!tp) return 0;
    auto runs = selectedRuns(tp->ncols, [tp](int i) { return (tp->cols[i].flags & TCOLF_SELECTED) != 0; });
    return moveSelection(tp->ncols, runs, dest, [tp](int f, int n, int d) { return TSmoveTableColumns(tp, f, n, d); });
}

// ---- Rows ----

int TSaddTableRows(QTableP tp, int pos, int count, const char *name) {
    if (!tp) return 0;
    if (count < 1) return 1;
    if (pos < 0 || pos > tp->nrows) pos = tp->nrows;
    int newn = tp->nrows + count;
    if (!growRows(tp, newn)) {
        TSfreeTable(tp, 1);
        return 0;
    }
    size_t nc = static_cast<size_t>(tp->ncols);
    moveBytes(tp->rows + pos + count, tp->rows + pos, sizeof(RowInfo) * static_cast<size_t>(tp->nrows - pos));
    // Rows lie one after another with a stride of nc cells, so whole rows shift in one block and
    // no new layout is needed, unlike for columns.
    moveBytes(tp->data + (pos + count) * nc, tp->data + pos * nc,
                 sizeof(TableData) * nc * static_cast<size_t>(tp->nrows - pos));
    for (int r = pos; r < pos + count; ++r) {
        // As with new columns, the slots hold copies of rows that have moved on, so they are
        // initialised without freeing.
        TSinitRowInfo(&tp->rows[r]);
        tp->rows[r].name = dupOrNull(name);
        for (size_t c = 0; c < nc; ++c) tp->data[r * nc + c] = unsetCell();
    }
    tp->nrows = newn;
    TSmovePlots(tp, pos + count, newn - 1, 0, tp->ncols - 1, -count, 0, 0, 0);
    touch(tp);
    return 1;
}

int TSremoveTableRows(QTableP tp, int first, int count) {
    // The run must lie wholly inside the table; it is not trimmed as it is for columns.
    if (!tp || first < 0 || first >= tp->nrows || count < 0 || first + count > tp->nrows) return 0;
    if (count == 0) return 1;
    for (int r = first; r < first + count; ++r) {
        for (int c = 0; c < tp->ncols; ++c) TSfreeTableData(tp, r, c);
        // The row record goes after its cells, since resetting it marks the row unbound and would
        // silence their destroy notices.
        TSfreeRowInfo(&tp->rows[r]);
    }
    size_t nc = static_cast<size_t>(tp->ncols);
    int tail = tp->nrows - first - count;
    moveBytes(tp->rows + first, tp->rows + first + count, sizeof(RowInfo) * static_cast<size_t>(tail));
    moveBytes(tp->data + first * nc, tp->data + (first + count) * nc, sizeof(TableData) * nc * tail);
    for (int r = tp->nrows - count; r < tp->nrows; ++r) {
        TSinitRowInfo(&tp->rows[r]);
        for (size_t c = 0; c < nc; ++c) tp->data[r * nc + c] = unsetCell();
    }
    tp->nrows -= count;
    TSmovePlots(tp, first, tp->nrows - 1, 0, tp->ncols - 1, count, 0, 0, 0);
    touch(tp);
    return 1;
}

// Moves the cells alone, leaving the row records, the date and the plot function untouched.
// TSmoveTableRows uses it for the data half of a full row move.
int TSmoveTableData(QTableP tp, int first, int count, int dest) {
    if (!tp || !moveBounds(tp->nrows, first, count, dest)) return 0;
    size_t nc = static_cast<size_t>(tp->ncols);
    // Without columns the cell array may be null, so it is not touched.
    if (nc == 0 || dest == first) return 1;
    TableData *d = tp->data;
    if (dest < first)
        std::rotate(d + dest * nc, d + first * nc, d + (first + count) * nc);
    else
        std::rotate(d + first * nc, d + (first + count) * nc, d + (dest + count) * nc);
    return 1;
}

int TSmoveTableRows(QTableP tp, int first, int count, int dest, int notify) {
    if (!tp || !moveBounds(tp->nrows, first, count, dest)) return 0;
    if (dest == first) return 1;
    rotateRun(tp->rows, first, count, dest);
    // The bounds are already normalised, so the second check inside changes nothing and cells and
    // records turn by the same amount.
    TSmoveTableData(tp, first, count, dest);
    if (notify) moveNotices(tp, first, count, dest, false);
    touch(tp);
    return 1;
}

int TSswapTableRows(QTableP tp, int a, int b) {
    if (!tp || a < 0 || b < 0 || a >= tp->nrows || b >= tp->nrows) return 0;
    // Besides saving work, this keeps std::swap_ranges from getting two overlapping ranges, which
    // it does not allow.
    if (a == b) return 1;
    std::swap(tp->rows[a], tp->rows[b]);
    std::swap_ranges(TS_TABLE_CELL(tp, a, 0), TS_TABLE_CELL(tp, a, 0) + tp->ncols, TS_TABLE_CELL(tp, b, 0));
    return 1;
}

int TSdeleteSelectedTableRows(QTableP tp) {
    if (!tp) return 0;
    return deleteSelection(
        tp->nrows, [tp](int i) { return (tp->rows[i].flags & TROWF_SELECTED) != 0; },
        [tp](int first, int n) { return TSremoveTableRows(tp, first, n); });
}

int TSmoveSelectedTableRows(QTableP tp, int dest) {
    if (!tp) return 0;
    auto runs = selectedRuns(tp->nrows, [tp](int i) { return (tp->rows[i].flags & TROWF_SELECTED) != 0; });
    return moveSelection(tp->nrows, runs, dest, [tp](int f, int n, int d) { return TSmoveTableRows(tp, f, n, d, 1); });
}

// ---- Selection and ranges ----

void TSselectAllTableRows(QTableP tp) {
    for (int r = 0; r < tp->nrows; ++r) tp->rows[r].flags |= TROWF_SELECTED;
}
void TSselectAllTableColumns(QTableP tp) {
    for (int c = 0; c < tp->ncols; ++c) tp->cols[c].flags |= TCOLF_SELECTED;
}
void TSdeselectAllTableRows(QTableP tp) {
    for (int r = 0; r < tp->nrows; ++r) tp->rows[r].flags &= ~static_cast<unsigned long>(TROWF_SELECTED);
}
void TSdeselectAllTableColumns(QTableP tp) {
    for (int c = 0; c < tp->ncols; ++c) tp->cols[c].flags &= ~static_cast<unsigned long>(TCOLF_SELECTED);
}
void TSselectTable(QTableP tp) {
    TSselectAllTableRows(tp);
    TSselectAllTableColumns(tp);
}
void TSdeselectTable(QTableP tp) {
    TSdeselectAllTableRows(tp);
    TSdeselectAllTableColumns(tp);
}
int TScountSelectedTableRows(QTableP tp) {
    int n = 0;
    for (int r = 0; r < tp->nrows; ++r) n += (tp->rows[r].flags & TROWF_SELECTED) != 0;
    return n;
}
int TScountSelectedTableColumns(QTableP tp) {
    int n = 0;
    for (int c = 0; c < tp->ncols; ++c) n += (tp->cols[c].flags & TCOLF_SELECTED) != 0;
    return n;
}

int TSdecodeTableRow(QTableP tp, const char *text) {
    return decodeIndex(text, tp->nrows, [tp](int i) { return tp->rows[i].name; });
}

int TSdecodeTableColumn(QTableP tp, const char *text) {
    return decodeIndex(text, tp->ncols, [tp](int i) { return tp->cols[i].name; });
}

int TSdecodeTableRowRange(QTableP tp, const char *text, int *first, int *last) {
    return decodeRange(text, tp->nrows, first, last, [tp](const char *s) { return TSdecodeTableRow(tp, s); });
}

int TSdecodeTableColumnRange(QTableP tp, const char *text, int *first, int *last) {
    return decodeRange(text, tp->ncols, first, last, [tp](const char *s) { return TSdecodeTableColumn(tp, s); });
}

int TSselectTableColumnRange(QTableP tp, const char *text) {
    if (blank(text)) {
        TSselectAllTableColumns(tp);
        return 1;
    }
    bool negate = text[0] == '!';
    // A column type is tried before a name or index, so a column named like a type is not reached
    // by that name. A leading '!' selects the columns of all other types; if no type matches, the
    // text goes on unchanged, '!' included.
    int type = decode_enum(negate ? text + 1 : text, TS_TABLE_COLUMN_TYPES);
    if (type >= 0) {
        for (int c = 0; c < tp->ncols; ++c)
            if ((tp->cols[c].type == type) != negate) tp->cols[c].flags |= TCOLF_SELECTED;
        return 1;
    }
    return selectRange(tp, text, false);
}

int TSselectTableRowRange(QTableP tp, const char *text) {
    if (blank(text)) {
        TSselectAllTableRows(tp);
        return 1;
    }
    // Text that begins with "ens" or "!ens" is taken as an ensemble handle and does not reach the
    // row names. The negated form passes over rows without an ensemble. Both succeed even when no
    // row matches.
    if (!std::strncmp(text, "!ens", 4)) {
        for (int r = 0; r < tp->nrows; ++r)
            if (tp->rows[r].ep && std::strcmp(tp->rows[r].ep->handle, text + 1)) tp->rows[r].flags |= TROWF_SELECTED;
        return 1;
    }
    if (!std::strncmp(text, "ens", 3)) {
        for (int r = 0; r < tp->nrows; ++r)
            if (tp->rows[r].ep && !std::strcmp(tp->rows[r].ep->handle, text)) tp->rows[r].flags |= TROWF_SELECTED;
        return 1;
    }
    return selectRange(tp, text, true);
}

int TSselectTableRowRangeList(QTableP tp, const char *list) { return selectList(tp, list, true); }
int TSselectTableColumnRangeList(QTableP tp, const char *list) { return selectList(tp, list, false); }

}  // extern "C"
