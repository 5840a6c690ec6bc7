/* Helpers for the MDL format tests: reading every record of a file, a per-record summary in the
 * layout of tests/io/peer/sd_summary.py, and running that script with the system's RDKit. */
#ifndef KVOR_TESTS_MDL_FIXTURE_H
#define KVOR_TESTS_MDL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "io/filelayer_fixture.h"
#include "kvor.h"

namespace mdl_test {

using filelayer_test::Recorder;

inline bool havePeerPython() {
    return system("/usr/bin/python3 -c 'import rdkit' >/dev/null 2>&1") == 0;
}

/* Output lines of a command. */
inline std::vector<std::string> commandLines(const std::string &cmd) {
    std::vector<std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string cur;
    int c;
    while ((c = fgetc(p)) != EOF) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    pclose(p);
    return out;
}

/* The item names of a summary line. */
inline std::set<std::string> itemNames(const std::string &line) {
    std::set<std::string> out;
    size_t bar = 0;
    for (int i = 0; i < 4 && bar != std::string::npos; ++i) bar = line.find('|', bar + 1);
    if (bar == std::string::npos) return out;
    size_t pos = bar + 1;
    while (pos < line.size()) {
        size_t eq = line.find('=', pos);
        if (eq == std::string::npos) break;
        out.insert(line.substr(pos, eq - pos));
        size_t semi = line.find(';', eq);
        pos = semi == std::string::npos ? line.size() : semi + 1;
    }
    return out;
}

inline std::vector<std::string> rdkitSummary(const std::string &path) {
    return commandLines("/usr/bin/python3 " KVOR_TEST_SOURCE_DIR "/io/peer/sd_summary.py '" + path + "'");
}

inline int intProp(EnsP ep, ChemobjP cp, PropCode pid) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneedValid(pid, ep, nullptr, &pac)) return 0;
    return cp->pval[pac.slot].l;
}

/* Electrons of an A_RADICAL value, as RDKit counts them. */
inline int radicalElectrons(int r) { return r == 2 ? 1 : (r == 1 || r == 3) ? 2 : 0; }

/* The SD items of an ensemble: original item name to value (multi-line values tab-joined). Items
 * stored in built-in definitions (NAME goes to E_NAME) are taken only when named in wanted, since
 * such a definition keeps the item name of the first file for the whole process. */
inline std::map<std::string, std::string> items(EnsP ep, const std::set<std::string> &wanted = {}) {
    std::map<std::string, std::string> out;
    ControlP ctl = &ep->e;
    for (unsigned s = 0; s < ctl->status.pvslot_alloc; ++s) {
        PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || !(pd.status & PD_VALID) || !pd.ref->porigname || !*pd.ref->porigname) continue;
        const char *name = pd.ref->porigname;
        if (!(pd.ref->pflags & PFLAG_SYNTHETIC) && !wanted.count(name)) continue;
        if (pd.ref->pvtype != P_STRING) continue;
        const char *v = reinterpret_cast<ChemobjP>(ep)->pval[s].s;
        out[name] = v ? v : "";
    }
    return out;
}

/* The summary line of an ensemble (see sd_summary.py). */
inline std::string summary(EnsP ep, const std::set<std::string> &wanted = {}) {
    std::string charges, isotopes, radicals;
    PropAccess chg, iso, rad;
    TSinitPacs(nullptr, &chg, &iso, &rad, nullptr);
    bool hc = TSneedValid(A_NOM_CHARGE, ep, nullptr, &chg), hi = TSneedValid(A_ISOTOPE, ep, nullptr, &iso),
         hr = TSneedValid(A_RADICAL, ep, nullptr, &rad);
    int i = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        ++i;
        auto add = [&](std::string &s, int v) {
            if (!v) return;
            if (!s.empty()) s += ",";
            s += std::to_string(i) + ":" + std::to_string(v);
        };
        if (hc) add(charges, a->pval[chg.slot].l);
        if (hi) add(isotopes, a->pval[iso.slot].l);
        if (hr) add(radicals, radicalElectrons(a->pval[rad.slot].l));
    }
    std::string props;
    for (auto &[k, v] : items(ep, wanted)) {
        if (!props.empty()) props += ";";
        props += k + "=" + v;
    }
    return std::to_string(ep->a.n) + " " + std::to_string(ep->b.n) + "|" + charges + "|" + isotopes + "|" + radicals +
           "|" + props;
}

/* Every record of a file through the record loop; fn sees each ensemble (then destroyed). */
template <class Fn>
int readAll(const std::string &path, Recorder &rec, Fn fn, ReadHint *rh = nullptr, int *failures = nullptr) {
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, rec.sink());
    if (!fi) return -1;
    int n = 0;
    for (int guard = 0; guard < 2000000; ++guard) {
        EnsP ep = nullptr;
        size_t before = rec.codes.size();
        if (!TSnextRecord(fi, rec.sink(), rh, nullptr, &ep, nullptr)) {
            bool end = fi->status.eor == EOR_DATASET || (rec.codes.size() > before && rec.codes.back() == 26);
            if (end) break;
            if (failures) ++*failures;
            continue;
        }
        ++n;
        fn(ep);
        if (ep) TSdestroyEns(ep, nullptr);
    }
    TScloseFile(fi, 1);
    return n;
}

}  // namespace mdl_test

#endif
