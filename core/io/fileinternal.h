/* Helpers shared by the parts of the file layer (not part of the public interface). */
#ifndef KVOR_FILEINTERNAL_H
#define KVOR_FILEINTERNAL_H

#include <stdio.h>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "io/tsfile.h"

namespace kvorfile {

/* Starts argv[0] (looked up on PATH) without a shell; its standard input is infd (or the pipe
 * whose writing end is returned when writing), its standard output the pipe whose reading end is
 * returned when reading. The stream, or null; *pid receives the child. */
FILE *spawnChannel(const char *const *argv, bool writing, int infd, pid_t *pid);
/* Remembers the child process behind a channel; closeChannel waits for it. */
void rememberChild(FILE *fp, pid_t pid);
/* Closes a channel and waits for its child (when one is remembered); false when either failed. */
bool closeChannel(FILE *fp);
/* Starts the position table with one entry for the current position; false when memory is short. */
bool startPositions(FileInfo *fi);
/* Records the current position as the start of record rc (growing the table). */
bool recordPosition(FileInfo *fi, unsigned rc);
/* A file handle reached through a skip callback's copy argument, as a stream. */
inline FILE *copyStream(FileInfo *copy) { return copy ? copy->fp : nullptr; }
/* A URL without the user name and password of its authority part. */
inline std::string withoutCredentials(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

}  // namespace kvorfile

#endif
