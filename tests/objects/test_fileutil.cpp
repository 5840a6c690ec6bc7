// File utilities: file kinds, temporary files, file lists, copies, backups and embedded files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvor.h"

namespace {

namespace fs = std::filesystem;

// The process's temporary directory is a private one, set before the library first asks for it,
// so that no test can touch anybody else's files in /tmp.
struct PrivateTmpDir {
    std::string dir;
    PrivateTmpDir() {
        char templ[] = "/tmp/kvorfuXXXXXX";
        dir = mkdtemp(templ);
        // Takes effect during static initialisation, so the variable is in place before main
        // starts the first test.
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~PrivateTmpDir() { fs::remove_all(dir); }
};
const PrivateTmpDir kPrivateTmp;
// Must stay below kPrivateTmp: objects of one source file are initialised in order, and this
// reference binds to a member of that object.
const std::string &kTmpDir = kPrivateTmp.dir;

// A directory outside every temporary one: the working directory, else the home directory
// (a checkout may itself lie below /tmp).
std::string outside_tmp_base() {
    auto in_tmp = [](const std::string &p) {
        // The prefixes end in a slash so that a name like /tmpx does not match; the bare directory
        // names therefore need their own comparisons.
        return p.starts_with("/tmp/") || p.starts_with("/var/tmp/") || p == "/tmp" || p == "/var/tmp";
    };
    std::string cwd = fs::current_path().string();
    if (!in_tmp(cwd)) return cwd;
    const char *home = getenv("HOME");
    if (home && *home && !in_tmp(home) && access(home, W_OK) == 0) return home;
    return "/var/lib";
}

class TempDir {
public:
    // base: where the directory is made; "." stands for a place outside every temporary directory.
    explicit TempDir(const std::string &base = "/tmp") {
        std::string templ = (base == "." ? outside_tmp_base() : base) + "/kvorfuXXXXXX";
        // mkdtemp fills in the X characters in place, so it gets the string's own writable
        // storage.
        path_ = mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string &path() const { return path_; }
    // Replaces a file of the same name, so loops can reuse one name, and returns the full path
    // that the functions under test expect.
    std::string write(const std::string &name, const std::string &bytes) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    std::string path_;
};

// Returns an empty string for a file that cannot be opened as well as for an empty one.
std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string binary_bytes(size_t n) {
    std::string s;
    // 37 is odd, so the pattern passes through all 256 byte values before repeating, beginning
    // with 11 and 48. That brings in zero bytes, line feeds and bytes above 127.
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + 11) % 256);
    return s;
}

// Writes through a tmpfile and gives back what was written.
template <typename Fn>
std::string captured(Fn fn) {
    FILE *out = std::tmpfile();
    fn(out);
    std::fflush(out);
    // A stream has to be flushed or repositioned between writing and reading; the rewind also puts
    // the reading at the start of what fn wrote.
    std::rewind(out);
    std::string text;
    // Reads byte by byte into an int, so zero bytes are kept and byte 255 is not mistaken for the
    // end.
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

// The stream reads from the caller's string, so that string must outlive it; the non-const
// reference keeps temporaries out. Callers with an empty string open /dev/null instead.
FILE *reader(std::string &bytes) { return fmemopen(bytes.data(), bytes.size(), "r"); }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    // getline drops the line feed and yields no empty element after a final one, so a\n is one
    // line; an unfinished last line counts as well.
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

TEST(FileKind, MagicHeaders) {
    TempDir dir;
    struct Case {
        const char *what;
        std::string content;
        int (*test)(const char *);
        // 1 means a match and 0 none. A missing file gives -1, and so does a single byte for the
        // script test, whereas the compression test answers 0 for it.
        int expected;
    } cases[] = {
        {"gzip is compressed", "\x1f\x8b\x08rest", TSfileIsCompressed, 1},
        {"compress is compressed", "\x1f\x9d\x90rest", TSfileIsCompressed, 1},
        {"one byte is not compressed", "\x1f", TSfileIsCompressed, 0},
        {"text is not compressed", "hello", TSfileIsCompressed, 0},
        {"shell script", "#!/bin/sh\n", TSfileIsShellscript, 1},
        {"one byte is too small for a script test", "#", TSfileIsShellscript, -1},
        {"PostScript", "%!PS-Adobe", TSfileIsPostScript, 1},
        {"archive", "!<arch>\nx", TSfileIsArchive, 1},
        {"old archive", "<ar>xxxxx", TSfileIsArchive, 1},
        {"HTML upper", "<HTML><body>", TSfileIsHTML, 1},
        {"HTML lower", "<html><body>", TSfileIsHTML, 1},
        {"MIF", "<MIFFile 5.0>", TSfileIsMif, 1},
        {"Frame", "<MakerFile 5.0>", TSfileIsFrame, 1},
        {"not Frame", "<MakerFilX 5.0>", TSfileIsFrame, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.test(dir.write("f", c.content).c_str()), c.expected) << c.what;
    EXPECT_EQ(TSfileIsCompressed((dir.path() + "/missing").c_str()), -1);
    EXPECT_EQ(TSfileIsCompressed(dir.path().c_str()), 0) << "a directory is no regular file";
    EXPECT_EQ(TSfileIsCompressed(nullptr), 0);
}

TEST(FileKind, HeaderAtAnOffset) {
    TempDir dir;
    std::string p = dir.write("f", "0123MAGICxyz");
    // MAGIC begins at offset 4 of the twelve bytes. From offset 5 the bytes compared are AGICx,
    // and offset 9 would need fourteen bytes.
    EXPECT_EQ(TScheckFileHeader(p.c_str(), 4, "MAGIC", 5, nullptr, 0), 1);
    EXPECT_EQ(TScheckFileHeader(p.c_str(), 5, "MAGIC", 5, nullptr, 0), 0);
    EXPECT_EQ(TScheckFileHeader(p.c_str(), 9, "MAGIC", 5, nullptr, 0), 0) << "file too small for offset and magic";
    // An empty magic does not count as a match, although comparing zero bytes would succeed.
    EXPECT_EQ(TScheckFileHeader(p.c_str(), 0, "MAGIC", 0, nullptr, 0), 0);
    EXPECT_EQ(TScheckFileHeader(p.c_str(), 0, nullptr, 3, nullptr, 0), 0);
}

TEST(FileKind, DefinitionFilesAndText) {
    TempDir dir;
    struct Case {
        std::string content;
        // The text is looked for in the leading run of lines that begin with #. In the third case
        // the line b ends that run, so the matching line below it is not reached.
        int magic;
    } cases[] = {
        {"# Tool Definition\n", 1},
        {"#a\n#b\n# Tool Definition file\n", 1},
        {"#a\nb\n# Tool Definition\n", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        std::string p = dir.write("t", c.content);
        EXPECT_EQ(file_magic(p.c_str(), "Tool Definition"), c.magic) << c.content;
        EXPECT_EQ(TSfileIsTool(p.c_str()), c.magic) << c.content;
        // file_is_x searches the whole content, so it also finds the text in the case that
        // file_magic rejects; the empty file is the one without a match.
        EXPECT_EQ(file_is_x(p.c_str(), "Tool Definition"), c.content.empty() ? 0 : 1) << c.content;
    }
    std::string p = dir.write("d", "#!\n# Display Definition\n");
    EXPECT_EQ(TSfileIsDisplay(p.c_str()), 1);
    EXPECT_EQ(TSfileIsEditor(p.c_str()), 0);
    // NEEDLE starts at offset 5008 (3000 letters, 8 bytes around middle, 2000 letters), so a
    // search limited to the beginning of the file would miss it.
    std::string far = dir.write("x", std::string(3000, 'a') + "\nmiddle\n" + std::string(2000, 'b') + "NEEDLE\n");
    EXPECT_EQ(file_is_x(far.c_str(), "NEEDLE"), 1);
    EXPECT_EQ(file_is_x(far.c_str(), "absent"), 0);
}

TEST(FileKind, BinaryAndLineCount) {
    TempDir dir;
    struct Case {
        std::string content;
        // -1 is the answer for the two shortest contents, ten bytes and none; the file of exactly
        // 80 bytes is judged. Tabs, line ends and UTF-8 text count as text, byte 1 as binary.
        int binary;
        // Counts line feeds, so the 80 blanks after the last one add nothing. The content with the
        // two-byte UTF-8 character gives 0 although it ends in a line feed.
        long lines;
    } cases[] = {
        {"ten bytes\n", -1, 1},
        {std::string(79, 'a') + "\n", 0, 1},
        {std::string(40, 'a') + '\x01' + std::string(40, 'a'), 1, 0},
        {"a\tb\r\nc\n" + std::string(80, ' '), 0, 2},
        {std::string(100, 'a') + "\xc3\xa9\n", 0, 0},
        {"", -1, 0},
    };
    for (const Case &c : cases) {
        std::string p = dir.write("b", c.content);
        EXPECT_EQ(TSfileIsBinary(p.c_str()), c.binary) << c.content.size();
        EXPECT_EQ(linecount(p.c_str()), c.lines) << c.content.size();
    }
    EXPECT_EQ(TSfileIsBinary(dir.path().c_str()), 0);
    EXPECT_EQ(linecount((dir.path() + "/none").c_str()), 0);
}

TEST(FileKind, TimesAndWriteAccess) {
    TempDir dir;
    std::string p = dir.write("t", "x");
    time_t mtime = 0;
    EXPECT_GT(file_timestamp(p.c_str()), 0);
    // A file just written is newer than second 1000 of the epoch, so the result is 1 and its
    // modification time is stored in mtime. The next calls show that the pointer may be null.
    EXPECT_EQ(TSfileIsOutdated(p.c_str(), 1000, &mtime), 1);
    EXPECT_EQ(mtime, file_timestamp(p.c_str()));
    EXPECT_EQ(TSfileIsOutdated(p.c_str(), mtime + 10, nullptr), 0);
    EXPECT_EQ(TSfileIsOutdated((dir.path() + "/none").c_str(), 0, &mtime), 0);

    chmod(p.c_str(), 0444);
    EXPECT_EQ(TScheckWriteaccess(p.c_str()), 1);
    struct stat st;
    stat(p.c_str(), &st);
    // The check does more than look: it changes the mode from 0444 to 0644 by adding 0200, and
    // group and others keep read access only.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the owner's write permission was added";
    EXPECT_EQ(TScheckWriteaccess("  "), 0);
    EXPECT_EQ(TScheckWriteaccess((dir.path() + "/none").c_str()), 0);
}

TEST(FileKind, WriteAccessLeavesOtherUsersFilesAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    std::string p = dir.write("theirs", "x");
    // Giving a file away takes root rights, hence the skip above. If this fails the test stops,
    // because the file would still belong to the caller.
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    chmod(p.c_str(), 0444);
    // The same mode on the process's own file gives 1 in the test above; here the owner makes the
    // difference, even though root could write to the file.
    EXPECT_EQ(TScheckWriteaccess(p.c_str()), 0);
    struct stat st;
    stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(FileName, Suffixes) {
    struct Case {
        const char *name;
        // May be given with or without its leading dot.
        const char *suffix;
        // A numeric version may follow the suffix, so libx.so.1.2 matches so but libx.so.a does
        // not. Case matters, and a bare c has no dot and therefore no suffix.
        int expected;
    } cases[] = {
        {"libx.so", "so", 1},     {"libx.so.1.2", "so", 1}, {"libx.so.1.2", ".so", 1}, {"libx.sox", "so", 0},
        {"libx.so.a", "so", 0},   {"a.c", "c", 1},          {"a.cc", "c", 0},          {"c", "c", 0},
        {"x.tar.gz", ".gz", 1},   {"x.GZ", "gz", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TSfileNameHasSuffix(c.name, c.suffix, (char *)nullptr), c.expected) << c.name << " " << c.suffix;
    // The list has variable length and ends at a null pointer. The cast makes sure a full pointer
    // is passed, since a variadic call does not convert the argument.
    EXPECT_EQ(TSfileNameHasSuffix("a.h", "c", "cpp", "h", (char *)nullptr), 1);
    EXPECT_EQ(TSfileNameHasSuffix("a.o", "c", "cpp", "h", (char *)nullptr), 0);
}

TEST(TmpFiles, WhatCountsAsTemporary) {
    // Shows that the library took up the private directory from TMPDIR; the tests below that write
    // into kTmpDir depend on it.
    EXPECT_EQ(std::string(TSgetCurrentTmpDir()), kTmpDir);
    struct Case {
        std::string path;
        // Prefixes must end at a path separator, so /tmpx/y is not temporary, and neither is the
        // relative path tmp/x.
        int expected;
    } cases[] = {
        {kTmpDir + "/x", 1}, {"/tmp/x", 1}, {"/var/tmp/x", 1}, {"/tmpx/y", 0},
        {"/home/u/x", 0},    {"tmp/x", 0},  {"  ", 0},         {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(TSfileIsTmpFile(c.path.c_str()), c.expected) << c.path;
    EXPECT_EQ(TSfileIsTmpFile(nullptr), 0);
}

TEST(TmpFiles, CloneAndLink) {
    // Placed outside the temporary directories because TSlinkTmpFile treats src differently there;
    // below /tmp it would count as a temporary file.
    TempDir dir(".");
    std::string src = dir.write("data.txt", "contents\n");
    char *clone = TScloneFile(src.c_str(), 0);
    ASSERT_NE(clone, nullptr);
    // Finding the prefix at position 0 tests that the clone lies in the temporary directory.
    EXPECT_EQ(std::string(clone).rfind(kTmpDir + "/", 0), 0u);
    EXPECT_EQ(read_all(clone), "contents\n");

    // With 1 the clone is put next to its source, under a hidden name.
    char *beside = TScloneFile(src.c_str(), 1);
    ASSERT_NE(beside, nullptr);
    EXPECT_EQ(fs::path(beside).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(fs::path(beside).filename().string()[0], '.');
    EXPECT_EQ(read_all(beside), "contents\n");
    EXPECT_EQ(TScloneFile((dir.path() + "/none").c_str(), 0), nullptr);

    char *link = TSlinkTmpFile(clone, "wb");
    ASSERT_NE(link, nullptr);
    EXPECT_STRNE(link, clone);
    EXPECT_EQ(fs::path(link).filename().string().rfind("wb", 0), 0u);
    EXPECT_TRUE(fs::equivalent(link, clone)) << "a hard link to the same file";
    char *copy = TSlinkTmpFile(src.c_str(), "wb");
    EXPECT_STREQ(copy, src.c_str()) << "a file outside the temporary directories keeps its name";
    EXPECT_EQ(TSlinkTmpFile(" ", "wb"), nullptr);

    // The returned names are allocated for the caller. clone and link are two names of one file,
    // so both must be unlinked; copy names the source itself and is merely freed.
    for (char *p : {clone, beside, link}) {
        unlink(p);
        std::free(p);
    }
    std::free(copy);
}

TEST(TmpFiles, Subdirectories) {
    TempDir dir;
    fs::create_directories(dir.path() + "/b");
    fs::create_directories(dir.path() + "/a/inner");
    fs::create_directories(dir.path() + "/.hidden");
    dir.write("file", "x");
    char **list = nullptr;
    int n = subdirs(dir.path().c_str(), &list);
    ASSERT_EQ(n, 2);
    std::vector<std::string> names(list, list + n);
    // The order in which a directory lists its entries is not fixed, so the names are sorted
    // before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{dir.path() + "/a", dir.path() + "/b"}));
    // The caller owns each name as well as the array that holds them.
    for (int i = 0; i < n; ++i) std::free(list[i]);
    std::free(list);
    // list still holds the freed pointer here; a directory without subdirectories must set it to
    // null.
    EXPECT_EQ(subdirs((dir.path() + "/a/inner").c_str(), &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(subdirs(nullptr, &list), 0);
}

TEST(TmpFiles, CleanDirectoryRemovesByPrefixAndNeverFollowsLinks) {
    TempDir dir, outside;
    // The name starts with wb, so a walk that went through wblink would delete this file; its
    // survival is the proof that the link was not followed.
    std::string keep_outside = outside.write("wbvictim", "x");
    dir.write("wb1", "x");
    dir.write("wb2", "x");
    dir.write("other", "x");
    dir.write(".wbhidden", "x");
    fs::create_directories(dir.path() + "/wbsub/deeper");
    dir.write("wbsub/wbinner", "x");
    dir.write("wbsub/deeper/wbdeep", "x");
    fs::create_directory_symlink(outside.path(), dir.path() + "/wblink");

    // The first prefix selects files, the second the directories to enter. wbsub is entered and
    // loses wbinner; deeper is not, so wbdeep remains and keeps wbsub from being removed.
    TScleanDirectory(dir.path().c_str(), "wb", "wb", 1, 1);
    EXPECT_FALSE(fs::exists(dir.path() + "/wb1"));
    EXPECT_FALSE(fs::exists(dir.path() + "/wb2"));
    EXPECT_TRUE(fs::exists(dir.path() + "/other"));
    EXPECT_TRUE(fs::exists(dir.path() + "/.wbhidden"));
    EXPECT_FALSE(fs::exists(dir.path() + "/wbsub/wbinner"));
    EXPECT_TRUE(fs::exists(dir.path() + "/wbsub/deeper/wbdeep")) << "deeper does not match the directory prefix";
    EXPECT_TRUE(fs::exists(dir.path() + "/wbsub")) << "not empty, so not removed";
    EXPECT_TRUE(fs::exists(keep_outside)) << "a link is never followed";

    // In an explicitly named directory null prefixes match every name that does not start with a
    // dot, so the rest of the tree goes, while .wbhidden and the link's target stay.
    TScleanDirectory(dir.path().c_str(), nullptr, nullptr, 1, 1);
    EXPECT_FALSE(fs::exists(dir.path() + "/other"));
    EXPECT_FALSE(fs::exists(dir.path() + "/wbsub"));
    EXPECT_TRUE(fs::exists(dir.path() + "/.wbhidden"));
    EXPECT_TRUE(fs::exists(keep_outside));
}

TEST(TmpFiles, CleaningTheSharedTemporaryDirectoryNeedsAPrefix) {
    std::string mine = kTmpDir + "/kvorcleanA", theirs = kTmpDir + "/otherB";
    std::ofstream(mine) << "x";
    std::ofstream(theirs) << "x";
    // A null directory stands for the current temporary directory, and there a missing prefix
    // matches nothing, the opposite of the named directory above.
    TScleanDirectory(nullptr, nullptr, nullptr, 0, 0);
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(theirs)) << "no prefix matches nothing in a shared temporary directory";
    TScleanDirectory(nullptr, "kvorclean", nullptr, 0, 0);
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(theirs));
    // The temporary directory is shared by the tests of this file, so the survivor is removed by
    // hand.
    unlink(theirs.c_str());
}

TEST(TmpFiles, FindSimpleFile) {
    TempDir a, b;
    b.write("target", "x");
    // Directories may be separated by blanks, commas and semicolons. The first one lacks the file,
    // so the search must go on to the second.
    std::string dirs = a.path() + ", " + b.path() + ";/nonexistent";
    // Without a buffer the result is allocated and belongs to the caller; with one, the buffer
    // itself is returned.
    char *found = TSfindSimpleFile("target", dirs.c_str(), R_OK, nullptr, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), b.path() + "/target");
    std::free(found);
    char buffer[1025];
    std::string full = b.path() + "/target";
    EXPECT_EQ(TSfindSimpleFile(full.c_str(), "", R_OK, buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), fs::canonical(full).string());
    EXPECT_EQ(TSfindSimpleFile("target", "", R_OK, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(TSfindSimpleFile("missing", dirs.c_str(), R_OK, nullptr, 0), nullptr);
    EXPECT_EQ(TSfindSimpleFile(" ", dirs.c_str(), R_OK, nullptr, 0), nullptr);
    // A buffer too small for the path finds nothing and is not written past.
    char small[12];
    std::memset(small, '#', sizeof small);
    // Ten of the twelve bytes are offered, while the path needs 25 with its terminator. The mark
    // in the last byte shows whether anything was written beyond the offered size.
    EXPECT_EQ(TSfindSimpleFile("target", dirs.c_str(), R_OK, small, sizeof small - 2), nullptr);
    EXPECT_EQ(small[sizeof small - 1], '#');
}

TEST(FileLists, ClearDeletesOnlyTemporaryFilesThisProcessMade) {
    TempDir plain(".");
    std::string outside = plain.write("keep", "x");
    std::string src = plain.write("src", "data");
    char *own = TScloneFile(src.c_str(), 0);
    ASSERT_NE(own, nullptr);
    // Lies in the temporary directory but was not made by this process: a list may name anything.
    std::string foreign = kTmpDir + "/foreignfile";
    std::ofstream(foreign) << "x";
    // kTmpDir lies two levels deep, so the two parent steps lead back to the root and the path
    // ends at the outside file. A plain prefix comparison would take it for temporary.
    std::string sneaky = kTmpDir + "/../.." + outside;  // begins with the temporary directory

    // Allocated with strdup because TSclearFileList disposes of the list and sets the pointer to
    // null. The mixed separators are all accepted in a list.
    char *list = strdup((std::string(own) + " " + foreign + ", " + outside + ";" + sneaky).c_str());
    EXPECT_EQ(TScountReadableFileListEntries(list), 4);
    FILE *trace = std::tmpfile();
    // The trace settings are global. They are put back right after the call, before a failed
    // assertion could leave the test and pass them on to others.
    FILE *saved_fp = globcontrol.tty_fp;
    unsigned saved_trace = globcontrol.trace;
    globcontrol.tty_fp = trace;
    globcontrol.trace = TRACE_DELETE;
    TSclearFileList(&list, 1);
    globcontrol.tty_fp = saved_fp;
    globcontrol.trace = saved_trace;
    EXPECT_EQ(list, nullptr);
    std::rewind(trace);
    char line[512] = "";
    ASSERT_NE(std::fgets(line, sizeof line, trace), nullptr);
    EXPECT_NE(std::strstr(line, ("delete tmp file `" + std::string(own) + "'").c_str()), nullptr) << line;
    // One trace line and no second one shows that no deletion of the three other entries was even
    // reported.
    EXPECT_EQ(std::fgets(line, sizeof line, trace), nullptr) << "one deletion only: " << line;
    std::fclose(trace);
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(outside));
    unlink(foreign.c_str());
    // Clearing removed the file, but this string is the test's own and still has to be freed.
    std::free(own);
}

TEST(FileLists, DupReplaceAndExpand) {
    TempDir plain(".");
    std::string outside = plain.write("keep", "x");
    std::string src = plain.write("src", "data");
    char *own = TScloneFile(src.c_str(), 0);
    ASSERT_NE(own, nullptr);
    std::string text = std::string(own) + " " + outside;

    char *dup = TSdupFileList(text.c_str());
    ASSERT_NE(dup, nullptr);
    // The list was built with a blank between its entries, so the first name ends at the first
    // blank.
    std::string first = std::string(dup).substr(0, std::string(dup).find(' '));
    EXPECT_NE(first, own);
    // The temporary entry gets a new name for the same file, while the outside entry is taken over
    // unchanged.
    EXPECT_TRUE(fs::equivalent(first, own));
    EXPECT_EQ(std::string(dup).substr(first.size() + 1), outside);
    EXPECT_EQ(TSdupFileList(""), nullptr);
    EXPECT_EQ(TSdupFileList(nullptr), nullptr);

    // Replacing the copy's list removes its own link only; the original name still works.
    EXPECT_STREQ(TSreplaceFileList(&dup, dup), dup) << "the same list changes nothing";
    EXPECT_TRUE(fs::exists(first));
    TSreplaceFileList(&dup, "new list");
    EXPECT_STREQ(dup, "new list");
    EXPECT_FALSE(fs::exists(first));
    // Replacing the list deleted the duplicate's own link; the data stays reachable through the
    // original name.
    EXPECT_EQ(read_all(own), "data");
    TSreplaceFileList(&dup, nullptr);
    EXPECT_EQ(dup, nullptr);

    auto accept_short = [](const char *name, char *result, void *a, void *) -> int {
        // The filter rejects names longer than three characters, so three is dropped while one and
        // two pass. The third argument of the expansion arrives here as a and serves as the
        // prefix.
        if (std::strlen(name) > 3) return 0;
        std::snprintf(result, 1024, "%s%s", static_cast<const char *>(a), name);
        return 1;
    };
    char *expanded = TSexpandFileList("one,three;two", accept_short, (void *)"/d/", nullptr);
    // The accepted names are joined with single blanks, whatever separators the input used. If
    // none is accepted the result is null, not an empty string.
    EXPECT_STREQ(expanded, "/d/one /d/two");
    std::free(expanded);
    EXPECT_EQ(TSexpandFileList("three", accept_short, (void *)"", nullptr), nullptr);

    // Copied beforehand, because the list string is handed to TSclearFileList and must not be read
    // afterwards.
    std::string own_path = own;
    char *slot = own;
    TSclearFileList(&slot, 1);
    EXPECT_FALSE(fs::exists(own_path));
}

TEST(Copying, CopyFileAddsAMissingLineEnd) {
    struct Case {
        std::string input;
        int end_line;
        std::string output;
        // Counts the line feeds written, including an added one: a\nb gives 2 with the completion
        // and 1 without. Empty input stays empty and gets no line end.
        long lines;
    } cases[] = {
        {"a\nb", 1, "a\nb\n", 2}, {"a\nb", 0, "a\nb", 1}, {"a\n", 1, "a\n", 1},
        {"", 1, "", 0},           {std::string(20000, 'z'), 1, std::string(20000, 'z') + "\n", 1},
    };
    for (Case &c : cases) {
        FILE *in = c.input.empty() ? std::fopen("/dev/null", "r") : reader(c.input);
        long lines = 0;
        int rc = 0;
        EXPECT_EQ(captured([&](FILE *out) { rc = TScopyFile(in, out, c.end_line, &lines); }), c.output);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(lines, c.lines);
        std::fclose(in);
    }
}

TEST(Copying, BackupNames) {
    TempDir dir;
    std::string p = dir.write("file.txt", "original");
    EXPECT_EQ(TSmakeFileBackup(p.c_str(), "bak", 0), 1);
    EXPECT_EQ(read_all(p + ".bak"), "original");
    // bak and .bak name the same backup. With 0 an existing backup is kept and the call fails;
    // with 1 it is overwritten.
    EXPECT_EQ(TSmakeFileBackup(p.c_str(), ".bak", 0), 0) << "the same name exists already";
    dir.write("file.txt", "changed");
    EXPECT_EQ(TSmakeFileBackup(p.c_str(), ".bak", 1), 1);
    EXPECT_EQ(read_all(p + ".bak"), "changed");
    // Without a suffix the backup's name is the file name followed by a percent sign.
    EXPECT_EQ(TSmakeFileBackup(p.c_str(), nullptr, 0), 1);
    EXPECT_EQ(read_all(p + "%"), "changed");
    EXPECT_EQ(TSmakeFileBackup(" ", nullptr, 0), 0);
    EXPECT_EQ(TSmakeFileBackup((dir.path() + "/none").c_str(), nullptr, 0), 0);
}

TEST(Copying, BackspaceFileLine) {
    TempDir dir;
    struct Case {
        std::string content;
        // Offset of the line feed before the last line, or 0 if there is just one line. In
        // one\ntwo\n that is 3, and an unfinished last line gives the same.
        long position;
    } cases[] = {
        {"one\ntwo\n", 3},
        {"one\n", 0},
        {"one\ntwo", 3},
        {"", 0},
        {std::string(600, 'a') + "\n" + std::string(300, 'b') + "\n", 600},
    };
    for (const Case &c : cases) {
        std::string p = dir.write("f", c.content);
        FILE *fp = std::fopen(p.c_str(), "r+");
        ASSERT_EQ(TSbackspaceFileLine(fp), 1);
        EXPECT_EQ(std::ftell(fp), c.position) << c.content.size();
        // Writing begins with a line feed because the position is on the one that ended the
        // previous line; it is overwritten, and the last line is replaced.
        std::fputs("\nnew\n", fp);
        std::fclose(fp);
    }
    std::string p = dir.write("g", "keep\nold\n");
    FILE *fp = std::fopen(p.c_str(), "r+");
    TSbackspaceFileLine(fp);
    std::fputs("\nnew\n", fp);
    std::fclose(fp);
    EXPECT_EQ(read_all(p), "keep\nnew\n");
}

TEST(Copying, PumpCharactersAndReadWholeStream) {
    EXPECT_EQ(captured([](FILE *out) {
                  TSprintSpace(out, 3);
                  TSprintTabs(out, 2);
                  TSpumpCharsToFp(out, 4, 'x');
                  TSpumpCharsToFp(out, 0, 'y');
              }),
              "   \t\txxxx");
    std::string data = binary_bytes(5000);
    FILE *in = reader(data);
    size_t length = 0;
    char *text = TSreadFileIntoString(in, &length);
    ASSERT_NE(text, nullptr);
    // The data contains zero bytes, so its size has to come through the pointer; the terminator
    // checked below is extra and not counted.
    EXPECT_EQ(length, 5000u);
    EXPECT_EQ(std::string(text, length), data);
    EXPECT_EQ(text[length], '\0');
    std::free(text);
    std::fclose(in);
}

// Embeds a file under the keyword file and returns the header and body as text; lines may stay
// null when the count is not needed.
std::string embed(const std::string &path, int indent = 0, long *lines = nullptr) {
    return captured([&](FILE *out) { EXPECT_EQ(TSuuencodeFile("file", path.c_str(), out, indent, lines), 1); });
}

TEST(Embedded, HeaderAndLineLayout) {
    TempDir dir;
    struct Case {
        std::string content;
        // A full line holds 45 bytes as 60 characters behind a length character: 61. For 100 bytes
        // the last 10 take four groups, 1 + 16. 90 bytes fill two lines exactly, so a line of zero
        // length follows.
        std::vector<size_t> body_lengths;  // line lengths after the header, without line feeds
    } cases[] = {
        {binary_bytes(90), {61, 61, 1}},
        {binary_bytes(100), {61, 61, 1 + 16}},
        {binary_bytes(1), {5}},
        {"", {}},
    };
    for (const Case &c : cases) {
        std::string p = dir.write("bin", c.content);
        // Set explicitly because the header carries the mode, which would otherwise depend on the
        // umask.
        chmod(p.c_str(), 0640);
        long lines = 0;
        std::vector<std::string> got = lines_of(embed(p, 2, &lines));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], "  file 640 0 " + std::to_string(c.content.size()));
        std::vector<size_t> lengths;
        for (size_t i = 1; i < got.size(); ++i) lengths.push_back(got[i].size());
        EXPECT_EQ(lengths, c.body_lengths) << c.content.size();
        // The count includes the header line.
        EXPECT_EQ(lines, static_cast<long>(got.size()));
    }
    std::vector<std::string> l90 = lines_of(embed(dir.write("bin", binary_bytes(90))));
    // The length character is the byte count plus 32: 45 gives 77, which is M. Zero gives a blank,
    // and 10 gives 42, which is the asterisk.
    EXPECT_EQ(l90[1][0], 'M');
    EXPECT_EQ(l90[3], " ");
    EXPECT_EQ(lines_of(embed(dir.write("bin", binary_bytes(100))))[3][0], '*');
}

TEST(Embedded, RoundTripsAndLeavesTheFollowingTextAlone) {
    TempDir dir;
    const std::string cases[] = {binary_bytes(90), binary_bytes(100), binary_bytes(1), binary_bytes(4500),
                                 "plain\ntext\n", "no final\nline end", "", std::string("\0\0\0", 3)};
    for (const std::string &content : cases) {
        std::string p = dir.write("src", content);
        chmod(p.c_str(), 0604);
        // Text placed directly behind the data shows whether the decoder takes more than its own
        // lines.
        std::string stream = embed(p) + "AFTER\n";
        FILE *in = reader(stream);
        char header[256];
        ASSERT_NE(std::fgets(header, sizeof header, in), nullptr);
        char keyword[32];
        unsigned long mode = 0, size = 0;
        long line_count = 0;
        // The header is consumed by the caller; the decoder receives its values and starts at the
        // first body line.
        ASSERT_EQ(std::sscanf(header, "%31s %lo %ld %lu", keyword, &mode, &line_count, &size), 4);
        std::string outpath = dir.path() + "/out";
        FILE *out = std::fopen(outpath.c_str(), "w");
        long lines = 0;
        EXPECT_EQ(uudecode_file(in, out, mode, line_count, size, &lines), 1);
        std::fclose(out);
        std::string expected = content;
        // Content with a line count above 0 is treated as text and gets its missing final line
        // feed on decoding. Testing the count first also keeps back() away from the empty string.
        if (line_count > 0 && expected.back() != '\n') expected += '\n';
        EXPECT_EQ(read_all(outpath), expected) << content.size();
        struct stat st;
        stat(outpath.c_str(), &st);
        // The decoder gives the output the mode from the header; 0604 is unlikely to come from a
        // umask by chance.
        EXPECT_EQ(st.st_mode & 0777, 0604u);
        char rest[64] = "";
        EXPECT_NE(std::fgets(rest, sizeof rest, in), nullptr);
        EXPECT_STREQ(rest, "AFTER\n") << content.size();
        std::fclose(in);
    }
}

TEST(Embedded, DecoderStopsCleanlyOnShortOrDamagedInput) {
    std::string ones;
    // An exclamation mark is 33, so it decodes to 1, and four of them make the bytes 04 10 41.
    // Sixty give fifteen such groups, the 45 bytes that M announces.
    for (int i = 0; i < 15; ++i) ones += "\x04\x10\x41";
    struct Case {
        const char *what;
        std::string input;
        // A full line must be followed by another, so input that stops after one fails with 0, yet
        // its bytes are still written. A shorter line, an empty one or a zero length ends the data
        // with 1.
        int rc;
        // In #86)C the # stands for 3 bytes and the rest for 24, 22, 9 and 35, which pack into
        // abc. With the last two missing, 24, 22, 0, 0 give a, a backquote and a zero byte.
        std::string output;
    } cases[] = {
        {"input ends before the last line", "M" + std::string(60, '!') + "\n", 0, ones},
        {"a short line is the last", "#86)C\n", 1, "abc"},
        {"without its line feed", "#86)C", 1, "abc"},
        {"missing characters decode as 0", "#86\n", 1, std::string("a`\0", 3)},
        {"an empty line ends the data", "\n#86)C\n", 1, ""},
        {"a zero length ends the data", "`\n#86)C\n", 1, ""},
        {"no input at all", "", 0, ""},
    };
    for (Case &c : cases) {
        FILE *in = c.input.empty() ? std::fopen("/dev/null", "r") : reader(c.input);
        int rc = -1;
        long lines = 0;
        EXPECT_EQ(captured([&](FILE *o) { rc = copy_uudecode_fp(in, o, &lines); }), c.output) << c.what;
        EXPECT_EQ(rc, c.rc) << c.what;
        std::fclose(in);
    }
}

bool have(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(Embedded, AgreesWithTheSystemUuencodeTools) {
    if (!have("uuencode") || !have("uudecode")) GTEST_SKIP() << "uuencode/uudecode not installed";
    TempDir dir;
    // The sizes lie around the group of 3 and the line of 45 bytes, where padding and the closing
    // zero-length line change.
    for (size_t size : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 90u, 100u, 1000u, 4096u}) {
        std::string data = binary_bytes(size);
        std::string src = dir.write("data", data);

        // Ours encoded, theirs decoded: the body goes between their begin and end lines.
        FILE *in = std::fopen(src.c_str(), "r");
        std::string body = captured([&](FILE *out) { EXPECT_EQ(copy_uuencode_fp(in, out, nullptr), 1); });
        std::fclose(in);
        std::vector<std::string> body_lines = lines_of(body);
        // The encoder writes a zero-length line itself when the data fills its last line exactly.
        // For other sizes, and for empty data, one is added so that the system tool finds it
        // before end.
        bool ends_with_empty = !body_lines.empty() && (body_lines.back() == " " || body_lines.back() == "`");
        std::string wrapped = "begin 644 " + dir.path() + "/decoded\n" + body + (ends_with_empty ? "" : "`\n") + "end\n";
        dir.write("ours.uu", wrapped);
        ASSERT_EQ(std::system(("cd " + dir.path() + " && uudecode ours.uu").c_str()), 0) << size;
        EXPECT_EQ(read_all(dir.path() + "/decoded"), data) << size;

        // Theirs encoded, ours decoded.
        ASSERT_EQ(std::system(("uuencode " + src + " x > " + dir.path() + "/theirs.uu").c_str()), 0);
        std::string theirs = read_all(dir.path() + "/theirs.uu");
        // The begin line is cut off, since copy_uudecode_fp expects body lines. The end line may
        // stay, because decoding stops at the zero-length line before it.
        std::string lines_only = theirs.substr(theirs.find('\n') + 1);
        FILE *enc = reader(lines_only);
        std::string decoded = captured([&](FILE *out) { EXPECT_EQ(copy_uudecode_fp(enc, out, nullptr), 1); });
        std::fclose(enc);
        EXPECT_EQ(decoded, data) << size;
    }
}

}  // namespace
