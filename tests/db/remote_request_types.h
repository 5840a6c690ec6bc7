/* The library's types that the rpcgen declaration of the computation request names. */
#ifndef KVOR_TESTS_REMOTE_REQUEST_TYPES_H
#define KVOR_TESTS_REMOTE_REQUEST_TYPES_H
#include "io/tsxdr.h"
typedef char *zstring;
typedef Uint8 uint8;
#endif
