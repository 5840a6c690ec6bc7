// Updating the stored ensembles of a table: every row is read back, properties are removed,
// computed and written to their columns (added when missing), and the stored structure is written
// again when it is to carry further properties. Each row's changes are committed on their own.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/dbstore.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "objects/tsutil.h"
#include "props/tsprops.h"
#include "tsattach.h"

using namespace kvor::db;

namespace {

// Runs a table update row by row on the client. TSdbUpdateMolTable adds the columns, collects the
// oids of the readable rows and then loads each ensemble with readRow and passes it to updateRow,
// which makes all changes to that row in one transaction. The first row that fails ends the run
// with 0, while rows committed before it keep their changes. An ensemble that cannot be loaded is
// passed over, and an interrupt ends the loop with 1.
constexpr int kBlobLimit = 4020;

// The code is the name's own pointer in disguise, so the string must outlive the call that
// receives it.
PropCode code(const char *name) { return reinterpret_cast<PropCode>(const_cast<char *>(name)); }

bool isAccessProperty(const char *name) {
    return !std::strcmp(name, "E_OWNER") || !std::strcmp(name, "E_GROUP") || !std::strcmp(name, "E_ACCESS");
}

// lo is the oid of the structure's large object, 0 when the row has none.
struct Row {
    uint32_t oid, lo;
};

// The ensemble of a row; a row whose body the user may not read is not read.
EnsP readRow(dbinfo *record, const char *table, const Row &row) {
    if (!row.lo) return TSretrieveEns(record, table, 1, row.oid, nullptr, nullptr, 0, 0);
    // PostgreSQL large object descriptors work only inside a transaction, so even this read needs
    // one. It ends before updateRow opens its own.
    Transaction t(record, true);
    t.begin();
    EnsP ep = TSfastLoadEnsFromLargeObject(record, row.lo, 0);
    t.commit();
    return ep;
}

enum class Outcome { Done, Skipped, Failed };

// The column values, access lists and structure of one row, in one transaction.
Outcome updateRow(dbinfo *record, const char *table, const Row &row, EnsP ep, const std::vector<std::string> &columns,
                  const char *structure, const char *zap, int recalc, int keep) {
    for (const std::string &z : splitWords(zap, kListSeparators)) TSzapProp(ep, code(z.c_str()), 0, 0, 0, nullptr);
    // Set after the removals and before anything is computed, so that a property found later
    // without PD_MARK is one that came in during this update.
    TSmarkEnsembleProperties(ep);
    const unsigned flags = recalc ? PCF_RECALC : 0;
    Transaction t(record, true);
    t.begin();
    bool ok = true;
    if (!columns.empty()) {
        // add may send a full statement early; the surrounding transaction lets an abort take back
        // those pieces too.
        UpdateStatement statement(record, table, "UPDATE " + sqlName(table) + " SET ", " WHERE oid = " + sqlOid(row.oid));
        bool renew = false, any = false;
        for (const std::string &name : columns) {
            PropAccess pac;
            // A property that cannot be had for this ensemble leaves its column untouched, whereas
            // a value without a column text fails the whole row.
            if (!TSgetPropDefinition(code(name.c_str()), 1) || !TSneed(code(name.c_str()), ep, flags, nullptr, &pac) ||
                pac.slot < 0)
                continue;  // left out of this row
            std::string text;
            if (!propColumnText(pac.ctl, pac.slot, &text)) {
                ok = false;
                break;
            }
            char column[PROP_NAMELEN + 1];
            ok = statement.add(TSpostgresPropName(column, pac.ps->bio.name), text);
            any = true;
            if (isAccessProperty(pac.ps->bio.name)) renew = true;
            if (!ok) break;
        }
        // The stored access lists are derived from the owner, group and access bits, so writing
        // one of these means both lists must be written again.
        if (ok && any && renew) {
            bool good = false;
            const std::string hacl = accessList(record, table, ep, false, &good);
            const std::string bacl = good ? accessList(record, table, ep, true, &good) : std::string();
            TStrace(TRACE_DBASE, "updating acl: header %s, body %s", hacl.c_str(), bacl.c_str());
            ok = good && statement.add("hacl", hacl) && statement.add("bacl", bacl);
        }
        if (ok) ok = statement.send();
    }
    bool rewrite = false;
    for (const std::string &name : splitWords(structure, kListSeparators)) {
        PropAccess pac;
        if (!ok || !TSlooksLikeProperty(name.c_str())) continue;
        // Only a property the ensemble did not already hold calls for a new structure; with
        // recalc, TSneed is asked to compute it afresh.
        if (TSneed(code(name.c_str()), ep, flags, nullptr, &pac) && pac.slot >= 0 &&
            !(pac.ctl->propdesc[pac.slot].status & PD_MARK))
            rewrite = true;
    }
    if (ok && rewrite && !keep) {
        ok = TSsetPropOutputStatus(ep, -1, 1, 1, structure, nullptr, nullptr) && TSforceMarkedPropOutput(ep);
        // The row itself is tried first. If that succeeds, storeInLargeObject gets no ensemble and
        // just removes the old object: with row.lo 7001, lo becomes 0 and structure is set to 0.
        // If not, a new object is written and its oid stored. When neither works the row fails.
        const int blob = ok ? TSdbWriteEnsBlob(record, table, "direct", row.oid, kBlobLimit, ep) : 0;
        const uint32_t lo = ok ? storeInLargeObject(record, nullptr, table, row.lo, blob ? nullptr : ep, 0, structure, true) : 0;
        if (ok && !blob && !lo) {
            t.abort();
            return Outcome::Failed;
        }
        if (ok && lo != row.lo)
            ok = runOne(record, "UPDATE " + sqlName(table) + " SET structure = " + sqlOid(lo) + " WHERE oid = " +
                                    sqlOid(row.oid));
    }
    if (!ok) {
        t.abort();
        return Outcome::Failed;
    }
    return t.commit() ? Outcome::Done : Outcome::Failed;
}

}  // namespace

extern "C" {

/* Rows whose body the user may not read are left as they are. */
int TSdbUpdateMolTable(dbinfo *record, const char *columns, const char *structure, const char *zap, int recalc,
                       int rewrite, const char *callback, int keep) {
    if (!record) return 0;
    const char *table = record->id.table;
    if ((!strnonempty(columns) && !strnonempty(structure)) || !strnonempty(table)) return 1;
    char *added = nullptr;
    if (!add_db_fields(record, columns, &added)) return 0;
    const bool grown = strnonempty(added);
    free(added);
    // Cleared so that an earlier interrupt does not stop this run at its first row.
    globcontrol.interrupted = 0;
    // With no new column and no structure request, the rows are visited only if recalc or rewrite
    // asks for the named columns to be written again.
    if (!grown && !strnonempty(structure) && !((recalc || rewrite) && strnonempty(columns))) return 1;

    Result r = exec(record, "SELECT oid,structure,readok(bacl) FROM " + sqlName(table));
    if (!succeeded(r)) return 0;
    std::vector<Row> rows;
    // Only a 't' from readok admits a row; a NULL reads as empty text and keeps it out. The oids
    // are copied so that the result can be released before the long loop.
    for (int i = 0; i < PQntuples(r.get()); ++i)
        if (*PQgetvalue(r.get(), i, 2) == 't')
            rows.push_back({static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), i, 0), nullptr, 10)),
                            static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), i, 1), nullptr, 10))});
    r.reset();
    const std::vector<std::string> names = splitWords(columns, kListSeparators);
    for (const Row &row : rows) {
        if (TSinteruptCheck()) break;
        EnsP ep = readRow(record, table, row);
        if (!ep) continue;
        const Outcome outcome = updateRow(record, table, row, ep, names, structure, zap, recalc, keep);
        // Called only after the row's commit, and before the ensemble is destroyed because the
        // callback gets its handle.
        if (outcome == Outcome::Done && strnonempty(callback))
            TScallTclCallback(ep->handle, callback, std::to_string(row.oid).c_str(), 1, 1);
        TSdestroyEns(ep, nullptr);
        if (outcome == Outcome::Failed) return 0;
    }
    return 1;
}

}  // extern "C"
