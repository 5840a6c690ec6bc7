/* Helpers shared by the coordinate formats (PDB, XYZ, Compass): trimming, ensemble texts,
 * short strings, coordinates and formatted line output. Not part of the public interface. */
#ifndef KVOR_COORDFMT_H
#define KVOR_COORDFMT_H

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvor.h"

namespace kvorcoord {

constexpr const char *kWhite = " \t\n\r\v\f";

inline std::string_view trim(std::string_view s) {
    const size_t a = s.find_first_not_of(kWhite);
    if (a == std::string_view::npos) return {};
    const size_t b = s.find_last_not_of(kWhite);
    return s.substr(a, b - a + 1);
}

/* The line without its line end. */
inline std::string_view chomp(const char *l) {
    std::string_view s(l ? l : "");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

inline bool blank(std::string_view s) { return s.find_first_not_of(kWhite) == std::string_view::npos; }

/* The whole text as a whole number (nothing may follow it). */
inline bool wholeLong(const std::string &s, long *v) {
    char *end = nullptr;
    *v = strtol(s.c_str(), &end, 10);
    return !s.empty() && *end == '\0';
}

/* The whole text as a finite number (nothing may follow it). */
inline bool wholeDouble(const std::string &s, double *v) {
    char *end = nullptr;
    *v = strtod(s.c_str(), &end);
    return !s.empty() && *end == '\0' && std::isfinite(*v);
}

inline int32_t &I(void *obj, const PropAccess &pac) { return reinterpret_cast<ChemobjP>(obj)->pval[pac.slot].l; }
inline PropValue &V(void *obj, const PropAccess &pac) { return reinterpret_cast<ChemobjP>(obj)->pval[pac.slot]; }

inline bool setString(PropValue &v, std::string_view text) {
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (!copy) return false;
    if (!text.empty()) memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    free(v.s);
    v.s = copy;
    return true;
}

inline void setShort(PropValue &v, std::string_view text) {
    memset(v.ss, 0, sizeof v.ss);
    if (!text.empty()) memcpy(v.ss, text.data(), std::min(text.size(), sizeof v.ss));
}

inline std::string shortText(const PropValue &v) { return std::string(v.ss, strnlen(v.ss, sizeof v.ss)); }

/* Attaches an ensemble string property and sets it. */
inline bool setEnsText(EnsP ep, PropCode pid, std::string_view text, ErrorFuncP errf) {
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSattachProp(pid, ep, 0, errf, &pac)) return false;
    return setString(V(ep, pac), text);
}

/* Appends a text to an ensemble string-vector property. */
inline bool appendEnsText(EnsP ep, PropCode pid, std::string_view text, ErrorFuncP errf) {
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSattachProp(pid, ep, 0, errf, &pac)) return false;
    PropValue &v = V(ep, pac);
    const uint32_t n = v.zv.size;
    if (!TSresizePropArray(&v, static_cast<int>(n + 1), P_ZVEC, errf)) return false;
    v.zv.elements[n] = nullptr;
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (!copy) return false;
    if (!text.empty()) memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    v.zv.elements[n] = copy;
    return true;
}

inline bool setXYZ(AtomP ap, const PropAccess &pac, double x, double y, double z, ErrorFuncP errf) {
    PropValue &v = V(ap, pac);
    if (v.fv.size != 3 && !TSresizePropArray(&v, 3, P_FVEC, errf)) return false;
    v.fv.elements[0] = static_cast<float>(x);
    v.fv.elements[1] = static_cast<float>(y);
    v.fv.elements[2] = static_cast<float>(z);
    return true;
}

/* Coordinates that are set (not the magic value); needs the access taken with PCF_MAGICFILTER. */
inline bool getXYZ(AtomP ap, const PropAccess &pac, float *c) {
    auto cp = reinterpret_cast<ChemobjP>(ap);
    if (!(cp->ok[pac.slot] & FILTER_STATUS_NONMAGIC)) return false;
    const FVec &v = cp->pval[pac.slot].fv;
    if (v.size < 3 || !v.elements) return false;
    for (int k = 0; k < 3; ++k) c[k] = v.elements[k];
    return true;
}

/* Writes one formatted line followed by the line end. */
inline bool writeLine(FileInfo *fi, ErrorFuncP errf, const char *format, ...) __attribute__((format(printf, 3, 4)));
inline bool writeLine(FileInfo *fi, ErrorFuncP errf, const char *format, ...) {
    char small[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(small, sizeof small - 1, format, ap);
    va_end(ap);
    if (n < 0) return false;
    std::string line;
    if (static_cast<size_t>(n) < sizeof small - 1) {
        line.assign(small, static_cast<size_t>(n));
    } else {
        line.resize(static_cast<size_t>(n) + 1);
        va_start(ap, format);
        vsnprintf(line.data(), line.size(), format, ap);
        va_end(ap);
        line.resize(static_cast<size_t>(n));
    }
    line += '\n';
    return TSwriteFileLine(line.c_str(), fi, 0, errf) != 0;
}

/* Copies a line to the copy handle of a skip; false once a write failed. */
inline bool copyLine(FileInfo *copy, const char *line) {
    if (!copy || !copy->fp || !line) return true;
    return fputs(line, copy->fp) >= 0;
}

/* The end of input in a skip: success with the end-of-file mark, else errors 29 / 26. */
inline int skipAtEnd(FileInfo *fi, ErrorFuncP errf, int errlev, bool linesread, long recoffset) {
    if (linesread && fi->status.eof) {
        fi->status.rc++;
        fi->status.eor = EOR_DATASET;
        return 1;
    }
    if (!fi->status.eof) {
        fi->status.error = 1;
        if (errf && errlev) TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc) + recoffset);
        return 0;
    }
    if (errf && errlev) TSerror(errf, 26);
    return 0;
}


/* ---- Z-matrices of the quantum-chemistry formats ---- */

/* Variables of a Z-matrix: name=value pairs, names compared without regard to case, at most 200
 * (further ones are ignored). A reference "-name" is the negated value. */
class ZmatrixVariables {
public:
    void add(std::string_view name, double value) {
        if (vars_.size() < 200) vars_.emplace_back(lower(name), value);
    }
    bool lookup(std::string_view token, double *value) const {
        double sign = 1;
        if (!token.empty() && token[0] == '-') {
            sign = -1;
            token.remove_prefix(1);
        }
        const std::string key = lower(token);
        for (const auto &v : vars_)
            if (v.first == key) {
                *value = sign * v.second;
                return true;
            }
        return false;
    }

private:
    std::vector<std::pair<std::string, double>> vars_;
    static std::string lower(std::string_view s) {
        std::string r(s);
        for (char &c : r) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return r;
    }
};

/* The text of E_ZMATRIX: one group "{distance angle dihedral ref1 ref2 ref3} " per atom. */
class ZmatrixText {
public:
    void first() { text_ += "{ 0.0 0.0 0.0 0 0 0} "; }
    void group(double d, double a, double t, int r1, int r2, int r3) {
        char buf[160];
        snprintf(buf, sizeof buf, "{%f %f %f %d %d %d} ", d, a, t, r1, r2, r3);
        text_ += buf;
    }
    bool empty() const { return text_.empty(); }
    const std::string &text() const { return text_; }
    /* Stores the text as E_ZMATRIX, decoded by its definition; a registry without one gets a
     * double vector of six values per atom. 1, or 0 on failure. */
    int store(EnsP ep, ErrorFuncP errf) const {
        if (text_.empty()) return 1;
        PropStaticP ps = definition();
        if (!ps) return 1;
        PropValue v{};
        if (!TSdecodePropString(&v, text_.c_str(), ps, -1, errf)) return 0;
        const int ok = TSensProp(reinterpret_cast<PropCode>("E_ZMATRIX"), ep, &v, errf, nullptr);
        TSfreePropValue(&v, ps->pvtype, errf);
        return ok;
    }

    static PropStaticP definition() {
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_ZMATRIX"), 1);
        if (ps) return ps;
        ps = TScreatePropDefinition(reinterpret_cast<PropCode>("E_ZMATRIX"), 1, nullptr);
        if (!ps) return nullptr;
        ps->pvtype = P_DVEC;
        ps->pattach = P_ENS;
        ps->pflags |= PFLAG_SYNTHETIC;
        free(ps->pdesc);
        ps->pdesc = strdup("Z-matrix: distance, angle, dihedral and three reference atoms of every atom");
        return ps;
    }

private:
    std::string text_;
};


/* Places the atom at position index (from 0) of a MOPAC-style Z-matrix: the first takes the three
 * values as x, y and z, the second needs reference 1, the third references 1 and 2, every later
 * one all three. refs are the reference atoms (null where the reference is 0). 1, 0 when the
 * computation fails, -1 when a needed reference is missing. */
inline int placeZmatrixAtom(PropAccess *xyz, AtomP ap, size_t index, AtomP const refs[3], double d, double a,
                            double t, ErrorFuncP errf) {
    if (index == 0) return setXYZ(ap, *xyz, d, a, t, errf) ? 1 : 0;
    const size_t needed = index >= 3 ? 3 : index;
    for (size_t k = 0; k < needed; ++k)
        if (!refs[k]) return -1;
    return TSassignCoordinatesFromZmatrix(xyz, ap, refs[0], needed > 1 ? refs[1] : nullptr,
                                          needed > 2 ? refs[2] : nullptr, d, needed > 1 ? a : 0,
                                          needed > 2 ? t : 0);
}


/* ---- Skipping records of the multi-record module formats ---- */

/* Ends a skip before the line just read: the line goes back for the next record. */
inline int skipEndsBefore(FileInfo *fi, ErrorFuncP errf, const char *line, int len) {
    if (!TSpushFileLine(line, fi, errf, len)) return 0;
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    fi->status.error = 0;
    return 1;
}

/* Ends a skip that ran out of lines: the end of the file closes the record when lines were read;
 * otherwise end of file (26) or a read error (29, with the given record number) when asked. */
inline int skipRanOut(FileInfo *fi, ErrorFuncP errf, int errlev, bool any, long record) {
    if (fi->status.eof && any) {
        fi->status.rc++;
        fi->status.eor = EOR_DATASET;
        fi->status.error = 0;
        return 1;
    }
    if (!fi->status.eof) fi->status.error = 1;
    if (errf && errlev) {
        if (fi->status.eof) return TSerror(errf, 26);
        return TSerror(errf, 29, fi->status.lc, record);
    }
    return 0;
}

}  // namespace kvorcoord

#endif
