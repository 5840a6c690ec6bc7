// The bond command and the bond reference decoder: bonds of an ensemble by label or by the
// labels of their atoms; creation by type with the atom-count rules and the electron
// bookkeeping of classical bonds, deletion, drawing-style flips, rotation about a bond, related
// objects, adjacent atoms and property values.
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "chem/tsgeometry.h"
#include "enscmd_internal.h"

using kvor::enscmd::Cmd;

namespace {

// Size of the decoder's own arrays, used when a caller does not supply its own.
constexpr int kMaxSpecAtoms = 100;
// Bounds the arrays in Spec, the atom array in create() and the output of ligands(). Tcl_BondCmd
// passes it to the decoder as the limit, so these must stay in step.
constexpr int kMaxBondAtoms = 50;
// Bit of B_FLAGS that the vertex subcommand reads and writes.
constexpr uint32_t kVertexBit = 1u << 30;

// Bits of B_FLAGS that flip() works on; the values are masks and can be combined.
enum : uint32_t {
    F_DOTTED = 2,
    F_DASHED = 4,
    F_LOWWEDGE = 32,
    F_HIGHWEDGE = 64,
    F_RIGHT = 2048,
    F_LEFT = 4096,
};

// Picks the callback with which Tcl_StructMembers lists the related objects. Null means the word
// is no member list, and Tcl_BondCmd goes on to its other subcommands.
TSlabelListFunc memberFunc(const char *w) {
    if (!strcmp(w, "atoms")) return alabel_from_bptr;
    if (!strcmp(w, "mols") || !strcmp(w, "mol")) return mlabel_from_bptr;
    if (!strcmp(w, "rings")) return rlabel_from_bptr;
    if (!strcmp(w, "sigma")) return slabel_from_bptr;
    if (!strcmp(w, "pi")) return plabel_from_bptr;
    if (!strcmp(w, "groups")) return glabel_from_bptr;
    return nullptr;
}

// A bond reference as decoded for the command.
struct Spec {
    // Null when nothing matches, which is no error by itself: create then builds the bond from the
    // numbers.
    BondP bond = nullptr;
    // Number of entries used in the arrays, 0 for an empty or a property reference, -1 for a
    // malformed one.
    int count = 0;
    // Numbers as typed, without their # and % marks.
    int numbers[kMaxBondAtoms] = {};
    // 1 where the number was written with a trailing %.
    int old[kMaxBondAtoms] = {};
    // 1 where the number was written with a leading #.
    int index[kMaxBondAtoms] = {};
};

// The atom-count rule of a non-classical type: the count required and the message.
bool countRule(int type, int named, const char **message) {
    struct Rule {
        int type, atoms;
        const char *msg;
    };
    static const Rule rules[] = {{4, 2, "hydrogen bonds must have 2 atoms"},
                                 {8, 2, "dative bonds must have 2 atoms"},
                                 {16, 3, "3-center bonds must have 3 atoms"},
                                 {32, 3, "bond angle pseudo-bonds must have 3 atoms"},
                                 {64, 4, "torsion angle pseudo-bonds must have 4 atoms"},
                                 {256, 2, "search exclusion bonds must have 2 atoms"}};
    // Type 16 with 2 atoms fails with the 3-center message, with 3 atoms it passes.
    for (const Rule &r : rules)
        if (r.type == type && named != r.atoms) {
            *message = r.msg;
            return false;
        }
    // A type outside the table, such as 1, has no rule and passes with any count; the message is
    // then left unset.
    return true;
}

// Works in stages: decode type and order, find or link the bond, fetch the property slots, check
// the rules, write the values, then drop what depends on the bonds. The result is the bond's
// label. An existing bond is not linked again but given the new type and order.
int create(const Cmd &c, EnsP ep, Spec &s) {
    if (c.argc > 6) return Tcl_ErrorResult(c.ip, "wrong #arguments: should be bond create label ?type?/?order?", nullptr);
    ErrorFuncP errf = globcontrol.tclerrfunc;
    // Type and order are decoded before anything changes, so that a word that does not decode
    // leaves no new bond behind.
    int type = 0;
    long order = 0;
    // With no type word, two labels make a normal bond of order 1; any other count gives type 1
    // with order 0.
    if (c.argc == 4) {
        type = s.count == 2 ? BTYPE_NORMAL : 1;
        // A number is tried first, so "2" means a normal bond of order 2. Only when that fails is
        // the word decoded as a type name, after Tcl's message about the expression has been
        // cleared.
        order = s.count == 2 ? 1 : 0;
    } else if (Tcl_ExprLong(c.ip, c.argv[4], &order) == TCL_OK) {
        type = BTYPE_NORMAL;
    } else {
        Tcl_ResetResult(c.ip);
        type = TSdecodeBondTypeSpec(c.argv[4]);
        if (type < 0) return Tcl_ErrorResult(c.ip, "unrecognized bond type", c.argv[4], nullptr);
        order = 1;
    }
    // A separate order word counts for normal bonds only; for other types it is not even
    // evaluated.
    if (type == BTYPE_NORMAL && c.argc == 6 && Tcl_ExprLong(c.ip, c.argv[5], &order) != TCL_OK) return TCL_ERROR;
    BondP bp = s.bond;
    const bool created = bp == nullptr;
    if (created) {
        AtomP atoms[kMaxBondAtoms];
        // All labels are resolved before linking, so an unknown one returns while the ensemble is
        // still unchanged.
        for (int i = 0; i < s.count; ++i) {
            atoms[i] = TSfindLabelAtom(ep, s.numbers[i], s.old[i], nullptr);
            if (!atoms[i]) {
                std::string num = std::to_string(s.numbers[i]);
                return Tcl_ErrorResult(c.ip, "undefined atom label \"", num.c_str(), "\":", c.argv[0], c.argv[1],
                                       c.argv[2], nullptr);
            }
        }
        // A single number is a bond label, which can find a bond but cannot be chosen for a new
        // one.
        if (s.count < 2)
            return Tcl_ErrorResult(c.ip, "cannot introduce arbitrary bond label:", c.argv[0], c.argv[1], c.argv[2],
                                   c.argv[3], nullptr);
        bp = TSlinkBond(ep, errf, nullptr, s.count, atoms);
        if (!bp)
            return Tcl_ErrorResult(c.ip, "failed to create bond:", c.argv[0], c.argv[1], c.argv[2], c.argv[3], nullptr);
    }
    PropAccess bt, bo, bl, at, af;
    for (PropAccess *p : {&bt, &bo, &bl, &at, &af}) TSinitPac(p, errf);
    // The five slots found here index the pval arrays of the bond and its atoms below. The zero
    // code ends the argument list.
    if (!TSneedMulti(ep, errf, static_cast<PropCode>(B_TYPE), 0u, &bt, static_cast<PropCode>(B_ORDER), 0u, &bo,
                     static_cast<PropCode>(B_LABEL), 0u, &bl, static_cast<PropCode>(A_TYPE), 0u, &at,
                     static_cast<PropCode>(A_FREE_ELECTRONS), 0u, &af, static_cast<PropCode>(0)))
        return c.failed();
    ChemobjP b = reinterpret_cast<ChemobjP>(bp);
    auto reject = [&](const char *msg) {
        TSdeleteBond(bp, INVAL_BCHNGE, 0, errf);
        return Tcl_ErrorResult(c.ip, msg, nullptr);
    };
    if (type == BTYPE_NORMAL) {
        // Tests the atoms the bond really has, since a bond found by its label was named with one
        // number only.
        if (bp->nbatoms != 2) return reject("classical bonds must have 2 atoms");
        if (order < 1 || order > 4) return reject("classical bond order must be in the range [1..4]");
        // Only the difference costs electrons. A new bond of order 2 needs 2 from each atom,
        // raising 1 to 3 needs 2, and lowering 3 to 1 gives -2.
        const long change = order - (created ? 0 : b->pval[bo.slot].l);
        // Both atoms are checked before either is changed, so a refusal leaves no half-done
        // electron count. Atoms whose A_TYPE is not 1 take no part.
        for (int i = 0; i < 2; ++i) {
            ChemobjP a = reinterpret_cast<ChemobjP>(bp->atoms[i]);
            if (a->pval[at.slot].l == 1 && a->pval[af.slot].l < change) return reject("insufficient free electrons");
        }
        if (change) {
            for (int i = 0; i < 2; ++i) {
                ChemobjP a = reinterpret_cast<ChemobjP>(bp->atoms[i]);
                // Subtracting a negative change returns electrons: 0 free electrons and a change
                // of -2 leave 2.
                if (a->pval[at.slot].l == 1) a->pval[af.slot].l -= static_cast<int32_t>(change);
            }
            TSdeleteBondType(ep, ~globcontrol.persbond, errf);
        }
        b->pval[bt.slot].l = BTYPE_NORMAL;
        b->pval[bo.slot].l = static_cast<int32_t>(order);
    } else {
        const char *msg = nullptr;
        if (!countRule(type, s.count, &msg)) return reject(msg);
        b->pval[bt.slot].l = type;
        // Order 0 means that a later change to a normal bond counts its full order as the
        // difference.
        b->pval[bo.slot].l = 0;
    }
    TScheckEnsProps(ep, INVAL_BCHNGE);
    TSclearFilters(&ep->b);
    // Retyping keeps the same atoms connected, so molecules and rings are dropped only when a bond
    // was added.
    if (created) TSdestroyMoleculesAndRings(ep, nullptr);
    TSdestroySecondaryAttachments(ep, nullptr);
    long label = 0;
    if (!kvor::enscmd::keyLabel(ep, b, &label)) return c.failed();
    return c.resultLong(label);
}

// Alters the drawing flags in place. The result is "0" whether or not anything changed, also when
// the flags cannot be had.
int flip(const Cmd &c, EnsP ep, ChemobjP b) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (TSneedValid(static_cast<PropCode>(B_FLAGS), ep, nullptr, &pac) && pac.slot >= 0) {
        uint32_t &f = b->pval[pac.slot].u;
        // A plain wedge becomes dashed, and a dotted or dashed one becomes plain: 32 turns into 36
        // and back into 32. A dotted wedge, 34, goes to 32 and then to 36, so dotting does not
        // return.
        if (f & (F_LOWWEDGE | F_HIGHWEDGE)) {
            if (f & (F_DOTTED | F_DASHED))
                f &= ~(F_DOTTED | F_DASHED);
            else
                f |= F_DASHED;
        }
        // Swaps the side, 2048 for 4096 and back. If both bits are set, left is tested first and
        // only right remains. Bonds with neither bit are not touched.
        if (f & (F_RIGHT | F_LEFT)) {
            if (f & F_LEFT)
                f = (f & ~F_LEFT) | F_RIGHT;
            else
                f = (f & ~F_RIGHT) | F_LEFT;
        }
    }
    return c.result("0");
}

// Reports the state from before the call, even when it sets a new one, so a script can restore it
// later.
int vertex(const Cmd &c, EnsP ep, ChemobjP b) {
    if (c.argc > 5) return c.usage("enshandle label ?status?");
    int status = 0;
    if (c.argc == 5 && Tcl_GetBoolean(c.ip, c.argv[4], &status) != TCL_OK) return TCL_ERROR;
    PropAccess pac;
    TSinitPac(&pac, globcontrol.tclerrfunc);
    if (!TSneed(static_cast<PropCode>(B_FLAGS), ep, PCF_ALWAYSDEFAULT, globcontrol.tclerrfunc, &pac) || pac.slot < 0) return c.failed();
    uint32_t &f = b->pval[pac.slot].u;
    const bool was = (f & kVertexBit) != 0;
    if (c.argc == 5) f = status ? f | kVertexBit : f & ~kVertexBit;
    return c.result(was ? "1" : "0");
}

// Lists the labels of neighbouring atoms, optionally with one atom of the ensemble passed as
// partner to TSadjacentAtoms.
int ligands(const Cmd &c, EnsP ep, BondP bp) {
    if (c.argc > 5)
        return Tcl_ErrorResult(c.ip, "wrong #results, should be \"bond ligands enshandle label ?atomlabel?\"", nullptr);
    AtomP partner = nullptr;
    if (c.argc == 5) {
        partner = reinterpret_cast<AtomP>(kvor::enscmd::decodeSpec(c.ip, &ep->a, c.argv[4]));
        if (!partner) return TCL_ERROR;
    }
    AtomP out[kMaxBondAtoms];
    // At least one element, so that data() points to real storage.
    std::vector<int> counts(bp->nbatoms > 0 ? bp->nbatoms : 1);
    int n = TSadjacentAtoms(bp, BTYPE_NORMAL, partner, globcontrol.tclerrfunc, kMaxBondAtoms, out, counts.data());
    PropAccess lab;
    TSinitPac(&lab, nullptr);
    // Must come before the loop, because Tcl_AppendElement adds to whatever the result already
    // holds.
    Tcl_ResetResult(c.ip);
    // Labels are needed only if there are atoms to list; with none the result is empty and the
    // call succeeds.
    if (n > 0 && (!TSneed(static_cast<PropCode>(A_LABEL), ep, 0, nullptr, &lab) || lab.slot < 0)) return c.failed();
    for (int i = 0; i < n; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d", reinterpret_cast<ChemobjP>(out[i])->pval[lab.slot].l);
        Tcl_AppendElement(c.ip, buf);
    }
    return TCL_OK;
}

}  // namespace

extern "C" {

// Accepts either a property name with a value, or a list of numbers with optional # or % marks. A
// null return has two meanings that count separates: -1 is a malformed reference, any other count
// means that no bond matched.
BondP TSdecodeBondSpec(Tcl_Interp *interp, const char *spec, EnsP ep, int maxatoms, int *count, int *numbers,
                       int *oldflags, int *indexflags) {
    int localNumbers[kMaxSpecAtoms], localOld[kMaxSpecAtoms], localIndex[kMaxSpecAtoms];
    // If any one of the arrays is missing, the local ones replace all three, so a caller that
    // wants any of them must pass them all. The limit is then cut to their size.
    if (!numbers || !oldflags || !indexflags) {
        numbers = localNumbers;
        oldflags = localOld;
        indexflags = localIndex;
        if (maxatoms > kMaxSpecAtoms) maxatoms = kMaxSpecAtoms;
    }
    if (count) *count = 0;
    std::vector<std::string> items;
    std::string text = spec ? spec : "";
    // Splits at blanks only and does not follow Tcl list rules, so braces would stay part of an
    // item.
    for (size_t p = 0;;) {
        size_t s = text.find_first_not_of(" \t\n\r\v", p);
        if (s == std::string::npos) break;
        size_t e = text.find_first_of(" \t\n\r\v", s);
        if (e == std::string::npos) e = text.size();
        items.push_back(text.substr(s, e - s));
        p = e;
    }
    // Count stays 0 on this path, so a failure here looks to the caller like a bond that does not
    // exist.
    if (!items.empty() && TSlooksLikeProperty(items[0].c_str())) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        if (!TSneed(reinterpret_cast<PropCode>(items[0].c_str()), ep, 0, nullptr, &pac) || pac.slot < 0) return nullptr;
        if (items.size() < 2) return nullptr;
        PropValue v = pv_null;
        if (!TSdecodePropString(&v, items[1].c_str(), pac.ps, -1, nullptr)) return nullptr;
        ChemobjP hit = TSfindObjectWithPropValue(&pac, &v, -1, -1);
        // The decoded value is needed for the search only and is released whether or not there was
        // a hit.
        TSvalueFree(pac.ps->pvtype, &v, -1, "TSdecodeBondSpec", nullptr);
        // The property may belong to another kind of object, and casting such a hit to a bond
        // would be wrong.
        if (hit && (!hit->control || !hit->control->typeinfo || hit->control->typeinfo->ltype != LIST_BONDS))
            hit = nullptr;
        return reinterpret_cast<BondP>(hit);
    }
    int n = 0;
    auto fail = [&]() -> BondP {
        if (count) *count = -1;
        return nullptr;
    };
    for (const std::string &item : items) {
        // Keeps the writes inside the arrays; items past the limit are ignored without an error.
        if (n >= maxatoms) break;
        std::string w = item;
        int old = 0, index = 0;
        // "7%" gives number 7 with old set, "#3" gives number 3 with index set, and "#3%" is
        // refused below.
        if (!w.empty() && w.back() == '%') {
            old = 1;
            w.pop_back();
        }
        if (!w.empty() && w[0] == '#') {
            index = 1;
            w.erase(0, 1);
        }
        if (old && index) {
            Tcl_ResetResult(interp);
            Tcl_ErrorResult(interp, "illegal combination if #index and old% syntax:", spec, nullptr);
            return fail();
        }
        int num = 0;
        if (Tcl_GetInt(interp, w.c_str(), &num) != TCL_OK) return fail();
        // The old mark is part of the comparison: "5 5" is refused, while "5 5%" passes.
        for (int k = 0; k < n; ++k)
            if (numbers[k] == num && oldflags[k] == old) {
                Tcl_ErrorResult(interp, "duplicate atom label/index in bond reference \"", spec, "\"", nullptr);
                return fail();
            }
        numbers[n] = num;
        oldflags[n] = old;
        indexflags[n] = index;
        ++n;
    }
    if (count) *count = n;
    if (n == 0) return nullptr;
    // The search works on copies of the numbers and index flags, so the caller's arrays keep what
    // was typed. create() needs those numbers for its atom lookup and its messages.
    std::vector<int> labels(numbers, numbers + n), idx(indexflags, indexflags + n);
    return TSfindLabelBond(ep, n, labels.data(), oldflags, idx.data(), globcontrol.tclerrfunc);
}

// Decodes the ensemble and the bond once for all subcommands, then tries the words in order. Those
// that can do without a bond come first: exists, delete, find, bond and create.
int Tcl_BondCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 4)
        return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "subcommand ens ?args?\"", nullptr);
    Cmd c{interp, argc, argv};
    EnsP ep = TSdecodeEnsHandle(interp, argv[2]);
    if (!ep) return TCL_ERROR;
    Tcl_ResetResult(interp);
    const char *sub = argv[1];
    Spec s;
    s.bond = TSdecodeBondSpec(interp, argv[3], ep, kMaxBondAtoms, &s.count, s.numbers, s.old, s.index);
    // Only a malformed reference stops here; the decoder's message is kept as the result.
    if (s.count < 0) return TCL_ERROR;
    // Drops any message from a search without a match, which would otherwise mix with the
    // subcommand's result.
    Tcl_ResetResult(interp);
    ChemobjP b = reinterpret_cast<ChemobjP>(s.bond);
    ErrorFuncP errf = globcontrol.tclerrfunc;

    if (!strcmp(sub, "exists")) return c.result(b ? "1" : "0");
    if (!strcmp(sub, "delete")) {
        // Deleting a bond that does not exist succeeds quietly with an empty result.
        if (s.bond) {
            TSdeleteBond(s.bond, INVAL_BCHNGE, 0, errf);
            TSdestroyMoleculesAndRings(ep, nullptr);
            TSdestroySecondaryAttachments(ep, nullptr);
        }
        return c.empty();
    }
    if (!strcmp(sub, "find") || !strcmp(sub, "bond")) {
        long label = 0;
        // Without a bond the answer is empty, not an error, so scripts can use this as a test.
        if (!b || !kvor::enscmd::keyLabel(ep, b, &label)) return c.empty();
        return c.resultLong(label);
    }
    if (!strcmp(sub, "create")) return create(c, ep, s);
    // From here on the bond pointer is used without further checks. The count decides whether the
    // message speaks of atom labels or of a bond label.
    if (!b) {
        if (s.count >= 2)
            return Tcl_ErrorResult(interp, "invalid atom labels \"", argv[3], "\":", argv[0], sub, argv[2], "{", argv[3],
                                   "}", nullptr);
        return Tcl_ErrorResult(interp, "invalid bond label \"", argv[3], "\":", argv[0], sub, argv[2], argv[3], nullptr);
    }
    if (TSlabelListFunc f = memberFunc(sub)) return Tcl_StructMembers(interp, b, argc, argv, 4, f);
    if (!strcmp(sub, "index")) return c.resultLong(TSfindControlObject(&ep->b, b));
    if (!strcmp(sub, "vertex")) return vertex(c, ep, b);
    if (!strcmp(sub, "flip")) return flip(c, ep, b);
    if (!strcmp(sub, "rotate")) {
        if (argc != 5) return c.usage("enshandle label angle \"");
        double angle = 0;
        if (Tcl_ExprDouble(interp, argv[4], &angle) != TCL_OK)
            return Tcl_ErrorResult(interp, "illegal rotation angle \"", argv[4], "\"", nullptr);
        if (!TSrotateBond(s.bond, angle, errf))
            return Tcl_ErrorResult(interp, "failed to rotate bond \"", argv[3], "\"", nullptr);
        return c.empty();
    }
    // Checks the argument count only; the call itself is left to propertySubcommand.
    if (!strcmp(sub, "defined") && argc != 5) return c.usage("enshandle label value\"");
    // -1 means the word is not a property subcommand; any other code, errors included, is final.
    if (int rc = kvor::enscmd::propertySubcommand(c, ep, b); rc != -1) return rc;
    if (!strcmp(sub, "ligands")) return ligands(c, ep, s.bond);
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", sub, "\":", argv[0], sub, argv[2], argv[3], nullptr);
}

}  // extern "C"
