// Structure drawings written as statements ("ScfVersion", "color", "atom", "bond" ...), each ended
// by ";". They carry atom positions, atom texts, colours and bond drawing styles; reading maps the
// styles to bond orders and drawing flags, writing derives the style from order and flags. The
// whole file is one record.
//
// Bond statements are "bond <label> <label>" for a plain single bond, else
// "bond <label> <label> <style> <x1> <y1> <x2> <y2> <n1> <n2> <direction> [<arrows> <n> <n>]": the
// style name comes right after the labels so that a written bond reads back with its style. A
// statement with a token before the style name (the older layout) is read as well.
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

// Bits of B_FLAGS by the names of its keyword list; bold, right and left have no names there.
constexpr uint32_t kBold = 0x1, kDotted = 0x2, kDashed = 0x4, kLowWedge = 0x20, kHighWedge = 0x40, kLowArrow = 0x80,
                   kHighArrow = 0x100, kRight = 0x800, kLeft = 0x1000, kWavy = 0x4000;
// Longest token in characters, for plain words and quoted texts alike. A quoted text of 250
// characters without escapes comes out of the tokenizer as two quoted tokens of 198 and 52; a
// longer plain word is split at the same limit.
constexpr size_t kMaxToken = 198;

// Flags here are just the ones a style has whatever its direction. The side and wedge flags depend
// on label order and direction, so the bond branch of statement() adds them afterwards.
struct Style {
    const char *name;
    uint32_t flags;
    int order;
};

// The first entry must stay NORMALBOND, because a bond statement without a style name takes
// kStyles[0]. Several names share one meaning, so reading and writing can change the name:
// HASHBOND reads as a dashed single bond, and styleFor() writes that as DASHBOND.
const Style kStyles[] = {
    {"NORMALBOND", 0, 1},      {"DOUBLEBOND", 0, 2},         {"TRIPLEBOND", 0, 3},     {"INSIDEBOND", 0, 1},
    {"BOLDBOND", kBold, 1},    {"WEDGEBOND", 0, 1},          {"DASHBOND", kDashed, 1}, {"HASHBOND", kDashed, 1},
    {"HWEDGEBOND", kDashed, 1}, {"BOLDINSIDEBOND", kBold, 1}, {"INSIDEDASHBOND", kDashed, 1},
    {"QUADRUPLEBOND", 0, 4},   {"TWEDGEBOND", 0, 1},         {"ARROWDOUBLEBOND", 0, 2}, {"ZIGZAGBOND", kWavy, 1},
};

// The match is exact and case-sensitive. Null means "not a style name", which the bond branch uses
// to tell the two statement layouts apart.
const Style *styleOf(const std::string &name) {
    for (const Style &s : kStyles)
        if (name == s.name) return &s;
    return nullptr;
}

// The statement tokenizer: white space separates, ";" stands alone, quotes keep white space and
// know the escapes \" \n and \\.
struct Tokenizer {
    std::string pending;  // text of the file not yet split
    // Start of the text not yet handed out. next() moves it past white space and finished tokens,
    // but leaves it at the start of an incomplete token.
    size_t pos = 0;
    bool inQuote = false;

    // The next token, or false when the buffered text holds no complete one (more = more text may follow).
    bool next(std::string *tok, bool *quoted, bool more) {
        while (pos < pending.size() && isspace(static_cast<unsigned char>(pending[pos]))) ++pos;
        if (pos >= pending.size()) return false;
        *quoted = false;
        // A semicolon is a token even when it touches a word, so "3.0;" gives "3.0" and ";". Its
        // quoted flag stays false, which tells it from a text that consists of ";".
        if (pending[pos] == ';') {
            ++pos;
            *tok = ";";
            return true;
        }
        std::string t;
        size_t p = pos;
        if (pending[p] == '"') {
            ++p;
            while (p < pending.size() && pending[p] != '"' && t.size() < kMaxToken) {
                // Only the three known escapes are turned into one character. Before another
                // character the backslash is kept as it stands.
                if (pending[p] == '\\' && p + 1 < pending.size()) {
                    const char c = pending[p + 1];
                    if (c == '"' || c == '\\' || c == 'n') {
                        t += c == 'n' ? '\n' : c;
                        p += 2;
                        continue;
                    }
                }
                t += pending[p++];
            }
            // The text may go on in the next line of the file. As pos has not moved, the token is
            // scanned again from its opening quote once more text has been appended. This also
            // covers a backslash that was the last buffered character.
            if (p >= pending.size() && more) return false;
            // A text of exactly 198 characters with its closing quote next does not come here, so
            // it leaves no empty token behind.
            if (t.size() >= kMaxToken && p < pending.size() && pending[p] != '"') {
                // a long text goes on as the next token, still in quotes
                pending[--p] = '"';
                // The character before p has already been copied to t, so overwriting it with a
                // quote loses nothing and makes the next call start inside a quoted text.
                pos = p;
                *tok = t;
                *quoted = true;
                return true;
            }
            // At the end of the file a text without closing quote is accepted as far as it goes.
            if (p < pending.size()) ++p;  // the closing quote
            pos = p;
            *tok = t;
            *quoted = true;
            return true;
        }
        // A quote in the middle of a word is an ordinary character here; it opens a text only at
        // the start of a token.
        while (p < pending.size() && !isspace(static_cast<unsigned char>(pending[p])) && pending[p] != ';' &&
               t.size() < kMaxToken)
            t += pending[p++];
        // A word that reaches the end of the buffer may be cut short, so it is held back until
        // more text arrives or the file has ended.
        if (p >= pending.size() && more) return false;
        pos = p;
        *tok = t;
        return true;
    }
    // Drops the text already split. Waiting for more than 4096 consumed characters avoids moving
    // the rest of the buffer after each short line. It must run between calls of next(), since it
    // shifts the positions.
    void compact() {
        if (pos > 4096) {
            pending.erase(0, pos);
            pos = 0;
        }
    }
};

// Carries out the statements one by one and holds what lasts from one to the next: the current
// colour and the property accesses. Atoms must come before the bonds that name them, because
// labels are looked up among the atoms created so far.
struct Reader {
    FileInfo *fi;
    ErrorFuncP errf;
    EnsP ep;
    PropAccess key, xy, text, type, elem, iso, color, bflags, btype, border;
    // Properties are attached at the first atom or bond statement, and bond flags at the first
    // bond, so a drawing without them leaves the ensemble without these properties.
    bool attached = false, bondsAttached = false;
    // Colour given to the atoms that follow, changed by "color" statements. It is black at the
    // start and has four hex digits for each channel.
    std::string colour = "#000000000000";

    int formatError(const std::string &kw) {
        return TSerror(errf, 60, kw.c_str(), fi->status.lc, static_cast<long>(fi->status.rc));
    }

    bool attach() {
        if (attached) return true;
        // The file's atom numbers go into the key property of the ensemble's type, or into A_LABEL
        // when the type names none. The writer chooses the same way, so labels match in both
        // directions.
        PropCode keyprop = ep->a.typeinfo && ep->a.typeinfo->keyprop ? ep->a.typeinfo->keyprop : (PropCode)A_LABEL;
        if (!TSattachMultiProp(ep, errf, keyprop, 0, &key, (PropCode)A_XY, 1, &xy, (PropCode)A_TEXTLABEL, 0, &text,
                               (PropCode)A_TYPE, 0, &type, (PropCode)A_ELEMENT, 0, &elem, (PropCode)A_ISOTOPE, 0, &iso,
                               (PropCode)A_COLOR, 0, &color, (PropCode)0))
            return false;
        attached = true;
        return true;
    }

    // One statement (keyword and its arguments); 1, or 0 after reporting.
    int statement(const std::vector<std::string> &t, const std::vector<bool> &quoted) {
        // Empty statements are valid: the ";;" that the writer puts after its first two lines
        // produces one each time.
        if (t.empty()) return 1;
        const std::string &kw = t[0];
        // Number of arguments without the keyword, so t[na] is the last argument.
        const size_t na = t.size() - 1;
        long l = 0;
        double d = 0;
        if (kw == "ScfVersion") {
            if (na > 1) return formatError(kw);
            if (na == 1) {
                // The version text belongs to the file record; the old one is released before the
                // new copy takes its place.
                free(fi->version);
                fi->version = strdup(t[1].c_str());
            }
            return 1;
        }
        // Checked for form but not stored, like "compound" and "linewidth" below. A malformed one
        // still fails the whole read.
        if (kw == "background") {
            if (na != 3) return formatError(kw);
            for (size_t i = 1; i <= 3; ++i)
                if (!wholeLong(t[i], &l)) return formatError(kw);
            return 1;
        }
        if (kw == "compound") return na == 0 ? 1 : formatError(kw);
        if (kw == "linewidth") return na == 1 && wholeDouble(t[1], &d) ? 1 : formatError(kw);
        if (kw == "color") {
            long c[3];
            if (na != 3) return formatError(kw);
            // Channels are 16-bit values. The range check also guarantees four hex digits each, so
            // the result has 13 characters and fits the buffer.
            for (int i = 0; i < 3; ++i)
                if (!wholeLong(t[1 + i], &c[i]) || c[i] < 0 || c[i] > 65535) return formatError(kw);
            char buf[32];
            // For example, "color 65535 0 32768" gives #FFFF00008000.
            snprintf(buf, sizeof buf, "#%04lX%04lX%04lX", c[0], c[1], c[2]);
            colour = buf;
            return 1;
        }
        if (kw == "atom") {
            double x, y;
            // Accepted forms are label, x, y; the same with a text; and the same with a text and
            // its position. Five arguments would be half a position and are refused.
            if ((na != 3 && na != 4 && na != 6) || !wholeLong(t[1], &l) || !wholeDouble(t[2], &x) || !wholeDouble(t[3], &y))
                return formatError(kw);
            // The position of the text must be numeric but is not kept, so d is simply
            // overwritten.
            if (na == 6 && (!wholeDouble(t[5], &d) || !wholeDouble(t[6], &d))) return formatError(kw);
            if (!attach()) return 0;
            AtomP ap = TScreateAtom(errf, 0);
            if (!ap) return 0;
            if (!TSlinkAtom(ap, ep, 0, errf)) {
                // An atom that could not be linked does not belong to the ensemble, so it has to
                // be freed here.
                TSfreeChemobj(reinterpret_cast<ChemobjP>(ap));
                return 0;
            }
            I(ap, key) = static_cast<int32_t>(l);
            V(ap, xy).fp = FPair{static_cast<float>(x), static_cast<float>(y)};
            const std::string label = na >= 4 ? t[4] : std::string();
            PropValue lv{};
            lv.s = strdup(label.c_str());
            if (!TSreplaceCompoundField(&text, reinterpret_cast<ChemobjP>(ap), "label", &lv, 1)) return 0;
            I(ap, type) = ATYPE_NORMAL;
            // Carbon is the default: an atom without text, or with a blank one, is a plain corner
            // of the drawing.
            I(ap, elem) = 6;
            // Texts with hydrogens are recognized by their start before the symbol decoder is
            // asked, so "NH2" becomes nitrogen and "OH" oxygen. The hydrogens themselves remain
            // only in the stored label.
            if (label.rfind("NH", 0) == 0) I(ap, elem) = 7;
            else if (label.rfind("OH", 0) == 0) I(ap, elem) = 8;
            else if (label.rfind("SH", 0) == 0) I(ap, elem) = 16;
            else if (!blank(label)) {
                int at = 0, z = 0, isotope = 0;
                // A text that is no atom symbol ends the read with an error. The decoder also
                // supplies the isotope.
                if (!TSdecodeAtomSymbol(label.c_str(), 1, &at, &z, &isotope, nullptr))
                    return TSerror(errf, 140, fi->status.lc, static_cast<long>(fi->status.rc));
                // The type set above is replaced only when the decoder reports a special one.
                if (at) I(ap, type) = at;
                I(ap, elem) = z;
                I(ap, iso) = isotope;
            }
            (void)quoted;
            return setString(V(ap, color), colour) ? 1 : 0;
        }
        if (kw == "bond") {
            long l1, l2;
            if (na < 2 || !wholeLong(t[1], &l1) || !wholeLong(t[2], &l2)) return formatError(kw);
            const Style *st = &kStyles[0];
            // Index in t of the first number after the style. With no style there is nothing left
            // to read, since t then has just three tokens.
            size_t numbersFrom = 3;
            if (na >= 3) {
                st = styleOf(t[3]);
                // In "bond 1 2 7 WEDGEBOND 0 0" the token 7 is no style, so t[4] is tried and the
                // numbers start at t[5]. In "bond 1 2 WEDGEBOND 0 0" they start at t[4]. If
                // neither token is a style, the statement is refused.
                if (!st && na >= 4) {
                    st = styleOf(t[4]);
                    numbersFrom = 5;
                } else {
                    numbersFrom = 4;
                }
                if (!st) return formatError(kw);
            }
            std::vector<double> nums;
            for (size_t i = numbersFrom; i < t.size(); ++i) {
                if (!wholeDouble(t[i], &d)) return formatError(kw);
                nums.push_back(d);
            }
            // Ten is the full list: four coordinates, two style numbers, direction, arrows and two
            // arrow numbers. A shorter list is accepted, so the coordinates may be missing too.
            if (nums.size() > 10) return formatError(kw);
            // Direction is the seventh number and arrows the eighth. When absent they count as 1
            // and 0; when present they must be 1 or -1, and 1 or 2.
            const long dir = nums.size() >= 7 ? static_cast<long>(nums[6]) : 1;
            const long arrows = nums.size() >= 8 ? static_cast<long>(nums[7]) : 0;
            if ((nums.size() >= 7 && dir != 1 && dir != -1) || (nums.size() >= 8 && arrows != 1 && arrows != 2))
                return formatError(kw);
            if (!attach()) return 0;
            AtomP a1 = TSfindLabelAtom(ep, static_cast<int>(l1), 0, nullptr);
            AtomP a2 = TSfindLabelAtom(ep, static_cast<int>(l2), 0, nullptr);
            // Reports the first label that has no atom yet.
            if (!a1 || !a2) return TSerror(errf, 45, a1 ? l2 : l1, fi->status.lc, static_cast<long>(fi->status.rc));
            if (a1 == a2) return formatError(kw);
            if (!bondsAttached) {
                if (!TSattachMultiProp(ep, errf, (PropCode)B_FLAGS, 0, &bflags, (PropCode)0)) return 0;
                bondsAttached = true;
            }
            BondP bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, st->order, 0, errf, nullptr, nullptr);
            if (!bp) return 0;
            uint32_t f = st->flags;
            // Direction is relative to the label order, so swapping both the labels and the sign
            // describes the same drawing. For "bond 5 2" with direction -1 both comparisons are
            // false, hence equal, and forward is true. The writer's formula for dir is the inverse
            // and has to change together with this one.
            const bool forward = (l1 < l2) == (dir == 1);
            const std::string name = st->name;
            if (name == "INSIDEBOND" || name == "BOLDINSIDEBOND" || name == "INSIDEDASHBOND") f |= forward ? kLeft : kRight;
            if (name == "WEDGEBOND" || name == "HWEDGEBOND") f |= forward ? kLowWedge : kHighWedge;
            // A single arrow takes its end from the direction; two arrows set both flags whatever
            // the direction.
            if (arrows == 1) f |= forward ? kHighArrow : kLowArrow;
            if (arrows == 2) f |= kHighArrow | kLowArrow;
            // Adds to the flags the new bond may already carry instead of replacing them.
            V(bp, bflags).u |= f;
            return 1;
        }
        // An unknown keyword is no error, so drawings with further kinds of statements can still
        // be read.
        return 1;  // other statements are passed over
    }
};

// The style a bond is drawn with, from its order and flags.
const char *styleFor(int order, uint32_t f) {
    // The order of the tests is the precedence when several flags are set: wavy, then side, then
    // wedge, then dashed, then bold. A bond with kLeft and kDashed therefore gives INSIDEDASHBOND,
    // not DASHBOND. Dotted counts as dashed, as there is no style of its own for it.
    if (order == 1) {
        if (f & kWavy) return "ZIGZAGBOND";
        // the reader's inside styles are single bonds: they are written back as such
        if (f & (kLeft | kRight)) return (f & (kDotted | kDashed)) ? "INSIDEDASHBOND" : (f & kBold) ? "BOLDINSIDEBOND" : "INSIDEBOND";
        if (f & (kLowWedge | kHighWedge)) return (f & (kDotted | kDashed)) ? "HWEDGEBOND" : "WEDGEBOND";
        if (f & (kDotted | kDashed)) return "DASHBOND";
        if (f & kBold) return "BOLDBOND";
        return "NORMALBOND";
    }
    if (order == 2) {
        if (f & (kLeft | kRight)) return (f & (kDotted | kDashed)) ? "INSIDEDASHBOND" : "INSIDEBOND";
        return "DOUBLEBOND";
    }
    if (order == 3) return "TRIPLEBOND";
    if (order == 4) return "QUADRUPLEBOND";
    // Orders outside 1 to 4 have no style and are written as plain bonds.
    return "NORMALBOND";
}

// The two numbers written between the coordinates and the direction. The reader checks that they
// are numeric and ignores their values, but they must be there, because direction and arrows are
// found by their place in the list.
void styleNumbers(const std::string &s, int *n1, int *n2) {
    *n1 = 0, *n2 = 0;
    if (s == "DOUBLEBOND" || s == "BOLDBOND") *n1 = 3;
    else if (s == "DASHBOND" || s == "INSIDEBOND" || s == "INSIDEDASHBOND" || s == "BOLDINSIDEBOND") *n1 = 3, *n2 = 3;
    else if (s == "TRIPLEBOND" || s == "QUADRUPLEBOND") *n1 = 2;
    else if (s == "ZIGZAGBOND") *n1 = 2, *n2 = 1;
    else if (s == "WEDGEBOND" || s == "HWEDGEBOND") *n1 = 4;
}

// Counterpart of the escapes in Tokenizer::next(): quotes, backslashes and line ends must be
// escaped here so that a text reads back unchanged and stays on one line.
std::string quote(const std::string &s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\', r += c;
        else if (c == '\n') r += "\\n";
        else r += c;
    }
    return r + "\"";
}

}  // namespace

// The first line that is not blank decides: it must begin with "ScfVersion" in this exact case. A
// file with blank lines alone is not recognized.
KVOR_MODULE_EXPORT int TScheckSCFFile(FileInfo *fi) {
    int len = 0;
    while (char *l = TSgetFileCheckLine(&len, fi)) {
        std::string_view s = trim(chomp(l));
        if (s.empty()) continue;
        return s.substr(0, 10) == "ScfVersion" ? 1 : 0;
    }
    return 0;
}

// With one record per file, skipping means reading to the end. When copying to fcopy fails it
// stops, but the lines are still consumed.
KVOR_MODULE_EXPORT int TSskipSCFFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    bool lines = false, copying = true;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        if (copying) copying = copyLine(fcopy, l);
    }
    return skipAtEnd(fi, errf, errlev, lines, 1);
}

KVOR_MODULE_EXPORT int TSreadSCFFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    // The braces follow the order of the fields: file, error function, ensemble, then the ten
    // accesses. The remaining fields keep their defaults, so a new field in between must be added
    // here too.
    Reader r{fi, errf, ep, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    TSinitPacs(errf, &r.key, &r.xy, &r.text, &r.type, &r.elem, &r.iso, &r.color, &r.bflags, &r.btype, &r.border, nullptr);
    Tokenizer tk;
    std::vector<std::string> stmt;
    std::vector<bool> quoted;
    bool lines = false;
    int len = 0;
    // Each round appends one line and takes out the tokens that are complete, so a statement may
    // span lines and a line may hold several. The last round, with no line, runs with more false
    // and releases a token held back at the end.
    for (;;) {
        char *l = TSgetFileLine(&len, fi);
        const bool more = l != nullptr;
        if (l) {
            lines = true;
            tk.pending.append(l, static_cast<size_t>(len));
        }
        std::string tok;
        bool q = false;
        while (tk.next(&tok, &q, more)) {
            // A quoted ";" is an ordinary text argument and does not end the statement.
            if (tok == ";" && !q) {
                if (!r.statement(stmt, quoted)) return 0;
                stmt.clear();
                quoted.clear();
                continue;
            }
            // Stops a statement that never ends, as when the input is no drawing, instead of
            // collecting the whole file.
            if (stmt.size() > 64) return r.formatError(stmt[0]);
            stmt.push_back(tok);
            quoted.push_back(q);
        }
        tk.compact();
        if (!more) break;
    }
    if (!lines) {
        fi->status.eof = 1;
        return TSerror(errf, 26);
    }
    // The last statement is carried out even when its closing ";" is missing.
    if (!stmt.empty() && !r.statement(stmt, quoted)) return 0;
    TSsetEnsPropsValid(ep);
    if (r.attached) TSzapProp(ep, A_ISOTOPE, 1, 0, 0, errf);
    // The record counter moves on only after a complete read; the error returns above leave it as
    // it was.
    fi->status.rc++;
    fi->status.eor = EOR_DATASET;
    return 1;
}

// Writes atoms first and then bonds, as the reader needs the labels to exist. The object passed in
// may be a part of the ensemble; the ensemble is reached through its control.
KVOR_MODULE_EXPORT int TSwriteSCFFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess type, key, elem, xy, btype, border, bflags, text, acolor, bcolor;
    TSinitPacs(errf, &type, &key, &elem, &xy, &btype, &border, &bflags, &text, &acolor, &bcolor, nullptr);
    PropCode keyprop = ep->a.typeinfo && ep->a.typeinfo->keyprop ? ep->a.typeinfo->keyprop : (PropCode)A_LABEL;
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, keyprop, 0u, &key, (PropCode)A_ELEMENT, 0u, &elem, (PropCode)A_XY, 0u, &xy,
                     (PropCode)B_TYPE, 0u, &btype, (PropCode)B_ORDER, 0u, &border, (PropCode)B_FLAGS, 0u, &bflags, (PropCode)0))
        return 0;
    // Texts and colours are optional: they are written when already valid, and their absence is no
    // error.
    const bool hasText = TSneedValid(A_TEXTLABEL, ep, nullptr, &text) != 0;
    const bool hasAColor = TSneedValid(A_COLOR, ep, nullptr, &acolor) != 0;
    const bool hasBColor = TSneedValid(B_COLOR, ep, nullptr, &bcolor) != 0;
    if (!writeLine(fi, errf, "ScfVersion 1.00 ;;") || !writeLine(fi, errf, "compound ;;")) return 0;
    // Last colour written, shared by atoms and bonds, so that a colour statement appears just
    // where the colour changes.
    std::string last;
    auto colour = [&](const char *c) {
        if (!c || last == c) return true;
        int r = 0, g = 0, b = 0;
        // A colour that cannot be decoded is passed over without failing the write, and the
        // previous one stays in force.
        if (!TSdecodeColor(c, &r, &g, &b)) return true;
        last = c;
        return writeLine(fi, errf, "color %d %d %d ;", r, g, b);
    };
    auto pos = [&](ChemobjP a, int k) {
        const FPair &p = V(a, xy).fp;
        return static_cast<double>(k == 0 ? p.fp_x : p.fp_y);
    };
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        // Marks the atoms that are written. The bond loop tests the mark, so no bond names a label
        // that is absent from the file.
        a->scratch.l = I(a, type) == ATYPE_NORMAL;
        if (!a->scratch.l) continue;
        if (hasAColor && !colour(V(a, acolor).s)) return 0;
        std::string label;
        if (hasText) {
            PropValue *f = kvormdl::compoundField(&text, a, "label");
            if (f && f->s) label = f->s;
        }
        const long lab = I(a, key);
        const double x = pos(a, 0), y = pos(a, 1);
        if (!blank(label)) {
            // The text position is set off by 4 in both directions: an atom at 10, 20 gets its
            // text at 6, 16.
            if (!writeLine(fi, errf, "atom %ld %.2f %.2f %s %.2f %.2f ;", lab, x, y, quote(label).c_str(), x - 4, y - 4))
                return 0;
        } else if (!writeLine(fi, errf, "atom %ld %.2f %.2f ;", lab, x, y)) {
            return 0;
        }
    }
    // Without bond colours the bonds would take on the colour of the last atom, so black is set
    // explicitly.
    if (!hasBColor && !writeLine(fi, errf, "color 0 0 0 ;")) return 0;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        auto *bp = reinterpret_cast<BondP>(b);
        // A bond statement names exactly two atoms, so other kinds of bonds cannot be expressed.
        if (I(b, btype) != BTYPE_NORMAL || bp->nbatoms != 2) continue;
        auto *a1 = reinterpret_cast<ChemobjP>(bp->atoms[0]), *a2 = reinterpret_cast<ChemobjP>(bp->atoms[1]);
        if (!a1->scratch.l || !a2->scratch.l) continue;
        if (hasBColor && V(b, bcolor).zv.size > 0 && !colour(V(b, bcolor).zv.elements[0])) return 0;
        const int order = I(b, border);
        const uint32_t f = V(b, bflags).u;
        const long l1 = I(a1, key), l2 = I(a2, key);
        // The short form is for single bonds with none of the tested drawing flags; the reader
        // gives it order 1 and adds no flags.
        if (order == 1 && !(f & (0x407fu | kLowArrow | kHighArrow | kLeft | kRight))) {
            if (!writeLine(fi, errf, "bond %ld %ld ;", l1, l2)) return 0;
            continue;
        }
        const std::string style = styleFor(order, f);
        int n1, n2;
        styleNumbers(style, &n1, &n2);
        // the direction that makes the reader's rule give back the flag that is set
        bool forward = true;
        // The side or wedge flag decides for the styles that have one; a lone low arrow decides
        // for the others. Without such a flag the direction is forward.
        if (style == "INSIDEBOND" || style == "INSIDEDASHBOND" || style == "BOLDINSIDEBOND") forward = (f & kLeft) != 0;
        else if (style == "WEDGEBOND" || style == "HWEDGEBOND") forward = (f & kLowWedge) != 0;
        else if ((f & (kLowArrow | kHighArrow)) == kLowArrow) forward = false;
        // Inverse of the reader's rule. With labels 5 and 2 and kLeft set, forward is true and 5 <
        // 2 is false, so dir is -1, and the reader gets forward and kLeft back.
        const int dir = forward == (l1 < l2) ? 1 : -1;
        const int arrows = (f & kLowArrow) && (f & kHighArrow) ? 2 : (f & (kLowArrow | kHighArrow)) ? 1 : 0;
        char buf[512];
        snprintf(buf, sizeof buf, "bond %ld %ld %s %.2f %.2f %.2f %.2f %d %d %d", l1, l2, style.c_str(), pos(a1, 0),
                 pos(a1, 1), pos(a2, 0), pos(a2, 1), n1, n2, dir);
        std::string line = buf;
        // The arrow part is left out when there is none, because the reader refuses an arrow count
        // of 0.
        if (arrows) {
            snprintf(buf, sizeof buf, " %d %.2f %.2f", arrows, 10.0, 3.0);
            line += buf;
        }
        if (!writeLine(fi, errf, "%s ;", line.c_str())) return 0;
    }
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab scf_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("SCF", "1.2", 892512000, 116, "`SCF' drawing statement file format extension"),
    .official = const_cast<char *>("F_SCF"),
    .recog = const_cast<char *>("scf"),
    .mimetype = const_cast<char *>("chemical/x-scf"),
    .suftyp = {{const_cast<char *>("scf"), FILE_MOLECULE}},
    .skip_function = TSskipSCFFile,
    .read_record_function = TSreadSCFFile,
    .write_record_function = TSwriteSCFFile,
    .check_function = TScheckSCFFile,
    .flags = FFLAG_NOMMAP,
};
