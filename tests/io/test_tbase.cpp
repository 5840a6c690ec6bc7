/* The structure-database (tbase) file: 1,000 ensembles written and read back, the layout checked by
 * an independent reader, index and cluster growth, field access without decoding records, field-set
 * changes, deletion and reorganisation, and interruptions that must never lose records. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/ens_fixture.h"
#include "io/filelayer_fixture.h"
#include "io/tstbase.h"

using filelayer_test::readAll;
using binrec_test::Recorder;

namespace {

// The property registry has to be filled before the first property lookup. Google Test runs this
// SetUp after main has started and before the first test, so nothing that uses properties may run
// during static initialisation.
struct Env : ::testing::Environment {
    void SetUp() override { binrec_test::initRegistry(); }
};
// Google Test takes ownership of the object. The variable exists so that the registration happens
// during static initialisation, ahead of the test run.
const auto *const env = ::testing::AddGlobalTestEnvironment(new Env);

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the generated name over the six X characters, so the template must be a
        // writable array and not a string literal.
        char templ[] = "/tmp/kvortbXXXXXX";
        path = mkdtemp(templ);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string &name) const { return path + "/" + name; }
    /* files written aside that were left behind */
    size_t hidden() const {
        size_t n = 0;
        // directory_iterator skips "." and "..", so a leading dot here means a real entry. The
        // comparison yields 0 or 1 and is added to the count.
        for (const auto &e : std::filesystem::directory_iterator(path)) n += e.path().filename().string()[0] == '.';
        return n;
    }
    size_t entries() const {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator(path)) n += e.is_regular_file();
        return n;
    }
};

// A property can be looked up by its name by passing the text pointer where a PropCode is
// expected, hence the two casts.
PropStaticP def(const char *name) { return TSgetPropDefinition(reinterpret_cast<PropCode>(const_cast<char *>(name)), 1); }

// Gives the hash as 16 hexadecimal digits, high word first. With recompute the value is derived
// again from the structure at hand, which shows that a decoded record is right; without it a value
// already present will do. An empty string means the property could not be had.
std::string hashOf(EnsP ep, bool recompute) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneedPS(def("E_HASHY"), ep, nullptr, recompute ? PCF_RECALC : 0, nullptr, &pac) || !pac.ctl) return "";
    const Uint8 h = pac.ctl->first->pval[pac.slot].h;
    char buf[32];
    snprintf(buf, sizeof buf, "%08x%08x", h.h, h.l);
    return buf;
}

// Result 1 is one value, -2 is a record without a value. Both -2 and a null string become "\N",
// the same mark that the fixture's names use, so missing names compare equal. Other results turn
// into an error text that shows up in the failed comparison.
std::string stringField(FileInfo *fi, long rec, const char *field, int prepare = 0) {
    const int fx = TSfindTbaseField(fi, field);
    PropValue v = pv_null;
    const int r = TSextractPropValue(fi, rec, fx, &v, 1, def(field), prepare, -1, nullptr);
    if (r == -2) return "\\N";
    if (r != 1) return "<error " + std::to_string(r) + ">";
    std::string s = v.s ? v.s : "\\N";
    // The extracted string belongs to the caller, so it is copied into s before it is released
    // here.
    TSfreePropValue(&v, P_STRING, nullptr);
    return s;
}

/* The ensembles of the sample file, with the hash and name each had when written. */
struct Sample {
    std::vector<EnsP> ens;
    std::vector<std::string> hashes;
    Sample() { ens = ens_test::sampleEnsembles(1000); }
    ~Sample() { ens_test::destroyAll(ens); }
};

// Built on the first call and not as a global, because making the ensembles needs the registry
// that Env::SetUp fills. The same ensembles then serve the whole run, so a record's index in this
// list identifies it in later checks.
Sample &sample() {
    static Sample s;
    return s;
}

/* Writes the sample ensembles [from, to) into path (opened with mode), with an optional field list
 * set before the first record. */
bool writeSample(const std::string &path, const char *mode, size_t from, size_t to, const char *fields = nullptr,
                 std::vector<long> *dataOffsets = nullptr) {
    Recorder rec;
    FileInfo *fi = TSopenFile(path.c_str(), mode, nullptr, 0, rec.sink());
    if (!fi || fi->fmt != FILE_TBASE) return false;
    if (fields && !TSupdateTbaseFields(fi, fields, rec.sink())) return false;
    bool ok = true;
    for (size_t i = from; i < to && ok; ++i) {
        // The offset is noted before the write: entry i is where the record data began while i
        // records of this call had been written.
        if (dataOffsets) dataOffsets->push_back(TSgetTbaseDataOffset(fi));
        ok = TSwriteRecord(fi, rec.sink(), nullptr, sample().ens[i]) == 1;
    }
    // The close stands first in the expression so that it also runs when a write has failed; a
    // failing close makes the whole result false.
    return TScloseFile(fi, 1) && ok;
}

std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A non-zero exit of the command adds a marker line, so a failed reader also upsets the line
    // counts that the tests check.
    if (pclose(p) != 0) out += "\n<reader failed>";
    return out;
}

/* The independent reader's text view of a file, with the values of field. */
std::vector<std::string> readerLines(const std::string &path, const char *field) {
    // The NAME=type arguments tell the reader how to decode those fields. Standard error is merged
    // into the output, so a reader's message ends up in the returned lines and can be shown by a
    // failing assertion.
    const std::string cmd = std::string("/usr/bin/python3 ") + KVOR_TEST_SOURCE_DIR + "/io/tbase_reader.py --lines " +
                            field + " " + path + " E_NAME=string E_IDENT=string E_HASHY=uint8 E_NATOMS=int 2>&1";
    std::vector<std::string> lines;
    std::istringstream in(run(cmd));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

/* The value of a reader line "R number offset value". */
std::string valueOf(const std::string &line) {
    // Steps to the third space and returns what follows, so values may contain spaces themselves:
    // "R 12 34567 a b" has its spaces at 1, 4 and 10 and gives "a b".
    size_t p = line.find(' ');
    p = line.find(' ', p + 1);
    p = line.find(' ', p + 1);
    return p == std::string::npos ? "" : line.substr(p + 1);
}

// The 1,000-record file is written once for the suite and shared. Tests that change a file must
// work on a copy() of it, or the tests after them would see the altered records. Record numbers
// start at 1, so record r belongs to names[r - 1] and hashes[r - 1].
class TbaseFile : public ::testing::Test {
protected:
    static TempDir *dir;
    static std::string path;
    static std::vector<long> dataOffsets;
    static std::vector<std::string> names, hashes;

    static void SetUpTestSuite() {
        dir = new TempDir;
        path = dir->file("sample.tvd");
        ASSERT_TRUE(writeSample(path, "w", 0, sample().ens.size(), nullptr, &dataOffsets));
        for (EnsP ep : sample().ens) {
            hashes.push_back(hashOf(ep, false));
            PropAccess pac;
            TSinitPac(&pac, nullptr);
            // A missing name is stored as "\N" to match both stringField and the output of the
            // independent reader.
            names.push_back(TSneedPS(def("E_NAME"), ep, nullptr, 2, nullptr, &pac) && pac.ctl->first->pval[pac.slot].s
                                ? pac.ctl->first->pval[pac.slot].s
                                : "\\N");
        }
    }
    static void TearDownTestSuite() { delete dir; }

    std::string copy(const std::string &name) {
        const std::string p = dir->file(name);
        std::filesystem::copy_file(path, p, std::filesystem::copy_options::overwrite_existing);
        return p;
    }
};
TempDir *TbaseFile::dir;
std::string TbaseFile::path;
std::vector<long> TbaseFile::dataOffsets;
std::vector<std::string> TbaseFile::names, TbaseFile::hashes;

TEST_F(TbaseFile, IndexGrowsAtRecord400AndTheRecordsMoveUp) {
    ASSERT_EQ(sample().ens.size(), 1000u);
    /* before record 401 is written the index (400 entries) has grown to 1600: 4800 bytes further */
    EXPECT_EQ(dataOffsets[400] - dataOffsets[399], 4800);
    // The start of the data stays put while up to 399 records are in the file. Writing the 400th
    // moves it: 1200 more index entries of 4 bytes make the 4800.
    EXPECT_EQ(dataOffsets[399], dataOffsets[0]);
    const std::string bytes = readAll(path);
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("TBASE]\r\n"));
    // Reads a big-endian 32-bit word independently of the host's byte order. The casts to unsigned
    // char keep bytes from 0x80 upwards from being sign-extended into the higher bits.
    auto word = [&](size_t off) {
        return (static_cast<unsigned char>(bytes[off]) << 24) | (static_cast<unsigned char>(bytes[off + 1]) << 16) |
               (static_cast<unsigned char>(bytes[off + 2]) << 8) | static_cast<unsigned char>(bytes[off + 3]);
    };
    EXPECT_EQ(word(8), 2u);
    EXPECT_EQ(word(12), 1000u);
    // The word at 20 is the index size in bytes, not in entries: 1600 entries of 4 bytes are 6400.
    EXPECT_EQ(word(20), 4u * 1600);
}

TEST_F(TbaseFile, TheIndependentReaderAgreesWithWhatWasWritten) {
    const std::vector<std::string> lines = readerLines(path, "E_NAME");
    // One header line, six field lines and 1000 record lines. If the count is wrong, the last line
    // is printed, as it may hold the reader's error.
    ASSERT_EQ(lines.size(), 1 + 6 + 1000u) << (lines.empty() ? "" : lines.back());
    Recorder rec;
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    // The header line gives the record count, the index capacity, the offset of the record data
    // and the number of fields.
    EXPECT_EQ(lines[0], "H 1000 1600 " + std::to_string(TSgetTbaseDataOffset(fi)) + " 6");
    /* the default field set, E_IDENT and E_NAME flagged nocase, chop and usedefault */
    EXPECT_EQ(lines[1], "F E_HASHY 1 0 0 0");
    // The flag number is a sum of bits: nocase 1, chop 2 and usedefault 32 make 35.
    EXPECT_EQ(lines[2], "F E_IDENT 1 35 0 0");
    EXPECT_EQ(lines[3], "F E_NAME 1 35 0 0");
    EXPECT_EQ(lines[6], "F structure 2 0 0 0");
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(lines[7 + i], "R " + std::to_string(i + 1) + " " + std::to_string(fi->positions[i].pos) + " " + names[i]);
    }
    TScloseFile(fi, 1);
}

TEST_F(TbaseFile, ReopenedEveryRecordReadsBackWithItsHash) {
    Recorder rec;
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    ASSERT_EQ(fi->fmt, FILE_TBASE);
    const int hx = TSfindTbaseField(fi, "E_HASHY");
    size_t n = 0;
    for (;; ++n) {
        EnsP ep = TScreateEns(nullptr, 0);
        if (!TSreadTbaseFile(fi, rec.sink(), nullptr, ep)) {
            TSdestroyEns(ep, nullptr);
            break;
        }
        // Stops a reader that never reports the end, and keeps the index into hashes within its
        // 1000 entries.
        ASSERT_LT(n, 1000u);
        // Two separate paths are checked against the hash at writing time: here it is recomputed
        // from the decoded structure, below the stored value is taken from the field. Extracting
        // between two sequential reads must also leave the reading position alone.
        EXPECT_EQ(hashOf(ep, true), hashes[n]) << "record " << n + 1;
        PropValue v = pv_null;
        ASSERT_EQ(TSextractPropValue(fi, static_cast<long>(n + 1), hx, &v, 1, def("E_HASHY"), 0, -1, nullptr), 1);
        char buf[32];
        snprintf(buf, sizeof buf, "%08x%08x", v.h.h, v.h.l);
        EXPECT_EQ(buf, hashes[n]);
        TSdestroyEns(ep, nullptr);
    }
    EXPECT_EQ(n, 1000u);
    // A failed read also returns 0, so the end-of-file flag is what proves that the loop ended for
    // the right reason.
    EXPECT_TRUE(fi->status.eof);
    TScloseFile(fi, 1);
}

TEST_F(TbaseFile, AFieldValueComesFromTheDirectoryWithoutDecodingTheRecord) {
    const std::string p = copy("broken777.tvd");
    {
        Recorder rec;
        FileInfo *fi = TSopenFile(p.c_str(), "r", nullptr, 0, rec.sink());
        ASSERT_NE(fi, nullptr);
        const long off = fi->positions[776].pos;
        TScloseFile(fi, 1);
        /* the structure blob of record 777 is spoiled: reading the record must fail, the field not */
        FILE *fp = fopen(p.c_str(), "r+b");
        const long blob = off + 32 /* directory of six fields */;
        fseek(fp, 0, SEEK_SET);
        std::string bytes = readAll(p);
        const std::string dirbytes = bytes.substr(off, 32);
        // The end offset of field f is a big-endian word at byte 2 + 5 * f of the directory. With
        // two leading bytes and five per field, six fields take 2 + 30 = 32 bytes; field 4 has its
        // end at bytes 22 to 25.
        auto end = [&](int f) {
            return (static_cast<unsigned char>(dirbytes[2 + 5 * f]) << 24) | (static_cast<unsigned char>(dirbytes[3 + 5 * f]) << 16) |
                   (static_cast<unsigned char>(dirbytes[4 + 5 * f]) << 8) | static_cast<unsigned char>(dirbytes[5 + 5 * f]);
        };
        // The structure is field 5, the last, so it begins where field 4 ends. Skipping 8 more
        // bytes leaves the beginning of the blob intact and puts the damage inside it; the other
        // fields are untouched.
        const long start = blob + end(4) + 8;
        fseek(fp, start, SEEK_SET);
        for (int i = 0; i < 16; ++i) fputc(0x5a, fp);
        fclose(fp);
    }
    Recorder rec;
    FileInfo *fi = TSopenFile(p.c_str(), "r", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(stringField(fi, 777, "E_NAME"), names[776]);
    EnsP ep = TScreateEns(nullptr, 0);
    // Setting status.rc chooses the record that the next read takes.
    fi->status.rc = 777;
    EXPECT_EQ(TSreadTbaseFile(fi, rec.sink(), nullptr, ep), 0);
    TSdestroyEns(ep, nullptr);
    /* errors of the access itself */
    PropValue v = pv_null;
    // Three borders: a field index of -1 (what an unknown name yields) and a record past the last
    // both give -1, while asking for room for zero values gives 0 and is no error.
    EXPECT_EQ(TSextractPropValue(fi, 777, -1, &v, 1, def("E_NAME"), 0, -1, nullptr), -1);
    EXPECT_EQ(TSextractPropValue(fi, 1001, 2, &v, 1, def("E_NAME"), 0, -1, nullptr), -1);
    EXPECT_EQ(TSextractPropValue(fi, 777, TSfindTbaseField(fi, "E_NAME"), &v, 0, def("E_NAME"), 0, -1, nullptr), 0);
    EXPECT_EQ(TSfindTbaseField(fi, "E_NOSUCH"), -1);
    // 0x21 is nocase (1) plus usedefault (32). The field's chop bit (2) is not among the
    // comparison flags.
    EXPECT_EQ(TSgetFieldComparisonFlags(fi, TSfindTbaseField(fi, "E_NAME")), 0x21u);
    TScloseFile(fi, 1);
}

TEST_F(TbaseFile, AnEmbeddedDefinitionNeverReplacesTheLiveOne) {
    PropStaticP live = def("E_SCREEN");
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(live->pvtype, P_BVEC);
    /* the file's copy of the screen definition claims another value type */
    const std::string p = copy("prop.tvd");
    std::string bytes = readAll(p);
    const size_t at = bytes.find("VALTYPE P_BVEC");
    ASSERT_LT(at, 4096u);
    // The replacement has the same 14 characters, so no offset in the file shifts and the file
    // differs in the claimed type alone.
    bytes.replace(at, 14, "VALTYPE P_CVEC");
    /* and a second copy under a name nobody defined is taken as a new definition */
    std::string renamed = bytes;
    // Again a name of equal length. Each replacement removes the match just found, so the search
    // moves on and ends when the next hit lies beyond the first 4096 bytes or there is none. The
    // text comes from the already altered bytes, which is why the new definition is expected to be
    // P_CVEC.
    for (size_t q; (q = renamed.find("E_SCREEN")) < 4096;) renamed.replace(q, 8, "E_SCRXEN");
    {
        FILE *fp = fopen(p.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), fp);
        fclose(fp);
    }
    const std::string p2 = dir->file("prop2.tvd");
    {
        FILE *fp = fopen(p2.c_str(), "wb");
        fwrite(renamed.data(), 1, renamed.size(), fp);
        fclose(fp);
    }
    Recorder rec;
    FileInfo *fi = TSopenFile(p.c_str(), "r", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    // Both the address and the type must be unchanged: the definition is neither swapped for
    // another object nor edited in place.
    EXPECT_EQ(def("E_SCREEN"), live);
    EXPECT_EQ(live->pvtype, P_BVEC);
    TScloseFile(fi, 1);
    fi = TSopenFile(p2.c_str(), "r", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    PropStaticP fresh = TSgetPropDefinition(reinterpret_cast<PropCode>(const_cast<char *>("E_SCRXEN")), 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, live);
    EXPECT_EQ(fresh->pvtype, P_CVEC);
    /* taken as data only: it never runs its procedure */
    EXPECT_EQ(fresh->pfuncname, nullptr);
    EXPECT_GE(TSfindTbaseField(fi, "E_SCRXEN"), 0);
    TScloseFile(fi, 1);
    std::filesystem::remove(p2);
}

TEST_F(TbaseFile, ChangingAFieldsFlagsRewritesEveryRecord) {
    const std::string p = copy("flags.tvd");
    Recorder rec;
    FileInfo *fi = TSopenFile(p.c_str(), "a", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    // The braces give the field's complete new flag set. E_NAME keeps nocase and loses chop and
    // usedefault, which is why the comparison flags drop from 0x21 to 1.
    ASSERT_EQ(TSupdateTbaseFields(fi, "+{E_NAME nocase}", rec.sink()), 1);
    EXPECT_EQ(TSgetFieldComparisonFlags(fi, TSfindTbaseField(fi, "E_NAME")), 1u);
    // One more than the 1000 records, because the position where the last record ends is kept as
    // well.
    EXPECT_EQ(fi->nknowpos, 1001u);
    EXPECT_STREQ(fi->fieldnames, "E_HASHY {E_IDENT nocase|chop|usedefault} {E_NAME nocase} E_ELEMENT_COUNT E_SCREEN structure");
    /* the records keep their values: a changed field is computed only where a record has none */
    EXPECT_EQ(stringField(fi, 500, "E_NAME"), names[499]);
    {
        EnsP ep = TScreateEns(nullptr, 0);
        fi->status.rc = 500;
        ASSERT_EQ(TSreadTbaseFile(fi, rec.sink(), nullptr, ep), 1);
        EXPECT_EQ(hashOf(ep, true), hashes[499]);
        TSdestroyEns(ep, nullptr);
    }
    /* without the structure field records cannot be read */
    ASSERT_EQ(TSupdateTbaseFields(fi, "-structure", rec.sink()), 1);
    EnsP ep = TScreateEns(nullptr, 0);
    fi->status.rc = 1;
    EXPECT_EQ(TSreadTbaseFile(fi, rec.sink(), nullptr, ep), 0);
    // The read also returns 0 at the end of a file, so the recorded message 200 confirms that it
    // was refused for a reason.
    EXPECT_TRUE(rec.has(200));
    TSdestroyEns(ep, nullptr);
    /* an unknown name fails the change */
    EXPECT_EQ(TSupdateTbaseFields(fi, "+E_NO_SUCH_PROPERTY_X", rec.sink()), 0);
    TScloseFile(fi, 1);
    // Five field lines instead of six show that the removal of structure reached the disk and that
    // the failed change after it cost neither fields nor records.
    EXPECT_EQ(readerLines(p, "E_NAME").size(), 1 + 5 + 1000u);
    EXPECT_EQ(dir->hidden(), 0u);
}

TEST_F(TbaseFile, DeletingAndReorganisingDropsTheRecords) {
    const std::string p = copy("del.tvd");
    const auto size0 = std::filesystem::file_size(p);
    Recorder rec;
    FileInfo *fi = TSopenFile(p.c_str(), "a", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    // The list holds a duplicate and a number past the end on purpose. Neither counts nor fails
    // the call, so four entries delete two records.
    unsigned long drop[] = {500, 501, 501, 5000};
    EXPECT_EQ(TSdeleteTbaseRecords(fi, drop, 4, rec.sink()), 2);
    EXPECT_EQ(fi->nknowpos, 999u);
    // Deleting from the middle takes the records out of the index and leaves their bytes in place;
    // the space comes back with the reorganisation below.
    EXPECT_EQ(std::filesystem::file_size(p), size0);
    // Later records move up by two: the former 502 is now 500 and the former 1000 is now 998.
    EXPECT_EQ(stringField(fi, 500, "E_NAME"), names[501]);
    EXPECT_EQ(stringField(fi, 998, "E_NAME"), names[999]);
    EXPECT_EQ(readerLines(p, "E_NAME")[0], "H 998 1600 " + std::to_string(TSgetTbaseDataOffset(fi)) + " 6");
    ASSERT_EQ(TSreorganizeTbaseFile(fi, rec.sink()), 1);
    EXPECT_LT(std::filesystem::file_size(p), size0);
    const std::vector<std::string> lines = readerLines(p, "E_NAME");
    ASSERT_EQ(lines.size(), 1 + 6 + 998u) << lines.back();
    // Reorganising trims the index from 1600 entries to 999, one more than the 998 records.
    EXPECT_EQ(lines[0], "H 998 999 " + std::to_string(TSgetTbaseDataOffset(fi)) + " 6");
    EXPECT_EQ(lines[7 + 499], "R 500 " + std::to_string(fi->positions[499].pos) + " " + names[501]);
    /* the next record grows the index by a factor of 4 */
    ASSERT_EQ(TSwriteRecord(fi, rec.sink(), nullptr, sample().ens[0]), 1);
    // With the 999th record and the end position 1000 entries are needed, one more than there are,
    // so the index becomes 4 * 999 = 3996.
    EXPECT_EQ(readerLines(p, "E_NAME")[0].substr(0, 11), "H 999 3996 ");
    TScloseFile(fi, 1);
}

TEST_F(TbaseFile, DeletingTheLastRecordsCutsTheFile) {
    const std::string p = copy("tail.tvd");
    Recorder rec;
    FileInfo *fi = TSopenFile(p.c_str(), "a", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    // The start of record 999 must be fetched before the deletion, which drops that position. It
    // is also the end of record 998 and so the expected new file size.
    const long end998 = fi->positions[998].pos;
    // The numbers are given in descending order, so the cut may not depend on a sorted list.
    unsigned long drop[] = {1000, 999};
    EXPECT_EQ(TSdeleteTbaseRecords(fi, drop, 2, rec.sink()), 2);
    EXPECT_EQ(static_cast<long>(std::filesystem::file_size(p)), end998);
    EXPECT_EQ(TSgetTotalRecordLength(fi, 998), end998 - fi->positions[997].pos);
    EXPECT_EQ(TSgetTotalRecordLength(fi, 999), -1);
    TScloseFile(fi, 1);
}

/* ---- Clusters ---- */

TEST(TbaseCluster, ClusteredFieldsGrowAndAgreeWithTheRecords) {
    TempDir dir;
    const std::string p = dir.file("cl.tvd");
    ASSERT_TRUE(writeSample(p, "w", 0, 600, "{E_NAME nocase|chop|cluster} {E_NATOMS cluster} E_HASHY structure"));
    const std::vector<std::string> lines = readerLines(p, "E_NAME");
    ASSERT_EQ(lines.size(), 1 + 4 + 600u) << lines.back();
    /* variable items: 25 bytes per item at the start, doubled once past 400 records; fixed: 5 */
    /* the set keeps the fields of the new file that it names, in their order, and appends the others */
    EXPECT_EQ(lines[1], "F E_HASHY 1 0 0 0");
    // 67 is nocase 1, chop 2 and cluster 64. The two cluster sizes that follow are left out of the
    // comparison.
    EXPECT_EQ(lines[2].substr(0, 14), "F E_NAME 1 67 ");
    EXPECT_EQ(lines[3], "F structure 2 0 0 0");
    const std::vector<std::string> natoms = readerLines(p, "E_NATOMS");
    // The sizes are allocated and used bytes: 400 items of 5 bytes doubled once give 4000, and 600
    // items fill 3000 of them.
    EXPECT_EQ(natoms[4], "F E_NATOMS 1 64 4000 3000");
    Recorder rec;
    FileInfo *fi = TSopenFile(p.c_str(), "r", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    const int nx = TSfindTbaseField(fi, "E_NATOMS");
    /* random and sequential access through the cluster give what the independent reader saw */
    for (long r : {600L, 1L, 2L, 599L, 300L, 300L, 301L}) {
        EXPECT_EQ("R " + std::to_string(r) + " " + std::to_string(fi->positions[r - 1].pos) + " " + stringField(fi, r, "E_NAME"),
                  lines[4 + r]);
        PropValue v = pv_null;
        ASSERT_EQ(TSextractPropValue(fi, r, nx, &v, 1, def("E_NATOMS"), 0, 1, nullptr), 1);
        EXPECT_EQ("R " + std::to_string(r) + " " + std::to_string(fi->positions[r - 1].pos) + " " + std::to_string(v.l),
                  natoms[4 + r]);
    }
    EnsP ep = TScreateEns(nullptr, 0);
    fi->status.rc = 42;
    ASSERT_EQ(TSreadTbaseFile(fi, rec.sink(), nullptr, ep), 1);
    EXPECT_EQ(hashOf(ep, true), hashOf(sample().ens[41], false));
    TSdestroyEns(ep, nullptr);
    TScloseFile(fi, 1);
    /* deleting drops the items of the deleted records from the clusters */
    fi = TSopenFile(p.c_str(), "a", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    // Old record 2 becomes 1, and old record 301 becomes 299 because two records before it are
    // gone.
    unsigned long drop[] = {1, 300};
    ASSERT_EQ(TSdeleteTbaseRecords(fi, drop, 2, rec.sink()), 2);
    EXPECT_EQ(stringField(fi, 1, "E_NAME"), valueOf(lines[4 + 2]));
    EXPECT_EQ(stringField(fi, 299, "E_NAME"), valueOf(lines[4 + 301]));
    ASSERT_EQ(TSreorganizeTbaseFile(fi, rec.sink()), 1);
    TScloseFile(fi, 1);
    const std::vector<std::string> after = readerLines(p, "E_NATOMS");
    ASSERT_EQ(after.size(), 1 + 4 + 598u) << after.back();
    // 598 items of 5 bytes use 2990; the allocation shrinks from 4000 to 2992, just above that.
    EXPECT_EQ(after[4], "F E_NATOMS 1 64 2992 2990");
    // These two are neighbours across the gap: old 299 moved up by one, old 301 by two.
    EXPECT_EQ(valueOf(after[4 + 298]), valueOf(natoms[4 + 299]));
    EXPECT_EQ(valueOf(after[4 + 299]), valueOf(natoms[4 + 301]));
}

/* ---- Interruptions ---- */

/* Runs op in a child whose files may not grow past limit bytes; with kill the child dies at that
 * point (the default action of the signal), else the writes fail. */
int underLimit(rlim_t limit, bool kill, const std::function<bool()> &op) {
    // The child works on its own copy of the parent's memory, open ensembles included, so the
    // limit and whatever op does in memory end with it. What remains for the parent to examine are
    // the files.
    const pid_t pid = fork();
    if (pid == 0) {
        // The kernel sends SIGXFSZ when a write would pass the limit. Ignoring it makes the write
        // fail with an error instead, so the signal action is set before the limit takes effect.
        signal(SIGXFSZ, kill ? SIG_DFL : SIG_IGN);
        struct rlimit rl {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit skips destructors and exit handlers; a normal exit in the child could remove the
        // parent's temporary files or repeat buffered output.
        _exit(op() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

/* Opens path and reads all records: the count, or -1 when the file is reported damaged. Every record
 * read must have the hash of the sample ensemble it was written from. */
long verify(const std::string &path) {
    Recorder rec;
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, rec.sink());
    if (!fi) return -1;
    long n = 0;
    const int hx = TSfindTbaseField(fi, "E_HASHY");
    for (;; ++n) {
        EnsP ep = TScreateEns(nullptr, 0);
        const bool got = TSreadTbaseFile(fi, rec.sink(), nullptr, ep);
        if (got) {
            // Records are matched to the ensembles by position, so the file must hold the sample
            // from its first ensemble onwards without gaps.
            EXPECT_EQ(hashOf(ep, true), hashOf(sample().ens[n], false)) << path << " record " << n + 1;
            PropValue v = pv_null;
            EXPECT_EQ(TSextractPropValue(fi, n + 1, hx, &v, 1, def("E_HASHY"), 0, -1, nullptr), 1);
        }
        TSdestroyEns(ep, nullptr);
        if (!got) break;
    }
    // Separates a clean end from a read that failed midway; without it a damaged tail would merely
    // look like a shorter file.
    EXPECT_TRUE(fi->status.eof) << path;
    TScloseFile(fi, 1);
    return n;
}

TEST(TbaseFaults, AnInterruptedClusterGrowthLosesNothing) {
    TempDir dir;
    const std::string base = dir.file("base.tvd");
    // 395 records stop just short of the 400 at which index and clusters grow, so appending up to
    // 420 carries the child through that growth.
    ASSERT_TRUE(writeSample(base, "w", 0, 395, "{E_NAME chop|cluster} E_HASHY structure"));
    const auto size = std::filesystem::file_size(base);
    // A fixed seed repeats the same limits in each run, so a failure can be reproduced.
    std::mt19937 rng(4711);
    for (int i = 0; i < 20; ++i) {
        const bool kill = i % 2 == 1;
        const std::string p = dir.file("g" + std::to_string(i) + ".tvd");
        std::filesystem::copy_file(base, p);
        // The limit lies between one and three times the present size. The existing records are
        // thus within it, and the interruption hits at different stages of the growth, or not at
        // all.
        const rlim_t limit = size + std::uniform_int_distribution<rlim_t>(0, 2 * size)(rng);
        underLimit(limit, kill, [&] { return writeSample(p, "a", 395, 420); });
        const long n = verify(p);
        // The child's result is ignored, since success and failure are both legitimate. What
        // counts is that the 395 old records survive and that no more than the 25 new ones were
        // added.
        EXPECT_GE(n, 395) << "limit " << limit << (kill ? " (killed)" : "");
        EXPECT_LE(n, 420);
        std::filesystem::remove(p);
        // entries() counts dot files too, so after p is removed just the base file may remain,
        // even when the child was killed.
        EXPECT_EQ(dir.entries(), 1u) << "a file left beside it";
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            if (e.path() != base) std::filesystem::remove(e.path());
    }
}

TEST(TbaseFaults, AnInterruptedRewriteLeavesTheOldFile) {
    TempDir dir;
    const std::string base = dir.file("base.tvd");
    ASSERT_TRUE(writeSample(base, "w", 0, 200));
    const auto size = std::filesystem::file_size(base);
    std::mt19937 rng(815);
    for (int i = 0; i < 20; ++i) {
        const bool kill = i % 2 == 1;
        const std::string p = dir.file("r" + std::to_string(i) + ".tvd");
        std::filesystem::copy_file(base, p);
        // At or below the present size, so that a complete rewrite often cannot finish. Opening
        // and reading the larger file still work, because the limit applies to writing.
        const rlim_t limit = std::uniform_int_distribution<rlim_t>(0, size)(rng);
        underLimit(limit, kill, [&] {
            Recorder rec;
            FileInfo *fi = TSopenFile(p.c_str(), "a", nullptr, 0, rec.sink());
            const bool ok = fi && TSupdateTbaseFields(fi, "+{E_NAME nocase}", rec.sink());
            if (fi) TScloseFile(fi, 1);
            return ok;
        });
        // Changing a field's flags does not change the number of records, so 200 is right whether
        // the rewrite was completed, failed or was cut off.
        EXPECT_EQ(verify(p), 200) << "limit " << limit << (kill ? " (killed)" : "");
        std::filesystem::remove(p);
        // A killed child may leave its unfinished file behind. It is cleared away here and not
        // counted as an error, unlike in the cluster test.
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            if (e.path() != base) std::filesystem::remove(e.path());
    }
}

}  // namespace
