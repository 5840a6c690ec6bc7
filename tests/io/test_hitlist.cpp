// Hit lists: recognition, reading the records the entries point at, writing where ensembles came
// from, and the entries that must never be opened (pipes, special names, cycles).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/binrec_fixture.h"
#include "io/filelayer_fixture.h"
#include "kvor.h"

using namespace binrec_test;
using namespace filelayer_test;

namespace {

// A binary file of ten records whose record n has n atoms.
struct TenRecords {
    TempFile file{"", ".tbin"};
    TenRecords() {
        FileInfo *fi = TSopenFile(file.path.c_str(), "w", nullptr, 0, nullptr);
        if (!fi) return;
        for (int n = 1; n <= 10; ++n) {
            EnsP ep = buildSmall(n);
            TSwriteRecord(fi, nullptr, nullptr, ep);
            TSdestroyEns(ep, nullptr);
        }
        TScloseFile(fi, 1);
    }
};

// Atom counts of the records read through a hit list (0 for a failed read), up to the end.
std::vector<int> hitAtoms(const std::string &path, Recorder *rec = nullptr) {
    std::vector<int> out;
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, rec ? rec->sink() : nullptr);
    if (!fi) return {-1};
    EXPECT_EQ(fi->fmt, FILE_HIT);
    for (int guard = 0; guard < 20 && !fi->status.eof; ++guard) {
        EnsP ep = nullptr;
        if (TSnextRecord(fi, rec ? rec->sink() : nullptr, nullptr, nullptr, &ep, nullptr)) {
            out.push_back(static_cast<int>(ep->a.n));
            TSdestroyEns(ep, nullptr);
        } else if (!fi->status.eof) {
            out.push_back(0);
        }
    }
    TScloseFile(fi, 1);
    return out;
}

int checks(const std::string &text) {
    TempFile f(text, ".txt");
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
    const int fmt = fi ? static_cast<int>(fi->fmt) : -1;
    if (fi) TScloseFile(fi, 1);
    return fmt == FILE_HIT;
}

class HitList : public ::testing::Test {
  protected:
    void SetUp() override { initRegistry(); }
};

TEST_F(HitList, Recognition) {
    EXPECT_FALSE(checks("# only a comment\n\n# another\n"));
    EXPECT_TRUE(checks("# hits\nfile:/tmp/x.sdf 3\n"));
    EXPECT_TRUE(checks("http://example.invalid/a.sdf\n"));
    EXPECT_FALSE(checks("file:/tmp/x.sdf three\n"));
    EXPECT_FALSE(checks("/tmp/x.sdf 3\n"));
}

TEST_F(HitList, EntriesReadTheRecordsTheyPointAt) {
    TenRecords data;
    TempFile hits("# hits\nfile:" + data.file.path + " 7\n\n   file:" + data.file.path + "\nfile:" + data.file.path +
                      " 10\n",
                  ".hit");
    EXPECT_EQ(hitAtoms(hits.path), (std::vector<int>{7, 1, 10}));
}

// Pipes, mail addresses and special names are never opened from an entry; the bad entry fails
// and the next one is read.
TEST_F(HitList, OnlyFileWebFtpAndDatabaseSourcesAreOpened) {
    TenRecords data;
    TempFile hits("mailto:someone@example.invalid 1\nnews:comp.chem 1\nfile:" + data.file.path + " 2\n", ".hit");
    Recorder rec;
    EXPECT_EQ(hitAtoms(hits.path, &rec), (std::vector<int>{0, 0, 2}));
    EXPECT_TRUE(rec.has(42));
}

TEST_F(HitList, CyclesFailInsteadOfRecursing) {
    TempFile a("", ".hit"), b("", ".hit");
    TenRecords data;
    a.write("file:" + b.path + " 1\nfile:" + data.file.path + " 4\n");
    b.write("file:" + a.path + " 1\n");
    Recorder rec;
    EXPECT_EQ(hitAtoms(a.path, &rec), (std::vector<int>{0, 4}));
    TempFile self("", ".hit");
    self.write("file:" + self.path + "\n");
    EXPECT_EQ(hitAtoms(self.path, &rec), (std::vector<int>{0}));
}

void setFileOrigin(EnsP ep, const char *name, int frec) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_FILE"), 0);
    PropAccess pac;
    ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &pac), 1);
    pval n = pv_null, r = pv_null;
    n.s = strdup(name);
    r.l = frec;
    ASSERT_EQ(TSreplaceCompoundField(&pac, reinterpret_cast<ChemobjP>(ep), "NAME", &n, 1), 1);
    ASSERT_EQ(TSreplaceCompoundField(&pac, reinterpret_cast<ChemobjP>(ep), "FREC", &r, 1), 1);
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_DEFAULT, -1);
}

void setUrl(EnsP ep, const char *url) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_URL"), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>("E_URL"), 3, nullptr);
    ps->pvtype = P_STRING;
    PropAccess pac;
    ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &pac), 1);
    free(ep->pval[pac.slot].s);
    ep->pval[pac.slot].s = strdup(url);
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_DEFAULT, -1);
}

// Written entries: a comment first, then where each ensemble came from; read back, the same
// records. An ensemble of unknown origin is not written; credentials in a URL are left out.
TEST_F(HitList, WrittenListsReadBackTheSameRecords) {
    TenRecords data;
    TempFile hits("", ".hit");
    FileInfo *out = TSopenFile(hits.path.c_str(), "w", nullptr, 0, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->fmt, FILE_HIT);
    for (int n : {3, 9, 5}) {
        EnsP ep = buildSmall(n);
        setFileOrigin(ep, data.file.path.c_str(), n);
        EXPECT_EQ(TSwriteRecord(out, nullptr, nullptr, ep), 1);
        TSdestroyEns(ep, nullptr);
    }
    EnsP unknown = buildSmall(2);
    EXPECT_EQ(TSwriteRecord(out, nullptr, nullptr, unknown), 0);
    TSdestroyEns(unknown, nullptr);
    TScloseFile(out, 1);
    const std::string text = filelayer_test::readAll(hits.path);
    EXPECT_EQ(text.rfind("# TAVRIX database hitlist ", 0), 0u);
    EXPECT_NE(text.find("file:" + data.file.path + " 9\n"), std::string::npos);
    EXPECT_EQ(hitAtoms(hits.path), (std::vector<int>{3, 9, 5}));

    TempFile web("", ".hit");
    out = TSopenFile(web.path.c_str(), "w", nullptr, 0, nullptr);
    ASSERT_NE(out, nullptr);
    EnsP ep = buildSmall(1);
    setUrl(ep, "  ftp://chemist:secret@ftp.example.invalid/pub/x.sdf ");
    EXPECT_EQ(TSwriteRecord(out, nullptr, nullptr, ep), 1);
    TSdestroyEns(ep, nullptr);
    TScloseFile(out, 1);
    const std::string webText = filelayer_test::readAll(web.path);
    EXPECT_NE(webText.find("ftp://ftp.example.invalid/pub/x.sdf 1\n"), std::string::npos) << webText;
    EXPECT_EQ(webText.find("secret"), std::string::npos);
}

}  // namespace
