/* Path, name and number helpers: file names and paths, tilde and variable expansion, user names,
 * fixed-column numbers, number formatting, time stamps, the string hash, the phonetic code,
 * signal names, form decoding and lookups in tables of fixed-size rows. */
#include "objects/tsstring.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Plain ASCII tests that don't depend on the locale. Form feed is not in the set, unlike with
// isspace.
inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
inline char to_upper(char c) { return is_lower(c) ? char(c - 'a' + 'A') : c; }
inline char to_lower(char c) { return is_upper(c) ? char(c - 'A' + 'a') : c; }
inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/* Copies text into buffer of size bytes, truncating; returns buffer. */
char *put(char *buffer, size_t size, std::string_view text) {
    if (!buffer || size == 0) return buffer;
    // One byte is kept for the terminator: with size 4, "abcdef" gives n = 3 and the buffer holds
    // "abc".
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // memmove, since text may point into buffer itself.
    std::memmove(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}

bool is_blank(const char *s) {
    if (!s) return true;
    while (is_white(*s)) ++s;
    return *s == '\0';
}

// realpath and getcwd hand out malloc memory when given no buffer, so it has to go back through
// free, not delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

/* The password entry of login (null: the current user), or null. */
struct passwd *password_entry(const char *login) {
    // The record lies in storage of the C library that a later lookup may overwrite: callers copy
    // what they need at once and don't free it.
    return login ? getpwnam(login) : getpwuid(getuid());
}

/* Tilde and "$" expansion of one path. */
std::string resolve(std::string_view path) {
    // Works in two passes: the tilde first, then "$" names over the result, so a "$" within a home
    // directory is expanded as well.
    std::string tilded;
    if (!path.empty() && path[0] == '~') {
        size_t slash = path.find('/');
        std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
        // For "~bin/x" slash is 4, so user is the 3 characters "bin" and rest is "/x". A lone "~"
        // gives length 0, which means the current user.
        std::string_view user = path.substr(1, (slash == std::string_view::npos ? path.size() : slash) - 1);
        if (user.empty()) {
            tilded = std::string(get_homedir()) + std::string(rest);
        } else {
            // A user who has no password entry or no home directory leaves the path with its tilde
            // as it was.
            struct passwd *pw = getpwnam(std::string(user).c_str());
            if (pw && pw->pw_dir)
                tilded = std::string(pw->pw_dir) + std::string(rest);
            else
                tilded = std::string(path);
        }
    } else {
        tilded = std::string(path);
    }

    std::string out;
    for (size_t i = 0; i < tilded.size();) {
        char c = tilded[i];
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        // The name runs over letters, digits and underscores, so "$DIR/x" looks up DIR. A "$"
        // without a name after it, or with a variable that is not set, adds nothing to the output.
        size_t j = i + 1;
        while (j < tilded.size() && (is_alpha(tilded[j]) || is_digit(tilded[j]) || tilded[j] == '_')) ++j;
        if (j > i + 1) {
            const char *value = std::getenv(tilded.substr(i + 1, j - i - 1).c_str());
            if (value) {
                // Avoids a double slash at the seam: "/a/$X" with X set to "/b" gives "/a/b", not
                // "/a//b".
                if (!out.empty() && out.back() == '/' && value[0] == '/') ++value;
                out += value;
            }
        }
        // Goes on behind the name in the source text. The inserted value is not scanned again, so
        // a variable whose value names itself can't loop.
        i = j;
    }
    return out;
}

// realpath follows symbolic links and fails when the path does not exist. That failure comes back
// as an empty string, which strpathcat uses as its sign to fall back.
std::string canonical(const std::string &path) {
    CString real(realpath(path.c_str(), nullptr));
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

extern "C" {

/* ---- File names and paths ---- */

char *suffix(const char *name) {
    if (!name || !*name) return nullptr;
    const char *dot = std::strrchr(name, '.');
    // Points into name, so it lives as long as name does. "a.tar.gz" gives "gz", "a." gives an
    // empty string, and a name without a dot gives null.
    return dot ? const_cast<char *>(dot + 1) : nullptr;
}

char *delsuffix(char *name) {
    if (!name) return nullptr;
    char *dot = std::strrchr(name, '.');
    char *slash = std::strrchr(name, '/');
    // A dot in front of the last slash belongs to a directory: "a.d/file" stays whole, while
    // "a.d/file.x" is cut in place to "a.d/file".
    if (dot && (!slash || dot > slash)) *dot = '\0';
    return name;
}

// Keeps the dot and replaces what follows: "a.mol" with "sdf" gives "a.sdf", and "a" gets the dot
// added first. A null new_suffix leaves the name ending in the dot. src may be dst itself, for a
// change in place.
char *newsuffix(char *dst, size_t size, const char *src, const char *new_suffix) {
    if (!dst || size == 0) return dst;
    if (src != dst) put(dst, size, src ? src : "");
    std::string result(dst);
    const char *dot = std::strrchr(result.c_str(), '.');
    if (dot)
        result.resize(size_t(dot - result.c_str()) + 1);
    else
        result += '.';
    result += new_suffix ? new_suffix : "";
    return put(dst, size, result);
}

// Takes one trailing slash off in place and leaves the last component alone: "/a/b/" becomes
// "/a/b", and "/a/b" stays. "/" becomes empty, which strback turns into "/" again.
char *strdirname(char *path) {
    if (!path) return nullptr;
    size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '/') path[n - 1] = '\0';
    return path;
}

// Goes one directory up in place: "/a/b/" loses its slash, then its last part, and becomes "/a".
// "/a" and a name without any slash both end as "/".
char *strback(char *path) {
    if (!path || !*path) return path; /* an empty buffer may have no room for "/" */
    strdirname(path);
    char *slash = std::strrchr(path, '/');
    if (slash && slash != path) {
        *slash = '\0';
    } else {
        // These two bytes fit because the path was not empty on entry, so its buffer holds at
        // least one character and the terminator.
        path[0] = '/';
        path[1] = '\0';
    }
    return path;
}

char *strbasename(const char *path) {
    if (!path) return nullptr;
    const char *slash = std::strrchr(path, '/');
    // The result points into path. A path that ends in a slash gives an empty string.
    return const_cast<char *>(slash ? slash + 1 : path);
}

// Tests whether name is the file's base name with or without its suffixes, ignoring case:
// "/d/Foo.tar.gz" matches "foo" and "foo.tar", but not "fo".
int fnamefragcheck(const char *path, const char *name) {
    if (!path || !name) return 0;
    const char *base = strbasename(path);
    size_t n = std::strlen(name);
    // The test for the end of base comes first, so a base name shorter than name ends the loop
    // before anything behind it is read.
    for (size_t i = 0; i < n; ++i)
        if (!base[i] || to_lower(base[i]) != to_lower(name[i])) return 0;
    return (base[n] == '\0' || base[n] == '.') ? 1 : 0;
}

char *addpathsep(char *dir, size_t size) {
    if (!dir) return nullptr;
    size_t n = strnlen(dir, size);
    // n equals size when no terminator was found within size bytes; such a buffer is left as it
    // is, and so is an empty one.
    if (n == 0 || n >= size || dir[n - 1] == '/') return dir;
    // Needs room for the slash and the terminator: with size 5 "abc" becomes "abc/", but "abcd"
    // stays unchanged.
    if (n + 1 < size) {
        dir[n] = '/';
        dir[n + 1] = '\0';
    }
    return dir;
}

char *strnolocal(const char *path) {
    if (!path) return nullptr;
    while (path[0] == '.' && path[1] == '/') path += 2;
    // Skips into path without copying: "././x" gives "x". "../x" is left alone, as its second
    // character is not a slash.
    return const_cast<char *>(path);
}

const char *get_homedir(void) {
    const char *home = std::getenv("HOME");
    // An empty HOME counts as unset. The pointer may lead into the environment, so it should not
    // be kept across a change of HOME.
    return (home && *home) ? home : "/";
}

char *strresolve(char *out, size_t size, const char *path) {
    if (!out || size == 0) return out;
    // The expansion is complete in its own string before out is written, so out and path may be
    // the same buffer.
    return put(out, size, path ? resolve(path) : std::string());
}

// Expands a list of paths separated by white space word by word and joins them with single blanks.
// A null or empty list leaves out untouched, whereas a list of nothing but white space makes it
// empty.
char *strmultiresolve(char *out, size_t size, const char *list) {
    if (!out || size == 0 || !list || !*list) return out;
    std::string joined;
    const char *p = list;
    while (*p) {
        while (is_white(*p)) ++p;
        if (!*p) break;
        const char *e = p;
        while (*e && !is_white(*e)) ++e;
        if (!joined.empty()) joined += ' ';
        joined += resolve(std::string_view(p, size_t(e - p)));
        p = e;
    }
    return put(out, size, joined);
}

char *strpathcat(char *out, size_t size, const char *dir, const char *name) {
    if (!out) {
        // Without a buffer the size passed in is ignored, and the caller gets malloc memory to
        // free.
        size = 1025;
        out = static_cast<char *>(std::malloc(size));
        if (!out) return nullptr;
    }
    if (size == 0) return out;
    std::string nm = is_blank(name) ? std::string() : std::string(name);
    // Stream names, pipes and URLs are no file system paths: they are passed on as they are, and
    // dir is not used.
    if (!nm.empty() && (TSlooksLikeMagicFile(nm.c_str()) || TSlooksLikePipe(nm.c_str()) ||
                        TSlooksLikeUrl(nm.c_str())))
        return put(out, size, nm);
    if (!nm.empty() && nm[0] == '/') {
        std::string real = canonical(nm);
        // An absolute name that does not exist can't be made canonical and is returned as given.
        return put(out, size, real.empty() ? nm : real);
    }
    std::string joined;
    if (dir && *dir) {
        joined = dir;
        if (joined.back() != '/') joined += '/';
    }
    joined += nm;
    std::string real = canonical(joined);
    if (!real.empty()) return put(out, size, real);
    CString cwd(getcwd(nullptr, 0));
    std::string fallback = cwd ? cwd.get() : "";
    // The root directory already ends in a slash. When getcwd fails, the string is empty and
    // becomes "/".
    if (fallback.empty() || fallback.back() != '/') fallback += '/';
    fallback += nm;
    return put(out, size, fallback);
}

// A pipe command counts as a full path too, although it is no file.
int TSfileNameIsFullPath(const char *name) { return (name && (name[0] == '/' || name[0] == '|')) ? 1 : 0; }

int TSlooksLikePipe(const char *name) { return (name && name[0] == '|') ? 1 : 0; }

int TSlooksLikeMagicFile(const char *name) {
    if (!name) return 0;
    static const char *const magic[] = {"stdin", "stdout", "stderr", "stdprint", "scratch", "uSeInPuT", "uSeOuTpUt"};
    for (const char *m : magic)
        if (std::strcmp(name, m) == 0) return 1;
    return 0;
}

int TSlooksLikeUrl(const char *name) {
    if (is_blank(name)) return 0;
    static const char *const schemes[] = {"http://", "ftp://", "https://", "gopher://", "postgres://", "news:", "mailto:", "file:"};
    for (const char *s : schemes)
        if (std::strncmp(name, s, std::strlen(s)) == 0) return 1;
    return 0;
}

/* ---- User names ---- */

const char *full_username(const char *login) {
    // Each thread has its own result, valid until that thread's next call.
    static thread_local std::string result;
    struct passwd *pw = password_entry(login);
    // Without an entry the caller's own pointer comes back, which is null when the current user
    // was asked for.
    if (!pw) return login;
    std::string_view gecos = pw->pw_gecos ? pw->pw_gecos : "";
    // The full name is the part of the field up to the first comma. Without a comma find gives
    // npos and substr keeps it all.
    gecos = gecos.substr(0, gecos.find(','));
    result = gecos.empty() ? std::string(pw->pw_name ? pw->pw_name : "") : std::string(gecos);
    return result.c_str();
}

int user_initials(const char *login, char *first, char *second) {
    char a = 0, b = 0;
    struct passwd *pw = password_entry(login);
    std::string full;
    if (pw && pw->pw_gecos) {
        full = pw->pw_gecos;
        full = full.substr(0, full.find(','));
    }
    while (!full.empty() && is_white(full.back())) full.pop_back();
    if (!full.empty()) {
        a = full[0];
        // Trailing white space was cut above, so a blank found here has a character behind it.
        // "First Middle Last" gives F and L, the single word "root" gives R and O.
        size_t blank = full.rfind(' ');
        b = blank != std::string::npos ? full[blank + 1] : (full.size() > 1 ? full[1] : 0);
    } else {
        const char *name = pw ? pw->pw_name : login;
        if (name && name[0]) {
            a = name[0];
            // For a name of one letter this is the terminator, so the second initial is 0.
            b = name[1];
        }
    }
    if (first) *first = to_upper(a);
    if (second) *second = to_upper(b);
    return 1;
}

/* ---- Numbers and words ---- */

static int read_column(const char *s, int offset, int width, bool sign, long long *value) {
    // Negative numbers must be turned away before the casts to size_t below, where they would
    // become huge.
    if (!s || width <= 0 || offset < 0) return 0;
    /* the field ends at the line's terminator */
    const size_t n = strnlen(s, static_cast<size_t>(offset) + static_cast<size_t>(width));
    return TSreadColumn(std::string_view(s, n), static_cast<size_t>(offset), width, sign, value) ? 1 : 0;
}

int strsint(const char *s, int offset, int width, int *value) {
    long long v = 0;
    // On failure *value keeps what it held. value may be null when just the test is wanted.
    if (!read_column(s, offset, width, true, &v)) return 0;
    // Keeps the low 32 bits: 4294967295 would be stored as -1.
    if (value) *value = static_cast<int>(static_cast<uint32_t>(v));
    return 1;
}

int struint(const char *s, int offset, int width, unsigned int *value) {
    long long v = 0;
    if (!read_column(s, offset, width, false, &v)) return 0;
    if (value) *value = static_cast<unsigned int>(v);
    return 1;
}

char *strfloat(char *buffer, size_t size, double number, int decimals, int drop_zero) {
    if (!buffer || size == 0) return buffer;
    int precision = decimals > 0 ? decimals : 6;
    // The first call measures the length, so that a large number in fixed notation is not cut
    // before its zeros are stripped.
    int n = std::snprintf(nullptr, 0, "%.*f", precision, number);
    if (n < 0) return put(buffer, size, "");
    std::string text(size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", precision, number);
    text.resize(size_t(n));
    // Zeros are stripped behind a decimal point: 2.5 with 2 decimals goes from "2.50" to "2.5",
    // and 3 from "3.00" to "3". Text without a point, such as "inf", is left alone.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    // A small negative number rounds to this: -0.001 with 2 decimals gives "-0.00", then "-0". It
    // must come before the drop_zero test, which looks for "0".
    if (text == "-0") text = "0";
    if (drop_zero && text == "0") text.clear();
    return put(buffer, size, text);
}

// Reads at most max ranges into low and high and returns their count: "1-3,5,8-" gives 1 to 3, 5
// to 5 and 8 to INT_MAX, so 3.
int strdecoderange(const char *text, int max, int *low, int *high) {
    if (!text || !low || !high || max <= 0) return 0;
    auto number = [](const char *&p) {
        unsigned long long v = 0;
        while (is_digit(*p)) {
            // Once v is above INT_MAX further digits are skipped but not added, so v can't
            // overflow; the result is then held at INT_MAX.
            if (v <= INT_MAX) v = v * 10 + unsigned(*p - '0');
            ++p;
        }
        return v > INT_MAX ? INT_MAX : int(v);
    };
    int count = 0;
    const char *p = text;
    while (count < max) {
        while (is_white(*p) || *p == ',') ++p;
        int lo, hi;
        if (is_digit(*p)) {
            lo = number(p);
            hi = lo;
            if (*p == '-') {
                ++p;
                hi = is_digit(*p) ? number(p) : INT_MAX;
                // A reversed range is put in order: "7-3" gives 3 to 7.
                if (lo > hi) std::swap(lo, hi);
            }
        } else if (*p == '-') {
            ++p;
            // A range without a start begins at 1: "-4" gives 1 to 4.
            lo = 1;
            hi = INT_MAX;
            if (is_digit(*p)) {
                hi = number(p);
                // "-0" would end before its start, so it is passed over without using up an entry.
                if (hi < 1) continue;
            }
        } else {
            // Any other character ends the reading; the ranges before it still count.
            break;
        }
        low[count] = lo;
        high[count] = hi;
        ++count;
    }
    return count;
}

int atob(const char *text) {
    if (is_blank(text)) return 0;
    while (is_white(*text)) ++text;
    // The first letter decides, except after "o", where the second tells "on" from "off". Other
    // text is read as a number, so "2" gives 1 and "abc" gives 0.
    switch (*text) {
    case 't': case 'T': case 'y': case 'Y':
        return 1;
    case 'f': case 'F': case 'n': case 'N':
        return 0;
    case 'o': case 'O':
        return (text[1] == 'n' || text[1] == 'N') ? 1 : 0;
    default:
        return std::strtol(text, nullptr, 10) != 0 ? 1 : 0;
    }
}

// 'A' is 65 and 'a' is 97, so both give 10. The argument is not checked: url_unescape calls this
// after is_hex has passed both digits.
int TSdecodeHexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 55;
    return c - 87;
}

/* ---- Time, hashing, signals, tables ---- */

static char *format_time(char *buffer, size_t size, const char *format, time_t t, size_t fresh) {
    // fresh is the size to allocate when the caller gives no buffer; that memory is the caller's
    // to free.
    if (!buffer) {
        size = fresh;
        buffer = static_cast<char *>(std::malloc(size));
        if (!buffer) return nullptr;
    }
    if (size == 0) return buffer;
    struct tm tm {};
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it is made
    // an empty string.
    if (!localtime_r(&t, &tm) || std::strftime(buffer, size, format, &tm) == 0) buffer[0] = '\0';
    return buffer;
}

char *strnowtime(char *buffer, size_t size, const char *format) {
    return format_time(buffer, size, format ? format : "%m/%d/%Y %R", std::time(nullptr), 20);
}

char *pg_current_time(char *buffer, size_t size) {
    return format_time(buffer, size, "%b %e %T %Y", std::time(nullptr), 32);
}

char *pg_clock_time(char *buffer, size_t size, time_t t) { return format_time(buffer, size, "%b %e %T %Y", t, 32); }

uint32_t strhash(const char *s, int fold_case, int n) {
    uint32_t h = 0;
    if (!s) return 0;
    for (int i = 0; i < n && s[i]; ++i) {
        char ch = fold_case ? to_upper(s[i]) : s[i];
        // The byte is sign-extended whether plain char is signed or not, so the hash is the same
        // on both kinds of platform: byte 0xE9 becomes 0xFFFFFFE9.
        uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch)));
        // The first four characters fill the four bytes of h from the lowest up: "ab" gives 97 +
        // 98 * 256 = 25185. Later ones are mixed in at shifts that repeat every 16 characters.
        if (i < 4)
            h |= c << (8 * i);
        else
            h ^= c << (i % 16);
    }
    return h;
}

char *soundex(char *buffer, size_t size, const char *text, int vowel_code, int keep_letter) {
    if (!buffer) {
        if (size == 0) return nullptr;
        buffer = static_cast<char *>(std::malloc(size));
        if (!buffer) return nullptr;
    }
    if (size == 0) return buffer;
    /* A B C D E F G H I J K L M N O P Q R S T U V W X Y Z */
    static const char codes[] = "V123V12-V22455V12623V1-2V2";
    size_t limit = size - 1, written = 0;
    char last = 0, first_letter = 0;
    for (const char *p = text ? text : ""; *p && written < limit; ++p) {
        if (!is_alpha(*p)) continue;
        char c = to_upper(*p);
        if (!first_letter) first_letter = c;
        char code = codes[c - 'A'];
        // Skipped letters leave last alone, so equal codes on both sides of them still merge: in
        // "Bob" the second b adds nothing.
        if (code == '-') continue;
        if (code == 'V') {
            // A vowel counts just as the first code, and then only with vowel_code set.
            if (!vowel_code || written > 0) continue;
            code = '0';
        }
        if (code == last) continue;
        buffer[written++] = code;
        last = code;
    }
    while (written < limit) buffer[written++] = '0';
    // The code has been padded with '0' up to limit, so it fills size - 1 characters.
    buffer[limit] = '\0';
    // The letter replaces the first code: "Robert" with size 5 gives "6163", then "R163". With
    // size 1 there is just the terminator, which must stay.
    if (keep_letter && first_letter && limit > 0) buffer[0] = first_letter;
    return buffer;
}

const char *signame(int number) {
    static const char *const names[] = {
        nullptr,     "sighup",  "sigint",  "sigquit", "sigill",   "sigtrap",   "sigiot",  "sigbus",
        "sigfpe",    "sigkill", "sigusr1", "sigsegv", "sigusr2",  "sigpipe",   "sigalrm", "sigterm",
        nullptr,     "sigchld", "sigcont", "sigstop", nullptr,    "sigttin",   "sigttou", "sigurg",
        "sigxcpu",   "sigxfsz", "sigvtalrm", "sigprof", "sigwinch", "sigpoll", "sigpwr"};
    // The table goes by position, not by the platform's SIG constants. Its gaps (0, 16 and 20) are
    // answered like numbers out of range, so the result is not null.
    if (number < 0 || number >= int(sizeof names / sizeof names[0]) || !names[number]) return "unrecognized";
    return names[number];
}

// Decodes one "name=value" part in place. Output can't overtake input, as an escape shrinks and a
// pending blank stands for at least one character already read. "a=+x++y+" becomes "a=x y".
char *url_unescape(char *text, int drop_cr, int count, const char *const *fields) {
    if (!text) return nullptr;
    const char *r = text;
    while (is_white(*r)) ++r;
    char *w = text;
    bool in_value = false, listed = false;
    bool pending_blank = false; /* a run of decoded white space not yet written */
    char *value_start = text;   /* where the current part (name or value) began in the output */
    while (*r) {
        char c = *r;
        // Raw white space is dropped everywhere; blanks that belong to the data come as "+" or an
        // escape.
        if (is_white(c)) {
            ++r;
            continue;
        }
        // Tested before decoding, so an escaped "%3D" does not split the part, and neither does a
        // second "=".
        if (c == '=' && !in_value) {
            if (pending_blank) *w++ = ' '; /* a run before the "=" is kept as one blank */
            *w = '\0';
            // The decoded name was terminated for this comparison; the "=" then overwrites the
            // terminator. A name found in fields has the white space of its value kept as it is.
            for (int i = 0; fields && i < count; ++i)
                if (fields[i] && std::strcmp(text, fields[i]) == 0) listed = true;
            *w++ = '=';
            ++r;
            in_value = true;
            pending_blank = false;
            value_start = w;
            continue;
        }
        if (c == '+') {
            c = ' ';
            ++r;
        } else if (c == '%' && is_hex(r[1]) && is_hex(r[2])) {
            // "%41" gives 4 * 16 + 1 = 65, an 'A'. A "%" without two hex digits behind it is
            // copied as it stands.
            c = char(TSdecodeHexValue(r[1]) * 16 + TSdecodeHexValue(r[2]));
            r += 3;
        } else {
            ++r;
        }
        if (drop_cr && c == '\r') continue;
        if (listed) {
            *w++ = c;
            continue;
        }
        if (is_white(c)) {
            // A run at the start of a part is dropped. A later one waits for the next character,
            // so one at the end of the value is not written.
            if (w > value_start) pending_blank = true;
            continue;
        }
        if (pending_blank) *w++ = ' ';
        pending_blank = false;
        *w++ = c;
    }
    *w = '\0';
    return text;
}

// Finds the first row whose string at offset equals key. The table must end with a row whose first
// 32 bits are zero, since no row count is given. The result points into the table.
void *scantable_string(const void *table, int offset, int stride, const char *key, int case_sensitive) {
    if (!table || !key || stride <= 0 || offset < 0) return nullptr;
    for (auto *row = static_cast<const char *>(table);; row += stride) {
        int32_t head;
        std::memcpy(&head, row, sizeof head);
        if (head == 0) return nullptr;
        const char *s;
        // Fields are copied out with memcpy because a row is just bytes here, of a type and
        // alignment this code does not know.
        std::memcpy(&s, row + offset, sizeof s);
        if (s && (case_sensitive ? std::strcmp(s, key) : strcasecmp(s, key)) == 0) return const_cast<char *>(row);
    }
}

void *scantable_int(const void *table, int offset, int stride, int32_t key) {
    if (!table || stride <= 0 || offset < 0) return nullptr;
    for (auto *row = static_cast<const char *>(table);; row += stride) {
        int32_t head, v;
        std::memcpy(&head, row, sizeof head);
        // The end test comes before the comparison, so with offset 0 a key of 0 is not found.
        if (head == 0) return nullptr;
        std::memcpy(&v, row + offset, sizeof v);
        if (v == key) return const_cast<char *>(row);
    }
}

void *scantable_float(const void *table, int offset, int stride, float key) {
    if (!table || stride <= 0 || offset < 0) return nullptr;
    for (auto *row = static_cast<const char *>(table);; row += stride) {
        int32_t head;
        float v;
        std::memcpy(&head, row, sizeof head);
        if (head == 0) return nullptr;
        std::memcpy(&v, row + offset, sizeof v);
        // The tolerance is absolute: near 1 it takes in a few neighbouring floats, while near 100
        // these lie further apart than that and the values must be equal.
        if (std::fabs(double(v) - double(key)) < 0.000001) return const_cast<char *>(row);
    }
}

}  // extern "C"
