// Web commands: uncgi (form data, URL-encoded or multipart, into a list and an array), urlencode
// (texts and field lists for URLs and form submissions) and htmlescape (text made safe in HTML).
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

#include "tsinterface.h"
#include "utilcmds_internal.h"

namespace {

// Decodes submitted form data, encodes text for URLs and escapes text for HTML. For decoding, the
// input is turned into UTF-8 bytes and trimmed, and a line break left inside it selects the
// multipart parser over the URL-encoded one. Both parsers feed a Fields object, which builds the
// result list and optionally an array; the array must be reset before parsing, and done() hands
// over the list at the end. The encoders work in one pass and append to a string.
constexpr const char *kWhite = " \t\n\r\v";
constexpr size_t kMaxHeaderValue = 199;

// The result points into the storage of s and must not outlive it. Text made up of white space
// alone returns early, because substr would throw on npos.
std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(kWhite);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kWhite) - b + 1);
}

bool startsNocase(std::string_view s, std::string_view head) {
    // The views are not terminated, so the length test must come first to keep the comparison
    // inside s.
    return s.size() >= head.size() && strncasecmp(s.data(), head.data(), head.size()) == 0;
}

// Where key (matched without regard to case, not as the tail of a longer word) begins in s, from
// position from on; npos when absent.
size_t findKey(std::string_view s, std::string_view key, size_t from) {
    // Adding to i, rather than subtracting the sizes, avoids unsigned wraparound when key is
    // longer than s.
    for (size_t i = from; i + key.size() <= s.size(); ++i) {
        if (strncasecmp(s.data() + i, key.data(), key.size()) != 0) continue;
        // This keeps a search for "name=" from stopping inside "filename=", where the character
        // before the match is "e".
        if (i > 0 && (isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_')) continue;
        return i;
    }
    return std::string_view::npos;
}

// The value after key= in a header line: in double quotes up to the closing quote, else up to ";";
// at most to the line end and to 199 characters. *end gets the position after the value.
std::string headerValue(std::string_view line, size_t start, size_t *end) {
    size_t p = start;
    size_t stop;
    if (p < line.size() && line[p] == '"') {
        ++p;
        stop = line.find('"', p);
    } else {
        stop = line.find(';', p);
    }
    // A missing closing quote or semicolon lets the value run to the end of the line. *end is the
    // position of the delimiter itself and ignores the length cap, so a later search resumes
    // behind the whole value even when it was cut.
    if (stop == std::string_view::npos) stop = line.size();
    *end = stop;
    return std::string(line.substr(p, std::min(stop - p, kMaxHeaderValue)));
}

// Collects the fields in the command's result list and, when asked, in an array.
class Fields {
public:
    // The list starts with a reference count of zero; taking a reference makes this object its
    // owner until done() or the destructor. var is borrowed and may be null, which means no array
    // is wanted.
    Fields(Tcl_Interp *interp, const char *var) : interp_(interp), var_(var), list_(Tcl_NewListObj(0, nullptr)) {
        Tcl_IncrRefCount(list_);
    }
    ~Fields() {
        if (list_) Tcl_DecrRefCount(list_);
    }
    Fields(const Fields &) = delete;
    Fields &operator=(const Fields &) = delete;

    // Empties the array and leaves it existing; false when the variable cannot be an array.
    bool resetArray() {
        if (!var_) return true;
        Tcl_UnsetVar(interp_, var_, 0);
        // Setting an element forces the variable to become an array, and removing it again leaves
        // an empty one, so scripts can query the array even when no field arrives.
        if (!Tcl_SetVar2(interp_, var_, "dummy", "", TCL_LEAVE_ERR_MSG)) return false;
        Tcl_UnsetVar2(interp_, var_, "dummy", 0);
        return true;
    }
    // Name and value in bytes (UTF-8 where they are text); false when the array refuses them.
    bool add(std::string_view name, std::string_view value) {
        const std::string n = kvor::textOfUtf8(name), v = kvor::textOfUtf8(value);
        Tcl_Obj *vobj = Tcl_NewStringObj(v.data(), static_cast<int>(v.size()));
        Tcl_ListObjAppendElement(nullptr, list_, Tcl_NewStringObj(n.data(), static_cast<int>(n.size())));
        // The list takes its reference to vobj before the array sees it, so a refused array store
        // does not free the value. A repeated field name appears again in the list, while the
        // array keeps the last value.
        Tcl_ListObjAppendElement(nullptr, list_, vobj);
        return !var_ || Tcl_SetVar2Ex(interp_, var_, n.c_str(), vobj, TCL_LEAVE_ERR_MSG);
    }
    int done() {
        // The interpreter takes its own reference before ours is dropped. The null pointer then
        // stops the destructor from releasing the list twice, and add() must not be called any
        // more.
        Tcl_SetObjResult(interp_, list_);
        Tcl_DecrRefCount(list_);
        list_ = nullptr;
        return TCL_OK;
    }

private:
    Tcl_Interp *interp_;
    const char *var_;
    Tcl_Obj *list_;
};

bool listed(const std::vector<std::string> &names, std::string_view name) {
    for (const std::string &n : names)
        if (n == name) return true;
    return false;
}

int urlEncoded(Tcl_Interp *interp, const char *word, const std::string &data, const std::vector<std::string> &notrim,
               Fields &fields) {
    int count = 0;
    char **pieces = nullptr;
    if (!strsplit(data.c_str(), "&", &count, &pieces)) {
        Tcl_AppendResult(interp, "illegal cgi input data \"", word, "\"", nullptr);
        return TCL_ERROR;
    }
    std::vector<const char *> names;
    // These pointers borrow from notrim, which must stay unchanged while they are in use.
    for (const std::string &n : notrim) names.push_back(n.c_str());
    int rc = TCL_OK;
    for (int i = 0; i < count && rc == TCL_OK; ++i) {
        url_unescape(pieces[i], 1, static_cast<int>(names.size()), names.data());
        const std::string_view piece = pieces[i];
        // The first "=" divides the piece, so "a=b=c" gives the name "a" and the value "b=c".
        const size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            const std::string text = kvor::textOfUtf8(piece);
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "malformed CGI data \"", text.c_str(), "\"", nullptr);
            rc = TCL_ERROR;
        } else if (!fields.add(piece.substr(0, eq), piece.substr(eq + 1))) {
            rc = TCL_ERROR;
        }
    }
    // Errors end the loop through rc instead of returning, so this release is reached on both
    // paths.
    std::free(pieces);
    return rc == TCL_OK ? fields.done() : rc;
}

// Walks the lines in two states: headers up to a blank line, then the value up to the next
// boundary line. The field is added when that boundary is met, so its _filename and _type entries
// come before it in the list.
int multipart(const std::string &data, const std::vector<std::string> &notrim, Fields &fields) {
    std::vector<std::string_view> lines;
    const std::string_view all = data;
    for (size_t p = 0; p < all.size();) {
        size_t e = all.find_first_of("\r\n", p);
        if (e == std::string_view::npos) {
            lines.push_back(all.substr(p));
            break;
        }
        lines.push_back(all.substr(p, e - p));
        // CR LF counts as one line end, a lone CR or LF as one too. Taking CR LF as two would
        // produce false blank lines, and a blank line ends the headers.
        p = e + (all[e] == '\r' && e + 1 < all.size() && all[e + 1] == '\n' ? 2 : 1);
    }
    if (lines.empty()) return fields.done();
    // The first line serves as the boundary, dashes included. The caller has trimmed the data, so
    // it is not empty; an empty boundary would match every line.
    const std::string_view boundary = lines[0];
    std::string name, value;
    bool headers = true;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Comparing just the beginning also accepts the final boundary, which carries two more
        // dashes at its end.
        if (line.substr(0, boundary.size()) == boundary) {
            // Untrimmed values get a line feed after each line; the last one belongs to the
            // boundary. The lines "a" and "b" are stored as "a\nb\n" and end up as "a\nb".
            if (!value.empty() && value.back() == '\n') value.pop_back();
            if (!fields.add(name, value)) return TCL_ERROR;
            name.clear();
            value.clear();
            headers = true;
            continue;
        }
        if (!headers) {
            if (listed(notrim, name)) {
                value += line;
                value += '\n';
            } else {
                // Trimmed lines are joined with nothing between them: " a " followed by "b" gives
                // "ab".
                value += trim(line);
            }
            continue;
        }
        if (trim(line).empty()) {
            headers = false;
        } else if (startsNocase(line, "Content-Disposition:")) {
            size_t at = findKey(line, "name=", 0), end = 0;
            if (at != std::string_view::npos) {
                name = headerValue(line, at + 5, &end);
                // Starting behind the name's value keeps a "filename=" inside the quoted name from
                // being matched. The offsets 5 and 9 are the lengths of "name=" and "filename=".
                at = findKey(line, "filename=", end);
                if (at != std::string_view::npos) {
                    const std::string file = headerValue(line, at + 9, &end);
                    if (!file.empty() && !fields.add(name + "_filename", file)) return TCL_ERROR;
                }
            }
        } else if (startsNocase(line, "Content-Type:")) {
            std::string_view type = line.substr(13);
            // Parameters are cut off, so "text/plain; charset=utf-8" is stored as "text/plain".
            // The entry uses the name set so far, which comes from an earlier Content-Disposition
            // line.
            type = trim(type.substr(0, type.find(';')));
            if (!fields.add(name + "_type", type)) return TCL_ERROR;
        }
    }
    return fields.done();  // a part that no boundary closes is dropped
}

// ---- urlencode ----

void encodeWord(std::string_view bytes, std::string &out) {
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == ' ') {
            out += '+';
        } else if (c == '\r' || c == '\n') {
            out += "%0D%0A";
            // Skipping the LF of a CR LF pair makes the three kinds of line end come out as a
            // single %0D%0A.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else if (isalnum(c) || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits come first: the byte 0xE9 gives hex[14] and hex[9], "%E9". The
            // unsigned type of c keeps both indexes within 0 to 15.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// ---- htmlescape ----

// HTML 4.0 character entity references of the Latin-1 characters 160 to 255.
constexpr const char *kLatin1Entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

}  // namespace

extern "C" {

int Tcl_UncgiCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2 || argc > 4) {
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " cgi-string ?var? ?notrimfields?", nullptr);
        return TCL_ERROR;
    }
    std::vector<std::string> notrim;
    if (argc > 3) {
        int n = 0;
        const char **names = nullptr;
        if (Tcl_SplitList(interp, argv[3], &n, &names) != TCL_OK) return TCL_ERROR;
        // The names are compared with field names taken from UTF-8 data, so they are converted to
        // the same form; the copies let the split list be freed at once.
        for (int i = 0; i < n; ++i) notrim.push_back(kvor::utf8Of(names[i]));
        Tcl_Free(reinterpret_cast<char *>(names));
    }
    Fields fields(interp, argc > 2 ? argv[2] : nullptr);
    if (!fields.resetArray()) return TCL_ERROR;
    const std::string data(trim(kvor::utf8Of(argv[1])));
    // URL-encoded data carries its line breaks as escapes, so a raw one points to multipart.
    // argv[1] goes along for the error message.
    if (data.find_first_of("\r\n") == std::string::npos) return urlEncoded(interp, argv[1], data, notrim, fields);
    return multipart(data, notrim, fields);
}

int Tcl_UrlencodeCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    std::string out;
    if (argc == 2) {
        encodeWord(kvor::utf8Of(argv[1]), out);
    } else if (argc > 2) {
        // Fields and values come in pairs. With no arguments at all, neither branch runs and the
        // result is empty.
        if ((argc - 1) % 2 != 0) {
            Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " string\" or \"", argv[0],
                             " ?field string?...\"", nullptr);
            return TCL_ERROR;
        }
        for (int i = 1; i < argc; i += 2) {
            // The separators are added outside encodeWord, so "&" and "=" within the data appear
            // as %26 and %3D and cannot be confused with them: a 1 b 2 gives "a=1&b=2".
            if (i > 1) out += '&';
            encodeWord(kvor::utf8Of(argv[i]), out);
            out += '=';
            encodeWord(kvor::utf8Of(argv[i + 1]), out);
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), static_cast<int>(out.size())));
    return TCL_OK;
}

int Tcl_HtmlEscapeCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc != 2) {
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " string\"", nullptr);
        return TCL_ERROR;
    }
    std::string out;
    for (const char *p = argv[1]; *p;) {
        Tcl_UniChar ch = 0;
        const int len = Tcl_UtfToUniChar(p, &ch);
        switch (ch) {
        case '>': out += "&gt;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;  // safe inside attributes in single quotes too
        case '&': out += "&amp;"; break;
        case '\n': out += "<BR>"; break;
        default:
            // The table starts at character 160: 233 gives index 73, "eacute". Characters from 128
            // to 159 and above 255 are copied with their original bytes.
            if (ch >= 160 && ch <= 255) {
                out += '&';
                out += kLatin1Entities[ch - 160];
                out += ';';
            } else {
                out.append(p, static_cast<size_t>(len));
            }
        }
        p += len;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), static_cast<int>(out.size())));
    return TCL_OK;
}

}  // extern "C"
