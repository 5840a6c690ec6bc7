// Error reporting: the error table, the error sinks and the trace writer.
#include "kvor.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern "C" {

/* Codes 1 to 209 in ascending order; the last real row serves every unknown code. */
ErrorTxt errtxt[] = {
    {1, ERRLEV_ABORT, "Memory allocation failed - out of memory", 0},
    {2, ERRLEV_FATAL, "Cannot open file %s for %s", 0},
    {3, ERRLEV_FATAL, "Cannot get status of file %s. Error number is %d", 0},
    {4, ERRLEV_FATAL, "File %s is not an ordinary file or communication channel", 0},
    {5, ERRLEV_FATAL, "File syntax error in first line of index file", 0},
    {6, ERRLEV_FATAL, "Read error in first line of index file", 0},
    {7, ERRLEV_FATAL, "Illegal record number in index file line %ld", 0},
    {8, ERRLEV_FATAL, "File syntax error in index file line %ld", 0},
    {9, ERRLEV_FATAL, "Cannot open library index file %s for %s", 0},
    {10, ERRLEV_FATAL, "Cannot open library information file %s for %s", 0},
    {11, ERRLEV_FATAL, "Read error on library information file %s", 0},
    {12, ERRLEV_FATAL, "Nested index files not allowed", 0},
    {13, ERRLEV_WARNING, "Cannot allocate record position buffer - memory low", 0},
    {14, ERRLEV_WARNING, "File seems to have changed since opening", 0},
    {15, ERRLEV_WARNING, "Cannot enlarge file record register - memory low", 0},
    {16, ERRLEV_FATAL, "Illegal record number (%ld)", 0},
    {17, ERRLEV_FATAL, "File cannot be rewound", 0},
    {18, ERRLEV_FATAL, "Record number outside library record count", 0},
    {19, ERRLEV_FATAL, "Read error on ISAM file for record %ld", 0},
    {20, ERRLEV_FATAL, "Positioning error on ISAM file for record %ld", 0},
    {21, ERRLEV_FATAL, "Positioning error on main library file for record %ld", 0},
    {22, ERRLEV_FATAL, "Positioning error on sequential file for record %ld", 0},
    {23, ERRLEV_FATAL, "Cannot %s with unknown file format", 0},
    {24, ERRLEV_WARNING, "Function not yet implemented", 0},
    {25, ERRLEV_FATAL, "%s not possible with this file format", 0},
    {26, ERRLEV_MSG, "Reached End-of-file", 0},
    {27, ERRLEV_FATAL, "No keyword in line %ld record %ld", 0},
    {28, ERRLEV_WARNING, "Line width exceeded in line %ld record %ld", 0},
    {29, ERRLEV_FATAL, "Data file read error in line %ld record %ld", 0},
    {30, ERRLEV_ABORT, "Internal error in routine `%s' step %d", 0},
    {31, ERRLEV_FATAL, "Backlog read error for record %ld", 0},
    {32, ERRLEV_FATAL, "Cannot rewind file", 0},
    {33, ERRLEV_FATAL, "Cannot open printer connection", 0},
    {34, ERRLEV_FATAL, "No input from standard output channel", 0},
    {35, ERRLEV_FATAL, "No output on standard input channel", 0},
    {36, ERRLEV_FATAL, "No input from standard error channel", 0},
    {37, ERRLEV_FATAL, "No input from standard printer channel", 0},
    {38, ERRLEV_FATAL, "Library size does not match block size", 0},
    {39, ERRLEV_FATAL, "Write error on line %ld record %ld", 0},
    {40, ERRLEV_FATAL, "File `%s' not open for writing", 0},
    {41, ERRLEV_FATAL, "Illegal number of atoms (%ld) in line %ld record %ld", 0},
    {42, ERRLEV_FATAL, "Data file syntax error in line %ld record %ld", 0},
    {43, ERRLEV_FATAL, "Property ID %ld unknown", 0},
    {44, ERRLEV_FATAL, "Property `%s' unknown", 0},
    {45, ERRLEV_FATAL, "Illegal atom label %ld in line %ld record %ld", 0},
    {46, ERRLEV_FATAL, "Illegal bond between atom %d and %d in record %ld", 0},
    {47, ERRLEV_FATAL, "Cannot open pipe for command `%s'", 0},
    {48, ERRLEV_WARNING, "No source filename for molecule available", 0},
    {49, ERRLEV_WARNING, "Required property `%s' (ID %d) is missing and cannot be computed", 0},
    {50, ERRLEV_WARNING, "Element '%s' not identified - replaced by 'any atom'", 0},
    {51, ERRLEV_INFO, "Element '%s' replaced by single carbon atom", 0},
    {52, ERRLEV_WARNING, "File format of file `%s' not identified", 0},
    {53, ERRLEV_WARNING, "Envelope ring count %d is excessive. Rings incomplete", 0},
    {54, ERRLEV_FATAL, "Cannot write on compressed file", 0},
    {55, ERRLEV_FATAL, "No keyword on line %ld record %ld", 0},
    {56, ERRLEV_FATAL, "Incomplete data in record %ld", 0},
    {57, ERRLEV_FATAL, "Premature keyword `%s' on line %ld record %ld", 0},
    {58, ERRLEV_FATAL, "Illegal number of bonds (%ld) in line %ld record %ld", 0},
    {59, ERRLEV_WARNING, "Warning: Read empty ensemble", 0},
    {60, ERRLEV_FATAL, "Format error in keyword `%s' on line %ld record %ld", 0},
    {61, ERRLEV_INFO, "Label %ld is a duplicate", 0},
    {62, ERRLEV_FATAL, "Illegal list size counter on line %ld record %ld", 0},
    {63, ERRLEV_FATAL, "Illegal list item value (%d)", 0},
    {64, ERRLEV_WARNING, "%s atom index %ld out of range on line %ld record %ld - ignored", 0},
    {65, ERRLEV_FATAL, "Illegal bond order between atom %ld and %ld on line %ld record %ld", 0},
    {66, ERRLEV_FATAL, "Illegal bond length %f on line %ld record %ld", 0},
    {67, ERRLEV_WARNING, "Cannot position on file opened for appending", 0},
    {68, ERRLEV_WARNING, "Cannot position write file behind EOF", 0},
    {69, ERRLEV_WARNING, "Truncation system call failed - file unchanged", 0},
    {70, ERRLEV_FATAL, "Cannot duplicate output file or pipe", 0},
    {71, ERRLEV_WARNING, "Bond %d -> %d not existant (Key %d)", 0},
    {72, ERRLEV_WARNING, "Bond not registered at second atom", 0},
    {73, ERRLEV_FATAL, "Read error on binary file in record %ld", 0},
    {74, ERRLEV_FATAL, "Write error on binary file in record %ld", 0},
    {75, ERRLEV_FATAL, "Function %s not yet implemented for property value type %d", 0},
    {76, ERRLEV_FATAL, "Failed to reopen compressed file `%s' for simulated rewind", 0},
    {77, ERRLEV_WARNING, "Defined list size does not match number of items read", 0},
    {78, ERRLEV_FATAL, "Default value conversion of property %s from string to union failed", 0},
    {79, ERRLEV_WARNING, "Input conversion error on boolean type (%s)", 0},
    {80, ERRLEV_WARNING, "Array resize failed", 0},
    {81, ERRLEV_WARNING, "Input conversion error on float/double type (%s)", 0},
    {82, ERRLEV_WARNING, "Input conversion error on integer type (%s)", 0},
    {83, ERRLEV_WARNING, "Input conversion error on bit type (%s)", 0},
    {84, ERRLEV_WARNING, "Dynamic DLD link of function file %s failed (%s)", 0},
    {85, ERRLEV_WARNING, "Required function %s not found in file %s", 0},
    {86, ERRLEV_WARNING, "Code in file %s insufficient for execution of function %s", 0},
    {87, ERRLEV_WARNING, "Dynamic DLD link of library %s failed (code %d)", 0},
    {88, ERRLEV_WARNING, "Input conversion error on float pair type (%s)", 0},
    {89, ERRLEV_WARNING, "Input conversion error on float quad type (%s)", 0},
    {90, ERRLEV_WARNING, "Input conversion error on float triple type (%s)", 0},
    {91, ERRLEV_WARNING, "Input conversion error on float hex type (%s)", 0},
    {92, ERRLEV_WARNING, "Unreasonable bond order %d set to single bond", 0},
    {93, ERRLEV_INFO, "Deleting property %s", 0},
    {94, ERRLEV_WARNING, "Unrecognized option %s for property %s", 0},
    {95, ERRLEV_WARNING, "Loading of function library file `%s' failed: %s", 0},
    {96, ERRLEV_WARNING, "Loading of function file `%s' failed: %s", 0},
    {97, ERRLEV_WARNING, "TCL function `%s' not found", 0},
    {98, ERRLEV_WARNING, "TCL function '%s' failed: %s", 0},
    {99, ERRLEV_WARNING, "TCL handle allocation failed", 0},
    {100, ERRLEV_INFO, "Current definition of property %s overwritten", 0},
    {101, ERRLEV_FATAL, "Failed to seek on file `%s'", 0},
    {102, ERRLEV_FATAL, "No default value defined for property %s", 0},
    {103, ERRLEV_FATAL, "No magic value defined for property %s", 0},
    {104, ERRLEV_FATAL, "Merge function for property %s not defined", 0},
    {105, ERRLEV_FATAL, "No function file for computation function %s registered", 0},
    {106, ERRLEV_FATAL, "Suspect recursive call in computation of property %s - aborted", 0},
    {107, ERRLEV_FATAL, "Input conversion error in bit count in bit field (%s)", 0},
    {108, ERRLEV_FATAL, "Illegal number of molecules (%ld) in line %ld record %ld", 0},
    {109, ERRLEV_FATAL, "File is no property definition file", 0},
    {110, ERRLEV_FATAL, "Read error on property definition file in line %ld", 0},
    {111, ERRLEV_FATAL, "Illegal enumeration type in property definition file on line %ld", 0},
    {112, ERRLEV_WARNING, "Input conversion error on array (%s)", 0},
    {113, ERRLEV_WARNING, "Missing closing bracket (%s)", 0},
    {114, ERRLEV_WARNING, "Input conversion error on 64-bit integer pair (%s)", 0},
    {115, ERRLEV_WARNING, "Input conversion error on index structure (%s)", 0},
    {116, ERRLEV_WARNING, "Dependent property %s for property %s is yet unknown", 0},
    {117, ERRLEV_FATAL, "Tcl function body corrupted for function %s", 0},
    {118, ERRLEV_FATAL, "File `%s' not found in search path", 0},
    {119, ERRLEV_FATAL, "Filter `%s' not recognized", 0},
    {120, ERRLEV_FATAL, "Bailing out: Timeout (%d secs) on property `%s'", 0},
    {121, ERRLEV_FATAL, "Bailing out: Segmentation violation on property `%s'", 0},
    {122, ERRLEV_FATAL, "Bailing out: Bus error on property `%s'", 0},
    {123, ERRLEV_FATAL, "Bailing out: Illegal instruction on property `%s'", 0},
    {124, ERRLEV_FATAL, "Bailing out: Arithmetic error on property `%s'", 0},
    {125, ERRLEV_FATAL, "Bailing out: No idea why, but on property `%s'", 0},
    {126, ERRLEV_FATAL, "Syntax error in compound structure `%s'", 0},
    {127, ERRLEV_WARNING, "Failed to open computation log file for property `%s'", 0},
    {128, ERRLEV_WARNING, "Input conversion error on integer quad (%s)", 0},
    {129, ERRLEV_WARNING, "Input conversion error on integer pair (%s)", 0},
    {130, ERRLEV_WARNING, "Input conversion error on string vector (%s)", 0},
    {131, ERRLEV_WARNING, "Input conversion error on compound (%s)", 0},
    {132, ERRLEV_FATAL, "Failed to create callback socket", 0},
    {133, ERRLEV_FATAL, "Failed to obtain transient rpc callback id", 0},
    {134, ERRLEV_FATAL, "Failed to register rpc callback with portmapper", 0},
    {135, ERRLEV_WARNING, "Dynamic dlopen() link of library %s failed (code %d)", 0},
    {136, ERRLEV_WARNING, "Dynamic dlopen() link of function file %s failed (%s)", 0},
    {137, ERRLEV_WARNING, "Nonspecific loader error", 0},
    {138, ERRLEV_FATAL, "Syntax error in smiles string", 0},
    {139, ERRLEV_WARNING, "Stale index file, cannot open referred file", 0},
    {140, ERRLEV_WARNING, "Illegal label or symbol in line %ld record %ld", 0},
    {141, ERRLEV_WARNING, "Illegal coordinates in line %ld record %ld", 0},
    {142, ERRLEV_FATAL, "Library is locked", 0},
    {143, ERRLEV_FATAL, "Syntax error in SDF line in line %ld record %ld", 0},
    {144, ERRLEV_FATAL, "Dynamic loading disabled", 0},
    {145, ERRLEV_FATAL, "No mailing adress specified", 0},
    {146, ERRLEV_FATAL, "Cannot resolve mail adress", 0},
    {147, ERRLEV_FATAL, "Cannot open pipe to mailer", 0},
    {148, ERRLEV_FATAL, "Atom count does not correspond to number of atoms coded", 0},
    {149, ERRLEV_FATAL, "Hydrogen addition failed", 0},
    {150, ERRLEV_FATAL, "Illegal stereo attribute", 0},
    {151, ERRLEV_FATAL, "Illegal host name `%s'", 0},
    {152, ERRLEV_FATAL, "Socket creation error", 0},
    {153, ERRLEV_FATAL, "Data transfer timeout after %d seconds", 0},
    {154, ERRLEV_FATAL, "URL get method %s not implemented", 0},
    {155, ERRLEV_FATAL, "Socket connection failed for address %s", 0},
    {156, ERRLEV_FATAL, "FTP anonymous login refused", 0},
    {157, ERRLEV_FATAL, "Remote file not found", 0},
    {158, ERRLEV_FATAL, "Passive ftp not supported", 0},
    {159, ERRLEV_FATAL, "Select failed on socket", 0},
    {160, ERRLEV_FATAL, "Data exchange with server failed", 0},
    {161, ERRLEV_FATAL, "Server refused to process data: %s", 0},
    {162, ERRLEV_FATAL, "Bind call on socket failed", 0},
    {163, ERRLEV_FATAL, "Stale ensemble handle", 0},
    {164, ERRLEV_FATAL, "Accept() of server callback failed", 0},
    {165, ERRLEV_FATAL, "Session key mismatch", 0},
    {166, ERRLEV_FATAL, "Cannot attach property %s", 0},
    {167, ERRLEV_FATAL, "Bond order %ld not representable", 0},
    {168, ERRLEV_FATAL, "Data file syntax error detected during postprocessing", 0},
    {169, ERRLEV_FATAL, "Unrecognized variable '%s'", 0},
    {170, ERRLEV_FATAL, "Failed to compute filter bits", 0},
    {171, ERRLEV_FATAL, "Failed to resolve aromatic system", 0},
    {172, ERRLEV_FATAL, "Read only %ld spectral data points of %ld", 0},
    {173, ERRLEV_FATAL, "Line %ld record %ld: continuation value %.5f is not close enough to last value %.5f", 0},
    {174, ERRLEV_FATAL, "Ensemble too large or too small for output file format", 0},
    {175, ERRLEV_FATAL, "Input file exceeds parsing limits", 0},
    {176, ERRLEV_FATAL, "Illegal JCAMP sqznum %s in line %ld record %ld", 0},
    {177, ERRLEV_FATAL, "Illegal JCAMP difnum %s in line %ld record %ld", 0},
    {178, ERRLEV_WARNING, "Corrupted auxiliary index file", 0},
    {179, ERRLEV_WARNING, "Illegal time/date value in record %ld line %ld", 0},
    {180, ERRLEV_WARNING, "Input conversion error on float/double array (%s)", 0},
    {181, ERRLEV_WARNING, "Syntax error in URL %s", 0},
    {182, ERRLEV_WARNING, "Failed to open Internet channel to %s", 0},
    {183, ERRLEV_WARNING, "Input conversion error on dictionary (%s)", 0},
    {184, ERRLEV_FATAL, "Syntax error in file read via I/O block control in line %ld", 0},
    {185, ERRLEV_FATAL, "Unrecognized atom type %ld in line %ld record %ld", 0},
    {186, ERRLEV_FATAL, "Ensemble not part of a reaction", 0},
    {187, ERRLEV_FATAL, "File not in file set", 0},
    {188, ERRLEV_FATAL, "No more files in file set", 0},
    {189, ERRLEV_FATAL, "Syntax error in auxiliary file %s in line %ld", 0},
    {190, ERRLEV_FATAL, "Property value type %s not recognized", 0},
    {191, ERRLEV_FATAL, "Illegal charge code %d in line %ld record %ld", 0},
    {192, ERRLEV_FATAL, "Cannot write format on non-positionable file", 0},
    {193, ERRLEV_FATAL, "File format does not support stream copy", 0},
    {194, ERRLEV_FATAL, "No mail program configured", 0},
    {195, ERRLEV_FATAL, "Failed to chain decompressor %s", 0},
    {196, ERRLEV_FATAL, "Cannot write multiple records with single-record file format", 0},
    {197, ERRLEV_WARNING, "File initialization function failed", 0},
    {198, ERRLEV_WARNING, "Failed to memory-map file region: %s", 0},
    {199, ERRLEV_WARNING, "Failed to duplicate file descriptor", 0},
    {200, ERRLEV_WARNING, "No structure in this file record", 0},
    {201, ERRLEV_WARNING, "Failed to acquire file lock", 0},
    {202, ERRLEV_WARNING, "File is being written, input not possible", 0},
    {203, ERRLEV_WARNING, "Syntax error in bitvector text (%s)", 0},
    {204, ERRLEV_WARNING, "Unclosed ring descriptor %d", 0},
    {205, ERRLEV_WARNING, "No data point count read at line %ld record %ld", 0},
    {206, ERRLEV_WARNING, "File cannot be accessed in stream mode", 0},
    {207, ERRLEV_WARNING, "No volume property set in file write list", 0},
    {208, ERRLEV_WARNING, "Illegal property attachment type for property %s", 0},
    {209, ERRLEV_FATAL, "Unrecognized error code", 0},
    {0, ERRLEV_NONE, nullptr, 0},
};

}  // extern "C"

namespace {

// Must match the number of a row in errtxt, because find_error recognises the fallback by this
// value and not by its position. That row's text has to stay free of conversion specifiers: it
// gets formatted with whatever arguments the caller meant for the code that was not found.
constexpr int kUnknownCode = 209;

// The row handed to sinks by TScustomError. It lives as long as the process, so that
// errorinfo.ecode stays valid after the call; the format is kept in a private copy.
ErrorTxt custom_row = {0, ERRLEV_NONE, nullptr, 0};
// custom_row.txt points into this string's buffer, so each assignment here must be followed by
// refilling the row, as TScustomError does. Assigning can move the buffer and leave the old
// pointer dangling.
std::string custom_format;

// What std_errfunc does once the error is recorded. Exit and Abort include printing, since the
// message is written for each value other than None.
enum class Action { None, Print, Exit, Abort };

// Wall-clock seconds since globcontrol.starttime, which must therefore be in the units of time().
// With a start of 1000 and a current time of 1075 the result is 75. Setting the system clock
// during a run shifts the values.
long elapsed_seconds() { return static_cast<long>(std::time(nullptr)) - globcontrol.starttime; }

// Opens the trace stream when there is none; false when no stream could be had.
bool open_trace_stream() {
    // The stream is cached in globcontrol.tty_fp, so the search below runs only until one has been
    // found. A stream placed there beforehand is used as it is.
    if (globcontrol.tty_fp) return true;
    // Fails when the process has no controlling terminal, as with a daemon, which is why the
    // console is tried next.
    if (FILE *tty = std::fopen("/dev/tty", "w")) {
        globcontrol.tty_fp = tty;
        return true;
    }
    // An already open console stream is preferred to opening the device a second time. A stream
    // opened here is not stored in console_fp; tty_fp becomes its only holder.
    FILE *console = globcontrol.console_fp ? globcontrol.console_fp : std::fopen("/dev/console", "w");
    // The standard error stream serves for the notice alone. It is never stored as the trace
    // stream, so without a console the trace text itself is dropped.
    FILE *out = console ? console : stderr;
    std::fprintf(out, "[  TRACE]@%d: cannot open /dev/tty for trace.\n", static_cast<int>(elapsed_seconds()));
    std::fflush(out);
    // Nothing is cached on this path, so the next enabled trace call goes through the whole search
    // again and repeats the notice.
    if (!console) return false;
    // When the console came from console_fp, both globals now hold the same FILE, so it must be
    // closed only once.
    globcontrol.tty_fp = console;
    return true;
}

}  // namespace

extern "C" {

// Linear search that returns a pointer into the shared table, not a copy, so the counter that
// std_errfunc raises through it stays with the row for later calls. Callers must not free the
// result.
ErrorTxtP find_error(int code) {
    ErrorTxtP unknown = nullptr;
    // The row numbered 0 ends the scan before its number is compared. Code 0 can therefore never
    // match, and find_error(0) gives the row for 209 like any other unknown code.
    for (ErrorTxtP row = errtxt; row->num != 0; ++row) {
        if (row->num == code) return row;
        // Only remembered here, since a match may still follow. This keeps the lookup correct even
        // if rows are added after 209 or the order changes.
        if (row->num == kUnknownCode) unknown = row;
    }
    // Null only if the table has no row for kUnknownCode; std_errfunc accepts a null row and does
    // nothing with it.
    return unknown;
}

// Looks up the row for the code and passes it to the sink with the arguments still unformatted.
// Their number and types must fit the row's text, which the compiler cannot check: code 3 needs a
// string and then an int, code 16 a long. The result is 0 in every case, so it says nothing about
// whether the error was reported.
int TSerror(ErrorFuncP sink, int code, ...) {
    // Without a sink or a handler the error is dropped entirely: globcontrol.errorinfo keeps its
    // previous content and no row is counted.
    if (!sink || !sink->func) return 0;
    va_list args;
    va_start(args, code);
    // The handler may end the process, as std_errfunc can, so code after this call must not be
    // relied on for essential cleanup.
    sink->func(sink, find_error(code), args);
    va_end(args);
    return 0;
}

// Reports an error that has no table row, using a level and format supplied by the caller. The
// arguments must fit that format. There is only one custom row, so an errorinfo.ecode kept from an
// earlier custom error shows the newer level and format after the next call.
int TScustomError(ErrorFuncP sink, int level, const char *format, ...) {
    if (!sink || !sink->func) return 0;
    // The copy has to come before the row is filled, because c_str() is only valid until the
    // string is next changed. A null format becomes an empty message.
    custom_format = format ? format : "";
    // Rebuilding the whole row also resets its counter, so custom errors are not counted across
    // calls. The number 0 appears in the printed line, for example "0 -W- text." for a warning.
    custom_row = {0, static_cast<ErrorLevel>(level), custom_format.c_str(), 0};
    va_list args;
    va_start(args, format);
    sink->func(sink, &custom_row, args);
    va_end(args);
    return 0;
}

// The standard handler: it records the error in globcontrol.errorinfo, then compares the row's
// level with the sink's two thresholds to choose between staying silent, printing, exiting and
// aborting. For example, code 16 with the argument 12 prints "16 -F- Illegal record number (12)."
// if the thresholds ask for output. It returns only when the process is to go on.
int std_errfunc(ErrorFuncP sink, ErrorTxtP row, va_list args) {
    if (!row) return 0;
    // Filled before any threshold is looked at, so a caller can read the last error here even when
    // nothing was printed.
    ErrorInfo &info = globcontrol.errorinfo;
    info.time = static_cast<long>(std::time(nullptr));
    info.ecode = row;
    // Longer messages are cut to the size of fulltxt and still end in a null character. This uses
    // up args, so the list cannot be formatted a second time; the printing below takes the
    // finished text instead.
    std::vsnprintf(info.fulltxt, sizeof info.fulltxt, row->txt ? row->txt : "", args);
    // Counts each report of the row, including those that stay silent.
    row->cnt++;

    // A smaller number means a more severe level, which is why a threshold takes in its own level
    // and those below it.
    const int level = static_cast<int>(row->level);
    // The tests run from mildest to strongest and each may replace the earlier choice, so their
    // order matters. An error within both thresholds ends as Exit, not Print.
    Action action = Action::None;
    if (sink) {
        if (level <= static_cast<int>(sink->output_level)) action = Action::Print;
        // Does not depend on output_level: an error that ends the process is printed even if the
        // output threshold alone would have kept it silent.
        if (level <= static_cast<int>(sink->abort_level)) action = Action::Exit;
    }
    // Stands outside the sink test on purpose of effect: an error of this level aborts whatever
    // the thresholds are, and also when sink is null.
    if (level == ERRLEV_ABORT) action = Action::Abort;

    if (action != Action::None) {
        // Adds the closing period and line break, which is why the texts in errtxt end without
        // them.
        std::fprintf(stderr, "%d -%c- %s.\n", row->num, errlevelchar(level), info.fulltxt);
        // Has to happen before the process ends below, because abort() is not required to flush
        // open streams.
        std::fflush(stderr);
    }
    // Raises SIGABRT without running exit handlers or static destructors, whereas the Exit branch
    // runs both.
    if (action == Action::Abort) std::abort();
    if (action == Action::Exit) Exit(1);
    return 0;
}

// Creates a new sink on each call, so a caller can change its thresholds without affecting other
// sinks. The caller owns it and releases it with free_errorfunc. The result is null when memory
// runs out, which TSerror and TScustomError accept as a sink that reports nothing.
ErrorFuncP TSdefaultErrorFunction(void) {
    // malloc leaves the memory uninitialised, so any field that ErrorFunc has or gains must be set
    // here before the sink is used. The allocation must stay paired with the free() in
    // free_errorfunc.
    auto *sink = static_cast<ErrorFuncP>(std::malloc(sizeof(ErrorFunc)));
    if (!sink) return nullptr;
    sink->func = std_errfunc;
    sink->abort_level = ABORT_WARNING;
    sink->output_level = OUTPUT_INFO;
    return sink;
}

// Null is allowed. A recorded error outlives its sink, because errorinfo refers to the row and not
// to the sink.
void free_errorfunc(ErrorFuncP sink) { std::free(sink); }

// Gives the letter shown between the dashes of a printed error line. A new level needs its own
// case here, otherwise it prints as a question mark.
char errlevelchar(int level) {
    switch (level) {
        case ERRLEV_ABORT: return 'A';
        case ERRLEV_FATAL: return 'F';
        case ERRLEV_WARNING: return 'W';
        case ERRLEV_INFO: return 'I';
        case ERRLEV_MSG: return 'M';
        case ERRLEV_NONE: return ' ';
        // Can be reached through TScustomError, which casts the caller's int to a level without
        // checking its range.
        default: return '?';
    }
}

// Ends the process normally: exit handlers and static destructors run and open stdio streams are
// flushed. It does not return.
void Exit(int status) { std::exit(status); }

// Writes one trace line if at least one category in bits is enabled in globcontrol.trace. The
// format should carry neither a final period nor a line break, as both are added here. The
// arguments must fit the format, as with printf.
void TStrace(long bits, const char *format, ...) {
    // Only the low bits that fit an unsigned int count; where long is wider, higher bits are
    // dropped before the test.
    const unsigned set = static_cast<unsigned>(bits);
    // Tested before the stream is opened, so a run without enabled categories never touches the
    // terminal. One shared bit is enough: with bits 6 and a trace mask of 2, 6 & 2 is 2 and the
    // line is written.
    if ((set & globcontrol.trace) == 0) return;
    if (!open_trace_stream()) return;
    // Encodes the categories the caller passed, not just the enabled ones, so in the case of bits
    // 6 and mask 2 the prefix is built from 6. The returned text belongs to this function and is
    // freed below.
    char *names = encode_or_enum(nullptr, 0, set, TS_TRACE_CATEGORIES);
    FILE *out = globcontrol.tty_fp;
    // The width of 6 pads short names to line up the prefixes but does not cut longer ones. A null
    // name text leaves the field blank.
    std::fprintf(out, "[%6s]@%d: ", names ? names : "", static_cast<int>(elapsed_seconds()));
    // Must come after the prefix is written, since that is the last use of the text. Freeing null
    // has no effect.
    std::free(names);
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format ? format : "", args);
    va_end(args);
    std::fputs(".\n", out);
    // Flushed line by line so that the last trace output is already visible if the process then
    // crashes or aborts.
    std::fflush(out);
}

}  // extern "C"
