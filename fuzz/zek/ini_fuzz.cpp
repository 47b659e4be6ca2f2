// Parses arbitrary bytes as an ini file in both builds and looks up the
// first section and key it found, plus the usual "main".
#include "engine/zek/ini_file.h"
#include "engine/zek/print_sink.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zek::set_console_sink([](std::string_view, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (zek::build b : {zek::build::library, zek::build::game}) {
        zek::ini_file ini(b);
        bool ok = ini.load_text(text);
        std::string v;
        (void)ini.get_ini_value("main", "key", v);
        if (!ok) continue;
        for (const zek::ini_section& s : ini.sections()) {
            // Lookups reach the first section of a name, and in it every key.
            const bool first = ini.find_ini_section(s.name) == &s;
            for (const zek::ini_entry& e : s.entries) {
                if (first && !ini.get_ini_value(s.name, e.key, v)) __builtin_trap();
                if (e.value.empty()) __builtin_trap();  // an empty value rejects the whole file
            }
        }
    }
    return 0;
}
