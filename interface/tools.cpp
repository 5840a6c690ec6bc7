// Tools: scripted processing units of the workbench, each a record with stage procedures living in
// its own slave interpreter, four ensemble queues, flags and parameters, under a handle of the tool
// table (tool0, tool1, ...); read from and written to tool definition files; the tool command. The
// graphical side (panels, icons, menus, flushing downstream) consists of hooks that do nothing in
// this build.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tsdbhooks.h"
#include "tsextcmd.h"
#include "tshandles_internal.h"

namespace {

using kvorext::fail;
using kvorext::ok;
using kvorext::quoted;

// Both status attributes are set with these keywords, while getAttribute prints the stored integer
// and not the word.
constexpr const char *kStates = "no,virgin:underway:yes,completed";
// Unlike the states, these are flags: decodeFlags combines the bits of several words, so one value
// may name more than one of them.
constexpr const char *kInitTypes = "none:auto:block:open";




// Null, empty and all-whitespace strings all count as blank. The cast matters because isspace is
// undefined for negative char values.
bool blank(const char *s) {
    for (; s && *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

// Null when the tool has no interpreter of its own, so callers test the result before using it.
Tcl_Interp *toolInterp(ToolInfoP t) { return static_cast<Tcl_Interp *>(t->ipinfo.ptr); }

// Evaluates words in an interpreter, ignoring the outcome and keeping the interpreter's result.
void quietly(Tcl_Interp *ip, std::initializer_list<const char *> words) {
    if (!ip || Tcl_InterpDeleted(ip)) return;
    // The extra reference keeps the old result object alive while the evaluation replaces it;
    // without it the object could be freed before it is put back.
    Tcl_Obj *saved = Tcl_GetObjResult(ip);
    Tcl_IncrRefCount(saved);
    std::vector<const char *> w(words);
    TSevalWords(ip, 1, static_cast<int>(w.size()), w.data());
    Tcl_SetObjResult(ip, saved);
    Tcl_DecrRefCount(saved);
}

// Relies on "image type" failing for a name that is no image. The interpreter's result is saved
// and restored, so the probe leaves no error message behind.
bool imageExists(Tcl_Interp *ip, const char *name) {
    if (!ip || !name || !*name) return false;
    Tcl_Obj *saved = Tcl_GetObjResult(ip);
    Tcl_IncrRefCount(saved);
    const char *words[] = {"image", "type", name};
    bool exists = TSevalWords(ip, 1, 3, words) == TCL_OK;
    Tcl_SetObjResult(ip, saved);
    Tcl_DecrRefCount(saved);
    return exists;
}

// ---- Attributes ----

struct Stage {
    // The names as the tool command spells them; the member pointers below pick the matching field
    // out of whatever tool record is at hand.
    const char *proc, *flush, *debug;
    char *ToolInfo::*text;
    int ToolInfo::*flushfield;
    int ToolInfo::*debugfield;
};

// One row drives reading, setting, copying and freeing of a stage, so a stage added here is
// handled by getAttribute, setAttributes, TScopyToolInfo and TSdestroyToolInfo without further
// code there.
const Stage kStages[] = {
    {"initproc", "initflush", "initdebug", &ToolInfo::initproc, &ToolInfo::initflush, &ToolInfo::initdebug},
    {"seqinitproc", "seqinitflush", "seqinitdebug", &ToolInfo::seqinitproc, &ToolInfo::seqinitflush,
     &ToolInfo::seqinitdebug},
    {"actionproc", "actionflush", "actiondebug", &ToolInfo::actionproc, &ToolInfo::actionflush,
     &ToolInfo::actiondebug},
    {"actionendproc", "actionendflush", "actionenddebug", &ToolInfo::actionendproc, &ToolInfo::actionendflush,
     &ToolInfo::actionenddebug},
    {"seqendproc", "seqendflush", "seqenddebug", &ToolInfo::seqendproc, &ToolInfo::seqendflush,
     &ToolInfo::seqenddebug},
    {"abortproc", "abortflush", "abortdebug", &ToolInfo::abortproc, &ToolInfo::abortflush, &ToolInfo::abortdebug},
    {"destructor", "destructorflush", "destructordebug", &ToolInfo::destructor, &ToolInfo::destructorflush,
     &ToolInfo::destructordebug},
};

// The text attributes and their fields.
char **textField(ToolInfoP t, const std::string &a) {
    for (const Stage &s : kStages)
        if (a == s.proc) return &(t->*s.text);
    // Text attributes outside the stages. Being listed here makes a field readable and settable,
    // but copying and freeing are spelled out separately in TScopyToolInfo and TSdestroyToolInfo.
    struct {
        const char *name;
        char *ToolInfo::*field;
    } const texts[] = {{"filename", &ToolInfo::filename},     {"auxfile", &ToolInfo::auxfile},
                       {"reqprops", &ToolInfo::reqprops},     {"auxprocs", &ToolInfo::auxprocs},
                       {"publicvars", &ToolInfo::publicvars}, {"privatevars", &ToolInfo::privatevars},
                       {"commonvars", &ToolInfo::commonvars}, {"data", &ToolInfo::data},
                       {"toplevel", &ToolInfo::toplevel},     {"canvas", &ToolInfo::canvas}};
    for (const auto &x : texts)
        if (a == x.name) return &(t->*x.field);
    return nullptr;
}

// Finds the flush or debug field of a stage by its attribute name: "initflush" matches the first
// row and yields the address of t->initflush. Null means that the name belongs to no stage.
int *intField(ToolInfoP t, const std::string &a, bool *flag) {
    for (const Stage &s : kStages) {
        if (a == s.flush) {
            *flag = true;
            return &(t->*s.flushfield);
        }
        if (a == s.debug) {
            *flag = false;
            return &(t->*s.debugfield);
        }
    }
    return nullptr;
}

// A bare "queue" means the down queue. Only getAttribute asks here, so queues can be read by
// handle but not replaced through set.
DatasetP queueOf(ToolInfoP t, const std::string &a) {
    if (a == "queue" || a == "downqueue" || a == "down") return t->downqueue;
    if (a == "leftqueue" || a == "left") return t->leftqueue;
    if (a == "rightqueue" || a == "right") return t->rightqueue;
    if (a == "auxqueue" || a == "aux") return t->auxqueue;
    return nullptr;
}

int unrecognized(Tcl_Interp *ip, const char **argv, const char *attr) {
    Tcl_ErrorResult(ip, "unrecognized attribute \"", attr, "\":", argv[0], argv[1], argv[2], attr, nullptr);
    return TCL_ERROR;
}

int getAttribute(Tcl_Interp *ip, ToolInfoP t, const char **argv) {
    const std::string a = argv[3];
    // Biography attributes are tried first, so a name known there wins over the tool's own
    // attributes of the same name.
    if (TSgetBiographyAttribute(ip, &t->bio, argv[3])) return TCL_OK;
    // An unset text reads as an empty string, so a script cannot tell null from empty.
    if (char **f = textField(t, a)) return ok(ip, *f ? *f : "");
    if (a == "parameters" || a == "params") return ok(ip, t->parameters ? t->parameters : "");
    bool flag = false;
    if (int *f = intField(t, a, &flag)) return ok(ip, std::to_string(*f));
    if (DatasetP q = queueOf(t, a)) return ok(ip, q->handle);
    if (a == "initstatus") return ok(ip, std::to_string(t->initstatus));
    if (a == "seqencestatus") return ok(ip, std::to_string(t->seqstatus));
    if (a == "inittype") return ok(ip, std::to_string(t->inittype));
    if (a == "accepts") return ok(ip, std::to_string(t->accepts));
    if (a == "itcl") return ok(ip, std::to_string(t->itcl));
    if (a == "gui") return ok(ip, std::to_string(t->gui));
    if (a == "selected") return ok(ip, std::to_string(t->selected));
    if (a == "pid") return ok(ip, std::to_string(t->pid));
    if (a == "history") {
        Tcl_DString ds;
        TSdbHistoryList(t->dbstore, &ds);
        // Hands the text over to the interpreter and leaves ds reinitialized, so no separate free
        // is needed.
        Tcl_DStringResult(ip, &ds);
        return TCL_OK;
    }
    return unrecognized(ip, argv, argv[3]);
}

// The flags named by the words of value; false when a word is no flag of the list.
bool decodeFlags(Tcl_Interp *ip, const char *value, const char *list, unsigned int *bits) {
    // The bits are collected in a local and stored only when each word is known, so a bad word
    // leaves *bits untouched. An empty value has no words and yields 0, which clears all flags.
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(ip, value, &n, &words) != TCL_OK) return false;
    unsigned int out = 0;
    bool good = true;
    for (int i = 0; i < n && good; ++i) {
        char flagged[1024];
        std::snprintf(flagged, sizeof flagged, "^%s", list);
        uint32_t b = decode_or_enum(words[i], flagged);
        if (b == 0xffffffffu) good = false;
        else out |= b;
    }
    Tcl_Free(reinterpret_cast<char *>(words));
    if (good) *bits = out;
    return good;
}

// Attributes are applied one by one with no rollback. An unknown name or a malformed parameter
// list ends the call at once, with the earlier pairs already stored. A bad keyword is only noted:
// in "initstatus <bad> actionflush 0" the flush flag is still set to 0 before the call fails.
int setAttributes(Tcl_Interp *ip, ToolInfoP t, int argc, const char **argv) {
    // Done before any attribute is looked at, so even a call that fails afterwards leaves the
    // registration number at 0.
    t->bio.regid = 0;
    std::string illegal;
    for (int i = 3; i + 1 < argc; i += 2) {
        const char *attr = argv[i], *value = argv[i + 1];
        const std::string a = attr;
        // Three outcomes: negative is an error whose message is already set, positive means the
        // biography took the value, and 0 passes the name on to the tool's own attributes.
        int r = TSsetBiographyAttribute(ip, &t->bio, attr, value);
        if (r < 0) return TCL_ERROR;
        if (r > 0) continue;
        // Keeps the first bad value only, so the final message names the earliest one in argument
        // order.
        auto bad = [&]() {
            if (illegal.empty()) illegal = std::string("illegal value for attribute ") + attr + ": " + quoted(value);
        };
        if (char **f = textField(t, a)) {
            // The argument is const, so strchop is given a writable copy to work on.
            std::string v = value;
            strrpl(f, strchop(v.data()));
        } else if (a == "parameters" || a == "params") {
            int n = 0;
            const char **words = nullptr;
            // Parameters are name and value pairs: "a 1 b 2" has 4 elements and passes, "a 1 b"
            // has 3 and is refused. An empty list passes too. The split is only a check; the
            // original string is what gets stored.
            if (Tcl_SplitList(nullptr, value, &n, &words) != TCL_OK || n % 2) {
                if (words) Tcl_Free(reinterpret_cast<char *>(words));
                return fail(ip, std::string("illegal parameter list ") + quoted(value));
            }
            Tcl_Free(reinterpret_cast<char *>(words));
            stremptyrpl(&t->parameters, value);
        } else if (a == "initstatus" || a == "seqencestatus") {
            int s = decode_int_enum(value, kStates);
            if (s < 0) bad();
            else (a == "initstatus" ? t->initstatus : t->seqstatus) = s;
        } else if (a == "inittype" || a == "accepts") {
            unsigned int bits = 0;
            if (!decodeFlags(ip, value, a == "inittype" ? kInitTypes : TOOL_ACCEPTS_KEYWORDS, &bits)) bad();
            else (a == "inittype" ? t->inittype : t->accepts) = bits;
        } else if (a == "selected") {
            // kept by the workbench: accepted and ignored
        } else {
            bool flag = false;
            int *f = intField(t, a, &flag);
            // The last lookup in the chain, so a name that can be read but has no setter, such as
            // "gui", "pid" or "down", ends up here as unrecognized.
            if (!f) return unrecognized(ip, argv, attr);
            *f = atob(value);
        }
    }
    // Runs before the noted error is reported, because the other pairs have changed the tool even
    // when one value was bad.
    TSpossibleToolPanelUpdate(t);
    if (!illegal.empty()) return fail(ip, illegal);
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// ---- Files ----

std::string headerLine(const char *end) {
    // The user and host names may be null, which %s must not receive, so both fall back to an
    // empty string.
    char now[30];
    strnowtime(now, sizeof now, nullptr);
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%c %s %s by %s %s %s %s\n", '#', "TAVRIX", "Tool Definition",
                  mdata.fullusername ? mdata.fullusername : "", now, mdata.hostname ? mdata.hostname : "", end);
    return buf;
}

int loadTool(Tcl_Interp *ip, const char *file) {
    if (TSfileIsTool(file) != 1) {
        Tcl_ErrorResult(ip, "file", file, "is not a tool file", nullptr);
        return TCL_ERROR;
    }
    FILE *fp = std::fopen(file, "r");
    if (!fp) {
        Tcl_ErrorResult(ip, "cannot open file", file, "for input", nullptr);
        return TCL_ERROR;
    }
    // The record comes first because the reader fills it in place and is given its interpreter
    // record as well. This means a handle exists while the file is being read.
    ToolInfoP t = TSdefaultToolInfo();
    if (!t) {
        std::fclose(fp);
        return fail(ip, "tool allocation failed");
    }
    FileInfo fi;
    std::memset(&fi, 0, sizeof fi);
    fi.fp = fp;
    int r = TSreadWithIOTable(&fi, io_tool, t, nullptr, nullptr, &t->ipinfo, globcontrol.tclerrfunc);
    std::fclose(fp);
    if (r < 0) {
        // Removes the partly filled tool together with its handle, queues and interpreter, so a
        // failed load leaves no tool behind.
        TSdestroyToolInfo(t);
        Tcl_ErrorResult(ip, "read error on file", file, nullptr);
        return TCL_ERROR;
    }
    // Set after the read, so the name reflects the file just loaded whatever the reader stored in
    // the record.
    TSreplaceFileRegister(&t->filename, file);
    return ok(ip, t->handle);
}

int saveTool(Tcl_Interp *ip, ToolInfoP t, const char *file) {
    // Checked before any file is opened, since opening for writing would empty an existing file.
    if (blank(t->bio.name)) {
        Tcl_ErrorResult(ip, "tool", t->handle, "is unnamed", nullptr);
        return TCL_ERROR;
    }
    FILE *fp = nullptr;
    std::string path;
    // The target is the given file, else the tool's own file name, else a new temporary file that
    // becomes the tool's file name.
    if (file) {
        path = file;
    } else if (!blank(t->filename)) {
        path = t->filename;
    } else {
        // a fresh temporary file, made and opened at once
        char *name = nullptr;
        fp = TScreateTmpFile("wb", &name);
        if (!fp) return fail(ip, "cannot open file \"\" for writing");
        path = name;
        // The tool takes ownership of the allocated name. Since fp is already open, the fopen
        // below is skipped.
        free(t->filename);
        t->filename = name;
    }
    if (!fp) fp = std::fopen(path.c_str(), "w");
    if (!fp) return fail(ip, "cannot open file " + quoted(path.c_str()) + " for writing");
    bool good = std::fputs(headerLine(">>>>").c_str(), fp) != EOF;
    good = good && TSwriteWithIOTable(fp, io_tool, t, 0, 1, nullptr);
    good = good && std::fputs(headerLine("<<<<").c_str(), fp) != EOF;
    // Buffered output may fail only when it is flushed at close, so the close counts as part of
    // the write.
    if (std::fclose(fp) != 0) good = false;
    if (!good) return fail(ip, "write error");
    // The tool adopts a given name only after a complete write; on failure it keeps its previous
    // one. The file exists by now, so its path can be resolved.
    if (file) TSreplaceFileRegister(&t->filename, file);
    TSpossibleToolPanelUpdate(t);
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// nospace selects the spelling "wrong #args", which the save subcommand uses; the other
// subcommands report "wrong # args".
int usage(Tcl_Interp *ip, const std::string &words, bool nospace = false) {
    return fail(ip, std::string(nospace ? "wrong #args: should be \"" : "wrong # args: should be \"") + words + "\"");
}

}  // namespace

extern "C" {

char *TSreplaceFileRegister(char **slot, const char *path) {
    if (!slot) return nullptr;
    char resolved[PATH_MAX];
    // realpath fails for a file that does not exist, and the path is then registered as given. A
    // null path registers an empty string.
    const char *text = path && realpath(path, resolved) ? resolved : path;
    strrpl(slot, text ? text : "");
    return *slot;
}

ToolInfoP TSdefaultToolInfo(void) {
    // The zeroed record lets TSdestroyToolInfo clean up after a failure at an early step: null
    // queues are skipped, and an empty handle means no window is asked to close.
    auto *t = static_cast<ToolInfoP>(std::calloc(1, sizeof(ToolInfo)));
    if (!t) return nullptr;
    for (DatasetP ToolInfo::*q : {&ToolInfo::downqueue, &ToolInfo::leftqueue, &ToolInfo::rightqueue, &ToolInfo::auxqueue}) {
        t->*q = TScreateDataset(nullptr);
        if (!(t->*q) || !TSallocateDatasetHandle(nullptr, t->*q)) {
            TSdestroyToolInfo(t);
            return nullptr;
        }
    }
    TSinitBiography(&t->bio, 0, 1);
    t->actionflush = 1;
    t->initflush = 1;
    t->viareference = 0;
    // The handle has to exist before the interpreter is set up below, because it serves as the
    // interpreter's name and as the value of its variables.
    if (!Tcl_AllocHandle(nullptr, t, globcontrol.tclthash, "tool", t->handle)) {
        TSdestroyToolInfo(t);
        return nullptr;
    }
    TSinitDatabaseHistory(t->dbstore);
    TSinitDocumentation(t->doc);
    t->itcl = 0;
    t->parameters = nullptr;
    t->gui = 1;
    t->selected = 0;
    t->errorinterrupt = 1;
    t->drain = 0;
    TSinitInterpreterInfo(&t->ipinfo);
    if (globcontrol.tclip) {
        TSsetInterpreterLevel(&t->ipinfo, INTERP_TYPE_TCL, t->gui ? INTERP_FULLGUI : INTERP_BASIC, t->handle);
        if (Tcl_Interp *ti = toolInterp(t)) {
            // Scripts of the tool find their own handle in the global "this". For tool0 the array
            // element tool0(exists) is also set to 1.
            std::string element = std::string(t->handle) + "(exists)";
            Tcl_SetVar(ti, element.c_str(), "1", TCL_GLOBAL_ONLY);
            Tcl_SetVar(ti, "this", t->handle, TCL_GLOBAL_ONLY);
        }
    }
    // Allocated rather than literal, because TSdestroyToolInfo frees both fields.
    t->toplevel = strdup("");
    t->canvas = strdup("");
    return t;
}

// Accepts null and also records that TSdefaultToolInfo could not finish. The order matters: script
// calls need the handle and the interpreter, so those go after the windows and images.
void TSdestroyToolInfo(ToolInfoP t) {
    if (!t) return;
    Tcl_Interp *ti = toolInterp(t);
    // Uses the tool's interpreter, or the main one if the tool has none. The outcome is ignored,
    // so a missing tool_window_delete command does not stop the destruction.
    if (t->handle[0]) quietly(ti ? ti : globcontrol.tclip, {"tool_window_delete", t->handle});
    TSfreeBiography(&t->bio, 1);
    for (const Stage &s : kStages) {
        free(t->*s.text);
        t->*s.text = nullptr;
    }
    for (char **f : {&t->auxprocs, &t->data, &t->publicvars, &t->privatevars, &t->commonvars, &t->reqprops,
                     &t->parameters, &t->stdglyphfile, &t->higlyphfile}) {
        free(*f);
        *f = nullptr;
    }
    TSclearFileList(&t->filename, 1);
    TSclearFileList(&t->auxfile, 1);
    // A tool owns the locations of its database history (written by dbwrite, copied, or read).
    for (int i = 0; i < DB_HISTORY_SLOTS; ++i) delete_dbstore_slot(t->dbstore, i);
    TSclearDatabaseHistory(t->dbstore);
    TSclearDocumentStorage(t->doc, 0);
    for (DatasetP ToolInfo::*q : {&ToolInfo::downqueue, &ToolInfo::leftqueue, &ToolInfo::rightqueue, &ToolInfo::auxqueue}) {
        DatasetP dp = t->*q;
        if (!dp) continue;
        // A queue without a handle occurs when its handle allocation failed during creation; it
        // can only be destroyed directly.
        if (dp->handle[0]) {
            // The handle text lives inside the dataset about to be scrapped, so the call works
            // from a copy.
            std::string h = dp->handle;
            TSscrapEnsembleQueue(h.c_str(), 1);
        } else {
            TSdestroyDataset(dp, 1, nullptr);
        }
        t->*q = nullptr;
    }
    if (ti) {
        // Images belong to the interpreter, so they are deleted before its level drops to
        // INTERP_NONE.
        for (char *img : {t->stdimage, t->hiimage})
            if (imageExists(ti, img)) quietly(ti, {"image", "delete", img});
        TSsetInterpreterLevel(&t->ipinfo, t->ipinfo.type, INTERP_NONE, nullptr);
    }
    free(t->stdimage);
    free(t->hiimage);
    Tcl_ClearHandle(t->handle);
    if (t->panel) TSpossiblePanelWindowClose(t);
    free(t->toplevel);
    free(t->canvas);
    free(t);
}

// Makes dst a tool with the same definition but its own identity: the handle, interpreter, queues
// and window names of dst stay. Returns 0 without touching anything when either record is null or
// both are the same.
int TScopyToolInfo(ToolInfoP dst, ToolInfoP src) {
    if (!dst || !src || dst == src) return 0;
    TScopyBiography(&dst->bio, &src->bio);
    dst->accepts = src->accepts;
    dst->viareference = src->viareference;
    dst->itcl = src->itcl;
    dst->gui = src->gui;
    dst->errorinterrupt = src->errorinterrupt;
    dst->drain = src->drain;
    TScopyGlyph(dst, src);
    for (const Stage &s : kStages) {
        strrpl(&(dst->*s.text), src->*s.text);
        // A null source must end as null in the destination too, so the field is freed and cleared
        // explicitly.
        if (!(src->*s.text)) {
            free(dst->*s.text);
            dst->*s.text = nullptr;
        }
        dst->*s.flushfield = src->*s.flushfield;
        dst->*s.debugfield = src->*s.debugfield;
    }
    auto copyText = [](char **d, const char *s) {
        // Duplicates before freeing, so the source text may even be the one being replaced.
        char *fresh = s ? strdup(s) : nullptr;
        free(*d);
        *d = fresh;
    };
    copyText(&dst->auxprocs, src->auxprocs);
    copyText(&dst->data, src->data);
    copyText(&dst->reqprops, src->reqprops);
    dst->inittype = src->inittype;
    // The old file entry is cleared first. A temporary source file then gets a link of its own,
    // while an ordinary path is just duplicated.
    TSclearFileList(&dst->auxfile, 1);
    if (src->auxfile)
        dst->auxfile = TSfileIsTmpFile(src->auxfile) > 0 ? TSlinkTmpFile(src->auxfile, "wb") : strdup(src->auxfile);
    copyText(&dst->publicvars, src->publicvars);
    copyText(&dst->privatevars, src->privatevars);
    copyText(&dst->commonvars, src->commonvars);
    copyText(&dst->parameters, src->parameters);
    TScopyDatabaseHistory(dst->dbstore, src->dbstore);
    TScopyDocumentation(dst->doc, src->doc);
    // Queue contents are not taken over from src. Mode 0 is used here, and dst goes on using the
    // same queue pointers, whereas TSdestroyToolInfo passes 1 and nulls them.
    for (DatasetP ToolInfo::*q : {&ToolInfo::downqueue, &ToolInfo::leftqueue, &ToolInfo::rightqueue, &ToolInfo::auxqueue})
        if (dst->*q) TSscrapEnsembleQueue((dst->*q)->handle, 0);
    // An image name means nothing in another interpreter, so each picture is read out as data on
    // one side and created anew on the other. Without both interpreters the images are left out.
    Tcl_Interp *si = toolInterp(src), *di = toolInterp(dst);
    if (si && di) {
        struct {
            char *ToolInfo::*name;
        } const images[] = {{&ToolInfo::stdimage}, {&ToolInfo::hiimage}};
        for (const auto &img : images) {
            const char *from = src->*img.name;
            if (!imageExists(si, from)) continue;
            if (imageExists(di, dst->*img.name)) quietly(di, {"image", "delete", dst->*img.name});
            const char *cget[] = {from, "cget", "-data"};
            // An image that cannot be read or recreated is skipped; the copy as a whole still
            // succeeds.
            if (TSevalWords(si, 1, 3, cget) != TCL_OK) continue;
            // Copied out of the interpreter, because the reset that follows invalidates the result
            // string.
            std::string data = Tcl_GetStringResult(si);
            Tcl_ResetResult(si);
            const char *create[] = {"image", "create", "photo", "-format", "gif", "-data", data.c_str()};
            if (TSevalWords(di, 1, 7, create) != TCL_OK) continue;
            // "image create" returns the name it generated, which is the one valid in the
            // destination's interpreter.
            copyText(&(dst->*img.name), Tcl_GetStringResult(di));
            Tcl_ResetResult(di);
        }
    }
    // Run state starts over in the copy. Clearing the file name as well means that a save without
    // a name goes to a fresh temporary file and does not overwrite the source's file.
    dst->selected = 0;
    dst->pid = 0;
    dst->initstatus = 0;
    dst->seqstatus = 0;
    free(dst->filename);
    dst->filename = nullptr;
    TSsetIconImagePair(dst);
    return 1;
}

int Tcl_ToolCmd(void *, Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 2) {
        Tcl_ErrorResult(ip, "missing subcommand for", argv[0], nullptr);
        return TCL_ERROR;
    }
    const std::string sub = argv[1];
    const std::string cmd = argv[0];
    // list and load come first because they take no tool handle; the subcommands below need one.
    if (sub == "list") {
        Tcl_ResetResult(ip);
        return Tcl_DumpHandles(ip, globcontrol.tclthash, argc > 2 ? argv[2] : nullptr);
    }
    if (sub == "load") {
        if (argc != 3) return usage(ip, cmd + " load filename");
        return loadTool(ip, argv[2]);
    }
    // Checked before the argument count and the handle, so a misspelled subcommand is reported as
    // such. A name added here also needs its own branch below: whatever no branch catches runs as
    // dbwrite.
    static const char *const kSubs[] = {"get",   "set",   "getparam", "getparameter", "setparam", "setparameter", "highlight",
                                        "menuupdate", "save", "flush",    "clean",        "delete",   "dbwrite"};
    bool known = false;
    for (const char *s : kSubs) known = known || sub == s;
    if (!known) {
        Tcl_ErrorResult(ip, "unrecognized subcommand \"", argv[1], "\":", argv[0], argv[1], nullptr);
        return TCL_ERROR;
    }
    if (argc < 3) return usage(ip, cmd + " subcommand handle ?args?");
    auto *t = static_cast<ToolInfoP>(TShandleLookup(globcontrol.tclthash, argv[2]));
    if (!t) {
        Tcl_ErrorResult(ip, "illegal tool handle \"", argv[2], "\":", argv[0], argv[1], argv[2], nullptr);
        return TCL_ERROR;
    }
    const std::string head = cmd + " " + sub + " " + argv[2];
    if (sub == "get") {
        if (argc != 4) return usage(ip, head + " attribute");
        return getAttribute(ip, t, argv);
    }
    if (sub == "set") {
        // Command, subcommand, handle and whole pairs make an odd count of at least 5: "tool set
        // tool0 actionflush 1" has 5 words, while a missing value gives an even count and is
        // refused.
        if (argc < 5 || argc % 2 == 0) return usage(ip, head + " attribute value ...");
        return setAttributes(ip, t, argc, argv);
    }
    if (sub == "getparam" || sub == "getparameter")
        return TSgetListParameter(ip, "toolhandle", argc, argv, &t->parameters, nullptr) ? TCL_OK : TCL_ERROR;
    if (sub == "setparam" || sub == "setparameter") {
        // Works directly on the same parameter text that get and set reach as "parameters".
        if (!TSsetListParameter(ip, "toolhandle", argc, argv, &t->parameters)) return TCL_ERROR;
        Tcl_ResetResult(ip);
        return TCL_OK;
    }
    if (sub == "highlight") {
        TShighlightIcon(t, 1);
        Tcl_ResetResult(ip);
        return TCL_OK;
    }
    if (sub == "menuupdate") {
        TSpossibleToolPanelUpdate(t);
        Tcl_ResetResult(ip);
        return TCL_OK;
    }
    if (sub == "save") {
        if (argc > 4) return usage(ip, head + " ?filename?", true);
        return saveTool(ip, t, argc == 4 ? argv[3] : nullptr);
    }
    if (sub == "flush") {
        if (argc > 5) return usage(ip, head + " [left|right|down] [sequence]");
        const char *dir = argc > 3 ? argv[3] : "down";
        // Only the beginning is compared, so "leftqueue" passes as left, while a shortened "le" is
        // refused.
        if (std::strncmp(dir, "down", 4) != 0 && std::strncmp(dir, "left", 4) != 0 && std::strncmp(dir, "right", 5) != 0)
            return fail(ip, "illegal flush: should be \"" + head + " [left|right|down]\"");
        // the tool downstream is found by the workbench: in this build there is none to flush into
        if (argc == 5 && std::strcmp(argv[4], "sequence") == 0) {
            // Sequence mode brackets the flush with an initialization and an end step; if the
            // initialization fails, neither the flush nor the end step runs.
            if (!TSinitSequence(t)) return fail(ip, "sequence init failed");
            TSflushTool(t);
            TSendSequence(t);
        } else {
            TSflushTool(t);
        }
        Tcl_ResetResult(ip);
        return TCL_OK;
    }
    if (sub == "clean" || sub == "delete") {
        if (argc != 3) return usage(ip, cmd + " " + sub + " handle");
        // Cleanup needs a live record, so it precedes the destruction. After a delete, t is
        // dangling and must not be used again.
        TScleanupTool(t);
        if (sub == "delete") TSdestroyToolInfo(t);
        Tcl_ResetResult(ip);
        return TCL_OK;
    }
    // dbwrite
    if (argc != 4) return usage(ip, head + " dbhandle");
    // On null the error message is already in the interpreter, so it is passed on unchanged.
    dbinfo *db = TSopenDbHandleForWrite(ip, argv[3]);
    if (!db) return TCL_ERROR;
    if (!TSwriteToolToDatabase(t, db)) return fail(ip, "tool database write failed");
    Tcl_ResetResult(ip);
    return TCL_OK;
}

}  // extern "C"
