// ens vector: the elements of a numeric vector property of an ensemble copied into BLT vectors,
// so that scripts can plot them. Display build only; BLT is loaded on first use.
#ifdef KVOR_WITH_TK

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "tkdraw_internal.h"
#include "tsattach.h"
#include "tsscript.h"

namespace {

// The vector record of BLT: its first fields are the array of values and their count.
struct BltVector {
    // BLT fills and reads these records itself, so order and types of the fields have to match its
    // own declaration.
    double *valueArr;
    int numValues;
    int arraySize;
    double min, max;
    int dirty, reserved;
};
// Filled by a raw copy from the looked-up symbols; the members must stay in the order of
// kBltNames.
struct BltTable {
    int (*exists)(Tcl_Interp *, const char *);
    int (*get)(Tcl_Interp *, const char *, BltVector **);
    int (*resize)(BltVector *, int);
    int (*create)(Tcl_Interp *, const char *, int, BltVector **);
    int (*reset)(BltVector *, double *, int, int, Tcl_FreeProc *);
};
constexpr const char *kBltNames[] = {"Blt_VectorExists", "Blt_GetVector", "Blt_ResizeVector", "Blt_CreateVector",
                                     "Blt_ResetVector"};
BltTable blt;
// Set only after all symbols are in blt, so a failed load is tried again on the next call.
bool bltLoaded = false;

// The shared object that Tcl loaded for a package, from [info loaded].
void *packageHandle(Tcl_Interp *interp, const char *package) {
    if (Tcl_Eval(interp, "info loaded") != TCL_OK) return nullptr;
    Tcl_Obj *list = Tcl_GetObjResult(interp);
    // The list is the interpreter's result and would vanish with the next one; the extra reference
    // keeps it until the loop is done.
    Tcl_IncrRefCount(list);
    Tcl_Obj **e;
    int n;
    void *h = nullptr;
    if (Tcl_ListObjGetElements(nullptr, list, &n, &e) == TCL_OK)
        for (int i = 0; i < n && !h; ++i) {
            Tcl_Obj *path, *name;
            // Each entry is a pair of file path and package name. The comparison ignores case
            // because Tcl may record the name as "Blt".
            if (Tcl_ListObjIndex(nullptr, e[i], 0, &path) != TCL_OK || Tcl_ListObjIndex(nullptr, e[i], 1, &name) != TCL_OK ||
                !path || !name || strcasecmp(Tcl_GetString(name), package))
                continue;
            // RTLD_NOLOAD gives a handle only for an object that is already in the process; it
            // never brings in a second copy. The handle counts as a reference, which loadBlt drops
            // when the symbols are incomplete.
            h = dlopen(Tcl_GetString(path), RTLD_NOW | RTLD_NOLOAD);
        }
    Tcl_DecrRefCount(list);
    Tcl_ResetResult(interp);
    return h;
}

bool loadBlt(Tcl_Interp *interp) {
    if (bltLoaded) return true;
    // The 0 means not exact: a later 2.x also satisfies the request. On failure Tcl has left the
    // message.
    if (!Tcl_PkgRequire(interp, "BLT", "2.5", 0)) return false;
    void *h = packageHandle(interp, "BLT");
    if (!h) {
        Tcl_AppendResult(interp, "BLT dynamic library is not loaded", nullptr);
        return false;
    }
    void *slots[std::size(kBltNames)];
    if (!kvor::tkdraw::lookupSymbols(interp, h, kBltNames, std::size(kBltNames), slots, "BLT")) {
        dlclose(h);
        return false;
    }
    // Compares the sizes only; a wrong order of the members would still compile.
    static_assert(sizeof(BltTable) == sizeof slots);
    std::memcpy(&blt, slots, sizeof blt);
    bltLoaded = true;
    // The outcome is not looked at, and the reset clears whatever text it leaves.
    Tcl_GlobalEval(interp, "import add blt");
    Tcl_ResetResult(interp);
    return true;
}

bool numericVectorType(int t) {
    return t == P_BVEC || t == P_CVEC || t == P_SVEC || t == P_IVEC || t == P_FVEC || t == P_DVEC || t == P_XYVEC;
}
// Wider than numericVectorType, so P_ZVEC and P_TENSOR get the "no numeric vector type" message
// and not "no vector type".
bool vectorType(int t) { return numericVectorType(t) || t == P_ZVEC || t == P_TENSOR; }

}  // namespace

// Settles the property type and fetches the data before it turns to BLT, so a wrong property is
// reported without loading the library. Values are gathered as doubles first and then handed to
// one vector, or two for P_XYVEC. The result is the list of vector names.
extern "C" int Tcl_EnsVectorCommand(Tcl_Interp *interp, EnsP ep, int argc, const char **argv) {
    Tcl_ResetResult(interp);
    if (argc != 5)
        return Tcl_ErrorResult(interp, "wrong #args: should be \"", argv[0], argv[1], "enshandle property vecname",
                               nullptr);
    PropStaticP ps = nullptr;
    int field = -1;
    if (Tcl_PropCheck(interp, (ChemobjP)ep, argv[3], &ps, &field, nullptr) != TCL_OK || !ps) return TCL_ERROR;
    if (ps->pattach != P_ENS)
        return Tcl_ErrorResult(interp, "property\"", argv[3], "\" is not attached to ensemble", nullptr);
    int type;
    // A field of a compound property is judged by its own type. Anything else must be a vector as
    // a whole, so a compound without a valid field fails in the other branch.
    if (ps->pvtype == P_COMPOUND && field >= 0 && field < ps->cpdinfo.nfields) {
        type = ps->cpdinfo.field_types[field];
        if (!vectorType(type)) return Tcl_ErrorResult(interp, "property field\"", argv[3], "\" is no vector type", nullptr);
    } else {
        type = ps->pvtype;
        if (!vectorType(type) || field >= 0)
            return Tcl_ErrorResult(interp, "property \"", ps->bio.name, "\" is no vector type", nullptr);
    }
    if (!numericVectorType(type))
        return Tcl_ErrorResult(interp, "property \"", ps->bio.name, "\" is no numeric vector type", nullptr);
    PropAccess pac;
    if (!TSneedPS(ps, ep, nullptr, 0, globcontrol.tclerrfunc, &pac))
        return TStransferErrorString(argv[0], argv[1], "failed:");
    if (!loadBlt(interp)) return TCL_ERROR;

    // A slot outside the allocated values gives a null v. n is then 0, and the vectors come out
    // empty instead of causing an error.
    PropValueP v = (pac.slot >= 0 && pac.slot < ((ChemobjP)ep)->pvslot_alloc) ? &((ChemobjP)ep)->pval[pac.slot] : nullptr;
    if (v && field >= 0) v = v->c.fields ? &v->c.fields[field] : nullptr;
    // The size is read through iv for every type, which relies on the vector members of the value
    // keeping it in the same place.
    const int n = v ? (int)v->iv.size : 0;
    std::vector<std::string> names;
    // Points are split by coordinate: the name "v" yields "v_X" and "v_Y".
    if (type == P_XYVEC) {
        names = {std::string(argv[4]) + "_X", std::string(argv[4]) + "_Y"};
    } else {
        names = {argv[4]};
    }
    std::vector<std::vector<double>> data(names.size(), std::vector<double>(n));
    for (int i = 0; i < n; ++i) {
        switch (type) {
        // Bits are packed 32 to a word: element 37 is bit 5 of word 1.
        case P_BVEC: data[0][i] = (v->bv.elements[i / 32] >> (i % 32)) & 1u ? 1.0 : 0.0; break;
        case P_CVEC: data[0][i] = v->cv.elements[i]; break;
        case P_SVEC: data[0][i] = v->sv.elements[i]; break;
        case P_IVEC: data[0][i] = v->iv.elements[i]; break;
        case P_FVEC: data[0][i] = v->fv.elements[i]; break;
        case P_DVEC: data[0][i] = v->dv.elements[i]; break;
        default:
            data[0][i] = v->xy.elements[i].x;
            data[1][i] = v->xy.elements[i].y;
            break;
        }
    }
    std::vector<BltVector *> vecs;
    // An existing vector is resized and reused, a missing one is created. Both end with n
    // elements, in the order of names, so vecs[k] belongs to data[k].
    for (const std::string &name : names) {
        BltVector *vec = nullptr;
        if (blt.exists(interp, name.c_str())) {
            if (blt.get(interp, name.c_str(), &vec) != TCL_OK || blt.resize(vec, n) != TCL_OK) return TCL_ERROR;
        } else if (blt.create(interp, name.c_str(), n, &vec) != TCL_OK) {
            return TCL_ERROR;
        }
        vecs.push_back(vec);
    }
    for (size_t k = 0; k < vecs.size(); ++k) {
        // BLT copies a volatile array into storage of its own.
        if (blt.reset(vecs[k], data[k].data(), n, n, TCL_VOLATILE) != TCL_OK) return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    for (const std::string &name : names) Tcl_AppendElement(interp, name.c_str());
    return TCL_OK;
}

#endif  // KVOR_WITH_TK
