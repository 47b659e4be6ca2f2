// The debug console's line cutting on arbitrary input, fed in chunks of the
// sizes the first byte picks: every line is at most 255 bytes without a
// trailing CR or LF, and the lines put back together give the input less
// exactly the line breaks and carriage returns that end lines.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 64;
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> lines;
    platform::console_line_cutter cutter;
    auto take = [&](const char* line, std::size_t n) {
        if (n > static_cast<std::size_t>(platform::console_line_max)) std::abort();
        if (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) std::abort();
        lines.emplace_back(line, n);
    };
    for (std::size_t at = 0; at < in.size(); at += step)
        cutter.feed(in.data() + at, std::min(step, in.size() - at), take);
    cutter.finish(take);
    // Every line is a piece of the input in order, and between pieces only
    // CR and LF are left out.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        while (in.compare(at, line.size(), line) != 0) {
            if (at >= in.size() || (in[at] != '\r' && in[at] != '\n')) std::abort();
            ++at;
        }
        at += line.size();
    }
    for (; at < in.size(); ++at)
        if (in[at] != '\r' && in[at] != '\n') std::abort();
    return 0;
}
