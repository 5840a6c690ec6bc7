// Shared set-up of the fuzz targets of the system's own text formats: the definitions that RVL
// blocks look up (spectra, reaction values), made afresh after each input puts the registry back.
#ifndef KVOR_FUZZ_TEXTFUZZ_H
#define KVOR_FUZZ_TEXTFUZZ_H

#include "coordfuzz.h"
#include "registry_reset.h"

namespace textfuzz {

inline void defineOne(const char *name, PropValueType type, PropAttachment cls, const char *structure = nullptr) {
    PropStaticP ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 1, nullptr);
    if (!ps) return;
    ps->pvtype = type;
    ps->pattach = cls;
    if (structure) {
        strrpl(&ps->structure, structure);
        TSscanPropDefinitionCompoundStructure(ps, nullptr);
        ps->pflags |= PFLAG_MULTI;
    }
}

inline void definitions() {
    defineOne("E_IRSPECTRUM", P_COMPOUND, P_ENS,
              "spectrum:xyvec #points:int xfactor:double yfactor:double reference:string procedure:string "
              "spectrometer:string yunit:string purity:double firstx:double lastx:double");
    defineOne("E_MSSPECTRUM", P_COMPOUND, P_ENS,
              "experimental:int mass:floatvec signal:floatvec #points:int yunit:string xunit:string "
              "xfactor:double yfactor:double firstx:double lastx:double");
    for (const char *x : {"X_NUMBER", "X_LEVEL", "X_RULE_NUMBER"}) defineOne(x, P_INT, P_REACTION);
    for (const char *x : {"X_REAGENT_NUMBERS", "X_PRODUCT_NUMBERS"}) defineOne(x, P_SVEC, P_REACTION);
}

inline int definitionCount() {
    int n = 0;
    for (PropStaticP p = globcontrol.prop_db.pdatafirst; p; p = p->next) ++n;
    return n;
}

/* The registry as the targets start from: the built-in definitions and the ones above. After an
 * input that made definitions (declarations, embedded definitions) it is built afresh. */
inline void prepare() {
    static int baseline = -1;
    if (baseline >= 0 && definitionCount() == baseline) return;
    if (baseline >= 0) fuzz_reset_registry();
    definitions();
    baseline = definitionCount();
}

/* One input through a format: check, skip and read (coordfuzz::run). */
inline int run(FileFormat fmt, const uint8_t *data, size_t size) {
    prepare();
    coordfuzz::run(fmt, data, size);
    return 0;
}

}  // namespace textfuzz

#endif
