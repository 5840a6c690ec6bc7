/* Stand-in for the object class table and the handle services of the scripting interface:
 * the twelve built-in classes, name decoding, and plain numbered handles. Weak, so the real
 * services replace them when they land. */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kvor.h"

namespace {

// Serves a class table with its name lookup, and numbered handles for ensembles, reactions and
// datasets. TSallocateEnsembleHandle writes a new handle into the ensemble and enters it in a
// shared map, TSdecodeEnsHandle finds the ensemble again by that text, and Tcl_ClearHandle drops
// the entry and blanks the text. Reaction and dataset handles come from the same counter helper
// but do not enter the map. The map holds plain pointers, so an ensemble's handle must be cleared
// before the ensemble is freed.
ChemobjP allocRing(ErrorFuncP e, int n) { return (ChemobjP)TScreateRing(e, n); }
ChemobjP allocSigma(ErrorFuncP e, int n) { return (ChemobjP)TScreateSigma(e, n); }
ChemobjP allocPi(ErrorFuncP e, int n) { return (ChemobjP)TScreatePi(e, n); }
ChemobjP allocGroup(ErrorFuncP e, int n) { return (ChemobjP)TScreateGroup(e, n); }

/* The ensembles that hold a handle, by handle text. */
std::map<std::string, EnsP> &ensHandles() {
    static auto *table = new std::map<std::string, EnsP>;  // outlives static destructors
    return *table;
}

// Writes the prefix and the next number of its series into handle, which must have room for
// HANDLE_LEN bytes. The first two calls with "ens" give "ens0" and "ens1". The result is 1 in each
// case.
int nextHandle(const char *prefix, char *handle) {
    static int counter[3];
    // The first letter alone picks the series: e, r, or the third for anything else. A new prefix
    // with another first letter would share its numbers with "queue".
    int which = prefix[0] == 'e' ? 0 : prefix[0] == 'r' ? 1 : 2;
    snprintf(handle, HANDLE_LEN, "%s%d", prefix, counter[which]++);
    return 1;
}

}  // namespace

extern "C" {

#define BIO(name, regid) {(char *)name, nullptr, nullptr, (char *)"1.0", 0, regid, 0, nullptr, nullptr, nullptr, nullptr, SIGNATURE_NONE}
// Initializers are positional. The array has one element more than ATTACHTAB_SIZE, and elements
// without an initializer are zero, so a null name follows the last class.
__attribute__((weak)) AttachmentDesc attachtab[ATTACHTAB_SIZE + 1] = {
    {BIO("Ens", 0), (char *)"ens,ensemble", (char *)"E", (char *)"P_ENS", 0, 0, nullptr, nullptr, nullptr, nullptr, LIST_ENS, 0},
    {BIO("Mol", 1), (char *)"mols,mol,molecule,molecules", (char *)"M", (char *)"P_MOL", 0, M_LABEL, nullptr, nullptr,
     TSdestroyMolecules, TSbuildMolecules, LIST_MOLS, INVAL_MOL},
    {BIO("Atom", 2), (char *)"atoms,atom", (char *)"A", (char *)"P_ATOM", 0, A_LABEL, nullptr, nullptr, nullptr, nullptr, LIST_ATOMS, 0},
    {BIO("Bond", 3), (char *)"bonds,bond", (char *)"B", (char *)"P_BOND", 0, B_LABEL, nullptr, nullptr, nullptr, nullptr, LIST_BONDS, 0},
    {BIO("Ring", 4), (char *)"rings,ring", (char *)"R", (char *)"P_RING", 1, R_LABEL, allocRing, TSdeleteGeneric, TSdestroyRings,
     nullptr, LIST_RINGS, INVAL_RING},
    {BIO("Sigma", 5), (char *)"sigmasys,sigma", (char *)"S", (char *)"P_SIGMA", 1, S_LABEL, allocSigma, TSdeleteGeneric,
     TSdestroySigma, TSbuildSigma, LIST_SIGMA, INVAL_SIGMA},
    {BIO("Pi", 6), (char *)"pisys,pi", (char *)"P", (char *)"P_PI", 1, P_LABEL, allocPi, TSdeleteGeneric, TSdestroyPi, TSbuildPi,
     LIST_PI, INVAL_PI},
    {BIO("Group", 7), (char *)"group,groups", (char *)"G", (char *)"P_GROUP", 1, G_LABEL, allocGroup, TSdeleteGeneric,
     TSdestroyGroups, TSbuildGroups, LIST_GROUP, INVAL_GROUP},
    {BIO("Reaction", 8), (char *)"reaction,reactions", (char *)"X", (char *)"P_REACTION", 0, 0, nullptr, nullptr, nullptr, nullptr,
     LIST_REACTION, 0},
    {BIO("Dataset", 9), (char *)"dataset,list,dset", (char *)"D", (char *)"P_DATASET", 0, 0, nullptr, nullptr, nullptr, nullptr,
     LIST_DATASET, 0},
    {BIO("File", 10), (char *)"file,filedata", (char *)"F", (char *)"P_FILEDATA", 0, 0, nullptr, nullptr, nullptr, nullptr, LIST_FILE, 0},
    {BIO("Sphere", 11), (char *)"sphere,spheres", (char *)"K", (char *)"P_SPHERE", 1, 0, nullptr, nullptr, nullptr, nullptr,
     LIST_SPHERE, 0},
};
#undef BIO

// Returns a row index or -1. The autoload flag has no effect, so an unknown name fails at once.
__attribute__((weak)) int TSdecodeAttachment(const char *classname, int autoload) {
    (void)autoload;
    if (!classname) return -1;
    while (isspace((unsigned char)*classname)) ++classname;
    if (*classname == '#') ++classname;
    // A leading digit commits to the lookup by class number, with no way back to the names. For
    // "#7" the mark is skipped and the Group row's index 7 is returned.
    if (isdigit((unsigned char)*classname)) {
        long id = strtol(classname, nullptr, 10);
        for (int i = 0; i < ATTACHTAB_SIZE && attachtab[i].bio.name; ++i)
            if (attachtab[i].recog && attachtab[i].bio.regid == id) return i;
        return -1;
    }
    // Rows are tried in table order, and one without a recog list is passed over.
    for (int i = 0; i < ATTACHTAB_SIZE && attachtab[i].bio.name; ++i) {
        const AttachmentDesc &d = attachtab[i];
        if (!d.recog) continue;
        if (decode_enum(classname, d.official) == 0 || decode_enum(classname, d.bio.name) == 0 ||
            decode_enum(classname, d.recog) == 0)
            return i;
    }
    return -1;
}

__attribute__((weak)) int TSallocateEnsembleHandle(struct Tcl_Interp *, EnsP ep) {
    if (!ep) return 0;
    // The old entry must go before nextHandle overwrites the text that is its key; otherwise the
    // former handle would still lead to this ensemble. A new ensemble must therefore arrive with
    // an empty handle.
    if (ep->handle[0]) ensHandles().erase(ep->handle);
    nextHandle("ens", ep->handle);
    ensHandles()[ep->handle] = ep;
    return 1;
}
__attribute__((weak)) EnsP TSdecodeEnsHandle(struct Tcl_Interp *, const char *handle) {
    if (!handle) return nullptr;
    // Uses find because the index operator would insert an empty entry for each unknown handle.
    auto it = ensHandles().find(handle);
    return it == ensHandles().end() ? nullptr : it->second;
}
__attribute__((weak)) int TSallocReactionHandle(struct Tcl_Interp *, ReactionP rp) {
    return rp ? nextHandle("reaction", rp->handle) : 0;
}
// Null gives 0; otherwise the handle is "queue" and a number, such as "queue0" for the first.
__attribute__((weak)) int TSallocateDatasetHandle(struct Tcl_Interp *, DatasetP dp) {
    return dp ? nextHandle("queue", dp->handle) : 0;
}
__attribute__((weak)) int Tcl_ClearHandle(char *handle) {
    // Only ensemble handles are in the map, and the prefix tells them apart. The erase comes
    // before the blanking below because it needs the text as key; erasing an absent handle does
    // nothing.
    if (handle && strncmp(handle, "ens", 3) == 0) ensHandles().erase(handle);
    if (handle) handle[0] = '\0';
    return 1;
}
// No association tables are kept here, so there is nothing to remove and success is reported.
__attribute__((weak)) int TSremoveEnsAssocFromAllTables(EnsP) { return 1; }
__attribute__((weak)) int rpc_unregister_ep(EnsP) { return 1; }

}  // extern "C"
