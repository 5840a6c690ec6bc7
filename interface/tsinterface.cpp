// Scripting-interface services that the core calls.
#include "kvor.h"
