/* Stand-ins for the biography attribute access of the definition commands: the plain text
 * fields, the date and the display flag. Weak, so the full version replaces them. */
#include <cstdlib>
#include <cstring>
#include <string>

#include "tsinterface.h"

namespace {

// The returned address lets the setter free the old string and store a new pointer in the same
// field. Null tells both callers that the keyword is not a text field.
char **textField(Biography *bio, const char *k) {
    if (!std::strcmp(k, "author")) return &bio->author;
    if (!std::strcmp(k, "comment")) return &bio->comment;
    if (!std::strcmp(k, "email")) return &bio->email;
    if (!std::strcmp(k, "name")) return &bio->name;
    if (!std::strcmp(k, "pubkey")) return &bio->pubkey;
    if (!std::strcmp(k, "checksum")) return &bio->md5;
    if (!std::strcmp(k, "signature")) return &bio->signature;
    if (!std::strcmp(k, "version")) return &bio->version;
    return nullptr;
}

}  // namespace

extern "C" {

// Returns 1 with the result set, or 0 if declined. Here sigstatus is given as its number, not as a
// word.
__attribute__((weak)) int TSgetBiographyAttribute(Tcl_Interp *interp, Biography *bio, const char *keyword) {
    if (!bio || !keyword) return 0;
    if (char **f = textField(bio, keyword)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(*f ? *f : "", -1));
        return 1;
    }
    // The wide integer keeps dates above 2147483647 positive, which a plain int object would not.
    if (!std::strcmp(keyword, "date")) Tcl_SetObjResult(interp, Tcl_NewWideIntObj(bio->date));
    else if (!std::strcmp(keyword, "regid")) Tcl_SetObjResult(interp, Tcl_NewIntObj(bio->regid));
    else if (!std::strcmp(keyword, "showname")) Tcl_SetObjResult(interp, Tcl_NewIntObj(bio->showname));
    else if (!std::strcmp(keyword, "sigstatus")) Tcl_SetObjResult(interp, Tcl_NewIntObj(bio->sigstat));
    else return 0;
    return 1;
}

// Returns 1 when set, 0 when declined and -1 with a message for a bad value.
__attribute__((weak)) int TSsetBiographyAttribute(Tcl_Interp *interp, Biography *bio, const char *keyword,
                                                  const char *value) {
    if (!bio || !keyword) return 0;
    if (char **f = textField(bio, keyword)) {
        // The field owns its string, which must come from malloc or strdup, or be null. An empty
        // value is stored as null, and the getter turns that back into an empty string.
        std::free(*f);
        *f = value && *value ? strdup(value) : nullptr;
        // The status is derived from which field changed last, so the order in which a script sets
        // pubkey and signature matters.
        if (!std::strcmp(keyword, "pubkey")) bio->sigstat = SIGNATURE_INVALID;
        if (!std::strcmp(keyword, "signature")) bio->sigstat = SIGNATURE_MYSELF;
        return 1;
    }
    if (!std::strcmp(keyword, "date")) {
        long t;
        if (!TSdecodeTime(value, &t)) {
            // Clears whatever the decoder may have left, since Tcl_AppendResult adds to the
            // existing result.
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "illegal date \"", value ? value : "", "\"", nullptr);
            return -1;
        }
        bio->date = static_cast<uint32_t>(t);
        return 1;
    }
    if (!std::strcmp(keyword, "showname")) {
        int b;
        if (Tcl_GetBoolean(interp, value, &b) != TCL_OK) return -1;
        bio->showname = b;
        return 1;
    }
    return 0;
}

}
