/*
 * Keeps a pointer to the caller's services, with g_none standing in for null.
 */
#include "engine/win32/shell_services.h"

namespace win32shell {

namespace {
shell_services g_none;
shell_services* g_services = &g_none;
}  // namespace

void set_shell_services(shell_services* s) { g_services = s ? s : &g_none; }
shell_services& services() { return *g_services; }

}  // namespace win32shell
