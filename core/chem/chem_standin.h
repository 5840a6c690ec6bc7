/* Ring and aromaticity services that the SMILES reader calls and whose owner (rings and
 * aromaticity) has not landed yet. Stand-ins in rings_standin.cpp; the owner's header replaces
 * this one. */
#ifndef KVOR_CHEM_STANDIN_H
#define KVOR_CHEM_STANDIN_H

#include "objects/tserror.h"
#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PropAccess;

/* Kekulé orders for the bonds marked by the record's bond property; 1 when resolved. */
int TSresolveArobonds(struct PropAccess *pac, int zap, int level);
/* Joins unpaired electrons of adjacent marked chain atoms into double bonds; 1 or 0. */
int TSresolveChainSP2Atoms(struct PropAccess *apac, struct PropAccess *bpac);

#ifdef __cplusplus
}

#include <vector>
/* Ring membership of the bonds (list order) while B_RING_COUNT cannot be computed yet; weak, so
 * callers work on when the stand-in file is gone. */
__attribute__((weak)) std::vector<char> TSringBondFlagsStandin(EnsP ep);
#endif

#endif
