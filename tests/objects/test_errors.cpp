// Error table, error sinks and trace lines.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kvor.h"

namespace {

// One row of the reference copy that the first table test walks in step with errtxt. A row belongs
// at the index its code implies, so code 1 sits at index 0 and code 209 at index 208.
struct ExpectedRow {
    int num;
    // Holds the letter that errlevelchar gives for the row's level, not the numeric level, so
    // comparisons have to go through that function.
    char level;
    const char *txt;
};

// The published error table: code, level letter, message format.
const ExpectedRow kExpected[] = {
    {1, 'A', "Memory allocation failed - out of memory"},
    {2, 'F', "Cannot open file %s for %s"},
    {3, 'F', "Cannot get status of file %s. Error number is %d"},
    {4, 'F', "File %s is not an ordinary file or communication channel"},
    {5, 'F', "File syntax error in first line of index file"},
    {6, 'F', "Read error in first line of index file"},
    {7, 'F', "Illegal record number in index file line %ld"},
    {8, 'F', "File syntax error in index file line %ld"},
    {9, 'F', "Cannot open library index file %s for %s"},
    {10, 'F', "Cannot open library information file %s for %s"},
    {11, 'F', "Read error on library information file %s"},
    {12, 'F', "Nested index files not allowed"},
    {13, 'W', "Cannot allocate record position buffer - memory low"},
    {14, 'W', "File seems to have changed since opening"},
    {15, 'W', "Cannot enlarge file record register - memory low"},
    {16, 'F', "Illegal record number (%ld)"},
    {17, 'F', "File cannot be rewound"},
    {18, 'F', "Record number outside library record count"},
    {19, 'F', "Read error on ISAM file for record %ld"},
    {20, 'F', "Positioning error on ISAM file for record %ld"},
    {21, 'F', "Positioning error on main library file for record %ld"},
    {22, 'F', "Positioning error on sequential file for record %ld"},
    {23, 'F', "Cannot %s with unknown file format"},
    {24, 'W', "Function not yet implemented"},
    {25, 'F', "%s not possible with this file format"},
    {26, 'M', "Reached End-of-file"},
    {27, 'F', "No keyword in line %ld record %ld"},
    {28, 'W', "Line width exceeded in line %ld record %ld"},
    {29, 'F', "Data file read error in line %ld record %ld"},
    {30, 'A', "Internal error in routine `%s' step %d"},
    {31, 'F', "Backlog read error for record %ld"},
    {32, 'F', "Cannot rewind file"},
    {33, 'F', "Cannot open printer connection"},
    {34, 'F', "No input from standard output channel"},
    {35, 'F', "No output on standard input channel"},
    {36, 'F', "No input from standard error channel"},
    {37, 'F', "No input from standard printer channel"},
    {38, 'F', "Library size does not match block size"},
    {39, 'F', "Write error on line %ld record %ld"},
    {40, 'F', "File `%s' not open for writing"},
    {41, 'F', "Illegal number of atoms (%ld) in line %ld record %ld"},
    {42, 'F', "Data file syntax error in line %ld record %ld"},
    {43, 'F', "Property ID %ld unknown"},
    {44, 'F', "Property `%s' unknown"},
    {45, 'F', "Illegal atom label %ld in line %ld record %ld"},
    {46, 'F', "Illegal bond between atom %d and %d in record %ld"},
    {47, 'F', "Cannot open pipe for command `%s'"},
    {48, 'W', "No source filename for molecule available"},
    {49, 'W', "Required property `%s' (ID %d) is missing and cannot be computed"},
    {50, 'W', "Element '%s' not identified - replaced by 'any atom'"},
    {51, 'I', "Element '%s' replaced by single carbon atom"},
    {52, 'W', "File format of file `%s' not identified"},
    {53, 'W', "Envelope ring count %d is excessive. Rings incomplete"},
    {54, 'F', "Cannot write on compressed file"},
    {55, 'F', "No keyword on line %ld record %ld"},
    {56, 'F', "Incomplete data in record %ld"},
    {57, 'F', "Premature keyword `%s' on line %ld record %ld"},
    {58, 'F', "Illegal number of bonds (%ld) in line %ld record %ld"},
    {59, 'W', "Warning: Read empty ensemble"},
    {60, 'F', "Format error in keyword `%s' on line %ld record %ld"},
    {61, 'I', "Label %ld is a duplicate"},
    {62, 'F', "Illegal list size counter on line %ld record %ld"},
    {63, 'F', "Illegal list item value (%d)"},
    {64, 'W', "%s atom index %ld out of range on line %ld record %ld - ignored"},
    {65, 'F', "Illegal bond order between atom %ld and %ld on line %ld record %ld"},
    {66, 'F', "Illegal bond length %f on line %ld record %ld"},
    {67, 'W', "Cannot position on file opened for appending"},
    {68, 'W', "Cannot position write file behind EOF"},
    {69, 'W', "Truncation system call failed - file unchanged"},
    {70, 'F', "Cannot duplicate output file or pipe"},
    {71, 'W', "Bond %d -> %d not existant (Key %d)"},
    {72, 'W', "Bond not registered at second atom"},
    {73, 'F', "Read error on binary file in record %ld"},
    {74, 'F', "Write error on binary file in record %ld"},
    {75, 'F', "Function %s not yet implemented for property value type %d"},
    {76, 'F', "Failed to reopen compressed file `%s' for simulated rewind"},
    {77, 'W', "Defined list size does not match number of items read"},
    {78, 'F', "Default value conversion of property %s from string to union failed"},
    {79, 'W', "Input conversion error on boolean type (%s)"},
    {80, 'W', "Array resize failed"},
    {81, 'W', "Input conversion error on float/double type (%s)"},
    {82, 'W', "Input conversion error on integer type (%s)"},
    {83, 'W', "Input conversion error on bit type (%s)"},
    {84, 'W', "Dynamic DLD link of function file %s failed (%s)"},
    {85, 'W', "Required function %s not found in file %s"},
    {86, 'W', "Code in file %s insufficient for execution of function %s"},
    {87, 'W', "Dynamic DLD link of library %s failed (code %d)"},
    {88, 'W', "Input conversion error on float pair type (%s)"},
    {89, 'W', "Input conversion error on float quad type (%s)"},
    {90, 'W', "Input conversion error on float triple type (%s)"},
    {91, 'W', "Input conversion error on float hex type (%s)"},
    {92, 'W', "Unreasonable bond order %d set to single bond"},
    {93, 'I', "Deleting property %s"},
    {94, 'W', "Unrecognized option %s for property %s"},
    {95, 'W', "Loading of function library file `%s' failed: %s"},
    {96, 'W', "Loading of function file `%s' failed: %s"},
    {97, 'W', "TCL function `%s' not found"},
    {98, 'W', "TCL function '%s' failed: %s"},
    {99, 'W', "TCL handle allocation failed"},
    {100, 'I', "Current definition of property %s overwritten"},
    {101, 'F', "Failed to seek on file `%s'"},
    {102, 'F', "No default value defined for property %s"},
    {103, 'F', "No magic value defined for property %s"},
    {104, 'F', "Merge function for property %s not defined"},
    {105, 'F', "No function file for computation function %s registered"},
    {106, 'F', "Suspect recursive call in computation of property %s - aborted"},
    {107, 'F', "Input conversion error in bit count in bit field (%s)"},
    {108, 'F', "Illegal number of molecules (%ld) in line %ld record %ld"},
    {109, 'F', "File is no property definition file"},
    {110, 'F', "Read error on property definition file in line %ld"},
    {111, 'F', "Illegal enumeration type in property definition file on line %ld"},
    {112, 'W', "Input conversion error on array (%s)"},
    {113, 'W', "Missing closing bracket (%s)"},
    {114, 'W', "Input conversion error on 64-bit integer pair (%s)"},
    {115, 'W', "Input conversion error on index structure (%s)"},
    {116, 'W', "Dependent property %s for property %s is yet unknown"},
    {117, 'F', "Tcl function body corrupted for function %s"},
    {118, 'F', "File `%s' not found in search path"},
    {119, 'F', "Filter `%s' not recognized"},
    {120, 'F', "Bailing out: Timeout (%d secs) on property `%s'"},
    {121, 'F', "Bailing out: Segmentation violation on property `%s'"},
    {122, 'F', "Bailing out: Bus error on property `%s'"},
    {123, 'F', "Bailing out: Illegal instruction on property `%s'"},
    {124, 'F', "Bailing out: Arithmetic error on property `%s'"},
    {125, 'F', "Bailing out: No idea why, but on property `%s'"},
    {126, 'F', "Syntax error in compound structure `%s'"},
    {127, 'W', "Failed to open computation log file for property `%s'"},
    {128, 'W', "Input conversion error on integer quad (%s)"},
    {129, 'W', "Input conversion error on integer pair (%s)"},
    {130, 'W', "Input conversion error on string vector (%s)"},
    {131, 'W', "Input conversion error on compound (%s)"},
    {132, 'F', "Failed to create callback socket"},
    {133, 'F', "Failed to obtain transient rpc callback id"},
    {134, 'F', "Failed to register rpc callback with portmapper"},
    {135, 'W', "Dynamic dlopen() link of library %s failed (code %d)"},
    {136, 'W', "Dynamic dlopen() link of function file %s failed (%s)"},
    {137, 'W', "Nonspecific loader error"},
    {138, 'F', "Syntax error in smiles string"},
    {139, 'W', "Stale index file, cannot open referred file"},
    {140, 'W', "Illegal label or symbol in line %ld record %ld"},
    {141, 'W', "Illegal coordinates in line %ld record %ld"},
    {142, 'F', "Library is locked"},
    {143, 'F', "Syntax error in SDF line in line %ld record %ld"},
    {144, 'F', "Dynamic loading disabled"},
    {145, 'F', "No mailing adress specified"},
    {146, 'F', "Cannot resolve mail adress"},
    {147, 'F', "Cannot open pipe to mailer"},
    {148, 'F', "Atom count does not correspond to number of atoms coded"},
    {149, 'F', "Hydrogen addition failed"},
    {150, 'F', "Illegal stereo attribute"},
    {151, 'F', "Illegal host name `%s'"},
    {152, 'F', "Socket creation error"},
    {153, 'F', "Data transfer timeout after %d seconds"},
    {154, 'F', "URL get method %s not implemented"},
    {155, 'F', "Socket connection failed for address %s"},
    {156, 'F', "FTP anonymous login refused"},
    {157, 'F', "Remote file not found"},
    {158, 'F', "Passive ftp not supported"},
    {159, 'F', "Select failed on socket"},
    {160, 'F', "Data exchange with server failed"},
    {161, 'F', "Server refused to process data: %s"},
    {162, 'F', "Bind call on socket failed"},
    {163, 'F', "Stale ensemble handle"},
    {164, 'F', "Accept() of server callback failed"},
    {165, 'F', "Session key mismatch"},
    {166, 'F', "Cannot attach property %s"},
    {167, 'F', "Bond order %ld not representable"},
    {168, 'F', "Data file syntax error detected during postprocessing"},
    {169, 'F', "Unrecognized variable '%s'"},
    {170, 'F', "Failed to compute filter bits"},
    {171, 'F', "Failed to resolve aromatic system"},
    {172, 'F', "Read only %ld spectral data points of %ld"},
    {173, 'F', "Line %ld record %ld: continuation value %.5f is not close enough to last value %.5f"},
    {174, 'F', "Ensemble too large or too small for output file format"},
    {175, 'F', "Input file exceeds parsing limits"},
    {176, 'F', "Illegal JCAMP sqznum %s in line %ld record %ld"},
    {177, 'F', "Illegal JCAMP difnum %s in line %ld record %ld"},
    {178, 'W', "Corrupted auxiliary index file"},
    {179, 'W', "Illegal time/date value in record %ld line %ld"},
    {180, 'W', "Input conversion error on float/double array (%s)"},
    {181, 'W', "Syntax error in URL %s"},
    {182, 'W', "Failed to open Internet channel to %s"},
    {183, 'W', "Input conversion error on dictionary (%s)"},
    {184, 'F', "Syntax error in file read via I/O block control in line %ld"},
    {185, 'F', "Unrecognized atom type %ld in line %ld record %ld"},
    {186, 'F', "Ensemble not part of a reaction"},
    {187, 'F', "File not in file set"},
    {188, 'F', "No more files in file set"},
    {189, 'F', "Syntax error in auxiliary file %s in line %ld"},
    {190, 'F', "Property value type %s not recognized"},
    {191, 'F', "Illegal charge code %d in line %ld record %ld"},
    {192, 'F', "Cannot write format on non-positionable file"},
    {193, 'F', "File format does not support stream copy"},
    {194, 'F', "No mail program configured"},
    {195, 'F', "Failed to chain decompressor %s"},
    {196, 'F', "Cannot write multiple records with single-record file format"},
    {197, 'W', "File initialization function failed"},
    {198, 'W', "Failed to memory-map file region: %s"},
    {199, 'W', "Failed to duplicate file descriptor"},
    {200, 'W', "No structure in this file record"},
    {201, 'W', "Failed to acquire file lock"},
    {202, 'W', "File is being written, input not possible"},
    {203, 'W', "Syntax error in bitvector text (%s)"},
    {204, 'W', "Unclosed ring descriptor %d"},
    {205, 'W', "No data point count read at line %ld record %ld"},
    {206, 'W', "File cannot be accessed in stream mode"},
    {207, 'W', "No volume property set in file write list"},
    {208, 'W', "Illegal property attachment type for property %s"},
    {209, 'F', "Unrecognized error code"},
};

// Restores the globals a test changes.
class ErrorState : public ::testing::Test {
protected:
    // The whole errorinfo struct is copied, message text included. The cnt fields in the error
    // table are not saved, so counts carry over from test to test; that is why tests read cnt
    // first and compare against that value instead of a fixed number.
    void SetUp() override {
        saved_info_ = globcontrol.errorinfo;
        saved_trace_ = globcontrol.trace;
        saved_tty_ = globcontrol.tty_fp;
        saved_start_ = globcontrol.starttime;
    }
    // Runs after a failed ASSERT as well, so a test may return early without leaving its trace
    // mask or stream pointer behind for the next one.
    void TearDown() override {
        globcontrol.errorinfo = saved_info_;
        globcontrol.trace = saved_trace_;
        globcontrol.tty_fp = saved_tty_;
        globcontrol.starttime = saved_start_;
    }
    ErrorInfo saved_info_;
    unsigned saved_trace_;
    FILE *saved_tty_;
    long saved_start_;
};

// Sends one table error through a sink and returns what reached stderr. It suits calls that
// return; a row that ends the process has to be tested with EXPECT_EXIT instead. The arguments are
// passed on unconverted, so each must already have the type the row's format reads: 1L for %ld, a
// plain int for %d.
std::string report(ErrorFuncP sink, int code, auto... args) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(TSerror(sink, code, args...), 0);
    return testing::internal::GetCapturedStderr();
}

// Builds a sink around std_errfunc with the two thresholds under test. It takes ints so that
// levels can come from a table of cases. The result is a value: keep it in a local variable and
// pass its address, which must stay valid for the call.
ErrorFunc sink_of(int abort_level, int output_level) {
    return ErrorFunc{std_errfunc, static_cast<AbortLevel>(abort_level), static_cast<OutputLevel>(output_level)};
}

}  // namespace

TEST(ErrorTable, EveryRowMatchesThePublishedTable) {
    constexpr size_t n = sizeof kExpected / sizeof kExpected[0];
    // An assertion, because the loop and the end row check below both index errtxt by n. Adding a
    // code means changing this number, kExpected and the expectations about the last row together.
    ASSERT_EQ(n, 209u);
    for (size_t i = 0; i < n; ++i) {
        // Adds the error code to any failure message from this pass of the loop, since the
        // expectations themselves don't name the row.
        SCOPED_TRACE(kExpected[i].num);
        EXPECT_EQ(errtxt[i].num, kExpected[i].num);
        EXPECT_EQ(errlevelchar(errtxt[i].level), kExpected[i].level);
        ASSERT_NE(errtxt[i].txt, nullptr);
        EXPECT_STREQ(errtxt[i].txt, kExpected[i].txt);
        // Compares addresses, so the lookup must return the table row itself and not a copy. Other
        // tests depend on this when they hold the row pointer and watch its cnt change.
        EXPECT_EQ(find_error(kExpected[i].num), &errtxt[i]);
    }
    // Reads errtxt[209], one past the last published row, so errtxt needs at least 210 entries. A
    // row appended to errtxt but not to kExpected shows up here as a number other than 0.
    EXPECT_EQ(errtxt[n].num, 0);  // the end row
}

// A failed lookup gives row 209 and not a null pointer, so callers can use the result unchecked.
// Code 0 is in the list because the end row also has num 0 and must not be taken for a match; 210
// is the first code past the table, and -209 must not match by its absolute value.
TEST(ErrorTable, UnknownCodesGiveTheLastRow) {
    for (int code : {0, -1, 210, 1000, -209}) {
        ErrorTxtP row = find_error(code);
        ASSERT_NE(row, nullptr) << code;
        EXPECT_EQ(row->num, 209);
        EXPECT_STREQ(row->txt, "Unrecognized error code");
    }
    EXPECT_STREQ(find_error(189)->txt, "Syntax error in auxiliary file %s in line %ld");
    EXPECT_STREQ(find_error(188)->txt, "No more files in file set");
}

TEST(ErrorTable, LevelLetters) {
    // The position in the string is the level: 0 is A, 1 is F, 2 is W, 3 is I, 4 is M and 5 is a
    // blank. Values on either side of that range give a question mark.
    const char *letters = "AFWIM ";
    for (int level = 0; level <= 5; ++level) EXPECT_EQ(errlevelchar(level), letters[level]) << level;
    EXPECT_EQ(errlevelchar(6), '?');
    EXPECT_EQ(errlevelchar(-1), '?');
}

// A sink is silent when its pointer is null or when its func is null. In both cases the call
// returns 0 and leaves stderr, the row's count and the last error record as they were.
TEST_F(ErrorState, SilentSinksChangeNothing) {
    ErrorTxtP row = find_error(2);
    const int cnt = row->cnt;
    // Cleared first so that a record made by any of the calls below would show as a non-null
    // pointer at the end.
    globcontrol.errorinfo.ecode = nullptr;
    // These thresholds would print and end the process for code 2 if there were a function to act
    // on them, so the test shows that the missing func decides.
    ErrorFunc nofunc{nullptr, ABORT_WARNING, OUTPUT_INFO};
    // The cast gives both list elements the type ErrorFuncP; a bare nullptr next to &nofunc would
    // leave the loop's list without a single element type.
    for (ErrorFuncP sink : {static_cast<ErrorFuncP>(nullptr), &nofunc}) {
        EXPECT_EQ(report(sink, 2, "x", "reading"), "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(TScustomError(sink, ERRLEV_FATAL, "custom %d", 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Level 0 does not abort through a silent sink either.
        EXPECT_EQ(report(sink, 1), "");
    }
    EXPECT_EQ(row->cnt, cnt);
    EXPECT_EQ(globcontrol.errorinfo.ecode, nullptr);
}

// Pins the default sink's settings, then sends two rows whose levels lie above its abort level of
// warning: 26 is level 4 and 51 is level 3. Both calls therefore return, and their effects can be
// inspected in this process.
TEST_F(ErrorState, StandardSinkRecordsPrintsAndReturnsOnMessages) {
    ErrorFuncP sink = TSdefaultErrorFunction();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->func, std_errfunc);
    EXPECT_EQ(sink->abort_level, ABORT_WARNING);
    EXPECT_EQ(sink->output_level, OUTPUT_INFO);

    ErrorTxtP row = find_error(26);
    const int cnt = row->cnt;
    // Taken before the call, so the recorded time can't be earlier. Both are whole seconds and are
    // often equal, hence the comparison with GE.
    const long before = static_cast<long>(std::time(nullptr));
    // The printed line is the code, the level letter between dashes, the message, a full stop and
    // a newline. The recorded fulltxt holds just the message, without the stop.
    EXPECT_EQ(report(sink, 26), "26 -M- Reached End-of-file.\n");
    EXPECT_EQ(row->cnt, cnt + 1);
    EXPECT_EQ(globcontrol.errorinfo.ecode, row);
    EXPECT_GE(globcontrol.errorinfo.time, before);
    EXPECT_STREQ(globcontrol.errorinfo.fulltxt, "Reached End-of-file");

    EXPECT_EQ(report(sink, 51, "Xx"), "51 -I- Element 'Xx' replaced by single carbon atom.\n");
    EXPECT_STREQ(globcontrol.errorinfo.fulltxt, "Element 'Xx' replaced by single carbon atom");
    // The caller hands the default sink back once it has finished with it, so no use of sink may
    // follow. The second call checks that a null pointer is accepted.
    free_errorfunc(sink);
    free_errorfunc(nullptr);
}

// The default sink ends the process for levels 0 to 2, in two ways: level 0 raises SIGABRT, while
// levels 1 and 2 exit with status 1. EXPECT_EXIT runs each statement in a child process, so the
// counts and records changed there don't reach this one.
TEST(ErrorDeath, StandardSinkEndsTheProcessOnLevelsZeroToTwo) {
    EXPECT_EXIT(TSerror(TSdefaultErrorFunction(), 2, "x.mol", "reading"), testing::ExitedWithCode(1),
                "^2 -F- Cannot open file x.mol for reading\\.\n$");
    EXPECT_EXIT(TSerror(TSdefaultErrorFunction(), 13), testing::ExitedWithCode(1),
                "^13 -W- Cannot allocate record position buffer - memory low\\.\n$");
    // The patterns for aborting rows have no anchors, so other text on stderr around the message
    // is accepted. The patterns for exiting rows must match the whole output.
    EXPECT_EXIT(TSerror(TSdefaultErrorFunction(), 1), testing::KilledBySignal(SIGABRT),
                "1 -A- Memory allocation failed - out of memory\\.");
    EXPECT_EXIT(TSerror(TSdefaultErrorFunction(), 30, "frob", 3), testing::KilledBySignal(SIGABRT),
                "30 -A- Internal error in routine `frob' step 3\\.");
    // 77777 is not in the table, so the lookup gives row 209. Its number is the one printed, and
    // its level F, which is 1, leads to exit status 1.
    EXPECT_EXIT(TSerror(TSdefaultErrorFunction(), 77777), testing::ExitedWithCode(1),
                "^209 -F- Unrecognized error code\\.\n$");
}

// With the abort level at its lowest, fatal errors and warnings print and return. Level 0 still
// ends the process, as the last expectation shows, so no setting of this sink makes an A row
// return.
TEST_F(ErrorState, LenientSinkPrintsEverythingAndReturns) {
    ErrorFunc sink = sink_of(ABORT_ABORT, OUTPUT_MSG);
    EXPECT_EQ(report(&sink, 2, "a", "b"), "2 -F- Cannot open file a for b.\n");
    EXPECT_EQ(report(&sink, 13), "13 -W- Cannot allocate record position buffer - memory low.\n");
    EXPECT_EQ(report(&sink, 93, "A_XY"), "93 -I- Deleting property A_XY.\n");
    EXPECT_EXIT(TSerror(&sink, 1), testing::KilledBySignal(SIGABRT), "1 -A- Memory");
}

// Both thresholds work as upper bounds on the row's level. The names of the two scales are shifted
// by one: OUTPUT_ABORT is 1 and already lets F rows through, while ABORT_FATAL is what makes those
// same rows exit. Check the number and not the name when adding a case.
TEST_F(ErrorState, OutputAndAbortLevelsAreComparedWithTheRowLevel) {
    struct Case {
        int output_level, code;
        bool printed;
    };
    // Abort level 0: nothing exits; a row prints when its level is within the output level.
    const Case cases[] = {
        {OUTPUT_NOTHING, 93, false},  // level 3 above 0
        {OUTPUT_NOTHING, 44, false},  // level 1 above 0
        {OUTPUT_ABORT, 44, true},     // level 1 within 1
        {OUTPUT_ABORT, 64, false},    // level 2 above 1
        {OUTPUT_FATAL, 64, true},     // level 2 within 2
        {OUTPUT_WARNING, 93, true},   // level 3 within 3
        {OUTPUT_WARNING, 26, false},  // level 4 above 3
        {OUTPUT_INFO, 26, true},
    };
    for (const Case &c : cases) {
        ErrorFunc sink = sink_of(ABORT_ABORT, c.output_level);
        const ErrorTxtP row = find_error(c.code);
        const int cnt = row->cnt;
        // One argument list serves all four codes. Row 64 reads a string and three longs, rows 44
        // and 93 read just the string, and row 26 reads nothing; surplus variadic arguments are
        // ignored. A new code must fit this list, with a string first and longs after it.
        const std::string out = report(&sink, c.code, "A_XY", 1L, 2L, 3L);
        // Tests whether anything was printed, not the wording, which other tests cover.
        EXPECT_EQ(!out.empty(), c.printed) << c.code << " at output level " << c.output_level << ": " << out;
        EXPECT_EQ(globcontrol.errorinfo.ecode, row);  // recorded whether printed or not
        EXPECT_EQ(row->cnt, cnt + 1);
    }
    // Exiting implies printing, whatever the output level.
    ErrorFunc quiet_exit = sink_of(ABORT_FATAL, OUTPUT_NOTHING);
    EXPECT_EXIT(TSerror(&quiet_exit, 2, "f", "m"), testing::ExitedWithCode(1), "^2 -F- Cannot open file f for m\\.\n$");
    EXPECT_EQ(report(&quiet_exit, 64, "Bond", 1L, 2L, 3L), "");  // a warning above the abort level returns
}

// A custom func gets the table row and the unformatted arguments, and has to do the formatting
// itself. For TScustomError the row is a made-up one with number 0, count 0, the given level and
// the caller's format.
TEST_F(ErrorState, CustomSinksReceiveRowAndArguments) {
    // Static because the lambda below must convert to a plain function pointer and so can't
    // capture a local. It outlives the test body, hence the clear, which keeps a repeated run in
    // the same process from seeing old entries.
    static std::vector<std::string> seen;
    seen.clear();
    auto collect = [](ErrorFuncP, ErrorTxtP row, va_list args) -> int {
        char text[200];
        // Longer messages are cut to 199 characters plus the terminating null, so text expected
        // from this sink has to stay below that.
        std::vsnprintf(text, sizeof text, row->txt, args);
        seen.push_back(std::to_string(row->num) + errlevelchar(row->level) + std::to_string(row->cnt) + ":" + text);
        return 0;
    };
    // OUTPUT_NOTHING does not keep the calls from arriving: row 44 has level 1, above that
    // threshold, and is still delivered. Applying the levels is left to the sink function.
    ErrorFunc sink{collect, ABORT_ABORT, OUTPUT_NOTHING};
    const int cnt44 = find_error(44)->cnt;
    EXPECT_EQ(TSerror(&sink, 44, "A_FOO"), 0);
    EXPECT_EQ(TScustomError(&sink, ERRLEV_WARNING, "odd %s %d", "thing", 7), 0);
    ASSERT_EQ(seen.size(), 2u);
    // The count seen inside the sink equals the one read before the call, so nothing is counted
    // ahead of it. With a count of 3, the entry would be "44F3:Property `A_FOO' unknown".
    EXPECT_EQ(seen[0], std::to_string(44) + "F" + std::to_string(cnt44) + ":Property `A_FOO' unknown");
    EXPECT_EQ(seen[1], "0W0:odd thing 7");
    EXPECT_EQ(find_error(44)->cnt, cnt44);  // counting is the standard sink's business
}

// Custom messages take the same route as table rows: same line layout, same record, and the same
// process end at level 0. They print with code 0, since no table number belongs to them.
TEST_F(ErrorState, CustomMessagesThroughTheStandardSink) {
    ErrorFunc sink = sink_of(ABORT_ABORT, OUTPUT_MSG);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TScustomError(&sink, ERRLEV_INFO, "%d molecules in %s", 3, "queue0"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "0 -I- 3 molecules in queue0.\n");
    // The recorded row is read after TScustomError has returned, so the row made for a custom
    // message must stay valid beyond that call and can't live in its stack frame.
    ASSERT_NE(globcontrol.errorinfo.ecode, nullptr);
    EXPECT_EQ(globcontrol.errorinfo.ecode->num, 0);
    EXPECT_STREQ(globcontrol.errorinfo.fulltxt, "3 molecules in queue0");
    EXPECT_EXIT(TScustomError(&sink, ERRLEV_ABORT, "broken %s", "state"), testing::KilledBySignal(SIGABRT),
                "0 -A- broken state\\.");
}

// The full message would be 10 + 5000 + 9 = 5019 characters: the text before the name, the name,
// and the text after it. The record keeps the beginning and a terminating null. Nothing is printed
// at this output level, yet the record is still made.
TEST_F(ErrorState, LongMessagesAreCutToTheRecord) {
    ErrorFunc sink = sink_of(ABORT_ABORT, OUTPUT_NOTHING);
    const std::string name(5000, 'x');
    report(&sink, 44, name.c_str());
    // The sizeof works because fulltxt is an array inside the record. The name above must stay
    // long enough to overflow it; if the array grew beyond 5020 bytes, this expectation would fail
    // without any change in the cutting.
    EXPECT_EQ(std::strlen(globcontrol.errorinfo.fulltxt), sizeof globcontrol.errorinfo.fulltxt - 1);
    EXPECT_EQ(std::string(globcontrol.errorinfo.fulltxt, 10), "Property `");
}

// Status 0 is tested too, because Exit has to end the process even when there is no error to
// report. The empty pattern accepts any stderr output.
TEST(ErrorDeath, ExitEndsWithTheStatus) {
    EXPECT_EXIT(Exit(3), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(Exit(0), testing::ExitedWithCode(0), "");
}

namespace {

// Returns the whole content of a stream open for both writing and reading, and leaves it open for
// the caller to close. The flush and the rewind must come before the first read, since C requires
// one of them between writing and reading on the same stream.
std::string read_all(FILE *fp) {
    std::fflush(fp);
    std::rewind(fp);
    std::string text;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
    return text;
}

}  // namespace

// A trace line is written when its category shares at least one bit with the trace mask. All calls
// go to one temporary file, whose content is then checked piece by piece in order.
TEST_F(ErrorState, TraceWritesOnlySwitchedOnCategories) {
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    globcontrol.tty_fp = out;
    // Set to the present so that the elapsed seconds in the lines are small and known.
    globcontrol.starttime = static_cast<long>(std::time(nullptr));
    globcontrol.trace = TRACE_INIT | TRACE_RPC;

    TStrace(TRACE_INIT, "step %d of %s", 2, "start-up");
    TStrace(TRACE_FILTER, "not switched on");
    TStrace(TRACE_RPC | TRACE_INIT, "both");
    // TRACE_PATHS is off, but the shared TRACE_RPC bit is enough. The label names both categories
    // that were passed, not just the one switched on.
    TStrace(TRACE_RPC | TRACE_PATHS, "one of two");
    // The mask is changed between calls to show that it is read each time; a value cached from the
    // first call would drop the next line.
    globcontrol.trace = TRACE_SS;
    TStrace(TRACE_SS, "last");
    globcontrol.trace = 0;
    TStrace(TRACE_SS, "off");

    const std::string text = read_all(out);
    // Closed as soon as the text is copied, so a failing ASSERT in the loop below can't leave the
    // file open. The global pointer still refers to it until TearDown, so no trace call may follow
    // here.
    std::fclose(out);
    // Each line is given as two pieces, because the seconds between the at sign and the colon can
    // vary. A single category is padded to six characters, as in four blanks before SS, while
    // joined names are not. RPC comes before INIT whatever order the caller wrote, since or-ed
    // bits keep no order.
    const std::string lines[] = {"[  INIT]@", ": step 2 of start-up.\n", "[RPC|INIT]@", ": both.\n",
                                 "[RPC|PATHS]@", ": one of two.\n", "[    SS]@", ": last.\n"};
    size_t at = 0;
    for (const std::string &piece : lines) {
        const size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in\n" << text;
        // Moving past each match forces the pieces to appear in this order. After the last one,
        // the position must equal the text's length, which rules out trailing output.
        at = found + piece.size();
    }
    EXPECT_EQ(at, text.size()) << text;
    // The loop skips whatever lies between two pieces, so a line that should have been suppressed
    // could hide there. These two searches look for words from the suppressed messages.
    EXPECT_EQ(text.find("switched"), std::string::npos);
    EXPECT_EQ(text.find("off"), std::string::npos);
    // Elapsed seconds since start-up follow the at sign.
    EXPECT_TRUE(text.rfind("[  INIT]@0: ", 0) == 0 || text.rfind("[  INIT]@1: ", 0) == 0) << text;
}

// The category check has to come before the trace stream is opened. The null pointer must survive
// both an empty mask and a mask that is set but shares no bit with the call, so a suppressed trace
// leaves the global untouched.
TEST_F(ErrorState, TraceOffOpensNoStream) {
    globcontrol.tty_fp = nullptr;
    globcontrol.trace = 0;
    TStrace(TRACE_INIT, "nothing");
    EXPECT_EQ(globcontrol.tty_fp, nullptr);
    globcontrol.trace = TRACE_RPC;
    TStrace(TRACE_INIT, "other category");
    EXPECT_EQ(globcontrol.tty_fp, nullptr);
}
