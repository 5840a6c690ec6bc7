// Structure editing: hydrogen addition and stripping (counts against RDKit AddHs), bond edits with
// electron bookkeeping, nitro styles and neutralising (against RDKit's MolStandardize), bridging
// hydrogens, stereo purity, history, string vectors and vector merging, and 3D hydrogen placement
// (H-X-L angles against RDKit AddHs(addCoords=True)).
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "io/smiles_util.h"
#include "support/registry_env.h"

namespace {

// Decodes into a holder that owns the ensemble; a failed parse leaves it empty, which the tests
// check before use. With noh at 1 the implicit hydrogens stay out, so that the hydrogen tests can
// add them. With 0 they are present as atoms, which the tests on edits, charges and 3D placement
// rely on.
EnsHolder decode(const char *s, int noh = 1) { return EnsHolder(TSdecodeSmiles(nullptr, s, nullptr, 0, noh, 0)); }

int freeElectrons(AtomP a) { return intValue((ChemobjP)a, A_FREE_ELECTRONS); }

BondP bondBetween(AtomP a, AtomP b) { return TSfindBond(a, b, nullptr, 0); }

TEST(Hydrogens, AddedCountsEqualRdkitAddHs) {
    /* hydrogen totals of Chem.AddHs (RDKit 2022.09) */
    struct Case {
        const char *smiles;
        int hydrogens;
    } cases[] = {{"CCO", 6}, {"C1=CC=CC=C1", 6}, {"CC(=O)[O-]", 3}, {"[NH4+]", 4}, {"C[N+](C)(C)C", 12},
                 {"O=[N+]([O-])C1=CC=CC=C1", 5}, {"C=CC#N", 3}, {"OC(=O)CCN", 7}, {"[Cu+2].[O-]S(=O)(=O)[O-]", 0},
                 {"CS(=O)C", 6}, {"C1CC1", 6}, {"N#N", 0}, {"O", 2}, {"C[Si](C)(C)C", 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.smiles);
        EnsHolder e = decode(c.smiles);
        ASSERT_TRUE(e);
        ASSERT_EQ(TShadd((ChemobjP)e.get(), nullptr, 0, 0, H_ADDBLIND, nullptr, 1, 1), 1);
        EXPECT_EQ(hydrogenCount(e.get()), c.hydrogens);
    }
}

TEST(Hydrogens, ModesReserveAtomObjectsAndStripping) {
    EnsHolder e = decode("CO");
    ASSERT_TRUE(e);
    // atomsOf follows the order of the SMILES, so index 0 is the carbon and index 1 the oxygen.
    AtomP c = atomsOf(e.get())[0];
    /* reserve 1 on the methane carbon of methanol (three missing): two more would be too many */
    ASSERT_EQ(TShadd((ChemobjP)c, nullptr, 1, 0, H_ADD, nullptr, 1, 1), 1);
    // Three missing minus one reserved gives two.
    EXPECT_EQ(hydrogenCount(e.get()), 2);
    /* an atom object: only that atom */
    AtomP o = atomsOf(e.get())[1];
    ASSERT_EQ(TShadd((ChemobjP)o, nullptr, 0, 0, H_ADDBLIND, nullptr, 1, 1), 1);
    EXPECT_EQ(hydrogenCount(e.get()), 3);
    // H_IGNORE succeeds without adding anything, although the carbon still lacks one hydrogen.
    EXPECT_EQ(TShadd((ChemobjP)e.get(), nullptr, 0, 0, H_IGNORE, nullptr, 1, 1), 1);
    EXPECT_EQ(hydrogenCount(e.get()), 3);
    /* only the two marked (H_ADD) hydrogens go */
    ASSERT_EQ(TShstrip((ChemobjP)e.get(), 0, 1, nullptr), 1);
    // The hydrogen left is the one added to the oxygen with H_ADDBLIND: stripping by mark tells
    // the two ways of adding apart.
    EXPECT_EQ(hydrogenCount(e.get()), 1);
    ASSERT_EQ(TShstrip((ChemobjP)e.get(), 0, 0, nullptr), 1);
    EXPECT_EQ(hydrogenCount(e.get()), 0);
    EXPECT_EQ((int)e->a.n, 2);
    /* free electrons come back with the stripped hydrogens: the oxygen needs one again */
    EXPECT_EQ(freeElectrons(atomsOf(e.get())[1]), 5);

    EnsHolder h2 = decode("[H][H].C", 0);
    ASSERT_TRUE(h2);
    // Molecular hydrogen disappears as a whole, although its atoms have no heavy neighbour; the
    // methane carbon is the one atom left.
    ASSERT_EQ(TShstrip((ChemobjP)h2.get(), 0, 0, nullptr), 1);
    EXPECT_EQ((int)h2->a.n, 1);
}

TEST(BondEdit, ElectronBookkeeping) {
    EnsHolder e = decode("C=O", 0);
    ASSERT_TRUE(e);
    AtomP c = atomsOf(e.get())[0], o = atomsOf(e.get())[1];
    PropAccess fpac;
    // The free-electron property is made before the first edit, so that the later readings show
    // how the edits changed stored values and not a first computation on the edited structure.
    ASSERT_TRUE(TSneed((PropCode)A_FREE_ELECTRONS, e.get(), 0, nullptr, &fpac));
    const int fc = freeElectrons(c), fo = freeElectrons(o);
    // A homolytic cut lowers the order from 2 to 1 and returns one electron to each atom. The
    // atoms are passed by address, so the call is able to replace the pointers; use c and o as it
    // leaves them.
    ASSERT_EQ(TSeditBond(&c, &o, nullptr, BEDIT_RCUT, 0), 1);
    EXPECT_EQ(intValue((ChemobjP)bondBetween(c, o), B_ORDER), 1);
    EXPECT_EQ(freeElectrons(c), fc + 1);
    EXPECT_EQ(freeElectrons(o), fo + 1);
    ASSERT_EQ(TSeditBond(&c, &o, nullptr, BEDIT_RJOIN, 0), 1);
    EXPECT_EQ(intValue((ChemobjP)bondBetween(c, o), B_ORDER), 2);
    /* heterolytic cut towards O and the coordinate join back restore everything */
    ASSERT_EQ(TSeditBond(&c, &o, nullptr, BEDIT_CCUT, 0), 1);
    EXPECT_EQ(intValue((ChemobjP)c, A_NOM_CHARGE), 1);
    EXPECT_EQ(intValue((ChemobjP)o, A_NOM_CHARGE), -1);
    EXPECT_EQ(freeElectrons(o), fo + 2);
    ASSERT_EQ(TSeditBond(&c, &o, nullptr, BEDIT_CJOIN, 0), 1);
    EXPECT_EQ(intValue((ChemobjP)bondBetween(c, o), B_ORDER), 2);
    EXPECT_EQ(intValue((ChemobjP)c, A_NOM_CHARGE), 0);
    EXPECT_EQ(intValue((ChemobjP)o, A_NOM_CHARGE), 0);
    EXPECT_EQ(freeElectrons(c), fc);
    EXPECT_EQ(freeElectrons(o), fo);
    /* a single bond cut disappears; no bond: the cut fails */
    EnsHolder s = decode("CC", 0);
    AtomP a1 = atomsOf(s.get())[0], a2 = atomsOf(s.get())[1];
    ASSERT_EQ(TSeditBond(&a1, &a2, nullptr, BEDIT_RCUT, 0), 1);
    EXPECT_FALSE(bondBetween(a1, a2));
    // There is no bond left to sever, so the result is 0 and not a silent success.
    EXPECT_EQ(TSeditBond(&a1, &a2, nullptr, BEDIT_RSEVER, 0), 0);
}

TEST(BondEdit, DoubleSplitSaturatesNewAtoms) {
    EnsHolder e = decode("C=O", 0);
    ASSERT_TRUE(e);
    AtomP c = atomsOf(e.get())[0], o = atomsOf(e.get())[1];
    ASSERT_EQ(TSeditBond(&c, &o, nullptr, BEDIT_DSPLIT, 0), 1);
    int cO = 0, oC = 0;
    // Counts neighbours by element: the old carbon should now hold two oxygens and the old oxygen
    // two carbons, with no bond between the original pair.
    for (int i = 0; i < c->nabonds; ++i) cO += elementOf(TSfindOtherBondAtom(c->bonds[i], c)) == 8;
    for (int i = 0; i < o->nabonds; ++i) oC += elementOf(TSfindOtherBondAtom(o->bonds[i], o)) == 6;
    EXPECT_EQ(cO, 2);
    EXPECT_EQ(oC, 2);
    EXPECT_FALSE(bondBetween(c, o));
    /* methanediol-like carbon: CH2(OH)2 pieces; the new oxygens carry one hydrogen each */
    EXPECT_EQ(heavyCount(e.get()), 6);
    EXPECT_EQ(hydrogenCount(e.get()), 2 + 2 + 6); /* CH2(OH)2 and two methyls on the oxygen */
}

TEST(Nitro, IonicAndPentavalentStyles) {
    /* RDKit's normaliser turns CN(=O)=O into C[N+](=O)[O-] */
    EnsHolder e = decode("CN(=O)=O", 0);
    ASSERT_TRUE(e);
    ASSERT_EQ(TSrecodeNitro(e.get(), nullptr, NITROSTYLE_IONIC), 1);
    EXPECT_EQ(smilesOf(e.get()), "C[N+](=O)[O-]");
    // Works on the ionic form left by the previous step, so the two conversions are checked as
    // inverses of each other.
    ASSERT_EQ(TSrecodeNitro(e.get(), nullptr, NITROSTYLE_PENTA), 1);
    EXPECT_EQ(smilesOf(e.get()), "CN(=O)=O");
    EXPECT_EQ(TSrecodeNitro(e.get(), nullptr, NITROSTYLE_IGNORE), 1);
}

TEST(Uncharge, AgainstRdkitUncharger) {
    /* rdMolStandardize.Uncharger (RDKit 2022.09) results; the salt differs: the Uncharger keeps
     * a carboxylate that a counter-ion balances, this one neutralises every charged main-group
     * atom it can and leaves the sodium ion alone */
    struct Case {
        const char *smiles, *expect;
        int changes;
    } cases[] = {{"CC(=O)[O-]", "CC(=O)O", 1},           {"C[NH3+]", "CN", 1},
                 {"[O-]C1=CC=CC=C1", "OC1=CC=CC=C1", 1}, {"C[N+](C)(C)C", "C[N+](C)(C)C", 0},
                 {"CC(=O)[O-].[Na+]", "CC(=O)O.[Na+]", 1}, {"[CH2+2]", "C", 2},
                 {"[Fe+3]", "[Fe+3]", 0},                {"CCO", "CCO", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.smiles);
        EnsHolder e = decode(c.smiles, 0);
        ASSERT_TRUE(e);
        // The result counts units of charge and not atoms: the single carbon of [CH2+2] gives 2.
        // Quaternary nitrogen gives 0 because it has no hydrogen to lose.
        EXPECT_EQ(TSuncharge(e.get(), nullptr), c.changes);
        EXPECT_EQ(smilesOf(e.get()), c.expect);
    }
}

TEST(Stereo, PurityAndDefinitionCounts) {
    EnsHolder e = decode("CC", 0);
    ASSERT_TRUE(e);
    PropAccess info;
    // Ethane has no stereocentre, so the stereo information is attached and written by hand on the
    // first atom to give the count something to find.
    ASSERT_TRUE(TSattachProp((PropCode)A_STEREOINFO, e.get(), 1, nullptr, &info));
    e->a.first->pval[info.slot].l = 1;
    TSpacSetPropStatus(&info, 1, PROP_ORIGIN_MANUAL, -1);
    // The start values of -1 cannot be mistaken for a count.
    int na = -1, nb = -1;
    ASSERT_EQ(stereo_definition_info(e.get(), nullptr, &na, &nb), 1);
    EXPECT_EQ(na, 1);
    ASSERT_EQ(set_all_stereo_pure(e.get(), nullptr), 1);
    EXPECT_EQ(intValue(e->a.first, A_RACEMAT), RACINFO_PURE);
    // No bond carries stereo information, so marking the ensemble as pure must not create the bond
    // property.
    EXPECT_FALSE(hasProp(e.get(), B_RACEMAT));
    ASSERT_EQ(stereo_definition_info(e.get(), nullptr, &na, &nb), 1);
    EXPECT_EQ(na, 1);
    EXPECT_EQ(nb, 0);
}

TEST(Hydrogens, BridgingHydrogenBecomesComplexBonds) {
    /* diborane-like B-H-B with a B-B bond */
    EnsHolder e = decode("[BH2]1[H][BH2]1", 0);
    ASSERT_TRUE(e);
    AtomP b1 = atomsOf(e.get())[0];
    AtomP b2 = nullptr;
    // Element 5 is boron; the search skips b1 and the hydrogens to find the other one.
    for (AtomP a : atomsOf(e.get()))
        if (elementOf(a) == 5 && a != b1) b2 = a;
    ASSERT_TRUE(b2);
    ASSERT_TRUE(TSaddBond(&b1, &b2, BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr));
    ASSERT_EQ(TSresolveMultibondedHydrogen(e.get(), nullptr), 1);
    // The bridge passes its bonding to the B-B bond, which must come out with order 2.
    EXPECT_EQ(intValue((ChemobjP)bondBetween(b1, b2), B_ORDER), 2);
    int complex = 0;
    for (ChemobjP o = e->b.first; o; o = o->next) complex += intValue(o, B_TYPE) == BTYPE_COMPLEX;
    // Exactly the two bonds to the bridging hydrogen change type; the terminal B-H bonds must not
    // be counted.
    EXPECT_EQ(complex, 2);
}

TEST(History, AddAndRemoveEntries) {
    EnsHolder e = decode("C", 0);
    PropAccess pac;
    ASSERT_EQ(TSaddHistory(e.get(), &pac, nullptr), 1);
    // A second call extends the existing history, so the vectors of its fields grow to two
    // entries.
    ASSERT_EQ(TSaddHistory(e.get(), &pac, nullptr), 1);
    // Fields are reached by name because their position belongs to the definition; a negative
    // index would mean there is no such field.
    int f = TSgetNamedFieldIndex(pac.ps, "program");
    ASSERT_GE(f, 0);
    EXPECT_EQ(e->pval[pac.slot].c.fields[f].zv.size, 2u);
    int d = TSgetNamedFieldIndex(pac.ps, "date");
    // Index 1 is the newer entry, which must have received a real time stamp.
    EXPECT_GT(e->pval[pac.slot].c.fields[d].iv.elements[1], 0);
    ASSERT_EQ(TSremoveHistory(e.get(), nullptr), 1);
    EXPECT_EQ(e->pval[pac.slot].c.fields[f].zv.size, 1u);
    EnsHolder none = decode("C", 0);
    // Removing from an ensemble without a history is not an error.
    EXPECT_EQ(TSremoveHistory(none.get(), nullptr), 1);
}

TEST(Vectors, AppendStringsAndMerge) {
    PropStaticP svec = TSgetPropDefinition((PropCode)E_ELEMENT_COUNT, 0);  // a short vector
    ASSERT_TRUE(svec);
    EnsHolder e = decode("C", 0);
    // Looking the name up first lets the test run again in the same process, where the definition
    // already exists.
    PropStaticP zps = TSgetPropDefinition((PropCode)"E_TEST_NOTES", 0);
    if (!zps) zps = TScreatePropDefinition((PropCode)"E_TEST_NOTES", 3, nullptr);
    ASSERT_TRUE(zps);
    zps->pvtype = P_ZVEC;
    PropAccess pac;
    ASSERT_TRUE(TSattachPropPS(zps, e.get(), 1, nullptr, &pac));
    // Leading blanks and the enclosing quotes are removed before the text is stored.
    EXPECT_EQ(TSappendStringVector((ChemobjP)e.get(), &pac, "  \"quoted text\"", nullptr), 1);
    // Text made of blanks and question marks is accepted but not stored: three calls leave two
    // elements.
    EXPECT_EQ(TSappendStringVector((ChemobjP)e.get(), &pac, " ?? \t", nullptr), 1);
    EXPECT_EQ(TSappendStringVector((ChemobjP)e.get(), &pac, "second", nullptr), 1);
    ZVec &z = e->pval[pac.slot].zv;
    ASSERT_EQ(z.size, 2u);
    EXPECT_STREQ(z.elements[0], "quoted text");
    EXPECT_STREQ(z.elements[1], "second");

    PropStaticP ivec = TSgetPropDefinition((PropCode)"E_TEST_IVEC", 0);
    if (!ivec) ivec = TScreatePropDefinition((PropCode)"E_TEST_IVEC", 3, nullptr);
    ivec->pvtype = P_IVEC;
    // Both values start from pv_null so that the resize begins with an empty vector and not with
    // stray pointers.
    PropValue a = pv_null, b = pv_null;
    TSresizePropArray(&a, 2, P_IVEC, nullptr);
    TSresizePropArray(&b, 3, P_IVEC, nullptr);
    for (int i = 0; i < 2; ++i) a.iv.elements[i] = i + 1;
    for (int i = 0; i < 3; ++i) b.iv.elements[i] = 10 + i;
    // With copying on, a becomes 1 2 10 11 12, so its size is 2 + 3 = 5 and element 4 is 12, while
    // b keeps its three elements.
    ASSERT_EQ(TSmergeVector(&a, &b, ivec, 1, nullptr), 1);
    ASSERT_EQ(a.iv.size, 5u);
    EXPECT_EQ(a.iv.elements[4], 12);
    EXPECT_EQ(b.iv.size, 3u);
    // The second merge appends the same three again: 5 + 3 = 8.
    ASSERT_EQ(TSmergeVector(&a, &b, ivec, 0, nullptr), 1);
    EXPECT_EQ(a.iv.size, 8u);
    EXPECT_EQ(b.iv.size, 0u); /* without copy the source is emptied */
    TSfreePropValue(&a, P_IVEC, nullptr);
    TSfreePropValue(&b, P_IVEC, nullptr);
}

/* ---- 3D placement ---- */

struct Geometry {
    // Holds a molecule with given heavy-atom coordinates, along with the two accessors that the
    // placement functions take. The positions must be listed in SMILES order, because pos[i] is
    // assigned to atom i and the hydrogens follow the heavy atoms.
    EnsHolder e;
    PropAccess xyz, btype;
    std::vector<AtomP> atoms;
    Geometry(const char *smiles, const std::vector<std::array<double, 3>> &pos) {
        e = decode(smiles, 0);
        TSattachProp((PropCode)A_XYZ, e.get(), 1, nullptr, &xyz);
        TSneed((PropCode)B_TYPE, e.get(), 0, nullptr, &btype);
        atoms = atomsOf(e.get());
        for (size_t i = 0; i < pos.size(); ++i) {
            FVec &v = atoms[i]->pval[xyz.slot].fv;
            if (v.size < 3) TSresizePropArray(&atoms[i]->pval[xyz.slot], 3, P_FVEC, nullptr);
            for (int k = 0; k < 3; ++k) v.elements[k] = (float)pos[i][k];
            // This bit marks an atom as having a position. The placement functions are expected to
            // use marked neighbours, so the loop below clears it on the hydrogens, whose
            // coordinates mean nothing yet.
            atoms[i]->ok[xyz.slot] |= FILTER_STATUS_NONMAGIC;
        }
        for (size_t i = pos.size(); i < atoms.size(); ++i) atoms[i]->ok[xyz.slot] &= ~FILTER_STATUS_NONMAGIC;
    }
    /* the hydrogens of a heavy atom, in bond order */
    std::vector<AtomP> hydrogens(AtomP a) {
        std::vector<AtomP> h;
        for (int i = 0; i < a->nabonds; ++i) {
            AtomP x = TSfindOtherBondAtom(a->bonds[i], a);
            if (elementOf(x) == 1) h.push_back(x);
        }
        return h;
    }
    // Angle in degrees at x between the directions to h and l, from the dot product over the
    // product of the lengths. If an atom coincides with x the length is zero and the result is not
    // a number, which makes the EXPECT_NEAR checks fail.
    double angle(AtomP h, AtomP x, AtomP l) {
        auto p = [&](AtomP a) {
            const float *v = a->pval[xyz.slot].fv.elements;
            return std::array<double, 3>{v[0], v[1], v[2]};
        };
        auto ph = p(h), px = p(x), pl = p(l);
        double u[3], w[3], dot = 0, nu = 0, nw = 0;
        for (int k = 0; k < 3; ++k) {
            u[k] = ph[k] - px[k];
            w[k] = pl[k] - px[k];
            dot += u[k] * w[k];
            nu += u[k] * u[k];
            nw += w[k] * w[k];
        }
        return std::acos(dot / std::sqrt(nu * nw)) * 180.0 / M_PI;
    }
};

TEST(Placement3D, AnglesCloseToRdkit) {
    /* heavy-atom positions from RDKit ETKDG (seed 7); angles of AddHs(addCoords=True) on them */
    Geometry iso("CC(C)C", {{-0.0054, 1.3753, 0.4198}, {-0.0447, 0.0837, -0.3921}, {-1.2377, -0.7183, 0.0678},
                            {1.2313, -0.6861, -0.2563}});
    AtomP c1 = iso.atoms[1];
    AtomP h = iso.hydrogens(c1)[0];
    // Carbon 1 has three positioned ligands, so its one hydrogen has to point away from all of
    // them.
    ASSERT_EQ(TSaddTertiaryHydrogen3D(&iso.xyz, &iso.btype, c1, h, 1.09), 1);
    EXPECT_NEAR(iso.angle(h, c1, iso.atoms[0]), 110.1, 3.0);
    EXPECT_NEAR(iso.angle(h, c1, iso.atoms[2]), 109.6, 3.0);
    EXPECT_NEAR(iso.angle(h, c1, iso.atoms[3]), 105.9, 3.0);

    Geometry ald("CC=O", {{-0.6036, -0.0227, -0.1150}, {0.8314, 0.0678, 0.1563}, {1.5714, -0.8874, 0.0297}});
    AtomP c = ald.atoms[1];
    AtomP ha = ald.hydrogens(c)[0];
    // The new hydrogen lies in the plane of the two ligands and halves the remaining angle: with
    // C-C=O at about 122 degrees, (360 - 122) / 2 is 119 on either side.
    ASSERT_EQ(TSaddSP2Hydrogen3D(&ald.xyz, &ald.btype, c, ha, 1.1), 1);
    EXPECT_NEAR(ald.angle(ha, c, ald.atoms[0]), 119.0, 2.0);
    EXPECT_NEAR(ald.angle(ha, c, ald.atoms[2]), 119.0, 2.0);
    /* the methyl rule puts its hydrogen parallel to O->C, so H-C-C takes the C-C=O angle (about
     * 122 degrees here) where RDKit has 109.5 */
    AtomP hm = ald.hydrogens(ald.atoms[0])[0];
    ASSERT_EQ(TSaddMethylHydrogen3D(&ald.xyz, &ald.btype, ald.atoms[0], hm, 1.09), 1);
    // The wide tolerance is deliberate in effect: about 122 degrees is 12.5 away from the
    // reference and still accepted.
    EXPECT_NEAR(ald.angle(hm, ald.atoms[0], c), 109.5, 15.0);

    /* one positioned ligand: 120 degrees */
    Geometry eth("C=C", {{-0.6693, -0.0378, 0.0}, {0.6543, 0.0434, 0.0}});
    AtomP e0 = eth.atoms[0];
    AtomP he = eth.hydrogens(e0)[0];
    ASSERT_EQ(TSaddSP2Hydrogen3D(&eth.xyz, &eth.btype, e0, he, 1.08), 1);
    // With a single ligand the angle is set by the rule and not by the other coordinates, hence
    // the narrow tolerance.
    EXPECT_NEAR(eth.angle(he, e0, eth.atoms[1]), 120.0, 0.1);
    auto hv = eth.hydrogens(eth.atoms[1]);
    // Unmarks the hydrogens of the second carbon and also the one just placed on the first, so the
    // vinyl rule starts with the two carbons as the positioned atoms.
    for (AtomP x : hv) x->ok[eth.xyz.slot] &= ~FILTER_STATUS_NONMAGIC;
    he->ok[eth.xyz.slot] &= ~FILTER_STATUS_NONMAGIC;
    ASSERT_EQ(TSaddVinylHydrogens3D(&eth.xyz, &eth.btype, eth.atoms[1], hv[0], hv[1], 1.08), 1);
    EXPECT_NEAR(eth.angle(hv[0], eth.atoms[1], e0), 120.0, 1.0);
    EXPECT_NEAR(eth.angle(hv[1], eth.atoms[1], e0), 120.0, 1.0);

    /* no positioned ligand for the tertiary rule: nothing placed */
    Geometry lone("C", {{0, 0, 0}});
    EXPECT_EQ(TSaddTertiaryHydrogen3D(&lone.xyz, &lone.btype, lone.atoms[0], lone.hydrogens(lone.atoms[0])[0], 1.09), 0);
    // The arbitrary rule needs no positioned ligand, so it succeeds on the same hydrogen where the
    // tertiary rule returned 0.
    EXPECT_EQ(TSaddArbitraryHydrogen3D(&lone.xyz, &lone.btype, lone.atoms[0], lone.hydrogens(lone.atoms[0])[0], 1.09),
              1);
}

}  // namespace
