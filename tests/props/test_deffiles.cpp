// Definition files and the definition lifecycle: every keyword kind of the tables written and
// read back, whole definitions with biographies, documents, filters, embedded files and Tcl
// procedures through files, the reader's syntax rules, code from untrusted origins, file modes,
// carriage-return files, and creating, replacing, instancing, copying and deleting definitions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvor.h"
#include "objects/tsfilebuf.h"
#include "objects/tsfileutil.h"
#include "support/registry_env.h"
#include "support/tcl_env.h"

// The silent Tcl commands that deletion sends, recorded instead of evaluated.
namespace {
// The list only grows: every command sent through the hook below is appended, also by deletions in
// other tests. A test that inspects it has to clear it right before the deletion it is interested
// in.
std::vector<std::string> silent_commands;
}
// Defined with C linkage and outside the unnamed namespace so that callers elsewhere in the
// program link to it. A null command is stored as an empty string, because building a std::string
// from null is undefined. It returns 1 without evaluating anything.
extern "C" int TSsilentTclCmd(const char *cmd, int) {
    silent_commands.emplace_back(cmd ? cmd : "");
    return 1;
}

namespace {

// Whether the procedure table holds a procedure of that name (the procedure writer finds it).
bool procKnown(const char *name) {
    // The written text goes to a temporary file and is thrown away; only the writer's return value
    // counts, where 0 means that it found no procedure of that name.
    FILE *fp = tmpfile();
    bool known = TSwriteTclProcedure(fp, name, 0, nullptr) != 0;
    fclose(fp);
    return known;
}

// A PropCode can carry either a numeric id or a pointer to a name, and the library tells them
// apart. Here the name pointer is passed; other tests pass E_COMMENT or a pid through the same
// parameter. The result is null when no definition has the name, which the deletion tests rely on.
PropStaticP find(const char *name) { return TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0); }

// A file of the given text in the temporary directory, removed with the object.
struct TextFile {
    // Full path including the suffix. Tests also reopen it for writing, so an object made with an
    // empty text serves as a reserved output file.
    std::string path;
    explicit TextFile(const std::string &text, const char *suffix = ".prp") {
        // Has to be a writable array, since mkstemp overwrites the six X characters in place.
        char templ[] = "/tmp/kvor_defXXXXXX";
        int fd = mkstemp(templ);
        close(fd);
        // mkstemp creates a file under the bare name, but the wanted name carries a suffix, so the
        // bare file is dropped and only its unique name is used: /tmp/kvor_defAb12Cd becomes
        // /tmp/kvor_defAb12Cd.prp.
        unlink(templ);
        path = std::string(templ) + suffix;
        FILE *fp = fopen(path.c_str(), "w");
        fputs(text.c_str(), fp);
        fclose(fp);
    }
    // Runs on scope exit, so the file also disappears when a failed ASSERT leaves the test early.
    ~TextFile() { unlink(path.c_str()); }
};

// Returns the whole file as a string. A file that cannot be opened gives an empty string, the same
// result as an empty file, so callers that care must check for existence separately.
std::string slurp(const std::string &path) {
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp) return {};
    std::string out;
    // Must be an int: with a char, the byte 0xFF could not be told from EOF, or EOF would never be
    // matched.
    int c;
    while ((c = fgetc(fp)) != EOF) out += static_cast<char>(c);
    fclose(fp);
    return out;
}

// Writes a record with the table, then reads it into a fresh record: the reader's result.
int roundTrip(IOdesc *table, void *src, void *dst, int mode = 2, std::string *text = nullptr) {
    FILE *fp = tmpfile();
    int lines = 0;
    EXPECT_EQ(TSwriteWithIOTable(fp, table, src, 0, mode, &lines), 1);
    if (text) {
        rewind(fp);
        text->clear();
        int c;
        while ((c = fgetc(fp)) != EOF) *text += static_cast<char>(c);
    }
    rewind(fp);
    FileInfo fi;
    // Only the stream is filled in; every other member has to be zero rather than stack garbage,
    // because the reader receives the whole structure.
    memset(&fi, 0, sizeof fi);
    fi.fp = fp;
    int read = 0;
    int r = TSreadWithIOTable(&fi, table, dst, &read, nullptr, nullptr, nullptr);
    // The reader must consume exactly as many lines as the writer reported. This catches a keyword
    // whose block is read too short or too far even when the compared field happens to be right.
    EXPECT_EQ(read, lines);
    fclose(fp);
    return r;
}

// Reads text through a table into record: the reader's result.
int readText(IOdesc *table, void *record, const std::string &text, int *linecount = nullptr,
             ErrorFuncP errf = nullptr) {
    FILE *fp = tmpfile();
    fputs(text.c_str(), fp);
    rewind(fp);
    FileInfo fi;
    memset(&fi, 0, sizeof fi);
    fi.fp = fp;
    int r = TSreadWithIOTable(&fi, table, record, linecount, nullptr, nullptr, errf);
    fclose(fp);
    return r;
}

// Records the codes reported through a sink.
std::vector<int> reported;
// Keeps just the number of the message row and ignores the arguments for its text, so tests
// compare error codes and do not depend on wording.
int record_error(ErrorFuncP, ErrorTxtP row, va_list) {
    reported.push_back(row->num);
    return 0;
}
// Passed by address as the error sink; it has static lifetime, so the pointer stays valid for any
// call in this program's tests.
ErrorFunc recorder{record_error, ABORT_ABORT, OUTPUT_ALL};

// Holds a record that belongs to the test alone and is never entered in the property list. The
// argument 1 asks for the variant that owns its texts and starts with default ones, as
// AllocationDefaults shows.
struct Owned {
    PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
    ~Owned() { TSfreePropDefinition(ps); }
};

// Two filters in free rows of the filter table for filter lists.
void ensureFilters() {
    // The rows and their texts stay for the rest of the process. A row whose recog is already set
    // is skipped, so repeated calls neither allocate again nor change pointers that records hold
    // into the table.
    for (int row : {190, 191}) {
        PropFilter &f = filtertab[row];
        if (f.recog) continue;
        f.recog = strdup(row == 190 ? "tfilta,tfa" : "tfiltb");
        f.bio.name = strdup(row == 190 ? "Test Filter A" : "Test Filter B");
    }
}

// Builds the procedure text with fixed parameters a and b, for example "proc full_merge { a b }
// {", then the body, then "}". The function has to return void because ASSERT_EQ needs that, and a
// failed ASSERT leaves only this function: the caller carries on.
void defineProc(const char *name, const char *body) {
    std::string text = std::string("proc ") + name + " { a b } {\n" + body + "\n}\n";
    FILE *fp = tmpfile();
    fputs(text.c_str(), fp);
    rewind(fp);
    ASSERT_EQ(TSreadTclProcedureFromFile(nullptr, fp, nullptr), 1);
    fclose(fp);
}

// ---- Keyword kinds: one table of cases ----

struct KindCase {
    // Shown by SCOPED_TRACE, so that a failure in the shared loop names its case.
    const char *what;
    // Changes one aspect of a freshly allocated source record before it is written.
    std::function<void(pstatic *)> set;
    // Receives the source first and the record read back second. Some cases compare the two,
    // others check the second against the expected constant, which also notices a source that was
    // altered by writing.
    std::function<bool(const pstatic *, const pstatic *)> same;
};

// Several cases use values away from the allocation defaults, such as port 0 against 16520,
// precision 7 against 4 and width 3 against 1. A keyword that was not written or was ignored on
// reading would leave the default in place and fail the comparison.
TEST(KeywordKinds, EveryPropertyKindReadsBackAsWritten) {
    ensureFilters();
    const std::vector<KindCase> cases = {
        {"IO_LONG0 regid", [](pstatic *p) { p->bio.regid = 4711; },
         [](const pstatic *a, const pstatic *b) { return a->bio.regid == b->bio.regid; }},
        {"IO_ZSTRING quoted name", [](pstatic *p) { strrpl(&p->bio.name, "E_TEST_KIND"); },
         [](const pstatic *a, const pstatic *b) { return !strcmp(a->bio.name, b->bio.name); }},
        {"IO_ZSTRING with blanks", [](pstatic *p) { strrpl(&p->pdesc, "a long; description, with: separators"); },
         [](const pstatic *a, const pstatic *b) { return !strcmp(a->pdesc, b->pdesc); }},
        {"IO_TBOOL viareference", [](pstatic *p) { p->pstatus |= PSTAT_VIAREFERENCE; },
         [](const pstatic *a, const pstatic *b) {
             // The flag shares one word with the ownership bit. Reading the boolean must set its
             // own bit and leave PSTAT_OWNED standing, so both bits and the whole word are
             // checked.
             return (b->pstatus & PSTAT_VIAREFERENCE) && (b->pstatus & PSTAT_OWNED) && (a->pstatus == b->pstatus);
         }},
        {"IO_DATE", [](pstatic *p) { p->bio.date = 1700000000u; },
         [](const pstatic *a, const pstatic *b) { return a->bio.date == b->bio.date; }},
        {"IO_ENUM outmode", [](pstatic *p) { p->outputmode = P_OUT_YES; },
         [](const pstatic *a, const pstatic *b) { return b->outputmode == P_OUT_YES; }},
        {"IO_SHORT", [](pstatic *p) { p->outputlevel = -3; },
         [](const pstatic *a, const pstatic *b) { return b->outputlevel == -3; }},
        {"IO_VALTYPE", [](pstatic *p) { p->pvtype = P_DVEC; },
         [](const pstatic *a, const pstatic *b) { return b->pvtype == P_DVEC; }},
        {"IO_ORENUM invalidation", [](pstatic *p) { p->pinvalmode = 0x1 | 0x2 | 0x400; },
         [](const pstatic *a, const pstatic *b) { return b->pinvalmode == a->pinvalmode; }},
        {"IO_ORENUM empty set", [](pstatic *p) { p->pinvalmode = 0; },
         [](const pstatic *a, const pstatic *b) { return b->pinvalmode == 0; }},
        {"IO_ENUM attachment", [](pstatic *p) { p->pattach = P_SPHERE; },
         [](const pstatic *a, const pstatic *b) { return b->pattach == P_SPHERE; }},
        {"IO_INT1 width 3", [](pstatic *p) { p->pwidth = 3; },
         [](const pstatic *a, const pstatic *b) { return b->pwidth == 3; }},
        {"IO_FILTER two filters", [](pstatic *p) { p->pfilter[0] = &filtertab[190]; p->pfilter[1] = &filtertab[191]; },
         [](const pstatic *a, const pstatic *b) { return b->pfilter[0] == &filtertab[190] && b->pfilter[1] == &filtertab[191] && !b->pfilter[2]; }},
        {"IO_INT2 precision 7", [](pstatic *p) { p->precision = 7; },
         [](const pstatic *a, const pstatic *b) { return b->precision == 7; }},
        {"IO_ORENUM flags", [](pstatic *p) { p->pflags = PFLAG_TRUSTED | PFLAG_NOMINMAX | PFLAG_TIMING; },
         [](const pstatic *a, const pstatic *b) { return b->pflags == a->pflags; }},
        {"IO_INT10 timeout", [](pstatic *p) { p->ptimeout = 99; },
         [](const pstatic *a, const pstatic *b) { return b->ptimeout == 99; }},
        {"IO_INT port", [](pstatic *p) { p->port = 0; },
         [](const pstatic *a, const pstatic *b) { return b->port == 0; }},
        {"IO_ENUM access", [](pstatic *p) { p->paccess = PA_REGISTERED; },
         [](const pstatic *a, const pstatic *b) { return b->paccess == PA_REGISTERED; }},
        {"IO_MAYBETCL as string", [](pstatic *p) { p->pftype = PF_C; strrpl(&p->pfuncname, "compute_it"); },
         [](const pstatic *a, const pstatic *b) { return b->pftype == PF_C && !strcmp(b->pfuncname, "compute_it"); }},
        {"IO_TCL names", [](pstatic *p) { strrpl(&p->vfuncname, "check_a check_b"); },
         [](const pstatic *a, const pstatic *b) { return !strcmp(b->vfuncname, "check_a check_b"); }},
        {"IO_ENUM logmode", [](pstatic *p) { p->plogmode = PLOG_FILEA; },
         [](const pstatic *a, const pstatic *b) { return b->plogmode == PLOG_FILEA; }},
        {"IO_MULTIDOC one block", [](pstatic *p) {
             // On a fresh record this yields slot 0, the one the comparison looks at. The slot is
             // dynamized before any strrpl, so that its texts are owned by the record when they
             // are replaced.
             int i = TSfindFreeDocumentationSlot(p->doc);
             TSdynamizeDocumentationSlot(p->doc, i);
             p->doc[i].filetype = DOC_UNIXFILE;
             p->doc[i].doctype = DOC_HTML;
             p->doc[i].doccontent = DOC_RESULTS;
             strrpl(&p->doc[i].filename, "/usr/share/doc/x.html");
             strrpl(&p->doc[i].bio.name, "Results page");
             strrpl(&p->doc[i].keywords, "alpha beta");
             // Copied into the slot with a length limit, unlike the other texts, which strrpl
             // replaces through their pointers.
             strnzcpy(p->doc[i].id.database, "docs", DBID_NAMELEN);
             p->doc[i].id.dbport = 5432;
             p->doc[i].oid = 77;
         },
         [](const pstatic *a, const pstatic *b) {
             const Documentation &d = b->doc[0];
             // Besides the fields, the check demands that slot 1 is still DOC_INVALID: one written
             // block must fill one slot and not more.
             return d.filetype == DOC_UNIXFILE && d.doctype == DOC_HTML && d.doccontent == DOC_RESULTS &&
                    !strcmp(d.filename, "/usr/share/doc/x.html") && !strcmp(d.bio.name, "Results page") &&
                    !strcmp(d.keywords, "alpha beta") && !strcmp(d.id.database, "docs") && d.id.dbport == 5432 &&
                    d.oid == 77 && b->doc[1].filetype == DOC_INVALID;
         }},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new pair for each case, so no field set by an earlier case can hide a failure in a
        // later one.
        Owned src, dst;
        c.set(src.ps);
        EXPECT_EQ(roundTrip(io_property, src.ps, dst.ps), 0);
        EXPECT_TRUE(c.same(src.ps, dst.ps));
    }
}

// These records live on the stack and are zeroed instead of allocated, so the test releases their
// texts itself and does not free the structures.
TEST(KeywordKinds, FilterToolAndDocumentRecords) {
    // filter record: enumerations, the property by qualified name, the values
    PropFilter f{}, g{};
    f.foperator = FILTER_RANGE;
    f.fmode = FILTER_NEIGHBORS_SOME;
    f.fattach = P_BOND;
    f.fcode = A_XY;
    f.bio.name = strdup("My Range");
    f.bio.regid = 2001;
    f.recog = strdup("myrange,mr");
    f.string_fv1 = strdup("1.5");
    f.string_fv2 = strdup("2.5");
    std::string text;
    EXPECT_EQ(roundTrip(io_filter, &f, &g, 2, &text), 0);
    // The numeric property code goes to the file as a qualified name, with the registry number
    // after the "#". The fcode check further down proves that this name leads back to the same id.
    EXPECT_NE(text.find("PROPERTY A_XY#50"), std::string::npos) << text;
    EXPECT_EQ(g.foperator, FILTER_RANGE);
    EXPECT_EQ(g.fmode, FILTER_NEIGHBORS_SOME);
    EXPECT_EQ(g.fattach, P_BOND);
    EXPECT_EQ(g.fcode, static_cast<uint32_t>(A_XY));
    EXPECT_STREQ(g.recog, "myrange,mr");
    EXPECT_STREQ(g.string_fv2, "2.5");
    // The third value was never set, and it must come back as null rather than as an empty text.
    EXPECT_EQ(g.string_fv3, nullptr);
    EXPECT_EQ(g.bio.regid, 2001);
    // Both records own separate copies by now, so each is released once. The unset string_fv3 is
    // null, for which free does nothing.
    for (PropFilter *p : {&f, &g}) {
        TSfreeBiography(&p->bio, 1);
        free(p->recog), free(p->string_fv1), free(p->string_fv2), free(p->string_fv3);
    }
    // tool record: sets, false-only and true-only flags, booleans
    ToolInfo t{}, u{};
    t.bio.name = strdup("mytool");
    t.accepts = 0x1 | 0x4;
    t.inittype = 0x2;
    // A flag that is on by default and appears in the file only to be switched off. It is paired
    // with the preset of 1 in the target below.
    t.errorinterrupt = 0;
    t.drain = 1;
    t.gui = 1;
    t.reqprops = strdup("A_XY E_NAME");
    // The target starts with the opposite value. If it started at 0, the later check would pass
    // even if the reader ignored the keyword.
    u.errorinterrupt = 1;
    EXPECT_EQ(roundTrip(io_tool, &t, &u), 0);
    EXPECT_STREQ(u.bio.name, "mytool");
    EXPECT_EQ(u.accepts, t.accepts);
    EXPECT_EQ(u.inittype, 0x2u);
    EXPECT_EQ(u.errorinterrupt, 0);
    EXPECT_EQ(u.drain, 1);
    EXPECT_EQ(u.gui, 1);
    EXPECT_STREQ(u.reqprops, "A_XY E_NAME");
    for (ToolInfo *p : {&t, &u}) {
        TSfreeBiography(&p->bio, 1);
        free(p->reqprops);
    }
}

// Mode 0 is the terse form of the table writer. The unit is set in the source on purpose: it must
// appear neither in the text nor in the target. Comparing the complete text also fixes the order,
// with REGID ahead of NAME.
TEST(KeywordKinds, LevelZeroWritesOnlyTheAlwaysRows) {
    Owned src;
    strrpl(&src.ps->bio.name, "E_LEVEL0");
    src.ps->bio.regid = 1234;
    strrpl(&src.ps->punit, "kg");
    std::string text;
    Owned dst;
    EXPECT_EQ(roundTrip(io_property, src.ps, dst.ps, 0, &text), 0);
    EXPECT_EQ(text, "REGID 1234\nNAME E_LEVEL0\n");
    EXPECT_EQ(dst.ps->punit, nullptr);
}

// ---- Reader syntax ----

TEST(ReaderSyntax, EdgeCasesOfTheFileSyntax) {
    {
        Owned r;
        // Preset so that the word NULL has something to clear; a fresh record has no unit, and the
        // test would then prove nothing.
        strrpl(&r.ps->punit, "m");
        // The quotes and the blanks around the value are not part of the name, and an unquoted
        // NULL stands for a null pointer instead of a four-letter text.
        EXPECT_EQ(readText(io_property, r.ps, "NAME   \"E_QUOTED\"  \nUNIT NULL\n"), 0);
        EXPECT_STREQ(r.ps->bio.name, "E_QUOTED");
        EXPECT_EQ(r.ps->punit, nullptr);
    }
    {
        // "---" as the first line is no separator; later it ends the record with 1
        Owned r;
        int lines = 0;
        EXPECT_EQ(readText(io_property, r.ps, "---\nNAME E_A\n-----\nNAME E_B\n", &lines), 1);
        EXPECT_STREQ(r.ps->bio.name, "E_A");
        // The count covers the leading dashes, the NAME line and the separator itself. The fourth
        // line stays unread in the stream, which is what lets the next record begin there.
        EXPECT_EQ(lines, 3);
    }
    {
        // an empty line ends the record; WIDTH missing leaves the field
        Owned r;
        // Differs from the default width of 1, so the check can tell an untouched field from one
        // reset to its default.
        r.ps->pwidth = 5;
        EXPECT_EQ(readText(io_property, r.ps, "NAME E_A\n\nNAME E_B\n"), 0);
        EXPECT_STREQ(r.ps->bio.name, "E_A");
        EXPECT_EQ(r.ps->pwidth, 5);
    }
    {
        Owned r;
        // The unknown keyword and the comment are passed over and UNIT behind them is still read.
        // The flag set replaces the old one instead of adding to it: PFLAG_PORTABLE, present after
        // allocation, is absent from the expected value.
        EXPECT_EQ(readText(io_property, r.ps, "FLAGS trusted|nominmax\nNOSUCHKEY 12\n# comment\nUNIT s\n"), 0);
        EXPECT_EQ(r.ps->pflags, PFLAG_TRUSTED | PFLAG_NOMINMAX);
        EXPECT_STREQ(r.ps->punit, "s");
    }
    struct Bad {
        const char *text;
        int code;
        long line;
    };
    // Each text must make the reader fail with -1 and report exactly once. An unknown word in an
    // enumeration or flag set and a number that does not parse both give 184, while an unknown
    // value type has its own code, 190.
    for (const Bad &b : {Bad{"NAME E_A\nFLAGS trusted|bogus\n", 184, 2}, Bad{"OUTMODE loud\n", 184, 1},
                         Bad{"UNIT x\nVALTYPE P_NOSUCHTYPE\n", 190, 0},
                         Bad{"OUTLEVEL many\n", 184, 1}}) {
        SCOPED_TRACE(b.text);
        Owned r;
        reported.clear();
        int lines = 0;
        EXPECT_EQ(readText(io_property, r.ps, b.text, &lines, &recorder), -1);
        // An ASSERT, since the next line indexes the vector and must not run when nothing was
        // reported.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], b.code);
    }
    {
        // a line holding only a carriage return ends the record like an empty line
        Owned r;
        // Carriage returns are also stripped from the ends of values: the name compares equal to
        // plain "E_CR". The UNIT line lies behind the end of the record and has no effect.
        EXPECT_EQ(readText(io_property, r.ps, "NAME E_CR\r\n\r\nUNIT no\r\n"), 0);
        EXPECT_STREQ(r.ps->bio.name, "E_CR");
        EXPECT_EQ(r.ps->punit, nullptr);
    }
    {
        // a filter file's unknown keyword is skipped too
        PropFilter f{};
        // An unquoted name runs to the end of its line, blanks included. The operator is given by
        // its symbol, which the reader maps to the enumeration value.
        EXPECT_EQ(readText(io_filter, &f, "NAME X Filter\nCOLOUR red\nOPERATOR >\n"), 0);
        EXPECT_STREQ(f.bio.name, "X Filter");
        EXPECT_EQ(f.foperator, FILTER_LARGER);
        // The name is the only text this input allocates, and the zeroed record on the stack has
        // no owner that would release it.
        free(f.bio.name);
    }
}

// The block that finds no free slot still has to be consumed up to its closing brace. If it were
// not, its inner NAME line would be taken as the property's name or UNIT would be lost, which the
// check for "after" guards against.
TEST(ReaderSyntax, ElevenDocumentationBlocksKeepTen) {
    std::string text = "NAME E_DOCS\n";
    for (int i = 0; i < 11; i++)
        text += "DOCUMENTATION {\n\tFILETYPE file\n\tNAME Doc" + std::to_string(i) + "\n}\n";
    text += "UNIT after\n";
    Owned r;
    EXPECT_EQ(readText(io_property, r.ps, text), 0);
    // Blocks fill the slots in file order, so slot 0 holds Doc0 and so on; the last block, Doc10,
    // is the one dropped.
    for (int i = 0; i < DOC_SLOTS; i++) EXPECT_STREQ(r.ps->doc[i].bio.name, ("Doc" + std::to_string(i)).c_str());
    EXPECT_EQ(TSfindFreeDocumentationSlot(r.ps->doc), -1);
    EXPECT_STREQ(r.ps->punit, "after");
    // a block that names no file type leaves its slot free; what it read is released on reuse
    Owned u;
    // Without a FILETYPE the first block leaves slot 0 marked free, so the second block lands in
    // it. The keyword "k" of the first must be gone, otherwise the second document would appear to
    // have keywords it never named.
    EXPECT_EQ(readText(io_property, u.ps, "DOCUMENTATION {\nNAME untyped\nKEYWORDS k\n}\nDOCUMENTATION {\nFILETYPE file\nNAME typed\n}\n"), 0);
    EXPECT_STREQ(u.ps->doc[0].bio.name, "typed");
    EXPECT_EQ(u.ps->doc[0].keywords, nullptr);
    EXPECT_EQ(TSfindFreeDocumentationSlot(u.ps->doc), 1);
    // a block without a title gets one
    Owned t;
    EXPECT_EQ(readText(io_property, t.ps, "DOCUMENTATION {\nFILETYPE file\n}\n"), 0);
    EXPECT_STREQ(t.ps->doc[0].bio.name, "(no title)");
}

// The number after the function name says how many procedures follow. The reader takes that many
// from the same stream and resumes keyword reading behind the closing brace, hence UNIT is found.
// The line count includes the procedure: two keyword lines, three procedure lines and UNIT make 6.
TEST(ReaderSyntax, TclFunctionNameWithOneProcedure) {
    Owned r;
    int lines = 0;
    EXPECT_EQ(readText(io_property, r.ps,
                       "FUNCTYPE tcl\nFUNCNAME tcl_fn_one 1\nproc tcl_fn_one { ep } {\n\treturn [list 1 2]\n}\nUNIT u\n",
                       &lines),
              0);
    EXPECT_STREQ(r.ps->pfuncname, "tcl_fn_one");
    EXPECT_TRUE(procKnown("tcl_fn_one"));
    EXPECT_STREQ(r.ps->punit, "u");
    EXPECT_EQ(lines, 6);
}

// ---- Whole definitions through files ----

// A definition with every kind of field filled.
PropStaticP makeFull(const char *name, const std::string &auxfile) {
    ensureFilters();
    defineProc("full_compute", "\treturn [expr {$a + $b}]");
    defineProc("full_merge", "\treturn 0");
    // The nested braces make sure that the procedure reader matches braces instead of stopping at
    // the first closing one.
    defineProc("full_check", "\tif {$a} {\n\t\treturn 1\n\t}\n\treturn 0");
    PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
    strrpl(&ps->bio.name, name);
    // Above 999, because smaller registry numbers are read from files as 0 and would break the
    // field comparison.
    ps->bio.regid = 50123;
    strrpl(&ps->bio.author, "Ann Author");
    strrpl(&ps->bio.email, "ann@example.org");
    strrpl(&ps->bio.version, "2.1");
    ps->bio.date = 1600000000u;
    strrpl(&ps->bio.comment, "made for the test");
    strrpl(&ps->bio.md5, "0123456789ABCDEF0123456789ABCDEF");
    strrpl(&ps->bio.pubkey, "PUBKEY-TEXT");
    strrpl(&ps->bio.signature, "SIG");
    strrpl(&ps->punit, "kJ/mol");
    strrpl(&ps->pdesc, "A full definition");
    ps->outputmode = P_OUT_YES;
    ps->outputlevel = 2;
    strrpl(&ps->pkey, "FULLKEY");
    strrpl(&ps->pcextag, "CEX");
    strrpl(&ps->pcmltag, "cml:full");
    strrpl(&ps->pmenuname, "Full");
    strrpl(&ps->porigname, "orig");
    strrpl(&ps->pmagic, "-1");
    strrpl(&ps->pdefault, "0");
    ps->pvtype = P_INT;
    ps->pinvalmode = 0x3;
    strrpl(&ps->pdepend, "A_XY E_NAME");
    strrpl(&ps->prequired, "E_NATOMS");
    strrpl(&ps->phelpful, "E_WEIGHT");
    strrpl(&ps->pwindfall, "E_FORMULA");
    strrpl(&ps->penum, "a:b:c");
    ps->pattach = P_ENS;
    ps->pwidth = 2;
    ps->pfilter[0] = &filtertab[191];
    ps->pcost = 7;
    strrpl(&ps->profile, "profile text");
    ps->precision = 6;
    ps->pflags = PFLAG_PORTABLE | PFLAG_EXPORT;
    ps->ptimeout = 30;
    strrpl(&ps->host, "compute.example.org");
    ps->port = 7000;
    ps->paccess = PA_LOCAL;
    ps->pftype = PF_TCLSCRIPT;
    strrpl(&ps->pfuncname, "full_compute");
    strrpl(&ps->mfuncname, "full_merge");
    strrpl(&ps->vfuncname, "full_check");
    // The tests that send this record through a file reset the field to null before writing; the
    // copy test keeps it.
    strrpl(&ps->pfuncofile, "fullmod.so");
    // The record holds only a path here. On writing, the contents of that file are embedded in the
    // definition, and reading creates a new file, so paths must not be compared after a round
    // trip.
    strrpl(&ps->pauxdata, auxfile.c_str());
    ps->plogmode = PLOG_FILEW;
    strrpl(&ps->plogfile, "full.log");
    strrpl(&ps->literature, "J. Test 1 (2000)");
    strrpl(&ps->parameters, "p1 p2");
    strrpl(&ps->default_parameters, "1 2");
    for (int i = 0; i < 2; i++) {
        // Each slot is dynamized before its texts are set. The two slots get different file types
        // so that a mix-up of their order would be noticed.
        TSdynamizeDocumentationSlot(ps->doc, i);
        ps->doc[i].filetype = i ? DOC_DBTUPLE : DOC_UNIXFILE;
        ps->doc[i].doccontent = DOC_OVERVIEW;
        strrpl(&ps->doc[i].bio.name, i ? "Second" : "First");
        strrpl(&ps->doc[i].filename, "/usr/share/doc/full.txt");
    }
    return ps;
}

// Compares the fields a definition file carries, using EXPECT so that one run lists all
// differences. Identity such as pid, instance and file is left out, as are pflags, ptimeout, the
// documents and the embedded files, which callers check on their own where they matter. With code
// false, the three function names are skipped.
void expectSameDefinition(const pstatic *a, const pstatic *b, bool code = true) {
    // Null is mapped to a marker text, so null and an empty string count as different here.
    auto s = [](const char *x, const char *y) { return std::string(x ? x : "<null>") == std::string(y ? y : "<null>"); };
    EXPECT_TRUE(s(a->bio.name, b->bio.name));
    EXPECT_EQ(a->bio.regid, b->bio.regid);
    // Iterating over member pointers keeps the list of texts in one place; a new text member has
    // to be added to it or it goes unchecked.
    for (auto f : {&Biography::author, &Biography::email, &Biography::version, &Biography::comment, &Biography::md5,
                   &Biography::pubkey, &Biography::signature})
        EXPECT_TRUE(s(a->bio.*f, b->bio.*f)) << (a->bio.*f ? a->bio.*f : "null");
    EXPECT_EQ(a->bio.date, b->bio.date);
    for (auto f : {&pstatic::punit, &pstatic::pdesc, &pstatic::pkey, &pstatic::pcextag, &pstatic::pcmltag,
                   &pstatic::pmenuname, &pstatic::porigname, &pstatic::pmagic, &pstatic::pdefault, &pstatic::pdepend,
                   &pstatic::prequired, &pstatic::phelpful, &pstatic::pwindfall, &pstatic::penum, &pstatic::profile,
                   &pstatic::host, &pstatic::plogfile, &pstatic::literature, &pstatic::parameters, &pstatic::structure})
        EXPECT_TRUE(s(a->*f, b->*f)) << (a->*f ? a->*f : "null") << " vs " << (b->*f ? b->*f : "null");
    EXPECT_EQ(a->outputmode, b->outputmode);
    EXPECT_EQ(a->outputlevel, b->outputlevel);
    EXPECT_EQ(a->pvtype, b->pvtype);
    EXPECT_EQ(a->pinvalmode, b->pinvalmode);
    EXPECT_EQ(a->pattach, b->pattach);
    EXPECT_EQ(a->pwidth, b->pwidth);
    // Filters are compared by address, since both records are expected to point into the same
    // filter table.
    for (int i = 0; i < PROP_FILTERS; i++) EXPECT_EQ(a->pfilter[i], b->pfilter[i]);
    EXPECT_EQ(a->pcost, b->pcost);
    EXPECT_EQ(a->precision, b->precision);
    EXPECT_EQ(a->pftype, b->pftype);
    EXPECT_EQ(a->port, b->port);
    EXPECT_EQ(a->paccess, b->paccess);
    EXPECT_EQ(a->plogmode, b->plogmode);
    if (code) {
        EXPECT_TRUE(s(a->pfuncname, b->pfuncname));
        EXPECT_TRUE(s(a->mfuncname, b->mfuncname));
        EXPECT_TRUE(s(a->vfuncname, b->vfuncname));
    }
}

TEST(DefinitionFiles, WrittenDefinitionReadsBackFieldByField) {
    TextFile aux("line one\nline two\n", ".dat");
    PropStaticP src = makeFull("E_FULL_FILE", aux.path);
    strrpl(&src->pfuncofile, nullptr);
    TextFile out("");
    FILE *fp = fopen(out.path.c_str(), "w");
    ASSERT_EQ(TSwritePropdef(src, fp, 0), 1);
    fclose(fp);
    std::string text = slurp(out.path);
    // The header comment must be the very first thing in the file, and it contains the phrase that
    // the file check and the reader look for; the auxiliary file without it is rejected below.
    EXPECT_EQ(text.find("# "), 0u);
    EXPECT_NE(text.find("Property Definition"), std::string::npos);
    EXPECT_NE(text.find("FUNCNAME full_compute 1\nproc full_compute { a b } {"), std::string::npos) << text;
    EXPECT_EQ(TSfileIsProperty(out.path.c_str()), 1);
    EXPECT_EQ(TSfileIsProperty(aux.path.c_str()), 0);
    // The return value is the number of definitions read and registered, here 1.
    EXPECT_EQ(TSreadPropDefinitionFile(nullptr, out.path.c_str(), 0, nullptr), 1);
    PropStaticP back = find("E_FULL_FILE");
    ASSERT_NE(back, nullptr);
    expectSameDefinition(src, back);
    EXPECT_STREQ(back->file, out.path.c_str());
    EXPECT_EQ(back->pbuiltin, 0);
    EXPECT_STREQ(back->doc[0].bio.name, "First");
    EXPECT_EQ(back->doc[1].filetype, DOC_DBTUPLE);
    // the embedded file arrives as a new temporary file with the same contents
    ASSERT_NE(back->pauxdata, nullptr);
    EXPECT_STRNE(back->pauxdata, aux.path.c_str());
    EXPECT_EQ(slurp(back->pauxdata), "line one\nline two\n");
    // dependencies resolved to ids
    ASSERT_EQ(back->ndep, 2);
    EXPECT_EQ(back->deps[0], static_cast<uint32_t>(A_XY));
    // Copied as a string because the deletion releases the record together with its path, while
    // the path is still needed to see that the file is gone.
    std::string aux_copy = back->pauxdata;
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_FULL_FILE"), nullptr);
    EXPECT_NE(access(aux_copy.c_str(), F_OK), 0) << "the temporary copy goes with the definition";
    // The source was never registered and is a different record from the one deleted by name, so
    // it needs its own release.
    TSfreePropDefinition(src);
}

// All records go into a single file, so this also tests that the reader finds where one ends and
// the next starts. Rows of the value type table that are not official or have no name are skipped.
TEST(DefinitionFiles, ADefinitionSetWithEveryValueTypeReadsBack) {
    TextFile aux("x\n", ".dat");
    std::vector<PropStaticP> originals;
    TextFile out("");
    FILE *fp = fopen(out.path.c_str(), "w");
    for (int t = 0; t < PVTAB_SIZE; t++) {
        if (!pvtab[t].official || !pvtab[t].bio.name) continue;
        std::string name = "E_FILE_VT" + std::to_string(t);
        PropStaticP ps = makeFull(name.c_str(), aux.path);
        strrpl(&ps->pfuncofile, nullptr);
        strrpl(&ps->pauxdata, nullptr);
        ps->pvtype = static_cast<PropValueType>(t);
        // Gives every definition a registry number of its own, for example 70005 for type 5, all
        // well above the reserved range.
        ps->bio.regid = 70000 + t;
        // A compound type needs a layout. Its two fields, A and B, are what the nfields check
        // expects after reading.
        if (t == P_COMPOUND) strrpl(&ps->structure, "A:int B:string");
        ASSERT_EQ(TSwritePropdef(ps, fp, 0), 1);
        originals.push_back(ps);
    }
    fclose(fp);
    // Guards against a loop that skipped nearly everything, in which case the comparisons below
    // would pass without testing much.
    ASSERT_GT(originals.size(), 25u);
    ASSERT_EQ(TSreadPropDefinitionFile(nullptr, out.path.c_str(), 0, nullptr), static_cast<int>(originals.size()));
    for (PropStaticP src : originals) {
        SCOPED_TRACE(src->bio.name);
        PropStaticP back = find(src->bio.name);
        ASSERT_NE(back, nullptr);
        expectSameDefinition(src, back);
        if (src->pvtype == P_COMPOUND) EXPECT_EQ(back->cpdinfo.nfields, 2);
        TSdeletePropDefinition(back->pid, nullptr);
        TSfreePropDefinition(src);
    }
}

// Every definition of the built-in table, and every built-in filter, written with the writer and read
// back with the reader, gives the same record (registry numbers of files below 1000 are reserved
// for the built-in definitions and read as 0).
TEST(DefinitionFiles, EveryBuiltinDefinitionAndFilterReadsBack) {
    int definitions = 0;
    for (pstatic *ps = globcontrol.prop_db.pdatafirst; ps; ps = ps->next) {
        // Definitions from files may be in the same list, left there by other tests; only valid
        // built-in ones are examined.
        if (!ps->pbuiltin || !ps->pvalid) continue;
        SCOPED_TRACE(ps->bio.name);
        FILE *fp = tmpfile();
        ASSERT_EQ(TSwritePropdef(ps, fp, 1), 1);
        rewind(fp);
        // a record without texts: what the file does not name stays empty
        PropStaticP back = TSallocatePropDefinition(nullptr, 1);
        // Allocation fills in texts such as "U_UNDEFINED" and "1.0". They are removed first,
        // because a field missing from the file would otherwise keep its default and differ from
        // the null in the built-in record.
        TSresetPropertyDefinition(back);
        TSfreeBiography(&back->bio, 1);
        int lines = 0;
        EXPECT_GE(TSreadPropDefinition(fp, nullptr, back, &lines, nullptr), 0);
        fclose(fp);
        // A built-in number of 50, for instance, comes back as 0, while 1000 would be kept. The
        // original number is then put back so that the general comparison can include the field.
        EXPECT_EQ(back->bio.regid, ps->bio.regid <= 999 ? 0 : ps->bio.regid);
        back->bio.regid = ps->bio.regid;
        expectSameDefinition(ps, back);
        // Flags and timeout are not part of the general comparison and are checked here.
        EXPECT_EQ(back->pflags, ps->pflags);
        EXPECT_EQ(back->ptimeout, ps->ptimeout);
        EXPECT_STREQ(back->mfuncname ? back->mfuncname : "", ps->mfuncname ? ps->mfuncname : "");
        TSresetPropertyDefinition(back);
        TSfreePropDefinition(back);
        ++definitions;
    }
    // A lower bound, which fails if the list walk ends early or the table shrinks.
    EXPECT_GE(definitions, 239);
    int filters = 0;
    for (int i = 0; i < FILTERTAB_SIZE; ++i) {
        PropFilter &f = filtertab[i];
        if (!(f.flags & FILTER_FLAG_BUILTIN) || !f.bio.name) continue;
        SCOPED_TRACE(f.bio.name);
        PropFilter g{};
        std::string text;
        EXPECT_GE(roundTrip(io_filter, &f, &g, 2, &text), 0);
        // Unlike the comparison for definitions, this one treats null and an empty text as equal.
        auto same = [](const char *a, const char *b) { return std::string(a ? a : "") == std::string(b ? b : ""); };
        EXPECT_TRUE(same(g.bio.name, f.bio.name)) << text;
        EXPECT_TRUE(same(g.recog, f.recog)) << text;
        EXPECT_TRUE(same(g.string_fv1, f.string_fv1) && same(g.string_fv2, f.string_fv2) &&
                    same(g.string_fv3, f.string_fv3))
            << text;
        EXPECT_EQ(g.foperator, f.foperator);
        EXPECT_EQ(g.fmode, f.fmode);
        EXPECT_EQ(g.fattach, f.fattach);
        EXPECT_EQ(g.fcode, f.fcode);
        EXPECT_EQ(g.bio.regid, f.bio.regid);
        TSfreeBiography(&g.bio, 1);
        free(g.recog), free(g.string_fv1), free(g.string_fv2), free(g.string_fv3);
        ++filters;
    }
    // The exact count also catches a built-in row without a name, since the loop skips such a row
    // and the total falls short.
    EXPECT_EQ(filters, FILTER_BUILTIN_COUNT);
}

TEST(DefinitionFiles, CarriageReturnFileReadsLikeItsLineFeedTwin) {
    TextFile aux("alpha\nbeta\n", ".dat");
    PropStaticP src = makeFull("E_TWIN", aux.path);
    strrpl(&src->pfuncofile, nullptr);
    TextFile lf("");
    FILE *fp = fopen(lf.path.c_str(), "w");
    ASSERT_EQ(TSwritePropdef(src, fp, 0), 1);
    fclose(fp);
    std::string text = slurp(lf.path), crlf;
    // Every line end is converted, including those inside the procedures and the embedded file, so
    // all the sub-readers meet carriage returns and not only the keyword lines.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    TextFile cr(crlf);
    ASSERT_EQ(TSreadPropDefinitionFile(nullptr, lf.path.c_str(), 0, nullptr), 1);
    // A copy is needed because the second file holds the same name and replaces the registered
    // definition, so a pointer from the first lookup could no longer be used.
    PropStaticP a = TSdupPropDefinition(find("E_TWIN"), nullptr);
    ASSERT_EQ(TSreadPropDefinitionFile(nullptr, cr.path.c_str(), 0, nullptr), 1);
    PropStaticP b = find("E_TWIN");
    ASSERT_NE(b, nullptr);
    expectSameDefinition(a, b);
    expectSameDefinition(src, b);
    // Each read writes its embedded file to a path of its own, therefore the contents are compared
    // and not the paths.
    EXPECT_EQ(slurp(a->pauxdata), slurp(b->pauxdata));
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_TWIN"), nullptr);
    TSfreePropDefinition(a);
    TSfreePropDefinition(src);
}

// A definition file with Tcl procedures, as fetched from origin: the definitions read.
int readFromOrigin(const std::string &text, const char *origin) {
    TextFile f(text);
    FILE *fp = fopen(f.path.c_str(), "r");
    // The origin is global state that the reader consults while it runs. It is set just before the
    // read and put back to null right after, or later reads of local files would be judged by it.
    TSsetDefinitionOrigin(origin);
    reported.clear();
    int n = TSreadPropDefinitionFile(fp, f.path.c_str(), 0, nullptr);
    TSsetDefinitionOrigin(nullptr);
    return n;
}

// One definition that carries code in three forms: a compute procedure, a check procedure and an
// object file. Running url_compute would create a marker file in /tmp, whose absence shows that
// the body was not evaluated. PRECISION comes last to show that reading goes on behind the code.
const char kCodeFile[] =
    "# test Property Definition by Nobody\n"
    "NAME E_FROM_URL\n"
    "UNIT nm\n"
    "DESCRIPTION fetched\n"
    "FUNCTYPE tcl\n"
    "FUNCNAME url_compute 1\n"
    "proc url_compute { ep } {\n"
    "\treturn [exec touch /tmp/kvor_pwned]\n"
    "}\n"
    "VFUNCNAME url_check 1\n"
    "proc url_check { v } { return 1 }\n"
    "OBJECT evil.so\n"
    "PRECISION 3\n";

TEST(CodeOrigins, UntrustedUrlKeepsCodeAsTextOnly) {
    // The setting is global, so the old pointer is kept and restored at the end. The temporary
    // value is a heap copy, which the test frees itself.
    char *saved = globcontrol.trusted_script_path;
    globcontrol.trusted_script_path = strdup("http://trusted.example.org/defs");
    // The read succeeds although the origin lies outside the configured directory: the plain
    // fields are taken as usual, and only the handling of the code differs.
    ASSERT_EQ(readFromOrigin(kCodeFile, "http://elsewhere.example.org/defs/e.prp"), 1);
    PropStaticP ps = find("E_FROM_URL");
    ASSERT_NE(ps, nullptr);
    EXPECT_STREQ(ps->punit, "nm");
    EXPECT_STREQ(ps->pdesc, "fetched");
    EXPECT_EQ(ps->precision, 3);
    // the procedures are kept as texts of the definition, never evaluated, and never run
    EXPECT_EQ(ps->pftype, PF_TCLSCRIPT);
    EXPECT_STREQ(ps->pfuncname, "url_compute");
    EXPECT_STREQ(ps->vfuncname, "url_check");
    // The status bit marks that the function names refer to texts stored in the definition. The
    // object file is dropped altogether, and the interpreter's procedure table knows neither name.
    EXPECT_TRUE(ps->pstatus & PSTAT_CODE_UNTRUSTED);
    EXPECT_EQ(ps->pfuncofile, nullptr);
    EXPECT_FALSE(procKnown("url_compute"));
    EXPECT_FALSE(procKnown("url_check"));
    EXPECT_NE(access("/tmp/kvor_pwned", F_OK), 0);
    // written again, the definition carries them
    {
        TextFile out("");
        FILE *fp = fopen(out.path.c_str(), "w");
        // The procedure table has no such procedures, so the text written here can only come from
        // the copy kept in the definition.
        ASSERT_EQ(TSwritePropdef(ps, fp, 1), 1);
        fclose(fp);
        std::string text = slurp(out.path);
        EXPECT_NE(text.find("FUNCNAME url_compute 1\nproc url_compute { ep } {\n\treturn [exec touch /tmp/kvor_pwned]\n}\n"),
                  std::string::npos)
            << text;
        // The one-line body is written with its braces on separate lines; the blanks around
        // "return 1" belong to the body and are preserved.
        EXPECT_NE(text.find("VFUNCNAME url_check 1\nproc url_check { v } {\n return 1 \n}"), std::string::npos) << text;
    }
    // a look-alike path is no trusted directory either
    ASSERT_EQ(readFromOrigin(kCodeFile, "http://trusted.example.org/defs-evil/e.prp"), 1);
    EXPECT_TRUE(find("E_FROM_URL")->pstatus & PSTAT_CODE_UNTRUSTED);
    // The path starts inside the configured directory but leaves it through "..", so its procedure
    // must stay undefined as well.
    EXPECT_EQ(readFromOrigin(kCodeFile, "http://trusted.example.org/defs/../x/e.prp"), 1);
    EXPECT_FALSE(procKnown("url_compute"));
    // from the trusted directory the code is taken
    ASSERT_EQ(readFromOrigin(kCodeFile, "http://trusted.example.org/defs/e.prp"), 1);
    ps = find("E_FROM_URL");
    EXPECT_EQ(ps->pftype, PF_TCLSCRIPT);
    EXPECT_FALSE(ps->pstatus & PSTAT_CODE_UNTRUSTED);
    EXPECT_STREQ(ps->pfuncname, "url_compute");
    EXPECT_STREQ(ps->pfuncofile, "evil.so");
    EXPECT_TRUE(procKnown("url_compute"));
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_FROM_URL"), nullptr);
    free(globcontrol.trusted_script_path);
    globcontrol.trusted_script_path = saved;
}

TEST(CodeOrigins, LocalFilesOnTheSearchPathsLoadTheirCode) {
    // Exchanges the ten characters of E_FROM_URL for another name, so the definition does not meet
    // one from the previous test. The null origin marks the file as local.
    ASSERT_EQ(readFromOrigin(std::string(kCodeFile).replace(std::string(kCodeFile).find("E_FROM_URL"), 10, "E_LOCAL_DEF"),
                             nullptr),
              1);
    PropStaticP ps = find("E_LOCAL_DEF");
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->pftype, PF_TCLSCRIPT);
    EXPECT_STREQ(ps->vfuncname, "url_check");
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_LOCAL_DEF"), nullptr);
}

TEST(DefinitionFiles, EmbeddedFileModesArePermissionBitsOnly) {
    // The mode 4755 contains the set-user-ID bit in front of the ordinary permissions 755. The
    // second entry describes a file without any contents.
    std::string text = "# x Property Definition\nNAME E_MODES\nAUXDATA 4755 1 6\nhello\nTESTDATA 0 0 0\n";
    TextFile f(text);
    ASSERT_EQ(TSreadPropDefinitionFile(nullptr, f.path.c_str(), 0, nullptr), 1);
    PropStaticP ps = find("E_MODES");
    ASSERT_NE(ps, nullptr);
    struct stat st;
    ASSERT_EQ(stat(ps->pauxdata, &st), 0);
    // Masked with 07777 and not 0777, so that a set-user-ID bit surviving the read would show up
    // as 04755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(slurp(ps->pauxdata), "hello\n");
    ASSERT_EQ(stat(ps->ptestdata, &st), 0);
    // An empty embedded file is still created on disk; stat succeeds and reports size 0.
    EXPECT_EQ(st.st_size, 0);
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_MODES"), nullptr);
}

TEST(DefinitionFiles, HeaderMissingAndBadRecords) {
    reported.clear();
    TextFile none("NAME E_NOHEADER\n");
    // A missing header gives 0 definitions and report 109, and a file that does not exist also
    // gives 0. The value -1 is reserved below for records that start well and then fail.
    EXPECT_EQ(TSreadPropDefinitionFile(nullptr, none.path.c_str(), 0, &recorder), 0);
    EXPECT_EQ(reported, std::vector<int>{109});
    EXPECT_EQ(TSreadPropDefinitionFile(nullptr, "/nonexistent/x.prp", 0, &recorder), 0);
    // a record that fails part way is not registered, the definition it names stays as it was
    PropStaticP weight = find("E_WEIGHT");
    // Copied before the read, so the later comparison does not depend on a pointer the read might
    // have replaced.
    std::string unit = weight->punit ? weight->punit : "";
    // The valid UNIT line precedes the failing OUTMODE line on purpose. If the reader worked
    // directly on the registered record, the unit would already have been changed when the error
    // struck.
    TextFile bad("# Property Definition\nNAME E_WEIGHT\nUNIT furlong\nOUTMODE loud\n");
    EXPECT_EQ(TSreadPropDefinitionFile(nullptr, bad.path.c_str(), 0, nullptr), -1);
    EXPECT_EQ(find("E_WEIGHT"), weight);
    EXPECT_EQ(std::string(weight->punit ? weight->punit : ""), unit);
    // a name that is no property name is refused
    TextFile odd("# Property Definition\nNAME e_lower[exec]\n");
    EXPECT_EQ(TSreadPropDefinitionFile(nullptr, odd.path.c_str(), 0, nullptr), -1);
}

// ---- Lifecycle ----

TEST(Lifecycle, AllocationDefaults) {
    // The second argument decides about texts: 1 gives an owned record with default texts, 0 one
    // with null texts and no ownership bit. The numeric defaults in the loop hold for both.
    PropStaticP full = TSallocatePropDefinition(nullptr, 1);
    PropStaticP plain = TSallocatePropDefinition(nullptr, 0);
    for (PropStaticP p : {full, plain}) {
        EXPECT_EQ(p->pvalid, 1);
        EXPECT_EQ(p->outputmode, P_OUT_STD);
        EXPECT_EQ(p->outputlevel, 4);
        EXPECT_EQ(p->pwidth, 1);
        EXPECT_EQ(p->pattach, P_ENS);
        EXPECT_EQ(p->pvtype, P_STRING);
        EXPECT_EQ(p->port, 16520);
        EXPECT_EQ(p->pcost, 1);
        EXPECT_EQ(p->precision, 4);
        EXPECT_EQ(p->pflags, PFLAG_PORTABLE);
        EXPECT_EQ(p->ptimeout, 15);
        EXPECT_EQ(p->bio.regid, 0);
        EXPECT_NE(p->bio.date, 0u);
    }
    EXPECT_EQ(full->pstatus, PSTAT_OWNED);
    EXPECT_STREQ(full->pkey, "UDEFPROP");
    EXPECT_STREQ(full->bio.name, "U_UNDEFINED");
    EXPECT_STREQ(full->pdesc, "[undefined property]");
    EXPECT_STREQ(full->bio.version, "1.0");
    EXPECT_EQ(plain->pstatus, 0u);
    EXPECT_EQ(plain->bio.name, nullptr);
    TSfreePropDefinition(full);
    TSfreePropDefinition(plain);
}

// Walks through the creation modes on one name: 3 makes it, 1 returns the existing record, 0
// refuses an existing name with report 100, and 2 creates a new record that the name then leads
// to.
TEST(Lifecycle, CreateModesAndDeletionLowersMaxpid) {
    PropDb &db = globcontrol.prop_db;
    // The part after "#" becomes the registry number and is cut off the name, and the definition
    // comes out attached to atoms. A new definition takes the highest id.
    PropStaticP a = TScreatePropDefinition(reinterpret_cast<PropCode>("A_LIFE_ONE#5005"), 3, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->bio.name, "A_LIFE_ONE");
    EXPECT_EQ(a->bio.regid, 5005);
    EXPECT_EQ(a->pattach, P_ATOM);
    EXPECT_EQ(a->pid, db.maxpid);
    EXPECT_EQ(TScreatePropDefinition(reinterpret_cast<PropCode>("A_LIFE_ONE"), 1, nullptr), a);
    reported.clear();
    EXPECT_EQ(TScreatePropDefinition(reinterpret_cast<PropCode>("A_LIFE_ONE"), 0, &recorder), nullptr);
    EXPECT_EQ(reported, std::vector<int>{100});
    // Computed now, since the record behind the pointer may be gone after the replacement and the
    // deletion.
    const uint32_t below = a->pid - 1;
    PropStaticP b = TScreatePropDefinition(reinterpret_cast<PropCode>("A_LIFE_ONE"), 2, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(find("A_LIFE_ONE"), b);
    reported.clear();
    EXPECT_EQ(TSdeletePropDefinition(reinterpret_cast<PropCode>("A_LIFE_ONE"), &recorder), 1);
    // A successful deletion is reported too, with code 93, so a report alone does not mean
    // failure; the return value decides.
    EXPECT_EQ(reported, std::vector<int>{93});
    EXPECT_EQ(db.maxpid, below) << "deleting the highest id lowers maxpid";
    EXPECT_EQ(find("A_LIFE_ONE"), nullptr);
    reported.clear();
    EXPECT_EQ(TSdeletePropDefinition(reinterpret_cast<PropCode>("A_LIFE_ONE"), &recorder), 0);
    EXPECT_EQ(TSdeletePropDefinition(static_cast<PropCode>(999), &recorder), 0);
    // The two failures are told apart: 44 for a name that is not known and 43 for an id that is
    // not.
    EXPECT_EQ(reported, (std::vector<int>{44, 43}));
}

TEST(Lifecycle, DeletionSendsTheNameAsOneEscapedWord) {
    PropStaticP ps = TScreatePropDefinition(reinterpret_cast<PropCode>("E_X"), 3, nullptr);
    // The name is changed after creation, because name checks would refuse such characters.
    // Deletion then has to go by pid.
    strrpl(&ps->bio.name, "E_X];EXEC RM -RF /;[SET Y");
    silent_commands.clear();
    ASSERT_EQ(TSdeletePropDefinition(ps->pid, nullptr), 1);
    ASSERT_EQ(silent_commands.size(), 2u);
    // Every character special to Tcl carries a backslash, and the name stays one word inside the
    // bracketed command. An unescaped "]" would end the "string tolower" call and let the rest be
    // parsed as further commands.
    EXPECT_EQ(silent_commands[0],
              "if {[info exists tk_version]} {destroy .[string tolower E_X\\]\\;EXEC\\ RM\\ \\-RF\\ \\/\\;\\[SET\\ Y]}");
    EXPECT_EQ(silent_commands[1], "unset [string toupper E_X\\]\\;EXEC\\ RM\\ \\-RF\\ \\/\\;\\[SET\\ Y]");
}

TEST(Lifecycle, ReplaceOrInstanceFromFiles) {
    // built-in, replaced: same id, the old record gone from the list
    TextFile rep("# Property Definition\nNAME E_COMMENT\nUNIT replaced\n");
    // The third argument 1 asks for an additional instance. For a built-in, the id keeps leading
    // to instance 1, and the new definition becomes instance 2.
    ASSERT_EQ(TSreadPropDefinitionFile(nullptr, rep.path.c_str(), 1, nullptr), 1);
    PropStaticP byid = TSgetPropDefinition(E_COMMENT, 0);
    EXPECT_EQ(byid->instance, 1) << "the id still reaches the built-in";
    EXPECT_EQ(TSgetHighestPropDefinitionInstance("E_COMMENT"), 2);
    // a file definition (instance 0) with the instance option: the id reaches the new one
    TextFile first("# Property Definition\nNAME E_INST_FILE\nUNIT one\n");
    TextFile second("# Property Definition\nNAME E_INST_FILE\nUNIT two\n");
    ASSERT_EQ(TSreadPropDefinitionFile(nullptr, first.path.c_str(), 0, nullptr), 1);
    PropStaticP one = find("E_INST_FILE");
    EXPECT_EQ(one->instance, 0);
    ASSERT_EQ(TSreadPropDefinitionFile(nullptr, second.path.c_str(), 1, nullptr), 1);
    // For a definition that came from a file it is the other way round: the old one was instance
    // 0, the new one is instance 1, and the shared id leads to the new one.
    PropStaticP two = TSgetPropDefinition(one->pid, 0);
    EXPECT_EQ(two->instance, 1);
    EXPECT_STREQ(two->punit, "two");
    // without the option the definition is replaced under the same id
    const uint32_t id = one->pid;
    // Two records in one file, one on each side of the registry limit: 999 is read as 0, and 1000
    // is kept.
    TextFile third("# Property Definition\nNAME E_INST_FILE\nUNIT three\nREGID 999\n-----\n# Property Definition\nNAME E_INST_OTHER\nREGID 1000\n");
    ASSERT_EQ(TSreadPropDefinitionFile(nullptr, third.path.c_str(), 0, nullptr), 2);
    PropStaticP three = find("E_INST_FILE");
    EXPECT_EQ(three->pid, id);
    EXPECT_STREQ(three->punit, "three");
    EXPECT_EQ(three->bio.regid, 0) << "registry numbers of 999 and below are dropped";
    EXPECT_EQ(find("E_INST_OTHER")->bio.regid, 1000);
    while (find("E_INST_FILE")) TSdeletePropDefinition(reinterpret_cast<PropCode>("E_INST_FILE"), nullptr);
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_INST_OTHER"), nullptr);
}

// The first record names a property that the same file defines only afterwards. Reading warns on
// stderr but does not fail, and once the later definition exists the dependency is resolved.
TEST(Lifecycle, DependencyOnALaterDefinitionResolves) {
    TextFile f("# Property Definition\nNAME E_DEP_FIRST\nDEPENDS E_DEP_LATER,A_XY\n-----\nNAME E_DEP_LATER\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(TSreadPropDefinitionFile(nullptr, f.path.c_str(), 0, nullptr), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: Dependant property E_DEP_LATER for property E_DEP_FIRST is yet unknown."),
              std::string::npos);
    PropStaticP first = find("E_DEP_FIRST"), later = find("E_DEP_LATER");
    ASSERT_TRUE(first && later);
    // The open mark must be gone once everything is resolved. The ids follow the order of the
    // DEPENDS line, so the later definition comes first.
    EXPECT_FALSE(first->pstatus & PSTAT_DEPS_OPEN);
    ASSERT_EQ(first->ndep, 2);
    EXPECT_EQ(first->deps[0], later->pid);
    reported.clear();
    // With a name that no definition has, the parser returns 0 and reports 116 to the caller's
    // sink.
    strrpl(&first->pdepend, "E_NOT_THERE");
    EXPECT_EQ(TSparsePropertyDependencies(first, &recorder), 0);
    EXPECT_EQ(reported, std::vector<int>{116});
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_DEP_FIRST"), nullptr);
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_DEP_LATER"), nullptr);
}

TEST(Lifecycle, CopiesAreIndependentAndBuiltinsAreDynamizedBeforeChange) {
    TextFile aux("data\n", ".dat");
    PropStaticP src = makeFull("E_COPY_SRC", aux.path);
    PropStaticP copy = TSdupPropDefinition(src, nullptr);
    ASSERT_NE(copy, nullptr);
    // The copy is not registered, so it has no id and the caller releases it with
    // TSfreePropDefinition.
    EXPECT_EQ(copy->pid, 0u);
    EXPECT_EQ(copy->instance, 1);
    EXPECT_TRUE(copy->pstatus & PSTAT_OWNED);
    expectSameDefinition(src, copy);
    // Equal contents at different addresses, for the plain texts as well as for those inside the
    // document slots.
    EXPECT_NE(copy->punit, src->punit);
    EXPECT_NE(copy->doc[0].bio.name, src->doc[0].bio.name);
    EXPECT_STREQ(copy->doc[1].bio.name, "Second");
    // The source is released before the copy is read again; a text shared between them would now
    // be dangling.
    TSfreePropDefinition(src);
    EXPECT_STREQ(copy->punit, "kJ/mol");
    TSfreePropDefinition(copy);
    // a built-in record owns nothing until it is dynamized
    PropStaticP weight = find("E_WEIGHT");
    EXPECT_FALSE(weight->pstatus & PSTAT_OWNED);
    PropStaticP dup = TSdupPropDefinition(weight, nullptr);
    EXPECT_STREQ(dup->bio.name, "E_WEIGHT");
    TSfreePropDefinition(dup);
    // Copying null gives a new record with the default texts instead of an error.
    PropStaticP fresh = TSdupPropDefinition(nullptr, nullptr);
    EXPECT_STREQ(fresh->bio.name, "U_UNDEFINED");
    TSfreePropDefinition(fresh);
    // a compound default decoded before the copy belongs to the copy's layout, not the original's
    PropStaticP cpd = TSallocatePropDefinition(nullptr, 1);
    strrpl(&cpd->bio.name, "E_COPY_COMPOUND");
    cpd->pvtype = P_COMPOUND;
    strrpl(&cpd->structure, "points:int label:string");
    ASSERT_EQ(TSscanPropDefinitionCompoundStructure(cpd, nullptr), 1);
    PropValue v;
    // Decoding the default stores a value in the definition whose c.info points to the layout,
    // which is the definition record itself. That makes it a pointer a plain member copy would get
    // wrong.
    ASSERT_NE(TSpropDefault(&v, cpd, nullptr)->c.info, nullptr);
    PropStaticP cpdcopy = TSdupPropDefinition(cpd, nullptr);
    // The copy's stored default has to refer to the copy. If it still referred to the original, it
    // would dangle as soon as the original is freed in the next step.
    EXPECT_EQ(cpdcopy->default_pval.c.info, cpdcopy);
    TSfreePropDefinition(cpd);
    TSfreePropDefinition(cpdcopy);
}

}  // namespace
