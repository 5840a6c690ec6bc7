// The object class table: the twelve built-in classes of chemistry objects and their lookups.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kvor.h"
#include "tsinterface.h"

namespace {

// Keeps one descriptor row for each class of object and turns a class word or number into the
// index of its row. TSdecodeAttachment scans the table through decodeOnce and, for an unknown
// word, may ask the autoloader for help and scan once more. The index it returns can go to
// TSgetLabelPropToAttachment, which looks up the property named by that row. Scans stop at the
// first row without a name, so rows in use must follow each other without a gap. The small
// allocators only adapt typed creation functions to the generic pointer type the table's callback
// slot takes.
ChemobjP allocRing(ErrorFuncP e, int n) { return reinterpret_cast<ChemobjP>(TScreateRing(e, n)); }
ChemobjP allocSigma(ErrorFuncP e, int n) { return reinterpret_cast<ChemobjP>(TScreateSigma(e, n)); }
ChemobjP allocPi(ErrorFuncP e, int n) { return reinterpret_cast<ChemobjP>(TScreatePi(e, n)); }
ChemobjP allocGroup(ErrorFuncP e, int n) { return reinterpret_cast<ChemobjP>(TScreateGroup(e, n)); }

constexpr uint32_t kBuiltinDate = 885324507;  // 1998-01-20 19:28:27 UTC

// Expands to the brace initializer of a row's leading bio member, so its values must stay in the
// order of that struct's fields. The casts drop const from literals, which therefore must not be
// written to or freed.
#define KV_BIO(name, comment, regid)                                                                     \
    {(char *)name, (char *)"Tavrix developers", (char *)"tavrix@localhost", (char *)"1.0", kBuiltinDate, regid, 0, \
     (char *)comment, nullptr, nullptr, nullptr, SIGNATURE_NONE}

}  // namespace

extern "C" {

// The initializers are positional, and each built-in row sits at the index equal to its class
// number. Any rows beyond these are zero-filled, and their null name is what ends the scans.
AttachmentDesc attachtab[ATTACHTAB_SIZE] = {
    {KV_BIO("Ens", "Ensemble", 0), (char *)"ens,e,ensemble", (char *)"E", (char *)"P_ENS", sizeof(Ens), 0, 0, nullptr,
     nullptr, nullptr, nullptr, LIST_ENS, 0, (char *)"ens", Tcl_EnsCmd, nullptr},
    {KV_BIO("Mol", "Molecule", 1), (char *)"mol,mols,molecule,molecules,m", (char *)"M", (char *)"P_MOL", sizeof(Mol), 0,
     M_LABEL, nullptr, nullptr, nullptr, TSbuildMolecules, LIST_MOLS, INVAL_MOL, (char *)"mol", Tcl_MolCmd, nullptr},
    {KV_BIO("Atom", "Atom", 2), (char *)"atom,atoms,a", (char *)"A", (char *)"P_ATOM", sizeof(ATom), 0, A_LABEL, nullptr,
     nullptr, nullptr, nullptr, LIST_ATOMS, 0, (char *)"atom", Tcl_AtomCmd, nullptr},
    {KV_BIO("Bond", "Bond", 3), (char *)"bond,bonds,b", (char *)"B", (char *)"P_BOND", sizeof(Bond), 0, B_LABEL, nullptr,
     nullptr, nullptr, nullptr, LIST_BONDS, 0, (char *)"bond", Tcl_BondCmd, nullptr},
    {KV_BIO("Ring", "Ring", 4), (char *)"ring,rings,r", (char *)"R", (char *)"P_RING", sizeof(Ring), 1, R_LABEL, allocRing,
     TSdeleteGeneric, TSdestroyRings, TSbuildRings, LIST_RINGS, INVAL_RING, (char *)"ring", Tcl_RingCmd, nullptr},
    {KV_BIO("Sigma", "Sigma bond system", 5), (char *)"sigma,sigmasys,s", (char *)"S", (char *)"P_SIGMA", sizeof(Sigma), 1,
     S_LABEL, allocSigma, TSdeleteGeneric, TSdestroySigma, TSbuildSigma, LIST_SIGMA, INVAL_SIGMA, (char *)"sigma",
     Tcl_SigmaCmd, nullptr},
    {KV_BIO("Pi", "Pi System", 6), (char *)"pi,pisys,p", (char *)"P", (char *)"P_PI", sizeof(Pi), 1, P_LABEL, allocPi,
     TSdeleteGeneric, TSdestroyPi, TSbuildPi, LIST_PI, INVAL_PI, (char *)"pi", Tcl_PiCmd, nullptr},
    {KV_BIO("Group", "Group", 7), (char *)"group,groups,g", (char *)"G", (char *)"P_GROUP", sizeof(Group), 1, G_LABEL,
     allocGroup, TSdeleteGeneric, TSdestroyGroups, TSbuildGroups, LIST_GROUP, INVAL_GROUP, (char *)"group",
     Tcl_GroupCmd, nullptr},
    {KV_BIO("Reaction", "Reaction", 8), (char *)"reaction,reactions,x", (char *)"X", (char *)"P_REACTION", 0, 0, 0,
     nullptr, nullptr, nullptr, nullptr, LIST_REACTION, 0, (char *)"reaction", Tcl_ReactionCmd, nullptr},
    {KV_BIO("Dataset", "Dataset", 9), (char *)"dataset,d,list,dset", (char *)"D", (char *)"P_DATASET", 0, 0, 0, nullptr,
     nullptr, nullptr, nullptr, LIST_DATASET, 0, (char *)"dataset", Tcl_DsetCmd, nullptr},
    {KV_BIO("File", "File", 10), (char *)"molfile,file,f,P_FILE", (char *)"F", (char *)"P_FILE", 0, 0, 0, nullptr,
     nullptr, nullptr, nullptr, LIST_FILE, 0, (char *)"molfile", Tcl_MolfileCmd, nullptr},
    {KV_BIO("Sphere", "Sphere", 11), (char *)"sphere,spheres", (char *)"K", (char *)"P_SPHERE", sizeof(Sphere), 1, 0,
     nullptr, nullptr, nullptr, nullptr, LIST_SPHERE, 0, (char *)"sphere", nullptr, nullptr},
};

#undef KV_BIO

// Makes a single pass and returns the row index, -1 for an unmatched word, or -2 for a number no
// row carries. With " #4" the blank and the mark are skipped, 4 is parsed, and the Ring row's
// index 4 comes back.
static int decodeOnce(const char *text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
    if (*text == '#') ++text;
    // A number selects by class number and is never autoloaded.
    const char *p = text;
    // Here p only looks past a sign to see whether a digit follows; strtol starts again at text,
    // so the sign counts.
    if (*p == '-' || *p == '+') ++p;
    if (isdigit(static_cast<unsigned char>(*p))) {
        char *end = nullptr;
        long id = strtol(text, &end, 10);
        while (end && isspace(static_cast<unsigned char>(*end))) ++end;
        // Only a number followed by nothing but white space is taken as one. A word such as "2d"
        // goes on to the name scan.
        if (end && *end == '\0') {
            for (int i = 0; i < ATTACHTAB_SIZE && attachtab[i].bio.name; ++i)
                if (attachtab[i].bio.regid == id) return i;
            // Kept apart from -1 so that the caller can skip autoloading.
            return -2;
        }
    }
    // Rows are tried in order and the first match wins, so a word listed in two rows selects the
    // earlier one.
    for (int i = 0; i < ATTACHTAB_SIZE && attachtab[i].bio.name; ++i) {
        const AttachmentDesc &d = attachtab[i];
        if ((d.official && decode_enum(text, d.official) >= 0) || decode_enum(text, d.bio.name) >= 0) return i;
        if (d.recog && decode_enum(text, d.recog) >= 0) return i;
    }
    return -1;
}

// Callers see only a valid index or -1; the internal -2 does not get out. A null name also gives
// -1.
int TSdecodeAttachment(const char *classname, int autoload) {
    if (!classname) return -1;
    int row = decodeOnce(classname);
    if (row >= 0) return row;
    if (row == -2 || !autoload) return -1;
    if (!TStryAutoload(classname, "attach")) return -1;
    // A second scan is needed because the index of a newly loaded class is not known from the
    // autoload call.
    row = decodeOnce(classname);
    return row >= 0 ? row : -1;
}

struct pstatic *TSgetLabelPropToAttachment(int row) {
    // The range test must come first, as the tests after it index the table. An unused row or one
    // without a key property gives null.
    if (row < 0 || row >= ATTACHTAB_SIZE || !attachtab[row].bio.name || !attachtab[row].keyprop) return nullptr;
    return TSgetPropDefinition(attachtab[row].keyprop, 1);
}

}  // extern "C"
