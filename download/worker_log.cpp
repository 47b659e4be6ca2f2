#include "download/worker_log.h"

#include <cstdio>

void worker_log(const char* text) {
    // One call into the output stream keeps the line whole when several
    // threads print at once.
    std::printf("[c++] %s\n", text);
    std::fflush(stdout);
}
