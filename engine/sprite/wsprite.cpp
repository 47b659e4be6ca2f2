// WSprite and the sprite sets: loading zgp files, mirroring absent
// directions, animation, hit tests and level palettes.
#include "engine/sprite/wsprite.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/gfx/gxassert.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/sptdraw.h"

namespace sprite {

using gfx::assert_report;
using gfx::kErrSpriteFile;

namespace {

// Holds the last id handed out. next_palette_id raises it before returning, so the first id is 1
// and 0 stays free for a set without a palette, which is what Free stores.
int g_palette_counter = 0;
// Step adds this to a pair's elapsed time on each call, so at 1.0 a frame's delay counts calls,
// and at 0.5 a delay of 3 lasts six calls.
float g_frame_rate_scale = 1.0f;

// Built from single bytes, so the fields may lie at odd addresses and the host's byte order does
// not matter.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void report_code(const char* expr, int line, const std::string& message, const char* fmt, int a, int b, int c) {
    char code[96];
    std::snprintf(code, sizeof code, fmt, a, b, c);
    assert_report(expr, "sprite/wsprite.cpp", line, message.c_str(), code);
}

// Fills palette (banks x 256 colours) from the 512 palette bytes at p.
void decode_palette(const uint8_t* p, int banks, uint16_t* out) {
    for (int i = 0; i < 256; ++i) out[i] = le16(p + 2 * i);
    for (int b = 1; b < banks; ++b) std::memcpy(out + 256 * b, out, 512);
}

// The common start of both kinds: header length, header, delays.
enum class Head { ok, short_file, damaged };
// Tests the size before every read, so a truncated file cannot be read past its end. On ok, after
// is the offset just behind the delay bytes, and the callers may read those delays without a
// further test.
Head read_head(const uint8_t* bytes, size_t size, ZgpHeader* h, size_t* after) {
    if (size < size_t(kPreambleBytes)) return Head::short_file;
    // Any other header length would overrun the 16-byte header fields.
    if (le16(bytes + 4) != kHeaderBytes) return Head::damaged;
    if (size < size_t(kPreambleBytes + kHeaderBytes)) return Head::short_file;
    h->Decode(bytes + kPreambleBytes);
    *after = size_t(kPreambleBytes + kHeaderBytes) + h->delay_length;
    return *after <= size ? Head::ok : Head::short_file;
}

// The loaders' failure paths. A short file answers rFLE like a short read;
// damage that the decoders would otherwise have run into also answers rFLE
// but marks the load as damaged, so that the file is listed as bad.
struct LoadFail {
    // Points at the loading object's own flag, which the public Load passes to report_load_result
    // once the loader has returned.
    bool* damaged;
    int short_read() const { return kErrSpriteFile; }
    int damage() const {
        *damaged = true;
        return kErrSpriteFile;
    }
    int head(Head r) const { return r == Head::damaged ? damage() : short_read(); }
};

// What the loaders do with a result: 0 and a missing file (-1) go back as
// they are; damage is listed as a bad file; any other failure is asserted
// and reported once per run.
int report_load_result(int rc, bool damaged, const char* path, int line) {
    if (rc == 0 || rc == kErrMissing) return rc;
    if (damaged) {
        report_unreadable(path, true);
    } else {
        assert_report("0", "sprite/wsprite.cpp", line, path);
        report_unreadable(path, false);
    }
    return rc;
}

// The limit applies to both signs, so an offset that passes can be negated later, as GetRect does,
// without overflow.
bool offset_ok(int32_t x, int32_t y) {
    return x >= -kMaxFrameOffset && x <= kMaxFrameOffset && y >= -kMaxFrameOffset && y <= kMaxFrameOffset;
}

// False when no reader is installed, when path is null or when the reader itself fails. The
// loaders report all three as a missing file.
bool read_file(const char* path, std::vector<uint8_t>* out) {
    const gfx::DataFileReader reader = gfx::data_file_reader();
    return reader && path && reader(path, out);
}

}  // namespace

int next_palette_id() { return ++g_palette_counter; }
float frame_rate_scale() { return g_frame_rate_scale; }
void set_frame_rate_scale(float scale) { g_frame_rate_scale = scale; }

// ---------------------------------------------------------------- WSprite

WSprite::WSprite() { type_code = gfx::kTypeSprite; }

WSprite::~WSprite() { FreeRecord(); }

// The release calls must match the allocations: blobs come from malloc, row tables and side
// records from new[]. The palette is not freed here, since it lies either inside owned_blob or in
// the set's palette_. The picture is left alone as well.
void WSprite::FreeRecord() {
    SpriteFrameData* f = frame();
    if (!f) return;
    delete[] f->lines;
    std::free(f->owned_blob);
    delete[] f->side;
    delete f;
    data = nullptr;
}

// Frees the old record first, so pointers taken earlier from frame() become invalid. The braces
// zero the new record; null lines, side and owned_blob are what FreeRecord and the blank-frame
// tests rely on.
SpriteFrameData* WSprite::NewRecord(int w, int h) {
    FreeRecord();
    SpriteFrameData* f = new SpriteFrameData{};
    f->w = w;
    f->h = h;
    f->opacity = 255;
    data = f;
    return f;
}

int WSprite::GetW() const {
    if (!frame()) {
        assert_report("data!=0", "sprite/wsprite.cpp", 66);
        return 0;
    }
    return frame()->w;
}

int WSprite::GetH() const {
    if (!frame()) {
        assert_report("data!=0", "sprite/wsprite.cpp", 73);
        return 0;
    }
    return frame()->h;
}

// A blank frame has a record but no row table, and gets no blitter.
gfx::Blitter WSprite::GetBlitter(int style) const {
    const SpriteFrameData* f = frame();
    if (!f || !f->lines) return nullptr;
    return sprite_blitter(style);
}

// x and y are relative to the frame's anchor, and adding the frame offset turns them into image
// columns and rows. With an offset of 10 and a width of 40, x from -10 to 29 lies inside. The sums
// are 64-bit so that extreme coordinates cannot wrap into the image.
bool WSprite::HitTest(int x, int y, bool rect_only) const {
    if (picture.IsValid()) return picture.HitTest(x, y, rect_only);
    const SpriteFrameData* f = frame();
    if (!f || !f->lines) return false;
    const int64_t px = int64_t(x) + f->x, py = int64_t(y) + f->y;
    if (px < 0 || py < 0 || px >= f->w || py >= f->h) return false;
    // Frames of exactly 320 x 320 go on to the pixel test even when the caller asks for the
    // rectangle.
    if (rect_only && !(f->w == 320 && f->h == 320)) return true;
    const uint8_t* line = f->lines[py];
    // A repeat line has no runs of its own and shows the row above. The step goes back one row, so
    // that row must hold real runs and row 0 must not be a repeat.
    if (is_repeat_line(line)) line = f->lines[py - 1];
    bool hit = false;
    const int xi = int(px);
    // Bounding the walk at xi + 1 is enough, as a run that starts further right cannot cover
    // column xi.
    walk_line(line, xi + 1, [&](int x0, int n, int, int, int, const uint8_t*) {
        if (xi >= x0 && xi < x0 + n) hit = true;
    });
    return hit;
}

// The anchor is the origin, so the corner is the negated offset: offset (10, 60) and size 40 x 64
// give a rectangle at (-10, -60) of 40 x 64.
void WSprite::GetRect(gfx::Rect* out) const {
    if (picture.IsValid()) {
        picture.GetRect(out);
        return;
    }
    const SpriteFrameData* f = frame();
    if (!f) {
        *out = gfx::Rect{0, 0, 0, 0};
        return;
    }
    *out = gfx::Rect{-f->x, -f->y, f->w, f->h};
}

// A picture is drawn by its own bitmap object with style 0; for a run-length frame the caller's
// style is left as it was. The result belongs to this sprite and must not be deleted.
gfx::WObject* WSprite::GetDrawable(int* style) {
    if (picture.IsValid()) {
        *style = 0;
        return &picture;
    }
    return this;
}

int WSprite::Load(const char* path) {
    load_damaged_ = false;
    const int rc = LoadFile(path);
    return report_load_result(rc, load_damaged_, path ? path : "", 686);
}

int WSprite::LoadFile(const char* path) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes)) {
        // LoadMemory makes the same check, but it is not reached when the file is missing.
        if (m_inBlit) assert_report("!m_inBlit", "sprite/wsprite.cpp", 702);
        return kErrMissing;
    }
    return LoadMemory(path, bytes.data(), bytes.size());
}

// Gives a sprite that has a size but no pixels: GetW and GetH answer, HitTest is false and
// GetBlitter is null.
void WSprite::MakeBlank(int w, int h, const char* name_text) {
    NewRecord(w, h);
    picture.FreeData();
    file_name = name_text ? name_text : "";
    // name_tag points into file_name's buffer, so it has to be set again after each change of
    // file_name.
    name_tag = file_name.c_str();
    serial = 0;
}

// Points the record at a blob and palette that the caller keeps alive. The side records pass to
// the sprite even when the result is false, because they are stored before the blob is checked;
// the caller must not delete them. A null blob succeeds and leaves a blank frame.
bool WSprite::SetRleFrame(const uint8_t* blob, const uint8_t* end, const uint16_t* pal, int banks, int pal_id,
                          SideRecord* side, int side_count) {
    SpriteFrameData* f = NewRecord(0, 0);
    f->palette = pal;
    f->banks = banks;
    f->palette_id = pal_id;
    f->side = side;
    f->side_count = side ? side_count : 0;
    if (!blob) return true;
    BlobInfo info;
    if (!check_blob(blob, end, banks, &info)) return false;
    f->x = info.x;
    f->y = info.y;
    f->w = info.w;
    f->h = info.h;
    // One pointer per row lets hit tests and drawing reach a row without decoding those above it.
    // The pointers lead into blob, which must therefore outlive this record.
    const uint8_t** lines = new const uint8_t*[size_t(std::max(info.h, 1))];
    for (int k = 0; k < info.h; ++k) lines[k] = frame_line(blob, end, k);
    f->lines = lines;
    return true;
}

// Keeps frame 0 alone, whatever the file's frame count; the count serves to find where the tables
// end. The name is replaced only at the end, so a failed load keeps the old one.
int WSprite::LoadMemory(const char* path, const uint8_t* bytes, size_t size) {
    load_damaged_ = false;
    const LoadFail fail{&load_damaged_};
    if (m_inBlit) assert_report("!m_inBlit", "sprite/wsprite.cpp", 702);
    if (!bytes || size == 0) return kErrMissing;
    if (size < 2) return kErrNotSprite;
    const uint16_t magic = le16(bytes);
    if (magic != kMagicGZ && magic != kMagicGP) return kErrNotSprite;
    ZgpHeader h;
    size_t after = 0;
    if (const Head r = read_head(bytes, size, &h, &after); r != Head::ok) return fail.head(r);
    const size_t count = size_t(h.count());
    // Each frame needs a table entry of several bytes, so a count above the file size cannot be
    // genuine. Rejecting it here keeps the table arithmetic below within bounds.
    if (count == 0 || count > size) return fail.damage();

    if (magic == kMagicGP) {
        const size_t table = after;
        const size_t pics = table + kGpEntryBytes * count;
        if (pics > size) return fail.short_read();
        const uint8_t* e = bytes + table;
        const int32_t ew = int32_t(le32(e)), eh = int32_t(le32(e + 4));
        const int32_t ex = int32_t(le32(e + 8)), ey = int32_t(le32(e + 12));
        const uint32_t off = le32(e + 16), present = le32(e + 20), bytes_n = le32(e + 24);
        if (present && bytes_n) {
            // The offset counts from the end of the entry table. The sum is 64-bit because
            // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
            if (uint64_t(off) + bytes_n > size - pics || !offset_ok(ex, ey)) return fail.damage();
            // Decoding into a local keeps the sprite's present picture intact if the data turns
            // out to be bad; the swap below then exchanges the two.
            gfx::WAlphaBitmap pic;
            if (pic.LoadPngMemory(bytes + pics + off, bytes_n) != 0) return kErrSpriteFile;
            // A size that differs from the table's is asserted but does not fail the load; the
            // decoded size is the one used.
            if (pic.alpha()->w != ew) assert_report("pngdata->w == png.w", "sprite/wsprite.cpp", 805);
            if (pic.alpha()->h != eh) assert_report("pngdata->h == png.h", "sprite/wsprite.cpp", 806);
            NewRecord(pic.alpha()->w, pic.alpha()->h);
            std::swap(picture.data, pic.data);
            picture.alpha()->x = ex;
            picture.alpha()->y = ey;
            frame()->x = ex;
            frame()->y = ey;
        } else {
            NewRecord(0, 0);
            picture.FreeData();
        }
    } else {
        const int banks = h.banks;
        if (banks < 1 || banks > kMaxBanks) return fail.damage();
        const size_t pal_at = after, table = after + kPaletteBytes;
        // Only the first two offsets are read, so the rest of the table is not demanded here.
        if (table + 4 * std::min<size_t>(count, 2) > size) return fail.short_read();
        const uint32_t off0 = le32(bytes + table);
        // Offsets count from the start of the table. With off0 = 12 and off1 = 112 the blob is 100
        // bytes long.
        uint64_t end_off = size - table;
        if (count > 1) {
            // Frame 0 ends where frame 1 starts; an absent frame 1 (0) or one
            // placed before frame 0 leaves the rest of the file to frame 0.
            const uint32_t off1 = le32(bytes + table + 4);
            if (off1 > off0 && off1 <= end_off) end_off = off1;
        }
        picture.FreeData();
        if (off0 == 0) {
            NewRecord(0, 0);
        } else {
            if (off0 >= end_off) return fail.damage();
            const size_t blob_n = size_t(end_off - off0);
            const size_t pal_bytes = size_t(banks) * kPaletteBytes;
            // Palette and blob share one allocation, so freeing owned_blob releases both. The
            // palette comes first to be aligned for 16-bit access; with two banks the blob starts
            // at byte 1024.
            uint8_t* buf = static_cast<uint8_t*>(std::malloc(pal_bytes + blob_n));
            if (!buf) return gfx::kErrCreate;
            uint16_t* pal = reinterpret_cast<uint16_t*>(buf);
            decode_palette(bytes + pal_at, banks, pal);
            std::memcpy(buf + pal_bytes, bytes + table + off0, blob_n);
            // The record does not own buf until owned_blob is set below, so this path frees buf
            // itself, and FreeRecord then does not free it a second time.
            if (!SetRleFrame(buf + pal_bytes, buf + pal_bytes + blob_n, pal, banks, next_palette_id(), nullptr, 0)) {
                std::free(buf);
                FreeRecord();
                return fail.damage();
            }
            frame()->owned_blob = buf;
        }
    }
    file_name = path ? path : "";
    name_tag = file_name.c_str();
    serial = 0;
    return 0;
}

// Replaces the contents only if the new file loads. The old record and picture are detached first,
// since Load would otherwise free them, and are put back when it fails.
bool WSprite::Reload(const char* path) {
    void* old = data;
    void* old_pic = picture.data;
    data = nullptr;
    picture.data = nullptr;
    const int rc = Load(path);
    if (rc != 0) {
        assert_report("0", "sprite/wsprite.cpp", 1661, path ? path : "");
        FreeRecord();
        picture.FreeData();
        data = old;
        picture.data = old_pic;
        return false;
    }
    void* fresh = data;
    void* fresh_pic = picture.data;
    // FreeRecord and FreeData work on the members, so the old pointers go back in for a moment to
    // be released before the new ones take their place.
    data = old;
    picture.data = old_pic;
    FreeRecord();
    picture.FreeData();
    data = fresh;
    picture.data = fresh_pic;
    return true;
}

// The caller owns the returned bitmap. For a run-length frame it comes back without pixels drawn
// into it when there is no record, no row table or no palette, or when Create fails.
gfx::WAlphaBitmap* WSprite::ToAlphaBitmap() const {
    if (picture.IsValid()) {
        const gfx::AlphaData* a = picture.alpha();
        gfx::WAlphaBitmap* out = picture.CopyRect(0, 0, a->w, a->h);
        if (out->alpha()) out->alpha()->x = out->alpha()->y = 0;
        return out;
    }
    gfx::WAlphaBitmap* out = new gfx::WAlphaBitmap();
    const SpriteFrameData* f = frame();
    if (!f || out->Create(f->w, f->h) != gfx::kOk) return out;
    if (!f->lines || !f->palette) return out;
    for (int j = 0; j < f->h; ++j) {
        const uint8_t* line = f->lines[j];
        if (is_repeat_line(line)) line = f->lines[j - 1];
        uint16_t* row = out->Row(j);
        uint8_t* arow = out->AlphaRow(j);
        const int w = f->w;
        walk_line(line, w, [&](int x0, int n, int kind, int bank, int a, const uint8_t* idx) {
            // A run may reach past the right edge, so its end is cut to the row width.
            const int e = std::min(x0 + n, w);
            const uint16_t* pal = f->palette + 256 * bank;
            for (int x = x0; x < e; ++x) {
                // A literal run has one index per pixel; the other kinds repeat their first index
                // over the whole run.
                row[x] = pal[kind == kOpLiteral ? idx[x - x0] : idx[0]];
                // Blended runs keep their own weight and all others get 32.
                arow[x] = uint8_t(kind == kOpBlend ? a : 32);
            }
        });
    }
    return out;
}

// ---------------------------------------------------------------- sets

WSpritePak::~WSpritePak() { Free(); }

// The frames go first because their records point into data_ and palette_. The name and the header
// stay.
void WSpritePak::Free() {
    frames_.clear();
    data_.clear();
    data_.shrink_to_fit();
    palette_.clear();
    levels_.reset();
    palette_id_ = 0;
}

// Null comes back only for an invalid set. An index out of range is reported and answered with
// frame 0, so callers still have something to draw.
WSprite* WSpritePak::GetFrameSprite(int index) {
    if (!IsValid()) {
        assert_report("IsValid()", "sprite/wsprite.h", 174);
        return nullptr;
    }
    if (index < 0 || index >= int(frames_.size())) {
        report_code("0", 177, name, "n0 %d n1 %d n2 %d", index, int(frames_.size()), 0);
        return frames_[0].get();
    }
    return frames_[size_t(index)].get();
}

// Each frame's name_tag points into the set's name, so name must not change while frames exist;
// the loaders set it right after Free.
void WSpritePak::MakeFrames(int count) {
    frames_.clear();
    frames_.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<WSprite>();
        s->name_tag = name.c_str();
        s->serial = i;
        frames_.push_back(std::move(s));
    }
}

int WSpritePak::Load(const char* path) {
    Free();
    name = path ? path : "";
    std::vector<uint8_t> bytes, side;
    int rc = kErrMissing;
    if (read_file(path, &bytes)) {
        bool have_side = false;
        // The size test covers the read of the word at offset 6. The side file is looked for only
        // when that word is above 1, and LoadGz tests header.directions again before using it.
        if (bytes.size() >= 8 && le16(bytes.data()) == kMagicGZ && le16(bytes.data() + 6) > 1)
            have_side = read_file((name + "e").c_str(), &side);
        rc = LoadMemory(path, bytes.data(), bytes.size(), have_side ? side.data() : nullptr,
                        have_side ? side.size() : 0);
    }
    return report_load_result(rc, load_damaged_, name.c_str(), 876);
}

int WSpritePak::LoadMemory(const char* path, const uint8_t* bytes, size_t size, const uint8_t* side,
                           size_t side_size) {
    Free();
    name = path ? path : "";
    load_damaged_ = false;
    if (!bytes || size < 2) return kErrNotSprite;
    const uint16_t magic = le16(bytes);
    int rc = kErrNotSprite;
    if (magic == kMagicGZ)
        rc = LoadGz(bytes, size, side, side_size);
    else if (magic == kMagicGP)
        rc = LoadGp(bytes, size);
    // A loader may stop halfway with some frames built; freeing here means a failed load leaves no
    // partial set.
    if (rc != 0) Free();
    return rc;
}

// Works in two passes: the first builds the frames that have data, the second fills the absent
// ones from their mirror partners. A partner may come later in the table, so the passes cannot be
// merged.
int WSpritePak::LoadGz(const uint8_t* bytes, size_t size, const uint8_t* side, size_t side_size) {
    const LoadFail fail{&load_damaged_};
    size_t after = 0;
    if (const Head r = read_head(bytes, size, &header, &after); r != Head::ok) return fail.head(r);
    if (header.delay_length) SetDelays(reinterpret_cast<const int8_t*>(bytes + kPreambleBytes + kHeaderBytes),
                                       header.delay_length);
    const int banks = header.banks;
    if (banks < 1 || banks > kMaxBanks || header.count() == 0 || header.count() > int64_t(size)) return fail.damage();
    const int count = int(header.count());
    const size_t table = after + kPaletteBytes;
    const size_t blobs = table + 4 * size_t(count);
    if (blobs > size) return fail.short_read();

    palette_.assign(size_t(banks) * 256, 0);
    decode_palette(bytes + after, banks, palette_.data());
    // The copy lets the caller drop its buffer. Frames keep raw pointers into data_ and palette_,
    // so neither may be resized until Free.
    data_.assign(bytes + blobs, bytes + size);
    const uint8_t* base = data_.data();
    const uint8_t* end = base + data_.size();
    palette_id_ = next_palette_id();
    MakeFrames(count);

    // Side records come from the "e" file for every present frame in order.
    size_t sp = kPreambleBytes;
    bool side_on = header.directions > 1 && side && side_size >= size_t(kPreambleBytes) && le16(side) != 0;

    std::vector<uint32_t> offsets(static_cast<size_t>(count), 0u);
    int prev = -1;
    for (int i = 0; i < count; ++i) {
        const uint32_t off = le32(bytes + table + 4 * size_t(i));
        offsets[size_t(i)] = off;
        if (off == 0) continue;
        // Offsets count from the start of the table, while data_ begins behind it. With 8 frames
        // the table takes 32 bytes, so offset 32 is data_[0] and 132 is data_[100]. The lower
        // bound is tested first, or the subtraction would wrap.
        if (off < 4 * uint32_t(count) || off - 4 * uint32_t(count) >= data_.size()) return fail.damage();
        SideRecord* recs = nullptr;
        int n = 0;
        if (side_on) {
            // Each block is a 16-bit record count followed by that many records. Both lengths are
            // checked before anything is allocated or read.
            bool ok = sp + 2 <= side_size;
            if (ok) {
                n = le16(side + sp);
                ok = sp + 2 + size_t(n) * kSideRecordBytes <= side_size;
            }
            if (ok && n) {
                recs = new SideRecord[size_t(n)];
                for (int k = 0; k < n && ok; ++k) {
                    recs[k] = read_side_record(side + sp + 2 + size_t(k) * kSideRecordBytes);
                    // The low three bits of both fields select a palette bank, which must exist in
                    // this set.
                    ok = (recs[k].bank1_weight & 7) < banks && (recs[k].bank2 & 7) < banks;
                }
            }
            if (!ok) {
                // A damaged side file: this and the later frames go without.
                assert_report("side file", "sprite/wsprite.cpp", 940, name.c_str());
                delete[] recs;
                recs = nullptr;
                n = 0;
                // A block's position depends on the lengths of all blocks before it, so after a
                // bad one the later blocks cannot be found.
                side_on = false;
            } else {
                sp += 2 + size_t(n) * kSideRecordBytes;
            }
        }
        WSprite* s = frames_[size_t(i)].get();
        if (!s->SetRleFrame(base + (off - 4 * uint32_t(count)), end, palette_.data(), banks, palette_id_, recs, n))
            return fail.damage();
        // A frame's size is the distance to the next present frame, skipping absent ones: offsets
        // 32, 0, 132 give frame 0 a size of 100.
        if (prev >= 0) frames_[size_t(prev)]->frame_bytes = int32_t(off - offsets[size_t(prev)]);
        prev = i;
    }
    // The last frame runs to the end of the file. 534 is 6 bytes of preamble, 16 of header and 512
    // of palette, so a 1000-byte file without delays and a last offset of 200 gives 266.
    if (prev >= 0)
        frames_[size_t(prev)]->frame_bytes = int32_t(int64_t(size) - 534 - header.delay_length - offsets[size_t(prev)]);

    const int frames = header.frames;
    for (int i = 0; i < count; ++i) {
        if (offsets[size_t(i)] != 0) continue;
        WSprite* s = frames_[size_t(i)].get();
        const int d = i / frames, f = i % frames;
        const int m = mirror_partner(d);
        const int src = f + frames * m;
        // Mirrored frames keep offset 0, so a mirror is never taken from another mirror. Without a
        // usable partner the frame becomes blank.
        if (header.mirror != 1 || m == d || src >= count || offsets[size_t(src)] == 0) {
            s->NewRecord(0, 0);
            continue;
        }
        const SpriteFrameData* sf = frames_[size_t(src)]->frame();
        const uint8_t* sblob = base + (offsets[size_t(src)] - 4 * uint32_t(count));
        const std::vector<uint8_t> mb = mirror_blob(sblob, end);
        // The mirrored blob exists nowhere in data_, so the frame owns it; it comes from malloc
        // because FreeRecord releases it with free.
        uint8_t* own = static_cast<uint8_t*>(std::malloc(mb.size()));
        if (!own) return gfx::kErrCreate;
        std::memcpy(own, mb.data(), mb.size());
        SideRecord* recs = nullptr;
        if (sf->side_count) {
            recs = new SideRecord[size_t(sf->side_count)];
            for (int k = 0; k < sf->side_count; ++k) {
                recs[k] = sf->side[k];
                // Reflects the column within the frame: at width 40, column 0 becomes 39 and 39
                // becomes 0.
                recs[k].x = int16_t(sf->w - sf->side[k].x - 1);
            }
        }
        if (!s->SetRleFrame(own, own + mb.size(), palette_.data(), banks, palette_id_, recs, sf->side_count)) {
            std::free(own);
            return fail.damage();
        }
        s->frame()->owned_blob = own;
        s->mirrored = 1;
    }
    return 0;
}

// Pictures bring their own colours, so palette_ stays empty and MakeLevelPalette does nothing for
// such a set.
int WSpritePak::LoadGp(const uint8_t* bytes, size_t size) {
    const LoadFail fail{&load_damaged_};
    size_t after = 0;
    if (const Head r = read_head(bytes, size, &header, &after); r != Head::ok) return fail.head(r);
    if (header.delay_length) SetDelays(reinterpret_cast<const int8_t*>(bytes + kPreambleBytes + kHeaderBytes),
                                       header.delay_length);
    if (header.count() == 0 || header.count() > int64_t(size)) return fail.damage();
    const int count = int(header.count());
    const size_t table = after;
    const size_t pics = table + kGpEntryBytes * size_t(count);
    if (pics > size) return fail.short_read();
    data_.assign(bytes + pics, bytes + size);
    MakeFrames(count);
    std::vector<bool> present(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = bytes + table + kGpEntryBytes * size_t(i);
        const int32_t ew = int32_t(le32(e)), eh = int32_t(le32(e + 4));
        const int32_t ex = int32_t(le32(e + 8)), ey = int32_t(le32(e + 12));
        const uint32_t off = le32(e + 16), on = le32(e + 20), n = le32(e + 24);
        WSprite* s = frames_[size_t(i)].get();
        // Every frame gets a record, even an absent one, so the code below and the mirror pass can
        // use frame() without a null test.
        s->NewRecord(0, 0);
        if (!on || !n) continue;
        if (uint64_t(off) + n > data_.size() || !offset_ok(ex, ey)) return fail.damage();
        if (s->picture.LoadPngMemory(data_.data() + off, n) != 0) continue;  // an undecodable picture stays blank
        gfx::AlphaData* a = s->picture.alpha();
        if (a->w != ew) assert_report("pngdata->w == png.w", "sprite/wsprite.cpp", 805, name.c_str());
        if (a->h != eh) assert_report("pngdata->h == png.h", "sprite/wsprite.cpp", 806, name.c_str());
        a->x = ex;
        a->y = ey;
        SpriteFrameData* f = s->frame();
        f->x = ex;
        f->y = ey;
        f->w = a->w;
        f->h = a->h;
        // Set only after a successful decode, so a frame whose picture failed can still be filled
        // from its mirror partner below.
        present[size_t(i)] = true;
    }
    const int frames = header.frames;
    for (int i = 0; i < count; ++i) {
        if (present[size_t(i)] || header.mirror != 1) continue;
        const int d = i / frames, f = i % frames;
        const int m = mirror_partner(d);
        const int src = f + frames * m;
        if (m == d || src >= count || !present[size_t(src)]) continue;
        const uint8_t* e = bytes + table + kGpEntryBytes * size_t(src);
        const int32_t ex = int32_t(le32(e + 8)), ey = int32_t(le32(e + 12));
        const gfx::AlphaData* sa = frames_[size_t(src)]->picture.alpha();
        WSprite* s = frames_[size_t(i)].get();
        // The source's table offsets go in, and the mirrored picture's own offsets and size are
        // read back into the record. If creation fails the frame stays blank.
        if (s->picture.CreateMirrored(sa->w, sa->h, ex, ey, *sa) != gfx::kOk) continue;
        const gfx::AlphaData* a = s->picture.alpha();
        SpriteFrameData* fr = s->frame();
        fr->x = a->x;
        fr->y = a->y;
        fr->w = a->w;
        fr->h = a->h;
        s->mirrored = 1;
    }
    return 0;
}

// Writes seven banks of 256 colours, so dest must hold 1792 entries whatever the set's bank count.
// An empty palette or a bad level leaves dest and id_out untouched; otherwise each call with
// id_out takes a new id, even for a repeated level.
void WSpritePak::MakeLevelPalette(int level, uint16_t* dest, int* id_out) {
    if (palette_.empty()) return;
    if (level < 0 || level >= 16) {
        assert_report("level>=0 && level<16", "sprite/wsprite.cpp", 1266);
        return;
    }
    // All levels are computed on first use and kept until Free, from bank 0 alone. Level 8 has no
    // slot because it is the palette itself, so levels 0 to 7 use slots 0 to 7 and 9 to 15 use
    // slots 8 to 14.
    if (!levels_) {
        levels_.reset(new uint16_t[15 * 256]);
        for (int l = 0, slot = 0; l < 16; ++l) {
            if (l == 8) continue;
            uint16_t* out = levels_.get() + 256 * slot++;
            for (int i = 0; i < 256; ++i) {
                const int c = palette_[size_t(i)];
                int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
                if (l < 8) {
                    // Level 0 keeps a third of the brightness and does not go black; at level 2 a
                    // red of 30 becomes 30 * 6 / 12 = 15.
                    r = r * (l + 4) / 12;
                    g = g * (l + 4) / 12;
                    b = b * (l + 4) / 12;
                } else {
                    // At level 12 a red of 20 becomes 30; at level 15 it would be 37 and is
                    // clipped to 31. Unclipped channels would spill into their neighbours when
                    // packed.
                    r = std::min(r * l / 8, 31);
                    g = std::min(g * l / 8, 63);
                    b = std::min(b * l / 8, 31);
                }
                out[i] = uint16_t((r << 11) | (g << 5) | b);
            }
        }
    }
    const uint16_t* src = level == 8 ? palette_.data() : levels_.get() + 256 * (level < 8 ? level : level - 1);
    for (int b = 0; b < 7; ++b) std::memcpy(dest + 256 * b, src, 512);
    if (id_out) *id_out = next_palette_id();
}

void WSpritePak::AssertNotInBlit() const {
    for (const auto& f : frames_)
        if (f->m_inBlit) assert_report("!m_inBlit", "gfx/gxbitmap.cpp", 65, name.c_str());
}

// The delays are copied, so bytes may go away afterwards. A negative count gives an empty list.
void WSpriteAni::SetDelays(const int8_t* bytes, int count) {
    if (header.frames == 0) assert_report("GetFrame() > 0", "sprite/WSpriteAni.cpp", 21, name.c_str());
    delays_.assign(bytes, bytes + std::max(count, 0));
}

int WSpriteAni::GetTotalTime() const {
    int t = 0;
    for (int8_t d : delays_) t += d;
    return t;
}

// Frames without a stored delay last 1 unit, so a set without delays still animates.
int WSpriteAni::Delay(int current) const {
    if (current < 0 || current >= int(delays_.size())) return 1;
    return delays_[size_t(current)];
}

WSprite* WSpriteAni::GetSprite(int index) { return GetFrameSprite(index); }

// Advances by at most one frame per call and returns the sprite at base plus the current frame.
// The state lives in pair, so several figures can share one set. With delay 3 and scale 1.0, the
// third call moves on. Sets with fewer than two frames leave pair untouched.
WSprite* WSpriteAni::Step(anim_pair& pair, int base, int line) {
    const int frames = header.frames;
    if (frames < 2) return GetFrameSprite(base);
    pair.elapsed += frame_rate_scale();
    if (pair.elapsed >= float(Delay(pair.current))) {
        // Time beyond the delay is dropped, not carried into the next frame.
        pair.elapsed = 0.0f;
        ++pair.current;
        if (pair.current >= frames) pair.current = 0;
    }
    // A pair may arrive with a position from a longer animation or a negative one. The wrap above
    // catches too high a position only when the delay has run out; the rest is reported here and
    // shown as the base frame.
    if (pair.current < 0 || pair.current >= frames) {
        char code[96];
        std::snprintf(code, sizeof code, "%s n1 %d n2 %d", "", int(pair.current), frames);
        assert_report("pair.current>=0 && pair.current<GetFrame()", "sprite/WSpriteAni.cpp", line, name.c_str(), code);
        return GetFrameSprite(base);
    }
    return GetFrameSprite(base + pair.current);
}

WSprite* WSpriteAni::Animate(anim_pair& pair, int) { return Step(pair, 0, 68); }

WSprite* WSpriteChar::GetSprite(int frame, int direction) {
    if (!IsValid()) return GetFrameSprite(0);
    // Frames are stored direction by direction: with 8 frames each, frame 3 of direction 2 is
    // index 19. The 64-bit product keeps large arguments from wrapping into the valid range.
    const int64_t index = int64_t(frame) + int64_t(direction) * header.frames;
    if (index < 0 || index >= int64_t(frames_.size())) {
        report_code("0", 121, name, "n0 %d n1 %d n2 %d", frame, direction, int(frames_.size()));
        return frames_[0].get();
    }
    return frames_[size_t(index)].get();
}

WSprite* WSpriteChar::Animate(anim_pair& pair, int direction) {
    if (!IsValid()) return GetFrameSprite(0);
    // At least one direction is assumed, so direction 0 is accepted even when the header says 0.
    if (direction < 0 || direction >= std::max<int>(header.directions, 1)) {
        report_code("direction>=0 && direction<GetDirection()", 110, name, "n0 %d n1 %d n2 %d", direction,
                    header.directions, 0);
        direction = 0;
    }
    return Step(pair, direction * header.frames, 109);
}

WSpriteCharDefault::WSpriteCharDefault(const uint8_t header_bytes[kHeaderBytes], const char* name_text) {
    uint8_t raw[kHeaderBytes];
    std::memcpy(raw, header_bytes, kHeaderBytes);
    raw[12] = 0;
    header.Decode(raw);
    name = name_text ? name_text : "";
    single_.MakeBlank(header.width, header.height, name.c_str());
    delays_.assign(header.frames, 1);
}

}  // namespace sprite
