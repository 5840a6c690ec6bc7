/* Test helper for the binary record: an ensemble with atoms, bonds, rings, auxiliary lists and
 * one property of every built-in value type, files over stdio streams, and a slot-by-slot
 * comparison of two ensembles in which every value is compared by its XDR bytes. */
#ifndef KVOR_TESTS_BINREC_FIXTURE_H
#define KVOR_TESTS_BINREC_FIXTURE_H

#include <rpc/xdr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "props/propinternal.h"

namespace binrec_test {

inline void initRegistry() {
    static bool done = false;
    if (done) return;
    done = true;
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
}

/* A recording error sink: the codes reported, nothing printed, nothing ended. */
struct Recorder {
    struct Sink {
        ErrorFunc func;
        Recorder *owner;
    } s{};
    std::vector<int> codes;
    static int record(ErrorFunc *f, ErrorTxtP row, va_list) {
        reinterpret_cast<Sink *>(f)->owner->codes.push_back(row ? row->num : -1);
        return 0;
    }
    Recorder() {
        s.func.func = record;
        s.func.abort_level = ABORT_ABORT;
        s.func.output_level = OUTPUT_NOTHING;
        s.owner = this;
    }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    ErrorFuncP sink() { return &s.func; }
    bool has(int code) const {
        for (int c : codes)
            if (c == code) return true;
        return false;
    }
};

/* An open file record over a stdio stream; closed (stream and record stream) at the end. */
struct BinFile {
    FileInfo fi{};
    explicit BinFile(FILE *fp) {
        fi.fp = fp;
        fi.fmt = FILE_TBIN;
        fi.status.rc = 1;
        fi.status.eor = EOR_REACTION;
        fi.control_fd = -1;
        fi.splice_pid = -1;
        fi.rewindable = 1;
    }
    BinFile(const BinFile &) = delete;
    BinFile &operator=(const BinFile &) = delete;
    ~BinFile() {
        if (fi.flags & FILEFLAG_XDRSETUP) xdr_destroy(&fi.xdr);
        if (fi.fp) fclose(fi.fp);
    }
    FileInfoP operator->() { return &fi; }
    FileInfoP get() { return &fi; }
};

/* The bytes of a stream file. */
inline std::string slurp(FILE *fp) {
    std::string out;
    fflush(fp);
    rewind(fp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    return out;
}

inline FILE *fileWith(const std::string &bytes) {
    FILE *fp = tmpfile();
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), fp);
    rewind(fp);
    return fp;
}

/* The XDR bytes of one value written with its type's codec ("!" when it cannot be written). */
inline std::string valueBytes(PropValueP v, int type) {
    std::vector<char> buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    int ok = TSwriteBinPropValue(&x, v, type, nullptr);
    std::string out = ok ? std::string(buf.data(), xdr_getpos(&x)) : std::string("!");
    xdr_destroy(&x);
    return out;
}

/* Whether a value type travels in this build: its codec is in the table, or its values own no
 * memory so that the plain 8-byte form carries them. */
inline bool travels(int type) {
    const DataType &dt = pvtab[type];
    if (TS_IS_UNSUPPORTED(dt.xdr)) return false;
    if (dt.xdr) return true;
    switch (type) {
    case P_STRING: case P_BLOB: case P_BVEC: case P_CVEC: case P_SVEC: case P_IVEC: case P_FVEC: case P_DVEC:
    case P_ZVEC: case P_TENSOR: case P_FILE: case P_MAPFILE: case P_COMPOUND: case P_XYVEC: case P_STRUCTURE:
    case P_DICTIONARY:
        return false;
    default:
        return true;
    }
}

/* A synthetic definition (third character "*") of the given type. */
inline PropStaticP synthetic(const char *name, int type) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = static_cast<PropValueType>(type);
    ps->pflags |= PFLAG_SYNTHETIC;
    ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
    return ps;
}

/* A definition of the given name, class and type (made once). */
inline PropStaticP define(const char *name, int type, const char *deflt = nullptr, const char *magic = nullptr,
                          int width = 1) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (ps) return ps;
    ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = static_cast<PropValueType>(type);
    ps->pwidth = width;
    if (deflt) strrpl(&ps->pdefault, deflt);
    if (magic) strrpl(&ps->pmagic, magic);
    TSupdatePropDescription(ps);
    return ps;
}

EnsP buildSmall(int natoms);

/* A file of the given contents that lives until the test program ends. */
inline std::string dataFile(int i) {
    static std::vector<std::string> made;
    while (static_cast<int>(made.size()) <= i) {
        char path[] = "/tmp/kvorbinrec_XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return "";
        std::string text = "contents of file " + std::to_string(made.size()) + "\n";
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
        close(fd);
        // Removed when the test process ends, not when a child forked from it does.
        static const pid_t owner = getpid();
        if (made.empty()) atexit([] {
                if (getpid() != owner) return;
                for (const std::string &f : made) unlink(f.c_str());
            });
        made.push_back(path);
    }
    return made[static_cast<size_t>(i)];
}

/* The contents of the file a file value names. */
inline std::string fileContents(const pval &v) {
    std::string out;
    if (!v.f.name) return out;
    FILE *fp = fopen(v.f.name, "rb");
    if (!fp) return "(unreadable)";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    fclose(fp);
    return out;
}

/* What must be equal of two values: the XDR bytes, for file values the contents (a read value
 * lives in a file of its own). */
std::string valueBytes(PropValueP v, int type);
inline std::string valueIdentity(PropValueP v, int type) {
    if (type == P_FILE || type == P_MAPFILE) return fileContents(*v);
    return valueBytes(v, type);
}

inline std::string difference(EnsP a, EnsP b);

/* Whether two values are the same; embedded ensembles are compared as ensembles (a reader
 * clears the extremes of key definitions, so their bytes may differ). */
inline bool sameValue(PropValueP a, PropValueP b, int type) {
    if (type == P_STRUCTURE) return (!a->ep && !b->ep) || (a->ep && b->ep && difference(a->ep, b->ep).empty());
    return valueIdentity(a, type) == valueIdentity(b, type);
}

/* A value of the type for object i; heap parts are malloc'd (the value owns them). */
inline pval makeValue(int type, int i) {
    pval v = pv_null;
    auto dup = [](const std::string &s) { return strdup(s.c_str()); };
    switch (type) {
    case P_UNKNOWN: case P_FLOAT: v.d = 0.25 * (i + 1); break;
    case P_DOUBLE: v.d = 1.1 * (i + 1) + 1e-9; break;
    case P_BOOL: v.l = i % 2 ? 1 : 0; break;
    case P_BYTE: case P_SHORT: case P_INT: v.l = 3 * i - 5; break;
    case P_UINT8: v.h.l = 0xfffffff0u + i; v.h.h = 7u * i; break;
    case P_STRING: v.s = i == 2 ? nullptr : dup("text " + std::to_string(i)); break;
    case P_IDX: v.ix = {static_cast<uint16_t>(i), 2, 3, static_cast<uint16_t>(i + 4)}; break;
    case P_BIT: v.u = 0x80000001u | (1u << i); break;
    case P_IPAIR: v.ip = {static_cast<int16_t>(-i), 12}; break;
    case P_IQUAD: v.iq = {1, static_cast<int16_t>(-2 - i), 3, 4}; break;
    case P_FPAIR: v.fp = {0.5f * i, -1.5f}; break;
    case P_BLOB:
        v.b.size = static_cast<uint32_t>(i + 1);
        v.b.blob = static_cast<unsigned char *>(malloc(v.b.size));
        for (uint32_t k = 0; k < v.b.size; ++k) v.b.blob[k] = static_cast<unsigned char>(k * 37 + i);
        break;
    case P_BVEC:
        v.bv.size = 33;
        v.bv.elements = static_cast<uint32_t *>(calloc(2, sizeof(uint32_t)));
        v.bv.elements[0] = 0xdeadbeefu ^ static_cast<uint32_t>(i);
        v.bv.elements[1] = 1;
        break;
    case P_CVEC:
        v.cv.size = 5;
        v.cv.elements = static_cast<uint8_t *>(malloc(5));
        for (int k = 0; k < 5; ++k) v.cv.elements[k] = static_cast<uint8_t>(250 + k - i);
        break;
    case P_SVEC:
        v.sv.size = 3;
        v.sv.elements = static_cast<int16_t *>(malloc(3 * sizeof(int16_t)));
        for (int k = 0; k < 3; ++k) v.sv.elements[k] = static_cast<int16_t>(-1000 * k + i);
        break;
    case P_IVEC:
        v.iv.size = static_cast<uint32_t>(i + 1);
        v.iv.elements = static_cast<int32_t *>(malloc(v.iv.size * sizeof(int32_t)));
        for (uint32_t k = 0; k < v.iv.size; ++k) v.iv.elements[k] = static_cast<int32_t>(k) - 2147483647;
        break;
    case P_FVEC:
        v.fv.size = 2;
        v.fv.elements = static_cast<float *>(malloc(2 * sizeof(float)));
        v.fv.elements[0] = 0.125f * i;
        v.fv.elements[1] = -3.5f;
        break;
    case P_DVEC: case P_TENSOR: {
        uint32_t n = type == P_TENSOR ? 9 : 4;
        v.dv.size = n;
        v.dv.elements = static_cast<double *>(malloc(n * sizeof(double)));
        for (uint32_t k = 0; k < n; ++k) v.dv.elements[k] = 1.0 / (k + 1) + i;
        break;
    }
    case P_ZVEC:
        v.zv.size = 3;
        v.zv.elements = static_cast<char **>(calloc(3, sizeof(char *)));
        v.zv.elements[0] = dup("alpha" + std::to_string(i));
        v.zv.elements[2] = dup("");
        break;
    case P_FILE: case P_MAPFILE:
        {
            int status = 0;
            v = TSvalueFromString(type, dataFile(i).c_str(), nullptr, nullptr, -1, "makeValue", nullptr, &status);
        }
        break;
    case P_SHORTSTRING: snprintf(v.ss, sizeof v.ss, "s%d", i); break;
    case P_XYVEC:
        v.xy.size = 2;
        v.xy.elements = static_cast<CoXY *>(malloc(2 * sizeof(CoXY)));
        v.xy.elements[0] = {1.0 + i, 10.0};
        v.xy.elements[1] = {2.0, -20.0 * i};
        break;
    case P_STRUCTURE: v.ep = buildSmall(i + 2); break;
    case P_DICTIONARY:
        TSstoreDictionaryField(&v.di, "key", ("value" + std::to_string(i)).c_str(), 1);
        TSstoreDictionaryField(&v.di, "other", "x", 1);
        break;
    case P_DATE: v.ti = 1700000000 + i; break;
    case P_COMPOUND: {
        PropStaticP cps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_BR_LAYOUT"), 0);
        if (!cps) {
            cps = define("E_BR_LAYOUT", P_COMPOUND);
            strrpl(&cps->structure, "NAME:string COUNT:int");
            TSscanPropDefinitionCompoundStructure(cps, nullptr);
        }
        v.c.info = cps;
        v.c.fields = static_cast<pval *>(calloc(2, sizeof(pval)));
        v.c.fields[0].s = dup("field " + std::to_string(i));
        v.c.fields[1].l = i;
        break;
    }
    default: break;
    }
    return v;
}

/* Attaches ps to ep, fills every object's values with makeValue, marks the slot valid and every
 * object as in scope, differing from default and magic. */
inline PropAccess fill(EnsP ep, PropStaticP ps) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSattachPropPS(ps, ep, 1, nullptr, &pac)) return pac;
    int w = ps->pwidth > 0 ? ps->pwidth : 1;
    int i = 0;
    for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next, ++i) {
        for (int k = 0; k < w; ++k) {
            TSfreePropValue(&cp->pval[pac.slot + k], ps->pvtype, nullptr);
            cp->pval[pac.slot + k] = makeValue(ps->pvtype, i + k);
            cp->ok[pac.slot + k] = FILTER_STATUS_SCOPE | FILTER_STATUS_NONDEF | FILTER_STATUS_NONMAGIC;
        }
        if (pac.ctl == &ep->e) break;
    }
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_MANUAL, -1);
    for (int k = 0; k < w; ++k) pac.ctl->propdesc[pac.slot + k].status |= PD_NONDEFVALID | PD_NONMAGICVALID;
    return pac;
}

/* n atoms in a chain (no properties of its own beyond what linking attaches). */
inline EnsP buildSmall(int natoms) {
    EnsP ep = TScreateEns(nullptr, 0);
    if (!ep) return nullptr;
    if (!TSaddAtomChain(natoms, ep, nullptr)) return ep;
    std::vector<AtomP> atoms;
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back(reinterpret_cast<AtomP>(o));
    for (int i = 0; i + 1 < natoms; ++i) TSaddBond(&atoms[i], &atoms[i + 1], BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr);
    return ep;
}

/* An auxiliary list of the class with one object per atom set. */
inline ControlP addAux(EnsP ep, const char *cls, const std::vector<std::vector<int>> &sets) {
    ControlP ctl = TSfindTypedControl(cls, ep, 1, nullptr);
    if (!ctl) return nullptr;
    std::vector<AtomP> atoms;
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back(reinterpret_cast<AtomP>(o));
    AttachmentDescP d = ctl->typeinfo;
    for (const auto &set : sets) {
        auto *as = reinterpret_cast<AtomSetP>(TSlinkChemobj(static_cast<int>(set.size()), ep, nullptr, ctl, d->keyprop,
                                                            d->invalmode, d->allocator, nullptr));
        if (!as) return nullptr;
        for (size_t k = 0; k < set.size(); ++k) as->atoms[k] = set[k] < 0 ? nullptr : atoms[static_cast<size_t>(set[k])];
        as->natoms = static_cast<uint16_t>(set.size());
    }
    ctl->status.setup = 1;
    return ctl;
}

/* Naphthalene-like: 10 atoms, 11 bonds, two rings, a sigma and a group list, and one atom
 * property of every value type that travels in this build, with ring, bond, ensemble and
 * auxiliary properties besides. */
inline EnsP buildFull(std::vector<int> *skipped = nullptr) {
    EnsP ep = TScreateEns(nullptr, 0);
    if (!ep || !TSaddAtomChain(10, ep, nullptr)) return ep;
    std::vector<AtomP> a;
    for (ChemobjP o = ep->a.first; o; o = o->next) a.push_back(reinterpret_cast<AtomP>(o));
    const int bonds[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 0}, {8, 3}};
    for (auto &b : bonds) TSaddBond(&a[b[0]], &a[b[1]], BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr);
    a.clear();
    for (ChemobjP o = ep->a.first; o; o = o->next) a.push_back(reinterpret_cast<AtomP>(o));
    const std::vector<std::vector<int>> rings = {{0, 1, 2, 3, 8, 9}, {3, 4, 5, 6, 7, 8}};
    for (const auto &r : rings) {
        RingP rp = TSlinkRing(static_cast<int>(r.size()), ep, nullptr);
        for (size_t k = 0; k < r.size(); ++k) rp->atoms[k] = a[static_cast<size_t>(r[k])];
    }
    ep->r.status.setup = 1;
    addAux(ep, "Sigma", {{0, 1}, {2, 3, 4}});
    addAux(ep, "Group", {{5, -1, 6}});

    for (int t = 0; t < PVTAB_BUILTIN; ++t) {
        if (!travels(t)) {
            if (skipped) skipped->push_back(t);
            continue;
        }
        std::string name = std::string("A_BR_") + pvtab[t].official;
        fill(ep, define(name.c_str(), t));
    }
    fill(ep, define("B_BR_ORDER", P_INT));
    fill(ep, define("R_BR_SIZE", P_DOUBLE));
    fill(ep, define("E_BR_NOTE", travels(P_STRING) ? P_STRING : P_INT));
    fill(ep, define("S_BR_CHARGE", P_FLOAT));
    fill(ep, define("G_BR_PAIR", P_IPAIR, nullptr, nullptr, 2));
    return ep;
}

/* A copy of the ensemble made by the whole-ensemble transfer (which also brings the source's
 * counts and filter bytes up to date): the reference that read-back ensembles are compared with.
 * Null when the transfer fails. */
inline EnsP fullCopy(EnsP ep) {
    std::vector<char> buf(1 << 22);
    XDR x{};
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    EnsP src = ep;
    const bool ok = xdr_fullens(&x, &src);
    const u_int used = xdr_getpos(&x);
    xdr_destroy(&x);
    EnsP copy = nullptr;
    if (!ok) return nullptr;
    xdrmem_create(&x, buf.data(), used, XDR_DECODE);
    xdr_fullens(&x, &copy);
    xdr_destroy(&x);
    return copy;
}

/* Differences between two ensembles, empty when they are the same: counts, connectivity by
 * atom position, and for every slot of a that has a definition the same definition's slot in b
 * with its transferred status bits, extremes, counts, environment level fields, filter bytes
 * and value bytes. */
inline std::string difference(EnsP a, EnsP b) {
    std::string out;
    auto note = [&](const std::string &s) { out += s + "\n"; };
    auto lists = [](EnsP ep) {
        std::vector<ControlP> l = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
        for (int i = 0; i < ep->nauxctl; ++i) l.push_back(ep->auxctl[i]);
        return l;
    };
    auto la = lists(a), lb = lists(b);
    if (la.size() != lb.size()) return "list count differs\n";
    auto pos = [](EnsP ep, AtomP ap) {
        long i = 0;
        for (ChemobjP o = ep->a.first; o; o = o->next, ++i)
            if (reinterpret_cast<AtomP>(o) == ap) return i;
        return -1L;
    };
    const uint32_t kept = PD_VALID | PD_MAXVALID | PD_MINVALID | PD_SCOPEVALID | PD_NONDEFVALID | PD_NONMAGICVALID |
                          PD_XFILTERVALID | PD_ORIGIN_MASK | PD_WMODE_MASK | PD_AUTOUPD | PD_NTHOFSET_MASK;
    for (size_t l = 0; l < la.size(); ++l) {
        ControlP ca = la[l], cb = lb[l];
        std::string where = "list " + std::to_string(l);
        if (ca->n != cb->n) {
            note(where + ": object count " + std::to_string(ca->n) + " vs " + std::to_string(cb->n));
            continue;
        }
        if (ca->typeinfo != cb->typeinfo) note(where + ": class differs");
        if (ca->status.setup != cb->status.setup) note(where + ": setup differs");
        /* Atom references of bonds, rings and atom sets. */
        int lt = ca->typeinfo ? static_cast<int>(ca->typeinfo->ltype) : -1;
        bool refs = lt == LIST_BONDS || (ca->typeinfo && ca->typeinfo->stores_atoms && lt != LIST_SPHERE);
        for (ChemobjP oa = ca->first, ob = cb->first; refs && oa && ob; oa = oa->next, ob = ob->next) {
            int na, nb;
            AtomP *aa, *ab;
            if (lt == LIST_BONDS) {
                na = reinterpret_cast<BondP>(oa)->nbatoms, aa = reinterpret_cast<BondP>(oa)->atoms;
                nb = reinterpret_cast<BondP>(ob)->nbatoms, ab = reinterpret_cast<BondP>(ob)->atoms;
            } else {
                na = reinterpret_cast<AtomSetP>(oa)->natoms, aa = reinterpret_cast<AtomSetP>(oa)->atoms;
                nb = reinterpret_cast<AtomSetP>(ob)->natoms, ab = reinterpret_cast<AtomSetP>(ob)->atoms;
            }
            if (na != nb) {
                note(where + ": member count differs");
                continue;
            }
            for (int k = 0; k < na; ++k)
                if (pos(a, aa[k]) != pos(b, ab[k])) note(where + ": member atom differs");
        }
        for (int s = 0; ca->propdesc && s < static_cast<int>(ca->status.pvslot_alloc); ++s) {
            PropDescP pa = &ca->propdesc[s];
            PropStaticP ps = pa->ref;
            if (!ps || !ps->pvalid || PD_GET_NTHOFSET(pa) != 0) continue;
            /* a written record carries one history entry more than its source (the write's own) */
            if (ps->pid == E_HISTORY) continue;
            std::string what = where + " " + (ps->bio.name ? ps->bio.name : "?");
            int t = TSfindControlPropSlot(ps, cb, 1, 0);
            if (t < 0) {
                note(what + ": missing");
                continue;
            }
            PropDescP pb = &cb->propdesc[t];
            /* Readers clear the extremes of key definitions. */
            uint32_t mask = (ps->pflags & PFLAG_KEY) ? kept & ~(PD_MINVALID | PD_MAXVALID) : kept;
            if ((pa->status & mask) != (pb->status & mask)) note(what + ": status differs");
            if ((pa->status & mask & PD_MINVALID) && valueBytes(&pa->minv, ps->pvtype) != valueBytes(&pb->minv, ps->pvtype))
                note(what + ": minimum differs");
            if ((pa->status & mask & PD_MAXVALID) && valueBytes(&pa->maxv, ps->pvtype) != valueBytes(&pb->maxv, ps->pvtype))
                note(what + ": maximum differs");
            if ((pa->status & PD_SCOPEVALID) &&
                (pa->nok != pb->nok || pa->nnondef != pb->nnondef || pa->nnonmagic != pb->nnonmagic ||
                 pa->nxfilter != pb->nxfilter))
                note(what + ": counts differ");
            if (xstrcmp(pa->env.parameters, pb->env.parameters) || xstrcmp(pa->env.method, pb->env.method) ||
                static_cast<unsigned long>(pa->env.runtime) != static_cast<unsigned long>(pb->env.runtime) ||
                (pa->env.dim == nullptr) != (pb->env.dim == nullptr))
                note(what + ": environment differs");
            int w = ps->pwidth > 0 ? ps->pwidth : 1;
            for (ChemobjP oa = ca->first, ob = cb->first; oa && ob; oa = oa->next, ob = ob->next) {
                if (oa->ok[s] != ob->ok[t]) note(what + ": filter byte differs");
                for (int k = 0; k < w; ++k)
                    if (!sameValue(&oa->pval[s + k], &ob->pval[t + k], ps->pvtype))
                        note(what + ": value differs");
                if (lt == LIST_ENS) break;
            }
        }
    }
    return out;
}

}  // namespace binrec_test

#endif
