/* Weak stand-in until the definition life-cycle code lands: allocation, creation by name, linking,
 * copying, freeing and dependency resolution of property definitions, as far as the registry
 * needs them. */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "objects/tsstring.h"
#include "props/propinternal.h"
#include "props/tsprops.h"

namespace {

/* Every text of a definition, biography included. */
std::vector<char **> texts(pstatic *ps) {
    // Duplicating and freeing both walk this list, so a text field missing here would be shared
    // between a definition and its copy and never freed. TSdynamizePropdef keeps a list of its own
    // that has to match.
    return {&ps->pkey, &ps->pcextag, &ps->pmenuname, &ps->porigname, &ps->punit, &ps->pdesc,
            &ps->pmagic, &ps->pdefault, &ps->pdepend, &ps->prequired, &ps->phelpful, &ps->pwindfall,
            &ps->penum, &ps->profile, &ps->host, &ps->passwd, &ps->pfuncname, &ps->mfuncname,
            &ps->vfuncname, &ps->afuncname, &ps->cfuncname, &ps->pfuncofile, &ps->pfuncsfile,
            &ps->pfunclib, &ps->pauxdata, &ps->ptestdata, &ps->plogfile, &ps->literature,
            &ps->parameters, &ps->default_parameters, &ps->structure, &ps->pcmltag, &ps->purl,
            &ps->pspare2, &ps->pspare3, &ps->file, &ps->dfuncname, &ps->bio.name, &ps->bio.author,
            &ps->bio.email, &ps->bio.version, &ps->bio.comment, &ps->bio.pubkey, &ps->bio.md5,
            &ps->bio.signature};
}

char *copy(const char *s) { return s ? strdup(s) : nullptr; }

}  // namespace

__attribute__((weak)) PropStaticP TSallocatePropDefinition(ErrorFuncP errf, int full) {
    // Zeroed memory matters: every text, value and table starts out null, so a definition that is
    // only partly filled in can still be freed.
    auto *ps = static_cast<pstatic *>(calloc(1, sizeof(pstatic)));
    if (!ps) {
        TSerror(errf, 1);
        return nullptr;
    }
    ps->pvalid = 1;
    ps->outputmode = P_OUT_STD;
    ps->outputlevel = 4;
    ps->pwidth = 1;
    ps->pattach = P_ENS;
    ps->pftype = PF_NONE;
    ps->pvtype = P_STRING;
    ps->port = 16520;
    ps->paccess = PA_NONE;
    ps->pcost = 1;
    ps->precision = 4;
    ps->pflags = PFLAG_PORTABLE;
    ps->ptimeout = 15;
    ps->bio.date = static_cast<uint32_t>(time(nullptr));
    // The placeholder texts come from strdup, hence PSTAT_OWNED. Without full the flag stays
    // clear, and TSfreePropDefinition leaves any texts stored later alone.
    if (full) {
        ps->pstatus = PSTAT_OWNED;
        ps->pkey = strdup("UDEFPROP");
        ps->bio.name = strdup("U_UNDEFINED");
        ps->pdesc = strdup("[undefined property]");
        ps->bio.version = strdup("1.0");
    }
    return ps;
}

__attribute__((weak)) int TSlinkPropertyDefinition(PropStaticP ps, PropDbP db, ErrorFuncP errf) {
    if (!ps || !db) return 0;
    // The cache is indexed by pid and grows with 100 entries to spare. With cachesize 200 and pid
    // 250 it becomes 350, and entries 200 to 349 are cleared because realloc leaves them
    // undefined. If realloc fails, the old cache and the list are still intact.
    if (ps->pid >= db->cachesize) {
        uint32_t size = ps->pid + 100;
        auto *cache = static_cast<pstatic **>(realloc(db->propdata_cache, size * sizeof(pstatic *)));
        if (!cache) return TSerror(errf, 1);
        memset(cache + db->cachesize, 0, (size - db->cachesize) * sizeof(pstatic *));
        db->propdata_cache = cache;
        db->cachesize = size;
    }
    ps->next = nullptr;
    ps->prev = db->pdatalast;
    if (db->pdatalast)
        db->pdatalast->next = ps;
    else
        db->pdatafirst = ps;
    db->pdatalast = ps;
    if (ps->pid > db->maxpid) db->maxpid = ps->pid;
    // Further instances with the same pid are reached through the list only; the cache slot stays
    // with the first.
    if (ps->instance <= 1) db->propdata_cache[ps->pid] = ps;
    // The result is ignored on purpose of linking: an unknown dependency leaves PSTAT_DEPS_OPEN
    // set but does not keep the definition out of the registry.
    TSparsePropertyDependencies(ps, errf);
    return 1;
}

__attribute__((weak)) PropStaticP TScreatePropDefinition(PropCode code, int mode, ErrorFuncP errf) {
    // Mode 1 returns an existing definition instead of making a second one; mode 3 skips the
    // lookup altogether.
    if (mode != 3) {
        pstatic *found = TSgetPropDefinition(code, 0);
        if (found && mode == 1) return found;
    }
    pstatic *ps = TSallocatePropDefinition(errf, 1);
    if (!ps) return nullptr;
    // A PropCode is either a small number or the address of a name; values above 1000 are read as
    // addresses.
    if (code > 1000) {
        const char *name = reinterpret_cast<const char *>(code);
        char plain[PROP_NAMELEN + 1];
        if (TSextractPropname(plain, name, sizeof plain)) strrpl(&ps->bio.name, plain);
        long regid = TSextractRegid(name);
        ps->bio.regid = regid > 0 ? static_cast<int32_t>(regid) : 0;
        int cls = TSgetAttachmentFromName(plain);
        if (cls >= 0) ps->pattach = static_cast<PropAttachment>(cls);
        // Linking raises maxpid to this pid, so with maxpid 412 this definition gets 413 and the
        // next named one 414.
        ps->pid = globcontrol.prop_db.maxpid + 1;
    } else {
        ps->pid = static_cast<uint32_t>(code);
    }
    TSupdatePropDescription(ps);
    if (!TSlinkPropertyDefinition(ps, &globcontrol.prop_db, errf)) {
        // Linking fails before it touches the list, so nothing points to the definition freed
        // here.
        TSfreePropDefinition(ps);
        return nullptr;
    }
    return ps;
}

__attribute__((weak)) PropStaticP TSdupPropDefinition(PropStaticP src, ErrorFuncP errf) {
    if (!src) return TSallocatePropDefinition(errf, 1);
    auto *ps = static_cast<pstatic *>(malloc(sizeof(pstatic)));
    if (!ps) {
        TSerror(errf, 1);
        return nullptr;
    }
    *ps = *src;
    // The structure copy left both definitions pointing to the same texts; each gets its own so
    // that either can be freed alone.
    for (char **t : texts(ps)) *t = copy(*t);
    ps->next = ps->prev = nullptr;
    ps->pid = 0;
    ps->pstatus = (ps->pstatus & ~PSTAT_STATIC) | PSTAT_OWNED;
    // The parsed values still belong to the source. Clearing the flags keeps TSfreePropDefinition
    // from freeing them a second time through the copy.
    ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
    ps->default_pval = pv_null;
    ps->magic_pval = pv_null;
    memset(&ps->cpdinfo, 0, sizeof ps->cpdinfo);
    // Library handles and file names stay with the source; the copy starts with an empty loader
    // table.
    memset(&ps->dload, 0, sizeof ps->dload);
    memset(&ps->ipinfo, 0, sizeof ps->ipinfo);
    ps->prefcount = 0;
    ps->instance = 1;
    ps->pbuiltin = 0;
    ps->deps = nullptr;
    ps->ndepalloc = 0;
    if (src->ndep > 0 && src->deps) {
        ps->deps = static_cast<uint32_t *>(malloc(src->ndep * sizeof(uint32_t)));
        if (ps->deps) {
            memcpy(ps->deps, src->deps, src->ndep * sizeof(uint32_t));
            ps->ndepalloc = src->ndep;
        } else {
            ps->ndep = 0;
        }
    }
    return ps;
}

__attribute__((weak)) int TSfreePropDefinition(PropStaticP ps) {
    if (!ps) return 1;
    // Texts that are not owned may be static and must not reach free.
    if (ps->pstatus & PSTAT_OWNED)
        for (char **t : texts(ps)) {
            free(*t);
            *t = nullptr;
        }
    if (ps->pstatus & PSTAT_DEFAULT_OK) TSvalueFree(ps->pvtype, &ps->default_pval, -1, "TSfreePropDefinition", nullptr);
    if (ps->pstatus & PSTAT_MAGIC_OK) TSvalueFree(ps->pvtype, &ps->magic_pval, -1, "TSfreePropDefinition", nullptr);
    free(ps->deps);
    ps->deps = nullptr;
    ps->ndep = ps->ndepalloc = 0;
    // A built-in definition's structure is not released, only what hangs from it.
    if (!ps->pbuiltin) free(ps);
    return 1;
}

__attribute__((weak)) int TSparsePropertyDependencies(PropStaticP ps, ErrorFuncP errf) {
    if (!ps) return 0;
    free(ps->deps);
    ps->deps = nullptr;
    ps->ndep = ps->ndepalloc = 0;
    // Each parse starts afresh, so a definition with open dependencies can be parsed again once
    // the missing ones exist.
    ps->pstatus &= ~PSTAT_DEPS_OPEN;
    if (!ps->pdepend) return 1;
    std::vector<uint32_t> ids;
    int result = 1;
    const char *seps = " \t\n\r\v,:;";
    for (const char *p = ps->pdepend; *p;) {
        size_t skip = strspn(p, seps);
        p += skip;
        size_t len = strcspn(p, seps);
        // Only separators were left. For "a, b;" the words are "a" and "b", and the final ";" ends
        // the loop here.
        if (!len) break;
        std::string word(p, len);
        p += len;
        pstatic *dep = TSgetPropDefinition(reinterpret_cast<PropCode>(word.c_str()), 0);
        if (dep) {
            ids.push_back(dep->pid);
        } else {
            // The loop goes on after an unknown name, so the known ones are still stored although
            // the result is 0.
            ps->pstatus |= PSTAT_DEPS_OPEN;
            result = 0;
            if (errf) TSerror(errf, 116, word.c_str(), ps->bio.name);
        }
    }
    if (!ids.empty()) {
        ps->deps = static_cast<uint32_t *>(malloc(ids.size() * sizeof(uint32_t)));
        if (!ps->deps) return 0;
        memcpy(ps->deps, ids.data(), ids.size() * sizeof(uint32_t));
        ps->ndep = ps->ndepalloc = static_cast<int>(ids.size());
    }
    return result;
}
