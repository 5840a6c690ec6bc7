// The qtable subcommands that work on rows, columns and cells: adding, removing and moving them,
// filling rows from ensembles, cells, tags, row and column attributes, normalisation, search,
// sort and shuffle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "qtable_internal.h"
#include "tsinterface.h"
#include "tsscript.h"

using qtable::blank;
using qtable::Call;
using qtable::updateVariable;

namespace {

bool seeded = false;  // whether randomize has seeded the generator in this process

constexpr const char *kColGetAttrs = "format,formula,index,isname,length,name,precision,property,type,valuetype,width";
// The same words as in kColGetAttrs without index, which is the column's position and changes
// through movecol, not through colset.
constexpr const char *kColSetAttrs = "format,formula,isname,length,name,precision,property,type,valuetype,width";

// Replaces an owned string; a null text clears it. The old string is freed before the new one is
// copied, so text must not point into slot. For columns hyphens become underscores, so
// "mol-weight" is stored as "mol_weight"; row names and formulas are kept as given.
void setName(char *&slot, const char *text, bool column) {
    std::free(slot);
    slot = text ? strdup(text) : nullptr;
    if (column)
        for (char *p = slot; p && *p; ++p)
            if (*p == '-') *p = '_';
}

// Adds one row, optionally named, placed and filled, and returns the new row count. Position -1
// appends. With no name or "#auto" the row is named after its number counted from 1, so the sixth
// row becomes "6".
int subAddRow(const Call &c) {
    if (c.argc < 3 || c.argc > 6)
        return c.usage("wrong # arguments, should be", "tablehandle ?name|#auto? ?pos? ?coldatalist?");
    QTableP tp = c.tp;
    int pos = -1;
    if (c.argc > 4 && !qtable::position(c.ip, c.argv[4], &pos)) return TCL_ERROR;
    std::string name = c.argc > 3 && std::strcmp(c.argv[3], "#auto") ? c.argv[3] : std::to_string(tp->nrows + 1);
    if (!TSaddTableRows(tp, pos, 1, name.c_str())) return c.error("failed to add row");
    if (c.argc > 5) {
        int n;
        const char **items;
        if (Tcl_SplitList(c.ip, c.argv[5], &n, &items) != TCL_OK) return TCL_ERROR;
        // The list must hold one value per column, so that item i belongs to column i.
        if (n != tp->ncols) {
            Tcl_Free(reinterpret_cast<char *>(items));
            return c.error("illegal number of column values");
        }
        // Finds where the new row landed, using the count after the insertion. With 6 rows now
        // present, position 2 gives row 2, while -1 or 9 gives row 5, the last one.
        int row = pos >= 0 && pos < tp->nrows ? pos : tp->nrows - 1;
        for (int i = 0; i < n; ++i)
            if (!TSsetTableData(tp, row, i, items[i])) {
                Tcl_Free(reinterpret_cast<char *>(items));
                return c.error("failed to set column values");
            }
        // Tcl_SplitList returns the pointers and strings in one block, so a single Tcl_Free
        // releases them. The items must not be used afterwards.
        Tcl_Free(reinterpret_cast<char *>(items));
    }
    // Subcommands that change the shape or order of the table end with updateVariable, because the
    // elements of a linked array are addressed by row and column index.
    updateVariable(c);
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(std::to_string(static_cast<unsigned long>(tp->nrows)).c_str(), -1));
    return TCL_OK;
}

// Each column type has its own word layout, so every branch sets posWord to where its position
// word stands. For "plot" it is the second word after the type, as in "plot Chart 0"; for "data"
// it is the third, as a value type comes before the name. The column is then added, filled for the
// existing rows, and the new column count returned.
int subAddCol(const Call &c) {
    if (c.argc < 4 || c.argc > 7)
        return c.usage("wrong # arguments, should be", "tablehandle type ?property/valuetype? ?name? ?position?");
    QTableP tp = c.tp;
    const char *type = c.argv[3];
    // Counts from the type word, which is word(0), and gives null past the end, so the branches
    // can ask for optional words without checking argc.
    auto word = [&](int k) -> const char * { return 3 + k < c.argc ? c.argv[3 + k] : nullptr; };
    int ctype = TCOL_DATA, vtype = P_DOUBLE;
    PropStaticP ps = nullptr;
    std::string name;
    const char *formula = nullptr;
    int posWord;
    // An empty word counts as not given, so a script can skip the name and still pass a position.
    auto pick = [](const char *w) { return w && !blank(w); };
    if (!std::strcmp(type, "plot")) {
        ctype = TCOL_PLOT, vtype = P_STRING;
        name = pick(word(1)) ? word(1) : "Plot";
        posWord = 2;
    } else if (!std::strcmp(type, "data")) {
        if (word(1)) {
            vtype = TSdecodeValueType(word(1), 1);
            if (vtype < 0) return c.bad("unrecognized value type \"", word(1));
        }
        name = pick(word(2)) ? word(2) : "noname";
        posWord = 3;
    } else if (!std::strcmp(type, "none")) {
        ctype = TCOL_NONE, vtype = P_STRING;
        name = pick(word(1)) ? word(1) : "";
        posWord = 2;
    } else if (!std::strcmp(type, "formula") || !std::strcmp(type, "function")) {
        ctype = TCOL_FORMULA;
        formula = word(1);
        // An unnamed formula column takes its formula as the name, and "noname" when that is blank
        // as well.
        name = pick(word(2)) ? word(2) : pick(formula) ? formula : "noname";
        posWord = 3;
    } else if (!std::strcmp(type, "prop") || !std::strcmp(type, "property")) {
        const char *pn = word(1) ? word(1) : "E_NAME";
        // The name string itself is passed in place of a numeric property code, hence the cast.
        ps = TSgetPropDefinition(reinterpret_cast<PropCode>(pn), 1);
        if (!ps) return c.bad("unrecognized property name \"", pn);
        vtype = ps->pvtype;
        name = pick(word(2)) ? word(2) : (ps->bio.name ? ps->bio.name : "");
        posWord = 3;
    } else if (TSlooksLikeProperty(type)) {
        ps = TSgetPropDefinition(reinterpret_cast<PropCode>(type), 1);
        if (!ps) return c.bad("unrecognized property name \"", type);
        vtype = ps->pvtype;
        name = pick(word(1)) ? word(1) : (ps->bio.name ? ps->bio.name : "");
        posWord = 2;
    } else {
        return Tcl_ErrorResult(c.ip, "illegal column type \"", type,
                               "\", should be one of data,formula,none,plot,property or a property name", nullptr);
    }
    int pos = -1;
    if (word(posWord) && !qtable::position(c.ip, word(posWord), &pos)) return TCL_ERROR;
    // An unnamed "none" column passes a null name, not an empty string.
    if (!TSaddTableColumns(tp, pos, 1, name.empty() && ctype == TCOL_NONE ? nullptr : name.c_str(), ctype, vtype, ps,
                           -1, -1, nullptr))
        return c.failed();
    // ncols already includes the new column here. With 4 columns now present, position 1 gives
    // column 1, while -1 or 4 gives column 3.
    int at = pos < 0 || pos >= tp->ncols ? tp->ncols - 1 : pos;
    // The formula has to be stored before the fill below, which computes the cells of the new
    // column.
    if (formula) tp->cols[at].formula = strdup(formula);
    if (!TSfillTableBlock(tp, at, 1, 0, tp->nrows, 0, nullptr)) return c.error("failed to auto-fill column data");
    updateVariable(c);
    Tcl_SetObjResult(c.ip, Tcl_NewIntObj(tp->ncols));
    return TCL_OK;
}

// Marks the union of the given ranges and deletes the marked rows or columns in one step. The
// indexes therefore refer to the table as it was before the command, and a bad range returns
// before anything is deleted. Without ranges nothing is deleted and the current count is returned.
int subDelete(const Call &c, bool rows) {
    QTableP tp = c.tp;
    TSdeselectTable(tp);
    for (int i = 3; i < c.argc; ++i) {
        int ok = rows ? TSselectTableRowRangeList(tp, c.argv[i]) : TSselectTableColumnRangeList(tp, c.argv[i]);
        if (!ok) return c.bad(rows ? "illegal row range index \"" : "illegal column range index \"", c.argv[i]);
    }
    if (c.argc > 3) {
        if (rows)
            TSdeleteSelectedTableRows(tp);
        else
            TSdeleteSelectedTableColumns(tp);
    }
    updateVariable(c);
    Tcl_SetObjResult(c.ip, Tcl_NewIntObj(rows ? tp->nrows : tp->ncols));
    return TCL_OK;
}

// Moves the marked rows or columns to a destination index, by default the last one. With 5 rows a
// given destination must be 0 to 4. Only the marks of the moved axis are reset; those of the other
// axis stay as they were.
int subMove(const Call &c, bool rows) {
    if (c.argc < 4 || c.argc > 5)
        return c.usage("wrong # arguments, should be",
                       rows ? "tablehandle rowrange ?destination?" : "tablehandle colrange ?destination?");
    QTableP tp = c.tp;
    if (rows)
        TSdeselectAllTableRows(tp);
    else
        TSdeselectAllTableColumns(tp);
    int ok = rows ? TSselectTableRowRangeList(tp, c.argv[3]) : TSselectTableColumnRangeList(tp, c.argv[3]);
    if (!ok) return c.bad(rows ? "illegal row range index \"" : "illegal column range index \"", c.argv[3]);
    int count = rows ? tp->nrows : tp->ncols;
    int dest = count - 1;
    if (c.argc > 4) {
        if (Tcl_GetInt(nullptr, c.argv[4], &dest) != TCL_OK || dest < 0 || dest >= count)
            return c.bad(rows ? "illegal row destination \"" : "illegal column destination \"", c.argv[4]);
    }
    ok = rows ? TSmoveSelectedTableRows(tp, dest) : TSmoveSelectedTableColumns(tp, dest);
    if (!ok) return c.error(rows ? "failed to move table rows" : "failed to move table columns");
    updateVariable(c);
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

// Adds one row for the ensemble itself, or one per atom or molecule of it, and binds the rows to
// it. Objects that fail the filter list are left out. The new rows are filled in one block at the
// end, and if none passed the command still succeeds.
int subAddEns(const Call &c) {
    if (c.argc < 4 || c.argc > 7)
        return c.usage("wrong # arguments, should be", "tablehandle enshandle ?attachment? ?filterlist? ?position?");
    QTableP tp = c.tp;
    EnsP ep = TSdecodeEnsHandle(c.ip, c.argv[3]);
    if (!ep) return TCL_ERROR;
    int cls = P_ATOM;
    if (c.argc > 4) {
        cls = TSdecodeAttachment(c.argv[4], 1);
        if (cls < 0) return c.bad("unrecognized property attachment \"", c.argv[4]);
    }
    // Rows for parts of an ensemble are identified by a label, so the attachment must have a label
    // property. A row for the whole ensemble needs none and carries label -1.
    if (cls != P_ENS && !TSgetLabelPropToAttachment(cls)) return c.error("cannot find label property for attachment");
    PropAccessP pacs = nullptr;
    PropFilterP *filters = nullptr;
    int nf = TSprepareTclFilterPacs(c.ip, ep, c.argc > 5 ? c.argv[5] : nullptr, &pacs, &filters);
    if (nf < 0) return TCL_ERROR;
    // Owns the two arrays from TSprepareTclFilterPacs from here on, so that the many return paths
    // below free them without code of their own.
    struct Release {
        PropAccessP p;
        PropFilterP *f;
        ~Release() {
            std::free(p);
            std::free(f);
        }
    } release{pacs, filters};
    int pos = tp->nrows;
    if (c.argc > 6 && !qtable::position(c.ip, c.argv[6], &pos)) return TCL_ERROR;
    // A position outside the table, negative ones included, becomes an append. The index must be
    // exact here because addRow uses it directly as the row to fill in.
    if (pos < 0 || pos > tp->nrows) pos = tp->nrows;
    int first = pos;
    auto passes = [&](ChemobjP cp) { return nf == 0 || TSapplyFilterSet(nf, filters, pacs, cp, nullptr); };
    // Inserts a row at pos, binds it and advances pos, so that successive objects keep their
    // order. The row must be looked up after TSaddTableRows, since adding rows may move the row
    // array.
    auto addRow = [&](const std::string &name, long label, PropAttachment attach) {
        if (!TSaddTableRows(tp, pos, 1, name.c_str())) return false;
        RowInfo &ri = tp->rows[pos];
        ri.ep = ep;
        ri.label = label;
        ri.attach = attach;
        ri.flags &= ~static_cast<unsigned long>(TROWF_UNBOUND);
        ++pos;
        return true;
    };
    if (cls == P_ENS) {
        if (passes(reinterpret_cast<ChemobjP>(ep)) && !addRow(ep->handle, -1, P_ENS))
            return c.error("failed to add table row");
    } else if (cls == P_ATOM || cls == P_MOL) {
        PropAccess pac;
        if (!TSneed(cls == P_ATOM ? 46 : 74, ep, 0, globcontrol.tclerrfunc, &pac) || !pac.ctl) return c.failed();
        for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next) {
            if (!passes(cp)) continue;
            long label = cp->pval[pac.slot].l;
            // The label makes the row name distinct within the ensemble: atom 3 of ens0 gives a
            // row named "ens0 3".
            if (!addRow(std::string(ep->handle) + " " + std::to_string(label), label,
                        cls == P_ATOM ? P_ATOM : P_MOL))
                return c.error("failed to add table row");
        }
    } else {
        return c.error("selected attachment currently unsupported");
    }
    // Fills just the rows added by this command. If they start at 2 and three atoms passed, first
    // is 2, pos is 5 and three rows are filled.
    if (pos > first && !TSfillTableBlock(tp, 0, tp->ncols, first, pos - first, 0, nullptr))
        return c.error("failed to auto-fill table rows");
    updateVariable(c);
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

// Returns the texts of one row in the chosen columns and, when a value is given, stores it in each
// of those columns. The returned texts are the ones from before the change. The force flag lets a
// value through when the table is not editable. The column marks are left as this command set
// them.
int subData(const Call &c) {
    if (c.argc < 5 || c.argc > 7)
        return c.usage("wrong #arguments, should be", "tablehandle row col ?value? ?forceinput?");
    QTableP tp = c.tp;
    int force = 0;
    if (c.argc > 6 && Tcl_GetBoolean(c.ip, c.argv[6], &force) != TCL_OK) return TCL_ERROR;
    const char *value = c.argc > 5 ? c.argv[5] : nullptr;
    if (value && !force && !tp->editable) return c.error("table is not editable");
    int row = TSdecodeTableRow(tp, c.argv[3]);
    if (row < 0) return c.bad("illegal row name \"", c.argv[3]);
    TSdeselectAllTableColumns(tp);
    if (!TSselectTableColumnRangeList(tp, c.argv[4])) return c.bad("illegal column list \"", c.argv[4]);
    std::vector<char> buf(TS_TABLE_TEXTSIZE);
    std::string result;
    for (int col = 0; col < tp->ncols; ++col) {
        if (!(tp->cols[col].flags & TCOLF_SELECTED)) continue;
        // The old text is read before the cell is overwritten, as it forms the result.
        TSgetTableDataString(tp, row, col, 1, buf.data(), TS_TABLE_TEXTSIZE);
        if (value && !TSsetTableData(tp, row, col, value)) return c.bad("illegal data cell value \"", value);
        // Empty cells leave no gap in the result. Texts "a", "" and "b" give "a b", so the words
        // cannot be matched to columns by position.
        if (buf[0]) {
            if (!result.empty()) result += ' ';
            result += buf.data();
        }
    }
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(result.c_str(), -1));
    return TCL_OK;
}

// Returns the cell's tag and, with a further word, replaces it. As with data, the result is the
// tag from before the change; a blank word removes it.
int subTag(const Call &c) {
    if (c.argc < 5 || c.argc > 6) return c.usage("wrong #arguments, should be", "tablehandle row col ?value?");
    QTableP tp = c.tp;
    int row = TSdecodeTableRow(tp, c.argv[3]);
    if (row < 0) return c.bad("illegal row name \"", c.argv[3]);
    int col = TSdecodeTableColumn(tp, c.argv[4]);
    if (col < 0) return c.bad("illegal column name \"", c.argv[4]);
    TableData *td = TS_TABLE_CELL(tp, row, col);
    // The result copies the old tag, so it must be set before that string is freed below.
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(td->tag ? td->tag : "", -1));
    if (c.argc > 5) {
        std::free(td->tag);
        td->tag = blank(c.argv[5]) ? nullptr : strdup(c.argv[5]);
    }
    return TCL_OK;
}

// Returns a list with one element per column of the range, even when the range is a single column.
// The attribute word is compared anew for each column; an unknown one is found at the first column
// and ends the command.
int subColGet(const Call &c) {
    if (c.argc != 5) return c.usage("wrong #arguments, should be", "tablehandle colspec attribute");
    QTableP tp = c.tp;
    int first, last;
    if (!TSdecodeTableColumnRange(tp, c.argv[3], &first, &last)) return c.bad("illegal column range \"", c.argv[3]);
    const char *a = c.argv[4];
    auto is = [a](const char *w) { return !std::strcmp(a, w); };
    Tcl_Obj *res = Tcl_NewListObj(0, nullptr);
    char buf[256];
    for (int i = first; i <= last; ++i) {
        const ColumnInfo &ci = tp->cols[i];
        std::string v;
        if (is("format")) {
            encode_or_enum(buf, sizeof buf, static_cast<uint32_t>(ci.format), TS_TABLE_COLUMN_FORMATS);
            v = buf;
            // The flag words come joined by bars, and turning these into blanks makes the element
            // a Tcl list of words. A format of 0 gives an empty element, whatever text the encoder
            // wrote for it.
            for (char &ch : v)
                if (ch == '|') ch = ' ';
            if (!ci.format) v.clear();
        } else if (is("formula") || is("function"))
            v = ci.formula ? ci.formula : "";
        else if (is("index"))
            v = std::to_string(i);
        else if (is("isname"))
            v = ci.isname ? "1" : "0";
        else if (is("len") || is("length"))
            v = std::to_string(ci.length);
        else if (is("name"))
            v = ci.name ? ci.name : "";
        else if (is("precision") || is("prec"))
            v = std::to_string(ci.precision);
        else if (is("property") || is("prop"))
            v = ci.ps && ci.ps->bio.name ? ci.ps->bio.name : "";
        else if (is("type") || is("coltype")) {
            encode_enum(buf, sizeof buf, ci.type, TS_TABLE_COLUMN_TYPES, nullptr);
            v = buf;
        } else if (is("valuetype"))
            v = qtable::valueTypeName(ci.vtype, buf, sizeof buf);
        else if (is("width"))
            v = std::to_string(ci.width);
        else {
            Tcl_DecrRefCount(res);
            return Tcl_ErrorResult(c.ip, "unrecognized column attribute \"", a, "\", should be one of", kColGetAttrs,
                                   nullptr);
        }
        Tcl_ListObjAppendElement(nullptr, res, Tcl_NewStringObj(v.c_str(), -1));
    }
    Tcl_SetObjResult(c.ip, res);
    return TCL_OK;
}

// Frees the column's cells. It must run before the column's vtype changes, because the value type
// tells which member of the stored pval is in use.
void resetColumn(QTableP tp, int col) {
    for (int r = 0; r < tp->nrows; ++r) TSfreeTableData(tp, r, col);
}

// Applies one value to every column of the range. Changes of property, type or value type discard
// the stored cells; the first two then fill the column again. Columns to which such a change does
// not apply are skipped without an error.
int subColSet(const Call &c) {
    if (c.argc != 6) return c.usage("wrong #arguments, should be", "tablehandle colspec attribute value");
    QTableP tp = c.tp;
    int first, last;
    if (!TSdecodeTableColumnRange(tp, c.argv[3], &first, &last)) return c.bad("illegal column range \"", c.argv[3]);
    const char *a = c.argv[4], *v = c.argv[5];
    auto is = [a](const char *w) { return !std::strcmp(a, w); };
    if (is("format")) {
        uint32_t f = decode_or_enum(v, TS_TABLE_COLUMN_FORMATS);
        // All bits set is the decoder's failure value, so it can never be stored as a format.
        if (f == 0xffffffffu) return c.bad("illegal format \"", v);
        for (int i = first; i <= last; ++i) tp->cols[i].format = f;
    } else if (is("formula") || is("function")) {
        // Only the text is stored; the cells are not recomputed here.
        for (int i = first; i <= last; ++i) setName(tp->cols[i].formula, v, false);
    } else if (is("isname") || is("length") || is("len") || is("precision") || is("prec") || is("width")) {
        int n;
        // These fields share one path because they all hold an int. isname is parsed as a boolean
        // and so becomes 0 or 1, the others as integers.
        if (is("isname") ? Tcl_GetBoolean(c.ip, v, &n) != TCL_OK : Tcl_GetInt(c.ip, v, &n) != TCL_OK) return TCL_ERROR;
        for (int i = first; i <= last; ++i) {
            ColumnInfo &ci = tp->cols[i];
            (is("isname") ? ci.isname : is("width") ? ci.width : (is("length") || is("len")) ? ci.length : ci.precision) = n;
        }
    } else if (is("name")) {
        for (int i = first; i <= last; ++i) setName(tp->cols[i].name, v, true);
    } else if (is("property") || is("prop")) {
        PropStaticP ps = nullptr;
        if (!blank(v)) {
            ps = TSgetPropDefinition(reinterpret_cast<PropCode>(v), 1);
            if (!ps) return c.bad("unrecognized property name \"", v);
        }
        for (int i = first; i <= last; ++i) {
            ColumnInfo &ci = tp->cols[i];
            // Only data columns can carry a property. A column that already has this one keeps its
            // cells instead of being emptied and filled again.
            if (ci.type != TCOL_DATA || ci.ps == ps) continue;
            // A column still named after its old property takes the name of the new one, while a
            // name chosen by the user is kept. The comparison needs the old ps, so it must come
            // before the assignment below.
            if (ci.ps && ps && !strlazycmp(ci.name ? ci.name : "", ci.ps->bio.name ? ci.ps->bio.name : ""))
                setName(ci.name, ps->bio.name, true);
            resetColumn(tp, i);
            ci.ps = ps;
            // With a blank property name both pointers become null, and the column keeps its
            // current value type and precision.
            ci.labelps = ps ? TSgetLabelPropToAttachment(ps->pattach) : nullptr;
            if (ps) {
                ci.vtype = ps->pvtype;
                ci.precision = ps->precision;
            }
            TSfillTableBlock(tp, i, 1, 0, tp->nrows, 0, nullptr);
        }
    } else if (is("type")) {
        int t = decode_enum(v, TS_TABLE_COLUMN_TYPES);
        if (t < 0) return c.bad("unrecognized table column type \"", v);
        for (int i = first; i <= last; ++i) {
            ColumnInfo &ci = tp->cols[i];
            if (ci.type == t) continue;
            resetColumn(tp, i);
            // Formula and property belong to the old type and would otherwise stay attached to a
            // column that no longer uses them. Setting the type a column already has skips all
            // this and keeps its data.
            std::free(ci.formula);
            ci.formula = nullptr;
            ci.ps = ci.labelps = nullptr;
            ci.type = t;
            // The value type falls back to text for none and plot columns and to double for the
            // rest. A different one can be set afterwards through valuetype.
            ci.vtype = t == TCOL_NONE || t == TCOL_PLOT ? P_STRING : P_DOUBLE;
            TSfillTableBlock(tp, i, 1, 0, tp->nrows, 0, nullptr);
        }
    } else if (is("valuetype")) {
        int vt = TSdecodeValueType(v, 1);
        if (vt < 0) return c.bad("unrecognized value type \"", v);
        for (int i = first; i <= last; ++i) {
            ColumnInfo &ci = tp->cols[i];
            // A property column takes its value type from the property and a plot column stays
            // text, so neither may be changed here. The others lose their cells, since the stored
            // values do not fit the new type.
            if (ci.ps || ci.type == TCOL_PLOT || ci.vtype == vt) continue;
            resetColumn(tp, i);
            ci.vtype = vt;
        }
    } else {
        return Tcl_ErrorResult(c.ip, "unrecognized column attribute \"", a, "\", should be one of", kColSetAttrs,
                               nullptr);
    }
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

// Like subColGet, it returns one list element per row of the range. The index and selected values
// describe the table at this moment; a later sort or selection makes them stale.
int subRowGet(const Call &c) {
    if (c.argc != 5) return c.usage("wrong #arguments, should be", "tablehandle rowspec attribute");
    QTableP tp = c.tp;
    int first, last;
    if (!TSdecodeTableRowRange(tp, c.argv[3], &first, &last)) return c.bad("illegal row range \"", c.argv[3]);
    const char *a = c.argv[4];
    auto is = [a](const char *w) { return !std::strcmp(a, w); };
    Tcl_Obj *res = Tcl_NewListObj(0, nullptr);
    for (int i = first; i <= last; ++i) {
        const RowInfo &ri = tp->rows[i];
        std::string v;
        if (is("attachment")) {
            char buf[128];
            // The recog text holds alternative words, and encoding value 0 picks the first.
            // ri.attach indexes attachtab directly, so it has to be a valid attachment.
            const char *recog = attachtab[ri.attach].recog;
            encode_enum(buf, sizeof buf, 0, recog ? recog : "", nullptr);
            v = buf;
        } else if (is("ens"))
            v = ri.ep ? ri.ep->handle : "";
        else if (is("height"))
            v = std::to_string(ri.height);
        else if (is("index"))
            v = std::to_string(i);
        else if (is("label"))
            v = std::to_string(ri.label);
        else if (is("name"))
            v = ri.name ? ri.name : "";
        else if (is("selected"))
            v = ri.flags & TROWF_SELECTED ? "1" : "0";
        else {
            Tcl_DecrRefCount(res);
            return Tcl_ErrorResult(c.ip, "unrecognized row attribute \"", a,
                                   "\", should be one of attachment,ens,height,index,label,name,selected", nullptr);
        }
        Tcl_ListObjAppendElement(nullptr, res, Tcl_NewStringObj(v.c_str(), -1));
    }
    Tcl_SetObjResult(c.ip, res);
    return TCL_OK;
}

int subRowSet(const Call &c) {
    if (c.argc != 6) return c.usage("wrong #arguments, should be", "tablehandle rowspec attribute value");
    QTableP tp = c.tp;
    int first, last;
    if (!TSdecodeTableRowRange(tp, c.argv[3], &first, &last)) return c.bad("illegal row range \"", c.argv[3]);
    const char *a = c.argv[4], *v = c.argv[5];
    auto is = [a](const char *w) { return !std::strcmp(a, w); };
    // Needed after the row's ensemble or label has changed: cached objects and stamps refer to the
    // old binding, and the cells of row i were computed from it. It also clears the unbound mark.
    // The new ensemble or label must be stored before the call.
    auto rebind = [tp](int i) {
        RowInfo &ri = tp->rows[i];
        std::memset(ri.cache, 0, sizeof ri.cache);
        std::memset(ri.stamp, 0, sizeof ri.stamp);
        ri.flags &= ~static_cast<unsigned long>(TROWF_UNBOUND);
        TSinvalidateTableData(tp, 0, tp->ncols, i, 1);
    };
    if (is("ens")) {
        EnsP ep = TSdecodeEnsHandle(c.ip, v);
        if (!ep) return TCL_ERROR;
        for (int i = first; i <= last; ++i) {
            tp->rows[i].ep = ep;
            rebind(i);
        }
    } else if (is("height") || is("label")) {
        int n;
        if (Tcl_GetInt(c.ip, v, &n) != TCL_OK) return TCL_ERROR;
        for (int i = first; i <= last; ++i) {
            if (is("height"))
                tp->rows[i].height = n;
            else {
                // The label decides which object of the ensemble the row stands for, so the row is
                // bound anew. The height affects layout alone and needs no such step.
                tp->rows[i].label = n;
                rebind(i);
            }
        }
    } else if (is("name")) {
        for (int i = first; i <= last; ++i) setName(tp->rows[i].name, v, false);
    } else if (is("selected")) {
        int b;
        if (Tcl_GetBoolean(c.ip, v, &b) != TCL_OK) return TCL_ERROR;
        for (int i = first; i <= last; ++i) {
            if (b)
                tp->rows[i].flags |= TROWF_SELECTED;
            else
                tp->rows[i].flags &= ~static_cast<unsigned long>(TROWF_SELECTED);
        }
    } else {
        return Tcl_ErrorResult(c.ip, "unrecognized row attribute \"", a,
                               "\", should be one of ens,height,label,name,selected", nullptr);
    }
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

// Mean and standard deviation of n values given by their sums; div is what the values are divided
// by: the deviation, or 1 when all values are equal, so that they become 0 and not infinite.
void stats(double sum, double sum2, long n, double *m, double *s, double *div) {
    *m = sum / static_cast<double>(n);
    // For 1, 2 and 3 the sums are 6 and 14, so the variance is (14 - 36 / 3) / 2 = 1. n must be at
    // least 2, and callers handle 0 and 1 themselves. Rounding can push the variance of equal
    // values slightly below 0, which the next line turns into a deviation of 0.
    double var = (sum2 - sum * sum / static_cast<double>(n)) / static_cast<double>(n - 1);
    *s = var > 0 ? std::sqrt(var) : 0.0;
    *div = *s > 0 && std::isfinite(*s) ? *s : 1.0;
}

// Builds the "mean deviation" text that the normalize command returns. Two %.7g numbers fit well
// within 80 characters.
std::string pair(double a, double b) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.7g %.7g", a, b);
    return buf;
}

// Element access of float and double vectors.
double elementAt(const pval &v, int vt, uint32_t i) { return vt == P_FVEC ? v.fv.elements[i] : v.dv.elements[i]; }
// Float vectors store the value rounded to single precision. A type other than P_FVEC is taken as
// a double vector, so callers must have checked the type, as subNormalize does.
void setElement(pval &v, int vt, uint32_t i, double x) {
    if (vt == P_FVEC)
        v.fv.elements[i] = static_cast<float>(x);
    else
        v.dv.elements[i] = x;
}
uint32_t vecSize(const pval &v, int vt) { return vt == P_FVEC ? v.fv.size : v.dv.size; }

// Replaces values by (x - mean) / deviation and returns the mean and deviation used. With
// singlerow each row's vector is scaled by itself and the result is a list of pairs; otherwise the
// whole column shares one pair. Doubles 1, 2 and 3 become -1, 0 and 1 with the result "2 1".
int subNormalize(const Call &c) {
    if (c.argc < 4 || c.argc > 5) return c.usage("wrong #arguments, should be", "tablehandle colspec ?singlerow?");
    QTableP tp = c.tp;
    int col = TSdecodeTableColumn(tp, c.argv[3]);
    if (col < 0) return c.bad("illegal column \"", c.argv[3]);
    int single = 0;
    if (c.argc > 4 && Tcl_GetBoolean(c.ip, c.argv[4], &single) != TCL_OK) return TCL_ERROR;
    int vt = tp->cols[col].vtype;
    bool vec = vt == P_FVEC || vt == P_DVEC;
    // Returns a reference, so assignments through it change the table's own cell.
    auto cell = [&](int r) -> pval & { return TS_TABLE_CELL(tp, r, col)->value; };
    if (single) {
        if (!vec) return c.error("column unsuited for single-row normalization");
        Tcl_Obj *res = Tcl_NewListObj(0, nullptr);
        for (int r = 0; r < tp->nrows; ++r) {
            pval &v = cell(r);
            uint32_t n = vecSize(v, vt);
            std::string p;
            if (n == 0)
                p = "1.0 0.0";
            else if (n == 1) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.7g 0.0", elementAt(v, vt, 0));
                p = buf;
                setElement(v, vt, 0, 1.0);
            } else {
                double sum = 0, sum2 = 0, m, s, div;
                for (uint32_t i = 0; i < n; ++i) sum += elementAt(v, vt, i), sum2 += elementAt(v, vt, i) * elementAt(v, vt, i);
                stats(sum, sum2, n, &m, &s, &div);
                for (uint32_t i = 0; i < n; ++i) setElement(v, vt, i, (elementAt(v, vt, i) - m) / div);
                p = pair(m, s);
            }
            Tcl_ListObjAppendElement(nullptr, res, Tcl_NewStringObj(p.c_str(), -1));
        }
        Tcl_SetObjResult(c.ip, res);
        return TCL_OK;
    }
    bool integer = vt == P_BYTE || vt == P_SHORT || vt == P_INT;
    bool real = vt == P_FLOAT || vt == P_DOUBLE;
    if (!integer && !real && !vec) return c.error("column unsuited for multi-row normalization");
    std::string result;
    char buf[80];
    if (tp->nrows == 0) {
        result = "1.0 0.0";
    } else if (!vec) {
        auto get = [&](int r) { return integer ? static_cast<double>(cell(r).l) : cell(r).d; };
        if (tp->nrows == 1) {
            // Integer columns hold normalized values in hundredths, so 100 stands for 1.0. A lone
            // 250 is stored as 100 and reported as 2.5; a lone double is stored as 1.0 and
            // reported unchanged.
            std::snprintf(buf, sizeof buf, "%.7g 0.0", integer ? get(0) / 100.0 : get(0));
            result = buf;
            if (integer)
                cell(0).l = 100;
            else
                cell(0).d = 1.0;
        } else {
            double sum = 0, sum2 = 0, m, s, div;
            // Both sums must be complete before the first cell is overwritten, since the second
            // loop writes into the cells read here.
            for (int r = 0; r < tp->nrows; ++r) sum += get(r), sum2 += get(r) * get(r);
            stats(sum, sum2, tp->nrows, &m, &s, &div);
            for (int r = 0; r < tp->nrows; ++r) {
                double z = (get(r) - m) / div;
                if (integer)
                    cell(r).l = static_cast<int32_t>(std::clamp(z * 100.0 + 0.5, -2147483648.0, 2147483647.0));
                else
                    cell(r).d = z;
            }
            result = pair(m, s);
        }
    } else {
        // In this mode the elements of all rows are pooled, so n counts elements, not rows. Rows
        // with 2 and 3 elements give n = 5, and a longer vector weighs more.
        double sum = 0, sum2 = 0;
        long n = 0;
        for (int r = 0; r < tp->nrows; ++r)
            for (uint32_t i = 0; i < vecSize(cell(r), vt); ++i, ++n) {
                double x = elementAt(cell(r), vt, i);
                sum += x, sum2 += x * x;
            }
        if (n == 0)
            result = "1.0 0.0";
        else if (n == 1) {
            // The lone element may sit in any row, so the loop looks for the vector that is not
            // empty.
            for (int r = 0; r < tp->nrows; ++r)
                if (vecSize(cell(r), vt)) {
                    std::snprintf(buf, sizeof buf, "%.7g 0.0", elementAt(cell(r), vt, 0));
                    setElement(cell(r), vt, 0, 1.0);
                }
            result = buf;
        } else {
            double m, s, div;
            stats(sum, sum2, n, &m, &s, &div);
            for (int r = 0; r < tp->nrows; ++r)
                for (uint32_t i = 0; i < vecSize(cell(r), vt); ++i)
                    setElement(cell(r), vt, i, (elementAt(cell(r), vt, i) - m) / div);
            result = pair(m, s);
        }
    }
    tp->date = time(nullptr);
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(result.c_str(), -1));
    return TCL_OK;
}

// Runs a search on one column or on all of them and returns the indexes of the rows marked
// afterwards. With a mode other than the default, that can include rows marked before the command.
int subSelect(const Call &c) {
    if (c.argc < 6 || c.argc > 7)
        return c.usage("wrong #arguments, should be", "tablehandle colname|all operator value ?mode?");
    QTableP tp = c.tp;
    // -1 stands for "all columns" from here on. The tests for col >= 0 below keep it from being
    // used as an index.
    int col = -1;
    if (std::strcmp(c.argv[3], "all")) {
        col = TSdecodeTableColumn(tp, c.argv[3]);
        if (col < 0) return c.bad("illegal column name \"", c.argv[3]);
    }
    int op = decode_enum(c.argv[4], TS_TABLE_SEARCH_OPS);
    if (op < 0)
        return Tcl_ErrorResult(c.ip, "illegal operator \"", c.argv[4], "\", should be one of <,<=, ==,>=,>,!=,~,!~",
                               nullptr);
    // Operators from 6 on are the string expression ones and need text cells. For "all" the type
    // check is not made here, as there is no single column type.
    if (op >= 6 && col >= 0 && tp->cols[col].vtype != P_STRING)
        return c.error("cannot use string expression search on non-string data");
    int mode = 0;
    if (c.argc > 6) {
        mode = decode_enum(c.argv[6], TS_TABLE_SEARCH_MODES);
        if (mode < 0)
            return Tcl_ErrorResult(c.ip, "illegal mode \"", c.argv[6], "\", should be one of new,or,and,eor", nullptr);
    }
    pval value = pv_null;
    bool decoded = false;
    // A comparison on one column needs the value in that column's type. In the other cases the
    // search gets a null value and works from the text in argv[5].
    if (col >= 0 && op < 6) {
        if (!TSdecodeTableDataValue(tp, col, c.argv[5], &value)) return c.bad("illegal search value \"", c.argv[5]);
        decoded = true;
    }
    int ok = TSsearchTable(tp, col, op, col >= 0 && op < 6 ? &value : nullptr, mode, c.argv[5]);
    // The decoded value may own memory, depending on the column's type, so it is freed before the
    // result of the search is examined.
    if (decoded) TSfreePropValue(&value, tp->cols[col].vtype, nullptr);
    if (!ok) return c.error("table search failed");
    Tcl_Obj *res = Tcl_NewListObj(0, nullptr);
    for (int r = 0; r < tp->nrows; ++r)
        if (tp->rows[r].flags & TROWF_SELECTED) Tcl_ListObjAppendElement(nullptr, res, Tcl_NewIntObj(r));
    Tcl_SetObjResult(c.ip, res);
    return TCL_OK;
}

// Sorts by up to three keys with one direction for all of them.
int subSort(const Call &c) {
    if (c.argc < 3 || c.argc > 7)
        return c.usage("wrong #arguments, should be", "tablehandle ?direction? ?column1? ?column2? ?column3?");
    QTableP tp = c.tp;
    int direction = 1;
    if (c.argc > 3) {
        const char *d = c.argv[3];
        if (!strlazycmp(d, "up") || !strlazycmp(d, "ascending"))
            direction = 1;
        else if (!strlazycmp(d, "down") || !strlazycmp(d, "descending"))
            direction = 0;
        else
            return c.error("unregcognized sort direction, should be up or down");
    }
    // Keys that are not given stay on the row name. "sort up weight" therefore sorts by weight and
    // orders equal weights by row name. The word "#name" selects the row name explicitly, for
    // example as the first key.
    int keys[3] = {TSORT_ROWNAME, TSORT_ROWNAME, TSORT_ROWNAME};
    static const char *const msgs[] = {"unrecognized column name \"", "unrecognized secondary column name \"",
                                       "unrecognized tertiary column name \""};
    for (int k = 0; k < 3 && 4 + k < c.argc; ++k) {
        const char *w = c.argv[4 + k];
        if (!std::strcmp(w, "#name")) continue;
        keys[k] = TSdecodeTableColumn(tp, w);
        if (keys[k] < 0) return c.bad(msgs[k], w);
    }
    TStableSort(tp, keys[0], keys[1], keys[2], direction);
    updateVariable(c);
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

// Shuffles the rows. A given seed is used on each call, which makes the order repeatable. Without
// one, the clock supplies the seed on the first call in the process, and later calls pass seedflag
// 0.
int subRandomize(const Call &c) {
    if (c.argc < 3 || c.argc > 4) return c.usage("wron #arguments, should be", "?seed?");
    int seed = 0;
    int seedflag = 0;
    if (c.argc > 3) {
        if (Tcl_GetInt(c.ip, c.argv[3], &seed) != TCL_OK) return TCL_ERROR;
        seedflag = 1;
    } else if (!seeded) {
        seed = static_cast<int>(time(nullptr));
        seedflag = 1;
    }
    TSrandomizeTable(c.tp, seedflag, static_cast<unsigned int>(seed));
    // Set after an explicit seed as well, so a following call without one does not seed from the
    // clock.
    seeded = true;
    updateVariable(c);
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

}  // namespace

namespace qtable {

// Second stage of Tcl_TableCmd, for words it did not recognize itself. handled is set to true
// first and back to false only when no word matches, so the return value has a meaning only while
// handled is true. A new subcommand needs just a line before that reset.
int rowColumnSubcommand(const Call &c, bool *handled) {
    *handled = true;
    auto is = [&c](const char *w) { return !std::strcmp(c.sub(), w); };
    if (is("addrow")) return subAddRow(c);
    if (is("addcol") || is("addcols")) return subAddCol(c);
    if (is("delcol") || is("delcols")) return subDelete(c, false);
    if (is("delrow") || is("delrows")) return subDelete(c, true);
    if (is("movecol")) return subMove(c, false);
    if (is("moverow")) return subMove(c, true);
    if (is("addens")) return subAddEns(c);
    if (is("data")) return subData(c);
    if (is("tag")) return subTag(c);
    if (is("colget")) return subColGet(c);
    if (is("colset")) return subColSet(c);
    if (is("rowget")) return subRowGet(c);
    if (is("rowset")) return subRowSet(c);
    if (is("normalize")) return subNormalize(c);
    if (is("select") || is("search") || is("find")) return subSelect(c);
    if (is("sort")) return subSort(c);
    if (is("randomize")) return subRandomize(c);
    *handled = false;
    return TCL_ERROR;
}

}  // namespace qtable
