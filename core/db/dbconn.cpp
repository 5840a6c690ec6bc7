// Connection records and the statement layer of the relational store: defaults and copies of
// dbinfo, opening and re-opening connections, dbcmd with its log and its one-transaction rule,
// result readers, cursors and the list of a server's databases.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/dbsql.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "tsattach.h"

using namespace kvor::db;

// Keeps PostgreSQL connections in dbinfo records and runs statements on them. ensure_open_db
// replaces a connection that no longer fits its record and opens one through open_db_conn; dbcmd
// then sends text, and the portal readers consume the results. The state tx holds the one
// transaction that dbcmd allows per process, so its BEGIN and END must both pass through dbcmd;
// ConnectionTransaction and PipelinedWrite run theirs outside it. execPrepared and PipelinedWrite
// share the prepared statements remembered per connection.
extern "C" const DbStandardTable drop_default[DB_STANDARD_TABLES] = {
    {"Molecules", "ensemble", "ens"},
    {"Props", "property definition", "property"},
    {"Filters", "filter definition", "filter"},
    {"Toolshed", "tool", "tool"},
    {"Displays", "display", "display"},
    {"Editors", "editor", "editor"},
    {"Commands", "command extenstion", "cmdx"},
    {"Fileformats", "I/O extension", "filex"},
    {"Datatypes", "data type", "typex"},
    {"Documentation", "documentation", "doc"},
    {"Functions", "function", "function"},
    {"DbFunctions", "dbase functions", "dbfunction"},
    {"Directory", "directory", "directory"},
    {"List01", "match list", nullptr},
    {nullptr, "index", nullptr},
};

namespace {

// ---- Process-wide state ----

// The one open transaction of the process: the connection it runs on, how many BEGINs on that
// connection were refused and joined it, and whether a joined part asked to roll back.
struct TransactionState {
    // Either 0 or 1: a nested BEGIN raises joined instead.
    int beginlevel = 0;
    // Compared as a bare pointer, so it must be cleared when its connection closes; libpq may hand
    // out the same address again.
    PGconn *owner = nullptr;
    int joined = 0;
    bool doomed = false;
};
// Changed by dbcmd and by closing the owner's connection. Transactions begun directly through
// libpq don't show here.
TransactionState tx;
// Whether the last END sent to the server came back as a commit.
bool endCommitted = false;

void forgetTransaction(PGconn *conn) {
    if (conn && tx.owner == conn) tx = TransactionState{};
}

// Closes the record's connection; a transaction open on it ends with it (the server rolls back).
void closeConnection(dbinfo *record) {
    if (!record->conn) return;
    forgetTransaction(record->conn);
    PQfinish(record->conn);
    record->conn = nullptr;
    // A descriptor of the closed session means nothing to the next one.
    record->lofd = -1;
}

// Null and all-blank texts give an empty string. dbcmd relies on the trimming to recognise "
// END\n" as END.
std::string trimmed(const char *s) {
    static const char kBlanks[] = " \t\n\r\v";
    std::string t = s ? s : "";
    size_t b = t.find_first_not_of(kBlanks);
    if (b == std::string::npos) return {};
    size_t e = t.find_last_not_of(kBlanks);
    return t.substr(b, e - b + 1);
}

// Compares the whole text without regard to case, so "BEGIN;" is not taken for BEGIN: transaction
// words must be given to dbcmd bare.
bool sameWord(const std::string &s, const char *word) { return strcasecmp(s.c_str(), word) == 0; }

// The target must hold DBID_NAMELEN bytes; a longer name is cut and null becomes empty.
void copyName(char *dst, const char *src) { std::snprintf(dst, DBID_NAMELEN, "%s", src ? src : ""); }

char *dupText(const char *s) { return s ? strdup(s) : nullptr; }

// Releases a text that may hold a secret, wiping it first.
void freeSecret(char *&s) {
    if (!s) return;
    // explicit_bzero is used because the compiler may drop a plain memset just before free.
    explicit_bzero(s, std::strlen(s));
    free(s);
    s = nullptr;
}

// Releases the texts a record owns (its location's host among them).
void releaseTexts(dbinfo *record) {
    freeDbId(&record->id);
    // An owned text added to dbinfo belongs in this list and in copy_dbinfo, or it leaks or is
    // freed twice.
    for (char **text : {&record->user, &record->proplist, &record->query, &record->aux1.name, &record->aux1.value,
                        &record->aux2.name, &record->aux2.value}) {
        free(*text);
        *text = nullptr;
    }
    freeSecret(record->password);
}

const char *processUser() {
    if (mdata.user && *mdata.user) return mdata.user;
    // This name lies in getpwuid's static storage, so callers that keep it must copy it, as
    // default_dbinfo does.
    if (const passwd *pw = getpwuid(getuid())) return pw->pw_name;
    return "";
}

}  // namespace

// The settings dbhost, dbport and database start from the built-in defaults; when libpq's usual
// places (PGHOST, PGPORT, PGDATABASE, a service file) name others, those take the defaults' place
// once, before the first record is made.
void kvor::db::settleDefaults() {
    static bool settled = false;
    if (settled) return;
    // Set before libpq is asked, so a failure here isn't retried and later changes to the settings
    // are not overridden.
    settled = true;
    PQconninfoOption *options = PQconndefaults();
    if (!options) return;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        if (!o->val || !*o->val) continue;
        if (!std::strcmp(o->keyword, "host")) {
            // Only an empty host or "localhost" counts as untouched; any other value was chosen
            // and stays.
            if (!strnonempty(globcontrol.dbhost) || !std::strcmp(globcontrol.dbhost, "localhost"))
                TSreplaceStringSetting(&globcontrol.dbhost, o->val);
        } else if (!std::strcmp(o->keyword, "port")) {
            if (globcontrol.dbport == 5432 || globcontrol.dbport == 0) {
                int port = std::atoi(o->val);
                // Text that is no number gives 0 from atoi and is dropped by the range test.
                if (port > 0 && port < 65536) globcontrol.dbport = port;
            }
        } else if (!std::strcmp(o->keyword, "dbname")) {
            // The built-in default for the database is the process's user name, so that value may
            // be replaced too.
            if (!strnonempty(globcontrol.database) || !std::strcmp(globcontrol.database, processUser()))
                TSreplaceStringSetting(&globcontrol.database, o->val);
        }
    }
    PQconninfoFree(options);
}

namespace {

// Connection parameters: the location, the options setting, UTF-8 as client encoding, and the
// record's login and password only when it names a login other than the process's own; libpq takes
// everything else from the environment, the service file and ~/.pgpass.
PGconn *connect(const char *host, int port, const char *database, const char *user, const char *password) {
    std::vector<const char *> keys, values;
    // Kept in a local variable because the arrays hold only pointers, which must last until libpq
    // has read them.
    std::string portText = std::to_string(port);
    auto add = [&](const char *k, const char *v) {
        keys.push_back(k);
        values.push_back(v);
    };
    if (strnonempty(host)) add("host", host);
    if (port > 0) add("port", portText.c_str());
    add("dbname", database);
    if (strnonempty(globcontrol.dboption)) add("options", globcontrol.dboption);
    add("client_encoding", "UTF8");
    add("fallback_application_name", mdata.pgm && *mdata.pgm ? mdata.pgm : "ensgate");
    // The process's own name is left out, so that a login from the environment or a service file
    // can still apply.
    if (strnonempty(user) && std::strcmp(user, processUser()) != 0) add("user", user);
    if (password && *password) add("password", password);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The final 0 keeps libpq from expanding the database name as a connection string. A failed
    // attempt usually still returns a handle, which the caller must pass to PQfinish.
    return PQconnectdbParams(keys.data(), values.data(), 0);
}

// ---- The statement log ----

void makeParentDirectories(const std::string &path) {
    // For "/a/b/log" this makes "/a" and then "/a/b"; starting at 1 skips the root. Errors are
    // ignored, since existing directories are normal and the open that follows reports a real
    // failure.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

// The log stream, opened once per process: the log file (created private to the user), else the
// terminal, else the standard error stream.
FILE *logStream() {
    // Once set, the stream stays for the process, so a later change of the log file's name has no
    // effect while it is set.
    if (globcontrol.dblogfp) return globcontrol.dblogfp;
    FILE *fp = nullptr;
    if (strnonempty(globcontrol.dblogfile)) {
        std::string path = globcontrol.dblogfile;
        makeParentDirectories(path);
        // Each process that opens the log empties it. The mode applies only when the file is
        // created.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0 && !(fp = fdopen(fd, "w"))) ::close(fd);
        if (fp) {
            // Unbuffered, so the last statements are in the file even if the process crashes.
            setvbuf(fp, nullptr, _IONBF, 0);
        } else {
            std::fprintf(stderr, "Cannot open database log file `%s'.\n", path.c_str());
        }
    } else {
        fp = std::fopen("/dev/tty", "w");
    }
    globcontrol.dblogfp = fp ? fp : stderr;
    return globcontrol.dblogfp;
}

bool logging() { return globcontrol.dblogmode != 0; }

void logStatement(PGconn *conn, const std::string &statement) {
    FILE *log = logStream();
    // Mode 1 writes the bare statements; the other modes put time and connection before each.
    if (globcontrol.dblogmode == 1) {
        std::fprintf(log, "%s\n", statement.c_str());
        return;
    }
    char when[51];
    pg_current_time(when, sizeof when);
    std::fprintf(log, "\n[%s db %s host %s port %s]\n> %s\n", when, conn ? PQdb(conn) : "",
                 conn && PQhost(conn) ? PQhost(conn) : "", conn ? PQport(conn) : "", statement.c_str());
}

// Tells of a transaction word that dbcmd didn't send. This is also the normal path of a joined
// part, so the message alone doesn't mean that work was lost.
void refuse(const std::string &statement) {
    const char *shown = sameWord(statement, "BEGIN") ? "BEGIN" : statement.c_str();
    std::fprintf(stderr, "Data base problem: *** superfluous \"%s\"\n", shown);
    if (logging()) std::fprintf(logStream(), "Data base problem: *** superfluous \"%s\"\n", shown);
}

void logResult(PGconn *conn, const PGresult *result) {
    if (!logging() || !result) return;
    const char *form = nullptr;
    switch (PQresultStatus(result)) {
    case PGRES_BAD_RESPONSE: form = "BADRESPONSE ERROR %s\n"; break;
    case PGRES_NONFATAL_ERROR: form = "NONFATAL ERROR %s\n"; break;
    case PGRES_FATAL_ERROR: form = "FATAL ERROR %s\n"; break;
    default: break;
    }
    FILE *log = logStream();
    // The message is the connection's latest one, so this must run before the next command on it.
    if (form) std::fprintf(log, form, PQerrorMessage(conn));
    std::fflush(log);
}

// ---- Readers ----

bool hasRows(const PGresult *result) { return result && PQresultStatus(result) == PGRES_TUPLES_OK; }

// The readers own the result they are given; this guard clears it on each of their returns, also
// when the field is missing.
struct Clear {
    PGresult *r;
    ~Clear() {
        if (r) PQclear(r);
    }
};

}  // namespace

// ---- Helpers shared inside the store ----

namespace kvor::db {

// The Result takes ownership and clears the answer. It is empty for BEGIN, END and ABORT, whose
// answers dbcmd keeps to itself.
Result exec(dbinfo *record, const std::string &statement) { return Result(dbcmd(record, statement.c_str())); }

// Only a finished command or a row set counts; an empty query or a COPY state does not.
bool succeeded(const PGresult *result) {
    if (!result) return false;
    ExecStatusType st = PQresultStatus(result);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

// Gives false for BEGIN, END and ABORT even when they worked, because dbcmd returns null for them;
// Transaction is the way to run those.
bool run(dbinfo *record, const std::string &statement) { return succeeded(exec(record, statement)); }

bool lastEndCommitted() { return endCommitted; }

Result execData(dbinfo *record, const std::string &statement, const std::vector<std::string_view> &data,
                bool binaryResult) {
    PGconn *conn = record ? record->conn : nullptr;
    // Only the number of values is logged, not their bytes.
    if (logging()) logStatement(conn, statement + " -- with " + std::to_string(data.size()) + " binary parameters");
    if (!conn) return Result();
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    for (std::string_view d : data) {
        // Binary format with explicit lengths lets the data contain zero bytes. A view whose
        // pointer is null arrives as SQL NULL.
        values.push_back(d.data());
        lengths.push_back(static_cast<int>(d.size()));
        formats.push_back(1);
    }
    PGresult *result = PQexecParams(conn, statement.c_str(), static_cast<int>(data.size()), nullptr, values.data(),
                                    lengths.data(), formats.data(), binaryResult ? 1 : 0);
    logResult(conn, result);
    return Result(result);
}

namespace {

// The statements prepared on a connection, by their text. A connection is known by its libpq
// handle and its server process, so that a new connection at the address of a closed one starts
// with none.
struct PreparedSet {
    PGconn *conn = nullptr;
    int backend = 0;
    std::map<std::string, std::string, std::less<>> names;
    int lz4 = -1;  // whether the server offers LZ4 for the values it compresses; -1 not asked yet
};
// Sorted by first use: a ninth connection pushes out the oldest set. Its statements stay on the
// server, and if that connection returns they are prepared again under new names.
std::vector<PreparedSet> prepared;
constexpr size_t kPreparedConnections = 8;
constexpr size_t kPreparedStatements = 64;  // per connection; further texts run unprepared

// The reference holds only until another connection is added, as that may erase from or enlarge
// the vector.
PreparedSet &preparedOn(PGconn *conn) {
    const int backend = PQbackendPID(conn);
    for (PreparedSet &p : prepared)
        if (p.conn == conn) {
            // The same address with another server process is a new session, so its names and the
            // LZ4 answer start over.
            if (p.backend != backend) p = PreparedSet{conn, backend, {}, -1};
            return p;
        }
    if (prepared.size() >= kPreparedConnections) prepared.erase(prepared.begin());
    prepared.push_back(PreparedSet{conn, backend, {}, -1});
    return prepared.back();
}

bool missingStatement(const PGresult *result) {
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // This is the standard SQLSTATE for a statement name that the session doesn't know.
    return state && std::strcmp(state, "26000") == 0;
}

}  // namespace

Result execPrepared(dbinfo *record, const std::string &statement, const std::vector<Param> &params, bool reuse,
                    bool binaryResult) {
    const int resultFormat = binaryResult ? 1 : 0;
    PGconn *conn = record ? record->conn : nullptr;
    // Parameter values stay out of the log; only their number is written.
    if (logging()) logStatement(conn, statement + " -- prepared, with " + std::to_string(params.size()) + " parameters");
    if (!conn) return Result();
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    for (const Param &p : params) {
        values.push_back(p.null ? nullptr : p.value.data());
        lengths.push_back(static_cast<int>(p.value.size()));
        formats.push_back(p.binary ? 1 : 0);
    }
    // Text parameters go as C strings: each value is passed with its terminating zero.
    std::vector<std::string> texts;
    // The reserve is needed: pointers into these strings are stored at once, and growth would move
    // short strings and leave the pointers dangling.
    texts.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i)
        if (!params[i].null && !params[i].binary) values[i] = texts.emplace_back(params[i].value).c_str();
    if (reuse) {
        const PreparedSet &set = preparedOn(conn);
        // With 63 texts known, a new one is still prepared; with 64, a new one runs unprepared
        // while the known ones keep their names.
        reuse = set.names.size() < kPreparedStatements || set.names.count(statement);
    }
    if (!reuse) {
        // Parsed and run in one exchange, without leaving a name behind on the server.
        PGresult *result = PQexecParams(conn, statement.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                        lengths.data(), formats.data(), resultFormat);
        logResult(conn, result);
        return Result(result);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        PreparedSet &set = preparedOn(conn);
        auto it = set.names.find(statement);
        if (it == set.names.end()) {
            // One counter for all connections, so a name isn't used twice even after a set was
            // cleared. PipelinedWrite counts on its own but under another prefix.
            static unsigned long counter = 0;
            const std::string name = "kvor_s" + std::to_string(++counter);
            PGresult *made = PQprepare(conn, name.c_str(), statement.c_str(), static_cast<int>(params.size()), nullptr);
            const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
            if (!ok) {
                logResult(conn, made);
                // A failed preparation is returned as the statement's own result, so callers test
                // only one.
                return Result(made);
            }
            PQclear(made);
            it = set.names.emplace(statement, name).first;
        }
        PGresult *result = PQexecPrepared(conn, it->second.c_str(), static_cast<int>(params.size()), values.data(),
                                          lengths.data(), formats.data(), resultFormat);
        logResult(conn, result);
        // The session forgot its prepared statements (DEALLOCATE or DISCARD): they are prepared
        // again, at once outside a transaction; inside one the failure stands (the transaction is
        // lost) and the next statement prepares anew.
        if (missingStatement(result)) {
            set.names.clear();
            // Only the first attempt on an idle connection is repeated; the second returns
            // whatever comes.
            if (attempt == 0 && PQtransactionStatus(conn) == PQTRANS_IDLE) {
                PQclear(result);
                continue;
            }
        }
        return Result(result);
    }
    return Result();
}

namespace {

// SET LOCAL lasts until the end of the transaction, so it must be sent inside one and needs no
// undoing.
constexpr const char *kFastCompression = "SET LOCAL default_toast_compression = lz4";

// Whether the server of a connection offers LZ4 for the values it compresses (asked once per
// server process).
bool offersLz4(PGconn *conn) {
    PreparedSet &set = preparedOn(conn);
    if (set.lz4 < 0) {
        // The answer is noted as no before asking, so neither an older server nor a failed query
        // is asked again.
        set.lz4 = 0;
        // 140000 is version 14, the first with this setting. The list of its values is checked
        // too, because a server may be built without LZ4.
        if (PQserverVersion(conn) >= 140000) {
            PGresult *r = PQexec(conn, "SELECT 1 FROM pg_catalog.pg_settings WHERE name = 'default_toast_compression' "
                                       "AND 'lz4' = ANY (enumvals)");
            set.lz4 = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? 1 : 0;
            PQclear(r);
        }
    }
    return set.lz4 == 1;
}

bool sendPlain(PGconn *conn, const char *statement) {
    if (logging()) logStatement(conn, statement);
    // Uses the extended protocol even without parameters, since pipeline mode depends on it.
    return PQsendQueryParams(conn, statement, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

// Ends a session whose pipeline cannot be closed: answers are owed that libpq will never read.
// (When the first write after the server went away fails, libpq reports the lost connection as the
// answer to the first command, keeps the connection's status good, and gives nothing more: the
// pipeline stays open and every later statement is refused without reaching the socket.) The
// socket is shut and read to its end, so that libpq marks the connection bad like any other lost
// one, and the record connects anew at its next use; what the session had begun the server rolls
// back.
void endStuckSession(PGconn *conn) {
    const int socket = PQsocket(conn);
    // Shut down, not closed: the descriptor still belongs to libpq, which closes it in PQfinish.
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    // (each read takes what is buffered; the end of the stream follows)
    for (int reads = 0; reads < 64 && PQstatus(conn) == CONNECTION_OK; ++reads) PQconsumeInput(conn);
}

}  // namespace

bool preferFastCompression(dbinfo *record) {
    PGconn *conn = record ? record->conn : nullptr;
    // Returns true when there is nothing to set, so false means that the SET failed. The server's
    // transaction has then failed too and must be rolled back.
    if (!conn || PQtransactionStatus(conn) != PQTRANS_INTRANS || !offersLz4(conn)) return true;
    if (logging()) logStatement(conn, kFastCompression);
    PGresult *r = PQexec(conn, kFastCompression);
    logResult(conn, r);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
}

// A write dropped without finish is rolled back and the pipeline closed, leaving the connection
// usable for others.
PipelinedWrite::~PipelinedWrite() {
    if (!started_) return;
    bool committed = false;
    finish(false, &committed);
}

// Notes each command that was really queued. finish reads one answer per letter in this order: b
// for BEGIN, z for the compression, p for the preparation, s for the statement, e for the end.
bool PipelinedWrite::send(char kind, bool sent) {
    if (sent) kinds_.push_back(kind);
    return sent;
}

bool PipelinedWrite::start(const std::string &statement, const std::vector<Param> &params) {
    PGconn *conn = record_ ? record_->conn : nullptr;
    // Needs an idle connection because it sends its own BEGIN. When false comes from these early
    // tests, nothing was sent and the caller can write in the ordinary way.
    if (started_ || !conn || PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE ||
        PQpipelineStatus(conn) != PQ_PIPELINE_OFF)
        return false;
    // Must be asked before pipeline mode begins, as it runs a synchronous query, which a pipeline
    // refuses.
    const bool lz4 = largeObject_ && offersLz4(conn);
    PreparedSet &set = preparedOn(conn);
    auto it = set.names.find(statement);
    if (it == set.names.end() && set.names.size() >= kPreparedStatements) return false;
    if (!PQenterPipelineMode(conn)) return false;
    // Set before the first send, so that a failure halfway still goes through finish and leaves
    // pipeline mode.
    started_ = true;
    statement_ = statement;
    kinds_.clear();
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const Param &p : params) {
        values.push_back(p.null ? nullptr : p.binary ? p.value.data() : texts.emplace_back(p.value).c_str());
        lengths.push_back(static_cast<int>(p.value.size()));
        formats.push_back(p.binary ? 1 : 0);
    }
    std::string name;
    if (it != set.names.end()) {
        name = it->second;
    } else {
        static unsigned long counter = 0;
        // The name is only proposed here; finish enters it in the set when the server has
        // confirmed the preparation.
        name = prepareName_ = "kvor_w" + std::to_string(++counter);
    }
    if (logging()) logStatement(conn, statement + " -- prepared, with " + std::to_string(params.size()) + " parameters");
    // The chain stops at the first command that can't be queued. A first write with LZ4 gives the
    // letters b, z, p, s; a repeated one without it gives b, s.
    bool sent = send('b', sendPlain(conn, "BEGIN")) && (!lz4 || send('z', sendPlain(conn, kFastCompression))) &&
                (prepareName_.empty() ||
                 send('p', PQsendPrepare(conn, name.c_str(), statement.c_str(), static_cast<int>(params.size()),
                                         nullptr) == 1)) &&
                send('s', PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(params.size()), values.data(),
                                              lengths.data(), formats.data(), 0) == 1);
    // Everything so far leaves now, so that the server works while the client goes on.
    sent = sent && PQsendFlushRequest(conn) == 1 && PQflush(conn) == 0;
    if (!sent) {
        bool committed = false;
        finish(false, &committed);
    }
    return sent;
}

Result PipelinedWrite::finish(bool commit, bool *committed) {
    *committed = false;
    forgotten_ = false;
    if (!started_) return Result();
    // Cleared at once, so that the destructor doesn't finish a second time.
    started_ = false;
    PGconn *conn = record_->conn;
    // Without a queued statement no end is sent; the ROLLBACK at the bottom then closes what BEGIN
    // opened.
    if (kinds_.size() && kinds_.back() == 's') send('e', sendPlain(conn, commit ? "COMMIT" : "ROLLBACK"));
    // The sync makes the server answer everything outstanding and, after a failure, stop skipping
    // commands.
    const bool synced = PQpipelineSync(conn) == 1;
    // The answers in the order sent; a command skipped after a failure answers
    // PGRES_PIPELINE_ABORTED.
    Result statementResult, end;
    for (char kind : kinds_) {
        PGresult *first = synced && PQstatus(conn) == CONNECTION_OK ? PQgetResult(conn) : nullptr;
        // No answer means a lost connection, so the remaining letters are given up.
        if (!first) break;
        Result r(first);
        while (PGresult *more = PQgetResult(conn)) PQclear(more);
        const ExecStatusType st = PQresultStatus(r.get());
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) logResult(conn, r.get());
        // Remembered only now: a name entered before the confirmation could point to a statement
        // the server never made.
        if (kind == 'p' && st == PGRES_COMMAND_OK) preparedOn(conn).names.emplace(statement_, prepareName_);
        if (kind == 's') {
            // A session that forgot its prepared statements prepares them again at the next write.
            if (missingStatement(r.get())) {
                // The names are dropped as a whole, since the session that lost one has lost the
                // others with it. forgotten_ lets the caller tell this from a real failure.
                preparedOn(conn).names.clear();
                forgotten_ = true;
            }
            statementResult = std::move(r);
        } else if (kind == 'e') {
            end = std::move(r);
        }
    }
    // The sync closes the pipeline (between the answers of two commands libpq gives a null).
    for (int nulls = 0; synced && PQstatus(conn) == CONNECTION_OK && nulls < 8;) {
        PGresult *r = PQgetResult(conn);
        if (!r) {
            ++nulls;
            continue;
        }
        const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) break;
    }
    // libpq refuses to leave pipeline mode while answers are owed; such a connection is ended so
    // that the next use opens a new one.
    if (PQstatus(conn) == CONNECTION_OK && !PQexitPipelineMode(conn)) endStuckSession(conn);
    *committed = commit && end && PQresultStatus(end.get()) == PGRES_COMMAND_OK &&
                 std::strcmp(PQcmdStatus(end.get()), "COMMIT") == 0;
    // A transaction that a failure left open is rolled back.
    if (PQstatus(conn) == CONNECTION_OK && PQpipelineStatus(conn) == PQ_PIPELINE_OFF &&
        PQtransactionStatus(conn) != PQTRANS_IDLE)
        PQclear(PQexec(conn, "ROLLBACK"));
    // This is the statement's answer alone, empty if none came. A good one doesn't prove the
    // commit, which can still fail: *committed tells that.
    return statementResult;
}

int fieldIndex(const PGresult *result, const char *field) {
    if (!result || !field) return -1;
    const int n = PQnfields(result);
    // An exact match is looked for first, so with columns "Name" and "name" each can be reached;
    // only then does case stop mattering.
    for (int i = 0; i < n; ++i)
        if (!std::strcmp(PQfname(result, i), field)) return i;
    for (int i = 0; i < n; ++i)
        if (!strcasecmp(PQfname(result, i), field)) return i;
    return -1;
}

ConnectionTransaction::ConnectionTransaction(PGconn *conn) : conn_(conn) {
    // BEGIN goes only to an idle connection. Inside a transaction that is already open this object
    // takes no part, and ending it is left to whoever began it.
    if (conn_ && PQtransactionStatus(conn_) == PQTRANS_IDLE) {
        PGresult *r = PQexec(conn_, "BEGIN");
        mine_ = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
}

bool ConnectionTransaction::commit() {
    // True here means only that there is nothing of its own to commit.
    if (!mine_) return true;
    mine_ = false;
    PGresult *r = PQexec(conn_, "COMMIT");
    // The server accepts COMMIT for a failed transaction but answers it with the tag ROLLBACK, so
    // the status alone isn't enough.
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(r), "COMMIT") == 0;
    PQclear(r);
    return ok;
}

void ConnectionTransaction::rollback() {
    if (!mine_) return;
    mine_ = false;
    PQclear(PQexec(conn_, "ROLLBACK"));
}

void Transaction::begin() {
    if (!own_ || open_) return;
    // dbcmd opens the transaction, joins it if this connection already owns it, or refuses if
    // another connection does.
    dbcmd(record_, "BEGIN");
    open_ = true;
    PGconn *conn = record_ ? record_->conn : nullptr;
    // The process's transaction runs on another connection, so this one gets a separate
    // transaction that dbcmd doesn't track.
    if (conn && tx.beginlevel && tx.owner != conn) local_ = std::make_unique<ConnectionTransaction>(conn);
}

bool Transaction::commit() {
    if (!open_) return true;
    // Cleared first, so the abort in the destructor does nothing after a commit, even a failed
    // one.
    open_ = false;
    if (local_) {
        const bool ok = local_->commit();
        local_.reset();
        return ok;
    }
    PGconn *conn = record_ ? record_->conn : nullptr;
    // A transaction that failed on the server or was doomed by a joined part rolls back at END.
    const bool owner = conn && tx.beginlevel && tx.owner == conn;
    // These facts are read before END is sent, because dbcmd resets tx.
    const bool joinedPart = owner && tx.joined > 0;
    const bool failed = conn && PQtransactionStatus(conn) == PQTRANS_INERROR;
    const bool doomed = owner && !joinedPart && tx.doomed;
    // For a joined part this only lowers the count; for the owner it goes to the server, as ABORT
    // if a joined part had aborted.
    dbcmd(record_, "END");
    // The part that joined another's transaction commits nothing itself.
    if (!conn || PQstatus(conn) != CONNECTION_OK) return false;
    // A joined part gets true although nothing is durable until the owner commits. The owner gets
    // true only if the server answered with COMMIT.
    return !failed && !doomed && (joinedPart || !owner || endCommitted);
}

void Transaction::abort() {
    if (!open_) return;
    open_ = false;
    if (local_) {
        local_->rollback();
        local_.reset();
        TStrace(TRACE_DBASE, "ERROR ABORT");
        return;
    }
    // In a joined part this rolls nothing back yet: it dooms the whole transaction, which the
    // owner's END then undoes.
    TSdbErrorAbort(record_);
}

// Leaving the scope without commit rolls back, so early returns and exceptions need no handling of
// their own.
Transaction::~Transaction() { abort(); }

}  // namespace kvor::db

extern "C" {

// ---- Records ----

void reset_drop_targets(dbinfo *record) {
    if (!record) return;
    // The target number is the index into drop_default, so the first DB_DROP_TARGETS entries must
    // keep their order.
    for (int i = 0; i < DB_DROP_TARGETS; ++i) copyName(record->drop[i], drop_default[i].table);
}

const char *db_drop_table(const dbinfo *record, int target) {
    if (target < 0 || target >= DB_DROP_TARGETS) return "";
    // An empty name in the record, like a null record, falls back to the standard table. The
    // pointer stays the record's or the table's and must not be freed.
    if (record && strnonempty(record->drop[target])) return record->drop[target];
    return drop_default[target].table;
}

const char *arcmode_string(int mode) { return mode == 1 ? "light" : mode == 2 ? "heavy" : "none"; }

dbinfo *default_dbinfo(void) {
    // Must come first, since the fields below copy the settings that it may still change.
    settleDefaults();
    auto *record = static_cast<dbinfo *>(calloc(1, sizeof(dbinfo)));
    if (!record) return nullptr;
    record->id.dbhost = dupText(globcontrol.dbhost);
    record->id.dbport = globcontrol.dbport;
    copyName(record->id.database, globcontrol.database);
    record->id.dbtype = DBTYPE_POSTGRES;
    // Entry 13 is the match list, "List01".
    copyName(record->list, drop_default[13].table);
    reset_drop_targets(record);
    record->writemode = APPEND;
    record->lofd = -1;
    record->user = strdup(processUser());
    // Without a handle the record can't go through destroy_dbinfo, so its few parts are freed one
    // by one.
    if (!record->user || !allocate_dbhandle(nullptr, record)) {
        free(record->user);
        free(record->id.dbhost);
        free(record);
        return nullptr;
    }
    return record;
}

void copy_dbinfo(dbinfo *target, const dbinfo *source) {
    if (!target || !source || target == source) return;
    // The target loses its own connection, and an open transaction on it is rolled back.
    closeConnection(target);
    releaseTexts(target);
    char handle[HANDLE_LEN];
    // Handle and time identify the target itself and survive the assignment of the whole
    // structure.
    std::memcpy(handle, target->handle, HANDLE_LEN);
    const unsigned long time = target->time;
    *target = *source;
    std::memcpy(target->handle, handle, HANDLE_LEN);
    target->time = time;
    // The connection stays with the source alone, or both records would close it; the target opens
    // its own when next used.
    target->conn = nullptr;
    target->lofd = -1;
    // The assignment copied pointers only. Each owned text is duplicated, so that the two records
    // can be freed independently.
    target->id.dbhost = dupText(source->id.dbhost);
    target->user = dupText(source->user);
    target->password = dupText(source->password);
    target->proplist = dupText(source->proplist);
    target->query = dupText(source->query);
    target->aux1.name = dupText(source->aux1.name);
    target->aux1.value = dupText(source->aux1.value);
    target->aux2.name = dupText(source->aux2.name);
    target->aux2.value = dupText(source->aux2.value);
}

void destroy_dbinfo(dbinfo *record) {
    if (!record) return;
    closeConnection(record);
    releaseTexts(record);
    // The handle goes while the record still exists, so that it can't lead to freed memory.
    Tcl_ClearHandle(record->handle);
    db_window_check();
    free(record);
}

// ---- Opening ----

int open_db_conn(dbinfo *record) {
    if (!record) return 0;
    // Says only that there is a connection, not that it still works or fits the record;
    // ensure_open_db tests that first.
    if (record->conn) return 1;
    const char *host = strnonempty(record->id.dbhost) ? record->id.dbhost : globcontrol.dbhost;
    const int port = record->id.dbport ? record->id.dbport : globcontrol.dbport;
    TStrace(TRACE_DBASE, "opening database %s host %s port %d", record->id.database, host ? host : "", port);
    PGconn *conn = connect(host, port, record->id.database, record->user, record->password);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        TStrace(TRACE_DBASE, "bad connection for database %s host %s port %d: %s", record->id.database,
                host ? host : "", port, conn ? PQerrorMessage(conn) : "out of memory");
        // A failed connection must be released as well, and PQfinish accepts null.
        PQfinish(conn);
        return 0;
    }
    record->conn = conn;
    record->lofd = -1;
    // The caller tells the cases apart: 0 failed, 1 was open already, 2 opened now.
    return 2;
}

int ensure_open_db(dbinfo *record, int notify) {
    if (!record) return 0;
    if (db_on_panel()) db_read_panel();
    // Blank parts of the location are filled in before the comparison, which would otherwise see a
    // change of database.
    if (!strnonempty(record->id.database)) copyName(record->id.database, globcontrol.database);
    if (!strnonempty(record->id.dbhost)) strrpl(&record->id.dbhost, globcontrol.dbhost);
    if (!record->id.dbport) record->id.dbport = globcontrol.dbport;
    if (PGconn *conn = record->conn) {
        const char *host = PQhost(conn);
        // (a connection left in pipeline mode takes no statement: no write is under way here)
        const bool same = PQstatus(conn) == CONNECTION_OK && PQpipelineStatus(conn) == PQ_PIPELINE_OFF &&
                          !std::strcmp(PQdb(conn), record->id.database) &&
                          std::atoi(PQport(conn)) == record->id.dbport && record->id.dbtype == DBTYPE_POSTGRES &&
                          TScompareHosts(record->id.dbhost, host);
        if (!same) {
            TStrace(TRACE_DBASE, "database changed (%s:%s->%s:%s)", host ? host : "", PQdb(conn),
                    record->id.dbhost ? record->id.dbhost : "", record->id.database);
            // A lost or unsuitable connection is dropped with any transaction on it, and
            // open_db_conn below makes the new one.
            closeConnection(record);
        }
    }
    switch (open_db_conn(record)) {
    case 0:
        return 0;
    case 1:
        // The 1 says that the connection is open. With 0, filling the access cache would call
        // ensure_open_db again and come back here.
        if (!TSdbExists(record, 1)) {
            TStrace(TRACE_DBASE, "database %s host %s no longer existent", record->id.database,
                    record->id.dbhost ? record->id.dbhost : "");
            return 0;
        }
        break;
    default:
        TStrace(TRACE_DBASE, "first database open successful");
        // A failure to fill the cache is ignored; the connection is good either way.
        TSenterDbAccessCacheEntry(record, 0, 1);
        db_set_icon();
        break;
    }
    TStrace(TRACE_DBASE, "connection ok");
    if (notify) db_poss_update();
    return 1;
}

char *dbase_list(DbId id, int with_owner) {
    settleDefaults();
    const char *host = strnonempty(id.dbhost) ? id.dbhost : globcontrol.dbhost;
    const int port = id.dbport ? id.dbport : globcontrol.dbport;
    TStrace(TRACE_DBASE, "getting database list for %s port %d", host ? host : "", port);
    // template1 normally exists on every server, so the list can be had without knowing another
    // database. The process's own login is used.
    PGconn *conn = connect(host, port, "template1", nullptr, nullptr);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        PQfinish(conn);
        return nullptr;
    }
    const char *sql = with_owner ? "SELECT D.datname, pg_get_userbyid(D.datdba) AS usename FROM pg_database D "
                                   "ORDER BY D.datname USING <"
                                 : "SELECT datname FROM pg_database ORDER BY datname USING <";
    char *list = nullptr;
    PGresult *result = PQexec(conn, sql);
    if (with_owner)
        get_portalstrings(result, &list, "datname", "usename", static_cast<char *>(nullptr));
    else
        read_portalstrings(result, "datname", &list);
    PQfinish(conn);
    // Null means that no connection was made, an empty text that no names came back. With owners
    // the text alternates, as in "db1<tab>ann<tab>db2<tab>bob"; the caller frees it.
    return list ? list : strdup("");
}

const char *accessmethod(dbinfo *record, const char *text) {
    if (!strnonempty(text) || !std::strcmp(text, "NULL")) return "heap";
    // Filled once per process, by the first query that succeeds, and unchanged afterwards, so the
    // returned pointers stay valid.
    static std::vector<std::pair<unsigned long, std::string>> methods;
    static bool loaded = false;
    if (!loaded) {
        Result r = exec(record, "SELECT amname,oid FROM pg_am");
        if (hasRows(r.get())) {
            const int name = fieldIndex(r.get(), "amname"), oid = fieldIndex(r.get(), "oid");
            for (int i = 0; i < PQntuples(r.get()); ++i)
                methods.emplace_back(std::strtoul(PQgetvalue(r.get(), i, oid), nullptr, 10),
                                     PQgetvalue(r.get(), i, name));
            loaded = true;
        }
    }
    const unsigned long wanted = std::strtoul(text, nullptr, 10);
    for (const auto &m : methods)
        if (m.first == wanted) return m.second.c_str();
    // An id that isn't in the list gives an empty text, not null.
    return "";
}

const char *pghome(void) {
    const char *home = std::getenv("POSTGRESHOME");
    return home ? home : "~/postgres";
}

DbId *currentDbId(PGconn *conn) {
    // One static record is reused: the next call frees its host and overwrites it, so callers copy
    // what they keep and free nothing.
    static DbId current;
    freeDbId(&current);
    if (!conn) return &current;
    const char *host = PQhost(conn);
    current.dbhost = host ? strdup(host) : nullptr;
    const char *port = PQport(conn);
    // Without a port from libpq, PostgreSQL's standard 5432 is taken.
    current.dbport = port && *port ? std::atoi(port) : 5432;
    copyName(current.database, PQdb(conn));
    current.dbtype = DBTYPE_POSTGRES;
    return &current;
}

// ---- Statements ----

PGresult *dbcmd(dbinfo *record, const char *statement) {
    // Trimming comes first because the transaction words are recognised by comparing the whole
    // text.
    const std::string sql = trimmed(statement);
    PGconn *conn = record ? record->conn : nullptr;
    if (logging()) logStatement(conn, sql);
    const bool begin = sameWord(sql, "BEGIN");
    const bool end = sameWord(sql, "END") || sameWord(sql, "ABORT");
    if (begin && tx.beginlevel) {
        // Only the owner's connection joins. BEGIN, BEGIN, END, END takes joined from 0 to 1 and
        // back to 0, and only the first BEGIN and the last END reach the server.
        if (conn && conn == tx.owner) ++tx.joined;
        refuse(sql);
        return nullptr;
    }
    if (end) {
        // An END from a connection that doesn't own the transaction must not end the owner's.
        if (!tx.beginlevel || !conn || conn != tx.owner) {
            refuse(sql);
            return nullptr;
        }
        if (tx.joined > 0) {
            // The end of a part that joined the open transaction: an ABORT there makes the whole
            // transaction roll back when its owner ends it.
            --tx.joined;
            if (sameWord(sql, "ABORT")) tx.doomed = true;
            refuse(sql);
            return nullptr;
        }
    }
    if (!conn) return nullptr;
    // A transaction doomed by a joined part goes out as ABORT even though its owner said END.
    const bool rollback = end && tx.doomed;
    PGresult *result = PQexec(conn, rollback ? "ABORT" : sql.c_str());
    logResult(conn, result);
    if (begin) {
        // A BEGIN that failed leaves tx empty, so the END that follows it is refused.
        if (PQresultStatus(result) == PGRES_COMMAND_OK) tx = TransactionState{1, conn, 0, false};
    } else if (end) {
        // Cleared whatever the server answered, or a failed END would block each later BEGIN.
        tx = TransactionState{};
        // The tag is compared because END on a failed transaction also succeeds, with ROLLBACK as
        // its tag.
        endCommitted = PQresultStatus(result) == PGRES_COMMAND_OK && !std::strcmp(PQcmdStatus(result), "COMMIT");
    }
    if (begin || end) {
        PQclear(result);
        // Null doesn't mean failure here; lastEndCommitted tells how an END came out.
        return nullptr;
    }
    return result;
}

int TSisDatabaseError(PGresult *result) {
    if (!result) return 0;
    switch (PQresultStatus(result)) {
    case PGRES_BAD_RESPONSE:
    case PGRES_NONFATAL_ERROR:
    case PGRES_FATAL_ERROR:
        // On 1 the result has been cleared and must not be touched; on 0 it still belongs to the
        // caller. A null result counts as no error.
        PQclear(result);
        return 1;
    default:
        return 0;
    }
}

void TSdbErrorAbort(dbinfo *record) {
    dbcmd(record, "ABORT");
    TStrace(TRACE_DBASE, "ERROR ABORT");
}

// ---- Readers ----

long read_portallong(PGresult *result, const char *field, int *found) {
    Clear guard{result};
    // Lets the caller tell a stored 0 from a missing row or field. An SQL NULL reads as 0 and
    // counts as found.
    if (found) *found = 0;
    const int f = hasRows(result) ? fieldIndex(result, field) : -1;
    if (f < 0 || PQntuples(result) < 1) return 0;
    if (found) *found = 1;
    return std::strtol(PQgetvalue(result, 0, f), nullptr, 10);
}

char *read_portalstring(PGresult *result, const char *field) {
    Clear guard{result};
    const int f = hasRows(result) ? fieldIndex(result, field) : -1;
    if (f < 0 || PQntuples(result) < 1) return nullptr;
    // Copied because the guard clears the result on return; the caller frees the copy. An SQL NULL
    // gives an empty text, a missing row null.
    return strdup(PQgetvalue(result, 0, f));
}

int read_portalstrings(PGresult *result, const char *field, char **list) {
    Clear guard{result};
    if (list) *list = nullptr;
    const int f = hasRows(result) ? fieldIndex(result, field) : -1;
    if (f < 0) return 0;
    const int rows = PQntuples(result);
    if (rows > 0 && list) {
        std::string text;
        for (int i = 0; i < rows; ++i) {
            // Rows "a" and "b" give "a<tab>b"; the number of rows is returned even when no list is
            // wanted.
            if (i) text += '\t';
            text += PQgetvalue(result, i, f);
        }
        *list = strdup(text.c_str());
    }
    return rows;
}

int get_portalstrings(PGresult *result, char **list, ...) {
    Clear guard{result};
    if (list) *list = nullptr;
    std::vector<int> fields;
    va_list args;
    va_start(args, list);
    bool missing = !hasRows(result);
    // The names must end with a null of pointer type, as in dbase_list: a plain 0 could be passed
    // as an int and the end be missed.
    while (const char *name = va_arg(args, const char *)) {
        const int f = missing ? -1 : fieldIndex(result, name);
        // One missing field makes the whole call return 0, but the loop still runs to the end of
        // the names.
        if (f < 0) missing = true;
        fields.push_back(f);
    }
    va_end(args);
    if (missing) return 0;
    const int rows = PQntuples(result);
    std::string text;
    for (int i = 0; i < rows; ++i)
        for (int f : fields) {
            if (!text.empty()) text += '\t';
            // Unlike read_portalstrings, this writes SQL NULL as the word NULL, which keeps the
            // number of columns per row constant.
            text += PQgetisnull(result, i, f) ? "NULL" : PQgetvalue(result, i, f);
        }
    if (rows > 0 && list) *list = strdup(text.c_str());
    return rows;
}

// ---- Cursors ----

PGresult *fetchportal(dbinfo *record, const char *name) {
    // The name "blank" stands for no cursor, here and in closeportal.
    if (!name || !std::strcmp(name, "blank")) return nullptr;
    PGresult *result = dbcmd(record, ("FETCH ALL IN " + sqlName(name)).c_str());
    if (result && !succeeded(result)) {
        // Callers get rows or null, so a failed fetch is cleared here.
        PQclear(result);
        return nullptr;
    }
    return result;
}

void closeportal(dbinfo *record, const char *name) {
    if (!name || !std::strcmp(name, "blank")) return;
    // PQclear accepts the null that dbcmd returns without a connection.
    PQclear(dbcmd(record, ("CLOSE " + sqlName(name)).c_str()));
}

void endportal(dbinfo *record, const char *name) {
    // The cursor is closed first, because it normally lives only inside the transaction that END
    // finishes.
    closeportal(record, name);
    dbcmd(record, "END");
}

void abortportal(dbinfo *record, const char *name) {
    // After an error the CLOSE may fail as well; its result is dropped, and the abort removes the
    // cursor with the transaction.
    closeportal(record, name);
    TSdbErrorAbort(record);
}

}  // extern "C"
