/* JCAMP-DX and JCAMP-CS record reading: the content check and skip function of format slot 7 and
 * the record reader, which turns labelled data records into an ensemble with its structure
 * (atom and bond lists, rasters, peak assignments, embedded molfiles) and spectrum values. */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chem/tselement.h"
#include "io/jcampcommon.h"
#include "io/mdlcommon.h"
#include "io/tsmdl.h"
#include "objects/tserror.h"
#include "objects/tshash.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

using kvormdl::body;
using kvormdl::lazyEq;
using kvormdl::startsWith;
using kvormdl::trim;
using kvormdl::veryLazyEq;
using namespace kvorjcamp;

namespace {

constexpr size_t kCollectedMax = 1023; /* a collected multi-line value */
// Private labels that agree in their first 79 characters share one key, and the later value then
// replaces the earlier one.
constexpr size_t kKeyMax = 79;         /* the key of a private label */
constexpr size_t kDateMax = 51;        /* a date or time text */
constexpr size_t kHistoryMax = 1023;   /* the record owner and origin */
constexpr int kDictionaryBuckets = 256; /* of the private parameters of a spectrum */
/* Pages copy the open spectrum: the comparisons those copies may cost, by the bytes of input. */
constexpr size_t kCopyWorkFloor = size_t(1) << 22;
// Added to the floor for each byte read. A record of 1,000,000 bytes may spend 4,194,304 +
// 16,000,000 = 20,194,304 comparisons.
constexpr size_t kCopyWorkPerByte = 16;

/* The spectrum properties of the data type codes 2 to 8. */
const char *const kSpectrumProps[] = {nullptr,        nullptr,         "E_IRSPECTRUM", "E_UVSPECTRUM", "E_NMRSPECTRUM",
                                      "E_MSSPECTRUM", "E_CMSSPECTRUM", "E_GC",         "E_EPRSPECTRUM"};

// The loose comparison ignores case and blanks, so "NMR SPECTRUM" gives 4. The codes index
// kSpectrumProps, so the two tables must change together; "link" has a code but no spectrum
// property.
int dataTypeCode(std::string_view value) {
    struct Code {
        const char *name;
        int code;
    };
    static const Code table[] = {{"link", 1},
                                 {"infraredspectrum", 2},
                                 {"ir", 2},
                                 {"absorbance", 2},
                                 {"uvspectrum", 3},
                                 {"uvvisspectrum", 3},
                                 {"nmrspectrum", 4},
                                 {"massspectrum", 5},
                                 {"continuousmassspectrum", 6},
                                 {"gaschromatograph", 7},
                                 {"eprspectrum", 8}};
    const std::string v(trim(value));
    for (const Code &c : table)
        if (strlazycmp(v.c_str(), c.name) == 0) return c.code;
    return JCAMP_TYPE_NONE;
}

/* Actions of the label table. */
enum class Act {
    DataType, Title, Author, Blocks, JcampDx, JcampCs, Page, Names, Cas, Url, Date, Time, Spectrometer,
    Parameters, SampleSource, SamplingProcedure, XUnits, YUnits, Purity, Resolution, AsdfForm, FirstX, LastX,
    XFactor, YFactor, NPoints, XyData, PeakTable, DataTable, SourceReference, Origin, Owner, PassOver, Molfile,
    AtomList, BondList, Charge, Radical, Skip, XyRaster, XyzFactor, Xyz, PeakAssignments,
    NtSymbol, NtVarDim, NtFirst, NtLast, NtFactor, NtUnits
};

// Labels are compared by their lazyKey, so the "##" and any "=" written in the table do not count.
struct LabelEntry {
    const char *label;
    Act act;
};

/* The label table in the order in which its entries are tried. Labels beginning "##." or "##$"
 * that equal no entry before kPrivateFrom are private labels. */
const LabelEntry kLabels[] = {
    {"##DATA TYPE=", Act::DataType},
    {"##TITLE", Act::Title},
    {"##AUTHOR", Act::Author},
    {"##BLOCKS", Act::Blocks},
    {"##JCAMP-DX", Act::JcampDx},
    {"##JCAMP-CS", Act::JcampCs},
    {"##PAGE", Act::Page},
    {"##NAMES", Act::Names},
    {"##CAS REGISTRY NO", Act::Cas},
    {"##$URL", Act::Url},
    {"##DATE=", Act::Date},
    {"##TIME", Act::Time},
    {"##SPECTROMETER/DATA SYSTEM", Act::Spectrometer},
    {"##INSTRUMENTAL PARAMETERS", Act::Parameters},
    {"##INSTRUMENT PARAMETERS", Act::Parameters},
    {"##SAMPLE SOURCE", Act::SampleSource},
    {"##SAMPLING PROCEDURE", Act::SamplingProcedure},
    {"##XUNITS", Act::XUnits},
    {"##YUNITS", Act::YUnits},
    {"##SAMPLE PURITY", Act::Purity},
    {"##RESOLUTION", Act::Resolution},
    {"##$ASDF TYPE", Act::AsdfForm},
    {"##$ASDF FORM", Act::AsdfForm},
    {"##FIRSTX", Act::FirstX},
    {"##LASTX", Act::LastX},
    {"##XFACTOR", Act::XFactor},
    {"##YFACTOR", Act::YFactor},
    {"##NPOINTS", Act::NPoints},
    {"##XYDATA", Act::XyData},
    {"##XYPAIRS", Act::XyData},
    {"##DATA TABLE", Act::DataTable},
    {"##PEAKTABLE", Act::PeakTable},
    {"##XYPOINTS", Act::PeakTable},
    {"##SOURCE REFERENCE", Act::SourceReference},
    {"##ORIGIN", Act::Origin},
    {"##OWNER", Act::Owner},
    {"##BLOCK_ID", Act::PassOver},
    {"##MOLFORM", Act::PassOver},
    {"##$MOLFILE", Act::Molfile},
    /* private labels from here on */
    {"##ATOMLIST", Act::AtomList},
    {"##BONDLIST", Act::BondList},
    {"##CHARGE", Act::Charge},
    {"##RADICAL", Act::Radical},
    {"##STEREOCENTER", Act::Skip},
    {"##STEREOPAIR", Act::Skip},
    {"##STEREOMOLECULE", Act::Skip},
    {"##MAXRASTER", Act::PassOver},
    {"##MAXXYZ", Act::PassOver},
    {"##XYZ_SOURCE", Act::PassOver},
    {"##XY_RASTER", Act::XyRaster},
    {"##XYZ_FACTOR", Act::XyzFactor},
    {"##XYZ", Act::Xyz},
    {"##XYZ_RASTER", Act::Xyz},
    {"##PEAKASSIGNMENTS", Act::PeakAssignments},
    {"##CROSSREFERENCE", Act::Skip},
    {"##CONCENTRATIONS", Act::Skip},
    /* the variable table of an NTUPLES block: point counts, abscissae and factors per column */
    {"##SYMBOL", Act::NtSymbol},
    {"##VAR_DIM", Act::NtVarDim},
    {"##FIRST", Act::NtFirst},
    {"##LAST", Act::NtLast},
    {"##FACTOR", Act::NtFactor},
    {"##UNITS", Act::NtUnits},
};
/* Entries from the atom list on are tried after the private labels. */
const size_t kPrivateFrom = [] {
    // The search has no bound, so the atom list entry must stay in the table. Moving entries
    // across it changes which "##$" and "##." labels are taken as private.
    size_t i = 0;
    while (strcmp(kLabels[i].label, "##ATOMLIST") != 0) ++i;
    return i;
}();

/* A label reduced to what the loose comparison looks at: letters and digits, lower case. */
std::string lazyKey(std::string_view text) {
    std::string key(text);
    // The helpers shorten the text in place, which leaves the string's own length too large until
    // it is cut at the terminator. "##DATA TYPE=" becomes "datatype" and "##XY_RASTER" becomes
    // "xyraster".
    strlower(stralpha(key.data()));
    key.resize(strlen(key.c_str()));
    return key;
}

/* The first table entry per loose key. */
const std::unordered_map<std::string, size_t> &labelIndex() {
    // Built on the first call and then shared by later records. Because emplace does not
    // overwrite, the earlier of two entries with the same key wins, so the table's order matters.
    static const std::unordered_map<std::string, size_t> index = [] {
        std::unordered_map<std::string, size_t> m;
        for (size_t i = 0; i < sizeof kLabels / sizeof kLabels[0]; ++i) m.emplace(lazyKey(kLabels[i].label), i);
        return m;
    }();
    return index;
}

std::string_view ltrim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return s;
}

/* A label value without a trailing "$$" comment. */
std::string_view uncommented(std::string_view v) {
    size_t c = v.find("$$");
    return c == std::string_view::npos ? v : v.substr(0, c);
}

std::string cut(std::string_view s, size_t max) { return std::string(s.substr(0, std::min(s.size(), max))); }

// The view is copied as strtod needs a terminated text. Units behind the number are ignored, "4000
// cm" giving 4000, and a text without a number gives 0.
double number(std::string_view text) {
    std::string t(trim(text));
    return strtod(t.c_str(), nullptr);
}

// Goes through a double, so "1e3" gives 1000 and "3.9" gives 3. Negative and non-finite values
// become 0 and large ones stop at 2147483647, which lets callers narrow the result to 32 bits.
long integer(std::string_view text) {
    double v = number(text);
    if (!std::isfinite(v) || v < 0) return 0;
    return v > 2147483647.0 ? 2147483647L : static_cast<long>(v);
}

// Empty items are kept, since columns of several labels are matched by position: "X,,Y" gives
// three items. An empty value gives one empty item.
std::vector<std::string> commaList(std::string_view value) {
    std::vector<std::string> out;
    for (;;) {
        size_t c = value.find(',');
        out.emplace_back(trim(value.substr(0, c)));
        if (c == std::string_view::npos) break;
        value.remove_prefix(c + 1);
    }
    return out;
}

// An empty, unreadable or infinite item becomes an empty optional rather than shifting the columns
// behind it: "1,,3" gives 1, none and 3.
std::vector<std::optional<double>> numberList(std::string_view value) {
    std::vector<std::optional<double>> out;
    for (const std::string &item : commaList(value)) {
        char *end = nullptr;
        double v = strtod(item.c_str(), &end);
        if (item.empty() || end == item.c_str() || !std::isfinite(v))
            out.emplace_back();
        else
            out.emplace_back(v);
    }
    return out;
}

/* The symbols of a table's variable list, "(X++(Y..Y))" or "(XY..XY)": the letters in order. */
std::string tableSymbols(std::string_view value) {
    std::string letters;
    size_t open = value.find('(');
    if (open == std::string_view::npos) return letters;
    // Stops at the first closing bracket, so "(X++(Y..Y))" gives "XYY" and "(XY..XY)" gives
    // "XYXY". ntuplesColumns looks at the first two letters.
    for (char c : value.substr(open)) {
        if (c == ')') break;
        if (isalpha(static_cast<unsigned char>(c))) letters += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return letters;
}

/* Numbers per peak of a peak table: the letters of its variable list before "..". */
int peakGroup(std::string_view value) {
    // "(XYW..XYW)" has three letters before the dots and gives 3. Without a usable variable list a
    // peak is a pair, and the result stays within 2 to 8.
    size_t open = value.find('('), dots = value.find("..");
    if (open == std::string_view::npos || dots == std::string_view::npos || dots < open) return 2;
    int n = 0;
    for (char c : value.substr(open, dots - open))
        if (isalpha(static_cast<unsigned char>(c))) ++n;
    return std::clamp(n, 2, 8);
}

/* Seconds of a date and time text, parsed over the current local time; false when a text does
 * not match its pattern. */
bool parseStamp(const std::string &date, const std::string &time_, time_t *out) {
    // A date alone keeps the present time of day and a time alone gets today's date, because the
    // fields not parsed stay as localtime_r set them. Dates have two-digit years, as in
    // "98/03/15".
    if (date.empty() && time_.empty()) return false;
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    std::string text;
    const char *pattern;
    if (!date.empty() && !time_.empty()) {
        text = date + " " + time_;
        pattern = "%y/%m/%d %H:%M:%S";
    } else if (!date.empty()) {
        text = date;
        pattern = "%y/%m/%d";
    } else {
        text = time_;
        pattern = "%H:%M:%S";
    }
    const char *end = strptime(text.c_str(), pattern, &tmv);
    if (!end) return false;
    while (isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end) return false;
    // Lets mktime work out daylight saving for the parsed date; the flag copied from the present
    // moment could shift a date of another season by an hour.
    tmv.tm_isdst = -1;
    time_t t = mktime(&tmv);
    if (t == static_cast<time_t>(-1)) return false;
    *out = t;
    return true;
}

/* A definition the reader fills that may not be built in: found, or made on first use. */
PropStaticP definitionOf(const char *name) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    return ps ? ps : kvormdl::extraDefinition(name);
}

/* The NTUPLES variable table of the open block. */
struct Ntuples {
    std::vector<std::string> symbols, units;
    std::vector<std::optional<double>> dims, first, last, factor;
    void clear() { *this = Ntuples(); }
    // Expects an upper case letter and matches names of a single character. The -1 for an unknown
    // symbol may go straight into at(), which then yields no value.
    int column(char symbol) const {
        for (size_t i = 0; i < symbols.size(); ++i)
            if (symbols[i].size() == 1 && toupper(static_cast<unsigned char>(symbols[i][0])) == symbol)
                return static_cast<int>(i);
        return -1;
    }
    static std::optional<double> at(const std::vector<std::optional<double>> &v, int i) {
        return i >= 0 && static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : std::nullopt;
    }
};

// Reads one record into one ensemble. run() feeds lines to line(), which sorts out comments and
// ends of blocks and hands labels to labelLine(). Handlers that take several lines read on with
// nextLine() and push back the label that stops them, so it is handled in its turn. Fields go to
// the spectrum opened by the last data type label, and endRecord() completes the ensemble.
class Reader {
public:
    Reader(FileInfo *fi, ErrorFuncP errf, EnsP ep) : fi_(fi), errf_(errf), ep_(ep) {
        TSinitPacs(errf, &spec_, &symbol_, &label_, &charge_, &hneeded_, &aromatic_, nullptr);
        // A slot of -1 means not attached. spectrumOpen(), attach() and bondLine() test for it
        // before they touch a value.
        spec_.slot = symbol_.slot = label_.slot = charge_.slot = hneeded_.slot = aromatic_.slot = -1;
    }

    int run() {
        // version() appends to this text, so the labels of the record before must go first.
        free(fi_->version);
        fi_->version = nullptr;
        for (;;) {
            const char *l = nextLine();
            // The end of the file also ends a record, even without an end label; endRecord()
            // decides whether there was one at all.
            if (!l) return endRecord();
            const int r = line(l);
            if (r == 0) return 0;
            if (r == 2) return endRecord();
        }
    }

private:
    // kFail must stay 0: the line handlers of type bool return fail() directly, and it has to
    // convert to false.
    enum { kFail = 0, kNext = 1, kEnd = 2 };

    FileInfo *fi_;
    ErrorFuncP errf_;
    EnsP ep_;
    double xfactor_ = 1.0, yfactor_ = 1.0, firstx_ = 0.0, lastx_ = 0.0, xyzfactor_ = 1.0;
    // Blocks still open in the record, lowered by each end label; 1 unless a block count of 2 or
    // more is given.
    long blocks_ = 1;
    int dtype_ = JCAMP_TYPE_NONE, form_ = JCAMP_FORM_UNKNOWN, pages_ = 0;
    // skipping_ lets lines without a label pass until the next label clears it; while it is false
    // such a line is error 42. seenText_ tells an empty rest of the file from a record. wrapped_
    // means that the record ends at its RECORD_END label and not by counting blocks.
    bool havePoints_ = false, skipping_ = false, seenText_ = false, wrapped_ = false;
    uint32_t points_ = 0;
    size_t paramBytes_ = 0;                  /* of the private parameters of the open spectrum */
    std::unordered_set<std::string> paramKeys_; /* their keys */
    size_t copyWork_ = 0;                     /* key comparisons the page copies have cost */
    // The spec texts belong to the open spectrum and are cleared by a new data type. The rec texts
    // belong to the whole record and go into its history at the end.
    std::string specDate_, specTime_, recDate_, recTime_, recOwner_, recOrigin_;
    bool recDateSet_ = false, recTimeSet_ = false, recOwnerSet_ = false, recOriginSet_ = false;
    PropAccess spec_, symbol_, label_, charge_, hneeded_, aromatic_;
    bool bondList_ = false;
    std::vector<std::string> comments_;
    std::string cas_;
    bool casSet_ = false;
    Ntuples nt_;
    Budget budget_;
    std::unordered_map<long, AtomP> atoms_; /* atoms by label */
    // False after a molfile was read; atomByLabel() then rebuilds the map from the ensemble before
    // it searches.
    bool atomsIndexed_ = true;

    std::string pending_; /* a line read ahead, handled as the next line of the record */
    std::string current_; /* the line read ahead once it is handed out */
    bool hasPending_ = false;

    /* The next line of the record: the one read ahead, else the file's next line. */
    const char *nextLine() {
        if (hasPending_) {
            hasPending_ = false;
            // The caller's pointer leads into current_, while pushBack() writes to pending_, so a
            // line that was handed out from here can be pushed back without overwriting itself.
            current_.swap(pending_);
            return current_.c_str();
        }
        int len = 0;
        const char *l = TSgetFileLine(&len, fi_);
        // Each file line raises what the tables may claim. A line that was pushed back was counted
        // when it was first read and is not counted again.
        if (l) budget_.seen += static_cast<size_t>(len);
        return l;
    }
    void pushBack(const char *l) {
        pending_.assign(l);
        hasPending_ = true;
    }

    long lc() const { return fi_->status.lc; }
    long rec() const { return static_cast<long>(fi_->status.rc); }
    ChemobjP holder() const { return reinterpret_cast<ChemobjP>(ep_); }
    // The slot must be tested along with the type, as a known type stays without a property when
    // that property is no compound value.
    bool spectrumOpen() const { return dtype_ >= JCAMP_TYPE_IR && dtype_ <= JCAMP_TYPE_EPR && spec_.slot >= 0; }

    int fail(int code) {
        TSerror(errf_, code, lc(), rec());
        return kFail;
    }

    /* ---- lines ---- */

    int line(const char *l) {
        std::string_view s = ltrim(body(l));
        if (s.empty()) return kNext;
        seenText_ = true;
        // Both forms of comment are gathered and stored with the ensemble at the end of the
        // record; empty ones are dropped.
        if (startsWith(s, "$$") || startsWith(s, "##=")) {
            std::string_view text = trim(s.substr(startsWith(s, "$$") ? 2 : 3));
            if (!text.empty()) comments_.emplace_back(text);
            return kNext;
        }
        const bool labelled = s.size() > 2 && s[0] == '#' && s[1] == '#' &&
                              (isalpha(static_cast<unsigned char>(s[2])) || s[2] == '$' || s[2] == '.');
        // Data lines are read by the handlers of their labels. One that arrives here is stray, and
        // is tolerated only behind a label whose value is being skipped.
        if (!labelled) return skipping_ ? kNext : fail(42);
        skipping_ = false;
        if (veryLazyEq(s, "##END=RECORD_END")) return kEnd;
        const size_t eq = s.find('=');
        const std::string_view label = s.substr(0, eq);
        // With a block count of 2 the first end label leaves 1 and reading goes on, and the second
        // leaves 0 and ends the record. Without a count the first one ends it. An end label that
        // leaves blocks open falls through to labelLine(), which knows no such label and skips
        // what follows it.
        if (startsWith(s, "##END") && lazyEq(label, "END")) {
            --blocks_;
            if (wrapped_) return kNext;
            if (blocks_ <= 0) return kEnd;
        }
        if (veryLazyEq(s, "##TITLE=RECORD_START")) {
            wrapped_ = true;
            return kNext;
        }
        if (eq == std::string_view::npos) return fail(42);
        return labelLine(label, s.substr(eq + 1));
    }

    // Both views point into the line buffer, which the next nextLine() may overwrite. A handler
    // must copy or finish with them before it reads on, as continued() and privateLine() do.
    int labelLine(std::string_view label, std::string_view rawValue) {
        const std::string_view value = uncommented(rawValue);
        const auto &index = labelIndex();
        auto it = index.find(lazyKey(label));
        const bool privateLabel = label.size() > 2 && (label[2] == '.' || label[2] == '$');
        // "##$URL" matches an entry before kPrivateFrom and is handled as a known label.
        // "##.UNITS" matches one behind it, so it is a private parameter and not the units of an
        // NTUPLES table.
        if (privateLabel && (it == index.end() || it->second >= kPrivateFrom)) return privateLine(label, value);
        if (it == index.end()) {
            // The value of an unknown label may run over several lines, which must not be reported
            // as stray.
            skipping_ = true;
            return kNext;
        }
        const Act act = kLabels[it->second].act;
        switch (act) {
            case Act::DataType: return dataType(value);
            case Act::Title:
                form_ = JCAMP_FORM_UNKNOWN;
                skipping_ = true; /* the title is not kept, nor the lines that continue it */
                return kNext;
            case Act::Author: return ensText("E_AUTHOR", collect(value));
            case Act::Blocks: {
                const long n = integer(value);
                blocks_ = n >= 2 ? n : 1;
                return kNext;
            }
            case Act::JcampDx:
            case Act::JcampCs: return version(label, value, act == Act::JcampDx);
            case Act::Page: return page(value);
            case Act::Names: return ensText("E_NAME", collect(value));
            case Act::Cas:
                /* stored with the finished structure: the registry number goes when atoms change */
                cas_ = std::string(trim(value));
                casSet_ = true;
                return kNext;
            case Act::Url: return ensText("E_URL", std::string(trim(value)));
            case Act::Date:
            case Act::Time: return dates(value, act == Act::Date);
            case Act::Spectrometer: return fieldText("SPECTROMETER", trim(value));
            case Act::Parameters: return fieldText("PARAMETERS", parameterText(value));
            case Act::SampleSource: return fieldText("SOURCE", trim(value));
            case Act::SamplingProcedure: return fieldText("PROCEDURE", collect(value));
            case Act::XUnits: return fieldText("XUNIT", trim(value));
            case Act::YUnits: return fieldText("YUNIT", trim(value));
            case Act::Purity: return fieldNumber("PURITY", number(value));
            case Act::Resolution: return fieldNumber("RESOLUTION", number(value));
            case Act::AsdfForm: return asdfForm(value);
            case Act::FirstX:
                // The number is kept here for the table reader and also stored as a field, as the
                // property may have no field of that name. The other three scaling labels work
                // alike.
                if (spectrumOpen()) firstx_ = number(value);
                return fieldNumber("FIRSTX", number(value));
            case Act::LastX:
                if (spectrumOpen()) lastx_ = number(value);
                return fieldNumber("LASTX", number(value));
            case Act::XFactor:
                if (spectrumOpen()) xfactor_ = number(value);
                return fieldNumber("XFACTOR", number(value));
            case Act::YFactor:
                if (spectrumOpen()) yfactor_ = number(value);
                return fieldNumber("YFACTOR", number(value));
            case Act::NPoints:
                if (!spectrumOpen()) return kNext;
                return setPoints(integer(value)) ? kNext : kFail;
            case Act::XyData: return table(value, false);
            case Act::PeakTable: return table(value, true);
            case Act::DataTable: {
                std::string v(value);
                if (xstrcasestr(v.c_str(), "XYDATA")) return table(value, false);
                if (xstrcasestr(v.c_str(), "PEAKS")) return table(value, true);
                skipping_ = true;
                return kNext;
            }
            case Act::SourceReference: {
                if (spectrumOpen()) return fieldText("REFERENCE", trim(value));
                std::string t(trim(value));
                PropValue v = TSmakeStringArray(t.c_str()); /* copied by TSensProp */
                return TSensProp(E_LITREF, ep_, &v, errf_, nullptr) ? kNext : kFail;
            }
            case Act::Origin: return originOrOwner(value, true);
            case Act::Owner: return originOrOwner(value, false);
            // Unlike Act::Skip this leaves skipping_ off, so the value has to fit on the label's
            // line.
            case Act::PassOver: return kNext;
            case Act::Molfile: return molfile(value);
            case Act::AtomList:
            case Act::BondList:
            case Act::Charge:
            case Act::Radical:
            case Act::XyRaster:
            case Act::Xyz: return structureList(act);
            case Act::PeakAssignments: return peakAssignments();
            case Act::Skip: skipping_ = true; return kNext;
            case Act::XyzFactor: xyzfactor_ = number(value); return kNext;
            case Act::NtSymbol: nt_.symbols = commaList(value); return kNext;
            case Act::NtUnits: nt_.units = commaList(value); return kNext;
            case Act::NtVarDim: nt_.dims = numberList(value); return kNext;
            case Act::NtFirst: nt_.first = numberList(value); return kNext;
            case Act::NtLast: nt_.last = numberList(value); return kNext;
            case Act::NtFactor: nt_.factor = numberList(value); return kNext;
        }
        return kNext;
    }

    /* A value with its continuation lines, each trimmed and joined by a blank: up to the next label
     * or comment line and at most kCollectedMax characters, or for a parameter text up to the next
     * label, without a limit and with comment lines dropped. */
    std::string continued(std::string_view value, bool parameters) {
        std::string out(trim(value));
        for (;;) {
            const char *l = nextLine();
            if (!l) break;
            std::string_view t = trim(body(l));
            if (startsWith(t, "$$") && parameters) continue;
            if (startsWith(t, "##") || startsWith(t, "$$")) {
                pushBack(l);
                break;
            }
            t = trim(uncommented(t));
            // Lines beyond the limit are still consumed; left unread, they would reach line()
            // without a label and fail the record.
            if (t.empty() || (!parameters && out.size() >= kCollectedMax)) continue;
            if (!out.empty()) out += ' ';
            out.append(t);
        }
        if (!parameters && out.size() > kCollectedMax) out.resize(kCollectedMax);
        return out;
    }
    std::string collect(std::string_view value) { return continued(value, false); }
    std::string parameterText(std::string_view value) { return continued(value, true); }

    /* ---- ensemble data ---- */

    int ensText(const char *name, const std::string &text) {
        // Makes sure that the property is defined before it is stored by name.
        if (!definitionOf(name)) return kFail;
        PropValue v{};
        v.s = const_cast<char *>(text.c_str());
        return TSensProp(reinterpret_cast<PropCode>(name), ep_, &v, errf_, nullptr) ? kNext : kFail;
    }

    // "##JCAMP-DX= 4.24" adds "JCAMP-DX 4.24" to the version text, and a further version label is
    // joined with a blank. The label read last sets the subtype of the file.
    int version(std::string_view label, std::string_view value, bool dx) {
        std::string text(trim(label.substr(2)));
        char num[64];
        snprintf(num, sizeof num, " %.2f", number(value));
        text += num;
        std::string all = fi_->version ? fi_->version : "";
        if (!all.empty()) all += ' ';
        all += text;
        strrpl(&fi_->version, all.c_str());
        fi_->fsubtype = dx ? FILE_SPECTRUM : FILE_MOLECULE;
        return kNext;
    }

    int originOrOwner(std::string_view value, bool origin) {
        if (spectrumOpen()) return fieldText(origin ? "ORIGIN" : "AUTHOR", collect(value));
        bool &set = origin ? recOriginSet_ : recOwnerSet_;
        // The first owner and the first origin outside a spectrum count. Later ones are skipped
        // together with their continuation lines.
        if (set) {
            skipping_ = true;
            return kNext;
        }
        set = true;
        std::string text = collect(value);
        (origin ? recOrigin_ : recOwner_) = cut(text, kHistoryMax);
        if (origin) return kNext;
        PropValue v{};
        v.s = const_cast<char *>(recOwner_.c_str());
        return TSensProp(E_OWNER, ep_, &v, errf_, nullptr) ? kNext : kFail;
    }

    int dates(std::string_view value, bool date) {
        const std::string text = cut(trim(value), kDateMax);
        if (spectrumOpen()) {
            (date ? specDate_ : specTime_) = text;
            time_t t;
            // Date and time come as separate labels in either order. Each one parses what is there
            // so far, so the second replaces the first guess by the full stamp; a text that does
            // not parse leaves the field alone.
            if (parseStamp(specDate_, specTime_, &t)) return fieldNumber("DATE", static_cast<double>(t));
            return kNext;
        }
        if (date && !recDateSet_) {
            recDateSet_ = true;
            recDate_ = text;
        } else if (!date && !recTimeSet_) {
            recTimeSet_ = true;
            recTime_ = text;
        }
        return kNext;
    }

    int asdfForm(std::string_view value) {
        const std::string v(trim(value));
        static const std::pair<const char *, int> forms[] = {
            {"DIFDUP", JCAMP_FORM_DIFDUP}, {"SQZ", JCAMP_FORM_SQZ}, {"DIF", JCAMP_FORM_DIF},
            {"SQZDUP", JCAMP_FORM_SQZDUP}, {"PAC", JCAMP_FORM_PAC}};
        // A name that is not in the list leaves the form as it was.
        for (auto &[name, code] : forms)
            if (strlazycmp(v.c_str(), name) == 0) {
                form_ = code;
                break;
            }
        return kNext;
    }

    /* ---- spectrum fields ---- */

    int fieldIndex(const char *name) const { return spectrumOpen() ? TSgetNamedFieldIndex(spec_.ps, name) : -1; }
    int fieldType(int idx) const { return spec_.ps->cpdinfo.field_types[idx]; }

    /* The field's value, the field array made when the value has none yet. */
    PropValueP field(int idx) {
        PropValue &v = holder()->pval[spec_.slot];
        if (!v.c.fields && !TSreplaceCompoundField(&spec_, holder(), spec_.ps->cpdinfo.field_names[idx], nullptr, 0))
            return nullptr;
        return v.c.fields ? &v.c.fields[idx] : nullptr;
    }

    // Fields that the property lacks, or that hold no text, are passed over as success, so
    // handlers need not know which spectrum type has which fields.
    int fieldText(const char *name, std::string_view text) {
        const int idx = fieldIndex(name);
        if (idx < 0) return kNext;
        const std::string t(text);
        PropValue v{};
        switch (fieldType(idx)) {
            case P_STRING: v.s = const_cast<char *>(t.c_str()); break;
            case P_SHORTSTRING: strncpy(v.ss, t.c_str(), sizeof v.ss - 1); break;
            default: return kNext;
        }
        return TSreplaceCompoundField(&spec_, holder(), name, &v, 0) ? kNext : kFail;
    }

    int fieldNumber(const char *name, double d) {
        const int idx = fieldIndex(name);
        if (idx < 0) return kNext;
        PropValue v{};
        switch (fieldType(idx)) {
            case P_FLOAT:
            case P_DOUBLE: v.d = d; break;
            case P_BOOL:
            case P_BYTE:
            case P_SHORT:
            case P_INT:
            case P_DATE:
                // Converting a double outside the integer range is undefined, hence the clamp: 3e9
                // is stored as 2147483647 and a value that is not finite as 0.
                v.l = std::isfinite(d) ? static_cast<int32_t>(std::clamp(d, -2147483648.0, 2147483647.0)) : 0;
                break;
            default: return kNext;
        }
        return TSreplaceCompoundField(&spec_, holder(), name, &v, 1) ? kNext : kFail;
    }

    // Opens a new block. The date texts, number form, NTUPLES columns and private keys of the
    // block before are dropped first, so that they do not leak into the new spectrum.
    int dataType(std::string_view value) {
        specDate_.clear();
        specTime_.clear();
        form_ = JCAMP_FORM_UNKNOWN;
        nt_.clear();
        paramBytes_ = 0;
        paramKeys_.clear();
        dtype_ = dataTypeCode(value);
        TSinitPac(&spec_, errf_);
        spec_.slot = -1;
        // The slot is still -1 here, so the fields and tables of a block without a spectrum type
        // are ignored by the handlers that follow. The test also keeps the index into
        // kSpectrumProps within its range.
        if (!TSspectrumDefined(dtype_)) return kNext;
        if (!TSattachProp(reinterpret_cast<PropCode>(kSpectrumProps[dtype_]), ep_, 1, errf_, &spec_)) return kFail;
        if (spec_.ps->pvtype != P_COMPOUND) {
            /* a spectrum property must be a compound value: the block is read without one */
            TSinitPac(&spec_, errf_);
            spec_.slot = -1;
            return kNext;
        }
        return fieldNumber("EXPERIMENTAL", 1);
    }

    int page(std::string_view value) {
        if (!spectrumOpen()) return kNext;
        // The first page describes the open spectrum itself. Each later one continues in a copy,
        // so that values given before the pages hold for all the copies made.
        if (pages_ > 0) {
            std::string name(spec_.ps->bio.name);
            // Cutting at the slash removes the number of the page before: from "E_NMRSPECTRUM/2"
            // the third page makes "E_NMRSPECTRUM/3".
            name = name.substr(0, name.find('/')) + "/" + std::to_string(pages_ + 1);
            PropAccess next;
            TSinitPac(&next, errf_);
            /* a copy costs its bytes, and a search per private parameter in the copy's table */
            const size_t entries = paramKeys_.size();
            // The cost grows faster than the number of keys: 320 keys count as 320 * (320 / 16 +
            // 1) = 6720 comparisons.
            const size_t work = entries * (entries / 16 + 1);
            const bool affordable = copyWork_ + work <= kCopyWorkFloor + kCopyWorkPerByte * budget_.seen;
            const size_t bytes = valueBytes();
            // The comma operator charges the work only when it is affordable, and the memory
            // budget is asked after that. If a step fails the record does not: the page's data
            // then go into the spectrum that is already open.
            if (affordable && (copyWork_ += work, budget_.take(bytes)) &&
                TSattachProp(reinterpret_cast<PropCode>(name.c_str()), ep_, 0, errf_, &next) && next.slot >= 0 &&
                next.ps && next.ps->pvtype == P_COMPOUND) {
                PropValue &dst = holder()->pval[next.slot];
                TSfreePropValue(&dst, P_COMPOUND, errf_);
                TSdupPropValue(&dst, &holder()->pval[spec_.slot], P_COMPOUND, errf_);
                // The copy brings the point count of the page before, so the new page has to give
                // its own before its table.
                havePoints_ = false;
                spec_ = next;
            }
        }
        ++pages_;
        return fieldText("PAGE", trim(value));
    }

    /* Bytes a copy of the open spectrum takes: its vectors, texts and private parameters. */
    size_t valueBytes() {
        size_t bytes = paramBytes_;
        const PropValue &v = holder()->pval[spec_.slot];
        if (!v.c.fields) return bytes;
        for (int i = 0; i < spec_.ps->cpdinfo.nfields; ++i) {
            const int t = fieldType(i);
            if (t == P_STRING && v.c.fields[i].s)
                bytes += strlen(v.c.fields[i].s);
            else if (t >= 0 && t < PVTAB_SIZE && (pvtab[t].flags & PV_VECTOR))
                bytes += static_cast<size_t>(v.c.fields[i].fv.size) * std::max<size_t>(pvtab[t].elsize, 1);
        }
        return bytes;
    }

    /* The point count of the block: the vectors are sized now when the budget allows it, else
     * they grow as the table's values arrive. */
    bool setPoints(long n) {
        const char *names[2] = {"SPECTRUM", nullptr};
        // Mass spectra keep masses and signals in two vectors, both sized to the point count.
        if (dtype_ == JCAMP_TYPE_MS) names[0] = "MASS", names[1] = "SIGNAL";
        size_t bytes = 0;
        for (const char *name : names) {
            const int idx = name ? fieldIndex(name) : -1;
            if (idx >= 0 && (pvtab[fieldType(idx)].flags & PV_VECTOR))
                bytes += static_cast<size_t>(n) * std::max<size_t>(pvtab[fieldType(idx)].elsize, 1);
        }
        // With an unused budget, 100,000 points of 8 bytes fit the fixed floor of 1,048,576 bytes.
        // 200,000 points need 1,600,000 and are granted once 8616 bytes of the record were read.
        // If refused, the vectors start empty.
        const int size = budget_.take(bytes) ? static_cast<int>(n) : 0;
        for (const char *name : names) {
            const int idx = name ? fieldIndex(name) : -1;
            if (idx < 0 || !(pvtab[fieldType(idx)].flags & PV_VECTOR)) continue;
            if (!TSresizeNamedCompoundField(&spec_, holder(), name, size)) return false;
        }
        // Keeps the full count even when the vectors were left empty, because the table readers
        // take it as the number of values to expect.
        points_ = static_cast<uint32_t>(n);
        havePoints_ = true;
        return fieldNumber("#POINTS", static_cast<double>(n)) != kFail;
    }

    /* Point count, abscissae and factors of a table in an NTUPLES block, by the symbols of its
     * variable list. */
    bool ntuplesColumns(std::string_view value) {
        const std::string sym = tableSymbols(value);
        if (sym.size() < 2 || nt_.symbols.empty()) return false;
        // In "(X++(R..R))" the X column gives the abscissae and the R column the ordinates. What
        // the columns supply replaces the values of earlier FIRSTX, LASTX and factor labels.
        const int xi = nt_.column(sym[0]), yi = nt_.column(sym[1]);
        if (xi < 0 && yi < 0) return false;
        if (auto f = Ntuples::at(nt_.first, xi)) {
            firstx_ = *f;
            fieldNumber("FIRSTX", *f);
        }
        if (auto l = Ntuples::at(nt_.last, xi)) {
            lastx_ = *l;
            fieldNumber("LASTX", *l);
        }
        if (auto f = Ntuples::at(nt_.factor, xi)) {
            xfactor_ = *f;
            fieldNumber("XFACTOR", *f);
        }
        if (auto f = Ntuples::at(nt_.factor, yi)) {
            yfactor_ = *f;
            fieldNumber("YFACTOR", *f);
        }
        if (xi >= 0 && static_cast<size_t>(xi) < nt_.units.size()) fieldText("XUNIT", nt_.units[xi]);
        if (yi >= 0 && static_cast<size_t>(yi) < nt_.units.size()) fieldText("YUNIT", nt_.units[yi]);
        // A point count already known takes precedence; otherwise the size of the ordinate column
        // is used, and that of the abscissa column when the former is missing.
        if (havePoints_) return true;
        std::optional<double> n = Ntuples::at(nt_.dims, yi);
        if (!n) n = Ntuples::at(nt_.dims, xi);
        if (!n || *n < 0 || *n > 2147483647.0) return false;
        return setPoints(static_cast<long>(*n));
    }

    int table(std::string_view value, bool peaks) {
        skipping_ = true; /* lines of a table that is not read, and what follows a table */
        /* a table of a block that keeps no spectrum is passed over, with or without a count */
        if (!spectrumOpen()) return kNext;
        // The result is not needed: a table outside an NTUPLES block gets its count from NPOINTS,
        // and the test below covers both ways.
        ntuplesColumns(value);
        if (!havePoints_) {
            TSerror(errf_, 205, lc(), rec());
            return kFail;
        }
        PropValueP fields = holder()->pval[spec_.slot].c.fields;
        auto vector = [&](const char *name, int *type) -> PropValueP {
            const int idx = fieldIndex(name);
            if (idx < 0) return nullptr;
            *type = fieldType(idx);
            if (*type != P_XYVEC && *type != P_FVEC && *type != P_DVEC) return nullptr;
            return field(idx);
        };
        (void)fields;
        if (!peaks) {
            if (dtype_ == JCAMP_TYPE_MS) return kNext;
            int type = 0;
            PropValueP v = vector("SPECTRUM", &type);
            if (!v) return kNext;
            // The table holds abscissae before scaling, while FIRSTX and LASTX are real ones. With
            // FIRSTX 4000 and a factor of 0.5 the table starts at 8000. A factor of 0 would divide
            // by zero and counts as 1 here.
            const double xf = xfactor_ != 0.0 ? xfactor_ : 1.0;
            return readOrdinateTable(fi_, type, v, points_, firstx_ / xf, lastx_ / xf, yfactor_, xfactor_, form_,
                                     &spec_, errf_, &budget_)
                       ? kNext
                       : kFail;
        }
        const int group = peakGroup(value);
        if (dtype_ == JCAMP_TYPE_MS) {
            int mtype = 0, stype = 0;
            PropValueP mass = vector("MASS", &mtype);
            if (!mass || (mtype != P_XYVEC && mtype != P_FVEC)) return kNext;
            // Peaks go either into one vector of pairs, with no signal vector, or into two float
            // vectors. Any other layout of the property leaves the table unread and its lines
            // skipped.
            PropValueP signal = mtype == P_XYVEC ? nullptr : vector("SIGNAL", &stype);
            if (mtype == P_FVEC && (!signal || stype != P_FVEC)) return kNext;
            return readPeakTable(fi_, mass, signal, mtype, points_, xfactor_, yfactor_, errf_, &budget_, group) ? kNext
                                                                                                                 : kFail;
        }
        if (dtype_ == JCAMP_TYPE_IR || dtype_ == JCAMP_TYPE_NMR) {
            int type = 0;
            PropValueP v = vector("SPECTRUM", &type);
            // These two spectrum types need a vector of pairs for peaks; without one the record
            // fails, whereas an unsuitable mass spectrum property just skips the table.
            if (!v || type != P_XYVEC) return kFail;
            return readPeakTable(fi_, v, nullptr, P_XYVEC, points_, xfactor_, yfactor_, errf_, &budget_, group)
                       ? kNext
                       : kFail;
        }
        return kNext;
    }

    int privateLine(std::string_view label, std::string_view value) {
        if (!spectrumOpen()) {
            skipping_ = true;
            return kNext;
        }
        // The key must be copied before collect() reads on. It keeps its leading character, so
        // "##.OBSERVE FREQUENCY" is stored under ".OBSERVE FREQUENCY".
        const std::string key = cut(trim(label.substr(2)), kKeyMax);
        const std::string text = collect(value);
        const int idx = fieldIndex("SPECIFICPARAMS");
        if (idx < 0 || fieldType(idx) != P_DICTIONARY) return kNext;
        PropValueP f = field(idx);
        if (!f) return kFail;
        /* spectrometers write hundreds of parameters: a table with room for them */
        if (!f->di.table && !(f->di.table = TScreateHashTable(kDictionaryBuckets, -1, 20, nullptr))) return kFail;
        // An estimate for valueBytes(), which does not walk the dictionary. A replaced value is
        // added on top of the old one, so the sum errs on the high side.
        paramBytes_ += key.size() + text.size() + 2 * sizeof(char *);
        /* a key not stored before is added without a search of its bucket; an equal key is replaced */
        const bool known = !paramKeys_.insert(key).second;
        return TSstoreDictionaryField(&f->di, key.c_str(), text.c_str(), known ? 0 : 1) ? kNext : kFail;
    }

    /* ---- structure ---- */

    bool attach(PropCode pid, PropAccess &pac) {
        // An access already set up is used again. Otherwise a property that the ensemble has is
        // looked up before a new one is attached, which keeps the charges an embedded molfile may
        // have brought.
        if (pac.slot >= 0 && pac.ps) return true;
        TSinitPac(&pac, errf_);
        if (TSgetPropertyAccess(pid, &ep_->a, nullptr, &pac) && pac.slot >= 0) return true;
        TSinitPac(&pac, errf_);
        return TSattachProp(pid, ep_, 1, errf_, &pac) != 0;
    }

    AtomP atomByLabel(long label) {
        // The rebuild keeps the first atom when labels repeat, as atomLine() does. An unknown
        // label gives null, which the list handlers report as error 45.
        if (!atomsIndexed_) {
            atoms_.clear();
            PropAccess pac;
            TSinitPac(&pac, errf_);
            if (ep_->a.n > 0 && TSneed(A_LABEL, ep_, 0, errf_, &pac))
                for (ChemobjP cp = ep_->a.first; cp; cp = cp->next) atoms_.emplace(cp->pval[pac.slot].l, reinterpret_cast<AtomP>(cp));
            atomsIndexed_ = true;
        }
        auto it = atoms_.find(label);
        return it == atoms_.end() ? nullptr : it->second;
    }

    /* Integers and a short word of a list line, scanned like "%ld%2s%ld". */
    struct Scan {
        // Each step moves the cursor behind what it took, so "12Cl0" yields 12, "Cl" and 0 even
        // without blanks. Integers are clamped to 32 bits, so that labels can be stored without
        // wrapping.
        const char *p;
        bool integer(long *out) {
            while (isspace(static_cast<unsigned char>(*p))) ++p;
            char *end;
            long v = strtol(p, &end, 10);
            if (end == p) return false;
            p = end;
            *out = std::clamp<long>(v, INT32_MIN, INT32_MAX);
            return true;
        }
        bool real(double *out) {
            while (isspace(static_cast<unsigned char>(*p))) ++p;
            char *end;
            double v = strtod(p, &end);
            if (end == p) return false;
            p = end;
            *out = v;
            return true;
        }
        bool word(std::string *out, size_t max) {
            while (isspace(static_cast<unsigned char>(*p))) ++p;
            if (!*p) return false;
            out->clear();
            while (*p && !isspace(static_cast<unsigned char>(*p)) && out->size() < max) *out += *p++;
            return true;
        }
    };

    // Attaches the properties the list fills, then reads lines up to the next label, which is
    // pushed back. Blank and comment lines are passed over, and the first bad line fails the
    // record.
    int structureList(Act act) {
        switch (act) {
            case Act::AtomList:
                if (!TSattachMultiProp(ep_, errf_, (PropCode)A_SYMBOL, 1, &symbol_, (PropCode)A_LABEL, 1, &label_,
                                       (PropCode)A_NOM_CHARGE, 1, &charge_, (PropCode)A_HYDROGENS_NEEDED, 1, &hneeded_,
                                       (PropCode)0))
                    return kFail;
                TSlockPropInPac(&hneeded_);
                break;
            case Act::BondList:
                if (!TSattachProp(B_ISAROMATIC, ep_, 1, errf_, &aromatic_)) return kFail;
                // Tells endRecord() to drop the aromatic flags if none of them was set.
                bondList_ = true;
                break;
            case Act::XyRaster:
                if (!TSattachProp(A_XY, ep_, 1, errf_, &coords_)) return kFail;
                break;
            case Act::Xyz:
                if (!TSattachProp(A_XYZ, ep_, 1, errf_, &coords_)) return kFail;
                break;
            default: break;
        }
        for (;;) {
            const char *l = nextLine();
            if (!l) return listDone(act);
            const std::string_view s = ltrim(body(l));
            if (s.empty() || startsWith(s, "$$")) continue;
            if (startsWith(s, "##")) {
                pushBack(l);
                return listDone(act);
            }
            const std::string text(s);
            bool ok = true;
            switch (act) {
                case Act::AtomList: ok = atomLine(text); break;
                case Act::BondList: ok = bondLine(text); break;
                case Act::Charge:
                case Act::Radical: ok = chargeLine(text, act == Act::Charge); break;
                case Act::XyRaster: ok = rasterLine(text, 2); break;
                case Act::Xyz: ok = rasterLine(text, 3); break;
                default: break;
            }
            if (!ok) return kFail;
        }
    }

    // Refers to the 2D or the 3D coordinates, whichever list is open. structureList() sets it
    // before the first rasterLine().
    PropAccess coords_{};

    /* The labels of an atom list were written over those the list gave new atoms: the label
     * range is worked out anew, so that atoms added later get labels of their own. */
    int listDone(Act act) {
        if (act == Act::AtomList && label_.slot >= 0) TSzapMinMax(&label_);
        return kNext;
    }

    bool atomLine(const std::string &text) {
        Scan sc{text.c_str()};
        long label = 0, h = 0;
        std::string sym;
        // In "1 C 3" the atom has label 1, symbol C and 3 hydrogens. The hydrogen count may be
        // missing.
        const bool two = sc.integer(&label) && sc.word(&sym, 2);
        const bool hcount = two && sc.integer(&h);
        int type = 0;
        /* elements, with D and T for the hydrogen isotopes */
        if (!two || !TSdecodeAtomSymbol(sym.c_str(), 1, &type, nullptr, nullptr, nullptr) || type != ATYPE_NORMAL) {
            TSerror(errf_, 140, lc(), rec());
            return false;
        }
        AtomP ap = TScreateAtom(errf_, -1);
        if (!ap) return false;
        if (!TSlinkAtom(ap, ep_, 1, errf_)) {
            // An atom that could not be linked belongs to nobody yet and is freed here; once
            // linked it is left to the ensemble.
            free(ap);
            return false;
        }
        ChemobjP cp = reinterpret_cast<ChemobjP>(ap);
        cp->pval[label_.slot].l = static_cast<int32_t>(label);
        PropValue &sv = cp->pval[symbol_.slot];
        memset(sv.ss, 0, sizeof sv.ss);
        // The buffer was cleared and its last byte is never copied to, so the symbol stays
        // terminated.
        memcpy(sv.ss, sym.data(), std::min(sym.size(), sizeof sv.ss - 1));
        if (hcount) cp->pval[hneeded_.slot].l = static_cast<int32_t>(std::clamp<long>(h, 0, 127));
        if (atomsIndexed_) atoms_.emplace(label, ap);
        return true;
    }

    bool bondLine(const std::string &text) {
        Scan sc{text.c_str()};
        long l1 = 0, l2 = 0;
        std::string type;
        if (!sc.integer(&l1) || !sc.integer(&l2) || !sc.word(&type, 1)) return fail(42);
        AtomP a1 = atomByLabel(l1), a2 = atomByLabel(l2);
        if (!a1 || !a2) {
            // Names the label that was not found, the first one when both are unknown.
            TSerror(errf_, 45, a1 ? l2 : l1, lc(), rec());
            return false;
        }
        int order = 0;
        bool aromatic = false;
        switch (toupper(static_cast<unsigned char>(type[0]))) {
            case 'S': order = 1; break;
            case 'D': order = 2; break;
            case 'T': order = 3; break;
            // An aromatic bond is stored as a single bond with a flag beside it.
            case 'A': order = 1, aromatic = true; break;
            default: TSerror(errf_, 65, l1, l2, lc(), rec()); return false;
        }
        BondP bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, order, 0, errf_, nullptr, nullptr);
        /* an atom that grew moved: the index follows it */
        if (atomsIndexed_) atoms_[l1] = a1, atoms_[l2] = a2;
        if (!bp) return false;
        if (aromatic && aromatic_.slot >= 0) reinterpret_cast<ChemobjP>(bp)->pval[aromatic_.slot].l = 1;
        return true;
    }

    // The value comes before the label, so "1 5" gives atom 5 the charge +1. Radical lines are
    // checked the same way, but nothing is stored from them.
    bool chargeLine(const std::string &text, bool store) {
        Scan sc{text.c_str()};
        long value = 0, label = 0;
        if (!sc.integer(&value) || !sc.integer(&label)) return fail(42);
        AtomP ap = atomByLabel(label);
        if (!ap) {
            TSerror(errf_, 45, label, lc(), rec());
            return false;
        }
        if (store) {
            if (!attach(A_NOM_CHARGE, charge_)) return false;
            reinterpret_cast<ChemobjP>(ap)->pval[charge_.slot].l = static_cast<int32_t>(std::clamp<long>(value, -127, 127));
        }
        return true;
    }

    bool rasterLine(const std::string &text, int dim) {
        Scan sc{text.c_str()};
        long label = 0;
        if (!sc.integer(&label)) return fail(141);
        AtomP ap = atomByLabel(label);
        if (!ap) {
            TSerror(errf_, 45, label, lc(), rec());
            return false;
        }
        double c[3] = {0, 0, 0};
        for (int i = 0; i < dim; ++i)
            if (!sc.real(&c[i])) {
                TSerror(errf_, 141, lc(), rec());
                return false;
            }
        PropValue &v = reinterpret_cast<ChemobjP>(ap)->pval[coords_.slot];
        if (dim == 2) {
            v.fp.fp_x = static_cast<float>(c[0]);
            v.fp.fp_y = static_cast<float>(c[1]);
            return true;
        }
        // Atoms start without room for coordinates; the vector is enlarged once and reused if the
        // list names the atom again. The 3D values are scaled by the factor read so far, so its
        // label has to come before the list; 2D values are stored unscaled.
        if (v.fv.size < 3 && !TSresizePropArray(&v, 3, P_FVEC, errf_)) return false;
        for (int i = 0; i < 3; ++i)
            v.fv.elements[i] = static_cast<float>(c[i]) * static_cast<float>(xyzfactor_);
        return true;
    }

    int peakAssignments() {
        // Assignments refer to atoms by label, so they are skipped when no structure came before
        // them.
        if (ep_->a.n == 0) {
            skipping_ = true;
            return kNext;
        }
        PropStaticP ps = definitionOf("A_SHIFT");
        PropAccess shift;
        TSinitPac(&shift, errf_);
        if (!ps || !TSattachPropPS(ps, ep_, 1, errf_, &shift)) return kFail;
        const bool real = ps->pvtype == P_DOUBLE || ps->pvtype == P_FLOAT;
        for (;;) {
            const char *l = nextLine();
            if (!l) return kNext;
            const std::string_view s = ltrim(body(l));
            if (s.empty() || startsWith(s, "$$")) continue;
            if (startsWith(s, "##")) {
                pushBack(l);
                return kNext;
            }
            /* the labels in angle brackets; without brackets, the third item */
            std::string text(s);
            std::vector<long> labels;
            // "(128.5, 1.0, <3,4>)" assigns 128.5 to atoms 3 and 4. "(128.5, 1.0, 3)" has no
            // brackets, so its third item is taken as the label.
            const size_t open = text.find('<'), close = text.find('>', open == std::string::npos ? 0 : open);
            if (open != std::string::npos && close != std::string::npos) {
                Scan sc{nullptr};
                std::string inside = text.substr(open + 1, close - open - 1);
                std::replace(inside.begin(), inside.end(), ',', ' ');
                sc.p = inside.c_str();
                long lab;
                while (sc.integer(&lab)) labels.push_back(lab);
            }
            for (char &c : text)
                if (c == '<' || c == '>' || c == '(' || c == ')') c = ' ';
            std::vector<std::string> items = commaList(text);
            if (labels.empty() && items.size() >= 3) {
                char *end;
                long lab = strtol(items[2].c_str(), &end, 10);
                if (end != items[2].c_str()) labels.push_back(lab);
            }
            if (items.empty() || !real) continue;
            const double value = strtod(items[0].c_str(), nullptr);
            // A label without an atom is ignored here, while the structure lists treat it as an
            // error.
            for (long lab : labels)
                if (AtomP ap = atomByLabel(lab)) reinterpret_cast<ChemobjP>(ap)->pval[shift.slot].d = value;
        }
    }

    /* A molfile block behind "##$MOLFILE": read by the MDL block reader into the ensemble when it
     * has no structure yet; after an atom list it is read and dropped. */
    int molfile(std::string_view value) {
        // The text behind the equals sign is the first line of the block. It is handed over
        // separately because the file is already past it.
        std::string first(trim(value));
        first += '\n';
        // A scratch ensemble takes the block when atoms exist, because its lines must be consumed
        // in either case. It is destroyed below, whether the read worked or not.
        EnsP target = ep_->a.n == 0 ? ep_ : TScreateEns(errf_, 1);
        if (!target) return kFail;
        MdlInfo mi;
        mi.priv = nullptr;
        TSinitMdlInfo(&mi);
        const bool ok = TSreadBasicMdlBlock(first.c_str(), fi_, errf_, target, &mi) &&
                        TSpostprocessMdlRead(target, &mi, 0, errf_);
        TSclearMdlInfo(&mi);
        if (target != ep_) TSdestroyEns(target, errf_);
        // The atom map knows nothing of atoms the block reader made, so the next lookup starts
        // from the ensemble.
        atomsIndexed_ = false;
        if (!ok) return kFail;
        /* the record separator behind the block belongs to it */
        if (const char *l = nextLine()) {
            if (!startsWith(ltrim(body(l)), "$$$$")) pushBack(l);
        }
        return kNext;
    }

    /* ---- end of record ---- */

    int endRecord() {
        // Nothing but blank lines up to the end of the file means that there is no further record,
        // which is reported as error 26.
        if (!seenText_) {
            TSerror(errf_, 26);
            return 0;
        }
        if (!comments_.empty() && !storeComments()) return 0;
        if (recDateSet_ || recTimeSet_ || recOriginSet_ || recOwnerSet_) {
            if (!history()) return 0;
        }
        TSsetEnsPropsValid(ep_);
        if (ep_->a.n > 0) {
            // The hydrogens are added once all atoms, bonds and charges are known. The counts from
            // the atom list are dropped afterwards, and the registry number is stored last because
            // a change of atoms would remove it.
            if (!TShadd(reinterpret_cast<ChemobjP>(ep_), errf_, 0, 0, H_ADD, nullptr, 0, 0)) return 0;
            TSzapProp(ep_, (PropCode)A_HYDROGENS_NEEDED, 0, 0, 0, errf_);
        }
        if (casSet_ && ensText("E_CAS", cas_) == kFail) return 0;
        if (bondList_) {
            PropAccess aro;
            TSinitPac(&aro, errf_);
            if (TSgetPropertyAccess(B_ISAROMATIC, &ep_->b, nullptr, &aro) && aro.slot >= 0) TSzapEmptyPropInPac(&aro);
        }
        fi_->status.rc++;
        // A record that ran into the end of the file also ends the data set.
        fi_->status.eor = fi_->status.eof ? EOR_DATASET : EOR_ENS;
        return 1;
    }

    // Adds to comments the ensemble already has. The array grows once, to its final length.
    bool storeComments() {
        PropAccess pac;
        TSinitPac(&pac, errf_);
        if (!(TSgetPropertyAccess(E_COMMENT, &ep_->e, nullptr, &pac) && pac.slot >= 0) &&
            !TSattachProp(E_COMMENT, ep_, 1, errf_, &pac))
            return false;
        ZVec &z = holder()->pval[pac.slot].zv;
        char **grown = static_cast<char **>(realloc(z.elements, (z.size + comments_.size()) * sizeof(char *)));
        if (!grown) return TSerror(errf_, 1), false;
        z.elements = grown;
        for (const std::string &c : comments_) {
            z.elements[z.size] = strdup(c.c_str());
            if (!z.elements[z.size]) return TSerror(errf_, 1), false;
            // Raised only after the copy succeeded, so if memory runs out the vector counts no
            // missing text.
            ++z.size;
        }
        TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
        return true;
    }

    // Makes a history entry and overwrites the first element of its lists with the date, owner and
    // origin from the record. Lists that are missing or empty are left alone.
    bool history() {
        PropAccess pac;
        TSinitPac(&pac, errf_);
        if (!TSenlargeHistory(ep_, &pac, errf_)) return false;
        PropValue &hv = holder()->pval[pac.slot];
        auto entry = [&](const char *name) -> PropValueP {
            const int idx = TSgetNamedFieldIndex(pac.ps, name);
            return idx >= 0 && hv.c.fields ? &hv.c.fields[idx] : nullptr;
        };
        if (recDateSet_ || recTimeSet_) {
            time_t t;
            if (!parseStamp(recDate_, recTime_, &t)) {
                // With neither owner nor origin, an unreadable date leaves nothing worth an entry,
                // so the history is taken back and the record goes on.
                if (!recOwnerSet_ && !recOriginSet_) {
                    TSzapPropInPac(&pac);
                    return true;
                }
            } else if (PropValueP f = entry("DATE"); f && f->iv.size > 0) {
                f->iv.elements[0] = static_cast<int32_t>(t);
            }
        }
        auto text = [&](const char *name, bool set, const std::string &value) {
            PropValueP f = entry(name);
            if (!set || !f || f->zv.size == 0) return;
            // The list owns its texts, so the one being replaced is released first.
            free(f->zv.elements[0]);
            f->zv.elements[0] = strdup(std::string(trim(value)).c_str());
        };
        text("USER", recOwnerSet_, recOwner_);
        text("PROGRAM", recOriginSet_, recOrigin_);
        return true;
    }
};

}  // namespace

extern "C" {

// The range matches the filled places of kSpectrumProps, and dataType() relies on it before
// indexing that table.
int TSspectrumDefined(int dtype) { return dtype >= JCAMP_TYPE_IR && dtype <= JCAMP_TYPE_EPR ? 1 : 0; }

// Looks for the title label. Blank lines, comments and other labels with an equals sign may stand
// before it; any other text, or the end of the check lines, refuses the file.
int TScheckJCAMPFile(FileInfo *fi) {
    if (!fi) return 0;
    for (;;) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        const std::string_view s = ltrim(body(l));
        if (s.empty() || startsWith(s, "$$")) continue;
        if (!startsWith(s, "##")) return 0;
        const size_t eq = s.find('=');
        if (eq == std::string_view::npos) return 0;
        if (lazyEq(s.substr(0, eq), "##TITLE=")) return 1;
    }
}

// Finds the end of a record by the same labels as Reader, without reading the data between them.
// The two must agree on where a record ends, or skipping and reading would count records
// differently.
int TSskipJCAMPFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (!fi) return 0;
    bool copying = fcopy && fcopy->fp;
    long lines = 0, blocks = 1;
    bool blocksGiven = false, wrapped = false;
    for (;;) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) {
            const bool readError = !fi->status.eof;
            // A file that ends after at least one line still yields a record. A read error, or an
            // end with no line at all, fails and is reported only if the caller asked for
            // messages.
            if (readError || lines == 0) {
                if (errf && errlev) {
                    if (readError) {
                        TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc));
                        fi->status.error = 1;
                    } else {
                        TSerror(errf, 26);
                    }
                }
                return 0;
            }
            break;
        }
        ++lines;
        // A failed write ends the copying, but the skip itself goes on.
        if (copying && fputs(l, fcopy->fp) < 0) copying = false;
        const std::string_view s = ltrim(body(l));
        if (s.size() < 3 || s[0] != '#' || s[1] != '#' || !(isalpha(static_cast<unsigned char>(s[2])) || s[2] == '$'))
            continue;
        if (veryLazyEq(s, "END=RECORD_END")) break;
        if (veryLazyEq(s, "TITLE=RECORD_START")) {
            wrapped = true;
            continue;
        }
        const size_t eq = s.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view label = s.substr(0, eq);
        if (lazyEq(label, "BLOCKS")) {
            const long n = integer(s.substr(eq + 1));
            blocks = n >= 2 ? n : 1;
            blocksGiven = true;
        } else if (lazyEq(label, "END")) {
            --blocks;
            // Without a block count the first end label closes the record; with a count of 3 the
            // third one does. In a wrapped record neither matters and RECORD_END is awaited.
            if (!wrapped && (!blocksGiven || blocks <= 0)) break;
        }
    }
    fi->status.rc++;
    fi->status.eor = fi->status.eof ? EOR_DATASET : EOR_ENS;
    fi->status.error = 0;
    return 1;
}

int TSreadJCAMPFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, EnsP ep) {
    (void)rh;
    if (!fi || !ep) return 0;
    // The reader's strings and containers throw when memory runs out. The exception is turned into
    // error 1 here, as callers of this C interface expect a result code; the ensemble keeps what
    // was stored before.
    try {
        Reader reader(fi, errf, ep);
        return reader.run();
    } catch (const std::bad_alloc &) {
        return TSerror(errf, 1);
    }
}

}  // extern "C"
