// The value-type table pvtab, the null value, and dispatch of handlers by type number.
// Every value reaches its type's handlers through here; empty slots get the generic behaviour.
#include "kvor.h"

#include <cmath>
#include <cstring>

// Routes each operation on a property value (compare, copy, default, free, text, file and SQL
// conversion) to a function pointer picked by the value's type number. A static object copies a
// constant list of rows into pvtab at load time, and from then on the TSvalue functions read only
// pvtab. Each of them first calls row() to check the number, then usable() to check the slot, and
// only then calls the handler or its own fallback. A call made from another static constructor
// that runs before the table is filled ends in error 75.
extern "C" const pval pv_null = {};
extern "C" {
// The braces of the linkage block make this a definition; the one-line extern "C" form without an
// initialiser would only declare the table. Static storage starts at zero, so slots nobody fills
// have a null bio.name, which is how row() recognises them as free.
DataType pvtab[PVTAB_SIZE];
}

namespace {

constexpr const char *kAuthor = "Tavrix System";
constexpr const char *kEmail = "tavrix@localhost";
constexpr uint32_t kBuiltinDate = 852076800; // creation time of the built-in rows

constexpr uint32_t ML = PV_MULTILINE;
constexpr uint32_t VEC = PV_VECTOR;

// A handler slot of a built-in row: a function, empty (generic behaviour) or not supported.
template <typename F> F unsupported() { return TS_UNSUPPORTED(F); }

// The rows below are positional initialisers, so the member order here is part of their meaning.
// The four texts share one type and nullptr fits every handler slot, so a shifted entry among
// those still compiles. Handlers left out at the end of a row would default to nullptr, meaning
// generic behaviour, not unsupported.
struct BuiltinRow {
    PropValueType type;
    const char *official, *name, *recog, *comment;
    int32_t elsize;
    const char *pgsingle, *pgarray;
    uint32_t flags;
    PropCmpFunc cmp = nullptr;
    PropDupFunc dup = nullptr;
    PropDefFunc def = nullptr;
    PropFreeFunc fre = nullptr;
    PropStrOutFunc strout = nullptr;
    PropStrInFunc strin = nullptr;
    PropFileOutFunc filout = nullptr;
    PropSqlInFunc sqlinput = nullptr;
    PropXdrFunc xdr = nullptr;
};

// Slots the types never support hold the unsupported mark.
const BuiltinRow *builtin_rows() {
    // Element size of P_ZVEC, whose elements are char pointers: 8 on a 64-bit host, 4 on a 32-bit
    // one.
    constexpr int32_t ptr = (int32_t)sizeof(char *);
    // A row's position is its slot, so the rows must stay in PropValueType order: P_FLOAT is 6 and
    // has to be the seventh row. Wherever dup is empty fre is empty too, because those values own
    // no memory; set or clear the two together. Do not infer PV_VECTOR from elsize: P_TENSOR has
    // size 8 without the flag, and P_COMPOUND has the flag with size 0. For P_BVEC the 4 is the
    // size of a storage word, while the vector's own count is in bits.
    static const BuiltinRow rows[] = {
        {P_UNKNOWN, "P_UNKNOWN", "(Unknown)", "unknown;P_UNKNOWN", "anything undefined", 0, "float4",
         "float4A", 0, nullptr, nullptr, TSdoubleDefault, nullptr, TSdoubleStringOutput,
         TSdoubleStringInput, TSdoubleFileOutput, TSdoubleDatabaseInput, TSfloatXdr},
        {P_BOOL, "P_BOOL", "Boolean", "boolean;logical;flag;P_BOOL", "boolean", 0, "bool", "boolA", 0,
         nullptr, nullptr, TSboolDefault, nullptr, TSboolStringOutput, TSboolStringInput,
         TSboolFileOutput, TSboolDatabaseInput, TSintXdr},
        {P_BYTE, "P_BYTE", "Byte/Enum", "byte;enumeration;enum;P_ENUM;P_BYTE", "8 bit integer", 0,
         "int1", "int1A", 0, nullptr, nullptr, TSintDefault, nullptr, TSintStringOutput,
         TSintStringInput, TSintFileOutput, TSintDatabaseInput, TSintXdr},
        {P_SHORT, "P_SHORT", "Short", "short;P_SHORT", "16 bit integer", 0, "int2", "int2A", 0,
         nullptr, nullptr, TSintDefault, nullptr, TSintStringOutput, TSintStringInput,
         TSintFileOutput, TSintDatabaseInput, TSintXdr},
        {P_INT, "P_INT", "Integer", "int;integer;P_INT", "32 bit integer", 0, "int4", "int4A", 0,
         nullptr, nullptr, TSintDefault, nullptr, TSintStringOutput, TSintStringInput,
         TSintFileOutput, TSintDatabaseInput, TSintXdr},
        {P_UINT8, "P_UINT8", "Uint*8", "uint8;hash;P_UINT8", "64 bit unsigned integer", 0, "uint8",
         "uint8A", 0, TSuint8Comparison, nullptr, TSuint8Default, nullptr, TSuint8StringOutput,
         TSuint8StringInput, TSuint8FileOutput, TSuint8DatabaseInput, TSuint8Xdr},
        {P_FLOAT, "P_FLOAT", "Float", "real;float;P_REAL;P_FLOAT", "single precision float", 0,
         "float4", "float4A", 0, TSdoubleComparison, nullptr, TSdoubleDefault, nullptr,
         TSfloatStringOutput, TSdoubleStringInput, TSfloatFileOutput, TSdoubleDatabaseInput, TSfloatXdr},
        {P_DOUBLE, "P_DOUBLE", "Double", "double;P_DOUBLE", "double precision float", 0, "float8",
         "float8A", 0, TSdoubleComparison, nullptr, TSdoubleDefault, nullptr, TSdoubleStringOutput,
         TSdoubleStringInput, TSdoubleFileOutput, TSdoubleDatabaseInput, TSdoubleXdr},
        {P_STRING, "P_STRING", "String", "string;text;P_STRING", "zero-byte terminated string", 0,
         "text", "textA", 0, TSstringComparison, TSstringDuplication, TSstringDefault, TSstringFree,
         TSstringStringOutput, TSstringStringInput, TSstringFileOutput, TSstringDatabaseInput,
         TSstringXdr},
        {P_IDX, "P_IDX", "Index", "index;idx;P_IDX", "ensemble/molcule index structure", 0, "midx",
         "midxA", 0, TSidxComparison, nullptr, TSidxDefault, nullptr, TSidxStringOutput,
         TSidxStringInput, TSidxFileOutput, TSidxDatabaseInput, TSidxXdr},
        {P_BIT, "P_BIT", "Bitset", "bitset;bit;P_BIT", "32 bit bitset", 0, "uint4", "uint4A", 0,
         nullptr, nullptr, TSbitDefault, nullptr, TSbitStringOutput, TSbitStringInput,
         TSbitFileOutput, TSbitDatabaseInput, TSbitXdr},
        {P_IPAIR, "P_IPAIR", "IntPair", "intpair;ipair;P_IPAIR", "16 bit integer pair", 0, "ipoint",
         "ipointA", 0, TSipairComparison, nullptr, TSipairDefault, nullptr, TSipairStringOutput,
         TSipairStringInput, TSipairFileOutput, TSipairDatabaseInput, TSipairXdr},
        {P_IQUAD, "P_IQUAD", "IntQuad", "intquad;iquad;P_IQUAD", "16 bit integer quadruple", 0,
         "iquad", "iquadA", 0, TSiquadComparison, nullptr, TSiquadDefault, nullptr,
         TSiquadStringOutput, TSiquadStringInput, TSiquadFileOutput, TSiquadDatabaseInput, TSiquadXdr},
        {P_FPAIR, "P_FPAIR", "FloatPair", "floatpair;fpair;point;P_FPAIR",
         "single precision float pair", 0, "point", "pointA", 0, TSfpairComparison, nullptr,
         TSfpairDefault, nullptr, TSfpairStringOutput, TSfpairStringInput, TSfpairFileOutput,
         TSfpairDatabaseInput, TSfpairXdr},
        {P_BLOB, "P_BLOB", "Blob", "blob;P_BLOB", "opaque arbitrary length data", 0, nullptr, nullptr,
         ML, TSblobComparison, TSblobDuplication, TSblobDefault, TSblobFree, TSblobStringOutput,
         unsupported<PropStrInFunc>(), unsupported<PropFileOutFunc>(), unsupported<PropSqlInFunc>(),
         TSblobXdr},
        {P_BVEC, "P_BVEC", "Bitvector", "bitvector;bvec;bitvec;P_BVEC", "variable length bit vector",
         4, "uint4A", "uint4AA", VEC,
         TSbvecComparison, TSbvecDuplication, TSbvecDefault, TSfreeVector, TSbvecStringOutput,
         TSbvecStringInput, TSbvecFileOutput, TSbvecDatabaseInput, TSbvecXdr},
        {P_CVEC, "P_CVEC", "Charvector", "bytevector;charvector;cvec;charvec;bytevec;P_CVEC",
         "variable length 8 bit integer vector", 1, "int1A", "int1AA", ML | VEC,
         TScvecComparison, TScvecDuplication, TScvecDefault, TSfreeVector, TScvecStringOutput,
         TScvecStringInput, TScvecFileOutput, TScvecDatabaseInput, TScvecXdr},
        {P_SVEC, "P_SVEC", "Shortvector", "shortvector;shortvec;P_SVEC",
         "variable length 16 bit integer vector", 2, "int2A", "int2AA", ML | VEC,
         TSsvecComparison, TSsvecDuplication, TSsvecDefault, TSfreeVector, TSsvecStringOutput,
         TSsvecStringInput, TSsvecFileOutput, TSsvecDatabaseInput, TSsvecXdr},
        {P_IVEC, "P_IVEC", "Intvector", "intvector;intvec;ivec;P_IVEC",
         "variable length 32 bit integer vector", 4, "int4A", "int4AA", ML | VEC,
         TSivecComparison, TSivecDuplication, TSivecDefault, TSfreeVector, TSivecStringOutput,
         TSivecStringInput, TSivecFileOutput, TSivecDatabaseInput, TSivecXdr},
        {P_FVEC, "P_FVEC", "Floatvector", "floatvector;floatvec;realvector;readlvec;fvec;P_FVEC",
         "variable length single precision float vector", 4, "float4A", "float4AA", ML | VEC,
         TSfvecComparison, TSfvecDuplication, TSfvecDefault, TSfreeVector, TSfvecStringOutput,
         TSfvecStringInput, TSfvecFileOutput, TSfvecDatabaseInput, TSfvecXdr},
        {P_DVEC, "P_DVEC", "Doublevector", "doublevector;doublevec;dvec;P_DVEC",
         "variable length double precision float vector", 8, "float8A", "float8AA", ML | VEC,
         TSdvecComparison, TSdvecDuplication, TSdvecDefault, TSfreeVector, TSdvecStringOutput,
         TSdvecStringInput, TSdvecFileOutput, TSdvecDatabaseInput, TSdvecXdr},
        {P_ZVEC, "P_ZVEC", "Stringvector", "stringvector;svec;stringvec;P_ZVEC",
         "variable length string vector", ptr, "textA", "textAA", ML | VEC,
         TSzvecComparison, TSzvecDuplication, TSzvecDefault, TSzvecFree, TSzvecStringOutput,
         TSzvecStringInput, TSzvecFileOutput, TSzvecDatabaseInput, TSzvecXdr},
        {P_TENSOR, "P_TENSOR", "Tensor", "tensor;tens;P_TENSOR", "3x3 tensor", 8, "float8A",
         "float8AA", ML,
         TSdvecComparison, TSdvecDuplication, TStensorDefault, TSfreeVector, TSdvecStringOutput,
         TSdvecStringInput, TSdvecFileOutput, TSdvecDatabaseInput, TSdvecXdr},
        {P_FILE, "P_FILE", "File", "file;xfile;P_FILE", "external file", 8, "filename", "filenameA",
         ML, TSfileComparison, TSfileDuplication, TSfileDefault, TSfreeFile, TSfileStringOutput,
         TSfileStringInput, TSfileFileOutput, TSfileDatabaseInput, TSfileXdr},
        {P_MAPFILE, "P_MAPFILE", "MapFile", "mapfile;mfile;P_MAPFILE", "memory mapped external file",
         8, "filename", "filenameA", ML, TSfileComparison, TSfileDuplication, TSmapFileDefault,
         TSfreeFile, TSfileStringOutput, TSmapFileStringInput, TSfileFileOutput, TSfileDatabaseInput,
         TSfileXdr},
        {P_COMPOUND, "P_COMPOUND", "Compound", "compound;P_COMPOUND", "compound property", 0, nullptr,
         nullptr, ML | VEC, TScompoundComparison, TScompoundDuplication, TScompoundDefault, TScompoundFree,
         TScompoundStringOutput, TScompoundStringInput, TScompoundFileOutput, unsupported<PropSqlInFunc>(),
         TScompoundXdr},
        {P_SHORTSTRING, "P_SHORTSTRING", "ShortString", "shortstring;P_SHORTSTRING",
         "short (<=7 chars) string (unallocated)", 0, "char8", "char8A", 0, TSshortStringComparison,
         nullptr, TSsstringDefault, nullptr, TSsstringStringOutput, TSsstringStringInput,
         TSsstringFileOutput, TSsstringDatabaseInput, TSsstringXdr},
        {P_XYVEC, "P_XYVEC", "XYvec", "xyvector;pointvec;xyvec;pointvector",
         "XY data point vector type", 16, "pointA", "pointAA", ML | VEC,
         TSxyvecComparison, TSxyvecDuplication, TSxyvecDefault, TSfreeVector, TSxyvecStringOutput,
         TSxyvecStringInput, TSxyvecFileOutput, TSxyvecDatabaseInput, TSxyvecXdr},
        {P_STRUCTURE, "P_STRUCTURE", "Structure", "structure;ens", "Embedded Structure", 0, "bsob",
         "bsobA", 0, TSstructureComparison, TSstructureDuplication, TSstructureDefault, TSstructureFree,
         TSstructureStringOutput, TSstructureStringInput, TSstructureFileOutput, TSstructureDatabaseInput,
         TSstructureXdr},
        {P_DICTIONARY, "P_DICTIONARY", "Dictionary", "dictionary;dict;assoc", "Dictionary data type", 0,
         "textA", "textAA", ML,
         TSdictionaryComparison, TSdictionaryDuplication, TSdictionaryDefault, TSdictionaryFree,
         TSdictionaryStringOutput, TSdictionaryStringInput, TSdictionaryFileOutput,
         TSdictionaryDatabaseInput, TSdictionaryXdr},
        {P_DATE, "P_DATE", "Date", "date;time", "TIme/Date stamp datatype", 0, "abstime", "abstimeA", 0,
         TSdateComparison, nullptr, TSdateDefault, nullptr, TSdateStringOutput, TSdateStringInput,
         TSdateFileOutput, TSdateDatabaseInput, TSdateXdr},
    };
    // Catches a missing or extra row, but not two rows that changed places.
    static_assert(sizeof rows / sizeof rows[0] == PVTAB_BUILTIN);
    return rows;
}

// The DataType text fields are plain char pointers, while the built-in texts are string literals.
// The cast only bridges that difference: the texts of built-in slots must not be written to or
// freed.
char *text(const char *s) { return const_cast<char *>(s); }

// These slots get the mark rather than null because null would ask for generic behaviour. The mark
// is the pointer value -1, which passes an ordinary null test, so test a slot with
// TS_IS_UNSUPPORTED before calling it.
void set_unsupported_extras(DataType &t) {
    t.query = unsupported<PropQueryFunc>();
    t.objout = t.objin = unsupported<PropObjFunc>();
    t.spare1 = t.spare2 = t.spare3 = unsupported<PropObjFunc>();
}

// Fills slots 0..30 and the end mark in slot 31 when the library is loaded.
struct PvtabInit {
    // Fields not assigned here, such as source, object, dbstore, doc and dload, keep the zeros of
    // static storage.
    PvtabInit() {
        const BuiltinRow *rows = builtin_rows();
        for (int i = 0; i < PVTAB_BUILTIN; i++) {
            const BuiltinRow &r = rows[i];
            DataType &t = pvtab[i];
            // A non-null name is what makes the slot count as occupied in row(), so every built-in
            // row needs one.
            t.bio.name = text(r.name);
            t.bio.author = text(kAuthor);
            t.bio.email = text(kEmail);
            t.bio.version = text(r.type == P_DATE ? "1.2" : "1.0");
            t.bio.date = kBuiltinDate;
            // P_UNKNOWN has type number 0 but is registered as -1; the others use their own
            // number, for example 4 for P_INT.
            t.bio.regid = r.type == P_UNKNOWN ? -1 : r.type;
            t.bio.showname = 0;
            t.bio.comment = text(r.comment);
            t.official = text(r.official);
            t.recog = text(r.recog);
            // Handler slots are copied as they stand, null and unsupported marks included; the
            // dispatch functions decide later what each of the two means.
            t.cmp = r.cmp;
            t.dup = r.dup;
            t.def = r.def;
            t.fre = r.fre;
            t.strout = r.strout;
            t.strin = r.strin;
            t.filout = r.filout;
            t.sqlinput = r.sqlinput;
            t.xdr = r.xdr;
            set_unsupported_extras(t);
            // Both column types are null for P_BLOB and P_COMPOUND, so code that reads them has to
            // expect null.
            t.pgsingle = text(r.pgsingle);
            t.pgarray = text(r.pgarray);
            t.elsize = r.elsize;
            t.flags = r.flags;
            t.cmpops = 0;
            t.type = r.type;
            t.builtin = 1;
        }
        // The end mark gets no bio.name, so row() refuses number 31 like a free slot. Its handlers
        // are marked as well, for code that reads the table directly. Its type field stays 0,
        // which equals P_UNKNOWN, so the type field cannot be used to recognise this slot.
        DataType &end = pvtab[PVTAB_BUILTIN];
        end.cmp = unsupported<PropCmpFunc>();
        end.dup = unsupported<PropDupFunc>();
        end.def = unsupported<PropDefFunc>();
        end.fre = unsupported<PropFreeFunc>();
        end.strout = unsupported<PropStrOutFunc>();
        end.strin = unsupported<PropStrInFunc>();
        end.filout = unsupported<PropFileOutFunc>();
        end.sqlinput = unsupported<PropSqlInFunc>();
        end.xdr = unsupported<PropXdrFunc>();
        set_unsupported_extras(end);
        end.builtin = 1;
    }
} pvtab_init;

// The row of a type number, or null after reporting error 75 for a number outside the table or
// a slot that holds no type (free slots and the end mark have no biography name).
DataType *row(int type, const char *caller, ErrorFuncP errf) {
    // The range tests must come first, since they keep the name lookup inside the array: 100 stops
    // at the second test and pvtab[100] is never read. A number such as 40 passes them and is
    // refused only while its slot has no name.
    if (type < 0 || type >= PVTAB_SIZE || !pvtab[type].bio.name) {
        TSerror(errf, 75, caller, type);
        return nullptr;
    }
    return &pvtab[type];
}

// True when the slot is usable; reports error 75 for an unsupported one (and for an empty one
// when empty_fails).
template <typename F> bool usable(F fn, bool empty_fails, int type, const char *caller, ErrorFuncP errf) {
    // Comparison, copy, default and free pass false for empty_fails because they have a fallback
    // for an empty slot. The text, file and SQL functions pass true, as they have none and would
    // otherwise call a null pointer.
    if (TS_IS_UNSUPPORTED(fn) || (fn == nullptr && empty_fails)) {
        TSerror(errf, 75, caller, type);
        return false;
    }
    return true;
}

// Compares instead of subtracting, so no difference can overflow; sign(-5, 3) gives -1.
template <typename T> int32_t sign(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

// A result of 0 means either equal or failed, so a caller that must tell them apart has to pass ok
// and read it. Once a handler is found, flags go to it unchanged; the fallback looks at CMP_ABS
// alone.
extern "C" int32_t TSvalueCompare(int type, pval *vp1, pval *vp2, uint32_t flags, const char *caller,
                                  ErrorFuncP errf, int *ok) {
    // Cleared before the lookup so that the early return below already leaves the failure value.
    if (ok) *ok = 0;
    DataType *t = row(type, caller, errf);
    if (!t || !usable(t->cmp, false, type, caller, errf)) return 0;
    if (ok) *ok = 1;
    if (t->cmp) return t->cmp(vp1, vp2, flags);
    switch (type) {
    // Untyped values compare as doubles with a tolerance: 1.0 and 1.0000005 count as equal, while
    // 1.0 against 1.1 gives a difference of about -0.1 and so -1. P_FLOAT and P_DOUBLE have their
    // own handler and do not come here.
    case P_UNKNOWN: {
        double a = vp1->d, b = vp2->d;
        // The comma joins both assignments into one statement, so the flag governs a and b alike;
        // -3 and 3 then compare as equal.
        if (flags & CMP_ABS) a = std::fabs(a), b = std::fabs(b);
        double d = a - b;
        if (std::fabs(d) < 1e-6) return 0;
        return d < 0 ? -1 : 1;
    }
    // Together with P_UNKNOWN these are all the built-in types whose cmp slot is empty. A new
    // built-in type without a comparison handler needs a case here, or its values all compare as
    // equal.
    case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: case P_BIT: {
        // Widening to 64 bits keeps the negation below in range: -2147483648 becomes 2147483648,
        // which an int32_t cannot hold. The whole 32-bit member is read even for P_BOOL, P_BYTE
        // and P_SHORT, so whoever stores such a value must set all of l and not just its low
        // bytes.
        int64_t a = vp1->l, b = vp2->l;
        if (flags & CMP_ABS) a = a < 0 ? -a : a, b = b < 0 ? -b : b;
        return sign(a, b);
    }
    // Only a type from outside the built-in rows gets here, when its cmp slot is empty. ok is
    // already 1, so the 0 reads as equal.
    default:
        return 0;
    }
}

// The old contents of dst are overwritten, not released, so a caller reusing an owning value must
// free it first. On a failed lookup dst becomes the null value and holds no stale pointers.
extern "C" int TSvalueDuplicate(int type, pval *dst, pval *src, const char *caller, ErrorFuncP errf) {
    DataType *t = row(type, caller, errf);
    if (!t || !usable(t->dup, false, type, caller, errf)) {
        *dst = pv_null;
        return 0;
    }
    // A plain byte copy is right only for values without pointers to owned memory. A type that
    // owns memory must fill dup, otherwise both copies would point to the same storage and freeing
    // one would leave the other dangling.
    if (!t->dup) {
        *dst = *src;
        return 1;
    }
    *dst = t->dup(src, errf);
    // The dup handler has no status argument, so 1 here means that it was found and has run.
    return 1;
}

// A failed lookup and an empty slot both return the null value; only status separates them, 0 for
// the first and 1 for the second. status may be null in this function, but it is handed to the
// handler unchecked.
extern "C" pval TSvalueDefault(int type, const char *s, struct pstatic *ps, const char *caller,
                               ErrorFuncP errf, int *status) {
    DataType *t = row(type, caller, errf);
    if (!t || !usable(t->def, false, type, caller, errf)) {
        if (status) *status = 0;
        return pv_null;
    }
    // All built-in rows have a def handler, so this branch serves other types that leave the slot
    // empty.
    if (!t->def) {
        if (status) *status = 1;
        return pv_null;
    }
    return t->def(s, ps, errf, status);
}

// When the lookup fails, the value is left untouched, unlike in TSvalueDuplicate, which clears its
// target.
extern "C" int TSvalueFree(int type, pval *vp, int fieldidx, const char *caller, ErrorFuncP errf) {
    DataType *t = row(type, caller, errf);
    if (!t || !usable(t->fre, false, type, caller, errf)) return 0;
    // Without a handler there is nothing to release, so the whole value is reset and fieldidx
    // plays no part.
    if (!t->fre) {
        *vp = pv_null;
        return 1;
    }
    return t->fre(vp, fieldidx);
}

extern "C" int TSvalueToString(int type, char *buf, int buflen, pval *vp, uint32_t format,
                               const char *elist, int prec, int fieldidx, const char *caller,
                               ErrorFuncP errf) {
    // Done before the lookup so that a refused type still leaves a terminated empty text. The test
    // also covers a null buffer and a length of 0, where there is no byte to write.
    if (buf && buflen > 0) *buf = 0;
    DataType *t = row(type, caller, errf);
    if (!t || !usable(t->strout, true, type, caller, errf)) return 0;
    // buf and buflen are passed on as received, even when null or 0. The handler takes no errf, so
    // the error function serves only the lookup here.
    return t->strout(buf, buflen, vp, format, elist, prec, fieldidx);
}

extern "C" pval TSvalueFromString(int type, const char *s, const char *elist, struct pstatic *ps,
                                  int fieldidx, const char *caller, ErrorFuncP errf, int *status) {
    DataType *t = row(type, caller, errf);
    // P_BLOB ends here, since its strin slot holds the unsupported mark: error 75, the null value
    // and status 0.
    if (!t || !usable(t->strin, true, type, caller, errf)) {
        if (status) *status = 0;
        return pv_null;
    }
    return t->strin(s, elist, ps, fieldidx, errf, status);
}

extern "C" int TSvalueToFile(int type, FILE *fp, pval *vp, uint32_t format, const char *elist,
                             int prec, int *nlcnt, int indent, int fieldidx, const char *formatstring,
                             const char *caller, ErrorFuncP errf) {
    DataType *t = row(type, caller, errf);
    // Failure is -1 because the result is otherwise a character count, for which 0 is a possible
    // value. nlcnt is not changed on this path.
    if (!t || !usable(t->filout, true, type, caller, errf)) return -1;
    return t->filout(fp, vp, format, elist, prec, nlcnt, indent, fieldidx, formatstring);
}

extern "C" int TSvalueFromSql(int type, pval *vp, const char *s, pval *vpmagic, const char *caller,
                              ErrorFuncP errf) {
    DataType *t = row(type, caller, errf);
    // Among the built-in types, P_BLOB and P_COMPOUND are refused here because neither supports
    // database input.
    if (!t || !usable(t->sqlinput, true, type, caller, errf)) {
        *vp = pv_null;
        return 0;
    }
    // From here on the content of vp and the result are the handler's responsibility; nothing is
    // cleared afterwards if it returns 0.
    return t->sqlinput(vp, s, vpmagic);
}
