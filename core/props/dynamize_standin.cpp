/* Weak stand-in until the definition life-cycle code lands: a definition whose texts are static
 * gets private copies of them, so that they can be replaced and freed. */
#include <cstdlib>
#include <cstring>

#include "props/tsprops.h"

extern "C" __attribute__((weak)) int TSdynamizePropdef(PropStaticP ps) {
    if (!ps) return 0;
    if (ps->pstatus & PSTAT_OWNED) return 1;
    char **texts[] = {&ps->pkey, &ps->pcextag, &ps->pmenuname, &ps->porigname, &ps->punit, &ps->pdesc,
                      &ps->pmagic, &ps->pdefault, &ps->pdepend, &ps->prequired, &ps->phelpful, &ps->pwindfall,
                      &ps->penum, &ps->profile, &ps->host, &ps->passwd, &ps->pfuncname, &ps->mfuncname,
                      &ps->vfuncname, &ps->afuncname, &ps->cfuncname, &ps->pfuncofile, &ps->pfuncsfile,
                      &ps->pfunclib, &ps->pauxdata, &ps->ptestdata, &ps->plogfile, &ps->literature,
                      &ps->parameters, &ps->default_parameters, &ps->structure, &ps->pcmltag, &ps->purl,
                      &ps->pspare2, &ps->pspare3, &ps->file, &ps->dfuncname, &ps->bio.name, &ps->bio.author,
                      &ps->bio.email, &ps->bio.version, &ps->bio.comment, &ps->bio.pubkey, &ps->bio.md5,
                      &ps->bio.signature};
    for (char **t : texts)
        if (*t) *t = strdup(*t);
    ps->pstatus = (ps->pstatus & ~PSTAT_STATIC) | PSTAT_OWNED;
    return 1;
}
