// E-mail computation requests: the ensemble, written in the native ASCII format, is mailed to the
// service address of the definition with a subject that identifies the request; the answer comes
// back as a mail message that the file layer reads.
//
// The mail program is started without a shell, and only a plain address reaches it: mail programs
// take an address that begins with "|" as a command to run and one that begins with "/" as a file
// to write, so a mailbox name outside the usual characters is refused.
//
// A reply keeps the subject words of its request (a reply to a message keeps its subject): the
// mail header reader gives its sender, the session key and the named properties, and its body is
// the ensemble with the computed value. The mail header reader keeps no ensemble handle, so the
// ensemble is found by the structure: each request remembers where it went, for which ensemble
// and property, and the ensemble's structure hash at sending. A reply is taken only from that
// address, with this process's session key, for a pending property, and with a body of that
// structure while the ensemble still has it; nothing of the ensemble is touched before that.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/compnet.h"
#include "db/tsnet.h"
#include "io/tsfile.h"
#include "objects/objmodel.h"
#include "objects/tsglobal.h"
#include "objects/tsobjects.h"
#include "props/tsfiletab.h"
#include "props/tsprops.h"
#include "tsattach.h"

namespace {

using namespace kvor::compnet;

constexpr const char *kServiceMailbox = "tavrix-services";

// A mailbox name of letters, digits and ". _ - + =" that begins with a letter or digit.
bool plainMailbox(const std::string &box) {
    if (box.empty() || !isalnum(static_cast<unsigned char>(box[0]))) return false;
    for (char c : box)
        if (!isalnum(static_cast<unsigned char>(c)) && !std::strchr("._-+=", c)) return false;
    return true;
}

// An e-mail request that waits for its reply.
struct MailPending {
    std::string handle;   // of the ensemble
    unsigned pid;         // of the definition
    std::string address;  // where the request went
    Uint8 hash;           // of the ensemble's structure at sending
};

std::vector<MailPending> &pendingMail() {
    static auto *list = new std::vector<MailPending>;
    return *list;
}

// The ensemble read from a reply's body, destroyed with its holder.
struct ReplyEnsemble {
    EnsP ep = nullptr;
    ~ReplyEnsemble() {
        if (ep) TSdestroyEns(ep, nullptr);
    }
};

// Copies the values of a property from the reply's ensemble to the pending ensemble; the two
// have the same structure, so the objects of the property's class correspond in list order.
bool copyValues(PropAccessP from, PropAccessP to) {
    if (!from->ctl || !to->ctl || from->ctl->n != to->ctl->n || !from->ps) return false;
    const int width = from->ps->pwidth > 0 ? from->ps->pwidth : 1;
    if (from->slot + width > static_cast<int>(from->ctl->status.pvslot_alloc) ||
        to->slot + width > static_cast<int>(to->ctl->status.pvslot_alloc))
        return false;
    for (ChemobjP s = from->ctl->first, d = to->ctl->first; s && d; s = s->next, d = d->next)
        for (int k = 0; k < width; ++k) {
            PropValueP target = &d->pval[to->slot + k];
            TSfreePropValue(target, from->ps->pvtype, nullptr);
            *target = pv_null;
            if (!TSdupPropValue(target, &s->pval[from->slot + k], from->ps->pvtype, nullptr)) return false;
        }
    return true;
}

// The messages of an mbox file: each begins with a "From " line at the start of the file or
// after an empty line (a file of one message without that line is that message).
std::vector<std::string> mboxMessages(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    size_t pos = 0;
    bool afterEmpty = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        if (afterEmpty && pos > start && text.compare(pos, 5, "From ") == 0) {
            out.push_back(text.substr(start, pos - start));
            start = pos;
        }
        afterEmpty = end - pos == 1 || (end - pos == 2 && text[pos] == '\r');
        pos = end;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The whole of a mailbox, read under a shared lock (a delivery appends under an exclusive one);
// false when it cannot be read or stays locked.
bool readMailbox(const char *path, std::string *text) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    bool locked = false;
    for (int i = 0; i < 50 && !locked; ++i) {
        locked = fcntl(fd, F_SETLK, &lock) == 0;
        if (!locked) usleep(20000);
    }
    if (locked) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
        locked = n == 0;
    }
    close(fd);
    return locked;
}

}  // namespace

extern "C" {

int TSsendEmailComputationRequest(PropAccessP pac) {
    if (!pac || !pac->ps || !pac->ctl || !pac->ctl->propdesc) return 0;
    PropStaticP ps = pac->ps;
    ErrorFuncP errf = pac->errf;
    EnsP ep = kvor::ownerEnsemble(pac->ctl);
    if (!ep) return 0;
    if (blank(ps->host)) return TSerror(errf, 145);
    // The address: mailbox@host, or the service mailbox at host.
    const std::string host = ps->host;
    const size_t at = host.find('@');
    const std::string mailbox = at == std::string::npos ? kServiceMailbox : host.substr(0, at);
    const std::string hostpart = at == std::string::npos ? host : host.substr(at + 1);
    char canonical[1024];
    if (!plainMailbox(mailbox) || !hostresolve(canonical, sizeof canonical, hostpart.c_str()))
        return TSerror(errf, 146);
    for (const std::string &name : propNames(ps->prequired)) {
        if (!TSneed(reinterpret_cast<PropCode>(name.c_str()), ep, PCF_NOFUNCDEFAULT, errf, nullptr)) return 0;
    }
    // Without the native ASCII writer there is nothing to mail: no empty message goes out.
    FileWriteFunc write = filetab[FILE_TASCII].write_record_function;
    if (!write) return 0;
    const std::string address = mailbox + "@" + canonical;
    const std::string subject = std::string("Props=") + (ps->bio.name ? ps->bio.name : "") + " SessionKey=" +
                                mdata.sessionkey + " Signature=" + (mdata.pubkey ? mdata.pubkey : "") +
                                " OldHandles=" + (ep->oldhandle[0] ? ep->oldhandle : ep->handle);
    FILE *pipe = TSopenMailer(address.c_str(), subject.c_str(), errf);
    if (!pipe) return TSerror(errf, 147);
    bool written = false;
    if (FileInfo *fi = TSscratchFile(0, errf)) {
        FILE *own = fi->fp;
        const FileSpecial kind = fi->fspecial;
        // The handle writes into the pipe, so it is a pipe stream meanwhile: the body then begins
        // with the identification comment by which a reader recognises the format.
        fi->fp = pipe;
        fi->fspecial = FSPEC_POPEN;
        written = TSsetPropOutputStatus(ep, -1, 1, 1, inputsOf(ps).c_str(), nullptr, nullptr) &&
                  write(fi, errf, &fi->writehint, reinterpret_cast<ChemobjP>(ep)) == 1 && fflush(pipe) == 0;
        fi->fp = own;
        fi->fspecial = kind;
        TScloseFile(fi, 0);
    }
    TScloseMailer(pipe);
    if (!written) return 0;
    setPending(pac, true);
    pendingMail().push_back({ep->handle, static_cast<unsigned>(ps->pid), address, structureHash(ep)});
    TSsetupMailReplyWatch();
    return 1;
}

int TSprocessEmailComputationReply(FileInfo *fi, ErrorFuncP errf) {
    if (!fi) return 0;
    const MailData &md = fi->maildata;
    if (!md.sessionkey || std::strcmp(md.sessionkey, mdata.sessionkey) != 0) {
        TStrace(TRACE_SERVER, "mail reply: session key mismatch");
        return TSerror(errf, 165);
    }
    // The requests this message may answer: sent to its sender, for a property it names.
    auto &pending = pendingMail();
    std::vector<size_t> candidates;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!md.from || strcasecmp(md.from, pending[i].address.c_str()) != 0) continue;
        for (int k = 0; k < md.nprops; ++k)
            if (md.props[k] == pending[i].pid) {
                candidates.push_back(i);
                break;
            }
    }
    if (candidates.empty()) {
        TStrace(TRACE_SERVER, "mail reply from %s answers no pending request", md.from ? md.from : "");
        return TSerror(errf, 163);
    }
    // The whole ensemble: its own properties follow its molecules.
    ReadHint hint = fi->readhint;
    hint.readscope = READ_ENS;
    ReplyEnsemble reply;
    if (!TSnextRecord(fi, nullptr, &hint, nullptr, &reply.ep, nullptr) || !reply.ep) {
        TStrace(TRACE_SERVER, "mail reply from %s: no structure read", md.from);
        return 0;
    }
    const Uint8 replyHash = structureHash(reply.ep);
    for (size_t i : candidates) {
        const MailPending p = pending[i];
        PropStaticP ps = TSgetPropDefinition(static_cast<PropCode>(p.pid), 0);
        EnsP ep = TSdecodeEnsHandle(nullptr, p.handle.c_str());
        if (!ps || !ep || !sameHash(replyHash, p.hash) || !sameHash(structureHash(ep), p.hash)) continue;
        PropAccess from, to;
        TSinitPac(&from, nullptr);
        if (!TSneedValidPS(ps, reply.ep, nullptr, &from)) continue;  // no value of it in the body
        if (!returnedSlot(ps, ep, errf, &to) || !(to.ctl->propdesc[to.slot].status & PD_UNDERWAY)) continue;
        if (!copyValues(&from, &to)) {
            TStrace(TRACE_SERVER, "data value input for property `%s' failed", ps->bio.name);
            return 0;
        }
        arrived(&to);
        pending.erase(pending.begin() + static_cast<long>(i));
        TStrace(TRACE_SERVER, "incoming property data for prop %s processed", ps->bio.name);
        return 1;
    }
    TStrace(TRACE_SERVER, "mail reply from %s: no value for a pending ensemble of that structure", md.from);
    return TSerror(errf, 163);
}

int TSreadEmailComputationReplies(const char *mailbox) {
    if (!mailbox || !*mailbox) mailbox = TSreplyMailbox();
    if (TSpendingEmailRequests() == 0) return 0;
    std::string text;
    if (!readMailbox(mailbox, &text)) return -1;
    int stored = 0;
    for (const std::string &message : mboxMessages(text)) {
        if (pendingMail().empty()) break;
        // Only a message that carries this process's session key can answer one of its requests.
        if (message.find(mdata.sessionkey) == std::string::npos) continue;
        std::string name = std::string(TSgetCurrentTmpDir()) + "/kvmailXXXXXX";
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) break;
        const bool copied = write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
        close(fd);
        if (copied)
            if (FileInfo *fi = TSopenFile(name.c_str(), "r", nullptr, 0, nullptr)) {
                stored += TSprocessEmailComputationReply(fi, nullptr);
                TScloseFile(fi, 0);
            }
        unlink(name.c_str());
    }
    return stored;
}

int TSpendingEmailRequests(void) {
    // Requests whose ensemble is gone or was edited (a reply is no longer taken), or whose slot
    // no longer waits (its value was dropped or set otherwise), wait for nothing.
    auto &pending = pendingMail();
    for (size_t i = pending.size(); i-- > 0;) {
        PropStaticP ps = TSgetPropDefinition(static_cast<PropCode>(pending[i].pid), 0);
        EnsP ep = TSdecodeEnsHandle(nullptr, pending[i].handle.c_str());
        PropAccess pac;
        if (!ps || !ep || !sameHash(structureHash(ep), pending[i].hash) || !returnedSlot(ps, ep, nullptr, &pac) ||
            !(pac.ctl->propdesc[pac.slot].status & PD_UNDERWAY))
            pending.erase(pending.begin() + static_cast<long>(i));
    }
    return static_cast<int>(pending.size());
}

const char *TSreplyMailbox(void) {
    static std::string path;
    const char *env = getenv("MAIL");
    path = env && *env ? env : std::string("/var/mail/") + (mdata.user ? mdata.user : "");
    return path.c_str();
}

}  // extern "C"
