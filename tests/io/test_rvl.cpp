// RVL: recognition and subtypes, records gathered or read one by one (relabelling, placement of
// later drawings), the rules of premature and out-of-range lines, search atoms, property
// declarations with their value blocks, history, catalogue, mass and infrared spectra, reaction data
// and logs, the record skip over lines and over mapped bytes, the writer's blocks, each read back, and the
// numbers of structure lines read as the C library reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "io/mdlcommon.h"
#include "io/textfmt_fixture.h"
#include "io/coordfmt.h"
#include "io/textfmt.h"

using namespace textfmt_test;
using kvortext::scanDoubles;
using kvortext::scanLongs;

namespace {

// Puts RVL records together as text, sends them through the reader and compares atoms, bonds,
// property values and reported codes with numbers worked out by hand. The tests of the writer go
// the other way: an ensemble becomes text, the text is read again, and both ensembles are reduced
// to comparable strings by values, snapshot or structureText. Property definitions are shared
// through the registry and looked up by name before one is made, so a test that needs spectra or
// reaction properties sets up their definitions before it reads. The last test leaves records
// aside and compares the number scanners with strtol and strtod.
inline ChemobjP C(void *p) { return reinterpret_cast<ChemobjP>(p); }

// The item count is printed before the line count, although lines is the first argument; without
// items both are the same. header("ATOPROP", 4, 0) therefore ends in "    0    4". Five columns
// are a minimum: 999999999 makes the two counts run together into eighteen digits.
std::string header(const char *kw, int lines, int items = -1) {
    char buf[64];
    snprintf(buf, sizeof buf, " /%-8s %5d%5d\n", kw, items < 0 ? lines : items, lines);
    return buf;
}

/* A record of a chain of n carbons labelled 1..n with 2D coordinates one bond length apart. */
std::string chain(int n, double ble = 1.0, const char *end = "END") {
    // The third number of an atom line is four less the atom's chain bonds, for two atoms or more:
    // 3 at the ends and 2 inside.
    std::string s = header("IDENT", 1) + "chain\n" + header("ATOMS", n);
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + " 6 " + (i == 1 || i == n ? "3" : "2") + " 0 0\n";
    // The count is of lines, not bonds. A bond takes two lines, one from each end, so chain(3)
    // announces 4 lines for its 2 bonds.
    s += header("BONDS", 2 * (n - 1));
    for (int i = 1; i < n; ++i) {
        s += "1 " + std::to_string(i) + " " + std::to_string(i + 1) + " 1\n";
        s += "1 " + std::to_string(i + 1) + " " + std::to_string(i) + " 1\n";
    }
    char buf[128];
    // Two lines come before the atoms, the bond length and the extent, hence n + 2. For chain(3)
    // they are "1" and "0 2 0 1".
    s += header("2DCOORD", n + 2);
    snprintf(buf, sizeof buf, "%g\n0 %g 0 %g\n", ble, (n - 1) * ble, ble);
    s += buf;
    for (int i = 1; i <= n; ++i) {
        // The height alternates to make a zigzag: odd atoms lie at one bond length, even ones at
        // 0. The three atoms of chain(3) are at (0,1), (1,0) and (2,1).
        snprintf(buf, sizeof buf, "%d %g %g\n", i, (i - 1) * ble, (i % 2) * ble);
        s += buf;
    }
    return s + header(end, 0);
}

/* A compound definition made for a test when no definition file provides it. */
PropStaticP defineCompound(const char *name, const char *structure, PropAttachment cls = P_ENS) {
    binrec_test::initRegistry();
    // A PropCode holds either a small number or the address of a name; the cast passes the name.
    // The last check of EveryBlockReadsBackAsWritten tells the two apart by comparing with 1000.
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    // A definition that is already there is returned as it stands, and the structure and class
    // passed in are not applied to it.
    if (ps) return ps;
    ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 1, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = P_COMPOUND;
    ps->pattach = cls;
    strrpl(&ps->structure, structure);
    // The scan works on the structure text stored in the definition, so it has to come after that
    // text is set.
    TSscanPropDefinitionCompoundStructure(ps, nullptr);
    return ps;
}

// Unlike defineCompound, this sets type and class on a definition that already exists too, so the
// caller gets the type it asks for. The result is null when no definition can be made.
PropStaticP define(const char *name, PropValueType type, PropAttachment cls) {
    binrec_test::initRegistry();
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 1, nullptr);
    if (ps) ps->pvtype = type, ps->pattach = cls;
    return ps;
}

// The flag is set twice because the first loop reaches just the definitions already registered,
// while the second also reaches those that defineCompound has made in between.
// MassAndInfraredSpectra counts on it when it expects three infrared spectra on one ensemble.
void spectrumDefinitions() {
    /* a block of each kind is a new instance of the spectrum */
    for (const char *name : {"E_IRSPECTRUM", "E_MSSPECTRUM"})
        if (PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0)) ps->pflags |= PFLAG_MULTI;
    defineCompound("E_IRSPECTRUM",
                   "spectrum:xyvec #points:int xfactor:double yfactor:double reference:string procedure:string "
                   "spectrometer:string yunit:string purity:double firstx:double lastx:double");
    defineCompound("E_MSSPECTRUM",
                   "experimental:int mass:floatvec signal:floatvec #points:int yunit:string xunit:string "
                   "xfactor:double yfactor:double firstx:double lastx:double");
    for (const char *name : {"E_IRSPECTRUM", "E_MSSPECTRUM"})
        if (PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0)) ps->pflags |= PFLAG_MULTI;
}

// Returns null when the ensemble has no valid value of the property, so callers assert the pointer
// before they use it.
PropValue *field(EnsP ep, const char *prop, const char *name) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneedValid(reinterpret_cast<PropCode>(prop), ep, nullptr, &pac)) return nullptr;
    return kvormdl::compoundField(&pac, C(ep), name);
}

/* The values of a property as texts by object: atoms by sequence number, bonds by the sequence
 * numbers of the direction of each slot, molecules by position, the ensemble as one. */
std::map<std::string, std::string> values(EnsP ep, PropCode p) {
    std::map<std::string, std::string> out;
    PropAccess pac, seq;
    TSinitPacs(nullptr, &pac, &seq, nullptr);
    // Without the property or the sequence numbers the map stays empty. Two empty maps compare
    // equal, so a caller has to check for that case itself.
    if (!TSneedValid(p, ep, nullptr, &pac) || !TSneed(A_SEQ_NUMBER, ep, 0, nullptr, &seq)) return out;
    const int w = pac.ps->pwidth > 0 ? pac.ps->pwidth : 1;
    long k = 0;
    // The control list tells the class of the property. The ensemble is a single object and not a
    // member of a list, so its pass ends after one round; other classes follow the next pointers.
    for (ChemobjP o = pac.ctl == &ep->e ? C(ep) : pac.ctl->first; o; o = pac.ctl == &ep->e ? nullptr : o->next, ++k) {
        for (int s = 0; s < w; ++s) {
            std::string key;
            if (pac.ctl == &ep->a) {
                key = "a" + std::to_string(o->pval[seq.slot].l);
            } else if (pac.ctl == &ep->b) {
                BondP bp = reinterpret_cast<BondP>(o);
                const long x = C(bp->atoms[0])->pval[seq.slot].l, y = C(bp->atoms[1])->pval[seq.slot].l;
                // The key names the direction and not the slot. A bond 1-2 with values 10 and 11
                // gives "b1>2" = 10 and "b2>1" = 11, and the same bond stored as 2-1 with 11 and
                // 10 gives the same two entries. With a width of 1 there is one key, and the order
                // of the two atoms does matter.
                key = s == 0 ? "b" + std::to_string(x) + ">" + std::to_string(y)
                             : "b" + std::to_string(y) + ">" + std::to_string(x);
            } else {
                key = "o" + std::to_string(k);
            }
            char t[256];
            TSvalueToString(pac.ps->pvtype, t, sizeof t, &o->pval[pac.slot + s], 0, nullptr, 4, -1, "t", nullptr);
            out[key] = t;
        }
    }
    return out;
}

}  // namespace

TEST(Rvl, RecognitionAndSubtypes) {
    // The subtype follows from the blocks present: 3DCOORD makes the record a 3D molecule,
    // REACINFO selects FILE_TULM6, and a history line naming tulm/ms selects FILE_TULMMS.
    struct Row {
        std::string text;
        int fmt;
        FileSubType subtype;
    } rows[] = {
        {" /DORVEN  0 0\nanything at all\n", FILE_RVL, FILE_PLAN},
        {chain(2), FILE_RVL, FILE_MOLECULE},
        {header("ATOMS", 1) + "1 6 4 0 0\n" + header("3DCOORD", 1) + "1 0 0 0\n" + header("END", 0), FILE_RVL,
         FILE_MOLECULE_3D},
        {header("REACINFO", 0) + header("END", 0), FILE_RVL, FILE_TULM6},
        {header("HISTORY", 1) + "tulm/ms run\n" + header("END", 0), FILE_RVL, FILE_TULMMS},
    };
    for (const Row &r : rows) {
        FileSubType st = FILE_MOLECULE;
        EXPECT_EQ(formatOf(r.text, &st), r.fmt) << r.text;
        EXPECT_EQ(st, r.subtype) << r.text;
    }
    FileSubType st;
    // A good record follows, but the line before it lacks the blank and slash of a header.
    // Recognition must not search ahead for a header further down.
    EXPECT_NE(formatOf("IDENT\n" + chain(2), &st), FILE_RVL);
}

TEST(Rvl, TwoRecordsOneByOneOrGathered) {
    // The second drawing (bond length 2, height 0) goes right of the first (height 1), centred.
    const std::string second = header("ATOMS", 2) + "1 6 3 0 0\n2 6 3 0 0\n" + header("BONDS", 2) +
                               "1 1 2 1\n2 2 1 1\n" + header("2DCOORD", 4) + "2\n0 2 0 0\n1 0 0\n2 2 0\n" +
                               header("END", 0);
    const std::string two = chain(3, 1.0) + second;
    Records mol;
    // READ_MOL gives one ensemble per record, whereas READ_ENS below gathers both records into
    // one.
    readText(two, ".rvl", mol, READ_MOL);
    ASSERT_EQ(mol.ens.size(), 2u);
    EXPECT_EQ(mol.ens[0]->a.n, 3u);
    EXPECT_EQ(mol.ens[1]->a.n, 2u);

    Recorder rec;
    Records ens;
    readText(two, ".rvl", ens, READ_ENS, 0, rec.sink());
    ASSERT_EQ(ens.ens.size(), 1u);
    EnsP ep = ens.ens[0];
    ASSERT_EQ(ep->a.n, 5u);
    EXPECT_EQ(ep->b.n, 3u);
    // The second record's labels 1 and 2 are taken: they become 4 and 5, reported once.
    const long labels[] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ival(ep, nth(&ep->a, i), A_LABEL), labels[i]);
    int infos = 0;
    // Two atoms are relabelled, yet code 61 has to appear once and not once per atom.
    for (int c : rec.codes) infos += c == 61;
    EXPECT_EQ(infos, 1);
    // The second drawing is scaled to the first bond length and placed to the right, centred.
    PropAccess xy;
    ASSERT_TRUE(TSneedValid(A_XY, ep, nullptr, &xy));
    // The first drawing covers x 0 to 2 and y 0 to 1 with bond length 1. The second has bond
    // length 2, so it is halved to x 0 and 1 and then moved right by 2 + 1 = 3. Its height is 0,
    // so its middle goes to that of the first, y = 0.5.
    const FPair p3 = nth(&ep->a, 3)->pval[xy.slot].fp, p4 = nth(&ep->a, 4)->pval[xy.slot].fp;
    EXPECT_FLOAT_EQ(p3.fp_x, 3.0f);  // right edge 2 plus one bond length
    EXPECT_FLOAT_EQ(p4.fp_x, 4.0f);  // 2.0 scaled by one half
    EXPECT_FLOAT_EQ(p3.fp_y, 0.5f);
    EXPECT_FLOAT_EQ(p4.fp_y, 0.5f);

    Recorder strict;
    Records pedantic;
    // The same clash of labels is fatal in pedantic mode: the code is the same, but no ensemble
    // comes out, not even from the first record.
    readText(two, ".rvl", pedantic, READ_ENS, READFLAG_PEDANTIC, strict.sink());
    EXPECT_TRUE(pedantic.ens.empty());
    EXPECT_TRUE(strict.has(61));
}

TEST(Rvl, PrematureOutOfRangeAndIncompleteInput) {
    // The labels are 1 and 2, so the 7 and 9 used below name no atom. An isotope, a 2D coordinate
    // or a bond with such a label is reported as 64 and the record still reads, but a 3D
    // coordinate or an ALABEL line with one makes the record fail. Pedantic mode makes the isotope
    // and the 2D coordinate fail too.
    const std::string atoms = header("ATOMS", 2) + "1 6 3 0 0\n2 8 5 0 0\n";
    struct Row {
        std::string body;
        unsigned flags;
        int code;    // reported
        bool reads;  // the record is read
    } rows[] = {
        {header("VALENCE", 1) + "1\n" + header("ASEARCH", 1) + "1 0 0 0 0\n" + atoms, 0, 0, true},
        {atoms + header("BONDS", 0) + header("STEREO", 2) + "0\n0\n", 0, 57, false},
        {header("ISOTOPE", 1) + "1 13\n" + atoms, 0, 57, false},
        {atoms + header("ISOTOPE", 1) + "7 13\n", 0, 64, true},
        {atoms + header("ISOTOPE", 1) + "7 13\n", READFLAG_PEDANTIC, 64, false},
        {atoms + header("2DCOORD", 3) + "1\n0 1 0 1\n7 0 0\n", 0, 64, true},
        {atoms + header("2DCOORD", 3) + "1\n0 1 0 1\n7 0 0\n", READFLAG_PEDANTIC, 64, false},
        {atoms + header("2DCOORD", 3) + "-1\n0 1 0 1\n1 0 0\n", 0, 66, false},
        {atoms + header("3DCOORD", 1) + "7 0 0 0\n", 0, 64, false},
        {atoms + header("ALABEL", 1) + "7 1\n", 0, 64, false},
        {atoms + header("BONDS", 2) + "1 1 2 5\n2 2 1 5\n", 0, 65, false},
        {atoms + header("BONDS", 2) + "1 1 9 1\n2 9 1 1\n", 0, 64, true},
        {header("ATOMS", -1), 0, 41, false},
        {header("MOLECULS", 0) + atoms, READFLAG_PEDANTIC, 59, false},
        {header("ATOMS", 999999999) + "1 6 4 0 0\n", 0, 41, false},
        {atoms + header("END", 0) + header("NAME", 1), 0, 56, true},  // the third record fails
        {atoms + "not a header\n", 0, 55, false},
    };
    // Each case follows a good record, so that the file is recognised.
    for (const Row &row : rows) {
        Recorder rec;
        Records r;
        std::string text = chain(2) + row.body;
        // The closing header is added unless the case brings its own or must break off at a bad
        // line. In the NAME case an added end would give the third record a proper close, and the
        // expected code 56 comes from the block breaking off at the end of the file.
        if (row.body.find("/END") == std::string::npos && row.body.find("not a header") == std::string::npos)
            text += header("END", 0);
        readText(text, ".rvl", r, READ_MOL, row.flags, rec.sink());
        // The leading chain(2) always counts as one ensemble, so 2 means that the tested record
        // was read and 1 that it was refused.
        EXPECT_EQ(r.ens.size(), row.reads ? 2u : 1u) << text;
        // Code 0 leaves the reported codes unchecked; it does not demand that nothing is reported.
        if (row.code) {
            EXPECT_TRUE(rec.has(row.code)) << text;
        }
    }
}

TEST(Rvl, SearchAtomsAndTheirLists) {
    // The second number decides the kind of atom. 0 makes a search atom without a list, and -2 one
    // whose list follows after its length: "2 7 8" is the two entries 7 and 8. The 5 after -12 is
    // not taken as a list.
    const std::string text = header("ATOMS", 4) + "1 6 3 0 0\n2 0 4 0 0\n3 -2 4 0 0 2 7 8\n4 -12 4 0 0 5\n" +
                             header("END", 0);
    Records r;
    readText(text, ".rvl", r, READ_ENS);
    ASSERT_EQ(r.ens.size(), 1u);
    EnsP ep = r.ens[0];
    EXPECT_EQ(ival(ep, nth(&ep->a, 1), A_TYPE), ATYPE_SEARCH);
    EXPECT_EQ(ival(ep, nth(&ep->a, 3), A_ELEMENT), -12);  // below -9: an element number, no list
    PropAccess si;
    ASSERT_TRUE(TSneedValid(A_SEARCHINFO, ep, nullptr, &si));
    PropValue *type = kvormdl::compoundField(&si, nth(&ep->a, 2), "type");
    PropValue *list = kvormdl::compoundField(&si, nth(&ep->a, 2), "list");
    ASSERT_TRUE(type && list);
    // The stored type is the file's number without its sign: -2 becomes 2.
    EXPECT_EQ(type->l, 2);
    ASSERT_EQ(list->iv.size, 2u);
    EXPECT_EQ(list->iv.elements[1], 8);
    Recorder rec;
    Records bad;
    // The list claims 30 entries and the line has one. The record is refused with 62, and the one
    // ensemble left is the chain in front of it.
    readText(chain(2) + header("ATOMS", 1) + "1 -1 4 0 0 30 6\n" + header("END", 0), ".rvl", bad, READ_MOL, 0,
             rec.sink());
    EXPECT_EQ(bad.ens.size(), 1u);
    EXPECT_TRUE(rec.has(62));
}

TEST(Rvl, DeclarationsFindOrMakeDefinitions) {
    // Names are turned to capitals, other characters become underscores, and a new definition gets
    // the class prefix and stars. "A (x)/2" becomes "A__X__2"; its "A_" counts as the prefix,
    // which leaves "_X__2" and so "A_*_X__2*". B_CHARGE stands in an atom block, so its B_ gives
    // way to A_. A_NOM_CHARGE and A_*CHARGE keep their names.
    struct Row {
        const char *declared;
        const char *definition;
    } rows[] = {{"A_NOM_CHARGE", "A_NOM_CHARGE"}, {"charge", "A_*CHARGE*"}, {"B_CHARGE", "A_*CHARGE*"},
                {"A_*CHARGE", "A_*CHARGE"},      {"A (x)/2", "A_*_X__2*"}};
    for (const Row &row : rows) {
        // A declaration has four lines: name, unit, description and type letter. The value block
        // that follows is headed X whatever name was declared, so it is matched by its place after
        // the declaration and not by its keyword.
        const std::string text = header("ATOMS", 2) + "1 6 3 0 0\n2 8 5 0 0\n" + header("ATOPROP", 4, 0) +
                                 row.declared + "\nunit\ndescription\nI\n" + header("X", 2) + "1\n-1\n" +
                                 header("END", 0);
        Records r;
        readText(text, ".rvl", r, READ_ENS);
        ASSERT_EQ(r.ens.size(), 1u) << row.declared;
        EXPECT_EQ(ival(r.ens[0], nth(&r.ens[0]->a, 1), reinterpret_cast<PropCode>(row.definition)), -1) << row.declared;
    }
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("A_*CHARGE*"), 0);
    ASSERT_NE(ps, nullptr);
    EXPECT_STREQ(ps->punit, "unit");
    EXPECT_EQ(ps->pvtype, P_INT);
}

TEST(Rvl, BondValuesByDirectionEnsembleValuesLastLine) {
    const std::string text = chain(3).substr(0, chain(3).find(" /2DCOORD")) + header("BONPROP", 4, 0) +
                             "WEIGHT\n\n\nI\n" + header("WEIGHT", 4) + "10\n11\n20\n21\n" + header("ENSPROP", 4, 0) +
                             "NOTE\n\n\nS\n" + header("NOTE", 3) + "first\nsecond\nthird\n" + header("END", 0);
    Records r;
    readText(text, ".rvl", r, READ_ENS);
    ASSERT_EQ(r.ens.size(), 1u);
    EnsP ep = r.ens[0];
    PropAccess w;
    ASSERT_TRUE(TSneedValid(reinterpret_cast<PropCode>("B_*WEIGHT*"), ep, nullptr, &w));
    // The width has to be 2 before the next lines look at slot + 1.
    ASSERT_EQ(w.ps->pwidth, 2);
    EXPECT_EQ(nth(&ep->b, 0)->pval[w.slot].l, 10);
    EXPECT_EQ(nth(&ep->b, 0)->pval[w.slot + 1].l, 11);
    EXPECT_EQ(nth(&ep->b, 1)->pval[w.slot].l, 20);
    EXPECT_EQ(nth(&ep->b, 1)->pval[w.slot + 1].l, 21);
    // The block has three lines but there is one ensemble; later lines replace earlier ones, so
    // "third" remains.
    EXPECT_EQ(sval(ep, C(ep), reinterpret_cast<PropCode>("E_*NOTE*")), "third");
}

TEST(Rvl, HistoryCatalogueAndGraphicsText) {
    std::string hist;
    for (const char *who : {"alice", "bob", "carol"}) {
        char line[160];
        // The columns are fixed, so the precision in each conversion matters as much as the width:
        // a longer text would push the later fields out of place.
        snprintf(line, sizeof line, "%-10.10s %5.5s %3.3s %10.10s   %-10.10s %19.19s %-.15s\n",
                 (std::string("prog-") + who[0]).c_str(), "1.0", "001", "01/02/1999", who, "03/04/2000 05:06:07",
                 "host");
        hist += line;
    }
    // The first four lines of OFFER are single values and the remaining two are suppliers, hence
    // two catalogue entries. The quotes let a name such as 'Bolt Inc' contain a blank.
    const std::string text = header("HISTORY", 3) + hist + header("OFFER", 6) + "???\n12345\nJ. Chem. 1\n2\n" +
                             "25 1500 98 'A-1' 'Acme' 'DE'\n100 5000 99 'B-2' 'Bolt Inc' 'US'\n" +
                             header("GRTEXT", 2) + "first line\n\n" + header("ATOMS", 1) + "1 6 4 0 0\n" +
                             header("END", 0);
    Records r;
    readText(text, ".rvl", r, READ_ENS);
    ASSERT_EQ(r.ens.size(), 1u);
    EnsP ep = r.ens[0];
    PropValue *prog = field(ep, "E_HISTORY", "program");
    ASSERT_TRUE(prog);
    ASSERT_EQ(prog->zv.size, 3u);
    EXPECT_STREQ(prog->zv.elements[2], "prog-a");  // the first line is the newest entry
    // The stored vector runs from oldest to newest, the reverse of the file. Lines a, b, c become
    // elements c, b, a, and bob stays in the middle.
    EXPECT_STREQ(prog->zv.elements[0], "prog-c");
    PropValue *date = field(ep, "E_HISTORY", "date");
    ASSERT_TRUE(date && date->iv.size == 3u);
    EXPECT_GT(date->iv.elements[0], 0);
    PropValue *user = field(ep, "E_HISTORY", "user");
    ASSERT_TRUE(user && user->zv.size == 3u);
    EXPECT_STREQ(user->zv.elements[1], "bob");
    EXPECT_EQ(sval(ep, C(ep), E_CAS), "<none>");  // question marks remove it
    EXPECT_EQ(sval(ep, C(ep), E_BEILSTEIN), "12345");
    EXPECT_EQ(ival(ep, C(ep), E_PHASE), 2);
    PropValue *producer = field(ep, "E_CATALOG", "producer");
    ASSERT_TRUE(producer && producer->zv.size == 2u);
    EXPECT_STREQ(producer->zv.elements[1], "Bolt Inc");
    PropValue *price = field(ep, "E_CATALOG", "price");
    ASSERT_TRUE(price && price->iv.size == 2u);
    EXPECT_EQ(price->iv.elements[0], 1500);
    PropAccess gt;
    ASSERT_TRUE(TSneedValid(E_GRAPHICS_TEXT, ep, nullptr, &gt));
    // The block has two lines, but the blank second one is not stored. The writer relies on this
    // when it pads a single caption to two lines.
    EXPECT_EQ(ep->pval[gt.slot].zv.size, 1u);
}

TEST(Rvl, MassAndInfraredSpectra) {
    spectrumDefinitions();
    // Six lines come before the points: four texts, the purity and the first and last x. 134 lines
    // therefore leave 128 points, and the 9 lines of the second block leave 3.
    std::string ir = header("IRFULL", 134) + "ref\nproc\nspec\nTransmittance\n99.5\n3500 552\n";
    for (int i = 0; i < 128; ++i) ir += std::to_string(i) + "\n";
    const std::string text = header("ATOMS", 1) + "1 6 4 0 0\n" + header("PEAKS", 3) + "12 100\n14 0\n13 50\n" + ir +
                             header("IRFULL", 9) + "r\np\ns\nu\n1\n1000 2000\n5\n6\n7\n" + header("IRFULL", 4) +
                             "r\np\ns\nu\n" + header("END", 0);
    Records r;
    readText(text, ".rvl", r, READ_ENS);
    ASSERT_EQ(r.ens.size(), 1u);
    EnsP ep = r.ens[0];
    PropValue *mass = field(ep, "E_MSSPECTRUM", "mass"), *first = field(ep, "E_MSSPECTRUM", "firstx"),
              *last = field(ep, "E_MSSPECTRUM", "lastx"), *points = field(ep, "E_MSSPECTRUM", "#points");
    ASSERT_TRUE(mass && first && last && points);
    // The peaks are 12, 14 and 13 in file order. With 14 dropped the vector holds 12 and 13, so
    // element 1 is 13 and the point count is 2.
    ASSERT_EQ(mass->fv.size, 2u);  // the peak of signal 0 is dropped
    EXPECT_FLOAT_EQ(mass->fv.elements[1], 13.0f);
    EXPECT_EQ(points->l, 2);
    EXPECT_DOUBLE_EQ(first->d, 12.0);
    EXPECT_DOUBLE_EQ(last->d, 14.0);  // but its mass still counts
    PropAccess pacs[4];
    // The array has room for four although three are expected. The block without points counts as
    // an instance as well.
    ASSERT_EQ(TSneedMultiValid("E_IRSPECTRUM", ep, nullptr, pacs, 4), 3);
    auto spectrum = [&](int i) { return kvormdl::compoundField(&pacs[i], C(ep), "spectrum"); };
    ASSERT_EQ(spectrum(0)->xy.size, 128u);
    EXPECT_DOUBLE_EQ(spectrum(0)->xy.elements[0].x, 3500.0);
    // A spectrum of 128 points is not spread evenly. An even step would be (3500 - 552) / 127,
    // about 23.2, but the first step is 40.65, and point 38 is already at 1992.
    EXPECT_NEAR(spectrum(0)->xy.elements[1].x, 3459.35, 0.01);
    EXPECT_DOUBLE_EQ(spectrum(0)->xy.elements[38].x, 1992.0);
    EXPECT_NEAR(spectrum(0)->xy.elements[127].x, 552.0, 1e-9);
    ASSERT_EQ(spectrum(1)->xy.size, 3u);  // a uniform grid from the first to the last x
    EXPECT_DOUBLE_EQ(spectrum(1)->xy.elements[1].x, 1500.0);
    EXPECT_DOUBLE_EQ(spectrum(1)->xy.elements[2].y, 7.0);
    EXPECT_EQ(spectrum(2)->xy.size, 0u);  // a block too short for points holds none
}

TEST(Rvl, ReactionDataAndLogs) {
    // Reaction data is stored under these names, so the definitions have to exist before the file
    // is read.
    define("X_NUMBER", P_INT, P_REACTION);
    define("X_LEVEL", P_INT, P_REACTION);
    define("X_RULE_NUMBER", P_INT, P_REACTION);
    define("X_REAGENT_NUMBERS", P_SVEC, P_REACTION);
    define("X_PRODUCT_NUMBERS", P_SVEC, P_REACTION);
    // The first number of REACINFO is the reaction number 77 and its last line the rule number 3.
    // In the log a doubled quote inside a string stands for one quote, so 'it''s' reads as it's,
    // and the two numbers after 'energy' become one float vector.
    const std::string text = header("ATOMS", 1) + "1 6 4 0 0\n" + header("REACINFO", 4) + "77 2 1 1\n5\n6\n3\n" +
                             header("REACLOG", 4) + "'note'0 1 1 4\n'it''s' \n" + "'energy' 2 1 2 3\n1.5 2.5\n" +
                             header("END", 0) + header("ATOMS", 1) + "1 8 6 0 0\n" + header("END", 0);
    Temp f(text, ".rvl");
    binrec_test::initRegistry();
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    // The hint is a copy, so changing the scope here leaves the handle's own hint as it was.
    ReadHint rh = fi->readhint;
    rh.readscope = READ_REAC;
    EnsP ep = TScreateEns(nullptr, 0);
    // The ensemble has to belong to a reaction before the read, because the reaction values are
    // looked up on the object that ep->R points to.
    ASSERT_TRUE(TSlinkEnsToReaction(ep, nullptr, nullptr));
    Recorder rec;
    ASSERT_EQ(TSreadRVLFile(fi, rec.sink(), &rh, ep), 1) << (rec.codes.empty() ? 0 : rec.codes.back());
    ChemobjP rx = ep->R->father;
    EXPECT_EQ(ival(ep, rx, reinterpret_cast<PropCode>("X_NUMBER")), 77);
    EXPECT_EQ(ival(ep, rx, reinterpret_cast<PropCode>("X_RULE_NUMBER")), 3);
    EXPECT_EQ(sval(ep, rx, reinterpret_cast<PropCode>("X_*NOTE*")), "it's");
    PropAccess en;
    ASSERT_TRUE(TSneedValid(reinterpret_cast<PropCode>("X_*ENERGY*"), ep, nullptr, &en));
    ASSERT_EQ(rx->pval[en.slot].fv.size, 2u);
    EXPECT_FLOAT_EQ(rx->pval[en.slot].fv.elements[1], 2.5f);
    EXPECT_NE(en.ctl->propdesc[en.slot].env.flags & 32, 0u);  // the product side
    EXPECT_EQ(ep->a.n, 1u);  // one educt: the read ends with it
    // The reaction was reached through the ensemble, so its pointer is kept before the ensemble is
    // destroyed. The reaction is then destroyed by its own call.
    ReactionP rp = reinterpret_cast<ReactionP>(rx);
    TSdestroyEns(ep, nullptr);
    TSdestroyReaction(rp, nullptr, 0);
    TScloseFile(fi, 1);
}

TEST(Rvl, SkipOverLinesAndMappedBytes) {
    const std::string text = chain(3) + chain(2) + "tail\n";
    for (bool mapped : {false, true}) {
        Temp f(text, ".rvl");
        binrec_test::initRegistry();
        FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
        ASSERT_NE(fi, nullptr);
        // Mapping is forced on or taken off, so both ways of scanning run whatever the open call
        // chose.
        if (mapped) {
            ASSERT_TRUE(TSmapFile(fi, static_cast<long>(text.size()), 1));
        } else {
            TSunmapFile(fi);
        }
        Temp copy("", ".rvl");
        FileInfo *out = TSopenFile(copy.path.c_str(), "w", nullptr, 0, nullptr);
        ASSERT_NE(out, nullptr);
        // This skip copies the record it passes to out, while the next one passes no output. The
        // copy must therefore hold chain(3) and nothing of chain(2).
        EXPECT_EQ(TSskipRVLFile(fi, nullptr, 1, out), 1) << mapped;
        EXPECT_EQ(fi->status.eor, EOR_MOL);
        EXPECT_EQ(TSskipRVLFile(fi, nullptr, 1, nullptr), 1) << mapped;
        // A tail of 20 bytes or fewer is the end of the file in mapped mode; a line without a
        // keyword is an error of a strict line scan.
        Recorder rec;
        // What is left is "tail" and a newline, 5 bytes. That is below the mapped limit of 20 and
        // gives code 26, while the line scan reads it as a line without a keyword and gives 27.
        EXPECT_EQ(TSskipRVLFile(fi, rec.sink(), 1, nullptr), 0) << mapped;
        EXPECT_TRUE(rec.has(mapped ? 26 : 27)) << mapped;
        // Closing the output first makes sure that buffered bytes are in the file before its text
        // is compared.
        TScloseFile(out, 1);
        EXPECT_EQ(copy.text(), chain(3)) << mapped;
        TScloseFile(fi, 1);
    }
}

TEST(Rvl, WriterBlocks) {
    // One atom: no bonds, coordinates or labels, but graphics text padded to two lines and the end.
    EnsP one = smiles("[Na+]");
    PropAccess gt;
    ASSERT_TRUE(TSattachProp(E_GRAPHICS_TEXT, one, 0, nullptr, &gt));
    ASSERT_TRUE(TSappendStringVector(C(one), &gt, "caption", nullptr));
    TSpacSetPropStatus(&gt, 1, PROP_ORIGIN_FILE, -1);
    std::string text = writeText({one}, FILE_RVL, ".rvl");
    EXPECT_EQ(text.find("/BONDS"), std::string::npos);
    // The added line holds one blank and is counted, so the header says 2 lines for one caption.
    EXPECT_NE(text.find(header("GRTEXT", 2, 2) + "caption\n \n"), std::string::npos) << text;
    EXPECT_NE(text.find(header("ENDBLOCK", 0)), std::string::npos);
    // No end line: the record stays open and is not counted.
    text = writeText({one}, FILE_RVL, ".rvl", [](WriteHint &wh) { wh.write_end = WRITE_NO_END; });
    // This search also matches /ENDBLOCK, so it rules out either form of the closing line.
    EXPECT_EQ(text.find("/END"), std::string::npos);
    TSdestroyEns(one, nullptr);
    // Keys are cut to eight characters with blanks as underscores.
    Temp t("", ".rvl");
    FileInfo *fi = TSopenFile(t.path.c_str(), "w", nullptr, 0, nullptr);
    ASSERT_TRUE(TSwriteRVLKeywordHeader(fi, "MY LONG KEYWORD", 3, 4));
    TScloseFile(fi, 1);
    // The function prints its two counts in the order given, 3 and then 4, whereas the helper
    // header takes the line count first.
    EXPECT_EQ(t.text(), " /MY_LONG_     3    4\n");
}

TEST(Rvl, EveryBlockReadsBackAsWritten) {
    spectrumDefinitions();
    // The parts of the structure call for different blocks: the marked centre and the double bond
    // for stereo labels, 13C for an isotope line, and the three components for the molecule
    // blocks.
    EnsP ep = smiles("C[C@H](O)[13CH2]/C=C/Cl.CC.N");
    ASSERT_NE(ep, nullptr);
    PropAccess pac;
    // 2D and 3D coordinates, flags, names, a synthetic property of each class, spectra
    ASSERT_TRUE(TSattachProp(A_XY, ep, 1, nullptr, &pac));
    int k = 0;
    // Multiples of one half are exact in binary, so a difference after reading back cannot come
    // from rounding of the input.
    for (ChemobjP a = ep->a.first; a; a = a->next, ++k) a->pval[pac.slot].fp = FPair{k * 1.5f, (k % 3) * 0.5f};
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    ASSERT_TRUE(TSattachProp(A_XYZ, ep, 1, nullptr, &pac));
    k = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next, ++k)
        kvorcoord::setXYZ(reinterpret_cast<AtomP>(a), pac, k * 1.25, -k * 0.5, k % 2 ? 0.75 : -0.25, nullptr);
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    ASSERT_TRUE(TSattachProp(A_FLAGS, ep, 1, nullptr, &pac));
    nth(&ep->a, 2)->pval[pac.slot].l = 1;
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    ASSERT_TRUE(TSattachProp(B_FLAGS, ep, 1, nullptr, &pac));
    nth(&ep->b, 0)->pval[pac.slot].l = 32;
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    PropValue v{};
    std::string n = "the ensemble";
    v.s = n.data();
    ASSERT_TRUE(TSensProp(E_MOLNAME, ep, &v, nullptr, nullptr));
    ASSERT_TRUE(TSneed(M_ATOM_RANGE, ep, 0, nullptr, &pac));
    ASSERT_TRUE(TSattachProp(M_MOLNAME, ep, 1, nullptr, &pac));
    // Index 2 is the third component, the single N. The other two molecules keep no name, so a
    // name that slips to another molecule shows up.
    kvorcoord::setString(nth(&ep->m, 2)->pval[pac.slot], "ammonia");
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    // These are the names the reader gives to a declared SCORE, as
    // DeclarationsFindOrMakeDefinitions shows for charge. The values read back therefore land in
    // the same definitions.
    for (const char *name : {"E_*SCORE*", "A_*SCORE*", "B_*SCORE*", "M_*SCORE*"}) {
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
        ASSERT_NE(ps, nullptr);
        ps->pvtype = P_DOUBLE;
        // A bond has one value for each direction. The formula below gives the first bond 0.5 and
        // 0.75 and the second 1.5 and 1.75, so swapped directions or shifted bonds are noticed.
        if (name[0] == 'B') ps->pwidth = 2;
        ASSERT_TRUE(TSattachPropPS(ps, ep, 1, nullptr, &pac));
        int j = 0;
        for (ChemobjP o = name[0] == 'E' ? C(ep) : pac.ctl->first; o; o = name[0] == 'E' ? nullptr : o->next, ++j)
            for (int w = 0; w < ps->pwidth; ++w) o->pval[pac.slot + w].d = j + 0.25 * w + 0.5;
        TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    }
    PropStaticP ms = TSgetPropDefinition(reinterpret_cast<PropCode>("E_MSSPECTRUM"), 0);
    ASSERT_TRUE(TSattachPropPS(ms, ep, 1, nullptr, &pac));
    ASSERT_TRUE(TSresizeNamedCompoundField(&pac, C(ep), "mass", 2) && TSresizeNamedCompoundField(&pac, C(ep), "signal", 2));
    kvormdl::compoundField(&pac, C(ep), "mass")->fv.elements[1] = 44;
    kvormdl::compoundField(&pac, C(ep), "signal")->fv.elements[1] = 100;
    // Both signals are above 0 because the reader drops peaks whose signal is 0.
    kvormdl::compoundField(&pac, C(ep), "signal")->fv.elements[0] = 3;
    kvormdl::compoundField(&pac, C(ep), "#points")->l = 2;
    // An experimental spectrum is written as PEAKS; a computed one goes to CPEAKS, as
    // HistorySpectraAndGraphicsTextReadBackAsWritten checks.
    kvormdl::compoundField(&pac, C(ep), "experimental")->l = 1;
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);

    const std::string text = writeText({ep}, FILE_RVL, ".rvl");
    for (const char *block : {"/MOLECULS", "/MOLNAMES", "/ATOMS", "/BONDS", "/STEREO", "/ISOTOPE", "/ALABEL",
                              "/BLABEL", "/2DCOORD", "/3DCOORD", "/PEAKS", "/ENSPROP", "/ATOPROP", "/BONPROP",
                              "/MOLPROP"})
        EXPECT_NE(text.find(block), std::string::npos) << block << "\n" << text;
    Records r;
    readText(text, ".rvl", r, READ_ENS);
    ASSERT_EQ(r.ens.size(), 1u) << text;
    EnsP back = r.ens[0];
    EXPECT_EQ(snapshot(back).atoms, snapshot(ep).atoms);
    EXPECT_EQ(snapshot(back).bonds, snapshot(ep).bonds);
    for (PropCode p : {(PropCode)A_XYZ, (PropCode)A_FLAGS, (PropCode)B_FLAGS, (PropCode)A_LABSTEREO,
                       (PropCode)B_LABSTEREO, (PropCode)E_MOLNAME, (PropCode)M_MOLNAME,
                       reinterpret_cast<PropCode>("E_*SCORE*"), reinterpret_cast<PropCode>("A_*SCORE*"),
                       reinterpret_cast<PropCode>("B_*SCORE*"), reinterpret_cast<PropCode>("M_*SCORE*")}) {
        const auto a = values(ep, p), b = values(back, p);
        // An empty map on both sides would pass the comparison below without showing anything.
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b) << (p < 1000 ? TSgetPropDefinition(p, 0)->bio.name : reinterpret_cast<const char *>(p));
    }
    PropValue *mass = field(back, "E_MSSPECTRUM", "mass");
    ASSERT_TRUE(mass && mass->fv.size == 2u);
    EXPECT_FLOAT_EQ(mass->fv.elements[1], 44.0f);
    TSdestroyEns(ep, nullptr);
}

/* Atoms molecule by molecule, in list order within a molecule (type, element of a normal atom or
 * list of a search atom, isotope, 2D coordinates), and bonds by the places of their atoms in that
 * order, with order and display flags. */
static std::vector<std::string> structureText(EnsP ep) {
    std::vector<std::string> out;
    PropAccess si, xy, bf;
    TSinitPacs(nullptr, &si, &xy, &bf, nullptr);
    const bool hasSi = TSneedValid(A_SEARCHINFO, ep, nullptr, &si), hasXy = TSneedValid(A_XY, ep, nullptr, &xy),
               hasBf = TSneedValid(B_FLAGS, ep, nullptr, &bf);
    PropAccess mol;
    TSinitPac(&mol, nullptr);
    if (!TSneed(A_MOL_NUMBER, ep, 0, nullptr, &mol)) return out;
    std::vector<ChemobjP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next) atoms.push_back(a);
    // The sort has to be stable: atoms of one molecule compare equal and must keep their list
    // order, since their places serve as the names of bond ends.
    std::stable_sort(atoms.begin(), atoms.end(),
                     [&](ChemobjP x, ChemobjP y) { return x->pval[mol.slot].l < y->pval[mol.slot].l; });
    std::map<ChemobjP, int> pos;
    for (ChemobjP a : atoms) {
        // Since C++17 the right side of an assignment is evaluated first, so the size is read
        // before pos[a] adds an entry. The first atom gets 0 and not 1.
        pos[a] = static_cast<int>(pos.size());
        std::string t = "atom " + std::to_string(ival(ep, a, A_TYPE)) + " iso " + std::to_string(ival(ep, a, A_ISOTOPE, 0));
        if (ival(ep, a, A_TYPE) == ATYPE_SEARCH) {
            PropValue *type = hasSi ? kvormdl::compoundField(&si, a, "type") : nullptr;
            PropValue *list = hasSi ? kvormdl::compoundField(&si, a, "list") : nullptr;
            // A missing type shows as -1, so a search atom that lost its data differs from one
            // that still has it.
            t += " search " + std::to_string(type ? type->l : -1) + " list";
            for (uint32_t i = 0; list && i < list->iv.size; ++i) t += " " + std::to_string(list->iv.elements[i]);
        } else {
            t += " element " + std::to_string(ival(ep, a, A_ELEMENT));
        }
        if (hasXy) t += " xy " + std::to_string(a->pval[xy.slot].fp.fp_x) + " " + std::to_string(a->pval[xy.slot].fp.fp_y);
        out.push_back(t);
    }
    std::vector<std::string> bonds;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        BondP bp = reinterpret_cast<BondP>(b);
        int x = pos[C(bp->atoms[0])], y = pos[C(bp->atoms[1])];
        // The lower place goes first, so a bond stored from the other end gives the same text.
        if (x > y) std::swap(x, y);
        bonds.push_back("bond " + std::to_string(x) + "-" + std::to_string(y) + " order " +
                        std::to_string(ival(ep, b, B_ORDER)) + " flags " +
                        std::to_string(hasBf ? b->pval[bf.slot].l : 0));
    }
    // Bonds are sorted because their order in the list does not matter here. The atom lines stay
    // unsorted, since a changed atom order has to show.
    std::sort(bonds.begin(), bonds.end());
    out.insert(out.end(), bonds.begin(), bonds.end());
    return out;
}

TEST(Rvl, SearchAtomsBondedToNormalAtomsReadBackAsWritten) {
    // Search atoms between and before normal ones, in two molecules; every block naming atoms
    // (bonds, isotopes, display flags, coordinates) must name the atom lines the reader numbers.
    EnsP ep = smiles("C-[N,O]-[Cl,Br]-[18OH].[S,Se]=C[13CH3]");
    ASSERT_NE(ep, nullptr);
    ASSERT_EQ(ival(ep, nth(&ep->a, 1), A_TYPE, ATYPE_SEARCH), ATYPE_SEARCH);
    PropAccess pac;
    ASSERT_TRUE(TSattachProp(A_XY, ep, 1, nullptr, &pac));
    int k = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next, ++k) a->pval[pac.slot].fp = FPair{k * 1.5f, (k % 3) * 0.5f};
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    ASSERT_TRUE(TSattachProp(B_FLAGS, ep, 1, nullptr, &pac));
    nth(&ep->b, 1)->pval[pac.slot].l = 32;  // between the two search atoms
    nth(&ep->b, 4)->pval[pac.slot].l = 64;  // search atom to normal atom in the second molecule
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);

    Recorder rec;
    const std::string text = writeText({ep}, FILE_RVL, ".rvl");
    EXPECT_NE(text.find(header("MOLECULS", 2) + "1 1 8\n2 9 15\n"), std::string::npos) << text;
    Records r;
    readText(text, ".rvl", r, READ_ENS, 0, rec.sink());
    ASSERT_EQ(r.ens.size(), 1u) << text;
    for (int code : {60, 61, 64, 65, 71}) EXPECT_FALSE(rec.has(code)) << code << "\n" << text;  // format, label, range, bond
    EXPECT_EQ(structureText(r.ens[0]), structureText(ep)) << text;
    TSdestroyEns(ep, nullptr);
}

TEST(Rvl, HistorySpectraAndGraphicsTextReadBackAsWritten) {
    spectrumDefinitions();
    std::string hist;
    for (const char *who : {"alice", "bob"}) {
        char line[160];
        snprintf(line, sizeof line, "%-10.10s %5.5s %3.3s %10.10s   %-10.10s %19.19s %-.15s\n",
                 (std::string("prog-") + who[0]).c_str(), "1.0", "001", "01/02/1999", who, "03/04/2000 05:06:07",
                 "host");
        hist += line;
    }
    std::string ir = header("IRFULL", 134) + "ref\nproc\nspec\nTransmittance\n99.5\n3500 552\n";
    // The values repeat after 17 points and end in .25, so neighbouring points differ and a
    // shifted curve would not match.
    for (int i = 0; i < 128; ++i) ir += std::to_string(i % 17) + ".25\n";
    const std::string text = header("HISTORY", 2) + hist + header("GRTEXT", 2) + "first line\nsecond line\n" +
                             header("ATOMS", 4) + "1 6 3 0 0\n2 7 2 0 0\n3 6 2 0 0\n4 8 6 0 0\n" + header("BONDS", 6) + "1 1 2 1\n2 2 1 1\n3 2 3 1\n4 3 2 1\n5 3 4 1\n" +
                             "6 4 3 1\n" + header("CPEAKS", 3) + "12 100\n14 7\n13 50\n" + ir + header("END", 0);
    Records first;
    readText(text, ".rvl", first, READ_ENS);
    ASSERT_EQ(first.ens.size(), 1u);
    const std::string written = writeText({first.ens[0]}, FILE_RVL, ".rvl");
    for (const char *block : {"/HISTORY", "/GRTEXT", "/IRFULL", "/CPEAKS", "/ATOMS", "/BONDS"})
        EXPECT_NE(written.find(block), std::string::npos) << block << "\n" << written;
    Records back;
    readText(written, ".rvl", back, READ_ENS);
    ASSERT_EQ(back.ens.size(), 1u) << written;
    EnsP a = first.ens[0], b = back.ens[0];

    // The run that wrote the file becomes the newest history entry; the stored ones keep their order.
    PropValue *pa = field(a, "E_HISTORY", "program"), *pb = field(b, "E_HISTORY", "program");
    ASSERT_TRUE(pa && pb);
    ASSERT_EQ(pa->zv.size, 2u);
    // Two entries were read and writing added one. The newest is stored last, so the entries of
    // the file are still at 0 and 1 and the added one is at 2.
    ASSERT_EQ(pb->zv.size, 3u);
    EXPECT_STREQ(pb->zv.elements[0], pa->zv.elements[0]);
    EXPECT_STREQ(pb->zv.elements[1], pa->zv.elements[1]);
    PropValue *ua = field(a, "E_HISTORY", "user"), *ub = field(b, "E_HISTORY", "user");
    ASSERT_TRUE(ua && ub && ub->zv.size == 3u);
    EXPECT_STREQ(ub->zv.elements[1], ua->zv.elements[1]);

    PropAccess gt;
    ASSERT_TRUE(TSneedValid(E_GRAPHICS_TEXT, b, nullptr, &gt));
    ASSERT_EQ(b->pval[gt.slot].zv.size, 2u);
    EXPECT_STREQ(b->pval[gt.slot].zv.elements[1], "second line");

    EXPECT_EQ(snapshot(b).atoms, snapshot(a).atoms);
    EXPECT_EQ(snapshot(b).bonds, snapshot(a).bonds);
    EXPECT_EQ(snapshot(b).bonds.size(), 3u);

    // A computed mass spectrum stays computed; peaks and the infrared curve keep their values.
    EXPECT_NE(written.find(header("CPEAKS", 3)), std::string::npos) << written;
    for (const char *f : {"mass", "signal"}) {
        PropValue *x = field(a, "E_MSSPECTRUM", f), *y = field(b, "E_MSSPECTRUM", f);
        ASSERT_TRUE(x && y) << f;
        // Comparing whole vectors checks the lengths together with the values. The three signals
        // 100, 7 and 50 are above 0, so no peak is dropped on either read.
        EXPECT_EQ(std::vector<float>(y->fv.elements, y->fv.elements + y->fv.size),
                  std::vector<float>(x->fv.elements, x->fv.elements + x->fv.size)) << f;
    }
    EXPECT_EQ(field(b, "E_MSSPECTRUM", "experimental")->l, 0);
    PropAccess ia[2], ib[2];
    ASSERT_EQ(TSneedMultiValid("E_IRSPECTRUM", a, nullptr, ia, 2), 1);
    ASSERT_EQ(TSneedMultiValid("E_IRSPECTRUM", b, nullptr, ib, 2), 1);
    PropValue *sa = kvormdl::compoundField(&ia[0], C(a), "spectrum"), *sb = kvormdl::compoundField(&ib[0], C(b), "spectrum");
    ASSERT_TRUE(sa && sb);
    ASSERT_EQ(sb->xy.size, 128u);
    for (unsigned i = 0; i < 128; ++i) {
        // The file holds the first and last x of the curve, and the points between are worked out
        // again on reading, so a small tolerance is allowed.
        EXPECT_NEAR(sb->xy.elements[i].x, sa->xy.elements[i].x, 1e-6) << i;
        EXPECT_NEAR(sb->xy.elements[i].y, sa->xy.elements[i].y, 1e-6) << i;
    }
    for (const char *f : {"reference", "procedure", "spectrometer", "yunit"}) {
        PropValue *x = kvormdl::compoundField(&ia[0], C(a), f), *y = kvormdl::compoundField(&ib[0], C(b), f);
        ASSERT_TRUE(x && y && x->s && y->s) << f;
        EXPECT_STREQ(y->s, x->s) << f;
    }
}

namespace {

/* What scanf's "%ld" and "%lf" read one after the other, through the C library. */
template <class T, class Conv>
std::vector<T> libraryNumbers(const char *s, int n, Conv conv) {
    // A conversion that leaves end at s found no number, and the loop stops there as scanf would.
    // "1..2 3" gives the doubles 1, 0.2 and 3, but one long, since strtol cannot continue at the
    // point.
    std::vector<T> out;
    while (static_cast<int>(out.size()) < n) {
        char *end = nullptr;
        const T x = conv(s, &end);
        if (end == s) break;
        out.push_back(x);
        s = end;
    }
    return out;
}

}  // namespace

TEST(Rvl, NumbersOfLinesReadAsTheCLibraryReadsThem) {
    std::vector<std::string> texts = {"1 2 3",        "  -12 +7 0\n", "123456789012345678901 5 6", "0x1A 3 4",
                                      "1.5 -0.25 3",  "1e3 2.5E-2 .5", "5. -.5 -0",                "inf nan 1",
                                      "12345678901234567 1.0 2", "0.1 0.2 0.3", "7,5", "", "abc", "1..2 3",
                                      "999999999999999 0.000000000000001 123456789.123456", "- 1", "00012.50 -0007 8"};
    // Decimals of one to fifteen digits with the point anywhere, bit for bit.
    unsigned seed = 12345;
    // The seed is fixed and unsigned overflow wraps, so the same 2000 texts are made on each run
    // and a failure can be repeated.
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int digits = 1 + static_cast<int>(seed % 15);
        std::string t = (seed & 0x10000) ? "-" : "";
        for (int d = 0; d < digits; ++d) {
            seed = seed * 1103515245u + 12345u;
            t += static_cast<char>('0' + (seed >> 16) % 10);
        }
        // The distance from the end runs from 0 to digits - 1, so at least one digit stays before
        // the point: 123 can become "123.", "12.3" or "1.23".
        t.insert(t.size() - static_cast<size_t>((seed >> 8) % static_cast<unsigned>(digits)), ".");
        // The second text is the first half of the number and may be cut to a bare sign. "-5."
        // gives "-5. - 1", where reading stops after one number.
        texts.push_back(t + " " + t.substr(0, t.size() / 2) + " 1");
    }
    for (const std::string &t : texts) {
        double d[3];
        const int nd = scanDoubles(t.c_str(), d, 3);
        const auto wantd = libraryNumbers<double>(t.c_str(), 3, [](const char *s, char **e) { return strtod(s, e); });
        // The counts are compared first because the loop below uses nd as the index limit for both
        // arrays.
        ASSERT_EQ(nd, static_cast<int>(wantd.size())) << t;
        for (int k = 0; k < nd; ++k) {
            // -0.0 and 0.0 compare equal, so a lost sign, as in the text "-0", shows up just here.
            EXPECT_EQ(std::signbit(d[k]), std::signbit(wantd[k])) << t;
            // A NaN is not equal to itself and needs a test of its own.
            if (std::isnan(wantd[k])) EXPECT_TRUE(std::isnan(d[k])) << t;
            else EXPECT_EQ(d[k], wantd[k]) << t << " #" << k;
        }
        long l[3];
        const int nl = scanLongs(t.c_str(), l, 3);
        // The base is fixed at 10, so "0x1A" gives 0 and stops at the x, and "00012.50" gives 12
        // and not an octal value. strtod reads the same "0x1A" as 26.
        const auto wantl = libraryNumbers<long>(t.c_str(), 3, [](const char *s, char **e) { return strtol(s, e, 10); });
        ASSERT_EQ(nl, static_cast<int>(wantl.size())) << t;
        for (int k = 0; k < nl; ++k) EXPECT_EQ(l[k], wantl[k]) << t << " #" << k;
    }
}
