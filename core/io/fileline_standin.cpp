/* Stand-ins for the line services of the file layer until it lands: lines from the file's stream
 * (check lines are kept and replayed to the next reads), line output and record registration.
 * Weak, so the file layer replaces them. */
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "kvor.h"

namespace {

struct Replay {
    std::deque<std::string> lines;
    size_t checkpos = 0;
};

std::unordered_map<FileInfo *, Replay> &replays() {
    static std::unordered_map<FileInfo *, Replay> r;
    return r;
}

std::string &lineBuffer() {
    static std::string b;
    return b;
}

bool readLine(FileInfo *fi, std::string &out) {
    out.clear();
    if (!fi || !fi->fp) return false;
    int c;
    while ((c = fgetc(fi->fp)) != EOF) {
        out += (char)c;
        if (c == '\n') break;
    }
    if (out.empty()) return false;
    if (out.back() != '\n') out += '\n';
    return true;
}

}  // namespace

extern "C" {

__attribute__((weak)) char *TSgetFileLine(int *len, FileInfo *fi) {
    std::string &b = lineBuffer();
    auto it = replays().find(fi);
    if (it != replays().end() && !it->second.lines.empty()) {
        b = it->second.lines.front();
        it->second.lines.pop_front();
        it->second.checkpos = 0;
    } else if (!readLine(fi, b)) {
        if (fi) fi->status.eof = 1;
        if (len) *len = 0;
        return nullptr;
    }
    fi->status.lc++;
    if (len) *len = (int)b.size();
    return b.data();
}

__attribute__((weak)) char *TSgetFileCheckLine(int *len, FileInfo *fi) {
    Replay &r = replays()[fi];
    std::string &b = lineBuffer();
    if (r.checkpos < r.lines.size()) {
        b = r.lines[r.checkpos++];
    } else {
        if (!readLine(fi, b)) {
            if (len) *len = 0;
            return nullptr;
        }
        r.lines.push_back(b);
        r.checkpos = r.lines.size();
    }
    if (len) *len = (int)b.size();
    return b.data();
}

__attribute__((weak)) int TSwriteFileLine(const char *text, FileInfo *out, int flush, ErrorFuncP errf) {
    if (!out || !out->fp) return TSerror(errf, 40, out && out->name ? out->name : "");
    fputs(text ? text : "", out->fp);
    if (flush) fflush(out->fp);
    out->status.lc++;
    return 1;
}

__attribute__((weak)) int TSregisterFile(FileInfo *, ErrorFuncP) { return 0; }

}  // extern "C"
