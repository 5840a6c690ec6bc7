// The queue command: datasets as wholes (made, listed, indexed, counted, emptied, copied and
// destroyed) and the property values a dataset carries itself.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"

namespace {

// This text only feeds the error message for an unknown word; Tcl_QueueCmd decides by its own
// tests and also takes "destroy" and "properties", which the text leaves out. A new subcommand
// needs a branch there as well as an entry here.
constexpr const char *kSubcommands =
    "append,clear,create,delete,dup,get,ens,index,list,new,props,show,sqlget,sqlnew,sqlshow,set,size,zap";

// The words of one command call, passed by reference to the handlers below. Both message helpers
// read argv[1], so a Call is built only after Tcl_QueueCmd has seen at least two words.
struct Call {
    Tcl_Interp *ip;
    int argc;
    const char **argv;

    // "bad subcommand arguments: <cmd> <sub> <text>"
    int badArgs(const char *text) const {
        return Tcl_ErrorResult(ip, "bad subcommand arguments:", argv[0], argv[1], text, nullptr);
    }
    // "wrong # args: should be "<cmd> <sub> <text>"
    int wrongArgs(const char *text) const {
        // The message opens a quotation mark that is not closed here, so the text of each caller
        // has to end with one.
        return Tcl_ErrorResult(ip, "wrong # args: should be \"", argv[0], argv[1], text, nullptr);
    }
};

// The handles of the dataset's ensembles that match the pattern (all without one).
void appendMembers(Tcl_Interp *ip, ControlP q, const char *pattern) {
    // Elements are added to whatever the interpreter result already holds, so the caller resets it
    // first, as onList does.
    for (ChemobjP cp = q->first; cp; cp = cp->next) {
        const char *h = reinterpret_cast<EnsP>(cp)->handle;
        if (!pattern || Tcl_StringMatch(h, pattern)) Tcl_AppendElement(ip, h);
    }
}

int create(const Call &c) {
    if (c.argc > 3) return c.wrongArgs("?visible?\"");
    DatasetP dp = TScreateDataset(globcontrol.tclerrfunc);
    if (!dp) return Tcl_ErrorResult(c.ip, "queue creation failed:", c.argv[0], "backbone allocation failed", nullptr);
    // Without a handle no script could name the new record, so it is destroyed again before the
    // error is returned.
    if (!TSallocateDatasetHandle(c.ip, dp)) {
        TSdestroyDataset(dp, 1, nullptr);
        return TCL_ERROR;
    }
    if (c.argc == 3 && !std::strcmp(c.argv[2], "visible")) dp->q.status.visible = 1;
    return TCL_OK;
}

// Each word is itself a Tcl list of handles, so "delete {a b} c" covers three datasets. A
// malformed list ends the command with an error, but the datasets of the words before it are
// already gone.
int destroy(const Call &c) {
    if (c.argc < 3) return c.badArgs("queuehandle ?queuehandles?..");
    for (int i = 2; i < c.argc; ++i) {
        int n = 0;
        const char **elems = nullptr;
        if (Tcl_SplitList(c.ip, c.argv[i], &n, &elems) != TCL_OK) return TCL_ERROR;
        // The handles are copied so that the block from Tcl_SplitList can be released at once; it
        // holds both the pointers and the strings, and one Tcl_Free covers them.
        std::vector<std::string> handles(elems, elems + n);
        Tcl_Free(reinterpret_cast<char *>(elems));
        // A word that names no dataset is passed over.
        for (const std::string &h : handles) TSscrapEnsembleQueue(h.c_str(), 1);
    }
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

int index(const Call &c) {
    if (c.argc != 4)
        return Tcl_ErrorResult(c.ip, "bad subcommand arguments, should be \"", c.argv[0], "index queuehandle index",
                               nullptr);
    ControlP q = TSdecodeControlHandle(c.ip, c.argv[2]);
    if (!q) return TCL_ERROR;
    ChemobjP hit = nullptr;
    // Only the first letter is tested, so "end" and "e" both mean the last ensemble, and the word
    // never reaches the expression parser.
    if (c.argv[3][0] == 'e') {
        hit = q->last;
    } else {
        long pos = 0;
        // The position may be an expression: "1+2" looks up position 3. Text that does not
        // evaluate to a number fails the command.
        if (Tcl_ExprLong(c.ip, c.argv[3], &pos) != TCL_OK) return TCL_ERROR;
        hit = TSfindListObject(q, pos);
    }
    // A position without an ensemble is no error: the result is then the empty string, and scripts
    // have to test for that.
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(hit ? reinterpret_cast<EnsP>(hit)->handle : "", -1));
    return TCL_OK;
}

int properties(const Call &c, DatasetP dp) {
    int withslot = 0;
    if (c.argc == 5 && Tcl_GetBoolean(c.ip, c.argv[4], &withslot) != TCL_OK) return TCL_ERROR;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    TSvalidPropList(&ds, &dp->q, c.argc > 3 ? c.argv[3] : nullptr, withslot ? 1 : 0);
    // Tcl_DStringResult hands the string to the interpreter and leaves ds empty, so no
    // Tcl_DStringFree has to follow. The boolean is parsed before ds is set up, which keeps the
    // early return free of cleanup.
    Tcl_DStringResult(c.ip, &ds);
    return TCL_OK;
}

int zap(const Call &c, DatasetP dp) {
    int emptyonly = 0;
    if (c.argc == 5 && Tcl_GetBoolean(c.ip, c.argv[4], &emptyonly) != TCL_OK) return TCL_ERROR;
    int n = 0;
    PropStaticP *defs = nullptr;
    if (!Tcl_PropListDecode(c.ip, c.argv[3], &n, &defs, 1)) return TCL_ERROR;
    // The dataset's own values: the lookups find the list of the dataset class on the record.
    for (int i = 0; i < n; ++i) TSzapProp(reinterpret_cast<EnsP>(dp), defs[i]->pid, emptyonly, 0, 0, nullptr);
    // Only the array of pointers is released here, not the property definitions it points to.
    std::free(defs);
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

int setValues(const Call &c, DatasetP dp) {
    // Only "set" and "append" are sent here, so the first letter is enough to tell them apart.
    const int append = c.argv[1][0] == 'a';
    // Pairs start at word 3; with argc 7 the loop runs for i = 3 and 5. The pairs are applied one
    // by one, so when one fails, the values set before it stay.
    for (int i = 3; i + 1 < c.argc; i += 2)
        if (Tcl_SetProp(c.ip, reinterpret_cast<ChemobjP>(dp), c.argv[i], c.argv[i + 1], append) != TCL_OK)
            return TCL_ERROR;
    Tcl_ResetResult(c.ip);
    return TCL_OK;
}

int retrieve(const Call &c, DatasetP dp) {
    // The "new" forms drop the stored values first, so that the read below does not find the old
    // ones.
    if (TSisTclNewCmd(c.argv[1])) TSzapPropList(reinterpret_cast<EnsP>(dp), c.argv[3], 0, 0, 0, nullptr);
    return Tcl_GetProp(c.ip, reinterpret_cast<ChemobjP>(dp), c.argv[3], !TSisTclShowCmd(c.argv[1]), 0, 1, 0,
                       TSisTclDatabaseCmd(c.argv[1]), c.argc > 4 ? c.argv[4] : nullptr);
}

int dup(const Call &c, DatasetP dp) {
    DatasetP copy = TSdupDataset(dp, globcontrol.tclerrfunc);
    if (!copy) return TStransferErrorString(c.argv[0], "dup", "failed:");
    // As in create, a copy that gets no handle is destroyed, since nothing else would refer to it.
    if (!TSallocateDatasetHandle(c.ip, copy)) {
        TSdestroyDataset(copy, 1, nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The subcommands on one dataset record, after their word counts.
int onDataset(const Call &c, const std::string &sub) {
    DatasetP dp = TSdecodeDatasetHandle(c.ip, c.argv[2]);
    if (!dp) return TCL_ERROR;
    if (sub == "properties" || sub == "props") return properties(c, dp);
    if (sub == "zap") return zap(c, dp);
    if (sub == "set" || sub == "append") return setValues(c, dp);
    if (sub == "dup") return dup(c, dp);
    // No name is tested here: Tcl_QueueCmd lets only retrieval words through to this point. A new
    // subcommand on the dataset record needs its own test above, or it is treated as a retrieval.
    return retrieve(c, dp);
}

// The subcommands on a dataset's ensemble list, after their word counts.
int onList(const Call &c, const std::string &sub) {
    ControlP q = TSdecodeControlHandle(c.ip, c.argv[2]);
    if (!q) return TCL_ERROR;
    Tcl_ResetResult(c.ip);
    // "clear" is the final branch and is not tested by name. Any further word that Tcl_QueueCmd
    // sent here without a branch of its own would empty the dataset.
    if (sub == "list") {
        appendMembers(c.ip, q, nullptr);
    } else if (sub == "ens") {
        appendMembers(c.ip, q, c.argc > 3 ? c.argv[3] : nullptr);
    } else if (sub == "size") {
        Tcl_SetObjResult(c.ip, Tcl_NewLongObj(static_cast<long>(q->n)));
    } else if (!TSclearEnsembleQueue(q, globcontrol.tclerrfunc)) {
        return TStransferErrorString(c.argv[0], "clear", "failed:");
    }
    return TCL_OK;
}

}  // namespace

extern "C" {

// Picks the handler by the second word. "create", "delete" and "index" check their word counts
// themselves; for the others the count is checked here, so that onDataset and onList can read
// argv[2] and the words after it.
int Tcl_QueueCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2) return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "subcommand ?args?\"", nullptr);
    const Call c{interp, argc, argv};
    const std::string sub = argv[1];
    if (sub == "create") return create(c);
    if (sub == "delete" || sub == "destroy") return destroy(c);
    if (sub == "index") return index(c);
    if (sub == "list") {
        if (argc > 3) return c.badArgs("?queuehandle?");
        // Without a handle "list" gives the handles of the datasets themselves; with one it gives
        // the ensembles in that dataset.
        if (argc == 2) {
            Tcl_ResetResult(interp);
            return Tcl_DumpHandles(interp, globcontrol.tclqhash, nullptr);
        }
        return onList(c, sub);
    }
    if (sub == "ens") return argc == 3 || argc == 4 ? onList(c, sub) : c.badArgs("queuehandle ?filter?");
    if (sub == "size" || sub == "clear") return argc == 3 ? onList(c, sub) : c.badArgs("queuehandle");
    if (sub == "properties" || sub == "props")
        return argc >= 3 && argc <= 5 ? onDataset(c, sub) : c.wrongArgs("queuehandle ?filter? ?withslot?\"");
    if (sub == "zap") return argc == 4 || argc == 5 ? onDataset(c, sub) : c.wrongArgs("queuehandle {props} ?emptyonly?\"");
    if (sub == "set" || sub == "append")
        return argc >= 5 && argc % 2 ? onDataset(c, sub)
                                     : c.wrongArgs("queuehandle property valuelist ?property valuelist?...\"");
    if (sub == "dup") return argc >= 3 ? onDataset(c, sub) : c.wrongArgs("queuehandle\"");
    if (TSisTclRetrievalCmd(argv[1]))
        return argc == 4 || argc == 5 ? onDataset(c, sub) : c.wrongArgs("queuehandle {props} ?filters?\"");
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1], "\", should be one of", kSubcommands, nullptr);
}

}  // extern "C"
