/* The scripting-interface library: interpreter set-up, handles, Tcl helpers, autoload entry
 * points, command helpers and the command procedures it registers. Needs tcl.h. */
#ifndef KVOR_TSINTERFACE_H
#define KVOR_TSINTERFACE_H

#include <tcl.h>

#include "kvor.h"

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

/* ---- Autoload entry points and host hooks ---- */

int TSmoveEnsVisible(EnsP ep, ControlP list);
int newTcl_CdObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Tcl_PropObjCmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv);
void propdesk_poss_update(void);
int TSwriteXPMIcon(FILE *fp, void *object, int unused1, const char *text, int unused2);
int TSwriteEnsConfiguration(FILE *fp, const char *text, int unused1, int unused2, int unused3);

/* ---- Command helpers ---- */

#define FORMULA_EXACT 0
#define FORMULA_ALLOWOTHER 1
#define FORMULA_NEEDOTHER 2
#define FORMULA_OPENEND 32767

typedef struct LowHigh {
    int low;
    int high;
} LowHigh;

typedef struct FormulaSearch {
    int other;
    int nelements;
    int nelements_alloc;
    LowHigh *elrange;
} FormulaSearch;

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
TS_CMDPROC(Tcl_SendNetscapeCmd);
TS_CMDPROC(Tcl_InfoNetscapeCmd);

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
int TSinitBuiltinBitmaps(Tcl_Interp *interp);
int NewAfter_Init(Tcl_Interp *interp);
void Tcl_SetApplicationName(void) __attribute__((weak)); /* supplied by the host program */

#ifdef __cplusplus
}
#endif

#endif
