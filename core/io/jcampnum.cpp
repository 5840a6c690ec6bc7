/* JCAMP-DX squeezed numbers: the SQZ, DIF and DUP token codes, their decoders and encoders, and
 * the names of the data forms of an ordinate table. */
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/jcampcommon.h"

namespace kvorjcamp {

namespace {

constexpr CodeInfo makeCodes() {
    CodeInfo ci{};
    for (int i = 0; i < 19; ++i) {
        ci.cls[static_cast<unsigned char>(kSqzCodes[i])] |= kClassSqz;
        ci.digit[static_cast<unsigned char>(kSqzCodes[i])] = static_cast<int8_t>(i - 9);
        ci.cls[static_cast<unsigned char>(kDifCodes[i])] |= kClassDif;
        ci.digit[static_cast<unsigned char>(kDifCodes[i])] = static_cast<int8_t>(i - 9);
    }
    for (int i = 0; i < 9; ++i) {
        ci.cls[static_cast<unsigned char>(kDupCodes[i])] |= kClassDup;
        ci.digit[static_cast<unsigned char>(kDupCodes[i])] = static_cast<int8_t>(i + 1);
    }
    for (const char *s = " \t\r\n\v,:;"; *s; ++s) ci.cls[static_cast<unsigned char>(*s)] |= kClassSep;
    for (char c = '0'; c <= '9'; ++c) ci.cls[static_cast<unsigned char>(c)] |= kClassDigit;
    return ci;
}

constexpr CodeInfo kCodes = makeCodes();

/* Decodes the token under *cursor when its code belongs to class cls. The code gives the sign and
 * the leading digit; the digits behind it follow. Values outside the 32-bit range are refused. */
inline int decode(const char **cursor, int32_t *value, uint8_t cls) {
    if (!cursor || !*cursor || !value) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(*cursor);
    if (!(kCodes.cls[*p] & cls)) return 0;
    const int lead = kCodes.digit[*p];
    const bool negative = lead < 0;
    const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    uint64_t magnitude = static_cast<uint64_t>(negative ? -lead : lead);
    ++p;
    while (kCodes.cls[*p] & kClassDigit) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > limit) return 0;
        ++p;
    }
    *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    *cursor = reinterpret_cast<const char *>(p);
    return 1;
}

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

const CodeInfo &codes() { return kCodes; }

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

int TSgetJCAMPsqzNumber(const char **cursor, int32_t *value) { return decode(cursor, value, kClassSqz); }
int TSgetJCAMPdifNumber(const char **cursor, int32_t *value) { return decode(cursor, value, kClassDif); }
int TSgetJCAMPdupNumber(const char **cursor, int32_t *value) { return decode(cursor, value, kClassDup); }

}  // extern "C"
