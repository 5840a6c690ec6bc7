// Runs the Tcl test scripts of tests/interface/tcl in an interpreter set up by TSinitTcl, with a few
// host commands that reach the library's C services directly. A script records failures in the
// global list ::failures (see lib.tcl).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"

namespace {

std::string tclDir() { return std::string(KVOR_TEST_SOURCE_DIR) + "/interface/tcl"; }

// Returns TCL_OK so that a command can end with a single return statement. The -1 makes Tcl
// measure the text up to its first null byte.
int setResult(Tcl_Interp *ip, const std::string &s) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(s.c_str(), -1));
    return TCL_OK;
}

// th_errorresult piece ?piece...?: the text Tcl_ErrorResult makes of the pieces.
int thErrorResult(ClientData, Tcl_Interp *ip, int argc, const char **argv) {
    std::vector<const char *> p(argv + 1, argv + argc);
    // The call below has a fixed number of arguments, so the pieces are brought to exactly six:
    // two pieces are followed by four nulls, and a seventh would be dropped.
    p.resize(6, nullptr);
    Tcl_ErrorResult(ip, p[0], p[1], p[2], p[3], p[4], p[5], nullptr);
    return TCL_OK;
}

int thDecodeAttachment(ClientData, Tcl_Interp *ip, int argc, const char **argv) {
    return setResult(ip, std::to_string(TSdecodeAttachment(argv[1], argc > 2 ? atoi(argv[2]) : 0)));
}

// th_cache text: an identity of the cached object for the text.
// th_cache text: the cached object itself, so a script can hold it and see its identity.
int thCache(ClientData, Tcl_Interp *ip, int, const char **argv) {
    Tcl_SetObjResult(ip, TScacheTclCommand(argv[1]));
    return TCL_OK;
}

// The return code becomes the result text while the command itself succeeds, so a script can
// compare a failing code without catch. Several commands below do the same.
int thCallback(ClientData, Tcl_Interp *ip, int argc, const char **argv) {
    int rc = TScallTclCallback(argv[1], argv[2], argc > 3 ? argv[3] : nullptr, 0, 0);
    return setResult(ip, std::to_string(rc));
}

// Takes a number, a procedure name and up to three arguments; those left out are passed as null,
// not as empty strings.
int thExecuteProc(ClientData, Tcl_Interp *ip, int argc, const char **argv) {
    int rc = TSexecuteProcIfKnown(atoi(argv[1]), argv[2], argc > 3 ? argv[3] : nullptr, argc > 4 ? argv[4] : nullptr,
                                  argc > 5 ? argv[5] : nullptr);
    return setResult(ip, std::to_string(rc));
}

int thTryAutoload(ClientData, Tcl_Interp *ip, int, const char **argv) {
    return setResult(ip, std::to_string(TStryAutoload(argv[1], argv[2])));
}

// A failed creation shows as an empty result, not as a Tcl error.
int thNewEns(ClientData, Tcl_Interp *ip, int, const char **) {
    EnsP ep = TScreateEns(nullptr, 1);
    return setResult(ip, ep ? ep->handle : "");
}

// th_locks ens: "total locked oldlocked" over the ensemble's own lists and their slot
// descriptors.
int thLocks(ClientData, Tcl_Interp *ip, int, const char **argv) {
    EnsP ep = TSdecodeEnsHandle(ip, argv[1]);
    if (!ep) return TCL_ERROR;
    long total = 0, locked = 0, old = 0;
    // Adds one list to the sums: the list counts as one item and each slot descriptor in use as
    // another, so a list with two filled slots adds 3 to total.
    auto count = [&](ControlP ctl) {
        ++total;
        locked += ctl->status.locked;
        old += ctl->status.oldlocked;
        for (int i = 0; i < ctl->status.pvslot_alloc; ++i) {
            // The loop covers the allocated slots, and those without a ref are empty and have no
            // lock state to count.
            if (!ctl->propdesc[i].ref) continue;
            ++total;
            // The comparison turns the masked bit into 0 or 1; adding the mask result itself would
            // add the bit's value.
            locked += (ctl->propdesc[i].status & PD_LOCKED) != 0;
            old += (ctl->propdesc[i].status & PD_OLDLOCKED) != 0;
        }
    };
    // Five lists are members of the ensemble itself; the auxiliary ones are reached through an
    // array of pointers, nauxctl long.
    for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) count(ctl);
    for (int i = 0; i < ep->nauxctl; ++i) count(ep->auxctl[i]);
    return setResult(ip, std::to_string(total) + " " + std::to_string(locked) + " " + std::to_string(old));
}

int thDestroyEns(ClientData, Tcl_Interp *ip, int, const char **argv) {
    EnsP ep = TSdecodeEnsHandle(ip, argv[1]);
    if (!ep) return TCL_ERROR;
    return setResult(ip, std::to_string(TSdestroyEns(ep, nullptr)));
}

// th_chain n: a new ensemble of n atoms in a chain, with a handle; its handle is the result.
int thChain(ClientData, Tcl_Interp *ip, int, const char **argv) {
    int n = atoi(argv[1]);
    EnsP ep = TScreateEns(nullptr, 1);
    if (!ep) return TCL_ERROR;
    std::vector<AtomP> atoms;
    for (int i = 0; i < n; ++i) {
        AtomP ap = TScreateAtom(nullptr, -1);
        if (!ap || !TSlinkAtom(ap, ep, 0, nullptr)) return TCL_ERROR;
        atoms.push_back(ap);
    }
    TSclearFilters(&ep->a);
    // Bonds each atom to its successor, so 4 atoms get the 3 bonds 0-1, 1-2 and 2-3, and n of 0 or
    // 1 gets none. The vector no longer grows here, so the addresses of its elements stay valid
    // during the calls.
    for (int i = 0; i + 1 < n; ++i)
        if (!TSaddBond(&atoms[i], &atoms[i + 1], BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr)) return TCL_ERROR;
    return setResult(ip, ep->handle);
}

// th_natoms handle: the number of atoms of the ensemble.
int thNatoms(ClientData, Tcl_Interp *ip, int, const char **argv) {
    EnsP ep = TSdecodeEnsHandle(ip, argv[1]);
    return ep ? setResult(ip, std::to_string(ep->a.n)) : TCL_ERROR;
}

// th_decodeens name: the handle of the ensemble the name gives, or the lookup's error.
int thDecodeEns(ClientData, Tcl_Interp *ip, int, const char **argv) {
    EnsP ep = TSdecodeEnsHandle(ip, argv[1]);
    return ep ? setResult(ip, ep->handle) : TCL_ERROR;
}

// The call works on a writable copy, and the result shows its return code and the text as the call
// left it. Names over 63 characters are cut to fit the buffer.
int thClearHandle(ClientData, Tcl_Interp *ip, int, const char **argv) {
    char h[64];
    std::snprintf(h, sizeof h, "%s", argv[1]);
    int rc = Tcl_ClearHandle(h);
    return setResult(ip, std::to_string(rc) + " {" + h + "}");
}

int thUnsigned(ClientData, Tcl_Interp *ip, int, const char **argv) {
    unsigned long v = 0;
    // Cleared first, so that on failure the script sees only what the conversion reported. Zero
    // means failure here, the reverse of TCL_OK.
    Tcl_ResetResult(ip);
    if (!Tcl_GetUnsignedLong(ip, argv[1], atoi(argv[2]), &v)) return TCL_ERROR;
    return setResult(ip, std::to_string(v));
}

int thCheckUrl(ClientData, Tcl_Interp *ip, int, const char **argv) {
    // The path is a global setting and stays in force after the command, also for scripts that run
    // later.
    strrpl(&globcontrol.trusted_script_path, argv[1]);
    return setResult(ip, std::to_string(TScheckUrl(argv[2])));
}

int thDecodeTime(ClientData, Tcl_Interp *ip, int, const char **argv) {
    // Starts at -1, so a call that stores no time shows up as -1 behind its return code.
    long t = -1;
    int rc = TSdecodeTime(argv[1], &t);
    return setResult(ip, std::to_string(rc) + " " + std::to_string(t));
}

// th_slave name level: raises a definition's interpreter record to the level; the record persists
// per name. The result is "result slavename" with the number of slaves of the main interpreter.
int thSlave(ClientData, Tcl_Interp *ip, int, const char **argv) {
    // Static, so a later call with the same name moves the same record from its present level
    // instead of starting a new one.
    static std::vector<std::pair<std::string, InterpreterInfo>> records;
    auto it = std::find_if(records.begin(), records.end(), [&](auto &r) { return r.first == argv[1]; });
    if (it == records.end()) {
        records.emplace_back(argv[1], InterpreterInfo{});
        // Fetched anew because emplace_back may move the vector's storage, which makes the old
        // iterator invalid.
        it = records.end() - 1;
        TSinitInterpreterInfo(&it->second);
    }
    int rc = TSsetInterpreterLevel(&it->second, INTERP_TYPE_TCL, static_cast<InterpreterLevel>(atoi(argv[2])), argv[1]);
    Tcl_Eval(ip, "llength [interp slaves]");
    // Copied out at once, because setResult replaces the interpreter result that holds the count.
    std::string n = Tcl_GetStringResult(ip);
    return setResult(ip, std::to_string(rc) + " " + n);
}

// Runs one script per test, with the file name as parameter. All cases share the main interpreter,
// so procedures and variables a script leaves behind are visible to those after it.
class TclScripts : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        // gtest can call the suite's set-up again, for example when tests are repeated, but the
        // interpreter may be set up only once per process. The flag is raised before the
        // assertions, so a failed set-up is not retried either.
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_tclscripts");
        static char name[] = "test_tclscripts";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
        Tcl_Interp *ip = globcontrol.tclip;
        struct {
            const char *name;
            Tcl_CmdProc *proc;
        } cmds[] = {{"th_errorresult", thErrorResult}, {"th_decodeattachment", thDecodeAttachment},
                    {"th_cache", thCache},             {"th_callback", thCallback},
                    {"th_executeproc", thExecuteProc}, {"th_tryautoload", thTryAutoload},
                    {"th_newens", thNewEns},           {"th_destroyens", thDestroyEns},
                    {"th_decodeens", thDecodeEns},     {"th_clearhandle", thClearHandle},
                    {"th_unsigned", thUnsigned},       {"th_checkurl", thCheckUrl},
                    {"th_decodetime", thDecodeTime},   {"th_slave", thSlave},
                    {"th_chain", thChain},             {"th_natoms", thNatoms},
                    {"th_locks", thLocks}};
        // A new host command needs a row in the table above to become visible to the scripts.
        for (auto &c : cmds) Tcl_CreateCommand(ip, c.name, c.proc, nullptr, nullptr);
        std::string shared = KVOR_SHARED_DIR;
        // Set before lib.tcl is evaluated, so the library and the scripts can both read it.
        Tcl_SetVar(ip, "shared_dir", shared.c_str(), TCL_GLOBAL_ONLY);
        std::string lib = tclDir() + "/lib.tcl";
        ASSERT_EQ(Tcl_EvalFile(ip, lib.c_str()), TCL_OK) << Tcl_GetStringResult(ip);
    }
};

TEST_P(TclScripts, Passes) {
    Tcl_Interp *ip = globcontrol.tclip;
    ASSERT_NE(ip, nullptr);
    // The interpreter outlives each case, so the records of the previous script are cleared first.
    // The variable skipped is unset, not emptied, because its mere existence marks a skip further
    // down.
    Tcl_SetVar(ip, "failures", "", TCL_GLOBAL_ONLY);
    Tcl_UnsetVar(ip, "skipped", TCL_GLOBAL_ONLY);
    Tcl_SetVar(ip, "notes", "", TCL_GLOBAL_ONLY);
    std::string path = tclDir() + "/" + GetParam();
    int rc = Tcl_EvalFile(ip, path.c_str());
    if (rc == TCL_RETURN) rc = TCL_OK;  // a script that skipped itself
    EXPECT_EQ(rc, TCL_OK) << Tcl_GetStringResult(ip) << "\n"
                          << Tcl_GetVar(ip, "errorInfo", TCL_GLOBAL_ONLY);
    const char *failures = Tcl_GetVar(ip, "failures", TCL_GLOBAL_ONLY);
    int n = 0;
    const char **items = nullptr;
    // Each list element becomes a failure of its own: {a b} c gives two. Text that is not a valid
    // list ends the case here.
    ASSERT_EQ(Tcl_SplitList(nullptr, failures ? failures : "", &n, &items), TCL_OK);
    for (int i = 0; i < n; ++i) ADD_FAILURE() << items[i];
    // Tcl_SplitList puts the array and its strings in one block, so this single call releases them
    // all, and only after the messages are used.
    Tcl_Free(reinterpret_cast<char *>(items));
    if (const char *notes = Tcl_GetVar(ip, "notes", TCL_GLOBAL_ONLY); notes && *notes)
        std::fprintf(stderr, "notes of %s: %s\n", GetParam().c_str(), notes);
    // Comes last, so failures recorded before a script decided to skip are still reported.
    if (const char *why = Tcl_GetVar(ip, "skipped", TCL_GLOBAL_ONLY)) GTEST_SKIP() << why;
}

// Called while gtest gathers its tests, before the interpreter exists, so it only reads the
// directory. A directory that cannot be opened gives an empty list.
std::vector<std::string> scripts() {
    std::vector<std::string> out;
    if (DIR *d = opendir(tclDir().c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // More than 5 characters are required, so a file named just .test is left out, and
            // scriptName can always cut the suffix and keep a name.
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".test") == 0) out.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the sequence of scripts the same from run to run,
    // which matters as they share an interpreter.
    std::sort(out.begin(), out.end());
    return out;
}

// gtest accepts only letters, digits and underscores in a parameter name, so ens-new.test becomes
// ens_new. File names must differ in more than punctuation, because the resulting names have to be
// unique.
std::string scriptName(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = info.param.substr(0, info.param.size() - 5);
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Scripts, TclScripts, ::testing::ValuesIn(scripts()), scriptName);

}  // namespace
