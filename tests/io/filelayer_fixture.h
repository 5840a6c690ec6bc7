/* Test helpers for the file layer: temporary files, a small SD-file format slot (records end at a
 * "$$$$" line) that stands where a real format module would, and record counting. */
#ifndef KVOR_TESTS_FILELAYER_FIXTURE_H
#define KVOR_TESTS_FILELAYER_FIXTURE_H

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/binrec_fixture.h"
#include "kvor.h"

namespace filelayer_test {

using binrec_test::Recorder;

/* A temporary file removed at the end. */
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &content = "", const std::string &suffix = ".txt") {
        char templ[] = "/tmp/kvorflXXXXXX";
        int fd = mkstemp(templ);
        close(fd);
        unlink(templ);
        path = std::string(templ) + suffix;
        write(content);
    }
    void write(const std::string &content) const {
        FILE *fp = fopen(path.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), fp);
        fclose(fp);
    }
    ~TempFile() { unlink(path.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
};

inline std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string gunzipFile(const std::string &path) {
    gzFile gz = gzopen(path.c_str(), "rb");
    std::string out;
    if (!gz) return out;
    char buf[65536];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    gzclose(gz);
    return out;
}

inline std::string peerFile(const char *rel) { return std::string(KVOR_SHARED_DIR) + "/data/peers/" + rel; }

/* ---- A test format: SD records, a counts line with V2000 or V3000 on line 4 ---- */

inline int sdCheck(FileInfo *fi) {
    for (int i = 1; i <= 4; ++i) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        if (i == 4) return strstr(l, "V2000") || strstr(l, "V3000") ? 1 : 0;
    }
    return 0;
}

inline int sdSkip(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    int len = 0, lines = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        ++lines;
        if (copy && fputs(l, copy->fp) < 0) return 0;
        if (strncmp(l, "$$$$", 4) == 0) {
            fi->status.rc++;
            fi->status.eor = EOR_MOL;
            return 1;
        }
    }
    if (report) TSerror(errf, 26);
    /* a last record without its separator still counts */
    if (lines > 0) {
        fi->status.rc++;
        fi->status.eor = EOR_MOL;
        return 1;
    }
    return 0;
}

inline int sdRead(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP) { return sdSkip(fi, errf, 0, nullptr); }

constexpr int kSdSlot = 40;

/* Puts the test format into a free slot of the table (once). */
inline void installSdSlot() {
    FileTab &t = filetab[kSdSlot];
    if (t.bio.name) return;
    t.bio.name = const_cast<char *>("SdTest");
    t.official = const_cast<char *>("SDTEST");
    t.recog = const_cast<char *>("sdtest");
    t.mimetype = const_cast<char *>("chemical/x-mdl-sdfile");
    t.suftyp[0].suffix = const_cast<char *>("sdtest");
    t.check_function = sdCheck;
    t.skip_function = sdSkip;
    t.read_record_function = sdRead;
    t.fmt = static_cast<FileFormat>(kSdSlot);
}

/* Start offsets of the records of an SD text: 0, then the byte after each "$$$$" line (the last
 * such offset, the end of the text, is not a record). */
inline std::vector<long> sdOffsets(const std::string &text) {
    std::vector<long> out{0};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        if (text.compare(pos, 4, "$$$$") == 0 && end < text.size()) out.push_back(static_cast<long>(end));
        pos = end;
    }
    return out;
}

/* Records read through the record loop until the end (error 26). */
inline int countRecords(FileInfo *fi, Recorder *rec = nullptr) {
    int n = 0;
    for (;;) {
        EnsP ep = nullptr;
        if (!TSnextRecord(fi, rec ? rec->sink() : nullptr, nullptr, nullptr, &ep, nullptr)) break;
        if (ep) TSdestroyEns(ep, nullptr);
        if (++n > 1000000) break;
    }
    return n;
}

}  // namespace filelayer_test

#endif
