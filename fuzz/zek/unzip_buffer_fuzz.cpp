// unzip_buffer on arbitrary bytes: a lying header must give an error code,
// never a read past the data, and never a buffer larger than the data justifies.
#include <cstdint>
#include <cstdlib>

#include "engine/zek/compress_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned char* out = nullptr;
    int out_size = 0;
    const int code = zek::unzip_buffer(data, int(size), &out, &out_size);
    if (code < 0 || code > 6) std::abort();
    if (out_size < 0 || (out == nullptr && out_size != 0)) std::abort();
    if (out && out_size > 0) {
        volatile unsigned char sink = out[out_size - 1];  // the whole claimed size is ours
        (void)sink;
    }
    delete[] out;
    return 0;
}
