// Standard Molecular Data, version 4.3: a record is a sequence of blocks, each opened by a header
// line ">KKKK ffffffff nnnnn date" (keyword in columns 2-5, an 8-character field in 7-14, the
// number of block lines in 16-20, a date from 22). Blocks: STRT (identifier), DTCR and DTUP
// (history), CT (connection table), CO (coordinates), NAME, TEXT and DDS (comments), FORM
// (formula, not read). The newer version 5 is a built-in format of the core.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "io/coordfmt.h"
#include "kvor.h"
#include "tsattach.h"

using namespace kvorcoord;

namespace {

constexpr uint32_t kDotted = 0x2, kDashed = 0x4, kLowWedge = 0x20, kHighWedge = 0x40, kWavy = 0x4000;
constexpr long kMaxAtoms = 1000000;

struct Header {
    std::string keyword, field, date;
    long lines = 0;
};

std::string column(std::string_view l, size_t from, size_t to) {
    if (l.size() <= from) return {};
    return std::string(trim(l.substr(from, to - from)));
}

Header header(std::string_view l) {
    Header h;
    h.keyword = column(l, 1, 5);
    h.field = column(l, 6, 14);
    h.lines = atol(column(l, 15, 20).c_str());
    h.date = l.size() > 21 ? std::string(trim(l.substr(21))) : std::string();
    return h;
}

bool isStart(const char *l) { return strncmp(l, ">STRT", 5) == 0; }

int syntax(FileInfo *fi, ErrorFuncP errf) { return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc)); }

// The record being read: the properties and the block state.
struct Reader {
    FileInfo *fi;
    ErrorFuncP errf;
    EnsP ep;
    PropAccess history, sym, hcount, labstereo, charge, radical, iso, order, bflags, ctstereo, xy, xyz, comment;
    std::vector<AtomP> atoms;
    long natoms = 0, nbonds = 0;
    bool ct = false, three = false, coords = false;
    double scale = 1;

    int headerLine(const Header &h) {
        if ((h.keyword == "DTCR" || h.keyword == "DTUP") && (!h.field.empty() || !h.date.empty())) {
            long when = 0;
            std::string d = h.date;
            for (char &c : d)
                if (c == '-') c = ' ';
            if (!d.empty()) TSdecodeTime(d.c_str(), &when);
            const int n = TSenlargeHistory(ep, &history, errf);
            if (!n) return 0;
            PropValue &v = V(ep, history);
            const int pf = TSgetNamedFieldIndex(history.ps, "program"), df = TSgetNamedFieldIndex(history.ps, "date");
            if (pf >= 0 && v.c.fields && static_cast<int>(v.c.fields[pf].zv.size) >= n) {
                free(v.c.fields[pf].zv.elements[n - 1]);
                v.c.fields[pf].zv.elements[n - 1] = strdup(h.field.c_str());
            }
            if (df >= 0 && v.c.fields && static_cast<int>(v.c.fields[df].iv.size) >= n)
                v.c.fields[df].iv.elements[n - 1] = static_cast<int32_t>(when);
        }
        if (h.keyword == "STRT" && !h.field.empty() && !setEnsText(ep, E_IDENT, h.field, errf)) return 0;
        return 1;
    }

    // Line k (from 1) of a CT block.
    int ctLine(std::string_view l, long k) {
        if (k == 1) {
            if (sscanf(std::string(l).c_str(), "%ld%ld", &natoms, &nbonds) != 2 || natoms < 0 || nbonds < 0 ||
                natoms > kMaxAtoms || nbonds > kMaxAtoms || ct)
                return syntax(fi, errf);
            ct = true;
            if (natoms > 0 && !TSaddAtomChain(static_cast<int>(natoms), ep, errf)) return 0;
            if (!TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_HCOUNT, 1, &hcount,
                                   (PropCode)A_LABSTEREO, 1, &labstereo, (PropCode)A_NOM_CHARGE, 1, &charge,
                                   (PropCode)A_RADICAL, 1, &radical, (PropCode)A_ISOTOPE, 1, &iso, (PropCode)B_ORDER, 1,
                                   &order, (PropCode)B_FLAGS, 1, &bflags, (PropCode)B_CTSTEREO, 1, &ctstereo, (PropCode)0))
                return 0;
            TSlockPropInPac(&hcount);
            for (ChemobjP c = ep->a.first; c; c = c->next) atoms.push_back(reinterpret_cast<AtomP>(c));
            return 1;
        }
        if (k > natoms + nbonds + 1) return syntax(fi, errf);
        if (k <= natoms + 1) {
            AtomP ap = atoms[static_cast<size_t>(k - 2)];
            std::string symbol = column(l, 0, 2);
            if (symbol.empty()) return syntax(fi, errf);
            for (size_t i = 0; i < symbol.size(); ++i)
                symbol[i] = static_cast<char>(i ? tolower(static_cast<unsigned char>(symbol[i])) : toupper(static_cast<unsigned char>(symbol[i])));
            int z = 0;
            if (!TSdecodeAtomSymbol(symbol.c_str(), 0, nullptr, &z, nullptr, nullptr)) return syntax(fi, errf);
            setShort(V(ap, sym), std::string_view(symbol).substr(0, 8));
            long h = 0, q = 0, r = 0;
            int st = 0, isoc = 0;
            const std::string rest = l.size() > 2 ? std::string(l.substr(2)) : std::string();
            sscanf(rest.c_str(), "%2ld%2d%2ld%2ld%2d", &h, &st, &q, &r, &isoc);
            I(ap, hcount) = static_cast<int32_t>(std::max(0L, std::min(h, 12L)));
            I(ap, labstereo) = st == 1 ? 1 : st == 2 ? -1 : 0;
            I(ap, charge) = static_cast<int32_t>(std::max(-20L, std::min(q, 20L)));
            I(ap, radical) = r ? 1 : 0;
            if (isoc && (z == 1 || z == 6)) I(ap, iso) = (z == 1 ? 1 : 12) + isoc;
            return 1;
        }
        long a1 = 0, a2 = 0, bo = 0;
        int st = 0;
        if (sscanf(std::string(l).c_str(), "%ld%ld%ld%d", &a1, &a2, &bo, &st) < 3) return syntax(fi, errf);
        AtomP p1 = a1 >= 1 && a1 <= natoms ? atoms[static_cast<size_t>(a1 - 1)] : nullptr;
        AtomP p2 = a2 >= 1 && a2 <= natoms ? atoms[static_cast<size_t>(a2 - 1)] : nullptr;
        if (!p1 || !p2) return TSerror(errf, 45, p1 ? a2 : a1, fi->status.lc, static_cast<long>(fi->status.rc));
        if (a1 == a2 || bo < 1 || bo > 4) return syntax(fi, errf);
        uint32_t f = 0;
        int cts = 0;
        switch (st) {
            case 0: break;
            case 1: f = a1 < a2 ? kHighWedge : kLowWedge; break;
            case 6: f = (a1 < a2 ? kHighWedge : kLowWedge) | kDotted | kDashed; break;
            case 4: f = kWavy; break;
            case 2: cts = -1; break;
            case 3: cts = 1; break;
            default: return TSerror(errf, 150);
        }
        BondP bp = TSaddBond(&p1, &p2, BTYPE_NORMAL, static_cast<int>(bo), 0, errf, nullptr, &order);
        atoms[static_cast<size_t>(a1 - 1)] = p1;
        atoms[static_cast<size_t>(a2 - 1)] = p2;
        if (!bp) return 0;
        V(bp, bflags).u |= f;
        I(bp, ctstereo) = cts;
        return 1;
    }

    int coLine(std::string_view l, long k) {
        const std::string s(l);
        if (k == 1) {
            double e;
            if (sscanf(s.c_str(), "%lf", &e) != 1 || !std::isfinite(e) || std::fabs(e) > 30) return syntax(fi, errf);
            scale = pow(10.0, -e);
            return 1;
        }
        if (!ct || k > natoms + 1) return syntax(fi, errf);
        double x = 0, y = 0, z = 0;
        const int got = sscanf(s.c_str(), "%lf%lf%lf", &x, &y, &z);
        if (k == 2) {
            three = got == 3 && std::fabs(z) >= 1e-7;
            if (!TSattachProp(three ? A_XYZ : A_XY, ep, 1, errf, three ? &xyz : &xy)) return 0;
            fi->fsubtype = three ? FILE_MOLECULE_3D : FILE_MOLECULE;
            coords = true;
        }
        if (got < (three ? 3 : 2)) return syntax(fi, errf);
        AtomP ap = atoms[static_cast<size_t>(k - 2)];
        if (three) return setXYZ(ap, xyz, x * scale, y * scale, z * scale, errf) ? 1 : 0;
        V(ap, xy).fp = FPair{static_cast<float>(x * scale), static_cast<float>(y * scale)};
        return 1;
    }

    int blockLine(const std::string &kw, std::string_view l, long k) {
        if (kw == "CT") return ctLine(l, k);
        if (kw == "CO") return coLine(l, k);
        if (kw == "NAME" && k == 1) return setEnsText(ep, E_NAME, trim(l), errf) ? 1 : 0;
        if (kw == "TEXT" || kw == "DDS")
            return TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &comment, std::string(trim(l)).c_str(), errf) ? 1 : 0;
        return 1;
    }
};

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

KVOR_MODULE_EXPORT int TScheckSMD4File(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    if (!l || !isStart(l)) return 0;
    l = TSgetFileCheckLine(&len, fi);
    return l && l[0] == '>' ? 1 : 0;
}

KVOR_MODULE_EXPORT int TSskipSMD4File(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    bool lines = false, copying = true;
    // the record's own first line does not count when the previous record ended normally
    bool first = fi->status.eor != EOR_NOT;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        if (isStart(l) && !first) {
            if (!TSpushFileLine(l, fi, errf, len)) return 0;
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            return 1;
        }
        first = false;
        lines = true;
        if (copying) copying = copyLine(fcopy, l);
    }
    return skipAtEnd(fi, errf, errlev, lines, 1);
}

KVOR_MODULE_EXPORT int TSreadSMD4File(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    Reader r{fi, errf, ep, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    TSinitPacs(errf, &r.history, &r.sym, &r.hcount, &r.labstereo, &r.charge, &r.radical, &r.iso, &r.order, &r.bflags,
               &r.ctstereo, &r.xy, &r.xyz, &r.comment, nullptr);
    if (!TSattachProp(E_HISTORY, ep, 1, errf, &r.history)) return 0;
    if (!TSattachProp(E_COMMENT, ep, 0, errf, &r.comment)) return 0;
    int len = 0;
    bool started = false, lines = false;
    std::string kw;
    long k = 0, fixed = 0;  // line number in the block; lines the header promised
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        std::string_view s = chomp(l);
        const bool inFixed = fixed > 0 && k < fixed;
        if (!inFixed && !s.empty() && s[0] == '>') {
            if (isStart(l) && started) {
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                break;
            }
            started = true;
            Header h = header(s);
            kw = h.keyword;
            k = 0;
            fixed = h.lines > 0 ? h.lines : 0;
            if (!r.headerLine(h)) return 0;
            continue;
        }
        ++k;
        if (!r.blockLine(kw, s, k)) return 0;
    }
    if (!lines) {
        fi->status.eof = 1;
        return TSerror(errf, 26);
    }
    TSsetEnsPropsValid(ep);
    for (int pid : {A_ISOTOPE, A_RADICAL, B_FLAGS, B_CTSTEREO, E_HISTORY, E_COMMENT})
        TSzapProp(ep, static_cast<PropCode>(pid), 1, 0, 0, errf);
    // the hydrogen counts become hydrogen atoms
    if (r.ct) {
        for (size_t i = 0; i < r.atoms.size(); ++i) {
            const int n = I(r.atoms[i], r.hcount);
            for (int h = 0; h < n; ++h)
                if (!TSaddSingleHydrogen(ep, &r.atoms[i], errf)) return TSerror(errf, 149);
        }
        TSzapProp(ep, A_HCOUNT, 0, 1, 0, errf);
    }
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSwriteSMD4File(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess type, sym, elem, btype, order, charge, radical, bflags, hcount, labstereo, ctstereo, formula, history,
        coords, name, ident, iso, comment;
    TSinitPacs(errf, &type, &sym, &elem, &btype, &order, &charge, &radical, &bflags, &hcount, &labstereo, &ctstereo,
               &formula, &history, &coords, &name, &ident, &iso, &comment, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_ELEMENT, 0u, &elem,
                     (PropCode)B_TYPE, 0u, &btype, (PropCode)B_ORDER, 0u, &order, (PropCode)A_NOM_CHARGE, 0u, &charge,
                     (PropCode)A_RADICAL, 0u, &radical, (PropCode)B_FLAGS, 0u, &bflags, (PropCode)A_HCOUNT, 0u, &hcount,
                     (PropCode)A_LABSTEREO, 0u, &labstereo, (PropCode)B_CTSTEREO, 0u, &ctstereo, (PropCode)E_FORMULA, 0u, &formula,
                     (PropCode)0))
        return 0;
    if (!TSneed(E_HISTORY, ep, PCF_ALWAYSDEFAULT, errf, &history)) TSattachProp(E_HISTORY, ep, 1, errf, &history);
    const bool hasCoords = TSgetFileCoordinates(whint ? whint : &fi->writehint, ep, 2, 0, errf, &coords) && coords.ps;
    const bool three = hasCoords && coords.ps->pid == A_XYZ;
    const bool hasName = TSneedValid(E_NAME, ep, nullptr, &name) && V(ep, name).s;
    const bool hasIdent = TSneedValid(E_IDENT, ep, nullptr, &ident) && V(ep, ident).s && *V(ep, ident).s;
    const bool hasIso = TSneedValid(A_ISOTOPE, ep, nullptr, &iso) != 0;
    const bool hasComment = TSneedValid(E_COMMENT, ep, nullptr, &comment) != 0;
    std::vector<ChemobjP> atoms, bonds;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        a->scratch.l = 0;
        if (I(a, type) != ATYPE_NORMAL || I(a, elem) == 1) continue;
        atoms.push_back(a);
        a->scratch.l = static_cast<long>(atoms.size());
    }
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        auto *bp = reinterpret_cast<BondP>(b);
        if (I(b, btype) != BTYPE_NORMAL || bp->nbatoms != 2) continue;
        if (reinterpret_cast<ChemobjP>(bp->atoms[0])->scratch.l && reinterpret_cast<ChemobjP>(bp->atoms[1])->scratch.l)
            bonds.push_back(b);
    }
    if (!writeLine(fi, errf, ">STRT %-8.8s", hasIdent ? V(ep, ident).s : "NoIdent")) return 0;
    // the history read, then an entry for this program that is not kept
    if (!TSaddHistory(ep, &history, errf)) return 0;
    bool ok = true;
    {
        PropValue &v = V(ep, history);
        const int pf = TSgetNamedFieldIndex(history.ps, "program"), df = TSgetNamedFieldIndex(history.ps, "date");
        const uint32_t n = v.c.fields && pf >= 0 ? v.c.fields[pf].zv.size : 0;
        for (uint32_t i = 0; ok && i < n; ++i) {
            const char *prog = v.c.fields[pf].zv.elements[i] ? v.c.fields[pf].zv.elements[i] : "";
            const long when = df >= 0 && i < v.c.fields[df].iv.size ? v.c.fields[df].iv.elements[i] : 0;
            std::string date;
            if (when) {
                char buf[64];
                time_t t = when;
                struct tm tmv;
                localtime_r(&t, &tmv);
                strftime(buf, sizeof buf, "%d-%b-%y %T", &tmv);
                date = upper(buf);
            }
            ok = writeLine(fi, errf, ">%s %-8.8s %05d %s", i == 0 ? "DTCR" : "DTUP", prog, 0, date.c_str());
        }
    }
    TSremoveHistory(ep, errf);
    if (!ok) return 0;
    if (!writeLine(fi, errf, ">CT   %8.8s %05ld", "", static_cast<long>(atoms.size() + bonds.size() + 1)) ||
        !writeLine(fi, errf, " %ld %ld", static_cast<long>(atoms.size()), static_cast<long>(bonds.size())))
        return 0;
    for (ChemobjP a : atoms) {
        const int z = I(a, elem);
        int isoc = 0;
        if (hasIso && I(a, iso) && (z == 1 || z == 6)) isoc = I(a, iso) - (z == 1 ? 1 : 12);
        const int st = I(a, labstereo) == 1 ? 1 : I(a, labstereo) == -1 ? 2 : 0;
        if (!writeLine(fi, errf, "%-2s%2ld%2d%2ld%2ld%2d", shortText(V(a, sym)).c_str(), static_cast<long>(I(a, hcount)), st,
                       static_cast<long>(I(a, charge)), I(a, radical) ? 1L : 0L, isoc))
            return 0;
    }
    for (ChemobjP b : bonds) {
        auto *bp = reinterpret_cast<BondP>(b);
        long a1 = reinterpret_cast<ChemobjP>(bp->atoms[0])->scratch.l, a2 = reinterpret_cast<ChemobjP>(bp->atoms[1])->scratch.l;
        const uint32_t f = V(b, bflags).u;
        int st = 0;
        if (f & (kHighWedge | kLowWedge)) {
            st = (f & (kDotted | kDashed)) ? 6 : 1;
            if (((f & kHighWedge) != 0) == (a1 > a2)) std::swap(a1, a2);
        } else if (f & kWavy) {
            st = 4;
        } else if (I(b, ctstereo) == -1) {
            st = 2;
        } else if (I(b, ctstereo) == 1) {
            st = 3;
        }
        if (!writeLine(fi, errf, "%3ld%4ld%4ld%2d", a1, a2, static_cast<long>(I(b, order)), st)) return 0;
    }
    if (hasCoords) {
        if (!writeLine(fi, errf, ">CO   %8.8s %05d", "", static_cast<int>(atoms.size() + 1)) || !writeLine(fi, errf, " %g", 3.0))
            return 0;
        for (ChemobjP a : atoms) {
            auto c = [&](int k) {
                if (!three) return static_cast<long>((k == 0 ? V(a, coords).fp.fp_x : V(a, coords).fp.fp_y) * 1000.0);
                const FVec &v = V(a, coords).fv;
                return k < static_cast<int>(v.size) && v.elements ? static_cast<long>(v.elements[k] * 1000.0) : 0L;
            };
            if (three ? !writeLine(fi, errf, "%8ld %8ld %8ld", c(0), c(1), c(2)) : !writeLine(fi, errf, "%8ld %8ld", c(0), c(1)))
                return 0;
        }
    }
    std::string form = V(ep, formula).s ? V(ep, formula).s : "";
    while (!form.empty() && isspace(static_cast<unsigned char>(form.back()))) form.pop_back();
    if (!writeLine(fi, errf, ">FORM %8.8s %05d", "", 1) || !writeLine(fi, errf, "%s", form.c_str())) return 0;
    if (hasName) {
        std::string nm = V(ep, name).s;
        for (char &c : nm)
            if (c == '\n' || c == '\r') c = ' ';
        if (!writeLine(fi, errf, ">NAME %8.8s %05d", "", 1) || !writeLine(fi, errf, "%s", nm.c_str())) return 0;
    }
    if (hasComment && V(ep, comment).zv.size > 0) {
        const ZVec &z = V(ep, comment).zv;
        if (!writeLine(fi, errf, ">TEXT %8.8s %05d", "", static_cast<int>(z.size))) return 0;
        for (uint32_t i = 0; i < z.size; ++i) {
            std::string t = z.elements[i] ? z.elements[i] : "";
            for (char &c : t)
                if (c == '\n' || c == '\r') c = ' ';
            if (!writeLine(fi, errf, "%s", t.c_str())) return 0;
        }
    }
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab smd4_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("SMD4", "1.3", 892512000, 107, "SMD (Standard Molecular Data) V4.3 file format extension"),
    .official = const_cast<char *>("F_SMD4"),
    .recog = const_cast<char *>("smd4"),
    .mimetype = const_cast<char *>("chemical/x-smd4"),
    .suftyp = {{const_cast<char *>("smd"), FILE_MOLECULE}, {const_cast<char *>("smd4"), FILE_MOLECULE}},
    .skip_function = TSskipSMD4File,
    .read_record_function = TSreadSMD4File,
    .write_record_function = TSwriteSMD4File,
    .check_function = TScheckSMD4File,
    .flags = FFLAG_CAN3D,
};
