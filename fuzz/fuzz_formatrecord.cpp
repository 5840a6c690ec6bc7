// libFuzzer target: description records of format and value-type modules. The input's lines are
// the fields of a module record (biography name, official symbol, recognised names, MIME type,
// six suffix:subtype pairs, flags, format id or type number); the records are taken into free
// slots of the format and value-type tables as the load subcommands take them, the remaining
// lines are decoded as format and type names and suffixes, the flag names and the
// standard function names are formed, and the slots are emptied again. A slot taken must be found
// by its own official symbol and be free afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"

namespace {

std::vector<std::string> lines(const uint8_t *data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') out.emplace_back();
        else if (data[i]) out.back() += static_cast<char>(data[i]);
    }
    return out;
}

char *field(std::vector<std::string> &f, size_t i) { return i < f.size() && !f[i].empty() ? f[i].data() : nullptr; }

long number(const std::vector<std::string> &f, size_t i) { return i < f.size() ? std::strtol(f[i].c_str(), nullptr, 0) : 0; }

// A plain word: the decoders take it whole.
bool plainWord(const char *s) {
    if (!s || !*s || *s == '^' || *s == '@') return false;
    for (const char *p = s; *p; ++p)
        if (*p <= ' ' || *p > '~' || std::strchr(":,;#0123456789", *p)) return false;
    return true;
}

int dummyFunction(void) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4000) return 0;
    std::vector<std::string> f = lines(data, size);
    f.resize(std::max<size_t>(f.size(), 12));

    FileTab module{};
    module.bio.name = field(f, 0);
    module.official = field(f, 1);
    module.recog = field(f, 2);
    module.mimetype = field(f, 3);
    std::vector<std::string> suffixes(FILETAB_SUFFIXES);
    for (int i = 0; i < FILETAB_SUFFIXES; ++i) {
        std::string &s = f[4 + i];
        size_t colon = s.rfind(':');
        suffixes[i] = colon == std::string::npos ? s : s.substr(0, colon);
        module.suftyp[i].suffix = suffixes[i].empty() ? nullptr : suffixes[i].data();
        module.suftyp[i].stype = static_cast<FileSubType>(colon == std::string::npos ? 0 : std::atoi(s.c_str() + colon + 1) & 7);
    }
    module.flags = static_cast<unsigned long>(number(f, 10)) & 0xffff;
    module.fmt = static_cast<FileFormat>(number(f, 11) & 0x7f);

    DataType type{};
    type.bio.name = module.bio.name;
    type.official = module.official;
    type.recog = module.recog;
    type.pgsingle = module.mimetype;
    type.flags = static_cast<uint32_t>(module.flags & 3);
    type.type = static_cast<PropValueType>(module.fmt);

    int fslot = -1, tslot = -1;
    if (module.bio.name) {
        fslot = TSfindFreeFileExtensionSlot();
        if (fslot >= 0) {
            FileTab prep;
            TSinitFileExtension(&prep);
            filetab[fslot] = prep;
            TScopyFileExtension(&filetab[fslot], &module);
        }
        tslot = TSfindFreeTypeExtensionSlot();
        if (tslot >= 0) {
            DataType prep;
            TSinitTypeExtension(&prep);
            pvtab[tslot] = prep;
            TScopyTypeExtension(&pvtab[tslot], &type);
        }
        if (plainWord(module.official) && fslot >= 0) {
            int found = TSdecodeFileFormatSpec(module.official, 0);
            if (found < 0 || found > fslot) __builtin_trap();
        }
    }
    char buf[1024];
    encode_or_enum(buf, sizeof buf, static_cast<uint32_t>(module.flags), FFLAG_KEYWORDS);
    for (size_t i = 12; i < f.size() && i < 40; ++i) {
        TSdecodeFileFormatSpec(f[i].c_str(), 0);
        TSdecodeValueType(f[i].c_str(), 0);
        FileSubType st;
        TSdecodeFileSuffix(f[i].c_str(), &st);
    }
    Dload none;
    TSinitDynamicLoaderTable(&none);
    void *func = reinterpret_cast<void *>(&dummyFunction);
    for (const char *verb : {"skip", "read", "write", "close", "init", "check"})
        if (TScheckFunctionStandard(module.bio.name ? module.bio.name : "", verb, func, &none)) __builtin_trap();
    if (TStypexFunctionName(module.bio.name ? module.bio.name : "", "Comparison", func, &none) && module.bio.name)
        __builtin_trap();
    if (fslot >= 0) {
        if (!TSdestroyFileExtension(&filetab[fslot]) || filetab[fslot].bio.name) __builtin_trap();
    }
    if (tslot >= 0) {
        if (!TSdestroyTypeExtension(&pvtab[tslot]) || pvtab[tslot].bio.name) __builtin_trap();
    }
    return 0;
}
