/* Property access, assignment and object references from scripts: the shared layer of the object
 * commands. Needs tcl.h. */
#ifndef KVOR_TSSCRIPT_H
#define KVOR_TSSCRIPT_H

#include <tcl.h>

#include "kvor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Retrieval verbs ---- */

int TSisTclRetrievalCmd(const char *word);
int TSisTclShowCmd(const char *word);
int TSisTclNewCmd(const char *word);
int TSisTclDatabaseCmd(const char *word);

/* ---- Reading ---- */

int Tcl_GetProp(Tcl_Interp *interp, ChemobjP cp, const char *proplist, int compute, int force, int nesting,
                int keepresult, int sqlform, const char *filterlist);
int Tcl_PropCheck(Tcl_Interp *interp, ChemobjP cp, const char *ref, PropStaticP *psp, int *fieldp, int *instancep);
int Tcl_PropValid(Tcl_Interp *interp, ChemobjP cp, const char *ref);
int Tcl_PvToResult(Tcl_Interp *interp, Tcl_DString *ds, PropValueP value, PropStaticP ps);
int Tcl_GetMinMax(Tcl_Interp *interp, int nens, EnsP *ens, const char *proplist, int which, const char *filterlist);
/* A label list: (string, source object, filter count, filter names, error sink) -> the string's
 * text with the labels of the related objects that pass the filters, or null on failure. */
typedef char *(*TSlabelListFunc)(Tcl_DString *ds, ChemobjP cp, int nfilters, char **filters, ErrorFuncP errf);
int Tcl_StructMembers(Tcl_Interp *interp, ChemobjP cp, int argc, const char **argv, int index, TSlabelListFunc func);
int TSprepareTclFilterPacs(Tcl_Interp *interp, EnsP ep, const char *filterlist, PropAccessP *pacs,
                           PropFilterP **filters);
int TSdecodeComputationMode(Tcl_Interp *interp, const char *list, unsigned int *mode);

/* ---- Cross-reference label lists ---- */

#define KV_LABEL_LIST(name) char *name(Tcl_DString *ds, ChemobjP cp, int nfilters, char **filters, ErrorFuncP errf);
KV_LABEL_LIST(mlabel_from_eptr) KV_LABEL_LIST(alabel_from_eptr) KV_LABEL_LIST(blabel_from_eptr)
KV_LABEL_LIST(rlabel_from_eptr) KV_LABEL_LIST(slabel_from_eptr) KV_LABEL_LIST(plabel_from_eptr)
KV_LABEL_LIST(glabel_from_eptr)
KV_LABEL_LIST(mlabel_from_aptr) KV_LABEL_LIST(blabel_from_aptr) KV_LABEL_LIST(rlabel_from_aptr)
KV_LABEL_LIST(slabel_from_aptr) KV_LABEL_LIST(plabel_from_aptr) KV_LABEL_LIST(glabel_from_aptr)
KV_LABEL_LIST(mlabel_from_bptr) KV_LABEL_LIST(alabel_from_bptr) KV_LABEL_LIST(rlabel_from_bptr)
KV_LABEL_LIST(slabel_from_bptr) KV_LABEL_LIST(plabel_from_bptr) KV_LABEL_LIST(glabel_from_bptr)
KV_LABEL_LIST(alabel_from_mptr) KV_LABEL_LIST(blabel_from_mptr) KV_LABEL_LIST(rlabel_from_mptr)
KV_LABEL_LIST(slabel_from_mptr) KV_LABEL_LIST(plabel_from_mptr) KV_LABEL_LIST(glabel_from_mptr)
KV_LABEL_LIST(alabel_from_rptr) KV_LABEL_LIST(blabel_from_rptr) KV_LABEL_LIST(mlabel_from_rptr)
KV_LABEL_LIST(slabel_from_rptr) KV_LABEL_LIST(plabel_from_rptr) KV_LABEL_LIST(glabel_from_rptr)
KV_LABEL_LIST(alabel_from_sptr) KV_LABEL_LIST(blabel_from_sptr) KV_LABEL_LIST(mlabel_from_sptr)
KV_LABEL_LIST(rlabel_from_sptr) KV_LABEL_LIST(plabel_from_sptr) KV_LABEL_LIST(glabel_from_sptr)
KV_LABEL_LIST(alabel_from_pptr) KV_LABEL_LIST(blabel_from_pptr) KV_LABEL_LIST(mlabel_from_pptr)
KV_LABEL_LIST(rlabel_from_pptr) KV_LABEL_LIST(slabel_from_pptr) KV_LABEL_LIST(glabel_from_pptr)
KV_LABEL_LIST(alabel_from_gptr) KV_LABEL_LIST(blabel_from_gptr) KV_LABEL_LIST(mlabel_from_gptr)
KV_LABEL_LIST(rlabel_from_gptr) KV_LABEL_LIST(slabel_from_gptr) KV_LABEL_LIST(plabel_from_gptr)
#undef KV_LABEL_LIST

/* Prepares each filter on the ensemble (pacs and filters have count places); *bondfilter is set
 * when a filter works on a bond property. 1, or 0 when a filter cannot be prepared. */
int TSprepareLabelFilters(EnsP ep, int count, char **codes, PropAccessP pacs, PropFilterP *filters, ErrorFuncP errf,
                          int *bondfilter);
/* The labels of the atoms exactly sphere bonds away from the atom that pass the filters. */
char *TSgetLigandLabelList(Tcl_DString *ds, AtomP ap, int nfilters, char **filters, int sphere, int capacity,
                           ErrorFuncP errf);

/* ---- Assignment ---- */

int Tcl_SetProp(Tcl_Interp *interp, ChemobjP cp, const char *ref, const char *value, int append);
int TSdecodeAndAssignSingleValue(Tcl_Interp *interp, PropAccessP pac, ChemobjP cp, int field, const char *value,
                                 const char *ref, int append);

/* ---- Object references ---- */

ChemobjP TSdecodeChemobjSpec(Tcl_Interp *interp, ControlP ctl, char *spec);
int Tcl_FilterChemobjP(Tcl_Interp *interp, int argc, const char **argv, ChemobjP cp);
int Tcl_GetEnsList(Tcl_Interp *interp, const char *list, int *count, EnsP **ens);
int TSregisterTclPath(PathControlP pc, int depth);
/* A structure word: an ensemble handle, a handle and a molecule label, or SMILES text decoded
 * into a new ensemble (hydrogens added when hadd is set; *temporary is then 1 and the caller
 * destroys it). The ensemble or molecule, or null with the message in the interpreter. */
/* A bond reference: a property name and value, or atom or bond numbers ("#n" an index,
 * "n%" a label from before the last relabelling). The optional outputs get the count of numbers
 * read (-1 after a decoding error, the message then in the interpreter), the numbers and their
 * old-label and index flags (without arrays, at most 100 numbers). The bond, or null. */
struct kvor_bond *TSdecodeBondSpec(Tcl_Interp *interp, const char *spec, EnsP ep, int maxatoms, int *count,
                                   int *numbers, int *oldflags, int *indexflags);
ChemobjP TSdecodeEnsOrMol(Tcl_Interp *interp, const char *word, int hadd, int *temporary);

/* ---- Packing, swapping, database writing and display of ensembles ---- */

/* ens unpack: a new ensemble from packed text; its handle is the result. */
int TSunpackEnsCommand(Tcl_Interp *interp, int argc, const char **argv);
/* ens pack, swapout, swapin, dbwrite, vector and image on a decoded ensemble; -1 for any other
 * subcommand word. */
int TSensTransferCommand(Tcl_Interp *interp, int argc, const char **argv, EnsP ep);
/* ens vector and ens image (mol image): the display layer's; without it they fail as not
 * implemented. */
int Tcl_EnsVectorCommand(Tcl_Interp *interp, EnsP ep, int argc, const char **argv);
int Tcl_EnsImageCommand(Tcl_Interp *interp, ChemobjP cp, int argc, const char **argv);

/* The host's network subcommands of ens (every host supplies it). */
int TSnetworkEnsCommands(ClientData cd, Tcl_Interp *interp, int argc, const char **argv);
/* The host's subcommands of dataset, called for each ensemble of the walk (every host supplies it). */
int TSnetworkDatasetCommands(ClientData cd, Tcl_Interp *interp, EnsP ep, int argc, const char **argv);
/* The host's report of a changed definition (or of every one not yet reported) to a connected
 * workbench: 1, or 0 when it failed. */
int TSreportPropertyChangesToClients(PropStaticP ps);

#ifdef __cplusplus
}
#endif

#endif
