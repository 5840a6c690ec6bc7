// Building and running statements inside the relational store. Every text that comes from outside
// (a table, column, role or cursor name; a name, memo, command or location value) enters a
// statement only through sqlName or sqlText, so that no input can change what a statement does.
#ifndef KVOR_DBSQL_H
#define KVOR_DBSQL_H

#include <libpq-fe.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/tsdb.h"

namespace kvor::db {

// A quoted identifier: the text between double quotes with its double quotes doubled. It names
// exactly that table, column, view, rule, role or cursor, letter case included. A text holding a
// zero byte gives the empty identifier, which the server refuses.
std::string sqlName(std::string_view name);

// A string literal that every server reads back as these bytes, whatever its
// standard_conforming_strings setting (quotes doubled; backslashes and control characters in an
// escape-string literal). The connection's client encoding is UTF-8, in which no byte of a
// multibyte character is a quote or a backslash. A zero byte makes the server refuse the statement.
std::string sqlText(std::string_view text);
// One element of an array literal's text: between double quotes, its double quotes and
// backslashes escaped, so that the server reads back exactly the text.
std::string arrayItem(std::string_view text);
// An array literal of texts, as a string literal.
std::string sqlTextArray(const std::vector<std::string> &items);
// sqlText of a C text, or NULL for a null or blank one.
std::string sqlTextOrNull(const char *text);
// A point in time as an abstime literal: local time with its offset from UTC.
std::string sqlTime(time_t when);
// An oid literal ("<n>::oid").
std::string sqlOid(uint32_t oid);
inline const char *sqlBool(bool value) { return value ? "'t'::bool" : "'f'::bool"; }

// A libpq result that clears itself.
struct ResultFree {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Sends a statement through dbcmd (log and transaction rules included).
Result exec(dbinfo *record, const std::string &statement);
// True when the statement was sent and the server carried it out (rows or a completed command).
bool succeeded(const PGresult *result);
inline bool succeeded(const Result &result) { return succeeded(result.get()); }
bool run(dbinfo *record, const std::string &statement);
// The index of a field of a result by its exact name, else by its name in any letter case; -1.
int fieldIndex(const PGresult *result, const char *field);

// A transaction of a connection alone, outside dbcmd's bookkeeping: opened only when the
// connection has none, committed or rolled back only by whoever opened it. Large-object descriptors
// need one, and an operation whose BEGIN dbcmd refused because another connection holds the
// process's transaction runs in one, so that it still takes effect whole or not at all.
class ConnectionTransaction {
public:
    explicit ConnectionTransaction(PGconn *conn);
    ConnectionTransaction(const ConnectionTransaction &) = delete;
    ConnectionTransaction &operator=(const ConnectionTransaction &) = delete;
    ~ConnectionTransaction() { rollback(); }
    // True when the work stands (also when this object opened nothing).
    bool commit();
    void rollback();

private:
    PGconn *conn_;
    bool mine_ = false;
};

// A transaction of an operation that has its own-transaction flag. begin sends "BEGIN" when own is
// set: a BEGIN refused on the connection that holds the process's transaction joins it (as dbcmd
// describes), one refused because another connection holds it opens a ConnectionTransaction.
// commit ends it and tells whether the work stands: false when the transaction had failed or was
// rolled back. abort, and the destructor of a transaction neither committed nor aborted, roll back
// (through TSdbErrorAbort).
class Transaction {
public:
    Transaction(dbinfo *record, bool own) : record_(record), own_(own) {}
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();
    void begin();
    bool commit();
    void abort();

private:
    dbinfo *record_;
    bool own_;
    bool open_ = false;
    std::unique_ptr<ConnectionTransaction> local_;
};

// The rows a statement changed (its command tag's count), or -1 when it failed.
long affectedRows(const PGresult *result);
inline long affectedRows(const Result &result) { return affectedRows(result.get()); }
// Sends a statement that must change exactly one row.
bool runOne(dbinfo *record, const std::string &statement);
// Inserts a row with the column set to the empty text; the new row's oid, or 0.
uint32_t insertRow(dbinfo *record, const std::string &table, const std::string &column);
// The oid values of the first field of a query's rows (none when it fails: *ok is then false).
std::vector<uint32_t> oidList(dbinfo *record, const std::string &statement, bool *ok = nullptr);
// Sends a statement whose parameters $1, $2 ... are the bytes given (binary, as bytea), logged as
// dbcmd logs; with binaryResult the values come back in binary. Never a transaction statement.
Result execData(dbinfo *record, const std::string &statement, const std::vector<std::string_view> &data,
                bool binaryResult = false);
// One parameter of a prepared statement: a text value (binary when asked), or SQL NULL.
struct Param {
    std::string_view value;
    bool null = false;
    bool binary = false;
};
// Runs a statement with parameters $1, $2 ... as a statement prepared once per connection and
// statement text, so that rows written alike are parsed and planned by the server once. Logged
// as dbcmd logs; never a transaction statement. Without reuse the statement is sent once, unprepared;
// with binaryResult the values come back in binary.
Result execPrepared(dbinfo *record, const std::string &statement, const std::vector<Param> &params, bool reuse = true,
                    bool binaryResult = false);
// A write whose statement goes to the server before the client has decided whether to keep it, so
// that the client's remaining work overlaps the server's: start sends BEGIN, on servers that have
// it the choice of LZ4 for the values the server compresses within this transaction alone (large
// objects are held in pages the server compresses; LZ4 takes a fraction of the time of its default
// method, and every reader gets the same bytes back), and the statement (prepared once per
// connection, as execPrepared prepares), all in pipeline mode; finish sends COMMIT or ROLLBACK with
// the sync and reads every answer, so that the call still ends with its result. Only on a
// connection outside any transaction: start is false otherwise and sends nothing. The parameters
// must stay valid until finish. A write neither finished nor abandoned is rolled back.
class PipelinedWrite {
public:
    // largeObject: the statement makes a large object (only then is LZ4 asked for).
    PipelinedWrite(dbinfo *record, bool largeObject) : record_(record), largeObject_(largeObject) {}
    PipelinedWrite(const PipelinedWrite &) = delete;
    PipelinedWrite &operator=(const PipelinedWrite &) = delete;
    ~PipelinedWrite();
    bool start(const std::string &statement, const std::vector<Param> &params);
    // The statement's result (null when none came back); committed tells whether the server
    // answered COMMIT to the commit.
    Result finish(bool commit, bool *committed);
    // Whether the statement failed because the session had forgotten it (DEALLOCATE, DISCARD):
    // nothing stands, and the write may be sent again (it is then prepared anew).
    bool forgotten() const { return forgotten_; }

private:
    bool send(char kind, bool sent);
    dbinfo *record_;
    std::string statement_;
    std::string prepareName_;  // set when this write prepares the statement
    std::string kinds_;        // what was sent, in order: BEGIN, compression, prepare, statement, end
    bool largeObject_;
    bool started_ = false, forgotten_ = false;
};
// SET LOCAL of the LZ4 choice (above) on a connection inside a transaction (the caller opened it
// for its own work), on servers that have it; true when nothing was needed or it was taken.
bool preferFastCompression(dbinfo *record);
// Whether the last END that reached the server committed (the connection survived it and the
// server answered COMMIT).
bool lastEndCommitted();

// Removes a large object (one that is gone already counts as removed), with its registration in
// tvx_lo when asked.
bool unlinkLargeObject(dbinfo *record, uint32_t lo, bool registration);

// The words of a list, split at any of the separators (empty words dropped).
std::vector<std::string> splitWords(const char *list, const char *separators);
// The separators of property and column lists: blanks, tabs, line ends, commas, colons and
// semicolons.
constexpr const char *kListSeparators = " \t\n\r\v,:;";

// Takes the database defaults from libpq's usual places once (see default_dbinfo).
void settleDefaults();

// The parts of a location text [table.]database@[host][#port] (trailing blanks cut). False when
// the text has no "@" or the port is not a number from 1 to 65535; port 0 when none is given,
// an empty table when none is named.
struct LocationText {
    std::string table, database, host;
    int port = 0;
};
bool parseLocation(std::string_view text, LocationText *out);
// The text of a location: [table.]database@host, with "#port" unless the port is 5432 or 0.
std::string formatLocation(std::string_view table, std::string_view database, std::string_view host, int port);

// The location of a record for table facts: its connection's (host, port, database) when open,
// else its own; the host text belongs to the connection or the record.
DbId recordLocation(const dbinfo *record);
// Replaces the cached memo of a table (when its facts are cached) by memo.
void updateCachedMemo(dbinfo *record, const char *table, const char *memo);

}  // namespace kvor::db

#endif
