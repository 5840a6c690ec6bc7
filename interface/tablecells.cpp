// Data-table cells: text to value and back, setting single cells, the object a property column
// reads for a row, and the computation of property, plot and formula cells.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tstable.h"

namespace {

// Null and empty texts count as blank.
bool blank(const char *s) {
    for (; s && *s; ++s)
        if (!std::strchr(" \t\n\r\v\f", *s)) return false;
    return true;
}

// Cuts the text to fit and terminates it; a size of zero or less leaves buf untouched.
void putText(char *buf, int size, const char *text) {
    if (size > 0) std::snprintf(buf, static_cast<size_t>(size), "%s", text);
}

// Range check made before TS_TABLE_CELL is used with a caller's row and column.
bool inTable(QTableP tp, int row, int col) {
    return tp && row >= 0 && col >= 0 && row < tp->nrows && col < tp->ncols;
}

// Plot cells keep the drawn ensemble's handle text and its change count at drawing time.
char *&plotText(TableData *td) { return td->value.s; }
// Valid for cells of plot columns only, since it refers into the same value member that other
// columns use for their data. The handle text beside it is a strdup copy that the cell owns.
int32_t &plotStamp(TableData *td) { return td->value.pcp.count; }

void touch(QTableP tp) { tp->date = time(nullptr); }

// Formats a set data or formula cell by its value type.
int formatValue(QTableP tp, int col, TableData *td, char *buf, int size) {
    const ColumnInfo &ci = tp->cols[col];
    // The type is used as an index into pvtab, so it is checked first. A type without an output
    // function yields empty text, a failed conversion yields ERROR, and both return 0.
    if (ci.vtype < 0 || ci.vtype >= PVTAB_SIZE || TS_IS_UNSUPPORTED(pvtab[ci.vtype].strout)) {
        putText(buf, size, "");
        return 0;
    }
    if (!TSvalueToString(ci.vtype, buf, size, &td->value, 0x60440, nullptr, TStableOutputPrecision(&ci), -1,
                         "TSgetTableDataString",
                         nullptr)) {
        putText(buf, size, "ERROR");
        return 0;
    }
    return 1;
}

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
// Slash and parentheses belong to a word, so A/B is looked up as one column name while A / B gives
// two. strchr also matches the terminating zero, so the caller must test for the end of the text
// itself.
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_/()", c); }

}  // namespace

extern "C" {

int TStableOutputPrecision(const ColumnInfo *ci) {
    // The output buffers grow with the precision; a precision from a file or a script may be huge.
    return ci->precision > 100 ? 100 : ci->precision;
}

int TSdecodeTableDataValue(QTableP tp, int col, const char *text, PropValueP out) {
    *out = pv_null;
    if (!tp || col < 0 || col >= tp->ncols) return 0;
    const ColumnInfo &ci = tp->cols[col];
    // A column bound to a property leaves parsing to that property's decoder. Otherwise the value
    // type's own input function is used, and compound values are refused since they cannot be read
    // without a property.
    if (ci.ps) return TSdecodePropString(out, text ? text : "", ci.ps, -1, nullptr);
    if (ci.vtype == P_COMPOUND || ci.vtype < 0 || ci.vtype >= PVTAB_SIZE) return 0;
    PropStrInFunc in = pvtab[ci.vtype].strin;
    if (!in || TS_IS_UNSUPPORTED(in)) return 0;
    int status = 0;
    *out = TSvalueFromString(ci.vtype, text ? text : "", nullptr, nullptr, -1, "TSdecodeTableDataValue", nullptr,
                             &status);
    // A failed parse resets the output, so callers see either a complete value, which they then
    // own, or pv_null.
    if (!status) {
        *out = pv_null;
        return 0;
    }
    return 1;
}

int TSgetTableDataString(QTableP tp, int row, int col, int markers, char *buf, int bufsize) {
    TStrace(0x20000, "get table data string pos %d,%d", row, col);
    if (!inTable(tp, row, col)) {
        putText(buf, bufsize, "OUTOFRANGE");
        return 0;
    }
    TableData *td = TS_TABLE_CELL(tp, row, col);
    bool unset = (td->state & TD_UNSET) != 0;
    // With markers off, an unset cell is a failure, which is how formulas notice a missing
    // operand. With markers on it returns 1 and the text depends on the column: UNSET, UNDEF or
    // nothing.
    if (!markers && unset) {
        putText(buf, bufsize, "UNSET");
        return 0;
    }
    const ColumnInfo &ci = tp->cols[col];
    int ok = 1;
    switch (ci.type) {
    case TCOL_DATA:
        if (unset)
            putText(buf, bufsize, "UNSET");
        else
            ok = formatValue(tp, col, td, buf, bufsize);
        break;
    case TCOL_PLOT: putText(buf, bufsize, unset || !plotText(td) ? "" : plotText(td)); break;
    case TCOL_FORMULA:
        if (unset)
            putText(buf, bufsize, "UNDEF");
        else
            ok = formatValue(tp, col, td, buf, bufsize);
        break;
    default: putText(buf, bufsize, ""); break;
    }
    if (ci.length != -1 && ci.length < bufsize && ci.length >= 0) {
        // A leading brace or quote earns two more characters, for the pair of delimiters. With
        // length 5, abcdefgh becomes abcde, while a quoted text keeps up to seven characters. A
        // length of -1 means no limit.
        int cut = (buf[0] == '{' || buf[0] == '"') ? ci.length + 2 : ci.length;
        if (cut < bufsize && static_cast<int>(std::strlen(buf)) > cut) buf[cut] = '\0';
    }
    return ok;
}

int TSsetTableData(QTableP tp, int row, int col, const char *text) {
    if (!inTable(tp, row, col)) return 0;
    TableData *td = TS_TABLE_CELL(tp, row, col);
    const ColumnInfo &ci = tp->cols[col];
    if (ci.type == TCOL_DATA || ci.type == TCOL_FORMULA) {
        pval v;
        // Parsing comes before anything is freed, so text that does not parse leaves the old value
        // in place.
        if (!TSdecodeTableDataValue(tp, col, text, &v)) return 0;
        // The tag is taken out of the cell while the old value is freed and then put back, so a
        // new value does not cost the cell its tag.
        char *tag = td->tag;
        td->tag = nullptr;
        TSfreeTableData(tp, row, col);
        td->tag = tag;
        td->value = v;
    } else if (ci.type == TCOL_PLOT) {
        bool unset = (td->state & TD_UNSET) != 0;
        if (unset || xstrcmp(plotText(td), text)) {
            if (!unset) std::free(plotText(td));
            plotText(td) = text ? strdup(text) : nullptr;
            // A zero stamp is older than any positive change count, so the next computation in a
            // mode other than 0 replaces the text with the ensemble's own handle.
            plotStamp(td) = 0;
            td->state &= ~static_cast<unsigned long>(TD_UNSET);
            // Cell and row are marked as set before the notice goes out, so a receiver that reads
            // the table finds the new state.
            tp->rows[row].flags &= ~static_cast<unsigned long>(TROWF_UNBOUND);
            TSsendPlotNotice(tp, "replot", row, col, -1, -1);
        }
    }
    td->state &= ~static_cast<unsigned long>(TD_UNSET);
    tp->rows[row].flags &= ~static_cast<unsigned long>(TROWF_UNBOUND);
    touch(tp);
    return 1;
}

// Finds the object inside the row's ensemble that the column's property is attached to and
// remembers it per class in the row. A failed search returns 0 and leaves the earlier cache entry
// as it was.
int TSgetTableDataAccessPointer(QTableP tp, int row, int col, ErrorFuncP errf) {
    if (!inTable(tp, row, col)) return 0;
    RowInfo &ri = tp->rows[row];
    const ColumnInfo &ci = tp->cols[col];
    if (!ri.ep || !ci.ps) return 0;
    int cls = ci.ps->pattach;
    if (cls < 0 || cls >= TROW_CACHE) return 0;
    ChemobjP found = nullptr;
    // There are three ways to the object: the ensemble itself; an object of the row's own class,
    // found by its label value; or, for a molecule property in an atom row, the molecule that
    // contains the labelled atom.
    if (cls == P_ENS) {
        found = reinterpret_cast<ChemobjP>(ri.ep);
    } else if (static_cast<int>(ri.attach) == cls) {
        if (!ci.labelps) return 0;
        PropAccess pac;
        if (!TSneedPS(ci.labelps, ri.ep, nullptr, 0, errf, &pac) || !pac.ctl) return 0;
        bool ensList = pac.ctl->typeinfo && pac.ctl->typeinfo->ltype == LIST_ENS;
        // For a list of ensembles only the first entry is compared; other lists are walked to the
        // end.
        for (ChemobjP cp = pac.ctl->first; cp; cp = ensList ? nullptr : cp->next)
            if (cp->pval[pac.slot].l == ri.label) {
                found = cp;
                break;
            }
    } else if (cls == P_MOL && ri.attach == P_ATOM) {
        AtomP ap = TSfindLabelAtom(ri.ep, static_cast<int>(ri.label), 0, errf);
        if (ap) found = reinterpret_cast<ChemobjP>(TSfindMolecule(reinterpret_cast<ChemobjP>(ap)));
    }
    if (!found) return 0;
    ri.cache[cls] = found;
    // The stamp ties the pointer to the ensemble's present state. Once globmodcount has risen
    // above it, TScomputeTableData searches again before using the pointer.
    ri.stamp[cls] = ri.ep->globmodcount;
    return 1;
}

// Mode 0 fills only cells that are unset, and mode 2 recomputes whatever state the cell is in.
// Unbound rows and columns without a computation return 1 with nothing changed, so 1 does not
// prove that the cell holds a value.
int TScomputeTableData(QTableP tp, int row, int col, int mode, ErrorFuncP errf) {
    if (!inTable(tp, row, col)) return 0;
    TStrace(0x20000, "compute table data at %d,%d", row, col);
    RowInfo &ri = tp->rows[row];
    if (ri.flags & TROWF_UNBOUND) return 1;
    TableData *td = TS_TABLE_CELL(tp, row, col);
    bool unset = (td->state & TD_UNSET) != 0;
    if (mode == 0 && !unset) return 1;
    const ColumnInfo &ci = tp->cols[col];
    switch (ci.type) {
    case TCOL_DATA: {
        // Without a property or an ensemble there is nothing to derive the cell from, so its
        // contents are kept.
        if (!ci.ps || !ri.ep) return 1;
        int cls = ci.ps->pattach;
        if (cls < 0 || cls >= TROW_CACHE) return 0;
        bool lookup = mode == 2 || !ri.cache[cls] || ri.stamp[cls] < ri.ep->globmodcount;
        if (lookup && !TSgetTableDataAccessPointer(tp, row, col, errf)) return 0;
        if (mode == 1 && !lookup && !unset) return 1;
        PropAccess pac;
        if (!TSneedPS(ci.ps, ri.ep, nullptr, 0, errf, &pac)) return 0;
        ChemobjP cp = ri.cache[cls];
        if (!cp || pac.slot < 0 || pac.slot >= cp->pvslot_alloc) return 0;
        pval copy;
        // The copy is made before the old value is released: a failed copy keeps the old contents,
        // and the cell never shares memory with the chemical object.
        if (!TSvalueDuplicate(ci.ps->pvtype, &copy, &cp->pval[pac.slot], "TScomputeTableData", errf)) return 0;
        if (!unset) TSfreePropValue(&td->value, ci.vtype, nullptr);
        td->value = copy;
        break;
    }
    case TCOL_PLOT:
        // A row that has lost its ensemble gets an empty plot; otherwise the text is replaced when
        // it is missing, older than the ensemble or forced by mode 2.
        if (!ri.ep) {
            TSsendPlotNotice(tp, "clear", row, col, -1, -1);
            if (!unset) std::free(plotText(td));
            plotText(td) = nullptr;
            plotStamp(td) = 0;
        } else if (unset || !plotText(td) || static_cast<unsigned long>(plotStamp(td)) < ri.ep->globmodcount ||
                   mode == 2) {
            if (!unset) std::free(plotText(td));
            plotText(td) = strdup(ri.ep->handle);
            plotStamp(td) = static_cast<int32_t>(ri.ep->globmodcount);
            td->state &= ~static_cast<unsigned long>(TD_UNSET);
            TSsendPlotNotice(tp, "replot", row, col, -1, -1);
        }
        break;
    case TCOL_FORMULA: {
        std::vector<char> buf(TS_TABLE_TEXTSIZE);
        // The formula passes through three forms: column names become cell texts, the expression
        // is evaluated to a text, and that text is parsed into the column's value type.
        if (!TSrecodeTableFormula(tp, buf.data(), row, col, TS_TABLE_TEXTSIZE)) return 0;
        char *result = TScomputeTableFormula(tp, buf.data());
        if (!result) return 0;
        int status = 0;
        PropStrInFunc in = ci.vtype >= 0 && ci.vtype < PVTAB_SIZE ? pvtab[ci.vtype].strin : nullptr;
        pval v = pv_null;
        if (in && !TS_IS_UNSUPPORTED(in))
            v = TSvalueFromString(ci.vtype, result, nullptr, nullptr, -1, "TScomputeTableData", nullptr, &status);
        std::free(result);
        // status also stays 0 when the type has no input function. The old value is untouched at
        // this point, as it is freed only once the new one exists.
        if (!status) return 0;
        if (!(td->state & TD_UNSET)) TSfreePropValue(&td->value, ci.vtype, nullptr);
        td->value = v;
        touch(tp);
        break;
    }
    default: return 1;
    }
    td->state &= ~static_cast<unsigned long>(TD_UNSET);
    return 1;
}

// Replaces each column name by that column's text in the same row: A+B*2 with A at 3 and B at 4
// becomes 3+4*2. Referenced cells are computed on the way, so this function and TScomputeTableData
// call each other.
int TSrecodeTableFormula(QTableP tp, char *buf, int row, int col, int bufsize) {
    if (bufsize < 1) return 0;
    buf[0] = '\0';
    if (!inTable(tp, row, col) || tp->cols[col].type != TCOL_FORMULA || blank(tp->cols[col].formula)) return 0;
    std::string out;
    std::vector<char> cell(TS_TABLE_TEXTSIZE);
    for (const char *p = tp->cols[col].formula; *p;) {
        if (!identStart(*p)) {
            out += *p++;
            continue;
        }
        const char *q = p;
        while (*q && identChar(*q)) ++q;
        std::string ident(p, q);
        p = q;
        int ref = TSdecodeTableColumn(tp, ident.c_str());
        // Words that name no column, such as functions of the evaluator, are copied as they stand.
        if (ref < 0) {
            out += ident;
            continue;
        }
        TableData *td = TS_TABLE_CELL(tp, row, ref);
        if (td->state & TD_COMPUTING) return 0;  // a circular reference
        // The mark lives in the referenced cell for as long as its computation runs. If A needs B
        // and B needs A, the chain comes back to a marked cell and every level returns 0 instead
        // of recursing without end.
        td->state |= TD_COMPUTING;
        int ok = TScomputeTableData(tp, row, ref, 1, nullptr);
        td = TS_TABLE_CELL(tp, row, ref);
        if (ok) ok = TSgetTableDataString(tp, row, ref, 0, cell.data(), TS_TABLE_TEXTSIZE);
        // The mark is removed before the result is checked, because a mark left behind by a
        // failure would make the cell look circular from then on.
        td->state &= ~static_cast<unsigned long>(TD_COMPUTING);
        if (!ok) return 0;
        out += cell.data();
    }
    // The comparison leaves room for the terminating zero; an expression that does not fit is
    // refused, not cut.
    if (static_cast<int>(out.size()) >= bufsize) return 0;
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return 1;
}

int TSfillTableBlock(QTableP tp, int firstcol, int ncols, int firstrow, int nrows, int mode, ErrorFuncP errf) {
    // A start equal to the row or column count is accepted and simply covers nothing. Counts that
    // reach past the table are clipped in the loops.
    if (!tp || firstcol < 0 || firstcol > tp->ncols || firstrow < 0 || firstrow > tp->nrows) return 0;
    if (!ncols || !nrows) return 1;
    TStrace(0x20000, "fill block row %d-%d, col %d-%d", firstrow, firstrow + nrows - 1, firstcol, firstcol + ncols - 1);
    // A cell that cannot be computed stays unset; the block goes on.
    for (int r = firstrow; r < firstrow + nrows && r < tp->nrows; ++r)
        for (int c = firstcol; c < firstcol + ncols && c < tp->ncols; ++c)
            if (tp->cols[c].type != TCOL_NONE) TScomputeTableData(tp, r, c, mode, errf);
    return 1;
}

int TSinvalidateTableData(QTableP tp, int firstcol, int ncols, int firstrow, int nrows) {
    if (!tp || firstcol < 0 || firstcol > tp->ncols || firstrow < 0 || firstrow > tp->nrows) return 0;
    for (int r = firstrow; r < firstrow + nrows && r < tp->nrows; ++r) {
        // Unbound rows keep their contents; values are released only in rows that are in use.
        if (tp->rows[r].flags & TROWF_UNBOUND) continue;
        for (int c = firstcol; c < firstcol + ncols && c < tp->ncols; ++c)
            if (tp->cols[c].type != TCOL_NONE) TSfreeTableData(tp, r, c);
    }
    return 1;
}

// Splits the selection into rectangles of neighbouring columns and rows, each recomputed with mode
// 2. With columns 0, 1 and 3 and rows 2 and 3 selected, it fills columns 0-1 and then column 3,
// each over rows 2-3. The table pointer must not be null.
int TSrecalcSelectedTable(QTableP tp) {
    for (int c = 0; c < tp->ncols;) {
        if (!(tp->cols[c].flags & TCOLF_SELECTED)) {
            ++c;
            continue;
        }
        int ce = c;
        while (ce < tp->ncols && (tp->cols[ce].flags & TCOLF_SELECTED)) ++ce;
        for (int r = 0; r < tp->nrows;) {
            if (!(tp->rows[r].flags & TROWF_SELECTED)) {
                ++r;
                continue;
            }
            int re = r;
            while (re < tp->nrows && (tp->rows[re].flags & TROWF_SELECTED)) ++re;
            TSfillTableBlock(tp, c, ce - c, r, re - r, 2, nullptr);
            r = re;
        }
        c = ce;
    }
    return 1;
}

}  // extern "C"
