// JCAMP-DX: the squeezed number codes (decoding, encoding, the round trip over the 32-bit range),
// ordinate and peak tables (forms, detection, check values, bounds, the writers' text) and the
// record reader and writer of format slot 7 on small fixtures.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "io/jcamp_fixture.h"
#include "io/jcampcommon.h"
#include "io/mdlcommon.h"

using namespace jcamp_test;

namespace {

/* ---- number codes ---- */

enum Kind { SQZ, DIF, DUP };

// Runs the decoder that belongs to the kind and hands back its result, 1 for a number read and 0
// for none. DUP has no case of its own and goes through the default branch, so a new kind needs a
// case here or it would be decoded as a repeat count.
int decode(Kind k, const char **p, int32_t *v) {
    switch (k) {
        case SQZ: return TSgetJCAMPsqzNumber(p, v);
        case DIF: return TSgetJCAMPdifNumber(p, v);
        default: return TSgetJCAMPdupNumber(p, v);
    }
}

// The first character carries the sign and the leading digit, plain digits follow as further
// decimal places. I99 is 9 followed by 99, so 999; j5 is -1 followed by 5, so -15; q000 is -8000.
// Repeat codes run from S for 1 to s for 9, so S2 is 12. Decoding stops at the first character
// that is no digit: A23B gives 123 and leaves the cursor on B, ready for the next call.
TEST(JcampNumbers, TokensDecodeAndTheCursorMovesBehindThem) {
    struct Case {
        const char *text;
        Kind kind;
        int32_t value;
        const char *rest;
    } cases[] = {
        {"@", SQZ, 0, ""},         {"%", DIF, 0, ""},          {"%5", DIF, 5, ""},      {"j", DIF, -1, ""},
        {"r9", DIF, -99, ""},      {"I99", SQZ, 999, ""},      {"A23B", SQZ, 123, "B"}, {"j5 x", DIF, -15, " x"},
        {"J", DIF, 1, ""},         {"A0", SQZ, 10, ""},        {"s", DUP, 9, ""},       {"S", DUP, 1, ""},
        {"S2T", DUP, 12, "T"},     {"b147483648", SQZ, INT32_MIN, ""},                 {"B147483647", SQZ, INT32_MAX, ""},
        {"q000", DIF, -8000, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *p = c.text;
        // The start value occurs in no case, so a decoder that returns 1 without storing a number
        // fails the next comparison, even where 0 is expected.
        int32_t v = 4711;
        ASSERT_EQ(decode(c.kind, &p, &v), 1);
        EXPECT_EQ(v, c.value);
        EXPECT_STREQ(p, c.rest);
    }
}

// A caller can try one decoder after another on the same spot, because a refusal changes neither
// the cursor nor the value. Each decoder turns down the codes of the other kinds, plain digits and
// signs. The limits are not symmetric: b147483648 is still a number, while B147483648 and
// b147483649 are one step too far and must not wrap around.
TEST(JcampNumbers, NonCodesLeaveCursorAndValueAlone) {
    struct Case {
        const char *text;
        Kind kind;
    } cases[] = {{"", SQZ},          {"", DIF},           {"", DUP},        {"J", SQZ},         {"A", DIF},
                 {"X", SQZ},         {"X", DIF},          {"@", DUP},       {"1", SQZ},         {"-", DIF},
                 /* beyond the 32-bit range */
                 {"B147483648", SQZ}, {"b147483649", SQZ}, {"R99999999999", DIF}, {"S9999999999", DUP}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *p = c.text;
        int32_t v = 4711;
        EXPECT_EQ(decode(c.kind, &p, &v), 0);
        // Both sides are character pointers, so this compares addresses and not text: the cursor
        // has to stand on the very first character.
        EXPECT_EQ(p, c.text);
        EXPECT_EQ(v, 4711);
    }
}

// The expected text splits into @ % a20 j20 G L5. For -120 the sign and the 1 merge into a or j
// and the remaining digits 20 follow; 7 fits into the single code G; 35 becomes L for the 3 and
// then 5. No separators are written, since each code letter starts a new number.
TEST(JcampNumbers, EncodingFoldsSignAndFirstDigitIntoTheCode) {
    using namespace kvorjcamp;
    std::string s;
    appendSqz(s, 0);
    appendDif(s, 0);
    appendSqz(s, -120);
    appendDif(s, -120);
    appendSqz(s, 7);
    appendDif(s, 35);
    EXPECT_EQ(s, "@%a20j20GL5");
    // seven equal differences of 3 in a row, then twelve
    std::string run;
    // L is a difference of 3, and Y is the repeat code for 7. Twelve has two digits, so it becomes
    // S for the 1 followed by 2. The repeat count includes the difference that was already
    // written.
    appendDif(run, 3);
    appendDup(run, 7);
    appendDif(run, 3);
    appendDup(run, 12);
    EXPECT_EQ(run, "LYLS2");
}

// Around 204,000 values go through both encoders and must come back unchanged, with the whole text
// consumed. The sample joins the ends of the 32-bit range, the neighbours of each power of ten, a
// dense block around zero and random values.
TEST(JcampNumbers, DecodingInvertsEncodingOverThe32BitRange) {
    using namespace kvorjcamp;
    std::vector<int32_t> values{INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1};
    // The number of digits changes at powers of ten, so 999, 1000 and 1001 are tried with both
    // signs. The loop variable needs 64 bits: after 1000000000 the next multiplication gives
    // 10000000000, which 32 bits can't hold, and the loop would not end properly.
    for (int64_t p = 1; p <= 1000000000; p *= 10)
        for (int64_t d : {-1, 0, 1}) values.push_back(static_cast<int32_t>(p + d)), values.push_back(static_cast<int32_t>(-p - d));
    for (int32_t v = -2000; v <= 2000; ++v) values.push_back(v);
    // A fixed seed gives the same generator sequence in each run, so a failure can be repeated.
    std::mt19937 rng(31);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 200000; ++i) values.push_back(any(rng));
    for (int32_t v : values) {
        for (Kind k : {SQZ, DIF}) {
            std::string s;
            (k == SQZ ? appendSqz : appendDif)(s, v);
            const char *p = s.c_str();
            int32_t back = 0;
            // The assertions stop at the first mismatch and print the encoded text; with this many
            // values, continuing would flood the log.
            ASSERT_EQ(decode(k, &p, &back), 1) << s;
            ASSERT_EQ(back, v) << s;
            ASSERT_EQ(*p, '\0') << s;
        }
    }
    // Repeat counts have no sign and no zero, so they get a loop of their own instead of sharing
    // the value list. It covers one to four digits, which takes in the plain single letters as
    // well as letters with digits behind them.
    for (long count = 2; count <= 9999; ++count) {
        std::string s;
        appendDup(s, count);
        const char *p = s.c_str();
        int32_t back = 0;
        ASSERT_EQ(decode(DUP, &p, &back), 1) << s;
        ASSERT_EQ(back, count) << s;
    }
}

/* ---- tables ---- */

/* A file record reading or writing a temporary file. */
struct TableFile {
    // Members are destroyed after the destructor body has run, so the stream on this file is
    // closed before the temporary file object goes away.
    Temp file;
    FileInfo *fi;
    // Builds the file record by hand instead of opening it through the library, so that the table
    // functions can be called without the record reader around them. Mode "w" empties the file on
    // opening, which is why the writing tests pass an empty text.
    explicit TableFile(const std::string &text, const char *mode = "r") : file(text, ".txt") {
        fi = TSnewFileInfo(0);
        fi->fp = fopen(file.path.c_str(), mode);
        strcpy(fi->openmode, mode);
        fi->readable = mode[0] == 'r';
        fi->writable = mode[0] == 'w';
        fi->name = strdup(file.path.c_str());
    }
    ~TableFile() {
        // The stream is closed here and its pointer cleared before the record is destroyed, so the
        // destroy call finds no stream that is already closed.
        if (fi->fp) fclose(fi->fp);
        fi->fp = nullptr;
        TSdestroyFileInfo(fi);
    }
    std::string written() {
        // The text is fetched through the file and not through this stream. Without the flush,
        // output still waiting in the stream's buffer would be absent from it.
        fflush(fi->fp);
        return file.text();
    }
};

/* A vector value of n elements of the type. */
struct Vec {
    // Zeroed so that the resize in the constructor starts from an empty vector and not from stray
    // pointers.
    PropValue v{};
    int type;
    // The type is kept because resizing, freeing and element access all depend on it; the value
    // itself does not tell which vector member is in use.
    Vec(int t, int n) : type(t) { TSresizePropArray(&v, n, t, nullptr); }
    ~Vec() { TSfreePropValue(&v, type, nullptr); }
    // Copies the ordinates out as doubles, so tests can compare them after the vector is gone. For
    // pairs this drops x. The size is read through fv for the other types too, which relies on the
    // vector members keeping their size in the same place.
    std::vector<double> y() const {
        std::vector<double> out;
        for (uint32_t i = 0; i < v.fv.size; ++i)
            out.push_back(type == P_XYVEC ? v.xy.elements[i].y : type == P_DVEC ? v.dv.elements[i] : v.fv.elements[i]);
        return out;
    }
};

// What a table read leaves behind, copied so that it outlives the file, the vector and the message
// recorder: the return value, the values and the message codes in order of arrival.
struct Ordinates {
    int result = 0;
    std::vector<double> y;
    std::vector<int> codes;
};

// Reads one table outside any record. The abscissae run from 0 to n - 1, so the step is 1 and the
// x factor plays no part. The vector has n elements before the read, since n is the count the
// table must supply. A form of 0 leaves the form to detection, and the null property access means
// that the detected form is not stored.
Ordinates readOrdinates(const std::string &text, int n, int form = 0, double yfactor = 1.0, int type = P_FVEC) {
    setUp();
    TableFile t(text);
    Vec vec(type, n);
    Recorder rec;
    Ordinates o;
    o.result = TSreadJcampVector(t.fi, type, &vec.v, 0.0, n - 1.0, yfactor, 1.0, form, nullptr, rec.sink());
    o.y = vec.y();
    o.codes = rec.codes;
    return o;
}

// In "1 A0JJJJ / 6 A4JJJJJ" the leading 1 is the abscissa, A0 is 10 and four J reach 14. A4 on the
// next line restates 14 as a check and adds no point; five more J end at 19, ten values in all. A
// repeat count covers the item before it: in "@JV" V is 4, so the step of 1 is applied four times
// in total and gives 1 to 4 after the 0.
TEST(JcampTables, SqueezedFormsAndTheirRepeatCodes) {
    const int D = JCAMP_FORM_DIF, S = JCAMP_FORM_SQZ;
    struct Case {
        const char *text;
        int n, form;
        std::vector<double> y;
    } cases[] = {
        {"100@JT\n", 3, 0, {0, 1, 2}},                  // DIFDUP: a first value, then a difference twice
        {"100AT\n", 2, 0, {1, 1}},                      // SQZDUP
        {"100A@\n", 2, S, {1, 0}},                      // SQZ
        {"1 A0JJJJ\n6 A4JJJJJ\n", 10, D, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},  // DIF, check value A4
        {"1 A0JJ A2J\n", 4, D, {10, 11, 12, 13}},       // a group after white space starts with a check value
        {"1 A0jj\n3 HJ\n", 4, 0, {10, 9, 8, 9}},       // a negative difference in the first line: DIF
        {"0 a5T\n", 2, 0, {-15, -15}},
        {"0 @JV\n", 5, 0, {0, 1, 2, 3, 4}},
        {"0 A0TJ\n", 3, 0, {10, 10, 11}},               // a repeat behind the first value of a difference table
        {"0 A0J\n1 A1TJ\n", 4, 0, {10, 11, 11, 12}},   // and behind a check value: one more occurrence
        {"1 1 2 3 4\n", 2, 0, {1, 2}},                  // more values than the count: the count holds
        {"4000 +10160+10159-3\n", 3, 0, {10160, 10159, -3}},  // packed numbers
        {"0 1.5E1,2E-1;.5:-7\n", 4, 0, {15, 0.2, 0.5, -7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Ordinates o = readOrdinates(c.text, c.n, c.form);
        EXPECT_EQ(o.result, 1);
        // A good table must also be silent: a message next to a result of 1 counts as a failure.
        EXPECT_EQ(o.codes, std::vector<int>{});
        ASSERT_EQ(o.y.size(), c.y.size());
        // Values such as 0.2 have been through a float vector, so they are compared with float
        // tolerance and not exactly.
        for (size_t i = 0; i < c.y.size(); ++i) EXPECT_FLOAT_EQ(o.y[i], c.y[i]) << i;
    }
}

// All cases must return 0, but not all of them report something: a plain table with too few values
// fails without a message, so callers have to test the result and not wait for a code. In the
// overflow case I99999999 is 999999999 and Q99999999 adds 899999999; the first sum, 1899999998,
// still fits into 32 bits, the second, 2799999997, does not.
TEST(JcampTables, FailuresAndTheirCodes) {
    struct Case {
        const char *text;
        int n, form;
        std::vector<int> codes;
    } cases[] = {
        {"1 A0JJJJ\n6 A5JJJJJ\n", 10, JCAMP_FORM_DIF, {173}},  // the check value is not the last value
        {"1 A0JJJJ\n6 A4jjjj\n", 9, 0, {176}},            // no negative difference in the first line: taken for SQZ
        {"1 1.5e1 2\n", 2, 0, {176}},                     // a lower-case exponent makes plain numbers SQZ
        {"1 A0JX\n", 3, JCAMP_FORM_DIF, {177}},           // X is no difference code
        {"0 A0Tj\n", 3, JCAMP_FORM_DIF, {177}},           // no repeat codes in the DIF form
        {"1 1 2 3\n", 5, 0, {}},                          // fewer values than the count
        {"1 ST\n", 2, 0, {}},                             // repeat codes without values
        {"0 I99999999Q99999999Q99999999\n", 3, JCAMP_FORM_DIF, {177}},  // differences leaving 32 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Ordinates o = readOrdinates(c.text, c.n, c.form);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.codes, c.codes);
    }
    // with the form given, the first case of detection reads correctly
    Ordinates given = readOrdinates("1 A0JJJJ\n6 A4jjjj\n", 9, JCAMP_FORM_DIF);
    EXPECT_EQ(given.result, 1);
    // The first line climbs from 10 to 14, A4 confirms the 14 and four steps of -1 lead down to
    // 10, which makes the nine values asked for.
    EXPECT_FLOAT_EQ(given.y.back(), 10);
}

// A real UV spectrum property is attached to an empty ensemble, because the reader needs a
// property access with a slot to store the detected form. The same property serves all cases, so
// each read has to replace the name left by the one before.
TEST(JcampTables, DetectedFormGoesToTheCodingField) {
    setUp();
    EnsP ep = TScreateEns(nullptr, 0);
    PropAccess pac;
    ASSERT_EQ(TSattachProp(E_UVSPECTRUM, ep, 1, nullptr, &pac), 1);
    struct Case {
        const char *text;
        const char *coding;
    } cases[] = {{"1 A1B2C3\n", "STD"},      // a SQZ table without negative values is taken for STD
                 {"1 a1B2C3\n", "SQZ"},      {"1 A1jK\n", "DIF"}, {"1 A1T\n", "SQZDUP"},
                 {"1 A1jT\n", "DIFDUP"},     {"1 1 2 3\n", "STD"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TableFile t(c.text);
        Vec vec(P_FVEC, 3);
        // The result plays no part here. "1 A1T" yields just 11 and 11 for a count of three, yet
        // the form name must be stored all the same.
        TSreadJcampVector(t.fi, P_FVEC, &vec.v, 0, 2, 1, 1, 0, &pac, nullptr);
        const PropValue *f = field(reinterpret_cast<ChemobjP>(ep)->pval[pac.slot], pac.ps, "CODING");
        // The field may be absent or hold no string; stopping here keeps the next line from
        // reading through a null pointer.
        ASSERT_TRUE(f && f->s);
        EXPECT_STREQ(f->s, c.coding);
    }
    TSdestroyEns(ep, nullptr);
}

TEST(JcampTables, PairsGetTheirAbscissaeInMemoryUnits) {
    setUp();
    // x factor 0.5, first abscissa 1000: the file's running abscissa starts at 2000
    TableFile t("2000 5 6 7\n");
    Vec vec(P_XYVEC, 3);
    // The limits are given in file units and the factor turns them into memory units. The step is
    // (2004 - 2000) / 2 = 2 in the file, times 0.5 is 1 in memory, so the points lie at 1000, 1001
    // and 1002. The y factor of 2 turns the last value, 7, into 14.
    ASSERT_EQ(TSreadJcampVector(t.fi, P_XYVEC, &vec.v, 2000, 2004, 2.0, 0.5, 0, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(vec.v.xy.elements[0].x, 1000);
    EXPECT_DOUBLE_EQ(vec.v.xy.elements[2].x, 1002);
    EXPECT_DOUBLE_EQ(vec.v.xy.elements[2].y, 14);
    // a squeezed table takes its abscissae from the grid
    TableFile s("2000 EFG\n");
    Vec sq(P_XYVEC, 3);
    // EFG decodes to 5, 6 and 7. The middle point lies at 2002 in the file, which the factor turns
    // into 1001.
    ASSERT_EQ(TSreadJcampVector(s.fi, P_XYVEC, &sq.v, 2000, 2004, 1.0, 0.5, JCAMP_FORM_SQZ, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(sq.v.xy.elements[1].x, 1001);
    EXPECT_DOUBLE_EQ(sq.v.xy.elements[2].y, 7);
}

// The reader has to look at the line after the table to know that the table is over, and must then
// give it back. If it kept the line, the record reader would miss the end of the block. Comment
// lines ahead of the table and comments behind the numbers don't count as data.
TEST(JcampTables, TableEndsAtTheNextLabelWhichIsLeftForTheRecordReader) {
    setUp();
    TableFile t("$$ a comment line\n1 2 3 $$ a comment\n##END=\n");
    Vec vec(P_FVEC, 2);
    ASSERT_EQ(TSreadJcampVector(t.fi, P_FVEC, &vec.v, 0, 1, 1, 1, 0, nullptr, nullptr), 1);
    int len = 0;
    // The next ordinary line read must deliver the label complete, including its newline.
    char *next = TSgetFileLine(&len, t.fi);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next, "##END=\n");
}

// Peak tables hold x and y in turn, spread over two vectors or stored in one vector of pairs.
// Unlike a plain ordinate table, a peak table that stops short of its count reports a message,
// 172.
TEST(JcampTables, PeakTables) {
    setUp();
    {
        TableFile t("10,5 20\n");  // an x without its y
        Vec m(P_FVEC, 2), s(P_FVEC, 2);
        EXPECT_EQ(TSreadJcampPeaktable(t.fi, &m.v, &s.v, P_FVEC, 1, 1, nullptr), 0);
    }
    {
        TableFile t("10,5 20,7\n30,1\n");
        Vec m(P_FVEC, 2), s(P_FVEC, 2);
        // The x values are multiplied by 2 and the y values by 0.5, so 10,5 becomes 20 and 2.5.
        // The vectors have room for two peaks; the third pair, 30,1, is left unused and is no
        // error.
        EXPECT_EQ(TSreadJcampPeaktable(t.fi, &m.v, &s.v, P_FVEC, 2, 0.5, nullptr), 1);
        EXPECT_EQ(m.y(), (std::vector<double>{20, 40}));
        EXPECT_EQ(s.y(), (std::vector<double>{2.5, 3.5}));
    }
    {
        TableFile t("1.5;2 3:4\n");
        Vec xy(P_XYVEC, 2);
        // With a vector of pairs there is no second vector to fill, so the signal argument is
        // null. Semicolon and colon separate numbers just as the comma does.
        EXPECT_EQ(TSreadJcampPeaktable(t.fi, &xy.v, nullptr, P_XYVEC, 1, 1, nullptr), 1);
        EXPECT_DOUBLE_EQ(xy.v.xy.elements[1].x, 3);
        EXPECT_DOUBLE_EQ(xy.v.xy.elements[1].y, 4);
    }
    {
        TableFile t("10,5\n##END=\n");
        Vec m(P_FVEC, 3), s(P_FVEC, 3);
        Recorder rec;
        // One pair is there for three places, and the label ends the table before the count is
        // reached.
        EXPECT_EQ(TSreadJcampPeaktable(t.fi, &m.v, &s.v, P_FVEC, 1, 1, rec.sink()), 0);
        EXPECT_EQ(rec.codes, std::vector<int>{172});
    }
}

// Writes one vector as a table and returns the text, labels included. compact selects the form: 0
// for plain numbers, 1 for SQZ, 2 for DIFDUP. The hint is a copy of the file record's own, so its
// other settings stay as they are. The cast is needed because the writer takes a pointer that is
// not const.
std::string writeVector(const Vec &vec, double first, double last, int compact, double yfactor = 1.0) {
    setUp();
    TableFile t("", "w");
    WriteHint wh = t.fi->writehint;
    wh.compact = compact;
    EXPECT_EQ(TSwriteJcampVector(t.fi, vec.type, nullptr, &wh, const_cast<PropValue *>(&vec.v), first, last, 1.0,
                                 yfactor),
              1);
    return t.written();
}

Vec floats(const std::vector<float> &y) {
    Vec v(P_FVEC, static_cast<int>(y.size()));
    for (size_t i = 0; i < y.size(); ++i) v.v.fv.elements[i] = y[i];
    return v;
}

// In the first table A0 is 10, J steps to 11, U makes that three equal steps up to 13, and P adds
// 7 to reach 20. A first abscissa of 0 gets no FIRSTX line, as the first and third tables show.
// DELTAX is the span divided by the number of gaps: 10 to 12 with two points gives 2.
TEST(JcampTables, WrittenTables) {
    EXPECT_EQ(writeVector(floats({10, 11, 12, 13, 20}), 0, 4, 2),
              "##NPOINTS=     5\n##LASTX= 4\n##DELTAX= 1\n##XFACTOR= 1\n##YFACTOR= 1\n##MINY= 10\n##MAXY= 20\n"
              "##$ASDF FORM= DIFDUP\n##XYDATA= (X++(Y..Y))\n0A0JUP\n");
    EXPECT_EQ(writeVector(floats({1.5, -2.25}), 10, 12, 0),
              "##NPOINTS=     2\n##FIRSTX= 10\n##LASTX= 12\n##DELTAX= 2\n##XFACTOR= 1\n##YFACTOR= 1\n##MINY= -2.25\n"
              "##MAXY= 1.5\n##XYDATA= (X++(Y..Y))\n10 1.5 -2.25\n");
    EXPECT_EQ(writeVector(floats({-15, 7, 3}), 0, 2, 1), std::string("##NPOINTS=     3\n##LASTX= 2\n##DELTAX= 1\n##XFACTOR= 1\n"
                                                                     "##YFACTOR= 1\n##MINY= -15\n##MAXY= 7\n"
                                                                     "##$ASDF FORM= SQZ\n##XYDATA= (X++(Y..Y))\n0a5GC\n"));
    // An empty vector has no range, step or extremes to state, so the point count is all that is
    // written.
    EXPECT_EQ(writeVector(floats({}), 0, 0, 2), "##NPOINTS=     0\n");
    Vec five = floats({1, 2, 3, 4, 5});
    // Five points from 0 to 4 have four gaps; dividing by the point count instead would give 0.8.
    EXPECT_NE(writeVector(five, 0, 4, 0).find("##DELTAX= 1\n"), std::string::npos);
    // xy-vectors: irregular abscissae as pairs, regular ones as an ordinate table
    Vec irregular(P_XYVEC, 3), regular(P_XYVEC, 3);
    // The first row has gaps of 1 and 2 and so can't be described by a start and a step; the
    // second has equal gaps.
    const double xs[2][3] = {{1, 2, 4}, {1, 2, 3}};
    for (int i = 0; i < 3; ++i) {
        irregular.v.xy.elements[i] = {xs[0][i], i + 0.5};
        regular.v.xy.elements[i] = {xs[1][i], i + 0.5};
    }
    EXPECT_EQ(TSxyvecIsRegular(&irregular.v.xy), 0);
    EXPECT_EQ(TSxyvecIsRegular(&regular.v.xy), 1);
    const std::string pairs = writeVector(irregular, 0, 0, 0);
    EXPECT_NE(pairs.find("##XYPAIRS= (XY..XY)\n1,0.5\n2,1.5\n4,2.5\n"), std::string::npos) << pairs;
    // A step would be meaningless for uneven abscissae, so the label must be missing altogether.
    EXPECT_EQ(pairs.find("##DELTAX"), std::string::npos);
    // The limits passed in are 0 and 0, yet the text states 1 and 3: for a vector of pairs the
    // range comes from its own x values.
    const std::string table = writeVector(regular, 0, 0, 0);
    EXPECT_NE(table.find("##FIRSTX= 1\n##LASTX= 3\n##DELTAX= 1\n"), std::string::npos) << table;
    EXPECT_NE(table.find("##XYDATA= (X++(Y..Y))\n1 0.5 1.5 2.5\n"), std::string::npos) << table;
}

TEST(JcampTables, PeakTableWriting) {
    setUp();
    TableFile t("", "w");
    Vec mass(P_FVEC, 12), signal(P_FVEC, 12);
    for (int i = 0; i < 12; ++i) {
        mass.v.fv.elements[i] = 100.0f + i;
        signal.v.fv.elements[i] = 1000.0f * (i + 1);
    }
    // The y factor divides on writing, so a signal of 1000 appears as 100, and MINY and MAXY are
    // given in the same divided units. A line takes ten pairs. A blank follows each pair except
    // the tenth, where the newline takes its place, which leaves the blank at the end of the short
    // second line.
    ASSERT_EQ(TSwriteJcampPeaktable(t.fi, nullptr, &mass.v, &signal.v, 100, 111, 1, 10), 1);
    EXPECT_EQ(t.written(),
              "##NPOINTS=    12\n##FIRSTX= 100\n##LASTX= 111\n##XFACTOR= 1\n##YFACTOR= 10\n##MINY= 100\n"
              "##MAXY= 1200\n##PEAK TABLE= (XY..XY)\n"
              "100,100 101,200 102,300 103,400 104,500 105,600 106,700 107,800 108,900 109,1000\n"
              "110,1100 111,1200 \n");
}

/* The ordinates of a real spectrum written in each form and read back. */
TEST(JcampTables, EveryFormReadsBackWithinItsRounding) {
    setUp();
    Records r;
    coord_test::readAll(peer("jcamp-dx/kekule-iupac/PE1800.DX"), r);
    ASSERT_EQ(r.ens.size(), 1u);
    Spectrum s = spectrumOf(r.ens[0], "E_IRSPECTRUM");
    ASSERT_EQ(s.y.size(), 3301u);
    Vec vec(P_FVEC, static_cast<int>(s.y.size()));
    // The vector under test stores floats, so the spectrum's doubles are narrowed once here,
    // before the first table is written.
    for (size_t i = 0; i < s.y.size(); ++i) vec.v.fv.elements[i] = static_cast<float>(s.y[i]);
    for (int compact : {0, 1, 2}) {
        SCOPED_TRACE(compact);
        // The spectrum runs downwards from 4000 to 700, which with 3301 points is a step of -1, so
        // falling abscissae are covered too.
        const std::string text = writeVector(vec, 4000, 700, compact, 0.0001);
        const size_t table = text.find("(X++(Y..Y))\n");
        ASSERT_NE(table, std::string::npos);
        int form = 0;
        if (text.find("##$ASDF FORM= SQZ") != std::string::npos) form = JCAMP_FORM_SQZ;
        if (text.find("##$ASDF FORM= DIFDUP") != std::string::npos) form = JCAMP_FORM_DIFDUP;
        EXPECT_EQ(form, compact == 0 ? 0 : compact == 1 ? JCAMP_FORM_SQZ : JCAMP_FORM_DIFDUP);
        // The label text up to and including its newline is 12 characters long; what follows is
        // the bare table, as the table reader expects it when called without the record reader.
        TableFile t(text.substr(table + 12));
        Vec back(P_FVEC, static_cast<int>(s.y.size()));
        ASSERT_EQ(TSreadJcampVector(t.fi, P_FVEC, &back.v, 4000, 700, 0.0001, 1, form, nullptr, nullptr), 1);
        const std::vector<double> y = back.y();
        // The tolerance is one unit of the y factor, 0.0001, plus a small allowance for float
        // storage.
        for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], s.y[i], 1e-4 + 1e-6) << i;
    }
}

/* ---- records ---- */

struct ReadResult {
    Records r;
    std::vector<int> codes;
};

// Reads a whole text as a file of records. The result is filled in place through the reference,
// and the message codes are copied out because the recorder ends with this function.
void readText(const std::string &text, ReadResult &out) {
    setUp();
    Temp f(text, ".jdx");
    Recorder rec;
    coord_test::readAll(f.path, out.r, rec.sink());
    out.codes = rec.codes;
}

// Looks a text property up by name and returns null if the name is unknown or the ensemble has no
// slot for it. The pointer leads into the ensemble's own value, so it must not be used once the
// ensemble is destroyed.
const char *stringProp(EnsP ep, const char *name) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSgetPropertyAccess(reinterpret_cast<PropCode>(name), &ep->e, nullptr, &pac) || pac.slot < 0) return nullptr;
    return reinterpret_cast<ChemobjP>(ep)->pval[pac.slot].s;
}

std::vector<std::string> comments(EnsP ep) {
    std::vector<std::string> out;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSgetPropertyAccess(E_COMMENT, &ep->e, nullptr, &pac) || pac.slot < 0) return out;
    const ZVec &z = reinterpret_cast<ChemobjP>(ep)->pval[pac.slot].zv;
    // A null entry is turned into an empty text, since a std::string can't be built from a null
    // pointer.
    for (uint32_t i = 0; i < z.size; ++i) out.emplace_back(z.elements[i] ? z.elements[i] : "");
    return out;
}

// Runs the content check on a text with a bare file record: a stream and the readable flag are all
// that is set. The stream is closed and cleared before the record is destroyed, as in TableFile.
int checkText(const std::string &text) {
    Temp f(text, ".txt");
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = fopen(f.path.c_str(), "r");
    fi->readable = 1;
    const int r = TScheckJCAMPFile(fi);
    fclose(fi->fp);
    fi->fp = nullptr;
    TSdestroyFileInfo(fi);
    return r;
}

// The first line that is neither blank nor a comment decides. Letter case, leading blanks and a
// blank before the equals sign don't matter, but the equals sign itself does: a bare ##TITLE is
// refused even though a proper title line follows.
TEST(JcampRecords, ContentCheck) {
    EXPECT_EQ(checkText("##title = x\n"), 1);
    EXPECT_EQ(checkText("\n$$ comment\n  ##JCAMP-DX= 4.24\n##TITLE= x\n"), 1);
    EXPECT_EQ(checkText("##TITLE\n##TITLE= x\n"), 0);
    EXPECT_EQ(checkText("##DATE= 98/01/01\nplain text\n"), 0);
    EXPECT_EQ(checkText(""), 0);
}

TEST(JcampRecords, EmptyInputsAndCommentOnlyInputs) {
    ReadResult empty;
    readText("", empty);
    EXPECT_TRUE(empty.r.ens.empty());
    ReadResult onlyComments;
    readText("##TITLE= x\n$$ first remark\n$$\n##= second remark\n", onlyComments);
    ASSERT_EQ(onlyComments.r.ens.size(), 1u);
    // Both comment styles are collected, the $$ line and the label without a name. A $$ with
    // nothing behind it adds no empty entry, and the missing end line does not cost the record.
    EXPECT_EQ(comments(onlyComments.r.ens[0]), (std::vector<std::string>{"first remark", "second remark"}));
}

/* Records and their blocks: how many records a text gives and which spectra they hold. */
TEST(JcampRecords, BlocksAndRecordEnds) {
    // One complete spectrum of two points, without its title and end lines, so that each case can
    // frame it differently. The leading 1 of the table is the abscissa.
    const std::string uv = "##DATA TYPE= UV/VIS SPECTRUM\n##NPOINTS= 2\n##XYDATA= (X++(Y..Y))\n1 5 6\n";
    struct Case {
        std::string text;
        size_t records;
        std::vector<int> uvPoints; /* per record, -1 without spectrum */
    } cases[] = {
        // a wrapped record ends only at its end line, whatever its blocks say
        {"##TITLE=RECORD_START= 0\n##TITLE= a\n##BLOCKS= 1\n##END=\n##TITLE= b\n" + uv + "##END=\n##TITLE= c\n##END=\n"
         "##END=RECORD_END= 0\n",
         1, {2}},
        // unwrapped, without a block count: the first end line
        {"##TITLE= a\n##END=\n##TITLE= b\n" + uv + "##END=\n", 2, {-1, 2}},
        // a link block with two blocks; its own end line is a record of its own
        {"##TITLE= l\n##DATA TYPE= LINK\n##BLOCKS= 2\n##TITLE= s\n##END=\n##TITLE= u\n" + uv + "##END=\n##END=\n", 2,
         {2, -1}},
        // an NTUPLES block's own end line is no block end
        {"##TITLE= a\n" + uv + "##END NTUPLES= UV\n##END=\n", 1, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ReadResult res;
        readText(c.text, res);
        EXPECT_EQ(res.r.failed, 0);
        ASSERT_EQ(res.r.ens.size(), c.records);
        // The position of the spectrum matters, not just the number of records: -1 marks a record
        // that must not have picked up its neighbour's data.
        for (size_t i = 0; i < c.records; ++i) {
            Spectrum s = spectrumOf(res.r.ens[i], "E_UVSPECTRUM");
            EXPECT_EQ(s.y.empty() ? -1 : static_cast<int>(s.y.size()), c.uvPoints[i]) << i;
        }
        // the skip function finds the same records (it differs only on lower-case end lines)
        Temp f(c.text, ".jdx");
        FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
        ASSERT_NE(fi, nullptr);
        // The limit of ten in the loop ends it even if the skip function never reports the end of
        // the file; no case has more than two records.
        size_t skipped = 0;
        while (TSskipJCAMPFile(fi, nullptr, 0, nullptr) && skipped < 10) ++skipped;
        EXPECT_EQ(skipped, c.records);
        TScloseFile(fi, 1);
    }
    // a lower-case end line ends no block in the reader, but one in the skip function
    ReadResult res;
    readText("##TITLE= a\n##end=\n##TITLE= b\n##END=\n", res);
    EXPECT_EQ(res.r.ens.size(), 1u);
    Temp lower("##TITLE= a\n##end=\n##TITLE= b\n##END=\n", ".jdx");
    FileInfo *fi = TSopenFile(lower.path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    int skipped = 0;
    while (TSskipJCAMPFile(fi, nullptr, 0, nullptr) && skipped < 10) ++skipped;
    EXPECT_EQ(skipped, 2);
    TScloseFile(fi, 1);
}

// A failed block must deliver no ensemble at all, not a partial one. Among the cases are a table
// without a point count (205), references to atoms that are not listed (45), an unknown bond
// letter (65) and lines that don't have the required shape (42). In the last case 10, 9, 8 is
// followed by the check value 20, hence 173.
TEST(JcampRecords, ReadErrors) {
    const std::string atoms = "##ATOMLIST=\n1 C\n2 C\n3 C\n4 C\n5 C\n6 C\n";
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {"##TITLE= x\n##DATA TYPE= UV/VIS SPECTRUM\n##XYDATA= (X++(Y..Y))\n1 2\n##END=\n", 205},
        {"##TITLE= x\n##CHARGE=\n1 1\n##END=\n", 45},
        {"##TITLE= x\n" + atoms + "##BONDLIST=\n1 2 S\n6 7 S\n##END=\n", 45},
        {"##TITLE= x\n" + atoms + "##BONDLIST=\n1 2 Q\n##END=\n", 65},
        {"##TITLE= x\n" + atoms + "##BONDLIST=\n1 2\n##END=\n", 42},
        {"##TITLE= x\n##ATOMLIST=\n1 Qq\n##END=\n", 140},
        {"##TITLE= x\n" + atoms + "##XY_RASTER=\n1 100\n##END=\n", 141},
        {"##TITLE= x\n##XUNITS= HZ\nstray text\n##END=\n", 42},
        {"##TITLE= x\n##NOEQUALS\n##END=\n", 42},
        {"##TITLE= x\n##DATA TYPE= NMR SPECTRUM\n##NPOINTS= 4\n##XYDATA= (X++(Y..Y))\n1 A0jj\n2 B0J\n##END=\n", 173},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ReadResult res;
        readText(c.text, res);
        EXPECT_TRUE(res.r.ens.empty());
        ASSERT_FALSE(res.codes.empty());
        // Just the first code is compared, since further messages may follow from callers that see
        // the failure.
        EXPECT_EQ(res.codes.front(), c.code);
    }
}

// The lists refer to atoms by the numbers in the atom list, which become the atom labels. A charge
// line starts with the charge and then names its atoms, so "-1 7" puts -1 on atom 7. The last peak
// assignment names atom 99, which does not exist; it must be passed over without failing the
// record.
TEST(JcampRecords, StructureBlock) {
    ReadResult res;
    readText("##TITLE= Structure\n##JCAMP-CS= 3.7\n##NAMES= pyridinium\n  hydrochloride\n"
             "##ATOMLIST=\n$$ AN AS NH\n1 C 1\n2 C 1\n3 C 1\n4 C 1\n5 C 1\n6 N 1\n7 Cl\n"
             "##BONDLIST=\n1 2 A\n2 3 A\n3 4 A\n4 5 A\n5 6 A\n6 1 A\n"
             "##CHARGE=\n 1 6\n-1 7\n##RADICAL=\n1 7\n"
             "##XY_RASTER=\n1 100 200\n##XYZ_FACTOR= 0.5\n##XYZ_RASTER=\n2 2 4 6\n"
             "##PEAKASSIGNMENTS=\n(7.26, 100, <3>)\n( 8.5, 1.0,, < 6>)\n(1.0, 1, <99>)\n##END=\n",
             res);
    ASSERT_EQ(res.r.ens.size(), 1u) << res.codes.size();
    EnsP ep = res.r.ens[0];
    // The continuation line is joined with a single blank, and its indentation is dropped.
    EXPECT_STREQ(stringProp(ep, "E_NAME"), "pyridinium hydrochloride");
    EXPECT_EQ(res.r.format, FILE_JCAMP);
    PropAccess formula;
    ASSERT_EQ(TSneed(E_FORMULA, ep, 0, nullptr, &formula), 1);
    // The third column counts hydrogens: five carbons and the nitrogen with one each give H6.
    EXPECT_STREQ(reinterpret_cast<ChemobjP>(ep)->pval[formula.slot].s, "C5H6ClN");
    PropAccess shift, label, charge, xy, xyz;
    ASSERT_EQ(TSneed(A_LABEL, ep, 0, nullptr, &label), 1);
    ASSERT_TRUE(TSgetPropertyAccess(reinterpret_cast<PropCode>("A_SHIFT"), &ep->a, nullptr, &shift));
    ASSERT_EQ(TSneed(A_NOM_CHARGE, ep, 0, nullptr, &charge), 1);
    ASSERT_EQ(TSneedValid(A_XY, ep, nullptr, &xy), 1);
    ASSERT_EQ(TSneedValid(A_XYZ, ep, nullptr, &xyz), 1);
    std::set<int> labels;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        const int l = a->pval[label.slot].l;
        EXPECT_TRUE(labels.insert(l).second) << "the added hydrogens get labels of their own: " << l;
        if (l == 3) {
            EXPECT_DOUBLE_EQ(a->pval[shift.slot].d, 7.26);
        }
        if (l == 6) {
            EXPECT_DOUBLE_EQ(a->pval[shift.slot].d, 8.5);
            EXPECT_EQ(a->pval[charge.slot].l, 1);
        }
        if (l == 7) {
            EXPECT_EQ(a->pval[charge.slot].l, -1);
        }
        if (l == 1) {
            EXPECT_FLOAT_EQ(a->pval[xy.slot].fp.fp_y, 200);
        }
        if (l == 2) {
            // The z value 6 is scaled by the factor 0.5 that precedes the list. The
            // two-dimensional raster above it is unaffected and keeps its 200.
            EXPECT_FLOAT_EQ(a->pval[xyz.slot].fv.elements[2], 3);
        }
    }
}

// The molfile starts on the line after the label and contains lines that are no JCAMP labels, so
// they must go to the molfile reader as they are, blank line included. The two carbons and the
// oxygen are filled up with hydrogens to C2H6O.
TEST(JcampRecords, EmbeddedMolfileBecomesTheStructure) {
    ReadResult res;
    readText("##TITLE= x\n##JCAMP-CS= 3.7\n##$MOLFILE=  $$ Empty String\n"
             "  test\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n"
             "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
             "    1.2000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
             "    1.8000    1.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
             "  1  2  1  0  0  0  0\n  2  3  1  0  0  0  0\nM  END\n$$$$\n##END=\n",
             res);
    ASSERT_EQ(res.r.ens.size(), 1u);
    EnsP ep = res.r.ens[0];
    PropAccess formula;
    ASSERT_EQ(TSneed(E_FORMULA, ep, 0, nullptr, &formula), 1);
    EXPECT_STREQ(reinterpret_cast<ChemobjP>(ep)->pval[formula.slot].s, "C2H6O");
    // The separator $$$$ begins with the same two characters as a JCAMP comment, so it has to be
    // consumed together with the molfile.
    EXPECT_EQ(comments(ep), std::vector<std::string>{}) << "the molfile's separator is no comment";
}

// The DATA TYPE line divides the labels: owner, origin and date ahead of it describe the record,
// the same labels behind it describe the spectrum. So Jane becomes the record's owner and Joe the
// spectrum's author. The two pages become two instances of the spectrum property, the second one
// under the suffix /2.
TEST(JcampRecords, SpectrumFieldsPagesAndHistory) {
    ReadResult res;
    readText("##TITLE= x\n##DATE= 98/03/04\n##TIME= 10:11:12\n##OWNER= Jane\n##ORIGIN= lab\n  program\n"
             "##DATA TYPE= NMR SPECTRUM\n##ORIGIN= spectro\n##OWNER= Joe\n##.OBSERVE FREQUENCY= 100.1\n"
             "##$ASDF FORM= DIF\n##XUNITS= HZ $$ hertz\n##$SAMPLE PURITY= 99.5%\n##DATE= 01/02/03\n"
             "##NPOINTS= 3\n##FIRSTX= 10\n##LASTX= 12\n##XFACTOR= 2\n##YFACTOR= 0.5\n"
             "##PAGE= N=1\n##XYDATA= (X++(Y..Y))\n5 A0JJ\n"
             "##PAGE= N=2\n##NPOINTS= 3\n##XYDATA= (X++(Y..Y))\n5 a0jj\n##AUTHOR= A.\n##END=\n",
             res);
    ASSERT_EQ(res.r.ens.size(), 1u) << (res.codes.empty() ? 0 : res.codes[0]);
    EnsP ep = res.r.ens[0];
    EXPECT_STREQ(stringProp(ep, "E_OWNER"), "Jane");
    EXPECT_STREQ(stringProp(ep, "E_AUTHOR"), "A.");
    Spectrum p1 = spectrumOf(ep, "E_NMRSPECTRUM"), p2 = spectrumOf(ep, "E_NMRSPECTRUM/2");
    // A0, J and J give 10, 11 and 12, which the y factor of 0.5 turns into 5, 5.5 and 6. The
    // factor stands ahead of the first page and holds for the second as well.
    EXPECT_EQ(p1.y, (std::vector<double>{5, 5.5, 6}));
    EXPECT_EQ(p2.y, (std::vector<double>{-5, -5.5, -6}));
    EXPECT_EQ(p1.x, (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(p1.page, "N=1");
    EXPECT_EQ(p2.page, "N=2");
    EXPECT_EQ(p1.coding, "DIF");
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSgetPropertyAccess(reinterpret_cast<PropCode>("E_NMRSPECTRUM"), &ep->e, nullptr, &pac));
    const PropValue &v = reinterpret_cast<ChemobjP>(ep)->pval[pac.slot];
    EXPECT_STREQ(field(v, pac.ps, "ORIGIN")->s, "spectro");
    EXPECT_STREQ(field(v, pac.ps, "AUTHOR")->s, "Joe");
    EXPECT_STREQ(field(v, pac.ps, "XUNIT")->s, "HZ");
    EXPECT_DOUBLE_EQ(field(v, pac.ps, "PURITY")->d, 99.5);
    EXPECT_EQ(field(v, pac.ps, "EXPERIMENTAL")->l, 1);
    struct tm t {};
    t.tm_year = 101, t.tm_mon = 1, t.tm_mday = 3, t.tm_isdst = -1;
    time_t when = time(nullptr);
    // The spectrum's date has no time of day, and the expected value takes it from the current
    // clock. Year, month and day are then replaced by 2001, February and 3. The daylight flag of
    // -1 lets mktime work out the setting for that day instead of keeping today's.
    localtime_r(&when, &t);
    t.tm_year = 101, t.tm_mon = 1, t.tm_mday = 3, t.tm_isdst = -1;
    // The clock may move on between the read and this point, so one second of difference is
    // allowed.
    EXPECT_NEAR(field(v, pac.ps, "DATE")->l, static_cast<double>(mktime(&t)), 1.0);
    Dictionary dict = field(v, pac.ps, "SPECIFICPARAMS")->di;
    int position = -1;
    PropValue value;
    // A position of -1 starts the iteration ahead of the first entry.
    const char *key = TSiterateDictionary(&dict, &position, &value);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, ".OBSERVE FREQUENCY");
    EXPECT_STREQ(value.s, "100.1");
    // the record's owner, origin, date and time make a history entry
    ASSERT_TRUE(TSgetPropertyAccess(E_HISTORY, &ep->e, nullptr, &pac));
    const PropValue &h = reinterpret_cast<ChemobjP>(ep)->pval[pac.slot];
    EXPECT_STREQ(field(h, pac.ps, "USER")->zv.elements[0], "Jane");
    EXPECT_STREQ(field(h, pac.ps, "PROGRAM")->zv.elements[0], "lab program");
    t = {};
    // Here the time label supplies the hours, minutes and seconds, so the result is fixed and
    // compared exactly. Months count from 0, so 2 is March, and the year 98 is 1998.
    t.tm_year = 98, t.tm_mon = 2, t.tm_mday = 4, t.tm_hour = 10, t.tm_min = 11, t.tm_sec = 12, t.tm_isdst = -1;
    EXPECT_EQ(field(h, pac.ps, "DATE")->iv.elements[0], static_cast<int32_t>(mktime(&t)));
}

TEST(JcampRecords, ASecondBlockOfTheSameType) {
    // Builds a complete block with its own title and end line; n must match the number of values,
    // as it becomes the point count.
    auto block = [](const char *type, const char *values, int n) {
        return std::string("##TITLE= b\n##DATA TYPE= ") + type + "\n##NPOINTS= " + std::to_string(n) +
               "\n##XYDATA= (X++(Y..Y))\n1 " + values + "\n##END=\n";
    };
    const std::string link = "##TITLE= l\n##DATA TYPE= LINK\n##BLOCKS= 2\n";
    // the infrared definition holds one value: the later block's data remain
    ReadResult ir;
    readText(link + block("INFRARED SPECTRUM", "5 6", 2) + block("INFRARED SPECTRUM", "7 8 9", 3), ir);
    ASSERT_GE(ir.r.ens.size(), 1u);
    // The two blocks differ in length as well as in values, so a leftover count from the first one
    // would show up too.
    EXPECT_EQ(spectrumOf(ir.r.ens[0], "E_IRSPECTRUM").y, (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(spectrumNames(ir.r.ens[0]), std::vector<std::string>{"E_IRSPECTRUM"});
    // the built-in UV/Vis definition takes several values: the second block is a second instance
    ReadResult uv;
    readText(link + block("UV/VIS SPECTRUM", "5 6", 2) + block("UV/VIS SPECTRUM", "7 8 9", 3), uv);
    ASSERT_GE(uv.r.ens.size(), 1u);
    EXPECT_EQ(spectrumNames(uv.r.ens[0]), (std::vector<std::string>{"E_UVSPECTRUM", "E_UVSPECTRUM/2"}));
    EXPECT_EQ(spectrumOf(uv.r.ens[0], "E_UVSPECTRUM/2").y, (std::vector<double>{7, 8, 9}));
}

/* Point counts and repeat counts from a file never claim more memory than the file can hold. */
TEST(JcampRecords, CountsBeyondTheFileAreRefused) {
    struct Case {
        const char *table;
        int code; /* 0: read fails without a message */
    } cases[] = {
        {"0@S999999999\n", 176},        // a repeated value
        {"0@J%S99999999\n", 177},       // a repeated difference
        {"0 1 2 3\n", 0},               // a plain table far short of its count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        ReadResult res;
        readText(std::string("##TITLE= x\n##DATA TYPE= UV/VIS SPECTRUM\n##NPOINTS= 2000000000\n"
                             "##XYDATA= (X++(Y..Y))\n") + c.table + "##END=\n",
                 res);
        EXPECT_TRUE(res.r.ens.empty());
        // The plain table reports nothing of its own, but the read of the record as a whole still
        // has to leave a message, 26. An empty list counts as 0 here and would therefore fail the
        // comparison.
        EXPECT_EQ(res.codes.empty() ? 0 : res.codes.front(), c.code == 0 ? 26 : c.code);
    }
    // a count with no table behind it costs nothing
    ReadResult bare;
    readText("##TITLE= x\n##DATA TYPE= UV/VIS SPECTRUM\n##NPOINTS= 2000000000\n##END=\n", bare);
    ASSERT_EQ(bare.r.ens.size(), 1u);
    // The stated count is kept as a number although no values stand behind it.
    EXPECT_EQ(spectrumOf(bare.r.ens[0], "E_UVSPECTRUM").points, 2000000000L);
    // a run that the file's size allows grows the vector as the values arrive
    ReadResult run;
    readText("##TITLE= x\n##DATA TYPE= UV/VIS SPECTRUM\n##NPOINTS= 100000\n##XYDATA= (X++(Y..Y))\n0@%S99999\n##END=\n",
             run);
    ASSERT_EQ(run.r.ens.size(), 1u);
    // S99999 stands for 199999 equal steps, more than are needed; the vector stops at the 100000
    // points the count asks for.
    EXPECT_EQ(spectrumOf(run.r.ens[0], "E_UVSPECTRUM").y.size(), 100000u);
}

/* ---- writing ---- */

std::string writeRecords(const std::vector<EnsP> &ens, unsigned wflags = 0, int compact = 2) {
    setUp();
    Temp out("", ".jdx");
    FileInfo *fi = TSopenFile(out.path.c_str(), "w", nullptr, 0, nullptr);
    EXPECT_NE(fi, nullptr);
    if (!fi) return "";
    // No format is passed to the open call, so it has to follow from the .jdx ending of the file
    // name.
    EXPECT_EQ(fi->fmt, FILE_JCAMP);
    fi->writehint.wflags = wflags;
    fi->writehint.compact = compact;
    for (EnsP ep : ens) EXPECT_EQ(TSwriteRecord(fi, nullptr, nullptr, ep), 1);
    // Closing comes before the text is fetched, so everything written has reached the file.
    TScloseFile(fi, 1);
    return out.text();
}

EnsP smiles(const char *s) {
    setUp();
    EnsP ep = TSdecodeSmiles(nullptr, s, nullptr, 0, 0, 0);
    EXPECT_NE(ep, nullptr) << s;
    return ep;
}

// Sets a text property after checking that its definition can be found. An assertion that fails
// here leaves just this function; the calling test records the failure and runs on.
void setText(EnsP ep, const char *name, const char *text) {
    ASSERT_NE(kvormdl::extraDefinition(name), nullptr) << name;
    PropValue v{};
    v.s = const_cast<char *>(text);
    ASSERT_EQ(TSensProp(reinterpret_cast<PropCode>(name), ep, &v, nullptr, nullptr), 1) << name;
}

/* A record read from a text (its first record), owned by the caller. */
EnsP recordFrom(const std::string &text) {
    ReadResult res;
    readText(text, res);
    if (res.r.ens.empty()) return nullptr;
    EnsP ep = res.r.ens[0];
    // The ensemble is taken out of the list before res is destroyed, because the list would
    // otherwise take it along. Further records stay with res.
    res.r.ens.erase(res.r.ens.begin());
    return ep;
}

// Finds text anywhere, not just at the start of a line. Callers end their pattern with a newline
// where the rest of the line matters.
bool has(const std::string &text, const std::string &line) { return text.find(line) != std::string::npos; }

TEST(JcampWriting, FramingBlockCountsAndBlockNumbers) {
    EnsP benzene = smiles("c1ccccc1");
    // A link record with its structure block but without the second block it announces; the tests
    // append a spectrum block to complete it.
    const std::string ethane = "##TITLE= e\n##DATA TYPE= LINK\n##BLOCKS= 2\n##TITLE= s\n##ATOMLIST=\n1 C 3\n2 C 3\n"
                               "##BONDLIST=\n1 2 S\n##END=\n";
    const std::string irBlock = "##TITLE= s\n##DATA TYPE= INFRARED SPECTRUM\n##NPOINTS= 3\n##FIRSTX= 100\n"
                                "##LASTX= 102\n##XYDATA= (X++(Y..Y))\n100 1 2 3\n##END=\n";
    EnsP ir = recordFrom(irBlock);
    EnsP withIr = recordFrom(ethane + irBlock);
    EnsP withGc = recordFrom(ethane + "##TITLE= s\n##DATA TYPE= GAS CHROMATOGRAPH\n##NPOINTS= 2\n"
                                      "##XYDATA= (X++(Y..Y))\n1 4 5\n##END=\n");
    ASSERT_TRUE(benzene && ir && withIr && withGc);
    const std::string two = writeRecords({benzene, benzene});
    // Position 0 shows that nothing precedes the frame. Record numbers count from 0, so the second
    // benzene gets 1. A single block needs no link header, which is why the word LINK must not
    // occur.
    EXPECT_EQ(two.find("##TITLE=RECORD_START=     0\n##JCAMP-DX= 4.24\n##BLOCKS= 1\n##TITLE= STRUCTURE\n"), 0u) << two;
    EXPECT_TRUE(has(two, "##END= $$ STRUCTURE\n##END=RECORD_END=     0\n##TITLE=RECORD_START=     1\n"));
    EXPECT_FALSE(has(two, "LINK"));
    EXPECT_TRUE(has(two, "##MOLFORM= C6 H6\n"));
    EXPECT_TRUE(has(two, "##$MW= 78.11\n"));

    const std::string linked = writeRecords({withIr});
    EXPECT_TRUE(has(linked, "##DATA TYPE= LINK\n##BLOCKS= 2\n")) << linked;
    EXPECT_TRUE(has(linked, "##JCAMP-DX= 4.24\n##TITLE= INFRARED SPECTRUM\n##DATA TYPE= INFRARED SPECTRUM\n"
                            "##BLOCK_ID= 2\n"));
    EXPECT_TRUE(has(linked, "##END= $$ INFRARED SPECTRUM\n##END=RECORD_END=     0\n"));
    EXPECT_TRUE(has(writeRecords({withGc}), "##DATA TYPE= LINK\n##BLOCKS= 2\n"));

    // without atoms: no structure block; the framing keeps the record one record when read back
    const std::string bare = writeRecords({ir, ir});
    EXPECT_EQ(bare.find("##TITLE=RECORD_START=     0\n##DATE= "), 0u) << bare;
    EXPECT_FALSE(has(bare, "STRUCTURE"));
    EXPECT_TRUE(has(bare, "##BLOCK_ID= 2\n"));
    ReadResult res;
    readText(bare, res);
    EXPECT_EQ(res.r.ens.size(), 2u);
    // Benzene was written twice but is one ensemble, so it is destroyed once.
    for (EnsP ep : {benzene, ir, withIr, withGc}) TSdestroyEns(ep, nullptr);
}

TEST(JcampWriting, StructureLines) {
    EnsP glucose = smiles("OCC1OC(O)C(O)C(O)C1O");
    EnsP pyridine = smiles("c1ccncc1");
    ASSERT_TRUE(glucose && pyridine);
    // A registry number of question marks carries no information, and the writer must leave its
    // line out.
    setText(glucose, "E_CAS", "???");
    const std::string g = writeRecords({glucose});
    EXPECT_TRUE(has(g, "##MOLFORM= C6 H12 O6\n")) << g;
    EXPECT_TRUE(has(g, "##$MW= 180.16\n"));
    EXPECT_FALSE(has(g, "CAS REGISTRY"));
    EXPECT_TRUE(has(g, "##ATOMLIST=\n$$ AN AS NH\n   1 O\n   2 C\n"));
    EXPECT_TRUE(has(g, "##BONDLIST=\n$$ AN1 AN2 BT\n   1    2 S\n"));
    // aromatic bonds: type A with the flag, their orders without
    EXPECT_TRUE(has(writeRecords({pyridine}, WRITEFLAG_WRITEARO), "   1    2 A\n"));
    const std::string kekule = writeRecords({pyridine});
    // Either bond order is accepted, as a ring can be drawn with its double bonds in two ways and
    // the first bond may fall on either.
    EXPECT_TRUE(has(kekule, "   1    2 D\n") || has(kekule, "   1    2 S\n")) << kekule;
    // a deuterium atom is listed as hydrogen; charges and radicals get their lists
    EnsP charged = recordFrom("##TITLE= x\n##ATOMLIST=\n1 C 3\n2 D\n3 N 3\n##BONDLIST=\n1 2 S\n1 3 S\n"
                              "##CHARGE=\n1 3\n##END=\n");
    ASSERT_NE(charged, nullptr);
    const std::string c = writeRecords({charged});
    EXPECT_TRUE(has(c, "   2 H\n")) << c;
    EXPECT_TRUE(has(c, "##CHARGE=\n 1    3\n")) << c;
    for (EnsP ep : {glucose, pyridine, charged}) TSdestroyEns(ep, nullptr);
}

// Reads a spectrum, adds texts, writes the record and reads it again, so reader and writer must
// agree on the label for each field. The name is set with blanks around it and has to lose them on
// the way out.
TEST(JcampWriting, SpectrumFieldsReadBack) {
    const char *text =
        "##TITLE= x\n##DATA TYPE= NMR SPECTRUM\n##ORIGIN= spectro\n##OWNER= Joe\n##.OBSERVE FREQUENCY= 100.1\n"
        "##SPECTROMETER/DATA SYSTEM= box\n##$SAMPLE PURITY= 99.5%\n##SAMPLING PROCEDURE= neat\n"
        "##XUNITS= HZ\n##YUNITS= ARBITRARY\n##NPOINTS= 4\n##FIRSTX= 10\n##LASTX= 13\n##XFACTOR= 1\n##YFACTOR= 0.5\n"
        "##XYDATA= (X++(Y..Y))\n10 A0JJj\n##END=\n";
    EnsP ep = recordFrom(text);
    ASSERT_NE(ep, nullptr);
    setText(ep, "E_NAME", "  ethanol ");
    setText(ep, "E_AUTHOR", "A. Author");
    setText(ep, "E_URL", "http://example.org/x");
    const std::string out = writeRecords({ep});
    for (const char *l : {"##.OBSERVE FREQUENCY= 100.1\n", "##$SAMPLE PURITY= 99.5%\n", "##ORIGIN= spectro\n",
                          "##OWNER= Joe\n", "##SPECTROMETER/DATA SYSTEM= box\n", "##SAMPLING PROCEDURE= neat\n",
                          "##NAMES= ethanol\n", "##AUTHOR= A. Author\n", "##$URL= http://example.org/x\n"})
        EXPECT_TRUE(has(out, l)) << l << out;
    EXPECT_FALSE(has(out, "RESOLUTION")) << "a resolution of 0 gives no line";
    EnsP back = recordFrom(out);
    ASSERT_NE(back, nullptr);
    Spectrum a = spectrumOf(ep, "E_NMRSPECTRUM"), b = spectrumOf(back, "E_NMRSPECTRUM");
    // Exact comparison is possible because the values 5, 5.5, 6 and 5.5 are multiples of the
    // factor 0.5 and have exact binary forms.
    EXPECT_EQ(b.y, a.y);
    EXPECT_EQ(b.x, a.x);
    EXPECT_STREQ(stringProp(back, "E_NAME"), "ethanol");
    EXPECT_STREQ(stringProp(back, "E_AUTHOR"), "A. Author");
    EXPECT_STREQ(stringProp(back, "E_URL"), "http://example.org/x");
    TSdestroyEns(ep, nullptr);
    TSdestroyEns(back, nullptr);
}

// The molecule has a positive nitrogen and a negative oxygen, so the charge list must carry both
// signs. The formula and the bond count together show that no atoms or bonds were lost or added
// between writing and reading.
TEST(JcampWriting, StructuresReadBack) {
    EnsP ep = smiles("C[N+](C)(C)CC(=O)[O-]");
    ASSERT_NE(ep, nullptr);
    setText(ep, "E_CAS", "107-43-7");
    const std::string text = writeRecords({ep});
    EnsP back = recordFrom(text);
    ASSERT_NE(back, nullptr) << text;
    PropAccess f1, f2;
    ASSERT_EQ(TSneed(E_FORMULA, ep, 0, nullptr, &f1), 1);
    ASSERT_EQ(TSneed(E_FORMULA, back, 0, nullptr, &f2), 1);
    EXPECT_STREQ(reinterpret_cast<ChemobjP>(back)->pval[f2.slot].s, reinterpret_cast<ChemobjP>(ep)->pval[f1.slot].s);
    EXPECT_EQ(back->b.n, ep->b.n);
    EXPECT_STREQ(stringProp(back, "E_CAS"), "107-43-7") << text;
    int charges = 0;
    PropAccess c;
    ASSERT_EQ(TSneed(A_NOM_CHARGE, back, 0, nullptr, &c), 1);
    // The charges add up to 0, so magnitudes are summed; a plain sum could not tell this result
    // from one where both charges were lost.
    for (ChemobjP a = back->a.first; a; a = a->next) charges += std::abs(a->pval[c.slot].l);
    EXPECT_EQ(charges, 2);
    TSdestroyEns(ep, nullptr);
    TSdestroyEns(back, nullptr);
}

}  // namespace
