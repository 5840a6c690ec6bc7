// The ens subcommands for the bookkeeping beside each property slot: the status word (pstatus),
// locks of slots and whole lists (lock, unlock) and the computation environment (propenv).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "enscmd_internal.h"

namespace kvor::enscmd {

namespace {

// A colon starts the next field and a comma adds another word for the same one, so "max" and
// "maxvalid" both mean field 1. The position is the field number that indexes kFields; this
// string, the F_ constants and kFields have to change together.
constexpr const char *kStatusFields =
    "valid:max,maxvalid:min,minvalid:scope,scopevalid:default,defaultfilter,dfilter,nondefvalid:"
    "magic,mfilter,magicfilter,nonmagicvalid:xfilter,xfiltervalid:origin:locked:writemode,wmode:autoupdate:"
    "nthofset:tainted:dbwrite:filewrite:underway";
// The position is the number stored in the status word: "file" is 2 and "import" is 7. The eight
// entries use up the three bits of the origin field, so a ninth would need a wider field.
constexpr const char *kOrigins = "error:default:file:computed,calc,calculated:script:empty:manual:import,imported";
constexpr const char *kEnvFlags = "none:unreliable:remote:async,asynchronous:interpolated,interpol:educt,reagent:product:";

// Only the fields that pstatus treats in a special way have a constant; the others are plain
// one-bit flags reached by number.
enum { F_ORIGIN = 7, F_WMODE = 9, F_NTHOFSET = 11, F_COUNT = 16 };

// Bit position and width of each status field, in field-number order.
struct Field {
    int shift, width;
};
// Entry 9, {11, 3}, puts the write mode in bits 11 to 13. The entries must not overlap. Bits 22
// and 23 belong to no field here, and setField leaves them as they are.
constexpr Field kFields[F_COUNT] = {{0, 1},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1},  {7, 3},
                                    {10, 1}, {11, 3}, {14, 1}, {15, 5}, {20, 1}, {21, 1}, {24, 1}, {25, 1}};

// For the origin field, {7, 3}: (1 << 3) - 1 is 7, and shifted by 7 it gives 0x380.
uint32_t fieldMask(int f) { return ((1u << kFields[f].width) - 1u) << kFields[f].shift; }
uint32_t getField(uint32_t status, int f) { return (status & fieldMask(f)) >> kFields[f].shift; }
// Clears the field and then puts in the new value. The second mask cuts a value that is too wide,
// so it cannot spill into the neighbouring fields.
void setField(uint32_t &status, int f, uint32_t v) {
    status = (status & ~fieldMask(f)) | ((v << kFields[f].shift) & fieldMask(f));
}

// Splits a Tcl list into owned words; false with the error in the interpreter.
bool splitWords(Tcl_Interp *ip, const char *list, std::vector<std::string> &out) {
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(ip, list, &n, &words) != TCL_OK) return false;
    // Tcl_SplitList returns the pointers and the strings in one block. The words are copied before
    // that block goes, and a single Tcl_Free releases it all.
    out.assign(words, words + n);
    Tcl_Free(reinterpret_cast<char *>(words));
    return true;
}

// Reads or sets status fields for each property of the list in turn. The answer is one flat list:
// 16 elements for each property without a field word, one element with it. Properties are handled
// one after the other, so when a later one fails, values already set on earlier ones remain.
int pstatus(const Cmd &c, EnsP ep) {
    if (c.argc < 4 || c.argc > 6) return c.usage("enshandle {properties} ?field? ?value?\"");
    int n = 0;
    PropStaticP *arr = nullptr;
    if (!Tcl_PropListDecode(c.ip, c.argv[3], &n, &arr, 0)) return TCL_ERROR;
    // The decoded array is the caller's to free. Copying it to a vector lets it go at once, so the
    // many error returns below need not care about it.
    std::vector<PropStaticP> defs(arr, arr + n);
    std::free(arr);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The error call in the argument runs first and sets the interpreter result; then the string
    // is released and the code is handed through.
    auto fail = [&](int rc) {
        Tcl_DStringFree(&ds);
        return rc;
    };
    for (PropStaticP ps : defs) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        // Control block and slot are both needed, since together they locate the status word.
        if (!TSneedValidPS(ps, ep, nullptr, &pac) || !pac.ctl || pac.slot < 0)
            return fail(Tcl_ErrorResult(c.ip, "property", ps->bio.name, "is not valid", nullptr));
        int field = -1;
        if (c.argc > 4) {
            field = decode_enum(c.argv[4], kStatusFields);
            if (field < 0 || field >= F_COUNT)
                return fail(Tcl_ErrorResult(c.ip, c.argv[0], c.argv[1], "illegal status field", c.argv[4], nullptr));
        }
        // The value is parsed before the status word is touched, so a bad value leaves this
        // property unchanged.
        uint32_t value = 0;
        if (c.argc > 5) {
            if (field == F_ORIGIN) {
                int o = decode_int_enum(c.argv[5], kOrigins);
                // The range 0 to 7 is what the three-bit field can hold.
                if (o < 0 || o > 7)
                    return fail(Tcl_ErrorResult(c.ip, c.argv[0], c.argv[1], "illegal origin value", c.argv[5], nullptr));
                value = static_cast<uint32_t>(o);
            } else if (field == F_WMODE) {
                long w = 0;
                if (Tcl_ExprLong(c.ip, c.argv[5], &w) != TCL_OK) return fail(TCL_ERROR);
                // Accepts an expression and keeps its low three bits, the width of the field: 9 is
                // stored as 1.
                value = static_cast<uint32_t>(w) & 7u;
            } else {
                int b = 0;
                if (Tcl_GetBoolean(c.ip, c.argv[5], &b) != TCL_OK) return fail(TCL_ERROR);
                value = b ? 1u : 0u;
            }
        }
        // A reference into the property descriptor, so setField below changes the ensemble's own
        // status word and not a copy.
        uint32_t &status = pac.ctl->propdesc[pac.slot].status;
        // The origin is listed by its word, every other field as an unsigned number.
        auto add = [&](int f) {
            uint32_t v = getField(status, f);
            if (f == F_ORIGIN) {
                char buf[64];
                int err = 0;
                encode_enum(buf, sizeof buf, static_cast<int>(v), kOrigins, &err);
                Tcl_DStringAppendElement(&ds, buf);
            } else {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%u", v);
                Tcl_DStringAppendElement(&ds, buf);
            }
        };
        if (field < 0) {
            for (int f = 0; f < F_COUNT; ++f) add(f);
        } else {
            // The field is listed before it is set, so a call with a value answers the previous
            // one. For nthofset the value is parsed but not stored; the field can only be read
            // here.
            add(field);
            if (c.argc > 5 && field != F_NTHOFSET) setField(status, field, value);
        }
    }
    Tcl_DStringResult(c.ip, &ds);
    return TCL_OK;
}

// A class word for lock and unlock: no property form and a known class.
bool isClassWord(const char *w) { return !TSlooksLikeProperty(w) && TSdecodeAttachment(w, 1) >= 0; }

// Works through the words in order: "all" first, then class words, then properties. The order
// matters, because a word taken by an earlier test never reaches the later ones. When a word
// fails, the locks changed by the words before it stay changed.
int lockOrUnlock(const Cmd &c, EnsP ep, bool lock) {
    if (lock ? (c.argc < 4 || c.argc > 5) : c.argc != 4)
        return c.usage(lock ? "enshandle [prop|ctl] ?compute?\"" : "enshandle [prop|ctl]\"");
    int compute = 0;
    if (lock && c.argc == 5 && Tcl_GetBoolean(c.ip, c.argv[4], &compute) != TCL_OK) return TCL_ERROR;
    std::vector<std::string> items;
    if (!splitWords(c.ip, c.argv[3], items)) return TCL_ERROR;
    for (const std::string &item : items) {
        const char *w = item.c_str();
        if (item == "all") {
            if (lock) {
                // The five control blocks are members of the ensemble; the auxiliary ones hang in
                // a separate array and need their own loop.
                for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) TSsetControlLocks(ctl);
                for (int i = 0; i < ep->nauxctl; ++i) TSsetControlLocks(ep->auxctl[i]);
            } else {
                TSresetAllLocks(ep);
            }
            continue;
        }
        if (isClassWord(w)) {
            ControlP ctl = TSfindTypedControl(w, ep, lock ? 1 : 0, nullptr);
            // A class for which no control block is found is passed over without an error.
            if (ctl) lock ? TSsetControlLocks(ctl) : TSresetControlLocks(ctl);
            continue;
        }
        PropStaticP ps = nullptr;
        if (Tcl_PropCheck(c.ip, nullptr, w, &ps, nullptr, nullptr) != TCL_OK) return TCL_ERROR;
        // A known property is not enough: the ensemble must also have a control block for it,
        // otherwise the word is refused.
        if (!ps || !TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, nullptr))
            return Tcl_ErrorResult(c.ip, c.argv[0], c.argv[1], "illegal property:", w, nullptr);
        if (lock)
            TSlockProp(ep, ps, compute, nullptr);
        else
            TSunlockProp(ep, ps, nullptr);
    }
    return c.empty();
}

void appendText(Tcl_DString *ds, const char *s) { Tcl_DStringAppendElement(ds, s ? s : ""); }

// The encoder joins names with "|". Blanks in their place make the text readable as a Tcl list, as
// in "remote product". Zero has no set bit to name and is answered directly.
std::string flagNames(uint32_t flags) {
    if (!flags) return "none";
    char buf[256];
    encode_or_enum(buf, sizeof buf, flags, kEnvFlags);
    std::string s = buf;
    for (char &ch : s)
        if (ch == '|') ch = ' ';
    return s;
}

// Gives one dimension as a pair: limits 0 and 2.5 become "0 2.5". %g keeps six significant digits,
// so 1234567 reads back as 1.23457e+06.
std::string bounds(const Dimensionality *d, int i) {
    if (!d->lowbounds || !d->highbounds) return " ";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g %g", d->lowbounds[i], d->highbounds[i]);
    return buf;
}

// Makes the dimension record on the first write of a unit or bounds. calloc leaves the unit and
// both arrays null and ndim 0, which the readers take as not set. Null when memory runs out.
Dimensionality *dimOf(PropEnvironment &env) {
    if (!env.dim) env.dim = static_cast<Dimensionality *>(std::calloc(1, sizeof(Dimensionality)));
    return env.dim;
}

// The word count picks the mode: four words list the whole environment, five read one field, and
// six, eight and so on set field and value pairs. Odd counts above five leave a field without its
// value and are refused.
int propenv(const Cmd &c, EnsP ep) {
    if (c.argc < 4 || (c.argc > 5 && c.argc % 2 == 1))
        return c.usage("enshandle prop [field|field value...]\"", true);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneedValid(reinterpret_cast<PropCode>(c.argv[3]), ep, nullptr, &pac) || !pac.ctl || pac.slot < 0)
        return Tcl_ErrorResult(c.ip, "property \"", c.argv[3], "\" is not valid", nullptr);
    // All three modes work on the descriptor's own environment through this reference.
    PropEnvironment &env = pac.ctl->propdesc[pac.slot].env;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    char num[64];
    // The list has a fixed order: the five texts, flags, start time, run time. Only if a dimension
    // record exists do the unit, the number of dimensions and one element per dimension follow, so
    // its length is 8 or 10 + ndim.
    if (c.argc == 4) {
        for (const char *s : {env.parameters, env.method, env.program, env.machine, env.comments}) appendText(&ds, s);
        appendText(&ds, flagNames(env.flags).c_str());
        std::snprintf(num, sizeof num, "%ld", env.starttime);
        appendText(&ds, num);
        // The run time is stored as a floating-point number and cut to a whole one here: 2.7 is
        // listed as 2.
        std::snprintf(num, sizeof num, "%lu", static_cast<unsigned long>(env.runtime));
        appendText(&ds, num);
        if (const Dimensionality *d = env.dim) {
            appendText(&ds, d->unit);
            std::snprintf(num, sizeof num, "%d", d->ndim);
            appendText(&ds, num);
            for (int i = 0; i < d->ndim; ++i) appendText(&ds, d->lowbounds && d->highbounds ? bounds(d, i).c_str() : "{} {}");
        }
        Tcl_DStringResult(c.ip, &ds);
        return TCL_OK;
    }
    auto fieldError = [&](const char *w) {
        Tcl_DStringFree(&ds);
        return Tcl_ErrorResult(c.ip, "property environment field \"", w,
                               "\" not recognized, must be one of "
                               "bounds,comment,flags,machine,method,parameters,program,runtime,starttime,unit",
                               nullptr);
    };
    // Returns the address of the text pointer, so one lookup serves reading (*t) and replacing
    // (strrpl). Null means the word is no text field, and the callers go on to the other names.
    auto textField = [&](const char *w) -> char ** {
        if (!strcmp(w, "parameters")) return &env.parameters;
        if (!strcmp(w, "method")) return &env.method;
        if (!strcmp(w, "program")) return &env.program;
        if (!strcmp(w, "machine")) return &env.machine;
        if (!strcmp(w, "comments")) return &env.comments;
        return nullptr;
    };
    if (c.argc == 5) {
        const char *w = c.argv[4];
        std::string out;
        // Only bounds builds its answer in ds; the other fields use out. The flag tells which of
        // the two becomes the result.
        bool list = false;
        if (char **t = textField(w)) {
            out = *t ? *t : "";
        } else if (!strcmp(w, "flags")) {
            out = flagNames(env.flags);
        } else if (!strcmp(w, "runtime")) {
            std::snprintf(num, sizeof num, "%lu", static_cast<unsigned long>(env.runtime));
            out = num;
        } else if (!strcmp(w, "starttime")) {
            std::snprintf(num, sizeof num, "%lu", static_cast<unsigned long>(env.starttime));
            out = num;
        } else if (!strcmp(w, "unit")) {
            out = env.dim && env.dim->unit ? env.dim->unit : "";
        } else if (!strcmp(w, "bounds")) {
            list = true;
            // Without both limit arrays the answer is an empty list.
            if (env.dim && env.dim->lowbounds && env.dim->highbounds)
                for (int i = 0; i < env.dim->ndim; ++i) Tcl_DStringAppendElement(&ds, bounds(env.dim, i).c_str());
        } else {
            return fieldError(w);
        }
        if (list) {
            Tcl_DStringResult(c.ip, &ds);
        } else {
            Tcl_DStringFree(&ds);
            c.result(out.c_str());
        }
        return TCL_OK;
    }
    // Pairs are applied from left to right. An error in a later pair leaves the earlier ones in
    // force.
    for (int i = 4; i + 1 < c.argc; i += 2) {
        const char *w = c.argv[i], *v = c.argv[i + 1];
        if (char **t = textField(w)) {
            strrpl(t, v);
        } else if (!strcmp(w, "flags")) {
            uint32_t f = decode_or_enum(v, kEnvFlags);
            // All bits set is the decoder's answer for an unknown word, so it is tested before the
            // stored flags are overwritten.
            if (f == 0xffffffffu) return Tcl_ErrorResult(c.ip, "illegal property flag \"", v, "\"", nullptr);
            env.flags = f;
        } else if (!strcmp(w, "runtime") || !strcmp(w, "starttime")) {
            unsigned long n = 0;
            if (!Tcl_GetUnsignedLong(c.ip, v, 1, &n)) return TCL_ERROR;
            // Only two names get here and they differ in the first letter.
            if (w[0] == 'r')
                env.runtime = static_cast<double>(n);
            else
                env.starttime = static_cast<long>(n);
        } else if (!strcmp(w, "unit")) {
            Dimensionality *d = dimOf(env);
            if (!d) return c.failed();
            strrpl(&d->unit, v);
        } else if (!strcmp(w, "bounds")) {
            std::vector<std::string> items;
            if (!splitWords(c.ip, v, items)) return TCL_ERROR;
            if (items.size() % 2) return Tcl_ErrorResult(c.ip, "illegal odd number of bounds values", nullptr);
            Dimensionality *d = dimOf(env);
            if (!d) return c.failed();
            size_t nd = items.size() / 2;
            // For an empty list nd is 0. Asking for one element then keeps a null from malloc(0)
            // from being taken for lack of memory.
            auto *lo = static_cast<double *>(std::malloc((nd ? nd : 1) * sizeof(double)));
            auto *hi = static_cast<double *>(std::malloc((nd ? nd : 1) * sizeof(double)));
            if (!lo || !hi) {
                std::free(lo);
                std::free(hi);
                return c.failed();
            }
            // The words alternate between low and high: "0 1 -5 5" gives lo {0, -5}, hi {1, 5} and
            // two dimensions.
            for (size_t k = 0; k < nd; ++k) {
                lo[k] = std::strtod(items[2 * k].c_str(), nullptr);
                hi[k] = std::strtod(items[2 * k + 1].c_str(), nullptr);
            }
            // The old arrays go only after both new ones are filled, so a failed allocation leaves
            // the earlier bounds as they were. Arrays and ndim have to change together, as the
            // readers index both arrays up to ndim.
            std::free(d->lowbounds);
            std::free(d->highbounds);
            d->lowbounds = lo;
            d->highbounds = hi;
            d->ndim = static_cast<int>(nd);
        } else {
            return fieldError(w);
        }
    }
    Tcl_DStringFree(&ds);
    return c.empty();
}

}  // namespace

// -1 says the word is not handled here. It differs from both TCL_OK (0) and TCL_ERROR (1), so a
// caller can tell it from a subcommand that ran.
int statusSubcommand(const Cmd &c, EnsP ep) {
    const char *sub = c.argv[1];
    if (!strcmp(sub, "pstatus")) return pstatus(c, ep);
    if (!strcmp(sub, "lock")) return lockOrUnlock(c, ep, true);
    if (!strcmp(sub, "unlock")) return lockOrUnlock(c, ep, false);
    if (!strcmp(sub, "propenv")) return propenv(c, ep);
    return -1;
}

}  // namespace kvor::enscmd
