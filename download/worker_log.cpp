/*
 * Prints through a fixed "%s" format, so percent signs in the text stay literal.
 */
#include "download/worker_log.h"

#include "game/misc/logs.h"

void worker_log(const char* text) { log_printf("c++", "%s", text); }
