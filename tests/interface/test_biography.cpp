// Biography attributes as every definition command reads and sets them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tsinterface.h"

namespace {

// Checks how the attributes of one Biography record are read and set by name through a Tcl
// interpreter. The interpreter is created once and shared, while a test starts with a zeroed
// record of its own. The setter answers 1 for a stored value, 0 for a name it does not take and -1
// for a value it refuses. Because messages travel in the shared interpreter result, the tests
// plant a marker text there to see whether a call wrote to it.
class BiographyAttr : public ::testing::Test {
protected:
    // The static flag keeps initialisation to one run per process, even when the suite is repeated
    // and its set-up is called again.
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_biography");
        static char name[] = "test_biography";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
    // The strings are released with free, so a test must not leave a literal in these fields.
    // Fields never set are null, which free ignores.
    void TearDown() override {
        for (char **f : {&bio.name, &bio.author, &bio.email, &bio.version, &bio.comment, &bio.pubkey, &bio.md5,
                         &bio.signature})
            std::free(*f);
    }
    Tcl_Interp *ip() { return globcontrol.tclip; }
    std::string get(const char *attr) {
        // If the getter reported success without writing a result, the marker would come back
        // instead of a leftover from an earlier call.
        Tcl_SetObjResult(ip(), Tcl_NewStringObj("untouched", -1));
        EXPECT_EQ(TSgetBiographyAttribute(ip(), &bio, attr), 1) << attr;
        return Tcl_GetStringResult(ip());
    }
    int set(const char *attr, const char *value) { return TSsetBiographyAttribute(ip(), &bio, attr, value); }
    std::string result() { return Tcl_GetStringResult(ip()); }
    Biography bio{};
};

TEST_F(BiographyAttr, TextFieldsRoundTripAndBlankMeansNull) {
    for (const char *a : {"name", "author", "email", "version", "comment", "checksum", "signature", "pubkey"}) {
        EXPECT_EQ(get(a), "") << a;
        ASSERT_EQ(set(a, "some text"), 1) << a;
        EXPECT_EQ(get(a), "some text") << a;
        ASSERT_EQ(set(a, " \t\n\r\v"), 1) << a;
        EXPECT_EQ(get(a), "") << a;
    }
    // Blank text leaves a null pointer, not an empty string. The checksum attribute lives in the
    // md5 field.
    EXPECT_EQ(bio.name, nullptr);
    EXPECT_EQ(bio.md5, nullptr);
    ASSERT_EQ(set("checksum", "abc"), 1);
    EXPECT_STREQ(bio.md5, "abc");
}

TEST_F(BiographyAttr, SignatureStatusFollowsKeyAndSignature) {
    bio.sigstat = SIGNATURE_VERIFIED;
    EXPECT_EQ(get("sigstatus"), "verified");
    // The order matters: a key without a signature reads as invalid, and adding the signature
    // turns that into myself.
    ASSERT_EQ(set("pubkey", "KEY"), 1);
    EXPECT_EQ(get("sigstatus"), "invalid");
    ASSERT_EQ(set("signature", "SIG"), 1);
    EXPECT_EQ(get("sigstatus"), "myself");
    bio.regid = -12;
    EXPECT_EQ(get("regid"), "-12");
}

TEST_F(BiographyAttr, UnknownAndReadOnlyNamesAreDeclinedWithoutChange) {
    bio.regid = 7;
    // Names must match exactly: wrong case, a shortened name and a longer one are all declined.
    for (const char *a : {"Name", "colour", "nam", "names"}) {
        Tcl_SetObjResult(ip(), Tcl_NewStringObj("untouched", -1));
        EXPECT_EQ(TSgetBiographyAttribute(ip(), &bio, a), 0) << a;
        EXPECT_EQ(result(), "untouched");
    }
    for (const char *a : {"regid", "sigstatus", "Name"}) {
        Tcl_SetObjResult(ip(), Tcl_NewStringObj("untouched", -1));
        EXPECT_EQ(set(a, "3"), 0) << a;
        EXPECT_EQ(result(), "untouched");
    }
    EXPECT_EQ(bio.regid, 7);
    EXPECT_EQ(bio.sigstat, SIGNATURE_NONE);
    EXPECT_EQ(bio.name, nullptr);
}

TEST_F(BiographyAttr, ShownameIsABoolean) {
    ASSERT_EQ(set("showname", "yes"), 1);
    EXPECT_EQ(get("showname"), "1");
    ASSERT_EQ(set("showname", "off"), 1);
    EXPECT_EQ(get("showname"), "0");
    bio.showname = 1;
    // A refused value leaves the old setting in place.
    EXPECT_EQ(set("showname", "perhaps"), -1);
    EXPECT_NE(result().find("expected boolean"), std::string::npos) << result();
    EXPECT_EQ(bio.showname, 1);
}

TEST_F(BiographyAttr, DatesAsNumbersNowAndFreeText) {
    ASSERT_EQ(set("date", " 0 "), 1);
    EXPECT_EQ(get("date"), "0");
    // This value is above 2147483647, so it would turn negative in a signed 32-bit field.
    ASSERT_EQ(set("date", "4000000000"), 1);
    EXPECT_EQ(get("date"), "4000000000");
    for (const char *now : {"", "  \t", "now"}) {
        // Reading the clock before and after the call brackets the stored time, so a second
        // ticking over does not fail the test.
        const time_t before = std::time(nullptr);
        ASSERT_EQ(set("date", now), 1) << now;
        EXPECT_GE(bio.date, static_cast<uint32_t>(before)) << now;
        EXPECT_LE(bio.date, static_cast<uint32_t>(std::time(nullptr))) << now;
    }
    // Free-form dates read as Tcl's own date scanner reads them.
    for (const char *text : {"2024-02-29 13:45:10", "March 3, 2001", "1 Jan 2020 00:00:00"}) {
        ASSERT_EQ(set("date", text), 1) << text << ": " << result();
        // Tcl computes the expected value itself, which keeps the test independent of the local
        // time zone.
        std::string script = std::string("clock scan {") + text + "}";
        ASSERT_EQ(Tcl_Eval(ip(), script.c_str()), TCL_OK) << result();
        EXPECT_EQ(get("date"), result()) << text;
    }
}

TEST_F(BiographyAttr, UnreadableDatesAreRefused) {
    bio.date = 99;
    // The second number is 2 to the power of 32, which would become 0 if cut to 32 bits.
    for (const char *big : {"99999999999999999999999", "4294967296"}) {
        EXPECT_EQ(set("date", big), -1) << big;  // beyond the 32-bit field: never wrapped
        EXPECT_EQ(bio.date, 99u) << big;
    }
    ASSERT_EQ(set("date", "4294967295"), 1);
    bio.date = 99;
    // Unlike a number out of range, text that cannot be read as a date resets the field to 0.
    EXPECT_EQ(set("date", "the day after never"), -1);
    EXPECT_EQ(result(), "illegal date");
    EXPECT_EQ(bio.date, 0u);
}

}  // namespace
