// Helpers shared by the definition commands of the scripting interface (typex, filex, cmdx, tool):
// results, quoting, and finding the files of a module.
#ifndef KVOR_TSEXTCMD_H
#define KVOR_TSEXTCMD_H

#include <string>

#include "tsinterface.h"

namespace kvorext {

// The text as the interpreter's result; TCL_ERROR, respectively TCL_OK.
inline int fail(Tcl_Interp *ip, const std::string &text) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(text.c_str(), -1));
    return TCL_ERROR;
}
inline int ok(Tcl_Interp *ip, const std::string &text) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(text.c_str(), -1));
    return TCL_OK;
}

inline std::string quoted(const char *s) { return std::string("\"") + (s ? s : "") + "\""; }

}  // namespace kvorext

// A module file named on a load command: the file itself when the name is a readable regular file,
// else what the search along the kind's path finds; null when neither. buf holds PATH_MAX bytes.
char *TSfindExtensionFile(const char *name, char *(*search)(const char *, char *), char *buf);
// The source file of a loaded module (its file name without directory and suffix, sought on the
// source path for language c) as a heap text, or null.
char *TSextensionSourceFile(const std::string &path);

#endif
