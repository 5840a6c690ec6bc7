// Tcl procedures as data and the record writer, in an interpreter set up by TSinitTcl: procedures
// read from and written to definition files (indentation, continued lines, bodies without a last
// line end), their XDR form with default arguments and from untrusted peers, database texts and
// dumps, moving a procedure into another interpreter, scripted computation with the ensemble's
// handle, and the writer's procedure lists, default-valued rows, origins, filter lists, embedded
// document contents and a tool's procedures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tsinterface.h"

namespace {

// Fixture around one process-wide interpreter. Nothing is torn down between tests, so a procedure
// defined by one test is still there in the next; that is why each test uses its own pd_ names and
// deletes a procedure before checking that some call defines it.
class ProcData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite setup runs again when the test run is repeated in one process; the flag keeps
        // the library and Tcl from being initialised a second time.
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_procdata");
        // argv wants writable strings, so the name is an array and not a literal; being static, it
        // stays valid after this function returns.
        static char name[] = "test_procdata";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
    static Tcl_Interp *ip() { return globcontrol.tclip; }
    // Runs a script in the main interpreter and hands back a copy of its result, which the next
    // evaluation would overwrite. A script error is recorded as a non-fatal failure and the error
    // message is returned in place of the result.
    static std::string eval(const std::string &script) {
        EXPECT_EQ(Tcl_Eval(ip(), script.c_str()), TCL_OK) << script << ": " << Tcl_GetStringResult(ip());
        return Tcl_GetStringResult(ip());
    }
    // The file holding text, rewound for reading.
    static FILE *textFile(const std::string &text) {
        FILE *fp = tmpfile();
        fputs(text.c_str(), fp);
        // A stream must be repositioned between writing and reading; without this the reader would
        // start at the end of the text.
        rewind(fp);
        return fp;
    }
    // Reads from the start whatever the current position is, and leaves the stream at its end. The
    // character is held in an int so that a byte of value 255 is not taken for EOF.
    static std::string contents(FILE *fp) {
        rewind(fp);
        std::string out;
        int c;
        while ((c = fgetc(fp)) != EOF) out += static_cast<char>(c);
        return out;
    }
    // Returns the definition text that TSwriteTclProcedure produces for a procedure of the main
    // interpreter; lines, when given, receives the writer's own line count.
    static std::string written(const char *name, int indent, int *lines = nullptr) {
        FILE *fp = tmpfile();
        EXPECT_EQ(TSwriteTclProcedure(fp, name, indent, lines), 1);
        std::string text = contents(fp);
        fclose(fp);
        return text;
    }
};

// What Tcl knows of a procedure: its arguments with defaults and its body.
std::string procFacts(Tcl_Interp *ip, const char *name) {
    // The script collects each argument, as a pair with its default if it has one, and returns a
    // two-element list of arguments and body. For pd_xdr the first element is a {b {x y}} args.
    // Comparing these strings before and after a round trip therefore covers names, order,
    // defaults and body at once. The helper variables r, a and d remain set in the interpreter.
    std::string cmd = std::string("set r {}; foreach a [info args ") + name +
                      "] { if {[info default " + name + " $a d]} { lappend r [list $a $d] } else { lappend r $a } }; "
                      "list $r [info body " + name + "]";
    if (Tcl_Eval(ip, cmd.c_str()) != TCL_OK) return std::string("error: ") + Tcl_GetStringResult(ip);
    return Tcl_GetStringResult(ip);
}

// While it lives, definitions arrive from a peer on the trusted list.
struct TrustedPeer {
    // The initializer runs before the constructor body, so the old list is saved before it is
    // replaced.
    char *saved = globcontrol.trusted_script_path;
    TrustedPeer() {
        globcontrol.trusted_script_path = strdup("http://peer.test/defs");
        TSsetDefinitionOrigin("http://peer.test/defs/a.prp");
    }
    // Clears the origin, then frees the copy made by the constructor and puts the saved pointer
    // back. The origin is reset to null and not to an earlier value, so these objects must not be
    // nested.
    ~TrustedPeer() {
        TSsetDefinitionOrigin(nullptr);
        free(globcontrol.trusted_script_path);
        globcontrol.trusted_script_path = saved;
    }
};

TEST_F(ProcData, DefinitionFileProceduresReadAndWriteBack) {
    // an indented procedure, a continued line, an argument with a default
    FILE *fp = textFile("    proc pd_indented { a {b {2 3}} } {\n"
                        "        set x [list $a \\\n"
                        "            $b]\n"
                        "        return $x\n"
                        "    }\n"
                        "UNIT m\n");
    int lines = 0;
    ASSERT_EQ(TSreadTclProcedureFromFile(nullptr, fp, &lines), 1);
    // The count covers the lines from proc to its closing brace. The UNIT line after them belongs
    // to the next reader and is not counted.
    EXPECT_EQ(lines, 5);
    fclose(fp);
    EXPECT_EQ(eval("pd_indented 1"), "1 {2 3}");
    // The four spaces by which the whole definition was indented are gone from each line, so the
    // continued line keeps 8 of its 12. The backslash and line end are stored as a vertical tab:
    // Tcl replaces a backslash-newline inside braces by a single space, which would lose the line
    // break, while a vertical tab still separates words when the body runs.
    EXPECT_EQ(eval("info body pd_indented"), "\n    set x [list $a \v        $b]\n    return $x\n");
    // written at an indentation of one tab: the continuation stays a continuation
    int wlines = 0;
    std::string text = written("pd_indented", 1, &wlines);
    EXPECT_EQ(text, "\tproc pd_indented { a {b {2 3}} } {\n"
                    "\t    set x [list $a \\\n"
                    "\t        $b]\n"
                    "\t    return $x\n"
                    "\t}\n");
    EXPECT_EQ(wlines, 5);
    // and read back it is the same procedure
    std::string before = procFacts(ip(), "pd_indented");
    // Renaming to an empty name deletes the procedure, so that the comparison below can succeed
    // only through the read.
    eval("rename pd_indented {}");
    fp = textFile(text);
    ASSERT_EQ(TSreadTclProcedureFromFile(nullptr, fp, nullptr), 1);
    fclose(fp);
    EXPECT_EQ(procFacts(ip(), "pd_indented"), before);
}

TEST_F(ProcData, ProceduresOfEveryShapeRoundTrip) {
    // The last entry is built with Tcl quotes, since braces could not hold it: after substitution
    // its body is a line with return and a lone open brace. It is defined and compared but not
    // called.
    const char *defs[] = {
        "proc pd_plain {x} {\n\treturn [expr {$x * 2}]\n}",
        "proc pd_noend {} {return 7}",        // no line ends at all
        "proc pd_blank {a} {\n\n\tset a\n\n}",  // empty lines
        "proc pd_args {args} {\n\tllength $args\n}",
        "proc pd_quote {s} {\n\treturn \"<$s>\"\n}",
        "proc pd_unbalanced {v} \"\\n\\treturn \\{\\n\"",  // a body whose braces do not balance
    };
    for (const char *def : defs) {
        SCOPED_TRACE(def);
        eval(def);
        // Takes the word after "proc ", which is 5 characters long. For pd_plain the next space is
        // at index 13, so 13 - 5 = 8 characters are cut out.
        std::string name = std::string(def).substr(5, std::string(def).find(' ', 5) - 5);
        std::string before = procFacts(ip(), name.c_str());
        std::string text = written(name.c_str(), 0);
        eval("rename " + name + " {}");
        FILE *fp = textFile(text);
        ASSERT_EQ(TSreadTclProcedureFromFile(nullptr, fp, nullptr), 1) << text;
        fclose(fp);
        std::string after = procFacts(ip(), name.c_str());
        // This body may come back with line ends around it, so the check looks for the statement
        // and does not ask for equality.
        if (name == "pd_noend") {
            // a body without line ends keeps all its characters
            EXPECT_NE(after.find("return 7"), std::string::npos) << after;
        } else {
            EXPECT_EQ(after, before) << text;
        }
    }
    EXPECT_EQ(eval("pd_plain 4"), "8");
    EXPECT_EQ(eval("pd_noend"), "7");
}

TEST_F(ProcData, ReadingStopsAtTheEndOfAnIncompleteCommand) {
    // The closing brace is missing, so the end of the file arrives before the command is complete.
    // The reader must report 0 and define nothing from the part it has read; an empty file gives 0
    // as well.
    FILE *fp = textFile("proc pd_cut {} {\n\treturn 1\n");
    EXPECT_EQ(TSreadTclProcedureFromFile(nullptr, fp, nullptr), 0);
    fclose(fp);
    EXPECT_EQ(Tcl_ProcedureKnown(ip(), "pd_cut"), 0);
    fp = tmpfile();
    EXPECT_EQ(TSreadTclProcedureFromFile(nullptr, fp, nullptr), 0);
    fclose(fp);
    // an unknown procedure is not written
    fp = tmpfile();
    EXPECT_EQ(TSwriteTclProcedure(fp, "pd_no_such_proc", 0, nullptr), 0);
    fclose(fp);
}

TEST_F(ProcData, ProceduresInADefinitionsOwnInterpreter) {
    // Starts without an interpreter of its own; after the read, ptr must be set and hold the
    // procedure, while the main interpreter must not know it.
    InterpreterInfo ii;
    TSinitInterpreterInfo(&ii);
    FILE *fp = textFile("proc pd_slave_only {} { return slave }\n");
    ASSERT_EQ(TSreadTclProcedureFromFile(&ii, fp, nullptr), 1);
    fclose(fp);
    ASSERT_NE(ii.ptr, nullptr);
    EXPECT_EQ(Tcl_ProcedureKnown(static_cast<Tcl_Interp *>(ii.ptr), "pd_slave_only"), 1);
    EXPECT_EQ(Tcl_ProcedureKnown(ip(), "pd_slave_only"), 0);
    TSsetInterpreterLevel(&ii, ii.type, INTERP_NONE, nullptr);
}

// XDR of procedures through a memory stream.
struct Stream {
    // One XDR operation over a 64 KiB buffer held in the object. The XDR handle keeps a pointer
    // into buf, so a Stream must not be copied or moved. To decode, a test copies the encoded
    // bytes into buf after construction, which works because the memory stream reads them only
    // when a value is decoded.
    char buf[1 << 16];
    XDR x;
    explicit Stream(xdr_op op, u_int len = sizeof buf) { xdrmem_create(&x, buf, len, op); }
    ~Stream() { xdr_destroy(&x); }
};

TEST_F(ProcData, XdrKeepsDefaultsAndDefinesOnlyForTrustedPeers) {
    eval("proc pd_xdr {a {b {x y}} args} {\n\treturn [list $a $b $args]\n}");
    std::string before = procFacts(ip(), "pd_xdr");
    Stream enc(XDR_ENCODE);
    char *name = strdup("pd_xdr");
    ASSERT_TRUE(xdr_tclproc(&enc.x, &name));
    // The position after encoding is the number of bytes written, and so the number to copy into
    // each decoding stream.
    u_int len = xdr_getpos(&enc.x);
    eval("rename pd_xdr {}");
    // a peer nobody vouched for: kept as text only
    {
        Stream dec(XDR_DECODE);
        memcpy(dec.buf, enc.buf, len);
        // A null pointer asks the decoder to allocate the name, which the caller then frees. The
        // block below passes a buffer of TS_XDR_NAMEBUF bytes instead, and the name is written
        // into that, so there is nothing to free.
        char *got = nullptr;
        ASSERT_TRUE(xdr_tclproc(&dec.x, &got));
        EXPECT_STREQ(got, "pd_xdr");
        EXPECT_EQ(Tcl_ProcedureKnown(ip(), "pd_xdr"), 0);
        // The definition is still held as inert text, so it is known by name although the
        // interpreter has no such command.
        EXPECT_EQ(TSinertTclProcedureKnown("pd_xdr"), 1);
        free(got);
    }
    // a trusted peer: defined, defaults intact, and freeing the decoded name deletes it again
    {
        TrustedPeer trusted;
        Stream dec(XDR_DECODE);
        memcpy(dec.buf, enc.buf, len);
        char buffer[TS_XDR_NAMEBUF] = "";
        char *got = buffer;
        ASSERT_TRUE(xdr_tclproc(&dec.x, &got));
        EXPECT_STREQ(buffer, "pd_xdr");
        EXPECT_EQ(procFacts(ip(), "pd_xdr"), before);
        Stream fr(XDR_FREE);
        char *again = strdup("pd_xdr");
        ASSERT_TRUE(xdr_tclproc(&fr.x, &again));
        EXPECT_EQ(Tcl_ProcedureKnown(ip(), "pd_xdr"), 0);
    }
    // freeing never deletes what decoding did not define
    Stream fr(XDR_FREE);
    // set is a built-in command, not a decoded procedure. If the free pass deleted commands by
    // name alone, the evaluation below would fail, since it calls set itself.
    char *set = strdup("set");
    ASSERT_TRUE(xdr_tclproc(&fr.x, &set));
    EXPECT_EQ(eval("set pd_still 1"), "1");
    free(name);
}

TEST_F(ProcData, XdrProcedureListsAndHostileNames) {
    eval("proc pd_l1 {} {return 1}; proc pd_l2 {} {return 2}");
    Stream enc(XDR_ENCODE);
    // Commas and semicolons both separate names here; the decoded list is joined with single
    // spaces. pd_missing has no procedure behind it, yet its name must survive the trip.
    char *list = strdup("pd_l1,pd_l2;pd_missing");
    ASSERT_TRUE(xdr_tclproclist(&enc.x, &list));
    u_int len = xdr_getpos(&enc.x);
    free(list);
    eval("rename pd_l1 {}; rename pd_l2 {}");
    TrustedPeer trusted;
    Stream dec(XDR_DECODE);
    memcpy(dec.buf, enc.buf, len);
    char *got = nullptr;
    ASSERT_TRUE(xdr_tclproclist(&dec.x, &got));
    EXPECT_STREQ(got, "pd_l1 pd_l2 pd_missing");
    EXPECT_EQ(eval("list [pd_l1] [pd_l2]"), "1 2");
    Stream fr(XDR_FREE);
    ASSERT_TRUE(xdr_tclproclist(&fr.x, &got));
    // The free pass releases the list and nulls the pointer, so the test does not free it again.
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(Tcl_ProcedureKnown(ip(), "pd_l1"), 0);
    // a name or body with unbalanced braces defines exactly that procedure and runs nothing
    Stream enc2(XDR_ENCODE);
    // The record is encoded by hand in the order xdr_tclproc reads it: name, known flag,
    // arguments, body. If the decoder built its proc command by pasting these strings between
    // braces, the first closing brace would end the word early and the set of ::pd_ran would run
    // as a command. The trusted peer from above is still in force, so the decoder does not stop at
    // keeping the text.
    char *n = strdup("pd_evil} {} {set ::pd_ran 1");
    bool_t known = TRUE;
    char *args = strdup("");
    char *body = strdup("} ; set ::pd_ran 1 ; proc x {} {");
    ASSERT_TRUE(xdr_zstring(&enc2.x, &n) && xdr_bool(&enc2.x, &known) && xdr_string(&enc2.x, &args, ~0u) &&
                xdr_string(&enc2.x, &body, ~0u));
    Stream dec2(XDR_DECODE);
    memcpy(dec2.buf, enc2.buf, xdr_getpos(&enc2.x));
    char *got2 = nullptr;
    // The result is left unchecked because either outcome is acceptable here; what counts is that
    // ::pd_ran does not exist afterwards.
    xdr_tclproc(&dec2.x, &got2);
    EXPECT_EQ(eval("info exists ::pd_ran"), "0");
    free(got2), free(n), free(args), free(body);
}

TEST_F(ProcData, DatabaseTextsAndDumps) {
    // After Tcl's substitution the body is a tab, set x "$s\\n", a line end, a tab, return $x, a
    // vertical tab and a line end. The vertical tab is the stored form of a continued line, and
    // the default a'b brings an apostrophe into the argument list.
    eval("proc pd_db {s {t \"a'b\"}} \"\\tset x \\\"\\$s\\\\\\\\n\\\"\\n\\treturn \\$x\\v\\n\"");
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    ASSERT_NE(TStclProcToPostgresString(&ds, "pd_db", 0), nullptr);
    // Mode 0 keeps the body's characters, except that the vertical tab turns back into a backslash
    // and a line end.
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds)), "proc pd_db { s {t a'b} } { \tset x \"$s\\\\n\"\n\treturn $x\\\n\n }");
    Tcl_DStringFree(&ds);
    Tcl_DStringInit(&ds);
    ASSERT_NE(TStclProcToPostgresString(&ds, "pd_db", 1), nullptr);
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds)),
              "proc pd_db { s {t a'b} } { \\tset x \\\"$s\\\\\\\\n\\\"\\n\\treturn $x\\\\\\n\\n }");
    Tcl_DStringFree(&ds);
    Tcl_DStringInit(&ds);
    EXPECT_EQ(TStclProcToPostgresString(&ds, "pd_no_such_proc", 0), nullptr);
    Tcl_DStringFree(&ds);
    eval("proc pd_d1 {} {return 1}; proc pd_d2 {} {return 2}");
    // The third argument is the number of strings that follow and must match them. Each string may
    // list several names; pd_nothing is unknown and is skipped without ending the dump. With the
    // second argument 1, as in the next dump, the line end after a procedure is written as the two
    // characters \n.
    TSgetTclProcedureDump(&ds, 0, 2, "pd_d1 pd_nothing", "pd_d2");
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds)), "proc pd_d1 {  } { return 1 }\nproc pd_d2 {  } { return 2 }\n");
    Tcl_DStringFree(&ds);
    TSgetTclProcedureDump(&ds, 1, 1, "pd_d1");
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds)), "proc pd_d1 {  } { return 1 }\\n");
    Tcl_DStringFree(&ds);
    Tcl_DStringInit(&ds);
    EXPECT_EQ(std::string(TSgetTclProcedureArgs(&ds, "pd_db")), "s {t a'b}");
    Tcl_DStringFree(&ds);
}

TEST_F(ProcData, MovingAProcedureLeavesAnAlias) {
    Tcl_Interp *target = Tcl_CreateSlave(ip(), "pd_target", 0);
    ASSERT_NE(target, nullptr);
    eval("proc pd_moved {a} {return [list moved $a]}");
    EXPECT_EQ(TSmoveProcedure(target, ip(), "pd_moved"), 1);
    EXPECT_EQ(Tcl_ProcedureKnown(target, "pd_moved"), 1);
    EXPECT_EQ(eval("pd_moved x"), "moved x");
    // Asking Tcl for the alias target proves that the command left in the main interpreter
    // forwards to pd_target and is not a second copy of the procedure.
    EXPECT_EQ(eval("interp target {} pd_moved"), "pd_target");
    EXPECT_EQ(TSmoveProcedure(target, ip(), "  "), 0);
    EXPECT_EQ(TSmoveProcedure(target, ip(), "pd_never_defined"), 0);
    Tcl_DeleteInterp(target);
}

TEST_F(ProcData, ScriptedComputationGetsTheEnsembleHandle) {
    // The procedure records its argument in a global variable of whichever interpreter runs it, so
    // the checks below can tell both what it was given and where it ran.
    eval("proc pd_compute {h} { set ::pd_seen $h; return }");
    PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
    strrpl(&ps->bio.name, "A_PDCOMPUTE");
    ps->pattach = P_ATOM;
    ps->pftype = PF_TCLSCRIPT;
    strrpl(&ps->pfuncname, "pd_compute");
    EnsP ep = TScreateEns(nullptr, 1);
    ASSERT_NE(ep, nullptr);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    pac.ps = ps;
    ASSERT_EQ(TScomputePropWithTclScript(ep, nullptr, &pac, 0), 1) << Tcl_GetStringResult(ip());
    // it ran in the definition's own interpreter, named after the definition
    EXPECT_EQ(eval("interp eval A_PDCOMPUTE {set ::pd_seen}"), ep->handle);
    EXPECT_EQ(eval("info exists ::pd_seen"), "0");
    // a procedure that cannot be found, nor auto-loaded
    strrpl(&ps->pfuncname, "pd_nowhere extra");
    EXPECT_EQ(TScomputePropWithTclScript(ep, nullptr, &pac, 0), 0);
    EXPECT_EQ(std::string(Tcl_GetStringResult(ip())), "Undefined function: pd_nowhere extra");
    // an error of the procedure
    eval("proc pd_failing {h} { error broken }");
    strrpl(&ps->pfuncname, "pd_failing");
    EXPECT_EQ(TScomputePropWithTclScript(ep, nullptr, &pac, 0), 0);
    EXPECT_EQ(std::string(Tcl_GetStringResult(ip())), "Error in Tcl function pd_failing : broken");
    // code from an untrusted origin never runs
    ps->pstatus |= PSTAT_CODE_UNTRUSTED;
    strrpl(&ps->pfuncname, "pd_compute");
    // The variable still holds the handle from the first run. Overwriting it with none makes a
    // further run visible, which the return value alone would not show.
    eval("interp eval A_PDCOMPUTE {set ::pd_seen none}");
    EXPECT_EQ(TScomputePropWithTclScript(ep, nullptr, &pac, 0), 0);
    EXPECT_EQ(eval("interp eval A_PDCOMPUTE {set ::pd_seen}"), "none");
    TSdestroyEns(ep, nullptr);
    TSresetPropertyDefinition(ps);
    TSfreePropDefinition(ps);
}

// ---- The record writer ----

std::string writeRecord(IOdesc *table, void *record, int level, int *lines = nullptr) {
    FILE *fp = tmpfile();
    EXPECT_EQ(TSwriteWithIOTable(fp, table, record, 0, level, lines), 1);
    rewind(fp);
    std::string out;
    int c;
    while ((c = fgetc(fp)) != EOF) out += static_cast<char>(c);
    fclose(fp);
    return out;
}

TEST_F(ProcData, WriterProcedureListsAreWrittenOncePerRecord) {
    eval("proc pd_w1 {e} {return 1}; proc pd_w2 {e} {return 2}");
    PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
    strrpl(&ps->bio.name, "E_PDWRITE");
    ps->pftype = PF_TCLSCRIPT;
    strrpl(&ps->pfuncname, "pd_w1 pd_w2");
    // pd_w2 is named in both rows. The number after the names counts the procedure definitions
    // that follow the row: FUNCNAME carries 2, and VFUNCNAME carries 0 because pd_w2 was already
    // written for this record.
    strrpl(&ps->vfuncname, "pd_w2");
    ps->pwidth = 1;
    ps->precision = 2;
    ps->ptimeout = 10;
    int lines = 0;
    std::string text = writeRecord(io_property, ps, 1, &lines);
    EXPECT_NE(text.find("FUNCNAME \"pd_w1 pd_w2\" 2\nproc pd_w1 { e } {\nreturn 1\n}\nproc pd_w2 { e } {\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("VFUNCNAME pd_w2 0\n"), std::string::npos) << text;
    // The reported count must include the lines of the embedded procedures, or a caller adding up
    // line numbers would drift.
    int newlines = 0;
    for (char c : text) newlines += c == '\n';
    EXPECT_EQ(lines, newlines);
    // defaults left out: width 1, precision 2, time-out 10; level 0 writes the rows marked always
    EXPECT_EQ(text.find("WIDTH"), std::string::npos);
    EXPECT_EQ(text.find("PRECISION"), std::string::npos);
    EXPECT_EQ(text.find("TIMEOUT"), std::string::npos);
    ps->pstatus |= PSTAT_VIAREFERENCE;
    ps->bio.regid = 4242;
    EXPECT_EQ(writeRecord(io_property, ps, 0), "REGID 4242\nNAME E_PDWRITE\nVIAREFERENCE 1\n");
    TSresetPropertyDefinition(ps);
    TSfreePropDefinition(ps);
}

TEST_F(ProcData, WriterOriginsFiltersAndDocumentContents) {
    PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
    strrpl(&ps->bio.name, "A_PDORIGIN");
    ps->pattach = P_ATOM;
    // Slots 1 and 2 stay empty, yet the two ORIGIN rows are expected directly after each other, so
    // unused slots leave no row. Slot 3 gets no host and is written with NULL in that column; the
    // ids are 100 and 103.
    for (int i : {0, 3}) {
        ps->dbstore[i].oid = 100 + i;
        ps->dbstore[i].id.dbport = 5432;
        ps->dbstore[i].id.dbtype = DBTYPE_POSTGRES;
        strnzcpy(ps->dbstore[i].id.database, "chem", DBID_NAMELEN);
        strnzcpy(ps->dbstore[i].id.table, "props", DBID_NAMELEN);
    }
    ps->dbstore[0].id.dbhost = strdup("db.example.org");
    int two = 0;
    // Takes the first two atom filters found in the table instead of naming them. The record
    // stores pointers into filtertab, which is why the copy read back can be compared by address.
    for (int i = 0; i < FILTERTAB_SIZE && two < 2; i++)
        if (filtertab[i].bio.name && filtertab[i].recog && static_cast<int>(filtertab[i].fattach) == P_ATOM)
            ps->pfilter[two++] = &filtertab[i];
    ASSERT_EQ(two, 2);
    // a document whose file is a temporary file of this process travels with the record
    char *docname = nullptr;
    FILE *doc = TScreateTmpFile("wb", &docname);
    // A lone closing brace and a line starting with NAME would be taken for record syntax by a
    // reader that did not know where the contents end.
    fputs("first line\n}\nNAME not a keyword\n", doc);
    fclose(doc);
    int slot = TSfindFreeDocumentationSlot(ps->doc);
    TSdynamizeDocumentationSlot(ps->doc, slot);
    ps->doc[slot].filetype = DOC_UNIXFILE;
    ps->doc[slot].doctype = DOC_ASCII;
    strrpl(&ps->doc[slot].filename, docname);
    strrpl(&ps->doc[slot].bio.name, "Notes");
    std::string text = writeRecord(io_property, ps, 1);
    EXPECT_NE(text.find("ORIGIN db.example.org\t5432\tchem\tprops\t100\tpostgres\nORIGIN NULL\t5432\tchem\tprops\t103\tpostgres\n"),
              std::string::npos)
        << text;
    Tcl_DString ds;
    TSgetPropertyFilterList(&ds, ps);
    EXPECT_NE(text.find(std::string("FILTER \"") + Tcl_DStringValue(&ds) + "\"\n"), std::string::npos) << text;
    Tcl_DStringFree(&ds);
    // The header gives 3 lines and 32 bytes: 11 for the first line, 2 for the brace and 19 for the
    // last, line ends included.
    EXPECT_NE(text.find("CONTENTS 600 3 32\nfirst line\n}\nNAME not a keyword\n}\n"), std::string::npos) << text;
    // read back: the document's contents arrive in a new file of this process
    FILE *fp = tmpfile();
    fputs(text.c_str(), fp);
    rewind(fp);
    FileInfo fi;
    // Zeroing gives the members not set here a defined value; the stream is the sole input
    // supplied.
    memset(&fi, 0, sizeof fi);
    fi.fp = fp;
    PropStaticP back = TSallocatePropDefinition(nullptr, 1);
    EXPECT_GE(TSreadWithIOTable(&fi, io_property, back, nullptr, nullptr, nullptr, nullptr), 0);
    fclose(fp);
    EXPECT_STREQ(back->bio.name, "A_PDORIGIN");
    EXPECT_EQ(back->pfilter[0], ps->pfilter[0]);
    EXPECT_EQ(back->pfilter[1], ps->pfilter[1]);
    ASSERT_EQ(back->doc[0].filetype, DOC_UNIXFILE);
    EXPECT_STREQ(back->doc[0].bio.name, "Notes");
    ASSERT_NE(back->doc[0].filename, nullptr);
    // The name must differ from the source file's, since a reader that merely reused the old path
    // would also pass the content check below.
    EXPECT_STRNE(back->doc[0].filename, docname);
    FILE *in = fopen(back->doc[0].filename, "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(contents(in), "first line\n}\nNAME not a keyword\n");
    fclose(in);
    TSremoveOwnTmpFile(back->doc[0].filename);
    TSremoveOwnTmpFile(docname);
    free(docname);
    TSresetPropertyDefinition(back);
    TSfreePropDefinition(back);
    TSresetPropertyDefinition(ps);
    TSfreePropDefinition(ps);
}

// The file made for embedded contents belongs to its documentation slot: a file name read after
// the contents replaces it, and freeing the record removes it whatever the slot's file type. A file
// lost on the way stays in the temporary directory, which the leftover check (tmp.procdata) sees.
TEST_F(ProcData, EmbeddedDocumentFilesGoWithTheirSlot) {
    char *src = nullptr;
    FILE *doc = TScreateTmpFile("wb", &src);
    fputs("hello\n", doc);
    fclose(doc);
    FILE *enc = tmpfile();
    long lines = 0;
    // Produces a CONTENTS block on its own, to be placed inside hand-written records. The source
    // file is removed before they are read, so the contents can come only from the block.
    ASSERT_EQ(TSuuencodeFile("CONTENTS", src, enc, 1, &lines), 1);
    const std::string block = contents(enc);
    fclose(enc);
    TSremoveOwnTmpFile(src);
    free(src);
    // Reads a record text into a fresh definition, which the caller must reset and free.
    auto read = [](const std::string &text) {
        FILE *fp = textFile(text);
        FileInfo fi;
        memset(&fi, 0, sizeof fi);
        fi.fp = fp;
        PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
        EXPECT_GE(TSreadWithIOTable(&fi, io_property, ps, nullptr, nullptr, nullptr, nullptr), 0);
        fclose(fp);
        return ps;
    };
    PropStaticP named = read("NAME A_PDDOCS\nDOCUMENTATION {\n" + block + "\tFILENAME /elsewhere/notes\n}\n");
    EXPECT_STREQ(named->doc[0].filename, "/elsewhere/notes");
    TSresetPropertyDefinition(named);
    TSfreePropDefinition(named);
    PropStaticP untyped = read("NAME A_PDDOCS\nDOCUMENTATION {\n" + block + "}\n");
    ASSERT_NE(untyped->doc[0].filename, nullptr);
    // The path is copied because resetting the definition releases the slot's string, and the name
    // is still needed to check that the file has gone.
    const std::string kept = untyped->doc[0].filename;
    EXPECT_EQ(untyped->doc[0].filetype, DOC_INVALID);
    EXPECT_EQ(access(kept.c_str(), R_OK), 0);
    TSresetPropertyDefinition(untyped);
    TSfreePropDefinition(untyped);
    EXPECT_NE(access(kept.c_str(), F_OK), 0);
}

TEST_F(ProcData, WriterFindsAToolsProceduresInItsInterpreter) {
    ToolInfoP t = TSdefaultToolInfo();
    ASSERT_NE(t, nullptr);
    strrpl(&t->bio.name, "PdTool");
    auto *ti = static_cast<Tcl_Interp *>(t->ipinfo.ptr);
    ASSERT_NE(ti, nullptr);
    // The procedure is defined in the tool's interpreter alone. A writer that searched the main
    // interpreter would find no body, and the row would not carry the count 1.
    ASSERT_EQ(Tcl_Eval(ti, "proc pd_tool_action {e} {\n\treturn $e\n}"), TCL_OK);
    strrpl(&t->actionproc, "pd_tool_action");
    std::string text = writeRecord(io_tool, t, 1);
    EXPECT_NE(text.find("ACTIONPROC pd_tool_action 1\nproc pd_tool_action { e } {\n\treturn $e\n}\n"), std::string::npos)
        << text;
    EXPECT_EQ(Tcl_ProcedureKnown(ip(), "pd_tool_action"), 0);
    TSdestroyToolInfo(t);
}

}  // namespace

namespace {

// ---- Value-type queries and tool copies ----

TEST_F(ProcData, QueriesReachALoadedTypesHandler) {
    strrpl(&globcontrol.typex_autopath, KVOR_MODULE_DIR);
    ASSERT_EQ(Tcl_Eval(ip(), "typex load interval"), TCL_OK) << Tcl_GetStringResult(ip());
    int slot = TSdecodeValueType("interval", 0);
    // Loaded types get slots from PVTAB_BUILTIN upwards. The number is known only at run time, so
    // it is cast into pvtype, by which the query finds the handler.
    ASSERT_GE(slot, PVTAB_BUILTIN);
    PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
    ps->pvtype = static_cast<PropValueType>(slot);
    pval v = pv_null, d = pv_null;
    int status = 0;
    v = TSvalueFromString(slot, "1.5..4", nullptr, ps, -1, "test", nullptr, &status);
    ASSERT_EQ(status, 1);
    EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETNDIMS, nullptr, &d), 1);
    // The interval 1.5..4 has one dimension with two elements: index 0 is the lower bound 1.5 and
    // index 1 the upper bound 4. d carries the answer out of a get query and the new value into a
    // set query, so storing 0.5 at index 0 makes the text 0.5..4.
    EXPECT_EQ(d.l, 1);
    EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETNELEMENTS, nullptr, &d), 1);
    EXPECT_EQ(d.l, 2);
    int index = 1;
    EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETDOUBLEELEMENT, &index, &d), 1);
    EXPECT_DOUBLE_EQ(d.d, 4.0);
    d.d = 0.5;
    index = 0;
    EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETDOUBLEELEMENT, &index, &d), 1);
    char buf[64];
    ASSERT_EQ(TSvalueToString(slot, buf, sizeof buf, &v, 0, nullptr, 0, -1, "test", nullptr), 1);
    EXPECT_STREQ(buf, "0.5..4");
    EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETSTRINGELEMENT, &index, &d), 0);
    // a built-in type without a query handler answers 0
    ps->pvtype = P_INT;
    EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETNDIMS, nullptr, &d), 0);
    // The value is freed by its slot, as pvtype now says P_INT, and before the type is unloaded,
    // while its handler is still there.
    TSvalueFree(slot, &v, -1, "test", nullptr);
    TSfreePropDefinition(ps);
    ASSERT_EQ(Tcl_Eval(ip(), "typex unload interval"), TCL_OK);
}

TEST_F(ProcData, ToolCopiesTakeTheDefinitionNotTheRunState) {
    ToolInfoP a = TSdefaultToolInfo(), b = TSdefaultToolInfo();
    ASSERT_TRUE(a && b);
    strrpl(&a->bio.name, "Source");
    strrpl(&a->actionproc, "act");
    a->actionflush = 0;
    a->seqenddebug = 3;
    strrpl(&a->parameters, "k v");
    a->accepts = 5;
    a->selected = 1;
    a->initstatus = 2;
    char *aux = nullptr;
    FILE *fp = TScreateTmpFile("wb", &aux);
    fputs("aux data\n", fp);
    fclose(fp);
    // From here the tool owns the path string and the file, so the test frees neither; destroying
    // the tool does.
    a->auxfile = aux;
    // The target starts with a file name and a selection of its own, so the checks below show that
    // the copy clears them and does not merely leave them alone.
    strrpl(&b->filename, "/tmp/never_there.tool");
    b->selected = 1;
    ASSERT_EQ(TScopyToolInfo(b, a), 1);
    EXPECT_STREQ(b->bio.name, "Source");
    EXPECT_STREQ(b->actionproc, "act");
    EXPECT_EQ(b->actionflush, 0);
    EXPECT_EQ(b->seqenddebug, 3);
    EXPECT_STREQ(b->parameters, "k v");
    EXPECT_EQ(b->accepts, 5u);
    EXPECT_EQ(b->selected, 0);
    EXPECT_EQ(b->initstatus, 0);
    EXPECT_EQ(b->filename, nullptr);
    // the temporary auxiliary file is a second name of the same file, gone with each tool
    ASSERT_NE(b->auxfile, nullptr);
    EXPECT_STRNE(b->auxfile, aux);
    // Both paths are copied first, because destroying a tool releases the string that aux or
    // auxfile points to.
    std::string copy = b->auxfile;
    std::string orig = aux;
    TSdestroyToolInfo(a);
    EXPECT_NE(access(orig.c_str(), F_OK), 0);
    // Removing the source's name must leave the copy's file readable, so each tool can be
    // destroyed without regard to the other.
    EXPECT_EQ(access(copy.c_str(), F_OK), 0);
    TSdestroyToolInfo(b);
    EXPECT_NE(access(copy.c_str(), F_OK), 0);
}

}  // namespace
