/* Value-type extensions: the slots of the value-type table that modules fill, the check of a
 * module's handler names, the decoding of a value-type specification and the query call. */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objects/tsfileutil.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"
#include "props/tsvalue.h"
#include "tsattach.h"

namespace {

/* Handler slots in record order. */
template <class F> void each_handler(DataType *dt, F f) {
    f(reinterpret_cast<void **>(&dt->cmp));
    f(reinterpret_cast<void **>(&dt->dup));
    f(reinterpret_cast<void **>(&dt->def));
    f(reinterpret_cast<void **>(&dt->fre));
    f(reinterpret_cast<void **>(&dt->strout));
    f(reinterpret_cast<void **>(&dt->strin));
    f(reinterpret_cast<void **>(&dt->filout));
    f(reinterpret_cast<void **>(&dt->sqlinput));
    f(reinterpret_cast<void **>(&dt->xdr));
    f(reinterpret_cast<void **>(&dt->query));
    f(reinterpret_cast<void **>(&dt->objout));
    f(reinterpret_cast<void **>(&dt->objin));
    f(reinterpret_cast<void **>(&dt->spare1));
    f(reinterpret_cast<void **>(&dt->spare2));
    f(reinterpret_cast<void **>(&dt->spare3));
}

char *copy(const char *s) { return s ? strdup(s) : nullptr; }

void release(char **s) {
    free(*s);
    *s = nullptr;
}

/* The slot's text becomes a copy of text (none for none). */
void take(char **slot, const char *text) {
    char *fresh = copy(text);
    free(*slot);
    *slot = fresh;
}

/* Slots 0 up to the first slot without a name, as the decoders scan them. */
template <class F> int scan(F match) {
    for (int i = 0; i < PVTAB_SIZE && pvtab[i].bio.name; ++i)
        if (match(pvtab[i])) return i;
    return -1;
}

bool decodes(const std::string &spec, const char *list) { return list && decode_enum(spec.c_str(), list) >= 0; }

/* A decimal number and nothing else. */
bool integer_text(const std::string &s, long *value) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i >= s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (!isdigit(static_cast<unsigned char>(s[k]))) return false;
    *value = strtol(s.c_str(), nullptr, 10);
    return true;
}

int decode_once(std::string spec) {
    long number = 0;
    if (integer_text(spec, &number)) {
        int slot = scan([&](const DataType &t) { return t.bio.regid == number; });
        if (slot >= 0) return slot;
        const char *registered = TSlookupRegid(number, REGID_TYPEX);
        if (!registered) return -1;
        spec = registered;
    }
    return scan([&](const DataType &t) {
        return decodes(spec, t.recog) || decodes(spec, t.bio.name) || decodes(spec, t.official);
    });
}

}  // namespace

extern "C" {

int TSinitTypeExtension(DataType *dt) {
    if (!dt) return 0;
    memset(dt, 0, sizeof *dt);
    TSinitBiography(&dt->bio, 0, 1);
    each_handler(dt, [](void **slot) { *slot = reinterpret_cast<void *>(static_cast<intptr_t>(-1)); });
    TSinitDatabaseHistory(dt->dbstore);
    TSinitDocumentation(dt->doc);
    TSinitDynamicLoaderTable(&dt->dload);
    return 1;
}

int TSfindFreeTypeExtensionSlot(void) {
    for (int i = 0; i < PVTAB_SIZE; ++i)
        if (!pvtab[i].bio.name) return i;
    return -1;
}

int TScopyTypeExtensionFunctions(DataType *dst, DataType *src) {
    if (!dst || !src) return 0;
    dst->cmp = src->cmp;
    dst->dup = src->dup;
    dst->def = src->def;
    dst->fre = src->fre;
    dst->strout = src->strout;
    dst->strin = src->strin;
    dst->filout = src->filout;
    dst->sqlinput = src->sqlinput;
    dst->xdr = src->xdr;
    dst->query = src->query;
    dst->objout = src->objout;
    dst->objin = src->objin;
    dst->spare1 = src->spare1;
    dst->spare2 = src->spare2;
    dst->spare3 = src->spare3;
    return 1;
}

int TScopyTypeExtension(DataType *slot, DataType *module) {
    if (!slot || !module) return 0;
    TScopyBiography(&slot->bio, &module->bio);
    take(&slot->official, module->official);
    take(&slot->recog, module->recog);
    take(&slot->pgsingle, module->pgsingle);
    take(&slot->pgarray, module->pgarray);
    TScopyTypeExtensionFunctions(slot, module);
    slot->elsize = module->elsize;
    slot->flags = module->flags;
    slot->cmpops = module->cmpops;
    if (module->type) {
        slot->type = module->type;
    } else {
        int highest = 0;
        for (int i = 0; i < PVTAB_SIZE; ++i)
            if (pvtab[i].type > highest) highest = pvtab[i].type;
        slot->type = static_cast<PropValueType>(highest + 1);
    }
    slot->builtin = 0;
    return 1;
}

int TSdestroyTypeExtension(DataType *dt) {
    if (!dt || dt->builtin) return 0;
    TSfreeBiography(&dt->bio, 1);
    release(&dt->official);
    release(&dt->recog);
    release(&dt->pgsingle);
    release(&dt->pgarray);
    each_handler(dt, [](void **slot) { *slot = nullptr; });
    dt->elsize = 0;
    dt->cmpops = 0;
    dt->type = static_cast<PropValueType>(0);
    dt->builtin = 0;
    TSclearFileList(&dt->source, 1);
    TSclearFileList(&dt->object, 1);
    TSclearDatabaseHistory(dt->dbstore);
    TSclearDocumentStorage(dt->doc, 0);
    TSinitDocumentation(dt->doc);
    TSfreeDynamicLoaderTable(&dt->dload);
    return 1;
}

int TStypexFunctionName(const char *type, const char *handler, void *func, Dload *dl) {
    /* an empty slot asks for the generic behaviour and the "not supported" mark is no code: neither
     * names a function of the module */
    if (!func || TS_IS_UNSUPPORTED(func)) return 1;
    if (!type || !handler || !*type) return 0;
    std::string name = "TS";
    name += static_cast<char>(isupper(static_cast<unsigned char>(type[0])) ? tolower(type[0]) : type[0]);
    name += type + 1;
    name += handler;
    return TSverifyFunction(dl, name.c_str(), func) == 1 ? 1 : 0;
}

int TScheckTypexFunctionNameStandard(const char *type, DataType *m, Dload *dl) {
    if (!m) return 0;
    const struct {
        const char *word;
        void *func;
    } checks[] = {
        {"Comparison", reinterpret_cast<void *>(m->cmp)},     {"Free", reinterpret_cast<void *>(m->fre)},
        {"Duplication", reinterpret_cast<void *>(m->dup)},    {"Default", reinterpret_cast<void *>(m->def)},
        {"StringOutput", reinterpret_cast<void *>(m->strout)}, {"StringInput", reinterpret_cast<void *>(m->strin)},
        {"FileOutput", reinterpret_cast<void *>(m->filout)},  {"DatabaseInput", reinterpret_cast<void *>(m->sqlinput)},
        {"Xdr", reinterpret_cast<void *>(m->xdr)},            {"ObjInput", reinterpret_cast<void *>(m->objin)},
        {"ObjOutput", reinterpret_cast<void *>(m->objout)},   {"Query", reinterpret_cast<void *>(m->query)},
    };
    for (const auto &c : checks)
        if (!TStypexFunctionName(type, c.word, c.func, dl)) return 0;
    return 1;
}

int TSdecodeValueType(const char *spec, int autoload) {
    if (!spec) return -1;
    while (isspace(static_cast<unsigned char>(*spec))) ++spec;
    if (*spec == '#') ++spec;
    std::string text(spec);
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.empty()) return -1;
    int slot = decode_once(text);
    if (slot >= 0 || !autoload) return slot;
    if (!TStryAutoload(text.c_str(), "typex")) return -1;
    return decode_once(text);
}

int TSqueryValueType(PropValueP value, PropStaticP ps, int query, void *arg, void *data) {
    if (!ps || ps->pvtype < 0 || ps->pvtype >= PVTAB_SIZE) return 0;
    PropQueryFunc q = pvtab[ps->pvtype].query;
    if (!q || TS_IS_UNSUPPORTED(q)) return 0;
    return q(value, ps, query, arg, static_cast<pval *>(data));
}

}  // extern "C"
