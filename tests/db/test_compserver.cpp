// The computation server program (ensgate -s) on loopback: binding, one child per connection
// running the per-connection command, 500 concurrent connections with every reply checked and
// no child left behind, clients that vanish mid-request, and the single-process mode.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/remote_fixture.h"

extern char **environ;

using remote_test::connectTo;
using remote_test::RawRequest;

namespace {

// A scratch directory with the server's definition of E_SRV (a Tcl procedure, auto-loaded) and
// whatever the per-connection command leaves there.
struct ServerFiles {
    std::string dir;
    ServerFiles() {
        char tmpl[] = "/tmp/kvor_compserver_XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/E_SRV.prp") << "# test Property Definition\nNAME E_SRV\nVALTYPE string\n"
                                             "ATTACHMENT ens\nFUNCTYPE tcl\nFUNCNAME srv_value\nACCESS free\n";
        mkdir((dir + "/lib").c_str(), 0700);
        mkdir((dir + "/ran").c_str(), 0700);
        std::ofstream(dir + "/lib/srv.tcl") << "proc srv_value {eh} { ens set $eh E_SRV \"srv:[ens get $eh E_FORMULA]\" }\n";
        std::ofstream(dir + "/lib/tclIndex") << "# Tcl autoload index file, version 2.0\nset auto_index(srv_value) [list source [file join $dir srv.tcl]]\n";
    }
    ~ServerFiles() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::vector<std::string> ran() const {
        std::vector<std::string> out;
        if (DIR *d = opendir((dir + "/ran").c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
};

// Children of pid that have ended but were not collected.
int zombiesOf(pid_t pid) {
    int n = 0;
    DIR *d = opendir("/proc");
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(f, line)) continue;
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid && ppid == pid && state == 'Z') ++n;
    }
    closedir(d);
    return n;
}

// An ensgate process with the given arguments; its standard error goes to a file.
struct Program {
    pid_t pid = -1;
    std::string errfile;
    Program(const ServerFiles &files, const std::vector<std::string> &args) {
        errfile = files.dir + "/stderr";
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("TAVRIX_PROPERTYDIR=" + files.dir);
        env.push_back("TCLLIBPATH=" + files.dir + "/lib");
        pid = fork();
        if (pid == 0) {
            int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            std::vector<char *> argv{const_cast<char *>(KVOR_ENSGATE)}, envp;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            for (std::string &e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            execve(KVOR_ENSGATE, argv.data(), envp.data());
            _exit(127);
        }
    }
    // The exit status, -1 when it still runs after the seconds.
    int wait(int seconds) {
        for (int i = 0; i < seconds * 100 && pid > 0; ++i) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            usleep(10000);
        }
        return -1;
    }
    bool listening(int port) {
        for (int i = 0; i < 1000; ++i) {
            int fd = connectTo(port);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            if (wait(0) != -1) return false;
            usleep(10000);
        }
        return false;
    }
    std::string err() const {
        std::ifstream f(errfile);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

class CompServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_compserver");
        static char name[] = "test_compserver";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
    EnsP ensemble(const std::string &smiles) {
        EXPECT_EQ(Tcl_Eval(globcontrol.tclip, ("ens create " + smiles).c_str()), TCL_OK);
        handles_.push_back(Tcl_GetStringResult(globcontrol.tclip));
        return TSdecodeEnsHandle(nullptr, handles_.back().c_str());
    }
    static std::string value(EnsP ep) {
        if (Tcl_Eval(globcontrol.tclip, (std::string("ens get ") + ep->handle + " E_SRV").c_str()) != TCL_OK) return "";
        return Tcl_GetStringResult(globcontrol.tclip);
    }
    void TearDown() override {
        for (const std::string &h : handles_) Tcl_Eval(globcontrol.tclip, ("ens delete " + h).c_str());
        TSdeletePropDefinition(reinterpret_cast<PropCode>(const_cast<char *>("E_SRV")), nullptr);
    }
    // The client's definition of E_SRV: computed by the server at port.
    static void clientDefinition(int port) {
        ASSERT_EQ(remote_test::readDefinition(remote_test::definitionText("E_SRV", "sync", port)), 1);
    }
    ServerFiles files_;
    std::vector<std::string> handles_;
};

TEST_F(CompServer, PortInUseEndsWithTheBindMessage) {
    remote_test::Listener taken;
    Program p(files_, {"-s", "E_SRV", "-p", std::to_string(taken.port)});
    EXPECT_EQ(p.wait(20), 1);
    EXPECT_NE(p.err().find("server socket bind failed - another server running?"), std::string::npos) << p.err();
}

// The command runs before each request, in the child that serves it, never in the parent.
TEST_F(CompServer, EachConnectionInItsOwnChild) {
    const int port = remote_test::freePort();
    Program p(files_, {"-s", "E_SRV", "-p", std::to_string(port), "-c",
                       "close [open " + files_.dir + "/ran/[pid] w]"});
    ASSERT_TRUE(p.listening(port)) << p.err();
    clientDefinition(port);
    for (const char *smiles : {"CCO", "c1ccccc1", "N"}) EXPECT_EQ(value(ensemble(smiles)).substr(0, 4), "srv:");
    EXPECT_EQ(value(ensemble("CCN")), "srv:C2H7N");
    usleep(200000);
    std::vector<std::string> ran = files_.ran();
    // the connection the start-up wait made, and the four requests
    EXPECT_EQ(ran.size(), 5u);
    for (const std::string &pid : ran) EXPECT_NE(pid, std::to_string(p.pid));
    EXPECT_EQ(zombiesOf(p.pid), 0);
}

// 500 connections open at once, each with its own structure sent only when all are open; every reply is the right one, and
// the children are all collected.
TEST_F(CompServer, HoldsFiveHundredConcurrentConnections) {
    const int port = remote_test::freePort();
    Program p(files_, {"-s", "E_SRV", "-p", std::to_string(port)});
    ASSERT_TRUE(p.listening(port)) << p.err();
    clientDefinition(port);  // the slots that come back are of this definition
    constexpr int kClients = 500;
    std::vector<std::unique_ptr<RawRequest>> clients;
    std::vector<EnsP> mols;
    for (int i = 0; i < kClients; ++i) {
        int fd = connectTo(port);
        ASSERT_GE(fd, 0) << i;
        clients.push_back(std::make_unique<RawRequest>(fd));
        ASSERT_TRUE(clients.back()->header("E_SRV")) << i;
        // Accepted: its child holds it. (Waiting here keeps the listen queue of 5 from
        // overflowing, which would only delay the connections by the SYN retries.)
        ASSERT_EQ(clients.back()->status(), SV_OK) << i;
        mols.push_back(ensemble(std::string(1 + i % 12, 'C')));
    }
    for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i]->structure(mols[i])) << i;
    int right = 0;
    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(clients[i]->status(), SV_OK) << i;
        ASSERT_TRUE(clients[i]->slot(mols[i])) << i;
        const int n = 1 + i % 12;
        const std::string formula = n == 1 ? "CH4" : "C" + std::to_string(n) + "H" + std::to_string(2 * n + 2);
        right += value(mols[i]) == "srv:" + formula;
    }
    EXPECT_EQ(right, kClients);
    clients.clear();
    bool clean = false;
    for (int i = 0; i < 500 && !clean; ++i, usleep(10000)) clean = zombiesOf(p.pid) == 0;
    EXPECT_TRUE(clean);
}

// Clients that disappear after the header or in the middle of the structure end their children;
// the server goes on serving.
TEST_F(CompServer, VanishedClientsLeaveNothingBehind) {
    const int port = remote_test::freePort();
    Program p(files_, {"-s", "E_SRV", "-p", std::to_string(port)});
    ASSERT_TRUE(p.listening(port)) << p.err();
    for (int round = 0; round < 3; ++round) {
        int fd = connectTo(port);
        RawRequest r(fd);
        ASSERT_TRUE(r.header("E_SRV"));
        if (round == 1) {
            ASSERT_EQ(r.status(), SV_OK);
            ASSERT_EQ(write(fd, "\x00\x00\x01\x00\x00\x00", 6), 6);  // a cut fragment
        }
        if (round == 2) {  // reset instead of an orderly close
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
    }
    clientDefinition(port);
    EXPECT_EQ(value(ensemble("CC")), "srv:C2H6");
    bool clean = false;
    for (int i = 0; i < 500 && !clean; ++i, usleep(10000)) clean = zombiesOf(p.pid) == 0;
    EXPECT_TRUE(clean);
    EXPECT_EQ(p.wait(0), -1);  // still serving
}

// With -N one process serves the connections in turn; a failing command ends it.
TEST_F(CompServer, SingleProcessModeEndsOnAFailingCommand) {
    const int port = remote_test::freePort();
    Program p(files_, {"-s", "E_SRV", "-N", "-p", std::to_string(port), "-c", "error broken"});
    ASSERT_TRUE(p.listening(port)) << p.err();
    EXPECT_EQ(p.wait(20), 0);
    EXPECT_NE(p.err().find("command failed (code 1): broken"), std::string::npos) << p.err();
}

}  // namespace
