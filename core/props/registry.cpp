/* The property definition registry: the database of all definitions of the process, its id and
 * name caches, start-up from the built-in table, and look-up by id, name, key and decorations. */
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "tsattach.h"
#include "props/propdata.h"
#include "props/tsprops.h"
#include "props/propinternal.h"

pstatic propdata[PROPDATA_COUNT + 1];

const char *prop_doc_baseurl = "http://localhost/kvor/doc/properties/";
const char *prop_maintainer_email = "kvor-maintainers@localhost";

namespace {

constexpr int kNameMax = 32;
constexpr int kIdCacheStep = 100;

bool registered(const pstatic *ps) { return ps && ps->pvalid; }

uint32_t name_hash(const char *s) { return s ? strhash(s, 1, kNameMax) : 0; }

bool same_name(const char *a, const char *b) {
    return a && b && strncasecmp(a, b, kNameMax) == 0;
}

/* The third character of a text, or 0 when it is shorter. */
char third(const char *s) { return (s[0] && s[1]) ? s[2] : 0; }

bool grow_id_cache(PropDb *db, uint32_t id) {
    if (id < db->cachesize) return true;
    uint32_t size = id + kIdCacheStep;
    auto *cache = static_cast<pstatic **>(realloc(db->propdata_cache, size * sizeof(pstatic *)));
    if (!cache) return false;
    memset(cache + db->cachesize, 0, (size - db->cachesize) * sizeof(pstatic *));
    db->propdata_cache = cache;
    db->cachesize = size;
    return true;
}

void cache_name(PropDb *db, const char *name, pstatic *ps) {
    PropNameCache &e = db->tcache[db->tcacheptr];
    free(e.name);
    e.name = strdup(name);
    e.ps = e.name ? ps : nullptr;
    db->tcacheptr = (db->tcacheptr + 1) % PROP_NAMECACHE;
}

/* Plain-name look-ups found by the walk over the registry, kept until the registry changes. */
struct PlainNames {
    unsigned long generation = 1;  /* of the registry */
    unsigned long filled = 0;      /* generation the entries belong to */
    std::unordered_map<std::string, pstatic *> found;
};
PlainNames &plain_names() {
    static auto *p = new PlainNames;  /* outlives static destructors: look-ups may come late */
    return *p;
}

/* The results of name look-ups by the address of the text asked with: callers ask again and again
 * with the same texts (the names in their code), and a hit needs no parse, search or hash of the
 * name. An entry holds while the registry is unchanged (prop_registry_generation) and the text at
 * the address is still the name it was made for. */
struct AddressHit {
    const char *address = nullptr;
    unsigned long generation = 0;
    pstatic *ps = nullptr;
    char text[kNameMax] = {0};
};
constexpr unsigned kAddressBits = 7;
constexpr size_t kAddressSets = size_t{1} << kAddressBits;
constexpr int kAddressWays = 2;
/* Two entries an address: the few names a program asks for over and over would otherwise push
 * each other out whenever two of them fall on one entry (as most placements of the program's
 * texts have some pair do), costing a full look-up each time. */
AddressHit address_hits[kAddressSets][kAddressWays];

/* The entries of an address: from every bit of it (the texts of a program's names lie packed side
 * by side, a few bytes apart, so that their low bits alone would put neighbours together). */
AddressHit *address_set(const char *name) {
    const uint64_t a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name));
    return address_hits[(a * 0x9E3779B97F4A7C15ull) >> (64 - kAddressBits)];
}

/* A plain name (a letter, then letters, digits and "_", shorter than an entry's text): its look-up
 * has no registry number, instance or decoration and ends in the walk whose results the plain-name
 * cache keeps, which the kept address hits follow. */
bool plain_identifier(const char *name) {
    if (!isalpha(static_cast<unsigned char>(name[0]))) return false;
    size_t n = 0;
    for (; name[n]; ++n)
        if (n + 1 >= sizeof AddressHit::text || (!isalnum(static_cast<unsigned char>(name[n])) && name[n] != '_'))
            return false;
    return true;
}

pstatic *cached_name(PropDb *db, const char *name) {
    for (auto &e : db->tcache) {
        if (!e.name || e.name[0] != name[0] || third(e.name) != third(name)) continue;
        if (strcmp(e.name, name) == 0) return e.ps;
    }
    return nullptr;
}

/* The decorations of a looked-up name that decide how a definition is found or made. */
struct NameParts {
    char plain[kNameMax + 1] = {0};
    std::string base;        /* name without "%" and "/n" */
    bool backup = false;     /* ends in "%" */
    bool numbered = false;   /* has "/n" */
    long number = 0;         /* the n of "/n" */
    int instance = -1;       /* from ":" */
    bool decorated() const { return backup || numbered; }
};

/* Splits the plain name; false when the "/n" number is below 1 or missing. */
bool split_name(const char *name, NameParts &np) {
    if (!TSextractPropname(np.plain, name, sizeof np.plain)) return false;
    np.instance = static_cast<int>(TSextractInstance(name));
    std::string_view v(np.plain);
    if (!v.empty() && v.back() == '%') {
        np.backup = true;
        v.remove_suffix(1);
    }
    size_t slash = v.rfind('/');
    if (slash != std::string_view::npos) {
        np.numbered = true;
        std::string_view num = v.substr(slash + 1);
        long n = 0;
        if (num.empty()) return false;
        for (char c : num) {
            if (!isdigit(static_cast<unsigned char>(c))) return false;
            if (n < 100000) n = n * 10 + (c - '0');
        }
        if (n < 1) return false;
        np.number = n;
        v = v.substr(0, slash);
    }
    np.base.assign(v);
    return true;
}

/* Makes the backup or numbered copy of base under the looked-up text. */
pstatic *make_copy(PropDb *db, pstatic *base, const NameParts &np, const char *looked_up) {
    pstatic *copy = TSdupPropDefinition(base, nullptr);
    if (!copy) return nullptr;
    std::string name = (np.backup && np.numbered && np.number == 1) ? np.base + "%" : np.plain;
    strrpl(&copy->bio.name, name.c_str());
    copy->namehash = name_hash(copy->bio.name);
    copy->pid = db->maxpid + 1;
    copy->bio.regid = base->bio.regid;
    copy->instance = base->instance;
    copy->pftype = PF_NONE;  /* copies are never computed: no function stays bound either */
    copy->pfunc = nullptr;
    if (np.backup) copy->outputmode = P_OUT_NO;
    if (np.numbered) copy->pflags |= PFLAG_MULTI;
    if (!TSlinkPropertyDefinition(copy, db, nullptr)) {
        TSfreePropDefinition(copy);
        return nullptr;
    }
    prop_registry_changed();
    cache_name(db, looked_up, copy);
    return copy;
}

/* Makes the synthetic definition name (a plain name) with the requested instance (when one is
 * given, so that the next look-up of the same text finds it); it enters the name cache under
 * looked_up. */
pstatic *make_synthetic(PropDb *db, const char *name, int instance, const char *looked_up) {
    int cls = TSgetAttachmentFromName(name);
    if (cls < 0) return nullptr;
    pstatic *ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pattach = static_cast<PropAttachment>(cls);
    strrpl(&ps->bio.author, "SYNTHETIC");
    strrpl(&ps->bio.email, prop_maintainer_email);
    ps->pflags |= PFLAG_SYNTHETIC;
    if (instance >= 0) ps->instance = instance;
    prop_registry_changed();
    cache_name(db, looked_up, ps);
    return ps;
}

/* Compiled computation functions still to come: a definition naming one fails when computed. */
int missing_function(PropAccess *pac) {
    if (pac && pac->ps)
        TSerror(pac->errf, 49, pac->ps->bio.name, static_cast<int>(pac->ps->pid));
    return 0;
}

PropCompFunc bind_function(const char *name) {
    if (!name) return nullptr;
    for (const PropFuncBinding *b = propdata_functions; b->name; b++)
        if (strcmp(b->name, name) == 0) return b->func ? b->func : missing_function;
    return missing_function;
}

PropMergeFunc bind_merge_function(const char *name) {
    if (!name) return nullptr;
    for (const PropMergeBinding *b = propdata_merge_functions; b->name; b++)
        if (strcmp(b->name, name) == 0) return b->func;
    return nullptr;
}

/* Fills propdata from the row table once: static texts, linked in index order. */
void load_builtin_records() {
    if (propdata[0].pid) return;
    for (int i = 0; i < PROPDATA_COUNT; i++) {
        const PropDataRow &r = propdata_rows[i];
        pstatic &ps = propdata[i];
        memset(&ps, 0, sizeof ps);
        ps.next = (i + 1 < PROPDATA_COUNT) ? &propdata[i + 1] : nullptr;
        ps.prev = i ? &propdata[i - 1] : nullptr;
        ps.pid = r.id;
        ps.bio.name = const_cast<char *>(r.name);
        ps.pvalid = 1;
        ps.pkey = const_cast<char *>(r.key);
        ps.outputmode = static_cast<PropOutput>(r.outputmode);
        ps.outputlevel = static_cast<int16_t>(r.outputlevel);
        ps.punit = const_cast<char *>(r.unit);
        ps.pdesc = const_cast<char *>(r.desc);
        ps.pmagic = const_cast<char *>(r.pmagic);
        ps.pdefault = const_cast<char *>(r.pdefault);
        ps.pvtype = static_cast<PropValueType>(r.vtype);
        ps.pinvalmode = r.invalmode;
        ps.pdepend = const_cast<char *>(r.depend);
        ps.penum = const_cast<char *>(r.penum);
        ps.pattach = static_cast<PropAttachment>(r.attach);
        ps.pwidth = r.width;
        ps.pcost = 1;
        ps.precision = 4;
        ps.pftype = static_cast<PropFunctionType>(r.ftype);
        ps.pfuncname = const_cast<char *>(r.funcname);
        ps.mfuncname = const_cast<char *>(r.mfuncname);
        ps.vfuncname = const_cast<char *>(r.vfuncname);
        ps.pfuncofile = const_cast<char *>(r.objfile);
        ps.pauxdata = const_cast<char *>(r.auxdata);
        ps.structure = const_cast<char *>(r.structure);
        ps.parameters = const_cast<char *>(r.parameters);
        ps.ptimeout = r.timeout;
        if (ps.pftype == PF_C) ps.pfunc = bind_function(r.funcname);
        ps.mfunc = bind_merge_function(r.mfuncname);
    }
}

/* Before a second start-up: frees the caches, the dependency lists and compound field tables of the
 * built-in definitions, and the definitions made after the built-in list. */
void release_database(PropDb *db, pstatic *first) {
    if (db->propdata_cache) {
        pstatic *last_builtin = nullptr;
        for (pstatic *ps = first; ps && ps->pbuiltin; ps = ps->next) {
            /* the start-up parses the dependencies and compound field tables again */
            free(ps->deps);
            ps->deps = nullptr;
            TSfreeCompoundInfo(&ps->cpdinfo);
            last_builtin = ps;
        }
        if (last_builtin) {
            pstatic *ps = last_builtin->next;
            last_builtin->next = nullptr;
            while (ps) {
                pstatic *next = ps->next;
                TSfreePropDefinition(ps);
                ps = next;
            }
        }
    }
    free(db->propdata_cache);
    for (auto &e : db->tcache) free(e.name);
}

}  // namespace

/* Sets up db from the built-in list starting at first; 1, or 0 when the id cache cannot be had. */
int TSinitPropDatabase(PropDb *db, pstatic *first) {
    if (!db) return 0;
    if (first == propdata) load_builtin_records();
    release_database(db, first);
    memset(db, 0, sizeof *db);
    db->pdatafirst = first;
    db->propdata_cache = static_cast<pstatic **>(calloc(kIdCacheStep, sizeof(pstatic *)));
    if (!db->propdata_cache) return 0;
    db->cachesize = kIdCacheStep;
    for (pstatic *ps = first; ps; ps = ps->next) {
        ps->pstatus = PSTAT_STATIC;
        ps->purl = const_cast<char *>(prop_doc_baseurl);
        ps->ndep = ps->ndepalloc = 0;
        ps->deps = nullptr;
        ps->pbuiltin = 1;
        memset(&ps->ipinfo, 0, sizeof ps->ipinfo);
        ps->instance = 1;
        ps->bio.regid = static_cast<int32_t>(ps->pid);
        ps->prefcount = 0;
        ps->pflags = (ps >= propdata && ps < propdata + PROPDATA_COUNT)
                         ? propdata_rows[ps - propdata].flags : 0;
        memset(&ps->cpdinfo, 0, sizeof ps->cpdinfo);
        memset(&ps->dload, 0, sizeof ps->dload);
        if (ps->pid > db->maxpid) db->maxpid = ps->pid;
        if (!grow_id_cache(db, ps->pid)) return 0;
        db->propdata_cache[ps->pid] = ps;
        db->pdatalast = ps;
        TSupdatePropDescription(ps);
    }
    for (pstatic *ps = first; ps; ps = ps->next) {
        if (ps->pvtype == P_COMPOUND && ps->structure) TSscanPropDefinitionCompoundStructure(ps, nullptr);
        TSparsePropertyDependencies(ps, nullptr);
    }
    for (int row = 0; row < ATTACHTAB_SIZE; row++) {
        const AttachmentDesc &cls = attachtab[row];
        if (!cls.recog || !cls.keyprop) continue;
        if (pstatic *key = TSgetPropDefinition(cls.keyprop, 1))
            key->pflags |= PFLAG_KEY | PFLAG_FORCEEXPORT | PFLAG_AUTOBACKUP | PFLAG_PORTABLE | PFLAG_TRUSTED;
    }
    return 1;
}

/* Recomputes the name and key hashes and forgets the decoded values and loaded modules. */
void TSupdatePropDescription(pstatic *ps) {
    if (!ps) return;
    prop_registry_changed();
    ps->namehash = name_hash(ps->bio.name);
    ps->keyhash = name_hash(ps->pkey);
    ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK | PSTAT_SCRIPT_LOADED | PSTAT_LIB_LOADED);
}

/* Gives a definition without a usable key the part of its name after the first "_". */
uint32_t guess_key(pstatic *ps) {
    if (!ps) return 0;
    if (strnonempty(ps->pkey) && strcmp(ps->pkey, "UDEFPROP") != 0) return ps->keyhash;
    const char *name = ps->bio.name;
    const char *key = "UDEFPROP";
    if (strnonempty(name)) {
        const char *us = strchr(name, '_');
        key = us ? us + 1 : name;
    }
    std::string copy(key);
    if (ps->pstatus & PSTAT_OWNED)
        strrpl(&ps->pkey, copy.c_str());
    else
        ps->pkey = strdup(copy.c_str());  /* a static key is replaced, never freed */
    ps->keyhash = name_hash(ps->pkey);
    prop_registry_changed();
    return ps->keyhash;
}

/* Drops the name-cache entries for name or for ps; the last freed entry is reused first. */
void TSinvalidatePnameCacheEntry(PropDb *db, const char *name, pstatic *ps) {
    prop_registry_changed();
    if (!db) return;
    for (int i = 0; i < PROP_NAMECACHE; i++) {
        PropNameCache &e = db->tcache[i];
        if (!e.name) continue;
        if ((name && strcmp(e.name, name) == 0) || (ps && e.ps == ps)) {
            free(e.name);
            e.name = nullptr;
            e.ps = nullptr;
            db->tcacheptr = i;
        }
    }
}

namespace {

pstatic *look_up(PropDb *db, PropCode code, int autoload);

}  // namespace

/* The definition for an id or name, or null; with autoload an unknown name goes to the hook. */
pstatic *TSgetPropDefinition(PropCode code, int autoload) {
    PropDb *db = &globcontrol.prop_db;
    /* A library used without the core start-up sets the registry up on first use. */
    if (!db->pdatafirst && !TSinitPropDatabase(db, propdata)) return nullptr;
    if (code <= db->maxpid) return code < db->cachesize ? db->propdata_cache[code] : nullptr;
    const char *name = reinterpret_cast<const char *>(code);
    AddressHit *set = address_set(name);
    for (int w = 0; w < kAddressWays; ++w) {
        const AddressHit &hit = set[w];
        if (hit.address == name && hit.generation == prop_registry_generation() && strcmp(hit.text, name) == 0)
            return hit.ps;
    }
    /* Only a look-up that changed nothing (no autoload, no copy made) is kept: it depends on the
     * registry alone, and the registry announces every change. */
    const unsigned long generation = prop_registry_generation();
    pstatic *ps = look_up(db, code, autoload);
    if (ps && generation == prop_registry_generation() && plain_identifier(name)) {
        /* the newest entry first; the oldest of the set goes */
        for (int w = kAddressWays - 1; w > 0; --w) set[w] = set[w - 1];
        AddressHit &hit = set[0];
        hit.address = name;
        hit.generation = generation;
        hit.ps = ps;
        strcpy(hit.text, name);
    }
    return ps;
}

namespace {

pstatic *look_up(PropDb *db, PropCode code, int autoload) {
    if (code > db->maxpid) code = TSresolvePropertyAlias(db, &globcontrol.alias, code);  /* ids are never aliases */
    if (code <= db->maxpid) return code < db->cachesize ? db->propdata_cache[code] : nullptr;
    const char *name = reinterpret_cast<const char *>(code);

    if (pstatic *hit = cached_name(db, name)) return hit;

    long regid = TSextractRegid(name);
    if (regid > 0) {
        long inst = TSextractInstance(name);
        for (pstatic *ps = db->pdatafirst; ps; ps = ps->next) {
            if (!registered(ps) || ps->bio.regid != regid) continue;
            if (inst >= 0 && ps->instance != inst) continue;
            cache_name(db, name, ps);
            return ps;
        }
    }

    PlainNames &plain = plain_names();
    if (plain.filled == plain.generation) {
        auto hit = plain.found.find(name);
        if (hit != plain.found.end()) return hit->second;
    } else {
        plain.found.clear();
        plain.filled = plain.generation;
    }

    NameParts np;
    pstatic *base = nullptr;
    if (split_name(name, np)) {
        uint32_t h = name_hash(np.plain);
        uint32_t bh = name_hash(np.base.c_str());
        for (pstatic *ps = db->pdatafirst; ps; ps = ps->next) {
            if (!registered(ps)) continue;
            if (np.instance >= 0 && ps->instance != np.instance) continue;
            if ((h == ps->namehash && same_name(np.plain, ps->bio.name)) ||
                (ps->pkey && h == ps->keyhash && same_name(np.plain, ps->pkey))) {
                if (plain.found.size() < 4096) plain.found.emplace(name, ps);
                return ps;
            }
            if (!base && np.decorated() &&
                ((bh == ps->namehash && same_name(np.base.c_str(), ps->bio.name)) ||
                 (ps->pkey && bh == ps->keyhash && same_name(np.base.c_str(), ps->pkey))))
                base = ps;
        }
        if (!base && third(np.plain) == '*') {
            if (!np.backup) return make_synthetic(db, np.plain, np.instance, name);
            base = make_synthetic(db, np.base.c_str(), np.instance, np.base.c_str());
            if (!base) return nullptr;
        }
        if (base) {
            if (np.numbered && np.number == 1 && !np.backup) return base;
            if (np.numbered && np.number == 1) {
                /* NAME/1% is the backup copy NAME%: use it when it exists already. */
                std::string backup_name = np.base + "%";
                uint32_t h2 = name_hash(backup_name.c_str());
                for (pstatic *ps = db->pdatafirst; ps; ps = ps->next)
                    if (registered(ps) && h2 == ps->namehash && same_name(backup_name.c_str(), ps->bio.name) &&
                        (np.instance < 0 || ps->instance == np.instance))
                        return ps;
            }
            return make_copy(db, base, np, name);
        }
    } else if (np.plain[0] && np.numbered) {
        TStrace(TRACE_PCALC, "lookup of property definition %s failed (no autoload)", name);
        return nullptr;
    }

    if (autoload && globcontrol.prop_autoload_func) {
        const char *ask = (np.plain[0] && np.decorated()) ? np.base.c_str() : name;
        pstatic *found = globcontrol.prop_autoload_func(ask);
        if (found) {
            if (np.instance >= 0) found->instance = np.instance;
            prop_registry_changed();
            if (np.decorated() && !(np.numbered && np.number == 1 && !np.backup))
                return make_copy(db, found, np, name);
            return found;
        }
        TStrace(TRACE_PCALC, "lookup of property definition %s failed (autoload active)", name);
        return nullptr;
    }
    TStrace(TRACE_PCALC, "lookup of property definition %s failed (no autoload)", name);
    return nullptr;
}

}  // namespace

/* For NAME% or NAME/n the definition NAME (with autoload); else ps itself. */
pstatic *TSgetBasePropertyDescriptor(pstatic *ps) {
    if (!ps || !ps->bio.name) return ps;
    std::string name(ps->bio.name);
    bool decorated = false;
    if (!name.empty() && name.back() == '%') {
        name.pop_back();
        decorated = true;
    }
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        name.erase(slash);
        decorated = true;
    }
    if (!decorated) return ps;
    return TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 1);
}

/* The highest instance among registered definitions of the name, -1 when none. */
int TSgetHighestPropDefinitionInstance(const char *name) {
    if (!name) return -1;
    size_t len = strcspn(name, "/%:");
    if (len > kNameMax) len = kNameMax;
    int best = -1;
    for (pstatic *ps = globcontrol.prop_db.pdatafirst; ps; ps = ps->next) {
        if (!registered(ps) || !ps->bio.name) continue;
        size_t plen = strcspn(ps->bio.name, "/%:");
        if (plen > kNameMax) plen = kNameMax;
        if (plen == len && strncasecmp(ps->bio.name, name, len) == 0 && ps->instance > best) best = ps->instance;
    }
    return best;
}

/* The object class whose class-table prefix is the part of the name before the first "_";
 * -1 when none. */
int TSgetAttachmentFromName(const char *name) {
    if (!name) return -1;
    const char *us = strchr(name, '_');
    if (!us || us == name) return -1;
    size_t len = static_cast<size_t>(us - name);
    for (int row = 0; row < ATTACHTAB_SIZE; row++) {
        const AttachmentDesc &cls = attachtab[row];
        if (!cls.recog || !cls.prefix) continue;
        if (strlen(cls.prefix) == len && strncmp(cls.prefix, name, len) == 0) return row;
    }
    return -1;
}

/* 1 when the name's prefix gives cls. */
int TScheckPropnameVsAttachment(const char *name, int cls) {
    return cls != -1 && TSgetAttachmentFromName(name) == cls;
}

/* 1 when the word has the syntax of a property name. */
int TSlooksLikeProperty(const char *word) {
    if (!word || strlen(word) < 3 || !strchr(word, '_')) return 0;
    if (TSgetAttachmentFromName(word) < 0) return 0;
    const char *open = strchr(word, '(');
    const char *close = strchr(word, ')');
    if ((open == nullptr) != (close == nullptr)) return 0;
    if (open && close < open) return 0;
    const char *end = open ? open : word + strlen(word);
    for (const char *p = word + 2; p < end; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isprint(c) || islower(c)) return 0;
    }
    return 1;
}

/* Copies the text between the first "(" and the last ")" of name into buf, a buffer of max
 * bytes (the text is cut to fit); null, with buf empty, when the name has no such part. */
char *TSpropSubfield(char *buf, const char *name, int max) {
    if (!buf || max <= 0) return nullptr;
    buf[0] = '\0';
    if (!name) return nullptr;
    const char *open = strchr(name, '(');
    const char *close = strrchr(name, ')');
    if (!open || !close || close < open) return nullptr;
    size_t n = static_cast<size_t>(close - open - 1);
    if (n > static_cast<size_t>(max - 1)) n = static_cast<size_t>(max - 1);
    memcpy(buf, open + 1, n);
    buf[n] = '\0';
    return buf;
}

/* 1 when a value of the definition can be computed. */
int TSpropIsComputable(pstatic *ps) {
    if (!ps) return 0;
    if (ps->pfunc && ps->pfunc != missing_function) return 1;
    switch (ps->pftype) {
    case PF_DYNC:
        return strnonempty(ps->pfuncofile);
    case PF_TCLSCRIPT:
    case PF_PYTHONSCRIPT:
    case PF_JAVASCRIPT:
        return strnonempty(ps->pfuncname) || strnonempty(ps->pfuncofile);
    case PF_SYNCSERVER:
    case PF_ASYNCSERVER:
    case PF_MAIL:
        return strnonempty(ps->host);
    default:
        return 0;
    }
}

/* 1 for the script function types. */
int TSpropComputedByScript(pstatic *ps) {
    return ps && (ps->pftype == PF_TCLSCRIPT || ps->pftype == PF_PYTHONSCRIPT || ps->pftype == PF_JAVASCRIPT);
}

namespace {
PropCode sequence_prop(int cls) {
    if (cls == P_ATOM) return A_SEQ_NUMBER;
    if (cls == P_BOND) return B_SEQ_NUMBER;
    return 0;
}
}  // namespace

/* The id of the sequence-number property of the definition's class, else 0. */
PropCode TSpropertyArrayAccessCode(pstatic *ps) { return ps ? sequence_prop(ps->pattach) : 0; }

/* The id of the sequence-number property of the list's class, else 0. */
PropCode TSgetControlSequenceProp(ControlP ctl) {
    return ctl ? sequence_prop(prop_list_type(ctl)) : 0;
}

void prop_registry_changed() { ++plain_names().generation; }

unsigned long prop_registry_generation() { return plain_names().generation; }
