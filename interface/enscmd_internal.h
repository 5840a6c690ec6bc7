// Shared pieces of the ens command: the call record with its message forms, and the subcommand
// groups that live in their own files. Each group answers -1 for a word it does not serve.
#ifndef KVOR_ENSCMD_INTERNAL_H
#define KVOR_ENSCMD_INTERNAL_H

#include <tcl.h>

#include "tsinterface.h"

namespace kvor::enscmd {

struct Cmd {
    Tcl_Interp *ip;
    int argc;
    const char **argv;

    int usage(const char *text, bool noblank = false) const {
        return Tcl_ErrorResult(ip, noblank ? "wrong #args: should be \"" : "wrong # args: should be \"", argv[0], argv[1],
                               text, nullptr);
    }
    int failed() const {
        TStransferErrorString(argv[0], argv[1], "failed:");
        return TCL_ERROR;
    }
    int result(const char *text) const {
        Tcl_SetObjResult(ip, Tcl_NewStringObj(text ? text : "", -1));
        return TCL_OK;
    }
    int resultLong(long v) const {
        Tcl_SetObjResult(ip, Tcl_NewLongObj(v));
        return TCL_OK;
    }
    int empty() const {
        Tcl_ResetResult(ip);
        return TCL_OK;
    }
};

// Rotation of an ensemble or molecule by the words from first on: angle pt1 ?pt2?; without pt2
// the axis runs through the "box" centre of the centre property and that centre plus pt1.
int rotateObject(const Cmd &c, EnsP ep, ChemobjP target, PropCode centre, int first);
// Translation of an ensemble or molecule by the words from first on: pt ?pt2? (by pt - pt2).
int translateObject(const Cmd &c, ChemobjP target, int first);
// The "box" field of a centre property (E_CENTER, M_CENTER) of target, made valid.
bool boxCentre(EnsP ep, ChemobjP target, PropCode centre, double out[3]);

// Structure editing and geometry (hadd ... collisions).
int editSubcommand(const Cmd &c, EnsP ep);
// Property status, locks and the computation environment (pstatus, lock, unlock, propenv).
int statusSubcommand(const Cmd &c, EnsP ep);

// ---- Shared by the object commands (mol, atom, bond, ring, sigma, pi, group) ----

// The ensemble's list of a class, built first when it is not set up (its key property made
// valid); the sigma, pi and group lists are attached when missing. Null when it cannot be had.
ControlP readyList(EnsP ep, ListType lt);
// The object a label word names in the list, or null with the decoder's message.
ChemobjP decodeSpec(Tcl_Interp *ip, ControlP ctl, const char *word);
// The value of the key property of an object's class, made valid silently; false when none.
bool keyLabel(EnsP ep, ChemobjP cp, long *label);
// The frame of mol and the ring-like commands: word count, ensemble, the class's list and the
// object word 3 names. exists is answered here and a missing object reported ("invalid <word>
// label ..."); the Tcl code to return then, else -1 with *ep, *ctl and *cp set.
int openObject(const Cmd &c, ListType lt, const char *word, EnsP *ep, ControlP *ctl, ChemobjP *cp);
// Retrieval verbs and redo on one object: word first holds the properties, first + 1 the filters.
int retrieveObject(const Cmd &c, EnsP ep, ChemobjP cp, int first, bool redo);
// set and append: the property and value pairs from word first on.
int setPairs(const Cmd &c, ChemobjP cp, int first);
// The property subcommands every object command shares (retrieval verbs, redo, set, append,
// defined, filter) on the object named by word 3; -1 for any other word.
int propertySubcommand(const Cmd &c, EnsP ep, ChemobjP cp);
// hstrip on an atom or molecule: words 4 and 5 are the nonspecialonly and addedonly booleans.
int hstripObject(const Cmd &c, ChemobjP cp);
// expand on an atom or molecule: the number of superatoms expanded.
int expandObject(const Cmd &c, ChemobjP cp);

}  // namespace kvor::enscmd

#endif
