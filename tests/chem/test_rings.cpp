// Ring perception: the smallest set of smallest rings against RDKit, extended and envelope
// rings, ring order and types, and the cyclomatic number over a large set of real molecules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "chem/chemfixture.h"
#include "chem/percutil.h"
#include "chem/rdkit_pipe.h"
#include "kvor.h"
#include "io/tssmiles.h"
#include "objects/molbuild.h"
#include "support/registry_env.h"

#include "chem/panel_kekule.inc"

using namespace chemfix;

namespace {

struct RingSetGuard {
    int saved = globcontrol.ringset;
    explicit RingSetGuard(int set) { globcontrol.ringset = set; }
    ~RingSetGuard() { globcontrol.ringset = saved; }
};

const Record &panel(const std::string &name) {
    static std::vector<Record> all = parse_all(kPanelKekule);
    for (auto &r : all)
        if (r.name == name) return r;
    static Record none;
    ADD_FAILURE() << "no panel molecule " << name;
    return none;
}

std::vector<int> ring_sizes(EnsP ep, int typemask = 0) {
    PropAccess rt;
    std::vector<int> v;
    if (typemask && !TSneed((PropCode)R_TYPE, ep, 0, nullptr, &rt)) return v;
    for (ChemobjP o = ep->r.first; o; o = o->next)
        if (!typemask || (o->pval[rt.slot].l & typemask)) v.push_back(((RingP)o)->natoms);
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<int> ring_types(EnsP ep) {
    PropAccess rt;
    std::vector<int> v;
    if (!TSneed((PropCode)R_TYPE, ep, 0, nullptr, &rt)) return v;
    for (ChemobjP o = ep->r.first; o; o = o->next) v.push_back(o->pval[rt.slot].l);
    return v;
}

// Every ring is a cycle of bonded, distinct atoms.
void expect_cycles(EnsP ep) {
    for (ChemobjP o = ep->r.first; o; o = o->next) {
        RingP r = (RingP)o;
        std::vector<AtomP> seen(r->atoms, r->atoms + r->natoms);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "ring repeats an atom";
        for (int i = 0; i < r->natoms; ++i)
            EXPECT_NE(TSfindBond(r->atoms[i], r->atoms[(i + 1) % r->natoms], nullptr, 0), nullptr);
    }
}

}  // namespace

// RDKit's smallest set (GetSSSR on the unsanitised molecule) on the ring panel: count and sizes.
TEST(RingPerception, SmallestSetMatchesRdkitOnPanel) {
    RingSetGuard only(RINGSET_SSSR);
    for (const char *name : {"naphthalene", "cubane", "adamantane", "spirononane", "paracyclophane",
                             "macrocycle84", "c60", "benzene", "indole", "azulene", "cyclohexane"}) {
        const Record &r = panel(name);
        TestMol m(r);
        ASSERT_EQ(TSbuildRings(m.ens, nullptr), 1) << name;
        std::vector<int> want = r.sizes;
        std::sort(want.begin(), want.end());
        EXPECT_EQ((int)m.ens->r.n, r.nsssr) << name;
        EXPECT_EQ(ring_sizes(m.ens), want) << name;
        expect_cycles(m.ens);
    }
}

// The default ring set adds the extended rings: naphthalene's ten-membered ring lies around both
// six-membered ones (type 8), cubane's sixth face is a plain extended ring (type 2), and a spiro
// atom gives none.
TEST(RingPerception, ExtendedRings) {
    RingSetGuard deflt(RINGSET_ESSSR);
    struct Case {
        const char *name;
        std::vector<int> types;
        std::vector<int> sizes;
    } cases[] = {
        {"benzene", {3}, {6}},
        {"naphthalene", {3, 3, 8}, {6, 6, 10}},
        {"cubane", {3, 3, 3, 3, 3, 2}, {4, 4, 4, 4, 4, 4}},
        {"spirononane", {3, 3}, {5, 5}},
    };
    for (auto &c : cases) {
        TestMol m(panel(c.name));
        ASSERT_EQ(TSbuildRings(m.ens, nullptr), 1);
        EXPECT_EQ(ring_types(m.ens), c.types) << c.name;
        EXPECT_EQ(ring_sizes(m.ens), c.sizes) << c.name;
        PropAccess pac;
        ASSERT_TRUE(TSneed((PropCode)E_NSSSR, m.ens, 0, nullptr, &pac));
        EXPECT_EQ(m.ens->pval[pac.slot].l, panel(c.name).nsssr) << c.name;
        expect_cycles(m.ens);
    }
}

// Envelope rings of the K set: naphthalene's envelope of two SSSR rings sharing two atoms is
// 8 + 4; the SSSR rings are 5. The full set on a three-ring system adds second-level envelopes.
TEST(RingPerception, EnvelopeRings) {
    {
        RingSetGuard k(RINGSET_K);
        TestMol m(panel("naphthalene"));
        ASSERT_EQ(TSbuildRings(m.ens, nullptr), 1);
        EXPECT_EQ(ring_types(m.ens), (std::vector<int>{5, 5, 12}));
        EXPECT_EQ(ring_sizes(m.ens), (std::vector<int>{6, 6, 10}));
        expect_cycles(m.ens);
    }
    {
        // anthracene-like chain of three six-membered rings (carbon skeleton)
        RingSetGuard full(RINGSET_FULL);
        Structure s(14, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {4, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 3},
                         {8, 10}, {10, 11}, {11, 12}, {12, 13}, {13, 9}});
        s.ens->b.status.setup = 1;
        ASSERT_EQ(TSbuildRings(s.ens, nullptr), 1);
        // SSSR 6,6,6; extended 10,10 (around each fusion); envelopes of level 1 (the two 10s again
        // are duplicates) and of level 2 the 14-ring around all three.
        std::vector<int> sizes = ring_sizes(s.ens);
        EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 6), 3);
        EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 10), 2);
        EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 14), 1);
        expect_cycles(s.ens);
    }
}

// The cyclohexane example: labels 1..6, bonds towards the lower label first; the ring
// starts at its lowest label and runs to the lower neighbour whatever the walk produced.
TEST(RingPerception, RingOrderIsNormalised) {
    Structure s(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 5}});
    s.ens->b.status.setup = 1;
    const unsigned long bits = s.ens->a.bitsused;
    ASSERT_EQ(TSbuildRings(s.ens, nullptr), 1);
    ASSERT_EQ(s.ens->r.n, 1u);
    RingP r = (RingP)s.ens->r.first;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r->atoms[i], s.atoms[i]);
    // a second call on perceived rings changes nothing
    ASSERT_EQ(TSbuildRings(s.ens, nullptr), 1);
    EXPECT_EQ((RingP)s.ens->r.first, r);
    // the walk's scratch bit is given back
    EXPECT_EQ(s.ens->a.bitsused, bits);
}

// Perception walks the bond graph as index arrays, except where a walkable atom has a ring bond of
// more than two atoms: the whole structure then takes the walk over the objects. Both walks give
// naphthalene the same rings, atom for atom, whether or not a three-atom ring (three bonds of two
// atoms and one three-centre bond over the same atoms) is in the structure after it.
TEST(RingPerception, ThreeCentreBondGivesTheSameRingsElsewhere) {
    RingSetGuard sssr(RINGSET_SSSR);
    auto rings_of = [](Structure &s) {
        std::vector<std::vector<int>> out;
        for (ChemobjP o = s.ens->r.first; o; o = o->next) {
            std::vector<int> ring;
            for (int i = 0; i < ((RingP)o)->natoms; ++i) ring.push_back(s.index(((RingP)o)->atoms[i]));
            out.push_back(ring);
        }
        return out;
    };
    Structure plain(10, kNaphthaleneBonds);
    plain.ens->b.status.setup = 1;
    ASSERT_EQ(TSbuildRings(plain.ens, nullptr), 1);
    const auto expected = rings_of(plain);
    ASSERT_EQ(expected.size(), 2u);

    std::vector<std::pair<int, int>> bonds = kNaphthaleneBonds;
    bonds.insert(bonds.end(), {{10, 11}, {11, 12}, {12, 10}});
    Structure s(13, bonds);
    AtomP three[3] = {s.atoms[10], s.atoms[11], s.atoms[12]};
    BondP centre = TSlinkBond(s.ens, nullptr, nullptr, 3, three);
    ASSERT_NE(centre, nullptr);
    PropAccess bt;
    ASSERT_TRUE(TSneed((PropCode)B_TYPE, s.ens, 0, nullptr, &bt));
    ((ChemobjP)centre)->pval[bt.slot].l = BTYPE_NORMAL;
    s.ens->b.status.setup = 1;
    const unsigned long bits = s.ens->a.bitsused;
    ASSERT_EQ(TSbuildRings(s.ens, nullptr), 1);
    const auto got = rings_of(s);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(std::vector<std::vector<int>>(got.begin(), got.begin() + 2), expected);
    for (size_t k = 2; k < got.size(); ++k)
        for (int a : got[k]) EXPECT_GE(a, 10) << "ring " << k << " leaves the three-centre part";
    EXPECT_EQ(s.ens->a.bitsused, bits);
}

namespace {

// The attachment counts of the two properties of the perception, together.
long attachments() {
    long n = 0;
    for (PropCode pid : {(PropCode)R_TYPE, (PropCode)R_LABEL})
        if (PropStaticP ps = TSgetPropDefinition(pid, 0)) n += ps->prefcount;
    return n;
}

// Everything of the ring list a script or a caller can see, with the changes of the membership
// counts and of the perception properties' attachment counts since the given values: list head,
// descriptors, and each ring's atoms (by atom list position), values and filter bytes.
std::string ring_list_state(EnsP ep, unsigned long mod0, unsigned long glob0, long refs0) {
    ControlP c = &ep->r;
    std::string out;
    char buf[256];
    snprintf(buf, sizeof buf, "n%lu setup%d locked%d inc%d slots%d bits%lu mod+%lu glob+%lu array%d orders%d%d\n", c->n,
             c->status.setup, c->status.locked, c->status.incomplete, c->status.pvslot_alloc, c->bitsused,
             c->modcount - mod0, ep->globmodcount - glob0, c->array != nullptr, c->order_sym != nullptr,
             c->order_asym != nullptr);
    out += buf;
    for (int s = 0; s < c->status.pvslot_alloc && c->propdesc; ++s) {
        const PropDesc &pd = c->propdesc[s];
        snprintf(buf, sizeof buf, " slot%d %s st%x nok%u nd%u nm%u nx%u max%lx min%lx env[%s %g %ld %x]\n", s,
                 pd.ref && pd.ref->bio.name ? pd.ref->bio.name : "-", pd.status, pd.nok, pd.nnondef, pd.nnonmagic,
                 pd.nxfilter, (unsigned long)pd.maxv.l, (unsigned long)pd.minv.l,
                 pd.env.parameters ? pd.env.parameters : "", pd.env.runtime, pd.env.starttime, pd.env.flags);
        out += buf;
    }
    long pos = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) o->scratch.l = (int32_t)pos++;
    for (ChemobjP o = c->first; o; o = o->next) {
        RingP r = (RingP)o;
        out += " ring";
        for (int i = 0; i < r->natoms; ++i) out += " " + std::to_string(r->atoms[i]->scratch.l);
        snprintf(buf, sizeof buf, " | pv%d bits%x scratch%lx |", o->pvslot_alloc, o->bits, (unsigned long)o->scratch.l);
        out += buf;
        for (int s = 0; s < o->pvslot_alloc; ++s)
            out += " " + std::to_string(o->pval[s].l) + "/" + std::to_string(o->ok ? o->ok[s] : -1);
        out += "\n";
    }
    out += " refs+" + std::to_string(attachments() - refs0);
    return out;
}

// The rings of a list, each as its atoms' list positions with its R_TYPE.
using RingList = std::vector<std::pair<std::vector<int>, int>>;
RingList rings_with_types(EnsP ep) {
    PropAccess rt;
    RingList out;
    if (!TSneed((PropCode)R_TYPE, ep, 0, nullptr, &rt)) return out;
    long pos = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) o->scratch.l = (int32_t)pos++;
    for (ChemobjP o = ep->r.first; o; o = o->next) {
        std::vector<int> atoms;
        for (int i = 0; i < ((RingP)o)->natoms; ++i) atoms.push_back(((RingP)o)->atoms[i]->scratch.l);
        out.emplace_back(atoms, o->pval[rt.slot].l);
    }
    return out;
}

// A structure's default ring set as the perception finds it, and its smallest set with the rings
// TSaddESSSRRings adds over the atoms that are not peripheral (the atoms the walk visits).
struct ExtendedBothWays {
    RingList perceived, added;
    bool added_any = false;
};
void extended_both_ways(const Record &rec, ExtendedBothWays &out) {
    TestMol perceived(rec), added(rec);
    {
        RingSetGuard deflt(RINGSET_ESSSR);
        ASSERT_EQ(TSbuildRings(perceived.ens, nullptr), 1);
    }
    {
        RingSetGuard sssr(RINGSET_SSSR);
        ASSERT_EQ(TSbuildRings(added.ens, nullptr), 1);
    }
    PropAccess bt, rt, peri;
    ASSERT_TRUE(TSneed((PropCode)B_TYPE, added.ens, 0, nullptr, &bt) &&
                TSneed((PropCode)R_TYPE, added.ens, 0, nullptr, &rt) &&
                TSneed((PropCode)A_PERIPHERAL, added.ens, 0, nullptr, &peri));
    const int bit = TSreserveBitSlot(&added.ens->a, 0);
    ASSERT_GE(bit, 0);
    for (ChemobjP o = added.ens->a.first; o; o = o->next)
        if (!o->pval[peri.slot].l) o->bits |= 1u << bit;
    const unsigned long before = added.ens->r.n;
    TSaddESSSRRings(added.ens, &bt, &rt, bit, nullptr);
    out.added_any = added.ens->r.n > before;
    TSinitBitSlot(&added.ens->a, bit, 0);
    TSreleaseBitSlot(&added.ens->a, bit);
    out.perceived = rings_with_types(perceived.ens);
    out.added = rings_with_types(added.ens);
}

}  // namespace

// Perceived anew, the ring list takes its own records again instead of freeing them and making
// new ones: it ends exactly as after a perception that follows a full destruction of the list, for
// ring sets of more, fewer and as many rings as before, and with ring properties attached since.
TEST(RingPerception, PerceivedAnewLeavesTheListAsAfterDestruction) {
    std::vector<Record> recs = parse_all(kPanelKekule);
    for (Record &r : rdkit_records("heavy", shared_path("data/peers/rdkit/Regress/Data/znp.50k.smi.gz"), 300))
        recs.push_back(std::move(r));
    const std::pair<int, int> sets[] = {{RINGSET_SSSR, RINGSET_SSSR}, {RINGSET_FULL, RINGSET_SSSR},
                                        {RINGSET_SSSR, RINGSET_FULL}, {RINGSET_ESSSR, RINGSET_K},
                                        {RINGSET_ESSSR, RINGSET_ESSSR}};
    const int saved = globcontrol.ringset;
    int compared = 0;
    for (const Record &rec : recs)
        for (auto [before, after] : sets) {
            // the same history on two copies, up to the second perception
            std::string state[2];
            for (int general = 0; general < 2; ++general) {
                TestMol m(rec);
                globcontrol.ringset = before;
                ASSERT_EQ(TSbuildRings(m.ens, nullptr), 1) << rec.name;
                ASSERT_TRUE(TSneed((PropCode)R_AROMATIC, m.ens, 0, nullptr, nullptr)) << rec.name;
                ASSERT_TRUE(TSneed((PropCode)R_ATOMS, m.ens, 0, nullptr, nullptr)) << rec.name;
                globcontrol.ringset = after;
                const unsigned long mod0 = m.ens->r.modcount, glob0 = m.ens->globmodcount;
                const long refs0 = attachments();
                if (general) ASSERT_EQ(TSdestroyRings(m.ens, INVAL_RING, nullptr), 1);
                m.ens->r.status.setup = 0;
                ASSERT_EQ(TSbuildRings(m.ens, nullptr), 1) << rec.name;
                state[general] = ring_list_state(m.ens, mod0, glob0, refs0);
                expect_cycles(m.ens);
            }
            EXPECT_EQ(state[0], state[1]) << rec.name << " ring sets " << before << " then " << after;
            ++compared;
        }
    globcontrol.ringset = saved;
    EXPECT_GT(compared, 500);
}

// The default ring set's extended rings as the perception finds them (from its own walk, before
// the rings are linked, searching only pairs of ring edges and making the canonical ranks only
// where they decide something) are the rings TSaddESSSRRings adds to the smallest set over the
// objects, ring for ring and type for type: the panel, 2,000 ChEMBL molecules and fused random
// graphs.
TEST(RingPerception, ExtendedRingsOfThePerceptionAreThoseAddedToTheList) {
    std::vector<Record> recs = parse_all(kPanelKekule);
    for (Record &r : rdkit_records("heavy", shared_path("data/peers/rdkit/Regress/Data/chembl_20_chiral.smi.gz"), 2000))
        recs.push_back(std::move(r));
    std::mt19937 rng(4101);
    for (int g = 0; g < 300; ++g) {
        Record r;
        const int n = 6 + (int)(rng() % 24);
        for (int k = 0; k < n; ++k) r.atoms.push_back({6, 0, 0});
        std::set<std::pair<int, int>> seen;
        auto add = [&](int i, int j) {
            if (i != j && seen.insert({std::min(i, j), std::max(i, j)}).second) r.bonds.push_back({i, j, 1, 0});
        };
        for (int k = 1; k < n; ++k) add(k, (int)(rng() % k));
        for (int k = 0, extra = 1 + (int)(rng() % (n / 2)); k < extra; ++k) add((int)(rng() % n), (int)(rng() % n));
        recs.push_back(std::move(r));
    }
    int withextended = 0;
    for (const Record &rec : recs) {
        ExtendedBothWays both;
        ASSERT_NO_FATAL_FAILURE(extended_both_ways(rec, both));
        withextended += both.added_any;
        EXPECT_EQ(both.perceived, both.added) << rec.name;
    }
    EXPECT_GT(withextended, 500);
}

namespace {

// Random graphs made of ring systems of every shape: single rings, fused pairs (two rings sharing
// one bond), spiro pairs, bridged pairs (three paths between two branch atoms), fused rows of
// three and rings sharing two bonds, some systems twice over (fused pairs of equal envelopes),
// fused pairs whose envelope is about the length limit of the extended rings, joined by chains
// or by a bond, with side chains, the atoms in a shuffled order.
std::vector<Record> ring_system_graphs(unsigned seed, int count) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return lo + (int)(rng() % (unsigned)(hi - lo + 1)); };
    std::vector<Record> out;
    for (int g = 0; g < count; ++g) {
        int n = 0;
        std::vector<std::pair<int, int>> bonds;
        auto atom = [&]() { return n++; };
        // count new atoms bonded one after another from an atom, kept in *into; the last one
        auto chain = [&](int from, int count, std::vector<int> *into) {
            int prev = from;
            for (int k = 0; k < count; ++k) {
                const int a = atom();
                bonds.push_back({prev, a});
                if (into) into->push_back(a);
                prev = a;
            }
            return prev;
        };
        auto path = [&](int from, int to, int inner) {  // from - inner new atoms - to
            bonds.push_back({chain(from, inner, nullptr), to});
        };
        auto ring = [&](int size, std::vector<int> &atoms) {  // a new ring
            const int first = atom();
            atoms.push_back(first);
            bonds.push_back({chain(first, size - 1, &atoms), first});
        };
        std::vector<int> anchors;  // one atom of each system, to join them
        const int systems = pick(1, 4);
        int lastshape = -1, lasta = 0, lastb = 0;
        for (int sys = 0; sys < systems; ++sys) {
            std::vector<int> atoms;
            // 7: the fused pair before it again (else a new one)
            const int shape = pick(0, 9);
            const bool again = shape == 7 && lastshape == 1;
            const int s1 = again ? lasta : pick(3, 8), s2 = again ? lastb : pick(3, 8);
            switch (shape == 7 ? 1 : shape) {
                case 0:  // one ring
                    ring(s1, atoms);
                    break;
                case 1:  // fused pair: the second ring closes over the first one's bond 0-1
                    ring(s1, atoms);
                    path(atoms[0], atoms[1], s2 - 2);
                    break;
                case 2:  // spiro pair
                    ring(s1, atoms);
                    path(atoms[0], atoms[0], s2 - 1);
                    break;
                case 3:  // bridged pair: a third path between two atoms of a ring
                    ring(std::max(s1, 4), atoms);
                    path(atoms[0], atoms[(size_t)pick(2, (int)atoms.size() - 2)], pick(0, 3));
                    break;
                case 4:  // fused row of three, or angular
                    ring(s1, atoms);
                    path(atoms[0], atoms[1], s2 - 2);
                    path(atoms[(size_t)pick(2, s1 - 1)], atoms[(size_t)(pick(2, s1 - 1) % s1)], pick(1, 5));
                    break;
                case 5:  // a ring sharing two bonds with another (three paths, one of one atom)
                    ring(std::max(s1, 5), atoms);
                    path(atoms[0], atoms[2], pick(1, 4));
                    break;
                case 6:  // a fused pair with an envelope about the length limit of the extended rings
                    ring(pick(38, 42), atoms);
                    path(atoms[0], atoms[1], pick(36, 42));
                    break;
                default: {  // a row of fused rings, branched or with spiro links (8, 9)
                    std::vector<std::vector<int>> rings(1);
                    std::map<int, int> in;  // rings holding an atom
                    ring(s1, rings[0]);
                    for (int a : rings[0]) in[a] = 1;
                    for (int k = 1, count = pick(2, 5); k < count; ++k) {
                        const std::vector<int> from = rings[(size_t)pick(0, (int)rings.size() - 1)];
                        const int size = pick(3, 8), at = pick(0, (int)from.size() - 1);
                        const int x = from[(size_t)at], y = from[(size_t)(at + 1) % from.size()];
                        std::vector<int> next;
                        if (shape == 9 && pick(0, 1)) {  // spiro at x
                            if (in[x] != 1) continue;
                            next.push_back(x);
                            bonds.push_back({chain(x, size - 1, &next), x});
                        } else {  // fused over the bond x-y
                            if (in[x] != 1 || in[y] != 1) continue;
                            next.push_back(x);
                            bonds.push_back({chain(x, size - 2, &next), y});
                            next.push_back(y);
                        }
                        for (int a : next) ++in[a];
                        rings.push_back(next);
                    }
                    for (auto &r : rings) atoms.insert(atoms.end(), r.begin(), r.end());
                    break;
                }
            }
            lastshape = shape == 7 ? 1 : shape;
            lasta = s1;
            lastb = s2;
            anchors.push_back(atoms[(size_t)pick(0, (int)atoms.size() - 1)]);
        }
        for (size_t k = 1; k < anchors.size(); ++k) path(anchors[(size_t)pick(0, (int)k - 1)], anchors[k], pick(0, 3));
        for (int k = 0, side = pick(0, 4); k < side; ++k) {
            const int at = pick(0, n - 1);
            bonds.push_back({at, atom()});
        }
        // no bond of an atom to itself or two between one pair
        std::set<std::pair<int, int>> seen;
        std::vector<int> order((size_t)n);
        for (int k = 0; k < n; ++k) order[(size_t)k] = k;
        std::shuffle(order.begin(), order.end(), rng);
        Record r;
        r.name = "ring systems " + std::to_string(g);
        for (int k = 0; k < n; ++k) r.atoms.push_back({6, 0, 0});
        std::vector<int> degree((size_t)n, 0);  // at most four bonds an atom (as carbon)
        for (auto [i, j] : bonds) {
            const int a = order[(size_t)i], b = order[(size_t)j];
            if (a == b || degree[(size_t)a] == 4 || degree[(size_t)b] == 4) continue;
            if (!seen.insert({std::min(a, b), std::max(a, b)}).second) continue;
            ++degree[(size_t)a];
            ++degree[(size_t)b];
            r.bonds.push_back({a, b, 1, 0});
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

// The extended rings of the default set as the perception finds them are those TSaddESSSRRings
// adds to the smallest set over the objects, ring for ring and type for type, over graphs of ring
// systems of every shape (where the perception makes the rings of spiro and fused pairs by their
// shape and takes the search for all others): the same test as above, on graphs made for it.
TEST(RingPerception, ExtendedRingsBySystemShapeAreThoseAddedToTheList) {
    std::vector<Record> recs = ring_system_graphs(5303, 1500);
    int withextended = 0, large = 0;
    for (const Record &rec : recs) {
        ExtendedBothWays both;
        ASSERT_NO_FATAL_FAILURE(extended_both_ways(rec, both));
        withextended += both.added_any;
        for (const auto &r : both.perceived) large += r.first.size() >= 78;
        EXPECT_EQ(both.perceived, both.added) << rec.name;
    }
    EXPECT_GT(withextended, 600);
    EXPECT_GT(large, 10);
}

TEST(RingPerception, NoRingsGivesPerceivedEmptyList) {
    Structure s(4, {{0, 1}, {1, 2}, {2, 3}});
    s.ens->b.status.setup = 1;
    ASSERT_EQ(TSbuildRings(s.ens, nullptr), 1);
    EXPECT_EQ(s.ens->r.n, 0u);
    EXPECT_TRUE(s.ens->r.status.setup);
    EXPECT_GE(TSfindControlPropSlot(TSgetPropDefinition((PropCode)R_TYPE, 0), &s.ens->r, 1, 0), 0);
}

// Comparison of rings and the neighbourhood checks, on atom pointers alone.
TEST(RingPerception, CompareRingsAndNeighbourhoods) {
    Structure s(9, {});
    AtomP *a = s.atoms.data();
    AtomP r6[] = {a[0], a[1], a[2], a[3], a[4], a[5]};
    AtomP r6rev[] = {a[3], a[2], a[1], a[0], a[5], a[4]};
    AtomP r6other[] = {a[0], a[2], a[1], a[3], a[4], a[5]};
    AtomP r5[] = {a[0], a[1], a[6], a[7], a[8]};
    AtomP spiro[] = {a[0], a[6], a[7], a[8]};
    AtomP inner[] = {a[0], a[1], a[2], a[3]};
    AtomP none[] = {a[6], a[7], a[8]};
    EXPECT_EQ(TScompareRings(6, r6, 6, r6rev, 1), RCMP_EQU);
    EXPECT_EQ(TScompareRings(6, r6, 6, r6other, 1), RCMP_DIFF);
    EXPECT_EQ(TScompareRings(6, r6, 6, r6other, 0), RCMP_EQU);
    EXPECT_EQ(TScompareRings(6, r6, 5, r5, 0), RCMP_DIFF);
    EXPECT_EQ(TScompareRings(6, r6, 4, spiro, 0), RCMP_SPIRO);
    EXPECT_EQ(TScompareRings(4, inner, 6, r6, 0), RCMP_ENV);
    EXPECT_EQ(TScompareRings(3, none, 6, r6, 0), RCMP_NCA);

    RingP ring = TSlinkRing(6, s.ens, nullptr);
    ASSERT_NE(ring, nullptr);
    std::copy(r6, r6 + 6, ring->atoms);
    EXPECT_EQ(TScheckAtomRingNeighborhood2(ring, a[5], a[0]), 5);
    EXPECT_EQ(TScheckAtomRingNeighborhood2(ring, a[0], a[5]), 5);
    EXPECT_EQ(TScheckAtomRingNeighborhood2(ring, a[0], a[2]), -1);
    EXPECT_EQ(TScheckAtomRingNeighborhood3(ring, a[2], a[1], a[0]), 0);
    EXPECT_EQ(TScheckAtomRingNeighborhood3(ring, a[4], a[5], a[0]), 4);
    EXPECT_EQ(TScheckAtomRingNeighborhood3(ring, a[0], a[2], a[1]), -1);
    EXPECT_EQ(TScheckAllAtomRingNeighborhoods3(s.ens, a[5], a[0], a[1]), ring);
    TSinvertRing(ring);
    EXPECT_EQ(ring->atoms[0], a[0]);
    EXPECT_EQ(ring->atoms[1], a[5]);
}

// Over ZINC 50k (read by RDKit into heavy-atom graphs), the smallest set has exactly the
// cyclomatic number of rings (bonds - atoms + fragments) and RDKit's ring sizes.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kZincLimit = 10000;  // the first 10,000 under the sanitizers, where all take minutes
#else
constexpr int kZincLimit = 0;
#endif
TEST(RingPerception, SmallestSetOverZinc50k) {
    auto recs = rdkit_records("heavy", shared_path("data/peers/rdkit/Regress/Data/znp.50k.smi.gz"), kZincLimit);
    if (recs.empty()) GTEST_SKIP() << "RDKit or ZINC 50k not available";
    RingSetGuard only(RINGSET_SSSR);
    int mismatches = 0;
    for (auto &r : recs) {
        TestMol m(r);
        ASSERT_EQ(TSbuildRings(m.ens, nullptr), 1) << r.name;
        // fragments by union-find over the bond list
        std::vector<int> parent(r.atoms.size());
        for (size_t i = 0; i < parent.size(); ++i) parent[i] = (int)i;
        auto find = [&](int x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        int frags = (int)r.atoms.size();
        for (auto &b : r.bonds) {
            int x = find(b.i), y = find(b.j);
            if (x != y) {
                parent[x] = y;
                --frags;
            }
        }
        const int cyclomatic = (int)r.bonds.size() - (int)r.atoms.size() + frags;
        std::vector<int> want = r.sizes;
        std::sort(want.begin(), want.end());
        if ((int)m.ens->r.n != cyclomatic || ring_sizes(m.ens) != want) {
            if (++mismatches < 10) ADD_FAILURE() << r.name << " rings " << m.ens->r.n << " cyclomatic " << cyclomatic;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(recs.size(), kZincLimit ? 9900u : 49000u);
}

// Ring membership from the bond graph (what readers use before any ring is perceived) agrees
// with the perceived rings' atom and bond counts on the panel and on 2,000 ZINC molecules.
TEST(RingPerception, RingMembersFromTheGraphMatchPerceivedRings) {
    std::vector<Record> recs = parse_all(kPanelKekule);
    for (Record &r : rdkit_records("heavy", shared_path("data/peers/rdkit/Regress/Data/znp.50k.smi.gz"), 2000))
        recs.push_back(std::move(r));
    int decided = 0;
    for (const Record &r : recs) {
        TestMol m(r);
        PropAccess bt, arc, brc;
        ASSERT_TRUE(TSneed((PropCode)B_TYPE, m.ens, 0, nullptr, &bt)) << r.name;
        std::vector<char> atoms, bonds;
        if (!kvor::chem::ring_members(m.ens, bt, atoms, bonds)) continue;
        ++decided;
        ASSERT_TRUE(TSneed((PropCode)A_RING_COUNT, m.ens, 0, nullptr, &arc) &&
                    TSneed((PropCode)B_RING_COUNT, m.ens, 0, nullptr, &brc)) << r.name;
        size_t k = 0;
        for (ChemobjP o = m.ens->a.first; o; o = o->next, ++k)
            EXPECT_EQ(atoms[k] != 0, o->pval[arc.slot].l != 0) << r.name << " atom " << k;
        k = 0;
        for (ChemobjP o = m.ens->b.first; o; o = o->next, ++k)
            EXPECT_EQ(bonds[k] != 0, o->pval[brc.slot].l != 0) << r.name << " bond " << k;
    }
    EXPECT_EQ(decided, (int)recs.size());
    // Ring-bond types outside the molecule-bond types are left to ring perception.
    TestMol m(recs.front());
    PropAccess bt;
    ASSERT_TRUE(TSneed((PropCode)B_TYPE, m.ens, 0, nullptr, &bt));
    const unsigned saved = globcontrol.ringbond;
    globcontrol.ringbond |= ~globcontrol.molbond & (globcontrol.molbond << 1);
    std::vector<char> atoms, bonds;
    EXPECT_FALSE(kvor::chem::ring_members(m.ens, bt, atoms, bonds));
    globcontrol.ringbond = saved;
}

// Random fused graphs (atoms of degree up to 4, about one ring bond in two closing a ring,
// seeded): the smallest set has the sizes of a minimum cycle basis as networkx computes it.
// Known limit: on denser random cages (as many extra bonds as atoms) about 2 in 100 graphs get a
// set with a ring one or two atoms larger than a minimum basis has, where every walk ring is
// the shortest cycle through its closing bond and the set is still not minimal.
TEST(RingPerception, MinimalOnRandomGraphs) {
    if (system("/usr/bin/python3 -c 'import networkx' >/dev/null 2>&1") != 0) GTEST_SKIP() << "networkx not available";
    RingSetGuard only(RINGSET_SSSR);
    std::mt19937 rng(15);
    char path[] = "/tmp/kvor_graphs_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::map<std::string, std::vector<int>> ours;
    {
        std::ofstream out(path);
        for (int g = 0; g < 300; ++g) {
            const int n = 6 + (int)(rng() % 30);
            Record r;
            for (int k = 0; k < n; ++k) r.atoms.push_back({6, 0, 0});
            std::vector<int> degree(n, 0);
            std::set<std::pair<int, int>> seen;
            auto add = [&](int i, int j) {
                if (i == j || degree[i] >= 4 || degree[j] >= 4 || !seen.insert({std::min(i, j), std::max(i, j)}).second)
                    return;
                r.bonds.push_back({i, j, 1, 0});
                ++degree[i];
                ++degree[j];
            };
            for (int k = 1; k < n; ++k) add(k, (int)(rng() % k));  // a random tree
            const int extra = 1 + (int)(rng() % (n / 2 + 1));
            for (int k = 0; k < extra; ++k) add((int)(rng() % n), (int)(rng() % n));
            TestMol m(r);
            ASSERT_EQ(TSbuildRings(m.ens, nullptr), 1);
            const std::string name = "g" + std::to_string(g);
            ours[name] = ring_sizes(m.ens);
            expect_cycles(m.ens);
            out << name << '\t';
            for (size_t k = 0; k < r.bonds.size(); ++k) out << (k ? ";" : "") << r.bonds[k].i << '/' << r.bonds[k].j;
            out << '\n';
        }
    }
    std::string cmd = "/usr/bin/python3 " + std::string(KVOR_TEST_SOURCE_DIR) + "/chem/nx_cycle_basis.py " + path;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[65536];
    int compared = 0;
    while (fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        auto tab = line.find('\t');
        const std::string name = line.substr(0, tab);
        const std::vector<int> want = ints(line.substr(tab + 1), ',');
        EXPECT_EQ(ours[name], want) << name;
        ++compared;
    }
    pclose(p);
    unlink(path);
    EXPECT_EQ(compared, 300);
}

// Two branch atoms joined by three paths (every length of up to six inner atoms, the pair of
// rings a walk may close over the shared path or off it), with a side chain, the atoms in a
// number of shuffled orders: the smallest set is always the two smallest of the three cycles.
TEST(RingPerception, SmallestSetOfThreePathSystems) {
    RingSetGuard only(RINGSET_SSSR);
    std::mt19937 rng(3707);
    int checked = 0;
    for (int p1 = 0; p1 <= 6; ++p1)
        for (int p2 = p1; p2 <= 6; ++p2)
            for (int p3 = std::max(p2, 1); p3 <= 6; ++p3) {
                if (p2 == 0) continue;  // two bonds between the branch atoms
                // atoms 0 and 1 the branch atoms, then the inner atoms of each path, then a chain
                int n = 2;
                std::vector<std::pair<int, int>> bonds;
                for (int len : {p1, p2, p3}) {
                    int prev = 0;
                    for (int k = 0; k < len; ++k, ++n) bonds.push_back({prev, n}), prev = n;
                    bonds.push_back({prev, 1});
                }
                bonds.push_back({n - 1, n});
                bonds.push_back({n, n + 1});
                n += 2;
                std::vector<int> cycles = {p1 + p2 + 2, p1 + p3 + 2, p2 + p3 + 2};
                std::sort(cycles.begin(), cycles.end());
                const std::vector<int> want(cycles.begin(), cycles.begin() + 2);
                for (int order = 0; order < 12; ++order) {
                    std::vector<int> perm((size_t)n);
                    for (int k = 0; k < n; ++k) perm[(size_t)k] = k;
                    if (order) std::shuffle(perm.begin(), perm.end(), rng);
                    Record q;
                    for (int k = 0; k < n; ++k) q.atoms.push_back({6, 0, 0});
                    for (auto [i, j] : bonds) q.bonds.push_back({perm[(size_t)i], perm[(size_t)j], 1, 0});
                    TestMol m(q);
                    ASSERT_EQ(TSbuildRings(m.ens, nullptr), 1);
                    EXPECT_EQ(ring_sizes(m.ens), want) << "paths " << p1 << " " << p2 << " " << p3 << " order " << order;
                    expect_cycles(m.ens);
                    ++checked;
                }
            }
    EXPECT_GT(checked, 800);
}

namespace {

// Ring counts and the sorted sizes and types of the rings: what must not depend on atom order.
std::vector<std::pair<int, int>> ring_signature(EnsP ep) {
    PropAccess rt;
    std::vector<std::pair<int, int>> v;
    if (!TSneed((PropCode)R_TYPE, ep, 0, nullptr, &rt)) return v;
    for (ChemobjP o = ep->r.first; o; o = o->next) v.emplace_back(((RingP)o)->natoms, o->pval[rt.slot].l);
    std::sort(v.begin(), v.end());
    return v;
}

// A record with its atoms renumbered by the permutation (new index of each old atom) and its bonds
// in the permutation's order of their first atoms.
Record permuted(const Record &r, const std::vector<int> &perm) {
    Record p = r;
    for (size_t i = 0; i < r.atoms.size(); ++i) p.atoms[(size_t)perm[i]] = r.atoms[i];
    for (auto &b : p.bonds) {
        b.i = perm[(size_t)b.i];
        b.j = perm[(size_t)b.j];
    }
    std::stable_sort(p.bonds.begin(), p.bonds.end(), [](const BondRow &x, const BondRow &y) { return x.i < y.i; });
    return p;
}

EnsP from_smiles(const char *smiles) { return TSdecodeSmiles(nullptr, smiles, nullptr, 0, 1, 0); }

}  // namespace

// The extended rings depend on the structure only: every atom order of a molecule gives the same
// ring counts, sizes and types (the same molecule written from two ends, and 3,000 ChEMBL
// molecules with their atoms reversed and shuffled).
TEST(RingPerception, RingSetsDoNotDependOnAtomOrder) {
    RingSetGuard deflt(RINGSET_ESSSR);
    const std::pair<const char *, const char *> same[] = {
        {"O=C1C=CC2CCC3CC1C23", "C1C2C3C1C(=O)C=CC3CC2"},
        {"CC1CCC2C(C)C(=O)OC3OC4(C)CCC1C23OO4", "O1OC23C4CCC1(C)OC2OC(=O)C(C)C3CCC4C"},
        {"OC1=CC=C2CC3C4CCC(N=C=S)C5OC1=C2C45CCN3CC1CC1", "C1CC1CN1CCC23C4=C5OC2C(N=C=S)CCC3C1CC4=CC=C5O"},
    };
    for (auto &[a, b] : same) {
        EnsP ea = from_smiles(a), eb = from_smiles(b);
        ASSERT_TRUE(ea && eb) << a;
        EXPECT_EQ(ring_signature(ea), ring_signature(eb)) << a << " / " << b;
        TSdestroyEns(ea, nullptr);
        TSdestroyEns(eb, nullptr);
    }
    auto recs = rdkit_records("heavy", shared_path("data/peers/rdkit/Regress/Data/chembl_20_chiral.smi.gz"), 3000);
    if (recs.empty()) GTEST_SKIP() << "RDKit or the ChEMBL set not available";
    std::mt19937 rng(20261218);
    int differ = 0;
    for (const Record &r : recs) {
        const size_t n = r.atoms.size();
        std::vector<int> reversed(n), shuffled(n);
        for (size_t i = 0; i < n; ++i) reversed[i] = shuffled[i] = (int)i;
        std::reverse(reversed.begin(), reversed.end());
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        TestMol m(r), rev(permuted(r, reversed)), shuf(permuted(r, shuffled));
        auto sig = ring_signature(m.ens);
        if ((sig != ring_signature(rev.ens) || sig != ring_signature(shuf.ens)) && ++differ <= 3)
            ADD_FAILURE() << r.name << ": ring sets differ with the atom order";
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(recs.size(), 3000u);
}

// Macrocycles of fused three-membered rings: the root search grows exponentially with their
// length, so perception takes another way once its step budget is spent and still gives a
// smallest set of the cyclomatic number.
TEST(RingPerception, FusedThreeRingMacrocyclesStayPolynomial) {
    for (int repeats : {12, 40, 150}) {
        std::string smiles = "C13C(C3)";
        for (int i = 0; i < repeats; ++i) smiles += "C3C(C3)";
        smiles += "C3C1C3";
        EnsP ep = from_smiles(smiles.c_str());
        ASSERT_NE(ep, nullptr);
        ASSERT_EQ(TSbuildRings(ep, nullptr), 1) << repeats;
        EXPECT_EQ(ring_sizes(ep, RING_SSSR).size(), (size_t)repeats + 3) << repeats;
        EXPECT_EQ(ring_sizes(ep, RING_SSSR).front(), 3) << repeats;
        expect_cycles(ep);
        TSdestroyEns(ep, nullptr);
    }
}

namespace {
std::vector<std::string> g_warnings;
int record_warning(ErrorFuncP, ErrorTxtP row, va_list args) {
    char buf[512];
    vsnprintf(buf, sizeof buf, row->txt ? row->txt : "", args);
    g_warnings.push_back(buf);
    return 0;
}
}  // namespace

// A ring over the 1,000-atom limit is not perceived, and every count taken from the ring list
// says that the list is incomplete, also when the rings were perceived earlier without a sink.
TEST(RingPerception, RingsOverTheSizeLimitAreReportedAsIncomplete) {
    ErrorFunc sink{};
    sink.func = record_warning;
    sink.abort_level = ABORT_ABORT;
    sink.output_level = OUTPUT_MSG;
    for (int size : {1000, 1001}) {
        g_warnings.clear();
        std::string smiles = "C1" + std::string((size_t)size - 2, 'C') + "C1";
        EnsP ep = TSdecodeSmiles(nullptr, smiles.c_str(), nullptr, 0, 1, 0);
        ASSERT_NE(ep, nullptr);
        ASSERT_EQ(TSbuildRings(ep, nullptr), 1);  // perceived once, without a sink
        for (long pid : {(long)E_NSSSR, (long)E_NRINGS}) {
            PropAccess pac;
            TSinitPac(&pac, &sink);
            ASSERT_EQ(TSneed((PropCode)pid, ep, 0, &sink, &pac), 1);
            EXPECT_EQ(ep->pval[pac.slot].l, size == 1000 ? 1 : 0) << size;
        }
        if (size == 1000) {
            EXPECT_TRUE(g_warnings.empty());
        } else {
            ASSERT_EQ(g_warnings.size(), 2u);
            EXPECT_EQ(g_warnings[0], "Ring of more than 1000 atoms not perceived. Ring count 0 incomplete");
        }
        TSdestroyEns(ep, nullptr);
    }
}
