// libFuzzer target: the definition-file reader on arbitrary text, Tcl procedures included. The
// first byte picks the instance option and whether the text comes from a trusted place (its
// procedures are then defined in the main interpreter) or not (they are kept as texts only); the
// rest is the file. Every definition read is written again and the text must read back. The main
// interpreter of the target can only define procedures (every other command is gone), so no input
// runs anything. The registry and the procedures are reset after each input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <tcl.h>

#include "kvor.h"
#include "props/propinternal.h"
#include "fuzz_memstream.h"
#include "registry_reset.h"

namespace {

// An interpreter whose only commands are proc and info (what the procedure services use).
Tcl_Interp *procOnlyInterp() {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *ip = Tcl_CreateInterp();
    if (Tcl_Eval(ip, "info commands") != TCL_OK) __builtin_trap();
    std::string names = Tcl_GetStringResult(ip);
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(nullptr, names.c_str(), &n, &words) != TCL_OK) __builtin_trap();
    for (int i = 0; i < n; ++i)
        if (std::strcmp(words[i], "proc") != 0 && std::strcmp(words[i], "info") != 0) Tcl_DeleteCommand(ip, words[i]);
    Tcl_Free(reinterpret_cast<char *>(words));
    Tcl_ResetResult(ip);
    return ip;
}

void forgetProcedures(Tcl_Interp *ip) {
    if (Tcl_Eval(ip, "info procs") != TCL_OK) return;
    std::string names = Tcl_GetStringResult(ip);
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(nullptr, names.c_str(), &n, &words) != TCL_OK) return;
    for (int i = 0; i < n; ++i) Tcl_DeleteCommand(ip, words[i]);
    Tcl_Free(reinterpret_cast<char *>(words));
    Tcl_ResetResult(ip);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!TSinitPropDatabase(&globcontrol.prop_db, propdata)) __builtin_trap();
    TSinitPropAliasList(&globcontrol.alias);
    static char trusted[] = "http://trusted.example.org/defs";
    globcontrol.trusted_script_path = trusted;
    globcontrol.tclip = procOnlyInterp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    const uint8_t mode = data[0];
    std::string text = "# Property Definition\n";
    text.append(reinterpret_cast<const char *>(data + 1), size - 1);
    FILE *fp = fuzzMemoryStream(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    if (!fp) return 0;
    PropDb *db = &globcontrol.prop_db;
    pstatic *last = db->pdatalast;
    if (mode & 2) TSsetDefinitionOrigin((mode & 4) ? "http://trusted.example.org/defs/x.prp" : "http://else.example.org/x");
    int n = TSreadPropDefinitionFile(fp, "fuzz.prp", mode & 1, nullptr);
    TSsetDefinitionOrigin(nullptr);
    fclose(fp);
    if (n > 0) {
        // what was read writes out (procedures with it) and reads back
        char *out = nullptr;
        size_t len = 0;
        FILE *w = open_memstream(&out, &len);
        int written = 0;
        for (pstatic *p = last ? last->next : db->pdatafirst; p; p = p->next)
            if (TSwritePropdef(p, w, 0)) written++;
        fclose(w);
        FILE *r = fuzzMemoryStream(reinterpret_cast<const uint8_t *>(out), len);
        if (r && written) {
            int again = TSreadPropDefinitionFile(r, "fuzz2.prp", 0, nullptr);
            if (again < 0) __builtin_trap();
        }
        if (r) fclose(r);
        free(out);
    }
    fuzz_reset_registry();
    forgetProcedures(globcontrol.tclip);
    return 0;
}
