/* Colour names and "#rgb" texts decoded to red, green and blue, from the X11 colour table loaded
 * once per process (system text table, the showrgb program, a private table, a built-in set). */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "objects/tserror.h"
#include "objects/tsinit_internal.h"
#include "objects/tsstring.h"
#include "props/colours_internal.h"
#include "props/tsprops.h"

namespace {

// Components use the 16-bit X11 scale, on which 65535 is full intensity.
struct Colour {
    std::string name;
    int red, green, blue;
};

// Used when no source can be opened. The values are already on the 16-bit scale, so they bypass
// the widening done in parse_line.
const Colour kMinimalSet[] = {
    {"paleturquoise1", 48059, 65535, 65535}, {"pink", 65535, 49344, 52171},
    {"sienna1", 65535, 33410, 18247},        {"thistle", 55512, 49087, 55512},
    {"slategrey", 28784, 32896, 37008},      {"deepskyblue", 0, 49087, 65535},
    {"red", 65535, 0, 0},                    {"maroon1", 65535, 13312, 45824},
    {"violet", 61166, 33410, 61166},         {"dodgerblue3", 6168, 29812, 52685},
    {"forestgreen", 8738, 35723, 8738},      {"azure2", 57568, 61166, 61166},
    {"goldenrod", 56026, 42405, 8224},       {"orange", 65535, 42405, 0},
    {"yellow", 65535, 65535, 0},             {"green", 0, 65535, 0},
    {"deeppink", 65535, 5140, 37779},        {"khaki", 61680, 59110, 35980},
    {"peru", 52685, 34181, 16191},           {"magenta", 65535, 0, 65535},
    {"gold", 65535, 55255, 0},               {"plum2", 61166, 44718, 61166},
    {"chartreuse", 32639, 65535, 0},         {"turquoise", 16448, 57568, 53456},
    {"gainsboro", 56540, 56540, 56540},      {"chartreuse", 32639, 65535, 0},
    {"blue", 0, 0, 65535},                   {"white", 65535, 65535, 65535},
    {"black", 0, 0, 0},                      {"cyan", 0, 65535, 65535},
};

// Guards the sources, the table and the loaded flag. load_table does not lock by itself and relies
// on its caller holding the mutex.
std::mutex table_mutex;
kvor::ColourSources sources = kvor::default_colour_sources();
std::vector<Colour> table;
bool loaded = false;

/* One line "r g b name" of a text table; false for comments, blank and malformed lines. */
bool parse_line(std::string_view line, Colour &c) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A string_view need not end in a null byte, which strspn and strtol rely on, so the line is
    // copied.
    std::string text(line);
    const char *p = text.c_str();
    p += strspn(p, " \t\v");
    if (!*p || *p == '#' || *p == '!') return false;
    int v[3];
    for (int &x : v) {
        char *end;
        const long n = strtol(p, &end, 10);
        if (end == p || n < 0 || n > 65535) return false;
        // Multiplying by 257 spreads an 8-bit component over 16 bits, so both ends stay exact: 0
        // stays 0, 128 becomes 32896 and 255 becomes 65535.
        x = static_cast<int>(n) * 257;
        p = end;
    }
    p += strspn(p, " \t\v");
    if (!*p) return false;
    // The name is the whole rest of the line, so inner blanks survive: "248 248 255 ghost white"
    // names "ghost white".
    c = {p, v[0], v[1], v[2]};
    return true;
}

std::vector<Colour> parse_table(std::string_view data) {
    std::vector<Colour> out;
    out.reserve(100);
    while (!data.empty()) {
        const size_t nl = data.find('\n');
        const std::string_view line = data.substr(0, nl);
        // A last line without a newline is still parsed; the remainder then becomes empty and ends
        // the loop.
        data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
        Colour c;
        if (parse_line(line, c)) out.push_back(std::move(c));
    }
    return out;
}

bool read_file(const std::string &path, std::string &out) {
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp) return false;
    out.clear();
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    fclose(fp);
    return true;
}

/* The program to run: a name with "/" as given, a bare name from the absolute directories of
 * PATH only (an entry such as "." never supplies it). Empty when there is none. */
std::string resolve_program(const std::string &name) {
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const char *path = getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty PATH entry traditionally means the current directory, so it is skipped together
        // with the relative ones.
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = std::string(dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

void load_table() {
    std::string data;
    bool opened = false;
    // Sources are tried in a fixed order: text files, then the program, then the private file. The
    // first that succeeds ends the search, and their contents are never merged.
    for (const std::string &file : sources.textfiles) {
        if (read_file(file, data)) {
            TStrace(TRACE_INIT, "loading color table from system text file");
            opened = true;
            break;
        }
    }
    if (!opened && !sources.command.empty()) {
        const std::string program = resolve_program(sources.command);
        // The program sees the configured name as its argv[0], while the resolved path is what
        // gets run.
        char *argv[] = {const_cast<char *>(sources.command.c_str()), nullptr};
        if (!program.empty() && kvor::run_for_output(program.c_str(), argv, data)) {
            TStrace(TRACE_INIT, "loading color table from showrgb command");
            opened = true;
        }
    }
    if (!opened && sources.private_file) {
        const char *dir = getenv("DATADIR");
        if (dir && *dir && read_file(std::string(dir) + "/rgb.txt", data)) {
            TStrace(TRACE_INIT, "loading color table from private text file");
            opened = true;
        }
    }
    if (opened) {
        table = parse_table(data);
        TStrace(TRACE_INIT, "read %d colors from rgb table", static_cast<int>(table.size()));
    } else {
        TStrace(TRACE_INIT, "cannot open color table, continue with minimal set");
        table.assign(std::begin(kMinimalSet), std::end(kMinimalSet));
    }
    // Also set after falling back to the built-in set, so a failed search is not repeated until
    // set_colour_sources resets the flag.
    loaded = true;
}

/* "#" and 3n hexadecimal digits, n digits per component. */
bool decode_hex(const char *text, int *rgb) {
    const char *digits = text + 1;
    const size_t len = strlen(digits);
    // Seven digits per component is the limit because 28 bits still fit an int; an eighth could
    // overflow it.
    if (len == 0 || len % 3 != 0 || len / 3 > 7) return false;
    for (size_t i = 0; i < len; i++)
        if (!isxdigit(static_cast<unsigned char>(digits[i]))) return false;
    const size_t n = len / 3;
    for (int k = 0; k < 3; k++) {
        int v = 0;
        // Component k starts at digit k * n, and its value is not scaled to the number of digits:
        // "#f80" gives 15, 8, 0 and "#ff8000" gives 255, 128, 0.
        for (size_t i = 0; i < n; i++) v = v * 16 + TSdecodeHexValue(static_cast<unsigned char>(digits[k * n + i]));
        rgb[k] = v;
    }
    return true;
}

}  // namespace

namespace kvor {

ColourSources default_colour_sources() {
    return {{"/usr/lib/X11/rgb.txt", "/usr/share/X11/rgb.txt"}, "showrgb", true};
}

void set_colour_sources(const ColourSources &s) {
    std::lock_guard<std::mutex> lock(table_mutex);
    sources = s;
    // Dropping the table and clearing the flag under the same lock makes the next name lookup load
    // from the new sources.
    table.clear();
    loaded = false;
}

}  // namespace kvor

/* Red, green and blue of a colour name or "#rgb" text; 1, or 0 (all three 0) when the text is
 * blank, malformed or names no colour. */
int TSdecodeColor(const char *text, int *red, int *green, int *blue) {
    int rgb[3] = {0, 0, 0};
    int found = 0;
    if (strnonempty(text)) {
        // Hexadecimal texts need neither the table nor the lock, so they never trigger loading.
        if (text[0] == '#') {
            found = decode_hex(text, rgb);
            if (!found) rgb[0] = rgb[1] = rgb[2] = 0;
        } else {
            // Held over both the load and the search, so concurrent first calls load the table
            // once and it cannot be replaced during the scan.
            std::lock_guard<std::mutex> lock(table_mutex);
            if (!loaded) load_table();
            for (const Colour &c : table) {
                // The first match wins, so when a table lists a name twice the earlier entry
                // counts.
                if (strlazycmp(c.name.c_str(), text) == 0) {
                    rgb[0] = c.red, rgb[1] = c.green, rgb[2] = c.blue;
                    found = 1;
                    break;
                }
            }
        }
    }
    // The results are written on failure too, as zeros, and a caller may pass null for a component
    // it does not want.
    if (red) *red = rgb[0];
    if (green) *green = rgb[1];
    if (blue) *blue = rgb[2];
    return found;
}
