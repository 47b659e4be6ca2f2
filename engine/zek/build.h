#pragma once
// The pack library is built into two deliverables: the shared library
// (launcher side, full pack library) and the game program (reading side
// only). Both run the same code; the few places where they differ test
// this value, which each object receives when it is made.

namespace zek {

enum class build {
    library,  // libstowlib.so: pools, ciphers, named logs, thread check
    game,     // vell: heap buffers, no ciphers, shared and private packs
};

}  // namespace zek
