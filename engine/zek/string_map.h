#pragma once
// A hash map keyed by std::string that can be searched with a
// std::string_view (or a C text) without building a std::string first.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zek {

struct string_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using string_map = std::unordered_map<std::string, V, string_hash, std::equal_to<>>;

}  // namespace zek
