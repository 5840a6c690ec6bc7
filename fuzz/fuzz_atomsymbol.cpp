// Fuzz target for the atom-symbol grammar, search lists and computation-parameter texts. The input
// is "flags symbol\0list": the first byte's low bit allows query symbols. Checked: decoding is
// repeatable, failures leave the outputs at type 0, element 1, isotope 0, a decoded element symbol
// is that element, a decoded search list holds one entry per word with its type set to a list, and
// the parameter readers (the list read as a parameter text, the symbol as the name) agree on
// whether the name is there.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvor.h"

namespace {

EnsP g_ens = nullptr;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!TSinitPropDatabase(&globcontrol.prop_db, propdata)) __builtin_trap();
    TSinitPropAliasList(&globcontrol.alias);
    g_ens = TScreateEns(nullptr, 0);
    if (!g_ens || !TSaddAtomChain(1, g_ens, nullptr)) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int query = data[0] & 1;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nul = rest.find('\0');
    const std::string symbol = rest.substr(0, nul);
    const std::string list = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

    int t1 = -9, v1 = -9, i1 = -9, t2 = -9, v2 = -9, i2 = -9;
    const int r1 = TSdecodeAtomSymbol(symbol.c_str(), query, &t1, &v1, &i1, nullptr);
    const int r2 = TSdecodeAtomSymbol(symbol.c_str(), query, &t2, &v2, &i2, nullptr);
    if (r1 != r2 || t1 != t2 || v1 != v2 || i1 != i2) __builtin_trap();
    if (!r1 && (t1 != 0 || v1 != 1 || i1 != 0)) __builtin_trap();
    if (r1 && !query && t1 != ATYPE_NORMAL) __builtin_trap();
    const std::string sym = trimmed(symbol);
    for (const ElementData *el = eldata; el->symbol; ++el)
        if (strcasecmp(sym.c_str(), el->symbol) == 0 && (!r1 || t1 != ATYPE_NORMAL || v1 != el->oz)) __builtin_trap();
    if (r1 && t1 == ATYPE_NORMAL && v1 >= 1 && v1 <= 103 && !std::isdigit((unsigned char)sym[0]) &&
        i1 == 0 && strcasecmp(sym.c_str(), "Me") != 0 && strcasecmp(sym.c_str(), eldata[v1 - 1].symbol) != 0)
        __builtin_trap();

    PropAccess pac;
    if (TSattachProp(A_SEARCHINFO, g_ens, 1, nullptr, &pac) < 1) __builtin_trap();
    AtomP ap = reinterpret_cast<AtomP>(g_ens->a.first);
    const int ok = TSdecodeSearchList(list.c_str(), ap, &pac, nullptr);
    const Compound &c = ap->pval[pac.slot].c;
    const int li = TSgetNamedFieldIndex(pac.ps, "list"), ti = TSgetNamedFieldIndex(pac.ps, "type");
    if (li < 0 || ti < 0 || !c.fields) __builtin_trap();
    if ((int)c.fields[li].iv.size != strcntw(list.c_str(), " \t\n{[()]},!")) __builtin_trap();
    if (ok && c.fields[ti].l != A_LIST) __builtin_trap();

    int f1 = -1, f2 = -1, f3 = -1, f4 = -1;
    char *text = TSgetStringPropCompParameter(list.c_str(), symbol.c_str(), "dflt", &f1);
    TSgetBooleanPropCompParameter(list.c_str(), symbol.c_str(), 0, &f2);
    TSgetLongPropCompParameter(list.c_str(), symbol.c_str(), &f3);
    TSgetDoublePropCompParameter(list.c_str(), symbol.c_str(), &f4);
    if (f1 != f2 || f2 != f3 || f3 != f4 || (f1 != 0 && f1 != 1)) __builtin_trap();
    if (!f1 && (!text || std::strcmp(text, "dflt") != 0)) __builtin_trap();
    std::free(text);
    return 0;
}
