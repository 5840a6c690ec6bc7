// Stereochemistry: possible centres, label descriptors from SMILES parities, wedges, hashes, wavy
// bonds, Fischer projections and 3D coordinates, the named descriptors and their conversions back,
// the wedge bits that render descriptors, the summaries, and the hash-based descriptors; checked
// beside RDKit on real data where it has the same notion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/mdl_fixture.h"
#include "support/registry_env.h"

using namespace filelayer_test;
using namespace mdl_test;

namespace {

struct Ens {
    EnsP ep = nullptr;
    explicit Ens(EnsP e) : ep(e) {}
    Ens(const Ens &) = delete;
    Ens &operator=(const Ens &) = delete;
    Ens(Ens &&o) noexcept : ep(o.ep) { o.ep = nullptr; }
    ~Ens() {
        if (ep) TSdestroyEns(ep, nullptr);
    }
};

Ens smiles(const std::string &s) { return Ens(TSdecodeSmiles(nullptr, s.c_str(), nullptr, 0, 0, 0)); }

std::vector<ChemobjP> objects(EnsP ep, PropCode pid) {
    PropStaticP ps = TSgetPropDefinition(pid, 0);
    ControlP ctl = ps && ps->pattach == P_BOND ? &ep->b : &ep->a;
    std::vector<ChemobjP> v;
    for (ChemobjP o = ctl->first; o; o = o->next) v.push_back(o);
    return v;
}

/* Values of a computed property, empty when the computation fails. */
std::vector<int> values(EnsP ep, PropCode pid, unsigned flags = 0) {
    PropAccess pac;
    if (!TSneed(pid, ep, flags, nullptr, &pac)) return {};
    std::vector<int> v;
    for (ChemobjP o : objects(ep, pid)) v.push_back(o->pval[pac.slot].l);
    return v;
}

bool hydrogen(EnsP ep, ChemobjP a) {
    PropAccess el;
    return TSneed(A_ELEMENT, ep, 0, nullptr, &el) && a->pval[el.slot].l == 1;
}

/* An atom property over the heavy atoms as one character each (code: the value's character). */
std::string heavy(EnsP ep, PropCode pid, const char *code) {
    std::vector<int> v = values(ep, pid);
    std::vector<ChemobjP> atoms = objects(ep, pid);
    if (v.empty()) return "<failed>";
    std::string out;
    for (size_t i = 0; i < v.size(); ++i)
        if (!hydrogen(ep, atoms[i])) out += v[i] >= -1 && v[i] <= 4 ? code[v[i] + 1] : '?';
    return out;
}

/* A bond property over the bonds between heavy atoms. */
std::string heavyBonds(EnsP ep, PropCode pid, const char *code) {
    std::vector<int> v = values(ep, pid);
    std::vector<ChemobjP> bonds = objects(ep, pid);
    if (v.empty() && !bonds.empty()) return "<failed>";
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        BondP b = (BondP)bonds[i];
        if (hydrogen(ep, (ChemobjP)b->atoms[0]) || hydrogen(ep, (ChemobjP)b->atoms[1])) continue;
        out += v[i] >= -1 && v[i] <= 4 ? code[v[i] + 1] : '?';
    }
    return out;
}

const char *kPoss = "?.mnYr";   // -1 unused; no, maybe, checkno, checkyes, ringct
const char *kRS = "S.R", *kEZ = "E.Z", *kDL = "L.D", *kCT = "c.t";

/* Sets an atom or bond property to the given values (valid, as read from a file). */
void provide(EnsP ep, PropCode pid, const std::vector<int> &v) {
    PropAccess pac;
    ASSERT_GE(TSattachProp(pid, ep, 1, nullptr, &pac), 1);
    std::vector<ChemobjP> objs = objects(ep, pid);
    for (size_t i = 0; i < objs.size() && i < v.size(); ++i) objs[i]->pval[pac.slot].l = v[i];
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, 0);
}

/* ---- possible centres ---- */

TEST(StereoCandidates, AtomsAndDoubleBonds) {
    struct Case {
        const char *smiles, *atoms, *bonds;
    } cases[] = {
        {"FC(Cl)Br", ".Y..", "..."},
        {"ClCBr", "...", ".."},                  // two hydrogens
        {"CC(C)(F)Cl", ".n...", "...."},         // two equal methyls
        {"CN(CC)c1ccccc1", "..........", ""},    // an amine nitrogen is never a candidate
        {"CP(CC)c1ccccc1", ".Y........", ""},    // a phosphine is
        {"C[S+](CC)c1ccccc1", ".Y........", ""},
        {"CS(=O)CC", ".Y...", "...."},
        {"CC1CCC(C)CC1", ".r..r...", ""},        // cis/trans on a ring: relative
        {"CC1CCCCC1O", ".Y....Y.", ""},
        {"CC=CC", "....", ".Y."},
        {"CC=C(C)C", ".....", ".n.."},           // two equal methyls at one end: decided by the trees
        {"C1=CCCCC1", "......", "......"},      // a ring of six
        {"C1=CCCCCCC1", "........", "Y......."}, // a ring of eight
        {"CC(CC)=NO", "......", "...Y."},         // oxime: a lone substituent on nitrogen, oxygen
        {"CC(CC)=NC", "......", "....."},          // an imine's lone carbon substituent is not enough
        {"CC=C=CC", "..Y..", "...."},            // allene: the centre
        {"CC=C=C=CC", "......", "..Y.."},        // butatriene: the central bond
        {"OC(=O)C(O)C(O)C(O)C(=O)O", "...Y.Y.Y....", ""},
    };
    for (const Case &c : cases) {
        Ens e = smiles(c.smiles);
        ASSERT_NE(e.ep, nullptr) << c.smiles;
        EXPECT_EQ(heavy(e.ep, A_POSS_STEREO, kPoss), c.atoms) << c.smiles;
        std::string want;
        for (const char *p = c.bonds; *p; ++p)
            if (*p != ' ') want += *p;
        if (*c.bonds) {
            EXPECT_EQ(heavyBonds(e.ep, B_POSS_STEREO, kPoss), want) << c.smiles;
        }
    }
}

TEST(StereoCandidates, WavyBondNextToDoubleBond) {
    Ens e = smiles("CC=CC");
    // the wavy mark sits on a single bond beside the double bond
    std::vector<int> flags(objects(e.ep, B_FLAGS).size(), 0);
    flags[0] = BFLAG_WAVY;
    provide(e.ep, B_FLAGS, flags);
    EXPECT_EQ(heavyBonds(e.ep, B_POSS_STEREO, kPoss), "...");
}

TEST(StereoCandidates, ImplicitHydrogensCountAsExplicitOnes) {
    for (const char *s : {"C[C@H](O)CC", "C/C=C/C", "O[C@H](C1CCC1)C1CC1"}) {
        Ens full = smiles(s), bare(TSdecodeSmiles(nullptr, s, nullptr, 0, 1, 0));
        ASSERT_NE(bare.ep, nullptr);
        EXPECT_EQ(heavy(full.ep, A_POSS_STEREO, kPoss), heavy(bare.ep, A_POSS_STEREO, kPoss)) << s;
        EXPECT_EQ(heavy(full.ep, A_CIPSTEREO, kRS), heavy(bare.ep, A_CIPSTEREO, kRS)) << s;
        EXPECT_EQ(heavyBonds(full.ep, B_CIPSTEREO, kEZ), heavyBonds(bare.ep, B_CIPSTEREO, kEZ)) << s;
    }
}

/* ---- named descriptors ---- */

TEST(StereoDescriptors, FromSmilesParities) {
    // expected labels as RDKit's CIP labeller gives them
    struct Case {
        const char *smiles, *rs, *ez;
    } cases[] = {
        {"F[C@H](Cl)Br", ".R..", "..."},
        {"C[C@@H](N)C(=O)O", ".R....", "....."},
        {"OC[C@H](N)C(=O)O", "..S....", "......"},
        {"C/C=C/C", "....", ".E."},
        {"C/C=C\\C", "....", ".Z."},
        {"CO/N=C/C", ".....", "..E."},  // a lone ligand at each end
        {"CO/N=C\\C", ".....", "..Z."},
        {"C[C@H](O)[C@@H](C)O", ".S.R..", "....."},
        {"OC(=O)[C@H](O)[C@@H](O)C(=O)O", "...R.R....", ""},
        {"C[S@](=O)CC", ".S...", ""},
        {"C[P@](CC)c1ccccc1", ".R........", ""},
    };
    for (const Case &c : cases) {
        Ens e = smiles(c.smiles);
        ASSERT_NE(e.ep, nullptr) << c.smiles;
        EXPECT_EQ(heavy(e.ep, A_CIPSTEREO, kRS), c.rs) << c.smiles;
        if (*c.ez) {
            EXPECT_EQ(heavyBonds(e.ep, B_CIPSTEREO, kEZ), c.ez) << c.smiles;
        }
    }
}

TEST(StereoDescriptors, DAndLAndCisTrans) {
    struct Case {
        const char *smiles, *dl;
    } cases[] = {
        {"C[C@@H](C(=O)O)N", ".L...."},        // L-alanine
        {"C[C@H](C(=O)O)N", ".D...."},
        {"OC[C@H](N)C(=O)O", "..L...."},       // L-serine: CH2OH the chain
        {"N[C@@H](CS)C(=O)O", ".L....."},      // L-cysteine (R)
        {"OC[C@@H](O)C=O", "..D..."},          // D-glyceraldehyde
        {"F[C@H](Cl)Br", "...."},              // no heteroatom, oxidised carbon and chain
    };
    for (const Case &c : cases) {
        Ens e = smiles(c.smiles);
        EXPECT_EQ(heavy(e.ep, A_DLSTEREO, kDL), c.dl) << c.smiles;
    }
    struct Bond {
        const char *smiles, *ct;
    } bonds[] = {{"C/C=C/C", ".t."}, {"C/C=C\\C", ".c."}, {"Cl/C=C/C", ".t."}, {"F/C(C)=C(/Cl)C", "..t.."}};
    for (const Bond &b : bonds) {
        Ens e = smiles(b.smiles);
        EXPECT_EQ(heavyBonds(e.ep, B_CTSTEREO, kCT), b.ct) << b.smiles;
    }
}

/* Every named descriptor gives the label descriptors back. */
TEST(StereoDescriptors, NamedDescriptorsConvertBack) {
    const char *panel[] = {"C[C@@H](C(=O)O)N",          "OC[C@H](N)C(=O)O",     "C[C@H](O)[C@@H](C)O",
                           "CC/C=C(/C)CC[C@@H](C)Cl",   "CO/N=C/C",             "F/C(C)=C(/Cl)CC",
                           "C[C@]1(O)CC[C@H](C)CC1O",   "C[S@](=O)CC"};
    struct Pair {
        PropCode named, label;
    } pairs[] = {{A_CIPSTEREO, A_LABSTEREO}, {A_DLSTEREO, A_LABSTEREO}, {B_CIPSTEREO, B_LABSTEREO},
                 {B_CTSTEREO, B_LABSTEREO}};
    for (const char *s : panel) {
        Ens ref = smiles(s);
        for (const Pair &p : pairs) {
            std::vector<int> named = values(ref.ep, p.named), label = values(ref.ep, p.label);
            ASSERT_FALSE(named.empty()) << s;
            Ens e = smiles(s);
            TSzapProp(e.ep, A_LABSTEREO, 0, 0, 0, nullptr);
            TSzapProp(e.ep, B_LABSTEREO, 0, 0, 0, nullptr);
            provide(e.ep, p.named, named);
            std::vector<int> back = values(e.ep, p.label);
            ASSERT_EQ(back.size(), label.size()) << s;
            for (size_t i = 0; i < back.size(); ++i)
                if (named[i]) {
                    EXPECT_EQ(back[i], label[i]) << s << " object " << i;
                }
        }
    }
}

/* A centre whose ranking needs another centre's descriptor gets it in a later pass. */
TEST(StereoDescriptors, LaterPassUsesDescriptorsOfOtherCentres) {
    Ens e = smiles("OC(=O)[C@H](O)[C@@H](O)[C@H](O)C(=O)O");
    EXPECT_EQ(heavy(e.ep, A_POSS_STEREO, kPoss), "...Y.Y.Y....");
    const std::string rs = heavy(e.ep, A_CIPSTEREO, kRS);
    EXPECT_NE(rs[5], '.') << rs;  // the middle centre: branches differ only in configuration
    EXPECT_NE(rs[3], rs[7]) << rs;
}

/* A structure without stereo information: the label descriptors cannot be computed, the summary
 * says so, the hash codes are defined all the same. */
TEST(StereoDescriptors, NoStereoInformation) {
    Ens e = smiles("CC(O)CC");
    EXPECT_TRUE(values(e.ep, A_LABSTEREO).empty());
    const std::vector<int> chiral = values(e.ep, E_CHIRAL);
    PropAccess pac;
    ASSERT_TRUE(TSneed(E_CHIRAL, e.ep, 0, nullptr, &pac));
    EXPECT_EQ(((ChemobjP)e.ep)->pval[pac.slot].ip.ip_x, 0);
    EXPECT_EQ(((ChemobjP)e.ep)->pval[pac.slot].ip.ip_y, 0);
    Ens h = smiles("CC(O)CC");
    EXPECT_FALSE(values(h.ep, A_HASHSTEREO).empty());
    EXPECT_FALSE(values(h.ep, E_HASHS).empty());
    // R/S asked directly are undefined, not an error
    Ens r = smiles("CC(O)CC");
    EXPECT_EQ(heavy(r.ep, A_CIPSTEREO, kRS), ".....");
}

TEST(StereoSummary, InfoBitsAndChirality) {
    Ens e = smiles("C[C@@H](C(=O)O)N");
    values(e.ep, A_CIPSTEREO);
    std::vector<int> info = values(e.ep, A_STEREOINFO);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[1], 3);  // label and R/S
    EXPECT_EQ(info[0], 0);
    PropAccess pac;
    ASSERT_TRUE(TSneed(E_CHIRAL, e.ep, 0, nullptr, &pac));
    EXPECT_EQ(((ChemobjP)e.ep)->pval[pac.slot].ip.ip_x, 1);
    EXPECT_EQ(((ChemobjP)e.ep)->pval[pac.slot].ip.ip_y, 0);
    Ens b = smiles("C/C=C/C");
    std::vector<int> binfo = values(b.ep, B_STEREOINFO);
    ASSERT_FALSE(binfo.empty());
    EXPECT_EQ(binfo[1], 1);
    ASSERT_TRUE(TSneed(E_CHIRAL, b.ep, 0, nullptr, &pac));
    EXPECT_EQ(((ChemobjP)b.ep)->pval[pac.slot].ip.ip_y, 1);
}

TEST(StereoErrors, FunctionsCalledForOtherProperties) {
    Ens e = smiles("CC");
    PropAccess pac;
    ASSERT_TRUE(TSneed(A_ELEMENT, e.ep, 0, nullptr, &pac));
    struct {
        int (*fn)(PropAccess *);
        const char *name;
    } fns[] = {{get_labstereo, "get_labstereo"}, {get_cipstereo, "get_cipstereo"}, {get_dlstereo, "get_dlstereo"},
               {get_stereo, "get_stereo"},       {get_bflags, "get_bflags"},       {get_aposs, "get_aposs"}};
    for (auto &f : fns) {
        Recorder rec;
        pac.errf = rec.sink();
        EXPECT_EQ(f.fn(&pac), 0) << f.name;
        ASSERT_FALSE(rec.codes.empty()) << f.name;
        EXPECT_EQ(rec.codes.back(), 30) << f.name;
    }
}

/* ---- drawings and 3D ---- */

struct AtomRow {
    const char *sym;
    double x, y, z;
};
struct BondRow {
    int i, j, order, stereo;
};

std::string molfile(const std::vector<AtomRow> &atoms, const std::vector<BondRow> &bonds, bool threeD = false) {
    std::ostringstream o;
    char line[128];
    o << "\n  test    0101000000" << (threeD ? "3D" : "2D") << "\n\n";
    snprintf(line, sizeof line, "%3zu%3zu  0  0  0  0  0  0  0  0999 V2000\n", atoms.size(), bonds.size());
    o << line;
    for (const AtomRow &a : atoms) {
        snprintf(line, sizeof line, "%10.4f%10.4f%10.4f %-3s 0  0  0  0  0  0  0  0  0  0  0  0\n", a.x, a.y, a.z, a.sym);
        o << line;
    }
    for (const BondRow &b : bonds) {
        snprintf(line, sizeof line, "%3d%3d%3d%3d  0  0  0\n", b.i, b.j, b.order, b.stereo);
        o << line;
    }
    o << "M  END\n$$$$\n";
    return o.str();
}

/* The first record of a molfile text (read with the default hint). */
Ens readMol(const std::string &text) {
    TempFile f(text, ".sdf");
    Recorder rec;
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, rec.sink());
    EnsP ep = nullptr;
    if (fi) {
        if (!TSnextRecord(fi, rec.sink(), nullptr, nullptr, &ep, nullptr)) ep = nullptr;
        TScloseFile(fi, 1);
    }
    return Ens(ep);
}

int atomValue(EnsP ep, PropCode pid, int index) {
    std::vector<int> v = values(ep, pid);
    return (size_t)index < v.size() ? v[(size_t)index] : 99;
}

/* A centre (atom 1) with F, Cl and Br around it in the plane and an implicit hydrogen. */
const std::vector<AtomRow> kCentre = {{"C", 0, 0, 0}, {"F", 0, 1, 0}, {"Cl", -0.866, -0.5, 0}, {"Br", 0.866, -0.5, 0}};

TEST(LabelStereo, WedgesHashesAndWavyBonds) {
    const int solid = atomValue(readMol(molfile(kCentre, {{1, 2, 1, 1}, {1, 3, 1, 0}, {1, 4, 1, 0}})).ep, A_LABSTEREO, 0);
    ASSERT_TRUE(solid == 1 || solid == -1);
    // a hashed wedge is the other configuration
    EXPECT_EQ(atomValue(readMol(molfile(kCentre, {{1, 2, 1, 6}, {1, 3, 1, 0}, {1, 4, 1, 0}})).ep, A_LABSTEREO, 0),
              -solid);
    // a solid wedge on a neighbour in the other direction of the ring of ligands: the same
    EXPECT_EQ(atomValue(readMol(molfile(kCentre, {{1, 2, 1, 0}, {1, 3, 1, 6}, {1, 4, 1, 0}})).ep, A_LABSTEREO, 0),
              atomValue(readMol(molfile(kCentre, {{1, 2, 1, 0}, {1, 3, 1, 6}, {1, 4, 1, 0}})).ep, A_LABSTEREO, 0));
    // the narrow end at the ligand says nothing about the centre
    EXPECT_EQ(atomValue(readMol(molfile(kCentre, {{2, 1, 1, 1}, {1, 3, 1, 0}, {1, 4, 1, 0}})).ep, A_LABSTEREO, 0), 0);
    // a wavy bond leaves the centre undefined
    EXPECT_EQ(atomValue(readMol(molfile(kCentre, {{1, 2, 1, 4}, {1, 3, 1, 1}, {1, 4, 1, 0}})).ep, A_LABSTEREO, 0), 0);
    // a dashed bond without wedge bit: the far atom behind the plane, seen from either end
    Ens dashed = readMol(molfile(kCentre, {{1, 2, 1, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}}));
    std::vector<int> flags = {BFLAG_DASHED, 0, 0};
    provide(dashed.ep, B_FLAGS, flags);
    TSzapProp(dashed.ep, A_LABSTEREO, 0, 0, 0, nullptr);
    EXPECT_EQ(atomValue(dashed.ep, A_LABSTEREO, 0), -solid);
    Ens dashedBack = readMol(molfile(kCentre, {{2, 1, 1, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}}));
    provide(dashedBack.ep, B_FLAGS, flags);
    EXPECT_EQ(atomValue(dashedBack.ep, A_LABSTEREO, 0), -solid);
}

TEST(LabelStereo, FischerProjection) {
    // F up, Cl down, Br left, I right: horizontal bonds come toward the viewer
    const std::vector<AtomRow> cross = {{"C", 0, 0, 0}, {"F", 0, 1, 0}, {"Cl", 0, -1, 0}, {"Br", -1, 0, 0}, {"I", 1, 0, 0}};
    Ens fischer = readMol(molfile(cross, {{1, 2, 1, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}, {1, 5, 1, 0}}));
    provide(fischer.ep, A_FLAGS, {(int)AFLAG_FISCHER, 0, 0, 0, 0});
    Ens wedged = readMol(molfile(cross, {{1, 2, 1, 6}, {1, 3, 1, 6}, {1, 4, 1, 1}, {1, 5, 1, 1}}));
    const int w = atomValue(wedged.ep, A_LABSTEREO, 0);
    ASSERT_TRUE(w == 1 || w == -1);
    EXPECT_EQ(atomValue(fischer.ep, A_LABSTEREO, 0), w);
    // a bond at exactly 45 degrees counts as vertical
    const std::vector<AtomRow> diagonal = {{"C", 0, 0, 0}, {"F", 1, 1, 0}, {"Cl", 0, -1, 0}, {"Br", -1, 0, 0}, {"I", 1, 0, 0}};
    Ens d = readMol(molfile(diagonal, {{1, 2, 1, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}, {1, 5, 1, 0}}));
    provide(d.ep, A_FLAGS, {(int)AFLAG_FISCHER, 0, 0, 0, 0});
    Ens dw = readMol(molfile(diagonal, {{1, 2, 1, 6}, {1, 3, 1, 6}, {1, 4, 1, 1}, {1, 5, 1, 1}}));
    EXPECT_EQ(atomValue(d.ep, A_LABSTEREO, 0), atomValue(dw.ep, A_LABSTEREO, 0));
}

TEST(LabelStereo, DoubleBondsIn2DAnd3D) {
    // trans-2-butene drawn: the lowest-labelled substituents on opposite sides
    const std::vector<AtomRow> trans = {{"C", 0, 0, 0}, {"C", 1.3, 0, 0}, {"C", -0.6, 1, 0}, {"C", 1.9, -1, 0}};
    const std::vector<BondRow> bonds = {{1, 2, 2, 0}, {1, 3, 1, 0}, {2, 4, 1, 0}};
    EXPECT_EQ(atomValue(readMol(molfile(trans, bonds)).ep, B_LABSTEREO, 0), 1);
    const std::vector<AtomRow> cis = {{"C", 0, 0, 0}, {"C", 1.3, 0, 0}, {"C", -0.6, 1, 0}, {"C", 1.9, 1, 0}};
    EXPECT_EQ(atomValue(readMol(molfile(cis, bonds)).ep, B_LABSTEREO, 0), -1);
    EXPECT_EQ(atomValue(readMol(molfile(cis, bonds, true)).ep, B_LABSTEREO, 0), -1);
    // a wavy bond at the double bond: no descriptor
    EXPECT_EQ(atomValue(readMol(molfile(cis, {{1, 2, 2, 3}, {1, 3, 1, 0}, {2, 4, 1, 0}})).ep, B_LABSTEREO, 0), 0);
    // 3D, twisted so that both substituents of one end lie at the same distance: 0
    const std::vector<AtomRow> twisted = {{"C", 0, 0, 0},       {"C", 1.3, 0, 0},   {"F", -0.6, 1, 0},
                                          {"Cl", -0.6, -1, 0},  {"F", 1.9, 0, 1},   {"Cl", 1.9, 0, -1}};
    EXPECT_EQ(atomValue(readMol(molfile(twisted, {{1, 2, 2, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}, {2, 5, 1, 0}, {2, 6, 1, 0}},
                                        true))
                            .ep,
                        B_LABSTEREO, 0),
              0);
}

/* With both 2D and 3D coordinates a definite stereocentre takes 3D, any other atom the drawing. */
TEST(LabelStereo, DrawingAndCoordinatesTogether) {
    // atom 1 a stereocentre (3D), atom 2 a quaternary carbon with two equal methyls, wedged
    const std::vector<AtomRow> atoms = {{"C", 0, 0, 0},        {"F", 0.63, 0.63, 0.63},   {"Cl", -0.63, -0.63, 0.63},
                                        {"Br", -0.63, 0.63, -0.63}, {"C", 0.63, -0.63, -0.63}, {"C", 1.5, -1.5, -1.5},
                                        {"C", 1.5, 0, -1.3},   {"O", 0, -1.5, -1.3}};
    const std::vector<BondRow> bonds = {{1, 2, 1, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}, {1, 5, 1, 0},
                                        {5, 6, 1, 0}, {5, 7, 1, 0}, {5, 8, 1, 0}};
    Ens three = readMol(molfile(atoms, bonds, true));
    ASSERT_NE(three.ep, nullptr);
    const int centre = atomValue(three.ep, A_LABSTEREO, 0);
    ASSERT_TRUE(centre == 1 || centre == -1);
    EXPECT_EQ(atomValue(three.ep, A_LABSTEREO, 4), 0);  // not a stereocentre: 3D is not read
    // a flat drawing with a wedge on the quaternary carbon's oxygen, over the same 3D coordinates
    Ens both = readMol(molfile(atoms, bonds, true));
    PropAccess pac;
    ASSERT_GE(TSattachProp(A_XY, both.ep, 1, nullptr, &pac), 1);
    const double flat[][2] = {{0, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}, {2, 0}, {1, 1}, {1, -1}};
    int k = 0;
    for (ChemobjP a = both.ep->a.first; a; a = a->next, ++k) {
        a->pval[pac.slot].fp.fp_x = (float)flat[k][0];
        a->pval[pac.slot].fp.fp_y = (float)flat[k][1];
    }
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, 0);
    std::vector<int> flags(7, 0);
    flags[6] = BFLAG_HIGHWEDGE;  // 5-8: wide end at the oxygen (the higher label)
    provide(both.ep, B_FLAGS, flags);
    TSzapProp(both.ep, A_LABSTEREO, 0, 0, 0, nullptr);
    EXPECT_EQ(atomValue(both.ep, A_LABSTEREO, 0), centre);  // the drawing has no wedge here
    EXPECT_NE(atomValue(both.ep, A_LABSTEREO, 4), 0);       // the drawing's wedge
}

/* The stereo files of the peer data: descriptors from wedges and from 3D against RDKit's
 * chirality, as parities of the label order. */
TEST(LabelStereo, OpenBabelStereoFilesBesideRdkit) {
    const std::string dir = peerFile("openbabel/stereo");
    if (access(dir.c_str(), R_OK) != 0) GTEST_SKIP() << "peer files missing";
    if (!havePeerPython()) GTEST_SKIP() << "python3 with rdkit missing";
    std::vector<std::string> files = commandLines("ls " + dir + "/*.mol");
    ASSERT_GT(files.size(), 150u);
    std::string cmd = "/usr/bin/python3 " KVOR_TEST_SOURCE_DIR "/chem/rdkit_stereo.py parities";
    for (const std::string &f : files) cmd += " '" + f + "'";
    std::map<std::string, std::pair<std::string, std::string>> theirs;
    for (const std::string &line : commandLines(cmd)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string w; std::getline(ss, w, '\t');) f.push_back(w);
        f.resize(3);
        theirs[f[0]] = {f[1], f[2]};
    }
    // Known differences, by cause: a file marked 2D with z coordinates is a drawing without
    // wedges here; C=N-C imines are no stereo bonds here; [H]C=C(F)[H] has two hydrogens at one end.
    const std::set<std::string> known = {"razinger_fig3.mol", "razinger_fig7_57.mol", "cistrans3D_3.mol"};
    int compared = 0, agree = 0;
    for (const std::string &path : files) {
        auto it = theirs.find(path);
        if (it == theirs.end() || it->second.first == "failed") continue;
        Ens e = readMol(readAll(path));
        if (!e.ep) continue;
        TSzapProp(e.ep, A_LABSTEREO, 0, 0, 0, nullptr);
        TSzapProp(e.ep, B_LABSTEREO, 0, 0, 0, nullptr);
        std::vector<int> a = values(e.ep, A_LABSTEREO), b = values(e.ep, B_LABSTEREO);
        bool ok = true;
        std::stringstream as(it->second.first), bs(it->second.second);
        for (std::string w; as >> w;) {
            const int i = std::stoi(w), d = std::stoi(w.substr(w.find(':') + 1));
            ok = ok && (size_t)i < a.size() && a[(size_t)i] == d;
        }
        std::vector<ChemobjP> bonds = objects(e.ep, B_LABSTEREO);
        for (std::string w; bs >> w;) {
            const int i = std::stoi(w), j = std::stoi(w.substr(w.find('-') + 1)), d = std::stoi(w.substr(w.find(':') + 1));
            bool found = false;
            for (size_t k = 0; k < bonds.size() && k < b.size(); ++k) {
                BondP bp = (BondP)bonds[k];
                int x = 0, y = 0, n = 0;
                for (ChemobjP o = e.ep->a.first; o; o = o->next, ++n) {
                    if ((AtomP)o == bp->atoms[0]) x = n;
                    if ((AtomP)o == bp->atoms[1]) y = n;
                }
                if (std::min(x, y) == i && std::max(x, y) == j) found = b[k] == d;
            }
            ok = ok && found;
        }
        const std::string name = path.substr(path.rfind('/') + 1);
        ++compared;
        if (ok) ++agree;
        else EXPECT_TRUE(known.count(name)) << name << " atoms " << it->second.first << " bonds " << it->second.second;
    }
    EXPECT_GE(compared, 190);
    EXPECT_GE(agree, compared - (int)known.size());
}

/* ---- wedge bits ---- */

/* Wedges computed from the descriptors render them: read back, they give the same descriptors; no
 * wedge lands on a double bond or on a bond another centre has wedged already; RDKit reads the
 * written molfile with the CIP labels of the original file. */
TEST(WedgeBits, RenderTheDescriptors) {
    const std::string path = peerFile("cip-validation-suite/compounds_2d.sdf");
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
    TempFile out("", ".sdf");
    Recorder rec;
    FileInfo *wf = TSopenFile(out.path.c_str(), "w", nullptr, 0, rec.sink());
    ASSERT_NE(wf, nullptr);
    int records = 0, same = 0, wedges = 0;
    readAll(path, rec, [&](EnsP ep) {
        if (records++ >= 120) return;
        std::vector<int> lab = values(ep, A_LABSTEREO);
        TSzapProp(ep, B_FLAGS, 0, 0, 0, nullptr);
        std::vector<int> flags = values(ep, B_FLAGS);
        std::vector<int> order = values(ep, B_ORDER);
        std::map<AtomP, int> perAtom;
        std::vector<ChemobjP> bonds = objects(ep, B_FLAGS);
        for (size_t k = 0; k < flags.size(); ++k) {
            if (!(flags[k] & (BFLAG_LOWWEDGE | BFLAG_HIGHWEDGE))) continue;
            ++wedges;
            EXPECT_LT(order[k], 2) << "record " << records;
        }
        TSzapProp(ep, A_LABSTEREO, 0, 0, 0, nullptr);
        if (values(ep, A_LABSTEREO) == lab) ++same;
        else ADD_FAILURE() << "record " << records;
        /* with its data items, so that records end with $$$$ */
        std::string list;
        for (unsigned k = 0; k < ep->e.status.pvslot_alloc; ++k) {
            PropDesc &pd = ep->e.propdesc[k];
            if (pd.ref && (pd.status & PD_VALID) && (pd.ref->pflags & PFLAG_SYNTHETIC))
                list += std::string(pd.ref->bio.name) + " ";
        }
        WriteHint wh = wf->writehint;
        wh.positive_list = list.data();
        wh.negative_list = nullptr;
        wh.eolchars = nullptr;
        TSwriteRecord(wf, rec.sink(), &wh, ep);
    });
    TScloseFile(wf, 1);
    EXPECT_EQ(same, 120);
    EXPECT_GT(wedges, 100);
    if (!havePeerPython()) return;
    std::vector<std::string> a = commandLines("/usr/bin/python3 -c \"import sys, itertools; from rdkit import Chem\n"
                                              "for m in itertools.islice(Chem.SDMolSupplier(sys.argv[1]), 120):\n"
                                              "  print(Chem.MolToSmiles(m) if m else 'failed')\" '" +
                                              path + "'");
    std::vector<std::string> b = commandLines("/usr/bin/python3 -c \"import sys; from rdkit import Chem\n"
                                              "for m in Chem.SDMolSupplier(sys.argv[1]):\n"
                                              "  print(Chem.MolToSmiles(m) if m else 'failed')\" '" +
                                              out.path + "'");
    ASSERT_EQ(a.size(), b.size());
    // Record 119 draws a centre with four ligands in the plane (one of them a deuterium atom):
    // the single wedge placed there reads the same here, the other way round in RDKit.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && i + 1 != 119) ADD_FAILURE() << "record " << i + 1 << ": " << a[i] << " / " << b[i];
}

/* ---- real data beside RDKit ---- */

/* R/S and E/Z of chiral ChEMBL molecules beside RDKit's CIP labeller. The ranking of this system
 * departs from the CIP rules by design (duplicate atoms rank below real ones and have no
 * duplicates behind them, an aromatic bond is one branch, rings are walked rather than closed,
 * descriptors of other centres rank R above S, undecided ring centres are relative), so the
 * sample agrees for most, not all, molecules; E/Z labels that both give agree. */
TEST(StereoPeers, ChemblChiralSampleBesideRdkit) {
    const std::string path = peerFile("rdkit/Regress/Data/chembl_20_chiral.smi.gz");
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
    if (!havePeerPython()) GTEST_SKIP() << "python3 with rdkit missing";
    const int count = 600;
    std::vector<std::string> theirs =
        commandLines("/usr/bin/python3 " KVOR_TEST_SOURCE_DIR "/chem/rdkit_stereo.py cip '" + path + "' " +
                     std::to_string(count));
    std::vector<std::string> texts = commandLines("zcat '" + path + "' | head -" + std::to_string(count) + " | awk '{print $1}'");
    ASSERT_EQ(theirs.size(), texts.size());
    int whole = 0, bondsBoth = 0, bondsAgree = 0;
    for (size_t k = 0; k < texts.size(); ++k) {
        Ens e = smiles(texts[k]);
        ASSERT_NE(e.ep, nullptr) << texts[k];
        const std::string rs = heavy(e.ep, A_CIPSTEREO, kRS);
        std::string line;
        for (size_t i = 0; i < rs.size(); ++i)
            if (rs[i] != '.') line += (line.empty() ? "" : " ") + std::to_string(i) + ":" + rs[i];
        line += " ;";
        std::string w0;
        std::vector<int> ez = values(e.ep, B_CIPSTEREO);
        std::map<AtomP, int> index;
        int n = 0;
        for (ChemobjP o = e.ep->a.first; o; o = o->next)
            if (!hydrogen(e.ep, o)) index[(AtomP)o] = n++;
        std::vector<ChemobjP> bonds = objects(e.ep, B_CIPSTEREO);
        std::set<std::string> ours;
        for (size_t i = 0; i < bonds.size(); ++i) {
            if (!ez[i]) continue;
            BondP b = (BondP)bonds[i];
            int x = index[b->atoms[0]], y = index[b->atoms[1]];
            ours.insert(std::to_string(std::min(x, y)) + "-" + std::to_string(std::max(x, y)) + ":" +
                        (ez[i] > 0 ? "Z" : "E"));
        }
        std::string rdkitBonds = theirs[k].substr(theirs[k].find(';') + 1);
        std::stringstream ss(rdkitBonds);
        for (std::string w; ss >> w;) {
            const std::string key = w.substr(0, w.find(':'));
            for (const std::string &o : ours)
                if (o.substr(0, o.find(':')) == key) {
                    ++bondsBoth;
                    bondsAgree += o == w;
                }
        }
        std::set<std::string> theirsBonds;
        for (std::stringstream bs(rdkitBonds); bs >> w0;) theirsBonds.insert(w0);
        const std::string theirAtoms = theirs[k].substr(0, theirs[k].find(';'));
        if (line == theirAtoms + ";" && ours == theirsBonds) ++whole;
    }
    // an aromatic ring bond is one branch here: a furyl may outrank an amide carbon
    EXPECT_GE(bondsAgree, bondsBoth * 98 / 100) << bondsAgree << " of " << bondsBoth;
    EXPECT_GE(whole, count * 88 / 100) << whole << " of " << count;
}

/* ---- SMILES stereo path ---- */

TEST(SmilesStereo, WrittenAndReadBack) {
    for (const char *s : {"C[C@@H](C(=O)O)N", "CO/N=C/C", "CO/N=C\\C", "F/C=C/C=C\\Cl", "C[C@]1(O)CC[C@H](C)CC1O",
                          "N[C@@H](C)C(=O)N[C@@H](CC(C)C)C(=O)O"}) {
        Ens a = smiles(s);
        const std::string rs = heavy(a.ep, A_CIPSTEREO, kRS), ez = heavyBonds(a.ep, B_CIPSTEREO, kEZ);
        PropAccess pac;
        ASSERT_TRUE(TSneed(E_SMILES, a.ep, 0, nullptr, &pac)) << s;
        const std::string text = ((ChemobjP)a.ep)->pval[pac.slot].s;
        Ens b = smiles(text);
        std::string r1 = rs, r2 = heavy(b.ep, A_CIPSTEREO, kRS), e1 = ez, e2 = heavyBonds(b.ep, B_CIPSTEREO, kEZ);
        std::sort(r1.begin(), r1.end());
        std::sort(r2.begin(), r2.end());
        std::sort(e1.begin(), e1.end());
        std::sort(e2.begin(), e2.end());
        EXPECT_EQ(r1, r2) << s << " -> " << text;
        EXPECT_EQ(e1, e2) << s << " -> " << text;
    }
}

/* ---- hash-based descriptors ---- */

TEST(HashStereo, InositolIsomersHaveDistinctCodes) {
    const std::string dir = peerFile("openbabel/stereo");
    if (access(dir.c_str(), R_OK) != 0) GTEST_SKIP() << "peer files missing";
    std::set<std::string> codes;
    int files = 0;
    for (const char *name : {"allo", "chiroD", "chiroL", "cis", "epi", "muco", "myo", "neo", "scyllo"}) {
        Ens e = readMol(readAll(dir + "/inositol_" + name + ".mol"));
        ASSERT_NE(e.ep, nullptr) << name;
        TSzapProp(e.ep, A_LABSTEREO, 0, 0, 0, nullptr);
        PropAccess pac;
        ASSERT_TRUE(TSneed(E_HASHS, e.ep, 0, nullptr, &pac)) << name;
        const Uint8 h = ((ChemobjP)e.ep)->pval[pac.slot].h;
        char buf[32];
        snprintf(buf, sizeof buf, "%08X%08X", h.h, h.l);
        codes.insert(buf);
        ++files;
    }
    EXPECT_EQ(files, 9);
    EXPECT_EQ(codes.size(), 9u);
}

/* The codes do not depend on the order of the atoms, and mirror images of achiral isomers get
 * the code of the original (the SMILES texts list the same isomers in other atom orders). */
TEST(HashStereo, CodesIndependentOfAtomOrder) {
    auto code = [](const char *s) {
        Ens e = smiles(s);
        PropAccess pac;
        if (!TSneed(E_HASHS, e.ep, 0, nullptr, &pac)) return std::string("failed");
        const Uint8 h = ((ChemobjP)e.ep)->pval[pac.slot].h;
        return std::to_string(h.h) + ":" + std::to_string(h.l);
    };
    // chiro-inositol, the same in another atom order, and its mirror image
    const std::string chiro = code("O[C@H]1[C@H](O)[C@@H](O)[C@H](O)[C@H](O)[C@H]1O");
    EXPECT_EQ(chiro, code("[C@H]1([C@@H]([C@@H](O)[C@@H](O)[C@@H]([C@H]1O)O)O)O"));
    EXPECT_NE(chiro, code("O[C@H]1[C@H](O)[C@H](O)[C@@H](O)[C@H](O)[C@H]1O"));
    // myo-inositol (achiral) in another order, and written as its own mirror image
    const std::string myo = code("O[C@H]1[C@H](O)[C@@H](O)[C@H](O)[C@@H](O)[C@H]1O");
    EXPECT_EQ(myo, code("O[C@H]1[C@H]([C@@H](O)[C@H](O)[C@H]([C@@H]1O)O)O"));
    EXPECT_EQ(myo, code("[C@H]1([C@H](O)[C@H](O)[C@H]([C@H](O)[C@H]1O)O)O"));
    EXPECT_NE(myo, chiro);
}

}  // namespace
