/* Property values: the value union pval and the value-type enumeration.
 * The value-type record DataType and the table pvtab dispatch every handler. */
#ifndef KVOR_TSVALUE_H
#define KVOR_TSVALUE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    P_UNKNOWN = 0, P_BOOL = 1, P_BYTE = 2, P_SHORT = 3, P_INT = 4, P_UINT8 = 5,
    P_FLOAT = 6, P_DOUBLE = 7, P_STRING = 8, P_IDX = 9, P_BIT = 10, P_IPAIR = 11,
    P_IQUAD = 12, P_FPAIR = 13, P_BLOB = 14, P_BVEC = 15, P_CVEC = 16, P_SVEC = 17,
    P_IVEC = 18, P_FVEC = 19, P_DVEC = 20, P_ZVEC = 21, P_TENSOR = 22, P_FILE = 23,
    P_MAPFILE = 24, P_COMPOUND = 25, P_SHORTSTRING = 26, P_XYVEC = 27,
    P_STRUCTURE = 28, P_DICTIONARY = 29, P_DATE = 30
} PropValueType;

struct kvor_ens;
struct kvor_atom;
struct kvor_bond;
struct kvor_mol;
struct kvor_ring;
struct chemobj;
struct CompoundInfo;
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
typedef struct Compound { struct CompoundInfo *info; union pval *fields; } Compound;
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

/* The null value: all bytes zero. */
extern const pval pv_null;

#ifdef __cplusplus
}
static_assert(sizeof(pval) == 16, "pval must be 16 bytes");
#endif

#endif
