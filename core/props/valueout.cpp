/* Property values as text and back (strings, files, database texts), the line-output helpers of
 * the format writers, and small output helpers: scratch numbering, bond symbols, formula patterns. */
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "chem/tselement.h"
#include "io/tsfile.h"
#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"
#include "props/tsvalue.h"

namespace {

constexpr unsigned kFirstSlotOnly = 0x800;
constexpr unsigned kSecondSlotOnly = 0x1000;
constexpr unsigned kMarkUndefined = 0x2000;
constexpr unsigned kSlotFlags = kFirstSlotOnly | kSecondSlotOnly | kMarkUndefined;
constexpr const char *kUndefined = "undefined";
constexpr const char *kBlanks = " \t\n\r\v";

bool usable(PropAccessP pac, ChemobjP cp) {
    if (!pac || !pac->ps || pac->slot < 0 || !cp || !cp->pval) return false;
    const int width = pac->ps->pwidth > 0 ? pac->ps->pwidth : 1;
    return pac->slot + width <= cp->pvslot_alloc;
}

/* The slots that the output flags select, as offsets from the first slot: both slots of a
 * two-slot property unless one is asked for, else the property's slot. */
void selected_slots(PropAccessP pac, unsigned flags, int &from, int &to) {
    from = to = 0;
    if (pac->ps->pwidth < 2) return;
    to = pac->ps->pwidth - 1;
    if (flags & kFirstSlotOnly) to = 0;
    else if (flags & kSecondSlotOnly) from = to = 1;
}

/* A copy of the definition's default value into *value. */
void default_copy(PropValueP value, PropStaticP ps, ErrorFuncP errf) {
    PropValue def;
    TSpropDefault(&def, ps, errf);
    TSdupPropValue(value, &def, ps->pvtype, errf);
}

/* Keeps or releases a decoded value. */
int deliver(PropValueP value, PropValue &decoded, PropStaticP ps, int ok, ErrorFuncP errf, const char *caller) {
    if (value && ok) {
        *value = decoded;
    } else {
        TSvalueFree(ps->pvtype, &decoded, -1, caller, errf);
        if (value) *value = pv_null;
    }
    return ok ? 1 : 0;
}

const char *eol_text(FileInfo *fi) { return fi->writehint.eolchars ? fi->writehint.eolchars : "\n"; }

int count_newlines(const char *s, size_t n) {
    int k = 0;
    for (size_t i = 0; i < n; i++) k += s[i] == '\n';
    return k;
}

/* The line end of the file record; 0 on a write error. */
int put_eol(FileInfo *fi) {
    if (fputs(eol_text(fi), fi->fp) == EOF) return 0;
    fi->status.lc++;
    return 1;
}

bool is_element(const char *symbol) { return TSdecodeAtomSymbol(symbol, 0, nullptr, nullptr, nullptr, nullptr) == 1; }

}  // namespace

/* Decodes text for the definition (element -1: the whole value) into *value; with no value the
 * text is only checked. A blank text of a non-string type gives the default. 1 or 0. */
int TSdecodePropString(PropValueP value, const char *text, PropStaticP ps, int element, ErrorFuncP errf) {
    if (value) *value = pv_null;
    if (!ps) return 0;
    if (ps->pvtype != P_STRING && element == -1 && !strnonempty(text)) {
        if (value) default_copy(value, ps, errf);
        return 1;
    }
    int status = 0;
    PropValue v = TSvalueFromString(ps->pvtype, text, ps->penum, ps, element, "TSdecodePropString", errf, &status);
    return deliver(value, v, ps, status, errf, "TSdecodePropString");
}

/* The object's value as text into buf (bufsize bytes, always terminated): both slots of a two-slot
 * property separated by one blank (0x800 / 0x1000: only the first / second), "undefined"
 * for an object outside the definition's scope (0x2000), then the terminator when not 0.
 * Returns the handler's result; 0 stops. */
int TSpropValueToString(char *buf, int bufsize, PropAccessP pac, ChemobjP cp, int terminator, unsigned int flags,
                        int element) {
    if (buf && bufsize > 0) *buf = '\0';
    if (!buf || bufsize <= 0 || !usable(pac, cp)) return 0;
    PropStaticP ps = pac->ps;
    const bool undefined = (flags & kMarkUndefined) && !pdefined(cp, ps);
    int from, to;
    selected_slots(pac, flags, from, to);
    int result = 1;
    for (int k = from; k <= to; k++) {
        const size_t used = strlen(buf);
        if (k > from) strccat(buf, static_cast<size_t>(bufsize), ' ');
        char *at = buf + strlen(buf);
        const int room = bufsize - static_cast<int>(at - buf);
        if (undefined) {
            xstrcat(buf, static_cast<size_t>(bufsize), kUndefined);
            continue;
        }
        if (room <= 1) {
            buf[used] = '\0';
            return 0;
        }
        result = TSvalueToString(ps->pvtype, at, room, &cp->pval[pac->slot + k], flags & ~kSlotFlags, ps->penum,
                                 ps->precision, element, "TSpropValueToString", pac->errf);
        if (!result) return 0;
    }
    if (terminator) strccat(buf, static_cast<size_t>(bufsize), terminator);
    return result;
}

/* The object's value written to fp through the file-output handler, slots as in
 * TSpropValueToString; the trailer follows (a leading line end raises *linecount). Characters
 * written (9 per "undefined", 1 per blank between slots, 1 for the trailer), -1 on failure. */
int TSpropValueToFile(FILE *fp, PropAccessP pac, ChemobjP cp, const char *trailer, unsigned int flags,
                      int *linecount, int indent, int element, const char *formatstring) {
    if (!fp || !usable(pac, cp)) return -1;
    PropStaticP ps = pac->ps;
    const bool undefined = (flags & kMarkUndefined) && !pdefined(cp, ps);
    int from, to;
    selected_slots(pac, flags, from, to);
    int count = 0;
    for (int k = from; k <= to; k++) {
        if (k > from) {
            if (fputc(' ', fp) == EOF) return -1;
            count++;
        }
        if (undefined) {
            if (fputs(kUndefined, fp) == EOF) return -1;
            count += 9;
            continue;
        }
        const int n = TSvalueToFile(ps->pvtype, fp, &cp->pval[pac->slot + k], flags & ~kSlotFlags, ps->penum,
                                    ps->precision, linecount, indent, element, formatstring, "TSpropValueToFile",
                                    pac->errf);
        if (n < 0) return -1;
        count += n;
    }
    if (trailer) {
        if (fputs(trailer, fp) == EOF) return -1;
        count++;
        if (linecount && (trailer[0] == '\n' || trailer[0] == '\r')) (*linecount)++;
    }
    return count;
}

/* Decodes a database text for the definition into *value (no text: the default); with no value
 * the text is only checked. 1 or 0. */
int TSdecodeSqlString(PropValueP value, const char *text, PropStaticP ps, ErrorFuncP errf) {
    if (value) *value = pv_null;
    if (!ps) return 0;
    if (!text) {
        if (value) default_copy(value, ps, errf);
        return 1;
    }
    PropValue def, v = pv_null;
    TSpropDefault(&def, ps, errf);
    const int ok = TSvalueFromSql(ps->pvtype, &v, text, &def, "TSdecodeSqlString", errf);
    return deliver(value, v, ps, ok, errf, "TSdecodeSqlString");
}

/* ---- Line output ---- */

/* Writes text as one line: flag 4 skips leading blanks, 2 drops trailing ones, 1 writes a blank
 * for an empty line. The line end follows unless the text ends with one. 1, or 0 on a write error. */
int TSoutputString(FileInfo *fi, int flags, const char *text) {
    if (!fi || !fi->fp) return 0;
    const char *s = text ? text : "";
    if (flags & 4) s += strspn(s, kBlanks);
    size_t n = strlen(s);
    if (flags & 2)
        while (n > 0 && strchr(kBlanks, s[n - 1])) n--;
    if (n > 0 && fwrite(s, 1, n, fi->fp) != n) return 0;
    fi->status.lc += count_newlines(s, n);
    if (n == 0 && (flags & 1) && fputc(' ', fi->fp) == EOF) return 0;
    if (n > 0 && s[n - 1] == '\n') return 1;
    return put_eol(fi);
}

/* Writes the number as one line. 1, or 0 on a write error. */
int TSoutputInt(FileInfo *fi, int flags, long number) {
    if (!fi || !fi->fp) return 0;
    if (fprintf(fi->fp, "%ld", number) < 0) return 0;
    return put_eol(fi);
}

/* Formatted output closed by the line end (a blank first when nothing was printed and flag 1 is
 * set). 1 unless the formatted output failed. */
int TSoutputMultiLine(FileInfo *fi, int flags, const char *format, ...) {
    if (!fi || !fi->fp || !format) return 0;
    va_list ap;
    va_start(ap, format);
    const int n = vfprintf(fi->fp, format, ap);
    va_end(ap);
    if (n < 0) return 0;
    if (n == 0 && (flags & 1)) fputc(' ', fi->fp);
    fputs(eol_text(fi), fi->fp);
    fi->status.lc++;
    return 1;
}

/* Formatted output whose format brings its own line ends; when nothing was printed and flag 1
 * is set, a blank and the line end. The line counter rises by one. 1 unless the output failed. */
int TSoutputMulti(FileInfo *fi, int flags, const char *format, ...) {
    if (!fi || !fi->fp || !format) return 0;
    va_list ap;
    va_start(ap, format);
    const int n = vfprintf(fi->fp, format, ap);
    va_end(ap);
    if (n < 0) return 0;
    fi->status.lc++;
    if (n == 0 && (flags & 1)) {
        fputc(' ', fi->fp);
        fputs(eol_text(fi), fi->fp);
    }
    return 1;
}

/* ---- Small helpers ---- */

/* Numbers the objects of the list 0, 1, 2 ... in their scratch fields. 1. */
int TSsetScratchIndex(ControlP ctl) {
    TSnumberScratchFields(ctl);
    return 1;
}

/* One character for the bond from its type and order values. */
char TSgraphicalBondSymbol(BondP bp, PropAccessP typepac, PropAccessP orderpac) {
    if (!bp || !typepac || !orderpac || typepac->slot < 0 || orderpac->slot < 0 ||
        typepac->slot >= bp->pvslot_alloc || orderpac->slot >= bp->pvslot_alloc)
        return '-';
    switch (bp->pval[typepac->slot].l) {
    case BTYPE_JUST_LINK: return '.';
    case BTYPE_NORMAL:
        switch (bp->pval[orderpac->slot].l) {
        case 2: return '=';
        case 3: return '*';
        case 4: return '#';
        default: return '-';
        }
    case BTYPE_HBOND: return '\'';
    case BTYPE_DATIVE: return ':';
    case BTYPE_3CENTER: return '@';
    case BTYPE_DIHEDRAL: case BTYPE_TORSIONAL: return ',';
    case BTYPE_SEARCHNOT: return '!';
    default: return '-';
    }
}

/* 1 when text is a formula pattern such as "C6H12O6", "C1-3 H*" or "!Cl", else 0. */
int check_formula(const char *text) {
    if (!strnonempty(text)) return 0;
    const char *p = text + strspn(text, kBlanks);
    auto digits = [&p] {
        const char *start = p;
        while (isdigit(static_cast<unsigned char>(*p))) p++;
        return p > start;
    };
    while (*p) {
        if (*p == '!') p++;
        if (!isalpha(static_cast<unsigned char>(p[0]))) return 0;
        char symbol[3] = {p[0], 0, 0};
        if (isalpha(static_cast<unsigned char>(p[1]))) {
            symbol[1] = p[1];
            if (!is_element(symbol)) symbol[1] = '\0';
        }
        if (!is_element(symbol)) return 0;
        p += strlen(symbol);
        if (*p == '*') {
            p++;
        } else {
            digits();
            if (*p == '-') {
                p++;
                if (!digits()) return 0;
            }
        }
        p += strspn(p, kBlanks);
    }
    return 1;
}
