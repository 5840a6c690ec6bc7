// C-level services of the scripting interface: command helpers, autoload searches, start-up
// scripts, handle listing, list decoders and the error function, in an interpreter set up by
// TSinitTcl.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tsinterface.h"

namespace {

// Checks the C services behind the scripting commands in one interpreter that is set up once for
// the process. Most of these services return 1 or 0 and leave their answer or error message in the
// interpreter result, which the tests then compare word for word. The search paths, handle tables,
// base dataset and working directory are process-wide, so a test that changes them can affect the
// next one. The tests also count on ens0 and ens2 being present after start-up and on file handles
// being numbered from 0.
class Interface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        // Tcl expects this call before any interpreter is created.
        Tcl_FindExecutable("test_interface");
        static char name[] = "test_interface";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
    Tcl_Interp *ip() { return globcontrol.tclip; }
    std::string result() { return Tcl_GetStringResult(ip()); }

    // A fresh directory under the build tree, removed with the fixture.
    std::string scratchDir(const char *tag) {
        // The process id keeps parallel runs apart, and the rm clears what an earlier run with the
        // same id may have left. The name is relative to the current directory, while the caller
        // gets an absolute path.
        std::string d = std::string("iface_") + tag + "_" + std::to_string(getpid());
        std::string cmd = "rm -rf '" + d + "' && mkdir -p '" + d + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        dirs_.push_back(d);
        char buf[4096];
        return std::string(getcwd(buf, sizeof buf)) + "/" + d;
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk when the
    // function returns.
    static void touch(const std::string &path, const std::string &text = "") { std::ofstream(path) << text; }
    void TearDown() override {
        // These names are relative, so the process must be back in the directory where scratchDir
        // ran, or nothing is removed.
        for (const auto &d : dirs_) std::system(("rm -rf '" + d + "'").c_str());
    }
    std::vector<std::string> dirs_;
};

// One formula text with the expected return value and element ranges. Both limits are inclusive,
// and nelements is the highest atomic number named, so C6H12O6 gives 8 for oxygen.
struct FormulaCase {
    const char *text;
    int result;
    std::vector<std::array<int, 3>> ranges;  // atomic number, low, high
    int nelements;
};

TEST_F(Interface, FormulaRanges) {
    // An element without a count means exactly one. A star gives 1 to 32767, a missing upper limit
    // gives 32767 and a missing lower one gives 0, so Cl-3 is 0 to 3. Reversed limits are swapped,
    // and a repeated element keeps its last range, so C2C5 is 5 to 5.
    const FormulaCase cases[] = {
        {"C6H12O6", 1, {{6, 6, 6}, {1, 12, 12}, {8, 6, 6}}, 8},
        {"C6-8H*", 1, {{6, 6, 8}, {1, 1, 32767}}, 6},
        {"N0", 1, {{7, 0, 0}}, 7},
        {"C8-6", 1, {{6, 6, 8}}, 6},
        {" C 2 Cl-3 ", 1, {{6, 2, 2}, {17, 0, 3}}, 17},
        {"CCl", 1, {{6, 1, 1}, {17, 1, 1}}, 17},
        {"C2C5", 1, {{6, 5, 5}}, 6},
        {"O2-", 1, {{8, 2, 32767}}, 8},
        {"c6", 0, {}, 0},
        {"Xx2", 0, {}, 0},
        {"C2;", 0, {}, 0},
        {"Cl.", 0, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        FormulaSearch fs{};
        EXPECT_EQ(TSdecodeFormulaRange(&fs, c.text), c.result);
        if (!c.result) {
            // A rejected formula leaves no array behind, so there is nothing to free.
            EXPECT_EQ(fs.elrange, nullptr);
            continue;
        }
        ASSERT_NE(fs.elrange, nullptr);
        EXPECT_EQ(fs.nelements, c.nelements);
        EXPECT_EQ(fs.other, FORMULA_EXACT);
        int named = 0;
        // A low limit of -1 marks an element the formula does not name, which differs from N0,
        // where low is 0. Counting the others shows that no extra element was filled in.
        for (int z = 0; z < fs.nelements_alloc; ++z) named += fs.elrange[z].low != -1;
        EXPECT_EQ(named, static_cast<int>(c.ranges.size()));
        for (const auto &r : c.ranges) {
            EXPECT_EQ(fs.elrange[r[0]].low, r[1]) << "element " << r[0];
            EXPECT_EQ(fs.elrange[r[0]].high, r[2]) << "element " << r[0];
        }
        std::free(fs.elrange);
    }
    FormulaSearch blank{};
    // Blank text returns 0 like a bad formula but keeps its array, so the caller has to free it
    // even after this 0.
    EXPECT_EQ(TSdecodeFormulaRange(&blank, "  "), 0);
    ASSERT_NE(blank.elrange, nullptr);  // stays allocated and empty
    EXPECT_EQ(blank.elrange[6].low, -1);
    std::free(blank.elrange);
}

TEST_F(Interface, ParameterLists) {
    // The setter replaces this string, so it has to come from malloc.
    char *list = strdup("a 1 b 2");
    const char *set[] = {"prop", "setparam", "A_X", "a", "3"};
    ASSERT_EQ(TSsetListParameter(ip(), "propname", 5, set, &list), 1);
    // The name and value pairs start at the fourth word. The old pair a 1 is taken out and the new
    // one goes to the end, which changes the order.
    EXPECT_STREQ(list, "b 2 a 3");
    const char *twice[] = {"prop", "setparam", "A_X", "c", "{x y}", "c", "4"};
    ASSERT_EQ(TSsetListParameter(ip(), "propname", 7, twice, &list), 1);
    // The braces belong to the value and are quoted once more as a list element. A name given
    // twice in one call is appended twice.
    EXPECT_STREQ(list, "b 2 a 3 c {{x y}} c 4");
    const char *even[] = {"prop", "setparam", "A_X", "a"};
    EXPECT_EQ(TSsetListParameter(ip(), "propname", 4, even, &list), 0);
    EXPECT_EQ(result(), "wrong # args: should be \"prop setparam propname parametername value ?parametername value?");
    // Without any pair the call succeeds.
    const char *none[] = {"prop", "setparam", "A_X"};
    EXPECT_EQ(TSsetListParameter(ip(), "propname", 3, none, &list), 1);

    const char *get[] = {"prop", "getparam", "A_X", "b"};
    ASSERT_EQ(TSgetListParameter(ip(), "propname", 4, get, &list, nullptr), 1);
    EXPECT_EQ(result(), "2");
    const char *missing[] = {"prop", "getparam", "A_X", "zz"};
    EXPECT_EQ(TSgetListParameter(ip(), "propname", 4, missing, &list, nullptr), 0);
    EXPECT_EQ(result(), "parameter \"zz\" not found");
    const char *five[] = {"prop", "getparam", "A_X", "b", "1"};
    // The fifth word is a flag that chooses the default list. Without such a list it counts as one
    // argument too many.
    EXPECT_EQ(TSgetListParameter(ip(), "toolhandle", 5, five, &list, nullptr), 0);
    EXPECT_EQ(result(), "wrong # args: should be \"prop getparam toolhandle parametername");

    char *defaults = strdup("b 9");
    // The same words are accepted once defaults are passed, and the flag 1 makes the lookup return
    // 9 from there, not 2 from the list itself.
    ASSERT_EQ(TSgetListParameter(ip(), "propname", 5, five, &list, &defaults), 1);
    EXPECT_EQ(result(), "9");
    const char *badbool[] = {"prop", "getparam", "A_X", "b", "perhaps"};
    EXPECT_EQ(TSgetListParameter(ip(), "propname", 5, badbool, &list, &defaults), 0);
    EXPECT_EQ(result(), "expected boolean value but got \"perhaps\"");

    // Three words cannot form pairs, so the lookup fails even though b is among them.
    strrpl(&list, "a b c");
    EXPECT_EQ(TSgetListParameter(ip(), "propname", 4, get, &list, nullptr), 0);
    EXPECT_EQ(result(), "malformed parameter list \"a b c\"");
    strrpl(&list, "a {b");
    EXPECT_EQ(TSgetListParameter(ip(), "propname", 4, get, &list, nullptr), 0);
    EXPECT_EQ(result(), "unmatched open brace in list");
    EXPECT_EQ(TSsetListParameter(ip(), "propname", 5, set, &list), 0);
    EXPECT_STREQ(list, "a {b");  // unchanged on failure
    // A list of blanks counts as empty, not malformed, so the error is about the missing name.
    strrpl(&list, " ");
    EXPECT_EQ(TSgetListParameter(ip(), "propname", 4, get, &list, nullptr), 0);
    EXPECT_EQ(result(), "parameter \"b\" not found");
    std::free(list);
    std::free(defaults);
}

TEST_F(Interface, HandleListingByPattern) {
    std::vector<std::string> handles;
    int dummy = 0;
    // Eleven handles bring in a two-digit number: molfile1* has to match 1 and 10, and the full
    // listing has to put 10 after 9 and not after 1.
    for (int i = 0; i < 11; ++i) {
        char h[HANDLE_LEN];
        ASSERT_EQ(Tcl_AllocHandle(nullptr, &dummy, globcontrol.tclmfhash, "file", h), 1);
        handles.push_back(h);
    }
    ASSERT_EQ(handles[10], "molfile10");
    Tcl_ResetResult(ip());
    Tcl_DumpHandles(ip(), globcontrol.tclmfhash, "molfile1*");
    EXPECT_EQ(result(), "molfile1 molfile10");
    Tcl_ResetResult(ip());
    Tcl_DumpHandles(ip(), globcontrol.tclmfhash, nullptr);
    EXPECT_EQ(result(), "molfile0 molfile1 molfile2 molfile3 molfile4 molfile5 molfile6 molfile7 molfile8 molfile9 molfile10");
    for (const auto &h : handles) {
        void *object = nullptr;
        // Freeing a handle gives back the object pointer registered with it. The object is a local
        // variable here, so the table must not release it.
        EXPECT_EQ(Tcl_FreeHandle(globcontrol.tclmfhash, h.c_str(), &object), 1);
        EXPECT_EQ(object, &dummy);
    }
    // A handle that has already been freed is reported as unknown.
    EXPECT_EQ(Tcl_FreeHandle(globcontrol.tclmfhash, "molfile1", nullptr), 0);
    Tcl_ResetResult(ip());
    Tcl_DumpHandles(ip(), globcontrol.tclmfhash, nullptr);
    EXPECT_EQ(result(), "");
}

TEST_F(Interface, EnsembleOrDatasetTargets) {
    EnsP ep = nullptr;
    ControlP q = nullptr;
    // Without a name the call selects the base dataset and no ensemble.
    ASSERT_EQ(TSgetEnsOrQueue(ip(), nullptr, &ep, &q), 1);
    EXPECT_EQ(ep, nullptr);
    EXPECT_EQ(q, &basedataset.q);  // the base dataset is queue0
    EXPECT_STREQ(basedataset.handle, "queue0");

    ASSERT_EQ(TSgetEnsOrQueue(ip(), "ens2", &ep, &q), 1);
    EXPECT_EQ(ep, TSdecodeEnsHandle(nullptr, "ens2"));
    EXPECT_EQ(q, nullptr);  // in no dataset
    // The ensemble is put into the base dataset so that the next lookup has a dataset to report
    // beside it.
    ASSERT_EQ(TSrequeueChemobj(reinterpret_cast<ChemobjP>(ep), &basedataset.q, -1, nullptr), 1);
    ASSERT_EQ(TSgetEnsOrQueue(ip(), "Nacher", &ep, &q), 1);
    EXPECT_EQ(q, &basedataset.q);
    EXPECT_STREQ(TSgetQueueHandleFromEnsHandle("ens2"), "queue0");
    // The ensemble outlives this test, so its membership is undone and its back pointer cleared.
    // Otherwise the earlier check for no dataset would fail on a repeated run.
    TSunlinkChemobjFromControl(&basedataset.q, reinterpret_cast<ChemobjP>(ep));
    ep->q = nullptr;

    EXPECT_EQ(TSgetEnsOrQueue(ip(), "ens77777", &ep, &q), 0);
    EXPECT_EQ(result(), "illegal ensemble handle ens77777");
    // The wording of the error follows the kind of handle: a queue name is reported as a queue,
    // other text as an ensemble.
    EXPECT_EQ(TSgetEnsOrQueue(ip(), "queue9", &ep, &q), 0);
    EXPECT_EQ(result(), "illegal queue handle queue9");
}

TEST_F(Interface, ListDecoders) {
    int n = 0;
    PropStaticP *defs = nullptr;
    ASSERT_EQ(Tcl_PropListDecode(ip(), "A_XY E_NAME", &n, &defs, 0), 1);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(defs[0]->bio.name, "A_XY");
    // The caller frees the array but not the definitions it points to.
    std::free(defs);
    // With a null output pointer the call serves as a check of the names.
    EXPECT_EQ(Tcl_PropListDecode(ip(), "A_XY NOPE_UNKNOWN", &n, nullptr, 0), 0);
    EXPECT_EQ(result(), "unknown property \"NOPE_UNKNOWN\"");
    EXPECT_EQ(Tcl_PropListSyntaxCheck(nullptr, "A_XY,E_NAME;B_ORDER"), nullptr);
    // Comma, semicolon and colon all separate names. The offending name is returned cut to 32
    // characters, which drops the final INDEED.
    EXPECT_STREQ(Tcl_PropListSyntaxCheck(ip(), "A_XY:NOPE_UNKNOWN_AND_VERY_LONG_NAME_INDEED"),
                 "NOPE_UNKNOWN_AND_VERY_LONG_NAME_");
    EXPECT_EQ(result(), "property \"NOPE_UNKNOWN_AND_VERY_LONG_NAME_\" is undefined");

    EnsP *ens = nullptr;
    ASSERT_EQ(TScheckEnsHandleList(ip(), "ens0 ens2", &n, &ens), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ens[1], TSdecodeEnsHandle(nullptr, "ens2"));
    std::free(ens);
    EXPECT_EQ(TScheckEnsHandleList(ip(), "ens0 VORHER", &n, nullptr), 0);  // no compatibility names here
    EXPECT_EQ(result(), "illegal ensemble handle \"VORHER\"");
}

TEST_F(Interface, TransferredErrorsAndTheErrorFunction) {
    TSerror(globcontrol.tclerrfunc, 14);  // a warning: recorded, the process goes on
    // Copied, so the comparisons below do not depend on the error record staying unchanged.
    std::string last = globcontrol.errorinfo.fulltxt;
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(globcontrol.errorinfo.ecode, find_error(14));
    TStransferErrorString("molfile", "read", "failed:");
    EXPECT_EQ(result(), "molfile read failed: " + last);
    // Null parts are left out together with their separating blanks, so just the recorded text
    // remains.
    TStransferErrorString(nullptr, nullptr, nullptr);
    EXPECT_EQ(result(), last);
    EXPECT_EQ(globcontrol.tclerrfunc->func, tcl_errfunc);
    EXPECT_EQ(globcontrol.tclerrfunc->abort_level, ABORT_ABORT);
}

TEST_F(Interface, ClassLabelProperties) {
    PropStaticP label = TSgetLabelPropToAttachment(2);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->bio.name, "A_LABEL");
    // Numbers without a label property give null, not an error.
    EXPECT_EQ(TSgetLabelPropToAttachment(0), nullptr);
    EXPECT_EQ(TSgetLabelPropToAttachment(12), nullptr);
    EXPECT_STREQ(attachtab[10].tclcmd, "molfile");
    EXPECT_EQ(attachtab[11].tclfunc, nullptr);
    EXPECT_EQ(attachtab[12].bio.name, nullptr);
    for (int i = 0; i < ATTACHTAB_BUILTIN; ++i) {
        // The position in the table serves as both registration id and type number, so built-in
        // entries cannot be reordered or inserted in the middle.
        EXPECT_EQ(attachtab[i].bio.regid, i);
        EXPECT_EQ(static_cast<int>(attachtab[i].ltype), i);
        EXPECT_EQ(attachtab[i].bio.date, 885324507u);
    }
}

TEST_F(Interface, AutoloadSearches) {
    std::string dir = scratchDir("auto");
    touch(dir + "/prog.c");
    touch(dir + "/mod.o");
    touch(dir + "/mod.so");
    touch(dir + "/data.dat");
    touch(dir + "/view.tcl");
    char buf[PATH_MAX];
    strrpl(&globcontrol.source_autopath, dir.c_str());
    // The type f finds a .c file, while the same name with type tcl finds nothing.
    ASSERT_NE(source_autoload("prog", "f", buf), nullptr);
    EXPECT_EQ(std::string(buf), dir + "/prog.c");
    EXPECT_EQ(source_autoload("prog", "tcl", buf), nullptr);
    // The path is a blank-separated list in which a missing directory is passed over. With both
    // mod.o and mod.so present, the shared object wins.
    strrpl(&globcontrol.obj_autopath, ("/nonexistent " + dir).c_str());
    ASSERT_NE(obj_autoload("mod", buf), nullptr);
    EXPECT_EQ(std::string(buf), dir + "/mod.so");
    strrpl(&globcontrol.auxdata_autopath, dir.c_str());
    // Data files need their full name, whereas the script search below adds .tcl itself.
    EXPECT_NE(auxdata_autoload("data.dat", buf), nullptr);
    EXPECT_EQ(auxdata_autoload("data", buf), nullptr);
    strrpl(&globcontrol.script_autopath, dir.c_str());
    ASSERT_NE(script_autoload("view", buf), nullptr);
    EXPECT_EQ(std::string(buf), dir + "/view.tcl");

    std::string bin = scratchDir("bin");
    touch(bin + "/onlyinpath", "#!/bin/sh\n");
    // A file made by touch is not executable, and the search is for something that can be run.
    chmod((bin + "/onlyinpath").c_str(), 0755);
    // Held as a string of its own because setenv may invalidate the pointer from getenv.
    std::string oldpath = std::getenv("PATH");
    setenv("PATH", (oldpath + ":" + bin).c_str(), 1);
    // The search path leads nowhere, so a hit has to come from PATH.
    strrpl(&globcontrol.exec_autopath, "/nonexistent");
    ASSERT_NE(exec_autoload("onlyinpath", buf), nullptr);
    EXPECT_EQ(std::string(buf), bin + "/onlyinpath");
    setenv("PATH", oldpath.c_str(), 1);

    EXPECT_EQ(prop_autoload("NO_SUCH_DEFINITION"), nullptr);
}

TEST_F(Interface, HostHooksReportNothingDone) {
    EXPECT_EQ(db_on_panel(), 0);
    EXPECT_EQ(TSwriteXPMIcon(nullptr, nullptr, 0, "x", 0), 0);
    EXPECT_EQ(TSwriteEnsConfiguration(nullptr, "x", 0, 0, 0), 0);
    // The two menu calls return nothing; the test shows that they can be made without a desktop.
    update_vtype_menu();
    update_ffmt_menu();
    Tcl_ResetResult(ip());
    EXPECT_EQ(Tcl_PropObjCmd(nullptr, ip(), 0, nullptr), 1);
    EXPECT_EQ(result(), "property desktop objects not implemented");
}

// A signal handler may portably write to this type, and volatile makes the test read the current
// value.
volatile sig_atomic_t alarmsSeen = 0;
void countAlarm(int) { alarmsSeen = alarmsSeen + 1; }

TEST_F(Interface, AlarmZeroCancelsAndInstallsTheDefault) {
    TSsigHandler before = TSalarm(1, countAlarm, SIG_IGN);
    // Zero cancels the pending alarm, installs the third argument as handler and returns the one
    // it replaces.
    TSsigHandler previous = TSalarm(0, countAlarm, SIG_IGN);
    EXPECT_EQ(previous, countAlarm);
    // Two seconds outlast the cancelled one-second alarm, so a failed cancellation would show in
    // the counter.
    sleep(2);
    EXPECT_EQ(alarmsSeen, 0);
    struct sigaction now {};
    sigaction(SIGALRM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    TSalarm(0, before, before);
}

TEST_F(Interface, StartupScriptsSkipTkAndItclNames) {
    std::string dir = scratchDir("libs");
    // A script appends its own file name to readlibs when it runs, so the variable records which
    // ones were read and in what order.
    for (const char *f : {"tk.tcl", "tavrix.tcl", "a.itcl", "itcl.x", "plain", "ui.tk"})
        touch(dir + "/" + f, std::string("lappend ::readlibs ") + f + "\n");
    touch(dir + "/broken.tcl", "error {deliberately broken}\n");
    std::string oldpath = globcontrol.tclpath;
    strrpl(&globcontrol.tclpath, dir.c_str());
    Tcl_SetVar(ip(), "readlibs", "", TCL_GLOBAL_ONLY);
    // The list mixes colon, blank, comma and semicolon as separators. Names with a tk or itcl part
    // are skipped, while tavrix.tcl is read although it also begins with t. A script that fails
    // and one that does not exist do not change the return value.
    EXPECT_EQ(TSreadTclLibs(ip(), "tk.tcl:tavrix.tcl a.itcl,itcl.x;plain ui.tk broken.tcl missing.tcl", 0,
                            "main interpreter"),
              1);
    EXPECT_STREQ(Tcl_GetVar(ip(), "readlibs", TCL_GLOBAL_ONLY), "tavrix.tcl plain");
    strrpl(&globcontrol.tclpath, oldpath.c_str());
}

TEST_F(Interface, ExpandedFileLists) {
    std::string a = scratchDir("expa");
    std::string b = scratchDir("expb");
    Tcl_DString ds;
    // The last entry reaches the first directory again through its parent. It is dropped as a
    // duplicate, and the directory that does not exist is dropped too.
    std::string list = a + "," + b + "; /nonexistent\t" + a + "/../" + a.substr(a.rfind('/') + 1);
    TSdStringExpandFileList(&ds, list.c_str());
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds)), a + " " + b);
    Tcl_DStringFree(&ds);
}

TEST_F(Interface, CommandTraceDepth) {
    // The call returns the previous depth, so the three results are 0, 3 and 0.
    EXPECT_EQ(TSsetTclTraceLevel(ip(), 3), 0);
    EXPECT_EQ(TSsetTclTraceLevel(ip(), 0), 3);
    EXPECT_EQ(TSsetTclTraceLevel(ip(), 0), 0);
}

TEST_F(Interface, StorageHistory) {
    // Zeroed slots do not appear in the list, so filling slot 3 gives one entry and not a row of
    // blanks.
    DbStore slots[DB_HISTORY_SLOTS] = {};
    Tcl_DString ds;
    EXPECT_STREQ(TSdbHistoryList(slots, &ds), "");
    Tcl_DStringFree(&ds);
    slots[3].oid = 42;
    // The field is not const, but this host name is a literal, so nothing may modify or free it.
    slots[3].id.dbhost = const_cast<char *>("db.example.org");
    std::snprintf(slots[3].id.database, sizeof slots[3].id.database, "chem");
    std::snprintf(slots[3].id.table, sizeof slots[3].id.table, "mols");
    slots[3].id.dbtype = static_cast<DbType>(1);
    EXPECT_STREQ(TSdbHistoryList(slots, &ds), "{db.example.org chem mols postgres 42}");
    Tcl_DStringFree(&ds);
    // The names come sorted and separated by commas. The read-only attributes regid and sigstatus
    // are not among them.
    EXPECT_STREQ(TSlistBiographicalAttributes(1), "author,checksum,comment,date,email,name,pubkey,showname,signature,version");
}

}  // namespace

namespace {

TEST_F(Interface, CdReplacementRemembersTheWorkingDirectory) {
    std::string dir = scratchDir("cd");
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // Registered under a name of its own, so the interpreter's cd stays as it is for the other
    // tests.
    Tcl_CreateObjCommand(ip(), "wbcd", newTcl_CdObjCmd, nullptr, nullptr);
    std::string script = "wbcd {" + dir + "}";
    EXPECT_EQ(Tcl_Eval(ip(), script.c_str()), 0);
    EXPECT_STREQ(globcontrol.tclworkdir, dir.c_str());
    EXPECT_EQ(Tcl_Eval(ip(), "wbcd /nonexistent/dir"), 1);
    // A failed change returns 1, the Tcl error code, and must leave the remembered directory
    // alone.
    EXPECT_STREQ(globcontrol.tclworkdir, dir.c_str());
    // The working directory belongs to the whole process, and the clean-up removes the scratch
    // directory by its relative name.
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
