// The definition attributes of the prop command: create, set and get of one property definition's
// fields by keyword.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tsattach.h"
#include "tsinterface.h"
#include "tsscript.h"


// A host program that serves a workbench reports changed definitions to it (the structure server
// defines this); other hosts have none.
extern "C" int TSreportPropertyChangesToClients(PropStaticP ps) __attribute__((weak));

namespace {

// In these lists a colon separates the alternatives and a comma the synonyms of one alternative.
// The first synonym is the name that get reports. The decoded number is cast straight to the
// enumeration, so the order of the alternatives has to follow it.
constexpr const char *kAccess = "none,PA_NONE:private,PA_PRIVATE:local,PA_LOCAL:registered,PA_REGISTERED:free,PA_FREE";
constexpr const char *kFunctionType =
    "none,PF_NONE:c,PF_C:cdyn,dync,PF_DYNC:tclscript,script,tcl,PF_TCLSCRIPT,PF_SCRIPT:pythonscript,python,"
    "PF_PYTHONSCRIPT:javascript,java,PF_JAVASCRIPT:syncserver,sync,server,PF_SYNCSERVER:asyncserver,async,"
    "PF_ASYNCSERVER:PF_MAIL,mail";
constexpr const char *kLogMode = "none:console:logwin,log,window:file,wfile,write,logfile:afile,append:tty";
constexpr const char *kOutputMode = "suppressed,never,no,P_OUT_NO:standard,std,P_OUT_STD:forced,always,yes,P_OUT_YES";
// The first alternative means no bits, and each later one stands for the next bit: trusted is 1,
// trace 2, portable 4. Inserting a name in the middle would shift the bits of all those behind it,
// including the trace bit that setOne and getOne use as a literal.
constexpr const char *kFlags =
    "none:trusted:trace:portable:nominmax,nomin,nomax:externref,extern,xref:autobackup:synth,synthetic:"
    "forceexport,forcerpc:export,rpc:multi,multiple:serving:private:key,iskey:notimeout:nosighandler:"
    "expandpriority:timing";
// Read by the same bit rule as the flags: never is 0, achange 1, bchange 2, schange 4. The string
// pieces are joined by the language, so each piece must end in the colon or comma that separates
// it from the next.
constexpr const char *kInvalidation =
    "never,INVAL_NEVER:achange,achng,INVAL_ACHNGE:bchange,bchng,INVAL_BCHNGE:schange,schng,stereo,INVAL_STEREO:"
    "merge,mrg,INVAL_MERGE:3dop,INVAL_3DOP:3dglop,INVAL_3DGLOP:move,shuffle,shuf,INVAL_MOVE:hadd,hstrip,INVAL_HADD:"
    "dup,copy,INVAL_DUP:mol,molecule,INVAL_MOL:atom,INVAL_ATOM:bond,INVAL_BOND:ring,INVAL_RING:pi,INVAL_PI:"
    "sigma,INVAL_SIGMA:group,INVAL_GROUP";
constexpr const char *kInterpLevel = "none:basic:slavegui:fullgui,gui";
// Text for the error message about an unknown attribute only. What is really accepted is decided
// by kTable and the chain in setOne, so a new attribute must be added here by hand. The leading
// comma continues the list of biographical attributes printed before it.
constexpr const char *kSettable =
    ",access,accessfuncname,attachment,auxdata,cextag,checkfuncname,cmltag,compfuncname,conffuncname,cost,default,"
    "defaultparams,delfuncname,depends,description,enum,filter,flags,functiontype,helpful,host,id,invalidation,key,"
    "library,literature,logfile,logmode,magic,menuname,mergefuncname,objectfile,origname,outputlevel,outputmode,"
    "parameters,password,precision,port,profile,required,sourcefile,structure,testdata,timeout,unit,url,valuetype,"
    "width,windfall";
// The counterpart for get. It also names attributes that can only be read, such as builtin,
// instance, nfields and history.
constexpr const char *kReadable =
    ",access,accessfuncname,attachment,auxdata,builtin,cextag,checkfuncname,cmltag,compfuncname,conffuncname,cost,"
    "default,defaultparams,delfuncname,depends,description,enum,fieldnames,fieldtypes,filter,flags,functiontype,"
    "helpful,history,host,id,instance,interpreter,interpreterlevel,invalidation,key,library,literature,logfile,"
    "logmode,magic,menuname,mergefuncname,nfields,objectfile,origname,outputlevel,outputmode,parameters,password,"
    "port,precision,profile,required,sourcefile,structure,testdata,timeout,unit,url,valuetype,width,windfall";

// Selects how setOne checks and stores a table attribute. Reading does not depend on it.
enum class Kind { Text, FileList, PropList, Int, Port, Enum, FlagSet };

// Describes an attribute that is stored in a plain string or integer member. Of text and number
// exactly one is set in each row, and getOne relies on this: without a text pointer it reads
// through number.
struct Attr {
    const char *names;  // keyword and synonyms, separated by '|'
    Kind kind;
    char *pstatic::*text;
    int pstatic::*number;
    const char *list;
    const char *complaint;
};

// A row here serves both set and get. Attributes whose value is decoded, or which have side
// effects on other members, are handled by the if chains of setOne and getOne instead.
const Attr kTable[] = {
    {"accessfuncname|accessfunc", Kind::Text, &pstatic::afuncname, nullptr, nullptr, nullptr},
    {"auxdata", Kind::FileList, &pstatic::pauxdata, nullptr, nullptr, nullptr},
    {"cextag", Kind::Text, &pstatic::pcextag, nullptr, nullptr, nullptr},
    {"checkfuncname|checkfunc", Kind::Text, &pstatic::vfuncname, nullptr, nullptr, nullptr},
    {"cmltag", Kind::Text, &pstatic::pcmltag, nullptr, nullptr, nullptr},
    {"compfuncname|compfunc", Kind::Text, &pstatic::pfuncname, nullptr, nullptr, nullptr},
    {"conffuncname|conffunc", Kind::Text, &pstatic::cfuncname, nullptr, nullptr, nullptr},
    {"cost", Kind::Int, nullptr, &pstatic::pcost, nullptr, nullptr},
    {"defaultparams|defaultparameters", Kind::Text, &pstatic::default_parameters, nullptr, nullptr, nullptr},
    {"delfuncname|delfunc", Kind::Text, &pstatic::dfuncname, nullptr, nullptr, nullptr},
    {"description", Kind::Text, &pstatic::pdesc, nullptr, nullptr, nullptr},
    {"enum", Kind::Text, &pstatic::penum, nullptr, nullptr, nullptr},
    {"helpful", Kind::PropList, &pstatic::phelpful, nullptr, nullptr, nullptr},
    {"host|server", Kind::Text, &pstatic::host, nullptr, nullptr, nullptr},
    {"key", Kind::Text, &pstatic::pkey, nullptr, nullptr, nullptr},
    {"library", Kind::FileList, &pstatic::pfunclib, nullptr, nullptr, nullptr},
    {"literature", Kind::Text, &pstatic::literature, nullptr, nullptr, nullptr},
    {"logfile", Kind::Text, &pstatic::plogfile, nullptr, nullptr, nullptr},
    {"menuname", Kind::Text, &pstatic::pmenuname, nullptr, nullptr, nullptr},
    {"mergefuncname|mergefunc", Kind::Text, &pstatic::mfuncname, nullptr, nullptr, nullptr},
    {"objectfile", Kind::FileList, &pstatic::pfuncofile, nullptr, nullptr, nullptr},
    {"origname", Kind::Text, &pstatic::porigname, nullptr, nullptr, nullptr},
    {"port", Kind::Port, nullptr, &pstatic::port, nullptr, nullptr},
    {"precision", Kind::Int, nullptr, &pstatic::precision, nullptr, nullptr},
    {"profile", Kind::Text, &pstatic::profile, nullptr, nullptr, nullptr},
    {"required", Kind::PropList, &pstatic::prequired, nullptr, nullptr, nullptr},
    {"sourcefile", Kind::FileList, &pstatic::pfuncsfile, nullptr, nullptr, nullptr},
    {"testdata", Kind::FileList, &pstatic::ptestdata, nullptr, nullptr, nullptr},
    {"timeout", Kind::Int, nullptr, &pstatic::ptimeout, nullptr, nullptr},
    {"unit", Kind::Text, &pstatic::punit, nullptr, nullptr, nullptr},
    {"url", Kind::Text, &pstatic::purl, nullptr, nullptr, nullptr},
    {"width", Kind::Int, nullptr, &pstatic::pwidth, nullptr, nullptr},
    {"windfall", Kind::PropList, &pstatic::pwindfall, nullptr, nullptr, nullptr},
};

// Compares the word with each complete name of a row, with case significant. "accessfunc" matches
// the second name of the first row, but "access" does not match there, as partial names do not
// count. Null sends the caller on to its own chain.
const Attr *findAttr(const std::string &word) {
    for (const Attr &a : kTable) {
        std::string names = a.names;
        size_t start = 0;
        while (start <= names.size()) {
            size_t bar = names.find('|', start);
            // The last name has no bar after it. Taking the end of the string instead also moves
            // start past the end and so stops the loop.
            if (bar == std::string::npos) bar = names.size();
            if (names.compare(start, bar - start, word) == 0) return &a;
            start = bar + 1;
        }
    }
    return nullptr;
}

// Reduces a list entry to its preferred name: "private,PA_PRIVATE" gives "private". A string
// without a separator is returned whole and a null one as empty.
std::string firstName(const char *list) {
    std::string s = list ? list : "";
    return s.substr(0, s.find_first_of(",:;"));
}

// The reverse of the decoding in setOne for attributes with a single choice. Only the first
// synonym of the encoded text is returned, so scripts see one stable name whatever synonym was
// used to set it.
std::string single(int value, const char *list) {
    char buf[128];
    encode_enum(buf, sizeof buf, value, list, nullptr);
    return firstName(buf);
}

// Turns a bit word into names separated by blanks. With the flag list, 5 has bits 1 and 4 and
// gives "trusted portable". Zero gives the name of the first alternative, for example "none".
std::string flagNames(uint32_t bits, const char *list) {
    if (!bits) return firstName(list);
    std::string out;
    std::string l = list;
    // alternative n (from 1) stands for bit value 2^(n-1)
    size_t pos = l.find(':');
    for (int n = 1; pos != std::string::npos; ++n) {
        size_t next = l.find(':', pos + 1);
        std::string alt = l.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        // The limit of 32 comes before the shift because shifting a 32-bit value by 32 or more is
        // undefined. Bits that have no alternative in the list are left out of the text.
        if (n <= 32 && (bits & (1u << (n - 1)))) out += (out.empty() ? "" : " ") + firstName(alt.c_str());
        pos = next;
    }
    return out;
}

std::string valueTypeName(int t) {
    // The range check protects the table access; a type number outside the table is returned as
    // its digits.
    return t >= 0 && t < PVTAB_SIZE ? firstName(pvtab[t].recog) : std::to_string(t);
}

// The error of a value that an enumerated or structured attribute refuses.
int refused(Tcl_Interp *ip, const char **argv, const char *name, const char *key, const char *value,
            const char *complaint) {
    // Returns TCL_ERROR itself, so that callers can report and leave in one statement.
    Tcl_ErrorResult(ip, argv[0], argv[1], name, key, value, complaint, nullptr);
    return TCL_ERROR;
}

// Takes a list of name and type pairs and stores it as text. "{x int} {y double}" becomes "x:int
// y:double " when both type names are known. All pairs are checked before the definition is
// touched, so a bad pair leaves the old structure in place.
int setStructure(Tcl_Interp *ip, PropStaticP ps, const char *value, const char **argv, const char *name,
                 const char *key) {
    int n = 0;
    const char **items = nullptr;
    if (Tcl_SplitList(ip, value, &n, &items) != TCL_OK) return TCL_ERROR;
    std::string text;
    for (int i = 0; i < n; ++i) {
        int m = 0;
        const char **pair = nullptr;
        // A failed split leaves pair null, while a split with the wrong number of words has
        // allocated it, hence the test before the free. The same message then replaces whatever
        // the split reported.
        if (Tcl_SplitList(ip, items[i], &m, &pair) != TCL_OK || m != 2) {
            if (pair) Tcl_Free(reinterpret_cast<char *>(pair));
            Tcl_Free(reinterpret_cast<char *>(items));
            Tcl_SetObjResult(ip, Tcl_NewStringObj("not a two-component name/type structure specificator pair", -1));
            return TCL_ERROR;
        }
        if (TSdecodeValueType(pair[1], 1) < 0) {
            // The message uses pair[1], so it has to be built before the words are freed.
            Tcl_ErrorResult(ip, "illegal value type \"", pair[1], "\"", nullptr);
            Tcl_Free(reinterpret_cast<char *>(pair));
            Tcl_Free(reinterpret_cast<char *>(items));
            return TCL_ERROR;
        }
        text += std::string(pair[0]) + ":" + pair[1] + " ";
        Tcl_Free(reinterpret_cast<char *>(pair));
    }
    Tcl_Free(reinterpret_cast<char *>(items));
    stremptyrpl(&ps->structure, text.c_str());
    // Default and magic values depend on the layout of the fields, so their status bits are
    // cleared along with the old structure.
    ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
    // The scan receives only the definition and no text, so the new structure string must already
    // be stored in it.
    if (!TSscanPropDefinitionCompoundStructure(ps, nullptr))
        return refused(ip, argv, name, key, value, ": error in parsing structure string");
    return TCL_OK;
}

// One attribute and value pair of set or create that the biography does not take.
int setOne(Tcl_Interp *ip, PropStaticP ps, const char **argv, const char *name, const char *key, const char *value) {
    // Stores one attribute. The table is tried first and the chain below handles what it does not
    // contain. Values are decoded into a local first where they can be refused, so that a bad name
    // does not reach the member.
    const std::string k = key;
    if (const Attr *a = findAttr(k)) {
        switch (a->kind) {
        case Kind::Text: stremptyrpl(&(ps->*a->text), value); break;
        case Kind::FileList: TSreplaceFileList(&(ps->*a->text), value); break;
        case Kind::PropList:
            // The check returns nonzero for a bad property list, and it runs before the old list
            // is replaced.
            if (Tcl_PropListSyntaxCheck(ip, value)) return TCL_ERROR;
            stremptyrpl(&(ps->*a->text), value);
            break;
        case Kind::Int: {
            long v = 0;
            // Integer attributes accept an expression, so a timeout of "2*30" is stored as 60. The
            // port below takes a plain integer only.
            if (Tcl_ExprLong(ip, value, &v) != TCL_OK) return TCL_ERROR;
            ps->*a->number = static_cast<int>(v);
            break;
        }
        case Kind::Port:
            if (Tcl_GetInt(ip, value, &(ps->*a->number)) != TCL_OK) return TCL_ERROR;
            break;
        default: break;
        }
        return TCL_OK;
    }
    if (k == "access") {
        const int v = decode_int_enum(value, kAccess);
        // The decoder signals an unknown name with a negative number, which must be caught before
        // the cast to the enumeration. The other single-choice attributes follow the same pattern.
        if (v < 0) return refused(ip, argv, name, key, value, ": illegal access mode");
        ps->paccess = static_cast<PropAccessLimit>(v);
    } else if (k == "functiontype") {
        const int v = decode_int_enum(value, kFunctionType);
        if (v < 0) return refused(ip, argv, name, key, value, ": illegal function type");
        ps->pftype = static_cast<PropFunctionType>(v);
    } else if (k == "logmode") {
        const int v = decode_int_enum(value, kLogMode);
        if (v < 0) return refused(ip, argv, name, key, value, ": illegal log mode");
        ps->plogmode = static_cast<PropLogMode>(v);
    } else if (k == "outputmode") {
        const int v = decode_int_enum(value, kOutputMode);
        if (v < 0) return refused(ip, argv, name, key, value, ": illegal output mode");
        ps->outputmode = static_cast<PropOutput>(v);
    } else if (k == "outputlevel") {
        long v = 0;
        if (Tcl_ExprLong(ip, value, &v) != TCL_OK) return TCL_ERROR;
        ps->outputlevel = static_cast<int16_t>(v);
    } else if (k == "flags") {
        const uint32_t v = decode_or_enum(value, kFlags);
        // All bits set is the decoder's sign for an unknown name. Zero cannot serve for that, as
        // it is the valid result of "none".
        if (v == 0xffffffffu) return refused(ip, argv, name, key, value, ": illegal flag setting");
        // Replaces the whole flag word, so flags that are not named are switched off. The trace
        // attribute is the way to change one flag and keep the others.
        ps->pflags = v;
    } else if (k == "invalidation" || k == "inval") {
        const uint32_t v = decode_or_enum(value, kInvalidation);
        if (v == 0xffffffffu) return refused(ip, argv, name, key, value, ": illegal invalidation type");
        ps->pinvalmode = v;
    } else if (k == "trace") {
        int b = 0;
        if (Tcl_GetBoolean(ip, value, &b) != TCL_OK) return TCL_ERROR;
        // The value 2 is the second bit of kFlags, where trace is the second name after "none".
        ps->pflags = b ? ps->pflags | 2u : ps->pflags & ~2u;
    } else if (k == "attachment") {
        const int v = TSdecodeAttachment(value, 1);
        if (v < 0) return refused(ip, argv, name, key, value, ": illegal attachment type");
        ps->pattach = static_cast<PropAttachment>(v);
    } else if (k == "valuetype" || k == "datatype") {
        const int v = TSdecodeValueType(value, 1);
        if (v < 0) return refused(ip, argv, name, key, value, ": illegal value type");
        ps->pvtype = static_cast<PropValueType>(v);
    } else if (k == "default") {
        stremptyrpl(&ps->pdefault, value);
        // The stored text has changed, so the status bit of the default value is cleared. The
        // magic value is treated in the same way.
        ps->pstatus &= ~PSTAT_DEFAULT_OK;
    } else if (k == "magic") {
        stremptyrpl(&ps->pmagic, value);
        ps->pstatus &= ~PSTAT_MAGIC_OK;
    } else if (k == "id") {
        unsigned long v = 0;
        // This call reports success with a nonzero value, the opposite of the Tcl functions that
        // return TCL_OK, hence the negation.
        if (!Tcl_GetUnsignedLong(ip, value, 0, &v)) return TCL_ERROR;
        ps->pid = static_cast<uint32_t>(v);
    } else if (k == "parameters" || k == "params") {
        int n = 0;
        const char **w = nullptr;
        // Parameters come as name and value pairs, so the word count must be even; an empty list
        // passes. The split gets no interpreter because the message for both kinds of failure is
        // written below.
        const bool ok = Tcl_SplitList(nullptr, value, &n, &w) == TCL_OK && n % 2 == 0;
        if (w) Tcl_Free(reinterpret_cast<char *>(w));
        if (!ok) {
            Tcl_ErrorResult(ip, "illegal parameter list \"", value, "\"", nullptr);
            return TCL_ERROR;
        }
        // The original string is stored, as the split served only to check it.
        stremptyrpl(&ps->parameters, value);
    } else if (k == "password") {
        stremptyrpl(&ps->passwd, value);
    } else if (k == "filter") {
        if (!TSdecodePropertyFilterList(value, ps)) return refused(ip, argv, name, key, value, ": illegal filter name");
    } else if (k == "depends" || k == "dependency") {
        // The parser takes the definition and not the string, so the text has to be stored before
        // it is called.
        stremptyrpl(&ps->pdepend, value);
        if (!TSparsePropertyDependencies(ps, nullptr))
            return refused(ip, argv, name, key, value, ": error in parsing dependency string");
    } else if (k == "structure" || k == "fields") {
        return setStructure(ip, ps, value, argv, name, key);
    } else {
        Tcl_ErrorResult(ip, argv[0], argv[1], name, key, ": unrecognized attribute, should be one of",
                        TSlistBiographicalAttributes(1), kSettable, nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Reads one attribute. Simple values are collected in v and set as the result at the end, whereas
// list attributes, filter and history set their own result and return early.
int getOne(Tcl_Interp *ip, PropStaticP ps, const char **argv) {
    const std::string k = argv[3];
    std::string v;
    if (const Attr *a = findAttr(k)) {
        if (a->text) {
            // A null member reads as an empty string, so a script cannot tell an unset text
            // attribute from an empty one.
            v = ps->*a->text ? ps->*a->text : "";
        } else {
            v = std::to_string(ps->*a->number);
        }
    } else if (k == "access") {
        v = single(ps->paccess, kAccess);
    } else if (k == "functiontype") {
        v = single(ps->pftype, kFunctionType);
    } else if (k == "logmode") {
        v = single(ps->plogmode, kLogMode);
    } else if (k == "outputmode") {
        v = single(ps->outputmode, kOutputMode);
    } else if (k == "outputlevel") {
        v = std::to_string(ps->outputlevel);
    } else if (k == "flags") {
        v = flagNames(ps->pflags, kFlags);
    } else if (k == "invalidation" || k == "inval") {
        v = flagNames(ps->pinvalmode, kInvalidation);
    } else if (k == "trace") {
        v = ps->pflags & 2u ? "1" : "0";
    } else if (k == "attachment") {
        v = firstName(attachtab[ps->pattach].recog);
    } else if (k == "valuetype" || k == "datatype") {
        v = valueTypeName(ps->pvtype);
    } else if (k == "default") {
        v = ps->pdefault ? ps->pdefault : "";
    } else if (k == "magic") {
        v = ps->pmagic ? ps->pmagic : "";
    } else if (k == "id") {
        v = std::to_string(ps->pid);
    } else if (k == "parameters") {
        v = ps->parameters ? ps->parameters : "";
    } else if (k == "password") {
        // The stored password is not given out: the answer is an empty string whether or not one
        // was set.
        v = "";
    } else if (k == "builtin") {
        v = ps->pbuiltin ? "1" : "0";
    } else if (k == "instance") {
        v = std::to_string(ps->instance);
    } else if (k == "nfields") {
        v = std::to_string(ps->cpdinfo.nfields);
    } else if (k == "interpreter") {
        v = ps->ipinfo.name ? ps->ipinfo.name : "";
    } else if (k == "interpreterlevel") {
        v = single(ps->ipinfo.level, kInterpLevel);
    } else if (k == "fieldnames" || k == "fieldtypes" || k == "depends" || k == "dependency" || k == "structure" ||
               k == "fields") {
        // These attributes are returned as real Tcl lists, built element by element, so that names
        // with blanks or braces are quoted correctly.
        Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
        if (k == "fieldnames" || k == "fieldtypes") {
            for (int i = 0; i < ps->cpdinfo.nfields; ++i) {
                std::string e = k == "fieldnames" ? (ps->cpdinfo.field_names && ps->cpdinfo.field_names[i]
                                                         ? ps->cpdinfo.field_names[i]
                                                         : "")
                                                  : valueTypeName(ps->cpdinfo.field_types[i]);
                Tcl_ListObjAppendElement(ip, out, Tcl_NewStringObj(e.c_str(), -1));
            }
        } else if (k == "depends" || k == "dependency") {
            for (int i = 0; i < ps->ndep; ++i) {
                PropStaticP d = TSgetPropDefinition(ps->deps[i], 0);
                // Dependencies without a known, named definition are left out, so the list can be
                // shorter than ndep.
                if (d && d->bio.name) Tcl_ListObjAppendElement(ip, out, Tcl_NewStringObj(d->bio.name, -1));
            }
        } else {
            std::string s = ps->structure ? ps->structure : "";
            size_t pos = 0;
            // Undoes the text form written by setStructure: "x:int y:double " becomes the two
            // pairs {x int} and {y double}. White space at the end yields no further entry.
            while ((pos = s.find_first_not_of(" \t\n", pos)) != std::string::npos) {
                size_t end = s.find_first_of(" \t\n", pos);
                std::string entry = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                size_t colon = entry.find(':');
                // The split is at the first colon. An entry without one is taken as a type with an
                // empty name.
                Tcl_Obj *pair[2] = {
                    Tcl_NewStringObj(colon == std::string::npos ? "" : entry.substr(0, colon).c_str(), -1),
                    Tcl_NewStringObj(colon == std::string::npos ? entry.c_str() : entry.substr(colon + 1).c_str(), -1)};
                Tcl_ListObjAppendElement(ip, out, Tcl_NewListObj(2, pair));
                // After the last entry end may be npos; the next search then starts beyond the
                // string, finds nothing and ends the loop.
                pos = end;
            }
        }
        Tcl_SetObjResult(ip, out);
        return TCL_OK;
    } else if (k == "filter") {
        Tcl_DString ds;
        TSgetPropertyFilterList(&ds, ps);
        // Tcl_DStringResult moves the text to the interpreter and leaves the dynamic string empty,
        // so no separate free is needed.
        Tcl_DStringResult(ip, &ds);
        return TCL_OK;
    } else if (k == "history") {
        Tcl_DString ds;
        TSdbHistoryList(ps->dbstore, &ds);
        Tcl_DStringResult(ip, &ds);
        return TCL_OK;
    } else {
        Tcl_ErrorResult(ip, argv[0], argv[1], argv[2], argv[3], ": unrecognized attribute, should be one of",
                        TSlistBiographicalAttributes(0), kReadable, nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(ip, Tcl_NewStringObj(v.c_str(), -1));
    return TCL_OK;
}

}  // namespace

extern "C" {

// get, set and create of the prop command (argv[1] names which).
int TSpropAttributeCmd(Tcl_Interp *ip, int argc, const char **argv) {
    const std::string sub = argv[1];
    if (sub == "get") {
        if (argc != 4) {
            Tcl_ErrorResult(ip, "wrong # args: should be \"", argv[0], "get propname attribute\"", nullptr);
            return TCL_ERROR;
        }
        PropStaticP ps = nullptr;
        int field = -1, inst = 0;
        if (Tcl_PropCheck(ip, nullptr, argv[2], &ps, &field, &inst) != TCL_OK) return TCL_ERROR;
        // Biographical attributes are tried first, so their names take precedence over those in
        // getOne. A nonzero return means that the result is already set.
        if (TSgetBiographyAttribute(ip, &ps->bio, argv[3])) return TCL_OK;
        return getOne(ip, ps, argv);
    }
    // Command, subcommand and property name make three words and each pair adds two, so a valid
    // count is odd: 3 without attributes, 5 with one pair. An even count means that a value is
    // missing.
    if (argc < 3 || argc % 2 == 0) {
        Tcl_ErrorResult(ip, "wrong # args: should be \"", argv[0], argv[1], " {props} ?attribute value?\"", nullptr);
        return TCL_ERROR;
    }
    PropStaticP ps = nullptr;
    if (sub == "create") {
        if (!TSlooksLikeProperty(argv[2])) {
            Tcl_ErrorResult(ip, "illegal property name style for prop \"", argv[2], "\"", nullptr);
            return TCL_ERROR;
        }
        std::string name = argv[2];
        // Only the bare name is used for the new definition. Anything from the first slash,
        // parenthesis or hash sign on is cut off, so "E_X(y)" creates "E_X".
        name = name.substr(0, name.find_first_of("/(#"));
        ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name.c_str()), 1, globcontrol.tclerrfunc);
        if (!ps) {
            TStransferErrorString(argv[0], argv[1], "failed:");
            return TCL_ERROR;
        }
    } else {
        int field = -1, inst = 0;
        if (Tcl_PropCheck(ip, nullptr, argv[2], &ps, &field, &inst) != TCL_OK) return TCL_ERROR;
        // Applying set to a definition takes away its builtin mark, even if no attribute pair
        // follows.
        ps->pbuiltin = 0;
    }
    // Must run before the loop, because the setters there replace members of the definition.
    TSdynamizePropdef(ps);
    // A copy is needed because the biography call in the loop can change or clear the name held in
    // the definition.
    const std::string name = ps->bio.name ? ps->bio.name : argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
        // The return value has three meanings: negative is an error already reported, positive
        // means the attribute was biographical and is stored, and zero passes the pair on to
        // setOne.
        const int bio = TSsetBiographyAttribute(ip, &ps->bio, argv[i], argv[i + 1]);
        if (bio < 0) return TCL_ERROR;
        if (bio > 0) {
            if (!ps->bio.name) stremptyrpl(&ps->bio.name, name.c_str());  // a definition keeps its name
            continue;
        }
        // Pairs are applied one by one in the order given. A refused pair ends the command, and
        // the pairs before it stay in effect.
        if (setOne(ip, ps, argv, argv[2], argv[i], argv[i + 1]) != TCL_OK) return TCL_ERROR;
        TSupdatePropDescription(ps);
        ps->pstatus &= ~0x100u;
        // The function is declared weak, so its address is null in a host that does not define it.
        // Without this test such a host would call a null pointer.
        if (TSreportPropertyChangesToClients) TSreportPropertyChangesToClients(ps);  // the host's, when it has one
        propdesk_poss_update();
    }
    // Clears text left by the helper calls, so both set and create return an empty string on
    // success.
    Tcl_ResetResult(ip);
    return TCL_OK;
}

}  // extern "C"
