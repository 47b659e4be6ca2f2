#pragma once
// What the game asks of the machine itself. Everything here only reads: the
// facts come from the kernel's /sys and /proc trees, never from opening a
// device. The roots are parameters so that tests can hand in a fake tree.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::machine {

// Where the kernel's trees are mounted.
struct roots {
    std::string sys = "/sys";
    std::string proc = "/proc";
};

// ---- fixed disks ---------------------------------------------------------

struct disk {
    std::string name;    // block device name ("sda", "nvme0n1")
    std::string serial;  // serial as the kernel reports it, untrimmed; empty when none
};

// The non-removable whole disks (no partitions, loop, RAM, zram, device
// mapper, RAID or optical devices) in name order, with the serial from
// "device/serial" or "serial" (virtio) or, failing those, the unit serial
// number page "device/vpd_pg80" (SATA disks through libata have it). Reads at
// most a few hundred bytes per disk.
std::vector<disk> fixed_disks(const roots& r = {});

// ---- network adapters ----------------------------------------------------

struct adapter {
    std::string name;         // interface name ("eth0")
    std::string description;  // the driver's name and the interface name, for matching
    std::uint8_t address[6] = {};
    bool has_address = false;  // a 6-byte hardware address was read
    bool physical = false;     // backed by a device (not a bridge, tunnel, veth, loopback...)
    int index = 0;             // the kernel's interface index (the listing order)
};

// Every network interface in interface-index order.
std::vector<adapter> network_adapters(const roots& r = {});

// ---- processor ------------------------------------------------------------

// (edx << 32) | eax of the processor-id instruction's leaf 1 (family, model,
// stepping and feature bits). False on a processor without the instruction.
bool processor_signature(std::uint64_t* value);

// ---- local adapter -------------------------------------------------------

// The hardware address of the interface that holds the local IPv4 address
// (network byte order). False when no interface has it or it has no
// hardware address (the address is then all zero).
bool adapter_address(std::uint32_t local_ipv4_be, std::uint8_t out[6]);

}  // namespace platform::machine
