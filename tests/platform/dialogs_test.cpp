// Message boxes without a display: the text goes to the console and the
// default button answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/program_names.h"
#include "tests/support/scratch.h"

namespace {

// Runs tables of cases through the message box, the web address opener and the program name
// conversion, and compares results and console text. A box gets its answer in one of two ways:
// headless, from its default button, or from an external box program, played here by a shell
// script that stores its arguments and leaves with a chosen exit code. Headless mode and the box
// program are settings of the whole process, so the tests that depend on headless mode switch it
// on themselves, and the one that sets a box program resets it at its end.
TEST(Dialogs, HeadlessBoxAnswersItsDefaultButton) {
    platform::set_dialogs_headless(true);
    struct Case {
        platform::BoxButtons buttons;
        int default_button;
        int answer;
    };
    // default_button counts from 0 in the order of the buttons: for yes_no, 1 is No, while 7
    // matches no button and falls back to Yes.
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

// The box program is handed the message's UTF-8 bytes as they stand (never
// markup), its buttons, and its answer maps back to the box's result.
TEST(Dialogs, BoxProgramGetsTheUtf8TextAndItsAnswerIsTheResult) {
    vell_test::ScratchDir dir;
    const std::string script = (dir / "box").string();
    const std::string args_file = (dir / "args").string();
    struct Case {
        platform::BoxButtons buttons;
        int default_button;
        int exit_code;
        const char* prints;  // what the stand-in writes to its output
        int answer;
        std::vector<std::string> flags;  // the button arguments it must get
    };
    // Exit code 0 is the first button and 1 the refusing one, which is No on a yes_no box and
    // Cancel where there is a Cancel. On yes_no_cancel, code 1 has two meanings, told apart by the
    // output: "No" gives IDNO, nothing gives IDCANCEL. A box with OK alone answers IDOK either
    // way, and 255 leaves the answer to default_button.
    const Case cases[] = {
        {platform::BoxButtons::ok, 0, 0, "", platform::IDOK, {"--info", "--ok-label=OK"}},
        {platform::BoxButtons::ok, 0, 1, "", platform::IDOK, {"--info", "--ok-label=OK"}},  // closed
        {platform::BoxButtons::ok_cancel, 1, 1, "", platform::IDCANCEL,
         {"--question", "--ok-label=OK", "--cancel-label=Cancel", "--default-cancel"}},
        {platform::BoxButtons::yes_no, 0, 0, "", platform::IDYES,
         {"--question", "--ok-label=Yes", "--cancel-label=No"}},
        {platform::BoxButtons::yes_no, 0, 1, "", platform::IDNO,
         {"--question", "--ok-label=Yes", "--cancel-label=No"}},
        // Escape on a three-button box is Cancel; No is the extra button.
        {platform::BoxButtons::yes_no_cancel, 0, 1, "", platform::IDCANCEL,
         {"--question", "--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No"}},
        {platform::BoxButtons::yes_no_cancel, 0, 1, "No\n", platform::IDNO,
         {"--question", "--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No"}},
        {platform::BoxButtons::retry_cancel, 0, 0, "", platform::IDRETRY,
         {"--question", "--ok-label=Retry", "--cancel-label=Cancel"}},
        // The program failed (say, no display): the default button answers.
        {platform::BoxButtons::retry_cancel, 1, 255, "", platform::IDCANCEL,
         {"--question", "--ok-label=Retry", "--cancel-label=Cancel", "--default-cancel"}},
    };
    // The tag and the entity at the end would change if they were read as markup or escaped; the
    // check of the text argument wants them unchanged.
    const std::string text = "检测到有游戏在运行，请关闭所有Vellmar再重新运行！ <b>&amp;";
    platform::set_dialogs_headless(true);  // a program that is set runs even so
    for (const Case& c : cases) {
        // The script writes one argument per line to args_file, then prints the row's text and
        // exits with the row's code. It is rewritten for each row, and its redirection empties
        // args_file, so no arguments of an earlier row remain.
        vell_test::write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + args_file +
                                          "\nprintf '" + c.prints + "'\nexit " + std::to_string(c.exit_code) + "\n");
        ::chmod(script.c_str(), 0755);
        platform::set_message_box_program(script);
        testing::internal::CaptureStdout();
        const int got = platform::message_box(text, "更新程序", c.buttons, c.default_button);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.answer) << c.exit_code << " " << c.prints;
        const std::string args = vell_test::read_text(args_file);
        std::vector<std::string> lines;
        // Cuts the file at its line ends: "--info\n--title=x\n" gives two entries. An argument
        // with a line break inside would come out as two, so the text above has none.
        for (size_t at = 0, nl; (nl = args.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(args.substr(at, nl - at));
        // The lines below index four entries and step past them, so a shorter list has to end the
        // test here.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], c.flags[0]);
        EXPECT_EQ(lines[1], "--title=更新程序");
        EXPECT_EQ(lines[2], "--text=" + text);
        EXPECT_EQ(lines[3], "--no-markup");
        // The kind of box comes first, then title, text and --no-markup, then the remaining button
        // flags in order. For an OK box, entry 0 is --info and entry 4 is --ok-label=OK.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
                  std::vector<std::string>(c.flags.begin() + 1, c.flags.end()));
    }
    // A text that is not UTF-8 (here GBK bytes) reaches the program repaired,
    // not cut off at the first bad byte.
    vell_test::write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + args_file + "\n");
    platform::set_message_box_program(script);
    testing::internal::CaptureStdout();
    // The literal is split because a hex escape takes as many hex digits as follow: without the
    // break, c and d would become part of the last byte's escape.
    platform::message_box("ab\xb8\xfc\xd0\xc2" "cd", "Vellmar");
    testing::internal::GetCapturedStdout();
    // Each of the four bad bytes becomes one question mark, and the cd after them must still
    // arrive.
    EXPECT_NE(vell_test::read_text(args_file).find("--text=ab????cd\n"), std::string::npos)
        << vell_test::read_text(args_file);
    // The setting outlives this test, while the script lies in this test's scratch folder.
    platform::set_message_box_program("");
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
    // In headless mode the opener reports the address on the console, and that line is what the
    // loop checks.
    platform::set_dialogs_headless(true);
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_web_address(c.url), c.web) << c.url;
        testing::internal::CaptureStdout();
        // The opener must agree with is_web_address: an address that fails the check returns false
        // and is reported as refused, with its text printed as given, even with a line break in
        // it.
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
    // The names come from a known set, not from a rule about endings: fallnote.exe gains a
    // capital, a known .dll becomes lib*.so, and ffplay.exe stays as it is. Case is ignored in the
    // match, a folder in front is kept, and a name that is not converted keeps even its backslash.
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
