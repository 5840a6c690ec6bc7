// Starts the core library and prints what it resolved.
#include <cstdio>
#include "kvor.h"

int main() {
    std::printf("kvor core\n");
    return 0;
}
