// The prop command: the property definition registry from scripts (list, test, copy, delete,
// alias, parameters, definition files and the database).
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "tsdbhooks.h"
#include "tsinterface.h"
#include "tsscript.h"

namespace {

// Text for the unrecognized-subcommand message only. Dispatch in Tcl_PropCmd compares words one by
// one and never consults this list, so adding a name here does not make it work.
constexpr const char *kSubcommands =
    "available,check,compare,configure,create,dbwrite,defined,delalias,delete,dup,get,getparam,list,listalias,"
    "newalias,set,setparam,sqldecode,sqlformat,write";

// Builds the wrong-arguments message and returns TCL_ERROR. The rest text must bring its own
// closing quote. With withSub the subcommand word is inserted, plus a blank unless rest starts
// with one: "prop", "dup" and " oldname newname\"" give "prop dup oldname newname". Without it,
// rest has to spell out the subcommand itself.
int usage(Tcl_Interp *ip, const char **argv, const char *rest, bool withSub = true) {
    std::string msg = std::string("wrong # args: should be \"") + argv[0] + " " + (withSub ? argv[1] : "");
    if (withSub && rest[0] != ' ') msg += ' ';
    msg += rest;
    Tcl_SetObjResult(ip, Tcl_NewStringObj(msg.c_str(), -1));
    return TCL_ERROR;
}

int failed(Tcl_Interp *ip, const char **argv) {
    TStransferErrorString(argv[0], argv[1], "failed:");
    (void)ip;
    return TCL_ERROR;
}

// Turns a property reference into its definition, or nullptr when Tcl_PropCheck rejects it; most
// callers then return TCL_ERROR without adding a message of their own. The field index is stored
// only on success and only if the caller asked for it, so callers preset theirs to -1.
PropStaticP resolve(Tcl_Interp *ip, const char *ref, int *field = nullptr) {
    PropStaticP ps = nullptr;
    int f = -1, inst = 0;
    if (Tcl_PropCheck(ip, nullptr, ref, &ps, &f, &inst) != TCL_OK) return nullptr;
    if (field) *field = f;
    return ps;
}

int listProps(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc > 4) {
        std::string msg = std::string("wrong #args: should be \"") + argv[0] + " " + argv[1] + " ?pattern? ?computable?\"";
        Tcl_SetObjResult(ip, Tcl_NewStringObj(msg.c_str(), -1));
        return TCL_ERROR;
    }
    const char *pattern = argc > 2 ? argv[2] : nullptr;
    // Only the presence of the fourth word counts, not its value: "prop list * 0" filters for
    // computable properties too.
    const bool computable = argc > 3;
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    for (PropStaticP ps = globcontrol.prop_db.pdatafirst; ps; ps = ps->next) {
        // Entries without a name or without pvalid set stay in the chain, so every walk that
        // reports names has to skip them.
        if (!ps->bio.name || !ps->pvalid) continue;
        if (pattern && !Tcl_StringMatch(ps->bio.name, pattern)) continue;
        if (computable && !TSpropIsComputable(ps)) continue;
        std::string name = ps->bio.name;
        // The first instance goes by its bare name, later ones get a suffix: instance 2 of X is
        // listed as X:2. The pattern above is matched against the bare name, without the suffix.
        if (ps->instance > 1) name += ":" + std::to_string(ps->instance);
        Tcl_ListObjAppendElement(ip, out, Tcl_NewStringObj(name.c_str(), -1));
    }
    Tcl_SetObjResult(ip, out);
    return TCL_OK;
}

int newAlias(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 3) return usage(ip, argv, "{alias truename} [..]\"");
    // Each word is a two-element list and is handled on its own. The first bad one ends the
    // command, but aliases created from earlier words remain.
    for (int i = 2; i < argc; ++i) {
        int n = 0;
        const char **w = nullptr;
        if (Tcl_SplitList(ip, argv[i], &n, &w) != TCL_OK) return TCL_ERROR;
        const bool pair = n == 2;
        // The elements are copied before Tcl_Free because they live inside the block Tcl_SplitList
        // allocated. They are read only for a true pair, since an empty word gives n = 0 and w[0]
        // would then be no string.
        std::string alias = pair ? w[0] : "", truename = pair ? w[1] : "";
        Tcl_Free(reinterpret_cast<char *>(w));
        if (!pair) return Tcl_ErrorResult(ip, "malformed alias name list \"", argv[i], "\"", nullptr), TCL_ERROR;
        if (!TScreatePropAlias(&globcontrol.prop_db, &globcontrol.alias, alias.c_str(),
                               reinterpret_cast<PropCode>(truename.c_str())))
            return Tcl_ErrorResult(ip, "failed to create alias from \"", argv[i], "\"", nullptr), TCL_ERROR;
    }
    Tcl_ResetResult(ip);
    return TCL_OK;
}

int delAlias(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3) return usage(ip, argv, "delalias {aliases}\"", false);
    int n = 0;
    const char **w = nullptr;
    if (Tcl_SplitList(ip, argv[2], &n, &w) != TCL_OK) return TCL_ERROR;
    // The outcome for each name is not examined, so unlike delete this loop goes through all the
    // names and the command then succeeds.
    for (int i = 0; i < n; ++i) TSdeletePropAlias(&globcontrol.prop_db, &globcontrol.alias, w[i]);
    Tcl_Free(reinterpret_cast<char *>(w));
    Tcl_ResetResult(ip);
    return TCL_OK;
}

int deleteProps(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3) return usage(ip, argv, "delete {props}\"", false);
    int n = 0;
    const char **w = nullptr;
    if (Tcl_SplitList(ip, argv[2], &n, &w) != TCL_OK) return TCL_ERROR;
    // Deletion stops at the first name that fails; definitions removed before it are not restored.
    // The split list has to be freed on both ways out.
    for (int i = 0; i < n; ++i) {
        if (!TSdeletePropDefinition(reinterpret_cast<PropCode>(w[i]), globcontrol.tclerrfunc)) {
            Tcl_Free(reinterpret_cast<char *>(w));
            return failed(ip, argv);
        }
    }
    Tcl_Free(reinterpret_cast<char *>(w));
    propdesk_poss_update();
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// Copies a definition, renames it and links the copy into the registry.
int dupProp(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 4) return usage(ip, argv, " oldname newname\"");
    PropStaticP old = resolve(ip, argv[2]);
    if (!old) return TCL_ERROR;
    PropStaticP copy = TSdupPropDefinition(old, globcontrol.tclerrfunc);
    if (!copy) return Tcl_ErrorResult(ip, argv[0], argv[1], argv[2], ": duplication failed", nullptr), TCL_ERROR;
    stremptyrpl(&copy->bio.name, argv[3]);
    // The copy needs its own name and id before it is linked, otherwise it would enter the
    // registry under those of the original. With maxpid at 812 the copy gets 813.
    copy->pid = globcontrol.prop_db.maxpid + 1;
    TSupdatePropDescription(copy);
    if (!TSlinkPropertyDefinition(copy, &globcontrol.prop_db, globcontrol.tclerrfunc)) return failed(ip, argv);
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// Looks the word up directly, so an unknown name is a plain 0 and not an error. The available
// subcommand instead goes through the full reference check in resolve.
int definedProp(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3) return usage(ip, argv, "propname\"");
    const bool known = TSgetPropDefinition(reinterpret_cast<PropCode>(argv[2]), 0) != nullptr;
    Tcl_SetObjResult(ip, Tcl_NewIntObj(known ? 1 : 0));
    return TCL_OK;
}

int availableProp(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3) return usage(ip, argv, "propname\"");
    const bool ok = resolve(ip, argv[2]) != nullptr;
    // Setting the result also replaces any message a failed resolve left in the interpreter, so
    // the caller sees just 0.
    Tcl_SetObjResult(ip, Tcl_NewIntObj(ok ? 1 : 0));
    return TCL_OK;
}

int readFile(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3 && argc != 4) return usage(ip, argv, "filename\" ?doinstances?");
    int instances = 0;
    if (argc == 4 && Tcl_GetBoolean(ip, argv[3], &instances) != TCL_OK) return TCL_ERROR;
    if (access(argv[2], R_OK) != 0) return Tcl_ErrorResult(ip, "file not found", nullptr), TCL_ERROR;
    if (!TSfileIsProperty(argv[2]))
        return Tcl_ErrorResult(ip, "file is not a property definition file", nullptr), TCL_ERROR;
    FILE *fp = std::fopen(argv[2], "r");
    // The open can still fail after the access test, as the file may change or vanish in between.
    if (!fp) return Tcl_ErrorResult(ip, "file not found", nullptr), TCL_ERROR;
    const int n = TSreadPropDefinitionFile(fp, argv[2], instances, globcontrol.tclerrfunc);
    // Closed before the result is judged, so that all three outcomes below release the stream:
    // negative means corrupted, zero a failure with a library error, and a positive number becomes
    // the command's result.
    std::fclose(fp);
    if (n < 0) return Tcl_ErrorResult(ip, "property definition file is corrupted", nullptr), TCL_ERROR;
    if (n == 0) return failed(ip, argv);
    Tcl_SetObjResult(ip, Tcl_NewIntObj(n));
    return TCL_OK;
}

// The stream for write: a molfile handle of a file without structure format, or a Tcl channel
// of a plain file open for writing.
int writeProp(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 4) return usage(ip, argv, "propname filehandle\"");
    FILE *fp = nullptr;
    // The molfile handle is tried first, with no interpreter passed; a word that is not one falls
    // through to the Tcl channel lookup.
    if (FileInfo *fi = TSdecodeMolfileHandle(argv[3], nullptr)) {
        if (fi->fmt != FILE_UNKNOWN)
            return Tcl_ErrorResult(ip, "file with filehandle\"", argv[3], "\" is molecule file", nullptr), TCL_ERROR;
        if (!fi->writable || !fi->fp)
            return Tcl_ErrorResult(ip, "file handle \"", argv[3], "\" is not writable", nullptr), TCL_ERROR;
        fp = fi->fp;
    } else {
        ClientData data = nullptr;
        // The two ones ask for a channel opened for writing and make Tcl check that it was. The
        // FILE stays owned by the channel and must not be closed here.
        if (Tcl_GetOpenFile(ip, argv[3], 1, 1, &data) != TCL_OK) return TCL_ERROR;
        fp = static_cast<FILE *>(data);
    }
    PropStaticP ps = resolve(ip, argv[2]);
    if (!ps) return TCL_ERROR;
    if (!TSwritePropdef(ps, fp, 0)) return Tcl_ErrorResult(ip, "writing", argv[2], "failed", nullptr), TCL_ERROR;
    // The stream stays open under its handle, so without the flush the definition could sit in the
    // buffer and be missing for anyone reading the file now.
    std::fflush(fp);
    Tcl_ResetResult(ip);
    return TCL_OK;
}

int dbwriteProp(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 4) return usage(ip, argv, "property dbhandle\"");
    // The property is resolved before the database is opened, so a bad name fails without touching
    // the database.
    PropStaticP ps = resolve(ip, argv[2]);
    if (!ps) return TCL_ERROR;
    dbinfo *db = TSopenDbHandleForWrite(ip, argv[3]);
    if (!db) return TCL_ERROR;
    if (!TSwritePropdefToDb(db, ps)) return TCL_ERROR;
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// Serves both getparam and setparam. Setting works on the definition's own parameter list, so the
// change is seen by everything that uses this definition.
int params(Tcl_Interp *ip, int argc, const char **argv, bool get) {
    if (argc < 3) return usage(ip, argv, get ? "propname parametername ?usedefault? ?fallback?\""
                                             : "propname parametername value ?parametername value ...?\"");
    PropStaticP ps = resolve(ip, argv[2]);
    if (!ps) return TCL_ERROR;
    if (!get) return TSsetListParameter(ip, "propname", argc, argv, &ps->parameters) ? TCL_OK : TCL_ERROR;
    // With six words the last is the fallback, argv[5], which the lookup must not see; it gets
    // only the five up to usedefault.
    const int n = argc == 6 ? 5 : argc;
    if (TSgetListParameter(ip, "propname", n, argv, &ps->parameters, &ps->default_parameters)) return TCL_OK;
    if (argc == 6) {
        // The fallback replaces whatever error the lookup left and turns any failure of it into
        // success, not just a missing parameter.
        Tcl_SetObjResult(ip, Tcl_NewStringObj(argv[5], -1));
        return TCL_OK;
    }
    return TCL_ERROR;
}

// The value type a value of the definition (or of one field of a compound definition) has.
int valueTypeOf(PropStaticP ps, int field) {
    // A field counts only for a compound type, within 0 to nfields - 1 and with a type table
    // present. Otherwise, as with field -1 for no field, the type of the whole definition applies.
    if (ps->pvtype == P_COMPOUND && field >= 0 && field < ps->cpdinfo.nfields && ps->cpdinfo.field_types)
        return ps->cpdinfo.field_types[field];
    return ps->pvtype;
}

// A decoded value that frees itself under its value type.
struct OwnedValue {
    PropValue v{};
    // Must hold the type the value was decoded under before set becomes true, because the
    // destructor frees by it.
    int vtype = 0;
    // Raised only after a successful decode, so a value that was never filled is not freed.
    bool set = false;
    ~OwnedValue() {
        if (set) TSfreePropValue(&v, vtype, nullptr);
    }
};

int decodingFailed(Tcl_Interp *ip, const char *text) {
    Tcl_ErrorResult(ip, "property value decoding for \"", text, "\" failed", nullptr);
    return TCL_ERROR;
}

int compareValues(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 5 && argc != 6) return usage(ip, argv, "propname val1 val2 ?flags?\"");
    int field = -1;
    PropStaticP ps = resolve(ip, argv[2], &field);
    if (!ps) return TCL_ERROR;
    const int vtype = valueTypeOf(ps, field);
    // Both values clean up on every return below. If the second fails to decode, the first is
    // already marked set and is freed.
    OwnedValue a, b;
    a.vtype = b.vtype = vtype;
    if (!TSdecodePropString(&a.v, argv[3], ps, field, nullptr)) return decodingFailed(ip, argv[3]);
    a.set = true;
    if (!TSdecodePropString(&b.v, argv[4], ps, field, nullptr)) return decodingFailed(ip, argv[4]);
    b.set = true;
    unsigned int flags = 0;
    if (argc == 6) {
        flags = decode_or_enum(argv[5], TS_COMPARISON_FLAGS);
        // All bits set is the decoder's error mark, not a flag combination. The search below only
        // serves to make the message more precise.
        if (flags == 0xffffffffu) {
            // name the first word that is not a comparison flag
            std::string bad = argv[5];
            int n = 0;
            const char **words = nullptr;
            std::string spaced = argv[5];
            for (char &c : spaced)
                if (c == '|') c = ' ';
            // Bars were turned into blanks so that "a|b" splits like "a b". No interpreter is
            // passed, so a split error leaves no message, and the whole argument is then reported
            // as the bad flag.
            if (Tcl_SplitList(nullptr, spaced.c_str(), &n, &words) == TCL_OK) {
                for (int i = 0; i < n; ++i)
                    if (decode_or_enum(words[i], TS_COMPARISON_FLAGS) == 0xffffffffu) {
                        bad = words[i];
                        break;
                    }
                Tcl_Free(reinterpret_cast<char *>(words));
            }
            Tcl_ErrorResult(ip, "illegal comparison flag \"", bad.c_str(), "\"", nullptr);
            return TCL_ERROR;
        }
    }
    const int r = TScomparePropValues(&a.v, &b.v, vtype, flags, nullptr);
    Tcl_SetObjResult(ip, Tcl_NewIntObj(r));
    return TCL_OK;
}

// sqldecode: database form in, standard text form out; sqlformat: the converse.
int sqlConvert(Tcl_Interp *ip, int argc, const char **argv, bool decode) {
    if (argc != 4) return usage(ip, argv, "propname val\"");
    int field = -1;
    PropStaticP ps = resolve(ip, argv[2], &field);
    if (!ps) return TCL_ERROR;
    OwnedValue v;
    // Decoding from the database form takes no field and yields a value of the whole definition,
    // hence pvtype. The text form may be for a single field and then has that field's type.
    v.vtype = decode ? ps->pvtype : valueTypeOf(ps, field);
    const int ok = decode ? TSdecodeSqlString(&v.v, argv[3], ps, nullptr)
                          : TSdecodePropString(&v.v, argv[3], ps, field, nullptr);
    if (!ok) return decodingFailed(ip, argv[3]);
    v.set = true;
    // The output function is the one of the whole definition even when a field was named; the
    // field is picked by the element argument further down.
    const DataType &dt = pvtab[ps->pvtype];
    if (!dt.strout || TS_IS_UNSUPPORTED(dt.strout)) {
        Tcl_ErrorResult(ip, "no string output function for value type \"", dt.bio.name ? dt.bio.name : "", "\"",
                        nullptr);
        return TCL_ERROR;
    }
    constexpr int kBuffer = 200000;
    // On the heap because of its size, and zeroed, so that the search for a terminator below has a
    // defined result.
    std::string buf(kBuffer, '\0');
    const uint32_t format = decode ? (0x10u | 0x40u | 0x400u) : 0x200u;
    // An element of -1 asks for the whole value.
    const int element = decode ? -1 : field;
    // Besides a reported failure, output with no terminating null in the 200000 bytes is refused,
    // since c_str() could not tell where it ends.
    if (!dt.strout(buf.data(), kBuffer, &v.v, format, ps->penum, ps->precision, element) ||
        std::memchr(buf.data(), '\0', kBuffer) == nullptr) {
        Tcl_SetObjResult(ip, Tcl_NewStringObj("database string output failed", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(ip, Tcl_NewStringObj(buf.c_str(), -1));
    return TCL_OK;
}

// Runs the property's check function once per ensemble and returns the results as a list in
// argument order. With no handles the list is empty; the first error discards all results gathered
// so far.
int checkEnsembles(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 3) return usage(ip, argv, "propname enshandle ?enshandle?..\"");
    PropStaticP ps = resolve(ip, argv[2]);
    if (!ps) return TCL_ERROR;
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    // Our own reference keeps the list alive while scripts run, and lets each error exit free it
    // with a single decrement.
    Tcl_IncrRefCount(out);
    for (int i = 3; i < argc; ++i) {
        // The handle is only validated here; the script receives the word itself. This comes
        // before the test for a check function, so a bad handle is an error even when there is
        // nothing to run.
        if (!TSdecodeEnsHandle(ip, argv[i])) {
            Tcl_DecrRefCount(out);
            return TCL_ERROR;
        }
        const char *proc = ps->vfuncname;
        if (!proc || !*proc) {
            // A property without a check function reports -1 for each ensemble.
            Tcl_ListObjAppendElement(ip, out, Tcl_NewStringObj("-1", -1));
            continue;
        }
        if (!Tcl_CommandKnown(ip, proc, 1)) {
            Tcl_DecrRefCount(out);
            Tcl_ErrorResult(ip, "check function \"", proc, "\" is unknown", nullptr);
            return TCL_ERROR;
        }
        // the words go in as list elements, so that names and handles stay single words
        Tcl_Obj *script = Tcl_NewListObj(0, nullptr);
        // Tcl_EvalObjEx needs an object with a reference held, or the script could be freed while
        // it is being evaluated.
        Tcl_IncrRefCount(script);
        for (const char *w : {proc, static_cast<const char *>(ps->bio.name), argv[i]})
            Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj(w, -1));
        const int rc = Tcl_EvalObjEx(ip, script, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(script);
        if (rc != TCL_OK) {
            Tcl_DecrRefCount(out);
            return TCL_ERROR;
        }
        // The list takes its own reference to the result object, so the next evaluation cannot
        // destroy it.
        Tcl_ListObjAppendElement(ip, out, Tcl_GetObjResult(ip));
    }
    Tcl_SetObjResult(ip, out);
    // The interpreter now holds the list, so dropping our reference does not free it.
    Tcl_DecrRefCount(out);
    return TCL_OK;
}

// Runs the property's configure function in the interpreter belonging to the definition, not in
// the caller's. No such function means success with an empty result.
int configureProp(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3) return usage(ip, argv, "propname\"");
    PropStaticP ps = resolve(ip, argv[2]);
    if (!ps) return TCL_ERROR;
    const char *proc = ps->cfuncname;
    Tcl_ResetResult(ip);
    if (!proc || !*proc) return TCL_OK;
    // Raising the level and handing over the procedure happen only while the interpreter is below
    // GUI level. Later calls skip both and rely on the procedure already being there.
    if (ps->ipinfo.level < INTERP_SLAVEGUI) {
        if (!TSsetInterpreterLevel(&ps->ipinfo, INTERP_TYPE_TCL, INTERP_SLAVEGUI, ps->bio.name) || !ps->ipinfo.ptr) {
            Tcl_SetObjResult(ip, Tcl_NewStringObj("cannot initialize GUI-enabled interpreter", -1));
            return TCL_ERROR;
        }
        TSmoveProcedure(static_cast<Tcl_Interp *>(ps->ipinfo.ptr), ip, proc);
    }
    auto *own = static_cast<Tcl_Interp *>(ps->ipinfo.ptr);
    // Looks in the definition's interpreter, since that is where the call runs. It also covers a
    // level that was already high enough but has no interpreter pointer.
    if (!own || !Tcl_CommandKnown(own, proc, 0)) {
        Tcl_ErrorResult(ip, "configure function \"", proc, "\" is unknown", nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *script = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(script);
    for (const char *w : {proc, static_cast<const char *>(ps->bio.name)}) Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj(w, -1));
    const int rc = Tcl_EvalObjEx(own, script, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(script);
    if (rc != TCL_OK) {
        // The error text sits in the other interpreter and has to be copied, or the caller would
        // get a failure without a message.
        Tcl_SetObjResult(ip, Tcl_NewStringObj(Tcl_GetStringResult(own), -1));
        return TCL_ERROR;
    }
    Tcl_ResetResult(ip);
    return TCL_OK;
}

// True for "prop" followed directly by an integer, such as prop12; bare "prop" is refused by the
// w[4] test.
bool desktopWord(const char *w) {
    return w && std::strncmp(w, "prop", 4) == 0 && w[4] && isinteger(w + 4, 0);
}

}  // namespace

extern "C" {

// Handles get, set and create and receives the words unchanged. The extern "C" block fixes its
// linkage, so the definition must use the same.
int TSpropAttributeCmd(Tcl_Interp *ip, int argc, const char **argv);

// Entry point of the command: picks the handler by the exact subcommand word, with some words
// accepted as synonyms. Each handler checks its own argument count, relying on the test here that
// argv[1] exists.
int Tcl_PropCmd(ClientData cd, Tcl_Interp *ip, int argc, const char **argv) {
    if (argc < 2) {
        std::string msg = std::string("wrong # args: should be \"") + argv[0] + " subcommand ?args?\"";
        Tcl_SetObjResult(ip, Tcl_NewStringObj(msg.c_str(), -1));
        return TCL_ERROR;
    }
    // The third word decides here, whatever the subcommand: "prop list prop3" goes to the other
    // command and does not use 3 as a pattern.
    if (argc > 2 && desktopWord(argv[2])) return Tcl_PropObjCmd(cd, ip, argc, argv);
    // The registry is set up on first use; definitions read or linked here must not come first.
    TSgetPropDefinition(0, 0);
    const std::string sub = argv[1];
    if (sub == "list") return listProps(ip, argc, argv);
    if (sub == "listalias") {
        Tcl_DString ds;
        TSgetAliasList(&ds);
        // Hands the string over to the interpreter and leaves ds empty, so no separate free is
        // needed.
        Tcl_DStringResult(ip, &ds);
        return TCL_OK;
    }
    if (sub == "newalias" || sub == "alias") return newAlias(ip, argc, argv);
    if (sub == "delalias") return delAlias(ip, argc, argv);
    if (sub == "delete") return deleteProps(ip, argc, argv);
    if (sub == "dup") return dupProp(ip, argc, argv);
    if (sub == "defined" || sub == "exists") return definedProp(ip, argc, argv);
    if (sub == "available") return availableProp(ip, argc, argv);
    if (sub == "read") return readFile(ip, argc, argv);
    if (sub == "write") return writeProp(ip, argc, argv);
    if (sub == "dbwrite") return dbwriteProp(ip, argc, argv);
    if (sub == "getparam" || sub == "getparameter") return params(ip, argc, argv, true);
    if (sub == "setparam" || sub == "setparameter") return params(ip, argc, argv, false);
    if (sub == "get" || sub == "set" || sub == "create") return TSpropAttributeCmd(ip, argc, argv);
    if (sub == "compare") return compareValues(ip, argc, argv);
    if (sub == "sqldecode") return sqlConvert(ip, argc, argv, true);
    if (sub == "sqlformat") return sqlConvert(ip, argc, argv, false);
    if (sub == "check" || sub == "verify") return checkEnsembles(ip, argc, argv);
    if (sub == "configure" || sub == "config") return configureProp(ip, argc, argv);
    Tcl_ErrorResult(ip, "unrecognized subcommand \"", argv[1], "\", should be one of", kSubcommands, nullptr);
    return TCL_ERROR;
}

}  // extern "C"
