/*
 * Gives each test a folder of its own on disk and moves whole files and descriptors through
 * memory. The file helpers throw std::runtime_error on failure, while drain just stops and returns
 * the bytes it has so far.
 */
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vell_test {

namespace {
// Parameterised tests have '/' in their names, which would add folder levels: "A/Suite.Draws/0"
// becomes "A_Suite.Draws_0".
std::string sanitize(std::string s) {
    for (char& c : s)
        if (c == '/' || c == ' ') c = '_';
    return s;
}
}  // namespace

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    std::string name = "scratch";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = sanitize(std::string(info->test_suite_name()) + "." + info->name());
    // The process id keeps parallel runs of one test apart, the counter several folders within one
    // process.
    path_ = fs::path(VELL_TESTS_BINARY_DIR) / "scratch" /
            (name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++));
    // Process ids come round again, so a killed run may have left this very name behind.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path fixture_path(const std::string& rel) { return fs::path(VELL_TESTS_SOURCE_DIR) / rel; }

std::vector<unsigned char> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, const void* data, size_t size) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string drain(int fd) {
    std::string out;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace vell_test
