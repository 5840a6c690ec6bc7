// Data model files of the Cerius2 modelling package: nested parenthesised objects, each opened by
// "(" with its number and class word ("Model", "Atom", "Bond") and holding typed attributes
// "(A <type letter> <name> <value>)". One model is one record; a file may hold several.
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

constexpr const char *kHeader = "# MSI CERIUS2 DataModel File Version 2 0";
// Upper limits on the text kept from a quoted string and from a plain word; characters beyond them
// are consumed but dropped.
constexpr size_t kQuotedMax = 199;
constexpr size_t kWordMax = 200;

// The blank test has to come first: it ensures that the trimmed view has a character at index 0.
bool commentOrBlank(std::string_view l) { return blank(l) || trim(l)[0] == '#'; }

// Words of a model: "(" and ")" as tokens of their own, quoted strings (escapes resolved) and plain
// runs up to white space or ")", read from the file's lines with comment and blank lines passed over.
class Tokens {
public:
    explicit Tokens(FileInfo *fi) : fi_(fi) {}

    enum Kind { END, OPEN, CLOSE, WORD };

    // Fills text for WORD and leaves it empty for the other kinds; a WORD may be empty too, from
    // "". For example (A C Label "a b") gives OPEN, the words A, C, Label and a b, then CLOSE.
    Kind next(std::string &text) {
        text.clear();
        // line_ starts out empty, so the first call reads a line here as well. The loop repeats
        // until a character other than white space is found or the lines run out.
        for (;;) {
            while (pos_ < line_.size() && isspace(static_cast<unsigned char>(line_[pos_]))) ++pos_;
            if (pos_ < line_.size()) break;
            if (!readLine()) return END;
        }
        const char c = line_[pos_];
        if (c == '(' || c == ')') {
            ++pos_;
            return c == '(' ? OPEN : CLOSE;
        }
        if (c == '"') {
            ++pos_;
            // A string ends at its closing quote or at the end of the line; it does not go on into
            // the next line.
            while (pos_ < line_.size() && line_[pos_] != '"') {
                char ch = line_[pos_++];
                // A backslash takes the next character with it, so \" does not close the string.
                // The letters n, t and d stand for newline, tab and carriage return; other
                // characters stand for themselves.
                if (ch == '\\' && pos_ < line_.size()) {
                    ch = line_[pos_++];
                    if (ch == 'n') ch = '\n';
                    else if (ch == 't') ch = '\t';
                    else if (ch == 'd') ch = '\r';
                }
                if (text.size() < kQuotedMax) text += ch;
            }
            if (pos_ < line_.size()) ++pos_;
            return WORD;
        }
        // The current character is neither white space nor a parenthesis, so at least one
        // character is consumed and the scan moves on.
        text = attached();
        return WORD;
    }

    // The run that directly follows the last token, up to white space, "(" or ")".
    std::string attached() {
        // Stays on the current line and gives an empty string if white space or a parenthesis
        // comes next, which is how the reader tells "(12 Atom" from "( Atom".
        std::string text;
        while (pos_ < line_.size() && !isspace(static_cast<unsigned char>(line_[pos_])) && line_[pos_] != ')' &&
               line_[pos_] != '(') {
            if (text.size() < kWordMax) text += line_[pos_];
            ++pos_;
        }
        return text;
    }

private:
    bool readLine() {
        for (;;) {
            int len = 0;
            char *l = TSgetFileLine(&len, fi_);
            if (!l) return false;
            std::string_view s = chomp(l);
            // A "#" marks a comment just where it is the first visible character of a line;
            // further along it is ordinary text.
            if (commentOrBlank(s)) continue;
            line_.assign(s);
            pos_ = 0;
            return true;
        }
    }

    FileInfo *fi_;
    std::string line_;
    size_t pos_ = 0;
};

// A bond as read, kept back until the model is complete because it names its atoms by number.
// Without a "Type" attribute the order stays 1.
struct BondItem {
    long number = 0, atom1 = 0, atom2 = 0, order = 1;
};

// The lowest status bit of the atom and bond lists, set while a read builds them.
class ListGuard {
public:
    // The old bits are saved in the initialiser list, before the body overwrites them. The
    // destructor puts them back on whichever return the reader takes, so ep must outlive the
    // guard.
    explicit ListGuard(EnsP ep) : ep_(ep), a_(ep->a.status.locked), b_(ep->b.status.locked) {
        ep->a.status.locked = ep->b.status.locked = 1;
    }
    ~ListGuard() {
        ep_->a.status.locked = a_;
        ep_->b.status.locked = b_;
    }
    // A copy would restore the saved bits a second time, hence no copying.
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;

private:
    EnsP ep_;
    unsigned a_, b_;
};

// Accepts leading digits, so "12abc" gives 12. *v is written in either case and is 0 if no number
// was found; callers that ignore the result get that 0.
bool number(const std::string &w, long *v) {
    char *end = nullptr;
    *v = strtol(w.c_str(), &end, 10);
    return !w.empty() && end != w.c_str();
}

bool setCompoundText(PropAccess &pac, ChemobjP cp, const char *field, const char *text) {
    PropValue v{};
    v.s = const_cast<char *>(text);
    return TSreplaceCompoundField(&pac, cp, field, &v, 0) != 0;
}

// A word as the reader takes it back: in double quotes (with backslashes before quotes and
// backslashes) when asked to or when it holds white space, a parenthesis or a quote.
std::string quoteWord(std::string_view w, bool always) {
    // An empty word has to be quoted, since without quotes it would yield no token at all.
    bool plain = !always && !w.empty();
    for (char c : w)
        if (isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == '"' || c == '\\') plain = false;
    if (plain) return std::string(w);
    std::string q = "\"";
    for (char c : w) {
        if (c == '"' || c == '\\') q += '\\';
        // A line break becomes a blank because the reader's strings end with their line. As an
        // example, a"b comes out as "a\"b".
        q += c == '\n' ? ' ' : c;
    }
    return q + '"';
}


}  // namespace

KVOR_MODULE_EXPORT int check_cerius(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    if (!l) return 0;
    const std::string first(chomp(l));
    // strlazycmp gives 0 on a match, so the file is turned down when it matches neither version.
    if (strlazycmp(first.c_str(), "#msicerius2datamodelfileversion10") &&
        strlazycmp(first.c_str(), "#msicerius2datamodelfileversion20"))
        return 0;
    fi->fsubtype = FILE_MOLECULE_3D;
    return 1;
}

// Skips one model in one of two ways, chosen by the end-of-record state: if the last record was
// left unfinished it looks for a closing line, otherwise it counts parentheses from the start of a
// model.
KVOR_MODULE_EXPORT int skip_cerius(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (!fi) return 0;
    int len = 0;
    bool lines = false;
    char *l;
    if (fi->status.eor == EOR_NOT) {
        // after a failed read: up to a line that closes a model
        while ((l = TSgetFileLine(&len, fi)) != nullptr) {
            lines = true;
            std::string_view s = chomp(l);
            // The nesting depth is unknown at this point, so the test relies on layout: the ")" of
            // a model stands alone at the line start, as write_cerius puts it, while those of
            // atoms and bonds are indented.
            if (s == ")") {
                fi->status.rc++;
                fi->status.eor = EOR_ENS;
                return 1;
            }
        }
        return skipAtEnd(fi, errf, errlev, lines, 1);
    }
    bool copying = true;
    long level = 0;
    bool opened = false;
    while ((l = TSgetFileLine(&len, fi)) != nullptr) {
        lines = true;
        // Once a copy fails no more lines are copied, but the skipping goes on to the end of the
        // model.
        if (copying) copying = copyLine(fcopy, l);
        std::string_view s = chomp(l);
        if (commentOrBlank(s)) continue;
        // Reset for each line, in step with Tokens, where a string cannot outlast its line either.
        bool quoted = false;
        for (size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            // The character after a backslash is stepped over, so an escaped quote does not switch
            // the quoted state.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && c == '(') {
                ++level;
                opened = true;
            } else if (!quoted && c == ')') {
                --level;
            }
        }
        // Before the first "(" the level is 0 as well, so without opened the record would end at
        // once. "(1 Model" raises it to 1, " (A I Id 1)" goes to 2 and back to 1, and ")" brings
        // 0.
        if (opened && level <= 0) {
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            return 1;
        }
    }
    return skipAtEnd(fi, errf, errlev, lines, 1);
}

// A state machine over the tokens: object tells whether an atom or bond is open, attr which
// attribute waits for its value, level how deep the parentheses are. Atoms are created as they
// come; bonds and "Id" values are collected and applied after the model has closed, in that order.
KVOR_MODULE_EXPORT int read_cerius(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    ListGuard guard(ep);
    PropAccess sym, label, xyz, text, atype, elem, charge, freel, iso, search, btype, border, blabel;
    TSinitPacs(errf, &sym, &label, &xyz, &text, &atype, &elem, &charge, &freel, &iso, &search, &btype, &border, &blabel,
               nullptr);
    Tokens tok(fi);
    enum Object { NONE, ATOM, BOND } object = NONE;
    // The trailing underscores keep these names apart from the property codes A_XYZ, A_LABEL and
    // B_TYPE used in the same function.
    enum Attr { NO_ATTR, M_ID, M_LABEL, A_ACL, A_ACL_SYMBOL, A_XYZ_, A_ID, A_LABEL_, B_ATOM1, B_ATOM2, B_TYPE_ } attr =
        NO_ATTR;
    long level = 0, objectLevel = 0, objectNumber = 0;
    int coord = 0;
    long aclNumber = 0;
    bool started = false, anyId = false, anyQuery = false, atomsAttached = false;
    ChemobjP atom = nullptr;
    std::vector<BondItem> bonds;
    std::vector<std::pair<ChemobjP, long>> ids;
    std::string w;

    // Applies an atom class to the current atom. Class 104 stands for hydrogen with an isotope and
    // is stored as element 1; "104 D" thus gives element 1 and isotope 2. The symbol is stored
    // after TSinitAtomTableProps so that the file's spelling is what remains.
    auto setClass = [&](long z, const std::string &symbol) {
        std::string s = symbol.substr(0, 8);
        I(atom, elem) = static_cast<int32_t>(z == 104 ? 1 : z);
        TSinitAtomTableProps(reinterpret_cast<AtomP>(atom), errf);
        setShort(V(atom, sym), s);
        if (s == "D") I(atom, iso) = 2;
        if (s == "T") I(atom, iso) = 3;
        // Symbol X marks a query atom: type and element are overridden and a search entry is made.
        // anyQuery later keeps that property from being dropped.
        if (s == "X") {
            I(atom, atype) = ATYPE_SEARCH;
            I(atom, elem) = 0;
            PropValue one{};
            one.l = 1;
            TSreplaceCompoundField(&search, atom, "type", &one, 0);
            anyQuery = true;
        }
    };
    auto setLabel = [&](const std::string &l) {
        setCompoundText(text, atom, "label", l.c_str());
        PropValue zero{};
        TSreplaceCompoundField(&text, atom, "align", &zero, 0);
        // A label ending in a sign also carries the charge, with one digit before the sign as its
        // size: "N+" gives 1, "O2-" gives -2, "C" leaves the charge alone. The free electrons
        // change by the opposite amount, which the bond step below depends on.
        if (l.empty() || (l.back() != '+' && l.back() != '-')) return;
        int magnitude = 1;
        if (l.size() > 1 && isdigit(static_cast<unsigned char>(l[l.size() - 2]))) magnitude = l[l.size() - 2] - '0';
        const int q = l.back() == '+' ? magnitude : -magnitude;
        I(atom, charge) = q;
        I(atom, freel) -= q;
    };

    for (;;) {
        const Tokens::Kind k = tok.next(w);
        if (k == Tokens::END) break;
        if (k == Tokens::OPEN) {
            ++level;
            started = true;
            // Outside an object the run after "(" is taken here: "(3 Atom" sets the number 3, and
            // the A of "(A I Id 1)" is consumed without effect. Inside an atom it must not be
            // taken, or the "(" of "XYZ (1 2 3)" would swallow the first coordinate.
            if (object == NONE) {
                const std::string run = tok.attached();
                if (!run.empty() && isdigit(static_cast<unsigned char>(run[0]))) objectNumber = strtol(run.c_str(), nullptr, 10);
            }
            continue;
        }
        if (k == Tokens::CLOSE) {
            // Tested before the level drops. An atom named at level 2 stays open while its
            // attributes close at level 3, and ends with the ")" met at level 2.
            if (object != NONE && level == objectLevel) {
                object = NONE;
                attr = NO_ATTR;
            }
            // Level 0 closes the model, and the lines after it are left for the next call.
            if (--level <= 0 && started) break;
            continue;
        }
        long v = 0;
        // A waiting attribute takes the word before any name is compared, so a label that reads
        // "Bond" or "XYZ" is stored as text and opens nothing.
        switch (attr) {
            case M_ID: setEnsText(ep, E_IDENT, w, errf); attr = NO_ATTR; continue;
            case M_LABEL: setEnsText(ep, E_NAME, w, errf); attr = NO_ATTR; continue;
            case A_ACL: {
                attr = NO_ATTR;
                char symbol[9] = {0};
                long z = 0;
                // The class may be one quoted word, "6 C", or two words. With the number alone, it
                // is kept in aclNumber and the next word is taken as the symbol.
                const int got = sscanf(w.c_str(), "%ld %8s", &z, symbol);
                if (got == 2) setClass(z, symbol);
                else if (got == 1) aclNumber = z, attr = A_ACL_SYMBOL;
                continue;
            }
            case A_ACL_SYMBOL: setClass(aclNumber, w); attr = NO_ATTR; continue;
            case A_XYZ_: {
                PropValue &c = V(atom, xyz);
                // The vector gets its three elements before the first store. coord was set to 0
                // when the name XYZ was met and the state ends at 3, so the index stays within 0
                // to 2.
                if (c.fv.size != 3 && !TSresizePropArray(&c, 3, P_FVEC, errf)) return 0;
                c.fv.elements[coord] = strtof(w.c_str(), nullptr);
                if (++coord == 3) attr = NO_ATTR;
                continue;
            }
            case A_ID:
                // Not stored as the label yet: until the bonds are made, labels have to hold the
                // object numbers that bonds refer to.
                if (number(w, &v)) ids.emplace_back(atom, v), anyId = true;
                attr = NO_ATTR;
                continue;
            case A_LABEL_: setLabel(w); attr = NO_ATTR; continue;
            // bonds has a last element here, because the bond states are entered only after "Bond"
            // has pushed one.
            case B_ATOM1: number(w, &bonds.back().atom1); attr = NO_ATTR; continue;
            case B_ATOM2: number(w, &bonds.back().atom2); attr = NO_ATTR; continue;
            case B_TYPE_: number(w, &bonds.back().order); attr = NO_ATTR; continue;
            case NO_ATTR: break;
        }
        if (object == NONE) {
            if (w == "Atom") {
                if (!TSaddAtomChain(1, ep, errf)) return 0;
                // Attached after the first atom exists, and once per model, however many atoms
                // follow.
                if (!atomsAttached) {
                    if (!TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_LABEL, 0, &label,
                                           (PropCode)A_XYZ, 0, &xyz, (PropCode)A_TEXTLABEL, 0, &text, (PropCode)A_TYPE, 0,
                                           &atype, (PropCode)A_ELEMENT, 0, &elem, (PropCode)A_NOM_CHARGE, 0, &charge,
                                           (PropCode)A_FREE_ELECTRONS, 0, &freel, (PropCode)A_ISOTOPE, 0, &iso,
                                           (PropCode)A_SEARCHINFO, 0, &search, (PropCode)0))
                        return 0;
                    atomsAttached = true;
                }
                atom = ep->a.last;
                // The object number serves as a temporary label, by which TSfindLabelAtom finds
                // the ends of the bonds.
                I(atom, label) = static_cast<int32_t>(objectNumber);
                atom->scratch.l = static_cast<int32_t>(objectNumber);
                I(atom, atype) = ATYPE_NORMAL;
                object = ATOM;
                objectLevel = level;
            } else if (w == "Bond") {
                bonds.push_back(BondItem{objectNumber, 0, 0, 1});
                object = BOND;
                objectLevel = level;
            } else if (w == "Id") {
                attr = M_ID;
            } else if (w == "Label") {
                attr = M_LABEL;
            }
        } else if (object == ATOM) {
            if (w == "ACL") attr = A_ACL;
            else if (w == "XYZ") attr = A_XYZ_, coord = 0;
            else if (w == "Id") attr = A_ID;
            else if (w == "Label") attr = A_LABEL_;
        } else {
            if (w == "Atom1") attr = B_ATOM1;
            else if (w == "Atom2") attr = B_ATOM2;
            else if (w == "Type") attr = B_TYPE_;
        }
    }

    if (!bonds.empty() && !TSattachMultiProp(ep, errf, (PropCode)B_TYPE, 0, &btype, (PropCode)B_ORDER, 0, &border,
                                             (PropCode)B_LABEL, 0, &blabel, (PropCode)0))
        return 0;
    for (const BondItem &b : bonds) {
        AtomP a1 = TSfindLabelAtom(ep, static_cast<int>(b.atom1), 0, nullptr);
        AtomP a2 = TSfindLabelAtom(ep, static_cast<int>(b.atom2), 0, nullptr);
        // A bond whose end is not found, or which joins an atom to itself, makes the whole read
        // fail.
        if (!a1 || !a2 || a1 == a2)
            return TSerror(errf, 46, static_cast<int>(b.atom1), static_cast<int>(b.atom2), static_cast<long>(fi->status.rc));
        // A bond becomes a mere link if either atom has fewer free electrons than its order. With
        // 3 and 3 and order 2 it is normal and leaves 1 and 1; with 1 and 3 it is a link and uses
        // none. Earlier bonds lower the counts for later ones, so the order in the file matters.
        const bool link = I(a1, freel) < b.order || I(a2, freel) < b.order;
        BondP bp = TSaddBond(&a1, &a2, link ? BTYPE_JUST_LINK : BTYPE_NORMAL, 0, 0, errf, &btype, &border);
        if (!bp) return 0;
        I(bp, border) = static_cast<int32_t>(b.order);
        I(bp, blabel) = static_cast<int32_t>(b.number);
        if (!link) {
            I(a1, freel) -= static_cast<int32_t>(b.order);
            I(a2, freel) -= static_cast<int32_t>(b.order);
        }
    }
    TSclearFilters(&ep->b);
    // The bonds are in place, so the "Id" values may now replace the object numbers. If an atom
    // has several, the last one stands.
    if (anyId)
        for (ChemobjP a = ep->a.first; a; a = a->next)
            for (const auto &[ap, id] : ids)
                if (ap == a) I(a, label) = static_cast<int32_t>(id);
    TSsetEnsPropsValid(ep);
    if (atomsAttached) {
        TSzapProp(ep, A_ISOTOPE, 1, 0, 0, errf);
        // The search property was attached for all atoms in advance; with no query atom in the
        // model it is removed again.
        if (!anyQuery) TSzapPropInPac(&search);
    }
    // Has to follow the bond loop, which uses up the free electrons.
    TSchargeStrangeRadicals(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

// Writes one model: its name, then atoms, then bonds. Atoms come first because they settle which
// bonds can be written and from which number bonds are counted.
KVOR_MODULE_EXPORT int write_cerius(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess label, blabel, atype, btype, border, xyz, sym, elem, charge, name, text, iso;
    TSinitPacs(errf, &label, &blabel, &atype, &btype, &border, &xyz, &sym, &elem, &charge, &name, &text, &iso, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_LABEL, 0u, &label, (PropCode)B_LABEL, 0u, &blabel, (PropCode)A_TYPE, 0u, &atype,
                     (PropCode)B_TYPE, 0u, &btype, (PropCode)B_ORDER, 0u, &border, (PropCode)A_XYZ, 0u, &xyz,
                     (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_ELEMENT, 0u, &elem, (PropCode)A_NOM_CHARGE, 0u, &charge,
                     (PropCode)E_NAME, 0u, &name, (PropCode)0))
        return 0;
    const bool hastext = TSneedValid(A_TEXTLABEL, ep, nullptr, &text) != 0;
    const bool hasiso = TSneedValid(A_ISOTOPE, ep, nullptr, &iso) != 0;
    // The header goes out while the record count is below 2; later models are added to the same
    // file without it.
    if (fi->status.rc < 2 && !writeLine(fi, errf, "%s", kHeader)) return 0;
    const std::string quoted = quoteWord(trim(V(ep, name).s ? V(ep, name).s : ""), true);
    if (!writeLine(fi, errf, "(%d Model", static_cast<int>(fi->status.rc)) || !writeLine(fi, errf, " (A I Id %ld)", 1L) ||
        !writeLine(fi, errf, " (A C Label %s)", quoted.c_str()))
        return 0;
    // scratch.l serves as the mark "this atom was written". It is cleared for all atoms first,
    // since an old value would let a bond refer to an atom that is not in the file.
    TSclearScratchFields(&ep->a);
    long maxLabel = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        const int t = I(a, atype);
        if (t != ATYPE_NORMAL && t != ATYPE_SEARCH) continue;
        const long l = I(a, label);
        const std::string symbol = shortText(V(a, sym));
        const int z = I(a, elem);
        long cls = z;
        std::string clsSymbol = symbol;
        // Query atoms become class 108 with symbol X, and hydrogen with an isotope becomes 104;
        // read_cerius turns both back. Other atoms use their element number.
        if (t == ATYPE_SEARCH) cls = 108, clsSymbol = "X";
        else if (z == 1 && hasiso && I(a, iso) != 0) cls = 104;
        const FVec &c = V(a, xyz).fv;
        double x[3] = {0, 0, 0};
        // Coordinates the vector does not hold stay 0.
        for (uint32_t k = 0; k < 3 && k < c.size && c.elements; ++k) x[k] = c.elements[k];
        std::string labelText;
        if (hastext) {
            const char *tl = compoundText(text, a, "label");
            labelText = tl ? tl : "";
        } else {
            // Without stored label text the symbol and charge are joined in the form setLabel
            // takes apart: Ca with 2 gives "Ca2+", O with -1 gives "O-", and a neutral C stays
            // "C".
            labelText = symbol;
            const int q = I(a, charge);
            const char sign = q > 0 ? '+' : '-';
            if (q == 1 || q == -1) labelText += sign;
            else if (q) labelText += std::to_string(q > 0 ? q : -q) + sign;
        }
        // The label is written both as object number and as "Id", so the bonds below can refer to
        // it and a reader ends up with the same label.
        if (!writeLine(fi, errf, " (%ld Atom", l) ||
            !writeLine(fi, errf, "  (A C ACL \"%ld %s\")", cls, clsSymbol.c_str()) ||
            !writeLine(fi, errf, "  (A D XYZ (%g %g %g))", x[0], x[1], x[2]) ||
            !writeLine(fi, errf, "  (A I Id %ld)", l) || !writeLine(fi, errf, "  (A C Label %s)", quoteWord(labelText, false).c_str()) ||
            !writeLine(fi, errf, " )"))
            return 0;
        a->scratch.l = 1;
        maxLabel = std::max(maxLabel, l);
    }
    // Bond numbers continue after the highest atom label: with maxLabel 10 and bond labels 1 to 3
    // they become 11 to 13. The minimum is taken over all bonds, including those left out below,
    // so the first number written may be higher.
    long minBondLabel = 0;
    bool first = true;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        const long l = I(b, blabel);
        if (first || l < minBondLabel) minBondLabel = l;
        first = false;
    }
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        auto *bp = reinterpret_cast<BondP>(b);
        // Bonds of other types are left out, and so are bonds with an end that the atom loop did
        // not write.
        if (I(b, btype) != BTYPE_NORMAL || bp->nbatoms < 2 || !bp->atoms[0] || !bp->atoms[1]) continue;
        auto *a1 = reinterpret_cast<ChemobjP>(bp->atoms[0]);
        auto *a2 = reinterpret_cast<ChemobjP>(bp->atoms[1]);
        if (!a1->scratch.l || !a2->scratch.l) continue;
        const long order = I(b, border);
        // Order 1 is not written, because the reader assumes it when "Type" is absent.
        if (!writeLine(fi, errf, " (%ld Bond", I(b, blabel) + maxLabel - minBondLabel + 1) ||
            (order > 1 && !writeLine(fi, errf, "  (A I Type %ld)", order)) ||
            !writeLine(fi, errf, "  (A O Atom1 %ld)", static_cast<long>(I(a1, label))) ||
            !writeLine(fi, errf, "  (A O Atom2 %ld)", static_cast<long>(I(a2, label))) || !writeLine(fi, errf, " )"))
            return 0;
    }
    // This ")" has to stand at the line start without a blank: skip_cerius looks for exactly that
    // line after a failed read.
    if (!writeLine(fi, errf, ")")) return 0;
    // Raised after the model is complete; the count also numbers the next "Model" line.
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab cerius_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Cerius", "1.0", 892512000, 110, "`Cerius2' file format extension"),
    .official = const_cast<char *>("F_CERIUS"),
    .recog = const_cast<char *>("cerius"),
    .mimetype = const_cast<char *>("chemical/x-cerius"),
    .suftyp = {{const_cast<char *>("msi"), FILE_MOLECULE}, {const_cast<char *>("cer"), FILE_MOLECULE}},
    .skip_function = skip_cerius,
    .read_record_function = read_cerius,
    .write_record_function = write_cerius,
    .check_function = check_cerius,
    .flags = FFLAG_NEED3D,
};
