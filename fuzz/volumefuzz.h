// Shared set-up of the volume fuzz targets: the grid value-type modules compiled in and entered in
// the type table as `typex load` would, and the volume property defined with the float volume type.
#ifndef KVOR_FUZZ_VOLUMEFUZZ_H
#define KVOR_FUZZ_VOLUMEFUZZ_H

#include <cstdio>
#include <cstring>

#include "../TYPEX/bvolume/bvolume.cpp"
#include "../TYPEX/coorvec/coorvec.cpp"
#include "../TYPEX/dmatrix/dmatrix.cpp"
#include "../TYPEX/fmatrix/fmatrix.cpp"
#include "../TYPEX/fvolume/fvolume.cpp"

namespace volumefuzz {

// The table slot of a module record, entered once.
inline int enter(DataType *record) {
    int slot = TSfindFreeTypeExtensionSlot();
    if (slot < 0) return -1;
    TSinitTypeExtension(&pvtab[slot]);
    TScopyTypeExtension(&pvtab[slot], record);
    return slot;
}

// The format table slot of a format module record, entered once per record.
inline int enterFormat(FileTab *record) {
    int slot = TSfindFreeFileExtensionSlot();
    if (slot < 0) return -1;
    TSinitFileExtension(&filetab[slot]);
    TScopyFileExtension(&filetab[slot], record);
    return slot;
}

struct Types {
    int fvolume, bvolume, coorvec, fmatrix, dmatrix;
};

inline const Types &init() {
    static Types t = [] {
        TSinitPropDatabase(&globcontrol.prop_db, propdata);
        TSinitPropAliasList(&globcontrol.alias);
        Types r{enter(&fvolume_info), enter(&bvolume_info), enter(&coorvec_info), enter(&fmatrix_info),
                enter(&dmatrix_info)};
        static const char def[] = "# Property Definition\nNAME E_VOLUME\nVALTYPE fvolume\nATTACHMENT ens\n";
        if (FILE *fp = fmemopen(const_cast<char *>(def), sizeof def - 1, "r")) {
            TSreadPropDefinitionFile(fp, "E_VOLUME.prp", 0, nullptr);
            fclose(fp);
        }
        return r;
    }();
    return t;
}

}  // namespace volumefuzz

#endif
