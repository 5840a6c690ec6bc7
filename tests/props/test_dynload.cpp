// The dynamic loader: loader tables over real shared objects built by the project (a computation
// module and one that needs a missing symbol), an object file that cannot be linked here, Tcl files,
// the ELF tests against readelf, the standard name forms of format modules, numbered libraries, and
// a definition's module function through its whole life.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kvor.h"
#include "support/registry_env.h"

namespace fs = std::filesystem;

// The host program's own symbol, which the computation module calls (the program exports it);
// a test may have it act while the module's function runs.
void (*g_inside_module)() = nullptr;
// Has C linkage so that the loaded module can bind to it by its plain name. The hook runs before
// the value is returned, so whatever it does happens while the module's function is still on the
// stack.
extern "C" int kvortest_host_value(void) {
    if (g_inside_module) g_inside_module();
    return 42;
}

namespace {

// One error report: the row's number and its formatted text.
struct Reported {
    int code;
    std::string text;
};
std::vector<Reported> g_reports;
// Turns a report into an entry of g_reports. Text beyond 1023 characters is cut off; a missing row
// is stored as code -1 with empty text, so it still counts as a report.
int record(ErrorFuncP, ErrorTxtP row, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, row ? row->txt : "", args);
    g_reports.push_back({row ? row->num : -1, text});
    return 0;
}
// Handed by address to the calls under test, so that their errors end up in g_reports.
ErrorFunc g_sink = {record, ABORT_ABORT, OUTPUT_NOTHING};

// Gives each test an empty directory, an initialised loader table and cleared reports. The reports
// and globcontrol are global and outlive a test, so setup and teardown must put them into a known
// state.
class Dynload : public ::testing::Test {
protected:
    fs::path dir;
    Dload dl;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/kvor_dynload_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        TSinitDynamicLoaderTable(&dl);
        g_reports.clear();
        globcontrol.dynload = 1;
    }
    void TearDown() override {
        // The table is released while the files it names still exist; the directory goes
        // afterwards. Some tests have freed the table already, so freeing an emptied table must be
        // harmless.
        TSfreeDynamicLoaderTable(&dl);
        fs::remove_all(dir);
        globcontrol.dynload = 0;
    }
    // A private copy of a built file, so that touching it changes nothing of the build.
    std::string copy(const char *from, const std::string &name) {
        fs::path to = dir / name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    std::string write(const std::string &name, const std::string &text) {
        fs::path p = dir / name;
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before the path is returned.
        std::ofstream(p) << text;
        return p.string();
    }
    // Moves the file's time relative to its present one instead of to the clock, so a test can
    // expect an exact stamp: a file at time t touched by 10 ends at t + 10. Both the access and
    // the modification time are set.
    static void touch_later(const std::string &path, int seconds) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        struct timeval tv[2] = {{st.st_mtime + seconds, 0}, {st.st_mtime + seconds, 0}};
        ASSERT_EQ(utimes(path.c_str(), tv), 0);
    }
};

// The leading remark is there for length: the one-line script in short.tcl below is not recognised
// as Tcl, while this text is.
const std::string kTclScript =
    "# a Tcl library for the loader tests, long enough to be taken for a script\n"
    "proc kvortest_proc {a b} { return [expr {$a + $b}] }\n";

TEST_F(Dynload, SharedObjectLoadsOnceAndReloadsAfterTouch) {
    std::string mod = copy(KVOR_TEST_MODULE, "mod.so");
    // Results of TSloadDynamic in these tests: 2 for a shared object, 3 for a Tcl file, 0 for a
    // file of no recognised kind, -1 for bad arguments or an object file that does not link, -2
    // when the dynamic linker refuses the file, -3 when a script cannot be evaluated.
    EXPECT_EQ(TSloadDynamic(&dl, nullptr, mod.c_str(), LOAD_OBJ, 0), 2);
    ASSERT_EQ(dl.nfiles, 1);
    EXPECT_EQ(dl.nalloc, DLOAD_CHUNK);
    EXPECT_EQ(TSdynamicLoaderType(&dl), LOAD_DLOPEN);
    EXPECT_NE(dl.handle[0], nullptr);
    // Kept as the base for the reload check: after the touch by 10 seconds the same entry must
    // carry first + 10, which shows that it was refreshed in place and not added a second time.
    long first = dl.tstamp[0];

    // unchanged: same kind, no new entry
    EXPECT_EQ(TSloadDynamic(&dl, nullptr, mod.c_str(), LOAD_OBJ, 0), 2);
    EXPECT_EQ(dl.nfiles, 1);

    touch_later(mod, 10);
    EXPECT_EQ(TSloadDynamic(&dl, nullptr, mod.c_str(), LOAD_OBJ, 0), 2);
    ASSERT_EQ(dl.nfiles, 1);
    EXPECT_EQ(dl.tstamp[0], first + 10);

    // The lookup gives an untyped address, so the caller must supply the right signature. The
    // address belongs to the currently loaded copy, which is why it is fetched after the reload.
    auto fn = reinterpret_cast<int (*)(PropAccess *)>(TSgetFunction(&dl, "kvortest_compute"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(nullptr), 1);  // resolved the core's and the host program's functions
    EXPECT_STREQ(static_cast<const char *>(TSgetLibrarySymbol(&dl, "kvortest_info")), "kvortest module");
    EXPECT_EQ(TSgetFunction(&dl, "no_such_function"), nullptr);
    EXPECT_EQ(TSverifyFunction(&dl, "kvortest_compute", reinterpret_cast<void *>(fn)), 1);
    // With no address to compare, finding the name is enough; with an address, it must be the very
    // one the table finds, so another function's address gives 0.
    EXPECT_EQ(TSverifyFunction(&dl, "kvortest_compute", nullptr), 1);
    EXPECT_EQ(TSverifyFunction(&dl, "kvortest_compute", reinterpret_cast<void *>(&kvortest_host_value)), 0);

    // Unloading by function name drops the whole file that holds it, so fn must not be called from
    // here on. A blank name matches nothing and gives 0.
    EXPECT_EQ(TSunloadFunction(&dl, "kvortest_compute", 0), 1);
    EXPECT_EQ(dl.nfiles, 0);
    EXPECT_EQ(TSunloadFunction(&dl, "  ", 0), 0);
}

TEST_F(Dynload, MissingSymbolObjectFileAndOtherKinds) {
    std::string missing = copy(KVOR_TEST_MISSING_MODULE, "missing.so");
    EXPECT_EQ(TSloadDynamic(&dl, nullptr, missing.c_str(), LOAD_OBJ, 0), -2);
    // dlerror hands out the pending message once and then clears it, so it is read into a variable
    // before any other dl call can replace it.
    const char *why = dlerror();
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("kvortest_nowhere_defined"), std::string::npos);

    std::string object = copy(KVOR_TEST_OBJECT, "object.o");
    EXPECT_EQ(TSfileIsObject(object.c_str()), 1);
    EXPECT_EQ(TSloadDynamic(&dl, "kvortest_object_compute", object.c_str(), LOAD_OBJ, 0), -1);
    // The link failure leaves its code in globcontrol, and dld_error_msg turns that code into
    // text.
    EXPECT_NE(globcontrol.dlderrorcode, 0);
    EXPECT_NE(std::string(dld_error_msg(globcontrol.dlderrorcode)).find("cannot be linked on this system"),
              std::string::npos);
    EXPECT_STREQ(dl.startsym, "kvortest_object_compute");  // kept though the link failed

    EXPECT_EQ(TSloadDynamic(&dl, nullptr, write("short.tcl", "proc a {} {}\n").c_str(), LOAD_OBJ, 0), 0);
    // A hundred control bytes: long enough not to fail for its length, but neither text nor a
    // known binary format.
    std::string junk(100, '\x01');
    EXPECT_EQ(TSloadDynamic(&dl, nullptr, write("junk.bin", junk).c_str(), LOAD_OBJ, 0), 0);
    // a text file without an interpreter to evaluate it
    EXPECT_EQ(TSloadDynamic(&dl, nullptr, write("lib.tcl", kTclScript).c_str(), LOAD_OBJ, 0), -3);
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // deduce. Null, empty and blank names are all refused alike.
    for (const char *bad : {static_cast<const char *>(nullptr), "", " \t"})
        EXPECT_EQ(TSloadDynamic(&dl, nullptr, bad, LOAD_OBJ, 0), -1);
    EXPECT_EQ(TSloadDynamic(nullptr, nullptr, missing.c_str(), LOAD_OBJ, 0), -1);
    // None of the failed loads above may leave an entry behind.
    EXPECT_EQ(dl.nfiles, 0);
}

TEST_F(Dynload, TclScriptsEvaluateInTheMainInterpreter) {
    // Tcl is opened at run time, so this test needs no link against it and can be skipped where it
    // is absent. RTLD_GLOBAL makes its symbols visible to lookups made elsewhere in the process.
    void *tcl = dlopen("libtcl8.6.so", RTLD_NOW | RTLD_GLOBAL);
    if (!tcl) GTEST_SKIP() << "libtcl8.6.so not available: " << dlerror();
    auto create = reinterpret_cast<Tcl_Interp *(*)()>(dlsym(tcl, "Tcl_CreateInterp"));
    auto destroy = reinterpret_cast<void (*)(Tcl_Interp *)>(dlsym(tcl, "Tcl_DeleteInterp"));
    auto eval = reinterpret_cast<int (*)(Tcl_Interp *, const char *)>(dlsym(tcl, "Tcl_Eval"));
    auto result = reinterpret_cast<const char *(*)(Tcl_Interp *)>(dlsym(tcl, "Tcl_GetStringResult"));
    ASSERT_TRUE(create && destroy && eval && result);
    Tcl_Interp *ip = create();
    // Script loads go to this interpreter. Without it the same script gave -3 in the test above.
    globcontrol.tclip = ip;

    std::string lib = write("lib.tcl", kTclScript);
    EXPECT_EQ(TSloadDynamic(&dl, nullptr, lib.c_str(), LOAD_SCRIPT, 0), 3);
    ASSERT_EQ(eval(ip, "kvortest_proc 2 3"), 0);
    EXPECT_STREQ(result(ip), "5");
    // For a script the name is looked for as a Tcl procedure, since there is no shared object to
    // search. For the same reason the entry's handle is null.
    EXPECT_EQ(TSverifyFunction(&dl, "kvortest_proc", nullptr), 1);
    EXPECT_EQ(dl.handle[0], nullptr);

    std::string broken = write("broken.tcl", "# a script with an unbalanced brace, long enough to be taken for a Tcl script\nproc x {\n");
    EXPECT_EQ(TSloadDynamic(&dl, nullptr, broken.c_str(), LOAD_SCRIPT, 0), -3);
    std::string message = result(ip);
    // A search from the end that may only start at position 0 is a prefix test: the message must
    // begin with this text and the script's path, whatever Tcl's own words after it are.
    EXPECT_EQ(message.rfind("Syntax error in Tcl function lib " + broken + " :", 0), 0u) << message;
    // The broken script added nothing; the one entry is still lib.tcl.
    EXPECT_EQ(dl.nfiles, 1);

    // The global pointer is cleared and the table emptied before the interpreter is destroyed, so
    // neither can refer to a deleted interpreter, not even when TearDown frees the table again.
    globcontrol.tclip = nullptr;
    TSfreeDynamicLoaderTable(&dl);
    destroy(ip);
}

TEST_F(Dynload, TableEntriesExclusiveLoadAndDeletion) {
    std::vector<std::string> mods;
    // Seven separate copies are needed because loading a path already in the table reuses its
    // entry. Six fill the table past its first chunk; the seventh is kept for the exclusive load.
    for (int i = 0; i < 7; ++i) mods.push_back(copy(KVOR_TEST_MODULE, "m" + std::to_string(i) + ".so"));
    for (int i = 0; i < 6; ++i) ASSERT_EQ(TSloadDynamic(&dl, nullptr, mods[i].c_str(), LOAD_LIB, 0), 2);
    EXPECT_EQ(dl.nfiles, 6);
    EXPECT_EQ(dl.nalloc, 2 * DLOAD_CHUNK);  // grown by 5 when full

    // deleting entry 0 keeps the later entries in order; deleting the last touches no other entry
    void *h1 = dl.handle[1];
    // After this, m1 to m5 stand at entries 0 to 4 and the vacated entry 5 is cleared. Deleting
    // entry 4 then removes m5 and leaves m4 at entry 3.
    ASSERT_EQ(TSunloadDynloadSlot(&dl, 0, 0), 1);
    EXPECT_EQ(dl.nfiles, 5);
    EXPECT_EQ(mods[1], dl.file[0]);
    EXPECT_EQ(dl.handle[0], h1);
    EXPECT_EQ(dl.file[5], nullptr);
    ASSERT_EQ(TSunloadDynloadSlot(&dl, 4, 0), 1);
    EXPECT_EQ(mods[4], dl.file[3]);
    // Four entries are left, so index 4 is now just past the end and is refused, as is a negative
    // index.
    EXPECT_EQ(TSunloadDynloadSlot(&dl, 4, 0), 0);
    EXPECT_EQ(TSdeleteDloadSlot(&dl, -1), 0);

    // an exclusive load leaves only the new file, at entry 0
    ASSERT_EQ(TSloadDynamic(&dl, nullptr, mods[6].c_str(), LOAD_OBJ, 1), 2);
    ASSERT_EQ(dl.nfiles, 1);
    EXPECT_EQ(mods[6], dl.file[0]);
    EXPECT_EQ(dl.origin[0], LOAD_OBJ);

    // A table that holds files is not copied: the call gives 0 and leaves the target empty. Once
    // dl has been freed, the same call succeeds, because there is nothing in it to share.
    Dload copyto;
    EXPECT_EQ(TScopyDynamicLoaderTable(&copyto, &dl), 0);
    EXPECT_EQ(copyto.nfiles, 0);
    EXPECT_EQ(copyto.file, nullptr);
    EXPECT_EQ(TSfreeDynamicLoaderTable(&dl), 1);
    EXPECT_EQ(dl.nfiles, 0);
    EXPECT_EQ(dl.nalloc, 0);
    EXPECT_EQ(TScopyDynamicLoaderTable(&copyto, &dl), 1);
    EXPECT_EQ(TSfreeDynamicLoaderTable(nullptr), 0);
    // An empty table has no loader kind to tell.
    EXPECT_EQ(TSdynamicLoaderType(&dl), LOAD_FAILED);
}

TEST_F(Dynload, StandardNameFormsOfFormatModules) {
    std::string mod = copy(KVOR_TEST_MODULE, "formats.so");
    ASSERT_EQ(TSloadDynamic(&dl, nullptr, mod.c_str(), LOAD_OBJ, 0), 2);
    // Each symbol is the name built from format and verb. Molconn-Z loses its hyphen, hyperchem
    // gets a capital, CML becomes Cml, and the last two forms are lower case with an underscore.
    struct Case {
        const char *format, *verb, *symbol;
    } cases[] = {
        {"SLN", "read", "TSreadSLNFile"},               // form 1
        {"Molconn-Z", "check", "TScheckMolconnZFile"},  // form 1, letters and digits only
        {"hyperchem", "skip", "TSskipHyperchemFile"},   // form 2
        {"CML", "write", "TSwriteCml"},                 // form 3
        {"Alchemy", "init", "alchemy_init"},            // form 4
        {"Cerius", "check", "check_cerius"},            // form 5, after forms 1 to 4 failed
    };
    for (const auto &c : cases) {
        void *fn = TSgetFunction(&dl, c.symbol);
        ASSERT_NE(fn, nullptr) << c.symbol;
        EXPECT_EQ(TScheckFunctionStandard(c.format, c.verb, fn, &dl), 1) << c.format;
        // The same address must fail for another verb, which shows that the check compares names
        // and does not accept just any function of the module.
        EXPECT_EQ(TScheckFunctionStandard(c.format, "close", fn, &dl), 0) << c.format;
    }
    // a function exported under another format's name does not pass
    EXPECT_EQ(TScheckFunctionStandard("Cerius", "read", TSgetFunction(&dl, "TSreadSLNFile"), &dl), 0);
    // With no function given there is nothing to object to, so the check passes.
    EXPECT_EQ(TScheckFunctionStandard("SLN", "read", nullptr, &dl), 1);
}

// readelf's file type of a real file: "DYN", "REL", "EXEC", or "" when it is no ELF file.
std::string readelf_type(const std::string &path) {
    // For a file that is not ELF the complaint goes to stderr and is thrown away. No type line is
    // printed then, and the result stays empty.
    std::string cmd = "readelf -h '" + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char line[512];
    std::string type;
    while (fgets(line, sizeof line, p)) {
        std::string s = line;
        size_t at = s.find("Type:");
        if (at != std::string::npos) {
            // From a line such as "Type:   DYN (Shared object file)" this skips the five
            // characters of the label and the blanks, then takes the word up to the next blank:
            // DYN.
            size_t b = s.find_first_not_of(" \t", at + 5);
            type = s.substr(b, s.find_first_of(" \t\n", b) - b);
        }
    }
    pclose(p);
    return type;
}

TEST_F(Dynload, ElfTestsAgreeWithReadelf) {
    std::vector<std::string> files = {KVOR_TEST_MODULE, KVOR_TEST_OBJECT, "/bin/sh", "/etc/passwd",
                                      "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                      "/usr/lib/x86_64-linux-gnu/crt1.o"};
    // Files missing on this machine are passed over, so the count is checked at the end; otherwise
    // the test could pass having compared almost nothing.
    int checked = 0;
    for (const auto &f : files) {
        if (access(f.c_str(), R_OK) != 0) continue;
        std::string type = readelf_type(f);
        // The expected value comes from readelf and not from the file's role: /bin/sh counts as a
        // shared object where it is built position-independent, and not where it is a
        // fixed-address program.
        EXPECT_EQ(TSfileIsSharedObject(f.c_str()), type == "DYN" ? 1 : 0) << f << " " << type;
        EXPECT_EQ(TSfileIsObject(f.c_str()), type == "REL" ? 1 : 0) << f << " " << type;
        ++checked;
    }
    EXPECT_GE(checked, 4);
    // an archive of objects is no ELF file itself
    EXPECT_EQ(TSfileIsObject("/usr/lib/x86_64-linux-gnu/libz.a"), 0);
    EXPECT_EQ(TSfileIsArchive("/usr/lib/x86_64-linux-gnu/libz.a"), 1);
    // A file that cannot be examined gives -1, to be told apart from 0 for a file that is
    // something else.
    EXPECT_EQ(TSfileIsSharedObject((dir / "absent").c_str()), -1);
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x escape. The file has the right magic but is only four bytes long.
    EXPECT_EQ(TSfileIsObject(write("tiny", "\x7f" "ELF").c_str()), 0);  // fewer than 30 bytes
}

TEST_F(Dynload, NewestNumberedSharedLibrary) {
    // In the second case 10 beats 2 in the second number, though it sorts lower as text. In the
    // third, 1.0.1 beats 1 because it goes on after an equal start.
    struct Case {
        std::vector<std::string> versions;
        std::string newest;
    } cases[] = {
        {{"1.2", "1.10", "2"}, "2"},
        {{"1.2", "1.10"}, "1.10"},  // compared number by number
        {{"1", "1.0.1", "0.9"}, "1.0.1"},
        {{"3.x", "1"}, "1"},        // a version that is no number is passed over
    };
    for (const auto &c : cases) {
        // Each case has its own directory, so that versions from one case cannot win in another.
        fs::path sub = dir / ("v" + c.newest);
        fs::create_directory(sub);
        for (const auto &v : c.versions) fs::copy_file(KVOR_TEST_MODULE, sub / ("typex_x.so." + v));
        char so[4096] = "", ar[4096] = "";
        // The result is 1 when only the shared library is found, 3 when its archive is found as
        // well, and 0 when there is neither, as for a directory that does not exist.
        EXPECT_EQ(TSfindSharedLibrary(so, ar, sub.c_str(), "typex_x"), 1);
        EXPECT_EQ(std::string(so), (sub / ("typex_x.so." + c.newest)).string());
        fs::remove_all(sub);
    }
    // the companion archive of the same base name and version
    fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.a", dir / "libq.sa.4");
    fs::copy_file(KVOR_TEST_MODULE, dir / "libq.so.4");
    char so[4096] = "", ar[4096] = "";
    // The base name may already end in a dot: "libq." still finds libq.so.4, and libq.sa.4 beside
    // it.
    EXPECT_EQ(TSfindSharedLibrary(so, ar, dir.c_str(), "libq."), 3);
    EXPECT_EQ(std::string(ar), (dir / "libq.sa.4").string());
    EXPECT_EQ(TSfindSharedLibrary(so, ar, (dir / "none").c_str(), "libq"), 0);
}

TEST(DldErrors, MessagesByCode) {
    // Code 0 means no error and gives no text. Codes 1 and 16 have messages of their own; 17 and
    // negative codes get the general one.
    EXPECT_EQ(dld_error_msg(0), nullptr);
    EXPECT_STREQ(dld_error_msg(1), "cannot open file [DLD_ENOFILE]");
    EXPECT_STREQ(dld_error_msg(16), "undefined symbol [DLD_EUDNEFSYM]");
    EXPECT_STREQ(dld_error_msg(17), "undefined dld error");
    EXPECT_STREQ(dld_error_msg(-4), "undefined dld error");
}

TEST_F(Dynload, InitDldFindsTheProgramAndLeavesTheCurrentDirectoryOffPath) {
    // A copy is kept because the pointer from getenv may become invalid once the environment is
    // changed.
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    globcontrol.dynload = 0;
    // With dynamic loading off the call succeeds even for a program that does not exist, and PATH
    // stays as it was.
    EXPECT_EQ(TSinitDld("/no/such/program", nullptr), 1);
    EXPECT_EQ(saved, getenv("PATH"));
    globcontrol.dynload = 1;
    ASSERT_EQ(mdata.script, nullptr);
    EXPECT_EQ(TSinitDld("/bin/sh", nullptr), 1);
    std::string path = getenv("PATH");
    // The current directory must not have been put in front of the search path, where it would
    // take precedence over the system's directories.
    EXPECT_NE(path.rfind(".:", 0), 0u) << path;
    EXPECT_NE(path.find(":/bin"), std::string::npos);
    // PATH is put back between the calls so that the failing search starts from the original
    // value, and once more at the end for the tests that follow.
    setenv("PATH", saved.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TSinitDld("kvortest-no-such-program", nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kvor: cannot find executable `kvortest-no-such-program'.\n");
    setenv("PATH", saved.c_str(), 1);
}

// Adds a definition with a loader table of its own (ps->dload, apart from dl) and a slot that
// receives the loaded function's address. Setup runs the base first and teardown runs it last,
// with the definition's table freed before the definition.
class DynamicFunction : public Dynload {
protected:
    PropStaticP ps = nullptr;
    PropCompFunc slot = nullptr;
    void SetUp() override {
        Dynload::SetUp();
        ps = TSallocatePropDefinition(nullptr, 1);
        ASSERT_NE(ps, nullptr);
        strrpl(&ps->pfuncname, "kvortest_compute");
    }
    void TearDown() override {
        TSfreeDynamicLoaderTable(&ps->dload);
        TSfreePropDefinition(ps);
        Dynload::TearDown();
    }
    // The codes in the order they were reported, so that a single comparison checks both their
    // number and their values.
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto &r : g_reports) out.push_back(r.code);
        return out;
    }
};

TEST_F(DynamicFunction, LoadReloadUnload) {
    std::string mod = copy(KVOR_TEST_MODULE, "compute.so");
    strrpl(&ps->pfuncofile, mod.c_str());
    ASSERT_EQ(TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink), 1) << (g_reports.empty() ? "" : g_reports[0].text);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot(nullptr), 1);
    EXPECT_TRUE(ps->pstatus & PSTAT_FUNC_LOADED);
    EXPECT_EQ(ps->dload.nfiles, 1);

    touch_later(mod, 5);
    // The slot is passed again because a reload may place the function elsewhere; an address from
    // before the reload must not be used.
    ASSERT_EQ(TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink), 1);
    EXPECT_EQ(ps->dload.nfiles, 1);
    EXPECT_EQ(slot(nullptr), 1);

    // The load delivered the address through slot. It is stored in the definition here so that the
    // unload can be seen to clear it; slot itself keeps the old address and is not called again.
    ps->pfunc = slot;
    EXPECT_EQ(TSunloadPropCompFunctions(ps), 1);
    EXPECT_EQ(ps->pfunc, nullptr);
    EXPECT_EQ(ps->pstatus & (PSTAT_FUNC_LOADED | PSTAT_LIB_LOADED), 0u);
    EXPECT_EQ(ps->dload.nfiles, 0);
    EXPECT_TRUE(g_reports.empty());
}

// Two definitions computed by one module file: a request finds the file changed and loads it
// again, but a computation nested in a request does not inspect the file the request found
// unchanged (a change in between is taken up by the next request).
struct Nested {
    PropStaticP inner = nullptr;
    EnsP ep = nullptr;
    std::string module;
    long inner_stamp = -1;
    int inner_result = -1;
};
Nested g_nested;

TEST_F(DynamicFunction, ModuleFileIsInspectedOncePerRequest) {
    g_nested.module = copy(KVOR_TEST_MODULE, "request.so");
    // Both definitions name the same function in the same file, but each keeps its own loader
    // table and so its own time stamp.
    auto define = [](const char *name) {
        PropStaticP p = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
        p->pvtype = P_INT;
        p->pftype = PF_DYNC;
        p->pflags = PFLAG_NOSIGHANDLER | PFLAG_NOTIMEOUT;
        strrpl(&p->pfuncname, "kvortest_compute");
        strrpl(&p->pfuncofile, g_nested.module.c_str());
        return p;
    };
    PropStaticP outer = define("E_DYNOUTER");
    g_nested.inner = define("E_DYNINNER");
    g_nested.ep = TScreateEns(nullptr, 0);
    // One computation each loads the module into both tables, so the requests below start from a
    // file already known to both.
    ASSERT_EQ(TSneedPS(g_nested.inner, g_nested.ep, nullptr, 0, &g_sink, nullptr), 1);
    ASSERT_EQ(TSneedPS(outer, g_nested.ep, nullptr, 0, &g_sink, nullptr), 1);
    const long loaded = g_nested.inner->dload.tstamp[0];

    g_inside_module = [] {
        g_inside_module = nullptr;  // the nested computation runs the function too
        struct stat st;
        stat(g_nested.module.c_str(), &st);
        struct timeval tv[2] = {{st.st_mtime + 5, 0}, {st.st_mtime + 5, 0}};
        utimes(g_nested.module.c_str(), tv);
        // Recalculation is asked for because the value was computed before; without it the nested
        // request might never reach the module. The stamp is read right after, while the outer
        // request is still running.
        g_nested.inner_result = TSneedPS(g_nested.inner, g_nested.ep, nullptr, PCF_RECALC, &g_sink, nullptr);
        g_nested.inner_stamp = g_nested.inner->dload.tstamp[0];
    };
    // The outer request finds the file unchanged and runs the module's function, whose call to
    // kvortest_host_value fires the hook. The hook moves the file's time on by 5 and computes the
    // inner definition, yet both stamps must still equal the one from before.
    ASSERT_EQ(TSneedPS(outer, g_nested.ep, nullptr, PCF_RECALC, &g_sink, nullptr), 1);
    EXPECT_EQ(g_nested.inner_result, 1);
    EXPECT_EQ(g_nested.inner_stamp, loaded);
    EXPECT_EQ(outer->dload.tstamp[0], loaded);

    // A request of its own looks at the file again and takes up the change. The outer definition's
    // table does not follow from that; it needs its own request below.
    ASSERT_EQ(TSneedPS(g_nested.inner, g_nested.ep, nullptr, PCF_RECALC, &g_sink, nullptr), 1);
    EXPECT_EQ(g_nested.inner->dload.tstamp[0], loaded + 5);
    ASSERT_EQ(TSneedPS(outer, g_nested.ep, nullptr, PCF_RECALC, &g_sink, nullptr), 1);
    EXPECT_EQ(outer->dload.tstamp[0], loaded + 5);
    EXPECT_TRUE(g_reports.empty());
    g_inside_module = nullptr;
    TSdestroyEns(g_nested.ep, nullptr);
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_DYNOUTER"), nullptr);
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_DYNINNER"), nullptr);
}

TEST_F(DynamicFunction, ModuleFoundOnTheObjectSearchPath) {
    copy(KVOR_TEST_MODULE, "kvortest_found.so");
    char *saved = globcontrol.obj_autopath;
    // obj_autopath will point into this string's buffer, so the string has to stay alive and
    // unchanged until the old pointer is put back.
    std::string list = dir.string();
    globcontrol.obj_autopath = list.data();
    // No directory and no suffix: the search path supplies the one, the loader the other.
    strrpl(&ps->pfuncofile, "kvortest_found");
    EXPECT_EQ(TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink), 1);
    ASSERT_EQ(ps->dload.nfiles, 1);
    EXPECT_EQ((dir / "kvortest_found.so").string(), ps->dload.file[0]);
    globcontrol.obj_autopath = saved;
}

TEST_F(DynamicFunction, FailuresReportTheirErrors) {
    // Each row must end in exactly one report with the given code, its text naming the cause. The
    // rows differ in how far the load gets: switched off, no module named, not found, refused by
    // the linker, not linkable, no interpreter, and finally loaded but without the function.
    struct Case {
        const char *label;
        std::string module;
        const char *function;
        int dynload;
        int code;
        const char *text;
    } cases[] = {
        {"disabled", copy(KVOR_TEST_MODULE, "a.so"), "kvortest_compute", 0, 144, "Dynamic loading disabled"},
        {"no module", "", "kvortest_compute", 1, 105, "kvortest_compute"},
        {"not found", "kvortest_absent_module", "kvortest_compute", 1, 118, "kvortest_absent_module"},
        {"missing symbol", copy(KVOR_TEST_MISSING_MODULE, "b.so"), "kvortest_missing", 1, 136, "kvortest_nowhere_defined"},
        {"object file", copy(KVOR_TEST_OBJECT, "c.o"), "kvortest_object_compute", 1, 84, "cannot be linked on this system"},
        {"tcl file", write("d.tcl", kTclScript), "kvortest_proc", 1, 137, "Nonspecific loader error"},
        {"no function", copy(KVOR_TEST_MODULE, "e.so"), "kvortest_absent", 1, 85, "kvortest_absent"},
    };
    char *saved = globcontrol.obj_autopath;
    std::string list = dir.string();
    globcontrol.obj_autopath = list.data();
    for (const auto &c : cases) {
        g_reports.clear();
        globcontrol.dynload = c.dynload;
        strrpl(&ps->pfuncofile, c.module.c_str());
        slot = nullptr;
        EXPECT_EQ(TSloadDynamicFunction(ps, c.function, &slot, &g_sink), 0) << c.label;
        // Stops the test unless there is exactly one report, so the index on the next line is
        // valid.
        ASSERT_EQ(codes(), std::vector<int>{c.code}) << c.label;
        EXPECT_NE(g_reports[0].text.find(c.text), std::string::npos) << c.label << ": " << g_reports[0].text;
        EXPECT_EQ(slot, nullptr) << c.label;
        // Each row starts with an empty table, so a file loaded for one cannot answer for the
        // next.
        TSfreeDynamicLoaderTable(&ps->dload);
    }
    globcontrol.obj_autopath = saved;
}

// A module file of long ago, so that any change gives it a later modification time.
constexpr long kAged = 1000000000;
// Sets a fixed whole-second time, which the tests can then compare with a stamp exactly.
void age(const std::string &path) {
    struct timeval tv[2] = {{kAged, 0}, {kAged, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

std::set<int> descriptors() {
    std::set<int> fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        // Listing the directory needs a descriptor that appears in its own listing. It is left
        // out, since it is closed before the set is returned.
        const int own = dirfd(d);
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.insert(std::atoi(e->d_name));
        closedir(d);
    }
    return fds;
}

// Every way of changing a loaded module's file is seen by the very next load, by the request's
// quick check as by the loader table; until then a load finds the file unchanged and loads
// nothing. A file that cannot be inspected counts as unchanged for the table, and the request no
// longer finds its module. The descriptors the loader keeps meanwhile are closed on exec and go
// with the last entry.
TEST_F(DynamicFunction, EveryChangeOfTheModuleFileIsSeenByTheNextLoad) {
    const std::string fresh = copy(KVOR_TEST_MODULE, "fresh.so");
    // Puts a new copy at a path, making its directories first. The copy gets the current time, far
    // later than kAged, so it counts as changed.
    auto place = [&](const fs::path &at) {
        fs::create_directories(at.parent_path());
        fs::copy_file(fresh, at, fs::copy_options::overwrite_existing);
    };
    enum Seen { RELOADED, MISSING };
    struct Case {
        const char *label;
        const char *module;  // under the case's own directory; "link" leads to "a"
        std::function<void(const fs::path &)> change;
        Seen seen;
    };
    const Case cases[] = {
        {"touched", "sub/mod.so", [](const fs::path &d) { utimes((d / "sub/mod.so").c_str(), nullptr); }, RELOADED},
        {"written", "sub/mod.so", [](const fs::path &d) { std::ofstream(d / "sub/mod.so", std::ios::app) << "x"; },
         RELOADED},
        {"renamed over", "sub/mod.so",
         [&](const fs::path &d) {
             // Built beside the old file and moved over it, so the path leads to a different file
             // while the old one is never written to.
             place(d / "sub/new.so");
             fs::rename(d / "sub/new.so", d / "sub/mod.so");
         },
         RELOADED},
        {"directory replaced", "sub/mod.so",
         [&](const fs::path &d) {
             // The module's own directory is swapped for another one. Nothing happens to the file
             // inside the old directory, so watching only that file or that directory would not be
             // enough.
             place(d / "sub2/mod.so");
             fs::rename(d / "sub", d / "old");
             fs::rename(d / "sub2", d / "sub");
         },
         RELOADED},
        {"link turned", "link/mod.so",
         [&](const fs::path &d) {
             // Renaming acts on the link itself, so "link" now leads to b instead of a. Neither of
             // the two directories nor the old module is touched.
             place(d / "b/mod.so");
             fs::create_directory_symlink("b", d / "link2");
             fs::rename(d / "link2", d / "link");
         },
         RELOADED},
        {"deleted", "sub/mod.so", [](const fs::path &d) { fs::remove(d / "sub/mod.so"); }, MISSING},
        {"directory deleted", "sub/mod.so", [](const fs::path &d) { fs::remove_all(d / "sub"); }, MISSING},
    };
    // Taken before any load, as the baseline for telling the loader's descriptors from the
    // process's other ones.
    const std::set<int> before = descriptors();
    int n = 0;
    for (const Case &c : cases) {
        const fs::path home = dir / std::to_string(n++);
        // For the link case the real file goes into "a", and the module is then reached only
        // through the link.
        place(home / (std::string(c.module).rfind("link", 0) == 0 ? "a/mod.so" : c.module));
        if (std::string(c.module).rfind("link", 0) == 0) fs::create_directory_symlink("a", home / "link");
        const std::string path = (home / c.module).string();
        age(path);
        // Every case is run along two routes: through a definition with its own table, and through
        // a bare loader table. Both must notice the same changes.
        PropStaticP def = TSallocatePropDefinition(nullptr, 1);
        strrpl(&def->pfuncname, "kvortest_compute");
        strrpl(&def->pfuncofile, path.c_str());
        PropCompFunc fn = nullptr;
        Dload table;
        TSinitDynamicLoaderTable(&table);
        g_reports.clear();
        ASSERT_EQ(TSloadDynamicFunction(def, def->pfuncname, &fn, &g_sink), 1) << c.label;
        ASSERT_EQ(TSloadDynamic(&table, nullptr, path.c_str(), LOAD_OBJ, 0), 2) << c.label;
        void *const handle = table.handle[0];
        // Repeated so that not only the first check after loading but also the later ones find the
        // file unchanged. The stamps and the handle compared below show that nothing was loaded
        // again.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(TSloadDynamicFunction(def, def->pfuncname, &fn, &g_sink), 1) << c.label;
            EXPECT_EQ(TSloadDynamic(&table, nullptr, path.c_str(), LOAD_OBJ, 0), 2) << c.label;
        }
        EXPECT_EQ(def->dload.tstamp[0], kAged) << c.label;
        EXPECT_EQ(table.tstamp[0], kAged) << c.label;
        EXPECT_EQ(table.handle[0], handle) << c.label;
        for (int fd : descriptors())
            if (!before.count(fd)) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.label << ": " << fd;

        c.change(home);
        if (c.seen == RELOADED) {
            EXPECT_EQ(TSloadDynamicFunction(def, def->pfuncname, &fn, &g_sink), 1) << c.label;
            EXPECT_GT(def->dload.tstamp[0], kAged) << c.label;
            EXPECT_EQ(TSloadDynamic(&table, nullptr, path.c_str(), LOAD_OBJ, 0), 2) << c.label;
            EXPECT_GT(table.tstamp[0], kAged) << c.label;
        } else {
            EXPECT_EQ(TSloadDynamicFunction(def, def->pfuncname, &fn, &g_sink), 0) << c.label;
            // Exactly one report: the repeated loads before the change must have reported nothing.
            EXPECT_EQ(codes(), std::vector<int>{118}) << c.label;
            // The bare table still answers 2 and keeps its old stamp and handle, so a module in
            // use survives the loss of its file.
            EXPECT_EQ(TSloadDynamic(&table, nullptr, path.c_str(), LOAD_OBJ, 0), 2) << c.label;
            EXPECT_EQ(table.tstamp[0], kAged) << c.label;
            EXPECT_EQ(table.handle[0], handle) << c.label;
            // back again: loaded anew
            place(path);
            EXPECT_EQ(TSloadDynamic(&table, nullptr, path.c_str(), LOAD_OBJ, 0), 2) << c.label;
            EXPECT_GT(table.tstamp[0], kAged) << c.label;
        }
        // One more load after the change settles to unchanged, and the file still has only one
        // entry.
        EXPECT_EQ(TSloadDynamic(&table, nullptr, path.c_str(), LOAD_OBJ, 0), 2) << c.label;
        EXPECT_EQ(table.nfiles, 1) << c.label;
        TSfreeDynamicLoaderTable(&table);
        TSfreeDynamicLoaderTable(&def->dload);
        TSfreePropDefinition(def);
    }
    // Compared after all cases, so a single descriptor left open by any of them would show.
    EXPECT_EQ(descriptors(), before);
}

// What a child process learns of changes is its own: its parent still sees them at its next load.
// In a mount namespace of its own (where the test may make one), a file system mounted on the
// module's directory is seen as the change it is.
TEST_F(DynamicFunction, ChangesSeenInAChildAndAfterAMount) {
    const std::string mod = (dir / "sub" / "mod.so").string();
    fs::create_directory(dir / "sub");
    fs::copy_file(KVOR_TEST_MODULE, mod);
    age(mod);
    strrpl(&ps->pfuncofile, mod.c_str());
    ASSERT_EQ(TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink), 1);
    // The second load takes the path for an unchanged file, so that the child below inherits a
    // table that has already been checked once.
    ASSERT_EQ(TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink), 1);
    ASSERT_EQ(ps->dload.tstamp[0], kAged);

    // Runs the body in a forked copy of the process and returns its result as an exit status, or
    // -1 if the child did not exit normally. _exit skips the destructors and exit handlers, so the
    // child does not clean up what belongs to the parent.
    auto in_child = [&](const std::function<int()> &body) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The child touches the file and reloads it in its own copy of the table. The parent's table
    // still has the old stamp, so its next load must find the change for itself.
    EXPECT_EQ(in_child([&] {
                  utimes(mod.c_str(), nullptr);
                  const bool seen = TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink) == 1 &&
                                    ps->dload.tstamp[0] > kAged;
                  return seen ? 0 : 1;
              }),
              0);
    EXPECT_EQ(TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink), 1);
    EXPECT_GT(ps->dload.tstamp[0], kAged);
    // Only a later time than the recorded one counts as a change, so setting the file back does
    // not cause a reload and the newer stamp stays.
    age(mod);
    EXPECT_EQ(TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink), 1);  // an older time: unchanged
    EXPECT_GT(ps->dload.tstamp[0], kAged);

    // Results of the child: 0 the change was seen, 1 it was not, 2 the mounts are not permitted, 3
    // or 4 the first or second load before the mount went wrong.
    const int mounted = in_child([&] {
        // The inherited entry has a newer stamp than the aged file and would be kept as unchanged.
        // Emptying the table makes the next load record kAged.
        TSfreeDynamicLoaderTable(&ps->dload);
        age(mod);
        // A new namespace may still pass mounts on to the one it came from, so the whole tree is
        // made private first. The file system mounted below then stays inside the child and goes
        // away with it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 2;
        if (TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink) != 1 || ps->dload.tstamp[0] != kAged) return 3;
        if (TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink) != 1 || ps->dload.tstamp[0] != kAged) return 4;
        if (mount("kvortest", (dir / "sub").c_str(), "tmpfs", 0, nullptr) != 0) return 2;
        // The mount hides the old directory, so this creates a new file at the same path. The
        // module underneath is unchanged; only what the path leads to is different.
        fs::copy_file(KVOR_TEST_MODULE, mod);
        const bool seen = TSloadDynamicFunction(ps, ps->pfuncname, &slot, &g_sink) == 1 && ps->dload.tstamp[0] > kAged;
        return seen ? 0 : 1;
    });
    if (mounted == 2) GTEST_SKIP() << "no mount namespace of its own for the test";
    EXPECT_EQ(mounted, 0);
    EXPECT_TRUE(g_reports.empty());
}

}  // namespace
