/* Network helpers of the database and computation-server layer. */
#ifndef KVOR_TSNET_H
#define KVOR_TSNET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The official name of host in out (size bytes): an empty, blank or "localhost" name means the
 * local host; a name without a dot gets "." and the local domain appended when one is known.
 * Returns out, or null with out emptied when the host cannot be looked up. */
char *hostresolve(char *out, size_t size, const char *host);

struct PropAccess;

/* Computes the record's property on the definition's computation server, synchronously (sync 1)
 * or asynchronously (0); 1 on success (asynchronous: the request was sent), 0 on failure. */
int TSlaunchServerComputation(struct PropAccess *pac, int sync);
/* Sends an e-mail computation request for the record's property; 1 when sent, 0 on failure. */
int TSsendEmailComputationRequest(struct PropAccess *pac);

#ifdef __cplusplus
}
#endif

#endif
