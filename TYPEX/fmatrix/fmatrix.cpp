// The value type "Floatmatrix": a matrix of float-precision values stored by rows.
#include "../common/matrix.h"

// Instantiates the shared matrix handlers for single-precision elements and registers them in the
// table that follows. Renaming the first macro argument changes the TSfloatmatrix names the table
// refers to. The element size of 4 bytes describes one matrix cell, not a row.
KVOR_MATRIX_HANDLERS(floatmatrix, FloatElements)

KVOR_MODULE_EXPORT DataType fmatrix_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Floatmatrix", "1.1", 898158370, 102, "Single-precision float matrix type extension"),
    .official = const_cast<char *>("P_FMATRIX"),
    .recog = const_cast<char *>("fmatrix,floatmatrix,rmatrix,realmatrix"),
    .cmp = TSfloatmatrixComparison,
    .dup = TSfloatmatrixDuplication,
    .def = TSfloatmatrixDefault,
    .fre = TSfloatmatrixFree,
    .strout = TSfloatmatrixStringOutput,
    .strin = TSfloatmatrixStringInput,
    .filout = TSfloatmatrixFileOutput,
    .sqlinput = TSfloatmatrixDatabaseInput,
    .xdr = TSfloatmatrixXdr,
    .pgsingle = const_cast<char *>("floatAA"),
    .pgarray = const_cast<char *>("floatAAA"),
    .elsize = 4,
    .flags = PV_MULTILINE | PV_VECTOR,
};
