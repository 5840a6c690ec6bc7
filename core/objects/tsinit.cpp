// Start-up of the core library: the settings record, host and user facts, search paths.
#include "kvor.h"
#include "objects/tsinit_internal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Fills the process-wide records globcontrol and mdata at start-up. TSinit drives the sequence:
// streams, host and user facts, element order, search paths, then the property, filter and alias
// registries and the base dataset. String settings begin as static text and become heap copies;
// settle handles both kinds by looking the pointer up in kStringSettings. Environment variables
// link the steps: OS and HOME are set before TSresolvePaths runs, and that sets TAVRIXHOME and
// DATADIR before it expands the search lists naming them. An embedded start skips the host
// lookups, the changes to OS and HOME, the key and the RPC registry.
extern char **environ;

#ifndef KVOR_BUILD_BASEDIR
// Fallback for builds that do not define the directory themselves. It ends up in basedir only when
// neither TAVRIXHOME nor located_basedir supplies a directory.
#define KVOR_BUILD_BASEDIR "/usr/local/lib/tavrix"
#endif

namespace {

// Built-in defaults of the string settings. Start-up replaces them by heap copies; the
// literals themselves are never freed (see replace_setting).
constexpr const char kTclpath[] =
    "$DATADIR $DATADIR/tcl8.0 $DATADIR/tclx8.0 $DATADIR/tk8.0 $DATADIR/tkx8.0 . $TAVRIX_PACKAGEDIR";
constexpr const char kTclinit[] = "tk.tcl:tavrix.tcl";
constexpr const char kTclworkdir[] = ".";
constexpr const char kUncompress[] = "/usr/bin/gunzip";
constexpr const char kStaticLibc[] = "/lib/libc.a";
constexpr const char kStaticLibm[] = "/lib/libm.a";
// Not a member of kExpandedLists, so TSresolvePaths copies this text to the heap but leaves its
// $OS unexpanded.
constexpr const char kStaticLibkvor[] = "@@/LIB/$OS/libkvor.a";
// No web directories are listed: modules and definitions fetched from a web server would run
// unverified code, so a site adds such URLs to its own lists when it wants them.
constexpr const char kPropAutopath[] =
    "$HOME/.tscache $TAVRIX_PROPERTYDIR . $DATADIR/props $TAVRIXHOME/PROPS /usr/local/lib/tavrix/props "
    "$USER@localhost TAVRIX@localhost";
constexpr const char kFilterAutopath[] =
    "$HOME/.tscache . $DATADIR/filters $TAVRIXHOME/FILTERS $USER@localhost TAVRIX@localhost";
constexpr const char kObjAutopath[] =
    "$HOME/.tscache . $TAVRIXHOME/OBJ/$OS $DATADIR/modules $TAVRIXHOME/MODULES/OBJ/$OS "
    "/usr/local/lib/tavrix/modules";
constexpr const char kSourceAutopath[] =
    ". $DATADIR/modules $TAVRIXHOME/MODULES/* $TAVRIXHOME/CMDX/* $TAVRIXHOME/TYPEX/* $TAVRIXHOME/FILEX/*";
constexpr const char kExecAutopath[] = "$DATADIR $TAVRIXHOME/BIN/$OS $TAVRIXHOME/BIN";
constexpr const char kTestdataAutopath[] = "$HOME/.tscache . $TAVRIXHOME/TESTFILES";
constexpr const char kAuxdataAutopath[] = "$HOME/.tscache . $DATADIR $DATADIR/velund $TAVRIXHOME/DATA";
// The four module lists differ only in the variable naming their own directory. It is spliced in
// by joining adjacent string literals, so dirvar must itself be a quoted literal and not a pointer
// or constant.
#define KVOR_MODULE_PATH(dirvar)                                                                  \
    "$HOME/.tscache . " dirvar " $TAVRIXHOME/OBJ/$OS $DATADIR/modules /usr/local/lib/tavrix/modules " \
    "$USER@localhost TAVRIX@localhost"
constexpr const char kTypexAutopath[] = KVOR_MODULE_PATH("$TAVRIX_TYPEXDIR");
constexpr const char kFilexAutopath[] = KVOR_MODULE_PATH("$TAVRIX_FILEXDIR");
constexpr const char kCmdxAutopath[] = KVOR_MODULE_PATH("$TAVRIX_CMDXDIR");
constexpr const char kObjxAutopath[] = KVOR_MODULE_PATH("$TAVRIX_OBJXDIR");
#undef KVOR_MODULE_PATH
constexpr const char kToolAutopath[] =
    "$HOME/.tscache . $TAVRIX_TOOLDIR $DATADIR/tools $TAVRIXHOME/tools /usr/local/tavrix/lib/tools "
    "$USER@localhost TAVRIX@localhost";
constexpr const char kScriptAutopath[] = ". $TAVRIX_SCRIPTDIR $DATADIR/scripts $TAVRIXHOME/DISPLAYS $DATADIR/scripts";
constexpr const char kTrustedScriptPath[] = "file:/$DATADIR/scripts";
constexpr const char kPackagePath[] = "/usr/local/lib/tavrix/lib $TAVRIX_PACKAGEDIR $TAVRIXHOME/LIB/$OS $DATADIR/lib";
// TSresolvePaths compares globcontrol.basedir with the address of this array to learn whether a
// host has already chosen a directory. Equal text at another address counts as a choice.
constexpr const char kBasedir[] = KVOR_BUILD_BASEDIR;
// Resolved on its own with strresolve, like kDblogfile, since it is a single value and not a list
// of places.
constexpr const char kDatabase[] = "$USER";
constexpr const char kDbhost[] = "localhost";
constexpr const char kDboption[] = "";
constexpr const char kDbtty[] = "/dev/console";
constexpr const char kDbrealm[] = "";
constexpr const char kDbdownload[] = "$TAVRIXHOME/DATA/pgfiles/$OS/standard.pq";
constexpr const char kDblogfile[] = "$TAVRIXHOME/LOG/dblog";
constexpr const char kLineprinter[] = "lp -dlp";
constexpr const char kLaserprinter[] = "lp -dlaser";

// The record's fields are plain char pointers, so the const is cast away here. The text stays
// read-only: it must be neither written through the field nor freed.
char *literal(const char *text) { return const_cast<char *>(text); }

}  // namespace

extern "C" {

// The initializers must follow the order of the fields in Globcontrol, as C++ requires for
// designated initializers, so a new field goes at the same place in both. Until TSresolvePaths has
// run, the string fields point to static text; code that changes one earlier must use
// TSreplaceStringSetting, not free or strrpl. The descriptors start at -1 because 0 is a valid
// descriptor.
Globcontrol globcontrol = {
    .nulldev_fp = nullptr,
    .console_fp = nullptr,
    .tty_fp = nullptr,
    .window_fp = nullptr,
    .stderr_fp = nullptr,
    .stdout_fp = nullptr,
    .tclip = nullptr,
    .isplugin = 0,
    .brenk_compat = 1,
    .tclpath = literal(kTclpath),
    .tclinit = literal(kTclinit),
    .tclworkdir = literal(kTclworkdir),
    .tclmfhash = nullptr,
    .tclqhash = nullptr,
    .tclehash = nullptr,
    .tclbhash = nullptr,
    .tclrhash = nullptr,
    .tcltbhash = nullptr,
    .tclthash = nullptr,
    .tclerrfunc = nullptr,
    .maxrings = 1000,
    .dynload = 0,
    .norpc = 0,
    .nopdefexport = 0,
    .rpcstatus = 0,
    .rpcchannel = nullptr,
    .interrupted = 0,
    .uncompress = literal(kUncompress),
    .static_libc = literal(kStaticLibc),
    .static_libm = literal(kStaticLibm),
    .static_libkvor = literal(kStaticLibkvor),
    .tracelevel = 0,
    .tcl_standard_trace = 2000,
    .nofilex = 0,
    .molbond = 274,
    .ringbond = 18,
    .persbond = 274,
    .ringset = 1,
    .default_readscope = 1,
    .default_ignore_atom_invis = 1,
    .default_hadd_input = 2,
    .default_hadd_output = 2,
    .default_outputlevel = 2,
    .prop_db = {},
    .rpc_db = nullptr,
    .recursion = 0,
    .prop_autopath = literal(kPropAutopath),
    .filter_autopath = literal(kFilterAutopath),
    .obj_autopath = literal(kObjAutopath),
    .source_autopath = literal(kSourceAutopath),
    .exec_autopath = literal(kExecAutopath),
    .testdata_autopath = literal(kTestdataAutopath),
    .auxdata_autopath = literal(kAuxdataAutopath),
    .typex_autopath = literal(kTypexAutopath),
    .filex_autopath = literal(kFilexAutopath),
    .cmdx_autopath = literal(kCmdxAutopath),
    .objx_autopath = literal(kObjxAutopath),
    .tool_autopath = literal(kToolAutopath),
    .script_autopath = literal(kScriptAutopath),
    .trusted_script_path = literal(kTrustedScriptPath),
    .package_path = literal(kPackagePath),
    .url = nullptr,
    .basedir = literal(kBasedir),
    .datadir = nullptr,
    .dbautomode = 1,
    .database = literal(kDatabase),
    .dbhost = literal(kDbhost),
    .dboption = literal(kDboption),
    .dbtty = literal(kDbtty),
    .dbrealm = literal(kDbrealm),
    .dbdownload = literal(kDbdownload),
    .dbport = 5432,
    .dblogmode = 0,
    .dblogfile = literal(kDblogfile),
    .dblogfp = nullptr,
    .lineprinter = literal(kLineprinter),
    .laserprinter = literal(kLaserprinter),
    .trace = 0,
    .startmap = 0,
    .endmap = 20000000,
    .browser = {BROWSER_MOSAIC, 0, 16521, -1, 8081, 0},
    .asyncport = 0,
    .asyncfd = -1,
    .starttime = 0,
    .cache_lifetime = 86400,
    .pvbuflen = 200000,
    .prop_autoload_func = prop_autoload,
    .filter_autoload_func = filter_autoload,
    .sync_from_server = 0,
    .curprop = nullptr,
    .curerrfp = nullptr,
    .rpc_ep = nullptr,
    .jmpbuf = {},
    .errorinfo = {},
    .dlderrorcode = 0,
    .lastobjdb = {},
    .alias = {},
    .server_maxrequest = 16L << 20,
    .server_maxchildren = 1024,
};

MachineData mdata = {};

int esymbol_sequence[103] = {};

Dataset basedataset;

}  // extern "C"

namespace {

// Includes the terminating null, because the expansion calls are given the size of the whole
// array.
constexpr size_t kPathBuffer = 1024;   // work buffer of every path expansion
constexpr size_t kTrustLine = 1023;    // longest trust-file line taken
constexpr size_t kResolvLine = 79;     // longest resolver line taken
// Stands in for the program file's modification time in mdata.date when that file cannot be
// examined, and so is in seconds since the epoch like st_mtime.
constexpr long kDefaultReleaseDate = 894278844;

// Every string setting with its built-in default. A slot that still holds its default points
// to static text, which must never be freed.
struct StringSetting {
    // A pointer to member, so that one loop can visit the settings of globcontrol without naming
    // each.
    char *Globcontrol::*field;
    const char *builtin;
};
// Each string setting that starts with a built-in text needs its row here. Without one, settle
// would take the static text for a heap string and hand it to strrpl or free. The fields url and
// datadir have no row because they start as null.
const StringSetting kStringSettings[] = {
    {&Globcontrol::tclpath, kTclpath},
    {&Globcontrol::tclinit, kTclinit},
    {&Globcontrol::tclworkdir, kTclworkdir},
    {&Globcontrol::uncompress, kUncompress},
    {&Globcontrol::static_libc, kStaticLibc},
    {&Globcontrol::static_libm, kStaticLibm},
    {&Globcontrol::static_libkvor, kStaticLibkvor},
    {&Globcontrol::prop_autopath, kPropAutopath},
    {&Globcontrol::filter_autopath, kFilterAutopath},
    {&Globcontrol::obj_autopath, kObjAutopath},
    {&Globcontrol::source_autopath, kSourceAutopath},
    {&Globcontrol::exec_autopath, kExecAutopath},
    {&Globcontrol::testdata_autopath, kTestdataAutopath},
    {&Globcontrol::auxdata_autopath, kAuxdataAutopath},
    {&Globcontrol::typex_autopath, kTypexAutopath},
    {&Globcontrol::filex_autopath, kFilexAutopath},
    {&Globcontrol::cmdx_autopath, kCmdxAutopath},
    {&Globcontrol::objx_autopath, kObjxAutopath},
    {&Globcontrol::tool_autopath, kToolAutopath},
    {&Globcontrol::script_autopath, kScriptAutopath},
    {&Globcontrol::trusted_script_path, kTrustedScriptPath},
    {&Globcontrol::package_path, kPackagePath},
    {&Globcontrol::basedir, kBasedir},
    {&Globcontrol::database, kDatabase},
    {&Globcontrol::dbhost, kDbhost},
    {&Globcontrol::dboption, kDboption},
    {&Globcontrol::dbtty, kDbtty},
    {&Globcontrol::dbrealm, kDbrealm},
    {&Globcontrol::dbdownload, kDbdownload},
    {&Globcontrol::dblogfile, kDblogfile},
    {&Globcontrol::lineprinter, kLineprinter},
    {&Globcontrol::laserprinter, kLaserprinter},
};

// The search lists expanded element by element, in the order they are settled.
char *Globcontrol::*const kExpandedLists[] = {
    &Globcontrol::tclpath,           &Globcontrol::prop_autopath,   &Globcontrol::filter_autopath,
    &Globcontrol::obj_autopath,      &Globcontrol::source_autopath, &Globcontrol::exec_autopath,
    &Globcontrol::testdata_autopath, &Globcontrol::auxdata_autopath, &Globcontrol::typex_autopath,
    &Globcontrol::cmdx_autopath,     &Globcontrol::filex_autopath,  &Globcontrol::script_autopath,
    &Globcontrol::trusted_script_path, &Globcontrol::tool_autopath, &Globcontrol::package_path,
    &Globcontrol::dbdownload,        &Globcontrol::objx_autopath,
};

// Compares addresses, not characters: a heap copy that reads the same as a default is not built-in
// and may be freed. The whole table is searched, so a default is recognised in whichever slot it
// is found.
bool is_builtin_text(const char *text) {
    if (!text) return false;
    return std::any_of(std::begin(kStringSettings), std::end(kStringSettings),
                       [text](const StringSetting &s) { return s.builtin == text; });
}

// Replaces a setting or a record text by a heap copy of text (null empties it).
void settle(char **slot, const char *text) {
    // Static text is only forgotten, never freed. After this the slot is null or holds a heap
    // string, which is what strrpl and free below need.
    if (is_builtin_text(*slot)) *slot = nullptr;
    if (text) {
        strrpl(slot, text);
    } else {
        // Also reached with a null slot, where free does nothing, so emptying a setting twice is
        // harmless.
        std::free(*slot);
        *slot = nullptr;
    }
}

// Gives every string setting that still holds its built-in text a heap copy of it.
void own_string_settings() {
    for (const StringSetting &s : kStringSettings) {
        char *&slot = globcontrol.*(s.field);
        // Slots that a host changed before start-up no longer hold their default's address and
        // keep their value. A second call finds no defaults left and changes nothing.
        if (slot == s.builtin) settle(&slot, s.builtin);
    }
}

void trace_init(const char *text) { TStrace(TRACE_INIT, "%s", text); }

bool is_directory(const std::string &path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The base directory beside the code that is running, when one is there: the libraries lie in
// <prefix>/lib/tavrix3.0 and the programs in <prefix>/bin, the base directory is
// <prefix>/lib/tavrix; a build tree keeps the same layout below its top directory. So the
// program finds its data wherever it was installed or built, and the built-in directory serves
// only when neither place holds a data directory.
std::string located_basedir() {
    // Works from the address of a function in this library, so the answer is the file that holds
    // this code, even when another program has loaded it as a shared library.
    Dl_info info{};
    struct link_map *map = nullptr;
    if (!dladdr1(reinterpret_cast<void *>(&TSresolvePaths), &info, reinterpret_cast<void **>(&map),
                 RTLD_DL_LINKMAP))
        return {};
    std::string file;
    // The dynamic linker gives the main program an empty name, so an empty l_name means that this
    // code is linked into the executable, whose path then comes from /proc.
    if (map && map->l_name && map->l_name[0]) {
        file = map->l_name;  // a shared library
    } else {
        char exe[4096];
        // readlink writes no terminating null, so the text is taken by the returned length.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return {};
        file.assign(exe, static_cast<size_t>(n));  // linked into the program
    }
    // Symbolic links are resolved before the parent directory is derived. A link in some other
    // directory thus leads to the real installation and not to the neighbours of the link.
    char *real = realpath(file.c_str(), nullptr);
    if (!real) return {};
    std::string dir = real;
    std::free(real);
    // Keeps the final slash, so the relative parts can be appended directly. A library in
    // /usr/lib/tavrix3.0/ gives /usr/lib/tavrix3.0/../tavrix, which is /usr/lib/tavrix. A program
    // in /usr/bin/ first tries /usr/tavrix and then reaches /usr/lib/tavrix through the second
    // form.
    dir.erase(dir.find_last_of('/') + 1);
    for (const char *up : {"../tavrix", "../lib/tavrix"}) {
        std::string candidate = dir + up;
        // Only a place with a DATA directory is accepted, since datadir is later derived as
        // basedir plus /DATA.
        if (!is_directory(candidate + "/DATA")) continue;
        // Removes the ".." parts. If that fails, the unresolved path is returned, which still
        // names the same directory.
        if (char *canon = realpath(candidate.c_str(), nullptr)) {
            candidate = canon;
            std::free(canon);
        }
        return candidate;
    }
    return {};
}

// The result is a view into the caller's text and is valid only while that text is unchanged. Text
// of nothing but white space gives an empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view white = " \t\n\r\v\f";
    const size_t first = text.find_first_not_of(white);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(white);
    return text.substr(first, last - first + 1);
}

// Reads one whole line (without its newline) into line, keeping at most limit characters;
// false at the end of the file.
bool read_line(FILE *fp, std::string &line, size_t limit) {
    line.clear();
    int c;
    // Separates an empty line, which is true with empty text, from the end of the file. A last
    // line without a newline is still delivered, because one character read is enough.
    bool any = false;
    while ((c = std::fgetc(fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Characters beyond the limit are read and dropped, so the rest of an overlong line is not
        // taken for a new line.
        if (line.size() < limit) line.push_back(static_cast<char>(c));
    }
    return any;
}

// Appends each trimmed line of a trust file to the trusted script list; a missing file adds nothing.
void read_trust_file(const std::string &path) {
    FILE *fp = std::fopen(path.c_str(), "r");
    if (!fp) return;
    std::string line;
    while (read_line(fp, line, kTrustLine)) {
        const std::string url(trim(line));
        // The list is built in a separate string because settle replaces the very text it is read
        // from. A blank line in the file adds just a space.
        std::string list = globcontrol.trusted_script_path ? globcontrol.trusted_script_path : "";
        list += ' ';
        list += url;
        settle(&globcontrol.trusted_script_path, list.c_str());
        TStrace(TRACE_INIT, "Add trusted URL %s", url.c_str());
    }
    std::fclose(fp);
}

// The login name of the process (the password entry of the effective user), or null.
const char *process_login() {
    // The name lies in storage that the next password lookup may overwrite, so callers copy it at
    // once or before looking up anything else.
    const passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : nullptr;
}

// Opens a private stream on a duplicate of descriptor fd.
FILE *private_stream(int fd, int mode, size_t size) {
    // The duplicate has a descriptor number of its own. Closing this stream or redirecting
    // descriptor fd therefore leaves the other one alone.
    const int copy = dup(fd);
    if (copy < 0) return nullptr;
    FILE *fp = fdopen(copy, "w");
    if (!fp) {
        // fdopen takes over the descriptor only when it succeeds; on failure it must be closed
        // here or it would leak.
        close(copy);
        return nullptr;
    }
    // Must come before the first output, as setvbuf is specified only for a stream that has not
    // been used yet.
    setvbuf(fp, nullptr, mode, size);
    return fp;
}

// Host facts from uname, with the fallbacks for a failing call.
void read_host_facts() {
    utsname u{};
    if (uname(&u) == 0) {
        strrpl(&mdata.hostname, u.nodename);
        strrpl(&mdata.architecture, u.machine);
        strrpl(&mdata.os, kvor::os_name(u.sysname, u.release).c_str());
    } else {
        // The array is all zero and one byte is held back from gethostname, so the name is
        // terminated even when it is cut or the call fails.
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        strrpl(&mdata.architecture, "A&P");
        strrpl(&mdata.hostname, host);
        strrpl(&mdata.os, "Dunno");
    }
}

// The first IPv4 address of host in network byte order, 0 when it cannot be resolved.
unsigned host_address(const char *host) {
    if (!host || !*host) return 0;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
    const unsigned addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return addr;
}

}  // namespace

namespace kvor {

// Runs program with args, its standard error on /dev/null, and returns its standard output;
// false when it could not be started. No shell sees the arguments.
bool run_for_output(const char *program, char *const argv[], std::string &out) {
    int pipefd[2];
    // Both ends are closed on exec, so the child keeps only the copy that is made on its standard
    // output. A write end left open in the child or in some other program would delay the end of
    // file that the reading loop waits for.
    if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    if (globcontrol.nulldev_fp)
        posix_spawn_file_actions_adddup2(&actions, fileno(globcontrol.nulldev_fp), STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // posix_spawnp returns the error number itself and does not report through errno. The program
    // is looked up on PATH when its name has no slash.
    const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to be closed before reading; otherwise read would never see the
    // end of the output and the loop would hang.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return false;
    }
    out.clear();
    char buf[4096];
    for (;;) {
        // The output is drained before the child is waited for. In the other order, a child that
        // fills the pipe would block on writing while the parent blocks in waitpid.
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(pipefd[0]);
    // Collects the child so that no zombie remains, and retries when a signal interrupts the wait.
    // The exit status is dropped: true means that the program was started, not that it succeeded,
    // so callers must judge the output.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}


// Trailing digits of the system name go first, so that they do not run into the release: "IRIX64"
// and "6.5" give "IRIX6.5". Then the text is cut at its last dot until at most one dot is left:
// "Linux" and "2.0.36" give "Linux2.0.36" and then "Linux2.0".
std::string os_name(std::string_view sysname, std::string_view release) {
    while (!sysname.empty() && std::isdigit(static_cast<unsigned char>(sysname.back()))) sysname.remove_suffix(1);
    std::string os(sysname);
    os += release;
    while (std::count(os.begin(), os.end(), '.') >= 2) os.erase(os.rfind('.'));
    return os;
}

// Takes the armoured key out of the program's output: the first line, a "Version" line directly
// after it and everything from the "-----END" marker are dropped, and the remaining lines are
// joined. A block with the body lines "AB" and "CD" thus becomes "ABCD". key is written only when
// the result is true.
bool pgp_key_text(std::string output, std::string &key) {
    if (output.empty()) return false;
    // Drops the last character, normally the final newline. What is left must still hold a
    // newline, so output of a single line is refused below.
    output.pop_back();
    const size_t first_end = output.find('\n');
    if (first_end == std::string::npos) return false;
    std::string text = output.substr(first_end + 1);
    if (text.rfind("Version", 0) == 0) {
        const size_t version_end = text.find('\n');
        text.erase(0, version_end == std::string::npos ? text.size() : version_end + 1);
    }
    // Line ends are not printable, so this step joins the lines. It has to follow the removal of
    // the first and "Version" lines, which are found by their newlines.
    std::erase_if(text, [](char c) { return !std::isprint(static_cast<unsigned char>(c)); });
    const size_t marker = text.find("-----END");
    if (marker != std::string::npos) text.erase(marker);
    key = std::move(text);
    return true;
}

}  // namespace kvor

extern "C" {

char *TSgetLocalDomain(void) {
    // Emptied first, so that a missing file or one without a domain line leaves null and not the
    // result of an earlier call.
    settle(&mdata.domain, nullptr);
    FILE *fp = std::fopen("/etc/resolv.conf", "r");
    if (!fp) return nullptr;
    std::string line;
    while (read_line(fp, line, kResolvLine)) {
        const std::string_view text = trim(line);
        // The first matching line wins. The keyword must be followed by a blank, so a line that
        // only starts with the same letters is passed over.
        if (text.rfind("domain ", 0) != 0) continue;
        const std::string_view rest = text.substr(std::string_view("domain ").size());
        const size_t start = rest.find_first_not_of(" \t\n\r\v");
        strrpl(&mdata.domain, std::string(start == std::string_view::npos ? "" : rest.substr(start)).c_str());
        break;
    }
    std::fclose(fp);
    return mdata.domain;
}

char *TSgetUserEmailAddress(const char *user) {
    static char address[1024];
    char host[65] = "";
    gethostname(host, sizeof host - 1);
    char canonical[512] = "";
    // An unresolved host leaves the part after the "@" empty, and the address is still returned.
    if (!hostresolve(canonical, sizeof canonical, host)) canonical[0] = '\0';
    const char *given = user ? user : process_login();
    std::string login = given ? given : "";  // copied: the next lookup reuses the entry's storage
    // An unknown user keeps the name as given; without any name the password file is not consulted
    // and the part before the "@" is empty.
    if (const passwd *pw = given ? getpwnam(login.c_str()) : nullptr) login = pw->pw_name;
    std::snprintf(address, sizeof address, "%s@%s", login.c_str(), canonical);
    return address;
}

int TScheckProgramExecutability(char **setting) {
    // A bare program name is accepted without a check, because it is looked up on PATH when it is
    // run.
    if (!setting || !*setting || !TSfileNameIsFullPath(*setting)) return 1;
    struct stat st {};
    // The test for a regular file is needed because access also grants execute permission on
    // directories that may be searched.
    if (stat(*setting, &st) == 0 && S_ISREG(st.st_mode) && access(*setting, X_OK) == 0) return 1;
    if (const char *slash = std::strrchr(*setting, '/')) {
        // Copied before settle runs, since slash points into the string that settle releases. When
        // /usr/bin/gunzip is not there, the setting becomes "gunzip" and the result is 0.
        const std::string program(slash + 1);
        settle(setting, program.c_str());
    }
    return 0;
}

int TSgetPGPKey(char **slot, const char *user) {
    if (!slot) return 0;
    // Cleared before the checks, so each return of 0 below leaves null in the slot.
    settle(slot, nullptr);
    // A process running under another user's identity starts no program here, as "pgp" would be
    // looked up on the caller's PATH.
    if (getuid() != geteuid()) return 0;
    const passwd *pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir || !user) return 0;
    struct stat st {};
    // Without a .pgp entry in the home directory there is no key to ask for, and starting the
    // program is spared.
    if (lstat((std::string(pw->pw_dir) + "/.pgp").c_str(), &st) != 0) return 0;
    // argv needs writable character arrays that last for the whole call, so the arguments are held
    // in local strings and not in literals.
    std::string program = "pgp", option = "-kxaf", name = user;
    char *argv[] = {program.data(), option.data(), name.data(), nullptr};
    std::string output, key;
    if (!kvor::run_for_output("pgp", argv, output) || !kvor::pgp_key_text(std::move(output), key)) return 0;
    strrpl(slot, key.c_str());
    return 1;
}

void TSinitElementSymbolSequence(void) {
    ElementData *carbon = nullptr, *hydrogen = nullptr;
    std::vector<ElementData *> others;
    // The table ends with a row whose symbol is null. Carbon and hydrogen are held apart because
    // formula order puts them ahead of the alphabet.
    for (ElementData *el = eldata; el->symbol; ++el) {
        if (el->oz == 6) carbon = el;
        else if (el->oz == 1) hydrogen = el;
        else others.push_back(el);
    }
    std::sort(others.begin(), others.end(),
              [](const ElementData *a, const ElementData *b) { return std::strcmp(a->symbol, b->symbol) < 0; });
    std::vector<ElementData *> order;
    if (carbon) order.push_back(carbon);
    if (hydrogen) order.push_back(hydrogen);
    order.insert(order.end(), others.begin(), others.end());
    constexpr size_t places = sizeof esymbol_sequence / sizeof esymbol_sequence[0];
    // Rows beyond the 103 places get no place in the sequence, and their alpha is left unchanged.
    for (size_t i = 0; i < order.size() && i < places; ++i) {
        // alpha counts from 1 while the array counts from 0: carbon gets alpha 1 and
        // esymbol_sequence[0] = 6, hydrogen gets alpha 2 and esymbol_sequence[1] = 1.
        order[i]->alpha = static_cast<int>(i + 1);
        esymbol_sequence[i] = order[i]->oz;
    }
}

void TSreplaceStringSetting(char **slot, const char *text) {
    if (slot) settle(slot, text);
}

void TSresolvePaths(void) {
    char buf[kPathBuffer];
    // Has to precede own_string_settings, which moves basedir to the heap and so removes the sign
    // that it still holds its default.
    if (globcontrol.basedir == kBasedir) {
        const std::string located = located_basedir();
        if (!located.empty()) settle(&globcontrol.basedir, located.c_str());
    }
    own_string_settings();

    // The environment wins over the located and the built-in directory. Since the other branch
    // sets the variable, a later call comes through here and restores that directory, even if
    // basedir was changed in between.
    if (const char *home = std::getenv("TAVRIXHOME")) {
        settle(&globcontrol.basedir, home);
    } else {
        buf[0] = '\0';
        strresolve(buf, sizeof buf, globcontrol.basedir ? globcontrol.basedir : "");
        settle(&globcontrol.basedir, buf);
        // Exported because the search lists refer to $TAVRIXHOME; it must be set before they are
        // expanded.
        setenv("TAVRIXHOME", globcontrol.basedir, 1);
    }

    std::string datadir;
    // Follows the same pattern: a given DATADIR is kept, otherwise a base of /usr/local/lib/tavrix
    // gives /usr/local/lib/tavrix/DATA, which is exported for the lists.
    if (const char *dir = std::getenv("DATADIR")) {
        datadir = dir;
    } else {
        datadir = std::string(globcontrol.basedir) + "/DATA";
        setenv("DATADIR", datadir.c_str(), 1);
    }
    settle(&globcontrol.datadir, datadir.c_str());

    for (char *Globcontrol::*field : kExpandedLists) {
        char *&slot = globcontrol.*field;
        if (!slot) continue;
        // Starts as an empty string, so buf holds nothing from the previous list. The expansion
        // goes through buf because settle releases the text that is being expanded.
        buf[0] = '\0';
        strmultiresolve(buf, sizeof buf, slot);
        settle(&slot, buf);
    }
    for (char *Globcontrol::*field : {&Globcontrol::database, &Globcontrol::dblogfile}) {
        char *&slot = globcontrol.*field;
        if (!slot) continue;
        buf[0] = '\0';
        strresolve(buf, sizeof buf, slot);
        settle(&slot, buf);
    }

    // Read after the expansion above, so in this run the lines join the trusted list as written
    // and are not bound by the size of buf. The site's entries come before the user's.
    read_trust_file(std::string(globcontrol.datadir) + "/siteconfig/tstrust");
    read_trust_file(std::string(get_homedir()) + "/.tstrust");
}

void TSinit(const char *trueargv0, int argc, char **argv, int embedded) {
    globcontrol.starttime = static_cast<long>(std::time(nullptr));
    trace_init("inititalization started");

    // Guards against opening the streams again when TSinit is called once more. A tty_fp set
    // beforehand by a host is kept as the trace stream.
    if (!globcontrol.nulldev_fp) {
        globcontrol.nulldev_fp = std::fopen("/dev/null", "w");
        globcontrol.console_fp = std::fopen("/dev/console", "w");
        if (!globcontrol.tty_fp) globcontrol.tty_fp = std::fopen("/dev/tty", "w");
        globcontrol.window_fp = stderr;
    }

    read_host_facts();

    // An embedding host keeps its own OS and HOME, and addr, domain, aos and bincomp are left as
    // they were.
    if (!embedded) {
        mdata.addr = host_address(mdata.hostname);
        TSgetLocalDomain();
        // Several search lists contain $OS, so this has to happen before TSresolvePaths; the same
        // holds for HOME below.
        setenv("OS", mdata.os, 1);
        if (!std::getenv("HOME") && setenv("HOME", "/", 1) != 0) {
            std::puts("cannot expand environment for HOME var\n");
            Exit(1);
        }
        strrpl(&mdata.aos, (std::string(mdata.architecture) + ":" + mdata.os).c_str());
        strrpl(&mdata.bincomp, "i586.*");
    }

    settle(&mdata.user, process_login());

    // Private copies of the standard streams, so that later redirection of 1 and 2 leaves them alone.
    if (globcontrol.stdout_fp) std::fclose(globcontrol.stdout_fp);
    // On a repeated call the earlier private streams are closed first, which also flushes them and
    // releases their descriptors.
    if (globcontrol.stderr_fp) std::fclose(globcontrol.stderr_fp);
    globcontrol.stdout_fp = private_stream(STDOUT_FILENO, _IOLBF, 1024);
    globcontrol.stderr_fp = private_stream(STDERR_FILENO, _IONBF, 0);

    if (!embedded) {
        // Needs mdata.user, settled above, and nulldev_fp, which receives the error output of the
        // program it runs.
        TSgetPGPKey(&mdata.pubkey, mdata.user);
        trace_init("public key init done");
    }

    // Guards against an empty or missing argument vector. program then stays null, and pgm and the
    // release date below allow for that.
    const char *program = argc > 0 && argv ? argv[0] : nullptr;
    settle(&mdata.pgm, program ? strbasename(program) : nullptr);

    if (!embedded) TSinitDld(trueargv0, program);
    trace_init("dld init done");

    settle(&mdata.fullusername, full_username(mdata.user));
    // Two single characters without a terminating null, so they must not be printed as a string.
    // They stay zero when the user is unknown.
    mdata.userinitials[0] = mdata.userinitials[1] = '\0';
    if (mdata.user) user_initials(mdata.user, &mdata.userinitials[0], &mdata.userinitials[1]);
    settle(&mdata.email, TSgetUserEmailAddress(mdata.user));
    settle(&mdata.version, "3.00");
    mdata.patchlevel = 0;
    struct stat st {};
    // The name is used exactly as the program was called. A bare name found on PATH is looked for
    // in the current directory, and when it is not there the default date is taken.
    mdata.date = program && stat(program, &st) == 0 ? static_cast<long>(st.st_mtime) : kDefaultReleaseDate;
    std::snprintf(mdata.sessionkey, sizeof mdata.sessionkey, "%s%lu", mdata.user ? mdata.user : "",
                  static_cast<unsigned long>(std::time(nullptr)));

    TSinitElementSymbolSequence();
    trace_init("esymbol init done");

    // Needs OS and HOME in the environment and turns the string settings into heap copies, so
    // steps that read the search lists belong after it.
    TSresolvePaths();
    trace_init("path init done");

    if (!embedded) TScheckProgramExecutability(&globcontrol.uncompress);

    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    trace_init("prop init done");

    if (!embedded) {
        TSinitRpcCheckoutRegistry(&globcontrol.rpc_db);
        trace_init("rpc register init done");
    }

    TSinitFilters();
    trace_init("filter init done");

    TSinitPropAliasList(&globcontrol.alias);
    trace_init("alias init done");

    // With this the base dataset is ready; it lasts as long as the process and is never freed.
    TSinitDataset(&basedataset, nullptr);
    trace_init("initialization finished");
}

}  // extern "C"
