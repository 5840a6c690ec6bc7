// Tcl procedures as data: procedures read from and written to definition files, rendered for the
// database, sent and received in XDR, moved between interpreters, and the computation of a
// property by a Tcl procedure in the definition's own interpreter.
//
// Procedures that arrive from an origin whose code is not trusted are never evaluated: they are
// kept as text (name, argument list, body) in an inert store, from which the definition writers
// and the XDR encoder take them when no interpreter defines the name, so such definitions are
// written and passed on whole. Definitions carrying such code are marked PSTAT_CODE_UNTRUSTED and
// are not computed.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tsinterface.h"

namespace {

constexpr const char *kSeparators = " \t\n\r\v,:;"; /* of procedure lists */
constexpr int kMaxListedProcs = 4096;
// A caller's buffer for a decoded procedure list holds this many bytes.
constexpr size_t kListBuffer = 1024;

struct ProcText {
    std::string args;  // the argument list as TSgetTclProcedureArgs writes it
    std::string body;
};

std::map<std::string, ProcText> &inertStore() {
    static auto *store = new std::map<std::string, ProcText>;
    return *store;
}

// Procedures defined in the main interpreter by decoding; only these are deleted when a decoded
// list is freed.
std::set<std::string> &decodedProcs() {
    static auto *names = new std::set<std::string>;
    return *names;
}

// The procedures copied into slaves: for each slave and name, the main interpreter's procedure
// (its command's client data) that was copied.
std::map<std::pair<Tcl_Interp *, std::string>, ClientData> &copiedProcs() {
    static auto *copies = new std::map<std::pair<Tcl_Interp *, std::string>, ClientData>;
    return *copies;
}

// Slaves whose command trace a computation switched on.
std::set<Tcl_Interp *> &tracedSlaves() {
    static auto *slaves = new std::set<Tcl_Interp *>;
    return *slaves;
}


// Runs words in an interpreter at global level and gives the result text; the interpreter's own
// result is left as it was.
bool query(Tcl_Interp *ip, std::initializer_list<const char *> words, std::string *out) {
    Tcl_Obj *saved = Tcl_GetObjResult(ip);
    Tcl_IncrRefCount(saved);
    std::vector<const char *> w(words);
    int rc = TSevalWords(ip, 1, static_cast<int>(w.size()), w.data());
    if (rc == TCL_OK && out) *out = Tcl_GetStringResult(ip);
    Tcl_SetObjResult(ip, saved);
    Tcl_DecrRefCount(saved);
    return rc == TCL_OK;
}

// The argument list of a procedure: one element per argument, {name default} for one with a default.
bool procArgs(Tcl_Interp *ip, const char *name, std::string *out) {
    std::string names;
    if (!ip || !name || !*name || !query(ip, {"info", "args", name}, &names)) return false;
    int n = 0;
    const char **args = nullptr;
    if (Tcl_SplitList(nullptr, names.c_str(), &n, &args) != TCL_OK) return false;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    static const char kVar[] = "::__kvor_proc_default";
    for (int i = 0; i < n; ++i) {
        std::string has;
        if (query(ip, {"info", "default", name, args[i], kVar}, &has) && has == "1") {
            const char *def = Tcl_GetVar(ip, kVar, TCL_GLOBAL_ONLY);
            Tcl_DStringStartSublist(&ds);
            Tcl_DStringAppendElement(&ds, args[i]);
            Tcl_DStringAppendElement(&ds, def ? def : "");
            Tcl_DStringEndSublist(&ds);
        } else {
            Tcl_DStringAppendElement(&ds, args[i]);
        }
    }
    Tcl_UnsetVar(ip, kVar, TCL_GLOBAL_ONLY);
    Tcl_Free(reinterpret_cast<char *>(args));
    *out = Tcl_DStringValue(&ds);
    Tcl_DStringFree(&ds);
    return true;
}

bool procText(Tcl_Interp *ip, const char *name, ProcText *out) {
    return procArgs(ip, name, &out->args) && query(ip, {"info", "body", name}, &out->body);
}

// A procedure for the writers: the record's interpreter, the main interpreter, then the inert store.
bool findProc(Tcl_Interp *first, const char *name, ProcText *out) {
    if (first && procText(first, name, out)) return true;
    if (globcontrol.tclip && first != globcontrol.tclip && procText(globcontrol.tclip, name, out)) return true;
    auto it = inertStore().find(name ? name : "");
    if (it == inertStore().end()) return false;
    *out = it->second;
    return true;
}

// Defines a procedure from its parts, each part one word (nothing in them is parsed as script).
bool defineProc(Tcl_Interp *ip, const std::string &name, const std::string &args, const std::string &body) {
    const char *words[] = {"proc", name.c_str(), args.c_str(), body.c_str()};
    return query(ip, {words[0], words[1], words[2], words[3]}, nullptr);
}

// An argument list in the form TSgetTclProcedureArgs gives (one canonical list); false when the text
// is no list.
bool canonicalArgs(const char *text, std::string *out) {
    int n = 0;
    const char **elements = nullptr;
    if (Tcl_SplitList(nullptr, text, &n, &elements) != TCL_OK) return false;
    char *merged = Tcl_Merge(n, elements);
    *out = merged;
    Tcl_Free(merged);
    Tcl_Free(reinterpret_cast<char *>(elements));
    return true;
}

// Whether text can stand between braces as one word (what definition files and the database
// texts hold): braces balanced, no backslash at its end.
bool braceSafe(const std::string &text) {
    std::string braced = "{" + text + "}";
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(nullptr, braced.c_str(), &n, &words) != TCL_OK) return false;
    bool ok = n == 1 && text == words[0];
    Tcl_Free(reinterpret_cast<char *>(words));
    return ok;
}

// Keeps a procedure as inert text; false when the argument list is no list or a part cannot be
// written back between braces.
bool keepInert(const char *name, const char *args, const char *body) {
    std::string canonical;
    if (!name || !*name || !canonicalArgs(args, &canonical) || !braceSafe(canonical) || !braceSafe(body ? body : ""))
        return false;
    inertStore()[name] = {canonical, body ? body : ""};
    return true;
}

// Keeps a "proc name args body" command as inert text; false when the text is no such command.
bool storeInert(const std::string &command) {
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(nullptr, command.c_str(), &n, &words) != TCL_OK) return false;
    bool ok = n == 4 && std::strcmp(words[0], "proc") == 0 && keepInert(words[1], words[2], words[3]);
    Tcl_Free(reinterpret_cast<char *>(words));
    return ok;
}

// A procedure name as one word of a command.
std::string nameWord(const std::string &name) {
    const char *element = name.c_str();
    char *merged = Tcl_Merge(1, &element);
    std::string out = merged;
    Tcl_Free(merged);
    return out;
}

// The text of one procedure as definition files hold it: its body between braces, line by line, or
// as one quoted word on one line when its braces do not balance.
std::string procedureFileText(const std::string &name, const ProcText &p, int indent, int *lines) {
    const std::string tabs(indent > 0 ? indent : 0, '\t');
    if (!braceSafe(p.body)) {
        if (lines) *lines = 1;
        return tabs + "proc " + nameWord(name) + " { " + p.args + " } " + nameWord(p.body) + "\n";
    }
    std::string out = tabs + "proc " + nameWord(name) + " { " + p.args + " } {\n";
    int n = 1;
    std::string body = p.body;
    // the line end after the opening brace stands for the body's leading one
    if (!body.empty() && body.front() == '\n') body.erase(0, 1);
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (!body.empty()) {
        out += tabs;
        for (char c : body) {
            if (c == '\v' || c == '\r') {
                out += "\\\n" + tabs;
                ++n;
            } else if (c == '\n') {
                out += "\n" + tabs;
                ++n;
            } else {
                out += c;
            }
        }
        out += "\n";
        ++n;
    }
    out += tabs + "}\n";
    ++n;
    if (lines) *lines = n;
    return out;
}

// Reads one command of a definition file as TSreadTclProcedureFromFile does; false at the end of
// the file before the command was complete.
bool readCommand(FILE *fp, int *linecount, std::string *command) {
    int length = 0;
    char *line = fgetline(fp, &length);
    if (!line) return false;
    if (linecount) ++*linecount;
    size_t indent = std::strspn(line, " \t");
    std::string text = line + indent;
    // the opening line keeps its line end: it stands for the body's leading one
    if (text.empty() || text.back() != '\n') text += '\n';
    for (;;) {
        if (Tcl_CommandComplete(text.c_str())) break;
        line = fgetline(fp, &length);
        if (!line) return false;
        if (linecount) ++*linecount;
        size_t lead = std::strspn(line, " \t");
        line += std::min(lead, indent);
        TSconvertBackslashNewlineToVtab(line);
        text += line;
    }
    *command = text;
    return true;
}

bool blank(const char *s) {
    for (; s && *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

// The handle by which a Tcl procedure addresses the object of a computation.
std::string handleFor(EnsP ep, PropAccessP pac) {
    ChemobjP father = pac && pac->ctl ? pac->ctl->father : nullptr;
    if (pac && pac->ps && father) {
        if (pac->ps->pattach == P_DATASET) return reinterpret_cast<DatasetP>(father)->handle;
        if (pac->ps->pattach == P_FILEDATA) return reinterpret_cast<MolfileP>(father)->handle;
    }
    if (ep) return ep->handle;
    return "";
}

void reportMain(const std::string &text) {
    if (globcontrol.tclip) Tcl_SetObjResult(globcontrol.tclip, Tcl_NewStringObj(text.c_str(), -1));
}

}  // namespace

extern "C" {

char *TSgetTclProcedureArgs(Tcl_DString *ds, const char *proc) {
    std::string args;
    if (globcontrol.tclip && procArgs(globcontrol.tclip, proc, &args)) Tcl_DStringAppend(ds, args.c_str(), -1);
    return Tcl_DStringValue(ds);
}

char *TSconvertBackslashNewlineToVtab(char *text) {
    if (!text) return text;
    char *out = text;
    for (const char *p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == '\n') {
            *out++ = '\v';
            ++p;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
    return text;
}

int TSreadTclProcedureFromFile(InterpreterInfo *ii, FILE *fp, int *linecount) {
    if (!fp) return 0;
    Tcl_Interp *ip = globcontrol.tclip;
    if (ii) {
        if (!ii->ptr && !TSsetInterpreterLevel(ii, INTERP_TYPE_TCL, INTERP_BASIC, nullptr)) return 0;
        ip = static_cast<Tcl_Interp *>(ii->ptr);
    }
    std::string command;
    if (!readCommand(fp, linecount, &command) || !ip) return 0;
    Tcl_Obj *saved = Tcl_GetObjResult(ip);
    Tcl_IncrRefCount(saved);
    int rc = Tcl_EvalEx(ip, command.c_str(), -1, TCL_EVAL_GLOBAL);
    Tcl_SetObjResult(ip, saved);
    Tcl_DecrRefCount(saved);
    return rc == TCL_OK ? 1 : 0;
}

int TSstoreTclProcedureFromFile(FILE *fp, int *linecount) {
    std::string command;
    if (!fp || !readCommand(fp, linecount, &command)) return 0;
    storeInert(command);
    return 1;
}

int TSinertTclProcedureKnown(const char *name) { return name && inertStore().count(name) ? 1 : 0; }

int TSwriteTclProcedureFrom(Tcl_Interp *interp, FILE *fp, const char *name, int indent, int *linecount) {
    if (!fp || !name) return 0;
    ProcText p;
    if (!findProc(interp, name, &p)) return 0;
    int lines = 0;
    std::string text = procedureFileText(name, p, indent, &lines);
    if (std::fputs(text.c_str(), fp) == EOF) return 0;
    if (linecount) *linecount += lines;
    return 1;
}

int TSwriteTclProcedure(FILE *fp, const char *name, int indent, int *linecount) {
    ProcText p;
    if (!fp || !name || !globcontrol.tclip || !procText(globcontrol.tclip, name, &p)) return 0;
    int lines = 0;
    std::string text = procedureFileText(name, p, indent, &lines);
    if (std::fputs(text.c_str(), fp) == EOF) return 0;
    if (linecount) *linecount += lines;
    return 1;
}

namespace {

// Appends the text of a procedure as the database keeps it (escaped for a string literal when
// asked): the procedure of ip, else of the main interpreter. False when neither defines it.
bool appendProcText(Tcl_DString *ds, Tcl_Interp *ip, const char *name, int escape) {
    ProcText p;
    if (!ds || !name) return false;
    const bool found = (ip && procText(ip, name, &p)) ||
                       (globcontrol.tclip && ip != globcontrol.tclip && procText(globcontrol.tclip, name, &p));
    if (!found) return false;
    std::string body;
    for (char c : p.body) {
        if (c == '\v' || c == '\r') {
            body += escape ? "\\\\\\n" : "\\\n";
        } else if (!escape) {
            body += c;
        } else if (c == '\t') {
            body += "\\t";
        } else if (c == '\n') {
            body += "\\n";
        } else if (c == '"' || c == '\'' || c == '\\') {
            body += '\\';
            body += c;
        } else {
            body += c;
        }
    }
    std::string text = "proc " + nameWord(name) + " { " + p.args + " } { " + body + " }";
    Tcl_DStringAppend(ds, text.c_str(), -1);
    return true;
}

char *procedureDump(Tcl_DString *ds, Tcl_Interp *ip, int escape, int count, va_list ap) {
    Tcl_DStringInit(ds);
    for (int i = 0; i < count; ++i) {
        const char *list = va_arg(ap, const char *);
        for (const std::string &name : TSsplitNameList(list)) {
            if (!appendProcText(ds, ip, name.c_str(), escape)) continue;
            Tcl_DStringAppend(ds, escape ? "\\n" : "\n", -1);
        }
    }
    return Tcl_DStringValue(ds);
}

}  // namespace

char *TStclProcToPostgresString(Tcl_DString *ds, const char *name, int escape) {
    if (!globcontrol.tclip || !appendProcText(ds, globcontrol.tclip, name, escape)) return nullptr;
    return Tcl_DStringValue(ds);
}

char *TSgetTclProcedureDump(Tcl_DString *ds, int escape, int count, ...) {
    va_list ap;
    va_start(ap, count);
    char *text = procedureDump(ds, globcontrol.tclip, escape, count, ap);
    va_end(ap);
    return text;
}

/* Procedures are looked up in ip first (a tool's own interpreter), then in the main interpreter. */
char *TSgetTclProcedureDumpFrom(Tcl_DString *ds, Tcl_Interp *ip, int escape, int count, ...) {
    va_list ap;
    va_start(ap, count);
    char *text = procedureDump(ds, ip ? ip : globcontrol.tclip, escape, count, ap);
    va_end(ap);
    return text;
}

bool_t xdr_tclproc(XDR *xdrs, char **name) {
    if (!xdrs || !name) return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        if (*name && decodedProcs().erase(*name) && globcontrol.tclip) {
            std::string n = std::string("::") + *name;
            Tcl_DeleteCommand(globcontrol.tclip, n.c_str());
        }
        free(*name);
        *name = nullptr;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        ProcText p;
        bool_t known = *name && findProc(nullptr, *name, &p) ? TRUE : FALSE;
        if (!xdr_zstring(xdrs, name) || !xdr_bool(xdrs, &known)) return FALSE;
        if (!known) return TRUE;
        char *args = p.args.data(), *body = p.body.data();
        return xdr_string(xdrs, &args, ~0u) && xdr_string(xdrs, &body, ~0u);
    }
    char *decoded = nullptr;
    bool_t known = FALSE;
    if (!xdr_zstring(xdrs, &decoded) || !xdr_bool(xdrs, &known)) {
        free(decoded);
        return FALSE;
    }
    bool_t ok = TRUE;
    if (known) {
        char *args = nullptr, *body = nullptr;
        ok = xdr_string(xdrs, &args, ~0u) && xdr_string(xdrs, &body, ~0u);
        if (ok && decoded && *decoded) {
            if (TSdefinitionCodeTrusted(1) && globcontrol.tclip) {
                // a procedure that could not be written back between braces is not taken
                ok = braceSafe(args) && braceSafe(body) && defineProc(globcontrol.tclip, decoded, args, body);
                if (ok) decodedProcs().insert(decoded);
            } else {
                keepInert(decoded, args, body);
            }
        }
        free(args);
        free(body);
    }
    if (*name) {
        strnzcpy(*name, decoded ? decoded : "", TS_XDR_NAMEBUF);
        free(decoded);
    } else {
        *name = decoded;
    }
    return ok;
}

bool_t xdr_tclproclist(XDR *xdrs, char **list) {
    if (!xdrs || !list) return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        for (std::string &n : TSsplitNameList(*list)) {
            char *copy = strdup(n.c_str());
            xdr_tclproc(xdrs, &copy);
        }
        free(*list);
        *list = nullptr;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        std::vector<std::string> names = TSsplitNameList(*list);
        int count = static_cast<int>(names.size());
        if (!xdr_int(xdrs, &count)) return FALSE;
        for (std::string &n : names) {
            char *np = n.data();
            if (!xdr_tclproc(xdrs, &np)) return FALSE;
        }
        return TRUE;
    }
    int count = 0;
    if (!xdr_int(xdrs, &count) || count < 0 || count > kMaxListedProcs) return FALSE;
    std::string joined;
    for (int i = 0; i < count; ++i) {
        char *n = nullptr;
        if (!xdr_tclproc(xdrs, &n)) {
            free(n);
            return FALSE;
        }
        if (n && *n) joined += (joined.empty() ? "" : " ") + std::string(n);
        free(n);
    }
    if (*list)
        strnzcpy(*list, joined.c_str(), kListBuffer);
    else
        *list = joined.empty() ? nullptr : strdup(joined.c_str());
    return TRUE;
}

int TSmoveProcedure(Tcl_Interp *target, Tcl_Interp *source, const char *name) {
    if (!target || !source || blank(name)) return 0;
    ProcText p;
    if (!procText(source, name, &p)) return 0;
    if (!defineProc(target, name, p.args, p.body)) return 0;
    return Tcl_CreateAlias(source, name, target, name, 0, nullptr) == TCL_OK ? 1 : 0;
}

int TScomputePropWithTclScript(EnsP ep, ChemobjP second, PropAccessP pac, unsigned int flags) {
    PropStaticP ps = pac ? pac->ps : nullptr;
    Tcl_Interp *mainip = globcontrol.tclip;
    if (!ps || !mainip) return 0;
    const char *defname = ps->bio.name ? ps->bio.name : "?";
    if (ps->pstatus & PSTAT_CODE_UNTRUSTED) {
        reportMain(std::string("Code of property ") + defname + " from an untrusted origin is not run");
        return 0;
    }
    std::string first = handleFor(ep, pac);
    std::string other;
    if (second) {
        auto *sp = reinterpret_cast<EnsP>(second->control ? second->control->father : nullptr);
        other = sp ? sp->handle : "";
    }
    if (flags & PCF_RELOAD) ps->pstatus &= ~(PSTAT_LIB_LOADED | PSTAT_SCRIPT_LOADED);
    struct Load {
        char *file;
        LoadOrigin origin;
        uint32_t mark;
    } loads[] = {{ps->pfunclib, LOAD_LIB, PSTAT_LIB_LOADED}, {ps->pfuncsfile, LOAD_SCRIPT, PSTAT_SCRIPT_LOADED}};
    for (const Load &l : loads) {
        if (blank(l.file) || (ps->pstatus & l.mark)) continue;
        char buf[4096];
        const char *path = script_autoload(l.file, buf);
        if (TSloadDynamic(&ps->dload, nullptr, path ? path : l.file, l.origin, 0) != LOAD_TCLSCRIPT) return 0;
        ps->pstatus |= l.mark;
    }
    const char *proctext = second ? ps->mfuncname : ps->pfuncname;
    if (blank(proctext)) return 0;
    std::string slavename = defname;
    if (ps->instance > 1) slavename += "#" + std::to_string(ps->instance);
    if (!TSsetInterpreterLevel(&ps->ipinfo, INTERP_TYPE_TCL, INTERP_BASIC, slavename.c_str()) || !ps->ipinfo.ptr)
        return 0;
    auto *slave = static_cast<Tcl_Interp *>(ps->ipinfo.ptr);
    const char *p = proctext + std::strspn(proctext, kSeparators);
    std::string name(p, std::min<size_t>(std::strcspn(p, kSeparators), 199));
    // Procedures of definition files live in the main interpreter: the slave gets the current text
    // of the procedure and of the helpers named after it (copied again when the main interpreter's
    // procedure was redefined since).
    ProcText inmain, inslave;
    for (const std::string &n : TSsplitNameList(proctext)) {
        Tcl_CmdInfo mi, si;
        if (!Tcl_GetCommandInfo(mainip, n.c_str(), &mi)) continue;
        auto key = std::make_pair(slave, n);
        auto it = copiedProcs().find(key);
        if (it != copiedProcs().end() && it->second == mi.objClientData && Tcl_GetCommandInfo(slave, n.c_str(), &si))
            continue;
        if (!procText(mainip, n.c_str(), &inmain)) continue;
        if (defineProc(slave, n, inmain.args, inmain.body)) copiedProcs()[key] = mi.objClientData;
    }
    std::string known;
    Tcl_CmdInfo found;
    if (!Tcl_GetCommandInfo(slave, name.c_str(), &found) &&
        !(query(slave, {"auto_load", name.c_str()}, &known) && atob(known.c_str()))) {
        reportMain(std::string("Undefined function: ") + proctext);
        return 0;
    }
    std::string command = name + " " + first;
    if (second) command += " " + other;
    // the command trace is switched for traced definitions (and off again where one switched it)
    const bool traced = ps->pflags & PFLAG_TRACE;
    const bool touch = traced || tracedSlaves().count(slave);
    int previous = touch ? TSsetTclTraceLevel(slave, traced ? 1 : 0) : 0;
    if (traced) tracedSlaves().insert(slave);
    Tcl_Obj *cmd = TScacheTclCommand(command.c_str());
    Tcl_IncrRefCount(cmd);
    int rc = Tcl_EvalObjEx(slave, cmd, 0);
    Tcl_DecrRefCount(cmd);
    if (touch) {
        TSsetTclTraceLevel(slave, previous > 0 ? previous : 0);
        if (previous <= 0) tracedSlaves().erase(slave);
    }
    if (rc != TCL_OK && rc != TCL_RETURN) {
        std::string why = Tcl_GetStringResult(slave);
        Tcl_ErrorResult(mainip, "Error in Tcl function", name.c_str(), ":", why.c_str(), nullptr);
        return 0;
    }
    return 1;
}

}  // extern "C"
