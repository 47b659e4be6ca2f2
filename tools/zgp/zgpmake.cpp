// zgpmake: builds a zgp sprite file from PNG frames.
//
//   zgpmake gz|gp OUT DIRECTIONS FRAMES KEY_X KEY_Y [--mirror] [--delay N] FRAME.png...
//   zgpmake pp OUT HUE BRIGHTNESS [HUE BRIGHTNESS]...
//
// Frames are given direction-major; "-" leaves a frame absent. Every frame
// is placed with its top-left at the key point minus (KEY_X, KEY_Y) of a box
// as large as the largest frame. "gz" gathers at most 256 RGB565 colours into
// the palette (alpha 0 transparent, 255 opaque, others blended); "gp" keeps
// the PNG pictures. "pp" writes a palette project of one part with a variant
// for each pair: the hue turned and the brightness changed by those amounts.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/zgp/zgp_writer.h"

namespace {

// Uses libpng's simplified API in its fixed order: begin reads the header, then the format and
// buffer size are settled, then finish decodes. The outputs are touched only after a full decode,
// so on false they keep their old values.
bool read_png(const char* path, int* w, int* h, std::vector<uint32_t>* rgba) {
    png_image img;
    // libpng needs the struct zeroed and its version set before the begin call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) return false;
    // Asking for RGBA makes libpng convert grey, palette or 16-bit pictures to four bytes a pixel.
    // It must come before PNG_IMAGE_SIZE, which counts from this format.
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return false;
    *w = int(img.width);
    *h = int(img.height);
    rgba->resize(size_t(*w) * size_t(*h));
    // Shifting byte by byte puts R lowest and A highest on a machine of either byte order, as
    // GpFrame expects.
    for (size_t i = 0; i < rgba->size(); ++i)
        (*rgba)[i] = uint32_t(px[4 * i]) | uint32_t(px[4 * i + 1]) << 8 | uint32_t(px[4 * i + 2]) << 16 |
                     uint32_t(px[4 * i + 3]) << 24;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: zgpmake gz|gp OUT DIRECTIONS FRAMES KEY_X KEY_Y [--mirror] [--delay N] FRAME.png...\n"
                         "       zgpmake pp OUT HUE BRIGHTNESS [HUE BRIGHTNESS]...\n");
    return 2;
}

bool write_file(const char* out, const std::vector<uint8_t>& bytes) {
    FILE* fp = std::fopen(out, "wb");
    const bool ok = fp && std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too.
    if (fp && std::fclose(fp) != 0) return false;
    if (!ok) std::fprintf(stderr, "zgpmake: cannot write %s\n", out);
    return ok;
}

}  // namespace

// Returns 0 on success, 2 for wrong arguments or frame count, 1 when reading, colour gathering or
// writing fails. The output is opened only at the very end, so earlier failures leave an existing
// file alone.
int main(int argc, char** argv) {
    // Whole pairs after OUT make argc odd: one pair gives 5, two give 7. A dangling value falls
    // through to the usage text.
    if (argc >= 5 && argc % 2 == 1 && std::strcmp(argv[1], "pp") == 0) {
        std::vector<zgpw::PpVariant> part;
        for (int i = 3; i + 1 < argc; i += 2) {
            zgpw::PpVariant v;
            v.hue = int16_t(std::atoi(argv[i]));
            v.brightness = int16_t(std::atoi(argv[i + 1]));
            part.push_back(v);
        }
        return write_file(argv[2], zgpw::write_pp({part})) ? 0 : 1;
    }
    if (argc < 8) return usage();
    const std::string kind = argv[1];
    if (kind != "gz" && kind != "gp") return usage();
    const char* out = argv[2];
    zgpw::Header head;
    head.directions = uint16_t(std::atoi(argv[3]));
    head.frames = uint16_t(std::atoi(argv[4]));
    head.key_x = int16_t(std::atoi(argv[5]));
    head.key_y = int16_t(std::atoi(argv[6]));
    std::vector<const char*> files;
    int delay = 1;
    // Options may stand anywhere among the frames, and the last --delay wins.
    for (int i = 7; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mirror") == 0) {
            head.mirror = 1;
        } else if (std::strcmp(argv[i], "--delay") == 0 && i + 1 < argc) {
            delay = std::atoi(argv[++i]);
        } else {
            files.push_back(argv[i]);
        }
    }
    const size_t count = size_t(head.directions) * head.frames;
    // Equal counts let the loop below index files by frame number.
    if (files.size() != count) {
        std::fprintf(stderr, "zgpmake: %zu frames given, %zu expected\n", files.size(), count);
        return 2;
    }
    head.delays.assign(head.frames, int8_t(delay));
    struct Pic {
        bool present = false;
        int w = 0, h = 0;
        std::vector<uint32_t> rgba;
    };
    std::vector<Pic> pics(count);
    for (size_t i = 0; i < count; ++i) {
        // An absent frame keeps its slot, empty and 0 x 0, so later frames stay at their
        // direction-major places.
        if (std::strcmp(files[i], "-") == 0) continue;
        if (!read_png(files[i], &pics[i].w, &pics[i].h, &pics[i].rgba)) {
            std::fprintf(stderr, "zgpmake: cannot read %s\n", files[i]);
            return 1;
        }
        pics[i].present = true;
        head.width = int16_t(std::max<int>(head.width, pics[i].w));
        head.height = int16_t(std::max<int>(head.height, pics[i].h));
    }
    std::vector<uint8_t> bytes;
    if (kind == "gp") {
        zgpw::GpSprite s;
        s.header = head;
        for (const Pic& p : pics) s.frames.push_back({p.present, head.key_x, head.key_y, p.w, p.h, p.rgba});
        bytes = zgpw::write_gp(s);
    } else {
        zgpw::GzSprite s;
        s.header = head;
        // Shared by all frames: maps each RGB565 colour to its palette index, numbered in order of
        // first appearance.
        std::map<uint16_t, uint8_t> colours;
        for (const Pic& p : pics) {
            zgpw::GzFrame f;
            f.present = p.present;
            f.x = head.key_x;
            f.y = head.key_y;
            f.w = p.w;
            f.h = p.h;
            for (uint32_t c : p.rgba) {
                const uint32_t a = c >> 24;
                zgpw::Pixel px;
                // Fully transparent pixels stay at the default and take no palette entry, whatever
                // their colour.
                if (a != 0) {
                    // R=FF, G=80, B=40 gives F800 | 0400 | 0008 = FC08. Colours differing only in
                    // the dropped low bits share an entry.
                    const uint16_t c565 =
                        uint16_t(((c & 0xF8) << 8) | (((c >> 8) & 0xFC) << 3) | ((c >> 19) & 0x1F));
                    auto it = colours.find(c565);
                    if (it == colours.end()) {
                        // Tested only for a new colour, so exactly 256 pass and the last index,
                        // 255, still fits a byte.
                        if (colours.size() == 256) {
                            std::fprintf(stderr, "zgpmake: more than 256 colours\n");
                            return 1;
                        }
                        it = colours.emplace(c565, uint8_t(colours.size())).first;
                        s.palette[it->second] = c565;
                    }
                    // Alpha drops to five bits: 128 becomes 16, 254 becomes 31, and 1 to 7 become
                    // 0 yet remain blended. Bank 0 matches the header's single bank.
                    px = a == 255 ? zgpw::Pixel{1, 0, it->second, 0} : zgpw::Pixel{2, 0, it->second, uint8_t(a >> 3)};
                }
                f.pixels.push_back(px);
            }
            s.frames.push_back(std::move(f));
        }
        bytes = zgpw::write_gz(s);
    }
    return write_file(out, bytes) ? 0 : 1;
}
