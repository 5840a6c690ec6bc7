// Large objects of the relational store: making and registering them in tvx_lo with a reference
// count, replacing the object behind a row's column from memory, a file or a text, releasing it,
// copying one into a temporary file, and the XDR stream functions over the open object.
#include <fcntl.h>
#include <libpq/libpq-fs.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/dbsql.h"
#include "objects/tsfileutil.h"
#include "objects/tsstring.h"

using namespace kvor::db;

extern "C" {
// Absolute offset of the next db_writeproc write, one for the whole process and not kept per
// record, so two objects cannot be written in turns without setting it in between. db_readproc
// ignores it and reads from the descriptor's own position.
long lo_pos = 0;
}

namespace {

constexpr size_t kCopyPiece = 20480;            // bytes per read when copying an object out
// 64 MiB stays well below the int range, so the int that lo_write returns can be compared with the
// piece size.
constexpr size_t kWritePiece = size_t(1) << 26;  // bytes per lo_write call

// Large-object descriptors live only inside a transaction on their connection: when the connection
// has none open, the work runs in a ConnectionTransaction, which also rolls back every object made
// by a failed operation.

bool writeAll(dbinfo *record, uint32_t lo, const void *data, size_t length) {
    const int fd = lo_open(record->conn, lo, INV_WRITE);
    if (fd < 0) return false;
    record->lofd = fd;
    bool ok = true;
    for (size_t done = 0; ok && done < length;) {
        const size_t piece = std::min(length - done, kWritePiece);
        const int n = lo_write(record->conn, fd, static_cast<const char *>(data) + done, piece);
        // A short write counts as a failure just like -1. For 150 MiB the pieces are 64, 64 and 22
        // MiB, and each must be accepted in full.
        ok = n == static_cast<int>(piece);
        done += piece;
    }
    // The close stands first in the condition so that it also runs after a failed write; a failing
    // close makes the whole write fail.
    ok = lo_close(record->conn, fd) == 0 && ok;
    record->lofd = -1;
    return ok;
}

// An UPDATE that matches no row is still a successful command, so the affected-row count, which
// libpq returns as text, has to be checked as well.
bool updatedOne(const Result &r) { return succeeded(r) && std::strcmp(PQcmdTuples(r.get()), "0") != 0; }

}  // namespace

namespace kvor::db {

// One that is gone already counts as removed.
bool unlinkLargeObject(dbinfo *record, uint32_t lo, bool registration) {
    if (!lo) return true;
    // Selecting from the metadata table calls lo_unlink only for an object that exists. A direct
    // call on a missing one would raise an error and abort the surrounding transaction.
    Result r = exec(record, "SELECT pg_catalog.lo_unlink(oid) FROM pg_catalog.pg_largeobject_metadata WHERE oid = " +
                                sqlOid(lo));
    if (!succeeded(r)) return false;
    return !registration || run(record, std::string("DELETE FROM ") + DB_LOTABLE + " WHERE looid = " + sqlOid(lo));
}

}  // namespace kvor::db

extern "C" {

/* A large object whose registration fails is removed again. */
uint32_t TSmakeLargeObject(dbinfo *record, const char *table, int kind, int reg) {
    if (!record || !record->conn) return 0;
    const Oid lo = lo_creat(record->conn, INV_READ | INV_WRITE);
    if (!lo) return 0;
    // A registered object starts with a count of 1, standing for the column that is about to refer
    // to it. Without a table name or reg, the object is made but not counted.
    if (table && reg &&
        !run(record, std::string("INSERT INTO ") + DB_LOTABLE + " (relname,looid,refcnt,lotype) VALUES (" +
                         sqlText(table) + "," + sqlOid(lo) + ",1," + std::to_string(kind) + ")")) {
        // On an idle connection lo_creat has already committed by itself, so the object must be
        // removed by hand. Inside a transaction the failed INSERT has aborted it: further
        // statements would be refused, and the rollback removes the object.
        if (PQtransactionStatus(record->conn) == PQTRANS_IDLE) lo_unlink(record->conn, lo);
        return 0;
    }
    return lo;
}

/* The row must exist: an update that finds no row fails and leaves nothing behind. */
int TSreplaceLargeObjectData(dbinfo *record, const char *table, uint32_t row, const char *column, void *data,
                             size_t length, int release, int own, int bio, time_t date, const char *author,
                             const char *version, int kind, int keep) {
    if (!record || !record->conn || !strnonempty(table) || !strnonempty(column)) {
        if (release) free(data);
        return 0;
    }
    Transaction t(record, own);
    t.begin();
    ConnectionTransaction local(record->conn);
    // The old object is released while the column still names it, because delete_lo reads its oid
    // from the row. Its result is not needed: a missing row is caught by the UPDATE below. With
    // keep, the old object and its count stay as they are.
    if (!keep) delete_lo(record, table, row, column, 0, 0);
    uint32_t lo = 0;
    bool ok = true;
    // Null data leaves lo at 0, and the UPDATE then writes 0 into the column, meaning no object. A
    // non-null pointer with length 0 makes a real but empty object.
    if (data) {
        lo = TSmakeLargeObject(record, table, kind, 1);
        ok = lo && writeAll(record, lo, data, length);
    }
    if (ok) {
        std::string sql = "UPDATE " + sqlName(table) + " SET " + sqlName(column) + " = " + sqlOid(lo);
        if (bio && !data)
            sql += ", date=NULL, author='', vers=''";
        else if (bio)
            sql += ", date=" + sqlTime(date) + ", author=" + sqlText(author ? author : "") +
                   ", vers=" + sqlText(version ? version : "");
        ok = updatedOne(exec(record, sql + " WHERE oid = " + sqlOid(row)));
    }
    if (!ok) {
        if (release) free(data);
        local.rollback();
        t.abort();
        return 0;
    }
    if (!local.commit()) {
        t.abort();
        return 0;
    }
    return t.commit() ? 1 : 0;
}

/* The file is read whole; with bio its modification time and its owner's full name (cut at the
 * first comma; "nobody" without a password entry) go with it. */
int TSreplaceLargeObjectFile(dbinfo *record, const char *table, uint32_t row, const char *column, const char *path,
                             int own, int bio, int kind, int keep) {
    // An empty path clears the column, since null data is passed on.
    if (!strnonempty(path))
        return TSreplaceLargeObjectData(record, table, row, column, nullptr, 0, 0, own, bio, 0, nullptr, nullptr, kind,
                                        keep);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    std::vector<char> bytes;
    // Only regular files are accepted, because st_size gives the number of bytes to read only for
    // those.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            // End of file before st_size bytes means the file shrank after fstat. That fails the
            // call, as the rest of the buffer would otherwise be stored as zero bytes.
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!ok) return 0;
    std::string author = "nobody";
    if (const passwd *pw = getpwuid(st.st_uid)) author = full_username(pw->pw_name);
    char empty = '\0';
    // An empty vector may return a null data pointer, which would be taken as a request to clear
    // the column. Pointing at a dummy byte with length 0 stores an empty object instead.
    void *data = bytes.empty() ? &empty : bytes.data();
    return TSreplaceLargeObjectData(record, table, row, column, data, bytes.size(), 0, own, bio, st.st_mtime,
                                    author.c_str(), "", kind, keep);
}

// A null text clears the column, while "" stores an empty object. The terminating NUL is not
// stored, and with bio 0 the date, author and version columns stay untouched.
int TSreplaceLargeObjectString(dbinfo *record, const char *table, uint32_t row, const char *column, char *text,
                               int release, int own, int kind, int keep) {
    return TSreplaceLargeObjectData(record, table, row, column, text, text ? std::strlen(text) : 0, release, own, 0, 0,
                                    nullptr, nullptr, kind, keep);
}

// Drops one reference to the object a row's column names. The column itself is not changed, so the
// caller must update or delete the row afterwards. A missing row returns 0, but a column that is
// NULL or 0 returns 1, as there is nothing to release. With direct, the object goes whatever its
// count.
int delete_lo(dbinfo *record, const char *table, uint32_t row, const char *column, int own, int direct) {
    if (!record || !record->conn || !strnonempty(table) || !strnonempty(column)) return 0;
    Result r = exec(record, "SELECT " + sqlName(column) + " FROM " + sqlName(table) + " WHERE oid = " + sqlOid(row));
    if (!succeeded(r) || PQntuples(r.get()) < 1) return 0;
    const uint32_t lo = PQgetisnull(r.get(), 0, 0) ? 0 : std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10);
    if (!lo) return 1;
    Transaction t(record, own);
    t.begin();
    bool ok;
    if (direct) {
        ok = unlinkLargeObject(record, lo, true);
    } else {
        int found = 0;
        const long count = read_portallong(
            dbcmd(record, (std::string("SELECT refcnt FROM ") + DB_LOTABLE + " WHERE looid = " + sqlOid(lo)).c_str()),
            "refcnt", &found);
        // Below 2 this was the last reference, so the object and its registration both go. A count
        // of 3 is only written back as 2.
        if (count < 2)
            ok = unlinkLargeObject(record, lo, true);
        else
            ok = run(record, std::string("UPDATE ") + DB_LOTABLE + " SET refcnt = " + std::to_string(count - 1) +
                                 " WHERE looid = " + sqlOid(lo));
    }
    if (!ok) {
        t.abort();
        return 0;
    }
    return t.commit() ? 1 : 0;
}

// On success the caller owns both the returned path, to be freed, and the file it names. On
// failure both are removed here.
char *db_load_tmp(dbinfo *record, uint32_t lo, int own) {
    if (!lo || !record || !record->conn) return nullptr;
    char *path = nullptr;
    FILE *out = TScreateTmpFile("wb", &path);
    if (!out) return nullptr;
    Transaction t(record, own);
    t.begin();
    ConnectionTransaction local(record->conn);
    const int fd = lo_open(record->conn, lo, INV_READ);
    bool ok = fd >= 0;
    if (ok) {
        record->lofd = fd;
        std::vector<char> piece(kCopyPiece);
        for (;;) {
            const int n = lo_read(record->conn, fd, piece.data(), piece.size());
            // A negative result is an error and 0 is the end of the object; both leave the loop,
            // but only the first discards the file.
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (std::fwrite(piece.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
                ok = false;
                break;
            }
        }
        lo_close(record->conn, fd);
        record->lofd = -1;
    }
    // Buffered bytes may reach the disk only in fclose, so its result decides too, and it runs
    // even when the copy has already failed.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        TSremoveOwnTmpFile(path);
        free(path);
        local.rollback();
        t.abort();
        return nullptr;
    }
    local.commit();
    t.commit();
    return path;
}

// The handle is a dbinfo whose lofd must be an open descriptor. Returns the bytes read, 0 at the
// end of the object, or -1.
int db_readproc(void *handle, void *buf, int length) {
    auto *record = static_cast<dbinfo *>(handle);
    if (!record || !record->conn || record->lofd < 0 || length < 0) return -1;
    return lo_read(record->conn, record->lofd, static_cast<char *>(buf), static_cast<size_t>(length));
}

int db_writeproc(void *handle, void *buf, int length) {
    auto *record = static_cast<dbinfo *>(handle);
    if (!record || !record->conn || record->lofd < 0 || length < 0) return -1;
    // Each write seeks to lo_pos first, so reads or seeks made on the descriptor in between do not
    // shift where the data lands.
    if (lo_lseek64(record->conn, record->lofd, lo_pos, SEEK_SET) < 0) return -1;
    lo_pos += length;
    return lo_write(record->conn, record->lofd, static_cast<const char *>(buf), static_cast<size_t>(length));
}

}  // extern "C"
