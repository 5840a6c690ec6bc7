// Whole-file helpers: file kinds, temporary files and directories, copies and backups, file lists
// that own temporary files, and files embedded in text streams as text or uuencoded lines.
#include "objects/tsfileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "objects/tserror.h"
#include "objects/tsfilebuf.h"
#include "objects/tsstring.h"

namespace {

constexpr int kMagicMax = 1024;
constexpr int kBinaryProbe = 80;
constexpr int kUuChunk = 45;
constexpr size_t kFindBufferSize = 1025;
constexpr std::string_view kListSeparators = " \t\n\r\v,:;";

// An open descriptor closed on every path out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A stdio stream closed on every path out.
struct FileCloser {
    void operator()(FILE *fp) const {
        if (fp) std::fclose(fp);
    }
};
using StdioFile = std::unique_ptr<FILE, FileCloser>;

bool blank(const char *s) { return !strnonempty(s); }

bool is_printable_or_space(unsigned char c) {
    return (c >= 0x20 && c < 0x7F) || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
}

std::vector<std::string> split_list(const char *list, std::string_view separators = kListSeparators) {
    std::vector<std::string> names;
    if (!list) return names;
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(separators);
        names.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return names;
}

char *heap_copy(std::string_view text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

char *join_heap(const std::vector<std::string> &names) {
    if (names.empty()) return nullptr;
    std::string joined;
    for (const std::string &name : names) {
        if (!joined.empty()) joined += ' ';
        joined += name;
    }
    return heap_copy(joined);
}

// Writes all of data to fd; false on a write error.
bool write_all(int fd, const char *data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies everything from in to out; false on a read or write error.
bool copy_fd(int in, int out) {
    char block[65536];
    for (;;) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!write_all(out, block, static_cast<size_t>(n))) return false;
    }
}

std::string random_letters(size_t n) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
    std::string s(n, 'x');
    for (char &c : s) c = alphabet[pick(generator)];
    return s;
}

// ---- Temporary files this process made ----

std::mutex own_tmp_mutex;
std::set<std::string> own_tmp_files;

bool is_own_tmp_file(const std::string &path) {
    std::lock_guard<std::mutex> lock(own_tmp_mutex);
    return own_tmp_files.count(path) != 0;
}

void forget_tmp_file(const std::string &path) {
    std::lock_guard<std::mutex> lock(own_tmp_mutex);
    own_tmp_files.erase(path);
}

// True when dir is one of the directories every user shares for temporary files.
bool is_shared_tmp_dir(const char *dir) {
    char real[PATH_MAX];
    if (!::realpath(dir, real)) return true;  // unknown: take the careful side
    for (const char *shared : {TSgetCurrentTmpDir(), "/tmp", "/var/tmp"}) {
        char other[PATH_MAX];
        if (::realpath(shared, other) && std::strcmp(real, other) == 0) return true;
    }
    return false;
}

bool has_prefix(const char *name, const char *prefix, bool shared) {
    if (!prefix || !*prefix) return !shared;  // no prefix: everything, except in a shared directory
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Cleans the directory open as dirfd; entries are looked at without following links.
void clean_directory_at(int dirfd, const char *file_prefix, const char *dir_prefix, bool recurse,
                        bool remove_dirs, bool shared) {
    int listfd = ::dup(dirfd);
    if (listfd < 0) return;
    DIR *dir = ::fdopendir(listfd);
    if (!dir) {
        ::close(listfd);
        return;
    }
    std::vector<std::string> files, dirs;
    const uid_t me = ::geteuid();
    while (struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.') continue;
        struct stat st;
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_uid != me) continue;
        if (S_ISREG(st.st_mode) && has_prefix(name, file_prefix, shared))
            files.emplace_back(name);
        else if (S_ISDIR(st.st_mode) && has_prefix(name, dir_prefix, shared))
            dirs.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string &name : files) ::unlinkat(dirfd, name.c_str(), 0);
    for (const std::string &name : dirs) {
        if (recurse) {
            Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() >= 0) clean_directory_at(sub.get(), file_prefix, dir_prefix, true, remove_dirs, false);
        }
        if (remove_dirs) ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
    }
}

// What a scan of a whole file tells about it as text.
struct TextScan {
    bool readable = false;
    bool plain = true;  // every byte printable or white space
    long linefeeds = 0;
    size_t size = 0;
    int last = -1;      // the last byte, -1 for an empty file
};

TextScan scan_text(const char *path) {
    TextScan scan;
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return scan;
    unsigned char block[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return scan;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (block[i] == '\n') scan.linefeeds++;
            if (!is_printable_or_space(block[i])) scan.plain = false;
        }
        scan.size += static_cast<size_t>(n);
        scan.last = block[n - 1];
    }
    scan.readable = true;
    return scan;
}

inline int uu_encode_char(int value) {
    value &= 077;
    return value ? value + ' ' : '`';
}

inline int uu_decode_char(int c) { return (c - ' ') & 077; }

}  // namespace

extern "C" {

// ---- File kinds ----

int TScheckFileHeader(const char *path, long offset, const void *magic1, int length1, const void *magic2,
                      int length2) {
    if (!path || !magic1 || length1 < 1) return 0;
    length1 = std::min(length1, kMagicMax);
    if (magic2 && length2 < 1) magic2 = nullptr;
    if (magic2) length2 = std::min(length2, kMagicMax);
    struct stat st;
    if (::stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return 0;
    const int larger = magic2 ? std::max(length1, length2) : length1;
    if (magic2 && st.st_size < std::min(length1, length2)) return 0;
    if (offset > 0 && st.st_size < offset + larger) return 0;
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    if (offset > 0 && ::lseek(fd.get(), offset, SEEK_SET) != offset) return -1;
    unsigned char head[kMagicMax];
    int got = 0;
    while (got < larger) {
        ssize_t n = ::read(fd.get(), head + got, static_cast<size_t>(larger - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    if (got < larger) return -1;
    if (std::memcmp(head, magic1, static_cast<size_t>(length1)) == 0) return 1;
    return magic2 && std::memcmp(head, magic2, static_cast<size_t>(length2)) == 0 ? 1 : 0;
}

int TSfileIsCompressed(const char *path) {
    static const unsigned char compress_magic[] = {0x1F, 0x9D}, gzip_magic[] = {0x1F, 0x8B};
    return TScheckFileHeader(path, 0, compress_magic, 2, gzip_magic, 2);
}

int TSfileIsShellscript(const char *path) { return TScheckFileHeader(path, 0, "#!", 2, nullptr, 0); }
int TSfileIsMif(const char *path) { return TScheckFileHeader(path, 0, "<MIFFile", 8, nullptr, 0); }
int TSfileIsFrame(const char *path) { return TScheckFileHeader(path, 0, "<MakerFile", 10, nullptr, 0); }
int TSfileIsPostScript(const char *path) { return TScheckFileHeader(path, 0, "%!", 2, nullptr, 0); }
int TSfileIsArchive(const char *path) { return TScheckFileHeader(path, 0, "!<arch>", 7, "<ar>", 4); }
int TSfileIsHTML(const char *path) { return TScheckFileHeader(path, 0, "<HTML>", 6, "<html>", 6); }
int TSfileIsTool(const char *path) { return file_magic(path, "Tool Definition"); }
int TSfileIsDisplay(const char *path) { return file_magic(path, "Display Definition"); }
int TSfileIsEditor(const char *path) { return file_magic(path, "Editor Definition"); }

int file_magic(const char *path, const char *text) {
    if (!path || !text) return 0;
    StdioFile fp(std::fopen(path, "r"));
    if (!fp) return 0;
    char line[1024];
    while (std::fgets(line, sizeof line, fp.get())) {
        if (std::strstr(line, text)) return 1;
        if (line[0] != '#') return 0;
    }
    return 0;
}

int file_is_x(const char *path, const char *text) {
    if (!path || !text) return 0;
    StdioFile fp(std::fopen(path, "r"));
    if (!fp) return 0;
    char *line = nullptr;
    size_t cap = 0;
    int found = 0;
    while (!found && ::getline(&line, &cap, fp.get()) >= 0) found = std::strstr(line, text) != nullptr;
    std::free(line);
    return found;
}

int TSfileIsBinary(const char *path) {
    if (!path) return -1;
    struct stat st;
    if (::stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return 0;
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    unsigned char head[kBinaryProbe];
    int got = 0;
    while (got < kBinaryProbe) {
        ssize_t n = ::read(fd.get(), head + got, static_cast<size_t>(kBinaryProbe - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    if (got < kBinaryProbe) return -1;
    for (unsigned char c : head)
        if (!is_printable_or_space(c)) return 1;
    return 0;
}

long linecount(const char *path) {
    if (!path) return 0;
    TextScan scan = scan_text(path);
    if (!scan.readable || !scan.plain) return 0;
    return scan.linefeeds;
}

time_t file_timestamp(const char *path) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return 0;
    return st.st_mtime;
}

int TSfileIsOutdated(const char *path, time_t time, time_t *mtime) {
    time_t modified = file_timestamp(path);
    if (modified == 0) return 0;
    if (mtime) *mtime = modified;
    return time < modified ? 1 : 0;
}

int TScheckWriteaccess(const char *path) {
    if (blank(path)) return 0;
    struct stat st;
    if (::stat(path, &st) != 0) return 0;
    if (st.st_mode & S_IWUSR) return 1;
    // Only the caller's own regular files are given the write permission.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return 0;
    return ::chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0 ? 1 : 0;
}

static int name_has_suffix(const char *name, const char *suffix) {
    if (*suffix == '.') suffix++;
    std::string wanted = "." + std::string(suffix, std::min<size_t>(std::strlen(suffix), 18));
    std::string_view n(name);
    if (n.size() >= wanted.size() && n.substr(n.size() - wanted.size()) == wanted) return 1;
    if (wanted == ".so") {  // a shared library may carry a version: ".so.1.2"
        for (size_t at = n.find(".so"); at != std::string_view::npos; at = n.find(".so", at + 1)) {
            std::string_view rest = n.substr(at + 3);
            if (!rest.empty() && rest.find_first_not_of("0123456789.") == std::string_view::npos) return 1;
        }
    }
    return 0;
}

int TSfileNameHasSuffix(const char *name, const char *suffix, ...) {
    if (!name) return 0;
    va_list args;
    va_start(args, suffix);
    int found = 0;
    for (const char *s = suffix; s && !found; s = va_arg(args, const char *)) found = name_has_suffix(name, s);
    va_end(args);
    return found;
}

// ---- Temporary files and directories ----

const char *TSgetCurrentTmpDir(void) {
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] {
        const char *env = std::getenv("TMPDIR");
        struct stat st;
        if (env && *env && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) {
            dir = env;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        } else {
            dir = "/tmp";
        }
    });
    return dir.c_str();
}

int TSfileIsTmpFile(const char *path) {
    if (blank(path)) return 0;
    std::string_view p(path);
    std::string own = std::string(TSgetCurrentTmpDir()) + "/";
    return p.starts_with(own) || p.starts_with("/tmp/") || p.starts_with("/var/tmp/") ? 1 : 0;
}

void TSregisterTmpFile(const char *path) {
    if (blank(path)) return;
    std::lock_guard<std::mutex> lock(own_tmp_mutex);
    own_tmp_files.insert(path);
}

int TSfileIsOwnTmpFile(const char *path) {
    if (blank(path) || !TSfileIsTmpFile(path)) return 0;
    return is_own_tmp_file(path) ? 1 : 0;
}

FILE *TScreateTmpFile(const char *prefix, char **name) {
    if (name) *name = nullptr;
    std::string templ_text = std::string(TSgetCurrentTmpDir()) + "/" + (prefix ? prefix : "") + "XXXXXX";
    std::vector<char> templ(templ_text.begin(), templ_text.end());
    templ.push_back('\0');
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE *fp = ::fdopen(fd, "w+");
    char *result = fp ? heap_copy(templ.data()) : nullptr;
    if (!fp || !result) {
        if (fp) std::fclose(fp); else ::close(fd);
        ::unlink(templ.data());
        std::free(result);
        return nullptr;
    }
    TSregisterTmpFile(result);
    if (name) *name = result; else std::free(result);
    return fp;
}

int TSremoveOwnTmpFile(const char *path) {
    if (!TSfileIsOwnTmpFile(path)) return 0;
    forget_tmp_file(path);
    return ::unlink(path) == 0 ? 1 : 0;
}

char *TScloneFile(const char *path, int beside) {
    if (blank(path)) return nullptr;
    Fd in(::open(path, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return nullptr;
    std::string name;
    if (beside) {
        std::string_view p(path);
        size_t slash = p.rfind('/');
        name = slash == std::string_view::npos ? std::string(".") : std::string(p.substr(0, slash ? slash : 1));
        if (name.back() != '/') name += '/';
        name += ".XXXXXX";
    } else {
        name = std::string(TSgetCurrentTmpDir()) + "/wbXXXXXX";
    }
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    Fd out(::mkostemp(templ.data(), O_CLOEXEC));
    if (out.get() < 0) return nullptr;
    if (!copy_fd(in.get(), out.get()) || ::close(out.release()) != 0) {
        ::unlink(templ.data());
        return nullptr;
    }
    char *result = heap_copy(templ.data());
    if (!result) {
        ::unlink(templ.data());
        return nullptr;
    }
    TSregisterTmpFile(result);
    return result;
}

char *TSlinkTmpFile(const char *name, const char *prefix) {
    if (blank(name)) return nullptr;
    struct stat st;
    if (!TSfileIsTmpFile(name) || ::lstat(name, &st) != 0) return heap_copy(name);
    // link() never replaces an existing name, so a fresh name cannot be taken over by another process.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string fresh = std::string(TSgetCurrentTmpDir()) + "/" + (prefix ? prefix : "") + random_letters(8);
        if (::link(name, fresh.c_str()) == 0) {
            char *result = heap_copy(fresh);
            if (!result) {
                ::unlink(fresh.c_str());
                return nullptr;
            }
            TSregisterTmpFile(result);
            return result;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

int subdirs(const char *path, char ***array) {
    if (array) *array = nullptr;
    if (!path) return 0;
    DIR *dir = ::opendir(path);
    if (!dir) return 0;
    char real[PATH_MAX];
    std::string base = ::realpath(path, real) ? real : path;
    if (base.empty() || base.back() != '/') base += '/';
    char **list = nullptr;
    int count = 0, capacity = 0;
    while (struct dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string full = base + entry->d_name;
        struct stat st;
        if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (count == capacity) {
            char **grown = static_cast<char **>(std::realloc(list, sizeof(char *) * (capacity + 50)));
            if (!grown) break;
            list = grown;
            capacity += 50;
        }
        char *copy = heap_copy(full);
        if (!copy) break;
        list[count++] = copy;
    }
    ::closedir(dir);
    if (array && count > 0) {
        *array = list;
    } else {
        for (int i = 0; i < count; ++i) std::free(list[i]);
        std::free(list);
    }
    return count;
}

void TScleanDirectory(const char *dir, const char *file_prefix, const char *dir_prefix, int recurse,
                      int remove_dirs) {
    const char *target = dir ? dir : TSgetCurrentTmpDir();
    Fd fd(::open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return;
    clean_directory_at(fd.get(), file_prefix, dir_prefix, recurse != 0, remove_dirs != 0, is_shared_tmp_dir(target));
}

char *TSfindSimpleFile(const char *name, const char *dirs, int mode, char *buffer, size_t size) {
    if (blank(name)) return nullptr;
    const bool own = buffer == nullptr;
    if (own) {
        buffer = static_cast<char *>(std::malloc(kFindBufferSize));
        if (!buffer) return nullptr;
        size = kFindBufferSize;
    }
    auto fail = [&]() -> char * {
        if (own) std::free(buffer);
        return nullptr;
    };
    if (size == 0) return fail();
    if (::access(name, mode) == 0) {
        // The absolute form must fit whole: a cut path would name another file.
        char full[kFindBufferSize];
        strpathcat(full, sizeof full, nullptr, name);
        if (std::strlen(full) + 1 <= size) return std::strcpy(buffer, full);
    }
    for (const std::string &d : split_list(dirs, " \t\n\r\v,;")) {
        std::string path = d + "/" + name;
        if (path.size() + 1 > size || ::access(path.c_str(), mode) != 0) continue;
        return std::strcpy(buffer, path.c_str());
    }
    return fail();
}

// ---- Copying and writing ----

int TScopyFile(FILE *in, FILE *out, int end_line, long *lines) {
    if (!in) in = stdin;
    if (!out) out = stdout;
    char block[8192];
    int last = -1;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
        if (std::fwrite(block, 1, n, out) != n) return 0;
        if (lines) *lines += std::count(block, block + n, '\n');
        last = static_cast<unsigned char>(block[n - 1]);
    }
    if (std::ferror(in)) return 0;
    if (end_line && last >= 0 && last != '\n') {
        if (std::putc('\n', out) == EOF) return 0;
        if (lines) ++*lines;
    }
    return std::ferror(out) ? 0 : 1;
}

int TSmakeFileBackup(const char *path, const char *suffix, int overwrite) {
    if (blank(path)) return 0;
    std::string backup(path);
    if (!suffix)
        backup += '%';
    else
        backup += (suffix[0] == '.' ? std::string(suffix) : "." + std::string(suffix));
    StdioFile in(std::fopen(path, "r"));
    if (!in) return 0;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    Fd fd(::open(backup.c_str(), flags, 0666));
    if (fd.get() < 0) return 0;
    StdioFile out(::fdopen(fd.get(), "w"));
    if (!out) return 0;
    fd.release();
    int ok = TScopyFile(in.get(), out.get(), 0, nullptr);
    if (std::fclose(out.release()) != 0) ok = 0;
    return ok;
}

int TSbackspaceFileLine(FILE *fp) {
    if (!fp || std::fseek(fp, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(fp);
    if (end < 0) return 0;
    long pos = end, found = -1;
    char block[256];
    while (pos > 0 && found < 0) {
        long n = std::min<long>(static_cast<long>(sizeof block), pos);
        pos -= n;
        if (std::fseek(fp, pos, SEEK_SET) != 0) return 0;
        if (std::fread(block, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n)) return 0;
        for (long i = n - 1; i >= 0; --i) {
            if (block[i] != '\n' || pos + i == end - 1) continue;
            found = pos + i;
            break;
        }
    }
    return std::fseek(fp, found >= 0 ? found : 0, SEEK_SET) == 0 ? 1 : 0;
}

int TSpumpCharsToFp(FILE *fp, int count, int c) {
    if (!fp) fp = stdout;
    for (int i = 0; i < count; ++i)
        if (std::putc(c, fp) == EOF) return 0;
    return 1;
}

int TSprintSpace(FILE *fp, int count) { return TSpumpCharsToFp(fp, count, ' '); }
int TSprintTabs(FILE *fp, int count) { return TSpumpCharsToFp(fp, count, '\t'); }

char *TSreadFileIntoString(FILE *fp, size_t *length) {
    if (length) *length = 0;
    if (!fp) return nullptr;
    size_t used = 0, capacity = 8192;
    char *text = static_cast<char *>(std::malloc(capacity));
    if (!text) return nullptr;
    for (;;) {
        if (capacity - used < 4097) {
            char *grown = static_cast<char *>(std::realloc(text, capacity * 2));
            if (!grown) {
                std::free(text);
                return nullptr;
            }
            text = grown;
            capacity *= 2;
        }
        size_t n = std::fread(text + used, 1, capacity - used - 1, fp);
        used += n;
        if (n == 0) break;
    }
    text[used] = '\0';
    if (length) *length = used;
    return text;
}

// ---- File lists ----

char *TSdupFileList(const char *list) {
    std::vector<std::string> copies;
    for (const std::string &name : split_list(list)) {
        char *copy = TSlinkTmpFile(name.c_str(), "wb");
        if (!copy) continue;
        copies.emplace_back(copy);
        std::free(copy);
    }
    return join_heap(copies);
}

void TSclearFileList(char **list, int release) {
    if (!list) return;
    for (const std::string &name : split_list(*list)) {
        // Only temporary files that this process made itself are deleted: a list may come from a
        // definition file, a database or another process and name anybody's file.
        if (!TSfileIsTmpFile(name.c_str()) || !is_own_tmp_file(name)) continue;
        TStrace(TRACE_DELETE, "delete tmp file `%s'", name.c_str());
        ::unlink(name.c_str());
        forget_tmp_file(name);
    }
    if (release) std::free(*list);
    *list = nullptr;
}

int TScountReadableFileListEntries(const char *list) {
    int count = 0;
    for (const std::string &name : split_list(list)) {
        struct stat st;
        if (::stat(name.c_str(), &st) == 0) count++;
    }
    return count;
}

const char *TSreplaceFileList(char **list, const char *new_list) {
    if (!list) return new_list;
    if (xstrcmp(*list, new_list) != 0) {
        TSclearFileList(list, 1);
        strrpl(list, new_list);
    }
    return new_list;
}

char *TSexpandFileList(const char *list, FileListExpander function, void *a, void *b) {
    if (!function) return nullptr;
    std::vector<std::string> results;
    std::vector<char> result(TS_FILELIST_RESULTSIZE);
    for (const std::string &name : split_list(list)) {
        std::fill(result.begin(), result.end(), '\0');
        if (!function(name.c_str(), result.data(), a, b)) continue;
        result.back() = '\0';
        results.emplace_back(result.data());
    }
    return join_heap(results);
}

// ---- Embedded files ----

void outencode(const unsigned char *p, FILE *out) {
    std::putc(uu_encode_char(p[0] >> 2), out);
    std::putc(uu_encode_char(((p[0] << 4) & 060) | ((p[1] >> 4) & 017)), out);
    std::putc(uu_encode_char(((p[1] << 2) & 074) | ((p[2] >> 6) & 03)), out);
    std::putc(uu_encode_char(p[2] & 077), out);
}

int copy_uuencode_fp(FILE *in, FILE *out, long *lines) {
    if (!in || !out) return 0;
    unsigned char chunk[kUuChunk + 3];
    for (;;) {
        size_t n = std::fread(chunk, 1, kUuChunk, in);
        std::memset(chunk + n, 0, sizeof chunk - n);
        std::putc(static_cast<int>(n) + ' ', out);
        for (size_t i = 0; i < n; i += 3) outencode(chunk + i, out);
        std::putc('\n', out);
        if (lines) ++*lines;
        if (std::ferror(out)) return 0;
        if (n < static_cast<size_t>(kUuChunk)) break;
    }
    return std::ferror(in) || std::ferror(out) ? 0 : 1;
}

void outdecode(const char *group, FILE *out, int n) {
    int c0 = uu_decode_char(group[0]), c1 = uu_decode_char(group[1]);
    int c2 = uu_decode_char(group[2]), c3 = uu_decode_char(group[3]);
    if (n >= 1) std::putc(((c0 << 2) | (c1 >> 4)) & 0xFF, out);
    if (n >= 2) std::putc(((c1 << 4) | (c2 >> 2)) & 0xFF, out);
    if (n >= 3) std::putc(((c2 << 6) | c3) & 0xFF, out);
}

int copy_uudecode_fp(FILE *in, FILE *out, long *lines) {
    if (!in || !out) return 0;
    char line[1024];
    for (;;) {
        if (!std::fgets(line, sizeof line, in)) return 0;
        if (lines) ++*lines;
        size_t len = std::strcspn(line, "\r\n");
        if (len == 0) return 1;
        int n = uu_decode_char(line[0]);
        if (n == 0) return 1;
        // Characters missing at the end of a line (trailing blanks lost in transit) decode as 0.
        for (int remaining = n, at = 1; remaining > 0; remaining -= 3, at += 4) {
            char group[4];
            for (int k = 0; k < 4; ++k)
                group[k] = static_cast<size_t>(at + k) < len ? line[at + k] : ' ';
            outdecode(group, out, std::min(remaining, 3));
        }
        if (std::ferror(out)) return 0;
        if (n < kUuChunk) return 1;
    }
}

int uudecode_file(FILE *in, FILE *out, unsigned long mode, long line_count, unsigned long size, long *lines) {
    if (!in || !out) return 0;
    // Only permission bits: a header never turns on set-id or sticky bits.
    ::fchmod(fileno(out), static_cast<mode_t>(mode & 0777));
    if (size == 0) return 1;
    if (line_count > 0) {
        for (long i = 0; i < line_count; ++i) {
            char *text = fgetline(in, nullptr);
            if (!text) return 0;
            if (lines) ++*lines;
            if (std::fputs(text, out) == EOF) return 0;
        }
        return 1;
    }
    return copy_uudecode_fp(in, out, lines);
}

int TSuuencodeFile(const char *keyword, const char *path, FILE *out, int indent, long *lines) {
    if (blank(path) || !out) return 0;
    struct stat st;
    if (::stat(path, &st) != 0) return 0;
    StdioFile in(std::fopen(path, "r"));
    if (!in) return 0;
    long line_count = 0;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        TextScan scan = scan_text(path);
        if (!scan.readable) return 0;
        // A last line without its line end is written with one and counted, so that the
        // extraction takes exactly the lines written here.
        if (scan.plain && scan.linefeeds > 0) line_count = scan.linefeeds + (scan.last != '\n' ? 1 : 0);
    }
    std::fprintf(out, "%*s%s %lo %ld %lu\n", std::max(indent, 0), "", keyword ? keyword : "",
                 static_cast<unsigned long>(st.st_mode & 0777), line_count, static_cast<unsigned long>(st.st_size));
    if (lines) ++*lines;
    int ok = 1;
    if (st.st_size > 0)
        ok = line_count > 0 ? TScopyFile(in.get(), out, 1, lines) : copy_uuencode_fp(in.get(), out, lines);
    if (std::fflush(out) != 0 || std::ferror(out)) ok = 0;
    return ok;
}

}  // extern "C"
