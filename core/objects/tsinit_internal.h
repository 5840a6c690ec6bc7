// Pieces of the core start-up that tests reach directly.
#ifndef KVOR_TSINIT_INTERNAL_H
#define KVOR_TSINIT_INTERNAL_H

#include <string>
#include <string_view>

namespace kvor {

// The operating-system name: sysname without trailing digits, then release, cut before the
// last dot while two or more dots remain ("Linux", "2.0.36" give "Linux2.0").
std::string os_name(std::string_view sysname, std::string_view release);

// The key body of the public-key program's output as one line of printable characters;
// false when the output holds no key text.
bool pgp_key_text(std::string output, std::string &key);

// Runs program with args, its standard error on /dev/null, and returns its standard output;
// false when it could not be started. No shell sees the arguments; a program name without "/"
// is searched in PATH.
bool run_for_output(const char *program, char *const argv[], std::string &out);

}  // namespace kvor

#endif
