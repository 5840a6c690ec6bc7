/* The superatom table of superatom expansion. */
#ifndef KVOR_TSSUPERATOM_H
#define KVOR_TSSUPERATOM_H

#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the superatom table; the fragment is decoded on first use and kept. */
typedef struct SuperatomDef {
    const char *description;
    const char *abbreviation;
    const char *smiles; /* "[*]" (the attachment point) first; null: not expandable */
    int expandable;
    EnsP fragment;
} SuperatomDef;
extern SuperatomDef superatomtab[];

/* The functions are declared in objects/tsobjects.h. */

#ifdef __cplusplus
}
#endif

#endif
