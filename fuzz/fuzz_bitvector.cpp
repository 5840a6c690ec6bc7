// Fuzz target for bitvector: the first byte picks the subcommand, the rest holds its words, one a
// line. Offset and size words are cut to a sign and a few digits (they are Tcl expressions, whose
// own evaluation is not under test). Checked: combinations are "B" and one "0" or "1" for each
// position of the longest vector; inversions keep the length; position lists rise.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"

namespace {
Tcl_Interp *ip = nullptr;

std::string numberWord(const std::string &w) {
    std::string out;
    for (char c : w)
        if ((c == '-' && out.empty()) || (c >= '0' && c <= '9' && out.size() < 5)) out += c;
    return out.empty() || out == "-" ? "0" : out;
}

size_t positions(const std::string &w) {
    return w.size() - (!w.empty() && (w[0] == 'B' || w[0] == '%'));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Tcl_FindExecutable("fuzz_bitvector");
    ip = Tcl_CreateInterp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ip) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size < 1 || size > 4096) return 0;
    static const char *const subs[] = {"and", "or", "xor", "eor", "nand", "nor", "not", "set", "unset", "create", "frob"};
    const char *sub = subs[data[0] % (sizeof subs / sizeof subs[0])];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();
    std::vector<std::string> words;
    for (size_t p = 0; p <= text.size();) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        words.push_back(text.substr(p, e - p));
        p = e + 1;
    }
    const bool positional = !std::strcmp(sub, "set") || !std::strcmp(sub, "unset");
    if (!std::strcmp(sub, "create")) words[0] = numberWord(words[0]);
    if (positional && words.size() > 1) words[1] = numberWord(words[1]);
    std::vector<const char *> argv = {"bitvector", sub};
    for (const std::string &w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    Tcl_ResetResult(ip);
    if (Tcl_BitvectorCmd(nullptr, ip, static_cast<int>(argv.size() - 1), argv.data()) != TCL_OK) return 0;
    const std::string out = Tcl_GetStringResult(ip);
    const bool combining = std::strchr("aoxen", sub[0]) && std::strcmp(sub, "not");
    if (combining || !std::strcmp(sub, "not")) {
        size_t longest = 0;
        for (const std::string &w : words) longest = std::max(longest, positions(w));
        if (out.size() != longest + 1 || out[0] != 'B' || out.find_first_not_of("01", 1) != std::string::npos)
            __builtin_trap();
    } else if (positional && (words.size() < 3 || positions(words[2]) == 0)) {
        Tcl_Obj **elems;
        int n;
        if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(ip), &n, &elems) != TCL_OK) __builtin_trap();
        long prev = 0;
        for (int i = 0; i < n; ++i) {
            long v;
            if (Tcl_GetLongFromObj(nullptr, elems[i], &v) != TCL_OK || (i > 0 && v <= prev)) __builtin_trap();
            prev = v;
        }
        if (static_cast<size_t>(n) > positions(words[0])) __builtin_trap();
    }
    return 0;
}
