/* SMILES line notation: decoding (with SMARTS query primitives) into an ensemble, the test whether
 * a text can be one, the writer behind E_SMILES, and the SMILES file format. */
#ifndef KVOR_TSSMILES_H
#define KVOR_TSSMILES_H

#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FileInfo;
struct ReadHint;
struct WriteHint;

#define SMILES_RINGS 100
#define SMILES_STACK 1000
#define SMILES_BUFSIZE 200000

/* The state of one decoding: the access records of the properties it writes, the bracket-atom
 * bit, the ring-closure table and the atom stack. */
typedef struct SmilesState {
    PropAccess el, chg, iso, aro, type, sinfo, alab, blab, brs, ars, hs, vs, ls;
    PropAccess btype, border, lab;
    int bracketbit;
    AtomP ring[SMILES_RINGS];
    int ringorder[SMILES_RINGS];
    int ringdir[SMILES_RINGS];  /* the "/" (1) or "\\" (-1) written with a ring-opening digit */
    AtomP stack[SMILES_STACK];
    int depth;
    void *aux; /* the reader's private bookkeeping (neighbour order of stereo centres) */
} SmilesState;

/* Decodes s into ep, or into a new ensemble when ep is null (with a script handle when handle is
 * non-zero). check non-zero: s must pass TScheckSmilesCompatibility first; noh non-zero: no
 * hydrogens are added. The ensemble, or null (a new ensemble is destroyed on failure). */
EnsP TSdecodeSmiles(EnsP ep, const char *s, ErrorFuncP errf, int check, int noh, int handle);
/* 1 when s can be a SMILES string; smarts non-zero admits "!", "~" and ";". */
int TScheckSmilesCompatibility(const char *s, int smarts);
/* Parses one atom at p and everything that follows it; the position where parsing stopped (end of
 * text or a ")"), or null on a syntax error. order 0 no bond, -1 a negated query bond. */
const char *TSdecodeSmilesStrings(const char *p, EnsP ep, AtomP prev, int order, int dir, int aro,
                                  ErrorFuncP errf, SmilesState *st);
/* Reads the SMARTS primitives after ";" in a bracket atom; the first position not taken. */
const char *TSdecodeSmartsExtensions(const char *p, uint32_t *hmask, uint32_t *xmask, uint32_t *vmask,
                                     uint32_t *rmask, int *aromatic);
/* Bond order of a bond character: "." 0, "-" 1, "=" 2, "#" 3, ":" 4, "/\@~" 1, else -1. */
int TSdecodeSmilesBondOrder(int c);
/* Replaces an atom address in the ring table and the used part of the atom stack. */
int TSupdateRingLoopTable(SmilesState *st, AtomP oldatom, AtomP newatom);
/* Turns bond direction marks into double-bond descriptors; 1, or 0 when properties are missing. */
int TSworkupSmilesStereo(EnsP ep);

/* Computation function of E_SMILES. */
int get_smiles(PropAccess *pac);
/* Writes the component from ap at position p of the buffer [buf, buf + SMILES_BUFSIZE); the new
 * write position, or null when the text would not fit. */
char *TSbuildSmilesString(char *buf, char *p, AtomP ap, int abit, int bbit, int rbit, int withh, int *ringcount,
                          int search, int aroout, int *counter, PropAccess *typepac, PropAccess *elpac,
                          PropAccess *xsympac, PropAccess *sympac, PropAccess *radpac, PropAccess *chgpac,
                          PropAccess *aropac, PropAccess *isopac, PropAccess *btypepac, PropAccess *borderpac,
                          PropAccess *hneedpac, PropAccess *stereopac);
/* Writes one atom's text at p; the new write position, or null when it would not fit. */
char *TSaddSmilesAtom(char *buf, char *p, AtomP ap, int withh, int aroout, int *counter, PropAccess *typepac,
                      PropAccess *elpac, PropAccess *xsympac, PropAccess *sympac, PropAccess *radpac,
                      PropAccess *chgpac, PropAccess *aropac, PropAccess *isopac, PropAccess *btypepac,
                      PropAccess *borderpac, PropAccess *hneedpac, PropAccess *stereopac);
/* 1 when an aromatic atom has no multiple bond to another aromatic atom. */
int TSatomUsesEpairInAromat(AtomP ap, PropAccess *aropac, PropAccess *btypepac, PropAccess *borderpac);
/* Chooses "/" and "\" bond directions for the stereo double bonds; 1 or 0. */
int TSselectSmilesStereobonds(EnsP ep);
/* 1 when no other normal-bonded neighbour of ap (the excluded bond aside) has a lower label than lig. */
int TSatomIsLowestLabelBondLigand(AtomP ap, AtomP lig, BondP exclude, PropAccess *btypepac, PropAccess *labelpac);
/* Sorts the array into descending order; the parity of the permutation, +1 or -1. */
int TSparitySort(int *array, int n);

/* The SMILES file format. */
int TScheckSmilesFile(struct FileInfo *fi);
int TSskipSmilesFile(struct FileInfo *fi, ErrorFuncP errf, int report, struct FileInfo *copy);
int TSreadSmilesFile(struct FileInfo *fi, ErrorFuncP errf, struct ReadHint *hint, EnsP ep);
int TSwriteSmilesFile(struct FileInfo *fi, ErrorFuncP errf, struct WriteHint *hint, ChemobjP obj);

#ifdef __cplusplus
}
#endif

#endif
