#pragma once
// What the game asks of the machine itself.
#include <cstdint>

namespace platform::machine {

// The hardware address of the interface that holds the local IPv4 address
// (network byte order). False when no interface has it or it has no
// hardware address (the address is then all zero).
bool adapter_address(std::uint32_t local_ipv4_be, std::uint8_t out[6]);

}  // namespace platform::machine
