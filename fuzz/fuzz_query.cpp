// Fuzz target for query expressions: the text is decoded into a query tree, checked, matched
// against a small named ensemble and freed. Texts with command brackets or slashes are left out:
// thresholds and record numbers are Tcl expressions that may run commands, and a structure query
// may name a file to read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tsinterface.h"

namespace {

EnsP target = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static char name[] = "fuzz_query";
    char *argv[] = {name, nullptr};
    Tcl_FindExecutable(name);
    TSinit(name, 1, argv, 0);
    TSinitTcl(nullptr, 0, 0);
    target = TSdecodeSmiles(nullptr, "Oc1ccccc1CC(=O)N", nullptr, 0, 0, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!target) LLVMFuzzerInitialize(nullptr, nullptr);
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    if (text.find_first_of("[]/") != std::string::npos) return 0;
    Tcl_Interp *ip = globcontrol.tclip;
    SearchTree *tree = TSdecodeSearchTree(ip, text.c_str(), nullptr);
    Tcl_ResetResult(ip);
    if (!tree) return 0;
    if (TScheckSearchTreeStructure(tree)) {
        EnsP slot = target;
        const int r = TSmatchSearchTree(tree, nullptr, &slot, nullptr, nullptr);
        if (r < STREE_EOF || r > STREE_MATCH || slot != target) __builtin_trap();
    }
    TSfreeSearchTree(tree);
    return 0;
}
