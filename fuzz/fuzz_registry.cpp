// Fuzz target for the look-up of property definitions by name, with every decoration a name may
// carry: registry numbers "#n", instances ":n", numbered copies "/n", backups "%", argument lists
// "(...)" and the "*" of synthetic names. Definitions the look-up makes are dropped again by a
// fresh start-up of the registry, so that the database does not grow over a run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/propinternal.h"
#include "props/tsprops.h"

namespace {

PropStaticP find(const char *name, int autoload) {
    return TSgetPropDefinition(reinterpret_cast<PropCode>(name), autoload);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!TSinitPropDatabase(&globcontrol.prop_db, propdata)) __builtin_trap();
    TSinitPropAliasList(&globcontrol.alias);
    // One alias, so that alias resolution runs on every look-up.
    TScreatePropAlias(&globcontrol.prop_db, &globcontrol.alias, "E_ALIASNAME", find("E_NAME", 0)->pid);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    PropDb *db = &globcontrol.prop_db;
    pstatic *last = db->pdatalast;
    const uint32_t maxpid = db->maxpid;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // A few names in one input, separated by newlines, so that later look-ups meet earlier copies.
    size_t start = 0;
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        size_t nl = text.find('\n', start);
        std::string name = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() + 1 : nl + 1;
        if (name.empty() || std::strlen(name.c_str()) == 0) continue;
        PropStaticP ps = find(name.c_str(), data[0] & 1);
        if (ps) {
            if (!ps->bio.name) __builtin_trap();
            // the same name finds the same definition again
            if (find(name.c_str(), data[0] & 1) != ps) __builtin_trap();
            TSgetBasePropertyDescriptor(ps);
        }
        TSlooksLikeProperty(name.c_str());
        TSgetAttachmentFromName(name.c_str());
        char sub[64];
        TSpropSubfield(sub, name.c_str(), data[0] % 64);
    }
    if (db->pdatalast != last || db->maxpid != maxpid) {
        if (!TSinitPropDatabase(db, propdata)) __builtin_trap();
    }
    return 0;
}
