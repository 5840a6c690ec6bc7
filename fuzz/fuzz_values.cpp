// Fuzz target for the text and database input of every built-in value type that has them, with
// the value written out again (as text and to a file) and released. The input is
// "tf text\0list\0format": t picks the type, f the output format and whether the text goes to the
// database reader; list is the enumeration list of a scratch definition, format a caller's
// output format for the file writer. Checked: the output fits its buffer, and for the types whose
// plain text output is exact, that text reads back to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"

namespace {

// The types with string or database input (others have empty or unsupported slots, or name
// files that input would open).
constexpr int kTypes[] = {P_UNKNOWN, P_BOOL,  P_BYTE, P_SHORT, P_INT,  P_UINT8, P_FLOAT,
                          P_DOUBLE,  P_STRING, P_IDX, P_BIT,   P_IPAIR, P_IQUAD, P_FPAIR,
                          P_BVEC,    P_CVEC,  P_SVEC, P_IVEC,  P_FVEC, P_DVEC,  P_TENSOR,
                          P_SHORTSTRING, P_XYVEC, P_DATE};

// Output formats tried on every value; the first ones are those a round trip uses.
constexpr uint32_t kFormats[] = {0,
                                 FORMAT_QUOTE,
                                 FORMAT_BRACES,
                                 FORMAT_ENUM,
                                 FORMAT_TF,
                                 FORMAT_COUNT,
                                 FORMAT_BINARY,
                                 FORMAT_BINARY | FORMAT_TRIM,
                                 FORMAT_CODES,
                                 FORMAT_SIZE,
                                 FORMAT_SQL,
                                 FORMAT_PRECISION | FORMAT_TRIM,
                                 FORMAT_G | FORMAT_NONULL,
                                 FORMAT_ENUM | FORMAT_BRACES | FORMAT_QUOTE};

// Plain output of these reads back to an equal value.
bool exact(int type) {
    switch (type) {
    case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: case P_UINT8: case P_STRING: case P_IDX:
    case P_BIT: case P_IPAIR: case P_IQUAD: case P_BVEC: case P_CVEC: case P_SVEC: case P_IVEC:
    case P_SHORTSTRING: case P_DATE:
        return true;
    default:
        return false;
    }
}

int quiet(ErrorFuncP, ErrorTxtP, va_list) { return 0; }
ErrorFunc sink{quiet, ABORT_ABORT, OUTPUT_NOTHING};

// Writes the value through a buffer of buflen bytes with a guard behind it.
std::string out(int type, pval *vp, uint32_t format, const char *elist, int buflen, int *ok) {
    std::vector<char> buf(size_t(buflen) + 16, '\x5a');
    *ok = TSvalueToString(type, buf.data(), buflen, vp, format, elist, 4, -1, "fuzz", &sink);
    for (size_t i = size_t(buflen); i < buf.size(); ++i)
        if (buf[i] != '\x5a') __builtin_trap();
    if (buflen > 0 && strnlen(buf.data(), size_t(buflen)) >= size_t(buflen)) __builtin_trap();
    return buflen > 0 ? std::string(buf.data()) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const uint8_t f = data[1];
    std::string in(reinterpret_cast<const char *>(data + 2), size - 2);
    size_t z = in.find('\0');
    std::string text = in.substr(0, z);
    std::string list = z == std::string::npos ? std::string() : in.substr(z + 1);
    std::string fmt;
    if (size_t z2 = list.find('\0'); z2 != std::string::npos) {
        fmt = list.substr(z2 + 1);
        fmt = fmt.substr(0, fmt.find('\0'));
        list.resize(z2);
    }
    // A caller's format may ask for any field width; huge widths are valid but only fill memory.
    for (size_t i = 0, run = 0; i < fmt.size(); ++i) {
        run = (fmt[i] >= '0' && fmt[i] <= '9') ? run + 1 : 0;
        if (run > 4) return 0;
    }
    const char *elist = list.empty() ? nullptr : list.c_str();

    const bool sql = f & 0x80;
    // A vector text may declare its element count ("n: ..."); very large counts are valid but
    // only make the run slow, so they are left out.
    if (!sql && (pvtab[type].flags & PV_VECTOR || type == P_TENSOR) && text.find(':') != std::string::npos) {
        size_t first = text.find_first_not_of(" \t\r\n,:;()[]{}");
        if (first != std::string::npos && std::strtoll(text.c_str() + first, nullptr, 10) > 65536) return 0;
    }

    pstatic ps{};
    ps.pvtype = static_cast<PropValueType>(type);
    ps.penum = const_cast<char *>(elist);
    ps.precision = 4;

    pval v = pv_null;
    int status = 0;
    if (sql) {
        status = TSvalueFromSql(type, &v, text.c_str(), nullptr, "fuzz", &sink);
    } else {
        v = TSvalueFromString(type, text.c_str(), elist, (f & 0x40) ? &ps : nullptr, -1, "fuzz", &sink, &status);
    }
    if (!status) {
        TSvalueFree(type, &v, -1, "fuzz", &sink);
        return 0;
    }

    const uint32_t format = kFormats[f % (sizeof kFormats / sizeof kFormats[0])];
    int ok = 0;
    out(type, &v, format, elist, (f >> 4) & 3 ? 7 : 0, &ok);
    // Texts round-trip in quotes (plain output loses leading blanks and the quotes themselves).
    const bool text_type = type == P_STRING || type == P_SHORTSTRING;
    std::string plain = out(type, &v, text_type ? FORMAT_QUOTE : 0, nullptr, 1 << 16, &ok);
    if (format & (FORMAT_QUOTE | FORMAT_ENUM)) out(type, &v, format, elist, 1 << 16, &ok);

    // File output, also through a caller's format and for single elements.
    char *file_data = nullptr;
    size_t file_size = 0;
    if (FILE *fp = open_memstream(&file_data, &file_size)) {
        int nl = 0;
        TSvalueToFile(type, fp, &v, format, elist, 4, &nl, f & 7, -1, fmt.empty() ? nullptr : fmt.c_str(), "fuzz",
                      &sink);
        std::fclose(fp);
        std::free(file_data);
    }
    out(type, &v, format, elist, 256, &ok);
    for (int field : {0, 1, static_cast<int>(f & 0x1f)}) {
        std::vector<char> buf(64);
        TSvalueToString(type, buf.data(), int(buf.size()), &v, format, elist, 4, field, "fuzz", &sink);
    }

    if (ok && exact(type)) {
        int back_status = 0;
        pval w = TSvalueFromString(type, plain.c_str(), nullptr, nullptr, -1, "fuzz", &sink, &back_status);
        if (!back_status) __builtin_trap();
        int cmp_ok = 1;
        if (TSvalueCompare(type, &v, &w, 0, "fuzz", &sink, &cmp_ok) != 0 && cmp_ok) __builtin_trap();
        TSvalueFree(type, &w, -1, "fuzz", &sink);
    }
    TSvalueFree(type, &v, -1, "fuzz", &sink);
    return 0;
}
