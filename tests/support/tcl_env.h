// A main interpreter for test programs that exercise the Tcl procedure services without the whole
// scripting interface set up: a plain Tcl interpreter becomes globcontrol.tclip once.
#ifndef KVOR_TEST_TCL_ENV_H
#define KVOR_TEST_TCL_ENV_H

#include <gtest/gtest.h>
#include <tcl.h>

#include "kvor.h"

namespace kvor_test {

struct TclEnvironment : ::testing::Environment {
    void SetUp() override {
        if (globcontrol.tclip) return;
        Tcl_FindExecutable(nullptr);
        globcontrol.tclip = Tcl_CreateInterp();
        ASSERT_NE(globcontrol.tclip, nullptr);
    }
};

static const auto *const tcl_environment = ::testing::AddGlobalTestEnvironment(new TclEnvironment);

// Deletes procedures of the main interpreter (names separated by blanks).
inline void deleteProcs(const char *names) {
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(nullptr, names, &n, &words) != TCL_OK) return;
    for (int i = 0; i < n; ++i) Tcl_DeleteCommand(globcontrol.tclip, words[i]);
    Tcl_Free(reinterpret_cast<char *>(words));
}

}  // namespace kvor_test

#endif
