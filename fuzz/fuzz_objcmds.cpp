// Fuzz target for the script words of the object commands: labels, bond references, ranges,
// points, angles, change lists, class words and atom symbols handed to mol, atom, bond, ring,
// sigma, pi, group and the editing subcommands of ens. The first byte picks the command, the
// second the subcommand; the rest holds up to three words separated by newlines. Each input works
// on fresh ensembles, which are all destroyed afterwards. Words with command brackets are left
// out: expressions may run commands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsscript.h"

namespace {

bool ready = false;

const char *const kMolSubs[] = {"exists", "atoms", "bonds", "rings", "index", "mol", "delete", "dup", "hadd",
                                "hstrip", "get", "set", "defined", "filter", "expand", "collisions", "translate",
                                "rotate", "sigma", "groups"};
const char *const kAtomSubs[] = {"add", "exists", "delete", "replace", "index", "atom", "hdelete", "hstrip", "hadd",
                                 "symbol", "node", "bonds", "mols", "rings", "ligands", "get", "paths", "defined",
                                 "filter", "expand", "set"};
const char *const kBondSubs[] = {"exists", "delete", "find", "create", "atoms", "index", "mols", "rings", "vertex",
                                 "flip", "rotate", "get", "defined", "filter", "ligands", "set"};
const char *const kRingSubs[] = {"exists", "get", "redo", "ring", "set", "defined", "filter", "index", "atoms",
                                 "bonds", "mols", "sigma", "pi", "groups"};
const char *const kEnsSubs[] = {"hadd", "hstrip", "uncharge", "ketonize", "nitrostyle", "expand", "split", "merge",
                                "add", "setup", "forget", "rebuild", "changed", "translate", "rotate", "collisions",
                                "pstatus", "lock", "unlock", "propenv"};
const char *const kRingCmds[] = {"ring", "sigma", "pi", "group"};

template <size_t N>
const char *pick(const char *const (&table)[N], uint8_t b) {
    return table[b % N];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static char name[] = "fuzz_objcmds";
    char *argv[] = {name, nullptr};
    Tcl_FindExecutable(name);
    TSinit(name, 1, argv, 0);
    TSinitTcl(nullptr, 0, 0);
    ready = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ready) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size < 2 || size > 256) return 0;
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    text = text.c_str();
    if (text.find('[') != std::string::npos) return 0;
    std::vector<std::string> words;
    for (size_t p = 0; words.size() < 3;) {
        size_t e = text.find('\n', p);
        words.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    Tcl_Interp *ip = globcontrol.tclip;
    if (Tcl_Eval(ip, "set ::fz [ens create {c1ccc2cc(CC(=O)[O-])ccc2c1N(=O)=O}]; ens set $::fz A_XYZ "
                     "[lrepeat [llength [ens atoms $::fz]] {0.5 1 1.5}]") != TCL_OK)
        return 0;
    const char *ens = Tcl_GetVar(ip, "fz", TCL_GLOBAL_ONLY);
    std::vector<std::string> cmd;
    switch (data[0] % 5) {
    case 0: cmd = {"mol", pick(kMolSubs, data[1]), ens}; break;
    case 1: cmd = {"atom", pick(kAtomSubs, data[1]), ens}; break;
    case 2: cmd = {"bond", pick(kBondSubs, data[1]), ens}; break;
    case 3: cmd = {pick(kRingCmds, data[1] >> 4), pick(kRingSubs, data[1]), ens}; break;
    default: cmd = {"ens", pick(kEnsSubs, data[1]), ens}; break;
    }
    for (const std::string &w : words) cmd.push_back(w);
    std::vector<Tcl_Obj *> objv;
    for (const std::string &w : cmd) {
        Tcl_Obj *o = Tcl_NewStringObj(w.c_str(), -1);
        Tcl_IncrRefCount(o);
        objv.push_back(o);
    }
    Tcl_EvalObjv(ip, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    Tcl_Eval(ip, "ens delete all");
    Tcl_ResetResult(ip);
    return 0;
}
