/* JCAMP-DX squeezed numbers: the SQZ, DIF and DUP token codes, their decoders and encoders, and
 * the names of the data forms of an ordinate table. */
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/jcampcommon.h"

namespace kvorjcamp {

namespace {

/* n in decimal with its first digit replaced by the code of that digit and sign. */
void appendCoded(std::string &out, int64_t n, const char *table) {
    char digits[24];
    const bool negative = n < 0;
    const uint64_t magnitude = negative ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
    const int len = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
    const int lead = digits[0] - '0';
    out += table[negative ? 9 - lead : 9 + lead];
    out.append(digits + 1, static_cast<size_t>(len - 1));
}

}  // namespace

void appendSqz(std::string &out, int32_t n) { appendCoded(out, n, kSqzCodes); }
void appendDif(std::string &out, int32_t n) { appendCoded(out, n, kDifCodes); }

void appendDup(std::string &out, long count) {
    char digits[24];
    const int len = snprintf(digits, sizeof digits, "%ld", count);
    if (len < 1 || digits[0] < '1' || digits[0] > '9') return;
    out += kDupCodes[digits[0] - '1'];
    out.append(digits + 1, static_cast<size_t>(len - 1));
}

const char *formName(int form) {
    switch (form) {
        case JCAMP_FORM_STD: return "STD";
        case JCAMP_FORM_SQZ: return "SQZ";
        case JCAMP_FORM_DIF: return "DIF";
        case JCAMP_FORM_SQZDUP: return "SQZDUP";
        case JCAMP_FORM_DIFDUP: return "DIFDUP";
        default: return "???";
    }
}

}  // namespace kvorjcamp

using namespace kvorjcamp;

extern "C" {

int TSgetJCAMPsqzNumber(const char **cursor, int32_t *value) { return decodeToken(cursor, value, kClassSqz); }
int TSgetJCAMPdifNumber(const char **cursor, int32_t *value) { return decodeToken(cursor, value, kClassDif); }
int TSgetJCAMPdupNumber(const char **cursor, int32_t *value) { return decodeToken(cursor, value, kClassDup); }

}  // extern "C"
