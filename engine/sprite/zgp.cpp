// Header decoding, line and blob checks, and mirroring of GZ frames.
#include "engine/sprite/zgp.h"

#include <algorithm>

namespace sprite {

namespace {
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
}  // namespace

void ZgpHeader::Decode(const uint8_t* b) {
    std::copy(b, b + kHeaderBytes, raw);
    directions = le16(b);
    frames = le16(b + 2);
    width = int16_t(le16(b + 4));
    height = int16_t(le16(b + 6));
    key_x = int16_t(le16(b + 8));
    key_y = int16_t(le16(b + 10));
    banks = b[12];
    mirror = b[13];
    delay_length = le16(b + 14);
}

SideRecord read_side_record(const uint8_t* p) {
    return SideRecord{int16_t(le16(p)), int16_t(le16(p + 2)), p[4], p[5], p[6], p[7]};
}

int mirror_partner(int d) {
    static constexpr int kPartner[8] = {1, 0, 3, 2, 4, 5, 6, 5};
    return d >= 0 && d < 8 ? kPartner[d] : d;
}

bool check_line(const uint8_t* p, const uint8_t* end, int w, int banks, bool* repeat) {
    *repeat = false;
    if (p >= end) return false;
    if (p[0] == 0xFF) {
        if (end - p < 2) return false;  // the FF FF test reads two bytes
        if (p[1] == 0xFF) {
            *repeat = true;
            return true;
        }
    }
    int x = 0;
    while (x < w) {
        if (p >= end) return false;
        const uint8_t op = *p++;
        if (op == 0) return true;
        const int n = op >> 2;
        switch (op & 3) {
            case kOpSkip:
                break;
            case kOpSolid:
            case kOpLiteral: {
                const ptrdiff_t need = (op & 3) == kOpSolid ? 2 : 1 + n;
                if (end - p < need || p[0] >= banks) return false;
                p += need;
                break;
            }
            default:
                if (end - p < 2 || (p[0] >> 5) >= banks) return false;
                p += 2;
                break;
        }
        x += n;
    }
    return true;
}

bool check_blob(const uint8_t* blob, const uint8_t* end, int banks, BlobInfo* out) {
    if (end < blob || end - blob < kBlobHeadBytes) return false;
    const size_t size = size_t(end - blob);
    BlobInfo b;
    b.x = int32_t(le32(blob));
    b.y = int32_t(le32(blob + 4));
    b.w = int32_t(le32(blob + 8));
    b.h = int32_t(le32(blob + 12));
    if (b.w < 0 || b.h < 0 || b.w > kMaxFrameSide || b.h > kMaxFrameSide) return false;
    if (b.x < -kMaxFrameOffset || b.x > kMaxFrameOffset || b.y < -kMaxFrameOffset || b.y > kMaxFrameOffset) return false;
    if (size_t(kBlobHeadBytes) + 4 * size_t(b.h) > size) return false;
    const size_t head = size_t(kBlobHeadBytes) + 4 * size_t(b.h);
    bool prev_repeat = true;  // line 0 may not repeat
    for (int k = 0; k < b.h; ++k) {
        const uint32_t off = le32(blob + kBlobHeadBytes + 4 * k);
        // Line data follows the head; a line of a frame without width needs
        // no bytes, so it may start at the very end.
        if (off < head || off > size || (off == size && b.w != 0)) return false;
        bool repeat = false;
        if (off < size && !check_line(blob + off, end, b.w, banks, &repeat)) return false;
        if (repeat && prev_repeat) return false;
        prev_repeat = repeat;
    }
    *out = b;
    return true;
}

namespace {

struct Run {
    int x, n;  // pixels x .. x + n - 1, already cut at the right edge
    uint8_t kind, b1, b2;
    const uint8_t* indices;
};

// Codes the runs of one line in reverse order into out.
void code_mirrored_line(const std::vector<Run>& runs, int w, std::vector<uint8_t>* out) {
    int covered = 0;
    for (const Run& r : runs) covered = std::max(covered, r.x + r.n);
    for (int t = w - covered; t > 0;) {  // the line's transparent end, now in front
        const int n = std::min(t, 63);
        out->push_back(uint8_t(n << 2));
        t -= n;
    }
    for (size_t i = runs.size(); i-- > 0;) {
        const Run& r = runs[i];
        out->push_back(uint8_t((r.n << 2) | r.kind));
        switch (r.kind) {
            case kOpSkip:
                break;
            case kOpLiteral:
                out->push_back(r.b1);
                for (int k = r.n; k-- > 0;) out->push_back(r.indices[k]);
                break;
            default:
                out->push_back(r.b1);
                out->push_back(r.b2);
                break;
        }
    }
}

}  // namespace

std::vector<uint8_t> mirror_blob(const uint8_t* blob, const uint8_t* end) {
    const int32_t x = int32_t(le32(blob)), y = int32_t(le32(blob + 4));
    const int32_t w = int32_t(le32(blob + 8)), h = int32_t(le32(blob + 12));
    std::vector<uint8_t> out(size_t(kBlobHeadBytes) + 4 * size_t(h));
    put32(out.data(), uint32_t(w - x));
    put32(out.data() + 4, uint32_t(y));
    put32(out.data() + 8, uint32_t(w));
    put32(out.data() + 12, uint32_t(h));
    std::vector<Run> runs;
    for (int k = 0; k < h; ++k) {
        const size_t start = out.size();
        put32(out.data() + kBlobHeadBytes + 4 * k, uint32_t(start));
        const uint8_t* p = frame_line(blob, end, k);
        if (is_repeat_line(p)) {
            out.push_back(0xFF);
            out.push_back(0xFF);
            continue;
        }
        runs.clear();
        // Skips are runs too, so that the reversed line keeps its gaps.
        int xx = 0;
        while (xx < w) {
            const uint8_t op = *p++;
            if (op == 0) break;
            const int n = op >> 2;
            const int kind = op & 3;
            const int m = std::min(n, w - xx);
            if (m > 0) {
                Run r{xx, m, uint8_t(kind), 0, 0, nullptr};
                if (kind == kOpSolid || kind == kOpBlend) {
                    r.b1 = p[0];
                    r.b2 = p[1];
                } else if (kind == kOpLiteral) {
                    r.b1 = p[0];
                    r.indices = p + 1;
                }
                // Pixel x of the source lands on w - 1 - x: the run now starts
                // at w - (x + m), so a literal's visible indices are reversed.
                runs.push_back(r);
            }
            p += kind == kOpSkip ? 0 : kind == kOpLiteral ? 1 + n : 2;
            xx += n;
        }
        code_mirrored_line(runs, w, &out);
        // A line of no pixels still gets its end op, so that it never reads
        // as the line after it.
        if (out.size() == start) out.push_back(0);
    }
    return out;
}

}  // namespace sprite
