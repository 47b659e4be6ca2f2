#pragma once
// How the map code reads its files: a file is a size and positioned reads.
// The game opens "scene/..." members through the pack library; tests and
// tools install an opener over a folder or memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace game::map {

class map_source {
public:
    virtual ~map_source() = default;
    virtual int64_t size() const = 0;
    // False when the range does not lie inside the file or the read fails.
    virtual bool read_at(int64_t offset, void* dst, size_t count) = 0;
};

// shared_pack: true on the main thread (its pack registry), false on the
// block loader thread.
using file_opener = std::function<std::unique_ptr<map_source>(const std::string& path, bool shared_pack)>;

// Installs an opener; an empty one restores the pack library's. Only while
// the block loader is stopped.
void set_file_opener(file_opener opener);
// Null when the file is missing.
std::unique_ptr<map_source> open_pack_file(const std::string& path, bool shared_pack);

std::unique_ptr<map_source> memory_source(std::vector<uint8_t> bytes);
// Files "<root>/<path>" of a folder.
file_opener folder_opener(std::string root);

}  // namespace game::map
