/* Stand-in for the format table until the file layer lands: every slot is empty. Weak, so the
 * real table replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) FileTab filetab[FILETAB_SIZE];

}
