/* Data tables: rows of chemistry objects, columns of data, property, formula and plot cells;
 * their files, search, sort and shuffle, and the qtable command's services. Needs tcl.h. */
#ifndef KVOR_TSTABLE_H
#define KVOR_TSTABLE_H

#include <stdio.h>
#include <time.h>
#include <tcl.h>

#include "kvor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Display settings of structure drawings in plot cells ---- */

typedef enum { CMODE_NONE = 0, CMODE_SPECIAL = 1, CMODE_ALL = 2 } CarbonDisplayMode;
typedef enum { HMODE_NONE = 0, HMODE_SPECIAL = 1, HMODE_ALL = 2 } HydrogenDisplayMode;
typedef enum {
    SMODE_NONE = 0, SMODE_SYMBOL = 1, SMODE_XSYMBOL = 2, SMODE_LABEL = 3, SMODE_INDEX = 4, SMODE_BOX = 5
} SymbolDisplayMode;

#define TS_CMODE_WORDS "none,no:special,normal:all,yes"
#define TS_SMODE_WORDS "none,no:symbol,sym,normal:xsymbol,xsym,extended,expanded:label:index,idx:box"

/* ---- Columns ---- */

#define TCOL_NONE 0
#define TCOL_DATA 1
#define TCOL_PLOT 2
#define TCOL_FORMULA 3
#define TS_TABLE_COLUMN_TYPES "none:data,prop,property:plot,2dplot:formula,function"
#define TS_TABLE_COLUMN_FORMATS "^none:right:bold,fat"

#define TCOLF_SELECTED 0x2
#define TFMT_RIGHT 0x1
#define TFMT_BOLD 0x2

typedef struct ColumnInfo {
    char *name;
    int type;
    int vtype; /* a PropValueType, or a loaded value type above them */
    PropStaticP ps;
    PropStaticP labelps;
    char *formula;
    int length;
    int precision;
    int isname;
    unsigned long flags;
    unsigned long format;
    int width;
} ColumnInfo, *ColumnInfoP;

/* ---- Rows ---- */

#define TROW_CACHE 20
#define TROWF_UNBOUND 0x1
#define TROWF_SELECTED 0x2
#define TROWF_FIRSTENS 0x4
#define TROWF_MATCHED 0x8

typedef struct RowInfo {
    char *name;
    EnsP ep;
    ChemobjP cache[TROW_CACHE];
    long label;
    int attach; /* the PropAttachment of the row's object */
    unsigned long stamp[TROW_CACHE];
    unsigned long flags;
    int height;
    int ensnum;
    int oldpos;
    int randkey;
} RowInfo, *RowInfoP;

/* ---- Cells ---- */

#define TD_UNSET 0x1
#define TD_COMPUTING 0x2

typedef struct TableData {
    pval value;
    unsigned long state;
    char *tag;
} TableData, *TableDataP;

extern const TableData td_null;

/* ---- The table ---- */

struct QTable;
typedef void (*TableDestroyFunc)(struct QTable *tp);

typedef struct QTable {
    Biography bio;
    int ncols, nrows;
    int ncols_alloc, nrows_alloc, ncells_alloc;
    ColumnInfo *cols;
    RowInfo *rows;
    TableData *data;
    unsigned long spareflags;
    time_t date;
    char *sparetext;
    int sparecount;
    char *plotfunc;
    char *changecallback;
    char *variable;
    CarbonDisplayMode cmode;
    HydrogenDisplayMode hmode;
    SymbolDisplayMode smode;
    int rownametype;
    int filekind;
    char *filename;
    int editable;
    char handle[12];
    Tcl_Interp *interp;
    TableDestroyFunc destroyfunc;
} QTable, *QTableP;

/* The cell of row r, column c. */
#define TS_TABLE_CELL(tp, r, c) (&(tp)->data[(size_t)(r) * (size_t)(tp)->ncols + (size_t)(c)])

/* Buffer size of cell texts. */
#define TS_TABLE_TEXTSIZE 200000

/* ---- Life cycle and records ---- */

QTableP TScreateTable(ErrorFuncP errf);
int TSfreeTable(QTableP tp, int all);
int TSdestroyTable(QTableP tp);
int TScopyTable(QTableP dst, QTableP src);
void TSinitRowInfo(RowInfo *ri);
void TSfreeRowInfo(RowInfo *ri);
int TScopyRowInfo(RowInfo *dst, const RowInfo *src);
void TSinitColumnInfo(ColumnInfo *ci);
void TSfreeColumnInfo(ColumnInfo *ci);
int TScopyColumnInfo(ColumnInfo *dst, const ColumnInfo *src);
int TScopyTableData(QTableP tp, TableData *dst, const TableData *src, int vtype);

/* ---- Rows and columns ---- */

int TSaddTableColumns(QTableP tp, int pos, int count, const char *name, int type, int vtype, PropStaticP ps,
                      int length, int precision, ErrorFuncP errf);
int TSremoveTableColumns(QTableP tp, int first, int count);
int TSaddTableRows(QTableP tp, int pos, int count, const char *name);
int TSremoveTableRows(QTableP tp, int first, int count);
int TSmoveTableColumns(QTableP tp, int first, int count, int dest);
int TSmoveTableRows(QTableP tp, int first, int count, int dest, int notify);
int TSmoveTableData(QTableP tp, int first, int count, int dest);
int TSswapTableRows(QTableP tp, int a, int b);
int TSdeleteSelectedTableColumns(QTableP tp);
int TSdeleteSelectedTableRows(QTableP tp);
int TSmoveSelectedTableColumns(QTableP tp, int dest);
int TSmoveSelectedTableRows(QTableP tp, int dest);

/* ---- Selection and ranges ---- */

void TSselectAllTableRows(QTableP tp);
void TSselectAllTableColumns(QTableP tp);
void TSdeselectAllTableRows(QTableP tp);
void TSdeselectAllTableColumns(QTableP tp);
void TSselectTable(QTableP tp);
void TSdeselectTable(QTableP tp);
int TScountSelectedTableRows(QTableP tp);
int TScountSelectedTableColumns(QTableP tp);
int TSdecodeTableRow(QTableP tp, const char *text);
int TSdecodeTableColumn(QTableP tp, const char *text);
int TSdecodeTableRowRange(QTableP tp, const char *text, int *first, int *last);
int TSdecodeTableColumnRange(QTableP tp, const char *text, int *first, int *last);
int TSselectTableRowRange(QTableP tp, const char *text);
int TSselectTableColumnRange(QTableP tp, const char *text);
int TSselectTableRowRangeList(QTableP tp, const char *list);
int TSselectTableColumnRangeList(QTableP tp, const char *list);

/* ---- Cells and plot notices ---- */

int TSfreeTableData(QTableP tp, int row, int col);
int TSinitTableData(QTableP tp, int row, int col);
int TSmovePlots(QTableP tp, int firstrow, int lastrow, int firstcol, int lastcol, int oldrowoff, int oldcoloff,
                int newrowoff, int newcoloff);
int TSsetFirstEnsMark(QTableP tp);
/* Sends "<plotfunc> <verb> <handle> <tag> <row> <col> ..." when the plot function is set; the words
 * after the plot function are list elements, so a tag is never evaluated. 1 when sent. */
int TSsendPlotNotice(QTableP tp, const char *verb, int row, int col, int row2, int col2);
/* Runs the change callback "<callback> <handle>" when set. */
void TSrunTableChangeCallback(QTableP tp);

/* ---- Cell values and computation ---- */

/* The precision a column's values are written with: its own, at most 100 decimals. */
int TStableOutputPrecision(const ColumnInfo *ci);
int TSdecodeTableDataValue(QTableP tp, int col, const char *text, PropValueP out);
int TSgetTableDataString(QTableP tp, int row, int col, int markers, char *buf, int bufsize);
int TSsetTableData(QTableP tp, int row, int col, const char *text);
int TScomputeTableData(QTableP tp, int row, int col, int mode, ErrorFuncP errf);
int TSfillTableBlock(QTableP tp, int firstcol, int ncols, int firstrow, int nrows, int mode, ErrorFuncP errf);
int TSinvalidateTableData(QTableP tp, int firstcol, int ncols, int firstrow, int nrows);
int TSrecalcSelectedTable(QTableP tp);
int TSgetTableDataAccessPointer(QTableP tp, int row, int col, ErrorFuncP errf);
int TSrecodeTableFormula(QTableP tp, char *buf, int row, int col, int bufsize);

/* ---- Search, sort and shuffle ---- */

#define TS_TABLE_SEARCH_OPS "<,lt:<=,le:=,==,eq:>=,ge:>,gt:!=,<>,ne:~:!~"
#define TS_TABLE_SEARCH_MODES "new:or,add:and,sub,subtract:eor"
#define TSORT_NONE -1
#define TSORT_ROWNAME -2
#define TSORT_RANDOM -3

int TSsearchTable(QTableP tp, int col, int op, PropValueP value, int mode, const char *text);
int TStableSort(QTableP tp, int key1, int key2, int key3, int direction);
int TSsortTableCompareFunc(QTableP tp, int a, int b, int direction, int key1, int key2, int key3);
void TStableQsort(QTableP tp, int first, int end, int direction, const int *keys);
int TSrandomizeTable(QTableP tp, int seedflag, unsigned int seed);

/* ---- Table files ---- */

#define TS_TABLE_FILE_KINDS "bin:ascii:dbase2,db2:dbase3,db3:dbase4,db4:dif:sylk:lotus,123,lotus123:excel:rvl:kmap,dat"
#define TFILE_BIN 0
#define TFILE_DBASE2 2
#define TFILE_DBASE3 3
#define TFILE_DBASE4 4
#define TFILE_DIF 5
#define TFILE_RVL 9
#define TFILE_KMAP 10

int TSwriteSelectedTable(QTableP tp, FILE *fp, int kind, int withstructs);
int TSreadTable(QTableP tp, const char *filename, FILE *fp, int kind, ErrorFuncP errf);
int TSdetermineTableFileFormat(const char *filename);
int TSwriteSelectedBinaryTable(QTableP tp, FILE *fp, int withstructs);
int TSwriteSelectedDbase3Table(QTableP tp, FILE *fp);
int TSwriteSelectedDIFTable(QTableP tp, FILE *fp);
int TSwriteSelectedKmapTable(QTableP tp, FILE *fp);
int TSreadBinaryTable(QTableP tp, const char *filename, FILE *fp, ErrorFuncP errf);
int TSreadDbase3Table(QTableP tp, const char *filename, FILE *fp);
int TSreadKmapTable(QTableP tp, const char *filename, FILE *fp);
int TSreadDbase3FieldNames(QTableP tp, const char *filename);
int TSreadRvlTable(QTableP tp, const char *filename, FILE *fp, ErrorFuncP errf);
/* The table callback of the RVL reader: reads one autocorrelation block of nlines lines (the key
 * name, then one number a line) into the table held in the file's qtable_auxinfo. */
int TSreadAutocorrKeys(FileInfo *fi, EnsP ep, int newrow, int nlines, ErrorFuncP errf);
bool_t xdr_rowinfo(XDR *xdrs, RowInfo *ri);
bool_t xdr_colinfo(XDR *xdrs, ColumnInfo *ci);

/* ---- The qtable command's services ---- */

int TSallocTableHandle(Tcl_Interp *interp, QTableP tp);
void TSdeleteTableInterp(QTableP tp);
QTableP TStableFromHandle(Tcl_Interp *interp, const char *handle);
char *TScomputeTableFormula(QTableP tp, const char *expr);
int TSupdateVariable(Tcl_Interp *interp, QTableP tp, const char *name);
char *TStableVarTraceProc(ClientData cd, Tcl_Interp *interp, const char *name, const char *element, int flags);

#ifdef __cplusplus
}
#endif

#endif
