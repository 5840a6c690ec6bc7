// bwrite and bread: fixed binary records on Tcl channels (integers of 1, 2, 4 and 8 bytes, strings of
// fixed or open length) in the host's byte order; one format descriptor per call.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tsinterface.h"
#include "utilcmds_internal.h"

namespace {

// Moves values between Tcl words and binary records on an open channel. Both commands look up the
// channel, decode the descriptor into a Format, and then hold a BinaryMode object that restores
// the channel's options on each way out. bwrite encodes and writes one word at a time, so words
// before a failing one have already gone to the channel. bread decodes one value per variable and
// returns the last one. Helpers leave their error text in the interpreter, and the commands just
// pass the failure on.
enum class Kind { Long, Ulong, Int, Uint, Short, Ushort, Char, Ulong8, String, Nothing };

// Only strings use length and padding; the size of the other kinds follows from kind alone.
struct Format {
    Kind kind = Kind::Nothing;
    long length = 0;   // string length; 0: up to a null byte
    int padding = -1;  // -1: none (bread); bwrite pads with blanks by default
};

struct Named {
    const char *name;
    Kind kind;
};

// Names must match exactly. "long" and "ulong" are 4 bytes in the record, like "int" and "uint",
// whatever the host's long is. The x... words map to Nothing, which bwrite accepts without
// producing bytes.
constexpr Named kFormats[] = {
    {"long", Kind::Long},     {"ulong", Kind::Ulong},   {"int", Kind::Int},         {"uint", Kind::Uint},
    {"short", Kind::Short},   {"ushort", Kind::Ushort}, {"char", Kind::Char},       {"ulong8", Kind::Ulong8},
    {"xlong", Kind::Nothing}, {"xulong", Kind::Nothing}, {"xint", Kind::Nothing},   {"xuint", Kind::Nothing},
    {"xshort", Kind::Nothing}, {"xushort", Kind::Nothing}, {"xchar", Kind::Nothing},
};

// Returns 0 so that decodeFormat can hand the failure on in one statement.
int descriptorError(Tcl_Interp *interp, const char *desc, const char *what) {
    Tcl_AppendResult(interp, "\"", desc, "\" ", what, nullptr);
    return 0;
}

// A run of decimal digits (with an optional leading minus when negative is set) into *value,
// held below 2^31; p moves past it. False when there is no digit or the number is too large.
bool decimal(const char *&p, long *value, bool negative) {
    bool minus = negative && *p == '-';
    if (minus) ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    long v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + (*p - '0');
        // Tested after each digit, so v is at most INT_MAX before the next multiplication and a
        // 64-bit long cannot overflow. 2147483647 passes and 2147483648 fails.
        if (v > INT_MAX) return false;
    }
    *value = minus ? -v : v;
    return true;
}

// Decodes a descriptor; 1, or 0 with the error in the interpreter. Only bwrite takes the x... words.
int decodeFormat(Tcl_Interp *interp, const char *desc, bool writing, Format *f) {
    if (std::strncmp(desc, "string", 6) != 0) {
        for (const Named &n : kFormats) {
            if (std::strcmp(desc, n.name) != 0) continue;
            // For bread an x... word leaves the loop and ends in the same error as an unknown
            // name.
            if (n.kind == Kind::Nothing && !writing) break;
            f->kind = n.kind;
            return 1;
        }
        return descriptorError(interp, desc, "is not valid format descriptor");
    }
    // From here the form is "string", an optional length, and an optional colon with a padding
    // code. "string8:0" gives length 8 and padding 0, so bwrite stores "abc" as three characters
    // and five null bytes.
    f->kind = Kind::String;
    f->padding = writing ? ' ' : -1;
    const char *p = desc + 6;
    if (*p && *p != ':' && !isdigit(static_cast<unsigned char>(*p)))
        return descriptorError(interp, desc, "contains an invalid length/padding descriptor");
    if (isdigit(static_cast<unsigned char>(*p))) {
        // A written length of 0 is refused because 0 stands internally for a string ended by a
        // null byte.
        if (!decimal(p, &f->length, false) || f->length == 0)
            return descriptorError(interp, desc, "contains an invalid string length descriptor");
    }
    if (*p == ':') {
        ++p;
        long pad = 0;
        // Only bread may be given -1, which keeps trailing characters; bwrite needs a real byte
        // from 0 to 255.
        if (!decimal(p, &pad, true) || pad > 255 || pad < (writing ? 0 : -1))
            return descriptorError(interp, desc, "contains as invalid padding character ascii value");
        f->padding = static_cast<int>(pad);
    }
    if (*p) return descriptorError(interp, desc, "contains an invalid length/padding descriptor");
    return 1;
}

// Switches a channel to binary transfers and puts its translation, encoding and end-of-file
// character back on every return (binary translation changes all three).
class BinaryMode {
public:
    // All three options are saved before the switch, since the switch changes them. The channel is
    // not owned and must stay open while this object lives.
    explicit BinaryMode(Tcl_Channel chan) : chan_(chan) {
        for (Saved &s : saved_) {
            Tcl_DStringInit(&s.value);
            s.ok = Tcl_GetChannelOption(nullptr, chan, s.option, &s.value) == TCL_OK;
        }
        Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    }
    ~BinaryMode() {
        for (Saved &s : saved_) {
            // Translation is first in saved_ because setting it can change the other two, which
            // are then put right. Options that could not be read are left alone. The null
            // interpreter keeps a failure here from overwriting the command's result.
            if (s.ok) Tcl_SetChannelOption(nullptr, chan_, s.option, Tcl_DStringValue(&s.value));
            Tcl_DStringFree(&s.value);
        }
    }
    // A copy would restore the options and free the saved strings a second time.
    BinaryMode(const BinaryMode &) = delete;
    BinaryMode &operator=(const BinaryMode &) = delete;

private:
    struct Saved {
        const char *option;
        Tcl_DString value;
        bool ok;
    };
    Tcl_Channel chan_;
    Saved saved_[3] = {{"-translation", {}, false}, {"-encoding", {}, false}, {"-eofchar", {}, false}};
};

// Looks up a channel that is already open; need is TCL_READABLE or TCL_WRITABLE. For an unknown
// name the message comes from Tcl_GetChannel.
Tcl_Channel openChannel(Tcl_Interp *interp, const char *name, int need) {
    int mode = 0;
    Tcl_Channel chan = Tcl_GetChannel(interp, name, &mode);
    if (!chan) return nullptr;
    if (!(mode & need)) {
        Tcl_AppendResult(interp, "channel \"", name, need == TCL_WRITABLE ? "\" wasn't opened for writing"
                                                                          : "\" wasn't opened for reading",
                         nullptr);
        return nullptr;
    }
    return chan;
}

// ---- bwrite ----

// "$" and "0x" prefixes allowed, at most 16 hexadecimal digits, stopping at any other character.
uint64_t parseHex64(const char *s) {
    while (*s && std::strchr(" \t\n\r\v", *s)) ++s;
    if (*s == '$') ++s;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    uint64_t v = 0;
    // Sixteen digits fill 64 bits, so the cap keeps the shift from losing leading digits. Text
    // without a digit gives 0.
    for (int n = 0; n < 16 && isxdigit(static_cast<unsigned char>(*s)); ++n, ++s)
        v = v << 4 | static_cast<uint64_t>(TSdecodeHexValue(static_cast<unsigned char>(*s)));
    return v;
}

// The bytes of one value; false with the conversion error in the interpreter.
bool encodeValue(Tcl_Interp *interp, const Format &f, const char *word, std::string &out) {
    // Appends the bytes of the object as they lie in memory, so the type passed in sets both size
    // and byte order of the field.
    auto put = [&out](const auto &v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); };
    long l = 0;
    unsigned long u = 0;
    switch (f.kind) {
    case Kind::Long:
    case Kind::Int:
        // The word is evaluated as a Tcl expression, so "2+3" stores 5.
        if (Tcl_ExprLong(interp, word, &l) != TCL_OK) return false;
        // Keeps the low 32 bits and reports no overflow: with a 64-bit long, 4294967295 gives the
        // same bytes as -1.
        put(static_cast<int32_t>(static_cast<uint32_t>(l)));
        return true;
    case Kind::Short:
        if (Tcl_ExprLong(interp, word, &l) != TCL_OK) return false;
        // Only the low 16 bits remain, so 70000 is stored as 4464.
        put(static_cast<int16_t>(static_cast<uint16_t>(l)));
        return true;
    case Kind::Ulong:
    case Kind::Uint:
        if (!Tcl_GetUnsignedLong(interp, word, 1, &u)) return false;
        put(static_cast<uint32_t>(u));
        return true;
    case Kind::Ushort:
        if (!Tcl_GetUnsignedLong(interp, word, 1, &u)) return false;
        put(static_cast<uint16_t>(u));
        return true;
    case Kind::Char: {
        const std::string b = kvor::bytesOf(word);
        // An empty word becomes a null byte, which bread turns back into an empty value. Of a
        // longer word only the first byte is used.
        out += b.empty() ? '\0' : b[0];
        return true;
    }
    case Kind::Ulong8: {
        const uint64_t v = parseHex64(word);
        // The high half goes first and each half is in host order, so on a little-endian host this
        // is not the layout of a native 64-bit integer. decodeValue reads the halves in the same
        // order.
        put(static_cast<uint32_t>(v >> 32));
        put(static_cast<uint32_t>(v));
        return true;
    }
    case Kind::String: {
        std::string b = kvor::bytesOf(word);
        if (f.length == 0) {
            out += b;
            out += '\0';
        } else if (static_cast<long>(b.size()) >= f.length) {
            // A string that fills or exceeds the length is cut to it and gets no ending null byte.
            out.append(b, 0, static_cast<size_t>(f.length));
        } else {
            out += b;
            // "ab" with "string5" becomes "ab" and three blanks.
            out.append(static_cast<size_t>(f.length) - b.size(), static_cast<char>(f.padding));
        }
        return true;
    }
    case Kind::Nothing: return true;
    }
    return true;
}

// ---- bread ----

int readError(Tcl_Interp *interp, int got) {
    Tcl_ResetResult(interp);
    // A negative count is a channel error; any other count that gets here means too few bytes
    // arrived.
    if (got < 0)
        Tcl_AppendResult(interp, Tcl_PosixError(interp), nullptr);
    else
        Tcl_AppendResult(interp, "unexpected end of data", nullptr);
    return TCL_ERROR;
}

bool readExactly(Tcl_Channel chan, char *buf, int n, int *got) {
    *got = Tcl_Read(chan, buf, n);
    return *got == n;
}

// One integer of the type T read into text in decimal; TCL_OK, or TCL_ERROR with the message.
template <typename T>
int readInteger(Tcl_Interp *interp, Tcl_Channel chan, std::string &text) {
    char buf[sizeof(T)];
    int got = 0;
    if (!readExactly(chan, buf, sizeof buf, &got)) return readError(interp, got);
    T v;
    // Copying avoids reading the integer through a character buffer that may not be aligned for
    // it.
    std::memcpy(&v, buf, sizeof v);
    text = std::to_string(v);
    return TCL_OK;
}

// Reads one value into text; TCL_OK, or TCL_ERROR with the message in the interpreter.
int decodeValue(Tcl_Interp *interp, Tcl_Channel chan, const Format &f, std::string &text) {
    char buf[8];
    int got = 0;
    auto fixed = [&](int n) { return readExactly(chan, buf, n, &got); };
    switch (f.kind) {
    case Kind::Long:
    case Kind::Int: return readInteger<int32_t>(interp, chan, text);
    case Kind::Ulong:
    case Kind::Uint: return readInteger<uint32_t>(interp, chan, text);
    case Kind::Short: return readInteger<int16_t>(interp, chan, text);
    case Kind::Ushort: return readInteger<uint16_t>(interp, chan, text);
    case Kind::Char:
        if (!fixed(1)) return readError(interp, got);
        text = buf[0] ? kvor::textOf(std::string_view(buf, 1)) : std::string();
        return TCL_OK;
    case Kind::Ulong8: {
        if (!fixed(8)) return readError(interp, got);
        uint32_t hi, lo;
        std::memcpy(&hi, buf, 4);
        std::memcpy(&lo, buf + 4, 4);
        char num[20];
        // Zero padding makes the text 16 digits in every case: halves 1 and 2 give
        // "0000000100000002". bwrite can take that text back unchanged.
        std::snprintf(num, sizeof num, "%08X%08X", static_cast<unsigned>(hi), static_cast<unsigned>(lo));
        text = num;
        return TCL_OK;
    }
    case Kind::String: {
        std::string bytes;
        if (f.length == 0) {
            for (;;) {
                char c;
                // Read one byte at a time so that nothing after the null byte is taken from the
                // next value.
                got = Tcl_Read(chan, &c, 1);
                if (got < 0) return readError(interp, got);
                if (got == 0) {
                    // End of data is an error only before the first byte; after that it ends the
                    // string as a null byte would.
                    if (bytes.empty()) return readError(interp, got);
                    break;
                }
                if (c == '\0') break;
                bytes += c;
            }
        } else {
            // In pieces, so that a large length on a short channel takes no more than the data.
            long left = f.length;
            char chunk[4096];
            while (left > 0) {
                // A length of 10000 is read as 4096, 4096 and 1808 bytes. If any piece comes up
                // short, the whole value fails.
                const int want = static_cast<int>(left < long(sizeof chunk) ? left : long(sizeof chunk));
                if (!readExactly(chan, chunk, want, &got)) return readError(interp, got);
                bytes.append(chunk, static_cast<size_t>(want));
                left -= want;
            }
            // The text ends at the first null byte, but the full length has been consumed, so the
            // next value starts at its proper place.
            const size_t nul = bytes.find('\0');
            if (nul != std::string::npos) bytes.resize(nul);
        }
        // Runs after the cut at the null byte, so it strips padding from the text that remains.
        // With code 32, "ab" and three blanks give "ab"; -1 skips this.
        if (f.padding >= 0)
            while (!bytes.empty() && static_cast<unsigned char>(bytes.back()) == f.padding) bytes.pop_back();
        text = kvor::textOf(bytes);
        return TCL_OK;
    }
    case Kind::Nothing: break;
    }
    return TCL_OK;
}

}  // namespace

extern "C" {

int Tcl_BwriteCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 4) {
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " fhandle format data..\"", nullptr);
        return TCL_ERROR;
    }
    Tcl_Channel chan = openChannel(interp, argv[1], TCL_WRITABLE);
    if (!chan) return TCL_ERROR;
    Format f;
    if (!decodeFormat(interp, argv[2], true, &f)) return TCL_ERROR;
    // Created only after the descriptor is accepted, so a bad one leaves the channel's options
    // untouched.
    BinaryMode binary(chan);
    std::string bytes;
    for (int i = 3; i < argc; ++i) {
        bytes.clear();
        if (!encodeValue(interp, f, argv[i], bytes)) return TCL_ERROR;
        // The x... formats produce no bytes, so nothing is written for their words.
        if (bytes.empty()) continue;
        if (Tcl_Write(chan, bytes.data(), static_cast<int>(bytes.size())) < 0) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "error writing \"", argv[1], "\": ", Tcl_PosixError(interp), nullptr);
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int Tcl_BreadCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 3) {
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " fhandle format [vars]\"", nullptr);
        return TCL_ERROR;
    }
    Tcl_Channel chan = openChannel(interp, argv[1], TCL_READABLE);
    if (!chan) return TCL_ERROR;
    Format f;
    if (!decodeFormat(interp, argv[2], false, &f)) return TCL_ERROR;
    BinaryMode binary(chan);
    std::string value;
    // Without variable names one value is read and only returned as the result.
    const int count = argc > 3 ? argc - 3 : 1;
    for (int i = 0; i < count; ++i) {
        if (decodeValue(interp, chan, f, value) != TCL_OK) return TCL_ERROR;
        // Variables set before a failure keep their new values, and the bytes read for them stay
        // consumed.
        if (argc > 3 && !Tcl_SetVar(interp, argv[3 + i], value.c_str(), TCL_LEAVE_ERR_MSG)) return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(value.data(), static_cast<int>(value.size())));
    return TCL_OK;
}

}  // extern "C"
