// Property access from scripts: the retrieval verbs, reference checks, reading values into the
// interpreter result (computing them on demand), minima and maxima, member lists, filter lists and
// computation modes. Every object command reads values through these functions.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"

namespace {

// Null and empty text count as blank, so callers can pass an optional argument straight in.
bool isBlankText(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!strchr(" \t\n\r\v", *s)) return false;
    return true;
}

// The -1 for an object without type information matches no list class, so comparisons with the
// result simply fail.
int classOf(ChemobjP cp) {
    if (!cp || !cp->control || !cp->control->typeinfo) return -1;
    return static_cast<int>(cp->control->typeinfo->ltype);
}

// The base object: the object itself for datasets and file objects, else the owner of its list.
ChemobjP baseObject(ChemobjP cp) {
    // Datasets and files are returned before the father is looked at, so a file or dataset that
    // has an owner is still its own base. Other objects without a father also stand for
    // themselves.
    int cls = classOf(cp);
    if (cls == LIST_DATASET || cls == LIST_FILE) return cp;
    return cp->control && cp->control->father ? cp->control->father : cp;
}

EnsP ensOf(ChemobjP cp) {
    ChemobjP b = baseObject(cp);
    return classOf(b) == LIST_ENS ? reinterpret_cast<EnsP>(b) : nullptr;
}

std::string lastError() {
    const char *t = globcontrol.errorinfo.fulltxt;
    return t ? t : "";
}

// Splits by Tcl list rules into owned strings. A null list gives no words; on a syntax error ok is
// false and Tcl's message is already in the interpreter, so callers can just return TCL_ERROR.
std::vector<std::string> splitList(Tcl_Interp *interp, const char *list, bool *ok) {
    std::vector<std::string> out;
    // A single word without blanks, braces, quotes or backslashes is a list of itself.
    if (list && *list && !list[strcspn(list, " \t\n\r\v\f{}\"\\")]) {
        *ok = true;
        out.emplace_back(list);
        return out;
    }
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(interp, list ? list : "", &n, &words) != TCL_OK) {
        *ok = false;
        return out;
    }
    *ok = true;
    for (int i = 0; i < n; ++i) out.emplace_back(words[i]);
    // Tcl_SplitList returns the pointers and the strings in one block, so a single free releases
    // all of it, after the words have been copied.
    Tcl_Free(reinterpret_cast<char *>(words));
    return out;
}

// Position of an object in its list, from 0; -1 when not there.
long positionInList(ChemobjP cp) {
    if (!cp || !cp->control) return -1;
    long i = 0;
    for (ChemobjP o = cp->control->first; o; o = o->next, ++i)
        if (o == cp) return i;
    return -1;
}

// The slot is only meaningful for objects of the class pac was filled for, so TSneed must have
// succeeded on pac first.
int intValue(ChemobjP cp, const PropAccess &pac) { return cp->pval[pac.slot].l; }

// Owns the two parallel arrays made by TSprepareTclFilterPacs and frees them on each way out of a
// scope. It must not be copied, as both copies would free the same arrays.
struct FilterSet {
    int count = 0;
    PropAccessP pacs = nullptr;
    PropFilterP *filters = nullptr;
    ~FilterSet() {
        std::free(pacs);
        std::free(filters);
    }
    bool admits(ChemobjP cp) const {
        // Without filters every object passes, and the null arrays are never handed on.
        return count == 0 || TSapplyFilterSet(count, filters, pacs, cp, globcontrol.tclerrfunc);
    }
};

// Takes the text between the first "(" and the last ")", so "X(a(b))" gives "a(b)". The result is
// cut to 32 characters and is empty when a parenthesis is missing or they are in the wrong order.
std::string fieldOf(const char *ref) {
    const char *open = strchr(ref, '(');
    const char *close = strrchr(ref, ')');
    if (!open || !close || close < open) return "";
    std::string f(open + 1, close - open - 1);
    if (f.size() > 32) f.resize(32);
    return f;
}

// The text buffer of a value rendering (globcontrol.pvbuflen bytes). One is kept for the renderings
// made one after another, each copied out before the next; a rendering inside a rendering (a
// conversion that runs a script) gets a buffer of its own.
class RenderBuffer {
public:
    RenderBuffer() : len_(globcontrol.pvbuflen ? globcontrol.pvbuflen : 65536) {
        // The kept buffer is in use by an outer rendering on this thread, so writing there would
        // overwrite text not yet copied out.
        if (busy()) {
            own_.reset(new char[len_]);
            buf_ = own_.get();
            return;
        }
        std::vector<char> &kept = space();
        // Refitted when the configured length has changed since the last use; this is reached only
        // while nobody holds the buffer, so no pointer into it is left dangling.
        if (kept.size() != len_) kept.assign(len_, '\0');
        buf_ = kept.data();
        busy() = true;
    }
    ~RenderBuffer() {
        // Only the holder of the kept buffer clears the flag. If a nested instance did so, a
        // further rendering could take the buffer while the outer one still uses it.
        if (!own_) busy() = false;
    }
    // A copy would release the shared buffer a second time while someone else might hold it.
    RenderBuffer(const RenderBuffer &) = delete;
    RenderBuffer &operator=(const RenderBuffer &) = delete;
    char *get() const { return buf_; }
    unsigned long size() const { return len_; }

private:
    static std::vector<char> &space() {
        static thread_local std::vector<char> kept;
        return kept;
    }
    static bool &busy() {
        static thread_local bool inUse = false;
        return inUse;
    }
    unsigned long len_;
    std::unique_ptr<char[]> own_;
    char *buf_ = nullptr;
};

// Renders one value; false after setting the conversion message.
bool renderValue(Tcl_Interp *interp, PropAccess &pac, ChemobjP target, unsigned flags, int field, const char *ref,
                 std::string &out) {
    RenderBuffer buf;
    const unsigned long len = buf.size();
    // The field comes from Tcl_PropCheck: -1 when the reference names none, 0 or more for a
    // resolved element, -2 for a dictionary key still to be looked up.
    int element = field;
    if (field == -2) {
        // A dictionary key not resolved at the check: looked up in each object.
        std::string key = fieldOf(ref);
        element = TSgetDictionaryFieldIndex(target, pac.ps, key.c_str());
        if (element < 0) {
            Tcl_ErrorResult(interp, "property \"", pac.ps->bio.name, "\" has no subfield \"", key.c_str(), "\"", nullptr);
            return false;
        }
    }
    if (!TSpropValueToString(buf.get(), static_cast<int>(len), &pac, target, 0, flags, element)) {
        Tcl_ErrorResult(interp, "property \"", ref, "\" cannot be converted to a string", nullptr);
        return false;
    }
    // The text must be copied before buf goes out of scope, because the next rendering reuses the
    // same memory.
    out = buf.get();
    return true;
}

// One element of an SQL array literal. A value the type renders in single quotes becomes a
// double-quoted element; its text is escaped for the array syntax, so that a value read from a
// file cannot end the element, the array or the literal. Other values stay bare.
std::string arrayElement(const std::string &v) {
    const bool escaped = v.size() >= 3 && v[0] == 'E' && v[1] == '\'';  // E'...' with backslash escapes
    const size_t start = escaped ? 2 : 1;
    // Numbers and other unquoted values go back unchanged. The length test demands an opening and
    // a separate closing quote, so a lone quote is not taken for an empty string, while '' becomes
    // "".
    if (v.size() < start + 1 || v[start - 1] != '\'' || v.back() != '\'') return v;
    std::string text;
    for (size_t i = start; i + 1 < v.size(); ++i) {
        // A doubled quote counts as one: 'O''Neil' becomes "O'Neil". The bound i + 2 keeps the
        // closing quote from being read as the second half of a pair.
        if (v[i] == '\'' && i + 2 < v.size() && v[i + 1] == '\'') ++i;  // the type's doubled quote
        else if (escaped && v[i] == '\\' && i + 2 < v.size()) ++i;
        text += v[i];
    }
    std::string out = "\"";
    for (char ch : text) {
        // Inside a double-quoted array element these two characters would end the text or start an
        // escape, so each gets a backslash. Single quotes are left for doubleQuotes, which handles
        // the whole literal later.
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// The inside of a single-quoted SQL literal: quotes doubled.
std::string doubleQuotes(const std::string &s) {
    std::string out;
    for (char ch : s) {
        out += ch;
        if (ch == '\'') out += '\'';
    }
    return out;
}

}  // namespace

extern "C" {

// ---- Retrieval verbs ----

int TSisTclRetrievalCmd(const char *w) {
    if (!w) return 0;
    static const char *const verbs[] = {"get", "show", "new", "sqlget", "sqlshow", "sqlnew"};
    for (const char *v : verbs)
        if (!strcmp(w, v)) return 1;
    return 0;
}

// Looks at single letters only: "show" by its second, "sqlshow" by its fourth. The answer is
// meaningful only for words TSisTclRetrievalCmd accepts; "shift" would also give 1.
int TSisTclShowCmd(const char *w) {
    if (!w || w[0] != 's' || !w[1]) return 0;
    if (w[1] == 'h') return 1;
    return w[2] && w[3] == 's';
}

int TSisTclNewCmd(const char *w) {
    if (!w || !*w) return 0;
    if (w[0] == 'n') return 1;
    // The fourth letter tells "sqlnew" from "sqlget" and "sqlshow". The tests before it stop at
    // the end of a shorter word, so nothing past the terminator is read.
    return w[1] && w[2] && w[3] == 'n';
}

int TSisTclDatabaseCmd(const char *w) { return w && w[0] == 's' && w[1] == 'q'; }

// ---- Reference check ----

int Tcl_PropCheck(Tcl_Interp *interp, ChemobjP cp, const char *ref, PropStaticP *psp, int *fieldp, int *instancep) {
    // The outputs get their neutral values at once and the real ones only after all checks, so a
    // failed check leaves null, -1 and -1. Each pointer may be null if the caller does not need
    // that part.
    if (psp) *psp = nullptr;
    if (fieldp) *fieldp = -1;
    if (instancep) *instancep = -1;
    if (!ref) ref = "";
    std::string name(ref);
    // A field is what lies between the first "(" and the last ")"; without both the word is a name.
    size_t open = name.find('(');
    size_t close = name.rfind(')');
    std::string field;
    if (open != std::string::npos && close != std::string::npos && close > open) {
        field = fieldOf(ref);
        // Cuts the field off for the lookup: "X(3)" is looked up as "X". Empty parentheses are cut
        // as well and then count as no field.
        name.resize(open);
    }
    PropStaticP ps = nullptr;
    int instance = -1;
    // Any name starting with "current" stands for the property held in globcontrol, which must
    // exist and be valid; its instance comes from the definition, not from the name.
    if (!strncmp(name.c_str(), "current", 7)) {
        ps = globcontrol.curprop;
        if (!ps || !ps->pvalid) return Tcl_ErrorResult(interp, "no current property defined", nullptr);
        instance = ps->instance;
    } else {
        if (!TSlooksLikeProperty(name.c_str()))
            return Tcl_ErrorResult(interp, "syntax error in property name \"", ref, "\"", nullptr);
        ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 1);
        if (!ps) return Tcl_ErrorResult(interp, "property \"", ref, "\" is not defined", nullptr);
        instance = static_cast<int>(TSextractInstance(name.c_str()));
    }
    int fieldIndex = -1;
    if (!field.empty()) {
        const DataType &dt = pvtab[ps->pvtype];
        if (ps->pvtype == P_COMPOUND) {
            // A compound's fields belong to the property definition, so the name can be resolved
            // without an object, unlike a dictionary key.
            fieldIndex = TSgetNamedFieldIndex(ps, field.c_str());
            if (fieldIndex < 0)
                return Tcl_ErrorResult(interp, "property \"", ref, "\" has no subfield \"", field.c_str(), "\"", nullptr);
        } else if (ps->pvtype == P_DICTIONARY) {
            if (cp) {
                fieldIndex = TSgetDictionaryFieldIndex(cp, ps, field.c_str());
                if (fieldIndex < 0)
                    return Tcl_ErrorResult(interp, "dictionary used by \"", ref, "\" has no subfield \"", field.c_str(),
                                           "\"", nullptr);
            } else {
                // Without an object there is no dictionary to search. The -2 tells renderValue to
                // look the key up in each object it renders.
                fieldIndex = -2;
            }
        } else if (ps->pvtype == P_STRING || ps->pvtype == P_FPAIR || (dt.flags & PV_VECTOR)) {
            char *end = nullptr;
            long v = std::strtol(field.c_str(), &end, 10);
            // strtol alone would accept blanks, a sign and trailing text. Requiring a leading
            // digit and a complete parse rejects "-1", which would otherwise pass for "no field",
            // and "12x". The index is not compared with the length of the vector here.
            if (!isdigit(static_cast<unsigned char>(field[0])) || *end || v > 0x7fffffff)
                return Tcl_ErrorResult(interp, "illegal array index \"", field.c_str(), "\" for property \"", ref, "\"",
                                       nullptr);
            fieldIndex = static_cast<int>(v);
        } else {
            return Tcl_ErrorResult(interp, "property \"", ref, "\" has no subfields and is no array", nullptr);
        }
    }
    // Checked only when an object is given. Tcl_GetProp passes none, which lets an atom ask for
    // properties of its bonds or molecule. The comparison relies on attachment codes and list
    // classes sharing their numbers.
    if (cp && cp->control && static_cast<int>(ps->pattach) != classOf(cp)) {
        std::string cls = std::string(TSctlTypeName(cp->control)) + "s";
        return Tcl_ErrorResult(interp, "property \"", ref, "\" is not attached to", cls.c_str(), nullptr);
    }
    if (psp) *psp = ps;
    if (fieldp) *fieldp = fieldIndex;
    if (instancep) *instancep = instance;
    return TCL_OK;
}

int Tcl_PropValid(Tcl_Interp *interp, ChemobjP cp, const char *ref) {
    PropStaticP ps = nullptr;
    if (Tcl_PropCheck(interp, cp, ref, &ps, nullptr, nullptr) != TCL_OK) return TCL_ERROR;
    // Appends to the result instead of replacing it, and tests for presence without asking for a
    // computation.
    Tcl_AppendResult(interp, pdefined(cp, ps) ? "1" : "0", nullptr);
    return TCL_OK;
}

// Renders a value that stands apart from an object, such as a minimum, using only the type,
// enumeration and precision of its definition. It appends one list element to ds, or to the
// interpreter result when ds is null. It returns 0 on success and 1 on failure, and sets no
// message itself.
int Tcl_PvToResult(Tcl_Interp *interp, Tcl_DString *ds, PropValueP value, PropStaticP ps) {
    if (!ps || !value) return 1;
    const DataType &dt = pvtab[ps->pvtype];
    if (!dt.strout || TS_IS_UNSUPPORTED(dt.strout)) return 1;
    RenderBuffer buf;
    const unsigned long len = buf.size();
    // The kept buffer may still hold the text of an earlier rendering, so it starts out empty.
    buf.get()[0] = '\0';
    if (!TSvalueToString(ps->pvtype, buf.get(), static_cast<int>(len), value, 0x458, ps->penum, ps->precision, -1,
                         "Tcl_PvToResult", nullptr))
        return 1;
    if (ds)
        Tcl_DStringAppendElement(ds, buf.get());
    else
        Tcl_AppendElement(interp, buf.get());
    return 0;
}

// ---- Filters and computation modes ----

int TSprepareTclFilterPacs(Tcl_Interp *interp, EnsP ep, const char *filterlist, PropAccessP *pacs, PropFilterP **filters) {
    *pacs = nullptr;
    *filters = nullptr;
    // Returns the number of filters, 0 for none and -1 on failure. In the last two cases both
    // outputs stay null, so a FilterSet built on them has nothing to free.
    if (!filterlist || isBlankText(filterlist)) return 0;
    bool ok = true;
    std::vector<std::string> names = splitList(interp, filterlist, &ok);
    if (!ok) return -1;
    if (names.empty()) return 0;
    auto *p = static_cast<PropAccessP>(std::calloc(names.size(), sizeof(PropAccess)));
    auto *f = static_cast<PropFilterP *>(std::calloc(names.size(), sizeof(PropFilterP)));
    for (size_t i = 0; i < names.size(); ++i) {
        TSinitPac(&p[i], globcontrol.tclerrfunc);
        // A blank name keeps a null filter at its place but still counts, so the two arrays and
        // the returned count stay in step.
        if (isBlankText(names[i].c_str())) continue;
        f[i] = TSprepareFilterPac(names[i].c_str(), ep, &p[i], globcontrol.tclerrfunc);
        if (!f[i]) {
            // The outputs have not been set yet, so the arrays must be freed here; after success
            // they belong to the caller.
            std::free(p);
            std::free(f);
            return -1;
        }
    }
    *pacs = p;
    *filters = f;
    return static_cast<int>(names.size());
}

// Changes the mode the caller passes in rather than building a new one, so it must be initialised.
// Words ahead of an illegal one have already taken effect when the error is returned.
int TSdecodeComputationMode(Tcl_Interp *interp, const char *list, unsigned int *mode) {
    static const char *const defaults =
        "nodefault,never,neverdefault:always,new,create,empty,default,alwaysdefault:nofunc,defaultnofunc,nofuncdefault";
    static const char *const options =
        "^none:recalc,recalculate,recomp,recompute:reload:update:ifcomputable,computable:minmax,minimum,maximum,min,max:"
        "keeporder:magicfilter,magic:fill,fillup,missing,rest:errordefault,defaultonerror,doe:local:agent";
    bool ok = true;
    std::vector<std::string> words = splitList(interp, list, &ok);
    if (!ok) return TCL_ERROR;
    for (const std::string &w : words) {
        // The default policy sits in the low two bits, and each such word replaces the one before:
        // a mode ending in 1 followed by a word decoded as 2 ends in 2. Option words are ORed in
        // from bit 4 upward, so they add up.
        int v = decode_int_enum(w.c_str(), defaults);
        if (v >= 0 && v <= 2) {
            *mode = (*mode & ~3u) | static_cast<unsigned>(v);
            continue;
        }
        v = decode_int_enum(w.c_str(), options);
        if (v < 0) return Tcl_ErrorResult(interp, "illegal computation mode:", w.c_str(), nullptr);
        *mode |= static_cast<unsigned>(v) << 4;
    }
    return TCL_OK;
}

// ---- Reading ----

int Tcl_GetProp(Tcl_Interp *interp, ChemobjP cp, const char *proplist, int compute, int force, int nesting,
                int keepresult, int sqlform, const char *filterlist) {
    // Reads each listed property for cp: check the reference, make the value valid or compute it,
    // choose the objects it belongs to, then filter and render them. Everything gathers in ds and
    // reaches the interpreter only at the end, so a failure returns an error message and no
    // partial list.
    ChemobjP base = baseObject(cp);
    EnsP ep = classOf(base) == LIST_ENS ? reinterpret_cast<EnsP>(base) : nullptr;
    const int cls = classOf(cp);
    // Datasets and file objects hold their own values: the core's lookups take the record itself.
    EnsP holder = ep ? ep : (cls == LIST_DATASET || cls == LIST_FILE) ? reinterpret_cast<EnsP>(base) : nullptr;
    FilterSet fs;
    {
        int n = TSprepareTclFilterPacs(interp, ep, filterlist, &fs.pacs, &fs.filters);
        if (n < 0) {
            return Tcl_ErrorResult(interp, "unrecognized filter list \"", filterlist, "\"", nullptr);
        }
        fs.count = n;
    }
    unsigned flags = sqlform ? 0x200 : 0x450;
    std::string result;
    if (keepresult) {
        // The old result is copied now because the final Tcl_DStringResult replaces whatever the
        // interpreter holds. The blank separates it from the first new value.
        result = Tcl_GetStringResult(interp);
        if (!result.empty()) result += ' ';
        flags |= 0x20;
    }
    bool ok = true;
    std::vector<std::string> refs = splitList(interp, proplist, &ok);
    if (!ok) return TCL_ERROR;
    const bool several = refs.size() > 1;
    // Values of related objects are wrapped in a sublist for each property: with nesting 2 in all
    // cases, with 1 only when several properties were asked for, so that their values can be told
    // apart.
    const bool nest = nesting == 2 || (nesting == 1 && several);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_DStringAppend(&ds, result.c_str(), -1);
    // Frees only the collected text; the message must be in the interpreter before this is called,
    // hence the comma expressions that set it first.
    auto fail = [&]() {
        Tcl_DStringFree(&ds);
        return TCL_ERROR;
    };
    auto appendPlain = [&](const std::string &v) {
        // Among several properties a value must be quoted as a list element. A single one is
        // returned as plain text, so "a b" comes back without braces.
        if (several) {
            Tcl_DStringAppendElement(&ds, v.c_str());
        } else {
            const int len = Tcl_DStringLength(&ds);
            // A kept result already ends in a blank, so a second one is avoided.
            if (len > 0 && Tcl_DStringValue(&ds)[len - 1] != ' ') Tcl_DStringAppend(&ds, " ", 1);
            Tcl_DStringAppend(&ds, v.c_str(), -1);
        }
    };

    for (const std::string &ref : refs) {
        PropStaticP ps = nullptr;
        int field = -1, instance = -1;
        // No object is passed, so whether the property fits cp is decided below, and dictionary
        // keys come back as -2.
        if (Tcl_PropCheck(interp, nullptr, ref.c_str(), &ps, &field, &instance) != TCL_OK) return fail();
        PropAccess pac;
        TSinitPac(&pac, globcontrol.tclerrfunc);
        bool valid = false;
        int doCompute = compute;
        // Without an ensemble there are no related objects to go to, so the property must be
        // attached to the class of cp itself.
        if (!ep && static_cast<int>(ps->pattach) != cls)
            return (Tcl_ErrorResult(interp, "property \"", ref.c_str(), "\" cannot be read from this object", nullptr),
                    fail());
        // A forced read skips the validity test, so an existing value is computed again instead of
        // being returned.
        if (force) {
            doCompute = 1;
        } else if (holder) {
            valid = instance < 0 ? TSneedValidInstance(ps, holder, nullptr, &pac)
                                 : TSneedValidPS(ps, holder, nullptr, &pac);
        }
        if (!valid) {
            if (!doCompute) return (Tcl_ErrorResult(interp, "property \"", ref.c_str(), "\" is not valid", nullptr), fail());
            // The validity test was handed the same access record, so it is set up afresh before
            // the computation fills it.
            TSinitPac(&pac, globcontrol.tclerrfunc);
            int r = force ? TSneedPS(ps, holder, cp, 0x2002, globcontrol.tclerrfunc, &pac)
                          : TSneedPS(ps, holder, nullptr, 2, globcontrol.tclerrfunc, &pac);
            if (!r) {
                std::string msg = lastError();
                return (Tcl_ErrorResult(interp, "property computation for \"", ref.c_str(), "\" failed:", msg.c_str(),
                                        nullptr),
                        fail());
            }
        }
        // From here the object the value is read from may differ from cp: an atom asked for an
        // ensemble property reads its ensemble, and one asked for a dataset property goes on to
        // the dataset owning that ensemble.
        ChemobjP target = cp;
        const int pcls = static_cast<int>(ps->pattach);
        if (pcls == P_ENS) {
            target = reinterpret_cast<ChemobjP>(ep);
        } else if (pcls == P_DATASET && cls != LIST_DATASET) {
            if (!ep || !ep->q || !ep->q->father)
                return (Tcl_ErrorResult(interp, "underlying ensemble not part of a dataset", nullptr), fail());
            target = ep->q->father;
        }
        if (pcls == cls || pcls == P_ENS || pcls == P_DATASET || pcls == P_FILEDATA) {
            // A value refused by the filters leaves no placeholder, so the result can have fewer
            // elements than the property list.
            if (!fs.admits(target)) continue;
            std::string v;
            if (!renderValue(interp, pac, target, flags, field, ref.c_str(), v)) return fail();
            appendPlain(v);
            continue;
        }
        // Values of related objects.
        std::vector<ChemobjP> objs;
        bool sub = nest;
        // The molecule an atom or bond lies in, by its molecule-number property.
        auto addMolecule = [&](const char *numprop) {
            PropAccess npac;
            TSinitPac(&npac, globcontrol.tclerrfunc);
            if (!TSneed(reinterpret_cast<PropCode>(numprop), ep, 0, globcontrol.tclerrfunc, &npac)) return false;
            const int n = intValue(cp, npac);
            // Molecule numbers count from 1 and list positions from 0, so number 3 is found at
            // position 2. Zero or a negative number means no molecule is added, which is not an
            // error.
            if (n > 0)
                if (ChemobjP m = TSfindListObject(&ep->m, n - 1)) objs.push_back(m);
            return true;
        };
        switch (cls) {
        case LIST_ENS:
            for (ChemobjP o = pac.ctl ? pac.ctl->first : nullptr; o; o = o->next) objs.push_back(o);
            break;
        case LIST_MOLS: {
            const char *prefix = pac.ctl && pac.ctl->typeinfo ? pac.ctl->typeinfo->prefix : nullptr;
            if (!prefix) break;
            // The number property is named after the class of the wanted property: a prefix "A"
            // leads to A_MOL_NUMBER, the property the atom case below uses.
            std::string numprop = std::string(prefix) + "_MOL_NUMBER";
            PropAccess npac;
            TSinitPac(&npac, globcontrol.tclerrfunc);
            if (!TSneed(reinterpret_cast<PropCode>(numprop.c_str()), ep, 0, globcontrol.tclerrfunc, &npac)) return fail();
            // Made to count from 1 so that it compares directly with the molecule numbers stored
            // in the objects.
            long pos = positionInList(cp) + 1;
            // Membership is read through npac while the wanted values are later rendered through
            // pac, so the two access records must not be swapped.
            for (ChemobjP o = npac.ctl->first; o; o = o->next)
                if (intValue(o, npac) == pos) objs.push_back(o);
            break;
        }
        case LIST_ATOMS: {
            auto *ap = reinterpret_cast<AtomP>(cp);
            if (pcls == P_BOND) {
                // The bonds come in the order the atom stores them, which is also the order of the
                // values returned.
                for (int i = 0; i < ap->nabonds; ++i) objs.push_back(reinterpret_cast<ChemobjP>(ap->bonds[i]));
            } else if (pcls == P_MOL) {
                if (!addMolecule("A_MOL_NUMBER")) return fail();
                // An atom lies in at most one molecule here, so its value is never wrapped in a
                // sublist, whatever the nesting.
                sub = false;
            } else if (pcls == P_RING) {
                sub = false;
            } else {
                return (Tcl_ErrorResult(interp,
                                        "cannot combine `atom get' and properties not attached to "
                                        "bonds/rings/molecules/ensembles",
                                        nullptr),
                        fail());
            }
            break;
        }
        case LIST_BONDS: {
            auto *bp = reinterpret_cast<BondP>(cp);
            if (pcls == P_ATOM) {
                for (int i = 0; i < bp->nbatoms; ++i) objs.push_back(reinterpret_cast<ChemobjP>(bp->atoms[i]));
            } else if (pcls == P_MOL) {
                if (!addMolecule("B_MOL_NUMBER")) return fail();
                sub = false;
            } else if (pcls == P_RING) {
                sub = false;
            } else {
                return (Tcl_ErrorResult(interp,
                                        "cannot combine `bond get' and properties not attached to "
                                        "atoms/rings/molecules/ensembles",
                                        nullptr),
                        fail());
            }
            break;
        }
        case LIST_RINGS: {
            auto *rp = reinterpret_cast<RingP>(cp);
            if (pcls == P_ATOM) {
                for (int i = 0; i < rp->natoms; ++i) objs.push_back(reinterpret_cast<ChemobjP>(rp->atoms[i]));
            } else if (pcls != P_BOND && pcls != P_MOL) {
                return (Tcl_ErrorResult(interp,
                                        "cannot combine `ring get' and properties not attached to "
                                        "atoms/bonds/molecules/ensembles",
                                        nullptr),
                        fail());
            }
            break;
        }
        default: break;
        }
        // For an ensemble the SQL form packs all values of a property into one array literal;
        // other classes get the list form below, rendered with the SQL flags. If no object passes
        // the filters the literal is '{}'.
        if (sqlform && cls == LIST_ENS) {
            std::string lit = "'{";
            bool first = true;
            for (ChemobjP o : objs) {
                if (!fs.admits(o)) continue;
                std::string v;
                if (!renderValue(interp, pac, o, flags, field, ref.c_str(), v)) return fail();
                // The comma depends on whether an element was written, not on the loop position,
                // so objects dropped by the filters leave no empty places.
                if (!first) lit += ',';
                lit += arrayElement(v);
                first = false;
            }
            lit += "}'";
            // Takes off the outer quotes, doubles those inside and puts the outer ones back. The
            // values 'O''Neil' and 'Li' thus end up as '{"O''Neil","Li"}'.
            lit = "'" + doubleQuotes(lit.substr(1, lit.size() - 2)) + "'";
            if (Tcl_DStringLength(&ds) > 0) Tcl_DStringAppend(&ds, " ", 1);
            Tcl_DStringAppend(&ds, lit.c_str(), -1);
            continue;
        }
        // The sublist is opened even if no object passes, so such a property still yields {} and
        // the following ones keep their positions.
        if (sub) Tcl_DStringStartSublist(&ds);
        for (ChemobjP o : objs) {
            if (!fs.admits(o)) continue;
            std::string v;
            if (!renderValue(interp, pac, o, flags, field, ref.c_str(), v)) return fail();
            Tcl_DStringAppendElement(&ds, v.c_str());
        }
        if (sub) Tcl_DStringEndSublist(&ds);
    }
    // Moves the text into the interpreter and leaves ds empty, so no separate free is needed on
    // this path.
    Tcl_DStringResult(interp, &ds);
    return TCL_OK;
}

// For each property, merges the extremes of all ensembles into one pair. Bit 1 of which asks for
// the minimum and bit 2 for the maximum; 3 gives both, minimum first.
int Tcl_GetMinMax(Tcl_Interp *interp, int nens, EnsP *ens, const char *proplist, int which, const char *filterlist) {
    bool ok = true;
    std::vector<std::string> refs = splitList(interp, proplist, &ok);
    if (!ok) return TCL_ERROR;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    for (const std::string &ref : refs) {
        PropStaticP ps = nullptr;
        if (Tcl_PropCheck(interp, nullptr, ref.c_str(), &ps, nullptr, nullptr) != TCL_OK) {
            Tcl_DStringFree(&ds);
            return TCL_ERROR;
        }
        PropValue minv{}, maxv{};
        // A separate flag is needed because a zeroed value could be a genuine extreme.
        bool have = false;
        for (int i = 0; i < nens; ++i) {
            FilterSet fs;
            // Filters are prepared against one particular ensemble, so the set is built anew, and
            // freed, in each round.
            int n = TSprepareTclFilterPacs(interp, ens[i], filterlist, &fs.pacs, &fs.filters);
            if (n < 0) {
                Tcl_DStringFree(&ds);
                return Tcl_ErrorResult(interp, "unrecognized filter \"", filterlist, "\"", nullptr);
            }
            fs.count = n;
            PropAccess pac;
            TSinitPac(&pac, globcontrol.tclerrfunc);
            if (!TSneedPS(ps, ens[i], nullptr, 0, globcontrol.tclerrfunc, &pac)) {
                Tcl_DStringFree(&ds);
                return Tcl_ErrorResult(interp, "property \"", ref.c_str(), "\" is not computable", nullptr);
            }
            PropValue lo{}, hi{};
            if (n == 0) {
                PropDesc &pd = pac.ctl->propdesc[pac.slot];
                // Without filters the extremes kept with the property are used, and they are
                // recomputed unless both are marked valid. pd is a reference, so the reads below
                // see what the computation stored there.
                if (!((pd.status & PD_MINVALID) && (pd.status & PD_MAXVALID)))
                    if (!TScomputeMinMax(&pac)) continue;
                lo = pd.minv;
                hi = pd.maxv;
            } else if (!TSgetMinMaxValues(&pac, &lo, &hi, fs.filters, n, fs.pacs)) {
                // Filtered extremes cover only part of the objects, so they go to local values and
                // not to the stored pair. An ensemble that yields none is passed over.
                continue;
            }
            if (!have) {
                minv = lo;
                maxv = hi;
                have = true;
            } else {
                // Extremes 2 and 7 followed by 1 and 5 leave 1 and 7. The comparison goes by the
                // property's type, as the raw values cannot be compared directly.
                if (TScomparePropValues(&lo, &minv, ps->pvtype, 0, nullptr) < 0) minv = lo;
                if (TScomparePropValues(&hi, &maxv, ps->pvtype, 0, nullptr) > 0) maxv = hi;
            }
        }
        // If no ensemble gave extremes, nothing is added for this property, so the result does not
        // always have a fixed number of elements for each one.
        if (have) {
            if (which & 1) Tcl_PvToResult(interp, &ds, &minv, ps);
            if (which & 2) Tcl_PvToResult(interp, &ds, &maxv, ps);
        }
    }
    Tcl_DStringResult(interp, &ds);
    return TCL_OK;
}

int Tcl_StructMembers(Tcl_Interp *interp, ChemobjP cp, int argc, const char **argv, int index, TSlabelListFunc func) {
    std::vector<std::string> names;
    // The filter list is optional: when the command has no argument at index, func is called
    // without filters.
    if (index < argc) {
        bool ok = true;
        names = splitList(interp, argv[index], &ok);
        if (!ok) return TCL_ERROR;
    }
    std::vector<char *> filters;
    for (std::string &n : names)
        if (!isBlankText(n.c_str())) filters.push_back(n.data());
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The caller supplies func to choose which kind of member is listed; it writes to ds, and a
    // zero return means failure.
    if (!func(&ds, cp, static_cast<int>(filters.size()), filters.empty() ? nullptr : filters.data(),
              globcontrol.tclerrfunc)) {
        // Whatever func had already written is discarded, so the script sees the error and no
        // partial list.
        Tcl_DStringFree(&ds);
        TStransferErrorString(argv[0], argc > 1 ? argv[1] : nullptr, "failed:");
        return TCL_ERROR;
    }
    Tcl_DStringResult(interp, &ds);
    return TCL_OK;
}

}  // extern "C"
