// Storing ensembles against a real server: the sample file stored and read back whole, the write
// modes, long texts and values that cannot be stored, access lists (a second role reads only what
// they allow, also through postgres: URLs), array columns, and statements split at 8192 characters.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <rpc/xdr.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/dbstore.h"
#include "io/tsbinrec.h"
#include "db/ens_fixture.h"
#include "support/pgtestdb.h"

using kvor_test::RecordGuard;
using kvor_test::TestDatabase;
using namespace ens_test;

namespace {

constexpr const char *kTable = "Molecules";

class DbStore : public kvor_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (record_) std::snprintf(record_->id.table, DBID_NAMELEN, "%s", kTable);
    }
    void TearDown() override {
        for (EnsP ep : ensembles_) TSdestroyEns(ep, nullptr);
        StoreTest::TearDown();
    }

    EnsP make(const char *smiles, const std::string &name = "") {
        EnsP ep = fromSmiles(smiles);
        if (!name.empty()) setText(ep, "E_NAME", name);
        ensembles_.push_back(ep);
        return ep;
    }
    uint32_t write(EnsP ep, int mode, const char *props = nullptr, int reg = 1, uint32_t *lo = nullptr) {
        return TSwriteEnsToDatabase(record_, ep, kTable, mode, props, reg, lo);
    }
    long rows() { return db_->number("SELECT count(*) FROM \"Molecules\""); }
    long objects() { return db_->number("SELECT count(*) FROM pg_largeobject_metadata"); }
    long registered() { return db_->number("SELECT count(*) FROM tvx_lo"); }
    std::string column(const std::string &expr, uint32_t oid) {
        return db_->value("SELECT " + expr + " FROM \"Molecules\" WHERE oid = " + std::to_string(oid));
    }
    void addColumns(const char *list) {
        ASSERT_EQ(add_db_fields(record_, list, nullptr), 1);
    }

    std::vector<EnsP> ensembles_;
};

TEST_F(DbStore, StoresTheSampleFileAndReadsItBack) {
    std::vector<EnsP> list = sampleEnsembles();
    ASSERT_EQ(list.size(), 1000u);
    addColumns("E_FORMULA E_WEIGHT E_NATOMS E_CHARGE E_NMOLECULES");
    std::vector<uint32_t> oids;
    std::vector<std::string> hashes, formulas;
    long inObjects = 0;
    for (EnsP ep : list) {
        uint32_t lo = 0;
        const uint32_t oid = write(ep, APPEND, nullptr, 1, &lo);
        ASSERT_NE(oid, 0u);
        oids.push_back(oid);
        hashes.push_back(text(ep, "E_HASHY"));
        formulas.push_back(text(ep, "E_FORMULA"));
        inObjects += lo != 0;
    }
    // Both places are used: blobs for the small, large objects for the large (the sample records
    // carry many data fields, so nearly all of them are large).
    EnsP small = make("CC(=O)O", "acetic acid");
    uint32_t smallObject = 1;
    ASSERT_NE(write(small, APPEND, nullptr, 1, &smallObject), 0u);
    EXPECT_EQ(smallObject, 0u);
    EXPECT_GT(inObjects, 900);
    EXPECT_EQ(rows(), 1001);
    EXPECT_EQ(db_->number("SELECT count(*) FROM \"Molecules\" WHERE structure <> 0 AND direct = ''"), inObjects);
    EXPECT_EQ(db_->number("SELECT count(*) FROM \"Molecules\" WHERE structure = 0 AND length(direct) BETWEEN 1 AND 4020"),
              1001 - inObjects);
    EXPECT_EQ(objects(), inObjects);
    EXPECT_EQ(registered(), inObjects);

    // The columns hold the values, the rows read back whole.
    PGresult *r = PQexec(db_->conn(), "SELECT oid, \"E_HASHY\", \"E_FORMULA\", \"E_WEIGHT\", oidcopy = oid "
                                      "FROM \"Molecules\"");
    std::map<uint32_t, std::vector<std::string>> stored;
    for (int i = 0; i < PQntuples(r); ++i)
        stored[std::strtoul(PQgetvalue(r, i, 0), nullptr, 10)] = {PQgetvalue(r, i, 1), PQgetvalue(r, i, 2),
                                                                  PQgetvalue(r, i, 3), PQgetvalue(r, i, 4)};
    PQclear(r);
    for (size_t i = 0; i < oids.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &row = stored[oids[i]];
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], hashes[i]);
        EXPECT_EQ(row[1], formulas[i]);
        EXPECT_NEAR(std::atof(row[2].c_str()), std::atof(text(list[i], "E_WEIGHT").c_str()), 0.01);
        EXPECT_EQ(row[3], "t");
        EnsP back = TSretrieveEns(record_, kTable, 1, oids[i], nullptr, nullptr, i % 100 == 0, 1);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->a.n, list[i]->a.n);
        EXPECT_EQ(back->b.n, list[i]->b.n);
        EXPECT_EQ(text(back, "E_HASHY"), hashes[i]);
        EXPECT_EQ(text(back, "E_FORMULA"), formulas[i]);
        PropStaticP db = TSgetPropDefinition(code("E_DBASE"), 0);
        PropAccess pac;
        ASSERT_TRUE(TSneedValidPS(db, back, nullptr, &pac));
        EXPECT_EQ(static_cast<uint32_t>(back->pval[pac.slot].c.fields[TSgetNamedFieldIndex(db, "oid")].l), oids[i]);
        TSdestroyEns(back, nullptr);
    }
    destroyAll(list);
}

TEST_F(DbStore, WriteModes) {
    EnsP phenol = make("c1ccccc1O", "phenol");
    EnsP amine = make("CCN", "ethylamine");
    const uint32_t first = write(phenol, APPEND);
    const uint32_t second = write(phenol, APPEND);
    ASSERT_NE(first, 0u);
    ASSERT_GT(second, first);

    // REPLACE_HASH writes the first row of that hash over, REPLACE_OID is the same.
    setText(phenol, "E_NAME", "phenol, again");
    EXPECT_EQ(write(phenol, REPLACE_HASH), first);
    EXPECT_EQ(column("\"E_NAME\"", first), "phenol, again");
    EXPECT_EQ(column("\"E_NAME\"", second), "phenol");
    EXPECT_EQ(write(phenol, REPLACE_OID), first);
    EXPECT_EQ(rows(), 2);

    // REPLACE stores nothing for a hash not in the table; REPLACE_NAME makes the row, then keeps it.
    EXPECT_EQ(write(amine, REPLACE), 0u);
    EXPECT_EQ(rows(), 2);
    const uint32_t named = write(amine, REPLACE_NAME);
    ASSERT_NE(named, 0u);
    EXPECT_EQ(write(amine, REPLACE_NAME), named);
    EXPECT_EQ(write(amine, REPLACE), named);
    EXPECT_EQ(rows(), 3);
    // Ensembles carry no registry number: REPLACE_REGID appends.
    EXPECT_GT(write(amine, REPLACE_REGID), named);
    EXPECT_EQ(rows(), 4);

    // A row that moves from a large object to the blob loses its large object, and back.
    setText(phenol, "E_NAME", incompressible(6000));
    uint32_t lo = 0;
    EXPECT_EQ(write(phenol, REPLACE_HASH, nullptr, 1, &lo), first);
    EXPECT_NE(lo, 0u);
    EXPECT_EQ(column("structure", first), std::to_string(lo));
    EXPECT_EQ(objects(), 1);
    setText(phenol, "E_NAME", incompressible(7000));
    uint32_t lo2 = 0;
    EXPECT_EQ(write(phenol, REPLACE_HASH, nullptr, 1, &lo2), first);
    EXPECT_NE(lo2, lo);
    EXPECT_EQ(objects(), 1);
    EXPECT_EQ(registered(), 1);
    setText(phenol, "E_NAME", "phenol");
    EXPECT_EQ(write(phenol, REPLACE_HASH, nullptr, 1, &lo), first);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(column("structure", first), "0");
    EXPECT_EQ(objects(), 0);
    EXPECT_EQ(registered(), 0);
}

// Rows go as prepared statements; a session that forgot them (DEALLOCATE ALL, DISCARD ALL) gets
// them prepared again. Inside a transaction that write fails whole, and the next one succeeds.
TEST_F(DbStore, ASessionThatForgotItsStatementsStillStores) {
    EnsP benzene = make("c1ccccc1", "benzene");
    const uint32_t first = write(benzene, APPEND);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(kvor::db::run(record_, "DEALLOCATE ALL"));
    const uint32_t second = write(benzene, APPEND);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(column("\"E_NAME\"", second), "benzene");

    setText(benzene, "E_NAME", "benzene, replaced");
    EXPECT_EQ(write(benzene, REPLACE_HASH), first);
    ASSERT_TRUE(kvor::db::run(record_, "DISCARD ALL"));
    setText(benzene, "E_NAME", "benzene, lost");
    EXPECT_EQ(write(benzene, REPLACE_HASH), 0u);
    EXPECT_EQ(column("\"E_NAME\"", first), "benzene, replaced");
    EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);
    setText(benzene, "E_NAME", "benzene, again");
    EXPECT_EQ(write(benzene, REPLACE_HASH), first);
    EXPECT_EQ(column("\"E_NAME\"", first), "benzene, again");
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(objects(), 0);
}

// A new row goes in a transaction of its own, pipelined with its BEGIN and COMMIT; in that
// transaction alone the server keeps the large object's pages compressed with LZ4 where it offers
// it. Inside a transaction that is open on the connection the store joins it instead.
TEST_F(DbStore, ANewRowGoesInItsOwnTransactionOrJoinsTheOpenOne) {
    EnsP big = make("c1ccccc1Cl", incompressible(6000));
    const std::string before = db_->value("SELECT setting FROM pg_settings WHERE name = 'default_toast_compression'");
    uint32_t lo = 0;
    const uint32_t own = write(big, APPEND, nullptr, 1, &lo);
    ASSERT_NE(own, 0u);
    ASSERT_NE(lo, 0u);
    EXPECT_EQ(PQpipelineStatus(record_->conn), PQ_PIPELINE_OFF);
    EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);
    // The session's own setting is as it was, and the connection takes plain statements again.
    kvor::db::Result shown(PQexec(record_->conn, "SHOW default_toast_compression"));
    ASSERT_EQ(PQresultStatus(shown.get()), PGRES_TUPLES_OK);
    EXPECT_EQ(std::string(PQgetvalue(shown.get(), 0, 0)), before);
    const bool lz4 = db_->number("SELECT count(*) FROM pg_settings WHERE name = 'default_toast_compression' AND "
                                 "'lz4' = ANY (enumvals)") == 1;
    auto pages = [&](uint32_t object, const char *method) {
        return db_->number("SELECT count(*) FROM pg_largeobject WHERE loid = " + std::to_string(object) +
                           " AND pg_column_compression(data) = '" + method + "'");
    };
    if (lz4) {
        EXPECT_GT(pages(lo, "lz4"), 0);
        EXPECT_EQ(pages(lo, "pglz"), 0);
    }
    EnsP back = TSretrieveEns(record_, kTable, 1, own, nullptr, nullptr, 0, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(text(back, "E_NAME"), text(big, "E_NAME"));
    TSdestroyEns(back, nullptr);
    // A row written over in the store's own transaction: its new large object likewise.
    setText(big, "E_NAME", incompressible(7000, 7));
    uint32_t replaced = 0;
    ASSERT_EQ(write(big, REPLACE_HASH, nullptr, 1, &replaced), own);
    ASSERT_NE(replaced, 0u);
    EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);
    if (lz4) {
        EXPECT_GT(pages(replaced, "lz4"), 0);
        EXPECT_EQ(pages(replaced, "pglz"), 0);
    }
    shown.reset(PQexec(record_->conn, "SHOW default_toast_compression"));
    EXPECT_EQ(std::string(PQgetvalue(shown.get(), 0, 0)), before);

    // Joined: the open transaction decides, and the store's compression choice is not made in it.
    for (const char *end : {"ABORT", "END"}) {
        SCOPED_TRACE(end);
        const long rowsBefore = rows(), objectsBefore = objects();
        kvor::db::Result begun(dbcmd(record_, "BEGIN"));
        ASSERT_EQ(PQtransactionStatus(record_->conn), PQTRANS_INTRANS);
        uint32_t joinedLo = 0;
        const uint32_t joined = write(big, APPEND, nullptr, 1, &joinedLo);
        ASSERT_NE(joined, 0u);
        EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_INTRANS);
        kvor::db::Result ended(dbcmd(record_, end));
        EXPECT_EQ(rows(), rowsBefore + (end[0] == 'E' ? 1 : 0));
        EXPECT_EQ(objects(), objectsBefore + (end[0] == 'E' ? 1 : 0));
        if (end[0] == 'E') EXPECT_EQ(pages(joinedLo, "lz4"), 0);
    }
}

// A new row of a long encoding goes to the server with its large object while its blob is tried;
// when the blob holds it after all, that row is rolled back and the blob row stands alone: the
// same row as that of a twin written inside an open transaction, where the blob is tried first.
TEST_F(DbStore, ALongEnsembleWhoseBlobFitsIsStoredInTheBlob) {
    struct Case {
        const char *what;
        std::string name;
        bool inBlob;
    };
    const std::vector<Case> cases = {{"long and compressible", std::string(20000, 'x'), true},
                                     {"long, compressible in parts", std::string(14000, 'x') + incompressible(1500), true},
                                     {"long and incompressible", incompressible(14000), false},
                                     {"short", "propane", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EnsP ep = make("CCC", c.name);
        const long objectsBefore = objects(), registeredBefore = registered();
        uint32_t lo = 1;
        const uint32_t own = write(ep, APPEND, nullptr, 1, &lo);
        ASSERT_NE(own, 0u);
        EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);
        EXPECT_EQ(PQpipelineStatus(record_->conn), PQ_PIPELINE_OFF);
        EXPECT_EQ(lo != 0, !c.inBlob);
        EXPECT_EQ(column("structure", own), c.inBlob ? "0" : std::to_string(lo));
        EXPECT_EQ(objects(), objectsBefore + (c.inBlob ? 0 : 1));
        EXPECT_EQ(registered(), registeredBefore + (c.inBlob ? 0 : 1));
        EXPECT_EQ(column("\"E_NAME\"", own), c.name);
        // A twin written inside an open transaction (the blob tried first): the same blob.
        EnsP twin = make("CCC", c.name);
        kvor::db::Result begun(dbcmd(record_, "BEGIN"));
        uint32_t joinedLo = 1;
        const uint32_t joined = write(twin, APPEND, nullptr, 1, &joinedLo);
        ASSERT_NE(joined, 0u);
        kvor::db::Result ended(dbcmd(record_, "END"));
        EXPECT_EQ(joinedLo != 0, !c.inBlob);
        EXPECT_EQ(column("direct", own), column("direct", joined));
        if (c.inBlob) EXPECT_GT(column("direct", own).size(), 0u);
        EnsP back = TSretrieveEns(record_, kTable, 1, own, nullptr, nullptr, 0, 0);
        ASSERT_TRUE(back);
        EXPECT_EQ(text(back, "E_NAME"), c.name);
        EXPECT_EQ(back->a.n, ep->a.n);
        TSdestroyEns(back, nullptr);
    }
}

// A large object whose record came in several fragments (as record streams with small buffers
// write it) reads back as the same record in one fragment.
TEST_F(DbStore, RecordsOfSeveralFragmentsReadBack) {
    EnsP big = make("c1ccc2ccccc2c1CCN", incompressible(9000));
    const uint32_t oid = write(big, APPEND);
    ASSERT_NE(oid, 0u);
    ASSERT_NE(column("structure", oid), "0");
    std::string bytes;
    auto append = [](void *out, void *buf, int n) {
        static_cast<std::string *>(out)->append(static_cast<char *>(buf), static_cast<size_t>(n));
        return n;
    };
    XDR x{};
    xdrrec_create(&x, 1024, 1024, reinterpret_cast<char *>(&bytes), nullptr, append);
    x.x_op = XDR_ENCODE;
    ASSERT_TRUE(TSsetPropOutputStatus(big, -1, 1, 1, nullptr, nullptr, nullptr));
    ASSERT_TRUE(TSwriteBinConnectivity(&x, big) && TSwriteBinProperties(&x, big, 1, 0, nullptr) &&
                TSwriteBinProperties(&x, big, 2, 0, nullptr) && xdrrec_endofrecord(&x, TRUE));
    xdr_destroy(&x);
    ASSERT_GT(bytes.size(), 9000u);
    ASSERT_EQ(static_cast<unsigned char>(bytes[0]) & 0x80, 0);  // the first fragment is not the last
    const char *values[] = {bytes.data()};
    const int lengths[] = {static_cast<int>(bytes.size())}, formats[] = {1};
    kvor::db::Result made(PQexecParams(db_->conn(), "SELECT lo_from_bytea(0, $1)", 1, nullptr, values, lengths,
                                       formats, 0));
    ASSERT_EQ(PQresultStatus(made.get()), PGRES_TUPLES_OK);
    db_->exec("UPDATE \"Molecules\" SET structure = " + std::string(PQgetvalue(made.get(), 0, 0)) +
              " WHERE oid = " + std::to_string(oid));
    for (int cursor : {0, 1}) {
        EnsP back = TSretrieveEns(record_, kTable, 1, oid, nullptr, nullptr, cursor, 0);
        ASSERT_TRUE(back) << cursor;
        EXPECT_EQ(back->a.n, big->a.n);
        EXPECT_EQ(text(back, "E_NAME"), text(big, "E_NAME"));
        EXPECT_EQ(text(back, "E_HASHY"), text(big, "E_HASHY"));
        TSdestroyEns(back, nullptr);
    }
    // A record cut short is refused.
    const std::string cut = db_->value("SELECT lo_from_bytea(0, substring(lo_get(structure) FROM 1 FOR 2000)) "
                                       "FROM \"Molecules\" WHERE oid = " + std::to_string(oid));
    db_->exec("UPDATE \"Molecules\" SET structure = " + cut + " WHERE oid = " + std::to_string(oid));
    EXPECT_EQ(TSretrieveEns(record_, kTable, 1, oid, nullptr, nullptr, 0, 0), nullptr);
}

TEST_F(DbStore, DeleteModes) {
    EnsP big = make("c1ccccc1Cl", incompressible(6000));
    EnsP small = make("CCO", "ethanol");
    const uint32_t a = write(big, APPEND), b = write(big, APPEND), c = write(small, APPEND);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(objects(), 2);
    EXPECT_EQ(write(big, DELETE_HASH), a);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(objects(), 0);
    EXPECT_EQ(registered(), 0);
    EXPECT_EQ(write(big, DELETE_HASH), 0u);  // nothing left to delete
    EXPECT_EQ(write(small, DELETE_REGID), 0u);
    EXPECT_EQ(write(small, DELETE_NAME), c);
    EXPECT_EQ(rows(), 0);

    // DELETE_OID takes the row from the origin a read ensemble carries.
    const uint32_t d = write(small, APPEND);
    EXPECT_EQ(write(small, DELETE_OID), 0u);  // never read from the database: no origin
    EnsP back = TSretrieveEns(record_, kTable, 1, d, nullptr, nullptr, 0, 1);
    ASSERT_TRUE(back);
    ensembles_.push_back(back);
    EXPECT_EQ(write(back, DELETE_OID), d);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(write(back, DELETE_OID), 0u);
}

TEST_F(DbStore, LongTextsAreStoredWholeAndBadValuesFailTheWrite) {
    const std::string name = std::string(9000, 'x') + "'\\\"end";
    EnsP ep = make("CC(=O)O", name);
    const uint32_t oid = write(ep, APPEND);
    ASSERT_NE(oid, 0u);
    EXPECT_EQ(column("\"E_NAME\"", oid), name);
    EnsP back = TSretrieveEns(record_, kTable, 1, oid, nullptr, nullptr, 0, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(text(back, "E_NAME"), name);
    TSdestroyEns(back, nullptr);

    // A column that cannot take a value fails the whole write: no row, no large object.
    db_->exec("ALTER TABLE \"Molecules\" ADD COLUMN \"E_FORMULA\" int4");
    const DbId location = kvor::db::recordLocation(record_);
    TSflushDbTableCache(&location, kTable);
    setText(ep, "E_NAME", incompressible(6000));
    const long before = rows();
    EXPECT_EQ(write(ep, APPEND), 0u);
    EXPECT_EQ(write(ep, REPLACE_HASH), 0u);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(objects(), 0);
    EXPECT_EQ(registered(), 0);
    EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);
}

// Reads the row of a postgres: URL as the process's login would.
std::string readUrl(const std::string &url) {
    FileInfo *fi = TSopenFile(url.c_str(), "r", nullptr, 0, nullptr);
    if (!fi) return "<no file>";
    EnsP ep = nullptr;
    std::string hash = "<no record>";
    if (TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr) && ep) hash = text(ep, "E_HASHY");
    if (ep) TSdestroyEns(ep, nullptr);
    TScloseFile(fi, 1);
    return hash;
}

// The hash codes of the records a hit list gives (failed entries skipped).
std::vector<std::string> readHitList(const std::string &entries) {
    const std::string path = "/tmp/kvt_hits_" + std::to_string(getpid()) + ".hit";
    std::ofstream(path) << entries;
    std::vector<std::string> out;
    if (FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr)) {
        for (int guard = 0; guard < 10; ++guard) {
            EnsP ep = nullptr;
            const int ok = TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr);
            if (ok && ep) out.push_back(text(ep, "E_HASHY"));
            if (ep) TSdestroyEns(ep, nullptr);
            if (!ok && fi->status.eor == EOR_DATASET) break;
        }
        TScloseFile(fi, 1);
    }
    std::remove(path.c_str());
    return out;
}

// The login of the process for postgres: URLs, for a scope.
struct Login {
    std::string saved;
    explicit Login(const std::string &user) : saved(std::getenv("PGUSER") ? std::getenv("PGUSER") : "") {
        setenv("PGUSER", user.c_str(), 1);
    }
    ~Login() { setenv("PGUSER", saved.c_str(), 1); }
};

TEST_F(DbStore, AccessListsDecideWhoReadsABody) {
    const std::string reader = db_->makeRole("reader"), stranger = db_->makeRole("stranger");
    const std::string group = db_->makeRole("grp");
    db_->exec("GRANT " + TestDatabase::quoted(group) + " TO " + TestDatabase::quoted(reader));
    dbinfo *asReader = db_->open(reader.c_str());
    dbinfo *asStranger = db_->open(stranger.c_str());
    RecordGuard g1{asReader}, g2{asStranger};
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "large object" : "blob");
        const std::string name = large ? incompressible(6000) : "small";
        EnsP closed = make("CCCl", name), open = make("CCBr", name), grouped = make("CCI", name);
        setText(closed, "E_OWNER", "o\"w\\n'er");
        setNumber(closed, "E_ACCESS", 5);  // header for everybody and the group, body for nobody
        setNumber(open, "E_ACCESS", 12);
        setText(grouped, "E_GROUP", group);
        setNumber(grouped, "E_ACCESS", 2);
        const uint32_t c = write(closed, APPEND), o = write(open, APPEND), g = write(grouped, APPEND);
        ASSERT_TRUE(c && o && g);
        const std::string user = PQuser(db_->conn());
        EXPECT_EQ(column("hacl::text", c), "{=r,\"user " + user + "=rwRa\",\"user o\\\"w\\\\n'er=rwRa\"}");
        EXPECT_EQ(column("bacl[3]", c), "user o\"w\\n'er=rwRa");
        EXPECT_EQ(column("bacl::text", o), "{=r,\"user " + user + "=rwRa\"}");
        EXPECT_EQ(column("bacl[3]", g), "group " + group + "=r");
        EXPECT_EQ(column("hacl::text", g), "{=,\"user " + user + "=rwRa\"}");

        auto reads = [&](dbinfo *who, uint32_t oid) {
            EnsP ep = TSretrieveEns(who, kTable, 1, oid, nullptr, nullptr, 0, 0);
            if (ep) TSdestroyEns(ep, nullptr);
            return ep != nullptr;
        };
        EXPECT_TRUE(reads(record_, c));  // the table's owner
        EXPECT_FALSE(reads(asReader, c));
        EXPECT_TRUE(reads(asReader, o));
        EXPECT_TRUE(reads(asStranger, o));
        EXPECT_TRUE(reads(asReader, g));
        EXPECT_FALSE(reads(asStranger, g));
        // A body stored in a large object cannot be read past the access list either.
        if (large) {
            EnsP ep = TSretrieveEns(asStranger, kTable, 0, g, nullptr, nullptr, 0, 0);
            EXPECT_EQ(ep, nullptr);
            if (ep) TSdestroyEns(ep, nullptr);
        }

        const std::string base = "postgres://" + std::string(PQhost(db_->conn())) + ":" + PQport(db_->conn()) + "/" +
                                 db_->name() + "/";
        {
            Login login(reader);
            EXPECT_EQ(readUrl(base + "Molecules/" + std::to_string(c)), "<no file>");
            EXPECT_EQ(readUrl(base + "Molecules/" + std::to_string(o)), text(open, "E_HASHY"));
            EXPECT_EQ(readUrl(base + "Molecules/" + std::to_string(g)), text(grouped, "E_HASHY"));
            EXPECT_EQ(readUrl(base + std::to_string(g)), text(grouped, "E_HASHY"));  // the default table
        }
        const std::string hits = base + "Molecules/" + std::to_string(c) + " 1\n" + base + "Molecules/" +
                                 std::to_string(o) + " 1\n";
        {
            Login login(reader);
            EXPECT_EQ(readHitList(hits), std::vector<std::string>{text(open, "E_HASHY")});
        }
        EXPECT_EQ(readHitList(hits), (std::vector<std::string>{text(closed, "E_HASHY"), text(open, "E_HASHY")}));
        {
            Login login(stranger);
            EXPECT_EQ(readUrl(base + "Molecules/" + std::to_string(c)), "<no file>");
            EXPECT_EQ(readUrl(base + "Molecules/" + std::to_string(g)), "<no file>");
        }
        EXPECT_EQ(readUrl(base + "Molecules/" + std::to_string(c)), text(closed, "E_HASHY"));
        // A table name from a URL names exactly that table.
        EXPECT_EQ(readUrl(base + "Molecules;DROP TABLE tvx_ctl/" + std::to_string(o)), "<no file>");
        EXPECT_EQ(db_->number("SELECT count(*) FROM tvx_ctl"), 13);
    }
}

TEST_F(DbStore, ArrayColumnsKeepEveryValue) {
    EnsP ep = make("C[O-]", "methanolate");
    PropAccess pac;
    ASSERT_TRUE(TSattachProp(code("A_SUPERSTR"), ep, 1, nullptr, &pac));
    const std::vector<std::string> texts = {"a\"b", "c,d", "{e}", "f\\g", "'h' NULL"};
    int i = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next, ++i) {
        free(a->pval[pac.slot].s);
        a->pval[pac.slot].s = strdup(texts[i % texts.size()].c_str());
    }
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, 0);
    addColumns("A_ELEMENT A_NOM_CHARGE A_SUPERSTR E_CHARGE");
    const uint32_t oid = write(ep, APPEND);
    ASSERT_NE(oid, 0u);
    EXPECT_EQ(column("\"A_ELEMENT\"::text", oid), "{6,8}");
    EXPECT_EQ(column("\"A_NOM_CHARGE\"::text", oid), "{0,-1}");
    EXPECT_EQ(column("\"A_SUPERSTR\"[1]", oid), texts[0]);
    EXPECT_EQ(column("\"A_SUPERSTR\"[2]", oid), texts[1]);
    EXPECT_EQ(column("\"E_CHARGE\"", oid), "-1");
    // Written over, a negative number keeps its sign.
    db_->exec("UPDATE \"Molecules\" SET \"E_CHARGE\" = 0");
    EXPECT_EQ(write(ep, REPLACE_HASH), oid);
    EXPECT_EQ(column("\"E_CHARGE\"", oid), "-1");
}

TEST_F(DbStore, UpdatesAreSplitAt8192Characters) {
    std::string columns;
    for (int i = 0; i < 200; ++i) columns += ", c" + std::to_string(i) + " text";
    db_->exec("CREATE TABLE wide (oid oid" + columns + ")");
    db_->exec("INSERT INTO wide (oid) VALUES (7)");
    const std::string log = "/tmp/kvt_split_" + std::to_string(getpid()) + ".log";
    globcontrol.dblogmode = 1;
    strrpl(&globcontrol.dblogfile, log.c_str());
    kvor::db::UpdateStatement statement(record_, "wide", "UPDATE wide SET c0='head'", " WHERE oid=7");
    for (int i = 1; i < 200; ++i)
        ASSERT_TRUE(statement.add("c" + std::to_string(i), kvor::db::sqlText(std::string(60, 'a' + i % 26))));
    ASSERT_TRUE(statement.add("c199", kvor::db::sqlText(std::string(9000, 'z'))));
    ASSERT_TRUE(statement.send());
    globcontrol.dblogmode = 0;
    std::fclose(globcontrol.dblogfp);
    globcontrol.dblogfp = nullptr;
    std::ifstream in(log);
    std::vector<std::string> updates;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("UPDATE", 0) == 0) updates.push_back(line);
    std::remove(log.c_str());
    ASSERT_GE(updates.size(), 3u);
    EXPECT_EQ(updates[0].rfind("UPDATE wide SET c0='head',", 0), 0u);
    for (size_t i = 1; i < updates.size(); ++i) EXPECT_EQ(updates[i].rfind("UPDATE \"wide\" SET ", 0), 0u) << i;
    for (size_t i = 0; i + 1 < updates.size(); ++i) EXPECT_LE(updates[i].size(), 8192u) << i;
    EXPECT_EQ(updates.back().size(), std::string("UPDATE \"wide\" SET \"c199\"='' WHERE oid=7").size() + 9000);
    EXPECT_EQ(db_->value("SELECT c0 || length(c1) || length(c198) || length(c199) FROM wide"), "head60609000");
}

}  // namespace
