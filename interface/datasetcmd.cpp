// The dataset command: one operation applied to every ensemble of a list of ensemble and dataset
// handles (delete, move, copy, compute, set, read and discard values, list the properties present,
// search with a query tree, tables of values or labels), and the host's own subcommands per ensemble.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "db/tsquery.h"

namespace {

constexpr int kMaxExtract = 50;
// Its value, 134217727, lies far below INT_MAX, so move can go on counting up from it for each
// further ensemble.
constexpr int kEndPosition = (1 << 27) - 1;  // "end" as a position word

// Null and empty text count as blank too. This lets a caller write {} for the filters and still
// give the functions after them.
bool blank(const char *s) {
    for (; s && *s; ++s)
        if (!std::strchr(" \t\n\r\v", *s)) return false;
    return true;
}

// An ensemble that the walk holds on to: its handle tells later whether it still exists.
struct Member {
    // May dangle once the ensemble is destroyed, so it is only compared, not followed, until
    // alive() has confirmed it.
    EnsP ep;
    std::string handle;
};

// An ensemble still alive under its handle (or, without one, still in the dataset it was seen in).
bool alive(const Member &m, DatasetP dp, const std::string &dhandle) {
    // Comparing the pointer as well means that a handle which now leads to a different ensemble
    // counts as gone.
    if (!m.handle.empty()) return TSdecodeEnsHandle(nullptr, m.handle.c_str()) == m.ep;
    // The dataset is confirmed first, because its member list can be walked only while it exists.
    // The walk then compares addresses and does not touch m.ep itself.
    if (TSdecodeDatasetHandle(nullptr, dhandle.c_str()) != dp) return false;
    for (ChemobjP cp = dp->q.first; cp; cp = cp->next)
        if (cp == reinterpret_cast<ChemobjP>(m.ep)) return true;
    return false;
}

// What extract and xlabel prepare once per call and per ensemble.
struct Extraction {
    bool labels = false;  // xlabel
    const char *filterword = nullptr;
    std::vector<PropStaticP> defs;
    // Runs parallel to defs: pacs[i] gives access to defs[i] and is filled anew for each ensemble.
    std::vector<PropAccess> pacs;
    // P_ENS stands for one row per ensemble; any other class gives one row for each object of that
    // class.
    int rowclass = P_ENS;
    int rowprop = -1;  // the first listed property of the row class
    // Names of Tcl procedures that each row must pass. While the list is empty no foreign code
    // runs, and rows() saves its checks that objects still exist.
    std::vector<std::string> functions;
};

// One call of the command: its words, the result built so far and what the first ensemble decoded.
class Walk {
public:
    Walk(ClientData cd, Tcl_Interp *ip, int argc, const char **argv) : cd_(cd), ip_(ip), argc_(argc), argv_(argv) {
        Tcl_DStringInit(&result_);
    }
    ~Walk() {
        Tcl_DStringFree(&result_);
        TSfreeSearchTree(tree_);
    }
    // A copy would free the result string and the search tree a second time.
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    int run();

private:
    ClientData cd_;
    Tcl_Interp *ip_;
    int argc_;
    const char **argv_;
    std::string sub_;
    Tcl_DString result_;
    // Tells run() to hand result_ to the interpreter. It stays false for subcommands that write
    // the interpreter's result directly or have none.
    bool setResult_ = false;
    // Set by the scan modes that want a single match; it ends the walk over the members and over
    // the handle list.
    bool stop_ = false;
    // Counts the ensembles processed across all handles, starting at 1. The value 1 triggers
    // first(), and scan and xlabel report the number.
    long counter_ = 0;
    // Points into the list held by run(), so it is valid only while that list exists.
    const char *element_ = "";  // the handle-list element being walked

    // Decoded while the first ensemble is processed.
    ControlP target_ = nullptr;
    // Minus one means that no position was given, and it is then passed on unchanged.
    int position_ = -1;
    unsigned mode_ = 2;
    std::vector<PropStaticP> defs_;
    int flag_ = 0;  // emptyonly or intersect
    const char *pattern_ = nullptr;
    SearchTree *tree_ = nullptr;
    int scanMode_ = SCAN_ENS;
    long matches_ = 0;
    Extraction x_;

    // The opening quote of the expected call is written here and the closing one ends each text,
    // so a new usage text must finish with a quote.
    int usage(const char *text) const {
        return Tcl_ErrorResult(ip_, "wrong # args: should be \"", argv_[0], argv_[1], text, nullptr);
    }
    // The error text is put together in the main interpreter. When the command runs in another
    // one, the result has to be copied over or the caller would not see it.
    int failed() const {
        TStransferErrorString(argv_[0], argv_[1], "failed:");
        if (ip_ != globcontrol.tclip) Tcl_SetObjResult(ip_, Tcl_GetObjResult(globcontrol.tclip));
        return TCL_ERROR;
    }
    // The array from the decoder is freed here, but the definitions it points to are not owned and
    // stay as they are.
    int decodeProps(const char *word) {
        int n = 0;
        PropStaticP *arr = nullptr;
        if (!Tcl_PropListDecode(ip_, word, &n, &arr, 1)) return TCL_ERROR;
        defs_.assign(arr, arr + n);
        std::free(arr);
        return TCL_OK;
    }
    int decodeTarget() {
        target_ = TSdecodeControlHandle(ip_, argv_[3]);
        return target_ ? TCL_OK : TCL_ERROR;
    }

    int first(EnsP ep);
    int process(EnsP ep);
    int move(EnsP ep);
    int dup(EnsP ep);
    int properties(EnsP ep);
    int scan(EnsP ep);
    int extractFirst();
    int extract(EnsP ep);
    int rows(EnsP ep, const Member &self, std::vector<PropAccess> &fpacs, PropFilterP *filters, int nfilters,
             PropAccess *label);
};

// Word counts and what is decoded once, when the first ensemble of the call is processed.
int Walk::first(EnsP ep) {
    // Since this runs only when an ensemble is reached, a call on an empty list or an empty
    // dataset succeeds without its words being checked. All decoded state stays in the members and
    // serves every later ensemble.
    const std::string &s = sub_;
    if (s == "delete") return argc_ == 3 ? TCL_OK : usage("{enshandles}\"");
    if (s == "move") {
        if (argc_ != 4 && argc_ != 5) return usage("{enshandles} queue ?position?\"");
        if (decodeTarget() != TCL_OK) return TCL_ERROR;
        if (argc_ == 5) {
            // Any word starting with e is taken for the end.
            if (argv_[4][0] == 'e') {
                position_ = kEndPosition;
            } else {
                unsigned long v = 0;
                if (!Tcl_GetUnsignedLong(ip_, argv_[4], 1, &v)) return TCL_ERROR;
                // Larger numbers are cut to INT_MAX, so the conversion cannot turn negative and be
                // mistaken for the -1 of a missing position.
                position_ = v > INT_MAX ? INT_MAX : static_cast<int>(v);
            }
        }
        return TCL_OK;
    }
    if (s == "dup") {
        if (argc_ != 3 && argc_ != 4) return usage("{enshandles} ?queuehandle?\"");
        setResult_ = true;
        if (argc_ == 4) return decodeTarget();
        // Without a queue word all copies go to the dataset of the first ensemble, even when later
        // ones come from elsewhere. If that ensemble is in no dataset, the copies are not put into
        // one either.
        target_ = ep->q;
        return TCL_OK;
    }
    if (s == "need") {
        if (argc_ != 4 && argc_ != 5) return usage("{enshandles} {props} ?mode?\"");
        if (argc_ == 5 && TSdecodeComputationMode(ip_, argv_[4], &mode_) != TCL_OK) return TCL_ERROR;
        return decodeProps(argv_[3]);
    }
    if (s == "properties" || s == "props") {
        if (argc_ < 3 || argc_ > 5) return usage("enshandles ?filter? ?intersect?\"");
        setResult_ = true;
        if (argc_ == 5 && Tcl_GetBoolean(ip_, argv_[4], &flag_) != TCL_OK) return TCL_ERROR;
        // With intersect, TSvalidPropList is called in a fixed order: 4 once here, 3 for each
        // control of an ensemble, 5 after each ensemble, and 6 in run(), which receives the final
        // list.
        if (flag_) TSvalidPropList(nullptr, nullptr, nullptr, 4);
        pattern_ = argc_ > 3 ? argv_[3] : nullptr;
        return TCL_OK;
    }
    if (s == "zap") {
        if (argc_ != 4 && argc_ != 5) return usage("{enshandles} {props} ?emptyonly?\"");
        if (argc_ == 5 && Tcl_GetBoolean(ip_, argv_[4], &flag_) != TCL_OK) return TCL_ERROR;
        return decodeProps(argv_[3]);
    }
    // Properties and values start at word 3, so complete pairs make argc odd and at least 5.
    if (s == "set" || s == "append")
        return argc_ >= 5 && argc_ % 2 ? TCL_OK : usage("{enshandles} property valuelist ?property valuelist?...\"");
    if (TSisTclRetrievalCmd(argv_[1])) return TCL_OK;  // checked at every ensemble
    if (s == "scan") {
        if (argc_ != 4 && argc_ != 5) return usage("{enshandles} {search expression} ?mode?\"");
        if (argc_ == 5) {
            scanMode_ = decode_int_enum(argv_[4], TS_SCAN_MODES);
            if (scanMode_ < 0 || scanMode_ > SCAN_COUNT)
                return Tcl_ErrorResult(ip_, "illegal scan mode \"", argv_[4],
                                       "\", must be one of ens,enslist,rec,reclist,bitvector,count", nullptr);
        }
        // The tree is decoded once and kept in the object, so the destructor frees it even when
        // the structure check below fails.
        tree_ = TSdecodeSearchTree(ip_, argv_[3], nullptr);
        if (!tree_) return TCL_ERROR;
        if (!TScheckSearchTreeStructure(tree_))
            return Tcl_ErrorResult(ip_, "malformed search tree (and/or/not is leave node)", nullptr);
        Tcl_DStringSetLength(&result_, 0);
        // The bit vector starts with B and gains one digit per ensemble: three ensembles of which
        // only the second matches give B010.
        if (scanMode_ == SCAN_BIT) Tcl_DStringAppend(&result_, "B", 1);
        setResult_ = scanMode_ != SCAN_COUNT;
        return TCL_OK;
    }
    if (s == "extract" || s == "xlabel") {
        if (argc_ < 4 || argc_ > 6) return usage("{enshandles} {props} ?filters? ?functions?\"");
        return extractFirst();
    }
    // Unknown words are let through here, because process() passes them on to the host's own
    // subcommands.
    return TCL_OK;
}

int Walk::process(EnsP ep) {
    // Counting comes before the call of first(), which depends on seeing 1. An error ends the
    // whole walk, and what was done to earlier ensembles is not undone.
    ++counter_;
    const std::string &s = sub_;
    if (counter_ == 1 && first(ep) != TCL_OK) return TCL_ERROR;
    if (s == "delete") {
        // From here on ep is gone. The walk can continue because run() works on a list of members
        // gathered beforehand.
        TSdestroyEns(ep, nullptr);
        return TCL_OK;
    }
    if (s == "move") return move(ep);
    if (s == "dup") return dup(ep);
    if (s == "need") {
        for (PropStaticP ps : defs_)
            if (!TSneedPS(ps, ep, nullptr, mode_, globcontrol.tclerrfunc, nullptr)) return failed();
        return TCL_OK;
    }
    if (s == "properties" || s == "props") return properties(ep);
    if (s == "zap") {
        for (PropStaticP ps : defs_) TSzapProp(ep, ps->pid, flag_, 0, 0, nullptr);
        Tcl_ResetResult(ip_);
        return TCL_OK;
    }
    if (s == "set" || s == "append") {
        const int append = s[0] == 'a';
        for (int i = 3; i + 1 < argc_; i += 2)
            if (Tcl_SetProp(ip_, reinterpret_cast<ChemobjP>(ep), argv_[i], argv_[i + 1], append) != TCL_OK)
                return TCL_ERROR;
        return TCL_OK;
    }
    if (TSisTclRetrievalCmd(argv_[1])) {
        if (argc_ != 4 && argc_ != 5) return usage("{enshandles} {props} ?filters?\"");
        // Stored values are discarded first, so that the retrieval below cannot simply return the
        // old ones.
        if (TSisTclNewCmd(argv_[1])) TSzapPropList(ep, argv_[3], 0, 0, 0, nullptr);
        const char *filters = argc_ > 4 && !blank(argv_[4]) ? argv_[4] : nullptr;
        // Each ensemble's values follow what the ones before left in the result.
        return Tcl_GetProp(ip_, reinterpret_cast<ChemobjP>(ep), argv_[3], !TSisTclShowCmd(argv_[1]), 0, 2, 1,
                           TSisTclDatabaseCmd(argv_[1]), filters);
    }
    if (s == "scan") return scan(ep);
    if (s == "extract" || s == "xlabel") return extract(ep);
    return TSnetworkDatasetCommands(cd_, ip_, ep, argc_, argv_);
}

int Walk::move(EnsP ep) {
    // An ensemble with an icon takes a separate path that has no position argument, so a given
    // position has no effect on it and is not counted up.
    if (ep->icon) return TSmoveEnsVisible(ep, target_) ? TCL_OK : failed();
    // With position 3 the first ensemble goes to 3, the next to 4 and the one after that to 5.
    // Without the step each would be put in front of the one before.
    if (!TSrequeueChemobj(reinterpret_cast<ChemobjP>(ep), target_, position_, globcontrol.tclerrfunc)) return failed();
    // The ensembles of one call keep their order at the place given.
    if (position_ != -1 && position_ < INT_MAX) ++position_;
    return TCL_OK;
}

int Walk::dup(EnsP ep) {
    EnsP copy = TSdupEns(ep, globcontrol.tclerrfunc);
    if (!copy) return failed();
    // A copy that cannot be placed is destroyed, so that no ensemble is left behind whose handle
    // the caller never learns.
    if (target_ && !TSrequeueChemobj(reinterpret_cast<ChemobjP>(copy), target_, -1, globcontrol.tclerrfunc)) {
        TSdestroyEns(copy, nullptr);
        return failed();
    }
    Tcl_DStringAppendElement(&result_, copy->handle);
    return TCL_OK;
}

int Walk::properties(EnsP ep) {
    const int mode = flag_ ? 3 : 2;
    auto one = [&](ControlP ctl) {
        if (ctl) TSvalidPropList(&result_, ctl, pattern_, mode);
    };
    // Controls that are null are skipped by the lambda, so an ensemble need not have all of them.
    for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) one(ctl);
    for (int i = 0; i < ep->nauxctl; ++i) one(ep->auxctl[i]);
    one(ep->R);
    if (flag_) TSvalidPropList(nullptr, nullptr, nullptr, 5);
    return TCL_OK;
}

int Walk::scan(EnsP ep) {
    // The match gets the address of a local copy, so ep itself still names the ensemble whose
    // handle is reported below.
    EnsP slot = ep;
    const int r = TSmatchSearchTree(tree_, nullptr, &slot, nullptr, globcontrol.tclerrfunc);
    if (r < 0) return TCL_ERROR;
    // An ensemble that does not match leaves a trace only in the bit vector, where every position
    // must be filled.
    if (r == STREE_NOMATCH) {
        if (scanMode_ == SCAN_BIT) Tcl_DStringAppend(&result_, "0", 1);
        return TCL_OK;
    }
    // The record number counts every ensemble visited, not just the matches. If the second and
    // fifth match, reclist gives "2 5" and rec stops with 2.
    const std::string count = std::to_string(counter_);
    switch (scanMode_) {
    // The single modes share the step of their list modes and differ only in ending the walk after
    // the first match.
    case SCAN_ENS: stop_ = true; [[fallthrough]];
    case SCAN_ENSLIST: Tcl_DStringAppendElement(&result_, ep->handle); break;
    case SCAN_REC: stop_ = true; [[fallthrough]];
    case SCAN_RECLIST: Tcl_DStringAppendElement(&result_, count.c_str()); break;
    case SCAN_BIT: Tcl_DStringAppend(&result_, "1", 1); break;
    default: ++matches_; break;
    }
    return TCL_OK;
}

int Walk::extractFirst() {
    x_.labels = sub_ == "xlabel";
    x_.filterword = argc_ > 4 && !blank(argv_[4]) ? argv_[4] : nullptr;
    if (decodeProps(argv_[3]) != TCL_OK) return TCL_ERROR;
    x_.defs = defs_;
    // Finds the class that makes the rows. Properties of the ensemble fit with any class, but all
    // others must share one. For an ensemble property followed by two of the same other class,
    // rowprop becomes 1, and a further property of a third class is refused.
    for (size_t i = 0; i < x_.defs.size(); ++i) {
        const int cls = x_.defs[i]->pattach;
        // Values of a dataset or a file belong to no object of an ensemble: they make no rows.
        if (cls == P_DATASET || cls == P_FILEDATA)
            return Tcl_ErrorResult(ip_, "property \"", x_.defs[i]->bio.name, "\" of a dataset or file cannot be extracted",
                                   nullptr);
        if (cls == P_ENS) continue;
        if (x_.rowprop < 0) {
            x_.rowprop = static_cast<int>(i);
            x_.rowclass = cls;
        } else if (cls != x_.rowclass) {
            return Tcl_ErrorResult(ip_, "properties \"", x_.defs[0]->bio.name, "\" and \"", x_.defs[i]->bio.name,
                                   "\" have incompatible attachements", nullptr);
        }
    }
    // Exactly 50 properties are still accepted.
    if (x_.defs.size() > kMaxExtract) return Tcl_ErrorResult(ip_, "too many properties marked for extraction", nullptr);
    x_.pacs.resize(x_.defs.size());
    if (argc_ > 5) {
        int n = 0;
        const char **names = nullptr;
        if (Tcl_SplitList(ip_, argv_[5], &n, &names) != TCL_OK) return TCL_ERROR;
        x_.functions.assign(names, names + n);
        Tcl_Free(reinterpret_cast<char *>(names));
        // All procedures are checked before the first row, so a misspelt name fails at once and
        // not in the middle of the table.
        for (const std::string &f : x_.functions)
            if (!Tcl_ProcedureKnown(ip_, f.c_str()))
                return Tcl_ErrorResult(ip_, "filter procedure \"", f.c_str(), "\" not known", nullptr);
    }
    return TCL_OK;
}

int Walk::extract(EnsP ep) {
    for (size_t i = 0; i < x_.defs.size(); ++i) {
        // Access data from the previous ensemble must not be reused, as slots and controls belong
        // to one ensemble, so each entry is reset and filled again.
        TSinitPac(&x_.pacs[i], globcontrol.tclerrfunc);
        if (!TSneedPS(x_.defs[i], ep, nullptr, 2, globcontrol.tclerrfunc, &x_.pacs[i])) {
            const std::string what = std::string("property computation for \"") + x_.defs[i]->bio.name + "\"";
            TStransferErrorString(what.c_str(), nullptr, "failed:");
            if (ip_ != globcontrol.tclip) Tcl_SetObjResult(ip_, Tcl_GetObjResult(globcontrol.tclip));
            return TCL_ERROR;
        }
    }
    PropAccessP fp = nullptr;
    PropFilterP *filters = nullptr;
    int nfilters = 0;
    if (x_.filterword) {
        nfilters = TSprepareTclFilterPacs(ip_, ep, x_.filterword, &fp, &filters);
        if (nfilters < 0) return Tcl_ErrorResult(ip_, "unrecognized filter list \"", x_.filterword, "\"", nullptr);
    }
    // The filters' access data is copied into a vector so that the block from the decoder can be
    // freed at once. The filters array is still needed by rows() and is freed after it, whatever
    // it returns.
    std::vector<PropAccess> fpacs(fp, fp + nfilters);
    std::free(fp);
    PropAccess label;
    TSinitPac(&label, nullptr);
    bool labelled = false;
    // Labels are looked up only when rows are objects within the ensemble and something may use
    // them: xlabel, or a call with a filters word, which functions also require.
    if (x_.rowclass != P_ENS && (argc_ >= 5 || x_.labels))
        labelled = TSgetLabelPacOfControl(x_.pacs[static_cast<size_t>(x_.rowprop)].ctl, nullptr, &label) != 0;
    // The handle is copied as text because the procedures called by rows() may destroy ep, and the
    // copy is then the only way to find out.
    const Member self{ep, ep->handle};
    int rc = rows(ep, self, fpacs, filters, nfilters, labelled ? &label : nullptr);
    std::free(filters);
    if (rc == TCL_OK) setResult_ = true;
    return rc;
}

// The rows of one ensemble. The functions called may change or destroy the ensemble: every object
// is checked to be still there before it is used.
int Walk::rows(EnsP ep, const Member &self, std::vector<PropAccess> &fpacs, PropFilterP *filters, int nfilters,
               PropAccess *label) {
    ControlP list = x_.rowclass == P_ENS ? nullptr : x_.pacs[static_cast<size_t>(x_.rowprop)].ctl;
    // The objects are gathered before any procedure runs, since a procedure may change the linked
    // list that would otherwise be walked.
    std::vector<ChemobjP> objs;
    if (!list) objs.push_back(reinterpret_cast<ChemobjP>(ep));
    for (ChemobjP o = list ? list->first : nullptr; o; o = o->next) objs.push_back(o);
    const bool checked = !x_.functions.empty();
    auto present = [&](ChemobjP o) {
        if (!checked) return true;
        // The ensemble is checked before its list is touched, because the list goes away with it.
        // The order of these tests must stay.
        if (!self.handle.empty() && TSdecodeEnsHandle(nullptr, self.handle.c_str()) != ep) return false;
        if (!list) return true;
        for (ChemobjP p = list->first; p; p = p->next)
            if (p == o) return true;
        return false;
    };
    const std::string count = std::to_string(counter_);
    for (ChemobjP o : objs) {
        if (!present(o)) continue;
        bool inScope = true;
        // An object makes a row only if the lowest ok bit is set in the slot of every listed
        // property of its class. Ensemble properties are not tested here.
        for (size_t i = 0; i < x_.defs.size() && inScope; ++i)
            if (x_.defs[i]->pattach != P_ENS && !(o->ok[x_.pacs[i].slot] & 1)) inScope = false;
        if (!inScope || (nfilters && !TSapplyFilterSet(nfilters, filters, fpacs.data(), o, globcontrol.tclerrfunc)))
            continue;
        std::string text;
        // The label is read before the procedures run, so it can still be reported later without
        // going back to the object.
        if (label && (checked || x_.labels)) text = std::to_string(static_cast<long>(o->pval[label->slot].l));
        bool keep = true;
        for (const std::string &f : x_.functions) {
            // The procedure receives the word from the handle list, which is the dataset's handle
            // when a dataset is walked, followed by the label. An error in it ends the whole
            // command.
            if (Tcl_VarEval(ip_, f.c_str(), " ", element_, " ", text.c_str(), nullptr) != TCL_OK) return TCL_ERROR;
            keep = atob(Tcl_GetStringResult(ip_)) != 0;
            // Clears the procedure's answer so that it does not end up in the command's own
            // result.
            Tcl_ResetResult(ip_);
            // All procedures must agree: the first that rejects the row, or removes its object,
            // keeps the rest from being called.
            if (!keep || !present(o)) break;
        }
        // The object is looked up again because the loop also ends with keep still true when a
        // procedure has removed it.
        if (!keep || !present(o)) continue;
        Tcl_DStringStartSublist(&result_);
        if (x_.labels) {
            Tcl_DStringAppendElement(&result_, element_);
            // Rows without a label, such as those for whole ensembles, get 1. An xlabel row is
            // thus the list word, the label and the ensemble's number in the walk, as in {ens3 7
            // 1}.
            Tcl_DStringAppendElement(&result_, label ? text.c_str() : "1");
            Tcl_DStringAppendElement(&result_, count.c_str());
        } else {
            for (size_t i = 0; i < x_.defs.size(); ++i) {
                // A value of the ensemble is read from the ensemble itself and so repeats in each
                // of its rows.
                ChemobjP holder = x_.defs[i]->pattach == P_ENS ? reinterpret_cast<ChemobjP>(ep) : o;
                char buf[1024];
                if (!TSpropValueToString(buf, sizeof buf, &x_.pacs[i], holder, 0, 0x40, -1))
                    return Tcl_ErrorResult(ip_, "property \"", x_.defs[i]->bio.name, "\" cannot be converted to a string",
                                           nullptr);
                Tcl_DStringAppendElement(&result_, buf);
            }
        }
        Tcl_DStringEndSublist(&result_);
    }
    return TCL_OK;
}

int Walk::run() {
    sub_ = argv_[1];
    const bool exists = sub_ == "exists";
    int n = 0;
    const char **elems = nullptr;
    if (Tcl_SplitList(ip_, argv_[2], &n, &elems) != TCL_OK) return TCL_ERROR;
    // The words are copied so that Tcl's block can be freed here, and so that element_ has a
    // stable text to point to.
    std::vector<std::string> list(elems, elems + n);
    Tcl_Free(reinterpret_cast<char *>(elems));
    Tcl_ResetResult(ip_);
    for (const std::string &e : list) {
        element_ = e.c_str();
        // Words starting with "queue" are read as datasets and all others as ensembles.
        const bool dataset = !e.compare(0, 5, "queue");
        DatasetP dp = dataset ? TSdecodeDatasetHandle(nullptr, e.c_str()) : nullptr;
        EnsP ep = dataset ? nullptr : TSdecodeEnsHandle(nullptr, e.c_str());
        // Here an unknown handle is an answer and not an error: each word of the list yields one 1
        // or 0, in the same order.
        if (exists) {
            Tcl_DStringAppendElement(&result_, dp || ep ? "1" : "0");
            continue;
        }
        if (!dp && !ep)
            return Tcl_ErrorResult(ip_, dataset ? "illegal dataset handle" : "illegal ensemble handle", e.c_str(),
                                   nullptr);
        if (ep) {
            if (process(ep) != TCL_OK) return TCL_ERROR;
        } else {
            // The members as the walk finds them: copies and ensembles moved in are not visited,
            // and a member that has gone away by the time it is reached is passed over.
            std::vector<Member> members;
            for (ChemobjP cp = dp->q.first; cp; cp = cp->next)
                members.push_back({reinterpret_cast<EnsP>(cp), reinterpret_cast<EnsP>(cp)->handle});
            for (const Member &m : members) {
                // Checked right before use, because processing one member may have removed others
                // that come later in the list.
                if (!alive(m, dp, e)) continue;
                if (process(m.ep) != TCL_OK) return TCL_ERROR;
                if (stop_) break;
            }
        }
        if (stop_) break;
    }
    if ((sub_ == "properties" || sub_ == "props") && flag_) TSvalidPropList(&result_, nullptr, nullptr, 6);
    // The count is returned as a number object and does not pass through result_. Only scan sets
    // tree_, and only once an ensemble was reached.
    if (tree_ && scanMode_ == SCAN_COUNT) {
        Tcl_SetObjResult(ip_, Tcl_NewLongObj(matches_));
        return TCL_OK;
    }
    // Tcl_DStringResult hands the text over and leaves result_ empty but initialised, so the
    // destructor can still free it. In other cases the interpreter keeps what the subcommand
    // itself put there.
    if (exists || setResult_) Tcl_DStringResult(ip_, &result_);
    return TCL_OK;
}

}  // namespace

extern "C" {

// A host that serves no dataset subcommands of its own reports every such word as unknown.
__attribute__((weak)) int TSnetworkDatasetCommands(ClientData, Tcl_Interp *interp, EnsP, int, const char **argv) {
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1], "\":", argv[0], argv[1], nullptr);
}

int Tcl_DsetCmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 3)
        return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "subcommand enshandles|queuehandles ?args?\"",
                               nullptr);
    // These two are kept out of the walk because their answer spans all ensembles at once, so the
    // complete list is decoded first.
    if (!std::strcmp(argv[1], "min") || !std::strcmp(argv[1], "max")) {
        if (argc != 4 && argc != 5)
            return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], argv[1], "enshandles {props} ?filter?\"",
                                   nullptr);
        int n = 0;
        EnsP *ens = nullptr;
        if (Tcl_GetEnsList(interp, argv[2], &n, &ens) != TCL_OK) return TCL_ERROR;
        const char *filter = argc > 4 && !blank(argv[4]) ? argv[4] : nullptr;
        // The second letter tells the two apart: min passes 1 and max passes 2.
        int rc = Tcl_GetMinMax(interp, n, ens, argv[3], argv[1][1] == 'i' ? 1 : 2, filter);
        std::free(ens);
        return rc;
    }
    // Lives on the stack, so the result string and the search tree are released on every return
    // from run().
    Walk walk(cd, interp, argc, argv);
    return walk.run();
}

}  // extern "C"
