// Servers on 127.0.0.1 for the URL client tests: a canned HTTP server in a thread of the test, and
// real servers (python3 -m http.server, pyftpdlib) run as child processes. Every server listens on
// the loopback address only and ends by itself after a time limit.
#ifndef KVOR_TEST_LOOPBACK_H
#define KVOR_TEST_LOOPBACK_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvor_test {

// A socket listening on the loopback address: on *port when it is set, else on a port the kernel
// picks (written to *port); -1 when the port cannot be had.
inline int loopback_listener(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(*port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

// A free loopback port for a child server (bound and released at once).
inline int free_loopback_port() {
    int port = 0;
    int fd = loopback_listener(&port);
    if (fd >= 0) close(fd);
    return port;
}

inline bool wait_for_port(int port, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Answers each connection with the reply the handler gives for the request text (read up to the
// empty line), then closes it. Requests are kept. Stops when destroyed or after 120 seconds.
class CannedHttpServer {
public:
    using Handler = std::function<std::string(const std::string &request)>;
    explicit CannedHttpServer(Handler h) : handler_(std::move(h)) {
        fd_ = loopback_listener(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~CannedHttpServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void run() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string req;
            char buf[1024];
            // an HTTP request ends with an empty line, a gopher selector with its line end
            auto complete = [&] {
                bool http = req.rfind("GET ", 0) == 0 || req.rfind("HEAD ", 0) == 0 || req.rfind("PUT ", 0) == 0;
                return req.find(http ? "\r\n\r\n" : "\r\n") != std::string::npos;
            };
            while (!complete()) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 2000) <= 0) break;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(req);
            }
            std::string reply = handler_(req);
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    Handler handler_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A child process (a real server) that ends by itself after its time limit, or when destroyed.
class ChildServer {
public:
    ChildServer(const std::vector<std::string> &argv, int port, int seconds = 120) : port_(port) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<std::string> full = {"timeout", std::to_string(seconds)};
            full.insert(full.end(), argv.begin(), argv.end());
            std::vector<char *> args;
            for (auto &a : full) args.push_back(a.data());
            args.push_back(nullptr);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp("timeout", args.data());
            _exit(127);
        }
        ready_ = pid_ > 0 && wait_for_port(port, 10);
    }
    ~ChildServer() { stop(); }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_;
    bool ready_ = false;
};

inline std::unique_ptr<ChildServer> start_http_server(const std::string &dir) {
    int port = free_loopback_port();
    return std::make_unique<ChildServer>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                 "--directory", dir},
        port);
}

inline std::unique_ptr<ChildServer> start_ftp_server(const std::string &dir) {
    int port = free_loopback_port();
    return std::make_unique<ChildServer>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port),
                                 "-w", "-d", dir},
        port);
}

}  // namespace kvor_test

#endif
