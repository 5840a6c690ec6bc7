// Fuzz target for the replies to e-mail computation requests: the input is a mailbox file, read
// while one request of this process waits (a string-valued ensemble property of an acetic acid
// ensemble). In the input, "%A" stands for the address the request went to and "%K" for this
// process's session key, so that inputs reach the body reader on any host. Checked: a stored
// value ends the wait, and a mailbox without the session key changes nothing.
// With KVOR_MAILREPLY_SEEDS set to a directory, the target writes seed inputs there first.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tsinterface.h"

namespace {

constexpr const char *kProp = "E_FZMAILREPLY";
std::string scratch;  // a directory of this process: the mail program and the mailbox
std::string handle;   // of the ensemble that waits
bool ready = false;

void cleanUp() {
    for (const char *f : {"Mail", "box", "def", "body.tvk"}) unlink((scratch + "/" + f).c_str());
    rmdir(scratch.c_str());
}

void writeFile(const std::string &path, const std::string &text) {
    if (FILE *fp = fopen(path.c_str(), "w")) {
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
    }
}

std::string readFile(const std::string &path) {
    std::string text;
    if (FILE *fp = fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
        fclose(fp);
    }
    return text;
}

std::string replacedAll(std::string text, const std::string &what, const std::string &with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// A new ensemble with a request waiting for the property (the mail program takes the message and
// drops it).
void request() {
    Tcl_Interp *ip = globcontrol.tclip;
    if (!handle.empty()) Tcl_Eval(ip, ("ens delete " + handle).c_str());
    handle.clear();
    if (Tcl_Eval(ip, "ens create CC(=O)O") != TCL_OK) return;
    handle = Tcl_GetStringResult(ip);
    EnsP ep = TSdecodeEnsHandle(nullptr, handle.c_str());
    TSneed(reinterpret_cast<PropCode>(const_cast<char *>(kProp)), ep, 0, nullptr, nullptr);
}

// A reply as the service sends it: the ensemble with the value, in the native ASCII format.
std::string replyBody(const char *smiles, const char *value) {
    Tcl_Interp *ip = globcontrol.tclip;
    if (Tcl_Eval(ip, (std::string("ens create ") + smiles).c_str()) != TCL_OK) return "";
    const std::string h = Tcl_GetStringResult(ip);
    EnsP ep = TSdecodeEnsHandle(nullptr, h.c_str());
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(const_cast<char *>(kProp)), 0);
    PropValue v{};
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    std::string text;
    if (TSdecodePropString(&v, value, ps, 0, nullptr) &&
        TSensProp(static_cast<PropCode>(ps->pid), ep, &v, nullptr, &pac) &&
        TSsetPropOutputStatus(ep, -1, 1, 1, kProp, nullptr, nullptr)) {
        const std::string path = scratch + "/body.tvk";
        if (FileInfo *fo = TSopenFile(path.c_str(), "w", nullptr, 0, nullptr)) {
            filetab[FILE_TASCII].write_record_function(fo, nullptr, &fo->writehint, reinterpret_cast<ChemobjP>(ep));
            TScloseFile(fo, 1);
        }
        text = readFile(path);
        unlink(path.c_str());
    }
    TSfreePropValue(&v, ps->pvtype, nullptr);
    Tcl_Eval(ip, ("ens delete " + h).c_str());
    return text;
}

std::string message(const char *from, const char *subject, const std::string &body) {
    return std::string("From ") + from + " Fri Dec 18 10:00:00 2026\nFrom: Service <" + from + ">\nSubject: " +
           subject + "\nContent-Transfer-Encoding: 7bit\n\n" + body + "\n";
}

void writeSeeds(const char *dir) {
    const std::string good = replyBody("CC(=O)O", "fuzzed");
    const std::string subject = std::string("Re: Props=") + kProp + " SessionKey=%K Signature= OldHandles=ens1";
    const std::string seeds[] = {
        message("%A", subject.c_str(), good),
        message("intruder@elsewhere.example", subject.c_str(), good),
        message("%A", subject.c_str(), replyBody("CCO", "other")) + "\n" + message("%A", subject.c_str(), good),
        message("%A", "Props=E_FORMULA SessionKey=%K", good),
        message("%A", subject.c_str(), "not a structure\n"),
    };
    int k = 0;
    for (const std::string &s : seeds) writeFile(std::string(dir) + "/seed" + std::to_string(k++), s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static char name[] = "fuzz_mailreply";
    char *argv[] = {name, nullptr};
    Tcl_FindExecutable(name);
    TSinit(name, 1, argv, 0);
    TSinitTcl(nullptr, 0, 0);
    std::snprintf(mdata.sessionkey, sizeof mdata.sessionkey, "fuzz%lu", 1234567UL);
    std::string templ = std::string(TSgetCurrentTmpDir()) + "/kvor_mailreply_XXXXXX";
    if (!mkdtemp(templ.data())) return 0;
    scratch = templ;
    atexit(cleanUp);
    const std::string mail = scratch + "/Mail";
    writeFile(mail, "#!/bin/sh\ncat > /dev/null\n");
    chmod(mail.c_str(), 0700);
    const char *path = getenv("PATH");
    setenv("PATH", (scratch + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    const std::string def = scratch + "/def";
    writeFile(def, std::string("# fuzz Property Definition\nNAME ") + kProp +
                       "\nVALTYPE string\nATTACHMENT ens\nFUNCTYPE mail\nHOST svc@localhost\nACCESS free\n");
    TSreadPropDefinitionFile(nullptr, def.c_str(), 0, nullptr);
    unlink(def.c_str());
    if (const char *dir = getenv("KVOR_MAILREPLY_SEEDS")) writeSeeds(dir);
    ready = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ready) LLVMFuzzerInitialize(nullptr, nullptr);
    if (scratch.empty() || size > 65536) return 0;
    if (TSpendingEmailRequests() == 0) request();
    if (TSpendingEmailRequests() != 1) return 0;
    char canonical[1024];
    if (!hostresolve(canonical, sizeof canonical, "localhost")) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    const bool keyed = text.find("%K") != std::string::npos;
    text = replacedAll(text, "%A", std::string("svc@") + canonical);
    text = replacedAll(text, "%K", mdata.sessionkey);
    const std::string box = scratch + "/box";
    writeFile(box, text);
    const int stored = TSreadEmailComputationReplies(box.c_str());
    unlink(box.c_str());
    // A stored value ends the wait; without the session key nothing is taken.
    if (stored < 0 || stored > 1 || (stored == 1) != (TSpendingEmailRequests() == 0)) __builtin_trap();
    if (stored == 1 && !keyed && text.find(mdata.sessionkey) == std::string::npos) __builtin_trap();
    return 0;
}
