/* Stand-in for the zero-filling reallocation of the text utilities (weak; replaced when they land). */
#include <cstdlib>
#include <cstring>

#include "kvor.h"

extern "C" __attribute__((weak)) void *crealloc(void *block, size_t new_size, size_t old_size, int fill) {
    void *p = realloc(block, new_size ? new_size : 1);
    if (p && new_size > old_size) memset((char *)p + old_size, fill, new_size - old_size);
    return p;
}
