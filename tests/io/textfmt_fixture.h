/* Test helpers for the system's own text formats: reading a text or file record by record with a
 * given read scope, writing ensembles in a format, and a per-record snapshot (atoms in sequence
 * order with element, charge, isotope and coordinates, bonds by sequence numbers, data items by
 * their original names, the E_HASHY code) for comparing a record with its copy. */
#ifndef KVOR_TESTS_TEXTFMT_FIXTURE_H
#define KVOR_TESTS_TEXTFMT_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/coord_fixture.h"

namespace textfmt_test {

using binrec_test::Recorder;
using coord_test::Records;
using coord_test::Temp;

inline std::string peer(const char *rel) { return coord_test::peer(rel); }

/* The format (and subtype) a file of the text is recognised as; -1 when it cannot be opened. */
inline int formatOf(const std::string &text, FileSubType *subtype = nullptr) {
    binrec_test::initRegistry();
    Temp f(text, ".txt");
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
    if (!fi) return -1;
    const int fmt = fi->fmt;
    if (subtype) *subtype = fi->fsubtype;
    TScloseFile(fi, 1);
    return fmt;
}

/* Every record of a file with the read scope and flags given; errf collects the messages. */
inline void readFile(const std::string &path, Records &out, ReadScope scope = READ_ENS, unsigned rflags = 0,
                     ErrorFuncP errf = nullptr, int maxrecords = 100000) {
    coord_test::readAll(path, out, errf, maxrecords, [&](ReadHint &rh) {
        rh.readscope = scope;
        rh.rflags |= rflags;
    });
}

inline void readText(const std::string &text, const char *suffix, Records &out, ReadScope scope = READ_ENS,
                     unsigned rflags = 0, ErrorFuncP errf = nullptr) {
    Temp f(text, suffix);
    readFile(f.path, out, scope, rflags, errf);
}

/* Writes the ensembles to a new file of the format (hint adjusts the file's write hint); the text. */
inline std::string writeFile(const std::string &path, const std::vector<EnsP> &ens, FileFormat fmt,
                             const std::function<void(WriteHint &)> &hint = nullptr, ErrorFuncP errf = nullptr,
                             int *failures = nullptr) {
    binrec_test::initRegistry();
    FileInfo *fi = TSopenFile(path.c_str(), "w", nullptr, 0, errf);
    if (!fi) return "";
    TSsetFileFormat(fi, fmt, errf);
    if (hint) hint(fi->writehint);
    for (EnsP ep : ens)
        if (!TSwriteRecord(fi, errf, nullptr, ep) && failures) ++*failures;
    TScloseFile(fi, 1);
    return coord_test::fileText(path);
}

inline std::string writeText(const std::vector<EnsP> &ens, FileFormat fmt, const char *suffix,
                             const std::function<void(WriteHint &)> &hint = nullptr, ErrorFuncP errf = nullptr) {
    Temp f("", suffix);
    return writeFile(f.path, ens, fmt, hint, errf);
}

/* An ensemble from a SMILES text (the caller destroys it). */
inline EnsP smiles(const char *text) {
    binrec_test::initRegistry();
    return TSdecodeSmiles(nullptr, text, nullptr, 0, 0, 0);
}

/* The object at a list position (from 0). */
inline ChemobjP nth(ControlP ctl, int k) {
    ChemobjP o = ctl->first;
    while (o && k-- > 0) o = o->next;
    return o;
}

/* Values of a property, or a fallback when it is not valid (never computed here). */
inline long ival(EnsP ep, ChemobjP obj, PropCode pid, long fallback = -99999) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneedValid(pid, ep, nullptr, &pac) || !obj || pac.slot >= obj->pvslot_alloc) return fallback;
    return obj->pval[pac.slot].l;
}
inline std::string sval(EnsP ep, ChemobjP obj, PropCode pid) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneedValid(pid, ep, nullptr, &pac) || !obj || pac.slot >= obj->pvslot_alloc || !obj->pval[pac.slot].s)
        return "<none>";
    return obj->pval[pac.slot].s;
}
inline int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

/* ---- Snapshots ---- */

struct AtomRec {
    int element = 0, charge = 0, isotope = 0;
    float x = 0, y = 0;
    bool coords = false;
    bool operator==(const AtomRec &) const = default;
};

struct Snapshot {
    std::vector<AtomRec> atoms;                         /* by sequence number */
    std::vector<std::tuple<int, int, int>> bonds;       /* normal bonds: seq, seq, order */
    std::map<std::string, std::string> items;           /* data items by original name */
    std::string name;
    uint32_t hash[2] = {0, 0};
    bool otherBonds = false;                            /* bonds of other types (complexes) */
    int maxNeighbours = 0;
};

inline Snapshot snapshot(EnsP ep, bool withHash = true) {
    Snapshot s;
    PropAccess el, q, iso, xy, seq, bt, bo, name, hy;
    TSinitPacs(nullptr, &el, &q, &iso, &xy, &seq, &bt, &bo, &name, &hy, nullptr);
    if (!TSneed(A_ELEMENT, ep, 0, nullptr, &el) || !TSneed(A_NOM_CHARGE, ep, 0, nullptr, &q) ||
        !TSneed(A_SEQ_NUMBER, ep, 0, nullptr, &seq))
        return s;
    const bool hiso = TSneedValid(A_ISOTOPE, ep, nullptr, &iso), hxy = TSneedValid(A_XY, ep, nullptr, &xy);
    std::vector<std::pair<int, AtomRec>> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        AtomRec r;
        r.element = a->pval[el.slot].l;
        r.charge = static_cast<signed char>(a->pval[q.slot].l);
        r.isotope = hiso ? a->pval[iso.slot].l : 0;
        if (hxy && a->pval[xy.slot].fp.fp_x != 123456.0f) {
            r.coords = true;
            r.x = a->pval[xy.slot].fp.fp_x;
            r.y = a->pval[xy.slot].fp.fp_y;
        }
        atoms.emplace_back(a->pval[seq.slot].l, r);
        s.maxNeighbours = std::max<int>(s.maxNeighbours, reinterpret_cast<AtomP>(a)->nabonds);
    }
    std::sort(atoms.begin(), atoms.end(), [](auto &x, auto &y) { return x.first < y.first; });
    for (auto &p : atoms) s.atoms.push_back(p.second);
    if (ep->b.n && TSneed(B_TYPE, ep, 0, nullptr, &bt) && TSneed(B_ORDER, ep, 0, nullptr, &bo)) {
        for (ChemobjP b = ep->b.first; b; b = b->next) {
            BondP bp = reinterpret_cast<BondP>(b);
            if (b->pval[bt.slot].l != BTYPE_NORMAL || bp->nbatoms != 2) {
                s.otherBonds = true;
                continue;
            }
            int i = reinterpret_cast<ChemobjP>(bp->atoms[0])->pval[seq.slot].l;
            int j = reinterpret_cast<ChemobjP>(bp->atoms[1])->pval[seq.slot].l;
            if (i > j) std::swap(i, j);
            s.bonds.emplace_back(i, j, b->pval[bo.slot].l);
        }
        std::sort(s.bonds.begin(), s.bonds.end());
    }
    ControlP e = &ep->e;
    for (unsigned k = 0; k < e->status.pvslot_alloc; ++k) {
        PropDesc &pd = e->propdesc[k];
        if (!pd.ref || !(pd.status & PD_VALID) || !(pd.ref->pflags & PFLAG_SYNTHETIC) || pd.ref->pvtype != P_STRING)
            continue;
        const char *orig = pd.ref->porigname ? pd.ref->porigname : pd.ref->bio.name;
        const char *v = reinterpret_cast<ChemobjP>(ep)->pval[k].s;
        s.items[orig] = v ? v : "";
    }
    if (TSneedValid(E_NAME, ep, nullptr, &name) && ep->pval[name.slot].s) s.name = ep->pval[name.slot].s;
    if (withHash && TSneed(E_HASHY, ep, 0, nullptr, &hy)) {
        s.hash[0] = ep->pval[hy.slot].h.l;
        s.hash[1] = ep->pval[hy.slot].h.h;
    }
    return s;
}

}  // namespace textfmt_test

#endif
