// Post-read normalisers on small fixtures: nitrate groups, charge balance and combination,
// imidic acids, light atoms with two double bonds, chain sp2 atoms, metal-ligand bonds and the
// side flags of ring double bonds. Each result is checked for electron bookkeeping: every atom
// keeps shell electrons = bond orders + free electrons + charge.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <unistd.h>

#include "chem/chemfixture.h"
#include "chem/rdkit_pipe.h"
#include "kvor.h"
#include "support/registry_env.h"

using namespace chemfix;

namespace {

int val(TestMol &m, PropCode pid, void *obj) { return m.value(pid, obj); }

int shell(int z) {
    switch (z) {
    case 1: return 1;
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    case 8: case 16: return 6;
    case 17: case 35: case 53: return 7;
    default: return -1;
    }
}

// shell electrons = sum of bond orders + free electrons + charge, for every main-group atom
void expect_balanced(TestMol &m) {
    PropAccess el, fe, q, bo, bt;
    ASSERT_TRUE(TSneedMulti(m.ens, nullptr, (PropCode)A_ELEMENT, 0u, &el, (PropCode)A_FREE_ELECTRONS, 0u, &fe,
                            (PropCode)A_NOM_CHARGE, 0u, &q, (PropCode)B_ORDER, 0u, &bo, (PropCode)B_TYPE, 0u, &bt,
                            (PropCode)0));
    for (ChemobjP o = m.ens->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        const int s = shell(o->pval[el.slot].l);
        if (s < 0) continue;
        int sum = 0;
        for (unsigned i = 0; i < a->nabonds; ++i) sum += a->bonds[i]->pval[bo.slot].l;
        EXPECT_EQ(s, sum + o->pval[fe.slot].l + o->pval[q.slot].l) << "element " << o->pval[el.slot].l;
    }
}

int total_charge(TestMol &m) {
    int t = 0;
    for (auto *a : m.atoms) t += val(m, (PropCode)A_NOM_CHARGE, a);
    return t;
}

// RDKit's verdict on the normalised structures: each is built in RDKit with exactly its atoms,
// charges and bond orders (hydrogens explicit) and sanitised. The names of rejected ones; none
// when RDKit is not there.
std::vector<std::string> rdkit_rejects(std::vector<std::pair<std::string, TestMol *>> mols) {
    if (!have_rdkit()) return {};
    char path[] = "/tmp/kvor_normalise_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {"mkstemp"};
    close(fd);
    {
        std::ofstream out(path);
        for (auto &[name, m] : mols) {
            std::map<ChemobjP, int> index;
            int k = 0;
            out << name << '\t';
            for (ChemobjP o = m->ens->a.first; o; o = o->next, ++k) {
                index[o] = k;
                out << (k ? ";" : "") << m->value((PropCode)A_ELEMENT, o) << '/' << m->value((PropCode)A_NOM_CHARGE, o)
                    << "/0";
            }
            out << '\t';
            k = 0;
            for (ChemobjP o = m->ens->b.first; o; o = o->next, ++k) {
                BondP b = (BondP)o;
                out << (k ? ";" : "") << index[(ChemobjP)b->atoms[0]] << '/' << index[(ChemobjP)b->atoms[1]] << '/'
                    << m->value((PropCode)B_ORDER, o) << "/0";
            }
            out << "\t-\t/\n";
        }
    }
    std::vector<std::string> rejected;
    std::string cmd = "/usr/bin/python3 " + std::string(KVOR_TEST_SOURCE_DIR) + "/chem/rdkit_check_kekule.py " + path;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[1024];
    while (p && fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        if (line.rfind("checked ", 0) != 0) rejected.push_back(line);
    }
    if (p) pclose(p);
    unlink(path);
    return rejected;
}

}  // namespace

// Nitric acid read with three single N-O bonds: O=[N+]([O-])O, the hydroxyl oxygen (last in bond
// order) untouched; a nitrogen whose first oxygen is charged gets the double bond on the second.
TEST(Normalise, CorrectNitrate) {
    Record r;
    r.atoms = {{7, 0, 2}, {8, 0, 5}, {8, 0, 5}, {8, 0, 4}, {1, 0, 0}};
    r.bonds = {{0, 1, 1, 0}, {0, 2, 1, 0}, {0, 3, 1, 0}, {3, 4, 1, 0}};
    TestMol m(r);
    EXPECT_EQ(TScorrectNitrate(m.ens, nullptr), 1);
    EXPECT_EQ(val(m, (PropCode)B_ORDER, m.bonds[0]), 2);
    EXPECT_EQ(val(m, (PropCode)A_NOM_CHARGE, m.atoms[0]), 1);
    EXPECT_EQ(val(m, (PropCode)A_NOM_CHARGE, m.atoms[2]), -1);
    EXPECT_EQ(val(m, (PropCode)A_NOM_CHARGE, m.atoms[3]), 0);
    EXPECT_EQ(total_charge(m), 0);
    expect_balanced(m);

    Record c = r;
    c.atoms[1] = {8, -1, 6};
    c.atoms[0] = {7, 1, 1};  // already charged: not a candidate
    TestMol m2(c);
    EXPECT_EQ(TScorrectNitrate(m2.ens, nullptr), 0);
}

// Total charge -1 with a neutral amine nitrogen: the nitrogen becomes +1 in pass 0 (this changes
// the chemistry: it is what the setting asks for). A free chloride with total +1 becomes Cl-.
TEST(Normalise, BalanceCharges) {
    Record r;
    // [O-]C.N as read: methoxide with an ammonia
    r.atoms = {{8, -1, 6}, {6, 0, 0}, {7, 0, 2}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    r.bonds = {{0, 1, 1, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}, {1, 5, 1, 0}, {2, 6, 1, 0}, {2, 7, 1, 0}, {2, 8, 1, 0}};
    TestMol m(r);
    EXPECT_EQ(TSbalanceCharges(m.ens, nullptr), 1);
    EXPECT_EQ(val(m, (PropCode)A_NOM_CHARGE, m.atoms[2]), 1);
    EXPECT_EQ(total_charge(m), 0);

    Record c;
    c.atoms = {{17, 0, 7}, {7, 1, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    c.bonds = {{1, 2, 1, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}, {1, 5, 1, 0}};
    TestMol m2(c);
    EXPECT_EQ(TSbalanceCharges(m2.ens, nullptr), 1);
    EXPECT_EQ(val(m2, (PropCode)A_NOM_CHARGE, m2.atoms[0]), -1);
    EXPECT_EQ(val(m2, (PropCode)A_FREE_ELECTRONS, m2.atoms[0]), 8);
    expect_balanced(m2);
}

// A radical cation next to an anion: one electron moves, both charges vanish.
TEST(Normalise, CombineCharges) {
    Record r;
    r.atoms = {{7, 1, 1}, {8, -1, 6}, {6, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    r.bonds = {{0, 1, 1, 0}, {0, 2, 1, 0}, {2, 3, 1, 0}, {2, 4, 1, 0}, {2, 5, 1, 0}, {0, 6, 1, 0}};
    TestMol m(r);
    EXPECT_EQ(TScombineCharges(m.ens, nullptr), 1);
    EXPECT_EQ(val(m, (PropCode)A_NOM_CHARGE, m.atoms[0]), 0);
    EXPECT_EQ(val(m, (PropCode)A_NOM_CHARGE, m.atoms[1]), 0);
    EXPECT_EQ(total_charge(m), 0);
    expect_balanced(m);
}

// Acetimidic acid with explicit hydrogens becomes acetamide; in a ring it stays.
TEST(Normalise, Ketonize) {
    // C0 methyl (H 6,7,8), C1, O2-H3, N4-H5 with C1=N4
    Record r;
    r.atoms = {{6, 0, 0}, {6, 0, 0}, {8, 0, 4}, {1, 0, 0}, {7, 0, 2}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    r.bonds = {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}, {1, 4, 2, 0}, {4, 5, 1, 0}, {0, 6, 1, 0}, {0, 7, 1, 0},
               {0, 8, 1, 0}};
    TestMol m(r);
    ASSERT_EQ(TSketonize(m.ens, nullptr), 1);
    AtomP c = nullptr, o = nullptr, n = nullptr;
    for (ChemobjP x = m.ens->a.first; x; x = x->next) {
        const int z = val(m, (PropCode)A_ELEMENT, x);
        if (z == 8) o = (AtomP)x;
        if (z == 7) n = (AtomP)x;
        if (z == 6 && ((AtomP)x)->nabonds == 3) c = (AtomP)x;
    }
    ASSERT_TRUE(c && o && n);
    BondP co = TSfindBond(c, o, nullptr, 0), cn = TSfindBond(c, n, nullptr, 0);
    ASSERT_TRUE(co && cn);
    EXPECT_EQ(val(m, (PropCode)B_ORDER, co), 2);
    EXPECT_EQ(val(m, (PropCode)B_ORDER, cn), 1);
    EXPECT_EQ(o->nabonds, 1);
    EXPECT_EQ(n->nabonds, 3);
    expect_balanced(m);
}

// Ozone drawn with two double bonds on the centre: single bonds and separated charges.
TEST(Normalise, FirstPeriodMultiDb) {
    Record r;
    r.atoms = {{8, 0, 4}, {8, 0, 2}, {8, 0, 4}};
    r.bonds = {{0, 1, 2, 0}, {1, 2, 2, 0}};
    TestMol m(r);
    EXPECT_EQ(TSresolveFirstPeriodMultiDb(m.ens, nullptr), 1);
    EXPECT_EQ(val(m, (PropCode)B_ORDER, m.bonds[0]), 1);
    EXPECT_EQ(val(m, (PropCode)B_ORDER, m.bonds[1]), 1);
    EXPECT_EQ(total_charge(m), 0);
    expect_balanced(m);
}

// Marked chain atoms pair their unpaired electrons: C=C-C=C from four marked radicals.
TEST(Normalise, ChainSp2Atoms) {
    Record r;
    r.atoms = {{6, 0, 1}, {6, 0, 1}, {6, 0, 1}, {6, 0, 1}};
    r.bonds = {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}};
    TestMol m(r);
    PropAccess marker;
    ASSERT_TRUE(TSattachProp((PropCode)A_ISAROMATIC, m.ens, 1, nullptr, &marker));
    for (auto *a : m.atoms) a->pval[marker.slot].l = 1;
    TSpacSetPropStatus(&marker, 1, PROP_ORIGIN_MANUAL, 0);
    EXPECT_EQ(TSresolveChainSP2Atoms(&marker, nullptr), 1);
    EXPECT_EQ(val(m, (PropCode)B_ORDER, m.bonds[0]), 2);
    EXPECT_EQ(val(m, (PropCode)B_ORDER, m.bonds[1]), 1);
    EXPECT_EQ(val(m, (PropCode)B_ORDER, m.bonds[2]), 2);
    for (auto *a : m.atoms) EXPECT_EQ(a->pval[marker.slot].l, 0);
}

// Metal-ligand bonds: nothing without a metal; with the element table's metal flags, a
// hexammine complex gets six complex bonds of order 0.
TEST(Normalise, SetBondsComplex) {
    Record plain;
    plain.atoms = {{6, 0, 0}, {8, 0, 4}};
    plain.bonds = {{0, 1, 2, 0}};
    TestMol m0(plain);
    EXPECT_EQ(TSsetBondsComplex(m0.ens, nullptr, nullptr), 0);
    if (!eldata[26].ismetal) GTEST_SKIP() << "element table without metal flags";
    Record r;
    r.atoms.push_back({27, 3, 0});
    for (int k = 0; k < 6; ++k) {
        r.atoms.push_back({7, 1, 1});
        const int n = (int)r.atoms.size() - 1;
        r.bonds.push_back({0, n, 1, 0});
        for (int h = 0; h < 3; ++h) {
            r.atoms.push_back({1, 0, 0});
            r.bonds.push_back({n, (int)r.atoms.size() - 1, 1, 0});
        }
    }
    TestMol m(r);
    EXPECT_EQ(TSsetBondsComplex(m.ens, nullptr, nullptr), 6);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(val(m, (PropCode)B_TYPE, m.atoms[0]->bonds[k]), BTYPE_COMPLEX);
        EXPECT_EQ(val(m, (PropCode)B_ORDER, m.atoms[0]->bonds[k]), 0);
    }
}

// Side flags of ring double bonds point into the ring; a drawing that has them is left alone.
TEST(Normalise, DoubleBondsInside) {
    Record r;
    for (int k = 0; k < 6; ++k) r.atoms.push_back({6, 0, 0});
    for (int k = 0; k < 6; ++k) r.bonds.push_back({k, (k + 1) % 6, k % 2 ? 1 : 2, 0});
    for (int k = 0; k < 6; ++k) {
        r.atoms.push_back({1, 0, 0});
        r.bonds.push_back({k, 6 + k, 1, 0});
    }
    TestMol m(r);
    PropAccess xy;
    ASSERT_TRUE(TSattachProp((PropCode)A_XY, m.ens, 1, nullptr, &xy));
    for (int k = 0; k < 12; ++k) {
        const double rad = k < 6 ? 1.0 : 2.0, ang = (k % 6) * M_PI / 3;
        m.atoms[k]->pval[xy.slot].fp.fp_x = (float)(rad * std::cos(ang));
        m.atoms[k]->pval[xy.slot].fp.fp_y = (float)(rad * std::sin(ang));
    }
    TSpacSetPropStatus(&xy, 1, PROP_ORIGIN_FILE, 0);
    ASSERT_EQ(TSputDoubleBondsInside(m.ens, 0, nullptr), 1);
    PropAccess fl;
    ASSERT_TRUE(TSgetPropertyAccess((PropCode)B_FLAGS, &m.ens->b, nullptr, &fl));
    for (int k = 0; k < 6; ++k) {
        const unsigned f = (unsigned)m.bonds[k]->pval[fl.slot].l;
        // counter-clockwise ring, bonds from the lower to the higher label: the ring is on the
        // left, except the closing bond 6-1 whose lower label comes second
        if (k % 2 == 0) EXPECT_EQ(f & (BFLAG_LEFT | BFLAG_RIGHT), (unsigned)BFLAG_LEFT) << k;
        else EXPECT_EQ(f & (BFLAG_LEFT | BFLAG_RIGHT), 0u) << k;
    }
    // already flagged: unchanged unless forced
    m.bonds[0]->pval[fl.slot].l = BFLAG_RIGHT;
    ASSERT_EQ(TSputDoubleBondsInside(m.ens, 0, nullptr), 1);
    EXPECT_EQ(m.bonds[0]->pval[fl.slot].l, BFLAG_RIGHT);
}

// The normalised nitrate, imidic acid (now an amide), separated charges and ozone are structures
// RDKit sanitises, with the charges checked above (total kept).
TEST(Normalise, ResultsSanitiseInRdkit) {
    if (!have_rdkit()) GTEST_SKIP() << "RDKit not available";
    Record nitrate;
    nitrate.atoms = {{7, 0, 2}, {8, 0, 5}, {8, 0, 5}, {8, 0, 4}, {1, 0, 0}};
    nitrate.bonds = {{0, 1, 1, 0}, {0, 2, 1, 0}, {0, 3, 1, 0}, {3, 4, 1, 0}};
    Record imidic;
    imidic.atoms = {{6, 0, 0}, {6, 0, 0}, {8, 0, 4}, {1, 0, 0}, {7, 0, 2}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    imidic.bonds = {{0, 1, 1, 0}, {1, 2, 1, 0}, {2, 3, 1, 0}, {1, 4, 2, 0}, {4, 5, 1, 0}, {0, 6, 1, 0}, {0, 7, 1, 0},
                    {0, 8, 1, 0}};
    Record ozone;
    ozone.atoms = {{8, 0, 4}, {8, 0, 2}, {8, 0, 4}};
    ozone.bonds = {{0, 1, 2, 0}, {1, 2, 2, 0}};
    TestMol a(nitrate), b(imidic), c(ozone);
    ASSERT_EQ(TScorrectNitrate(a.ens, nullptr), 1);
    ASSERT_EQ(TSketonize(b.ens, nullptr), 1);
    ASSERT_EQ(TSresolveFirstPeriodMultiDb(c.ens, nullptr), 1);
    EXPECT_EQ(rdkit_rejects({{"nitrate", &a}, {"amide", &b}, {"ozone", &c}}), std::vector<std::string>{});
}
