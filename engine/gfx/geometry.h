/*
 * Declares box and line shapes that are drawn the same way as pictures. An object answers its size
 * from its record, and GetBlitter picks a function for a style. Such a function gets only the
 * target bitmap and the record, like those declared at the end, so whatever a shape needs for
 * drawing must be in its record.
 */
#pragma once
// Boxes and lines: detachable drawables whose records a canvas copies, so they
// are usually made on the caller's stack.
#include "engine/gfx/gxobject.h"

namespace gfx {

class WBox : public WObject {
public:
    WBox(int w, int h, uint16_t color);
    ~WBox() override;
    int GetDataSize() const override { return int(sizeof(BoxData)); }
    int GetW() const override { return box()->w; }
    int GetH() const override { return box()->h; }
    Blitter GetBlitter(int style) const override;
    BoxData* box() const { return static_cast<BoxData*>(data); }

private:
    BoxData rec_{};
};

class WLine : public WObject {
public:
    WLine(int length, uint16_t color);
    ~WLine() override;
    int GetDataSize() const override { return int(sizeof(LineData)); }
    // dx is the distance between the end pixels and both count, so dx = 9 is 10 wide; dx must not
    // be negative.
    int GetW() const override { return line()->dx + 1; }
    // dy may have either sign: -4 gives 4 + 1 = 5 rows.
    int GetH() const override { return (line()->dy < 0 ? -line()->dy : line()->dy) + 1; }
    Blitter GetBlitter(int style) const override;
    LineData* line() const { return static_cast<LineData*>(data); }

private:
    LineData rec_{};
};

int _box16(BitmapData* dst, const void* src);
int __trans_box16_rq(BitmapData* dst, const void* src);
int _grey_box16(BitmapData* dst, const void* src);
int _hline16(BitmapData* dst, const void* src);
int _vline16(BitmapData* dst, const void* src);
int _line16(BitmapData* dst, const void* src);
int _trans_hline16(BitmapData* dst, const void* src);
int _trans_vline16(BitmapData* dst, const void* src);
int _trans_line16(BitmapData* dst, const void* src);
int _xor_hline16(BitmapData* dst, const void* src);
int _xor_vline16(BitmapData* dst, const void* src);
int _xor_line16(BitmapData* dst, const void* src);

}  // namespace gfx
