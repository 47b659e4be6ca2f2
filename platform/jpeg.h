#pragma once
// JPEG decoding from memory and encoding to a file (libjpeg-turbo).
#include <cstddef>
#include <cstdint>

namespace platform {

// Decodes one JPEG held in memory: open() reads the header, then one read_*
// call decodes the whole picture. Not thread-safe per object; separate
// objects may decode at once.
class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // False when the data is no JPEG, the header is damaged or the picture is
    // larger than max_pixels.
    bool open(const void* data, size_t size, uint64_t max_pixels = uint64_t(1) << 26);
    int width() const;
    int height() const;
    int components() const;  // channels in the file (1 grey, 3 colour, 4 CMYK)

    // RGB565 without dithering: equal to truncating each RGB24 channel.
    // Rows are pitch_bytes apart, native-endian uint16 pixels.
    bool read_rgb565(uint16_t* out, size_t pitch_bytes);
    // R, G, B bytes, rows pitch_bytes apart.
    bool read_rgb24(uint8_t* out, size_t pitch_bytes);

private:
    struct Impl;
    Impl* impl_;
};

// Writes width x height R, G, B pixels (rows top down, no padding) as a
// baseline YCbCr JPEG with 2x2 chroma subsampling at the given quality.
bool jpeg_write_rgb24(const char* path, int width, int height, const uint8_t* rgb, int quality);

}  // namespace platform
