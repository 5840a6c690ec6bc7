// Value output and decoding: values as text and in files for one- and two-slot properties, the
// line-output helpers, output selection by level, write mode and name lists, RPC marks and data,
// bond symbols, formula patterns and colour names from the X11 colour table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "objects/tsstring.h"
#include "props/colours_internal.h"
#include "props/values_test_util.h"
#include "support/registry_env.h"

using valtest::Sink;

// The binary slot and definition writers, replaced here by recorders that write one integer each
// (slot records 1000 + slot, definition records 2000 + id), so that the RPC data shows its order.
namespace {
std::vector<int> slot_writes;
}
// Has to keep C linkage and this exact signature to stand in for the library's writer at link
// time. The result of xdr_int is passed on, so a full stream makes the calling writer fail; the
// last check of the RPC data test depends on that.
extern "C" int TSwriteBinControlSlot(XDR *xdrs, ControlP, int slot, int, ErrorFuncP) {
    slot_writes.push_back(slot);
    int mark = 1000 + slot;
    return xdr_int(xdrs, &mark);
}
// Encodes only: *psp must already point to a definition, and just its pid is read. A definition
// with pid 7 is recorded as 2007.
extern "C" bool_t xdr_std_ps(XDR *xdrs, PropStaticP *psp) {
    int mark = 2000 + static_cast<int>((*psp)->pid);
    return xdr_int(xdrs, &mark);
}

namespace {

// Reuses a definition that already has this name, so type, width and default are set afresh while
// other fields, such as output mode, flags or filters, carry over from earlier use. A test that
// changes those needs a property name of its own. Returns null if the definition can't be created.
PropStaticP define(const char *name, int vtype, int width = 1, const char *deflt = "0") {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = static_cast<PropValueType>(vtype);
    ps->pwidth = width;
    strrpl(&ps->pdefault, deflt);
    // The default text has just been replaced, so the mark for a usable default is dropped before
    // the description is updated.
    ps->pstatus &= ~PSTAT_DEFAULT_OK;
    TSupdatePropDescription(ps);
    return ps;
}

// Gives each test a fresh ensemble with a chain of two atoms. Property definitions are not part of
// it: they stay registered after TearDown and are found again by define().
class Ensemble : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can use ep and both atoms
    // without checking them.
    void SetUp() override {
        ep = TScreateEns(nullptr, 0);
        ASSERT_NE(ep, nullptr);
        ASSERT_EQ(TSaddAtomChain(2, ep, nullptr), 1);
    }
    void TearDown() override { TSdestroyEns(ep, nullptr); }
    // Attaches the property and, unless valid is false, marks its slot as valid and set by hand.
    // Tests pass false to get a slot that exists but holds no valid value. EXPECT is used because
    // ASSERT can't return from a function with a result.
    PropAccess attach(PropStaticP ps, bool valid = true) {
        PropAccess pac;
        EXPECT_GE(TSattachPropPS(ps, ep, 1, nullptr, &pac), 1);
        if (valid) TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_MANUAL, 0);
        return pac;
    }
    // Walks the atom list from its head, counting from 0. There is no check for the end of the
    // list, so with the two-atom chain i must be 0 or 1.
    ChemobjP atom(int i) {
        ChemobjP cp = ep->a.first;
        while (i-- > 0) cp = cp->next;
        return cp;
    }
    EnsP ep = nullptr;
};

// ---- Decoding ----

TEST_F(Ensemble, DecodeTextBlankGivesTheDefaultExceptForStrings) {
    PropStaticP ps = define("A_OUTSEVEN", P_INT, 1, "7");
    pval v;
    EXPECT_EQ(TSdecodePropString(&v, "  \t", ps, -1, nullptr), 1);
    EXPECT_EQ(v.l, 7);
    EXPECT_EQ(TSdecodePropString(&v, nullptr, ps, -1, nullptr), 1);
    EXPECT_EQ(v.l, 7);
    EXPECT_EQ(TSdecodePropString(&v, "12", ps, -1, nullptr), 1);
    EXPECT_EQ(v.l, 12);
    // With a null destination the text is still checked, though nothing is stored: "12" is
    // accepted and "twelve" refused.
    EXPECT_EQ(TSdecodePropString(nullptr, "12", ps, -1, nullptr), 1);
    EXPECT_EQ(TSdecodePropString(nullptr, "twelve", ps, -1, nullptr), 0);

    // For a string property blanks are a value in their own right, so "  " must not turn into the
    // default. The decoded string belongs to the caller, hence the TSvalueFree after each
    // successful decoding.
    PropStaticP sps = define("A_OUTTEXT", P_STRING, 1, "fallback");
    ASSERT_EQ(TSdecodePropString(&v, "  ", sps, -1, nullptr), 1);
    ASSERT_NE(v.s, nullptr);
    EXPECT_STRNE(v.s, "fallback");
    TSvalueFree(P_STRING, &v, -1, "test", nullptr);
    ASSERT_EQ(TSdecodePropString(&v, "hello", sps, -1, nullptr), 1);
    EXPECT_STREQ(v.s, "hello");
    TSvalueFree(P_STRING, &v, -1, "test", nullptr);
}

TEST_F(Ensemble, DecodeDatabaseText) {
    PropStaticP ps = define("A_OUTSQL", P_INT, 1, "5");
    pval v;
    // A null text, as a database gives for a missing value, decodes to the default 5.
    EXPECT_EQ(TSdecodeSqlString(&v, nullptr, ps, nullptr), 1);
    EXPECT_EQ(v.l, 5);
    EXPECT_EQ(TSdecodeSqlString(&v, "15", ps, nullptr), 1);
    EXPECT_EQ(v.l, 15);
    EXPECT_EQ(TSdecodeSqlString(nullptr, "15", ps, nullptr), 1);
    PropStaticP sps = define("A_OUTSQLTEXT", P_STRING, 1, "");
    ASSERT_EQ(TSdecodeSqlString(&v, "abc", sps, nullptr), 1);
    EXPECT_STREQ(v.s, "abc");
    TSvalueFree(P_STRING, &v, -1, "test", nullptr);
}

// ---- Values as text and in files ----

std::string to_string(PropAccess &pac, ChemobjP cp, unsigned flags, int terminator = 0, int size = 256,
                      int *result = nullptr) {
    // Filled with 'x' rather than zeros, so that the text ends correctly only if the call writes
    // its own terminating zero.
    std::vector<char> buf(static_cast<size_t>(size), 'x');
    int r = TSpropValueToString(buf.data(), size, &pac, cp, terminator, flags, -1);
    if (result) *result = r;
    return buf.data();
}

std::string to_file(PropAccess &pac, ChemobjP cp, unsigned flags, const char *trailer, int *count, int *lines) {
    char *data = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&data, &size);
    *count = TSpropValueToFile(fp, &pac, cp, trailer, flags, lines, 0, -1, nullptr);
    // An open_memstream buffer and its size are valid only after a flush or close, so the stream
    // is closed before the text is copied. The buffer then belongs to the caller and is freed
    // here.
    fclose(fp);
    std::string out(data, size);
    free(data);
    return out;
}

// One expected output. out_of_scope picks the atom: true means atom 0, whose pair fails the
// filter, false means atom 1, whose pair passes.
struct SlotCase {
    unsigned flags;
    bool out_of_scope;
    const char *text;
};

// 0x800 selects the first slot and 0x1000 the second, while 0x2000 applies the property's filters
// and prints "undefined" for each chosen slot that fails. Atom 0 thus gives "3 4" with no flags,
// "undefined undefined" with 0x2000 and a single "undefined" with 0x2000 | 0x800. For a one-slot
// property the slot flags change nothing.
TEST_F(Ensemble, OneAndTwoSlotValuesUnderEveryOutputFlag) {
    PropStaticP one = define("A_OUTONE", P_INT);
    PropStaticP two = define("A_OUTPAIR", P_INT, 2);
    PropAccess p1 = attach(one), p2 = attach(two);
    // The pair's scope filter: both values above 3. Atom 0 holds 3 4 (out of scope), atom 1 5 6.
    PropFilter above{};
    // The comparison is strict and both slots must pass: 3 is not larger than 3, so the pair 3 4
    // is out of scope although its second value would qualify.
    above.fcode = two->pid;
    above.foperator = FILTER_LARGER;
    above.fmode = FILTER_BOTH;
    above.flags = FILTER_FLAG_CONVERTED;
    above.string_fv1 = const_cast<char *>("3");
    above.fv1.l = 3;
    two->pfilter[0] = &above;
    atom(0)->pval[p1.slot].l = 42;
    atom(0)->pval[p2.slot].l = 3, atom(0)->pval[p2.slot + 1].l = 4;
    atom(1)->pval[p2.slot].l = 5, atom(1)->pval[p2.slot + 1].l = 6;

    EXPECT_EQ(to_string(p1, atom(0), 0), "42");
    EXPECT_EQ(to_string(p1, atom(0), 0x800 | 0x1000), "42");
    EXPECT_EQ(to_string(p1, atom(0), 0x2000), "42");  // no filters: defined everywhere
    const SlotCase cases[] = {
        {0, false, "5 6"},          {0x800, false, "5"},       {0x1000, false, "6"},
        {0x2000, false, "5 6"},     {0, true, "3 4"},          {0x2000, true, "undefined undefined"},
        {0x2000 | 0x800, true, "undefined"}, {0x2000 | 0x1000, true, "undefined"},
    };
    for (const SlotCase &c : cases) {
        ChemobjP cp = atom(c.out_of_scope ? 0 : 1);
        EXPECT_EQ(to_string(p2, cp, c.flags), c.text) << std::hex << c.flags << c.out_of_scope;
        int count = 0, lines = 0;
        EXPECT_EQ(to_file(p2, cp, c.flags, nullptr, &count, &lines), c.text) << std::hex << c.flags;
        // Without a trailer the count equals the number of characters written, "undefined"
        // included.
        EXPECT_EQ(count, static_cast<int>(strlen(c.text))) << std::hex << c.flags;
    }
    // The filter lives on this function's stack, but the definition outlasts the test, so the
    // pointer has to be taken out before returning. The checks above are EXPECTs, which do not
    // leave the function early.
    two->pfilter[0] = nullptr;
}

TEST_F(Ensemble, TextOutputTerminatorFormatFlagsAndSmallBuffers) {
    PropStaticP flag = define("A_OUTFLAG", P_BOOL);
    PropStaticP two = define("A_OUTPAIR2", P_INT, 2);
    PropAccess pf = attach(flag), p2 = attach(two);
    atom(0)->pval[pf.slot].l = 1;
    atom(0)->pval[p2.slot].l = 123, atom(0)->pval[p2.slot + 1].l = 456;
    EXPECT_EQ(to_string(pf, atom(0), FORMAT_TF, ';'), "T;");
    EXPECT_EQ(to_string(pf, atom(0), FORMAT_TF | 0x800, '\n'), "T\n");
    int r = -1;
    // The full text "123 456;" needs eight characters and the closing zero. With a size of 5 at
    // most four characters fit, and the part that is kept must begin with the first value.
    std::string cut = to_string(p2, atom(0), 0, ';', 5, &r);  // never past the buffer
    EXPECT_LE(cut.size(), 4u);
    EXPECT_EQ(cut.rfind("123", 0), 0u);
    // A buffer of one byte has room for the closing zero alone.
    EXPECT_EQ(to_string(p2, atom(0), 0, 0, 1), "");
}

TEST_F(Ensemble, FileOutputCountsAndTrailers) {
    PropStaticP one = define("A_OUTFILE", P_INT);
    PropAccess pac = attach(one);
    atom(1)->pval[pac.slot].l = -17;
    // lines is not reset between the three calls: it stands at 1 after "\n", at 2 after "\r\n",
    // and the trailer " ;\n" leaves it at 2 although it contains a newline.
    int count = 0, lines = 0;
    EXPECT_EQ(to_file(pac, atom(1), 0, "\n", &count, &lines), "-17\n");
    EXPECT_EQ(count, 4);  // three characters, the trailer counts one
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(to_file(pac, atom(1), 0, "\r\n", &count, &lines), "-17\r\n");
    EXPECT_EQ(count, 4);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(to_file(pac, atom(1), 0, " ;\n", &count, &lines), "-17 ;\n");
    EXPECT_EQ(lines, 2);
}

TEST_F(Ensemble, TypesWithoutOutputHandlersReportError75) {
    PropStaticP blob = define("A_OUTBLOB", P_BLOB, 1, "");
    PropAccess pac = attach(blob);
    pac.errf = nullptr;
    Sink sink;
    pac.errf = &sink;
    int count = 0, lines = 0;
    to_file(pac, atom(0), 0, "\n", &count, &lines);
    // Output signals the failure with a count of -1, decoding with a result of 0; the same error
    // number reaches the sink in both cases.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(sink.last(), 75);
    pval v;
    Sink sink2;
    EXPECT_EQ(TSdecodePropString(&v, "00ff", blob, -1, &sink2), 0);
    EXPECT_EQ(sink2.last(), 75);
}

// ---- Line output ----

struct LineFile {
    // Zero-initialised, so the line counter status.lc starts at 0 and no line end is set unless
    // the constructor gets one.
    FileInfo fi{};
    char *data = nullptr;
    size_t size = 0;
    // The stream keeps the addresses of data and size and updates them on each flush, so the
    // object must stay where it was built and not be copied. The line end is duplicated because
    // the destructor frees it.
    explicit LineFile(const char *eol = nullptr) {
        fi.fp = open_memstream(&data, &size);
        fi.writehint.eolchars = eol ? strdup(eol) : nullptr;
    }
    // Closing comes first, since fclose still flushes into the buffer and may change data.
    ~LineFile() {
        if (fi.fp) fclose(fi.fp);
        free(data);
        free(fi.writehint.eolchars);
    }
    // The flush brings data and size up to date while the stream stays open for further output.
    std::string text() {
        fflush(fi.fp);
        return std::string(data, size);
    }
};

// Flag 1 writes an empty line as one blank, 2 strips blanks at the end and 4 at the start. They
// combine, with stripping first: "   " under 7 is emptied and then written as " ". The last field
// is the expected rise of the line counter.
struct LineCase {
    int flags;
    const char *in, *eol, *out;
    long lines;
};

// A text that already ends in a newline gets no further line end, and its own newline is not
// converted: "x\n" stays "x\n" in a file whose line end is "\r\n". A null text counts as an empty
// one.
TEST(LineOutput, StringsBlanksAndLineEnds) {
    const LineCase cases[] = {
        {0, "abc", nullptr, "abc\n", 1},
        {0, "abc\n", nullptr, "abc\n", 1},
        {0, "a\nb", nullptr, "a\nb\n", 2},
        {0, "a\nb\n", nullptr, "a\nb\n", 2},
        {1, "", nullptr, " \n", 1},
        {0, "", nullptr, "\n", 1},
        {0, nullptr, nullptr, "\n", 1},
        {4, " \t\r\v abc ", nullptr, "abc \n", 1},
        {2, " abc \t\n", nullptr, " abc\n", 1},
        {6, "   ", nullptr, "\n", 1},
        {7, "   ", nullptr, " \n", 1},
        {0, "abc", "\r\n", "abc\r\n", 1},
        {1, "", "\r\n", " \r\n", 1},
        {0, "x\n", "\r\n", "x\n", 1},
    };
    for (const LineCase &c : cases) {
        LineFile f(c.eol);
        // Starting at 10 shows that the counter is added to rather than set: "a\nb" must leave it
        // at 12.
        f.fi.status.lc = 10;
        EXPECT_EQ(TSoutputString(&f.fi, c.flags, c.in), 1) << c.flags << (c.in ? c.in : "(null)");
        EXPECT_EQ(f.text(), c.out) << c.flags << (c.in ? c.in : "(null)");
        EXPECT_EQ(f.fi.status.lc, 10 + c.lines) << c.flags << (c.in ? c.in : "(null)");
    }
}

// TSoutputMultiLine ends its text with the file's line end, while TSoutputMulti writes the text as
// it is, so an empty result writes nothing unless flag 1 asks for a blank line. The lines add up
// to 7: one for each of the first four calls, two for "a\nb\n", none for the empty text and one
// for the blank line.
TEST(LineOutput, NumbersAndFormattedLines) {
    LineFile f("\r\n");
    EXPECT_EQ(TSoutputInt(&f.fi, 0, -42L), 1);
    EXPECT_EQ(TSoutputMultiLine(&f.fi, 0, "%d-%s", 5, "x"), 1);
    EXPECT_EQ(TSoutputMultiLine(&f.fi, 1, "%s", ""), 1);
    EXPECT_EQ(TSoutputMultiLine(&f.fi, 0, "%s", ""), 1);
    EXPECT_EQ(TSoutputMulti(&f.fi, 0, "a\nb\n"), 1);
    EXPECT_EQ(TSoutputMulti(&f.fi, 0, "%s", ""), 1);
    EXPECT_EQ(TSoutputMulti(&f.fi, 1, "%s", ""), 1);
    EXPECT_EQ(f.text(), "-42\r\n5-x\r\n \r\n\r\na\nb\n \r\n");
    EXPECT_EQ(f.fi.status.lc, 7);
}

TEST(LineOutput, WriteErrorsAndMissingStreams) {
    FileInfo fi{};
    EXPECT_EQ(TSoutputString(&fi, 0, "x"), 0);
    EXPECT_EQ(TSoutputString(nullptr, 0, "x"), 0);
    EXPECT_EQ(TSoutputInt(&fi, 0, 1), 0);
    EXPECT_EQ(TSoutputMultiLine(&fi, 0, "x"), 0);
    EXPECT_EQ(TSoutputMulti(&fi, 0, "x"), 0);
    fi.fp = fopen("/dev/full", "w");
    if (!fi.fp) GTEST_SKIP() << "no /dev/full";
    // Unbuffered, so that each write reaches the device and fails inside the call under test. With
    // a buffer the error would only appear at a later flush or at fclose. setvbuf has to come
    // before the first output.
    setvbuf(fi.fp, nullptr, _IONBF, 0);
    EXPECT_EQ(TSoutputString(&fi, 0, "text"), 0);
    EXPECT_EQ(TSoutputInt(&fi, 0, 7), 0);
    EXPECT_EQ(TSoutputMultiLine(&fi, 0, "%d", 7), 0);
    fclose(fi.fp);
}

// ---- Output selection ----

struct SelCase {
    const char *name;
    PropOutput mode;
    // The level stored in the definition; the test compares it with a requested level of 3.
    int level;
    int wmode;
    // False leaves the slot attached but without a valid value, which no mode may select.
    bool valid;
    int vtype;
    bool selected;
};

// With P_OUT_STD the property's level must reach the requested 3: 2 fails, 3 and 4 pass. P_OUT_YES
// and P_OUT_NO ignore the level, and the slot's write mode overrides both. The name lists go
// further still: an include beats P_OUT_NO and WMODE_DONT, an exclude beats P_OUT_YES and
// WMODE_UMUST.
TEST_F(Ensemble, OutputSelectionByLevelWriteModeAndNames) {
    const SelCase cases[] = {
        {"A_SELLOW", P_OUT_STD, 2, WMODE_STD, true, P_INT, false},
        {"A_SELHIGH", P_OUT_STD, 4, WMODE_STD, true, P_INT, true},
        {"A_SELEQUAL", P_OUT_STD, 3, WMODE_STD, true, P_INT, true},
        {"A_SELYES", P_OUT_YES, 0, WMODE_STD, true, P_INT, true},
        {"A_SELNO", P_OUT_NO, 9, WMODE_STD, true, P_INT, false},
        {"A_SELNOMUST", P_OUT_NO, 0, WMODE_MUST, true, P_INT, true},
        {"A_SELDONT", P_OUT_YES, 9, WMODE_DONT, true, P_INT, false},
        {"A_SELUDONT", P_OUT_STD, 9, WMODE_UDONT, true, P_INT, false},
        {"A_SELUMUST", P_OUT_STD, 0, WMODE_UMUST, true, P_INT, true},
        {"A_SELUMUSTX", P_OUT_STD, 0, WMODE_UMUST, true, P_INT, false},  // excluded
        {"A_SELYESX", P_OUT_YES, 0, WMODE_STD, true, P_INT, false},      // excluded
        {"A_SELNOINC", P_OUT_NO, 0, WMODE_STD, true, P_INT, true},       // included
        {"A_SELDONTINC", P_OUT_STD, 9, WMODE_DONT, true, P_INT, true},   // included
        {"A_SELLOWEXTRA", P_OUT_STD, 1, WMODE_STD, true, P_INT, true},   // extra
        {"A_SELINVALID", P_OUT_YES, 9, WMODE_MUST, false, P_INT, false},
        {"A_SELCOMPOUND", P_OUT_YES, 9, WMODE_STD, true, P_COMPOUND, false},
    };
    // Names are matched leniently, ignoring case, hyphens and underscores: "a-sel-no-inc" finds
    // A_SELNOINC and "aselyesx" finds A_SELYESX.
    char *include[] = {const_cast<char *>("a-sel-no-inc"), const_cast<char *>("a_seldontinc")};
    char *extra[] = {const_cast<char *>("A_SELLOWEXTRA")};
    char *exclude[] = {const_cast<char *>("A_SELUMUSTX"), const_cast<char *>("aselyesx")};
    // Filled in the order of cases, so index i means the same property in both, and back() is the
    // compound one.
    std::vector<PropAccess> pacs;
    for (const SelCase &c : cases) {
        PropStaticP ps = define(c.name, c.vtype, 1, c.vtype == P_COMPOUND ? "" : "0");
        ps->outputmode = c.mode;
        ps->outputlevel = static_cast<int16_t>(c.level);
        PropAccess pac = attach(ps, c.valid);
        // The write mode belongs to the slot in this ensemble, unlike the output mode and level
        // above, which sit in the shared definition.
        PD_SET_WMODE(&pac.ctl->propdesc[pac.slot], c.wmode);
        pac.ctl->propdesc[pac.slot].status |= PD_FILEWRITE;  // stale marks are cleared first
        pacs.push_back(pac);
    }
    ASSERT_EQ(TSsetCtlOutputStatus(&ep->a, 3, 0, 2, include, 1, extra, 2, exclude), 1);
    for (size_t i = 0; i < pacs.size(); i++)
        EXPECT_EQ((pacs[i].ctl->propdesc[pacs[i].slot].status & PD_FILEWRITE) != 0, cases[i].selected)
            << cases[i].name;
    // The third argument now admits compound types; with the lists empty, the last case is
    // selected by its P_OUT_YES alone.
    ASSERT_EQ(TSsetCtlOutputStatus(&ep->a, 3, 1, 0, nullptr, 0, nullptr, 0, nullptr), 1);
    EXPECT_TRUE(pacs.back().ctl->propdesc[pacs.back().slot].status & PD_FILEWRITE) << "compounds allowed";
}

TEST_F(Ensemble, OutputSelectionOverTheEnsembleLists) {
    PropStaticP atomprop = define("A_SELTEXT", P_INT);
    atomprop->outputmode = P_OUT_NO;
    PropStaticP ringprop = define("R_SELTEXT", P_INT);
    // The attachment has to be changed to rings and the description updated before attach(), or
    // the property would land in the atom list. The ASSERT on pr.ctl confirms this.
    ringprop->pattach = P_RING;
    TSupdatePropDescription(ringprop);
    ringprop->outputmode = P_OUT_YES;
    PropAccess pa = attach(atomprop), pr = attach(ringprop);
    ASSERT_EQ(pr.ctl, &ep->r);
    auto selected = [](PropAccess &p) { return (p.ctl->propdesc[p.slot].status & PD_FILEWRITE) != 0; };

    // Names may be separated by commas, blanks or semicolons, and names the ensemble has no
    // property for are no error. The three text arguments are the include, extra and exclude
    // lists.
    ASSERT_EQ(TSsetPropOutputStatus(ep, 0, 0, 0, "E_NAME, a_seltext;B_X", nullptr, nullptr), 1);
    EXPECT_TRUE(selected(pa));
    EXPECT_FALSE(selected(pr)) << "other lists only with the all-lists flag";
    ASSERT_EQ(TSsetPropOutputStatus(ep, 0, 0, 1, nullptr, "\tA_SELTEXT\n", "R_SELTEXT"), 1);
    EXPECT_TRUE(selected(pa));
    EXPECT_FALSE(selected(pr));
    // With no lists given, the output modes decide again and the marks of the previous call are
    // gone.
    ASSERT_EQ(TSsetPropOutputStatus(ep, 0, 0, 1, nullptr, nullptr, nullptr), 1);
    EXPECT_FALSE(selected(pa));
    EXPECT_TRUE(selected(pr));
    // An opening brace without its partner makes the list unreadable, and the whole call fails.
    EXPECT_EQ(TSsetPropOutputStatus(ep, 0, 0, 1, "{A_SELTEXT", nullptr, nullptr), 0);
}

// ---- RPC marks and data ----

unsigned rpc(const PropAccess &p) { return (p.ctl->propdesc[p.slot].status & PD_RPCWRITE_MASK) >> PD_RPCWRITE_SHIFT; }
// Replaces only the RPC field and keeps the other status bits. v is not masked, so it must fit the
// field; the tests use 1 and 2.
void set_rpc(const PropAccess &p, unsigned v) {
    PropDesc &pd = p.ctl->propdesc[p.slot];
    pd.status = (pd.status & ~PD_RPCWRITE_MASK) | (v << PD_RPCWRITE_SHIFT);
}

// TSsetControlRPCStatus takes the new value, a value whose slots are left alone, and a switch for
// exported properties only. Its result counts the valid slots it covers, not the slots it alters,
// which is why repeating the second call gives the same number.
TEST_F(Ensemble, RpcMarks) {
    PropStaticP exported = define("A_RPCEXP", P_INT);
    exported->pflags |= PFLAG_EXPORT;
    PropAccess pe = attach(exported), pp = attach(define("A_RPCPLAIN", P_INT)),
               pi = attach(define("A_RPCINVALID", P_INT), false);
    EXPECT_EQ(TSclearRPCWriteFlags(ep), 1);
    EXPECT_EQ(rpc(pe) + rpc(pp) + rpc(pi), 0u);
    set_rpc(pp, 2);
    // exported only: A_RPCEXP gets 1
    const int before = TSsetControlRPCStatus(&ep->a, 1, 2, 1);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(rpc(pe), 1u);
    EXPECT_EQ(rpc(pi), 0u);
    EXPECT_EQ(rpc(pp), 2u) << "skipped by its value";
    // all but those at 2 get 3; the invalid slot changes but is not counted
    const int all = TSsetControlRPCStatus(&ep->a, 3, 2, 0);
    EXPECT_GE(all, 1);
    EXPECT_EQ(rpc(pe), 3u);
    EXPECT_EQ(rpc(pi), 3u);
    EXPECT_EQ(rpc(pp), 2u);
    EXPECT_EQ(TSsetControlRPCStatus(&ep->a, 3, 2, 0), all);

    TSclearRPCWriteFlags(ep);
    set_rpc(pp, 2);
    // Counts the valid slots of the five object lists independently. One is then taken off for
    // A_RPCPLAIN, which is valid but skipped because it stands at 2. The invalid slot is marked
    // too but is in neither count.
    int valid = 0;
    for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r})
        for (unsigned s = 0; s < ctl->status.pvslot_alloc; s++)
            valid += (ctl->propdesc[s].status & PD_VALID) && ctl->propdesc[s].ref;
    EXPECT_EQ(TSmarkAllPropsRpcWrite(ep), valid - 1);
    EXPECT_EQ(rpc(pe), 1u);
    EXPECT_EQ(rpc(pi), 1u);
    EXPECT_EQ(rpc(pp), 2u);
}

// Reads the records back through XDR, not as plain ints, because XDR stores integers in big-endian
// order whatever the machine.
std::vector<int> ints_of(char *buf, unsigned len) {
    XDR x;
    xdrmem_create(&x, buf, len, XDR_DECODE);
    std::vector<int> out;
    int v;
    while (xdr_getpos(&x) < len && xdr_int(&x, &v)) out.push_back(v);
    xdr_destroy(&x);
    return out;
}

TEST_F(Ensemble, RpcDataMarkersDefinitionsAndSlotOrder) {
    PropStaticP mine = define("A_RPCMINE", P_INT);
    PropStaticP pair = define("A_RPCPAIR", P_INT, 2);
    PropAccess pm = attach(mine), pp = attach(pair), pn = attach(define("A_RPCNOT", P_INT));
    // Starts from cleared marks, so A_RPCNOT, attached but left unmarked, must not show up in the
    // data.
    TSclearRPCWriteFlags(ep);
    set_rpc(pm, 1);
    set_rpc(pp, 1);
    // The pair's second slot is marked as well, yet expected() lists only the first: a two-slot
    // property must give one record, not two.
    set_rpc({pp.slot + 1, pp.ctl, pp.ps, nullptr, 0, 0, 0, nullptr}, 1);
    PropAccess builtin;
    ASSERT_EQ(TSattachProp(A_LABEL, ep, 0, nullptr, &builtin), 2);
    TSpacSetPropStatus(&builtin, 1, PROP_ORIGIN_MANUAL, -1);
    set_rpc(builtin, 1);
    (void)pn;

    std::vector<int> slots = {pm.slot, pp.slot, builtin.slot};
    // Records come out in slot order, and the test does not rely on where the built-in property
    // sits among its own two.
    std::sort(slots.begin(), slots.end());
    // Builds the integers for one setting of the two switches. With both on, a property defined
    // here with pid 7 in slot 3 gives 1, 2007, 1003, while the built-in one gives 0 and its slot
    // record, as it needs no definition. With definitions off, the marker is 0 for every slot.
    auto expected = [&](bool defs, bool markers) {
        std::vector<int> out;
        for (int s : slots) {
            const bool own = s != builtin.slot;
            const int pid = s == pm.slot ? static_cast<int>(mine->pid) : static_cast<int>(pair->pid);
            if (markers) out.push_back(defs && own ? 1 : 0);
            if (defs && own) out.push_back(2000 + pid);
            out.push_back(1000 + s);
        }
        return out;
    };
    for (int defs : {0, 1})
        for (int markers : {0, 1}) {
            char buf[512];
            XDR x;
            xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
            slot_writes.clear();
            ASSERT_EQ(TSwriteCtlRpcPropdata(&x, &ep->a, defs, markers), 1);
            const unsigned len = xdr_getpos(&x);
            xdr_destroy(&x);
            EXPECT_EQ(ints_of(buf, len), expected(defs, markers)) << defs << markers;
        }
    // The whole ensemble: atoms first, the same records; a stream that is full fails.
    char buf[512];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    // The result can equal the atom records alone because the marks of the other lists were
    // cleared at the start.
    ASSERT_EQ(TSwriteEnsRpcPropdata(&x, ep, 1, 1), 1);
    const unsigned len = xdr_getpos(&x);
    xdr_destroy(&x);
    EXPECT_EQ(ints_of(buf, len), expected(true, true));
    // Eight bytes hold two XDR integers, but the full data takes eight of them, so the third write
    // fails and the error must travel up to the caller.
    xdrmem_create(&x, buf, 8, XDR_ENCODE);
    EXPECT_EQ(TSwriteEnsRpcPropdata(&x, ep, 1, 1), 0);
    xdr_destroy(&x);
}

// ---- Small helpers ----

TEST_F(Ensemble, ScratchIndexNumbersTheObjects) {
    // Numbers run from 0 in list order. For the list ep->e the ensemble itself is the object, so
    // its own scratch field receives the 0.
    ASSERT_EQ(TSsetScratchIndex(&ep->a), 1);
    EXPECT_EQ(atom(0)->scratch.l, 0);
    EXPECT_EQ(atom(1)->scratch.l, 1);
    ASSERT_EQ(TSsetScratchIndex(&ep->e), 1);
    EXPECT_EQ(ep->scratch.l, 0);
}

// The order matters only for a plain BTYPE_NORMAL bond, where values outside 1 to 4 fall back to
// '-'. Other types ignore it: a BTYPE_JUST_LINK of order 2 is still '.'. The type is compared as a
// whole, so BTYPE_NORMAL | BTYPE_HBOND with order 2 gives '-', not '='.
TEST(BondSymbols, OneCharacterPerTypeAndOrder) {
    const struct {
        int type, order;
        char symbol;
    } cases[] = {
        {BTYPE_JUST_LINK, 2, '.'}, {BTYPE_NORMAL, 1, '-'}, {BTYPE_NORMAL, 2, '='}, {BTYPE_NORMAL, 3, '*'},
        {BTYPE_NORMAL, 4, '#'},    {BTYPE_NORMAL, 5, '-'}, {BTYPE_NORMAL, 0, '-'}, {BTYPE_HBOND, 1, '\''},
        {BTYPE_DATIVE, 1, ':'},    {BTYPE_3CENTER, 1, '@'}, {32, 1, ','},          {64, 1, ','},
        {BTYPE_SEARCHNOT, 1, '!'}, {BTYPE_DELOC, 2, '-'},  {BTYPE_NORMAL | BTYPE_HBOND, 2, '-'},
    };
    // A bare bond outside any ensemble: only its value array and slot count are filled in, with
    // the type in slot 0 and the order in slot 1. The values are on the stack, so just the bond
    // itself is freed.
    kvor_bond *bp = static_cast<kvor_bond *>(calloc(1, sizeof(kvor_bond)));
    pval vals[2];
    bp->pval = vals;
    bp->pvslot_alloc = 2;
    PropAccess typepac{}, orderpac{};
    typepac.slot = 0;
    orderpac.slot = 1;
    for (const auto &c : cases) {
        vals[0].l = c.type;
        vals[1].l = c.order;
        EXPECT_EQ(TSgraphicalBondSymbol(bp, &typepac, &orderpac), c.symbol) << c.type << " " << c.order;
    }
    free(bp);
}

// A count must follow its element directly and be a number, a closed range such as 1-3, or '*'.
// That rules out "C 6", "C1-" and "C*3". Blanks between elements and around the pattern are fine,
// but a pattern of blanks alone is not.
TEST(FormulaPatterns, AcceptedAndRejected) {
    const struct {
        const char *text;
        int ok;
    } cases[] = {
        {"C6H12O6", 1}, {"C1-3 H*", 1}, {"!Cl", 1},    {"  CH4  ", 1},  {"NaCl", 1},  {"Cl2!Br", 1},
        {"C12-24", 1},  {"H* O", 1},    {"6C", 0},     {" ", 0},        {"", 0},      {nullptr, 0},
        {"C6H12O6+", 0}, {"Xx", 0},     {"C1-", 0},    {"C-", 0},       {"!", 0},     {"C 6", 0},
        {"Q2", 0},      {"C*3", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(check_formula(c.text), c.ok) << (c.text ? c.text : "(null)");
}

// ---- Colours ----

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// Starts from -1 so that untouched outputs would show: on failure TSdecodeColor has to set all
// three to 0, as the tests expect.
Rgb decode(const char *text, int *result = nullptr) {
    Rgb c{-1, -1, -1};
    int r = TSdecodeColor(text, &c.r, &c.g, &c.b);
    if (result) *result = r;
    return c;
}

class Colours : public ::testing::Test {
protected:
    // The colour sources are shared by the whole process, so the defaults are put back for
    // whichever test runs next.
    void TearDown() override { kvor::set_colour_sources(kvor::default_colour_sources()); }
    static void use(std::vector<std::string> files, std::string command, bool private_file) {
        kvor::set_colour_sources({std::move(files), std::move(command), private_file});
    }
};

// The digits are split into three equal parts and each is taken as it stands, without scaling to a
// common range: "#f00" gives 15, "#ff0000" gives 255, and four digits per part reach 65535. Seven
// digits can't be split and are refused.
TEST_F(Colours, HexTexts) {
    const struct {
        const char *text;
        Rgb rgb;
        int ok;
    } cases[] = {
        {"#ffffff", {255, 255, 255}, 1}, {"#ffffffffffff", {65535, 65535, 65535}, 1},
        {"#ff", {0, 0, 0}, 0},           {"#f00", {15, 0, 0}, 1},
        {"#ff0000", {255, 0, 0}, 1},     {"#0080FF", {0, 128, 255}, 1},
        {"#123", {1, 2, 3}, 1},          {"#12345g", {0, 0, 0}, 0},
        {"#", {0, 0, 0}, 0},             {"#fffffff", {0, 0, 0}, 0},
        {"", {0, 0, 0}, 0},              {" \t", {0, 0, 0}, 0},
        {nullptr, {0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        int ok = -1;
        EXPECT_EQ(decode(c.text, &ok), c.rgb) << (c.text ? c.text : "(null)");
        EXPECT_EQ(ok, c.ok) << (c.text ? c.text : "(null)");
    }
}

TEST_F(Colours, MinimalSetWithoutAnySource) {
    // The private table is looked for under DATADIR, so the variable must be unset for the lookup
    // to find no source at all.
    unsetenv("DATADIR");
    use({"/nonexistent/rgb.txt"}, "", true);
    int ok = -1;
    // Named colours use 16 bits per part, the 8-bit value times 257: 34 gives 8738 and 139 gives
    // 35723. Case, blanks and hyphens in the name do not matter.
    EXPECT_EQ(decode("Forest Green", &ok), (Rgb{8738, 35723, 8738}));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(decode("red"), (Rgb{65535, 0, 0}));
    EXPECT_EQ(decode("DODGER blue-3"), (Rgb{6168, 29812, 52685}));
    EXPECT_EQ(decode("Cyan"), (Rgb{0, 65535, 65535}));
    EXPECT_EQ(decode("snow", &ok), (Rgb{0, 0, 0})) << "not in the minimal set";
    EXPECT_EQ(ok, 0);
}

// The table as a reader of rgb.txt sees it: values times 257, the first name of each lenient
// spelling wins.
std::map<std::string, Rgb> expected_table(const char *path) {
    std::map<std::string, Rgb> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        int r, g, b, n = 0;
        if (line.empty() || line[0] == '!' || line[0] == '#') continue;
        // %n is not counted in the result, so 3 means that all the numbers were read; n then holds
        // the offset where the name begins.
        if (sscanf(line.c_str(), "%d %d %d %n", &r, &g, &b, &n) != 3) continue;
        std::string name = line.substr(static_cast<size_t>(n)), key;
        for (char ch : name)
            if (isalnum(static_cast<unsigned char>(ch))) key += static_cast<char>(tolower(ch));
        // emplace leaves an existing key alone, which is how the first spelling wins. The factor
        // 257 stretches 0 to 255 exactly onto 0 to 65535.
        out.emplace(key, Rgb{r * 257, g * 257, b * 257});
    }
    return out;
}

void expect_table(const std::map<std::string, Rgb> &want) {
    // Guards against an empty or badly read table, for which the loop below would pass without
    // checking much.
    ASSERT_GT(want.size(), 500u);
    for (const auto &[key, rgb] : want) EXPECT_EQ(decode(key.c_str()), rgb) << key;
    EXPECT_EQ(decode("Ghost White"), decode("ghostwhite"));
    EXPECT_EQ(decode("no such colour"), (Rgb{0, 0, 0}));
}

constexpr const char *kDebianTable = "/usr/share/X11/rgb.txt";

TEST_F(Colours, SystemTextTableMatchesTheX11Database) {
    if (access(kDebianTable, R_OK) != 0) GTEST_SKIP() << "no X11 colour table (x11-common)";
    // The first path does not exist, so the search has to move on to the second.
    use({"/nonexistent/rgb.txt", kDebianTable}, "", false);
    expect_table(expected_table(kDebianTable));
    EXPECT_EQ(decode("forest green"), (Rgb{34 * 257, 139 * 257, 34 * 257}));
    // the default sources find the same table
    kvor::set_colour_sources(kvor::default_colour_sources());
    EXPECT_EQ(decode("forest green"), (Rgb{34 * 257, 139 * 257, 34 * 257}));
}

TEST_F(Colours, ShowrgbProgramMatchesTheX11Database) {
    if (access(kDebianTable, R_OK) != 0 || access("/usr/bin/showrgb", X_OK) != 0)
        GTEST_SKIP() << "no showrgb (x11-xserver-utils)";
    // With no files and no private table, the program is the only source left; its output is
    // compared with the installed text table.
    use({}, "showrgb", false);
    expect_table(expected_table(kDebianTable));
}

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/kvorcolXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // Taking the error code keeps remove_all from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void write(const std::string &name, const std::string &text, mode_t mode = 0644) {
        const std::string file = path + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the mode is set and before a script is run. chmod then gives the exact mode,
        // whatever the umask.
        std::ofstream(file) << text;
        chmod(file.c_str(), mode);
    }
};

TEST_F(Colours, PrivateTableUnderDATADIR) {
    TempDir dir;
    // Comment lines, blank lines and lines without three leading numbers must be skipped without
    // ending the read. The good lines carry a tab, a carriage return or extra blanks around the
    // name, which must not become part of it. The second "my colour" must lose to the first: 10 20
    // 30 gives 2570 5140 7710.
    dir.write("rgb.txt",
              "! comment 1 2 3\n"
              "# 4 5 6 hash comment\n"
              "\n"
              "   \t\n"
              "10 20 30\tmy colour\r\n"
              "1 2\n"
              "x y z bad\n"
              "255 255 0   Yellow Sun  \n"
              "0 0 0 my colour\n");
    setenv("DATADIR", dir.path.c_str(), 1);
    use({"/nonexistent/rgb.txt"}, "", true);
    int ok = -1;
    EXPECT_EQ(decode("My Colour", &ok), (Rgb{2570, 5140, 7710})) << "first match wins";
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(decode("yellowsun"), (Rgb{65535, 65535, 0}));
    EXPECT_EQ(decode("comment"), (Rgb{0, 0, 0}));
    // Reading past the '#' would give 1028 1285 1542 here instead of zeros.
    EXPECT_EQ(decode("hash comment"), (Rgb{0, 0, 0}));
    EXPECT_EQ(decode("red"), (Rgb{0, 0, 0})) << "the minimal set is not used once a table opened";
    unsetenv("DATADIR");
}

TEST_F(Colours, ProgramIsNeverTakenFromARelativePathEntry) {
    TempDir dir;
    dir.write("fakergb", "#!/bin/sh\necho '1 2 3 planted'\n", 0755);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Copied into a string because a later setenv may invalidate the pointer that getenv returns.
    const std::string oldpath = getenv("PATH") ? getenv("PATH") : "";
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    // With the working directory moved to the script's own directory, the "." entry would lead an
    // ordinary PATH search straight to it.
    setenv("PATH", (".:" + oldpath).c_str(), 1);
    unsetenv("DATADIR");
    use({}, "fakergb", false);
    EXPECT_EQ(decode("planted"), (Rgb{0, 0, 0}));
    EXPECT_EQ(decode("red"), (Rgb{65535, 0, 0})) << "fell back to the minimal set";
    // the same program from an absolute PATH entry is run, without a shell
    setenv("PATH", (dir.path + ":" + oldpath).c_str(), 1);
    // The sources are the same, but the next lookup has to search again with the new PATH; a table
    // kept from the lookups above would still give zeros for "planted".
    use({}, "fakergb", false);
    EXPECT_EQ(decode("planted"), (Rgb{257, 514, 771}));
    setenv("PATH", oldpath.c_str(), 1);
    // Leaves the temporary directory before the destructor of dir removes it.
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
