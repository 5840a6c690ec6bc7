/* The rows of the built-in property definitions, one per definition in id order.
 * Start-up turns them into the records of propdata (registry.cpp). */
#ifndef KVOR_PROPDATA_H
#define KVOR_PROPDATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PropDataRow {
    uint32_t id;
    const char *name;
    const char *key;
    int vtype;            /* PropValueType */
    int attach;           /* PropAttachment */
    int width;            /* consecutive slots */
    const char *pdefault;
    const char *pmagic;
    const char *depend;   /* blank-separated property names */
    const char *penum;    /* keyword list of an enumerated value */
    uint32_t invalmode;   /* INVAL_ bits */
    int outputmode;       /* PropOutput */
    int outputlevel;
    const char *unit;
    const char *desc;
    int ftype;            /* PropFunctionType */
    const char *funcname;
    const char *mfuncname;
    const char *vfuncname;
    const char *objfile;  /* module object of a PF_DYNC function */
    const char *auxdata;
    const char *structure;
    const char *parameters;
    uint32_t flags;       /* pflags given at start-up */
    int timeout;          /* seconds, 0 = none */
} PropDataRow;

#define PROPDATA_COUNT 239

extern const PropDataRow propdata_rows[PROPDATA_COUNT];

struct PropAccess;

/* A compiled function by the name a definition gives; func is null while the library lacks it.
 * Both lists end with a null name. */
typedef struct PropFuncBinding {
    const char *name;
    int (*func)(struct PropAccess *pac);
} PropFuncBinding;

typedef struct PropMergeBinding {
    const char *name;
    int (*func)(struct PropAccess *dst, struct PropAccess *src);
} PropMergeBinding;

extern const PropFuncBinding propdata_functions[];
extern const PropMergeBinding propdata_merge_functions[];

#ifdef __cplusplus
}
#endif

#endif
