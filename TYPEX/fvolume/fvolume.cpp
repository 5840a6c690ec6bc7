// The value type "Floatvolume": a grid of single-precision values, such as an electron density
// read from a cube or STF file.
#include "../common/volume.h"

KVOR_VOLUME_HANDLERS(floatvolume, FloatElements)

KVOR_MODULE_EXPORT DataType fvolume_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Floatvolume", "1.0", 898347750, 105, "Single-precision float volume type extension"),
    .official = const_cast<char *>("P_FVOLUME"),
    .recog = const_cast<char *>("fvolume,floatvolume"),
    .cmp = TSfloatvolumeComparison,
    .dup = TSfloatvolumeDuplication,
    .def = TSfloatvolumeDefault,
    .fre = TSfloatvolumeFree,
    .strout = TSfloatvolumeStringOutput,
    .strin = TSfloatvolumeStringInput,
    .filout = TSfloatvolumeFileOutput,
    .sqlinput = TSfloatvolumeDatabaseInput,
    .xdr = TSfloatvolumeXdr,
    .query = TSfloatvolumeQuery,
    .pgsingle = const_cast<char *>("floatAAA"),
    .pgarray = const_cast<char *>("floatAAAA"),
    .elsize = 4,
    .flags = PV_MULTILINE | PV_VECTOR,
};
