// The host's object-file loader entry points. Object files cannot be loaded into this program;
// modules are shared objects loaded with dlopen. Every call reports that.
#include <cstdio>

extern "C" {

int dld_errno = 0;
char **dld_list_undefined_sym(void) { return nullptr; }
int dld_undefined_sym_count = 0;

static int notSupported() {
    dld_errno = 1;
    return -1;
}

int dld_init(const char *) { return notSupported(); }
int dld_link(const char *) { return notSupported(); }
unsigned long dld_get_func(const char *) { notSupported(); return 0; }
unsigned long dld_get_symbol(const char *) { notSupported(); return 0; }
int dld_function_executable_p(const char *) { return 0; }
int dld_unlink_by_file(const char *, int) { return notSupported(); }
int dld_unlink_by_symbol(const char *, int) { return notSupported(); }
void dld_perror(const char *prefix) {
    std::fprintf(stderr, "%s%sobject files cannot be loaded into this program\n", prefix ? prefix : "",
                 prefix && *prefix ? ": " : "");
}

}
