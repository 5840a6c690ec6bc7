// The connection that the dbwrite subcommands of the definition commands (typex, filex, cmdx,
// tool) hand to the database layer's definition writers.
#ifndef KVOR_TSDBHOOKS_H
#define KVOR_TSDBHOOKS_H

#include "tsinterface.h"

// The open connection of a dbase handle; null with the error result set when the handle names no
// connection or the connection cannot be opened.
inline dbinfo *TSopenDbHandleForWrite(Tcl_Interp *interp, const char *handle) {
    dbinfo *db = Tcl_CheckDbHandle(interp, handle);
    if (!db) return nullptr;
    if (!ensure_open_db(db, 1)) {
        Tcl_ErrorResult(interp, "failed to open database", nullptr);
        return nullptr;
    }
    return db;
}

#endif
