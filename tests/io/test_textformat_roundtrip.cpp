// Real molecules through the system's own text formats: the 1,000 PubChem records and the 1,025
// solubility records (with their data items) written as native ASCII, RVL, SMD 5, 441 and CHIRON,
// read back and compared record by record with what each format holds (atoms, charges, isotopes,
// bonds, coordinates, data items and the E_HASHY code).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "io/textfmt_fixture.h"

using namespace textfmt_test;

namespace {

/* Under the sanitizers every fourth record goes through the formats (the optimised build takes
 * them all), so that the test stays short there. */
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStride = 4;
#else
constexpr size_t kStride = 1;
#endif

const char *kSources[] = {"rdkit/Regress/Data/mols.1000.sdf.gz", "rdkit/Docs/Book/data/solubility.train.sdf"};

/* The originals of both sources, read once. */
struct Originals {
    Records recs[2];
    std::vector<EnsP> sample[2];
    std::vector<Snapshot> snaps[2];
    Originals() {
        for (int s = 0; s < 2; ++s) {
            readFile(peer(kSources[s]), recs[s], READ_ENS);
            for (size_t i = 0; i < recs[s].ens.size(); i += kStride) {
                sample[s].push_back(recs[s].ens[i]);
                snaps[s].push_back(snapshot(recs[s].ens[i]));
            }
        }
    }
};

Originals &originals() {
    static Originals *o = new Originals();
    return *o;
}

/* Reports the first few differing records of a source and counts them. */
struct Mismatches {
    const char *source;
    int count = 0;
    void add(size_t rec, const std::string &what) {
        if (++count <= 3) ADD_FAILURE() << source << " record " << rec * kStride + 1 << ": " << what;
    }
};

bool sameAtoms(const Snapshot &a, const Snapshot &b, double coordTolerance) {
    if (a.atoms.size() != b.atoms.size()) return false;
    for (size_t i = 0; i < a.atoms.size(); ++i) {
        const AtomRec &x = a.atoms[i], &y = b.atoms[i];
        if (x.element != y.element || x.charge != y.charge || x.isotope != y.isotope || x.coords != y.coords)
            return false;
        if (coordTolerance >= 0 && (std::fabs(x.x - y.x) > coordTolerance || std::fabs(x.y - y.y) > coordTolerance))
            return false;
    }
    return true;
}

/* Coordinates equal up to a uniform scale and a shift (a drawing placed in another box). */
bool similarDrawing(const Snapshot &a, const Snapshot &b) {
    if (a.atoms.size() < 2) return true;
    double ax0 = a.atoms[0].x, ay0 = a.atoms[0].y, bx0 = b.atoms[0].x, by0 = b.atoms[0].y;
    /* the scale from the atom farthest from the first */
    double far = 0, scale = 0;
    for (size_t i = 1; i < a.atoms.size(); ++i) {
        const double da = std::hypot(a.atoms[i].x - ax0, a.atoms[i].y - ay0);
        if (da > far) far = da, scale = std::hypot(b.atoms[i].x - bx0, b.atoms[i].y - by0) / da;
    }
    if (scale <= 0) return true;
    for (size_t i = 0; i < a.atoms.size(); ++i) {
        const double ex = bx0 + scale * (a.atoms[i].x - ax0), ey = by0 + scale * (a.atoms[i].y - ay0);
        /* display units are whole numbers: 1/2730 of a bond length */
        if (std::fabs(ex - b.atoms[i].x) > 2e-3 || std::fabs(ey - b.atoms[i].y) > 2e-3) return false;
    }
    return true;
}

void roundTrip(FileFormat fmt, const char *suffix, ReadScope scope,
               const std::function<bool(const Snapshot &)> &holds,
               const std::function<void(const Snapshot &, const Snapshot &, size_t, Mismatches &)> &compare) {
    Originals &o = originals();
    for (int s = 0; s < 2; ++s) {
        ASSERT_GE(o.recs[s].ens.size(), 1000u) << kSources[s];
        Temp out("", suffix);
        int failures = 0;
        writeFile(out.path, o.sample[s], fmt, nullptr, nullptr, &failures);
        EXPECT_EQ(failures, 0) << kSources[s];
        Records back;
        readFile(out.path, back, scope);
        EXPECT_EQ(back.failed, 0) << kSources[s];
        ASSERT_EQ(back.ens.size(), o.sample[s].size()) << kSources[s];
        Mismatches m{kSources[s]};
        for (size_t i = 0; i < back.ens.size(); ++i) {
            const Snapshot &orig = o.snaps[s][i];
            if (!holds(orig)) continue;
            compare(orig, snapshot(back.ens[i]), i, m);
        }
        EXPECT_EQ(m.count, 0) << kSources[s] << ": records that differ";
    }
}

void fullCompare(const Snapshot &a, const Snapshot &b, size_t i, Mismatches &m, bool items) {
    if (!sameAtoms(a, b, 0)) m.add(i, "atoms");
    if (a.bonds != b.bonds) m.add(i, "bonds");
    if (a.hash[0] != b.hash[0] || a.hash[1] != b.hash[1]) m.add(i, "E_HASHY");
    if (a.name != b.name) m.add(i, "name " + a.name + " / " + b.name);
    if (items && a.items != b.items) m.add(i, "data items");
}

}  // namespace

TEST(TextRoundTrip, BothSourcesCarryTheirDataItems) {
    // Otherwise the comparisons of data items below would compare nothing.
    Originals &o = originals();
    for (int s = 0; s < 2; ++s) {
        size_t with = 0;
        for (const Snapshot &snap : o.snaps[s]) with += snap.items.size() >= 3;
        EXPECT_EQ(with, o.snaps[s].size()) << kSources[s];
    }
}

TEST(TextRoundTrip, NativeAsciiHoldsEverything) {
    roundTrip(FILE_TASCII, ".tvk", READ_ENS, [](const Snapshot &) { return true; },
              [](const Snapshot &a, const Snapshot &b, size_t i, Mismatches &m) { fullCompare(a, b, i, m, true); });
}

TEST(TextRoundTrip, RvlHoldsNormalBondsAndEveryDataItem) {
    // The BONDS block holds normal bonds only: the one record with complex (metal) bonds is left out.
    int complexes = 0;
    for (EnsP ep : originals().recs[1].ens) complexes += snapshot(ep, false).otherBonds;
    EXPECT_EQ(complexes, 1);
    roundTrip(FILE_RVL, ".rvl", READ_ENS, [](const Snapshot &s) { return !s.otherBonds; },
              [](const Snapshot &a, const Snapshot &b, size_t i, Mismatches &m) { fullCompare(a, b, i, m, true); });
}

TEST(TextRoundTrip, Smd5HoldsTheStructureAndADrawingInItsBox) {
    roundTrip(FILE_SMD, ".smd", READ_ENS, [](const Snapshot &s) { return !s.otherBonds; },
              [](const Snapshot &a, const Snapshot &b, size_t i, Mismatches &m) {
                  if (!sameAtoms(a, b, -1)) m.add(i, "atoms");
                  if (a.bonds != b.bonds) m.add(i, "bonds");
                  if (a.hash[0] != b.hash[0] || a.hash[1] != b.hash[1]) m.add(i, "E_HASHY");
                  if (!similarDrawing(a, b)) m.add(i, "drawing");
              });
}

TEST(TextRoundTrip, Format441HoldsUpToFourNeighbours) {
    roundTrip(FILE_441, ".441", READ_ENS, [](const Snapshot &s) { return !s.otherBonds && s.maxNeighbours <= 4; },
              [](const Snapshot &a, const Snapshot &b, size_t i, Mismatches &m) {
                  if (!sameAtoms(a, b, 5.1e-5)) m.add(i, "atoms");
                  if (a.bonds != b.bonds) m.add(i, "bonds");
                  if (a.hash[0] != b.hash[0] || a.hash[1] != b.hash[1]) m.add(i, "E_HASHY");
                  if (a.name != b.name) m.add(i, "name");
              });
}

namespace {

/* What a CHIRON record keeps of an ensemble, in list order: the atoms (all, or with kept only
 * those that are no hydrogen, have no bonds, carry an isotope or lie at a wedge) with element,
 * charge and coordinates rounded to whole numbers, and the normal bonds between them. */
struct Drawing {
    bool ok = false;
    std::vector<std::tuple<int, int, long, long>> atoms;
    std::set<std::tuple<int, int, int>> bonds;
};

Drawing drawingOf(EnsP e, bool kept) {
    Drawing d;
    PropAccess el, q, xy, bo, bt, fl, iso;
    TSinitPacs(nullptr, &el, &q, &xy, &bo, &bt, &fl, &iso, nullptr);
    if (!(TSneed(A_ELEMENT, e, 0, nullptr, &el) && TSneed(A_NOM_CHARGE, e, 0, nullptr, &q) &&
          TSneed(A_XY, e, 0, nullptr, &xy) && TSneed(B_ORDER, e, 0, nullptr, &bo) && TSneed(B_TYPE, e, 0, nullptr, &bt)))
        return d;
    const bool flags = kept && TSneedValid(B_FLAGS, e, nullptr, &fl), isotopes = kept && TSneedValid(A_ISOTOPE, e, nullptr, &iso);
    auto keep = [&](ChemobjP x) {
        AtomP ap = reinterpret_cast<AtomP>(x);
        if (!kept || x->pval[el.slot].l != 1 || !ap->nabonds || (isotopes && x->pval[iso.slot].l)) return true;
        for (int k = 0; flags && k < ap->nabonds; ++k)
            if (reinterpret_cast<ChemobjP>(ap->bonds[k])->pval[fl.slot].l) return true;
        return false;
    };
    std::map<ChemobjP, int> index;
    for (ChemobjP x = e->a.first; x; x = x->next) {
        if (!keep(x)) continue;
        index[x] = static_cast<int>(d.atoms.size());
        d.atoms.emplace_back(x->pval[el.slot].l, static_cast<signed char>(x->pval[q.slot].l),
                             std::lround(x->pval[xy.slot].fp.fp_x), std::lround(x->pval[xy.slot].fp.fp_y));
    }
    for (ChemobjP x = e->b.first; x; x = x->next) {
        BondP bp = reinterpret_cast<BondP>(x);
        if (x->pval[bt.slot].l != BTYPE_NORMAL) continue;
        auto i1 = index.find(reinterpret_cast<ChemobjP>(bp->atoms[0])), i2 = index.find(reinterpret_cast<ChemobjP>(bp->atoms[1]));
        if (i1 == index.end() || i2 == index.end()) continue;
        d.bonds.emplace(std::min(i1->second, i2->second), std::max(i1->second, i2->second), x->pval[bo.slot].l);
    }
    d.ok = true;
    return d;
}

}  // namespace

TEST(TextRoundTrip, ChironHoldsHeavyAtomsAndWholeNumberCoordinates) {
    Originals &o = originals();
    for (int s = 0; s < 2; ++s) {
        Temp out("", ".cif");
        int failures = 0;
        writeFile(out.path, o.sample[s], FILE_CIF, nullptr, nullptr, &failures);
        EXPECT_EQ(failures, 0);
        Records back;
        readFile(out.path, back, READ_ENS);
        ASSERT_EQ(back.ens.size(), o.sample[s].size()) << kSources[s];
        Mismatches m{kSources[s]};
        for (size_t i = 0; i < back.ens.size(); ++i) {
            const Drawing a = drawingOf(o.sample[s][i], true), b = drawingOf(back.ens[i], false);
            ASSERT_TRUE(a.ok);
            if (!b.ok) m.add(i, "properties");
            if (a.atoms != b.atoms) m.add(i, "atoms");
            if (a.bonds != b.bonds) m.add(i, "bonds");
        }
        EXPECT_EQ(m.count, 0) << kSources[s];
    }
}
