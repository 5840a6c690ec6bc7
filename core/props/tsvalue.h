/* Property values: the value union pval and the value-type enumeration.
 * The value-type record DataType and the table pvtab dispatch every handler. */
#ifndef KVOR_TSVALUE_H
#define KVOR_TSVALUE_H

#include <stdint.h>
#include <stdio.h>
#include "objects/tserror.h"
#include "props/tsbio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    P_UNKNOWN = 0, P_BOOL = 1, P_BYTE = 2, P_SHORT = 3, P_INT = 4, P_UINT8 = 5,
    P_FLOAT = 6, P_DOUBLE = 7, P_STRING = 8, P_IDX = 9, P_BIT = 10, P_IPAIR = 11,
    P_IQUAD = 12, P_FPAIR = 13, P_BLOB = 14, P_BVEC = 15, P_CVEC = 16, P_SVEC = 17,
    P_IVEC = 18, P_FVEC = 19, P_DVEC = 20, P_ZVEC = 21, P_TENSOR = 22, P_FILE = 23,
    P_MAPFILE = 24, P_COMPOUND = 25, P_SHORTSTRING = 26, P_XYVEC = 27,
    P_STRUCTURE = 28, P_DICTIONARY = 29, P_DATE = 30,
    P_LOADED_TYPES = 0x7fffffff /* loaded value types take slots and type numbers above 30 */
} PropValueType;

struct kvor_ens;
struct kvor_atom;
struct kvor_bond;
struct kvor_mol;
struct kvor_ring;
struct chemobj;
struct pstatic; /* a property definition */
struct HashTable;

typedef struct Uint8 { uint32_t l, h; } Uint8;
typedef struct Idx { uint16_t e_nth, e_idx, m_nth, m_idx; } Idx;
typedef struct IPair { int16_t ip_x, ip_y; } IPair;
typedef struct IQuad { int16_t iq_x, iq_y, iq_w, iq_h; } IQuad;
typedef struct FPair { float fp_x, fp_y; } FPair;
typedef struct Blob { uint32_t size; unsigned char *blob; } Blob;
typedef struct BVec { uint32_t size; uint32_t *elements; } BVec;   /* size counts bits */
typedef struct CVec { uint32_t size; uint8_t *elements; } CVec;
typedef struct SVec { uint32_t size; int16_t *elements; } SVec;
typedef struct IVec { uint32_t size; int32_t *elements; } IVec;
typedef struct FVec { uint32_t size; float *elements; } FVec;
typedef struct DVec { uint32_t size; double *elements; } DVec;
typedef struct DVec Tensor;                                         /* 9 doubles, 3 by 3 */
typedef struct ZVec { uint32_t size; char **elements; } ZVec;      /* elements may be null */
typedef struct CoXY { double x, y; } CoXY;
typedef struct XYVec { uint32_t size; CoXY *elements; } XYVec;

/* An open or mapped file held by a file-valued property. */
typedef struct FileObjInfo {
    FILE *fp;
    void *map;
    uint32_t len;
    int mapit;
} FileObjInfo;

typedef struct File { char *name; FileObjInfo *info; } File;

union pval;
/* info: the compound's definition, whose cpdinfo gives the field layout. */
typedef struct Compound { struct pstatic *info; union pval *fields; } Compound;
typedef struct Dictionary { struct HashTable *table; } Dictionary;

/* Small scratch pairs used by algorithms. */
typedef struct AtomLevel { struct kvor_atom *ap; int32_t level; } AtomLevel;
typedef struct AtomBits { struct kvor_atom *ap; uint32_t bits; } AtomBits;
typedef struct BondLevel { struct kvor_bond *bp; int32_t level; } BondLevel;
typedef struct BondBondPtr { struct kvor_bond *bp1, *bp2; } BondBondPtr;
typedef struct AtomBondPtr { struct kvor_atom *ap; struct kvor_bond *bp; } AtomBondPtr;
typedef struct PtrCount { void *p; int32_t count; } PtrCount;

/* One property value. The value type of its definition says which member is meant.
 * 16 bytes on 64-bit hosts so that a vector (count and pointer) fits. */
typedef union pval {
    int32_t l;
    uint32_t u;
    int32_t ti;
    Uint8 h;
    double d;
    char *s;
    char ss[8];
    Idx ix;
    IPair ip;
    IQuad iq;
    FPair fp;
    Blob b;
    BVec bv;
    CVec cv;
    SVec sv;
    IVec iv;
    FVec fv;
    DVec dv;
    Tensor t;
    ZVec zv;
    XYVec xy;
    File f;
    Compound c;
    struct kvor_ens *ep;
    Dictionary di;
    void *v;
    struct kvor_atom *ap;
    struct kvor_bond *bp;
    struct kvor_mol *mp;
    struct kvor_ring *rp;
    struct chemobj *cp;
    AtomLevel al;
    AtomBits ab;
    BondLevel bl;
    BondBondPtr bbp;
    AtomBondPtr abp;
    PtrCount pcp;
} pval, PropValue, *PropValueP;

/* The null value: all bytes zero. Handlers return it on failure; freed values equal it. */
extern const pval pv_null;

/* ---- Output format flags (the format argument of string and file output) ---- */
#define FORMAT_QUOTE      0x1     /* texts in double quotes with backslash escapes */
#define FORMAT_TF         0x2     /* booleans as T and F */
#define FORMAT_COUNT      0x4     /* lists preceded by "count: " */
#define FORMAT_BINARY     0x8     /* bit sets as "%" and binary digits */
#define FORMAT_ENUM       0x10    /* integers and bit sets as keywords of the enumeration list */
#define FORMAT_BRACES     0x20    /* lists, pairs, quads and indexes in braces */
#define FORMAT_TRIM       0x40    /* default decimals with trailing zeros cut */
#define FORMAT_CODES      0x80    /* strings as character codes, dates as seconds */
#define FORMAT_SIZE       0x100   /* lists preceded by "count " */
#define FORMAT_SQL        0x200   /* the SQL literal of the value */
#define FORMAT_PRECISION  0x400   /* the definition's precision */
#define FORMAT_MULTILINE  0x4000  /* file output of lists spread over lines */
#define FORMAT_NOFILE     0x8000  /* file values write nothing */
#define FORMAT_FIRSTONLY  0x10000 /* first string-vector element only */
#define FORMAT_NONULL     0x20000 /* a missing string writes nothing instead of NULL */
#define FORMAT_G          0x40000 /* "%g" numbers; tab-separated string parts on lines of their own */

/* ---- Comparison flags (the flags argument of comparison handlers) ---- */
#define CMP_NOCASE      0x1
#define CMP_ABS         0x2
#define CMP_PRECISION   0x4
#define CMP_LAZY        0x8
#define CMP_ANYELEMENT  0x10
#define CMP_CHOP        0x20
#define CMP_NOSPACE     0x40
#define CMP_NOMINUS     0x80
#define CMP_SHELL       0x100
#define CMP_REGEXP      0x200
#define CMP_CUSTOM      0x400
#define CMP_BITSET      0x800
#define CMP_BITUNSET    0x1000
#define CMP_STEREO      0x2000
#define CMP_CHARGE      0x4000
#define CMP_BONDORDER   0x8000
#define CMP_TANIMOTO    0x10000
#define CMP_SUBSTRING   0x20000
#define CMP_ISOTOPE     0x40000
#define CMP_AROSPECIFIC 0x80000
#define CMP_OVERLAP     0x100000
#define CMP_USENUMBERS  0x200000
#define CMP_MARK        0x400000

/* Keyword list of the comparison flags (set codec). */
#define TS_COMPARISON_FLAGS \
    "^none:nocase:abs,absolut:precision,approximate:lazy:anyelement:chop:nospace:nominus:" \
    "shell,glob,gmatch,fnmatch:regexp,re:custom:bitset,set:bitunset,unset,bitclear,clear:stereo:" \
    "charge:bondorder,bo:tanimoto:substring,contained:isotope:arospecific,aro:overlap:usenumbers:mark"

/* ---- Value-type flags (DataType.flags) ---- */
#define PV_MULTILINE 0x1 /* the value's text may span lines */
#define PV_VECTOR    0x2 /* the value is an array of elements */
#define TS_VALUETYPE_FLAGS "none:multiline:vector"

/* ---- Handler slots ----
 * A null slot asks for the generic behaviour; a slot holding TS_UNSUPPORTED means "not supported". */
typedef int32_t (*PropCmpFunc)(pval *vp1, pval *vp2, uint32_t flags);
typedef pval (*PropDupFunc)(pval *vp, ErrorFuncP errfunc);
typedef pval (*PropDefFunc)(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);
typedef int (*PropFreeFunc)(pval *vp, int fieldidx);
typedef int (*PropStrOutFunc)(char *buf, int buflen, pval *vp, uint32_t format, const char *elist,
                              int prec, int fieldidx);
typedef pval (*PropStrInFunc)(const char *s, const char *elist, struct pstatic *ps, int fieldidx,
                              ErrorFuncP errfunc, int *status);
typedef int (*PropFileOutFunc)(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec,
                               int *nlcnt, int indent, int fieldidx, const char *formatstring);
typedef int (*PropSqlInFunc)(pval *vp, const char *s, pval *vpmagic);
typedef bool_t (*PropXdrFunc)(XDR *x, pval *vp);
/* The operations of a type's query handler, through which code that does not know a loaded type's
 * layout reads and fills its values (TSqueryValueType). What pqarg and vpdata carry is the type's
 * own convention; as a rule pqarg points to an element or dimension index and vpdata holds the
 * number or text. */
typedef enum {
    PQ_GETNDIMS = 0,
    PQ_GETDIMSIZE = 1,
    PQ_GETNELEMENTS = 2,
    PQ_GETDOUBLEELEMENT = 3,
    PQ_GETINTELEMENT = 4,
    PQ_GETSTRINGELEMENT = 5,
    PQ_SETDIMS = 6,
    PQ_SETDOUBLEELEMENT = 7,
    PQ_SETINTELEMENT = 8,
    PQ_SETSTRINGELEMENT = 9
} PropQuery;
/* The argument of PQ_SETDIMS: a dimension count and that many dimensions. */
typedef struct PropQueryDims {
    int ndims;
    int *dims;
} PropQueryDims;
/* pq is a PropQuery operation (PQ_GETNDIMS ...). */
typedef int (*PropQueryFunc)(pval *vp, struct pstatic *ps, int pq, void *pqarg, pval *vpdata);
typedef int (*PropObjFunc)(void);

/* The "not supported" mark of a handler slot, and its test. */
#define TS_UNSUPPORTED(functype) ((functype)(intptr_t)-1)
#define TS_IS_UNSUPPORTED(fn) ((intptr_t)(fn) == (intptr_t)-1)

/* One value type: names, database column types, flags and handlers. */
typedef struct DataType {
    Biography bio;
    char *official;          /* enumeration name, e.g. "P_INT" */
    char *recog;             /* recognised names separated by ";" */
    PropCmpFunc cmp;
    PropDupFunc dup;
    PropDefFunc def;
    PropFreeFunc fre;
    PropStrOutFunc strout;
    PropStrInFunc strin;
    PropFileOutFunc filout;
    PropSqlInFunc sqlinput;
    PropXdrFunc xdr;
    PropQueryFunc query;
    PropObjFunc objout, objin;
    PropObjFunc spare1, spare2, spare3;
    char *pgsingle;          /* database column type of one value */
    char *pgarray;           /* database column type of an array of values */
    int32_t elsize;          /* bytes per element of a vector type, else 0 */
    uint32_t flags;          /* PV_MULTILINE, PV_VECTOR */
    uint32_t cmpops;         /* comparison flags the type supports */
    uint32_t uspare1, uspare2, uspare3;
    PropValueType type;      /* the slot index */
    int32_t builtin;         /* 1 compiled in, 0 loaded */
    char *source, *object;   /* source and object file of a loaded type */
    DbStore dbstore[DB_HISTORY_SLOTS];
    Documentation doc[DOC_SLOTS];
    Dload dload;
} DataType, *DataTypeP;

#define PVTAB_SIZE 100
#define PVTAB_BUILTIN 31     /* slots 0..30 built in; 31 is the end mark */

/* The value-type table. */
extern DataType pvtab[PVTAB_SIZE];

/* ---- Dispatch by type number ----
 * Each looks the handler up in pvtab; an empty slot gets the generic behaviour, an unsupported
 * one (or a type number outside the table) reports error 75 naming caller and fails. */

/* Comparison: negative, 0, positive. An empty slot compares the numbers of the scalar types
 * (doubles for P_UNKNOWN, 32-bit integers otherwise, CMP_ABS honoured) and calls other values equal.
 * *ok (may be null) is 0 when the slot is unsupported. */
int32_t TSvalueCompare(int type, pval *vp1, pval *vp2, uint32_t flags, const char *caller,
                       ErrorFuncP errf, int *ok);
/* A copy that owns its memory into *dst; an empty slot copies the bytes. 1, or 0 (dst null value). */
int TSvalueDuplicate(int type, pval *dst, pval *src, const char *caller, ErrorFuncP errf);
/* The default value of text s; an empty slot gives the null value with status 1. */
pval TSvalueDefault(int type, const char *s, struct pstatic *ps, const char *caller, ErrorFuncP errf,
                    int *status);
/* Releases the value (or element fieldidx); an empty slot resets it to the null value. 1 or 0. */
int TSvalueFree(int type, pval *vp, int fieldidx, const char *caller, ErrorFuncP errf);
/* String output into buf; 0 on failure (buf then holds the empty text). */
int TSvalueToString(int type, char *buf, int buflen, pval *vp, uint32_t format, const char *elist,
                    int prec, int fieldidx, const char *caller, ErrorFuncP errf);
/* String input; the null value and status 0 on failure. */
pval TSvalueFromString(int type, const char *s, const char *elist, struct pstatic *ps, int fieldidx,
                       const char *caller, ErrorFuncP errf, int *status);
/* File output: characters written, -1 on failure. */
int TSvalueToFile(int type, FILE *fp, pval *vp, uint32_t format, const char *elist, int prec,
                  int *nlcnt, int indent, int fieldidx, const char *formatstring, const char *caller,
                  ErrorFuncP errf);
/* Database input into *vp: 1, or 0 (vp the null value) on failure. */
int TSvalueFromSql(int type, pval *vp, const char *s, pval *vpmagic, const char *caller,
                   ErrorFuncP errf);

/* ---- Handlers of the scalar types ---- */
pval TSboolDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);
int TSboolStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist, int prec,
                       int fieldidx);
pval TSboolStringInput(const char *s, const char *elist, struct pstatic *ps, int fieldidx,
                       ErrorFuncP errfunc, int *status);
int TSboolFileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec, int *nlcnt,
                     int indent, int fieldidx, const char *formatstring);
int TSboolDatabaseInput(pval *vp, const char *s, pval *vpmagic);

#define TS_DECLARE_SCALAR_IO(name)                                                                  \
    pval TS##name##Default(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);    \
    int TS##name##StringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist, \
                               int prec, int fieldidx);                                            \
    pval TS##name##StringInput(const char *s, const char *elist, struct pstatic *ps, int fieldidx, \
                               ErrorFuncP errfunc, int *status);                                   \
    int TS##name##FileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec,     \
                             int *nlcnt, int indent, int fieldidx, const char *formatstring);      \
    int TS##name##DatabaseInput(pval *vp, const char *s, pval *vpmagic);

TS_DECLARE_SCALAR_IO(int)
TS_DECLARE_SCALAR_IO(bit)
TS_DECLARE_SCALAR_IO(uint8)
TS_DECLARE_SCALAR_IO(date)
TS_DECLARE_SCALAR_IO(idx)
TS_DECLARE_SCALAR_IO(ipair)
TS_DECLARE_SCALAR_IO(iquad)
TS_DECLARE_SCALAR_IO(fpair)
TS_DECLARE_SCALAR_IO(string)

/* Floating point: P_UNKNOWN, P_FLOAT and P_DOUBLE share input; output differs by precision. */
pval TSdoubleDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);
pval TSdoubleStringInput(const char *s, const char *elist, struct pstatic *ps, int fieldidx,
                         ErrorFuncP errfunc, int *status);
int TSdoubleDatabaseInput(pval *vp, const char *s, pval *vpmagic);
int TSdoubleStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist, int prec,
                         int fieldidx);
int TSfloatStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist, int prec,
                        int fieldidx);
int TSdoubleFileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec, int *nlcnt,
                       int indent, int fieldidx, const char *formatstring);
int TSfloatFileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec, int *nlcnt,
                      int indent, int fieldidx, const char *formatstring);

int32_t TSuint8Comparison(pval *vp1, pval *vp2, uint32_t flags);
int32_t TSdoubleComparison(pval *vp1, pval *vp2, uint32_t flags);
int32_t TSdateComparison(pval *vp1, pval *vp2, uint32_t flags);
int32_t TSidxComparison(pval *vp1, pval *vp2, uint32_t flags);
int32_t TSipairComparison(pval *vp1, pval *vp2, uint32_t flags);
int32_t TSiquadComparison(pval *vp1, pval *vp2, uint32_t flags);
int32_t TSfpairComparison(pval *vp1, pval *vp2, uint32_t flags);

/* ---- Handlers of the string types ---- */
int32_t TSstringComparison(pval *vp1, pval *vp2, uint32_t flags);
pval TSstringDuplication(pval *vp, ErrorFuncP errfunc);
int TSstringFree(pval *vp, int fieldidx);

int32_t TSshortStringComparison(pval *vp1, pval *vp2, uint32_t flags);
pval TSsstringDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);
int TSsstringStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist,
                          int prec, int fieldidx);
pval TSsstringStringInput(const char *s, const char *elist, struct pstatic *ps, int fieldidx,
                          ErrorFuncP errfunc, int *status);
int TSsstringFileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec, int *nlcnt,
                        int indent, int fieldidx, const char *formatstring);
int TSsstringDatabaseInput(pval *vp, const char *s, pval *vpmagic);

/* Writes the normalised copy of at most maxlen characters of source into target (maxlen + 1 bytes):
 * blanks dropped (CMP_NOSPACE, or leading ones with CMP_CHOP), "-" dropped (CMP_NOMINUS), upper case
 * (CMP_NOCASE), trailing blanks cut (CMP_CHOP). Returns target. */
char *TSprepareComparisonString(char *target, const char *source, uint32_t flags, size_t maxlen);
/* The final comparison of s with pattern p: a POSIX basic regular expression (CMP_REGEXP; the
 * compiled form of the last pattern is kept; -1 when p does not compile), a shell pattern
 * (CMP_SHELL), else an ordinary comparison. 0 when s matches or equals p. */
int TScomplexStringComparison(const char *s, const char *p, uint32_t flags);

#ifdef __cplusplus
}
static_assert(sizeof(pval) == 16, "pval must be 16 bytes");
#endif

#endif
