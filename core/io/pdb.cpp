/* Protein Data Bank files: fixed-column records of 80 characters. The reader collects atoms with
 * their names, residues and coordinates, takes element symbols from columns 77-78 (or, where
 * those are empty, from the atom names), bonds from CONECT records, and completes the structure
 * by bond perception. The writer gives HEADER, COMPND, AUTHOR, JRNL, REMARK, ATOM, CONECT and END
 * records with the identification code and a line number in columns 73-80. */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/coordfmt.h"

using namespace kvorcoord;

namespace {

// Recognises, skips, reads and writes structure records made of fixed-column text lines. The
// reader first gathers atoms and bond lines into local vectors and only then builds the ensemble,
// because an early hetero atom's symbol can depend on names met later and bonds refer to atoms by
// serial number. Small column, number and word helpers serve the entry points, which carry the
// current line, record count and end state in the FileInfo. The skipper and the reader must agree
// on where a record ends, or the next read starts at the wrong line. The writer numbers atoms in
// their scratch field and uses those numbers again for the bond lines.
const char *const kRecordWords[] = {
    "HEADER", "TITLE",  "EXPDTA", "COMPND", "SOURCE", "AUTHOR", "REVDAT", "REVDTA", "JRNL",   "REMARK",
    "SEQRES", "CRYST1", "ORIGX1", "ORIGX2", "ORIGX3", "SCALE1", "SCALE2", "SCALE3", "ATOM",   "HETATM",
    "END",    "FTNOTE", "HET",    "FORMUL", "HELIX",  "SHEET",  "TURN",   "SSBOND", "CONECT", "TER",
    "MASTER", "BIOMOL", "RESOL",  "MTRIX1", "MTRIX2", "MTRIX3", "SBUNIT", "SPRSDE", "ONHOLD", "KEYWDS",
    "MODEL",  "COLOR"};

// Holds for an empty line too, so a caller that gets false back may look at s[0] without a length
// test.
bool fillerLine(std::string_view s) {
    for (char c : s)
        if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || isdigit(static_cast<unsigned char>(c))))
            return false;
    return true;
}

// substr cuts at the end of s, so a line shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/* Column c (from 1) of the line, blank beyond its end. */
char col(std::string_view s, size_t c) { return c >= 1 && c <= s.size() ? s[c - 1] : ' '; }

// Columns count from 1 and both ends are included. A line that ends inside the range gives the
// part it has, and one that ends before it gives an empty view; from must be at least 1.
std::string_view cols(std::string_view s, size_t from, size_t to) {
    if (from > s.size()) return {};
    return s.substr(from - 1, std::min(to, s.size()) - from + 1);
}

/* The data start after column 6: white space, digits, white space passed over. */
size_t dataStart(std::string_view s) {
    // For "REMARK   4 TEXT" the result is 11, the T: the blanks, the 4 and the next blank are
    // passed. A line shorter than 6 still gives 6, so callers clamp the result before cutting.
    size_t p = 6;
    while (p < s.size() && white(s[p])) ++p;
    while (p < s.size() && isdigit(static_cast<unsigned char>(s[p]))) ++p;
    while (p < s.size() && white(s[p])) ++p;
    return p;
}

/* Whether the line holds the word (letters compared without regard to case). */
bool hasWord(std::string_view s, std::string_view w) {
    size_t i = 0;
    // Words are unbroken runs of letters and digits compared at full length, so "met" is found in
    // "CE  MET A" but not in "METH".
    while (i < s.size()) {
        while (i < s.size() && !isalnum(static_cast<unsigned char>(s[i]))) ++i;
        size_t j = i;
        while (j < s.size() && isalnum(static_cast<unsigned char>(s[j]))) ++j;
        if (j - i == w.size() && strncasecmp(s.data() + i, w.data(), w.size()) == 0) return true;
        i = j;
    }
    return false;
}

bool parseLong(std::string_view s, long *out) {
    s = trim(s);
    // At most 18 characters are taken, which keeps the value within a 64-bit long, so strtol's
    // overflow case cannot arise there. On failure *out is left as it was.
    if (s.empty() || s.size() > 18) return false;
    std::string t(s);
    char *end = nullptr;
    long v = strtol(t.c_str(), &end, 10);
    // The whole field has to be used up: "12A" or "1 2" fails. conectSerials relies on this to
    // notice a line that is not in columns.
    if (*end) return false;
    *out = v;
    return true;
}

bool parseDouble(std::string_view s, double *out) {
    s = trim(s);
    if (s.empty() || s.size() > 30) return false;
    std::string t(s);
    char *end = nullptr;
    double v = strtod(t.c_str(), &end);
    // strtod also accepts "nan" and "inf"; the finite test keeps them out of the coordinates.
    if (*end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

struct PdbAtom {
    std::string name;     /* trimmed atom name */
    // Spelling tells the source: symbols from columns 77-78 have a lower-case second letter
    // ("Ca"), those from the atom name keep the name's own case ("CA"). The correction pass in the
    // reader depends on this difference.
    std::string symbol;
    std::string residue;  /* residue text */
    long resno = 0;
    // The number by which CONECT records refer to the atom, not its position in the vector.
    long serial = 0;
    double xyz[3] = {0, 0, 0};
    int type = ATYPE_NORMAL;
    bool defaulted = false; /* the symbol defaulted to carbon */
};

// The first serial is the atom the bonds start from, the others are its partners. The line number
// is kept because the serials are resolved only after the whole record has been read, when the
// file position no longer points at the faulty line.
struct Conect {
    std::vector<long> serials;
    long line;
};

/* Element symbol of columns 77-78 in the usual spelling, or empty. */
std::string elementColumns(std::string_view s) {
    std::string_view e = trim(cols(s, 77, 78));
    if (e.empty() || e.size() > 2) return {};
    // Lines that carry a line number in columns 77-80, as the writer's do, may show digits here.
    // Number 123 puts its 1 in column 78, which is refused, and the caller falls back on the atom
    // name.
    for (char c : e)
        if (!isalpha(static_cast<unsigned char>(c))) return {};
    std::string sym(1, static_cast<char>(toupper(static_cast<unsigned char>(e[0]))));
    if (e.size() == 2) sym += static_cast<char>(tolower(static_cast<unsigned char>(e[1])));
    // Two letters alone are not enough: the symbol has to be known to the decoder, otherwise the
    // name decides.
    if (!TSdecodeAtomSymbol(sym.c_str(), 0, nullptr, nullptr, nullptr, nullptr)) return {};
    return sym;
}

bool oneOfNoCase(const std::string &s, std::initializer_list<const char *> list) {
    for (const char *w : list)
        if (strcasecmp(s.c_str(), w) == 0) return true;
    return false;
}

/* The element symbol from an atom name (the classic heuristics). */
std::string symbolFromName(const std::string &trimmed, bool hetero, std::string_view line, bool &carbonSeen,
                           bool &hetCarbon, bool &hetNitrogen) {
    std::string s = trimmed;
    // Position digits before and after the letters go first, so "1HB" becomes "HB" and "C5*"
    // becomes "C". That something was dropped is remembered, since it counts as a sign that "CE"
    // is a carbon.
    size_t a = 0;
    while (a < s.size() && isdigit(static_cast<unsigned char>(s[a]))) ++a;
    s.erase(0, a);
    bool dropped = a > 0;
    while (!s.empty() && (isdigit(static_cast<unsigned char>(s.back())) || s.back() == '*')) {
        s.pop_back();
        dropped = true;
    }
    // These names are taken as carbons at once. On a HETATM line they also set hetCarbon, which
    // means that hetero atoms here use protein-style names; the flags belong to the caller and
    // stay set for all later atoms of the record.
    if (s == "CD" || s == "CB" || s == "CG") {
        s = "C";
        carbonSeen = true;
        if (hetero) hetCarbon = true;
    } else if (s == "NC") {
        s = "N";
        if (hetero) hetNitrogen = true;
    }
    // ATOM names are cut to their first letter, so "CA" gives C, while a HETATM "CA" keeps both
    // letters until hetCarbon is set. Names starting with R, F or Z and the listed two-letter
    // symbols are spared, as is "CE" while no sign of carbon naming has been seen. A line with the
    // word "met" is cut regardless.
    if (!s.empty() && (!hetero || hetCarbon)) {
        const bool first = s[0] != 'R' && s[0] != 'F' && s[0] != 'Z' &&
                           !oneOfNoCase(s, {"CL", "AG", "CO", "LP", "NI", "DU", "CU", "BR"}) &&
                           (carbonSeen || strcasecmp(s.c_str(), "CE") != 0 || dropped || hasWord(line, "lys"));
        if (first || hasWord(line, "met")) s.resize(1);
    }
    const size_t n = s.size();
    // A digit followed by one of these letters is a position suffix: "C1A" on a HETATM line loses
    // "1A" and becomes "C".
    if (n >= 3 && strchr("ABCMP*", s[n - 1]) && isdigit(static_cast<unsigned char>(s[n - 2]))) {
        s.resize(n - 2);
    } else if (hetero && !s.empty()) {
        // Hetero names that are still long are settled by their first letters: "CH" or "CAB" gives
        // C and "OB" gives O, but a two-letter "CA" or "CL" stays whole.
        if (s[0] == 'C' && (s.size() > 2 || (s.size() == 2 && strchr("HBMG", s[1])))) s = "C";
        else if (s[0] == 'O' && s.size() >= 2 && (isdigit(static_cast<unsigned char>(s[1])) || s[1] == 'B')) s = "O";
    }
    return s;
}

/* The atom name, alternate-location mark, residue and coordinates of an ATOM/HETATM line. */
bool parseAtomLine(std::string_view s, size_t p, PdbAtom &a, char *mark) {
    /* Standard layout: name 13-16, mark 17, residue 18-22, number 23-26, x y z 31-54. */
    double x, y, z;
    // The fixed layout is accepted only if all three coordinate fields parse as numbers. Nothing
    // is stored in the atom before that, so the free layout below starts from a clean record.
    if (s.size() >= 54 && parseDouble(cols(s, 31, 38), &x) && parseDouble(cols(s, 39, 46), &y) &&
        parseDouble(cols(s, 47, 54), &z)) {
        a.name = std::string(trim(cols(s, 13, 16)));
        *mark = col(s, 17);
        a.residue = std::string(trim(cols(s, 18, 22)));
        long r = 0;
        // An unreadable residue number becomes 0 and does not reject the atom; only the
        // coordinates can do that.
        a.resno = parseLong(cols(s, 23, 26), &r) ? r : 0;
        a.xyz[0] = x, a.xyz[1] = y, a.xyz[2] = z;
        return true;
    }
    /* Free layout: the name field is the 4 characters at the data start. */
    if (p < s.size() && isdigit(static_cast<unsigned char>(s[p])) && p > 13) --p;
    // With a name in column 14 the data start is index 13, so the fourth character is column 17,
    // the alternate-location mark, and the residue text begins right after it.
    std::string_view namefield = s.substr(std::min(p, s.size()), 4);
    *mark = namefield.size() >= 4 ? namefield[3] : ' ';
    a.name = std::string(trim(namefield.substr(0, std::min<size_t>(namefield.size(), 4))));
    size_t q = std::min(p + 4, s.size());
    a.residue = std::string(trim(s.substr(q, 6)));
    q = std::min(q + 6, s.size());
    long r = 0;
    a.resno = parseLong(s.substr(q, 4), &r) ? r : 0;
    q = std::min(q + 4, s.size());
    while (q < s.size() && (isalpha(static_cast<unsigned char>(s[q])) || white(s[q]))) ++q;
    std::string rest(s.substr(q));
    float fx, fy, fz;
    // Letters and blanks before the first number have been passed over. Fewer than three numbers
    // is the one way this function fails.
    if (sscanf(rest.c_str(), "%f%f%f", &fx, &fy, &fz) != 3) return false;
    a.xyz[0] = fx, a.xyz[1] = fy, a.xyz[2] = fz;
    return true;
}

/* Serial numbers of a CONECT line: five-column fields from column 7 up to column 72, or words
 * when the line is not in columns. */
std::vector<long> conectSerials(std::string_view s) {
    std::vector<long> out;
    const std::string_view body = cols(s, 7, 72);
    bool fixed = true;
    // Fields are cut by position because full ones touch: "1023410235" is 10234 and 10235. Blank
    // fields are passed over, so partners may stand in any of the columns.
    for (size_t i = 0; i < body.size(); i += 5) {
        std::string_view f = body.substr(i, 5);
        if (blank(f)) continue;
        long v;
        if (!parseLong(f, &v)) {
            fixed = false;
            break;
        }
        out.push_back(v);
    }
    if (fixed) return out;
    // One bad field discards what was collected and the line is read again as words. For "CONECT 1
    // 2 3" the first field is " 1 2 ", which is no number, and the second pass gives 1, 2, 3.
    out.clear();
    std::string t(body);
    const char *c = t.c_str();
    char *end = nullptr;
    for (;;) {
        long v = strtol(c, &end, 10);
        // strtol leaves end at its start when it finds no number, which covers both the end of the
        // text and a stray letter; the serials before it are kept.
        if (end == c) break;
        out.push_back(v);
        c = end;
    }
    return out;
}

bool setHistoryUser(EnsP ep, std::string_view user, ErrorFuncP errf) {
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSaddHistory(ep, &pac, errf)) return false;
    // If the history call leaves no usable access, the property is attached here so that the field
    // has a place to go.
    if (!pac.ctl || pac.slot < 0) {
        if (!TSattachProp(E_HISTORY, ep, 0, errf, &pac)) return false;
    }
    PropValue v{};
    if (!TSresizePropArray(&v, 1, P_ZVEC, errf)) return false;
    // The view need not end in a null character, so a terminated copy of exactly its length is
    // made.
    v.zv.elements[0] = strndup(user.data(), user.size());
    return TSreplaceCompoundField(&pac, reinterpret_cast<ChemobjP>(ep), "USER", &v, 1) != 0;
}

}  // namespace

extern "C" {

int TScheckPDBFile(FileInfo *fi) {
    int fillers = 0;
    for (long lineno = 1;; ++lineno) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        std::string_view s = chomp(l);
        if (!s.empty() && s[0] == '!') continue;
        if (fillerLine(s)) {
            if (++fillers > 1) return 0;
            continue;
        }
        if (!isupper(static_cast<unsigned char>(s[0]))) return 0;
        if (startsWith(s, "REMARK")) {
            if (lineno == 10) return 1;
            continue;
        }
        size_t e = 0;
        while (e < s.size() && !white(s[e])) ++e;
        std::string_view word = s.substr(0, e);
        if (lineno == 1 && word == "COMPND") continue;
        if (word.size() > 6) return 0;
        bool known = false;
        for (const char *w : kRecordWords)
            if (word == w) known = true;
        if (!known) return 0;
        if (lineno == 10) return 1;
        if (lineno >= 4 && (word == "END" || word == "CONECT" || word == "TER")) return 1;
    }
}

// Passes over one record, copying its lines to fcopy as long as copyLine succeeds; a failed copy
// stops the copying but not the skipping. Counts the record and sets the end state just as the
// reader does.
int TSskipPDBFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (!fi) return 0;
    bool copying = true, lines = false, afterTer = false;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        std::string_view s = chomp(l);
        // In READ_MOL scope a COMPND line straight after TER belongs to the next molecule. It is
        // pushed back before it is copied, so the next call sees it again and the copy does not
        // contain it.
        if (fi->readhint.readscope == READ_MOL && afterTer && startsWith(s, "COMPND") && s.size() > 6 && white(s[6])) {
            if (!TSpushFileLine(l, fi, errf, len)) return 0;
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            fi->status.error = 0;
            return 1;
        }
        lines = true;
        if (copying) copying = copyLine(fcopy, l);
        // The raw line is tested so that a line break directly after "END" can be the required
        // white fourth character. "ENDMDL" does not pass.
        std::string_view full(l);
        afterTer = startsWith(full, "TER") && full.size() > 3 && white(full[3]);
        if (startsWith(full, "END") && full.size() > 3 && white(full[3])) {
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            fi->status.error = 0;
            return 1;
        }
    }
    return skipAtEnd(fi, errf, errlev, lines, -1);
}

// Reads one record into ep, in three stages: collect the lines, create atoms and CONECT bonds,
// then run bond perception. ep must come in without atoms, since the new atoms are matched to the
// collected ones by position. The record count goes up only after the second stage, so messages
// use the count at entry plus one.
int TSreadPDBFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, EnsP ep) {
    if (!fi || !ep) return 0;
    const ReadScope scope = rh ? rh->readscope : fi->readhint.readscope;
    const char disordered = rh ? rh->disordered : fi->readhint.disordered;
    std::vector<PdbAtom> atoms;
    std::vector<Conect> conects;
    bool content = false, afterTer = false, authorSeen = false, carbonSeen = false, hetCarbon = false,
         hetNitrogen = false, anyConect = false;
    const long rec = static_cast<long>(fi->status.rc);
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        std::string_view full(l);
        if (!full.empty() && full[0] == '.') break;
        if (full.size() > 3 && startsWith(full, "END") && white(full[3])) break;
        std::string_view s = chomp(l);
        // Skipped lines leave afterTer as it stands, so a blank line between TER and COMPND does
        // not hide the start of a new molecule.
        if (s.size() < 6 || blank(s) || fillerLine(s) || s[0] == '!') continue;
        const size_t p = dataStart(s);
        const std::string_view text = trim(s.substr(std::min(p, s.size())));
        const bool ter = startsWith(s, "TER ");
        if (startsWith(s, "COMPND ")) {
            if (scope == READ_MOL && afterTer) {
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                break;
            }
            content = true;
            if (!setEnsText(ep, E_NAME, text, errf)) return 0;
        } else if (ter) {
            content = true;
        } else if (startsWith(s, "HEADER ")) {
            content = true;
            // If column 73 is filled, the code in columns 73-76 is the identification, as in the
            // writer's own HEADER lines; otherwise the whole header text is.
            std::string_view id = s.size() > 72 && !white(s[72]) ? trim(cols(s, 73, 76)) : text;
            if (!setEnsText(ep, E_IDENT, id, errf)) return 0;
        } else if (startsWith(s, "TITLE  ")) {
            content = true;
            if (!setEnsText(ep, E_NAME, text, errf)) return 0;
        } else if (startsWith(s, "AUTHOR ")) {
            content = true;
            // Only the first AUTHOR line is used, and its outcome is not tested: a history entry
            // that cannot be made does not stop the read.
            if (!authorSeen) {
                authorSeen = true;
                setHistoryUser(ep, text, errf);
            }
        } else if (startsWith(s, "JRNL   ")) {
            content = true;
            if (!appendEnsText(ep, E_LITREF, text, errf)) return 0;
        } else if (startsWith(s, "REMARK ") || startsWith(s, "FTNOTE ") || startsWith(s, "FORMUL ") ||
                   startsWith(s, "SEQRES ")) {
            content = true;
            if (!appendEnsText(ep, E_COMMENT, text, errf)) return 0;
        } else if (startsWith(s, "ATOM   ") || startsWith(s, "HETATM ")) {
            content = true;
            const bool hetero = s[0] == 'H';
            PdbAtom a;
            char mark = ' ';
            if (!parseAtomLine(s, p, a, &mark)) return TSerror(errf, 42, fi->status.lc, rec + 1);
            // Atoms whose name starts with Q are not stored. The early continue passes by the end
            // of the loop, so afterTer has to be cleared by hand here and below.
            if (!a.name.empty() && a.name[0] == 'Q') {
                afterTer = false;
                continue;
            }
            // With disordered set to 'A', atoms marked 'B' are dropped while 'A' and unmarked ones
            // stay. Digits, '*' and 'M' are not taken as location marks, and a zero setting keeps
            // every location.
            if (!white(mark) && !isdigit(static_cast<unsigned char>(mark)) && mark != '*' && mark != 'M' &&
                disordered && disordered != mark) {
                afterTer = false;
                continue;
            }
            std::string sym = elementColumns(s);
            if (sym.empty()) {
                sym = symbolFromName(a.name, hetero, s, carbonSeen, hetCarbon, hetNitrogen);
            } else {
                /* The carbon and nitrogen name rules still learn from the names. */
                bool c2 = carbonSeen, hc = hetCarbon, hn = hetNitrogen;
                // Run only for what it learns, with its symbol ignored. Of the flags just
                // carbonSeen is carried over; the hetero flags stay untouched because the element
                // columns have already settled this atom.
                symbolFromName(a.name, hetero, s, c2, hc, hn);
                carbonSeen = c2;
            }
            if (blank(sym)) {
                sym = "C";
                a.defaulted = true;
            } else if (sym == "DU" || sym == "Du") {
                a.type = ATYPE_3DPOINT;
            } else if (sym == "LP") {
                a.type = ATYPE_EPAIR;
            } else if (sym == "NP") {
                sym = "N";
            }
            a.symbol = sym.substr(0, 8);
            long serial = 0;
            // Without a readable serial the atom gets its index, counted from 0, among the stored
            // atoms.
            a.serial = parseLong(cols(s, 7, 11), &serial) ? serial : static_cast<long>(atoms.size());
            atoms.push_back(std::move(a));
        } else if (startsWith(s, "CONECT ")) {
            content = true;
            anyConect = true;
            conects.push_back({conectSerials(s), fi->status.lc});
        } else {
            content = true;
        }
        afterTer = ter;
    }
    // A record without a single usable line is treated as the end of the file, not as an empty
    // structure.
    if (!content) {
        fi->status.eof = 1;
        return 0;
    }
    // hetCarbon may be set only after some hetero atoms were read: a "CA" before the first "CB"
    // was kept as a two-letter symbol and becomes C here. Calcium given in columns 77-78 is
    // spelled "Ca" and is not touched.
    if (hetCarbon || hetNitrogen)
        for (PdbAtom &a : atoms) {
            if (hetCarbon && (a.symbol == "CA" || a.symbol == "CD" || a.symbol == "CE" || a.symbol == "CM")) a.symbol = "C";
            if (hetNitrogen && (a.symbol == "NA" || a.symbol == "NB" || a.symbol == "NC" || a.symbol == "ND"))
                a.symbol = "N";
        }

    PropAccess xyz, sym, res, key, type, btype, border;
    TSinitPacs(errf, &xyz, &sym, &res, &key, &type, &btype, &border, nullptr);
    std::vector<AtomP> list;
    if (!atoms.empty()) {
        const PropCode keyprop = ep->a.typeinfo && ep->a.typeinfo->keyprop ? ep->a.typeinfo->keyprop : (PropCode)A_LABEL;
        if (!TSaddAtomChain(static_cast<int>(atoms.size()), ep, errf)) return 0;
        if (!TSattachProp(A_XYZ, ep, 1, errf, &xyz) || !TSattachProp(A_SYMBOL, ep, 0, errf, &sym) ||
            !TSattachProp(A_RESIDUE, ep, 1, errf, &res) || !TSattachProp(keyprop, ep, 0, errf, &key) ||
            !TSattachProp(A_TYPE, ep, 0, errf, &type))
            return 0;
        TSlockPropInPac(&xyz);
        PropStaticP resps = res.ps;
        const int fAtom = TSgetNamedFieldIndex(resps, "atomtag"), fGroup = TSgetNamedFieldIndex(resps, "grouptag"),
                  fIndex = TSgetNamedFieldIndex(resps, "groupindex");
        list.reserve(atoms.size());
        // list[i] and atoms[i] have to stand for the same atom from here on; the bond step goes
        // from serial to index to AtomP through this pairing.
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
        for (size_t i = 0; i < list.size(); ++i) {
            AtomP ap = list[i];
            const PdbAtom &a = atoms[i];
            if (!setXYZ(ap, xyz, a.xyz[0], a.xyz[1], a.xyz[2], errf)) return 0;
            setShort(V(ap, sym), a.symbol);
            I(ap, type) = a.type;
            I(ap, key) = static_cast<int32_t>(a.serial);
            PropValue v{};
            v.s = strdup(a.name.c_str());
            if (fAtom >= 0 && !TSreplaceCompoundField(&res, reinterpret_cast<ChemobjP>(ap), "atomtag", &v, 1)) return 0;
            v.s = strdup(a.residue.c_str());
            if (fGroup >= 0 && !TSreplaceCompoundField(&res, reinterpret_cast<ChemobjP>(ap), "grouptag", &v, 1)) return 0;
            // Cleared so that no string pointer from the calls before remains beside the number.
            v = PropValue{};
            v.l = static_cast<int32_t>(a.resno);
            if (fIndex >= 0 && !TSreplaceCompoundField(&res, reinterpret_cast<ChemobjP>(ap), "groupindex", &v, 1))
                return 0;
        }
        if (std::any_of(atoms.begin(), atoms.end(), [](const PdbAtom &a) { return a.defaulted; }))
            ep->a.propdesc[sym.slot].env.flags |= 1;
    }
    if (!conects.empty()) {
        if (!TSattachProp(B_TYPE, ep, 1, errf, &btype) || !TSattachProp(B_ORDER, ep, 1, errf, &border)) return 0;
        std::unordered_map<long, size_t> bySerial;
        // emplace keeps the first entry, so when a serial occurs twice, bonds go to the atom that
        // came first.
        for (size_t i = 0; i < atoms.size(); ++i) bySerial.emplace(atoms[i].serial, i);
        for (const Conect &c : conects) {
            // Zero stands for an empty entry, both as the start atom and as a partner.
            if (c.serials.empty() || c.serials[0] == 0) continue;
            auto from = bySerial.find(c.serials[0]);
            // A serial that matches no stored atom is reported with the line of its CONECT record;
            // atoms left out above, such as Q names, count as unmatched.
            if (from == bySerial.end()) return TSerror(errf, 45, c.serials[0], c.line, rec + 1);
            for (size_t k = 1; k < c.serials.size(); ++k) {
                if (c.serials[k] == 0) continue;
                auto to = bySerial.find(c.serials[k]);
                if (to == bySerial.end()) return TSerror(errf, 45, c.serials[k], c.line, rec + 1);
                if (to->second == from->second) continue;
                AtomP a1 = list[from->second], a2 = list[to->second];
                // CONECT records usually name a bond from both ends: "1 2" and later "2 1" must
                // give one bond. A repeated partner does not raise the bond order either.
                if (TSfindBond(a1, a2, &btype, BTYPE_JUST_LINK | BTYPE_NORMAL)) continue;
                // Bonds to points and electron pairs are plain links of order 0; only two normal
                // atoms get a normal bond of order 1.
                const bool normal = I(a1, type) == ATYPE_NORMAL && I(a2, type) == ATYPE_NORMAL;
                BondP bp = TSaddBond(&a1, &a2, normal ? BTYPE_NORMAL : BTYPE_JUST_LINK, normal ? 1 : 0, 0, errf,
                                     &btype, &border);
                // TSaddBond takes the addresses of the atom pointers and can change them, so they
                // are put back into list before the next bond uses them.
                list[from->second] = a1;
                list[to->second] = a2;
                if (!bp) return 0;
                if (!normal) I(bp, border) = 0;
            }
        }
    }
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    TSsetEnsPropsValid(ep);
    if (!atoms.empty()) TSlockPropInPac(&res);
    // A connected structure of n atoms needs at least n - 1 bonds. Ten atoms with nine bonds pass
    // 1 to the perception; with eight, as when CONECT covers only part of the structure, 0 is
    // passed.
    const bool keep = anyConect && static_cast<long>(ep->b.n) >= static_cast<long>(atoms.size()) - 1;
    const int result = TSgetConnectivity(ep, keep ? 1 : 0, errf);
    if (!atoms.empty()) {
        PropAccess k2;
        if (TSgetPropertyAccess(key.ps->pid, &ep->a, nullptr, &k2)) TSzapMinMax(&k2);
    }
    TSzapProp(ep, A_NOM_CHARGE, 0, 0, 0, errf);
    return result;
}

// Writes the ensemble that cp belongs to as one record. Each line takes the next value of seq, and
// a failed write returns at once, leaving the lines already written in place and the record
// uncounted.
int TSwritePDBFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess sym, xyz, elem, btype, type, ident, name, author, litref, comment, res;
    TSinitPacs(errf, &sym, &xyz, &elem, &btype, &type, &ident, &name, &author, &litref, &comment, &res, nullptr);
    if (!TSneed(A_SYMBOL, ep, 0, errf, &sym) || !TSneed(A_XYZ, ep, PCF_MAGICFILTER, errf, &xyz) ||
        !TSneed(A_ELEMENT, ep, 0, errf, &elem) || !TSneed(B_TYPE, ep, 0, errf, &btype) ||
        !TSneed(A_TYPE, ep, 0, errf, &type))
        return 0;
    const bool hasIdent = TSneedValid(E_IDENT, ep, nullptr, &ident) && V(ep, ident).s;
    // The code is the first four characters of the identification, or NONE when that is absent or
    // blank. It must not contain a line break, as it is repeated on every line.
    std::string id = hasIdent ? std::string(trim(V(ep, ident).s)).substr(0, 4) : std::string("NONE");
    if (id.empty()) id = "NONE";
    for (char &c : id)
        if (c == '\n' || c == '\r') c = ' ';
    int seq = 1;
    /* Texts from properties stay on their line. */
    auto oneLine = [](const char *t) {
        std::string s(trim(t ? t : ""));
        for (char &c : s)
            if (c == '\n' || c == '\r') c = ' ';
        return s;
    };
    if (hasIdent) {
        // The widths add up to 80: 10 for the label, 61 for the text, a blank, 4 for the code and
        // 4 for the number.
        if (!writeLine(fi, errf, "HEADER    %-61.61s %4.4s%4d", oneLine(V(ep, ident).s).c_str(), id.c_str(), seq++)) return 0;
    } else {
        char date[64];
        time_t now = time(nullptr);
        struct tm tmv;
        localtime_r(&now, &tmv);
        strftime(date, sizeof date, "%m/%d/%Y %R", &tmv);
        if (!writeLine(fi, errf, "HEADER    NONAME %54.54s %4.4s%4d", date, id.c_str(), seq++)) return 0;
    }
    if (TSneedValid(E_NAME, ep, nullptr, &name) && V(ep, name).s &&
        !writeLine(fi, errf, "COMPND    %-61.61s %4.4s%4d", oneLine(V(ep, name).s).c_str(), id.c_str(), seq++))
        return 0;
    std::string authorText;
    // The property is looked up by name and may not be defined; its type is checked before the
    // value is used as a string. Otherwise the user's full name is written.
    if (PropStaticP aps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_AUTHOR"), 0);
        aps && TSneedValidPS(aps, ep, nullptr, &author) && aps->pvtype == P_STRING && V(ep, author).s)
        authorText = oneLine(V(ep, author).s);
    else
        authorText = oneLine(mdata.fullusername ? mdata.fullusername : "");
    if (!writeLine(fi, errf, "AUTHOR    %-61.61s %4.4s%4d", authorText.c_str(), id.c_str(), seq++)) return 0;
    if (TSneedValid(E_LITREF, ep, nullptr, &litref)) {
        const ZVec &z = V(ep, litref).zv;
        for (uint32_t i = 0; i < z.size; ++i)
            if (!writeLine(fi, errf, "JRNL       %-60.60s %4.4s%4d", oneLine(z.elements[i]).c_str(), id.c_str(), seq++))
                return 0;
    }
    if (TSneedValid(E_COMMENT, ep, nullptr, &comment)) {
        const ZVec &z = V(ep, comment).zv;
        // The number after REMARK counts from 1; on reading, dataStart passes over it, so it does
        // not become part of the comment.
        for (uint32_t i = 0; i < z.size; ++i)
            if (!writeLine(fi, errf, "REMARK%4u %-60.60s %4.4s%4d", i + 1, oneLine(z.elements[i]).c_str(), id.c_str(),
                           seq++))
                return 0;
    }
    const bool hasRes = TSneedValid(A_RESIDUE, ep, nullptr, &res) != 0;
    int fAtom = -1, fGroup = -1, fIndex = -1;
    if (hasRes) {
        fAtom = TSgetNamedFieldIndex(res.ps, "atomtag");
        fGroup = TSgetNamedFieldIndex(res.ps, "grouptag");
        fIndex = TSgetNamedFieldIndex(res.ps, "groupindex");
    }
    std::vector<AtomP> written;
    long serial = 0;
    for (ChemobjP c = ep->a.first; c; c = c->next) {
        // Cleared for each atom, also those not written, because the CONECT loop takes a positive
        // value as the sign that the atom has an ATOM line. Nothing in between may use the scratch
        // field.
        c->scratch.l = 0;
        float x[3];
        if (I(c, type) != ATYPE_NORMAL || !getXYZ(reinterpret_cast<AtomP>(c), xyz, x)) continue;
        c->scratch.l = static_cast<int32_t>(++serial);
        written.push_back(reinterpret_cast<AtomP>(c));
        std::string nm, group;
        long resno = 0;
        const Compound *cpd = hasRes ? &V(c, res).c : nullptr;
        if (cpd && cpd->fields) {
            if (fAtom >= 0 && cpd->fields[fAtom].s) nm = oneLine(cpd->fields[fAtom].s);
            if (fGroup >= 0 && cpd->fields[fGroup].s) group = oneLine(cpd->fields[fGroup].s);
            if (fIndex >= 0) resno = cpd->fields[fIndex].l;
        }
        std::string field;
        // A short name starts in column 14, so "CA" is written as " CA". Names with a leading
        // digit or four characters, such as "1HB" or "HG21", need column 13. Without a name the
        // element symbol stands in.
        if (!nm.empty() && (isdigit(static_cast<unsigned char>(nm[0])) || nm.size() >= 4)) field = nm;
        else if (!nm.empty()) field = " " + nm;
        else field = " " + shortText(V(c, sym));
        if (!writeLine(fi, errf, "ATOM%7ld %-5.5s%-5.5s%4ld    %8.3f%8.3f%8.3f%6.2f%6.2f      %4.4s%4d", serial,
                       field.c_str(), group.c_str(), resno, static_cast<double>(x[0]), static_cast<double>(x[1]),
                       static_cast<double>(x[2]), 0.0, 0.0, id.c_str(), seq++))
            return 0;
    }
    for (AtomP ap : written) {
        // Hydrogens get no CONECT line of their own; their bonds appear on the line of the heavier
        // partner.
        if (I(ap, elem) == 1) continue;
        std::string list;
        int count = 0;
        for (int i = 0; i < ap->nabonds; ++i) {
            BondP bp = ap->bonds[i];
            if (!bp || bp->nbatoms != 2 || !(I(bp, btype) & BTYPE_NORMAL)) continue;
            AtomP other = bp->atoms[0] == ap ? bp->atoms[1] : bp->atoms[0];
            const int32_t s = reinterpret_cast<ChemobjP>(other)->scratch.l;
            // Partners without an ATOM line have no serial and are left out, since the reader
            // reports serials it cannot match.
            if (!other || s <= 0) continue;
            char buf[16];
            snprintf(buf, sizeof buf, "%5d", s);
            list += buf;
            ++count;
        }
        if (count == 0) continue;
        /* Twelve partners fill the line; more go on a further CONECT line. */
        for (size_t off = 0; off < list.size(); off += 60) {
            std::string part = list.substr(off, 60);
            if (!writeLine(fi, errf, "CONECT%5d%-60.60s %4.4s%4d", reinterpret_cast<ChemobjP>(ap)->scratch.l,
                           part.c_str(), id.c_str(), seq++))
                return 0;
        }
    }
    // The padding puts the code in column 73 and also supplies the blank after END that the reader
    // and the skipper look for.
    if (!writeLine(fi, errf, "END%69s%4.4s%4d", "", id.c_str(), seq++)) return 0;
    fi->status.rc++;
    return 1;
}

}  // extern "C"
