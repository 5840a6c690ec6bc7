// Diagnostic dumps: every dump of one small ensemble compared with one golden text (addresses
// masked), and the edge cases of the bit printer, the timers and the dump file names.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include "kvor.h"
#include "support/chem_fixtures.h"
#include "support/registry_env.h"

namespace {

// Makes dumps comparable between runs by replacing pointer values with ADDR. The second pass
// handles "(nil)", which is how glibc prints a null %p, so the golden text cannot tell a null
// pointer from a set one. The first pattern takes lowercase digits and also masks other numbers
// printed with an 0x prefix.
std::string masked(std::string text) {
    text = std::regex_replace(text, std::regex("0x[0-9a-f]+"), "ADDR");
    return std::regex_replace(text, std::regex("\\(nil\\)"), "ADDR");
}

std::string golden_path() { return std::string(KVOR_TEST_SOURCE_DIR) + "/objects/dump_golden.txt"; }

TEST(Dumps, EveryDumpOfOneEnsembleMatchesTheGoldenText) {
    ASSERT_EQ(TSinitFilters(), 1);
    // acetic acid without hydrogens: C0 C1 =O2 O3
    ChemFixture acid{"acetic acid", "CC(=O)O", {6, 6, 8, 8}, {0, 0, 0, -1}, {{0, 1}, {1, 2}, {1, 3}},
                     {}, {}, {}, {}, 0, 0, 0, 0, {4}, {3}};
    FixtureEns m(acid);
    PropAccess order, ident, label;
    // The null PropAccessP closes the list of accessors to initialise.
    TSinitPacs(nullptr, &order, &ident, &label, (PropAccessP) nullptr);
    ASSERT_TRUE(TSneedValid(B_ORDER, m.ens, nullptr, &order));
    // Bond 1 joins C1 and O2, so writing 2 straight into its slot gives the carbonyl double bond
    // before a dump reads it.
    m.bonds[1]->pval[order.slot].l = 2;
    ASSERT_TRUE(TSattachProp(E_IDENT, m.ens, 1, nullptr, &ident));
    strrpl(&reinterpret_cast<ChemobjP>(m.ens)->pval[ident.slot].s, "ACETIC");
    TSpacSetPropStatus(&ident, 1, PROP_ORIGIN_FILE, -1);
    ASSERT_TRUE(TSneedValid(A_LABEL, m.ens, nullptr, &label));
    PropAccess element;
    TSinitPac(&element, nullptr);
    ASSERT_TRUE(TSneedValid(A_ELEMENT, m.ens, nullptr, &element));
    ASSERT_EQ(TSpacGetScopeBits(&element), 1);

    // The golden text is the joined output of the calls from here to print_path, in this order.
    // Adding, dropping or moving a call changes the text and needs a new golden file.
    testing::internal::CaptureStdout();
    print_binary(5, 4);
    // The last three bytes have the high bit set, which covers values that would turn negative as
    // signed char.
    const unsigned char bytes[19] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xfe, 0xff, 0x80};
    TSdumpBuffer(bytes, 19);
    print_ens(reinterpret_cast<ChemobjP>(m.ens));
    print_ens(nullptr);
    print_control(&m.ens->a);
    print_chemobj(m.atoms[1]);
    print_chemobj(m.bonds[0]);
    print_pac(&element, 0);
    print_filter(&filtertab[31]);
    print_filter(nullptr);
    print_prop_filter_status(m.ens, A_ELEMENT);
    print_qhandles(&m.ens->a);
    print_qhandles(nullptr);
    print_order(&element);
    alabels(reinterpret_cast<AtomP>(m.atoms[3]), reinterpret_cast<AtomP>(m.atoms[0]), static_cast<AtomP>(nullptr));
    print_bonds(reinterpret_cast<ChemobjP>(m.ens));
    print_batoms(nullptr);
    print_rings(reinterpret_cast<ChemobjP>(m.ens));
    print_ratoms(nullptr);
    print_connec(reinterpret_cast<ChemobjP>(m.ens));
    dump_pd(&m.ens->b);
    dump_pd(nullptr);
    printf("cache check %d\n", TScheckCache(reinterpret_cast<ChemobjP>(m.ens)));
    print_pdef(TSgetPropDefinition(A_ELEMENT, 0));
    propdebug(reinterpret_cast<ChemobjP>(m.ens), A_ELEMENT);
    propdebug(reinterpret_cast<ChemobjP>(m.ens), A_HYDROGENS_NEEDED);
    chargedebug(m.ens);
    debug_bitfield(&m.ens->b);
    validprops(reinterpret_cast<ChemobjP>(m.ens));
    // An fd_set on the stack starts with undefined contents, so it must be zeroed before
    // descriptors 0 and 3 are set.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(0, &set);
    FD_SET(3, &set);
    print_fdset(&set);
    printf("ensid %s\n", ensid(reinterpret_cast<ChemobjP>(m.ens)));
    random_check(1);
    PathControl pc;
    init_pathcontrol(&pc, nullptr, nullptr, nullptr, nullptr, 1);
    AtomP apath[3] = {reinterpret_cast<AtomP>(m.atoms[0]), reinterpret_cast<AtomP>(m.atoms[1]),
                      reinterpret_cast<AtomP>(m.atoms[2])};
    // Entry i is the bond leading to apath[i], so entry 0 is null. Bond 0 (C0-C1) stands at index
    // 1 and bond 1 (C1-O2) at index 2, matching the path length of 2 passed below.
    BondP bpath[3] = {nullptr, reinterpret_cast<BondP>(m.bonds[0]), reinterpret_cast<BondP>(m.bonds[1])};
    pc.apath = apath;
    pc.bpath = bpath;
    print_path(&pc, 2);
    const std::string out = masked(testing::internal::GetCapturedStdout());

    // With KVOR_WRITE_GOLDEN set, the golden file is replaced by the current output before it is
    // read, so the comparison then passes by construction. The temporary stream closes at the end
    // of this statement, which flushes the text in time for the read.
    if (getenv("KVOR_WRITE_GOLDEN")) std::ofstream(golden_path()) << out;
    std::ifstream in(golden_path());
    ASSERT_TRUE(in) << golden_path();
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(out, golden.str());
}

TEST(Dumps, EdgeCases) {
    testing::internal::CaptureStdout();
    // 5 is 4 + 1, printed in four places with the highest bit first.
    print_binary(5, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0|1|0|1\n");
    // an ensemble without A_LABEL has no labels
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(1, ep, nullptr));
    TSzapProp(ep, A_LABEL, 0, 0, 0, nullptr);
    EXPECT_EQ(alabel(reinterpret_cast<AtomP>(ep->a.first)), -1);
    EXPECT_EQ(alabel(nullptr), -1);
    EXPECT_EQ(blabel(nullptr), -1);
    // the dump counter goes before the first dot of the name
    testing::internal::CaptureStdout();
    // One counter serves all names: the calls give dump1, dump2 and then plain3, not plain1. The
    // expected numbers hold if nothing called TSdumpEns earlier in the same process.
    TSdumpEns(ep, "/nonexistent/dump.txt", 2);
    TSdumpEns(ep, "/nonexistent/dump.txt", 2);
    TSdumpEns(ep, "/nonexistent/plain", 2);
    const std::string names = testing::internal::GetCapturedStdout();
    EXPECT_NE(names.find("Dump file /nonexistent/dump1.txt\n"), std::string::npos) << names;
    EXPECT_NE(names.find("Dump file /nonexistent/dump2.txt\n"), std::string::npos) << names;
    EXPECT_NE(names.find("Dump file /nonexistent/plain3\n"), std::string::npos) << names;
    // a dump through the file layer in the native binary format (format 2)
    char dir[] = "/tmp/kvor_dumpXXXXXX";
    // mkdtemp overwrites the X characters in place, so dir has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    testing::internal::CaptureStdout();
    const int written = TSdumpEns(ep, (std::string(dir) + "/dump.bin").c_str(), 2);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(written, 1);
    std::smatch found;
    // The counter changes the file name, so the real path is taken from the printed line and not
    // from the argument.
    ASSERT_TRUE(std::regex_search(line, found, std::regex("Dump file (\\S+)")));
    std::ifstream dumped(found[1].str(), std::ios::binary);
    EXPECT_TRUE(dumped.good());
    dumped.seekg(0, std::ios::end);
    // The position at the end of the file is its size; a failed stream gives -1 and fails here
    // too.
    EXPECT_GT(static_cast<long>(dumped.tellg()), 0);
    // The file goes first because rmdir removes empty directories only.
    std::remove(found[1].str().c_str());
    rmdir(dir);
    TSdestroyEns(ep, nullptr);
    // timers: -k starts timer k, k prints the seconds since
    testing::internal::CaptureStdout();
    TSdebugTimer(-3);
    TSdebugTimer(3);
    // Slot 60 adds nothing to the expected text, which holds just the line for slot 3.
    TSdebugTimer(60);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Slot 3 time 0 secs.\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(huhu(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Here I am - called at last!\n");
    EXPECT_EQ(vget(0, nullptr, 1), nullptr);
}

}  // namespace
