#pragma once
// Test helpers: scratch folders, paths of committed fixtures, whole-file and
// whole-descriptor reads.
#include <filesystem>
#include <string>
#include <vector>

namespace vell_test {

// A fresh, empty folder for one test under the build's test folder; removed
// again when the object goes out of scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Path of a file committed under tests/ (for example "fixtures/quicklz/text_1.raw").
std::filesystem::path fixture_path(const std::string& rel);

std::vector<unsigned char> read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const void* data, size_t size);
inline void write_text(const std::filesystem::path& p, const std::string& s) { write_bytes(p, s.data(), s.size()); }
// The whole file as a string of its bytes; throws when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
    const std::vector<unsigned char> b = read_bytes(p);
    return std::string(b.begin(), b.end());
}

// Everything readable from fd until end of file, an error, or (on a
// non-blocking descriptor) until nothing more is waiting.
std::string drain(int fd);

}  // namespace vell_test
