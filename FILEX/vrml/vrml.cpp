// VRML 1.0 scenes carried whole: a record is one scene, from a "#VRML V1.0 ascii" line up to the
// next such line or the end of the file. Reading copies the scene into a temporary file held as
// the file-valued ensemble property E_VRML and makes no atoms; writing copies that file back.
#include <cstdio>
#include <cstring>
#include <string>

#include "io/carrier.h"
#include "io/coordfmt.h"

using namespace kvorcoord;

namespace {

constexpr const char *kHeader = "#VRML V1.0 ascii";

bool sceneStart(const char *l) { return l && strncmp(l, kHeader, strlen(kHeader)) == 0; }

}  // namespace

KVOR_MODULE_EXPORT int TScheckVRMLFile(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    if (!sceneStart(l)) return 0;
    fi->fsubtype = FILE_MOLECULE_3D;
    return 1;
}

KVOR_MODULE_EXPORT int TSskipVRMLFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    return TSgenericSingleRecordFileFormatCopy(fi, errf, errlev, fcopy);
}

KVOR_MODULE_EXPORT int TSreadVRMLFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_VRML"), 1);
    if (!ps) return 0;
    std::string name;
    FILE *copy = kvorcarrier::temporaryFile(&name);
    if (!copy) return 0;
    long lines = 0;
    bool written = true;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        if (lines > 0 && sceneStart(l)) {
            if (!TSpushFileLine(l, fi, errf, len)) {
                fclose(copy);
                unlink(name.c_str());
                return 0;
            }
            break;
        }
        ++lines;
        if (fwrite(l, 1, static_cast<size_t>(len), copy) != static_cast<size_t>(len)) written = false;
    }
    if (fclose(copy) != 0) written = false;
    if (!lines || !written || !kvorcarrier::setFileProperty(ep, ps, name.c_str(), errf)) {
        unlink(name.c_str());
        if (!lines) fi->status.eof = 1;
        return 0;
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSwriteVRMLFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    return kvorcarrier::copyFileProperty(fi, errf, cp, reinterpret_cast<PropCode>("E_VRML"));
}

KVOR_MODULE_EXPORT FileTab vrml_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("VRML", "1.1", 894412800, 103, "`VRML' file format extension"),
    .official = const_cast<char *>("F_VRML"),
    .recog = const_cast<char *>("vrml,wrl"),
    .mimetype = const_cast<char *>("model/vrml"),
    .suftyp = {{const_cast<char *>("wrl"), FILE_MOLECULE}, {const_cast<char *>("vrml"), FILE_MOLECULE}},
    .skip_function = TSskipVRMLFile,
    .read_record_function = TSreadVRMLFile,
    .write_record_function = TSwriteVRMLFile,
    .check_function = TScheckVRMLFile,
    .flags = FFLAG_NOMMAP | FFLAG_NEED3D | FFLAG_SINGLERECORD,
};
