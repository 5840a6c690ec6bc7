#include "io/jcamp_fixture.h"
using namespace jcamp_test;
TEST(Explore, Files) {
    setUp();
    const char *files[] = {"kekule-iupac/10038695_13C.jcamp", "kekule-iupac/BRUKAFFN.DX", "kekule-iupac/BRUKDIF.DX",
        "kekule-iupac/BRUKNTUP.DX", "kekule-iupac/BRUKPAC.DX", "kekule-iupac/BRUKSQZ.DX", "kekule-iupac/ISAS_CDX.DX",
        "kekule-iupac/ISAS_CDX_with_mol_correlation.DX", "kekule-iupac/ISAS_MS1.DX", "kekule-iupac/ISAS_MS2.DX",
        "kekule-iupac/ISAS_MS3.DX", "kekule-iupac/MultiSpectraWithCorrelations.jdx", "kekule-iupac/PE1800.DX",
        "kekule-iupac/TESTNTUP.DX", "cheminfo/data/ir/ethylbenzene.jdx", "cheminfo/data/mass/ethylbenzene_ei.jdx",
        "cheminfo/data/nmr/cytisine/1h.molecule.jdx", "cheminfo/data/nmr/jeol/1h.dx", "cheminfo/data/nmr/rutin/13c.jdx",
        "cheminfo/data/nmr/varian/1h.jdx"};
    for (const char *f : files) {
        Recorder rec;
        Records r;
        if (getenv("ONLY") && !strstr(f, getenv("ONLY"))) continue;
        coord_test::readAll(peer((std::string("jcamp-dx/") + f).c_str()), r, getenv("ONLY") ? TSdefaultErrorFunction() : rec.sink());
        printf("== %s format %d records %zu failed %d codes:", f, r.format, r.ens.size(), r.failed);
        for (int c : rec.codes) printf(" %d", c);
        printf("\n");
        for (size_t i = 0; i < r.ens.size(); ++i) {
            EnsP ep = r.ens[i];
            printf("  rec %zu atoms %d\n", i, ep->a.n);
            for (auto &n : spectrumNames(ep)) {
                Spectrum s = spectrumOf(ep, n.c_str());
                printf("   %s pts %ld n %zu first %g last %g xf %g yf %g coding %s page %s", n.c_str(), s.points, s.y.size(), s.firstx, s.lastx, s.xfactor, s.yfactor, s.coding.c_str(), s.page.c_str());
                if (!s.y.empty()) printf(" x0 %.9g xl %.9g y0 %.9g yl %.9g", s.x[0], s.x.back(), s.y[0], s.y.back());
                printf("\n");
            }
        }
    }
}
