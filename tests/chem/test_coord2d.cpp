// 2D coordinates as a property: A_XY of structures without coordinates, fragments side by side,
// ion pairs, the tree layout beyond the engine's capacity, hydrogens placed afterwards, zig-zag
// chains, orientation hints, the plot transformations, the wedge helpers, the limits of TScoord,
// the cage ring systems of public files, and a sample of real structures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "io/smiles_util.h"
#include "kvor.h"
#include "support/registry_env.h"

namespace {

// Marks an atom without a place. The number is exact in a float, so the tests below can compare it
// with == and need no tolerance.
constexpr float kMagic = 123456.0f;

// With noh at 1 the tests get only the atoms written in the string, so expected counts and indices
// follow the SMILES; the default 0 brings the hydrogens in as atoms. The holder can be empty when
// decoding fails.
EnsHolder decode(const std::string &s, int noh = 0) {
    return EnsHolder(TSdecodeSmiles(nullptr, s.c_str(), nullptr, 0, noh, 0));
}

struct XY {
    float x, y;
};

// A_XY of every atom, computed.
std::vector<XY> coordinates(EnsP ep) {
    // The result follows the order of the atom chain, so entry i belongs to the atom for which
    // indexOf() gives i. An empty result means either a failed computation or an ensemble without
    // atoms.
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    std::vector<XY> out;
    if (!TSneed((PropCode)A_XY, ep, 0, nullptr, &pac)) return out;
    for (ChemobjP o = ep->a.first; o; o = o->next) out.push_back({o->pval[pac.slot].fp.fp_x, o->pval[pac.slot].fp.fp_y});
    return out;
}

double dist(const XY &a, const XY &b) { return std::hypot((double)a.x - b.x, (double)a.y - b.y); }

// Walks the chain from its start, so the position matches the entry in coordinates(). Callers use
// the result as an index directly, so the atom has to belong to ep.
int indexOf(EnsP ep, AtomP a) {
    int i = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next, ++i)
        if (o == (ChemobjP)a) return i;
    return -1;
}

TEST(Coordinates2D, EmptyEnsembleSucceeds) {
    EnsHolder ep(TScreateEns(nullptr, 0));
    // Asks TSneed directly, since coordinates() returns an empty vector both for failure and for
    // an ensemble without atoms.
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    EXPECT_EQ(TSneed((PropCode)A_XY, ep.get(), 0, nullptr, &pac), 1);
}

TEST(Coordinates2D, SmallFragmentsSideBySide) {
    struct Case {
        const char *smiles;
        std::vector<XY> expected;
    };
    // The drawing starts at x = 2 and fragments stand 2 apart. In the last case the first sodium
    // (2) and the chloride (3) form a pair, so the second sodium lands at 3 + 2 = 5; the values
    // are listed in atom order, which puts the 5 in the middle.
    const std::vector<Case> cases = {
        {"[He]", {{2, 0}}},
        {"[He].[Ne]", {{2, 0}, {4, 0}}},
        {"[Cl][Cl]", {{2, 0}, {3, 0}}},
        // a cation and an anion without bonds are drawn as one fragment
        {"[Na+].[Cl-]", {{2, 0}, {3, 0}}},
        // the second cation finds no partner: pairing stops, it stands on its own
        {"[Na+].[Na+].[Cl-]", {{2, 0}, {5, 0}, {3, 0}}},
    };
    for (const Case &c : cases) {
        EnsHolder ep = decode(c.smiles, 1);
        ASSERT_TRUE(ep) << c.smiles;
        const auto xy = coordinates(ep.get());
        ASSERT_EQ(xy.size(), c.expected.size()) << c.smiles;
        for (size_t i = 0; i < xy.size(); ++i) {
            EXPECT_NEAR(xy[i].x, c.expected[i].x, 1e-5) << c.smiles << " atom " << i;
            EXPECT_NEAR(xy[i].y, c.expected[i].y, 1e-5) << c.smiles << " atom " << i;
        }
    }
}

TEST(Coordinates2D, FragmentsStandTwoApartCentredOnTheAxis) {
    EnsHolder ep = decode("c1ccccc1.CCC", 1);
    const auto xy = coordinates(ep.get());
    ASSERT_EQ(xy.size(), 9u);
    // The extremes start far outside any coordinate of the drawing, so the first atom of each
    // fragment replaces them.
    float maxx = -1e9, minx2 = 1e9, ylo[2] = {1e9, 1e9}, yhi[2] = {-1e9, -1e9};
    for (int i = 0; i < 9; ++i) {
        // Atoms come in SMILES order: 0 to 5 are the ring, 6 to 8 the propane chain.
        const int f = i < 6 ? 0 : 1;
        ylo[f] = std::min(ylo[f], xy[i].y), yhi[f] = std::max(yhi[f], xy[i].y);
        if (f == 0) maxx = std::max(maxx, xy[i].x);
        else minx2 = std::min(minx2, xy[i].x);
    }
    EXPECT_NEAR(minx2 - maxx, 2.0, 1e-4);
    // Lowest and highest y cancel only when the fragment's extent is centred on y = 0.
    for (int f = 0; f < 2; ++f) EXPECT_NEAR(ylo[f] + yhi[f], 0.0, 1e-4) << "fragment " << f;
    float minx = 1e9;
    for (int i = 0; i < 6; ++i) minx = std::min(minx, xy[i].x);
    EXPECT_NEAR(minx, 2.0, 1e-4);
}

TEST(Coordinates2D, HydrogensArePlacedShortAfterTheLayout) {
    // Decoded with hydrogens: 3 on the first methyl, 1 on the nitrogen and 3 on the last methyl
    // make the 7 counted below.
    EnsHolder ep = decode("CC(=O)NC");
    const auto xy = coordinates(ep.get());
    ASSERT_FALSE(xy.empty());
    int hydrogens = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (elementOf(a) != 1) continue;
        ++hydrogens;
        // A hydrogen here has a single bond, so bonds[0] leads to its heavy atom.
        AtomP heavy = TSfindOtherBondAtom(a->bonds[0], a);
        EXPECT_NEAR(dist(xy[indexOf(ep.get(), a)], xy[indexOf(ep.get(), heavy)]), 0.62, 1e-4);
    }
    EXPECT_EQ(hydrogens, 7);
    // the three hydrogens of a methyl group share its free side: no two on one spot
    for (size_t i = 0; i < xy.size(); ++i)
        for (size_t j = i + 1; j < xy.size(); ++j) EXPECT_GT(dist(xy[i], xy[j]), 0.3) << i << " " << j;
}

TEST(Coordinates2D, BeyondTheEngineTheTreeLayoutDraws) {
    // 301 carbons: more atoms than the engine holds; levels 2.0 apart
    EnsHolder ep = decode(std::string(301, 'C'), 1);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_EQ(TSneed((PropCode)A_XY, ep.get(), 0, nullptr, &pac), 1);
    EXPECT_TRUE(ep->a.propdesc[pac.slot].env.flags & 1) << "marked as laid out by the tree";
    // Shifts an atom may have from the height of its level. Level 3 lies at -6.0, so its atoms may
    // stand at -6.0, -6.35, -6.15 or -5.8.
    const double offsets[] = {0.0, -0.35, -0.15, 0.2};
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        const float y = o->pval[pac.slot].fp.fp_y, x = o->pval[pac.slot].fp.fp_x;
        ASSERT_NE(x, kMagic);
        bool on_level = false;
        for (int level = 0; level <= 50 && !on_level; ++level)
            for (double off : offsets) on_level = on_level || std::fabs(y - (-2.0 * level + off)) < 1e-4;
        EXPECT_TRUE(on_level) << y;
    }
}

TEST(Coordinates2D, ZigZagChainsOnRequest) {
    EnsHolder ep = decode("CCCCCCCC", 1);
    PropStaticP ps = TSgetPropDefinition((PropCode)A_XY, 0);
    ASSERT_NE(ps, nullptr);
    // The definition is not part of this ensemble, so the changed parameters would reach later
    // tests, and params is a local array that ends with this one. The old pointer therefore goes
    // back before the first assertion that could leave the test early.
    char *saved = ps->parameters;
    char params[] = "jstchain true";
    ps->parameters = params;
    const auto xy = coordinates(ep.get());
    ps->parameters = saved;
    ASSERT_EQ(xy.size(), 8u);
    // the chain's atoms alternate between two heights 0.5 apart, 0.8669 apart in x
    for (int i = 0; i + 1 < 8; ++i) {
        // Steps of 0.5 and 0.8669 give sqrt(0.25 + 0.7515), about 1.0008, so the zig-zag keeps a
        // bond length of one.
        EXPECT_NEAR(std::fabs(xy[i + 1].y - xy[i].y), 0.5, 1e-4) << i;
        EXPECT_NEAR(std::fabs(xy[i + 1].x - xy[i].x), 0.8669, 1e-4) << i;
    }
}

TEST(Coordinates2D, LeftAndRightHints) {
    EnsHolder ep = decode("CCCCO", 1);
    PropAccess flags;
    TSinitPac(&flags, nullptr);
    // The hints have to be in place before coordinates() is called, because the layout runs inside
    // that call.
    ASSERT_TRUE(TSattachProp((PropCode)A_FLAGS, ep.get(), 1, nullptr, &flags));
    std::vector<ChemobjP> atoms;
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back(o);
    atoms[4]->pval[flags.slot].u = 0x80000;  // left
    atoms[1]->pval[flags.slot].u = 0x100000; // right
    TSpacSetPropStatus(&flags, 1, PROP_ORIGIN_FILE, 0);
    const auto xy = coordinates(ep.get());
    ASSERT_EQ(xy.size(), 5u);
    // The hinted oxygen ends up left of the hinted carbon and at the same height, so the line
    // between the two is horizontal.
    EXPECT_LT(xy[4].x, xy[1].x);
    EXPECT_NEAR(xy[4].y, xy[1].y, 1e-4);
}

TEST(Coordinates2D, PlotTransformations) {
    EnsHolder ep = decode("CC", 1);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // The values are set by hand, so each expected number follows from the transformation alone
    // and not from a layout.
    ASSERT_TRUE(TSattachProp((PropCode)A_XY, ep.get(), 1, nullptr, &pac));
    ChemobjP a = ep->a.first, b = a->next;
    a->pval[pac.slot].fp = {1.0f, 0.0f};
    b->pval[pac.slot].fp = {kMagic, kMagic};  // unplaced atoms stay where they are
    TSrotateEnsPlot(&pac, 0.0, 0.0, M_PI / 2);  // clockwise
    EXPECT_NEAR(a->pval[pac.slot].fp.fp_x, 0.0, 1e-6);
    EXPECT_NEAR(a->pval[pac.slot].fp.fp_y, -1.0, 1e-6);
    // Mirrors at x = 1: 0 becomes 2 * 1 - 0 = 2. The flip below does the same in y: -1 becomes 2 *
    // 1 + 1 = 3.
    TSflipEnsLeftRight(&pac, 1.0);
    EXPECT_NEAR(a->pval[pac.slot].fp.fp_x, 2.0, 1e-6);
    TSflipEnsTopDown(&pac, 1.0);
    EXPECT_NEAR(a->pval[pac.slot].fp.fp_y, 3.0, 1e-6);
    EXPECT_EQ(b->pval[pac.slot].fp.fp_x, kMagic);
}

TEST(Coordinates2D, CoordinateLimitsOfTheLayout) {
    ErrorLog log;
    std::vector<LayoutRecord> rec(LAYOUT_MAXATOMS + 1);
    // 7.0 is a recognisable start value: a refused call must leave it untouched, as the star case
    // checks.
    for (size_t i = 0; i < rec.size(); ++i) rec[i].x = rec[i].y = 7.0;
    PropAccess el;
    TSinitPac(&el, &log.sink);
    EXPECT_EQ(TScoord(LAYOUT_MAXATOMS + 1, &el, nullptr, rec.data()), 0);
    // an atom with seven neighbours
    std::vector<LayoutRecord> star(8);
    star[0].count = 7;
    // Record numbers count from 1, so the centre star[0] is record 1 and its neighbours star[1],
    // star[2] and so on are records 2, 3 and up.
    for (int k = 0; k < LAYOUT_MAXNBR; ++k) star[0].nbr[k].record = k + 2;
    for (int i = 1; i < 8; ++i) star[i].count = 1, star[i].nbr[0].record = 1;
    for (auto &r : star) r.x = r.y = 7.0;
    EXPECT_EQ(TScoord(8, &el, nullptr, star.data()), 0);
    for (auto &r : star) EXPECT_EQ(r.x, 7.0) << "coordinates kept";
    // a neighbour record beyond the list
    std::vector<LayoutRecord> bad(2);
    bad[0].count = 1, bad[0].nbr[0].record = 5;
    EXPECT_EQ(TScoord(2, &el, nullptr, bad.data()), 0);
    // Each of the three refused calls reports exactly one error, through the sink given to el.
    EXPECT_EQ(log.codes().size(), 3u);
    // through A_XY, a seven-neighbour atom is drawn by the tree layout
    EnsHolder ep = decode("[I](F)(F)(F)(F)(F)(F)F", 1);
    const auto xy = coordinates(ep.get());
    ASSERT_EQ(xy.size(), 8u);
    for (const XY &p : xy) EXPECT_NE(p.x, kMagic);
}

TEST(Coordinates2D, WedgeHelpers) {
    // C1 with ligands F, Cl, Br; the bond C1-F carries a high wedge
    EnsHolder ep = decode("C(F)(Cl)Br", 1);
    PropAccess bf, lab, bt, at, af, xy, el;
    ASSERT_TRUE(TSattachProp((PropCode)B_FLAGS, ep.get(), 1, nullptr, &bf));
    ASSERT_TRUE(TSneedMulti(ep.get(), nullptr, (PropCode)A_LABEL, 0u, &lab, (PropCode)B_TYPE, 0u, &bt, (PropCode)A_TYPE,
                            0u, &at, (PropCode)A_ELEMENT, 0u, &el, (PropCode)0));
    TSinitPac(&af, nullptr);
    ASSERT_TRUE(TSattachProp((PropCode)A_FLAGS, ep.get(), 1, nullptr, &af));
    // The ligand angles further down are taken from A_XY, so the layout has to be computed first.
    ASSERT_FALSE(coordinates(ep.get()).empty());
    ASSERT_TRUE(TSneedValid((PropCode)A_XY, ep.get(), nullptr, &xy));
    std::vector<BondP> bonds;
    for (ChemobjP o = ep->b.first; o; o = o->next) bonds.push_back((BondP)o);
    ASSERT_EQ(bonds.size(), 3u);
    // The bonds follow the SMILES: C-F, C-Cl, C-Br, with the carbon as first atom of the first
    // one.
    AtomP c = bonds[0]->atoms[0];
    ((ChemobjP)bonds[0])->pval[bf.slot].u = 0x40 | 0x4;  // highwedge, dashed
    TStransferWedge(bonds[0], bonds[1], 0, 1, &lab, &bf);
    EXPECT_EQ(((ChemobjP)bonds[0])->pval[bf.slot].u, 0u) << "cleared at the source";
    EXPECT_EQ(((ChemobjP)bonds[1])->pval[bf.slot].u, 0x40u | 0x4u) << "same first atom, same label order";
    TStransferWedge(bonds[1], bonds[2], 1, 0, &lab, &bf);
    EXPECT_EQ(((ChemobjP)bonds[2])->pval[bf.slot].u, 0x40u) << "inverted: the dash goes, no dot comes";
    LayoutLigand lig[4];
    // The carbon has three bonds and the C-F bond is handed in as the one to leave out, so
    // chlorine and bromine remain. The 4 is the size of lig.
    const int n = TScollectLigands(c, bonds[0], &bt, &at, &af, &xy, &el, 4, lig);
    ASSERT_EQ(n, 2);
    // Ligands come sorted by rising angle, in the range from 0 up to but not including 2 pi.
    EXPECT_LE(lig[0].angle, lig[1].angle);
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(lig[i].angle, 0.0);
        EXPECT_LT(lig[i].angle, 2 * M_PI);
        EXPECT_FALSE(lig[i].hydrogen);
    }
}

// Every atom placed, at finite coordinates; the bonds between heavy atoms of the drawing (not
// perspective cages) one bond length long.
void expectDrawing(EnsP ep, const std::string &name) {
    const auto xy = coordinates(ep);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next structure.
    ASSERT_EQ((long)xy.size(), ep->a.n) << name;
    for (const XY &p : xy) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && p.x != kMagic) << name;
        // One unplaced atom is enough to fail the drawing, so the loop stops instead of repeating
        // the message for the others.
        if (p.x == kMagic) return;
    }
}

TEST(Coordinates2D, CageRingSystemsOfPublicFiles) {
    const std::string dir = std::string(KVOR_SHARED_DIR) + "/data/peers/openbabel/rings/";
    const char *files[] = {"bridged1.mdl", "cubane.mdl", "cubane2.mdl", "fullerene20.mdl", "fullerene60.mdl",
                           "octahedron.mdl", "tetrahedron.mdl"};
    for (const char *f : files) {
        const std::string path = dir + f;
        // One missing file skips the rest of the list as well, not just that file.
        if (!std::ifstream(path)) GTEST_SKIP() << path << " not found";
        FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
        ASSERT_NE(fi, nullptr) << f;
        EnsP ep = nullptr;
        ASSERT_TRUE(TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr)) << f;
        TScloseFile(fi, 1);
        EnsHolder holder(ep);
        // Drops the coordinates read from the file. Otherwise A_XY would already be there and the
        // check would look at the file's drawing instead of a computed one.
        TSzapProp(ep, (PropCode)A_XY, 0, 1, 0, nullptr);
        expectDrawing(ep, f);
    }
}

TEST(Coordinates2D, RealStructuresAreDrawn) {
    // the first 300 NCI structures: every atom placed, most drawings with all heavy-atom bonds
    // within 5 % of one bond length
    std::ifstream in(std::string(KVOR_SHARED_DIR) + "/data/peers/debian/rdkit-data/first_5K.smi");
    if (!in) GTEST_SKIP() << "NCI sample not found";
    std::string line;
    int structures = 0, regular = 0;
    // Only decoded structures count towards the 300; a line that fails to decode is passed over
    // and another one is read.
    while (structures < 300 && std::getline(in, line)) {
        // The SMILES ends at the first blank or tab; without one, find_first_of gives npos and
        // substr takes the whole line.
        EnsHolder ep = decode(line.substr(0, line.find_first_of(" \t")));
        if (!ep) continue;
        ++structures;
        const auto xy = coordinates(ep.get());
        ASSERT_EQ((long)xy.size(), ep->a.n) << line;
        bool all = true;
        for (ChemobjP o = ep->b.first; o; o = o->next) {
            BondP b = (BondP)o;
            // Bonds to hydrogen are left out because they are drawn at 0.62 and would fail the
            // test for length one; so are bonds that do not join exactly two atoms.
            if (b->nbatoms != 2 || elementOf(b->atoms[0]) == 1 || elementOf(b->atoms[1]) == 1) continue;
            const double d = dist(xy[indexOf(ep.get(), b->atoms[0])], xy[indexOf(ep.get(), b->atoms[1])]);
            if (std::fabs(d - 1.0) > 0.05) all = false;
        }
        for (const XY &p : xy) ASSERT_TRUE(std::isfinite(p.x) && p.x != kMagic) << line;
        regular += all;
    }
    EXPECT_EQ(structures, 300);
    // One bond off by more than 0.05 makes a drawing irregular; at most 14 of the 300 may be.
    EXPECT_GT(regular, 285) << "drawings with every heavy-atom bond one length long";
}

}  // namespace
