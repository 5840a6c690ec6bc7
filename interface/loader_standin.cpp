// Stand-ins for the scripting-interface services the dynamic loader calls, until that library
// provides them. Weak, so the real definitions take over. Tcl itself is looked up in the running
// process, so they work wherever a host has linked Tcl.
#include <dlfcn.h>
#include <fnmatch.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "kvor.h"

namespace {
template <typename F> F tcl_entry(const char *name) { return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name)); }

int path_found(const char *element, const char *path, char *result, void *, void *, void *, void *) {
    return return_filename(element, path, result) != nullptr;
}
}  // namespace

extern "C" {

// Sets the interpreter result to the pieces joined by one blank (none after a piece ending in a
// blank or quote, or before one beginning with either); TCL_ERROR.
__attribute__((weak)) int Tcl_ErrorResult(struct Tcl_Interp *interp, ...) {
    std::string text;
    va_list args;
    va_start(args, interp);
    while (const char *piece = va_arg(args, const char *)) {
        if (!text.empty() && *piece && !std::strchr(" \"", text.back()) && !std::strchr(" \"", piece[0])) text += ' ';
        text += piece;
    }
    va_end(args);
    using SetResult = void (*)(struct Tcl_Interp *, char *, void (*)(char *));
    if (auto set = tcl_entry<SetResult>("Tcl_SetResult"); set && interp)
        set(interp, const_cast<char *>(text.c_str()), reinterpret_cast<void (*)(char *)>(1) /* TCL_VOLATILE */);
    return 1;
}

// 1 when a command of that name exists in the interpreter (none: the main one).
__attribute__((weak)) int Tcl_ProcedureKnown(struct Tcl_Interp *interp, const char *name) {
    if (!interp) interp = globcontrol.tclip;
    if (!interp || !name || !*name) return 0;
    using GetCommandInfo = int (*)(struct Tcl_Interp *, const char *, void *);
    auto info = tcl_entry<GetCommandInfo>("Tcl_GetCommandInfo");
    char record[256];
    return info && info(interp, name, record) ? 1 : 0;
}

// 1 when the URL matches an element of the trusted list: an element without a final "*" stands for
// everything below it ("element/*"); an empty list trusts nothing.
__attribute__((weak)) int TScheckUrl(const char *url) {
    if (!url || !globcontrol.trusted_script_path) return 0;
    const char *p = globcontrol.trusted_script_path;
    while (*p) {
        while (*p && std::strchr(" \t\r\n\v", *p)) ++p;
        const char *start = p;
        while (*p && !std::strchr(" \t\r\n\v", *p)) ++p;
        if (p == start) continue;
        std::string pattern(start, p);
        if (pattern.back() != '*') pattern += pattern.back() == '/' ? "*" : "/*";
        if (fnmatch(pattern.c_str(), url, 0) == 0) return 1;
    }
    return 0;
}

// The object search path: name with the suffixes so, o and a.
__attribute__((weak)) char *obj_autoload(const char *name, char *buf) {
    if (!name || !buf) return nullptr;
    if (!TSscanAutoPath(globcontrol.obj_autopath, name, "so", "o", "a", nullptr, path_found, buf, nullptr, nullptr,
                        nullptr, nullptr))
        return nullptr;
    return buf;
}

}
