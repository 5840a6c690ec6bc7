// Storing definitions: property definitions, filters, command, value-type and file-format
// extensions and tools become rows of their standard tables, with the biography columns, the
// columns of their kind, function rows whose large objects hold their code, and their documents
// linked through tvx_doc. Texts are stored as they are, line breaks included.
#include <tcl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/dbsql.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "objects/tsutil.h"
#include "props/tsfiletab.h"
#include "props/tsprops.h"
#include "tsattach.h"

extern "C" char *TSgetPropertyFilterList(Tcl_DString *ds, PropStaticP ps);
extern "C" void propdesk_poss_update(void);

using namespace kvor::db;

namespace {

// A null pointer becomes empty text rather than SQL NULL, so an unset string field overwrites
// whatever an earlier store of the same row left in that column.
std::string lit(const char *s) { return sqlText(s ? s : ""); }
std::string num(long n) { return std::to_string(n); }

// Records why a write failed in the main interpreter's result, where the definition commands
// report it.
int failed(const char *what, const char *name) {
    // Without a main interpreter the reason is dropped and only the 0 remains. Since the result is
    // 0 in either case, a writer can report and give up in one return statement.
    if (globcontrol.tclip)
        Tcl_ErrorResult(globcontrol.tclip, "database write of", what, "\"", name ? name : "", "\" failed", nullptr);
    return 0;
}

// Builds the part of the SET list that the definition and document writers share. The text ends in
// a comma, so a caller must append at least one column of its own and must not start with a comma:
// the tool writer continues directly with "inittype=". A zero date is written as NULL, not as a
// time.
std::string biographyFields(const Biography &bio, bool showname) {
    // Checksum, key and signature carry values only in the two signed states. Otherwise the
    // columns are set to empty text instead of being left out: the row may be an existing one
    // found by name, and its old signature would then stand beside new contents.
    const bool signed_ = bio.sigstat == SIGNATURE_MYSELF || bio.sigstat == SIGNATURE_VERIFIED;
    std::string out = "name=" + lit(bio.name) + ",author=" + lit(bio.author) + ",email=" + lit(bio.email) +
                      ",vers=" + lit(bio.version) + ",date=" + (bio.date ? sqlTime(bio.date) : std::string("NULL")) +
                      ",regid= " + num(bio.regid) + ",comment=" + lit(bio.comment) +
                      ",checksum=" + lit(signed_ ? bio.md5 : nullptr) + ",pubkey=" + lit(signed_ ? bio.pubkey : nullptr) +
                      ",signature=" + lit(signed_ ? bio.signature : nullptr) + ",";
    if (showname) out += std::string("showname=") + sqlBool(bio.showname) + ",";
    return out;
}

// The location of the connection with a table.
DbId locationOf(dbinfo *record, const char *table) {
    // A plain structure copy: only the table name is the copy's own, while dbhost still points to
    // the string of the connection's id. The result must therefore not be given to freeDbId, nor
    // kept longer than the connection.
    DbId id = *currentDbId(record->conn);
    std::snprintf(id.table, DBID_NAMELEN, "%s", table ? table : "");
    return id;
}

// The text of Tcl procedures (plain form) as the definition's own interpreter defines them, or
// the main interpreter when that has none of that name.
std::string procedureText(const char *names, void *interp) {
    // The names may be several, separated by blanks, as the property and tool writers join them.
    // An empty list is answered here, before the Tcl string is filled, so there is nothing to free
    // on this path.
    if (!strnonempty(names)) return {};
    Tcl_DString ds;
    TSgetTclProcedureDumpFrom(&ds, static_cast<Tcl_Interp *>(interp), 0, 1, names);
    // The text is copied before the Tcl string is freed, since the value pointer refers to storage
    // of that string.
    std::string text = Tcl_DStringValue(&ds);
    Tcl_DStringFree(&ds);
    return text;
}

// A piece of code stored as a function row of the owner with its large object from a file (a
// null path: a row without object). The row that cannot be made is skipped; a file that cannot be
// stored fails.
bool storeCodeFile(dbinfo *record, const char *functable, uint32_t owner, int functype, int purpose, const char *opsys,
                   const char *path, int kind, int bio) {
    // The name column takes the file's name without its directory. With a null path no name is
    // passed, so func_write_prepare matches on owner, type, purpose and system alone and can
    // return a row that an earlier store made under a file name.
    const uint32_t row = func_write_prepare(record, owner, functype, purpose, opsys, functable,
                                            path ? strbasename(path) : nullptr);
    if (!row) return true;
    return TSreplaceLargeObjectFile(record, functable, row, "data", path, 0, bio, kind, 0) != 0;
}

// The counterpart of storeCodeFile for one Tcl procedure of a property: the row is named after the
// procedure and its object holds the text the interpreter gives for it now. The return values
// follow the same convention, true when no row could be had, false when the object could not be
// written.
bool storeCodeText(dbinfo *record, const char *functable, uint32_t owner, const char *procedure, void *interp) {
    const uint32_t row = func_write_prepare(record, owner, DBFUNC_SCRIPT, DBPURPOSE_PROP, "any", functable, procedure);
    if (!row) return true;
    std::string text = procedureText(procedure, interp);
    return TSreplaceLargeObjectString(record, functable, row, "data", text.data(), 0, 0, DBLO_SCRIPT, 0) != 0;
}

// The code files of an extension: its object file when loaded from object code, its source.
bool storeExtensionCode(dbinfo *record, const char *functable, uint32_t owner, int purpose, Dload *dl,
                        const char *object, const char *source, bool sourceAny) {
    // The loader type decides which rows arise. LOAD_DLOPEN with both files gives a DBFUNC_SHARED
    // row for the object and a DBFUNC_SOURCE row. LOAD_DLD gives DBFUNC_OBJECT and DBFUNC_SOURCE.
    // With another loader type the object path is ignored and the source becomes a single
    // DBFUNC_SCRIPT row.
    const LoadType kind = TSdynamicLoaderType(dl);
    const bool compiled = kind == LOAD_DLD || kind == LOAD_DLOPEN;
    if (compiled && strnonempty(object) &&
        !storeCodeFile(record, functable, owner, kind == LOAD_DLOPEN ? DBFUNC_SHARED : DBFUNC_OBJECT, purpose, mdata.os,
                       object, DBLO_OBJECT, 1))
        return false;
    // Object code is stored under mdata.os, but a source can be filed as "any". That holds for
    // scripts in general and for compiled sources when sourceAny is set, so a compiled command
    // that is not portable has both its rows under mdata.os.
    if (strnonempty(source) &&
        !storeCodeFile(record, functable, owner, compiled ? DBFUNC_SOURCE : DBFUNC_SCRIPT, purpose,
                       sourceAny || !compiled ? "any" : mdata.os, source, DBLO_SOURCE, 1))
        return false;
    return true;
}

// The frame the extension and filter writers share: the row by name in the kind's table, the code,
// the row's columns, the documents, and the origin slots.
struct KindWrite {
    int target;
    const Biography *bio;
    const char *what;
    // This pointer, slots and dload each switch a step of writeKind: when null, no documents are
    // linked, no origin is recorded and no code is stored. The filter writer leaves all three
    // null.
    Documentation *docs = nullptr;     // extensions only
    DbStore *slots = nullptr;          // extensions only
    int purpose = 0;                   // extensions only
    Dload *dload = nullptr;
    const char *object = nullptr;
    const char *source = nullptr;
    // Matters only for compiled extensions, as storeExtensionCode files the source of the others
    // under "any" anyway.
    bool sourceAny = false;
};

// The frame's facts of an extension record (command, value type or file format).
template <typename Extension>
KindWrite extensionWrite(int target, const char *what, int purpose, Extension *x, bool sourceAny) {
    // A template because the three records have equally named fields but are used here without a
    // common base. Nothing is copied but pointers into x, so the record must stay alive and
    // unchanged until writeKind returns.
    KindWrite k{target, &x->bio, what};
    k.docs = x->doc;
    k.slots = x->dbstore;
    k.purpose = purpose;
    k.dload = &x->dload;
    k.object = x->object;
    k.source = x->source;
    k.sourceAny = sourceAny;
    return k;
}

// Runs one definition through a single transaction. The columns callback receives the function
// table's name and returns the kind's own assignments, with no comma at either end, because they
// are placed between biographyFields and the WHERE clause. The record's table name is changed to
// the kind's table and stays so after the return.
template <typename Columns> int writeKind(dbinfo *record, const KindWrite &k, Columns columns) {
    if (!record || !record->conn) return failed(k.what, k.bio->name);
    const char *table = db_drop_table(record, k.target);
    std::snprintf(record->id.table, DBID_NAMELEN, "%s", table);
    const char *functable = db_drop_table(record, DROP_FUNCTION);
    Transaction t(record, true);
    t.begin();
    int created = 0;
    // The row must exist first, because function rows and document links refer to its oid. The
    // store slots are passed as null here, and the origin is registered further down instead. A
    // row of 0 means failure and skips all the steps that follow.
    const uint32_t row = TSprepareDatabaseStore(record, nullptr, REPLACE_NAME, table, k.bio->name ? k.bio->name : "",
                                                "name", &created, 1);
    bool ok = row != 0;
    if (ok && k.dload)
        ok = storeExtensionCode(record, functable, row, k.purpose, k.dload, k.object, k.source, k.sourceAny);
    // The columns are filled in after the code, so a definition whose code cannot be stored is
    // given up before its row is updated. The abort below then takes back the row and the function
    // rows together.
    if (ok)
        ok = runOne(record, "UPDATE " + sqlName(table) + " SET " + biographyFields(*k.bio, false) +
                                columns(functable) + " WHERE oid = " + sqlOid(row));
    if (ok && k.docs) ok = TSwriteDocumentationToDatabase(k.docs, record, row, table, 0, k.bio->name) != 0;
    if (!ok) {
        t.abort();
        return failed(k.what, k.bio->name);
    }
    if (!t.commit()) return failed(k.what, k.bio->name);
    // The origin is registered only after the commit. Done earlier, a failed commit would leave
    // the definition in memory pointing to an oid that was rolled back.
    if (k.slots) {
        const DbId location = locationOf(record, table);
        TSregisterDatabaseHistory(k.slots, &location, row, 2);
    }
    return 1;
}

}  // namespace

extern "C" {

// Appends the shared columns to a statement the caller is building. *statement must be null or
// come from malloc, since it is freed and replaced, and older pointers to it become invalid. A
// null bio leaves the statement as it was. The added text ends in a comma, as biographyFields
// leaves it.
char *TSformatBiographyFields(char **statement, const Biography *bio, int showname) {
    if (!statement || !bio) return statement ? *statement : nullptr;
    const std::string text = (*statement ? *statement : "") + biographyFields(*bio, showname != 0);
    char *grown = strdup(text.c_str());
    // The old statement is freed only once the new one exists, so when memory runs out the caller
    // still holds valid text, just without the added columns.
    if (!grown) return *statement;
    free(*statement);
    *statement = grown;
    return grown;
}

// Finds or makes the function row for one piece of code and returns its oid, or 0 when a query
// fails. Storing a definition again with the same owner, type, purpose, system and name yields the
// same row, so its large object is replaced and no second row appears.
uint32_t func_write_prepare(dbinfo *record, uint32_t owner, int functype, int purpose, const char *opsys,
                            const char *functable, const char *name) {
    if (!record || !strnonempty(functable)) return 0;
    const std::string t = sqlName(functable);
    std::string where = "refoid = " + sqlOid(owner) + " AND functype = " + num(functype) + " AND purpose = " +
                        num(purpose) + " AND opsys = " + lit(opsys);
    // Without a name the column is not tested at all, so rows that have a name match too.
    if (name) where += " AND name = " + lit(name);
    bool ok = false;
    const std::vector<uint32_t> rows = oidList(record, "SELECT oid FROM " + t + " WHERE " + where, &ok);
    if (!ok) return 0;
    // If several rows match, the first one returned is used and the others are left alone.
    if (!rows.empty()) return rows.front();
    const std::string sql = name ? "INSERT INTO " + t + " (refoid,functype,opsys,name,purpose) VALUES (" + sqlOid(owner) +
                                       "," + num(functype) + "," + lit(opsys) + "," + lit(name) + "," + num(purpose) + ")"
                                 : "INSERT INTO " + t + " (refoid,functype,opsys,purpose) VALUES (" + sqlOid(owner) + "," +
                                       num(functype) + "," + lit(opsys) + "," + num(purpose) + ")";
    // RETURNING gives the new oid from the same statement, with no second search. An empty result
    // counts as a failure, like an error.
    const std::vector<uint32_t> made = oidList(record, sql + " RETURNING oid", &ok);
    return ok && !made.empty() ? made.front() : 0;
}

int write_cmdx_to_db(dbinfo *record, CmdX *cx) {
    if (!cx) return 0;
    // The portable flag goes two ways: into its own column, and into the frame as sourceAny, where
    // it decides whether a compiled source is filed under "any" or mdata.os. The functype column
    // here holds the loader type, not one of the DBFUNC values used in function rows.
    return writeKind(record, extensionWrite(DROP_CMDX, "command extension", DBPURPOSE_CMDX, cx, cx->portable != 0), [&](const char *functable) {
        return "portable=" + std::string(sqlBool(cx->portable)) + ",functype= " + num(TSdynamicLoaderType(&cx->dload)) +
               ",functable=" + lit(functable);
    });
}

int write_typex_to_db(dbinfo *record, DataType *dt) {
    if (!dt) return 0;
    // The final true files the source under "any" whatever the loader type, as value types pass no
    // portable flag here. The lambda's text starts without a comma because biographyFields has
    // just written one.
    return writeKind(record, extensionWrite(DROP_TYPEX, "value type", DBPURPOSE_TYPEX, dt, true), [&](const char *functable) {
        return "official=" + lit(dt->official) + ",recog=" + lit(dt->recog) + ",pgsingle=" + lit(dt->pgsingle) +
               ",pgarray=" + lit(dt->pgarray) + ",elementsize=" + num(dt->elsize) + ",flags=" + num(dt->flags) +
               ",functable=" + lit(functable);
    });
}

/* The first four suffixes and subtypes are stored. */
int write_filex_to_db(dbinfo *record, FileTab *ft) {
    if (!ft) return 0;
    return writeKind(record, extensionWrite(DROP_FILEX, "file format", DBPURPOSE_FILEX, ft, true), [&](const char *functable) {
        std::vector<std::string> suffixes;
        std::string subtypes = "{";
        // Both arrays get four entries even when fewer are set, so that entry i of the suffixes
        // belongs to entry i of the subtypes. A missing suffix becomes an empty string. With the
        // subtypes 3, 5, 0 and 0, for example, the text becomes '{3,5,0,0}'.
        for (int i = 0; i < 4; ++i) {
            suffixes.emplace_back(ft->suftyp[i].suffix ? ft->suftyp[i].suffix : "");
            subtypes += (i ? "," : "") + num(ft->suftyp[i].stype);
        }
        return "official=" + lit(ft->official) + ",recog=" + lit(ft->recog) + ",suffix=" + sqlTextArray(suffixes) +
               ",subtype='" + subtypes + "}',flags=" + num(static_cast<long>(ft->flags)) +
               "::uint4,functable=" + lit(functable);
    });
}

/* The filtered property must have a definition. */
int TSwriteFilterToDatabase(dbinfo *record, PropFilter *f) {
    if (!f) return 0;
    // A zero fcode or an unknown property ends the write before the database is touched, because
    // the property column could not be filled.
    PropStaticP ps = f->fcode ? TSgetPropDefinition(f->fcode, 0) : nullptr;
    if (!ps) return failed("filter", f->bio.name);
    // The row names the property by its qualified name instead of the numeric fcode. The lambda
    // refers to this local buffer, which is sound because writeKind calls it before returning.
    char qualified[256] = "";
    TSgetQualifiedName(qualified, &ps->bio);
    KindWrite k{DROP_FILTER, &f->bio, "filter"};
    return writeKind(record, k, [&](const char *) {
        return "property=" + lit(qualified) + ",foperator=" + num(f->foperator) + ",fmode=" + num(f->fmode) +
               ",fattach=" + num(f->fattach) + ",recog=" + lit(f->recog) + ",val1=" + lit(f->string_fv1) +
               ",val2=" + lit(f->string_fv2) + ",val3=" + lit(f->string_fv3);
    });
}

/* Code files the search paths do not find leave their function rows and columns without a large
 * object. The password is not stored. */
int TSwritePropdefToDb(dbinfo *record, PropStatic *ps) {
    if (!ps) return 0;
    if (!record || !record->conn) return failed("property", ps->bio.name);
    const char *table = db_drop_table(record, DROP_PROP);
    const char *functable = db_drop_table(record, DROP_FUNCTION);
    // One buffer serves all the search functions below. Each found path is used up by its store
    // call before the next search overwrites it, so no path may be kept across two steps.
    char path[1024];
    Transaction t(record, true);
    t.begin();
    int created = 0;
    const uint32_t row =
        TSprepareDatabaseStore(record, ps->dbstore, REPLACE_NAME, table, ps->bio.name ? ps->bio.name : "", "name", &created, 1);
    bool ok = row != 0;
    // Code is stored for two function types only. PF_DYNC can give up to three rows, for object,
    // library and source file. PF_TCLSCRIPT can give up to four, for two procedures and two script
    // files. Other types store no function rows but still get their columns and documents.
    if (ok && ps->pftype == PF_DYNC) {
        if (strnonempty(ps->pfuncofile))
            ok = storeCodeFile(record, functable, row, DBFUNC_OBJECT, DBPURPOSE_PROP, mdata.os,
                               obj_autoload(ps->pfuncofile, path), DBLO_OBJECT, 1);
        if (ok && strnonempty(ps->pfunclib))
            ok = storeCodeFile(record, functable, row, DBFUNC_LIBRARY, DBPURPOSE_PROP, mdata.os,
                               obj_autoload(ps->pfunclib, path), DBLO_OBJECT, 1);
        // Only the source can be filed as "any", when PFLAG_PORTABLE is set. Object and library
        // rows above use mdata.os regardless of that flag.
        if (ok && strnonempty(ps->pfuncsfile))
            ok = storeCodeFile(record, functable, row, DBFUNC_SOURCE, DBPURPOSE_PROP,
                               (ps->pflags & PFLAG_PORTABLE) ? "any" : mdata.os, source_autoload(ps->pfuncsfile, "c", path),
                               DBLO_SOURCE, 1);
    } else if (ok && ps->pftype == PF_TCLSCRIPT) {
        // The test of ok inside the loops makes the first failure skip the remaining entries, so a
        // later success cannot hide it.
        for (const char *proc : {ps->pfuncname, ps->mfuncname})
            if (ok && strnonempty(proc)) ok = storeCodeText(record, functable, row, proc, ps->ipinfo.ptr);
        for (const char *file : {ps->pfuncsfile, ps->pfunclib})
            if (ok && strnonempty(file))
                ok = storeCodeFile(record, functable, row, DBFUNC_SCRIPT, DBPURPOSE_PROP, "any",
                                   source_autoload(file, "tcl", path), DBLO_SCRIPT, 1);
    }
    // Auxiliary and test data belong to columns of the property's own row, unlike the code above,
    // which goes to rows of the function table. An empty file name skips the step and leaves the
    // column untouched.
    if (ok && strnonempty(ps->pauxdata))
        ok = TSreplaceLargeObjectFile(record, table, row, "auxdata", auxdata_autoload(ps->pauxdata, path), 0, 0, DBLO_DATA,
                                      created) != 0;
    if (ok && strnonempty(ps->ptestdata))
        ok = TSreplaceLargeObjectFile(record, table, row, "testdata", testdata_autoload(ps->ptestdata, path), 0, 0,
                                      DBLO_DATA, created) != 0;
    if (ok) {
        Tcl_DString filters;
        TSgetPropertyFilterList(&filters, ps);
        const std::string filterList = Tcl_DStringValue(&filters);
        Tcl_DStringFree(&filters);
        std::string procs;
        // The names that are set are joined with single blanks: "a", null, "c" and null give "a
        // c". Their text goes into the tclsource column in one piece, whereas pfuncname and
        // mfuncname of a script property have function rows of their own.
        for (const char *p : {ps->cfuncname, ps->dfuncname, ps->vfuncname, ps->afuncname})
            if (strnonempty(p)) procs += (procs.empty() ? "" : " ") + std::string(p);
        // This is the one writer here that includes showname. The ::uint4 after invalmode is a
        // cast made by the server, so it must stay attached to the number when columns are added
        // or moved.
        const std::string sql =
            "UPDATE " + sqlName(table) + " SET " + biographyFields(ps->bio, true) + "ctxkey=" + lit(ps->pkey) +
            ",cextag=" + lit(ps->pcextag) + ",cmltag=" + lit(ps->pcmltag) + ",menuname=" + lit(ps->pmenuname) +
            ",origname=" + lit(ps->porigname) + ",outputmode= " + num(ps->outputmode) + ",outputlevel= " +
            num(ps->outputlevel) + ",unit=" + lit(ps->punit) + ",description=" + lit(ps->pdesc) + ",magicval=" +
            lit(ps->pmagic) + ",defval=" + lit(ps->pdefault) + ",valuetype= " + num(ps->pvtype) +
            ",invalmode=" + num(ps->pinvalmode) + "::uint4,depends=" + lit(ps->pdepend) + ",required=" +
            lit(ps->prequired) + ",helpful=" + lit(ps->phelpful) + ",windfall=" + lit(ps->pwindfall) + ",enum=" +
            lit(ps->penum) + ",attachment= " + num(ps->pattach) + ",width= " + num(ps->pwidth) + ",filter=" +
            sqlText(filterList) + ",timeout= " + num(ps->ptimeout) + ",flags= " + num(ps->pflags) + ",cost=" +
            num(ps->pcost) + ",profile=" + lit(ps->profile) + ",precision=" + num(ps->precision) + ",host=" +
            lit(ps->host) + ",port= " + num(ps->port) + ",paccess= " + num(ps->paccess) + ",functiontype= " +
            num(ps->pftype) + ",funcname=" + lit(ps->pfuncname) + ",mfuncname=" + lit(ps->mfuncname) +
            ",literature=" + lit(ps->literature) + ",parameters=" + lit(ps->parameters) + ",defparams=" +
            lit(ps->default_parameters) + ",structure=" + lit(ps->structure) + ",logmode=" + num(ps->plogmode) +
            ",logfile=" + lit(ps->plogfile) + ",cfuncname=" + lit(ps->cfuncname) + ",dfuncname=" + lit(ps->dfuncname) +
            ",vfuncname=" + lit(ps->vfuncname) + ",afuncname=" + lit(ps->afuncname) + ",tclsource=" +
            sqlText(procedureText(procs.c_str(), ps->ipinfo.ptr)) + ",functable=" + lit(functable) + " WHERE oid = " + sqlOid(row);
        ok = runOne(record, sql);
    }
    if (ok) ok = TSwriteDocumentationToDatabase(ps->doc, record, row, table, 0, ps->bio.name) != 0;
    if (!ok) {
        t.abort();
        return failed("property", ps->bio.name);
    }
    if (!t.commit()) return failed("property", ps->bio.name);
    // Called only after a successful commit, so a write that was rolled back does not reach it.
    propdesk_poss_update();
    return 1;
}

// Handles the deletion modes before a writer does its own work. The result has three meanings: -1
// says the mode is a storing one and the caller should go on, 1 that the deletion is done, 0 that
// it failed or cannot be done. The caller must return at once for anything but -1.
int TScatchDeletionDrops(dbinfo *record, const char *table, Biography *bio, DbStore *slots,
                         int (*del)(dbinfo *, const char *, uint32_t)) {
    if (!record) return 0;
    const int mode = record->writemode;
    // The range test relies on all storing modes lying between APPEND and REPLACE_XHASH in the
    // enumeration. It comes before the connection test, so -1 does not promise an open connection.
    if (mode >= APPEND && mode <= REPLACE_XHASH) return -1;
    if (!record->conn || !strnonempty(table) || !del) return 0;
    std::vector<uint32_t> rows;
    bool ok = false;
    switch (mode) {
    case DELETE_OID: {
        // The oid is taken from the slot that matches this connection and table, because an oid
        // recorded for another database would name an unrelated row here. Without such a slot
        // nothing is deleted.
        const DbId location = locationOf(record, table);
        const int i = slots ? find_dbstore(slots, location.dbhost, location.database, location.dbport, location.table,
                                           location.dbtype, 0)
                            : -1;
        return i < 0 ? 0 : del(record, table, slots[i].oid);
    }
    case DELETE_REGID:
        // A registration number of 0 is refused. biographyFields writes 0 for definitions that
        // have none, so the query would select all of those rows.
        if (!bio || !bio->regid) return 0;
        rows = oidList(record, "SELECT oid FROM " + sqlName(table) + " WHERE regid = " + num(bio->regid), &ok);
        break;
    case DELETE_NAME:
        rows = oidList(record, "SELECT oid FROM " + sqlName(table) + " WHERE name = " + lit(bio ? bio->name : ""), &ok);
        break;
    default:
        return 0;  // definitions have no hash codes
    }
    if (!ok) return 0;
    // Several rows may match, and the first failure stops the loop. With TSdeleteToolFromDatabase
    // each row is a transaction of its own, so rows deleted before the failure stay deleted. No
    // matching row at all still gives 1.
    for (uint32_t row : rows)
        if (!del(record, table, row)) return 0;
    return 1;
}

/* The object's links are made anew in one transaction (with own, else the caller's). */
int TSwriteDocumentationToDatabase(Documentation *slots, dbinfo *record, uint32_t object, const char *objtable, int own,
                                   const char *deftitle) {
    // Having no slots counts as success, so TSwritePropdefToDb can pass its doc pointer without
    // testing it.
    if (!slots || !record) return 1;
    const char *doctable = db_drop_table(record, DROP_DOC);
    Transaction t(record, own);
    t.begin();
    // The old links go first, so a document that is no longer in the slots loses its link and a
    // repeated store adds no duplicates. Only links are deleted, not the documents. If the
    // document table is missing, the abort brings the old links back.
    bool ok = run(record, std::string("DELETE FROM ") + DB_DOCTABLE + " WHERE objoid = " + sqlOid(object)) &&
              table_exists(record, doctable);
    for (int i = 0; ok && i < DOC_SLOTS; ++i) {
        Documentation &d = slots[i];
        // Unused slots may lie between used ones, so the loop skips them instead of stopping.
        if (d.filetype == DOC_INVALID) continue;
        char *title = d.bio.name;
        // A document without a title borrows the definition's name during the call, since
        // write_doc_slot_to_db uses the title both to find the row and to fill its name column.
        // The original pointer is put back before the result is tested, so the failure path
        // restores it too and nobody frees the borrowed string.
        if (!strnonempty(title)) d.bio.name = const_cast<char *>(deftitle ? deftitle : "");
        const uint32_t doc = write_doc_slot_to_db(record, slots, i, doctable, REPLACE_NAME, 0);
        d.bio.name = title;
        if (!doc) {
            ok = false;
            break;
        }
        ok = run(record, std::string("INSERT INTO ") + DB_DOCTABLE + " (objoid,objtable,docoid,doctable) VALUES (" +
                             sqlOid(object) + "," + lit(objtable) + "," + sqlOid(doc) + "," + lit(doctable) + ")");
    }
    if (!ok) {
        t.abort();
        return 0;
    }
    return t.commit() ? 1 : 0;
}

/* Documents are replaced by title whatever the mode. */
uint32_t write_doc_slot_to_db(dbinfo *record, Documentation *slots, int i, const char *doctable, int mode, int own) {
    (void)mode;
    if (!record || !record->conn || !slots || i < 0 || i >= DOC_SLOTS || !strnonempty(doctable)) return 0;
    Documentation &d = slots[i];
    if (d.filetype == DOC_INVALID) return 0;
    const DbId here = locationOf(record, doctable);
    // A document that already came from this very table is not written again: its known oid is
    // returned and the caller just links it.
    if ((d.filetype == DOC_DBTUPLE || d.filetype == DOC_BOTH) && d.oid && dbcmp(&d.id, &here, doctable)) return d.oid;
    // Provides the file whose name d.filename is read from below. It runs before the transaction
    // starts, so a failure here has nothing to roll back.
    if (!TSmakeDocumentFile(slots, i)) return 0;
    Transaction t(record, own);
    t.begin();
    int created = 0;
    const uint32_t row = TSprepareDatabaseStore(record, nullptr, REPLACE_NAME, doctable, d.bio.name ? d.bio.name : "",
                                                "name", &created, 1);
    bool ok = row && TSreplaceLargeObjectFile(record, doctable, row, "data", d.filename, 0, 0, DBLO_DOC, 0);
    if (ok)
        ok = runOne(record, "UPDATE " + sqlName(doctable) + " SET " + biographyFields(d.bio, false) +
                                "doctype=" + num(d.doctype) + ",contenttype=" + num(d.doccontent) +
                                ",keywords=" + lit(d.keywords) + " WHERE oid = " + sqlOid(row));
    if (!ok) {
        t.abort();
        return 0;
    }
    return t.commit() ? row : 0;
}

/* ---- Tools ---- */

/* The row and the large objects it holds go together. */
int TSdeleteToolFromDatabase(dbinfo *record, const char *table, uint32_t oid) {
    if (!record || !record->conn || !strnonempty(table)) return 0;
    Transaction t(record, true);
    t.begin();
    // delete_lo is told the row and the column that holds the object, so both calls must come
    // while the row still exists.
    const bool ok = delete_lo(record, table, oid, "tclsource", 0, 0) && delete_lo(record, table, oid, "auxfile", 0, 0) &&
                    runOne(record, "DELETE FROM " + sqlName(table) + " WHERE oid = " + sqlOid(oid));
    if (!ok) {
        t.abort();
        return 0;
    }
    return t.commit() ? 1 : 0;
}

int TSwriteToolToDatabase(ToolInfo *tool, dbinfo *record) {
    if (!tool || !record || !record->conn) return 0;
    // The substitute name is written into the tool itself and remains there after the call. It
    // also serves the name search of the deletion modes.
    if (!strnonempty(tool->bio.name)) strrpl(&tool->bio.name, "NoName");
    const char *table = db_drop_table(record, DROP_TOOL);
    // Unlike the other writers, tools follow record->writemode: a deletion mode ends here with its
    // result, and a storing mode is handed on to TSprepareDatabaseStore below, where the others
    // pass REPLACE_NAME.
    const int drop = TScatchDeletionDrops(record, table, &tool->bio, tool->dbstore, TSdeleteToolFromDatabase);
    if (drop >= 0) return drop;
    Transaction t(record, true);
    t.begin();
    int created = 0;
    const uint32_t row = TSprepareDatabaseStore(record, tool->dbstore, record->writemode, table, tool->bio.name, "name",
                                                &created, 1);
    bool ok = row != 0;
    if (ok) {
        std::string procs;
        for (const char *p : {tool->initproc, tool->seqinitproc, tool->actionproc, tool->actionendproc, tool->seqendproc,
                              tool->abortproc, tool->destructor})
            if (strnonempty(p)) procs += (procs.empty() ? "" : " ") + std::string(p);
        // The added blank keeps the text from being empty: a tool with no procedures set still
        // stores an object of one character.
        std::string text = procedureText(procs.c_str(), tool->ipinfo.ptr) + " ";
        ok = TSreplaceLargeObjectString(record, table, row, "tclsource", text.data(), 0, 0, DBLO_SCRIPT, 0) != 0;
    }
    if (ok) {
        // A file that is unset or cannot be read is passed as a null path, so it does not by
        // itself keep the tool from being stored.
        const char *aux = tool->auxfile && access(tool->auxfile, R_OK) == 0 ? tool->auxfile : nullptr;
        ok = TSreplaceLargeObjectFile(record, table, row, "auxfile", aux, 0, 0, DBLO_DATA, 0) != 0;
    }
    if (ok) ok = TSwriteIconToDatabase(tool) != 0;
    if (ok) {
        // Turns integer flags into SQL booleans. Any value other than 0 counts as true, so a flag
        // of 2 is stored like 1.
        auto b = [](int v) { return std::string(sqlBool(v != 0)); };
        ok = runOne(record,
                    "UPDATE " + sqlName(table) + " SET " + biographyFields(tool->bio, false) + "inittype=" +
                        num(tool->inittype) + ",accepts=" + num(tool->accepts) + ",itcl=" + b(tool->itcl) + ",gui=" +
                        b(tool->gui) + ",interrupt=" + b(tool->errorinterrupt) + ",drain=" + b(tool->drain) +
                        ",reqprops=" + lit(tool->reqprops) + ",initprocs=" + lit(tool->initproc) + ",seqinitprocs=" +
                        lit(tool->seqinitproc) + ",actionprocs=" + lit(tool->actionproc) + ",endprocs=" +
                        lit(tool->actionendproc) + ",seqendprocs=" + lit(tool->seqendproc) + ",abortprocs=" +
                        lit(tool->abortproc) + ",destructor=" + lit(tool->destructor) + ",auxprocs=" +
                        lit(tool->auxprocs) + ",data=" + lit(tool->data) + ",sglyphfile=" + lit(tool->stdglyphfile) +
                        ",hglyphfile=" + lit(tool->higlyphfile) + ",initflush=" + b(tool->initflush) +
                        ",seqinitflush=" + b(tool->seqinitflush) + ",actionflush=" + b(tool->actionflush) +
                        ",endflush=" + b(tool->actionendflush) + ",seqendflush=" + b(tool->seqendflush) +
                        ",abortflush=" + b(tool->abortflush) + ",destructflush=" + b(tool->destructorflush) +
                        ",privatevars=" + lit(tool->privatevars) + ",publicvars=" + lit(tool->publicvars) +
                        ",commonvars=" + lit(tool->commonvars) + ",params=" + lit(tool->parameters) +
                        " WHERE oid = " + sqlOid(row));
    }
    if (ok) ok = TSwriteDocumentationToDatabase(tool->doc, record, row, table, 0, tool->bio.name) != 0;
    if (!ok) {
        t.abort();
        return failed("tool", tool->bio.name);
    }
    return t.commit() ? 1 : failed("tool", tool->bio.name);
}

}  // extern "C"
