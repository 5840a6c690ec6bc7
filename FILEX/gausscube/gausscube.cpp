// Gaussian cube files of the orbital kind: two comment lines, the (negated) atom count with the grid
// origin, three lines of grid sizes and axis steps, the atoms (atomic number, charge, position in
// bohr), the list of orbitals, then the values with z running fastest and the orbitals interleaved.
// Orbital k becomes instance k of the ensemble property E_VOLUME (E_VOLUME, E_VOLUME/2, ...), filled through its value type; the grid box
// (in bohr) is the dimensionality record of each volume's slot. Atom positions are converted
// between bohr in the file and Angstrom in the ensemble.
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../volumeprop.h"
#include "io/coordfmt.h"

using namespace kvorvolumeio;
using kvorcoord::I;
using kvorcoord::V;

namespace {

constexpr double kBohrToAngstrom = 0.529;
constexpr double kAngstromToBohr = 1.8903591682419658;
constexpr long kMaxOrbitals = 1000;
constexpr long kMaxAtoms = 1000000;

long recordNo(FileInfo *fi) { return static_cast<long>(fi->status.rc) + 1; }

// An integer followed by count numbers, nothing else on the line.
bool intAndNumbers(const char *l, long *n, double *out, int count) {
    char *end = nullptr;
    *n = strtol(l, &end, 10);
    // counts and sizes beyond a billion are no cube's (and could not be negated safely)
    if (end == l || *n < -1000000000L || *n > 1000000000L) return false;
    const char *p = end;
    for (int k = 0; k < count; ++k) {
        out[k] = strtod(p, &end);
        if (end == p) return false;
        p = end;
    }
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0';
}

int dots(const char *l) {
    int n = 0;
    for (; *l; ++l) n += *l == '.';
    return n;
}

}  // namespace

KVOR_MODULE_EXPORT int TScheckGausscube(FileInfo *fi) {
    int len = 0;
    long atoms = 0;
    for (long line = 1;; ++line) {
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        if (line <= 2) continue;
        if (line == atoms + 7) break;
        const bool header = line <= 6;
        long n = 0;
        double v[4];
        if (l[0] != ' ' || dots(l) != (header ? 3 : 4) || !intAndNumbers(l, &n, v, header ? 3 : 4)) return 0;
        if (line == 3) {
            atoms = std::labs(n);
            if (atoms > kMaxAtoms) return 0;
        }
    }
    fi->fsubtype = FILE_VOLUME;
    return 1;
}

KVOR_MODULE_EXPORT int TSskipGausscube(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (fi->coding == FILE_BINARY) return TSgenericBinarySingleRecordFileFormatCopy(fi, errf, errlev, fcopy);
    return TSgenericSingleRecordFileFormatCopy(fi, errf, errlev, fcopy);
}

KVOR_MODULE_EXPORT int TSreadGausscube(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    auto syntax = [&]() { return TSerror(errf, 42, fi->status.lc, recordNo(fi)); };
    PropAccess method;
    TSinitPac(&method, errf);
    if (!TSattachProp(E_METHOD, ep, 0, errf, &method) || !kvorcoord::setString(V(ep, method), trimRight(l)))
        return 0;
    TSlockPropInPac(&method);
    if (!(l = TSgetFileLine(&len, fi))) return syntax();
    if (!kvorcoord::setEnsText(ep, E_NAME, trimRight(l), errf)) return 0;

    // origin, then sizes and steps
    long count = 0;
    double origin[3];
    if (!(l = TSgetFileLine(&len, fi)) || !intAndNumbers(l, &count, origin, 3)) return syntax();
    if (count > 0) return TSerror(errf, 24);
    const long natoms = -count;
    // an atom line takes some 50 characters: a count the file cannot hold is refused before any atom is made
    if (natoms > kMaxAtoms || (fi->startlength > 0 && natoms > fi->startlength / 10)) return syntax();
    long n[3];
    double step[3];
    for (int k = 0; k < 3; ++k) {
        double axis[3];
        if (!(l = TSgetFileLine(&len, fi)) || !intAndNumbers(l, &n[k], axis, 3)) return syntax();
        step[k] = axis[k];
    }

    PropAccess element, xyz;
    TSinitPacs(errf, &element, &xyz, nullptr);
    std::vector<AtomP> atoms;
    if (natoms > 0) {
        if (!TSaddAtomChain(static_cast<int>(natoms), ep, errf) || !TSattachProp(A_ELEMENT, ep, 1, errf, &element) ||
            !TSattachProp(A_XYZ, ep, 1, errf, &xyz))
            return 0;
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) atoms.push_back(reinterpret_cast<AtomP>(cp));
    }
    for (AtomP ap : atoms) {
        long z = 0;
        double v[4];
        if (!(l = TSgetFileLine(&len, fi)) || !intAndNumbers(l, &z, v, 4) || z < 0 || z > 255) return syntax();
        I(ap, element) = static_cast<int32_t>(z);
        if (!kvorcoord::setXYZ(ap, xyz, v[1] * kBohrToAngstrom, v[2] * kBohrToAngstrom, v[3] * kBohrToAngstrom, errf))
            return 0;
    }

    // the orbital line, then one volume per orbital
    if (!(l = TSgetFileLine(&len, fi))) return syntax();
    char *end = nullptr;
    const long m = strtol(l, &end, 10);
    if (end == l || m < 1 || m > kMaxOrbitals) return syntax();
    if (!plausibleGrid(fi, n, m)) return syntax();
    const double cells = double(n[0]) * double(n[1]) * double(n[2]);
    std::vector<PropAccess> vols(static_cast<size_t>(m));
    for (long k = 0; k < m; ++k) {
        PropAccess &pac = vols[static_cast<size_t>(k)];
        TSinitPac(&pac, errf);
        // instance 1 is E_VOLUME itself, so that the first orbital is the volume writers take
        const std::string name = k ? "E_VOLUME/" + std::to_string(k + 1) : std::string("E_VOLUME");
        if (!TSattachProp(code(name.c_str()), ep, 0, errf, &pac)) return 0;
        Dimensionality *box = hangBox(pac);
        if (!box) return TSerror(errf, 1);
        for (int a = 0; a < 3; ++a) {
            box->lowbounds[a] = origin[a];
            box->highbounds[a] = origin[a] + double(n[a] - 1) * step[a];
        }
        if (!setDims(slotValue(ep, pac), pac.ps, n[0], n[1], n[2])) return TSerror(errf, 1);
    }

    // values: orbitals fastest, then z, y and x, which is the volumes' own index order
    const size_t total = static_cast<size_t>(cells) * static_cast<size_t>(m);
    size_t j = 0;
    while ((l = TSgetFileLine(&len, fi)) != nullptr) {
        const char *p = l;
        for (;;) {
            while (isspace(static_cast<unsigned char>(*p))) ++p;
            if (!*p) break;
            double v = strtod(p, &end);
            if (end == p) return syntax();
            p = end;
            if (j < total) {
                const PropAccess &pac = vols[j % static_cast<size_t>(m)];
                if (!setElement(slotValue(ep, pac), pac.ps, static_cast<int>(j / static_cast<size_t>(m)), v))
                    return syntax();
            }
            ++j;
        }
    }

    TSsetEnsPropsValid(ep);
    for (PropAccess &pac : vols) TSlockPropInPac(&pac);
    fi->status.rc++;
    fi->status.eor = EOR_DATASET;
    return atoms.empty() ? 1 : TSgetConnectivity(ep, 0, errf);
}

KVOR_MODULE_EXPORT int TSwriteGausscube(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, ChemobjP cp) {
    if (!cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess vol, element, type, xyz, method, name;
    TSinitPacs(errf, &vol, &element, &type, &xyz, &method, &name, nullptr);
    if (!needVolume(ep, wh, errf, &vol)) return 0;
    if (ep->a.first && (!TSneed(A_ELEMENT, ep, 0, errf, &element) || !TSneed(A_TYPE, ep, 0, errf, &type) ||
                        !TSneed(A_XYZ, ep, PCF_MAGICFILTER, errf, &xyz)))
        return 0;
    auto text = [&](PropCode pid, PropAccess *pac) -> std::string {
        if (!TSneedValid(pid, ep, nullptr, pac)) return "???";
        const char *s = V(ep, *pac).s;
        std::string t = s ? s : "???";
        for (char &c : t)
            if (c == '\n' || c == '\r') c = ' ';
        return t;
    };
    std::vector<std::pair<int, std::array<float, 3>>> atoms;
    if (ep->a.first) {
        TSpacGetMagicBits(&xyz);
        for (ChemobjP a = ep->a.first; a; a = a->next) {
            std::array<float, 3> c{};
            const bool set = (a->ok[xyz.slot] & FILTER_STATUS_NONDEF) != 0;
            if (I(a, type) != 1 || !set || !kvorcoord::getXYZ(reinterpret_cast<AtomP>(a), xyz, c.data())) continue;
            atoms.emplace_back(I(a, element), c);
        }
    }
    PropValueP v = slotValue(ep, vol);
    long n[3];
    for (int k = 0; k < 3; ++k) n[k] = dimSize(v, vol.ps, k);
    double low[3] = {0, 0, 0}, step[3] = {0, 0, 0};
    if (const Dimensionality *box = boxOf(vol)) {
        for (int k = 0; k < 3; ++k) {
            low[k] = box->lowbounds[k];
            // a single plane has no step; it is written as 0
            step[k] = n[k] > 1 ? (box->highbounds[k] - box->lowbounds[k]) / double(n[k] - 1) : 0;
        }
    }
    using kvorcoord::writeLine;
    if (!writeLine(fi, errf, "%s", text(E_METHOD, &method).c_str()) || !writeLine(fi, errf, "%s", text(E_NAME, &name).c_str()) ||
        !writeLine(fi, errf, "%5d%12.6f%12.6f%12.6f", -static_cast<int>(atoms.size()), low[0], low[1], low[2]) ||
        !writeLine(fi, errf, "%5u%12.6f%12.6f%12.6f", unsigned(n[0]), step[0], 0.0, 0.0) ||
        !writeLine(fi, errf, "%5u%12.6f%12.6f%12.6f", unsigned(n[1]), 0.0, step[1], 0.0) ||
        !writeLine(fi, errf, "%5u%12.6f%12.6f%12.6f", unsigned(n[2]), 0.0, 0.0, step[2]))
        return 0;
    for (const auto &[z, c] : atoms)
        if (!writeLine(fi, errf, "%5d%12.6f%12.6f%12.6f%12.6f", z, double(z), c[0] * kAngstromToBohr,
                       c[1] * kAngstromToBohr, c[2] * kAngstromToBohr))
            return 0;
    if (!writeLine(fi, errf, "%5d%5d", 1, 1)) return 0;
    const long total = n[0] * n[1] * n[2];
    std::string line;
    int onLine = 0;
    char buf[64];
    for (long i = 0; i < total; ++i) {
        double d = 0;
        if (!getElement(v, vol.ps, static_cast<int>(i), &d)) return 0;
        snprintf(buf, sizeof buf, "%13.5E", d);
        line += buf;
        ++onLine;
        // six values to a line, and each run of nz values starts a line of its own
        if (onLine == 6 || (i + 1) % n[2] == 0 || i + 1 == total) {
            if (!writeLine(fi, errf, "%s", line.c_str())) return 0;
            line.clear();
            onLine = 0;
        }
    }
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab gausscube_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("GAUSSCUBE", "1.0", 898905600, 131, "`Gaussian cube' file format extension"),
    .official = const_cast<char *>("F_GAUSSCUBE"),
    .recog = const_cast<char *>("gausscube,cube"),
    .mimetype = const_cast<char *>("chemical/x-gaussian-cube"),
    .suftyp = {{const_cast<char *>("cub"), FILE_VOLUME}},
    .skip_function = TSskipGausscube,
    .read_record_function = TSreadGausscube,
    .write_record_function = TSwriteGausscube,
    .check_function = TScheckGausscube,
    .flags = FFLAG_NOCHARGE | FFLAG_SINGLERECORD,
};
