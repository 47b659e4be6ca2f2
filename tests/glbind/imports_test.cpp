// The game program links the renderer library by name and imports exactly the
// 33 of its 37 exports that the game calls, each under its C++ link name.
// Read from the dynamic symbol tables of the built files, as the loader sees
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> dynamic_symbols(const std::string& file, const char* which) {
    std::set<std::string> out;
    const std::string command = std::string("nm -D ") + which + " --format=posix '" + file + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        const size_t space = s.find(' ');
        if (space != std::string::npos) out.insert(s.substr(0, space));
    }
    pclose(pipe);
    return out;
}

// Itanium names of free functions: _Z<length><name><parameters>.
std::string function_name(const std::string& link) {
    if (link.rfind("_Z", 0) != 0) return {};
    size_t i = 2, length = 0;
    while (i < link.size() && link[i] >= '0' && link[i] <= '9') length = length * 10 + size_t(link[i++] - '0');
    return length && i + length <= link.size() ? link.substr(i, length) : std::string();
}

}  // namespace

TEST(GameImports, ThirtyThreeRendererExportsByTheirCppNames) {
    const std::set<std::string> exported = dynamic_symbols(VELL_LUMREND_PATH, "--defined-only");
    const std::set<std::string> imported = dynamic_symbols(VELL_PROGRAM, "--undefined-only");
    ASSERT_FALSE(exported.empty());
    ASSERT_FALSE(imported.empty());
    std::set<std::string> library_gl, game_gl;
    for (const std::string& s : exported)
        if (function_name(s).rfind("gl_", 0) == 0) library_gl.insert(s);
    for (const std::string& s : imported)
        if (function_name(s).rfind("gl_", 0) == 0) game_gl.insert(s);
    EXPECT_EQ(library_gl.size(), 37u);
    EXPECT_EQ(game_gl.size(), 33u);
    for (const std::string& s : game_gl) EXPECT_TRUE(library_gl.count(s)) << s << " is not a renderer export";
}
