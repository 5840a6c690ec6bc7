/* Open-file records of the file layer: the handle of one open file with its status, read and write
 * options, mail and URL state. The layer's functions that open, read and close files come separately. */
#ifndef KVOR_TSFILE_H
#define KVOR_TSFILE_H

#include <stdio.h>
#include <stddef.h>
#include <time.h>
#include <sys/types.h>
#include <zlib.h>
#include <rpc/types.h>
#include <rpc/xdr.h>

#include "objects/tserror.h"
#include "objects/tsobjects.h"  /* HAddMode, NitroStyle */
#include "props/tsfiletab.h"   /* FileFormat, FileSubType */
#include "io/tswww.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kind of channel. */
typedef enum {
    FSPEC_NORMAL = 0,
    FSPEC_STDIN = 1,
    FSPEC_STDOUT = 2,
    FSPEC_STDERR = 3,
    FSPEC_POPEN = 4,
    FSPEC_STDPRINT = 5,
    FSPEC_TCLIN = 6,
    FSPEC_TCLOUT = 7,
    FSPEC_FTPSTREAM = 8,
    FSPEC_INTERNET = 9
} FileSpecial;

typedef enum { FILE_ASCII = 0, FILE_BINARY = 1 } FileCoding;

/* What the last operation ended on; EOR_DATASET also means end of file. */
typedef enum {
    EOR_NOT = 0,
    EOR_MOL = 1,
    EOR_ENS = 2,
    EOR_REACTION = 3,
    EOR_DATASET = 4
} EorType;

typedef enum {
    READ_NOTHING = 0,
    READ_MOL = 1,
    READ_ENS = 2,
    READ_REAC = 3,
    READ_DATASET = 4
} ReadScope;

typedef enum {
    WRITE_BLOCK_END = 0,
    WRITE_MOL_END = 1,
    WRITE_NO_END = 2
} WriteEndMode;

typedef enum {
    COMPRESSION_NONE = 0,
    COMPRESSION_COMPRESS = 1,
    COMPRESSION_PACK = 2,
    COMPRESSION_GZIP = 3
} CompressionType;

/* Transfer encoding of a mail body. */
typedef enum {
    MAILENCODING_UNKNOWN = 0,
    MAILENCODING_ASCII = 1,
    MAILENCODING_ISO = 2,
    MAILENCODING_QUOTED = 3,
    MAILENCODING_BASE64 = 4,
    MAILENCODING_UTF8 = 5
} MailEncoding;

/* Bits of FileInfo.flags, in the order of their keyword list. */
#define FILEFLAG_SCRATCH     0x1
#define FILEFLAG_XDRSETUP    0x2
#define FILEFLAG_NOMMAP      0x4
#define FILEFLAG_INDEXED     0x8
#define FILEFLAG_COMPRESSED  0x10
#define FILEFLAG_REWINDABLE  0x20
#define FILEFLAG_READABLE    0x40
#define FILEFLAG_WRITEABLE   0x80
#define FILEFLAG_REMOTEFS    0x100
#define FILEFLAG_SHARED      0x200
#define FILEFLAG_MEMLOCKED   0x400
#define FILEFLAG_INITIALIZED 0x800
#define FILEFLAG_BINARY      0x1000
#define FILEFLAG_BINCHECKED  0x2000
/* The last MDL molfile record written still lacks its "$$$$" line (written before a next record,
 * so that a file of several records is an SD file and one of a single record stays a molfile). */
#define FILEFLAG_OPENRECORD  0x4000
#define TS_FILEFLAG_NAMES \
    "none:scratch:xdrsetup:nommap:indexed:compressed:rewindable:readable:writeable:remotefs:shared,shmem,shm:memlocked:initialized:binary:binchecked:openrecord"

/* Read flags (ReadHint.rflags). */
#define READFLAG_ONLYBASIC        0x1
#define READFLAG_NOEOF            0x2
#define READFLAG_PEDANTIC         0x4
#define READFLAG_KETONIZE         0x8
#define READFLAG_CHARGEBALANCE    0x10
#define READFLAG_CHARGECOMBINE    0x20
#define READFLAG_SHAREDMAP        0x40
#define READFLAG_ARORESOLVER      0x80
#define READFLAG_UNSHARE          0x100
#define READFLAG_IGNOREVISIBILITY 0x200
#define READFLAG_LOCKMEM          0x400
#define TS_READFLAG_NAMES \
    "^none:onlybasic,basiconly,readbasic:noeof:pedantic:ketonize,keton:chargebalance:chargecombine:sharedmap,shared,shm,shmmap:aroresolver:unshare,unmap:ignorevisibility:lockmem"

/* Write flags (WriteHint.wflags). */
#define WRITEFLAG_WRITE3D   0x1
#define WRITEFLAG_WRITE2D   0x2
#define WRITEFLAG_WRITEARO  0x4
#define WRITEFLAG_WRITENAME 0x8
#define TS_WRITEFLAG_NAMES "^none:write3d,3d:write2d,2d:writearo:writename"

/* Read or write status of an open file. A new or rewound handle has rc 1, lc 0, eor EOR_REACTION. */
typedef struct FileStatus {
    unsigned int rc; /* number of the record that the next read returns, from 1 */
    long lc;         /* line counter; negative: unknown line, counting downwards */
    int eof;         /* end of input reached */
    short error;     /* 1 after a data read error */
    EorType eor;     /* what the last operation ended on */
} FileStatus;

/* One known record start: entry i of FileInfo.positions is the start of record i+1. */
typedef struct FilePos {
    long lc;     /* line counter there */
    long pos;    /* byte offset */
    EorType eor; /* the eor in force there */
} FilePos;

typedef struct ReadHint {
    ReadScope readscope;
    HAddMode haddmode;
    NitroStyle nitrostyle;
    int postprocessing;
    int setsize;
    char disordered;
    unsigned int rflags; /* READFLAG_... */
} ReadHint, *ReadHintP;

typedef struct WriteHint {
    WriteEndMode write_end;
    int outputlevel;
    char *positive_list; /* properties to write (owned) */
    char *negative_list; /* properties to leave out (owned) */
    HAddMode haddmode;
    NitroStyle nitrostyle;
    int molsplit;
    int pedantic;
    int compute;
    int compact;
    CompressionType compression;
    int indent;
    int valence_level;
    char *eolchars; /* end-of-line text (owned); none means a line feed */
    int writearobd;
    unsigned int wflags; /* WRITEFLAG_... */
    unsigned int sizehint;
} WriteHint, *WriteHintP;

/* Index data of a file opened through an index file. */
typedef struct FileIndex {
    unsigned int nalloc;   /* capacity of recnos */
    unsigned int nreadidx; /* record numbers read */
    unsigned int rc;       /* position in recnos of the next record, from 1 */
    char *reffile;         /* the data file the index refers to (owned) */
    char *idxfile;         /* the index file's own name (owned) */
    FileFormat reffilefmt;
    unsigned int *recnos;
} FileIndex, *FileIndexP;

/* Parsed mail or web headers of an input, and the base64 decoding state of its body. */
typedef struct MailData {
    char *from;
    char *replyto;
    FileFormat returnfmt; /* format a result is to be returned in; 0 when none */
    int nprops;
    unsigned int *props;  /* ids of the requested property definitions */
    char *sessionkey;
    char *signature;
    char *mimeboundary;
    char *mimetype;
    MailEncoding encoding;
    unsigned char charbuf[3]; /* decoded base64 bytes not yet delivered */
    int nextchar;             /* index of the next byte of charbuf; above 2: none pending */
} MailData, *MailDataP;

#define FILE_UNGETMAX 10

struct FileInfo;
struct FileSet;
struct kvor_molfile;

typedef void (*FileAuxFreeFunc)(struct FileInfo *fi);
typedef int (*FileAuxDupFunc)(struct FileInfo *dup, struct FileInfo *orig, ErrorFuncP errfunc);
typedef int (*FileTableCallback)(struct FileInfo *fi, struct kvor_ens *ep, int first, int nlines,
                                 ErrorFuncP errfunc);

/* One open file. */
typedef struct FileInfo {
    FileFormat fmt;
    FileSubType fsubtype;
    FileStatus status;
    FileSpecial fspecial;
    XDR xdr;                /* record stream of the native binary format */
    FILE *fp;               /* the channel */
    FILE *ptr_fp;           /* record-pointer file of a library triple */
    int control_fd;         /* FTP control connection, -1 when none */
    gzFile gzfile;          /* zlib reading or writing of the channel, else none */
    pid_t splice_pid;       /* decompressor child, -1 when none */
    unsigned int lib_recs;
    int lib_blocks;
    int lib_blksize;
    unsigned int flags;     /* FILEFLAG_... */
    char *name;             /* resolved path, URL or command (owned) */
    char openmode[5];
    int readable;
    int writable;
    int rewindable;
    unsigned short statmode;
    long startlength;       /* size of a regular file at opening */
    time_t mtime;
    time_t opentime;
    int headersize;         /* byte position after a skipped mail or web header */
    unsigned int nknowpos;
    unsigned int nallocpos;
    FilePos *positions;     /* known record starts (owned) */
    FILE *ahead_fp;         /* read-ahead copy of an unpositionable input */
    long ahead_readpos;     /* replay position in it */
    FileIndex *indexinfo;   /* owned */
    ReadHint readhint;
    WriteHint writehint;
    char *mapaddr;          /* read-only mapping of the file */
    size_t maplen;
    char *mapptr;           /* read pointer in the mapping */
    int shmid;
    int filekey;
    char *process;
    char *version;
    FileCoding coding;
    char *fieldnames;
    int lock;
    int timeout;            /* channel time-out in seconds */
    int eductcount;
    int productcount;
    int jst_reversal;
    MailData maildata;
    WWWData wwwdata;
    void *auxdata;          /* private state of the format */
    FileAuxFreeFunc auxdata_free_func;
    FileAuxDupFunc auxdata_dup_func;
    FileTableCallback qtable_callback_func;
    void *qtable_auxinfo;
    void *icon;
    struct FileSet *fileset;
    struct kvor_molfile *mfp;
    int nunget;                          /* pushed-back characters on ungetbuf */
    char ungetbuf[FILE_UNGETMAX];
} FileInfo, *FileInfoP;

/* One member of a file set. */
typedef struct FileSetSlot {
    char *name; /* owned */
    FileInfo *fi;
} FileSetSlot;

/* Several input files read as one. */
typedef struct FileSet {
    int nfiles;
    int nfilesalloc;
    FileInfo *fimaster;
    int curslot;
    FileSetSlot *slots;
} FileSet;

/* An open file as an object: properties can be attached to it and scripts address it by handle.
 * q is its own one-member list of class "file"; fi.mfp points back at the object. */
typedef struct kvor_molfile {
    KVOR_CHEMOBJ_HEAD
    struct control q;
    FileInfo fi;
    char handle[HANDLE_LEN];
} Molfile, *MolfileP;

/* ---- Handles (file handles and the format table) ---- */

/* A new handle with the default hints (record 1, line 0, EOR_REACTION, "\n" as line end); with
 * fileobject the handle is embedded in a Molfile. Null when memory runs out. */
FileInfo *TSnewFileInfo(int fileobject);
/* Frees what the handle owns (name, positions, hint lists, texts, mail and URL data, auxdata). */
void TSfreeFileInfo(FileInfo *fi);
/* TSfreeFileInfo, then the record (a Molfile with its properties and handle). */
void TSdestroyFileInfo(FileInfo *fi);
/* Exchanges the contents of two handles; each keeps its own icon and owner object. */
void TStransferFileData(FileInfo *target, FileInfo *source);
/* "reading", "writing", "appending", "pipe input" or "UNKNOWN MODE ?!" by the first character. */
const char *TSnameOfFileOpenMode(const char *mode);
/* Frees index data; 1 (also for none). */
int TSfreeIndexInfo(FileIndex *fx);
/* The handle of a Molfile object, or null. */
FileInfo *TSmolfileInfo(MolfileP mf);

/* ---- Line, word and byte input and output ---- */

char *TSgetFileLine(int *length, FileInfo *fi);
/* Reads lines up to and including the first for which stop (the line without its end, its
 * length, arg) gives non-zero: 1 then, 0 at the end of the input. Lines are looked at in place.
 * A hint of 0 to 255 is a byte that every line that stops holds (lines without it may be passed
 * over untested); -1 for none. */
typedef int (*FileLineTest)(const char *line, size_t length, void *arg);
int TSskipFileLines(FileInfo *fi, FileLineTest stop, void *arg, int hint);
int TSpushFileLine(const char *line, FileInfo *fi, ErrorFuncP errf, int length);
char *TSgetFileContinuationLine(int *length, FileInfo *fi, int contchar);
char *TSgetFileWord(int *length, int *linecrossed, const char *separators, const char *endchars,
                    FileInfo *fi);
char *TSgetFileBytes(int *count, int wanted, FileInfo *fi);
char *TSgetFileCheckLine(int *length, FileInfo *fi);
char *TSgetFileCheckBytes(int *count, int wanted, FileInfo *fi);
void TSflushReadAheadBuffer(FileInfo *fi);
long TStellFile(FileInfo *fi);
/* 1 when the handle can be positioned by byte offset (rewindable and no network stream). */
int TSfileIsPositionable(const FileInfo *fi);
int TSmapFile(FileInfo *fi, long size, int force);
void TSunmapFile(FileInfo *fi);
int TSrestoreMmapPointer(FileInfo *fi);
int TSwriteFileLine(const char *line, FileInfo *fi, int flush, ErrorFuncP errf);
int TSwriteFileWord(const char *word, FileInfo *fi, int lineend, int unused, ErrorFuncP errf);
int TSskipFileBlock(const char *line, const char *scanformat, FileInfo *fi, FileInfo *copy, int *counter,
                    ErrorFuncP errf);

/* ---- Opening, closing, scratch files and recognition ---- */

/* Bits of the flags of TSopenFileEx. */
#define TSOPEN_ALLOW_PIPE 0x1 /* a name beginning with "|" may start a command (a script or the
                                 command line opened it on purpose) */

/* Opens name with mode ("r", "w", "a", "p"); stream is the channel of "uSeInPuT"/"uSeOuTpUt".
 * Names beginning with "|" are refused (error 47): only TSopenFileEx with TSOPEN_ALLOW_PIPE runs
 * commands. Null on failure. */
FileInfo *TSopenFile(const char *name, const char *mode, FILE *stream, int fileobject, ErrorFuncP errf);
FileInfo *TSopenFileEx(const char *name, const char *mode, FILE *stream, int fileobject, unsigned flags,
                       ErrorFuncP errf);
int TSdetermineFileFormat(FileInfo *fi, ErrorFuncP errf);
int TSgetFileFormatFromSuffix(const char *name, FileSubType *subtype);
int TSdecodeFileSuffix(const char *suffix, FileSubType *subtype);
int TSsetFileFormat(FileInfo *fi, FileFormat fmt, ErrorFuncP errf);
FILE *TSopenDataFile(const char *name, const char *mode);
int TSlooksLikeLibrary(const char *path);
int TScheckFileAccess(const char *path, int mode);
FILE *TSopenMailPipe(const char *address, ErrorFuncP errf);
FILE *TSspliceDecompressor(FileInfo *fi);
/* Closes and frees the handle; 0 when the format's close function or the channel's close failed. */
int TScloseFile(FileInfo *fi, int closefunction);
FileInfo *TSscratchFile(int fileobject, ErrorFuncP errf);

/* ---- Mail and web headers, file sets, mailbox ---- */

int TSskipMailHeader(FileInfo *fi, ErrorFuncP errf);
void TSinitMailData(MailData *md);
void TSfreeMailData(MailData *md);
void TScopyMailData(MailData *target, const MailData *source);
int TScheckMailbox(FileInfo *fi);
int TSreadMailbox(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, struct kvor_ens *ep);
int TSwriteMailbox(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, struct chemobj *cp);
int TSskipMailbox(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
FileSet *TSnewFileSet(int nslots, ErrorFuncP errf);
int TSdeleteFileSet(FileSet *fs, int closemembers);
int TSremoveFromFileSet(FileInfo *fi);
int TSappendFileSet(FileSet *fs, const char *name, int open, ErrorFuncP errf);
FileInfo *TSnextFileFromSet(FileSet *fs, ErrorFuncP errf);
FileInfo *TSnextReadableFileFromSet(FileInfo *fi, ErrorFuncP errf);
FileInfo *TSgetRealFileInfoP(FileInfo *fi);
int TSfindFileInFileSet(FileInfo *fi);

/* ---- Record positions, skipping, index files, library triples ---- */

int TSregisterFile(FileInfo *fi, ErrorFuncP errf);
int TSpositionFile(FileInfo *fi, unsigned long recno, ErrorFuncP errf);
int TSrestoreFileStatus(FileInfo *fi, FileStatus *saved);
int TStruncFile(FileInfo *fi, unsigned long recno, ErrorFuncP errf);
int TSrewindFile(FileInfo *fi, ErrorFuncP errf, int indexreset);
int TSupdateFileXDR(FileInfo *fi);
int TSreadIndexFile(FileInfo *fi, ErrorFuncP errf);
/* The auxiliary index name of a data path (cut at the file name's first dot), or "" when none. */
int TSauxIndexFileName(const char *path, char *out, size_t size);
FileIndex *TSreadIndexInfo(const char *firstline, FILE *fp, ErrorFuncP errf, const char *idxname);
int TScheckIndexFile(FileInfo *fi);
int TSwriteIndexFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, struct chemobj *cp);
int TSreadLibraryInfo(FileInfo *fi, const char *mode, ErrorFuncP errf);
/* copy is a handle to copy the record's text to, or null. */
int TSskipFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
/* Removes the numbered records (from 1) from a plain file open for writing: the others are copied
 * into a new file beside it, which replaces the file only when complete. The count removed, -1 on
 * failure (the file unchanged). */
long TSdeleteFileRecords(FileInfo *fi, const unsigned long *recnos, int n, ErrorFuncP errf);

/* ---- Reading and writing records ---- */

int TSnextRecord(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, ControlP target, struct kvor_ens **epp,
                 struct kvor_reaction *rp);
int TSwriteRecord(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, struct kvor_ens *ep);
/* The processing of a record after a successful read (normalisation, position, file properties);
 * 0 when it failed (the ensemble is then gone). */
int TSpostReadProcessing(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, ControlP target, struct kvor_ens **epp,
                         struct kvor_reaction *rp, unsigned firstrec, long startline);
int TScomputerPropertiesInList(WriteHint *wh, struct kvor_ens *ep, ErrorFuncP errf);
int TSgetFileCoordinates(WriteHint *wh, struct kvor_ens *ep, int dim, int strict, ErrorFuncP errf,
                         struct PropAccess *pac);
int TSgenericSingleRecordFileFormatCopy(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
int TSgenericBinarySingleRecordFileFormatCopy(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
char *TSgetRVLHistoryLine(char *buffer);

/* ---- Duplicating and switching files ---- */

/* Flushes the channel (zlib: partial flush); 1, 0 for no handle. */
int TSflushFile(FileInfo *fi);
/* A second reader on the same file at the same record; null (error 70 for outputs and pipes). */
FileInfo *TSdupFile(FileInfo *fi, ErrorFuncP errf);
/* Switches the file between reading and writing; 1 when it now runs the other way. */
int TStoggleFile(FileInfo *fi, ErrorFuncP errf);

/* ---- Hit lists (format slot FILE_HIT) ---- */

int TScheckHitFile(FileInfo *fi);
int TSskipHitFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *fcopy);
int TSreadHitFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, struct kvor_ens *ep);
int TSwriteHitFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, ChemobjP cp);

/* ---- Ensemble blobs: a whole ensemble packed into one compressed value ---- */

typedef enum BlobFormat { BLOBFORMAT_BASE64 = 0, BLOBFORMAT_HEX = 1, BLOBFORMAT_BINARY = 2 } BlobFormat;

/* The ensemble packed as a blob (record id, connectivity, the properties chosen by the include
 * and exclude name lists; zlib-compressed) in the given form, a heap buffer the caller frees;
 * *lenp gets the compressed length. Null when packing fails or the blob exceeds sizelimit. */
char *TScreateEnsBlob(EnsP ep, long sizelimit, unsigned int recid, long *lenp, const char *poslist,
                      const char *neglist, int format);
/* The same with the properties that the output marks choose as they stand. */
char *TSpackEnsBlob(EnsP ep, long sizelimit, unsigned int recid, long *lenp, int format);
/* A hex or base64 blob text unpacked into target (emptied first) or a new ensemble when target is
 * null. Null when the text is no blob or unpacking fails; target is then left as it was. */
EnsP TSdecodeEnsBlob(EnsP target, const char *blob);
/* Hex (hexflag) or base64 text decoded into out; returns out. */
unsigned char *TSdecodePrintableRep(unsigned char *out, const char *text, int hexflag);
/* Compressed blob bytes unpacked into ep (emptied unless keep) or a new ensemble; *recid gets the
 * record id. Null on failure (a new ensemble is destroyed, a given one left as it was). */
EnsP TSdecodeEnsBinBlob(EnsP ep, const unsigned char *bytes, long length, int onlybasic, int keep,
                        unsigned int *recid);

#ifdef __cplusplus
}
#endif

#endif
