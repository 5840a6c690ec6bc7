// Test helper: runs tests/chem/rdkit_graphs.py with the system's Python and RDKit and returns its
// records; empty (the caller skips) when RDKit or the input file is not there.
#ifndef KVOR_TESTS_RDKIT_PIPE_H
#define KVOR_TESTS_RDKIT_PIPE_H

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chem/chemfixture.h"

namespace chemfix {

inline bool have_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline bool have_rdkit() {
    return system("/usr/bin/python3 -c 'import rdkit' >/dev/null 2>&1") == 0;
}

inline std::string shared_path(const char *rel) { return std::string(KVOR_SHARED_DIR) + "/" + rel; }

inline std::vector<Record> rdkit_records(const std::string &mode, const std::string &input, int limit) {
    std::vector<Record> out;
    if (!have_file(input) || !have_rdkit()) return out;
    std::string cmd = "/usr/bin/python3 " + std::string(KVOR_TEST_SOURCE_DIR) + "/chem/rdkit_graphs.py " + mode +
                      " '" + input + "' " + std::to_string(limit);
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string line;
    char buf[65536];
    while (fgets(buf, sizeof buf, p)) {
        line += buf;
        if (line.empty() || line.back() != '\n') continue;
        line.pop_back();
        Record r;
        if (parse(line, r)) out.push_back(std::move(r));
        line.clear();
    }
    pclose(p);
    return out;
}

}  // namespace chemfix

#endif
