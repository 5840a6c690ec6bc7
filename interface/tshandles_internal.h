// Private services of the handle layer shared inside the scripting-interface library.
#ifndef KVOR_TSHANDLES_INTERNAL_H
#define KVOR_TSHANDLES_INTERNAL_H

#include "tsinterface.h"

#include "kvor.h"

/* Creates the seven handle tables when they do not exist yet. */
void TSensureHandleTables();
/* In compatibility mode: the ensembles ens0, ens1 and ens2 exist. */
void TSensureCompatEnsembles();
/* The object stored under a handle of a table, or null; never sets an interpreter result. */
void *TShandleLookup(void *table, const char *handle);

#endif
