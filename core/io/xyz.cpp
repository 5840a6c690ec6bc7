/* The XYZ format: an atom count, a comment line and one "symbol x y z" line per atom, optionally
 * with a partial charge and a vector. Bonds come from the coordinates.
 *
 * Records follow each other; consecutive records with the same atom count are read as frames of
 * one trajectory (A_TRAJECTORY) only when the A_TRAJECTORY definition has been loaded. Without it
 * every count line starts a record of its own, so isomers in a row stay separate molecules. */
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/coordfmt.h"

using namespace kvorcoord;

namespace {

/* Atom counts beyond this are refused: no file holds that many atoms in one record. */
constexpr long kMaxAtoms = 50000000;

// Gives the A_TRAJECTORY definition only when its values belong to atoms. A null result turns off
// trajectory handling in both the reader and the writer, so callers test it before every use.
PropStaticP trajectoryDefinition() {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("A_TRAJECTORY"), 1);
    if (!ps || ps->pattach != P_ATOM) return nullptr;
    return ps;
}

/* Exactly one integer on the line (sscanf "%ld%ld" gives 1). */
bool singleInteger(const char *line, long *n) {
    long a = 0, b = 0;
    // Text that is not a number does not count against the line: "12 atoms" gives 1 and passes,
    // "12 13" gives 2 and an empty line gives EOF. On failure *n keeps the caller's value.
    if (sscanf(line, "%ld%ld", &a, &b) != 1) return false;
    *n = a;
    return true;
}

bool dummySymbol(std::string_view s) { return s == "Du" || s == "XX"; }

struct AtomLine {
    std::string symbol;
    double xyz[3];
    double charge;
    double vec[3];
    std::string coordtext; /* the coordinate fields as written */
};

/* Reads an atom line with the record's layout (4, 5, 7 or 8 fields); the number of fields. */
int scanAtomLine(const char *line, int layout, AtomLine &a) {
    // One byte more than the 79 characters that the %79s conversions may store, for the
    // terminating null.
    char sym[80];
    float x = 0, y = 0, z = 0, v1 = 0, v2 = 0, v3 = 0;
    double q = 0, d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    int got = 0;
    switch (layout) {
        case 0:
            // Layout 0 means the layout is still unknown, so the extra fields go to neutral
            // variables and the field count decides their meaning. "C 0.0 0.0 0.0 -0.1" gives 5
            // and makes -0.1 the charge; with 7 fields the last three are the vector. Six fields
            // match no case, and the reader refuses that count.
            got = sscanf(line, "%79s%f%f%f%lf%lf%lf%lf", sym, &x, &y, &z, &d1, &d2, &d3, &d4);
            if (got == 5) q = d1;
            if (got == 7) v1 = static_cast<float>(d1), v2 = static_cast<float>(d2), v3 = static_cast<float>(d3);
            if (got == 8) q = d1, v1 = static_cast<float>(d2), v2 = static_cast<float>(d3), v3 = static_cast<float>(d4);
            break;
        // A known layout converts at most that many fields, so extra text on later lines is
        // ignored, while a shorter line returns a smaller count that the reader compares with the
        // layout.
        case 4: got = sscanf(line, "%79s%f%f%f", sym, &x, &y, &z); break;
        case 5: got = sscanf(line, "%79s%f%f%f%lf", sym, &x, &y, &z, &q); break;
        case 7: got = sscanf(line, "%79s%f%f%f%f%f%f", sym, &x, &y, &z, &v1, &v2, &v3); break;
        case 8: got = sscanf(line, "%79s%f%f%f%lf%f%f%f", sym, &x, &y, &z, &q, &v1, &v2, &v3); break;
    }
    // A blank line makes sscanf return EOF, a negative value; it is turned into 0 so that callers
    // see a plain field count. In this case the output record is not filled.
    if (got < 4) return got < 0 ? 0 : got;
    /* The field must have ended within the buffer: a longer symbol is refused. */
    const char *p = line;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    const char *e = p;
    while (*e && !isspace(static_cast<unsigned char>(*e))) ++e;
    if (e - p >= 79) return 0;
    a.symbol.assign(sym);
    a.xyz[0] = x, a.xyz[1] = y, a.xyz[2] = z;
    a.charge = q;
    a.vec[0] = v1, a.vec[1] = v2, a.vec[2] = v3;
    /* The text from the first coordinate to the start of the field after the third. */
    const char *c = e;
    while (isspace(static_cast<unsigned char>(*c))) ++c;
    const char *end = c;
    // Each pass moves over one field and the white space after it. For "C 1.0 2.0 3.0 0.5" the
    // text becomes "1.0 2.0 3.0 ", without the symbol and the charge.
    for (int f = 0; f < 3 && *end; ++f) {
        while (*end && !isspace(static_cast<unsigned char>(*end))) ++end;
        while (isspace(static_cast<unsigned char>(*end))) ++end;
    }
    a.coordtext.assign(c, static_cast<size_t>(std::min<long>(end - c, 79)));
    return got;
}

/* Appends one decoded trajectory value to the atom's vector. */
bool appendTrajectory(AtomP ap, const PropAccess &pac, const AtomLine &a, ErrorFuncP errf) {
    PropStaticP ps = pac.ps;
    PropValue add{};
    // The property's own decoder gets the first try on the text as written. If it fails, float and
    // double vectors are filled from the three numbers already parsed; a property of another type
    // has no such fallback and the append fails.
    if (!TSdecodePropString(&add, a.coordtext.c_str(), ps, 0, errf)) {
        add = PropValue{};
        if (ps->pvtype != P_FVEC && ps->pvtype != P_DVEC) return false;
        if (!TSresizePropArray(&add, 3, ps->pvtype, errf)) return false;
        for (int k = 0; k < 3; ++k) {
            if (ps->pvtype == P_FVEC) add.fv.elements[k] = static_cast<float>(a.xyz[k]);
            else add.dv.elements[k] = a.xyz[k];
        }
    }
    PropValue &v = V(ap, pac);
    bool ok = true;
    if (ps->pvtype == P_FVEC || ps->pvtype == P_DVEC) {
        // The old length must be taken before the resize, because it is where the new values
        // start. The size is read through fv for double vectors too, so this depends on fv and dv
        // keeping their size and element pointer in the same place.
        const uint32_t n = v.fv.size;
        const size_t es = ps->pvtype == P_FVEC ? sizeof(float) : sizeof(double);
        // With two frames stored n is 6; adding 3 values resizes to 9, and for floats the copy
        // starts at byte 24. The element pointer is read again after the resize, since the array
        // may have moved.
        ok = TSresizePropArray(&v, static_cast<int>(n + add.fv.size), ps->pvtype, errf);
        if (ok && add.fv.size)
            memcpy(reinterpret_cast<char *>(v.fv.elements) + n * es, add.fv.elements, add.fv.size * es);
        // The values were copied, not handed over, so the temporary array is released here whether
        // or not the resize worked.
        free(add.fv.elements);
    } else {
        // A decoded value that is not a float or double vector cannot be extended frame by frame:
        // it is released and the read fails.
        TSvalueFree(ps->pvtype, &add, -1, "xyz", errf);
        ok = false;
    }
    return ok;
}

}  // namespace

extern "C" {

int TScheckXYZFile(FileInfo *fi) {
    long n = -1;
    for (long lineno = 1;; ++lineno) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        if (lineno == 1) {
            // Only a lone non-negative integer can open a record, which rejects most other text
            // formats at the first line.
            if (!singleInteger(l, &n) || n < 0) return 0;
        } else if (lineno > 2) {
            char sym[21];
            float x, y, z;
            if (sscanf(l, "%20s%f%f%f", sym, &x, &y, &z) != 4) return 0;
            int dots = 0, words = 0;
            bool inword = false;
            for (const char *p = l; *p; ++p) {
                if (*p == '.') ++dots;
                const bool w = !isspace(static_cast<unsigned char>(*p));
                if (w && !inword) ++words;
                inword = w;
            }
            // Three decimal points are required as well as four words, so a table row such as "C 1
            // 2 3" is not taken for an atom line although sscanf converts all four fields.
            if (dots < 3 || words < 4) return 0;
            if (strcasecmp(sym, "Du") != 0 && strcasecmp(sym, "XX") != 0 &&
                !TSdecodeAtomSymbol(sym, 0, nullptr, nullptr, nullptr, nullptr))
                return 0;
        }
        if (lineno >= 2 && lineno - 2 == n) {
            fi->fsubtype = FILE_MOLECULE_3D;
            return 1;
        }
    }
}

int TSskipXYZFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (!fi) return 0;
    int len = 0;
    bool lines = false;
    // When the position is not at a record end, the lines are searched for the next one that looks
    // like a count. These lines are not copied to fcopy.
    if (fi->status.eor == EOR_NOT) {
        while (char *l = TSgetFileLine(&len, fi)) {
            lines = true;
            unsigned long a = 0, b = 0;
            if (sscanf(l, "%lu%lu", &a, &b) == 1) {
                // The count line belongs to the next record, so it is put back for the following
                // read or skip.
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                fi->status.rc++;
                fi->status.eor = EOR_ENS;
                fi->status.error = 0;
                return 1;
            }
        }
        return skipAtEnd(fi, errf, errlev, lines, -1);
    }
    bool copying = true;
    long n = -1;
    for (long lineno = 1;; ++lineno) {
        char *l = TSgetFileLine(&len, fi);
        if (!l) break;
        lines = true;
        // The first failed copy ends the copying, but the skip itself goes on to the end of the
        // record.
        if (copying) copying = copyLine(fcopy, l);
        // An unreadable or negative count is treated as 0, so the call passes just this line and
        // the comment line.
        if (lineno == 1 && (sscanf(l, "%ld", &n) != 1 || n < 0)) n = 0;
        if (lineno >= 2 && lineno - 2 >= n) {
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            fi->status.error = 0;
            return 1;
        }
    }
    return skipAtEnd(fi, errf, errlev, lines, -1);
}

int TSreadXYZFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    long n = -1;
    // The upper limit also keeps the later conversion of n to int within range.
    if (sscanf(l, "%ld", &n) != 1 || n < 0 || n > kMaxAtoms)
        return TSerror(errf, 41, n, fi->status.lc, static_cast<long>(fi->status.rc));
    l = TSgetFileLine(&len, fi);
    if (!l) return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
    const std::string name(trim(chomp(l)));

    std::vector<AtomLine> atoms;
    // The reservation stops at 65536 entries, so a huge count in a short file does not claim
    // memory before the atom lines have been seen.
    atoms.reserve(static_cast<size_t>(std::min<long>(n, 1 << 16)));
    int layout = 0;
    for (long i = 0; i < n; ++i) {
        l = TSgetFileLine(&len, fi);
        if (!l) return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
        AtomLine a;
        const int got = scanAtomLine(l, layout, a);
        // The first atom line fixes the layout for the whole record, further frames included; a
        // later line with fewer fields is an error.
        if (layout == 0) {
            if (got != 4 && got != 5 && got != 7 && got != 8)
                return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
            layout = got;
        } else if (got != layout) {
            return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
        }
        atoms.push_back(std::move(a));
    }

    // The ensemble is changed only from here on, after all atom lines of the first frame have been
    // parsed. A truncated or malformed first frame therefore leaves it untouched.
    if (!setEnsText(ep, E_NAME, name, errf)) return 0;
    PropStaticP trajps = n > 0 ? trajectoryDefinition() : nullptr;
    PropAccess sym, xyz, type, charge, vec, traj;
    TSinitPacs(errf, &sym, &xyz, &type, &charge, &vec, &traj, nullptr);
    std::vector<AtomP> list;
    if (n > 0) {
        if (!TSaddAtomChain(static_cast<int>(n), ep, errf)) return 0;
        if (!TSattachProp(A_SYMBOL, ep, 0, errf, &sym) || !TSattachProp(A_XYZ, ep, 1, errf, &xyz) ||
            !TSattachProp(A_TYPE, ep, 0, errf, &type))
            return 0;
        if (trajps && !TSattachPropPS(trajps, ep, 1, errf, &traj)) return 0;
        if ((layout == 5 || layout == 8) && !TSattachProp(A_TOTAL_CHARGE, ep, 1, errf, &charge)) return 0;
        if ((layout == 7 || layout == 8) && !TSattachProp(A_VECTOR, ep, 1, errf, &vec)) return 0;
        list.reserve(static_cast<size_t>(n));
        // Atoms and parsed lines are paired by position below, which relies on the ensemble having
        // no atoms before the chain is added.
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
    }
    for (size_t i = 0; i < list.size(); ++i) {
        AtomP ap = list[i];
        const AtomLine &a = atoms[i];
        setShort(V(ap, sym), std::string_view(a.symbol).substr(0, 8));
        // Dummy symbols become 3D points. The writer gives every such atom the symbol "Du", so an
        // "XX" does not survive a round trip.
        I(ap, type) = dummySymbol(a.symbol) ? ATYPE_3DPOINT : ATYPE_NORMAL;
        if (!setXYZ(ap, xyz, a.xyz[0], a.xyz[1], a.xyz[2], errf)) return 0;
        if (layout == 5 || layout == 8) V(ap, charge).d = static_cast<float>(a.charge);
        if (layout == 7 || layout == 8) {
            PropValue &v = V(ap, vec);
            if (!TSresizePropArray(&v, 3, P_FVEC, errf)) return 0;
            for (int k = 0; k < 3; ++k) v.fv.elements[k] = static_cast<float>(a.vec[k]);
        }
        // The first frame is stored twice, in A_XYZ and as the start of the trajectory.
        if (trajps && !appendTrajectory(ap, traj, a, errf)) return 0;
    }

    /* Further frames of the same atoms (only with a trajectory definition). */
    bool frames = false;
    while (trajps && (l = TSgetFileLine(&len, fi)) != nullptr) {
        long m = -1;
        // Only a count equal to n continues the trajectory. After a record of 3 atoms, "3" opens
        // another frame, while "5" is pushed back and starts the next record.
        if (!singleInteger(l, &m) || m != n) {
            if (!TSpushFileLine(l, fi, errf, len)) return 0;
            break;
        }
        // The comment line of a further frame is read and dropped; the name stays that of the
        // first frame.
        if (!TSgetFileLine(&len, fi)) return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
        for (size_t i = 0; i < list.size(); ++i) {
            l = TSgetFileLine(&len, fi);
            AtomLine a;
            if (!l || scanAtomLine(l, layout, a) != layout)
                return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
            // Further frames add only coordinates to the trajectory. Their charges and vectors are
            // parsed but not stored, and A_XYZ keeps the first frame.
            if (!appendTrajectory(list[i], traj, a, errf)) return 0;
        }
        frames = true;
    }

    TSsetEnsPropsValid(ep);
    if (trajps) {
        // A single frame would only repeat A_XYZ, so the trajectory is kept just when at least one
        // more frame was read.
        if (frames) TSlockPropInPac(&traj);
        else TSzapPropInPac(&traj);
    }
    if (layout == 5 || layout == 8) TSzapEmptyPropInPac(&charge);
    if (layout == 7 || layout == 8) TSzapEmptyPropInPac(&vec);
    // The record is counted and marked as ended before bonds are derived, so a failure there still
    // leaves the file at a record boundary.
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    // Without atoms there is nothing to connect, and the type access used below was never
    // attached.
    if (n == 0) return 1;
    // A_TYPE is locked while the connectivity is computed, so that the dummy assignments made
    // above hold. The earlier state is remembered, and a lock that was already there is not
    // removed afterwards.
    const bool typelocked = type.ctl->propdesc[type.slot].status & PD_LOCKED;
    if (!typelocked) TSlockPropInPac(&type);
    const int result = TSgetConnectivity(ep, 0, errf);
    // The access is looked up afresh instead of reusing the slot obtained before the connectivity
    // call.
    if (!typelocked && TSgetPropertyAccess(A_TYPE, &ep->a, nullptr, &type)) TSunlockPropInPac(&type);
    return result;
}

int TSwriteXYZFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess name, sym, type, xyz, traj, charge, vec, ident;
    TSinitPacs(errf, &name, &sym, &type, &xyz, &traj, &charge, &vec, &ident, nullptr);
    bool withtraj = false;
    if (PropStaticP tps = trajectoryDefinition()) withtraj = TSneedValidPS(tps, ep, nullptr, &traj) != 0;
    if (!TSneed(E_NAME, ep, 0, errf, &name) || !TSneed(A_SYMBOL, ep, 0, errf, &sym) ||
        !TSneed(A_TYPE, ep, 0, errf, &type))
        return 0;
    // With a trajectory the xyz access stays unset, so code below may use it only when withtraj is
    // false.
    if (!withtraj && !TSneed(A_XYZ, ep, PCF_MAGICFILTER, errf, &xyz)) return 0;
    const bool hascharge = TSneedValid(A_TOTAL_CHARGE, ep, nullptr, &charge) != 0;
    const bool hasvec = TSneedValid(A_VECTOR, ep, nullptr, &vec) != 0;
    const bool hasident = TSneedValid(E_IDENT, ep, nullptr, &ident) != 0;
    const bool trajfloat = withtraj && traj.ps->pvtype == P_FVEC;
    const bool trajdouble = withtraj && traj.ps->pvtype == P_DVEC;

    std::vector<AtomP> out;
    for (ChemobjP c = ep->a.first; c; c = c->next) {
        c->scratch.l = 0;
        const int t = I(c, type);
        if (t != ATYPE_NORMAL && t != ATYPE_3DPOINT) continue;
        float xy[3];
        // An atom without a full first triple, or without coordinates, is left out. The list is
        // built before any output because the count line must agree with the number of atom lines.
        if (withtraj ? (V(c, traj).fv.size < 3) : !getXYZ(reinterpret_cast<AtomP>(c), xyz, xy)) continue;
        c->scratch.l = 1;
        out.push_back(reinterpret_cast<AtomP>(c));
    }
    const char *ename = V(ep, name).s ? V(ep, name).s : "";
    std::string comment = ename;
    if (hasident) {
        char buf[64];
        const char *id = V(ep, ident).s ? V(ep, ident).s : "";
        std::string head = id;
        snprintf(buf, sizeof buf, "%-7s", "");
        // A short identifier is padded to 7 characters: "AB1" is followed by four blanks, the
        // separating blank and the name. Longer ones are not cut.
        if (head.size() < 7) head.append(7 - head.size(), ' ');
        comment = head + " " + ename;
    }
    /* The comment is one line. */
    for (char &ch : comment)
        if (ch == '\n' || ch == '\r') ch = ' ';
    auto symbolOf = [&](AtomP ap) {
        if (I(ap, type) == ATYPE_3DPOINT) return std::string("Du");
        std::string s = shortText(V(ap, sym));
        // The symbol ends at the first white space, since a blank inside it would shift the
        // columns when the line is read again.
        const size_t e = s.find_first_of(kWhite);
        return e == std::string::npos ? s : s.substr(0, e);
    };
    auto tail = [&](AtomP ap) {
        std::string t;
        char buf[128];
        // The optional columns give lines of 4, 5, 7 or 8 fields, the same layouts the reader
        // accepts. Missing vector elements are written as 0, which keeps the field count constant.
        if (hascharge) {
            snprintf(buf, sizeof buf, " %9.4f", V(ap, charge).d);
            t += buf;
        }
        if (hasvec) {
            const FVec &v = V(ap, vec).fv;
            const double e[3] = {v.size > 0 ? v.elements[0] : 0.0, v.size > 1 ? v.elements[1] : 0.0,
                                 v.size > 2 ? v.elements[2] : 0.0};
            snprintf(buf, sizeof buf, " %9.4f %9.4f %9.4f", e[0], e[1], e[2]);
            t += buf;
        }
        return t;
    };
    size_t nframes = 1;
    if (withtraj) {
        nframes = 0;
        // The first atom of the ensemble sets the number of frames for all atoms: 9 values make 3
        // frames, and a leftover incomplete triple is not written.
        if (ChemobjP first = ep->a.first) nframes = V(first, traj).fv.size / 3;
    }
    for (size_t f = 0; f < nframes; ++f) {
        if (!writeLine(fi, errf, "%zu", out.size()) || !writeLine(fi, errf, "%s", comment.c_str())) return 0;
        for (AtomP ap : out) {
            double c[3] = {0, 0, 0};
            if (withtraj) {
                const PropValue &v = V(ap, traj);
                for (int k = 0; k < 3; ++k) {
                    const size_t idx = 3 * f + static_cast<size_t>(k);
                    // Values are stored frame after frame, so y of the third frame is at index 3 *
                    // 2 + 1 = 7. An atom with a shorter trajectory gets 0 for the values it lacks.
                    if (idx < v.fv.size) c[k] = trajfloat ? v.fv.elements[idx] : trajdouble ? v.dv.elements[idx] : 0.0;
                }
            } else {
                float x[3];
                getXYZ(ap, xyz, x);
                for (int k = 0; k < 3; ++k) c[k] = x[k];
            }
            // Symbols are cut to 8 characters, the same limit the reader applies. Charge and
            // vector have no frame index, so they repeat unchanged in each frame.
            if (!writeLine(fi, errf, "%-.8s %9.4f %9.4f %9.4f%s", symbolOf(ap).c_str(), c[0], c[1], c[2],
                           tail(ap).c_str()))
                return 0;
        }
    }
    // All frames together count as one record.
    fi->status.rc++;
    return 1;
}

}  // extern "C"
