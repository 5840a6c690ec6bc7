// Shared body of the coordinate-format fuzz targets: the input is the text of a file; it is
// recognised by the format's check, skipped record by record, read record by record (every read
// structure written back out), on memory files. Nothing may crash, hang or leak.
#ifndef KVOR_FUZZ_COORDFUZZ_H
#define KVOR_FUZZ_COORDFUZZ_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvor.h"

namespace coordfuzz {

inline FILE *memoryFile(const uint8_t *data, size_t size) {
    int fd = memfd_create("coordfuzz", 0);
    if (fd < 0) return nullptr;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return nullptr;
    }
    lseek(fd, 0, SEEK_SET);
    FILE *fp = fdopen(fd, "r+");
    if (!fp) close(fd);
    return fp;
}

inline FileInfo *handle(FILE *fp, FileFormat fmt, const char *mode) {
    FileInfo *fi = TSnewFileInfo(0);
    if (!fi) return nullptr;
    fi->fp = fp;
    fi->fmt = fmt;
    fi->name = strdup("memory");
    strcpy(fi->openmode, mode);
    fi->readable = mode[0] == 'r';
    fi->writable = mode[0] == 'w';
    fi->flags |= mode[0] == 'r' ? FILEFLAG_READABLE : FILEFLAG_WRITEABLE;
    return fi;
}

inline void release(FileInfo *fi) {
    if (!fi) return;
    if (fi->fp) fclose(fi->fp);
    fi->fp = nullptr;
    /* the copy the check and the line reader keep of a stream they cannot reposition */
    TSflushReadAheadBuffer(fi);
    TSdestroyFileInfo(fi);
}

inline void init() {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
}

inline int run(FileFormat fmt, const uint8_t *data, size_t size) {
    const FileTab &t = filetab[fmt];
    if (FILE *fp = memoryFile(data, size)) {
        FileInfo *fi = handle(fp, fmt, "r");
        if (fi && t.check_function) t.check_function(fi);
        release(fi);
    }
    if (FILE *fp = memoryFile(data, size)) {
        FileInfo *fi = handle(fp, fmt, "r");
        for (int i = 0; fi && i < 200 && !fi->status.eof; ++i) {
            const long lc = fi->status.lc;
            if (!t.skip_function(fi, nullptr, 0, nullptr) && fi->status.lc == lc) break;
        }
        release(fi);
    }
    FILE *fp = memoryFile(data, size);
    FILE *out = fopen("/dev/null", "w");
    FileInfo *fi = fp ? handle(fp, fmt, "r") : nullptr;
    FileInfo *fo = out ? handle(out, fmt, "w") : nullptr;
    for (int i = 0; fi && fo && i < 200 && !fi->status.eof; ++i) {
        EnsP ep = TScreateEns(nullptr, 0);
        if (!ep) break;
        const long lc = fi->status.lc;
        ReadHint rh = fi->readhint;
        rh.readscope = (i & 1) ? READ_MOL : READ_ENS;
        /* formats that read reactions also read into an ensemble of a reaction */
        const bool reaction = (t.flags & FFLAG_CANREACTION) && i % 3 == 2 && TSlinkEnsToReaction(ep, nullptr, nullptr);
        if (reaction) rh.readscope = READ_REAC;
        const int ok = t.read_record_function(fi, nullptr, &rh, ep);
        if (ok && t.write_record_function)
            t.write_record_function(fo, nullptr, &fo->writehint, reinterpret_cast<ChemobjP>(ep));
        ReactionP rp = ep->R ? reinterpret_cast<ReactionP>(ep->R->father) : nullptr;
        TSdestroyEns(ep, nullptr);
        if (rp) TSdestroyReaction(rp, nullptr, 0);
        if (!ok && fi->status.lc == lc) break;
        if (!ok) fi->status.eor = EOR_NOT;
    }
    release(fi);
    release(fo);
    if (!fi && fp) fclose(fp);
    return 0;
}

}  // namespace coordfuzz

#endif
