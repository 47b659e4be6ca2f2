// Registry texts of any content, read as each of the three files: the reads
// must stop cleanly, every key must be one whole field, and each record must
// hold what its line allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/misc/resource_info.h"

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
void check_key(const std::string& k) {
    if (k.empty()) std::abort();
    for (char c : k)
        if (is_blank(c) || c == '\0') std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    shape_table shapes;
    parse_shape_text(text, shapes);
    jpg_table jpg;
    const int jpg_lines = parse_jpg_text(text, jpg);
    zgp_table zgp;
    const int zgp_lines = parse_zgp_text(text, zgp);
    if (jpg.size() > static_cast<size_t>(jpg_lines) || zgp.size() > static_cast<size_t>(zgp_lines)) std::abort();
    for (const auto& [k, v] : jpg) {
        check_key(k);
        if (v.fill != -1) std::abort();
    }
    for (const auto& [k, v] : zgp) {
        check_key(k);
        for (uint8_t b : v.rest)
            if (b != 0) std::abort();
    }
    return 0;
}
