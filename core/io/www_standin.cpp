/* Stand-in for the URL client until it lands: URL records, splitting, and a plain HTTP/1.0 GET
 * channel for reading. Other schemes and fetching report "not implemented" (result 4). Weak, so
 * the URL client replaces it. */
#include <cstdlib>
#include <cstring>
#include <string>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io/tswww.h"

namespace {

// Blank or empty input yields an empty string. Testing only a is enough, since both searches fail
// together.
std::string trim(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n\v");
    size_t b = s.find_last_not_of(" \t\r\n\v");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

char *dup(const std::string &s) { return strdup(s.c_str()); }

}  // namespace

extern "C" {

// Overwrites the record without releasing anything, so strings it already owns must go through
// TSfreeWWWData first. The dir and file defaults are literals, which is why WWWDATA_DYNAMIC stays
// clear here.
__attribute__((weak)) void TSinitWWWData(WWWData *w) {
    if (!w) return;
    memset(w, 0, sizeof *w);
    w->dir = const_cast<char *>("/");
    w->file = const_cast<char *>("index.html");
    w->port = 80;
    w->timeout = 30;
}

__attribute__((weak)) void TSfreeWWWData(WWWData *w) {
    if (!w) return;
    // Only a flagged record owns its strings; without the flag, dir and file may be literals that
    // must not reach free. Null fields are harmless to free.
    if (w->flags & WWWDATA_DYNAMIC) {
        for (char *s : {w->url, w->fullurl, w->host, w->dir, w->proto, w->file, w->location, w->user, w->passwd,
                        w->mimetype})
            free(s);
    }
    // Resetting drops the stale pointers and the flag, so a second call frees nothing twice.
    TSinitWWWData(w);
}

__attribute__((weak)) void TScopyWWWData(WWWData *t, const WWWData *s) {
    // Copying a record onto itself must stop here, because the target's strings are freed before
    // the source is read.
    if (!t || !s || t == s) return;
    TSfreeWWWData(t);
    *t = *s;
    // After the struct assignment both records share pointers. Each one is replaced by its own
    // copy, so either record can be freed independently.
    auto cp = [](char *x) { return x ? strdup(x) : nullptr; };
    t->url = cp(s->url);
    t->fullurl = cp(s->fullurl);
    t->host = cp(s->host);
    t->dir = cp(s->dir);
    t->proto = cp(s->proto);
    t->file = cp(s->file);
    t->location = cp(s->location);
    t->user = cp(s->user);
    t->passwd = cp(s->passwd);
    t->mimetype = cp(s->mimetype);
    // Set even when the source is unflagged, as the copies are on the heap regardless.
    t->flags |= WWWDATA_DYNAMIC;
}

__attribute__((weak)) int TSsplitUrl(WWWData *w, const char *url) {
    if (!w || !url) return 0;
    TSfreeWWWData(w);
    std::string u(url), proto = "file", host = "localhost", dir = "/", file = "index.html", loc;
    int port = 80, named = 0;
    size_t colon = u.find(':');
    // The first colon must begin "://"; a form such as "file:/tmp/x" takes the other branch.
    if (colon != std::string::npos && u.compare(colon, 3, "://") == 0) {
        proto = trim(u.substr(0, colon));
        if (proto.empty()) proto = "file";
        // A scheme not listed here keeps port 80, and a port written after the host overrides
        // either.
        if (proto == "http") port = 80;
        else if (proto == "ftp") port = 21;
        else if (proto == "gopher") port = 70;
        else if (proto == "postgres") port = 5432;
        std::string rest = u.substr(colon + 3);
        size_t slash = rest.find('/');
        std::string hostpart = trim(slash == std::string::npos ? rest : rest.substr(0, slash));
        if (size_t c = hostpart.rfind(':'); c != std::string::npos) {
            port = atoi(hostpart.c_str() + c + 1);
            hostpart.resize(c);
        }
        if (!hostpart.empty()) host = hostpart;
        if (slash != std::string::npos) {
            std::string path = rest.substr(slash + 1);
            // A trailing slash names a directory: "a/b/" gives dir "a/b", keeps file "index.html"
            // and leaves named at 0. By contrast "a/b.html#top" gives dir "a", file "b.html",
            // location "top" and named 1.
            if (!path.empty() && path.back() == '/') {
                dir = trim(path.substr(0, path.size() - 1));
            } else {
                size_t last = path.rfind('/');
                if (last != std::string::npos) {
                    dir = trim(path.substr(0, last));
                    file = trim(path.substr(last + 1));
                } else {
                    file = trim(path);
                }
                if (size_t h = file.rfind('#'); h != std::string::npos) {
                    loc = file.substr(h + 1);
                    file.resize(h);
                }
                named = 1;
            }
            // The slash after the host was cut off with it, so a local path needs it back to stay
            // absolute. Other schemes keep dir without it.
            if (proto == "file" && !dir.empty() && dir[0] != '/' && dir[0] != '~') dir = "/" + dir;
        }
    } else {
        // Handles plain paths and "file:" forms. "//h/d/x" loses its host and becomes "/d/x", and
        // a '#' stays part of the file name.
        std::string rest = u;
        if (rest.rfind("file:", 0) == 0) rest = rest.substr(5);
        if (rest.rfind("//", 0) == 0) {
            size_t s = rest.find('/', 2);
            rest = s == std::string::npos ? std::string() : rest.substr(s);
        }
        size_t last = rest.rfind('/');
        if (last == std::string::npos) {
            dir = ".";
            file = rest;
            named = 1;
        } else {
            dir = rest.substr(0, last);
            std::string f = rest.substr(last + 1);
            if (!trim(f).empty()) {
                file = f;
                named = 1;
            }
        }
    }
    // Every default literal left by the reset is replaced by a heap copy before the flag is set
    // below, so TSfreeWWWData can free them all.
    w->url = dup(u);
    w->fullurl = dup(u);
    w->proto = dup(proto);
    w->host = dup(host);
    w->dir = dup(dir);
    w->file = dup(file);
    w->location = loc.empty() ? nullptr : dup(loc);
    w->port = port;
    w->filespecified = named;
    w->flags |= WWWDATA_DYNAMIC;
    return 1;
}

__attribute__((weak)) int TSfetchUrl(const char *, int, int, long, WWWData *, FILE **fpp, int, int *status,
                                     char *) {
    // Outputs are cleared so a caller sees no stale stream or status.
    if (fpp) *fpp = nullptr;
    if (status) *status = 0;
    return 4;
}

// The returned stream starts at the reply's status line, as no header is consumed here. The caller
// closes it, which also closes the socket.
__attribute__((weak)) FILE *TSopenInternetChannel(WWWData *w, const char *mode, int *controlfd) {
    if (controlfd) *controlfd = -1;
    if (!w || !w->proto || strcmp(w->proto, "http") != 0 || !mode || mode[0] != 'r' || !w->host) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    std::string port = std::to_string(w->port);
    if (getaddrinfo(w->host, port.c_str(), &hints, &res) != 0 || !res) return nullptr;
    int fd = -1;
    // Tries each resolved address in turn and ends with a connected socket or -1.
    for (addrinfo *a = res; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) return nullptr;
    // Leading slashes are stripped because the path adds its own: dir "/a" with named file
    // "b.html" gives "/a/b.html", and dir "/" with no named file gives "/".
    std::string dir = w->dir ? w->dir : "";
    while (!dir.empty() && dir[0] == '/') dir.erase(0, 1);
    std::string path = "/" + dir + (dir.empty() ? "" : "/") + (w->filespecified && w->file ? w->file : "");
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + w->host + "\r\n\r\n";
    if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return nullptr;
    }
    // On success the stream owns fd; on failure it must still be closed here.
    FILE *fp = fdopen(fd, "r");
    if (!fp) close(fd);
    return fp;
}

}  // extern "C"
