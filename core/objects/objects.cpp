/* Object records and their constructors: the common head, lists, ensembles, member records,
 * reactions and datasets, built empty and consistent. */
#include <cstdlib>
#include <cstring>

#include "objmodel.h"
#include "pool.h"

using namespace kvor;

namespace {

/* Allocates a record of head size plus cap trailing pointers, zero-filled, with value arrays. */
ChemobjP allocateWithTrailing(size_t headsize, size_t cap, ErrorFuncP errf) {
    return TSallocateChemobj(headsize + cap * sizeof(void *), errf);
}

int capacityOf(int asked, int minimum) { return asked > minimum ? asked : minimum; }

/* Capacities beyond the 16-bit count cannot be expressed. */
bool capacityFits(int cap) { return cap >= 0 && cap <= 0xffff; }

template <typename T>
T *createAtomSet(ErrorFuncP errf, int n, int minimum) {
    int cap = capacityOf(n, minimum);
    if (!capacityFits(cap)) {
        TSerror(errf, 1);
        return nullptr;
    }
    auto *rec = (T *)allocateWithTrailing(offsetof(T, atoms), (size_t)cap, errf);
    if (!rec) return nullptr;
    rec->natoms = 0;
    rec->natoms_alloc = (uint16_t)cap;
    return rec;
}

/* count records of a class with a trailing array of cap entries, as allocateWithTrailing makes
 * them one after another (newRecords), each with its capacity set. */
template <typename T>
bool createTrailing(ErrorFuncP errf, int cap, size_t count, T **out) {
    if (!capacityFits(cap)) {
        TSerror(errf, 1);
        for (size_t i = 0; i < count; ++i) out[i] = nullptr;  // none made: the caller frees none
        return false;
    }
    size_t size = trailingSize<T, void *>((size_t)cap);
    if (size < sizeof(chemobj)) size = sizeof(chemobj);
    if (count == 1) {
        out[0] = (T *)TSallocateChemobj(size, errf);
        if (!out[0]) return false;
    } else if (!newRecords(size, count, (ChemobjP *)out)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if constexpr (requires { &T::bonds; }) out[i]->nabonds_alloc = (uint16_t)cap;
        else out[i]->nbatoms_alloc = (uint16_t)cap;
    }
    return true;
}

}  // namespace

bool kvor::createAtoms(ErrorFuncP errf, int n, size_t count, AtomP *out) {
    return createTrailing<kvor_atom>(errf, n < 0 ? ATOM_DEFAULT_BONDS : n, count, out);
}

bool kvor::createBonds(ErrorFuncP errf, int n, size_t count, BondP *out) {
    return createTrailing<kvor_bond>(errf, capacityOf(n, BOND_MIN_ATOMS), count, out);
}

extern "C" {

/* A zeroed record of size bytes with value and filter arrays for PVSLOT_CHUNK slots (a member
 * made for a list of an ensemble: as many as the list has descriptors), all in one block (from the
 * pool of the ensemble being built, when there is one); none when the block cannot be had. */
ChemobjP TSallocateChemobj(size_t size, ErrorFuncP errf) {
    (void)errf;
    if (size < sizeof(chemobj)) size = sizeof(chemobj);
    return newRecord(size);
}

/* An atom with room for n bonds (4 when n is negative). */
AtomP TScreateAtom(ErrorFuncP errf, int n) {
    AtomP ap;
    return kvor::createAtoms(errf, n, 1, &ap) ? ap : nullptr;
}

/* A bond with room for the larger of n and 2 atoms. */
BondP TScreateBond(ErrorFuncP errf, int n) {
    BondP bp;
    return kvor::createBonds(errf, n, 1, &bp) ? bp : nullptr;
}

RingP TScreateRing(ErrorFuncP errf, int n) { return createAtomSet<kvor_ring>(errf, n, RING_MIN_ATOMS); }
SigmaP TScreateSigma(ErrorFuncP errf, int n) { return createAtomSet<kvor_sigma>(errf, n, SIGMA_MIN_ATOMS); }
PiP TScreatePi(ErrorFuncP errf, int n) { return createAtomSet<kvor_pi>(errf, n, PI_MIN_ATOMS); }
GroupP TScreateGroup(ErrorFuncP errf, int n) { return createAtomSet<kvor_group>(errf, n, GROUP_MIN_ATOMS); }

MolP TScreateMolecule(ErrorFuncP errf) { return (MolP)TSallocateChemobj(sizeof(kvor_mol), errf); }

/* A zeroed vector of count descriptors, each in the empty state; error 1 and none on failure. */
struct PropDesc *TScreatePropdescVector(int count, ErrorFuncP errf) {
    if (count <= 0) count = 1;
    auto *pd = (PropDescP)malloc((size_t)count * sizeof(PropDesc));  /* every entry is written below */
    if (!pd) {
        TSerror(errf, 1);
        return nullptr;
    }
    /* Every entry starts as a cleared zero entry: clear one and copy it. */
    PropDesc empty;
    memset(&empty, 0, sizeof empty);
    TSclearPropdescEntry(&empty);
    for (int i = 0; i < count; ++i) memcpy(&pd[i], &empty, sizeof empty);
    return pd;
}

}  // extern "C"

/* The class row of a name, remembered for the first few names asked for (an ensemble's five
 * lists ask by the same names each time) as long as the row still carries the names it was found
 * by. */
static int classRow(const char *classname) {
    struct Known {
        char name[24];
        int row;
        const char *rowname, *official;
    };
    static Known known[8];
    static int nknown = 0;
    if (!classname) return -1;
    for (int i = 0; i < nknown; ++i) {
        Known &k = known[i];
        if (strcmp(k.name, classname) != 0) continue;
        const AttachmentDesc &d = attachtab[k.row];
        if (d.bio.name == k.rowname && d.official == k.official) return k.row;
        k.row = TSdecodeAttachment(classname, 1);
        if (k.row >= 0) {
            k.rowname = attachtab[k.row].bio.name;
            k.official = attachtab[k.row].official;
            return k.row;
        }
        known[i] = known[--nknown];  /* no longer a class */
        return -1;
    }
    int row = TSdecodeAttachment(classname, 1);
    if (row >= 0 && nknown < 8 && strlen(classname) < sizeof known[0].name) {
        Known &k = known[nknown++];
        strcpy(k.name, classname);
        k.row = row;
        k.rowname = attachtab[row].bio.name;
        k.official = attachtab[row].official;
    }
    return row;
}

extern "C" {

/* Sets up a list head for the named class with the given owner; 1, or 0 for a null list, an
 * unknown class or no memory. */
int TSinitControl(ControlP ctl, const char *classname, ChemobjP father, ErrorFuncP errf) {
    if (!ctl) return 0;
    int row = classRow(classname);
    if (row < 0) return 0;
    ctl->first = ctl->last = nullptr;
    ctl->n = 0;
    ctl->father = father;
    ctl->typeinfo = &attachtab[row];
    ctl->array = nullptr;
    ctl->array_alloc = 0;
    ctl->bitsused = 0;
    ctl->modcount = 1;
    ctl->order_sym = ctl->order_asym = nullptr;
    ctl->status = ControlStatus{};
    switch (ctl->typeinfo->ltype) {
        case LIST_ENS: case LIST_ATOMS: case LIST_BONDS: case LIST_REACTION: case LIST_DATASET: case LIST_FILE:
            ctl->status.setup = 1;
            break;
        default:
            ctl->status.setup = 0;
    }
    ctl->propdesc = TScreatePropdescVector(PVSLOT_CHUNK, errf);
    if (!ctl->propdesc) return 0;
    ctl->status.pvslot_alloc = PVSLOT_CHUNK;
    if (ctl->typeinfo->ltype == LIST_ATOMS) TSreserveBitSlot(ctl, 0);
    return 1;
}

/* Sets up a dataset record: its list q holds no ensembles yet. */
int TSinitDataset(DatasetP dp, ErrorFuncP errf) {
    if (!dp) return 0;
    if (!TSinitControl(&dp->q, "dataset", (ChemobjP)dp, errf)) return 0;
    dp->next = dp->prev = nullptr;
    dp->control = &dp->q;
    int nslots = descriptorCount(&dp->q);
    if (dp->pvslot_alloc < nslots) {
        dropSlots((ChemobjP)dp);
        if (!growSlots((ChemobjP)dp, nslots)) {
            free(dp->q.propdesc);
            dp->q.propdesc = nullptr;
            TSerror(errf, 1);
            return 0;
        }
    }
    dp->bits = 0;
    dp->handle[0] = '\0';
    return 1;
}

DatasetP TScreateDataset(ErrorFuncP errf) {
    auto *dp = (DatasetP)newHeapRecord(sizeof(kvor_dataset));
    if (!dp) {
        TSerror(errf, 1);
        return nullptr;
    }
    if (!TSinitDataset(dp, errf)) {
        TSfreeChemobj((ChemobjP)dp);
        return nullptr;
    }
    return dp;
}

/* A reaction with room for the larger of n and 4 ensembles, the only member of its own list r,
 * with a handle. The ensemble array is held outside the record. */
ReactionP TScreateReaction(ErrorFuncP errf, int n) {
    int cap = capacityOf(n, REACTION_MIN_ENS);
    if (!capacityFits(cap)) {
        TSerror(errf, 1);
        return nullptr;
    }
    auto *rp = (ReactionP)newHeapRecord(sizeof(kvor_reaction));
    if (!rp) return nullptr;
    rp->ens = (EnsP *)calloc((size_t)cap, sizeof(EnsP));
    if (!rp->ens || !TSinitControl(&rp->r, "reaction", (ChemobjP)rp, errf)) {
        if (!rp->ens) TSerror(errf, 1);
        free(rp->r.propdesc);
        free(rp->ens);
        TSfreeChemobj((ChemobjP)rp);
        return nullptr;
    }
    rp->control = &rp->r;
    rp->r.first = rp->r.last = (ChemobjP)rp;
    rp->r.n = 1;
    rp->nens = 0;
    rp->nens_alloc = (uint16_t)cap;
    if (!TSallocReactionHandle(nullptr, rp)) {
        TSdestroyReaction(rp, errf, 1);
        return nullptr;
    }
    return rp;
}

}  // extern "C"

/* Sets up an ensemble record; *freed tells whether a failure already released the record. */
static int initEnsemble(EnsP ep, ErrorFuncP errf, bool *freed) {
    *freed = false;
    if (!ep) return 0;
    ep->status.rpc_db_slot = 0;
    ep->status.swapout = 0;
    ep->status.reaction = 0;
    ep->control = &ep->e;
    ep->nauxctl = 0;
    ep->auxctl = nullptr;
    struct {
        ControlP ctl;
        const char *name;
    } lists[] = {{&ep->a, "atoms"}, {&ep->b, "bonds"}, {&ep->m, "mols"}, {&ep->r, "rings"}, {&ep->e, "ens"}};
    for (auto &l : lists) {
        if (!TSinitControl(l.ctl, l.name, (ChemobjP)ep, errf)) {
            for (auto &k : lists) {
                if (k.ctl == l.ctl) break;
                TSdestroyControlObjects(k.ctl, errf);
            }
            free(l.ctl->propdesc);
            l.ctl->propdesc = nullptr;
            TSfreeChemobj((ChemobjP)ep);
            *freed = true;
            return 0;
        }
    }
    ep->e.first = ep->e.last = (ChemobjP)ep;
    ep->e.n = 1;
    ep->globmodcount = 1;
    int nslots = descriptorCount(&ep->e);
    if (!ep->pval && nslots > 0 && !growSlots((ChemobjP)ep, nslots)) {
        TSerror(errf, 1);
        return 0;
    }
    memset(ep->plookup, 0, sizeof ep->plookup);
    return TSattachMultiProp(ep, errf, (PropCode)A_TYPE, 2, (PropAccessP) nullptr, (PropCode)A_LABEL, 2,
                             (PropAccessP) nullptr, (PropCode)B_TYPE, 2, (PropAccessP) nullptr, (PropCode)B_ORDER, 2,
                             (PropAccessP) nullptr, (PropCode)B_LABEL, 2, (PropAccessP) nullptr, (PropCode)M_LABEL, 2,
                             (PropAccessP) nullptr, (PropCode)0);
}

extern "C" {

/* Sets up an ensemble record: its five lists, itself in e, and the basic properties. */
int TSinitEns(EnsP ep, ErrorFuncP errf) {
    bool freed;
    return initEnsemble(ep, errf, &freed);
}

/* A new empty ensemble, with a handle when asked; none on failure. */
EnsP TScreateEns(ErrorFuncP errf, int handle) {
    auto *ep = (EnsP)newHeapRecord(sizeof(kvor_ens), 0);  /* its values grow with its list e */
    if (!ep) return nullptr;
    ep->handle[0] = '\0';
    bool freed;
    if (!initEnsemble(ep, errf, &freed)) {
        if (!freed) TSdestroyEns(ep, errf);
        return nullptr;
    }
    if (handle && !TSallocateEnsembleHandle(nullptr, ep)) {
        TSdestroyEns(ep, errf);
        return nullptr;
    }
    return ep;
}

}  // extern "C"
