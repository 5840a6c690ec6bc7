/* Compiles the public interface as C, so that C modules and host programs can include it. */
#include "kvor.h"

int kvor_c_interface_check(void);
int kvor_c_interface_check(void) { return (int)sizeof(pval); }
