/* The scripting-interface library: interpreter set-up, handles, Tcl helpers, autoload entry
 * points, command helpers and the command procedures it registers. Needs tcl.h. */
#ifndef KVOR_TSINTERFACE_H
#define KVOR_TSINTERFACE_H

#include <tcl.h>

#include "kvor.h"
#include "db/tsquery.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Interpreter set-up (the package is "TclTavrix", or "TkTavrix" in the display build) ---- */

#define TS_PACKAGE_VERSION "3.0"
#ifdef KVOR_WITH_TK
#define TS_PACKAGE_NAME "TkTavrix"
#else
#define TS_PACKAGE_NAME "TclTavrix"
#endif

/* Sets up interp (a new one when null) as the process's main interpreter; 1 or 0. Package mode is
 * for a library loaded into a running Tcl application. */
int TSinitTcl(Tcl_Interp *interp, int unused, int packagemode);
int TSinitSlave(Tcl_Interp *slave, int withtk, int unused, int nofilex);
int TSinitMoleculeCommands(Tcl_Interp *interp, int withdisplay);
void TSlinkVariables(Tcl_Interp *interp);
int TSreadTclLibs(Tcl_Interp *interp, const char *list, int withtk, const char *what);
int TSinitAutoPath(void);
char *TSdStringExpandFileList(Tcl_DString *ds, const char *list);
Tcl_Obj *TScacheTclCommand(const char *text);
int Tcl_VarEvalObj(Tcl_Interp *interp, int global, ...);
int TSsetTclTraceLevel(Tcl_Interp *interp, int depth);
int tcl_errfunc(ErrorFuncP sink, ErrorTxtP row, va_list args);
int TSinitTclPurifyCommands(void);
/* The package entry points of the library for Tcl's load. */
int Tcltavrix_Init(Tcl_Interp *interp);
int Tktavrix_Init(Tcl_Interp *interp);

/* Evaluates the words as one command, each word one list element (never re-parsed as script);
 * global level when global is set. The completion code. */
int TSevalWords(Tcl_Interp *interp, int global, int nwords, const char *const *words);

/* ---- Handles and Tcl helpers ---- */

int TStransferErrorString(const char *prefix1, const char *prefix2, const char *text);
int Tcl_GetUnsignedLong(Tcl_Interp *interp, const char *text, int allowzero, unsigned long *result);
int Tcl_PropListDecode(Tcl_Interp *interp, const char *list, int *count, PropStaticP **defs, int lookupflag);
const char *Tcl_PropListSyntaxCheck(Tcl_Interp *interp, const char *list);
int TScheckEnsHandleList(Tcl_Interp *interp, const char *list, int *count, EnsP **ensembles);
void Tcl_AppendIntElement(Tcl_Interp *interp, int value);
void Tcl_AppendUlongElement(Tcl_Interp *interp, unsigned long value);
void Tcl_DStringAppendInt(Tcl_DString *ds, int value);
void Tcl_DStringAppendLong(Tcl_DString *ds, long value);
void Tcl_DStringAppendChar(Tcl_DString *ds, int c);

int TSallocateFileHandle(Tcl_Interp *interp, FileInfo *fi);
int Tcl_FreeHandle(void *table, const char *handle, void **object);
DatasetP TSdecodeDatasetHandle(Tcl_Interp *interp, const char *handle);
ControlP TSdecodeControlHandle(Tcl_Interp *interp, const char *handle);
ReactionP TSrpFromHandle(Tcl_Interp *interp, const char *handle);
FileInfo *TSdecodeMolfileHandle(const char *handle, void **entry);
const char *TSgetQueueHandleFromEnsHandle(const char *enshandle);
int move_with_handles(const char *enshandle, const char *queuehandle);
int TSdeleteTclVariableGroup(Tcl_Interp *interp, const char *name);
int Tcl_CommandKnown(Tcl_Interp *interp, const char *name, int tryautoload);
int TSexecuteProcIfKnown(int delay, const char *proc, const char *arg1, const char *arg2, const char *arg3);
int TStclResultCheck(Tcl_Interp *interp);
int TScheckUrl(const char *url);
char *TSgetAliasList(Tcl_DString *ds);
char *TSgetPropertyFilterList(Tcl_DString *ds, PropStaticP ps);
int TSgetFilterListForAttachment(Tcl_DString *ds, int attach);

/* Writes a procedure as TSwriteTclProcedure does, found in interp first, then in the main
 * interpreter, then among the procedures kept as text only. */
int TSwriteTclProcedureFrom(Tcl_Interp *interp, FILE *fp, const char *name, int indent, int *linecount);

/* ---- RPC in the event loop ---- */

/* Starts the host's RPC service (rpcstart) with a file handler on each of its descriptors; 1, or 0
 * when the host could not start it. A running service is stopped first. */
int TSrpcStart(void);
/* Stops the service: handlers removed, descriptors closed, the program unregistered; 1. */
int TSrpcStop(void);
/* A file handler on every descriptor of the RPC descriptor set; 1. */
int TSsetupRpcFileHandlers(void);
/* Serves input on fd: the reply port of asynchronous computations, or RPC requests. */
int TSrpcHandler(int fd);
/* One pass of the RPC service that also takes asynchronous results: 0 select failed, 1 time-out
 * (or the descriptor set became invalid), 2 ended by the workbench's "no more questions", 3
 * time-out after asynchronous results were taken in. */
int svc_run_once(long seconds, long microseconds);

/* ---- Autoload entry points and host hooks ---- */

int TSmoveEnsVisible(EnsP ep, ControlP list);
int newTcl_CdObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Tcl_PropObjCmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv);
void propdesk_poss_update(void);
int TSwriteXPMIcon(FILE *fp, void *object, int unused1, const char *text, int unused2);
int TSwriteEnsConfiguration(FILE *fp, const char *text, int unused1, int unused2, int unused3);

/* ---- Command helpers ---- */

/* FormulaSearch, LowHigh and FORMULA_... come with the query trees (db/tsquery.h). */

int Tcl_DumpHandles(Tcl_Interp *interp, void *table, const char *pattern);
int TScloseAllFiles(void);
const char *TSlistBiographicalAttributes(int settable);
/* Biography attributes by keyword: get sets the result and gives 1 (0 for another keyword); set
 * gives 1 when stored, 0 for another keyword, -1 with a message when the value cannot be read. */
int TSgetBiographyAttribute(Tcl_Interp *interp, Biography *bio, const char *keyword);
int TSsetBiographyAttribute(Tcl_Interp *interp, Biography *bio, const char *keyword, const char *value);
int TSgetEnsOrQueue(Tcl_Interp *interp, const char *name, EnsP *ep, ControlP *dataset);
int TSdecodeFormulaRange(FormulaSearch *fs, const char *text);
char *TSdbHistoryList(DbStore *slots, Tcl_DString *ds);
int TSgetListParameter(Tcl_Interp *interp, const char *objword, int argc, const char **argv, char **list,
                       char **deflist);
int TSsetListParameter(Tcl_Interp *interp, const char *objword, int argc, const char **argv, char **list);
/* Links the ensembles of role lists to a reaction (the reaction command's create and add). */
int TSaddToReaction(Tcl_Interp *interp, ReactionP rp, int count, const char **lists);

/* ---- Command procedures registered by TSinitMoleculeCommands ---- */

#define TS_CMDPROC(name) int name(ClientData cd, Tcl_Interp *interp, int argc, const char **argv)
TS_CMDPROC(Tcl_EnsCmd);
TS_CMDPROC(Tcl_MolCmd);
TS_CMDPROC(Tcl_AtomCmd);
TS_CMDPROC(Tcl_BondCmd);
TS_CMDPROC(Tcl_RingCmd);
TS_CMDPROC(Tcl_SigmaCmd);
TS_CMDPROC(Tcl_PiCmd);
TS_CMDPROC(Tcl_GroupCmd);
TS_CMDPROC(Tcl_ReactionCmd);
TS_CMDPROC(Tcl_DsetCmd);
TS_CMDPROC(Tcl_MolfileCmd);
TS_CMDPROC(Tcl_FilterCmd);
TS_CMDPROC(Tcl_AttachCmd);
TS_CMDPROC(Tcl_QueueCmd);
TS_CMDPROC(Tcl_TableCmd);
TS_CMDPROC(Tcl_PropCmd);
TS_CMDPROC(Tcl_MatchCmd);
TS_CMDPROC(Tcl_ScreenCmd);
TS_CMDPROC(Tcl_FetchCmd);
TS_CMDPROC(Tcl_MimeTypeCmd);
TS_CMDPROC(Tcl_MailcapCmd);
TS_CMDPROC(Tcl_ShieldCmd);
TS_CMDPROC(Tcl_DbaseCmd);
TS_CMDPROC(Tcl_PlotBondCmd);
TS_CMDPROC(Tcl_PlotAtomCmd);
TS_CMDPROC(Tcl_ButtonStateCmd);

/* ---- Utility commands: Tcl_InitUtilityCommands registers them in every interpreter ---- */

TS_CMDPROC(Tcl_BwriteCmd);
TS_CMDPROC(Tcl_BreadCmd);
TS_CMDPROC(Tcl_LreverseCmd);
TS_CMDPROC(Tcl_LdeleteCmd);
TS_CMDPROC(Tcl_NewLsearchCmd);
TS_CMDPROC(Tcl_MapCmd);
TS_CMDPROC(Tcl_TmpfileCmd);
TS_CMDPROC(Tcl_TmpnameCmd);
TS_CMDPROC(Tcl_ProjectCmd);
TS_CMDPROC(Tcl_RpcCmd);
TS_CMDPROC(Tcl_VecCmd);
TS_CMDPROC(Tcl_UncgiCmd);
TS_CMDPROC(Tcl_UrlencodeCmd);
TS_CMDPROC(Tcl_HtmlEscapeCmd);
TS_CMDPROC(Tcl_BitvectorCmd);
TS_CMDPROC(Tcl_FilecheckCmd);
TS_CMDPROC(Tcl_LineIntersectCmd);
TS_CMDPROC(Tcl_PasswdCmd);
TS_CMDPROC(Tcl_ColorCmd);
#undef TS_CMDPROC
/* Registers the utility commands (lsearch replaces Tcl's own); TCL_OK. */
int Tcl_InitUtilityCommands(Tcl_Interp *interp);
/* Registers the expression functions pi, rad, deg, sqr, zero, mod, range, cmp and limit; 0. */
int TSinitTclMathExtensions(Tcl_Interp *interp);

/* ---- Structure drawing helpers ---- */

/* Cuts the segment (x1,y1)-(x2,y2) at the edge of the box bx1 <= bx2, by1 <= by2 so that the
 * part outside remains (the longer one when it crosses the box); all four become 0 when the
 * segment lies inside. 1 when it was changed or lies wholly beyond one edge, else 0. */
int TSshieldLine(double *x1, double *y1, double *x2, double *y2, double bx1, double by1, double bx2, double by2);
/* Moves both points d pixels sideways, to the left of P1->P2 as seen on a screen (y down). */
void TSshiftVector(double *x1, double *y1, double *x2, double *y2, double d);
/* Moves both points towards each other by percent of the segment. */
void TSshortenVector(double *x1, double *y1, double *x2, double *y2, double percent);
/* The hatch bitmap that runs across a wedge from (x1,y1) to (x2,y2). */
const char *TSwedgePixmapName(double x1, double y1, double x2, double y2);
#ifdef KVOR_WITH_TK
/* Defines the drawing bitmaps (wedge hatches, bond marks, target) in Tk's bitmap registry. */
int TSdefineTKBitmaps(Tcl_Interp *interp);
/* shield against the boxes of canvas items found by tags: window taglist coordinates. */
int Tcl_CShieldCmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv);
/* Moves the pointer: x y ?window? (relative to where it is without a window). */
int Tcl_WarpCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* Registers send-netscape and info-netscape (browser remote control) with the main window. */
int Netscape_remote_Init(Tcl_Interp *interp);
/* The age in milliseconds of an X event: eventtime ?basetime?. */
int Tcl_EventTimeCmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv);
#endif
int NewAfter_Init(Tcl_Interp *interp);
void Tcl_SetApplicationName(void) __attribute__((weak)); /* supplied by the host program */

#ifdef __cplusplus
}
#endif

#endif
