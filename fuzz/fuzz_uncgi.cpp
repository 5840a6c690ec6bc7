// Fuzz target for uncgi: the input is the form data (URL-encoded, or multipart when it holds a line
// end), after a first byte that picks the list of fields kept untrimmed and whether an array is
// filled. Checked: the result is a list of name and value pairs, and every name in it has its
// last value in the array.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "tsinterface.h"

namespace {
Tcl_Interp *ip = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Tcl_FindExecutable("fuzz_uncgi");
    ip = Tcl_CreateInterp();
    Tcl_CreateCommand(ip, "uncgi", Tcl_UncgiCmd, nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ip) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size < 1 || size > 8192) return 0;
    static const char *const notrim[] = {"", "name", "a b upload", "{unbalanced"};
    const bool withArray = data[0] & 4;
    std::string cgi(reinterpret_cast<const char *>(data + 1), size - 1);
    cgi = cgi.c_str();  // scripts hand C texts
    const char *argv[] = {"uncgi", cgi.c_str(), "form", notrim[data[0] & 3], nullptr};
    const int argc = withArray ? 4 : 2;
    Tcl_ResetResult(ip);
    const int rc = Tcl_UncgiCmd(nullptr, ip, argc, argv);
    if (rc == TCL_OK) {
        Tcl_Obj **elems;
        int n;
        if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(ip), &n, &elems) != TCL_OK || n % 2) __builtin_trap();
        if (withArray) {
            std::map<std::string, std::string> last;
            for (int i = 0; i < n; i += 2) last[Tcl_GetString(elems[i])] = Tcl_GetString(elems[i + 1]);
            for (const auto &[name, value] : last) {
                const char *v = Tcl_GetVar2(ip, "form", name.c_str(), 0);
                if (!v || value != v) __builtin_trap();
            }
        }
    }
    Tcl_UnsetVar(ip, "form", 0);
    return 0;
}
