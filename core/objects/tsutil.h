/* Small services of the core: the interrupt time-out of long scans, the local-filesystem test,
 * atoms sorted by scratch value, string occurrence counts, MD5 digests and build-absent hooks. */
#ifndef KVOR_TSUTIL_H
#define KVOR_TSUTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kvor_ens;
struct kvor_atom;
struct chemobj;
struct PropAccess;
struct ToolInfo;
struct MD5Context; /* the MD5 library's context record */

typedef void (*TSsigHandler)(int);

/* ---- Interrupt time-out ---- */

/* Clears globcontrol.interrupted. 0 seconds cancels a pending alarm and gives null; otherwise
 * arms SIGALRM with TSsetInterruptFlag and returns the handler it replaced. */
TSsigHandler TSsetInterruptTimeout(int seconds);
/* The alarm handler: sets globcontrol.interrupted. */
void TSsetInterruptFlag(int sig);
/* 1 (and the flag cleared) when the time-out has fired, else 0. */
int TSinteruptCheck(void);
/* Cancels the alarm, puts back handler (when not null) and returns the seconds that were left. */
int TSresetInterruptTimeout(TSsigHandler handler);

/* ---- Files and atoms ---- */

/* 1 when the file system of path can be examined and is not NFS, else 0. */
int TSfileIsOnLocalFilesystem(const char *path);
/* A new array (the caller frees it) of the atoms whose scratch integer is positive, in ascending
 * order of that value, stored in *out; the count, or -1 when memory is short. */
int TSsortedAtomScratchVector(struct kvor_ens *ep, struct kvor_atom ***out);

/* ---- String occurrence counts ---- */

typedef struct StringCountEntry {
    char *text;    /* heap copy, or null */
    uint32_t hash; /* strhash of the whole text, case-sensitive */
    int count;
} StringCountEntry;

typedef struct StringCount {
    int allocated; /* room in entries: 50 at creation, doubling */
    int used;
    StringCountEntry *entries;
} StringCount, *StringCountP;

/* Counts one occurrence of text (null allowed) in *counter, creating the counter at the first
 * call; the count of that text so far, or 0 when memory is short. */
int TSstringCount(const char *text, StringCountP *counter);
/* Frees the counter with its texts (null allowed). */
void TSstringCountEnd(StringCountP counter);

/* ---- MD5 digests ---- */

/* A new initialised context; null when memory is short. */
struct MD5Context *TSnewMD5(void);
/* Adds the text without its terminator (nothing for null). 1, or 0 without a context. */
int TSaddMD5String(const char *text, struct MD5Context *ctx);
/* Adds the whole file. 1, or 0 when it cannot be read. */
int TSaddMD5File(const char *path, struct MD5Context *ctx);
/* Adds each file of a file list (names separated by white space, ",", ":" or ";") in turn.
 * 1, or 0 as soon as a file cannot be read. A null or empty list adds nothing (1). */
int TSaddMD5FileList(const char *list, struct MD5Context *ctx);
/* Finishes the digest as 32 upper-case hexadecimal digits into out (at least 33 bytes; null:
 * a static buffer that the next call overwrites), frees the context and returns the text;
 * null without a context. */
char *TSfinishMD5(char *out, struct MD5Context *ctx);

/* ---- Script languages this build does not support ---- */

/* Computation and merge entry points of the Python and JavaScript function types: always 0. */
int TScomputePropWithPythonScript(struct kvor_ens *ep, struct chemobj *second, struct PropAccess *pac,
                                  unsigned int flags);
int TScomputePropWithJaveCode(struct kvor_ens *ep, struct chemobj *second, struct PropAccess *pac,
                              unsigned int flags);

/* ---- Graphical tool hooks: no effect in this build ---- */

void TSpossibleToolPanelUpdate(struct ToolInfo *tool);
void TSpossiblePanelWindowClose(struct ToolInfo *tool);
void TSsetIconImagePair(struct ToolInfo *tool);
void TSflushTool(struct ToolInfo *tool);
void TShighlightIcon(struct ToolInfo *tool, int on);
void void_xv_destroy(void *object);
void TSupdateToolMenu(void);
int TSdestroyIcon(void *icon);                               /* 1 */
int TScopyGlyph(struct ToolInfo *dst, struct ToolInfo *src); /* 1 */
int TScleanupTool(struct ToolInfo *tool);                    /* 1 */
int TSinitSequence(struct ToolInfo *tool);                   /* 1 */
int TSendSequence(struct ToolInfo *tool);                    /* 1 */
int TSwriteIconToDatabase(struct ToolInfo *tool);            /* 1 */
int TSfindIconContact(int x, int y);                         /* 0: no icon at the point */

#ifdef __cplusplus
}
#endif

#endif
