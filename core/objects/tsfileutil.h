/* Whole-file helpers: file kinds, temporary files and directories, copies and backups, file lists
 * that own temporary files, and files embedded in text streams (as text or uuencoded). */
#ifndef KVOR_TSFILEUTIL_H
#define KVOR_TSFILEUTIL_H

#include <stdio.h>
#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* File kinds: 1 yes, 0 no, -1 when the file cannot be examined. */
int TScheckFileHeader(const char *path, long offset, const void *magic1, int length1, const void *magic2,
                      int length2);
int TSfileIsCompressed(const char *path);
int TSfileIsShellscript(const char *path);
int TSfileIsMif(const char *path);
int TSfileIsFrame(const char *path);
int TSfileIsPostScript(const char *path);
int TSfileIsArchive(const char *path);
int TSfileIsHTML(const char *path);
int TSfileIsTool(const char *path);
int TSfileIsDisplay(const char *path);
int TSfileIsEditor(const char *path);
/* 1 when text is in the first line, or in a later one while every line before began with "#". */
int file_magic(const char *path, const char *text);
/* 1 when text is in any line of the file. */
int file_is_x(const char *path, const char *text);
/* 1 when one of the first 80 bytes is neither printable nor white space; -1 for fewer than 80 bytes. */
int TSfileIsBinary(const char *path);
/* Line feeds of a plain-text file; 0 for a file that is not plain text, empty or unreadable. */
long linecount(const char *path);
/* Modification time, 0 when it cannot be had. */
time_t file_timestamp(const char *path);
/* 1 when time is earlier than the file's modification time (stored in mtime when given). */
int TSfileIsOutdated(const char *path, time_t time, time_t *mtime);
/* 1 when the owner may write the file. A regular file of the calling user that lacks the owner's
 * write permission gets it; the result tells whether that succeeded. Other files are left alone (0). */
int TScheckWriteaccess(const char *path);
/* 1 when name ends with "." and one of the suffixes (null-terminated list; "so" accepts a version). */
int TSfileNameHasSuffix(const char *name, const char *suffix, ...);

/* Temporary files and directories. */
const char *TSgetCurrentTmpDir(void);
int TSfileIsTmpFile(const char *path);
/* Remembers path as a temporary file that this process made: file lists delete only such files. */
void TSregisterTmpFile(const char *path);
/* 1 when path is a temporary file that this process made (and registered), else 0. */
int TSfileIsOwnTmpFile(const char *path);
/* A new empty temporary file (mode 0600, opened "w+") named prefix + random letters in the
 * temporary directory, registered as this process's own; its name (heap) in *name when name is
 * given. Null when it cannot be made. */
FILE *TScreateTmpFile(const char *prefix, char **name);
/* Removes path when it is a temporary file that this process made: 1 when removed, else 0. */
int TSremoveOwnTmpFile(const char *path);
/* A copy of a readable file under a fresh name (heap; null on failure): in the temporary directory,
 * or with beside, a hidden name in the file's own directory. */
char *TScloneFile(const char *path, int beside);
/* For an existing temporary file a second, hard-linked fresh name with prefix; else a copy of name. */
char *TSlinkTmpFile(const char *name, const char *prefix);
/* Absolute paths of the subdirectories of path not beginning with "." (heap array of heap strings). */
int subdirs(const char *path, char ***array);
/* Removes the regular files of dir (null: the temporary directory) whose names begin with
 * file_prefix, cleaning or removing subdirectories whose names begin with dir_prefix. Only entries of
 * the calling user are removed, links are never followed, and in a shared temporary directory a
 * missing prefix matches nothing. */
void TScleanDirectory(const char *dir, const char *file_prefix, const char *dir_prefix, int recurse,
                      int remove_dirs);
/* The first accessible path of name, itself (made absolute) or in one of dirs, in buffer of size
 * bytes (buffer null: a new one of 1025 bytes); a path that does not fit is no hit. Null when none. */
char *TSfindSimpleFile(const char *name, const char *dirs, int mode, char *buffer, size_t size);

/* Copying and writing. */
int TScopyFile(FILE *in, FILE *out, int end_line, long *lines);
int TSmakeFileBackup(const char *path, const char *suffix, int overwrite);
int TSbackspaceFileLine(FILE *fp);
int TSpumpCharsToFp(FILE *fp, int count, int c);
int TSprintSpace(FILE *fp, int count);
int TSprintTabs(FILE *fp, int count);
/* The rest of the stream as a new terminated heap string; its length in length. */
char *TSreadFileIntoString(FILE *fp, size_t *length);

/* File lists: heap strings of names separated by white space, ",", ":" or ";". */
typedef int (*FileListExpander)(const char *name, char *result, void *a, void *b);
char *TSdupFileList(const char *list);
void TSclearFileList(char **list, int release);
int TScountReadableFileListEntries(const char *list);
const char *TSreplaceFileList(char **list, const char *new_list);
/* The result buffer handed to function holds TS_FILELIST_RESULTSIZE bytes. */
#define TS_FILELIST_RESULTSIZE 4096
char *TSexpandFileList(const char *list, FileListExpander function, void *a, void *b);

/* Embedded files: "%s%s %lo %ld %lu\n" (indent, keyword, mode, line count, size), then the content. */
int TSuuencodeFile(const char *keyword, const char *path, FILE *out, int indent, long *lines);
int copy_uuencode_fp(FILE *in, FILE *out, long *lines);
void outencode(const unsigned char *group, FILE *out);
int uudecode_file(FILE *in, FILE *out, unsigned long mode, long line_count, unsigned long size, long *lines);
int copy_uudecode_fp(FILE *in, FILE *out, long *lines);
void outdecode(const char *group, FILE *out, int n);

#ifdef __cplusplus
}
#endif

#endif
