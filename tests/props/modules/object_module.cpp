// A relocatable object file with a computation function; such files cannot be linked here.
extern "C" int kvortest_object_compute(void *) { return 1; }
