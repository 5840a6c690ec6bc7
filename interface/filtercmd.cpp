// The filter command: the named filter definitions of the registry from scripts (list, inspect,
// create, change, delete, read and write them). It evaluates no filter itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "tsattach.h"
#include "tsdbhooks.h"
#include "tsinterface.h"

namespace {

// Colons separate the values and commas the names of one value. The same text serves for decoding
// and encoding, and the place of a group is its only link to the enum's number, so groups must
// stay in enum order. A new synonym may be added within a group.
constexpr const char *kOperators =
    "none:exact,equal,==,=,eq:smaller,less,<,lt:larger,more,bigger,>,gt:range:not,!=,<>,ne:bitset,flag,set:"
    "bitunset,unset:alternative,oneof,or,||,|:neither,noneof";
constexpr const char *kModes =
    "simple,standard:oneof:both,all:exactlyone,one:allatoms:someatoms:noatoms,noneatoms:diffatoms:allneighbors:"
    "someneighbors:noneighbors:diffneighbors";
constexpr const char *kAttributes =
    "author,checksum,comment,date,email,name,pubkey,showname,regid,signature,sigstatus,version,aliases,attachment,"
    "filename,flags,mode,operator,property,value1,value2,value3";

int fail(Tcl_Interp *ip, const std::string &msg) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(msg.c_str(), -1));
    return TCL_ERROR;
}

std::string quoted(const char *s) { return std::string("\"") + (s ? s : "") + "\""; }

// The first name of a keyword list such as "a,b:c".
std::string firstName(const char *list) {
    std::string s = list ? list : "";
    return s.substr(0, s.find_first_of(",:"));
}

// Null and empty text count as blank too. writeFilter relies on this: a filename that passes as
// not blank can be assigned to a string without a null check.
bool blank(const char *s) {
    for (; s && *s; ++s)
        if (!std::strchr(" \t\n\r\v", *s)) return false;
    return true;
}

// A value that the list does not cover gives an empty string, which the get subcommand then
// returns as it is.
std::string keyword(int value, const char *list) {
    char buf[64];
    return encode_enum(buf, sizeof buf, value, list, nullptr) ? buf : "";
}

// Looks the name up with autoloading on. On failure the message is already in the interpreter, so
// callers only have to return TCL_ERROR.
PropFilterP found(Tcl_Interp *ip, const char *name) {
    PropFilterP f = TSdecodeFilter(name, 1);
    if (!f) fail(ip, "no filter named " + quoted(name));
    return f;
}

int listFilters(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc > 3) return fail(ip, "wrong # args: should be \"filter list ?pattern?\"");
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < FILTERTAB_SIZE; ++i) {
        // A slot without a recognition text is treated as unused and left out.
        if (!filtertab[i].recog) continue;
        const std::string name = firstName(filtertab[i].recog);
        // Only the first name is compared with the pattern. A filter recognised as "heavy,hv" is
        // listed as "heavy", and the pattern "hv" does not find it.
        if (argc == 3 && !Tcl_StringMatch(name.c_str(), argv[2])) continue;
        Tcl_ListObjAppendElement(ip, out, Tcl_NewStringObj(name.c_str(), -1));
    }
    Tcl_SetObjResult(ip, out);
    return TCL_OK;
}

int getAttribute(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 4) return fail(ip, "wrong # args: should be \"filter get filtername itemname\"");
    PropFilterP f = found(ip, argv[2]);
    if (!f) return TCL_ERROR;
    // The biography gets the first look at the name and leaves the result itself when it knows it.
    // The names below are therefore reached only by what it turned down.
    if (TSgetBiographyAttribute(ip, &f->bio, argv[3])) return TCL_OK;
    const std::string a = argv[3];
    std::string v;
    if (a == "aliases") {
        v = f->recog ? f->recog : "";
    } else if (a == "attachment") {
        v = firstName(attachtab[f->fattach].recog);
    } else if (a == "filename") {
        v = f->filename ? f->filename : "";
    } else if (a == "flags") {
        const char *names[] = {"builtin", "converted", "dynamized"};
        // Bit 0 stands for the first name, bit 1 for the second and bit 2 for the third. Flags of
        // 5 (binary 101) give "builtin dynamized"; if none of the three bits is set the answer is
        // "none".
        for (int b = 0; b < 3; ++b)
            if (f->flags & (1u << b)) v += (v.empty() ? "" : " ") + std::string(names[b]);
        if (v.empty()) v = "none";
    } else if (a == "mode") {
        v = firstName(keyword(f->fmode, kModes).c_str());
    } else if (a == "operator") {
        v = firstName(keyword(f->foperator, kOperators).c_str());
    } else if (a == "property" || a == "prop") {
        // A filter without a property code has nothing to look up and reports an empty name.
        PropStaticP ps = f->fcode ? TSgetPropDefinition(f->fcode, 1) : nullptr;
        v = ps && ps->bio.name ? ps->bio.name : "";
    } else if (a == "value1" || a == "value") {
        v = f->string_fv1 ? f->string_fv1 : "";
    } else if (a == "value2") {
        v = f->string_fv2 ? f->string_fv2 : "";
    } else if (a == "value3") {
        v = f->string_fv3 ? f->string_fv3 : "";
    } else {
        return fail(ip, "unrecognized attribute: " + quoted(argv[3]) + " should be one of " + kAttributes);
    }
    Tcl_SetObjResult(ip, Tcl_NewStringObj(v.c_str(), -1));
    return TCL_OK;
}

// One item of set or create that is not a biography attribute.
int setOwn(Tcl_Interp *ip, PropFilterP f, const std::string &item, const char *value) {
    if (item == "property" || item == "prop") {
        // The lookup takes a name through its code parameter, hence the cast. What is stored is
        // the numeric id of the definition found, not the text pointer, which belongs to the
        // caller.
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(value), 1);
        if (!ps) return fail(ip, "unknown property " + quoted(value));
        f->fcode = ps->pid;
    } else if (item == "operator") {
        // A negative number means the word is in no group. It is tested before the cast, so the
        // filter keeps its old operator when the word is unknown; mode and attachment work the
        // same way.
        const int v = decode_int_enum(value, kOperators);
        if (v < 0) return fail(ip, "unknown operator " + quoted(value));
        f->foperator = static_cast<PropFilterType>(v);
    } else if (item == "mode") {
        const int v = decode_int_enum(value, kModes);
        if (v < 0) return fail(ip, "unknown mode " + quoted(value));
        f->fmode = static_cast<PropFilterMode>(v);
    } else if (item == "attachment") {
        const int v = TSdecodeAttachment(value, 1);
        if (v < 0) return fail(ip, "unknown attachment " + quoted(value));
        f->fattach = static_cast<PropAttachment>(v);
    } else if (item == "aliases") {
        stremptyrpl(&f->recog, value);
    } else if (item == "value1" || item == "value" || item == "value2" || item == "value3") {
        // The converted values were made from the old text, so they are dropped before it changes.
        // setFilter converts anew after the last item.
        TSfreeConvertedFilterValues(f);
        char **slot = item == "value2" ? &f->string_fv2 : item == "value3" ? &f->string_fv3 : &f->string_fv1;
        stremptyrpl(slot, value);
    } else {
        return fail(ip, "filter attribute " + quoted(item.c_str()) + " not recognized");
    }
    return TCL_OK;
}

// Serves both set and create. The words are "filter", the subcommand, the name and then pairs, so
// a proper call has an odd count: 3 with no item, 5 with one, 7 with two.
int setFilter(Tcl_Interp *ip, int argc, const char **argv, bool create) {
    if (argc < 3 || argc % 2 == 0) return fail(ip, "wrong # args: should be \"filter set name ?item value?\"");
    PropFilterP f = nullptr;
    if (create) {
        // Autoloading is off here, so create sees only what the table already holds. A name that
        // exists is no error: that definition is changed in place, as set would do.
        f = TSdecodeFilter(argv[2], 0);
        if (!f) {
            f = TSfindFreeFilterSlot();
            if (!f) return fail(ip, "filter table slots exhausted");
            TSdynamizeFilterDefinition(f);  // the slot owns its strings before it gets any
            // The new filter starts with the given name both as its biography name and as its
            // recognition text, the one that list and the aliases attribute read.
            stremptyrpl(&f->bio.name, argv[2]);
            stremptyrpl(&f->recog, argv[2]);
        }
    } else if (!(f = found(ip, argv[2]))) {
        return TCL_ERROR;
    }
    // A definition found in the table must own its strings as well before the items below replace
    // them.
    TSdynamizeFilterDefinition(f);
    for (int i = 3; i + 1 < argc; i += 2) {
        // Three outcomes: negative is an error whose message is already set, zero means the
        // biography does not know the item and setOwn gets it, and anything else means it was
        // stored. Items take effect one by one, so those before a failing item stay changed.
        const int bio = TSsetBiographyAttribute(ip, &f->bio, argv[i], argv[i + 1]);
        if (bio < 0) return TCL_ERROR;
        if (bio == 0 && setOwn(ip, f, argv[i], argv[i + 1]) != TCL_OK) return TCL_ERROR;
    }
    // Conversion waits until the last item is stored, so it works on the final property, operator
    // and values in whatever order the script gave them.
    if (!TSconvertFilter(f)) return fail(ip, "filter value conversion failed");
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// Shared by defined (autoload 0, only what is in the table) and available (autoload 1, which may
// load a definition). An unknown name is an answer of 0, not an error.
int lookup(Tcl_Interp *ip, int argc, const char **argv, int autoload) {
    if (argc != 3) return fail(ip, std::string("wrong # args: should be \"filter ") + argv[1] + " name\"");
    Tcl_SetObjResult(ip, Tcl_NewIntObj(TSdecodeFilter(argv[2], autoload) ? 1 : 0));
    return TCL_OK;
}

int deleteFilters(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 3) return fail(ip, "wrong # args: should be \"filter delete name\"");
    // Names are deleted from left to right and the first failure ends the command; the filters
    // before it are gone by then.
    for (int i = 2; i < argc; ++i)
        if (!TSdeleteFilter(argv[i])) return fail(ip, "failed to delete filter " + quoted(argv[i]));
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// Builds the message from the words actually typed, for example "filter write ?filename?" when the
// name is absent. It reads argv[1] unchecked, which the dispatcher's own count test allows.
std::string fileUsage(int argc, const char **argv) {
    std::string s = std::string("wrong #args: should be \"") + argv[0] + " " + argv[1];
    if (argc > 2) s += std::string(" ") + argv[2];
    return s + " ?filename?\"";
}

int writeFilter(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3 && argc != 4) return fail(ip, fileUsage(argc, argv));
    PropFilterP f = found(ip, argv[2]);
    if (!f) return TCL_ERROR;
    FILE *fp = nullptr;
    std::string path;
    if (argc == 4) {
        path = argv[3];
    } else if (!blank(f->filename)) {
        path = f->filename;
    } else {
        char *name = nullptr;
        // With neither a file argument nor a filename in the definition, a temporary file is made.
        // It comes already open, so the fopen further down is skipped.
        fp = TScreateTmpFile("wb", &name);
        if (!fp) return fail(ip, "could not open file \"\" for writing");
        path = name;
        std::free(f->filename);
        // The definition takes over the temporary name. A second "filter write" of the same filter
        // without a filename then finds it and writes to that file again.
        f->filename = name;
    }
    if (!fp) fp = std::fopen(path.c_str(), "w");
    if (!fp) return fail(ip, "could not open file " + quoted(path.c_str()) + " for writing");
    const bool good = TSwriteFilterToFile(f, fp) != 0;
    // The close stands first in the condition so that it happens even after a failed write. Its
    // own result counts too, because buffered data may reach the disk only at this point.
    if (std::fclose(fp) != 0 || !good) return fail(ip, "write error");
    Tcl_ResetResult(ip);
    return TCL_OK;
}

int dbwriteFilter(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 4) return fail(ip, "wrong # args: should be \"filter dbwrite property dbhandle\"");
    PropFilterP f = found(ip, argv[2]);
    if (!f) return TCL_ERROR;
    dbinfo *db = TSopenDbHandleForWrite(ip, argv[3]);
    if (!db) return TCL_ERROR;
    if (!TSwriteFilterToDatabase(db, f)) return TCL_ERROR;
    Tcl_ResetResult(ip);
    return TCL_OK;
}

int readFilters(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3) return fail(ip, "wrong #args: should be \"filter read filename\"");
    // The checks go from cheap to specific, each with its own message. The open further down is
    // still tested, since the file can disappear in between.
    if (access(argv[2], R_OK) != 0) return fail(ip, "file not found");
    if (!TSfileIsFilter(argv[2])) return fail(ip, "file is not a filter definition file");
    FILE *fp = std::fopen(argv[2], "r");
    if (!fp) return fail(ip, "file not found");
    const int n = TSreadFilterFile(fp, argv[2], globcontrol.tclerrfunc);
    std::fclose(fp);
    // The reader's return value is handed to the script unchanged; messages from the definitions
    // go through the error function passed to it.
    Tcl_SetObjResult(ip, Tcl_NewIntObj(n));
    return TCL_OK;
}

int loadFilter(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3 && argc != 4) return fail(ip, fileUsage(argc, argv));
    if (TSdecodeFilter(argv[2], 0)) {
        TSdeleteFilter(argv[2]);
    } else if (!TSfindFreeFilterSlot()) {
        return fail(ip, "filter table slots exhausted");
    }
    std::puts("nyi");
    Tcl_ResetResult(ip);
    return TCL_OK;
}

}  // namespace

extern "C" {

int Tcl_FilterCmd(ClientData, Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 2) return fail(ip, "wrong # args: should be \"filter subcommand ?args?\"");
    // Subcommands must be written out in full: "del" is not taken for "delete" and ends in the
    // message listing the valid words.
    const std::string sub = argv[1];
    if (sub == "list") return listFilters(ip, argc, argv);
    if (sub == "get") return getAttribute(ip, argc, argv);
    if (sub == "set") return setFilter(ip, argc, argv, false);
    if (sub == "create") return setFilter(ip, argc, argv, true);
    if (sub == "defined") return lookup(ip, argc, argv, 0);
    if (sub == "available") return lookup(ip, argc, argv, 1);
    if (sub == "delete") return deleteFilters(ip, argc, argv);
    if (sub == "write") return writeFilter(ip, argc, argv);
    if (sub == "dbwrite") return dbwriteFilter(ip, argc, argv);
    if (sub == "read") return readFilters(ip, argc, argv);
    if (sub == "load") return loadFilter(ip, argc, argv);
    return fail(ip, "unrecognized subcommand " + quoted(argv[1]) +
                        ", should be one of available,create,dbwrite,defined,delete,get,list,load,read,set,write");
}

}  // extern "C"
