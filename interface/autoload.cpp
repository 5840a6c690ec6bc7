// Autoload entry points the core calls: searches of the configured path lists for definition files,
// scripts, modules, sources and data; and the hooks of a graphical host, which do nothing here.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tsextcmd.h"
#include "tsinterface.h"

namespace {

// Buffers handed to the path searches hold a full path.
constexpr size_t kPathBuf = PATH_MAX;

// Callback for TSscanAutoPath that accepts a candidate when return_filename yields a non-null
// result. The buffer passed to the scan arrives as result; the four untyped arguments are not
// needed.
int copyPath(const char *element, const char *path, char *result, void *, void *, void *, void *) {
    return return_filename(element, path, result) != nullptr;
}

// Reads the definition itself instead of reporting its path. The untyped arguments must match what
// prop_autoload passes: a C string as name and the address of a PropStaticP as out. Each call
// overwrites *out, with null when the read fails.
int readPropFile(const char *element, const char *path, char *, void *name, void *out, void *, void *) {
    PropStaticP ps = TSautoReadPropDescFile(element, path, static_cast<const char *>(name));
    *static_cast<PropStaticP *>(out) = ps;
    return ps != nullptr;
}

// Works like readPropFile, but out must be the address of a PropFilterP, so the two callbacks
// cannot be swapped between their callers.
int readFilterFile(const char *element, const char *path, char *, void *name, void *out, void *, void *) {
    PropFilterP pf = TSautoReadFilterDescFile(element, path, static_cast<const char *>(name));
    *static_cast<PropFilterP *>(out) = pf;
    return pf != nullptr;
}

// Common body of the searches that return a path. The result is buf itself or null, so nothing is
// allocated, and buf must have room for a full path of kPathBuf bytes.
char *searchPath(const char *list, const char *name, const char *s1, const char *s2, const char *s3, char *buf) {
    if (!name || !buf) return nullptr;
    // Emptied first so that the last test sees a path written by this scan and not old contents.
    buf[0] = '\0';
    if (!TSscanAutoPath(list, name, s1, s2, s3, nullptr, copyPath, buf, nullptr, nullptr, nullptr, nullptr)) return nullptr;
    return buf[0] ? buf : nullptr;
}

// The slot must not be negative, as only the upper bound is tested. An empty suffix is turned into
// null, which is how the searches mark an unused suffix.
const char *firstSuffix(int slot) {
    if (slot >= FILETAB_SIZE || !filetab[slot].bio.name) return nullptr;
    const char *s = filetab[slot].suftyp[0].suffix;
    return s && *s ? s : nullptr;
}

}  // namespace

extern "C" {

struct pstatic *prop_autoload(const char *name) {
    PropStaticP found = nullptr;
    if (!name) return nullptr;
    char scratch[kPathBuf];
    // The scan's own result is ignored because readPropFile leaves the definition in found, which
    // stays null if the callback is not reached. The const_cast only fits the untyped argument;
    // the callback turns it back to const.
    TSscanAutoPath(globcontrol.prop_autopath, name, "prp", nullptr, nullptr, nullptr, readPropFile, scratch,
                   const_cast<char *>(name), &found, nullptr, nullptr);
    return found;
}

struct PropFilter *filter_autoload(const char *name) {
    PropFilterP found = nullptr;
    if (!name) return nullptr;
    char scratch[kPathBuf];
    TSscanAutoPath(globcontrol.filter_autopath, name, "fil", nullptr, nullptr, nullptr, readFilterFile, scratch,
                   const_cast<char *>(name), &found, nullptr, nullptr);
    return found;
}

char *script_autoload(const char *name, char *buf) {
    return searchPath(globcontrol.script_autopath, name, "tk", "tcl", nullptr, buf);
}
// This search and the next three offer the same suffixes and differ only in the configured path
// list.
char *obj_autoload(const char *name, char *buf) {
    return searchPath(globcontrol.obj_autopath, name, "so", "o", "a", buf);
}
char *filex_autoload(const char *name, char *buf) {
    return searchPath(globcontrol.filex_autopath, name, "so", "o", "a", buf);
}
char *TSautoloadTypeExtension(const char *name, char *buf) {
    return searchPath(globcontrol.typex_autopath, name, "so", "o", "a", buf);
}
char *cmdx_autoload(const char *name, char *buf) {
    return searchPath(globcontrol.cmdx_autopath, name, "so", "o", "a", buf);
}
char *auxdata_autoload(const char *name, char *buf) {
    return searchPath(globcontrol.auxdata_autopath, name, nullptr, nullptr, nullptr, buf);
}
char *testdata_autoload(const char *name, char *buf) {
    return searchPath(globcontrol.testdata_autopath, name, firstSuffix(FILE_TBIN), firstSuffix(FILE_TASCII),
                      firstSuffix(FILE_RVL), buf);
}
// Searches the configured list extended by the directories in PATH. Either may be missing: a null
// list counts as empty, and an unset PATH adds nothing.
char *exec_autoload(const char *name, char *buf) {
    std::string list = globcontrol.exec_autopath ? globcontrol.exec_autopath : "";
    if (const char *path = std::getenv("PATH")) {
        // search lists are separated by white space, PATH by colons
        std::string dirs = path;
        for (char &c : dirs)
            if (c == ':') c = ' ';
        // Without this blank the last configured directory and the first one of PATH would join
        // into one name.
        list += " ";
        list += dirs;
    }
    return searchPath(list.c_str(), name, nullptr, nullptr, nullptr, buf);
}
// The language decides the order in which suffixes are offered: "f" gives f, c, cc. An unlisted
// language becomes the only suffix, and a null or empty one gives none.
char *source_autoload(const char *name, const char *language, char *buf) {
    const char *s[3] = {nullptr, nullptr, nullptr};
    if (language && *language) {
        std::string l = language;
        if (l == "c") s[0] = "c", s[1] = "f", s[2] = "cc";
        else if (l == "f") s[0] = "f", s[1] = "c", s[2] = "cc";
        else if (l == "cc") s[0] = "cc", s[1] = "c", s[2] = "f";
        else if (l == "tcl") s[0] = "tcl", s[1] = "tk";
        else if (l == "tk") s[0] = "tk", s[1] = "tcl";
        else s[0] = language;
    }
    return searchPath(globcontrol.source_autopath, name, s[0], s[1], s[2], buf);
}

}  // extern "C"

// A name that is a readable regular file as it stands is taken before the search function is
// asked. The caller's buf must hold kPathBuf bytes.
char *TSfindExtensionFile(const char *name, char *(*search)(const char *, char *), char *buf) {
    if (!name || !*name || !buf) return nullptr;
    struct stat st;
    // The regular file test keeps a directory of the same name from being taken.
    if (::stat(name, &st) == 0 && S_ISREG(st.st_mode) && access(name, R_OK) == 0) {
        std::snprintf(buf, kPathBuf, "%s", name);
        return buf;
    }
    return search(name, buf);
}

// Reduces the path to its bare name and looks for a source file, C first. "/usr/lib/foo.so.1"
// loses its directory, then all from the first dot on, and "foo" is searched.
char *TSextensionSourceFile(const std::string &path) {
    std::string base = path;
    size_t slash = base.rfind('/');
    if (slash != std::string::npos) base.erase(0, slash + 1);
    size_t dot = base.find('.');
    if (dot != std::string::npos) base.erase(dot);
    char buf[kPathBuf];
    const char *found = source_autoload(base.c_str(), "c", buf);
    // The path found lies in the local buf, so a copy is returned, which the caller must free.
    return found ? strdup(found) : nullptr;
}

extern "C" {

int TSmoveEnsVisible(EnsP ep, ControlP list) {
    return TSrequeueChemobj(reinterpret_cast<ChemobjP>(ep), list, -1, globcontrol.tclerrfunc);
}

int newTcl_CdObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    // What Tcl's own cd does: the home directory without an argument, else the named directory.
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?dirName?");
        return 1;
    }
    Tcl_Obj *dir = objc == 2 ? objv[1] : Tcl_NewStringObj("~", 1);
    // A new Tcl object starts without references. Taking one here lets both the argument and the
    // new object be released alike, and keeps dir valid for the error message.
    Tcl_IncrRefCount(dir);
    int ok = Tcl_FSConvertToPathType(interp, dir) == TCL_OK && Tcl_FSChdir(dir) == 0;
    // Adds a message only if the conversion left none, so a more precise one is kept.
    if (!ok && objc <= 2 && Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0)
        Tcl_AppendResult(interp, "couldn't change working directory to \"", Tcl_GetString(dir), "\": ",
                         Tcl_PosixError(interp), nullptr);
    Tcl_DecrRefCount(dir);
    if (!ok) return 1;
    Tcl_ResetResult(interp);
    char cwd[PATH_MAX];
    // Records the directory as the system reports it, not as it was typed. If getcwd fails, the
    // former value stays and the command still succeeds.
    if (getcwd(cwd, sizeof cwd)) strrpl(&globcontrol.tclworkdir, cwd);
    return 0;
}

int Tcl_PropObjCmd(ClientData, Tcl_Interp *interp, int, const char **) {
    // TCL_STATIC suits a literal: Tcl neither copies nor frees it.
    Tcl_SetResult(interp, const_cast<char *>("property desktop objects not implemented"), TCL_STATIC);
    return 1;
}

void update_vtype_menu(void) {}
void update_ffmt_menu(void) {}
void propdesk_poss_update(void) {}
void db_poss_update(void) {}
void db_read_panel(void) {}
void db_set_icon(void) {}
void db_window_check(void) {}
int db_on_panel(void) { return 0; }
int TSwriteXPMIcon(FILE *, void *, int, const char *, int) { return 0; }
int TSwriteEnsConfiguration(FILE *, const char *, int, int, int) { return 0; }

}  // extern "C"
