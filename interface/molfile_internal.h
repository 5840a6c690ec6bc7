// The molfile command's parts: the state of one call and the subcommands kept in files of their
// own (attributes and file properties; line access and record maintenance).
#ifndef KVOR_MOLFILE_INTERNAL_H
#define KVOR_MOLFILE_INTERNAL_H

#include <string>

#include "tsinterface.h"

namespace molfile {

inline ErrorFuncP sink() { return globcontrol.tclerrfunc; }

// One call of the command: its words, and the file the third word resolved to.
struct Call {
    Tcl_Interp *ip;
    int argc;
    const char **argv;
    FileInfo *fi = nullptr;
    bool temp = false;  // opened for this call only

    const char *cmd() const { return argv[0]; }
    const char *sub() const { return argv[1]; }

    // Every exit closes a file opened for the call: with the format's finishing step on success.
    int finish(int rc) {
        if (temp && fi) TScloseFile(fi, rc == TCL_OK);
        temp = false;
        fi = nullptr;
        return rc;
    }
    int usage(const char *lead, const char *text) {
        Tcl_ErrorResult(ip, lead, cmd(), sub(), text, nullptr);
        return finish(TCL_ERROR);
    }
    int failed() {
        TStransferErrorString(cmd(), sub(), "failed:");
        if (ip != globcontrol.tclip) Tcl_SetObjResult(ip, Tcl_GetObjResult(globcontrol.tclip));
        return finish(TCL_ERROR);
    }
    int error(const char *text) {
        Tcl_SetObjResult(ip, Tcl_NewStringObj(text, -1));
        return finish(TCL_ERROR);
    }
    int quoted(const char *lead, const char *what, const char *tail) {
        Tcl_ErrorResult(ip, lead, what, tail, nullptr);
        return finish(TCL_ERROR);
    }
    int ok() { return finish(TCL_OK); }
    int tclError() { return finish(TCL_ERROR); }
};

// get, show, new, sqlget, sqlshow and sqlnew: a file property or an attribute.
int getValue(Call &c);
// set and append: file properties and attributes, pair by pair.
int setValues(Call &c);
// properties and props: the valid property values of the file object.
int properties(Call &c);
// scan: the records searched with a query expression.
int scan(Call &c);
// getline, getword, checkline, pushback, putline, truncate, delete and reorganize (with *rc
// set); false when sub is none of them.
bool lineCommand(Call &c, const std::string &sub, int *rc);

}  // namespace molfile

#endif
