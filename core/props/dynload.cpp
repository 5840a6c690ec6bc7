/* The dynamic loader: loader tables (Dload) of the records that carry loaded code, loading of shared
 * objects and Tcl files into them, symbol lookup, unloading, and a definition's module function.
 *
 * Platform layer: shared objects go through the system's dynamic loader (dlopen/dlsym/dlclose).
 * This system has no object-file linker, so relocatable objects and archives are recognised and
 * refused: the link reports DLD_ENOTSUPPORTED (dld_error_msg says what to do instead). */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kvor.h"
#include "props/propinternal.h"

#ifndef KVOR_BUILD_BASEDIR
#define KVOR_BUILD_BASEDIR "/usr/local/lib/tavrix"
#endif

namespace {

/* The link result of an object file or archive on this system. */
constexpr int DLD_ENOTSUPPORTED = 18;

bool blank(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!std::isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

long mtime_of(const char *path) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return -1;
    return static_cast<long>(st.st_mtime);
}

bool readable(const char *path) { return path && ::access(path, R_OK) == 0; }

/* The modification time of a module file found while one request for a property runs: the
 * computations nested in it (another of the module's properties, say) take it instead of
 * inspecting the file again; the next request inspects it anew. */
struct SeenInRequest {
    std::string path;
    long mtime = -1;
    unsigned long request = 0;
};

/* ---- Knowing that a loaded shared object's file is unchanged without inspecting it ----
 *
 * Whether the file of a loaded shared object changed is asked by every request for a property its
 * module computes. The answer is the modification time a stat of the path gives at that moment;
 * while nothing changed, change events give it instead of the walk along the path. A watched path
 * has an inotify watch on its file and on every directory from the root down to it (for the names
 * the walk takes there and the directories' own attributes), and the mount table is watched
 * through /proc/self/mountinfo. The kernel queues the events of a change before the changing call
 * returns, so one poll of the event descriptors before the answer sees every change made before
 * the request. A path is inspected again, its watches set up anew, after any event that may
 * concern it, after the event queue overflowed and after the mount table changed.
 *
 * The stat stays for paths where events cannot be relied on: relative ones (the working directory
 * may change), ones that pass through symbolic links or name "." or "..", ones on file systems
 * that are changed from elsewhere (network or FUSE file systems: anything not listed in
 * events_cover), and where descriptors or watches cannot be had (limits). A modification time
 * changed only by writing through a shared mapping raises no event; writing a loaded shared object
 * in place changes the code running from it, which is no way to replace a module in use. */

// Local file systems, whose every change is made through this kernel and so raises its events.
bool events_cover(long type) {
    switch (static_cast<unsigned long>(type) & 0xffffffffUL) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case 0x2fc12fc1UL:  // zfs
        return true;
    default:
        return false;
    }
}

class ModuleWatch {
public:
    static ModuleWatch &get() {
        static ModuleWatch *watch = new ModuleWatch;  // outlives the tables freed at exit
        return *watch;
    }
    // A loader entry (known by its own copy of the path) holds path; its release ends the hold.
    void hold(const char *entry);
    void release(const char *entry);
    // What a stat of path gives as its modification time, -1 when it cannot be inspected.
    long mtime(const char *path);

private:
    struct Path {
        std::string path;
        std::vector<const char *> holders;
        // The start and end of each name along the path; directory k (the root for k 0) is the
        // path up to the end of name k-1, and name k is the one the walk takes in it.
        std::vector<std::pair<unsigned, unsigned>> names;
        std::vector<int> wd;  // directories 0 to names.size()-1, then the file
        long mtime = -1;
        bool current = false;    // mtime is what a stat gives now
        bool watchable = true;   // events can be relied on for this path
    };
    std::vector<Path> paths_;
    std::vector<std::pair<int, int>> wd_users_;  // a watch and the paths that use it
    int events_ = -1, mounts_ = -1, poll_ = -1;
    bool atfork_ = false;

    // A loader entry asks with its own copy of the path, found without comparing the text.
    Path *find(const char *path) {
        for (Path &p : paths_)
            for (const char *h : p.holders)
                if (h == path) return &p;
        for (Path &p : paths_)
            if (p.path == path) return &p;
        return nullptr;
    }
    bool open_descriptors();
    void close_descriptors();
    void drain();
    void event(int wd, const char *name);
    void forget_all() {
        for (Path &p : paths_) p.current = false;
    }
    int add_watch(const std::string &where, bool directory);
    void disarm(Path &p);
    long arm(Path &p);
};

bool ModuleWatch::open_descriptors() {
    if (poll_ >= 0) return true;
    events_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    poll_ = epoll_create1(EPOLL_CLOEXEC);
    bool ok = events_ >= 0 && mounts_ >= 0 && poll_ >= 0;
    if (ok) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = events_;
        ok = epoll_ctl(poll_, EPOLL_CTL_ADD, events_, &ev) == 0;
        ev.events = EPOLLPRI;  // a change of the mount table
        ev.data.fd = mounts_;
        ok = ok && epoll_ctl(poll_, EPOLL_CTL_ADD, mounts_, &ev) == 0;
    }
    if (ok && !atfork_) {
        // A child shares the event queue with its parent: what it read the parent would miss.
        atfork_ = pthread_atfork(nullptr, nullptr, [] { get().close_descriptors(); }) == 0;
        ok = atfork_;
    }
    if (!ok) close_descriptors();
    return ok;
}

void ModuleWatch::close_descriptors() {
    for (int *fd : {&poll_, &mounts_, &events_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    wd_users_.clear();
    for (Path &p : paths_) {
        p.wd.clear();
        p.current = false;
    }
}

void ModuleWatch::drain() {
    if (poll_ < 0) return;
    epoll_event ready[2];
    const int n = epoll_wait(poll_, ready, 2, 0);
    if (n == 0) return;
    if (n < 0) {
        forget_all();
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd != events_) {
            forget_all();
            continue;
        }
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t got = ::read(events_, buf, sizeof buf);
            if (got <= 0) {
                if (got < 0 && errno != EAGAIN && errno != EINTR) forget_all();
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                if (e->mask & IN_Q_OVERFLOW) forget_all();
                else event(e->wd, e->len ? e->name : nullptr);
                at += static_cast<ssize_t>(sizeof *e + e->len);
            }
        }
    }
}

// An event of watch wd, about the entry name of a watched directory or (no name) the watched
// object itself: the paths it may concern are inspected anew.
void ModuleWatch::event(int wd, const char *name) {
    for (Path &p : paths_) {
        if (!p.current) continue;
        for (size_t k = 0; k < p.wd.size(); ++k) {
            if (p.wd[k] != wd) continue;
            if (k < p.names.size() && name) {
                const auto [start, end] = p.names[k];
                if (std::strlen(name) != end - start || p.path.compare(start, end - start, name) != 0) continue;
            }
            p.current = false;
            break;
        }
    }
}

// A watch on where (not followed when it is a symbolic link), shared with the paths that watch
// the same object; -1 with errno when it cannot be set.
int ModuleWatch::add_watch(const std::string &where, bool directory) {
    constexpr uint32_t kDirectory = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    constexpr uint32_t kFile = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    const int wd = inotify_add_watch(events_, where.c_str(), (directory ? kDirectory : kFile) | IN_DONT_FOLLOW);
    if (wd < 0) return -1;
    for (auto &[w, users] : wd_users_)
        if (w == wd) {
            ++users;
            return wd;
        }
    try {
        wd_users_.emplace_back(wd, 1);
    } catch (...) {
        inotify_rm_watch(events_, wd);
        errno = ENOMEM;
        return -1;
    }
    return wd;
}

void ModuleWatch::disarm(Path &p) {
    for (int wd : p.wd)
        for (size_t i = 0; i < wd_users_.size(); ++i) {
            if (wd_users_[i].first != wd) continue;
            if (--wd_users_[i].second == 0) {
                inotify_rm_watch(events_, wd);
                wd_users_.erase(wd_users_.begin() + static_cast<long>(i));
            }
            break;
        }
    p.wd.clear();
    p.current = false;
}

// Sets up the watches of p from the root down, then inspects the file; the result is the stat's.
// Watching first means that a change after the inspection raises an event. A path whose events
// cannot be relied on is no longer watched.
long ModuleWatch::arm(Path &p) {
    disarm(p);
    if (p.watchable && !open_descriptors()) p.watchable = false;
    if (!p.watchable) return mtime_of(p.path.c_str());
    bool reliable = true, retry = false;
    try {
        p.wd.reserve(p.names.size() + 1);
        for (size_t k = 0; k <= p.names.size() && reliable && !retry; ++k) {
            const bool directory = k < p.names.size();
            const std::string where = k == 0 ? std::string("/") : p.path.substr(0, p.names[k - 1].second);
            const int wd = add_watch(where, directory);
            if (wd < 0) {
                // Absent (or not searchable) for now: watched again by the next request. A link
                // on the way, or no more watches to be had: the stat from now on.
                struct stat st;
                if ((errno == ENOENT || errno == EACCES || errno == ENOTDIR) &&
                    !(::lstat(where.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
                    retry = true;
                else
                    reliable = false;
                break;
            }
            p.wd.push_back(wd);
            struct statfs fs;
            if (::statfs(where.c_str(), &fs) != 0 || !events_cover(static_cast<long>(fs.f_type))) reliable = false;
        }
    } catch (...) {
        reliable = false;
    }
    struct stat st;
    const bool seen = reliable && !retry && ::lstat(p.path.c_str(), &st) == 0;
    if (seen && S_ISLNK(st.st_mode)) reliable = false;
    if (!reliable) {
        disarm(p);
        p.watchable = false;
    }
    if (!seen || !reliable) return mtime_of(p.path.c_str());
    p.mtime = static_cast<long>(st.st_mtime);
    p.current = true;
    return p.mtime;
}

void ModuleWatch::hold(const char *entry) {
    if (!entry) return;
    try {
        Path *p = find(entry);
        if (!p) {
            Path fresh;
            fresh.path = entry;
            // Only a plain absolute path names the same file until an event says otherwise.
            fresh.watchable = entry[0] == '/';
            for (size_t at = 0; at < fresh.path.size();) {
                while (at < fresh.path.size() && fresh.path[at] == '/') ++at;
                size_t end = fresh.path.find('/', at);
                if (end == std::string::npos) end = fresh.path.size();
                if (end == at) {
                    fresh.watchable = false;  // ends in a slash
                    break;
                }
                const std::string_view name(fresh.path.data() + at, end - at);
                if (name == "." || name == "..") fresh.watchable = false;
                fresh.names.emplace_back(static_cast<unsigned>(at), static_cast<unsigned>(end));
                at = end;
            }
            if (fresh.names.empty()) fresh.watchable = false;
            paths_.push_back(std::move(fresh));
            p = &paths_.back();
        }
        p->holders.push_back(entry);
    } catch (...) {
        // Not held: the path is inspected by a stat on every request.
    }
}

void ModuleWatch::release(const char *entry) {
    for (size_t i = 0; i < paths_.size(); ++i) {
        auto &holders = paths_[i].holders;
        for (size_t h = 0; h < holders.size(); ++h) {
            if (holders[h] != entry) continue;
            holders.erase(holders.begin() + static_cast<long>(h));
            if (holders.empty()) {
                disarm(paths_[i]);
                paths_.erase(paths_.begin() + static_cast<long>(i));
                if (paths_.empty()) close_descriptors();
            }
            return;
        }
    }
}

long ModuleWatch::mtime(const char *path) {
    Path *p = path ? find(path) : nullptr;
    if (!p || !p->watchable) return mtime_of(path);
    drain();
    return p->current ? p->mtime : arm(*p);
}

long module_mtime(const char *path) {
    static SeenInRequest seen[4];
    static int next = 0;
    const unsigned long request = prop_request_serial();
    if (globcontrol.recursion > 0)
        for (const SeenInRequest &s : seen)
            if (s.request == request && s.mtime >= 0 && s.path == path) return s.mtime;
    const long now = ModuleWatch::get().mtime(path);
    if (now >= 0) {
        SeenInRequest &s = seen[next];
        next = (next + 1) % 4;
        s.path = path;
        s.mtime = now;
        s.request = request;
    }
    return now;
}

/* ---- The object-file linker's calls, as this platform can answer them ---- */

int dld_link(const char *) { return DLD_ENOTSUPPORTED; }
int dld_create_reference(const char *) { return 0; }
void *dld_get_func(const char *) { return nullptr; }
void *dld_get_symbol(const char *) { return nullptr; }
int dld_function_executable_p(const char *) { return 0; }
int dld_unlink_by_file(const char *, int) { return 0; }
int dld_unlink_by_symbol(const char *, int) { return 0; }
int dld_init(const char *) { return 0; }

/* The first executable regular file of name: name itself when it holds a "/", else along PATH. */
char *dld_find_executable(const char *name) {
    if (blank(name)) return nullptr;
    auto usable = [](const std::string &p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (std::strchr(name, '/')) return usable(name) ? strdup(name) : nullptr;
    const char *path = std::getenv("PATH");
    std::string list = path ? path : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (usable(candidate)) return strdup(candidate.c_str());
        }
        start = end + 1;
    }
    return nullptr;
}

/* ---- Tcl, found in the running process when a host has linked it ---- */

using EvalFileFn = int (*)(Tcl_Interp *, const char *);
using GetResultFn = const char *(*)(Tcl_Interp *);

template <typename F> F tcl_entry(const char *name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

/* Evaluates a Tcl file in the main interpreter; 1 on success. On failure *message gets a copy of
 * the interpreter's error message (or why there was no interpreter to ask). */
int eval_tcl_file(const char *path, std::string *message) {
    auto eval = tcl_entry<EvalFileFn>("Tcl_EvalFile");
    auto result = tcl_entry<GetResultFn>("Tcl_GetStringResult");
    if (!globcontrol.tclip || !eval) {
        *message = "no Tcl interpreter";
        return 0;
    }
    if (eval(globcontrol.tclip, path) == 0) return 1;
    const char *text = result ? result(globcontrol.tclip) : nullptr;
    *message = text ? text : "";
    return 0;
}

bool grow(Dload *dl) {
    int n = dl->nalloc + DLOAD_CHUNK;
    auto **file = static_cast<char **>(std::realloc(dl->file, sizeof(char *) * n));
    if (!file) return false;
    dl->file = file;
    auto *type = static_cast<LoadType *>(std::realloc(dl->type, sizeof(LoadType) * n));
    if (!type) return false;
    dl->type = type;
    auto *origin = static_cast<LoadOrigin *>(std::realloc(dl->origin, sizeof(LoadOrigin) * n));
    if (!origin) return false;
    dl->origin = origin;
    auto **handle = static_cast<void **>(std::realloc(dl->handle, sizeof(void *) * n));
    if (!handle) return false;
    dl->handle = handle;
    auto *tstamp = static_cast<long *>(std::realloc(dl->tstamp, sizeof(long) * n));
    if (!tstamp) return false;
    dl->tstamp = tstamp;
    for (int i = dl->nalloc; i < n; ++i) {
        dl->file[i] = nullptr;
        dl->type[i] = LOAD_FAILED;
        dl->origin[i] = LOAD_OBJ;
        dl->handle[i] = nullptr;
        dl->tstamp[i] = 0;
    }
    dl->nalloc = n;
    return true;
}

/* Closes or unlinks what entry i holds, without removing the entry. */
void unload_entry(Dload *dl, int i, int hard) {
    switch (dl->type[i]) {
    case LOAD_DLD:
        dld_unlink_by_file(dl->file[i], hard);
        break;
    case LOAD_DLOPEN:
        if (dl->handle[i]) ::dlclose(dl->handle[i]);
        dl->handle[i] = nullptr;
        break;
    default:
        break;
    }
}

/* A function or data symbol: the first shared-object entry that has it answers; at the first
 * object-file entry the object-file linker's answer is taken, whatever it is. */
void *lookup(Dload *dl, const char *name, void *(*dld_lookup)(const char *)) {
    if (!dl || blank(name)) return nullptr;
    for (int i = 0; i < dl->nfiles; ++i) {
        if (dl->type[i] == LOAD_DLOPEN && dl->handle[i]) {
            void *p = ::dlsym(dl->handle[i], name);
            if (p) return p;
        } else if (dl->type[i] == LOAD_DLD) {
            return dld_lookup(name);
        }
    }
    return nullptr;
}

std::string letters_digits(const std::string &s) {
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    return out;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

extern "C" {

int TSinitDynamicLoaderTable(Dload *dl) {
    if (!dl) return 0;
    std::memset(dl, 0, sizeof *dl);
    return 1;
}

int TSfindFreeLoaderSlot(Dload *dl) {
    if (!dl) return -1;
    if (dl->nfiles >= dl->nalloc && !grow(dl)) return -1;
    return dl->nfiles;
}

int TSloadDynamic(Dload *dl, const char *startsym, const char *path, LoadOrigin origin, int exclusive) {
    if (!dl || blank(path)) return -1;
    for (int i = 0; i < dl->nfiles; ++i) {
        if (!dl->file[i] || std::strcmp(dl->file[i], path) != 0) continue;
        long now = ModuleWatch::get().mtime(path);
        if (now < 0 || now <= dl->tstamp[i]) return dl->type[i];
        TSunloadDynloadSlot(dl, i, 1);
        break;
    }
    int slot = TSfindFreeLoaderSlot(dl);
    if (slot < 0) return -1;

    LoadType kind;
    void *handle = nullptr;
    if (TSfileIsBinary(path) == 0) {
        std::string message;
        if (!eval_tcl_file(path, &message)) {
            if (globcontrol.tclip)
                Tcl_ErrorResult(globcontrol.tclip, "Syntax error in Tcl function lib", path, ":",
                                message.c_str(), static_cast<char *>(nullptr));
            return -3;
        }
        kind = LOAD_TCLSCRIPT;
    } else if (TSfileIsSharedObject(path) > 0) {
        handle = ::dlopen(path, RTLD_LAZY);
        if (!handle) return -2;
        kind = LOAD_DLOPEN;
    } else if (TSfileIsArchive(path) > 0 || TSfileIsObject(path) > 0) {
        if (startsym && !dl->startsym) {
            dl->startsym = strdup(startsym);
            dld_create_reference(startsym);
        }
        globcontrol.dlderrorcode = dld_link(path);
        if (globcontrol.dlderrorcode) return -1;
        kind = LOAD_DLD;
    } else {
        return 0;
    }

    char *copy = strdup(path);
    if (!copy) {
        if (handle) ::dlclose(handle);
        return -1;
    }
    dl->file[slot] = copy;
    dl->type[slot] = kind;
    dl->origin[slot] = origin;
    dl->handle[slot] = handle;
    if (kind == LOAD_DLOPEN) ModuleWatch::get().hold(copy);
    long stamp = ModuleWatch::get().mtime(path);
    dl->tstamp[slot] = stamp < 0 ? 0 : stamp;
    dl->nfiles++;
    if (exclusive)
        while (dl->nfiles > 1) TSunloadDynloadSlot(dl, 0, 0);
    return kind;
}

LoadType TSdynamicLoaderType(Dload *dl) {
    if (!dl || dl->nfiles <= 0) return LOAD_FAILED;
    return dl->type[0];
}

void *TSgetFunction(Dload *dl, const char *name) { return lookup(dl, name, dld_get_func); }

void *TSgetLibrarySymbol(Dload *dl, const char *name) { return lookup(dl, name, dld_get_symbol); }

int TSverifyFunction(Dload *dl, const char *name, void *expected) {
    if (!dl || blank(name)) return 0;
    for (int i = 0; i < dl->nfiles; ++i) {
        switch (dl->type[i]) {
        case LOAD_DLOPEN: {
            void *p = dl->handle[i] ? ::dlsym(dl->handle[i], name) : nullptr;
            if (p && (!expected || p == expected)) return 1;
            break;
        }
        case LOAD_DLD: {
            void *p = dld_get_func(name);
            if (!p || (expected && p != expected)) return 0;
            return dld_function_executable_p(name) ? 1 : -1;
        }
        case LOAD_TCLSCRIPT:
            return Tcl_ProcedureKnown(globcontrol.tclip, name) ? 1 : 0;
        default:
            break;
        }
    }
    return 0;
}

int TScheckFunctionStandard(const char *format, const char *verb, void *func, Dload *dl) {
    if (!func) return 1;
    if (!format || !verb) return 0;
    std::string fmt = format, vb = verb;
    std::vector<std::string> names;
    names.push_back(letters_digits("TS" + vb + fmt + "File"));
    if (!fmt.empty() && std::islower(static_cast<unsigned char>(fmt[0]))) {
        std::string up = fmt;
        up[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(up[0])));
        names.push_back(letters_digits("TS" + vb + up + "File"));
    }
    std::string cap = lower(fmt);
    if (!cap.empty()) cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
    names.push_back("TS" + vb + cap);
    names.push_back(lower(fmt + "_" + vb));
    names.push_back(lower(vb + "_" + fmt));
    for (const auto &n : names)
        if (TSverifyFunction(dl, n.c_str(), func) == 1) return 1;
    return 0;
}

int TSloadStandardLibraries(Dload *dl) {
    if (!dl || dl->nfiles <= 0) return 0;
    if (dl->type[0] != LOAD_DLD) return dl->type[0];
    TSloadDynamic(dl, nullptr, globcontrol.static_libc, LOAD_LIB, 0);
    return TSloadDynamic(dl, nullptr, globcontrol.static_libm, LOAD_LIB, 0);
}

int TSdeleteDloadSlot(Dload *dl, int index) {
    if (!dl || index < 0 || index >= dl->nfiles) return 0;
    ModuleWatch::get().release(dl->file[index]);
    std::free(dl->file[index]);
    for (int i = index; i + 1 < dl->nfiles; ++i) {
        dl->file[i] = dl->file[i + 1];
        dl->type[i] = dl->type[i + 1];
        dl->origin[i] = dl->origin[i + 1];
        dl->handle[i] = dl->handle[i + 1];
        dl->tstamp[i] = dl->tstamp[i + 1];
    }
    dl->nfiles--;
    dl->file[dl->nfiles] = nullptr;
    dl->handle[dl->nfiles] = nullptr;
    return 1;
}

int TSunloadDynloadSlot(Dload *dl, int index, int hard) {
    if (!dl || index < 0 || index >= dl->nfiles) return 0;
    unload_entry(dl, index, hard);
    return TSdeleteDloadSlot(dl, index);
}

int TSunloadFunction(Dload *dl, const char *name, int hard) {
    if (!dl || blank(name)) return 0;
    for (int i = 0; i < dl->nfiles; ++i)
        if (dl->type[i] == LOAD_DLOPEN && dl->handle[i] && ::dlsym(dl->handle[i], name))
            return TSunloadDynloadSlot(dl, i, hard);
    dld_unlink_by_symbol(name, hard);
    return 1;
}

int TSfreeDynamicLoaderTable(Dload *dl) {
    if (!dl) return 0;
    if (dl->startsym) dld_unlink_by_symbol(dl->startsym, 1);
    for (int i = 0; i < dl->nfiles; ++i) {
        unload_entry(dl, i, 0);
        ModuleWatch::get().release(dl->file[i]);
        std::free(dl->file[i]);
    }
    std::free(dl->file);
    std::free(dl->type);
    std::free(dl->origin);
    std::free(dl->handle);
    std::free(dl->tstamp);
    std::free(dl->startsym);
    std::memset(dl, 0, sizeof *dl);
    return 1;
}

int TScopyDynamicLoaderTable(Dload *dst, Dload *src) {
    if (dst) std::memset(dst, 0, sizeof *dst);
    return (!src || src->nfiles == 0) ? 1 : 0;
}

}  // extern "C"

namespace {
/* The ELF file type of path: the 16-bit little-endian word at offset 16 when the first 30 bytes
 * could be read and bytes 1 to 3 spell "ELF"; 0 when not; -1 when the file cannot be opened. */
int elf_type(const char *path) {
    if (!path) return -1;
    FILE *fp = std::fopen(path, "rb");
    if (!fp) return -1;
    unsigned char head[30];
    size_t got = std::fread(head, 1, sizeof head, fp);
    std::fclose(fp);
    if (got != sizeof head || std::memcmp(head + 1, "ELF", 3) != 0) return 0;
    return head[16] | (head[17] << 8);
}
/* The numbered part of a shared library's name ("2", "1.10") as its numbers; false when it is not
 * made of decimal numbers separated by single dots. */
bool parse_version(const char *text, std::vector<long> *parts) {
    const char *p = text;
    for (;;) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        char *end = nullptr;
        errno = 0;
        long n = std::strtol(p, &end, 10);
        if (errno == ERANGE) return false;
        parts->push_back(n);
        p = end;
        if (*p != '.') break;
        ++p;
    }
    return *p == '\0';
}
}  // namespace

extern "C" {

int TSfileIsSharedObject(const char *path) {
    int t = elf_type(path);
    return t < 0 ? -1 : t == 3;
}

int TSfileIsObject(const char *path) {
    int t = elf_type(path);
    return t < 0 ? -1 : t == 1;
}

int TSfindSharedLibrary(char *sopath, char *apath, const char *dir, const char *base) {
    if (!dir || !base) return 0;
    DIR *d = ::opendir(dir);
    if (!d) return 0;
    std::string prefix = base;
    if (prefix.empty() || prefix.back() != '.') prefix += '.';
    prefix += "so.";
    std::vector<long> best;
    int found = 0;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        std::vector<long> version;
        if (!parse_version(e->d_name + prefix.size(), &version) || (found & 1 && version <= best)) continue;
        std::string path = std::string(dir) + "/" + e->d_name;
        if (TSfileIsSharedObject(path.c_str())) {
            best = version;
            found |= 1;
            if (sopath) std::strcpy(sopath, path.c_str());
        }
        size_t dot = path.size() - (std::strlen(e->d_name) - prefix.size()) - 2;
        path[dot] = 'a';
        if (TSfileIsArchive(path.c_str()) > 0) {
            found |= 2;
            if (apath) std::strcpy(apath, path.c_str());
        }
    }
    ::closedir(d);
    return found;
}

int TSinitDld(const char *program, const char *script) {
    if (!globcontrol.dynload) return 1;
    const char *old = std::getenv("PATH");
    std::string path = old ? old : "/usr/local/bin:/usr/bin:/bin:/usr/ucb";
    path += ":";
    path += KVOR_BUILD_BASEDIR;
    if (program) {
        const char *slash = std::strrchr(program, '/');
        if (slash && slash != program) path += ":" + std::string(program, slash);
    }
    ::setenv("PATH", path.c_str(), 1);
    TStrace(TRACE_INIT, "find pgm %s with env %s\n", program ? program : "", path.c_str());

    std::string label;
    char *found = nullptr;
    if (!mdata.script) {
        label = program ? program : "";
        found = dld_find_executable(program);
    } else {
        char head[1024] = {0};
        size_t got = 0;
        if (FILE *fp = std::fopen(script ? script : mdata.script, "r")) {
            got = std::fread(head, 1, sizeof head - 1, fp);
            std::fclose(fp);
        }
        if (got >= 11 && head[0] == '#' && head[1] == '!') {
            const char *p = head + 2;
            while (*p == ' ' || *p == '\t') ++p;
            const char *end = p;
            while (*end && !std::isspace(static_cast<unsigned char>(*end))) ++end;
            std::string interp(p, end);
            label = interp + " (from script)";
            found = dld_find_executable(interp.c_str());
        } else {
            label = "ensview (default)";
            found = dld_find_executable("ensview");
        }
    }
    if (!found) {
        std::fprintf(stderr, "%s: cannot find executable `%s'.\n", "kvor", label.c_str());
        return 0;
    }
    int ok = dld_init(found) == 0;
    std::free(found);
    return ok ? 1 : 0;
}

const char *dld_error_msg(int code) {
    static const char *const texts[] = {
        nullptr,
        "cannot open file [DLD_ENOFILE]",
        "bad magic number [DLD_EBADMAGIC]",
        "bad file header [DLD_EBADHEADER]",
        "premature EOF in text section [DLD_ENOTEXT]",
        "premature EOF in symbol section [DLD_ENOSYMBOLS]",
        "bad string table [DLD_ENOSTRINGS]",
        "bad text relocation information [DLD_ENOTXTRELOC]",
        "premature EOF in data section [DLD_ENODATA]",
        "bad data relocation information [DLD_ENODATRELOC]",
        "multiple symbol definition [DLD_EMULTDEFS]",
        "corrupted ar file [DLD_EBADLIBRARY]",
        "common blocks not supported [DLD_EBADCOMMON]",
        "corrupted non-archive/non-object file [DLD_EBADOBJECT]",
        "corrupted relocation information [DLD_EBADRELOC]",
        "out of memory [DLD_ENOMEMORY]",
        "undefined symbol [DLD_EUDNEFSYM]",
    };
    if (code == 0) return nullptr;
    if (code > 0 && code < static_cast<int>(sizeof texts / sizeof texts[0])) return texts[code];
    if (code == DLD_ENOTSUPPORTED)
        return "object files and archives cannot be linked on this system, build a shared object "
               "[DLD_ENOTSUPPORTED]";
    return "undefined dld error";
}

int TSloadDynamicFunction(PropStaticP ps, const char *name, PropCompFunc *slot, ErrorFuncP errf) {
    if (!globcontrol.dynload) return TSerror(errf, 144);
    if (!ps) return TSerror(errf, 105, name ? name : "");
    // A function loaded before from a shared object that has not changed since needs no new
    // search of the module paths (one stat in place of the search and the file-type probe, and
    // none for a computation nested in a request that found the file unchanged already).
    if (slot && *slot && ps->dload.nfiles > 0 && ps->dload.type[0] == LOAD_DLOPEN && ps->dload.file[0]) {
        const long now = module_mtime(ps->dload.file[0]);
        if (now >= 0 && now <= ps->dload.tstamp[0]) return 1;
    }
    char modbuf[1024], libbuf[1024];
    const char *module = nullptr;
    if (!blank(ps->pfuncofile)) {
        if (readable(ps->pfuncofile)) {
            module = ps->pfuncofile;
        } else {
            module = obj_autoload(ps->pfuncofile, modbuf);
            if (!module) return TSerror(errf, 118, ps->pfuncofile);
        }
    }
    const char *library = nullptr;
    if (!(module && TSfileIsSharedObject(module) > 0) && !blank(ps->pfunclib)) {
        if (readable(ps->pfunclib)) {
            library = ps->pfunclib;
        } else {
            library = obj_autoload(ps->pfunclib, libbuf);
            if (!library) return TSerror(errf, 118, ps->pfunclib);
        }
    }
    if (slot && *slot) {
        if (name && dld_function_executable_p(name)) return 1;
        *slot = nullptr;
    }
    if (!module) return TSerror(errf, 105, name ? name : "");
    if (!slot) return TSerror(errf, 137);

    ps->pstatus &= ~(PSTAT_FUNC_LOADED | PSTAT_LIB_LOADED);
    int kind = TSloadDynamic(&ps->dload, name, module, LOAD_OBJ, 1);
    if (kind == -1) return TSerror(errf, 84, ps->pfuncofile, dld_error_msg(globcontrol.dlderrorcode));
    if (kind == -2) {
        const char *why = ::dlerror();
        return TSerror(errf, 136, ps->pfuncofile, why ? why : "");
    }
    if (kind != 1 && kind != 2) return TSerror(errf, 137);

    *slot = reinterpret_cast<PropCompFunc>(TSgetFunction(&ps->dload, name));
    ps->pstatus |= PSTAT_FUNC_LOADED;
    if (library) {
        int lk = TSloadDynamic(&ps->dload, nullptr, library, LOAD_LIB, 0);
        if (lk == -1) {
            *slot = nullptr;
            return TSerror(errf, 87, library, globcontrol.dlderrorcode);
        }
        if (lk == -2 || lk == 0) {
            *slot = nullptr;
            return TSerror(errf, 137);
        }
        ps->pstatus |= PSTAT_LIB_LOADED;
    }
    if (!*slot) return TSerror(errf, 85, name ? name : "", module);
    if (kind == 1 && !dld_function_executable_p(name)) {
        TSloadStandardLibraries(&ps->dload);
        if (!dld_function_executable_p(name)) {
            const char *last = name ? std::strrchr(name, '/') : nullptr;
            return TSerror(errf, 86, module, last ? last + 1 : (name ? name : ""));
        }
    }
    return 1;
}

int TSunloadPropCompFunctions(PropStaticP ps) {
    if (!ps) return 0;
    ps->pfunc = nullptr;
    ps->pstatus &= ~(PSTAT_FUNC_LOADED | PSTAT_LIB_LOADED);
    if (!blank(ps->pfuncname)) TSunloadFunction(&ps->dload, ps->pfuncname, 0);
    return 1;
}

}  // extern "C"
