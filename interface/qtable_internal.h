// Private pieces shared by the two halves of the qtable command.
#ifndef KVOR_QTABLE_INTERNAL_H
#define KVOR_QTABLE_INTERNAL_H

#include <cstring>

#include "tstable.h"
#include "tsattach.h"
#include "tsinterface.h"

namespace qtable {

// One invocation: the interpreter, the words and the table named by the third word.
struct Call {
    Tcl_Interp *ip;
    int argc;
    const char **argv;
    QTableP tp;
    const char *cmd() const { return argv[0]; }
    const char *sub() const { return argv[1]; }
    int usage(const char *header, const char *text) const {
        return Tcl_ErrorResult(ip, header, cmd(), sub(), text, nullptr);
    }
    // A message that ends in an opening double quote, the offending word and the closing quote.
    int bad(const char *msg, const char *word) const {
        return Tcl_ErrorResult(ip, msg, word ? word : "", "\"", nullptr);
    }
    int failed() const {
        TStransferErrorString(cmd(), sub(), "failed:");
        if (ip != globcontrol.tclip) Tcl_ErrorResult(ip, cmd(), sub(), "failed:", globcontrol.errorinfo.fulltxt, nullptr);
        return TCL_ERROR;
    }
    int error(const char *msg) const { return Tcl_ErrorResult(ip, msg, nullptr); }
};

inline bool blank(const char *s) {
    for (; s && *s; ++s)
        if (!std::strchr(" \t\n\r\v\f", *s)) return false;
    return true;
}

// A position word: one that begins with 'e' is the end (-1); otherwise an integer.
inline bool position(Tcl_Interp *ip, const char *word, int *pos) {
    if (word[0] == 'e') {
        *pos = -1;
        return true;
    }
    return Tcl_GetInt(ip, word, pos) == TCL_OK;
}

// Updates the linked array when the table has one.
inline void updateVariable(const Call &c) {
    if (c.tp->variable) TSupdateVariable(c.ip, c.tp, c.tp->variable);
}

// The first of a value type's recognised names.
const char *valueTypeName(int vtype, char *buf, size_t size);

int rowColumnSubcommand(const Call &c, bool *handled);

}  // namespace qtable

#endif
