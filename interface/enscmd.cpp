// The ens command: its frame (word counts, handles, dispatch, the host hook), the life cycle of
// ensembles (create, copy, move, clear, destroy and their identity) and their property values.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tclx8.4/tclExtend.h>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "io/tssmiles.h"
#include "enscmd_internal.h"

namespace {

using kvor::enscmd::Cmd;

constexpr const char *kRoles = TS_REACTION_ROLES;

// A null pointer counts as blank, so callers can pass optional words directly. The loop ends at
// the terminating NUL before strchr sees it, which matters because strchr would find a NUL in the
// set.
bool isBlankText(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!strchr(" \t\n\r\v", *s)) return false;
    return true;
}


// A position word: "e..." the end, else an unsigned decimal number; -1 when absent.
int position(const Cmd &c, int index, int *pos) {
    *pos = -1;
    if (index >= c.argc) return TCL_OK;
    // Only the first letter is tested, so "end" and "e" mean the same. INT_MAX stands for the end
    // of the list.
    if (c.argv[index][0] == 'e') {
        *pos = INT_MAX;
        return TCL_OK;
    }
    unsigned long v = 0;
    // Numbers beyond INT_MAX are clamped, so 3000000000 ends up as the same value as the end
    // marker instead of wrapping to a negative position, which place() would read as no position
    // given.
    if (!Tcl_GetUnsignedLong(c.ip, c.argv[index], 1, &v)) return TCL_ERROR;
    *pos = v > INT_MAX ? INT_MAX : static_cast<int>(v);
    return TCL_OK;
}

// Places ep into the dataset list at pos; none leaves it alone.
bool place(EnsP ep, ControlP q, int pos) {
    if (!q) return true;
    ChemobjP cp = reinterpret_cast<ChemobjP>(ep);
    // With an explicit position the object first leaves its present list, so it is not in that
    // list any more when the position is applied. With -1 the requeueing is left to deal with the
    // old membership.
    if (pos >= 0 && ep->q) TSunlinkChemobjFromControl(ep->q, cp);
    return TSrequeueChemobj(cp, q, pos, globcontrol.tclerrfunc) != 0;
}

int create(const Cmd &c) {
    if (c.argc > 5) return c.usage("[queuehandle] ?smiles? ?hadd?\"");
    EnsP ep = TScreateEns(globcontrol.tclerrfunc, 1);
    if (!ep) return c.failed();
    // The ensemble exists before the words are looked at, so a path that rejects a word has to
    // destroy it again, or it would stay behind without the script knowing its handle.
    auto destroy = [&]() { TSdestroyEns(ep, nullptr); };
    // Without further words the new ensemble goes to the end of no named list but into the base
    // dataset, unlike the forms below.
    if (c.argc == 2) {
        if (!TSrequeueChemobj(reinterpret_cast<ChemobjP>(ep), &basedataset.q, -1, globcontrol.tclerrfunc)) {
            destroy();
            return c.failed();
        }
        return c.result(ep->handle);
    }
    // Word 2 decides the layout. "none" or a dataset handle leaves the SMILES at word 3 and the
    // flag at word 4. Anything else is itself taken as the SMILES, so "ens create CCO 0" reads CCO
    // at index 2 and the flag at index 3, and the ensemble joins no dataset.
    int smilesIndex = 3, flagIndex = 4;
    if (!strcmp(c.argv[2], "none")) {
    } else if (ControlP q = TSdecodeControlHandle(nullptr, c.argv[2])) {
        if (!TSrequeueChemobj(reinterpret_cast<ChemobjP>(ep), q, -1, globcontrol.tclerrfunc)) {
            destroy();
            return c.failed();
        }
    } else {
        Tcl_ResetResult(c.ip);
        smilesIndex = 2;
        flagIndex = 3;
    }
    // The hadd flag defaults to on and is handed to the SMILES decoder inverted: hadd 1 passes 0
    // and hadd 0 passes 1.
    int hadd = 1;
    if (flagIndex < c.argc && Tcl_GetBoolean(c.ip, c.argv[flagIndex], &hadd) != TCL_OK) {
        destroy();
        return TCL_ERROR;
    }
    const char *text = smilesIndex < c.argc ? c.argv[smilesIndex] : "";
    if (!isBlankText(text)) {
        const char *p = text;
        while (*p && strchr(" \t\n\r\v", *p)) ++p;
        // The text splits at the first space or tab after the structure. "CCO ethyl alcohol" gives
        // the word "CCO" and, after trimming, the name "ethyl alcohol", inner blanks included.
        const char *e = p + strcspn(p, " \t");
        std::string word(p, e - p);
        std::string rest = e;
        if (!TScheckSmilesCompatibility(word.c_str(), 1)) {
            destroy();
            return Tcl_ErrorResult(c.ip, "string is no smiles code:", word.c_str(), nullptr);
        }
        if (!TSdecodeSmiles(ep, word.c_str(), globcontrol.tclerrfunc, 0, hadd ? 0 : 1, 1)) {
            destroy();
            return c.failed();
        }
        // v.s points into the buffer of word and n.s below into that of name, so both strings have
        // to outlive their TSensProp calls.
        PropValue v{};
        v.s = word.data();
        if (!TSensProp(reinterpret_cast<PropCode>("E_SMILES"), ep, &v, globcontrol.tclerrfunc, nullptr)) return TCL_ERROR;
        TSdestroyMolecules(ep, 0, nullptr);
        size_t b = rest.find_first_not_of(" \t\n\r\v");
        if (b != std::string::npos) {
            size_t l = rest.find_last_not_of(" \t\n\r\v");
            std::string name = rest.substr(b, l - b + 1);
            PropValue n{};
            n.s = name.data();
            if (!TSensProp(reinterpret_cast<PropCode>("E_NAME"), ep, &n, globcontrol.tclerrfunc, nullptr)) return TCL_ERROR;
        }
    }
    return c.result(ep->handle);
}

int destroyList(const Cmd &c) {
    if (c.argc == 3 && !strcmp(c.argv[2], "all")) {
        // The handles are collected first: destroying frees the table entries.
        std::vector<EnsP> all;
        // A key of -1 starts the walk at the first table entry. An entry holds a pointer to the
        // ensemble, not the ensemble itself, hence the extra dereference.
        int key = -1;
        while (void *entry = TclX_HandleWalk(globcontrol.tclehash, &key)) all.push_back(*static_cast<EnsP *>(entry));
        for (EnsP ep : all) TSdestroyEns(ep, globcontrol.tclerrfunc);
        return c.resultLong(static_cast<long>(all.size()));
    }
    long n = 0;
    // Handles are decoded one at a time, each just before its ensemble is destroyed. In "ens
    // delete ens0 bad ens1" ens0 is already gone when bad raises the error, and ens1 is untouched.
    for (int i = 2; i < c.argc; ++i) {
        EnsP ep = TSdecodeEnsHandle(c.ip, c.argv[i]);
        if (!ep) return TCL_ERROR;
        TSdestroyEns(ep, globcontrol.tclerrfunc);
        ++n;
    }
    return c.resultLong(n);
}

int dupOrCanonic(const Cmd &c, EnsP ep, bool canonic) {
    int maxw = canonic ? 6 : 5;
    if (c.argc < 3 || c.argc > maxw)
        return c.usage(canonic ? "enshandle ?relabel? ?queuehandle? ?position?\"" : "enshandle ?queuehandle? ?position?\"");
    // idx tracks the word to read next, since canonic has one optional word more. For dup the
    // dataset is word 3 and the position word 4; for canonic the relabel flag takes word 3 and the
    // others move to 4 and 5.
    int idx = 3;
    int relabel = 0;
    if (canonic && idx < c.argc) {
        if (Tcl_GetBoolean(c.ip, c.argv[idx], &relabel) != TCL_OK) return TCL_ERROR;
        ++idx;
    }
    // When no dataset is named the copy joins the dataset of its source. If the source has none, q
    // is null and place() leaves the copy unattached.
    ControlP q = ep->q;
    if (idx < c.argc) {
        q = TSdecodeControlHandle(c.ip, c.argv[idx]);
        if (!q) return TCL_ERROR;
    }
    int pos = -1;
    if (position(c, idx + 1, &pos) != TCL_OK) return TCL_ERROR;
    EnsP copy = canonic ? TScanonicEns(ep, relabel, globcontrol.tclerrfunc) : TSdupEns(ep, globcontrol.tclerrfunc);
    if (!copy) return c.failed();
    // An empty handle buffer means the copy has not been entered in the handle table yet. It needs
    // an entry here because the handle is the result of the command.
    if (!copy->handle[0] && !TSallocateEnsembleHandle(nullptr, copy)) return c.failed();
    if (!place(copy, q, pos)) return c.failed();
    return c.result(copy->handle);
}

// Replaces the ensemble behind newhandle while the handle itself stays valid. The duplicate and
// the old target swap table entries and names, then the old target is destroyed. Copying ens0 onto
// ens1 with a duplicate ens2: ens1 now leads to the duplicate, ens2 to the old target, and ens2
// goes away. As the duplicate is made first, copying an ensemble onto itself works as well.
int copyOnto(const Cmd &c, EnsP ep) {
    if (c.argc != 4) return c.usage("enshandle newhandle\"", true);
    EnsP dst = TSdecodeEnsHandle(c.ip, c.argv[3]);
    if (!dst) return TCL_ERROR;
    EnsP copy = TSdupEns(ep, globcontrol.tclerrfunc);
    if (!copy) return c.failed();
    if (!copy->handle[0] && !TSallocateEnsembleHandle(nullptr, copy)) return c.failed();
    // Both names are kept as separate strings because the handle fields they come from or match
    // are overwritten below, while the table lookups and the result still need them.
    std::string fresh = copy->handle;
    std::string name = c.argv[3];
    // Both entries are looked up before either is changed, so a failed lookup leaves the table and
    // the handle fields as they were.
    void **freshEntry = static_cast<void **>(TclX_HandleXlate(c.ip, globcontrol.tclehash, fresh.c_str()));
    void **nameEntry = static_cast<void **>(TclX_HandleXlate(c.ip, globcontrol.tclehash, name.c_str()));
    if (!freshEntry || !nameEntry) return TCL_ERROR;
    std::snprintf(dst->handle, sizeof dst->handle, "%s", fresh.c_str());
    std::snprintf(copy->handle, sizeof copy->handle, "%s", name.c_str());
    *freshEntry = dst;
    *nameEntry = copy;
    // This has to follow the swap: dst now carries the fresh name, so its destruction takes that
    // name and leaves newhandle to the copy.
    TSdestroyEns(dst, globcontrol.tclerrfunc);
    return c.result(name.c_str());
}

int move(const Cmd &c, EnsP ep) {
    if (c.argc < 3 || c.argc > 5) return c.usage("enshandle ?queuehandle? ?position?\"");
    int pos = -1;
    // The position is checked before any list is touched, so a malformed one leaves the ensemble
    // where it is.
    if (position(c, 4, &pos) != TCL_OK) return TCL_ERROR;
    ChemobjP cp = reinterpret_cast<ChemobjP>(ep);
    ControlP q = nullptr;
    // A missing or blank dataset word takes the ensemble out of its dataset. q stays null then,
    // which skips the placing below.
    if (c.argc == 3 || isBlankText(c.argv[3])) {
        if (ep->q) TSunlinkChemobjFromControl(ep->q, cp);
    } else {
        q = TSdecodeControlHandle(c.ip, c.argv[3]);
        if (!q) return TCL_ERROR;
    }
    std::string before = ep->q && ep->q->father ? reinterpret_cast<DatasetP>(ep->q->father)->handle : "";
    if (q) {
        // An ensemble with an icon is moved by TSmoveEnsVisible, which is given no position, so
        // pos has an effect only for those without one.
        if (ep->icon) {
            if (!TSmoveEnsVisible(ep, q)) return c.failed();
        } else if (!place(ep, q, pos)) {
            return c.failed();
        }
    }
    return c.result(before.c_str());
}

// Maps a member word to the function that lists labels of that class. Null means the word is no
// member class, and Tcl_EnsCmd goes on to its later subcommands.
TSlabelListFunc memberFunc(const char *w) {
    if (!strcmp(w, "mols") || !strcmp(w, "molecules")) return mlabel_from_eptr;
    if (!strcmp(w, "atoms")) return alabel_from_eptr;
    if (!strcmp(w, "bonds")) return blabel_from_eptr;
    if (!strcmp(w, "rings")) return rlabel_from_eptr;
    if (!strcmp(w, "sigma")) return slabel_from_eptr;
    if (!strcmp(w, "pi")) return plabel_from_eptr;
    if (!strcmp(w, "groups")) return glabel_from_eptr;
    return nullptr;
}

// ---- Property values ----

int decodeList(const Cmd &c, const char *word, int autoload, std::vector<PropStaticP> &defs) {
    int n = 0;
    PropStaticP *arr = nullptr;
    if (!Tcl_PropListDecode(c.ip, word, &n, &arr, autoload)) return TCL_ERROR;
    // Only the array is freed, after its pointers are copied to defs. The property definitions
    // they point to are not owned here.
    defs.assign(arr, arr + n);
    std::free(arr);
    return TCL_OK;
}

int properties(const Cmd &c, EnsP ep) {
    if (c.argc < 3 || c.argc > 5) return c.usage("enshandle ?filter? ?withslot?\"");
    int withslot = 0;
    if (c.argc == 5 && Tcl_GetBoolean(c.ip, c.argv[4], &withslot) != TCL_OK) return TCL_ERROR;
    const char *pattern = c.argc > 3 ? c.argv[3] : nullptr;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The order of these lists is the order of the result, followed by the auxiliary lists and
    // last the reaction list. A list that is null or not set up contributes nothing.
    ControlP lists[] = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
    auto one = [&](ControlP ctl) {
        if (ctl && ctl->status.setup) TSvalidPropList(&ds, ctl, pattern, withslot ? 1 : 0);
    };
    for (ControlP l : lists) one(l);
    for (int i = 0; i < ep->nauxctl; ++i) one(ep->auxctl[i]);
    if (ep->R) one(ep->R);
    Tcl_DStringResult(c.ip, &ds);
    return TCL_OK;
}

int validList(const Cmd &c, EnsP ep) {
    if (c.argc != 4) return c.usage("enshandle {props}\"");
    std::vector<PropStaticP> defs;
    if (decodeList(c, c.argv[3], 0, defs) != TCL_OK) return TCL_ERROR;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The result has one element per property in the order asked, for example "1 0" when the first
    // of two is valid and the second is not.
    for (PropStaticP ps : defs) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        Tcl_DStringAppendElement(&ds, TSneedValidPS(ps, ep, nullptr, &pac) ? "1" : "0");
    }
    Tcl_DStringResult(c.ip, &ds);
    return TCL_OK;
}

int need(const Cmd &c, EnsP ep) {
    if (c.argc < 4 || c.argc > 6) return c.usage("enshandle {props} ?modelist? ?agentspecs?\"");
    unsigned mode = 2;
    if (c.argc > 4 && TSdecodeComputationMode(c.ip, c.argv[4], &mode) != TCL_OK) return TCL_ERROR;
    // The usage text admits this word, so it gets a message of its own rather than the word count
    // error, and before any property is computed.
    if (c.argc > 5) return Tcl_ErrorResult(c.ip, "agent support disabled", nullptr);
    std::vector<PropStaticP> defs;
    if (decodeList(c, c.argv[3], 1, defs) != TCL_OK) return TCL_ERROR;
    // Works through the properties in order and stops at the first that fails. Nothing here undoes
    // the ones already computed.
    for (PropStaticP ps : defs)
        if (!TSneedPS(ps, ep, nullptr, mode, globcontrol.tclerrfunc, nullptr)) return c.failed();
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

int zap(const Cmd &c, EnsP ep) {
    if (c.argc < 4 || c.argc > 5) return c.usage("enshandle {props} ?emptyonly?\"");
    int emptyonly = 0;
    if (c.argc == 5 && Tcl_GetBoolean(c.ip, c.argv[4], &emptyonly) != TCL_OK) return TCL_ERROR;
    std::vector<PropStaticP> defs;
    if (decodeList(c, c.argv[3], 1, defs) != TCL_OK) return TCL_ERROR;
    for (PropStaticP ps : defs) TSzapProp(ep, ps->pid, emptyonly, 0, 0, nullptr);
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

int taint(const Cmd &c, EnsP ep) {
    if (c.argc != 4) return c.usage("enshandle {props}\"");
    std::vector<PropStaticP> defs;
    if (decodeList(c, c.argv[3], 0, defs) != TCL_OK) return TCL_ERROR;
    for (PropStaticP ps : defs) TStaintedProp(ep, ps->pid, 0, nullptr);
    // The counter goes up once per command, however many properties were named, and is what
    // modcount and modified report.
    ep->globmodcount++;
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

int assign(const Cmd &c, EnsP ep) {
    if (c.argc != 5) return c.usage("enshandle srcprop dstprop\"");
    PropStaticP src = TSgetPropDefinition(reinterpret_cast<PropCode>(c.argv[3]), 1);
    if (!src) return Tcl_ErrorResult(c.ip, "property \"", c.argv[3], "\" is not defined", nullptr);
    PropStaticP dst = TSgetPropDefinition(reinterpret_cast<PropCode>(c.argv[4]), 1);
    if (!dst) return Tcl_ErrorResult(c.ip, "property \"", c.argv[4], "\" is not defined", nullptr);
    // Values can only pass between properties attached to the same class of object, for instance
    // from one atom property to another.
    if (src->pattach != dst->pattach)
        return Tcl_ErrorResult(c.ip, "properties \"", c.argv[3], "\" and \"", c.argv[4], "\" have incompatible attachments",
                               nullptr);
    // The destination comes first in this call, the reverse of the order of the command's words.
    if (!TSassignProperty(dst->pid, src->pid, ep, nullptr, nullptr))
        return Tcl_ErrorResult(c.ip, "assignment of property \"", c.argv[3], "\" to property \"", c.argv[4], "\" failed",
                               nullptr);
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

int transfer(const Cmd &c, EnsP ep) {
    if (c.argc != 5) return c.usage("enshandle enshandle2 proplist\"");
    EnsP dst = TSdecodeEnsHandle(c.ip, c.argv[3]);
    if (!dst) return TCL_ERROR;
    // A nonzero answer means the list is malformed. The whole list is checked before the loop, so
    // a syntax error changes nothing in the target.
    if (Tcl_PropListSyntaxCheck(c.ip, c.argv[4])) return TCL_ERROR;
    Tcl_ResetResult(c.ip);
    std::string names = c.argv[4];
    // Onto itself: the values stay as they are (the names must still be known and computable).
    const bool same = dst == ep;
    size_t p = 0;
    while (true) {
        size_t s = names.find_first_not_of(" \t\n\r\v", p);
        if (s == std::string::npos) break;
        size_t e = names.find_first_of(" \t\n\r\v", s);
        if (e == std::string::npos) e = names.size();
        std::string name = names.substr(s, e - s);
        p = e;
        PropAccess spac, dpac;
        TSinitPac(&spac, globcontrol.tclerrfunc);
        TSinitPac(&dpac, globcontrol.tclerrfunc);
        // Each property is computed on the source and written to the target before the next name
        // is read. A failure at the third name therefore leaves the first two transferred.
        if (!TSneed(reinterpret_cast<PropCode>(name.c_str()), ep, 0, globcontrol.tclerrfunc, &spac)) return c.failed();
        if (same) continue;
        PropStaticP ps = spac.ps;
        if (!TSattachPropPS(ps, dst, 1, globcontrol.tclerrfunc, &dpac)) return c.failed();
        ControlP dctl = dpac.ctl, sctl = spac.ctl;
        for (int k = 0; k < ps->pwidth; ++k) {
            // The valid count starts at the full number of target objects and is lowered below for
            // each object without a partner. With 10 atoms of which 3 find none, nok ends at 7.
            dctl->propdesc[dpac.slot + k].nok = static_cast<uint32_t>(dctl->n);
            dctl->propdesc[dpac.slot + k].status |= PD_SCOPEVALID;
        }
        AttachmentDescP ad = dctl->typeinfo;
        auto partnerOf = [&](ChemobjP) -> ChemobjP { return nullptr; };
        (void)partnerOf;
        std::vector<std::pair<ChemobjP, ChemobjP>> pairs;
        // A two-slot bond property is matched through the labels of the bonded atoms. The labels
        // are read from the target's bond and searched for in the source, so the order of the
        // bonds in the two lists does not matter.
        if (ps->pattach == P_BOND && ps->pwidth == 2) {
            PropAccess sl, dl;
            TSinitPac(&sl, nullptr);
            TSinitPac(&dl, nullptr);
            if (!TSneed(reinterpret_cast<PropCode>("A_LABEL"), ep, 0, globcontrol.tclerrfunc, &sl) ||
                !TSneed(reinterpret_cast<PropCode>("A_LABEL"), dst, 0, globcontrol.tclerrfunc, &dl))
                return c.failed();
            for (ChemobjP o = dctl->first; o; o = o->next) {
                auto *bp = reinterpret_cast<BondP>(o);
                ChemobjP partner = nullptr;
                // A bond with another number of atoms cannot be looked up by a label pair. It
                // keeps a null partner and is marked as having no value.
                if (bp->nbatoms == 2) {
                    int labels[2] = {reinterpret_cast<ChemobjP>(bp->atoms[0])->pval[dl.slot].l,
                                     reinterpret_cast<ChemobjP>(bp->atoms[1])->pval[dl.slot].l};
                    partner = reinterpret_cast<ChemobjP>(TSfindLabelBond(ep, 2, labels, nullptr, nullptr, nullptr));
                }
                pairs.emplace_back(o, partner);
            }
        } else if (ad && ad->keyprop) {
            PropAccess sk, dk;
            TSinitPac(&sk, nullptr);
            TSinitPac(&dk, nullptr);
            if (!TSneed(ad->keyprop, ep, 0, globcontrol.tclerrfunc, &sk) ||
                !TSneed(ad->keyprop, dst, 0, globcontrol.tclerrfunc, &dk))
                return c.failed();
            for (ChemobjP o = dctl->first; o; o = o->next)
                pairs.emplace_back(o, TSfindObjectWithPropValue(&sk, &o->pval[dk.slot], -1, -1));
        } else {
            // Without a key property objects are paired by their place in the list, which makes
            // sense only when both lists are equally long.
            if (sctl->n != dctl->n)
                return Tcl_ErrorResult(c.ip, "object count mismatch for property", ps->bio.name, nullptr);
            ChemobjP so = sctl->first;
            for (ChemobjP o = dctl->first; o; o = o->next, so = so ? so->next : nullptr) pairs.emplace_back(o, so);
        }
        for (auto &[d, s] : pairs) {
            if (s) {
                // The two-slot bond form copies both of its values; the other forms copy the one
                // at the first slot.
                int slots = (ps->pattach == P_BOND && ps->pwidth == 2) ? 2 : 1;
                for (int k = 0; k < slots; ++k)
                    if (!TSreplacePropValue(&d->pval[dpac.slot + k], &s->pval[spac.slot + k], ps, -1, 1,
                                            globcontrol.tclerrfunc))
                        return c.failed();
                for (int k = 0; k < ps->pwidth; ++k) d->ok[dpac.slot + k] |= 1;
            } else {
                for (int k = 0; k < ps->pwidth; ++k) {
                    // An object without a partner loses its valid bit and leaves the count, so an
                    // old value is not taken for a transferred one. The test keeps the count from
                    // going below zero.
                    d->ok[dpac.slot + k] &= static_cast<FilterStatus>(~1u);
                    if (dctl->propdesc[dpac.slot + k].nok) dctl->propdesc[dpac.slot + k].nok--;
                }
            }
        }
        TSpacSetPropStatus(&dpac, 1, 3, 0);
    }
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

int setValues(const Cmd &c, EnsP ep) {
    // Pairs after the three leading words make the count odd: one pair gives 5 words, two give 7.
    // An even count means a property without its value.
    if (c.argc < 5 || c.argc % 2 == 0) return c.usage("enshandle property valuelist ?property valuelist?...\"");
    // The command reaches this point only as set or append, so the first letter tells them apart.
    int append = c.argv[1][0] == 'a';
    // Pairs are applied in order. If a later one fails, those before it remain set.
    for (int i = 3; i + 1 < c.argc; i += 2)
        if (Tcl_SetProp(c.ip, reinterpret_cast<ChemobjP>(ep), c.argv[i], c.argv[i + 1], append) != TCL_OK)
            return TCL_ERROR;
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

int retrieve(const Cmd &c, EnsP ep) {
    if (c.argc < 4 || c.argc > 5) return c.usage("enshandle {props} ?filters?\"");
    // For the verbs TSisTclNewCmd recognizes, the named properties are dropped first, so the
    // retrieval below cannot answer with the values held until now.
    if (TSisTclNewCmd(c.argv[1])) TSzapPropList(ep, c.argv[3], 0, 0, 0, nullptr);
    const char *filters = c.argc > 4 && !isBlankText(c.argv[4]) ? c.argv[4] : nullptr;
    return Tcl_GetProp(c.ip, reinterpret_cast<ChemobjP>(ep), c.argv[3], !TSisTclShowCmd(c.argv[1]), 0, 1, 0,
                       TSisTclDatabaseCmd(c.argv[1]), filters);
}


int notAvailable(Tcl_Interp *interp, const char **argv) {
    std::string msg = std::string(argv[0]) + " " + argv[1] + ": subcommand not available yet";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
    return TCL_ERROR;
}

}  // namespace

extern "C" {

// A host that serves no network subcommands of ens says that its own ones are not there yet and
// reports every other word as unknown.
__attribute__((weak)) int TSnetworkEnsCommands(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    // Being weak, this definition gives way at link time to an ordinary one of the same name
    // supplied by the host.
    for (const char *w : {"xhandle", "export", "request"})
        if (!strcmp(argv[1], w)) return notAvailable(interp, argv);
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1], "\":", argv[0], argv[1], nullptr);
}

int Tcl_EnsCmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv) {
    Cmd c{interp, argc, argv};
    // Only create and list may come with two words. Past this test the remaining subcommands can
    // read argv[2] without checking argc.
    if (argc < 2 || (argc == 2 && strcmp(argv[1], "create") && strcmp(argv[1], "list")))
        return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "subcommand ?args?\"", nullptr);
    const char *sub = argv[1];
    if (!strcmp(sub, "create")) return create(c);
    if (!strcmp(sub, "list")) {
        Tcl_ResetResult(interp);
        return Tcl_DumpHandles(interp, globcontrol.tclehash, argc > 2 ? argv[2] : nullptr);
    }
    if (!strcmp(sub, "unpack")) return TSunpackEnsCommand(interp, argc, argv);
    // A blank handle is answered with 0 without trying to decode it.
    if (!strcmp(sub, "exists") && isBlankText(argv[2])) return c.result("0");
    EnsP ep = TSdecodeEnsHandle(interp, argv[2]);
    // Has to come before the null test below, since a handle that does not decode is a regular
    // answer here. Setting the result replaces any message the decoder left.
    if (!strcmp(sub, "exists")) return c.result(ep ? "1" : "0");
    // Also placed before the null test: "all" is not a handle but is valid here, and destroyList
    // decodes its words itself.
    if (!strcmp(sub, "delete") || !strcmp(sub, "destroy")) return destroyList(c);
    // A request for a handle that does not decode fails property by property in the host.
    if (!ep && !strcmp(sub, "request")) return TSnetworkEnsCommands(cd, interp, argc, argv);
    if (!ep) return TCL_ERROR;
    Tcl_ResetResult(interp);
    // The retrieval verbs first: they are by far the most frequent.
    if (TSisTclRetrievalCmd(sub)) return retrieve(c, ep);

    if (!strcmp(sub, "clear")) {
        if (!TSvirginEns(ep, globcontrol.tclerrfunc)) return c.failed();
        return c.result(ep->handle);
    }
    if (!strcmp(sub, "dup")) return dupOrCanonic(c, ep, false);
    if (!strcmp(sub, "canonicalize") || !strcmp(sub, "canonic")) return dupOrCanonic(c, ep, true);
    if (!strcmp(sub, "copy")) return copyOnto(c, ep);
    if (!strcmp(sub, "move")) return move(c, ep);
    if (!strcmp(sub, "dataset") || !strcmp(sub, "queue")) {
        if (argc != 3) return c.usage("enshandle\"");
        return c.result(ep->q && ep->q->father ? reinterpret_cast<DatasetP>(ep->q->father)->handle : "");
    }
    if (!strcmp(sub, "reactions") || !strcmp(sub, "reaction"))
        return c.result(ep->R && ep->R->father ? reinterpret_cast<ReactionP>(ep->R->father)->handle : "");
    if (!strcmp(sub, "rstatus")) {
        if (argc != 3) return c.usage("enshandle\"");
        char buf[64];
        int err = 0;
        encode_enum(buf, sizeof buf, ep->status.reaction, kRoles, &err);
        return c.result(buf);
    }
    if (!strcmp(sub, "modified")) {
        if (argc != 3) return c.usage("enshandle\"");
        // Returns the count and then raises it, where modcount only reads it. At 7, modified
        // answers 7 and a following modcount answers 8.
        return c.resultLong(static_cast<long>(ep->globmodcount++));
    }
    if (!strcmp(sub, "modcount")) {
        if (argc != 3) return c.usage("enshandle\"");
        return c.resultLong(static_cast<long>(ep->globmodcount));
    }
    if (TSlabelListFunc f = memberFunc(sub)) return Tcl_StructMembers(interp, reinterpret_cast<ChemobjP>(ep), argc, argv, 3, f);

    if (!strcmp(sub, "set") || !strcmp(sub, "append")) return setValues(c, ep);
    if (!strcmp(sub, "properties") || !strcmp(sub, "props")) return properties(c, ep);
    if (!strcmp(sub, "defined")) {
        if (argc != 4) return c.usage("enshandle {props}\"");
        return Tcl_PropValid(interp, reinterpret_cast<ChemobjP>(ep), argv[3]);
    }
    if (!strcmp(sub, "valid")) return validList(c, ep);
    if (!strcmp(sub, "min") || !strcmp(sub, "max")) {
        if (argc < 4 || argc > 5) return c.usage("enshandle {props} ?filter?\"");
        // The second letter separates min from max, which select mode 1 and 2. The ensemble is
        // passed as an array of one.
        return Tcl_GetMinMax(interp, 1, &ep, argv[3], sub[1] == 'i' ? 1 : 2, argc > 4 && !isBlankText(argv[4]) ? argv[4] : nullptr);
    }
    if (!strcmp(sub, "need")) return need(c, ep);
    if (!strcmp(sub, "zap")) return zap(c, ep);
    if (!strcmp(sub, "taint")) return taint(c, ep);
    if (!strcmp(sub, "assign")) return assign(c, ep);
    if (!strcmp(sub, "transfer")) return transfer(c, ep);
    // From here on this variable hides the function transfer, so the call to the function has to
    // stay above it.
    const int transfer = TSensTransferCommand(interp, argc, argv, ep);
    if (transfer >= 0) return transfer;
    // The subcommand groups are asked in turn, and only -1 passes the word on. 0 is TCL_OK and
    // ends the search like any other code. A word that nobody takes reaches TSnetworkEnsCommands,
    // which also reports unknown ones.
    if (int rc = kvor::enscmd::editSubcommand(c, ep); rc != -1) return rc;
    if (int rc = kvor::enscmd::statusSubcommand(c, ep); rc != -1) return rc;
    return TSnetworkEnsCommands(cd, interp, argc, argv);
}

}  // extern "C"
