// Bond perception from coordinates and reading of PDB and XYZ files.
//
// BM_PerceiveLigands: the 13,997 PDB ligands of the shared peer data (3D, no hydrogens; SD file
// KVOR_BENCH_LIGANDS, default the peer copy) as bare atoms with coordinates; each iteration
// perceives the bonds of one batch (ensemble building and destruction are not timed). The counter
// "same_bonds_pct" gives the share of molecules whose perceived connectivity equals the bonds the
// file lists. BM_ReadPdb / BM_ReadXyz read whole peer files through the file layer (open, read
// every record with bond perception, close). bench/coords_vs_peers.py runs this beside Open
// Babel and RDKit.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kvor.h"

namespace {

// Measures bond perception on bare atoms and the reading of whole structure files. ligands()
// parses the SD file once into Ligand records, build() turns a record into an ensemble without
// bonds, TSgetConnectivity adds them under the clock, and sameBonds() compares the outcome with
// the file's own list. That comparison works because atoms keep the file's order from parsing to
// scoring. readFile() is a separate path through the file layer; both paths call init() first,
// since the property tables must exist before ensembles are made.
struct Ligand {
    std::vector<std::string> symbols;
    // Three floats per atom, so atom i starts at index 3 * i.
    std::vector<float> xyz;
    // Zero-based atom positions with the smaller one first, so a bond has one spelling whichever
    // way round it was written.
    std::set<std::pair<int, int>> bonds;
};

std::string sharedPeer(const char *rel) { return std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/" + rel; }

std::vector<Ligand> &ligands() {
    static std::vector<Ligand> all = [] {
        std::vector<Ligand> out;
        const char *env = getenv("KVOR_BENCH_LIGANDS");
        const std::string path = env ? env : sharedPeer("openbabel/pdb_ligands_13997.sdf.gz");
        gzFile gz = gzopen(path.c_str(), "rb");
        if (!gz) return out;
        char line[512];
        std::vector<std::string> block;
        // Turns the collected lines into a Ligand. A record that is too short or malformed is left
        // out by an early return, before anything reaches the result.
        auto flush = [&]() {
            if (block.size() < 4) return;
            const std::string &counts = block[3];
            const int na = atoi(counts.substr(0, 3).c_str()), nb = atoi(counts.substr(3, 3).c_str());
            // Three header lines and the counts line come before the tables: 20 atoms and 21 bonds
            // need at least 45 lines.
            if (na <= 0 || static_cast<int>(block.size()) < 4 + na + nb) return;
            Ligand l;
            for (int i = 0; i < na; ++i) {
                const std::string &a = block[4 + i];
                // Coordinates fill columns 0 to 29 and the symbol columns 31 to 33, so a shorter
                // line cannot hold both.
                if (a.size() < 34) return;
                for (int k = 0; k < 3; ++k) l.xyz.push_back(static_cast<float>(atof(a.substr(10 * k, 10).c_str())));
                std::string s = a.substr(31, 3);
                s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
                l.symbols.push_back(s);
            }
            for (int i = 0; i < nb; ++i) {
                const std::string &b = block[4 + na + i];
                // The file counts atoms from 1: a bond written as 3 and 1 becomes 2 and 0, then is
                // stored as (0, 2).
                int x = atoi(b.substr(0, 3).c_str()) - 1, y = atoi(b.substr(3, 3).c_str()) - 1;
                if (x > y) std::swap(x, y);
                l.bonds.insert({x, y});
            }
            out.push_back(std::move(l));
        };
        while (gzgets(gz, line, sizeof line)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            if (s == "$$$$") {
                flush();
                // Cleared even when flush() rejected the record, so its lines cannot run into the
                // next one.
                block.clear();
            } else {
                block.push_back(s);
            }
        }
        gzclose(gz);
        return out;
    }();
    return all;
}

EnsP build(const Ligand &l) {
    EnsP ep = TScreateEns(nullptr, 0);
    PropAccess sym, xyz;
    if (!TSaddAtomChain(static_cast<int>(l.symbols.size()), ep, nullptr) ||
        !TSattachProp(A_SYMBOL, ep, 0, nullptr, &sym) || !TSattachProp(A_XYZ, ep, 1, nullptr, &xyz))
        return ep;
    size_t i = 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next, ++i) {
        // strncpy adds no terminator when the symbol fills all 8 bytes; clearing first also leaves
        // no old bytes behind a short one.
        memset(cp->pval[sym.slot].ss, 0, 8);
        strncpy(cp->pval[sym.slot].ss, l.symbols[i].c_str(), 8);
        // The vector must have room for three floats before memcpy writes into it.
        TSresizePropArray(&cp->pval[xyz.slot], 3, P_FVEC, nullptr);
        memcpy(cp->pval[xyz.slot].fv.elements, &l.xyz[3 * i], 3 * sizeof(float));
    }
    TSsetEnsPropsValid(ep);
    return ep;
}

bool sameBonds(EnsP ep, const Ligand &l) {
    PropAccess bt;
    std::set<std::pair<int, int>> got;
    // An ensemble without bonds skips the request for B_TYPE; the bond loop below then never reads
    // bt, and the result is true only for a ligand that lists no bonds.
    if (ep->b.n && !TSneed(B_TYPE, ep, 0, nullptr, &bt)) return false;
    int idx = 0;
    // Numbers the atoms in list order, which lets the bond loop turn atom pointers into the
    // positions used in Ligand::bonds.
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) cp->scratch.l = idx++;
    for (ChemobjP cp = ep->b.first; cp; cp = cp->next) {
        auto bp = reinterpret_cast<BondP>(cp);
        if (bp->nbatoms != 2 || cp->pval[bt.slot].l != BTYPE_NORMAL) continue;
        int x = bp->atoms[0]->scratch.l, y = bp->atoms[1]->scratch.l;
        if (x > y) std::swap(x, y);
        got.insert({x, y});
    }
    // Compares connectivity alone: bond orders take no part, and one missing or extra bond makes
    // the molecule differ.
    return got == l.bonds;
}

void init() {
    static bool done = false;
    if (done) return;
    done = true;
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
}

void BM_PerceiveLigands(benchmark::State &state) {
    init();
    auto &all = ligands();
    if (all.empty()) {
        state.SkipWithError("ligand file missing");
        return;
    }
    const size_t count = std::min(all.size(), static_cast<size_t>(state.range(0)));
    const size_t batch = 1000;
    size_t next = 0, done = 0, same = 0, failed = 0;
    std::vector<EnsP> ens;
    for (auto _ : state) {
        state.PauseTiming();
        ens.clear();
        const size_t start = next;
        // The index wraps at count. With 13,997 ligands the last of the 14 batches takes 13000 to
        // 13996 and then 0, 1 and 2 again.
        for (size_t k = 0; k < batch; ++k) ens.push_back(build(all[(start + k) % count]));
        state.ResumeTiming();
        for (EnsP ep : ens) failed += TSgetConnectivity(ep, 0, nullptr) ? 0 : 1;
        state.PauseTiming();
        // Scoring and destruction run with the clock stopped. Molecules whose perception failed
        // are scored too, so they stay in the percentage's denominator.
        for (size_t k = 0; k < batch; ++k) {
            same += sameBonds(ens[k], all[(start + k) % count]);
            TSdestroyEns(ens[k], nullptr);
        }
        next = (start + batch) % count;
        done += batch;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(done));
    state.counters["same_bonds_pct"] = done ? 100.0 * static_cast<double>(same) / static_cast<double>(done) : 0;
    state.counters["failed"] = static_cast<double>(failed);
}
// The iteration count is fixed because 14 batches of 1000 are just enough to visit the whole set.
BENCHMARK(BM_PerceiveLigands)->Arg(14000)->Unit(benchmark::kMillisecond)->Iterations(14);

void readFile(benchmark::State &state, const char *rel) {
    init();
    const std::string path = sharedPeer(rel);
    long atoms = 0;
    for (auto _ : state) {
        FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
        if (!fi) {
            state.SkipWithError("file missing");
            // SkipWithError does not leave the loop by itself, so the return is needed.
            return;
        }
        while (!fi->status.eof) {
            EnsP ep = nullptr;
            // A failed read ends this pass over the file, and the atoms read so far still count.
            if (!TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr)) break;
            atoms += ep->a.n;
            TSdestroyEns(ep, nullptr);
        }
        TScloseFile(fi, 1);
    }
    state.counters["atoms_per_s"] = benchmark::Counter(static_cast<double>(atoms), benchmark::Counter::kIsRate);
}

void BM_ReadPdb_2FVD(benchmark::State &state) { readFile(state, "rdkit/Code/GraphMol/FileParsers/test_data/2FVD.pdb"); }
BENCHMARK(BM_ReadPdb_2FVD)->Unit(benchmark::kMillisecond);
void BM_ReadPdb_1CRN(benchmark::State &state) { readFile(state, "openbabel-test-set/original/1crn.pdb"); }
BENCHMARK(BM_ReadPdb_1CRN)->Unit(benchmark::kMillisecond);
void BM_ReadXyz_Buckyball(benchmark::State &state) { readFile(state, "openbabel-test-set/original/buckyball.xyz"); }
BENCHMARK(BM_ReadXyz_Buckyball)->Unit(benchmark::kMillisecond);

}  // namespace
