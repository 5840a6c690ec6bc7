// STF volume files: keyword lines describing one scalar grid (name, rank, dimensions, bounding box,
// value order), the values after "DATA", and "END". The grid becomes the ensemble property
// E_VOLUME, filled through its value type; the bounding box is kept as the dimensionality record of
// the property's slot. No atoms are read or written.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../volumeprop.h"

using namespace kvorvolumeio;

namespace {

// Used only by TScheckSTFFile. TSreadSTFFile tests its keywords one by one, so a new keyword has
// to be added in both places.
const char *const kKeywords[] = {"NAME",          "TIME", "RANK",   "DIMENSIONS", "BOUNDS", "ORDER", "SCALAR",
                                 "INTERLACED",    "NONINTERLACED", "DATA", "VECTOR", "GRID", "END"};

// The line reduced to its letters and digits in upper case, for the words compared loosely.
std::string folded(const char *s) {
    // Blanks, punctuation and line ends vanish, so " end" followed by a newline becomes "END". A
    // line without letters or digits gives an empty string.
    std::string out;
    for (; *s; ++s)
        if (isalnum(static_cast<unsigned char>(*s))) out += static_cast<char>(toupper(static_cast<unsigned char>(*s)));
    return out;
}

// A case-sensitive prefix test that does not check for the end of the word, so "NAMES" also starts
// with "NAME".
bool startsWith(const char *line, const char *word) { return strncmp(line, word, strlen(word)) == 0; }

// The first word of a line (text up to the first blank).
std::string firstWord(const char *line) {
    const char *b = strchr(line, ' ');
    return b ? std::string(line, b) : std::string(line);
}

// Reads count numbers after the keyword; integers when asked. False unless all are there.
bool numbers(const char *p, int count, double *out, bool integers) {
    for (int k = 0; k < count; ++k) {
        char *end = nullptr;
        if (integers) {
            long v = strtol(p, &end, 10);
            out[k] = static_cast<double>(v);
        } else {
            out[k] = strtod(p, &end);
        }
        if (end == p) return false;
        p = end;
    }
    return true;
}

// rc counts the records already finished, so the one in progress is one higher.
long recordNo(FileInfo *fi) { return static_cast<long>(fi->status.rc) + 1; }

}  // namespace

KVOR_MODULE_EXPORT int TScheckSTFFile(FileInfo *fi) {
    int len = 0;
    bool name = false, rank = false, dims = false;
    int keywords = 0;
    // The first line whose first word is not a keyword rejects the file. The loop must therefore
    // stop at DATA, before the number lines. The writer's own output is accepted at its eighth
    // line, DATA.
    for (char *l = TSgetFileCheckLine(&len, fi); l; l = TSgetFileCheckLine(&len, fi)) {
        // a keyword alone on its line (DATA, SCALAR, END) counts as well: the writer below makes such lines
        std::string w = firstWord(trimRight(l).c_str());
        bool known = false;
        for (const char *k : kKeywords) known = known || w == k;
        if (!known) return 0;
        name = name || w == "NAME";
        rank = rank || w == "RANK";
        dims = dims || w == "DIMENSIONS";
        if (w == "DATA" && name && rank && dims) break;
        // Ten keyword lines are proof enough even without NAME, RANK and DIMENSIONS; repeated
        // keywords count again.
        if (++keywords >= 10) break;
    }
    if (!((name && rank && dims) || keywords >= 10)) return 0;
    fi->fsubtype = FILE_VOLUME;
    return 1;
}

// Moves past one record without parsing it, copying each line, END included, when fcopy is given.
KVOR_MODULE_EXPORT int TSskipSTFFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    int len = 0;
    bool any = false;
    for (char *l = TSgetFileLine(&len, fi); l; l = TSgetFileLine(&len, fi)) {
        any = true;
        if (fcopy) TSwriteFileLine(l, fcopy, 0, errf);
        if (folded(l) == "END") {
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            return 1;
        }
    }
    // Lines without a closing END still count as skipped, but the end is marked as that of the
    // dataset and rc is not raised.
    if (any) {
        fi->status.eor = EOR_DATASET;
        return 1;
    }
    if (errf && errlev) return fi->status.lc ? TSerror(errf, 29, fi->status.lc, recordNo(fi)) : TSerror(errf, 26);
    return 0;
}

KVOR_MODULE_EXPORT int TSreadSTFFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    PropAccess vol, name;
    TSinitPacs(errf, &vol, &name, nullptr);
    if (!TSattachProp(code("E_VOLUME"), ep, 0, errf, &vol)) return 0;
    Dimensionality *box = hangBox(vol);
    if (!box) return TSerror(errf, 1);
    PropStaticP ps = vol.ps;
    int len = 0;
    bool rank = false, dims = false, row = true, any = false;
    long n[3] = {0, 0, 0};
    for (char *l = TSgetFileLine(&len, fi); l; l = TSgetFileLine(&len, fi)) {
        any = true;
        // Kept for the two error helpers below, which report the line of the keyword.
        const long line = fi->status.lc;
        if (!strnonempty(l)) continue;
        auto syntax = [&]() { return TSerror(errf, 42, line, recordNo(fi)); };
        auto premature = [&](const char *word) { return TSerror(errf, 57, word, line, recordNo(fi)); };
        if (startsWith(l, "NAME")) {
            if (!TSattachProp(E_NAME, ep, 0, errf, &name)) return 0;
            const char *p = l + 4;
            while (*p == ' ' || *p == '\t') ++p;
            PropValueP v = slotValue(ep, name);
            // The old string is released first, so a repeated NAME line replaces the earlier name.
            free(v->s);
            v->s = strdup(trimRight(p).c_str());
        } else if (startsWith(l, "TIME") || startsWith(l, "SCALAR") || startsWith(l, "INTERLACED") ||
                   startsWith(l, "NONINTERLACED")) {
            continue;
        } else if (startsWith(l, "RANK")) {
            double r = 0;
            if (!numbers(l + 4, 1, &r, true)) return syntax();
            // Only three-dimensional grids are taken; any other rank ends with error 24.
            if (r != 3) return TSerror(errf, 24);
            rank = true;
        } else if (startsWith(l, "DIMENSIONS")) {
            // RANK has to come before DIMENSIONS, and DIMENSIONS before BOUNDS and DATA; a line
            // out of turn gives error 57 with its keyword.
            if (!rank) return premature("DIMENSIONS");
            double d[3];
            if (!numbers(l + 10, 3, d, true)) return syntax();
            // Sizes below -1 or above 1e9 become -1, so 5000000000 reaches plausibleGrid as -1 and
            // not as a huge count. That check has to pass before setDims sets the size of the
            // grid.
            for (int k = 0; k < 3; ++k) n[k] = d[k] < -1 || d[k] > 1e9 ? -1 : static_cast<long>(d[k]);
            if (!plausibleGrid(fi, n, 1)) return syntax();
            if (!setDims(slotValue(ep, vol), ps, n[0], n[1], n[2])) return TSerror(errf, 1);
            dims = true;
        } else if (startsWith(l, "BOUNDS")) {
            if (!dims) return premature("BOUNDS");
            double b[6];
            if (!numbers(l + 6, 6, b, false)) return syntax();
            for (int k = 0; k < 3; ++k) {
                // The six numbers are low and high per axis: "BOUNDS 0 10 -5 5 1 2" means 0 to 10,
                // -5 to 5 and 1 to 2. The writer uses the same order.
                box->lowbounds[k] = b[2 * k];
                box->highbounds[k] = b[2 * k + 1];
            }
        } else if (startsWith(l, "ORDER")) {
            // Row order is the default. The line only has an effect before DATA, since the values
            // are placed as they are read.
            std::string w = folded(l + 5);
            if (w == "ROW")
                row = true;
            else if (w == "COLUMN")
                row = false;
            else
                return syntax();
        } else if (startsWith(l, "VECTOR") || startsWith(l, "GRID")) {
            return TSerror(errf, 24);
        } else if (folded(l) == "DATA") {
            if (!rank) return premature("DATA");
            if (!dims) return premature("DATA");
            const long nx = n[0], ny = n[1], nz = n[2];
            const long total = nx * ny * nz;
            long i = 0;
            bool ended = false;
            for (char *d = TSgetFileLine(&len, fi); d; d = TSgetFileLine(&len, fi)) {
                // Tested before the line is parsed for numbers, which would otherwise fail on the
                // word.
                if (folded(d) == "END") {
                    ended = true;
                    break;
                }
                const char *p = d;
                for (;;) {
                    while (isspace(static_cast<unsigned char>(*p))) ++p;
                    if (!*p) break;
                    char *end = nullptr;
                    double v = strtod(p, &end);
                    // The count is checked before the index is computed, so a grid with a zero
                    // axis fails here and never reaches the division by nx. The current line is
                    // reported, as the saved one still names the DATA line.
                    if (end == p || i >= total) return TSerror(errf, 42, fi->status.lc, recordNo(fi));
                    long index = i;
                    if (!row) {
                        // the first axis runs fastest in column order
                        const long x = i % nx, y = (i / nx) % ny, z = i / (nx * ny);
                        // Storage has the last axis running fastest. In a 2 x 3 x 4 grid the value
                        // i = 7 has x = 1, y = 0 and z = 1, and goes to index (1 * 3 + 0) * 4 + 1
                        // = 13.
                        index = (x * ny + y) * nz + z;
                    }
                    if (!setElement(slotValue(ep, vol), ps, static_cast<int>(index), v))
                        return TSerror(errf, 42, fi->status.lc, recordNo(fi));
                    ++i;
                    p = end;
                }
            }
            // The record fails unless END was seen and exactly nx * ny * nz values came before it.
            if (!ended || i != total) return TSerror(errf, 42, fi->status.lc, recordNo(fi));
            break;
        } else if (startsWith(l, "END")) {
            if (folded(l) != "END") return syntax();
            break;
        } else {
            return syntax();
        }
    }
    if (!any) {
        // No line at all is the normal end of input, so it is flagged as such and no error is
        // raised.
        fi->status.eof = 1;
        return 0;
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSwriteSTFFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, ChemobjP cp) {
    if (!cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess vol, name;
    TSinitPacs(errf, &vol, &name, nullptr);
    if (!needVolume(ep, wh, errf, &vol)) return 0;
    const Dimensionality *box = boxOf(vol);
    // A volume without a bounding box cannot be written, because the BOUNDS line needs its values.
    if (!box) return 0;
    PropValueP v = slotValue(ep, vol);
    std::string title = "unnamed dataset";
    PropStaticP nameps = TSgetPropDefinition(E_NAME, 0);
    if (nameps && TSneedValidPS(nameps, ep, nullptr, &name) && slotValue(ep, name)->s)
        title = slotValue(ep, name)->s;
    // A line break inside the name would start a new line that the reader takes for a keyword.
    for (char &c : title)
        if (c == '\n' || c == '\r') c = ' ';
    const long nx = dimSize(v, vol.ps, 0), ny = dimSize(v, vol.ps, 1), nz = dimSize(v, vol.ps, 2);
    char buf[512];
    auto line = [&](const std::string &s) { return TSwriteFileLine((s + "\n").c_str(), fi, 0, errf) != 0; };
    snprintf(buf, sizeof buf, "DIMENSIONS %ld %ld %ld", nx, ny, nz);
    // Copied out because buf is used again for the bounds and for each value.
    std::string dimsLine = buf;
    snprintf(buf, sizeof buf, "BOUNDS %.6g %.6g %.6g %.6g %.6g %.6g", box->lowbounds[0], box->highbounds[0],
             box->lowbounds[1], box->highbounds[1], box->lowbounds[2], box->highbounds[2]);
    std::string boundsLine = buf;
    // The order matters to TSreadSTFFile, which wants RANK, DIMENSIONS and BOUNDS in this
    // sequence. ORDER ROW fits the loop below, which writes the elements in storage order.
    for (const std::string &s : {"NAME " + title, std::string("RANK 3"), dimsLine, boundsLine, std::string("ORDER ROW"),
                                 std::string("NONINTERLACED"), std::string("SCALAR"), std::string("DATA")})
        if (!line(s)) return 0;
    const long total = nx * ny * nz;
    std::string text;
    for (long i = 0; i < total; ++i) {
        double d = 0;
        if (!getElement(v, vol.ps, static_cast<int>(i), &d)) return 0;
        // Five decimals are kept, so 0.123456789 is written as 1.23457E-01. A negative value with
        // a two-digit exponent takes 12 characters, so the width of 13 leaves a blank between
        // neighbours.
        snprintf(buf, sizeof buf, "%13.5E", d);
        text += buf;
        // Six values go on a line and the last line may be shorter: 8 values give lines of 6 and
        // 2. A multiple of six leaves no empty line at the end.
        if (i % 6 == 5 || i + 1 == total) {
            if (!line(text)) return 0;
            text.clear();
        }
    }
    // The reader rejects a record whose values are not followed by END.
    if (!line("END")) return 0;
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab stf_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("STF", "1.0", 898300800, 132, "`STF' volume file format extension"),
    .official = const_cast<char *>("F_STF"),
    .recog = const_cast<char *>("stf"),
    .mimetype = const_cast<char *>("chemical/x-stf"),
    .suftyp = {{const_cast<char *>("stf"), FILE_VOLUME}},
    .skip_function = TSskipSTFFile,
    .read_record_function = TSreadSTFFile,
    .write_record_function = TSwriteSTFFile,
    .check_function = TScheckSTFFile,
    .flags = FFLAG_NOCHARGE,
};
