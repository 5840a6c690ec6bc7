// Biography attributes shared by every definition command (properties, filters, tools, value
// types, file formats, command extensions, data tables): each command offers an attribute name
// here first and handles its own attributes only when these functions decline it.
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "tsinterface.h"

namespace {

// Handed to encode_enum with bio->sigstat, so that sigstatus reads as a word and not as a number.
constexpr const char *kSigStatus = "none:myself:read:verified:invalid";

// Yields the address of the char pointer so that one lookup serves both reading and replacing. The
// keyword must match exactly, case included, and checksum is kept in the md5 field.
char **textField(Biography *bio, const char *k) {
    if (!std::strcmp(k, "name")) return &bio->name;
    if (!std::strcmp(k, "author")) return &bio->author;
    if (!std::strcmp(k, "email")) return &bio->email;
    if (!std::strcmp(k, "version")) return &bio->version;
    if (!std::strcmp(k, "comment")) return &bio->comment;
    if (!std::strcmp(k, "signature")) return &bio->signature;
    if (!std::strcmp(k, "checksum")) return &bio->md5;
    if (!std::strcmp(k, "pubkey")) return &bio->pubkey;
    return nullptr;
}

// Compares fixed characters, so trimming does not depend on the locale. Form feed is not among
// them.
bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v';
}

// The date attribute: blank means now, an unsigned decimal number is seconds since the epoch,
// any other text is a free-form date.
int setDate(Tcl_Interp *interp, Biography *bio, const char *value) {
    // A null value is treated as blank and therefore means now.
    std::string v = value ? value : "";
    while (!v.empty() && isWhite(v.back())) v.pop_back();
    size_t start = 0;
    while (start < v.size() && isWhite(v[start])) ++start;
    v.erase(0, start);
    if (v.empty()) {
        bio->date = static_cast<uint32_t>(std::time(nullptr));
        return 1;
    }
    // Only bare digits count as a number. "-5" contains a sign and goes on to TSdecodeTime.
    if (v.find_first_not_of("0123456789") == std::string::npos) {
        unsigned long t = 0;
        // A failed conversion returns before the assignment, so the old date stays.
        if (!Tcl_GetUnsignedLong(interp, v.c_str(), 1, &t)) return -1;
        // Where unsigned long has 64 bits, 4294967295 is the last value accepted and 4294967296 is
        // refused.
        if (t > UINT32_MAX) {  // the field holds 32 bits: refuse, never wrap
            Tcl_SetObjResult(interp, Tcl_NewStringObj("illegal date", -1));
            return -1;
        }
        bio->date = static_cast<uint32_t>(t);
        return 1;
    }
    long t = 0;
    if (!TSdecodeTime(v.c_str(), &t)) {
        // Text that does not decode resets the stored date to 0, whereas a refused number leaves
        // it as it was.
        bio->date = 0;
        Tcl_SetObjResult(interp, Tcl_NewStringObj("illegal date", -1));
        return -1;
    }
    bio->date = static_cast<uint32_t>(t);
    return 1;
}

}  // namespace

extern "C" {

// Returns 1 when the keyword was answered and 0 when it is declined. Declining leaves the
// interpreter's result alone, so the calling command can try its own attributes.
int TSgetBiographyAttribute(Tcl_Interp *interp, Biography *bio, const char *keyword) {
    if (!bio || !keyword) return 0;
    if (char **f = textField(bio, keyword)) {
        // Null marks an unset field and is shown as an empty string.
        Tcl_SetObjResult(interp, Tcl_NewStringObj(*f ? *f : "", -1));
        return 1;
    }
    char buf[64];
    if (!std::strcmp(keyword, "date")) {
        std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(bio->date));
    } else if (!std::strcmp(keyword, "regid")) {
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(bio->regid));
    } else if (!std::strcmp(keyword, "showname")) {
        std::snprintf(buf, sizeof buf, "%d", bio->showname);
    } else if (!std::strcmp(keyword, "sigstatus")) {
        encode_enum(buf, sizeof buf, bio->sigstat, kSigStatus, nullptr);
    } else {
        return 0;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
    return 1;
}

// Returns 1 when set, 0 when declined and -1 when the keyword is known but its value is bad, with
// the message in the interpreter. Callers must tell -1 from 0, or a bad value would look like an
// unknown attribute. The keywords regid and sigstatus can be read but end in 0 here.
int TSsetBiographyAttribute(Tcl_Interp *interp, Biography *bio, const char *keyword, const char *value) {
    if (!bio || !keyword) return 0;
    if (char **f = textField(bio, keyword)) {
        stremptyrpl(f, value ? value : "");
        // The signature status follows from the last of these two fields to be set: pubkey after
        // signature leaves it invalid, signature after pubkey leaves it as one's own.
        if (!std::strcmp(keyword, "pubkey")) bio->sigstat = SIGNATURE_INVALID;
        if (!std::strcmp(keyword, "signature")) bio->sigstat = SIGNATURE_MYSELF;
        return 1;
    }
    if (!std::strcmp(keyword, "showname")) {
        int b = 0;
        // A null value becomes an empty string, which Tcl does not accept as a boolean, so it ends
        // in -1.
        if (Tcl_GetBoolean(interp, value ? value : "", &b) != TCL_OK) return -1;
        bio->showname = b ? 1 : 0;
        return 1;
    }
    if (!std::strcmp(keyword, "date")) return setDate(interp, bio, value);
    return 0;
}

}  // extern "C"
