// The program on the packed sample game: `vell -console` under the X server
// runs the frame loop (the sample's script timer counts, typed console lines
// run between frames, the window shows the canvas), writes the start order
// into its memory and crash logs, and on the window's close runs the exit
// order and ends with status 0.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <regex>
#include <string>

#include "tests/support/in_order.h"
#include "tests/support/scratch.h"
#include "tests/support/xserver.h"
#include "tests/win32/program_folder.h"

namespace {

namespace fs = std::filesystem;
using vell_test::ProgramFolder;
using vell_test::slurp;

using vell_test::expect_in_order;

// The mapped window of that X class on the display, or 0.
Window find_window(Display* d, Window w, const char* klass) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        const bool same = hint.res_class && std::string(hint.res_class) == klass;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        XWindowAttributes a{};
        if (same && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i], klass);
    if (kids) XFree(kids);
    return found;
}

// The frames the sample's timer counted, as the console prints them.
int counted_frames(const std::string& out, size_t from) {
    static const std::regex re("timer frames (\\d+)");
    int last = -1;
    for (auto it = std::sregex_iterator(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), re);
         it != std::sregex_iterator(); ++it)
        last = std::stoi((*it)[1]);
    return last;
}

TEST(ProgramFrames, ConsoleRunOfThePackedSampleRunsFramesAndEndsInOrder) {
    // An X server of its own: windows of tests running beside it cannot
    // cover the pixels read back.
    std::string why;
    const std::unique_ptr<vell_test::PrivateXServer> xs = vell_test::PrivateXServer::start(&why);
    ASSERT_TRUE(xs) << why;
    xs->use();
    vell_test::ScratchDir dir;
    ProgramFolder folder(dir.path(), true);
    // The packed sample in place of the folder's loose scripts.
    fs::remove_all(folder.bin() / "script");
    const std::string pack = std::string("/usr/bin/python3 ") + VELL_SOURCE_DIR + "/tools/pack/pack_sample.py --vellpack " +
                             VELL_VELLPACK + " --out " + (folder.bin() / "data").string() + " --sample " +
                             VELL_SOURCE_DIR + "/sample >/dev/null";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    ASSERT_TRUE(fs::exists(folder.bin() / "init" / "pub.pem"));

    int in[2];
    ASSERT_EQ(pipe(in), 0);
    auto p = folder.start({"-console"}, in[0]);
    close(in[0]);
    ASSERT_GT(p.pid, 0);
    // A failed check leaves no program running.
    struct reaper {
        ProgramFolder::Proc& p;
        int fd;
        ~reaper() {
            if (p.pid > 0) kill(p.pid, SIGKILL), ProgramFolder::wait_exit(p);
            close(fd);
        }
    } reap{p, in[1]};
    ASSERT_TRUE(ProgramFolder::wait_for(p, "SetForegroundWindow OK")) << slurp(p.out);

    // Lines typed into the console run between frames; the timer's count grows.
    const auto ask = [&] {
        const std::string line = "import game, pydebug; pydebug.output('timer frames %d\\n' % game.frames)\n";
        ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    const std::string local = "local\n";
    ASSERT_EQ(write(in[1], local.data(), local.size()), static_cast<ssize_t>(local.size()));
    ask();
    ASSERT_TRUE(ProgramFolder::wait_for(p, "timer frames ")) << slurp(p.out);
    const size_t first_at = slurp(p.out).find("timer frames ");
    const int first = counted_frames(slurp(p.out), 0);
    // Asked again until the count has grown by more than a few frames: how
    // fast it grows depends on the machine's load, so the wait has a
    // generous bound and no fixed length.
    const auto answers = [&] {
        static const std::regex re("timer frames \\d+");
        const std::string out = slurp(p.out);
        return std::distance(std::sregex_iterator(out.begin(), out.end(), re), std::sregex_iterator());
    };
    int later = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (later <= first + 5 && std::chrono::steady_clock::now() < until) {
        const auto seen = answers();
        ask();
        while (answers() == seen && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        later = counted_frames(slurp(p.out), first_at + 1);
    }
    EXPECT_GT(later, first + 5) << "the script timer runs between frames\n" << slurp(p.out);

    // The window shows the canvas the frame presents: the sample's login
    // screen, built by its scripts, is on it.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = find_window(d, DefaultRootWindow(d), "VELLWND");
    ASSERT_NE(w, 0u);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
    EXPECT_GT(a.width, 0);
    XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
    ASSERT_NE(img, nullptr);
    int non_black = 0;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) non_black += (XGetPixel(img, x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(non_black, 1000) << "the login screen is drawn and presented";
    XDestroyImage(img);
    XCloseDisplay(d);

    // Closing: the termination request is the window's close; the quit
    // script runs in the next frame and the program ends normally.
    kill(p.pid, SIGTERM);
    EXPECT_EQ(ProgramFolder::wait_exit(p), 0) << slurp(p.out);
    const std::string out = slurp(p.out);
    EXPECT_NE(out.find("quit.os_game_quit"), std::string::npos) << out;

    const fs::path log = folder.bin() / "log";
    const std::string crash = slurp(log / "crash_1.log");
    expect_in_order(crash, {"init zek dll 1", "BeforeCreate init_font", "game_beforecreate ", "BeforeCreate g_Group",
                            "init_panel ends", "wnd.Stop()", "CreateMainWindow ok", "\tscript_aftercreated",
                            "Quit in idle", "BeforeExit;", "delete g_Group;", "delete g_Canvas;", "end_gamepy",
                            "delete tips", "game_close", "close zek dll 1", "close", "end"});
    const std::string memory = slurp(log / "memory_1.log");
    expect_in_order(memory, {"WinMain Start!", "GameApp::BeforeCreate", "GameApp::BeforeCreate", "game_aftercreated",
                             "game_aftercreated", "Quit in idle", "game_beforeexit", "game_beforeexit"});
    // The first frame's housekeeping wrote the pack log.
    EXPECT_TRUE(fs::exists(log / "pack_1.log"));
    EXPECT_GT(fs::file_size(log / "pack_1.log"), 0u);
}

}  // namespace
