// The utility commands every interpreter gets (binary records, vectors, bit vectors, lists, web
// and file helpers) and the expression functions pi, rad, deg, sqr, zero, mod, range, cmp, limit.
#include <climits>
#include <cmath>
#include <string>
#include <string_view>

#include "tsinterface.h"
#include "utilcmds_internal.h"

namespace {

// Computes the expression functions, converts between Tcl text and raw bytes, and registers
// functions and commands with an interpreter. Tcl passes a function its arguments as Tcl_Value
// records; the functions of two and three arguments normalise them through number(), so the
// argument types choose integer or floating arithmetic, and setInt or setDouble returns the
// result. The UTF-8 conversions share one encoding handle. Command registration must save the
// built-in lsearch before it installs the replacement.
constexpr double kPi = 3.141592653589793;
constexpr double kZero = 1e-7;

// An argument of a function that takes integers or doubles unchanged.
struct Number {
    bool integer;
    long i;
    double d;
};

// For a double the member i is just 0, so callers test integer first or go through asInteger; d is
// filled in either way, which lets mixed arguments be compared as doubles.
Number number(const Tcl_Value &v) {
    switch (v.type) {
    case TCL_INT: return {true, v.intValue, static_cast<double>(v.intValue)};
    case TCL_WIDE_INT: return {true, static_cast<long>(v.wideValue), static_cast<double>(v.wideValue)};
    default: return {false, 0, v.doubleValue};
    }
}

// A double truncated towards zero, held inside the range of long.
long truncated(double d) {
    // NaN would fail both comparisons below and reach the cast, which is undefined for it.
    if (std::isnan(d)) return 0;
    // 2^63 is about 9.223e18, so stopping at 9.2e18 keeps the cast within a 64-bit long; 9.21e18
    // already becomes LONG_MAX.
    if (d >= 9.2e18) return LONG_MAX;
    if (d <= -9.2e18) return LONG_MIN;
    return static_cast<long>(d);
}

long asInteger(const Number &n) { return n.integer ? n.i : truncated(n.d); }

int setInt(Tcl_Value *r, long v) {
    r->type = TCL_INT;
    r->intValue = v;
    return TCL_OK;
}

int setDouble(Tcl_Value *r, double v) {
    r->type = TCL_DOUBLE;
    r->doubleValue = v;
    return TCL_OK;
}

int piFunc(ClientData, Tcl_Interp *, Tcl_Value *, Tcl_Value *r) { return setDouble(r, kPi); }
int radFunc(ClientData, Tcl_Interp *, Tcl_Value *a, Tcl_Value *r) { return setDouble(r, a[0].doubleValue / 180.0 * kPi); }
int degFunc(ClientData, Tcl_Interp *, Tcl_Value *a, Tcl_Value *r) { return setDouble(r, 180.0 * a[0].doubleValue / kPi); }
int sqrFunc(ClientData, Tcl_Interp *, Tcl_Value *a, Tcl_Value *r) {
    return setDouble(r, a[0].doubleValue * a[0].doubleValue);
}
int zeroFunc(ClientData, Tcl_Interp *, Tcl_Value *a, Tcl_Value *r) {
    return setInt(r, std::fabs(a[0].doubleValue) < kZero ? 1 : 0);
}

int modFunc(ClientData, Tcl_Interp *interp, Tcl_Value *args, Tcl_Value *r) {
    const Number a = number(args[0]), b = number(args[1]);
    if (a.integer && b.integer) {
        if (b.i == 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("divide by zero", -1));
            Tcl_SetErrorCode(interp, "ARITH", "DIVZERO", "divide by zero", nullptr);
            return TCL_ERROR;
        }
        // The quotient of this pair does not fit a long, which makes even the remainder undefined
        // in C++ and can trap the processor.
        if (a.i == LONG_MIN && b.i == -1) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("integer overflow", -1));
            Tcl_SetErrorCode(interp, "ARITH", "IOVERFLOW", "integer overflow", nullptr);
            return TCL_ERROR;
        }
        // The remainder takes the sign of the dividend: mod(-7, 3) gives -1. fmod below follows
        // the same rule, so mod(-7.5, 2) gives -1.5.
        return setInt(r, a.i % b.i);
    }
    return setDouble(r, std::fmod(a.d, b.d));
}

int rangeFunc(ClientData, Tcl_Interp *, Tcl_Value *args, Tcl_Value *r) {
    const Number x = number(args[0]), lo = number(args[1]), hi = number(args[2]);
    // The type of x picks the comparison, and both bounds are inclusive. An integer x has the
    // bounds truncated first, so range(3, 1.5, 3.9) tests 3 against 1 and 3 and gives 1.
    if (!x.integer) {
        if (x.d > hi.d) return setInt(r, 0);
        return setInt(r, x.d >= lo.d ? 1 : 0);
    }
    return setInt(r, x.i > asInteger(hi) || x.i < asInteger(lo) ? 0 : 1);
}

int cmpFunc(ClientData, Tcl_Interp *, Tcl_Value *args, Tcl_Value *r) {
    const Number a = number(args[0]), b = number(args[1]);
    // Two integers are compared exactly, without the tolerance: large values that differ by 1 can
    // become equal as doubles.
    if (a.integer && b.integer) return setInt(r, a.i == b.i ? 0 : (a.i > b.i ? 1 : -1));
    if (std::fabs(a.d - b.d) < kZero) return setInt(r, 0);
    return setInt(r, a.d > b.d ? 1 : -1);
}

int limitFunc(ClientData, Tcl_Interp *, Tcl_Value *args, Tcl_Value *r) {
    const Number x = number(args[0]), lo = number(args[1]), hi = number(args[2]);
    // The bounds alone decide the result type. With integer bounds x is truncated, so limit(3.9,
    // 0, 5) gives 3; one double bound makes the result a double, so limit(7, 0, 5.5) gives 5.5.
    if (lo.integer && hi.integer) {
        const long v = asInteger(x);
        return setInt(r, v < lo.i ? lo.i : (v > hi.i ? hi.i : v));
    }
    return setDouble(r, x.d < lo.d ? lo.d : (x.d > hi.d ? hi.d : x.d));
}

}  // namespace

namespace kvor {

std::string bytesOf(std::string_view utf) {
    const std::string text(utf);  // terminated, for Tcl's decoder
    std::string out;
    out.reserve(text.size());
    const char *p = text.c_str(), *end = p + text.size();
    while (p < end) {
        Tcl_UniChar ch = 0;
        // Advancing by the decoded length keeps p on character starts. A character above 255 loses
        // its high bits: U+0141 becomes the byte 0x41.
        p += Tcl_UtfToUniChar(p, &ch);
        out += static_cast<char>(ch & 0xff);
    }
    return out;
}

std::string textOf(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    char buf[TCL_UTF_MAX + 1];
    // Bytes from 128 up, and the zero byte, take two bytes in Tcl's text form, so the reserve
    // above is an estimate and out may still grow.
    for (unsigned char b : bytes) out.append(buf, Tcl_UniCharToUtf(b, buf));
    return out;
}

namespace {

Tcl_Encoding utf8Encoding() {
    static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");  // kept for the process
    return enc;
}

}  // namespace

std::string utf8Of(std::string_view text) {
    Tcl_DString ds;
    // The conversion initialises ds itself. Tcl holds a zero character as the bytes C0 80 and this
    // makes it a plain zero byte, so the length, not a terminator, must set the size of out.
    Tcl_UtfToExternalDString(utf8Encoding(), text.data(), static_cast<int>(text.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return out;
}

std::string textOfUtf8(std::string_view bytes) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8Encoding(), bytes.data(), static_cast<int>(bytes.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return out;
}

}  // namespace kvor

extern "C" {

int Tcl_InitUtilityCommands(Tcl_Interp *interp) {
    kvor::keepBuiltinLsearch(interp);
    struct Cmd {
        const char *name;
        Tcl_CmdProc *proc;
    };
    static const Cmd cmds[] = {
        {"bwrite", Tcl_BwriteCmd},       {"bread", Tcl_BreadCmd},
        {"lreverse", Tcl_LreverseCmd},   {"ldelete", Tcl_LdeleteCmd},
        {"lsearch", Tcl_NewLsearchCmd},  {"map", Tcl_MapCmd},
        {"tmpfile", Tcl_TmpfileCmd},     {"tmpname", Tcl_TmpnameCmd},
        {"project", Tcl_ProjectCmd},     {"rpc", Tcl_RpcCmd},
        {"vec", Tcl_VecCmd},             {"uncgi", Tcl_UncgiCmd},
        {"urlencode", Tcl_UrlencodeCmd}, {"htmlescape", Tcl_HtmlEscapeCmd},
        {"bitvector", Tcl_BitvectorCmd}, {"filecheck", Tcl_FilecheckCmd},
        {"lineintersect", Tcl_LineIntersectCmd},
        {"passwd", Tcl_PasswdCmd},       {"color", Tcl_ColorCmd},
    };
    for (const Cmd &c : cmds) Tcl_CreateCommand(interp, c.name, c.proc, nullptr, nullptr);
    return TCL_OK;
}

int TSinitTclMathExtensions(Tcl_Interp *interp) {
    // TCL_DOUBLE makes Tcl convert the argument before the call, which is why rad, deg, sqr and
    // zero read doubleValue directly. TCL_EITHER lets integers through, so those functions must
    // look at the type.
    static Tcl_ValueType one[] = {TCL_DOUBLE};
    static Tcl_ValueType two[] = {TCL_EITHER, TCL_EITHER};
    static Tcl_ValueType three[] = {TCL_EITHER, TCL_EITHER, TCL_EITHER};
    Tcl_CreateMathFunc(interp, "pi", 0, nullptr, piFunc, nullptr);
    Tcl_CreateMathFunc(interp, "rad", 1, one, radFunc, nullptr);
    Tcl_CreateMathFunc(interp, "deg", 1, one, degFunc, nullptr);
    Tcl_CreateMathFunc(interp, "sqr", 1, one, sqrFunc, nullptr);
    Tcl_CreateMathFunc(interp, "zero", 1, one, zeroFunc, nullptr);
    Tcl_CreateMathFunc(interp, "mod", 2, two, modFunc, nullptr);
    Tcl_CreateMathFunc(interp, "range", 3, three, rangeFunc, nullptr);
    Tcl_CreateMathFunc(interp, "cmp", 2, two, cmpFunc, nullptr);
    Tcl_CreateMathFunc(interp, "limit", 3, three, limitFunc, nullptr);
    return 0;
}

}  // extern "C"
