// The install-folder file's rules on arbitrary text: the input is the file
// text, a NUL, and a value to store. Whatever is stored reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t cut = all.find('\0');
    std::string text = all.substr(0, cut);
    std::string value = cut == std::string::npos ? std::string("/x") : all.substr(cut + 1);

    std::string got;
    platform::registry_text_has_key(text);
    platform::registry_text_get(text, "Install_Dir", &got);
    std::string out;
    if (platform::registry_text_set(text, "Install_Dir", value, &out) == 0) {
        std::string back;
        if (!platform::registry_text_get(out, "Install_Dir", &back) || back != value) std::abort();
        if (!platform::registry_text_has_key(out)) std::abort();
    }
    return 0;
}
