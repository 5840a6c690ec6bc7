/* Helpers shared by the system's own text formats (native ASCII, RVL, SMD, 441, CHIRON): record
 * output captured in memory and written in one piece, line scanning and bounds for counts read
 * from files. Not part of the public interface. */
#ifndef KVOR_TEXTFMT_H
#define KVOR_TEXTFMT_H

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <algorithm>

#include "io/coordfmt.h"
#include "io/tsbinrec.h"
#include "io/tsfile.h"
#include "props/tsprops.h"

namespace kvortext {

using kvorcoord::chomp;
using kvorcoord::I;
using kvorcoord::kWhite;
using kvorcoord::trim;
using kvorcoord::V;

/* The most objects of one kind that a count read from a file may create (as in binary records). */
constexpr long kMaxObjects = BINREC_MAX_OBJECTS;

/* Writes bytes to the file's channel (through zlib when it compresses). */
inline bool rawWrite(FileInfo *fi, const char *s, size_t n) {
    if (!fi || n == 0) return fi != nullptr;
    if (fi->gzfile && fi->writable) return gzwrite(fi->gzfile, s, static_cast<unsigned>(n)) == static_cast<int>(n);
    return fi->fp && fwrite(s, 1, n, fi->fp) == n;
}

/* The text of one record is written to memory while it is built (every writer of the file layer
 * writes to the handle's stream, which points to the buffer meanwhile) and goes to the file in one
 * piece at the end, compressed when the file is. A record whose writing failed leaves the file as
 * it was. */
class RecordCapture {
public:
    explicit RecordCapture(FileInfo *fi) : fi_(fi) {
        if (!fi_) return;
        saved_fp_ = fi_->fp;
        saved_gz_ = fi_->gzfile;
        if (saved_gz_ && fi_->writable)
            base_ = gztell(saved_gz_);
        else
            base_ = saved_fp_ ? ftell(saved_fp_) : -1;
        mem_ = open_memstream(&buf_, &len_);
        if (!mem_) return;
        fi_->fp = mem_;
        fi_->gzfile = nullptr;
    }
    ~RecordCapture() { restore(); }
    RecordCapture(const RecordCapture &) = delete;
    RecordCapture &operator=(const RecordCapture &) = delete;

    bool ok() const { return mem_ != nullptr; }
    /* Byte position in the output stream (-1 when the stream has none, as for pipes). */
    long position() const {
        if (base_ < 0 || !mem_) return -1;
        return base_ + ftell(mem_);
    }
    /* Writes what was captured; false on a write error (error 39 reported). */
    bool commit(ErrorFuncP errf) {
        if (!mem_) return false;
        const bool memok = fflush(mem_) == 0 && !ferror(mem_);
        fclose(mem_);
        mem_ = nullptr;
        fi_->fp = saved_fp_;
        fi_->gzfile = saved_gz_;
        const bool written = memok && rawWrite(fi_, buf_ ? buf_ : "", len_) &&
                             !(fi_->fp && !fi_->gzfile && ferror(fi_->fp));
        free(buf_);
        buf_ = nullptr;
        if (!written) return TSerror(errf, 39, fi_->status.lc, static_cast<long>(fi_->status.rc)), false;
        return true;
    }

private:
    void restore() {
        if (!mem_) return;
        fclose(mem_);
        mem_ = nullptr;
        free(buf_);
        buf_ = nullptr;
        fi_->fp = saved_fp_;
        fi_->gzfile = saved_gz_;
    }
    FileInfo *fi_;
    FILE *saved_fp_ = nullptr;
    gzFile saved_gz_ = nullptr;
    FILE *mem_ = nullptr;
    char *buf_ = nullptr;
    size_t len_ = 0;
    long base_ = -1;
};

/* A data line that holds nothing but blanks, tabs, line ends and question marks. */
inline bool emptyData(std::string_view s) { return s.find_first_not_of(" \t\r\n\v?") == std::string_view::npos; }

/* The line trimmed, with one leading and one trailing double quote taken off. */
inline std::string_view unquoted(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '"') s.remove_prefix(1);
    if (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

/* White space as the C library's isspace has it in the C locale. */
inline bool white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* Number of blank-separated words. */
inline int wordCount(std::string_view s) {
    int n = 0;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && white(s[i])) ++i;
        if (i >= s.size()) break;
        ++n;
        while (i < s.size() && !white(s[i])) ++i;
    }
    return n;
}

/* The n-th blank-separated word (from 0), or empty. */
inline std::string_view word(std::string_view s, int n) {
    size_t i = 0;
    for (int k = 0;; ++k) {
        while (i < s.size() && white(s[i])) ++i;
        if (i >= s.size()) return {};
        size_t b = i;
        while (i < s.size() && !white(s[i])) ++i;
        if (k == n) return s.substr(b, i - b);
    }
}

/* The first n blank-separated words in one pass; those the text lacks are left empty. */
inline void words(std::string_view s, std::string_view *out, int n) {
    size_t i = 0;
    for (int k = 0; k < n; ++k) {
        while (i < s.size() && white(s[i])) ++i;
        const size_t b = i;
        while (i < s.size() && !white(s[i])) ++i;
        out[k] = s.substr(b, i - b);
    }
}

/* Reads up to n decimal integers from a text the way scanf reads "%ld" one after the other: the
 * number read before the first that is not one. Plain numbers of up to 18 digits are read here,
 * any other text as strtol reads it. */
inline int scanLongs(const char *s, long *v, int n) {
    int got = 0;
    while (got < n) {
        const char *p = s;
        while (white(*p)) ++p;
        const bool neg = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        const char *digits = p;
        long x = 0;
        while (*p >= '0' && *p <= '9' && p - digits < 18) x = x * 10 + (*p++ - '0');
        if (p > digits && !(*p >= '0' && *p <= '9')) {
            v[got++] = neg ? -x : x;
            s = p;
            continue;
        }
        char *end = nullptr;
        errno = 0;
        const long y = strtol(s, &end, 10);
        if (end == s) break;
        v[got++] = y;
        s = end;
    }
    return got;
}

/* As scanLongs for floating-point numbers ("%lf"). A plain decimal of up to 15 digits is read
 * here: its digits as an integer and the power of ten are both exact, so one division gives the
 * correctly rounded value, as strtod does; any other text (exponents, hexadecimal, infinities,
 * longer numbers) is read by strtod. */
inline int scanDoubles(const char *s, double *v, int n) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    int got = 0;
    while (got < n) {
        const char *p = s;
        while (white(*p)) ++p;
        const bool neg = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        int64_t mant = 0;
        int ndig = 0, frac = 0;
        for (; *p >= '0' && *p <= '9' && ndig <= 15; ++p, ++ndig) mant = mant * 10 + (*p - '0');
        if (*p == '.') {
            for (++p; *p >= '0' && *p <= '9' && ndig <= 15; ++p, ++ndig, ++frac) mant = mant * 10 + (*p - '0');
        }
        if (ndig > 0 && ndig <= 15 && !(*p >= '0' && *p <= '9') && *p != 'e' && *p != 'E' && *p != 'x' &&
            *p != 'X') {
            const double x = static_cast<double>(mant) / kPow10[frac];
            v[got++] = neg ? -x : x;
            s = p;
            continue;
        }
        char *end = nullptr;
        const double y = strtod(s, &end);
        if (end == s) break;
        v[got++] = y;
        s = end;
    }
    return got;
}

/* A definition by the name a file gives (without autoload). The definition number found for a
 * name is remembered, so that the names of every record are not searched in the registry again;
 * a remembered number is used only while it still names a definition of that name (names are
 * compared as the registry keeps them, cut to its name length). */
inline PropStaticP definitionByName(const std::string &name) {
    static thread_local std::unordered_map<std::string, uint32_t> known;
    auto it = known.find(name);
    if (it != known.end()) {
        /* a number above the highest in use would be taken for a name */
        PropStaticP ps = it->second <= globcontrol.prop_db.maxpid ? TSgetPropDefinition(it->second, 0) : nullptr;
        /* the plain name ends at "#" or ":" (a plain loop: find_first_of scans the set per character) */
        size_t plain = 0;
        while (plain < name.size() && name[plain] != '#' && name[plain] != ':') ++plain;
        plain = std::min<size_t>(plain, PROP_NAMELEN);
        if (ps && ps->bio.name && strlen(ps->bio.name) == plain && name.compare(0, plain, ps->bio.name) == 0)
            return ps;
        known.erase(it);
    }
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0);
    if (ps && ps->pvalid && known.size() < 4096) known.emplace(name, ps->pid);
    return ps;
}

/* A definition's value type number when it lies in the value-type table, else -1. */
inline int valueType(const PropStatic *ps) {
    return ps && ps->pvtype >= 0 && ps->pvtype < PVTAB_SIZE ? static_cast<int>(ps->pvtype) : -1;
}

}  // namespace kvortext

#endif
