// The body decoder over hostile bytes by a schema with every node type; what
// decodes is written again and must decode to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/net/codec.h"
#include "tests/game/net/pto_builder.h"

namespace {
// The schema is built on the first call and kept for the process, so every input shares one tree
// and the returned reference never dangles.
const korpc::pto_file& schema() {
    static std::unique_ptr<korpc::pto_file> f = [] {
        using namespace korpc;
        vell_test::pto_bytes p;
        const auto e = p.entry("m");
        const auto r = p.node(t_map, "");
        const auto n = p.node(t_number, "n");
        const auto s = p.node(t_string, "s");
        const auto a = p.node(t_array, "a");
        const auto am = p.node(t_map, "item");
        const auto as = p.node(t_string, "name");
        const auto an = p.node(t_array, "nums");
        const auto ann = p.node(t_number, "v");
        // A node points to its first child, and further children hang off that child as siblings.
        // The links below give a root map of n, s and a, where a holds item maps, each with a name
        // and a nums array of v. Array inside map inside array makes the decoder recurse.
        p.root(e, r);
        p.child(r, n);
        p.sibling(n, s);
        p.sibling(s, a);
        p.child(a, am);
        p.child(am, as);
        p.sibling(as, an);
        p.child(an, ann);
        p.table({e});
        auto bytes = std::make_unique<std::uint8_t[]>(p.b.size());
        std::memcpy(bytes.get(), p.b.data(), p.b.size());
        return load_pto(std::move(bytes), p.b.size());
    }();
    return *f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korpc::pto_entry& e = schema().entries.at(0);
    // An exact-size copy, so any read past the body is caught.
    std::vector<std::uint8_t> body(data, data + size);
    korpc::RObject* tree = nullptr;
    if (korpc::bin_decode(e, &tree, body.data(), static_cast<std::uint32_t>(body.size())) != 0) return 0;
    const std::uint8_t* out = nullptr;
    std::uint32_t n = 0;
    // A refused encode is tolerated here. Once it succeeds, the decode and encode that follow must
    // succeed too.
    if (korpc::bin_encode(e, tree, &out, &n) == 0) {
        // Copied before the second encode, so the comparison does not depend on out staying valid.
        std::vector<std::uint8_t> again(out, out + n);
        korpc::RObject* second = nullptr;
        if (korpc::bin_decode(e, &second, again.data(), n) != 0) __builtin_trap();
        const std::uint8_t* out2 = nullptr;
        std::uint32_t n2 = 0;
        // Compared with the first encoding, not the input body, so input that decodes but is
        // written differently is accepted.
        if (korpc::bin_encode(e, second, &out2, &n2) != 0 || n2 != n || std::memcmp(out2, again.data(), n) != 0)
            __builtin_trap();
        second->release();
    }
    tree->release();
    return 0;
}
