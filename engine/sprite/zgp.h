#pragma once
// The zgp sprite file: "GZ" (palette frames, run-length lines) and "GP" (PNG
// frames), the "e" side file, and the rules every reader of coded lines keeps.
//
// A coded line is a run of op bytes: low two bits the kind, high six bits the
// run length n. 0 skip (1 byte), 1 solid (op, bank, index), 2 blended (op,
// bank << 5 | alpha, index), 3 literal (op, bank, n indices). The op byte 0
// ends a line early; a line that starts with FF FF repeats the line above.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sprite {

constexpr uint16_t kMagicGZ = 0x5A47;  // "GZ"
constexpr uint16_t kMagicGP = 0x5047;  // "GP"
constexpr int kPreambleBytes = 6;      // magic, reserved word, header length
constexpr int kHeaderBytes = 16;
constexpr int kPaletteBytes = 512;
constexpr int kGpEntryBytes = 28;
constexpr int kBlobHeadBytes = 16;     // x, y, w, h of a GZ frame blob
constexpr int kSideRecordBytes = 8;
constexpr int kMaxBanks = 7;           // the bank field of blended ops and side records is 3 bits
constexpr int kMaxFrameSide = 32767;   // widest and tallest frame a loader accepts
constexpr int kMaxFrameOffset = 1 << 20;  // farthest a frame's corner may lie from the key point

enum OpKind : uint8_t { kOpSkip = 0, kOpSolid = 1, kOpBlend = 2, kOpLiteral = 3 };

// The 16-byte header, kept byte for byte and decoded.
struct ZgpHeader {
    uint8_t raw[kHeaderBytes] = {};
    uint16_t directions = 0;
    uint16_t frames = 0;
    int16_t width = 0, height = 0;
    int16_t key_x = 0, key_y = 0;
    uint8_t banks = 0;
    uint8_t mirror = 0;
    uint16_t delay_length = 0;

    void Decode(const uint8_t* bytes);  // kHeaderBytes bytes
    int64_t count() const { return int64_t(directions) * int64_t(frames); }
};

// One extra blended pixel of a frame ("e" file).
struct SideRecord {
    int16_t x, y;
    uint8_t index1, index2;
    uint8_t bank1_weight;  // low 3 bits bank of colour 1, high 5 bits weight
    uint8_t bank2;         // low 3 bits bank of colour 2
};
static_assert(sizeof(SideRecord) == kSideRecordBytes);
SideRecord read_side_record(const uint8_t* p);

// The partner direction whose frames mirror into an absent direction.
int mirror_partner(int direction);

inline bool is_repeat_line(const uint8_t* line) { return line[0] == 0xFF && line[1] == 0xFF; }

// Checks one coded line of a frame of width w against the end of its data:
// every op and its bytes lie before end and every bank is below banks. When
// the line is a repeat line, *repeat is set and nothing else is read.
bool check_line(const uint8_t* line, const uint8_t* end, int w, int banks, bool* repeat);

// A decoded pixel: kind 0 transparent, 1 opaque, 2 blended (alpha 0..31).
struct LinePixel {
    uint8_t kind, bank, index, alpha;
};

// Walks a checked line up to pixel x_end (exclusive), calling
// f(first pixel, n, kind, bank, alpha, indices) for each run; indices points
// at the n literal indices or at the single index of a solid or blended run.
// Runs are handed over whole: the caller clips them.
template <class F>
inline void walk_line(const uint8_t* p, int x_end, F&& f) {
    int x = 0;
    while (x < x_end) {
        const uint8_t op = *p++;
        if (op == 0) return;
        const int n = op >> 2;
        switch (op & 3) {
            case kOpSkip:
                break;
            case kOpSolid:
                f(x, n, kOpSolid, p[0], 0, p + 1);
                p += 2;
                break;
            case kOpBlend:
                f(x, n, kOpBlend, p[0] >> 5, p[0] & 31, p + 1);
                p += 2;
                break;
            default:
                f(x, n, kOpLiteral, p[0], 0, p + 1);
                p += 1 + n;
                break;
        }
        x += n;
    }
}

// The decoded head of a GZ frame blob whose every field was checked: the
// line offsets lie inside the data, every line decodes inside it, and no
// repeat line is at line 0 or follows another.
struct BlobInfo {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
// blob..end is the data the lines may use. False for a bad blob.
bool check_blob(const uint8_t* blob, const uint8_t* end, int banks, BlobInfo* out);
// Start of line k of a checked blob.
inline const uint8_t* blob_line(const uint8_t* blob, int k) {
    const uint8_t* p = blob + kBlobHeadBytes + 4 * k;
    return blob + (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// Line k of a checked blob whose data ends at end: a line that starts at the
// end (a frame without width needs no line bytes) reads as one end op, so
// no reader looks past the data.
inline constexpr uint8_t kEmptyLine[2] = {0, 0};
inline const uint8_t* frame_line(const uint8_t* blob, const uint8_t* end, int k) {
    const uint8_t* p = blob_line(blob, k);
    return p < end ? p : kEmptyLine;
}

// The horizontal mirror of a checked GZ frame blob (end as for check_blob):
// a new blob whose pixel (i, j) is the source's (w - 1 - i, j). Lines are
// coded afresh, so a line that ends early keeps its pixels (its transparent
// end becomes a leading skip) and a run crossing the right edge is cut.
std::vector<uint8_t> mirror_blob(const uint8_t* blob, const uint8_t* end);

}  // namespace sprite
