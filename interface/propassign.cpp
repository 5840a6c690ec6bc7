// Property assignment from scripts (set and append of every object command), object
// references inside an ensemble, filter tests, ensemble lists, path reporting and the
// attachobj command.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"

namespace {

// Gives the type number of the list that holds the object, or -1 when the object, its control or
// the type information is missing. Callers compare the result with the LIST_ constants and with
// property attachment numbers, so a detached object simply fails those comparisons.
int classOf(ChemobjP cp) {
    if (!cp || !cp->control || !cp->control->typeinfo) return -1;
    return static_cast<int>(cp->control->typeinfo->ltype);
}

// Walks the sibling chain and counts from 0, so the cost grows with the list length. The molecule
// cases in Tcl_SetProp add 1, because the molecule number properties count from 1.
long positionInList(ChemobjP cp) {
    if (!cp || !cp->control) return -1;
    long i = 0;
    for (ChemobjP o = cp->control->first; o; o = o->next, ++i)
        if (o == cp) return i;
    return -1;
}

// A null list counts as an empty one and succeeds with no words. On a syntax error *ok becomes
// false, the result is empty and Tcl's own message stays in the interpreter, so a caller can
// return TCL_ERROR at once.
std::vector<std::string> splitList(Tcl_Interp *interp, const char *list, bool *ok) {
    std::vector<std::string> out;
    int n = 0;
    const char **words = nullptr;
    *ok = Tcl_SplitList(interp, list ? list : "", &n, &words) == TCL_OK;
    if (!*ok) return out;
    for (int i = 0; i < n; ++i) out.emplace_back(words[i]);
    // Tcl_SplitList puts the pointer array and the words into one block, so a single free releases
    // everything. It has to come after the words were copied into strings.
    Tcl_Free(reinterpret_cast<char *>(words));
    return out;
}

// A label or position expression: plain integers are read directly and never evaluated, so that
// a word taken from data cannot run commands; anything else goes to the expression evaluator.
int wordToLong(Tcl_Interp *interp, const char *word, long *out) {
    const char *p = word;
    while (*p == ' ' || *p == '\t') ++p;
    char *end = nullptr;
    // Base 10 is fixed, so "010" reads as 10 and not as an octal number.
    long v = std::strtol(p, &end, 10);
    // The number counts only if digits were read and nothing but blanks follows. " 12 " gives 12
    // here, while "12+1" stops at the plus sign and goes on to the expression evaluator, which
    // gives 13.
    if (end != p) {
        while (*end == ' ' || *end == '\t') ++end;
        if (!*end) {
            *out = v;
            return TCL_OK;
        }
    }
    return Tcl_ExprLong(interp, word, out);
}

// Used to put a type's descriptive text into the middle of an error sentence. The cast to unsigned
// char is needed because tolower is undefined for negative char values.
std::string lowerFirst(const char *s) {
    std::string r = s ? s : "";
    if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
    return r;
}

}  // namespace

extern "C" {

// ---- Assignment ----

int TSdecodeAndAssignSingleValue(Tcl_Interp *interp, PropAccessP pac, ChemobjP cp, int field, const char *value,
                                 const char *ref, int append) {
    // Writes one value into the pwidth consecutive slots of cp that start at pac->slot. It returns
    // 1 or 0, not a Tcl code, with an error reported on failure. The caller must already have
    // attached the property, so that the slots exist.
    PropStaticP ps = pac->ps;
    std::vector<std::string> elements;
    if (ps->pwidth > 1) {
        int n = 0;
        const char **words = nullptr;
        if (Tcl_SplitList(nullptr, value, &n, &words) != TCL_OK) {
            Tcl_ErrorResult(interp, "property value split for \"", value, "\" failed", nullptr);
            return 0;
        }
        for (int i = 0; i < n; ++i) elements.emplace_back(words[i]);
        Tcl_Free(reinterpret_cast<char *>(words));
        // Fewer elements than the width are accepted, because the loop below fills the rest from
        // the last one. With width 3 the value "1 2" gives 1, 2, 2. An empty list has nothing to
        // repeat and is refused, as are four elements.
        if (elements.empty() || static_cast<int>(elements.size()) > ps->pwidth) {
            Tcl_ErrorResult(interp, "illegal number of elements in property list \"", value, "\" failed", nullptr);
            return 0;
        }
    } else {
        elements.emplace_back(value);
    }
    // A field reference into a dictionary changes one entry and leaves the others alone, so it
    // bypasses the decoding and replacing of whole values below.
    if (ps->pvtype == P_DICTIONARY && field != -1) {
        std::string key;
        // The key runs from the first opening to the last closing parenthesis, so "X(a(b))" gives
        // "a(b)". Without a closing one it runs to the end of the reference. Keys are cut to 200
        // characters.
        if (const char *o = strchr(ref, '(')) {
            const char *c = strrchr(ref, ')');
            key.assign(o + 1, c && c > o ? c - o - 1 : strlen(o + 1));
            if (key.size() > 200) key.resize(200);
        }
        if (!TSstoreDictionaryField(&cp->pval[pac->slot].di, key.c_str(), value, append)) {
            TStransferErrorString(nullptr, nullptr, nullptr);
            return 0;
        }
        return 1;
    }
    PropValue last{};
    for (int k = 0; k < ps->pwidth; ++k) {
        PropValueP slot = &cp->pval[pac->slot + k];
        PropValue v{};
        // True for slots beyond the supplied elements. Nothing is decoded for them; they take the
        // value held in last.
        bool repeated = k >= static_cast<int>(elements.size());
        if (!repeated) {
            const std::string &text = elements[k];
            if (!TSdecodePropString(&v, text.c_str(), ps, field, globcontrol.tclerrfunc)) {
                Tcl_ErrorResult(interp, "property value decoding for \"", text.c_str(), "\" failed", nullptr);
                return 0;
            }
            last = v;
        }
        // Only elements that were really supplied are combined with the old contents. Types that
        // none of the three branches handles fall through to the replacement below, so appending
        // to a plain number overwrites it.
        if (append && !repeated) {
            if (ps->pvtype == P_BIT) {
                // Appending to a bit set can only switch bits on: 5 appended to 2 gives 7, and
                // bits already set stay set.
                slot->u |= v.u;
                continue;
            }
            if (pvtab[ps->pvtype].flags & PV_VECTOR) {
                // The merge result is kept in r so that the decoded value can be released on both
                // the success and the failure path.
                int r = TSmergeVector(slot, &v, ps, 0, globcontrol.tclerrfunc);
                TSfreePropValue(&v, ps->pvtype, nullptr);
                if (!r) return (TStransferErrorString(nullptr, nullptr, nullptr), 0);
                continue;
            }
            if (ps->pvtype == P_STRING) {
                // The joined string that comes back is stored in the slot again, as its address
                // may differ from the old one. The decoded piece is no longer needed afterwards
                // and is freed here.
                slot->s = strsepadd(slot->s, 0, v.s ? v.s : "", 1);
                std::free(v.s);
                continue;
            }
        }
        // The decoded value moves into the slot; a repeated last element is copied.
        if (!TSreplacePropValue(slot, repeated ? &last : &v, ps, field, repeated ? 1 : 0, globcontrol.tclerrfunc)) {
            TStransferErrorString(nullptr, nullptr, nullptr);
            return 0;
        }
    }
    return 1;
}

// Assigns a value to property ref, starting from any object. The property's attachment class
// decides where the value goes: to the object itself, to the ensemble, reaction or molecule around
// it, or, as a list with one entry per object, to related atoms, bonds, molecules or rings. The
// result is a Tcl code, and success leaves an empty interpreter result.
int Tcl_SetProp(Tcl_Interp *interp, ChemobjP cp, const char *ref, const char *value, int append) {
    PropStaticP ps = nullptr;
    int field = -1;
    if (Tcl_PropCheck(interp, nullptr, ref, &ps, &field, nullptr) != TCL_OK) return TCL_ERROR;
    // An atom, bond or similar object reaches its ensemble through the father of its list; an
    // object without a father stands for itself. ep stays null when that base is no ensemble, and
    // the code below must test it before use.
    ChemobjP base = cp->control && cp->control->father ? cp->control->father : cp;
    EnsP ep = classOf(base) == LIST_ENS ? reinterpret_cast<EnsP>(base) : nullptr;
    const int cls = classOf(cp);
    // The attachment number is compared directly with the list type number here and further down,
    // so both enumerations have to use the same values for the same class.
    const int pcls = static_cast<int>(ps->pattach);
    if (!ep && pcls != cls) {
        // Datasets and file objects have no related objects to assign to.
        return Tcl_ErrorResult(interp, "property \"", ref, "\" cannot be set on this object", nullptr);
    }
    PropAccess pac;
    TSinitPac(&pac, globcontrol.tclerrfunc);
    if (ep) {
        if (!TSneedPS(ps, ep, nullptr, 1, globcontrol.tclerrfunc, &pac)) {
            std::string r = std::string("property attachment for \"") + ref + "\" failed:";
            TStransferErrorString(r.c_str(), nullptr, nullptr);
            return TCL_ERROR;
        }
        // The backup has to be taken after the property is attached and before the first slot is
        // written, or it would hold the new value.
        if (ps->pflags & PFLAG_AUTOBACKUP) TSbackupProperty(ps->pid, ep, nullptr, nullptr);
    } else if (!TSneedValidPS(ps, reinterpret_cast<EnsP>(cp), nullptr, &pac) &&  // kept for appending
               !TSattachPropPS(ps, reinterpret_cast<EnsP>(cp), 1, globcontrol.tclerrfunc, &pac)) {
        std::string r = std::string("property attachment for \"") + ref + "\" failed:";
        TStransferErrorString(r.c_str(), nullptr, nullptr);
        return TCL_ERROR;
    }
    ChemobjP target = cp;
    if (pcls == P_ENS && ep) {
        target = reinterpret_cast<ChemobjP>(ep);
    } else if (pcls == P_REACTION && ep) {
        // A reaction property set on an ensemble without a reaction first creates the link. The
        // property is then requested again with a fresh accessor, because the one obtained earlier
        // dates from before the reaction existed.
        if (!ep->R) {
            if (!TSlinkEnsToReaction(ep, nullptr, globcontrol.tclerrfunc)) return TCL_ERROR;
            ep->status.reaction = 0;
            TSinitPac(&pac, globcontrol.tclerrfunc);
            if (!TSneedPS(ps, ep, nullptr, 1, globcontrol.tclerrfunc, &pac)) return TCL_ERROR;
        }
        target = ep->R->father;
    } else if (pcls == P_MOL && (cls == LIST_ATOMS || cls == LIST_BONDS) && ep) {
        PropAccess npac;
        TSinitPac(&npac, nullptr);
        const char *np = cls == LIST_ATOMS ? "A_MOL_NUMBER" : "B_MOL_NUMBER";
        if (!TSneed(reinterpret_cast<PropCode>(np), ep, 0, nullptr, &npac)) return TCL_ERROR;
        // Molecule numbers count from 1 and list positions from 0, so number 3 looks up position
        // 2. Zero or a negative number means that the atom or bond lies in no molecule, which is
        // reported as an error.
        int n = cp->pval[npac.slot].l;
        target = n > 0 ? TSfindListObject(&ep->m, n - 1) : nullptr;
        if (!target) return Tcl_ErrorResult(interp, "object belongs to no molecule", nullptr);
    }
    const int tcls = classOf(target);
    // One value for one object: either the target has the property's own class, possibly after the
    // redirection above, or the class has a single holder. Here the whole value string belongs to
    // that object and is not split among several.
    if (pcls == tcls || pcls == P_ENS || pcls == P_REACTION || pcls == P_DATASET || pcls == P_FILEDATA) {
        if (!TSdecodeAndAssignSingleValue(interp, &pac, target, field, value, ref, append)) return TCL_ERROR;
        if (target->control) target->control->modcount++;
    } else {
        // Several objects receive values. They are collected in a fixed order, since the words of
        // the value list are matched to them by position.
        std::vector<ChemobjP> objs;
        const char *mismatch = nullptr;
        switch (pcls) {
        case P_MOL:
            if (cls == LIST_ENS)
                for (ChemobjP o = ep->m.first; o; o = o->next) objs.push_back(o);
            else
                mismatch = "cannot set mol property with pointers which are not ensembles/molecules/atom/bonds";
            break;
        case P_ATOM:
            if (cls == LIST_ENS) {
                for (ChemobjP o = ep->a.first; o; o = o->next) objs.push_back(o);
            } else if (cls == LIST_MOLS) {
                PropAccess npac;
                TSinitPac(&npac, nullptr);
                if (!TSneed(reinterpret_cast<PropCode>("A_MOL_NUMBER"), ep, 0, globcontrol.tclerrfunc, &npac))
                    return TCL_ERROR;
                // Selects the atoms of this molecule by number. The second molecule has position
                // 1, so atoms whose number is 2 are taken, in the order of the ensemble's atom
                // list.
                long pos = positionInList(cp) + 1;
                for (ChemobjP o = ep->a.first; o; o = o->next)
                    if (o->pval[npac.slot].l == pos) objs.push_back(o);
            } else if (cls == LIST_BONDS) {
                auto *bp = reinterpret_cast<BondP>(cp);
                // For a bond, and likewise for a ring, values follow the order of its own atom
                // array, which need not be that of the ensemble's atom list.
                for (int i = 0; i < bp->nbatoms; ++i) objs.push_back(reinterpret_cast<ChemobjP>(bp->atoms[i]));
            } else if (cls == LIST_RINGS) {
                auto *rp = reinterpret_cast<RingP>(cp);
                for (int i = 0; i < rp->natoms; ++i) objs.push_back(reinterpret_cast<ChemobjP>(rp->atoms[i]));
            } else {
                mismatch = "cannot set atomic property with pointers which are not ensembles/molecules/atom/bonds/rings";
            }
            break;
        case P_BOND:
            if (cls == LIST_ENS) {
                for (ChemobjP o = ep->b.first; o; o = o->next) objs.push_back(o);
            } else if (cls == LIST_MOLS) {
                PropAccess npac;
                TSinitPac(&npac, nullptr);
                if (!TSneed(reinterpret_cast<PropCode>("B_MOL_NUMBER"), ep, 0, globcontrol.tclerrfunc, &npac))
                    return TCL_ERROR;
                long pos = positionInList(cp) + 1;
                for (ChemobjP o = ep->b.first; o; o = o->next)
                    if (o->pval[npac.slot].l == pos) objs.push_back(o);
            } else if (cls == LIST_ATOMS) {
                auto *ap = reinterpret_cast<AtomP>(cp);
                for (int i = 0; i < ap->nabonds; ++i) objs.push_back(reinterpret_cast<ChemobjP>(ap->bonds[i]));
            } else {
                mismatch = "cannot set bond property with pointers which are not ensembles/molecules/atom/bonds";
            }
            break;
        case P_RING:
            if (cls == LIST_ENS)
                for (ChemobjP o = ep->r.first; o; o = o->next) objs.push_back(o);
            else
                mismatch = "cannot set ring property with pointers which are not ensembles/rings";
            break;
        default:
            // Sigma, pi, group and sphere properties of a related object are not assigned.
            return TCL_OK;
        }
        if (mismatch) return Tcl_ErrorResult(interp, mismatch, nullptr);
        bool ok = true;
        std::vector<std::string> values = splitList(interp, value, &ok);
        if (!ok) return TCL_ERROR;
        // The counts must agree exactly: one value is not spread over three atoms. An empty list
        // is accepted when there are no objects, for example for a ring property on an ensemble
        // without rings.
        if (values.size() != objs.size())
            return Tcl_ErrorResult(interp, "assignment list length/object count mismatch", nullptr);
        for (size_t i = 0; i < objs.size(); ++i)
            if (!TSdecodeAndAssignSingleValue(interp, &pac, objs[i], field, values[i].c_str(), ref, append))
                return TCL_ERROR;
        if (pac.ctl) pac.ctl->modcount++;
    }
    // Completion. A dataset's or file's own slot is valid once it holds the value.
    if (!ep) TSpacSetPropStatus(&pac, 1, -1, -1);
    TSzapMinMax(&pac);
    if (ep && !strcmp(ps->bio.name ? ps->bio.name : "", "A_TYPE")) {
        // Clears four validity bits on every allocated slot of a list, for all properties and not
        // just the one assigned. Lists that are missing or have no descriptors are skipped.
        auto clearList = [](ControlP ctl) {
            if (!ctl || !ctl->propdesc) return;
            for (int s = 0; s < static_cast<int>(ctl->status.pvslot_alloc); ++s)
                ctl->propdesc[s].status &= ~(PD_SCOPEVALID | PD_NONDEFVALID | PD_NONMAGICVALID | PD_XFILTERVALID);
        };
        // A change of A_TYPE reaches beyond the atoms, so the bond, ensemble, molecule, ring and
        // auxiliary lists are cleared as well.
        clearList(&ep->a);
        clearList(&ep->b);
        clearList(&ep->e);
        clearList(&ep->m);
        clearList(&ep->r);
        for (int i = 0; i < ep->nauxctl; ++i) clearList(ep->auxctl[i]);
    }
    // A wide property has one descriptor per slot, so each of them needs its origin set and its
    // two validity bits dropped, not only the first.
    if (pac.ctl && pac.ctl->propdesc) {
        for (int k = 0; k < ps->pwidth; ++k) {
            PropDesc &pd = pac.ctl->propdesc[pac.slot + k];
            PD_SET_ORIGIN(&pd, 4);
            pd.status &= ~(PD_NONDEFVALID | PD_NONMAGICVALID);
        }
    }
    // These steps act on the ensemble's other data and therefore come after the new value is
    // complete. Objects outside an ensemble have nothing of the kind and skip them.
    if (ep) {
        TSzapOtherInstanceProps(ep, ps, globcontrol.tclerrfunc);
        TStaintedProp(ep, ps->pid, 0, globcontrol.tclerrfunc);
        if (classOf(base) == LIST_ENS) ep->globmodcount++;
    }
    // Removes messages that helper calls may have left behind, so that a successful set returns an
    // empty string to the script.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// ---- Object references ----

ChemobjP TSdecodeChemobjSpec(Tcl_Interp *interp, ControlP ctl, char *spec) {
    // Finds an object of one list from a textual reference in one of three forms, tried in this
    // order: "#" with a position, a property name with a value, or a label. The string is edited
    // in place, so callers must pass writable memory. A null return comes with an error message in
    // the interpreter.
    size_t len = strlen(spec);
    // A trailing percent sign is cut off before parsing and remembered. Only the label form uses
    // it, by putting it back onto the key property's name.
    bool old = len > 0 && spec[len - 1] == '%';
    if (old) spec[--len] = '\0';
    AttachmentDescP ad = ctl ? ctl->typeinfo : nullptr;
    EnsP ep = ctl && ctl->father ? reinterpret_cast<EnsP>(ctl->father) : nullptr;
    ChemobjP found = nullptr;
    auto notFound = [&]() -> ChemobjP {
        std::string desc = lowerFirst(ad && ad->bio.comment ? ad->bio.comment : "object");
        Tcl_ErrorResult(interp, "illegal", desc.c_str(), "reference \"", spec, "\"", nullptr);
        return nullptr;
    };
    if (spec[0] == '#') {
        long pos = 0;
        if (wordToLong(interp, spec + 1, &pos) != TCL_OK) return nullptr;
        // The position is passed on unchanged and counts from 0, so "#0" means the first object.
        found = TSfindListObject(ctl, pos);
        return found ? found : notFound();
    }
    const char *prefix = ad ? ad->prefix : nullptr;
    size_t pl = prefix ? strlen(prefix) : 0;
    if (pl && !strncmp(spec, prefix, pl) && spec[pl] == '_') {
        // Splits the reference at the first white space. With prefix A, "A_NAME xyz" leaves
        // "A_NAME" in spec and "xyz" in rest. Only one separator is dropped; further blanks stay
        // part of the value.
        char *cut = spec + strcspn(spec, " \t\n\r\v");
        std::string rest;
        if (*cut) {
            rest = cut + 1;
            *cut = '\0';
        }
        if (!TSlooksLikeProperty(spec) || !ep) return notFound();
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        // The property must live in the very list being searched. Otherwise the slot number would
        // belong to the objects of another list.
        if (!TSneed(reinterpret_cast<PropCode>(spec), ep, 0, nullptr, &pac) || pac.ctl != ctl) return notFound();
        PropValue v{};
        if (!TSdecodePropString(&v, rest.c_str(), pac.ps, -1, nullptr)) return notFound();
        found = TSfindObjectWithPropValue(&pac, &v, -1, -1);
        // The decoded value is needed only for the search and is freed whether or not something
        // matched.
        TSfreePropValue(&v, pac.ps->pvtype, nullptr);
        return found ? found : notFound();
    }
    long label = 0;
    if (wordToLong(interp, spec, &label) != TCL_OK) return nullptr;
    if (!ad || !ad->keyprop || !ep) return notFound();
    PropStaticP key = TSgetPropDefinition(ad->keyprop, 1);
    if (!key) return notFound();
    // The reference "5%" thus searches for label 5 in the key property whose name carries the
    // percent sign.
    std::string keyname = std::string(key->bio.name) + (old ? "%" : "");
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneed(reinterpret_cast<PropCode>(keyname.c_str()), ep, 0, nullptr, &pac) || pac.ctl != ctl) return notFound();
    // Labels are compared as integers in list order and the first match wins if a label occurs
    // twice.
    for (ChemobjP o = ctl->first; o; o = o->next)
        if (o->pval[pac.slot].l == label) return o;
    return notFound();
}

// Answers "1" if the object passes every filter and "0" at the first one that rejects it; names
// after that one are not looked at. An empty filter list gives "1". A rejection is a normal
// result, while an unknown filter name is a Tcl error.
int Tcl_FilterChemobjP(Tcl_Interp *interp, int argc, const char **argv, ChemobjP cp) {
    if (argc != 5)
        return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "filter enshandle label {filters}\"",
                               nullptr);
    bool ok = true;
    std::vector<std::string> names = splitList(interp, argv[4], &ok);
    if (!ok) return TCL_ERROR;
    ChemobjP base = cp->control && cp->control->father ? cp->control->father : cp;
    EnsP ep = classOf(base) == LIST_ENS ? reinterpret_cast<EnsP>(base) : nullptr;
    for (const std::string &n : names) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        PropFilterP f = TSprepareFilterPac(n.c_str(), ep, &pac, nullptr);
        if (!f) return Tcl_ErrorResult(interp, "filter \"", n.c_str(), "\" not recognized", nullptr);
        if (!TSapplyFilter(f, &pac, cp, nullptr, 0)) {
            Tcl_SetResult(interp, const_cast<char *>("0"), TCL_STATIC);
            return TCL_OK;
        }
    }
    Tcl_SetResult(interp, const_cast<char *>("1"), TCL_STATIC);
    return TCL_OK;
}

// Turns a list of handles into an array of ensemble pointers, in list order and with duplicates
// kept. The caller owns the array and releases it with free, but the ensembles are not copied.
// Either output may be null. On an error *count is left untouched and *ens is null.
int Tcl_GetEnsList(Tcl_Interp *interp, const char *list, int *count, EnsP **ens) {
    if (ens) *ens = nullptr;
    bool ok = true;
    std::vector<std::string> handles = splitList(interp, list, &ok);
    if (!ok) return TCL_ERROR;
    std::vector<EnsP> out;
    for (const std::string &h : handles) {
        // A word beginning with "queue" stands for all objects now in that queue, so the count can
        // exceed the number of handles.
        if (!h.compare(0, 5, "queue")) {
            ControlP q = TSdecodeControlHandle(interp, h.c_str());
            if (!q) return TCL_ERROR;
            for (ChemobjP o = q->first; o; o = o->next) out.push_back(reinterpret_cast<EnsP>(o));
        } else {
            EnsP e = TSdecodeEnsHandle(interp, h.c_str());
            if (!e) return TCL_ERROR;
            out.push_back(e);
        }
    }
    if (count) *count = static_cast<int>(out.size());
    // Nothing is allocated for an empty result, so callers get a count of 0 together with a null
    // array.
    if (ens && !out.empty()) {
        *ens = static_cast<EnsP *>(std::malloc(out.size() * sizeof(EnsP)));
        std::memcpy(*ens, out.data(), out.size() * sizeof(EnsP));
    }
    return TCL_OK;
}

int TSregisterTclPath(PathControlP pc, int depth) {
    auto *interp = static_cast<Tcl_Interp *>(pc->auxdata1);
    PropAccessP pac = pc->pac_aux1;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The depth is an inclusive index: depth 2 writes three labels. The slot must hold integers,
    // as it is read through the integer member.
    for (int i = 0; i <= depth; ++i) {
        char num[32];
        std::snprintf(num, sizeof num, "%d", reinterpret_cast<ChemobjP>(pc->apath[i])->pval[pac->slot].l);
        Tcl_DStringAppendElement(&ds, num);
    }
    // The whole path becomes one element of the interpreter result, so repeated calls build up a
    // list of paths.
    Tcl_AppendElement(interp, Tcl_DStringValue(&ds));
    Tcl_DStringFree(&ds);
    return 1;
}

int Tcl_AttachCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2) return Tcl_ErrorResult(interp, "wrong # args: should be \"attachobj subcommand ?args?\"", nullptr);
    if (strcmp(argv[1], "list") != 0)
        return Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1], "\": attachobj", argv[1], nullptr);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    for (int i = 0; i < ATTACHTAB_SIZE; ++i) {
        const AttachmentDesc &a = attachtab[i];
        if (!a.recog || !a.bio.name) continue;
        // The optional pattern is matched against the name as spelled in the table, since lower
        // case is applied only to the finished list.
        if (argc > 2 && !Tcl_StringMatch(a.bio.name, argv[2])) continue;
        Tcl_DStringAppendElement(&ds, a.bio.name);
    }
    // The text is copied before the dynamic string is freed, as its buffer goes away with it.
    std::string lower = Tcl_DStringValue(&ds);
    Tcl_DStringFree(&ds);
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(lower.c_str(), -1));
    return TCL_OK;
}

}  // extern "C"
