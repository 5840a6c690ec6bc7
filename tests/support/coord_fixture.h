/* Test helpers for coordinate formats and bond perception: reading every record of a file or a
 * text, and a plain summary of a perceived structure (elements, charges, bonds with orders) with
 * an order-free signature for comparing with peer toolkits. */
#ifndef KVOR_TESTS_COORD_FIXTURE_H
#define KVOR_TESTS_COORD_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "io/binrec_fixture.h"
#include "kvor.h"

namespace coord_test {

inline std::string peer(const char *rel) { return std::string(KVOR_SHARED_DIR) + "/data/peers/" + rel; }
inline bool exists(const std::string &p) { return access(p.c_str(), R_OK) == 0; }

/* The whole content of a file (empty when it cannot be read). */
inline std::string fileText(const std::string &path) {
    std::string out;
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    fclose(fp);
    return out;
}

/* A temporary file with the given text, removed at the end. */
struct Temp {
    std::string path;
    explicit Temp(const std::string &text, const std::string &suffix) {
        char templ[] = "/tmp/kvorcoordXXXXXX";
        int fd = mkstemp(templ);
        close(fd);
        unlink(templ);
        path = std::string(templ) + suffix;
        FILE *fp = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
    }
    ~Temp() { unlink(path.c_str()); }
    std::string text() const { return fileText(path); }
};

/* Every record of a file: the ensembles read (owned by the caller) and how many reads failed. */
struct Records {
    std::vector<EnsP> ens;
    int failed = 0;
    int format = -1;
    ~Records() {
        for (EnsP ep : ens) TSdestroyEns(ep, nullptr);
    }
    Records() = default;
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;
};

/* Every record of a file; hint, when given, adjusts a copy of the file's read hint for the reads. */
inline void readAll(const std::string &path, Records &out, ErrorFuncP errf = nullptr, int maxrecords = 100000,
                    const std::function<void(ReadHint &)> &hint = nullptr) {
    binrec_test::initRegistry();
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, errf);
    if (!fi) {
        out.failed = -1;
        return;
    }
    out.format = fi->fmt;
    ReadHint rh = fi->readhint;
    if (hint) hint(rh);
    for (int guard = 0; guard < maxrecords && !fi->status.eof; ++guard) {
        EnsP ep = nullptr;
        const long lc = fi->status.lc;
        if (TSnextRecord(fi, errf, hint ? &rh : nullptr, nullptr, &ep, nullptr) && ep) out.ens.push_back(ep);
        else if (!fi->status.eof || fi->status.lc != lc) ++out.failed;  /* lines read: not the plain end */
    }
    TScloseFile(fi, 1);
}

/* Whether ring perception is linked: bond perception needs it. */
inline bool ringsAvailable() {
    binrec_test::initRegistry();
    EnsP ep = TScreateEns(nullptr, 0);
    PropAccess pac;
    const bool ok = ep && TSaddAtomChain(1, ep, nullptr) && TSneed(R_SIZE, ep, 0, nullptr, &pac);
    if (ep) TSdestroyEns(ep, nullptr);
    return ok;
}
#define REQUIRE_RINGS() \
    if (!coord_test::ringsAvailable()) GTEST_SKIP() << "ring perception is not linked in"

/* Output of a Python snippet run by the system's python3 with RDKit, or "" when that fails. */
inline std::string python(const std::string &script) {
    Temp f(script, ".py");
    std::string cmd = "cd /tmp && /usr/bin/python3 " + f.path + " 2>/dev/null";
    FILE *pp = popen(cmd.c_str(), "r");
    if (!pp) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pp)) > 0) out.append(buf, n);
    pclose(pp);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

/* One bond of a summary: atom positions (list order, from 0), order, type. */
struct BondRec {
    int i, j, order, type;
    bool operator<(const BondRec &o) const { return std::tie(i, j) < std::tie(o.i, o.j); }
};

struct Summary {
    std::vector<int> element;
    std::vector<int> charge;
    std::vector<BondRec> bonds; /* normal bonds, i < j, sorted */
    int links = 0;

    int order(int i, int j) const {
        if (i > j) std::swap(i, j);
        for (const BondRec &b : bonds)
            if (b.i == i && b.j == j) return b.order;
        return 0;
    }
    /* Sorted atom signatures: element, charge and the sorted (element, order) of the neighbours. */
    std::string signature() const {
        std::vector<std::string> sig(element.size());
        std::vector<std::vector<std::pair<int, int>>> nb(element.size());
        for (const BondRec &b : bonds) {
            nb[b.i].emplace_back(element[b.j], b.order);
            nb[b.j].emplace_back(element[b.i], b.order);
        }
        for (size_t a = 0; a < element.size(); ++a) {
            std::sort(nb[a].begin(), nb[a].end());
            std::ostringstream s;
            s << element[a] << (charge[a] > 0 ? "+" : "") << (charge[a] ? std::to_string(charge[a]) : "") << "(";
            for (auto &p : nb[a]) s << p.first << ":" << p.second << ",";
            s << ")";
            sig[a] = s.str();
        }
        std::sort(sig.begin(), sig.end());
        std::string out;
        for (auto &s : sig) out += s + " ";
        return out;
    }
};

inline Summary summarize(EnsP ep) {
    Summary s;
    PropAccess el, q, bt, bo;
    TSinitPacs(nullptr, &el, &q, &bt, &bo, nullptr);
    if (!TSneed(A_ELEMENT, ep, 0, nullptr, &el) || !TSneed(A_NOM_CHARGE, ep, 0, nullptr, &q)) return s;
    std::map<ChemobjP, int> index;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        index[cp] = static_cast<int>(s.element.size());
        s.element.push_back(cp->pval[el.slot].l);
        s.charge.push_back(cp->pval[q.slot].l);
    }
    if (ep->b.n == 0 || !TSneed(B_TYPE, ep, 0, nullptr, &bt) || !TSneed(B_ORDER, ep, 0, nullptr, &bo)) return s;
    for (ChemobjP cp = ep->b.first; cp; cp = cp->next) {
        auto bp = reinterpret_cast<BondP>(cp);
        if (bp->nbatoms != 2) continue;
        const int type = cp->pval[bt.slot].l;
        if (type == BTYPE_JUST_LINK) {
            ++s.links;
            continue;
        }
        if (type != BTYPE_NORMAL) continue;
        int i = index[reinterpret_cast<ChemobjP>(bp->atoms[0])], j = index[reinterpret_cast<ChemobjP>(bp->atoms[1])];
        if (i > j) std::swap(i, j);
        s.bonds.push_back({i, j, cp->pval[bo.slot].l, type});
    }
    std::sort(s.bonds.begin(), s.bonds.end());
    return s;
}

/* An XYZ text from symbols and coordinates. */
struct XyzAtom {
    const char *symbol;
    double x, y, z;
};
inline std::string xyzText(const std::vector<XyzAtom> &atoms, const char *comment = "test") {
    std::ostringstream s;
    s << atoms.size() << "\n" << comment << "\n";
    char buf[160];
    for (const XyzAtom &a : atoms) {
        snprintf(buf, sizeof buf, "%s %.5f %.5f %.5f\n", a.symbol, a.x, a.y, a.z);
        s << buf;
    }
    return s.str();
}

}  // namespace coord_test

#endif
