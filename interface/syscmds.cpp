// File and system commands: filecheck (file-kind tests), tmpfile and tmpname (temporary files),
// rpc (the RPC program database), passwd (password hashes) and color (colour names).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <crypt.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tsinterface.h"

namespace {

// One row of the filecheck table: the type word a script gives and the predicate that answers it.
// A new file kind needs only a new row, with a word not yet in use, because the first match wins.
struct FileTest {
    const char *type;
    int (*test)(const char *path);
};

constexpr FileTest kFileTests[] = {
    {"tmpfile", TSfileIsTmpFile},
    {"compressed", TSfileIsCompressed},
    {"library", TSlooksLikeLibrary},
    {"special", TSlooksLikeMagicFile},
    {"dynlib", TSfileIsSharedObject},
    {"object", TSfileIsObject},
    {"archive", TSfileIsArchive},
    {"shellscript", TSfileIsShellscript},
    {"nonascii", TSfileIsBinary},
    {"postscript", TSfileIsPostScript},
    {"framemaker", TSfileIsFrame},
    {"mif", TSfileIsMif},
    {"property", TSfileIsProperty},
    {"filter", TSfileIsFilter},
    {"editor", TSfileIsEditor},
    {"display", TSfileIsDisplay},
    {"tool", TSfileIsTool},
    {"html", TSfileIsHTML},
    {"local", TSfileIsOnLocalFilesystem},
};

bool writableDir(const char *dir) {
    struct stat st;
    // Creating a file in a directory needs both write and search permission. Null and empty names
    // fail before stat, so an unset TMPDIR can be passed straight in.
    return dir && *dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, W_OK | X_OK) == 0;
}

// A new empty file (mode 0600, made by this call alone) named prefix plus six random characters:
// in dir when it is a writable directory, else in $TMPDIR, else in /tmp. Its path, or empty.
std::string makeTmpName(const char *dir, const std::string &prefix) {
    const char *env = std::getenv("TMPDIR");
    // The final /tmp is taken untested; if it is unusable too, mkstemp fails and the caller gets
    // the empty string.
    const char *base = writableDir(dir) ? dir : writableDir(env) ? env : writableDir(P_tmpdir) ? P_tmpdir : "/tmp";
    std::string path = base;
    if (path.empty() || path.back() != '/') path += '/';
    path += prefix;
    path += "XXXXXX";
    // mkstemp overwrites the six X characters in place, which is why it gets the string's own
    // buffer. The file stays on disk after the close and keeps the name taken, so whoever receives
    // the path must remove it.
    const int fd = mkstemp(path.data());
    if (fd < 0) return {};
    close(fd);
    return path;
}

void appendElement(Tcl_Obj *list, const char *text) { Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(text, -1)); }

// The result is a three-element list with the aliases nested: name n, number 7 and aliases a and b
// give n 7 {a b}. The strings are copied into Tcl objects here, so the caller's lookup buffer
// needs to live only until this returns.
int rpcEntry(Tcl_Interp *interp, const struct rpcent *e) {
    if (!e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("no such rpc service", -1));
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    appendElement(list, e->r_name);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(e->r_number));
    Tcl_Obj *aliases = Tcl_NewListObj(0, nullptr);
    for (char **a = e->r_aliases; a && *a; ++a) appendElement(aliases, *a);
    Tcl_ListObjAppendElement(nullptr, list, aliases);
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// Compares without an early end, so that the time taken tells nothing of where texts differ.
bool sameText(const char *a, const char *b) {
    const size_t n = std::strlen(a);
    if (n != std::strlen(b)) return false;
    // Differing bits from each position pile up in diff, which stays 0 only when the texts are
    // equal. Only a difference in length ends the comparison early.
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// crypt(3) of the clear text with the setting (a salt or a whole hash); empty on failure.
std::string cryptText(const char *clear, const char *setting) {
    // The work area is large, so it goes on the heap, and crypt_r wants it zeroed before its first
    // use.
    struct crypt_data *data = static_cast<struct crypt_data *>(std::calloc(1, sizeof(struct crypt_data)));
    if (!data) return {};
    const char *h = crypt_r(clear, setting, data);
    // Failure shows as null or as a text that begins with a star. The hash lies inside data, so it
    // is copied out before the area is wiped and freed.
    std::string out = h && *h != '*' ? h : "";
    explicit_bzero(data, sizeof *data);
    std::free(data);
    return out;
}

}  // namespace

extern "C" {

int Tcl_FilecheckCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc != 3) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("wrong #arguments: filecheck type filename", -1));
        return TCL_ERROR;
    }
    for (const FileTest &t : kFileTests) {
        // The words must match exactly. The predicate's integer is handed to the script unchanged.
        if (std::strcmp(argv[1], t.type) != 0) continue;
        Tcl_SetObjResult(interp, Tcl_NewIntObj(t.test(argv[2])));
        return TCL_OK;
    }
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1], "\":", argv[0], argv[1], nullptr);
}

int Tcl_TmpfileCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc != 1) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], "\"", nullptr);
        return TCL_ERROR;
    }
    FILE *fp = std::tmpfile();  // has no name; gone with its last descriptor
    // The duplicate keeps the nameless file alive once the stream is closed, and the close-on-exec
    // flag keeps it out of programs started later.
    const int fd = fp ? fcntl(fileno(fp), F_DUPFD_CLOEXEC, 0) : -1;
    // errno is saved now because fclose may change it before the message is built.
    const int saved = errno;
    if (fp) std::fclose(fp);
    if (fd < 0) {
        Tcl_AppendResult(interp, "cannot create temporary file: ", std::strerror(saved), nullptr);
        return TCL_ERROR;
    }
    // From here the channel owns the descriptor; only when no channel could be made must it be
    // closed by hand.
    Tcl_Channel chan = Tcl_MakeFileChannel(reinterpret_cast<ClientData>(static_cast<intptr_t>(fd)),
                                           TCL_READABLE | TCL_WRITABLE);
    if (!chan) {
        close(fd);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("cannot create temporary file channel", -1));
        return TCL_ERROR;
    }
    // Registration makes the channel name usable in this interpreter, where the script can close
    // it like any other channel.
    Tcl_RegisterChannel(interp, chan);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(chan), -1));
    return TCL_OK;
}

int Tcl_TmpnameCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc > 3) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " ?prefix? ?directory?\"", nullptr);
        return TCL_ERROR;
    }
    std::string prefix;
    if (argc > 1) {
        prefix = argv[1];
    } else {
        // Without a prefix argument the application's name is asked of the interpreter. If that
        // fails the prefix stays empty, and the reset afterwards removes the leftover result or
        // error message.
        static const char *const query[] = {"infox", "appname"};
        if (TSevalWords(interp, 0, 2, query) == TCL_OK) prefix = Tcl_GetStringResult(interp);
        Tcl_ResetResult(interp);
    }
    // With the prefix report and /tmp chosen, the path is /tmp/repor and six more characters.
    if (prefix.size() > 5) prefix.resize(5);  // as the system's name generator takes it
    const std::string name = makeTmpName(argc > 2 ? argv[2] : nullptr, prefix);
    if (name.empty()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to generate valid tmpfile name", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
    return TCL_OK;
}

int Tcl_RpcCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2) {
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " subcmd [args]\"", nullptr);
        return TCL_ERROR;
    }
    // The names in entry point into buf, so both must outlive the call of rpcEntry. found stays
    // null unless a lookup succeeds, and rpcEntry turns null into the error.
    struct rpcent entry;
    struct rpcent *found = nullptr;
    std::vector<char> buf(4096);
    if (std::strcmp(argv[1], "bynumber") == 0) {
        if (argc != 3) {
            Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " bynumber servicenumber\"", nullptr);
            return TCL_ERROR;
        }
        long number;
        if (Tcl_ExprLong(interp, argv[2], &number) != TCL_OK) return TCL_ERROR;
        // The range is checked before narrowing; otherwise 4294967297 would wrap round to service
        // 1. Numbers outside the range end as not found.
        if (number >= INT32_MIN && number <= INT32_MAX)
            getrpcbynumber_r(static_cast<int>(number), &entry, buf.data(), buf.size(), &found);
        return rpcEntry(interp, found);
    }
    if (std::strcmp(argv[1], "byname") == 0) {
        if (argc != 3) {
            Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " byname servicename\"", nullptr);
            return TCL_ERROR;
        }
        getrpcbyname_r(argv[2], &entry, buf.data(), buf.size(), &found);
        return rpcEntry(interp, found);
    }
    Tcl_AppendResult(interp, "unrecognized subcommand \"", argv[1], "\": ", argv[0], " ", argv[1], nullptr);
    return TCL_ERROR;
}

int Tcl_PasswdCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2) {
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " mode ?args?\"", nullptr);
        return TCL_ERROR;
    }
    if (std::strcmp(argv[1], "encode") == 0) {
        if (argc != 3) {
            Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " encode cleartext\"", nullptr);
            return TCL_ERROR;
        }
        // The library's preferred method with a salt from the system's random source.
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        std::string hash;
        if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting)) hash = cryptText(argv[2], setting);
        if (hash.empty()) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("password encoding failed", -1));
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(hash.c_str(), -1));
        return TCL_OK;
    }
    if (std::strcmp(argv[1], "decode") == 0) {
        if (argc != 4) {
            Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " decode hash cleartext\"", nullptr);
            return TCL_ERROR;
        }
        // A stored hash starts with its method and salt, so hashing the clear text with the whole
        // hash as setting reproduces it when the password is right.
        const std::string hash = cryptText(argv[3], argv[2]);
        // The check for an empty result matters: an empty stored hash makes hashing fail, and two
        // empty texts would otherwise compare equal. A malformed hash thus answers 0 and is not a
        // script error.
        Tcl_SetObjResult(interp, Tcl_NewStringObj(!hash.empty() && sameText(hash.c_str(), argv[2]) ? "1" : "0", -1));
        return TCL_OK;
    }
    Tcl_AppendResult(interp, "illegal subcommand \"", argv[1], "\", must be one of encode,decode", nullptr);
    return TCL_ERROR;
}

int Tcl_ColorCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc != 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " color", nullptr);
        return TCL_ERROR;
    }
    int r, g, b;
    if (!TSdecodeColor(argv[1], &r, &g, &b)) {
        Tcl_AppendResult(interp, "illegal color `", argv[1], "'", nullptr);
        return TCL_ERROR;
    }
    // Three ints of up to 11 characters, two blanks and the terminator need 36 bytes.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d %d %d", r, g, b);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
    return TCL_OK;
}

}  // extern "C"
