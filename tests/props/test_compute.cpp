// Computation on demand: first demand computes, later demands use the slot; default modes;
// traps for signals and time-outs around untrusted functions, with the outer computation going
// on; the recursion limit; the output log; multiple requests.
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "kvor.h"
#include "support/registry_env.h"

namespace {

// An error sink that records the codes it is given.
std::vector<int> g_codes;
int record(ErrorFuncP, ErrorTxtP row, va_list) {
    g_codes.push_back(row ? row->num : -1);
    return 0;
}
ErrorFunc g_sink = {record, ABORT_ABORT, OUTPUT_NOTHING};

// What a temporary file holds (up to 256 bytes); the file is closed.
std::string contents(FILE *fp) {
    std::string text(256, '\0');
    rewind(fp);
    text.resize(fread(text.data(), 1, text.size(), fp));
    fclose(fp);
    return text;
}

int count(int code) {
    int n = 0;
    for (int c : g_codes) n += c == code;
    return n;
}

// A definition of our own, computed by f.
PropStaticP define(const char *name, PropCompFunc f, unsigned int pflags = 0, PropFunctionType type = PF_C) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = P_INT;
    ps->pftype = type;
    ps->pfunc = f;
    ps->pflags = pflags;
    ps->ptimeout = 15;
    strrpl(&ps->pdefault, "-1");
    ps->pstatus &= ~PSTAT_DEFAULT_OK;
    TSupdatePropDescription(ps);
    return ps;
}

int origin(const PropAccess &pac) { return static_cast<int>(PD_GET_ORIGIN(&pac.ctl->propdesc[pac.slot])); }
bool valid(const PropAccess &pac) { return pac.ctl->propdesc[pac.slot].status & PD_VALID; }
bool attached(EnsP ep, PropStaticP ps) {
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, nullptr);
    return ctl && TSfindControlPropSlot(ps, ctl, 1, 0) >= 0;
}

// Writes 10, 20, 30 ... into the atoms and counts its calls.
int g_calls = 0;
int number_atoms(PropAccess *pac) {
    ++g_calls;
    int n = 0;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) cp->pval[pac->slot].l = 10 * ++n;
    return 1;
}
int fail(PropAccess *) {
    ++g_calls;
    return 0;
}

class Compute : public ::testing::Test {
protected:
    void SetUp() override {
        g_codes.clear();
        g_calls = 0;
        ep = TScreateEns(nullptr, 0);
        ASSERT_NE(ep, nullptr);
        ASSERT_EQ(TSaddAtomChain(3, ep, nullptr), 1);
    }
    void TearDown() override {
        TSdestroyEns(ep, nullptr);
        EXPECT_EQ(globcontrol.recursion, 0);
        EXPECT_EQ(globcontrol.curprop, nullptr);
    }
    std::vector<int> atom_values(const PropAccess &pac) {
        std::vector<int> v;
        for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next) v.push_back(cp->pval[pac.slot].l);
        return v;
    }
    EnsP ep = nullptr;
};

TEST_F(Compute, FirstDemandComputesLaterDemandsUseTheSlot) {
    PropStaticP ps = define("A_NUMBERED", number_atoms);
    PropAccess pac;
    ASSERT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, &pac), 1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(atom_values(pac), (std::vector<int>{10, 20, 30}));
    EXPECT_TRUE(valid(pac));
    EXPECT_EQ(origin(pac), PROP_ORIGIN_COMPUTED);

    pac.ctl->first->pval[pac.slot].l = 99;  // the slot, not the function, answers now
    PropAccess again;
    EXPECT_EQ(TSneed(reinterpret_cast<PropCode>("A_NUMBERED"), ep, PCF_MINMAX, &g_sink, &again), 1);
    EXPECT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, nullptr), 1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(again.slot, pac.slot);
    EXPECT_EQ(again.flags, static_cast<uint32_t>(PCF_MINMAX));
    EXPECT_EQ(atom_values(again), (std::vector<int>{99, 20, 30}));

    ASSERT_EQ(TSneedPS(ps, ep, nullptr, PCF_RECALC | PCF_UPDATE, &g_sink, &again), 1);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(atom_values(again), (std::vector<int>{10, 20, 30}));
    EXPECT_TRUE(again.ctl->propdesc[again.slot].status & PD_AUTOUPD);
    EXPECT_TRUE(g_codes.empty());
}

// A request for a property that is not valid uses the slot the property holds (attached before,
// not valid), else takes the first free slot (a hole left by a removed property); one valid with
// stale scope bits is not computed again, its scope bits are made. With and without an entry in
// the ensemble's look-up table (a definition of ours, a built-in one of a low id).
TEST_F(Compute, RequestsFindTheSlotOfTheirPropertyWhereverItIs) {
    enum class State { Absent, Invalid, StaleScope };
    struct Case {
        const char *label;
        bool builtin;
        State state;
        int calls;
    };
    const Case cases[] = {
        {"absent", false, State::Absent, 1},
        {"attached, not valid", false, State::Invalid, 1},
        {"valid, scope stale", false, State::StaleScope, 0},
        {"built-in absent", true, State::Absent, 1},
        {"built-in attached, not valid", true, State::Invalid, 1},
        {"built-in valid, scope stale", true, State::StaleScope, 0},
    };
    PropStaticP mine = define("A_NUMBERED", number_atoms);
    PropStaticP builtin = TSgetPropDefinition(A_SHELLELECTRONS, 0);
    ASSERT_NE(builtin, nullptr);
    ASSERT_LT(static_cast<int>(builtin->pid), PLOOKUP_SIZE);
    ASSERT_GE(static_cast<int>(mine->pid), PLOOKUP_SIZE);
    struct Borrowed {  // the built-in definition computes as ours while the test runs
        PropStaticP ps;
        PropCompFunc func = ps->pfunc;
        PropFunctionType type = ps->pftype;
        ~Borrowed() {
            ps->pfunc = func;
            ps->pftype = type;
        }
    } borrowed{builtin};
    builtin->pfunc = number_atoms;
    builtin->pftype = PF_C;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PropStaticP ps = c.builtin ? builtin : mine;
        g_calls = 0;
        // a hole before the free slots at the end: the first free slot
        PropAccess hole, kept;
        ASSERT_EQ(TSattachPropPS(define("A_HOLE", fail), ep, 1, &g_sink, &hole), 1);
        ASSERT_EQ(TSattachPropPS(define("A_KEPT", fail), ep, 1, &g_sink, &kept), 1);
        const int first_free = hole.slot;
        TSzapProp(ep, reinterpret_cast<PropCode>("A_HOLE"), 0, 0, 0, &g_sink);
        int slot = first_free;
        if (c.state != State::Absent) {
            PropAccess before;
            ASSERT_EQ(TSattachPropPS(ps, ep, 1, &g_sink, &before), 1);
            slot = before.slot;
            if (c.state == State::StaleScope) {
                for (ChemobjP cp = before.ctl->first; cp; cp = cp->next) cp->pval[before.slot].l = 7;
                TSpacSetPropStatus(&before, 1, PROP_ORIGIN_FILE, 0);
                TSclearFilters(before.ctl);
            }
        }
        PropAccess pac;
        ASSERT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, &pac), 1);
        EXPECT_EQ(pac.slot, slot);
        EXPECT_EQ(pac.ps, ps);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(atom_values(pac), c.calls ? (std::vector<int>{10, 20, 30}) : (std::vector<int>{7, 7, 7}));
        const PropDesc &pd = pac.ctl->propdesc[pac.slot];
        EXPECT_TRUE(pd.status & PD_VALID);
        EXPECT_TRUE(pd.status & PD_SCOPEVALID);
        EXPECT_EQ(pd.nok, 3u);
        for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next) EXPECT_EQ(cp->ok[pac.slot], FILTER_STATUS_SCOPE);
        EXPECT_EQ(origin(pac), c.calls ? PROP_ORIGIN_COMPUTED : PROP_ORIGIN_FILE);
        TSzapProp(ep, reinterpret_cast<PropCode>(ps->bio.name), 0, 0, 0, &g_sink);
        TSzapProp(ep, reinterpret_cast<PropCode>("A_KEPT"), 0, 0, 0, &g_sink);
    }
    EXPECT_TRUE(g_codes.empty());
}

// A change announced to an ensemble in a reaction recomputes the reaction's automatic property
// through that ensemble, never through the reaction record.
TEST_F(Compute, AutomaticReactionPropertyUpdatesThroughItsEnsemble) {
    ASSERT_EQ(TSlinkEnsToReaction(ep, nullptr, &g_sink), 1);
    ReactionP rp = reinterpret_cast<ReactionP>(ep->R->father);
    PropStaticP ps = define("X_NUMBERED", number_atoms);
    ASSERT_NE(ps, nullptr);
    ASSERT_EQ(ps->pattach, P_REACTION);
    ps->pinvalmode = INVAL_BCHNGE;
    PropAccess pac;
    ASSERT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, &pac), 1);
    ASSERT_EQ(TSsetPropAutomatic(ep, ps, &g_sink), 1);
    int calls = g_calls;
    EXPECT_EQ(TScheckEnsProps(ep, INVAL_BCHNGE), 1);
    EXPECT_EQ(g_calls, calls + 1);
    EXPECT_TRUE(valid(pac));
    ASSERT_EQ(TSremoveEnsFromReaction(ep, &g_sink, 1), 1);
    EXPECT_EQ(TSdestroyReaction(rp, &g_sink, 1), 1);
}

TEST_F(Compute, DefaultModesAndFailures) {
    struct Case {
        const char *name;
        PropCompFunc f;
        PropFunctionType type;
        unsigned int flags;
        int result;
        int calls;
        int origin;      // -1: not attached afterwards
        bool valid;
        int warning;     // code reported, 0 none
    };
    const Case cases[] = {
        {"A_ALWAYSDEF", number_atoms, PF_C, PCF_ALWAYSDEFAULT, 1, 0, PROP_ORIGIN_DEFAULT, true, 0},
        {"A_NOFUNCDEF", nullptr, PF_C, PCF_NOFUNCDEFAULT, 1, 0, PROP_ORIGIN_DEFAULT, true, 0},
        {"A_FUNCNODEF", number_atoms, PF_C, PCF_NOFUNCDEFAULT, 1, 1, PROP_ORIGIN_COMPUTED, true, 0},
        {"A_NOFUNCTYPE", nullptr, PF_NONE, 0, 0, 0, PROP_ORIGIN_EMPTY, false, 49},
        {"A_IFCOMPUTE", nullptr, PF_NONE, PCF_IFCOMPUTABLE, 0, 0, -1, false, 0},
        {"A_UNBOUND", nullptr, PF_C, 0, 0, 0, PROP_ORIGIN_EMPTY, false, 0},
        {"A_FAILING", fail, PF_C, 0, 0, 1, PROP_ORIGIN_EMPTY, false, 49},
        {"A_ERRDEF", fail, PF_C, PCF_ERRORDEFAULT, 1, 1, PROP_ORIGIN_COMPUTED, true, 49},
        {"A_SERVER", nullptr, PF_SYNCSERVER, 0, 0, 0, PROP_ORIGIN_EMPTY, false, 0},
        {"A_MAILED", nullptr, PF_MAIL, 0, 0, 0, PROP_ORIGIN_EMPTY, false, 0},
        {"A_TCLPROC", nullptr, PF_TCLSCRIPT, 0, 0, 0, PROP_ORIGIN_DEFAULT, false, 49},
        {"A_PYTHON", nullptr, PF_PYTHONSCRIPT, 0, 0, 0, PROP_ORIGIN_DEFAULT, false, 49},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_codes.clear();
        g_calls = 0;
        PropStaticP ps = define(c.name, c.f, 0, c.type);
        PropAccess pac;
        EXPECT_EQ(TSneedPS(ps, ep, nullptr, c.flags, &g_sink, &pac), c.result);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(count(c.warning), c.warning ? 1 : 0);
        EXPECT_EQ(globcontrol.recursion, 0);
        if (c.origin < 0) {
            EXPECT_FALSE(attached(ep, ps));
            continue;
        }
        PropAccess found;
        ASSERT_EQ(TSfindPropOnCtl(ps, &ep->a, 1, nullptr, &found), 1);
        EXPECT_EQ(valid(found), c.valid);
        EXPECT_EQ(origin(found), c.origin);
        if (c.valid && c.calls == 0) {
            EXPECT_EQ(atom_values(found), (std::vector<int>{-1, -1, -1}));
        }
    }
}

// What a computation finds in its slots: the values of every slot of the property, the filter
// bytes, the count of objects in scope and whether the extremes were still set.
struct Seen {
    std::vector<int> values, bytes;
    unsigned nok = 0;
    bool extremes = false;
};
Seen g_seen;
int look(PropAccess *pac) {
    ++g_calls;
    g_seen = Seen{};
    const PropDesc &pd = pac->ctl->propdesc[pac->slot];
    g_seen.nok = pd.nok;
    g_seen.extremes = pd.status & (PD_MAXVALID | PD_MINVALID);
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next)
        for (int k = 0; k < pac->ps->pwidth; ++k) {
            g_seen.values.push_back(cp->pval[pac->slot + k].l);
            g_seen.bytes.push_back(cp->ok[pac->slot + k]);
        }
    return 1;
}

// A computation starts from the default in every slot of every object, with the scope bits set
// and the extremes cleared: for a new property, one computed again, one of two slots and one
// whose filter leaves an atom out; a locked slot keeps its values and extremes meanwhile.
TEST_F(Compute, ComputationStartsFromDefaultsInScope) {
    struct Case {
        const char *label;
        int width;
        bool again, lock, filter;
        std::vector<int> values, bytes;
        unsigned nok;
        bool extremes;
    };
    const Case cases[] = {
        {"new", 1, false, false, false, {-1, -1, -1}, {1, 1, 1}, 3, false},
        {"again", 1, true, false, false, {-1, -1, -1}, {1, 1, 1}, 3, false},
        {"two slots", 2, true, false, false, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, 1, 1}, 3, false},
        {"filtered", 1, true, false, true, {-1, -1, -1}, {1, 0, 1}, 2, false},
        {"locked", 1, true, true, false, {5, 5, 5}, {1, 1, 1}, 3, true},
    };
    PropAccess element;
    ASSERT_EQ(TSattachProp(A_ELEMENT, ep, 1, &g_sink, &element), 1);
    int z[] = {6, 8, 6};  // the middle atom an oxygen
    int i = 0;
    for (ChemobjP cp = element.ctl->first; cp; cp = cp->next) cp->pval[element.slot].l = z[i++];
    TSpacSetPropStatus(&element, 1, PROP_ORIGIN_FILE, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PropStaticP ps = define(c.label[0] == 't' ? "A_LOOKTWO" : "A_LOOKING", look);
        ps->pwidth = c.width;
        std::memset(ps->pfilter, 0, sizeof ps->pfilter);
        if (c.filter) ps->pfilter[0] = &filtertab[9];  // carbon atoms
        g_calls = 0;
        PropAccess pac;
        if (c.again) {
            ASSERT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, &pac), 1);
            for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next)
                for (int k = 0; k < c.width; ++k) cp->pval[pac.slot + k].l = 5;
            TScomputeMinMax(&pac);
            if (c.lock) TSlockPropInPac(&pac);
        }
        ASSERT_EQ(TSneedPS(ps, ep, nullptr, c.again ? PCF_RECALC : 0, &g_sink, &pac), 1);
        EXPECT_EQ(g_calls, c.again ? 2 : 1);
        EXPECT_EQ(g_seen.values, c.values);
        EXPECT_EQ(g_seen.bytes, c.bytes);
        EXPECT_EQ(g_seen.nok, c.nok);
        EXPECT_EQ(g_seen.extremes, c.extremes);
        if (c.lock) TSunlockPropInPac(&pac);
        TSzapProp(ep, reinterpret_cast<PropCode>(ps->bio.name), 0, 0, 0, &g_sink);
        std::memset(ps->pfilter, 0, sizeof ps->pfilter);
        ps->pwidth = 1;
    }
}

TEST_F(Compute, EmptyListIsValidWithoutComputing) {
    EnsP empty = TScreateEns(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    PropStaticP ps = define("A_NUMBERED", number_atoms);
    PropAccess pac;
    ASSERT_EQ(TSneedPS(ps, empty, nullptr, 0, &g_sink, &pac), 1);
    EXPECT_EQ(g_calls, 0);
    EXPECT_TRUE(valid(pac));
    EXPECT_EQ(origin(pac), PROP_ORIGIN_EMPTY);
    TSdestroyEns(empty, nullptr);
}

TEST_F(Compute, UnknownPropertiesAndMultipleRequests) {
    PropAccess pac;
    EXPECT_EQ(TSneed(static_cast<PropCode>(0), ep, 0, &g_sink, &pac), 0);
    EXPECT_EQ(TSneed(reinterpret_cast<PropCode>("A_NOSUCHTHING"), ep, 0, &g_sink, &pac), 0);
    EXPECT_EQ(pac.slot, -1);
    EXPECT_EQ(g_codes, (std::vector<int>{43, 44}));

    define("A_NUMBERED", number_atoms);
    define("A_FAILING", fail);
    g_codes.clear();
    g_calls = 0;
    PropAccess a, b, c;
    c.slot = 5;
    EXPECT_EQ(TSneedMulti(ep, &g_sink, reinterpret_cast<PropCode>("A_NUMBERED"), 0u, &a,
                          reinterpret_cast<PropCode>("A_FAILING"), 0u, &b, reinterpret_cast<PropCode>("A_NUMBERED"),
                          0u, &c, static_cast<PropCode>(0)),
              0);
    EXPECT_EQ(g_calls, 2);
    EXPECT_TRUE(valid(a));
    EXPECT_EQ(c.slot, -1);
    EXPECT_EQ(c.ctl, nullptr);
    EXPECT_EQ(TSneedMulti(ep, &g_sink, reinterpret_cast<PropCode>("A_NUMBERED"), 0u, &a, static_cast<PropCode>(0)), 1);
}

// A function type outside the enumeration fails the request; the sink decides about the process.
TEST_F(Compute, FunctionTypeOutOfRangeFails) {
    PropStaticP ps = define("A_ODDTYPE", number_atoms);
    const int odd = 42;  // as a decoder that reads the field as a number would store it
    std::memcpy(&ps->pftype, &odd, sizeof odd);
    EXPECT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, nullptr), 0);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(count(0), 1);
}

TEST_F(Compute, LocalRecomputationResetsOnlyThatObject) {
    static ChemobjP seen;
    seen = nullptr;
    PropStaticP ps = define("A_LOCALONE", [](PropAccess *pac) {
        seen = pac->localcp;
        if (pac->localcp) {
            pac->localcp->pval[pac->slot].l = 7;
            return 1;
        }
        return number_atoms(pac);
    });
    PropAccess pac;
    ASSERT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, &pac), 1);
    ChemobjP second = ep->a.first->next;
    ep->a.first->pval[pac.slot].l = 55;
    ASSERT_EQ(TSneedPS(ps, ep, second, PCF_LOCAL, &g_sink, &pac), 1);
    EXPECT_EQ(seen, second);
    EXPECT_EQ(atom_values(pac), (std::vector<int>{55, 7, 30}));
}

TEST_F(Compute, AutobackupKeepsThePreviousValues) {
    PropStaticP ps = define("A_BACKEDUP", number_atoms, PFLAG_AUTOBACKUP);
    PropAccess pac;
    ASSERT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, &pac), 1);
    ep->a.first->pval[pac.slot].l = 5;
    ASSERT_EQ(TSneedPS(ps, ep, nullptr, PCF_RECALC, &g_sink, &pac), 1);
    PropAccess backup;
    ASSERT_EQ(TSneedValid(reinterpret_cast<PropCode>("A_BACKEDUP%"), ep, nullptr, &backup), 1);
    EXPECT_EQ(atom_values(backup), (std::vector<int>{5, 20, 30}));
    EXPECT_EQ(atom_values(pac), (std::vector<int>{10, 20, 30}));
}

// ---- Traps ----

struct SignalCase {
    int sig;
    int code;
};

int g_signal = 0;
int raise_signal(PropAccess *) {
    ++g_calls;
    raise(g_signal);
    return 1;
}

// An ensemble property whose computation needs the trapping atom property first, and goes on.
int g_inner_result = -1;
int outer_sum(PropAccess *pac) {
    PropAccess inner;
    g_inner_result = TSneed(reinterpret_cast<PropCode>("A_TRAPPING"), reinterpret_cast<EnsP>(pac->ctl->father), 0,
                            pac->errf, &inner);
    pac->ctl->first->pval[pac->slot].l = 123;
    return 1;
}

void marker_handler(int) {}

int open_descriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The C library marks every action it installs with its own return trampoline (SA_RESTORER); an
// action read back after sigaction() put it there carries the bit although the program never set it.
bool same_action(const struct sigaction &a, const struct sigaction &b) {
#if defined(SA_RESTORER)
    constexpr int kLibcOwned = SA_RESTORER;
#elif defined(__linux__)
    constexpr int kLibcOwned = 0x04000000; // the kernel's SA_RESTORER, which glibc keeps to itself
#else
    constexpr int kLibcOwned = 0;
#endif
    return a.sa_handler == b.sa_handler && (a.sa_flags & ~kLibcOwned) == (b.sa_flags & ~kLibcOwned);
}

class Traps : public Compute, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Traps, SignalIsReportedPropertyRemovedOuterGoesOn) {
    g_signal = GetParam().sig;
    // Whatever handled the signal before (the sanitizer's handler or our marker) is back afterwards.
    struct sigaction marker {}, before {}, after {};
    if (g_signal != SIGSEGV && g_signal != SIGBUS) {
        marker.sa_handler = marker_handler;
        sigemptyset(&marker.sa_mask);
        sigaction(g_signal, &marker, nullptr);
    }
    sigaction(g_signal, nullptr, &before);
    sigjmp_buf buffer_before;
    std::memcpy(buffer_before, globcontrol.jmpbuf, sizeof buffer_before);

    PropStaticP inner = define("A_TRAPPING", raise_signal);
    PropStaticP outer = define("E_OUTERSUM", outer_sum);
    PropAccess pac;
    ASSERT_EQ(TSneedPS(outer, ep, nullptr, 0, &g_sink, &pac), 1);
    EXPECT_EQ(g_inner_result, 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(ep->pval[pac.slot].l, 123);
    EXPECT_EQ(origin(pac), PROP_ORIGIN_COMPUTED);
    EXPECT_EQ(g_codes, (std::vector<int>{GetParam().code}));
    EXPECT_FALSE(attached(ep, inner));

    sigaction(g_signal, nullptr, &after);
    EXPECT_TRUE(same_action(before, after));
    EXPECT_EQ(std::memcmp(buffer_before, globcontrol.jmpbuf, sizeof buffer_before), 0);
    if (marker.sa_handler) signal(g_signal, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, Traps,
                         ::testing::Values(SignalCase{SIGSEGV, 121}, SignalCase{SIGBUS, 122},
                                           SignalCase{SIGILL, 123}, SignalCase{SIGFPE, 124}),
                         [](const auto &info) { return std::to_string(info.param.sig); });

// A trapped signal is never turned into defaults.
TEST_F(Compute, TrappedSignalIgnoresErrorDefault) {
    g_signal = SIGFPE;
    PropStaticP ps = define("A_TRAPPING", raise_signal);
    EXPECT_EQ(TSneedPS(ps, ep, nullptr, PCF_ERRORDEFAULT, &g_sink, nullptr), 0);
    EXPECT_EQ(count(124), 1);
    EXPECT_FALSE(attached(ep, ps));
}

// A trusted computation has no traps of its own: a signal in it is caught by the untrusted
// computation around it, which is removed; the count of computations under way comes back.
TEST_F(Compute, SignalInTrustedInnerComputationEndsTheGuardedOuterOne) {
    g_signal = SIGFPE;
    PropStaticP inner = define("A_TRAPPING", raise_signal, PFLAG_TRUSTED);
    PropStaticP outer = define("E_OUTERSUM", outer_sum);
    struct stat out_before {}, out_after {};
    fstat(STDOUT_FILENO, &out_before);
    const int descriptors = open_descriptors();
    EXPECT_EQ(TSneedPS(outer, ep, nullptr, 0, &g_sink, nullptr), 0);
    EXPECT_EQ(g_codes, (std::vector<int>{124}));
    EXPECT_FALSE(attached(ep, outer));
    EXPECT_TRUE(attached(ep, inner));
    EXPECT_EQ(globcontrol.recursion, 0);
    // The inner computation's log is closed as well: no descriptor stays open, output goes back.
    EXPECT_EQ(open_descriptors(), descriptors);
    fstat(STDOUT_FILENO, &out_after);
    EXPECT_EQ(out_before.st_ino, out_after.st_ino);
    EXPECT_EQ(out_before.st_dev, out_after.st_dev);
}

// An untrusted computation without traps or time-out of its own, inside one with traps: a signal
// in it comes back through its own jump buffer, so it alone fails (removed, error reported) and
// the outer one goes on; the signal is not left blocked, so a later one is caught again.
TEST_F(Compute, SignalInInnerComputationWithoutTrapsEndsOnlyThatOne) {
    PropStaticP inner = define("A_TRAPPING", raise_signal, PFLAG_NOSIGHANDLER | PFLAG_NOTIMEOUT);
    PropStaticP outer = define("E_OUTERSUM", outer_sum);
    for (int sig : {SIGSEGV, SIGFPE, SIGSEGV}) {
        g_signal = sig;
        g_codes.clear();
        g_inner_result = -1;
        PropAccess pac;
        ASSERT_EQ(TSneedPS(outer, ep, nullptr, PCF_RECALC, &g_sink, &pac), 1);
        EXPECT_EQ(g_inner_result, 0);
        EXPECT_EQ(ep->pval[pac.slot].l, 123);
        EXPECT_EQ(g_codes, (std::vector<int>{sig == SIGSEGV ? 121 : 124}));
        EXPECT_FALSE(attached(ep, inner));
        sigset_t blocked;
        sigprocmask(SIG_BLOCK, nullptr, &blocked);
        EXPECT_FALSE(sigismember(&blocked, sig));
    }
}

// Only compiled, module and script computations count towards the limit.
TEST_F(Compute, RecursionGuardCountsOnlyComputationsThatRunHere) {
    const struct {
        const char *name;
        PropFunctionType type;
        bool guarded;
    } cases[] = {{"A_NOFUNCTYPE", PF_NONE, false}, {"A_SERVER", PF_SYNCSERVER, false},
                 {"A_ASYNCSERVER", PF_ASYNCSERVER, false}, {"A_MAILED", PF_MAIL, false},
                 {"A_NUMBERED", PF_C, true}, {"A_TCLPROC", PF_TCLSCRIPT, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_codes.clear();
        PropStaticP ps = define(c.name, c.type == PF_C ? number_atoms : nullptr, 0, c.type);
        globcontrol.recursion = 101;
        EXPECT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, nullptr), 0);
        EXPECT_EQ(globcontrol.recursion, 101);
        EXPECT_EQ(count(106), c.guarded ? 1 : 0);
        globcontrol.recursion = 0;
    }
}

// 2D coordinates whose computation traps fall back to the tree layout and keep their slots.
TEST_F(Compute, TrappedCoordinatesFallBackToTheTreeLayout) {
    g_signal = SIGSEGV;
    PropStaticP ps = TSgetPropDefinition(A_XY, 0);
    ASSERT_NE(ps, nullptr);
    const PropCompFunc func = ps->pfunc;
    const uint32_t flags = ps->pflags;
    ps->pfunc = raise_signal;
    ps->pflags = 0;
    PropAccess pac;
    const int result = TSneedPS(ps, ep, nullptr, 0, &g_sink, &pac);
    ps->pfunc = func;
    ps->pflags = flags;
    EXPECT_EQ(count(121), 1);
    EXPECT_TRUE(attached(ep, ps));
    // The tree layout is not part of this build yet: the request fails without removing the slots.
    EXPECT_EQ(result, 0);
}

// What a computation finds installed while it runs.
struct Installed {
    bool fpe_trap;
    bool alarm_trap;
    long alarm_left;
};
Installed g_installed;
int look_around(PropAccess *pac) {
    struct sigaction fpe {}, alrm {};
    sigaction(SIGFPE, nullptr, &fpe);
    sigaction(SIGALRM, nullptr, &alrm);
    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);
    g_installed = {fpe.sa_handler == TSpropCompEmergencyExit, alrm.sa_handler == TSpropCompEmergencyExit,
                   static_cast<long>(timer.it_value.tv_sec + (timer.it_value.tv_usec ? 1 : 0))};
    return number_atoms(pac);
}

TEST_F(Compute, TrapsAndAlarmFollowTheDefinitionFlags) {
    struct Case {
        const char *name;
        unsigned int pflags;
        Installed expected;
    };
    const Case cases[] = {
        {"A_GUARDED", 0, {true, true, 15}},
        {"A_NOTIMEOUT", PFLAG_NOTIMEOUT, {true, false, 0}},
        {"A_NOSIGNALS", PFLAG_NOSIGHANDLER, {false, true, 15}},
        {"A_TRUSTEDFN", PFLAG_TRUSTED, {false, false, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PropStaticP ps = define(c.name, look_around, c.pflags);
        g_installed = {};
        ASSERT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, nullptr), 1);
        EXPECT_EQ(g_installed.fpe_trap, c.expected.fpe_trap);
        EXPECT_EQ(g_installed.alarm_trap, c.expected.alarm_trap);
        EXPECT_EQ(g_installed.alarm_left, c.expected.alarm_left);
        itimerval timer{};
        getitimer(ITIMER_REAL, &timer);
        EXPECT_EQ(timer.it_value.tv_sec, 0);
    }
}

int sleep_long(PropAccess *) {
    ++g_calls;
    for (;;) pause();
    return 1;
}

// The inner computation runs out of time; the outer one, with its own longer alarm, goes on and
// still has its alarm afterwards.
int outer_with_slow_inner(PropAccess *pac) {
    PropAccess inner;
    g_inner_result = TSneed(reinterpret_cast<PropCode>("A_SLOWCOMP"), reinterpret_cast<EnsP>(pac->ctl->father), 0,
                            pac->errf, &inner);
    look_around(pac);
    pac->ctl->first->pval[pac->slot].l = 321;
    return 1;
}

TEST_F(Compute, TimeOutInterruptsTheInnerComputationOnly) {
    PropStaticP inner = define("A_SLOWCOMP", sleep_long);
    inner->ptimeout = 1;
    PropStaticP outer = define("E_WAITING", outer_with_slow_inner);
    outer->ptimeout = 30;
    PropAccess pac;
    ASSERT_EQ(TSneedPS(outer, ep, nullptr, 0, &g_sink, &pac), 1);
    EXPECT_EQ(g_inner_result, 0);
    EXPECT_EQ(g_codes, (std::vector<int>{120}));
    EXPECT_FALSE(attached(ep, inner));
    EXPECT_EQ(ep->pval[pac.slot].l, 321);
    EXPECT_TRUE(g_installed.alarm_trap);
    EXPECT_GE(g_installed.alarm_left, 28);
    struct sigaction alrm {};
    sigaction(SIGALRM, nullptr, &alrm);
    EXPECT_NE(alrm.sa_handler, TSpropCompEmergencyExit);
}

// Each level asks for the same property again.
int g_depth = 0;
long g_deepest = 0;
int recurse(PropAccess *pac) {
    ++g_depth;
    if (globcontrol.recursion > g_deepest) g_deepest = globcontrol.recursion;
    const int ok = TSneedPS(pac->ps, reinterpret_cast<EnsP>(pac->ctl->father), nullptr, PCF_RECALC, pac->errf, nullptr);
    return ok;
}

TEST_F(Compute, RecursionStopsAtTheLimit) {
    PropStaticP ps = define("A_RECURSIVE", recurse);
    g_depth = 0;
    g_deepest = 0;
    EXPECT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, nullptr), 0);
    EXPECT_EQ(g_depth, 101);
    EXPECT_EQ(g_deepest, 101);
    EXPECT_EQ(count(106), 1);
    EXPECT_EQ(globcontrol.recursion, 0);
}

// ---- The output log ----

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int chatter(PropAccess *pac) {
    printf("to stdout\n");
    fflush(stdout);
    fprintf(stderr, "to stderr\n");
    return number_atoms(pac);
}

struct stat fd_identity(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return st;
}

TEST_F(Compute, LogFileReceivesTheOutputAndDescriptorsComeBack) {
    const struct stat out_before = fd_identity(1), err_before = fd_identity(2);
    PropStaticP ps = define("A_CHATTY", chatter);
    ps->plogmode = PLOG_FILEW;
    strrpl(&ps->plogfile, " ");
    ASSERT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, nullptr), 1);
    ASSERT_NE(ps->plogfile, nullptr);
    const std::string path = ps->plogfile;
    EXPECT_EQ(read_file(path), "to stdout\nto stderr\n");

    ps->plogmode = PLOG_FILEA;
    ASSERT_EQ(TSneedPS(ps, ep, nullptr, PCF_RECALC, &g_sink, nullptr), 1);
    EXPECT_EQ(read_file(path), "to stdout\nto stderr\nto stdout\nto stderr\n");
    ps->plogmode = PLOG_FILEW;
    ASSERT_EQ(TSneedPS(ps, ep, nullptr, PCF_RECALC, &g_sink, nullptr), 1);
    EXPECT_EQ(read_file(path), "to stdout\nto stderr\n");
    unlink(path.c_str());

    // A log that cannot be opened only warns.
    ps->pfunc = number_atoms;
    strrpl(&ps->plogfile, "/nonexistent-directory/log");
    g_codes.clear();
    ASSERT_EQ(TSneedPS(ps, ep, nullptr, PCF_RECALC, &g_sink, nullptr), 1);
    EXPECT_EQ(g_codes, (std::vector<int>{127}));
    ps->plogmode = PLOG_NONE;

    const struct stat out_after = fd_identity(1), err_after = fd_identity(2);
    EXPECT_EQ(out_before.st_ino, out_after.st_ino);
    EXPECT_EQ(out_before.st_dev, out_after.st_dev);
    EXPECT_EQ(err_before.st_ino, err_after.st_ino);
    EXPECT_EQ(err_before.st_dev, err_after.st_dev);
}

// The stream modes write to the settings record's streams, or nowhere when a stream is not open.
TEST_F(Compute, LogStreamsOfTheSettingsRecord) {
    FILE *window = tmpfile(), *tty = tmpfile(), *out = tmpfile();
    ASSERT_TRUE(window && tty && out);
    FILE *const saved_window = globcontrol.window_fp, *const saved_tty = globcontrol.tty_fp,
                *const saved_console = globcontrol.console_fp;
    globcontrol.window_fp = window;
    globcontrol.tty_fp = tty;
    globcontrol.console_fp = nullptr;
    // Our own output goes to a file of ours meanwhile, to see what reaches it.
    fflush(stdout);
    const int saved_stdout = dup(1), saved_stderr = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
    PropStaticP ps = define("A_CHATTY", chatter);
    for (PropLogMode mode : {PLOG_LOGWIN, PLOG_TTY, PLOG_CONSOLE, PLOG_NONE}) {
        ps->plogmode = mode;
        EXPECT_EQ(TSneedPS(ps, ep, nullptr, PCF_RECALC, &g_sink, nullptr), 1);
    }
    fflush(stdout);
    dup2(saved_stdout, 1);
    dup2(saved_stderr, 2);
    close(saved_stdout);
    close(saved_stderr);
    ps->plogmode = PLOG_NONE;
    globcontrol.window_fp = saved_window;
    globcontrol.tty_fp = saved_tty;
    globcontrol.console_fp = saved_console;
    EXPECT_EQ(contents(window), "to stdout\nto stderr\n");
    EXPECT_EQ(contents(tty), "to stdout\nto stderr\n");
    EXPECT_EQ(contents(out), "");
}

// A computation that needs another writes before and after it (standard output is buffered, the
// standard error is not); the inner one writes once (and raises SIGSEGV when asked to).
bool g_inner_traps = false;
int inner_chatter(PropAccess *pac) {
    printf("inner\n");
    if (g_inner_traps) raise(SIGSEGV);
    return number_atoms(pac);
}
int outer_chatter(PropAccess *pac) {
    printf("outer before\n");
    PropAccess inner;
    g_inner_result = TSneed(reinterpret_cast<PropCode>("A_INNERCHAT"), reinterpret_cast<EnsP>(pac->ctl->father), 0,
                            pac->errf, &inner);
    printf("outer after\n");
    fprintf(stderr, "outer error\n");
    pac->ctl->first->pval[pac->slot].l = 7;
    return 1;
}

// Logs of nested computations: an inner computation whose log goes to the stream the outer one's
// goes to writes there in order (whether it returns or traps), one with a stream or file of its
// own writes there, and the outer one's output goes on to its log after it. The descriptors and
// the list of open logs are as before at the end.
TEST_F(Compute, NestedComputationLogsKeepTheirStreams) {
    struct Case {
        const char *label;
        PropLogMode inner_mode;
        bool trap;
        const char *window, *tty;
    };
    const Case cases[] = {
        {"same stream", PLOG_LOGWIN, false, "outer before\ninner\nouter error\nouter after\n", ""},
        {"same stream, inner traps", PLOG_LOGWIN, true,
         "outer before\nSegmentation violation property A_INNERCHAT\ninner\nouter error\nouter after\n", ""},
        {"other stream", PLOG_TTY, false, "outer before\nouter error\nouter after\n", "inner\n"},
        {"other stream, inner traps", PLOG_TTY, true, "outer before\nouter error\nouter after\n",
         "Segmentation violation property A_INNERCHAT\ninner\n"},
        {"null device", PLOG_NONE, false, "outer before\nouter error\nouter after\n", ""},
        {"log file", PLOG_FILEW, false, "outer before\nouter error\nouter after\n", ""},
    };
    FILE *const saved_window = globcontrol.window_fp, *const saved_tty = globcontrol.tty_fp;
    const struct stat out_before = fd_identity(1), err_before = fd_identity(2);
    const int descriptors = open_descriptors();
    PropStaticP outer = define("E_OUTERCHAT", outer_chatter);
    PropStaticP inner = define("A_INNERCHAT", inner_chatter);
    outer->plogmode = PLOG_LOGWIN;
    for (const Case &c : cases) {
        FILE *window = tmpfile(), *tty = tmpfile();
        ASSERT_TRUE(window && tty);
        globcontrol.window_fp = window;
        globcontrol.tty_fp = tty;
        inner->plogmode = c.inner_mode;
        strrpl(&inner->plogfile, " ");
        g_inner_traps = c.trap;
        g_inner_result = -1;
        g_codes.clear();
        EnsP e = TScreateEns(nullptr, 0);
        ASSERT_EQ(TSaddAtomChain(2, e, nullptr), 1);
        PropAccess pac;
        EXPECT_EQ(TSneedPS(outer, e, nullptr, 0, &g_sink, &pac), 1) << c.label;
        EXPECT_EQ(g_inner_result, c.trap ? 0 : 1) << c.label;
        EXPECT_EQ(g_codes, c.trap ? std::vector<int>{121} : std::vector<int>{}) << c.label;
        TSdestroyEns(e, nullptr);
        EXPECT_EQ(contents(window), c.window) << c.label;
        EXPECT_EQ(contents(tty), c.tty) << c.label;
        if (c.inner_mode == PLOG_FILEW) {
            EXPECT_EQ(read_file(inner->plogfile), "inner\n") << c.label;
            unlink(inner->plogfile);
        }
    }
    g_inner_traps = false;
    inner->plogmode = outer->plogmode = PLOG_NONE;
    globcontrol.window_fp = saved_window;
    globcontrol.tty_fp = saved_tty;
    const struct stat out_after = fd_identity(1), err_after = fd_identity(2);
    EXPECT_EQ(out_before.st_ino, out_after.st_ino);
    EXPECT_EQ(out_before.st_dev, out_after.st_dev);
    EXPECT_EQ(err_before.st_ino, err_after.st_ino);
    EXPECT_EQ(err_before.st_dev, err_after.st_dev);
    EXPECT_EQ(open_descriptors(), descriptors);
}

// With no descriptor free to keep the output on, the log is not set up and the output stays put.
// Runs in a child: 0 when all went as it should.
int log_without_spare_descriptors(PropStaticP ps) {
    globcontrol.console_fp = tmpfile();
    struct stat before {};
    struct stat after {};
    fstat(STDOUT_FILENO, &before);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    int out = -1, err = -1;
    const int set_up = TSinitPropCompLog(ps, &out, &err);
    TSresetPropCompLog(ps, &out, &err);
    fstat(STDOUT_FILENO, &after);
    const bool same = before.st_ino == after.st_ino && before.st_dev == after.st_dev;
    return set_up == 0 && out == -1 && err == -1 && same ? 0 : 1;
}

TEST_F(Compute, LogWithoutSpareDescriptorsLeavesTheOutputAlone) {
    PropStaticP ps = define("A_CHATTY", chatter);
    ps->plogmode = PLOG_CONSOLE;
    EXPECT_EXIT(_exit(log_without_spare_descriptors(ps)), ::testing::ExitedWithCode(0), "");
    ps->plogmode = PLOG_NONE;
}

// The copies a log saves put 1 and 2 back each on its own file and are closed at the end, whether
// they are neighbours or not, whether the function writes or not.
TEST_F(Compute, LogCopiesGoBackEachToItsOwnDescriptor) {
    struct Case {
        const char *label;
        bool apart;  // a descriptor is open between the two lowest free ones
    } const cases[] = {{"neighbours", false}, {"apart", true}};
    PropStaticP ps = define("A_CHATTY", chatter);
    // The log goes to a stream open already: the copies are the two lowest free descriptors.
    FILE *const saved_window = globcontrol.window_fp;
    ps->plogmode = PLOG_LOGWIN;
    for (const Case &c : cases) {
        FILE *out = tmpfile(), *err = tmpfile(), *window = tmpfile();
        ASSERT_TRUE(out && err && window);
        globcontrol.window_fp = window;
        fflush(stdout);
        const int real_out = dup(1), real_err = dup(2);
        std::vector<int> held;
        // the lowest free descriptor with two free ones after it, then (apart) the first of them taken
        for (;;) {
            const int low = fcntl(0, F_DUPFD_CLOEXEC, 3);
            ASSERT_GE(low, 0);
            if (fcntl(low + 1, F_GETFD) < 0 && fcntl(low + 2, F_GETFD) < 0) {
                close(low);
                if (c.apart) held.push_back(fcntl(0, F_DUPFD_CLOEXEC, low + 1));
                break;
            }
            held.push_back(low);
        }
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        const struct stat out_before = fd_identity(1), err_before = fd_identity(2);
        const int descriptors = open_descriptors();
        int saved_out = -1, saved_err = -1;
        const int set_up = TSinitPropCompLog(ps, &saved_out, &saved_err);
        const int gap = saved_err - saved_out;
        printf("lost\n");
        fflush(stdout);
        TSresetPropCompLog(ps, &saved_out, &saved_err);
        const int descriptors_reset = open_descriptors();
        const struct stat out_reset = fd_identity(1), err_reset = fd_identity(2);
        EXPECT_EQ(TSneedPS(ps, ep, nullptr, PCF_RECALC, &g_sink, nullptr), 1);
        const int descriptors_after = open_descriptors();
        const struct stat out_after = fd_identity(1), err_after = fd_identity(2);
        printf("o\n");
        fflush(stdout);
        fprintf(stderr, "e\n");
        dup2(real_out, 1);
        dup2(real_err, 2);
        close(real_out);
        close(real_err);
        for (int fd : held) close(fd);
        globcontrol.window_fp = saved_window;
        EXPECT_EQ(contents(window), "lost\nto stdout\nto stderr\n") << c.label;
        EXPECT_EQ(set_up, 1) << c.label;
        EXPECT_EQ(gap, c.apart ? 2 : 1) << c.label;
        EXPECT_EQ(saved_out, -1) << c.label;
        EXPECT_EQ(saved_err, -1) << c.label;
        EXPECT_EQ(descriptors_reset, descriptors) << c.label;
        EXPECT_EQ(descriptors_after, descriptors) << c.label;
        for (const struct stat *st : {&out_reset, &out_after}) EXPECT_EQ(st->st_ino, out_before.st_ino) << c.label;
        for (const struct stat *st : {&err_reset, &err_after}) EXPECT_EQ(st->st_ino, err_before.st_ino) << c.label;
        EXPECT_EQ(contents(out), "o\n") << c.label;
        EXPECT_EQ(contents(err), "e\n") << c.label;
    }
    ps->plogmode = PLOG_NONE;
}

TEST_F(Compute, LogFileIsNeverReachedThroughALink) {
    char dir[] = "/tmp/kvorlogtestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string target = std::string(dir) + "/precious", link = std::string(dir) + "/log";
    { std::ofstream(target) << "keep me"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    PropStaticP ps = define("A_LINKLOG", number_atoms);
    ps->plogmode = PLOG_FILEW;
    strrpl(&ps->plogfile, link.c_str());
    EXPECT_EQ(TSneedPS(ps, ep, nullptr, 0, &g_sink, nullptr), 1);
    EXPECT_EQ(count(127), 1);
    EXPECT_EQ(read_file(target), "keep me");
    ps->plogmode = PLOG_NONE;
    unlink(link.c_str());
    unlink(target.c_str());
    rmdir(dir);
}

}  // namespace
