// Sharc (Shigo) files of computed NMR shielding data: one molecule a record, with the computation
// methods, formula and charge, point group and character in a header line, access metadata
// (owner, group, permission level), free text, and one "N=" line per nucleus with its
// coordinates, isotropic shielding and, optionally, the nine components of the shielding tensor.
// Bonds are perceived from the coordinates.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/fmtmodule.h"

using namespace kvorcoord;

namespace {

// Largest count accepted from a "NUCS" line. It is checked before the atoms are created, so a
// damaged number cannot ask for a huge chain.
constexpr long kMaxNuclei = 1000000;
// Characters that a line continuing the numbers of a nucleus may consist of. The letter e is
// included for exponents, so a line with another letter ends the list of numbers.
constexpr const char *kContinuation = "0123456789eE-. \t\n\r";

// The two words are kept apart because the written form may carry an underscore where the read
// form has none, as in EVERY_BODY. Reading compares letters only, so both forms are understood.
struct Permission {
    int value;
    const char *written;
    const char *read;
};
constexpr Permission kPermissions[] = {{0, "CONTRIBUTR", "contributr"}, {1, "QUITPRIVAT", "quitprivat"},
                                       {3, "GROUP_ONLY", "group_only"}, {5, "THUMBPEEPR", "thumbpeepr"},
                                       {7, "OPEN_GROUP", "open_group"}, {15, "EVERY_BODY", "everybody"}};

// Prefix test that ignores case, used for the data lines; exact() below respects case and serves
// the header words.
bool keyword(const char *l, const char *word) { return strncasecmp(l, word, strlen(word)) == 0; }
bool exact(const char *l, const char *word) { return strncmp(l, word, strlen(word)) == 0; }
// The blank after the word is essential: without it a "SHARCNR" line would count as the header of
// a new record.
bool headerLine(const char *l) { return exact(l, "MOLE ") || exact(l, "SHARC "); }
// An empty line passes this test as well, so the reader checks for blank lines separately.
bool continuation(const char *l) { return strspn(l, kContinuation) == strlen(l); }

// Text after a keyword without surrounding white space. The offset is limited to the line's
// length, so a line shorter than the keyword gives an empty text.
std::string rest(const char *l, size_t skip) { return std::string(trim(chomp(l + std::min(skip, strlen(l))))); }

// The letters of a permission word, lower case.
std::string letters(const std::string &w) {
    // "GROUP_ONLY" and "group only" both become "grouponly", so case, underscores, blanks and
    // digits do not matter in the comparison.
    std::string out;
    for (char c : w)
        if (isalpha(static_cast<unsigned char>(c))) out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns -1 for an unknown word, which the reader reports as a syntax error. An empty word is
// unknown too.
int permissionValue(const std::string &word) {
    const std::string l = letters(word);
    for (const Permission &p : kPermissions)
        if (letters(p.read) == l) return p.value;
    return -1;
}

// The value must match an entry exactly; values between the listed ones, such as 2, give
// "ILLEGAL".
const char *permissionWord(int value) {
    for (const Permission &p : kPermissions)
        if (p.value == value) return p.written;
    return "ILLEGAL";
}

// The word from pos up to the next white space, empty if there is none. pos may equal the length
// of s but must not exceed it, or substr throws.
std::string wordAt(const std::string &s, size_t pos) {
    const size_t end = s.find_first_of(" \t\r\n", pos);
    return s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// Parts of the header line as found; a part missing from the line stays empty.
struct Header {
    std::string method, geometry, pointgroup, character;
};

// Finds the parts by their marks and not by column: "SHARC GIAO C6H6 _0. //? /D6h @A" gives method
// GIAO, geometry //?, point group D6h and character A. Formula and charge are not taken from here;
// the charge comes from the "CHAR" line. The line must come without its line end, because the word
// loop steps over blanks and tabs only.
Header parseHeader(const std::string &line) {
    Header h;
    std::vector<std::string> words;
    size_t p = 0;
    while ((p = line.find_first_not_of(" \t", p)) != std::string::npos) {
        words.push_back(wordAt(line, p));
        p += words.back().size();
    }
    if (words.size() > 1) h.method = words[1];
    const size_t g = line.find("//");
    // The two slashes stay part of the geometry text, and the writer puts it back without adding
    // any.
    if (g != std::string::npos) h.geometry = wordAt(line, g);
    for (size_t i = 1; i < line.size(); ++i) {
        // A single slash after white space marks the point group. The test of the following
        // character rejects the first slash of "//", and the test of the preceding one rejects the
        // second.
        if (line[i] == '/' && isspace(static_cast<unsigned char>(line[i - 1])) && (i + 1 >= line.size() || line[i + 1] != '/')) {
            h.pointgroup = wordAt(line, i + 1);
            break;
        }
    }
    const size_t at = line.find('@');
    if (at != std::string::npos) h.character = wordAt(line, at + 1);
    return h;
}


// The value points into the caller's string, which is often a temporary, so the pointer holds only
// for the duration of the call.
bool setString(EnsP ep, PropCode pid, const std::string &text, ErrorFuncP errf) {
    PropValue v{};
    v.s = const_cast<char *>(text.c_str());
    return TSensProp(pid, ep, &v, errf, nullptr) != 0;
}

bool setInteger(EnsP ep, PropCode pid, long value, ErrorFuncP errf) {
    PropValue v{};
    // The property holds 32 bits, so larger values would be cut here.
    v.l = static_cast<int32_t>(value);
    return TSensProp(pid, ep, &v, errf, nullptr) != 0;
}


}  // namespace

// Goes through three stages: comment and blank lines up to the header, the lines up to "NUCS", and
// then the nuclei. The file is accepted once as many "N=" lines have been seen as "NUCS"
// announced; a file that ends before that is refused.
KVOR_MODULE_EXPORT int TScheckSharcFile(FileInfo *fi) {
    int len = 0;
    char *l;
    long counted = 0, nuclei = -1, seen = 0;
    bool header = false;
    while ((l = TSgetFileCheckLine(&len, fi)) != nullptr) {
        if (!header) {
            if (l[0] == '*' || blank(l)) continue;
            if (!headerLine(l)) return 0;
            header = true;
        }
        if (nuclei < 0) {
            if (keyword(l, "NUCS")) {
                nuclei = atol(l + 4);
                if (nuclei <= 0) return 0;
            } else if (++counted >= 21) {
                return 0;
            }
            continue;
        }
        // Passes over blank lines and lines of plain numbers, which carry the tensor of the
        // nucleus before them.
        if (strspn(l, " \t\n\r0123456789.-") == strlen(l)) continue;
        if (strncmp(l, "N=", 2) != 0) return 0;
        if (++seen == nuclei) {
            fi->fsubtype = FILE_MOLECULE_3D;
            return 1;
        }
    }
    return 0;
}

KVOR_MODULE_EXPORT int TSskipSharcFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (!fi) return 0;
    // EOR_NOT says that the file stands inside a record whose reading was broken off. Its header
    // may have been consumed already, so the next start line ends the skip without waiting for a
    // header.
    const bool afterFailure = fi->status.eor == EOR_NOT;
    bool passed = false, lines = false, copying = true;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        const bool start = keyword(l, "*FILE") || headerLine(l);
        // A record may begin with "*FILE" followed by its header, so normally a start line counts
        // as the next record only after a header has passed. Requiring a line already read makes
        // the skip move forward, even when it begins on a start line.
        if (start && (afterFailure || passed) && lines) {
            // The start line belongs to the next record and is put back for the next read or skip.
            if (!TSpushFileLine(l, fi, errf, len)) return 0;
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            return 1;
        }
        lines = true;
        if (copying) copying = copyLine(fcopy, l);
        if (headerLine(l)) passed = true;
    }
    return skipAtEnd(fi, errf, errlev, lines, 1);
}

// Handles one line at a time by its keyword, in almost free order: "NUCS" must come before the
// nuclei because it creates the atoms they fill. The record ends at the next "*FILE" or header
// line, or at the end of the file. Counts are checked after the loop, and then bonds and molecule
// data are set up.
KVOR_MODULE_EXPORT int TSreadSharcFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    PropAccess comment, file, text, sym, xyz, shield, tensor, type;
    TSinitPacs(errf, &comment, &file, &text, &sym, &xyz, &shield, &tensor, &type, nullptr);
    // Attached at once, since an unrecognized line anywhere in the record becomes a comment.
    if (!TSattachProp(E_COMMENT, ep, 0, errf, &comment)) return 0;
    // A count of -1 means that no "NUCS" line has been seen; read counts the nuclei found so far.
    long count = -1, read = 0, commentLines = 0;
    bool header = false, anyTensor = false, anyLine = false, fileAttached = false;
    Header h;
    ChemobjP atom = nullptr;
    int len = 0;
    char *l;
    while ((l = TSgetFileLine(&len, fi)) != nullptr) {
        anyLine = true;
        if (keyword(l, "*FILE: ") || keyword(l, "*FILE ")) {
            // After the header this line starts the next record and is put back; before it, it
            // names the file of the current one.
            if (header) {
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                break;
            }
            if (!TSattachProp(E_FILE, ep, 0, errf, &file)) return 0;
            fileAttached = true;
            PropValue v{};
            // Skips to just after the first blank, which fits both "*FILE: name" and "*FILE name".
            const std::string name = rest(l, strcspn(l, " ") + 1);
            v.s = const_cast<char *>(name.c_str());
            TSreplaceCompoundField(&file, reinterpret_cast<ChemobjP>(ep), "name", &v, 0);
        } else if (headerLine(l)) {
            // A second header also starts a new record, for files whose records have no "*FILE"
            // line.
            if (header) {
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                break;
            }
            header = true;
            h = parseHeader(std::string(chomp(l)));
            if (!setString(ep, E_NMRSIGMA_METHD, h.method, errf) || !setString(ep, E_GEOOPT_METHD, h.geometry, errf))
                return 0;
            PropAccess lock;
            if (TSgetPropertyAccess(E_NMRSIGMA_METHD, &ep->e, nullptr, &lock)) TSlockPropInPac(&lock);
            if (TSgetPropertyAccess(E_GEOOPT_METHD, &ep->e, nullptr, &lock)) TSlockPropInPac(&lock);
        } else if (keyword(l, "TEXT ")) {
            // Attached at the first "TEXT" line; later lines find text.ps set and are appended.
            if (!text.ps && !TSattachProp(E_GRAPHICS_TEXT, ep, 0, errf, &text)) return 0;
            if (!TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &text, rest(l, 5).c_str(), errf)) return 0;
        } else if (keyword(l, "CHAR ")) {
            // Despite the keyword this is the charge; the character of the molecule comes from the
            // "@" part of the header.
            long q = 0;
            if (sscanf(l + 5, "%ld", &q) != 1) return syntaxError(fi, errf);
            if (!setInteger(ep, E_CHARGE, q, errf)) return 0;
        } else if (keyword(l, "NAME ")) {
            if (!setString(ep, E_OWNER, rest(l, 5), errf)) return 0;
        } else if (keyword(l, "GROUP ")) {
            if (!setString(ep, E_GROUP, rest(l, 6), errf)) return 0;
        } else if (keyword(l, "SHARCNR ")) {
            if (!setString(ep, E_IDENT, rest(l, 8), errf)) return 0;
        } else if (keyword(l, "PERM ")) {
            const int p = permissionValue(rest(l, 5));
            if (p < 0) return syntaxError(fi, errf);
            if (!setInteger(ep, E_ACCESS, p, errf)) return 0;
        } else if (keyword(l, "NUCS ")) {
            long n = 0;
            // A second "NUCS" line is refused like a count out of range, because the atoms exist
            // already. When no number can be read, n stays 0 and is reported as such.
            if (sscanf(l + 5, "%ld", &n) != 1 || n < 1 || n > kMaxNuclei || count >= 0)
                return TSerror(errf, 41, n, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
            count = n;
            if (!TSaddAtomChain(static_cast<int>(n), ep, errf) ||
                !TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_XYZ, 0, &xyz, (PropCode)A_SHIELDING,
                                   0, &shield, (PropCode)A_SHIELD_TENSOR, 0, &tensor, (PropCode)A_TYPE, 0, &type,
                                   (PropCode)0))
                return 0;
            // The atoms are filled in the order of the "N=" lines, moving on by one after each
            // line.
            atom = ep->a.first;
        } else if (!strncmp(l, "N=", 2) && commentLines < 3) {
            std::string joined(chomp(l));
            // Gathers the number lines that follow, so a tensor spread over three lines is scanned
            // as one. The first line that does not fit, or is blank, is put back for the main
            // loop.
            while (char *next = TSgetFileLine(&len, fi)) {
                if (!continuation(next) || blank(next)) {
                    if (!TSpushFileLine(next, fi, errf, len)) return 0;
                    break;
                }
                joined += ' ';
                joined += chomp(next);
            }
            // Surplus nuclei are counted but not stored. With "NUCS 3" and four lines, read ends
            // at 4 and the comparison after the loop reports the error.
            if (count >= 0 && read >= count) {
                ++read;
                continue;
            }
            // The symbol must follow "N=" directly, and the atoms must have been created by a
            // "NUCS" line.
            if (count < 0 || joined.size() < 3 || !isalpha(static_cast<unsigned char>(joined[2])))
                return syntaxError(fi, errf);
            char symbol[3] = {0};
            float x = 0, y = 0, z = 0, t[9] = {0};
            double sigma = 0;
            // The number after the symbol is read over by %*f and does not count in the result.
            // Symbol, three coordinates and shielding give 5; with the nine tensor components it
            // is 14.
            const int got = sscanf(joined.c_str() + 2, "%2s%*f%f%f%f%lf%f%f%f%f%f%f%f%f%f", symbol, &x, &y, &z, &sigma,
                                   &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]);
            if (got < 5 || !atom) return syntaxError(fi, errf);
            const std::string s(trim(symbol));
            setShort(V(atom, sym), s);
            // "Bq" marks a point in space without an atom, so it becomes a 3D point, whatever its
            // case.
            I(atom, type) = strcasecmp(s.c_str(), "Bq") == 0 ? ATYPE_3DPOINT : ATYPE_NORMAL;
            if (!setXYZ(reinterpret_cast<AtomP>(atom), xyz, x, y, z, errf)) return 0;
            V(atom, shield).d = sigma;
            // The tensor is taken only when complete; with 6 to 13 values the nucleus is kept
            // without one.
            if (got == 14) {
                PropValue &tv = V(atom, tensor);
                if (!TSresizePropArray(&tv, 9, P_DVEC, errf)) return 0;  // a tensor is held as 9 doubles
                for (int k = 0; k < 9; ++k) tv.dv.elements[k] = t[k];
                anyTensor = true;
            }
            atom = atom->next;
            ++read;
        } else {
            // Blank lines also arrive here, so they are kept as comment lines and count towards
            // the limit of three.
            ++commentLines;
            if (!TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &comment, rest(l, 0).c_str(), errf)) return 0;
        }
    }
    // Nothing left to read is the normal end of the file and is not reported as an error.
    if (!anyLine) {
        fi->status.eof = 1;
        return 0;
    }
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    // Without a "NUCS" line count is -1, so the expected number is 0 and a record without nuclei
    // is valid. Position and record counter have moved on by then, even if the numbers differ.
    if (read != std::max(count, 0L)) return TSerror(errf, 148);
    TSsetEnsPropsValid(ep);
    if (fileAttached) TSlockPropInPac(&file);
    if (count > 0) {
        TSlockPropInPac(&shield);
        // The tensor property was attached together with the atoms. If no nucleus brought a
        // complete tensor it is removed, so that the writer does not find it and write zeros.
        if (anyTensor) TSlockPropInPac(&tensor);
        else TSzapPropInPac(&tensor);
    }
    // Bonds come from the coordinates, so an ensemble without atoms skips this step. A failure is
    // returned at the end, after the molecule data have been set.
    const int result = count > 0 ? TSgetConnectivity(ep, 0, errf) : 1;
    PropAccess mlabel;
    TSinitPac(&mlabel, errf);
    // Point group and character belong to a molecule, not to the ensemble, so the molecules must
    // exist first. The first one receives both.
    if (count > 0 && TSneed(M_LABEL, ep, 0, errf, &mlabel) && ep->m.first) {
        PropAccess ch, pg;
        TSinitPacs(errf, &ch, &pg, nullptr);
        if (TSattachProp(M_CHARACTER, ep, 0, errf, &ch) && TSattachProp(M_POINTGROUP, ep, 0, errf, &pg)) {
            const int c = ch.ps && ch.ps->penum ? decode_enum(h.character.c_str(), ch.ps->penum) : -1;
            // A character that is not in the property's list of names is stored as 0.
            I(ep->m.first, ch) = c < 0 ? 0 : c;
            // The point group is cut to eight characters for the short text field.
            setShort(V(ep->m.first, pg), std::string_view(h.pointgroup).substr(0, 8));
        }
        TSsetEnsPropsValid(ep);
    }
    return result;
}

// Writes the lines in an order the reader accepts: file name, header, texts, identifier, count,
// nuclei, then charge, access data and comments. Comments come last, since three of them end the
// list of nuclei when reading.
KVOR_MODULE_EXPORT int TSwriteSharcFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess shell, sym, xyz, charge, formula, shield, type, file, nmr, geo, pg, ch, text, ident, owner, group, access,
        comment, tensor;
    TSinitPacs(errf, &shell, &sym, &xyz, &charge, &formula, &shield, &type, &file, &nmr, &geo, &pg, &ch, &text, &ident,
               &owner, &group, &access, &comment, &tensor, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_SHELLELECTRONS, 0u, &shell, (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_XYZ, 0u,
                     &xyz, (PropCode)E_CHARGE, 0u, &charge, (PropCode)E_FORMULA, 0u, &formula, (PropCode)A_SHIELDING, 0u,
                     &shield, (PropCode)A_TYPE, 0u, &type, (PropCode)0))
        return 0;
    // True when the property is valid on the ensemble; used for the optional lines, which are left
    // out otherwise.
    auto valid = [&](PropCode pid, PropAccess *pac) { return TSneedValid(pid, ep, nullptr, pac) != 0; };
    // Replaces a null or empty text by the given default.
    auto text_of = [](const PropValue &v, const char *dflt) { return v.s && *v.s ? v.s : dflt; };
    if (valid(E_FILE, &file)) {
        const char *name = compoundText(file, reinterpret_cast<ChemobjP>(ep), "name");
        if (!writeLine(fi, errf, "*FILE: %s", name ? name : "")) return 0;
    }
    // Question marks stand for unknown parts, so that the header keeps its marks and the parts
    // after them can be found.
    std::string pointgroup = "?";
    char letter = '?';
    ChemobjP mol = ep->m.first;
    if (mol && valid(M_POINTGROUP, &pg)) {
        const std::string p = shortText(V(mol, pg));
        if (!p.empty()) pointgroup = p;
    }
    if (mol && valid(M_CHARACTER, &ch) && ch.ps->penum) {
        char buf[64];
        int error = 0;
        // Only the first letter of the character's name goes into the header.
        if (encode_enum(buf, sizeof buf, I(mol, ch), ch.ps->penum, &error) && !error && buf[0]) letter = buf[0];
    }
    const bool hasnmr = valid(E_NMRSIGMA_METHD, &nmr), hasgeo = valid(E_GEOOPT_METHD, &geo);
    // The layout must agree with parseHeader(). The placeholder for the method is needed because
    // the reader takes the second word as the method, which would otherwise be the formula. The
    // charge appears here and again in the "CHAR" line, where the reader picks it up.
    if (!writeLine(fi, errf, "SHARC %s %s _%d. %s /%s @%c", hasnmr ? text_of(V(ep, nmr), "?") : "?",
                   text_of(V(ep, formula), ""), static_cast<int>(I(ep, charge)),
                   hasgeo ? text_of(V(ep, geo), "//?") : "//?", pointgroup.c_str(), letter))
        return 0;
    if (valid(E_GRAPHICS_TEXT, &text)) {
        const ZVec &z = V(ep, text).zv;
        for (uint32_t i = 0; i < z.size; ++i)
            if (!writeLine(fi, errf, "TEXT %s", z.elements[i] ? z.elements[i] : "")) return 0;
    }
    if (valid(E_IDENT, &ident) && !writeLine(fi, errf, "SHARCNR %s", text_of(V(ep, ident), ""))) return 0;
    long nuclei = 0;
    // This test must match the one in the loop below: the reader fails when the count differs from
    // the number of "N=" lines.
    for (ChemobjP a = ep->a.first; a; a = a->next)
        if (I(a, type) == ATYPE_NORMAL || I(a, type) == ATYPE_3DPOINT) ++nuclei;
    if (!writeLine(fi, errf, "NUCS %d", static_cast<int>(nuclei))) return 0;
    const bool tensors = valid(A_SHIELD_TENSOR, &tensor);
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        const int t = I(a, type);
        if (t != ATYPE_NORMAL && t != ATYPE_3DPOINT) continue;
        const FVec &c = V(a, xyz).fv;
        double x[3] = {0, 0, 0};
        // Missing coordinates are written as 0, so the columns of the line stay in place.
        for (uint32_t k = 0; k < 3 && k < c.size && c.elements; ++k) x[k] = c.elements[k];
        // Fills the column after the symbol, which the reader passes over; it has to be written
        // all the same.
        const double electrons = I(a, shell);
        if (tensors) {
            const DVec &tv = V(a, tensor).dv;
            double e[9] = {0};
            // An atom without a full tensor gets zeros for the missing components. The line then
            // has all its 14 values and is read as having a tensor.
            for (uint32_t k = 0; k < 9 && k < tv.size && tv.elements; ++k) e[k] = tv.elements[k];
            const std::string s = t == ATYPE_3DPOINT ? "Bq" : shortText(V(a, sym));
            // The nine components follow the shielding in the order the reader scans them. They
            // are rounded to one decimal, so 12.34 comes back as 12.3.
            if (!writeLine(fi, errf,
                           "N=%.2s %3.1f %.6f %.6f %.6f   %.3f %.1f  %.1f  %.1f  %.1f  %.1f  %.1f  %.1f  %.1f  %.1f ",
                           s.c_str(), electrons, x[0], x[1], x[2], V(a, shield).d, e[0], e[1], e[2], e[3], e[4], e[5], e[6],
                           e[7], e[8]))
                return 0;
        } else if (!writeLine(fi, errf, "N=%.2s %3.1f %.6f %.6f %.6f   %.3f", shortText(V(a, sym)).c_str(), electrons,
                              x[0], x[1], x[2], V(a, shield).d)) {
            return 0;
        }
    }
    if (!writeLine(fi, errf, "CHAR %ld", static_cast<long>(I(ep, charge)))) return 0;
    if (valid(E_OWNER, &owner) && !writeLine(fi, errf, "NAME %s", text_of(V(ep, owner), ""))) return 0;
    if (valid(E_GROUP, &group) && !writeLine(fi, errf, "GROUP %s", text_of(V(ep, group), ""))) return 0;
    if (valid(E_ACCESS, &access) && !writeLine(fi, errf, "PERM %s", permissionWord(I(ep, access)))) return 0;
    if (valid(E_COMMENT, &comment)) {
        const ZVec &z = V(ep, comment).zv;
        for (uint32_t i = 0; i < z.size; ++i) {
            std::string line = z.elements[i] ? z.elements[i] : "";
            while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
            // An empty comment line is written as a single blank; on reading it is trimmed to an
            // empty comment line again.
            if (!writeLine(fi, errf, "%s", line.empty() ? " " : line.c_str())) return 0;
        }
    }
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab sharc_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Sharc", "1.12", 893721600, 101, "`Sharc' file format extension"),
    .official = const_cast<char *>("F_SHARC"),
    .recog = const_cast<char *>("sharc,shigo"),
    .mimetype = const_cast<char *>("chemical/x-sharc"),
    .suftyp = {{const_cast<char *>("sharc"), FILE_MOLECULE},
               {const_cast<char *>("shigo"), FILE_MOLECULE},
               {const_cast<char *>("shc"), FILE_MOLECULE},
               {const_cast<char *>("shg"), FILE_MOLECULE}},
    .skip_function = TSskipSharcFile,
    .read_record_function = TSreadSharcFile,
    .write_record_function = TSwriteSharcFile,
    .check_function = TScheckSharcFile,
    .flags = FFLAG_NEED3D,
};
