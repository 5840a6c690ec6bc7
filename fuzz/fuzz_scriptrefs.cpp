// Fuzz target for the words scripts hand to the property layer: property references (with fields
// and indexes), object references inside an ensemble, computation-mode keyword lists, property
// lists read into the result and values assigned from text. The first byte picks the decoder, the
// rest is its word. Words with command brackets are left out: expressions may run commands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tsinterface.h"
#include "tsscript.h"
#include "io/tssmiles.h"

namespace {
EnsP ens = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static char name[] = "fuzz_scriptrefs";
    char *argv[] = {name, nullptr};
    Tcl_FindExecutable(name);
    TSinit(name, 1, argv, 0);
    TSinitTcl(nullptr, 0, 0);
    ens = TScreateEns(nullptr, 1);
    TSdecodeSmiles(ens, "OC(=O)c1ccccc1N", nullptr, 0, 0, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ens) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size < 1 || size > 512) return 0;
    const int which = data[0] % 6;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();
    if (text.find('[') != std::string::npos) return 0;
    Tcl_Interp *ip = globcontrol.tclip;
    ChemobjP cp = reinterpret_cast<ChemobjP>(ens);
    switch (which) {
    case 0: {
        PropStaticP ps = nullptr;
        int field = 0, instance = 0;
        if (Tcl_PropCheck(ip, cp, text.c_str(), &ps, &field, &instance) == TCL_OK && !ps) __builtin_trap();
        break;
    }
    case 1: {
        std::string w = text;
        TSdecodeChemobjSpec(ip, &ens->a, w.data());
        std::string b = text;
        TSdecodeChemobjSpec(ip, &ens->b, b.data());
        break;
    }
    case 2: {
        unsigned mode = 2;
        TSdecodeComputationMode(ip, text.c_str(), &mode);
        break;
    }
    case 3: Tcl_GetProp(ip, cp, text.c_str(), 0, 0, 1, 0, 0, nullptr); break;
    case 4: Tcl_GetProp(ip, cp, text.c_str(), 0, 0, 1, 0, 1, nullptr); break;
    case 5: {
        Tcl_SetProp(ip, cp, "E_NAME", text.c_str(), data[0] & 0x80 ? 1 : 0);
        Tcl_SetProp(ip, cp, "A_NOM_CHARGE", text.c_str(), 0);
        Tcl_GetProp(ip, cp, "E_NAME A_NOM_CHARGE", 1, 0, 1, 0, data[0] & 0x40 ? 1 : 0, nullptr);
        break;
    }
    }
    Tcl_ResetResult(ip);
    return 0;
}
