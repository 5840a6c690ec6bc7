/* Definitions of the spectrum properties that JCAMP-DX blocks fill (other than the built-in UV/Vis
 * one), as a site's definition file would give them, for the JCAMP tests and fuzz target. */
#ifndef KVOR_TESTS_JCAMP_DEFS_H
#define KVOR_TESTS_JCAMP_DEFS_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvor.h"

namespace jcamp_defs {

#define KVOR_JCAMP_COMMON_FIELDS                                                                          \
    "EXPERIMENTAL:boolean ORIGIN:string AUTHOR:string DATE:int SPECTROMETER:string PARAMETERS:string " \
    "SPECIFICPARAMS:dictionary PAGE:string REFERENCE:string PURITY:double SOURCE:string PROCEDURE:string " \
    "RESOLUTION:double FIRSTX:double LASTX:double XFACTOR:double YFACTOR:double XUNIT:string YUNIT:string " \
    "#POINTS:int CODING:string "

/* Infrared and NMR spectra keep pairs (their peak tables need them), the others ordinates. */
inline const char *definitionText() {
    return "# tests Property Definition by the JCAMP tests\n"
           "NAME E_IRSPECTRUM\nVALTYPE compound\nSTRUCTURE " KVOR_JCAMP_COMMON_FIELDS "SPECTRUM:xyvec\n"
           "-----\n"
           "NAME E_NMRSPECTRUM\nVALTYPE compound\nSTRUCTURE " KVOR_JCAMP_COMMON_FIELDS "SPECTRUM:xyvec\n"
           "-----\n"
           "NAME E_MSSPECTRUM\nVALTYPE compound\nSTRUCTURE " KVOR_JCAMP_COMMON_FIELDS "MASS:fvec SIGNAL:fvec\n"
           "-----\n"
           "NAME E_CMSSPECTRUM\nVALTYPE compound\nSTRUCTURE " KVOR_JCAMP_COMMON_FIELDS "SPECTRUM:fvec\n"
           "-----\n"
           "NAME E_GC\nVALTYPE compound\nSTRUCTURE " KVOR_JCAMP_COMMON_FIELDS "SPECTRUM:fvec\n"
           "-----\n"
           "NAME E_EPRSPECTRUM\nVALTYPE compound\nSTRUCTURE " KVOR_JCAMP_COMMON_FIELDS "SPECTRUM:fvec\n";
}

/* Reads the definitions once per process; the number of definitions read. */
inline int load() {
    static int loaded = [] {
        char path[] = "/tmp/kvorjcampdefXXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return 0;
        const std::string text = definitionText();
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        const int n = written ? TSreadPropDefinitionFile(nullptr, path, 0, nullptr) : 0;
        unlink(path);
        return n;
    }();
    return loaded;
}

}  // namespace jcamp_defs

#endif
