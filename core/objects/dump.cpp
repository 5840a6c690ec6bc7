/* Diagnostic dumps: human-readable listings of objects, lists, slots, filters, caches, paths and
 * file positions on the standard output. */
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "kvor.h"
#include "objects/objmodel.h"

namespace {

// The table position is the numeric origin code, so new names must be added in code order and the
// bound of 6 raised with them. Codes past the table print as "Other" instead of reading beyond it.
const char *origin_name(unsigned o) {
    static const char *const names[] = {"Error", "Default", "File", "Calc", "ReCalc", "Empty"};
    return o < 6 ? names[o] : "Other";
}

// Works like origin_name, with five names: code 1 gives "Must" and code 5 gives "Other".
const char *wmode_name(unsigned w) {
    static const char *const names[] = {"Std", "Must", "Dont", "UMust", "Udont"};
    return w < 5 ? names[w] : "Other";
}

// Turns a bond order into a one-character mark: 1 is "-", 2 is "=", 3 is "*" and 4 is "#". Order
// 0, negative values and anything above 4 give "?", so the -1 or 0 used for an unknown order needs
// no special handling by the caller.
const char *order_char(int order) {
    static const char *const chars[] = {"?", "-", "=", "*", "#"};
    return order >= 0 && order < 5 ? chars[order] : "?";
}

// The range test has to come before the pvtab access, because vtype is used directly as the index.
// Entries without an official name also give "?".
const char *type_name(int vtype) {
    if (vtype < 0 || vtype >= PVTAB_SIZE || !pvtab[vtype].official) return "?";
    return pvtab[vtype].official;
}

// Always yields a printable string, so callers can pass a failed definition lookup straight to a
// %s conversion.
const char *pname(PropStaticP ps) { return ps && ps->bio.name ? ps->bio.name : "?"; }

// Gives 0 when the control or its descriptor array is missing, even if pvslot_alloc is not 0.
// Loops bounded by this value therefore never index a null propdesc.
int slots(ControlP ctl) { return ctl && ctl->propdesc ? static_cast<int>(ctl->status.pvslot_alloc) : 0; }

// The -1 for a missing control or typeinfo lets callers compare list types without testing the
// pointers first.
int ltype(ControlP ctl) { return ctl && ctl->typeinfo ? static_cast<int>(ctl->typeinfo->ltype) : -1; }

// Resolves an object to the ensemble it belongs to. A member of an ensemble list is itself the
// ensemble; members of dataset, reaction and file lists have no single one and give null; for
// other lists the father of the control is taken. Most printers here start with this, so they
// accept an atom or bond as readily as the ensemble.
EnsP ens_of(ChemobjP cp) {
    if (!cp || !cp->control) return nullptr;
    if (ltype(cp->control) == LIST_ENS) return reinterpret_cast<EnsP>(cp);
    if (ltype(cp->control) == LIST_DATASET || ltype(cp->control) == LIST_REACTION || ltype(cp->control) == LIST_FILE)
        return nullptr;
    return reinterpret_cast<EnsP>(cp->control->father);
}


// Points a property access at one exact slot without asking for the property to be computed. On
// failure pac is still initialised, but has no control or property set.
bool pac_on(PropAccess &pac, ControlP ctl, int slot) {
    TSinitPac(&pac, nullptr);
    if (!ctl || slot < 0 || slot >= slots(ctl) || !ctl->propdesc[slot].ref) return false;
    pac.ctl = ctl;
    pac.slot = slot;
    pac.ps = ctl->propdesc[slot].ref;
    return true;
}

// Reads one integer property value of cp, after TSneedValid has supplied the slot. The slot
// belongs to the control that holds pid, while the value is read from cp, so pid must be a
// property of cp's own kind of object, such as A_LABEL for an atom. Every failure gives -1, which
// a caller can't tell from a stored -1.
long int_of(ChemobjP cp, PropCode pid) {
    EnsP ep = ens_of(cp);
    if (!ep) return -1;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneedValid(pid, ep, nullptr, &pac) || pac.slot < 0 || pac.slot >= cp->pvslot_alloc) return -1;
    return cp->pval[pac.slot].l;
}

// Returns a string object, not a pointer, because the text is formatted into a local buffer that
// ends with the call. "?" stands for a missing ensemble, property or conversion.
std::string symbol_of(AtomP ap) {
    EnsP ep = ens_of(reinterpret_cast<ChemobjP>(ap));
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!ep || !TSneedValid(A_SYMBOL, ep, nullptr, &pac)) return "?";
    char buf[64];
    if (!TSpropValueToString(buf, sizeof buf, &pac, reinterpret_cast<ChemobjP>(ap), 0, 0, -1)) return "?";
    return buf;
}

// The 0 limits the value table to valid slots, while the descriptor listing before it also shows
// the invalid ones.
void print_props_of(ControlP ctl) {
    print_propdesc(ctl);
    print_propvals(ctl, 0);
}

// Raised before use by TSdumpEns, so the first dump file gets number 1. The count runs across all
// names and ensembles in the process.
int dump_counter = 0;
// Start times for TSdebugTimer, indexed by slot number; its range checks use the same bound of 50.
time_t timers[50];

}  // namespace

extern "C" {

// Writes 16 bytes per line as hex, in pairs and in memory order, each line led by its offset. Five
// bytes 01 to 05 give "0000: 0102 0304 05". A null pointer or a count of 0 or less prints nothing.
void TSdumpBuffer(const void *bytes, int n) {
    const auto *b = static_cast<const unsigned char *>(bytes);
    if (!b) return;
    for (int i = 0; i < n; i += 16) {
        printf("%04x: ", i);
        for (int k = i; k < i + 16 && k < n; k += 2) {
            // With an odd count the last byte has no partner, and this test keeps the read of b[k
            // + 1] inside the buffer.
            if (k + 1 < n) printf("%02x%02x ", b[k], b[k + 1]);
            else printf("%02x ", b[k]);
        }
        printf("\n");
    }
}

// Prints the lowest bits of value, highest first: value 5 with 4 bits gives "0|1|0|1". The newline
// comes with bit 0, so a count of 0 prints nothing at all. The count must not exceed the width of
// unsigned long, since a larger shift is undefined.
void print_binary(unsigned long value, int bits) {
    for (int i = bits - 1; i >= 0; --i) printf("%d%c", static_cast<int>((value >> i) & 1u), i ? '|' : '\n');
}

// Lists the referenced slots with their status flags. Each way of having nothing to list gets its
// own message, so the output tells a missing control from an unallocated or missing descriptor
// array.
void print_propdesc(ControlP ctl) {
    if (!ctl) {
        printf("(nil control pointer.)\n");
        return;
    }
    if (ctl->status.pvslot_alloc == 0) {
        printf("(no properties allocated.)\n");
        return;
    }
    if (!ctl->propdesc) {
        printf("(nil pointer to prop descriptor.)\n");
        return;
    }
    printf("Property descriptor array ptr: %p allocated slots: %d table-using objects: %lu\n",
           static_cast<void *>(ctl->propdesc), slots(ctl), ctl->n);
    for (int s = 0; s < slots(ctl); ++s) {
        const PropDesc &pd = ctl->propdesc[s];
        // Unreferenced slots are skipped, so gaps in the printed slot numbers mean free slots.
        if (!pd.ref) continue;
        printf("slot[%2d] %s min:%s max:%s origin %-7s lock:%d wmode:%-5s name:%8s type:%s\n", s,
               (pd.status & PD_VALID) ? "(valid)" : "INVALID", (pd.status & PD_MINVALID) ? "(valid)" : "INVALID",
               (pd.status & PD_MAXVALID) ? "(valid)" : "INVALID", origin_name(PD_GET_ORIGIN(&pd)),
               (pd.status & PD_LOCKED) ? 1 : 0, wmode_name(PD_GET_WMODE(&pd)), pname(pd.ref), type_name(pd.ref->pvtype));
    }
}

// Prints a table with one row per value holder and one column per slot. Invalid slots are included
// only if all is set; unreferenced ones never are, as they have no property to name or format.
void print_propvals(ControlP ctl, int all) {
    if (!ctl) {
        printf("(no control.)\n");
        return;
    }
    bool any_holder = false;
    // This walk only finds out whether there is a holder, so an empty control gets a message
    // instead of headings without rows.
    kvor::forEachValueHolder(ctl, [&](ChemobjP) { any_holder = true; });
    if (!any_holder) {
        printf("(no set members.)\n");
        return;
    }
    if (!ctl->propdesc || !slots(ctl)) {
        printf("(no prop descriptions.)\n");
        return;
    }
    std::vector<int> shown;
    for (int s = 0; s < slots(ctl); ++s) {
        const PropDesc &pd = ctl->propdesc[s];
        if (pd.ref && (all || (pd.status & PD_VALID))) shown.push_back(s);
    }
    if (shown.empty()) {
        printf("(All slots unref'd or invalid.)\n");
        return;
    }
    // Columns are printed in blocks of four to limit the line width. Six shown slots give two
    // blocks, one with four columns and one with two, and each block walks all the holders again.
    for (size_t b = 0; b < shown.size(); b += 4) {
        printf("      ");
        for (size_t k = b; k < b + 4 && k < shown.size(); ++k)
            printf("%-20.20s  ", pname(ctl->propdesc[shown[k]].ref));
        printf("\n");
        // Restarting the count for each block gives an object the same row number in all of them,
        // which is how its values are matched up.
        int row = 0;
        kvor::forEachValueHolder(ctl, [&](ChemobjP cp) {
            printf("[%3d] ", row++);
            for (size_t k = b; k < b + 4 && k < shown.size(); ++k) {
                PropAccess pac;
                char buf[256];
                // The result can be ignored, because shown holds only slots within range that have
                // a reference.
                pac_on(pac, ctl, shown[k]);
                pac.ps = ctl->propdesc[shown[k]].ref;
                /* one slot of a wide property at a time */
                PropValue *v = shown[k] < cp->pvslot_alloc ? &cp->pval[shown[k]] : nullptr;
                // The value pointer is null when this object has fewer slots allocated than the
                // control describes. Testing it first skips the conversion, and the cell then
                // reads "ERROR", as it does for a failed conversion.
                bool ok = v && TSvalueToString(pac.ps->pvtype, buf, sizeof buf, v, 0, pac.ps->penum, pac.ps->precision,
                                               -1, "print_propvals", nullptr);
                printf("%-21.21s  ", ok ? buf : "ERROR");
            }
            printf("\n");
        });
        printf("------------------------------------------------------------------------------\n");
    }
}

// Prints the list, the pointer array, the tag bits and the property cache of one control. Objects
// appear by address only; their contents come from print_chemobj.
void print_control(ControlP ctl) {
    if (!ctl) {
        printf("(nil control pointer.)\n");
        return;
    }
    printf("Type: %s ", TSctlTypeName(ctl));
    printf("N: %lu AllocSlots: %u First: %p:%#lx Last:%p:%#lx Father:%p:%#lx\n", ctl->n, ctl->status.pvslot_alloc,
           static_cast<void *>(ctl->first), reinterpret_cast<unsigned long>(ctl->first), static_cast<void *>(ctl->last),
           reinterpret_cast<unsigned long>(ctl->last), static_cast<void *>(ctl->father),
           reinterpret_cast<unsigned long>(ctl->father));
    printf("Controlled objects list:");
    if (!ctl->first) printf("(none)");
    int k = 0;
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        // A line ends after every eighth address and after the last object, so k has to be raised
        // before the test.
        printf("%#lx%c", reinterpret_cast<unsigned long>(cp), (++k % 8 == 0 || !cp->next) ? '\n' : ' ');
        // In an ensemble list the walk stops after the first entry. The extra newline closes the
        // line that would otherwise have gone on with the next ensemble.
        if (ltype(ctl) == LIST_ENS) {
            if (k % 8) printf("\n");
            break;
        }
    }
    if (!ctl->first) printf("\n");
    printf("Controlled objects pointer array:");
    if (!ctl->array) printf("(no array)\n");
    else if (!ctl->n) printf("(allocated, but size 0)\n");
    else
        for (unsigned long i = 0; i < ctl->n; ++i)
            printf("a[%2lu]=%#8lx%c", i, reinterpret_cast<unsigned long>(ctl->array[i]),
                   ((i + 1) % 5 == 0 || i + 1 == ctl->n) ? '\n' : ' ');
    printf("Tag bits used: ");
    if (ctl->bitsused) print_binary(ctl->bitsused, 12);
    else printf("(no tag bits used)\n");
    printf("Cache content:");
    // The cache sits in the ensemble, not in the control. An ensemble list uses its first member,
    // and the other types in the range use the father. The range test depends on the order of the
    // LIST_ constants; types outside it are shown with an empty cache.
    EnsP ep = (ltype(ctl) >= LIST_ENS && ltype(ctl) <= LIST_RINGS)
                  ? (ltype(ctl) == LIST_ENS ? reinterpret_cast<EnsP>(ctl->first) : reinterpret_cast<EnsP>(ctl->father))
                  : nullptr;
    bool any = false;
    for (int id = 0; ep && id < PLOOKUP_SIZE; ++id) {
        // Cache entries hold the slot number plus one, so 0 means no entry and a stored 4 stands
        // for slot 3. The index is the property code itself.
        if (!ep->plookup[id]) continue;
        if (!any) printf("\n");
        any = true;
        PropStaticP ps = TSgetPropDefinition(static_cast<PropCode>(id), 0);
        printf("Prop %-12s cache %3d prop slot %3d\n", ps ? pname(ps) : "ILLEGAL", id, ep->plookup[id] - 1);
    }
    if (!any) printf(" (empty)\n");
}

// Prints the list links, then the fields that belong to the object's type, then tag bits and value
// storage. The type comes from the control's typeinfo and decides which structure cp is cast to,
// so a wrong typeinfo would make this read the wrong fields.
void print_chemobj(ChemobjP cp) {
    if (!cp) return;
    if (cp->control)
        printf("Control: %p Type: %s Prev: %p Next: %p\n", static_cast<void *>(cp->control), TSctlTypeName(cp->control),
               static_cast<void *>(cp->prev), static_cast<void *>(cp->next));
    else
        printf("OBJECT HAS NO CONTROL!!  Prev: %p Next: %p\n", static_cast<void *>(cp->prev), static_cast<void *>(cp->next));
    if (cp->control && cp->control->first == cp) printf("Object is FIRST in control\n");
    if (cp->control && cp->control->last == cp) printf("Object is LAST in control\n");
    // Shared by the ring, sigma, pi and group cases, which are all read through AtomSetP.
    auto atomset = [](AtomSetP as) {
        printf("Atoms allocated: %u used %u  ", as->natoms_alloc, as->natoms);
        if (as->natoms) printf(" ->");
        for (int i = 0; i < as->natoms; ++i) printf(" %p", static_cast<void *>(as->atoms[i]));
        printf("\n");
    };
    switch (ltype(cp->control)) {
    case LIST_ENS: {
        auto *ep = reinterpret_cast<EnsP>(cp);
        printf("List_Control %p  Reaction_Control %p\n", static_cast<void *>(ep->q), static_cast<void *>(ep->R));
        printf("ReactionStatus %d Icon %p Delfunc %p\n", static_cast<int>(ep->status.reaction), ep->icon,
               reinterpret_cast<void *>(ep->delfunc));
        break;
    }
    case LIST_ATOMS: {
        auto *ap = reinterpret_cast<AtomP>(cp);
        printf("Bonds allocated: %u used %u  ", ap->nabonds_alloc, ap->nabonds);
        if (ap->nabonds) printf(" ->");
        for (int i = 0; i < ap->nabonds; ++i) printf(" %p", static_cast<void *>(ap->bonds[i]));
        printf("\n");
        break;
    }
    case LIST_BONDS: {
        auto *bp = reinterpret_cast<BondP>(cp);
        printf("Atoms allocated: %u used %u  ", bp->nbatoms_alloc, bp->nbatoms);
        if (bp->nbatoms) printf(" ->");
        for (int i = 0; i < bp->nbatoms; ++i) printf(" %p", static_cast<void *>(bp->atoms[i]));
        printf("\n");
        break;
    }
    case LIST_RINGS: case LIST_SIGMA: case LIST_PI: case LIST_GROUP:
        atomset(reinterpret_cast<AtomSetP>(cp));
        printf("control output for this object not implemented\n");
        break;
    case LIST_REACTION: printf("reaction nyi\n"); break;
    case LIST_MOLS: case LIST_DATASET: break;
    default: printf("control output for this object not implemented\n"); break;
    }
    printf("Tag bits: ");
    print_binary(cp->bits, 12);
    printf("Allocated props: %u  Values %p\n", cp->pvslot_alloc, static_cast<void *>(cp->pval));
}

// This and the four functions after it go through ens_of, so they list a whole control of the
// ensemble and not just the object passed. Calling print_bprops on an atom prints the bond table
// of its ensemble. Objects without an ensemble print nothing.
void print_eprops(ChemobjP cp) { if (EnsP ep = ens_of(cp)) print_props_of(&ep->e); }
void print_aprops(ChemobjP cp) { if (EnsP ep = ens_of(cp)) print_props_of(&ep->a); }
void print_bprops(ChemobjP cp) { if (EnsP ep = ens_of(cp)) print_props_of(&ep->b); }
void print_mprops(ChemobjP cp) { if (EnsP ep = ens_of(cp)) print_props_of(&ep->m); }
void print_rprops(ChemobjP cp) { if (EnsP ep = ens_of(cp)) print_props_of(&ep->r); }

// Accepts any object that ens_of can resolve and always dumps the full ensemble. Datasets and
// reactions are answered with the same message as null, since neither has one ensemble to show.
void print_ens(ChemobjP cp) {
    EnsP ep = ens_of(cp);
    if (!cp || !ep) {
        printf("Null object passed.\n");
        return;
    }
    printf("BEGIN ---- Ensemble output -----------\n");
    print_chemobj(reinterpret_cast<ChemobjP>(ep));
    print_eprops(cp);
    print_aprops(cp);
    print_bprops(cp);
    print_mprops(cp);
    print_rprops(cp);
    printf("END   ---- Ensemble output -----------\n");
}

// A null pac prints just the frame lines. A pac without a control is still followed through,
// because the three printers called here report a null control themselves.
void print_pac(PropAccessP pac, int all) {
    printf("BEGIN ---- Pac output -----------\n");
    if (pac) {
        printf("Slot %d Control %p Entries %lu Table %p StaticData %p\n", pac->slot, static_cast<void *>(pac->ctl),
               pac->ctl ? pac->ctl->n : 0ul, pac->ctl ? static_cast<void *>(pac->ctl->propdesc) : nullptr,
               static_cast<void *>(pac->ps));
        print_control(pac->ctl);
        print_propdesc(pac->ctl);
        print_propvals(pac->ctl, all);
    }
    printf("END   ---- Pac output -----------\n");
}

// Shows each code as a number next to its decoded name, so the raw value stays readable whatever
// the decoding gives.
void print_filter(PropFilterP f) {
    printf("BEGIN ---- Filter output -----------\n");
    if (!f) {
        printf("NO FILTER\n");
    } else {
        // Code 0 means that no property is set, so no lookup is made and the name line says so.
        PropStaticP ps = f->fcode ? TSgetPropDefinition(f->fcode, 0) : nullptr;
        char op[64], mode[64], attach[64];
        encode_enum(op, sizeof op, f->foperator, "NONE:EXACT:SMALLER:LARGER:RANGE:NOT:BITSET:BITUNSET:ALTERNATIVE:NEITHER",
                    nullptr);
        encode_enum(mode, sizeof mode, f->fmode,
                    "SIMPLE:ONEOF:BOTH:EXACTLYONE:ALLATOMS:SOMEATOMS:NOATOMS:DIFFATOMS:ALLNEIGHBORS:SOMENEIGHBORS:"
                    "NONEIGHBORS:DIFFNEIGHBORS",
                    nullptr);
        encode_enum(attach, sizeof attach, f->fattach,
                    "P_ENS:P_MOL:P_ATOM:P_BOND:P_RING:P_SIGMA:P_PI:P_GROUP:P_REACTION:P_DATASET:P_FILEDATA:P_SPHERE",
                    nullptr);
        printf("Filter Basis Prop: %ld (%s)\n", static_cast<long>(f->fcode), ps ? pname(ps) : "NO VALID PROP NAME");
        printf("Filter Op:         %d (%s)\n", static_cast<int>(f->foperator), op);
        printf("Filter Mode:       %d (%s)\n", static_cast<int>(f->fmode), mode);
        printf("Filter Attach:     %d (%s)\n", static_cast<int>(f->fattach), attach);
        printf("String Values: `%s' `%s' `%s'\n", f->string_fv1 ? f->string_fv1 : "", f->string_fv2 ? f->string_fv2 : "",
               f->string_fv3 ? f->string_fv3 : "");
    }
    printf("END   ---- Filter output -----------\n");
}

// Decodes the filter flags of one object for the slot in pac. The bound is the object's own
// allocation, which can be smaller than that of the control.
void print_filter_bits(PropAccessP pac, ChemobjP cp) {
    if (!pac || !cp || pac->slot < 0 || pac->slot >= cp->pvslot_alloc) return;
    char buf[128];
    encode_or_enum(buf, sizeof buf, cp->ok[pac->slot], "NONE:DEFINED:NONDEF:NONMAGIC:TCLTRANS:X1:X2:X3:X4");
    printf("%s\n", buf);
}

// First prints which kinds of filter flags the descriptor marks as valid for the whole slot, then
// the flags of each object. Reading both together matters: the item lines are printed even if the
// descriptor says they are not valid.
void print_filter_status(PropAccessP pac) {
    if (!pac || !pac->ctl || pac->slot < 0 || pac->slot >= slots(pac->ctl)) return;
    const uint32_t st = pac->ctl->propdesc[pac->slot].status;
    printf("filter bit status: scope: %d nondef: %d nonmagic: %d\n", (st & PD_SCOPEVALID) ? 1 : 0,
           (st & PD_NONDEFVALID) ? 1 : 0, (st & PD_NONMAGICVALID) ? 1 : 0);
    printf("item filter status:\n");
    kvor::forEachValueHolder(pac->ctl, [&](ChemobjP cp) { print_filter_bits(pac, cp); });
}

// Obtains the slot through TSneedValid first, and prints nothing if the property can't be
// supplied.
void print_prop_filter_status(EnsP ep, PropCode pid) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (ep && TSneedValid(pid, ep, nullptr, &pac)) print_filter_status(&pac);
}

// Only dataset controls are walked, because each entry is cast to an ensemble to reach its handle.
// For other controls just the type number is printed, which is -1 if the type is unknown.
void print_qhandles(ControlP ctl) {
    if (!ctl) {
        printf("NULL control pointer.\n");
        return;
    }
    if (ltype(ctl) != LIST_DATASET) {
        printf("Type of queue is %d\n", ltype(ctl));
        return;
    }
    if (!ctl->first) printf("No entries.\n");
    int k = 0;
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        auto *ep = reinterpret_cast<EnsP>(cp);
        printf("Entry %d: %s\n", k++, ep->handle[0] ? ep->handle : "NULL");
    }
}

void print_order(PropAccessP pac) {
    if (!pac || !pac->ctl || !pac->ps) return;
    const int w = pac->ps->pwidth;
    printf("Order array for prop `%s' (width=%d)\n", pname(pac->ps), w);
    // Properties wider than one value use order_asym, others order_sym. If the chosen array does
    // not exist, the heading stands alone.
    int *order = w > 1 ? pac->ctl->order_asym : pac->ctl->order_sym;
    for (unsigned long i = 0; order && i < pac->ctl->n; ++i) printf("%ld: %3d\n", static_cast<long>(i), order[i]);
}

long alabel(AtomP ap) { return ap ? int_of(reinterpret_cast<ChemobjP>(ap), A_LABEL) : -1; }

long blabel(BondP bp) { return bp ? int_of(reinterpret_cast<ChemobjP>(bp), B_LABEL) : -1; }

// The argument list must end with a null of type AtomP. A bare 0 would be passed as an int and
// read back as a pointer, and without a terminator the loop runs past the arguments.
void alabels(AtomP ap, ...) {
    va_list args;
    va_start(args, ap);
    for (AtomP a = ap; a; a = va_arg(args, AtomP)) printf("%ld ", alabel(a));
    va_end(args);
    printf("\n");
}

// Prints the atom labels of one ring on a line, such as "1 2 3". An empty place in the atom array
// shows as "NN", so the positions of the others stay right.
void print_ratoms(RingP rp) {
    if (!rp) {
        printf("NULL ring pointer.\n");
        return;
    }
    if (!rp->natoms) {
        printf("No ring atoms.\n");
        return;
    }
    for (int i = 0; i < rp->natoms; ++i) {
        const char sep = i + 1 < rp->natoms ? ' ' : '\n';
        if (rp->atoms[i]) printf("%ld%c", alabel(rp->atoms[i]), sep);
        else printf("NN%c", sep);
    }
}

// Walks the ring list as it stands and does not request any ring property first, so it shows just
// the rings already present.
void print_rings(ChemobjP cp) {
    EnsP ep = ens_of(cp);
    if (!ep) return;
    printf("%ld rings:\n", static_cast<long>(ep->r.n));
    for (ChemobjP r = ep->r.first; r; r = r->next) print_ratoms(reinterpret_cast<RingP>(r));
}

// A double bond between carbon and oxygen prints as "[2] 1[C] 2[O]".
void print_batoms(BondP bp) {
    if (!bp) {
        printf("NULL bond pointer.\n");
        return;
    }
    const long order = int_of(reinterpret_cast<ChemobjP>(bp), B_ORDER);
    // A negative result means that the order could not be had, and the bracket is then left out.
    if (order >= 0) printf("[%d] ", static_cast<int>(order));
    if (!bp->nbatoms) {
        printf("No bond atoms.\n");
        return;
    }
    for (int i = 0; i < bp->nbatoms; ++i) {
        const char sep = i + 1 < bp->nbatoms ? ' ' : '\n';
        if (bp->atoms[i]) printf("%ld[%s]%c", alabel(bp->atoms[i]), symbol_of(bp->atoms[i]).c_str(), sep);
        else printf("NN%c", sep);
    }
}

void print_bonds(ChemobjP cp) {
    EnsP ep = ens_of(cp);
    if (!ep) return;
    printf("%ld bonds:\n", static_cast<long>(ep->b.n));
    for (ChemobjP b = ep->b.first; b; b = b->next) print_batoms(reinterpret_cast<BondP>(b));
}

// Prints a line per atom with its neighbours. With coordinates an entry carries bond mark, symbol
// and distance, as in "1:[C] 2-> 2[-C](1.54),5[=O](1.20)". Without them it is only label and
// symbol, and the bond mark is dropped as well.
void print_connec(ChemobjP cp) {
    EnsP ep = ens_of(cp);
    if (!ep) return;
    PropAccess xyz, order;
    TSinitPacs(nullptr, &xyz, &order, (PropAccessP) nullptr);
    const bool has3d = TSneedValid(A_XYZ, ep, nullptr, &xyz) != 0;
    const bool hasorder = TSneedValid(B_ORDER, ep, nullptr, &order) != 0;
    long total = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next, ++total) {
        auto *ap = reinterpret_cast<AtomP>(a);
        printf("%ld:[%s] %d->%c", alabel(ap), symbol_of(ap).c_str(), ap->nabonds, ap->nabonds ? ' ' : '\n');
        for (int i = 0; i < ap->nabonds; ++i) {
            BondP bp = ap->bonds[i];
            AtomP other = TSfindOtherBondAtom(bp, ap);
            const char sep = i + 1 < ap->nabonds ? ',' : '\n';
            // A bond without a second atom still takes its place in the list, so the entries agree
            // with the bond count printed before them.
            if (!other) {
                printf("NN%c", sep);
                continue;
            }
            if (has3d) {
                auto *ca = reinterpret_cast<ChemobjP>(ap), *co = reinterpret_cast<ChemobjP>(other);
                // Stays 0 if either atom lacks the slot or has fewer than three coordinates, so a
                // distance of 0.00 can mean missing data.
                double d = 0;
                if (xyz.slot < ca->pvslot_alloc && xyz.slot < co->pvslot_alloc && ca->pval[xyz.slot].fv.elements &&
                    co->pval[xyz.slot].fv.elements && ca->pval[xyz.slot].fv.size >= 3 && co->pval[xyz.slot].fv.size >= 3) {
                    // Sums the squared differences; the root is taken when printing. Atoms at
                    // (0,0,0) and (3,4,0) give 9 + 16 = 25 and show as 5.00.
                    for (int k = 0; k < 3; ++k) {
                        const double t = ca->pval[xyz.slot].fv.elements[k] - co->pval[xyz.slot].fv.elements[k];
                        d += t * t;
                    }
                }
                // An unavailable order becomes 0, which order_char shows as "?".
                const long o = hasorder && order.slot < reinterpret_cast<ChemobjP>(bp)->pvslot_alloc
                                   ? reinterpret_cast<ChemobjP>(bp)->pval[order.slot].l
                                   : 0;
                printf("%ld[%s%s](%.2f)%c", alabel(other), order_char(static_cast<int>(o)), symbol_of(other).c_str(),
                       std::sqrt(d), sep);
            } else {
                printf("%ld[%s]%c", alabel(other), symbol_of(other).c_str(), sep);
            }
        }
    }
    printf("TOTAL %ld atoms\n", total);
}

// Prints every cache position, used or not. As entries are stored plus one, an unused position
// shows slot -1.
void dump_cache(ChemobjP cp) {
    EnsP ep = ens_of(cp);
    if (!ep) return;
    for (int id = 0; id < PLOOKUP_SIZE; ++id) {
        printf("Pos %3d Slot(-1) %d", id, static_cast<int>(ep->plookup[id]) - 1);
        if (ep->plookup[id]) {
            PropStaticP ps = TSgetPropDefinition(static_cast<PropCode>(id), 0);
            printf(" (%s)", pname(ps));
        }
        printf("\n");
    }
}

// Unlike print_propdesc, this also lists slots without a reference, which helps when a slot is
// suspected of having lost its property.
void dump_pd(ControlP ctl) {
    if (!ctl) {
        printf("Ctl is NULL\n");
        return;
    }
    if (!ctl->propdesc) {
        printf("Propdesc is NULL\n");
        return;
    }
    printf("Control %p pdslots %d lock %d\n", static_cast<void *>(ctl), slots(ctl), static_cast<int>(ctl->status.locked));
    for (int s = 0; s < slots(ctl); ++s) {
        const PropDesc &pd = ctl->propdesc[s];
        printf("%3d ref %p (%8s) valid %d minvalid %d maxvalid %d rpc %d\n", s, static_cast<void *>(pd.ref),
               pd.ref ? pname(pd.ref) : "", (pd.status & PD_VALID) ? 1 : 0, (pd.status & PD_MINVALID) ? 1 : 0,
               (pd.status & PD_MAXVALID) ? 1 : 0, static_cast<int>((pd.status & PD_RPCWRITE_MASK) >> PD_RPCWRITE_SHIFT));
    }
}

// Compares every filled cache entry with the descriptor it points to and prints all mismatches
// instead of stopping at the first. Returns 1 if none is found, also for an empty cache, and 0
// after any warning or if cp has no ensemble.
int TScheckCache(ChemobjP cp) {
    EnsP ep = ens_of(cp);
    if (!ep) return 0;
    int ok = 1;
    for (int id = 0; id < PLOOKUP_SIZE; ++id) {
        if (!ep->plookup[id]) continue;
        PropStaticP ps = TSgetPropDefinition(static_cast<PropCode>(id), 0);
        // Codes without a definition are passed over and don't count as errors, since there is no
        // property whose control could be searched.
        if (!ps) continue;
        ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, nullptr);
        const int slot = ep->plookup[id] - 1;
        // The tests must stay in this order: control and slot range are settled before propdesc is
        // indexed, and the reference is known to exist before its pid is compared in the next
        // branch.
        if (!ctl || slot >= slots(ctl) || !ctl->propdesc[slot].ref) {
            printf("Warning: Unref prop %s in cache (slot %d)\n", pname(ps), slot);
            ok = 0;
        } else if (ctl->propdesc[slot].ref->pid != static_cast<uint32_t>(id)) {
            printf("Warning: Prop %s in cache (slot %d) has wrong id (%d %d)\n", pname(ps), slot, id,
                   static_cast<int>(ctl->propdesc[slot].ref->pid));
            ok = 0;
        }
    }
    return ok;
}

void print_pdef(PropStaticP ps) {
    if (!ps) return;
    // Replaces null by an empty string, because passing null to %s is undefined.
    auto t = [](const char *s) { return s ? s : ""; };
    printf("Property %s Id %ld Regid %ld Pointer %p\n", t(ps->bio.name), static_cast<long>(ps->pid),
           static_cast<long>(ps->bio.regid), static_cast<void *>(ps));
    printf("Desc: \"%s\"\n", t(ps->pdesc));
    printf("Params: \"%s\"\n", t(ps->parameters));
    printf("DefParams: \"%s\"\n", t(ps->default_parameters));
    printf("Structure: \"%s\"\n", t(ps->structure));
    printf("Author: \"%s\" Vers: \"%s\" Date: %lu\n", t(ps->bio.author), t(ps->bio.version),
           static_cast<unsigned long>(ps->bio.date));
}

// Writes one value without a newline, so callers can add text on the same line. Types without a
// usable file output function are skipped silently.
void pvout(FILE *fp, PropValueP value, PropStaticP ps) {
    if (!fp || !value || !ps) return;
    const int t = ps->pvtype;
    if (t < 0 || t >= PVTAB_SIZE || !pvtab[t].filout || TS_IS_UNSUPPORTED(pvtab[t].filout)) return;
    TSvalueToFile(t, fp, value, 25651, ps->penum, ps->precision, nullptr, 0, -1, nullptr, "pvout", nullptr);
}

// Prints every holder's value with its filter flags, then the stored maximum and minimum of the
// property.
void propdebug(ChemobjP cp, PropCode pid) {
    EnsP ep = ens_of(cp);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!ep || !TSneedValid(pid, ep, nullptr, &pac) || !pac.ctl) {
        printf("Not valid.\n");
        return;
    }
    // Keep this ahead of the code below, which takes the counters in the descriptor and the flags
    // in each object as they are stored. The descriptor reference is also taken only after this
    // call.
    TSpacGetMagicBits(&pac);
    const PropDesc &pd = pac.ctl->propdesc[pac.slot];
    printf("Valid prop %s (%ld entries): (Defined %d Magic %d Nondef %d)\n", pname(pac.ps),
           static_cast<long>(pac.ctl->n), static_cast<int>(pd.nok), static_cast<int>(pd.nnonmagic),
           static_cast<int>(pd.nnondef));
    kvor::forEachValueHolder(pac.ctl, [&](ChemobjP o) {
        pvout(stdout, &o->pval[pac.slot], pac.ps);
        const FilterStatus f = o->ok[pac.slot];
        if (f & FILTER_STATUS_SCOPE) printf(" -defined-");
        if (f & FILTER_STATUS_NONMAGIC) printf(" -nonmagic-");
        if (f & FILTER_STATUS_NONDEF) printf(" -nondefault-");
        printf(" Filter: %x\n", f);
    });
    printf("Max: ");
    if (pd.status & PD_MAXVALID) {
        // pvout takes a pointer to a modifiable value while pd is const, so a copy is handed over.
        PropValue v = pd.maxv;
        pvout(stdout, &v, pac.ps);
        printf("\n");
    } else {
        printf("Max invalid.\n");
    }
    printf("Min: ");
    if (pd.status & PD_MINVALID) {
        PropValue v = pd.minv;
        pvout(stdout, &v, pac.ps);
        printf("\n");
    } else {
        printf("Min invalid.\n");
    }
}

// Lists nominal charges and free electrons in atom list order. The two properties are handled
// apart, so a failure of the first still lets the second be printed.
void chargedebug(EnsP ep) {
    if (!ep) return;
    struct Row {
        PropCode pid;
        const char *title, *none;
    };
    static const Row rows[] = {{A_NOM_CHARGE, "Charges valid: ", "Charges not valid.\n"},
                               {A_FREE_ELECTRONS, "Electrons valid: ", "Electrons not valid.\n"}};
    for (const Row &row : rows) {
        const PropCode pid = row.pid;
        const char *title = row.title, *none = row.none;
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        if (!TSneedValid(pid, ep, nullptr, &pac)) {
            printf("%s", none);
            continue;
        }
        printf("%s", title);
        for (ChemobjP a = ep->a.first; a; a = a->next) printf("%ld ", static_cast<long>(a->pval[pac.slot].l));
        printf("\n");
    }
}

// The totals are printed even if no position table exists; the loop condition then keeps the null
// table from being read.
void dump_filepos(FileInfo *fi) {
    if (!fi) return;
    printf("Records: %ld (alloc %ld)\n", static_cast<long>(fi->nknowpos), static_cast<long>(fi->nallocpos));
    for (unsigned int i = 0; fi->positions && i < fi->nknowpos; ++i)
        printf("%d: Pos %4ld Lc %4ld Eor %d\n", static_cast<int>(i), fi->positions[i].pos, fi->positions[i].lc,
               static_cast<int>(fi->positions[i].eor));
}

// Prints the mask of tag bits in use, then the bits set in each object, so a bit set in an object
// but not in the mask stands out. As in print_control, an ensemble list is cut off after its first
// entry.
void debug_bitfield(ControlP ctl) {
    if (!ctl) {
        printf("NULL control.\n");
        return;
    }
    printf("Used:  ");
    print_binary(ctl->bitsused, 12);
    printf("------------------------\n");
    int k = 0;
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        printf("Obj%02d:", k++);
        print_binary(cp->bits, 12);
        if (ltype(ctl) == LIST_ENS) break;
    }
}

// Collects the valid properties into a single line of braced name and slot pairs, such as
// "{A_SYMBOL 3} {A_XYZ 5}", in the order ensemble, molecule, atom, bond, ring.
void validprops(ChemobjP cp) {
    EnsP ep = ens_of(cp);
    if (!ep) return;
    std::string line;
    for (ControlP ctl : {&ep->e, &ep->m, &ep->a, &ep->b, &ep->r}) {
        for (int s = 0; s < slots(ctl); ++s) {
            const PropDesc &pd = ctl->propdesc[s];
            if (!pd.ref || !(pd.status & PD_VALID)) continue;
            // A wide property fills neighbouring slots that share one reference. If slots 4 to 6
            // belong to the same property, only slot 4 is listed.
            if (s > 0 && ctl->propdesc[s - 1].ref == pd.ref) continue;
            std::string name = pname(pd.ref);
            // The instance number is added only from 2 upwards, as in "A_XYZ:2"; a first instance
            // keeps its plain name.
            if (pd.ref->instance > 1) name += ":" + std::to_string(pd.ref->instance);
            if (!line.empty()) line += ' ';
            line += "{" + name + " " + std::to_string(s) + "}";
        }
    }
    printf("%s\n", line.c_str());
}

// Covers descriptors 0 to 19 only; higher ones in the set are not shown.
void print_fdset(fd_set *set) {
    if (!set) return;
    for (int i = 0; i < 20; ++i) printf("%d%c", FD_ISSET(i, set) ? 1 : 0, i < 19 ? ' ' : '\n');
}

// A path of depth d has d + 1 atoms, at indexes 0 to d, and d bonds, at indexes 1 to d; bpath[0]
// is not read. Depth 3 therefore prints four atoms and three bonds. Both arrays must be filled up
// to depth.
void print_path(PathControlP pc, int depth) {
    if (!pc) return;
    printf("found path depth %d\n", depth);
    if (!pc->apath) {
        printf("Atom path array is NULL\n");
    } else {
        // The first atom decides the ensemble from which both slots are taken, so all atoms of the
        // path must belong to it.
        EnsP ep = ens_of(reinterpret_cast<ChemobjP>(pc->apath[0]));
        printf("Atoms: ");
        for (int i = 0; i <= depth; ++i) printf("%ld ", alabel(pc->apath[i]));
        printf("\n");
        PropAccess fe, ch;
        TSinitPacs(nullptr, &fe, &ch, (PropAccessP) nullptr);
        if (ep && TSneedValid(A_FREE_ELECTRONS, ep, nullptr, &fe)) {
            printf("FreeEl:");
            for (int i = 0; i <= depth; ++i) printf(" %ld", static_cast<long>(reinterpret_cast<ChemobjP>(pc->apath[i])->pval[fe.slot].l));
            printf("\n");
        }
        if (ep && TSneedValid(A_NOM_CHARGE, ep, nullptr, &ch)) {
            printf("Charge:");
            for (int i = 0; i <= depth; ++i) printf(" %ld", static_cast<long>(reinterpret_cast<ChemobjP>(pc->apath[i])->pval[ch.slot].l));
            printf("\n");
        }
    }
    if (!pc->bpath) {
        printf("Bond path array is NULL\n");
        return;
    }
    printf("Bonds: ");
    for (int i = 1; i <= depth; ++i) printf("%ld ", blabel(pc->bpath[i]));
    printf("\n");
    printf("Order: ");
    for (int i = 1; i <= depth; ++i) printf("%ld ", int_of(reinterpret_cast<ChemobjP>(pc->bpath[i]), B_ORDER));
    printf("\n");
}

// Tries E_IDENT first and then E_NAME, passing over null or empty text. The result points into a
// static string that the next successful call overwrites, so copy it before calling again, and do
// not share it between threads.
const char *ensid(ChemobjP cp) {
    static std::string text;
    EnsP ep = ens_of(cp);
    for (PropCode pid : {static_cast<PropCode>(E_IDENT), static_cast<PropCode>(E_NAME)}) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        if (ep && TSneedValid(pid, ep, nullptr, &pac)) {
            const char *s = reinterpret_cast<ChemobjP>(ep)->pval[pac.slot].s;
            if (s && *s) {
                text = s;
                return text.c_str();
            }
        }
    }
    return "unknown";
}

// Follows a reference stored in the values of cp: word n of its value storage is used to find
// another object in the same control, and a pointer to that object's slot is returned, not a copy.
// Positions count from 1 and the sign of n is ignored, so 3 and -3 both read index 2. Null means
// that some step failed.
PropValueP vget(int slot, ChemobjP cp, int n) {
    if (!cp || n == 0 || !cp->control) return nullptr;
    // The bound is counted in 32-bit words, not in slots, because the storage is read as int32_t.
    // With a 16-byte PropValue, two slots would give eight words.
    const long words = static_cast<long>(cp->pvslot_alloc) * static_cast<long>(sizeof(PropValue) / sizeof(int32_t));
    const long idx = (n < 0 ? -static_cast<long>(n) : n) - 1;
    if (idx >= words) return nullptr;
    const int32_t word = reinterpret_cast<const int32_t *>(cp->pval)[idx];
    ChemobjP target = TSfindListObject(cp->control, word);
    if (!target || slot < 0 || slot >= target->pvslot_alloc) return nullptr;
    return &target->pval[slot];
}

// Runs a 64-bit shift register, held as hi and lo, for 20 steps. The bit shifted in is bit 12 of
// lo xor bit 31 of hi. Seed 1 fills both halves with 1, so the first line ends in
// 0000000200000002. Seed 0 stays at zero throughout. The same seed always gives the same listing.
int random_check(int seed) {
    printf("Random check with seed %d\n", seed);
    uint32_t lo = static_cast<uint32_t>(seed), hi = static_cast<uint32_t>(seed);
    for (int i = 0; i < 20; ++i) {
        const uint32_t in = ((lo >> 12) ^ (hi >> 31)) & 1u;
        // hi has to be shifted first, because it takes over the top bit of lo, which the next line
        // discards.
        hi = (hi << 1) | (lo >> 31);
        lo = (lo << 1) | in;
        printf("%2d: %08lx%08lx\n", i, static_cast<unsigned long>(hi), static_cast<unsigned long>(lo));
    }
    return 1;
}

// Writes to stderr, so the message stays apart from the listings when standard output is
// redirected.
int huhu(void) {
    fprintf(stderr, "Here I am - called at last!\n");
    return 1;
}

// Returns 1 only if the format was accepted and the record written. A number is used up by each
// call with valid arguments, even if the file can't be opened.
int TSdumpEns(EnsP ep, const char *name, int format) {
    if (!ep || !name) return 0;
    std::string path(name);
    const std::string tag = std::to_string(++dump_counter);
    // The number goes in front of the first dot to keep the extension: "out.mol" becomes
    // "out1.mol" on the first call, and "out" becomes "out1".
    const size_t dot = path.find('.');
    if (dot == std::string::npos) path += tag;
    else path.insert(dot, tag);
    printf("Dump file %s\n", path.c_str());
    FileInfo *fi = TSopenFile(path.c_str(), "w", nullptr, 0, nullptr);
    if (!fi) return 0;
    int ok = TSsetFileFormat(fi, static_cast<FileFormat>(format), nullptr);
    if (ok) {
        // Done before the record is written, and only once the format has been accepted.
        TSmarkEnsembleProperties(ep);
        ok = TSwriteRecord(fi, nullptr, nullptr, ep);
    }
    // Reached whether or not the format or the write succeeded, so an opened file is closed on
    // every path.
    TScloseFile(fi, 1);
    return ok ? 1 : 0;
}

// A negative slot starts the timer and the positive one reads it: TSdebugTimer(-3) stores the time
// and a later TSdebugTimer(3) prints the seconds since then. Reading does not reset it, so several
// readings can follow one start. Numbers of 50 and above are ignored, and the resolution is whole
// seconds.
void TSdebugTimer(int slot) {
    if (slot < 0) {
        if (-slot < 50) timers[-slot] = time(nullptr);
        return;
    }
    if (slot >= 50) return;
    printf("Slot %d time %d secs.\n", slot, static_cast<int>(time(nullptr) - timers[slot]));
}

}  // extern "C"

