// Set-up of the main interpreter under different settings, each in a child process (set-up runs
// once per process).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tsinterface.h"

namespace {

// Runs body in a child after the core's start-up; the child's exit status and standard error.
std::pair<int, std::string> inChild(const std::function<int()> &body) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Done before start-up, so messages written by TSinit land in the pipe together with those
        // of the body.
        dup2(fds[1], 2);
        Tcl_FindExecutable("test_tclinit");
        static char name[] = "test_tclinit";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        std::fflush(stderr);
        // _exit runs no exit handlers and flushes no stdio buffers, so output gtest had pending at
        // the fork is not written a second time by the child.
        _exit(body());
    }
    // The parent has to give up its own write end: read reports the end of the data only once no
    // write end is open, and the loop below would otherwise wait forever.
    close(fds[1]);
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a child that writes more than the pipe holds
    // cannot block while the parent waits for its exit.
    waitpid(pid, &status, 0);
    // A death by signal is moved above 100, clear of the small codes the bodies return: an abort
    // (signal 6) gives 106. A failed pipe gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status), err};
}

TEST(TclInit, WithoutCompatibilityNoFixedEnsembles) {
    auto [rc, err] = inChild([] {
        // Changed between start-up and TSinitTcl, and only in the child's copy of the process, so
        // the other tests keep the default.
        globcontrol.brenk_compat = 0;
        if (!TSinitTcl(nullptr, 0, 0)) return 1;
        // Looked up before anything is created; after the next line the name would resolve to the
        // new ensemble.
        if (TSdecodeEnsHandle(nullptr, "ens0")) return 2;
        EnsP ep = TScreateEns(nullptr, 1);
        if (!ep || std::strcmp(ep->handle, "ens0") != 0) return 3;
        if (TSdecodeEnsHandle(nullptr, "VORHER") != nullptr) return 4;  // no compatibility names either
        return 0;
    });
    EXPECT_EQ(rc, 0) << err;
}

TEST(TclInit, FixedEnsemblesAndBaseDataset) {
    auto [rc, err] = inChild([] {
        if (!TSinitTcl(nullptr, 0, 0)) return 1;
        for (const char *h : {"ens0", "ens1", "ens2"})
            if (!TSdecodeEnsHandle(nullptr, h)) return 2;
        if (std::strcmp(basedataset.handle, "queue0") != 0) return 3;
        // Compares addresses: the handle has to lead to the global object itself, not to another
        // dataset of the same name.
        if (TSdecodeDatasetHandle(nullptr, "queue0") != &basedataset) return 4;
        EnsP ep = TScreateEns(nullptr, 1);
        if (!ep || std::strcmp(ep->handle, "ens3") != 0) return 5;
        return 0;
    });
    EXPECT_EQ(rc, 0) << err;
}

TEST(TclInit, MissingWorkDirectoryIsReportedAndSetUpGoesOn) {
    auto [rc, err] = inChild([] {
        strrpl(&globcontrol.tclworkdir, "/nonexistent/workdir");
        char before[4096];
        if (!getcwd(before, sizeof before)) return 5;
        if (!TSinitTcl(nullptr, 0, 0)) return 1;
        char after[4096];
        if (!getcwd(after, sizeof after) || std::strcmp(before, after) != 0) return 2;
        // The package check shows that set-up got past the bad directory instead of stopping
        // there.
        return Tcl_Eval(globcontrol.tclip, "package present TclTavrix") == TCL_OK ? 0 : 3;
    });
    EXPECT_EQ(rc, 0) << err;
    EXPECT_NE(err.find("wb: Illegal TCL work directory `/nonexistent/workdir' - directory not changed."),
              std::string::npos)
        << err;
}

TEST(TclInit, EmptyWorkDirectoryChangesNothing) {
    auto [rc, err] = inChild([] {
        strrpl(&globcontrol.tclworkdir, "");
        char before[4096];
        if (!getcwd(before, sizeof before)) return 5;
        if (!TSinitTcl(nullptr, 0, 0)) return 1;
        char after[4096];
        return getcwd(after, sizeof after) && std::strcmp(before, after) == 0 ? 0 : 2;
    });
    EXPECT_EQ(rc, 0) << err;
    EXPECT_EQ(err.find("Illegal TCL work directory"), std::string::npos);
}

TEST(TclInit, StartupScriptsOfTheSettingRunInSlaves) {
    auto [rc, err] = inChild([] {
        char dir[] = "/tmp/kvor_tclinit_XXXXXX";
        if (!mkdtemp(dir)) return 5;
        std::string script = std::string(dir) + "/tavrix.tcl";
        FILE *f = std::fopen(script.c_str(), "w");
        if (!f) return 6;
        // The one line proves two things: that the script ran, because the variable exists, and
        // which value nofilex had while it ran.
        std::fputs("set ::startup_ran [set internals(nofilex)]\n", f);
        std::fclose(f);
        if (!TSinitTcl(nullptr, 0, 0)) return 1;
        // Set only after the main interpreter is up, so the raise of the slave below is what meets
        // these settings. The fresh directory holds no tk.tcl; tavrix.tcl has to run all the same.
        strrpl(&globcontrol.tclpath, dir);
        strrpl(&globcontrol.tclinit, "tk.tcl:tavrix.tcl");
        InterpreterInfo ii;
        TSinitInterpreterInfo(&ii);
        globcontrol.nofilex = 0;
        int ok = TSsetInterpreterLevel(&ii, INTERP_TYPE_TCL, INTERP_BASIC, "A_TEST");
        auto *slave = static_cast<Tcl_Interp *>(ii.ptr);
        const char *ran = slave ? Tcl_GetVar(slave, "startup_ran", TCL_GLOBAL_ONLY) : nullptr;
        // The first check that fails picks the code. The script must have seen 1 although the
        // setting was 0 before the raise, and it must be 0 again afterwards.
        int result = !ok ? 2 : !ran ? 3 : std::strcmp(ran, "1") != 0 ? 4 : globcontrol.nofilex != 0 ? 7 : 0;
        if (std::strcmp(ii.name, "A_TEST") != 0) result = 8;
        // The verdict is already taken, since ran points into the slave's own variable. Going down
        // to INTERP_NONE must clear both the pointer and the name.
        TSsetInterpreterLevel(&ii, INTERP_TYPE_TCL, INTERP_NONE, nullptr);
        if (ii.ptr || ii.name) result = 9;
        unlink(script.c_str());
        rmdir(dir);
        return result;
    });
    EXPECT_EQ(rc, 0) << err;
}

TEST(TclInit, UtilityCommandsAndFunctionsInTheMainInterpreterAndSlaves) {
    auto [rc, err] = inChild([] {
        if (!TSinitTcl(nullptr, 0, 0)) return 1;
        InterpreterInfo ii;
        TSinitInterpreterInfo(&ii);
        if (!TSsetInterpreterLevel(&ii, INTERP_TYPE_TCL, INTERP_BASIC, "A_UTIL")) return 2;
        int result = 0;
        for (Tcl_Interp *ip : {globcontrol.tclip, static_cast<Tcl_Interp *>(ii.ptr)}) {
            // The toolkit's lsearch ("--" ends its options), an option only Tcl's own has, a
            // utility command and an expression function.
            const char *script =
                "list [lsearch -- {-a b} -a] [lsearch -inline -all -glob {ab cd ax} a*] [bitvector not 01] "
                "[expr {mod(7, -3)}]";
            // Expected are index 0 for the literal -a, the two matches of a*, the inverted bits,
            // and 1 for mod(7, -3), where Tcl's own % operator gives -2.
            if (Tcl_Eval(ip, script) != TCL_OK || std::strcmp(Tcl_GetStringResult(ip), "0 {ab ax} B10 1") != 0) {
                // Standard error is the pipe here, so the differing result shows up in the
                // parent's failure message.
                std::fprintf(stderr, "%s\n", Tcl_GetStringResult(ip));
                result = 3;
            }
        }
        TSsetInterpreterLevel(&ii, INTERP_TYPE_TCL, INTERP_NONE, nullptr);
        return result;
    });
    EXPECT_EQ(rc, 0) << err;
}

}  // namespace
