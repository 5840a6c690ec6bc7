/* The URL client: URL records and their splitting, the host cache, socket line and word readers,
 * whole-resource fetches over HTTP/1.0, passive FTP, gopher, local files and database URLs, live
 * HTTP/FTP channels, HTTP dates, and the MIME-type and mailcap tables. */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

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
#include "io/www_internal.h"

/* The trusted-list check of the scripting interface. */
extern "C" int TScheckUrl(const char *url);

/* The database layer's reader of a row named by a postgres: URL. */
extern "C" FILE *TSfetchDbUrl(const char *host, int port, const char *database, const char *table, long record);

namespace {

// TSinitWWWData points a fresh record's dir and file at these constants with the const cast away.
// Nothing may free or write through them, which holds as long as WWWDATA_DYNAMIC is clear in such
// a record.
const char kDefaultDir[] = "/";
const char kDefaultFile[] = "index.html";
constexpr int kDefaultPort = 80;
constexpr int kDefaultTimeout = 30;
constexpr size_t kChunk = 4096;

// Null, empty and whitespace-only text all count as blank, so callers can test an optional record
// field without a null check first.
bool blank(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!std::isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

bool starts_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    // The casts matter: tolower is undefined for a negative char, which bytes above 0x7f are where
    // char is signed.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool contains_nocase(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return true;
    // The bound is written as a sum because hay.size() - needle.size() would wrap to a huge number
    // when the needle is the longer one.
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (starts_nocase(hay.substr(i), needle)) return true;
    return false;
}

bool equal_nocase(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_nocase(a, b); }

// Keeps null as null, so a field that is absent stays absent when a record is duplicated.
char *dup(const char *s) { return s ? strdup(s) : nullptr; }

bool owned(const WWWData *w) { return w->flags & WWWDATA_DYNAMIC; }

// Replaces one string of a record with a malloc'ed copy. The old string is freed only when the
// record owns it, since otherwise it may be a constant or belong to someone else. Because value is
// a separate std::string, it outlives that free even when it was built from the same slot. Callers
// make the record dynamic first, so that TSfreeWWWData releases the copy later.
void set_field(WWWData *w, char **slot, const std::string &value) {
    if (owned(w)) std::free(*slot);
    *slot = strdup(value.c_str());
}

/* A file descriptor closed when it goes out of scope unless released. */
struct Socket {
    int fd = -1;
    Socket() = default;
    explicit Socket(int f) : fd(f) {}
    // Copying is ruled out because two owners would close the same number twice, and by the second
    // time it could belong to another open file.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        // none
        fd = -1;
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Milliseconds on the monotonic clock, so that setting the system time neither stretches nor cuts
// a running time-out. The value means something only relative to another call; 12 s and 345678901
// ns give 12345.
long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

/* Waits until fd is readable before deadline (ms on the monotonic clock): 1 readable, 0 time-out,
 * -1 failed wait. */
int wait_readable(int fd, long deadline) {
    for (;;) {
        long left = deadline - now_ms();
        // A deadline already passed gives a time-out without polling, even when data is waiting.
        if (left <= 0) return 0;
        struct pollfd p = {fd, POLLIN, 0};
        // poll takes an int, so a long wait is served in slices of at most 1000000 ms; a slice
        // that ends without data goes round and computes the remaining time again.
        int r = ::poll(&p, 1, static_cast<int>(left > 1000000 ? 1000000 : left));
        // A hang-up or socket error also counts as readable, so that the following recv reports
        // the end or the error. Only a descriptor that is not open is a failed wait.
        if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
        if (r == 0) continue;
        if (errno != EINTR) return -1;
    }
}

// Zero or negative seconds stand for the default of 30, so a record without a time-out still
// cannot wait forever.
long deadline_after(int seconds) { return now_ms() + 1000L * (seconds > 0 ? seconds : kDefaultTimeout); }

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // send may accept only part of the text, so the loop drops what was taken and offers the
        // rest. MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of
        // a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

/* A TCP socket connected to addr:port within timeout seconds; result 0, 9 or 5. */
int connect_to(struct in_addr addr, int port, int timeout, Socket *out) {
    // The local Socket closes the descriptor on every early return; it is handed to out only after
    // the connection stands. out->fd is then overwritten without a close, so callers pass an empty
    // Socket.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return URL_NOSOCKET;
    // Checked before the cast to 16 bits below, which would otherwise wrap: 65616 would silently
    // become port 80.
    if (port <= 0 || port > 65535) return URL_CONNECTFAIL;
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = addr;
    // The socket is non-blocking only while connecting, so that poll with our own deadline bounds
    // the attempt rather than the system's much longer limit. The saved flags are put back
    // afterwards because the readers and send_all expect a blocking socket.
    int flags = ::fcntl(s.fd, F_GETFL);
    ::fcntl(s.fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(s.fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    if (r != 0) {
        if (errno != EINPROGRESS) return URL_CONNECTFAIL;
        struct pollfd p = {s.fd, POLLOUT, 0};
        long deadline = deadline_after(timeout);
        for (;;) {
            long left = deadline - now_ms();
            if (left <= 0) return URL_CONNECTFAIL;
            r = ::poll(&p, 1, static_cast<int>(left));
            if (r > 0) break;
            if (r < 0 && errno != EINTR) return URL_CONNECTFAIL;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Writable only means that the attempt is over. SO_ERROR tells how it ended: 0 for
        // connected, else the error of the failed connect.
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return URL_CONNECTFAIL;
    }
    ::fcntl(s.fd, F_SETFL, flags);
    out->fd = s.release();
    return URL_OK;
}

/* The process-wide host cache. */
struct HostEntry {
    char *name = nullptr;
    struct in_addr addr = {};
};
// A ring of 50 slots: host_next is the slot that the next new name overwrites, and a slot with a
// null name has not been used yet. An entry stays until its slot comes round again.
HostEntry host_cache[50];
int host_next = 0;

/* Reads one byte from the socket or the decompression channel: 1 read, 0 end, -1 time-out,
 * -2 failed wait. */
int read_byte(int fd, gzFile gz, long deadline, char *c) {
    if (gz) {
        // The deadline does not apply to a decompression channel, and a gzread error is reported
        // as the end of input.
        int n = gzread(gz, c, 1);
        return n == 1 ? 1 : 0;
    }
    int w = wait_readable(fd, deadline);
    if (w == 0) return -1;
    if (w < 0) return -2;
    for (;;) {
        ssize_t n = ::recv(fd, c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? 1 : 0;
    }
}

// Stores c at index at and a NUL behind it, growing the buffer by doubling from 256. With size
// 256, index 254 still fits, while index 255 needs byte 256 for the NUL and grows the buffer to
// 512. Growing may move the text, so callers must read lb->text again after each call. On failure
// the old buffer stays valid.
bool buffer_put(ServerLineBuffer *lb, size_t at, char c) {
    if (at + 1 >= lb->size) {
        size_t n = lb->size ? lb->size * 2 : 256;
        while (at + 1 >= n) n *= 2;
        char *t = static_cast<char *>(std::realloc(lb->text, n));
        if (!t) return false;
        lb->text = t;
        lb->size = n;
    }
    lb->text[at] = c;
    lb->text[at + 1] = '\0';
    return true;
}

/* One raw line (up to and including a line feed) into lb; its length, or -1 at time-out, a failed
 * wait or end of input before any byte. */
long read_line(ServerLineBuffer *lb, int fd, long deadline, gzFile gz, long *total) {
    size_t n = 0;
    // Guarantees an allocated, empty text even when no byte arrives later, so the lines below can
    // write through lb->text.
    if (!buffer_put(lb, 0, '\0')) return -1;
    lb->text[0] = '\0';
    /* On a socket: look at what has arrived and take exactly up to the line feed, so that the bytes
     * after the line stay in the socket for whoever reads on. */
    while (!gz) {
        int w = wait_readable(fd, deadline);
        // A time-out in the middle of a line also gives -1; the bytes taken so far stay in lb but
        // are not reported.
        if (w <= 0) return -1;
        char peek[4096];
        // MSG_PEEK copies the bytes without removing them, so the line feed can be found before
        // deciding how many to take.
        ssize_t got = ::recv(fd, peek, sizeof peek, MSG_PEEK);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == ENOTSOCK) break;
        // Input that ends without a line feed still yields the partial line read so far.
        if (got <= 0) return n == 0 ? -1 : static_cast<long>(n);
        const char *lf = static_cast<const char *>(std::memchr(peek, '\n', static_cast<size_t>(got)));
        // For "HTTP/1.0 200 OK\r\nX: 1\r\n" the line feed is at index 16, so 17 bytes are taken
        // and "X: 1" stays in the socket. Without a line feed the whole chunk is taken and the
        // loop goes on.
        size_t take = lf ? static_cast<size_t>(lf - peek) + 1 : static_cast<size_t>(got);
        ssize_t r;
        do r = ::recv(fd, peek, take, 0);
        while (r < 0 && errno == EINTR);
        if (r <= 0) return n == 0 ? -1 : static_cast<long>(n);
        if (total) *total += r;
        // Writing a NUL at the last index the chunk will fill reserves room for the whole chunk
        // and its terminator in one step; the memcpy then overwrites that placeholder.
        if (!buffer_put(lb, n + static_cast<size_t>(r) - 1, '\0')) return -1;
        std::memcpy(lb->text + n, peek, static_cast<size_t>(r));
        n += static_cast<size_t>(r);
        lb->text[n] = '\0';
        // recv may deliver less than was asked for. Then the line feed has not been taken yet and
        // the loop peeks again.
        if (lf && static_cast<size_t>(r) == take) return static_cast<long>(n);
    }
    for (;;) {
        char c;
        int r = read_byte(fd, gz, deadline, &c);
        if (r < 0) return -1;
        if (r == 0) break;
        if (total) ++*total;
        if (!buffer_put(lb, n++, c)) return -1;
        if (c == '\n') break;
    }
    return n == 0 ? -1 : static_cast<long>(n);
}

// Every read through it overwrites the text and may move it, so a line that is needed after the
// next read must be copied first, as ftp_reply and TSreadHttpReply do.
ServerLineBuffer net_buffer;  // the line buffer of fetches and channels

/* The number after the first word of a reply line ("HTTP/1.0 302 Found", "227 Entering ..."). */
int reply_code(const char *line) {
    // No line, or a line of a single word, gives 0, which matches none of the codes that callers
    // look for.
    if (!line) return 0;
    const char *p = line;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    return std::atoi(p);
}

int ftp_code(const char *line) { return line ? std::atoi(line) : 0; }

/* An FTP reply: its code, 0 when none came. A transfer starts with 150, or with 125 from a server
 * whose data connection is already open. */
int ftp_reply(int fd, int timeout, int *status, std::string *text = nullptr) {
    // none
    long count = 0;
    // FTP mode reads a multi-line reply to its last line, so no left-over line is taken for the
    // answer to the next command. status therefore ends up with the code of the latest reply, and
    // text with its final line.
    char *line = TSgetServerLine(&net_buffer, fd, timeout, 1, &count, nullptr);
    int code = ftp_code(line);
    if (status) *status = code;
    if (text) *text = line ? line : "";
    return code;
}

// Commands and header lines end at a line break, so a field containing one would be read by the
// server as several lines. Callers refuse or leave out such a field. Null has no break.
bool has_line_break(const char *s) { return s && std::strpbrk(s, "\r\n"); }

/* dir without its leading "/". */
std::string strip_slash(const char *dir) {
    std::string d = dir ? dir : "";
    // All leading slashes go, not just one: "//a/b" gives "a/b", and "/" or null gives the empty
    // string.
    size_t i = 0;
    while (i < d.size() && d[i] == '/') ++i;
    return d.substr(i);
}

/* Bytes that must not appear raw in an HTTP request line are sent percent-encoded. */
std::string request_escape(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that the shifts index the table properly: byte 0xE9 becomes
    // "%E9". A "%" passes unchanged, so "a%20b" is not escaped a second time, while "a b" becomes
    // "a%20b".
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string base64(std::string_view in) {
    static const char tab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes make 24 bits, sent as four 6-bit characters: "a:b" gives "YTpi". The casts keep
    // a byte above 0x7f from being sign-extended into the neighbouring bits.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += tab[v >> 18];
        out += tab[(v >> 12) & 63];
        out += tab[(v >> 6) & 63];
        out += tab[v & 63];
    }
    // One or two bytes are left over: one gives two characters and "==", two give three characters
    // and "=", so "a:" ends up as "YTo=".
    if (i < in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
        out += tab[v >> 18];
        out += tab[(v >> 12) & 63];
        out += i + 1 < in.size() ? tab[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

/* The output stream of a fetch: a named temporary file "wb..." when name is given, else an
 * anonymous one. */
FILE *open_output(char *namebuf) {
    // Without a name the stream is anonymous, and its file vanishes when the stream is closed.
    if (!namebuf) return std::tmpfile();
    // namebuf must have room for the temporary directory's path plus 9 characters and the NUL. It
    // is written only on success, so an empty name keeps meaning that there is no file to remove.
    // The vector is needed because mkostemp writes the final name into its argument.
    std::string tmpl = std::string(TSgetCurrentTmpDir()) + "/wbXXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE *fp = ::fdopen(fd, "w+");
    if (!fp) {
        ::close(fd);
        ::unlink(path.data());
        return nullptr;
    }
    TSregisterTmpFile(path.data());
    std::strcpy(namebuf, path.data());
    return fp;
}

/* Closes and drops an output that will not be handed out. */
void discard_output(FILE **out, char *namebuf) {
    // Both parts are reset afterwards, so a second call does nothing. That lets a fetcher discard
    // its own output and TSfetchUrl check again at the end. With an empty name just the stream is
    // closed, which keeps the original of a local-file fetch in place.
    if (*out) std::fclose(*out);
    *out = nullptr;
    if (namebuf && *namebuf) {
        ::unlink(namebuf);
        *namebuf = '\0';
    }
}

const char *or_text(const char *s, const char *fallback) { return blank(s) ? fallback : s; }

std::string http_request(const WWWData *w, const char *method, long ifmodsince) {
    std::string target = "/" + strip_slash(w->dir) + "/" + (w->filespecified ? (w->file ? w->file : "") : "");
    // With HTTP/1.0 the server closes the connection after its reply, which is how TSreadHttpReply
    // recognizes the end of the body.
    std::string req = std::string(method) + " " + request_escape(target) + " HTTP/1.0\r\n";
    req += "User-Agent: TAVRIX System ";
    req += mdata.pgm ? mdata.pgm : "";
    req += " running ";
    req += or_text(mdata.script, "(no script)");
    req += " V";
    req += or_text(mdata.version, "(no version)");
    req += "\r\n";
    // The user's name and host go only to servers on the trusted list.
    if (!blank(w->url) && TScheckUrl(w->url) && !has_line_break(mdata.email)) {
        req += "From: ";
        req += mdata.email ? mdata.email : "";
        req += "\r\n";
    }
    if (!blank(w->user) && !blank(w->passwd) && !has_line_break(w->user) && !has_line_break(w->passwd))
        req += "Authorization: Basic " + base64(std::string(w->user) + ":" + w->passwd) + "\r\n";
    // 0 means no condition; otherwise a server may answer 304 and send no body.
    if (ifmodsince) {
        char date[64];
        req += "If-Modified-Since: ";
        req += TShttpDate(date, sizeof date, ifmodsince);
        req += "\r\n";
    }
    // The empty line ends the request header; without it the server would go on waiting.
    req += "\r\n";
    return req;
}

/* The target of a redirect from the server of w: absolute http: and ftp: URLs as they stand, a
 * relative location on the same server; anything else (file:, postgres:, a pipe) is refused. */
bool redirect_target(const WWWData *w, const std::string &location, std::string *url) {
    if (location.empty() || has_line_break(location.c_str())) return false;
    // Only these two schemes may be named by a server, so a redirect cannot turn a web fetch into
    // reading a local file or a database row.
    if (location.find("://") != std::string::npos) {
        if (!starts_nocase(location, "http://") && !starts_nocase(location, "ftp://")) return false;
        *url = location;
        return true;
    }
    // A colon before the first slash marks a scheme, as in "mailto:x"; with no slash at all find
    // gives npos, the largest value, so that case is refused too. "a/b:c" is an ordinary path and
    // goes on.
    if (location.find(':') != std::string::npos && location.find(':') < location.find('/')) return false;
    std::string path = location[0] == '/' ? location : "/" + strip_slash(w->dir) + "/" + location;
    char port[16];
    std::snprintf(port, sizeof port, ":%d", w->port);
    *url = std::string("http://") + (w->host ? w->host : "localhost") + port + path;
    return true;
}

bool error_text_in_chunk(std::string_view chunk) {
    // Used for replies without a status line: with no code to tell a failure, the wording of
    // common error pages is the sign.
    static const char *const marks[] = {"Error 404", "Error code 404", "Bad script request", "404 Access denied",
                                        "[even tried multi]", "<title>File Not Found</title>",
                                        "<title>Not Found</title>"};
    for (const char *m : marks)
        if (contains_nocase(chunk, m)) return true;
    return false;
}

}  // namespace

/* Reads an HTTP reply from fd (which it closes) into a new output; see TSfetchUrl. */
extern "C" int TSreadHttpReply(WWWData *w, int fd, int headeronly, int redirects, long ifmodsince, FILE **out,
                               int *status, char *namebuf) {
    // Takes over the descriptor at once, so that each return below closes it.
    Socket s(fd);
    int code = 0;
    bool header = true, first = true, headerless = false;
    std::string location;
    while (header) {
        long deadline = deadline_after(w->timeout);  // each line gets the whole time-out
        // Waiting here as well tells a failed wait from a time-out, which read_line reports with
        // the same -1.
        int wr = wait_readable(s.fd, deadline);
        if (wr < 0) return URL_SELECTFAIL;
        if (wr == 0) return URL_TIMEOUT;
        long len = read_line(&net_buffer, s.fd, deadline, nullptr, nullptr);
        if (len < 0) return URL_TIMEOUT;
        // Copied because the shared line buffer is overwritten by the next read.
        std::string line(net_buffer.text, static_cast<size_t>(len));
        if (first) {
            first = false;
            static const char kMulti[] = "Not found - file doesn't exist or is read protected [even tried multi]";
            // These texts are looked for before the status line is parsed, so they also catch
            // servers that report a missing file without a proper status. The first test compares
            // just the opening 50 characters of the message; a shorter line does not match it.
            if (line.compare(0, 50, kMulti, 50) == 0 || contains_nocase(line, "404 Not Found") ||
                contains_nocase(line, "[even tried multi]") || contains_nocase(line, ">File Not Found<")) {
                if (status) *status = 404;
                return URL_NOTFOUND;
            }
            // No status line means a reply without any header: the line just read is already body
            // text, so it is written out first and the code is taken to be 200.
            if (line.compare(0, 5, "HTTP/") != 0 && line.compare(0, 5, "HTTP ") != 0) {
                code = 200;
                headerless = true;
                if (status) *status = code;
                if (!(*out = open_output(namebuf))) return URL_CONNECTFAIL;
                std::fwrite(line.data(), 1, line.size(), *out);
                break;
            }
            code = reply_code(line.c_str());
            if (status) *status = code;
            continue;
        }
        std::string t = trim(line);
        // The blank line ends the header; everything after it in the socket is the body.
        if (t.empty()) break;
        // Gives the text after the line's first space, trimmed: "Content-type: text/html" yields
        // "text/html". A line without a space yields the empty string.
        auto value = [&] {
            size_t sp = line.find(' ');
            return sp == std::string::npos ? std::string() : trim(std::string_view(line).substr(sp + 1));
        };
        if (starts_nocase(t, "Content-type:")) {
            set_field(w, &w->mimetype, value());
        } else if (starts_nocase(t, "Content-length:")) {
            // The announced size is only recorded. The body is read until the connection closes,
            // whatever this number says.
            w->size = std::strtol(value().c_str(), nullptr, 10);
        } else if (starts_nocase(t, "Last-modified:")) {
            long when = 0;
            // A date that cannot be decoded leaves the earlier value in place.
            if (TSdecodeTime(value().c_str(), &when)) w->lastmodified = when;
        } else if (code == 302 && starts_nocase(t, "Location:")) {
            location = trim(std::string_view(t).substr(9));
        }
    }

    if (!headerless) {
        if (code == 302) {
            std::string next;
            // redirects counts down through the nested fetches, so a chain of redirects that never
            // ends stops here as not found.
            if (redirects <= 0 || !redirect_target(w, location, &next)) return URL_NOTFOUND;
            // Closed before the nested fetch, so a chain of redirects does not hold one connection
            // per step.
            s.close();
            /* Credentials are never sent on to wherever a server redirects. */
            for (char **slot : {&w->user, &w->passwd}) {
                // TSfetchUrl carries user and passwd of the record across its split, so clearing
                // them here is what keeps them from the next server.
                if (owned(w)) std::free(*slot);
                *slot = nullptr;
            }
            return TSfetchUrl(next.c_str(), headeronly, redirects - 1, ifmodsince, w, out, w->timeout, status,
                              namebuf);
        }
        // Accepts 200 to 299 and 304. A 304 thus returns success with whatever body follows,
        // normally none, and callers can tell it by *status. Redirects other than 302 end here as
        // not found.
        if (code == 401 || code >= 400 || (code >= 300 && code != 304) || code < 200) return URL_NOTFOUND;
        // Opened for a header-only fetch too: the flush and rewind at the end need a stream, which
        // then is simply empty.
        if (!(*out = open_output(namebuf))) return URL_CONNECTFAIL;
    }

    if (!headeronly) {
        std::vector<char> chunk(kChunk);
        for (;;) {
            // The deadline is renewed for every chunk, so the time-out limits silence, not the
            // length of the whole transfer.
            int wr = wait_readable(s.fd, deadline_after(w->timeout));
            if (wr <= 0) {
                discard_output(out, namebuf);
                return wr < 0 ? URL_SELECTFAIL : URL_TIMEOUT;
            }
            ssize_t n = ::recv(s.fd, chunk.data(), chunk.size() - 1, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (headerless && error_text_in_chunk(std::string_view(chunk.data(), static_cast<size_t>(n)))) {
                discard_output(out, namebuf);
                return URL_NOTFOUND;
            }
            // A short write, as on a full disk, drops the output rather than handing out a
            // truncated resource as complete.
            if (std::fwrite(chunk.data(), 1, static_cast<size_t>(n), *out) != static_cast<size_t>(n)) {
                discard_output(out, namebuf);
                return URL_CONNECTFAIL;
            }
        }
    }
    s.close();
    std::fflush(*out);
    std::rewind(*out);
    return URL_OK;
}

namespace {

int fetch_http(WWWData *w, int headeronly, int redirects, long ifmodsince, FILE **out, int *status,
               char *namebuf) {
    Socket s;
    int r = connect_to(w->addr, w->port, w->timeout, &s);
    if (r) return r;
    if (!send_all(s.fd, http_request(w, headeronly ? "HEAD" : "GET", ifmodsince))) return URL_CONNECTFAIL;
    // release passes the descriptor on, so it is closed once, by the reader, and not again when s
    // goes out of scope.
    return TSreadHttpReply(w, s.release(), headeronly, redirects, ifmodsince, out, status, namebuf);
}

/* Logs in on a connected FTP control socket; 0, 5 or 6. */
int ftp_login(int fd, const WWWData *w, int *status) {
    // The server speaks first. Its greeting must be read before any command, or every later reply
    // would be matched to the wrong command.
    if (ftp_reply(fd, w->timeout, status) != 220) return URL_CONNECTFAIL;
    if (has_line_break(w->user) || has_line_break(w->passwd)) return URL_LOGINFAIL;
    std::string user = blank(w->user) ? std::string("anonymous") : std::string(w->user);
    if (!send_all(fd, "USER " + user + "\r\n") || ftp_reply(fd, w->timeout, status) != 331) return URL_LOGINFAIL;
    std::string pass;
    if (!blank(w->passwd)) {
        pass = std::string("PASS ") + w->passwd + "\r\n";
    } else {
        // Anonymous FTP customarily takes a mail-like password, so the user's login name and "@"
        // are sent; the system's user table is asked only when mdata.user is null.
        const char *login = mdata.user;
        struct passwd *pw = login ? nullptr : ::getpwuid(::getuid());
        pass = std::string("PASS ") + (login ? login : pw ? pw->pw_name : "anonymous") + "@\r\n";
    }
    if (!send_all(fd, pass) || ftp_reply(fd, w->timeout, status) != 230) return URL_LOGINFAIL;
    return URL_OK;
}

/* PASV and the data connection. The data connection goes to the control connection's own peer
 * whatever address the reply names: only its port is taken. 0, 5 or 8. */
int ftp_passive(int control, const WWWData *w, int *status, Socket *data) {
    std::string text;
    if (!send_all(control, "PASV\r\n")) return URL_CONNECTFAIL;
    if (ftp_reply(control, w->timeout, status, &text) != 227) return URL_NOPASV;
    size_t open = text.find('(');
    unsigned long a[6];
    // The last two of the six numbers are the port's high and low byte: "(10,0,0,5,19,137)" means
    // 19 * 256 + 137 = 5001. Limiting both to 255 keeps the result within 65535, and connect_to
    // refuses 0.
    if (open == std::string::npos ||
        std::sscanf(text.c_str() + open + 1, "%lu,%lu,%lu,%lu,%lu,%lu", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6 ||
        a[4] > 255 || a[5] > 255)
        return URL_NOPASV;
    // An IPv4 address structure is enough because connect_to creates AF_INET sockets only.
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    if (::getpeername(control, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0) return URL_CONNECTFAIL;
    int port = static_cast<int>(a[4] * 256 + a[5]);
    return connect_to(peer.sin_addr, port, w->timeout, data) ? URL_CONNECTFAIL : URL_OK;
}

int fetch_ftp(WWWData *w, int headeronly, FILE **out, int *status, char *namebuf) {
    Socket control;
    int r = connect_to(w->addr, w->port, w->timeout, &control);
    if (r) return r;
    if ((r = ftp_login(control.fd, w, status))) return r;
    // Binary type makes the server send the bytes unchanged; in text mode line ends would be
    // converted and the byte count below might not match.
    if (!send_all(control.fd, "TYPE I\r\n") || ftp_reply(control.fd, w->timeout, status) != 200)
        return URL_CONNECTFAIL;
    Socket data;
    // In passive mode the server waits for the client to connect, so the data connection is set up
    // before the command that uses it.
    if ((r = ftp_passive(control.fd, w, status, &data))) return r;

    std::string dir = strip_slash(w->dir);
    std::string file = w->file ? w->file : "";
    if (has_line_break(dir.c_str()) || has_line_break(file.c_str())) return URL_NOTFOUND;
    std::string text;
    if (!send_all(control.fd, "RETR " + dir + "/" + file + "\r\n")) return URL_CONNECTFAIL;
    int code = ftp_reply(control.fd, w->timeout, status, &text);
    // 550 may mean that the path is a directory. The data connection has carried nothing yet, so
    // it serves for the name listing instead.
    if (code == 550) {
        std::string cwd = "CWD /" + dir;
        // With dir "pub" and file "x" this gives "CWD /pub/x". The default file name stands for no
        // name at all and is left out.
        if (!blank(file.c_str()) && file != kDefaultFile) cwd += (dir.empty() ? "" : "/") + file;
        if (!send_all(control.fd, cwd + "\r\n") || ftp_reply(control.fd, w->timeout, status) != 250)
            return URL_NOTFOUND;
        if (!send_all(control.fd, "NLST\r\n")) return URL_CONNECTFAIL;
        code = ftp_reply(control.fd, w->timeout, status, &text);
        if (code != 250 && code != 150 && code != 125) return URL_NOTFOUND;
    } else if (code != 150 && code != 125) {
        return URL_NOTFOUND;
    }

    if (!headeronly) {
        // Servers often announce the size, as in "150 Opening data connection for x (1234 bytes)",
        // which gives 1234. The digit test skips parentheses holding something else. Without a
        // size, expected stays -1 and the loop reads until the server closes the connection.
        long expected = -1;
        size_t open = text.find('(');
        if (open != std::string::npos && std::isdigit(static_cast<unsigned char>(text[open + 1])))
            expected = std::strtol(text.c_str() + open + 1, nullptr, 10);
        if (!(*out = open_output(namebuf))) return URL_CONNECTFAIL;
        std::vector<char> chunk(kChunk);
        long got = 0;
        while (expected < 0 || got < expected) {
            int wr = wait_readable(data.fd, deadline_after(w->timeout));
            if (wr <= 0) {
                discard_output(out, namebuf);
                return wr < 0 ? URL_SELECTFAIL : URL_TIMEOUT;
            }
            ssize_t n = ::recv(data.fd, chunk.data(), chunk.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::fwrite(chunk.data(), 1, static_cast<size_t>(n), *out);
            got += n;
        }
    }
    data.close();
    // The closing 226 arrives on the control connection and is the server's word that the transfer
    // completed; without it the data received is dropped.
    if (ftp_reply(control.fd, w->timeout, status) != 226) {
        discard_output(out, namebuf);
        return URL_CONNECTFAIL;
    }
    send_all(control.fd, "QUIT\r\n");
    control.close();
    // A header-only fetch opened no output, so there may be nothing to rewind.
    if (*out) {
        std::fflush(*out);
        std::rewind(*out);
    }
    return URL_OK;
}

int fetch_gopher(WWWData *w, FILE **out, char *namebuf) {
    Socket s;
    int r = connect_to(w->addr, w->port, w->timeout, &s);
    if (r) return r;
    std::string dir = w->dir ? w->dir : "";
    if (!dir.empty() && dir[0] == '/') dir.erase(0, 1);
    if (!dir.empty()) dir.erase(0, 1);
    std::string file = w->filespecified && w->file ? w->file : "";
    if (has_line_break(dir.c_str()) || has_line_break(file.c_str())) return URL_NOTFOUND;
    if (!send_all(s.fd, dir + "/" + file + "\r\n")) return URL_CONNECTFAIL;
    for (;;) {
        long deadline = deadline_after(w->timeout);
        int wr = wait_readable(s.fd, deadline);
        if (wr <= 0) {
            discard_output(out, namebuf);
            return wr < 0 ? URL_SELECTFAIL : URL_TIMEOUT;
        }
        long len = read_line(&net_buffer, s.fd, deadline, nullptr, nullptr);
        // The reply counts as complete only at the line with a single "."; input that stops before
        // it drops what was collected.
        if (len < 0) {
            discard_output(out, namebuf);
            return URL_TIMEOUT;
        }
        // Opened with the first line, so a server that sends nothing leaves no file behind. This
        // comes before the test for the closing line, so an empty reply still has a stream to
        // flush and rewind.
        if (!*out && !(*out = open_output(namebuf))) return URL_CONNECTFAIL;
        if (std::strcmp(net_buffer.text, ".\r\n") == 0) break;
        std::fwrite(net_buffer.text, 1, static_cast<size_t>(len), *out);
    }
    std::fflush(*out);
    std::rewind(*out);
    return URL_OK;
}

int fetch_file(WWWData *w, FILE **out, char *namebuf) {
    std::string path = w->dir ? w->dir : "";
    // The default file name means that no file was named, and the path then denotes the directory
    // itself. "file:/etc/hosts" gives dir "/etc" and file "hosts", joined to "/etc/hosts".
    if (w->file && std::strcmp(w->file, kDefaultFile) != 0) path += "/" + std::string(w->file);
    if (path.empty()) path = "/";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return URL_NOTFOUND;
    w->lastmodified = static_cast<long>(st.st_mtime);
    w->size = static_cast<long>(st.st_size);
    const char *slash = std::strrchr(path.c_str(), '/');
    // The search starts at the last slash, so a dot in a directory name is no suffix:
    // "/a.d/README" has none, while "x.tar.gz" gives "gz".
    const char *dot = std::strrchr(slash ? slash : path.c_str(), '.');
    if (dot && dot[1]) {
        const char *type = TSgetMimeType(dot + 1);
        if (type) set_field(w, &w->mimetype, type);
    }
    if (S_ISDIR(st.st_mode)) {
        // A directory is delivered as a text of its entry names, one per line; names starting with
        // a dot are left out, which also covers "." and "..".
        DIR *d = ::opendir(path.c_str());
        if (!d) return URL_NOTFOUND;
        if (!(*out = open_output(namebuf))) {
            ::closedir(d);
            return URL_CONNECTFAIL;
        }
        while (struct dirent *e = ::readdir(d))
            if (e->d_name[0] != '.') std::fprintf(*out, "%s\n", e->d_name);
        ::closedir(d);
    } else if (S_ISREG(st.st_mode)) {
        /* The file itself is the stream; the name buffer stays empty, as no temporary file was made
         * that a caller should remove. */
        if (!(*out = std::fopen(path.c_str(), "r"))) return URL_NOTFOUND;
    } else {
        // Devices, pipes and sockets are refused; opening a pipe, for one, could block for good.
        return URL_NOMETHOD;
    }
    std::fflush(*out);
    std::rewind(*out);
    return URL_OK;
}

int fetch_db(WWWData *w, FILE **out) {
    std::string dir = strip_slash(w->dir);
    std::string db = dir, table = "Molecules";
    size_t slash = dir.find('/');
    if (slash != std::string::npos) {
        db = dir.substr(0, slash);
        table = dir.substr(slash + 1);
    }
    long record = std::strtol(w->file ? w->file : "0", nullptr, 10);
    *out = TSfetchDbUrl(w->host, w->port, db.c_str(), table.c_str(), record);
    return *out ? URL_OK : URL_NOTFOUND;
}

/* ---- MIME tables ---- */

/* Debian's mime.types alone names well over a thousand suffixes: the tables grow as needed, with a
 * bound only against runaway files. */
constexpr size_t kMimeTableLimit = 100000;

struct MimeTables {
    // Set when loading starts, even if no table file exists, so the files are not searched again
    // at each lookup.
    bool types_loaded = false, actions_loaded = false;
    std::vector<std::pair<std::string, std::string>> types;    // (type, suffix)
    std::vector<std::pair<std::string, std::string>> actions;  // (type, action)
    // An index into actions, or -1 for none. A pointer would dangle whenever the vector grows.
    int default_action = -1;
};
MimeTables mime;

std::vector<std::string> file_list(const char *env, const char *fallback) {
    const char *list = std::getenv(env);
    char expanded[4096];
    // The environment variable, when set, replaces the built-in list altogether rather than adding
    // to it.
    strresolve(expanded, sizeof expanded, list ? list : fallback);
    std::vector<std::string> out;
    std::string s = expanded;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(':', start);
        if (end == std::string::npos) end = s.size();
        // Empty parts are skipped: "a::b" gives a and b.
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Used to let the first entry of a type win. The file lists begin with the user's own file, so its
// entries take precedence over those of the system files.
bool known_type(const std::vector<std::pair<std::string, std::string>> &table, const std::string &type) {
    for (const auto &e : table)
        if (equal_nocase(e.first, type)) return true;
    return false;
}

void load_mime_types() {
    mime.types_loaded = true;
    static const char kFiles[] =
        "$HOME/.mime.types:/usr/local/etc/mime.types:/usr/local/etc/httpd/conf/mime.types:/usr/etc/mime.types:"
        "/etc/mime.types:/etc/mail/mime.types:/usr/public/lib/mime.types:/usr/local/lib/netscape/mime.types";
    for (const auto &name : file_list("MIMETYPES", kFiles)) {
        FILE *fp = std::fopen(name.c_str(), "r");
        if (!fp) continue;
        char line[4096];
        while (mime.types.size() < kMimeTableLimit && std::fgets(line, sizeof line, fp)) {
            if (line[0] == '#' || blank(line)) continue;
            std::string type, exts;
            int unnamed = 0;
            char *state = nullptr;
            for (char *word = strtok_r(line, " \t\n\r\v", &state); word; word = strtok_r(nullptr, " \t\n\r\v", &state)) {
                // Fields come either named ("type=text/html exts=html,htm") or by position. The
                // test unnamed++ == 0 also counts the word, so the first unnamed word is the type
                // and the second finds unnamed at 2 and becomes the suffix list.
                if (std::strncmp(word, "type=", 5) == 0) type = word + 5;
                else if (std::strncmp(word, "exts=", 5) == 0) exts = word + 5;
                else if (unnamed++ == 0) type = word;
                else if (unnamed == 2) exts = word;
            }
            // The known-type test runs before this line's own pairs are added; inside the loop
            // below it would block every suffix after the first.
            if (type.empty() || exts.empty() || known_type(mime.types, type)) continue;
            size_t start = 0;
            // Each suffix gets a pair of its own: "html,htm" adds two entries with the same type.
            while (start <= exts.size() && mime.types.size() < kMimeTableLimit) {
                size_t end = exts.find(',', start);
                if (end == std::string::npos) end = exts.size();
                if (end > start) mime.types.emplace_back(type, exts.substr(start, std::min<size_t>(end - start, 5)));
                start = end + 1;
            }
        }
        std::fclose(fp);
        TStrace(TRACE_INIT, "mime type table initialized");
    }
}

void load_mailcap() {
    mime.actions_loaded = true;
    static const char kFiles[] =
        "$HOME/.mailcap:/usr/local/etc/mailcap:/usr/etc/mailcap:/etc/mailcap:/etc/mail/mailcap:"
        "/usr/public/lib/mailcap:/usr/local/lib/netscape/mailcap";
    for (const auto &name : file_list("MAILCAP", kFiles)) {
        FILE *fp = std::fopen(name.c_str(), "r");
        if (!fp) continue;
        char line[4096];
        while (mime.actions.size() < kMimeTableLimit && std::fgets(line, sizeof line, fp)) {
            if (line[0] == '#' || blank(line)) continue;
            std::string type, action;
            int unnamed = 0;
            std::string_view rest(line);
            // Fields are divided by semicolons and trimmed, so "text/html; view %s" gives the type
            // "text/html" and the action "view %s". Named and positional fields are told apart as
            // in the MIME type files.
            while (!rest.empty()) {
                size_t semi = rest.find(';');
                std::string field = trim(rest.substr(0, semi));
                rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
                if (field.compare(0, 5, "type=") == 0) type = field.substr(5);
                else if (field.compare(0, 7, "action=") == 0) action = field.substr(7);
                else if (unnamed++ == 0) type = field;
                else if (unnamed == 2) action = field;
            }
            if (type.empty() || action.empty() || known_type(mime.actions, type)) continue;
            // The current size is the index that the entry added on the next line will have.
            if (equal_nocase(type, "default")) mime.default_action = static_cast<int>(mime.actions.size());
            mime.actions.emplace_back(type, action);
        }
        std::fclose(fp);
        TStrace(TRACE_INIT, "mime action table initialized");
    }
}

}  // namespace

extern "C" {

void TSinitWWWData(WWWData *w) {
    if (!w) return;
    // Overwrites every field without freeing anything, so it is meant for a new record; a record
    // in use goes through TSfreeWWWData, which ends here.
    std::memset(w, 0, sizeof *w);
    w->dir = const_cast<char *>(kDefaultDir);
    w->file = const_cast<char *>(kDefaultFile);
    w->port = kDefaultPort;
    w->timeout = kDefaultTimeout;
}

void TSdynamizeWWWData(struct wwwdata *w) {
    // Returning early for a dynamic record is essential: duplicating again would lose the strings
    // it already owns.
    if (!w || owned(w)) return;
    for (char **slot : {&w->host, &w->dir, &w->proto, &w->url, &w->fullurl, &w->file, &w->location,
                        &w->mimetype, &w->user, &w->passwd})
        *slot = dup(*slot);
    // Set once all ten string fields are copies. The list above and the one in TSfreeWWWData must
    // name the same fields: one missing above would later be freed although it was only borrowed.
    w->flags |= WWWDATA_DYNAMIC;
}

void TSfreeWWWData(WWWData *w) {
    if (!w) return;
    if (owned(w))
        for (char *s : {w->host, w->dir, w->proto, w->url, w->fullurl, w->file, w->location, w->mimetype,
                        w->user, w->passwd})
            std::free(s);
    // The record itself is not freed but goes back to its defaults with all flags clear, so it can
    // be used again and a second call finds nothing to free.
    TSinitWWWData(w);
}

void TScopyWWWData(WWWData *target, const WWWData *source) {
    // Copying a record onto itself must stop here, since the target's strings are freed before the
    // source is read.
    if (!target || !source || target == source) return;
    TSfreeWWWData(target);
    *target = *source;
    // After the plain copy both records point to the same strings. Clearing the flag marks the
    // target's as borrowed, so that TSdynamizeWWWData really duplicates them; with the flag left
    // set it would return at once and both records would free the same memory.
    target->flags &= ~static_cast<unsigned long>(WWWDATA_DYNAMIC);
    TSdynamizeWWWData(target);
}

int TSsplitUrl(WWWData *w, const char *url) {
    if (!w) return 1;
    // Resets the whole record, including credentials, time-out and address, so callers must save
    // what they want to keep. url must not point into the record's own strings, as they are freed
    // before it is copied.
    TSfreeWWWData(w);
    TSdynamizeWWWData(w);
    std::string text = url ? url : "";
    set_field(w, &w->url, text);

    auto set_file = [&](std::string file) {
        // The fragment starts at the last "#": "a.html#top" gives file "a.html" and location
        // "top".
        size_t hash = file.rfind('#');
        if (hash != std::string::npos) {
            set_field(w, &w->location, file.substr(hash + 1));
            file.erase(hash);
        }
        set_field(w, &w->file, file);
        w->filespecified = 1;
    };
    bool is_file = false;
    auto set_dir = [&](std::string dir) {
        dir = trim(dir);
        if (is_file && (dir.empty() || (dir[0] != '/' && dir[0] != '~'))) dir = "/" + dir;
        set_field(w, &w->dir, dir);
    };

    size_t sep = text.find("://");
    if (sep != std::string::npos) {
        std::string scheme = trim(std::string_view(text).substr(0, text.find(':')));
        if (scheme.empty()) scheme = "file";
        set_field(w, &w->proto, scheme);
        is_file = scheme == "file";
        if (scheme == "http") w->port = 80;
        else if (scheme == "ftp") w->port = 21;
        else if (scheme == "gopher") w->port = 70;
        else if (scheme == "postgres") w->port = 5432;
        else w->port = kDefaultPort;

        std::string rest = text.substr(sep + 3);
        size_t slash = rest.find('/');
        std::string hostpart = trim(std::string_view(rest).substr(0, slash));
        if (hostpart.find_first_of("@#?\\") != std::string::npos) w->flags |= WWWDATA_BADURL;
        size_t colon = hostpart.rfind(':');
        if (colon != std::string::npos) {
            std::string digits = trim(std::string_view(hostpart).substr(colon + 1));
            char *end = nullptr;
            long port = std::strtol(digits.c_str(), &end, 10);
            // strtol alone would accept a sign, so the first character must be a digit, and
            // nothing may follow the number. "h:8080" gives port 8080, while "h:", "h:80x" and
            // "h:70000" mark the URL as bad.
            if (!digits.empty() && std::isdigit(static_cast<unsigned char>(digits[0])) && end && *end == '\0' &&
                port > 0 && port <= 65535)
                w->port = static_cast<int>(port);
            else
                w->flags |= WWWDATA_BADURL;
            hostpart = trim(std::string_view(hostpart).substr(0, colon));
        }
        set_field(w, &w->host, hostpart.empty() ? std::string("localhost") : hostpart);
        // Without a path, dir and file keep their defaults and filespecified stays 0.
        if (slash == std::string::npos) return 1;

        std::string path = rest.substr(slash + 1);
        if (blank(path.c_str())) return 1;
        if (path.back() == '/') {
            path.pop_back();
            set_dir(path);
            return 1;
        }
        size_t last = path.rfind('/');
        if (last != std::string::npos) {
            set_dir(path.substr(0, last));
            set_file(path.substr(last + 1));
        } else {
            set_file(trim(path));
        }
        return 1;
    }

    set_field(w, &w->host, "localhost");
    set_field(w, &w->proto, "file");
    std::string rest = text;
    if (rest.compare(0, 5, "file:") == 0) rest.erase(0, 5);
    // A leading "//host" is dropped up to the next slash: "//srv/a/b" is read as the local path
    // "/a/b".
    if (rest.compare(0, 2, "//") == 0) {
        size_t slash = rest.find('/', 2);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    size_t last = rest.rfind('/');
    if (last == std::string::npos) {
        set_field(w, &w->dir, ".");
        set_file(rest);
        return 1;
    }
    // For "/hosts" the directory is empty here; fetch_file puts the slash back when it joins the
    // two parts.
    set_field(w, &w->dir, rest.substr(0, last));
    std::string file = rest.substr(last + 1);
    if (!blank(file.c_str())) set_file(file);
    return 1;
}

int TSmergeUrl(struct wwwdata *rel, struct wwwdata *base) {
    if (!rel || !base) return 0;
    // A scheme means that the URL was complete already, so nothing is taken from base.
    if (!blank(rel->proto)) return 1;
    TSdynamizeWWWData(rel);
    TSdynamizeWWWData(base);
    // The defaults are written into base itself, so the caller's base record changes as well.
    if (blank(base->host)) set_field(base, &base->host, "localhost");
    if (blank(base->proto)) set_field(base, &base->proto, "http");
    set_field(rel, &rel->host, base->host);
    set_field(rel, &rel->proto, base->proto);
    rel->port = base->port;
    // A relative directory goes below that of base: "b" under "a" becomes "a/b". One starting with
    // "/" is kept.
    if (rel->dir && rel->dir[0] != '/') {
        std::string joined = std::string(base->dir ? base->dir : "") + "/" + rel->dir;
        set_field(rel, &rel->dir, joined);
    }
    return 1;
}

int TSresolveAddr(struct wwwdata *w) {
    if (!w) return 0;
    // An address already present is used as it is, whatever the host says. TSsplitUrl sets it to
    // 0, which forces a new look-up for a new URL.
    if (w->addr.s_addr) return 1;
    const char *name = blank(w->host) ? "localhost" : w->host;
    for (int i = 0; i < 50; ++i) {
        if (host_cache[i].name && std::strcmp(host_cache[i].name, name) == 0) {
            w->addr = host_cache[i].addr;
            // If the entry just used is the next to be overwritten, the ring moves on by one, so a
            // host in use is not the first to be dropped.
            if (i == host_next) host_next = (host_next + 1) % 50;
            return 1;
        }
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // IPv4 only, matching the record's in_addr and the sockets of connect_to.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    // A failure is not cached, so the next call asks the resolver again.
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return 0;
    w->addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    std::free(host_cache[host_next].name);
    host_cache[host_next].name = strdup(name);
    host_cache[host_next].addr = w->addr;
    host_next = (host_next + 1) % 50;
    return 1;
}

char *TSgetServerLine(ServerLineBuffer *lb, int fd, int timeout, int ftpmode, long *count, void *gz) {
    if (count) *count = 0;
    if (!lb) return nullptr;
    // One deadline covers the whole call, all lines of a multi-line FTP reply included.
    long deadline = deadline_after(timeout);
    long total = 0;
    for (;;) {
        long len = read_line(lb, fd, deadline, static_cast<gzFile>(gz), &total);
        if (count) *count = total;
        if (len < 0) return nullptr;
        if (!ftpmode || len < 5 || lb->text[3] != '-' || !std::isdigit(static_cast<unsigned char>(lb->text[0])))
            return lb->text;
        /* A multi-line reply "ddd-..." ends with the line "ddd ...". */
        std::string code(lb->text, 3);
        // After "230-Welcome" lines are read until one starts with "230 ". The code was copied
        // because each read overwrites lb->text. The caller gets the last line, which belongs to
        // lb and lasts until its next use.
        for (;;) {
            len = read_line(lb, fd, deadline, static_cast<gzFile>(gz), &total);
            if (count) *count = total;
            if (len < 0) return nullptr;
            if (len >= 4 && std::strncmp(lb->text, code.c_str(), 3) == 0 && lb->text[3] == ' ') return lb->text;
        }
    }
}

char *TSgetServerWord(ServerLineBuffer *lb, int fd, const char *separators, const char *terminators,
                      int timeout, long *count, long *lines, void *gz) {
    if (count) *count = 0;
    if (!lb) return nullptr;
    if (!separators) separators = " \t\n\r\v";
    long deadline = deadline_after(timeout);
    size_t n = 0;
    bool quoted = false, angle = false, after_cr = false;
    if (!buffer_put(lb, 0, '\0')) return nullptr;
    lb->text[0] = '\0';
    for (;;) {
        char c;
        int r = read_byte(fd, static_cast<gzFile>(gz), deadline, &c);
        // A time-out, a failed wait and the end of input all end the word; what was read before is
        // still returned.
        if (r <= 0) break;
        // Counts "\r", "\n" and "\r\n" as one line end each: "a\r\nb\n" adds 2.
        if (lines) {
            if (c == '\r') ++*lines;
            else if (c == '\n' && !after_cr) ++*lines;
        }
        after_cr = c == '\r';
        // NUL bytes must be dropped before the separator test, because strchr also finds the
        // terminator of its string and would take them for separators.
        if (c == '\0') continue;
        // Separators before the word are skipped; the first one after it is consumed and ends the
        // word without becoming part of it.
        if (!quoted && !angle && std::strchr(separators, c)) {
            if (n == 0) continue;
            break;
        }
        // Quotes stay in the word and merely switch off the separators, so name="a b" comes back
        // as a single word.
        if (c == '"' && !angle) {
            quoted = !quoted;
            if (!buffer_put(lb, n++, c)) return nullptr;
            continue;
        }
        // "<" opens a group only as the first character: "<a href=x>" is returned whole, up to and
        // including ">", while "a<b" is an ordinary word.
        if (c == '<' && n == 0 && !quoted) {
            angle = true;
            if (!buffer_put(lb, n++, c)) return nullptr;
            continue;
        }
        if (!buffer_put(lb, n++, c)) return nullptr;
        if (angle && c == '>') break;
        if (!quoted && !angle && terminators && std::strchr(terminators, c)) break;
    }
    if (count) *count = static_cast<long>(n);
    return n ? lb->text : nullptr;
}

// The next look-up reads the files again. Strings handed out earlier by TSgetMimeType and
// TSgetMimeAction belong to the old tables and become invalid here.
void TSreloadMimeTables(void) { mime = MimeTables(); }

const char *TSgetMimeType(const char *suffix) {
    if (!mime.types_loaded) load_mime_types();
    if (!suffix) return nullptr;
    // The first entry wins and case is ignored, so "HTML" finds "html". The result belongs to the
    // table and must not be freed.
    for (const auto &e : mime.types)
        if (equal_nocase(e.second, suffix)) return e.first.c_str();
    return nullptr;
}

const char *TSgetMimeAction(const char *mimetype) {
    if (!mime.actions_loaded) load_mailcap();
    if (mimetype)
        for (const auto &e : mime.actions)
            if (equal_nocase(e.first, mimetype)) return e.second.c_str();
    // An unknown or null type falls back to the action of the "default" entry, if a mailcap file
    // had one.
    if (mime.default_action >= 0) return mime.actions[static_cast<size_t>(mime.default_action)].second.c_str();
    return nullptr;
}

char *TShttpDate(char *buf, size_t size, long time) {
    if (!buf || size == 0) return buf;
    // HTTP dates are English whatever the locale, which these tables ensure. A complete date takes
    // 30 bytes with its NUL; a smaller buffer gets it cut short.
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = static_cast<time_t>(time);
    struct tm tm;
    if (!gmtime_r(&t, &tm)) {
        buf[0] = '\0';
        return buf;
    }
    std::snprintf(buf, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

int TSfetchUrl(const char *url, int headeronly, int redirects, long ifmodsince, WWWData *w, FILE **fpp,
               int timeout, int *status, char *namebuf) {
    WWWData own;
    // Without a record from the caller a local one serves for this fetch and is released at the
    // end; it must be initialized first, because the split frees what the record holds.
    bool mine = !w;
    if (mine) {
        TSinitWWWData(&own);
        w = &own;
    }
    // A caller not interested in the data may pass no fpp; the fetch then writes to a stream of
    // its own, closed before returning.
    FILE *dummy = nullptr;
    if (!fpp) fpp = &dummy;
    *fpp = nullptr;
    if (status) *status = 0;
    if (namebuf) *namebuf = '\0';
    // Credentials and the trusted-only flag are copied out before TSsplitUrl resets the record,
    // and put back after it. A redirect comes through here again with the same record, so the flag
    // applies to each step of the chain.
    std::string user = w->user ? w->user : "", passwd = w->passwd ? w->passwd : "";
    bool credentials = w->user || w->passwd;
    const unsigned long trustedonly = w->flags & WWWDATA_TRUSTEDONLY;
    TSsplitUrl(w, url);
    w->flags |= trustedonly;
    if (credentials) {
        set_field(w, &w->user, user);
        set_field(w, &w->passwd, passwd);
    }
    w->timeout = timeout > 0 ? timeout : kDefaultTimeout;

    int result;
    // The refusals come before the name look-up, so a URL that is bad or not trusted causes no
    // network traffic at all.
    if (w->flags & WWWDATA_BADURL) {
        result = URL_NOHOST;
    } else if (trustedonly && !TScheckUrl(url)) {
        result = URL_NOTFOUND;  // refused: this is no longer the server the caller trusted
    } else if (!TSresolveAddr(w)) {
        result = URL_NOHOST;
    } else {
        std::string scheme = w->proto ? w->proto : "";
        if (scheme == "http") result = fetch_http(w, headeronly, redirects, ifmodsince, fpp, status, namebuf);
        else if (scheme == "ftp") result = fetch_ftp(w, headeronly, fpp, status, namebuf);
        else if (scheme == "gopher") result = fetch_gopher(w, fpp, namebuf);
        else if (scheme == "file" || blank(scheme.c_str())) result = fetch_file(w, fpp, namebuf);
        else if (scheme == "postgres") result = fetch_db(w, fpp);
        else result = URL_NOMETHOD;
    }
    // Catches failures that left the output open, so a non-zero result goes with a null *fpp and
    // an empty name.
    if (result != URL_OK && *fpp) discard_output(fpp, namebuf);
    if (fpp == &dummy && dummy) std::fclose(dummy);
    if (mine) TSfreeWWWData(&own);
    return result;
}

FILE *TSopenInternetChannel(WWWData *w, const char *mode, int *controlfd) {
    if (!w || !mode) return nullptr;
    if (controlfd) *controlfd = -1;
    if (!w->timeout) w->timeout = kDefaultTimeout;
    std::string scheme = w->proto ? w->proto : "";
    w->flags &= ~static_cast<unsigned long>(WWWDATA_INHEADER);
    // Six requests at most: the first and five redirects. A further 302 at redirects == 0 ends in
    // null.
    for (int redirects = 5; redirects >= 0; --redirects) {
        if ((w->flags & WWWDATA_BADURL) || !TSresolveAddr(w)) return nullptr;
        if (scheme == "ftp") {
            Socket control;
            if (connect_to(w->addr, w->port, w->timeout, &control)) return nullptr;
            if (ftp_login(control.fd, w, nullptr)) return nullptr;
            std::string dir = strip_slash(w->dir);
            std::string file = w->file ? w->file : "";
            if (has_line_break(dir.c_str()) || has_line_break(file.c_str())) return nullptr;
            if (!send_all(control.fd, "CWD /" + dir + "\r\n") || ftp_reply(control.fd, w->timeout, nullptr) != 250)
                return nullptr;
            if (!send_all(control.fd, "TYPE I\r\n") || ftp_reply(control.fd, w->timeout, nullptr) != 200)
                return nullptr;
            Socket data;
            if (ftp_passive(control.fd, w, nullptr, &data)) return nullptr;
            // Mode "a" appends, "w" stores and any other mode retrieves. The bare file name is
            // enough because CWD has already entered the directory.
            const char *verb = mode[0] == 'a' ? "APPE " : mode[0] == 'w' ? "STOR " : "RETR ";
            int started = send_all(control.fd, verb + file + "\r\n") ? ftp_reply(control.fd, w->timeout, nullptr) : 0;
            if (started != 150 && started != 125) return nullptr;
            FILE *fp = ::fdopen(data.fd, mode[0] == 'r' ? "r" : "w");
            if (!fp) return nullptr;
            // From here on the stream owns the descriptor. Releasing it only after fdopen
            // succeeded lets the Socket close it on failure.
            data.release();
            // A caller that asks for the control connection becomes its owner and has to close it.
            if (controlfd) {
                *controlfd = control.release();
            } else {
                // An FTP server that gets QUIT during a transfer finishes the transfer first, so
                // the control connection can go while the stream is in use.
                send_all(control.fd, "QUIT\r\n");
            }
            return fp;
        }
        if (scheme != "http" || mode[0] == 'a') return nullptr;
        Socket s;
        if (connect_to(w->addr, w->port, w->timeout, &s)) return nullptr;
        if (!send_all(s.fd, http_request(w, mode[0] == 'r' ? "GET" : "PUT", 0))) return nullptr;
        long len = 0;
        // read_line takes no byte beyond the line feed, so the stream made from this socket later
        // starts exactly behind the status line.
        char *line = TSgetServerLine(&net_buffer, s.fd, w->timeout, 0, &len, nullptr);
        if (!line) return nullptr;
        auto stream = [&]() -> FILE * {
            FILE *fp = ::fdopen(s.fd, mode[0] == 'r' ? "r" : "r+");
            if (fp) s.release();
            return fp;
        };
        if (std::strncmp(line, "HTTP", 4) != 0) return stream();
        int code = reply_code(line);
        if (code == 200) {
            w->flags |= WWWDATA_INHEADER;  // the reader passes the header lines over
            return stream();
        }
        if (code != 302 || redirects == 0) return nullptr;
        std::string location;
        for (;;) {
            line = TSgetServerLine(&net_buffer, s.fd, w->timeout, 0, &len, nullptr);
            if (!line) return stream();
            std::string t = trim(line);
            if (t.empty()) return nullptr;
            if (starts_nocase(t, "Location:")) {
                location = trim(std::string_view(t).substr(9));
                break;
            }
        }
        std::string next;
        if (!redirect_target(w, location, &next)) return nullptr;
        // Splitting resets the record: the user and password stay behind, and the address becomes
        // 0 so that the loop resolves the new host. The new URL may be an FTP one, hence the
        // scheme is read again.
        TSsplitUrl(w, next.c_str());
        scheme = w->proto ? w->proto : "";
    }
    return nullptr;
}

}  // extern "C"
