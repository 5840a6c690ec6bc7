/* Definition lifecycle: making, linking, copying, resetting and deleting property definitions,
 * resolving their dependency lists, and reading and writing definition files. Also the origin of
 * definition data being read, which decides whether code fields that arrive with it are taken. */
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "io/tsfile.h"
#include "objects/tsfilebuf.h"
#include "objects/tsfileutil.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/propinternal.h"
#include "props/tsprops.h"

namespace {

/* Every text of a definition apart from the biography and the file lists. */
std::vector<char **> texts(pstatic *ps) {
    // Yields the addresses of the fields, so that callers can replace or clear each pointer in
    // place. TSdupPropDefinition, TSdynamizePropdef and TSresetPropertyDefinition work through
    // this list: a text field left out of it would stay shared between an original and its copy
    // and would not be released on reset. The name in bio is handled apart from it.
    return {&ps->pkey, &ps->pcextag, &ps->pmenuname, &ps->porigname, &ps->punit, &ps->pdesc, &ps->pmagic,
            &ps->pdefault, &ps->pdepend, &ps->prequired, &ps->phelpful, &ps->pwindfall, &ps->penum,
            &ps->profile, &ps->host, &ps->passwd, &ps->pfuncname, &ps->mfuncname, &ps->vfuncname,
            &ps->afuncname, &ps->cfuncname, &ps->plogfile, &ps->literature, &ps->parameters,
            &ps->default_parameters, &ps->structure, &ps->pcmltag, &ps->purl, &ps->pspare2, &ps->pspare3,
            &ps->file, &ps->dfuncname};
}

/* The file lists of a definition: names of files that travel with it. */
std::vector<char **> file_lists(pstatic *ps) {
    // Kept apart from the texts because a reset releases these with TSclearFileList instead of a
    // plain free.
    return {&ps->pfuncofile, &ps->pfuncsfile, &ps->pfunclib, &ps->pauxdata, &ps->ptestdata};
}

// Null stays null, so absent texts remain absent in a copy; anything else comes from malloc and is
// released with free.
char *copy(const char *s) { return s ? strdup(s) : nullptr; }

// Tells whether the strings of a definition belong to it. Where the flag is missing they may be
// static data, so the code below only drops the pointers and does not free them.
bool owned(const pstatic *ps) { return ps->pstatus & PSTAT_OWNED; }

/* The origin of the definition data now being read: null for local files. */
std::string current_origin;
// Separate from the string so that "no origin" and "an origin that is empty" stay distinct.
bool origin_set = false;

/* A name as one word of a Tcl command: every character that is not a letter, digit or "_" gets a
 * backslash, so that no name can end the word, open a substitution or start a new command. */
std::string tcl_word(const char *name) {
    std::string out;
    for (const char *p = name; p && *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isalnum(c) && c != '_') {
            // Control characters are dropped, not escaped: a backslash before a newline, for
            // instance, is itself a word separator in Tcl.
            if (c < 0x20 || c == 0x7f) continue;
            out += '\\';
        }
        out += static_cast<char>(c);
    }
    return out.empty() ? std::string("{}") : out;
}

// Finds the highest id by walking the list, skipping entries that are no longer valid; an empty
// list gives 0. With ids 5, 9 and 12, deleting 12 brings maxpid to 9 and the next named definition
// gets 10. The id cache keeps its size.
void recompute_maxpid(PropDb *db) {
    uint32_t best = 0;
    for (pstatic *p = db->pdatafirst; p; p = p->next)
        if (p->pvalid && p->pid > best) best = p->pid;
    db->maxpid = best;
}

}  // namespace

extern "C" {

/* ---- Origin of definition data ---- */

void TSsetDefinitionOrigin(const char *origin) {
    origin_set = origin != nullptr;
    current_origin = origin ? origin : "";
}

// The pointer refers to the stored string, so it holds only until the next TSsetDefinitionOrigin
// call.
const char *TSgetDefinitionOrigin(void) { return origin_set ? current_origin.c_str() : nullptr; }

// With no origin set, wire alone decides: local data gives 1, data from a peer gives 0. Once an
// origin is set, wire no longer matters and the URL check on the origin gives the answer.
int TSdefinitionCodeTrusted(int wire) {
    if (!origin_set) return wire ? 0 : 1;
    return TScheckUrl(current_origin.c_str()) ? 1 : 0;
}

/* Makes a definition whose origin is not trusted safe to keep: compiled-function names and module
 * files go (a function type that runs compiled or foreign code becomes none); Tcl procedure names
 * stay, so that the definition is written and passed on whole, but the definition is marked so that
 * none of them runs (their texts were kept inert when they were read). */
int TSrefuseDefinitionCode(PropStaticP ps, ErrorFuncP errf) {
    if (!ps) return 0;
    bool had = false, procs = false;
    // Records that something was there before clearing it. The text is freed only if the
    // definition owns it; otherwise just the pointer goes.
    auto drop = [&](char **f) {
        if (*f) had = true;
        if (owned(ps)) free(*f);
        *f = nullptr;
    };
    const bool tcl = ps->pftype == PF_TCLSCRIPT;
    // These two names can belong to either kind of code, so the function type decides: for a Tcl
    // definition they are procedures and stay, for other types they are dropped.
    for (char **f : {&ps->pfuncname, &ps->mfuncname}) {
        if (tcl)
            procs = procs || *f;
        else
            drop(f);
    }
    // These four are kept whatever the function type is; they only count towards the mark and the
    // warning.
    for (char **f : {&ps->vfuncname, &ps->afuncname, &ps->cfuncname, &ps->dfuncname}) procs = procs || *f;
    for (char **f : {&ps->pfuncofile, &ps->pfuncsfile, &ps->pfunclib}) {
        if (*f) had = true;
        if (owned(ps))
            TSclearFileList(f, 1);
        else
            *f = nullptr;
    }
    switch (ps->pftype) {
    case PF_C:
    case PF_DYNC:
    case PF_PYTHONSCRIPT:
    case PF_JAVASCRIPT:
        ps->pftype = PF_NONE;
        had = true;
        break;
    default:
        break;
    }
    // Pointers that were already bound must go as well, since clearing the names would not stop a
    // call through them.
    ps->pfunc = nullptr;
    ps->mfunc = nullptr;
    // A Tcl definition is marked even when it names no procedure.
    if (procs || tcl) ps->pstatus |= PSTAT_CODE_UNTRUSTED;
    if (had || procs)
        TScustomError(errf, ERRLEV_WARNING, "Code of property %s from untrusted origin %s is not run",
                      ps->bio.name ? ps->bio.name : "?",
                      TSgetDefinitionOrigin() ? TSgetDefinitionOrigin() : "(peer)");
    // Gives 1 if code was found, whether it was dropped or only marked, and 0 if there was nothing
    // to refuse.
    return had || procs ? 1 : 0;
}

/* ---- Allocation, linking, creation ---- */

PropStaticP TSallocatePropDefinition(ErrorFuncP errf, int full) {
    // The zeroed block makes every pointer null, so a definition that is only partly filled can be
    // handed to TSfreePropDefinition.
    auto *ps = static_cast<pstatic *>(calloc(1, sizeof(pstatic)));
    if (!ps) {
        TSerror(errf, 1);
        return nullptr;
    }
    ps->pstatus = 0;
    ps->pvalid = 1;
    ps->outputmode = P_OUT_STD;
    ps->outputlevel = 4;
    ps->pinvalmode = 0;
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
    TSinitDocumentation(ps->doc);
    TSclearDatabaseHistory(ps->dbstore);
    if (full) {
        // Set before the strings are made: if one of the strdup calls fails, TSfreePropDefinition
        // then frees those that succeeded.
        ps->pstatus = PSTAT_OWNED;
        TSinitBiography(&ps->bio, 0, 1);
        ps->pkey = strdup("UDEFPROP");
        // TSreadPropDefinitionFile compares against this very placeholder to recognise a record
        // that set no name, so both places must change together.
        ps->bio.name = strdup("U_UNDEFINED");
        ps->pdesc = strdup("[undefined property]");
        if (!ps->pkey || !ps->bio.name || !ps->pdesc) {
            TSfreePropDefinition(ps);
            TSerror(errf, 1);
            return nullptr;
        }
    } else {
        ps->bio.date = static_cast<uint32_t>(time(nullptr));
        ps->bio.regid = 0;
    }
    return ps;
}

// Appends the definition to the list, enters it in the id cache and settles dependencies. The
// caller must have set pid and instance before. It returns 0 only before the list is touched, so
// on failure the caller still holds an unlinked definition and may free it. Dependencies that stay
// unresolved do not make it fail.
int TSlinkPropertyDefinition(PropStaticP ps, PropDbP db, ErrorFuncP errf) {
    if (!ps || !db) return 0;
    uint32_t top = ps->pid > db->maxpid ? ps->pid : db->maxpid;
    if (top >= db->cachesize) {
        // The cache is indexed by id, so it must reach beyond the highest one. With top at 250 it
        // grows to 350 entries. The new part is cleared, because a null entry means that no
        // definition holds that id.
        uint32_t size = top + 100;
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
    ps->pvalid = 1;
    // An id far above the old maximum leaves a gap: linking id 57 when maxpid was 40 makes maxpid
    // 57, and named definitions continue at 58.
    db->maxpid = top;
    /* later instances never take over the id */
    if (ps->instance <= 1) db->propdata_cache[ps->pid] = ps;
    prop_registry_changed();
    TSparsePropertyDependencies(ps, errf);
    // The new definition may be the one that others were waiting for, so those with open
    // dependencies are parsed again. Passing no error function keeps this quiet, as they were
    // already open; it also means that running out of memory there ends the process.
    for (pstatic *p = db->pdatafirst; p; p = p->next)
        if (p != ps && (p->pstatus & PSTAT_DEPS_OPEN)) TSparsePropertyDependencies(p, nullptr);
    return 1;
}

// A code up to 1000 is an id, a larger one is the address of a name. If the definition exists,
// mode 0 reports an error, mode 1 returns it and mode 2 replaces it; mode 3 skips the lookup and
// adds another definition.
PropStaticP TScreatePropDefinition(PropCode code, int mode, ErrorFuncP errf) {
    if (mode != 3) {
        // An id above maxpid cannot be registered yet, so it is not looked up at all.
        pstatic *found = code <= 1000 && code > globcontrol.prop_db.maxpid ? nullptr : TSgetPropDefinition(code, 0);
        if (found) {
            if (mode == 1) return found;
            if (mode == 0) {
                TSerror(errf, 100, found->bio.name ? found->bio.name : "?");
                return nullptr;
            }
            TSdeletePropDefinition(code, errf);
            // Dependency lists hold ids, and the replacement may get a different one. Marking
            // every remaining definition as open makes TSlinkPropertyDefinition resolve their
            // lists again once the new definition is in place.
            for (pstatic *p = globcontrol.prop_db.pdatafirst; p; p = p->next) p->pstatus |= PSTAT_DEPS_OPEN;
        }
    }
    pstatic *ps = TSallocatePropDefinition(errf, 1);
    if (!ps) return nullptr;
    if (code > 1000) {
        const char *name = reinterpret_cast<const char *>(code);
        char plain[PROP_NAMELEN + 1];
        // If no plain name can be extracted, the placeholder from the allocation remains.
        if (TSextractPropname(plain, name, sizeof plain)) strrpl(&ps->bio.name, plain);
        long regid = TSextractRegid(name);
        ps->bio.regid = regid > 0 ? static_cast<int32_t>(regid) : 0;
        int cls = TSgetAttachmentFromName(ps->bio.name);
        // A negative class means that the name tells nothing, and the attachment stays at the
        // default set by the allocation.
        if (cls >= 0) ps->pattach = static_cast<PropAttachment>(cls);
        ps->pid = globcontrol.prop_db.maxpid + 1;
    } else {
        ps->pid = static_cast<uint32_t>(code);
    }
    TSupdatePropDescription(ps);
    if (!TSlinkPropertyDefinition(ps, &globcontrol.prop_db, errf)) {
        TSfreePropDefinition(ps);
        return nullptr;
    }
    return ps;
}

/* ---- Deletion ---- */

int TSdeletePropDefinition(PropCode code, ErrorFuncP errf) {
    PropDb *db = &globcontrol.prop_db;
    /* an id beyond the registered ones names nothing (it is no name either) */
    pstatic *ps = code <= 1000 && code > db->maxpid ? nullptr : TSgetPropDefinition(code, 0);
    if (!ps) {
        if (code < 1000) return TSerror(errf, 43, static_cast<long>(code));
        return TSerror(errf, 44, reinterpret_cast<const char *>(code));
    }
    // Aliases are found by id, so they go while the definition still holds it.
    TSdeletePropAliasTo(db, &globcontrol.alias, ps->pid);
    if (ps->prev)
        ps->prev->next = ps->next;
    else if (db->pdatafirst == ps)
        db->pdatafirst = ps->next;
    if (ps->next)
        ps->next->prev = ps->prev;
    else if (db->pdatalast == ps)
        db->pdatalast = ps->prev;
    ps->next = ps->prev = nullptr;
    TSerror(errf, 93, ps->bio.name ? ps->bio.name : "?");
    ps->pvalid = 0;
    prop_registry_changed();
    // With several instances of one id, the slot may belong to another one, which must then stay
    // where it is.
    if (ps->pid < db->cachesize && db->propdata_cache[ps->pid] == ps) {
        db->propdata_cache[ps->pid] = nullptr;
        /* another instance with the same id takes the id over */
        for (pstatic *p = db->pdatafirst; p; p = p->next)
            if (p->pid == ps->pid && p->pvalid) {
                db->propdata_cache[ps->pid] = p;
                break;
            }
    }
    // Has to come before the release further down, since the entry is identified by the definition
    // itself.
    TSinvalidatePnameCacheEntry(db, nullptr, ps);
    if (ps->bio.name) {
        /* the name travels as one escaped word: it can never become command text */
        std::string word = tcl_word(ps->bio.name);
        // The destroy command exists only where Tk is loaded, hence the test for tk_version.
        std::string destroy = "if {[info exists tk_version]} {destroy .[string tolower " + word + "]}";
        std::string unset = "unset [string toupper " + word + "]";
        TSsilentTclCmd(destroy.c_str(), 0);
        TSsilentTclCmd(unset.c_str(), 0);
    }
    // Copied out because the next step may free the definition, while the maximum is still to be
    // checked.
    const uint32_t id = ps->pid;
    // While references are counted the structure stays in memory, unlinked and with pvalid at 0,
    // so that its holders can see that it is gone.
    if (ps->prefcount <= 0) TSfreePropDefinition(ps);
    if (id == db->maxpid) recompute_maxpid(db);
    return 1;
}

/* ---- Copies ---- */

PropStaticP TSdupPropDefinition(PropStaticP src, ErrorFuncP errf) {
    // Without a source the result is a fresh definition with default values. In either case it is
    // not linked, and the caller has to register it.
    if (!src) return TSallocatePropDefinition(errf, 1);
    auto *ps = static_cast<pstatic *>(malloc(sizeof(pstatic)));
    if (!ps) {
        TSerror(errf, 1);
        return nullptr;
    }
    *ps = *src;
    // The structure was copied bit by bit, so at this point every pointer is shared with the
    // source. What follows either replaces each shared resource with a copy or clears it; anything
    // overlooked would be released twice. List links, id, reference count and instance belong to
    // the registered original and start anew.
    ps->next = ps->prev = nullptr;
    ps->pid = 0;
    ps->pbuiltin = 0;
    ps->prefcount = 0;
    ps->instance = 1;
    memset(&ps->ipinfo, 0, sizeof ps->ipinfo);
    for (char **t : texts(ps)) *t = copy(*t);
    for (char **l : file_lists(ps)) *l = *l ? TSdupFileList(*l) : nullptr;
    TSdynamizeBiography(&ps->bio);
    ps->default_pval = pv_null;
    ps->magic_pval = pv_null;
    // The flag says that a value is present, and a reset frees the value only if it is set. When
    // the duplication fails the flag is therefore cleared, leaving a null value without a claim to
    // it.
    if ((src->pstatus & PSTAT_DEFAULT_OK) &&
        !TSvalueDuplicate(src->pvtype, &ps->default_pval, &src->default_pval, "TSdupPropDefinition", errf))
        ps->pstatus &= ~PSTAT_DEFAULT_OK;
    if ((src->pstatus & PSTAT_MAGIC_OK) &&
        !TSvalueDuplicate(src->pvtype, &ps->magic_pval, &src->magic_pval, "TSdupPropDefinition", errf))
        ps->pstatus &= ~PSTAT_MAGIC_OK;
    memset(&ps->cpdinfo, 0, sizeof ps->cpdinfo);
    if (src->pvtype == P_COMPOUND) {
        TSdupCompoundInfo(&ps->cpdinfo, &src->cpdinfo);
        /* the copy's own values use the copy's layout: they must outlive the original */
        for (pval *v : {&ps->default_pval, &ps->magic_pval})
            if (v->c.info == src) v->c.info = ps;
    }
    memset(&ps->dload, 0, sizeof ps->dload);
    TScopyDynamicLoaderTable(&ps->dload, &src->dload);
    TScopyDatabaseHistory(ps->dbstore, src->dbstore);
    TSinitDocumentation(ps->doc);
    TScopyDocumentation(ps->doc, src->doc);
    ps->deps = nullptr;
    ps->ndepalloc = 0;
    if (src->ndep > 0 && src->deps) {
        ps->deps = static_cast<uint32_t *>(malloc(src->ndep * sizeof(uint32_t)));
        if (ps->deps) {
            // Only the resolved entries are copied, so ndepalloc can be smaller than in the
            // source.
            memcpy(ps->deps, src->deps, src->ndep * sizeof(uint32_t));
            ps->ndepalloc = src->ndep;
        } else {
            ps->ndep = 0;
        }
    } else {
        ps->ndep = 0;
    }
    // The copy owns its strings even if the source was static, since all of them have just been
    // duplicated.
    ps->pstatus = (ps->pstatus & ~PSTAT_STATIC) | PSTAT_OWNED;
    return ps;
}

// Turns a definition that points to static strings into one that owns them. A definition that
// already owns its strings is left alone, as copying again would lose the old ones.
int TSdynamizePropdef(PropStaticP ps) {
    if (!ps || owned(ps)) return 1;
    ps->pstatus = (ps->pstatus & ~PSTAT_STATIC) | PSTAT_OWNED;
    dynamize_dbstore(ps->dbstore);
    TSdynamizeBiography(&ps->bio);
    for (char **t : texts(ps)) *t = copy(*t);
    for (char **l : file_lists(ps)) *l = copy(*l);
    return 1;
}

/* ---- Reset and release ---- */

void TSresetPropertyDefinition(PropStaticP ps) {
    // Empties the definition but leaves its name, id and list links, so a registered definition
    // stays registered and can be filled again.
    if (!ps) return;
    const bool own = owned(ps);
    TSfreeDynamicLoaderTable(&ps->dload);
    memset(&ps->dload, 0, sizeof ps->dload);
    // Values are freed while the compound layout is still there, because a compound value can
    // refer back to this definition for it; the layout itself goes further down.
    if (ps->pstatus & PSTAT_DEFAULT_OK)
        TSvalueFree(ps->pvtype, &ps->default_pval, -1, "TSresetPropertyDefinition", nullptr);
    if (ps->pstatus & PSTAT_MAGIC_OK)
        TSvalueFree(ps->pvtype, &ps->magic_pval, -1, "TSresetPropertyDefinition", nullptr);
    ps->default_pval = pv_null;
    ps->magic_pval = pv_null;
    ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
    for (char **t : texts(ps)) {
        if (own) free(*t);
        *t = nullptr;
    }
    if (ps->ipinfo.level != INTERP_NONE) TSsetInterpreterLevel(&ps->ipinfo, ps->ipinfo.type, INTERP_NONE, nullptr);
    for (char **l : file_lists(ps)) {
        if (own)
            TSclearFileList(l, 1);
        else
            *l = nullptr;
    }
    // The name is taken out so that TSfreeBiography does not release it, then put back.
    // TSfreePropDefinition frees it afterwards.
    char *name = ps->bio.name;
    ps->bio.name = nullptr;
    TSfreeBiography(&ps->bio, own);
    ps->bio.name = name;
    // Freed regardless of ownership: TSparsePropertyDependencies and TSdupPropDefinition both
    // allocate this array on the heap.
    free(ps->deps);
    ps->deps = nullptr;
    ps->ndep = ps->ndepalloc = 0;
    TSfreeCompoundInfo(&ps->cpdinfo);
    memset(&ps->cpdinfo, 0, sizeof ps->cpdinfo);
    for (int i = 0; own && i < DB_HISTORY_SLOTS; ++i) delete_dbstore_slot(ps->dbstore, i);
    TSclearDatabaseHistory(ps->dbstore);
    TSclearDocumentStorage(ps->doc, 0);
}

// Does not unlink: a definition in the list must go through TSdeletePropDefinition, or the list
// and the id cache would keep pointing to released memory. With pbuiltin set, the structure itself
// is not freed, only its contents.
int TSfreePropDefinition(PropStaticP ps) {
    if (!ps) return 1;
    TSresetPropertyDefinition(ps);
    if (owned(ps)) free(ps->bio.name);
    ps->bio.name = nullptr;
    if (!ps->pbuiltin) free(ps);
    return 1;
}

/* ---- Dependencies ---- */

int TSparsePropertyDependencies(PropStaticP ps, ErrorFuncP errf) {
    // Rebuilds the id list from the text in pdepend, so it can be repeated at any time. It returns
    // 1 if every name was found or there was none, and 0 if some are open.
    if (!ps) return 0;
    const bool was_open = ps->pstatus & PSTAT_DEPS_OPEN;
    free(ps->deps);
    ps->deps = nullptr;
    ps->ndep = ps->ndepalloc = 0;
    ps->pstatus &= ~PSTAT_DEPS_OPEN;
    if (!ps->pdepend) return 1;
    const char *seps = " \t\n\r\v,:;";
    std::vector<std::string> words;
    for (const char *p = ps->pdepend; *p;) {
        p += strspn(p, seps);
        size_t len = strcspn(p, seps);
        if (!len) break;
        // The words are collected first so that the array can be allocated once for all of them.
        // "A, B;C" gives three words; if B is unknown, ndepalloc is 3, ndep is 2 and the
        // definition is marked open.
        words.emplace_back(p, len);
        p += len;
    }
    if (words.empty()) return 1;
    ps->deps = static_cast<uint32_t *>(malloc(words.size() * sizeof(uint32_t)));
    if (!ps->deps) {
        // Without an error function there is nobody to tell, so the process ends here.
        if (errf) return TSerror(errf, 1);
        fputs("Out of memory in property table initialization.\n", stderr);
        exit(1);
    }
    ps->ndepalloc = static_cast<int>(words.size());
    int result = 1;
    for (const std::string &word : words) {
        pstatic *dep = TSgetPropDefinition(reinterpret_cast<PropCode>(word.c_str()), 0);
        if (dep) {
            ps->deps[ps->ndep++] = dep->pid;
            continue;
        }
        ps->pstatus |= PSTAT_DEPS_OPEN;
        result = 0;
        const char *name = ps->bio.name ? ps->bio.name : "?";
        if (errf)
            TSerror(errf, 116, word.c_str(), name);
        else if (!was_open)
            fprintf(stderr, "Warning: Dependant property %s for property %s is yet unknown.\n", word.c_str(), name);
    }
    return result;
}

/* ---- Definition files ---- */

int TSfileIsProperty(const char *path) {
    if (!path || access(path, R_OK) != 0) return 0;
    return file_magic(path, "Property Definition") == 1 ? 1 : 0;
}

int TSreadPropDefinition(FILE *fp, const char *path, PropStaticP ps, int *linecount, ErrorFuncP errf) {
    if (!fp || !ps) return -1;
    FileInfo fi;
    memset(&fi, 0, sizeof fi);
    fi.fp = fp;
    /* procedures go to the main interpreter, where the writer and the transfer find them */
    int result = TSreadWithIOTable(&fi, io_property, ps, linecount, nullptr, nullptr, errf);
    ps->pstatus &= ~PSTAT_VIAREFERENCE;
    if (path) strrpl(&ps->file, path);
    ps->pbuiltin = 0;
    // Registration ids up to 999 are not kept: 999 becomes 0, while 1000 stays.
    if (ps->bio.regid <= 999) ps->bio.regid = 0;
    // Comes after the read because the decision needs the function type and the names that the
    // record supplied.
    if (!TSdefinitionCodeTrusted(0)) TSrefuseDefinitionCode(ps, errf);
    return result;
}

// Registers every record of a file and returns their number. A missing header reports an error and
// gives 0; a bad record gives -1, but the records before it stay registered.
int TSreadPropDefinitionFile(FILE *fp, const char *path, int instances, ErrorFuncP errf) {
    /* a path that is a URL names where the data came from */
    const bool url = path && TSlooksLikeUrl(path) && !TSgetDefinitionOrigin();
    // Set only if the caller has not named an origin already, and taken back on every way out, so
    // that a later local read does not inherit it.
    if (url) TSsetDefinitionOrigin(path);
    FILE *own = nullptr;
    if (!fp) {
        // A URL is not opened here: its data must arrive through fp.
        if (!path || url || !(own = fopen(path, "r"))) {
            if (url) TSsetDefinitionOrigin(nullptr);
            return TSerror(errf, 109);
        }
        fp = own;
    }
    int linecount = 0, count = 0;
    bool header = false;
    for (;;) {
        int length = 0;
        char *line = fgetline(fp, &length);
        if (!line) break;
        linecount++;
        // Lines before the header are skipped. TSwritePropdef writes a line that passes this test.
        if (line[0] == '#' && strstr(line, "Property Definition")) {
            header = true;
            break;
        }
    }
    PropDb *db = &globcontrol.prop_db;
    if (!header) {
        TSerror(errf, 109);
    } else {
        for (;;) {
            pstatic *ps = TSallocatePropDefinition(errf, 1);
            if (!ps) {
                count = -1;
                break;
            }
            int before = linecount;
            int r = TSreadPropDefinition(fp, path, ps, &linecount, errf);
            if (r < 0) {
                TSfreePropDefinition(ps);
                count = -1;
                break;
            }
            // No line was consumed, so the input is at its end.
            if (linecount == before) {
                TSfreePropDefinition(ps);
                break;
            }
            if (ps->bio.name && strcmp(ps->bio.name, "U_UNDEFINED") == 0) {
                /* only blank or comment lines: no record */
                TSfreePropDefinition(ps);
                if (r == 1) continue;
                // Looks one character ahead to tell the end of the file from a further record,
                // then puts it back for the next read.
                int c = fgetc(fp);
                if (c == EOF) break;
                ungetc(c, fp);
                continue;
            }
            if (!TSlooksLikeProperty(ps->bio.name)) {
                TSerror(errf, 184, static_cast<long>(linecount));
                TSfreePropDefinition(ps);
                count = -1;
                break;
            }
            if (ps->pvtype == P_COMPOUND && ps->structure && !TSscanPropDefinitionCompoundStructure(ps, errf)) {
                TSfreePropDefinition(ps);
                count = -1;
                break;
            }
            pstatic *old = TSgetPropDefinition(reinterpret_cast<PropCode>(ps->bio.name), 0);
            if (old) {
                // Keeping the id keeps the dependency lists of other definitions valid, as they
                // store ids. It is read before the old definition is deleted.
                ps->pid = old->pid;
                if (instances) {
                    int highest = TSgetHighestPropDefinitionInstance(ps->bio.name);
                    // If the highest instance is 3, the new record becomes 4. When no highest
                    // instance is reported, counting goes on from the definition that was found.
                    ps->instance = (highest < 0 ? old->instance : highest) + 1;
                } else {
                    /* every instance of the name goes: the new record is the one definition left */
                    for (int guard = 0; guard < 1000 && old; guard++) {
                        TSdeletePropDefinition(reinterpret_cast<PropCode>(ps->bio.name), errf);
                        old = TSgetPropDefinition(reinterpret_cast<PropCode>(ps->bio.name), 0);
                    }
                }
            } else {
                ps->pid = db->maxpid + 1;
            }
            TSupdatePropDescription(ps);
            if (!TSlinkPropertyDefinition(ps, db, errf)) {
                TSfreePropDefinition(ps);
                count = -1;
                break;
            }
            count++;
        }
    }
    // Only a file opened here is closed; a stream passed in remains the caller's.
    if (own) fclose(own);
    if (url) TSsetDefinitionOrigin(nullptr);
    return header ? count : 0;
}

int TSwritePropdef(PropStaticP ps, FILE *fp, int noheader) {
    if (!ps || !fp) return 0;
    if (!noheader) {
        long pos = ftell(fp);
        // The separator goes between records, not before the first. On a stream that cannot tell
        // its position ftell gives -1, and no separator is written.
        if (pos > 0 && fputs("-----\n", fp) == EOF) return 0;
        char now[64];
        strnowtime(now, sizeof now, nullptr);
        if (fprintf(fp, "%c %s %s by %s %s %s\n", '#', mdata.pgm ? mdata.pgm : "kvor", "Property Definition",
                    mdata.fullusername ? mdata.fullusername : "unknown", now,
                    mdata.hostname ? mdata.hostname : "localhost") < 0)
            return 0;
    }
    // The flag is cleared only for the duration of the write, so that it does not reach the file,
    // and the full status is restored afterwards.
    const uint32_t saved = ps->pstatus;
    ps->pstatus &= ~PSTAT_VIAREFERENCE;
    int result = TSwriteWithIOTable(fp, io_property, ps, 0, 2, nullptr);
    ps->pstatus = saved;
    fflush(fp);
    return result;
}

}  // extern "C"
