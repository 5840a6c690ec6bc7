// SLN line notation files: one SLN string per record on one logical line (a trailing backslash
// continues it on the next line). The reader parses the notation into an intermediate graph and
// then builds the ensemble in one go; atom, bond and ensemble attributes in brackets are mapped onto
// the system's properties where they have a meaning here, all others onto format-private properties
// ("A_*NAME*", "B_*NAME*", "E_*NAME*"). The writer walks the structure depth first, writes
// hydrogen atoms as hydrogen counts and breaks every ring at one bond with an "@" closure.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/coordfmt.h"

using kvorcoord::I;
using kvorcoord::setEnsText;
using kvorcoord::setShort;
using kvorcoord::shortText;
using kvorcoord::trim;
using kvorcoord::V;

namespace {

// Turns SLN strings into ensembles and back. On reading, logicalLine joins physical lines,
// TSslnCompatible screens the string, and Parser fills a Graph whose bonds refer to atoms by
// index; TSreadSLNFile starts to build only when the parse and the coordinate counts are right. On
// writing, Writer collects the atoms in prepare(), finds the ring bonds and then emits the text.
// Both directions depend on one atom order, with counted hydrogens directly behind their heavy
// atom, since coordinate lists carry no atom ids.
constexpr size_t kMaxLine = 1 << 22;  // a logical line longer than this is no SLN string
// Bounds the recursion of Parser::chain, so that deep nesting fails the parse instead of
// exhausting the call stack. The outer chain has depth 0, so 2000 nested branches pass and one
// more is refused.
constexpr int kMaxDepth = 2000;       // branch nesting

// An attribute of a format-private property: a flag or a number.
struct Attr {
    std::string name;  // the property name ("A_*FOO*")
    bool flag = true;
    double value = 0;
};

// Stereo fields are signed codes with 0 for unspecified: cip 1 is R and -1 is S, dl 1 is D and -1
// is L. q holds the value of fcharge= and counts only with hasQ, so that an explicit 0 differs
// from none.
struct SAtom {
    int element = 0;
    bool any = false;
    int charge = 0, isotope = 0, cip = 0, dl = 0;
    bool hasQ = false;
    double q = 0;
    std::vector<Attr> attrs;
};

// a1 and a2 are indices into Graph::atoms. An aromatic bond has order 1 with the flag set; cip is
// 1 for Z and -1 for E, ct is 1 for T and -1 for C.
struct SBond {
    int a1 = 0, a2 = 0, order = 1;
    bool aromatic = false;
    int cip = 0, ct = 0;
    std::vector<Attr> attrs;
};

// Coordinates are flat lists in the order of atoms, two numbers per atom in xy and three in xyz;
// empty means none. The has flags tell a text given as empty from one not given. ids maps the
// number in an atom bracket to the atom's index, for later @ closures.
struct Graph {
    std::vector<SAtom> atoms;
    std::vector<SBond> bonds;
    std::unordered_map<long, int> ids;
    bool hasRegid = false, hasName = false, hasType = false;
    std::string regid, name, type;
    std::vector<double> xy, xyz;
    std::vector<Attr> attrs;
};

bool isIdentStart(char c) { return isalpha(static_cast<unsigned char>(c)) != 0; }
bool isIdentChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A keyword at p, matched without regard to case and only as a whole word.
bool keyword(std::string_view s, size_t p, std::string_view word) {
    // p must not exceed s.size(), or the unsigned difference wraps. Only s is lowered, so word has
    // to be passed in lower case. For the word charge, the text charge=1 matches because the
    // equals sign ends the word, while charged does not.
    if (s.size() - p < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (tolower(static_cast<unsigned char>(s[p + i])) != word[i]) return false;
    return p + word.size() >= s.size() || !isIdentChar(s[p + word.size()]);
}

void skipWhite(std::string_view s, size_t &p) {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
}

// The property name of an attribute: kept when it begins with the class prefix, else wrapped in
// asterisks after it; at most 31 characters before the closing asterisk.
std::string attributeProperty(std::string_view word, char cls) {
    std::string up;
    for (char c : word) up += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const std::string prefix = std::string(1, cls) + "_";
    // For class A, foo becomes A_*FOO* and a_foo becomes A_FOO. The cut leaves 28 characters of an
    // unprefixed word, so longer names that agree in those share one property.
    if (up.compare(0, 2, prefix) == 0) return up.substr(0, 31);
    std::string name = prefix + "*" + up;
    if (name.size() > 31) name.resize(31);
    return name + "*";
}

// Another attribute at p: a name, optionally "=number". False on a malformed one.
bool otherAttribute(std::string_view s, size_t &p, char cls, std::vector<Attr> &out) {
    if (p >= s.size() || !isIdentStart(s[p])) return false;
    size_t e = p;
    while (e < s.size() && isIdentChar(s[e])) ++e;
    Attr a;
    a.name = attributeProperty(s.substr(p, e - p), cls);
    p = e;
    skipWhite(s, p);
    if (p < s.size() && s[p] == '=') {
        ++p;
        skipWhite(s, p);
        // strtod needs a terminated string, which a view does not promise. Taking at most 64
        // characters avoids copying the whole rest of a long line for each number.
        const std::string rest(s.substr(p, std::min<size_t>(64, s.size() - p)));
        char *end = nullptr;
        a.value = strtod(rest.c_str(), &end);
        // Besides a missing number this refuses words such as inf and nan, which strtod reads as
        // values.
        if (end == rest.c_str() || !std::isfinite(a.value)) return false;
        p += static_cast<size_t>(end - rest.c_str());
        a.flag = false;
    }
    out.push_back(std::move(a));
    return true;
}

bool readInt(std::string_view s, size_t &p, long *v) {
    size_t e = p;
    // Stops after 9 digits, so that n fits a 32-bit long. If a tenth digit follows, the number is
    // refused rather than split, and p and v stay as they were.
    long n = 0;
    while (e < s.size() && isdigit(static_cast<unsigned char>(s[e])) && e - p < 9) n = n * 10 + (s[e++] - '0');
    if (e == p || (e < s.size() && isdigit(static_cast<unsigned char>(s[e])))) return false;
    *v = n;
    p = e;
    return true;
}

// Recursive descent over one logical line. The methods take the position by reference and move it
// past what they consume; after a failure the graph may be half filled and has to be discarded.
// Text and graph are held by view and reference, so they must outlive the parser.
class Parser {
public:
    Parser(std::string_view s, Graph &g) : s_(s), g_(g) {}

    bool parse() {
        size_t p = 0;
        // chain also returns true at a closing parenthesis, which it leaves for its caller. At the
        // outermost level nobody takes it, so the position test rejects it, and likewise anything
        // after the ensemble block.
        if (!chain(p, -1, 0, 0)) return false;
        return p == s_.size();
    }

private:
    std::string_view s_;
    Graph &g_;

    int addAtom(int element, bool any) {
        SAtom a;
        a.element = element;
        a.any = any;
        g_.atoms.push_back(std::move(a));
        // Returns an index rather than a reference, because push_back may move the atoms when the
        // vector grows.
        return static_cast<int>(g_.atoms.size()) - 1;
    }

    int addBond(int a1, int a2, int order) {
        SBond b;
        b.a1 = a1;
        b.a2 = a2;
        // The code -1 from bondSymbol becomes order 1 plus the aromatic flag, so the code itself
        // does not get into the order field.
        b.aromatic = order == -1;
        b.order = order == -1 ? 1 : order;
        g_.bonds.push_back(std::move(b));
        return static_cast<int>(g_.bonds.size()) - 1;
    }

    // Codes besides the plain orders: -1 is aromatic, 0 is the dot that separates unbonded parts,
    // and -2 means that the character is no bond symbol.
    static int bondSymbol(char c) {
        switch (c) {
        case '-': return 1;
        case '=': return 2;
        case '#': return 3;
        case ':': return -1;
        case '.': return 0;
        default: return -2;
        }
    }

    // Entered at a bracket that stands ahead of the atom to be bonded, as in C=[S=E]C. The values
    // go into a pending bond, since the second atom has not been read yet.
    bool bondBracket(size_t &p, SBond &b) {
        ++p;  // "["
        for (;;) {
            skipWhite(s_, p);
            if (p >= s_.size()) return false;
            if (s_[p] == ']') {
                ++p;
                return true;
            }
            if (keyword(s_, p, "s") && p + 1 < s_.size() && s_[p + 1] == '=') {
                p += 2;
                if (p >= s_.size()) return false;
                switch (toupper(static_cast<unsigned char>(s_[p]))) {
                case 'Z': b.cip = 1; break;
                case 'E': b.cip = -1; break;
                case 'T': b.ct = 1; break;
                case 'C': b.ct = -1; break;
                case 'I':
                case 'N': break;
                default: return false;
                }
                ++p;
            } else if (keyword(s_, p, "type") || (s_.size() - p > 4 && strncasecmp(s_.data() + p, "type", 4) == 0)) {
                return false;  // what a bond type attribute would mean is not settled
            } else if (!otherAttribute(s_, p, 'B', b.attrs)) {
                return false;
            }
            skipWhite(s_, p);
            if (p < s_.size() && s_[p] == ';') ++p;
            else if (p >= s_.size() || s_[p] != ']') return false;
        }
    }

    bool atomBracket(size_t &p, int atom) {
        ++p;  // "["
        // The reference stays valid because nothing in this method adds an atom.
        SAtom &a = g_.atoms[atom];
        long id = 0;
        // A leading number is the atom's id for ring closures. It stands alone, as in C[1], or
        // ahead of a colon and attributes: C[1:+2;I=13] gives id 1, charge 2 and isotope 13. If an
        // id is used twice, closures from then on refer to the later atom.
        if (p < s_.size() && isdigit(static_cast<unsigned char>(s_[p]))) {
            if (!readInt(s_, p, &id)) return false;
            g_.ids[id] = atom;
            if (p < s_.size() && s_[p] == ']') {
                ++p;
                return true;
            }
            if (p >= s_.size() || s_[p] != ':') return false;
            ++p;
        }
        for (;;) {
            skipWhite(s_, p);
            if (p >= s_.size()) return false;
            if (s_[p] == ']') {
                ++p;
                return true;
            }
            const char c = s_[p];
            if (c == '+' || c == '-') {
                ++p;
                // A bare sign means 1. The limit of 127 fits the signed 8-bit value through which
                // Writer prints charges.
                long n = 1;
                if (p < s_.size() && isdigit(static_cast<unsigned char>(s_[p])) && !readInt(s_, p, &n)) return false;
                if (n > 127) return false;
                a.charge = static_cast<int>(c == '+' ? n : -n);
            } else if (keyword(s_, p, "charge") || (strncasecmp(s_.data() + p, "charge=", std::min<size_t>(7, s_.size() - p)) == 0 && s_.size() - p >= 7)) {
                // Moves past the word but not the equals sign, because blanks are skipped between
                // the two.
                p += 6;
                skipWhite(s_, p);
                if (p >= s_.size() || s_[p] != '=') return false;
                ++p;
                int sign = 1;
                if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) sign = s_[p++] == '-' ? -1 : 1;
                long n = 0;
                if (!readInt(s_, p, &n) || n > 127) return false;
                a.charge = static_cast<int>(sign * n);
            } else if (s_.size() - p >= 2 && toupper(static_cast<unsigned char>(c)) == 'I' && s_[p + 1] == '=') {
                p += 2;
                long n = 0;
                if (!readInt(s_, p, &n) || n > 999) return false;
                a.isotope = static_cast<int>(n);
            } else if (s_.size() - p >= 8 && strncasecmp(s_.data() + p, "fcharge=", 8) == 0) {
                p += 8;
                const std::string rest(s_.substr(p, std::min<size_t>(64, s_.size() - p)));
                char *end = nullptr;
                a.q = strtod(rest.c_str(), &end);
                if (end == rest.c_str() || !std::isfinite(a.q)) return false;
                p += static_cast<size_t>(end - rest.c_str());
                a.hasQ = true;
            } else if (s_.size() - p >= 2 && toupper(static_cast<unsigned char>(c)) == 'S' && s_[p + 1] == '=') {
                p += 2;
                if (p >= s_.size()) return false;
                // R and S go to cip, D and L to dl. As the fields are separate, S=R;S=D in one
                // bracket keeps both.
                switch (toupper(static_cast<unsigned char>(s_[p]))) {
                case 'R': a.cip = 1; break;
                case 'S': a.cip = -1; break;
                case 'D': a.dl = 1; break;
                case 'L': a.dl = -1; break;
                case 'I':
                case 'N': break;
                default: return false;
                }
                ++p;
            } else if (!otherAttribute(s_, p, 'A', a.attrs)) {
                return false;
            }
            skipWhite(s_, p);
            if (p < s_.size() && s_[p] == ';') ++p;
            else if (p >= s_.size() || s_[p] != ']') return false;
        }
    }

    // A text value of the ensemble block: up to the next ";" or ">".
    std::string textValue(size_t &p) {
        // There is no escape for the two end characters, which is why Writer replaces them by
        // spaces in the texts it prints.
        size_t e = p;
        while (e < s_.size() && s_[e] != ';' && s_[e] != '>') ++e;
        std::string v(s_.substr(p, e - p));
        p = e;
        return v;
    }

    bool coordinates(size_t &p, int dim, std::vector<double> &out) {
        out.clear();
        while (p < s_.size() && s_[p] != ';' && s_[p] != '>') {
            const char c = s_[p];
            // Parentheses, commas and blanks are mere separators: (0,0),(1.5,0) and 0,0,1.5,0 give
            // the same four numbers.
            if (c == ' ' || c == '\t' || c == ',' || c == '(' || c == ')') {
                ++p;
                continue;
            }
            if (!(isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
            const std::string rest(s_.substr(p, std::min<size_t>(64, s_.size() - p)));
            char *end = nullptr;
            const double v = strtod(rest.c_str(), &end);
            if (end == rest.c_str() || !std::isfinite(v)) return false;
            p += static_cast<size_t>(end - rest.c_str());
            // The atoms parsed so far set the upper limit, so the block has to come after them.
            // Fewer tuples pass here; TSreadSLNFile then insists on either none or one for each
            // atom.
            if (out.size() >= g_.atoms.size() * static_cast<size_t>(dim)) return false;
            out.push_back(v);
        }
        return out.size() % static_cast<size_t>(dim) == 0;
    }

    bool ensembleBlock(size_t &p) {
        ++p;  // "<"
        for (;;) {
            skipWhite(s_, p);
            if (p >= s_.size()) return false;
            if (s_[p] == '>') {
                ++p;
                return true;
            }
            // The keys with text or list values have to be tried before otherAttribute, which
            // takes numbers as values and would fail on a text.
            if (s_.size() - p >= 6 && strncasecmp(s_.data() + p, "regid=", 6) == 0) {
                p += 6;
                g_.regid = textValue(p);
                g_.hasRegid = true;
            } else if (s_.size() - p >= 5 && strncasecmp(s_.data() + p, "name=", 5) == 0) {
                p += 5;
                g_.name = textValue(p);
                g_.hasName = true;
            } else if (s_.size() - p >= 5 && strncasecmp(s_.data() + p, "type=", 5) == 0) {
                p += 5;
                g_.type = textValue(p);
                g_.hasType = true;
            } else if (s_.size() - p >= 8 && strncasecmp(s_.data() + p, "coord2d=", 8) == 0) {
                p += 8;
                if (!coordinates(p, 2, g_.xy)) return false;
            } else if (s_.size() - p >= 8 && strncasecmp(s_.data() + p, "coord3d=", 8) == 0) {
                p += 8;
                if (!coordinates(p, 3, g_.xyz)) return false;
            } else if (!otherAttribute(s_, p, 'E', g_.attrs)) {
                return false;
            }
            skipWhite(s_, p);
            if (p < s_.size() && s_[p] == ';') ++p;
            else if (p >= s_.size() || s_[p] != '>') return false;
        }
    }

    // One chain from position p: atoms joined one after the other, with branches parsed by
    // recursion. prev is the atom the first one is bonded to (-1 none) with the order order.
    bool chain(size_t &p, int prev, int order, int depth) {
        if (depth > kMaxDepth) return false;
        for (;;) {
            if (p >= s_.size()) return true;
            // a bond bracket before the atom
            SBond pending;
            bool bracket = false;
            if (s_[p] == '[' && prev >= 0) {
                if (!bondBracket(p, pending)) return false;
                bracket = true;
            }
            if (p >= s_.size()) return false;
            int atom = -1;
            bool closure = false;
            if (s_[p] == '@') {
                ++p;
                long id = 0;
                if (!readInt(s_, p, &id)) return false;
                // An id has to appear before its use. In C[1]H2CH2CH2@1 the lookup finds the first
                // carbon, and the third one is bonded back to it; an @ ahead of its id fails the
                // parse.
                auto it = g_.ids.find(id);
                if (it == g_.ids.end()) return false;
                atom = it->second;
                closure = true;
            } else if (s_.compare(p, 3, "Any") == 0) {
                atom = addAtom(0, true);
                p += 3;
            } else if (isupper(static_cast<unsigned char>(s_[p]))) {
                // A lower-case letter after the capital belongs to the symbol: Cl is chlorine, CC
                // is two carbon atoms. If the pair is no element the parse fails, without a second
                // try on the capital alone.
                char sym[3] = {s_[p], 0, 0};
                size_t len = 1;
                if (p + 1 < s_.size() && islower(static_cast<unsigned char>(s_[p + 1]))) {
                    sym[1] = s_[p + 1];
                    len = 2;
                }
                int type = 0, z = 0;
                if (!TSdecodeAtomSymbol(sym, 0, &type, &z, nullptr, nullptr) || type != ATYPE_NORMAL || z < 1 ||
                    z > 103)
                    return false;
                atom = addAtom(z, false);
                p += len;
            } else if (s_[p] == '<' && !bracket) {
                return ensembleBlock(p);
            } else {
                return false;
            }
            if (prev >= 0 && order != 0) {
                // Refuses a bond from an atom to itself, as C[1]@1 would make.
                if (prev == atom) return false;
                const int b = addBond(prev, atom, order);
                SBond &bond = g_.bonds[static_cast<size_t>(b)];
                bond.cip = pending.cip;
                bond.ct = pending.ct;
                bond.attrs = std::move(pending.attrs);
            } else if (bracket) {
                return false;  // bond attributes need a bond
            }
            // A closure names an atom whose bracket and hydrogens were read where it first stood,
            // so neither is looked for again.
            if (!closure) {
                if (p < s_.size() && s_[p] == '[' && !atomBracket(p, atom)) return false;
                // An H here is a hydrogen count, unless a lower-case letter makes it another
                // element, as in CHg, or a bracket gives it attributes of its own, as in CH[I=2].
                // In those cases it is left to be read as the next atom of the chain.
                if (p < s_.size() && s_[p] == 'H' && !(p + 1 < s_.size() && (s_[p + 1] == '[' || islower(static_cast<unsigned char>(s_[p + 1]))))) {
                    ++p;
                    long n = 1;
                    if (p < s_.size() && isdigit(static_cast<unsigned char>(s_[p])) && (!readInt(s_, p, &n) || n > 16))
                        return false;
                    // Hydrogens become real atoms right behind their parent: CH3CH3 gives carbon
                    // 0, hydrogens 1 to 3, carbon 4 and hydrogens 5 to 7. Coordinate lists are
                    // assigned in this order.
                    for (long k = 0; k < n; ++k) addBond(atom, addAtom(1, false), 1);
                }
            }
            // After a closure the chain goes on from the ring atom, not from the atom before the
            // @. To continue from the latter, the closure has to stand in parentheses, which is
            // how Writer prints it.
            prev = atom;
            // what follows this atom
            for (;;) {
                if (p >= s_.size()) return true;
                const char c = s_[p];
                // The parenthesis is not consumed here; the call that opened the branch checks for
                // it and steps over it.
                if (c == ')') return true;
                if (c == '(') {
                    ++p;
                    int o = 1;
                    if (p < s_.size() && bondSymbol(s_[p]) != -2) o = bondSymbol(s_[p++]);
                    // prev is passed by value, so further branches and the rest of the chain are
                    // still bonded to the same atom after the branch returns.
                    if (!chain(p, prev, o, depth + 1)) return false;
                    if (p >= s_.size() || s_[p] != ')') return false;
                    ++p;
                    continue;
                }
                if (c == '<') return ensembleBlock(p);
                if (isupper(static_cast<unsigned char>(c)) || c == '@') {
                    order = 1;
                    break;
                }
                const int o = bondSymbol(c);
                if (o == -2) return false;
                ++p;
                order = o;
                // Without a previous atom the next one starts a separate part, and a bond bracket
                // ahead of it becomes an error.
                if (o == 0) prev = -1;
                break;
            }
            if (order == 0) prev = -1;
        }
    }
};

// The definition of a format-private attribute property, of the type the attribute needs: found
// or made (synthetic); a synthetic definition of the other type is changed, any other refused.
PropStaticP attributeDefinition(const Attr &a) {
    // The name is passed as a character pointer cast to PropCode, as elsewhere in this file for
    // properties addressed by name.
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(a.name.c_str()), 0);
    const PropValueType want = a.flag ? P_BOOL : P_DOUBLE;
    if (!ps) {
        ps = TScreatePropDefinition(reinterpret_cast<PropCode>(a.name.c_str()), 1, nullptr);
        if (!ps) return nullptr;
        ps->pflags |= PFLAG_SYNTHETIC;
        ps->pvtype = want;
        return ps;
    }
    if (ps->pvtype == want) return ps;
    if (!(ps->pflags & PFLAG_SYNTHETIC)) return nullptr;
    ps->pvtype = want;
    return ps;
}

// The property is attached through the ensemble even when obj is an atom or a bond; the value is
// then set on obj alone. On failure the attributes handled earlier remain set.
bool setAttributes(EnsP ep, ChemobjP obj, const std::vector<Attr> &attrs, ErrorFuncP errf) {
    for (const Attr &a : attrs) {
        PropStaticP ps = attributeDefinition(a);
        if (!ps) return false;
        PropAccess pac;
        TSinitPac(&pac, errf);
        if (!TSattachPropPS(ps, ep, 1, errf, &pac)) return false;
        if (a.flag)
            V(obj, pac).l = 1;
        else
            V(obj, pac).d = a.value;
    }
    return true;
}

// One logical line: trimmed lines joined where a line ends in a backslash; blank lines skipped.
// False at the end of the input with nothing read.
template <typename NextLine>
bool logicalLine(NextLine next, std::string &out) {
    out.clear();
    bool any = false;
    while (const char *l = next()) {
        std::string_view t = trim(l);
        // Blank lines are passed over only before the string begins. After a backslash, a blank
        // line counts as the last part: it adds nothing and ends the string.
        if (t.empty() && !any) continue;
        any = true;
        const bool more = !t.empty() && t.back() == '\\';
        if (more) t.remove_suffix(1);
        if (out.size() + t.size() > kMaxLine) return true;  // far too long: the plausibility test rejects it
        out.append(t);
        if (!more) return true;
    }
    // Input that ends right after a backslash still yields what was gathered.
    return any;
}

}  // namespace

// The plausibility test of one SLN string (1 or 0).
extern "C" int TSslnCompatible(const char *s) {
    // A scan of the characters that keeps other text, such as formulas or SMILES strings, away
    // from the parser. Passing it does not mean that the string parses; Parser makes the final
    // decision.
    if (!s || !isupper(static_cast<unsigned char>(s[0]))) return 0;
    const std::string_view t(s);
    int paren = 0, square = 0, angle = 0;
    for (char c : t) {
        paren += c == '(' ? 1 : c == ')' ? -1 : 0;
        square += c == '[' ? 1 : c == ']' ? -1 : 0;
        angle += c == '<' ? 1 : c == '>' ? -1 : 0;
    }
    // Compares totals, not nesting, so brackets in the wrong order are left for the parser to
    // find.
    if (paren || square || angle) return 0;
    {
        // a whole number is no structure
        char *end = nullptr;
        // As the string starts with a capital letter, what strtod can still take whole are words
        // such as INF or NAN.
        strtod(s, &end);
        if (end && *end == '\0') return 0;
    }
    int inSquare = 0, inAngle = 0;
    char runStart = 0;  // what began the current run of digits or identifier characters
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '<') ++inAngle;
        if (c == '>') --inAngle;
        // White space is let through only inside angle brackets, where a name may contain it.
        if (!inAngle && isspace(static_cast<unsigned char>(c))) return 0;
        if (c == '@' && !(i + 1 < t.size() && isdigit(static_cast<unsigned char>(t[i + 1])))) return 0;
        if (c == '[') ++inSquare;
        if (c == ']') --inSquare;
        if (inSquare || inAngle || c == ']' || c == '>') {
            runStart = 0;
            continue;
        }
        if (isdigit(static_cast<unsigned char>(c))) {
            if (i == 0) return 0;
            const char before = t[i - 1];
            // A run of digits is judged by the character before its first digit. In CH12 that is H
            // for both digits, so the run passes, as does @12. C6H6 and the SMILES string C1CCCCC1
            // fail at their first digit, because the character before it is C.
            if (!isdigit(static_cast<unsigned char>(before))) runStart = before;
            if (runStart != 'H' && runStart != '@') return 0;
            continue;
        }
        if (islower(static_cast<unsigned char>(c))) {
            // part of a run of letters, digits and "_" that begins with an upper-case letter
            size_t k = i;
            while (k > 0 && (isalnum(static_cast<unsigned char>(t[k - 1])) || t[k - 1] == '_')) --k;
            if (!isupper(static_cast<unsigned char>(t[k]))) return 0;
            runStart = 0;
            continue;
        }
        // The plus sign can be in this list because charges stand in square brackets, whose
        // contents were passed over above.
        if (strchr("/\\*;?!{}_+$%^&", c)) return 0;
        runStart = 0;
    }
    return 1;
}

KVOR_MODULE_EXPORT int TScheckSLNFile(FileInfo *fi) {
    int len = 0, good = 0;
    std::string line;
    bool bad = false;
    // Control characters other than tab and line ends mark the input as unsuitable. The flag is
    // set while logicalLine pulls its lines, so it can be tested only after that call has
    // returned.
    auto next = [&]() -> const char * {
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return nullptr;
        for (const char *c = l; *c; ++c)
            if (static_cast<unsigned char>(*c) < 32 && *c != '\t' && *c != '\n' && *c != '\r') bad = true;
        return l;
    };
    // Tests up to five strings, and one failure rejects the input. If the input ends earlier, a
    // single good string is enough.
    while (good < 5 && logicalLine(next, line)) {
        if (bad || !TSslnCompatible(line.c_str())) return 0;
        ++good;
    }
    return good > 0 && !bad;
}

KVOR_MODULE_EXPORT int TSskipSLNFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    int len = 0;
    bool any = false;
    while (char *l = TSgetFileLine(&len, fi)) {
        std::string_view t = trim(l);
        if (t.empty()) continue;
        any = true;
        if (fcopy) TSwriteFileLine(l, fcopy, 0, errf);
        // The record ends with the first non-blank line that has no trailing backslash. Blank
        // lines are not copied.
        if (t.back() != '\\') {
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            return 1;
        }
    }
    (void)any;
    // Reached when no further line came. End of input is reported as the end of the data set,
    // anything else as an error status. errlev decides about the message alone, not about the
    // status.
    if (fi->status.eof) {
        fi->status.eor = EOR_DATASET;
        if (errlev) TSerror(errf, 26);
        return 0;
    }
    fi->status.error = 1;
    if (errlev) TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
    return 0;
}

KVOR_MODULE_EXPORT int TSreadSLNFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rhint, EnsP ep) {
    int len = 0;
    std::string line;
    // With nothing left to read, eof is set and no record is counted, unlike a string that fails
    // to parse.
    if (!logicalLine([&]() -> const char * { return TSgetFileLine(&len, fi); }, line)) {
        fi->status.eof = 1;
        return 0;
    }
    // a string that does not parse fails its record, which it has used up: the record end met is
    // the one the read asked for, so that no skip follows and the next read takes the next line
    auto passOver = [&]() {
        fi->status.rc++;
        fi->status.eor = rhint && rhint->readscope == READ_MOL ? EOR_MOL : EOR_ENS;
        return 0;
    };
    if (!TSslnCompatible(line.c_str())) return passOver();
    Graph g;
    if (!Parser(line, g).parse()) return passOver();
    // The parser made sure of whole tuples only. Demanding complete lists here lets the coordinate
    // loop below index by atom position without further tests.
    if (g.xy.size() && g.xy.size() != 2 * g.atoms.size()) return passOver();
    if (g.xyz.size() && g.xyz.size() != 3 * g.atoms.size()) return passOver();

    PropAccess oz, atype, chrg, iso, bisaro, bo, btype, acip, bcip, adl, bct, asearch, sym;
    TSinitPacs(errf, &oz, &atype, &chrg, &iso, &bisaro, &bo, &btype, &acip, &bcip, &adl, &bct, &asearch, &sym,
               nullptr);
    if (!g.atoms.empty() && !TSaddAtomChain(static_cast<int>(g.atoms.size()), ep, errf)) return 0;
    if (!TSattachMultiProp(ep, errf, (PropCode)A_ELEMENT, 0, &oz, (PropCode)A_TYPE, 0, &atype, (PropCode)A_NOM_CHARGE, 1,
                           &chrg, (PropCode)A_ISOTOPE, 1, &iso, (PropCode)B_ISAROMATIC, 1, &bisaro, (PropCode)B_ORDER, 1,
                           &bo, (PropCode)B_TYPE, 1, &btype, (PropCode)A_CIPSTEREO, 1, &acip, (PropCode)B_CIPSTEREO, 1,
                           &bcip, (PropCode)A_DLSTEREO, 1, &adl, (PropCode)B_CTSTEREO, 1, &bct, (PropCode)A_SEARCHINFO,
                           1, &asearch, (PropCode)A_SYMBOL, 0, &sym, (PropCode)0))
        return 0;
    std::vector<AtomP> list;
    list.reserve(g.atoms.size());
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
    // Entry i of list has to be atom i of the graph, since bonds and coordinates refer to atoms by
    // index. The test also fails if the ensemble already held other atoms.
    if (list.size() != g.atoms.size()) return 0;
    // These record which optional properties received a value other than 0; the others are removed
    // again at the end.
    bool anyIso = false, anyAcip = false, anyDl = false, anyBcip = false, anyCt = false, anyAro = false, anyAny = false;
    PropAccess qtot;
    TSinitPac(&qtot, errf);
    bool haveQ = false;
    for (const SAtom &a : g.atoms) haveQ = haveQ || a.hasQ;
    // The property is attached only if some atom gave fcharge=. An existing definition of another
    // type than double fails the read, because the values are stored through the double member.
    if (haveQ) {
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("A_QTOT"), 0);
        if (!ps) {
            ps = TScreatePropDefinition(reinterpret_cast<PropCode>("A_QTOT"), 1, nullptr);
            if (ps) ps->pvtype = P_DOUBLE;
        }
        if (!ps || ps->pvtype != P_DOUBLE || !TSattachPropPS(ps, ep, 1, errf, &qtot)) return 0;
    }
    const int fType = TSgetNamedFieldIndex(asearch.ps, "type");
    for (size_t i = 0; i < list.size(); ++i) {
        const SAtom &a = g.atoms[i];
        auto cp = reinterpret_cast<ChemobjP>(list[i]);
        I(cp, oz) = a.element;
        // The element table is indexed from 0, so carbon, element 6, is entry 5. An Any atom has
        // element 0 and gets an asterisk instead.
        setShort(V(cp, sym), a.any ? "*" : a.element >= 1 && a.element <= 103 ? eldata[a.element - 1].symbol : "");
        I(cp, atype) = a.any ? ATYPE_SEARCH : ATYPE_NORMAL;
        I(cp, chrg) = a.charge;
        I(cp, iso) = a.isotope;
        I(cp, acip) = a.cip;
        I(cp, adl) = a.dl;
        anyIso = anyIso || a.isotope;
        anyAcip = anyAcip || a.cip;
        anyDl = anyDl || a.dl;
        if (a.any) {
            anyAny = true;
            PropValue v{};
            // Writer::prepare looks for this same value 1 in the type field to write the atom as
            // Any, so the two places have to change together.
            v.l = 1;
            if (fType < 0 || !TSreplaceCompoundField(&asearch, cp, "type", &v, 1)) return 0;
        }
        if (a.hasQ) V(cp, qtot).d = a.q;
        if (!a.attrs.empty() && !setAttributes(ep, cp, a.attrs, errf)) return 0;
    }
    for (const SBond &b : g.bonds) {
        AtomP a1 = list[static_cast<size_t>(b.a1)], a2 = list[static_cast<size_t>(b.a2)];
        if (TSfindBond(a1, a2, &btype, BTYPE_NORMAL)) return 0;  // a second bond between two atoms
        BondP bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, b.order, 0, errf, &btype, &bo);
        // TSaddBond is given the addresses of the two pointers and so can change them; storing
        // them back keeps list usable for later bonds.
        list[static_cast<size_t>(b.a1)] = a1;
        list[static_cast<size_t>(b.a2)] = a2;
        if (!bp) return 0;
        I(bp, bisaro) = b.aromatic ? 1 : 0;
        I(bp, bcip) = b.cip;
        I(bp, bct) = b.ct;
        anyAro = anyAro || b.aromatic;
        anyBcip = anyBcip || b.cip;
        anyCt = anyCt || b.ct;
        if (!b.attrs.empty() && !setAttributes(ep, reinterpret_cast<ChemobjP>(bp), b.attrs, errf)) return 0;
    }
    if (g.hasRegid && !setEnsText(ep, E_IDENT, g.regid, errf)) return 0;
    if (g.hasName && !setEnsText(ep, E_NAME, g.name, errf)) return 0;
    if (g.hasType) {
        // the notation's structure type, in a definition of its own
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_*TYPE*"), 0);
        if (!ps) {
            ps = TScreatePropDefinition(reinterpret_cast<PropCode>("E_*TYPE*"), 1, nullptr);
            if (!ps) return 0;
            ps->pvtype = P_STRING;
            ps->pflags |= PFLAG_SYNTHETIC;
        }
        if (ps->pvtype != P_STRING || !setEnsText(ep, reinterpret_cast<PropCode>("E_*TYPE*"), g.type, errf)) return 0;
    }
    if (!g.attrs.empty() && !setAttributes(ep, reinterpret_cast<ChemobjP>(ep), g.attrs, errf)) return 0;
    for (int dim : {2, 3}) {
        const std::vector<double> &c = dim == 2 ? g.xy : g.xyz;
        if (c.empty()) continue;
        PropAccess pac;
        TSinitPac(&pac, errf);
        if (!TSattachProp(dim == 2 ? A_XY : A_XYZ, ep, 1, errf, &pac)) return 0;
        size_t i = 0;
        // Walks the atoms in the order in which they were created, so i is also the index of the
        // atom in the graph and in the flat list.
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next, ++i) {
            PropValue &v = V(cp, pac);
            if (dim == 2) {
                v.fp.fp_x = static_cast<float>(c[i * 2]);
                v.fp.fp_y = static_cast<float>(c[i * 2 + 1]);
                continue;
            }
            if (v.fv.size != 3 && !TSresizePropArray(&v, 3, P_FVEC, errf)) return 0;
            for (int k = 0; k < 3; ++k) v.fv.elements[k] = static_cast<float>(c[i * 3 + k]);
        }
    }
    TSsetEnsPropsValid(ep);
    // slots that received no value go again (by name: removing a slot renumbers the others)
    const std::pair<bool, PropCode> unused[] = {{anyAro, (PropCode)B_ISAROMATIC}, {anyIso, (PropCode)A_ISOTOPE},
                                                {anyAcip, (PropCode)A_CIPSTEREO}, {anyBcip, (PropCode)B_CIPSTEREO},
                                                {anyDl, (PropCode)A_DLSTEREO},   {anyCt, (PropCode)B_CTSTEREO},
                                                {anyAny, (PropCode)A_SEARCHINFO}};
    for (const auto &[used, pid] : unused)
        if (!used) TSzapProp(ep, pid, 0, 0, 0, errf);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

namespace {

// Writes one ensemble. prepare() must have returned true before write() is called, as it fills the
// accessors and the atom tables. index_ gives an atom's position in atoms_, which is also its
// position in anyAtom_ and state_. write() does not clear out_, order_ or closure_, so one object
// serves for one string.
class Writer {
public:
    Writer(EnsP ep, ErrorFuncP errf) : ep_(ep), errf_(errf) {}

    bool prepare() {
        TSinitPacs(errf_, &sym_, &atype_, &btype_, &bo_, &aro_, &chrg_, &elem_, &label_, &iso_, &qtot_, &acip_,
                   &bcip_, &adl_, &bct_, &search_, nullptr);
        if (!TSneedMulti(ep_, errf_, (PropCode)A_SYMBOL, 0u, &sym_, (PropCode)A_TYPE, 0u, &atype_, (PropCode)B_TYPE, 0u,
                         &btype_, (PropCode)B_ORDER, 0u, &bo_, (PropCode)B_ISAROMATIC, 0u, &aro_,
                         (PropCode)A_NOM_CHARGE, 0u, &chrg_, (PropCode)A_ELEMENT, 0u, &elem_, (PropCode)A_LABEL, 0u,
                         &label_, (PropCode)0))
            return false;
        // From here on the properties are optional: where one is not available its has flag stays
        // false, and its accessor must not be used.
        hasIso_ = TSneedValid(A_ISOTOPE, ep_, nullptr, &iso_) != 0;
        hasQ_ = TSneedValid(reinterpret_cast<PropCode>("A_QTOT"), ep_, nullptr, &qtot_) != 0;
        hasAcip_ = TSneedValid(A_CIPSTEREO, ep_, nullptr, &acip_) != 0;
        hasBcip_ = TSneedValid(B_CIPSTEREO, ep_, nullptr, &bcip_) != 0;
        hasDl_ = TSneedValid(A_DLSTEREO, ep_, nullptr, &adl_) != 0;
        hasCt_ = TSneedValid(B_CTSTEREO, ep_, nullptr, &bct_) != 0;
        hasSearch_ = TSneedValid(A_SEARCHINFO, ep_, nullptr, &search_) != 0;
        const int fType = hasSearch_ ? TSgetNamedFieldIndex(search_.ps, "type") : -1;
        for (ChemobjP a = ep_->a.first; a; a = a->next) {
            const int t = I(a, atype_);
            bool any = false;
            if (t == ATYPE_SEARCH && fType >= 0 && V(a, search_).c.fields) any = V(a, search_).c.fields[fType].l == 1;
            // Atoms of other types get no index. neighbour() returns -1 for them, which drops
            // their bonds from the output as well.
            if (t == ATYPE_NORMAL || any) {
                index_[a] = static_cast<int>(atoms_.size());
                atoms_.push_back(reinterpret_cast<AtomP>(a));
                anyAtom_.push_back(any);
            }
        }
        state_.assign(atoms_.size(), 0);
        return true;
    }

    // The SLN string of the ensemble, with continuation breaks; the atoms in output order.
    std::string write() {
        // Has to run before the first call of atom(), which uses closure_ to tell ring bonds from
        // those it walks along.
        findClosures();
        std::fill(state_.begin(), state_.end(), 0);
        bool first = true;
        for (size_t i = 0; i < atoms_.size(); ++i) {
            if (state_[i]) continue;
            // A hydrogen may stand before its heavy atom in the list. Starting a part with it
            // would take it out of that atom's hydrogen count.
            if (isHydrogenOfWritten(static_cast<int>(i))) continue;
            if (!first) put(".");
            first = false;
            atom(static_cast<int>(i), nullptr);
        }
        // hydrogen atoms left over (a lone H, H2)
        for (size_t i = 0; i < atoms_.size(); ++i) {
            if (state_[i]) continue;
            if (!first) put(".");
            first = false;
            atom(static_cast<int>(i), nullptr);
        }
        ensembleBlock();
        // no continuation at the very end
        while (out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\\\n") == 0) out_.resize(out_.size() - 2);
        return out_;
    }

private:
    EnsP ep_;
    ErrorFuncP errf_;
    PropAccess sym_, atype_, btype_, bo_, aro_, chrg_, elem_, label_, iso_, qtot_, acip_, bcip_, adl_, bct_, search_;
    bool hasIso_ = false, hasQ_ = false, hasAcip_ = false, hasBcip_ = false, hasDl_ = false, hasCt_ = false,
         hasSearch_ = false;
    std::unordered_map<ChemobjP, int> index_;
    std::vector<AtomP> atoms_;
    std::vector<char> anyAtom_, state_;  // state: 0 to write, 1 written
    std::unordered_map<BondP, char> closure_;
    std::vector<int> order_;  // atoms in output order
    std::string out_;
    size_t count_ = 0;

    void put(std::string_view s) {
        out_ += s;
        count_ += s.size();
    }
    void breakLine() {
        // Called between complete items, so symbols, numbers and texts are not split. A break
        // comes once more than 50 characters are pending, so a line can exceed that by its last
        // item. On reading, logicalLine joins the pieces again.
        if (count_ > 50) {
            out_ += "\\\n";
            count_ = 0;
        }
    }

    bool isHydrogen(int i) const { return I(atoms_[static_cast<size_t>(i)], elem_) == 1; }

    // A hydrogen atom written as a count of its one heavy neighbour.
    bool countedHydrogen(int h, int heavy) const {
        AtomP a = atoms_[static_cast<size_t>(h)];
        if (!isHydrogen(h) || isHydrogen(heavy)) return false;
        // A count cannot express a charge, an isotope or a second bond, so a hydrogen with one of
        // these is written as an atom of its own.
        if (I(a, chrg_) || (hasIso_ && I(a, iso_))) return false;
        int n = 0;
        for (int k = 0; k < a->nabonds; ++k)
            if (a->bonds[k] && (I(a->bonds[k], btype_) & BTYPE_NORMAL)) ++n;
        return n == 1;
    }

    bool isHydrogenOfWritten(int i) const {
        // hydrogen atoms counted at a neighbour are written there
        AtomP a = atoms_[static_cast<size_t>(i)];
        if (!isHydrogen(i)) return false;
        for (int k = 0; k < a->nabonds; ++k) {
            int o = neighbour(a->bonds[k], a);
            if (o >= 0 && countedHydrogen(i, o)) return true;
        }
        return false;
    }

    int neighbour(BondP bp, AtomP a) const {
        // The result is -1 for a null bond, a bond that is not normal or does not join exactly two
        // atoms, and a partner that is not written.
        if (!bp || !(I(bp, btype_) & BTYPE_NORMAL) || bp->nbatoms != 2) return -1;
        AtomP o = bp->atoms[0] == a ? bp->atoms[1] : bp->atoms[0];
        auto it = index_.find(reinterpret_cast<ChemobjP>(o));
        return it == index_.end() ? -1 : it->second;
    }

    // Ring-closure bonds: the bonds a depth-first walk meets to atoms already visited (iterative).
    void findClosures() {
        std::vector<char> seen(atoms_.size(), 0);
        std::unordered_map<BondP, char> tree;
        for (size_t s = 0; s < atoms_.size(); ++s) {
            if (seen[s]) continue;
            std::vector<std::pair<int, int>> stack{{static_cast<int>(s), 0}};
            seen[s] = 1;
            while (!stack.empty()) {
                auto &[i, k] = stack.back();
                AtomP a = atoms_[static_cast<size_t>(i)];
                if (k >= a->nabonds) {
                    stack.pop_back();
                    continue;
                }
                // k is advanced before the push below, because push_back may move the pair that i
                // and k refer to.
                BondP bp = a->bonds[k++];
                const int o = neighbour(bp, a);
                // The bond just walked is in tree, so it is not mistaken for a ring bond when seen
                // from its other end. In a ring of atoms 0, 1 and 2, the bonds 0-1 and 1-2 go into
                // tree and 2-0 becomes the one closure.
                if (o < 0 || tree.count(bp) || closure_.count(bp)) continue;
                if (seen[static_cast<size_t>(o)]) {
                    closure_[bp] = 1;
                    continue;
                }
                tree[bp] = 1;
                seen[static_cast<size_t>(o)] = 1;
                stack.push_back({o, 0});
            }
        }
    }

    std::string bondText(BondP bp) const {
        std::string s;
        // The aromatic flag takes precedence over the order. A single bond gets no symbol, because
        // the parser joins adjoining atoms by one.
        if (I(bp, aro_))
            s = ":";
        else if (I(bp, bo_) == 2)
            s = "=";
        else if (I(bp, bo_) == 3)
            s = "#";
        else if (I(bp, bo_) == 0)
            s = ".";
        std::string items;
        // The signs match those set in bondBracket: a double bond with cip 1 and ct 1 gives
        // =[S=Z;S=T].
        if (hasBcip_ && I(bp, bcip_)) items = I(bp, bcip_) < 0 ? "S=E" : "S=Z";
        if (hasCt_ && I(bp, bct_)) items += std::string(items.empty() ? "" : ";") + (I(bp, bct_) < 0 ? "S=C" : "S=T");
        if (!items.empty()) s += "[" + items + "]";
        return s;
    }

    // One atom and everything reached from it; the last branch continues the chain (loop).
    void atom(int i, BondP from) {
        for (;;) {
            AtomP a = atoms_[static_cast<size_t>(i)];
            state_[static_cast<size_t>(i)] = 1;
            order_.push_back(i);
            put(anyAtom_[static_cast<size_t>(i)] ? "Any" : shortText(V(a, sym_)).c_str());
            int hcount = 0;
            bool opens = false;
            std::vector<std::pair<BondP, int>> next;  // branches and closures, in bond order
            for (int k = 0; k < a->nabonds; ++k) {
                BondP bp = a->bonds[k];
                if (bp == from) continue;
                const int o = neighbour(bp, a);
                if (o < 0) continue;
                if (closure_.count(bp)) {
                    // The end written first carries the id and the later one writes the @, so the
                    // parser meets the id before its use.
                    if (!state_[static_cast<size_t>(o)]) opens = true;
                    else next.push_back({bp, o});
                    continue;
                }
                if (state_[static_cast<size_t>(o)]) continue;
                if (countedHydrogen(o, i)) {
                    ++hcount;
                    // Counted hydrogens enter order_ directly behind their heavy atom, which is
                    // the numbering the parser gives them, so coordinate lists line up on reading.
                    state_[static_cast<size_t>(o)] = 1;
                    order_.push_back(o);
                    continue;
                }
                next.push_back({bp, o});
            }
            std::string items;
            char buf[64];
            if (opens) {
                snprintf(buf, sizeof buf, "%ld", static_cast<long>(I(a, label_)));
                items = buf;
            }
            auto item = [&](const std::string &t) {
                // The first item after an id is set off by a colon, later ones by semicolons. With
                // id 3, charge 1 and isotope 13, items grows from 3 to 3:+1 and then to 3:+1;I=13.
                if (!items.empty()) items += opens && items.find_first_of(":;") == std::string::npos ? ":" : ";";
                items += t;
            };
            const int q = static_cast<int8_t>(I(a, chrg_));
            if (q) {
                // The format prints the sign of positive charges too, and atomBracket needs it to
                // recognise a charge.
                snprintf(buf, sizeof buf, "%+d", q);
                item(buf);
            }
            if (hasIso_ && I(a, iso_)) {
                snprintf(buf, sizeof buf, "I=%d", I(a, iso_));
                item(buf);
            }
            if (hasAcip_ && I(a, acip_)) item(I(a, acip_) < 1 ? "S=S" : "S=R");
            if (hasDl_ && I(a, adl_)) item(I(a, adl_) < 1 ? "S=L" : "S=D");
            if (hasQ_) {
                snprintf(buf, sizeof buf, "fcharge=%.4f", V(a, qtot_).d);
                item(buf);
            }
            if (!items.empty()) put("[" + items + "]");
            if (hcount == 1) put("H");
            if (hcount > 1) {
                snprintf(buf, sizeof buf, "H%d", hcount);
                put(buf);
            }
            // closures to written atoms first, then branches; each but the last in parentheses
            std::vector<std::pair<BondP, int>> closes, branches;
            for (auto &n : next) (closure_.count(n.first) ? closes : branches).push_back(n);
            // With closures in front, a branch, if there is one, comes last and can continue the
            // chain without parentheses.
            std::vector<std::pair<BondP, int>> all = closes;
            all.insert(all.end(), branches.begin(), branches.end());
            int last = -1;
            BondP lastBond = nullptr;
            for (size_t k = 0; k < all.size(); ++k) {
                auto [bp, o] = all[k];
                const bool isClosure = closure_.count(bp) != 0;
                if (!isClosure && state_[static_cast<size_t>(o)]) continue;  // reached by an earlier branch
                const bool lastOne = k + 1 == all.size();
                if (isClosure) {
                    std::string t = bondText(bp);
                    snprintf(buf, sizeof buf, "@%ld", static_cast<long>(I(atoms_[static_cast<size_t>(o)], label_)));
                    t += buf;
                    put(lastOne ? t : "(" + t + ")");
                    breakLine();
                    continue;
                }
                // Going on in the loop keeps recursion to side branches: an unbranched chain of
                // 10000 atoms needs a single call.
                if (lastOne) {
                    put(bondText(bp));
                    last = o;
                    lastBond = bp;
                    break;
                }
                // The bond symbol goes inside the parenthesis, where Parser::chain looks for it,
                // as in C(=O).
                put("(" + bondText(bp));
                atom(o, bp);
                put(")");
                breakLine();
            }
            breakLine();
            // Nothing is left to continue with, either because no entries remained or because the
            // last one was a closure.
            if (last < 0) return;
            i = last;
            from = lastBond;
        }
    }

    void ensembleBlock() {
        PropAccess ident, name, type, xy, xyz;
        TSinitPacs(errf_, &ident, &name, &type, &xy, &xyz, nullptr);
        std::vector<std::string> items;
        auto text = [&](PropAccess &pac, const char *key) {
            const char *v = V(ep_, pac).s ? V(ep_, pac).s : "";
            std::string t(v);
            while (!t.empty() && isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
            for (char &c : t)
                if (c == ';' || c == '>' || c == '\n' || c == '\r') c = ' ';
            items.push_back(std::string(key) + "=" + t);
        };
        if (TSneedValid(E_IDENT, ep_, nullptr, &ident) && V(ep_, ident).s) text(ident, "regid");
        if (TSneedValid(E_NAME, ep_, nullptr, &name) && V(ep_, name).s) text(name, "name");
        PropStaticP tps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_*TYPE*"), 0);
        if (tps && TSneedValidPS(tps, ep_, nullptr, &type) && tps->pvtype == P_STRING && V(ep_, type).s)
            text(type, "type");
        const bool has2 = TSneedValid(A_XY, ep_, nullptr, &xy) != 0;
        const bool has3 = TSneedValid(A_XYZ, ep_, nullptr, &xyz) != 0;
        if (items.empty() && !has2 && !has3) return;
        put("<");
        bool firstItem = true;
        for (const std::string &t : items) {
            if (!firstItem) put(";");
            firstItem = false;
            put(t);
            breakLine();
        }
        for (int dim : {2, 3}) {
            if ((dim == 2 && !has2) || (dim == 3 && !has3)) continue;
            PropAccess &pac = dim == 2 ? xy : xyz;
            if (!firstItem) put(";");
            firstItem = false;
            put(dim == 2 ? "coord2d=" : "coord3d=");
            // Follows order_ rather than atoms_, because the tuples have no ids and must match the
            // sequence of atoms in the text.
            for (size_t k = 0; k < order_.size(); ++k) {
                const PropValue &pv = V(atoms_[static_cast<size_t>(order_[k])], pac);
                // Components that are not stored stay 0, so the atom still gets a full tuple and
                // the list keeps its length.
                double c[3] = {0, 0, 0};
                if (dim == 2) {
                    c[0] = pv.fp.fp_x;
                    c[1] = pv.fp.fp_y;
                } else {
                    for (uint32_t m = 0; m < 3 && m < pv.fv.size && pv.fv.elements; ++m) c[m] = pv.fv.elements[m];
                }
                char buf[128];
                if (dim == 2)
                    snprintf(buf, sizeof buf, "(%.4f,%.4f)", c[0], c[1]);
                else
                    snprintf(buf, sizeof buf, "(%.4f,%.4f,%.4f)", c[0], c[1], c[2]);
                if (k) put(",");
                put(buf);
                breakLine();
            }
        }
        put(">");
    }
};

}  // namespace

KVOR_MODULE_EXPORT int TSwriteSLNFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    Writer w(ep, errf);
    if (!w.prepare()) return 0;
    // The text may span several physical lines joined by backslashes; it is handed over in one
    // call, and the record is counted only after that succeeded.
    const std::string text = w.write() + "\n";
    if (!TSwriteFileLine(text.c_str(), fi, 0, errf)) return 0;
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab sln_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("SLN", "1.0", 892512000, 117, "`SLN' line notation file format extension"),
    .official = const_cast<char *>("F_SLN"),
    .recog = const_cast<char *>("sln"),
    .mimetype = const_cast<char *>("chemical/x-sybyl-linenotation"),
    .suftyp = {{const_cast<char *>("sln"), FILE_MOLECULE}},
    .skip_function = TSskipSLNFile,
    .read_record_function = TSreadSLNFile,
    .write_record_function = TSwriteSLNFile,
    .check_function = TScheckSLNFile,
    .flags = 0,
};
