// The ens subcommands that move a whole ensemble into another form: packed text (pack, unpack),
// the swap directory (swapout, swapin), a row of a database table (dbwrite), and the display
// layer's vectors and images (vector, image).
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>

#include "tsinterface.h"
#include "tsscript.h"

namespace {

// Size limit that pack passes on when the command has no maxsize word.
constexpr unsigned long kDefaultPackSize = 10000;

// The opening quote of the usage text is set here, so each caller's text has to bring the closing
// one. The nullptr ends the variable argument list of Tcl_ErrorResult.
int usage(Tcl_Interp *ip, const char **argv, const char *text) {
    return Tcl_ErrorResult(ip, "wrong #args: should be \"", argv[0], argv[1], text, nullptr);
}

int fail(Tcl_Interp *ip, const char *message) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(message, -1));
    return TCL_ERROR;
}

// Checks all words before it encodes, so a bad size or property list is reported without any
// packing work.
int pack(Tcl_Interp *ip, int argc, const char **argv, EnsP ep) {
    if (argc < 3 || argc > 6) return usage(ip, argv, "enshandle ?maxsize? ?requested proplist? ?suppressed proplist\"");
    unsigned long size = kDefaultPackSize;
    // Tcl_GetUnsignedLong answers non-zero for success, the reverse of TCL_OK, hence the negation.
    if (argc > 3 && !Tcl_GetUnsignedLong(ip, argv[3], 0, &size)) return TCL_ERROR;
    for (int w = 4; w < argc; ++w)
        if (Tcl_PropListSyntaxCheck(ip, argv[w])) return TCL_ERROR;
    // The encoder takes a signed long. A size above LONG_MAX would turn negative in the cast, so
    // it skips the encoder and ends in the same error as a null result.
    char *text = size <= static_cast<unsigned long>(LONG_MAX)
                     ? TScreateEnsBlob(ep, static_cast<long>(size), 0, nullptr, argc > 4 ? argv[4] : nullptr,
                                       argc > 5 ? argv[5] : nullptr, BLOBFORMAT_BASE64)
                     : nullptr;
    if (!text) return fail(ip, "pack size exceeded");
    // Tcl takes over the buffer here and releases it with free() once the result is replaced; it
    // must not be touched or freed afterwards.
    Tcl_SetResult(ip, text, reinterpret_cast<Tcl_FreeProc *>(free));
    return TCL_OK;
}

// Answers a list of two numbers, the row and the value the writer left in lo, which stays 0 if the
// writer does not set it.
int dbwrite(Tcl_Interp *ip, int argc, const char **argv, EnsP ep) {
    if (argc < 4 || argc > 6) return usage(ip, argv, "enshandle dbhandle ?{proplist}? ?loregister?\"");
    if (argc > 4 && Tcl_PropListSyntaxCheck(ip, argv[4])) return TCL_ERROR;
    int reg = 0;
    if (argc > 5 && Tcl_GetBoolean(ip, argv[5], &reg) != TCL_OK) return TCL_ERROR;
    dbinfo *record = Tcl_CheckDbHandle(ip, argv[3]);
    if (!record) return TCL_ERROR;
    // A record without a current table writes to its ensemble table.
    const char *table = strnonempty(record->id.table) ? record->id.table : db_drop_table(record, DROP_ENS);
    uint32_t lo = 0;
    // Row 0 stands for failure, both when the database cannot be opened and when the writer itself
    // answers 0.
    const uint32_t row =
        ensure_open_db(record, 0)
            ? TSwriteEnsToDatabase(record, ep, table, record->writemode, argc > 4 ? argv[4] : nullptr, reg, &lo)
            : 0;
    if (!row) return fail(ip, "database write error");
    Tcl_SetObjResult(ip, Tcl_ObjPrintf("%u %u", row, lo));
    return TCL_OK;
}

}  // namespace

extern "C" {

// Takes no ensemble argument, unlike the subcommands below, because it makes one; the result is
// the handle of the new ensemble.
int TSunpackEnsCommand(Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 3) return usage(ip, argv, "packstring\"");
    EnsP ep = TSdecodeEnsBlob(nullptr, argv[2]);
    if (!ep) return fail(ip, "ensemble unpack failed");
    Tcl_SetObjResult(ip, Tcl_NewStringObj(ep->handle, -1));
    return TCL_OK;
}

/* -1 when the word is none of these subcommands. */
int TSensTransferCommand(Tcl_Interp *ip, int argc, const char **argv, EnsP ep) {
    const char *sub = argv[1];
    if (!std::strcmp(sub, "pack")) return pack(ip, argc, argv, ep);
    if (!std::strcmp(sub, "swapout"))
        return TSswapEnsOut(ep, 0, nullptr) ? TCL_OK : fail(ip, "swap-out failed");
    // An ensemble that is not swapped out counts as success at once, so swapin can be repeated.
    if (!std::strcmp(sub, "swapin"))
        return !ep->status.swapout || TSswapEnsIn(ep, nullptr) ? TCL_OK : fail(ip, "swap-in failed");
    if (!std::strcmp(sub, "dbwrite")) return dbwrite(ip, argc, argv, ep);
    if (!std::strcmp(sub, "vector")) return Tcl_EnsVectorCommand(ip, ep, argc, argv);
    if (!std::strcmp(sub, "image")) return Tcl_EnsImageCommand(ip, reinterpret_cast<ChemobjP>(ep), argc, argv);
    return -1;
}

}  // extern "C"
