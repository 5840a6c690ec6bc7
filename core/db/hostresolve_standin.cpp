// Stand-in host-name resolution for the core start-up, until the network layer lands.
// Weak, so the real definition takes over.
#include "kvor.h"

#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <string>

// Clears out first, so a failed call leaves an empty string beside the null return. A null or
// blank host stands for this machine's configured name, as does localhost.
extern "C" __attribute__((weak)) char *hostresolve(char *out, size_t size, const char *host) {
    if (!out || size == 0) return nullptr;
    out[0] = '\0';
    std::string name = host ? host : "";
    if (name.find_first_not_of(" \t\n\r\v") == std::string::npos || name == "localhost")
        name = mdata.hostname ? mdata.hostname : "";
    if (name.empty()) return nullptr;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return nullptr;
    // Copied before freeaddrinfo, which releases the canonical name along with the list.
    std::string official = found->ai_canonname ? found->ai_canonname : name;
    freeaddrinfo(found);
    // With domain example.org, alpha becomes alpha.example.org; a dotted name stays unchanged.
    if (official.find('.') == std::string::npos && mdata.domain && *mdata.domain) official += std::string(".") + mdata.domain;
    std::snprintf(out, size, "%s", official.c_str());
    return out;
}
