// The sample's packs, written by the sample packer and read through the packs
// as the game reads them: the default font draws the Chinese texts of the
// game, the launcher and the chat with real glyphs (never the missing-glyph
// box); the hero's figure has eight directions and distinct walk steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxfilex.h"
#include "engine/gfx/gxfont.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/wsprite.h"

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

// The sample packed once into a folder of its own, which is the current
// folder while the tests run (the game reads "data/" from there).
class SamplePacks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        namespace fs = std::filesystem;
        here_ = fs::current_path();
        // Each test runs in a process of its own, side by side: a folder each.
        dir_ = fs::path(::testing::TempDir()) / ("sample_packs_" + std::to_string(::getpid()));
        const fs::path& dir = dir_;
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string command = std::string("/usr/bin/python3 ") + VELL_SOURCE_DIR +
                                    "/tools/pack/pack_sample.py --vellpack " + VELL_VELLPACK + " --out " +
                                    (dir / "data").string() + " --sample " + VELL_SOURCE_DIR + "/sample >/dev/null";
        packed_ = std::system(command.c_str()) == 0;
        fs::current_path(dir);
        opened_ = packed_ && gfx::init_file_system("0");
    }
    static void TearDownTestSuite() {
        gfx::close_file_system();
        std::filesystem::current_path(here_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void SetUp() override { ASSERT_TRUE(opened_) << "the sample was not packed or its packs not opened"; }

    static inline std::filesystem::path here_, dir_;
    static inline bool packed_ = false, opened_ = false;
};

TEST_F(SamplePacks, ChineseTextsDrawTheirOwnGlyphs) {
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
}

// The pixels and coverage of one frame of a sprite set.
std::vector<int> frame_picture(sprite::WSpritePak& set, int index) {
    std::vector<int> out;
    sprite::WSprite* frame = set.GetFrameSprite(index);
    if (!frame) return out;
    std::unique_ptr<gfx::WAlphaBitmap> pic(frame->ToAlphaBitmap());
    if (!pic || !pic->alpha()) return out;
    out.push_back(pic->alpha()->w);
    out.push_back(pic->alpha()->h);
    for (int y = 0; y < pic->alpha()->h; ++y)
        for (int x = 0; x < pic->alpha()->w; ++x) {
            out.push_back(pic->Row(y)[x]);
            out.push_back(pic->AlphaRow(y)[x]);
        }
    return out;
}

TEST_F(SamplePacks, TheHeroFacesEightWaysAndStepsInTwoFrames) {
    struct Case {
        const char* path;
        int frames;
    };
    const Case cases[] = {{"shape/char/0001/stand.zgp", 1}, {"shape/char/0001/walk.zgp", 2}};
    std::vector<std::vector<int>> stands;
    for (const Case& c : cases) {
        sprite::WSpritePak set;
        ASSERT_EQ(set.Load(c.path), 0) << c.path;
        EXPECT_EQ(set.header.directions, 8) << c.path;
        ASSERT_EQ(set.header.frames, c.frames) << c.path;
        std::set<std::vector<int>> pictures;
        for (int i = 0; i < 8 * c.frames; ++i) {
            const std::vector<int> p = frame_picture(set, i);
            ASSERT_FALSE(p.empty()) << c.path << " frame " << i;
            pictures.insert(p);
            if (c.frames == 1) stands.push_back(p);
        }
        // Every direction and every step its own picture.
        EXPECT_EQ(pictures.size(), size_t(8 * c.frames)) << c.path;
        // A step is not the standing figure.
        if (c.frames == 2) {
            for (const std::vector<int>& s : stands) EXPECT_EQ(pictures.count(s), 0u) << c.path;
        }
    }
}

}  // namespace
