// Binary spectrum files of the SPC kind (also UDF): a 512-byte header (256 bytes in the old
// format), then per subfile an optional 32-byte subheader with x values and the y values. Mass
// spectra become one compound spectrum value per subfile; some other experiment kinds only attach
// their spectrum property. The header comment is kept. The format cannot be written.
//
// Every length and offset comes from the file: each read asks for exactly the bytes it needs and a
// short read fails the record, and the point counts are bounded before anything is allocated.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <string>

#include "io/fmtmodule.h"

using namespace kvorcoord;

extern "C" {

#pragma pack(push, 1)
// The fields sit in file order, so readBytes can copy the raw bytes straight in. Multi-byte fields
// then hold the file's byte order until TSnormalizeHeader has run once on the struct.
typedef struct SPCHDR {
    // The reader tests these bits of ftflgs: 0x01 for 16-bit y values, 0x04 for an exponent per
    // subfile, 0x20 for axis labels in fcatxt, and 0xC0 (both bits set) for subfiles that carry
    // their own subheader and x values.
    uint8_t ftflgs, fversn, fexper;
    // Power of two that scales integer y values; -128 means that the y values are stored as
    // floats.
    int8_t fexp;
    int32_t fnpts;
    double ffirst, flast;
    int32_t fnsub;
    uint8_t fxtype, fytype, fztype, fpost;
    int32_t fdate;
    // These texts may fill their arrays without a closing NUL, so read them through fixedText or
    // with a bounded printf format.
    char fres[9], fsource[9];
    int16_t fpeakpt;
    float fspare[8];
    char fcmnt[130], fcatxt[30];
    int32_t flogoff, fmods;
    uint8_t fprocs, flevel;
    int16_t fsampin;
    float ffactor;
    char fmethod[48];
    float fzinc;
    int32_t fwplanes;
    float fwinc;
    uint8_t fwtype;
    char freserv[187];
} SPCHDR;

// Precedes the values of a subfile when both 0xC0 bits of ftflgs are set. It has no version byte,
// so its byte order has to come from the file header.
typedef struct SUBHDR {
    uint8_t subflgs;
    // Replaces fexp of the file header when ftflgs has bit 0x04.
    int8_t subexp;
    int16_t subindx;
    float subtime, subnext, subnois;
    int32_t subnpts, subscan;
    float subwlevel;
    char subresv[4];
} SUBHDR;
#pragma pack(pop)

// The structs are filled by raw copies of 512 and 32 bytes, so a size change would shift the data.
// A field added to the header must be paid for out of freserv.
static_assert(sizeof(SPCHDR) == 512, "SPC header layout");
static_assert(sizeof(SUBHDR) == 32, "SPC subheader layout");

}  // extern "C"

namespace {

constexpr uint8_t kLittle = 0x4B, kBig = 0x4C, kOld = 0x4D;
// With at most 8 bytes per point, the largest accepted subfile needs 16777216 * 8 = 134217728
// bytes, which still fits a 32-bit long.
constexpr int32_t kMaxPoints = 1 << 24;
constexpr int32_t kMaxSubfiles = 1 << 16;

// The byte order of the file differs from the host's (the host is little-endian on every
// platform the toolkit builds for; a big-endian host swaps the other files).
bool swapNeeded(uint8_t version) {
    const bool hostBig = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    // On a little-endian host only 0x4C files are swapped; 0x4B and 0x4D count as little-endian.
    // On a big-endian host the result is reversed.
    return (version == kBig) != hostBig;
}

// Reverses the bytes in place, so 01 02 03 04 becomes 04 03 02 01. A second call restores the old
// value, which is why each field may be converted only once.
template <typename T>
void swapValue(T *v) {
    auto *b = reinterpret_cast<unsigned char *>(v);
    std::reverse(b, b + sizeof(T));
}

// Indexed by the type code from the header, so the position of an entry is its meaning: code 9 is
// "M/z", which TSreadSPCFile also tests as a number. Entries must not be reordered or removed.
const char *const kXtypes[] = {"arbitrary", "cm-1", "um", "nm", "s", "min", "Hz", "KHz", "MHz", "M/z", "PPM",
                               "d", "y", "cm-1", "eV", "unknown", "(diode#)", "(channel#)", "deg", "T(F)",
                               "T(C)", "T(K)", "", "ms", "us", "ns", "GHz", "cm", "m", "m", "h"};
const char *const kYtypes[] = {"arbitrary", "Interferogram", "Absorbence", "Kubelka-Monk", "Counts", "V", "deg",
                               "mA", "mm", "mV", "Log(1/R)", "%", "Intensity", "Rel. Intensity", "Energy",
                               "unknown", "Decibel", "unknown", "unknown", "T(F)", "T(C)", "T(K)", "[N]", "[K]",
                               "(real)", "(imag)", "(complex)"};
// Holds the y codes 128 to 131, which TSgetYtype shifts down by 128.
const char *const kYtypesHigh[] = {"Transmission", "Reflectance", "Valley Peaks", "Emission"};

// Stops at the first NUL or after n bytes, whichever comes first, so a completely filled field is
// still read within its bounds.
std::string fixedText(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

// The three axis label texts, each ended by a NUL, within the 30 bytes.
void axisLabels(const SPCHDR &h, std::string labels[3]) {
    // The position runs on through all three labels: "Time", NUL, "Counts", NUL, NUL gives "Time",
    // "Counts" and an empty third label. Once the 30 bytes are used up, the remaining labels stay
    // empty.
    size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        labels[k].clear();
        while (pos < sizeof h.fcatxt && h.fcatxt[pos]) labels[k] += h.fcatxt[pos++];
        if (pos < sizeof h.fcatxt) ++pos;
    }
}

// Copies all n bytes or none: on a short read the target is left untouched, so callers must not
// use it after a false result.
bool readBytes(FileInfo *fi, void *to, int n) {
    int got = 0;
    char *b = TSgetFileBytes(&got, n, fi);
    if (!b || got != n) return false;
    memcpy(to, b, static_cast<size_t>(n));
    return true;
}

// The bytes left in the file after the read position; -1 when the input cannot tell (a stream).
long remainingBytes(FileInfo *fi) {
    // With -1 the callers skip their size checks and rely on readBytes to fail at the end of the
    // data.
    if (!fi->fp || !TSfileIsPositionable(fi)) return -1;
    struct stat st;
    const long at = ftell(fi->fp);
    if (at < 0 || fstat(fileno(fi->fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // The nunget count is added because ftell alone would leave those bytes out of the total.
    return static_cast<long>(st.st_size) - at + std::max(0, static_cast<int>(fi->nunget));
}

void freeHeader(FileInfo *fi) {
    free(fi->auxdata);
    fi->auxdata = nullptr;
}

// Gives the duplicate its own copy of the header, so that each FileInfo can free its auxdata
// through freeHeader independently. A source without a header is no error.
int dupHeader(FileInfo *dup, FileInfo *orig, ErrorFuncP errf) {
    // Cleared first, so that both early returns leave the duplicate without a header pointer.
    dup->auxdata = nullptr;
    if (!orig->auxdata) return 1;
    dup->auxdata = malloc(sizeof(SPCHDR));
    if (!dup->auxdata) return TSerror(errf, 1);
    memcpy(dup->auxdata, orig->auxdata, sizeof(SPCHDR));
    return 1;
}

bool setText(PropAccess &pac, ChemobjP cp, const char *field, const std::string &text) {
    PropValue v{};
    v.s = const_cast<char *>(text.c_str());
    return TSreplaceCompoundField(&pac, cp, field, &v, 0) != 0;
}

// Looks up the declared type of the field and fills the matching union member: v.d for floating
// types, v.l for integer types, where the fraction is cut off. An unknown field or another type
// gives false and changes nothing.
bool setNumber(PropAccess &pac, ChemobjP cp, const char *field, double d) {
    const int idx = TSgetNamedFieldIndex(pac.ps, field);
    if (idx < 0 || !pac.ps->cpdinfo.field_types) return false;
    PropValue v{};
    switch (pac.ps->cpdinfo.field_types[idx]) {
        case P_FLOAT: case P_DOUBLE: v.d = d; break;
        case P_INT: case P_SHORT: case P_BYTE: case P_BOOL: case P_DATE: v.l = static_cast<int32_t>(d); break;
        default: return false;
    }
    return TSreplaceCompoundField(&pac, cp, field, &v, 0) != 0;
}

// The float vector field sized to n values; null when the field is no float vector.
float *floatField(PropAccess &pac, ChemobjP cp, const char *field, int n) {
    const int idx = TSgetNamedFieldIndex(pac.ps, field);
    if (idx < 0 || !pac.ps->cpdinfo.field_types || pac.ps->cpdinfo.field_types[idx] != P_FVEC) return nullptr;
    // The resize comes before the elements pointer is fetched, so the pointer returned belongs to
    // the vector of n values.
    if (!TSresizeCompoundField(&pac, cp, idx, n)) return nullptr;
    PropValue &v = V(cp, pac);
    return v.c.fields ? v.c.fields[idx].fv.elements : nullptr;
}

}  // namespace

extern "C" {

KVOR_MODULE_EXPORT void TSswapDouble(double *d) { swapValue(d); }
KVOR_MODULE_EXPORT void TSswapFloat(float *f) { swapValue(f); }

// Converts the multi-byte header fields of a file of the given version byte to the host's order.
KVOR_MODULE_EXPORT void TSnormalizeHeader(SPCHDR *h) {
    // The decision rests on the version byte, which the conversion does not change. A second call
    // on the same header would therefore swap everything back.
    if (!h || !swapNeeded(h->fversn)) return;
    swapValue(&h->fnpts);
    TSswapDouble(&h->ffirst);
    TSswapDouble(&h->flast);
    swapValue(&h->fnsub);
    swapValue(&h->fdate);
    swapValue(&h->fpeakpt);
    swapValue(&h->flogoff);
    swapValue(&h->fmods);
    swapValue(&h->fsampin);
    TSswapFloat(&h->ffactor);
    TSswapFloat(&h->fzinc);
    swapValue(&h->fwplanes);
    TSswapFloat(&h->fwinc);
}

// The version has to be fversn of the file header, as TSreadSPCFile passes it.
KVOR_MODULE_EXPORT void TSnormalizeSubheader(SUBHDR *s, int version) {
    if (!s || !swapNeeded(static_cast<uint8_t>(version))) return;
    swapValue(&s->subindx);
    TSswapFloat(&s->subtime);
    TSswapFloat(&s->subnext);
    TSswapFloat(&s->subnois);
    swapValue(&s->subnpts);
    swapValue(&s->subscan);
    TSswapFloat(&s->subwlevel);
}

KVOR_MODULE_EXPORT const char *TSgetXtype(int code) {
    // The range check covers negative codes as well, so any int may be passed and the result is
    // never null.
    return code >= 0 && code < static_cast<int>(sizeof kXtypes / sizeof *kXtypes) ? kXtypes[code] : "unknown";
}

KVOR_MODULE_EXPORT const char *TSgetYtype(int code) {
    if (code >= 0 && code < static_cast<int>(sizeof kYtypes / sizeof *kYtypes)) return kYtypes[code];
    // Code 129, for example, becomes index 1, "Reflectance".
    if (code >= 128 && code <= 131) return kYtypesHigh[code - 128];
    return "unknown";
}

// The packed date as seconds since 1970 in local time (seconds 0); 0 for 0.
KVOR_MODULE_EXPORT long TSdecodeSPCTime(int fdate) {
    if (!fdate) return 0;
    // Years from 2048 on set the top bit; the unsigned type keeps the shifts below from dragging
    // the sign along.
    const uint32_t d = static_cast<uint32_t>(fdate);
    struct tm t {};
    t.tm_min = static_cast<int>(d & 0x3f);
    t.tm_hour = static_cast<int>((d >> 6) & 0x1f);
    // From the low end the fields are 6 bits of minute, 5 of hour, 5 of day, 4 of month and 12 of
    // year. 2095479454 unpacks to minute 30, hour 10, day 15, month 6 and year 1998.
    t.tm_mday = static_cast<int>((d >> 11) & 0x1f);
    // struct tm counts months from 0 and years from 1900, so June 1998 is stored as 5 and 98.
    t.tm_mon = static_cast<int>((d >> 16) & 0xf) - 1;
    t.tm_year = static_cast<int>(d >> 20) - 1900;
    // A negative value makes mktime work out itself whether daylight saving time applies.
    t.tm_isdst = -1;
    return static_cast<long>(mktime(&t));
}

// Expects a header already in host byte order; TSreadSPCFile normalizes its copy before printing
// it.
KVOR_MODULE_EXPORT void TSprintSPCHeader(SPCHDR *h) {
    if (!h) return;
    char date[64] = "";
    const time_t t = TSdecodeSPCTime(h->fdate);
    struct tm local {};
    localtime_r(&t, &local);
    strftime(date, sizeof date, "%c", &local);
    printf("ftflags %02X\nformat %02X\nexperiment %02X\nexponent %d\n#points %d\nfirst %f\nlast %f\nnsubfiles %d\n",
           h->ftflgs, h->fversn, h->fexper, h->fexp, h->fnpts, h->ffirst, h->flast, h->fnsub);
    printf("xtype %s\nytype %s\nztype %s\nwtype %s\ndate %s\nresdesc %.9s\nsource %.9s\ncomment %.130s\n",
           TSgetXtype(h->fxtype), TSgetYtype(h->fytype), TSgetXtype(h->fztype), TSgetXtype(h->fwtype), date,
           fixedText(h->fres, sizeof h->fres).c_str(), fixedText(h->fsource, sizeof h->fsource).c_str(),
           fixedText(h->fcmnt, sizeof h->fcmnt).c_str());
    if (h->ftflgs & 0x20) {
        std::string labels[3];
        axisLabels(*h, labels);
        printf("x label %s\ny label %s\nz label %s\n", labels[0].c_str(), labels[1].c_str(), labels[2].c_str());
    }
    printf("log offset %d\ncalibration level %d\nsample number %d\nmultiplier %f\nmethod %.48s\n", h->flogoff,
           h->flevel, h->fsampin, h->ffactor, fixedText(h->fmethod, sizeof h->fmethod).c_str());
    printf("z increment %f\n#w planes %d\nw increment %f\n", h->fzinc, h->fwplanes, h->fwinc);
}

KVOR_MODULE_EXPORT void TSprintSPCSubheader(SUBHDR *s) {
    if (!s) return;
    printf("Subheader-------------\nflags %02X\nexponent %d\nindex %d\ntime %f\nnexttime %f\nnoise %f\n#points %d\n"
           "scan %d\nw level %f\n",
           s->subflgs, s->subexp, s->subindx, s->subtime, s->subnext, s->subnois, s->subnpts, s->subscan,
           s->subwlevel);
}

KVOR_MODULE_EXPORT int TScheckSPCFile(FileInfo *fi) {
    int got = 0;
    // 31 bytes are enough because the last byte tested is at offset 30, fztype.
    const char *b = TSgetFileCheckBytes(&got, 31, fi);
    if (!b || got < 31) return 0;
    const auto *u = reinterpret_cast<const unsigned char *>(b);
    if (u[1] != kLittle && u[1] != kBig && u[1] != kOld) return 0;
    // Offsets 2, 28 and 30 are fexper, fxtype and fztype of SPCHDR. The limit of 30 for the two
    // axis types is the last index of kXtypes.
    if (u[2] > 14 || u[28] > 30 || u[29] > 26 || u[30] > 30) return 0;
    char version[8];
    // The version byte is kept as hex text; TSinitSPCFile compares it with "4D" to choose the
    // header length, so the two formats must stay in step.
    snprintf(version, sizeof version, "%02X", u[1]);
    free(fi->version);
    fi->version = strdup(version);
    fi->coding = FILE_BINARY;
    fi->fsubtype = FILE_SPECTRUM;
    return 1;
}

// Keeps the header (the first 256 bytes of an old-format file, else 512) as the file's private data.
KVOR_MODULE_EXPORT int TSinitSPCFile(FileInfo *fi, ErrorFuncP errf) {
    if (!fi) return 0;
    // Private data already present is reused and only cleared below. Otherwise a free function
    // still registered is called before this module installs its own.
    if (!fi->auxdata) {
        if (fi->auxdata_free_func) fi->auxdata_free_func(fi);
        fi->auxdata = calloc(1, sizeof(SPCHDR));
        if (!fi->auxdata) return TSerror(errf, 1);
        fi->auxdata_free_func = freeHeader;
        fi->auxdata_dup_func = dupHeader;
    }
    auto *h = static_cast<SPCHDR *>(fi->auxdata);
    memset(h, 0, sizeof *h);
    const bool old = fi->version && strcmp(fi->version, "4D") == 0;
    // A failed read is not reported here: the header stays all zero, and TSreadSPCFile then turns
    // it down because fversn is no known version. With 256 bytes the fields from fprocs on stay
    // zero.
    readBytes(fi, h, old ? 256 : 512);
    return 1;
}

KVOR_MODULE_EXPORT int TSskipSPCFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    return TSgenericBinarySingleRecordFileFormatCopy(fi, errf, errlev, fcopy);
}

KVOR_MODULE_EXPORT int TSreadSPCFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    if (!fi->auxdata && !TSinitSPCFile(fi, errf)) return 0;
    // Works on a copy, so the stored header keeps the file's byte order and is never swapped
    // twice.
    SPCHDR h = *static_cast<SPCHDR *>(fi->auxdata);
    if (h.fversn != kLittle && h.fversn != kBig && h.fversn != kOld) return 0;
    TSnormalizeHeader(&h);
    TSprintSPCHeader(&h);
    std::string labels[3];
    const bool haveLabels = h.ftflgs & 0x20;
    if (haveLabels) axisLabels(h, labels);
    int experiment = h.fexper;
    // A file with no experiment kind is still taken as a mass spectrum when its x type is 9 or a
    // label mentions m/z. The labels are lowered first, so "M/Z" matches too.
    if (experiment == 0) {
        std::string all = labels[0] + labels[1] + labels[2];
        for (char &c : all) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (h.fxtype == 9 || (haveLabels && all.find("m/z") != std::string::npos)) experiment = 9;
    }
    const std::string comment = fixedText(h.fcmnt, sizeof h.fcmnt);
    if (!comment.empty() && !appendEnsText(ep, E_COMMENT, comment, errf)) return 0;
    const char *attach = nullptr;
    switch (experiment) {
        case 1: attach = "E_GC"; break;
        case 4: case 5: attach = "E_IRSPECTRUM"; break;
        case 7: attach = "E_UVSPECTRUM"; break;
        case 10: attach = "E_NMRSPECTRUM"; break;
        case 9: break;
        // The kinds listed here are recognized but refused with error 24, while a code without a
        // case, such as 6, is a syntax error.
        case 0: case 2: case 3: case 8: case 11: case 12: case 13: case 14: return TSerror(errf, 24);
        default: return syntaxError(fi, errf);
    }
    if (attach) {
        PropAccess pac;
        TSinitPac(&pac, errf);
        if (!TSattachProp(reinterpret_cast<PropCode>(attach), ep, 1, errf, &pac)) return 0;
    } else {
        // A subfile count of zero or below is read as one subfile.
        const int nsub = std::max(1, h.fnsub);
        // each subfile has at least its 32-byte subheader in the file
        const long left = remainingBytes(fi);
        // The 32-byte minimum holds only when both 0xC0 bits announce subheaders. 1000 subfiles
        // then need at least 32000 bytes, so a false count is caught before any property is
        // attached.
        if (h.fnsub > kMaxSubfiles || (left >= 0 && static_cast<long>(nsub) * 32 > left && (h.ftflgs & 0xC0) == 0xC0))
            return syntaxError(fi, errf);
        const long date = TSdecodeSPCTime(h.fdate);
        for (int sub = 1; sub <= nsub; ++sub) {
            // Subfiles are numbered from 1: the first goes to "E_MSSPECTRUM/1". The code passed to
            // TSattachProp is a pointer into this string, which must therefore outlive the call.
            const std::string name = "E_MSSPECTRUM/" + std::to_string(sub);
            PropAccess pac;
            TSinitPac(&pac, errf);
            if (!TSattachProp(reinterpret_cast<PropCode>(name.c_str()), ep, 1, errf, &pac) || !pac.ps ||
                pac.ps->pvtype != P_COMPOUND)
                return 0;
            auto *cp = reinterpret_cast<ChemobjP>(ep);
            // Results of the setters are ignored on purpose of control flow: a field that cannot
            // be set loses its value, but the record is still read.
            setNumber(pac, cp, "date", static_cast<double>(date));
            setText(pac, cp, "spectrometer", fixedText(h.fsource, sizeof h.fsource));
            setText(pac, cp, "parameters", fixedText(h.fres, sizeof h.fres));
            setText(pac, cp, "procedure", fixedText(h.fmethod, sizeof h.fmethod));
            setNumber(pac, cp, "firstx", h.ffirst);
            setNumber(pac, cp, "lastx", h.flast);
            // A label from the file takes precedence over the table text, but only when the label
            // flag is set and the label is not empty.
            setText(pac, cp, "xunit", haveLabels && !labels[0].empty() ? labels[0] : TSgetXtype(h.fxtype));
            setText(pac, cp, "yunit", haveLabels && !labels[1].empty() ? labels[1] : TSgetYtype(h.fytype));
            if ((h.ftflgs & 0xC0) != 0xC0) continue;
            SUBHDR s;
            if (!readBytes(fi, &s, sizeof s)) return 0;
            TSnormalizeSubheader(&s, h.fversn);
            TSprintSPCSubheader(&s);
            const int32_t n = s.subnpts;
            // Tested before the size computation and before any vector is sized, so both work with
            // a count between 0 and kMaxPoints.
            if (n < 0 || n > kMaxPoints) return syntaxError(fi, errf);
            // the values must be in the file before anything is sized for them
            const int e = (h.ftflgs & 0x04) ? s.subexp : h.fexp;
            // Four bytes of x plus the y width: 100 points need 600 bytes with 16-bit y values and
            // 800 otherwise. Exponent -128 overrides the 16-bit flag, and the choice must match
            // the branches of the y loop below.
            const long need = static_cast<long>(n) * (4 + ((e != -128 && (h.ftflgs & 0x01)) ? 2 : 4));
            const long left = remainingBytes(fi);
            if (left >= 0 && need > left) return 0;
            setNumber(pac, cp, "#points", n);
            const bool swap = swapNeeded(h.fversn);
            float *mass = floatField(pac, cp, "mass", n);
            // the x values of a subfile are stored as 32-bit floats
            for (int32_t i = 0; i < n; ++i) {
                float x;
                if (!readBytes(fi, &x, 4)) return 0;
                if (swap) swapValue(&x);
                // The value is read even when the field is missing, because the y values start
                // only after all n x values.
                if (mass) mass[i] = x;
            }
            float *signal = floatField(pac, cp, "signal", n);
            for (int32_t i = 0; i < n; ++i) {
                double y = 0;
                if (e == -128) {
                    float f;
                    if (!readBytes(fi, &f, 4)) return 0;
                    if (swap) swapValue(&f);
                    y = f;
                } else if (h.ftflgs & 0x01) {
                    int16_t v;
                    if (!readBytes(fi, &v, 2)) return 0;
                    if (swap) swapValue(&v);
                    // The integer is a fraction scaled by 2^e: 16384 with exponent 2 gives 16384 *
                    // 2^-14 = 1. The 32-bit case subtracts 32 instead, so 2^30 with exponent 2
                    // also gives 1.
                    y = std::ldexp(static_cast<double>(v), e - 16);
                } else {
                    int32_t v;
                    if (!readBytes(fi, &v, 4)) return 0;
                    if (swap) swapValue(&v);
                    y = std::ldexp(static_cast<double>(v), e - 32);
                }
                if (signal) signal[i] = static_cast<float>(y);
            }
        }
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSwriteSPCFile(FileInfo *fi, ErrorFuncP, WriteHint *, ChemobjP) {
    if (!fi) return 0;
    fi->status.rc++;
    return 1;
}

// Registers the functions above with the file layer. The three suffixes map to FILE_SPECTRUM, the
// same subtype that TScheckSPCFile sets.
KVOR_MODULE_EXPORT FileTab spc_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("SPC", "1.0", 899164800, 130, "`SPC' file format extension"),
    .official = const_cast<char *>("F_SPC"),
    .recog = const_cast<char *>("spc,udf"),
    .mimetype = const_cast<char *>("chemical/x-spc"),
    .suftyp = {{const_cast<char *>("spc"), FILE_SPECTRUM},
               {const_cast<char *>("udf"), FILE_SPECTRUM},
               {const_cast<char *>("cgm"), FILE_SPECTRUM}},
    .skip_function = TSskipSPCFile,
    .read_record_function = TSreadSPCFile,
    .write_record_function = TSwriteSPCFile,
    .check_function = TScheckSPCFile,
    .init_function = TSinitSPCFile,
    .flags = FFLAG_NOMMAP | FFLAG_BINARY | FFLAG_SINGLERECORD,
};

}  // extern "C"
