/* Autoload search along search-path lists (directories, directories of directories, URLs, database
 * locations),
 * the per-user cache of fetched files ($HOME/.tscache), and the file callbacks of the autoload hooks.
 *
 * Fetched files are kept apart per server: a URL's cached copy lies under the host and port and the
 * URL's own path, never under a bare name another server could overwrite. Files from a URL reach a
 * callback (and from there a loader or a definition reader) only when the URL is on the trusted list
 * (TScheckUrl). */
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "kvor.h"

/* The trusted-list check of the scripting interface. */
extern "C" int TScheckUrl(const char *url);

namespace {

constexpr int kFetchRedirects = 3;
constexpr int kFetchTimeout = 10;

bool blank(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!std::isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

bool readable_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

bool is_dir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> split_white(const std::string &s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string home_dir() {
    const char *h = get_homedir();
    return blank(h) ? std::string() : std::string(h);
}

std::string cache_dir() {
    std::string h = home_dir();
    if (h.empty()) return h;
    if (h.back() != '/') h += '/';
    return h + ".tscache";
}

/* A path component safe to use under the cache directory. */
std::string safe_component(std::string_view s) {
    std::string out;
    for (char c : s)
        out += (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-+~", c)) ? c : '_';
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}

/* The cached copy of name below the cache directory: host_port/dir.../file for a URL, else the
 * last path component. Empty when there is no home directory or no file part. */
std::string cache_path_for(const std::string &name) {
    std::string base = cache_dir();
    if (base.empty() || name.empty()) return std::string();
    if (TSlooksLikeUrl(name.c_str()) && name.find("://") != std::string::npos) {
        WWWData w;
        TSinitWWWData(&w);
        TSsplitUrl(&w, name.c_str());
        std::string path = base + "/" + safe_component(std::string(w.host ? w.host : "localhost") + "_" +
                                                       std::to_string(w.port));
        std::string dir = w.dir ? w.dir : "";
        size_t i = 0;
        while (i < dir.size()) {
            size_t j = dir.find('/', i);
            if (j == std::string::npos) j = dir.size();
            if (j > i) path += "/" + safe_component(std::string_view(dir).substr(i, j - i));
            i = j + 1;
        }
        path += "/" + safe_component(w.file ? w.file : "index.html");
        TSfreeWWWData(&w);
        return path;
    }
    std::string last = name;
    size_t slash = last.rfind('/');
    if (slash != std::string::npos) last.erase(0, slash + 1);
    if (blank(last.c_str())) return std::string();
    return base + "/" + safe_component(last);
}

/* Creates every missing directory of path's directory part below the cache directory, mode 0700.
 * The cache directory itself must be a real directory of the user. */
bool make_cache_dirs(const std::string &file) {
    std::string base = cache_dir();
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    size_t slash = file.rfind('/');
    for (size_t i = base.size() + 1; i < slash; ++i) {
        i = file.find('/', i);
        if (i == std::string::npos || i > slash) break;
        std::string dir = file.substr(0, i);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

void refuse_untrusted(const std::string &url) {
    static ErrorFunc sink = {std_errfunc, ABORT_ABORT, OUTPUT_WARNING};
    TScustomError(&sink, ERRLEV_WARNING, "refuse to load file from untrusted URL %s", url.c_str());
}

/* The local path of a "file:" URL ("file:/a/b", "file://host/a/b"), else the text unchanged. */
std::string local_path(const std::string &text) {
    if (text.compare(0, 5, "file:") != 0) return text;
    std::string rest = text.substr(5);
    if (rest.compare(0, 2, "//") == 0) {
        size_t slash = rest.find('/', 2);
        rest = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    }
    return rest;
}

/* A name that could step out of the directory it is joined to. */
bool climbs(const std::string &name) {
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        if (name.compare(i, j - i, "..") == 0 && j - i == 2) return true;
        i = j + 1;
    }
    return false;
}

std::string with_suffix(const std::string &name, const char *suffix) {
    if (!suffix) return name;
    return name + (suffix[0] == '.' ? "" : ".") + suffix;
}

std::string lower_file_part(std::string path) {
    size_t slash = path.rfind('/');
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i)
        path[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    return path;
}

struct Search {
    const char *suffix[3];
    bool has_suffix;
    AutoPathFileFunc filefunc;
    char *result;
    void *a1, *a2, *a3, *a4;

    /* The names to try: the name with suffix 1 (or as it is), then with suffixes 2 and 3. */
    std::vector<std::string> names(const std::string &reduced) const {
        std::vector<std::string> out;
        out.push_back(has_suffix ? reduced : with_suffix(reduced, suffix[0]));
        if (!has_suffix)
            for (int i = 1; i < 3; ++i)
                if (suffix[i]) out.push_back(with_suffix(reduced, suffix[i]));
        return out;
    }

    int call(const std::string &element, const std::string &path, const std::string &reduced) const {
        if (result) std::snprintf(result, 1024, "%s", reduced.c_str());
        return filefunc(element.c_str(), path.c_str(), result, a1, a2, a3, a4);
    }

    /* A file fetched from url: definition readers learn where it came from while the callback runs. */
    int call_fetched(const std::string &element, const std::string &path, const std::string &reduced,
                     const std::string &url) const {
        const char *outer = TSgetDefinitionOrigin();
        std::string saved = outer ? outer : "";
        TSsetDefinitionOrigin(url.c_str());
        int r = call(element, path, reduced);
        TSsetDefinitionOrigin(outer ? saved.c_str() : nullptr);
        return r;
    }

    /* Fetches url, keeps its copy in the cache and hands the copy to the callback; falls back on a
     * fresh cached copy when the fetch fails. 0 when nothing was found or the callback declined. */
    int fetch(const std::string &element, const std::string &url, const std::string &reduced,
                   bool *found) const {
        if (!TScheckUrl(url.c_str())) return 0;
        char tmp[1024];
        FILE *fp = nullptr;
        int status = 0;
        // Redirects are followed only as far as the trusted list reaches.
        WWWData w;
        TSinitWWWData(&w);
        w.flags |= WWWDATA_TRUSTEDONLY;
        int r = TSfetchUrl(url.c_str(), 0, kFetchRedirects, 0, &w, &fp, kFetchTimeout, &status, tmp);
        TSfreeWWWData(&w);
        std::string cached = cache_path_for(url);
        if (r == 0 && !*tmp) {  // a stream without a file behind it (a database record)
            std::fclose(fp);
            return 0;
        }
        if (r == 0 && (status == 0 || (status >= 200 && status < 300))) {
            std::fclose(fp);
            *found = true;
            if (!cached.empty() && TScacheFile(tmp, url.c_str())) {
                ::unlink(tmp);
                return call_fetched(element, cached, reduced, url);
            }
            return call_fetched(element, tmp, reduced, url);
        }
        if (fp) {
            std::fclose(fp);
            if (*tmp) ::unlink(tmp);
        }
        if (!cached.empty() && readable_file(cached) && TScheckCacheDate(cached.c_str())) {
            *found = true;
            return call_fetched(element, cached, reduced, url);
        }
        return 0;
    }
};

}  // namespace

extern "C" {

char *return_filename(const char *element, const char *path, char *buf) {
    // A path cut to the buffer would name another file: one that does not fit is not returned.
    if (!path || std::strlen(path) >= 1024) return nullptr;
    if (!buf && !(buf = static_cast<char *>(std::malloc(1024)))) return nullptr;
    std::snprintf(buf, 1024, "%s", path);
    return buf;
}

int TSscanAutoPath(const char *list, const char *name, const char *suffix1, const char *suffix2,
                        const char *suffix3, AutoPathDbFunc dbfunc, AutoPathFileFunc filefunc, char *result,
                        void *a1, void *a2, void *a3, void *a4) {
    if (result) result[0] = '\0';
    if (blank(name)) return 0;
    char reducedbuf[1024];
    if (std::strlen(name) >= sizeof reducedbuf) return 0;  // never searched for cut short
    const char *red = TSextractPropname(reducedbuf, name, sizeof reducedbuf);
    std::string reduced = blank(red) ? std::string() : std::string(red);

    Search s{{suffix1, suffix2, suffix3}, false, filefunc, result, a1, a2, a3, a4};
    if (!reduced.empty()) {
        const char *given[4] = {nullptr, nullptr, nullptr, nullptr};
        int n = 0;
        for (const char *x : s.suffix)
            if (x) given[n++] = x[0] == '.' ? x + 1 : x;
        s.has_suffix = n > 0 && TSfileNameHasSuffix(reduced.c_str(), given[0], given[1], given[2], nullptr);
    }

    if (std::strncmp(name, "file:", 5) == 0) {
        /* a local file named as a URL is searched as the path it names */
        std::string path = local_path(name);
        return TSscanAutoPath(list, path.c_str(), suffix1, suffix2, suffix3, dbfunc, filefunc, result, a1, a2, a3, a4);
    }
    if (filefunc && TSlooksLikeUrl(name) && std::strstr(name, "://")) {
        std::string url = name;
        if (!TScheckUrl(url.c_str())) {
            refuse_untrusted(url);
            return 0;
        }
        bool found = false;
        if (int r = s.fetch(url, url, reduced.empty() ? url : reduced, &found)) return r;
    } else if (filefunc && !reduced.empty() && TSfileNameIsFullPath(reduced.c_str())) {
        if (TSfileIsTmpFile(reduced.c_str()) > 0 && readable_file(reduced))
            if (int r = s.call(reduced, reduced, reduced)) return r;
        for (const auto &candidate : s.names(reduced))
            if (readable_file(candidate))
                if (int r = s.call(candidate, candidate, reduced)) return r;
    }

    std::vector<std::string> elements;
    if (const char *db = TSgetDatabaseHistoryString(&globcontrol.lastobjdb); !blank(db)) elements.push_back(db);
    if (!blank(list))
        for (auto &e : split_white(list)) elements.push_back(e);
    elements.push_back(".");
    std::string home = home_dir();
    if (!home.empty()) elements.push_back(home);

    bool usable = filefunc && !reduced.empty() && !climbs(reduced);
    for (const auto &listed : elements) {
        const std::string element = local_path(listed);  // a file: URL is the directory it names
        if (element.find('@') != std::string::npos) {
            if (dbfunc && globcontrol.dbautomode)
                if (int r = dbfunc(element.c_str(), name, globcontrol.dbautomode, result, a1, a2, a3, a4))
                    return r;
            continue;
        }
        if (!usable) continue;
        if (TSlooksLikeUrl(element.c_str())) {
            std::string base = element;
            while (!base.empty() && base.back() == '/') base.pop_back();
            auto names = s.names(reduced);
            std::string first = base + "/" + lower_file_part(names[0]);
            if (!TScheckUrl(first.c_str())) {
                refuse_untrusted(first);
                continue;
            }
            for (size_t i = 0; i < names.size(); ++i) {
                std::string url = base + "/" + (i == 0 ? lower_file_part(names[i]) : names[i]);
                bool found = false;
                int r = s.fetch(element, url, reduced, &found);
                if (r) return r;
                if (found) break;
            }
            continue;
        }

        std::string found;
        auto try_dir = [&](const std::string &dir) {
            for (const auto &n : s.names(reduced)) {
                std::string spelled = dir + "/" + n;
                if (readable_file(spelled)) return found = spelled, true;
                std::string lowered = dir + "/" + lower_file_part(n);
                if (lowered != spelled && readable_file(lowered)) return found = lowered, true;
            }
            return false;
        };
        if (element.size() >= 2 && element.back() == '*') {
            std::string dir = element.substr(0, element.size() - 1);
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            char **subs = nullptr;
            int n = subdirs(dir.c_str(), &subs);
            for (int i = 0; i < n && found.empty(); ++i) try_dir(subs[i]);
            if (subs) {
                for (int i = 0; i < n; ++i) std::free(subs[i]);
                std::free(subs);
            }
        } else if (is_dir(element)) {
            if (!try_dir(element) && !s.has_suffix) {
                bool so = false;
                for (const char *x : s.suffix) so = so || (x && (std::strcmp(x, "so") == 0 || std::strcmp(x, ".so") == 0));
                char sopath[4096];
                if (so && (TSfindSharedLibrary(sopath, nullptr, element.c_str(), reduced.c_str()) & 1)) found = sopath;
            }
        }
        if (found.empty()) continue;
        if (!TScheckCacheDate(found.c_str())) continue;
        if (int r = s.call(element, found, reduced)) return r;
    }
    return 0;
}

PropStaticP TSautoReadPropDescFile(const char *element, const char *path, const char *name) {
    if (!path || !name || TSfileIsProperty(path) <= 0) return nullptr;
    FILE *fp = std::fopen(path, "r");
    if (!fp) return nullptr;
    int n = TSreadPropDefinitionFile(fp, path, 0, nullptr);
    std::fclose(fp);
    if (n <= 0) return nullptr;
    return TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
}

PropFilterP TSautoReadFilterDescFile(const char *element, const char *path, const char *name) {
    if (!path || !name || TSfileIsFilter(path) <= 0) return nullptr;
    FILE *fp = std::fopen(path, "r");
    if (!fp) return nullptr;
    int n = TSreadFilterFile(fp, path, nullptr);
    std::fclose(fp);
    if (n <= 0) return nullptr;
    return TSdecodeFilter(name, 0);
}

int TScacheFile(const char *fetched, const char *name) {
    if (!fetched) return 0;
    std::string target = cache_path_for(blank(name) ? std::string(fetched) : std::string(name));
    if (target.empty()) return 0;
    FILE *in = std::fopen(fetched, "rb");
    if (!in) return 0;
    if (!make_cache_dirs(target)) {
        std::fclose(in);
        return 0;
    }
    std::string tmp = target + ".XXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        std::fclose(in);
        return 0;
    }
    FILE *out = ::fdopen(fd, "wb");
    bool ok = out != nullptr;
    char block[1024];
    size_t n;
    while (ok && (n = std::fread(block, 1, sizeof block, in)) > 0) ok = std::fwrite(block, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (out) ok = (std::fclose(out) == 0) && ok;
    else ::close(fd);
    if (ok) ok = ::rename(tmpl.data(), target.c_str()) == 0;
    if (!ok) ::unlink(tmpl.data());
    return ok ? 1 : 0;
}

int TScheckCacheDate(const char *path) {
    if (!path) return 1;
    std::string base = cache_dir();
    if (base.empty() || std::strncmp(path, base.c_str(), base.size()) != 0 ||
        (path[base.size()] != '/' && path[base.size()] != '\0'))
        return 1;
    struct stat st;
    if (::stat(path, &st) != 0) return 1;
    if (std::time(nullptr) <= st.st_mtime + globcontrol.cache_lifetime) return 1;
    ::unlink(path);
    return 0;
}

}  // extern "C"
