/* Buffered character, word and line readers over open files and plain stdio streams,
 * with push-back, base64 and quoted-printable bodies and gzip-compressed input. */
#ifndef KVOR_TSFILEBUF_H
#define KVOR_TSFILEBUF_H

#include <stdio.h>
#include "io/tsfile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FILEBUFFER_STATICSIZE 1024

/* A growable text buffer that starts on its own built-in area. A size of 1024 means buf is
 * staticbuf; any larger size means buf is a heap area owned by the buffer. The record points into
 * itself: never copy it by value. */
typedef struct FileBuffer {
    unsigned int size; /* capacity in bytes */
    int isallocated;   /* the record itself came from TSinitFileBuffer */
    long lc;           /* line counter for the buffer's user */
    char *buf;         /* start of the text */
    char *ptr;         /* end of the text so far */
    char staticbuf[FILEBUFFER_STATICSIZE];
} FileBuffer, *FileBufferP;

/* Prepares fb (a new heap record marked isallocated when fb is null); null when out of memory. */
FileBuffer *TSinitFileBuffer(FileBuffer *fb);
/* Makes room for new_size bytes, keeping the text; 0 (text lost, back on staticbuf) when memory is short. */
int TSresizeFileBuffer(FileBuffer *fb, unsigned int new_size);
/* Releases the heap area, and the record when TSinitFileBuffer allocated it. */
void TSfreeFileBuffer(FileBuffer *fb);

/* Pushes c back onto fi's stack (up to 10), else onto the stream. A negative c (end of input) is
 * not pushed. 1. */
int TSungetFileChar(FileInfo *fi, FILE *fp, int c);
/* The next character 0..255, or -1 at the end of input or after a read error (status.error set).
 * With wait, the end of input is waited out (one second per try). fi may be null. */
int TSgetFileChar(FileInfo *fi, FILE *fp, int wait);
/* The next word (with its leading separators and closing separator, stop or line end) in fb;
 * null at the end of input or when fb cannot grow. length receives the characters stored. */
char *TSgetRawFileWord(FileInfo *fi, FILE *fp, int *length, const char *separators, const char *stops,
                       int wait, FileBuffer *fb);
/* The next line, ending with one line feed, in fb; null at the end of input, at an end-of-text mark
 * or when fb cannot grow. length receives the input characters consumed. */
char *TSgetRawFileLine(FileInfo *fi, FILE *fp, int *length, int wait, FileBuffer *fb);
/* Undoes quoted-printable (encoding 3) in place and terminates the text; other encodings leave it. 1. */
int TStranslateFileBuffer(FileBuffer *fb, int *length, int encoding);

/* The next line of a plain stream in one process-wide buffer valid until the next call; null at the end. */
char *fgetline(FILE *fp, int *length);
/* The next word of a stream read through fgetline (double-quoted words without their quotes);
 * index receives its number within its line. Null at the end. */
char *fgetword(int *index, const char *separators, int skip_comments, FILE *fp);

#ifdef __cplusplus
}
#endif

#endif
