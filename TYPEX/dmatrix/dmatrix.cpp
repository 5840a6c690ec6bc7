// The value type "Doublematrix": a matrix of double-precision values stored by rows.
#include "../common/matrix.h"

// Generates the TSdoublematrix handlers from the shared matrix code for double elements, and the
// table below passes them to the host. The handler names derive from the macro's first argument,
// so the two must change together; elsize is the 8 bytes of one double.
KVOR_MATRIX_HANDLERS(doublematrix, DoubleElements)

KVOR_MODULE_EXPORT DataType dmatrix_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Doublematrix", "1.0", 898158366, 103, "Double-precision float matrix type extension"),
    .official = const_cast<char *>("P_DMATRIX"),
    .recog = const_cast<char *>("dmatrix,doublematrix"),
    .cmp = TSdoublematrixComparison,
    .dup = TSdoublematrixDuplication,
    .def = TSdoublematrixDefault,
    .fre = TSdoublematrixFree,
    .strout = TSdoublematrixStringOutput,
    .strin = TSdoublematrixStringInput,
    .filout = TSdoublematrixFileOutput,
    .sqlinput = TSdoublematrixDatabaseInput,
    .xdr = TSdoublematrixXdr,
    .pgsingle = const_cast<char *>("doubleAA"),
    .pgarray = const_cast<char *>("doubleAAA"),
    .elsize = 8,
    .flags = PV_MULTILINE | PV_VECTOR,
};
