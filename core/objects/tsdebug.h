/* Diagnostic dumps of objects, lists, slots, filters, caches, file positions and paths, written to
 * the standard output for debugging. They change nothing except timers and the dump counter. */
#ifndef KVOR_TSDEBUG_H
#define KVOR_TSDEBUG_H

#include <stdio.h>
#include <sys/select.h>

#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PropAccess;
struct PropFilter;
struct pstatic;
struct PathControl;
struct FileInfo;

void TSdumpBuffer(const void *bytes, int n);
void print_binary(unsigned long value, int bits);
void print_propdesc(ControlP ctl);
void print_propvals(ControlP ctl, int all);
void print_control(ControlP ctl);
void print_chemobj(ChemobjP cp);
void print_ens(ChemobjP cp);
void print_eprops(ChemobjP cp);
void print_aprops(ChemobjP cp);
void print_bprops(ChemobjP cp);
void print_mprops(ChemobjP cp);
void print_rprops(ChemobjP cp);
/* The access record's slot, list and definition, then the list, its descriptors and values. */
void print_pac(struct PropAccess *pac, int all);
void print_filter(struct PropFilter *f);
void print_filter_bits(struct PropAccess *pac, ChemobjP cp);
void print_filter_status(struct PropAccess *pac);
void print_prop_filter_status(EnsP ep, PropCode pid);
void print_qhandles(ControlP ctl);
void print_order(struct PropAccess *pac);
long alabel(AtomP ap);
long blabel(BondP bp);
/* The labels of the given atoms; the list ends with a null atom. */
void alabels(AtomP ap, ...);
void print_ratoms(RingP rp);
void print_rings(ChemobjP cp);
void print_batoms(BondP bp);
void print_bonds(ChemobjP cp);
void print_connec(ChemobjP cp);
void dump_cache(ChemobjP cp);
void dump_pd(ControlP ctl);
int TScheckCache(ChemobjP cp);
void print_pdef(struct pstatic *ps);
void propdebug(ChemobjP cp, PropCode pid);
void pvout(FILE *fp, PropValueP value, struct pstatic *ps);
void chargedebug(EnsP ep);
void dump_filepos(struct FileInfo *fi);
void debug_bitfield(ControlP ctl);
void validprops(ChemobjP cp);
void print_fdset(fd_set *set);
void print_path(struct PathControl *pc, int depth);
const char *ensid(ChemobjP cp);
/* The value in slot of the object whose list position the n-th 32-bit word of cp's value array
 * gives (n from 1, its sign ignored); null for n = 0 or out of range. */
PropValueP vget(int slot, ChemobjP cp, int n);
int random_check(int seed);
int huhu(void);
void TSdebugTimer(int slot);
/* Writes the ensemble as one record in the format to name with the dump counter inserted. */
int TSdumpEns(EnsP ep, const char *name, int format);

#ifdef __cplusplus
}
#endif

#endif
