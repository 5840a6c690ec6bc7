/* The file-format record and the format table: built-in formats and loaded format modules. */
#ifndef KVOR_TSFILETAB_H
#define KVOR_TSFILETAB_H

#include "props/tsbio.h"
#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FileInfo;
struct ReadHint;
struct WriteHint;

typedef enum {
    FILE_MOLECULE = 0,
    FILE_MOLECULE_3D = 1,
    FILE_TULM6 = 2,
    FILE_TULMMS = 3,
    FILE_REACTION = 4,
    FILE_PLAN = 5,
    FILE_SPECTRUM = 6,
    FILE_VOLUME = 7
} FileSubType;

typedef enum {
    FILE_UNKNOWN = 0,
    FILE_INDEX = 1,
    FILE_TBIN = 2,
    FILE_TASCII = 3,
    FILE_RVL = 4,
    FILE_MOLFILE = 5,
    FILE_SMD = 6,
    FILE_JCAMP = 7,
    FILE_CIF = 8,
    FILE_PDB = 9,
    FILE_COMPASS = 10,
    FILE_441 = 11,
    FILE_SMILES = 12,
    FILE_XYZ = 13,
    FILE_RXN = 14,
    FILE_RDF = 15,
    FILE_HIT = 16,
    FILE_MAILBOX = 17,
    FILE_TBASE = 18,
    FILE_LASTSLOT = 59, /* loaded formats take the free slots 19 to 59 */
    FILE_LOADED_IDS = 0x7fffffff /* and format ids above 18, as their records or the loader give them */
} FileFormat;

/* Format flags. */
#define FFLAG_FIRSTBLANK   0x1ul
#define FFLAG_NOCHARGE     0x2ul
#define FFLAG_NOMMAP       0x4ul
#define FFLAG_INITIALIZED  0x8ul
#define FFLAG_NEED3D       0x10ul
#define FFLAG_CAN3D        0x20ul
#define FFLAG_CANREACTION  0x40ul
#define FFLAG_MULTIFILE    0x80ul
#define FFLAG_MARKPROPS    0x100ul
#define FFLAG_BINARY       0x200ul
#define FFLAG_SINGLERECORD 0x400ul
#define FFLAG_WRITELOCK    0x800ul
#define FFLAG_FULLINDEX    0x1000ul
#define FFLAG_KEKULE       0x2000ul
#define FFLAG_NOSTREAM     0x4000ul
#define FFLAG_CANSPLIT     0x8000ul
#define FFLAG_KEYWORDS "^none:firstblank:nocharge,nochrg:nommap:initialized,init,inited:need3d:can3d:canreaction:multifile:markprops:binary:singlerecord:writelock:fullindex:kekule:nostream:canplit,splitens"

#define FILETAB_SIZE 60
#define FILETAB_BUILTIN 19
#define FILETAB_SUFFIXES 6

typedef struct FileSuffix {
    char *suffix;
    FileSubType stype;
} FileSuffix;

typedef int (*FileSkipFunc)(struct FileInfo *fi, ErrorFuncP errf, int report, struct FileInfo *copy);
typedef int (*FileReadFunc)(struct FileInfo *fi, ErrorFuncP errf, struct ReadHint *rh, EnsP ep);
typedef int (*FileWriteFunc)(struct FileInfo *fi, ErrorFuncP errf, struct WriteHint *wh, ChemobjP cp);
typedef int (*FileCheckFunc)(struct FileInfo *fi);
typedef int (*FileCloseFunc)(struct FileInfo *fi, ErrorFuncP errf, struct WriteHint *wh);
typedef int (*FileInitFunc)(struct FileInfo *fi, ErrorFuncP errf);
typedef int (*FileSpareFunc)(void);

/* A prepared record holds this in every function slot until a module record is taken over. */
#define FILEFUNC_UNSET(type) ((type)(intptr_t)-1)

typedef struct fdata {
    Biography bio;
    char *official;
    char *recog;
    char *mimetype;
    FileSuffix suftyp[FILETAB_SUFFIXES];
    FileSkipFunc skip_function;
    FileReadFunc read_record_function;
    FileWriteFunc write_record_function;
    FileCheckFunc check_function;
    FileCloseFunc close_function;
    FileInitFunc init_function;
    FileSpareFunc spare2_function;
    unsigned long flags;
    FileFormat fmt;
    int builtin;
    char *source;
    char *object;
    DbStore dbstore[DB_HISTORY_SLOTS];
    Documentation doc[DOC_SLOTS];
    Dload dload;
} fdata, FileTab, *FileTabP;

/* The format table: slots 0 to 18 built in (slot 0 the unknown format), 19 to 59 loaded modules. */
extern FileTab filetab[];

/* ---- Format modules ----
 *
 * A format module is a shared object filex_<name>.so (built by kvor_add_module(<name> filex ...),
 * cmake/KvorModule.cmake) that exports, with KVOR_MODULE_EXPORT (kvor.h), one record
 * `FileTab <name>_info` and the functions its slots point to. The module fills bio (name, version,
 * date, regid, comment, author, email), official ("F_<NAME>"), recog (names separated by ","),
 * mimetype, suftyp, flags (FFLAG_*) and the function slots it offers; everything else is zero
 * (fmt 0 asks for the next free format id). It links against nothing of the toolkit: the core's
 * functions are resolved in the host process when it is loaded.
 *
 * Loading (the Tcl command `filex load <name> [objfile]..`, or autoloading when a format name
 * picks no slot) finds filex_<name> on the format search path, verifies every non-empty slot
 * against the symbols of the file with the biography name as <Format> (TScheckFunctionStandard: the
 * first of TS<verb><Format>File with only letters and digits kept, the same with the first letter
 * raised, TS<verb><Format> capitalised without "File", <format>_<verb>, <verb>_<format>; a slot
 * that matches none fails the load with the undefined-symbol list), prepares a free slot with
 * TSinitFileExtension and copies the record into it with TScopyFileExtension. From then on the
 * core calls the module only through its slot:
 *
 *   check (fi)                        probe a file whose format is unknown; slots 59 down to 0
 *   skip  (fi, errf, report, copy)    pass over one record (copying it to copy when given)
 *   read  (fi, errf, hint, ens)       fill the empty ensemble from the next record
 *   write (fi, errf, hint, object)    append one record
 *   close (fi, errf, hint)            once when a file of the format is closed normally
 *   init  (fi, errf)                  after the format of an opened file is known
 *
 * Each returns 1 on success and 0 on failure, reported with TSerror to errf before returning
 * (check reports nothing). Per-file state lives only in the FileInfo. `filex unload` empties the
 * slot with TSdestroyFileExtension and unloads the module. */

/* Empties a record for a module to be copied into: every function slot FILEFUNC_UNSET, an empty
 * biography, documentation, database history and loader table. 1, or 0 for a null record. */
int TSinitFileExtension(FileTabP ft);
/* The lowest slot without a biography name (its stale loader table freed), or -1 when the table
 * is full. */
int TSfindFreeFileExtensionSlot(void);
/* Copies a module's record into a slot: heap copies of its texts, its flags, suffixes and function
 * slots; the format id is the module's, or one more than the largest in the table when it has
 * none. The slot is marked loaded (builtin 0). 1, or 0 for a null argument. */
int TScopyFileExtension(FileTabP slot, FileTabP module);
/* Copies the seven function slots. 1, or 0 for a null argument. */
int TScopyFileExtensionFunctions(FileTabP dst, FileTabP src);
/* Frees everything a loaded slot holds and empties it (its module is unloaded with its loader
 * table). 0, with nothing changed, for a built-in slot. */
int TSdestroyFileExtension(FileTabP ft);
/* The slot of a format name or number: a name of the official, biography or recognised names
 * (case-insensitive), a registry number (with or without "#"; "441" is a name), or -1. With
 * autoload set an unknown name runs `filex load` quietly once and is decoded again. */
int TSdecodeFileFormatSpec(const char *spec, int autoload);

#ifdef __cplusplus
}
#endif

#endif
