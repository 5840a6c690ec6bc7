// Bond class counts: an integer vector property of the ensemble with one count per bond class named
// in the computation parameters of its slot. A class is an atom symbol, a bond character of "-=*#"
// (single, double, triple, quadruple) and a second atom symbol, as in C-H, C=O or C-Q.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kvor.h"

namespace {

// Counts bonds by class: the parameter string is split into words, each word is cut at its bond
// character into two decoded sides, and the whole bond list is walked once per word. Counts are
// stored in word order, so a bond that fits several words, as a C-O bond fits both C-O and C-Q,
// adds to each of them.
constexpr const char *kSeparators = " \t\n\r\v,:;";
constexpr const char *kBondChars = "-=*#";

// Runs of separators yield no empty words, so "C-H, ;C=O" gives "C-H" and "C=O"; a text of
// separators alone gives an empty vector.
std::vector<std::string> words(const char *text) {
    std::vector<std::string> out;
    std::string_view s(text);
    size_t i = 0;
    while (i < s.size()) {
        i = s.find_first_not_of(kSeparators, i);
        if (i == std::string_view::npos) break;
        size_t j = s.find_first_of(kSeparators, i);
        if (j == std::string_view::npos) j = s.size();
        out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

struct Side {
    int type = 0, element = 0;
};

// The empty check makes words with a missing side, such as "-H" or "C-", fail here.
bool decode_side(const std::string &text, Side &side) {
    return !text.empty() && TSdecodeAtomSymbol(text.c_str(), 1, &side.type, &side.element, nullptr, nullptr);
}

}  // namespace

KVOR_MODULE_EXPORT int TSmatchAtomType(AtomP ap, PropAccessP typepac, PropAccessP elempac, int type, int element) {
    const ChemobjP cp = reinterpret_cast<ChemobjP>(ap);
    const int t = cp->pval[typepac->slot].l;
    // A search atom in the structure fits every pattern side, so this test comes before its
    // element is looked at.
    if (t == ATYPE_SEARCH) return 1;
    const int z = cp->pval[elempac->slot].l;
    // A search type on the pattern side takes any element but hydrogen and carbon, whatever the
    // atom's own type.
    if (type == ATYPE_SEARCH) return z != 1 && z != 6;
    return t == ATYPE_NORMAL && type == ATYPE_NORMAL && z == element;
}

KVOR_MODULE_EXPORT int get_bclasscnt(PropAccess *request) {
    if (!request || !request->ctl || !request->ctl->father || request->slot < 0) return 0;
    EnsP ep = reinterpret_cast<EnsP>(request->ctl->father);
    PropAccess btype, order, elem, atype;
    TSinitPacs(nullptr, &btype, &order, &elem, &atype, nullptr);
    if (!TSneedMulti(ep, nullptr, (PropCode)B_TYPE, 0u, &btype, (PropCode)B_ORDER, 0u, &order, (PropCode)A_ELEMENT,
                     0u, &elem, (PropCode)A_TYPE, 0u, &atype, (PropCode)0))
        return 0;
    const char *params = request->ctl->propdesc[request->slot].env.parameters;
    // Without class names the call succeeds and leaves the stored value untouched.
    if (!params || !*params) return 1;
    const std::vector<std::string> patterns = words(params);
    if (patterns.empty()) return 1;
    PropValue &value = request->ctl->first->pval[request->slot];
    if (!TSresizePropArray(&value, static_cast<int>(patterns.size()), P_IVEC, request->errf)) return 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        // Zero is stored before parsing, so a word that can't be decoded keeps its place and later
        // counts stay aligned with their words.
        value.iv.elements[i] = 0;
        const std::string &w = patterns[i];
        const size_t at = w.find_first_of(kBondChars);
        if (at == std::string::npos) continue;
        Side s1, s2;
        // For "C=O", at is 1 and the sides are "C" and "O".
        if (!decode_side(w.substr(0, at), s1) || !decode_side(w.substr(at + 1), s2)) continue;
        int count = 0;
        for (ChemobjP cp = ep->b.first; cp; cp = cp->next) {
            BondP bp = reinterpret_cast<BondP>(cp);
            if (bp->nbatoms < 2 || !bp->atoms[0] || !bp->atoms[1]) continue;
            if (TSgraphicalBondSymbol(bp, &btype, &order) != w[at]) continue;
            AtomP a = bp->atoms[0], b = bp->atoms[1];
            // The atoms may be stored in either order, so both are tried; the "or" counts a
            // symmetric bond such as C-C once.
            if ((TSmatchAtomType(a, &atype, &elem, s1.type, s1.element) &&
                 TSmatchAtomType(b, &atype, &elem, s2.type, s2.element)) ||
                (TSmatchAtomType(b, &atype, &elem, s1.type, s1.element) &&
                 TSmatchAtomType(a, &atype, &elem, s2.type, s2.element)))
                ++count;
        }
        value.iv.elements[i] = count;
    }
    return 1;
}
