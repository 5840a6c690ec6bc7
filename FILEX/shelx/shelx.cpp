// Crystal structures in the instruction format of crystallographic refinement programs (.res): a
// title, the unit cell, atom lines with fractional coordinates, up to "END". Fractional positions
// become Cartesian ones through the cell's orthogonalisation matrix, and bonds are perceived from
// them. Read only; one record a file.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/coordfmt.h"
#include "io/mdlcommon.h"
#include "kvor.h"

using namespace kvorcoord;

namespace {

// Recognises, skips and reads crystal structures. The reader sorts each line by its first word
// into title, cell, atom or comment text and stores atom positions as fractions first. Only after
// the whole input has been seen are they multiplied by the matrix from TSfillOrthoMatrix. This has
// to happen before TSgetConnectivity is called, because bonds are perceived from the stored
// positions.
constexpr double kDegree = 0.017453292519943295;

bool startsWith(std::string_view s, const char *p) { return s.substr(0, strlen(p)) == p; }

}  // namespace

// The orthogonalisation matrix of a cell (angles in radians): a along x, b in the x-y plane.
KVOR_MODULE_EXPORT void TSfillOrthoMatrix(Mat3 *m, double a, double b, double c, double alpha, double beta, double gamma) {
    // Each row of the matrix is one cell vector, so a position is the fractional row vector times
    // the matrix. With a = 10, b = 20, c = 30 and right angles, (0.5, 0.5, 0.5) becomes (5, 10,
    // 15).
    const double ca = cos(alpha), cb = cos(beta), cg = cos(gamma), sg = sin(gamma);
    // v is the cell volume divided by a*b*c. Angles that cannot form a cell make the sum negative;
    // the clamp to 0 keeps sqrt from returning NaN.
    const double v = sqrt(std::max(0.0, 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
    *m = Mat3{};
    m->e[0][0] = a;
    m->e[1][0] = b * cg;
    m->e[1][1] = b * sg;
    m->e[2][0] = c * cb;
    m->e[2][1] = sg != 0 ? c * (ca - cb * cg) / sg : 0;
    m->e[2][2] = sg != 0 ? c * v / sg : 0;
}

KVOR_MODULE_EXPORT int TScheckShelx(FileInfo *fi) {
    bool title = false, cell = false;
    int read = 0;
    int len = 0;
    while (char *l = TSgetFileCheckLine(&len, fi)) {
        ++read;
        if (isspace(static_cast<unsigned char>(*l))) continue;
        std::string_view s = chomp(l);
        if (s.empty() || !isupper(static_cast<unsigned char>(s[0]))) return 0;
        for (size_t i = 1; i < s.size() && !isspace(static_cast<unsigned char>(s[i])); ++i) {
            const char c = s[i];
            if (!isupper(static_cast<unsigned char>(c)) && !isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '\'')
                return 0;
        }
        if (startsWith(s, "TITL ")) title = true;
        if (startsWith(s, "CELL ")) cell = true;
        // Accepts at END from the fifth line on, or without END at the first unindented line from
        // the tenth on, both after title and cell. Indented lines count in read although they are
        // not tested.
        if ((startsWith(s, "END ") || s == "END") && title && cell && read > 4) return 1;
        if (read >= 10 && title && cell) return 1;
    }
    return 0;
}

KVOR_MODULE_EXPORT int TSskipShelx(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    bool lines = false, copying = true;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        // Once copyLine reports failure the copying stops, but lines are still consumed up to END.
        if (copying) copying = copyLine(fcopy, l);
        std::string_view s = chomp(l);
        if (startsWith(s, "END ") || s == "END") {
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            fi->status.error = 0;
            return 1;
        }
    }
    return skipAtEnd(fi, errf, errlev, lines, 1);
}

KVOR_MODULE_EXPORT int TSreadShelx(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    PropAccess comment, xyz, sym, text;
    TSinitPacs(errf, &comment, &xyz, &sym, &text, nullptr);
    if (!TSattachProp(E_COMMENT, ep, 0, errf, &comment)) return 0;
    Mat3 m{};
    bool cell = false, ended = false, atoms = false, lines = false;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        // Lines after END are consumed without effect, so the single record uses up the whole
        // input.
        if (ended || isspace(static_cast<unsigned char>(*l))) continue;
        std::string_view s = chomp(l);
        if (s.empty()) continue;
        if (!isalpha(static_cast<unsigned char>(s[0]))) return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc));
        if (startsWith(s, "END ") || s == "END") {
            ended = true;
            continue;
        }
        if (startsWith(s, "TITL ")) {
            if (!setEnsText(ep, E_NAME, trim(s.substr(5)), errf)) return 0;
            continue;
        }
        if (startsWith(s, "CELL ")) {
            double a, b, c, al, be, ga;
            // The suppressed conversions skip the keyword and the number after it and are not
            // counted, so 6 means that all lengths and angles were read.
            if (sscanf(std::string(s).c_str(), "%*s%*s%lf%lf%lf%lf%lf%lf", &a, &b, &c, &al, &be, &ga) != 6)
                return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc));
            TSfillOrthoMatrix(&m, a, b, c, al * kDegree, be * kDegree, ga * kDegree);
            cell = true;
            if (!TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &comment, std::string(s).c_str(), errf)) return 0;
            continue;
        }
        // Title and cell lines were handled above and may hold an apostrophe; other lines with one
        // reach neither the atoms nor the comment.
        if (s.find('\'') != std::string_view::npos) continue;
        const size_t wend = std::min(s.find_first_of(" \t"), s.size());
        const std::string_view word = s.substr(0, wend);
        // A digit after the first character marks an atom name: C1 is an atom, while SFAC, or HKLF
        // with its number in a later word, goes to the comment.
        bool digit = false;
        for (size_t i = 1; i < word.size(); ++i) digit = digit || isdigit(static_cast<unsigned char>(word[i]));
        if (!digit) {
            if (!TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &comment, std::string(trim(s)).c_str(), errf)) return 0;
            continue;
        }
        if (!atoms) {
            if (!TSattachMultiProp(ep, errf, (PropCode)A_XYZ, 1, &xyz, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_TEXTLABEL, 0,
                                   &text, (PropCode)0))
                return 0;
            atoms = true;
        }
        AtomP ap = TScreateAtom(errf, 0);
        if (!ap) return 0;
        // An atom that could not be linked belongs to no ensemble, so it has to be freed here.
        if (!TSlinkAtom(ap, ep, 0, errf)) {
            TSfreeChemobj(reinterpret_cast<ChemobjP>(ap));
            return 0;
        }
        PropValue name{};
        name.s = static_cast<char *>(malloc(word.size() + 1));
        if (!name.s) return 0;
        memcpy(name.s, word.data(), word.size());
        name.s[word.size()] = '\0';
        if (!TSreplaceCompoundField(&text, reinterpret_cast<ChemobjP>(ap), "label", &name, 1)) return 0;
        // Takes the letters before the first digit and lowers all but the first: CL12 gives Cl,
        // C1A gives C.
        std::string symbol;
        for (char c : word) {
            if (isdigit(static_cast<unsigned char>(c))) break;
            symbol += symbol.empty() ? c : static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        setShort(V(ap, sym), std::string_view(symbol).substr(0, 8));
        // The word after the name is skipped, and coordinates missing from the line stay 0. fmodf
        // takes off multiples of ten and keeps the sign, so 10.25 becomes 0.25.
        float x = 0, y = 0, z = 0;
        sscanf(std::string(s.substr(wend)).c_str(), "%*s%f%f%f", &x, &y, &z);
        if (!setXYZ(ap, xyz, fmodf(x, 10.0f), fmodf(y, 10.0f), fmodf(z, 10.0f), errf)) return 0;
    }
    if (!lines) {
        fi->status.eof = 1;
        return TSerror(errf, 26);
    }
    if (!cell) return TSerror(errf, 168);
    if (atoms) {
        for (ChemobjP c = ep->a.first; c; c = c->next) {
            FVec &v = V(c, xyz).fv;
            if (v.size < 3 || !v.elements) continue;
            // The fractions are copied first, because each Cartesian component needs all three and
            // the loop overwrites them in place.
            const double f[3] = {v.elements[0], v.elements[1], v.elements[2]};
            for (int j = 0; j < 3; ++j)
                v.elements[j] = static_cast<float>(f[0] * m.e[0][j] + f[1] * m.e[1][j] + f[2] * m.e[2][j]);
        }
    }
    TSsetEnsPropsValid(ep);
    if (atoms) TSgetConnectivity(ep, 0, errf);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT FileTab shelx_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("SHELX", "1.1", 892512000, 121, "`SHELX' result file format extension"),
    .official = const_cast<char *>("F_SHELX"),
    .recog = const_cast<char *>("shelx,res"),
    .mimetype = const_cast<char *>("chemical/x-shelx"),
    .suftyp = {{const_cast<char *>("res"), FILE_MOLECULE}},
    .skip_function = TSskipShelx,
    .read_record_function = TSreadShelx,
    .check_function = TScheckShelx,
    .flags = FFLAG_NEED3D | FFLAG_SINGLERECORD,
};
