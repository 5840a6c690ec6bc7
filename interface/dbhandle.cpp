// The dbase handles of database connection records (dbase0, dbase1 ...).
#include <cstdlib>
#include <string>

#include "tshandles_internal.h"

extern "C" {

int allocate_dbhandle(Tcl_Interp *interp, dbinfo *record) {
    if (!record) return 0;
    // The tables are ensured before globcontrol.tclbhash is read below. A null record has already
    // been answered with 0, so it neither sets up tables nor uses up a handle.
    TSensureHandleTables();
    Tcl_ClearHandle(record->handle);
    return Tcl_AllocHandle(interp, record, globcontrol.tclbhash, "database", record->handle);
}

dbinfo *Tcl_CheckDbHandle(Tcl_Interp *interp, const char *handle) {
    auto *record = static_cast<dbinfo *>(TShandleLookup(globcontrol.tclbhash, handle));
    // Passing a null interp turns this into a silent probe that only returns null. With an interp
    // the rejected word is quoted in the message, a null handle as empty text.
    if (!record && interp) Tcl_ErrorResult(interp, "illegal dbase handle \"", handle ? handle : "", "\"", nullptr);
    return record;
}

}

namespace {

// Called back by TSdbUserList, with arg being the list Tcl_DbUsers created. Each call adds one
// sublist, so name "bob", id 10 and create 1 become {bob 10 1}.
void appendUser(void *arg, const char *name, int id, int create) {
    auto *list = static_cast<Tcl_Obj *>(arg);
    Tcl_Obj *item = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, item, Tcl_NewStringObj(name, -1));
    Tcl_ListObjAppendElement(nullptr, item, Tcl_ObjPrintf("%d", id));
    Tcl_ListObjAppendElement(nullptr, item, Tcl_ObjPrintf("%d", create));
    Tcl_ListObjAppendElement(nullptr, list, item);
}

// The group callback gets a single arg pointer but needs both the connection, for its own query,
// and the list it adds to.
struct GroupWalk {
    dbinfo *record;
    Tcl_Obj *list;
};

// A group with the ids of its members, blank-separated.
void appendGroup(void *arg, const char *name, int id) {
    auto *walk = static_cast<GroupWalk *>(arg);
    Tcl_Obj *item = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, item, Tcl_NewStringObj(name, -1));
    Tcl_ListObjAppendElement(nullptr, item, Tcl_ObjPrintf("%d", id));
    // The cast prints an id that arrived as a negative int as the unsigned number with the same
    // bits: -1 goes into the query as 4294967295.
    const std::string sql = "SELECT grolist FROM pg_catalog.pg_group WHERE grosysid = " + std::to_string(static_cast<unsigned>(id));
    // The string belongs to this function and is freed once copied. When none comes back, the item
    // keeps just its name and id.
    if (char *members = read_portalstring(dbcmd(walk->record, sql.c_str()), "grolist")) {
        std::string text = members;
        free(members);
        for (char &c : text)
            if (c == '{' || c == '}' || c == ',') c = ' ';
        // An array text such as {10,11} is now " 10 11 " and is trimmed to "10 11". An empty {}
        // leaves only blanks, so b is npos and an empty third element is added.
        const size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
        Tcl_ListObjAppendElement(nullptr, item, Tcl_NewStringObj(b == std::string::npos ? "" : text.substr(b, e - b + 1).c_str(), -1));
    }
    Tcl_ListObjAppendElement(nullptr, walk->list, item);
}

}  // namespace

extern "C" {

int Tcl_DbUsers(Tcl_Interp *interp, dbinfo *record) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    const int n = TSdbUserList(record, appendUser, list);
    if (n < 0) {
        // Nobody else holds the new list yet, so this one decrement frees it, along with the
        // entries added before the failure.
        Tcl_DecrRefCount(list);
        return -1;
    }
    Tcl_SetObjResult(interp, list);
    return n;
}

int Tcl_DbGroups(Tcl_Interp *interp, dbinfo *record) {
    GroupWalk walk{record, Tcl_NewListObj(0, nullptr)};
    const int n = TSdbGroupList(record, appendGroup, &walk);
    if (n < 0) {
        Tcl_DecrRefCount(walk.list);
        return -1;
    }
    Tcl_SetObjResult(interp, walk.list);
    return n;
}

}
