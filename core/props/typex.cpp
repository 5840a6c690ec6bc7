/* Value-type extensions: the slots of the value-type table that modules fill, the check of a
 * module's handler names, the decoding of a value-type name or number and the query call. */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objects/tsfileutil.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"
#include "props/tsvalue.h"
#include "props/extcommon.h"
#include "tsattach.h"

namespace {

using kvorext::releaseText;
using kvorext::takeText;

/* Handler slots in record order. */
template <class F> void each_handler(DataType *dt, F f) {
    // Each slot's address is cast to void **, so one callback can treat handlers of different
    // signatures alike. TSinitTypeExtension and TSdestroyTypeExtension both rely on this list: a
    // handler added to DataType but not here would be neither marked at set-up nor cleared at
    // release.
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

int decode_once(const std::string &spec) {
    return kvorext::decodeRow(pvtab, PVTAB_SIZE, spec, true, REGID_TYPEX, [](const std::string &w, const DataType &t) {
        return kvorext::namedIn(w, t.recog) || kvorext::namedIn(w, t.bio.name) || kvorext::namedIn(w, t.official);
    });
}

}  // namespace

extern "C" {

int TSinitTypeExtension(DataType *dt) {
    if (!dt) return 0;
    // The wipe has to come first, since the calls below set up parts of the same record.
    memset(dt, 0, sizeof *dt);
    TSinitBiography(&dt->bio, 0, 1);
    // Handlers start as the pointer value -1 and not as null, so a slot nobody touched can be told
    // from one that was deliberately left empty.
    each_handler(dt, [](void **slot) { *slot = reinterpret_cast<void *>(static_cast<intptr_t>(-1)); });
    TSinitDatabaseHistory(dt->dbstore);
    TSinitDocumentation(dt->doc);
    TSinitDynamicLoaderTable(&dt->dload);
    return 1;
}

// Returns the lowest row without a biography name, or -1 when the table is full. Nothing is
// reserved: until the row gets a name, a second call gives the same index.
int TSfindFreeTypeExtensionSlot(void) {
    for (int i = 0; i < PVTAB_SIZE; ++i)
        if (!pvtab[i].bio.name) return i;
    return -1;
}

// Copies the pointers as they stand, nulls and marks included, and replaces whatever dst held. The
// list must cover the same slots as each_handler.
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
    takeText(&slot->official, module->official);
    takeText(&slot->recog, module->recog);
    takeText(&slot->pgsingle, module->pgsingle);
    takeText(&slot->pgarray, module->pgarray);
    TScopyTypeExtensionFunctions(slot, module);
    slot->elsize = module->elsize;
    slot->flags = module->flags;
    slot->cmpops = module->cmpops;
    // A module that brings its own nonzero type number keeps it; zero asks for a number to be
    // assigned.
    if (module->type) {
        slot->type = module->type;
    } else {
        // The new number is one above the highest in the table: with 41 as the highest, the module
        // gets 42. Because the search starts from 0, an assigned number is at least 1 and can't be
        // mistaken for "none given".
        int highest = 0;
        for (int i = 0; i < PVTAB_SIZE; ++i)
            if (pvtab[i].type > highest) highest = pvtab[i].type;
        slot->type = static_cast<PropValueType>(highest + 1);
    }
    // A cleared mark is what lets TSdestroyTypeExtension release this row later.
    slot->builtin = 0;
    return 1;
}

// Built-in rows are refused with 0, as is null; only rows filled from a module are torn down.
int TSdestroyTypeExtension(DataType *dt) {
    if (!dt || dt->builtin) return 0;
    TSfreeBiography(&dt->bio, 1);
    releaseText(&dt->official);
    releaseText(&dt->recog);
    releaseText(&dt->pgsingle);
    releaseText(&dt->pgarray);
    // Released slots become null here, not the -1 that TSinitTypeExtension stores.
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

// Checks that func is the function its name promises: type "Compound" with handler "Comparison"
// must be TScompoundComparison. Only the first letter of the type is lowered; the rest is used as
// written.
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
    // The words are the name endings, which differ from the member names in places: sqlinput is
    // checked as "DatabaseInput". The three spare slots have no agreed name and are not checked.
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
    // The first name that fails ends the check.
    for (const auto &c : checks)
        if (!TStypexFunctionName(type, c.word, c.func, dl)) return 0;
    return 1;
}

int TSdecodeValueType(const char *spec, int autoload) { return kvorext::decodeSpec(spec, autoload, "typex", decode_once); }

int TSqueryValueType(PropValueP value, PropStaticP ps, int query, void *arg, void *data) {
    // pvtype indexes the table directly, so it is limited to 0 through PVTAB_SIZE - 1 before use.
    if (!ps || ps->pvtype < 0 || ps->pvtype >= PVTAB_SIZE) return 0;
    PropQueryFunc q = pvtab[ps->pvtype].query;
    if (!q || TS_IS_UNSUPPORTED(q)) return 0;
    // The handler reads data as a pval, so callers must pass one despite the void pointer. A 0
    // from the handler looks the same as a type without a query handler.
    return q(value, ps, query, arg, static_cast<pval *>(data));
}

}  // extern "C"
