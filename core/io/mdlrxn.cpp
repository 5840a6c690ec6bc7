/* MDL RXN and RD files: content checks, skipping, the read wrappers and the writers. */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "io/fileinternal.h"
#include "io/mdlcommon.h"
#include "io/tsmdl.h"
#include "objects/tsglobal.h"
#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

using namespace kvormdl;

namespace {

/* A dollar line cut at its first blank. */
std::string keyword(std::string_view line) {
    // With no blank in the line find_first_of gives npos, and substr then keeps the whole line, so
    // a bare "$RXN" comes back unchanged.
    size_t b = line.find_first_of(" \t");
    return std::string(line.substr(0, b));
}

/* The RXN check; rxnseen: its "$RXN" line was read already. */
int checkRxn(FileInfo *fi, bool rxnseen) {
    // A line without "$" is accepted just while inblock is set, that is after "$RXN" or "$DATUM";
    // anywhere else it fails the check. When the caller has read "$RXN" already, the state starts
    // as if that line had been counted here.
    bool inblock = rxnseen;
    int dollars = rxnseen ? 1 : 0;
    for (;;) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        std::string_view line = body(l);
        if (blank(line)) continue;
        if (line[0] != '$') {
            if (inblock) continue;
            return 0;
        }
        inblock = false;
        std::string k = keyword(line);
        if (veryLazyEq(k, "$RDFILE") || veryLazyEq(k, "$RIREG") || veryLazyEq(k, "$RFMT") || veryLazyEq(k, "$DTYPE"))
            return 0;
        if (veryLazyEq(k, "$DATUM")) {
            inblock = true;
            continue;
        }
        // The first counted dollar line has to be "$RXN". After it, a "$MOL" hands the verdict to
        // TScheckMolfile, which reads on from there; if none turns up, the twentieth counted line
        // settles for yes. "$DATUM" lines are not counted.
        ++dollars;
        if (dollars == 1) {
            if (!lazyEq(k, "$RXN")) return 0;
            inblock = true;
            continue;
        }
        if (lazyEq(k, "$MOL")) return TScheckMolfile(fi);
        if (dollars >= 20) return 1;
    }
}

// Fixed columns: two initials, eight for the program name, right-aligned and cut, and ten for the
// time. Initials "ab" and the path "/usr/bin/tool" give "ab    tool", followed by month, day,
// year, hour and minute with two digits each.
std::string programLine() {
    char a = ' ', b = ' ';
    if (mdata.user) user_initials(mdata.user, &a, &b);
    // A zero character would end buf early when it becomes a string, and the rest of the line
    // would be lost.
    if (!a) a = ' ';
    if (!b) b = ' ';
    const char *prog = mdata.pgm ? mdata.pgm : "";
    const char *slash = strrchr(prog, '/');
    if (slash) prog = slash + 1;
    char when[16];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(when, sizeof when, "%m%d%y%H%M", &tmv);
    char buf[64];
    snprintf(buf, sizeof buf, "%c%c%8.8s%10s", a, b, prog, when);
    std::string s(buf);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The father of the control block is cast without a check, so cp must belong to an ensemble's
// control block. A null result makes both writers return 0 before anything is written.
EnsP ensembleOf(ChemobjP cp) {
    if (!cp || !cp->control) return nullptr;
    return reinterpret_cast<EnsP>(cp->control->father);
}

// Moves fi past one record. The result is 1 with status.rc raised and status.eor telling what
// ended, or 0 on failure. The reactant and product counts are kept in fi, not in locals, so a call
// that stops after one component leaves the remaining numbers to the next call.
int skipReaction(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    bool copying = copy && copy->fp;
    // A failed write turns copying off for the rest of the call; the skipping goes on and its
    // result does not show the failure.
    auto put = [&](const char *l) {
        if (copying && fputs(l, copy->fp) < 0) copying = false;
    };
    const ReadScope scope = fi->readhint.readscope;
    int n = 0, rxnline = 0;
    bool embedded = false;
    auto endRecord = [&](EorType eor) {
        fi->status.rc++;
        fi->status.eor = eor;
        fi->status.error = 0;
        return 1;
    };
    int len = 0;
    char *l;
    while ((l = TSgetFileLine(&len, fi))) {
        ++n;
        std::string_view line = body(l);
        bool rxn = lazyEq(line, "$RXN");
        bool rfmt = n >= 6 && (startsWithNoCase(line, "$RFMT") || startsWithNoCase(line, "$MFMT"));
        if (rxn || rfmt) {
            // The first "$RXN" within five lines opens this record, which leaves room for RD lines
            // ahead of it. Any other "$RXN", or an "$RFMT" or "$MFMT" from line six on, starts the
            // next record: it is pushed back before put sees it, so it stays out of the copy.
            if (rxn && !rxnline && n <= 5) {
                put(l);
                rxnline = n;
                continue;
            }
            if (!TSpushFileLine(l, fi, errf, len)) return 0;
            fi->eductcount = fi->productcount = 0;
            return endRecord(scope == READ_REAC ? EOR_REACTION : EOR_ENS);
        }
        put(l);
        if (lazyEq(line, "$MOL")) continue;
        // Name, program and comment lines follow "$RXN", so the counts stand four lines below it.
        // Columns 0 to 2 hold the reactants and 3 to 5 the products: "  2  1" gives 2 and 1. A
        // number that can't be read makes the skip fail.
        if (rxnline && n == rxnline + 4) {
            unsigned e = 0, p = 0;
            std::string lz(line);
            if (!struint(lz.c_str(), 0, 3, &e) || !struint(lz.c_str(), 3, 3, &p)) return 0;
            fi->eductcount = static_cast<int>(e);
            fi->productcount = static_cast<int>(p);
            continue;
        }
        // A molfile stored as a data value has its own "M  END". The flag lets that one pass, so
        // that it isn't counted as the end of a reactant or product.
        if (startsWithNoCase(line, "$DATUM $MFMT")) {
            embedded = true;
            continue;
        }
        if (!lazyEq(line, "M  END") && !startsWith(line, "$$$$")) continue;
        if (embedded) {
            embedded = false;
            continue;
        }
        // Each end line uses up one component, reactants first. With 2 reactants, 1 product and
        // READ_REAC, the first end leaves 1 and reads on, the second completes the reactant side,
        // and the third brings productcount to 0 and falls through to the look at the next line.
        if (scope >= READ_ENS) {
            if (fi->eductcount) {
                fi->eductcount--;
                if (fi->eductcount) continue;
                fi->status.rc++;
                fi->status.eor = EOR_ENS;
                TSregisterFile(fi, errf);
                if (fi->productcount && scope >= READ_REAC) continue;
            } else if (fi->productcount) {
                fi->productcount--;
                if (fi->productcount) continue;
            }
        }
        // One line of lookahead decides whether the record is over. Data lines keep it open, a
        // further end line is swallowed with it, and a line such as "$MOL" is pushed back for the
        // next call.
        int nl = 0;
        char *next = TSgetFileLine(&nl, fi);
        if (!next) return endRecord(EOR_DATASET);
        std::string_view nv = body(next);
        if (startsWithNoCase(nv, "$DTYPE") || startsWithNoCase(nv, "$DATUM") || startsWithNoCase(nv, "$RFMT")) {
            put(next);
            continue;
        }
        if (lazyEq(nv, "M  END") || startsWith(nv, "$$$$")) {
            put(next);
            return endRecord(EOR_REACTION);
        }
        if (!TSpushFileLine(next, fi, errf, nl)) return 0;
        return endRecord(scope == READ_REAC ? EOR_REACTION : EOR_ENS);
    }
    // A file that stops inside a record still yields that record if at least two lines were read
    // here; with fewer, the end of the file is a failure.
    if (n > 1 && fi->status.eof) return endRecord(EOR_DATASET);
    if (errf && report) {
        if (!fi->status.eof) {
            TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc) - 1);
            fi->status.error = 1;
        } else {
            TSerror(errf, 26);
        }
    }
    return 0;
}

}  // namespace

extern "C" {

int TScheckRXNFile(FileInfo *fi) { return fi ? checkRxn(fi, false) : 0; }

// "$RDFILE" or "$RFMT" must come before the first "$RXN" or "$MOL", or the answer is 0. What
// follows is then judged by the RXN or molfile check, which reads on from the current position.
int TScheckRDFile(FileInfo *fi) {
    if (!fi) return 0;
    int lines = 0;
    bool inblock = false, header = false, record = false;
    for (;;) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        ++lines;
        std::string_view line = body(l);
        if (blank(line)) continue;
        if (line[0] != '$') {
            if (inblock) continue;
            return 0;
        }
        inblock = false;
        std::string k = keyword(line);
        if (veryLazyEq(k, "$RDFILE")) {
            header = true;
            continue;
        }
        if (veryLazyEq(k, "$RIREG")) continue;
        if (veryLazyEq(k, "$RFMT")) {
            record = true;
            continue;
        }
        if (lazyEq(k, "$DATUM")) {
            inblock = true;
            continue;
        }
        if (lazyEq(k, "$RXN")) {
            /* the RXN check runs on the reaction that follows */
            return (header || record) && checkRxn(fi, true) ? 1 : 0;
        }
        if (lazyEq(k, "$MOL")) return (header || record) && TScheckMolfile(fi) ? 1 : 0;
        // Reached by dollar lines not handled above, such as "$DTYPE". Blank and data lines count
        // too, so a long data section ahead of any structure ends the check here.
        if (lines >= 30) return header || record ? 1 : 0;
    }
}

int TSskipRXNFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    return fi ? skipReaction(fi, errf, report, copy) : 0;
}

int TSskipRDFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    return fi ? skipReaction(fi, errf, report, copy) : 0;
}

int TSreadRXNFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, EnsP ep) { return TSreadMolfile(fi, errf, rh, ep); }

int TSreadRDFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, EnsP ep) { return TSreadMolfile(fi, errf, rh, ep); }

// Writes the whole reaction that the ensemble of cp belongs to, not just that ensemble. An
// ensemble outside a reaction gives error 186.
int TSwriteRXNFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, ChemobjP cp) {
    EnsP ep = ensembleOf(cp);
    if (!fi || !ep) return 0;
    if (!wh) wh = &fi->writehint;
    if (!ep->R || !ep->R->father) return TSerror(errf, 186);
    ReactionP rp = reinterpret_cast<ReactionP>(ep->R->father);
    // The same role values, 1 and 2, select the blocks written below, so the counts line agrees
    // with them; other roles are neither counted nor written. Two reactants and one product give "
    // 2  1".
    int nr = 0, np = 0;
    for (int i = 0; i < rp->nens; ++i) {
        if (!rp->ens[i]) continue;
        if (rp->ens[i]->status.reaction == 1) ++nr;
        if (rp->ens[i]->status.reaction == 2) ++np;
    }
    char counts[32];
    snprintf(counts, sizeof counts, "%3d%3d", nr, np);
    std::string head = "$RXN\n\n" + programLine() + "\n\n" + counts + "\n";
    if (!TSwriteFileLine(head.c_str(), fi, 0, errf)) return TSerror(errf, 39, fi->status.lc, static_cast<long>(fi->status.rc));
    // With WRITE_NO_END, TSwriteMolfile puts no "$$$$" behind the components. wh may be the file's
    // own hint, so a mode left changed would reach later writes.
    const WriteEndMode saved = wh->write_end;
    wh->write_end = WRITE_NO_END;
    int result = 1;
    // Two passes put the reactants before the products whatever their order in ens.
    for (int role = 1; role <= 2 && result; ++role) {
        for (int i = 0; i < rp->nens && result; ++i) {
            EnsP e = rp->ens[i];
            if (!e || static_cast<int>(e->status.reaction) != role) continue;
            if (!TSwriteFileLine("$MOL\n", fi, 0, errf) || !TSwriteMolfile(fi, errf, wh, reinterpret_cast<ChemobjP>(e)))
                result = 0;
        }
    }
    /* the caller's end mode comes back whatever happened */
    wh->write_end = saved;
    return result;
}

int TSwriteRDFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, ChemobjP cp) {
    EnsP ep = ensembleOf(cp);
    if (!fi || !ep) return 0;
    if (!wh) wh = &fi->writehint;
    if (!ep->R || !ep->R->father) return TSerror(errf, 186);
    ReactionP rp = reinterpret_cast<ReactionP>(ep->R->father);
    std::string head = "$RDFILE 1\n";
    PropAccess idpac;
    TSinitPac(&idpac, nullptr);
    // The identifier is used if the property is defined and already has a value; otherwise the
    // record number stands in, so rc 4 gives "$RFMT $RIREG 4".
    const char *ident = nullptr;
    if (TSgetPropDefinition(reinterpret_cast<PropCode>("X_IDENT"), 0) &&
        TSneedValid(reinterpret_cast<PropCode>("X_IDENT"), ep, nullptr, &idpac))
        ident = reinterpret_cast<ChemobjP>(rp)->pval[idpac.slot].s;
    char buf[128];
    if (ident)
        snprintf(buf, sizeof buf, "$RFMT $RIREG %s\n", ident);
    else
        snprintf(buf, sizeof buf, "$RFMT $RIREG %ld\n", static_cast<long>(fi->status.rc));
    head += buf;
    if (!TSwriteFileLine(head.c_str(), fi, 0, errf)) return TSerror(errf, 39, fi->status.lc, static_cast<long>(fi->status.rc));
    int r = TSwriteRXNFile(fi, errf, wh, cp);
    if (!r) return r;
    if (!wh->positive_list) return r;
    std::string list(wh->positive_list);
    const char *seps = " \t\r\n\v,:;";
    size_t i = 0;
    while (i < list.size()) {
        size_t a = list.find_first_not_of(seps, i);
        if (a == std::string::npos) break;
        size_t b = list.find_first_of(seps, a);
        std::string name = list.substr(a, b == std::string::npos ? std::string::npos : b - a);
        i = b == std::string::npos ? list.size() : b;
        if (wh->negative_list && strstr(wh->negative_list, name.c_str())) continue;
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        PropCode code = reinterpret_cast<PropCode>(name.c_str());
        // With compute set the property may be calculated; without it, or after a failure, an
        // existing value is taken. Names that yield nothing are passed over without an error, as
        // are properties not attached to the reaction.
        bool ok = wh->compute && TSneed(code, ep, 0, nullptr, &pac);
        if (!ok) {
            TSinitPac(&pac, nullptr);
            ok = TSneedValid(code, ep, nullptr, &pac);
        }
        if (!ok || !pac.ps || pac.ps->pattach != P_REACTION) continue;
        const char *on = pac.ps->porigname && !blank(pac.ps->porigname) ? pac.ps->porigname : pac.ps->bio.name;
        std::string line = std::string("$DTYPE ") + on + "\n";
        ChemobjP holder = reinterpret_cast<ChemobjP>(rp);
        // A structure value is written as an embedded molfile. "$DATUM $MFMT" is the line by which
        // skipReaction knows that the next "M  END" belongs to data.
        if (pac.ps->pvtype == P_STRUCTURE) {
            EnsP mol = holder->pval[pac.slot].ep;
            line += "$DATUM $MFMT\n";
            if (!TSwriteFileLine(line.c_str(), fi, 0, errf) || !mol) return 0;
            const WriteEndMode saved = wh->write_end;
            wh->write_end = WRITE_NO_END;
            int w = TSwriteMolfile(fi, errf, wh, reinterpret_cast<ChemobjP>(mol));
            wh->write_end = saved;
            if (!w) return 0;
            continue;
        }
        char *mem = nullptr;
        size_t size = 0;
        FILE *fp = open_memstream(&mem, &size);
        if (!fp) return 0;
        int w = TSpropValueToFile(fp, &pac, holder, wh->eolchars && *wh->eolchars ? wh->eolchars : "\n", 0, nullptr, 0,
                                  -1, nullptr);
        fclose(fp);
        std::string value = mem ? std::string(mem, size) : std::string();
        free(mem);
        // Nothing of this field has been written yet, so a failed or empty value leaves no lone
        // "$DTYPE" line in the file.
        if (w < 0 || value.empty()) return 0;
        line += "$DATUM " + value;
        if (!TSwriteFileLine(line.c_str(), fi, 0, errf)) return TSerror(errf, 39, fi->status.lc, static_cast<long>(fi->status.rc));
    }
    return r;
}

}  // extern "C"
