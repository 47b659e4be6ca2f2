#pragma once
// WSprite: one frame of a zgp file, drawn by the sprite blitters; the sets
// WSpritePak (all frames of a file), WSpriteAni (with delays), WSpriteChar
// (frames by direction) and WSpriteCharDefault (a blank placeholder set).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxdefs.h"
#include "engine/sprite/zgp.h"

namespace sprite {

// Data record of a WSprite.
struct SpriteFrameData : gfx::ObjectData {
    const uint8_t** lines;        // h line starts, owned; null for a blank or picture frame
    const uint16_t* palette;      // banks x 256 colours, not owned
    int32_t banks;
    int32_t palette_id;
    const uint16_t* alt_palette;  // styles 5, 8, 9, 12; at least banks x 256 colours
    int32_t alt_palette_id;
    int32_t opacity;              // 0..255, styles 6 and 9
    uint8_t* owned_blob;          // frame blob owned by the record, or null
    int32_t side_count;
    SideRecord* side;             // owned
};
// The frame record's size is this module's own; the 2D core's draw blocks
// must hold it (its one check, gfx::fits_draw_block).
inline constexpr size_t kFrameRecordBytes = 80;
static_assert(sizeof(SpriteFrameData) == kFrameRecordBytes);
static_assert(gfx::fits_draw_block<SpriteFrameData>);

// Process-wide palette ids (1, 2, 3, ...), under which the renderer caches
// a palette's content.
int next_palette_id();

// Base frame rate divided by the rate reached; Animate adds it per call.
float frame_rate_scale();
void set_frame_rate_scale(float scale);

constexpr int kErrNotSprite = -100;
constexpr int kErrMissing = -1;

class WSprite : public gfx::WObject {
public:
    WSprite();
    ~WSprite() override;

    bool IsDetachable() const override { return false; }
    int GetDataSize() const override { return int(sizeof(SpriteFrameData)); }
    int GetW() const override;
    int GetH() const override;
    gfx::Blitter GetBlitter(int style) const override;
    bool HitTest(int x, int y, bool rect_only) const override;
    void GetRect(gfx::Rect* out) const override;
    int Load(const char* path) override;
    WObject* GetDrawable(int* style) override;
    // Frame 0 of a zgp file read through the game's data files.
    virtual int LoadFile(const char* path);
    // Frame 0 of a zgp file in memory; path names it.
    int LoadMemory(const char* path, const uint8_t* bytes, size_t size);
    // Whether the last failed load met damaged contents (offsets outside the
    // file, lines running off the data, a malformed header) rather than a
    // short file or a wrong kind. Load lists such files as bad.
    bool load_damaged() const { return load_damaged_; }

    SpriteFrameData* frame() const { return static_cast<SpriteFrameData*>(data); }

    void MakeBlank(int w, int h, const char* name);
    // Describes the GZ frame blob at blob, whose lines may use the bytes up to
    // end. Takes the side records (new[]) in every case. A null blob gives a
    // blank record; a bad blob leaves a blank record and answers false.
    bool SetRleFrame(const uint8_t* blob, const uint8_t* end, const uint16_t* palette, int banks, int palette_id,
                     SideRecord* side, int side_count);
    // Replaces the frame by the file's; on failure keeps the old frame.
    bool Reload(const char* path);
    // The frame as a plain picture (alpha 32 opaque, 0..31 blended); owned by the caller.
    gfx::WAlphaBitmap* ToAlphaBitmap() const;

    void FreeRecord();
    // Makes a fresh record (blank, opacity 255) of size w x h.
    SpriteFrameData* NewRecord(int w, int h);

    uint8_t mirrored = 0;
    int32_t frame_bytes = 0;
    std::string file_name;
    gfx::WAlphaBitmap picture;

private:
    bool load_damaged_ = false;
};

// Frame animation state kept by the caller.
struct anim_pair {
    int16_t current = 0;
    float elapsed = 0.0f;
};

class WSpritePak {
public:
    WSpritePak() = default;
    virtual ~WSpritePak();
    WSpritePak(const WSpritePak&) = delete;
    WSpritePak& operator=(const WSpritePak&) = delete;

    virtual WSprite* GetFrameSprite(int index);
    virtual void SetDelays(const int8_t* bytes, int count) { (void)bytes, (void)count; }

    // Reads path (and path + "e") through the game's data files.
    int Load(const char* path);
    // The set from bytes in memory; side is the "e" file or null.
    int LoadMemory(const char* path, const uint8_t* bytes, size_t size, const uint8_t* side, size_t side_size);
    // As WSprite::load_damaged, for the last load of the set.
    bool load_damaged() const { return load_damaged_; }

    bool IsValid() const { return !frames_.empty(); }
    int frame_count() const { return int(frames_.size()); }
    const uint16_t* palette() const { return palette_.empty() ? nullptr : palette_.data(); }
    int palette_id() const { return palette_id_; }
    // Bank b of the set's palette, for recolouring (256 colours).
    uint16_t* bank(int b) { return palette_.data() + 256 * b; }

    // A 7-bank palette for brightness level 0..15 (8 is the set's bank 0).
    void MakeLevelPalette(int level, uint16_t* dest, int* id_out);
    // Reports every frame still pinned by a queued draw.
    void AssertNotInBlit() const;

    ZgpHeader header;
    uint32_t last_use = 0;
    std::string name;

protected:
    void Free();
    int LoadGz(const uint8_t* bytes, size_t size, const uint8_t* side, size_t side_size);
    int LoadGp(const uint8_t* bytes, size_t size);
    void MakeFrames(int count);

    std::vector<uint8_t> data_;     // frame blobs (GZ) or picture data (GP)
    std::vector<uint16_t> palette_; // banks x 256 colours (GZ)
    std::unique_ptr<uint16_t[]> levels_;
    std::vector<std::unique_ptr<WSprite>> frames_;
    int palette_id_ = 0;
    bool load_damaged_ = false;
};

class WSpriteAni : public WSpritePak {
public:
    void SetDelays(const int8_t* bytes, int count) override;
    virtual WSprite* GetSprite(int index);
    virtual WSprite* Animate(anim_pair& pair, int direction);
    int GetTotalTime() const;
    const std::vector<int8_t>& delays() const { return delays_; }

protected:
    int Delay(int current) const;
    // Advances pair over frames frames starting at index base.
    WSprite* Step(anim_pair& pair, int base, int line);
    std::vector<int8_t> delays_;
};

class WSpriteChar : public WSpriteAni {
public:
    using WSpriteAni::GetSprite;
    virtual WSprite* GetSprite(int frame, int direction);
    WSprite* Animate(anim_pair& pair, int direction) override;
};

class WSpriteCharDefault : public WSpriteChar {
public:
    WSpriteCharDefault(const uint8_t header_bytes[kHeaderBytes], const char* name);
    WSprite* GetFrameSprite(int) override { return &single_; }
    WSprite* GetSprite(int) override { return &single_; }
    WSprite* GetSprite(int, int) override { return &single_; }
    WSprite* Animate(anim_pair&, int) override { return &single_; }

private:
    WSprite single_;
};

}  // namespace sprite
