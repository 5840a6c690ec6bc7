/* Helpers for the JCAMP-DX tests: the spectrum definitions, files over texts, reading every
 * record of a file, and the spectra of an ensemble as plain arrays. */
#ifndef KVOR_TESTS_JCAMP_FIXTURE_H
#define KVOR_TESTS_JCAMP_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "support/coord_fixture.h"
#include "support/jcamp_defs.h"

namespace jcamp_test {

using binrec_test::Recorder;
using coord_test::peer;
using coord_test::Records;
using coord_test::Temp;

inline void setUp() {
    binrec_test::initRegistry();
    jcamp_defs::load();
}

/* One spectrum value as arrays: abscissae (from the pairs, or the grid of a float vector) and
 * ordinates; for a mass spectrum the masses and signals. */
struct Spectrum {
    std::string name;
    long points = 0;
    double firstx = 0, lastx = 0, xfactor = 1, yfactor = 1;
    std::string coding, page;
    std::vector<double> x, y;
    bool pairs = false;
};

inline const PropValue *field(const PropValue &v, PropStaticP ps, const char *name, int *type = nullptr) {
    const int idx = TSgetNamedFieldIndex(ps, name);
    if (idx < 0 || !v.c.fields) return nullptr;
    if (type) *type = ps->cpdinfo.field_types[idx];
    return &v.c.fields[idx];
}

inline Spectrum spectrumOf(EnsP ep, const char *name) {
    Spectrum s;
    s.name = name;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSgetPropertyAccess(reinterpret_cast<PropCode>(name), &ep->e, nullptr, &pac) || pac.slot < 0) return s;
    const PropValue &v = reinterpret_cast<ChemobjP>(ep)->pval[pac.slot];
    auto num = [&](const char *f) {
        int t = 0;
        const PropValue *p = field(v, pac.ps, f, &t);
        return !p ? 0.0 : (t == P_DOUBLE || t == P_FLOAT) ? p->d : static_cast<double>(p->l);
    };
    auto text = [&](const char *f) {
        const PropValue *p = field(v, pac.ps, f);
        return p && p->s ? std::string(p->s) : std::string();
    };
    s.points = static_cast<long>(num("#POINTS"));
    s.firstx = num("FIRSTX");
    s.lastx = num("LASTX");
    s.xfactor = num("XFACTOR");
    s.yfactor = num("YFACTOR");
    s.coding = text("CODING");
    s.page = text("PAGE");
    int type = 0;
    if (const PropValue *sp = field(v, pac.ps, "SPECTRUM", &type)) {
        if (type == P_XYVEC) {
            s.pairs = true;
            for (uint32_t i = 0; i < sp->xy.size; ++i) {
                s.x.push_back(sp->xy.elements[i].x);
                s.y.push_back(sp->xy.elements[i].y);
            }
        } else if (type == P_FVEC) {
            const uint32_t n = sp->fv.size;
            for (uint32_t i = 0; i < n; ++i) {
                s.x.push_back(n > 1 ? s.firstx + (s.lastx - s.firstx) * i / (n - 1) : s.firstx);
                s.y.push_back(sp->fv.elements[i]);
            }
        }
    }
    const PropValue *mass = field(v, pac.ps, "MASS"), *signal = field(v, pac.ps, "SIGNAL");
    if (mass && signal) {
        s.pairs = true;
        for (uint32_t i = 0; i < mass->fv.size && i < signal->fv.size; ++i) {
            s.x.push_back(mass->fv.elements[i]);
            s.y.push_back(signal->fv.elements[i]);
        }
    }
    return s;
}

/* Names of the spectrum values of an ensemble (base instances and pages), in slot order. */
inline std::vector<std::string> spectrumNames(EnsP ep) {
    std::vector<std::string> out;
    ControlP ctl = &ep->e;
    for (unsigned i = 0; i < ctl->status.pvslot_alloc; ++i) {
        PropStaticP ps = ctl->propdesc[i].ref;
        if (ps && ps->pvtype == P_COMPOUND && ps->bio.name && TSgetNamedFieldIndex(ps, "#POINTS") >= 0)
            out.emplace_back(ps->bio.name);
    }
    return out;
}

}  // namespace jcamp_test

#endif
