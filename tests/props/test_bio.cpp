// Biographies, documentation slots and registry numbers: qualified names, the XDR form of a
// biography, slot purges that remove only what they may, regid files and the name syntax.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/tsxdr.h"
#include "kvor.h"
#include "objects/tsfileutil.h"
#include "support/registry_env.h"

namespace {

TEST(Biography, InitCopyFreeAndQualifiedName) {
    Biography a, b;
    TSinitBiography(&a, 1, 1);
    EXPECT_EQ(a.name, nullptr);
    EXPECT_STREQ(a.version, "1.0");
    EXPECT_EQ(a.showname, 1);
    EXPECT_EQ(a.sigstat, SIGNATURE_NONE);
    EXPECT_EQ(a.regid, 0);
    EXPECT_NE(a.date, 0u);
    strrpl(&a.name, "E_NAME");
    strrpl(&a.comment, "c");
    char buf[64];
    EXPECT_STREQ(TSgetQualifiedName(buf, &a), "E_NAME");
    a.regid = 105;
    EXPECT_STREQ(TSgetQualifiedName(buf, &a), "E_NAME#105");
    TSinitBiography(&b, 0, 1);
    TScopyBiography(&b, &a);
    EXPECT_STREQ(b.name, "E_NAME");
    // Equal text at different addresses: with a shared pointer the two free calls below would
    // release the same string twice.
    EXPECT_NE(b.name, a.name);
    EXPECT_EQ(b.regid, 105);
    EXPECT_EQ(b.showname, 1);
    // A name of blanks counts as no name even with regid 105 set: the result is null, yet the
    // buffer is still left as a terminated empty string.
    strrpl(&a.name, "   ");
    EXPECT_EQ(TSgetQualifiedName(buf, &a), nullptr);
    EXPECT_STREQ(buf, "");
    strrpl(&a.name, "A_VERY_LONG_PROPERTY_NAME_OF_MORE_THAN_32_CHARACTERS");
    // The name is cut to 32 characters before the number is added, so the number survives: 32 + 4
    // for #105 + 1 terminator = 37 of the 64 bytes in buf.
    EXPECT_STREQ(TSgetQualifiedName(buf, &a), "A_VERY_LONG_PROPERTY_NAME_OF_MOR#105");
    TSfreeBiography(&a, 1);
    TSfreeBiography(&b, 1);
    EXPECT_EQ(b.name, nullptr);
    // a biography pointing at shared text becomes changeable by dynamizing it
    Biography s;
    TSinitBiography(&s, 0, 0);
    s.name = const_cast<char *>("STATIC");
    // Must come before strrpl and the free call: a string literal may be neither changed nor
    // freed, so the name needs a heap copy first.
    TSdynamizeBiography(&s);
    strrpl(&s.name, "CHANGED");
    TSfreeBiography(&s, 1);
}

// Encodes one record, then decodes every prefix of the result, from 0 bytes to the full length. A
// cut at any point must be reported as a failure, not read as a shorter record.
TEST(Biography, XdrFormRoundTripAndCut) {
    Biography a;
    TSinitBiography(&a, 1, 1);
    strrpl(&a.name, "A_XFER");
    a.regid = 3001;
    strrpl(&a.author, "Ann");
    strrpl(&a.md5, "ABC");
    a.sigstat = SIGNATURE_VERIFIED;
    a.date = 123456789u;
    std::vector<char> buf(4096);
    XDR x;
    xdrmem_create(&x, buf.data(), buf.size(), XDR_ENCODE);
    Biography *ap = &a;
    ASSERT_TRUE(xdr_bio(&x, &ap));
    u_int len = xdr_getpos(&x);
    xdr_destroy(&x);
    // the qualified name comes first; the caller reads it before the rest
    for (u_int cut = 0; cut <= len; cut++) {
        xdrmem_create(&x, buf.data(), cut, XDR_DECODE);
        char *name = nullptr;
        // XDR stores a 4-byte length and the text padded to a multiple of 4: A_XFER#3001 has 11
        // characters, so it takes 4 + 12 = 16 bytes, and cuts below 16 fail here already.
        bool named = xdr_string(&x, &name, 100);
        // Zeroed so that after a cut the free call meets null for strings the decoder never
        // reached.
        Biography b{};
        Biography *bp = &b;
        bool ok = named && xdr_bio(&x, &bp);
        xdr_destroy(&x);
        if (cut == len) {
            ASSERT_TRUE(ok);
            EXPECT_STREQ(name, "A_XFER#3001");
            EXPECT_STREQ(b.author, "Ann");
            EXPECT_STREQ(b.md5, "ABC");
            EXPECT_EQ(b.comment, nullptr);
            EXPECT_EQ(b.sigstat, SIGNATURE_VERIFIED);
            EXPECT_EQ(b.date, 123456789u);
            EXPECT_EQ(b.showname, 1);
        } else {
            EXPECT_FALSE(ok) << cut;
        }
        free(name);
        TSfreeBiography(&b, 1);
    }
    TSfreeBiography(&a, 1);
    xdrmem_create(&x, buf.data(), buf.size(), XDR_FREE);
    EXPECT_TRUE(xdr_bio(&x, &ap));
}

std::string tmpFile(const char *dir) {
    std::string p = std::string(dir) + "/kvor_docXXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a writable, terminated
    // buffer. The file stays on disk and the caller has to remove it.
    std::vector<char> t(p.begin(), p.end());
    t.push_back(0);
    close(mkstemp(t.data()));
    return t.data();
}

TEST(Documentation, SlotsPurgeCopyAndFreeSlot) {
    Documentation slots[DOC_SLOTS];
    TSinitDocumentation(slots);
    for (int i = 0; i < DOC_SLOTS; i++) EXPECT_EQ(slots[i].listrow, -1);
    // a temporary file this process made goes on a soft purge; a file elsewhere stays
    char *mine = nullptr;
    FILE *fp = TScreateTmpFile("wb", &mine);
    fclose(fp);
    std::string elsewhere = tmpFile(".");
    std::string foreign_tmp = tmpFile("/tmp");
    const std::string files[] = {mine, elsewhere, foreign_tmp};
    for (int i = 0; i < 3; i++) {
        int idx = TSfindFreeDocumentationSlot(slots);
        // A slot counts as taken once its filetype is set, so the search hands out 0, 1 and 2 in
        // turn as the loop fills them.
        ASSERT_EQ(idx, i);
        TSdynamizeDocumentationSlot(slots, idx);
        EXPECT_EQ(TSdynamizeDocumentationSlot(slots, idx), 0) << "already owns its strings";
        slots[idx].filetype = DOC_UNIXFILE;
        strrpl(&slots[idx].filename, files[i].c_str());
        strrpl(&slots[idx].bio.name, "doc");
    }
    // copies of a temporary document file are second names, not the same name
    Documentation copy[DOC_SLOTS];
    TSinitDocumentation(copy);
    ASSERT_EQ(TScopyDocumentation(copy, slots), copy);
    // The copy needs a file of its own because the purge of slots below deletes mine, while
    // copy[0] must still find its file afterwards.
    EXPECT_STRNE(copy[0].filename, mine);
    EXPECT_STREQ(copy[1].filename, elsewhere.c_str());
    EXPECT_STREQ(copy[0].bio.name, "doc");
    TSclearDocumentStorage(slots, 0);
    EXPECT_NE(access(mine, F_OK), 0);
    EXPECT_EQ(access(elsewhere.c_str(), F_OK), 0);
    EXPECT_EQ(access(foreign_tmp.c_str(), F_OK), 0) << "a name from data in /tmp is not ours to remove";
    EXPECT_EQ(slots[0].filetype, DOC_INVALID);
    EXPECT_EQ(access(copy[0].filename, F_OK), 0);
    // a hard purge removes the named file; a database document cannot be deleted without one
    EXPECT_EQ(purge_doc_slot(copy, 1, 1), 1);
    EXPECT_NE(access(elsewhere.c_str(), F_OK), 0);
    copy[3].filetype = DOC_DBTUPLE;
    EXPECT_EQ(purge_doc_slot(copy, 3, 1), 0);
    TSclearDocumentStorage(copy, 0);
    unlink(foreign_tmp.c_str());
    free(mine);
    // an eleventh document finds no slot
    for (int i = 0; i < DOC_SLOTS; i++) slots[TSfindFreeDocumentationSlot(slots)].filetype = DOC_DBTUPLE;
    EXPECT_EQ(TSfindFreeDocumentationSlot(slots), -1);
    TSclearDocumentStorage(slots, 0);
    EXPECT_EQ(TSfindFreeDocumentationSlot(slots), 0);
}

// A temporary directory whose regid file holds the given text. The destructor removes the file
// first because rmdir refuses a directory that is not empty.
struct RegidDir {
    std::string dir;
    explicit RegidDir(const std::string &text) {
        char t[] = "/tmp/kvor_regidXXXXXX";
        dir = mkdtemp(t);
        FILE *fp = fopen((dir + "/regid").c_str(), "w");
        fputs(text.c_str(), fp);
        fclose(fp);
    }
    ~RegidDir() {
        unlink((dir + "/regid").c_str());
        rmdir(dir.c_str());
    }
};

TEST(RegistryNumbers, FilesOnTheSearchPathsResolveByKind) {
    // An entry needs a non-zero number in column one and a word after it. So the indented 106, the
    // bare 107 and the 0 give nothing, while 108 gives "second" and the rest of its line is
    // ignored.
    RegidDir typex("# registry\n105 fvolume\n 106 indented\n107\n0 zero\n108\tsecond first\n108 dup\n\nx 109 no\n");
    RegidDir prop("105 P_FROM_PROP\n");
    char *saved_t = globcontrol.typex_autopath, *saved_p = globcontrol.prop_autopath;
    std::string tlist = typex.dir + " http://example.org/x db@host#5432";
    globcontrol.typex_autopath = tlist.data();
    globcontrol.prop_autopath = prop.dir.data();
    TSclearRegidCache();
    EXPECT_STREQ(TSlookupRegid(105, REGID_TYPEX), "fvolume");
    // Kinds are kept apart: 105 was just found for REGID_TYPEX, yet it is unknown for REGID_FILEX
    // and has another name for REGID_PROP.
    EXPECT_EQ(TSlookupRegid(105, REGID_FILEX), nullptr);
    EXPECT_STREQ(TSlookupRegid(105, REGID_PROP), "P_FROM_PROP");
    EXPECT_EQ(TSlookupRegid(106, REGID_TYPEX), nullptr);
    EXPECT_EQ(TSlookupRegid(107, REGID_TYPEX), nullptr);
    EXPECT_EQ(TSlookupRegid(0, REGID_TYPEX), nullptr);
    EXPECT_STREQ(TSlookupRegid(108, REGID_TYPEX), "second") << "the first entry of a number wins";
    EXPECT_EQ(TSscanRegidFile("/nonexistent", REGID_CMDX), 0);
    EXPECT_EQ(TSscanRegidFile(typex.dir.c_str(), REGID_CMDX), 1);
    EXPECT_STREQ(TSlookupRegid(105, REGID_CMDX), "fvolume");
    TSclearRegidCache();
    // The settings point into tlist and prop.dir, which end with this test, so the old pointers
    // must go back.
    globcontrol.typex_autopath = saved_t;
    globcontrol.prop_autopath = saved_p;
    EXPECT_EQ(TSlookupRegid(105, REGID_TYPEX), nullptr);
    TSclearRegidCache();
}

TEST(RegistryNumbers, NameSyntax) {
    struct Case {
        const char *name;
        long regid, instance;
        const char *plain;
    };
    // In the first case the leading question mark and the (3) are dropped, leaving number 105,
    // instance 2 and name A_XY. Digits alone are a number without a name. In A_XY#x no digit
    // follows the hash sign, so there is no number, and the name loses just the sign: A_XYx.
    const Case cases[] = {
        {"?A_XY#105:2(3)", 105, 2, "A_XY"}, {"105", 105, -1, nullptr},   {"A_XY#105", 105, -1, "A_XY"},
        {"A_XY#x", -1, -1, "A_XYx"},       {"A_XY:3", -1, 3, "A_XY"},   {"", -1, -1, nullptr},
        {"   ", -1, -1, nullptr},           {"#12", 12, -1, nullptr},    {"E_NAME", -1, -1, "E_NAME"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TSextractRegid(c.name), c.regid);
        EXPECT_EQ(TSextractInstance(c.name), c.instance);
        char buf[40];
        char *p = TSextractPropname(buf, c.name, sizeof buf);
        if (c.plain)
            EXPECT_STREQ(p, c.plain);
        else
            EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(TSextractRegid(nullptr), -1);
    // Room for three characters and the terminator, so A_LONGNAME comes back as A_L.
    char small[4];
    EXPECT_STREQ(TSextractPropname(small, "A_LONGNAME", sizeof small), "A_L");
}

}  // namespace
