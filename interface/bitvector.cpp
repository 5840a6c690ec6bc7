// bitvector: bit vectors held as plain strings, one character per position ("1", "y", "Y", "t"
// or "T" set, anything else clear, after an optional marker "B" or "%"); results read "B0110...".
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tsinterface.h"

namespace {

// Anything else is clear, including the terminating null of an empty word, which create relies on
// for its fill value.
bool isSet(char c) { return c == '1' || c == 'y' || c == 'Y' || c == 't' || c == 'T'; }

// The operators differ only in how combine() judges the number of vectors that have a bit set.
enum class Combine { And, Or, Xor, Nand, Nor };

struct Named {
    const char *word;
    Combine op;
};

// Words are compared in full and with case; eor and xor are two names for one operator.
constexpr Named kCombine[] = {{"and", Combine::And},   {"or", Combine::Or},     {"eor", Combine::Xor},
                              {"xor", Combine::Xor},   {"nand", Combine::Nand}, {"nor", Combine::Nor}};

// Sizes beyond this make no Tcl value.
constexpr long kMaxBits = INT_MAX - 2;

// Vectors of unequal length are allowed: the result is as long as the longest, and the missing
// positions of shorter ones count as clear. For "110" and "10", and gives "B100", xor gives "B011"
// and nor gives "B000".
std::string combine(Combine op, const std::vector<std::string_view> &vectors) {
    size_t length = 0;
    for (std::string_view v : vectors) length = std::max(length, v.size());
    // One extra character holds the marker, which is why bit i is written at i + 1.
    std::string out(length + 1, '0');
    out[0] = 'B';
    for (size_t i = 0; i < length; ++i) {
        size_t set = 0;
        for (std::string_view v : vectors) set += i < v.size() && isSet(v[i]);
        bool bit = false;
        switch (op) {
        case Combine::And: bit = set == vectors.size(); break;
        case Combine::Or: bit = set > 0; break;
        // With more than two vectors this is parity: three set bits give 1, two give 0.
        case Combine::Xor: bit = set % 2 == 1; break;
        case Combine::Nand: bit = set != vectors.size(); break;
        case Combine::Nor: bit = set == 0; break;
        }
        if (bit) out[i + 1] = '1';
    }
    return out;
}

// Passes the length explicitly as an int, so the text must not exceed INT_MAX characters.
int result(Tcl_Interp *interp, const std::string &text) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    return TCL_OK;
}

// The numbers of the positions whose state is wanted, each plus offset: a list, or with a prefix
// "prefix<n>" items, each but that of position 0 after one blank.
int positions(Tcl_Interp *interp, std::string_view vector, bool wanted, long offset, const char *prefix) {
    // For "0110", wanted set and offset 1, the list is 2 3. With prefix "a" the text is " a2 a3",
    // with a leading blank because position 0 did not match.
    Tcl_Obj *list = nullptr;
    std::string text;
    const bool listed = !prefix || !*prefix;
    if (listed) list = Tcl_NewListObj(0, nullptr);
    for (size_t i = 0; i < vector.size(); ++i) {
        if (isSet(vector[i]) != wanted) continue;
        long n;
        // The offset comes from the script and may be near the limits of long, where plain
        // addition would be undefined.
        if (__builtin_add_overflow(static_cast<long>(i), offset, &n)) {
            // The list has not been given to the interpreter yet, so it must be released here.
            if (list) Tcl_DecrRefCount(list);
            Tcl_SetObjResult(interp, Tcl_NewStringObj("bit position out of range", -1));
            return TCL_ERROR;
        }
        if (listed) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewLongObj(n));
        } else {
            if (i != 0) text += ' ';
            text += prefix;
            text += std::to_string(n);
        }
    }
    if (listed) {
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    return result(interp, text);
}

}  // namespace

extern "C" {

int Tcl_BitvectorCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 3) {
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " subcmd vector ?vector?...", nullptr);
        return TCL_ERROR;
    }
    const char *sub = argv[1];
    // Every word after the subcommand loses one leading marker.
    std::vector<const char *> words;
    // The pointers refer into argv, so nothing is copied. The stripping also applies to offset,
    // prefix, size and fill words. As argc is at least 3, words[0] always exists.
    for (int i = 2; i < argc; ++i) words.push_back(argv[i] + (argv[i][0] == 'B' || argv[i][0] == '%'));
    const size_t n = words.size();

    for (const Named &c : kCombine) {
        if (std::strcmp(sub, c.word) != 0) continue;
        std::vector<std::string_view> vectors(words.begin(), words.end());
        return result(interp, combine(c.op, vectors));
    }
    if (std::strcmp(sub, "not") == 0) {
        if (n != 1) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("wrong #args: \"not\" operator takes only one vector argument", -1));
            return TCL_ERROR;
        }
        std::string out = "B";
        // The result is as long as the argument, so an empty vector gives just "B".
        for (const char *p = words[0]; *p; ++p) out += isSet(*p) ? '0' : '1';
        return result(interp, out);
    }
    if (std::strcmp(sub, "set") == 0 || std::strcmp(sub, "unset") == 0) {
        if (n > 3) {
            Tcl_AppendResult(interp, "wrong #args, should be \"", argv[0], " ", sub, " vector ?offset? ?prefix?", nullptr);
            return TCL_ERROR;
        }
        long offset = 0;
        // The offset may be any Tcl integer expression; a failure leaves Tcl's own message.
        if (n > 1 && Tcl_ExprLong(interp, words[1], &offset) != TCL_OK) return TCL_ERROR;
        // The first letter is enough to tell set from unset, the only two words that get here.
        return positions(interp, words[0], sub[0] == 's', offset, n > 2 ? words[2] : nullptr);
    }
    if (std::strcmp(sub, "create") == 0) {
        if (n > 2) {
            Tcl_AppendResult(interp, "wrong #args, should be \"", argv[0], " create size ?value?", nullptr);
            return TCL_ERROR;
        }
        long size = 0;
        if (Tcl_ExprLong(interp, words[0], &size) != TCL_OK) return TCL_ERROR;
        // A size of zero or less is no error and gives an empty string without the marker.
        if (size < 1) return result(interp, "");
        // With its marker the largest vector has INT_MAX - 1 characters, which still fits the int
        // length in result().
        if (size > kMaxBits) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("bit vector size too large", -1));
            return TCL_ERROR;
        }
        // Only the first character after the marker decides: "create 3 B1" gives "B111", and no
        // value gives all clear.
        const char fill = n > 1 && isSet(words[1][0]) ? '1' : '0';
        std::string out(static_cast<size_t>(size) + 1, fill);
        out[0] = 'B';
        return result(interp, out);
    }
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", sub, "\":", argv[0], sub, nullptr);
}

}  // extern "C"
