// E-mail computation requests: the ensemble, written in the native ASCII format, is mailed to the
// service address of the definition with a subject that identifies the request; the answer comes
// back as a mail message that the file layer reads.
//
// The mail program is started without a shell, and only a plain address reaches it: mail programs
// take an address that begins with "|" as a command to run and one that begins with "/" as a file
// to write, so a mailbox name outside the usual characters is refused.
#include <cctype>
#include <cstring>
#include <string>

#include "db/compnet.h"
#include "db/tsnet.h"
#include "io/tsfile.h"
#include "objects/objmodel.h"
#include "objects/tsglobal.h"
#include "objects/tsobjects.h"
#include "props/tsfiletab.h"
#include "props/tsprops.h"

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
        fi->fp = pipe;
        written = TSsetPropOutputStatus(ep, -1, 1, 1, inputsOf(ps).c_str(), nullptr, nullptr) &&
                  write(fi, errf, &fi->writehint, reinterpret_cast<ChemobjP>(ep)) == 1 && fflush(pipe) == 0;
        fi->fp = own;
        TScloseFile(fi, 0);
    }
    TScloseMailer(pipe);
    if (!written) return 0;
    setPending(pac, true);
    return 1;
}

}  // extern "C"
