// ensgate, the structure server: a Tcl shell with every command of the toolkit. It evaluates one
// command (-c), one script (-f, or a trusted script fetched from a URL with -u), reads commands
// from the standard input, or serves remote property computations on a TCP port (-s), one forked
// child per connection. The workbench RPC service (-r, -R) parses its options but is not
// available in this build.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unordered_set>
#include <vector>

#include <tclx8.4/tclExtend.h>

#include "tsinterface.h"
#include "tsattach.h"
#include "io/tswww.h"
#include "tclxcompat.h"

extern "C" {
unsigned long SERVERID = 1000000000UL;
unsigned long SERVERVERS = 1UL;
int argc_ = 0;
char **argv_ = nullptr;
int ServerCmd_Init(Tcl_Interp *interp);
void TSclosedownProgram(int sig);
void *rpcstart(void);
int TSserverInit(Tcl_Interp *interp, const char *trueargv0, int argc, char **argv);
int TSverifyUrlScript(Tcl_Interp *interp);
void TSdeleteScriptFile(void);
}

namespace {

constexpr const char *kOptions = "+S:V:f:nc:rs:hqvdRt:p:Nu:U:l:";
constexpr int kDefaultPort = 16520;

#ifdef KVOR_STATIC_HOST
constexpr const char *kLongName = "Tavrix System Tcl generic structure server (statically linked)";
#else
constexpr const char *kLongName = "Tavrix System Tcl generic structure server";
#endif

void usage() {
    std::fprintf(stderr,
                 "usage: ensgate [-dhnNrvq] [-c command] [-f scriptfile] [-p port] [-s proplist] [-S rpc_id] "
                 "[-t tracebits] [-U user] [-V rpc_vers]\n");
    std::fprintf(stderr, "-d: enable dynamic module loading\n");
    std::fprintf(stderr, "-h: print help text\n");
    std::fprintf(stderr, "-n: no stack trace on tcl error exit\n");
    std::fprintf(stderr, "-N: no fork when operating as server\n");
    std::fprintf(stderr, "-r: enable rpc\n");
    std::fprintf(stderr, "-R: exclusive rpc, no command line\n");
    std::fprintf(stderr, "-v: print program version and exit\n");
    std::fprintf(stderr, "-c: execute command and exit\n");
    std::fprintf(stderr, "-f: execute script and exit\n");
    std::fprintf(stderr, "-p: set port number other than default %d\n", kDefaultPort);
    std::fprintf(stderr, "-q: quick start without file extensions\n");
    std::fprintf(stderr, "-s: start as computation server serving the props in list\n");
    std::fprintf(stderr, "-S: set RPC program id\n");
    std::fprintf(stderr, "-t: set trace bits for debugging\n");
    std::fprintf(stderr, "-u: execute script from URL\n");
    std::fprintf(stderr, "-U: run as specified user (must be run as root)\n");
    std::fprintf(stderr, "-V: set RPC program version\n");
}

bool decimalLong(const char *s, long *out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || *end) return false;
    *out = v;
    return true;
}

// The fetched script file, removed by the exit handler of the process that fetched it (the
// children of a computation server run it for every connection); kept apart from mdata.script so
// that a -f script is never removed.
std::string &fetchedScript() {
    static std::string *name = new std::string;
    return *name;
}
pid_t fetchedBy = 0;

void exitHandler(ClientData) { TSdeleteScriptFile(); }

void evalExit(Tcl_Interp *interp, int status) {
    std::fflush(stderr);
    Tcl_Eval(interp, status ? "exit 1" : "exit");
    std::exit(status);
}

void notAvailable(const char *what) {
    std::fprintf(stderr, "ensgate: %s not available yet\n", what);
    std::exit(1);
}

// ---- The computation server ----

// A finished child interrupts the accept call, so that it is collected at once.
volatile sig_atomic_t childEnded = 0;
void onChildEnd(int) { childEnded = 1; }

void serverExit(Tcl_Interp *interp, const char *message) {
    std::fputs(message, stderr);
    Tcl_ResetResult(interp);
    Tcl_UnsetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
    TclX_ErrorExit(interp, 1, nullptr);
}

// The end of a process: the listening or served socket closed, the output flushed, Tcl's exit.
[[noreturn]] void shutdownServer(Tcl_Interp *interp, int *sockfd, int *newsockfd) {
    TScloseSocket(sockfd);
    TScloseSocket(newsockfd);
    Tcl_Flush(Tcl_GetStdChannel(TCL_STDOUT));
    std::fflush(nullptr);
    Tcl_GlobalEval(interp, "exit");
    std::exit(0);
}

// Accept failures that say nothing about the listening socket: the next accept may succeed.
bool transientAcceptError(int err) {
    switch (err) {
    case EINTR: case ECONNABORTED: case EPROTO: case EPERM: case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP:
    case ENETUNREACH: case EAGAIN: return true;
    default: return false;
    }
}

// The command or script before a request, then the request itself. Returns false when the
// command or script failed (the connection is closed then).
bool serveConnection(Tcl_Interp *interp, const std::string *cmd, int *newsockfd) {
    if (cmd || (mdata.script && *mdata.script)) {
        int rc = cmd ? Tcl_Eval(interp, cmd->c_str()) : Tcl_EvalFile(interp, mdata.script);
        if (rc != TCL_OK) {
            Tcl_Flush(Tcl_GetStdChannel(TCL_STDOUT));
            std::fprintf(stderr, cmd ? "command failed (code %d): %s\n" : "script failed (code %d): %s\n", rc,
                         Tcl_GetStringResult(interp));
            TScloseSocket(newsockfd);
            return false;
        }
    }
    TSprocessServerRequest(*newsockfd);
    *newsockfd = -1;  // closed by the request
    return true;
}

// Listens on port on all interfaces and serves each connection in a child process (in this one
// with nofork). At most globcontrol.server_maxchildren children run at once; finished children
// are collected as they end. Never returns.
[[noreturn]] void runComputationServer(Tcl_Interp *interp, int port, bool nofork, const std::string *cmd) {
    globcontrol.norpc = 1;
    TStrace(TRACE_SERVER, "initializing socket for port %d", port);
    int sockfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int newsockfd = -1;
    if (sockfd < 0) serverExit(interp, "server socket creation failed.\n");
    int one = 1;
    setsockopt(sockfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(sockfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        TScloseSocket(&sockfd);
        serverExit(interp, "server socket bind failed - another server running?\n");
    }
    listen(sockfd, 5);
    TStrace(TRACE_SERVER, "bind successful, listening");

    struct sigaction sact {};
    sact.sa_handler = onChildEnd;
    sigemptyset(&sact.sa_mask);
    sact.sa_flags = 0;  // no restart: accept returns when a child ends
    sigaction(SIGCHLD, &sact, nullptr);
    std::unordered_set<pid_t> children;
    // Collects finished children; with block, waits for one to end first.
    auto collect = [&](bool block) {
        for (;;) {
            int status;
            pid_t pid = waitpid(-1, &status, block ? 0 : WNOHANG);
            if (pid > 0) {
                children.erase(pid);
                if (block) return;
                continue;
            }
            if (pid < 0 && errno == EINTR) continue;
            return;
        }
    };
    for (;;) {
        childEnded = 0;
        collect(false);
        const int limit = globcontrol.server_maxchildren > 0 ? globcontrol.server_maxchildren : 1;
        if (!nofork && static_cast<int>(children.size()) >= limit) {
            collect(true);
            continue;
        }
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        newsockfd = accept4(sockfd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        TStrace(TRACE_SERVER, "accept call returned with status %d", newsockfd);
        if (newsockfd < 0) {
            if (transientAcceptError(errno)) continue;
            // No request is served and no child forked for a failed accept.
            shutdownServer(interp, &sockfd, &newsockfd);
        }
        TStrace(TRACE_SERVER, "connection accepted");
        if (nofork) {
            if (!serveConnection(interp, cmd, &newsockfd)) shutdownServer(interp, &sockfd, &newsockfd);
            continue;
        }
        Tcl_Flush(Tcl_GetStdChannel(TCL_STDOUT));
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            TScloseSocket(&newsockfd);
            serverExit(interp, "server fork failed\n");
        }
        if (pid > 0) {
            TStrace(TRACE_SERVER, "child process running with pid %d", static_cast<int>(pid));
            children.insert(pid);
            TScloseSocket(&newsockfd);
            continue;
        }
        // The child: its own Tcl children are its own to wait for.
        signal(SIGCHLD, SIG_DFL);
        TScloseSocket(&sockfd);
        serveConnection(interp, cmd, &newsockfd);
        shutdownServer(interp, &sockfd, &newsockfd);
    }
}

}  // namespace

extern "C" {

void Tcl_SetApplicationName(void) {
    TclX_SetAppInfo(0, const_cast<char *>("ensgate"), const_cast<char *>(kLongName), const_cast<char *>("3.0"), 0);
}

// The workbench RPC service is not part of this build.
void *rpcstart(void) {
    std::fprintf(stderr, "cannot create tcp service.");
    return nullptr;
}

void TSclosedownProgram(int) { std::_Exit(0); }

// The host's command "remote" comes with the workbench link; until then nothing is registered.
__attribute__((weak)) int ServerCmd_Init(Tcl_Interp *) { return 0; }

int TSserverInit(Tcl_Interp *interp, const char *trueargv0, int argc, char **argv) {
    TSinit(trueargv0, argc, argv, 0);
    if (!TSinitTcl(interp, 0, 0)) return 0;
    interp = globcontrol.tclip;
    if (!interp) return 0;
    if (ServerCmd_Init(interp) != 0) return 0;
    Tcl_UnsetVar(interp, "server_error", TCL_GLOBAL_ONLY);
    TSreadTclLibs(interp, globcontrol.tclinit, 0, "main interpreter");
    return 1;
}

void TSdeleteScriptFile(void) {
    std::string &f = fetchedScript();
    if (!f.empty() && fetchedBy == getpid()) {
        unlink(f.c_str());
        f.clear();
    }
}

int TSverifyUrlScript(Tcl_Interp *interp) {
    Tcl_SetVar2(interp, "TCLXENV", "url", globcontrol.url, TCL_GLOBAL_ONLY);
    if (TSfileNameIsFullPath(globcontrol.url)) {
        // A local file (opened as a plain file, never as a command pipe) holding the URL.
        const char *path = globcontrol.url;
        FILE *fp = path[0] == '/' ? std::fopen(path, "r") : nullptr;
        if (!fp) {
            std::fprintf(stderr, "cannot open url-containing file %s\n", path);
            evalExit(interp, 1);
        }
        char line[1024];
        std::string url;
        while (std::fgets(line, sizeof line, fp)) {
            std::string l(line);
            size_t b = l.find_first_not_of(" \t\r\n\v\f");
            if (b == std::string::npos) continue;
            size_t e = l.find_last_not_of(" \t\r\n\v\f");
            url = l.substr(b, e - b + 1);
            break;
        }
        std::fclose(fp);
        strrpl(&globcontrol.url, url.c_str());
    }
    if (!TScheckUrl(globcontrol.url)) {
        std::fprintf(stderr, "refuse to execute script from untrusted URL %s\n", globcontrol.url);
        evalExit(interp, 1);
    }
    if (mdata.script && *mdata.script) return 1;
    WWWData w;
    TSinitWWWData(&w);
    w.flags |= WWWDATA_TRUSTEDONLY;  // every redirect target is checked as well
    FILE *in = nullptr;
    int status = 0;
    // Fetched into an anonymous stream; the script is run from a private copy made below.
    int rc = TSfetchUrl(globcontrol.url, 0, 5, 0, &w, &in, 30, &status, nullptr);
    TSfreeWWWData(&w);
    bool ok = rc == 0 && in;
    if (ok) {
        const char *tmpdir = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/ensgateXXXXXX";
        int fd = mkstemp(tmpl.data());
        if (fd < 0) {
            ok = false;
        } else {
            fetchedScript() = tmpl;
            fetchedBy = getpid();
            Tcl_CreateExitHandler(exitHandler, nullptr);
            char buf[65536];
            size_t n;
            while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
                ok = write(fd, buf, n) == static_cast<ssize_t>(n);
            if (close(fd) != 0) ok = false;
        }
    }
    if (in) std::fclose(in);
    if (!ok) {
        std::fprintf(stderr, "failed to fetch script from URL %s\n", globcontrol.url);
        evalExit(interp, 1);
    }
    strrpl(&mdata.script, fetchedScript().c_str());
    return 1;
}

}  // extern "C"

int main(int argc, char **argv) {
    argc_ = argc;
    argv_ = argv;
    int serverport = kDefaultPort;
    bool nodump = false, rpconly = false, server = false, nofork = false, interactiveUrl = false;
    std::vector<PropStaticP> served;
    std::string cmd;
    bool haveCmd = false;
    globcontrol.dynload = 0;
    globcontrol.norpc = 1;

    // First pass: log file, quick start and trace bits, which act on start-up itself.
    opterr = 1;
    int c;
    while ((c = getopt(argc, argv, kOptions)) != -1) {
        switch (c) {
        case 'l': {
            FILE *fp = std::fopen(optarg, "w");
            if (!fp) {
                std::fprintf(stderr, "cannot open log file `%s'\n", optarg);
                std::exit(1);
            }
            setvbuf(fp, nullptr, _IOLBF, 0);
            globcontrol.tty_fp = fp;
            break;
        }
        case 'q': globcontrol.nofilex = 1; break;
        case 't': globcontrol.trace = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10)); break;
        default: break;
        }
    }

    TSserverInit(nullptr, argv[0], argc, argv);
    Tcl_Interp *interp = globcontrol.tclip;
    if (!interp) {
        std::fprintf(stderr, "ensgate: the interpreter could not be set up\n");
        std::exit(1);
    }

    // Second pass: everything else, after start-up.
    optind = 0;
    while ((c = getopt(argc, argv, kOptions)) != -1) {
        long v;
        switch (c) {
        case 'l': case 'q': case 't': break;
        case 'S': if (decimalLong(optarg, &v)) SERVERID = static_cast<unsigned long>(v); break;
        case 'V': if (decimalLong(optarg, &v)) SERVERVERS = static_cast<unsigned long>(v); break;
        case 'U': {
            struct passwd *pw = getpwnam(optarg);
            if (!pw) {
                std::fprintf(stderr, "no user %s registered\n", optarg);
                std::exit(1);
            }
            // Supplementary groups are dropped too, so that none of the starting identity's stay.
            if ((getuid() == 0 && initgroups(pw->pw_name, pw->pw_gid) != 0) || setgid(pw->pw_gid) != 0) {
                std::fprintf(stderr, "failed to switch group ID %s\n", optarg);
                std::exit(1);
            }
            if (setuid(pw->pw_uid) != 0) {
                std::fprintf(stderr, "failed to switch user ID %s\n", optarg);
                std::exit(1);
            }
            break;
        }
        case 'c': cmd = optarg; haveCmd = true; break;
        case 'd': globcontrol.dynload = 1; break;
        case 'f':
            if (access(optarg, R_OK) != 0) {
                std::fprintf(stderr, "script file `%s' not found or not readable\n", optarg);
                std::exit(1);
            }
            strrpl(&mdata.script, optarg);
            break;
        case 'n': nodump = true; break;
        case 'N': nofork = true; break;
        case 'p':
            if (!decimalLong(optarg, &v) || v <= 1023 || v > 65535) {
                std::fprintf(stderr, "illegal port `%s'\n", optarg);
                std::exit(1);
            }
            serverport = static_cast<int>(v);
            break;
        case 'r': globcontrol.norpc = 0; break;
        case 'R': rpconly = true; globcontrol.norpc = 0; break;
        case 's': {
            server = true;
            std::string list = optarg;
            size_t p = 0;
            while (p < list.size()) {
                size_t s = list.find_first_not_of(" \t\n\v,:;", p);
                if (s == std::string::npos) break;
                size_t e = list.find_first_of(" \t\n\v,:;", s);
                if (e == std::string::npos) e = list.size();
                std::string name = list.substr(s, e - s);
                PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 1);
                if (!ps) {
                    std::fprintf(stderr, "property definition of %s not found.\n", name.c_str());
                    std::exit(1);
                }
                ps->pflags |= PFLAG_SERVING;
                if (ps->paccess == PA_NONE) ps->paccess = PA_FREE;
                served.push_back(ps);
                p = e;
            }
            break;
        }
        case 'u': strrpl(&globcontrol.url, optarg); break;
        case 'v':
            std::printf("ensgate V%s Patchlevel %d RPCid %ld RPCversion %ld\n", "3.00", 0,
                        static_cast<long>(SERVERID), static_cast<long>(SERVERVERS));
            std::fflush(stdout);
            std::exit(0);
        case 'h':
        default:
            usage();
            std::exit(0);
        }
    }
    (void)rpconly;

    Tcl_FindExecutable(argv[0]);
    const bool haveScript = mdata.script && *mdata.script;
    Tcl_SetVar(interp, "argv0", haveScript ? mdata.script : argv[0], TCL_GLOBAL_ONLY);
    {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (int i = optind; i < argc; ++i) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(argv[i], -1));
        Tcl_SetVar2Ex(interp, "argv", nullptr, list, TCL_GLOBAL_ONLY);
        Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(argc - optind), TCL_GLOBAL_ONLY);
    }
    Tcl_SetVar(interp, "tcl_interactive", haveCmd || haveScript ? "0" : "1", TCL_GLOBAL_ONLY);
    if (haveCmd) Tcl_SetVar2(interp, "TCLXENV", "evalCmd", cmd.c_str(), TCL_GLOBAL_ONLY);
    if (haveScript) Tcl_SetVar2(interp, "TCLXENV", "evalFile", mdata.script, TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "TCLXENV", "noDump", nodump ? "1" : "0", TCL_GLOBAL_ONLY);

    if (globcontrol.url && *globcontrol.url) {
        interactiveUrl = true;
        TSverifyUrlScript(interp);
    }
    (void)interactiveUrl;
    const bool runScript = mdata.script && *mdata.script;
    if (server) {
        TclX_SetupSigInt();
        // The interpreters of served script properties are made once, here, so that no request
        // pays for them.
        for (PropStaticP ps : served)
            if (ps->pftype == PF_TCLSCRIPT)
                TSsetInterpreterLevel(&ps->ipinfo, INTERP_TYPE_TCL, INTERP_BASIC, ps->bio.name);
        runComputationServer(interp, serverport, nofork, haveCmd ? &cmd : nullptr);
    }
    if (!globcontrol.norpc) notAvailable("the workbench RPC service (-r, -R) is");
    if (!haveCmd && !runScript) TclX_SetupSigInt();

    // A failed command or script ends the program with status 1, so that callers see the failure.
    bool failed = false;
    if (haveCmd) {
        int rc = Tcl_Eval(interp, cmd.c_str());
        if (rc != TCL_OK) {
            Tcl_Flush(Tcl_GetStdChannel(TCL_STDOUT));
            std::fprintf(stderr, "command failed (code %d): %s\n", rc, Tcl_GetStringResult(interp));
            failed = true;
        }
    } else if (runScript) {
        int rc = Tcl_EvalFile(interp, mdata.script);
        if (rc != TCL_OK) {
            Tcl_Flush(Tcl_GetStdChannel(TCL_STDOUT));
            std::fprintf(stderr, "script failed (code %d): %s\n", rc, Tcl_GetStringResult(interp));
            failed = true;
        }
    } else {
        TclX_EvalRCFile(interp);
        Tcl_Flush(Tcl_GetStdChannel(TCL_STDOUT));
        Tcl_ResetResult(interp);
        int tty = isatty(0);
        TStrace(TRACE_INIT, "entering command loop, isatty=%d", tty);
        if (TclX_CommandLoop(interp, tty ? TCLX_CMDL_INTERACTIVE : 0, nullptr, nullptr, nullptr) != TCL_OK) {
            TStrace(TRACE_INIT, "leaving command loop with error: %s", Tcl_GetStringResult(interp));
            TclX_ErrorExit(interp, 255, nullptr);
        }
        TStrace(TRACE_INIT, "leaving command loop");
    }
    Tcl_Flush(Tcl_GetStdChannel(TCL_STDOUT));
    std::fflush(stderr);
    Tcl_GlobalEval(interp, failed ? "exit 1" : "exit");
    TclX_ErrorExit(interp, 1, nullptr);
    return 1;
}
