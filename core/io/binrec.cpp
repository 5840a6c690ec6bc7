/* The native binary record: one ensemble in XDR, with its connectivity and every property slot,
 * and the binary file format whose records are the fragments of an XDR record stream. */
#include <arpa/inet.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/tsbinrec.h"
#include "io/tsxdr.h"
#include "kvor.h"
#include "objects/objmodel.h"
#include "objects/pool.h"
#include "props/propinternal.h"

namespace {

/* 07 17 03 "ShitL1A" ":" "1.0" "\n" */
constexpr char kMagic[] = "\x07\x17\x03ShitL1A:1.0\n";
// Three control bytes, seven characters, the colon, "1.0" and the newline: 3 + 7 + 1 + 3 + 1 = 15,
// without the terminating zero.
constexpr size_t kMagicLen = 15;
// A reader compares the three control bytes and the seven characters after them, 10 in all. The
// text from the colon on may differ, so a record with another version text still passes this test.
constexpr size_t kMagicCheck = 10;
constexpr u_int kStreamBuffer = 20480;
// The section ends are one-character strings sent where the next property name would stand.
// TSreadBinPropSlot tells them from names by their first byte, so the name of a property must not
// begin with byte 1 or 2.
constexpr const char *kSection1End = "\x01";
constexpr const char *kSection2End = "\x02";

/* Wire positions of the status fields. */
constexpr uint32_t W_VALID = 1u << 31, W_MAXVALID = 1u << 30, W_MINVALID = 1u << 29, W_SCOPEVALID = 1u << 28,
                   W_NONDEFVALID = 1u << 27, W_NONMAGICVALID = 1u << 26, W_XFILTERVALID = 1u << 25;
// Lowest bits of the multi-bit fields: the origin takes bits 22 to 24, the write mode bits 18 to
// 20 and the slot offset bits 12 to 16. Bit 17 between the last two is W_AUTOUPD. A wider field
// would run into its neighbour.
constexpr int W_ORIGIN_SHIFT = 22, W_WMODE_SHIFT = 18, W_NTHOFSET_SHIFT = 12;
constexpr uint32_t W_AUTOUPD = 1u << 17;

// Pairs a wire bit with the bit used in memory, so that the PD_ values can be renumbered without
// changing the record format. A PD_ flag that is missing from the table is not transferred.
struct FlagMap {
    uint32_t wire, internal;
};
constexpr FlagMap kStatusFlags[] = {
    {W_VALID, PD_VALID},           {W_MAXVALID, PD_MAXVALID},         {W_MINVALID, PD_MINVALID},
    {W_SCOPEVALID, PD_SCOPEVALID}, {W_NONDEFVALID, PD_NONDEFVALID},   {W_NONMAGICVALID, PD_NONMAGICVALID},
    {W_XFILTERVALID, PD_XFILTERVALID}, {W_AUTOUPD, PD_AUTOUPD},
};

// A value follows its filter word only when these three bits are all set. In the other cases the
// reader makes the value itself: the default, no value, or the magic value.
constexpr FilterStatus kAllBits = FILTER_STATUS_SCOPE | FILTER_STATUS_NONDEF | FILTER_STATUS_NONMAGIC;

/* Built-in types whose values hold no pointer: without a codec they may travel as plain bytes. */
bool plainBuiltin(int type) {
    switch (type) {
    case P_UNKNOWN: case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: case P_UINT8: case P_FLOAT:
    case P_DOUBLE: case P_IDX: case P_BIT: case P_IPAIR: case P_IQUAD: case P_FPAIR: case P_SHORTSTRING:
    case P_DATE:
        return true;
    // A built-in type added later is refused here until it is listed above, so a type that holds a
    // pointer cannot slip through.
    default:
        return false;
    }
}

/* Whether a type without codec may travel as the plain 8 bytes of its value: a built-in type
 * only when its values hold no pointer, a loaded type only when it owns no memory. Bytes from a
 * file must never become a pointer. */
bool plainBytes(int type) {
    // The index is not checked here; both value functions call knownType first.
    return type < PVTAB_BUILTIN ? plainBuiltin(type) : pvtab[type].fre == nullptr;
}

// Type numbers also come from the wire, so the range has to be tested before pvtab is indexed. A
// table entry without a name counts as an unused number.
bool knownType(int type) {
    return type >= 0 && type < PVTAB_SIZE && pvtab[type].bio.name && pvtab[type].bio.name[0];
}

int width(PropStaticP ps) { return ps && ps->pwidth > 0 ? ps->pwidth : 1; }

// The result -1 stands for a missing list or a list without a class; isAuxClassList treats it as
// not auxiliary.
int listType(ControlP ctl) { return ctl && ctl->typeinfo ? static_cast<int>(ctl->typeinfo->ltype) : -1; }

// Section 1 takes the properties where both the definition and its value type are built in; a
// built-in property with a loaded type goes to section 2. A reader that wants basic properties can
// therefore stop at the first section end.
int section(PropStaticP ps) {
    bool builtin = ps->pbuiltin && knownType(ps->pvtype) && pvtab[ps->pvtype].builtin;
    return builtin ? 1 : 2;
}

// White space alone counts as no text. xdr_propenv uses this to choose how much of an environment
// is worth sending.
bool hasText(const char *s) {
    if (!s) return false;
    for (; *s; ++s)
        if (!strchr(" \t\n\r\v", *s)) return true;
    return false;
}

void setRpcWrite(PropDescP pd, uint32_t v) {
    pd->status = (pd->status & ~PD_RPCWRITE_MASK) | ((v << PD_RPCWRITE_SHIFT) & PD_RPCWRITE_MASK);
}

/* The lists of an ensemble in record order: a, b, e, m, r, then the auxiliary lists. */
std::vector<ControlP> recordLists(EnsP ep) {
    std::vector<ControlP> lists = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl && ep->auxctl[i]) lists.push_back(ep->auxctl[i]);
    return lists;
}

/* A u_long that the wire holds in 32 bits. */
bool putCount(XDR *xdrs, unsigned long n) {
    // A larger count fails instead of being cut: 0x100000000 would otherwise go out as 0 and the
    // reader would lose its place in the record.
    if (n > 0xffffffffUL) return false;
    u_long v = n;
    return xdr_u_long(xdrs, &v);
}

bool getCount(XDR *xdrs, unsigned long *n, unsigned long limit) {
    uint32_t v = 0;
    if (!kvor::xdr::getWord(xdrs, &v)) return false;
    // The limit is tested before the caller sizes anything by the count. On failure the caller's
    // variable keeps its old value.
    if (v > limit) return false;
    *n = v;
    return true;
}

bool putIndex(XDR *xdrs, long idx) {
    long v = idx;
    return xdr_long(xdrs, &v);
}

/* An atom index of the wire: 0 .. natoms-1, or -1 where allowed. */
bool getIndex(XDR *xdrs, unsigned long natoms, bool allowNone, long *idx) {
    uint32_t word = 0;
    if (!kvor::xdr::getWord(xdrs, &word)) return false;
    // The conversion through int32_t restores the sign where long has 64 bits: 0xffffffff becomes
    // -1. Other words from 0x80000000 up turn negative too and are refused below.
    const long v = static_cast<int32_t>(word);
    if (v == -1 && allowNone) {
        *idx = -1;
        return true;
    }
    // With 3 atoms the indices 0, 1 and 2 pass and 3 fails; with no atoms every index that reaches
    // this test fails.
    if (v < 0 || static_cast<unsigned long>(v) >= natoms) return false;
    *idx = v;
    return true;
}

/* A u_short of the wire (one 32-bit word, the low 16 bits kept). */
bool getShort(XDR *xdrs, u_short *v) {
    uint32_t word = 0;
    if (!kvor::xdr::getWord(xdrs, &word)) return false;
    *v = static_cast<u_short>(word);
    return true;
}

/* Atom positions of the ensemble's atom list. */
std::unordered_map<AtomP, long> atomIndex(EnsP ep) {
    std::unordered_map<AtomP, long> index;
    index.reserve(ep->a.n * 2 + 1);
    long i = 0;
    // Positions follow the order of the atom list. The reader numbers its new atoms in the same
    // order, which is what makes the indices in bonds, rings and atom sets meaningful.
    for (ChemobjP o = ep->a.first; o; o = o->next) index.emplace(reinterpret_cast<AtomP>(o), i++);
    return index;
}

// Writes a 16-bit count and then one index for each atom. A null atom, or one outside the
// ensemble's atom list, goes out as -1; the ring and atom-set readers accept that value, the bond
// reader does not.
bool putAtomRefs(XDR *xdrs, const std::unordered_map<AtomP, long> &index, int n, AtomP *atoms) {
    if (n < 0 || n > 0xffff) return false;
    u_short k = static_cast<u_short>(n);
    if (!xdr_u_short(xdrs, &k)) return false;
    for (int i = 0; i < n; ++i) {
        auto it = atoms[i] ? index.find(atoms[i]) : index.end();
        if (!putIndex(xdrs, it == index.end() ? -1 : it->second)) return false;
    }
    return true;
}

// Says whether a list read by class name may be filled from the auxiliary part of a record. The
// core lists are excluded because the record has filled them already from its own counts, and
// reaction and dataset lists because they are not part of one ensemble.
bool isAuxClassList(ControlP ctl) {
    switch (listType(ctl)) {
    case LIST_ENS: case LIST_MOLS: case LIST_ATOMS: case LIST_BONDS: case LIST_RINGS:
    case LIST_REACTION: case LIST_DATASET: case -1:
        return false;
    default:
        return true;
    }
}

/* The qualified name of a definition into buf (BINREC_NAME_MAX + 1 bytes is not enough for
 * every name: the caller's buffer holds 64). */
const char *qualifiedName(char *buf, PropStaticP ps) {
    if (!TSgetQualifiedName(buf, &ps->bio)) return nullptr;
    return buf;
}

/* Runs the free direction of a codec over a value that a failed decoding left behind. */
void freeDecoded(PropXdrFunc codec, XDR *xdrs, PropValueP value) {
    // The stream's operation is switched for this one call and put back, because the caller's
    // stream is still decoding. The value is nulled afterwards so that a later release does not
    // free the same memory twice.
    xdr_op op = xdrs->x_op;
    xdrs->x_op = XDR_FREE;
    codec(xdrs, value);
    xdrs->x_op = op;
    *value = pv_null;
}

/* ---- Stream position (mirror of the record stream's private state) ---- */

struct RecStreamHead {
    // The order and the types of these fields must agree with the private record of the XDR
    // library, since xdr_tell casts x_private to this struct. A field left out or moved would make
    // it read the wrong pointers, even though it uses just four of them.
    char *tcp_handle;
    int (*writeit)(void *, void *, int);
    char *out_base;
    char *out_finger;
    char *out_boundry;
    uint32_t *frag_header;
    bool_t frag_sent;
    int (*readit)(void *, void *, int);
    u_long in_size;
    char *in_base;
    char *in_finger;
    char *in_boundry;
};

/* The record stream of a file, made on first use. */
XDR *fileStream(FileInfoP fi) {
    // The flag makes creation happen once for a file; a second creation would lose the bytes
    // already buffered. The file itself is the handle passed to bin_readproc and bin_writeproc.
    // Creation does not choose a direction, so x_op has to be set before the stream is used.
    if (!(fi->flags & FILEFLAG_XDRSETUP)) {
        xdrrec_create(&fi->xdr, kStreamBuffer, kStreamBuffer, fi, bin_readproc, bin_writeproc);
        fi->flags |= FILEFLAG_XDRSETUP;
    }
    return &fi->xdr;
}

/* Whether the input behind a file's record stream has no more bytes. */
bool inputExhausted(FileInfoP fi) {
    // An open look-ahead file counts as more input until bin_readproc drains and closes it. For
    // the compressed and plain cases the end shows only after a read has run into it, so this is
    // asked after an attempt to read, not before.
    if (fi->ahead_fp) return false;
    if (fi->mapaddr) return static_cast<size_t>(fi->mapptr - fi->mapaddr) >= fi->maplen;
    if (fi->gzfile) return gzeof(fi->gzfile) != 0;
    return !fi->fp || feof(fi->fp);
}

/* Depth of whole-ensemble decodings under way in this thread. */
thread_local int fullensDepth = 0;
// Counts one decoding for the lifetime of the object, so the depth is also restored on the failure
// returns of xdr_fullens. Copying is disabled because a copy would lower the count a second time.
struct NestingGuard {
    NestingGuard() { ++fullensDepth; }
    ~NestingGuard() { --fullensDepth; }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;
};

/* A handle that has read nothing yet: the record stream is put before its first record (a new
 * stream starts as if at the end of one). */
void primeStream(FileInfoP fi, XDR *xdrs) {
    // EOR_MOL means the stream already stands before the next record. EOR_NOT means that reading
    // stopped inside a record, and the callers move on from there themselves; priming here would
    // skip once too often.
    if (fi->status.eor == EOR_NOT || fi->status.eor == EOR_MOL) return;
    xdrrec_skiprecord(xdrs);
    fi->status.eor = EOR_MOL;
}

/* The definition a record names: the names of a file repeat from record to record, so the
 * answers are kept until the registry changes. */
PropStaticP recordDefinition(const char *name) {
    // The transparent hash lets the map be searched with a string_view of the name buffer, so a
    // hit needs no temporary std::string.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    struct Kept {
        unsigned long generation = 0;
        std::unordered_map<std::string, PropStaticP, Hash, std::equal_to<>> found;
    };
    // One cache per thread, so no lock is needed. Failed look-ups are not kept, and the size stops
    // at 4096 names, so a file with an endless run of different names cannot make it grow further.
    static thread_local Kept kept;
    const unsigned long now = prop_registry_generation();
    // A changed registry may have removed or replaced definitions, so the kept pointers are
    // dropped before one of them can be handed out.
    if (kept.generation != now) {
        kept.found.clear();
        kept.generation = now;
    }
    auto hit = kept.found.find(std::string_view(name));
    if (hit != kept.found.end()) return hit->second;
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(const_cast<char *>(name)), 1);
    /* a look-up that made a definition changed the registry: keep the answer of the next one */
    if (ps && prop_registry_generation() == now && kept.found.size() < 4096) kept.found.emplace(name, ps);
    return ps;
}

}  // namespace

extern "C" {

/* ---- Status word and environment ---- */

bool_t xdr_status(XDR *xdrs, uint32_t *status) {
    if (!status) return FALSE;
    switch (xdrs->x_op) {
    case XDR_FREE:
        return TRUE;
    case XDR_ENCODE: {
        // Built from zero, so PD_ bits without a wire position stay behind. For example PD_VALID
        // with write mode 2 and slot offset 0 becomes 0x80000000 | 2 << 18 = 0x80080000.
        uint32_t s = *status;
        uint32_t w = 0;
        for (const FlagMap &f : kStatusFlags)
            if (s & f.internal) w |= f.wire;
        w |= (((s & PD_ORIGIN_MASK) >> PD_ORIGIN_SHIFT) & 7u) << W_ORIGIN_SHIFT;
        w |= (((s & PD_WMODE_MASK) >> PD_WMODE_SHIFT) & 7u) << W_WMODE_SHIFT;
        w |= (((s & PD_NTHOFSET_MASK) >> PD_NTHOFSET_SHIFT) & 0x1fu) << W_NTHOFSET_SHIFT;
        u_int v = w;
        return xdr_u_int(xdrs, &v);
    }
    case XDR_DECODE: {
        u_int v = 0;
        if (!xdr_u_int(xdrs, &v)) return FALSE;
        uint32_t s = 0;
        // Wire bits that are not in the table are ignored. The result replaces the caller's status
        // as a whole, so flags that do not travel are clear afterwards.
        for (const FlagMap &f : kStatusFlags)
            if (v & f.wire) s |= f.internal;
        s |= ((v >> W_ORIGIN_SHIFT) & 7u) << PD_ORIGIN_SHIFT;
        s |= ((v >> W_WMODE_SHIFT) & 7u) << PD_WMODE_SHIFT;
        s |= ((v >> W_NTHOFSET_SHIFT) & 0x1fu) << PD_NTHOFSET_SHIFT;
        *status = s;
        return TRUE;
    }
    }
    return FALSE;
}

bool_t xdr_propenv(XDR *xdrs, PropEnvironment *env) {
    if (!env) return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        TSfreePropEnvironment(env);
        return TRUE;
    }
    // The level says how much follows: 0 nothing, 1 the run time, 2 also the texts, start time and
    // flags, 3 also the dimension and unit, 4 also the bounds. Higher levels include the lower
    // ones, so the blocks below must keep this order in both directions.
    int level = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        if (hasText(env->parameters) || hasText(env->method)) level = 2;
        if (!env->dim && (hasText(env->program) || hasText(env->machine) || hasText(env->comments) || env->flags))
            level = 2;
        // A dimension needs level 3 or 4 whatever the texts hold, and both include the level 2
        // fields. Level 4 requires both bound arrays; with one of them missing neither is sent.
        if (env->dim) level = (env->dim->lowbounds && env->dim->highbounds) ? 4 : 3;
        if (level == 0 && env->runtime != 0) level = 1;
    } else {
        // The old contents are freed before anything is read, so the environment must have been
        // initialised by the caller. After a failure it holds what was read so far, in a state
        // that TSfreePropEnvironment can release.
        TSfreePropEnvironment(env);
        TSinitPropEnvironment(env);
    }
    if (!xdr_int(xdrs, &level)) return FALSE;
    if (level < 0 || level > 4) return FALSE;
    if (level >= 1) {
        u_long rt = 0;
        if (xdrs->x_op == XDR_ENCODE) {
            double r = env->runtime;
            // The run time travels as a whole 32-bit number: 12.9 becomes 12, values from
            // 4294967295 up become 0xffffffff, and negative, infinite or NaN values become 0. The
            // tests come first because converting such a double to an integer is undefined.
            rt = (std::isfinite(r) && r > 0) ? (r >= 4294967295.0 ? 0xffffffffUL : static_cast<u_long>(r)) : 0;
        }
        if (!xdr_u_long(xdrs, &rt)) return FALSE;
        if (xdrs->x_op == XDR_DECODE) env->runtime = static_cast<double>(rt & 0xffffffffUL);
    }
    if (level >= 2) {
        if (!xdr_zstring(xdrs, &env->parameters) || !xdr_zstring(xdrs, &env->method) ||
            !xdr_zstring(xdrs, &env->program) || !xdr_zstring(xdrs, &env->machine) ||
            !xdr_zstring(xdrs, &env->comments))
            return FALSE;
        // The time is cut to 32 bits and read back unsigned, so values up to 4294967295 survive
        // the trip.
        u_long st = static_cast<u_long>(env->starttime) & 0xffffffffUL;
        u_long fl = env->flags;
        if (!xdr_u_long(xdrs, &st) || !xdr_u_long(xdrs, &fl)) return FALSE;
        if (xdrs->x_op == XDR_DECODE) {
            env->starttime = static_cast<long>(st & 0xffffffffUL);
            env->flags = static_cast<uint32_t>(fl);
        }
    }
    if (level >= 3) {
        if (xdrs->x_op == XDR_DECODE) {
            // The new block is hung into the environment at once, so a later failure leaves it to
            // be freed with the rest. The zeroed bound pointers also matter: xdr_array allocates
            // an array when decoding only if it finds a null pointer.
            env->dim = static_cast<Dimensionality *>(calloc(1, sizeof(Dimensionality)));
            if (!env->dim) return FALSE;
        }
        u_int ndim = static_cast<u_int>(env->dim->ndim);
        if (!xdr_u_int(xdrs, &ndim)) return FALSE;
        if (xdrs->x_op == XDR_DECODE) {
            if (ndim > INT32_MAX) return FALSE;
            env->dim->ndim = static_cast<int>(ndim);
        }
        if (!xdr_zstring(xdrs, &env->dim->unit)) return FALSE;
    }
    if (level == 4) {
        // Both arrays carry their own length on the wire, besides ndim itself. More than
        // BINREC_MAX_DIM elements make xdr_array fail before it allocates.
        u_int nlow = static_cast<u_int>(env->dim->ndim), nhigh = nlow;
        if (!xdr_array(xdrs, reinterpret_cast<char **>(&env->dim->lowbounds), &nlow, BINREC_MAX_DIM,
                       sizeof(double), reinterpret_cast<xdrproc_t>(xdr_double)))
            return FALSE;
        if (!xdr_array(xdrs, reinterpret_cast<char **>(&env->dim->highbounds), &nhigh, BINREC_MAX_DIM,
                       sizeof(double), reinterpret_cast<xdrproc_t>(xdr_double)))
            return FALSE;
        /* Readers index the bounds by ndim: arrays of another length are not taken. */
        if (xdrs->x_op == XDR_DECODE &&
            (nlow != static_cast<u_int>(env->dim->ndim) || nhigh != static_cast<u_int>(env->dim->ndim)))
            return FALSE;
    }
    return TRUE;
}

/* ---- Single values ---- */

int TSwriteBinPropValue(XDR *xdrs, PropValueP value, int vtype, ErrorFuncP errf) {
    if (!value || !knownType(vtype)) return TSerror(errf, 75, "TSwriteBinPropValue", vtype);
    // Three cases: a codec converts the value, the unsupported marker refuses the type, and a null
    // codec leaves the choice to plainBytes. The marker must be tested before the pointer is
    // called.
    PropXdrFunc codec = pvtab[vtype].xdr;
    if (TS_IS_UNSUPPORTED(codec)) return TSerror(errf, 75, "TSwriteBinPropValue", vtype);
    bool ok;
    if (codec) {
        ok = codec(xdrs, value);
    } else {
        /* A type without codec: the first 8 bytes of the value, for plain values only. */
        if (!plainBytes(vtype)) return TSerror(errf, 75, "TSwriteBinPropValue", vtype);
        // The bytes go out as they lie in memory, without conversion of the byte order. xdr_bytes
        // puts the length word in front, so such a value takes 4 + 8 = 12 bytes in the stream.
        char bytes[8];
        memcpy(bytes, value, sizeof bytes);
        char *p = bytes;
        u_int n = sizeof bytes;
        ok = xdr_bytes(xdrs, &p, &n, sizeof bytes);
    }
    return ok ? 1 : TSerror(errf, 74, 0L);
}

int TSreadBinPropValue(XDR *xdrs, PropValueP value, int vtype, int keep, ErrorFuncP errf) {
    if (!value) return 0;
    if (!knownType(vtype)) return TSerror(errf, 75, "TSreadBinPropValue", vtype);
    PropXdrFunc codec = pvtab[vtype].xdr;
    if (TS_IS_UNSUPPORTED(codec)) return TSerror(errf, 75, "TSreadBinPropValue", vtype);
    // With keep 0 the old value is released first. Callers pass 1 for a fresh variable that owns
    // nothing yet, as TSreadBinPropSlot does for the minimum and maximum.
    if (!keep) TSfreePropValue(value, vtype, errf);
    *value = pv_null;
    if (codec) {
        if (codec(xdrs, value)) return 1;
        freeDecoded(codec, xdrs, value);
        return 0;
    }
    if (!plainBytes(vtype)) return TSerror(errf, 75, "TSreadBinPropValue", vtype);
    char bytes[8] = {0};
    char *p = bytes;
    u_int n = 0;
    // Because p is not null, xdr_bytes fills the local buffer instead of allocating, and refuses a
    // length above 8. A shorter length is refused as well, since the missing bytes would silently
    // read as zero.
    if (!xdr_bytes(xdrs, &p, &n, sizeof bytes) || n != sizeof bytes) return 0;
    memcpy(value, bytes, sizeof bytes);
    return 1;
}

/* ---- Magic and connectivity ---- */

int TSwriteBinMagic(XDR *xdrs) {
    char buf[kMagicLen + 1];
    // Copies 16 bytes, the text and its terminating zero, because xdr_string takes the length from
    // strlen.
    memcpy(buf, kMagic, sizeof buf);
    char *p = buf;
    return xdr_string(xdrs, &p, BINREC_MAGIC_MAX) ? 1 : 0;
}

int TSreadBinMagic(XDR *xdrs) {
    char buf[BINREC_MAGIC_MAX + 1] = {0};
    char *p = buf;
    // Decodes into the local buffer; a text longer than BINREC_MAGIC_MAX fails before it is
    // stored. A shorter text is compared against the zeroed rest of the buffer and does not match.
    int res = xdr_string(xdrs, &p, BINREC_MAGIC_MAX) && memcmp(buf, kMagic, kMagicCheck) == 0;
    TStrace(TRACE_BINIO, "read magic header, res = %d", res);
    return res;
}

int TSwriteBinConnectivity(XDR *xdrs, EnsP ep) {
    if (!ep) return 0;
    // The ring count is sent as 0 while the ring list is not set up, and the ring loop below is
    // then skipped; the reader refuses a count without the flag. The molecule count is sent in
    // either case, with the flag beside it.
    bool ringsSetup = ep->r.status.setup, molsSetup = ep->m.status.setup;
    if (!putCount(xdrs, ep->a.n) || !putCount(xdrs, ep->b.n) || !putCount(xdrs, ep->m.n) ||
        !putCount(xdrs, ringsSetup ? ep->r.n : 0))
        return 0;
    bool_t rs = ringsSetup, ms = molsSetup;
    if (!xdr_bool(xdrs, &rs) || !xdr_bool(xdrs, &ms)) return 0;
    const auto index = atomIndex(ep);
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP bp = reinterpret_cast<BondP>(o);
        if (!putAtomRefs(xdrs, index, bp->nbatoms, bp->atoms)) return 0;
    }
    if (ringsSetup)
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            RingP rp = reinterpret_cast<RingP>(o);
            if (!putAtomRefs(xdrs, index, rp->natoms, rp->atoms)) return 0;
        }
    unsigned long naux = ep->nauxctl > 0 ? static_cast<unsigned long>(ep->nauxctl) : 0;
    if (!putCount(xdrs, naux)) return 0;
    for (unsigned long i = 0; i < naux; ++i) {
        ControlP ctl = ep->auxctl[i];
        // Auxiliary lists are identified by the name of their class, which the reader passes to
        // TSattachControl, and not by their position in auxctl.
        AttachmentDescP cls = ctl ? ctl->typeinfo : nullptr;
        char *name = cls && cls->bio.name ? cls->bio.name : const_cast<char *>("");
        if (!xdr_string(xdrs, &name, BINREC_CLASSNAME_MAX)) return 0;
        bool_t setup = ctl && ctl->status.setup;
        if (!xdr_bool(xdrs, &setup)) return 0;
        // A list that is not set up ends after its flag, with no count; the reader makes the same
        // jump. Both sides must agree here or the next word would be misread.
        if (!setup) continue;
        if (!putCount(xdrs, ctl->n)) return 0;
        if (!cls || !cls->stores_atoms) continue;
        for (ChemobjP o = ctl->first; o; o = o->next) {
            // A sphere holds a single centre atom instead of an array. It is written as a set of 0
            // or 1 atoms so that it shares the wire form of the atom sets.
            if (listType(ctl) == LIST_SPHERE) {
                AtomP centre = reinterpret_cast<SphereP>(o)->atom;
                if (!putAtomRefs(xdrs, index, centre ? 1 : 0, &centre)) return 0;
            } else {
                AtomSetP as = reinterpret_cast<AtomSetP>(o);
                if (!putAtomRefs(xdrs, index, as->natoms, as->atoms)) return 0;
            }
        }
    }
    return 1;
}

int TSreadBinConnectivity(XDR *xdrs, EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    unsigned long na = 0, nb = 0, nm = 0, nr = 0;
    if (!getCount(xdrs, &na, BINREC_MAX_OBJECTS) || !getCount(xdrs, &nb, BINREC_MAX_OBJECTS) ||
        !getCount(xdrs, &nm, BINREC_MAX_OBJECTS) || !getCount(xdrs, &nr, BINREC_MAX_OBJECTS))
        return 0;
    bool_t ringsSetup = FALSE, molsSetup = FALSE;
    if (!xdr_bool(xdrs, &ringsSetup) || !xdr_bool(xdrs, &molsSetup)) return 0;
    /* A ring list that is not set up holds no rings. */
    if (!ringsSetup && nr) return 0;
    // Set here from the record and once more after the molecules and rings have been made, so that
    // the final flags are those of the record whatever the creating functions do to them.
    ep->r.status.setup = ringsSetup ? 1 : 0;
    ep->m.status.setup = molsSetup ? 1 : 0;

    /* The bonds are read first, so that every atom grows once to its final number of bonds and
     * no atom record moves while the bonds are linked; a cut record also fails before any atom
     * is made. */
    std::vector<uint16_t> bondSizes;
    // The atoms of all bonds in one flat list, cut apart by bondSizes. Bonds 0-1 and 1-2 give
    // sizes 2, 2, atoms 0, 1, 1, 2 and, for three atoms, the degrees 1, 2, 1.
    std::vector<uint32_t> bondAtoms;
    std::vector<uint32_t> degree(na, 0);
    // The bond vectors grow with the data that really arrives, so a large bond count in a short
    // record fails at the end of the input without first reserving room for it.
    for (unsigned long i = 0; i < nb; ++i) {
        u_short k = 0;
        if (!getShort(xdrs, &k)) return 0;
        bondSizes.push_back(k);
        for (int j = 0; j < k; ++j) {
            long idx = 0;
            if (!getIndex(xdrs, na, false, &idx)) return 0;
            // An atom named twice in one bond counts twice, in step with the linking loop below,
            // which adds the bond once for each mention.
            if (++degree[static_cast<size_t>(idx)] > 0xffff) return 0;
            bondAtoms.push_back(static_cast<uint32_t>(idx));
        }
    }

    // The ensemble may hold atoms already. The last one is remembered so that the new atoms can be
    // found behind it; record index 0 is the first new atom, not the first of the list.
    ChemobjP before = ep->a.last;
    // Adds up the room for the atoms and bonds to come, with BOND_MIN_ATOMS as the least size of a
    // bond, so that the pool can be reserved in one step.
    size_t bytes = na * kvor::recordBlockBytes(kvor::trailingSize<kvor_atom, BondP>(ATOM_DEFAULT_BONDS), &ep->a);
    for (uint16_t k : bondSizes)
        bytes += kvor::recordBlockBytes(kvor::trailingSize<kvor_bond, AtomP>(k < BOND_MIN_ATOMS ? BOND_MIN_ATOMS : k), &ep->b);
    kvor::reservePool(ep, bytes);
    if (na && !TSaddAtomChain(static_cast<int>(na), ep, errf)) return 0;
    ep->a.status.setup = ep->b.status.setup = ep->e.status.setup = 1;
    if (!TScreateMoleculeChain(static_cast<int>(nm), ep, errf)) return 0;
    ep->m.status.setup = molsSetup ? 1 : 0;

    std::vector<AtomP> atoms;
    atoms.reserve(na);
    for (ChemobjP o = before ? before->next : ep->a.first; o; o = o->next) atoms.push_back(reinterpret_cast<AtomP>(o));
    if (atoms.size() != na) return 0;
    for (size_t i = 0; i < na; ++i) {
        AtomP ap = atoms[i];
        // Room still missing for the bonds of the record: an atom with space for 4 bonds, none
        // linked, that appears in 6 needs 2 more. Zero or less leaves the atom as it is.
        int need = static_cast<int>(ap->nabonds) + static_cast<int>(degree[i]) - static_cast<int>(ap->nabonds_alloc);
        if (need > 0) {
            ap = TSenlargeAtomBondArea(ap, need, errf);
            if (!ap) return 0;
            // Enlarging may return a different address, so the table has to take the new pointer
            // before a bond is linked to the atom.
            atoms[i] = ap;
        }
    }

    if (nb && !ep->b.propdesc && !TSenlargePropdescVector(&ep->b, kvor::freshDescriptorCount(&ep->b), errf)) return 0;
    size_t next = 0;
    kvor::DefaultRow row;  /* the bond list's defaults, the same for every bond of the record */
    row.take(&ep->b);
    for (uint16_t k : bondSizes) {
        BondP bp;
        {
            kvor::PoolTarget pool(ep, &ep->b);
            bp = TScreateBond(errf, k);
        }
        if (!bp) return 0;
        if (!row.give(reinterpret_cast<ChemobjP>(bp), errf) ||
            !TSappendControl(&ep->b, reinterpret_cast<ChemobjP>(bp), 0, errf)) {
            // The append may have failed before or after the list took the bond, so it is unlinked
            // first if it has a list. Its properties go next and the object last, since both
            // earlier steps still use it.
            if (bp->control) TSunlinkChemobjFromControl(bp->control, reinterpret_cast<ChemobjP>(bp));
            TSfreeChemobjProps(reinterpret_cast<ChemobjP>(bp), nullptr, errf);
            TSfreeChemobj(reinterpret_cast<ChemobjP>(bp));
            return 0;
        }
        for (int j = 0; j < k; ++j) {
            AtomP ap = atoms[bondAtoms[next++]];
            // A different return value would mean that the atom record has moved, leaving a stale
            // pointer in atoms and in bonds linked before. The room was made above, so this counts
            // as an error.
            if (TSaddBondToAtom(ap, bp, errf, 0) != ap) return 0;
            bp->atoms[j] = ap;
            // The count grows with the atoms stored, so a failure in the middle leaves a bond
            // whose counted entries are all filled in.
            bp->nbatoms = static_cast<uint16_t>(j + 1);
        }
    }
    if (!TScreateControlItemArray(&ep->a, errf)) return 0;
    TSclearFilters(&ep->b);

    for (unsigned long i = 0; i < nr; ++i) {
        u_short k = 0;
        if (!getShort(xdrs, &k)) return 0;
        RingP rp = TSlinkRing(k, ep, errf);
        if (!rp) return 0;
        // Starts again from 0 and follows the entries read, as with the bonds, so a cut record
        // leaves no uninitialised atom pointer inside the counted range.
        rp->natoms = 0;
        for (int j = 0; j < k; ++j) {
            long idx = 0;
            // Unlike in a bond, -1 is accepted here and becomes a null atom pointer, the
            // counterpart of what putAtomRefs writes for an atom outside the list.
            if (!getIndex(xdrs, na, true, &idx)) return 0;
            rp->atoms[j] = idx < 0 ? nullptr : atoms[idx];
            rp->natoms = static_cast<uint16_t>(j + 1);
        }
    }
    ep->r.status.setup = ringsSetup ? 1 : 0;

    unsigned long naux = 0;
    if (!getCount(xdrs, &naux, ATTACHTAB_SIZE)) return 0;
    for (unsigned long i = 0; i < naux; ++i) {
        char name[BINREC_CLASSNAME_MAX + 1] = {0};
        char *np = name;
        if (!xdr_string(xdrs, &np, BINREC_CLASSNAME_MAX)) return 0;
        ControlP ctl = TSattachControl(ep, name, errf);
        if (!ctl) return 0;
        // The name comes from the record and could be that of a core list; filling such a list
        // here would add objects beside those already read.
        if (!isAuxClassList(ctl)) return 0;
        bool_t setup = FALSE;
        if (!xdr_bool(xdrs, &setup)) return 0;
        ctl->status.setup = setup ? 1 : 0;
        if (!setup) continue;
        unsigned long n = 0;
        if (!getCount(xdrs, &n, BINREC_MAX_OBJECTS)) return 0;
        AttachmentDescP cls = ctl->typeinfo;
        const bool sphere = listType(ctl) == LIST_SPHERE;
        for (unsigned long j = 0; j < n; ++j) {
            u_short k = 0;
            if (cls->stores_atoms && !getShort(xdrs, &k)) return 0;
            if (sphere && k > 1) return 0;
            // A sphere is made with size 0, since its centre has a field of its own; other objects
            // get room for k atoms. Classes that store no atoms have no count on the wire and also
            // pass 0.
            ChemobjP cp = TSlinkChemobj(sphere ? 0 : k, ep, errf, ctl, cls->keyprop, cls->invalmode, cls->allocator,
                                        nullptr);
            if (!cp) return 0;
            if (!cls->stores_atoms) continue;
            auto *as = reinterpret_cast<AtomSetP>(cp);
            if (!sphere) as->natoms = 0;
            for (int m = 0; m < k; ++m) {
                long idx = 0;
                if (!getIndex(xdrs, na, true, &idx)) return 0;
                AtomP ap = idx < 0 ? nullptr : atoms[idx];
                if (sphere) {
                    reinterpret_cast<SphereP>(cp)->atom = ap;
                } else {
                    as->atoms[m] = ap;
                    as->natoms = static_cast<uint16_t>(m + 1);
                }
            }
        }
        ctl->status.setup = 1;
    }
    TStrace(TRACE_BINIO, "read binary connectivity ok");
    return 1;
}

/* ---- Property sections ---- */

int TSwriteBinControlSlot(XDR *xdrs, ControlP ctl, int slot, int force, ErrorFuncP errf) {
    // Writes one property column: name, type for names with '*', status, minimum, maximum, counts,
    // environment, then a filter word and perhaps values for each object. TSreadBinPropSlot reads
    // exactly this order, so a change has to be made in both.
    if (!ctl || !ctl->propdesc || slot < 0 || slot >= static_cast<int>(ctl->status.pvslot_alloc)) return 0;
    PropDescP pd = &ctl->propdesc[slot];
    PropStaticP ps = pd->ref;
    // Three kinds of slot are passed over with success: one without a definition, one not marked
    // for output unless force is set, and a following slot of a wide property. The first slot of a
    // wide property writes the whole group, so the others would repeat values.
    if (!ps || (!force && !(pd->status & PD_FILEWRITE)) || PD_GET_NTHOFSET(pd) != 0) {
        setRpcWrite(pd, 2);
        return 1;
    }
    const int w = width(ps);
    if (slot + w > static_cast<int>(ctl->status.pvslot_alloc)) return 0;
    // The filter bits of the objects decide below which values are sent, so they are brought up to
    // date first. Stale bits could replace a real value by the default when the record is read.
    if ((pd->status & (PD_NONDEFVALID | PD_NONMAGICVALID)) != (PD_NONDEFVALID | PD_NONMAGICVALID)) {
        PropAccess pac;
        TSinitPac(&pac, errf);
        if (!TSfindPropOnCtl(ps, ctl, 1, errf, &pac) || !TSpacGetMagicBits(&pac)) return TSerror(errf, 170);
    }
    char name[64];
    if (!qualifiedName(name, ps)) return TSerror(errf, 74, 0L);
    TStrace(TRACE_BINIO, "writing prop `%s'", name);
    char *np = name;
    if (!xdr_string(xdrs, &np, BINREC_NAME_MAX)) return TSerror(errf, 74, 0L);
    // A '*' in the name announces that the value type follows. The reader uses it to give a
    // synthetic definition the right type before it decodes a value.
    if (strchr(name, '*')) {
        enum_t type = ps->pvtype;
        if (!xdr_enum(xdrs, &type)) return 0;
    }
    uint32_t status = pd->status;
    if (!xdr_status(xdrs, &status)) return 0;
    // The status word just sent tells the reader which of the optional parts follow, so these
    // tests must use the same bits. The minimum comes before the maximum, and the four counts
    // follow them.
    if ((pd->status & PD_MINVALID) && !TSwriteBinPropValue(xdrs, &pd->minv, ps->pvtype, errf)) return 0;
    if ((pd->status & PD_MAXVALID) && !TSwriteBinPropValue(xdrs, &pd->maxv, ps->pvtype, errf)) return 0;
    if (pd->status & PD_SCOPEVALID) {
        u_long counts[4] = {pd->nok, pd->nnondef, pd->nnonmagic, pd->nxfilter};
        for (u_long &c : counts)
            if (!xdr_u_long(xdrs, &c)) return 0;
    }
    if (!xdr_propenv(xdrs, &pd->env)) return 0;
    const bool ensList = listType(ctl) == LIST_ENS;
    /* Values of the fixed-size built-in forms are written straight into the stream's buffer (see
     * kvor::xdr::encodeValue); the others through TSwriteBinPropValue. */
    const int vtype = ps->pvtype;
    const PropXdrFunc codec = knownType(vtype) ? pvtab[vtype].xdr : nullptr;
    const kvor::xdr::Form form =
        codec && !TS_IS_UNSUPPORTED(codec) ? kvor::xdr::formOf(codec) : kvor::xdr::Form::other;
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        bool present = cp->ok && cp->pval && slot + w <= cp->pvslot_alloc;
        // An object without room for the property sends 0. The reader takes a clear NONDEF bit as
        // the default value, so such an object comes back with the default.
        const u_char bits = present ? cp->ok[slot] : 0;
        if (!kvor::xdr::putWord(xdrs, bits)) return 0;
        if ((bits & kAllBits) == kAllBits)
            for (int k = 0; k < w; ++k) {
                PropValueP v = &cp->pval[slot + k];
                if (form == kvor::xdr::Form::other) {
                    if (!TSwriteBinPropValue(xdrs, v, vtype, errf)) return 0;
                } else if (!kvor::xdr::encodeValue(xdrs, form, codec, v)) {
                    return TSerror(errf, 74, 0L);
                }
            }
        // For the ensemble list only the first object is written; the reader leaves its loop at
        // the same point.
        if (ensList) break;
    }
    setRpcWrite(pd, 2);
    return 1;
}

namespace {

/* TSwriteBinControl, noting for one list where each slot's encoding begins and where the list's
 * part ends (stream positions). */
int writeControl(XDR *xdrs, ControlP ctl, int sect, int force, ErrorFuncP errf,
                 std::vector<kvor::io::SlotPosition> *noted) {
    if (!ctl) return 0;
    if (ctl->propdesc)
        for (int slot = 0; slot < static_cast<int>(ctl->status.pvslot_alloc); ++slot) {
            PropStaticP ps = ctl->propdesc[slot].ref;
            if (!ps || !ps->pvalid || section(ps) != sect) continue;
            // The position is noted before the slot is written. A slot that TSwriteBinControlSlot
            // passes over is noted as well and shares its position with the next entry, which
            // gives it length 0.
            if (noted) noted->push_back({slot, xdr_getpos(xdrs)});
            if (!TSwriteBinControlSlot(xdrs, ctl, slot, force, errf)) return 0;
        }
    // The entry with slot -1 closes the list, so the length of the last slot can be computed like
    // that of the others.
    if (noted) noted->push_back({-1, xdr_getpos(xdrs)});
    return 1;
}

}  // namespace

int TSwriteBinControl(XDR *xdrs, ControlP ctl, int sect, int force, ErrorFuncP errf) {
    return writeControl(xdrs, ctl, sect, force, errf, nullptr);
}

int TSwriteBinProperties(XDR *xdrs, EnsP ep, int sect, int force, ErrorFuncP errf) {
    return kvor::io::writeBinPropertiesNoting(xdrs, ep, sect, force, errf, nullptr, nullptr) ? 1 : 0;
}

}  // extern "C"

namespace kvor::io {

bool writeBinPropertiesNoting(XDR *xdrs, EnsP ep, int sect, int force, ErrorFuncP errf, ControlP list,
                              std::vector<SlotPosition> *noted) {
    if (!ep || (sect != 1 && sect != 2)) return false;
    for (ControlP ctl : recordLists(ep))
        if (!writeControl(xdrs, ctl, sect, force, errf, ctl == list ? noted : nullptr)) return false;
    // The mark is written even when the section holds no property; without it the reader would
    // take the following data for a property name.
    char *mark = const_cast<char *>(sect == 1 ? kSection1End : kSection2End);
    return xdr_string(xdrs, &mark, BINREC_NAME_MAX);
}

int recordSection(PropStaticP ps) { return ps ? section(ps) : 0; }

}  // namespace kvor::io

extern "C" {

/* Gives a synthetic definition the value type of the record, unless values of the old type are
 * attached somewhere: then the live definition stays and the mismatch is reported. */
static int adoptSyntheticType(PropStaticP ps, int type, ErrorFuncP errf) {
    if (type == ps->pvtype) return 1;
    // Attached values were stored under the old type, and changing pvtype beneath them would make
    // later code read and free them wrongly.
    if (ps->prefcount > 0) return TSerror(errf, 190, pvtab[type].bio.name);
    TStrace(TRACE_BINIO, "set value type of synthetic property to %s", pvtab[type].bio.name);
    // The default and magic values must be released while pvtype still names the type they were
    // made with, hence before the assignment below.
    if (ps->pstatus & PSTAT_DEFAULT_OK) TSfreePropValue(&ps->default_pval, ps->pvtype, nullptr);
    if (ps->pstatus & PSTAT_MAGIC_OK) TSfreePropValue(&ps->magic_pval, ps->pvtype, nullptr);
    ps->default_pval = ps->magic_pval = pv_null;
    ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
    ps->pvtype = static_cast<PropValueType>(type);
    switch (type) {
    case P_BOOL: case P_BYTE: case P_SHORT: case P_INT:
        // Numeric types get zero as value and as text, to keep default_pval and pdefault in
        // agreement. Types outside these two groups are left without a default.
        ps->default_pval.l = 0;
        strrpl(&ps->pdefault, "0");
        ps->pstatus |= PSTAT_DEFAULT_OK;
        break;
    case P_FLOAT: case P_DOUBLE:
        ps->default_pval.d = 0.0;
        strrpl(&ps->pdefault, "0.0");
        ps->pstatus |= PSTAT_DEFAULT_OK;
        break;
    default:
        break;
    }
    return 1;
}

int TSreadBinPropSlot(XDR *xdrs, EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    char name[BINREC_NAME_MAX + 1] = {0};
    char *np = name;
    if (!xdr_string(xdrs, &np, BINREC_NAME_MAX)) return 0;
    // An empty name ends the record just as the mark of section 2 does. The two end codes are not
    // positive, while a property that was read gives 1 and a failure 0; the loops of the callers
    // depend on this.
    if (name[0] == 0 || name[0] == 2) {
        TStrace(TRACE_BINIO, "end of record");
        return BINREC_END_OF_RECORD;
    }
    if (name[0] == 1) {
        TStrace(TRACE_BINIO, "end of basic property section");
        return BINREC_END_OF_BASIC;
    }
    PropStaticP ps = recordDefinition(name);
    // A name with '#' may refer to a base definition. If the definition found has a name that
    // begins the record's name, it is kept; otherwise the part before '#' is looked up. For "X#2"
    // that is "X"; a name starting with '#' has no base and ends as an unknown property.
    if (char *hash = strchr(name, '#')) {
        bool prefix = ps && ps->bio.name && strncmp(name, ps->bio.name, strlen(ps->bio.name)) == 0;
        if (!prefix) {
            std::string base(name, static_cast<size_t>(hash - name));
            ps = base.empty() ? nullptr : TSgetPropDefinition(reinterpret_cast<PropCode>(base.c_str()), 1);
        }
    }
    TStrace(TRACE_BINIO, "read property `%s'", name);
    if (!ps) {
        TStrace(TRACE_BINIO, "illegal property");
        return TSerror(errf, 44, name);
    }
    if (strchr(name, '*')) {
        enum_t type = 0;
        if (!xdr_enum(xdrs, &type)) return 0;
        if (!knownType(type)) return TSerror(errf, 75, "TSreadBinPropValue", static_cast<int>(type));
        if ((ps->pflags & PFLAG_SYNTHETIC) && !adoptSyntheticType(ps, type, errf)) return 0;
        // A definition that is not synthetic keeps its type, and a record with another one is
        // refused: its values would be decoded with the wrong codec.
        if (!(ps->pflags & PFLAG_SYNTHETIC) && type != ps->pvtype)
            return TSerror(errf, 190, pvtab[type].bio.name);
    }
    if (!knownType(ps->pvtype)) return TSerror(errf, 75, "TSreadBinPropValue", static_cast<int>(ps->pvtype));
    /* A record carries the lists of its ensemble only: values of reactions, datasets and files
     * (lists the ensemble shares with others) are never read from it. */
    if (ps->pattach == P_REACTION || ps->pattach == P_DATASET || ps->pattach == P_FILEDATA)
        return TSerror(errf, 208, name);
    /* Attached without its default: the record gives every object its value, and the objects
     * whose value is the default take it below (a locked slot keeps its values, as with the
     * default fill). */
    PropAccess pac;
    const int attached = TSattachPropPS(ps, ep, 0, errf, &pac);
    if (!attached) return 0;
    // The definition, list and slot are taken from the access record after attaching, since
    // attaching decides where the property really lives.
    ps = pac.ps;
    ControlP ctl = pac.ctl;
    const int slot = pac.slot;
    const int w = width(ps);
    if (!ctl || slot < 0 || slot + w > static_cast<int>(ctl->status.pvslot_alloc)) return 0;
    // Read now, because the status word below is overwritten with the one from the record, and the
    // lock has no bit on the wire.
    const bool locked = (ctl->propdesc[slot].status & PD_LOCKED) != 0;
    TSzapMinMax(&pac);
    TSpacResetFilters(&pac, 0);
    PropValue def;
    TSpropDefault(&def, ps, errf);
    PropValue magic;
    TSpropMagic(&magic, ps, errf);

    PropDescP pd = &ctl->propdesc[slot];
    TSzapMinMaxPropdesc(pd);
    uint32_t status = 0;
    if (!xdr_status(xdrs, &status)) return 0;
    // The two flags are held back until their values have been read. A record that breaks off in
    // between then leaves no flag that promises a value which is not there.
    const uint32_t minmax = status & (PD_MINVALID | PD_MAXVALID);
    pd->status = status & ~(PD_MINVALID | PD_MAXVALID);
    // The offsets are set from the local layout, 0 to w - 1, and the one from the record is
    // ignored. The writer and the release code rely on offset 0 marking the first slot of a group.
    for (int k = 0; k < w; ++k) PD_SET_NTHOFSET(&ctl->propdesc[slot + k], k);
    if (minmax & PD_MINVALID) {
        PropValue v = pv_null;
        if (!TSreadBinPropValue(xdrs, &v, ps->pvtype, 1, errf)) return 0;
        TSsetMinimum(&pac, &v, 0);
        TSfreePropValue(&v, ps->pvtype, errf);
    }
    if (minmax & PD_MAXVALID) {
        PropValue v = pv_null;
        if (!TSreadBinPropValue(xdrs, &v, ps->pvtype, 1, errf)) return 0;
        TSsetMaximum(&pac, &v, 0);
        TSfreePropValue(&v, ps->pvtype, errf);
    }
    TStrace(TRACE_BINIO, "status and minmax (status=%d/%d) read", (minmax & PD_MINVALID) ? 1 : 0,
            (minmax & PD_MAXVALID) ? 1 : 0);
    if (status & PD_SCOPEVALID) {
        u_long counts[4] = {0, 0, 0, 0};
        for (u_long &c : counts)
            if (!xdr_u_long(xdrs, &c)) return 0;
        for (int k = 0; k < w; ++k) {
            PropDescP q = &ctl->propdesc[slot + k];
            q->nok = static_cast<uint32_t>(counts[0]);
            q->nnondef = static_cast<uint32_t>(counts[1]);
            q->nnonmagic = static_cast<uint32_t>(counts[2]);
            q->nxfilter = static_cast<uint32_t>(counts[3]);
        }
    }
    TStrace(TRACE_BINIO, "filters read");
    if (!xdr_propenv(xdrs, &pd->env)) return 0;
    TStrace(TRACE_BINIO, "environment read");
    // The further slots of a wide property get their own copy of the parameters, because each
    // descriptor frees its environment by itself. A shared pointer would be freed more than once.
    for (int k = 1; k < w; ++k) {
        PropDescP q = &ctl->propdesc[slot + k];
        char *copy = pd->env.parameters ? strdup(pd->env.parameters) : nullptr;
        if (pd->env.parameters && !copy) return TSerror(errf, 1);
        free(q->env.parameters);
        q->env.parameters = copy;
    }
    const bool ensList = listType(ctl) == LIST_ENS;
    /* The column's codec and release function are looked up once; values of the built-in forms
     * are decoded from the stream's buffer (see kvor::xdr::decodeValue). */
    const int vtype = ps->pvtype;
    const PropXdrFunc codec = pvtab[vtype].xdr;
    const bool plain = codec == nullptr || TS_IS_UNSUPPORTED(codec);
    const kvor::xdr::Form form = plain ? kvor::xdr::Form::other : kvor::xdr::formOf(codec);
    const bool owning = pvtab[vtype].fre != nullptr;
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        if (!cp->ok || !cp->pval || slot + w > cp->pvslot_alloc) return 0;
        uint32_t word = 0;
        if (!kvor::xdr::getWord(xdrs, &word)) return 0;
        const u_char bits = static_cast<u_char>(word);
        for (int k = 0; k < w; ++k) cp->ok[slot + k] = bits;
        // The order of the tests matters. NONDEF clear gives the default, so a word of 0 does too;
        // then SCOPE clear gives no value; then NONMAGIC clear gives the magic value. With all
        // three set, w values follow in the stream. This must mirror the kAllBits test of the
        // writer.
        if (!(bits & FILTER_STATUS_NONDEF)) {
            if (!locked)
                for (int k = 0; k < w; ++k) {
                    PropValueP v = &cp->pval[slot + k];
                    if (owning) TSfreePropValue(v, vtype, errf);
                    if (!TSvalueDuplicate(vtype, v, &def, "TSreadBinPropSlot", errf)) return 0;
                }
        } else if (!(bits & FILTER_STATUS_SCOPE)) {
            for (int k = 0; k < w; ++k) TSfreePropValue(&cp->pval[slot + k], vtype, errf);
        } else if (!(bits & FILTER_STATUS_NONMAGIC)) {
            for (int k = 0; k < w; ++k) TSreplacePropValue(&cp->pval[slot + k], &magic, ps, -1, 1, errf);
        } else if (plain) {
            for (int k = 0; k < w; ++k)
                if (!TSreadBinPropValue(xdrs, &cp->pval[slot + k], vtype, 0, errf)) return 0;
        } else {
            for (int k = 0; k < w; ++k) {
                PropValueP v = &cp->pval[slot + k];
                // The old value is released and the slot nulled before decoding, so that a codec
                // which allocates for null pointers does not write into freed memory, and
                // freeDecoded sees only what this decoding made.
                if (owning) TSfreePropValue(v, vtype, errf);
                *v = pv_null;
                if (!kvor::xdr::decodeValue(xdrs, form, codec, v)) {
                    freeDecoded(codec, xdrs, v);
                    return 0;
                }
            }
        }
        if (ensList) break;
    }
    if (ps->pflags & PFLAG_KEY) TSzapMinMaxPropdesc(pd);
    return 1;
}

int TSreadBinProps(XDR *xdrs, EnsP ep, int onlybasic, ErrorFuncP errf) {
    int res;
    bool basicDone = false;
    // The end of the basic section is not the end of the loop: reading goes on with section 2
    // unless onlybasic is set. Any other result that is not positive stops it.
    while ((res = TSreadBinPropSlot(xdrs, ep, errf)) > 0 || res == BINREC_END_OF_BASIC) {
        if (res == BINREC_END_OF_BASIC) {
            basicDone = true;
            if (onlybasic) break;
        }
    }
    if (res == BINREC_END_OF_RECORD) {
        TStrace(TRACE_BINIO, "read properties ok");
        return 1;
    }
    if (basicDone) {
        TStrace(TRACE_BINIO, "basic properties read status: %d", res);
        // Here the first section is complete. Either the rest was not wanted, or it failed, which
        // gives -1. That is not zero, so TSreadBinaryFile accepts the record with the properties
        // read so far; 0 is kept for a failure within the basic section.
        return onlybasic ? 1 : -1;
    }
    TStrace(TRACE_BINIO, "read properties FAILED");
    return 0;
}

/* ---- Whole records ---- */

int TSwriteBinRecord(XDR *xdrs, EnsP ep, ErrorFuncP errf) {
    if (!xdrs || !ep) return 0;
    xdrs->x_op = XDR_ENCODE;
    if (!TSwriteBinMagic(xdrs) || !TSwriteBinConnectivity(xdrs, ep) || !TSwriteBinProperties(xdrs, ep, 1, 0, errf) ||
        !TSwriteBinProperties(xdrs, ep, 2, 0, errf))
        return 0;
    // The TRUE sends the buffered bytes to the file at once, so the record does not wait in the
    // stream for the next one.
    return xdrrec_endofrecord(xdrs, TRUE) ? 1 : 0;
}

bool_t xdr_fullens(XDR *xdrs, EnsP *epp) {
    if (!epp) return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        EnsP ep = *epp;
        if (!ep) return FALSE;
        TStrace(TRACE_RPC, "encoding %s (full)", ep->handle);
        // Both requests come before the connectivity is written, so that whatever they add to the
        // lists and slots is part of the transfer. Their results are not checked; the ensemble is
        // sent either way.
        TSneed(R_TYPE, ep, 0, nullptr, nullptr);
        TSneed(M_LABEL, ep, 0, nullptr, nullptr);
        // The force argument is 1, so the slots go out without regard to PD_FILEWRITE. No magic
        // text and no record end are written: the ensemble is a field inside the caller's message.
        if (!TSwriteBinConnectivity(xdrs, ep) || !TSwriteBinProperties(xdrs, ep, 1, 1, nullptr) ||
            !TSwriteBinProperties(xdrs, ep, 2, 1, nullptr))
            return FALSE;
        TStrace(TRACE_RPC, "encoding of %s complete", ep->handle);
        return TRUE;
    }
    case XDR_DECODE: {
        *epp = nullptr;
        /* Embedded structures nest transfers; a record must not nest them without end. */
        if (fullensDepth >= BINREC_MAX_NESTING) return FALSE;
        NestingGuard guard;
        EnsP ep = TScreateEns(nullptr, 1);
        *epp = ep;
        if (!ep) return FALSE;
        TStrace(TRACE_RPC, "decoding of %s (full)", ep->handle);
        if (!TSreadBinConnectivity(xdrs, ep, nullptr)) {
            TStrace(TRACE_RPC, "%s connectivity transport FAILED", ep->handle);
            TSdestroyEns(ep, nullptr);
            *epp = nullptr;
            return FALSE;
        }
        TStrace(TRACE_RPC, "%s connectivity transport ok", ep->handle);
        int res;
        // Runs through both sections; the body is empty because the slot reader stores what it
        // reads. Unlike TSreadBinProps, a failure in section 2 also counts as a failure of the
        // whole, and the ensemble is destroyed.
        while ((res = TSreadBinPropSlot(xdrs, ep, nullptr)) > 0 || res == BINREC_END_OF_BASIC) {
        }
        TStrace(TRACE_RPC, "%s props status = %d", ep->handle, res);
        if (res != BINREC_END_OF_RECORD) {
            TStrace(TRACE_RPC, "%s property transport FAILED", ep->handle);
            TSdestroyEns(ep, nullptr);
            *epp = nullptr;
            return FALSE;
        }
        TStrace(TRACE_RPC, "decoding of %s complete", ep->handle);
        return TRUE;
    }
    case XDR_FREE:
        if (*epp) {
            TStrace(TRACE_RPC, "freeing %s (full) !?", (*epp)->handle);
            TSdestroyEns(*epp, nullptr);
            *epp = nullptr;
        }
        return TRUE;
    }
    return FALSE;
}

/* ---- The file format ---- */

int bin_readproc(void *handle, void *buf, int count) {
    auto *fi = static_cast<FileInfoP>(handle);
    if (!fi || !buf || count <= 0) return -1;
    char *out = static_cast<char *>(buf);
    size_t want = static_cast<size_t>(count);
    size_t got = 0;
    if (fi->ahead_fp) {
        // Bytes saved by looking ahead are delivered before the source itself. The position is
        // kept separately and set on each call. If 100 bytes are wanted and 30 are left, the file
        // is closed and the other 70 come from the source below, behind the first 30.
        if (fseek(fi->ahead_fp, fi->ahead_readpos, SEEK_SET) == 0) got = fread(out, 1, want, fi->ahead_fp);
        fi->ahead_readpos += static_cast<long>(got);
        if (got < want) {
            fclose(fi->ahead_fp);
            fi->ahead_fp = nullptr;
            fi->ahead_readpos = 0;
        }
        if (got == want) return count;
    }
    if (fi->mapaddr) {
        size_t used = static_cast<size_t>(fi->mapptr - fi->mapaddr);
        size_t left = used < fi->maplen ? fi->maplen - used : 0;
        size_t n = std::min(left, want - got);
        memcpy(out + got, fi->mapptr, n);
        fi->mapptr += n;
        got += n;
    } else if (fi->gzfile) {
        int n = gzread(fi->gzfile, out + got, static_cast<unsigned>(want - got));
        if (n > 0) got += static_cast<size_t>(n);
    } else if (fi->fp) {
        got += fread(out + got, 1, want - got, fi->fp);
    }
    // The record stream takes -1 as end or error. A return of 0 would look like a successful read
    // of nothing, and the stream would ask again.
    return got ? static_cast<int>(got) : -1;
}

int bin_writeproc(void *handle, void *buf, int count) {
    auto *fi = static_cast<FileInfoP>(handle);
    if (!fi || !fi->fp || !buf || count < 0) return -1;
    size_t n = fwrite(buf, 1, static_cast<size_t>(count), fi->fp);
    // A short write is reported as -1, since the record stream has no way to send the remaining
    // bytes later.
    return n == static_cast<size_t>(count) ? count : -1;
}

long xdr_tell(FileInfoP fi) {
    if (!fi || !(fi->flags & FILEFLAG_XDRSETUP)) return -1;
    long pos;
    if (fi->mapaddr) pos = static_cast<long>(fi->mapptr - fi->mapaddr);
    else if (fi->fp) pos = ftell(fi->fp);
    else return -1;
    if (pos < 0) return -1;
    auto *rs = reinterpret_cast<RecStreamHead *>(fi->xdr.x_private);
    if (!rs) return pos;
    // Bytes still in the output buffer are added to the file position, less the 4 reserved for the
    // fragment header. With the file at 0 and a finger 104 bytes from the base the result is 100.
    if (fi->xdr.x_op == XDR_ENCODE) return pos + static_cast<long>(rs->out_finger - rs->out_base) - 4;
    // The buffer is filled ahead of use, so the unread part is taken off: with the source at 20480
    // and 20000 bytes unread, the stream stands at 480.
    if (fi->xdr.x_op == XDR_DECODE) return pos - static_cast<long>(rs->in_boundry - rs->in_finger);
    return pos;
}

int TScheckBinaryFile(FileInfoP fi) {
    if (!fi) return 0;
    /* Through the layer's check reader: pipes and standard input are probed without loss. */
    int got = 0;
    const char *probe = TSgetFileCheckBytes(&got, 18, fi);
    // The magic text begins at byte 8, behind the 4-byte fragment header and the 4-byte length of
    // the string. With the 10 bytes compared this gives the 18 requested above.
    if (!probe || got < 18 || memcmp(probe + 8, kMagic, kMagicCheck) != 0) return 0;
    fi->coding = FILE_BINARY;
    return 1;
}

int TSskipBinaryFile(FileInfoP fi, ErrorFuncP errf, int report, FileInfoP copy) {
    if (!fi) return 0;
    if (copy) {
        // A copy carries the record itself: it is read and written again whole (every slot the
        // record held), since the record stream gives no access to its raw bytes.
        EnsP ep = TScreateEns(errf, 0);
        if (!ep) return 0;
        // The number is saved because a successful read advances fi->status.rc, while a write
        // error below has to name the record that was being copied.
        const unsigned rc = fi->status.rc;
        int ok = TSreadBinaryFile(fi, report ? errf : nullptr, nullptr, ep);
        // TSreadBinaryFile signals the end of the data just through status.eof, without a message,
        // so it is reported here.
        if (!ok && report && fi->status.eof) TSerror(errf, 26);
        if (ok) {
            // TSwriteBinRecord is called without force and sends just the slots marked for output;
            // they have to be marked first or the copy would lose properties.
            ok = TSsetPropOutputStatus(ep, -1, 1, 1, nullptr, nullptr, nullptr) && TSwriteBinRecord(fileStream(copy), ep, errf);
            if (!ok) TSerror(errf, 29, fi->status.lc, static_cast<long>(rc));
        }
        TSdestroyEns(ep, nullptr);
        return ok;
    }
    XDR *xdrs = fileStream(fi);
    xdrs->x_op = XDR_DECODE;
    primeStream(fi, xdrs);
    long before = xdr_tell(fi);
    fi->status.error = 0;
    // Three signs are needed for the end. xdrrec_eof finishes the current record and looks no
    // further than its own buffer, so it can be true while the file still has data; the unchanged
    // position and the exhausted input rule that out.
    fi->status.eof = xdrrec_eof(xdrs) && xdr_tell(fi) == before && inputExhausted(fi);
    bool ok = !fi->status.eof && xdrrec_skiprecord(xdrs);
    // A fresh record stream stands before its first record, where skipping moves nothing: the
    // record itself is skipped by a second call.
    if (ok && xdr_tell(fi) == before) {
        fi->status.eof = xdrrec_eof(xdrs) && inputExhausted(fi);
        ok = !fi->status.eof && xdrrec_skiprecord(xdrs);
    }
    fi->status.eor = EOR_MOL;
    if (!ok) {
        if (errf && report) {
            if (fi->status.eof) {
                TSerror(errf, 26);
            } else {
                TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc));
                fi->status.error = 1;
            }
        }
        return 0;
    }
    fi->status.lc++;
    fi->status.rc++;
    return 1;
}

char *TSreadBinaryFileString(FileInfoP fi, int skiprecord) {
    if (!fi) return nullptr;
    XDR *xdrs = fileStream(fi);
    xdrs->x_op = XDR_DECODE;
    /* Strings are read inside a record: one is begun unless the stream stands in one already (a
     * stream that has delivered nothing yet stands before the first record, whatever it ended on). */
    if (fi->status.eor != EOR_MOL && (fi->status.eor != EOR_NOT || xdr_tell(fi) <= fi->headersize))
        xdrrec_skiprecord(xdrs);
    // The null pointer makes xdr_string allocate the text, which the caller then owns.
    char *s = nullptr;
    if (!xdr_string(xdrs, &s, ~0u)) return nullptr;
    // The stream is left inside the record, so that the next call reads the following string of
    // the same record. With skiprecord set, the rest is passed over and the record is counted.
    fi->status.eor = EOR_NOT;
    if (skiprecord) {
        xdrrec_skiprecord(xdrs);
        fi->status.eor = EOR_MOL;
        fi->status.rc++;
        fi->status.lc++;
    }
    return s;
}

int TSwriteBinaryFileStrings(FileInfoP fi, int n, const char *const *strings) {
    if (!fi) return 0;
    XDR *xdrs = fileStream(fi);
    xdrs->x_op = XDR_ENCODE;
    // The strings share one record, in order, and TSreadBinaryFileString fetches them one per
    // call. With n 0 an empty record is written.
    for (int i = 0; i < n; ++i) {
        char *p = const_cast<char *>(strings[i]);
        if (!xdr_string(xdrs, &p, ~0u)) return 0;
    }
    return xdrrec_endofrecord(xdrs, TRUE) ? 1 : 0;
}

int TSreadBinaryFile(FileInfoP fi, ErrorFuncP errf, ReadHintP rh, EnsP ep) {
    if (!fi || !ep) return 0;
    XDR *xdrs = fileStream(fi);
    xdrs->x_op = XDR_DECODE;
    primeStream(fi, xdrs);
    /* A stream that stopped inside a record (or has read nothing) moves to the next record. */
    if (fi->status.eor == EOR_NOT && !xdrrec_skiprecord(xdrs)) return 0;
    // The state stays at "inside a record" until the end of this function. If a step fails, the
    // next call finds EOR_NOT and skips what is left of the damaged record.
    fi->status.eor = EOR_NOT;
    TStrace(TRACE_BINIO, "read record from binary file %s", fi->name ? fi->name : "");
    const int onlybasic = rh && (rh->rflags & READFLAG_ONLYBASIC);
    // Kept to tell an empty input from a damaged record: a failed magic text is the end of the
    // data only if the position has not moved and the input is used up.
    const long start = xdr_tell(fi);
    if (!TSreadBinMagic(xdrs)) {
        /* Nothing more to read is the end of the data, not a damaged record. */
        if (inputExhausted(fi) && xdr_tell(fi) == start) {
            fi->status.eof = 1;
            return 0;
        }
        return TSerror(errf, 73, static_cast<long>(fi->status.rc));
    }
    /* A damaged or cut record is reported with its number; the caller destroys the ensemble. */
    if (!TSreadBinConnectivity(xdrs, ep, errf) || !TSreadBinProps(xdrs, ep, onlybasic, errf))
        return TSerror(errf, 73, static_cast<long>(fi->status.rc));
    fi->status.rc++;
    fi->status.lc++;
    fi->status.eor = EOR_MOL;
    // Passes over what has not been read, such as section 2 when only the basic properties were
    // wanted, so that the next call starts at a record boundary.
    xdrrec_skiprecord(xdrs);
    return 1;
}

int TSwriteBinaryFile(FileInfoP fi, ErrorFuncP errf, WriteHintP wh, ChemobjP cp) {
    if (!fi || !cp || !cp->control || !cp->control->father) return 0;
    // The object given may be a member of one of the ensemble's lists; what is written is the
    // whole ensemble that owns the list.
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    XDR *xdrs = fileStream(fi);
    // The history is added before the slots are marked for output, so that it can be included. It
    // is removed again after the writing, whether that succeeded or not, and the ensemble does not
    // keep it.
    if (!TSaddHistory(ep, nullptr, errf)) return 0;
    int ok = TSsetPropOutputStatus(ep, -1, 1, 1, wh ? wh->positive_list : nullptr, nullptr,
                                   wh ? wh->negative_list : nullptr);
    if (ok) ok = TSwriteBinRecord(xdrs, ep, errf);
    TSremoveHistory(ep, errf);
    if (!ok) return 0;
    fi->status.rc++;
    fi->status.lc++;
    return 1;
}

}  // extern "C"
