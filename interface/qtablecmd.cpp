// The qtable command: its frame, the table-level subcommands, table handles with their safe
// formula interpreters, and the global array linked to a table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include <tclx8.4/tclExtend.h>

#include "qtable_internal.h"
#include "tshandles_internal.h"
#include "tsinterface.h"

using qtable::blank;
using qtable::Call;

namespace {

// The leading comma lets subGet append this text directly to the list from
// TSlistBiographicalAttributes in its error message. It is message text only: what get accepts is
// decided by the comparisons in subGet, so a new attribute has to be added in both places.
constexpr const char *kGetAttributes =
    ",cmode,collengths,colnames,coltypes,date,editable,enslist,height,hmode,ncols,nrows,plotfunc,properties,rownames,"
    "rownametype,selected,smode,variable,valuetypes";
constexpr const char *kSetAttributes = ",cmode,date,editable,hmode,plotfunc,rownametype,smode,variable";

// Returns a snapshot of the table pointers, so that callers do not walk the handle table
// themselves. subDelete destroys tables while it loops, and removing entries during
// TclX_HandleWalk would disturb the walk. The vector is empty when the handle table has not been
// created yet.
std::vector<QTableP> allTables() {
    std::vector<QTableP> all;
    if (!globcontrol.tcltbhash) return all;
    // The walk starts from -1 and TclX_HandleWalk advances the key itself. An entry is the slot
    // that stores a table pointer, not the table, hence the dereference.
    int key = -1;
    while (void *entry = TclX_HandleWalk(globcontrol.tcltbhash, &key)) all.push_back(*static_cast<QTableP *>(entry));
    return all;
}

// Turns a stored enum value back into its word. For the display modes the word list is the one
// that subSet decodes with, so what get returns can be passed back to set.
std::string enumWord(int value, const char *list) {
    char buf[128];
    encode_enum(buf, sizeof buf, value, list, nullptr);
    return buf;
}

// Chooses rows and columns by the optional range words: the whole table, narrowed by each given list.
int chooseCells(const Call &c, const char *rows, const char *cols) {
    // Starting from a full selection makes an omitted list mean the whole axis. The marks stay on
    // the table after the command, so print, recalc and save also change what "get selected"
    // reports later.
    TSselectTable(c.tp);
    if (rows) {
        // Without this step the given ranges would be added to rows that are already marked, and
        // nothing would be narrowed. The column list below works the same way.
        TSdeselectAllTableRows(c.tp);
        if (!TSselectTableRowRangeList(c.tp, rows)) return c.bad("illegal row range \"", rows);
    }
    if (cols) {
        TSdeselectAllTableColumns(c.tp);
        if (!TSselectTableColumnRangeList(c.tp, cols)) return c.bad("illegal column range \"", cols);
    }
    return TCL_OK;
}

// Sends one "replot" notice per row for each plot column, and none when the table has no plot
// function. subSet calls it once after its loop, so several display changes in one command cost a
// single round of notices.
void replotAll(QTableP tp) {
    if (blank(tp->plotfunc)) return;
    for (int col = 0; col < tp->ncols; ++col) {
        if (tp->cols[col].type != TCOL_PLOT) continue;
        for (int r = 0; r < tp->nrows; ++r) TSsendPlotNotice(tp, "replot", r, col, -1, -1);
    }
}

// Makes an empty table with a handle, then replays the remaining arguments from left to right as
// addcol or addens commands through Tcl_TableCmd. Columns and ensembles thus take the same path as
// when they are added later. For example, "create E_NAME ens0" first adds a property column and
// then the rows of ens0.
int subCreate(Tcl_Interp *ip, int argc, const char **argv) {
    QTableP tp = TScreateTable(nullptr);
    if (!tp || !TSallocTableHandle(ip, tp)) {
        if (tp) TSdestroyTable(tp);
        return Tcl_ErrorResult(ip, argv[0], argv[1], "failed:", nullptr);
    }
    std::string handle = tp->handle;
    for (int i = 2; i < argc; ++i) {
        const char *a = argv[i];
        const char *sub;
        if (TSlooksLikeProperty(a) || !std::strcmp(a, "plot") || !std::strcmp(a, "none"))
            sub = "addcol";
        else if (!std::strncmp(a, "ens", 3))
            sub = "addens";
        else {
            // The half-built table is destroyed here because the script has not yet been given its
            // handle.
            TSdestroyTable(tp);
            return Tcl_ErrorResult(ip, "unidentified table creation argument \"", a, "\"", nullptr);
        }
        const char *words[] = {argv[0], sub, handle.c_str(), a, nullptr};
        if (Tcl_TableCmd(nullptr, ip, 4, words) != TCL_OK) return TCL_ERROR;
    }
    // The nested commands leave their own results in the interpreter, such as the column count
    // from addcol, so the handle is set as the result after the last of them.
    Tcl_SetObjResult(ip, Tcl_NewStringObj(handle.c_str(), -1));
    return TCL_OK;
}

// Destroys the named tables, or all of them, and returns how many went. Handles are resolved one
// by one just before their table is destroyed, so an illegal handle ends the command after the
// tables named before it are gone.
int subDelete(Tcl_Interp *ip, int argc, const char **argv) {
    long n = 0;
    if (argc == 3 && !std::strcmp(argv[2], "all")) {
        for (QTableP tp : allTables()) {
            TSdestroyTable(tp);
            ++n;
        }
    } else {
        for (int i = 2; i < argc; ++i) {
            QTableP tp = TStableFromHandle(ip, argv[i]);
            if (!tp) return TCL_ERROR;
            TSdestroyTable(tp);
            ++n;
        }
    }
    Tcl_SetObjResult(ip, Tcl_NewLongObj(n));
    return TCL_OK;
}

int subGet(const Call &c) {
    if (c.argc != 4) return c.usage("wrong #args, should be", "tablehandle attribute");
    QTableP tp = c.tp;
    const char *a = c.argv[3];
    // Biographical attributes are tried first, so one of them would hide an equal name in the
    // chain below. A hit returns at once and relies on the helper having placed the answer in the
    // interpreter.
    if (TSgetBiographyAttribute(c.ip, &tp->bio, a)) return TCL_OK;
    Tcl_Obj *res = Tcl_NewListObj(0, nullptr);
    auto add = [&](const std::string &s) { Tcl_ListObjAppendElement(nullptr, res, Tcl_NewStringObj(s.c_str(), -1)); };
    auto addInt = [&](long v) { Tcl_ListObjAppendElement(nullptr, res, Tcl_NewLongObj(v)); };
    auto text = [](const char *s) { return std::string(s ? s : ""); };
    auto is = [a](const char *w) { return !std::strcmp(a, w); };
    if (is("cmode"))
        res = Tcl_NewStringObj(enumWord(tp->cmode, TS_CMODE_WORDS).c_str(), -1);
    else if (is("hmode"))
        res = Tcl_NewStringObj(enumWord(tp->hmode, TS_CMODE_WORDS).c_str(), -1);
    else if (is("smode"))
        res = Tcl_NewStringObj(enumWord(tp->smode, TS_SMODE_WORDS).c_str(), -1);
    else if (is("colnames"))
        for (int i = 0; i < tp->ncols; ++i) add(text(tp->cols[i].name));
    else if (is("coltypes"))
        for (int i = 0; i < tp->ncols; ++i) add(enumWord(tp->cols[i].type, TS_TABLE_COLUMN_TYPES));
    else if (is("collengths") || is("collens"))
        for (int i = 0; i < tp->ncols; ++i) addInt(tp->cols[i].length);
    else if (is("editable"))
        res = Tcl_NewIntObj(tp->editable ? 1 : 0);
    else if (is("enslist") || is("ens")) {
        for (int i = 0; i < tp->nrows; ++i)
            if (tp->rows[i].ep && (i == 0 || (tp->rows[i - 1].ep && tp->rows[i - 1].ep != tp->rows[i].ep)))
                add(tp->rows[i].ep->handle);
    } else if (is("format") || is("fileformat"))
        res = Tcl_NewStringObj(enumWord(tp->filekind, TS_TABLE_FILE_KINDS).c_str(), -1);
    else if (is("filename"))
        res = Tcl_NewStringObj(text(tp->filename).c_str(), -1);
    else if (is("height"))
        for (int i = 0; i < tp->nrows; ++i) add(std::to_string(i) + " " + std::to_string(tp->rows[i].height));
    else if (is("width"))
        for (int i = 0; i < tp->ncols; ++i) add(std::to_string(i) + " " + std::to_string(tp->cols[i].width));
    else if (is("ncols") || is("ncolumns") || is("ncol"))
        res = Tcl_NewIntObj(tp->ncols);
    else if (is("nrows") || is("nrow"))
        res = Tcl_NewIntObj(tp->nrows);
    else if (is("plotfunc"))
        res = Tcl_NewStringObj(text(tp->plotfunc).c_str(), -1);
    else if (is("properties"))
        for (int i = 0; i < tp->ncols; ++i) add(tp->cols[i].ps ? text(tp->cols[i].ps->bio.name) : "");
    else if (is("rownames"))
        for (int i = 0; i < tp->nrows; ++i) add(text(tp->rows[i].name));
    else if (is("rownametype"))
        res = Tcl_NewStringObj(tp->rownametype ? "numeric" : "string", -1);
    else if (is("selected")) {
        for (int i = 0; i < tp->nrows; ++i)
            if (tp->rows[i].flags & TROWF_SELECTED) addInt(i);
    } else if (is("valuetypes")) {
        char buf[64];
        for (int i = 0; i < tp->ncols; ++i) add(qtable::valueTypeName(tp->cols[i].vtype, buf, sizeof buf));
    } else if (is("variable"))
        res = Tcl_NewStringObj(text(tp->variable).c_str(), -1);
    else {
        // On this path the list has not been handed to the interpreter, so it must be released
        // here.
        Tcl_DecrRefCount(res);
        std::string all = std::string(TSlistBiographicalAttributes(0)) + kGetAttributes;
        return Tcl_ErrorResult(c.ip, "unrecognized attribute \"", a, "\", must be one of", all.c_str(), nullptr);
    }
    Tcl_SetObjResult(c.ip, res);
    return TCL_OK;
}

// The words after the handle must form pairs: with argc 5, (5 - 3) % 2 is 0 and the call is
// accepted, while argc 6 leaves 1 and is refused. Pairs are applied in order without rollback, so
// after an error the pairs before the bad one stay in force.
int subSet(const Call &c) {
    if (c.argc < 5 || (c.argc - 3) % 2) return c.usage("wrong #args, should be", "tablehandle ?attribute value?...");
    QTableP tp = c.tp;
    bool replot = false;
    int rc = TCL_OK;
    for (int i = 3; i + 1 < c.argc && rc == TCL_OK; i += 2) {
        const char *a = c.argv[i], *v = c.argv[i + 1];
        // The helper answers in three ways: negative is an error, positive means the attribute was
        // biographical and is done, and zero passes it on to the table attributes below.
        int bio = TSsetBiographyAttribute(c.ip, &tp->bio, a, v);
        if (bio < 0) {
            rc = TCL_ERROR;
            break;
        }
        if (bio > 0) continue;
        auto is = [a](const char *w) { return !std::strcmp(a, w); };
        if (is("cmode") || is("hmode")) {
            int m = decode_int_enum(v, TS_CMODE_WORDS);
            if (m < 0) {
                rc = c.bad(is("cmode") ? "illegal carbon display mode \"" : "illegal hydrogen display mode \"", v);
                break;
            }
            if (is("cmode"))
                tp->cmode = static_cast<CarbonDisplayMode>(m);
            else
                tp->hmode = static_cast<HydrogenDisplayMode>(m);
            replot = true;
        } else if (is("smode")) {
            int m = decode_int_enum(v, TS_SMODE_WORDS);
            if (m < 0) {
                rc = c.bad("illegal symbol display mode \"", v);
                break;
            }
            tp->smode = static_cast<SymbolDisplayMode>(m);
            replot = true;
        } else if (is("editable")) {
            int b;
            if (Tcl_GetBoolean(c.ip, v, &b) != TCL_OK) {
                rc = TCL_ERROR;
                break;
            }
            tp->editable = b;
        } else if (is("plotfunc")) {
            std::free(tp->plotfunc);
            tp->plotfunc = strdup(v);
            replot = true;
        } else if (is("rownametype")) {
            int m = decode_int_enum(v, "string:numeric");
            if (m < 0) {
                rc = c.bad("illegal row name type \"", v);
                break;
            }
            tp->rownametype = m;
        } else if (is("variable")) {
            // Relinking unsets the array and builds it again, so an unchanged name is left alone.
            if (xstrcmp(tp->variable, v)) TSupdateVariable(c.ip, tp, v);
        } else {
            std::string all = std::string(TSlistBiographicalAttributes(1)) + kSetAttributes;
            rc = Tcl_ErrorResult(c.ip, "unrecognized attribute \"", a, "\", must be one of", all.c_str(), nullptr);
        }
    }
    // This runs even when a later pair failed, because the earlier pairs have already changed how
    // the plot cells should look. The result is reset only on success, so that an error message
    // survives.
    if (replot) replotAll(tp);
    if (rc == TCL_OK) Tcl_ResetResult(c.ip);
    return rc;
}

int subLoad(const Call &c) {
    if (c.argc < 4 || c.argc > 5) return c.usage("wrong # arguments, should be", "tablehandle filename ?format?");
    int kind = -1;
    if (c.argc == 5) {
        kind = decode_enum(c.argv[4], TS_TABLE_FILE_KINDS);
        if (kind < 0) return c.bad("unrecognized table file format \"", c.argv[4]);
    }
    const char *name = c.argv[3];
    FILE *fp = nullptr;
    bool pipe = false, std_in = false;
    if (!std::strcmp(name, "stdin")) {
        fp = stdin;
        std_in = true;
    } else if (name[0] == '|') {
        fp = popen(name + 1, "r");
        if (!fp) return c.error("cannot open input pipe");
        pipe = true;
    } else {
        if (access(name, R_OK)) return c.error("table file not found or not readable");
        kind = TSdetermineTableFileFormat(name);
        if (kind < 0) return c.error("table file format not recognized");
        fp = std::fopen(name, "rb");
        if (!fp) return c.error("cannot open input file");
    }
    // Only stdin and pipes can get here without a format, because a named file has had its format
    // determined from the file. They are then read as TFILE_BIN.
    if (kind < 0) kind = TFILE_BIN;
    ErrorFuncP errf = globcontrol.tclerrfunc;
    int ok = TSreadTable(c.tp, name, fp, kind, errf);
    // The stream is closed by the call that matches its opening: pclose for popen, fclose for
    // fopen. The process's own stdin stays open.
    if (pipe)
        pclose(fp);
    else if (!std_in)
        std::fclose(fp);
    if (!ok) {
        // A failed read may have stored part of the data, so the content is dropped rather than
        // left half loaded.
        TSfreeTable(c.tp, 1);
        return c.failed();
    }
    updateVariable(c);
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(c.tp->handle, -1));
    return TCL_OK;
}

// Writes the chosen rows and columns. A missing file name falls back to the table's own filename
// and a missing format to its filekind, so a bare "save" uses what the table already records.
int subSave(const Call &c) {
    if (c.argc < 3 || c.argc > 8)
        return c.usage("wrong # arguments, should be",
                       "tablehandle ?file? ?format? ?withstructs? ?rowrange? ?colrange?");
    QTableP tp = c.tp;
    const char *name = c.argc > 3 ? c.argv[3] : tp->filename;
    if (blank(name)) return c.error("no file specified");
    std::string file = name;
    int kind = tp->filekind;
    if (c.argc > 4) {
        kind = decode_enum(c.argv[4], TS_TABLE_FILE_KINDS);
        if (kind < 0) return c.bad("unrecognized table file format \"", c.argv[4]);
    }
    int withstructs = 1;
    if (c.argc > 5 && Tcl_GetBoolean(c.ip, c.argv[5], &withstructs) != TCL_OK) return TCL_ERROR;
    // The ranges are checked before the output is opened: fopen with "wb" truncates, so a bad
    // range would otherwise empty an existing file.
    if (chooseCells(c, c.argc > 6 ? c.argv[6] : nullptr, c.argc > 7 ? c.argv[7] : nullptr) != TCL_OK) return TCL_ERROR;
    FILE *fp;
    bool pipe = false, stdstream = false;
    if (file == "stdout" || file == "stderr") {
        fp = file == "stdout" ? stdout : stderr;
        stdstream = true;
    } else if (file[0] == '|') {
        fp = popen(file.c_str() + 1, "w");
        if (!fp) return c.error("cannot open output pipe");
        pipe = true;
    } else {
        fp = std::fopen(file.c_str(), "wb");
        if (!fp) return c.error("cannot open output file");
    }
    int ok = TSwriteSelectedTable(tp, fp, kind, withstructs);
    // The standard streams belong to the process, so they are flushed instead of closed. Pipes and
    // files are closed by the call that matches their opening.
    if (pipe)
        pclose(fp);
    else if (!stdstream)
        std::fclose(fp);
    else
        std::fflush(fp);
    if (!ok) return c.failed();
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

// Serves both print and recalc, which share their arguments and the selection step. With recalc it
// recomputes the selection and returns 1; otherwise it returns a list of rows, each a list of cell
// texts.
int subPrint(const Call &c, bool recalc) {
    if (c.argc < 3 || c.argc > 5) return c.usage("wrong # arguments, should be", "tablehandle ?rowrange? ?colrange?");
    if (chooseCells(c, c.argc > 3 ? c.argv[3] : nullptr, c.argc > 4 ? c.argv[4] : nullptr) != TCL_OK) return TCL_ERROR;
    QTableP tp = c.tp;
    if (recalc) {
        TSrecalcSelectedTable(tp);
        Tcl_SetObjResult(c.ip, Tcl_NewIntObj(1));
        return TCL_OK;
    }
    std::vector<char> buf(TS_TABLE_TEXTSIZE);
    Tcl_Obj *res = Tcl_NewListObj(0, nullptr);
    for (int r = 0; r < tp->nrows; ++r) {
        if (!(tp->rows[r].flags & TROWF_SELECTED)) continue;
        Tcl_Obj *row = Tcl_NewListObj(0, nullptr);
        for (int col = 0; col < tp->ncols; ++col) {
            if (!(tp->cols[col].flags & TCOLF_SELECTED)) continue;
            // The cell is computed just before its text is fetched. When no text can be fetched no
            // element is added, so a row's list can be shorter than the number of selected
            // columns.
            TScomputeTableData(tp, r, col, 1, nullptr);
            if (TSgetTableDataString(tp, r, col, 1, buf.data(), TS_TABLE_TEXTSIZE))
                Tcl_ListObjAppendElement(nullptr, row, Tcl_NewStringObj(buf.data(), -1));
        }
        Tcl_ListObjAppendElement(nullptr, res, row);
    }
    Tcl_SetObjResult(c.ip, res);
    return TCL_OK;
}

// Finds "<row>,<col>" of an element name; false when it does not parse.
bool elementCell(const char *element, int *row, int *col) {
    // The extra %c detects trailing text: "3,4" converts two items and passes, while "3,4x"
    // converts three and "3," only one, so both fail. Negative numbers parse, which the trace
    // procedure needs for its index -1.
    if (!element) return false;
    char tail;
    return std::sscanf(element, "%d,%d%c", row, col, &tail) == 2;
}

}  // namespace

namespace qtable {

// Copies the first word of the type's recog text into buf, ending at the first semicolon, comma or
// colon. A number outside pvtab or an entry without text gives an empty string. Longer words are
// cut to size - 1 characters, so size must be at least 1. The returned pointer is buf itself.
const char *valueTypeName(int vtype, char *buf, size_t size) {
    const char *recog = vtype >= 0 && vtype < PVTAB_SIZE ? pvtab[vtype].recog : nullptr;
    if (!recog) recog = "";
    size_t n = std::strcspn(recog, ";,:");
    if (n >= size) n = size - 1;
    std::memcpy(buf, recog, n);
    buf[n] = '\0';
    return buf;
}

}  // namespace qtable

extern "C" {

// Registers the table under a new "table" handle and, when an interpreter is given, creates the
// slave interpreter in which its formulas run. Returns 0 when there is no table or no handle could
// be allocated. Without an interpreter no slave is made here, and TScomputeTableFormula returns
// null as long as tp->interp is unset.
int TSallocTableHandle(Tcl_Interp *interp, QTableP tp) {
    if (!tp) return 0;
    TSensureHandleTables();
    if (!Tcl_AllocHandle(interp, tp, globcontrol.tcltbhash, "table", tp->handle)) return 0;
    if (interp) {
        // The slave's name is "i" plus the handle with its first letter in upper case, so table3
        // gets iTable3. A slave still registered under that name is deleted first, because
        // Tcl_CreateSlave fails when the name is taken.
        std::string name = std::string("i") + tp->handle;
        name[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
        if (Tcl_GetSlave(interp, name.c_str())) Tcl_DeleteInterp(Tcl_GetSlave(interp, name.c_str()));
        // The last argument makes this a Tcl safe interpreter, in which commands such as exec and
        // open are hidden from formulas.
        tp->interp = Tcl_CreateSlave(interp, name.c_str(), 1);
        tp->destroyfunc = TSdeleteTableInterp;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(tp->handle, -1));
    }
    return 1;
}

// Installed as the table's destroyfunc by TSallocTableHandle. Clearing both fields makes a second
// call do nothing and lets TScomputeTableFormula see that no interpreter is left.
void TSdeleteTableInterp(QTableP tp) {
    if (tp->interp && !Tcl_InterpDeleted(tp->interp)) Tcl_DeleteInterp(tp->interp);
    tp->interp = nullptr;
    tp->destroyfunc = nullptr;
}

// Returns null for an unknown handle. The error message is written only when an interpreter is
// passed, so callers can probe a handle silently with a null one.
QTableP TStableFromHandle(Tcl_Interp *interp, const char *handle) {
    auto tp = static_cast<QTableP>(TShandleLookup(globcontrol.tcltbhash, handle));
    if (!tp && interp) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "illegal table handle ", handle ? handle : "", nullptr);
    }
    return tp;
}

// Evaluates the expression in the table's own slave, not in the caller's interpreter. The result
// is a strdup copy that the caller must free. Null means that an argument or the slave is missing,
// or that the evaluation failed; in that last case Tcl's message stays in the slave.
char *TScomputeTableFormula(QTableP tp, const char *expr) {
    if (!tp || !tp->interp || !expr) return nullptr;
    if (Tcl_ExprString(tp->interp, expr) != TCL_OK) return nullptr;
    return strdup(Tcl_GetStringResult(tp->interp));
}

// Links the table to a global array, or unlinks it when name is null. The old trace is removed
// first, then the name is stored, then the new array is set up. A blank name is stored but gets
// neither array nor trace. Without an interpreter the global one is used.
int TSupdateVariable(Tcl_Interp *interp, QTableP tp, const char *name) {
    if (!interp) interp = globcontrol.tclip;
    // The name is copied first because a caller may pass tp->variable itself to refresh the link,
    // and that string is freed below.
    std::string fresh = name ? name : "";
    bool keep = name != nullptr;
    // Tcl_UntraceVar removes a trace only when flags, procedure and client data match those given
    // to Tcl_TraceVar, so the two flag lists must stay the same. The removal also has to come
    // before the unset below: otherwise the trace procedure would run and clear tp->variable.
    if (tp->variable && !blank(tp->variable) && interp)
        Tcl_UntraceVar(interp, tp->variable, TCL_GLOBAL_ONLY | TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                       TStableVarTraceProc, tp);
    std::free(tp->variable);
    tp->variable = keep ? strdup(fresh.c_str()) : nullptr;
    if (keep && !blank(fresh.c_str()) && interp) {
        // Unsetting drops elements left from an earlier shape of the table. Setting "handle" then
        // creates the variable as an array, and the trace placed on the array as a whole covers
        // its elements too.
        Tcl_UnsetVar(interp, fresh.c_str(), TCL_GLOBAL_ONLY);
        Tcl_SetVar2(interp, fresh.c_str(), "handle", tp->handle, TCL_GLOBAL_ONLY);
        Tcl_TraceVar(interp, fresh.c_str(), TCL_GLOBAL_ONLY | TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                     TStableVarTraceProc, tp);
    }
    return 1;
}

// Connects array elements to cells. Reading "2,0" fetches row 2, column 0 from the table into the
// element, writing it stores the value in the cell, and unsetting it frees the cell's data. Index
// -1 addresses names: "2,-1" is the name of row 2 and "-1,0" that of column 0. A returned string
// makes the script's access fail with that message.
char *TStableVarTraceProc(ClientData cd, Tcl_Interp *interp, const char *name, const char *element, int flags) {
    auto tp = static_cast<QTableP>(cd);
    if (flags & TCL_TRACE_UNSETS) {
        // A null element means that the whole array is gone, so the table forgets its name. An
        // unset of a single element falls through to the cell handling below.
        if (!element || (flags & TCL_TRACE_DESTROYED)) {
            if (!element) {
                std::free(tp->variable);
                tp->variable = nullptr;
            }
            return nullptr;
        }
    }
    int row, col;
    // Other element names, such as "handle", behave as ordinary array elements.
    if (!elementCell(element, &row, &col)) return nullptr;
    bool rowOk = row >= 0 && row < tp->nrows, colOk = col >= 0 && col < tp->ncols;
    if (flags & TCL_TRACE_READS) {
        TStrace(0x20000, "trace table var read at %d,%d", row, col);
        if (rowOk && colOk) {
            std::vector<char> buf(TS_TABLE_TEXTSIZE);
            TSgetTableDataString(tp, row, col, 0, buf.data(), TS_TABLE_TEXTSIZE);
            // Tcl suspends the trace on an element while its procedure runs, so this assignment
            // does not come back as a write.
            Tcl_SetVar2(interp, name, element, buf.data(), TCL_GLOBAL_ONLY);
        } else if (rowOk && col == -1) {
            Tcl_SetVar2(interp, name, element, tp->rows[row].name ? tp->rows[row].name : "", TCL_GLOBAL_ONLY);
        } else if (row == -1 && colOk) {
            Tcl_SetVar2(interp, name, element, tp->cols[col].name ? tp->cols[col].name : "", TCL_GLOBAL_ONLY);
        }
    } else if (flags & TCL_TRACE_WRITES) {
        TStrace(0x20000, "trace table var write at %d,%d", row, col);
        const char *value = Tcl_GetVar2(interp, name, element, TCL_GLOBAL_ONLY);
        if (rowOk && colOk) {
            // Tcl takes the returned message as static text here, so a string literal is fine and
            // must not be freed. The editable flag guards cell values, not the row and column
            // names handled below.
            if (!tp->editable) return const_cast<char *>("table is not editable");
            if (!TSsetTableData(tp, row, col, value ? value : "")) return const_cast<char *>("illegal data cell value");
        } else if (rowOk && col == -1) {
            std::free(tp->rows[row].name);
            tp->rows[row].name = strdup(value ? value : "");
        } else if (row == -1 && colOk) {
            std::free(tp->cols[col].name);
            tp->cols[col].name = strdup(value ? value : "");
            // Column names keep no hyphens; setName applies the same replacement for colset.
            for (char *p = tp->cols[col].name; *p; ++p)
                if (*p == '-') *p = '_';
        }
    } else if (flags & TCL_TRACE_UNSETS) {
        if (rowOk && colOk) {
            TStrace(0x20000, "trace table var unset at %d,%d", row, col);
            TSfreeTableData(tp, row, col);
        }
    }
    return nullptr;
}

// Detaches an ensemble from the tables, so that no row keeps a pointer to it. The rows stay in
// place with label -1, and what they had cached for the old binding is cleared with it.
int TSremoveEnsAssocFromAllTables(EnsP ep) {
    if (!ep) return 1;
    for (QTableP tp : allTables()) {
        bool changed = false;
        for (int r = 0; r < tp->nrows; ++r) {
            RowInfo &ri = tp->rows[r];
            if (ri.ep != ep) continue;
            ri.ep = nullptr;
            std::memset(ri.cache, 0, sizeof ri.cache);
            std::memset(ri.stamp, 0, sizeof ri.stamp);
            ri.label = -1;
            changed = true;
        }
        // The callback runs once per affected table, after the last row is updated, so it does not
        // see a table that is only partly detached.
        if (changed) TSrunTableChangeCallback(tp);
    }
    return 1;
}

// Dispatches in stages: list and create need no table, delete resolves its own handles because it
// takes several or "all", and the remaining subcommands work on the table named by argv[2].
// subCreate calls back into this function to fill a new table.
int Tcl_TableCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2) return Tcl_ErrorResult(interp, "wrong #arguments, should be", argv[0], "subcommand ...", nullptr);
    const char *sub = argv[1];
    if (!std::strcmp(sub, "list")) {
        Tcl_ResetResult(interp);
        return Tcl_DumpHandles(interp, globcontrol.tcltbhash, argc > 2 ? argv[2] : nullptr);
    }
    if (!std::strcmp(sub, "create")) return subCreate(interp, argc, argv);
    if (argc < 3)
        return Tcl_ErrorResult(interp, "wrong #arguments, should be", argv[0], "subcommand tablehandle...", nullptr);
    if (!std::strcmp(sub, "delete") || !std::strcmp(sub, "destroy")) return subDelete(interp, argc, argv);
    QTableP tp = TStableFromHandle(interp, argv[2]);
    if (!tp) return TCL_ERROR;
    Call c{interp, argc, argv, tp};
    auto is = [sub](const char *w) { return !std::strcmp(sub, w); };
    if (is("dup")) {
        QTableP copy = TScreateTable(nullptr);
        // The copy gets its handle, and with it a slave interpreter of its own, before the content
        // is copied. It is destroyed again if either step fails.
        if (!copy || !TSallocTableHandle(interp, copy)) {
            if (copy) TSdestroyTable(copy);
            return c.failed();
        }
        if (!TScopyTable(copy, tp)) {
            TSdestroyTable(copy);
            return c.failed();
        }
        // The copy carries the name of the linked array, but no trace: it is not linked.
        std::free(copy->variable);
        copy->variable = nullptr;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(copy->handle, -1));
        return TCL_OK;
    }
    if (is("clear")) {
        if (argc != 3) return c.usage("wrong # arguments, should be", "tablehandle");
        TSfreeTable(tp, 0);
        qtable::updateVariable(c);
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (is("get")) return subGet(c);
    if (is("set")) return subSet(c);
    if (is("load") || is("read")) return subLoad(c);
    if (is("save")) return subSave(c);
    if (is("print")) return subPrint(c, false);
    if (is("recalc")) return subPrint(c, true);
    bool handled = false;
    // The handled flag separates an unknown word from a known subcommand that failed, since both
    // return TCL_ERROR. Without it a real error message would be replaced by the one below.
    int rc = qtable::rowColumnSubcommand(c, &handled);
    if (handled) return rc;
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", sub, "\":", argv[0], sub, nullptr);
}

}  // extern "C"
