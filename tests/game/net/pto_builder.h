#pragma once
// Protocol-file bytes for tests, hostile ones included: records are placed
// where the test says and links written as given.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vell_test {

struct pto_bytes {
    std::vector<std::uint8_t> b = std::vector<std::uint8_t>(4, 0);

    void i32(std::size_t at, std::int32_t v) {
        if (b.size() < at + 4) b.resize(at + 4);
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k));
    }
    std::size_t align() {
        while (b.size() % 4) b.push_back(0);
        return b.size();
    }
    // A node at the end: its offset. Links are patched later with link().
    std::size_t node(std::uint16_t type, const std::string& name) {
        const std::size_t at = align();
        b.resize(at + 16, 0);
        b[at + 12] = static_cast<std::uint8_t>(type);
        b[at + 13] = static_cast<std::uint8_t>(type >> 8);
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        return at;
    }
    std::size_t entry(const std::string& name) {
        const std::size_t at = align();
        b.resize(at + 12, 0);
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        return at;
    }
    void child(std::size_t from, std::size_t to) { i32(from + 4, static_cast<std::int32_t>(to - from)); }
    void sibling(std::size_t from, std::size_t to) { i32(from + 8, static_cast<std::int32_t>(to - from)); }
    void root(std::size_t entry_at, std::size_t node_at) { i32(entry_at + 4, static_cast<std::int32_t>(node_at - entry_at)); }
    void table(const std::vector<std::size_t>& entries) {
        const std::size_t at = align();
        i32(0, static_cast<std::int32_t>(at));
        for (std::size_t e : entries) i32(b.size(), static_cast<std::int32_t>(e));
        i32(b.size(), 0);
    }
};

// Adds an entry whose schema shares one node: a map of the arrays "a" and
// "b", both of whose element schema is the one number node "x". Its offset.
inline std::size_t add_shared_arrays(pto_bytes& p, const std::string& name) {
    constexpr std::uint16_t number = 0x1000, array = 0x1002, map = 0x1003;
    const auto e = p.entry(name);
    const auto r = p.node(map, "");
    const auto a = p.node(array, "a");
    const auto b = p.node(array, "b");
    const auto x = p.node(number, "x");
    p.root(e, r);
    p.child(r, a);
    p.sibling(a, b);
    p.child(a, x);
    p.child(b, x);
    return e;
}

}  // namespace vell_test
