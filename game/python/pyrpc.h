#pragma once
// The module pyrpc's loader of protocol files and its exported
// registration for other hosts.
#include "game/python/gamepy.h"

void set_pyrpc_loader(pto_loader loader);
pto_loader pyrpc_loader();

// Sets the loader and registers the module; when that fails the
// RuntimeError "load pyrpc failed." is left pending.
extern "C" __attribute__((visibility("default"))) void pyrpc_init(pto_loader loader);
