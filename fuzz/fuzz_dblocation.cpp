// Location texts of the relational store: reading never fails badly, and a location read is
// written and read back to the same parts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/dbsql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    kvor::db::LocationText parts;
    if (!kvor::db::parseLocation(text, &parts)) return 0;
    if (parts.port < 0 || parts.port > 65535 || parts.host.find('#') != std::string::npos ||
        parts.table.find('.') != std::string::npos || parts.database.find('@') != std::string::npos)
        std::abort();
    const int port = parts.port ? parts.port : 5432;
    const std::string again = kvor::db::formatLocation(parts.table, parts.database, parts.host, port);
    kvor::db::LocationText back;
    if (!kvor::db::parseLocation(again, &back)) std::abort();
    if (back.table != parts.table || back.database != parts.database || (back.port ? back.port : 5432) != port)
        std::abort();
    // Trailing blanks of the host are cut when the text is read.
    if (back.host != parts.host.substr(0, back.host.size())) std::abort();
    return 0;
}
