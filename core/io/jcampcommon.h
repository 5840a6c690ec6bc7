/* Helpers shared by the JCAMP-DX number codes, tables, reader and writer (not part of the public
 * interface). */
#ifndef KVOR_JCAMPCOMMON_H
#define KVOR_JCAMPCOMMON_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/tsjcamp.h"

namespace kvorjcamp {

/* Code tables: position minus 9 is the SQZ or DIF digit, position plus 1 the DUP count. */
inline constexpr const char kSqzCodes[] = "ihgfedcba@ABCDEFGHI";
inline constexpr const char kDifCodes[] = "rqponmlkj%JKLMNOPQR";
inline constexpr const char kDupCodes[] = "STUVWXYZs";

/* Character classes of the code tables. */
enum : uint8_t { kClassSqz = 1, kClassDif = 2, kClassDup = 4, kClassSep = 8, kClassDigit = 16 };

struct CodeInfo {
    uint8_t cls[256];
    int8_t digit[256]; /* signed leading digit of a SQZ or DIF code, count of a DUP code */
};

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

inline constexpr CodeInfo kCodes = makeCodes();

inline uint8_t classOf(char c) { return kCodes.cls[static_cast<unsigned char>(c)]; }

/* Decodes the token under *cursor when its code belongs to class cls: the code gives the sign and
 * the leading digit, the digits behind it follow. Values outside the 32-bit range are refused. */
inline int decodeToken(const char **cursor, int32_t *value, uint8_t cls) {
    if (!cursor || !*cursor || !value) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(*cursor);
    if (!(kCodes.cls[*p] & cls)) return 0;
    const int lead = kCodes.digit[*p];
    const bool negative = lead < 0;
    const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    uint64_t magnitude = static_cast<uint64_t>(negative ? -lead : lead);
    ++p;
    while (static_cast<unsigned>(*p - '0') < 10u) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > limit) return 0;
        ++p;
    }
    *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    *cursor = reinterpret_cast<const char *>(p);
    return 1;
}

/* The token of n appended to out: SQZ (dif false) or DIF form. */
void appendSqz(std::string &out, int32_t n);
void appendDif(std::string &out, int32_t n);
/* The DUP token of a count of 2 or more appended to out. */
void appendDup(std::string &out, long count);

/* The name of a data form as kept in the CODING field. */
const char *formName(int form);

/* Memory the tables of one record may claim: a fixed floor plus a share per byte of input read
 * in the record, so that point counts and repeat counts in a file never claim more than the file
 * can plausibly hold. */
struct Budget {
    static constexpr size_t kFloor = size_t(1) << 20;
    static constexpr size_t kPerInputByte = 64;
    size_t seen = 0; /* bytes of input read in the record */
    size_t used = 0; /* bytes of vectors claimed */
    bool take(size_t bytes) {
        const size_t limit = kFloor + kPerInputByte * seen;
        if (bytes > limit || used > limit - bytes) return false;
        used += bytes;
        return true;
    }
};

/* The table readers with an expected count that may exceed the vector's present size: the vector
 * then grows as values arrive, each growth charged to budget (null: no growth, the vector holds
 * its count already). A peak table line holds groups of group numbers (x, y and further values
 * such as widths, which are not kept). Results as TSreadJcampVector and TSreadJcampPeaktable. */
int readOrdinateTable(FileInfo *fi, int vtype, PropValueP vector, uint32_t expected, double firstx, double lastx,
                      double yfactor, double xfactor, int form, PropAccessP pac, ErrorFuncP errf, Budget *budget);
int readPeakTable(FileInfo *fi, PropValueP xvec, PropValueP yvec, int vtype, uint32_t expected, double xfactor,
                  double yfactor, ErrorFuncP errf, Budget *budget, int group);

/* Bytes per element of the vector types the tables fill, 0 for others. */
size_t elementSize(int vtype);

}  // namespace kvorjcamp

#endif
