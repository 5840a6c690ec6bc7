/* The SMILES file format: one structure per line as its first word, the rest of the line its name;
 * blank lines skipped, "--" ends the data, and a first word that is no SMILES may go on in the
 * first word of the next line. */
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "kvor.h"
#include "chem/tsrings.h"
#include "chem/tschemprops.h"

namespace {

// Longest accepted piece, in characters, when a structure is spread over two lines. A first word
// that passes the compatibility test alone is not held to it.
constexpr size_t kMaxPart = 80;

bool blankLine(const char *s) {
    for (; *s; ++s)
        if (!isspace((unsigned char)*s)) return false;
    return true;
}

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view trimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isspace((unsigned char)s[i])) ++i;
    return s.substr(i);
}

std::string_view trim(std::string_view s) {
    s = trimLeft(s);
    while (!s.empty() && isspace((unsigned char)s.back())) s.remove_suffix(1);
    return s;
}

/* The first word of a line and what follows its first white-space character, trimmed. */
void splitLine(const char *line, std::string &word, std::string &rest) {
    std::string_view s = trimLeft(line);
    // For "CCO  ethanol " the word ends at 3; the rest starts at 4 and is trimmed to "ethanol". A
    // line with one word gives an empty rest, and the length test keeps substr within range.
    size_t end = 0;
    while (end < s.size() && !isspace((unsigned char)s[end])) ++end;
    word.assign(s.substr(0, end));
    rest.assign(end < s.size() ? trim(s.substr(end + 1)) : std::string_view());
}

bool pedantic(const FileInfo *fi, const ReadHint *hint) {
    // A hint replaces the file's own read flags; the two sets are not combined.
    return ((hint ? hint->rflags : fi->readhint.rflags) & READFLAG_PEDANTIC) != 0;
}

/* The next line that is not blank, or null at the end of the input. */
char *nextLine(FileInfo *fi) {
    char *line;
    while ((line = TSgetFileLine(nullptr, fi)) && blankLine(line)) {
    }
    return line;
}

// The second character is read only if the first is a dash, so an empty line is no problem.
bool endMark(const char *line) { return line[0] == '-' && line[1] == '-'; }

/* Decodes the text into the ensemble and stores it with the name. */
int store(EnsP ep, const std::string &smiles, const std::string &name, ErrorFuncP errf) {
    // Decoding comes first, so text that cannot be decoded leaves both properties unset here. Any
    // later failure also returns 0, but what was stored before it is not undone.
    if (!TSdecodeSmiles(ep, smiles.c_str(), errf, 0, 0, 1)) return 0;
    PropValue v = pv_null;
    v.s = const_cast<char *>(smiles.c_str());
    if (!TSensProp((PropCode)E_SMILES, ep, &v, errf, nullptr)) return 0;
    // A line without a name leaves E_NAME untouched instead of storing an empty one.
    if (!name.empty()) {
        v.s = const_cast<char *>(name.c_str());
        if (!TSensProp((PropCode)E_NAME, ep, &v, errf, nullptr)) return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

// Samples lines through TSgetFileCheckLine and rejects the input at the first structure that
// fails, even when joined with the next line. The count n covers non-blank lines and continuation
// lines.
int TScheckSmilesFile(FileInfo *fi) {
    if (!fi) return 0;
    long n = 0;
    bool shortword = false;
    char *line;
    while ((line = TSgetFileCheckLine(nullptr, fi))) {
        if (blankLine(line)) continue;
        ++n;
        std::string word, rest;
        splitLine(line, word, rest);
        std::string last = word;
        if (!TScheckSmilesCompatibility(word.c_str(), 1)) {
            if (pedantic(fi, nullptr) || word.size() > kMaxPart) return 0;
            char *next = TSgetFileCheckLine(nullptr, fi);
            if (!next) return 0;
            ++n;
            std::string second;
            splitLine(next, second, rest);
            if (second.size() > kMaxPart) return 0;
            if (!TScheckSmilesCompatibility((word + second).c_str(), 1)) return 0;
            // For a split structure the length test below looks at the second piece only.
            last = second;
        }
        if (last.size() < 15) shortword = true;
        if (n == 5) return 1;
        // With a mail return format set, two lines are enough evidence if no word examined was
        // shorter than 15 characters, since short words can easily look like SMILES by chance.
        if (n == 2 && !shortword && fi->maildata.returnfmt != 0) return 1;
    }
    // Input with nothing but blank lines is not accepted as this format.
    return n > 0 ? 1 : 0;
}

int TSskipSmilesFile(FileInfo *fi, ErrorFuncP errf, int, FileInfo *copy) {
    if (!fi) return 0;
    /* the end of the input or a "--" line ends the data; lines taken go to the copy file */
    auto take = [&]() -> char * {
        char *line = nextLine(fi);
        // Copying happens before the end mark is tested, so a "--" line reaches the copy too;
        // blank lines do not, as nextLine() has already dropped them.
        if (line && copy) TSwriteFileLine(line, copy, 0, errf);
        if (!line) {
            // A missing line at the end of input is a normal end and clears the error flag;
            // otherwise it counts as a read failure and sets it.
            if (fi->status.eof) {
                TSerror(errf, 26);
                fi->status.eor = EOR_DATASET;
                fi->status.error = 0;
            } else {
                fi->status.error = 1;
                TSerror(errf, 29, (long)fi->status.lc, (long)fi->status.rc - 1);
            }
            return nullptr;
        }
        if (endMark(line)) {
            // The mark is treated like the real end of the file, even if more text follows.
            fi->status.eof = 1;
            TSerror(errf, 26);
            fi->status.eor = EOR_DATASET;
            fi->status.error = 0;
            return nullptr;
        }
        return line;
    };
    char *line = take();
    if (!line) return 0;
    std::string word, rest;
    splitLine(line, word, rest);
    // A first word that fails the test means the record goes on, so one more line is taken with
    // it. The joined text is not tested here, and nothing is decoded.
    if (!TScheckSmilesCompatibility(word.c_str(), 1) && !take()) return 0;
    fi->status.eor = EOR_ENS;
    fi->status.rc++;
    fi->status.error = 0;
    return 1;
}

int TSreadSmilesFile(FileInfo *fi, ErrorFuncP errf, ReadHint *hint, EnsP ep) {
    if (!fi || !ep) return 0;
    char *line = nextLine(fi);
    if (!line) return 0;
    // The trimmed view runs to the end of the line, so its data is still null-terminated and can
    // be passed as a C string. Trimming lets an indented "--" end the data.
    if (endMark(trimLeft(line).data())) {
        fi->status.eof = 1;
        fi->status.eor = EOR_ENS;
        return 0;
    }
    std::string word, name;
    splitLine(line, word, name);
    // Status is updated before anything is tested or decoded, so a bad record still counts and the
    // errors below carry its number.
    fi->status.eor = EOR_ENS;
    fi->status.rc++;
    if (TScheckSmilesCompatibility(word.c_str(), 1)) return store(ep, word, name, errf);
    if (pedantic(fi, hint) || word.size() > kMaxPart)
        return TSerror(errf, 42, (long)fi->status.lc, (long)fi->status.rc);
    // The continuation must be the very next line: blank lines are not skipped here, and a blank
    // one adds nothing, so the joined text fails again.
    char *next = TSgetFileLine(nullptr, fi);
    if (!next) return TSerror(errf, 42, (long)fi->status.lc, (long)fi->status.rc);
    std::string second;
    // The name now comes from the second line and replaces whatever followed the first word on the
    // line before.
    splitLine(next, second, name);
    if (second.size() > kMaxPart) return TSerror(errf, 42, (long)fi->status.lc, (long)fi->status.rc);
    word += second;
    // The pieces are joined without a separator, so "CC(" and "C)O" become "CC(C)O". The line
    // number is reduced by one because the record began a line earlier.
    if (!TScheckSmilesCompatibility(word.c_str(), 1))
        return TSerror(errf, 42, (long)fi->status.lc - 1, (long)fi->status.rc);
    return store(ep, word, name, errf);
}

int TSwriteSmilesFile(FileInfo *fi, ErrorFuncP errf, WriteHint *hint, ChemobjP obj) {
    if (!fi || !obj || !obj->control) return 0;
    EnsP ep = (EnsP)obj->control->father;
    PropStaticP ps = TSgetPropDefinition((PropCode)E_SMILES, 1);
    if (!ep || !ps) return 0;
    const unsigned wflags = hint ? hint->wflags : fi->writehint.wflags;
    const int have = TSgetBooleanPropCompParameter(ps->parameters, "usearo", 1, nullptr);
    const int want = (wflags & WRITEFLAG_WRITEARO) ? 1 : 0;
    /* the definition's parameters are switched for this computation only */
    char *saved = ps->parameters;
    std::string text = want ? "usearo 1" : "usearo 0";
    // The shared definition now points into the local string, so no return may come between here
    // and the line that restores it.
    if (have != want) ps->parameters = text.data();
    PropAccess pac;
    int ok = TSneed((PropCode)E_SMILES, ep, 0, errf, &pac);
    if (ok) {
        const char *recorded = pac.ctl->propdesc[pac.slot].env.parameters;
        // A value already present may have been computed with the other setting. If it was
        // recorded with "usearo 0" and WRITEFLAG_WRITEARO is set, want is 1 and the value is
        // computed again.
        if (TSgetBooleanPropCompParameter(recorded, "usearo", 0, nullptr) != want)
            ok = TSneed((PropCode)E_SMILES, ep, PCF_RECALC, errf, &pac);
    }
    if (ok) {
        /* the value remembers the setting it was computed with */
        PropEnvironment &env = pac.ctl->propdesc[pac.slot].env;
        free(env.parameters);
        // The environment gets its own heap copy, since text disappears when this function
        // returns.
        env.parameters = strdup(text.c_str());
    }
    // Restored before the result is tested, so a failed computation does not leave the switched
    // parameters behind.
    ps->parameters = saved;
    if (!ok) return 0;
    const char *smiles = ep->pval[pac.slot].s;
    const bool withname = (wflags & WRITEFLAG_WRITENAME) != 0;
    const char *name = "";
    if (withname) {
        PropAccess npac;
        if (!TSneed((PropCode)E_NAME, ep, 0, errf, &npac)) return 0;
        name = ep->pval[npac.slot].s ? ep->pval[npac.slot].s : "";
    }
    const bool split = hint ? hint->molsplit : fi->writehint.molsplit;
    if (split) {
        // Nothing to split means no line is written and no record counted, yet the call succeeds.
        if (!smiles || !*smiles) return 1;
        std::string_view rest(smiles);
        while (true) {
            // Each dot-separated part becomes a record of its own with the full name: "CCO.O"
            // gives the lines "CCO" and "O" and raises the record count by 2. Without a further
            // dot, substr takes all that remains and the loop ends.
            size_t dot = rest.find('.');
            std::string part(rest.substr(0, dot));
            int w = withname ? TSoutputMultiLine(fi, 0, "%s\t%s", part.c_str(), name) : TSoutputString(fi, 0, part.c_str());
            if (!w) return 0;
            fi->status.rc++;
            TSregisterFile(fi, errf);
            if (dot == std::string_view::npos) break;
            rest.remove_prefix(dot + 1);
        }
        return 1;
    }
    // Unlike the split case, a missing structure still produces a line, with empty text in its
    // place, and counts as a record.
    int w = withname ? TSoutputMultiLine(fi, 0, "%s\t%s", smiles ? smiles : "", name)
                     : TSoutputString(fi, 0, smiles ? smiles : "");
    if (!w) return 0;
    fi->status.rc++;
    return 1;
}

}  // extern "C"
