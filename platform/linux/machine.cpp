/*
 * Finds the hardware address of the adapter that holds a given local IPv4 address, by way of its
 * interface name and that name's address file in sysfs.
 */
#include "platform/machine.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace platform::machine {

bool adapter_address(std::uint32_t local_ipv4_be, std::uint8_t out[6]) {
    std::memset(out, 0, 6);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    std::string name;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if (reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == local_ipv4_be) {
            // Copied because the list that owns the text is freed before the name is used.
            name = i->ifa_name;
            break;
        }
    }
    ::freeifaddrs(list);
    // The name becomes one path part, so a slash would change which file is opened.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    std::FILE* f = std::fopen(("/sys/class/net/" + name + "/address").c_str(), "r");
    if (f == nullptr) return false;
    unsigned v[6] = {};
    const int got = std::fscanf(f, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    std::fclose(f);
    if (got != 6) return false;
    bool any = false;
    for (int k = 0; k < 6; ++k) {
        out[k] = static_cast<std::uint8_t>(v[k]);
        any = any || v[k] != 0;
    }
    // An all-zero address, such as the loopback interface has, counts as none.
    return any;
}

}  // namespace platform::machine
