// SMARTS patterns: the compiler that turns a SMARTS text into a query ensemble with an expression
// per atom and bond, the evaluation of those expressions (recursive patterns included) on target
// atoms and bonds during a substructure search, and prepared patterns.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chem/percutil.h"
#include "chem/ssearchint.h"
#include "chem/tselement.h"
#include "chem/tssearch.h"
#include "chem/tsstereo.h"
#include "io/tssmiles.h"

namespace kvor::ss {

namespace {

constexpr int kSyntax = 138;       // "Syntax error in smiles string"
constexpr int kUnclosed = 204;     // "Unclosed ring descriptor %d"
constexpr int kMaxNesting = 16;    // recursive patterns inside recursive patterns
constexpr size_t kMaxText = 100000;
constexpr int kMaxCount = 1000;    // largest count a primitive takes

enum NodeKind : uint8_t { N_PRIM, N_NOT, N_AND, N_OR };

enum Prim : uint8_t {
    // atoms
    P_TRUE,
    P_ELEMENT,     // atomic number
    P_AROMATIC,
    P_ALIPHATIC,
    P_DEGREE,      // D: non-hydrogen neighbours
    P_TOTALDEG,    // X: all neighbours, hydrogens included
    P_HTOTAL,      // H and h<n>: hydrogens
    P_HASH,        // h alone: some hydrogen
    P_RINGCOUNT,   // R<n>
    P_INRING,      // R, r, !R0
    P_RINGSIZE,    // r<n>: smallest ring
    P_RINGBONDS,   // x<n>
    P_HASRINGBOND, // x alone
    P_VALENCE,     // v<n>
    P_CHARGE,
    P_ISOTOPE,
    P_RECURSIVE,   // $(...): pattern index
    // bonds
    P_SINGLE,
    P_DOUBLE,
    P_TRIPLE,
    P_AROBOND,
    P_ANYBOND,
    P_RINGBOND,
    P_DEFAULTBOND  // single or aromatic
};

struct Node {
    uint8_t kind;
    uint8_t prim;
    int32_t val;
    int32_t a, b;  // operands
};

}  // namespace

struct PAtom {
    int expr = -1;
    bool admitsH = false;   // the expression names hydrogen: it may match a hydrogen atom
    int parity = 0;         // -1 "@", +1 "@@"
    int element = 0;        // the element the expression fixes, 0 when none
    int charge = 0;
    int hcount = -1;        // hydrogen count the expression fixes, -1 when none
    std::vector<int> order; // neighbour atoms in written order; -2 stands for the bracket hydrogens
    bool fromprev = false;  // the first neighbour is the preceding atom
};

struct PBond {
    int a1, a2;
    int expr;
    int order = 1;
    int dir = 0;
};

struct Pattern {
    std::vector<PAtom> atoms;
    std::vector<PBond> bonds;
    std::vector<std::vector<std::pair<int, int>>> adj;  // (bond, other atom) per atom
    std::vector<int> visit;                             // matching order
    std::vector<int> parent, parentbond;                // in that order's tree; -1 starts a component
};

struct SmartsQuery {
    std::vector<Node> nodes;
    Pattern top;
    std::vector<Pattern> rec;
    std::vector<int> ensatom;     // query ensemble atom (list order) -> top-level atom, or -1 (added hydrogen)
    std::vector<int> ensbond;     // query ensemble bond -> top-level bond, or -1
    bool needs_ringsize = false;
    bool needs_isotope = false;
};

namespace {

// ---- The compiler ----

class Compiler {
public:
    Compiler(const char *text, SmartsQuery &q) : s_(text), q_(q) {}

    bool run() {
        if (strlen(s_) > kMaxText) return false;
        if (!pattern(q_.top, 0)) return false;
        return s_[pos_] == 0;
    }
    int unclosed() const { return unclosed_; }

private:
    const char *s_;
    size_t pos_ = 0;
    SmartsQuery &q_;
    int unclosed_ = -1;

    char peek(size_t k = 0) const { return s_[pos_ + k]; }

    int node(uint8_t kind, uint8_t prim, int32_t val, int32_t a = -1, int32_t b = -1) {
        q_.nodes.push_back(Node{kind, prim, val, a, b});
        return (int)q_.nodes.size() - 1;
    }
    int prim(uint8_t p, int32_t v = 0) { return node(N_PRIM, p, v); }
    int both(uint8_t kind, int a, int b) { return a < 0 ? b : b < 0 ? a : node(kind, 0, 0, a, b); }

    bool number(int &n) {
        if (!isdigit((unsigned char)peek())) return false;
        long v = 0;
        while (isdigit((unsigned char)peek())) {
            v = v * 10 + (peek() - '0');
            if (v > kMaxCount * 100) return false;
            ++pos_;
        }
        n = (int)v;
        return true;
    }
    int countOr(int dflt) {
        int n = dflt;
        if (isdigit((unsigned char)peek()) && !number(n)) return -1;
        return n > kMaxCount ? -1 : n;
    }

    static int elementOf(const char *sym) {
        if (!strcmp(sym, "D") || !strcmp(sym, "T")) return 0;
        int type = 0, el = 0, iso = 0;
        if (!TSdecodeAtomSymbol(sym, 0, &type, &el, &iso, nullptr) || type != ATYPE_NORMAL || el <= 0 || iso) return 0;
        return el;
    }

    // An element with its aromaticity: "c" is aromatic carbon, "C" aliphatic carbon.
    int typedElement(int el, bool aromatic, PAtom &atom) {
        atom.element = el;
        return node(N_AND, 0, 0, prim(P_ELEMENT, el), prim(aromatic ? P_AROMATIC : P_ALIPHATIC));
    }

    // ---- atom expressions in brackets ----

    int primitive(PAtom &atom, int depth) {
        const char c = peek();
        if (isdigit((unsigned char)c)) {
            int n = 0;
            if (!number(n) || n > 9999) return -1;
            q_.needs_isotope = true;
            return prim(P_ISOTOPE, n);
        }
        if (c == '*') {
            ++pos_;
            return prim(P_TRUE);
        }
        if (c == '#') {
            ++pos_;
            int n = 0;
            if (!number(n) || n < 0 || n > 200) return -1;
            return prim(P_ELEMENT, n);
        }
        if (c == '$') {
            if (peek(1) != '(' || depth >= kMaxNesting) return -1;
            pos_ += 2;
            q_.rec.emplace_back();
            const int idx = (int)q_.rec.size() - 1;
            Pattern sub;
            if (!pattern(sub, depth + 1) || peek() != ')' || sub.atoms.empty()) return -1;
            ++pos_;
            q_.rec[(size_t)idx] = std::move(sub);
            return prim(P_RECURSIVE, idx);
        }
        if (c == '+' || c == '-') {
            const int sign = c == '+' ? 1 : -1;
            ++pos_;
            int n = 1;
            if (isdigit((unsigned char)peek())) {
                if (!number(n) || n > 32) return -1;
            } else {
                while (peek() == c && n < 32) {
                    ++n;
                    ++pos_;
                }
            }
            atom.charge = sign * n;
            return prim(P_CHARGE, sign * n);
        }
        if (c == '@') {
            ++pos_;
            int par = -1;
            if (peek() == '@') {
                par = 1;
                ++pos_;
            } else if (peek() == '?') {
                par = 0;
                ++pos_;
            } else if (!strncmp(s_ + pos_, "TH", 2) || !strncmp(s_ + pos_, "AL", 2) || !strncmp(s_ + pos_, "SP", 2) ||
                       !strncmp(s_ + pos_, "TB", 2) || !strncmp(s_ + pos_, "OH", 2)) {
                pos_ += 2;
                int n = 0;
                if (!number(n)) return -1;
                par = n == 2 ? 1 : -1;
            }
            if (peek() == '?') ++pos_;
            atom.parity = par;
            return prim(P_TRUE);
        }
        if (c == ':') {  // atom map number: no part of the query
            ++pos_;
            int n = 0;
            if (!number(n)) return -1;
            return prim(P_TRUE);
        }
        if (islower((unsigned char)c)) {
            static const char *kTwo[] = {"se", "as", "te"};
            for (const char *t : kTwo)
                if (!strncmp(s_ + pos_, t, 2)) {
                    char up[3] = {(char)toupper((unsigned char)t[0]), t[1], 0};
                    pos_ += 2;
                    return typedElement(elementOf(up), true, atom);
                }
            if (strchr("cnospb", c)) {
                char up[2] = {(char)toupper((unsigned char)c), 0};
                ++pos_;
                return typedElement(elementOf(up), true, atom);
            }
            ++pos_;
            switch (c) {
                case 'a': return prim(P_AROMATIC);
                case 'h': {
                    if (!isdigit((unsigned char)peek())) return prim(P_HASH);
                    const int n = countOr(1);
                    return n < 0 ? -1 : prim(P_HTOTAL, n);
                }
                case 'r': {
                    if (!isdigit((unsigned char)peek())) return prim(P_INRING);
                    const int n = countOr(1);
                    if (n < 0) return -1;
                    q_.needs_ringsize = n > 0;
                    return n == 0 ? node(N_NOT, 0, 0, prim(P_INRING)) : prim(P_RINGSIZE, n);
                }
                case 'x': {
                    if (!isdigit((unsigned char)peek())) return prim(P_HASRINGBOND);
                    const int n = countOr(1);
                    return n < 0 ? -1 : prim(P_RINGBONDS, n);
                }
                case 'v': {
                    const int n = countOr(1);
                    return n < 0 ? -1 : prim(P_VALENCE, n);
                }
                default: return -1;
            }
        }
        if (isupper((unsigned char)c)) {
            // a two-letter element symbol wins over a letter and a primitive
            if (islower((unsigned char)peek(1))) {
                char two[3] = {c, peek(1), 0};
                if (const int el = elementOf(two)) {
                    pos_ += 2;
                    return typedElement(el, false, atom);
                }
            }
            ++pos_;
            switch (c) {
                case 'A': return prim(P_ALIPHATIC);
                case 'D': {
                    const int n = countOr(1);
                    return n < 0 ? -1 : prim(P_DEGREE, n);
                }
                case 'X': {
                    const int n = countOr(1);
                    return n < 0 ? -1 : prim(P_TOTALDEG, n);
                }
                case 'H': {
                    const int n = countOr(1);
                    if (n < 0) return -1;
                    atom.hcount = n;
                    return prim(P_HTOTAL, n);
                }
                case 'R': {
                    if (!isdigit((unsigned char)peek())) return prim(P_INRING);
                    const int n = countOr(1);
                    return n < 0 ? -1 : prim(P_RINGCOUNT, n);
                }
                default: {
                    char one[2] = {c, 0};
                    const int el = elementOf(one);
                    return el ? typedElement(el, false, atom) : -1;
                }
            }
        }
        return -1;
    }

    int notExpr(PAtom &atom, int depth) {
        if (peek() == '!') {
            ++pos_;
            const int e = notExpr(atom, depth);
            return e < 0 ? -1 : node(N_NOT, 0, 0, e);
        }
        return primitive(atom, depth);
    }
    // juxtaposition and "&"
    int highAnd(PAtom &atom, int depth) {
        int e = notExpr(atom, depth);
        if (e < 0) return -1;
        for (;;) {
            const char c = peek();
            if (c == '&') ++pos_;
            else if (!c || c == ',' || c == ';' || c == ']') return e;
            const int f = notExpr(atom, depth);
            if (f < 0) return -1;
            e = node(N_AND, 0, 0, e, f);
        }
    }
    int orExpr(PAtom &atom, int depth) {
        int e = highAnd(atom, depth);
        while (e >= 0 && peek() == ',') {
            ++pos_;
            const int f = highAnd(atom, depth);
            if (f < 0) return -1;
            e = node(N_OR, 0, 0, e, f);
        }
        return e;
    }
    int lowAnd(PAtom &atom, int depth) {
        int e = orExpr(atom, depth);
        while (e >= 0 && peek() == ';') {
            ++pos_;
            const int f = orExpr(atom, depth);
            if (f < 0) return -1;
            e = node(N_AND, 0, 0, e, f);
        }
        return e;
    }

    // "[H]", "[2H]", "[H+]" and the like name a hydrogen atom; elsewhere H is a count.
    bool hydrogenAtom() const {
        size_t p = pos_;
        while (isdigit((unsigned char)s_[p])) ++p;
        if (s_[p] != 'H') return false;
        ++p;
        if (s_[p] == '+' || s_[p] == '-') {
            const char sign = s_[p];
            while (s_[p] == sign) ++p;
            while (isdigit((unsigned char)s_[p])) ++p;
        }
        if (s_[p] == ':') {
            ++p;
            while (isdigit((unsigned char)s_[p])) ++p;
        }
        return s_[p] == ']';
    }

    bool bracketAtom(PAtom &atom, int depth) {
        ++pos_;  // "["
        if (hydrogenAtom()) {
            int e = -1;
            if (isdigit((unsigned char)peek())) {
                int n = 0;
                if (!number(n) || n > 9999) return false;
                q_.needs_isotope = true;
                e = prim(P_ISOTOPE, n);
            }
            ++pos_;  // "H"
            atom.element = 1;
            e = both(N_AND, e, prim(P_ELEMENT, 1));
            if (peek() == '+' || peek() == '-') {
                const int c = primitive(atom, depth);
                if (c < 0) return false;
                e = both(N_AND, e, c);
            }
            if (peek() == ':') {
                ++pos_;
                int n = 0;
                if (!number(n)) return false;
            }
            atom.expr = e;
        } else {
            atom.expr = lowAnd(atom, depth);
            if (atom.expr < 0) return false;
        }
        if (peek() != ']') return false;
        ++pos_;
        return true;
    }

    bool plainAtom(PAtom &atom) {
        const char c = peek();
        if (c == '*') {
            ++pos_;
            atom.expr = prim(P_TRUE);
            return true;
        }
        if (c == 'a') {
            ++pos_;
            atom.expr = prim(P_AROMATIC);
            return true;
        }
        if (c == 'A') {
            ++pos_;
            atom.expr = prim(P_ALIPHATIC);
            return true;
        }
        if ((c == 'C' && peek(1) == 'l') || (c == 'B' && peek(1) == 'r')) {
            pos_ += 2;
            atom.expr = typedElement(c == 'C' ? 17 : 35, false, atom);
            return true;
        }
        if (c && strchr("BCNOPSFI", c)) {
            ++pos_;
            char one[2] = {c, 0};
            atom.expr = typedElement(elementOf(one), false, atom);
            return true;
        }
        if (c && strchr("bcnops", c)) {
            ++pos_;
            char one[2] = {(char)toupper((unsigned char)c), 0};
            atom.expr = typedElement(elementOf(one), true, atom);
            return true;
        }
        return false;
    }

    // ---- bond expressions ----

    static bool bondChar(char c) { return c && strchr("-=#:~@/\\!&,;", c); }

    int bondPrimitive(int &dir) {
        const char c = peek();
        ++pos_;
        switch (c) {
            case '-': return prim(P_SINGLE);
            case '=': return prim(P_DOUBLE);
            case '#': return prim(P_TRIPLE);
            case ':': return prim(P_AROBOND);
            case '~': return prim(P_ANYBOND);
            case '@': return prim(P_RINGBOND);
            case '/': case '\\':
                dir = c == '/' ? 1 : -1;
                if (peek() == '?') ++pos_;
                return prim(P_SINGLE);
            default: return -1;
        }
    }
    int bondNot(int &dir) {
        if (peek() == '!') {
            ++pos_;
            const int e = bondNot(dir);
            return e < 0 ? -1 : node(N_NOT, 0, 0, e);
        }
        return bondPrimitive(dir);
    }
    static bool bondPrimChar(char c) { return c && strchr("-=#:~@/\\!", c); }
    int bondHighAnd(int &dir) {
        int e = bondNot(dir);
        while (e >= 0 && (peek() == '&' || bondPrimChar(peek()))) {
            if (peek() == '&') ++pos_;
            const int f = bondNot(dir);
            if (f < 0) return -1;
            e = node(N_AND, 0, 0, e, f);
        }
        return e;
    }
    int bondOr(int &dir) {
        int e = bondHighAnd(dir);
        while (e >= 0 && peek() == ',') {
            ++pos_;
            const int f = bondHighAnd(dir);
            if (f < 0) return -1;
            e = node(N_OR, 0, 0, e, f);
        }
        return e;
    }
    int bondExpr(int &dir) {
        int e = bondOr(dir);
        while (e >= 0 && peek() == ';') {
            ++pos_;
            const int f = bondOr(dir);
            if (f < 0) return -1;
            e = node(N_AND, 0, 0, e, f);
        }
        return e;
    }

    // The order a bond of the query ensemble gets: that of a lone single, double or triple primitive.
    int simpleOrder(int e) const {
        if (e < 0) return 1;
        const Node &n = q_.nodes[(size_t)e];
        if (n.kind != N_PRIM) return 1;
        return n.prim == P_DOUBLE ? 2 : n.prim == P_TRIPLE ? 3 : 1;
    }

    // A whole pattern, up to the end of the text or (inside $(...)) the closing ")".
    bool pattern(Pattern &P, int depth) {
        int prev = -1, bond = -1, dir = 0;
        bool havebond = false;
        std::vector<int> branches;
        struct Open {
            int atom, bond, dir;
        };
        std::map<int, Open> rings;
        bool atomsSeen = false;
        for (;;) {
            const char c = peek();
            if (!c) break;
            if (c == ')') {
                if (branches.empty()) {
                    if (depth > 0) break;
                    return false;
                }
                if (havebond) return false;
                prev = branches.back();
                branches.pop_back();
                ++pos_;
                continue;
            }
            if (c == '(') {
                if (prev < 0 || havebond) return false;
                branches.push_back(prev);
                ++pos_;
                continue;
            }
            if (c == '.') {
                if (havebond || !branches.empty()) return false;
                prev = -1;
                ++pos_;
                continue;
            }
            if (bondChar(c)) {
                if (prev < 0 || havebond) return false;
                dir = 0;
                bond = bondExpr(dir);
                if (bond < 0) return false;
                havebond = true;
                continue;
            }
            if (isdigit((unsigned char)c) || c == '%') {
                if (prev < 0) return false;
                int ring;
                if (c == '%') {
                    if (!isdigit((unsigned char)peek(1)) || !isdigit((unsigned char)peek(2))) return false;
                    ring = (peek(1) - '0') * 10 + (peek(2) - '0');
                    pos_ += 3;
                } else {
                    ring = c - '0';
                    ++pos_;
                }
                auto it = rings.find(ring);
                if (it == rings.end()) {
                    rings[ring] = Open{prev, havebond ? bond : -1, havebond ? dir : 0};
                    P.atoms[(size_t)prev].order.push_back(-1000 - ring);
                } else {
                    const Open o = it->second;
                    rings.erase(it);
                    if (o.atom == prev) return false;
                    for (const PBond &b : P.bonds)
                        if ((b.a1 == o.atom && b.a2 == prev) || (b.a1 == prev && b.a2 == o.atom)) return false;
                    const int e = havebond ? bond : o.bond;
                    const int d = havebond ? dir : o.dir;
                    // the bond takes the place of the ring number in the opening atom's order
                    P.bonds.push_back(PBond{o.atom, prev, e < 0 ? prim(P_DEFAULTBOND) : e,
                                            simpleOrder(e), d});
                    for (int &x : P.atoms[(size_t)o.atom].order)
                        if (x == -1000 - ring) x = prev;
                    P.atoms[(size_t)prev].order.push_back(o.atom);
                }
                havebond = false;
                bond = -1;
                continue;
            }
            // an atom
            if ((int)P.atoms.size() >= SS_MAX_QUERY) return false;
            PAtom atom;
            if (c == '[') {
                if (!bracketAtom(atom, depth)) return false;
            } else if (!plainAtom(atom)) {
                return false;
            }
            // written order of the neighbours: the preceding atom, the bracket hydrogens, then
            // ring closures and the atoms that follow
            if (prev >= 0) atom.order.push_back(prev);
            atom.fromprev = prev >= 0;
            if (atom.parity && atom.hcount > 0) atom.order.push_back(-2);
            P.atoms.push_back(std::move(atom));
            const int idx = (int)P.atoms.size() - 1;
            if (prev >= 0) {
                const int e = havebond ? bond : -1;
                P.bonds.push_back(PBond{prev, idx, e < 0 ? prim(P_DEFAULTBOND) : e, simpleOrder(e), havebond ? dir : 0});
                P.atoms[(size_t)prev].order.push_back(idx);
            } else if (havebond) {
                return false;
            }
            havebond = false;
            bond = -1;
            prev = idx;
            atomsSeen = true;
        }
        if (!branches.empty() || havebond) return false;
        if (!rings.empty()) {
            unclosed_ = rings.begin()->first;
            return false;
        }
        if (!atomsSeen && depth == 0) return true;
        finish(P);
        return true;
    }

    // Adjacency, hydrogen admission and the matching order of a pattern.
    void finish(Pattern &P) {
        const size_t n = P.atoms.size();
        P.adj.assign(n, {});
        for (size_t b = 0; b < P.bonds.size(); ++b) {
            P.adj[(size_t)P.bonds[b].a1].push_back({(int)b, P.bonds[b].a2});
            P.adj[(size_t)P.bonds[b].a2].push_back({(int)b, P.bonds[b].a1});
        }
        for (PAtom &a : P.atoms) a.admitsH = namesHydrogen(a.expr, false);
        P.parent.assign(n, -1);
        P.parentbond.assign(n, -1);
        std::vector<char> seen(n, 0);
        P.visit.clear();
        for (size_t s = 0; s < n; ++s) {
            if (seen[s]) continue;
            seen[s] = 1;
            size_t head = P.visit.size();
            P.visit.push_back((int)s);
            while (head < P.visit.size()) {
                const int a = P.visit[head++];
                for (auto [b, o] : P.adj[(size_t)a]) {
                    if (seen[(size_t)o]) continue;
                    seen[(size_t)o] = 1;
                    P.parent[(size_t)o] = a;
                    P.parentbond[(size_t)o] = b;
                    P.visit.push_back(o);
                }
            }
        }
    }

    bool namesHydrogen(int e, bool negated) const {
        if (e < 0) return false;
        const Node &n = q_.nodes[(size_t)e];
        switch (n.kind) {
            case N_PRIM: return !negated && n.prim == P_ELEMENT && n.val == 1;
            case N_NOT: return namesHydrogen(n.a, !negated);
            default: return namesHydrogen(n.a, negated) || namesHydrogen(n.b, negated);
        }
    }
};

// ---- The query ensemble ----

// The descriptor of a centre from the parity as written and its neighbours' labels in written
// order (a missing neighbour, the implicit hydrogen, stands after the preceding atom with the
// centre's own label), as the SMILES reader stores it.
int descriptor(int parity, std::vector<int> labels, int self, bool fromprev) {
    if (labels.size() == 3) labels.insert(labels.begin() + (fromprev ? 1 : 0), self);
    if (labels.size() != 4) return 0;
    return parity * TSparitySort(labels.data(), 4);
}

EnsP buildEnsemble(SmartsQuery &q, int handle, ErrorFuncP errf) {
    Pattern &P = q.top;
    // hydrogens of chiral bracket atoms become atoms of their own, so the centre has its four ligands
    std::vector<int> extraH(P.atoms.size(), 0);
    size_t natoms = P.atoms.size(), nbonds = P.bonds.size();
    std::vector<int> degree(P.atoms.size(), 0);
    for (const PBond &b : P.bonds) ++degree[(size_t)b.a1], ++degree[(size_t)b.a2];
    for (size_t i = 0; i < P.atoms.size(); ++i)
        if (P.atoms[i].parity && P.atoms[i].hcount > 0 && P.atoms[i].hcount + degree[i] <= 4) {
            extraH[i] = P.atoms[i].hcount;
            natoms += (size_t)extraH[i];
            nbonds += (size_t)extraH[i];
        }
    EnsP ep = TScreateEns(errf, handle);
    if (!ep) return nullptr;
    auto fail = [&]() -> EnsP {
        TSdestroyEns(ep, nullptr);
        return nullptr;
    };
    PropAccess el, chg, type, btype, border, lab;
    if (!TSattachMultiProp(ep, errf, (PropCode)A_ELEMENT, 0, &el, (PropCode)A_NOM_CHARGE, 0, &chg, (PropCode)A_TYPE, 0,
                           &type, (PropCode)0) ||
        !TSattachProp((PropCode)B_TYPE, ep, 0, errf, &btype) || !TSattachProp((PropCode)B_ORDER, ep, 0, errf, &border))
        return fail();
    const unsigned la = ep->a.status.locked, lb = ep->b.status.locked, lm = ep->m.status.locked,
                   lr = ep->r.status.locked, le = ep->e.status.locked;
    ep->a.status.locked = ep->b.status.locked = ep->m.status.locked = ep->r.status.locked = ep->e.status.locked = 1;
    auto unlock = [&]() {
        ep->a.status.locked = la;
        ep->b.status.locked = lb;
        ep->m.status.locked = lm;
        ep->r.status.locked = lr;
        ep->e.status.locked = le;
    };
    std::vector<AtomP> atoms;
    auto makeAtom = [&](int element, int charge, int atype, int nb) -> AtomP {
        AtomP ap = TScreateAtom(errf, std::max(nb, 1));
        if (!ap) return nullptr;
        if (!TSlinkAtom(ap, ep, 0, errf)) {
            free(ap);
            return nullptr;
        }
        ap->pval[el.slot].l = element;
        ap->pval[chg.slot].l = charge;
        ap->pval[type.slot].l = atype;
        return ap;
    };
    for (size_t i = 0; i < P.atoms.size(); ++i) {
        const PAtom &a = P.atoms[i];
        AtomP ap = makeAtom(a.element ? a.element : 6, a.charge, a.element ? ATYPE_NORMAL : ATYPE_SEARCH,
                            degree[i] + extraH[i]);
        if (!ap) {
            unlock();
            return fail();
        }
        atoms.push_back(ap);
        q.ensatom.push_back((int)i);
    }
    std::vector<std::pair<int, int>> hbonds;
    for (size_t i = 0; i < P.atoms.size(); ++i)
        for (int k = 0; k < extraH[i]; ++k) {
            AtomP h = makeAtom(1, 0, ATYPE_NORMAL, 1);
            if (!h) {
                unlock();
                return fail();
            }
            atoms.push_back(h);
            q.ensatom.push_back(-1);
            hbonds.push_back({(int)i, (int)atoms.size() - 1});
        }
    std::vector<BondP> bonds;
    auto link = [&](int i, int j, int order) -> BondP {
        BondP bp = TSaddBond(&atoms[(size_t)i], &atoms[(size_t)j], BTYPE_NORMAL, order, 0, errf, &btype, &border);
        return bp;
    };
    for (size_t b = 0; b < P.bonds.size(); ++b) {
        BondP bp = link(P.bonds[b].a1, P.bonds[b].a2, P.bonds[b].order);
        if (!bp) {
            unlock();
            return fail();
        }
        bonds.push_back(bp);
        q.ensbond.push_back((int)b);
    }
    for (auto [c, h] : hbonds) {
        BondP bp = link(c, h, 1);
        if (!bp) {
            unlock();
            return fail();
        }
        bonds.push_back(bp);
        q.ensbond.push_back(-1);
    }
    unlock();
    TScheckEnsProps(ep, INVAL_ACHNGE | INVAL_BCHNGE);
    TSdestroyMoleculesAndRings(ep, errf);
    TSsetEnsPropsValid(ep);

    // stereo descriptors of centres and double-bond directions
    bool chiral = false, directed = false;
    for (const PAtom &a : P.atoms) chiral = chiral || a.parity;
    for (const PBond &b : P.bonds) directed = directed || b.dir;
    if (chiral || directed) {
        if (!TSgetLabelPacOfControl(&ep->a, errf, &lab)) return fail();
        auto labelOf = [&](int i) { return atoms[(size_t)i]->pval[lab.slot].l; };
        if (chiral) {
            PropAccess st;
            if (!TSattachProp((PropCode)A_LABSTEREO, ep, 1, errf, &st)) return fail();
            size_t hnext = P.atoms.size();
            for (size_t i = 0; i < P.atoms.size(); ++i) {
                const PAtom &a = P.atoms[i];
                std::vector<int> labels;
                for (const int x : a.order) {
                    if (x == -2) {
                        for (int h = 0; h < extraH[i]; ++h) labels.push_back(labelOf((int)(hnext + (size_t)h)));
                    } else if (x >= 0) {
                        labels.push_back(labelOf(x));
                    }
                }
                hnext += (size_t)extraH[i];
                if (!a.parity) continue;
                atoms[i]->pval[st.slot].l = descriptor(a.parity, labels, labelOf((int)i), a.fromprev);
            }
            TSpacSetPropStatus(&st, 1, PROP_ORIGIN_COMPUTED, -1);
        }
        if (directed) {
            PropAccess bs;
            if (!TSattachProp((PropCode)B_LABSTEREO, ep, 1, errf, &bs)) return fail();
            for (size_t b = 0; b < P.bonds.size(); ++b) {
                // the mark reads from the bond's first atom to its second
                bonds[b]->pval[bs.slot].l = P.bonds[b].dir * (bonds[b]->atoms[0] == atoms[(size_t)P.bonds[b].a1] ? 100 : -100);
            }
            TSpacSetPropStatus(&bs, 1, PROP_ORIGIN_COMPUTED, -1);
            TSworkupSmilesStereo(ep);
        }
    }
    return ep;
}

// ---- Evaluation ----

// A bond expression over what it reads of a target bond: order, aromatic and ring state (a key of
// ssBondKey).
bool bondKeyFits(const SmartsQuery &q, int e, unsigned key) {
    const Node &n = q.nodes[(size_t)e];
    switch (n.kind) {
        case N_NOT: return !bondKeyFits(q, n.a, key);
        case N_AND: return bondKeyFits(q, n.a, key) && bondKeyFits(q, n.b, key);
        case N_OR: return bondKeyFits(q, n.a, key) || bondKeyFits(q, n.b, key);
        default: break;
    }
    const unsigned o = key & 3u;
    const bool aro = key & 4u;
    switch (n.prim) {
        case P_SINGLE: return o == 1 && !aro;
        case P_DOUBLE: return o == 2 && !aro;
        case P_TRIPLE: return o == 3;
        case P_AROBOND: return aro;
        case P_ANYBOND: return true;
        case P_RINGBOND: return key & 8u;
        case P_DEFAULTBOND: return aro || (o == 1);
        default: return false;
    }
}


struct Eval {
    MatchControl *ctl;
    SSExtension *ext;
    const SmartsQuery &q;

    int32_t I(const void *o, const PropAccess &pac) const { return ((ChemobjP)o)->pval[pac.slot].l; }
    int index(AtomP t) const { return t->scratch.al.level - 1; }
    int hextra(AtomP t) const { return ext->have_hneeded ? std::max(0, I(t, ext->t_hneeded)) : 0; }

    int smallestRing(AtomP t) {
        if (!ext->ringsize_ready) {
            ext->ringsize.assign(ext->tatoms.size(), 0);
            for (ChemobjP o = ctl->tens->r.first; o; o = o->next) {
                RingP r = (RingP)o;
                for (int k = 0; k < r->natoms; ++k) {
                    const int i = index(r->atoms[k]);
                    if (i < 0 || i >= (int)ext->ringsize.size()) continue;
                    int16_t &s = ext->ringsize[(size_t)i];
                    if (!s || r->natoms < s) s = (int16_t)std::min<int>(r->natoms, INT16_MAX);
                }
            }
            ext->ringsize_ready = true;
        }
        const int i = index(t);
        return i >= 0 && i < (int)ext->ringsize.size() ? ext->ringsize[(size_t)i] : 0;
    }

    int ringBonds(AtomP t) const {
        int n = 0;
        for (int k = 0; k < t->nabonds; ++k) {
            BondP b = t->bonds[k];
            n += I(b, ctl->t_btype) == BTYPE_NORMAL && I(b, ctl->t_bring) > 0;
        }
        return n;
    }

    bool atom(int e, AtomP t) {
        const Node &n = q.nodes[(size_t)e];
        switch (n.kind) {
            case N_NOT: return !atom(n.a, t);
            case N_AND: return atom(n.a, t) && atom(n.b, t);
            case N_OR: return atom(n.a, t) || atom(n.b, t);
            default: break;
        }
        switch (n.prim) {
            case P_TRUE: return true;
            case P_ELEMENT: return I(t, ctl->t_element) == n.val;
            case P_AROMATIC: return I(t, ctl->t_aroring) > 0;
            case P_ALIPHATIC: return I(t, ctl->t_aroring) == 0;
            case P_DEGREE: return I(t, ext->t_nonh) == n.val;
            case P_TOTALDEG: return I(t, ctl->t_neighbors) + hextra(t) == n.val;
            case P_HTOTAL: return I(t, ext->t_hcount) + hextra(t) == n.val;
            case P_HASH: return I(t, ext->t_hcount) + hextra(t) > 0;
            case P_RINGCOUNT: return I(t, ctl->t_ring) == n.val;
            case P_INRING: return I(t, ctl->t_ring) > 0;
            case P_RINGSIZE: return I(t, ctl->t_ring) > 0 && smallestRing(t) == n.val;
            case P_RINGBONDS: return ringBonds(t) == n.val;
            case P_HASRINGBOND: return ringBonds(t) > 0;
            case P_VALENCE: return I(t, ctl->t_valence) + hextra(t) == n.val;
            case P_CHARGE: return I(t, ctl->t_charge) == n.val;
            case P_ISOTOPE: return (ext->have_isotope ? I(t, ext->t_isotope) : 0) == n.val;
            case P_RECURSIVE: return recursive(n.val, t);
            default: return false;
        }
    }

    bool bond(int e, BondP t) {
        return bondKeyFits(q, e, ssBondKey(I(t, ctl->t_border), I(t, ctl->t_baroring) > 0, I(t, ctl->t_bring) > 0));
    }

    bool atomOk(const Pattern &P, int a, AtomP t) {
        if (I(t, ctl->t_type) != ATYPE_NORMAL) return false;
        if (I(t, ctl->t_element) == 1 && !P.atoms[(size_t)a].admitsH) return false;
        return atom(P.atoms[(size_t)a].expr, t);
    }

    bool interrupted() {
        if ((++ext->steps & 4095) == 0 && globcontrol.interrupted) ext->interrupted = true;
        return ext->interrupted;
    }

    // Does the recursive pattern match with its first atom on t?
    bool recursive(int idx, AtomP t) {
        const int ti = index(t);
        std::vector<int8_t> &memo = ext->recursive[(size_t)idx];
        if (ti >= 0 && ti < (int)memo.size() && memo[(size_t)ti] >= 0) return memo[(size_t)ti];
        const Pattern &P = q.rec[(size_t)idx];
        std::vector<AtomP> map(P.atoms.size(), nullptr);
        bool found = false;
        if (atomOk(P, 0, t)) {
            map[0] = t;
            found = extend(P, map, 1);
        }
        if (ti >= 0 && ti < (int)memo.size() && !ext->interrupted) memo[(size_t)ti] = found;
        return found;
    }

    bool used(const std::vector<AtomP> &map, AtomP x) const {
        for (AtomP m : map)
            if (m == x) return true;
        return false;
    }

    // The bonds between the newly mapped atom a and atoms mapped before it (ring closures).
    bool closures(const Pattern &P, const std::vector<AtomP> &map, int a) {
        for (auto [b, o] : P.adj[(size_t)a]) {
            if (b == P.parentbond[(size_t)a] || !map[(size_t)o]) continue;
            BondP tb = TSfindBond(map[(size_t)a], map[(size_t)o], &ctl->t_btype, BTYPE_NORMAL);
            if (!tb || !bond(P.bonds[(size_t)b].expr, tb)) return false;
        }
        return true;
    }

    bool extend(const Pattern &P, std::vector<AtomP> &map, size_t k) {
        if (k >= P.visit.size()) return true;
        if (interrupted()) return false;
        const int a = P.visit[k];
        const int par = P.parent[(size_t)a];
        if (par < 0) {
            for (AtomP x : ext->tatoms) {
                if (used(map, x) || !atomOk(P, a, x)) continue;
                map[(size_t)a] = x;
                if (closures(P, map, a) && extend(P, map, k + 1)) return true;
                map[(size_t)a] = nullptr;
            }
            return false;
        }
        AtomP tp = map[(size_t)par];
        const int pb = P.parentbond[(size_t)a];
        for (int i = 0; i < tp->nabonds; ++i) {
            BondP b = tp->bonds[i];
            if (I(b, ctl->t_btype) != BTYPE_NORMAL) continue;
            AtomP x = TSfindOtherBondAtom(b, tp);
            if (!x || used(map, x) || !bond(P.bonds[(size_t)pb].expr, b) || !atomOk(P, a, x)) continue;
            map[(size_t)a] = x;
            if (closures(P, map, a) && extend(P, map, k + 1)) return true;
            map[(size_t)a] = nullptr;
            if (ext->interrupted) return false;
        }
        return false;
    }
};

}  // namespace

// ---- Hooks of the engine ----

bool ssBeginSearch(MatchControl *ctl) {
    SSExtension *ext = ctl->ext;
    if (!ext || !ext->smarts) return true;
    const SmartsQuery &q = *ext->smarts;
    EnsP t = ctl->tens;
    ext->target = t;
    ext->interrupted = false;
    ext->steps = 0;
    ext->ringsize_ready = false;
    if (!TSneedMulti(t, ctl->errf, (PropCode)A_NON_HCOUNT, 0, &ext->t_nonh, (PropCode)A_HCOUNT, 0, &ext->t_hcount,
                     (PropCode)0))
        return false;
    ext->have_hneeded = TSneed((PropCode)A_HYDROGENS_NEEDED, t, PCF_ERRORDEFAULT, nullptr, &ext->t_hneeded) != 0;
    ext->have_isotope = q.needs_isotope && TSneedValid((PropCode)A_ISOTOPE, t, nullptr, &ext->t_isotope);
    if (!ext->tatoms_filled) {
        ext->tatoms.clear();
        if (ssNeedsAtomIndex(ext)) {
            for (ChemobjP o = t->a.first; o; o = o->next) {
                ext->tatoms.push_back((AtomP)o);
                o->scratch.al.level = (int32_t)ext->tatoms.size();
            }
        }
    }
    ext->tatoms_filled = false;
    if (ext->tatoms.empty()) ext->target = nullptr;  // nothing numbered, nothing to take back
    // the memo vectors keep their room from search to search
    ext->recursive.resize(q.rec.size());
    for (auto &m : ext->recursive) m.assign(ext->tatoms.size(), -1);
    int i = 0;
    for (ChemobjP o = ctl->qens->a.first; o; o = o->next) o->scratch.al.level = ++i;
    i = 0;
    for (ChemobjP o = ctl->qens->b.first; o; o = o->next) o->scratch.bl.level = ++i;
    return true;
}

bool ssNeedsAtomIndex(const SSExtension *ext) {
    return ext && ext->smarts && (!ext->smarts->rec.empty() || ext->smarts->needs_ringsize);
}

void ssEndSearch(SSExtension *ext) {
    if (!ext || !ext->smarts || !ext->target) return;
    for (ChemobjP o = ext->target->a.first; o; o = o->next) o->scratch.al.level = 0;
    ext->target = nullptr;
}

void ssSetInterrupted(SSExtension *ext) {
    if (ext) ext->interrupted = true;
}

int ssAtomMatch(MatchControl *ctl, AtomP t, AtomP qa) {
    const int i = qa->scratch.al.level - 1;
    if (i < 0 || i >= (int)ctl->ext->smarts->ensatom.size()) return -1;
    return ssAtomMatchAt(ctl, t, i);
}

int ssBondMatch(MatchControl *ctl, BondP t, BondP qb) {
    const int i = qb->scratch.bl.level - 1;
    if (i < 0 || i >= (int)ctl->ext->smarts->ensbond.size()) return -1;
    return ssBondMatchAt(ctl, t, i);
}

int ssAtomMatchAt(MatchControl *ctl, AtomP t, int i) {
    SSExtension *ext = ctl->ext;
    const SmartsQuery &q = *ext->smarts;
    const int pa = q.ensatom[(size_t)i];
    Eval ev{ctl, ext, q};
    if (pa < 0) return ev.I(t, ctl->t_element) == 1;
    const int r = ev.atomOk(q.top, pa, t);
    if (ext->interrupted) ctl->interrupted = 1;
    return r;
}

int ssBondMatchAt(MatchControl *ctl, BondP t, int i) {
    SSExtension *ext = ctl->ext;
    const SmartsQuery &q = *ext->smarts;
    Eval ev{ctl, ext, q};
    if (ev.I(t, ctl->t_btype) != BTYPE_NORMAL) return 0;
    const int pb = q.ensbond[(size_t)i];
    if (pb < 0) return 1;
    return ev.bond(q.top.bonds[(size_t)pb].expr, t);
}

uint16_t ssBondAccept(const SmartsQuery &q, int i) {
    const int pb = q.ensbond[(size_t)i];
    if (pb < 0) return 0xffff;
    uint16_t m = 0;
    for (unsigned key = 0; key < 16; ++key)
        if (bondKeyFits(q, q.top.bonds[(size_t)pb].expr, key)) m |= (uint16_t)(1u << key);
    return m;
}

bool ssWalkable(const SmartsQuery &q, size_t natoms, size_t nbonds) {
    if (!q.rec.empty() || q.needs_ringsize || q.ensatom.size() != natoms || q.ensbond.size() != nbonds) return false;
    for (const int a : q.ensatom)
        if (a < 0) return false;
    for (const int b : q.ensbond)
        if (b < 0) return false;
    return true;
}

namespace {

// What every target atom an expression accepts has in common: an element and an aromatic state.
AtomDemand demandOf(const SmartsQuery &q, int e) {
    const Node &n = q.nodes[(size_t)e];
    AtomDemand d;
    switch (n.kind) {
        case N_AND: {
            const AtomDemand x = demandOf(q, n.a), y = demandOf(q, n.b);
            d.element = x.element ? x.element : y.element;
            d.aromatic = x.aromatic >= 0 ? x.aromatic : y.aromatic;
            // contradicting halves accept nothing; leave such an atom to the expression
            if ((x.element && y.element && x.element != y.element) ||
                (x.aromatic >= 0 && y.aromatic >= 0 && x.aromatic != y.aromatic))
                d = AtomDemand{};
            return d;
        }
        case N_OR: {
            const AtomDemand x = demandOf(q, n.a), y = demandOf(q, n.b);
            if (x.element == y.element) d.element = x.element;
            if (x.aromatic == y.aromatic) d.aromatic = x.aromatic;
            return d;
        }
        case N_NOT: return d;
        default: break;
    }
    if (n.prim == P_ELEMENT) d.element = n.val;
    else if (n.prim == P_AROMATIC) d.aromatic = 1;
    else if (n.prim == P_ALIPHATIC) d.aromatic = 0;
    return d;
}

}  // namespace

unsigned ssTargetProps(const SmartsQuery &q) {
    unsigned m = 0;
    for (const Node &n : q.nodes) {
        if (n.kind != N_PRIM) continue;
        switch (n.prim) {
            case P_DEGREE: m |= TP_NONH; break;
            case P_TOTALDEG: m |= TP_NEIGHBORS | TP_HNEEDED; break;
            case P_HTOTAL: case P_HASH: m |= TP_HCOUNT | TP_HNEEDED; break;
            case P_RINGCOUNT: case P_INRING: case P_RINGSIZE: m |= TP_RING; break;
            case P_RINGBONDS: case P_HASRINGBOND: case P_RINGBOND: m |= TP_BRING; break;
            case P_VALENCE: m |= TP_VALENCE | TP_HNEEDED; break;
            case P_CHARGE: m |= TP_CHARGE; break;
            case P_ISOTOPE: m |= TP_ISOTOPE; break;
            default: break;
        }
    }
    return m;
}

AtomDemand ssAtomDemand(const SmartsQuery &q, int i) {
    const int pa = q.ensatom[(size_t)i];
    if (pa < 0) return AtomDemand{1, -1, false};
    const PAtom &a = q.top.atoms[(size_t)pa];
    AtomDemand d = demandOf(q, a.expr);
    // an element with an aromatic state, or an element alone, is the whole expression
    const Node &n = q.nodes[(size_t)a.expr];
    const bool plain = (n.kind == N_PRIM && n.prim == P_ELEMENT) ||
                       (n.kind == N_AND && q.nodes[(size_t)n.a].kind == N_PRIM && q.nodes[(size_t)n.a].prim == P_ELEMENT &&
                        q.nodes[(size_t)n.b].kind == N_PRIM &&
                        (q.nodes[(size_t)n.b].prim == P_AROMATIC || q.nodes[(size_t)n.b].prim == P_ALIPHATIC));
    d.whole = plain && d.element > 1;
    return d;
}

}  // namespace kvor::ss

// ---- Prepared patterns ----

struct SSPattern {
    EnsP ens = nullptr;
    bool own = false;
    std::unique_ptr<kvor::ss::SmartsQuery> smarts;
    SSExtension ext;
    kvor::ss::QueryPlan *plan = nullptr;  // the direct walk of a SMARTS pattern, where it applies
    // the direct walk of a SMILES pattern for the question whether a structure contains it
    kvor::ss::QueryPlan *smilesplan = nullptr;
    ~SSPattern() {
        kvor::ss::freePlan(plan);
        kvor::ss::freePlan(smilesplan);
    }
};

extern "C" {

SSPattern *TSprepareSSPatternFromEns(EnsP query, int own, ErrorFuncP errf) {
    if (!query) return nullptr;
    auto *p = new (std::nothrow) SSPattern;
    if (!p) {
        TSerror(errf, 1);
        return nullptr;
    }
    p->ens = query;
    p->own = own != 0;
    return p;
}

EnsP TSdecodeQuerySmiles(const char *text, ErrorFuncP errf, int handle) {
    // The atoms the text itself makes (bracket hydrogens among them) ...
    EnsP bare = TSdecodeSmiles(nullptr, text, nullptr, 0, 1, 0);
    if (!bare) {
        TSdecodeSmiles(nullptr, text, errf, 0, 1, 0);
        return nullptr;
    }
    const unsigned long written = bare->a.n;
    TSdestroyEns(bare, nullptr);
    // ... then the structure with its implied hydrogens, which give aromatic rings their Kekulé
    // orders as in any structure read; those hydrogens (appended after the written atoms) go again.
    EnsP ep = TSdecodeSmiles(nullptr, text, errf, 0, 0, handle);
    if (!ep) return nullptr;
    std::vector<AtomP> added;
    unsigned long k = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next, ++k)
        if (k >= written) added.push_back((AtomP)o);
    for (AtomP a : added)
        if (!TSdeleteAtom(a, INVAL_ATOM, 0, errf)) {
            TSdestroyEns(ep, nullptr);
            return nullptr;
        }
    return ep;
}

int TSisPlainSmiles(const char *text) {
    if (!text) return 0;
    const char *p = text;
    while (isspace((unsigned char)*p)) ++p;
    if (!*p) return 0;
    auto element = [](const char *sym, size_t len) {
        char buf[3] = {0, 0, 0};
        memcpy(buf, sym, len);
        if (!strcmp(buf, "D") || !strcmp(buf, "T")) return false;
        int type = 0, el = 0, iso = 0;
        return TSdecodeAtomSymbol(buf, 0, &type, &el, &iso, nullptr) && type == ATYPE_NORMAL && el > 0 && !iso;
    };
    for (; *p && !isspace((unsigned char)*p); ++p) {
        const char c = *p;
        if (c == '[') {
            ++p;
            while (isdigit((unsigned char)*p)) ++p;
            // the atom symbol: an element, or an aromatic one in lower case
            size_t len = 0;
            if (isupper((unsigned char)p[0])) {
                len = islower((unsigned char)p[1]) && element(p, 2) ? 2 : 1;
                if (!element(p, len)) return 0;
            } else if (!strncmp(p, "se", 2) || !strncmp(p, "as", 2) || !strncmp(p, "te", 2)) {
                len = 2;
            } else if (*p && strchr("bcnops", *p)) {
                len = 1;
            } else {
                return 0;
            }
            p += len;
            if (*p == '@') {
                ++p;
                if (*p == '@') ++p;
                else if (isupper((unsigned char)p[0]) && isupper((unsigned char)p[1])) {
                    p += 2;
                    if (!isdigit((unsigned char)*p)) return 0;
                    while (isdigit((unsigned char)*p)) ++p;
                }
            }
            if (*p == 'H') {
                ++p;
                while (isdigit((unsigned char)*p)) ++p;
            }
            if (*p == '+' || *p == '-') {
                const char sign = *p;
                while (*p == sign) ++p;
                while (isdigit((unsigned char)*p)) ++p;
            }
            if (*p == ':') {
                ++p;
                if (!isdigit((unsigned char)*p)) return 0;
                while (isdigit((unsigned char)*p)) ++p;
            }
            if (*p != ']') return 0;
            continue;
        }
        if (isdigit((unsigned char)c) || strchr("-=#:/\\().%", c)) continue;
        if ((c == 'C' && p[1] == 'l') || (c == 'B' && p[1] == 'r')) {
            ++p;
            continue;
        }
        if (!strchr("BCNOPSFIbcnops", c)) return 0;
    }
    while (isspace((unsigned char)*p)) ++p;
    return *p == 0;
}

SSPattern *TSprepareSSPattern(const char *text, int how, int handle, ErrorFuncP errf) {
    if (!text) return nullptr;
    while (isspace((unsigned char)*text)) ++text;
    std::string word(text);
    while (!word.empty() && isspace((unsigned char)word.back())) word.pop_back();
    text = word.c_str();
    // SMILES notation goes to the SMILES reader; query notation is SMARTS
    if (how == SS_TEXT_AUTO) how = TSisPlainSmiles(text) ? SS_TEXT_SMILES : SS_TEXT_SMARTS;
    if (how == SS_TEXT_SMILES) {
        if (!TScheckSmilesCompatibility(text, 1)) {
            TSerror(errf, 138);
            return nullptr;
        }
        EnsP ep = TSdecodeQuerySmiles(text, errf, handle);
        SSPattern *p = ep ? TSprepareSSPatternFromEns(ep, 1, errf) : nullptr;
        if (p) p->smilesplan = kvor::ss::buildSmilesPlan(ep);
        else if (ep) TSdestroyEns(ep, nullptr);
        return p;
    }
    auto q = std::make_unique<kvor::ss::SmartsQuery>();
    kvor::ss::Compiler c(text, *q);
    if (!c.run()) {
        if (c.unclosed() >= 0) TSerror(errf, kvor::ss::kUnclosed, c.unclosed());
        else TSerror(errf, kvor::ss::kSyntax);
        return nullptr;
    }
    EnsP ep = kvor::ss::buildEnsemble(*q, handle, errf);
    if (!ep) return nullptr;
    SSPattern *p = TSprepareSSPatternFromEns(ep, 1, errf);
    if (!p) {
        TSdestroyEns(ep, nullptr);
        return nullptr;
    }
    p->smarts = std::move(q);
    p->ext.smarts = p->smarts.get();
    p->plan = kvor::ss::buildPlan(ep, p->smarts.get());
    return p;
}

EnsP TSgetSSPatternEns(SSPattern *p) { return p ? p->ens : nullptr; }

int TSisSmartsPattern(SSPattern *p) { return p && p->smarts ? 1 : 0; }

void TSfreeSSPattern(SSPattern *p) {
    if (!p) return;
    if (p->own && p->ens) TSdestroyEns(p->ens, nullptr);
    delete p;
}

int TSmatchPatternSS(ChemobjP target, SSPattern *p, AtomP anchor, int exclbit, int flags, int mode, long limit,
                     ErrorFuncP errf, const char *command, SSMatchCallback callback, void *cbdata) {
    if (!p || !p->ens) return 0;
    // the question whether a whole ensemble holds the pattern goes to its plan
    if (p->plan && !anchor && exclbit < 0 && mode == MATCH_FIRST && limit >= 1 && !command && !callback && target &&
        target->control && target->control->typeinfo && target->control->typeinfo->ltype == LIST_ENS) {
        if (globcontrol.interrupted) return -1;
        const int r = kvor::ss::runPlan(p->plan, (EnsP)target, &p->ext, flags, errf);
        if (r != kvor::ss::kPlanDeclined) return r;
    }
    return kvor::ss::runSearch(target, (ChemobjP)p->ens, &p->ext, anchor, exclbit, flags, mode, limit, 0, errf,
                               command, callback, cbdata);
}

int TSmatchPatternLinearSS(EnsP target, SSPattern *p, int flags, ErrorFuncP errf) {
    if (!p || !p->ens) return 0;
    return kvor::ss::runLinear(target, p->ens, &p->ext, flags, errf);
}

int TSensHasSSPattern(EnsP target, SSPattern *p, int flags, ErrorFuncP errf) {
    if (!target || !p || !p->ens) return -1;
    if (globcontrol.interrupted) return -1;
    int r = kvor::ss::kPlanDeclined;
    if (p->smilesplan) r = kvor::ss::runSmilesPlan(p->smilesplan, target, &p->ext, flags | SS_BONDORDER, errf);
    if (r == kvor::ss::kPlanDeclined)
        r = TSmatchPatternSS((ChemobjP)target, p, nullptr, -1, flags | SS_BONDORDER, MATCH_FIRST, 1, errf, nullptr,
                             nullptr, nullptr);
    if (p->ext.interrupted || globcontrol.interrupted) return -1;
    return r > 0 ? 1 : 0;
}

}  // extern "C"
