/* Definition files: the keyword tables of property, filter, tool and documentation records and
 * the table-driven reader. A record is a run of "KEYWORD value" lines; the table names the field
 * each keyword fills and how its value is converted. */
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "io/tsfile.h"
#include "objects/tsfilebuf.h"
#include "objects/tsfileutil.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsfiletab.h"
#include "props/tsprops.h"

// Turns definition text into filled C structs and holds the tables that steer this.
// TSreadWithIOTable sets up a Reader and hands it to read_table, which splits each line into
// keyword and value, finds the row for the keyword and lets convert store the value at the row's
// offset. Some types read on in the same stream: read_tcl takes procedure definitions, read_file
// embedded data, and read_doc a nested block by way of read_table again. They share one Reader, so
// file position and line count move on together. Storing a string frees the old one, so string
// fields must be null or heap memory before a read starts.
#define PS(field) static_cast<int>(offsetof(pstatic, field))
// Offsets are plain ints so that one row type can serve four unrelated structs. Nothing checks the
// match at run time: the table passed to a read must belong to the struct type of the record
// passed with it.
#define FL(field) static_cast<int>(offsetof(PropFilter, field))
#define TL(field) static_cast<int>(offsetof(ToolInfo, field))
#define DC(field) static_cast<int>(offsetof(Documentation, field))

namespace {

// Each keyword type has a list of written names, one per value, divided by colons. The list of
// read names that goes with it must keep its groups in the same order, or a written word would
// read back as another value.
constexpr const char kOutW[] = "P_OUT_NO:P_OUT_STD:P_OUT_YES";
// Within a group, commas divide the words accepted for the same value: never, no and P_OUT_NO all
// stand in the first group, which matches the first written name.
constexpr const char kOutR[] = "suppressed,never,no,P_OUT_NO:standard,std,P_OUT_STD:forced,always,yes,P_OUT_YES";
constexpr const char kInvalW[] =
    "INVAL_NEVER:INVAL_ACHNGE:INVAL_BCHNGE:INVAL_STEREO:INVAL_MERGE:INVAL_3DOP:INVAL_3DGLOP:INVAL_MOVE:"
    "INVAL_HADD:INVAL_DUP:INVAL_MOL:INVAL_ATOM:INVAL_BOND:INVAL_RING:INVAL_PI:INVAL_SIGMA:INVAL_GROUP";
constexpr const char kAttachW[] =
    "P_ENS:P_MOL:P_ATOM:P_BOND:P_RING:P_SIGMA:P_PI:P_GROUP:P_REACTION:P_DATASET:P_FILEDATA:P_SPHERE";
constexpr const char kAttachR[] =
    "ens,ensemble,P_ENS:mol,molecule,P_MOL:atom,atoms,P_ATOM:bond,bonds,P_BOND:ring,rings,P_RING:sigma,"
    "sigmasys,P_SIGMA:pi,pisys,P_PI:group,P_GROUP:reaction,reactions,P_REACTION:list,dataset,dset,"
    "P_DATASET:file,P_FILEDATA:sphere,P_SPHERE";
constexpr const char kAccessW[] = "PA_NONE:PA_PRIVATE:PA_LOCAL:PA_REGISTERED:PA_FREE";
constexpr const char kAccessR[] =
    "none,PA_NONE:private,PA_PRIVATE:local,PA_LOCAL:registered,PA_REGISTERED:free,PA_FREE";
constexpr const char kFuncW[] =
    "PF_NONE:PF_C:PF_DYNC:PF_TCLSCRIPT:PF_PYTHONSCRIPT:PF_JAVASCRIPT:PF_SYNCSERVER:PF_ASYNCSERVER:PF_MAIL";
constexpr const char kFuncR[] =
    "none,PF_NONE:c,PF_C:cdyn,dync,PF_DYNC:tclscript,script,tcl,PF_TCLSCRIPT,PF_SCRIPT:pythonscript,python,"
    "PF_PYTHONSCRIPT:javascript,java,PF_JAVASCRIPT:syncserver,sync,server,PF_SYNCSERVER:asyncserver,async,"
    "PF_ASYNCSERVER:PF_MAIL,mail";
constexpr const char kLogW[] = "NONE:CONSOLE:LOGWIN:FILEW:FILEA:TTY";
/* The written names FILEW and FILEA and OBJ below are accepted too, so that what the writer writes
 * reads back. */
constexpr const char kLogR[] = "none:console:logwin,log,window:file,wfile,write,logfile,filew:afile,append,filea:tty";
constexpr const char kOperW[] = "NONE:EXACT:SMALLER:LARGER:RANGE:NOT:BITSET:BITUNSET:ALTERNATIVE:NEITHER";
// Operator signs are accepted beside words. Comma and colon are the separators of these lists, so
// neither can be part of an accepted word.
constexpr const char kOperR[] =
    "none:exact,equal,==,=,eq:smaller,less,<,lt:larger,more,bigger,>,gt:range:not,!=,<>,ne:bitset,flag,set:"
    "bitunset,unset:alternative,oneof,or,||,|:neither,noneof";
constexpr const char kModeW[] =
    "SIMPLE:ONEOF:BOTH:EXACTLYONE:ALLATOMS:SOMEATOMS:NOATOMS:DIFFATOMS:ALLNEIGHBORS:SOMENEIGHBORS:NONEIGHBORS:"
    "DIFFNEIGHBORS";
constexpr const char kModeR[] =
    "simple,standard:oneof:both,all:exactlyone,one:allatoms:someatoms:noatoms,noneatoms:diffatoms:allneighbors:"
    "someneighbors:noneighbors:diffneighbors";
constexpr const char kAcceptsW[] =
    "NOTHING:ENSEMBLE:INFILE:OUTFILE:ARCHIVE:DATABASE:TOOL:DISPLAY:EDITOR:TABLE:PROP:DOCUMENT";
constexpr const char kInitW[] = "NONE:AUTO:BLOCK:OPEN";
constexpr const char kInitR[] = "none:auto:block:open";
constexpr const char kFileTypeW[] = "INVALID:UNIXFILE:DBTUPLE:BOTH";
constexpr const char kFileTypeR[] = "invalid:standard,file,unixfile:dbase,database,tuple,dbtuple:both";
constexpr const char kDocTypeW[] = "UNKNOWN:ASCII:HTML:FMBINARY:TROFF:POSTSCRIPT:MIF:OBJ";
constexpr const char kDocTypeR[] =
    "unknown,???,undefined:ascii,plain:html,hypertext:fmbin,fmbinary:troff,nroff,groff,dtroff,roff:"
    "postscript,ps:mif:bin,binary,object,obj";
constexpr const char kContentW[] = "UNKNOWN:USERMANUAL:OVERVIEW:PROGMANUAL:ALGORITHMS:RESULTS:SOURCE:OBJECT";
constexpr const char kContentR[] =
    "unknown,???,undefined:usermanual,umanual:overview:progmanual,pmanual:algorithm,amanual,algorithms:"
    "results,rmanual:source:object";

}  // namespace

extern "C" {

// Rows are found by keyword, so their order does not bind the order of lines in a file; the row
// with the null name ends the search. FILTER has offset -1 because its decoder gets the whole
// record and not one field. FUNCNAME and MFUNCNAME name pftype as auxiliary field, since its value
// decides how they are read. VIAREFERENCE touches just the lowest bit of pstatus.
IOdesc io_property[] = {
    {"REGID", PS(bio.regid), IO_LONG0, 0, 1, nullptr, nullptr, 0},
    {"NAME", PS(bio.name), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {"VIAREFERENCE", PS(pstatus), IO_TBOOL, 0, 1, nullptr, nullptr, 0},
    {"AUTHOR", PS(bio.author), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"EMAIL", PS(bio.email), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VERSION", PS(bio.version), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"DATE", PS(bio.date), IO_DATE, 0, 0, nullptr, nullptr, 0},
    {"COMMENT", PS(bio.comment), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"CHECKSUM", PS(bio.md5), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"PUBKEY", PS(bio.pubkey), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"SIGNATURE", PS(bio.signature), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"UNIT", PS(punit), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"DESCRIPTION", PS(pdesc), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"OUTMODE", PS(outputmode), IO_ENUM, 0, 0, kOutW, kOutR, 0},
    {"OUTLEVEL", PS(outputlevel), IO_SHORT, 0, 0, nullptr, nullptr, 0},
    {"KEY", PS(pkey), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"CEXTAG", PS(pcextag), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"CMLTAG", PS(pcmltag), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"MENUNAME", PS(pmenuname), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"ORIGNAME", PS(porigname), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"MAGIC", PS(pmagic), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"DEFAULT", PS(pdefault), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VALTYPE", PS(pvtype), IO_VALTYPE, 0, 0, nullptr, nullptr, 0},
    {"INVALIDATION", PS(pinvalmode), IO_ORENUM, 0, 0, kInvalW, PINVAL_KEYWORDS, 0},
    {"DEPENDS", PS(pdepend), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"REQUIRED", PS(prequired), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"HELPFUL", PS(phelpful), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"WINDFALL", PS(pwindfall), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"ENUMERATION", PS(penum), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"STRUCTURE", PS(structure), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"ATTACHMENT", PS(pattach), IO_ENUM, 0, 0, kAttachW, kAttachR, 0},
    {"WIDTH", PS(pwidth), IO_INT1, 0, 0, nullptr, nullptr, 0},
    {"FILTER", -1, IO_FILTER, 0, 0, nullptr, nullptr, 0},
    {"COST", PS(pcost), IO_INT1, 0, 0, nullptr, nullptr, 0},
    {"PROFILE", PS(profile), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"PRECISION", PS(precision), IO_INT2, 0, 0, nullptr, nullptr, 0},
    {"FLAGS", PS(pflags), IO_ORENUM, 0, 0, PFLAG_WRITTEN, PFLAG_KEYWORDS, 0},
    {"TIMEOUT", PS(ptimeout), IO_INT10, 0, 0, nullptr, nullptr, 0},
    {"HOST", PS(host), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"PORT", PS(port), IO_INT, 0, 0, nullptr, nullptr, 0},
    {"ACCESS", PS(paccess), IO_ENUM, 0, 0, kAccessW, kAccessR, 0},
    {"FUNCTYPE", PS(pftype), IO_ENUM, 0, 0, kFuncW, kFuncR, 0},
    {"FUNCNAME", PS(pfuncname), IO_MAYBETCL, 0, 0, nullptr, nullptr, PS(pftype)},
    {"CFUNCNAME", PS(cfuncname), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"MFUNCNAME", PS(mfuncname), IO_MAYBETCL, 0, 0, nullptr, nullptr, PS(pftype)},
    {"VFUNCNAME", PS(vfuncname), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"AFUNCNAME", PS(afuncname), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"OBJECT", PS(pfuncofile), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"SOURCE", PS(pfuncsfile), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"LIBRARY", PS(pfunclib), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"AUXDATA", PS(pauxdata), IO_FILE, 0, 0, nullptr, nullptr, 0},
    {"TESTDATA", PS(ptestdata), IO_FILE, 0, 0, nullptr, nullptr, 0},
    {"LOGMODE", PS(plogmode), IO_ENUM, 0, 0, kLogW, kLogR, 0},
    {"LOGFILE", PS(plogfile), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"LITERATURE", PS(literature), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"PARAMETERS", PS(parameters), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"DEFAULTPARAMS", PS(default_parameters), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"ORIGIN", PS(dbstore), IO_DBSTORE, 0, 0, nullptr, nullptr, 0},
    {"DOCUMENTATION", PS(doc), IO_MULTIDOC, 0, 0, nullptr, nullptr, 0},
    {nullptr, 0, IO_SHORT, 0, 0, nullptr, nullptr, 0},
};

// PROPERTY holds a property name in the file but a numeric id in fcode, so the property must be
// resolvable when the filter is read. The VALUE rows are kept as text here.
IOdesc io_filter[] = {
    {"REGID", FL(bio.regid), IO_LONG0, 0, 1, nullptr, nullptr, 0},
    {"NAME", FL(bio.name), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {"AUTHOR", FL(bio.author), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"EMAIL", FL(bio.email), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VERSION", FL(bio.version), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"DATE", FL(bio.date), IO_DATE, 0, 0, nullptr, nullptr, 0},
    {"COMMENT", FL(bio.comment), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"CHECKSUM", FL(bio.md5), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"PUBKEY", FL(bio.pubkey), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"SIGNATURE", FL(bio.signature), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"OPERATOR", FL(foperator), IO_ENUM, 0, 0, kOperW, kOperR, 0},
    {"MODE", FL(fmode), IO_ENUM, 0, 0, kModeW, kModeR, 0},
    {"ATTACHMENT", FL(fattach), IO_ENUM, 0, 0, kAttachW, kAttachR, 0},
    {"PROPERTY", FL(fcode), IO_PROPNAME, 0, 0, nullptr, nullptr, 0},
    {"ALIASES", FL(recog), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VALUE1", FL(string_fv1), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VALUE2", FL(string_fv2), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VALUE3", FL(string_fv3), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {nullptr, 0, IO_SHORT, 0, 0, nullptr, nullptr, 0},
};

// The rows with type IO_TCL may be followed in the file by procedure definitions, which read_tcl
// consumes. ORIGIN, STDGLYPH and HIGLYPH are recognised on reading, but their values are passed
// over and the fields stay as they were.
IOdesc io_tool[] = {
    {"NAME", TL(bio.name), IO_STRING, 0, 1, nullptr, nullptr, 0},
    {"REGID", TL(bio.regid), IO_LONG0, 0, 1, nullptr, nullptr, 0},
    {"VIAREFERENCE", TL(viareference), IO_TBOOL, 0, 1, nullptr, nullptr, 0},
    {"AUTHOR", TL(bio.author), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"EMAIL", TL(bio.email), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VERSION", TL(bio.version), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"DATE", TL(bio.date), IO_DATE, 0, 0, nullptr, nullptr, 0},
    {"COMMENT", TL(bio.comment), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"SHOWNAME", TL(bio.showname), IO_BOOL, 0, 0, nullptr, nullptr, 0},
    {"CHECKSUM", TL(bio.md5), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"PUBKEY", TL(bio.pubkey), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"SIGNATURE", TL(bio.signature), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"ACCEPTS", TL(accepts), IO_ORENUM, 0, 0, kAcceptsW, TOOL_ACCEPTS_KEYWORDS, 0},
    {"ITCLCLASS", TL(itcl), IO_TBOOL, 0, 0, nullptr, nullptr, 0},
    {"GUI", TL(gui), IO_BOOL, 0, 0, nullptr, nullptr, 0},
    {"PARAMETERS", TL(parameters), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"DRAIN", TL(drain), IO_TBOOL, 0, 0, nullptr, nullptr, 0},
    {"ERRORINTERRUPT", TL(errorinterrupt), IO_FBOOL, 0, 0, nullptr, nullptr, 0},
    {"INITTYPE", TL(inittype), IO_ORENUM, 0, 0, kInitW, kInitR, 0},
    {"REQPROPS", TL(reqprops), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"INITPROC", TL(initproc), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"INITFLUSH", TL(initflush), IO_BOOL, 0, 0, nullptr, nullptr, 0},
    {"SEQINITPROC", TL(seqinitproc), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"SEQINITFLUSH", TL(seqinitflush), IO_BOOL, 0, 0, nullptr, nullptr, 0},
    {"ACTIONPROC", TL(actionproc), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"ACTIONFLUSH", TL(actionflush), IO_BOOL, 0, 0, nullptr, nullptr, 0},
    {"ACTIONENDPROC", TL(actionendproc), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"ACTIONENDFLUSH", TL(actionendflush), IO_BOOL, 0, 0, nullptr, nullptr, 0},
    {"SEQENDPROC", TL(seqendproc), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"SEQENDFLUSH", TL(seqendflush), IO_BOOL, 0, 0, nullptr, nullptr, 0},
    {"ABORTPROC", TL(abortproc), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"ABORTFLUSH", TL(abortflush), IO_BOOL, 0, 0, nullptr, nullptr, 0},
    {"DESTROYPROC", TL(destructor), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"DESTROYFLUSH", TL(destructorflush), IO_BOOL, 0, 0, nullptr, nullptr, 0},
    {"AUXPROCS", TL(auxprocs), IO_TCL, 0, 0, nullptr, nullptr, 0},
    {"PUBLICVARS", TL(publicvars), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"PRIVATEVARS", TL(privatevars), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"COMMONVARS", TL(commonvars), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"DATA", TL(data), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"AUXDATAFILE", TL(auxfile), IO_FILE, 0, 0, nullptr, nullptr, 0},
    {"STDGLYPHFILE", TL(stdglyphfile), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"STDGLYPH", TL(stdglyph), IO_ICON, 0, 0, nullptr, nullptr, 0},
    {"HIGLYPHFILE", TL(higlyphfile), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"HIGLYPH", TL(higlyph), IO_ICON, 0, 0, nullptr, nullptr, 0},
    {"ORIGIN", TL(dbstore), IO_DBSTORE, 0, 0, nullptr, nullptr, 0},
    {"DOCUMENTATION", TL(doc), IO_MULTIDOC, 0, 0, nullptr, nullptr, 0},
    {nullptr, 0, IO_SHORT, 0, 0, nullptr, nullptr, 0},
};

// Serves the nested blocks opened by DOCUMENTATION. read_table also compares against this table's
// address to switch on the handling of embedded contents, so a copy of the table would not get it.
// DATABASE and TABLE are arrays inside the record, hence the size in the fourth column.
IOdesc io_doc[] = {
    {"FILENAME", DC(filename), IO_STRING, 0, 1, nullptr, nullptr, 0},
    {"FILETYPE", DC(filetype), IO_ENUM, 0, 1, kFileTypeW, kFileTypeR, 0},
    {"DOCTYPE", DC(doctype), IO_ENUM, 0, 1, kDocTypeW, kDocTypeR, 0},
    {"CONTENT", DC(doccontent), IO_ENUM, 0, 1, kContentW, kContentR, 0},
    {"DATABASE", DC(id.database), IO_CARRAY, DBID_NAMELEN, 1, nullptr, nullptr, 0},
    {"HOST", DC(id.dbhost), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {"PORT", DC(id.dbport), IO_INT, 0, 1, nullptr, nullptr, 0},
    {"TABLE", DC(id.table), IO_CARRAY, DBID_NAMELEN, 1, nullptr, nullptr, 0},
    {"OID", DC(oid), IO_LONG0, 0, 1, nullptr, nullptr, 0},
    {"NAME", DC(bio.name), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {"AUTHOR", DC(bio.author), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {"EMAIL", DC(bio.email), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {"VERSION", DC(bio.version), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {"DATE", DC(bio.date), IO_DATE, 0, 1, nullptr, nullptr, 0},
    {"COMMENT", DC(bio.comment), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {"CHECKSUM", DC(bio.md5), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"PUBKEY", DC(bio.pubkey), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"SIGNATURE", DC(bio.signature), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"KEYWORDS", DC(keywords), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {nullptr, 0, IO_SHORT, 0, 0, nullptr, nullptr, 0},
};

}  // extern "C"

namespace {

constexpr const char kWhite[] = " \t\n\r\v";

/* What the current read lets code fields do (set by the definition readers around a read). */
bool code_allowed() { return TSdefinitionCodeTrusted(0) != 0; }

// T must have the width of the field at that offset, as a wider store would run into the next
// field. Offsets of -1 must not get here.
template <class T>
T &field(void *record, int offset) {
    return *reinterpret_cast<T *>(static_cast<char *>(record) + offset);
}

std::string_view trim(std::string_view s) {
    // For "  ab " b is 2 and e is 3, so two characters from position 2 remain. The result points
    // into the caller's text and lives no longer than that.
    size_t b = s.find_first_not_of(kWhite);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kWhite);
    return s.substr(b, e - b + 1);
}

/* The value of a keyword line: surrounding white space and one pair of enclosing quotes removed. */
std::string line_value(std::string_view rest) {
    std::string_view v = trim(rest);
    // The size test keeps a lone quote from being taken as both the opening and the closing one.
    // White space inside the quotes survives, because trimming happens before they are removed.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

/* Integer text: optional sign, then digits (any base prefix only when base is 0). */
bool read_long(const std::string &text, int base, long long *out) {
    const char *s = text.c_str();
    while (isspace(static_cast<unsigned char>(*s))) s++;
    if (!*s) return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    long long v = strtoll(s, &end, base);
    if (end == s || errno == ERANGE) return false;
    while (isspace(static_cast<unsigned char>(*end))) end++;
    if (*end) return false;
    *out = v;
    return true;
}

// Replaces the string owned by the record, so a repeated keyword leaks nothing and its last value
// wins. The bare word NULL gives a null pointer, while an empty value gives an empty string.
void set_string(void *record, int offset, const std::string &value) {
    char *&slot = field<char *>(record, offset);
    free(slot);
    slot = value == "NULL" ? nullptr : strdup(value.c_str());
}

/* A line that holds only blanks, tabs, vertical tabs, newlines and braces ends a record or block. */
bool is_closing_line(std::string_view line) {
    // An empty line passes as well, so a blank line ends a record. A lone opening brace does too:
    // the brace of a nested block has to stand on the keyword's line, as in "DOCUMENTATION {".
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\v' && c != '\n' && c != '{' && c != '}') return false;
    return true;
}

// The state of one read, passed by reference through all nested calls so that a block inside a
// record continues where the outer one stopped.
struct Reader {
    // Lines, Tcl procedures and embedded files are all taken from this one stream, so each reader
    // has to stop exactly behind its own part.
    FILE *fp;
    // The caller's counter, or null. A caller that reads several records from one file passes the
    // same counter each time, which makes reported line numbers count from the start of the file.
    int *linecount;
    InterpreterInfo *ii;
    ErrorFuncP errf;
    FileBuffer fb;
    long local = 0; /* lines read by this call tree when the caller keeps no counter */

    long line_number() const { return linecount ? *linecount : local; }
    // The embedded readers pass the number of lines they took themselves; without that, later
    // errors would be reported too far up.
    void count(long n = 1) {
        local += n;
        if (linecount) *linecount += static_cast<int>(n);
    }
    /* The next line without its line end; false at the end of the input. */
    bool next(std::string &line) {
        int length = 0;
        char *text = TSgetRawFileLine(nullptr, fp, &length, 0, &fb);
        if (!text) return false;
        count();
        // The text is copied out, so nested reads may reuse the buffer while the caller still
        // works on its line. The length is the distance from fb.buf to fb.ptr, which relies on ptr
        // standing at the end of the line just read.
        line.assign(text, fb.ptr - fb.buf);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }
};

// Reports the last line counted and returns -1, so that callers can report and fail in one
// statement.
int syntax_error(Reader &r) {
    TSerror(r.errf, 184, r.line_number());
    return -1;
}

// Needed ahead of its definition because the calls form a ring: read_table calls convert, convert
// calls read_doc, and read_doc calls read_table for the nested block.
int read_table(Reader &r, IOdescP table, void *record, void *spare);

/* Tcl procedure names, then the count of procedure definitions that follow in the file. */
int read_tcl(Reader &r, void *record, int offset, const std::string &value) {
    char *&slot = field<char *>(record, offset);
    free(slot);
    slot = nullptr;
    // The count is whatever follows the last blank, if that is a number. The value "foo bar" 2,
    // with its quotes, gives the names foo bar and two definitions to read; foo bar without a
    // number is all names and a count of 0.
    size_t blank = value.find_last_of(" \t");
    long long count = 0;
    std::string names = value;
    if (blank != std::string::npos && read_long(value.substr(blank + 1), 10, &count)) {
        std::string_view part = trim(std::string_view(value).substr(0, blank));
        // line_value leaves these quotes in place when a count follows them, because the value
        // then does not end in a quote.
        if (!part.empty() && part.back() == '"') part.remove_suffix(1);
        if (!part.empty() && part.front() == '"') part.remove_prefix(1);
        names = std::string(trim(part));
    } else {
        count = 0;
    }
    if (!names.empty() && names != "NULL") slot = strdup(names.c_str());
    // Asked once before the loop, so all definitions of one field are treated alike. Both branches
    // consume the definitions from the stream, which keeps the next keyword line in step.
    const bool evaluate = code_allowed();
    for (long long i = 0; i < count; i++) {
        int lines = 0;
        /* code from an origin that is not trusted is kept as text, never evaluated */
        int ok = evaluate ? TSreadTclProcedureFromFile(r.ii, r.fp, &lines) : TSstoreTclProcedureFromFile(r.fp, &lines);
        // Counted before the result is looked at, so the position is right after a failed
        // definition too.
        r.count(lines);
        if (!ok) return -1;
    }
    return 0;
}

// Unpacks an embedded file into a temporary file and stores its name in the field. The value is
// mode in octal, line count and byte size: "600 12 500" means mode 0600, 12 lines and 500 bytes.
// Parts that are missing keep the defaults 0644, 0 and 0.
int read_file(Reader &r, void *record, int offset, const std::string &value) {
    unsigned int mode = 0644;
    long lines = 0, size = 0;
    sscanf(value.c_str(), "%o%ld%ld", &mode, &lines, &size);
    // A negative size would become a huge number in the cast to unsigned long below.
    if (lines < 0 || size < 0) return syntax_error(r);
    char *name = nullptr;
    FILE *out = TScreateTmpFile("wb", &name);
    if (!out) return syntax_error(r);
    long consumed = 0;
    // The mask keeps just the permission bits: 04755 becomes 0755, so a file cannot ask for
    // set-user-id.
    int ok = uudecode_file(r.fp, out, mode & 0777, lines, static_cast<unsigned long>(size), &consumed);
    r.count(consumed);
    // Buffered data may be written only on closing, so a full disk can show up here for the first
    // time.
    if (fclose(out) != 0) ok = 0;
    char *&slot = field<char *>(record, offset);
    // A repeated keyword would otherwise leave the earlier temporary file behind. Files that this
    // process did not make are left on disk.
    if (slot && TSfileIsOwnTmpFile(slot)) TSremoveOwnTmpFile(slot);
    free(slot);
    // The record takes over the name even when decoding failed, so whoever clears the record can
    // still find the file.
    slot = name;
    return ok ? 0 : syntax_error(r);
}

int read_doc(Reader &r, void *record, int offset, bool multi, void *spare) {
    auto *slots = &field<Documentation>(record, offset);
    // The field is the first element of an array of slots when multi is set, and a negative index
    // means that none is free. A single document goes into slot 0 and replaces what was there.
    int idx = multi ? TSfindFreeDocumentationSlot(slots) : 0;
    if (idx < 0) {
        /* all slots used: the block is passed over up to its closing line */
        std::string line;
        while (r.next(line))
            if (is_closing_line(line)) return 0;
        return 0;
    }
    TSdynamizeDocumentationSlot(slots, idx);
    // Strings in the slot are freed and replaced during this call, so they must be null or heap
    // memory by now.
    int result = read_table(r, io_doc, &slots[idx], spare);
    Documentation &d = slots[idx];
    // Done before the result is checked, so a block that broke off halfway gets a title too.
    if (!d.bio.name || !strnonempty(d.bio.name)) strrpl(&d.bio.name, "(no title)");
    // A nested block that ended at a "---" line returns 1. This becomes 0 here, and the outer
    // record reads on.
    return result < 0 ? -1 : 0;
}

// Stores one value according to the type of its row and returns 0, or -1 on failure. For the Tcl,
// file and documentation types the value is just the start, and more lines are consumed from the
// stream. spare is handed on to nested blocks and not used otherwise.
int convert(Reader &r, const IOdesc &e, void *record, const std::string &value, void *spare) {
    long long n = 0;
    switch (e.type) {
    case IO_SHORT:
    case IO_INT:
    case IO_INT0:
    case IO_INT1:
    case IO_INT2:
    case IO_INT10:
    case IO_LONG:
    case IO_LONG0:
        // Base 10 takes a leading zero as a plain digit, so "010" is 10 here, and "0x1F" is
        // refused.
        if (!read_long(value, 10, &n)) return syntax_error(r);
        // The short needs its own store, since writing 32 bits would overwrite the two bytes
        // behind it.
        if (e.type == IO_SHORT)
            field<int16_t>(record, e.offset) = static_cast<int16_t>(n);
        else /* the long fields of the records are 32 bits wide, like their wire form */
            field<int32_t>(record, e.offset) = static_cast<int32_t>(n);
        return 0;
    case IO_USHORT:
    case IO_UINT:
    case IO_ULONG:
        // Base 0 lets the prefix choose the base: "0x1F" is 31 and "010" is 8.
        if (!read_long(value, 0, &n)) return syntax_error(r);
        if (e.type == IO_USHORT)
            field<uint16_t>(record, e.offset) = static_cast<uint16_t>(n);
        else
            field<uint32_t>(record, e.offset) = static_cast<uint32_t>(n);
        return 0;
    case IO_ENUM: {
        int v;
        // Without a list of read names the value has to be a decimal number.
        if (e.renum) {
            std::string word(trim(value));
            v = decode_int_enum(word.c_str(), e.renum);
            if (v < 0) return syntax_error(r);
        } else {
            if (!read_long(value, 10, &n)) return syntax_error(r);
            v = static_cast<int>(n);
        }
        field<int>(record, e.offset) = v;
        return 0;
    }
    case IO_ORENUM: {
        uint32_t bits;
        if (e.renum) {
            bits = decode_or_enum(value.c_str(), e.renum);
            // All bits set marks an unknown word, so a field with all 32 flags on cannot be
            // expressed by keywords.
            if (bits == 0xffffffffu) return syntax_error(r);
        } else {
            if (!read_long(value, 10, &n)) return syntax_error(r);
            bits = static_cast<uint32_t>(n);
        }
        field<uint32_t>(record, e.offset) = bits;
        return 0;
    }
    case IO_BOOL:
        // Replaces the whole int, unlike the flag types below.
        field<int>(record, e.offset) = atob(value.c_str());
        return 0;
    case IO_TBOOL:
    case IO_FBOOL: {
        /* a flag in the lowest bit: the other bits of the field (status words) stay */
        uint32_t &word = field<uint32_t>(record, e.offset);
        // A field holding 6 becomes 7 for a true value, and 7 goes back to 6 for a false one.
        word = atob(value.c_str()) ? (word | 1u) : (word & ~1u);
        return 0;
    }
    case IO_DATE: {
        long t = 0;
        // Text is tried as a date first; only if that fails is it taken as a decimal number. The
        // result is stored in 32 bits.
        if (!TSdecodeTime(value.c_str(), &t)) {
            if (!read_long(value, 10, &n)) return syntax_error(r);
            t = static_cast<long>(n);
        }
        field<uint32_t>(record, e.offset) = static_cast<uint32_t>(t);
        return 0;
    }
    case IO_STRING:
    case IO_ZSTRING:
        set_string(record, e.offset, value);
        return 0;
    case IO_CARRAY: {
        char *a = &field<char>(record, e.offset);
        // The array size comes from the table. With no size there would not even be room for the
        // terminator.
        if (e.nelements <= 0) return 0;
        // An array inside the record cannot be null, so NULL becomes the empty string.
        if (value == "NULL")
            a[0] = '\0';
        else
            strnzcpy(a, value.c_str(), static_cast<size_t>(e.nelements));
        return 0;
    }
    case IO_FILTER:
        // The cast holds only for property records, so this type may appear only in tables that
        // describe pstatic.
        return TSdecodePropertyFilterList(value.c_str(), static_cast<PropStaticP>(record)) ? 0 : -1;
    case IO_FILE:
    case IO_SCRIPTFILE:
        return read_file(r, record, e.offset, value);
    case IO_VALTYPE: {
        std::string word(trim(value));
        int t = TSdecodeValueType(word.c_str(), 1);
        if (t < 0) {
            TSerror(r.errf, 190, word.c_str());
            return -1;
        }
        field<int>(record, e.offset) = t;
        return 0;
    }
    case IO_FILETYPE: {
        std::string word(trim(value));
        int t = TSdecodeFileFormatSpec(word.c_str(), 1);
        if (t < 0) return -1;
        field<int>(record, e.offset) = t;
        return 0;
    }
    case IO_PROPNAME: {
        std::string word(trim(value));
        if (!TSlooksLikeProperty(word.c_str())) return syntax_error(r);
        // The name is passed as a pointer in the PropCode argument, so word must outlive the call.
        // The record keeps just the numeric pid.
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(word.c_str()), 1);
        if (!ps) return syntax_error(r);
        field<uint32_t>(record, e.offset) = ps->pid;
        return 0;
    }
    case IO_TCL:
        return read_tcl(r, record, e.offset, value);
    case IO_MAYBETCL:
        // Looks at the field as filled so far, so FUNCTYPE has to come before FUNCNAME and
        // MFUNCNAME in the file. Otherwise "foo 2" would be stored as it stands, and the two
        // procedures after it would be read as keyword lines.
        if (field<int>(record, e.auxoffset) == PF_TCLSCRIPT) return read_tcl(r, record, e.offset, value);
        set_string(record, e.offset, value);
        return 0;
    case IO_SINGLEDOC:
        return read_doc(r, record, e.offset, false, spare);
    case IO_MULTIDOC:
        return read_doc(r, record, e.offset, true, spare);
    // The line counts as read, but the field keeps its value.
    case IO_DBSTORE:
    case IO_ICON:
    case IO_EMBEDENS:
        return 0;
    }
    return 0;
}

// Returns 0 at a closing line or the end of the input, 1 at a "---" separator and -1 on an error.
// A caller cannot tell the first two apart by the result.
int read_table(Reader &r, IOdescP table, void *record, void *spare) {
    if (!table) return -1;
    std::string line;
    while (r.next(line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (is_closing_line(line)) return 0;
        size_t start = line.find_first_not_of(kWhite);
        // With no visible character the position is the line's size, which gives an empty view;
        // substr would throw for npos.
        std::string_view rest = std::string_view(line).substr(start == std::string::npos ? line.size() : start);
        if (rest.starts_with("---") && r.line_number() > 1) return 1;
        // A keyword standing alone gives npos here, and the value below is then empty rather than
        // cut at an invalid position.
        size_t cut = rest.find_first_of(kWhite);
        std::string keyword(rest.substr(0, cut));
        // Reached by a line of white space that is_closing_line does not accept, such as one with
        // just a carriage return.
        if (keyword.empty()) return syntax_error(r);
        // Handled apart from the table because it fills the same field as FILENAME but in another
        // way. Keywords are compared whole, so CONTENT still finds its own row.
        if (table == io_doc && keyword == "CONTENTS") {
            /* the document's contents, embedded by the writer: they become a file of this process */
            std::string value = cut == std::string_view::npos ? std::string() : line_value(rest.substr(cut));
            if (read_file(r, record, DC(filename), value) < 0) return -1;
            continue;
        }
        const IOdesc *e = table;
        while (e->name && keyword != e->name) e++;
        // Unknown keywords are skipped, one line each. Any further lines that belong to them are
        // read as keyword lines in turn.
        if (!e->name) continue;
        if (table == io_doc && e->offset == DC(filename)) {
            /* a file name after embedded contents: the file made for them is this process's own */
            char *held = field<char *>(record, DC(filename));
            // Removes only the file on disk; the name string is freed when convert stores the new
            // one.
            if (held && TSfileIsOwnTmpFile(held)) TSremoveOwnTmpFile(held);
        }
        std::string value = cut == std::string_view::npos ? std::string() : line_value(rest.substr(cut));
        // Fields filled before the failure stay in the record, so the caller still has to release
        // them.
        if (convert(r, *e, record, value, spare) < 0) return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

// Reads one record from the current position of the open file, with the return values of
// read_table; null arguments give -1 without a message. linecount may be null, and errors are then
// numbered from the start of this call.
int TSreadWithIOTable(FileInfo *fi, IOdescP table, void *record, int *linecount, void *spare, InterpreterInfo *ii,
                      ErrorFuncP errf) {
    if (!fi || !fi->fp || !table || !record) return -1;
    Reader r{fi->fp, linecount, ii, errf, {}};
    if (!TSinitFileBuffer(&r.fb)) return -1;
    int result = read_table(r, table, record, spare);
    // Reached for every result of read_table, so the line buffer is released after errors too.
    TSfreeFileBuffer(&r.fb);
    return result;
}

}  // extern "C"
