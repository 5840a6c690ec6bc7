// The match command (substructure search of one structure in another, with the correspondence
// of each match in a variable) and the screen command (does an ensemble contain each of a list
// of small fragments, given as a central atom with ligands or as SMILES, answered digit by digit).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "chem/tssearch.h"
#include "io/tssmiles.h"

extern "C" {

/* What the match callback of the match command works with: the two ensembles, the map collected
 * so far, the mode and the flag set. */
typedef struct MatchRecord {
    EnsP ss;
    EnsP st;
    Tcl_DString *map;
    int mode;
    int flags;
} MatchRecord;

// Handed to the search functions together with a MatchRecord. It only appends to the record's map;
// Tcl_MatchCmd stores the finished text in the Tcl variable after the search.
void TSregisterMatchInResult(void *data);

}  // extern "C"

namespace {

constexpr const char *kMatchUsage = "wrong # args: should be \"match subcmd ?flags? substructure structure ?mapvar?\"";
constexpr const char *kFlagList =
    "should be one of -anchor,-atomhighlight,-atommap,-bondhighlight,-bondmap,-bondorder,-charge,"
    "-clearatomhighlight,-clearbondhighlight,-command,-exclude,-fuzz,-isotope,-limit,-mode,-nodoubleonaro,"
    "-nosingleonaro,-overlap,-stereo,--";

struct BoolFlag {
    const char *name;
    int bit;
};
// Each of these options takes a Tcl boolean that sets or clears its bit, so the "-clear..."
// entries are bits of their own and not the negation of the highlight entries.
constexpr BoolFlag kBoolFlags[] = {
    {"-overlap", SS_OVERLAP},           {"-charge", SS_CHARGE},
    {"-stereo", SS_STEREO},             {"-bondorder", SS_BONDORDER},
    {"-atommap", SS_ATOMMAP},           {"-bondmap", SS_BONDMAP},
    {"-nosingleonaro", SS_NOSINGLEONARO}, {"-nodoubleonaro", SS_NODOUBLEONARO},
    {"-isotope", SS_ISOTOPE},           {"-bondhighlight", SS_BONDHIGHLIGHT},
    {"-clearbondhighlight", SS_CLEARBONDHIGHLIGHT}, {"-atomhighlight", SS_ATOMHIGHLIGHT},
    {"-clearatomhighlight", SS_CLEARATOMHIGHLIGHT},
};

// One side of a match: an ensemble or a molecule of an ensemble given by handle, or a structure
// decoded from a SMILES (or, for the substructure, SMARTS) text that the command owns.
struct Side {
    // Points at the ensemble searched or searched for, whichever way it was obtained. It carries
    // no ownership; what has to be freed is recorded in pattern and owned.
    EnsP ens = nullptr;
    ChemobjP item = nullptr;
    SSPattern *pattern = nullptr;  // decoded text of the substructure
    EnsP owned = nullptr;          // decoded structure
    // Value of the ensemble's undeletable status before guard() changed it, meaningful only while
    // guarded is true.
    unsigned undeletable = 0;
    bool guarded = false;

    ~Side() {
        // The status must be restored first: ens may belong to the pattern or be the owned
        // ensemble, and both are freed right after.
        release();
        if (pattern) TSfreeSSPattern(pattern);
        if (owned) TSdestroyEns(owned, nullptr);
    }
    // Scripts run during the search cannot delete the ensembles under it.
    void guard() {
        // A second call on the same Side returns here, as it would otherwise save the 1 set below
        // as the value to restore.
        if (!ens || guarded) return;
        undeletable = ens->status.undeletable;
        ens->status.undeletable = 1;
        guarded = true;
    }
    void release() {
        if (guarded && ens) ens->status.undeletable = undeletable;
        guarded = false;
    }
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// An ensemble handle, optionally followed by a molecule label expression: the ensemble and the
// item (the ensemble or the molecule), or TCL_ERROR with the message in the interpreter.
int decodeHandleWord(Tcl_Interp *interp, const char *word, EnsP &ens, ChemobjP &item) {
    // The word is cut at the first blank: for "ens3 1+1" the handle is "ens3" and p ends on "1+1".
    // With a handle alone p ends on the terminating null and the label part is skipped.
    const char *p = word;
    while (*p && !blank(*p)) ++p;
    std::string handle(word, (size_t)(p - word));
    while (blank(*p)) ++p;
    EnsP ep = TSdecodeEnsHandle(interp, handle.c_str());
    if (!ep) return TCL_ERROR;
    // Both outputs are set before the label is looked at, so they can hold the ensemble even when
    // TCL_ERROR is returned. Callers have to go by the return code.
    ens = ep;
    item = (ChemobjP)ep;
    if (*p) {
        long label = 0;
        // The rest of the word is evaluated as a Tcl expression, not just read as a number: "ens3
        // 1+1" selects the molecule with label 2.
        if (Tcl_ExprLong(interp, p, &label) != TCL_OK) return TCL_ERROR;
        MolP mp = TSfindLabelMol(ep, (int)label, 0, nullptr);
        if (!mp) {
            Tcl_ResetResult(interp);
            // The comma expression makes the function return TCL_ERROR whatever value the message
            // call yields.
            return Tcl_ErrorResult(interp, "illegal molecule label ", p, nullptr), TCL_ERROR;
        }
        item = (ChemobjP)mp;
    }
    return TCL_OK;
}

void smilesError(Tcl_Interp *interp) {
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("syntax error in smiles string", -1));
}

int decodeSide(Tcl_Interp *interp, const char *word, bool query, Side &side) {
    // The prefix alone decides: a word starting with "ens" goes to the handle decoder and is not
    // retried as structure text if that fails.
    if (!strncmp(word, "ens", 3)) return decodeHandleWord(interp, word, side.ens, side.item);
    if (!query) {
        int temporary = 0;
        ChemobjP item = TSdecodeEnsOrMol(interp, word, 1, &temporary);
        if (!item) return TCL_ERROR;
        side.owned = side.ens = (EnsP)item;
        side.item = item;
        return TCL_OK;
    }
    side.pattern = TSprepareSSPattern(word, SS_TEXT_AUTO, 1, nullptr);
    if (!side.pattern) {
        smilesError(interp);
        return TCL_ERROR;
    }
    // The ensemble is reached through the pattern and goes with it, so it is not entered in owned;
    // the destructor frees the pattern only.
    side.ens = TSgetSSPatternEns(side.pattern);
    side.item = (ChemobjP)side.ens;
    return TCL_OK;
}

// A scratch bit of the structure's atom list, held for the command.
struct ExclusionBit {
    ControlP ctl = nullptr;
    int bit = -1;
    ~ExclusionBit() {
        if (ctl && bit >= 0) TSreleaseBitSlot(ctl, bit);
    }
};

}  // namespace

extern "C" {

// Decodes a handle word or a SMILES text and returns null with a message in the interpreter on
// failure. If temporary is given, it becomes 1 just for an ensemble decoded here from text; for a
// handle and on failure it stays 0.
ChemobjP TSdecodeEnsOrMol(Tcl_Interp *interp, const char *word, int hadd, int *temporary) {
    if (temporary) *temporary = 0;
    if (!word) word = "";
    while (blank(*word)) ++word;
    if (!strncmp(word, "ens", 3)) {
        EnsP ens = nullptr;
        ChemobjP item = nullptr;
        return decodeHandleWord(interp, word, ens, item) == TCL_OK ? item : nullptr;
    }
    // A null, empty or all-blank word skips the decoder and ends in the syntax error below. The
    // hadd argument is passed on inverted: a nonzero hadd becomes 0 in the call.
    EnsP ep = *word ? TSdecodeSmiles(nullptr, word, nullptr, 1, hadd ? 0 : 1, 1) : nullptr;
    if (!ep) {
        smilesError(interp);
        return nullptr;
    }
    if (temporary) *temporary = 1;
    return (ChemobjP)ep;
}

// Appends one match to the map as {substructure label, structure label} pairs. With mode first and
// atoms only, the result looks like "{1 4} {2 5}"; in the other modes each match gets its own
// enclosing list, "{{1 4} {2 5}}". With atoms and bonds there are two lists per match, atoms
// first: "{{1 4} {2 5}} {{1 3}}".
void TSregisterMatchInResult(void *data) {
    MatchRecord *rec = static_cast<MatchRecord *>(data);
    if (!rec || !rec->map) return;
    const bool atoms = rec->flags & SS_ATOMMAP, bonds = rec->flags & SS_BONDMAP;
    Tcl_DString *ds = rec->map;
    if (rec->mode != MATCH_FIRST) Tcl_DStringStartSublist(ds);
    if (atoms && bonds) Tcl_DStringStartSublist(ds);
    // Walks one object list of the substructure and takes each object's partner from its scratch
    // pointer, so it depends on the search having left the current correspondence there when the
    // callback runs.
    auto pairs = [&](ControlP ql, ControlP tl, PropCode pid) {
        PropAccess qp, tp;
        // The slot is fetched separately for each ensemble, since a label need not sit in the same
        // slot in both. If either label is not available, no pairs are written, but the enclosing
        // lists are still opened and closed by the code outside.
        if (!TSneed(pid, rec->ss, 0, nullptr, &qp) || !TSneed(pid, rec->st, 0, nullptr, &tp)) return;
        for (ChemobjP o = ql->first; o; o = o->next) {
            ChemobjP t = o->scratch.cp;
            // a partner is an object of the structure's list (search-not bonds hold other pointers)
            if (!t || t->control != tl) continue;
            Tcl_DStringStartSublist(ds);
            Tcl_DStringAppendElement(ds, std::to_string(o->pval[qp.slot].l).c_str());
            Tcl_DStringAppendElement(ds, std::to_string(t->pval[tp.slot].l).c_str());
            Tcl_DStringEndSublist(ds);
        }
    };
    if (atoms) pairs(&rec->ss->a, &rec->st->a, (PropCode)A_LABEL);
    // Closes the atom list and opens the bond list, which keeps the two apart even if one has no
    // pairs.
    if (atoms && bonds) {
        Tcl_DStringEndSublist(ds);
        Tcl_DStringStartSublist(ds);
    }
    if (bonds) pairs(&rec->ss->b, &rec->st->b, (PropCode)B_LABEL);
    if (atoms && bonds) Tcl_DStringEndSublist(ds);
    if (rec->mode != MATCH_FIRST) Tcl_DStringEndSublist(ds);
}

// Works in a fixed order: options, the two structures, anchor and excluded atoms (both looked up
// by label in the structure), the search, then the map variable and the count as result.
// Everything acquired on the way is held by objects whose destructors clean up on an early return.
int Tcl_MatchCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2) return Tcl_ErrorResult(interp, kMatchUsage, nullptr), TCL_ERROR;
    const char *sub = argv[1];
    const bool mcss = !strcmp(sub, "mcss");
    if (!mcss && strcmp(sub, "substructure") && strcmp(sub, "ss")) {
        std::string msg = std::string("unrecognized subcommand \"") + sub + "\": " + argv[0] + " " + sub;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
        return TCL_ERROR;
    }
    // Isotopes, atom map and bond orders are on by default; a script turns one off by giving a
    // false value, as in "-isotope 0".
    int flags = SS_ISOTOPE | SS_ATOMMAP | SS_BONDORDER;
    int mode = MATCH_FIRST;
    long limit = 100, fuzz = 0;
    const char *anchorExpr = nullptr, *command = nullptr, *exclude = nullptr;
    int i = 2;
    // Options end at the first word without a leading "-" or after "--". A substructure text that
    // itself begins with "-" therefore needs "--" before it.
    while (i < argc && argv[i][0] == '-') {
        const char *opt = argv[i];
        if (!strcmp(opt, "--")) {
            ++i;
            break;
        }
        // The name is checked before the value is asked for, so an unknown flag standing last is
        // reported as unrecognized and not as a wrong number of arguments.
        bool known = false;
        for (const BoolFlag &f : kBoolFlags) known = known || !strcmp(opt, f.name);
        for (const char *o : {"-anchor", "-command", "-exclude", "-fuzz", "-limit", "-mode"}) known = known || !strcmp(opt, o);
        if (!known) {
            Tcl_ResetResult(interp);
            return Tcl_ErrorResult(interp, "unrecognized flag ", opt, " ", kFlagList, nullptr), TCL_ERROR;
        }
        if (i + 1 >= argc) return Tcl_ErrorResult(interp, kMatchUsage, nullptr), TCL_ERROR;
        const char *val = argv[i + 1];
        i += 2;
        bool done = false;
        // The loop only changes the bit of the named flag: "-charge 1" adds SS_CHARGE to the
        // defaults, "-atommap 0" removes SS_ATOMMAP and leaves the rest alone.
        for (const BoolFlag &f : kBoolFlags) {
            if (strcmp(opt, f.name)) continue;
            int on = 0;
            if (Tcl_GetBoolean(interp, val, &on) != TCL_OK) return TCL_ERROR;
            flags = on ? (flags | f.bit) : (flags & ~f.bit);
            done = true;
        }
        if (done) continue;
        if (!strcmp(opt, "-anchor")) anchorExpr = val;
        else if (!strcmp(opt, "-command")) command = val;
        else if (!strcmp(opt, "-exclude")) exclude = val;
        else if (!strcmp(opt, "-fuzz")) {
            // Like -limit and -anchor, the value is a Tcl expression, so "2*3" is accepted as 6.
            if (Tcl_ExprLong(interp, val, &fuzz) != TCL_OK) return TCL_ERROR;
        } else if (!strcmp(opt, "-limit")) {
            if (Tcl_ExprLong(interp, val, &limit) != TCL_OK) return TCL_ERROR;
        } else if (!strcmp(opt, "-mode")) {
            mode = decode_enum(val, SS_MODE_KEYWORDS);
            if (mode < 0) {
                std::string msg = std::string("illegal mode \"") + val +
                                  "\", should be one of first,all,distinct,limit,hdistinct,tdistinct";
                Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
                return TCL_ERROR;
            }
        }
    }
    const int left = argc - i;
    if (left != 2 && left != 3) return Tcl_ErrorResult(interp, kMatchUsage, nullptr), TCL_ERROR;
    Side ss, st;
    if (decodeSide(interp, argv[i], true, ss) != TCL_OK) return TCL_ERROR;
    if (decodeSide(interp, argv[i + 1], false, st) != TCL_OK) return TCL_ERROR;
    // Without a variable name the search gets no callback, so no map is built and only the count
    // comes back.
    const char *mapvar = left == 3 ? argv[i + 2] : nullptr;

    AtomP anchor = nullptr;
    if (anchorExpr) {
        long label = 0;
        if (Tcl_ExprLong(interp, anchorExpr, &label) != TCL_OK) return TCL_ERROR;
        // The label is looked up in the whole ensemble, even when the structure word selected a
        // single molecule of it. The structure must be decoded by now.
        anchor = TSfindLabelAtom(st.ens, (int)label, 0, nullptr);
        if (!anchor) {
            Tcl_ResetResult(interp);
            return Tcl_ErrorResult(interp, "no anchor atom with label ", anchorExpr, nullptr), TCL_ERROR;
        }
    }
    Tcl_DString map;
    Tcl_DStringInit(&map);
    // Frees the string's storage on each return path after this point, including the errors in the
    // exclusion list.
    struct FreeMap {
        Tcl_DString *ds;
        ~FreeMap() { Tcl_DStringFree(ds); }
    } freemap{&map};
    MatchRecord rec{ss.ens, st.ens, &map, mode, flags};

    // Declared after the two sides on purpose or not, the order matters: locals are destroyed in
    // reverse, so the bit is given back while the atom list it refers to still exists. Moving this
    // above st would release it into an ensemble already destroyed.
    ExclusionBit excl;
    excl.ctl = &st.ens->a;
    excl.bit = TSreserveBitSlot(excl.ctl, 0);
    if (exclude && excl.bit >= 0) {
        int n = 0;
        const char **labels = nullptr;
        if (Tcl_SplitList(interp, exclude, &n, &labels) != TCL_OK) return TCL_ERROR;
        // Each listed atom gets the reserved bit; with slot 5 that is the mask 32. Entries must be
        // integers, but a label that no atom has is passed over without an error.
        for (int k = 0; k < n; ++k) {
            int label = 0;
            if (Tcl_GetInt(interp, labels[k], &label) != TCL_OK) {
                // Tcl_SplitList returns the array and its strings in one block that the caller
                // must free, here as well as after the loop.
                Tcl_Free((char *)labels);
                return TCL_ERROR;
            }
            if (AtomP ap = TSfindLabelAtom(st.ens, label, 0, nullptr)) ap->bits |= 1u << excl.bit;
        }
        Tcl_Free((char *)labels);
    }
    if (mcss) {
        Tcl_ResetResult(interp);
        return Tcl_ErrorResult(interp, "match mode \"mcss\" not yet implemented", nullptr), TCL_ERROR;
    }
    ss.guard();
    st.guard();
    // An interrupt flag already set before the search counts as an interruption too, even if it is
    // cleared while the search runs. In that case the count is dropped and the map variable is
    // left untouched.
    const int before = globcontrol.interrupted;
    int count;
    // A substructure decoded from text is searched through its prepared pattern, one given by
    // handle through its ensemble or molecule. The fuzz value is passed on only in the second
    // case.
    if (ss.pattern)
        count = TSmatchPatternSS(st.item, ss.pattern, anchor, excl.bit, flags, mode, limit, globcontrol.tclerrfunc,
                                 command, mapvar ? TSregisterMatchInResult : nullptr, &rec);
    else
        count = TSmatchSS(st.item, ss.item, anchor, excl.bit, flags, mode, limit, (int)fuzz, globcontrol.tclerrfunc,
                          command, mapvar ? TSregisterMatchInResult : nullptr, &rec);
    ss.release();
    st.release();
    if (before || globcontrol.interrupted) {
        Tcl_ResetResult(interp);
        return Tcl_ErrorResult(interp, "substructure search interrupted", nullptr), TCL_ERROR;
    }
    // Runs for zero matches too, which leaves an empty string in the variable. The count is set as
    // the result afterwards, so that nothing done by the assignment can replace it.
    if (mapvar && !Tcl_SetVar(interp, mapvar, Tcl_DStringValue(&map), TCL_LEAVE_ERR_MSG)) return TCL_ERROR;
    Tcl_SetObjResult(interp, Tcl_NewIntObj(count));
    return TCL_OK;
}

}  // extern "C"

// ---- screen ----

namespace {

// One required neighbour of the central atom: a bond code from parseLigands and the element at the
// other end. Code 99 asks for an aromatic ring bond, 1 accepts a bond of whatever order, and the
// other codes are compared with the bond order.
struct Ligand {
    int code;
    int element;
};

// Reads an element symbol: the next character and the one after it when that is a letter.
bool screenSymbol(const char *&p, int &element) {
    if (!*p) return false;
    char sym[3] = {p[0], 0, 0};
    size_t len = 1;
    // A second letter is taken whenever there is one, with no retry on the first letter alone. In
    // "C(O)" the parenthesis ends the symbol C. On failure neither p nor element is changed.
    if (isalpha((unsigned char)p[1])) {
        sym[1] = p[1];
        len = 2;
    }
    int type = 0, el = 0;
    if (!TSdecodeAtomSymbol(sym, 0, &type, &el, nullptr, nullptr) || type != ATYPE_NORMAL || el <= 0) return false;
    element = el;
    p += len;
    return true;
}

// Decodes a ligand fragment; an error message or empty.
std::string parseLigands(const char *pattern, int &central, std::vector<Ligand> &ligands) {
    const std::string quoted = std::string("\"") + pattern + "\"";
    const char *p = pattern;
    if (!screenSymbol(p, central)) return "illegal element symbol in screening fragment " + quoted;
    // Each round reads one ligand, with or without parentheses. "C(=O)(-N)" gives the central atom
    // C and the ligands {2, O} and {1, N}; a pattern of just "C" gives no ligands.
    while (*p) {
        // Tested before reading the next ligand, so nine are accepted and a tenth is an error.
        if (ligands.size() >= 9) return "too many ligands in screeing fragment " + quoted;
        bool paren = false;
        if (*p == '(') {
            paren = true;
            ++p;
        }
        int code;
        switch (*p) {
            case '-': code = 1; ++p; break;
            case '=': code = 2; ++p; break;
            case '*': code = 3; ++p; break;
            case '#': code = 4; ++p; break;
            case ':': case '~': code = 99; ++p; break;
            default:
                // A letter directly in place of a bond sign means code 1 and is not consumed here,
                // because it starts the element symbol: "C(O)" equals "C(-O)".
                if (!isalpha((unsigned char)*p)) return "illegal bond type in screening fragment " + quoted;
                code = 1;
        }
        Ligand l{code, 0};
        if (!screenSymbol(p, l.element)) return "illegal element symbol in screening fragment " + quoted;
        // A closing parenthesis is skipped only after an opening one. In "C-O)" it is left for the
        // next round, which rejects it as an illegal bond type.
        if (paren && *p == ')') ++p;
        ligands.push_back(l);
    }
    return "";
}

bool ligandFragmentFound(EnsP ep, int central, std::vector<Ligand> ligands, const PropAccess &btype,
                         const PropAccess &atype, const PropAccess &el, const PropAccess &order,
                         const PropAccess &aro) {
    // Demanding ligands choose their bonds first. For "C(-O)(=O)" on a carboxylic acid, the code 1
    // ligand accepts either C-O bond; if it went first it could take the double bond and leave
    // none for "=O". The vector is passed by value, so the caller's order is kept.
    std::stable_sort(ligands.begin(), ligands.end(), [](const Ligand &a, const Ligand &b) { return a.code > b.code; });
    auto I = [](const void *o, const PropAccess &pac) { return ((ChemobjP)o)->pval[pac.slot].l; };
    std::vector<char> used;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        // Each ligand needs a bond of its own, so an atom with fewer bonds than ligands cannot
        // match.
        if (I(a, atype) != ATYPE_NORMAL || I(a, el) != central || a->nabonds < (int)ligands.size()) continue;
        // Marks the bonds already given to a ligand of this atom; without it "C(O)(O)" would be
        // satisfied by a single oxygen. It is reset for each candidate atom.
        used.assign((size_t)a->nabonds, 0);
        bool all = true;
        for (const Ligand &l : ligands) {
            bool found = false;
            for (int k = 0; k < a->nabonds && !found; ++k) {
                if (used[(size_t)k]) continue;
                BondP b = a->bonds[k];
                const int bt = I(b, btype);
                if (bt != BTYPE_JUST_LINK && bt != BTYPE_NORMAL) continue;
                const int bo = I(b, order), ba = I(b, aro);
                // Code 99 needs a nonzero aromatic ring count. Code 1 passes for all bonds left by
                // the type test, aromatic or not. The higher codes need a non-aromatic bond of
                // exactly that order, or a BTYPE_JUST_LINK bond whose order is at most 1.
                bool ok;
                if (l.code == 99) ok = ba != 0;
                else ok = (ba == 0 || l.code <= 1) && (bo == l.code || l.code <= 1 || (bt == BTYPE_JUST_LINK && bo <= 1));
                if (!ok) continue;
                bool partner = false;
                // All atoms of the bond except the centre are tried, so the loop does not rely on
                // a bond having exactly two atoms.
                for (int j = 0; j < b->nbatoms && !partner; ++j) {
                    AtomP x = b->atoms[j];
                    partner = x != a && I(x, atype) == ATYPE_NORMAL && I(x, el) == l.element;
                }
                if (!partner) continue;
                used[(size_t)k] = 1;
                found = true;
            }
            if (!found) {
                all = false;
                break;
            }
        }
        // With an empty ligand list the loop above does nothing, and the first normal atom of the
        // central element is already a hit.
        if (all) return true;
    }
    return false;
}

// The fragment cache of screen: decoded SMILES fragments, kept for the life of the process.
struct CachedFragment {
    // The entry holds the prepared pattern and its own copy of the text; the text, compared
    // character by character, is the lookup key. Two spellings of the same fragment thus take two
    // entries.
    SSPattern *pattern;
    char *text;
    int linear;
};
CachedFragment *smilesmemory = nullptr;
int smilesmemory_count = 0, smilesmemory_alloc = 0;

// The fragment's atoms in list order form a chain: each bonded to the next, and no other bonds.
bool chainInListOrder(EnsP ep) {
    // A chain of n atoms has n - 1 bonds: "CCO" has 3 atoms and 2 bonds. Once that count holds,
    // finding a bond between each pair of list neighbours accounts for all of them, so there can
    // be no branch or ring. An empty list passes.
    if (ep->b.n + 1 != ep->a.n && ep->a.n > 0) return false;
    for (ChemobjP o = ep->a.first; o && o->next; o = o->next)
        if (!TSfindBond((AtomP)o, (AtomP)o->next, nullptr, 0)) return false;
    return true;
}

}  // namespace

extern "C" {

// Appends one digit per pattern in argument order, "1" for present and "0" for absent. The first
// pattern that cannot be handled ends the command with an error, and the digits gathered so far
// are lost. With no patterns the result is empty.
int Tcl_ScreenCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    bool smiles = false;
    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        if (!strcmp(argv[i], "--")) {
            ++i;
            break;
        }
        // The choice applies to all patterns of the call, and the last of several such options
        // wins.
        if (!strcmp(argv[i], "-ligands")) smiles = false;
        else if (!strcmp(argv[i], "-smiles")) smiles = true;
        else {
            std::string msg = std::string("illegal option \"") + argv[i] + "\", must be one of -ligands, -smiles";
            Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
            return TCL_ERROR;
        }
        ++i;
    }
    if (i >= argc) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("wrong #args: should be \"screen ?options? enshandle ?pattern?..\"", -1));
        return TCL_ERROR;
    }
    EnsP ep = TSdecodeEnsHandle(interp, argv[i]);
    if (!ep) return TCL_ERROR;
    ++i;
    std::string digits;
    ErrorFuncP errf = globcontrol.tclerrfunc;
    PropAccess btype, atype, el, order, aro;
    bool needed = false;
    for (; i < argc; ++i) {
        const char *pattern = argv[i];
        bool found = false;
        if (!smiles) {
            int central = 0;
            std::vector<Ligand> ligands;
            std::string err = parseLigands(pattern, central, ligands);
            if (!err.empty()) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj(err.c_str(), -1));
                return TCL_ERROR;
            }
            // The five properties are requested once, at the first ligand pattern, and their slots
            // are reused for the later ones. The argument list is closed by the zero property
            // code, which has to stay last.
            if (!needed) {
                if (!TSneedMulti(ep, errf, (PropCode)B_TYPE, 0, &btype, (PropCode)A_TYPE, 0, &atype,
                                 (PropCode)A_ELEMENT, 0, &el, (PropCode)B_ORDER, 0, &order,
                                 (PropCode)B_ARORING_COUNT, 0, &aro, (PropCode)0)) {
                    TStransferErrorString(argv[0], nullptr, "failed:");
                    return TCL_ERROR;
                }
                needed = true;
            }
            found = ligandFragmentFound(ep, central, ligands, btype, atype, el, order, aro);
        } else {
            CachedFragment *entry = nullptr;
            for (int k = 0; k < smilesmemory_count && !entry; ++k)
                if (!strcmp(smilesmemory[k].text, pattern)) entry = &smilesmemory[k];
            if (!entry) {
                if (smilesmemory_count >= smilesmemory_alloc) {
                    // Capacity begins at 200 entries and doubles, so the 201st distinct fragment
                    // raises it to 400. The array may move then, which is why entry is looked up
                    // anew for each pattern and not kept between rounds.
                    const int cap = smilesmemory_alloc ? smilesmemory_alloc * 2 : 200;
                    auto *grown = (CachedFragment *)realloc(smilesmemory, (size_t)cap * sizeof(CachedFragment));
                    if (!grown) {
                        smilesmemory_count = smilesmemory_alloc = 0;
                        Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
                        return TCL_ERROR;
                    }
                    smilesmemory = grown;
                    smilesmemory_alloc = cap;
                }
                // A text that fails to decode is not stored, so it is decoded again and reported
                // again at the next use.
                SSPattern *frag = TSprepareSSPattern(pattern, SS_TEXT_AUTO, 0, errf);
                if (!frag) {
                    TStransferErrorString(argv[0], argv[1], "failed:");
                    return TCL_ERROR;
                }
                // The argument strings belong to the caller and do not outlast the command, while
                // the cache does. Until the entry is stored, the pattern is still this function's
                // to free.
                char *copy = strdup(pattern);
                if (!copy) {
                    TSfreeSSPattern(frag);
                    Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
                    return TCL_ERROR;
                }
                // an unbranched chain without ring closures takes the fast search
                const bool linear = !strpbrk(pattern, "()123456789") && chainInListOrder(TSgetSSPatternEns(frag));
                // The linear flag is worked out once and kept with the entry. The text test is on
                // characters only, so "[13C]C" goes to the general search because of its digits
                // although it is a plain chain.
                smilesmemory[smilesmemory_count] = CachedFragment{frag, copy, linear ? 1 : 0};
                entry = &smilesmemory[smilesmemory_count++];
            }
            // Both searches compare bond orders. The general one runs without anchor, exclusion
            // bit (-1), command or callback and stops at one match; only a positive count is a
            // hit.
            if (entry->linear)
                found = TSmatchPatternLinearSS(ep, entry->pattern, SS_BONDORDER, errf) != 0;
            else
                found = TSmatchPatternSS((ChemobjP)ep, entry->pattern, nullptr, -1, SS_BONDORDER, MATCH_FIRST, 1,
                                         errf, nullptr, nullptr, nullptr) > 0;
        }
        digits += found ? '1' : '0';
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(digits.c_str(), -1));
    return TCL_OK;
}

}  // extern "C"
