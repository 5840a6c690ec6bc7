// The database layer's entry points that the definition commands (typex, filex, cmdx, tool) call
// for their dbwrite subcommands. They are bound when the database layer is linked in; until then
// the subcommands answer that database access is not available.
#ifndef KVOR_TSDBHOOKS_H
#define KVOR_TSDBHOOKS_H

#include "tsinterface.h"

extern "C" {
struct DbConnection *Tcl_CheckDbHandle(Tcl_Interp *interp, const char *handle) __attribute__((weak));
int ensure_open_db(struct DbConnection *db, int notify) __attribute__((weak));
int write_typex_to_db(struct DbConnection *db, DataType *dt) __attribute__((weak));
int write_filex_to_db(struct DbConnection *db, FileTab *ft) __attribute__((weak));
int write_cmdx_to_db(struct DbConnection *db, CmdX *cx) __attribute__((weak));
int TSwriteToolToDatabase(ToolInfoP tool, struct DbConnection *db) __attribute__((weak));
}

// The connection behind a dbase handle, opened: null with the error result set when the handle is
// no dbase handle, the connection cannot be opened or there is no database layer.
inline struct DbConnection *TSopenDbHandleForWrite(Tcl_Interp *interp, const char *cmd, const char *handle,
                                                   bool writer) {
    if (!Tcl_CheckDbHandle || !ensure_open_db || !writer) {
        Tcl_ErrorResult(interp, cmd, "dbwrite: database access is not available", nullptr);
        return nullptr;
    }
    struct DbConnection *db = Tcl_CheckDbHandle(interp, handle);
    if (!db) return nullptr;
    if (!ensure_open_db(db, 1)) {
        Tcl_ErrorResult(interp, "failed to open database", nullptr);
        return nullptr;
    }
    return db;
}

#endif
