// The sample's default font, packed by the sample packer and read through the
// packs as the game reads it: the Chinese texts of the game, the launcher and
// the chat draw real glyphs, each its own, never the missing-glyph box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxfilex.h"
#include "engine/gfx/gxfont.h"
#include "engine/sprite/sprite_hooks.h"

namespace {

// The pixels one code point draws in a cell of its own.
std::vector<uint16_t> drawn(gfx::FontRecord* font, int code) {
    gfx::WBitmap b(40, 40);
    b.Create(40, 40, 0);
    b.bmp()->x = 4;
    b.bmp()->y = 4;
    std::string utf8;
    if (code < 0x800) {
        utf8 += char(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        utf8 += char(0xE0 | (code >> 12));
        utf8 += char(0x80 | ((code >> 6) & 0x3F));
    } else {
        utf8 += char(0xF0 | (code >> 18));
        utf8 += char(0x80 | ((code >> 12) & 0x3F));
        utf8 += char(0x80 | ((code >> 6) & 0x3F));
    }
    utf8 += char(0x80 | (code & 0x3F));
    gfx::draw_text(utf8.c_str(), font, &b, 0xFFFF, 0, 0);
    std::vector<uint16_t> px;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) px.push_back(b.Row(y)[x]);
    return px;
}

std::vector<int> code_points(const std::string& s) {
    std::vector<int> codes;
    for (const char* p = s.c_str(); *p;) {
        int code = 0;
        const int n = gfx::utf8_decode(p, &code);
        if (n <= 0) break;
        codes.push_back(code);
        p += n;
    }
    return codes;
}

TEST(SampleFont, ChineseTextsDrawTheirOwnGlyphs) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "sample_font";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string command = std::string("/usr/bin/python3 ") + VELL_SOURCE_DIR +
                                "/tools/pack/pack_sample.py --vellpack " + VELL_VELLPACK + " --out " +
                                (dir / "data").string() + " --sample " + VELL_SOURCE_DIR + "/sample >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    ASSERT_TRUE(gfx::init_file_system("0"));
    gfx::set_font_file_reader(sprite::read_game_file);
    gfx::release_fonts();
    gfx::FontRecord* font = gfx::find_font(gfx::create_font(gfx::kDefaultFontFile, 16, 400, 0));
    ASSERT_NE(font, nullptr);
    const std::vector<uint16_t> missing = drawn(font, 0x10FFFD);  // a private-use code no font has
    const std::vector<uint16_t> blank(missing.size(), 0);
    const char* texts[] = {
        "游戏启动出错",
        "已经超过了最大可以打开的客户端数目。",
        "检测到有游戏在运行，请关闭所有Vellmar再重新运行！",
        "自动更新并未完成，你想退出吗？",
        "你好，大家好",
    };
    for (const char* text : texts) {
        std::vector<std::vector<uint16_t>> seen;
        for (int code : code_points(text)) {
            const std::vector<uint16_t> px = drawn(font, code);
            EXPECT_NE(px, blank) << text << " U+" << std::hex << code;
            EXPECT_NE(px, missing) << text << " U+" << std::hex << code << " draws the missing glyph";
            seen.push_back(px);
        }
        // Distinct characters draw distinct pictures (not one shared box).
        EXPECT_NE(seen.front(), seen.back()) << text;
    }
    gfx::release_fonts();
    gfx::set_font_file_reader(nullptr);
    gfx::close_file_system();
    fs::current_path(here);
}

}  // namespace
