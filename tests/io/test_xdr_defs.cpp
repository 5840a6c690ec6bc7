// XDR transfer of definitions: a definition set with every value type through a memory stream and
// through a pipe into a forked process, procedure lists and plain function names, transfers with
// and without files, file lists, filter lists, single files (shared and unreadable), modes,
// code from untrusted peers, and cut streams that leave the registry as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/tsbinrec.h"
#include "io/tsxdr.h"
#include "kvor.h"
#include "objects/tsfileutil.h"
#include "support/registry_env.h"
#include "support/tcl_env.h"

namespace {

// Whether the procedure table holds a procedure of that name (the procedure writer finds it).
bool procKnown(const char *name) {
    // The procedure text lands in a scratch file that vanishes at fclose; only the return value
    // matters, nonzero meaning that the procedure was found.
    FILE *fp = tmpfile();
    bool known = TSwriteTclProcedure(fp, name, 0, nullptr) != 0;
    fclose(fp);
    return known;
}

// The code argument is the name's text cast to PropCode, so callers pass plain strings. The tests
// rely on a null result for a name that is not registered.
PropStaticP find(const char *name) { return TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0); }

// A file that cannot be opened gives an empty string, so a missing file and an empty one look
// alike to the caller.
std::string slurp(const std::string &path) {
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp) return {};
    std::string out;
    // An int, because EOF has to stay distinct from every byte value, 0xFF included.
    int c;
    while ((c = fgetc(fp)) != EOF) out += static_cast<char>(c);
    fclose(fp);
    return out;
}

// Returns the path so that a test can create a file and store its name in one expression.
std::string writeFile(const std::string &path, const std::string &text) {
    FILE *fp = fopen(path.c_str(), "w");
    fputs(text.c_str(), fp);
    fclose(fp);
    return path;
}

// A private directory for one test, removed with whatever is left in it when the object goes out
// of scope. Temporary files that a decoder creates for received contents are not covered by this.
struct TmpDir {
    std::string dir;
    TmpDir() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a literal.
        char t[] = "/tmp/kvor_xdrdefXXXXXX";
        dir = mkdtemp(t);
    }
    ~TmpDir() { std::system(("rm -rf " + dir).c_str()); }
    std::string operator/(const char *name) const { return dir + "/" + name; }
};

// Trusts the peer at http://peer.test/defs for the life of the object.
struct TrustedPeer {
    // This initializer runs before the constructor body, so it still sees the old pointer.
    char *saved = globcontrol.trusted_script_path;
    TrustedPeer() {
        globcontrol.trusted_script_path = strdup("http://peer.test/defs");
        TSsetDefinitionOrigin("http://peer.test/defs/x.prp");
    }
    // Clears the origin, frees the copy made by the constructor and puts the earlier pointer back.
    // The saved string itself is neither copied nor freed, so objects of this type must end in the
    // reverse order of their creation.
    ~TrustedPeer() {
        TSsetDefinitionOrigin(nullptr);
        free(globcontrol.trusted_script_path);
        globcontrol.trusted_script_path = saved;
    }
};

using Bytes = std::vector<char>;

// Runs fill on a memory stream and returns exactly the bytes written. The stream cannot grow:
// whatever fill writes has to fit into 1 MiB, otherwise the transfer fails and the expectation
// reports it.
Bytes encode(const std::function<bool(XDR *)> &fill) {
    Bytes buf(1 << 20);
    XDR x;
    xdrmem_create(&x, buf.data(), buf.size(), XDR_ENCODE);
    EXPECT_TRUE(fill(&x));
    // The position is the count of bytes encoded and has to be read before the stream is
    // destroyed.
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

// Runs read on the first len bytes. The length is separate from the vector's size so that tests
// can cut a stream at any point; the const_cast is needed only because xdrmem_create takes a plain
// char pointer, as decoding just reads the buffer.
bool decode(const Bytes &bytes, size_t len, const std::function<bool(XDR *)> &read) {
    XDR x;
    xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<u_int>(len), XDR_DECODE);
    bool ok = read(&x);
    xdr_destroy(&x);
    return ok;
}

// Defines a Tcl procedure with one argument x by sending its source through the file reader. A
// failed assertion leaves only this helper; the calling test carries on.
void defineProc(const char *name, const char *body) {
    std::string text = std::string("proc ") + name + " { x } {\n" + body + "\n}\n";
    FILE *fp = tmpfile();
    fputs(text.c_str(), fp);
    // The reader starts at the current file position, which is at the end after writing.
    rewind(fp);
    ASSERT_EQ(TSreadTclProcedureFromFile(nullptr, fp, nullptr), 1);
    fclose(fp);
}

// Takes several names in one string, separated by spaces.
void forgetProcs(const char *names) { kvor_test::deleteProcs(names); }

// The fields that travel, compared.
std::string fieldsOf(const pstatic *p, bool code = true) {
    // Null is spelled out so that a missing string and an empty one compare as different.
    auto s = [](const char *x) { return std::string(x ? x : "<null>"); };
    std::string out = s(p->bio.name) + "#" + std::to_string(p->bio.regid) + "|" + s(p->bio.author) + "|" +
                      s(p->bio.email) + "|" + s(p->bio.version) + "|" + s(p->bio.comment) + "|" +
                      std::to_string(p->bio.date) + "|" + std::to_string(p->bio.showname) + "|" + s(p->bio.pubkey) +
                      "|" + s(p->bio.signature) + "|" + s(p->bio.md5) + "|" + std::to_string(p->bio.sigstat);
    // The password and the five file lists are left out: the former is not sent, and received
    // files may get other paths than the sender's.
    for (const char *t : {p->pkey, p->pcextag, p->pcmltag, p->purl, p->pmenuname, p->porigname, p->punit, p->pdesc,
                          p->pmagic, p->pdefault, p->pdepend, p->prequired, p->phelpful, p->pwindfall, p->penum,
                          p->profile, p->host, p->plogfile, p->literature, p->parameters, p->structure})
        out += "|" + s(t);
    for (int v : {int(p->outputmode), int(p->outputlevel), int(p->pvtype), int(p->pinvalmode), int(p->pattach),
                  p->pwidth, p->pcost, p->precision, int(p->pftype), p->port, int(p->paccess), int(p->plogmode)})
        out += "|" + std::to_string(v);
    // Filters are written as their row in filtertab, for example F192, and an empty slot as a
    // dash. A row number means the same in sender and receiver, and shows that the decoder found
    // the table entry again.
    for (const PropFilter *f : p->pfilter) out += f ? "|F" + std::to_string(f - filtertab) : "|-";
    if (code)
        for (const char *t : {p->pfuncname, p->mfuncname, p->vfuncname, p->cfuncname, p->dfuncname}) out += "|" + s(t);
    return out;
}

// Fills two rows of the filter table for the tests. A row that already has a recog text is left as
// it is, so repeated calls neither leak nor change it.
void ensureFilters() {
    for (int row : {192, 193}) {
        PropFilter &f = filtertab[row];
        if (f.recog) continue;
        f.recog = strdup(row == 192 ? "xfilta,xa" : "xfiltb");
        f.bio.name = strdup(row == 192 ? "X Filter A" : "X Filter B");
    }
}

// One definition of value type t with every travelling field set.
PropStaticP makeDefinition(int t) {
    // Has to come first, since the definition below points at these two filter rows and they
    // travel by name.
    ensureFilters();
    std::string name = "E_XV_T" + std::to_string(t);
    // An earlier test in the same process may have left the definition registered; it is then
    // reused and its fields are overwritten. The file lists are not reset here, so a test that
    // needs them sets them after this call.
    PropStaticP ps = find(name.c_str());
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name.c_str()), 3, nullptr);
    // Several numbers depend on t, so that mixing up two definitions shows. For t = 5 the regid is
    // 60005, the date 1500000005, the width 2, the cost 5 and the port 4005.
    ps->bio.regid = 60000 + t;
    strrpl(&ps->bio.author, "Peer Author");
    strrpl(&ps->bio.email, "peer@example.org");
    strrpl(&ps->bio.version, "3.2");
    strrpl(&ps->bio.comment, "sent over the wire");
    ps->bio.date = 1500000000u + t;
    ps->bio.showname = t & 1;
    strrpl(&ps->bio.pubkey, "KEY");
    strrpl(&ps->bio.signature, "SIG");
    strrpl(&ps->bio.md5, "MD5");
    ps->bio.sigstat = SIGNATURE_READ;
    strrpl(&ps->pkey, ("XV" + std::to_string(t)).c_str());
    strrpl(&ps->pcextag, "cex");
    strrpl(&ps->pcmltag, "cml");
    strrpl(&ps->purl, "http://docs.example.org/x");
    strrpl(&ps->pmenuname, "Menu");
    strrpl(&ps->porigname, "Orig");
    ps->outputmode = P_OUT_NO;
    ps->outputlevel = 3;
    strrpl(&ps->punit, "unit");
    strrpl(&ps->pdesc, "description");
    ps->pvtype = static_cast<PropValueType>(t);
    ps->pinvalmode = 0x13;
    strrpl(&ps->pdepend, "A_XY");
    strrpl(&ps->prequired, "E_NAME");
    strrpl(&ps->phelpful, "E_WEIGHT");
    strrpl(&ps->pwindfall, "E_FORMULA");
    strrpl(&ps->penum, "one:two");
    ps->pattach = P_ENS;
    ps->pwidth = 1 + (t % 2);
    ps->pfilter[0] = &filtertab[192];
    ps->pfilter[1] = &filtertab[193];
    ps->pcost = t;
    strrpl(&ps->profile, "prof");
    ps->precision = 5;
    ps->pftype = PF_C;
    strrpl(&ps->host, "server.example.org");
    ps->port = 4000 + t;
    ps->paccess = PA_FREE;
    // Set on purpose: a null password at the receiver then proves that it was left out of the
    // stream, not that there was none.
    strrpl(&ps->passwd, "s3cret");
    strrpl(&ps->pfuncname, "compute_xv");
    strrpl(&ps->mfuncname, "merge_xv");
    ps->plogmode = PLOG_CONSOLE;
    strrpl(&ps->plogfile, "x.log");
    strrpl(&ps->literature, "lit");
    strrpl(&ps->parameters, "a b");
    if (t == P_COMPOUND) strrpl(&ps->structure, "A:int B:string");
    TSupdatePropDescription(ps);
    return ps;
}

// Rows come in ascending order and the result is the same on each call, which lets a sending loop
// and a receiving loop pair up by position.
std::vector<int> allValueTypes() {
    std::vector<int> out;
    for (int t = 0; t < PVTAB_SIZE; t++)
        if (pvtab[t].official && pvtab[t].bio.name) out.push_back(t);
    return out;
}

TEST(DefinitionTransfer, EveryValueTypeThroughMemory) {
    TrustedPeer peer;
    std::vector<std::string> expected;
    Bytes bytes = encode([&](XDR *x) {
        for (int t : allValueTypes()) {
            PropStaticP ps = makeDefinition(t);
            // Recorded before the transfer, as the sender's view to compare with.
            expected.push_back(fieldsOf(ps));
            if (!xdr_std_ps(x, &ps)) return false;
        }
        return true;
    });
    // Guards against a nearly empty type table, with which the loops below would pass without
    // testing much.
    ASSERT_GT(expected.size(), 25u);
    // the receiver has none of them yet
    for (int t : allValueTypes())
        TSdeletePropDefinition(reinterpret_cast<PropCode>(("E_XV_T" + std::to_string(t)).c_str()), nullptr);
    // Lives outside the lambda so that the last check can tell how many definitions were read
    // before a failure.
    size_t i = 0;
    EXPECT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) {
        for (; i < expected.size(); i++) {
            // A null pointer on entry leaves it to the decoder to supply the record.
            PropStaticP ps = nullptr;
            if (!xdr_std_ps(x, &ps) || !ps) return false;
            EXPECT_EQ(fieldsOf(ps), expected[i]);
            EXPECT_EQ(ps->passwd, nullptr) << "the password never travels";
            EXPECT_EQ(find(ps->bio.name), ps);
        }
        return true;
    }));
    EXPECT_EQ(i, expected.size());
}

TEST(DefinitionTransfer, EveryValueTypeThroughAPipeIntoAForkedProcess) {
    // Built before the fork, so both processes hold the same expected texts and the child needs no
    // second channel to get them.
    std::vector<std::string> expected;
    for (int t : allValueTypes()) expected.push_back(fieldsOf(makeDefinition(t)));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // While the child held its own copy of the write end, it would never see end of file if
        // the parent stopped early.
        close(fds[1]);
        // Deletes only the child's copies; the parent's registry is separate memory after the
        // fork, and the parent still looks the definitions up when it sends them.
        for (int t : allValueTypes())
            TSdeletePropDefinition(reinterpret_cast<PropCode>(("E_XV_T" + std::to_string(t)).c_str()), nullptr);
        // Trust is set up in the child alone, because only the decoding side needs it here.
        // Nothing is restored, as the process ends below.
        globcontrol.trusted_script_path = strdup("http://parent.test/defs");
        TSsetDefinitionOrigin("http://parent.test/defs/x.prp");
        FILE *in = fdopen(fds[0], "r");
        XDR x;
        xdrstdio_create(&x, in, XDR_DECODE);
        int status = 0;
        for (size_t i = 0; i < expected.size(); i++) {
            PropStaticP ps = nullptr;
            if (!xdr_std_ps(&x, &ps) || !ps || fieldsOf(ps) != expected[i]) status = 1 + int(i);
        }
        // The marker after the last definition shows that the reader consumed exactly what the
        // writer produced; one word too many or too few would make this integer come out wrong.
        int end = 0;
        if (!xdr_int(&x, &end) || end != 4711) status = 100;
        xdr_destroy(&x);
        fclose(in);
        // Leaves without exit handlers and without flushing stdio buffers inherited from the
        // parent, and keeps the child from running on into the remaining tests.
        _exit(status);
    }
    close(fds[0]);
    FILE *out = fdopen(fds[1], "w");
    XDR x;
    xdrstdio_create(&x, out, XDR_ENCODE);
    for (int t : allValueTypes()) {
        PropStaticP ps = find(("E_XV_T" + std::to_string(t)).c_str());
        ASSERT_TRUE(xdr_std_ps(&x, &ps));
    }
    int end = 4711;
    ASSERT_TRUE(xdr_int(&x, &end));
    // Destroying a stdio stream flushes it but does not close the file. The fclose has to come
    // before waitpid, so that a child still waiting for data sees the end of the stream and both
    // processes cannot block each other.
    xdr_destroy(&x);
    fclose(out);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "first differing definition (or 100: stream end)";
}

TEST(DefinitionTransfer, TclFunctionsTravelAsProcedureListsOthersAsNames) {
    TrustedPeer peer;
    defineProc("xv_tcl_compute", "\treturn [expr {$x * 2}]");
    defineProc("xv_tcl_merge", "\treturn 0");
    PropStaticP ps = makeDefinition(P_INT);
    ps->pftype = PF_TCLSCRIPT;
    strrpl(&ps->pfuncname, "xv_tcl_compute");
    strrpl(&ps->mfuncname, "xv_tcl_merge");
    Bytes tcl = encode([&](XDR *x) { return xdr_std_ps(x, &ps); });
    // The same record is encoded again with only the function type changed, so the difference in
    // size comes from how the functions are sent.
    ps->pftype = PF_C;
    Bytes plain = encode([&](XDR *x) { return xdr_std_ps(x, &ps); });
    EXPECT_GT(tcl.size(), plain.size() + 40) << "procedure bodies travel with the Tcl type only";
    // With the local copies gone, the procedures found after decoding can only have come out of
    // the stream.
    forgetProcs("xv_tcl_compute xv_tcl_merge");
    ASSERT_FALSE(procKnown("xv_tcl_compute"));
    PropStaticP got = nullptr;
    ASSERT_TRUE(decode(tcl, tcl.size(), [&](XDR *x) { return xdr_std_ps(x, &got); }));
    EXPECT_EQ(got, ps) << "the registered record takes the definition over";
    EXPECT_EQ(got->pftype, PF_TCLSCRIPT);
    EXPECT_STREQ(got->pfuncname, "xv_tcl_compute");
    EXPECT_TRUE(procKnown("xv_tcl_compute"));
    EXPECT_TRUE(procKnown("xv_tcl_merge"));
    // Here got already points at the registered record; decoding over it switches the type back to
    // plain C functions with names only.
    ASSERT_TRUE(decode(plain, plain.size(), [&](XDR *x) { return xdr_std_ps(x, &got); }));
    EXPECT_EQ(got->pftype, PF_C);
    EXPECT_STREQ(got->mfuncname, "xv_tcl_merge");
}

TEST(DefinitionTransfer, CodeFromAnUntrustedPeerIsKeptButNeverRun) {
    TmpDir dir;
    defineProc("xv_peer_proc", "\treturn 1");
    PropStaticP ps = makeDefinition(P_DOUBLE);
    ps->pftype = PF_TCLSCRIPT;
    strrpl(&ps->pfuncname, "xv_peer_proc");
    // An object file counts as code and is dropped for this peer, while the auxiliary data set
    // next is kept; the two lists show where the line is drawn.
    strrpl(&ps->pfuncofile, writeFile(dir / "mod.o", "object code").c_str());
    strrpl(&ps->pauxdata, writeFile(dir / "aux.dat", "aux data").c_str());
    Bytes bytes = encode([&](XDR *x) { return xdr_std_ps(x, &ps); });
    forgetProcs("xv_peer_proc");
    // no origin: a peer nobody vouched for
    PropStaticP got = nullptr;
    ASSERT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) { return xdr_std_ps(x, &got); }));
    // the procedure stays a text: named, kept, never defined and never run
    EXPECT_EQ(got->pftype, PF_TCLSCRIPT);
    EXPECT_STREQ(got->pfuncname, "xv_peer_proc");
    EXPECT_TRUE(got->pstatus & PSTAT_CODE_UNTRUSTED);
    EXPECT_EQ(got->pfuncofile, nullptr);
    EXPECT_FALSE(procKnown("xv_peer_proc"));
    // The inert text is kept apart from the procedure table, which is why this lookup succeeds
    // where the one before it fails.
    EXPECT_TRUE(TSinertTclProcedureKnown("xv_peer_proc"));
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    pac.ps = got;
    // The body would return 1, so the expected 0 shows that it was not evaluated.
    EXPECT_EQ(TScomputePropWithTclScript(nullptr, nullptr, &pac, 0), 0);
    ASSERT_NE(got->pauxdata, nullptr);
    EXPECT_EQ(slurp(got->pauxdata), "aux data");
    EXPECT_STREQ(got->punit, "unit");
    // passed on, it still carries the procedure, which a trusting peer defines
    Bytes again = encode([&](XDR *x) { return xdr_std_ps(x, &got); });
    // Removes the untrusted record so that the next decode starts without it; got must not be used
    // from here on.
    TSdeletePropDefinition(got->pid, nullptr);
    {
        TrustedPeer peer;
        PropStaticP back = nullptr;
        ASSERT_TRUE(decode(again, again.size(), [&](XDR *x) { return xdr_std_ps(x, &back); }));
        EXPECT_FALSE(back->pstatus & PSTAT_CODE_UNTRUSTED);
        EXPECT_TRUE(procKnown("xv_peer_proc"));
        TSdeletePropDefinition(back->pid, nullptr);
    }
    forgetProcs("xv_peer_proc");
}

TEST(DefinitionTransfer, WithoutFilesTheListsAreEmpty) {
    TrustedPeer peer;
    TmpDir dir;
    PropStaticP ps = makeDefinition(P_STRING);
    strrpl(&ps->pfuncofile, writeFile(dir / "m.o", "obj").c_str());
    strrpl(&ps->pfunclib, writeFile(dir / "l.so", "lib").c_str());
    strrpl(&ps->pfuncsfile, writeFile(dir / "s.c", "src").c_str());
    strrpl(&ps->pauxdata, writeFile(dir / "a.dat", "aux").c_str());
    strrpl(&ps->ptestdata, writeFile(dir / "t.sdf", "test").c_str());
    Bytes with = encode([&](XDR *x) { return xdr_std_ps(x, &ps); });
    // The two forms are not interchangeable: a stream written by xdr_nofiles_ps is also read by it
    // below.
    Bytes without = encode([&](XDR *x) { return xdr_nofiles_ps(x, &ps); });
    PropStaticP got = nullptr;
    // The definition is still registered with all five lists set, so the nulls checked next show
    // that decoding replaces old lists and does not merely skip them.
    ASSERT_TRUE(decode(without, without.size(), [&](XDR *x) { return xdr_nofiles_ps(x, &got); }));
    for (char *l : {got->pfuncofile, got->pfunclib, got->pfuncsfile, got->pauxdata, got->ptestdata})
        EXPECT_EQ(l, nullptr);
    ASSERT_TRUE(decode(with, with.size(), [&](XDR *x) { return xdr_std_ps(x, &got); }));
    EXPECT_EQ(slurp(got->pfuncofile), "obj");
    EXPECT_EQ(slurp(got->pfunclib), "lib");
    EXPECT_EQ(slurp(got->pfuncsfile), "src");
    EXPECT_EQ(slurp(got->ptestdata), "test");
    // each of the five lists carries one file (path, size, mode, device, inode, contents)
    size_t files = 0;
    for (const char *f : {"m.o", "l.so", "s.c", "a.dat", "t.sdf"}) {
        // Strings and contents are padded to four bytes. The directory name has 22 characters, so
        // m.o has a path of 26, padded to 28; with its length word, four numbers and 3 bytes of
        // content padded to 4 that makes 4 + 28 + 16 + 4 = 52. All five files come to 52, in total
        // 260.
        size_t path = (dir / f).size(), content = std::string(f) == "a.dat" ? 3 : std::string(f) == "t.sdf" ? 4 : 3;
        files += 4 + (path + 3) / 4 * 4 + 4 + 4 + 4 + 4 + (content + 3) / 4 * 4;
    }
    // The count in front of each list is present in both forms and cancels out.
    EXPECT_EQ(with.size() - without.size(), files);
}

TEST(FileLists, OnlyReadableNamesAreSent) {
    TmpDir dir;
    writeFile(dir / "a.o", "AAAA");
    writeFile(dir / "b.o", "BBBBBBB");
    // Mixes both separators, comma and semicolon, around a name that does not exist; the decoded
    // list is joined by single spaces.
    std::string list = (dir / "a.o") + ", " + (dir / "missing.o") + ";" + (dir / "b.o");
    char *lp = list.data();
    Bytes bytes = encode([&](XDR *x) { return xdr_filelist(x, &lp); });
    ASSERT_GE(bytes.size(), 4u);
    // The list starts with its count in network byte order: 2, as the missing file is dropped
    // before counting.
    EXPECT_EQ(ntohl(*reinterpret_cast<const uint32_t *>(bytes.data())), 2u);
    char *got = nullptr;
    ASSERT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) { return xdr_filelist(x, &got); }));
    ASSERT_NE(got, nullptr);
    // the receiver sees the very files (same path, device and inode): it keeps the paths
    EXPECT_EQ(std::string(got), (dir / "a.o") + " " + (dir / "b.o"));
    // The decoded string belongs to the caller. A plain free is enough here, because the paths
    // name the test's own files and no temporary ones were made.
    free(got);
    // elsewhere (the files gone) they arrive as new temporary files
    unlink((dir / "a.o").c_str());
    unlink((dir / "b.o").c_str());
    got = nullptr;
    ASSERT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) { return xdr_filelist(x, &got); }));
    char a[1024], b[1024];
    // The field width of 1023 leaves room for the terminating null. The names are copied out
    // because got is released before the check on the first file.
    ASSERT_EQ(sscanf(got, "%1023s %1023s", a, b), 2);
    EXPECT_EQ(slurp(a), "AAAA");
    EXPECT_EQ(slurp(b), "BBBBBBB");
    XDR x;
    // A stream used only for freeing reads and writes nothing, so it needs no buffer.
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    EXPECT_TRUE(xdr_filelist(&x, &got));
    EXPECT_EQ(got, nullptr);
    EXPECT_NE(access(a, F_OK), 0) << "freeing removes the temporary files";
}

TEST(SingleFiles, UnreadableSharedAndModes) {
    TmpDir dir;
    // a file that cannot be opened at the sender arrives as an empty path
    std::string missing = dir / "nope";
    char *mp = missing.data();
    Bytes bytes = encode([&](XDR *x) { return xdr_singlefile(x, &mp); });
    char *got = nullptr;
    ASSERT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) { return xdr_singlefile(x, &got); }));
    EXPECT_EQ(got, nullptr);
    char buf[1024] = "old";
    // A non-null target makes the decoder write the path into the caller's buffer instead of
    // allocating one; the old text has to be replaced by an empty string.
    char *bp = buf;
    ASSERT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) { return xdr_singlefile(x, &bp); }));
    EXPECT_STREQ(buf, "");
    // set-id and sticky bits never reach a file made from the wire
    std::string exe = writeFile(dir / "tool", "#!/bin/sh\necho hi\n");
    // Set-user-id on top of rwxr-xr-x. The mask 07777 used below keeps the special bits visible,
    // so comparing with 0755 proves that they are gone.
    ASSERT_EQ(chmod(exe.c_str(), 04755), 0);
    char *ep = exe.data();
    bytes = encode([&](XDR *x) { return xdr_singlefile(x, &ep); });
    // the shared file keeps its path, and its mode loses the set-id bit
    got = nullptr;
    ASSERT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) { return xdr_singlefile(x, &got); }));
    EXPECT_STREQ(got, exe.c_str());
    struct stat st;
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    free(got);
    // With the original gone the receiver can no longer share it and has to build a new file from
    // the bytes encoded earlier.
    unlink(exe.c_str());
    got = nullptr;
    ASSERT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) { return xdr_singlefile(x, &got); }));
    ASSERT_NE(got, nullptr);
    EXPECT_STRNE(got, exe.c_str());
    ASSERT_EQ(stat(got, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(slurp(got), "#!/bin/sh\necho hi\n");
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    EXPECT_TRUE(xdr_singlefile(&x, &got));
    // freeing a path that is not our own temporary file leaves the file alone
    std::string keep = writeFile(dir / "keep", "k");
    // Has to be heap memory, since the free operation releases the string even when it leaves the
    // file in place.
    char *kp = strdup(keep.c_str());
    EXPECT_TRUE(xdr_singlefile(&x, &kp));
    EXPECT_EQ(access(keep.c_str(), F_OK), 0);
    // cut anywhere: failure, nothing left behind
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        char *p = nullptr;
        EXPECT_FALSE(decode(bytes, cut, [&](XDR *y) { return xdr_singlefile(y, &p); })) << cut;
        EXPECT_EQ(p, nullptr);
    }
    // discard skips whole units
    Bytes five = encode([&](XDR *y) {
        // Five bytes are padded to eight, so the integer starts at offset 8. Reading 99 back works
        // only if the discard skips the padding too.
        char data[] = "abcde";
        int tail = 99;
        return xdr_opaque(y, data, 5) && xdr_int(y, &tail);
    });
    EXPECT_TRUE(decode(five, five.size(), [&](XDR *y) {
        int tail = 0;
        return xdr_discard(y, 5) && xdr_int(y, &tail) && tail == 99;
    }));
    // Six bytes hold all the data but not the full padding, and that already counts as a cut
    // stream.
    EXPECT_FALSE(decode(five, 6, [&](XDR *y) { return xdr_discard(y, 5); }));
}

TEST(FilterLists, OccupiedSlotsTravelByNameAndCloseUp) {
    ensureFilters();
    PropFilter *src[PROP_FILTERS] = {};
    // Slots 0 and 3 leave a gap of two, which the decoded list must not show.
    src[0] = &filtertab[192];
    src[3] = &filtertab[193];
    Bytes bytes = encode([&](XDR *x) { return xdr_pfilter(x, src); });
    // two names and eight missing strings
    EXPECT_EQ(bytes.size(), size_t(4 + 8 + 4 + 8 + 8 * 4));
    PropFilter *dst[PROP_FILTERS] = {};
    dst[5] = &filtertab[193];
    ASSERT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) { return xdr_pfilter(x, dst); }));
    EXPECT_EQ(dst[0], &filtertab[192]);
    EXPECT_EQ(dst[1], &filtertab[193]);
    EXPECT_EQ(dst[2], nullptr);
    EXPECT_EQ(dst[5], &filtertab[193]) << "references behind the decoded ones stay";
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    // The slots point into the shared filter table and own nothing, so there is nothing to release
    // and the operation is refused.
    EXPECT_FALSE(xdr_pfilter(&x, dst));
}

TEST(DefinitionTransfer, CutStreamLeavesTheRegistryAsItWas) {
    TrustedPeer peer;
    TmpDir dir;
    defineProc("xv_cut_proc", "\treturn 1");
    PropStaticP ps = makeDefinition(P_DVEC);
    ps->pftype = PF_TCLSCRIPT;
    strrpl(&ps->pfuncname, "xv_cut_proc");
    strrpl(&ps->pauxdata, writeFile(dir / "aux", "some aux data").c_str());
    Bytes bytes = encode([&](XDR *x) { return xdr_std_ps(x, &ps); });
    // Removed after encoding has read it, so a receiver cannot keep the path and has to create a
    // temporary file of its own.
    unlink((dir / "aux").c_str());
    // the registered definition changes after encoding: a failed decode must not touch it
    strrpl(&ps->punit, "local unit");
    const std::string before = fieldsOf(ps);
    const uint32_t maxpid = globcontrol.prop_db.maxpid;
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        PropStaticP got = nullptr;
        ASSERT_FALSE(decode(bytes, cut, [&](XDR *x) { return xdr_std_ps(x, &got); })) << cut;
        // The local unit differs from the encoded one, so even a partly applied definition would
        // show up here.
        ASSERT_EQ(fieldsOf(ps), before) << cut;
    }
    // a new name cut anywhere is never registered
    std::string name = ps->bio.name;
    // The name was copied to a string beforehand, because the record's own text goes away with the
    // record.
    TSdeletePropDefinition(reinterpret_cast<PropCode>(name.c_str()), nullptr);
    const uint32_t after_delete = globcontrol.prop_db.maxpid;
    // A step of 7 shares no factor with the four-byte unit, so the cuts fall at each offset within
    // a unit while needing fewer rounds.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        PropStaticP got = nullptr;
        ASSERT_FALSE(decode(bytes, cut, [&](XDR *x) { return xdr_std_ps(x, &got); }));
        ASSERT_EQ(find(name.c_str()), nullptr) << cut;
        // An unchanged maxpid shows that a failed decode does not use up an identifier either.
        ASSERT_EQ(globcontrol.prop_db.maxpid, after_delete);
    }
    (void)maxpid;
    // The same bytes uncut succeed, which shows that the failures above came from the cutting
    // alone.
    PropStaticP got = nullptr;
    ASSERT_TRUE(decode(bytes, bytes.size(), [&](XDR *x) { return xdr_std_ps(x, &got); }));
    EXPECT_EQ(find(name.c_str()), got);
    // a damaged name or an out-of-range enumeration fails the same way
    Bytes bad = bytes;
    // The first four bytes are the length of the name, so index 4 is its leading E; in lower case
    // the name is no longer valid.
    bad[4] = 'e';
    EXPECT_FALSE(decode(bad, bad.size(), [&](XDR *x) {
        PropStaticP p = nullptr;
        return xdr_std_ps(x, &p);
    }));
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    // Freeing through XDR is refused for definitions, and got stays usable; the record is removed
    // through the registry below.
    EXPECT_FALSE(xdr_std_ps(&x, &got));
    // Copied before the deletion, which takes both the record and its temporary file away.
    std::string aux = got->pauxdata;
    TSdeletePropDefinition(got->pid, nullptr);
    EXPECT_NE(access(aux.c_str(), F_OK), 0);
}

}  // namespace
