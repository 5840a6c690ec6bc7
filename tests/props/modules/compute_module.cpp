// A property computation module built against the public headers: its function calls the core
// (xstrlen, in libkvor) and the host program (kvortest_host_value, exported by the test program).
#include "kvor.h"

extern "C" int kvortest_host_value(void);

extern "C" int kvortest_compute(PropAccess *pac) { return xstrlen("kvor") == 4 && kvortest_host_value() == 42; }

// Format functions under the standard name forms: form 1 for "SLN" and "Molconn-Z", form 2 for
// "hyperchem", form 3 for "CML", form 4 for "Alchemy", form 5 for "Cerius".
extern "C" int TSreadSLNFile(void) { return 1; }
extern "C" int TScheckMolconnZFile(void) { return 2; }
extern "C" int TSskipHyperchemFile(void) { return 3; }
extern "C" int TSwriteCml(void) { return 4; }
extern "C" int alchemy_init(void) { return 5; }
extern "C" int check_cerius(void) { return 6; }

// A data symbol: a module's description record.
extern "C" const char kvortest_info[] = "kvortest module";
