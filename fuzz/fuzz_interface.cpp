// Fuzz target for the text decoders of the scripting interface. The first byte picks the decoder,
// the rest is its text: formula ranges, the trust check of script locations (against a fixed set
// of trusted locations), class names, unsigned numbers and dates. Checked: formula ranges keep
// their invariants (low <= high, counts in range, nelements the largest element named), and a
// location that climbs out of the trusted directory is never trusted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tsinterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int which = data[0] % 5;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();  // up to the first null, as every caller passes C texts
    switch (which) {
    case 0: {
        FormulaSearch fs{};
        int ok = TSdecodeFormulaRange(&fs, text.c_str());
        if (ok && !fs.elrange) __builtin_trap();
        if (fs.elrange) {
            int highest = 0;
            for (int z = 0; z < fs.nelements_alloc; ++z) {
                const LowHigh &r = fs.elrange[z];
                if (r.low == -1 && r.high == -1) continue;
                if (r.low < 0 || r.low > r.high || r.high > FORMULA_OPENEND) __builtin_trap();
                highest = z;
            }
            if (highest != fs.nelements) __builtin_trap();
            std::free(fs.elrange);
        }
        break;
    }
    case 1: {
        static char trusted[] = "file:/data/scripts http://*.example.com/tcl file:/srv/lib*";
        globcontrol.trusted_script_path = trusted;
        TScheckUrl(text.c_str());
        // Whatever follows, a location that climbs out of the trusted directory is refused.
        std::string out = "file:/data/scripts/../../" + text;
        if (text.find("data") == std::string::npos && text.find('%') == std::string::npos && TScheckUrl(out.c_str()))
            __builtin_trap();
        globcontrol.trusted_script_path = nullptr;
        break;
    }
    case 2: {
        int row = TSdecodeAttachment(text.c_str(), 0);
        if (row < -1 || row >= ATTACHTAB_BUILTIN) __builtin_trap();
        break;
    }
    case 3: {
        unsigned long v = 0;
        Tcl_GetUnsignedLong(nullptr, text.c_str(), data[0] & 8, &v);
        break;
    }
    default: {
        long t = 0;
        if (!TSdecodeTime(text.c_str(), &t) && t != 0) __builtin_trap();
        break;
    }
    }
    return 0;
}
