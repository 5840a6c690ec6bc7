// The dbase command: connection records of the relational store under dbase handles, their
// attributes, SQL, table administration, users and groups, fetching and updating stored ensembles,
// and one scratch structure per record for searches in the server.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <strings.h>

#include "tshandles_internal.h"
#include "tsscript.h"

namespace {

// An entry's position is the number kept in the record or returned by the table functions, so
// entries cannot be reordered on their own. Commas separate accepted spellings of one entry:
// "postgres" and "pg" both stand at 1. Position 0, "undef", is refused when a type is set.
constexpr const char *kDbTypes = "undef:postgres,pg:msql:sybase:gdbm,dbm,ndbm";
constexpr const char *kDbTypeNames = "undef:postgres:msql:sybase:gdbm";
constexpr const char *kOperators = "~~:!~~:=:!=:%~:%!=:%=";
constexpr const char *kArchive = "NONE:LIGHT:HEAVY";
// Each entry starts with the lower-case word because keywordAt() returns the first spelling, so
// get answers "light" for 1. The order must stay that of kArchive, which set decodes against.
constexpr const char *kArchiveNames = "none,NONE:light,LIGHT:heavy,HEAVY";
constexpr const char *kWriteModes =
    "APPEND:REPLACE:REPLACE_NAME:REPLACE_OID:REPLACE_REGID:REPLACE_HASH:REPLACE_XHASH:DELETE_OID:DELETE_REGID:"
    "DELETE_NAME:DELETE_HASH:DELETE_XHASH";
// Runs parallel to kWriteModes, entry by entry: number 3 is REPLACE_OID there and reads back as
// "oid" from here. A mode added to one list needs its partner at the same place in the other.
constexpr const char *kWriteModeNames =
    "append,APPEND:replace,REPLACE:name,REPLACE_NAME:oid,REPLACE_OID:regid,REPLACE_REGID:hash,REPLACE_HASH:xhash,"
    "REPLACE_XHASH:deloid,DELETE_OID:delregid,DELETE_REGID:delname,DELETE_NAME:delhash,DELETE_HASH:delxhash,"
    "DELETE_XHASH";
// Indexed by the result of table_type(); "ens" at 1 is the first spelling and so the one reported,
// with "ensemble" and "mol" as alternatives.
constexpr const char *kTableTypes =
    "void:ens,ensemble,mol:prop,property:filter:tool:display,disp:editor:filex,format:cmdx,cmdextension:data,"
    "datatype:doc,document:function,func:dbfunc,dbfunction:directory,catalog:list:idx,index:view";
// Shared by sswrite and ssdelete, so an oid remembered in ssoid refers to a row of this table.
constexpr const char *kScratchTable = DB_MOLTABLE;

// The kind words of the drop targets, in DbDropTarget order.
constexpr const char *kKinds[DB_DROP_TARGETS] = {"ens",     "property", "filter", "tool",     "display",
                                                 "editor",  "cmdx",     "filex",  "typex",    "doc",
                                                 "function", "dbfunction", "directory"};

// The keyword at index i of a keyword list ("a,b:c" lists alternatives of one entry by commas).
std::string keywordAt(const char *list, int i) {
    // Skips i colons, then cuts at the next colon or comma. For "none,NONE:light,LIGHT" and i = 1
    // the start moves to 10 and the comma at 15 ends the word "light". An index past the last
    // entry gives an empty string.
    std::string s = list;
    size_t start = 0;
    for (int k = 0; k < i; ++k) {
        start = s.find(':', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    size_t end = s.find_first_of(":,", start);
    return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The record owns a heap copy, so the field must hold null or malloc memory on entry. The old text
// is freed before the new one is copied, so value must not point into the field itself. A null
// value leaves the field null.
void setText(char **field, const char *value) {
    std::free(*field);
    *field = value ? strdup(value) : nullptr;
}

// For the fixed-size name buffers of the record. Longer names are cut to DBID_NAMELEN - 1
// characters without an error, and null becomes an empty name.
void setName(char *field, const char *value) {
    std::strncpy(field, value ? value : "", DBID_NAMELEN - 1);
    // strncpy writes no terminator when the source fills the whole count.
    field[DBID_NAMELEN - 1] = '\0';
}

// The match is exact and case-sensitive. The index returned is used directly on db_->drop and
// drop_default and passed to db_drop_table(), which is why kKinds has to keep the DbDropTarget
// order.
int kindIndex(const char *name) {
    for (int i = 0; i < DB_DROP_TARGETS; ++i)
        if (!std::strcmp(name, kKinds[i])) return i;
    return -1;
}

// One object serves one command call. run() settles which record db_ points to, and the other
// methods rely on that and on the argument count it has checked.
class DbaseCall {
public:
    DbaseCall(Tcl_Interp *ip, int argc, const char **argv) : ip_(ip), argc_(argc), argv_(argv) {}

    int run();

private:
    // Leaves the joined message in the interpreter and returns TCL_ERROR, so a caller can report
    // and leave in one return statement.
    int err(const char *a, const char *b = nullptr, const char *c = nullptr, const char *d = nullptr,
            const char *e = nullptr) {
        Tcl_ErrorResult(ip_, a, b, c, d, e, nullptr);
        return TCL_ERROR;
    }
    // "wrong # args: should be "dbase sub [handle] text" (closing quote when closed).
    int usage(const char *lead, bool withHandle, const char *text, bool closed) {
        // Most callers put the closing quote into text and pass closed as false. With withHandle
        // set, argv_[2] is read, so at least three words must be present; run() checks this before
        // it dispatches to the methods that ask for it.
        std::string u = std::string(argv_[0]) + " " + argv_[1];
        if (withHandle) u += std::string(" ") + argv_[2];
        if (text && *text) u += std::string(" ") + text;
        if (closed) u += "\"";
        return err(lead, "\"", u.c_str());
    }
    // Failure already leaves a message in the interpreter, so callers just return TCL_ERROR.
    // Methods call this themselves because commands such as set and get work on a record without a
    // connection.
    bool open() {
        if (ensure_open_db(db_, 1)) return true;
        err("failed to open database");
        return false;
    }
    void result(const std::string &s) { Tcl_SetObjResult(ip_, Tcl_NewStringObj(s.c_str(), -1)); }

    int setPairs(int first, bool created);
    int setOne(const char *name, const char *value);
    int get();
    int table();
    int retrieve();
    int exec();
    int update();
    int sswrite();
    int ssdelete();
    int users(bool add);
    int groups(bool add);

    Tcl_Interp *ip_;
    int argc_;
    const char **argv_;
    // Null until run() has created a record or looked up the handle. The record outlives this
    // object, except after delete, close or a failed create.
    dbinfo *db_ = nullptr;
};

// Stores one attribute, chosen by name through the chain below. Fixed attribute names are tried
// first and the drop-target kind words last. Numbers and keywords are decoded into a local before
// the field is written, so a rejected value leaves that field as it was.
int DbaseCall::setOne(const char *name, const char *value) {
    const std::string n = name;
    auto boolean = [&](int *field) {
        int b = 0;
        if (Tcl_GetBoolean(ip_, value, &b) != TCL_OK) return TCL_ERROR;
        *field = b;
        return TCL_OK;
    };
    auto choice = [&](const char *list, const char *msg, int *field, bool notFirst) {
        // A negative number means the word is not in the list. With notFirst, entry 0 is refused
        // as well; dbtype uses this to keep out "undef".
        int v = decode_int_enum(value, list);
        if (v < 0 || (notFirst && v == 0)) return err(msg, " \"", value, "\"");
        *field = v;
        return TCL_OK;
    };
    if (n == "list") setName(db_->list, value);
    else if (n == "table") setName(db_->id.table, value);
    else if (n == "database") setName(db_->id.database, value);
    else if (n == "host") setText(&db_->id.dbhost, value);
    else if (n == "port") {
        int p = 0;
        if (Tcl_GetInt(ip_, value, &p) != TCL_OK) return TCL_ERROR;
        db_->id.dbport = p;
    } else if (n == "proplist") setText(&db_->proplist, value);
    else if (n == "password") setText(&db_->password, value);
    else if (n == "user") setText(&db_->user, value);
    else if (n == "query") setText(&db_->query, value);
    else if (n == "aux1name") setText(&db_->aux1.name, value);
    else if (n == "aux2name") setText(&db_->aux2.name, value);
    else if (n == "aux1value") setText(&db_->aux1.value, value);
    else if (n == "aux2value") setText(&db_->aux2.value, value);
    else if (n == "dbtype") {
        // choice() writes through an int pointer, while the record's field is a DbType, hence the
        // detour through a local.
        int t = 0;
        if (choice(kDbTypes, "illegal database type", &t, true) != TCL_OK) return TCL_ERROR;
        db_->id.dbtype = static_cast<DbType>(t);
    } else if (n == "aux1operator") return choice(kOperators, "illegal operator", &db_->aux1.op, false);
    else if (n == "aux2operator") return choice(kOperators, "illegal operator", &db_->aux2.op, false);
    else if (n == "exactformula") return boolean(&db_->exactformula);
    else if (n == "ssoverlap") return boolean(&db_->ssoverlap);
    else if (n == "ssstereo") return boolean(&db_->ssstereo);
    else if (n == "fullstereo") return boolean(&db_->fullstereo);
    else if (n == "archive") return choice(kArchive, "illegal archive mode", &db_->archive, false);
    else if (n == "time") {
        // An empty value and "now" both take the current time in seconds; anything else has to be
        // a number.
        if (!strnonempty(value) || !std::strcmp(value, "now")) {
            db_->time = static_cast<unsigned long>(std::time(nullptr));
        } else {
            unsigned long t = 0;
            // This parser reports success as nonzero, the reverse of Tcl_GetBoolean and
            // Tcl_GetInt, where success is TCL_OK, that is 0.
            if (!Tcl_GetUnsignedLong(ip_, value, 0, &t)) return TCL_ERROR;
            db_->time = t;
        }
    } else if (n == "writemode") return choice(kWriteModes, "illegal write mode", &db_->writemode, false);
    else if (int k = kindIndex(name); k >= 0) {
        // An empty value puts the built-in table name for this kind back instead of storing an
        // empty name.
        if (!strnonempty(value)) setName(db_->drop[k], drop_default[k].table);
        else setName(db_->drop[k], value);
    } else {
        return err("unrecgonized attribute \"", name, "\"");
    }
    return TCL_OK;
}

// Handles the name and value pairs of create (first = 2) and set (first = 3). "dbase create host h
// port 5432" has six words, (6 - 2) % 2 is 0, and two pairs are stored. An odd rest is refused
// before anything changes. Pairs are applied left to right, and a bad one stops the loop with the
// earlier ones already stored.
int DbaseCall::setPairs(int first, bool created) {
    if ((argc_ - first) % 2)
        return usage("wrong # args: should be ", !created, "?attribute value? ...\"", false);
    // A create call answers with the new handle. The result is set last, once every pair has been
    // accepted; a set call leaves the result empty.
    const std::string keep = created ? db_->handle : "";
    for (int i = first; i + 1 < argc_; i += 2)
        if (setOne(argv_[i], argv_[i + 1]) != TCL_OK) return TCL_ERROR;
    db_poss_update();
    if (created) result(keep);
    return TCL_OK;
}

// The reading side of setOne(), with "connection" and "ssoid" added, which cannot be set. Keyword
// fields are turned back into words through the same list positions that set stored. The password
// is answered with an empty string, so a script cannot read it back.
int DbaseCall::get() {
    if (argc_ != 4) return usage("wrong # args: should be ", true, "attribute\"", false);
    const std::string n = argv_[3];
    // Heap text fields may be null when never set; a script sees these as empty.
    auto text = [&](const char *s) { result(s ? s : ""); };
    if (n == "list") text(db_->list);
    else if (n == "table") text(db_->id.table);
    else if (n == "database") text(db_->id.database);
    else if (n == "host") text(db_->id.dbhost);
    else if (n == "proplist") text(db_->proplist);
    else if (n == "query") text(db_->query);
    else if (n == "user") text(db_->user);
    else if (n == "aux1name") text(db_->aux1.name);
    else if (n == "aux2name") text(db_->aux2.name);
    else if (n == "aux1value") text(db_->aux1.value);
    else if (n == "aux2value") text(db_->aux2.value);
    else if (n == "port") result(std::to_string(db_->id.dbport));
    else if (n == "connection") result(db_->conn && PQstatus(db_->conn) == CONNECTION_OK ? "1" : "0");
    else if (n == "dbtype") result(keywordAt(kDbTypeNames, static_cast<int>(db_->id.dbtype)));
    else if (n == "aux1operator") result(keywordAt(kOperators, db_->aux1.op));
    else if (n == "aux2operator") result(keywordAt(kOperators, db_->aux2.op));
    else if (n == "ssoverlap") result(db_->ssoverlap ? "1" : "0");
    else if (n == "exactformula") result(db_->exactformula ? "1" : "0");
    else if (n == "ssstereo") result(db_->ssstereo ? "1" : "0");
    else if (n == "fullstereo") result(db_->fullstereo ? "1" : "0");
    else if (n == "ssoid") result(std::to_string(db_->ssoid));
    else if (n == "archive") result(keywordAt(kArchiveNames, db_->archive));
    else if (n == "time") result(std::to_string(db_->time));
    else if (n == "writemode") result(keywordAt(kWriteModeNames, db_->writemode));
    else if (n == "password") result("");
    else if (int k = kindIndex(n.c_str()); k >= 0) text(db_drop_table(db_, k));
    else return err("unrecgonized attribute \"", n.c_str(), "\"");
    return TCL_OK;
}

// The subcommand decides how many words are allowed, and the count is checked before a connection
// is opened. Within a branch the extra words select between reading and changing: "protect" with
// five words reports the flag, with six it sets it.
int DbaseCall::table() {
    const std::string sub = argc_ > 3 ? argv_[3] : "";
    const bool acl = sub == "acl" || sub == "access";
    const bool one = sub == "protected" || sub == "protect" || sub == "logged" || sub == "memo";
    // Counts include "dbase table handle subcmd tablename", which makes five. One value brings it
    // to six, and acl may take two words more, giving seven.
    const int most = acl ? 7 : one ? 6 : 5;
    if (argc_ < 5 || argc_ > most)
        return usage("wrong # args: should be ", true,
                     acl ? "subcmd tablename ?mode value?\"" : one ? "subcmd tablename ?value?\"" : "subcmd tablename\"",
                     false);
    if (!open()) return TCL_ERROR;
    const char *t = argv_[4];
    // The lookups signal an unknown table by a negative number or a null pointer, and those
    // branches end here.
    auto missing = [&]() { return err("table \"", t, "\" does not exist"); };
    auto changed = [&]() {
        db_poss_update();
        return TCL_OK;
    };
    if (sub == "exists") {
        result(table_exists(db_, t) > 0 ? "1" : "0");
    } else if (sub == "size" || sub == "count") {
        // "size" and "count" share one call and differ in its last argument, which is true for
        // "count".
        long n = table_size(db_, t, sub == "count");
        if (n < 0) return missing();
        result(std::to_string(n));
    } else if (sub == "type") {
        int ty = table_type(db_, t);
        if (ty < 0) return missing();
        result(keywordAt(kTableTypes, ty));
    } else if (sub == "owner") {
        char *o = table_owner(db_, t);
        if (!o) return missing();
        result(o);
        // The text belongs to this function; result() has copied it, so it can be released now.
        std::free(o);
    } else if (sub == "archive") {
        int a = table_archive(db_, t);
        if (a < 0) return missing();
        result(arcmode_string(a));
    } else if (sub == "memo") {
        if (argc_ == 6) {
            if (!set_table_memo(db_, t, argv_[5])) return err("memo update failed");
            return changed();
        }
        // A null memo is answered as empty text, so the table's existence has to be tested
        // separately.
        if (table_exists(db_, t) <= 0) return missing();
        const char *m = table_memo(db_, t);
        result(m ? m : "");
    } else if (sub == "logged" || sub == "protected" || sub == "protect") {
        const bool logged = sub == "logged";
        if (argc_ == 6) {
            int on = 0;
            if (Tcl_GetBoolean(ip_, argv_[5], &on) != TCL_OK) return TCL_ERROR;
            if (logged ? !TSsetDatabaseTableLog(db_, t, on) : !set_table_protection(db_, t, on))
                return err(logged ? "log mode change failed" : "protection mode change failed");
            return changed();
        }
        // Three-way answer: negative for a missing table, 0 for off, positive for on.
        int v = logged ? table_logged(db_, t) : table_protected(db_, t);
        if (v < 0) return missing();
        result(v ? "1" : "0");
    } else if (acl) {
        if (argc_ == 5) {
            char *a = table_acl(db_, t);
            if (!a) return missing();
            result(a);
            std::free(a);
            return TCL_OK;
        }
        const int ok = argc_ == 6 ? set_table_acl(db_, t, 0, nullptr, argv_[5])
                                  : set_table_acl(db_, t, 2, argv_[5], argv_[6]);
        if (!ok) return err("acl mode change failed");
    } else if (sub == "fields") {
        char *f = table_fields(db_, t);
        if (!f) return missing();
        // The names arrive separated by tabs; blanks make the string readable as a Tcl list of
        // words.
        for (char *p = f; *p; ++p)
            if (*p == '\t') *p = ' ';
        result(f);
        std::free(f);
    } else if (sub == "destroy") {
        if (!unregister_standard_table(db_, t)) return missing();
        return changed();
    } else {
        return err("unrecognized subcommand \"", sub.c_str(), "\":", argv_[0], " table");
    }
    return TCL_OK;
}

// Loads the ensembles with the given oids and returns their handles. All arguments but the single
// oids are checked before the first ensemble is loaded. An empty table name means the table set in
// the record, and the type must be ensemble or view.
int DbaseCall::retrieve() {
    if (argc_ < 5 || argc_ > 7)
        return usage("wrong #args: should be ", true, "table oidlist ?useportal? ?queue?", false);
    int useportal = 1;
    if (argc_ > 5 && Tcl_GetBoolean(ip_, argv_[5], &useportal) != TCL_OK) return TCL_ERROR;
    int n = 0;
    const char **oids = nullptr;
    if (Tcl_SplitList(ip_, argv_[4], &n, &oids) != TCL_OK) return TCL_ERROR;
    // Copying the words lets the block from Tcl_SplitList be freed at once, so the early returns
    // below have nothing to release.
    std::vector<std::string> ids(oids, oids + n);
    Tcl_Free(reinterpret_cast<char *>(oids));
    if (!open()) return TCL_ERROR;
    std::string t = !strnonempty(argv_[3]) ? db_->id.table : argv_[3];
    const int type = table_type(db_, t.c_str());
    if (type < 0) return err("table \"", t.c_str(), "\" does not exist");
    if (type != DBTABLE_ENS && type != DBTABLE_VIEW)
        return err("retrieve from table type \"", keywordAt(kTableTypes, type).c_str(), "\" not implemented");
    const int prot = table_protected(db_, t.c_str());
    // Stays null unless a seventh word is given; an empty word there selects "queue0".
    ControlP target = nullptr;
    if (argc_ > 6) {
        target = TSdecodeControlHandle(ip_, !strnonempty(argv_[6]) ? "queue0" : argv_[6]);
        if (!target) return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const std::string &s : ids) {
        unsigned long oid = 0;
        if (!Tcl_GetUnsignedLong(ip_, s.c_str(), 1, &oid)) {
            // Nobody has taken a reference to the fresh list yet, so it has to be released here
            // when an oid does not parse.
            Tcl_DecrRefCount(list);
            return TCL_ERROR;
        }
        EnsP ep = TSretrieveEns(db_, t.c_str(), prot > 0, static_cast<uint32_t>(oid), nullptr, target, useportal, 1);
        // An oid that yields no ensemble is skipped without an error, so three oids of which one
        // fails give two handles, and positions in the result need not match the input.
        if (ep) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(ep->handle, -1));
    }
    Tcl_SetObjResult(ip_, list);
    return TCL_OK;
}

// The table named after FROM in a SELECT, or "".
std::string selectTable(const std::string &cmd) {
    // Keywords are searched in an upper-case copy, while the name is cut from the original to keep
    // its case. The conversion goes byte by byte, so positions agree in both. For select a from
    // "Mol", x the word after FROM ends at the comma, the quotes are stripped, and Mol is
    // returned.
    std::string up = cmd;
    for (char &c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (up.find("SELECT ") == std::string::npos) return "";
    size_t i = 0;
    while (i < up.size()) {
        while (i < up.size() && isspace(static_cast<unsigned char>(up[i]))) ++i;
        size_t e = i;
        while (e < up.size() && !isspace(static_cast<unsigned char>(up[e]))) ++e;
        // Compares a whole blank-separated word, so a column such as FROMDATE does not match. The
        // first FROM decides, and further tables in the statement are not looked at.
        if (up.compare(i, e - i, "FROM") == 0) {
            size_t s = e;
            while (s < up.size() && isspace(static_cast<unsigned char>(up[s]))) ++s;
            size_t f = s;
            while (f < up.size() && !isspace(static_cast<unsigned char>(up[f])) && up[f] != ';' && up[f] != ',') ++f;
            std::string t = cmd.substr(s, f - s);
            if (t.size() > 1 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
            return t;
        }
        i = e;
    }
    return "";
}

// Sends one statement and turns the reply into a Tcl result: a list of row lists for tuples, the
// command status otherwise.
int DbaseCall::exec() {
    if (argc_ != 4) return usage("wrong # args: should be ", true, "cmd\"", false);
    if (!open()) return TCL_ERROR;
    const std::string t = selectTable(argv_[3]);
    // Access to a logged table is recorded before the statement is sent; if that fails, the
    // statement is not run. An empty name from selectTable() skips the test.
    if (!t.empty() && table_logged(db_, t.c_str()) > 0 && !TSlogDatabaseAccess(db_, t.c_str(), argv_[3]))
        return err("database logging failed");
    PGresult *res = dbcmd(db_, argv_[3]);
    if (!res) {
        // Transaction control gives no result; a statement that could not be sent is a failure.
        if (db_->conn && PQstatus(db_->conn) == CONNECTION_OK) {
            Tcl_ResetResult(ip_);
            return TCL_OK;
        }
        return err("dbase cmd failed:", db_->conn ? PQerrorMessage(db_->conn) : "");
    }
    const ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR || st == PGRES_FATAL_ERROR) {
        // The message lives inside the result object, so it is copied before PQclear. Its trailing
        // newline is trimmed afterwards.
        std::string msg = PQresultErrorMessage(res);
        PQclear(res);
        while (!msg.empty() && isspace(static_cast<unsigned char>(msg.back()))) msg.pop_back();
        return err("dbase cmd failed:", msg.c_str());
    }
    if (st == PGRES_TUPLES_OK) {
        Tcl_Obj *rows = Tcl_NewListObj(0, nullptr);
        const int nr = PQntuples(res), nf = PQnfields(res);
        for (int r = 0; r < nr; ++r) {
            Tcl_Obj *row = Tcl_NewListObj(0, nullptr);
            // PQgetvalue returns an empty string for an SQL NULL, so a script cannot tell NULL
            // from empty text.
            for (int f = 0; f < nf; ++f) Tcl_ListObjAppendElement(nullptr, row, Tcl_NewStringObj(PQgetvalue(res, r, f), -1));
            Tcl_ListObjAppendElement(nullptr, rows, row);
        }
        Tcl_SetObjResult(ip_, rows);
    } else {
        // Status text such as "DELETE 3" is also owned by the result and must be copied before
        // PQclear below.
        result(PQcmdStatus(res));
    }
    PQclear(res);
    return TCL_OK;
}

// Works on the table set in the record, not on one named in the command, and that table must hold
// ensembles.
int DbaseCall::update() {
    if (argc_ < 5 || argc_ > 9)
        return usage("wrong # args: should be ", true, "fieldlist proplist ?zaplist? ?rewrite? ?recalc? ?callback?",
                     false);
    if (!open()) return TCL_ERROR;
    if (table_type(db_, db_->id.table) != DBTABLE_ENS)
        return err("table \"", db_->id.table, "\" is no molecule relation");
    int rewrite = 0, recalc = 0;
    if (argc_ > 6 && Tcl_GetBoolean(ip_, argv_[6], &rewrite) != TCL_OK) return TCL_ERROR;
    if (argc_ > 7 && Tcl_GetBoolean(ip_, argv_[7], &recalc) != TCL_OK) return TCL_ERROR;
    const char *callback = argc_ > 8 ? argv_[8] : nullptr;
    if (callback) {
        Tcl_CmdInfo info;
        // A misspelled callback is caught here, before the update starts to change rows.
        if (!Tcl_GetCommandInfo(ip_, callback, &info)) return err("callback procedure \"", callback, "\" is unknown");
    }
    // Note the order: recalc goes before rewrite in this call, although the command line takes
    // rewrite first.
    if (!TSdbUpdateMolTable(db_, argv_[3], argv_[4], argc_ > 5 ? argv_[5] : nullptr, recalc, rewrite, callback, 0))
        return err("molecule table update failed");
    Tcl_ResetResult(ip_);
    return TCL_OK;
}

// Stores an ensemble in the scratch table as the record's search structure. The ensemble handle is
// decoded first, so a bad handle fails without opening a connection.
int DbaseCall::sswrite() {
    if (argc_ != 4) return usage("wrong # args: should be ", true, "enshandle\"", false);
    EnsP ep = TSdecodeEnsHandle(ip_, argv_[3]);
    if (!ep) return TCL_ERROR;
    if (!open()) return TCL_ERROR;
    uint32_t second = 0;
    uint32_t oid = TSwriteEnsToDatabase(db_, ep, kScratchTable, APPEND, nullptr, 0, &second);
    // An oid of 0 stands for a failed write, which is why 0 in ssoid can mean that there is no
    // scratch structure.
    if (!oid) return err("database write failed");
    // One oid is remembered per record. After a second sswrite the first row is still in the table
    // and has to be named to ssdelete explicitly.
    db_->ssoid = static_cast<int>(oid);
    const std::string sql = "SELECT set_ss(M) FROM " + std::string(kScratchTable) + " M WHERE M.oid = " +
                            std::to_string(oid) + "::oid";
    // The call matters for its effect in the server session; its reply is released unread.
    if (PGresult *r = dbcmd(db_, sql.c_str())) PQclear(r);
    result(std::to_string(oid) + " " + std::to_string(second));
    return TCL_OK;
}

// Without oids this removes the remembered row; with oids it removes those. It stops at the first
// failure, and rows deleted before that stay deleted.
int DbaseCall::ssdelete() {
    auto drop = [&](uint32_t oid) {
        if (!open()) return false;
        if (!delete_db_ens(db_, kScratchTable, oid)) {
            err("ensemble deletion from database failed.");
            return false;
        }
        return true;
    };
    // With nothing remembered the command succeeds without opening a connection.
    if (argc_ == 3 && db_->ssoid) {
        if (!drop(static_cast<uint32_t>(db_->ssoid))) return TCL_ERROR;
        db_->ssoid = 0;
    }
    for (int i = 3; i < argc_; ++i) {
        unsigned long oid = 0;
        if (!Tcl_GetUnsignedLong(ip_, argv_[i], 1, &oid)) return TCL_ERROR;
        if (!drop(static_cast<uint32_t>(oid))) return TCL_ERROR;
        // If the remembered row was among those named, it is forgotten, so that a later ssdelete
        // without arguments does not try to delete it again.
        if (static_cast<unsigned long>(db_->ssoid) == oid) db_->ssoid = 0;
    }
    Tcl_ResetResult(ip_);
    return TCL_OK;
}

// Adds or removes the named users one after another. A failure ends the loop, leaving the earlier
// names processed. Adding returns the list of ids, removing an empty list.
int DbaseCall::users(bool add) {
    if (add && argc_ < 4)
        return usage("wrong # args: should be ", false, "handle poweruserflag ?user?...", false);
    int power = 0;
    if (add && Tcl_GetBoolean(ip_, argv_[3], &power) != TCL_OK) return TCL_ERROR;
    if (!open()) return TCL_ERROR;
    Tcl_Obj *ids = Tcl_NewListObj(0, nullptr);
    // For adduser the word at 3 is the power flag, so names begin at 4; for deluser they begin at
    // 3.
    for (int i = add ? 4 : 3; i < argc_; ++i) {
        if (add) {
            int id = TSaddDbUser(db_, argv_[i], power, 1);
            if (!id) {
                Tcl_DecrRefCount(ids);
                return err(("failed to add/update user `" + std::string(argv_[i]) + "'").c_str());
            }
            Tcl_ListObjAppendElement(nullptr, ids, Tcl_NewIntObj(id));
        } else if (!TSdelDbUser(db_, argv_[i])) {
            Tcl_DecrRefCount(ids);
            return err(("failed to remove user `" + std::string(argv_[i]) + "'").c_str());
        }
    }
    Tcl_SetObjResult(ip_, ids);
    return TCL_OK;
}

// addgroup takes one group name followed by its members, while deluser-style lists of names apply
// to delgroup, which stops at the first failure.
int DbaseCall::groups(bool add) {
    if (!open()) return TCL_ERROR;
    if (add) {
        // Without a group name there is nothing to make.
        if (argc_ < 4) return err("failed to add group `'");
        // Holds borrowed pointers into argv, and is empty when the group is made without members.
        std::vector<const char *> members(argv_ + 4, argv_ + argc_);
        int id = TSaddDbGroup(db_, argv_[3], static_cast<int>(members.size()), members.data());
        if (!id) return err(("failed to add group `" + std::string(argv_[3]) + "'").c_str());
        result(std::to_string(id));
        return TCL_OK;
    }
    for (int i = 3; i < argc_; ++i)
        if (!TSdelDbGroup(db_, argv_[i])) return err(("failed to remove group `" + std::string(argv_[i]) + "'").c_str());
    Tcl_ResetResult(ip_);
    return TCL_OK;
}

// Dispatches in two stages: list, flush and create need no handle and are dealt with first; every
// later subcommand works on the record looked up from argv_[2].
int DbaseCall::run() {
    const std::string sub = argc_ > 1 ? argv_[1] : "";
    // Has to come before list and the handle lookup, which depend on the handle tables.
    TSensureHandleTables();
    if (sub == "list") {
        Tcl_ResetResult(ip_);
        return Tcl_DumpHandles(ip_, globcontrol.tclbhash, argc_ > 2 ? argv_[2] : nullptr);
    }
    if (sub == "flush") {
        TSflushDbTableCache(nullptr, nullptr);
        TSflushDbAccessCache(nullptr);
        Tcl_ResetResult(ip_);
        return TCL_OK;
    }
    if (sub == "create") {
        db_ = default_dbinfo();
        if (!db_) return err("failed to create database object");
        if (setPairs(2, true) != TCL_OK) {
            // A bad attribute pair removes the new record again, so a failed create leaves no
            // half-configured handle behind.
            destroy_dbinfo(db_);
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    if (argc_ < 3) return err("wrong # args: should be \"", argv_[0], " subcommand handle ?args?\"");
    // Checked before the handle, so a misspelled subcommand is reported as such even when the
    // handle is bad too. A new subcommand needs an entry here and a branch below; without the
    // branch it would end in sswrite().
    static const char *const known[] = {"open",  "delete",  "close",  "reset",   "databases", "exists",   "users",
                                        "groups", "adduser", "deluser", "addgroup", "delgroup", "owner",   "retrieve",
                                        "exec",  "update",  "table",  "set",     "get",       "ssdelete", "sswrite"};
    bool isKnown = false;
    for (const char *k : known) isKnown = isKnown || sub == k;
    if (!isKnown) return err("unrecognized subcommand \"", sub.c_str(), "\":", argv_[0], sub.c_str());
    db_ = Tcl_CheckDbHandle(ip_, argv_[2]);
    if (!db_) return TCL_ERROR;
    Tcl_ResetResult(ip_);
    if (sub == "open") return open() ? TCL_OK : TCL_ERROR;
    if (sub == "delete" || sub == "close") {
        // The cache entries are found through the record's id, so they must go before the record
        // is destroyed.
        TSflushDbTableCache(&db_->id, nullptr);
        destroy_dbinfo(db_);
        return TCL_OK;
    }
    if (sub == "reset") {
        TSflushDbTableCache(&db_->id, nullptr);
        // PQreset closes the connection and opens it again with the same parameters; a record that
        // has not connected is left alone.
        if (db_->conn) PQreset(db_->conn);
        return TCL_OK;
    }
    if (sub == "databases") {
        char *list = dbase_list(db_->id, 0);
        if (!list) return err("failed to receive database list");
        for (char *p = list; *p; ++p)
            if (*p == '\t') *p = ' ';
        result(list);
        std::free(list);
        return TCL_OK;
    }
    if (sub == "exists") {
        // The list is requested with the record's id and without open(), so host and database name
        // must be filled in beforehand.
        if (!strnonempty(db_->id.dbhost) || !strnonempty(db_->id.database))
            return err("database handle must have host and database specified");
        char *list = dbase_list(db_->id, 0);
        bool found = false;
        if (list) {
            std::string s = list;
            std::free(list);
            size_t start = 0;
            // Walks the tab-separated names and compares each whole, so "mol" is not found in a
            // list holding just "mol2". If no list could be had, the answer is 0.
            while (start <= s.size() && !found) {
                size_t e = s.find('\t', start);
                found = s.substr(start, e == std::string::npos ? std::string::npos : e - start) == db_->id.database;
                if (e == std::string::npos) break;
                start = e + 1;
            }
        }
        result(found ? "1" : "0");
        return TCL_OK;
    }
    if (sub == "users" || sub == "groups") {
        if (!open()) return TCL_ERROR;
        // A negative return is not passed on as an error: the message is cleared and the script
        // gets an empty result.
        if ((sub == "users" ? Tcl_DbUsers(ip_, db_) : Tcl_DbGroups(ip_, db_)) < 0) Tcl_ResetResult(ip_);
        return TCL_OK;
    }
    if (sub == "adduser") return users(true);
    if (sub == "deluser") return users(false);
    if (sub == "addgroup") return groups(true);
    if (sub == "delgroup") return groups(false);
    if (sub == "owner") {
        if (!open()) return TCL_ERROR;
        char *o = TSdbOwner(db_);
        if (!o) return err("failed to retrieve owner");
        result(o);
        std::free(o);
        return TCL_OK;
    }
    if (sub == "retrieve") return retrieve();
    if (sub == "exec") return exec();
    if (sub == "update") return update();
    if (sub == "table") return table();
    if (sub == "set") return setPairs(3, false);
    if (sub == "get") return get();
    if (sub == "ssdelete") return ssdelete();
    // Every other name in the known list has returned by now, so sswrite is what remains.
    return sswrite();
}

}  // namespace

// C linkage gives the function an unmangled name for registration with Tcl. The call object is a
// temporary and vanishes with the call; what persists is kept in the record.
extern "C" int Tcl_DbaseCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    return DbaseCall(interp, argc, argv).run();
}
