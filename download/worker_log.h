#pragma once
// The console lines of the worker threads. The one place where this library
// reaches the game's console printer.
void worker_log(const char* text);
