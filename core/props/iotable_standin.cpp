/* Weak stand-in until the definition-file reader lands: the keyword table of filter records and a
 * reader for the value kinds that table uses (numbers, dates, enumerations, property names and
 * texts); lines of other kinds are skipped. */
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvor.h"
#include "io/tsfile.h"

// Reads one keyword record from a text file into a plain struct, driven by a descriptor table.
// TSreadWithIOTable takes a line, splits off the first word as keyword, finds its row in the
// table, and stores the converted rest of the line at the byte offset of that row. io_filter is
// such a table for PropFilter, with offsets produced by FOFF. The helpers cut and convert the
// value text. The caller's record and line counter are the only state carried from line to line,
// so one counter can run through several records of a file.
#define FOFF(field) static_cast<int>(offsetof(PropFilter, field))

extern "C" {

// The reader scans this up to the row with the null name, so new rows go before it. A row's kind
// must match the C type of its field, because the reader writes through a cast pointer that
// nothing checks. Being weak, the table gives way to a strong definition at link time.
__attribute__((weak)) IOdesc io_filter[] = {
    {"REGID", FOFF(bio.regid), IO_LONG0, 0, 1, nullptr, nullptr, 0},
    {"NAME", FOFF(bio.name), IO_ZSTRING, 0, 1, nullptr, nullptr, 0},
    {"AUTHOR", FOFF(bio.author), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"EMAIL", FOFF(bio.email), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VERSION", FOFF(bio.version), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"DATE", FOFF(bio.date), IO_DATE, 0, 0, nullptr, nullptr, 0},
    {"COMMENT", FOFF(bio.comment), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"CHECKSUM", FOFF(bio.md5), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"PUBKEY", FOFF(bio.pubkey), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"SIGNATURE", FOFF(bio.signature), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"OPERATOR", FOFF(foperator), IO_ENUM, 0, 0, "NONE:EXACT:SMALLER:LARGER:RANGE:NOT:BITSET:BITUNSET:ALTERNATIVE:NEITHER",
     "none:exact,equal,==,=,eq:smaller,less,<,lt:larger,more,bigger,>,gt:range:not,!=,<>,ne:bitset,flag,set:bitunset,"
     "unset:alternative,oneof,or,||,|:neither,noneof",
     0},
    {"MODE", FOFF(fmode), IO_ENUM, 0, 0,
     "SIMPLE:ONEOF:BOTH:EXACTLYONE:ALLATOMS:SOMEATOMS:NOATOMS:DIFFATOMS:ALLNEIGHBORS:SOMENEIGHBORS:NONEIGHBORS:"
     "DIFFNEIGHBORS",
     "simple,standard:oneof:both,all:exactlyone,one:allatoms:someatoms:noatoms,noneatoms:diffatoms:allneighbors:"
     "someneighbors:noneighbors:diffneighbors",
     0},
    {"ATTACHMENT", FOFF(fattach), IO_ENUM, 0, 0,
     "P_ENS:P_MOL:P_ATOM:P_BOND:P_RING:P_SIGMA:P_PI:P_GROUP:P_REACTION:P_DATASET:P_FILEDATA:P_SPHERE",
     "ens,ensemble,P_ENS:mol,molecule,P_MOL:atom,atoms,P_ATOM:bond,bonds,P_BOND:ring,rings,P_RING:sigma,sigmasys,"
     "P_SIGMA:pi,pisys,P_PI:group,P_GROUP:reaction,reactions,P_REACTION:list,dataset,dset,P_DATASET:file,"
     "P_FILEDATA:sphere,P_SPHERE",
     0},
    {"PROPERTY", FOFF(fcode), IO_PROPNAME, 0, 0, nullptr, nullptr, 0},
    {"ALIASES", FOFF(recog), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VALUE1", FOFF(string_fv1), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VALUE2", FOFF(string_fv2), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {"VALUE3", FOFF(string_fv3), IO_ZSTRING, 0, 0, nullptr, nullptr, 0},
    {nullptr, 0, IO_SHORT, 0, 0, nullptr, nullptr, 0},
};

}  // extern "C"

namespace {

// True for an empty line too, so a blank line ends a record just as a closing brace does.
bool only_end_chars(const char *s) {
    for (; *s; ++s)
        if (!strchr(" \t\v\n{}", *s)) return false;
    return true;
}

/* The value: the rest of the line without surrounding white space and one pair of quotes. */
std::string value_of(const char *p) {
    while (*p == ' ' || *p == '\t') ++p;
    std::string v(p);
    while (!v.empty() && strchr(" \t\r\n\v", v.back())) v.pop_back();
    // Both quotes must be present and the text at least two long; a lone quote stays. Only one
    // pair goes, so ""x"" becomes "x".
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// Offset and T must both come from the same descriptor row, since the cast bypasses type checking.
template <typename T> T &field(void *record, int offset) {
    return *reinterpret_cast<T *>(static_cast<char *>(record) + offset);
}

// Leaves out untouched on failure. Trailing text is accepted: "12abc" gives 12, while "abc" fails
// because no digit was consumed.
bool read_long(const std::string &v, long &out) {
    char *end = nullptr;
    errno = 0;
    long n = strtol(v.c_str(), &end, 10);
    if (end == v.c_str() || errno == ERANGE) return false;
    out = n;
    return true;
}

}  // namespace

// Returns 1 at a "---" separator, 0 at the end of the file or at a blank or brace line, and -1 on
// unusable arguments or a bad line. Fields stored before an error stay in the record.
extern "C" __attribute__((weak)) int TSreadWithIOTable(FileInfo *fi, IOdescP table, void *record, int *linecount,
                                                       void *, InterpreterInfo *, ErrorFuncP errf) {
    if (!table || !fi || !fi->fp || !record) return -1;
    int local = 0;
    int *lc = linecount ? linecount : &local;
    for (;;) {
        char *line = fgetline(fi->fp, nullptr);
        if (!line) return 0;
        ++*lc;
        if (line[0] == '#') continue;
        if (only_end_chars(line)) return 0;
        const char *p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (strncmp(p, "---", 3) == 0 && *lc > 1) return 1;
        const char *e = p;
        while (*e && !isspace(static_cast<unsigned char>(*e))) ++e;
        std::string key(p, size_t(e - p));
        if (key.empty()) {
            TSerror(errf, 184, static_cast<long>(*lc));
            return -1;
        }
        IOdescP d = table;
        while (d->name && key != d->name) ++d;
        // Unknown keywords are skipped without an error.
        if (!d->name) continue;
        const std::string v = value_of(e);
        long n = 0;
        switch (d->type) {
        case IO_LONG0:
        case IO_LONG:
            /* the registry numbers these tables name are 32-bit fields */
            if (!read_long(v, n) || n < INT32_MIN || n > INT32_MAX) n = 0;
            // A number that cannot be read or does not fit becomes 0, so 3000000000 is stored as
            // 0.
            field<int32_t>(record, d->offset) = static_cast<int32_t>(n);
            break;
        case IO_DATE:
            if (!TSdecodeTime(v.c_str(), &n)) n = 0;
            field<uint32_t>(record, d->offset) = static_cast<uint32_t>(n);
            break;
        case IO_ENUM: {
            // With a word list the text is decoded by it, otherwise it is read as a number; either
            // way a negative result is an error.
            int k = d->renum ? decode_int_enum(v.c_str(), d->renum) : (read_long(v, n) ? int(n) : -1);
            if (k < 0) {
                TSerror(errf, 184, static_cast<long>(*lc));
                return -1;
            }
            field<int>(record, d->offset) = k;
            break;
        }
        case IO_PROPNAME: {
            // The name text is handed over in place of a property code, and the record keeps only
            // the pid of the definition found.
            PropStaticP ps = v.empty() ? nullptr : TSgetPropDefinition(reinterpret_cast<PropCode>(v.c_str()), 1);
            if (!ps) {
                TSerror(errf, 184, static_cast<long>(*lc));
                return -1;
            }
            field<uint32_t>(record, d->offset) = ps->pid;
            break;
        }
        case IO_STRING:
        case IO_ZSTRING: {
            char *&slot = field<char *>(record, d->offset);
            // The slot must hold null or a malloc pointer beforehand, so the record has to be
            // initialised. A repeated keyword frees the earlier text and the last one wins.
            free(slot);
            slot = v == "NULL" ? nullptr : strdup(v.c_str());
            break;
        }
        default:
            break;
        }
    }
}
