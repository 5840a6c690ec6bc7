// The molfile command below the level of records: lines and words read, looked at, given back and
// written, and the record structure of files changed (cut after a record, records removed,
// structure-database files compacted).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "molfile_internal.h"
#include "io/tsbinrec.h"
#include "io/tstbase.h"


namespace molfile {
namespace {

// The text of a line without its line end.
std::string chopped(const char *line) {
    // Strips every trailing CR and LF but no other blanks: "C 1 \r\n" becomes "C 1 " and a bare
    // "\n" becomes an empty string.
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Sets the string as the command's result. Tcl copies the bytes by explicit length, so the
// caller's string may go out of scope afterwards and embedded NULs don't cut it short.
int result(Call &c, const std::string &s) {
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(s.data(), static_cast<int>(s.size())));
    return c.ok();
}

// getline and getword.
int readText(Call &c, bool word) {
    if (c.argc != 3 && c.argc != 4) return c.usage("bad subcommand arguments:", "filehandle [skiprecord]");
    if (!c.fi->readable) return c.error("cannot read from write-only file");
    int skip = 0;
    if (c.argc == 4 && Tcl_GetBoolean(c.ip, c.argv[3], &skip) != TCL_OK) return c.tclError();
    // Reading goes through the pointer returned here, which can be null, while the readable flag
    // is tested on c.fi itself.
    FileInfo *fi = TSgetRealFileInfoP(c.fi);
    const char *failure = word ? "word reader failed on molfile" : "line reader failed on molfile";
    if (!fi) return c.quoted(failure, c.argv[2], nullptr);
    std::string text;
    // Binary files have no separate word mode: getline and getword both take the next string, and
    // the skip flag goes to the reader instead of to TSskipFile. The string is heap memory owned
    // here, so it is copied and then freed.
    if (fi->fmt == FILE_TBIN) {
        char *s = TSreadBinaryFileString(fi, skip);
        if (!s) return c.quoted(failure, c.argv[2], nullptr);
        text = s;
        std::free(s);
        return result(c, text);
    }
    int len = 0, crossed = 0;
    char *got = word ? TSgetFileWord(&len, &crossed, " \t\n\r\v", nullptr, fi) : TSgetFileLine(&len, fi);
    if (!got) return c.quoted(failure, c.argv[2], nullptr);
    // The copy is taken before the skip below moves the file on, so the result doesn't depend on
    // the reader's buffer. Only lines need chopping; for words, CR and LF are among the separators
    // passed to the reader.
    text = word ? std::string(got) : chopped(got);
    if (skip) TSskipFile(fi, nullptr, 0, nullptr);
    return result(c, text);
}

int checkLine(Call &c) {
    if (c.argc != 3) return c.usage("bad subcommand arguments:", "filehandle");
    if (!c.fi->readable) return c.error("cannot read from write-only file");
    FileInfo *fi = TSgetRealFileInfoP(c.fi);
    int len = 0;
    // Read and given back at once: the line stays the next one to read.
    char *got = fi ? TSgetFileLine(&len, fi) : nullptr;
    if (!got) return c.quoted("checkline failed on molfile", c.argv[2], nullptr);
    const std::string text = chopped(got);
    // Two copies serve two ends: text is the chopped result, while line keeps all len bytes with
    // the line end, so that what is pushed back matches what was read.
    const std::string line(got, static_cast<size_t>(len));
    if (!TSpushFileLine(line.c_str(), fi, nullptr, len)) return c.quoted("checkline failed on molfile", c.argv[2], nullptr);
    return result(c, text);
}

int pushBack(Call &c) {
    if (c.argc != 4) return c.usage("bad subcommand arguments:", "filehandle string");
    if (!c.fi->readable) return c.error("cannot push back to write-only file");
    FileInfo *fi = TSgetRealFileInfoP(c.fi);
    std::string text = c.argv[3];
    // Pushed text must end its line: "abc" becomes "abc\n", an empty argument becomes a blank
    // line, and "abc\n" stays as it is. The empty test has to come first, since back() on an empty
    // string is undefined.
    if (text.empty() || text.back() != '\n') text += '\n';
    if (!fi || !TSpushFileLine(text.c_str(), fi, nullptr, -1))
        return c.quoted("pushback failed on molfile", c.argv[2], nullptr);
    Tcl_ResetResult(c.ip);
    return c.ok();
}

int putLine(Call &c) {
    if (!c.fi->writable) return c.error("cannot output to read-only file");
    FileInfo *fi = c.fi;
    // Binary files get all strings in one call, other formats one call per argument with no line
    // end added here. In the loop, a failure stops the rest, but earlier arguments have already
    // gone out. With no strings, nothing is written and the command succeeds.
    if (fi->fmt == FILE_TBIN) {
        if (c.argc > 3 && !TSwriteBinaryFileStrings(fi, c.argc - 3, c.argv + 3))
            return c.quoted("putline failed on molfile", c.argv[2], nullptr);
    } else {
        for (int i = 3; i < c.argc; ++i)
            if (!TSoutputString(fi, 0, c.argv[i])) return c.quoted("putline failed on molfile", c.argv[2], nullptr);
    }
    Tcl_ResetResult(c.ip);
    return c.ok();
}

int truncate(Call &c) {
    if (c.argc != 3 && c.argc != 4) return c.usage("bad subcommand arguments:", "filehandle [record]");
    if (!c.fi->rewindable) return c.error("file not rewindable");
    // Without an argument the cut comes after the record before the current one: a counter of 5
    // gives 4, and 1 gives 0. The guard keeps a counter of 0 from wrapping to a huge unsigned
    // number.
    unsigned long rec = c.fi->status.rc > 0 ? c.fi->status.rc - 1 : 0;
    if (c.argc == 4 && !Tcl_GetUnsignedLong(c.ip, c.argv[3], 1, &rec)) return c.tclError();
    if (!TStruncFile(c.fi, rec, sink())) return c.error("failed to truncate file");
    Tcl_ResetResult(c.ip);
    return c.ok();
}

// Records removed by number: only structure-database files, whose own layer rewrites them.
int deleteRecords(Call &c) {
    if (!c.fi->writable) return c.error("cannot delete on read-only file");
    FileInfo *fi = c.fi;
    if (fi->fmt != FILE_TBASE) return c.error("record deletion currently only supported for Tavrix/Base file format");
    // All numbers are parsed before the file is touched, so one bad argument fails the command
    // with nothing deleted.
    std::vector<unsigned long> recs;
    for (int i = 3; i < c.argc; ++i) {
        unsigned long r = 0;
        if (!Tcl_GetUnsignedLong(c.ip, c.argv[i], 0, &r)) return c.tclError();
        recs.push_back(r);
    }
    // A negative return means failure; zero or more is the count handed back to the script.
    const long removed = TSdeleteTbaseRecords(fi, recs.data(), static_cast<int>(recs.size()), sink());
    if (removed < 0) return c.failed();
    Tcl_SetObjResult(c.ip, Tcl_NewLongObj(removed));
    return c.ok();
}

int reorganize(Call &c) {
    if (!c.fi->writable) return c.error("cannot reorganize read-only file");
    if (c.fi->fmt != FILE_TBASE)
        return c.error("record reorganization currently only supported for Tavrix/Base file format");
    if (!TSreorganizeTbaseFile(c.fi, sink())) return c.failed();
    Tcl_ResetResult(c.ip);
    return c.ok();
}

}  // namespace

// The return value only tells whether sub was recognised; success or failure of the command itself
// is in *rc, which stays untouched on false. The handlers use c.fi and argv[2] unchecked, so the
// caller must have resolved the file handle first.
bool lineCommand(Call &c, const std::string &sub, int *rc) {
    if (sub == "getline") *rc = readText(c, false);
    else if (sub == "getword") *rc = readText(c, true);
    else if (sub == "checkline") *rc = checkLine(c);
    else if (sub == "pushback") *rc = pushBack(c);
    else if (sub == "putline") *rc = putLine(c);
    else if (sub == "truncate") *rc = truncate(c);
    else if (sub == "delete") *rc = deleteRecords(c);
    else if (sub == "reorganize" || sub == "reorg") *rc = reorganize(c);
    else return false;
    return true;
}

}  // namespace molfile
