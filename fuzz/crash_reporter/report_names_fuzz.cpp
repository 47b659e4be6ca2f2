// The reporter's command line and the remote names made from it: whatever
// the arguments, an accepted dump name and every log name stay one plain
// file name of the report shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crash_reporter/command_line.h"
#include "crash_reporter/report_names.h"

namespace {

void check_plain(const std::string& name) {
    if (name.empty() || name.front() == '.') std::abort();
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) std::abort();
    }
    if (name.size() > 4 * fallnote::k_max_name_part + 40) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One argument per line.
    std::vector<std::string> args{"Fallnote"};
    std::string cur;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    args.push_back(cur);
    const fallnote::command_line cl(args);

    const fallnote::name_result dump = fallnote::dump_remote_name(cl.value("--dump"));
    if (dump.ok) {
        check_plain(dump.name);
        if (!fallnote::has_report_name_shape(dump.name, ".dmp")) std::abort();
        const std::string log = fallnote::log_name_for_dump(dump.name);
        check_plain(log);
        if (!fallnote::has_report_name_shape(log, ".log")) std::abort();
    } else if (dump.reason.empty()) {
        std::abort();
    }
    const std::string log = fallnote::report_log_name(cl.version(), cl.value("--exe"), cl.value("--log"),
                                                      "2015_03_07-12.59.16");
    check_plain(log);
    if (!fallnote::has_report_name_shape(log, ".log")) std::abort();
    return 0;
}
