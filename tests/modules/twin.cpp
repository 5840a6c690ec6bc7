// A second format that recognises the files of the "probe" test format (and names its ensembles
// "twin"): of two loaded formats that claim a file, the one in the higher slot wins.
#include <cstring>

#include "kvor.h"

KVOR_MODULE_EXPORT int TScheckTwinFile(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    return l && std::strncmp(l, "PROBE ", 6) == 0;
}

KVOR_MODULE_EXPORT int TSreadTwinFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    int len = 0;
    if (!TSgetFileLine(&len, fi)) {
        fi->status.eof = 1;
        return 0;
    }
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSattachProp(E_NAME, ep, 0, errf, &pac)) return 0;
    free(ep->pval[pac.slot].s);
    ep->pval[pac.slot].s = strdup("twin");
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT FileTab twin_info = {
    .bio = {.name = const_cast<char *>("Twin"), .version = const_cast<char *>("1.0")},
    .official = const_cast<char *>("F_TWIN"),
    .recog = const_cast<char *>("twin"),
    .read_record_function = TSreadTwinFile,
    .check_function = TScheckTwinFile,
};
