// Fuzz target for the SPC spectrum format module: check, skip, read and write over the input as a file.
#include "modulefuzz.h"

#include "../FILEX/spc/spc.cpp"

namespace {
int format = -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    format = modulefuzz::install(spc_info);
    modulefuzz::define("E_MSSPECTRUM", P_COMPOUND, P_ENS,
                       "date:int spectrometer:string parameters:string procedure:string firstx:double lastx:double "
                       "xunit:string yunit:string #points:int mass:fvec signal:fvec");
    for (const char *kind : {"E_GC", "E_IRSPECTRUM", "E_UVSPECTRUM", "E_NMRSPECTRUM"})
        modulefuzz::define(kind, P_COMPOUND, P_ENS, "firstx:double lastx:double");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return modulefuzz::run(format, data, size); }
