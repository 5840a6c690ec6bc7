/* Process-wide state of the core library: the settings record globcontrol, the host and user
 * record mdata, and the start-up that fills both (TSinit). */
#ifndef KVOR_TSGLOBAL_H
#define KVOR_TSGLOBAL_H

#include <setjmp.h>
#include <stdio.h>

#include "objects/tserror.h"
#include "props/tsbio.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Tcl_Interp;
struct __rpc_svcxprt; /* the RPC transport of the current request */

/* The remote-controlled web browser. */
typedef enum { BROWSER_MOSAIC = 0, BROWSER_NETSCAPE = 1 } BrowserType;

typedef struct BrowserControl {
    int type; /* BrowserType */
    int pid;
    int cciport;
    int ccifd;
    int httpport;
    long winxid;
} BrowserControl;

/* Autoload hooks: a definition found for a name, or null; a filter slot for a name, or null. */
typedef struct pstatic *(*PropAutoloadFunc)(const char *name);
typedef struct PropFilter *(*FilterAutoloadFunc)(const char *name);

/* The settings record of the process. String settings start as static defaults; start-up
 * replaces them by heap copies, and later changes go through strrpl. */
typedef struct Globcontrol {
    FILE *nulldev_fp;  /* "/dev/null", for silencing the standard error */
    FILE *console_fp;  /* "/dev/console" */
    FILE *tty_fp;      /* trace output; "/dev/tty" unless a host set it first */
    FILE *window_fp;   /* message stream: the standard error */
    FILE *stderr_fp;   /* unbuffered, on a duplicate of descriptor 2 */
    FILE *stdout_fp;   /* line-buffered, on a duplicate of descriptor 1 */
    struct Tcl_Interp *tclip;
    int isplugin;
    int brenk_compat;
    char *tclpath;
    char *tclinit;
    char *tclworkdir;
    void *tclmfhash; /* handle tables: molfile, queue, ens, dbase, reaction, qtable, tool */
    void *tclqhash;
    void *tclehash;
    void *tclbhash;
    void *tclrhash;
    void *tcltbhash;
    void *tclthash;
    ErrorFuncP tclerrfunc;
    unsigned maxrings;
    int dynload;
    int norpc;
    int nopdefexport;
    int rpcstatus;
    struct __rpc_svcxprt *rpcchannel;
    int interrupted;
    char *uncompress;
    char *static_libc;
    char *static_libm;
    char *static_libkvor;
    int tracelevel;
    int tcl_standard_trace;
    int nofilex;
    unsigned molbond;
    unsigned ringbond;
    unsigned persbond;
    int ringset;                   /* RingSet */
    int default_readscope;         /* ReadScope */
    int default_ignore_atom_invis;
    int default_hadd_input;        /* HAddMode */
    int default_hadd_output;       /* HAddMode */
    int default_outputlevel;
    PropDb prop_db;
    void *rpc_db;
    long recursion;
    char *prop_autopath;
    char *filter_autopath;
    char *obj_autopath;
    char *source_autopath;
    char *exec_autopath;
    char *testdata_autopath;
    char *auxdata_autopath;
    char *typex_autopath;
    char *filex_autopath;
    char *cmdx_autopath;
    char *objx_autopath;
    char *tool_autopath;
    char *script_autopath;
    char *trusted_script_path;
    char *package_path;
    char *url;
    char *basedir;
    char *datadir;
    int dbautomode;                /* DbLookupMode */
    char *database;
    char *dbhost;
    char *dboption;
    char *dbtty;
    char *dbrealm;
    char *dbdownload;
    int dbport;
    int dblogmode;
    char *dblogfile;
    FILE *dblogfp;
    char *lineprinter;
    char *laserprinter;
    unsigned trace;                /* trace categories written by TStrace */
    long startmap;
    long endmap;
    BrowserControl browser;
    int asyncport;
    int asyncfd;
    long starttime;
    int cache_lifetime;
    unsigned long pvbuflen;
    PropAutoloadFunc prop_autoload_func;
    FilterAutoloadFunc filter_autoload_func;
    int sync_from_server;
    struct pstatic *curprop;
    ErrorFuncP curerrfp;
    struct kvor_ens *rpc_ep;
    jmp_buf jmpbuf;
    ErrorInfo errorinfo;
    int dlderrorcode;
    DbStore lastobjdb;
    PropAliasList alias;
    long server_maxrequest;        /* bytes a computation server reads of one request (0: any) */
    int server_maxchildren;        /* connections a computation server serves at once */
} Globcontrol;

/* Host and user facts, zero until TSinit. Strings are heap copies owned by the record. */
typedef struct MachineData {
    char *architecture;
    char *os;            /* system name and release cut to major.minor, e.g. Linux2.0 */
    char *aos;           /* architecture:os */
    char *hostname;
    char *domain;
    unsigned addr;       /* first IPv4 address of hostname (network order), 0 when unknown */
    char *user;
    char *fullusername;
    char userinitials[2];
    char *email;
    char *pgm;
    char *version;
    int patchlevel;
    long date;           /* release date: modification time of the program file */
    char *script;
    char *bincomp;
    char sessionkey[50];
    char *pubkey;
} MachineData;

extern Globcontrol globcontrol;
extern MachineData mdata;
/* Atomic numbers in formula order (carbon, hydrogen, then by symbol), filled at start-up. */
extern int esymbol_sequence[103];
/* The base dataset of the process; set up at start-up, never freed. */
extern Dataset basedataset;

/* Starts the core library; see the start-up order in tsinit.cpp. Ends the process only when
 * HOME is unset and cannot be set. */
void TSinit(const char *trueargv0, int argc, char **argv, int embedded);
/* Settles the base and data directories, expands the search lists, reads the trust lists. */
void TSresolvePaths(void);
/* Replaces a string setting of globcontrol by a heap copy of text (null empties it), whether it
 * holds its built-in text or a copy already. */
void TSreplaceStringSetting(char **slot, const char *text);
/* Reads the local domain from /etc/resolv.conf into mdata.domain; returns it or null. */
char *TSgetLocalDomain(void);
/* "login@canonical.host" for user (null: the process's login name), in a static buffer that the
 * next call overwrites. */
char *TSgetUserEmailAddress(const char *user);
/* 1 when the program a setting names is usable unchanged, else 0; a full path that cannot be
 * executed is shortened to its last component, to be looked up on PATH. */
int TScheckProgramExecutability(char **setting);
/* Stores the user's public key text (one line) in *slot, or null; 1 when a key was had. */
int TSgetPGPKey(char **slot, const char *user);
/* Fills esymbol_sequence and the alpha column of the element table. */
void TSinitElementSymbolSequence(void);

#ifdef __cplusplus
}
#endif

#endif
