/* Helpers shared by the client, the server and the e-mail requests of remote computation (not
 * part of the public interface). */
#ifndef KVOR_COMPNET_H
#define KVOR_COMPNET_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objects/tsstring.h"
#include "props/tsprops.h"

namespace kvor::compnet {

/* What separates the names of a definition's list of required or helpful properties. */
constexpr const char *kNameSeparators = " \t\r\n,:;";

inline bool blank(const char *s) { return !s || s[std::strspn(s, " \t\r\n\v")] == '\0'; }

/* The names of a property list. */
inline std::vector<std::string> propNames(const char *list) {
    std::vector<std::string> out;
    int count = 0;
    char **names = nullptr;
    if (list && strsplit(list, kNameSeparators, &count, &names))
        for (int i = 0; i < count; ++i)
            if (names[i][0]) out.emplace_back(names[i]);
    std::free(names);
    return out;
}

/* An IPv4 address (network order) in dotted form. */
inline std::string dotted(in_addr_t addr) {
    in_addr a{};
    a.s_addr = addr;
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

/* The first IPv4 address of a host name; false when it has none. */
inline bool resolveFirst(const char *name, in_addr_t *addr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (!name || getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
    *addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

/* Sets or clears the pending mark of the record's slots. */
inline void setPending(PropAccessP pac, bool on) {
    if (!pac || !pac->ctl || !pac->ctl->propdesc || !pac->ps) return;
    const int width = pac->ps->pwidth > 0 ? pac->ps->pwidth : 1;
    for (int k = 0; k < width && pac->slot + k < static_cast<int>(pac->ctl->status.pvslot_alloc); ++k) {
        uint32_t &status = pac->ctl->propdesc[pac->slot + k].status;
        status = on ? (status | PD_UNDERWAY) : (status & ~PD_UNDERWAY);
    }
}

/* The ensemble's current structure hash, 0 when it cannot be had. */
inline Uint8 structureHash(EnsP ep) {
    Uint8 h{0, 0};
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (ep && TSneed(E_HASH, ep, 0, nullptr, &pac) && pac.ctl && pac.ctl->first)
        h = pac.ctl->first->pval[pac.slot].h;
    return h;
}

inline bool sameHash(Uint8 a, Uint8 b) { return a.l == b.l && a.h == b.h; }

/* The slot of a returned property on the ensemble; false when it has none. */
inline bool returnedSlot(PropStaticP ps, EnsP ep, ErrorFuncP errf, PropAccessP pac) {
    TSinitPac(pac, errf);
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, errf);
    return ctl && TSfindPropOnCtl(ps, ctl, 1, errf, pac);
}

/* A value that was awaited has arrived in the slot: no longer pending, valid, imported. */
inline void arrived(PropAccessP pac) {
    setPending(pac, false);
    TSzapMinMax(pac);
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_IMPORT, -1);
}

/* The text of the properties a structure sent for the definition must carry. */
inline std::string inputsOf(PropStaticP ps) {
    return std::string(ps->prequired ? ps->prequired : "") + " " + (ps->phelpful ? ps->phelpful : "");
}

}  // namespace kvor::compnet

#endif
