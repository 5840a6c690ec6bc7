// The command "superpos": compares two atom sets of ensembles in 3D.
//   superpos rmse|sippl set1 set2
// A set is "ens ehandle" (all atoms), "mol ehandle mlabel_list" (the atoms of the listed
// molecules) or "atoms ehandle alabel_list" (the first atom of each listed label). rmse gives the
// root-mean-square distance of corresponding atoms as they lie; sippl turns the second set onto the
// first by iterated rotations about the three axes and prints its working matrices.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"

namespace {

constexpr int kRounds = 6;
constexpr double kConverged = 0.01;

// The selected atoms of one ensemble: a scratch bit of its atom list, held until the set is freed.
struct AtomSet {
    EnsP ep = nullptr;
    int bit = -1;
    long count = 0;
    AtomSet() = default;
    AtomSet(const AtomSet &) = delete;
    AtomSet &operator=(const AtomSet &) = delete;
    ~AtomSet() {
        if (ep && bit >= 0) TSreleaseBitSlot(&ep->a, bit);
    }
    void mark(ChemobjP cp) {
        cp->bits |= 1u << bit;
        ++count;
    }
    bool marked(ChemobjP cp) const { return cp->bits & (1u << bit); }
};

// A long integer from a word, with Tcl's reader and its message.
int get_long(Tcl_Interp *ip, const char *text, long *out) {
    Tcl_Obj *o = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(o);
    const int status = Tcl_GetLongFromObj(ip, o, out);
    Tcl_DecrRefCount(o);
    return status;
}

int fail(Tcl_Interp *ip, const std::string &text) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(text.c_str(), -1));
    return TCL_ERROR;
}

// Reads one set from argv[*pos] on and advances *pos past it.
int TSselectSet(Tcl_Interp *ip, int argc, const char **argv, int *pos, AtomSet &set) {
    static const char *kSyntax =
        "syntax error in set selection, should be \"ens|mol|atoms ehandle ?mlabel_list|alabel_list?";
    int p = *pos;
    if (p + 1 >= argc) return fail(ip, kSyntax);
    const std::string kind = argv[p];
    const bool whole = kind == "ens";
    if (!whole && kind != "mol" && kind != "atoms") return fail(ip, kSyntax);
    if (!whole && p + 2 >= argc) return fail(ip, kSyntax);
    set.ep = TSdecodeEnsHandle(ip, argv[p + 1]);
    if (!set.ep) return TCL_ERROR;
    set.bit = TSreserveBitSlot(&set.ep->a, 0);
    if (set.bit < 0) {
        set.ep = nullptr;
        return fail(ip, "failed to obtain bit slot for marker");
    }
    if (whole) {
        for (ChemobjP cp = set.ep->a.first; cp; cp = cp->next) set.mark(cp);
        *pos = p + 2;
        return TCL_OK;
    }
    int n = 0;
    const char **labels = nullptr;
    if (Tcl_SplitList(ip, argv[p + 2], &n, &labels) != TCL_OK) return TCL_ERROR;
    std::vector<long> wanted(n);
    int status = TCL_OK;
    for (int k = 0; k < n && status == TCL_OK; ++k) status = get_long(ip, labels[k], &wanted[k]);
    Tcl_Free(reinterpret_cast<char *>(labels));
    if (status != TCL_OK) return TCL_ERROR;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneed(kind == "mol" ? A_MOL_LABEL : A_LABEL, set.ep, 0, globcontrol.tclerrfunc, &pac)) return TCL_ERROR;
    for (long label : wanted) {
        for (ChemobjP cp = set.ep->a.first; cp; cp = cp->next) {
            if (cp->pval[pac.slot].l != label) continue;
            set.mark(cp);
            if (kind == "atoms") break;
        }
    }
    *pos = p + 3;
    return TCL_OK;
}

using Rot3 = double[3][3];

void print_matrix(const char *name, const Rot3 m) {
    std::printf("matrix `%s'\n", name);
    for (int i = 0; i < 3; ++i) std::printf("%.5f\t%.5f\t%.5f\n", m[i][0], m[i][1], m[i][2]);
}

// m <- m * t^T
void times_transposed(Rot3 m, const Rot3 t) {
    Rot3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += m[i][k] * t[j][k];
    std::memcpy(m, r, sizeof r);
}

}  // namespace

// Rotational superposition of the n points b onto the points a (n x 3 each, changed: both are
// centred). Prints the correlation matrix U, one line per round and the accumulated rotation S,
// which is also stored in s when given. 1.
KVOR_MODULE_EXPORT int do_sippl(int n, double (*a)[3], double (*b)[3], double (*s)[3]) {
    for (double(*x)[3] : {a, b}) {
        double c[3] = {0, 0, 0};
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < 3; ++i) c[i] += x[k][i];
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < 3; ++i) x[k][i] -= c[i] / n;
    }
    Rot3 u{}, acc{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) u[i][j] += a[k][i] * b[k][j];
    print_matrix("U", u);
    for (int round = 0; round < kRounds; ++round) {
        double angle[3];
        for (int axis = 0; axis < 3; ++axis) {
            // the two other axes, in the order that makes the rotation right-handed
            const int p = (axis + 1) % 3, q = (axis + 2) % 3;
            const double th = std::atan((u[q][p] - u[p][q]) / (u[p][p] + u[q][q]));
            const double c = std::cos(th), sn = std::sin(th);
            Rot3 t{};
            t[axis][axis] = 1;
            t[p][p] = c;
            t[q][q] = c;
            t[p][q] = -sn;
            t[q][p] = sn;
            times_transposed(u, t);
            times_transposed(acc, t);
            angle[axis] = th;
        }
        const double delta = std::fabs(angle[0]) + std::fabs(angle[1]) + std::fabs(angle[2]);
        std::printf("deltarot %f a,b,c %f %f %f\n", delta, angle[0], angle[1], angle[2]);
        if (delta <= kConverged) break;
    }
    print_matrix("s", acc);
    std::fflush(stdout);
    if (s) std::memcpy(s, acc, sizeof acc);
    return 1;
}

KVOR_MODULE_EXPORT int Tcl_SuperposCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2) return fail(interp, "wrong #args: should be \"superpos subcmd ?args?\"");
    const std::string sub = argv[1];
    const bool rmse = sub == "rmse";
    if (!rmse && sub != "sippl") return fail(interp, "unregcognized subcommand \"" + sub + "\"");
    AtomSet one, two;
    int pos = 2;
    if (TSselectSet(interp, argc, argv, &pos, one) != TCL_OK) return TCL_ERROR;
    if (TSselectSet(interp, argc, argv, &pos, two) != TCL_OK) return TCL_ERROR;
    if (one.count != two.count)
        return fail(interp, "unbalanced atom count (" + std::to_string(one.count) + " vs. " +
                                std::to_string(two.count) + ")");
    PropAccess x1, x2;
    TSinitPacs(nullptr, &x1, &x2, nullptr);
    if (!TSneed(A_XYZ, one.ep, PCF_MAGICFILTER, nullptr, &x1))
        return fail(interp, "failed to obtain 3D coordinates for first set");
    if (!TSneed(A_XYZ, two.ep, PCF_MAGICFILTER, nullptr, &x2))
        return fail(interp, "failed to obtain 3D coordinates for second set");
    std::vector<double> p1, p2;
    auto next = [](ChemobjP cp, const AtomSet &set) {
        while (cp && !set.marked(cp)) cp = cp->next;
        return cp;
    };
    ChemobjP c1 = next(one.ep->a.first, one), c2 = next(two.ep->a.first, two);
    for (long k = 0; k < one.count && c1 && c2; ++k) {
        if ((c1->ok[x1.slot] & FILTER_STATUS_NONMAGIC) && (c2->ok[x2.slot] & FILTER_STATUS_NONMAGIC)) {
            for (int i = 0; i < 3; ++i) {
                p1.push_back(c1->pval[x1.slot].fv.elements[i]);
                p2.push_back(c2->pval[x2.slot].fv.elements[i]);
            }
        }
        c1 = next(c1->next, one);
        c2 = next(c2->next, two);
    }
    const int n = static_cast<int>(p1.size() / 3);
    if (rmse) {
        if (n == 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("0.0", -1));
            return TCL_OK;
        }
        double sum = 0;
        for (size_t i = 0; i < p1.size(); ++i) sum += (p1[i] - p2[i]) * (p1[i] - p2[i]);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%f", std::sqrt(sum / n));
        Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
        return TCL_OK;
    }
    Tcl_ResetResult(interp);
    if (n == 0) return TCL_OK;  // no pairs: nothing to superpose, nothing printed
    do_sippl(n, reinterpret_cast<double(*)[3]>(p1.data()), reinterpret_cast<double(*)[3]>(p2.data()), nullptr);
    return TCL_OK;
}

KVOR_MODULE_EXPORT CmdX Superpos_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("superpos", "1.0", 890154154, 2, "Molecule/Ensemble superposition command"),
    .portable = 1,
};
