// The value-type table and the null value.
#include "kvor.h"

extern "C" const pval pv_null = {};
