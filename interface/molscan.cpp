// molfile scan: the records of an open file searched with a query expression, the hits reported as
// ensembles, record numbers, a bit string, a count, property listings or copies in another file,
// or deleted from a structure-database file.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "molfile_internal.h"
#include "tsscript.h"

using molfile::Call;
using molfile::sink;

namespace {

// Starts with the closing quote of the rejected word: decodeMode puts "illegal scan mode \"" and
// the word in front of it.
constexpr const char *kModeError = "\", must be one of ens,enslist,rec,reclist,bitvector,count,delete,prop,proplist,file";
// Counts the listed items without the mode word, so decodeItems accepts lists of up to 100 words.
constexpr int kMaxItems = 99;
// Size of the value array on the stack in listing, and the limit handed to
// TSsearchTreeExtractField with it.
constexpr int kMaxFieldValues = 100;
constexpr unsigned kFieldOutput = 0x40450;
constexpr unsigned kEnsOutput = 0x450;
// This bit and the next are tested in the flag values of bonds and atoms when listing collects the
// matched ones.
constexpr unsigned kBondMatched = 1u << 25;
constexpr unsigned kAtomMatched = 1u << 23;

// One element of a listing.
struct Item {
    enum Kind { RECORD, CMPVALUE, MATCHATOMS, MATCHBONDS, PROP } kind;
    // Set for PROP items only; the four other kinds leave it null, so it may be used only after
    // checking kind.
    PropStaticP ps = nullptr;
    // When it is negative, listing takes the value from the ensemble instead, reading the record
    // first if none is in the slot.
    int field = -1;  // the structure-database field that stores ps
};

// The process's one alarm, armed with the file's time-out for the scan. An alarm that was armed
// before the scan is put back with the time it had left, so an outer time-out still fires.
class ScanAlarm {
public:
    // A time-out of zero or less leaves the alarm alone, so an outer one keeps running and the
    // destructor has nothing to undo. The interrupted flag is cleared in either case, because
    // loop() stops after the first record when it is set.
    explicit ScanAlarm(int seconds) : start_(std::time(nullptr)) {
        globcontrol.interrupted = 0;
        if (seconds <= 0) return;
        struct sigaction old {};
        // With a null new action this only asks for the present handler. It must come before
        // TSsetInterruptTimeout, which installs another one.
        sigaction(SIGALRM, nullptr, &old);
        outerHandler_ = old.sa_handler;
        // alarm(0) cancels the pending alarm and returns its remaining seconds, or 0 when none was
        // pending.
        outerLeft_ = alarm(0);
        saved_ = TSsetInterruptTimeout(seconds);
        armed_ = true;
    }
    // Restores the handler first and the outer alarm second, so the alarm cannot fire into the
    // scan's handler. With 30 seconds left before and 12 spent in the scan, it is armed again with
    // 18.
    ~ScanAlarm() {
        if (!armed_) return;
        TSresetInterruptTimeout(saved_ ? saved_ : outerHandler_);
        if (outerLeft_) {
            const long spent = static_cast<long>(std::time(nullptr) - start_);
            const long left = static_cast<long>(outerLeft_) - spent;
            // An outer time-out that ran out during the scan fires after one second; a 0 here
            // would cancel it instead.
            alarm(left > 0 ? static_cast<unsigned>(left) : 1u);
        }
    }
    ScanAlarm(const ScanAlarm &) = delete;
    ScanAlarm &operator=(const ScanAlarm &) = delete;

private:
    std::time_t start_;
    bool armed_ = false;
    TSsigHandler saved_ = nullptr;
    TSsigHandler outerHandler_ = nullptr;
    unsigned outerLeft_ = 0;
};

// The record selection: every record, numbers in order, or a bit string.
struct Selection {
    enum Kind { ALL, NUMBERS, BITS } kind = ALL;
    std::string text;
    size_t pos = 0;  // numbers: reading position; bits: last selected position

    // A null or empty word and "all" select everything. Otherwise a leading B marks a bit string
    // and other text is read as numbers. The B takes index 0, so the character at index n stands
    // for record n.
    explicit Selection(const char *word) {
        if (!strnonempty(word) || !std::strcmp(word, "all")) return;
        text = word;
        kind = word[0] == 'B' ? BITS : NUMBERS;
    }
    // The next selected record number, 0 when none is left.
    unsigned long next() {
        // For "3 7 x 9" the calls give 3, 7 and then 0: the first word that does not begin with a
        // digit ends the selection, and the 9 is not reached. The digit test also keeps out signs,
        // which strtoul would accept. Numbers come in the order written, not sorted.
        if (kind == NUMBERS) {
            const char *p = text.c_str() + pos;
            while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
            if (!isdigit(static_cast<unsigned char>(*p))) return 0;
            char *end = nullptr;
            unsigned long n = std::strtoul(p, &end, 10);
            pos = static_cast<size_t>(end - text.c_str());
            return n;
        }
        // Starts behind the last position found. "B0101" gives 2, then 4, then 0; pos stays at 4
        // after the end, which loop() uses to count the trailing zeros.
        size_t i = text.find('1', pos + 1);
        if (i == std::string::npos) return 0;
        pos = i;
        return i;
    }
};

// State of one scan, used once through run(). prepare() decodes the arguments, loop() tests record
// after record and hands each hit to deliver(), and run() turns what was gathered in result_,
// bits_ or hits_ into the Tcl result. The object owns the search tree and one reference to
// result_, so early returns need no cleanup for them; the file and the dump file are only
// borrowed.
class Scan {
public:
    explicit Scan(Call &c) : c_(c) {}
    ~Scan() {
        if (tree_) TSfreeSearchTree(tree_);
        if (result_) Tcl_DecrRefCount(result_);
    }
    Scan(const Scan &) = delete;
    Scan &operator=(const Scan &) = delete;

    int run();

private:
    int prepare();
    int decodeMode(const char *word);
    int decodeItems(const std::vector<std::string> &words);
    // The loop; false on a failure whose error is in the sink.
    bool loop();
    // Delivers one hit in the form the mode asks for. It may fill an empty slot by reading the
    // record, and the loop then has to free that ensemble unless keep is set.
    bool deliver(EnsP *slot, bool &keep);
    bool listing(EnsP *slot, Tcl_Obj *out);
    bool readSlot(EnsP *slot);
    // Reading a record moves rc past it. With record 7 unread, rc is 7; once it is in the slot, rc
    // is 8 and 8 - 1 gives 7 again. The number therefore stays the same if a listing reads the
    // record halfway through its items.
    long recordNumber(EnsP slot) const {
        return slot ? static_cast<long>(fi_->status.rc) - 1 : static_cast<long>(fi_->status.rc);
    }
    void append(const char *text) { Tcl_ListObjAppendElement(nullptr, result_, Tcl_NewStringObj(text, -1)); }
    void appendBits(char bit, size_t n = 1) { bits_.append(n, bit); }
    int finishDelete();

    Call &c_;
    FileInfo *fi_ = nullptr;
    SearchTree *tree_ = nullptr;
    // This default holds when the mode argument is absent or empty.
    int mode_ = SCAN_ENS;
    std::vector<Item> items_;
    FileInfo *dump_ = nullptr;
    // Zero or less means no limit.
    long maxhits_ = 0;
    ControlP dataset_ = nullptr;
    Tcl_Obj *result_ = nullptr;
    std::string bits_;
    long hits_ = 0;
    bool direct_ = false;  // fields are read in place; records only when needed
};

// Splits the mode argument as a Tcl list: the first word is the mode, and the property and file
// modes take their arguments from the rest. An absent or empty argument keeps the default; one of
// blanks only splits into no words and is refused as an illegal mode.
int Scan::decodeMode(const char *word) {
    if (!strnonempty(word)) return TCL_OK;
    int n = 0;
    const char **elems = nullptr;
    if (Tcl_SplitList(c_.ip, word, &n, &elems) != TCL_OK) return TCL_ERROR;
    // The words are copied because Tcl_SplitList returns pointers and strings in one block, which
    // is freed right after.
    std::vector<std::string> words(elems, elems + n);
    Tcl_Free(reinterpret_cast<char *>(elems));
    mode_ = n ? decode_int_enum(words[0].c_str(), TS_SCAN_MODES) : -1;
    // The word is tried as written first, then in lower case, so "RecList" is taken as "reclist".
    if (mode_ < 0) {
        std::string lowered = n ? words[0] : "";
        for (char &ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        mode_ = n ? decode_int_enum(lowered.c_str(), TS_SCAN_MODES) : -1;
    }
    if (mode_ < 0) return Tcl_ErrorResult(c_.ip, "illegal scan mode \"", word, kModeError, nullptr), TCL_ERROR;
    if (mode_ == SCAN_PROP || mode_ == SCAN_PROPLIST) return decodeItems(words);
    if (mode_ == SCAN_FILE) {
        if (n != 2) {
            Tcl_SetResult(c_.ip, const_cast<char *>("illegal dump file argument, syntax is \"file filehandle\""),
                          TCL_STATIC);
            return TCL_ERROR;
        }
        dump_ = TSdecodeMolfileHandle(words[1].c_str(), nullptr);
        if (!dump_)
            return Tcl_ErrorResult(c_.ip, "illegal dump file handle \"", words[1].c_str(), "\"", nullptr), TCL_ERROR;
    }
    return TCL_OK;
}

// Turns the words behind the mode into items_, in the order in which listing will print them.
// prepare() must have set fi_ and tree_ before, since a property is looked up among the file's
// fields and registered with the tree.
int Scan::decodeItems(const std::vector<std::string> &words) {
    if (words.size() < 2) return Tcl_ErrorResult(c_.ip, "no property for listing specified", nullptr), TCL_ERROR;
    if (words.size() > kMaxItems + 1) return Tcl_ErrorResult(c_.ip, "too many properties to list", nullptr), TCL_ERROR;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string &w = words[i];
        Item it{Item::PROP};
        if (w == "record" || w == "rc") it.kind = Item::RECORD;
        else if (w == "cmpvalue") it.kind = Item::CMPVALUE;
        else if (w == "matchatoms") it.kind = Item::MATCHATOMS;
        else if (w == "matchbonds") it.kind = Item::MATCHBONDS;
        else {
            it.ps = TSgetPropDefinition(reinterpret_cast<PropCode>(w.c_str()), 1);
            if (!it.ps) return Tcl_ErrorResult(c_.ip, "unknown property \"", w.c_str(), "\"", nullptr), TCL_ERROR;
            it.field = TSsearchTreeFieldIndex(fi_, it.ps);
            TSaddRetrievalField(tree_, it.ps->pid);
        }
        items_.push_back(it);
    }
    return TCL_OK;
}

// Checks and decodes the arguments. The order matters: the tree has to exist before decodeMode,
// whose property items add retrieval fields to it. A failure may leave members half set, which the
// destructor copes with because it tests each pointer.
int Scan::prepare() {
    fi_ = c_.fi;
    if (!fi_->readable) return c_.quoted("file handle \"", c_.argv[2], "\" is not readable");
    tree_ = TSdecodeSearchTree(c_.ip, c_.argv[3], nullptr);
    if (!tree_) return c_.tclError();
    if (!TScheckSearchTreeStructure(tree_))
        return c_.error("malformed search tree (and/or/not is leave node)");
    if (decodeMode(c_.argc > 4 ? c_.argv[4] : nullptr) != TCL_OK) return c_.tclError();
    // The limit is evaluated as a Tcl expression, so "2*50" means 100 hits.
    if (c_.argc > 6 && strnonempty(c_.argv[6]) && Tcl_ExprLong(c_.ip, c_.argv[6], &maxhits_) != TCL_OK)
        return c_.tclError();
    if (!TSgetEnsOrQueue(c_.ip, c_.argc > 7 && strnonempty(c_.argv[7]) ? c_.argv[7] : nullptr, nullptr, &dataset_))
        return c_.tclError();
    Tcl_ResetResult(c_.ip);
    result_ = Tcl_NewListObj(0, nullptr);
    // This is the object's own reference. It keeps the list alive until the destructor, also when
    // the list becomes the interpreter's result.
    Tcl_IncrRefCount(result_);
    direct_ = TSsearchTreeReadsFields(fi_);
    return TCL_OK;
}

// Reads the next record as an ensemble into dataset_. The slot is written only on success; an
// ensemble that comes with a failed read is destroyed here, so callers have nothing to free.
bool Scan::readSlot(EnsP *slot) {
    EnsP ep = nullptr;
    if (!TSnextRecord(fi_, sink(), nullptr, dataset_, &ep, nullptr) || !ep) {
        if (ep) TSdestroyEns(ep, nullptr);
        return false;
    }
    *slot = ep;
    return true;
}

// Adds the items of one hit to out. A single item goes into out directly, several are first
// gathered in a row of their own, so two items over three hits give a list of three rows with two
// columns each.
bool Scan::listing(EnsP *slot, Tcl_Obj *out) {
    const bool several = items_.size() > 1;
    Tcl_Obj *row = several ? Tcl_NewListObj(0, nullptr) : out;
    std::vector<char> buf(100000);
    auto add = [&](Tcl_Obj *o) { Tcl_ListObjAppendElement(nullptr, row, o); };
    for (const Item &it : items_) {
        switch (it.kind) {
        case Item::RECORD: add(Tcl_NewLongObj(recordNumber(*slot))); break;
        case Item::CMPVALUE: add(Tcl_NewIntObj(tree_->threshcmp)); break;
        case Item::MATCHATOMS:
        case Item::MATCHBONDS: {
            const bool atoms = it.kind == Item::MATCHATOMS;
            // This list is added even when it stays empty. With no ensemble in the slot nothing is
            // read for it, unlike for a property that has no field.
            Tcl_Obj *sub = Tcl_NewListObj(0, nullptr);
            if (EnsP ep = *slot) {
                PropAccess flags, keys;
                TSinitPac(&flags, sink());
                TSinitPac(&keys, sink());
                const int cls = atoms ? P_ATOM : P_BOND;
                PropCode key = attachtab[cls].keyprop;
                if (TSneedValid(atoms ? A_FLAGS : B_FLAGS, ep, nullptr, &flags) && key &&
                    TSneed(key, ep, 0, sink(), &keys) && flags.ctl && keys.ctl) {
                    for (ChemobjP o = flags.ctl->first; o; o = o->next)
                        if (o->pval[flags.slot].u & (atoms ? kAtomMatched : kBondMatched)) {
                            TSpropValueToString(buf.data(), static_cast<int>(buf.size()), &keys, o, 0, kEnsOutput, -1);
                            Tcl_ListObjAppendElement(nullptr, sub, Tcl_NewStringObj(buf.data(), -1));
                        }
                }
            }
            add(sub);
            break;
        }
        case Item::PROP: {
            // Values of a property not attached to the ensemble, such as one per atom, get a list
            // of their own, so their number does not shift the columns behind them. Ensemble
            // values go straight into the row.
            const bool own = it.ps->pattach != P_ENS;
            Tcl_Obj *vals = own ? Tcl_NewListObj(0, nullptr) : row;
            int before = 0;
            // Length before the value is added. If it is unchanged afterwards, the value was
            // missing and an empty element takes its place: record 7 without the property becomes
            // "7 {}".
            Tcl_ListObjLength(nullptr, row, &before);
            if (it.field >= 0) {
                PropValue v[kMaxFieldValues];
                int n = TSsearchTreeExtractField(fi_, recordNumber(*slot), it.field, v, kMaxFieldValues, it.ps,
                                                 tree_->fieldsused, sink());
                if (n == -1) return false;
                for (int i = 0; i < n; ++i) {
                    TSvalueToString(it.ps->pvtype, buf.data(), static_cast<int>(buf.size()), &v[i], kFieldOutput,
                                    nullptr, it.ps->precision, -1, "scan", nullptr);
                    Tcl_ListObjAppendElement(nullptr, vals, Tcl_NewStringObj(buf.data(), -1));
                    // Each extracted value is freed once its text has been copied into the Tcl
                    // object.
                    TSfreePropValue(&v[i], it.ps->pvtype, nullptr);
                }
            } else {
                if (!*slot && !readSlot(slot)) return false;
                PropAccess pac;
                TSinitPac(&pac, sink());
                if (TSneedPS(it.ps, *slot, nullptr, PCF_NOFUNCDEFAULT, sink(), &pac) && pac.ctl) {
                    ChemobjP first = it.ps->pattach == P_ENS ? reinterpret_cast<ChemobjP>(*slot) : pac.ctl->first;
                    for (ChemobjP o = first; o; o = o->next) {
                        TSpropValueToString(buf.data(), static_cast<int>(buf.size()), &pac, o, 0, kEnsOutput, -1);
                        Tcl_ListObjAppendElement(nullptr, vals, Tcl_NewStringObj(buf.data(), -1));
                        // An ensemble property has one value; following next would run on into
                        // other ensembles.
                        if (it.ps->pattach == P_ENS) break;
                    }
                }
            }
            if (own) {
                add(vals);
            } else if (several) {
                // An ensemble value that is missing keeps the columns aligned.
                int after = 0;
                Tcl_ListObjLength(nullptr, row, &after);
                if (after == before) add(Tcl_NewObj());
            }
            break;
        }
        }
    }
    if (several) Tcl_ListObjAppendElement(nullptr, out, row);
    return true;
}

bool Scan::deliver(EnsP *slot, bool &keep) {
    switch (mode_) {
    case SCAN_ENS:
    case SCAN_ENSLIST:
        if (!*slot && !readSlot(slot)) return false;
        // The script gets the handle as its result, so the ensemble must outlive the scan: keep
        // stops the loop from destroying it.
        append((*slot)->handle);
        keep = true;
        return true;
    case SCAN_REC:
    case SCAN_RECLIST:
    // For a deletion only the numbers are collected here. finishDelete removes the records after
    // the loop, so the numbering does not change under the scan.
    case SCAN_DEL: Tcl_ListObjAppendElement(nullptr, result_, Tcl_NewLongObj(recordNumber(*slot))); return true;
    case SCAN_BIT: appendBits('1'); return true;
    case SCAN_COUNT: return true;
    case SCAN_PROP:
    case SCAN_PROPLIST: return listing(slot, result_);
    case SCAN_FILE:
        if (!*slot && !readSlot(slot)) return false;
        return TSwriteRecord(dump_, sink(), &dump_->writehint, *slot) != 0;
    }
    return true;
}

// Each round selects a record, reads it if the file is not direct, matches it, delivers a hit,
// moves on and frees the ensemble. The end of the file, the end of the selection, the hit limit
// and an interrupt all end it with true, so the hits found so far are still reported.
bool Scan::loop() {
    Selection sel(c_.argc > 5 ? c_.argv[5] : nullptr);
    for (;;) {
        if (maxhits_ > 0 && hits_ >= maxhits_) break;
        // Without a selection the scan starts at the file's present position and not at its first
        // record.
        if (sel.kind != Selection::ALL) {
            const size_t last = sel.pos;
            unsigned long rec = sel.next();
            if (sel.kind == Selection::BITS && mode_ == SCAN_BIT) {
                if (!rec) {
                    // The bits behind the last selected record are answered with zeros. For
                    // "B01000" the last position is 2 and the size 6, so 6 - 2 - 1 = 3 zeros stand
                    // for records 3 to 5.
                    if (sel.text.size() > last + 1) appendBits('0', sel.text.size() - last - 1);
                    break;
                }
                // Fills in for records the selection skips: with rc at 3 and record 5 selected,
                // records 3 and 4 get a zero each, so a bit's index still tells its record.
                for (unsigned long r = fi_->status.rc; r < rec; ++r) appendBits('0');
            }
            if (!rec || !TSpositionFile(fi_, rec, sink())) break;
        }
        // With three records nknowpos is 4, so record 3 is still searched and rc 4 ends the loop.
        if (direct_ && fi_->status.rc >= fi_->nknowpos) {
            // behind the last record (the known positions are the records and the end)
            fi_->status.eof = 1;
            fi_->status.eor = EOR_DATASET;
            break;
        }
        // For a direct file the slot begins empty and the match may be decided from the fields
        // alone. TSmatchSearchTree gets its address, so after the call it has to be tested again.
        EnsP slot = nullptr;
        // Records of other files are read in turn: reading is what moves through them.
        if (!direct_ && !readSlot(&slot)) {
            // A failed read at the end of the data is the normal way out of the loop. The end may
            // be flagged in the file itself or in the one TSgetRealFileInfoP returns, so both are
            // looked at; other failures are errors.
            FileInfo *real = TSgetRealFileInfoP(fi_);
            if (fi_->status.eof || (real && real->status.eof)) break;
            return false;
        }
        const int r = TSmatchSearchTree(tree_, fi_, &slot, dataset_, sink());
        if (r == STREE_EOF) {
            fi_->status.eof = 1;
            fi_->status.eor = EOR_DATASET;
            if (slot) TSdestroyEns(slot, nullptr);
            break;
        }
        if (r == STREE_ERROR) {
            if (slot) TSdestroyEns(slot, nullptr);
            FileInfo *real = TSgetRealFileInfoP(fi_);
            if (fi_->status.eof || (real && real->status.eof)) break;
            return false;
        }
        bool keep = false;
        if (r == STREE_NOMATCH) {
            // Together with the '1' from deliver() this gives one bit for each record searched.
            if (mode_ == SCAN_BIT) appendBits('0');
        } else {
            ++hits_;
            if (!deliver(&slot, keep)) {
                if (slot && !keep) TSdestroyEns(slot, nullptr);
                return false;
            }
        }
        // Moves a direct file to the next record. If no record was read, the counters are advanced
        // by hand; if one was, rc already points behind it and only the file position has to be
        // brought in line.
        if (direct_) {
            if (!slot) {
                if (fi_->nknowpos <= fi_->status.rc) {
                    fi_->status.eof = 1;
                    fi_->status.eor = EOR_DATASET;
                    if (!keep && slot) TSdestroyEns(slot, nullptr);
                    break;
                }
                ++fi_->status.rc;
                ++fi_->status.lc;
            } else if (!TSpositionFile(fi_, fi_->status.rc, sink())) {
                if (!keep) TSdestroyEns(slot, nullptr);
                break;
            }
        }
        if (slot && !keep) TSdestroyEns(slot, nullptr);
        // Modes that return a single hit stop here, after the move to the next record, so a later
        // scan on the same handle goes on behind this hit.
        if (r == STREE_MATCH && (mode_ == SCAN_ENS || mode_ == SCAN_REC || mode_ == SCAN_PROP)) break;
        if (globcontrol.interrupted) break;
    }
    return true;
}

// Deletes the collected records by running the module's own close and delete commands. Name and
// record numbers are copied to local strings first, because fi_ must not be used once the handle
// is closed.
int Scan::finishDelete() {
    // File names given to molfile are lists (a file set), so the name goes in as a list of one:
    // a name with blanks stays one file.
    const char *plain = fi_->name ? fi_->name : "";
    char *merged = Tcl_Merge(1, &plain);
    std::string name = merged;
    Tcl_Free(merged);
    int n = 0;
    Tcl_Obj **elems = nullptr;
    Tcl_ListObjGetElements(nullptr, result_, &n, &elems);
    std::vector<std::string> recs;
    for (int i = 0; i < n; ++i) recs.emplace_back(Tcl_GetString(elems[i]));
    // The handle ends with the file; the deletion reopens it by name.
    if (c_.temp) {
        c_.finish(TCL_OK);
    } else {
        std::string handle = c_.argv[2];
        const char *words[] = {c_.cmd(), "close", handle.c_str()};
        TSevalWords(c_.ip, 0, 3, words);
        c_.fi = nullptr;
    }
    std::vector<const char *> words{c_.cmd(), "delete", name.c_str()};
    // The pointers are taken only after recs is complete; growing the vector later could move the
    // strings they point to.
    for (const auto &r : recs) words.push_back(r.c_str());
    return TSevalWords(c_.ip, 0, static_cast<int>(words.size()), words.data());
}

// Runs the scan and shapes its result. Even if the loop fails, the alarm is put back and the tree
// freed before the error is returned.
int Scan::run() {
    if (c_.argc < 4 || c_.argc > 8)
        return c_.usage("bad subcommand arguments:",
                        "filehandle {search expression} ?mode? ?selectlist? ?maxhits? ?queue?");
    if (prepare() != TCL_OK) return TCL_ERROR;
    // The prefix puts record 1 at index 1. Hits in records 2 and 4 of four give "B0101", a form
    // that Selection accepts as a later select list.
    if (mode_ == SCAN_BIT) bits_ = "B";
    bool ok;
    {
        // The inner block ends the alarm's life right after the loop, so the time-out covers
        // neither the deletion nor the building of the result.
        ScanAlarm alarmGuard(fi_->timeout);
        ok = loop();
    }
    TSfreeSearchTree(tree_);
    // Cleared so that the destructor does not free the tree a second time.
    tree_ = nullptr;
    if (!ok) return c_.failed();
    if (mode_ == SCAN_DEL) return finishDelete();
    if (mode_ == SCAN_COUNT) Tcl_SetObjResult(c_.ip, Tcl_NewLongObj(hits_));
    else if (mode_ == SCAN_BIT) Tcl_SetObjResult(c_.ip, Tcl_NewStringObj(bits_.c_str(), -1));
    else if (mode_ == SCAN_ENS || mode_ == SCAN_REC) {
        int n = 0;
        Tcl_ListObjLength(nullptr, result_, &n);
        Tcl_Obj *first = nullptr;
        if (n) Tcl_ListObjIndex(nullptr, result_, 0, &first);
        // The single hit is taken out of its list; without a hit the result is empty and not an
        // error.
        Tcl_SetObjResult(c_.ip, first ? first : Tcl_NewObj());
    } else if (mode_ == SCAN_PROP) {
        // The listing of the first hit, not a list of listings.
        int n = 0;
        Tcl_ListObjLength(nullptr, result_, &n);
        Tcl_Obj *first = nullptr;
        if (items_.size() > 1 && n) Tcl_ListObjIndex(nullptr, result_, 0, &first);
        // With one item result_ is already the flat list of the first hit's values; with several,
        // its first element is the row.
        Tcl_SetObjResult(c_.ip, items_.size() > 1 ? (first ? first : Tcl_NewObj()) : result_);
    } else if (mode_ == SCAN_FILE) Tcl_ResetResult(c_.ip);
    else Tcl_SetObjResult(c_.ip, result_);
    // Modes that report on the whole file put it back to its start if it can be rewound. The
    // single-hit modes do not, which lets a script step from hit to hit.
    if (!c_.temp && (mode_ == SCAN_ENSLIST || mode_ == SCAN_RECLIST || mode_ == SCAN_BIT || mode_ == SCAN_COUNT ||
                     mode_ == SCAN_PROPLIST) &&
        (fi_->rewindable || (fi_->flags & FILEFLAG_COMPRESSED)))
        TSrewindFile(fi_, sink(), 0);
    return c_.ok();
}

}  // namespace

namespace molfile {

int scan(Call &c) { return Scan(c).run(); }

}  // namespace molfile
