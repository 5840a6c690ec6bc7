// Command extensions: Tcl commands added from compiled modules (tcl<Cmd> with Tcl_<Cmd>Cmd) or Tcl
// scripts, their initialisation and destruction, and the cmdx command that loads, lists, describes,
// stores and unloads them.
#include <dlfcn.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tsdbhooks.h"
#include "tsextcmd.h"
#include "tsinterface.h"

namespace {

using kvorext::fail;
using kvorext::ok;
using kvorext::quoted;

using InitDestroyFunc = int (*)(const char *name, Tcl_Interp *interp);




// The command name with its first letter in upper case.
std::string capitalised(const char *name) {
    // A null name gives an empty text, and a first character that is no lower-case letter is kept.
    // So "foo" and "Foo" both lead to Tcl_FooCmd.
    std::string c = name ? name : "";
    if (!c.empty() && islower(static_cast<unsigned char>(c[0]))) c[0] = static_cast<char>(toupper(c[0]));
    return c;
}

// Before a main interpreter is set, the calling one takes its place.
Tcl_Interp *mainInterp(Tcl_Interp *fallback) { return globcontrol.tclip ? globcontrol.tclip : fallback; }

// The first file loaded decides the kind for the whole slot. A slot without files is neither a
// script nor compiled.
bool isScript(const CmdX &cx) { return cx.dload.nfiles > 0 && cx.dload.type[0] == LOAD_TCLSCRIPT; }

bool isCompiled(const CmdX &cx) {
    return cx.dload.nfiles > 0 && (cx.dload.type[0] == LOAD_DLD || cx.dload.type[0] == LOAD_DLOPEN);
}

// Evaluates the words in the main interpreter, leaving its result as it was.
int quietEval(Tcl_Interp *ip, int n, const char *const *words) {
    // The extra reference keeps the old result alive, as evaluating the words replaces it in the
    // interpreter and could otherwise free it. An error message from the words is dropped with
    // their result; only rc tells of it.
    Tcl_Obj *saved = Tcl_GetObjResult(ip);
    Tcl_IncrRefCount(saved);
    int rc = TSevalWords(ip, 1, n, words);
    Tcl_SetObjResult(ip, saved);
    Tcl_DecrRefCount(saved);
    return rc;
}

// A global array element as a heap text, none when unset.
char *arrayText(Tcl_Interp *ip, const char *array, const char *element) {
    const char *v = Tcl_GetVar2(ip, array, element, TCL_GLOBAL_ONLY);
    return v ? strdup(v) : nullptr;
}

// A script describes itself in a global array named like its command. Text elements that are unset
// clear their fields and an unset date becomes 0, but a missing or empty regid leaves the old
// number in place.
void fillFromScript(Tcl_Interp *ip, CmdX &cx, const char *name) {
    cx.portable = 1;
    const struct {
        const char *element;
        char **field;
    } texts[] = {{"version", &cx.bio.version}, {"author", &cx.bio.author}, {"email", &cx.bio.email},
                 {"comment", &cx.bio.comment}};
    for (const auto &t : texts) {
        free(*t.field);
        *t.field = arrayText(ip, name, t.element);
    }
    long date = 0;
    if (const char *d = Tcl_GetVar2(ip, name, "date", TCL_GLOBAL_ONLY)) TSdecodeTime(d, &date);
    cx.bio.date = static_cast<uint32_t>(date);
    const char *r = Tcl_GetVar2(ip, name, "regid", TCL_GLOBAL_ONLY);
    if (r && strnonempty(r)) cx.bio.regid = static_cast<int32_t>(strtol(r, nullptr, 10));
}


// Gives up a slot taken by a load that failed.
int dropSlot(CmdX &cx, int rc) {
    // Callers pass fail(...) as rc, so the message is built before the slot is freed, and
    // releasing and returning fit in one statement.
    TSfreeCommandExtensionSlot(&cx);
    return rc;
}

// Loads one compiled file into the slot's loader table; false with the error result set.
bool loadCompiled(Tcl_Interp *ip, CmdX &cx, const std::string &procname, const char *path) {
    // Results 1 and 2 count as loaded, -1 and -2 bring the message of the loader that failed, and
    // any other value is reported as an unsuitable format.
    int r = TSloadDynamic(&cx.dload, procname.c_str(), path, LOAD_OBJ, 1);
    if (r == 1 || r == 2) return true;
    if (r == -1) {
        const char *why = dld_error_msg(globcontrol.dlderrorcode);
        fail(ip, std::string("dld failed for object ") + quoted(path) + ": " + (why ? why : ""));
    } else if (r == -2) {
        const char *why = dlerror();
        fail(ip, std::string("dlopen failed for object ") + quoted(path) + ": " + (why ? why : ""));
    } else {
        fail(ip, std::string("unsuitable file format of object ") + quoted(path));
    }
    return false;
}

// Takes a slot, loads the files into it, checks that the command procedure exists, registers the
// command and runs its initialisation last. Once the slot is taken, every error path has to free
// it again, or the table of CMDX_SLOTS entries would slowly fill up.
int cmdxLoad(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 3) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " load cmd [objfile]..\"");
    const char *name = argv[2];
    if (std::strlen(name) > CMDX_NAMELEN) return fail(ip, "unreasonable command length");
    std::string cmd = capitalised(name);
    std::string procname = "Tcl_" + cmd + "Cmd";
    // An earlier extension of the same name is destroyed here, before the new files are even
    // looked for. A load that fails later does not bring it back.
    int slot = TSoverwriteNamedCommandExtensionSlot(name);
    if (slot < 0) return fail(ip, "slots for extended commands are exhausted (n=" + std::to_string(CMDX_SLOTS) + ")");
    CmdX &cx = cmd_extensions[slot];
    TSinitCommandExtensionSlot(&cx);
    char buf[PATH_MAX + 1];
    std::string first;
    // Without file words the name is derived from the command: "foo" looks for tclFoo, and that
    // file must supply Tcl_FooCmd.
    if (argc == 3) {
        std::string file = "tcl" + cmd;
        const char *path = cmdx_autoload(file.c_str(), buf);
        if (!path)
            return dropSlot(cx, fail(ip, std::string("object file ") + quoted(file.c_str()) + " for command " +
                                             quoted(name) + " not found"));
        if (!loadCompiled(ip, cx, procname, path)) return dropSlot(cx, TCL_ERROR);
        first = path;
    } else {
        for (int i = 3; i < argc; ++i) {
            const char *path = TSfindExtensionFile(argv[i], obj_autoload, buf);
            if (!path)
                return dropSlot(cx, fail(ip, std::string("object file ") + quoted(argv[i]) + " for command " +
                                                 quoted(name) + " not found"));
            // Files that are neither archives nor binaries are taken for Tcl scripts, and the
            // loader must confirm this with LOAD_TCLSCRIPT. Only compiled files set first, which
            // later becomes the object path.
            if (TSfileIsArchive(path) > 0 || TSfileIsBinary(path) > 0) {
                if (first.empty()) first = path;
                if (!loadCompiled(ip, cx, procname, path)) return dropSlot(cx, TCL_ERROR);
            } else if (TSloadDynamic(&cx.dload, nullptr, path, LOAD_OBJ, 1) != LOAD_TCLSCRIPT) {
                return dropSlot(cx, fail(ip, "failed to parse tcl script"));
            }
        }
    }
    // The slot needs its name before the calls below: initialisation builds its function name from
    // it, and the destruction procedure finds the slot by it.
    strrpl(&cx.bio.name, name);
    if (isCompiled(cx)) {
        // For dld modules the standard libraries are added first and the procedure is then
        // verified, all before its address is fetched. Modules loaded with dlopen skip this step.
        if (cx.dload.type[0] == LOAD_DLD) {
            TSloadStandardLibraries(&cx.dload);
            if (TSverifyFunction(&cx.dload, procname.c_str(), nullptr) != 1) {
                Tcl_DldUndefError(ip, name);
                return dropSlot(cx, TCL_ERROR);
            }
        }
        auto proc = reinterpret_cast<Tcl_CmdProc *>(TSgetFunction(&cx.dload, procname.c_str()));
        if (!proc) {
            // a module without the command procedure would leave a command that crashes when called
            Tcl_DldUndefError(ip, name);
            return dropSlot(cx, TCL_ERROR);
        }
        // The module may export a description, such as Foo_info for "foo". Without one the name
        // set above and the slot's initial values stand.
        if (auto *info = static_cast<CmdX *>(TSgetLibrarySymbol(&cx.dload, (cmd + "_info").c_str()))) {
            TScopyBiography(&cx.bio, &info->bio);
            // the slot keeps the command's own name: it is found and freed by it
            strrpl(&cx.bio.name, name);
            cx.portable = info->portable;
        }
        cx.object = strdup(first.c_str());
        cx.source = TSextensionSourceFile(first);
        // The command gets its own copy of the name as client data, because argv does not outlive
        // this call. The destruction procedure frees that copy when the command is deleted.
        Tcl_CreateCommand(ip, name, proc, strdup(name), TScommandExtensionDestructionProc);
    } else {
        // scripts are evaluated in the main interpreter, where their procedure now lives
        Tcl_Interp *mainip = mainInterp(ip);
        // Evaluating the script must have defined a procedure with exactly the command's name,
        // without the capital letter used for modules.
        if (!Tcl_ProcedureKnown(mainip, name)) {
            TSfreeCommandExtensionSlot(&cx);
            return fail(ip, std::string("command ") + name + " is not executable");
        }
        fillFromScript(mainip, cx, name);
        cx.object = strdup(argv[3]);
        cx.source = strdup(argv[3]);
    }
    // The result is ignored because an initialisation function is optional. It runs after the
    // command is registered, and the reset below clears what loading and initialising left in the
    // result.
    TSinitCommandExtension(&cx);
    TSinitDocumentation(cx.doc);
    TSinitDatabaseHistory(cx.dbstore);
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// Names are handled in order, and the first unknown one ends the call. Those before it stay
// unloaded.
int cmdxUnload(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 3) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " unload cmd [cmd]..\"");
    for (int i = 2; i < argc; ++i) {
        int slot = TSfindNamedCommandExtensionSlot(argv[i]);
        if (slot < 0) return fail(ip, std::string("command ") + quoted(argv[i]) + " is undefined");
        // The kind is noted now because the slot is already freed when the command is deleted
        // below.
        bool script = isScript(cmd_extensions[slot]);
        // A script's procedure was not created with the destruction procedure attached, so it is
        // called by hand, with a heap copy of the name that it will free. For a module, deleting
        // the command triggers it.
        if (script) TScommandExtensionDestructionProc(strdup(argv[i]));
        Tcl_DeleteCommand(script ? mainInterp(ip) : ip, argv[i]);
    }
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// Biography attributes are tried first, and the words handled below serve only for what the
// biography does not know.
int cmdxGet(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 4) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " get cmd attribute\"");
    int slot = TSfindNamedCommandExtensionSlot(argv[2]);
    if (slot < 0) return fail(ip, std::string("command ") + quoted(argv[2]) + " is undefined");
    CmdX &cx = cmd_extensions[slot];
    if (TSgetBiographyAttribute(ip, &cx.bio, argv[3])) return TCL_OK;
    std::string a = argv[3];
    if (a == "object") return ok(ip, cx.object ? cx.object : "");
    if (a == "source") return ok(ip, cx.source ? cx.source : "");
    if (a == "portable") return ok(ip, std::to_string(cx.portable));
    if (a == "type") return ok(ip, isScript(cx) ? "script" : "module");
    return fail(ip, std::string("illegal attribute ") + quoted(argv[3]) + ": " + argv[0] + " " + argv[1] + " " +
                        argv[2] + " " + argv[3]);
}

int cmdxDbwrite(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 4)
        return fail(ip, std::string("wrong # args: should be \"") + argv[0] + " " + argv[1] + " " +
                            (argc > 2 ? argv[2] : "cmd") + " dbhandle\"");
    int slot = TSfindNamedCommandExtensionSlot(argv[2]);
    if (slot < 0) return fail(ip, std::string("command extension ") + quoted(argv[2]) + " not loaded");
    dbinfo *db = TSopenDbHandleForWrite(ip, argv[3]);
    if (!db) return TCL_ERROR;
    if (!write_cmdx_to_db(db, &cmd_extensions[slot])) return TCL_ERROR;
    Tcl_ResetResult(ip);
    return TCL_OK;
}

}  // namespace

extern "C" {

// Unloads any extension of this name and returns a free slot, which need not be the one just
// released. The result is negative when the table is full.
int TSoverwriteNamedCommandExtensionSlot(const char *name) {
    int slot = TSfindNamedCommandExtensionSlot(name);
    if (slot >= 0) {
        Tcl_Interp *ip = globcontrol.tclip;
        // Scripts need the explicit call, while for modules the deletion in the next step runs the
        // same procedure.
        if (isScript(cmd_extensions[slot])) TScommandExtensionDestructionProc(strdup(name));
        if (ip) Tcl_DeleteCommand(ip, name);
        // a slot whose command was already gone is freed here
        slot = TSfindNamedCommandExtensionSlot(name);
        if (slot >= 0) TSfreeCommandExtensionSlot(&cmd_extensions[slot]);
    }
    return TSfindFreeCommandExtensionSlot();
}

// Returns 1 when an initialisation was run and 0 when there is none or it could not be run. For
// "foo" a module is searched for Tcl_FooInit and a script for the procedure foo_init.
int TSinitCommandExtension(CmdXP cx) {
    if (!cx || !cx->bio.name || cx->dload.nfiles <= 0) return 0;
    Tcl_Interp *ip = globcontrol.tclip;
    std::string cmd = capitalised(cx->bio.name);
    std::string init = "Tcl_" + cmd + "Init";
    switch (cx->dload.type[0]) {
    case LOAD_DLD:
        // A dld module must pass verification before its function is called; it then continues
        // with the same steps as a dlopen module.
        if (TSverifyFunction(&cx->dload, init.c_str(), nullptr) != 1) return 0;
        [[fallthrough]];
    case LOAD_DLOPEN: {
        auto f = reinterpret_cast<InitDestroyFunc>(TSgetFunction(&cx->dload, init.c_str()));
        if (!f) return 0;
        // The function's own return value is not used, so the 1 below means only that it was
        // called.
        f(cx->bio.name, ip);
        return 1;
    }
    case LOAD_TCLSCRIPT: {
        if (!ip) return 0;
        std::string proc = std::string(cx->bio.name) + "_init";
        if (!Tcl_ProcedureKnown(ip, proc.c_str())) return 0;
        const char *words[] = {proc.c_str()};
        return quietEval(ip, 1, words) == TCL_OK ? 1 : 0;
    }
    default:
        return 0;
    }
}

// Takes over the name passed as client data and frees it on every path, so callers must hand in
// heap text that they do not use again. When no slot carries the name, freeing it is all that
// happens.
void TScommandExtensionDestructionProc(void *clientdata) {
    char *name = static_cast<char *>(clientdata);
    int slot = TSfindNamedCommandExtensionSlot(name);
    if (slot >= 0) {
        CmdX &cx = cmd_extensions[slot];
        Tcl_Interp *ip = globcontrol.tclip;
        if (isCompiled(cx)) {
            std::string destroy = "Tcl_" + capitalised(name) + "Destroy";
            // The module's destroy function has to run before its loader table is released, since
            // the function belongs to the module that the table describes.
            if (auto f = reinterpret_cast<InitDestroyFunc>(TSgetFunction(&cx.dload, destroy.c_str()))) f(name, ip);
            TSfreeDynamicLoaderTable(&cx.dload);
        } else if (isScript(cx) && ip && !Tcl_InterpDeleted(ip)) {
            // This branch is skipped when the main interpreter is being deleted. The helper
            // procedures foo_destroy and foo_init are removed with a script foo, but the command
            // itself is left for the caller to delete.
            std::string destroy = std::string(name) + "_destroy";
            std::string init = std::string(name) + "_init";
            if (Tcl_ProcedureKnown(ip, destroy.c_str())) {
                const char *run[] = {destroy.c_str()};
                quietEval(ip, 1, run);
                Tcl_DeleteCommand(ip, destroy.c_str());
            }
            Tcl_DeleteCommand(ip, init.c_str());
        }
        TSfreeCommandExtensionSlot(&cx);
    }
    free(name);
}

// Subcommand words must match in full, as abbreviations are not resolved.
int Tcl_CmdxCmd(void *, Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 2) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " subcmd [args]\"");
    std::string sub = argv[1];
    if (sub == "list") {
        Tcl_ResetResult(ip);
        // A slot without a name is unused, so the whole table is walked and the gaps are passed
        // over.
        for (const CmdX &cx : cmd_extensions)
            if (cx.bio.name) Tcl_AppendElement(ip, cx.bio.name);
        return TCL_OK;
    }
    if (sub == "defined") {
        if (argc != 3) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " defined cmd\"");
        return ok(ip, TSfindNamedCommandExtensionSlot(argv[2]) >= 0 ? "1" : "0");
    }
    if (sub == "get") return cmdxGet(ip, argc, argv);
    if (sub == "dbwrite") return cmdxDbwrite(ip, argc, argv);
    if (sub == "load") return cmdxLoad(ip, argc, argv);
    if (sub == "unload") return cmdxUnload(ip, argc, argv);
    return fail(ip, "unrecognized subcommand " + quoted(argv[1]) + ": " + argv[0] + " " + argv[1]);
}

}  // extern "C"
