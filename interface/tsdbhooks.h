// The database writers that the definition commands (typex, filex, cmdx, tool) call for their
// dbwrite subcommands. They belong to the part of the database layer that stores definitions and
// are bound when it is linked in; until then the subcommands answer that database access is not
// available.
#ifndef KVOR_TSDBHOOKS_H
#define KVOR_TSDBHOOKS_H

#include "tsinterface.h"

extern "C" {
int write_typex_to_db(dbinfo *db, DataType *dt) __attribute__((weak));
int write_filex_to_db(dbinfo *db, FileTab *ft) __attribute__((weak));
int write_cmdx_to_db(dbinfo *db, CmdX *cx) __attribute__((weak));
int TSwriteToolToDatabase(ToolInfoP tool, dbinfo *db) __attribute__((weak));
}

// The open connection of a dbase handle for a writer: null with the error result set when there is
// no writer, the handle names no connection, or the connection cannot be opened.
inline dbinfo *TSopenDbHandleForWrite(Tcl_Interp *interp, const char *cmd, const char *handle, bool writer) {
    if (!writer) {
        Tcl_ErrorResult(interp, cmd, "dbwrite: database access is not available", nullptr);
        return nullptr;
    }
    dbinfo *db = Tcl_CheckDbHandle(interp, handle);
    if (!db) return nullptr;
    if (!ensure_open_db(db, 1)) {
        Tcl_ErrorResult(interp, "failed to open database", nullptr);
        return nullptr;
    }
    return db;
}

#endif
