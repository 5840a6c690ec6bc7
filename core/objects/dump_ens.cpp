/* TSdumpEns: one ensemble written as a record to a numbered dump file through the file layer.
 * The file-layer entry points are referenced weakly: without the file layer nothing is written.
 * This source declares them itself and so does not include the file-layer header. */
#include <cstdio>
#include <cstring>
#include <string>

struct kvor_ens;
struct FileInfo;
struct ErrorFunc;

extern "C" {
FileInfo *TSopenFile(const char *name, const char *mode, int a, int b, int c) __attribute__((weak));
int TScloseFile(FileInfo *fi, int release) __attribute__((weak));
int TSsetFileFormat(FileInfo *fi, int format, ErrorFunc *errf) __attribute__((weak));
int TSwriteRecord(FileInfo *fi, int flags, void *hint, kvor_ens *ep) __attribute__((weak));
int TSmarkEnsembleProperties(kvor_ens *ep);
}

int kvor_next_dump_number();

extern "C" int TSdumpEns(kvor_ens *ep, const char *name, int format) {
    if (!ep || !name) return 0;
    const int number = kvor_next_dump_number();
    std::string path(name);
    const size_t dot = path.find('.');
    const std::string tag = std::to_string(number);
    if (dot == std::string::npos) path += tag;
    else path.insert(dot, tag);
    printf("Dump file %s\n", path.c_str());
    if (!TSopenFile || !TScloseFile || !TSsetFileFormat || !TSwriteRecord) return 0;
    FileInfo *fi = TSopenFile(path.c_str(), "w", 0, 0, 0);
    if (!fi) return 0;
    int ok = TSsetFileFormat(fi, format, nullptr);
    if (ok) {
        TSmarkEnsembleProperties(ep);
        ok = TSwriteRecord(fi, 0, nullptr, ep);
    }
    TScloseFile(fi, 1);
    return ok ? 1 : 0;
}
