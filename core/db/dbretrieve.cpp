// Reading stored things back: an ensemble from its row (blob or large object), checked against the
// row's body access list and logged when the table is; its database origin E_DBASE; documents as
// local files; and the ensemble of a postgres: URL as a temporary file in the native binary format.
#include <libpq/libpq-fs.h>
#include <rpc/xdr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/dbsql.h"
#include "io/tsbinrec.h"
#include "io/tsfile.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"
#include "tsattach.h"

using namespace kvor::db;

// Weak, so its address is null in a program linked without a definition; finishRead tests for that
// before calling it.
extern "C" int TSaddMissing2DCoordinates(EnsP ep, ErrorFuncP errf) __attribute__((weak));

namespace {

constexpr int kStreamBuffer = 20480;

PropCode code(const char *name) { return reinterpret_cast<PropCode>(const_cast<char *>(name)); }

// The record streams take both callbacks. A stream used in one direction gets one that fails with
// -1 for the other, so a wrong use shows up as a stream error.
int noWrite(void *, void *, int) { return -1; }
int noRead(void *, void *, int) { return -1; }

// A field of a compound value, by name.
PropValueP field(PropStaticP ps, PropValueP value, const char *name) {
    const int i = TSgetNamedFieldIndex(ps, name);
    // Null covers both a name the definition lacks and a value without fields, so callers test the
    // pointer before they write.
    return i >= 0 && value->c.fields ? &value->c.fields[i] : nullptr;
}

void setText(PropValueP v, const char *text) {
    // The value owns its text: the old one is freed and a copy stored, with null stored as the
    // empty text.
    if (!v) return;
    free(v->s);
    v->s = strdup(text ? text : "");
}

// A record stream reading from memory.
struct MemoryInput {
    const unsigned char *data;
    size_t size, pos;
};

int readMemory(void *handle, void *buf, int length) {
    auto *in = static_cast<MemoryInput *>(handle);
    if (length < 0) return -1;
    const size_t n = std::min(static_cast<size_t>(length), in->size - in->pos);
    // The end of the bytes must be reported as -1. The record stream takes only -1 as failure and
    // would ask again after a 0.
    if (n == 0) return -1;
    std::memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

// The ensemble of a large object's bytes, or null. A record of a single fragment (as the store
// writes it) is decoded in place (libpq aligns binary values); one of several fragments through a
// record stream.
EnsP decodeObject(const char *bytes, size_t length) {
    EnsP ep = TScreateEns(nullptr, 1);
    XDR x{};
    uint32_t mark = 0;
    // With fewer than 4 bytes mark stays 0, so the test of its top bit below fails before length -
    // 4 could wrap around.
    if (length >= 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(bytes);
        // The record mark is big-endian: the top bit flags the last fragment, the other 31 bits
        // give its length. The bytes 80 00 01 2C give 0x8000012C, a last fragment of 300 bytes,
        // which counts as whole when length is at least 304.
        mark = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    const size_t fragment = mark & 0x7fffffffu;
    // (in place only on a word boundary, where the stream reads words straight from the bytes)
    const bool whole = (mark & 0x80000000u) && fragment <= length - 4 &&
                       reinterpret_cast<uintptr_t>(bytes + 4) % alignof(int32_t) == 0;
    // The stream keeps a pointer to this struct, so it has to live until xdr_destroy.
    MemoryInput in{reinterpret_cast<const unsigned char *>(bytes), length, 0};
    if (whole) {
        // Decoding starts behind the 4 bytes of the mark, which a memory stream does not
        // understand. The const_cast is only for the signature, since XDR_DECODE just reads.
        xdrmem_create(&x, const_cast<char *>(bytes) + 4, static_cast<u_int>(fragment), XDR_DECODE);
    } else {
        xdrrec_create(&x, kStreamBuffer, kStreamBuffer, reinterpret_cast<char *>(&in), readMemory, noWrite);
        x.x_op = XDR_DECODE;
    }
    // The order is fixed by the record: connectivity first, then properties. A record stream must
    // first be set to the start of a record by xdrrec_skiprecord; a memory stream already stands
    // there.
    const bool ok = ep && (whole || xdrrec_skiprecord(&x)) && TSreadBinConnectivity(&x, ep, nullptr) == 1 &&
                    TSreadBinProps(&x, ep, 0, nullptr) == 1;
    xdr_destroy(&x);
    if (!ok && ep) TSdestroyEns(ep, nullptr);
    return ok ? ep : nullptr;
}

// What follows a read from a large object: coordinates, dataset, origin.
void finishRead(dbinfo *record, EnsP ep, ControlP dataset, const char *table, uint32_t oid, long time, int origin) {
    if (dataset) TSappendControl(dataset, reinterpret_cast<ChemobjP>(ep), 0, nullptr);
    PropAccess pac;
    if (TSaddMissing2DCoordinates && TSneedValid(code("A_XY"), ep, nullptr, &pac)) TSaddMissing2DCoordinates(ep, nullptr);
    if (origin) TSaddDatabaseInfo(record, table, oid, time, ep);
}

}  // namespace

extern "C" {

// The write callback of the record stream in TSfetchDbUrl. A short write counts as failure,
// because the stream expects either the full length or an error.
int fpwrite(void *file, void *buf, int length) {
    if (!file || length < 0) return -1;
    return std::fwrite(buf, 1, static_cast<size_t>(length), static_cast<FILE *>(file)) == static_cast<size_t>(length)
               ? length
               : -1;
}

int TSaddDatabaseInfo(dbinfo *record, const char *table, uint32_t oid, long time, EnsP ep) {
    if (!record || !ep) return 0;
    PropAccess pac;
    // Without a usable slot for E_DBASE nothing is filled in and the result is 0; callers here
    // ignore that and keep the ensemble.
    if (!TSattachProp(code("E_DBASE"), ep, 1, nullptr, &pac) || pac.slot < 0) return 0;
    PropStaticP ps = pac.ps;
    PropValueP v = &ep->pval[pac.slot];
    if (!v->c.fields) return 0;
    const DbId location = recordLocation(record);
    setText(field(ps, v, "database"), location.database);
    setText(field(ps, v, "host"), location.dbhost);
    if (PropValueP p = field(ps, v, "port")) p->l = location.dbport;
    setText(field(ps, v, "table"), table);
    // The field is a signed 32-bit number, so an oid above 2147483647 is stored as negative:
    // 3000000000 becomes -1294967296. Casting back to uint32_t gives the oid again.
    if (PropValueP p = field(ps, v, "oid")) p->l = static_cast<int32_t>(oid);
    if (PropValueP p = field(ps, v, "time")) p->l = static_cast<int32_t>(time);
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_COMPUTED, 0);
    return 1;
}

EnsP TSfastLoadEnsFromLargeObject(dbinfo *record, uint32_t lo, int flags) {
    if (!record || !record->conn || !lo) return nullptr;
    // A large-object descriptor is valid only inside a transaction. This opens one only if the
    // connection has none, and its destructor rolls that one back on the early return below.
    ConnectionTransaction local(record->conn);
    const int fd = lo_open(record->conn, lo, INV_READ);
    if (fd < 0) return nullptr;
    // The stream passes db_readproc the record as its handle, so the descriptor travels in the
    // record; it is set back to -1 once closed.
    record->lofd = fd;
    EnsP ep = TScreateEns(nullptr, 1);
    XDR x{};
    xdrrec_create(&x, kStreamBuffer, kStreamBuffer, reinterpret_cast<char *>(record), db_readproc, noWrite);
    x.x_op = XDR_DECODE;
    const bool ok = ep && xdrrec_skiprecord(&x) && TSreadBinConnectivity(&x, ep, nullptr) == 1 &&
                    TSreadBinProps(&x, ep, (flags & READFLAG_ONLYBASIC) ? 1 : 0, nullptr) == 1;
    xdr_destroy(&x);
    // Closed before the commit, since the end of the transaction invalidates the descriptor. A
    // failed decode commits as well, because nothing was written.
    lo_close(record->conn, fd);
    record->lofd = -1;
    local.commit();
    if (!ok) {
        if (ep) TSdestroyEns(ep, nullptr);
        return nullptr;
    }
    return ep;
}

EnsP TSloadEnsFromLargeObject(dbinfo *record, uint32_t lo, ControlP dataset, int own, const char *table, uint32_t oid,
                              long time, int origin) {
    // With own 0 the caller's transaction is used, and begin sends nothing. TSretrieveEns calls it
    // that way from inside its own transaction.
    Transaction t(record, own);
    t.begin();
    EnsP ep = TSfastLoadEnsFromLargeObject(record, lo, 0);
    if (!ep) {
        t.abort();
        return nullptr;
    }
    t.commit();
    finishRead(record, ep, dataset, table, oid, time, origin);
    return ep;
}

/* A row whose body the current user may not read is returned only without the check. */
EnsP TSretrieveEns(dbinfo *record, const char *table, int check, uint32_t oid, const char *when, ControlP dataset,
                   int cursor, int origin) {
    if (!record || !record->conn || !strnonempty(table)) return nullptr;
    // Only an answer of 1 from table_logged forces the slower path, where the log entry and the
    // read share one transaction. A cursor needs that path too.
    if (!cursor && table_logged(record, table) != 1) {
        // One statement reads the row and its large object in one snapshot (values in binary),
        // prepared once per connection and table: the row's oid goes as its parameter. The body's
        // access list is judged once per row (the subquery is kept whole by its OFFSET).
        const std::string key = std::to_string(oid);
        // The oid stays out of the statement text, so the text is the same for every row of a
        // table and the prepared statement can be reused.
        const std::string from = sqlName(table) + " WHERE oidcopy = $1::oid";
        // The four columns are: held as a large object, the blob, may be read, the object's bytes.
        // The CASE keeps lo_get from running for blob rows and for rows the user may not read.
        Result r = execPrepared(record,
                                check ? "SELECT structure <> 0, direct, r, CASE WHEN structure <> 0 AND r THEN "
                                        "pg_catalog.lo_get(structure) END FROM (SELECT structure, direct, "
                                        "readok(bacl) AS r FROM " + from + " OFFSET 0) s"
                                      : "SELECT structure <> 0, direct, true, CASE WHEN structure <> 0 THEN "
                                        "pg_catalog.lo_get(structure) END FROM " + from,
                                {Param{key}}, true, true);
        const PGresult *row = r.get();
        // In binary a boolean is a single byte, 0 or 1, not the letters t and f tested further
        // down. A NULL has length 0, so the length tests turn it away as well.
        if (!succeeded(r) || PQntuples(row) < 1 || PQgetlength(row, 0, 0) != 1 ||
            (check && (PQgetlength(row, 0, 2) != 1 || !*PQgetvalue(row, 0, 2))))
            return nullptr;
        long time = 0;
        // A time that cannot be decoded becomes 0 and does not stop the read.
        if (when && !TSdecodeTime(when, &time)) time = 0;
        if (!*PQgetvalue(row, 0, 0)) {
            const std::string blob(PQgetvalue(row, 0, 1), static_cast<size_t>(PQgetlength(row, 0, 1)));
            EnsP ep = TSdecodeEnsBlob(nullptr, blob.c_str());
            if (ep && dataset) TSappendControl(dataset, reinterpret_cast<ChemobjP>(ep), 0, nullptr);
            if (ep && origin) TSaddDatabaseInfo(record, table, oid, time, ep);
            return ep;
        }
        // The bytes are decoded straight out of the result, so r must not be cleared before this
        // call returns.
        EnsP ep = decodeObject(PQgetvalue(row, 0, 3), static_cast<size_t>(PQgetlength(row, 0, 3)));
        if (ep) finishRead(record, ep, dataset, table, oid, time, origin);
        return ep;
    }
    const char *portal = cursor ? "eportal" : "blank";
    Transaction t(record, true);
    t.begin();
    const std::string select =
        "SELECT structure,direct,readok(bacl) FROM " + sqlName(table) + " WHERE oidcopy = " + sqlOid(oid);
    // DECLARE CURSOR works only inside a transaction block, which begin has opened. Its own result
    // has no rows; the fetch below replaces it.
    Result r = exec(record, cursor ? "DECLARE eportal CURSOR FOR " + select : select);
    if (!succeeded(r)) {
        t.abort();
        return nullptr;
    }
    if (cursor) r.reset(fetchportal(record, portal));
    EnsP ep = nullptr;
    if (r && PQntuples(r.get()) > 0 && (!check || *PQgetvalue(r.get(), 0, 2) == 't')) {
        // The log entry, such as "download molecule 42", is written before the structure is read.
        // If it fails, the transaction is rolled back and the caller gets nothing, so no logged
        // table is read without a trace.
        if (table_logged(record, table) == 1 &&
            !TSlogDatabaseAccess(record, table, ("download molecule " + std::to_string(oid)).c_str())) {
            closeportal(record, portal);
            t.abort();
            TStrace(TRACE_DBASE, "log write failed");
            return nullptr;
        }
        long time = 0;
        if (when && !TSdecodeTime(when, &time)) time = 0;
        // A structure of 0 means that the ensemble sits as a blob in the direct column.
        const uint32_t lo = static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
        if (!lo) {
            ep = TSdecodeEnsBlob(nullptr, PQgetvalue(r.get(), 0, 1));
            if (ep && dataset) TSappendControl(dataset, reinterpret_cast<ChemobjP>(ep), 0, nullptr);
            if (ep && origin) TSaddDatabaseInfo(record, table, oid, time, ep);
        } else {
            // Passing 0 for own leaves the commit to t, which still has the portal to close.
            ep = TSloadEnsFromLargeObject(record, lo, dataset, 0, table, oid, time, origin);
        }
    }
    r.reset();
    closeportal(record, portal);
    t.commit();
    return ep;
}

int TSmakeDocumentFile(Documentation *slots, int i) {
    if (!slots || i < 0 || i >= DOC_SLOTS) return 0;
    Documentation &d = slots[i];
    int result = 0;
    switch (d.filetype) {
    case DOC_INVALID:
        return 0;
    case DOC_UNIXFILE:
    case DOC_BOTH:
        return 1;
    default:
        break;
    }
    if (dbinfo *record = default_dbinfo()) {
        // The default location is released first, because the document's own origin takes its
        // place in the record.
        freeDbId(&record->id);
        TScopyDatabaseOrigin(&record->id, &d.id);
        if (ensure_open_db(record, 0) && table_exists(record, d.id.table)) {
            Result r = exec(record, "SELECT data FROM " + sqlName(d.id.table) + " WHERE oid = " + sqlOid(d.oid));
            if (succeeded(r) && PQntuples(r.get()) > 0) {
                const uint32_t lo = static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
                if (char *path = lo ? db_load_tmp(record, lo, 1) : nullptr) {
                    // Called before the slot's file name is freed and replaced. The slot then owns
                    // path.
                    TSdynamizeDocumentationSlot(slots, i);
                    free(d.filename);
                    d.filename = path;
                    d.filetype = DOC_BOTH;
                }
                // Judged by the file itself, so a file name the slot already had still counts when
                // loading gave no new one.
                result = d.filename && access(d.filename, R_OK) == 0 ? 1 : 0;
            }
        }
        destroy_dbinfo(record);
    }
    if (!strnonempty(d.bio.name)) {
        TSdynamizeDocumentationSlot(slots, i);
        strrpl(&d.bio.name, "(untitled)");
    }
    return result;
}

/* The row's body access list is checked: a URL reads only what its user may read. */
FILE *TSfetchDbUrl(const char *host, int port, const char *database, const char *table, long oid) {
    if (!strnonempty(database) || !strnonempty(table)) return nullptr;
    dbinfo *record = default_dbinfo();
    if (!record) return nullptr;
    FILE *out = nullptr;
    // Host and port replace the defaults only when given: an empty host or a port of 0 keeps those
    // of default_dbinfo.
    if (strnonempty(host)) strrpl(&record->id.dbhost, host);
    if (port > 0) record->id.dbport = port;
    std::snprintf(record->id.database, DBID_NAMELEN, "%s", database);
    std::snprintf(record->id.table, DBID_NAMELEN, "%s", table);
    EnsP ep = nullptr;
    if (ensure_open_db(record, 0) && table_exists(record, record->id.table))
        ep = TSretrieveEns(record, record->id.table, 1, static_cast<uint32_t>(oid), nullptr, nullptr, 0, 1);
    if (ep) {
        // The file has no name to clean up and vanishes when closed. The caller owns it and closes
        // it.
        out = std::tmpfile();
        if (out) {
            XDR x{};
            xdrrec_create(&x, kStreamBuffer, kStreamBuffer, reinterpret_cast<char *>(out), noRead, fpwrite);
            x.x_op = XDR_ENCODE;
            // The flush belongs to the success test, since an error such as a full disk may appear
            // only when buffered bytes are written out.
            const bool ok = TSsetPropOutputStatus(ep, -1, 1, 1, nullptr, nullptr, nullptr) &&
                            TSwriteBinRecord(&x, ep, nullptr) && std::fflush(out) == 0;
            xdr_destroy(&x);
            if (ok) {
                // Writing left the position at the end; the caller expects to read from the start.
                std::rewind(out);
            } else {
                std::fclose(out);
                out = nullptr;
            }
        }
        TSdestroyEns(ep, nullptr);
    }
    destroy_dbinfo(record);
    return out;
}

}  // extern "C"
