// Definitions written into a real server: a property definition computed by Tcl procedures (one row,
// one function row per procedure holding its text, the same rows when written again), its
// documents, filters, file-format and command extensions with their code files, tools, and the
// deleting write modes.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/dbsql.h"
#include "db/ens_fixture.h"
#include "support/pgtestdb.h"
#include "tsinterface.h"

using kvor_test::TestDatabase;

namespace {

// Each test builds a definition in memory, hands it with record_ to one of the database writers,
// and then checks through SQL what reached the definition table, the code or document table and
// the large objects. Tcl is started once for the suite, since scripted procedures are defined in
// globcontrol.tclip and read back from there. The record carries state between calls: its current
// table and its write mode decide what the next call does. Row counts are absolute, so the tests
// depend on starting with empty definition tables.
class DbDefs : public kvor_test::StoreTest {
protected:
    static void SetUpTestSuite() { ens_test::startTcl("test_dbdefs"); }
    // The override replaces the base version, so that has to be called explicitly. The result of
    // std::remove is ignored because a test may already have removed its file, as the document
    // test does.
    void TearDown() override {
        StoreTest::TearDown();
        for (const std::string &f : files_) std::remove(f.c_str());
    }
    // The argument is everything that follows FROM, so it may carry a WHERE clause after the table
    // name.
    long count(const std::string &sql) { return db_->number("SELECT count(*) FROM " + sql); }
    std::string value(const std::string &sql) { return db_->value(sql); }
    // The bytes of a large object.
    std::string object(const std::string &oid) {
        // The final 1 asks for a binary result, so the value is the raw bytes and not the escaped
        // text form of bytea.
        PGresult *r = PQexecParams(db_->conn(), ("SELECT lo_get(" + oid + ")").c_str(), 0, nullptr, nullptr, nullptr,
                                   nullptr, 1);
        std::string bytes = PQntuples(r) ? std::string(PQgetvalue(r, 0, 0), PQgetlength(r, 0, 0)) : "<none>";
        PQclear(r);
        return bytes;
    }
    // The process id keeps test runs side by side apart, while the tag must differ between files
    // of one test. The unnamed stream is destroyed at the end of its statement, so the text is
    // flushed and the file closed before the path is returned.
    std::string file(const char *tag, const std::string &text) {
        const std::string path = "/tmp/kvt_defs_" + std::to_string(getpid()) + "_" + tag;
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }

    std::vector<std::string> files_;
};

// The name may be a list: the tool test passes two procedures separated by a space. The text is
// copied before the dynamic string that owns it is freed.
std::string procedureText(const char *name) {
    Tcl_DString ds;
    TSgetTclProcedureDump(&ds, 0, 1, name);
    std::string text = Tcl_DStringValue(&ds);
    Tcl_DStringFree(&ds);
    return text;
}

TEST_F(DbDefs, ScriptedPropertyDefinition) {
    // The body of kvt_merge mixes an apostrophe, a double quote, backslashes and nested braces, so
    // a mistake in SQL or Tcl quoting would change it. Inside braces Tcl substitutes nothing, so
    // both backslashes remain in the value returned.
    ASSERT_EQ(Tcl_Eval(globcontrol.tclip, "proc kvt_compute {pac {mode fast}} {\n  return [expr {1 + 1}]\n}\n"
                                          "proc kvt_merge {a b} {set x {'quote\" \\\\ {braces}}; return $x}"),
              TCL_OK);
    const std::string name = "E_KVT_SCRIPT" + std::to_string(getpid() % 1000);
    // The name travels through the PropCode parameter by a cast: the argument is really a
    // character pointer, not a numeric code.
    PropStaticP ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0, nullptr);
    ASSERT_TRUE(ps);
    ps->pftype = PF_TCLSCRIPT;
    strrpl(&ps->pfuncname, "kvt_compute");
    strrpl(&ps->mfuncname, "kvt_merge");
    strrpl(&ps->pdesc, "first line\nsecond line, 'quoted'");
    strrpl(&ps->passwd, "secret");
    // Set beforehand so that the check after the write can tell an untouched table name from one
    // the writer put there.
    std::snprintf(record_->id.table, DBID_NAMELEN, "Molecules");

    ASSERT_EQ(TSwritePropdefToDb(record_, ps), 1);
    EXPECT_STREQ(record_->id.table, "Molecules");  // writing a property definition leaves the current table
    EXPECT_EQ(count("\"Props\""), 1);
    const std::string row = value("SELECT oid FROM \"Props\"");
    EXPECT_EQ(value("SELECT description FROM \"Props\""), "first line\nsecond line, 'quoted'");
    EXPECT_STREQ(ps->pdesc, "first line\nsecond line, 'quoted'");
    // Casting the whole row to text searches all its columns at once, so the password may not
    // appear readable in any of them.
    EXPECT_EQ(count("\"Props\" WHERE position('secret' in \"Props\"::text) > 0"), 0);
    EXPECT_EQ(value("SELECT functiontype || '|' || funcname || '|' || mfuncname || '|' || functable FROM \"Props\""),
              "3|kvt_compute|kvt_merge|Functions");
    EXPECT_EQ(count("\"Functions\""), 2);
    for (const char *proc : {"kvt_compute", "kvt_merge"}) {
        const std::string data =
            value(std::string("SELECT data FROM \"Functions\" WHERE name = '") + proc + "' AND refoid = " + row +
                  " AND functype = 1 AND purpose = 1 AND opsys = 'any'");
        EXPECT_EQ(object(data), procedureText(proc)) << proc;
    }
    // The text defines the procedure again.
    Tcl_Interp *fresh = Tcl_CreateInterp();
    // The new interpreter knows neither procedure, so the call that follows can only succeed
    // through the stored text.
    EXPECT_EQ(Tcl_Eval(fresh, object(value("SELECT data FROM \"Functions\" WHERE name = 'kvt_merge'")).c_str()), TCL_OK);
    EXPECT_EQ(Tcl_Eval(fresh, "kvt_merge 1 2"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(fresh), "'quote\" \\\\ {braces}");
    Tcl_DeleteInterp(fresh);
    // The origin slots name the row.
    const int slot = find_dbstore(ps->dbstore, nullptr, db_->name().c_str(), 0, "Props", DBTYPE_POSTGRES, 0);
    // This must be an ASSERT: a negative result would index in front of the array in the next
    // lines.
    ASSERT_GE(slot, 0);
    EXPECT_EQ(std::to_string(ps->dbstore[slot].oid), row);
    EXPECT_EQ(ps->dbstore[slot].flags & 2, 2);

    // Written again: the same rows, the code objects replaced.
    ASSERT_EQ(TSwritePropdefToDb(record_, ps), 1);
    EXPECT_EQ(value("SELECT oid FROM \"Props\""), row);
    EXPECT_EQ(count("\"Props\""), 1);
    EXPECT_EQ(count("\"Functions\""), 2);
    // Two procedures written twice would leave four objects if the old ones stayed behind. Two
    // here, and two registrations in tvx_lo, show that replacing the code also removes what it
    // replaces.
    EXPECT_EQ(count("pg_largeobject_metadata"), 2);
    EXPECT_EQ(count("tvx_lo"), 2);
    TSdeletePropDefinition(reinterpret_cast<PropCode>(name.c_str()), nullptr);
}

TEST_F(DbDefs, DocumentsAreStoredAndLinked) {
    const std::string name = "E_KVT_DOC" + std::to_string(getpid() % 1000);
    PropStaticP ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0, nullptr);
    ASSERT_TRUE(ps);
    const std::string path = file("manual", "how to use it\n");
    TSdynamizeDocumentationSlot(ps->doc, 0);
    ps->doc[0].filetype = DOC_UNIXFILE;
    strrpl(&ps->doc[0].filename, path.c_str());
    ps->doc[0].doctype = DOC_ASCII;
    strrpl(&ps->doc[0].keywords, "usage\thelp");
    ASSERT_EQ(TSwritePropdefToDb(record_, ps), 1);
    EXPECT_EQ(count("\"Documentation\""), 1);
    EXPECT_EQ(value("SELECT name || '|' || doctype || '|' || keywords FROM \"Documentation\""),
              name + "|1|usage\thelp");  // the default title is the definition's name
    EXPECT_EQ(object(value("SELECT data FROM \"Documentation\"")), "how to use it\n");
    const std::string doc = value("SELECT oid FROM \"Documentation\"");
    // Concatenation turns a boolean into the word true, whereas a boolean selected by itself
    // arrives as t.
    EXPECT_EQ(value("SELECT objtable || '|' || doctable || '|' || (docoid = " + doc +
                    ") || '|' || (objoid = (SELECT oid FROM \"Props\")) FROM tvx_doc"),
              "Props|Documentation|true|true");

    // A document kept in a database becomes a readable local file; a slot without title gets one.
    Documentation slots[DOC_SLOTS];
    TSinitDocumentation(slots);
    TSdynamizeDocumentationSlot(slots, 0);
    slots[0].filetype = DOC_DBTUPLE;
    slots[0].oid = static_cast<uint32_t>(std::stoul(value("SELECT oid FROM \"Documentation\"")));
    TScopyDatabaseOrigin(&slots[0].id, currentDbId(record_->conn));
    std::snprintf(slots[0].id.table, DBID_NAMELEN, "Documentation");
    // The slot goes in with only a row number and a location. On success it also has a local file
    // name, and its type changes from DOC_DBTUPLE to DOC_BOTH.
    ASSERT_EQ(TSmakeDocumentFile(slots, 0), 1);
    EXPECT_EQ(slots[0].filetype, DOC_BOTH);
    EXPECT_STREQ(slots[0].bio.name, "(untitled)");
    std::ifstream copy(slots[0].filename);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "how to use it\n");
    EXPECT_EQ(purge_doc_slot(slots, 0, 0), 1);  // the temporary copy goes with the slot
    slots[1].filetype = DOC_DBTUPLE;
    // No row has this number, so the call must return 0 and not produce an empty file.
    slots[1].oid = 999999;
    TScopyDatabaseOrigin(&slots[1].id, currentDbId(record_->conn));
    std::snprintf(slots[1].id.table, DBID_NAMELEN, "Documentation");
    EXPECT_EQ(TSmakeDocumentFile(slots, 1), 0);
    purge_doc_slot(slots, 1, 0);

    // A slot stored at this location already is linked without being written.
    ps->doc[0].filetype = DOC_DBTUPLE;
    ps->doc[0].oid = static_cast<uint32_t>(std::stoul(doc));
    TScopyDatabaseOrigin(&ps->doc[0].id, currentDbId(record_->conn));
    std::snprintf(ps->doc[0].id.table, DBID_NAMELEN, "Documentation");
    // With the source file gone, a writer that tried to read the document again would fail, so
    // success shows that only the reference was used.
    std::remove(path.c_str());
    ASSERT_EQ(TSwritePropdefToDb(record_, ps), 1);
    EXPECT_EQ(count("\"Documentation\""), 1);
    // The second write must not add another link beside the one from the first.
    EXPECT_EQ(count("tvx_doc"), 1);
    TSdeletePropDefinition(reinterpret_cast<PropCode>(name.c_str()), nullptr);
}

TEST_F(DbDefs, FiltersAndExtensions) {
    // A built-in filter on a defined property.
    PropFilterP filter = nullptr;
    // The loop ends at the first entry that has a code, a name and a first string value. The
    // expected row below is built from that name and value, and neither may be null there.
    for (int i = 0; i < FILTERTAB_SIZE && !filter; ++i)
        if (filtertab[i].fcode && filtertab[i].bio.name && filtertab[i].string_fv1) filter = &filtertab[i];
    ASSERT_TRUE(filter);
    ASSERT_EQ(TSwriteFilterToDatabase(record_, filter), 1);
    // Unlike a property definition, a filter leaves its own table as the record's current one.
    EXPECT_STREQ(record_->id.table, "Filters");
    EXPECT_EQ(value("SELECT name || '|' || val1 || '|' || foperator FROM \"Filters\""),
              std::string(filter->bio.name) + "|" + filter->string_fv1 + "|" + std::to_string(filter->foperator));
    // The copy shares its strings with the built-in entry, so nothing in it may be freed. Only the
    // code differs, and a filter without a property is refused before a second row appears.
    PropFilter orphan = *filter;
    orphan.fcode = 0;
    EXPECT_EQ(TSwriteFilterToDatabase(record_, &orphan), 0);
    EXPECT_EQ(count("\"Filters\""), 1);

    // A file format with six suffixes and a source file, written twice.
    FileTab ft{};
    TSinitBiography(&ft.bio, 0, 0);
    ft.bio.name = const_cast<char *>("kvtformat");
    ft.official = const_cast<char *>("FILE_KVT");
    const char *suffixes[] = {"k1", "k\"2", "k3", "k4", "k5", "k6"};
    for (int i = 0; i < FILETAB_SUFFIXES; ++i) {
        ft.suftyp[i].suffix = const_cast<char *>(suffixes[i]);
        ft.suftyp[i].stype = static_cast<FileSubType>(i);
    }
    const std::string source = file("format.c", "int kvt_format;\n");
    ft.source = const_cast<char *>(source.c_str());
    for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(write_filex_to_db(record_, &ft), 1);
    EXPECT_STREQ(record_->id.table, "Fileformats");
    // Six suffixes are listed above, but the row is to hold four. Each subtype equals its index,
    // so {0,1,2,3} also proves the order, and the double quote in the second suffix tests the
    // quoting of array elements.
    EXPECT_EQ(value("SELECT array_length(suffix, 1) || '|' || suffix[2] || '|' || subtype::text FROM \"Fileformats\""),
              "4|k\"2|{0,1,2,3}");
    EXPECT_EQ(count("\"Fileformats\""), 1);
    // The code row carries the base name of the source file, without its directory.
    EXPECT_EQ(value("SELECT functype || '|' || opsys || '|' || name || '|' || purpose FROM \"Functions\""),
              "1|any|" + std::string(strbasename(source.c_str())) + "|5");
    EXPECT_EQ(object(value("SELECT data FROM \"Functions\"")), "int kvt_format;\n");
    EXPECT_EQ(count("pg_largeobject_metadata"), 1);
    const int slot = find_dbstore(ft.dbstore, nullptr, db_->name().c_str(), 0, "Fileformats", DBTYPE_POSTGRES, 0);
    EXPECT_GE(slot, 0);
    // Only the identifiers in the origin slots are released. The name, suffixes and source point
    // at literals or at a std::string and must not be freed.
    for (int i = 0; i < DB_HISTORY_SLOTS; ++i) freeDbId(&ft.dbstore[i].id);

    // A command extension whose source cannot be read fails whole.
    CmdX cx{};
    TSinitBiography(&cx.bio, 0, 0);
    cx.bio.name = const_cast<char *>("kvtcommand");
    cx.portable = 1;
    cx.source = const_cast<char *>("/nonexistent/kvt/source.c");
    EXPECT_EQ(write_cmdx_to_db(record_, &cx), 0);
    EXPECT_EQ(count("\"Commands\""), 0);
    cx.source = const_cast<char *>(source.c_str());
    ASSERT_EQ(write_cmdx_to_db(record_, &cx), 1);
    EXPECT_EQ(value("SELECT portable || '|' || functype || '|' || functable FROM \"Commands\""), "true|0|Functions");
    for (int i = 0; i < DB_HISTORY_SLOTS; ++i) freeDbId(&cx.dbstore[i].id);
}

int deletions = 0;
// Stands in for the plain deleter and passes the call on, so rows really disappear while the calls
// are counted. The counter is global because a free function has no object to keep it in.
int countDeletion(dbinfo *record, const char *table, uint32_t oid) {
    ++deletions;
    return delete_doc_from_table(record, table, oid);
}

TEST_F(DbDefs, ToolsAndTheDeletingModes) {
    ASSERT_EQ(Tcl_Eval(globcontrol.tclip, "proc kvt_init {} {return init}\nproc kvt_act {e} {return $e}"), TCL_OK);
    ToolInfo tool{};
    TSinitBiography(&tool.bio, 0, 0);
    tool.initproc = const_cast<char *>("kvt_init");
    tool.actionproc = const_cast<char *>("kvt_act");
    tool.reqprops = const_cast<char *>("E_NAME\tE_FORMULA");
    tool.gui = 1;
    // The tool comes first and the record second here, the reverse of the other writers.
    ASSERT_EQ(TSwriteToolToDatabase(&tool, record_), 1);
    EXPECT_STREQ(tool.bio.name, "NoName");
    EXPECT_EQ(value("SELECT name || '|' || reqprops || '|' || gui || '|' || auxfile FROM \"Toolshed\""),
              "NoName|E_NAME\tE_FORMULA|true|0");
    // Both procedures share one large object: the expected text is the dump of the two names in
    // order plus one trailing space.
    EXPECT_EQ(object(value("SELECT tclsource FROM \"Toolshed\"")), procedureText("kvt_init kvt_act") + " ");
    record_->writemode = DELETE_NAME;
    // The same call now deletes: the row is found by the name NoName, which the first write put
    // into the tool, and its large object goes with it.
    ASSERT_EQ(TSwriteToolToDatabase(&tool, record_), 1);
    EXPECT_EQ(count("\"Toolshed\""), 0);
    EXPECT_EQ(count("pg_largeobject_metadata"), 0);
    // The writer allocated this name, unlike the other strings of the tool, which are literals.
    free(tool.bio.name);
    for (int i = 0; i < DB_HISTORY_SLOTS; ++i) freeDbId(&tool.dbstore[i].id);

    // The deleting modes for any definition table.
    db_->exec("INSERT INTO \"Documentation\" (name, regid) VALUES ('a', 7), ('a', 0), ('b', 7)");
    Biography bio{};
    bio.name = const_cast<char *>("a");
    // A result of -1 means the mode is not a deleting one, 0 that nothing was deleted and 1 that
    // rows went. The cases share one table, so their order matters: regid 7 removes (a,7) and
    // (b,7), leaving one row, and the name then removes (a,0). A regid of 0 matches nothing,
    // although a row holds that value.
    const struct {
        int mode, regid, result;
        long calls, left;
    } cases[] = {
        {APPEND, 0, -1, 0, 3},       {REPLACE_XHASH, 0, -1, 0, 3}, {DELETE_HASH, 0, 0, 0, 3},
        {DELETE_REGID, 0, 0, 0, 3},  {DELETE_REGID, 7, 1, 2, 1},   {DELETE_NAME, 0, 1, 1, 0},
        {DELETE_OID, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        record_->writemode = c.mode;
        bio.regid = c.regid;
        deletions = 0;
        // Empty origin slots give DELETE_OID no row to go by.
        DbStore slots[DB_HISTORY_SLOTS] = {};
        EXPECT_EQ(TScatchDeletionDrops(record_, "Documentation", &bio, slots, countDeletion), c.result);
        EXPECT_EQ(deletions, c.calls);
        EXPECT_EQ(count("\"Documentation\""), c.left);
    }
}

}  // namespace
