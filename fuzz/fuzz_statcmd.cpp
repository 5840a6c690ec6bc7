// Fuzz target for the stat command: its matrix reader and every subcommand. The input is split at
// newlines into words: the subcommand and its arguments (at most eight words; a word may hold
// further lines as "\n" is kept inside braces of a Tcl list). The command runs in a bare
// interpreter without procedures, so a transformation named by the input is always refused.
// Checked: no crash, leak or sanitizer report; the result is TCL_OK or TCL_ERROR.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../CMDX/stat/stat.cpp"

namespace {
Tcl_Interp *interp() {
    static Tcl_Interp *ip = Tcl_CreateInterp();
    return ip;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    std::vector<std::string> words{"stat"};
    std::string cur;
    for (size_t i = 0; i < size && words.size() < 9; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            words.push_back(cur);
            cur.clear();
        } else if (c != '\0') {
            cur += c;
        }
    }
    if (words.size() < 9) words.push_back(cur);
    std::vector<const char *> argv;
    for (const auto &w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    const int rc = Tcl_StatCmd(nullptr, interp(), static_cast<int>(words.size()), argv.data());
    if (rc != TCL_OK && rc != TCL_ERROR) __builtin_trap();
    Tcl_ResetResult(interp());
    return 0;
}
