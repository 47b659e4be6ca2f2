#pragma once
// The pack writer and pack checks the library object forwards to. They live
// here, under their own names, until the writer is part of engine/zek; then
// these three forwarders go and the object calls the writer directly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stowlib_pending {

// 0 both files exist, 2 no ".hea", 1 no ".pak" (error: errno of the test).
int pack_check(std::string_view pack_path, int& error);
bool pack_check_crc(std::string_view pack_path, const std::string& key);
// No writer yet: reports and fails.
bool pack_insert_files(std::string_view pack_path, const std::vector<std::string>& names, std::string_view folder,
                       const std::string& key, uint32_t& count);

}  // namespace stowlib_pending
