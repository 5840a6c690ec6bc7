/* Stand-in for the SMILES reader: the compatibility test, and a decoder that reports that it is
 * not there yet. Weak, so the reader replaces them. */
#include <cctype>
#include <cstring>

#include "kvor.h"

extern "C" {

// Works as a cheap screen, not a parse: leading white space is skipped, then come tests on the
// first character, on the character set with bracket totals, and on the atoms outside square
// brackets. Null or blank text gives 0.
__attribute__((weak)) int TScheckSmilesCompatibility(const char *s, int smarts) {
    if (!s) return 0;
    while (isspace(static_cast<unsigned char>(*s))) s++;
    if (!*s || strchr("/\\-=*#,@()%+:.H", *s) || isdigit(static_cast<unsigned char>(*s))) return 0;
    int paren = 0, bracket = 0, brace = 0;
    for (const char *p = s; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (isalpha(c)) {
            if (c == 'j' || c == 'J') return 0;
        } else if (!isdigit(c) && !strchr("+-=#:()[].%* \t\n,@\\/", c) && !(smarts && strchr("!~;", c))) {
            return 0;
        }
        paren += c == '(' ? 1 : c == ')' ? -1 : 0;
        bracket += c == '[' ? 1 : c == ']' ? -1 : 0;
        brace += c == '{' ? 1 : c == '}' ? -1 : 0;
    }
    if (strcntw(s, nullptr) != 1 || paren || bracket || brace) return 0;
    int depth = 0;
    for (const char *p = s; *p; p++) {
        if (*p == '[') depth++;
        else if (*p == ']') depth--;
        else if (depth == 0 && isalpha(static_cast<unsigned char>(*p))) {
            // The two-letter symbols are consumed as a pair, because the second letter would fail
            // alone: in "CCl" the l would be looked up as L, which is not in the set below.
            if ((p[0] == 'C' && p[1] == 'l') || (p[0] == 'B' && p[1] == 'r')) {
                p++;
                continue;
            }
            // Upper-casing lets aromatic atoms such as c and n pass; other elements need square
            // brackets.
            if (!strchr("CBNOFSPI*", toupper(static_cast<unsigned char>(*p)))) return 0;
        }
    }
    return 1;
}

// Returning null makes store() in smilesfile.cpp give up before it sets a property.
__attribute__((weak)) EnsP TSdecodeSmiles(EnsP, const char *, ErrorFuncP errf, int, int, int) {
    TSerror(errf, 75, "TSdecodeSmiles", (int)P_STRUCTURE);
    return nullptr;
}

}  // extern "C"
