// Starts the core library and prints what it resolved: version, host, user, directories and
// search paths.
#include <cstdio>

#include "kvor.h"

namespace {

// Maps a null string to an empty one, because passing a null pointer to %s is undefined. A setting
// without a value therefore prints as a name followed by a blank.
const char *text(const char *s) { return s ? s : ""; }

// The name is padded on the right to 20 columns so that the values line up; a longer name is not
// cut but pushes its value to the right.
void setting(const char *name, const char *value) { std::printf("%-20s %s\n", name, text(value)); }

}  // namespace

int main(int argc, char **argv) {
    // Has to run before the output, which reads the globals mdata and globcontrol. With argc 0
    // there is no program name, so null is passed.
    TSinit(argc > 0 ? argv[0] : nullptr, argc, argv, 0);

    setting("version", mdata.version);
    setting("OS", mdata.os);
    setting("architecture", mdata.architecture);
    setting("host", mdata.hostname);
    setting("domain", mdata.domain);
    setting("user", mdata.user);
    // The precision in %.2s stops printf after two characters, so the initials need no terminating
    // null.
    std::printf("%-20s %s (%.2s)\n", "full name", text(mdata.fullusername), mdata.userinitials);
    setting("email", mdata.email);
    setting("program", mdata.pgm);
    // Reports only whether a key is set, not its content.
    setting("public key", mdata.pubkey ? "present" : "none");
    setting("base directory", globcontrol.basedir);
    setting("data directory", globcontrol.datadir);
    setting("decompressor", globcontrol.uncompress);
    setting("database", globcontrol.database);

    // The rows copy the pointers out of globcontrol when the table is built, so it must stay after
    // TSinit.
    const struct {
        const char *name;
        const char *value;
    } paths[] = {
        {"tclpath", globcontrol.tclpath},
        {"propertypath", globcontrol.prop_autopath},
        {"filterpath", globcontrol.filter_autopath},
        {"objectpath", globcontrol.obj_autopath},
        {"sourcepath", globcontrol.source_autopath},
        {"executablepath", globcontrol.exec_autopath},
        {"testdatapath", globcontrol.testdata_autopath},
        {"auxdatapath", globcontrol.auxdata_autopath},
        {"typexpath", globcontrol.typex_autopath},
        {"filexpath", globcontrol.filex_autopath},
        {"cmdxpath", globcontrol.cmdx_autopath},
        {"objxpath", globcontrol.objx_autopath},
        {"toolpath", globcontrol.tool_autopath},
        {"scriptpath", globcontrol.script_autopath},
        {"trustedpath", globcontrol.trusted_script_path},
        {"packagepath", globcontrol.package_path},
    };
    for (const auto &p : paths) setting(p.name, p.value);
    return 0;
}
