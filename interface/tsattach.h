/* The object class table and the scripting-interface services that the core calls:
 * handles, autoload searches, Tcl helpers and interpreter records. */
#ifndef KVOR_TSATTACH_H
#define KVOR_TSATTACH_H

#include <signal.h>
#include <stdio.h>
#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Tcl_Interp;
struct Tcl_DString;
struct IOdesc;
struct PropAccess;
struct pstatic;
struct PropFilter;

/* ---- Object classes ---- */

#define ATTACHTAB_SIZE 30
#define ATTACHTAB_BUILTIN 12

/* One object class. A row is in use when recog is set; the built-in rows sit at the index
 * of their list type. */
/* A Tcl command procedure (argument strings); the same shape as Tcl's Tcl_CmdProc. */
typedef int (*TSTclCmdProc)(void *clientdata, struct Tcl_Interp *interp, int argc, const char **argv);

typedef struct AttachmentDesc {
    Biography bio;               /* name is the class name ("Ens", "Atom"); regid the class number */
    char *recog;                 /* accepted names, a keyword list */
    char *prefix;                /* handle and property prefix letter ("E", "A", ...) */
    char *official;              /* the P_ name */
    size_t size;                 /* object record size for the generic allocator, 0 for own constructors */
    int stores_atoms;            /* objects hold an atom array (the centre atom for spheres) */
    PropCode keyprop;            /* label property id, 0 when none */
    chemobjfunc_t allocator;     /* object allocator (error sink, atom count) */
    chemobjdelfunc_t destructor; /* deletes one object */
    ensmaskfunc_t cleanupfunc;   /* destroys the ensemble's list of the class */
    enssetupfunc_t setupfunc;    /* builds the ensemble's list of the class */
    ListType ltype;
    unsigned int invalmode;      /* change kind the list stands for */
    char *tclcmd;                /* name of the class's Tcl command */
    TSTclCmdProc tclfunc;        /* its procedure, none when the class has no command */
    char *filename;              /* file a loaded class came from, none for built-in rows */
} AttachmentDesc, *AttachmentDescP;

extern AttachmentDesc attachtab[];

int TSdecodeAttachment(const char *classname, int autoload);
struct pstatic *TSgetLabelPropToAttachment(int row);

/* ---- Interpreters ---- */

typedef enum {
    INTERP_NONE = 0,
    INTERP_BASIC = 1,
    INTERP_SLAVEGUI = 2,
    INTERP_FULLGUI = 3
} InterpreterLevel;

typedef enum {
    INTERP_TYPE_NONE = 0,
    INTERP_TYPE_TCL = 1
} InterpreterType;

typedef struct InterpreterInfo {
    InterpreterLevel level;
    InterpreterType type;
    char *name;
    void *ptr;
} InterpreterInfo, *InterpreterInfoP;

void TSinitInterpreterInfo(InterpreterInfo *ii);
int TSsetInterpreterLevel(InterpreterInfo *ii, InterpreterType type, InterpreterLevel level, const char *name);
int TSreadTclProcedureFromFile(InterpreterInfo *ii, FILE *fp, int *linecount);
/* Reads one procedure definition of a definition file as TSreadTclProcedureFromFile does, but keeps
 * it as text only, never evaluated (code from an origin that is not trusted): 1, or 0 at the end of
 * the file. The writers and the XDR encoder find such procedures when no interpreter defines them. */
int TSstoreTclProcedureFromFile(FILE *fp, int *linecount);
/* 1 when a procedure of that name is kept as text only. */
int TSinertTclProcedureKnown(const char *name);
char *TSconvertBackslashNewlineToVtab(char *text);
char *TSgetTclProcedureArgs(struct Tcl_DString *ds, const char *proc);
char *TStclProcToPostgresString(struct Tcl_DString *ds, const char *name, int escape);
char *TSgetTclProcedureDump(struct Tcl_DString *ds, int dbform, int count, ...);
/* As TSgetTclProcedureDump, each procedure taken from ip (a definition's own interpreter) when it
 * defines it, else from the main interpreter. */
char *TSgetTclProcedureDumpFrom(struct Tcl_DString *ds, struct Tcl_Interp *ip, int dbform, int count, ...);
bool_t xdr_tclproc(XDR *xdrs, char **name);
bool_t xdr_tclproclist(XDR *xdrs, char **procs);
int TSmoveProcedure(struct Tcl_Interp *target, struct Tcl_Interp *source, const char *name);

/* ---- Autoload hooks and searches ---- */

struct pstatic *prop_autoload(const char *name);
struct PropFilter *filter_autoload(const char *name);
char *script_autoload(const char *name, char *buf);
char *exec_autoload(const char *name, char *buf);
char *auxdata_autoload(const char *name, char *buf);
char *testdata_autoload(const char *name, char *buf);
char *source_autoload(const char *name, const char *language, char *buf);
char *obj_autoload(const char *name, char *buf);
char *filex_autoload(const char *name, char *buf);
char *cmdx_autoload(const char *name, char *buf);
char *TSautoloadTypeExtension(const char *name, char *buf);
int TStryAutoload(const char *name, const char *kind);

/* Workbench hooks of the database layer (a connection opened, changed or destroyed); they do
 * nothing without a workbench. */
void db_poss_update(void);
void db_read_panel(void);
void db_set_icon(void);
void db_window_check(void);
int db_on_panel(void);

/* ---- Tcl helpers ---- */

typedef void (*TSsigHandler)(int);
TSsigHandler TSalarm(unsigned int seconds, TSsigHandler nonzero, TSsigHandler zero);
int TScomputePropWithTclScript(EnsP ep, ChemobjP second, struct PropAccess *pac, unsigned int flags);
int TSwriteWithIOTable(FILE *fp, struct IOdesc *table, void *record, int depth, int mode, int *linecount);
int TSsilentTclCmd(const char *cmd, int report);
int TScheckUrl(const char *url);
int TSwriteTclProcedure(FILE *fp, const char *name, int indent, int *linecount);
int TScallTclCallback(const char *handle, const char *cmd, const char *value, int keepresult, int bgerror);
int Tcl_ErrorResult(struct Tcl_Interp *interp, ...);
int Tcl_ProcedureKnown(struct Tcl_Interp *interp, const char *name);
int TStclResultCheck(struct Tcl_Interp *interp);
int Tcl_DldUndefError(struct Tcl_Interp *interp, const char *name);
int TSdecodeTime(const char *text, long *result);
int Tcl_AllocHandle(struct Tcl_Interp *interp, void *object, void *table, const char *kind, char *handle);
int Tcl_ClearHandle(char *handle);
int TSallocateEnsembleHandle(struct Tcl_Interp *interp, EnsP ep);
int TSallocReactionHandle(struct Tcl_Interp *interp, ReactionP rp);
int TSallocateDatasetHandle(struct Tcl_Interp *interp, DatasetP dp);
EnsP TSdecodeEnsHandle(struct Tcl_Interp *interp, const char *handle);
int TSscrapEnsembleQueue(const char *handle, int mode);
int TSremoveEnsAssocFromAllTables(EnsP ep);
char *TSvalidPropList(struct Tcl_DString *ds, ControlP ctl, const char *pattern, int mode);
int rpc_unregister_ep(EnsP ep);
int TSinitRpcCheckoutRegistry(void *registry);
/* A Tcl handler for readable input on fd that serves it (TSrpcHandler). */
void TSsetupInputHandler(int fd);
/* While e-mail requests of this process wait, the event loop looks at the reply mailbox every
 * second and reads the replies from it when it has changed. */
void TSsetupMailReplyWatch(void);
struct ServerCompRequest;
/* Fills the global Tcl array server from a computation request (all but its password); 1. */
int TSsetEnsgateVars(const struct ServerCompRequest *req);
void update_vtype_menu(void);
void update_ffmt_menu(void);

int Tcl_TypexCmd(void *clientdata, struct Tcl_Interp *interp, int argc, const char **argv);
int Tcl_FilexCmd(void *clientdata, struct Tcl_Interp *interp, int argc, const char **argv);
int Tcl_CmdxCmd(void *clientdata, struct Tcl_Interp *interp, int argc, const char **argv);
int Tcl_ToolCmd(void *clientdata, struct Tcl_Interp *interp, int argc, const char **argv);

#ifdef __cplusplus
}
#endif

#endif
