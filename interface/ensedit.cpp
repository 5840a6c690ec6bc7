// The ens subcommands that change the structure of an ensemble or its derived object lists
// (hydrogens, charges, nitro groups, superatoms, split and merge, list set-up and change
// signalling) and that move its 3D coordinates.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "chem/tsgeometry.h"
#include "chem/tsperception.h"
#include "chem/tsrings.h"
#include "objects/tsvector.h"
#include "enscmd_internal.h"

namespace kvor::enscmd {

namespace {

// One number sizes the array that split allocates, tells TSsplitEns how many pieces it may store
// and bounds the loop that reads them back. The three must stay equal, or the loop could run past
// the vector.
constexpr int kMaxSplitHandles = 3000;
constexpr const char *kBlanks = " \t\n\r\v";

// Pairs a script word with its invalidation code. A code must not be zero, because applyChanges
// takes zero to mean that the word was not found.
struct ChangeWord {
    const char *word;
    unsigned code;
};
// Words are compared whole and with case. Words outside this table, such as ring or sigma, go on
// to the attachment table in applyChanges.
constexpr ChangeWord kChangeWords[] = {{"atom", INVAL_ACHNGE},  {"bond", INVAL_BCHNGE},  {"stereo", INVAL_STEREO},
                                       {"merge", INVAL_MERGE},  {"3dop", INVAL_3DOP},    {"3dglop", INVAL_3DGLOP},
                                       {"shuffle", INVAL_MOVE}, {"hadd", INVAL_HADD}};

// The cast changes the type and not the address, so it relies on an ensemble starting with the
// fields of a general chemistry object.
ChemobjP obj(EnsP ep) { return reinterpret_cast<ChemobjP>(ep); }

// Applies a change list element by element; earlier codes stay applied after an error.
int applyChanges(const Cmd &c, EnsP ep, const char *list) {
    int n = 0;
    const char **words = nullptr;
    // Tcl_SplitList allocates nothing when it fails, so this early return has nothing to free.
    if (Tcl_SplitList(c.ip, list, &n, &words) != TCL_OK) return TCL_ERROR;
    int rc = TCL_OK;
    for (int i = 0; i < n && rc == TCL_OK; ++i) {
        unsigned code = 0;
        for (const ChangeWord &w : kChangeWords)
            if (!strcmp(words[i], w.word)) code = w.code;
        // A word that is no plain change word may name an attachment, whose row in attachtab
        // supplies the code. An attachment with a zero code is refused, since there would be
        // nothing to signal.
        if (!code) {
            int row = TSdecodeAttachment(words[i], 1);
            if (row < 0) {
                rc = Tcl_ErrorResult(c.ip, "illegal invalidation code:", words[i], nullptr);
                break;
            }
            code = attachtab[row].invalmode;
            if (!code) {
                rc = Tcl_ErrorResult(c.ip, "attachment \"", words[i], "\" has no invalidation code", nullptr);
                break;
            }
        }
        TScheckEnsProps(ep, code);
    }
    // The breaks above lead here as well, so the array is freed once on each path. It must not be
    // freed earlier, because the error messages still read words[i].
    Tcl_Free(reinterpret_cast<char *>(words));
    return rc;
}

// Turns a failed decode into a Tcl error that names the word, so callers just pass TCL_ERROR on.
int readPoint(const Cmd &c, const char *word, Vec3 &v) {
    if (!TSdecodeVec3(&v, word)) return Tcl_ErrorResult(c.ip, "syntax error in point coordinates:", word, nullptr);
    return TCL_OK;
}

// The change list is applied after the hydrogens are in place. An error in the list therefore
// returns TCL_ERROR with the hydrogens already added.
int hadd(const Cmd &c, EnsP ep) {
    if (c.argc < 3 || c.argc > 4) return c.usage("enshandle ?{changelist}?\"");
    if (!TShadd(obj(ep), globcontrol.tclerrfunc, 0, 0, H_ADD, nullptr, 0, 0)) return c.failed();
    if (c.argc == 4 && applyChanges(c, ep, c.argv[3]) != TCL_OK) return TCL_ERROR;
    return c.result(c.argv[2]);
}

// The optional words are positional: a change list is accepted only after both flags, as in "ens
// hstrip $eh 0 0 {atom bond}", where argc is 6. Both flags are parsed before anything is stripped,
// so a bad boolean leaves the ensemble unchanged.
int hstrip(const Cmd &c, EnsP ep) {
    if (c.argc < 3 || c.argc > 6) return c.usage("enshandle ?nonspecialonly? ?addedonly? ?{changelist}?\"");
    int nonspecial = 0, added = 0;
    if (c.argc > 3 && Tcl_GetBoolean(c.ip, c.argv[3], &nonspecial) != TCL_OK) return TCL_ERROR;
    if (c.argc > 4 && Tcl_GetBoolean(c.ip, c.argv[4], &added) != TCL_OK) return TCL_ERROR;
    if (!TShstrip(obj(ep), nonspecial, added, globcontrol.tclerrfunc)) return c.failed();
    if (c.argc == 6 && applyChanges(c, ep, c.argv[5]) != TCL_OK) return TCL_ERROR;
    return c.result(c.argv[2]);
}

int nitrostyle(const Cmd &c, EnsP ep) {
    if (c.argc != 4) return c.usage("enshandle style\"");
    // The decoded number is cast straight to NitroStyle below, so the order of these words has to
    // follow that enum.
    int style = decode_int_enum(c.argv[3], "ignore:ionic:pentavalent,penta");
    if (style < 0) return Tcl_ErrorResult(c.ip, "illegal nitrostyle \"", c.argv[3], "\"", nullptr);
    TSrecodeNitro(ep, globcontrol.tclerrfunc, static_cast<NitroStyle>(style));
    return c.empty();
}

int split(const Cmd &c, EnsP ep) {
    if (c.argc < 3 || c.argc > 4) return c.usage("enshandle ?dropsize?\"");
    // Without a dropsize argument, -1 is what TSsplitEns receives.
    long drop = -1;
    if (c.argc == 4 && Tcl_ExprLong(c.ip, c.argv[3], &drop) != TCL_OK) return TCL_ERROR;
    std::vector<EnsP> pieces(kMaxSplitHandles);
    int count = 0;
    if (!TSsplitEns(ep, static_cast<int>(drop), pieces.data(), &count, kMaxSplitHandles, globcontrol.tclerrfunc))
        return c.failed();
    Tcl_ResetResult(c.ip);
    for (int i = 0; i < count && i < kMaxSplitHandles; ++i) {
        EnsP p = pieces[static_cast<size_t>(i)];
        // An empty first character marks a piece without a handle. It needs one here, because the
        // handle is all that the script gets back.
        if (!p->handle[0] && !TSallocateEnsembleHandle(nullptr, p)) return c.failed();
        Tcl_AppendElement(c.ip, p->handle);
    }
    return TCL_OK;
}

// Serves both merge and add. With copy false the sources are used up; with copy true a duplicate
// of each is merged and the originals stay. Sources are taken in list order, and those already
// merged stay merged if a later one fails.
int mergeOrAdd(const Cmd &c, EnsP ep, bool copy) {
    if (c.argc != 4) return c.usage(copy ? "enshandle {enshandles}\"" : "enshandle ?enshandles?\"");
    int n = 0;
    EnsP *list = nullptr;
    // This first pass checks the whole list, so a bad handle is reported before anything is
    // merged. The array it returns is not used further.
    if (!TScheckEnsHandleList(c.ip, c.argv[3], &n, &list)) return TCL_ERROR;
    std::free(list);
    // Each element is looked up again when its turn comes: a merge destroys its source, so a
    // handle listed twice is gone the second time.
    int nw = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(c.ip, c.argv[3], &nw, &words) != TCL_OK) return TCL_ERROR;
    // The words are copied into strings so that Tcl's array can be freed at once; the loop below
    // has several returns and would otherwise have to free it at each.
    std::vector<std::string> handles(words, words + nw);
    Tcl_Free(reinterpret_cast<char *>(words));
    for (const std::string &h : handles) {
        EnsP src = TSdecodeEnsHandle(c.ip, h.c_str());
        if (!src) return TCL_ERROR;
        // Adding an ensemble to itself is allowed, because then a duplicate is merged. A plain
        // merge would have the same object as target and source.
        if (!copy && src == ep)
            return Tcl_ErrorResult(c.ip, c.argv[0], c.argv[1], "failed: an ensemble cannot be merged into itself",
                                   nullptr);
        if (copy) {
            src = TSdupEns(src, globcontrol.tclerrfunc);
            if (!src) return c.failed();
        }
        if (!TSmergeEns(ep, src, 0, globcontrol.tclerrfunc)) {
            // The duplicate was made here and no script holds it, so it is destroyed when the
            // merge fails. A source named by the caller is left alone.
            if (copy) TSdestroyEns(src, nullptr);
            return c.failed();
        }
    }
    return c.result(ep->handle);
}

// A null control counts as a list that is not set up and gives "0".
void appendSetup(Tcl_Interp *ip, ControlP ctl) { Tcl_AppendElement(ip, ctl && ctl->status.setup ? "1" : "0"); }

int setup(const Cmd &c, EnsP ep) {
    if (c.argc < 3 || c.argc > 4) return c.usage("enshandle ?{atom bond mol ring sigma pi group}?\"");
    Tcl_ResetResult(c.ip);
    if (c.argc == 4) {
        appendSetup(c.ip, TSfindTypedControl(c.argv[3], ep, 1, nullptr));
        return TCL_OK;
    }
    // The flags carry no names, so a script can tell them apart by position alone. Changing this
    // order would change the meaning of the result; the auxiliary lists follow in array order.
    for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) appendSetup(c.ip, ctl);
    for (int i = 0; i < ep->nauxctl; ++i) appendSetup(c.ip, ep->auxctl[i]);
    return TCL_OK;
}

// A control that is null or has no type information yields 0, so callers need no check of their
// own.
unsigned invalmodeOf(ControlP ctl) { return ctl && ctl->typeinfo ? ctl->typeinfo->invalmode : 0; }

// Drops one derived list. The bond list goes through TSdestroyBonds, which also empties the
// atoms' bond arrays (they would otherwise point into freed bonds), and is then marked as not
// set up, so that the bonds are derived anew on demand (rebuild, or a bond property).
void dropList(EnsP ep, ControlP ctl) {
    if (!ctl) return;
    // The bond list is recognised by the address of the member inside this ensemble. A locked one
    // is left as it is, without an error.
    if (ctl == &ep->b) {
        if (ep->b.status.locked) return;
        TSdestroyBonds(ep, invalmodeOf(ctl), 1, nullptr);
        ep->b.status.setup = 0;
        return;
    }
    TSdestroyControl(ctl, invalmodeOf(ctl), nullptr);
}

int forget(const Cmd &c, EnsP ep) {
    if (c.argc < 3 || c.argc > 4) return c.usage("enshandle ?{bond mol ring sigma pi group}?\"");
    if (c.argc == 4) {
        const char *word = c.argv[3];
        if (strnlstr(word, "bond", 4, kBlanks)) {
            // A_XYZ is locked while the bonds are destroyed, since that signals INVAL_BCHNGE, and
            // is unlocked straight afterwards. Both calls depend on the same pointer, so a lock is
            // matched by its unlock.
            PropStaticP xyz = TSgetPropDefinition(static_cast<PropCode>(A_XYZ), 1);
            if (xyz) TSlockProp(ep, xyz, 0, nullptr);
            if (!ep->b.status.locked) {
                TSdestroyBonds(ep, INVAL_BCHNGE, 1, globcontrol.tclerrfunc);
                ep->b.status.setup = 0;
            }
            if (xyz) TSunlockProp(ep, xyz, nullptr);
            TSassignProperty(static_cast<PropCode>(A_FREE_ELECTRONS), static_cast<PropCode>(A_SHELLELECTRONS), ep,
                             nullptr, nullptr);
        }
        // dropList ignores a null control, so a word for which no list is found raises no error.
        dropList(ep, TSfindTypedControl(word, ep, 0, nullptr));
        return c.empty();
    }
    // The pointers are collected before the first list is dropped, so the walk does not depend on
    // nauxctl or auxctl staying unchanged meanwhile.
    std::vector<ControlP> lists{&ep->b, &ep->r};
    for (int i = 0; i < ep->nauxctl; ++i) lists.push_back(ep->auxctl[i]);
    for (ControlP ctl : lists) dropList(ep, ctl);
    return c.empty();
}

int rebuild(const Cmd &c, EnsP ep) {
    if (c.argc < 3 || c.argc > 4) return c.usage("enshandle ?{bond mol ring sigma pi group}?\"");
    if (c.argc == 3) {
        // Without a list, bonds are derived only if they are not set up yet. Naming the bonds in a
        // list runs TSgetConnectivity in any case.
        if (!ep->b.status.setup && !TSgetConnectivity(ep, 0, globcontrol.tclerrfunc)) return c.failed();
        return c.empty();
    }
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(c.ip, c.argv[3], &n, &words) != TCL_OK) return TCL_ERROR;
    int rc = TCL_OK;
    for (int i = 0; i < n && rc == TCL_OK; ++i) {
        const char *w = words[i];
        // This prefix is tested before the attachment lookup because it redoes the aromatic bonds
        // rather than setting up a list.
        if (!strncmp(w, "aro", 3)) {
            if (!TSredoArobonds(ep, globcontrol.tclerrfunc)) rc = c.failed();
            continue;
        }
        int row = TSdecodeAttachment(w, 1);
        if (row < 0) {
            rc = Tcl_ErrorResult(c.ip, "unrecognized attachment \"", w, "\"", nullptr);
        } else if (attachtab[row].ltype == LIST_BONDS) {
            if (!TSgetConnectivity(ep, 0, globcontrol.tclerrfunc)) rc = c.failed();
        } else if (!attachtab[row].setupfunc) {
            rc = Tcl_ErrorResult(c.ip, "no function to set up attachment \"", w, "\"", nullptr);
        } else if (!attachtab[row].setupfunc(ep, globcontrol.tclerrfunc)) {
            rc = Tcl_ErrorResult(c.ip, "failed to set up attachment \"", w, "\"", nullptr);
        }
    }
    Tcl_Free(reinterpret_cast<char *>(words));
    // Clears what the set-up calls may have left in the result. After an error the result is kept,
    // since it holds the message.
    if (rc == TCL_OK) Tcl_ResetResult(c.ip);
    return rc;
}

// The 3 is the index of the first point word, after the command, the subcommand and the handle.
int translate(const Cmd &c, EnsP ep) {
    if (c.argc < 4 || c.argc > 5) return c.usage("enshandle pt ?pt2?\"");
    return translateObject(c, obj(ep), 3);
}

int rotate(const Cmd &c, EnsP ep) {
    if (c.argc < 5 || c.argc > 6) return c.usage("enshandle angle pt1 ?pt2?\"");
    return rotateObject(c, ep, obj(ep), static_cast<PropCode>(E_CENTER), 3);
}

}  // namespace

// Moves the target by p minus q. Points {3 0 0} and {1 0 0} give a shift of 2 along x; with one
// point q stays zero and the point itself is the shift. Callers must have checked that argv[first]
// exists.
int translateObject(const Cmd &c, ChemobjP target, int first) {
    Vec3 p{}, q{};
    if (readPoint(c, c.argv[first], p) != TCL_OK || (c.argc > first + 1 && readPoint(c, c.argv[first + 1], q) != TCL_OK))
        return TCL_ERROR;
    const double v[3] = {p.x - q.x, p.y - q.y, p.z - q.z};
    if (!TStranslateMol(target, v, globcontrol.tclerrfunc)) return c.failed();
    return c.empty();
}

// The axis runs through two points. A single point is taken as a direction from the box centre:
// with {0 0 1} and a centre of {2 3 4}, p1 becomes {2 3 5} and p2 {2 3 4}, so the axis passes
// through the centre.
int rotateObject(const Cmd &c, EnsP ep, ChemobjP target, PropCode centre, int first) {
    double angle = 0;
    if (Tcl_ExprDouble(c.ip, c.argv[first], &angle) != TCL_OK)
        return Tcl_ErrorResult(c.ip, "syntax error in rotation angle expression:", c.argv[first], nullptr);
    Vec3 p1{}, p2{};
    if (readPoint(c, c.argv[first + 1], p1) != TCL_OK) return TCL_ERROR;
    if (c.argc > first + 2) {
        if (readPoint(c, c.argv[first + 2], p2) != TCL_OK) return TCL_ERROR;
    } else {
        double cc[3];
        if (!boxCentre(ep, target, centre, cc)) return c.failed();
        p2 = Vec3{cc[0], cc[1], cc[2]};
        p1 = Vec3{p1.x + cc[0], p1.y + cc[1], p1.z + cc[2]};
    }
    const double a[3] = {p1.x, p1.y, p1.z}, b[3] = {p2.x, p2.y, p2.z};
    if (!TSrotateMol(target, angle, a, b, globcontrol.tclerrfunc)) return c.failed();
    return c.empty();
}

// Reads the centre from the "box" field of the given property. The field is found by name, so its
// position in the property may change. False means that no usable centre exists, and out is then
// not written.
bool boxCentre(EnsP ep, ChemobjP target, PropCode centre, double out[3]) {
    PropAccess pac;
    TSinitPac(&pac, globcontrol.tclerrfunc);
    if (!TSneed(centre, ep, 0, globcontrol.tclerrfunc, &pac) || pac.slot < 0) return false;
    int idx = TSgetNamedFieldIndex(pac.ps, "box");
    // The slot belongs to the property and may lie beyond the value array that this object has
    // allocated, so it is checked before pval is indexed.
    if (idx < 0 || pac.slot >= target->pvslot_alloc) return false;
    const PropValue &v = target->pval[pac.slot];
    if (!v.c.fields) return false;
    const PropValue &box = v.c.fields[idx];
    if (!box.fv.elements || box.fv.size < 3) return false;
    for (int k = 0; k < 3; ++k) out[k] = box.fv.elements[k];
    return true;
}

// Dispatches on argv[1]; each branch or handler checks its own argument count. The result is a Tcl
// code, or -1 for a word that is not handled here, which differs from both TCL_OK and TCL_ERROR.
int editSubcommand(const Cmd &c, EnsP ep) {
    const char *sub = c.argv[1];
    ErrorFuncP errf = globcontrol.tclerrfunc;
    if (!strcmp(sub, "hadd")) return hadd(c, ep);
    if (!strcmp(sub, "hstrip")) return hstrip(c, ep);
    if (!strcmp(sub, "uncharge")) {
        if (c.argc != 3) return c.usage("enshandle\"");
        return c.resultLong(TSuncharge(ep, errf));
    }
    if (!strcmp(sub, "ketonize")) {
        if (c.argc != 3) return c.usage("enshandle\"");
        // A zero return becomes the result "0" and not a Tcl error.
        return c.result(TSketonize(ep, errf) ? "1" : "0");
    }
    if (!strcmp(sub, "nitrostyle")) return nitrostyle(c, ep);
    if (!strcmp(sub, "expand")) {
        if (c.argc != 3) return c.usage("enshandle\"");
        int n = TSexpandSuperatoms(obj(ep), errf);
        // Negative numbers signal failure; zero is a valid count and is returned as such.
        if (n < 0) return c.failed();
        return c.resultLong(n);
    }
    if (!strcmp(sub, "split")) return split(c, ep);
    if (!strcmp(sub, "merge")) return mergeOrAdd(c, ep, false);
    if (!strcmp(sub, "add")) return mergeOrAdd(c, ep, true);
    if (!strcmp(sub, "setup")) return setup(c, ep);
    if (!strcmp(sub, "forget")) return forget(c, ep);
    if (!strcmp(sub, "rebuild")) return rebuild(c, ep);
    if (!strcmp(sub, "changed")) {
        if (c.argc != 4) return c.usage("enshandle ?atom|bond|stereo|merge|shuffle|ring|mol|sigma|pi|group|3dop|3dglop?\"");
        if (applyChanges(c, ep, c.argv[3]) != TCL_OK) return TCL_ERROR;
        return c.empty();
    }
    if (!strcmp(sub, "translate")) return translate(c, ep);
    if (!strcmp(sub, "rotate")) return rotate(c, ep);
    if (!strcmp(sub, "collisions")) {
        int count = 0;
        TScheckCollisions(ep, nullptr, errf, &count);
        return c.resultLong(count);
    }
    return -1;
}

}  // namespace kvor::enscmd
