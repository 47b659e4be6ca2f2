/*
 * Turns the start picture and the numbered animation frames into 32-bit pixels and hands them to
 * the platform's splash screen. Show decodes the frames on the calling thread, then starts the
 * screen with them and with a callback that loads the start picture. The frame count and path
 * format are plain fields, so they must be filled in before Show. Stop and the destructor both
 * halt the screen before the frames go away.
 */
#include "engine/win32/csplashwindow.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "engine/gfx/gxbitmap.h"
#include "engine/win32/gxwnd.h"
#include "engine/win32/shell_log.h"

CSplashWindow* g_SplashWindow = nullptr;

namespace {

// Replaces whatever out held. An empty file still counts as read and leaves an empty vector; false
// means only that the file did not open.
bool read_disk_file(const std::string& path, std::vector<std::uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool load_bmp_picture(const std::string& path, platform::SplashPicture* out) {
    std::vector<std::uint8_t> bytes;
    if (!read_disk_file(path, &bytes)) return false;
    gfx::WBitmap bitmap;
    if (bitmap.LoadMemory(path.c_str(), bytes.data(), bytes.size()) != gfx::kOk || !bitmap.bmp()) return false;
    const gfx::BitmapData* d = bitmap.bmp();
    // Sizes of zero or below are refused before they are converted to size_t for the pixel count.
    if (d->w <= 0 || d->h <= 0) return false;
    out->width = d->w;
    out->height = d->h;
    out->xrgb.resize(size_t(d->w) * size_t(d->h));
    for (int y = 0; y < d->h; ++y) {
        const std::uint16_t* row = bitmap.Row(y);
        for (int x = 0; x < d->w; ++x) {
            const std::uint16_t c = row[x];
            // The pixel packs 5 bits of red, 6 of green and 5 of blue. Repeating the top bits at
            // the bottom stretches each to 0..255: red 31 gives 248 | 7 = 255, while a plain shift
            // would stop at 248.
            const std::uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
            out->xrgb[size_t(y) * size_t(d->w) + size_t(x)] = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) |
                                                               (b << 3 | b >> 2);
        }
    }
    return true;
}

bool load_jpeg_picture(const std::string& path, platform::SplashPicture* out) {
    gfx::JpegDib dib;
    if (!gfx::LoadJpegDIB(path.c_str(), &dib) || dib.width <= 0 || dib.height <= 0) return false;
    // The loop below steps through the buffer by stride, so a buffer shorter than stride times
    // height is refused.
    if (dib.bgr.size() < size_t(dib.stride) * size_t(dib.height)) return false;
    out->width = dib.width;
    out->height = dib.height;
    out->xrgb.resize(size_t(dib.width) * size_t(dib.height));
    for (int y = 0; y < dib.height; ++y) {
        // Each row is found from the stride, not from width * 3, because rows may carry padding.
        // The bytes run blue, green, red.
        const std::uint8_t* p = dib.bgr.data() + size_t(y) * size_t(dib.stride);
        for (int x = 0; x < dib.width; ++x, p += 3)
            out->xrgb[size_t(y) * size_t(dib.width) + size_t(x)] =
                (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
    }
    return true;
}

}  // namespace

bool load_splash_picture(const std::string& path, platform::SplashPicture* out) {
    // Lower-case "bmp" anywhere in the path picks the bitmap decoder; every other path goes to the
    // JPEG one.
    if (path.find("bmp") != std::string::npos) return load_bmp_picture(path, out);
    return load_jpeg_picture(path, out);
}

// A null picture name becomes an empty path. The newest object takes over the global pointer.
CSplashWindow::CSplashWindow(const char* start_picture)
    : m_hInstance(vellwnd_instance()), m_startPicture(start_picture ? start_picture : "") {
    g_SplashWindow = this;
}

CSplashWindow::~CSplashWindow() {
    m_screen.stop();
    // A later splash object may own the pointer by now, so it is cleared only when it still names
    // this one.
    if (g_SplashWindow == this) g_SplashWindow = nullptr;
}

bool CSplashWindow::Show() {
    win32shell::memory_checkpoint("CSplashWindow::Show()");
    win32shell::trace_point("..\\win32\\csplashwindow", 35, "CSplashWindow::Show()");
    char name[64];
    std::snprintf(name, sizeof name, "SplashScreenClass%llu",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
    m_className = name;
    m_frames.clear();
    for (int i = 0; i < m_frameCount; ++i) {
        char path[260];
        // The format receives one int, the frame number counted from 0. Paths longer than 259
        // characters are cut.
        std::snprintf(path, sizeof path, m_framePathFormat.c_str(), i);
        platform::SplashPicture frame;
        if (!load_bmp_picture(path, &frame)) {
            std::printf("error not load ani!\n");
            // A frame that fails is left out and the later ones move up: with frames 0, 1, 2 and 1
            // missing, m_frames holds 0 and 2.
            continue;
        }
        m_frames.push_back(std::move(frame));
    }
    std::fflush(stdout);
    // The callback captures its own copy of the path, so it does not read this object's fields.
    const std::string start = m_startPicture;
    return m_screen.start(kWidth, kHeight, "SplashWindow",
                          [start](platform::SplashPicture* out) { return load_splash_picture(start, out); }, m_frames,
                          kFrameMs);
}

void CSplashWindow::Stop() {
    m_screen.stop();
    m_frames.clear();
    if (g_SplashWindow == this) g_SplashWindow = nullptr;
    win32shell::memory_checkpoint("CSplashWindow::Stop()");
    win32shell::trace_point("..\\win32\\csplashwindow", 114, "CSplashWindow::Stop()");
}
