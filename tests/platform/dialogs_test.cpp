// Message boxes without a display: the text goes to the console and the
// default button answers.
#include <gtest/gtest.h>

#include <string>

#include "platform/dialogs.h"
#include "platform/program_names.h"

namespace {

TEST(Dialogs, HeadlessBoxAnswersItsDefaultButton) {
    platform::set_dialogs_headless(true);
    struct Case {
        platform::BoxButtons buttons;
        int default_button;
        int answer;
    };
    const Case cases[] = {
        {platform::BoxButtons::ok, 0, platform::IDOK},
        {platform::BoxButtons::ok_cancel, 1, platform::IDCANCEL},
        {platform::BoxButtons::yes_no, 1, platform::IDNO},
        {platform::BoxButtons::yes_no_cancel, 0, platform::IDYES},
        {platform::BoxButtons::retry_cancel, 0, platform::IDRETRY},
        {platform::BoxButtons::yes_no, 7, platform::IDYES},  // no such button: the first
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        int got = platform::message_box("已经超过了最大可以打开的客户端数目。", "Vellmar", c.buttons, c.default_button);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(out, "[Vellmar] 已经超过了最大可以打开的客户端数目。\n");
    }
}

TEST(Dialogs, OnlyWebAddressesAreOpened) {
    const struct {
        const char* url;
        bool web;
    } cases[] = {
        {"https://www.vellmar.example/download/", true},
        {"http://vellmar.example", true},
        {"HTTPS://vellmar.example/a?b=1&c=%20", true},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://-x", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"xterm", false},
        {"--help https://x", false},
        {"javascript:alert(1)", false},
        {"https://a.example/ b", false},
        {"https://a.example/\nb", false},
        {"https://a.example/'b", false},
        {"", false},
    };
    platform::set_dialogs_headless(true);
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_web_address(c.url), c.web) << c.url;
        testing::internal::CaptureStdout();
        EXPECT_EQ(platform::open_web_address(c.url), c.web) << c.url;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string(c.web ? "open_web_address " : "open_web_address refuses ") + c.url + "\n");
    }
}

TEST(ProgramNames, DeliverablesGetTheirNamesHere) {
    struct Case {
        const char* windows;
        const char* native;
    };
    const Case cases[] = {
        {"launcher.exe", "launcher"},
        {"LAUNCHER.EXE", "launcher"},
        {"vell.exe", "vell"},
        {"fallnote.exe", "Fallnote"},
        {"stowlib.dll", "libstowlib.so"},
        {"Lumrend.dll", "libLumrend.so"},
        {"/opt/vell/launcher.exe", "/opt/vell/launcher"},
        {"temp\\stowlib.bin", "temp\\stowlib.bin"},
        {"ffplay.exe", "ffplay.exe"},
        {"vell", "vell"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::native_program_name(c.windows), c.native) << c.windows;
}

}  // namespace
