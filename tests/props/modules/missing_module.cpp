// A module that needs a data symbol nobody defines: the system loader refuses it.
extern "C" int kvortest_nowhere_defined;

extern "C" int kvortest_missing(void *) { return kvortest_nowhere_defined; }
