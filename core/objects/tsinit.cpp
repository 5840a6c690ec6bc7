// Start-up of the core library: the settings record, host and user facts, search paths.
#include "kvor.h"

#include <cstdlib>
#include <cstring>

#ifndef KVOR_BUILD_BASEDIR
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
constexpr const char kBasedir[] = KVOR_BUILD_BASEDIR;
constexpr const char kDatabase[] = "$USER";
constexpr const char kDbhost[] = "localhost";
constexpr const char kDboption[] = "";
constexpr const char kDbtty[] = "/dev/console";
constexpr const char kDbrealm[] = "";
constexpr const char kDbdownload[] = "$TAVRIXHOME/DATA/pgfiles/$OS/standard.pq";
constexpr const char kDblogfile[] = "$TAVRIXHOME/LOG/dblog";
constexpr const char kLineprinter[] = "lp -dlp";
constexpr const char kLaserprinter[] = "lp -dlaser";

char *literal(const char *text) { return const_cast<char *>(text); }

}  // namespace

extern "C" {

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
    .prop_autoload_func = nullptr,
    .filter_autoload_func = nullptr,
    .sync_from_server = 0,
    .curprop = nullptr,
    .curerrfp = nullptr,
    .rpc_ep = nullptr,
    .jmpbuf = {},
    .errorinfo = {},
    .dlderrorcode = 0,
    .lastobjdb = {},
};

MachineData mdata = {};

int esymbol_sequence[103] = {};

}  // extern "C"
