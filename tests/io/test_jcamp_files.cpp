// JCAMP-DX files from public projects: every file of the peer set read, its point counts and first
// and last abscissae and ordinates against the values its header states; the same spectrum in
// four encodings; the embedded structures against RDKit; and the spectra of the files and of our
// own written files point by point against a second reader, the npm package jcampconverter.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/jcamp_fixture.h"
#include "io/mdl_fixture.h"

using namespace jcamp_test;

namespace {

// NaN equals nothing, itself included, so a field holding this value must be tested with
// std::isnan before it is compared; a test with == would be false even for it.
const double kNone = NAN;

/* One spectrum of a file and the values its header states (kNone: the header states none). */
struct Expected {
    const char *file;
    size_t records;         /* records the file gives */
    // Counts from 0. With -1 the test wants no spectrum name on any record of the file and looks
    // at none of the fields after this one.
    int record;             /* the record holding the spectrum, -1 for none */
    // A "/2" or "/3" after the name picks a further page kept under the same property. Null goes
    // only with record -1, as spectrumOf would be given it otherwise.
    const char *prop;
    long points;
    double firstx, lastx, firsty, lasty;
};

// Abscissae may fall from first to last, so lastx is often the smaller of the two. Rows that name
// the same file share one read through recordsOf.
const Expected kFiles[] = {
    {"kekule-iupac/BRUKAFFN.DX", 1, 0, "E_NMRSPECTRUM", 16384, 24038.5, 0, 2259260, kNone},
    {"kekule-iupac/BRUKPAC.DX", 1, 0, "E_NMRSPECTRUM", 16384, 24038.5, 0, 2259260, kNone},
    {"kekule-iupac/BRUKSQZ.DX", 1, 0, "E_NMRSPECTRUM", 16384, 24038.5, 0, 2259260, kNone},
    {"kekule-iupac/BRUKDIF.DX", 1, 0, "E_NMRSPECTRUM", 16384, 24038.5, 0, 2254931, kNone},
    /* NTUPLES: the real and the imaginary page, their values from the variable table */
    {"kekule-iupac/BRUKNTUP.DX", 1, 0, "E_NMRSPECTRUM", 16384, 24038.5, 0, 2254931, 1513177},
    {"kekule-iupac/BRUKNTUP.DX", 1, 0, "E_NMRSPECTRUM/2", 16384, 24038.5, 0, -6966283, -7303022},
    {"kekule-iupac/TESTNTUP.DX", 1, 0, "E_NMRSPECTRUM", 16384, 24038.5, 0, 2254931, 1513178},
    {"kekule-iupac/TESTNTUP.DX", 1, 0, "E_NMRSPECTRUM/2", 16384, 24038.5, 0, -6966283, -7303022},
    /* mass spectra: peak tables, pages of an NTUPLES block, a continuous spectrum */
    {"kekule-iupac/ISAS_MS1.DX", 1, 0, "E_MSSPECTRUM", 26, kNone, kNone, kNone, kNone},
    {"kekule-iupac/ISAS_MS2.DX", 1, 0, "E_CMSSPECTRUM", 346, 13.998, 6.999, 9953464, kNone},
    {"kekule-iupac/ISAS_MS3.DX", 1, 0, "E_MSSPECTRUM", 18, kNone, kNone, kNone, kNone},
    {"kekule-iupac/ISAS_MS3.DX", 1, 0, "E_MSSPECTRUM/2", 26, kNone, kNone, kNone, kNone},
    {"kekule-iupac/ISAS_MS3.DX", 1, 0, "E_MSSPECTRUM/3", 26, kNone, kNone, kNone, kNone},
    {"cheminfo/data/mass/ethylbenzene_ei.jdx", 1, 0, "E_MSSPECTRUM", 37, 15, 107, 141, kNone},
    /* infrared */
    {"kekule-iupac/PE1800.DX", 1, 0, "E_IRSPECTRUM", 3301, 4000, 700, 1.0160, kNone},
    {"cheminfo/data/ir/ethylbenzene.jdx", 1, 0, "E_IRSPECTRUM", 1991, 589.426, 3942.42, 0.62, kNone},
    /* NMR in link blocks: the link block's closing end line is a record of its own */
    {"kekule-iupac/MultiSpectraWithCorrelations.jdx", 2, 0, "E_NMRSPECTRUM", 16384, 4194.56005859, -594.12670898,
     -149.15119934, kNone},
    {"cheminfo/data/nmr/cytisine/1h.molecule.jdx", 5, 2, "E_NMRSPECTRUM", 65536, 4961.7528034233419021,
     354.94349194788969726, 293104, kNone},
    {"cheminfo/data/nmr/rutin/13c.jdx", 2, 0, "E_NMRSPECTRUM", 52430, 22678.792958779202309, -2573.7322937460799039,
     9.4438801170326769352e-06, kNone},
    {"cheminfo/data/nmr/jeol/1h.dx", 1, 0, "E_NMRSPECTRUM", 16384, 6037.9072694778, -1953.6127495766, 0, kNone},
    /* blocks that keep no spectrum: an NMR peak table, peak assignments beside a structure */
    {"kekule-iupac/10038695_13C.jcamp", 1, -1, nullptr, 0, kNone, kNone, kNone, kNone},
    {"kekule-iupac/ISAS_CDX.DX", 2, -1, nullptr, 0, kNone, kNone, kNone, kNone},
    {"kekule-iupac/ISAS_CDX_with_mol_correlation.DX", 2, -1, nullptr, 0, kNone, kNone, kNone, kNone},
};

std::string jcampPath(const char *rel) { return peer((std::string("jcamp-dx/") + rel).c_str()); }

/* Files read once per process. */
Records &recordsOf(const std::string &rel) {
    // Entries of a std::map stay in place when others are added, so a test can hold the returned
    // reference while it reads further files.
    static std::map<std::string, Records> cache;
    auto it = cache.find(rel);
    if (it != cache.end()) return it->second;
    // The entry exists before the read fills it, so a file that cannot be read is remembered in
    // that state and not tried again in this process.
    Records &r = cache[rel];
    coord_test::readAll(jcampPath(rel.c_str()), r);
    return r;
}

/* Header ordinates are stated more precisely than the y factor quantizes the data. */
double ordinateTolerance(const Spectrum &s, double v) { return std::max({std::fabs(s.yfactor), 1e-6 * std::fabs(v), 1e-12}); }
// Allows a hundredth of the point spacing or a billionth of the value, whichever is larger, plus
// 1e-9 for values at 0. For 16384 points from 24038.5 to 0 the step is about 1.467 and the
// tolerance about 0.0147, far too small to let a shift by one point pass.
double abscissaTolerance(const Spectrum &s, double v) {
    // There is one step fewer than there are points; with a single point the division would be by
    // zero, so the step counts as 0.
    const double step = s.points > 1 ? std::fabs(s.lastx - s.firstx) / (s.points - 1) : 0;
    return std::max(1e-2 * step, 1e-9 * std::fabs(v)) + 1e-9;  /* line abscissae are rounded in some files */
}

class JcampFiles : public ::testing::Test {
protected:
    void SetUp() override {
        setUp();
        // One file stands for the whole peer set: without it the test bodies do not run at all,
        // while another file missing on its own shows up as a failure of the test that reads it.
        if (!coord_test::exists(jcampPath("kekule-iupac/BRUKSQZ.DX"))) GTEST_SKIP() << "peer data not found";
    }
};

// Goes through kFiles row by row. The counts are asserted, since the indexing after them depends
// on them, and a failed assertion ends the whole test; the values are only expected, so one wrong
// value does not hide the rest.
TEST_F(JcampFiles, EveryFileReadsWithTheCountsAndValuesOfItsHeader) {
    for (const Expected &e : kFiles) {
        SCOPED_TRACE(std::string(e.file) + " " + (e.prop ? e.prop : "-"));
        Records &r = recordsOf(e.file);
        EXPECT_EQ(r.format, FILE_JCAMP);
        EXPECT_EQ(r.failed, 0);
        ASSERT_EQ(r.ens.size(), e.records);
        if (e.record < 0) {
            for (EnsP ep : r.ens) EXPECT_EQ(spectrumNames(ep), std::vector<std::string>{});
            continue;
        }
        Spectrum s = spectrumOf(r.ens[e.record], e.prop);
        EXPECT_EQ(s.points, e.points);
        // Must come before front() and back(), which are undefined on an empty vector.
        ASSERT_EQ(static_cast<long>(s.y.size()), e.points);
        // The NaN check has to come first: EXPECT_NEAR against NaN fails whatever the value read.
        if (!std::isnan(e.firstx)) EXPECT_NEAR(s.x.front(), e.firstx, abscissaTolerance(s, e.firstx));
        if (!std::isnan(e.lastx)) EXPECT_NEAR(s.x.back(), e.lastx, abscissaTolerance(s, e.lastx));
        if (!std::isnan(e.firsty)) EXPECT_NEAR(s.y.front(), e.firsty, ordinateTolerance(s, e.firsty));
        if (!std::isnan(e.lasty)) EXPECT_NEAR(s.y.back(), e.lasty, ordinateTolerance(s, e.lasty));
    }
}

// The first three files must give identical ordinates. The DIFDUP file holds slightly different
// numbers (its minimum is -27593239, not -27593530), so it is left out of that comparison and
// checked against the real page of the NTUPLES file instead.
TEST_F(JcampFiles, OneSpectrumInFourEncodings) {
    std::vector<Spectrum> same;
    for (const char *f : {"kekule-iupac/BRUKAFFN.DX", "kekule-iupac/BRUKPAC.DX", "kekule-iupac/BRUKSQZ.DX"}) {
        Records &r = recordsOf(f);
        ASSERT_EQ(r.ens.size(), 1u) << f;
        same.push_back(spectrumOf(r.ens[0], "E_NMRSPECTRUM"));
    }
    for (const Spectrum &s : same) {
        EXPECT_EQ(s.y, same[0].y);
        // The first spectrum is compared with itself in the line above, so this known minimum is
        // what ties the three to a value from outside. It also lies within the table, where the
        // checks of first and last points do not reach.
        EXPECT_DOUBLE_EQ(*std::min_element(s.y.begin(), s.y.end()), -27593530);
    }
    EXPECT_EQ(same[0].coding, "STD");
    EXPECT_EQ(same[2].coding, "SQZ");
    Records &dif = recordsOf("kekule-iupac/BRUKDIF.DX");
    ASSERT_EQ(dif.ens.size(), 1u);
    Spectrum d = spectrumOf(dif.ens[0], "E_NMRSPECTRUM");
    EXPECT_EQ(d.coding, "DIFDUP");
    EXPECT_DOUBLE_EQ(*std::min_element(d.y.begin(), d.y.end()), -27593239);
    // the NTUPLES file holds the same spectrum as its real page
    Records &ntup = recordsOf("kekule-iupac/BRUKNTUP.DX");
    ASSERT_EQ(ntup.ens.size(), 1u);
    EXPECT_EQ(spectrumOf(ntup.ens[0], "E_NMRSPECTRUM").y, d.y);
}

TEST_F(JcampFiles, ATableShortOfItsPointCountFailsTheRecord) {
    // the Varian file states 16385 points and holds 16384 values
    Records &r = recordsOf("cheminfo/data/nmr/varian/1h.jdx");
    EXPECT_EQ(r.ens.size(), 0u);
    EXPECT_EQ(r.failed, 1);
}

// Gives an empty string both when the property cannot be had and when its text is null. The caller
// makes sure that RDKit's formula is not empty, so neither case can pass as a match.
std::string formula(EnsP ep) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneed(E_FORMULA, ep, 0, nullptr, &pac)) return "";
    // pac.slot is filled in by TSneed, so it may be used only after that call has succeeded. The
    // ensemble is viewed as a ChemobjP to reach its property values.
    const char *s = reinterpret_cast<ChemobjP>(ep)->pval[pac.slot].s;
    return s ? s : "";
}

TEST_F(JcampFiles, EmbeddedStructuresHaveTheFormulaRdkitReads) {
    if (system("/usr/bin/python3 -c 'import rdkit' >/dev/null 2>&1") != 0) GTEST_SKIP() << "RDKit is not installed";
    struct Case {
        const char *file;
        int record;
        const char *kind; /* "cs" or "molfile": the structure RDKit is given */
    } cases[] = {{"cheminfo/data/nmr/cytisine/1h.molecule.jdx", 0, "cs"},
                 {"kekule-iupac/MultiSpectraWithCorrelations.jdx", 0, "cs"},
                 {"kekule-iupac/MultiSpectraWithCorrelations.jdx", 0, "molfile"},
                 {"kekule-iupac/ISAS_CDX.DX", 0, "cs"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.kind);
        std::string rdkit;
        // The script's lines are a kind, a blank and a formula. rfind with position 0 tests for
        // the prefix only, and if several lines have the kind the last one counts.
        for (const std::string &line :
             mdl_test::commandLines("/usr/bin/python3 " KVOR_TEST_SOURCE_DIR "/io/peer/jcamp_structures.py '" + jcampPath(c.file) + "'"))
            if (line.rfind(std::string(c.kind) + " ", 0) == 0) rdkit = line.substr(strlen(c.kind) + 1);
        // No line of this kind means the script failed or found no such structure. Without this
        // check an empty formula of ours would equal the empty string here.
        ASSERT_FALSE(rdkit.empty());
        Records &r = recordsOf(c.file);
        ASSERT_GT(r.ens.size(), static_cast<size_t>(c.record));
        EXPECT_EQ(formula(r.ens[c.record]), rdkit);
    }
}

/* ---- the second reader ---- */

/* A spectrum as jcampconverter reads it. */
struct PeerSpectrum {
    std::string type, xunits;
    // 0 means not known; expectSameSpectrum then leaves the abscissae in the peer's unit.
    double frequency = 0;
    std::vector<double> x, y;
};

/* jcampconverter, installed with npm into the build tree on first use; empty when it cannot be. */
std::string peerDirectory() {
    // The lambda runs once per process and its result is kept, a failure included, so a failed
    // installation is not tried again by each test that asks.
    static const std::string dir = []() -> std::string {
        char exe[4096];
        // readlink writes no terminating zero, so one byte is held back for the one set below.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return "";
        exe[n] = '\0';
        std::string d(exe);
        d = d.substr(0, d.rfind('/')) + "/npm-jcamp";
        if (system(("mkdir -p '" + d + "'").c_str()) != 0) return "";
        /* parallel test processes install once */
        const int lock = open((d + "/.lock").c_str(), O_CREAT | O_RDWR, 0644);
        if (lock < 0) return "";
        // Blocks until another process has finished installing. The module is looked for only
        // after this, so a process that had to wait finds it there and does not install again.
        flock(lock, LOCK_EX);
        const std::string module = d + "/node_modules/jcampconverter/dist/jcampconverter.js";
        if (access(module.c_str(), R_OK) != 0 && system("command -v npm >/dev/null 2>&1") == 0)
            system(("cd '" + d + "' && npm install --no-audit --no-fund --no-save --prefix . jcampconverter@12.5.3 "
                    ">npm.log 2>&1")
                       .c_str());
        flock(lock, LOCK_UN);
        close(lock);
        // Success is judged by the module file being readable, not by npm's exit status; this also
        // covers a module left by an earlier run.
        return access(module.c_str(), R_OK) == 0 ? d : "";
    }();
    return dir;
}

// Runs the node script and parses its output: a line "S type|units|frequency" opens a spectrum and
// the "x y" lines after it are its points. The script's messages are dropped and a failed run
// gives an empty list, so callers must check the size before they index.
std::vector<PeerSpectrum> peerRead(const std::string &path) {
    std::vector<PeerSpectrum> out;
    FILE *p = popen(("node " KVOR_TEST_SOURCE_DIR "/io/peer/jcamp_peer.mjs '" + peerDirectory() + "' '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        if (line[0] == 'S' && line[1] == ' ') {
            PeerSpectrum s;
            std::string rest(line + 2);
            // fgets keeps the newline, which would otherwise end up in the last field. For a line
            // with nothing else, npos + 1 wraps to 0 and the whole text is erased.
            rest.erase(rest.find_last_not_of("\n") + 1);
            std::vector<std::string> parts;
            std::stringstream ss(rest);
            for (std::string item; std::getline(ss, item, '|');) parts.push_back(item);
            if (parts.size() >= 3) {
                s.type = parts[0];
                s.xunits = parts[1];
                s.frequency = atof(parts[2].c_str());
            }
            /* the peer names the frequency on the first page only */
            if (s.frequency == 0 && !out.empty()) s.frequency = out.back().frequency;
            // Added before its points are read, because the point lines are appended to the last
            // spectrum in the list.
            out.push_back(s);
        } else if (!out.empty()) {
            double x, y;
            // Lines that do not begin with two numbers are passed over, so x and y always grow
            // together.
            if (sscanf(line, "%lf %lf", &x, &y) == 2) {
                out.back().x.push_back(x);
                out.back().y.push_back(y);
            }
        }
    }
    pclose(p);
    return out;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would go on.
#define REQUIRE_PEER()                                                                                             \
    if (peerDirectory().empty())                                                                                   \
    GTEST_SKIP() << "jcampconverter could not be installed with npm (no node/npm, or the registry is unreachable); " \
                    "the comparison with the second reader is skipped"

// Reduces a unit to its letters in lower case, so "HZ" and "Hz" both become "hz" and "1/CM"
// becomes "cm". The casts are needed because isalpha and tolower are undefined for negative char
// values.
std::string lazyUnits(const std::string &u) {
    std::string out;
    for (char c : u)
        if (isalpha(static_cast<unsigned char>(c))) out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

/* Our spectrum against the peer's, point by point. The peer gives NMR abscissae in ppm. */
void expectSameSpectrum(const Spectrum &ours, const PeerSpectrum &theirs, const std::string &ourUnits) {
    // Keeps the loop within both vectors. A failure here leaves this function only; the calling
    // test goes on with its next spectrum.
    ASSERT_EQ(theirs.y.size(), ours.y.size());
    // A shift in ppm times the frequency in MHz is in Hz: 10 ppm at 400 MHz is 4000 Hz. If either
    // unit is a different one or the frequency is unknown, the abscissae are compared as they are.
    const bool toHertz = lazyUnits(ourUnits) == "hz" && lazyUnits(theirs.xunits) == "ppm" && theirs.frequency > 0;
    // The x tolerance is relative to the larger end of the axis and not to each abscissa, which
    // would leave no room near 0. The 1.0 keeps it from vanishing on a very short axis.
    const double range = std::max({1.0, std::fabs(ours.x.front()), std::fabs(ours.x.back())});
    size_t bad = 0;
    for (size_t i = 0; i < ours.y.size(); ++i) {
        const double tx = toHertz ? theirs.x[i] * theirs.frequency : theirs.x[i];
        // A millionth of the larger ordinate, about 2.26 for 2259260. The share of the y factor
        // leaves a little room where both ordinates are close to 0.
        const double ytol = 1e-6 * std::max(std::fabs(theirs.y[i]), std::fabs(ours.y[i])) + 1e-9 * std::fabs(ours.yfactor);
        const double xtol = 1e-6 * range;
        if (std::fabs(ours.y[i] - theirs.y[i]) > ytol || std::fabs(ours.x[i] - tx) > xtol) {
            // Only the first three differing points are printed, as a wrong scale would otherwise
            // print thousands; the total is checked after the loop.
            if (++bad <= 3)
                ADD_FAILURE() << "point " << i << ": ours (" << ours.x[i] << ", " << ours.y[i] << ") theirs (" << tx << ", "
                              << theirs.y[i] << ")";
        }
    }
    EXPECT_EQ(bad, 0u);
}

/* Which of the peer's spectra of a file is which of ours. */
struct PeerCase {
    const char *file;
    int record;
    const char *prop;
    // Counts the spectra the peer lists for the file, from 0, which is independent of our record
    // number: the cytisine spectrum is in our record 2 but is the peer's number 1.
    int peerIndex;
};

const PeerCase kPeerCases[] = {
    {"kekule-iupac/BRUKAFFN.DX", 0, "E_NMRSPECTRUM", 0},
    {"kekule-iupac/BRUKPAC.DX", 0, "E_NMRSPECTRUM", 0},
    {"kekule-iupac/BRUKSQZ.DX", 0, "E_NMRSPECTRUM", 0},
    {"kekule-iupac/BRUKDIF.DX", 0, "E_NMRSPECTRUM", 0},
    {"kekule-iupac/BRUKNTUP.DX", 0, "E_NMRSPECTRUM", 0},
    {"kekule-iupac/BRUKNTUP.DX", 0, "E_NMRSPECTRUM/2", 1},
    {"kekule-iupac/ISAS_MS1.DX", 0, "E_MSSPECTRUM", 0},
    {"kekule-iupac/ISAS_MS2.DX", 0, "E_CMSSPECTRUM", 0},
    {"kekule-iupac/ISAS_MS3.DX", 0, "E_MSSPECTRUM/3", 2},
    {"kekule-iupac/PE1800.DX", 0, "E_IRSPECTRUM", 0},
    {"kekule-iupac/MultiSpectraWithCorrelations.jdx", 0, "E_NMRSPECTRUM", 2},
    {"cheminfo/data/ir/ethylbenzene.jdx", 0, "E_IRSPECTRUM", 0},
    {"cheminfo/data/mass/ethylbenzene_ei.jdx", 0, "E_MSSPECTRUM", 0},
    {"cheminfo/data/nmr/cytisine/1h.molecule.jdx", 2, "E_NMRSPECTRUM", 1},
    {"cheminfo/data/nmr/jeol/1h.dx", 0, "E_NMRSPECTRUM", 0},
    {"cheminfo/data/nmr/rutin/13c.jdx", 0, "E_NMRSPECTRUM", 0},
};

// Returns an empty string when the property, its slot or its XUNIT field is missing.
// expectSameSpectrum then takes the unit as not Hz and converts nothing.
std::string xunitOf(EnsP ep, const char *prop) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSgetPropertyAccess(reinterpret_cast<PropCode>(prop), &ep->e, nullptr, &pac) || pac.slot < 0) return "";
    const PropValue *f = field(reinterpret_cast<ChemobjP>(ep)->pval[pac.slot], pac.ps, "XUNIT");
    return f && f->s ? f->s : "";
}

TEST_F(JcampFiles, SpectraEqualThoseOfASecondReader) {
    REQUIRE_PEER();
    for (const PeerCase &c : kPeerCases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.prop);
        Records &r = recordsOf(c.file);
        ASSERT_GT(r.ens.size(), static_cast<size_t>(c.record));
        const std::vector<PeerSpectrum> theirs = peerRead(jcampPath(c.file));
        ASSERT_GT(theirs.size(), static_cast<size_t>(c.peerIndex));
        expectSameSpectrum(spectrumOf(r.ens[c.record], c.prop), theirs[c.peerIndex], xunitOf(r.ens[c.record], c.prop));
    }
}

/* Our own files, in each form of the ordinate table, read back by us and by the second reader. */
TEST_F(JcampFiles, WrittenFilesReadBackHereAndInTheSecondReader) {
    // The test does not use REQUIRE_PEER, since reading the files back with our own reader is
    // worth checking without the second one.
    const bool peer = !peerDirectory().empty();
    for (const char *file : {"kekule-iupac/BRUKSQZ.DX", "kekule-iupac/PE1800.DX", "kekule-iupac/ISAS_MS1.DX"}) {
        Records &r = recordsOf(file);
        ASSERT_EQ(r.ens.size(), 1u) << file;
        const std::vector<std::string> names = spectrumNames(r.ens[0]);
        ASSERT_EQ(names.size(), 1u);
        const Spectrum original = spectrumOf(r.ens[0], names[0].c_str());
        for (int compact : {0, 1, 2}) {
            SCOPED_TRACE(std::string(file) + " form " + std::to_string(compact));
            Temp out("", ".jdx");
            FileInfo *fi = TSopenFile(out.path.c_str(), "w", nullptr, 0, nullptr);
            ASSERT_NE(fi, nullptr);
            // Has to be set between opening and writing; TSwriteRecord is given no hint of its own
            // below.
            fi->writehint.compact = compact;
            ASSERT_EQ(TSwriteRecord(fi, nullptr, nullptr, r.ens[0]), 1);
            // Closed before the file is opened again by its path, so that no output is still held
            // in a buffer.
            TScloseFile(fi, 1);
            Records back;
            coord_test::readAll(out.path, back);
            ASSERT_EQ(back.ens.size(), 1u);
            const Spectrum again = spectrumOf(back.ens[0], names[0].c_str());
            ASSERT_EQ(again.y.size(), original.y.size());
            // plain numbers keep four decimals, the squeezed forms and peak tables integers in units of
            // the y factor (a factor never set counts as 1)
            const double unit = original.yfactor != 0 ? std::fabs(original.yfactor) : 1.0;
            const bool peaks = names[0] == "E_MSSPECTRUM";
            // Half a unit of the fourth decimal for plain numbers, so 0.00005 with a y factor of
            // 1, and a whole unit for values stored as integers. The comparison adds a millionth
            // of the ordinate to it.
            const double tol = compact == 0 && !peaks ? 5e-5 * unit + 1e-9 : unit;
            for (size_t i = 0; i < original.y.size(); ++i) {
                ASSERT_NEAR(again.y[i], original.y[i], tol + 1e-6 * std::fabs(original.y[i])) << i;
                // Peak abscissae may move by up to 1, those of the other spectra by a millionth of
                // their value and at least 1e-6.
                ASSERT_NEAR(again.x[i], original.x[i], peaks ? 1.0 : 1e-6 * std::max(1.0, std::fabs(original.x[i]))) << i;
            }
            if (!peer) continue;
            const std::vector<PeerSpectrum> theirs = peerRead(out.path);
            ASSERT_EQ(theirs.size(), 1u);
            // The peer is compared with what we read back and not with the original: both read the
            // same written file, so the rounding done in writing does not count as a difference.
            expectSameSpectrum(again, theirs[0], xunitOf(back.ens[0], names[0].c_str()));
        }
    }
    // Reached after our own checks have run. It marks the test as skipped to show that the second
    // half was left out; a failure recorded earlier still counts as a failure.
    if (!peer) GTEST_SKIP() << "jcampconverter could not be installed with npm: written files were read back here only";
}

}  // namespace
