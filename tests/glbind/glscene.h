#pragma once
// A stand-in game scene for the two canvases: a map block picture, keyed,
// faded and alpha pictures, a sprite frame in every style, text with and
// without its edge, boxes and lines, and a fade transition frame over it.
// Also the shown window with the renderer library started on it, through
// the game's binding (the library is linked by name). Shared by the scene
// test and the frame benchmark.
#include <iterator>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/geometry.h"
#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfont.h"
#include "engine/gfx/gxswitch.h"
#include "engine/glbind/glbind.h"
#include "engine/sprite/wsprite.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_write.h"
#include "engine/zek/game_utility.h"
#include "platform/process.h"
#include "platform/window.h"
#include "renderer/lumrend.h"
#include "tools/zgp/zgp_writer.h"

namespace glscene {

// Sprite styles, and where each is drawn: row of 16 x 14 cells.
inline constexpr int kStyles[] = {0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 12};
inline constexpr int kSpriteW = 12, kSpriteH = 10;

// A part of the picture where the two modes differ or only nearly agree.
struct Region {
    int x, y, w, h;
    int tolerance;    // largest difference per 565 channel step; -1: not compared
    const char* why;
};

struct Scene {
    gfx::WBitmap block, keyed, faded, snapshot_source;
    gfx::WAlphaBitmap alpha;
    std::unique_ptr<sprite::WSprite> spr;
    std::vector<uint16_t> alt;
    std::vector<uint8_t> planes;
    gfx::WChar glyph, edged;

    Scene() {
        // Map block: a 128 x 96 gradient, loaded-picture style (name, frame 0).
        block.Create(128, 96, 0);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 128; ++x) block.Row(y)[x] = uint16_t((x / 4) << 11 | (y * 63 / 95) << 5 | ((x + y) & 31));
        block.name_tag = "map/block_3_4.jpg";
        block.serial = 0;
        // A keyed picture 18 wide (not a multiple of 4): a frame of 0xF81F.
        keyed.Create(18, 12, 0xF81F);
        for (int y = 2; y < 10; ++y)
            for (int x = 3; x < 15; ++x) keyed.Row(y)[x] = uint16_t(0x07FF - x * 3);
        keyed.name_tag = "ui/keyed.bmp";
        faded.Create(24, 16, 0xFFE0);
        faded.bmp()->opacity = 128;
        faded.name_tag = "ui/faded.bmp";
        // Alpha picture: opaque and clear pixels only (0 and 32).
        alpha.Create(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                alpha.Row(y)[x] = uint16_t(0xF800 | x << 5);
                alpha.AlphaRow(y)[x] = (x + y) % 3 == 0 ? 0 : 32;
            }
        alpha.name_tag = "ui/alpha.tga";
        // Sprite: two banks of opaque and transparent pixels.
        zgpw::GzSprite s;
        s.header.width = kSpriteW, s.header.height = kSpriteH, s.header.banks = 2;
        for (int i = 0; i < 256; ++i) s.palette[size_t(i)] = uint16_t(i * 0x0123 + 0x0841);
        zgpw::GzFrame f;
        f.present = true, f.w = kSpriteW, f.h = kSpriteH;
        for (int y = 0; y < kSpriteH; ++y)
            for (int x = 0; x < kSpriteW; ++x) {
                zgpw::Pixel p;
                if ((x * x + y * 3) % 7 != 0) p = zgpw::Pixel{1, uint8_t((x + y) & 1), uint8_t(x * 17 + y * 5), 0};
                f.pixels.push_back(p);
            }
        s.frames.push_back(f);
        s.repeat_lines = false;
        const auto bytes = zgpw::write_gz(s);
        spr = std::make_unique<sprite::WSprite>();
        spr->LoadMemory("char/npc.zgp", bytes.data(), bytes.size());
        alt.resize(2 * 256);
        for (size_t i = 0; i < alt.size(); ++i) alt[i] = uint16_t(0xFFFF - i * 0x0101);
        if (spr->frame()) {
            spr->frame()->alt_palette = alt.data();
            spr->frame()->alt_palette_id = 900;
            spr->frame()->opacity = 160;
        }
        // Glyphs 6 x 8: coverage and edge planes of full and empty cells.
        planes.resize(2 * 6 * 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 6; ++x) {
                planes[size_t(y * 6 + x)] = (x >= 1 && x <= 4 && y >= 1 && y <= 6 && (x + y) % 2) ? 255 : 0;
                planes[size_t(48 + y * 6 + x)] = (x >= 0 && y >= 0) && (x + 2 * y) % 3 ? 255 : 0;
            }
        for (gfx::WChar* ch : {&glyph, &edged}) {
            ch->rec.w = 6, ch->rec.h = 8, ch->rec.planes = planes.data(), ch->rec.advance = 7;
            ch->rec.color = 0xFFFF, ch->rec.edge_color = 0x001F, ch->rec.edge = 1;
            ch->data = &ch->rec;
            ch->name_tag = gfx::font_number_tag(2);
        }
        snapshot_source.Create(64, 48, 0);
    }

    // The scene at (ox, oy) of a canvas, inside a 320 x 240 cell.
    void draw(gfx::WCanvas& c, int ox, int oy) {
        auto at = [&](gfx::WObject* o, int x, int y, int style) {
            c.SetDrawPos(ox + x, oy + y);
            c.Draw(o, style);
        };
        at(&block, 0, 0, 0);
        at(&block, 128, 0, 0);
        at(&keyed, 10, 100, 4);
        at(&alpha, 40, 100, 0);
        at(&faded, 64, 100, 3);
        gfx::WBox box(30, 12, 0x07E0);
        at(&box, 100, 100, 0);
        gfx::WBox glass(30, 12, 0xF800);
        glass.box()->opacity = 100;
        at(&glass, 140, 100, 3);
        gfx::WBox grey(30, 12, 0x001F);
        at(&grey, 180, 100, 5);
        gfx::WLine line(60, 0xFFE0);
        at(&line, 220, 104, 0);
        for (size_t i = 0; i < std::size(kStyles); ++i) at(spr.get(), int(i) * 16 + 2, 130, kStyles[i]);
        for (int i = 0; i < 10; ++i) {
            glyph.serial = 'a' + i;
            edged.serial = 'a' + i;
            at(i % 2 ? &edged : &glyph, 10 + i * 8, 160, i % 2);
        }
    }

    // Where the pictures of draw(…, ox, oy) may differ between the modes.
    static std::vector<Region> regions(int ox, int oy) {
        std::vector<Region> r = {
            {ox + 64, oy + 100, 24, 16, 1, "faded picture: 32 mix levels in software, alpha 128/255 in GL"},
            {ox + 140, oy + 100, 30, 12, 1, "glass box: 32 mix levels in software, alpha 100/255 in GL"},
            {ox + 180, oy + 100, 30, 12, -1, "box style 5 greys the area in software, GL draws it at alpha 96"},
        };
        for (size_t i = 0; i < std::size(kStyles); ++i) {
            const int s = kStyles[i], x = ox + int(i) * 16 + 2, y = oy + 130;
            if (s == 3 || s == 8)
                r.push_back({x, y, kSpriteW, kSpriteH, 1, "sprite 12/32 mix in software, alpha 96/255 in GL"});
            else if (s == 6 || s == 9)
                r.push_back({x, y, kSpriteW, kSpriteH, 1, "sprite opacity: 32 levels in software, 8 bits in GL"});
            else if (s == 10 || s == 11)
                r.push_back({x, y, kSpriteW, kSpriteH, -1, "styles 10 and 11 draw part of the frame in software only"});
        }
        return r;
    }
};

// Writes the "res" pack of the renderer's shader files in the current folder
// and points the game's utility at it.
inline void write_shader_pack(const std::filesystem::path& dir, const std::string& shaders) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(shaders)) {
        std::filesystem::create_directories(dir / "src/shaders");
        std::filesystem::copy_file(e.path(), dir / "src/shaders" / e.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
        names.push_back("shaders\\" + e.path().filename().string());
    }
    std::filesystem::create_directories(dir / "data");
    zek::get_packmanager()->set_root("data/");
    zek::pack_create("res", 0, 0, "");
    uint32_t count = 0;
    zek::pack_insert_files("res", names, "src\\", "", count);
    zek::get_packmanager()->close();
    zek_dll::get_game_utility()->set_path("data/", "");
}

// The picture as 565 (both modes truncated to it), top row first.
inline std::vector<uint16_t> screen_565(int* w, int* h) {
    unsigned char* rgb = nullptr;
    std::vector<uint16_t> out;
    if (gl_get_screen_pixels(*w, *h, rgb) != 0) return out;
    out.resize(size_t(*w) * size_t(*h));
    for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x) {
            const unsigned char* p = rgb + (size_t(*h - 1 - y) * size_t(*w) + size_t(x)) * 3;
            out[size_t(y) * size_t(*w) + size_t(x)] = gfx::rgb565(p[0], p[1], p[2]);
        }
    delete[] rgb;
    return out;
}

}  // namespace glscene
