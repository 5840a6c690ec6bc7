// Stand-ins for the biography attributes of the definition commands until the commands that own
// them land: the attributes read and set as the definition commands name them. Weak, so the real
// ones replace them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "tsinterface.h"

namespace {

// Word list that encode_enum receives together with bio->sigstat to write the sigstatus attribute
// as text.
constexpr const char *kSigStatus = "none:myself:read:verified:invalid";

// A null pointer and an empty string count as blank too. The cast keeps bytes above 127 within the
// range isspace accepts.
bool blankText(const char *s) {
    for (; s && *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

// Hands back the address of the field, not its text, so the setter can have the string replaced in
// place. Null means the attribute is not a text field and the caller goes on to the other names.
char **stringField(Biography *bio, const std::string &a) {
    if (a == "name") return &bio->name;
    if (a == "author") return &bio->author;
    if (a == "email") return &bio->email;
    if (a == "version") return &bio->version;
    if (a == "comment") return &bio->comment;
    if (a == "signature") return &bio->signature;
    if (a == "checksum") return &bio->md5;
    if (a == "pubkey") return &bio->pubkey;
    return nullptr;
}

}  // namespace

extern "C" {

// Returns 1 with the value as the interpreter's result, or 0 with the result untouched for a null
// argument or an unknown name.
__attribute__((weak)) int TSgetBiographyAttribute(Tcl_Interp *interp, Biography *bio, const char *attr) {
    if (!bio || !attr) return 0;
    std::string a = attr;
    char buf[64];
    if (char **f = stringField(bio, a)) {
        // An unset text field is a null pointer and reads as an empty string.
        Tcl_SetObjResult(interp, Tcl_NewStringObj(*f ? *f : "", -1));
        return 1;
    }
    if (a == "date") {
        std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(bio->date));
    } else if (a == "regid") {
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(bio->regid));
    } else if (a == "showname") {
        std::snprintf(buf, sizeof buf, "%d", bio->showname);
    } else if (a == "sigstatus") {
        encode_enum(buf, sizeof buf, bio->sigstat, kSigStatus, nullptr);
    } else {
        return 0;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
    return 1;
}

__attribute__((weak)) int TSsetBiographyAttribute(Tcl_Interp *interp, Biography *bio, const char *attr,
                                                  const char *value) {
    if (!bio || !attr) return 0;
    std::string a = attr;
    // Both can be read but not set, so they are declined in the same way as an unknown name.
    if (a == "regid" || a == "sigstatus") return 0;
    if (char **f = stringField(bio, a)) {
        stremptyrpl(f, value ? value : "");
        // A signature belongs to the key it was made with, so a new key marks it invalid. Setting
        // pubkey and then signature ends at SIGNATURE_MYSELF, the reverse order at
        // SIGNATURE_INVALID.
        if (a == "pubkey") bio->sigstat = SIGNATURE_INVALID;
        if (a == "signature") bio->sigstat = SIGNATURE_MYSELF;
        return 1;
    }
    if (a == "showname") {
        int b = 0;
        if (Tcl_GetBoolean(interp, value ? value : "", &b) != TCL_OK) return -1;
        bio->showname = b ? 1 : 0;
        return 1;
    }
    if (a == "date") {
        std::string v = value ? value : "";
        while (!v.empty() && isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
        size_t start = 0;
        while (start < v.size() && isspace(static_cast<unsigned char>(v[start]))) ++start;
        v = v.substr(start);
        // Blank text stands for the current time.
        if (blankText(v.c_str())) {
            bio->date = static_cast<uint32_t>(time(nullptr));
            return 1;
        }
        // Digits alone are taken as a number; a sign or any other character sends the text to
        // TSdecodeTime.
        if (v.find_first_not_of("0123456789") == std::string::npos) {
            unsigned long t = 0;
            if (!Tcl_GetUnsignedLong(interp, v.c_str(), 1, &t)) return -1;
            bio->date = static_cast<uint32_t>(t);
            return 1;
        }
        long t = 0;
        if (!TSdecodeTime(v.c_str(), &t)) {
            Tcl_ErrorResult(interp, "illegal date \"", v.c_str(), "\"", nullptr);
            return -1;
        }
        bio->date = static_cast<uint32_t>(t);
        return 1;
    }
    return 0;
}

}  // extern "C"
