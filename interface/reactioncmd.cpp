// The reaction command: reactions made from role lists of ensembles, their members by role, copies,
// and the reaction's own property values.
#include <cstring>
#include <string>
#include <vector>

#include <tclx8.4/tclExtend.h>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"

namespace {

// The role that list k of create and add gives its ensembles: reagents, products, catalysts,
// solvents, then undefined for every further list.
int roleOfList(int k) {
    // Role numbers do not follow the list positions: k = 2 gives 4 and k = 3 gives 5, while role 3
    // is never given by position. The bound on k keeps a fifth list from reading past the table.
    static const int roles[] = {1, 2, 4, 5};
    return k < 4 ? roles[k] : 0;
}

// A null pointer and an empty string both count as blank, so retrieve can treat "" as no filter at
// all.
bool blank(const char *s) {
    for (; s && *s; ++s)
        if (!std::strchr(" \t\n\r\v", *s)) return false;
    return true;
}

// The text may be null; it then ends the argument list early and the message stops after the
// subcommand.
int usage(Tcl_Interp *ip, const char *cmd, const char *sub, const char *text) {
    return Tcl_ErrorResult(ip, "wrong # args: should be \"", cmd, sub, text, nullptr);
}

// A role word (keyword, synonym or number); -1 after the error message when it is none.
int decodeRole(Tcl_Interp *ip, const char *word) {
    // Zero is a valid role (undefined), so callers have to test for a negative value and not for
    // zero.
    int role = decode_int_enum(word, TS_REACTION_ROLES);
    if (role < 0) Tcl_ErrorResult(ip, "illegal reaction type \"", word, "\"", nullptr);
    return role;
}

int destroyAll(Tcl_Interp *ip) {
    // Collected first: destroying a reaction frees its table entry.
    std::vector<ReactionP> all;
    // TclX_HandleWalk starts from the first entry when the key is -1 and keeps its place in that
    // variable between calls.
    int key = -1;
    while (void *entry = TclX_HandleWalk(globcontrol.tclrhash, &key)) all.push_back(*static_cast<ReactionP *>(entry));
    for (ReactionP rp : all) TSdestroyReaction(rp, nullptr, 1);
    Tcl_SetObjResult(ip, Tcl_NewLongObj(static_cast<long>(all.size())));
    return TCL_OK;
}

// Handles are decoded and destroyed one at a time. A bad handle ends the command with an error and
// no count, while the reactions named before it are already destroyed.
int destroyListed(Tcl_Interp *ip, int argc, const char **argv) {
    long n = 0;
    for (int i = 2; i < argc; ++i) {
        ReactionP rp = TSrpFromHandle(ip, argv[i]);
        if (!rp) return TCL_ERROR;
        TSdestroyReaction(rp, nullptr, 1);
        ++n;
    }
    Tcl_SetObjResult(ip, Tcl_NewLongObj(n));
    return TCL_OK;
}

int members(Tcl_Interp *ip, ReactionP rp, int argc, const char **argv) {
    if (argc != 3 && argc != 4) return usage(ip, argv[0], "ens ?type?", nullptr);
    // Here -1 stands for no filter. It cannot be 0, because a script may ask for the members whose
    // role is undefined.
    int role = -1;
    if (argc == 4 && (role = decodeRole(ip, argv[3])) < 0) return TCL_ERROR;
    Tcl_ResetResult(ip);
    for (int i = 0; i < rp->nens; ++i) {
        EnsP ep = rp->ens[i];
        // An empty slot in the table is skipped, so the list can be shorter than nens.
        if (ep && (role < 0 || static_cast<int>(ep->status.reaction) == role)) Tcl_AppendElement(ip, ep->handle);
    }
    return TCL_OK;
}

int clear(Tcl_Interp *ip, ReactionP rp, int argc, const char **argv) {
    int role = -1;
    if (argc == 4 && (role = decodeRole(ip, argv[3])) < 0) return TCL_ERROR;
    if (argc != 3 && argc != 4) return usage(ip, argv[0], "clear", nullptr);
    long n = 0;
    // The walk runs from the end, so that a removal which closes the gap cannot shift a member
    // still to be visited. With three members the order is 2, 1, 0; counting upwards could skip
    // the one that moves into a freed place.
    for (int i = rp->nens - 1; i >= 0; --i) {
        EnsP ep = rp->ens[i];
        if (!ep || (role >= 0 && static_cast<int>(ep->status.reaction) != role)) continue;
        TSremoveEnsFromReaction(ep, nullptr, 1);
        // Only members really taken out are counted: empty slots and members of another role do
        // not add to the result.
        ++n;
    }
    Tcl_SetObjResult(ip, Tcl_NewLongObj(n));
    return TCL_OK;
}

// The handle in argv[2] has been decoded by Tcl_ReactionCmd but plays no part here. A bad ensemble
// handle stops the loop, and the ensembles before it stay removed.
int removeMembers(Tcl_Interp *ip, int argc, const char **argv) {
    for (int i = 3; i < argc; ++i) {
        EnsP ep = TSdecodeEnsHandle(ip, argv[i]);
        if (!ep) return TCL_ERROR;
        // Out of whichever reaction holds it; the reaction stays, also when left empty.
        if (ep->R) TSremoveEnsFromReaction(ep, nullptr, 1);
    }
    Tcl_ResetResult(ip);
    return TCL_OK;
}

int properties(Tcl_Interp *ip, ReactionP rp, int argc, const char **argv) {
    if (argc < 3 || argc > 5) return usage(ip, argv[0], argv[1], "reactionhandle ?filter? ?withslot?\"");
    int withslot = 0;
    if (argc == 5 && Tcl_GetBoolean(ip, argv[4], &withslot) != TCL_OK) return TCL_ERROR;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The list is made from the reaction's own record, so unlike set and get this also works for a
    // reaction without ensembles.
    TSvalidPropList(&ds, &rp->r, argc > 3 ? argv[3] : nullptr, withslot ? 1 : 0);
    Tcl_DStringResult(ip, &ds);
    return TCL_OK;
}

// Values are set and read through the first member: a reaction property reaches the reaction of
// that ensemble, an ensemble property the ensemble itself.
EnsP firstMember(Tcl_Interp *ip, ReactionP rp, const char *cmd, const char *sub) {
    // A reaction made by "create" without any list has nens 0 and ends in the error below, for
    // setting as well as for reading.
    if (rp->nens > 0 && rp->ens[0]) return rp->ens[0];
    Tcl_ErrorResult(ip, cmd, sub, "failed: reaction", rp->handle, "has no ensembles", nullptr);
    return nullptr;
}

int setValues(Tcl_Interp *ip, ReactionP rp, int argc, const char **argv) {
    // Whole pairs after the handle give an odd word count: 5 words are one pair, and 6 are
    // refused.
    if (argc < 5 || argc % 2 == 0)
        return usage(ip, argv[0], argv[1], "reactionhandle property value ?property value?\"");
    EnsP ep = firstMember(ip, rp, argv[0], argv[1]);
    if (!ep) return TCL_ERROR;
    const int append = argv[1][0] == 'a';
    // Each pair takes effect at once, so values set before a failing pair are kept.
    for (int i = 3; i + 1 < argc; i += 2)
        if (Tcl_SetProp(ip, reinterpret_cast<ChemobjP>(ep), argv[i], argv[i + 1], append) != TCL_OK) return TCL_ERROR;
    Tcl_ResetResult(ip);
    return TCL_OK;
}

int retrieve(Tcl_Interp *ip, ReactionP rp, int argc, const char **argv) {
    if (argc < 4 || argc > 5) return usage(ip, argv[0], argv[1], "reactionhandle {props} ?filters?\"");
    EnsP ep = firstMember(ip, rp, argv[0], argv[1]);
    if (!ep) return TCL_ERROR;
    // For the "new" forms the stored values are dropped before the read, on the same ensemble that
    // Tcl_GetProp then gets.
    if (TSisTclNewCmd(argv[1])) TSzapPropList(ep, argv[3], 0, 0, 0, nullptr);
    const char *filters = argc > 4 && !blank(argv[4]) ? argv[4] : nullptr;
    return Tcl_GetProp(ip, reinterpret_cast<ChemobjP>(ep), argv[3], !TSisTclShowCmd(argv[1]), 0, 1, 0,
                       TSisTclDatabaseCmd(argv[1]), filters);
}

}  // namespace

extern "C" {

/* Links the ensembles of count role lists to the reaction (reagents, products, catalysts, solvents,
 * then undefined); an ensemble named twice keeps the later role. 1, or 0 with the message in the
 * interpreter after the reaction was destroyed (its earlier members stay, in no reaction). */
int TSaddToReaction(Tcl_Interp *interp, ReactionP rp, int count, const char **lists) {
    // The position of a list sets the role, so an empty list serves to skip one: with {} and {e1},
    // the first gives no members and e1 becomes a product, role 2. "add" counts from reagents
    // again, whatever the reaction already holds.
    for (int k = 0; k < count; ++k) {
        int n = 0;
        const char **elems = nullptr;
        if (Tcl_SplitList(interp, lists[k], &n, &elems) != TCL_OK) {
            // After a return of 0 the pointer rp is dead and callers must not use it. This holds
            // for "add" too, where a bad list or handle costs the script a reaction that existed
            // before the call.
            TSdestroyReaction(rp, nullptr, 1);
            return 0;
        }
        // The names are copied and the split block freed straight away, so the error return inside
        // the loop has nothing left to release.
        std::vector<std::string> names(elems, elems + n);
        Tcl_Free(reinterpret_cast<char *>(elems));
        for (const std::string &name : names) {
            EnsP ep = TSdecodeEnsHandle(interp, name.c_str());
            if (!ep) {
                TSdestroyReaction(rp, nullptr, 1);
                return 0;
            }
            TSlinkEnsToReaction(ep, &rp->r, globcontrol.tclerrfunc);
            // Written after the link, so the role given by the list position is the one that
            // stands.
            ep->status.reaction = static_cast<unsigned>(roleOfList(k));
        }
    }
    return 1;
}

int Tcl_ReactionCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    // Only "create" and "list" may come without a third word. The decoding of argv[2] further down
    // relies on this check.
    if (argc < 2 || (argc == 2 && std::strcmp(argv[1], "create") && std::strcmp(argv[1], "list")))
        return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "subcommand ?args?\"", nullptr);
    const std::string sub = argv[1];
    if (sub == "create") {
        // "create" alone passes a count of 0 and makes an empty reaction, which "add" can fill
        // later.
        ReactionP rp = TScreateReaction(globcontrol.tclerrfunc, argc - 2);
        if (!rp) return TCL_ERROR;
        // No cleanup is needed on failure, because TSaddToReaction has already destroyed the
        // reaction.
        if (!TSaddToReaction(interp, rp, argc - 2, argv + 2)) return TCL_ERROR;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(rp->handle, -1));
        return TCL_OK;
    }
    if (sub == "list") {
        Tcl_ResetResult(interp);
        return Tcl_DumpHandles(interp, globcontrol.tclrhash, argc > 2 ? argv[2] : nullptr);
    }
    const bool destroy = sub == "delete" || sub == "destroy";
    // This has to come before the handle is decoded, since "all" is not looked up as a handle. It
    // counts only as the sole argument; among several words it is decoded like any other.
    if (destroy && argc == 3 && !std::strcmp(argv[2], "all")) return destroyAll(interp);
    ReactionP rp = TSrpFromHandle(interp, argv[2]);
    if (!rp) return TCL_ERROR;
    // destroyListed starts again at argv[2], so the first handle is decoded twice; the reaction
    // found above is not destroyed separately.
    if (destroy) return destroyListed(interp, argc, argv);
    if (sub == "ens") return members(interp, rp, argc, argv);
    if (sub == "add") {
        if (!TSaddToReaction(interp, rp, argc - 3, argv + 3)) return TCL_ERROR;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(rp->handle, -1));
        return TCL_OK;
    }
    if (sub == "clear") return clear(interp, rp, argc, argv);
    if (sub == "remove") return removeMembers(interp, argc, argv);
    if (sub == "dup") {
        if (argc != 3) return usage(interp, argv[0], "dup", nullptr);
        ReactionP copy = TSdupReaction(rp, globcontrol.tclerrfunc);
        if (!copy) return TCL_ERROR;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(copy->handle, -1));
        return TCL_OK;
    }
    if (sub == "properties" || sub == "props") return properties(interp, rp, argc, argv);
    if (sub == "set" || sub == "append") return setValues(interp, rp, argc, argv);
    // Tested after the fixed words, so a word handled above never gets here; what is not a
    // retrieval word either falls through to the error.
    if (TSisTclRetrievalCmd(argv[1])) return retrieve(interp, rp, argc, argv);
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1], "\":", argv[0], argv[1],
                           "must be one of add,clear,create,dup,list,delete,ens,props,remove", nullptr);
}

}  // extern "C"
