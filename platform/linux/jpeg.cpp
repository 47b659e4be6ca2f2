/*
 * Decodes JPEG images from memory into RGB565 or RGB24 rows and writes RGB24 pixels to JPEG files,
 * both through libjpeg. A fatal library error jumps out through ErrorManager to the setjmp point
 * of the running step, which turns it into a false result. A decoder serves one image: open checks
 * the header, then a single read call decodes the rows. The compressed bytes are not copied, so
 * they must stay in memory until that read is over.
 */
#include "platform/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace platform {

namespace {

struct ErrorManager {
    // Must stay the first member: cinfo->err points here, and error_exit casts that pointer back
    // to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that this handler not return. The function that last called setjmp on this
// buffer must still be running.
void error_exit(j_common_ptr cinfo) {
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void quiet_message(j_common_ptr) {}

}  // namespace

struct JpegDecoder::Impl {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    // Set once cinfo holds library state to destroy; it stays set when a later step of open fails.
    bool created = false;
    bool opened = false;
    // Set before decoding starts, so a failed read cannot be tried again on a half-consumed
    // stream.
    bool used = false;
};

JpegDecoder::JpegDecoder() : impl_(new Impl) {}

JpegDecoder::~JpegDecoder() {
    if (impl_->created) jpeg_destroy_decompress(&impl_->cinfo);
    delete impl_;
}

bool JpegDecoder::open(const void* data, size_t size, uint64_t max_pixels) {
    Impl* m = impl_;
    // The size cap lets the length fit the library's unsigned long even where that has 32 bits.
    if (m->created || !data || size < 2 || size > 0xFFFFFFFFu) return false;
    m->cinfo.err = jpeg_std_error(&m->err.pub);
    m->err.pub.error_exit = error_exit;
    m->err.pub.output_message = quiet_message;
    if (setjmp(m->err.jump)) return false;
    jpeg_create_decompress(&m->cinfo);
    m->created = true;
    jpeg_mem_src(&m->cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&m->cinfo, TRUE) != JPEG_HEADER_OK) return false;
    const uint64_t pixels = uint64_t(m->cinfo.image_width) * m->cinfo.image_height;
    // Checked before any row is decoded: 1920 x 1080 is 2073600 pixels, which a max_pixels of
    // 2000000 refuses.
    if (pixels == 0 || pixels > max_pixels) return false;
    m->opened = true;
    return true;
}

int JpegDecoder::width() const { return impl_->opened ? int(impl_->cinfo.image_width) : 0; }
int JpegDecoder::height() const { return impl_->opened ? int(impl_->cinfo.image_height) : 0; }
int JpegDecoder::components() const { return impl_->opened ? impl_->cinfo.num_components : 0; }

namespace {

// Decodes every row into out (rows pitch bytes apart) in the given colour
// space. Only plain data in this frame: the error exit jumps back here.
bool decode_rows(jpeg_decompress_struct* cinfo, ErrorManager* err, J_COLOR_SPACE space, uint8_t* out, size_t pitch) {
    // The jump point open set ended with its frame, so a new one is needed before the library runs
    // again.
    if (setjmp(err->jump)) return false;
    if (cinfo->jpeg_color_space != JCS_GRAYSCALE && cinfo->jpeg_color_space != JCS_YCbCr &&
        cinfo->jpeg_color_space != JCS_RGB)
        return false;  // CMYK and other spaces have no RGB conversion here
    // jpeg_read_header fills in default output settings, so these choices must follow it and
    // precede jpeg_start_decompress.
    cinfo->out_color_space = space;
    cinfo->dither_mode = JDITHER_NONE;
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = out + size_t(cinfo->output_scanline) * pitch;
        // Stopping when no row arrives keeps the loop from spinning, as output_scanline would not
        // advance.
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

}  // namespace

bool JpegDecoder::read_rgb565(uint16_t* out, size_t pitch_bytes) {
    Impl* m = impl_;
    // The pitch may exceed the row but not fall short of it: a width of 101 needs at least 202
    // bytes.
    if (!m->opened || m->used || pitch_bytes < size_t(width()) * 2) return false;
    m->used = true;
    return decode_rows(&m->cinfo, &m->err, JCS_RGB565, reinterpret_cast<uint8_t*>(out), pitch_bytes);
}

bool JpegDecoder::read_rgb24(uint8_t* out, size_t pitch_bytes) {
    Impl* m = impl_;
    if (!m->opened || m->used || pitch_bytes < size_t(width()) * 3) return false;
    m->used = true;
    return decode_rows(&m->cinfo, &m->err, JCS_RGB, out, pitch_bytes);
}

namespace {

// Leaves cleanup to the caller, which still owns the file and cinfo whether this returns normally
// or after a jump.
bool encode(jpeg_compress_struct* cinfo, ErrorManager* err, std::FILE* f, int width, int height, const uint8_t* rgb,
            int quality) {
    if (setjmp(err->jump)) return false;
    jpeg_stdio_dest(cinfo, f);
    cinfo->image_width = JDIMENSION(width);
    cinfo->image_height = JDIMENSION(height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand and overwrites other settings, so quality and sampling
    // come after it.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    // 2x2 luminance sampling against one chroma sample.
    cinfo->comp_info[0].h_samp_factor = 2;
    cinfo->comp_info[0].v_samp_factor = 2;
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        // Input rows are packed without padding: at width 100, row 2 starts at byte 600.
        JSAMPROW row = const_cast<uint8_t*>(rgb) + size_t(cinfo->next_scanline) * size_t(width) * 3;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

bool jpeg_write_rgb24(const char* path, int width, int height, const uint8_t* rgb, int quality) {
    if (!path || !rgb || width <= 0 || height <= 0 || width > 65500 || height > 65500) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.output_message = quiet_message;
    jpeg_create_compress(&cinfo);
    const bool ok = encode(&cinfo, &err, f, width, height, rgb, quality);
    jpeg_destroy_compress(&cinfo);
    // Closing flushes buffered data, so a full disk may show only here; a failure counts as a
    // failed write.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) std::remove(path);
    return ok && closed;
}

}  // namespace platform
