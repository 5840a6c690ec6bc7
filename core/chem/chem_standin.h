/* Chemistry services that the SMILES code and structure editing call and whose owners (element
 * and basic properties; rings and aromaticity) have not landed yet. Stand-ins in
 * chemprops_standin.cpp; the owners' headers replace this one. */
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
/* 1 when the atom is a normal hydrogen and all its ligands are too. */
int TShydrogenOnlyMol(AtomP ap, struct PropAccess *typepac, struct PropAccess *elpac);
/* The boolean value of name in a definition's parameter text, else def. */
int TSgetBooleanPropCompParameter(const char *text, const char *name, int def, int *found);
/* Element list of a query atom into its A_SEARCHINFO value; 1 or 0. */
int TSdecodeSearchList(const char *text, AtomP ap, struct PropAccess *pac, ErrorFuncP errf);

#ifdef __cplusplus
}
#endif

#endif
