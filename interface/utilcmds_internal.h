// Private services shared by the utility commands.
#ifndef KVOR_UTILCMDS_INTERNAL_H
#define KVOR_UTILCMDS_INTERNAL_H

#include <string>
#include <string_view>

#include <tcl.h>

namespace kvor {

// Remembers the interpreter's own lsearch before the utility commands replace it, so that the
// replacement can hand the options it does not have (-inline, -index, -sorted ...) to it.
void keepBuiltinLsearch(Tcl_Interp *interp);

// A Tcl text as bytes, one per character (its low eight bits), as binary channels carry it.
std::string bytesOf(std::string_view utf);
// Bytes as a Tcl text, one character per byte.
std::string textOf(std::string_view bytes);

// A text as UTF-8 bytes and back (invalid sequences come back one character per byte).
std::string utf8Of(std::string_view text);
std::string textOfUtf8(std::string_view bytes);

}  // namespace kvor

#endif
