// A database for the benchmarks of the relational store on the server named by PGHOST, PGPORT and
// PGUSER: made with the store's schema and dropped at the end, or the one KVOR_BENCH_DB names
// (kept). Starts the core.
#ifndef KVOR_BENCH_DBSERVER_H
#define KVOR_BENCH_DBSERVER_H

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kvor.h"

struct BenchDatabase {
    std::string name;
    bool own = true;
    PGconn *admin = nullptr;
    bool ok = false;

    explicit BenchDatabase(const char *program) {
        static std::string argv0;
        argv0 = program;
        char *argv[] = {argv0.data(), nullptr};
        TSinit(argv0.data(), 1, argv, 0);
        const char *given = std::getenv("KVOR_BENCH_DB");
        own = !given;
        name = given ? given : "kvtbench" + std::to_string(getpid());
        admin = PQconnectdb("dbname=postgres connect_timeout=5");
        if (PQstatus(admin) != CONNECTION_OK) return;
        if (own) {
            PQclear(PQexec(admin, ("CREATE DATABASE " + name).c_str()));
            std::ifstream in(std::string(KVOR_BENCH_SOURCE_DIR) + "/core/db/schema.sql");
            std::stringstream schema;
            schema << in.rdbuf();
            exec(schema.str());
        }
        ok = true;
    }
    ~BenchDatabase() {
        if (own && PQstatus(admin) == CONNECTION_OK)
            PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str()));
        PQfinish(admin);
    }
    BenchDatabase(const BenchDatabase &) = delete;
    BenchDatabase &operator=(const BenchDatabase &) = delete;

    // Runs statements on the database as the administrator.
    void exec(const std::string &sql) {
        PGconn *db = PQconnectdb(("dbname=" + name).c_str());
        PQclear(PQexec(db, sql.c_str()));
        PQfinish(db);
    }
    // A connection record open on the database with a current table, or null.
    dbinfo *open(const char *table) {
        dbinfo *record = default_dbinfo();
        if (!record) return nullptr;
        std::snprintf(record->id.database, DBID_NAMELEN, "%s", name.c_str());
        std::snprintf(record->id.table, DBID_NAMELEN, "%s", table ? table : "");
        if (ensure_open_db(record, 0) != 1) {
            destroy_dbinfo(record);
            return nullptr;
        }
        return record;
    }
};

#endif
