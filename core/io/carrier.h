/* Helpers of the carrier formats (GIF, VRML), which keep a whole file as a file-valued ensemble
 * property: a fresh temporary file for a copy, the property set from a file name, and the held
 * file copied back to an output. Not part of the public interface. */
#ifndef KVOR_CARRIER_H
#define KVOR_CARRIER_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvor.h"

namespace kvorcarrier {

/* A new empty file named "wb..." in the system's temporary directory, open for writing; its name
 * in *name. Removed at exit unless removed before. Null when it cannot be made. */
inline FILE *temporaryFile(std::string *name) {
    std::string templ = std::string(TSgetCurrentTmpDir()) + "/wbXXXXXX";
    int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "w");
    if (!fp) {
        close(fd);
        unlink(templ.c_str());
        return nullptr;
    }
    TSregisterTmpFile(templ.c_str());
    *name = templ;
    return fp;
}

/* Sets the file-valued ensemble property of the definition to the temporary file of that name.
 * The value takes a link of its own to a temporary file (removed with the value); the name given
 * is then removed. */
inline bool setFileProperty(EnsP ep, PropStaticP ps, const char *name, ErrorFuncP errf) {
    PropValue v{};
    if (!TSdecodePropString(&v, name, ps, 0, errf)) return false;
    PropAccess pac;
    TSinitPac(&pac, errf);
    const int ok = TSensProp(static_cast<PropCode>(ps->pid), ep, &v, errf, &pac);
    TSfreePropValue(&v, ps->pvtype, errf);
    if (!ok) return false;
    const char *held = reinterpret_cast<ChemobjP>(ep)->pval[pac.slot].f.name;
    if (held && strcmp(held, name) != 0) unlink(name);
    return true;
}

/* Copies the whole file of the file-valued property of the ensemble that owns cp to the output,
 * leaving the held file at its former position; the lines copied go to status.lc and a success
 * counts one record. */
inline int copyFileProperty(FileInfo *fi, ErrorFuncP errf, ChemobjP cp, PropCode pid) {
    if (!fi || !fi->fp || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!ep || !TSneed(pid, ep, 0, errf, &pac)) return 0;
    PropValue *v = &reinterpret_cast<ChemobjP>(ep)->pval[pac.slot];
    if (!TSensureFileIsOpened(v) || !v->f.info || !v->f.info->fp) return 0;
    FILE *in = v->f.info->fp;
    const long at = ftell(in);
    rewind(in);
    long lines = 0;
    const int ok = TScopyFile(in, fi->fp, 0, &lines);
    if (at >= 0) fseek(in, at, SEEK_SET);
    fi->status.lc += lines;
    if (!ok) return 0;
    fi->status.rc++;
    return 1;
}

}  // namespace kvorcarrier

#endif
