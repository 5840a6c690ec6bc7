// The value type "Bytevolume": a grid of signed 8-bit values, for coarse or classified grids.
#include "../common/volume.h"

// Supplies the TSbytevolume handlers whose addresses fill the bvolume_info table, which holds only
// data and no logic of its own. The expansion must stay above the table, and its first argument
// must match the middle of those handler names, or the initialisers name undeclared functions and
// compilation stops.
KVOR_VOLUME_HANDLERS(bytevolume, ByteElements)

KVOR_MODULE_EXPORT DataType bvolume_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Bytevolume", "1.0", 898348071, 104, "Byte volume type extension"),
    .official = const_cast<char *>("P_BVOLUME"),
    .recog = const_cast<char *>("bytevolume,bvolume,charvolume,cvolume"),
    .cmp = TSbytevolumeComparison,
    .dup = TSbytevolumeDuplication,
    .def = TSbytevolumeDefault,
    .fre = TSbytevolumeFree,
    .strout = TSbytevolumeStringOutput,
    .strin = TSbytevolumeStringInput,
    .filout = TSbytevolumeFileOutput,
    .sqlinput = TSbytevolumeDatabaseInput,
    .xdr = TSbytevolumeXdr,
    .query = TSbytevolumeQuery,
    .pgsingle = const_cast<char *>("charAAA"),
    .pgarray = const_cast<char *>("charAAAA"),
    .elsize = 1,
    .flags = PV_MULTILINE | PV_VECTOR,
};
