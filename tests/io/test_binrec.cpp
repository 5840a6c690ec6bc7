// The native binary record: files of ensembles written and read back identical (in this process
// and through a pipe into a second one), the wire layout of its parts, the read paths of filter
// bytes, synthetic value types, and damaged records that must fail cleanly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "io/binrec_fixture.h"

using namespace binrec_test;

namespace {

// Exercises the binary record codec at three depths: whole files through writeFile and readOne,
// single parts through encoded and decoded on XDR memory streams, and altered byte strings that
// framed turns back into records. A typical test builds an ensemble with the fixture, encodes it,
// decodes it into a second one and expects difference to return an empty string; the layout tests
// compare with bytes spelled out by words. The registry is set up once, before the first test
// runs. Property definitions belong to the process and not to an ensemble, so a change made to one
// reaches the ensembles that use it.
struct Env : ::testing::Environment {
    void SetUp() override { initRegistry(); }
};
// GoogleTest takes ownership of the environment and deletes it. The variable exists so that the
// registration runs during static initialisation, before the tests start.
const auto *const env = ::testing::AddGlobalTestEnvironment(new Env);

// Sole owner of an ensemble. Copying is deleted because two owners would destroy the same ensemble
// twice. The conversion to EnsP lends the pointer to library calls and lets writeFile take a plain
// list such as {full, small}; a null pointer, as after a failed read, is skipped on destruction.
struct Owned {
    EnsP ep;
    explicit Owned(EnsP e = nullptr) : ep(e) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() {
        if (ep) TSdestroyEns(ep, nullptr);
    }
    EnsP operator->() const { return ep; }
    operator EnsP() const { return ep; }
};

/* Writes the ensembles as records of one binary file and returns its bytes. */
std::string writeFile(const std::vector<EnsP> &ens) {
    // One failed record turns the whole result into an empty string, even if earlier ones were
    // written, so callers test for empty before they look at the bytes.
    BinFile f(tmpfile());
    for (EnsP ep : ens)
        if (!TSwriteBinaryFile(f.get(), nullptr, nullptr, reinterpret_cast<ChemobjP>(ep))) return "";
    return slurp(f->fp);
}

/* Reads one record of the file into a new ensemble (none on failure, the ensemble destroyed). */
EnsP readOne(BinFile &f, ErrorFuncP errf = nullptr, unsigned rflags = 0) {
    // The reader fills an ensemble supplied by the caller. On failure that ensemble is still ours,
    // and without the destroy call below it would leak for each damaged record.
    EnsP ep = TScreateEns(nullptr, 0);
    ReadHint rh{};
    rh.rflags = rflags;
    if (!TSreadBinaryFile(f.get(), errf, &rh, ep)) {
        TSdestroyEns(ep, nullptr);
        return nullptr;
    }
    return ep;
}

/* The bytes XDR gives for a list of 32-bit words. */
std::string words(std::initializer_list<uint32_t> ws) {
    std::string out;
    // High byte first, whatever the byte order of the machine: 15 becomes 00 00 00 0f. Shifting,
    // rather than copying memory, is what makes the expected bytes portable.
    for (uint32_t w : ws) {
        char b[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                     static_cast<char>(w)};
        out.append(b, 4);
    }
    return out;
}

/* What a routine writes into a memory stream. */
std::string encoded(const std::function<int(XDR *)> &writer) {
    // The buffer holds 1 MiB, and a memory stream refuses to write past its end. A writer that
    // returns 0 yields "!", which real output cannot equal, as XDR pads its items to four bytes.
    // An empty string is therefore a success that wrote nothing.
    std::vector<char> buf(1 << 20);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    std::string out = writer(&x) ? std::string(buf.data(), xdr_getpos(&x)) : std::string("!");
    xdr_destroy(&x);
    return out;
}

/* Runs a reader over the bytes of a memory stream. */
int decoded(const std::string &bytes, const std::function<int(XDR *)> &reader) {
    // xdrmem_create wants a writable buffer while the input is const, hence the copy. The stream
    // knows its length, so a shortened string makes the reader fail instead of running past the
    // end.
    std::string copy = bytes;
    XDR x;
    xdrmem_create(&x, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
    int r = reader(&x);
    xdr_destroy(&x);
    return r;
}

/* One record mark and fragment around a payload. */
std::string framed(const std::string &payload) {
    // In XDR record marking the top bit says that this is the last fragment and the other 31 bits
    // give its length. The magic alone takes 4 + 16 = 20 bytes, so its mark is 0x80000014. Since
    // the length is computed from the payload, an altered payload still gets a matching mark.
    return words({0x80000000u | static_cast<uint32_t>(payload.size())}) + payload;
}

std::string skippedTypes(const std::vector<int> &skipped) {
    std::string s;
    for (int t : skipped) s += std::string(" ") + pvtab[t].official;
    return s;
}

}  // namespace

TEST(BinaryFile, EnsemblesRoundTripInThisProcess) {
    std::vector<int> skipped;
    Owned full(buildFull(&skipped)), small(buildSmall(3));
    if (!skipped.empty()) std::cout << "value types without codec in this build:" << skippedTypes(skipped) << "\n";
    std::string bytes = writeFile({full, small});
    ASSERT_FALSE(bytes.empty());
    // Four bytes of record mark and four of string length come before the text, which puts the
    // magic at offset 8.
    EXPECT_EQ(bytes.substr(8, 10), std::string("\x07\x17\x03ShitL1A", 10));

    BinFile in(fileWith(bytes));
    EXPECT_EQ(TScheckBinaryFile(in.get()), 1);
    EXPECT_EQ(in->coding, FILE_BINARY);
    rewind(in->fp); /* the file layer puts the input back after a check */
    // Variables in one declaration are initialised from left to right, so first gets record 1 and
    // second gets record 2. As arguments of one function call, the two reads would have no fixed
    // order.
    Owned first(readOne(in)), second(readOne(in));
    ASSERT_NE(first.ep, nullptr);
    ASSERT_NE(second.ep, nullptr);
    EXPECT_EQ(difference(full, first), "");
    EXPECT_EQ(difference(small, second), "");
    /* The write added a history entry to the record and took it off the source again. */
    auto historyCount = [](EnsP ep) {
        // Entries are counted by the length of the "program" vector inside the compound value. An
        // ensemble without the property, without fields or without that field counts as 0, so the
        // comparison below also works for a source that has no history yet.
        PropAccess h;
        TSinitPac(&h, nullptr);
        if (!TSgetPropertyAccess((PropCode)E_HISTORY, &ep->e, nullptr, &h) || h.slot < 0) return 0;
        int f = TSgetNamedFieldIndex(h.ps, "program");
        const PropValue &v = ep->pval[h.slot];
        return v.c.fields && f >= 0 ? (int)v.c.fields[f].zv.size : 0;
    };
    EXPECT_EQ(historyCount(first.ep), historyCount(full.ep) + 1);
    /* Compound and embedded-structure values come back as values of their own. */
    PropAccess cpd, emb;
    TSinitPac(&cpd, nullptr);
    TSinitPac(&emb, nullptr);
    ASSERT_TRUE(TSfindPropOnCtl(define("A_BR_P_COMPOUND", P_COMPOUND), &first->a, 1, nullptr, &cpd));
    ASSERT_TRUE(TSfindPropOnCtl(define("A_BR_P_STRUCTURE", P_STRUCTURE), &first->a, 1, nullptr, &emb));
    // The second atom is inspected because its expected contents, "field 1" and 1, differ from
    // zeroed memory; a value that was never filled in would not pass.
    ChemobjP atom = first->a.first->next;
    EXPECT_EQ(atom->pval[cpd.slot].c.info, TSgetPropDefinition(reinterpret_cast<PropCode>("E_BR_LAYOUT"), 0));
    EXPECT_STREQ(atom->pval[cpd.slot].c.fields[0].s, "field 1");
    EXPECT_EQ(atom->pval[cpd.slot].c.fields[1].l, 1);
    ASSERT_NE(atom->pval[emb.slot].ep, nullptr);
    EXPECT_EQ(atom->pval[emb.slot].ep->a.n, 3u);
    // The counter names the record that comes next: two have been read, so it stands at 3.
    EXPECT_EQ(in->status.rc, 3u);
    EXPECT_EQ(in->status.eor, EOR_MOL);

    Recorder rec;
    // Skipping at the end of the data reports code 26, whereas a read at the same place fails
    // without any code. Damaged records report 73, so a caller of the reader can tell the end from
    // damage by whether something was reported.
    EXPECT_EQ(TSskipBinaryFile(in.get(), rec.sink(), 1, 0), 0);
    EXPECT_TRUE(rec.has(26));
    EXPECT_TRUE(in->status.eof);
    Recorder end;
    EXPECT_EQ(readOne(in, end.sink()), nullptr);
    EXPECT_TRUE(end.codes.empty()) << "the end of the data is no error";
}

TEST(BinaryFile, EnsembleRoundTripsThroughAPipeIntoASecondProcess) {
    Owned full(buildFull());
    /* Writing brings the filter bytes up to date; the second process compares with that state. */
    ASSERT_FALSE(writeFile({full}).empty());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // fork copies unwritten stdio buffers as well. Flushing first keeps pending text from existing
    // in both processes and appearing twice.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As long as the child held a write end itself, it would never see the end of the pipe,
        // and a read waiting for more bytes could hang.
        close(fds[1]);
        BinFile in(fdopen(fds[0], "r"));
        EnsP copy = readOne(in);
        // The child has its own copy of full from the fork, so it can compare without a second
        // channel. The outcome goes back as exit status, 0 for equal and 3 for different or
        // unreadable, and the details go to stderr.
        std::string diff = copy ? difference(full, copy) : std::string("not read");
        if (!diff.empty()) fprintf(stderr, "%s", diff.c_str());
        int status = diff.empty() ? 0 : 3;
        if (copy) TSdestroyEns(copy, nullptr);
        // _exit leaves without running destructors and exit handlers, which belong to the parent's
        // test run; returning from here would let the child carry on with the remaining tests.
        _exit(status);
    }
    close(fds[0]);
    {
        // The writer's scope ends before the wait below. If part of the record were still held in
        // a buffer here, the child would wait for it while the parent waited for the child.
        BinFile out(fdopen(fds[1], "w"));
        EXPECT_EQ(TSwriteBinaryFile(out.get(), nullptr, nullptr, reinterpret_cast<ChemobjP>(full.ep)), 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only after a normal exit, so a child ended by a signal has to
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process read a different ensemble";
}

TEST(BinaryFile, OnlyBasicReadsSectionOneOfEachRecord) {
    Owned a(buildFull()), b(buildFull());
    // Two records are needed to see the skipping: stopping after section 1 leaves section 2 of the
    // first record unread, and the second pass succeeds only if the reader moves on to the next
    // record mark.
    BinFile in(fileWith(writeFile({a, b})));
    for (int i = 0; i < 2; ++i) {
        Owned copy(readOne(in, nullptr, READFLAG_ONLYBASIC));
        ASSERT_NE(copy.ep, nullptr) << "record " << i;
        EXPECT_EQ(copy->a.n, 10u);
        // A_LABEL travels in section 1 and A_BR_P_INT in section 2, so the first must have a slot
        // and the second must give a negative index.
        EXPECT_GE(TSfindControlPropSlot(TSgetPropDefinition(A_LABEL, 0), &copy->a, 1, 0), 0);
        EXPECT_LT(TSfindControlPropSlot(define("A_BR_P_INT", P_INT), &copy->a, 1, 0), 0);
    }
}

TEST(BinaryFile, FullTransferEncodesDecodesAndFrees) {
    Owned full(buildFull());
    // xdr_fullens takes the address of a pointer, which it sets when decoding and clears when
    // freeing. A separate variable is passed so that the one held by the owner cannot change.
    EnsP src = full.ep;
    std::string bytes = encoded([&](XDR *x) { return xdr_fullens(x, &src); });
    ASSERT_NE(bytes, "!");
    EnsP copy = nullptr;
    ASSERT_EQ(decoded(bytes, [&](XDR *x) { return xdr_fullens(x, &copy); }), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(difference(full, copy), "");
    XDR x;
    // In free mode no bytes are transferred, so the stream needs no buffer. The same routine then
    // destroys the ensemble and sets the pointer to null.
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    EXPECT_EQ(xdr_fullens(&x, &copy), 1);
    EXPECT_EQ(copy, nullptr);
    /* A cut transfer fails and leaves no ensemble. */
    EnsP cut = reinterpret_cast<EnsP>(1);
    // The pointer starts as a non-null dummy, so finding null afterwards proves that the failing
    // routine cleared it. Had it been left alone, a caller might try to destroy it.
    EXPECT_EQ(decoded(bytes.substr(0, bytes.size() / 2), [&](XDR *xx) { return xdr_fullens(xx, &cut); }), 0);
    EXPECT_EQ(cut, nullptr);
}

TEST(BinaryLayout, ConnectivityOfAnEnsembleWithoutBondsRingsOrLists) {
    Owned ep(TScreateEns(nullptr, 0));
    ASSERT_EQ(TSaddAtomChain(3, ep, nullptr), 1);
    ASSERT_EQ(TScreateMoleculeChain(2, ep, nullptr), 1);
    ep->m.status.setup = 1;
    // Six words of counts and flags come first, beginning with 3 atoms, 0 bonds and 2 molecules.
    // As there are no bonds to list, the seventh word follows at once, 28 bytes in all.
    EXPECT_EQ(encoded([&](XDR *x) { return TSwriteBinConnectivity(x, ep); }), words({3, 0, 2, 0, 0, 1, 0}));
}

TEST(BinaryLayout, MagicAndSectionMarks) {
    EXPECT_EQ(encoded(TSwriteBinMagic), words({15}) + std::string("\x07\x17\x03ShitL1A:1.0\n\0", 16));
    EXPECT_EQ(decoded(encoded(TSwriteBinMagic), TSreadBinMagic), 1);
    EXPECT_EQ(decoded(words({15}) + std::string("\x07\x17\x03ShitL1B:1.0\n\0", 16), TSreadBinMagic), 0);
    Owned ep(TScreateEns(nullptr, 0));
    // A section without properties consists of its end mark alone: a string of length 1 that holds
    // the section number, padded to four bytes. It stands where a slot name would, which is how
    // the slot reader recognises it.
    EXPECT_EQ(encoded([&](XDR *x) { return TSwriteBinProperties(x, ep, 2, 1, nullptr); }),
              words({1}) + std::string("\x02\0\0\0", 4));
    EXPECT_EQ(decoded(words({1}) + std::string("\x01\0\0\0", 4), [&](XDR *x) { return TSreadBinPropSlot(x, ep, nullptr); }),
              BINREC_END_OF_BASIC);
    // An empty name ends the record, while the one-character name above ends the basic section;
    // the two results let the caller go on or stop.
    EXPECT_EQ(decoded(words({0}), [&](XDR *x) { return TSreadBinPropSlot(x, ep, nullptr); }), BINREC_END_OF_RECORD);
}

TEST(BinaryLayout, StatusWordBits) {
    struct Case {
        uint32_t status, wire;
    } cases[] = {
        {PD_VALID, 0x80000000u},
        {PD_MAXVALID | PD_MINVALID | PD_SCOPEVALID, 0x70000000u},
        {PD_NONDEFVALID | PD_XFILTERVALID, 0x0a000000u},
        {PD_VALID | (5u << PD_ORIGIN_SHIFT), 0x81400000u},  // origin 5, nonmagicvalid clear
        {(4u << PD_WMODE_SHIFT) | PD_AUTOUPD, 0x00120000u},
        {31u << PD_NTHOFSET_SHIFT, 0x0001f000u},
    };
    for (const Case &c : cases) {
        // These flags describe the state inside one process. They are added to each case, yet the
        // expected word has no trace of them, and the value read back equals the case without
        // them. Origin 5 as an example: shifted by 22 bits it is 0x01400000, and with the valid
        // bit the word is 0x81400000.
        uint32_t s = c.status | PD_LOCKED | PD_TAINTED | PD_FILEWRITE | PD_MARK | PD_RPCWRITE_MASK;
        EXPECT_EQ(encoded([&](XDR *x) { return xdr_status(x, &s); }), words({c.wire})) << std::hex << c.status;
        // Starting from all ones shows that the reader replaces the whole word; bits that it
        // merely left alone would survive and break the comparison.
        uint32_t back = 0xffffffffu;
        EXPECT_EQ(decoded(words({c.wire}), [&](XDR *x) { return xdr_status(x, &back); }), 1);
        EXPECT_EQ(back, c.status);
    }
}

TEST(BinaryLayout, EnvironmentLevels) {
    // Initialising first gives the untouched fields their empty state. Strings and bounds come
    // from strdup and calloc because TSfreePropEnvironment releases them; returning the struct
    // copies the pointers, and the case in the table becomes the one that is freed.
    auto make = [](std::function<void(PropEnvironment &)> set) {
        PropEnvironment e;
        TSinitPropEnvironment(&e);
        set(e);
        return e;
    };
    auto dim = [](int n, bool bounds) {
        auto *d = static_cast<Dimensionality *>(calloc(1, sizeof(Dimensionality)));
        d->ndim = n;
        d->unit = strdup("nm");
        if (bounds) {
            d->lowbounds = static_cast<double *>(calloc(static_cast<size_t>(n), sizeof(double)));
            d->highbounds = static_cast<double *>(calloc(static_cast<size_t>(n), sizeof(double)));
            // For n = 3 the low bounds are 0, -1, -2 and the high bounds 0.5, 1.5, 2.5, so swapped
            // or shifted entries would show.
            for (int i = 0; i < n; ++i) d->lowbounds[i] = -i, d->highbounds[i] = i + 0.5;
        }
        return d;
    };
    struct Case {
        const char *what;
        PropEnvironment env;
        int level;
    } cases[] = {
        {"empty", make([](PropEnvironment &) {}), 0},
        {"runtime only", make([](PropEnvironment &e) { e.runtime = 12; }), 1},
        {"blank parameters", make([](PropEnvironment &e) { e.parameters = strdup(" \t\n"); }), 0},
        {"method", make([](PropEnvironment &e) { e.method = strdup("am1"); }), 2},
        {"flags", make([](PropEnvironment &e) { e.flags = 4; }), 2},
        {"dimension", make([&](PropEnvironment &e) { e.dim = dim(2, false); }), 3},
        {"bounds", make([&](PropEnvironment &e) { e.dim = dim(3, true); e.comments = strdup("c"); }), 4},
    };
    for (Case &c : cases) {
        std::string bytes = encoded([&](XDR *x) { return xdr_propenv(x, &c.env); });
        ASSERT_GE(bytes.size(), 4u) << c.what;
        // The first word is the level, which says how much follows: 0 for nothing, 1 for the
        // runtime alone, 2 once a method or flags are set, 3 with a dimension and 4 when it has
        // bounds. Parameters made of white space count as absent.
        EXPECT_EQ(bytes.substr(0, 4), words({static_cast<uint32_t>(c.level)})) << c.what;
        PropEnvironment back;
        TSinitPropEnvironment(&back);
        back.method = strdup("old, released on reading");
        EXPECT_EQ(decoded(bytes, [&](XDR *x) { return xdr_propenv(x, &back); }), 1) << c.what;
        // Encoding the result again compares all transferred fields at once. In the empty case it
        // also shows that the old method is gone, since a leftover would raise the level from 0 to
        // 2.
        EXPECT_EQ(encoded([&](XDR *x) { return xdr_propenv(x, &back); }), bytes) << c.what;
        TSfreePropEnvironment(&back);
        TSfreePropEnvironment(&c.env);
    }
    /* Bounds of another length than the dimension count are not taken. */
    std::string bad = words({4, 0}) + words({0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu}) +
                      words({0, 0, 2, 0xffffffffu, 1, 0, 0, 0, 0});
    PropEnvironment back;
    TSinitPropEnvironment(&back);
    // The bytes announce 2 dimensions and then a bounds list of length 1. If this were accepted, a
    // loop over the dimension count would read beyond the list.
    EXPECT_EQ(decoded(bad, [&](XDR *x) { return xdr_propenv(x, &back); }), 0);
    TSfreePropEnvironment(&back);
}

// The filter byte of each object decides what is read, for a plain and an owning value type; read
// again into the same ensemble (the slot taken over), the values are replaced, none leaked.
TEST(BinarySlots, FilterBytesDecideWhatIsRead) {
    // The wanted values stand in atom order. Each atom gets its own number, 100 to 103, before
    // writing, but only the fourth travels: the others come back as default, magic value and
    // nothing. An empty text in the list stands for a null pointer as well.
    struct Case {
        const char *name;
        int type;
        const char *def, *magic;
        std::vector<std::string> want;
    } cases[] = {
        {"A_BR_FILTERED", P_INT, "7", "9", {"7", "9", "0", "103"}},
        {"A_BR_FILTERED_TEXT", P_STRING, "dflt", "mgc", {"dflt", "mgc", "", "103"}},
    };
    const FilterStatus bytes[] = {
        FILTER_STATUS_SCOPE,                                                  // default: nothing written
        FILTER_STATUS_SCOPE | FILTER_STATUS_NONDEF,                           // magic value
        FILTER_STATUS_NONDEF,                                                 // out of scope: freed
        FILTER_STATUS_SCOPE | FILTER_STATUS_NONDEF | FILTER_STATUS_NONMAGIC,  // value travels
    };
    for (const Case &c : cases) {
        PropStaticP ps = define(c.name, c.type, c.def, c.magic);
        // One atom for each filter byte: the loop indexes bytes by atom, so the table and the atom
        // count have to change together.
        Owned ep(buildSmall(4));
        PropAccess pac = fill(ep, ps);
        int i = 0;
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next, ++i) {
            cp->ok[pac.slot] = bytes[i];
            if (c.type == P_STRING) {
                // fill has already put a string of its own here, which must be released before it
                // is replaced.
                free(cp->pval[pac.slot].s);
                cp->pval[pac.slot].s = strdup(std::to_string(100 + i).c_str());
            } else {
                cp->pval[pac.slot].l = 100 + i;
            }
        }
        Owned copy(TScreateEns(nullptr, 0));
        std::string rec = encoded([&](XDR *x) {
            return TSwriteBinConnectivity(x, ep) && TSwriteBinProperties(x, ep, 2, 1, nullptr);
        });
        // Section 2 without the connectivity, used for the second read: the atoms exist by then,
        // and only their values are to be read again.
        std::string props = encoded([&](XDR *x) { return TSwriteBinProperties(x, ep, 2, 1, nullptr); });
        ASSERT_NE(rec, "!");
        // The connectivity comes first because it creates the atoms that receive the property
        // values.
        ASSERT_EQ(decoded(rec, [&](XDR *x) {
                      return TSreadBinConnectivity(x, copy, nullptr) && TSreadBinProps(x, copy, 0, nullptr) == 1;
                  }),
                  1);
        for (int pass = 0; pass < 2; ++pass) {
            int slot = TSfindControlPropSlot(ps, &copy->a, 1, 0);
            ASSERT_GE(slot, 0);
            std::vector<std::string> got;
            i = 0;
            for (ChemobjP cp = copy->a.first; cp; cp = cp->next, ++i) {
                const PropValue &v = cp->pval[slot];
                got.push_back(c.type == P_STRING ? (v.s ? v.s : "") : std::to_string(v.l));
                EXPECT_EQ(cp->ok[slot], bytes[i]);
            }
            EXPECT_EQ(got, c.want) << c.name << " pass " << pass;
            // The second read comes after the checks of pass 0, so pass 1 inspects what a repeated
            // read left behind.
            if (pass == 0)
                ASSERT_EQ(decoded(props, [&](XDR *x) { return TSreadBinProps(x, copy, 0, nullptr) == 1; }), 1);
        }
    }
}

TEST(BinarySlots, MinimumMaximumAndTwoSlotProperty) {
    PropStaticP ps = define("A_BR_RANGE", P_INT);
    PropStaticP pair = define("A_BR_TWO", P_INT, nullptr, nullptr, 2);
    Owned ep(buildSmall(3));
    PropAccess pac = fill(ep, ps);
    // Copying pv_null first gives the remaining parts of the value a defined content before the
    // integer is set.
    PropValue lo = pv_null, hi = pv_null;
    lo.l = 1;
    hi.l = 5;
    ep->a.propdesc[pac.slot].minv = lo;
    ep->a.propdesc[pac.slot].maxv = hi;
    ep->a.propdesc[pac.slot].status |= PD_MINVALID | PD_MAXVALID;
    PropAccess two = fill(ep, pair);
    std::string rec = encoded([&](XDR *x) { return TSwriteBinControlSlot(x, &ep->a, two.slot + 1, 1, nullptr); });
    // Empty means that the call succeeded without output; a failure would have given "!". The
    // property as a whole is written with its first slot.
    EXPECT_EQ(rec, "") << "the second slot of a property is not written on its own";
    EXPECT_EQ((ep->a.propdesc[two.slot + 1].status & PD_RPCWRITE_MASK) >> PD_RPCWRITE_SHIFT, 2u);

    Owned copy(TScreateEns(nullptr, 0));
    // Both sections are written here, since the test ends by comparing whole ensembles and not
    // just the one property.
    std::string all = encoded([&](XDR *x) {
        return TSwriteBinConnectivity(x, ep) && TSwriteBinProperties(x, ep, 1, 1, nullptr) &&
               TSwriteBinProperties(x, ep, 2, 1, nullptr);
    });
    ASSERT_EQ(decoded(all, [&](XDR *x) { return TSreadBinConnectivity(x, copy, nullptr) && TSreadBinProps(x, copy, 0, nullptr) == 1; }),
              1);
    int slot = TSfindControlPropSlot(ps, &copy->a, 1, 0);
    ASSERT_GE(slot, 0);
    PropDescP pd = &copy->a.propdesc[slot];
    EXPECT_TRUE(pd->status & PD_MINVALID);
    EXPECT_TRUE(pd->status & PD_MAXVALID);
    EXPECT_EQ(pd->minv.l, 1);
    EXPECT_EQ(pd->maxv.l, 5);
    EXPECT_EQ(difference(ep, copy), "");
}

TEST(BinarySlots, LongQualifiedNameCannotBeWritten) {
    PropStaticP ps = define("A_BR_ABCDEFGHIJKLMNOPQRSTUVWXYZ12", P_INT);
    // The name has 33 characters. Qualified with '#' and the six digits of the id it grows to 40,
    // more than a slot name may have, although the bare name is accepted when the property is
    // defined and filled.
    ps->bio.regid = 123456;
    Owned ep(buildSmall(2));
    PropAccess pac = fill(ep, ps);
    Recorder rec;
    EXPECT_EQ(encoded([&](XDR *x) { return TSwriteBinControlSlot(x, &ep->a, pac.slot, 1, rec.sink()); }), "!");
    BinFile out(tmpfile());
    // The file write has to fail as a whole; a record that silently lacked the property would look
    // complete to its reader.
    EXPECT_EQ(TSwriteBinaryFile(out.get(), nullptr, nullptr, reinterpret_cast<ChemobjP>(ep.ep)), 0);
    // The definition outlives this test, so the id is put back.
    ps->bio.regid = 0;
}

TEST(BinarySlots, SyntheticDefinitionTakesTheWrittenTypeUnlessInUse) {
    PropStaticP ps = synthetic("A_*BRSYN", P_SHORT);
    std::string rec;
    {
        // The writing ensemble is gone before the definition changes below. Otherwise it would
        // hold shorts under a definition that says int.
        Owned ep(buildSmall(2));
        fill(ep, ps);
        rec = encoded([&](XDR *x) {
            return TSwriteBinConnectivity(x, ep) && TSwriteBinProperties(x, ep, 2, 1, nullptr);
        });
    }
    ASSERT_NE(rec, "!");
    /* Another process, where no ensemble holds the definition and its type is another integer. */
    ps->prefcount = 0;
    // Type and default are both set to something the read must replace: afterwards P_SHORT and "0"
    // are expected instead of P_INT and "42".
    ps->pvtype = P_INT;
    strrpl(&ps->pdefault, "42");
    ps->pstatus &= ~PSTAT_DEFAULT_OK;
    {
        Owned copy(TScreateEns(nullptr, 0));
        ASSERT_EQ(decoded(rec, [&](XDR *x) { return TSreadBinConnectivity(x, copy, nullptr) && TSreadBinProps(x, copy, 0, nullptr) == 1; }),
                  1);
        EXPECT_EQ(ps->pvtype, P_SHORT);
        EXPECT_STREQ(ps->pdefault, "0");
        int slot = TSfindControlPropSlot(ps, &copy->a, 1, 0);
        ASSERT_GE(slot, 0);
        // A negative value shows that the sign survives when the short is widened for transfer and
        // narrowed again.
        EXPECT_EQ(copy->a.last->pval[slot].l, -2);
    }
    /* While an ensemble holds values of the definition, a record cannot change its type. */
    ps->pvtype = P_INT;
    Owned holder(buildSmall(1));
    fill(holder, ps);
    Owned copy(TScreateEns(nullptr, 0));
    Recorder errs;
    // This lambda tests for nonzero, not for 1 as elsewhere, so a partly successful read would
    // count as accepted too and fail the test.
    EXPECT_EQ(decoded(rec, [&](XDR *x) { return TSreadBinConnectivity(x, copy, nullptr) && TSreadBinProps(x, copy, 0, errs.sink()) != 0; }),
              0);
    EXPECT_EQ(ps->pvtype, P_INT);
    EXPECT_TRUE(errs.has(190));
}

TEST(BinaryFile, StreamPositionFollowsTheBytes) {
    Owned ep(buildFull());
    BinFile out(tmpfile());
    EXPECT_EQ(TSwriteBinaryFile(out.get(), nullptr, nullptr, reinterpret_cast<ChemobjP>(ep.ep)), 1);
    long afterFirst = xdr_tell(out.get());
    EXPECT_EQ(TSwriteBinaryFile(out.get(), nullptr, nullptr, reinterpret_cast<ChemobjP>(ep.ep)), 1);
    std::string bytes = slurp(out->fp);
    // The same ensemble written twice must give two records of equal length. That holds because
    // the history entry added for a write is taken off again; if it stayed, the second record
    // would be longer.
    EXPECT_EQ(afterFirst * 2, static_cast<long>(bytes.size()));

    BinFile in(fileWith(bytes));
    Owned first(readOne(in));
    // The position counts the bytes used by the reader, even if the stream has fetched more of the
    // file in advance.
    EXPECT_EQ(xdr_tell(in.get()), afterFirst);
}

/* Damaged records: each must fail with its error, leaving nothing behind (the leak check of the
 * sanitizer build sees every ensemble the reader built). */
TEST(BinaryDamage, DamagedRecordsFailCleanly) {
    Owned full(buildFull());
    std::string magic = encoded(TSwriteBinMagic);
    std::string conn = encoded([&](XDR *x) { return TSwriteBinConnectivity(x, full); });
    std::string s1 = encoded([&](XDR *x) { return TSwriteBinProperties(x, full, 1, 1, nullptr); });
    std::string s2 = encoded([&](XDR *x) { return TSwriteBinProperties(x, full, 2, 1, nullptr); });
    const std::string payload = magic + conn + s1 + s2;
    const size_t c0 = magic.size();  // start of the connectivity
    // Replacing one word by another keeps all later offsets and the total length valid, so each
    // case differs from a good record in exactly one number.
    auto at = [&](size_t off, uint32_t w) {
        std::string p = payload;
        p.replace(off, 4, words({w}));
        return p;
    };
    /* The first bond's atom count follows counts, flags. */
    const size_t bond0 = c0 + 24;
    struct Case {
        std::string what;
        std::string file;
        int error;  // a code reported besides 73; -1: section 1 is read; -2: the end of the data
    };
    // Cutting after framing leaves a mark that promises more than the file holds, so the record
    // layer runs out of data. Cutting before framing gives a mark that fits the short payload, so
    // the decoder itself has to notice the end. Damage that comes after section 1 still counts as
    // a successful read.
    std::vector<Case> cases = {
        {"empty file", "", -2},
        {"half a record mark", framed(payload).substr(0, 2), 0},
        {"file cut inside the record", framed(payload).substr(0, 4 + c0 + conn.size() / 2), 0},
        {"file cut after section 1", framed(payload).substr(0, 4 + c0 + conn.size() + s1.size()), -1},
        {"record of the magic only", framed(magic), 0},
        {"cut in the magic", framed(magic.substr(0, 8)), 0},
        {"cut after the connectivity", framed(magic + conn), 0},
        {"cut in the connectivity", framed(magic + conn.substr(0, conn.size() / 2)), 0},
        {"cut after section 1", framed(magic + conn + s1), -1},
        {"cut in section 1", framed(magic + conn + s1.substr(0, s1.size() / 2)), 0},
        {"cut in section 2", framed(magic + conn + s1 + s2.substr(0, s2.size() / 2)), -1},
        {"atom count huge", framed(at(c0, 0xffffffffu)), 0},
        {"atom count over the bound", framed(at(c0, BINREC_MAX_OBJECTS + 1)), 0},
        {"bond count huge", framed(at(c0 + 4, 0x7fffffffu)), 0},
        {"molecule count huge", framed(at(c0 + 8, 0xfffffff0u)), 0},
        {"ring count without ring list", framed(at(c0 + 16, 0)), 0},
        {"bond atom index out of range", framed(at(bond0 + 4, 10)), 0},
        {"bond atom index -1", framed(at(bond0 + 4, 0xffffffffu)), 0},
        {"bond atom count huge", framed(at(bond0, 0xffff)), 0},
        {"magic string length huge", framed(at(0, 0xfffffff0u)), 0},
        {"magic wrong", framed(at(4, 0x08170353u)), 0},
    };
    /* Offsets inside the property sections: the first slot name's length, and the type code of
     * a synthetic slot written for the purpose. */
    const size_t slot0 = c0 + conn.size();
    // A slot begins with the length of its name, so the first word of section 1 is such a length.
    cases.push_back({"slot name length huge", framed(at(slot0, 0xffffff00u)), 0});
    cases.push_back({"slot name too long", framed(at(slot0, 38)), 0});
    {
        std::string p = payload;
        size_t n = p.find("A_BR_P_INT");
        ASSERT_NE(n, std::string::npos);
        p[n + 5] = 'Q';  // A_BR_Q_INT: no such definition
        cases.push_back({"unknown property after section 1", framed(p), -1});
        std::string q = payload;
        size_t m = q.find("A_TYPE#", slot0);
        // This also covers a name that was not found, since npos is the largest size_t.
        ASSERT_LT(m, slot0 + s1.size());
        q[m + 5] = 'Q';  // A_TYPQ#23
        cases.push_back({"unknown property in section 1", framed(q), 44});
    }
    {
        PropStaticP syn = synthetic("A_*BRTYPE", P_INT);
        Owned ep(buildSmall(2));
        fill(ep, syn);
        std::string sc = encoded([&](XDR *x) { return TSwriteBinConnectivity(x, ep); });
        std::string ss = encoded([&](XDR *x) { return TSwriteBinProperties(x, ep, 2, 1, nullptr); });
        /* The synthetic slot is placed in section 1, where a failure fails the read. */
        const std::string body = ss.substr(0, ss.size() - 8);
        const std::string rec = magic + sc + body + words({1}) + std::string("\x01\0\0\0", 4) + words({1}) +
                                std::string("\x02\0\0\0", 4);
        size_t n = rec.find("A_*BRTYPE");
        ASSERT_NE(n, std::string::npos);
        size_t type = n + 12;  // the name is padded to 12 bytes
        ASSERT_EQ(rec.substr(type, 4), words({P_INT}));
        // Four bytes are taken out, but the replacement may be longer, which allows a whole
        // environment to be inserted. The record mark is computed afterwards and matches the new
        // length.
        auto with = [&](size_t off, const std::string &w) { return framed(std::string(rec).replace(off, 4, w)); };
        cases.push_back({"wrong type code", with(type, words({977})), 75});
        cases.push_back({"type code of a type without handlers", with(type, words({PVTAB_SIZE - 1})), 75});
        /* The slot has no extremes and no counts: its environment level follows the status. */
        ASSERT_EQ(rec[type + 4] & 0x70, 0);
        cases.push_back({"environment level 7", with(type + 8, words({7})), 0});
        // Dimension count and list length agree here, both 11, so this is not the mismatch tested
        // with the environment levels.
        cases.push_back({"environment with 11 bounds",
                         with(type + 8, words({4, 0}) + std::string(5 * 4, '\xff') + words({0, 0, 11, 0xffffffffu, 11})), 0});
        cases.push_back({"value cut", framed(rec.substr(0, type + 16)), 0});
    }

    {
        /* A slot of a dataset definition: the record must not reach the lists it shares. */
        PropStaticP ds = define("D_BR_SHARED", P_INT);
        ds->pattach = P_DATASET;
        std::string p = payload;
        size_t n = p.find("A_BR_P_INT");
        ASSERT_NE(n, std::string::npos);
        p.replace(n, 10, "D_BR_SHARED");  // one character longer: the padding absorbs it
        ASSERT_EQ(p.substr(n - 4, 4), words({10}));
        p.replace(n - 4, 4, words({11}));
        // Without its 8-byte end mark section 1 stays open, so the renamed slot is read as part of
        // it, where an error fails the read.
        std::string q = magic + conn + s1.substr(0, s1.size() - 8) + p.substr(n - 4);
        cases.push_back({"slot of a dataset definition", framed(q), 208});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BinFile in(fileWith(c.file));
        Recorder rec;
        // The ensemble is made here and not through readOne, because it has to be destroyed after
        // success and failure alike. A failed read must therefore leave it in a state that can
        // still be destroyed.
        EnsP ep = TScreateEns(nullptr, 0);
        ReadHint rh{};
        int r = TSreadBinaryFile(in.get(), rec.sink(), &rh, ep);
        if (c.error == -2) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(rec.codes.empty());
            EXPECT_TRUE(in->status.eof);
        } else if (c.error == -1) {
            /* Section 1 is in place: the read counts as done. */
            EXPECT_EQ(r, 1);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(rec.has(73)) << "the damaged record is reported";
            if (c.error) {
                EXPECT_TRUE(rec.has(c.error));
            }
        }
        TSdestroyEns(ep, nullptr);
    }
}

TEST(BinaryDamage, NestedStructuresAreBounded) {
    PropStaticP ps = define("E_BR_INNER", P_STRUCTURE);
    // Builds a chain in which each ensemble is a property value of the one around it, starting
    // from the outermost. The outer one owns the rest, so destroying it releases the whole chain.
    auto nest = [&](int depth) {
        EnsP outer = buildSmall(1);
        EnsP cur = outer;
        for (int i = 0; i < depth; ++i) {
            PropAccess pac;
            TSattachPropPS(ps, cur, 1, nullptr, &pac);
            EnsP inner = buildSmall(1);
            reinterpret_cast<ChemobjP>(cur)->pval[pac.slot].ep = inner;
            reinterpret_cast<ChemobjP>(cur)->ok[pac.slot] = 7;
            TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_MANUAL, -1);
            pac.ctl->propdesc[pac.slot].status |= PD_NONDEFVALID | PD_NONMAGICVALID;
            cur = inner;
        }
        std::string bytes = encoded([&](XDR *x) { return xdr_fullens(x, &outer); });
        TSdestroyEns(outer, nullptr);
        return bytes;
    };
    // One depth on either side of the limit. Writing has to work for both, as only the reader is
    // bounded; a reader that recursed without a bound could exhaust the stack. If
    // BINREC_MAX_NESTING were raised above 40, the failing case would be lost.
    for (int depth : {5, 40}) {
        std::string bytes = nest(depth);
        ASSERT_NE(bytes, "!");
        EnsP copy = nullptr;
        int ok = decoded(bytes, [&](XDR *x) { return xdr_fullens(x, &copy); });
        EXPECT_EQ(ok, depth < BINREC_MAX_NESTING ? 1 : 0) << depth;
        if (copy) TSdestroyEns(copy, nullptr);
    }
}

TEST(BinaryDamage, AtomBondCountsUpToTheRecordLimit) {
    /* Two atoms joined by n bonds: an atom holds at most 65535 bonds. */
    auto record = [](uint32_t n) {
        // The header gives 2 atoms and n bonds, and each bond is the three words 2, 0, 1: two
        // atoms, with indices 0 and 1. The closing word and the end marks of two empty sections
        // complete the record.
        std::string p = encoded(TSwriteBinMagic) + words({2, n, 0, 0, 0, 0});
        for (uint32_t i = 0; i < n; ++i) p += words({2, 0, 1});
        p += words({0}) + words({1}) + std::string("\x01\0\0\0", 4) + words({1}) + std::string("\x02\0\0\0", 4);
        return framed(p);
    };
    {
        BinFile in(fileWith(record(65535)));
        Owned ep(readOne(in));
        ASSERT_NE(ep.ep, nullptr);
        EXPECT_EQ(ep->b.n, 65535u);
        EXPECT_EQ(reinterpret_cast<AtomP>(ep->a.first)->nabonds, 65535);
        EXPECT_EQ(reinterpret_cast<BondP>(ep->b.last)->atoms[1], reinterpret_cast<AtomP>(ep->a.last));
    }
    // 65536 is the first count that needs more than 16 bits. A counter of that width would wrap to
    // 0, so the record must be refused, not stored.
    BinFile in(fileWith(record(65536)));
    Recorder rec;
    EXPECT_EQ(readOne(in, rec.sink()), nullptr);
    EXPECT_TRUE(rec.has(73));
}

TEST(BinaryLayout, SlotOfDefaultValuesCarriesStatusBytesOnly) {
    PropStaticP ps = define("A_BR_DEFAULTS", P_INT, "7");
    Owned ep(buildSmall(3));
    PropAccess pac = fill(ep, ps);
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        cp->pval[pac.slot].l = 7;
        cp->ok[pac.slot] = FILTER_STATUS_SCOPE;
    }
    uint32_t status = ep->a.propdesc[pac.slot].status;
    // The name takes 13 bytes and is padded to 16. Then come the status word, environment level 0
    // and one word per atom with its filter byte, 40 bytes in all. The value 7 appears nowhere,
    // and no type code is written because the definition is not synthetic.
    std::string expected = words({13}) + std::string("A_BR_DEFAULTS\0\0\0", 16) +
                           encoded([&](XDR *x) { return xdr_status(x, &status); }) + words({0}) + words({1, 1, 1});
    EXPECT_EQ(encoded([&](XDR *x) { return TSwriteBinControlSlot(x, &ep->a, pac.slot, 1, nullptr); }), expected);
}

// Positioning a binary file: forward from a fresh stream (skipping), and back to a known record
// after reading to the end. Record n of the file has n atoms.
TEST(BinaryFile, PositioningReadsTheRecordAskedFor) {
    initRegistry();
    // mkstemp needs the X characters at the end of the name, so it is used to obtain a unique
    // name; the placeholder is then removed and the extension added.
    char templ[] = "/tmp/kvorposXXXXXX";
    const int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    close(fd);
    unlink(templ);
    const std::string path = std::string(templ) + ".tbin";
    FileInfo *fi = TSopenFile(path.c_str(), "w", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    for (int n = 1; n <= 10; ++n) {
        Owned ep(buildSmall(n));
        ASSERT_EQ(TSwriteRecord(fi, nullptr, nullptr, ep), 1);
    }
    TScloseFile(fi, 1);
    // Failure to position and failure to read both give -1, which cannot be mistaken for a record,
    // as those have 1 to 10 atoms.
    auto atomsAt = [&](FileInfo *f, unsigned n) {
        EnsP ep = nullptr;
        if (!TSpositionFile(f, n, nullptr) || !TSnextRecord(f, nullptr, nullptr, nullptr, &ep, nullptr)) return -1;
        const int atoms = static_cast<int>(ep->a.n);
        TSdestroyEns(ep, nullptr);
        return atoms;
    };
    fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    // The order matters: 7 skips forward from a fresh stream, 10 reads the last record, 3 has to
    // go back from there, and 8 moves forward again after the step back.
    EXPECT_EQ(atomsAt(fi, 7), 7);
    EXPECT_EQ(atomsAt(fi, 10), 10);
    EXPECT_EQ(atomsAt(fi, 3), 3);
    EXPECT_EQ(atomsAt(fi, 8), 8);
    TScloseFile(fi, 1);
    unlink(path.c_str());
}
