// A format whose functions are exported under the other standard name forms of its biography name
// "probe": TSskipProbeFile (first letter raised), TSreadProbe (capitalised, no "File"), probe_write
// (<format>_<verb>), check_probe (<verb>_<format>), TSinitprobeFile and TScloseProbe. A file of the
// format is a line "PROBE <name>" per record. The reader names each ensemble "<name> <n>" with n
// the number of times the init function ran; the close function ends written files with "END".
#include <cstdio>
#include <cstring>
#include <string>

#include "kvor.h"

namespace {
int inits = 0;
}

KVOR_MODULE_EXPORT int check_probe(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    return l && std::strncmp(l, "PROBE ", 6) == 0;
}

KVOR_MODULE_EXPORT int TSinitprobeFile(FileInfo *, ErrorFuncP) {
    ++inits;
    return 1;
}

KVOR_MODULE_EXPORT int TScloseProbe(FileInfo *fi, ErrorFuncP errf, WriteHint *) {
    if (fi->fp && fi->status.rc > 1) TSwriteFileLine("END\n", fi, 1, errf);
    return 1;
}

KVOR_MODULE_EXPORT int TSskipProbeFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *) {
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l || std::strncmp(l, "PROBE ", 6) != 0) return errlev ? TSerror(errf, 26) : 0;
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSreadProbe(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l || std::strncmp(l, "PROBE ", 6) != 0) {
        fi->status.eof = 1;
        return 0;
    }
    std::string name(l + 6);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    name += " " + std::to_string(inits);
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSattachProp(E_NAME, ep, 0, errf, &pac)) return 0;
    free(ep->pval[pac.slot].s);
    ep->pval[pac.slot].s = strdup(name.c_str());
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int probe_write(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSneed(E_NAME, ep, 0, errf, &pac)) return 0;
    const char *name = ep->pval[pac.slot].s ? ep->pval[pac.slot].s : "";
    std::string line = std::string("PROBE ") + name + "\n";
    if (!TSwriteFileLine(line.c_str(), fi, 0, errf)) return 0;
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab probe_info = {
    .bio = {.name = const_cast<char *>("probe"), .version = const_cast<char *>("1.0"), .regid = 140},
    .official = const_cast<char *>("F_PROBE"),
    .recog = const_cast<char *>("probe,prb"),
    .mimetype = const_cast<char *>("chemical/x-probe"),
    .suftyp = {{const_cast<char *>("prb"), FILE_MOLECULE}, {const_cast<char *>("probe"), FILE_SPECTRUM}},
    .skip_function = TSskipProbeFile,
    .read_record_function = TSreadProbe,
    .write_record_function = probe_write,
    .check_function = check_probe,
    .close_function = TScloseProbe,
    .init_function = TSinitprobeFile,
    .flags = FFLAG_NOMMAP | FFLAG_SINGLERECORD,
};
