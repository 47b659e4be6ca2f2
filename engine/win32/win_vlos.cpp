#include "engine/win32/vlos.h"

#include <chrono>
#include <thread>

vlos* g_Os = nullptr;

void win_vlos::sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void win_vlos::present() {}

void win_vlos::reset_screen(bool, bool) {}
