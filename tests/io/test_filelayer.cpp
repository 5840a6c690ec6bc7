// The file layer: new handles and the format table; line, word and byte readers over mapped and
// unmapped files, pipes and the check readers; opening (special channels, pipes, gzip, stdin,
// http, safe forms), recognition behind mail headers, file sets from multipart mail, record
// positions and index files, the record loop and writing records.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "io/filelayer_fixture.h"

using namespace filelayer_test;

namespace {

// Checks the file layer from outside: a test writes a small temporary file of known bytes, opens
// it by name or hangs a FILE on a bare handle, and compares the lines, offsets, record numbers and
// error codes that come back. Setup runs once before the first test and fills the process-wide
// format table, which later tests read and sometimes extend. Whoever changes that table, the map
// window, an environment variable or standard input puts it back before the test ends, because
// later tests share them. Error codes gather in a Recorder, and a test that needs proof of one
// particular call uses a fresh one.
struct Env : ::testing::Environment {
    void SetUp() override {
        binrec_test::initRegistry();
        installSdSlot();
    }
};
// The registration happens while static objects are initialised, so it is done before the tests
// are started. GoogleTest takes ownership of the object and deletes it, so nothing here may do so.
const auto *const env = ::testing::AddGlobalTestEnvironment(new Env);

// Closes its file when the scope ends, also when a failed ASSERT leaves the test early. A null
// handle is allowed, so the result of a refused open can be wrapped and tested. Scopes in the
// tests are often there only to make this close happen before the file is read back.
struct Handle {
    FileInfo *fi;
    explicit Handle(FileInfo *f) : fi(f) {}
    ~Handle() {
        if (fi) TScloseFile(fi, 1);
    }
    // Two copies would close the same FileInfo twice, so copying is ruled out.
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    FileInfo *operator->() const { return fi; }
    FileInfo *get() const { return fi; }
    explicit operator bool() const { return fi != nullptr; }
};

// Builds one complete SD record of nine lines: name, program line, blank line, counts line, two
// atoms, one bond, M END and the $$$$ separator. Because the text ends with the separator and its
// line end, joined calls give a valid file of several records, and the name on the first line
// tells the records apart.
std::string aMolfile(const std::string &name) {
    return name +
           "\n  -OEChem-05310800322D\n\n  2  1  0     0  0  0  0  0  0999 V2000\n"
           "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
           "    1.0000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
           "  1  2  2  0  0  0  0\nM  END\n$$$$\n";
}

// ---------------------------------------------------------------- handles and the format table

TEST(FileHandle, NewHandleDefaults) {
    // With argument 0 the handle stands alone. The record number starts at 1, since it names the
    // record to be read next, while the line count starts at 0, since it counts lines already
    // read.
    FileInfo *fi = TSnewFileInfo(0);
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(fi->status.rc, 1u);
    EXPECT_EQ(fi->status.lc, 0);
    EXPECT_EQ(fi->status.eor, EOR_REACTION);
    ASSERT_NE(fi->writehint.eolchars, nullptr);
    EXPECT_STREQ(fi->writehint.eolchars, "\n");
    EXPECT_EQ(fi->shmid, -1);
    EXPECT_EQ(fi->control_fd, -1);
    EXPECT_EQ(fi->splice_pid, -1);
    EXPECT_EQ(fi->timeout, 60);
    EXPECT_EQ(fi->readhint.nitrostyle, NITROSTYLE_IONIC);
    EXPECT_EQ(fi->readhint.setsize, 10);
    EXPECT_EQ(fi->readhint.disordered, 'A');
    EXPECT_EQ(fi->writehint.valence_level, 1);
    EXPECT_EQ(fi->maildata.nextchar, 4);
    TSdestroyFileInfo(fi);

    // With argument 1 the handle lies inside a larger Molfile object: mfp leads to that object,
    // whose fi member is this same handle. The object's queue already holds one entry, the object
    // itself.
    FileInfo *obj = TSnewFileInfo(1);
    ASSERT_NE(obj, nullptr);
    ASSERT_NE(obj->mfp, nullptr);
    MolfileP mf = reinterpret_cast<MolfileP>(obj->mfp);
    EXPECT_EQ(&mf->fi, obj);
    EXPECT_EQ(mf->q.n, 1u);
    EXPECT_EQ(mf->q.first, reinterpret_cast<ChemobjP>(mf));
    TSdestroyFileInfo(obj);
}

TEST(FileHandle, OpenModeNamesAndTransfer) {
    EXPECT_STREQ(TSnameOfFileOpenMode("r"), "reading");
    EXPECT_STREQ(TSnameOfFileOpenMode("w+"), "writing");
    EXPECT_STREQ(TSnameOfFileOpenMode("a"), "appending");
    EXPECT_STREQ(TSnameOfFileOpenMode("p"), "pipe input");
    EXPECT_STREQ(TSnameOfFileOpenMode("x"), "UNKNOWN MODE ?!");
    // A null index is accepted and counts as success.
    EXPECT_EQ(TSfreeIndexInfo(nullptr), 1);
    FileInfo *a = TSnewFileInfo(0), *b = TSnewFileInfo(0);
    a->name = strdup("a");
    b->name = strdup("b");
    // Only the address of this variable serves as a marker, so it needs no value.
    int icon;
    a->icon = &icon;
    // The call exchanges the contents of the two handles, so the names change places. The icon
    // belongs to the handle and not to the file, and stays where it was.
    TStransferFileData(a, b);
    EXPECT_STREQ(a->name, "b");
    EXPECT_STREQ(b->name, "a");
    EXPECT_EQ(a->icon, &icon);
    TSdestroyFileInfo(a);
    TSdestroyFileInfo(b);
}

TEST(FormatTable, BuiltInSlots) {
    // Slot, display name, official name, MIME type, first suffix, flags (the chemical MIME list
    // gives chemical/x-mdl-sdf, chemical/x-pdb, chemical/x-xyz, chemical/x-jcamp-dx).
    struct Row {
        int slot;
        const char *name, *official, *mime, *suffix;
        unsigned long flags;
    } rows[] = {
        {0, "???", "UNKNOWN", "application/octet-stream", "???", FFLAG_NOMMAP},
        {1, "Index", "INDEX", "application/x-index", "idx", FFLAG_NOMMAP},
        {2, "Tavrix/Binary", "TAVRIX_BINARY", "chemical/x-tavrix-binary", "bin", FFLAG_NOMMAP | FFLAG_BINARY | FFLAG_KEKULE},
        {3, "Tavrix/Ascii", "TAVRIX_ASCII", "chemical/x-tavrix-ascii", "tvk", FFLAG_CANREACTION | FFLAG_MARKPROPS | FFLAG_KEKULE},
        {4, "Rvl", "RVL", "chemical/x-rvl", "rvl", FFLAG_CAN3D | FFLAG_CANREACTION | FFLAG_KEKULE},
        {5, "Mdl Molfile", "MDL", "chemical/x-mdl-sdf", "mdl", FFLAG_FIRSTBLANK | FFLAG_CAN3D},
        {6, "Smd5", "SMD5", "chemical/x-smd5", "smd", 0},
        {7, "Jcamp", "JCAMP", "chemical/x-jcamp-dx", "jcp", FFLAG_CAN3D},
        {8, "Cif", "CHIRON", "chemical/x-cif", "cif", 0},
        {9, "Pdb", "PDB", "chemical/x-pdb", "pdb", FFLAG_NOCHARGE | FFLAG_NEED3D},
        {10, "Compass", "COMPASS", "chemical/x-compass", "cpa", FFLAG_FIRSTBLANK | FFLAG_NEED3D},
        {11, "441", "441", "chemical/x-441", "3D", FFLAG_CAN3D},
        {12, "Smiles", "SMILES", "chemical/x-daylight-smiles", "smi", 0},
        {13, "Xyz", "XYZ", "chemical/x-xyz", "xyz", FFLAG_NOCHARGE | FFLAG_NEED3D | FFLAG_SINGLERECORD},
        {14, "Mdl Reaction", "RXN", "chemical/x-mdl-rxn", "rxn", FFLAG_FIRSTBLANK | FFLAG_CAN3D | FFLAG_CANREACTION},
        {15, "Mdl Reaction Data", "RDF", "chemical/x-mdl-rdf", "rdf", FFLAG_FIRSTBLANK | FFLAG_CAN3D | FFLAG_CANREACTION},
        {16, "Hitlist", "HITLIST", "chemical/x-tavrix-hitlist", "hit", 0},
        {17, "Mailbox", "MAILBOX", "application/mailbox", "mbx", 0},
        {18, "TavrixBase", "TAVRIX_BASE", "chemical/x-tavrix-dbase", "tvd",
         FFLAG_BINARY | FFLAG_WRITELOCK | FFLAG_FULLINDEX | FFLAG_KEKULE},
    };
    // A slot's own fmt must equal its index in the table, because the rest of the code uses the
    // format number directly as the index, as in filetab[FILE_TBIN].
    for (const Row &r : rows) {
        SCOPED_TRACE(r.slot);
        const FileTab &t = filetab[r.slot];
        EXPECT_STREQ(t.bio.name, r.name);
        EXPECT_STREQ(t.official, r.official);
        EXPECT_STREQ(t.mimetype, r.mime);
        EXPECT_STREQ(t.suftyp[0].suffix, r.suffix);
        EXPECT_EQ(t.flags, r.flags);
        EXPECT_EQ(t.fmt, r.slot);
        EXPECT_EQ(t.builtin, 1);
        EXPECT_EQ(t.spare2_function, nullptr);
    }
    // Slots above the built-in ones must be empty except for the SD test slot. This holds in any
    // test order only because the tests that borrow slots behind kSdSlot set them back to zero
    // before they end.
    for (int i = 19; i < FILETAB_SIZE; ++i)
        if (i != kSdSlot) {
            EXPECT_EQ(filetab[i].bio.name, nullptr) << i;
        }
    // the native binary format fills its slot
    EXPECT_EQ(filetab[FILE_TBIN].read_record_function, TSreadBinaryFile);
    EXPECT_EQ(filetab[FILE_TBIN].check_function, TScheckBinaryFile);
    EXPECT_EQ(filetab[FILE_INDEX].check_function, TScheckIndexFile);
    EXPECT_EQ(filetab[FILE_MAILBOX].read_record_function, TSreadMailbox);
    // The keyword table turns a flag's word into its bit. The decoder's result is compared as an
    // int, hence the cast of the unsigned flag.
    EXPECT_EQ(decode_enum("splitens", FFLAG_KEYWORDS), static_cast<int>(FFLAG_CANSPLIT));
}

TEST(FormatTable, Suffixes) {
    // A suffix decides both format and subtype: .3D and .2D share one format but differ in the
    // subtype. Case does not matter for .SDF, and a dot in a directory name, as in dir.d/noext, is
    // not taken for the start of a suffix.
    struct Case {
        const char *name;
        int fmt;
        FileSubType st;
    } cases[] = {
        {"x.jdx", FILE_JCAMP, FILE_SPECTRUM}, {"x.cs", FILE_JCAMP, FILE_MOLECULE},
        {"x.3D", FILE_441, FILE_MOLECULE_3D}, {"x.2D", FILE_441, FILE_MOLECULE},
        {"x.mol", FILE_MOLFILE, FILE_MOLECULE}, {"/a.b/x.SDF", FILE_MOLFILE, FILE_MOLECULE},
        {"x.xyz", FILE_XYZ, FILE_MOLECULE_3D}, {"x.pln", FILE_RVL, FILE_PLAN},
        {"x.mbx", FILE_MAILBOX, FILE_MOLECULE}, {"x.???", FILE_UNKNOWN, FILE_MOLECULE},
        {"x.nothing", FILE_UNKNOWN, FILE_MOLECULE}, {"noext", FILE_UNKNOWN, FILE_MOLECULE},
        {"dir.d/noext", FILE_UNKNOWN, FILE_MOLECULE},
    };
    for (const Case &c : cases) {
        // The start value is one that no row expects, so a match shows that the call really stored
        // a subtype, also for names whose suffix is unknown.
        FileSubType st = FILE_VOLUME;
        EXPECT_EQ(TSgetFileFormatFromSuffix(c.name, &st), c.fmt) << c.name;
        EXPECT_EQ(st, c.st) << c.name;
    }
}

// ---------------------------------------------------------------- readers

struct LineCase {
    // The text is what lies in the file, the lines are what the reader hands out with the line end
    // turned into a single LF, and the lengths count the bytes taken from the file. For "ab\r\n"
    // the line has 3 characters but the length is 4. A last line without an end gets an LF, and
    // its length counts it: "cd" gives 3.
    const char *name;
    std::string text;
    std::vector<std::string> lines;
    std::vector<int> lengths;
};

// Literals are split after \x1a because a hex escape takes in all hex digits that follow, so
// "\x1aef" would be read as one character. Ctrl-Z ends the text: a line that holds it is dropped
// whole, as in "cd\x1aef", where "cd" is not returned either. Lengths count bytes and not
// characters, so the UTF-8 line has length 8.
std::vector<LineCase> lineCases() {
    return {
        {"lf", "ab\ncd\n", {"ab\n", "cd\n"}, {3, 3}},
        {"crlf", "ab\r\ncd\r\n", {"ab\n", "cd\n"}, {4, 4}},
        {"cr", "ab\rcd\r", {"ab\n", "cd\n"}, {3, 3}},
        {"no final end", "ab\ncd", {"ab\n", "cd\n"}, {3, 3}},
        {"ctrl-z", "ab\ncd\n\x1a" "ef\n", {"ab\n", "cd\n"}, {3, 3}},
        {"ctrl-z in line", "ab\ncd\x1a" "ef\n", {"ab\n"}, {3}},
        {"ctrl-z then more", "ab\n\x1a" "cdefgh\nij\n", {"ab\n"}, {3}},
        {"blank lines", "\n\nx\n", {"\n", "\n", "x\n"}, {1, 1, 2}},
        {"utf8", "M\xc3\xbcller\n", {"M\xc3\xbcller\n"}, {8}},
    };
}

/* All lines of a file opened with the test format, mapped (window forced) or not. */
void readLines(const std::string &path, bool mapped, std::vector<std::string> &lines, std::vector<int> &lens,
               std::vector<long> &lcs) {
    // The handle is put together by hand, so no format recognition has read from the file before
    // the line reader does. The reader then starts at byte 0 with the fields set here.
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = fopen(path.c_str(), "rb");
    fi->readable = 1;
    fi->rewindable = 1;
    fi->name = strdup(path.c_str());
    long size = static_cast<long>(readAll(path).size());
    if (mapped) {
        // An empty file has nothing to map, and the call then returns 0. A failing ASSERT leaves
        // just this helper and not the calling test, whose comparison of the collected lines fails
        // in turn.
        ASSERT_EQ(TSmapFile(fi, size, 1), size > 0 ? 1 : 0);
    }
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        lines.emplace_back(l);
        lens.push_back(len);
        // The line count after each line is kept as well, so the two ways of reading can be
        // compared in their bookkeeping and not just in their text.
        lcs.push_back(fi->status.lc);
    }
    EXPECT_EQ(fi->status.eof, 1);
    TScloseFile(fi, 0);
}

TEST(FileReaders, MappedAndUnmappedLinesAgree) {
    for (const LineCase &c : lineCases()) {
        SCOPED_TRACE(c.name);
        TempFile f(c.text);
        std::vector<std::string> l1, l2;
        std::vector<int> n1, n2;
        std::vector<long> c1, c2;
        readLines(f.path, false, l1, n1, c1);
        readLines(f.path, true, l2, n2, c2);
        EXPECT_EQ(l1, c.lines);
        EXPECT_EQ(n1, c.lengths);
        EXPECT_EQ(l2, c.lines);
        EXPECT_EQ(n2, c.lengths);
        // There is no fixed expectation for the counts; mapped and unmapped reading must merely
        // give the same ones.
        EXPECT_EQ(c1, c2);
    }
}

/* Lines are passed over in place (with or without a byte every stopping line holds) and end
 * where reading line by line would stop: the same line count and the same next line. */
TEST(FileReaders, SkippedLinesEndWhereTheLineReaderWouldStop) {
    // Accepts a line made up of blanks, tabs and braces that has at least one opening brace. "\t}
    // {" stops the search, a lone "}" does not because open stays false, and "\t\tX {a} b" is
    // turned down at the X. An opening brace is thus needed in a stopping line, which is what
    // makes '{' a valid hint further down.
    auto closing = [](const char *l, size_t n, void *) {
        bool open = false;
        for (size_t i = 0; i < n; ++i) {
            if (!strchr(" \t{}", l[i])) return 0;
            open |= l[i] == '{';
        }
        return open ? 1 : 0;
    };
    std::string body;
    // None of these 300 lines contains a brace, so a search by hint can run over them without
    // finding a candidate.
    for (int i = 0; i < 300; ++i) body += "\t\tFIELD_" + std::to_string(i) + "\t\"a value longer than sixteen\"\n";
    auto crlf = [](std::string t) {
        // The step of 2 passes over the inserted CR and the LF behind it; a smaller step would
        // find the same LF again and never finish. In "a\nb\n" the CR goes in at 1, the search
        // resumes at 3 and finds the next LF at 4.
        for (size_t at = 0; (at = t.find('\n', at)) != std::string::npos; at += 2) t.insert(at, "\r");
        return t;
    };
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"plain", body + "\t}  {\nnext\n"},
        {"crlf", crlf(body + "\t}  {\nnext\n")},
        {"cr and lf", [](std::string t) {
             // The flag flips at each LF, so the first, third and further odd line ends become CR
             // and the others stay LF. The stopping line is number 301 and therefore ends with a
             // CR.
             bool cr = false;
             for (char &c : t)
                 if (c == '\n' && (cr = !cr)) c = '\r';
             return t;
         }(body + "\t}  {\nnext\n")},
        {"braces in a text line", body + "\t\tX {a} b\n" + body + "\t}  {\nnext\n"},
        {"utf8 and raw bytes", "M\xc3\xbcller\n" + body + std::string("a\0b\n", 4) + "\t}  {\nnext\n"},
        {"first line stops", "{\nnext\n"},
        {"stop without end", body + "}{"},
        {"no stop", body},
    };
    // Gives a fresh handle at byte 0. A call on a text that was partly read already would start in
    // the wrong place, so the reference run and the four skipping runs each open their own.
    auto open = [](const std::string &path, bool mapped) {
        FileInfo *fi = TSnewFileInfo(0);
        fi->fp = fopen(path.c_str(), "rb");
        fi->readable = fi->rewindable = 1;
        if (mapped) TSmapFile(fi, static_cast<long>(readAll(path).size()), 1);
        return fi;
    };
    for (const auto &[name, text] : cases) {
        TempFile f(text);
        /* where the line reader stops */
        FileInfo *ref = open(f.path, false);
        // The reference result comes from reading line by line with the same test, so no expected
        // numbers have to be kept by hand for the cases.
        int len = 0, found = 0;
        while (char *l = TSgetFileLine(&len, ref)) {
            size_t n = strlen(l);
            while (n && (l[n - 1] == '\n' || l[n - 1] == '\r')) --n;
            // The callback turns down CR and LF like any other text, so the line end has been
            // stripped before it is asked.
            if (closing(l, n, nullptr)) {
                found = 1;
                break;
            }
        }
        // The count is taken directly after the stopping line and before the next one is read,
        // because a skip must leave the handle in exactly this state. Without a stopping line it
        // is the count at the end of the file, and the next line is then "(end)".
        const long lc = ref->status.lc;
        char *after = TSgetFileLine(&len, ref);
        const std::string next = after ? after : "(end)";
        TScloseFile(ref, 0);
        for (bool mapped : {false, true}) {
            // A hint of -1 means that no such byte is known. With '{' the search may look for that
            // byte first, and the "braces in a text line" case makes sure that finding it alone
            // does not end the search.
            for (int hint : {-1, int('{')}) {
                SCOPED_TRACE(std::string(name) + (mapped ? " mapped" : "") + (hint < 0 ? "" : " hint"));
                FileInfo *fi = open(f.path, mapped);
                // The return value says whether a stopping line was found, so 0 is the right
                // answer for the text without one.
                EXPECT_EQ(TSskipFileLines(fi, closing, nullptr, hint), found);
                EXPECT_EQ(fi->status.lc, lc);
                char *l = TSgetFileLine(&len, fi);
                EXPECT_EQ(l ? std::string(l) : "(end)", next);
                TScloseFile(fi, 0);
            }
        }
    }
}

TEST(FileReaders, PushBackRestoresEveryLineEnd) {
    for (const char *text : {"ab\ncd\n", "ab\r\ncd\r\n", "ab\rcd\r"}) {
        for (bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(text) + (mapped ? " mapped" : ""));
            TempFile f(text);
            FileInfo *fi = TSnewFileInfo(0);
            fi->fp = fopen(f.path.c_str(), "rb");
            fi->readable = fi->rewindable = 1;
            if (mapped) {
                ASSERT_EQ(TSmapFile(fi, static_cast<long>(strlen(text)), 1), 1);
            }
            int len = 0;
            // The first line stays read while the second goes back, so the test can tell a step
            // back of one line from a restart at the beginning.
            std::string first = TSgetFileLine(&len, fi);
            std::string second = TSgetFileLine(&len, fi);
            // The length from the reader goes along with the text because the text alone no longer
            // shows how many bytes the line took: "cd\n" stands for 3 bytes with LF or CR but for
            // 4 with CR LF. The line count must fall from 2 to 1.
            ASSERT_EQ(TSpushFileLine(second.c_str(), fi, nullptr, len), 1);
            EXPECT_EQ(fi->status.lc, 1);
            EXPECT_EQ(std::string(TSgetFileLine(&len, fi)), second);
            // After the second reading the file is at its end, so the pushed line was given out
            // once and left nothing behind.
            EXPECT_EQ(TSgetFileLine(&len, fi), nullptr);
            TScloseFile(fi, 0);
        }
    }
}

TEST(FileReaders, WordsMappedAndUnmapped) {
    // Separators part the words and are dropped, while an end character closes a word and stays on
    // it: "a;b c" gives "a;", "b", "c". Quotes and angle brackets hold their text together, so "<x
    // y>z" gives "<x y>" and "z" even though a blank is a separator. A null for the end characters
    // means there are none.
    struct Case {
        std::string text;
        const char *seps, *ends;
        std::vector<std::string> words;
    } cases[] = {
        {"a;b c", " ", ";", {"a;", "b", "c"}},
        {"<x y>z", " ", nullptr, {"<x y>", "z"}},
        {"  one\ttwo\n\"three four\" five", " \t\n", nullptr, {"one", "two", "\"three four\"", "five"}},
        {"a;\nb\r\nc", " \n\r", ";", {"a;", "b", "c"}},
    };
    for (const Case &c : cases) {
        for (bool mapped : {false, true}) {
            SCOPED_TRACE(c.text + (mapped ? " mapped" : ""));
            TempFile f(c.text);
            FileInfo *fi = TSnewFileInfo(0);
            fi->fp = fopen(f.path.c_str(), "rb");
            fi->readable = fi->rewindable = 1;
            if (mapped) {
                ASSERT_EQ(TSmapFile(fi, static_cast<long>(c.text.size()), 1), 1);
            }
            std::vector<std::string> got;
            int len = 0;
            while (char *w = TSgetFileWord(&len, nullptr, c.seps, c.ends, fi)) {
                got.emplace_back(w);
                EXPECT_EQ(len, static_cast<int>(strlen(w)));
                // The longest case has four words, so this stops a reader that no longer moves
                // forward instead of letting the test run forever.
                if (got.size() > 10) break;
            }
            EXPECT_EQ(got, c.words);
            TScloseFile(fi, 0);
        }
    }
}

TEST(FileReaders, BytesAndContinuationLines) {
    TempFile f("abcdef\nline one\n more\n  and more\nnext\n");
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = fopen(f.path.c_str(), "rb");
    fi->readable = fi->rewindable = 1;
    int n = 0;
    // The byte reader and the line readers share one position: after the four bytes "abcd" the
    // next line is the rest, "ef\n", and not the line after it.
    char *b = TSgetFileBytes(&n, 4, fi);
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(b, "abcd");
    int len = 0;
    EXPECT_STREQ(TSgetFileLine(&len, fi), "ef\n");
    // Lines that begin with the given character are joined to the one before. The line end and one
    // leading blank are dropped: "line one", " more" and "  and more" give "line onemore and
    // more". Telling where to stop takes a look at the following line, which must still be there
    // for the next read.
    char *c = TSgetFileContinuationLine(&len, fi, ' ');
    EXPECT_STREQ(c, "line onemore and more\n");
    EXPECT_STREQ(TSgetFileLine(&len, fi), "next\n");
    // At the end of the file the count is set to 0, and that is what tells the caller that nothing
    // came.
    b = TSgetFileBytes(&n, 10, fi);
    EXPECT_EQ(n, 0);
    TScloseFile(fi, 0);
}

TEST(FileReaders, PipeProbedThenReadEveryLineOnce) {
    std::string text;
    for (int i = 0; i < 3; ++i) text += aMolfile("mol" + std::to_string(i));
    TempFile f(text, ".sdf");
    Recorder rec;
    // Recognising the format uses up bytes of the pipe, and a pipe cannot be rewound. Those bytes
    // must therefore be handed out again to the reader, once and in order, which the comparison
    // with the whole text shows.
    Handle h(TSopenFileEx(("|cat " + f.path).c_str(), "r", nullptr, 0, TSOPEN_ALLOW_PIPE, rec.sink()));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->fmt, kSdSlot);
    EXPECT_EQ(h->fspecial, FSPEC_POPEN);
    std::string back;
    int len = 0;
    while (char *l = TSgetFileLine(&len, h.get())) back += l;
    EXPECT_EQ(back, text);
}

TEST(FileReaders, FirstLineWithUtf8OrLatin1IsText) {
    for (const char *name : {"M\xc3\xbcller", "M\xfcller"}) {
        TempFile f(aMolfile(name), ".sdf");
        Recorder rec;
        Handle h(TSopenFile(f.path.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h) << name;
        EXPECT_EQ(h->fmt, kSdSlot);
        // Bytes above 127 in the name line, as one Latin-1 byte or a two-byte UTF-8 sequence, must
        // not make the file count as binary.
        EXPECT_FALSE(h->flags & FILEFLAG_BINARY);
        int len = 0;
        EXPECT_EQ(std::string(TSgetFileLine(&len, h.get())), std::string(name) + "\n");
    }
}

TEST(FileWriters, LinesWordsAndLineEnds) {
    TempFile f;
    Recorder rec;
    Handle h(TSopenFile(f.path.c_str(), "w", nullptr, 0, rec.sink()));
    ASSERT_TRUE(h);
    // The handle holds its line end as an allocated string, so the old one is freed and the new
    // one is a heap copy; a literal could not be released later.
    free(h->writehint.eolchars);
    h->writehint.eolchars = strdup("\r\n");
    // LF, CR LF and a lone CR in the text each become the line end set on the handle.
    EXPECT_EQ(TSwriteFileLine("a\nb\r\nc\rd\n", h.get(), 1, nullptr), 1);
    EXPECT_EQ(TSwriteFileWord("w1", h.get(), 0, 0, nullptr), 1);
    // The third argument marks the last word of a line: "w1" is written without an end, "w2"
    // follows after a blank and closes the line.
    EXPECT_EQ(TSwriteFileWord("w2", h.get(), 1, 0, nullptr), 1);
    // The file is read back by its path while the handle is still open, so text still in the stdio
    // buffer has to be written out first.
    fflush(h->fp);
    EXPECT_EQ(readAll(f.path), "a\r\nb\r\nc\r\nd\r\nw1 w2\r\n");
    // A zeroed handle has no stream to write to, and the write must report error 40 instead of
    // using it.
    FileInfo none{};
    EXPECT_EQ(TSwriteFileLine("x", &none, 0, rec.sink()), 0);
    EXPECT_TRUE(rec.has(40));
}

// ---------------------------------------------------------------- opening

TEST(FileOpen, SpecialChannelsAndModes) {
    // One recorder serves all the refusals below. That works because each of them expects a code
    // of its own, so an earlier one cannot make a later check pass.
    Recorder rec;
    EXPECT_EQ(TSopenFile("stdout", "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(34));
    EXPECT_EQ(TSopenFile("stdin", "w", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(35));
    EXPECT_EQ(TSopenFile("stderr", "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(36));
    EXPECT_EQ(TSopenFile("stdprint", "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(37));
    EXPECT_EQ(TSopenFile("gopher://127.0.0.1/x", "w", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(54));
    EXPECT_EQ(TSopenFile("/nonexistent/dir/file.sdf", "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(2));
    EXPECT_EQ(TSopenFile("/tmp", "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(4));
    {
        // The inner scope closes this handle before descriptor 1 is looked at below.
        Handle out(TSopenFile("stdout", "w", nullptr, 0, rec.sink()));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->fspecial, FSPEC_STDOUT);
    }
    // closing the standard output handle leaves the standard output open
    EXPECT_NE(fcntl(1, F_GETFD), -1);
    // a path ending in a special name is an ordinary file
    char dir[] = "/tmp/kvorspXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string p = std::string(dir) + "/stdout";
    {
        // Special names count only when they are the whole name. With a directory in front,
        // "stdout" opens as a normal file, and "scratch" gets no scratch flag and is still there
        // after closing.
        Handle h(TSopenFile(p.c_str(), "w", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fspecial, FSPEC_NORMAL);
        // The line goes out without a line end since the text has none; none is added.
        EXPECT_EQ(TSwriteFileLine("kept", h.get(), 1, nullptr), 1);
    }
    EXPECT_EQ(readAll(p), "kept");
    std::string s = std::string(dir) + "/scratch";
    {
        Handle h(TSopenFile(s.c_str(), "w", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_FALSE(h->flags & FILEFLAG_SCRATCH);
    }
    EXPECT_EQ(access(s.c_str(), F_OK), 0);
    unlink(p.c_str());
    unlink(s.c_str());
    rmdir(dir);
}

TEST(FileOpen, ScratchFilesAreRemoved) {
    Recorder rec;
    FileInfo *fi = TSopenFile("scratch", "w", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    EXPECT_TRUE(fi->flags & FILEFLAG_SCRATCH);
    EXPECT_EQ(fi->fmt, FILE_TBIN);
    // The name is copied out because the handle is gone after the close, and the path is needed to
    // see that the file was removed.
    std::string name = fi->name;
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
    EXPECT_EQ(TScloseFile(fi, 1), 1);
    EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST(FileOpen, PipesOnlyOnPurpose) {
    Recorder rec;
    char marker[] = "/tmp/kvorpipeXXXXXX";
    // The file is created and removed at once just to get an unused name. If the command were run
    // it would create it again, so its absence proves that nothing was executed, which an error
    // code alone would not show.
    int fd = mkstemp(marker);
    close(fd);
    unlink(marker);
    std::string cmd = std::string("|touch ") + marker;
    EXPECT_EQ(TSopenFile(cmd.c_str(), "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(47));
    EXPECT_NE(access(marker, F_OK), 0);
    // an index file naming a command is not taken as an index
    TempFile idx(std::string("1 |touch ") + marker + "\n", ".idx");
    Handle h(TSopenFile(idx.path.c_str(), "r", nullptr, 0, rec.sink()));
    EXPECT_FALSE(h);
    EXPECT_NE(access(marker, F_OK), 0);
}

TEST(FileOpen, UrlsWithoutAFetcherAreRefused) {
    // such a name splits into a path that is the same URL again: once it recursed until the stack ran out
    Recorder rec;
    EXPECT_EQ(TSopenFile("news:abc/index.html", "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(181));
    // the same name reached through an index file
    Recorder rec2;
    TempFile idx("1news:wbz425w2Z/index.html 0\n", ".idx");
    Handle h(TSopenFile(idx.path.c_str(), "r", nullptr, 0, rec2.sink()));
    EXPECT_FALSE(h);
}

TEST(FileOpen, UrlWithoutGetMethodIsNamedInItsMessage) {
    // the fetch splits the URL again and releases the old fields: the message once printed the
    // released text of the scheme
    struct Texts {
        // The error function must stay the first member: the layer passes back a pointer to it,
        // and format turns that pointer into one to the whole Texts object. A member placed before
        // it would shift the address.
        ErrorFunc func{&Texts::format, ABORT_ABORT, OUTPUT_NOTHING};
        std::vector<std::string> lines;
        // The row holds the message pattern and the list its values. A missing row or pattern
        // gives an empty text, and a longer message is cut to 511 characters. The finished text is
        // kept because this test depends on a word inside the message, which a code does not show.
        static int format(ErrorFunc *f, ErrorTxtP row, va_list args) {
            char buf[512];
            vsnprintf(buf, sizeof buf, row && row->txt ? row->txt : "", args);
            reinterpret_cast<Texts *>(f)->lines.push_back(buf);
            return 0;
        }
    } texts;
    TempFile idx("23https:// -OEChem-05310800322D\n\n", ".idx");
    Handle h(TSopenFile(idx.path.c_str(), "r", nullptr, 0, &texts.func));
    EXPECT_FALSE(h);
    EXPECT_NE(std::find(texts.lines.begin(), texts.lines.end(), "URL get method https not implemented"), texts.lines.end())
        << (texts.lines.empty() ? "(no message)" : texts.lines.front());
}

TEST(FileOpen, CompressedFilesAndNewFiles) {
    std::string text = aMolfile("one") + aMolfile("two");
    TempFile plain(text, ".sdf");
    TempFile gz("", ".sdf.gz");
    {
        gzFile g = gzopen(gz.path.c_str(), "wb");
        gzwrite(g, text.data(), static_cast<unsigned>(text.size()));
        gzclose(g);
    }
    Recorder rec;
    // Writing to a name with the gzip suffix is turned down, although the same file opens for
    // reading right after.
    EXPECT_EQ(TSopenFile(gz.path.c_str(), "w", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(54));
    {
        Handle h(TSopenFile(gz.path.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->flags & FILEFLAG_COMPRESSED);
        // Counting both records needs the decompressed text, in which the separators stand.
        EXPECT_EQ(countRecords(h.get()), 2);
    }
    // new files take their format from the suffix; x.sdf is an SD file
    TempFile sdf("", ".sdf"), mol("", ".mol");
    // One of the two files is removed first, so the loop covers a file that has to be created as
    // well as one that exists and is empty.
    unlink(sdf.path.c_str());
    for (auto *t : {&sdf, &mol}) {
        Handle h(TSopenFile(t->path.c_str(), "w", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        // Both names give the built-in Molfile format, since a new file has no content to
        // recognise. Reading a filled .sdf file gives the test slot instead.
        EXPECT_EQ(h->fmt, FILE_MOLFILE) << t->path;
    }
}

TEST(FileOpen, WriteLockBeforeTruncation) {
    // A locked file of a writelock format is left intact by a second writer.
    TempFile f("precious content\n", ".tvd");
    // The file is opened before the fork so that the child has the descriptor from the start. The
    // lock belongs to the process that takes it, so the parent may close its own copy without
    // ending the child's lock.
    int fd = open(f.path.c_str(), O_RDWR);
    pid_t child = fork();
    if (child == 0) {
        // Start and length are zero after the initialisation, which for this kind of lock means
        // the whole file.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fcntl(fd, F_SETLKW, &fl);
        sleep(5);
        // The child leaves by _exit so that it runs none of the test program's cleanup and does
        // not write out buffers copied from the parent.
        _exit(0);
    }
    close(fd);
    // The child needs time to take the lock before the parent tries to open. It holds the lock for
    // five seconds, which leaves enough room for both attempts below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Recorder rec;
    FileInfo *fi = TSopenFile(f.path.c_str(), "w", nullptr, 0, rec.sink());
    EXPECT_EQ(fi, nullptr);
    EXPECT_TRUE(rec.has(201));
    // Opening with "w" empties a file, so the old content shows that the lock was asked for before
    // the file was touched.
    EXPECT_EQ(readAll(f.path), "precious content\n");
    if (fi) TScloseFile(fi, 0);
    // reading the first record of a locked file of such a format fails
    FileInfo *in = TSnewFileInfo(0);
    // The handle is built by hand to reach the record reader directly; the lock is then tested
    // when the first record is asked for.
    in->fp = fopen(f.path.c_str(), "r");
    in->readable = in->rewindable = 1;
    in->fmt = FILE_TBASE;
    EnsP ep = nullptr;
    EXPECT_EQ(TSnextRecord(in, rec.sink(), nullptr, nullptr, &ep, nullptr), 0);
    EXPECT_TRUE(rec.has(202));
    TScloseFile(in, 0);
    // Ending the child gives up its lock at once instead of after its sleep, and the wait collects
    // it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// ---------------------------------------------------------------- the acceptance: one SD file four ways

struct PeerSd {
    std::string text;
    std::string gzpath;
    // The text stays empty when the shared file cannot be read, and the tests take that as the
    // sign to skip.
    PeerSd() {
        gzpath = peerFile("rdkit/Regress/Data/mols.1000.sdf.gz");
        text = gunzipFile(gzpath);
    }
};

/* Record count and the registered start offsets of a whole read. */
void readWhole(FileInfo *fi, int &count, std::vector<long> &starts, Recorder &rec) {
    count = countRecords(fi, &rec);
    starts.clear();
    // The list of known positions may run past the last record, so it is cut at the number of
    // records read; otherwise an entry for the place after the end would spoil the comparison.
    for (unsigned i = 0; i < fi->nknowpos && i < static_cast<unsigned>(count); ++i) starts.push_back(fi->positions[i].pos);
}

TEST(SdAcceptance, PlainGzipStdinAndHttpAgree) {
    PeerSd sd;
    if (sd.text.empty()) GTEST_SKIP() << "peer file missing: " << sd.gzpath;
    // grep -b '^\$\$\$\$' on the decompressed file: 1000 records, the second starting at 5020
    const std::vector<long> expect = sdOffsets(sd.text);
    // These two checks guard the reference itself: if the shared file were another one, the test
    // would stop here and not blame the reader.
    ASSERT_EQ(expect.size(), 1000u);
    ASSERT_EQ(expect[1], 5020);
    TempFile plain(sd.text, ".sdf");
    Recorder rec;
    int count = 0;
    std::vector<long> starts;
    {
        Handle h(TSopenFile(plain.path.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fmt, kSdSlot);
        readWhole(h.get(), count, starts, rec);
        EXPECT_EQ(count, 1000);
        EXPECT_EQ(starts, expect);
        EXPECT_TRUE(rec.has(26));
        EXPECT_EQ(h->status.eof, 1);
        EXPECT_EQ(h->status.eor, EOR_DATASET);
    }
    {  // unmapped: outside the map window
        long endmap = globcontrol.endmap;
        // The window is lowered below the file's size, so the file is read through the stream. It
        // is put back right after the open, before any check can leave the test.
        globcontrol.endmap = 1000;
        Handle h(TSopenFile(plain.path.c_str(), "r", nullptr, 0, rec.sink()));
        globcontrol.endmap = endmap;
        ASSERT_TRUE(h);
        EXPECT_EQ(h->mapaddr, nullptr);
        readWhole(h.get(), count, starts, rec);
        EXPECT_EQ(count, 1000);
        EXPECT_EQ(starts, expect);
    }
    {
        Handle h(TSopenFile(sd.gzpath.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(countRecords(h.get()), 1000);
    }
    {  // standard input, here the gzip file itself (read through zlib)
        // Descriptor 0 is pointed at the file and the old one kept in a spare. The handle's scope
        // ends before the old one returns, so closing the handle cannot close the restored input.
        // clearerr removes an end-of-file mark that would make the C stream refuse to read.
        int saved = dup(0);
        int fd = open(sd.gzpath.c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
        clearerr(stdin);
        {
            Handle h(TSopenFile("stdin", "r", nullptr, 0, rec.sink()));
            ASSERT_TRUE(h);
            EXPECT_EQ(h->fmt, kSdSlot);
            EXPECT_EQ(countRecords(h.get()), 1000);
        }
        dup2(saved, 0);
        close(saved);
        clearerr(stdin);
    }
    {  // http from a local server
        char dir[] = "/tmp/kvorhttpXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        std::string served = std::string(dir) + "/mols.sdf";
        {
            FILE *fp = fopen(served.c_str(), "wb");
            fwrite(sd.text.data(), 1, sd.text.size(), fp);
            fclose(fp);
        }
        // The port comes from the process number, so test programs running side by side usually
        // get different ones. It lies between 20000 and 39999: process 43210 gives 23210.
        int port = 20000 + getpid() % 20000;
        pid_t server = fork();
        if (server == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            std::string p = std::to_string(port);
            execl("/usr/bin/python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
                  dir, static_cast<char *>(nullptr));
            // This is reached only when the interpreter could not be started; the child must not
            // go on and run the rest of the tests.
            _exit(127);
        }
        std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mols.sdf";
        FileInfo *fi = nullptr;
        // The server needs a moment before it listens, so the open is tried up to 50 times with
        // 100 ms between, about five seconds at most. Each attempt has its own recorder to keep
        // the expected failures out of the shared one.
        for (int i = 0; i < 50 && !fi; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Recorder quiet;
            fi = TSopenFile(url.c_str(), "r", nullptr, 0, quiet.sink());
        }
        {
            Handle h(fi);
            ASSERT_TRUE(h);
            EXPECT_EQ(h->fspecial, FSPEC_FTPSTREAM);
            EXPECT_EQ(h->fmt, kSdSlot);
            EXPECT_EQ(countRecords(h.get()), 1000);
            // going back opens the URL again and skips forward
            ASSERT_EQ(TSpositionFile(h.get(), 2, rec.sink()), 1);
            int len = 0;
            // Records count from 1 and the offsets from 0, so the start of record 2 is entry 1.
            // The expected line runs from there up to and including the next LF.
            const size_t s2 = static_cast<size_t>(expect[1]);
            EXPECT_EQ(std::string(TSgetFileLine(&len, h.get())), sd.text.substr(s2, sd.text.find('\n', s2) - s2 + 1));
        }
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        unlink(served.c_str());
        rmdir(dir);
    }
}

TEST(SdAcceptance, PositioningForwardBackAndPastTheEnd) {
    PeerSd sd;
    if (sd.text.empty()) GTEST_SKIP() << "peer file missing";
    const std::vector<long> expect = sdOffsets(sd.text);
    TempFile plain(sd.text, ".sdf");
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "unmapped");
        long endmap = globcontrol.endmap;
        if (!mapped) globcontrol.endmap = 10;
        Recorder rec;
        Handle h(TSopenFile(plain.path.c_str(), "r", nullptr, 0, rec.sink()));
        globcontrol.endmap = endmap;
        ASSERT_TRUE(h);
        // The same positions are tried on a mapped and an unmapped file, and this makes sure that
        // each round really uses the way it is meant to.
        EXPECT_EQ(h->mapaddr != nullptr, mapped);
        ASSERT_EQ(TSpositionFile(h.get(), 7, rec.sink()), 1);
        EXPECT_EQ(h->status.rc, 7u);
        EXPECT_EQ(TStellFile(h.get()), expect[6]);
        int len = 0;
        // PubChem CID of record 7, as RDKit's SDMolSupplier[6] names it
        const size_t nl = sd.text.find('\n', static_cast<size_t>(expect[6]));
        EXPECT_EQ(std::string(TSgetFileLine(&len, h.get())), sd.text.substr(static_cast<size_t>(expect[6]), nl - expect[6] + 1));
        ASSERT_EQ(TSpositionFile(h.get(), 1, rec.sink()), 1);
        EXPECT_EQ(std::string(TSgetFileLine(&len, h.get())), sd.text.substr(0, sd.text.find('\n') + 1));
        ASSERT_EQ(TSpositionFile(h.get(), 1000, rec.sink()), 1);
        EXPECT_EQ(TStellFile(h.get()), expect[999]);
        // A target beyond the data ends in the same code 26 as reading past the last record, while
        // record 0 is refused as a number with a code of its own.
        EXPECT_EQ(TSpositionFile(h.get(), 1002, rec.sink()), 0);
        EXPECT_TRUE(rec.has(26));
        EXPECT_EQ(TSpositionFile(h.get(), 0, rec.sink()), 0);
        EXPECT_TRUE(rec.has(16));
        // the record loop goes on from a position
        ASSERT_EQ(TSpositionFile(h.get(), 998, rec.sink()), 1);
        // Records 998, 999 and 1000 are left, the one at the position included.
        EXPECT_EQ(countRecords(h.get()), 3);
    }
    // a pipe cannot go back
    Recorder rec;
    Handle p(TSopenFileEx(("|cat " + plain.path).c_str(), "r", nullptr, 0, TSOPEN_ALLOW_PIPE, rec.sink()));
    ASSERT_TRUE(p);
    // Moving forward in a pipe works because the records between can be read and dropped. The way
    // back fails since those bytes are gone.
    ASSERT_EQ(TSpositionFile(p.get(), 3, rec.sink()), 1);
    EXPECT_EQ(TSpositionFile(p.get(), 1, rec.sink()), 0);
    EXPECT_TRUE(rec.has(17));
}

// ---------------------------------------------------------------- mail headers and file sets

std::string python(const std::string &script) {
    // The script goes into a file and not onto the command line, so its quotes and line breaks
    // need no escaping for the shell.
    TempFile s(script, ".py");
    TempFile out("", ".out");
    std::string cmd = "/usr/bin/python3 " + s.path + " > " + out.path;
    // A failed run gives an empty string, the same as a script that printed nothing.
    if (system(cmd.c_str()) != 0) return "";
    return readAll(out.path);
}

TEST(MailHeaders, MultipartMessageReadsAsFileSetOfTwo) {
    const std::string a = aMolfile("first") + aMolfile("second");
    const std::string b = aMolfile("third");
    TempFile pa(a), pb(b);
    // built with Python's email package: one base64 and one quoted-printable attachment
    std::string msg = python(
        "import email.message, email.policy, sys\n"
        "from email.mime.multipart import MIMEMultipart\n"
        "from email.mime.base import MIMEBase\n"
        "from email import encoders\n"
        "m = MIMEMultipart()\n"
        "m['From'] = 'Jane Doe <jane@example.org>'\n"
        "m['Subject'] = 'results Props=E_WEIGHT ReturnFormat=mdl SessionKey=abc123'\n"
        "for path, enc in (('" + pa.path + "', 'b64'), ('" + pb.path + "', 'qp')):\n"
        "    part = MIMEBase('chemical', 'x-mdl-sdfile')\n"
        "    part.set_payload(open(path, 'rb').read())\n"
        "    if enc == 'b64': encoders.encode_base64(part)\n"
        "    else: encoders.encode_quopri(part)\n"
        "    part.add_header('Content-Disposition', 'attachment', filename='x.sdf')\n"
        "    m.attach(part)\n"
        "sys.stdout.write(m.as_string())\n");
    if (msg.empty()) GTEST_SKIP() << "python3 email not available";
    TempFile mail(msg, ".mail");
    Recorder rec;
    Handle h(TSopenFile(mail.path.c_str(), "r", nullptr, 0, rec.sink()));
    ASSERT_TRUE(h);
    // The message is split into its two attachments, and the handle becomes the master of a set of
    // two files. The format is that of the parts, not that of the mail.
    ASSERT_NE(h->fileset, nullptr);
    EXPECT_EQ(h->fileset->fimaster, h.get());
    EXPECT_EQ(h->fileset->nfiles, 2);
    EXPECT_EQ(h->fmt, kSdSlot);
    // Of the sender line the part between the angle brackets is kept and the display name dropped.
    // The key=value words in the subject fill the property list, the return format and the session
    // key.
    EXPECT_STREQ(h->maildata.from, "jane@example.org");
    EXPECT_STREQ(h->maildata.sessionkey, "abc123");
    EXPECT_EQ(h->maildata.returnfmt, FILE_MOLFILE);
    EXPECT_EQ(h->maildata.nprops, 1);
    EXPECT_EQ(h->fileset->slots[0].fi->maildata.encoding, MAILENCODING_BASE64);
    EXPECT_EQ(h->fileset->slots[1].fi->maildata.encoding, MAILENCODING_QUOTED);
    std::vector<std::string> parts;
    // The names are copied before the close, since the set is gone after it.
    for (int i = 0; i < 2; ++i) parts.push_back(h->fileset->slots[i].name);
    // The parts are read as one run of 2 + 1 records, so the number of the next record ends at 4.
    EXPECT_EQ(countRecords(h.get()), 3);
    EXPECT_EQ(h->status.rc, 4u);
    EXPECT_EQ(TScloseFile(h.fi, 1), 1);
    // The file was closed by hand to look for leftovers; the null keeps the destructor from
    // closing it again.
    h.fi = nullptr;
    // the part files go with the set
    for (const std::string &p : parts) EXPECT_NE(access(p.c_str(), F_OK), 0) << p;
}

TEST(MailHeaders, Base64BodyAndHttpHeader) {
    const std::string body = aMolfile("benzene");
    TempFile raw(body);
    std::string b64 = python("import base64, sys\nsys.stdout.write(base64.encodebytes(open('" + raw.path +
                             "', 'rb').read()).decode())\n");
    TempFile f("From: \"Jane\" <jane@example.org>\nReply-By: nobody@example.org\nContent-Transfer-Encoding: base64\n\n" + b64,
               ".mail");
    Recorder rec;
    {
        Handle h(TSopenFile(f.path.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fmt, kSdSlot);
        // The header has Reply-By but no Reply-To, so no reply address may be set: the whole name
        // has to match and not just its beginning.
        EXPECT_EQ(h->maildata.replyto, nullptr);
        int len = 0;
        EXPECT_STREQ(TSgetFileLine(&len, h.get()), "benzene\n");
        EXPECT_EQ(h->status.lc, 1);
    }
    // The same recognition works behind an HTTP answer, whose header lines end with CR LF while
    // the body uses LF.
    TempFile http("HTTP/1.0 200 OK\r\nServer: x\r\nContent-type: chemical/x-mdl-sdfile\r\n\r\n" + body, ".txt");
    Handle h(TSopenFile(http.path.c_str(), "r", nullptr, 0, rec.sink()));
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->maildata.mimetype, "chemical/x-mdl-sdfile");
    EXPECT_EQ(countRecords(h.get()), 1);
}

TEST(MailHeaders, NameLinesThatLookLikeHeadersAreKept) {
    for (const char *name : {"From soil sample 3", "Aspirin: acetylsalicylic acid", "Title: benzene"}) {
        SCOPED_TRACE(name);
        TempFile f(aMolfile(name), ".sdf");
        Recorder rec;
        Handle h(TSopenFile(f.path.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        // A molecule name may begin with "From " or hold a colon and still be data. If it were
        // taken for a header, the record would lose its first line and the remaining lines would
        // shift.
        EXPECT_EQ(h->headersize, 0);
        int len = 0;
        EXPECT_EQ(std::string(TSgetFileLine(&len, h.get())), std::string(name) + "\n");
    }
}

TEST(FileSets, MembersReadInOrderAndRemoval) {
    TempFile a(aMolfile("a1") + aMolfile("a2"), ".sdf"), b(aMolfile("b1"), ".sdf"), c(aMolfile("c1") + aMolfile("c2"), ".sdf");
    Recorder rec;
    FileSet *fs = TSnewFileSet(0, rec.sink());
    ASSERT_NE(fs, nullptr);
    // A requested size of 0 gives room for ten members.
    EXPECT_EQ(fs->nfilesalloc, 10);
    for (auto *t : {&a, &b, &c}) ASSERT_EQ(TSappendFileSet(fs, t->path.c_str(), 0, rec.sink()), 1);
    FileInfo *master = TSnewFileInfo(0);
    // The master has no stream of its own; it reads through the set, and master and set must point
    // at each other. Its format is set by hand because it never went through an open.
    master->fileset = fs;
    fs->fimaster = master;
    master->fmt = static_cast<FileFormat>(kSdSlot);
    // No member is open yet, so there is no real file behind the master until reading starts.
    EXPECT_EQ(TSgetRealFileInfoP(master), nullptr);
    EXPECT_EQ(countRecords(master, &rec), 5);
    // The members hold 2, 1 and 2 records, which makes 5, and the next number is 6.
    EXPECT_EQ(master->status.rc, 6u);
    EXPECT_EQ(master->status.eof, 1);
    // positioning back into the second member
    ASSERT_EQ(TSpositionFile(master, 3, rec.sink()), 1);
    // Numbers run on across members: 1 and 2 lie in the first file, so record 3 is the first of
    // the second file, slot 1. From there 3, 4 and 5 remain.
    EXPECT_EQ(fs->curslot, 1);
    EXPECT_EQ(countRecords(master), 3);
    FileInfo *m0 = fs->slots[0].fi;
    ASSERT_NE(m0, nullptr);
    EXPECT_EQ(TSfindFileInFileSet(m0), 0);
    TScloseFile(master, 0);
}

// ---------------------------------------------------------------- index files

TEST(IndexFiles, AuxiliaryIndexNameAndUse) {
    char out[256];
    // The name is cut at the first dot of the last path part, so /a/b.c.d gives /a/b.idx, and dots
    // in directory names are left alone. Without a dot in the file name the result is empty.
    struct Case {
        const char *path, *idx;
    } cases[] = {{"/home/j.doe/x.sdf", "/home/j.doe/x.idx"}, {"/data/v1.2/set.sdf", "/data/v1.2/set.idx"},
                 {"/a/b.c.d", "/a/b.idx"}, {"/a/none", ""}};
    for (const Case &c : cases) {
        TSauxIndexFileName(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.idx) << c.path;
    }
    // an auxiliary index gives record starts, lines and kinds
    std::string text = aMolfile("r1") + aMolfile("r2") + aMolfile("r3");
    std::vector<long> offs = sdOffsets(text);
    char dir[] = "/tmp/kvoridxXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The data file has two dots on purpose: its index is set.idx, as the name rule above gives
    // it.
    std::string data = std::string(dir) + "/set.v1.sdf", idx = std::string(dir) + "/set.idx";
    {
        FILE *fp = fopen(data.c_str(), "w");
        fputs(text.c_str(), fp);
        fclose(fp);
        fp = fopen(idx.c_str(), "w");
        // A line holds a record's start and, if wanted, its line count and kind; the comment and
        // the blank line are passed over. Three starts and the file size make four known
        // positions. The entry for the third record has just its start, and its line count and
        // kind are filled in by the reader.
        fprintf(fp, "# starts\n0 0 M\n%ld 9 R\n\n%ld\n%ld\n", offs[1], offs[2], static_cast<long>(text.size()));
        fclose(fp);
    }
    Recorder rec;
    {
        Handle h(TSopenFile(data.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->flags & FILEFLAG_INDEXED);
        ASSERT_EQ(h->nknowpos, 4u);
        EXPECT_EQ(h->positions[1].lc, 9);
        EXPECT_EQ(h->positions[1].eor, EOR_REACTION);
        EXPECT_EQ(h->positions[2].lc, 3);
        EXPECT_EQ(h->positions[2].eor, EOR_ENS);
        ASSERT_EQ(TSpositionFile(h.get(), 3, rec.sink()), 1);
        int len = 0;
        EXPECT_STREQ(TSgetFileLine(&len, h.get()), "r3\n");
    }
    {  // appending continues at the end: the last record stays
        Handle h(TSopenFile(data.c_str(), "a", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        // With three records known, the next one to be written is number 4.
        EXPECT_EQ(h->status.rc, 4u);
        EXPECT_EQ(TSwriteFileLine("appended\n", h.get(), 1, nullptr), 1);
    }
    EXPECT_EQ(readAll(data), text + "appended\n");
    // a corrupt index
    {
        FILE *fp = fopen(idx.c_str(), "w");
        fputs("0\nnot a number\n", fp);
        fclose(fp);
        Recorder r2;
        Handle h(TSopenFile(data.c_str(), "r", nullptr, 0, r2.sink()));
        // A damaged index is reported but does not stop the data file from opening; the file is
        // then used without it.
        ASSERT_TRUE(h);
        EXPECT_TRUE(r2.has(178));
        EXPECT_FALSE(h->flags & FILEFLAG_INDEXED);
    }
    unlink(data.c_str());
    unlink(idx.c_str());
    rmdir(dir);
}

TEST(IndexFiles, IndexFormatSelectsRecords) {
    std::string text;
    for (int i = 1; i <= 10; ++i) text += aMolfile("rec" + std::to_string(i));
    TempFile data(text, ".sdf");
    // The first line names a record and the data file, and the later line gives only a record
    // number in that same file. The comment line selects nothing.
    TempFile idx("5 " + data.path + "\n9\n# comment\n", ".lst");
    Recorder rec;
    Handle h(TSopenFile(idx.path.c_str(), "r", nullptr, 0, rec.sink()));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->fmt, kSdSlot);
    ASSERT_NE(h->indexinfo, nullptr);
    EXPECT_EQ(h->indexinfo->reffilefmt, kSdSlot);
    std::vector<std::string> names;
    for (;;) {
        EnsP ep = nullptr;
        long pos = -1;
        // The wanted number must be looked up before the read, because reading moves the index on.
        // Entries count from 1 here, hence the subtraction, and when they are used up pos keeps
        // its -1, which is not used since the read then fails and ends the loop.
        if (h->indexinfo->rc <= h->indexinfo->nreadidx) {
            unsigned want = h->indexinfo->recnos[h->indexinfo->rc - 1];
            pos = sdOffsets(text)[want - 1];
        }
        if (!TSnextRecord(h.get(), rec.sink(), nullptr, nullptr, &ep, nullptr)) break;
        if (ep) TSdestroyEns(ep, nullptr);
        size_t p = static_cast<size_t>(pos);
        // The name is taken from the source text at the start of the record the index asks for, so
        // the list shows which entries were consumed and in which order.
        names.push_back(text.substr(p, text.find('\n', p) - p));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"rec5", "rec9"}));
    EXPECT_TRUE(rec.has(26));
    // stale and nested index files
    TempFile stale("1 /nonexistent/dir/file.sdf\n", ".lst");
    EXPECT_EQ(TSopenFile(stale.path.c_str(), "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(139));
    // An index may not refer to another index, and that has its own code, apart from that for a
    // missing data file.
    TempFile nested("1 " + idx.path + "\n", ".lst");
    EXPECT_EQ(TSopenFile(nested.path.c_str(), "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(12));
}

// ---------------------------------------------------------------- the record loop and writing

TEST(RecordLoop, CtrlZEndsTextAndCallersEnsembleSurvivesAFailure) {
    TempFile f(aMolfile("one") + "\x1a", ".sdf");
    Recorder rec;
    Handle h(TSopenFile(f.path.c_str(), "r", nullptr, 0, rec.sink()));
    ASSERT_TRUE(h);
    // Ctrl-Z behind the last separator ends the input and must not be counted as the start of a
    // second record.
    EXPECT_EQ(countRecords(h.get(), &rec), 1);
    EXPECT_TRUE(rec.has(26));
    // a read past the end leaves the caller's ensemble alive and unchanged in its place
    EnsP mine = TScreateEns(nullptr, 0);
    // The record reader may replace the ensemble it is handed, so a second pointer keeps the
    // caller's one for comparison.
    EnsP inout = mine;
    EXPECT_EQ(TSnextRecord(h.get(), rec.sink(), nullptr, nullptr, &inout, nullptr), 0);
    EXPECT_EQ(inout, mine);
    TSdestroyEns(mine, nullptr);
    // no read function: error 25
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = tmpfile();
    fi->readable = fi->rewindable = 1;
    fi->fmt = FILE_PDB;
    // The check makes sense only while no read function has been registered for this format.
    if (!filetab[FILE_PDB].read_record_function) {
        EnsP ep = nullptr;
        EXPECT_EQ(TSnextRecord(fi, rec.sink(), nullptr, nullptr, &ep, nullptr), 0);
        EXPECT_TRUE(rec.has(25));
    }
    TScloseFile(fi, 0);
}

TEST(RecordLoop, BinaryRecordsThroughTheLayer) {
    TempFile f("", ".bin");
    Recorder rec;
    {
        Handle h(TSopenFile(f.path.c_str(), "w", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fmt, FILE_TBIN);
        for (int i = 0; i < 3; ++i) {
            EnsP ep = TScreateEns(nullptr, 0);
            // Writing does not take over the ensemble; the test destroys it afterwards.
            ASSERT_EQ(TSwriteRecord(h.get(), rec.sink(), nullptr, ep), 1);
            TSdestroyEns(ep, nullptr);
        }
        EXPECT_EQ(h->status.rc, 4u);
    }
    // recognised by content on a plain file and through a pipe
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        // The bytes are copied to a name with an unrelated suffix, so the format can only be found
        // from the content.
        TempFile renamed(readAll(f.path), ".data");
        Handle h(pipe ? TSopenFileEx(("|cat " + renamed.path).c_str(), "r", nullptr, 0, TSOPEN_ALLOW_PIPE, rec.sink())
                      : TSopenFile(renamed.path.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fmt, FILE_TBIN);
        // A new recorder makes sure that the end-of-file code, and the absence of 73, belong to
        // this read alone.
        Recorder r2;
        EXPECT_EQ(countRecords(h.get(), &r2), 3);
        EXPECT_TRUE(r2.has(26));
        EXPECT_FALSE(r2.has(73));
    }
    // a singlerecord format takes one record only
    TempFile x("", ".xyz");
    Handle hx(TSopenFile(x.path.c_str(), "w", nullptr, 0, rec.sink()));
    ASSERT_TRUE(hx);
    // The record number is set to 2 as if one record had been written already. The format's
    // single-record flag must then stop the write.
    hx->status.rc = 2;
    EnsP ep = TScreateEns(nullptr, 0);
    EXPECT_EQ(TSwriteRecord(hx.get(), rec.sink(), nullptr, ep), 0);
    EXPECT_TRUE(rec.has(196));
    TSdestroyEns(ep, nullptr);
}

TEST(RecordLoop, GenericSingleRecordCopy) {
    TempFile f("a\nb\nc\n");
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = fopen(f.path.c_str(), "r");
    fi->readable = fi->rewindable = 1;
    FileInfo *copy = TSnewFileInfo(0);
    copy->fp = tmpfile();
    EXPECT_EQ(TSgenericSingleRecordFileFormatCopy(fi, nullptr, 1, copy), 1);
    // The whole file counts as one record, so after one copy the next number is 2 and the kind of
    // end is that of the whole data set.
    EXPECT_EQ(fi->status.rc, 2u);
    EXPECT_EQ(fi->status.eor, EOR_DATASET);
    EXPECT_EQ(binrec_test::slurp(copy->fp), "a\nb\nc\n");
    Recorder rec;
    // The first call has used up the input, so the second finds the end.
    EXPECT_EQ(TSgenericSingleRecordFileFormatCopy(fi, rec.sink(), 1, nullptr), 0);
    EXPECT_TRUE(rec.has(26));
    TScloseFile(fi, 0);
    TScloseFile(copy, 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- child programs without a shell

/* A directory with stand-in programs that record their arguments, put first on PATH. */
struct FakePrograms {
    std::string dir, log, oldpath;
    FakePrograms() {
        // mkdtemp writes the chosen name into its argument, so this must be a writable array and
        // not a literal.
        char templ[] = "/tmp/kvorbinXXXXXX";
        dir = mkdtemp(templ);
        log = dir + "/args.log";
        for (const char *name : {"Mail", "lpr"}) {
            std::string p = dir + "/" + name;
            FILE *fp = fopen(p.c_str(), "w");
            // The script writes each argument on a line of its own, so an argument that was split
            // or changed shows in the log. It then reads its input to the end, so the writing side
            // does not fail on a closed pipe. The doubled percent sign leaves a plain %s for the
            // shell.
            fprintf(fp, "#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\" >> %s; done\ncat > /dev/null\n", log.c_str());
            fclose(fp);
            // A file made by fopen has no execute permission, and without it the search along PATH
            // would pass over it.
            chmod(p.c_str(), 0755);
        }
        oldpath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir + ":" + oldpath).c_str(), 1);
    }
    ~FakePrograms() {
        // The destructor brings the old PATH back before the directory disappears.
        setenv("PATH", oldpath.c_str(), 1);
        for (const char *name : {"Mail", "lpr", "args.log"}) unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
};

TEST(ChildPrograms, MailAndPrinterGetTheirArgumentsUnquoted) {
    FakePrograms fake;
    Recorder rec;
    {
        // The recipient begins like an option. It must come after a "--" argument, so that the
        // mail program takes it as a recipient.
        Handle h(TSopenFile("mailto:-oQ/tmp/x@example.org", "w", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fspecial, FSPEC_POPEN);
        EXPECT_EQ(TSwriteFileLine("body\n", h.get(), 1, nullptr), 1);
    }
    EXPECT_EQ(TSopenFile("mailto:nobody", "w", nullptr, 0, rec.sink()), nullptr);
    EXPECT_EQ(TSopenFile("mailto:a@b.org", "r", nullptr, 0, rec.sink()), nullptr);
    // If this value went through a shell, the part behind the semicolon would run as a command. It
    // has to arrive as one argument with the semicolon inside, and the file it names must not
    // appear.
    setenv("PRINTER", "queue;touch /tmp/kvor_never", 1);
    {
        Handle h(TSopenFile("stdprint", "w", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fspecial, FSPEC_STDPRINT);
    }
    unsetenv("PRINTER");
    std::string args = readAll(fake.log);
    EXPECT_NE(args.find("-s\nTAVRIX/Mailfile Sessionkey="), std::string::npos) << args;
    EXPECT_NE(args.find("\n--\n-oQ/tmp/x@example.org\n"), std::string::npos) << args;
    EXPECT_NE(args.find("-Pqueue;touch /tmp/kvor_never\n"), std::string::npos) << args;
    EXPECT_NE(access("/tmp/kvor_never", F_OK), 0);
}

TEST(FileOpen, DataFilesAreNotTakenFromTheSharedTemporaryDirectory) {
    // The process number keeps the name apart from that of another run in the shared directory.
    std::string name = "kvor_datafile_" + std::to_string(getpid());
    std::string planted = std::string(TSgetCurrentTmpDir()) + "/" + name;
    FILE *fp = fopen(planted.c_str(), "w");
    fputs("planted\n", fp);
    fclose(fp);
    char *saved = globcontrol.auxdata_autopath;
    // The search path points nowhere, so the file just written to the temporary directory is the
    // only one of that name the lookup could find. It must not be used.
    globcontrol.auxdata_autopath = const_cast<char *>("/nonexistent");
    FILE *in = TSopenDataFile(name.c_str(), "r");
    EXPECT_EQ(in, nullptr);
    if (in) fclose(in);
    char dir[] = "/tmp/kvordataXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string mine = std::string(dir) + "/" + name;
    fp = fopen(mine.c_str(), "w");
    fputs("mine\n", fp);
    fclose(fp);
    // Now the same name exists in both places and the one on the search path must win. The setting
    // points into a local array, so the saved value has to be back before the test returns.
    globcontrol.auxdata_autopath = dir;
    in = TSopenDataFile(name.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char buf[32] = "";
    EXPECT_NE(fgets(buf, sizeof buf, in), nullptr);
    EXPECT_STREQ(buf, "mine\n");
    fclose(in);
    globcontrol.auxdata_autopath = saved;
    unlink(mine.c_str());
    rmdir(dir);
    unlink(planted.c_str());
}

// ---------------------------------------------------------------- positions on written files, libraries

TEST(FilePositions, WriteFilesCutWhenPositionedBack) {
    TempFile f("", ".sdtest");
    Recorder rec;
    Handle h(TSopenFile(f.path.c_str(), "w", nullptr, 0, rec.sink()));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->fmt, kSdSlot);
    for (int i = 1; i <= 4; ++i) {
        TSwriteFileLine(aMolfile("w" + std::to_string(i)).c_str(), h.get(), 1, nullptr);
        // Lines are written here without the record writer, so the test moves the record number on
        // itself and then has the current place registered as the start of the next record.
        // Positioning back relies on these entries.
        h->status.rc++;
        ASSERT_EQ(TSregisterFile(h.get(), rec.sink()), 1);
    }
    // Four records are written, so the next number is 5 and there is no position for 7. Unlike
    // reading, a written file cannot be searched forward for it.
    EXPECT_EQ(TSpositionFile(h.get(), 7, rec.sink()), 0);
    EXPECT_TRUE(rec.has(68));
    // Going to record 3 means that it will be written anew, so everything from its start on is cut
    // away.
    ASSERT_EQ(TSpositionFile(h.get(), 3, rec.sink()), 1);
    EXPECT_EQ(readAll(f.path), aMolfile("w1") + aMolfile("w2"));
    EXPECT_EQ(h->status.rc, 3u);
}

TEST(FilePositions, TruncateAReadFileAfterARecord) {
    std::string text = aMolfile("t1") + aMolfile("t2") + aMolfile("t3");
    TempFile f(text, ".sdf");
    Recorder rec;
    Handle h(TSopenFile(f.path.c_str(), "r", nullptr, 0, rec.sink()));
    ASSERT_TRUE(h);
    EXPECT_EQ(countRecords(h.get()), 3);
    // The number given is the last record kept: with 2, records 1 and 2 stay. The handle was
    // opened for reading, yet the file on disk is shortened.
    ASSERT_EQ(TStruncFile(h.get(), 2, rec.sink()), 1);
    EXPECT_EQ(readAll(f.path), aMolfile("t1") + aMolfile("t2"));
}

TEST(FilePositions, LibraryTriples) {
    char dir[] = "/tmp/kvorlibXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = std::string(dir) + "/lib";
    std::string text = aMolfile("l1") + aMolfile("l2") + aMolfile("l3");
    std::vector<long> offs = sdOffsets(text);
    auto writeTriple = [&](const char *word) {
        FILE *d = fopen((base + "D").c_str(), "w");
        fputs(text.c_str(), d);
        fclose(d);
        FILE *i = fopen((base + "I").c_str(), "w");
        for (long o : offs) {
            int32_t v = static_cast<int32_t>(o);
            fwrite(&v, 4, 1, i);
        }
        fclose(i);
        FILE *s = fopen((base + "S").c_str(), "w");
        fprintf(s, "%zu\t0\t%s\n", offs.size(), word);
        fclose(s);
    };
    writeTriple("T");
    // The answer depends on the common base name without the letter: 1 for the base of a library,
    // 0 for a plain file that exists, such as the D file itself, and -1 for a name with nothing
    // behind it.
    EXPECT_EQ(TSlooksLikeLibrary(base.c_str()), 1);
    EXPECT_EQ(TSlooksLikeLibrary((base + "D").c_str()), 0);
    EXPECT_EQ(TSlooksLikeLibrary((base + "X").c_str()), -1);
    EXPECT_EQ(TScheckFileAccess(base.c_str(), R_OK), 1);
    // A name of blanks only is not accepted as a file.
    EXPECT_EQ(TScheckFileAccess(" \t", R_OK), 0);
    Recorder rec;
    {
        Handle h(TSopenFile(base.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->lib_recs, 3u);
        ASSERT_EQ(TSpositionFile(h.get(), 3, rec.sink()), 1);
        // The offset table leads straight to the record but says nothing about its line, so the
        // line number is negative. It then counts downwards, -1 and then -2, which keeps it
        // recognisable as relative to the jump.
        EXPECT_EQ(h->status.lc, -1);
        int len = 0;
        EXPECT_STREQ(TSgetFileLine(&len, h.get()), "l3\n");
        EXPECT_EQ(h->status.lc, -2);
        EXPECT_EQ(TSpositionFile(h.get(), 4, rec.sink()), 0);
        EXPECT_TRUE(rec.has(18));
    }
    writeTriple("F");
    // The three files are unchanged apart from the word in the last field of S, so the refusal
    // depends on that word.
    EXPECT_EQ(TSopenFile(base.c_str(), "r", nullptr, 0, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(142));
    for (const char *m : {"D", "I", "S"}) unlink((base + m).c_str());
    rmdir(dir);
}

TEST(FilePositions, CompressedInputIsDecompressedAgainToGoBack) {
    std::string text = aMolfile("c1") + aMolfile("c2") + aMolfile("c3");
    TempFile gz("", ".sdf.gz");
    gzFile g = gzopen(gz.path.c_str(), "wb");
    gzwrite(g, text.data(), static_cast<unsigned>(text.size()));
    gzclose(g);
    Recorder rec;
    Handle h(TSopenFile(gz.path.c_str(), "r", nullptr, 0, rec.sink()));
    ASSERT_TRUE(h);
    ASSERT_EQ(TSpositionFile(h.get(), 3, rec.sink()), 1);
    // Record 3 has been reached already, so 2 lies behind it in a stream that runs forwards.
    ASSERT_EQ(TSpositionFile(h.get(), 2, rec.sink()), 1);
    int len = 0;
    EXPECT_STREQ(TSgetFileLine(&len, h.get()), "c2\n");
}

TEST(FileReaders, PipeInputModeDoesNotBlock) {
    char dir[] = "/tmp/kvorfifoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string fifo = std::string(dir) + "/in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int wfd = -1;
    Recorder rec;
    // No writer has opened the FIFO yet. A usual open for reading would wait for one, and since
    // the writer comes later in this same thread, the test would hang.
    FileInfo *fi = TSopenFile(fifo.c_str(), "p", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(fi->rewindable, 0);
    EXPECT_STREQ(fi->openmode, "p");
    // A reader is there by now, so opening the writing end returns at once.
    wfd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    // Six bytes fit into the FIFO's buffer, so the write does not wait for anyone to read.
    ASSERT_EQ(write(wfd, "hello\n", 6), 6);
    close(wfd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l, "hello\n");
    TScloseFile(fi, 0);
    unlink(fifo.c_str());
    rmdir(dir);
}

}  // namespace

namespace {

// An init function reports failure with 0; this one does so for any handle.
int refuseInit(FileInfo *, ErrorFuncP) { return 0; }

TEST(FileOpen, SwitchingFormats) {
    TempFile f("", ".dat");
    Recorder rec;
    Handle h(TSopenFile(f.path.c_str(), "w", nullptr, 0, rec.sink()));
    ASSERT_TRUE(h);
    EXPECT_EQ(TSsetFileFormat(h.get(), FILE_TBIN, rec.sink()), 1);
    // Switching to the binary format sets up its XDR state; setting the same format again is
    // accepted. The next switch, to the format with a write lock, must take that state down.
    EXPECT_TRUE(h->flags & FILEFLAG_XDRSETUP);
    EXPECT_EQ(TSsetFileFormat(h.get(), FILE_TBIN, rec.sink()), 1);
    EXPECT_EQ(TSsetFileFormat(h.get(), FILE_TBASE, rec.sink()), 1);
    EXPECT_FALSE(h->flags & FILEFLAG_XDRSETUP);
    // the lock is held: another process cannot take it
    pid_t child = fork();
    // Locks of this kind are not passed on to a child, so the child is a stranger to the parent's
    // lock. It asks without waiting and returns the answer as its exit code, 1 for refused.
    if (child == 0) {
        int fd = open(f.path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        _exit(fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The slot behind the SD one is borrowed for a format whose setup fails, so the switch must
    // fail and report 197.
    FileTab &t = filetab[kSdSlot + 1];
    t.bio.name = const_cast<char *>("Refusing");
    t.init_function = refuseInit;
    t.fmt = static_cast<FileFormat>(kSdSlot + 1);
    EXPECT_EQ(TSsetFileFormat(h.get(), static_cast<FileFormat>(kSdSlot + 1), rec.sink()), 0);
    EXPECT_TRUE(rec.has(197));
    // The slot is cleared again because the table is shared and another test expects it to be
    // empty.
    memset(&t, 0, sizeof t);
    // The handle is then closed as one of unknown format, whatever the refused switch left in this
    // field.
    h->fmt = FILE_UNKNOWN;
}

}  // namespace

namespace {

/* Two probes: the newer slot reads a line and refuses; the older one then reads the first bytes,
 * which must be the source's (CR LF included). */
int lineProbe(FileInfo *fi) {
    int len = 0;
    // The line is read only to move and fill the check buffer; the result is dropped and the
    // format refused.
    TSgetFileCheckLine(&len, fi);
    return 0;
}

int bytesProbe(FileInfo *fi) {
    int n = 0;
    char *b = TSgetFileCheckBytes(&n, 4, fi);
    // The CR must still be there. If the line reader's turned-around line end were left in the
    // buffer, the first four bytes would be "x\nAB" and the probe would fail.
    return b && n == 4 && memcmp(b, "x\r\nA", 4) == 0;
}

TEST(FileReaders, ByteProbesAfterLineProbesSeeTheSourceBytes) {
    TempFile f("x\r\nABCD\r\nrest\n");
    // The line probe sits in the higher slot so that it is asked before the byte probe; the other
    // way round nothing would have disturbed the buffer yet.
    FileTab &t = filetab[kSdSlot + 2], &u = filetab[kSdSlot + 3];
    t.bio.name = const_cast<char *>("Bytes");
    t.check_function = bytesProbe;
    t.fmt = static_cast<FileFormat>(kSdSlot + 2);
    u.bio.name = const_cast<char *>("Line");
    u.check_function = lineProbe;
    u.fmt = static_cast<FileFormat>(kSdSlot + 3);
    Recorder rec;
    // A file can be read again from its start for the second probe, while a pipe has just the
    // bytes kept from the first one, so both are tried.
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        Handle h(pipe ? TSopenFileEx(("|cat " + f.path).c_str(), "r", nullptr, 0, TSOPEN_ALLOW_PIPE, rec.sink())
                      : TSopenFile(f.path.c_str(), "r", nullptr, 0, rec.sink()));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fmt, kSdSlot + 2);
        std::string all;
        int len = 0;
        while (char *l = TSgetFileLine(&len, h.get())) all += l;
        // After the probes the normal reader starts at the first byte again and turns CR LF into
        // LF as usual.
        EXPECT_EQ(all, "x\nABCD\nrest\n");
    }
    memset(&t, 0, sizeof t);
    memset(&u, 0, sizeof u);
}

}  // namespace
