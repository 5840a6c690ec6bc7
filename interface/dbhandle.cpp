// The dbase handles of database connection records (dbase0, dbase1 ...).
#include "tshandles_internal.h"

extern "C" {

int allocate_dbhandle(Tcl_Interp *interp, dbinfo *record) {
    if (!record) return 0;
    TSensureHandleTables();
    Tcl_ClearHandle(record->handle);
    return Tcl_AllocHandle(interp, record, globcontrol.tclbhash, "database", record->handle);
}

dbinfo *Tcl_CheckDbHandle(Tcl_Interp *interp, const char *handle) {
    auto *record = static_cast<dbinfo *>(TShandleLookup(globcontrol.tclbhash, handle));
    if (!record && interp) Tcl_ErrorResult(interp, "illegal dbase handle \"", handle ? handle : "", "\"", nullptr);
    return record;
}

}
