/* Error table, error sinks and trace output.
 * Every operation that can fail takes an ErrorFunc sink and reports through TSerror. */
#ifndef KVOR_TSERROR_H
#define KVOR_TSERROR_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ERRLEV_ABORT = 0,
    ERRLEV_FATAL = 1,
    ERRLEV_WARNING = 2,
    ERRLEV_INFO = 3,
    ERRLEV_MSG = 4,
    ERRLEV_NONE = 5
} ErrorLevel;

typedef enum {
    ABORT_ABORT = 0,
    ABORT_FATAL = 1,
    ABORT_WARNING = 2,
    ABORT_INFO = 3,
    ABORT_MSG = 4
} AbortLevel;

typedef enum {
    OUTPUT_NOTHING = 0,
    OUTPUT_ABORT = 1,
    OUTPUT_FATAL = 2,
    OUTPUT_WARNING = 3,
    OUTPUT_INFO = 4,
    OUTPUT_MSG = 5,
    OUTPUT_TRACE = 6,
    OUTPUT_ALL = 7
} OutputLevel;

/* One row of the error table. */
typedef struct ErrorTxt {
    int num;          /* the code */
    ErrorLevel level; /* severity */
    const char *txt;  /* printf-style message format */
    int cnt;          /* how often the row was reported in this process */
} ErrorTxt, *ErrorTxtP;

struct ErrorFunc;
/* A reporter: the sink, the row and the message arguments. */
typedef int (*ErrorReporter)(struct ErrorFunc *sink, ErrorTxtP row, va_list args);

/* An error sink. A null pointer, or a record whose func is null, is silent. */
typedef struct ErrorFunc {
    ErrorReporter func;
    AbortLevel abort_level;
    OutputLevel output_level;
} ErrorFunc, *ErrorFuncP;

#define ERRORINFO_TEXTLEN 1000

/* The last error of the process (field errorinfo of globcontrol). */
typedef struct ErrorInfo {
    long time;                        /* seconds since the epoch when recorded */
    ErrorTxtP ecode;                  /* the row */
    char fulltxt[ERRORINFO_TEXTLEN];  /* the formatted message */
} ErrorInfo, *ErrorInfoP;

/* Trace category bits (names in TS_TRACE_CATEGORIES). */
#define TRACE_RPC     0x1
#define TRACE_PCALC   0x2
#define TRACE_INIT    0x4
#define TRACE_BINIO   0x8
#define TRACE_FILTER  0x10
#define TRACE_DBASE   0x20
#define TRACE_FILEIO  0x40
#define TRACE_STEREO  0x80
#define TRACE_ARESOL  0x100
#define TRACE_DELETE  0x200
#define TRACE_CONNEC  0x400
#define TRACE_SERVER  0x800
#define TRACE_RING    0x1000
#define TRACE_RADIC   0x2000
#define TRACE_PATHS   0x4000
#define TRACE_CHARGE  0x8000
#define TRACE_SS      0x10000
#define TS_TRACE_CATEGORIES \
    "NONE:RPC:PCALC:INIT:BINIO:FILTER:DBASE:FILEIO:STEREO:ARESOL:DELETE:CONNEC:SERVER:RING:RADIC:PATHS:CHARGE:SS"

/* The error table: codes 1..209 in order, then an end row with num 0. */
extern ErrorTxt errtxt[];

#if defined(__GNUC__)
#define KVOR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define KVOR_NORETURN __attribute__((noreturn))
#else
#define KVOR_PRINTF(f, a)
#define KVOR_NORETURN
#endif

/* Reports code through sink with the code's message arguments; returns 0.
 * A null sink or a sink without func does nothing. */
int TSerror(ErrorFuncP sink, int code, ...);
/* Reports a message without a table row (code 0, the given level); returns 0. */
int TScustomError(ErrorFuncP sink, int level, const char *format, ...) KVOR_PRINTF(3, 4);
/* The row for code, else the row of code 209. */
ErrorTxtP find_error(int code);
/* The standard reporter: records, prints and ends the process by level. */
int std_errfunc(ErrorFuncP sink, ErrorTxtP row, va_list args);
/* A new heap sink {std_errfunc, 2, 4}; null when memory is short. Free with free_errorfunc. */
ErrorFuncP TSdefaultErrorFunction(void);
/* Frees a sink made by TSdefaultErrorFunction; null is allowed. */
void free_errorfunc(ErrorFuncP sink);
/* The level's letter: A F W I M, blank for 5, ? otherwise. */
char errlevelchar(int level);
/* Ends the process with status; every exit for a fatal error goes through here. */
void Exit(int status) KVOR_NORETURN;
/* Writes "[names]@seconds: message.\n" to the trace stream when bits meet the trace set. */
void TStrace(long bits, const char *format, ...) KVOR_PRINTF(2, 3);

#ifdef __cplusplus
}
#endif

#endif
