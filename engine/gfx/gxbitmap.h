#pragma once
// WBitmap: an RGB565 picture whose rows are row_pitch(w) bytes apart; it owns
// its pixels or is a view into another bitmap's. WAlphaBitmap adds an alpha
// plane (0..32) in a separate buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/gxobject.h"

namespace gfx {

class WBitmap : public WObject {
public:
    WBitmap();
    WBitmap(int w, int h);
    ~WBitmap() override;

    bool IsDetachable() const override { return false; }
    int GetDataSize() const override { return int(sizeof(BitmapData)); }
    int GetW() const override;
    int GetH() const override;
    Blitter GetBlitter(int style) const override;
    bool HitTest(int x, int y, bool rect_only) const override;
    int Load(const char* path) override;
    virtual void FreeData();
    // Draws at once onto this bitmap at its draw position (nothing queued).
    virtual int Draw(WObject* object, int style);
    virtual int LoadMemory(const char* name, const void* data, size_t size);

    BitmapData* bmp() const { return static_cast<BitmapData*>(data); }
    uint16_t* Row(int y) const {
        return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(bmp()->pixels) + ptrdiff_t(y) * bmp()->pitch);
    }

    int Create(int w, int h, uint16_t fill);
    int SubBitmap(WBitmap* view, int x, int y, int w, int h) const;
    WBitmap* CopyRect(int x, int y, int w, int h) const;
    static bool Reload(WBitmap* object, const char* path);
    static int LoadJpeg(WBitmap* bitmap, const void* data, size_t size);

    const std::string& path() const { return path_; }

protected:
    void SetLoadedPath(const char* path);
    std::string path_;
};

class WAlphaBitmap : public WBitmap {
public:
    WAlphaBitmap();
    ~WAlphaBitmap() override;

    int GetDataSize() const override { return int(sizeof(AlphaData)); }
    Blitter GetBlitter(int style) const override;
    bool HitTest(int x, int y, bool rect_only) const override;
    void FreeData() override;
    int LoadMemory(const char* name, const void* data, size_t size) override;

    AlphaData* alpha() const { return static_cast<AlphaData*>(data); }
    int Create(int w, int h);
    uint8_t* AlphaRow(int y) const;
    WAlphaBitmap* NewView(int x, int y, int w, int h) const;
    WAlphaBitmap* CopyRect(int x, int y, int w, int h) const;
    static WAlphaBitmap* CopyFromRecord(const AlphaData& rec);
    int CreateMirrored(int w, int h, int x, int y, const AlphaData& src);

    struct FrameInfo {
        int w, h, x, y;
        size_t size;
    };
    bool LoadPng(const FrameInfo& info, const void* data);

    // Readers (also used directly by tests and fuzz targets).
    int LoadTga(const void* data, size_t size);
    int LoadPngMemory(const void* data, size_t size);  // 0 or -1
};

// Byte-level helpers of the readers.
inline uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Compares the last characters of name with ext without regard to case.
bool has_extension(const char* name, const char* ext);

// Whole-file access of the game data, set by the game file layer; Load(path)
// fails with 'bNOT' while none is set.
using DataFileReader = bool (*)(const char* path, std::vector<uint8_t>* out);
void set_data_file_reader(DataFileReader reader);
DataFileReader data_file_reader();  // null while none is set

// JPEG helpers for the splash window and screenshots.
struct JpegDib {
    int width = 0, height = 0;
    int stride = 0;              // ((width * 3 + 3) & ~3)
    std::vector<uint8_t> bgr;    // top-down rows, B, G, R
};
bool LoadJpegDIB(const char* path, JpegDib* out);
// rgb: width x height pixels, R, G, B, rows from the bottom of the picture up.
bool SaveJpeg(int width, int height, const uint8_t* rgb, const char* path);

}  // namespace gfx
