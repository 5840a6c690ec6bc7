// The typex and filex commands: value-type and file-format modules loaded into the value-type and
// format tables, listed, described, stored and unloaded.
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

constexpr const char *kTypeFlags = "^none:multiline:vector";
constexpr const char *kTypeAttributes =
    "aliases,builtin,cmpops,elementsize,flags,history,id,isarray,official,object,pgarray,pgsingle,source";
constexpr const char *kFormatAttributes = "aliases,builtin,flags,id,history,mimetype,object,source,suffixes";




// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts blanks around the number and one "#" in front: "12" and " #12 " pass, while "", "-1" and
// "12a" do not.
bool isNumber(const char *s) {
    while (isspace(static_cast<unsigned char>(*s))) ++s;
    if (*s == '#') ++s;
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
    while (isdigit(static_cast<unsigned char>(*s))) ++s;
    while (isspace(static_cast<unsigned char>(*s))) ++s;
    return !*s;
}

// The module name of a type or format word: what follows its first "_", in lower case.
std::string moduleName(const char *word) {
    // Only the first underscore counts: "typex_My_Type" becomes "my_type". A word without one is
    // used whole.
    const char *u = std::strchr(word, '_');
    return lower(u ? u + 1 : word);
}

// Names of the set bits of a flag list, separated by blanks.
std::string flagNames(unsigned long bits, const char *list) {
    char buf[1024];
    // The encoder works on 32 bits, so higher bits of the argument are not listed.
    encode_or_enum(buf, sizeof buf, static_cast<uint32_t>(bits), list);
    std::string out = buf;
    for (char &c : out)
        if (c == '|') c = ' ';
    return out;
}

// TSdbHistoryList gets an uninitialised string and has to set it up. The text is copied out before
// that string is freed.
std::string historyList(DbStore *slots) {
    Tcl_DString ds;
    TSdbHistoryList(slots, &ds);
    std::string out = Tcl_DStringValue(&ds);
    Tcl_DStringFree(&ds);
    return out;
}

// What a kind of extension needs of its table.
struct Kind {
    const char *command;  // the command word as registered
    const char *what;     // "type", "format"
    const char *prefix;   // default module file prefix
    // Takes a file name and a path buffer and answers the path found, or null. The buffer in
    // loadModuleFiles holds PATH_MAX + 1 characters.
    char *(*search)(const char *, char *);
};

// Loads the module files of one load subcommand into dl and returns the description record named
// recname; null with the error result set and dl freed on every failure. *first gets the path of
// the first file found.
void *loadModuleFiles(Tcl_Interp *ip, const Kind &k, Dload *dl, const std::string &module,
                      const std::string &recname, const char *word, int nfiles, const char *const *files,
                      std::string *first) {
    // Turns the loader's codes into messages. The reason is fetched at once, because a later call
    // into the dynamic loader, such as freeing the table, can replace it.
    auto loadOne = [&](const std::string &path, bool single) -> bool {
        int r = TSloadDynamic(dl, recname.c_str(), path.c_str(), LOAD_OBJ, 1);
        if (r == -1) {
            const char *why = dld_error_msg(globcontrol.dlderrorcode);
            fail(ip, "dld failed for object " + quoted(path.c_str()) + ": " + (why ? why : ""));
            return false;
        }
        if (r == -2) {
            const char *why = dlerror();
            fail(ip, "dlopen failed for object " + quoted(path.c_str()) + ": " + (why ? why : ""));
            return false;
        }
        if (r == -3) return false;  // the loader left the script's error as the result
        // Result 0 is an error only for a module searched by its default name. With listed files
        // it passes, and the lookup of the record after the last file decides.
        if (r == 0 && single) {
            fail(ip, "unsuitable file format of object " + quoted(path.c_str()));
            return false;
        }
        return true;
    };
    char buf[PATH_MAX + 1];
    // Without file words the name is prefix plus module, such as "typex_foo". Otherwise every
    // listed file is loaded into the same table, in the order given.
    if (nfiles == 0) {
        std::string name = k.prefix + module;
        const char *path = k.search(name.c_str(), buf);
        if (!path) {
            fail(ip, std::string("object file ") + quoted(name.c_str()) + " for " + k.what + " " + quoted(word) +
                         " not found");
            return nullptr;
        }
        *first = path;
        if (!loadOne(path, true)) {
            TSfreeDynamicLoaderTable(dl);
            return nullptr;
        }
    } else {
        for (int i = 0; i < nfiles; ++i) {
            const char *path = TSfindExtensionFile(files[i], k.search, buf);
            if (!path) {
                TSfreeDynamicLoaderTable(dl);
                fail(ip, std::string("object file ") + quoted(files[i]) + " for " + k.what + " " + quoted(word) +
                             " not found");
                return nullptr;
            }
            // Set once, so the path that loadRow stores as the row's object is that of the first
            // file, whatever follows.
            if (first->empty()) *first = path;
            if (!loadOne(path, false)) {
                TSfreeDynamicLoaderTable(dl);
                return nullptr;
            }
        }
    }
    // Comes after all module files and before the symbol lookup, so the record is looked for once
    // everything has been loaded.
    TSloadStandardLibraries(dl);
    void *record = TSgetLibrarySymbol(dl, recname.c_str());
    // Reached when the files loaded but none supplies a symbol of the expected name, for example
    // "foo_info" for the module "foo".
    if (!record) {
        TSfreeDynamicLoaderTable(dl);
        fail(ip, "no description data in object");
    }
    return record;
}


// ---- typex ----

const Kind kTypex{"typex", "type", "typex_", TSautoloadTypeExtension};

// Biographical attributes shared by types and formats are tried first; the chain of comparisons
// handles what is particular to types. The lambda turns a null text into an empty result, so an
// unset attribute is no error.
int typexGet(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 4)
        return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " get type attribute\"");
    int slot = TSdecodeValueType(argv[2], 1);
    if (slot < 0) return fail(ip, std::string("type ") + quoted(argv[2]) + " is undefined");
    DataType &t = pvtab[slot];
    // Non-zero means the attribute was known there and the result is already set.
    if (TSgetBiographyAttribute(ip, &t.bio, argv[3])) return TCL_OK;
    std::string a = argv[3];
    auto text = [&](const char *s) { return ok(ip, s ? s : ""); };
    if (a == "aliases") return text(t.recog);
    if (a == "builtin") return ok(ip, std::to_string(t.builtin));
    if (a == "cmpops") return ok(ip, flagNames(t.cmpops, TS_COMPARISON_FLAGS));
    if (a == "elementsize") return ok(ip, std::to_string(t.elsize));
    if (a == "flags") return ok(ip, flagNames(t.flags, kTypeFlags));
    if (a == "history") return ok(ip, historyList(t.dbstore));
    if (a == "id") return ok(ip, std::to_string(static_cast<int>(t.type)));
    // Derived from the vector bit of the flags, not stored as a field of its own.
    if (a == "isarray") return ok(ip, (t.flags & PV_VECTOR) ? "1" : "0");
    if (a == "object") return text(t.object);
    if (a == "official") return text(t.official);
    if (a == "pgarray") return text(t.pgarray);
    if (a == "pgsingle") return text(t.pgsingle);
    if (a == "source") return text(t.source);
    Tcl_ErrorResult(ip, argv[0], argv[1], argv[2], argv[3], ": unrecognized attribute, should be one of",
                    TSlistBiographicalAttributes(0), kTypeAttributes, nullptr);
    return TCL_ERROR;
}

// ---- filex ----

const Kind kFilex{"filex", "format", "filex_", filex_autoload};

// A format function slot as the name check sees it: -1 in the slots that may hold it is no function.
template <class F> void *checked(F f) { return f == reinterpret_cast<F>(static_cast<intptr_t>(-1)) ? nullptr : reinterpret_cast<void *>(f); }

// Pairs each slot with the verb that its function name is checked for, and stops at the first
// mismatch with 0. The names are looked up in the table dl, so the module has to be loaded
// already.
int checkFormatFunctions(FileTab *m, Dload *dl) {
    const char *name = m->bio.name;
    const struct {
        const char *verb;
        void *func;
    } checks[] = {
        {"skip", checked(m->skip_function)},   {"read", checked(m->read_record_function)},
        {"write", checked(m->write_record_function)}, {"close", checked(m->close_function)},
        {"init", checked(m->init_function)},   {"check", checked(m->check_function)},
    };
    for (const auto &c : checks)
        if (!TScheckFunctionStandard(name, c.verb, c.func, dl)) return 0;
    return 1;
}

// Follows the same steps as typexGet: decode the word, try the shared attributes, then those of
// formats.
int filexGet(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 4)
        return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " get format attribute\"");
    int slot = TSdecodeFileFormatSpec(argv[2], 1);
    if (slot < 0) return fail(ip, std::string("format ") + quoted(argv[2]) + " is undefined");
    FileTab &t = filetab[slot];
    if (TSgetBiographyAttribute(ip, &t.bio, argv[3])) return TCL_OK;
    std::string a = argv[3];
    auto text = [&](const char *s) { return ok(ip, s ? s : ""); };
    if (a == "aliases") {
        std::string s = t.recog ? t.recog : "";
        // All separators become blanks, so "a,b:c" is answered as "a b c" and can be read as a Tcl
        // list.
        for (char &c : s)
            if (isspace(static_cast<unsigned char>(c)) || c == ',' || c == ':' || c == ';') c = ' ';
        return ok(ip, s);
    }
    if (a == "builtin") return ok(ip, std::to_string(t.builtin));
    if (a == "flags") return ok(ip, flagNames(t.flags, FFLAG_KEYWORDS));
    if (a == "id") return ok(ip, std::to_string(static_cast<int>(t.fmt)));
    if (a == "history") return ok(ip, historyList(t.dbstore));
    if (a == "mimetype") return text(t.mimetype);
    if (a == "object") return text(t.object);
    if (a == "source") return text(t.source);
    if (a == "suffixes") {
        Tcl_ResetResult(ip);
        // The suffix array has a fixed size; entries without a suffix are unused and left out.
        for (const FileSuffix &s : t.suftyp)
            if (s.suffix) Tcl_AppendElement(ip, s.suffix);
        return TCL_OK;
    }
    return fail(ip, std::string("illegal attribute ") + quoted(argv[3]) + ": should be one of " +
                        TSlistBiographicalAttributes(0) + "," + kFormatAttributes);
}

// ---- What load, unload and dbwrite do alike for value types and formats ----

// One registry of extensions: its table and the operations on its rows.
template <class Row> struct Registry {
    const Kind &kind;
    Row *rows;
    int (*decode)(const char *, int);
    int (*findFree)(void);
    int (*init)(Row *);
    int (*destroy)(Row *);
    int (*take)(Row *slot, Row *module);
    bool (*checkNames)(Row *module, Dload *dl);
    void (*menu)(void);
    int (*writer)(dbinfo *, Row *);
    const char *exhausted;  // no free slot
    const char *stored;     // "type extension", "file format" in the dbwrite error
    bool slotResult;        // load answers the slot number
};

template <class Row> std::string builtinMessage(const Registry<Row> &r, int slot) {
    const char *name = r.rows[slot].bio.name;
    return std::string(r.kind.what) + " " + (name ? name : "") + " is built-in and cannot be changed";
}

// Prepares a blank row, picks the slot, loads the module into the blank row's loader table, and
// moves the result into the table last. For the word "filex_foo" the module is "foo", the record
// "foo_info" and the default file "filex_foo". Every error return after init destroys prep.
template <class Row> int loadRow(Tcl_Interp *ip, const Registry<Row> &r, int argc, const char **argv) {
    if (argc < 3)
        return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " load " + r.kind.what + " [objfile]..\"");
    const char *word = argv[2];
    std::string module = moduleName(word);
    std::string recname = module + "_info";
    Row prep;
    r.init(&prep);
    // a word with the module prefix names the same row as the module name alone
    int slot = r.decode(word, 0);
    // Tried only when the word differs from the module name, since the same lookup would fail
    // again.
    if (slot < 0 && module != word) slot = r.decode(module.c_str(), 0);
    // Three cases: an unknown name takes a free slot, a built-in one is refused, and a loaded
    // extension is replaced in its own slot.
    if (slot < 0) {
        slot = r.findFree();
        if (slot < 0) {
            r.destroy(&prep);
            return fail(ip, r.exhausted);
        }
    } else if (r.rows[slot].builtin) {
        r.destroy(&prep);
        return fail(ip, builtinMessage(r, slot));
    } else {
        // The name belongs to the row and has to be read before the row is destroyed below.
        if (isNumber(word) && r.rows[slot].bio.name) module = lower(r.rows[slot].bio.name);
        // The old row goes before its successor is loaded. When the load then fails, the slot
        // stays without an extension.
        r.destroy(&r.rows[slot]);
    }
    std::string first;
    auto *rec =
        static_cast<Row *>(loadModuleFiles(ip, r.kind, &prep.dload, module, recname, word, argc - 3, argv + 3, &first));
    if (!rec || !r.checkNames(rec, &prep.dload)) {
        // Without a record, loadModuleFiles has already set the message. Only a failed check of
        // the function names needs one here.
        if (rec) Tcl_DldUndefError(ip, word);
        r.destroy(&prep);
        return TCL_ERROR;
    }
    // The path is duplicated because first ends with this call, while the row keeps its pointer.
    prep.object = strdup(first.c_str());
    prep.source = TSextensionSourceFile(first);
    // A member-wise copy: object, source and the loader table now belong to the table row, so prep
    // must not be destroyed from here on. It has to come before take, which would otherwise have
    // its entries overwritten.
    r.rows[slot] = prep;
    // The record lives in the loaded module; take carries its contents over to the row, which also
    // keeps the module's loader table.
    r.take(&r.rows[slot], rec);
    r.menu();
    // filex answers the slot number, typex an empty result.
    if (r.slotResult) return ok(ip, std::to_string(slot));
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// Handles the words one by one and stops at the first that is unknown or built-in. Extensions
// named before it stay unloaded.
template <class Row> int unloadRows(Tcl_Interp *ip, const Registry<Row> &r, int argc, const char **argv) {
    if (argc < 3)
        return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " unload " + r.kind.what + " [cmd]..\"");
    for (int i = 2; i < argc; ++i) {
        int slot = r.decode(argv[i], 0);
        if (slot < 0 || r.rows[slot].builtin) {
            // With i above 2 at least one row is already gone, so the menu is brought up to date
            // before the error return.
            if (i > 2) r.menu();
            if (slot >= 0) return fail(ip, builtinMessage(r, slot));
            return fail(ip, std::string(r.kind.what) + " " + quoted(argv[i]) + " is undefined");
        }
        r.destroy(&r.rows[slot]);
    }
    r.menu();
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// The row is looked up before the database is opened, so a wrong name causes no database access.
template <class Row> int dbwriteRow(Tcl_Interp *ip, const Registry<Row> &r, int argc, const char **argv) {
    if (argc != 4)
        return fail(ip, std::string("wrong # args: should be \"") + argv[0] + " " + argv[1] + " " +
                            (argc > 2 ? argv[2] : r.kind.what) + " dbhandle\"");
    int slot = r.decode(argv[2], 1);
    if (slot < 0) return fail(ip, std::string(r.stored) + " " + quoted(argv[2]) + " not loaded");
    dbinfo *db = TSopenDbHandleForWrite(ip, argv[3]);
    if (!db) return TCL_ERROR;
    // Zero means the write failed. No message is added here; the result stays as the writer left
    // it.
    if (!r.writer(db, &r.rows[slot])) return TCL_ERROR;
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// Built on the first call and shared afterwards. The initialisers follow the member order of
// Registry. Init and destroy have the same type, as do the two message texts, so swapping either
// pair would still compile. The lambda captures nothing and so converts to the plain function
// pointer.
const Registry<DataType> &typeRegistry() {
    static const Registry<DataType> r{kTypex,
                                      pvtab,
                                      TSdecodeValueType,
                                      TSfindFreeTypeExtensionSlot,
                                      TSinitTypeExtension,
                                      TSdestroyTypeExtension,
                                      TScopyTypeExtension,
                                      [](DataType *m, Dload *dl) {
                                          return TScheckTypexFunctionNameStandard(m->bio.name, m, dl) != 0;
                                      },
                                      update_vtype_menu,
                                      write_typex_to_db,
                                      "extension slots for types exhausted",
                                      "type extension",
                                      false};
    return r;
}

// The counterpart for formats. It differs in the name check, which goes through
// checkFormatFunctions, and in the final true, which makes load answer the slot number.
const Registry<FileTab> &formatRegistry() {
    static const Registry<FileTab> r{kFilex,
                                     filetab,
                                     TSdecodeFileFormatSpec,
                                     TSfindFreeFileExtensionSlot,
                                     TSinitFileExtension,
                                     TSdestroyFileExtension,
                                     TScopyFileExtension,
                                     [](FileTab *m, Dload *dl) { return checkFormatFunctions(m, dl) != 0; },
                                     update_ffmt_menu,
                                     write_filex_to_db,
                                     "extension slots for formats exhausted",
                                     "file format",
                                     true};
    return r;
}

// The first recognised name of a row (its official symbol when it has none).
std::string firstName(const char *recog, const char *official) {
    // Both a null and an empty list fall back to the official symbol, and to an empty text when
    // that is missing too.
    if (!recog || !*recog) return official ? official : "";
    char buf[256];
    // Value 0 selects the first entry of the list.
    encode_enum(buf, sizeof buf, 0, recog, nullptr);
    return buf;
}

}  // namespace

extern "C" {

// Answers the short subcommands itself and hands the others on with the full argument vector, so
// the helpers count the command word and the subcommand in argc.
int Tcl_TypexCmd(void *, Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 2) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " subcmd [args]\"");
    std::string sub = argv[1];
    if (sub == "list") {
        Tcl_ResetResult(ip);
        // A row without an official symbol is not listed. Tcl_AppendElement quotes where needed,
        // so each name stays one element.
        for (const DataType &t : pvtab)
            if (t.official) Tcl_AppendElement(ip, firstName(t.recog, t.official).c_str());
        return TCL_OK;
    }
    if (sub == "defined") {
        if (argc != 3) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " defined type\"");
        // An unknown word is answered with 0 and is no error, unlike in get.
        return ok(ip, TSdecodeValueType(argv[2], 0) >= 0 ? "1" : "0");
    }
    if (sub == "get") return typexGet(ip, argc, argv);
    if (sub == "dbwrite") return dbwriteRow(ip, typeRegistry(), argc, argv);
    if (sub == "load") return loadRow(ip, typeRegistry(), argc, argv);
    if (sub == "unload") return unloadRows(ip, typeRegistry(), argc, argv);
    return fail(ip, "unrecognized subcommand " + quoted(argv[1]) + ": " + argv[0] + " " + argv[1]);
}

// Same layout as Tcl_TypexCmd, with the format table and its registry.
int Tcl_FilexCmd(void *, Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 2) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " subcmd [args]\"");
    std::string sub = argv[1];
    if (sub == "list") {
        Tcl_ResetResult(ip);
        // Starts at 1, so slot 0 is never listed, even if it has an official symbol.
        for (int i = 1; i < FILETAB_SIZE; ++i)
            if (filetab[i].official) Tcl_AppendElement(ip, firstName(filetab[i].recog, filetab[i].official).c_str());
        return TCL_OK;
    }
    if (sub == "defined") {
        if (argc != 3) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " defined format\"");
        return ok(ip, TSdecodeFileFormatSpec(argv[2], 0) >= 0 ? "1" : "0");
    }
    if (sub == "get") return filexGet(ip, argc, argv);
    if (sub == "dbwrite") return dbwriteRow(ip, formatRegistry(), argc, argv);
    if (sub == "load") return loadRow(ip, formatRegistry(), argc, argv);
    if (sub == "unload") return unloadRows(ip, formatRegistry(), argc, argv);
    return fail(ip, "unrecognized subcommand " + quoted(argv[1]) + ": " + argv[0] + " " + argv[1] +
                        ": should be one of dbwrite,defined,get,list,load,unload");
}

}  // extern "C"
