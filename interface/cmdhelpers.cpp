// Helpers shared by the Tcl commands: handle listing, closing every file, record targets, formula
// ranges, storage history, biography names and definition parameter lists.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tclx8.4/tclExtend.h>

#include "tshandles_internal.h"

extern "C" {

// Matching handles are appended to whatever result the interpreter already holds, so a caller that
// wants only the handles must clear it first. A null pattern lists every handle, and a null table
// adds nothing and still counts as success.
int Tcl_DumpHandles(Tcl_Interp *interp, void *table, const char *pattern) {
    if (!table) return TCL_OK;
    int key = -1;
    char handle[64];
    while (TclX_HandleWalk(table, &key)) {
        TclX_WalkKeyToHandle(table, key, handle);
        if (!pattern || Tcl_StringMatch(handle, pattern)) Tcl_AppendElement(interp, handle);
    }
    return TCL_OK;
}

// Collects the open files first and closes them afterwards, so the table is not walked while
// closing files may be changing it. The number returned is that of the files found; the outcome of
// each close is not looked at.
int TScloseAllFiles(void) {
    void *table = globcontrol.tclmfhash;
    if (!table) return 0;
    std::vector<FileInfo *> open;
    int key = -1;
    while (void *entry = TclX_HandleWalk(table, &key)) open.push_back(*static_cast<FileInfo **>(entry));
    for (FileInfo *fi : open) TScloseFile(fi, 1);
    return static_cast<int>(open.size());
}

// Read-only attributes, regid and sigstatus, appear only when settable is 0. Both texts are
// constants that the caller must not free.
const char *TSlistBiographicalAttributes(int settable) {
    return settable ? "author,checksum,comment,date,email,name,pubkey,showname,signature,version"
                    : "author,checksum,comment,date,email,name,pubkey,showname,regid,signature,sigstatus,version";
}

// Resolves a name to an ensemble with its dataset, or to a dataset alone. Both outputs are
// optional and are cleared first, so a null *ep after a return of 1 tells the caller that a
// dataset was named. A null name means the default dataset queue0.
int TSgetEnsOrQueue(Tcl_Interp *interp, const char *name, EnsP *ep, ControlP *dataset) {
    if (ep) *ep = nullptr;
    if (dataset) *dataset = nullptr;
    if (!name) {
        ControlP q = TSdecodeControlHandle(nullptr, "queue0");
        if (!q) {
            const char *words[] = {"queue", "create"};
            // The new dataset's handle is taken from the interpreter result that the create
            // command leaves behind, so nothing may touch that result in between.
            if (TSevalWords(interp, 1, 2, words) != TCL_OK) return 0;
            q = TSdecodeControlHandle(interp, Tcl_GetStringResult(interp));
            if (!q) return 0;
        }
        if (dataset) *dataset = q;
        return 1;
    }
    // The form of the word alone decides the branch. Once it is taken, a name that fails to decode
    // is an error and is not tried again as a dataset handle.
    if (!std::strncmp(name, "ens", 3) || !strcasecmp(name, "MOLINF") || !strcasecmp(name, "NACHER") ||
        !strcasecmp(name, "VORHER")) {
        EnsP e = TSdecodeEnsHandle(interp, name);
        if (!e) return 0;
        if (ep) *ep = e;
        if (dataset) *dataset = e->q;
        return 1;
    }
    ControlP q = TSdecodeControlHandle(interp, name);
    if (!q) return 0;
    if (dataset) *dataset = q;
    return 1;
}

static bool formulaBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

// Leaves both p and value untouched when no digit follows, which lets the caller set its defaults
// beforehand. Capping at every digit keeps a long run of digits from overflowing v, while p still
// moves past the whole number.
static bool readNumber(const char *&p, int &value) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    long v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p - '0');
        if (v > FORMULA_OPENEND) v = FORMULA_OPENEND;
        ++p;
    }
    value = static_cast<int>(v);
    return true;
}

// Fills elrange, indexed by the element number z, with the least and greatest count allowed. "N"
// gives {1,1}, "C6" {6,6}, "O2-4" {2,4}, "O-3" {0,3}, "O2-" {2,FORMULA_OPENEND} and "O*"
// {1,FORMULA_OPENEND}; elements not named stay {-1,-1}. The caller owns elrange afterwards. Blank
// text returns 0 with the table still allocated, while a syntax error frees it and sets it to
// null.
int TSdecodeFormulaRange(FormulaSearch *fs, const char *text) {
    if (!fs) return 0;
    fs->other = FORMULA_EXACT;
    fs->nelements = 0;
    fs->nelements_alloc = 104;
    fs->elrange = static_cast<LowHigh *>(std::malloc(104 * sizeof(LowHigh)));
    if (!fs->elrange) return 0;
    for (int i = 0; i < 104; ++i) fs->elrange[i] = {-1, -1};
    auto fail = [fs]() {
        std::free(fs->elrange);
        fs->elrange = nullptr;
        return 0;
    };
    const char *p = text ? text : "";
    int decoded = 0;
    for (;;) {
        while (formulaBlank(*p)) ++p;
        if (!*p) break;
        if (!isupper(static_cast<unsigned char>(*p))) return fail();
        char sym[3] = {*p++, 0, 0};
        // A lower-case letter belongs to the symbol before it, so "Co" is one element and "CO" is
        // two.
        if (islower(static_cast<unsigned char>(*p))) sym[1] = *p++;
        int z = 0;
        if (!TSdecodeAtomSymbol(sym, 0, nullptr, &z, nullptr, nullptr) || z <= 0 || z >= 104) return fail();
        while (formulaBlank(*p)) ++p;
        int low = 1, high = 1;
        if (*p == '*') {
            ++p;
            low = 1;
            high = FORMULA_OPENEND;
        } else if (*p == '-') {
            ++p;
            low = 0;
            if (!readNumber(p, high)) high = FORMULA_OPENEND;
        } else if (readNumber(p, low)) {
            high = low;
            // The dash must follow the number directly. In "C2 -4" the range ends as {2,2}, and
            // the dash then fails as the start of a symbol.
            if (*p == '-') {
                ++p;
                if (!readNumber(p, high)) high = FORMULA_OPENEND;
            }
        } else if (*p && !isupper(static_cast<unsigned char>(*p))) {
            return fail();
        }
        // Bounds given in reverse are accepted: "C4-2" becomes {2,4}.
        if (low > high) std::swap(low, high);
        // An element named twice keeps only its last range.
        fs->elrange[z] = {low, high};
        // This is the highest index filled, not the number of elements named.
        if (z > fs->nelements) fs->nelements = z;
        ++decoded;
    }
    return decoded ? 1 : 0;
}

// Initialises ds itself, so ds must not hold older content, and the caller has to free it. The
// returned text lives inside ds and ends with it. Slots with a zero oid are skipped, and a null
// slots gives an empty list.
char *TSdbHistoryList(DbStore *slots, Tcl_DString *ds) {
    Tcl_DStringInit(ds);
    static const char *const types[] = {"undef", "postgres", "msql", "sybase", "gdbm"};
    for (int i = 0; slots && i < DB_HISTORY_SLOTS; ++i) {
        const DbStore &s = slots[i];
        if (!s.oid) continue;
        int t = static_cast<int>(s.id.dbtype);
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s %s %s %s %d", s.id.dbhost ? s.id.dbhost : "", s.id.database, s.id.table,
                      t >= 0 && t < 5 ? types[t] : "undef", static_cast<int>(s.oid));
        Tcl_DStringAppendElement(ds, buf);
    }
    return Tcl_DStringValue(ds);
}

static bool blankText(const char *s) {
    if (!s) return true;
    while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
    return !*s;
}

// Looks up argv[3] in a flat list of names and values and leaves the value as the result. The
// return is 1 when found and 0 with an error set. A null deflist means the object has no defaults,
// and then the extra usedefault word is refused.
int TSgetListParameter(Tcl_Interp *interp, const char *objword, int argc, const char **argv, char **list,
                       char **deflist) {
    int usedefault = 0;
    if (!deflist) {
        if (argc != 4) {
            Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], argv[1], objword, "parametername",
                            nullptr);
            return 0;
        }
    } else {
        if (argc != 4 && argc != 5) {
            Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], argv[1], objword,
                            "parametername ?usedefault?", nullptr);
            return 0;
        }
        if (argc == 5 && Tcl_GetBoolean(interp, argv[4], &usedefault) != TCL_OK) return 0;
    }
    const char *text = usedefault ? (deflist ? *deflist : nullptr) : (list ? *list : nullptr);
    // An unset or blank list gets the same message as a name that is missing from it.
    if (blankText(text)) {
        Tcl_ErrorResult(interp, "parameter \"", argv[3], "\" not found", nullptr);
        return 0;
    }
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(interp, text, &n, &words) != TCL_OK) return 0;
    if (n % 2) {
        Tcl_Free(reinterpret_cast<char *>(words));
        Tcl_ErrorResult(interp, "malformed parameter list \"", text, "\"", nullptr);
        return 0;
    }
    for (int i = 0; i < n; i += 2) {
        if (std::strcmp(words[i], argv[3]) == 0) {
            // The value is copied into a new object before the words are freed, because words[i +
            // 1] points into that same block.
            Tcl_SetObjResult(interp, Tcl_NewStringObj(words[i + 1], -1));
            Tcl_Free(reinterpret_cast<char *>(words));
            return 1;
        }
    }
    Tcl_Free(reinterpret_cast<char *>(words));
    Tcl_ErrorResult(interp, "parameter \"", argv[3], "\" not found", nullptr);
    return 0;
}

// The three leading words make argc odd when the names and values pair up. Replaced names lose
// their old place: setting b to 9 in "a 1 b 2 c 3" gives "a 1 c 3 b 9".
int TSsetListParameter(Tcl_Interp *interp, const char *objword, int argc, const char **argv, char **list) {
    if (argc % 2 == 0) {
        Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], argv[1], objword,
                        "parametername value ?parametername value?", nullptr);
        return 0;
    }
    if (argc == 3) return 1;
    std::vector<std::string> keep;
    if (list && *list && **list) {
        int n = 0;
        const char **words = nullptr;
        if (Tcl_SplitList(interp, *list, &n, &words) != TCL_OK) return 0;
        if (n % 2) {
            Tcl_Free(reinterpret_cast<char *>(words));
            Tcl_ErrorResult(interp, "malformed parameter list \"", *list, "\"", nullptr);
            return 0;
        }
        for (int i = 0; i < n; i += 2) {
            bool replaced = false;
            for (int j = 3; j < argc; j += 2)
                if (std::strcmp(words[i], argv[j]) == 0) replaced = true;
            if (!replaced) {
                keep.emplace_back(words[i]);
                keep.emplace_back(words[i + 1]);
            }
        }
        Tcl_Free(reinterpret_cast<char *>(words));
    }
    for (int j = 3; j < argc; ++j) keep.emplace_back(argv[j]);
    // Pointers are taken only once keep is complete, since a growing vector moves its strings and
    // would leave earlier pointers dangling.
    std::vector<const char *> ptrs;
    for (const auto &s : keep) ptrs.push_back(s.c_str());
    char *merged = Tcl_Merge(static_cast<int>(ptrs.size()), ptrs.data());
    strrpl(list, merged);
    Tcl_Free(merged);
    return 1;
}

}  // extern "C"
