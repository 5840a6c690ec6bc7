// Stand-ins for the label lists of an ensemble's members and the valid-property lister until the
// label-list family lands: the labels (key property values) of the objects of one list that pass
// the named filters, and the names of the valid properties of a list (modes 0 to 2, and the
// counting table of modes 3 to 6 for intersections). Weak, so the real ones replace them.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"

namespace {

// Appends the key values of one object list to a Tcl string, and names the properties that are
// valid on a list. The ensemble functions made by the macro differ only in the list they choose;
// they share one worker, which makes the key property valid, prepares the filters and then walks
// the list. The property lister either appends names at once or intersects several lists through a
// table that lives for the whole process. An intersection needs its calls in order: mode 4 to
// reset, then modes 3 and 5 for each list, then mode 6 to write the result.
int labelsOf(Tcl_DString *ds, ControlP ctl, int nfilters, char **filters, ErrorFuncP errf) {
    if (!ctl || !ctl->typeinfo || !ctl->typeinfo->keyprop || !ctl->father) return 1;
    auto *ep = reinterpret_cast<EnsP>(ctl->father);
    PropAccess pac;
    TSinitPac(&pac, errf);
    // An empty list succeeds here, before the key property is requested for nothing.
    if (ctl->n == 0) return 1;
    // The slot read in the loop below is known only after this call has filled pac.
    if (!TSneed(ctl->typeinfo->keyprop, ep, 0, errf, &pac)) return 0;
    PropAccess fpacs[64];
    PropFilterP fs[64];
    if (nfilters > 64) nfilters = 64;
    for (int i = 0; i < nfilters; ++i) {
        TSinitPac(&fpacs[i], errf);
        fs[i] = TSprepareFilterPac(filters[i], ep, &fpacs[i], errf);
        if (!fs[i]) return 0;
    }
    for (ChemobjP o = ctl->first; o; o = o->next) {
        if (nfilters && !TSapplyFilterSet(nfilters, fs, fpacs, o, errf)) continue;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d", o->pval[pac.slot].l);
        Tcl_DStringAppendElement(ds, buf);
    }
    return 1;
}

// Properties counted by mode 3 with their counts, and the number of lists counted (mode 5).
struct CountTable {
    // A count is the number of mode 3 passes that met the property, since each pass adds at most
    // 1.
    std::vector<std::pair<PropStaticP, int>> entries;
    int calls = 0;
};

CountTable &counts() {
    // Allocated once and kept until the process ends, so no destructor runs at exit while a late
    // caller might still use it.
    static CountTable *table = new CountTable;
    return *table;
}

void appendName(Tcl_DString *ds, PropStaticP ps) {
    Tcl_DStringAppendElement(ds, ps->bio.name ? ps->bio.name : "");
    // Instance 3 of a property A comes out as "A: 3": the colon joins the name and the number
    // follows as its own element. Instance 1 is the bare name.
    if (ps->instance > 1) {
        char num[16];
        std::snprintf(num, sizeof num, "%d", ps->instance);
        Tcl_DStringAppend(ds, ":", 1);
        Tcl_DStringAppendElement(ds, num);
    }
}

ControlP auxList(EnsP ep, ListType lt) {
    // Null when the ensemble has no list of that type; labelsOf takes this as nothing to list and
    // still returns 1.
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl[i] && ep->auxctl[i]->typeinfo && ep->auxctl[i]->typeinfo->ltype == lt) return ep->auxctl[i];
    return nullptr;
}

}  // namespace

#define KV_EPTR_LABELS(name, listexpr)                                                                        \
    __attribute__((weak)) int name(Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {          \
        EnsP ep = reinterpret_cast<EnsP>(cp);                                                                  \
        (void)ep;                                                                                              \
        return labelsOf(ds, listexpr, nf, f, errf);                                                            \
    }

extern "C" {

KV_EPTR_LABELS(alabel_from_eptr, &ep->a)
KV_EPTR_LABELS(blabel_from_eptr, &ep->b)
KV_EPTR_LABELS(mlabel_from_eptr, &ep->m)
KV_EPTR_LABELS(rlabel_from_eptr, &ep->r)
KV_EPTR_LABELS(slabel_from_eptr, auxList(ep, LIST_SIGMA))
KV_EPTR_LABELS(plabel_from_eptr, auxList(ep, LIST_PI))
KV_EPTR_LABELS(glabel_from_eptr, auxList(ep, LIST_GROUP))

__attribute__((weak)) char *TSvalidPropList(Tcl_DString *ds, ControlP ctl, const char *pattern, int mode) {
    CountTable &table = counts();
    if (mode == 4) {
        table.entries.clear();
        table.calls = 0;
        return nullptr;
    }
    if (mode == 5) {
        ++table.calls;
        return nullptr;
    }
    if (mode == 6) {
        // Unlike the listing modes, which append, this one discards what the string held.
        Tcl_DStringSetLength(ds, 0);
        // With three lists counted, calls is 3; a property found in two of them has count 2 and is
        // left out.
        for (const auto &[ps, n] : table.entries)
            if (n == table.calls) appendName(ds, ps);
        return Tcl_DStringValue(ds);
    }
    if (!ctl || !ctl->propdesc) return Tcl_DStringValue(ds);
    for (int s = 0; s < static_cast<int>(ctl->status.pvslot_alloc); ++s) {
        PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || !(pd.status & PD_VALID)) continue;
        if (s > 0 && ctl->propdesc[s - 1].ref == pd.ref) continue;  // a further slot of a wide property
        const char *name = pd.ref->bio.name ? pd.ref->bio.name : "";
        // Tested before the mode 3 counting, so names that fail the pattern never enter the table.
        if (pattern && !Tcl_StringMatch(name, pattern)) continue;
        if (mode == 3) {
            bool seen = false;
            for (auto &[ps, n] : table.entries)
                if (ps == pd.ref) {
                    ++n;
                    seen = true;
                }
            if (!seen) table.entries.emplace_back(pd.ref, 1);
            continue;
        }
        std::string entry = name;
        if (mode == 2) {
            const char *text = Tcl_DStringValue(ds);
            // The blanks on both sides make the search match whole words: in " AB C " the name C
            // is found but B is not.
            std::string padded = std::string(" ") + text + " ";
            if (padded.find(" " + entry + " ") != std::string::npos) continue;
        }
        // Mode 1 wraps each property in a sublist of its name and its slot number s.
        if (mode == 1) Tcl_DStringStartSublist(ds);
        appendName(ds, pd.ref);
        if (mode == 1) {
            char num[16];
            std::snprintf(num, sizeof num, "%d", s);
            Tcl_DStringAppendElement(ds, num);
            Tcl_DStringEndSublist(ds);
        }
    }
    return Tcl_DStringValue(ds);
}

}
