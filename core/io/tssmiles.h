/* SMILES line notation: decoding into an ensemble and the test whether a text can be one. */
#ifndef KVOR_TSSMILES_H
#define KVOR_TSSMILES_H

#include "objects/tserror.h"
#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes s into ep, or into a new ensemble when ep is null (with a script handle when handle is
 * non-zero). check non-zero: s must pass TScheckSmilesCompatibility first; noh non-zero: no
 * hydrogens are added. The ensemble, or null (a new ensemble is destroyed on failure). */
EnsP TSdecodeSmiles(EnsP ep, const char *s, ErrorFuncP errf, int check, int noh, int handle);
/* 1 when s can be a SMILES string; smarts non-zero admits "!", "~" and ";". */
int TScheckSmilesCompatibility(const char *s, int smarts);

#ifdef __cplusplus
}
#endif

#endif
