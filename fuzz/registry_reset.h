// Puts the definition registry back to its built-in state after a fuzz input that read or
// received definitions: the definitions made are freed, built-in records that took over
// definitions from the input release what they own, and the built-in table is loaded afresh.
#ifndef KVOR_FUZZ_REGISTRY_RESET_H
#define KVOR_FUZZ_REGISTRY_RESET_H

#include <vector>

#include "kvor.h"
#include "props/propdata.h"
#include "props/propinternal.h"

inline void fuzz_reset_registry() {
    PropDb *db = &globcontrol.prop_db;
    std::vector<pstatic *> made;
    for (pstatic *p = db->pdatafirst; p; p = p->next)
        if (!p->pbuiltin) made.push_back(p);
    for (pstatic *p : made) TSfreePropDefinition(p);
    for (int i = 0; i < PROPDATA_COUNT; i++) {
        pstatic *p = &propdata[i];
        const bool owned = p->pstatus & PSTAT_OWNED;
        TSresetPropertyDefinition(p);
        if (owned) free(p->bio.name);
        p->bio.name = nullptr;
    }
    db->pdatafirst = nullptr;
    propdata[0].pid = 0;
    if (!TSinitPropDatabase(db, propdata)) __builtin_trap();
}

#endif
