// Other programs' windows through X11 (found by title, placed, given our
// icon), on a private X server; and the file chooser's refusals.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

#include "platform/dialogs.h"
#include "platform/window.h"
#include "tests/support/xserver.h"

namespace {

class ForeignWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        x_ = vell_test::PrivateXServer::start(&why_);
        if (x_) x_->use();
    }
    static void TearDownTestSuite() {
        platform::window_system_quit();
        x_.reset();
    }
    static std::unique_ptr<vell_test::PrivateXServer> x_;
    static std::string why_;
};
std::unique_ptr<vell_test::PrivateXServer> ForeignWindows::x_;
std::string ForeignWindows::why_;

TEST_F(ForeignWindows, FoundByExactTitlePlacedAndGivenAnIcon) {
    if (!x_) GTEST_SKIP() << why_;
    platform::WindowHandle ours = platform::create_window("Rirevi", 10, 10, 200, 100);
    platform::show_window(ours, true);
    platform::WindowHandle other = platform::create_window("Rirevi player", 10, 10, 200, 100);
    const unsigned long id = platform::native_window_id(ours);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(platform::find_window_by_title("Rirevi"), id);  // "Rirevi player" is another title
    EXPECT_EQ(platform::find_window_by_title("Rirev"), 0u);
    EXPECT_EQ(platform::find_window_by_title("nothing here"), 0u);

    ASSERT_TRUE(platform::place_foreign_window(id, 33, 44, 1024, 768));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    ASSERT_NE(XGetGeometry(d, id, &root, &x, &y, &w, &h, &border, &depth), 0);
    EXPECT_EQ(x, 33);
    EXPECT_EQ(y, 44);
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 768u);
    EXPECT_FALSE(platform::place_foreign_window(0, 0, 0, 10, 10));
    EXPECT_FALSE(platform::place_foreign_window(id, 0, 0, 0, 10));

    // No icon on the source: nothing to give. With one, the target gets it.
    const unsigned long target = platform::native_window_id(other);
    EXPECT_FALSE(platform::copy_window_icon(ours, target));
    const Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
    const long pixels[] = {2, 1, 0xFF00FF00L, 0xFFFF0000L};
    XChangeProperty(d, id, icon, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(pixels), 4);
    XSync(d, False);
    EXPECT_TRUE(platform::copy_window_icon(ours, target));
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(d, target, icon, 0, 16, False, XA_CARDINAL, &type, &format, &count, &after, &data),
              Success);
    EXPECT_EQ(count, 4u);
    if (data) {
        EXPECT_EQ(static_cast<std::uint32_t>(reinterpret_cast<long*>(data)[3]), 0xFFFF0000u);
        XFree(data);
    }
    XCloseDisplay(d);
    platform::destroy_window(other);
    platform::destroy_window(ours);
}

TEST(FileChooser, RefusalsAndCancel) {
    platform::set_dialogs_headless(true);  // as the tests' environment has it
    std::string path = "left over";
    EXPECT_FALSE(platform::choose_file(false, "", "", &path));  // headless: never waits for a pick
    EXPECT_EQ(path, "");
    platform::set_file_chooser_program("relative/zenity");  // only absolute paths are taken
    EXPECT_FALSE(platform::choose_file(false, "", "", &path));
    platform::set_file_chooser_program("/bin/false");  // the chooser's "cancelled"
    EXPECT_FALSE(platform::choose_file(true, "(*.py)", "*.py", &path));
    platform::set_file_chooser_program("/bin/echo");  // echoes its arguments as the "path"
    EXPECT_TRUE(platform::choose_file(true, "(*.py)", "*.py", &path));
    EXPECT_EQ(path, "--file-selection --save --file-filter=(*.py) | *.py");
    platform::set_file_chooser_program("");
}

}  // namespace
