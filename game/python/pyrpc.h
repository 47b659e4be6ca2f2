#pragma once
// The module pyrpc: protocol files, sending messages, decoding received
// bodies and the script callable that receives incoming frames; its loader
// of protocol files and the exported registration for other hosts.
//
// Entry objects and body objects reach the scripts as handles of the live
// object registry: closepto voids every entry handle, and a body handle
// lives only while the callback that received it runs, so a kept one is
// refused (ValueError), never followed.
#include <cstdint>

#include "game/python/gamepy.h"

void set_pyrpc_loader(pto_loader loader);
pto_loader pyrpc_loader();

// Sets the loader and registers the module; when that fails the
// RuntimeError "load pyrpc failed." is left pending.
extern "C" __attribute__((visibility("default"))) void pyrpc_init(pto_loader loader);

// One complete incoming frame for the script callable (length = body + 4).
void rpc_callback(std::uint32_t command, const std::uint8_t* body, int length);
// Drops the callable (the interpreter is going away).
void pyrpc_release_held();
// At most this many protocol files between two closepto calls.
constexpr int k_max_pto_files = 256;
