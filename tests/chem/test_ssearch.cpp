// Substructure search: counts in the three main modes beside RDKit, the search's edge cases
// (empty items, limits, anchors, exclusions, fragments, absence bonds, highlighting, the interrupt
// flag), the matching criteria of atoms, bonds and stereo descriptors, and the chain search.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "chem/tssearch.h"
#include "kvor.h"
#include "support/registry_env.h"

namespace {

struct Owned {
    EnsP ep = nullptr;
    explicit Owned(EnsP e) : ep(e) {}
    Owned(const Owned &) = delete;
    ~Owned() {
        if (ep) TSdestroyEns(ep, nullptr);
    }
};

// A structure as a reader gives it: with its hydrogens.
EnsP structure(const char *smiles) { return TSdecodeSmiles(nullptr, smiles, nullptr, 0, 0, 0); }

struct Pattern {
    SSPattern *p;
    Pattern(const char *text, int how) : p(TSprepareSSPattern(text, how, 0, nullptr)) {}
    Pattern(const Pattern &) = delete;
    ~Pattern() {
        if (p) TSfreeSSPattern(p);
    }
};

int count(EnsP target, SSPattern *p, int mode, int flags = SS_BONDORDER, long limit = 100000) {
    return TSmatchPatternSS((ChemobjP)target, p, nullptr, -1, flags, mode, limit, nullptr, nullptr, nullptr, nullptr);
}

int countQ(EnsP target, EnsP query, int mode, int flags = SS_BONDORDER, long limit = 100000) {
    return TSmatchSS((ChemobjP)target, (ChemobjP)query, nullptr, -1, flags, mode, limit, 0, nullptr, nullptr, nullptr,
                     nullptr);
}

int label(AtomP a) {
    PropAccess pac;
    EnsP ep = (EnsP)a->control->father;
    return TSneed((PropCode)A_LABEL, ep, 0, nullptr, &pac) ? a->pval[pac.slot].l : -1;
}

void onMatch(void *data) { ++*static_cast<int *>(data); }

}  // namespace

// Counts as RDKit gives them (HasSubstructMatch, GetSubstructMatches with uniquify False and
// True) for SMARTS patterns over the structures without hydrogen atoms; here the structures hold
// them.
TEST(SubstructureSearch, CountsBesideRdkit) {
    const std::vector<const char *> targets = {"c1ccccc1O", "CC(=O)O", "c1ccc2ccccc2c1", "CC(=O)Nc1ccc(O)cc1",
                                               "C1CCNCC1", "ClCCl"};
    struct Row {
        const char *smarts;
        std::vector<std::vector<int>> counts;  // per target: first, all, distinct
    };
    const std::vector<Row> rows = {
        {"c1ccccc1", {{1, 12, 1}, {0, 0, 0}, {1, 24, 2}, {1, 12, 1}, {0, 0, 0}, {0, 0, 0}}},
        {"[#6]~[#6]", {{1, 12, 6}, {1, 2, 1}, {1, 22, 11}, {1, 14, 7}, {1, 8, 4}, {0, 0, 0}}},
        {"C(=O)O", {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"[OX2H]", {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}}},
        {"[#7;R]", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}}},
        {"[CH3]", {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}}},
        // SMARTS atoms that name no hydrogen never stand for the targets' hydrogen atoms
        {"*", {{1, 7, 7}, {1, 4, 4}, {1, 10, 10}, {1, 11, 11}, {1, 6, 6}, {1, 3, 3}}},
        {"[!#1]", {{1, 7, 7}, {1, 4, 4}, {1, 10, 10}, {1, 11, 11}, {1, 6, 6}, {1, 3, 3}}},
        {"c:c", {{1, 12, 6}, {0, 0, 0}, {1, 22, 11}, {1, 12, 6}, {0, 0, 0}, {0, 0, 0}}},
        {"[$(C=O)]O", {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"[R2]", {{0, 0, 0}, {0, 0, 0}, {1, 2, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"Cl", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 2, 2}}},
        {"[a;r6]", {{1, 6, 6}, {0, 0, 0}, {1, 10, 10}, {1, 6, 6}, {0, 0, 0}, {0, 0, 0}}},
        {"C-C-C", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 6, 3}, {0, 0, 0}}},
        {"O=C-N", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}}},
    };
    std::vector<EnsP> ens;
    for (const char *t : targets) ens.push_back(structure(t));
    for (const Row &r : rows) {
        Pattern p(r.smarts, SS_TEXT_SMARTS);
        ASSERT_NE(p.p, nullptr) << r.smarts;
        EXPECT_TRUE(TSisSmartsPattern(p.p)) << r.smarts;
        for (size_t t = 0; t < targets.size(); ++t) {
            ASSERT_NE(ens[t], nullptr) << targets[t];
            const std::vector<int> got = {count(ens[t], p.p, MATCH_FIRST), count(ens[t], p.p, MATCH_ALL),
                                          count(ens[t], p.p, MATCH_DISTINCT)};
            EXPECT_EQ(got, r.counts[t]) << r.smarts << " in " << targets[t];
        }
    }
    for (EnsP e : ens) TSdestroyEns(e, nullptr);
}

TEST(SubstructureSearch, EmptyItemsLimitsAndSizes) {
    Owned empty(TScreateEns(nullptr, 0)), phenol(structure("c1ccccc1O")), water(structure("O"));
    Owned query(TSdecodeQuerySmiles("CCO", nullptr, 0));
    ASSERT_TRUE(empty.ep && phenol.ep && water.ep && query.ep);
    EXPECT_EQ(countQ(phenol.ep, empty.ep, MATCH_FIRST), 1);  // nothing to find is always found
    EXPECT_EQ(countQ(empty.ep, query.ep, MATCH_FIRST), 0);
    EXPECT_EQ(countQ(water.ep, query.ep, MATCH_FIRST), 0);   // the query is larger
    EXPECT_EQ(countQ(water.ep, query.ep, MATCH_FIRST, SS_BONDORDER | SS_OVERLAP), 0);
    Owned benzene(TSdecodeQuerySmiles("c1ccccc1", nullptr, 0));
    EXPECT_EQ(countQ(phenol.ep, benzene.ep, MATCH_ALL, SS_BONDORDER, 0), 0);
    EXPECT_EQ(countQ(phenol.ep, benzene.ep, MATCH_ALL, SS_BONDORDER, 1), 1);
    EXPECT_EQ(countQ(phenol.ep, benzene.ep, MATCH_ALL), 12);
    EXPECT_EQ(countQ(phenol.ep, benzene.ep, MATCH_DISTINCT), 1);
    // the query may be a molecule of an ensemble, the target an atom
    Owned two(TSdecodeQuerySmiles("O.CCC", nullptr, 0));
    PropAccess natoms;
    ASSERT_TRUE(two.ep && TSneed((PropCode)M_NATOMS, two.ep, 0, nullptr, &natoms));
    ChemobjP oxygen = two.ep->m.first;
    EXPECT_EQ(TSitemAtomCount(oxygen), 1);
    EXPECT_EQ(TSmatchSS((ChemobjP)phenol.ep, oxygen, nullptr, -1, SS_BONDORDER, MATCH_ALL, 100, 0, nullptr, nullptr,
                        nullptr, nullptr),
              1);
    ChemobjP hydroxyl = phenol.ep->a.first;
    for (ChemobjP o = phenol.ep->a.first; o; o = o->next)
        if (TSfindOtherBondAtom(((AtomP)o)->bonds[0], (AtomP)o) && label((AtomP)o) == 7) hydroxyl = o;
    EXPECT_EQ(TSmatchSS(hydroxyl, oxygen, nullptr, -1, SS_BONDORDER, MATCH_ALL, 100, 0, nullptr, nullptr, nullptr,
                        nullptr),
              1);
}

TEST(SubstructureSearch, FirstModeLeavesTheMapping) {
    Owned target(structure("OCC(=O)N")), query(TSdecodeQuerySmiles("C(=O)N", nullptr, 0));
    ASSERT_TRUE(target.ep && query.ep);
    ASSERT_EQ(countQ(target.ep, query.ep, MATCH_FIRST), 1);
    std::vector<int> partners;
    for (ChemobjP o = query.ep->a.first; o; o = o->next) {
        AtomP t = o->scratch.ap;
        ASSERT_NE(t, nullptr);
        partners.push_back(label(t));
    }
    EXPECT_EQ(partners, (std::vector<int>{3, 4, 5}));
    for (ChemobjP o = query.ep->b.first; o; o = o->next) EXPECT_NE(o->scratch.bp, nullptr);
    ASSERT_EQ(countQ(target.ep, query.ep, MATCH_ALL), 1);
    for (ChemobjP o = query.ep->a.first; o; o = o->next) EXPECT_EQ(o->scratch.ap, nullptr);
}

TEST(SubstructureSearch, AnchorExclusionAndCallback) {
    Owned target(structure("OCCCO")), query(TSdecodeQuerySmiles("OC", nullptr, 0));
    ASSERT_TRUE(target.ep && query.ep);
    AtomP o1 = TSfindLabelAtom(target.ep, 1, 0, nullptr), o5 = TSfindLabelAtom(target.ep, 5, 0, nullptr);
    AtomP c2 = TSfindLabelAtom(target.ep, 2, 0, nullptr), c4 = TSfindLabelAtom(target.ep, 4, 0, nullptr);
    ASSERT_TRUE(o1 && o5 && c2 && c4);
    int calls = 0;
    EXPECT_EQ(TSmatchSS((ChemobjP)target.ep, (ChemobjP)query.ep, nullptr, -1, SS_BONDORDER, MATCH_ALL, 100, 0,
                        nullptr, nullptr, onMatch, &calls),
              2);
    EXPECT_EQ(calls, 2);
    // the anchor fixes the first query atom
    EXPECT_EQ(TSmatchSS((ChemobjP)target.ep, (ChemobjP)query.ep, o5, -1, SS_BONDORDER, MATCH_ALL, 100, 0, nullptr,
                        nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(TSmatchSS((ChemobjP)target.ep, (ChemobjP)query.ep, c2, -1, SS_BONDORDER, MATCH_ALL, 100, 0, nullptr,
                        nullptr, nullptr, nullptr),
              0);
    // an excluded atom is never reached through a bond, but may be a start atom
    const int bit = TSreserveBitSlot(&target.ep->a, 0);
    ASSERT_GE(bit, 0);
    c4->bits |= 1u << bit;
    EXPECT_EQ(TSmatchSS((ChemobjP)target.ep, (ChemobjP)query.ep, nullptr, bit, SS_BONDORDER, MATCH_ALL, 100, 0,
                        nullptr, nullptr, nullptr, nullptr),
              1);
    Owned co(TSdecodeQuerySmiles("CO", nullptr, 0));
    EXPECT_EQ(TSmatchSS((ChemobjP)target.ep, (ChemobjP)co.ep, c4, bit, SS_BONDORDER, MATCH_ALL, 100, 0, nullptr,
                        nullptr, nullptr, nullptr),
              1);
    TSreleaseBitSlot(&target.ep->a, bit);
}

TEST(SubstructureSearch, FragmentsOverlapAndHydrogenModes) {
    Owned ethanol(structure("CCO")), twoC(TSdecodeQuerySmiles("C.C", nullptr, 0));
    ASSERT_TRUE(ethanol.ep && twoC.ep);
    EXPECT_EQ(countQ(ethanol.ep, twoC.ep, MATCH_ALL), 2);
    EXPECT_EQ(countQ(ethanol.ep, twoC.ep, MATCH_DISTINCT), 1);
    EXPECT_EQ(countQ(ethanol.ep, twoC.ep, MATCH_ALL, SS_BONDORDER | SS_OVERLAP), 4);  // fragments may share atoms
    Owned methane(structure("C")), three(TSdecodeQuerySmiles("C.C.C", nullptr, 0));
    EXPECT_EQ(countQ(methane.ep, three.ep, MATCH_FIRST), 0);
    EXPECT_EQ(countQ(methane.ep, three.ep, MATCH_FIRST, SS_BONDORDER | SS_OVERLAP), 1);
    // methyl hydrogens: six mappings of C([H])([H]) onto one methyl carbon count once without them
    Owned ch2(TSdecodeQuerySmiles("[H]C[H]", nullptr, 0));
    ASSERT_NE(ch2.ep, nullptr);
    EXPECT_EQ(countQ(methane.ep, ch2.ep, MATCH_ALL), 12);
    EXPECT_EQ(countQ(methane.ep, ch2.ep, MATCH_DISTINCT), 6);
    EXPECT_EQ(countQ(methane.ep, ch2.ep, MATCH_HDISTINCT), 1);
    EXPECT_EQ(countQ(methane.ep, ch2.ep, MATCH_TDISTINCT), 1);
}

TEST(SubstructureSearch, AbsentBondHighlightAndInterrupt) {
    // a search-not bond between the two ends of C...C rejects a bonded pair
    Owned query(TSdecodeQuerySmiles("C.C", nullptr, 0)), target(structure("CC.C"));
    ASSERT_TRUE(query.ep && target.ep);
    AtomP a1 = (AtomP)query.ep->a.first, a2 = (AtomP)query.ep->a.first->next;
    ASSERT_NE(TSaddBond(&a1, &a2, BTYPE_SEARCHNOT, 1, 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(countQ(target.ep, query.ep, MATCH_DISTINCT), 2);  // the unbonded pairs only

    Owned phenol(structure("c1ccccc1O")), co(TSdecodeQuerySmiles("cO", nullptr, 0));
    PropAccess af, bf;
    ASSERT_TRUE(TSneed((PropCode)A_FLAGS, phenol.ep, PCF_NOFUNCDEFAULT, nullptr, &af));
    ASSERT_TRUE(TSneed((PropCode)B_FLAGS, phenol.ep, PCF_NOFUNCDEFAULT, nullptr, &bf));
    for (ChemobjP o = phenol.ep->a.first; o; o = o->next) o->pval[af.slot].l |= SS_AFLAG_HIGHLIGHT;
    ASSERT_EQ(countQ(phenol.ep, co.ep, MATCH_FIRST,
                     SS_BONDORDER | SS_ATOMHIGHLIGHT | SS_CLEARATOMHIGHLIGHT | SS_BONDHIGHLIGHT),
              1);
    int atoms = 0, bonds = 0;
    for (ChemobjP o = phenol.ep->a.first; o; o = o->next) atoms += (o->pval[af.slot].l & SS_AFLAG_HIGHLIGHT) != 0;
    for (ChemobjP o = phenol.ep->b.first; o; o = o->next) bonds += (o->pval[bf.slot].l & SS_BFLAG_HIGHLIGHT) != 0;
    EXPECT_EQ(atoms, 2);
    EXPECT_EQ(bonds, 1);

    globcontrol.interrupted = 1;
    EXPECT_EQ(countQ(phenol.ep, co.ep, MATCH_FIRST), -1);
    globcontrol.interrupted = 0;
    // a hostile pair: the distinct chains of 30 carbons in C60 run until the time-out stops the
    // search, which then reports the matches counted so far
    Owned c60(structure("C12=C3C4=C5C6=C1C7=C8C9=C1C%10=C%11C(=C29)C3=C2C3=C4C4=C5C5=C9C6=C7C6=C7C8=C1C1=C8C%10="
                        "C%10C%11=C2C2=C3C3=C4C4=C5C5=C%11C%12=C(C6=C95)C7=C1C1=C%12C5=C%11C4=C3C3=C5C(=C81)C%10=C23"));
    Owned chain(TSdecodeQuerySmiles("CCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", nullptr, 0));
    ASSERT_TRUE(c60.ep && chain.ep);
    TSsetInterruptTimeout(1);
    const int n = countQ(c60.ep, chain.ep, MATCH_DISTINCT, 0, 1000000000L);
    const int stopped = globcontrol.interrupted;
    TSsetInterruptTimeout(0);
    globcontrol.interrupted = 0;
    EXPECT_EQ(stopped, 1);
    EXPECT_GT(n, 0);
}

// Whether a prepared SMARTS pattern occurs (mode first, the question its query plan answers) is
// what the general engine says (mode all finds some match) for ZINC structures with their
// hydrogens, over patterns of every shape: rings, chains, lists, negations, charges, fragments,
// hydrogen atoms and recursive patterns (these two go to the general engine).
TEST(SubstructureSearch, QueryPlanAgreesWithTheGeneralSearch) {
    const std::vector<const char *> patterns = {
        "c1ccccc1", "CNS(=O)(=O)c1ccc(NC(=O)c2ccccc2)cc1", "[#6]~[#7]", "C(=O)[OH1,O-]", "[N;!R]C(=O)", "c:n",
        "[Cl,Br,I]c", "C#N", "[CX4][NX3;H2]", "O.N", "c1ccc2ccccc2c1", "[#7;a]1:[#6]:[#6]:[#6]:[#6]:[#6]:1",
        "S(=O)(=O)N", "[+,-]", "C=C-C=O", "[!#6;!#1]~[!#6;!#1]", "C1CC1", "[R2]", "F.F.F", "*~*~*~*~*~*~*",
        "[nH]", "[H]O", "[$(C=O)]N", "[a;r5]", "[C@H](N)C(=O)O", "c1ccccc1.c1ccccc1.c1ccccc1", "[D4]", "[x3]"};
    std::vector<EnsP> targets;
    gzFile f = gzopen((std::string(KVOR_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/znp.50k.smi.gz").c_str(), "rb");
    if (!f) GTEST_SKIP() << "ZINC 50k not available";
    char buf[4096];
    while (targets.size() < 300 && gzgets(f, buf, sizeof buf)) {
        std::istringstream in(buf);
        std::string w;
        if ((in >> w))
            if (EnsP ep = structure(w.c_str())) targets.push_back(ep);
    }
    gzclose(f);
    ASSERT_EQ(targets.size(), 300u);
    for (const char *text : patterns) {
        Pattern p(text, SS_TEXT_SMARTS);
        ASSERT_NE(p.p, nullptr) << text;
        for (int flags : {SS_BONDORDER, SS_BONDORDER | SS_ACYCLIC_BONDS}) {
            int found = 0, differ = 0;
            for (EnsP t : targets) {
                const int first = TSmatchPatternSS((ChemobjP)t, p.p, nullptr, -1, flags, MATCH_FIRST, 1, nullptr,
                                                   nullptr, nullptr, nullptr);
                const int all = count(t, p.p, MATCH_ALL, flags, 1);
                found += first > 0;
                differ += (first > 0) != (all > 0);
            }
            EXPECT_EQ(differ, 0) << text << " flags " << flags << ", found in " << found;
        }
    }
    // the partners of the first match stay in the query's scratch fields: element by element
    Pattern sulfonamide("CNS(=O)(=O)c1ccccc1", SS_TEXT_SMARTS);
    Owned target(structure("CNS(=O)(=O)c1ccc(C)cc1"));
    ASSERT_TRUE(sulfonamide.p && target.ep);
    EXPECT_EQ(TSensHasSSPattern(target.ep, sulfonamide.p, 0, nullptr), 1);
    PropAccess qel, tel;
    EnsP q = TSgetSSPatternEns(sulfonamide.p);
    ASSERT_TRUE(TSneed((PropCode)A_ELEMENT, q, 0, nullptr, &qel) && TSneed((PropCode)A_ELEMENT, target.ep, 0, nullptr, &tel));
    for (ChemobjP o = q->a.first; o; o = o->next) {
        ASSERT_NE(o->scratch.ap, nullptr);
        EXPECT_EQ(o->pval[qel.slot].l, ((ChemobjP)o->scratch.ap)->pval[tel.slot].l);
    }
    for (ChemobjP o = q->b.first; o; o = o->next) EXPECT_NE(o->scratch.bp, nullptr);
    globcontrol.interrupted = 1;
    EXPECT_EQ(TSensHasSSPattern(target.ep, sulfonamide.p, 0, nullptr), -1);
    globcontrol.interrupted = 0;
    for (EnsP e : targets) TSdestroyEns(e, nullptr);
}

// Whether a structure contains a SMILES pattern (the question TSensHasSSPattern answers by a walk
// over compact views) agrees with the general engine, for RDKit's SMILES queries over ZINC
// molecules under the flags that change the tests of atoms and bonds.
TEST(SubstructureSearch, SmilesPatternsAgreeWithTheGeneralSearch) {
    const std::string data = std::string(KVOR_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/";
    auto lines = [](const std::string &path, size_t n) {
        std::vector<std::string> out;
        gzFile f = gzopen(path.c_str(), "rb");
        if (!f) return out;
        char buf[4096];
        while (out.size() < n && gzgets(f, buf, sizeof buf)) {
            std::istringstream in(buf);
            std::string w;
            if (in >> w) out.push_back(w);
        }
        gzclose(f);
        return out;
    };
    const std::vector<std::string> queries = lines(data + "queries.txt.gz", 300);
    const std::vector<std::string> smiles = lines(data + "znp.50k.smi.gz", 120);
    if (queries.empty() || smiles.empty()) GTEST_SKIP() << "RDKit regression data not available";
    std::vector<EnsP> targets;
    for (const std::string &s : smiles)
        if (EnsP ep = structure(s.c_str())) targets.push_back(ep);
    // charged and aromatic cases beside the queries: ylid bonds, aromatic bonds against chain bonds
    for (const char *s : {"C[N+](C)(C)[O-]", "O=[N+]([O-])c1ccccc1", "C=[N+]=[N-]", "c1ccc2[nH]ccc2c1", "C#Cc1ccccc1"})
        if (EnsP ep = structure(s)) targets.push_back(ep);
    std::vector<std::string> patterns = queries;
    for (const char *s : {"C[N+][O-]", "C=[N+][O-]", "CC", "C=C", "C#C", "cc", "C1CCCCC1", "N.O", "c1ccccc1.c1ccccc1"})
        patterns.push_back(s);
    int planned = 0;
    for (const std::string &text : patterns) {
        Pattern p(text.c_str(), SS_TEXT_SMILES);
        if (!p.p) continue;
        ++planned;
        for (int flags : {0, SS_NOSINGLEONARO | SS_NODOUBLEONARO, SS_ACYCLIC_BONDS, SS_ACYCLIC_ATOMS}) {
            int found = 0, differ = 0;
            for (EnsP t : targets) {
                const int has = TSensHasSSPattern(t, p.p, flags, nullptr);
                const int all = count(t, p.p, MATCH_ALL, flags | SS_BONDORDER, 1);
                found += has > 0;
                differ += (has > 0) != (all > 0);
            }
            EXPECT_EQ(differ, 0) << text << " flags " << flags << ", found in " << found;
        }
    }
    EXPECT_GT(planned, 250);
    for (EnsP e : targets) TSdestroyEns(e, nullptr);
}

// A structure searched once is searched again after its edits: what the search keeps of it
// (its compact view) must not outlive a change of its atoms, bonds or values, nor the structure.
TEST(SubstructureSearch, SearchesSeeEditsOfTheTarget) {
    Pattern ring("[#6]1:c:c:c:c:c:1", SS_TEXT_SMARTS), nitrogen("[#7]", SS_TEXT_SMARTS),
        ring6("[#6]1~[#6]~[#6]~[#6]~[#6]~[#6]~1", SS_TEXT_SMARTS), benzene("c1ccccc1", SS_TEXT_SMILES);
    ASSERT_TRUE(ring.p && nitrogen.p && ring6.p && benzene.p);
    {
        // a value written and announced: the first ring atom becomes a nitrogen
        Owned t(structure("c1ccccc1C"));
        ASSERT_NE(t.ep, nullptr);
        EXPECT_EQ(TSensHasSSPattern(t.ep, ring.p, 0, nullptr), 1);
        EXPECT_EQ(TSensHasSSPattern(t.ep, nitrogen.p, 0, nullptr), 0);
        PropAccess el;
        ASSERT_TRUE(TSneed((PropCode)A_ELEMENT, t.ep, 0, nullptr, &el));
        t.ep->a.first->pval[el.slot].l = 7;
        EXPECT_EQ(TSensHasSSPattern(t.ep, benzene.p, 0, nullptr), 1);
        TScheckEnsProps(t.ep, INVAL_ACHNGE);
        EXPECT_EQ(TSensHasSSPattern(t.ep, benzene.p, 0, nullptr), 0);
        EXPECT_EQ(TSensHasSSPattern(t.ep, ring.p, 0, nullptr), 0);
        EXPECT_EQ(TSensHasSSPattern(t.ep, ring6.p, 0, nullptr), 0);
        EXPECT_EQ(TSensHasSSPattern(t.ep, nitrogen.p, 0, nullptr), 1);
    }
    {
        // an atom deleted: the ring is open
        Owned t(structure("c1ccccc1C"));
        ASSERT_NE(t.ep, nullptr);
        EXPECT_EQ(TSensHasSSPattern(t.ep, ring6.p, 0, nullptr), 1);
        ASSERT_TRUE(TSdeleteAtom((AtomP)t.ep->a.first, INVAL_ATOM, 0, nullptr));
        EXPECT_EQ(TSensHasSSPattern(t.ep, ring6.p, 0, nullptr), 0);
        EXPECT_EQ(TSensHasSSPattern(t.ep, ring.p, 0, nullptr), 0);
    }
    // structures destroyed and made anew, most likely where the last one was
    for (int k = 0; k < 20; ++k) {
        const bool aromatic = k % 2 == 0;
        Owned t(structure(aromatic ? "c1ccccc1" : "C1CCCCC1N"));
        ASSERT_NE(t.ep, nullptr);
        EXPECT_EQ(TSensHasSSPattern(t.ep, ring.p, 0, nullptr), aromatic ? 1 : 0) << k;
        EXPECT_EQ(TSensHasSSPattern(t.ep, benzene.p, 0, nullptr), aromatic ? 1 : 0) << k;
        EXPECT_EQ(TSensHasSSPattern(t.ep, nitrogen.p, 0, nullptr), aromatic ? 0 : 1) << k;
        EXPECT_EQ(TSensHasSSPattern(t.ep, ring6.p, 0, nullptr), 1) << k;
    }
}

// The matching criteria of query atoms and bonds.
TEST(MatchingCriteria, AtomLists) {
    struct Case {
        const char *query;
        std::vector<std::pair<const char *, int>> hits;  // target, matches
    };
    const std::vector<Case> cases = {
        {"[N,O]", {{"N", 1}, {"O", 1}, {"S", 0}, {"C", 0}}},
        // an excluded entry rejects, a list with exclusions admits what it does not name
        // (hydrogen atoms among them)
        {"[C,!N,O]", {{"N#N", 0}, {"O=O", 0}, {"S=S", 1}, {"C", 1}, {"N", 1}}},
    };
    for (const Case &c : cases) {
        Owned query(TSdecodeQuerySmiles(c.query, nullptr, 0));
        ASSERT_NE(query.ep, nullptr) << c.query;
        for (auto &[t, want] : c.hits) {
            Owned target(structure(t));
            EXPECT_EQ(countQ(target.ep, query.ep, MATCH_FIRST), want) << c.query << " on " << t;
        }
    }
}

// Hydrogen, neighbour, valence and ring constraints of query atoms (A_HSEARCH, A_LSEARCH,
// A_VSEARCH, A_RSEARCH), as the SMILES reader's query extensions give them.
TEST(MatchingCriteria, SearchConstraints) {
    struct Case {
        const char *query, *target;
        int want;
    };
    const std::vector<Case> cases = {
        {"[C;H3]", "CCO", 1},    {"[C;H3]", "C1CC1", 0},     {"[C;H2,H3]", "C1CC1", 1},
        {"[N;!H0]", "CN(C)C", 0}, {"[N;!H0]", "CNC", 1},     {"[C;X4]", "CC", 1},
        {"[C;X4]", "C=C", 0},    {"[C;R]", "CC", 0},         {"[C;R]", "C1CC1", 1},
        {"[C;!R]", "C1CC1", 0},  {"[C;!R]", "CC1CC1", 1},
    };
    for (const Case &c : cases) {
        Owned query(TSdecodeQuerySmiles(c.query, nullptr, 0)), target(structure(c.target));
        ASSERT_TRUE(query.ep && target.ep) << c.query << " " << c.target;
        EXPECT_EQ(countQ(target.ep, query.ep, MATCH_FIRST), c.want) << c.query << " in " << c.target;
    }
}

TEST(MatchingCriteria, BondOrdersAndAromaticBonds) {
    struct Case {
        const char *query, *target;
        int flags, want;
    };
    const std::vector<Case> cases = {
        {"CN(=O)=O", "C[N+](=O)[O-]", SS_BONDORDER, 1},  // a double bond matches a +/- single bond
        {"C[N+](=O)[O-]", "CN(=O)=O", SS_BONDORDER, 1},  // and a single bond a double bond between +/-
        {"CC=O", "CCO", SS_BONDORDER, 0},
        {"CC=O", "CCO", 0, 1},                           // orders compared only on request
        {"C=C", "c1ccccc1", SS_BONDORDER, 1},            // an aromatic bond stands for single and double
        {"C-C", "c1ccccc1", SS_BONDORDER, 1},
        {"C=C", "c1ccccc1", SS_BONDORDER | SS_NODOUBLEONARO, 0},
        {"C-C", "c1ccccc1", SS_BONDORDER | SS_NOSINGLEONARO, 0},
        {"C-C", "c1ccccc1", SS_BONDORDER | SS_NODOUBLEONARO, 1},
        {"C#C", "c1ccccc1", SS_BONDORDER, 0},
        {"C1CCCCC1", "c1ccccc1", SS_BONDORDER, 1},       // ring counts: at least the query's
        {"c1ccccc1", "C1CCCCC1", SS_BONDORDER, 0},
        {"CCC", "C1CC1", SS_BONDORDER, 1},
        {"CCC", "C1CC1", SS_BONDORDER | SS_ACYCLIC_BONDS, 0},
        {"C", "C1CC1", SS_BONDORDER | SS_ACYCLIC_ATOMS, 0},
        {"C[O-]", "CO", SS_BONDORDER, 1},                // charges compared only on request
        {"C[O-]", "CO", SS_BONDORDER | SS_CHARGE, 0},
        {"[13CH4]", "C", SS_BONDORDER | SS_ISOTOPE, 0},
        {"[13CH4]", "C", SS_BONDORDER, 1},
        {"C", "[13CH4]", SS_BONDORDER | SS_ISOTOPE, 1},  // a query without isotope takes any
    };
    for (const Case &c : cases) {
        Owned query(TSdecodeQuerySmiles(c.query, nullptr, 0)), target(structure(c.target));
        ASSERT_TRUE(query.ep && target.ep) << c.query << " " << c.target;
        EXPECT_EQ(countQ(target.ep, query.ep, MATCH_FIRST, c.flags), c.want)
            << c.query << " in " << c.target << " flags " << c.flags;
    }
}

TEST(MatchingCriteria, StereoDescriptors) {
    struct Case {
        const char *query, *target;
        int want;
    };
    const std::vector<Case> cases = {
        {"N[C@@H](C)C(=O)O", "N[C@@H](C)C(=O)O", 1},
        {"N[C@@H](C)C(=O)O", "N[C@H](C)C(=O)O", 0},
        {"N[C@@H](C)C(=O)O", "C[C@H](N)C(=O)O", 1},   // the same centre written in another order
        {"N[C@@H](C)C(=O)O", "NC(C)C(=O)O", 0},       // a centre against no descriptor fails
        {"F/C=C/F", "F/C=C/F", 1},
        {"F/C=C/F", "F/C=C\\F", 0},
        {"F/C=C/F", "FC=CF", 1},                       // a double bond without descriptor passes
        {"C[C@H](O)CC", "CC[C@@H](O)C", 1},
    };
    for (const Case &c : cases) {
        Owned query(TSdecodeQuerySmiles(c.query, nullptr, 0)), target(structure(c.target));
        ASSERT_TRUE(query.ep && target.ep) << c.query << " " << c.target;
        EXPECT_EQ(countQ(target.ep, query.ep, MATCH_FIRST, SS_BONDORDER | SS_STEREO), c.want)
            << c.query << " in " << c.target;
        EXPECT_EQ(countQ(target.ep, query.ep, MATCH_FIRST, SS_BONDORDER), 1) << c.query << " in " << c.target;
    }
}

TEST(ChainSearch, LinearPatterns) {
    struct Case {
        const char *query, *target;
        int want;
    };
    const std::vector<Case> cases = {
        {"CCO", "OCC(C)C", 1}, {"CCCO", "OCC(C)C", 1}, {"CCCCO", "OCC(C)C", 0}, {"C=O", "CC(=O)C", 1},
        {"C=O", "CCO", 0},     {"", "C", 1},           {"NCCCCN", "NCC", 0},   {"C=CC=C", "c1ccccc1", 1},
    };
    for (const Case &c : cases) {
        Owned query(TSdecodeQuerySmiles(c.query, nullptr, 0)), target(structure(c.target));
        ASSERT_TRUE(query.ep && target.ep) << c.query << " " << c.target;
        EXPECT_EQ(TSmatchLinearSS(target.ep, query.ep, SS_BONDORDER, nullptr), c.want) << c.query << " in " << c.target;
        EXPECT_EQ(countQ(target.ep, query.ep, MATCH_FIRST), c.want) << c.query << " in " << c.target;
    }
}
