// What the volume file formats share: the volume property and its bounding box. A volume is filled
// and read only through its value type's query handler, so the formats work with any volume type
// that the definition of E_VOLUME names; the box is the dimensionality record of the slot.
#ifndef KVOR_FILEX_VOLUMEPROP_H
#define KVOR_FILEX_VOLUMEPROP_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "kvor.h"

namespace kvorvolumeio {

inline PropCode code(const char *name) { return reinterpret_cast<PropCode>(name); }

inline std::string trimRight(const char *s) {
    std::string t = s ? s : "";
    size_t e = t.find_last_not_of(" \t\r\n");
    return e == std::string::npos ? std::string() : t.substr(0, e + 1);
}

inline PropValueP slotValue(EnsP ep, const PropAccess &pac) {
    return &reinterpret_cast<ChemobjP>(ep)->pval[pac.slot];
}

// A fresh three-axis box in the environment of the slot's descriptor, replacing any old one.
inline Dimensionality *hangBox(const PropAccess &pac) {
    if (!pac.ctl || !pac.ctl->propdesc) return nullptr;
    PropEnvironment &env = pac.ctl->propdesc[pac.slot].env;
    if (env.dim) {
        free(env.dim->lowbounds);
        free(env.dim->highbounds);
        free(env.dim->unit);
        free(env.dim);
        env.dim = nullptr;
    }
    auto *d = static_cast<Dimensionality *>(calloc(1, sizeof(Dimensionality)));
    if (!d) return nullptr;
    d->lowbounds = static_cast<double *>(calloc(3, sizeof(double)));
    d->highbounds = static_cast<double *>(calloc(3, sizeof(double)));
    if (!d->lowbounds || !d->highbounds) {
        free(d->lowbounds);
        free(d->highbounds);
        free(d);
        return nullptr;
    }
    d->ndim = 3;
    env.dim = d;
    return d;
}

inline const Dimensionality *boxOf(const PropAccess &pac) {
    if (!pac.ctl || !pac.ctl->propdesc) return nullptr;
    const Dimensionality *d = pac.ctl->propdesc[pac.slot].env.dim;
    return d && d->ndim >= 3 && d->lowbounds && d->highbounds ? d : nullptr;
}

// Whether a file can hold a grid of that many cells in that many copies: every dimension fits the
// 16 bits of a volume, the grid stays below the element limit, and each value takes at least two
// characters of the file (when its length is known). Readers refuse other sizes as a syntax error
// before anything is allocated; "out of memory" (an abort) is left to real exhaustion.
inline bool plausibleGrid(const FileInfo *fi, const long n[3], long copies) {
    double cells = 1;
    for (int k = 0; k < 3; ++k) {
        if (n[k] < 0 || n[k] > 65535) return false;
        cells *= static_cast<double>(n[k]);
    }
    cells *= static_cast<double>(copies);
    if (cells > static_cast<double>(size_t(1) << 27)) return false;
    return fi->startlength <= 0 || cells <= (static_cast<double>(fi->startlength) + 1) / 2;
}

// Sizes the volume; false when the type refuses (too large, no memory).
inline bool setDims(PropValueP v, PropStaticP ps, long nx, long ny, long nz) {
    if (nx < 0 || ny < 0 || nz < 0 || nx > INT32_MAX || ny > INT32_MAX || nz > INT32_MAX) return false;
    int dims[3] = {static_cast<int>(nx), static_cast<int>(ny), static_cast<int>(nz)};
    PropQueryDims q{3, dims};
    pval unused = pv_null;
    return TSqueryValueType(v, ps, PQ_SETDIMS, &q, &unused) == 1;
}

inline bool setElement(PropValueP v, PropStaticP ps, int index, double value) {
    pval d = pv_null;
    d.d = value;
    return TSqueryValueType(v, ps, PQ_SETDOUBLEELEMENT, &index, &d) == 1;
}

inline bool getElement(PropValueP v, PropStaticP ps, int index, double *value) {
    pval d = pv_null;
    if (TSqueryValueType(v, ps, PQ_GETDOUBLEELEMENT, &index, &d) != 1) return false;
    *value = d.d;
    return true;
}

inline long dimSize(PropValueP v, PropStaticP ps, int axis) {
    pval d = pv_null;
    return TSqueryValueType(v, ps, PQ_GETDIMSIZE, &axis, &d) == 1 ? d.l : 0;
}

// The volume property a writer takes: the first name of the write hint's positive list whose
// definition has the value type of E_VOLUME, else E_VOLUME itself. It must be attached to ensembles
// (error 208) and is computed when missing. Fills pac; 0 on failure.
inline int needVolume(EnsP ep, WriteHint *wh, ErrorFuncP errf, PropAccess *pac) {
    PropStaticP base = TSgetPropDefinition(code("E_VOLUME"), 1);
    if (!base) return TSerror(errf, 44, "E_VOLUME");
    PropStaticP chosen = base;
    if (wh && wh->positive_list && strnonempty(wh->positive_list)) {
        std::string list = wh->positive_list;
        size_t p = 0;
        while (p < list.size()) {
            size_t b = list.find_first_not_of(" \t\r\n", p);
            if (b == std::string::npos) break;
            size_t e = list.find_first_of(" \t\r\n", b);
            std::string name = list.substr(b, e == std::string::npos ? std::string::npos : e - b);
            p = e == std::string::npos ? list.size() : e;
            PropStaticP ps = TSgetPropDefinition(code(name.c_str()), 1);
            if (ps && ps->pvtype == base->pvtype) {
                chosen = ps;
                break;
            }
        }
    }
    if (chosen->pattach != P_ENS) return TSerror(errf, 208, chosen->bio.name ? chosen->bio.name : "");
    return TSneedPS(chosen, ep, nullptr, 0, errf, pac);
}

}  // namespace kvorvolumeio

#endif
