/* Opening and closing files: the name kinds (mail addresses, pipes, URLs, special channels, local
 * paths, library triples), decompression, format recognition, locks, mapping and the start of the
 * position table; scratch files and the child processes behind channels. */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/fileinternal.h"
#include "io/tsfile.h"
#include "objects/tsfileutil.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "objects/tsutil.h"

// Turns a file name and a mode into an open FileInfo record, and takes such a record apart again.
// The opening code resolves the name, picks a source (standard stream, child process,
// decompressor, network channel or local file) whose FILE goes into fi->fp, then settles the
// format, the lock, the truncation, the format's init function, the mapping and the position
// table. Formats are reached through filetab with fi->fmt as index, so locking and init have to
// come after the format is known. Children behind channels are kept in a mutex-guarded map from
// FILE to pid that closeChannel consumes; a decompressor's pid sits in fi->splice_pid instead.
// Early failures destroy the bare record, later ones run through TScloseFile, which also closes
// the channel.
extern char **environ;

namespace kvorfile {

namespace {
std::mutex childMutex;
// The map is built on first use. It has no lock of its own: callers hold childMutex while they
// touch it.
std::map<FILE *, pid_t> &children() {
    static std::map<FILE *, pid_t> m;
    return m;
}
}  // namespace

// Runs argv with one end of a pipe as its stdin (writing) or stdout (reading) and returns the
// other end as a FILE. infd is used just for reading, as the child's stdin; -1 lets the child
// inherit ours, and the descriptor stays the caller's to close. On null nothing is left running or
// open. On success the caller must see that the child is reaped, through rememberChild or by
// keeping the pid.
FILE *spawnChannel(const char *const *argv, bool writing, int infd, pid_t *pid) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other children. The dup2 copies made for this
    // child lack the flag, so it keeps just its own end. A stray copy of a write end elsewhere
    // would keep the reader from seeing end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (writing) {
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    } else {
        if (infd >= 0) posix_spawn_file_actions_adddup2(&fa, infd, 0);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    }
    pid_t child = -1;
    int rc = posix_spawnp(&child, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    FILE *fp;
    if (writing) {
        close(fds[0]);
        fp = fdopen(fds[1], "w");
        if (!fp) close(fds[1]);
    } else {
        // The parent must drop its copy of the write end, or reading would never reach end of
        // file, even after the child has exited.
        close(fds[1]);
        fp = fdopen(fds[0], "r");
        if (!fp) close(fds[0]);
    }
    if (!fp) {
        // The child is already running at this point, so it is ended and reaped here; the caller
        // gets no pid to do it with.
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return nullptr;
    }
    if (pid) *pid = child;
    return fp;
}

// The entry lives until closeChannel is called with the same FILE. A stream recorded here must
// therefore not be closed with plain fclose, which would leave the child unreaped and a stale
// entry behind.
void rememberChild(FILE *fp, pid_t pid) {
    std::lock_guard<std::mutex> lock(childMutex);
    children()[fp] = pid;
}

// Closes the stream and, if a child is recorded for it, waits for that child and includes its exit
// status in the result. Null counts as success. A stream without an entry, such as a
// decompressor's output, is judged by fclose alone.
bool closeChannel(FILE *fp) {
    if (!fp) return true;
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(childMutex);
        auto it = children().find(fp);
        if (it != children().end()) {
            pid = it->second;
            // The entry goes before fclose, because afterwards the same FILE address can be handed
            // out again and recorded for another child. The mutex is released before the wait, so
            // a slow child does not hold up other channels.
            children().erase(it);
        }
    }
    // Closing comes before waiting: a child reading from the pipe ends when it sees end of file,
    // so waiting first could block forever.
    bool ok = fclose(fp) == 0;
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by a signal counts as failure, just as a nonzero exit code does.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    }
    return ok;
}

}  // namespace kvorfile

using namespace kvorfile;

namespace {

constexpr size_t kNameLimit = 1024;           // the longest file name taken
// 1026 bytes hold 1025 characters and the terminator. A name cut to fit the buffer still measures
// 1025, which is above 1024, so nameTooLong notices it.
constexpr size_t kNameMax = kNameLimit + 2;    // room to see that a name is longer

/* A name that does not fit is refused: cut short it could name another file. */
bool nameTooLong(const char *name, ErrorFuncP errf) {
    if (std::strlen(name) <= kNameLimit) return false;
    TScustomError(errf, ERRLEV_FATAL, "File name longer than %d characters: %.60s...", static_cast<int>(kNameLimit),
                  name);
    return true;
}

// A null s gives false; p must not be null.
bool startsWith(const char *s, const char *p) { return s && strncmp(s, p, strlen(p)) == 0; }

/* First bytes of a local file: gzip (1F 8B) or compress (1F 9D). */
bool looksCompressed(const char *path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer yet.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    unsigned char b[2] = {0, 0};
    // The order of the tests matters: the type is checked before the read, so no byte is taken
    // from a FIFO or a device. A file shorter than two bytes counts as not compressed.
    bool r = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, b, 2) == 2 && b[0] == 0x1F &&
             (b[1] == 0x8B || b[1] == 0x9D);
    close(fd);
    return r;
}

/* Starts the decompressor on an open descriptor; its output becomes the channel. */
FILE *startDecompressor(int fd, pid_t *pid) {
    // A null or empty setting falls back to gunzip. A configured program has to understand the
    // same -c -d -q options and read its data from stdin.
    const char *prog = globcontrol.uncompress && *globcontrol.uncompress ? globcontrol.uncompress : "gunzip";
    const char *argv[] = {prog, "-c", "-d", "-q", nullptr};
    return spawnChannel(argv, false, fd, pid);
}

// The child may still have output nobody will read, so it is told to end and then reaped.
// Resetting the pid to -1 makes a second call do nothing.
void stopDecompressor(FileInfo *fi) {
    if (fi->splice_pid > 0) {
        kill(fi->splice_pid, SIGTERM);
        while (waitpid(fi->splice_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    fi->splice_pid = -1;
}

// The answer depends on the current fi->fmt, so it can change when the format does;
// TSsetFileFormat asks again after each change.
bool takesLock(const FileInfo *fi) { return fi->writable && (filetab[fi->fmt].flags & FFLAG_WRITELOCK); }

/* An exclusive lock over the whole file (from byte 0 to any later end), without waiting. */
bool lockWhole(FileInfo *fi) {
    if (!fi->fp) return false;
    int fd = fileno(fi->fp);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    // These locks belong to the process: they keep out other processes, but a second record on the
    // same file in this process is not refused.
    return fcntl(fd, F_SETLK, &fl) == 0;
}

void unlockWhole(FileInfo *fi) {
    if (!fi->fp) return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fileno(fi->fp), F_SETLK, &fl);
}

// Gives error paths a one-line exit. The format's close function is not run, since its init
// function may not have run either, and the record is gone afterwards.
FileInfo *failClose(FileInfo *fi) {
    TScloseFile(fi, 0);
    return nullptr;
}

}  // namespace

extern "C" {

int TSlooksLikeLibrary(const char *path) {
    if (!path || !*path) return -1;
    struct stat st;
    if (stat(path, &st) == 0) return 0;
    std::string base(path);
    for (const char *m : {"D", "I", "S"})
        if (stat((base + m).c_str(), &st) != 0) return -1;
    return 1;
}

// For a library triple the access mode has to hold for all three members, so one unreadable member
// makes the answer 0. Null and blank names give 0 as well.
int TScheckFileAccess(const char *path, int mode) {
    if (!path) return 0;
    const char *p = path;
    while (*p && strchr(" \t\r\n\v", *p)) ++p;
    if (!*p) return 0;
    if (TSlooksLikeLibrary(path) == 1) {
        std::string base(path);
        for (const char *m : {"D", "I", "S"})
            if (access((base + m).c_str(), mode) != 0) return 0;
        return 1;
    }
    return access(path, mode) == 0 ? 1 : 0;
}

// Takes the address with or without its "mailto:" prefix (7 characters) and returns null if no @
// is in it. The stream comes with a recorded child, so it is closed through closeChannel or
// TScloseMailer.
FILE *TSopenMailPipe(const char *address, ErrorFuncP errf) {
    if (!address) return nullptr;
    if (startsWith(address, "mailto:")) address += 7;
    if (!strchr(address, '@')) return nullptr;
    std::string subject = std::string("TAVRIX/Mailfile Sessionkey=") + mdata.sessionkey;
    return TSopenMailer(address, subject.c_str(), errf);
}

FILE *TSopenMailer(const char *address, const char *subject, ErrorFuncP errf) {
    static const char kMailer[] = "Mail";
    if (strcmp(kMailer, "none") == 0) {
        TSerror(errf, 194);
        return nullptr;
    }
    if (!address || !subject) return nullptr;
    /* No shell; the address is one argument after "--": it can never be taken as an option. */
    const char *argv[] = {kMailer, "-s", subject, "--", address, nullptr};
    pid_t pid = -1;
    FILE *fp = spawnChannel(argv, true, -1, &pid);
    if (fp) rememberChild(fp, pid);
    return fp;
}

int TScloseMailer(FILE *fp) { return closeChannel(fp) ? 1 : 0; }

// Starts a decompressor on the descriptor of fi->fp and returns its output; fi->fp itself is not
// replaced. An earlier child is stopped first, as splice_pid has room for one. The child reads
// from the descriptor's offset, so bytes already taken into the stdio buffer do not reach it.
FILE *TSspliceDecompressor(FileInfo *fi) {
    if (!fi || !fi->fp) return nullptr;
    stopDecompressor(fi);
    pid_t pid = -1;
    FILE *fp = startDecompressor(fileno(fi->fp), &pid);
    if (fp) fi->splice_pid = pid;
    return fp;
}

// Tries the configured directories in order, then the home directory, then for writing the
// temporary directory, and returns the first file that opens. Null means that none did; no error
// is reported here.
FILE *TSopenDataFile(const char *name, const char *mode) {
    if (!name || !*name || !mode) return nullptr;
    const bool reading = mode[0] == 'r';
    std::string list = globcontrol.auxdata_autopath ? globcontrol.auxdata_autopath : "";
    std::vector<std::string> dirs;
    size_t start = 0;
    // Splits the list at blanks, commas, semicolons and colons and drops empty pieces: "a::b;"
    // gives a and b. After a trailing separator start equals the list's size, where substr still
    // returns an empty string, hence the <= in the condition.
    while (start <= list.size()) {
        size_t end = list.find_first_of(" \t\n\r\v,;:", start);
        std::string d = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!d.empty()) dirs.push_back(d);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (const char *home = get_homedir()) dirs.push_back(home);
    /* Never the shared temporary directory when reading: anyone can plant a file there. */
    if (!reading) dirs.push_back(TSgetCurrentTmpDir());
    for (const std::string &d : dirs) {
        std::string path = name[0] == '/' ? std::string(name) : d + "/" + name;
        // For writing, a file that exists must itself be writable, while a new one needs a
        // writable directory.
        if (reading) {
            if (access(path.c_str(), R_OK) != 0) continue;
        } else if (access(path.c_str(), F_OK) == 0 ? access(path.c_str(), W_OK) != 0
                                                   : access(d.c_str(), W_OK) != 0) {
            continue;
        }
        // O_NOFOLLOW refuses a symbolic link as the last part of the path. The access tests above
        // just filter; this open decides, and a failure moves on to the next directory.
        int flags = O_CLOEXEC | O_NOFOLLOW;
        switch (mode[0]) {
        case 'r': flags |= mode[1] == '+' ? O_RDWR : O_RDONLY; break;
        case 'a': flags |= O_CREAT | O_APPEND | (mode[1] == '+' ? O_RDWR : O_WRONLY); break;
        default: flags |= O_CREAT | O_TRUNC | (mode[1] == '+' ? O_RDWR : O_WRONLY); break;
        }
        int fd = open(path.c_str(), flags, 0666);
        if (fd < 0) continue;
        FILE *fp = fdopen(fd, mode);
        if (!fp) {
            close(fd);
            continue;
        }
        return fp;
    }
    return nullptr;
}

// mkostemp replaces the X characters in templ in place and creates the file, which reserves the
// name. The descriptor is then closed and the file reopened by name, so that the scratch file gets
// a full record like other files.
FileInfo *TSscratchFile(int fileobject, ErrorFuncP errf) {
    std::string templ = std::string(TSgetCurrentTmpDir()) + "/wbXXXXXX";
    int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    close(fd);
    TSregisterTmpFile(templ.c_str());
    FileInfo *fi = TSopenFile(templ.c_str(), "w", nullptr, fileobject, errf);
    if (!fi) {
        unlink(templ.c_str());
        return nullptr;
    }
    // TScloseFile deletes the file because of this flag. The format is assigned directly instead
    // of through TSsetFileFormat, so no lock is taken and no init function runs for FILE_TBIN
    // here; the XDR state is refreshed by hand.
    fi->flags |= FILEFLAG_SCRATCH;
    fi->fmt = FILE_TBIN;
    fi->fsubtype = FILE_MOLECULE;
    TSupdateFileXDR(fi);
    return fi;
}

// The format is stored first because takesLock looks up its flags through fi->fmt. The lock comes
// before the init function, which may touch the file. Setting the format the record already has
// just refreshes the XDR state.
int TSsetFileFormat(FileInfo *fi, FileFormat fmt, ErrorFuncP errf) {
    if (!fi || fmt < 0 || fmt >= FILETAB_SIZE) return 0;
    if (fi->fmt == fmt) return TSupdateFileXDR(fi);
    fi->fmt = fmt;
    if (takesLock(fi)) {
        if (!lockWhole(fi)) return TSerror(errf, 201);
    } else {
        unlockWhole(fi);
    }
    FileInitFunc init = filetab[fmt].init_function;
    // A slot's function can be null or the FILEFUNC_UNSET marker; neither may be called.
    if (init && init != FILEFUNC_UNSET(FileInitFunc) && !init(fi, globcontrol.tclerrfunc))
        return TSerror(errf, 197);
    TSupdateFileXDR(fi);
    return 1;
}

// Offers the data to the check functions from the highest slot down, so the higher slot wins when
// two would accept it. Each check starts at the same place, just behind any mail header. On
// success fmt and fsubtype describe the file; on failure fmt is FILE_UNKNOWN.
int TSdetermineFileFormat(FileInfo *fi, ErrorFuncP errf) {
    if (!fi) return 0;
    fi->fmt = FILE_UNKNOWN;
    fi->fsubtype = FILE_MOLECULE;
    const bool positionable = TSfileIsPositionable(fi);
    // Input that cannot be repositioned is kept in a temporary file as it is read, so that each
    // check function can start again from the same place.
    if (!positionable && !fi->ahead_fp) {
        fi->ahead_fp = tmpfile();
        if (fi->ahead_fp) setvbuf(fi->ahead_fp, nullptr, _IOLBF, 0);
        fi->ahead_readpos = 0;
    }
    if (!TSskipMailHeader(fi, errf)) return 0;
    // The master record of a file set takes the format of its first member without running any
    // check.
    if (fi->fileset && fi->fileset->fimaster == fi) {
        FileSet *fs = fi->fileset;
        if (fs->nfiles > 0 && fs->slots[0].fi) {
            fi->fmt = fs->slots[0].fi->fmt;
            fi->fsubtype = fs->slots[0].fi->fsubtype;
            return 1;
        }
    }
    long header = positionable ? (fi->fp ? ftell(fi->fp) : 0) : fi->ahead_readpos;
    // Pushed-back characters have been read but not used, so the header ends before the stream
    // position: ftell 120 with 2 characters pushed back gives 118.
    if (positionable && fi->nunget > 0) header -= fi->nunget;
    fi->headersize = static_cast<int>(header);
    for (int slot = FILETAB_SIZE - 1; slot >= 0; --slot) {
        FileTab &t = filetab[slot];
        if (!t.bio.name || !t.check_function || t.check_function == FILEFUNC_UNSET(FileCheckFunc)) continue;
        if ((fi->flags & FILEFLAG_BINARY) && !(t.flags & FFLAG_BINARY)) continue;
        fi->fsubtype = FILE_MOLECULE;
        /* the file's format names its slot, as everywhere the table is looked up: a loaded format
         * taken into a slot freed before keeps a format id above the slot's number */
        fi->fmt = static_cast<FileFormat>(slot);
        int ok = t.check_function(fi);
        if (!positionable) {
            /* Characters pushed back onto the source stay: they come after the copy. */
            if (fi->ahead_fp) fflush(fi->ahead_fp);
            fi->ahead_readpos = header;
        } else {
            if (fi->fp) fseek(fi->fp, header, SEEK_SET);
            // After the seek, pushed-back characters and the read-ahead buffer belong to the old
            // position. Kept, they would be served to the next check ahead of the bytes at the
            // header.
            fi->nunget = 0;
            fi->maildata.nextchar = 4;
            TSflushReadAheadBuffer(fi);
        }
        if (ok) {
            TStrace(TRACE_FILEIO, "file format recognized: slot %d type %d", slot, static_cast<int>(t.fmt));
            // A return format that is already set is kept.
            if (!fi->maildata.returnfmt) fi->maildata.returnfmt = fi->fmt;
            return 1;
        }
        fi->fsubtype = FILE_MOLECULE;
    }
    fi->fmt = FILE_UNKNOWN;
    return 0;
}

// Passes no flags, so a name that is a pipe command is refused with error 47.
FileInfo *TSopenFile(const char *name, const char *mode, FILE *stream, int fileobject, ErrorFuncP errf) {
    return TSopenFileEx(name, mode, stream, fileobject, 0, errf);
}

// The steps share one convention: once a step has set fi->fp, the later steps that look for a
// source skip themselves. Of oflags just TSOPEN_ALLOW_PIPE is looked at. The caller owns the
// returned record and ends it with TScloseFile.
FileInfo *TSopenFileEx(const char *name, const char *mode, FILE *stream, int fileobject, unsigned oflags,
                       ErrorFuncP errf) {
    if (!name || !mode || !*mode) return nullptr;
    /* 1. resolve and make absolute */
    char resolved[kNameMax], path[kNameMax];
    // The length is checked three times, on the name as given, after resolving and after making it
    // absolute, since each expansion can lengthen it.
    if (nameTooLong(name, errf)) return nullptr;
    strresolve(resolved, sizeof resolved, name);
    if (nameTooLong(resolved, errf)) return nullptr;
    const bool isMail = startsWith(resolved, "mailto:");
    const bool isPipe = isMail || TSlooksLikePipe(resolved);
    // A mail address counts as both pipe and URL. That keeps it away from the special channels,
    // the compression test and the URL step, and leaves it to the pipe step.
    const bool isUrl = isMail || (!TSlooksLikePipe(resolved) && TSlooksLikeUrl(resolved));
    if (isPipe || isUrl)
        snprintf(path, sizeof path, "%s", resolved);
    else
        strpathcat(path, sizeof path, nullptr, resolved);
    if (nameTooLong(path, errf)) return nullptr;
    /* 2. the compared name: special channels are chosen by the whole name only */
    const char *compared = isUrl ? name : resolved;
    std::string m(mode);
    /* 3. scratch */
    if (!isUrl && strcmp(compared, "scratch") == 0) return TSscratchFile(fileobject, errf);
    /* 4. the record */
    FileInfo *fi = TSnewFileInfo(fileobject);
    if (!fi) {
        TSerror(errf, 1);
        return nullptr;
    }
    // For failures up to the opening of the local file, while no channel needs closing. From the
    // fstat on, failClose is used instead, since by then there is a stream and perhaps a child.
    auto destroy = [&]() -> FileInfo * {
        TSdestroyFileInfo(fi);
        return nullptr;
    };
    const char c0 = m[0];
    // Mode 'p' is reading that does not wait for data: the descriptor gets O_NONBLOCK and format
    // recognition is skipped.
    const bool readMode = c0 == 'r' || c0 == 'p';
    const bool writeMode = c0 == 'w' || c0 == 'a';
    bool appending = false, truncatePending = false, isLibrary = false;
    std::string sysmode; /* the mode given to the system for a local file */
    /* 5. special channels */
    if (!isUrl && !isPipe) {
        if (strcmp(compared, "stdout") == 0 || strcmp(compared, "stderr") == 0) {
            bool out = strcmp(compared, "stdout") == 0;
            if (!writeMode) {
                TSerror(errf, out ? 34 : 36);
                return destroy();
            }
            fi->fp = out ? stdout : stderr;
            fi->fspecial = out ? FSPEC_STDOUT : FSPEC_STDERR;
            fi->writable = 1;
        } else if (strcmp(compared, "stdin") == 0 || strcmp(compared, "uSeInPuT") == 0) {
            bool std = strcmp(compared, "stdin") == 0;
            if (!readMode) {
                TSerror(errf, 35);
                return destroy();
            }
            fi->fp = std ? stdin : stream;
            fi->fspecial = std ? FSPEC_STDIN : FSPEC_TCLIN;
            fi->readable = 1;
            if (!fi->fp) {
                TSerror(errf, 2, name, TSnameOfFileOpenMode(mode));
                return destroy();
            }
            if (c0 == 'p') fcntl(fileno(fi->fp), F_SETFL, fcntl(fileno(fi->fp), F_GETFL) | O_NONBLOCK);
            if (std) {
                // The gz layer works on a duplicate, so gzclose leaves descriptor 0 open. dup
                // clears the close-on-exec flag, so it is set again.
                int fd = dup(fileno(stdin));
                if (fd >= 0) {
                    fcntl(fd, F_SETFD, FD_CLOEXEC);
                    fi->gzfile = gzdopen(fd, "rb");
                    if (!fi->gzfile) close(fd);
                }
            }
        } else if (strcmp(compared, "uSeOuTpUt") == 0) {
            if (!writeMode) {
                TSerror(errf, 36);
                return destroy();
            }
            fi->fp = stream;
            fi->fspecial = FSPEC_TCLOUT;
            fi->writable = 1;
            if (!fi->fp) {
                TSerror(errf, 2, name, TSnameOfFileOpenMode(mode));
                return destroy();
            }
        } else if (strcmp(compared, "stdprint") == 0) {
            if (!writeMode) {
                TSerror(errf, 37);
                return destroy();
            }
            // The queue comes from PRINTER, then from the configured line printer, then falls back
            // to "lp"; an empty value counts as unset.
            const char *queue = getenv("PRINTER");
            if (!queue || !*queue) queue = globcontrol.lineprinter && *globcontrol.lineprinter ? globcontrol.lineprinter : "lp";
            /* No shell: the queue name is one argument. */
            std::string opt = std::string("-P") + queue;
            const char *argv[] = {"lpr", opt.c_str(), nullptr};
            pid_t pid = -1;
            fi->fp = spawnChannel(argv, true, -1, &pid);
            if (!fi->fp) {
                TSerror(errf, 33);
                return destroy();
            }
            rememberChild(fi->fp, pid);
            fi->fspecial = FSPEC_STDPRINT;
            fi->writable = 1;
        }
    }
    /* 6. pipes and mail addresses */
    if (isPipe) {
        // A pipe has no old content to append to, so 'a' is treated as 'w'. A mail address can
        // just be written, so reading modes fail right below.
        if (c0 == 'a') m[0] = 'w';
        if (isMail) {
            if (m[0] != 'w') return destroy();
            fi->fp = TSopenMailPipe(path, errf);
            if (!fi->fp) return destroy();
            fi->writable = 1;
        } else {
            if (!(oflags & TSOPEN_ALLOW_PIPE)) {
                /* A command name that came from data never runs. */
                TSerror(errf, 47, path + 1);
                return destroy();
            }
            // With m changed to "r", a command opened with 'p' is read like a normal pipe: the
            // later tests of m[0] no longer see 'p', so its format is recognized from the output.
            if (m[0] == 'p') m[0] = 'r';
            const bool w = m[0] == 'w';
            const char *argv[] = {"/bin/sh", "-c", path + 1, nullptr};
            pid_t pid = -1;
            fi->fp = spawnChannel(argv, w, -1, &pid);
            if (!fi->fp) {
                TSerror(errf, 47, path + 1);
                return destroy();
            }
            rememberChild(fi->fp, pid);
            if (w)
                fi->writable = 1;
            else
                fi->readable = 1;
        }
        fi->fspecial = FSPEC_POPEN;
    }
    /* 7. compressed local files */
    if (!fi->fp && !isUrl && !isPipe && looksCompressed(path)) {
        // The comparison is exact, so "r+", "w", "a" and "p" are all refused. This also keeps an
        // existing compressed file from being overwritten through mode "w".
        if (m != "r") {
            TSerror(errf, 54);
            return destroy();
        }
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        pid_t pid = -1;
        fi->fp = fd >= 0 ? startDecompressor(fd, &pid) : nullptr;
        if (fd >= 0) close(fd);
        if (!fi->fp) {
            TSerror(errf, 47, path);
            return destroy();
        }
        // This pid is not put in the children map. TScloseFile reaps it through stopDecompressor,
        // and closeChannel then finds no entry and just closes the stream.
        fi->splice_pid = pid;
        fi->fspecial = FSPEC_POPEN;
        fi->readable = 1;
        fi->flags |= FILEFLAG_COMPRESSED;
    }
    /* 8. URLs */
    if (isUrl && !isMail) {
        if (!TSsplitUrl(&fi->wwwdata, name)) {
            TSerror(errf, 181, name);
            return destroy();
        }
        const char *proto = fi->wwwdata.proto ? fi->wwwdata.proto : "";
        if (strcmp(proto, "file") == 0) {
            char dir[kNameMax];
            strresolve(dir, sizeof dir, fi->wwwdata.dir ? fi->wwwdata.dir : "");
            if (nameTooLong(dir, errf)) return destroy();
            std::string p = std::string(dir) + "/" + (fi->wwwdata.file ? fi->wwwdata.file : "");
            /* a scheme without a fetcher ("news:...") splits into a path that is a URL again */
            if (TSlooksLikeUrl(p.c_str())) {
                TSerror(errf, 181, name);
                return destroy();
            }
            // p has its own copy of the directory and file name, so the record can go first. The
            // reopened path may not run a command, whatever the caller allowed, and the URL test
            // above keeps the recursion from repeating itself.
            TSdestroyFileInfo(fi);
            return TSopenFileEx(p.c_str(), mode, stream, fileobject, oflags & ~TSOPEN_ALLOW_PIPE, errf);
        }
        if (strcmp(proto, "ftp") == 0 || strcmp(proto, "http") == 0) {
            fi->fp = TSopenInternetChannel(&fi->wwwdata, m.c_str(), &fi->control_fd);
            if (!fi->fp) {
                TSerror(errf, 182, name);
                return destroy();
            }
            if (writeMode)
                fi->writable = 1;
            else
                fi->readable = 1;
            fi->fspecial = FSPEC_FTPSTREAM;
            fi->rewindable = 1;
            const char *sfx = strrchr(name, '.');
            if (sfx && (strcasecmp(sfx, ".gz") == 0 || strcasecmp(sfx, ".z") == 0)) {
                // A separate descriptor, because TScloseFile calls both gzclose and fclose and
                // each closes its own.
                int fd = dup(fileno(fi->fp));
                if (fd >= 0) fi->gzfile = gzdopen(fd, fi->writable ? "wb" : "rb");
            }
        } else {
            if (m != "r") {
                TSerror(errf, 54);
                return destroy();
            }
            FILE *fp = nullptr;
            /* the fetch splits the URL again: the scheme's text goes with the old fields */
            const std::string scheme(proto);
            int r = TSfetchUrl(name, 0, 5, 0, &fi->wwwdata, &fp, fi->timeout, nullptr, nullptr);
            switch (r) {
            case 0: break;
            case 1: TSerror(errf, 151, fi->wwwdata.host ? fi->wwwdata.host : ""); break;
            case 2: TSerror(errf, 159); break;
            case 3: TSerror(errf, 153, fi->wwwdata.timeout); break;
            case 4: TSerror(errf, 154, scheme.c_str()); break;
            case 5: TSerror(errf, 155, fi->wwwdata.host ? fi->wwwdata.host : ""); break;
            case 6: TSerror(errf, 156); break;
            case 7: TSerror(errf, 157); break;
            case 8: TSerror(errf, 158); break;
            case 9: TSerror(errf, 152); break;
            default: break;
            }
            if (r != 0 || !fp) {
                if (fp) fclose(fp);
                return destroy();
            }
            fi->fp = fp;
            fi->fspecial = FSPEC_INTERNET;
            fi->readable = 1;
            fi->rewindable = 1;
        }
    }
    /* 9. library triples */
    std::string local(path);
    if (!fi->fp && TSlooksLikeLibrary(path) == 1) {
        // From here local names the data member, "lib" becoming "libD", while path keeps the bare
        // name. fi->name takes local, and TScloseFile relies on its last letter when it builds the
        // name of the S member.
        local += "D";
        isLibrary = true;
    }
    /* 10. */
    fi->opentime = time(nullptr);
    /* 11. open the local file */
    if (m[0] == 'p') {
        if (!fi->fp) {
            // With O_NONBLOCK a FIFO opens at once even when no writer is there yet.
            int fd = open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                TSerror(errf, 2, name, "pipe input");
                return destroy();
            }
            fi->fp = fdopen(fd, "r");
            if (!fi->fp) {
                close(fd);
                TSerror(errf, 2, local.c_str(), "pipe input");
                return destroy();
            }
        }
        setvbuf(fi->fp, nullptr, _IOLBF, 0);
        fi->readable = 1;
        fi->rewindable = 0;
    } else if (!fi->fp) {
        int fd = -1;
        if (m[0] == 'a') {
            bool exists = access(local.c_str(), F_OK) == 0;
            // An existing file is opened as "r+", so its content can be recognized and its index
            // read in step 15, which tests for a leading 'r'. The write position is set by seeking
            // to the end. A new file gets "a+" and skips the index.
            sysmode = exists ? "r+" : "a+";
            fd = open(local.c_str(), exists ? (O_RDWR | O_CLOEXEC) : (O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC), 0666);
            fi->writable = 1;
            appending = true;
        } else if (m[0] == 'w') {
            /* Emptied only once the lock (if the format takes one) is held. */
            sysmode = "w+";
            fd = open(local.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            fi->writable = 1;
            // Until step 18 the old bytes are still in the file, so the length is taken as 0 and
            // the format comes from the name's suffix. A lock refused there leaves the old content
            // in place.
            truncatePending = true;
        } else {
            sysmode = m;
            int acc = m.find('+') != std::string::npos ? O_RDWR : O_RDONLY;
            fd = open(local.c_str(), acc | O_CLOEXEC);
            fi->readable = 1;
        }
        if (fd >= 0) {
            fi->fp = fdopen(fd, sysmode == "w+" ? "r+" : sysmode.c_str());
            if (!fi->fp) close(fd);
        }
        if (!fi->fp) {
            TSerror(errf, 2, local.c_str(), TSnameOfFileOpenMode(sysmode.c_str()));
            return destroy();
        }
        fi->rewindable = 1;
        if (!TSfileIsOnLocalFilesystem(local.c_str())) fi->flags |= FILEFLAG_REMOTEFS;
        if (!isLibrary || m[0] != 'r') {
            /* nothing: a library's data member is tested below */
        }
        if (isLibrary && looksCompressed(local.c_str())) {
            int gfd = dup(fd);
            if (gfd >= 0) fi->gzfile = gzdopen(gfd, fi->writable ? "wb" : "rb");
            fi->flags |= FILEFLAG_COMPRESSED;
        }
    }
    /* 12. */
    fi->name = strdup(isLibrary ? local.c_str() : path);
    if (sysmode.empty()) sysmode = m;
    snprintf(fi->openmode, sizeof fi->openmode, "%s", sysmode.c_str());
    /* 13-14. status of the channel */
    struct stat st;
    if (fstat(fileno(fi->fp), &st) != 0) {
        TSerror(errf, 3, name, errno);
        return failClose(fi);
    }
    // open accepts a directory for reading, so it has to be turned away here by its type.
    if (S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISLNK(st.st_mode)) {
        TSerror(errf, 4, path);
        return failClose(fi);
    }
    if (fi->fspecial == FSPEC_NORMAL && S_ISREG(st.st_mode))
        fi->startlength = truncatePending ? 0 : static_cast<long>(st.st_size);
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        if (fi->fspecial != FSPEC_FTPSTREAM) fi->rewindable = 0;
    }
    fi->statmode = static_cast<unsigned short>(st.st_mode);
    fi->mtime = st.st_mtime;
    /* 15. library information or the auxiliary index */
    if (isLibrary) {
        if (!TSreadLibraryInfo(fi, m.c_str(), errf)) return failClose(fi);
    } else if (fi->fspecial == FSPEC_NORMAL && S_ISREG(st.st_mode) && sysmode[0] == 'r') {
        TSreadIndexFile(fi, errf);
    }
    /* 16. the format */
    if (m[0] != 'p') {
        // True when there is data to recognize the format from; otherwise the suffix of the name
        // decides. Appending to a file of 500 bytes looks at the content, while an empty file or
        // one opened with "w" goes by its suffix.
        const bool content = (fi->fspecial == FSPEC_NORMAL && S_ISREG(st.st_mode) && fi->startlength > 0 &&
                              !truncatePending) ||
                             (!S_ISREG(st.st_mode) && readMode) || fi->fspecial == FSPEC_STDIN ||
                             fi->fspecial == FSPEC_TCLIN || (fi->fspecial == FSPEC_INTERNET && readMode) ||
                             (fi->fspecial == FSPEC_POPEN && fi->readable);
        if (content) {
            if (TSfileIsPositionable(fi)) rewind(fi->fp);
            if (!TSdetermineFileFormat(fi, errf)) {
                TSerror(errf, 52, path);
                return failClose(fi);
            }
            if (TSfileIsPositionable(fi)) {
                // Recognition moved the position: a writer goes on at the end of the file, a
                // reader just behind the header.
                if (fi->writable)
                    fseek(fi->fp, 0, SEEK_END);
                else
                    fseek(fi->fp, fi->headersize, SEEK_SET);
            }
        } else {
            FileSubType st2 = FILE_MOLECULE;
            fi->fmt = static_cast<FileFormat>(TSgetFileFormatFromSuffix(compared, &st2));
            fi->fsubtype = st2;
        }
        // Opening an index file for reading yields the data file it refers to, with the index
        // attached. A referenced file that already has an index is refused, so indexes do not
        // chain.
        if (fi->fmt == FILE_INDEX && !fi->writable && fi->indexinfo) {
            FileIndex *ix = fi->indexinfo;
            FileInfo *ref = TSopenFile(ix->reffile, "r", stream, fileobject, errf);
            if (!ref) {
                TSerror(errf, 139);
                return failClose(fi);
            }
            if (ref->indexinfo) {
                TScloseFile(ref, 0);
                TSerror(errf, 12);
                return failClose(fi);
            }
            // The index changes owner here. It has to be cleared in fi first, because closing fi
            // frees whatever indexinfo it still holds.
            fi->indexinfo = nullptr;
            ix->reffilefmt = ref->fmt;
            ref->indexinfo = ix;
            TScloseFile(fi, 0);
            return ref;
        }
    }
    /* 17. */
    if ((filetab[fi->fmt].flags & FFLAG_NOSTREAM) && (!fi->rewindable || fi->fspecial != FSPEC_NORMAL)) {
        TSerror(errf, 206);
        return failClose(fi);
    }
    /* 18. lock, then empty a file opened for writing */
    if (takesLock(fi) && !lockWhole(fi)) {
        TSerror(errf, 201);
        return failClose(fi);
    }
    if (truncatePending) {
        fflush(fi->fp);
        if (ftruncate(fileno(fi->fp), 0) != 0) {
            TSerror(errf, 2, local.c_str(), TSnameOfFileOpenMode("w"));
            return failClose(fi);
        }
        rewind(fi->fp);
    }
    /* 19. */
    FileInitFunc init = filetab[fi->fmt].init_function;
    // Runs after the truncation, so whatever an init function writes to a new file stays there.
    if (init && init != FILEFUNC_UNSET(FileInitFunc) && !init(fi, errf)) return failClose(fi);
    /* 20. */
    TSmapFile(fi, fi->startlength, 0);
    TSupdateFileXDR(fi);
    /* 21. */
    if (!isLibrary && fi->fspecial != FSPEC_FTPSTREAM && fi->rewindable && fi->nknowpos == 0) {
        if (!startPositions(fi)) {
            TSerror(errf, 13);
            return failClose(fi);
        }
    }
    /* 22. appending behind the last known record */
    if (appending && (fi->flags & FILEFLAG_INDEXED) && fi->nknowpos > 0) {
        /* Appending continues at the end of the file: the last indexed record stays. */
        fseek(fi->fp, 0, SEEK_END);
        long end = ftell(fi->fp);
        const FilePos &last = fi->positions[fi->nknowpos - 1];
        // Suppose 10 positions are known. If the tenth lies at the end of the file, it marks where
        // the next record goes, so rc is 10 and its line count is taken over. Otherwise the end
        // becomes the position of record 11, with -1 as its line count because the lines before it
        // were not counted.
        if (last.pos == end) {
            fi->status.rc = fi->nknowpos;
            fi->status.lc = last.lc;
            fi->status.eor = last.eor;
        } else {
            fi->status.rc = fi->nknowpos + 1;
            fi->status.lc = -1;
            fi->status.eor = EOR_ENS;
            recordPosition(fi, fi->status.rc);
        }
        fi->status.eof = 1;
    }
    return fi;
}

// Frees the record whatever happens, so fi must not be used afterwards; 0 just reports that
// something went wrong, mainly in writing. closefunction selects whether the format's own close
// function runs, which happens first, while the stream is still open. A null record counts as
// closed.
int TScloseFile(FileInfo *fi, int closefunction) {
    if (!fi) return 1;
    bool ok = true;
    if (fi->fp) {
        if (closefunction) {
            FileCloseFunc cf = filetab[fi->fmt].close_function;
            if (cf && cf != FILEFUNC_UNSET(FileCloseFunc) && !cf(fi, nullptr, &fi->writehint)) ok = false;
        }
        if (fi->gzfile && fi->writable && gzflush(fi->gzfile, Z_FINISH) != Z_OK) ok = false;
        if (fi->writable && fflush(fi->fp) != 0) ok = false;
        // The lock is given up after the flushes above, so the next holder finds the data written.
        if (takesLock(fi)) unlockWhole(fi);
    }
    stopDecompressor(fi);
    if (fi->fileset) TSremoveFromFileSet(fi);
    TSfreeIndexInfo(fi->indexinfo);
    fi->indexinfo = nullptr;
    if (fi->flags & FILEFLAG_XDRSETUP) {
        xdr_destroy(&fi->xdr);
        fi->flags &= ~FILEFLAG_XDRSETUP;
    }
    TSunmapFile(fi);
    if (fi->gzfile) {
        if (gzclose(fi->gzfile) != Z_OK && fi->writable) ok = false;
        fi->gzfile = nullptr;
    }
    if (fi->fp) {
        // A library that was written gets its S member rewritten with the totals: "libD" loses its
        // last letter and gains S, and 12 records in 3 blocks give 12, 3 and T separated by tabs.
        if (fi->ptr_fp && fi->writable && fi->name) {
            std::string base(fi->name);
            if (!base.empty()) base.pop_back();
            FILE *s = fopen((base + "S").c_str(), "w");
            if (!s || fprintf(s, "%ld\t%ld\t%c\n", static_cast<long>(fi->lib_recs), static_cast<long>(fi->lib_blocks), 'T') < 0)
                ok = false;
            if (s && fclose(s) != 0) ok = false;
        }
        switch (fi->fspecial) {
        case FSPEC_POPEN:
        case FSPEC_STDPRINT:
            // For reading, the child's status is ignored: stopping before the end of its output
            // can kill it with SIGPIPE, which is no error here.
            if (!closeChannel(fi->fp) && fi->writable) ok = false;
            break;
        case FSPEC_FTPSTREAM:
            if (fi->control_fd >= 0) {
                if (write(fi->control_fd, "QUIT\r\n", 6) != 6) {
                }
                close(fi->control_fd);
                fi->control_fd = -1;
            }
            if (fclose(fi->fp) != 0 && fi->writable) ok = false;
            break;
        case FSPEC_NORMAL:
        case FSPEC_INTERNET:
            if (fclose(fi->fp) != 0 && fi->writable) ok = false;
            break;
        default:
            // The standard streams and the stream handed in by the caller are flushed but stay
            // open, as they do not belong to the record.
            if (fi->writable) fflush(fi->fp);
            break;
        }
        fi->fp = nullptr;
    }
    if (fi->ptr_fp) {
        if (fclose(fi->ptr_fp) != 0 && fi->writable) ok = false;
        fi->ptr_fp = nullptr;
    }
    TSflushReadAheadBuffer(fi);
    // The name is still needed here, so the file is removed before the record is destroyed.
    if ((fi->flags & FILEFLAG_SCRATCH) && fi->name) unlink(fi->name);
    TSdestroyFileInfo(fi);
    return ok ? 1 : 0;
}

}  // extern "C"
