/* The 441 format of the 441 modelling system: per record an identification line, a name, a comment
 * line and the atom count, then a connection line per atom (atom number, element, charge and up to
 * four neighbours with bond orders) and a coordinate line per atom (x, y, z and a fifth value).
 * Whether a file holds 2D or 3D coordinates is its subtype. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/textfmt.h"
#include "io/tstext.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

using namespace kvortext;

namespace {

// The reader's scan of a connection line has eight conversions for neighbours, two per neighbour,
// so a larger value here also needs a longer format and argument list in TSread441File. The writer
// stops collecting neighbours at the same number.
constexpr int kMaxNeighbours = 4;

inline ChemobjP C(void *p) { return reinterpret_cast<ChemobjP>(p); }

/* The fourth blank-separated word of a line as a number (the z of a coordinate line). */
double fourthWord(const char *line) {
    // Words are counted from 0, so index 3 follows the atom number, x and y. In "1 0.5 0.2 1.5 0"
    // that is 1.5; a line without such a word counts as z = 0.
    std::string w(word(line ? line : "", 3));
    return w.empty() ? 0.0 : strtod(w.c_str(), nullptr);
}

// The record counter is raised when a record is complete, so the record being read is the counter
// plus one. The false returned here becomes the 0 by which TSread441File reports failure.
bool syntaxError(FileInfo *fi, ErrorFuncP errf) {
    TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
    return false;
}

// Also called when the file ends inside the connection or coordinate lines. Such a record counts
// as read, with the atoms, bonds and coordinates that had arrived by then.
bool finishRead(FileInfo *fi, EnsP ep, PropAccess &extra) {
    TSsetEnsPropsValid(ep);
    if (extra.ps && extra.slot >= 0) TSzapPropInPac(&extra);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return true;
}

}  // namespace

extern "C" {

// Accepts on the count line, the first connection line and the first coordinate lines alone, and
// leaves the 2D or 3D subtype in the handle for the reader. With n atoms the connection lines are
// 5 to n + 4, so the first coordinate line is n + 5. A file that ends before the lines needed here
// is refused.
int TScheck441File(FileInfo *fi) {
    if (!fi) return 0;
    int len = 0;
    long n = 0;
    double z1 = 0;
    for (long lineno = 1;; ++lineno) {
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        if (lineno == 4) {
            long a = 0, b = 0;
            if (sscanf(l, "%ld%ld", &a, &b) != 1 || a < 1) return 0;
            n = a;
        } else if (lineno == 5) {
            int v[21];
            long k = 0;
            const int got = sscanf(l, "%d%d%d%d%ld%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", &v[0], &v[1], &v[2], &v[3], &k,
                                   &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15],
                                   &v[16], &v[17], &v[18], &v[19], &v[20]);
            // Each neighbour adds a number and a bond order to the five leading values, so a count
            // of 2 needs 9 numbers. The 21 conversions of the scan suffice for counts up to 8.
            if (got < 5 || k < 0 || got != 5 + 2 * k) return 0;
        } else if (lineno == n + 5) {
            z1 = fourthWord(l);
            if (n == 1) break;
        } else if (lineno == n + 6) {
            // The first atom of a 3D structure may lie at z = 0, so the second gets a say too. A z
            // other than 0 in either makes the file 3D.
            const double z2 = fourthWord(l);
            fi->fsubtype = z1 != 0 || z2 != 0 ? FILE_MOLECULE_3D : FILE_MOLECULE;
            return 1;
        }
    }
    // Reached for a single atom, where the z of its one coordinate line decides.
    fi->fsubtype = z1 != 0 ? FILE_MOLECULE_3D : FILE_MOLECULE;
    return 1;
}

// Works in two ways. At a record boundary it counts lines by the atom count; when the last
// operation stopped inside a record it goes by the look of the lines. Both raise the record
// counter and mark the end of an ensemble; a file end on the way is left to skipAtEnd.
int TSskip441File(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    if (!fi) return 0;
    int len = 0;
    bool lines = false;
    bool copying = true;
    if (fi->status.eor != EOR_NOT) {
        long n = -1;
        for (long lineno = 1;; ++lineno) {
            char *l = TSgetFileLine(&len, fi);
            if (!l) break;
            lines = true;
            if (copying) copying = kvorcoord::copyLine(copy, l);
            // A count that cannot be read is taken as 0, which ends the record at this very line.
            if (lineno == 4 && (sscanf(l, "%ld", &n) != 1 || n < 0)) n = 0;
            if (lineno >= 4 && (lineno - 4) / 2 >= n) {
                fi->status.rc++;
                fi->status.eor = EOR_ENS;
                fi->status.error = 0;
                return 1;
            }
        }
    } else {
        /* inside a record: up to the first line that does not begin with a number */
        while (char *l = TSgetFileLine(&len, fi)) {
            lines = true;
            unsigned long u = 0;
            if (sscanf(l, "%lu", &u) != 1) {
                // The line belongs to the next record and goes back, so that the next read starts
                // with it. It is not copied either.
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                fi->status.rc++;
                fi->status.eor = EOR_ENS;
                fi->status.error = 0;
                return 1;
            }
            if (copying) copying = kvorcoord::copyLine(copy, l);
        }
    }
    return kvorcoord::skipAtEnd(fi, report ? errf : nullptr, report, lines, -1);
}

// Builds the whole atom chain before the connection lines are read, because a line may name
// neighbours whose own lines come later. Connection and coordinate lines are matched to atoms by
// position; the atom number that begins each of them is scanned but not used.
int TSread441File(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    std::string text[3];
    for (std::string &t : text) {
        char *l = TSgetFileLine(&len, fi);
        if (!l) {
            fi->status.eof = 1;
            return 0;
        }
        t.assign(trim(chomp(l)));
    }
    char *l = TSgetFileLine(&len, fi);
    if (!l) return 0;
    long n = 0;
    // The upper limit also keeps the later cast to int within range. A count of 0 is valid and
    // gives an ensemble without atoms.
    if (sscanf(l, "%ld", &n) != 1 || n < 0 || n > kMaxObjects) return syntaxError(fi, errf);
    if (!kvorcoord::setEnsText(ep, E_IDENT, text[0], errf) || !kvorcoord::setEnsText(ep, E_NAME, text[1], errf))
        return 0;
    PropAccess comment;
    TSinitPac(&comment, errf);
    if (!TSattachProp(E_COMMENT, ep, 0, errf, &comment) ||
        !TSappendStringVector(C(ep), &comment, text[2].c_str(), errf))
        return 0;
    // The subtype set by TScheck441File selects the property that is filled, and below it the scan
    // format.
    const bool three = fi->fsubtype == FILE_MOLECULE_3D;
    PropAccess element, charge, extra, coords, type, order;
    TSinitPacs(errf, &element, &charge, &extra, &coords, &type, &order, nullptr);
    if (n > 0 && !TSaddAtomChain(static_cast<int>(n), ep, errf)) return 0;
    if (!TSattachProp(A_ELEMENT, ep, 1, errf, &element) || !TSattachProp(A_NOM_CHARGE, ep, 1, errf, &charge) ||
        !TSattachProp(A_UNDEF_FLOAT1, ep, 1, errf, &extra) || !TSattachProp(three ? A_XYZ : A_XY, ep, 1, errf, &coords))
        return 0;
    /* the index array follows atom records that grow as bonds are added */
    if (!TScreateControlItemArray(&ep->a, errf)) return 0;
    // Looks the atom up in the index array at each use. A pointer kept across TSaddBond could be
    // stale, since atom records may move.
    auto atomAt = [&](long i) { return reinterpret_cast<AtomP>(ep->a.array[i]); };
    for (long i = 0; i < n; ++i) {
        l = TSgetFileLine(&len, fi);
        if (!l) return finishRead(fi, ep, extra);
        long el = 0, q = 0, nb[2 * kMaxNeighbours] = {0};
        int k = 0;
        // The starred conversions pass over the atom number and the third value. For "1 6 0 0 2 2
        // 1 3 1" the scan stores element 6, charge 0, count 2 and two pairs, 7 values, which is 2
        // * 2 + 3 as the check below demands.
        const int got = sscanf(l, "%*d%ld%*d%ld%d%ld%ld%ld%ld%ld%ld%ld%ld", &el, &q, &k, &nb[0], &nb[1], &nb[2], &nb[3],
                               &nb[4], &nb[5], &nb[6], &nb[7]);
        if (got < 3 || k < 0 || k > kMaxNeighbours || got != 2 * k + 3) return syntaxError(fi, errf);
        AtomP ap = atomAt(i);
        V(ap, element).l = static_cast<int32_t>(el);
        V(ap, charge).l = static_cast<int32_t>(q);
        for (int j = 0; j < k; ++j) {
            const long label = nb[2 * j], bo = nb[2 * j + 1];
            if (bo < 1 || bo > 3) return TSerror(errf, 65, i + 1, label, fi->status.lc, static_cast<long>(fi->status.rc)), 0;
            // A neighbour number outside 1 to n, or the atom itself, is passed over without an
            // error, whereas a bond order outside 1 to 3 fails the record.
            AtomP other = label >= 1 && label <= n ? TSfindLabelAtom(ep, static_cast<int>(label), 0, errf) : nullptr;
            if (!other || other == ap) continue;
            AtomP a1 = ap, a2 = other;
            if (!TSaddBond(&a1, &a2, BTYPE_NORMAL, static_cast<int>(bo), 0, errf, &type, &order)) return 0;
            // The next neighbour must be bonded to the record as it stands after this bond, at its
            // possibly new address.
            ap = a1;
        }
    }
    for (long i = 0; i < n; ++i) {
        l = TSgetFileLine(&len, fi);
        if (!l) return finishRead(fi, ep, extra);
        float x = 0, y = 0, z = 0;
        double f = 0;
        AtomP ap = atomAt(i);
        if (three) {
            if (sscanf(l, "%*d%f%f%f%lf", &x, &y, &z, &f) != 4) return syntaxError(fi, errf);
            if (!kvorcoord::setXYZ(ap, coords, x, y, z, errf)) return 0;
        } else {
            // The z is passed over unconverted, so three stored values make a complete line here
            // against four in the 3D case.
            if (sscanf(l, "%*d%f%f%*f%lf", &x, &y, &f) != 3) return syntaxError(fi, errf);
            V(ap, coords).fp = FPair{x, y};
        }
        V(ap, extra).d = static_cast<float>(f);
    }
    return finishRead(fi, ep, extra);
}

// Any object of an ensemble may be passed; the ensemble is reached through its control block. The
// record counter rises only after each line was put out, just before the capture is committed.
int TSwrite441File(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp) {
    if (!fi || !cp || !cp->control || !cp->control->father) return 0;
    WriteHint *wh = whint ? whint : &fi->writehint;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess ident, name, natoms, element, charge, order, btype, seq, coords, extra;
    TSinitPacs(errf, &ident, &name, &natoms, &element, &charge, &order, &btype, &seq, &coords, &extra, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)E_IDENT, (unsigned)PCF_ALWAYSDEFAULT, &ident, (PropCode)E_NAME, 0u, &name,
                     (PropCode)E_NORM_ATOMS, 0u, &natoms, (PropCode)A_ELEMENT, 0u, &element, (PropCode)A_NOM_CHARGE, 0u,
                     &charge, (PropCode)B_ORDER, 0u, &order, (PropCode)B_TYPE, 0u, &btype, (PropCode)A_SEQ_NUMBER, 0u,
                     &seq, (PropCode)0))
        return 0;
    // Missing coordinates are no error: the coordinate lines then hold zeros, or are left out when
    // there is no fifth value either.
    const bool hascoords = TSgetFileCoordinates(wh, ep, 2, 0, errf, &coords) && coords.ps;
    const bool three = hascoords && coords.ps->pid == A_XYZ;
    const bool hasextra = TSneedValid(A_UNDEF_FLOAT1, ep, nullptr, &extra) != 0;
    if (!(element.ctl->propdesc[element.slot].status & PD_SCOPEVALID)) TSpacGetScopeBits(&element);
    /* in the order of their numbers, which the reader gives the lines by position */
    std::vector<ChemobjP> atoms;
    // Atoms outside the scope filter and atoms of element 0 get no lines.
    for (ChemobjP a = ep->a.first; a; a = a->next)
        if ((a->ok[element.slot] & FILTER_STATUS_SCOPE) && V(a, element).l != 0) atoms.push_back(a);
    std::stable_sort(atoms.begin(), atoms.end(), [&](ChemobjP x, ChemobjP y) { return V(x, seq).l < V(y, seq).l; });
    RecordCapture capture(fi);
    if (!capture.ok()) return TSerror(errf, 1), 0;
    char history[512];
    TSgetRVLHistoryLine(history);
    if (!TSoutputMulti(fi, 0, "%s\n", V(ep, ident).s ? V(ep, ident).s : "") ||
        !TSoutputMulti(fi, 0, "%s\n", V(ep, name).s ? V(ep, name).s : "") || !TSoutputMulti(fi, 0, "%s\n", history) ||
        !TSoutputMulti(fi, 0, "%ld\n", static_cast<long>(V(ep, natoms).l)))
        return 0;
    for (ChemobjP a : atoms) {
        AtomP ap = reinterpret_cast<AtomP>(a);
        std::vector<std::pair<long, long>> nbs;
        // The limit applies in the order of the atom's bond list, before sorting: an atom with
        // more normal bonds keeps the first four, not the four with the lowest numbers.
        for (int k = 0; k < ap->nabonds && static_cast<int>(nbs.size()) < kMaxNeighbours; ++k) {
            BondP bp = ap->bonds[k];
            if (!(V(bp, btype).l & BTYPE_NORMAL)) continue;
            AtomP other = TSfindOtherBondAtom(bp, ap);
            if (!other || V(other, seq).l == 0) continue;
            nbs.emplace_back(V(other, seq).l, V(bp, order).l);
        }
        std::sort(nbs.begin(), nbs.end());
        std::string out;
        char buf[64];
        // The third value is written as 0 and passed over by the reader. The neighbour count comes
        // from the list just built, so it agrees with the pairs that follow.
        snprintf(buf, sizeof buf, "%4d %3d %2d %2d %1d", V(a, seq).l, V(a, element).l, 0,
                 static_cast<int>(static_cast<signed char>(V(a, charge).l)), static_cast<int>(nbs.size()));
        out = buf;
        for (auto &[num, bo] : nbs) {
            snprintf(buf, sizeof buf, " %3ld %2ld", num, bo);
            out += buf;
        }
        if (!TSoutputMulti(fi, 0, "%s\n", out.c_str())) return 0;
    }
    if (hascoords || hasextra) {
        for (ChemobjP a : atoms) {
            double c[3] = {0, 0, 0};
            if (three) {
                const FVec &v = V(a, coords).fv;
                // Components missing from a short or empty vector stay 0.
                for (uint32_t k = 0; k < 3 && k < v.size && v.elements; ++k) c[k] = v.elements[k];
            } else if (hascoords) {
                c[0] = V(a, coords).fp.fp_x;
                c[1] = V(a, coords).fp.fp_y;
            }
            const double f = hasextra ? V(a, extra).d : 0.0;
            if (!TSoutputMulti(fi, 0, "%4d %9.4f %9.4f %9.4f %9.4f\n", V(a, seq).l, c[0], c[1], c[2], f)) return 0;
        }
    }
    fi->status.rc++;
    return capture.commit(errf) ? 1 : 0;
}

}  // extern "C"
