/*
 * Prints the missing operation's name to stderr, then exits with 255.
 */
#include "not_built/not_built.h"

#include <cstdio>
#include <cstdlib>

void NotBuilt(const char* operation) {
    std::fprintf(stderr, "keldo: %s is not built yet; this build of KELDO is not complete.\n", operation);
    std::exit(255);
}
