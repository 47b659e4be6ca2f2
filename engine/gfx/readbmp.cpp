// BMP reading, LoadMemory dispatch and file loading of WBitmap.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"

namespace gfx {

namespace {
// Until set_data_file_reader installs a reader, every Load fails with kErrNotFound.
DataFileReader g_reader = nullptr;

constexpr size_t kBmpHeaderBytes = 54;  // file header 14 + info header 40

int load_bmp(WBitmap* bm, const uint8_t* p, size_t size) {
    if (size < kBmpHeaderBytes) return kErrFile;
    const int bits = rd16(p + 28);
    if (bits != 8 && bits != 16 && bits != 24) return kErrType;
    const int32_t fw = int32_t(rd32(p + 18)), fh = int32_t(rd32(p + 22));
    if (fw <= 0 || fh <= 0) return kErrFile;
    const uint64_t data_off = rd32(p + 10);
    const int bpp = bits / 8;
    // Stored rows are padded to 4 bytes: 3 pixels of 24 bits take 9 bytes and occupy 12.
    const uint64_t row_bytes = (uint64_t(fw) * uint64_t(bpp) + 3) & ~uint64_t(3);

    // Only the last stored row matters for the bound: rows are read from
    // file row (fh - g) up to fh - 1.
    auto fits = [&](int cols) { return data_off + uint64_t(fh - 1) * row_bytes + uint64_t(cols) * bpp <= size; };
    // A bitmap without a record takes the file's size, checked against the data before anything is
    // allocated. An existing record keeps its size, and only the part common to both is filled.
    if (!bm->data) {
        if (!fits(fw)) return kErrFile;
        const int rc = bm->Create(fw, fh, 0);
        if (rc != kOk) return rc;
    }
    BitmapData* d = bm->bmp();
    const int cols = std::min(d->w, fw);
    const int g = std::min(d->h, fh);
    if (cols <= 0 || g <= 0) return kOk;
    if (!fits(cols)) return kErrFile;

    uint16_t palette[256] = {};
    if (bits == 8) {
        const uint64_t bi_size = rd32(p + 14);
        uint64_t count = rd32(p + 46);
        // A count of 0 stands for the full 256 entries; the cap keeps the loop inside the table.
        if (count == 0 || count > 256) count = 256;
        const uint64_t pal = 14 + bi_size;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = pal + 4 * i;
            if (at + 4 > size) break;  // entries past the data stay black
            palette[i] = rgb565(p[at + 2], p[at + 1], p[at]);
        }
    }
    for (int j = 0; j < g; ++j) {
        // Rows are stored bottom up, so the last file row becomes Row 0 and a shorter bitmap keeps
        // the top of the picture. With fh = 10 and g = 4, file row 6 goes to Row 3 and file row 9
        // to Row 0.
        const uint8_t* src = p + data_off + uint64_t(fh - g + j) * row_bytes;
        uint16_t* out = bm->Row(g - 1 - j);
        switch (bits) {
            case 8:
                for (int i = 0; i < cols; ++i) out[i] = palette[src[i]];
                break;
            case 16:
                for (int i = 0; i < cols; ++i) out[i] = rd16(src + 2 * i);
                break;
            default:
                for (int i = 0; i < cols; ++i) out[i] = rgb565(src[3 * i + 2], src[3 * i + 1], src[3 * i]);
                break;
        }
    }
    return kOk;
}

}  // namespace

void set_data_file_reader(DataFileReader reader) { g_reader = reader; }
DataFileReader data_file_reader() { return g_reader; }

int WBitmap::LoadMemory(const char*, const void* bytes, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (!p || size < 2) return kErrFile;
    // Read with the low byte first: a JPEG's FF D8 becomes 0xD8FF and the letters BM become
    // 0x4D42.
    const uint16_t magic = rd16(p);
    if (magic == 0xD8FF) return LoadJpeg(this, p, size);
    if (magic == 0x4D42) return load_bmp(this, p, size);
    return kErrFile;
}

int WBitmap::Load(const char* path) {
    std::vector<uint8_t> bytes;
    if (!g_reader || !g_reader(path, &bytes)) {
        assert_report("0", "gfx/readbmp.cpp", 133, path, "0");
        std::printf("WBitmap::Load not find file %s\n", path);
        return kErrNotFound;
    }
    const int rc = LoadMemory(path, bytes.data(), bytes.size());
    if (rc != kOk) {
        char msg[1024];
        std::snprintf(msg, sizeof msg, "file: %s error %u size %d", path, unsigned(rc), int(bytes.size()));
        assert_report("0", "gfx/readbmp.cpp", 125, msg, "0");
    } else {
        SetLoadedPath(path);
    }
    return rc;
}

bool WBitmap::Reload(WBitmap* object, const char* path) {
    // With data cleared, Load builds a new record instead of filling the old one, which stays
    // intact in case the load fails.
    void* old = object->data;
    object->data = nullptr;
    const int rc = object->Load(path);
    void* fresh = object->data;
    // Free whichever record is dropped with the object's own release; the
    // name tag stays what Load left it.
    const char* tag = object->name_tag;
    // FreeData works on the object's current record, so the one to drop is put there first: the
    // old one after success, a half-loaded one after failure. The record to keep is installed
    // afterwards.
    object->data = rc == kOk ? old : fresh;
    if (object->data) object->FreeData();
    object->name_tag = tag;
    if (rc == kOk) {
        object->data = fresh;
        return true;
    }
    assert_report("0", "gfx/gxbitmap.cpp", 224, path, "0");
    object->data = old;
    return false;
}

}  // namespace gfx
