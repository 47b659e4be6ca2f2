// The event pump: window-system events become Win32-numbered messages.
// Events are injected with SDL_PushEvent, so these tests need no display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"

using platform::WinMessage;

namespace {

// Each test gets a fresh window system and one 320x240 window, held in w. Events pushed with
// key(), text() or SDL_PushEvent carry that window's SDL id, the pump translates them when
// peek_message or get_message runs, and take() hands back the resulting messages. SetUp empties
// the queue last, so the exact counts in the tests cover only what a test caused itself.
class PumpTest : public ::testing::Test {
protected:
    // The assertions here are fatal on purpose of order: the window needs the window system, and
    // drain() and the tests need the window.
    void SetUp() override {
        ASSERT_TRUE(platform::window_system_init());
        w = platform::create_window("pump", 0, 0, 320, 240);
        ASSERT_NE(w, nullptr);
        drain();
    }
    void TearDown() override { platform::window_system_quit(); }

    // The loop body is empty because peek_message with true already removes the message; false
    // means the queue is empty.
    void drain() {
        WinMessage m;
        while (platform::peek_message(&m, true)) {
        }
    }
    // Empties the queue like drain() but keeps the messages in arrival order. Paint, activation
    // and move messages are dropped, since the window system can raise them without any injected
    // event. A test about WM_PAINT therefore has to call peek_message itself.
    std::vector<WinMessage> take() {
        std::vector<WinMessage> out;
        WinMessage m;
        while (platform::peek_message(&m, true))
            if (m.msg != WM_PAINT && m.msg != WM_ACTIVATEAPP && m.msg != WM_MOVE) out.push_back(m);
        return out;
    }

    // Builds the event as SDL would deliver it. The modifiers travel only inside the event:
    // pushing it does not change what SDL_GetModState() reports, and
    // HeldModifiersMoveWithTheMessages depends on that difference.
    void key(Uint32 type, SDL_Scancode sc, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
        SDL_Event e;
        // SDL_Event is a union on the stack, so the fields not set below would otherwise hold
        // leftover bytes.
        SDL_zero(e);
        e.type = type;
        e.key.windowID = platform::window_event_id(w);
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
    void text(const char* utf8) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_TEXTINPUT;
        e.text.windowID = platform::window_event_id(w);
        // The event holds a fixed-size array. SDL_strlcpy cuts a longer string to fit and still
        // ends it with a null, so test strings have to be short to arrive whole.
        SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
        SDL_PushEvent(&e);
    }

    platform::WindowHandle w = nullptr;
};

// Flags in the upper half of a key message's lparam: bit 30 says the key was already down, bit 31
// that it is being released, and bit 29 that Alt is held.
constexpr std::uint32_t kRepeatBit = 1u << 30;
constexpr std::uint32_t kUpBit = 1u << 31;
constexpr std::uint32_t kAltBit = 1u << 29;

// LPARAM is signed and can be wider than 32 bits. Keeping the low 32 bits as unsigned lets bit 31
// be tested without sign extension getting in the way.
std::uint32_t bits(LPARAM lp) { return static_cast<std::uint32_t>(lp); }

// Sends one key event per row and expects exactly one message for it. No row pushes a text event,
// so a letter or digit yields its key message and no WM_CHAR.
TEST_F(PumpTest, KeysBecomeVirtualKeyMessages) {
    struct Case {
        const char* name;
        Uint32 type;
        SDL_Scancode sc;
        Uint16 mod;
        Uint8 repeat;
        UINT msg;
        WPARAM vk;
        // Bits in set_bits must all be on and bits in clear_bits all off; a bit in neither is not
        // checked. The "digit" row has 0 in both, so it tests only the message, the key code and
        // the repeat count.
        std::uint32_t set_bits;
        std::uint32_t clear_bits;
    };
    // F4 is a system key because Alt is held, so its row wants bit 29 set. F10 is a system key
    // even alone, so its row wants bit 29 clear. Left and right modifiers share one code: the
    // right Shift gives VK_SHIFT. The left arrow also carries bit 24, the extended-key flag.
    const Case cases[] = {
        {"letter down", SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 0, WM_KEYDOWN, 'A', 0, kRepeatBit | kUpBit | kAltBit},
        {"letter repeat", SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 1, WM_KEYDOWN, 'A', kRepeatBit, kUpBit},
        {"letter up", SDL_KEYUP, SDL_SCANCODE_A, KMOD_NONE, 0, WM_KEYUP, 'A', kRepeatBit | kUpBit, kAltBit},
        {"digit", SDL_KEYDOWN, SDL_SCANCODE_0, KMOD_NONE, 0, WM_KEYDOWN, '0', 0, 0},
        {"ctrl", SDL_KEYDOWN, SDL_SCANCODE_LCTRL, KMOD_LCTRL, 0, WM_KEYDOWN, VK_CONTROL, 0, kAltBit},
        {"right shift", SDL_KEYDOWN, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT, 0, WM_KEYDOWN, VK_SHIFT, 0, 0},
        {"F4 with Alt", SDL_KEYDOWN, SDL_SCANCODE_F4, KMOD_LALT, 0, WM_SYSKEYDOWN, VK_F4, kAltBit, 0},
        {"Alt itself", SDL_KEYDOWN, SDL_SCANCODE_LALT, KMOD_LALT, 0, WM_SYSKEYDOWN, VK_MENU, 0, 0},
        {"F10 alone", SDL_KEYDOWN, SDL_SCANCODE_F10, KMOD_NONE, 0, WM_SYSKEYDOWN, VK_F10, 0, kAltBit},
        {"caps lock", SDL_KEYDOWN, SDL_SCANCODE_CAPSLOCK, KMOD_NONE, 0, WM_KEYDOWN, VK_CAPITAL, 0, 0},
        {"print screen up", SDL_KEYUP, SDL_SCANCODE_PRINTSCREEN, KMOD_NONE, 0, WM_KEYUP, VK_SNAPSHOT, kUpBit, 0},
        {"left arrow", SDL_KEYDOWN, SDL_SCANCODE_LEFT, KMOD_NONE, 0, WM_KEYDOWN, VK_LEFT, 1u << 24, 0},
        {"numpad 5", SDL_KEYDOWN, SDL_SCANCODE_KP_5, KMOD_NUM, 0, WM_KEYDOWN, VK_NUMPAD0 + 5, 0, 0},
        {"semicolon", SDL_KEYDOWN, SDL_SCANCODE_SEMICOLON, KMOD_NONE, 0, WM_KEYDOWN, VK_OEM_1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key(c.type, c.sc, c.mod, c.repeat);
        auto got = take();
        // Fatal, because the lines below index got[0].
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].window, w);
        EXPECT_EQ(got[0].msg, c.msg);
        EXPECT_EQ(got[0].wparam, c.vk);
        // The low 16 bits hold the repeat count. It is 1 even in the "letter repeat" row: a repeat
        // is a message of its own, marked by bit 30.
        EXPECT_EQ(bits(got[0].lparam) & 0xFFFF, 1u) << "repeat count";
        // Comparing the masked value with the mask itself requires every listed bit. For "letter
        // up" the mask is 0xC0000000, so having only one of bits 30 and 31 fails.
        EXPECT_EQ(bits(got[0].lparam) & c.set_bits, c.set_bits);
        EXPECT_EQ(bits(got[0].lparam) & c.clear_bits, 0u);
    }
}

TEST_F(PumpTest, HeldModifiersMoveWithTheMessages) {
    // Ctrl+C typed and released before the program reads any of it: while
    // it handles the C, Ctrl still counts as held; once the queue is empty,
    // the live state answers again.
    key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, KMOD_LCTRL);
    key(SDL_KEYDOWN, SDL_SCANCODE_C, KMOD_LCTRL);
    key(SDL_KEYUP, SDL_SCANCODE_C, KMOD_LCTRL);
    // The release of Ctrl carries KMOD_NONE, so Ctrl stops counting as held at this very message
    // and not one later.
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL, KMOD_NONE);
    key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    // The flags are what key_held must answer right after that message is taken. Five events give
    // six messages, because C pressed with Ctrl also yields WM_CHAR 3, C being the third letter.
    struct Step {
        UINT msg;
        WPARAM vk;
        bool ctrl, shift;
    } steps[] = {
        {WM_KEYDOWN, VK_CONTROL, true, false}, {WM_KEYDOWN, 'C', true, false}, {WM_CHAR, 3, true, false},
        {WM_KEYUP, 'C', true, false},          {WM_KEYUP, VK_CONTROL, false, false},
        {WM_KEYDOWN, VK_SHIFT, false, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.vk);
        WinMessage m;
        // Messages are taken one by one instead of through take(), which would empty the queue
        // before key_held could be asked about each step.
        ASSERT_TRUE(platform::peek_message(&m, true));
        EXPECT_EQ(m.msg, st.msg);
        EXPECT_EQ(m.wparam, st.vk);
        EXPECT_EQ(platform::key_held(VK_CONTROL), st.ctrl);
        EXPECT_EQ(platform::key_held(VK_SHIFT), st.shift);
    }
    WinMessage m;
    EXPECT_FALSE(platform::peek_message(&m, true));
    // The last message said Shift was down, but the injected event left SDL's own modifier state
    // alone. Comparing with that state, not with a fixed false, also holds if a real Shift key is
    // down.
    EXPECT_EQ(platform::key_held(VK_SHIFT), (SDL_GetModState() & KMOD_SHIFT) != 0);
}

// Only key events are pushed here, so the WM_CHAR that follows each WM_KEYDOWN must come from the
// key itself. With Ctrl, a letter gives its code minus 0x40: 'A' is 0x41 and becomes 0x01, 'V' is
// 0x56 and becomes 0x16.
TEST_F(PumpTest, KeysWithoutTextGiveTheirControlCharacter) {
    struct Case {
        SDL_Scancode sc;
        Uint16 mod;
        WPARAM vk;
        WPARAM ch;
    };
    const Case cases[] = {
        {SDL_SCANCODE_RETURN, KMOD_NONE, VK_RETURN, 0x0D}, {SDL_SCANCODE_KP_ENTER, KMOD_NONE, VK_RETURN, 0x0D},
        {SDL_SCANCODE_BACKSPACE, KMOD_NONE, VK_BACK, 0x08}, {SDL_SCANCODE_TAB, KMOD_NONE, VK_TAB, 0x09},
        {SDL_SCANCODE_ESCAPE, KMOD_NONE, VK_ESCAPE, 0x1B},  {SDL_SCANCODE_A, KMOD_LCTRL, 'A', 0x01},
        {SDL_SCANCODE_V, KMOD_RCTRL, 'V', 0x16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sc));
        key(SDL_KEYDOWN, c.sc, c.mod);
        auto got = take();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].msg, WM_KEYDOWN);
        EXPECT_EQ(got[0].wparam, c.vk);
        EXPECT_EQ(got[1].msg, WM_CHAR);
        EXPECT_EQ(got[1].wparam, c.ch);
    }
    // A plain letter's character comes with the text, not with the key.
    key(SDL_KEYDOWN, SDL_SCANCODE_B);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_KEYDOWN);
}

// Each GBK byte becomes its own WM_CHAR with the lead byte first, so a program that reads bytes
// can join the pairs again. One Chinese character takes three bytes in UTF-8 but gives two
// messages.
TEST_F(PumpTest, TextArrivesAsGbkBytesOneMessageEach) {
    struct Case {
        const char* utf8;
        std::vector<unsigned> bytes;
    };
    // Replacement works per character, not per byte: the four-byte emoji gives a single '?' with x
    // and y intact around it, and the two bytes of the cut sequence also give one.
    const Case cases[] = {
        {"a", {0x61}},
        {"中", {0xD6, 0xD0}},
        {"中文", {0xD6, 0xD0, 0xCE, 0xC4}},
        {"€", {0x80}},               // the code page's single-byte euro
        {"·", {0xA1, 0xA4}},
        {"x\xF0\x9F\x98\x80y", {'x', '?', 'y'}},  // no GBK form: '?'
        {"\xE4\xB8", {'?'}},         // a cut sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        text(c.utf8);
        auto got = take();
        // Fatal, since the loop uses one index for both lists.
        ASSERT_EQ(got.size(), c.bytes.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].msg, WM_CHAR);
            EXPECT_EQ(got[i].wparam, c.bytes[i]) << "byte " << i;
        }
    }
}

// All seven events are queued before anything is read, and the results are then checked by
// position. This covers both the order of the messages and the button state as it stood at each of
// them.
TEST_F(PumpTest, MouseButtonsMovesAndWheel) {
    // The event is taken by value and SDL copies it into its queue, so the same variable can be
    // changed and pushed again.
    auto push = [&](SDL_Event e) { SDL_PushEvent(&e); };
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = platform::window_event_id(w);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 10;
    e.button.y = 20;
    push(e);
    // The event is not cleared here, so the window id stays from the first push. The left button
    // is not released anywhere in the sequence, which is why the second message must still report
    // it.
    e.type = SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 300;
    e.button.y = 7;
    push(e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_MIDDLE;
    push(e);
    // The event kinds share the union's memory, so button data would show up as motion data
    // without clearing.
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = platform::window_event_id(w);
    e.motion.x = 5;
    e.motion.y = 6;
    push(e);
    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = platform::window_event_id(w);
    e.wheel.y = 1;
    push(e);
    e.wheel.y = -2;
    push(e);
    e.wheel.y = 1;
    // Flipped means SDL reports the scroll direction reversed, so the pump has to negate it: y = 1
    // becomes -120.
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    push(e);

    auto got = take();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].msg, WM_LBUTTONDOWN);
    EXPECT_EQ(got[0].wparam & (MK_LBUTTON | MK_RBUTTON), MK_LBUTTON) << "the button is held in its own message";
    EXPECT_EQ(GET_X_LPARAM(got[0].lparam), 10);
    EXPECT_EQ(GET_Y_LPARAM(got[0].lparam), 20);
    EXPECT_EQ(got[1].msg, WM_RBUTTONUP);
    EXPECT_EQ(got[1].wparam & MK_RBUTTON, 0u);
    EXPECT_EQ(got[1].wparam & MK_LBUTTON, MK_LBUTTON) << "left is still held";
    EXPECT_EQ(GET_X_LPARAM(got[1].lparam), 300);
    EXPECT_EQ(GET_Y_LPARAM(got[1].lparam), 7);
    EXPECT_EQ(got[2].msg, WM_MBUTTONDOWN);
    EXPECT_EQ(got[3].msg, WM_MOUSEMOVE);
    // x goes in the low word and y in the high word, so (5, 6) packs to 0x00060005.
    EXPECT_EQ(got[3].lparam, MAKELPARAM(5, 6));
    EXPECT_EQ(got[4].msg, WM_MOUSEWHEEL);
    // One wheel step counts as 120, so y = 1 gives 120 and y = -2 gives -240.
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[4].wparam), 120);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[5].wparam), -240);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[6].wparam), -120);
}

// Each coordinate has 16 bits in lparam: -3 is stored as 0xFFFD and -40 as 0xFFD8. GET_X_LPARAM
// and GET_Y_LPARAM extend the sign when reading; a plain low word would read 65533 instead of -3.
TEST_F(PumpTest, NegativeCoordinatesSurviveThePacking) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = platform::window_event_id(w);
    e.motion.x = -3;
    e.motion.y = -40;
    SDL_PushEvent(&e);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(got[0].lparam), -3);
    EXPECT_EQ(GET_Y_LPARAM(got[0].lparam), -40);
}

TEST_F(PumpTest, HotKeyReplacesItsKeyMessage) {
    EXPECT_TRUE(platform::register_hotkey(w, 1688, MOD_ALT, VK_SPACE));
    // The id differs, but a key combination can belong to only one registration.
    EXPECT_FALSE(platform::register_hotkey(w, 2688, MOD_ALT, VK_SPACE)) << "combination already taken";
    key(SDL_KEYDOWN, SDL_SCANCODE_SPACE, KMOD_LALT);
    auto got = take();
    // A single message shows that WM_HOTKEY takes the place of the WM_SYSKEYDOWN that Alt+Space
    // would otherwise give.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_HOTKEY);
    EXPECT_EQ(got[0].wparam, 1688u);
    EXPECT_EQ(got[0].lparam, MAKELPARAM(MOD_ALT, VK_SPACE));
    // Space without Alt is an ordinary key.
    key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_KEYDOWN);
    EXPECT_TRUE(platform::unregister_hotkey(w, 1688));
    // Unregistering frees the combination, so the id refused above is now accepted.
    EXPECT_TRUE(platform::register_hotkey(w, 2688, MOD_ALT, VK_SPACE));
}

// The close box does not give WM_CLOSE directly. It arrives as WM_SYSCOMMAND with SC_CLOSE, which
// a window procedure can handle first; the default procedure turns it into WM_CLOSE, as the next
// test shows.
TEST_F(PumpTest, CloseBoxGoesThroughTheSystemCommand) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = platform::window_event_id(w);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_SYSCOMMAND);
    EXPECT_EQ(got[0].wparam, SC_CLOSE);
}

std::vector<UINT> g_seen;
// Records the message before passing it on, so messages that the default procedure sends in turn
// are listed after the one that caused them. The list outlives a test, so a test clears it first.
LRESULT recording_proc(platform::WindowHandle w, UINT msg, WPARAM wp, LPARAM lp) {
    g_seen.push_back(msg);
    return platform::default_window_proc(w, msg, wp, lp);
}

TEST_F(PumpTest, DefaultProcedureTurnsCloseCommandIntoDestruction) {
    g_seen.clear();
    platform::set_window_proc(w, recording_proc);
    platform::send_message(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The queue has not been read yet, so all three messages must have reached the procedure
    // before send_message returned.
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(platform::is_window(w));
    // Messages for the destroyed window are dropped, not delivered.
    platform::post_message(w, WM_USER, 0, 0);
    WinMessage m;
    ASSERT_TRUE(platform::peek_message(&m, true));
    // The queue still hands out a message, and it is dispatch_message that returns 0 without
    // calling the procedure; the list therefore stays at three entries.
    EXPECT_EQ(platform::dispatch_message(m), 0);
    EXPECT_EQ(g_seen.size(), 3u);
}

TEST_F(PumpTest, PostedMessagesComeFirstAndInOrder) {
    platform::post_message(w, WM_USER + 1, 11, 12);
    platform::post_message(w, WM_USER + 2, 21, 22);
    WinMessage m;
    // Read directly, without take(), whose filter would hide a paint or activation message that
    // got ahead of the posted ones.
    ASSERT_TRUE(platform::peek_message(&m, false));
    EXPECT_EQ(m.msg, WM_USER + 1) << "peeking without removal leaves it";
    ASSERT_TRUE(platform::get_message(&m));
    EXPECT_EQ(m.msg, WM_USER + 1);
    EXPECT_EQ(m.wparam, 11u);
    EXPECT_EQ(m.lparam, 12);
    ASSERT_TRUE(platform::get_message(&m));
    EXPECT_EQ(m.msg, WM_USER + 2);
}

TEST_F(PumpTest, QuitComesAfterTheWaitingMessages) {
    platform::post_message(w, WM_USER, 0, 0);
    platform::post_quit_message(0);
    WinMessage m;
    std::vector<UINT> got;
    while (platform::get_message(&m)) got.push_back(m.msg);
    // get_message returns false for WM_QUIT but still fills in the message, so m holds it after
    // the loop.
    EXPECT_EQ(m.msg, WM_QUIT);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), WM_USER);
    // Other messages may still turn up here; only a second WM_QUIT fails the test.
    EXPECT_FALSE(platform::peek_message(&m, false) && m.msg == WM_QUIT) << "quit is answered once";
}

TEST_F(PumpTest, MessagePostedFromAnotherThreadWakesTheWait) {
    std::thread t([&] {
        // The delay gives the main thread time to block in get_message, so the post has to wake a
        // wait that has already begun.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform::post_message(w, WM_USER + 7, 1, 2);
    });
    WinMessage m;
    // Other window messages can arrive first and are skipped; the test ends only at the posted
    // one.
    for (;;) {
        ASSERT_TRUE(platform::get_message(&m));
        if (m.msg == WM_USER + 7) break;
    }
    t.join();
    EXPECT_EQ(m.window, w);
}

TEST_F(PumpTest, TimersRepeatUntilKilled) {
    ASSERT_TRUE(platform::set_timer(w, 100, 20));
    WinMessage m;
    int ticks = 0;
    // A second tick is needed to show that the timer repeats. Both must carry the timer's id and
    // its window.
    while (ticks < 2) {
        ASSERT_TRUE(platform::get_message(&m));
        if (m.msg == WM_TIMER) {
            EXPECT_EQ(m.wparam, 100u);
            EXPECT_EQ(m.window, w);
            ++ticks;
        }
    }
    EXPECT_TRUE(platform::kill_timer(w, 100));
    EXPECT_FALSE(platform::kill_timer(w, 100));
    // 40 ms is two periods of the 20 ms timer, long enough for one that was still running to fire
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    while (platform::peek_message(&m, true)) EXPECT_NE(m.msg, WM_TIMER);
}

TEST_F(PumpTest, ExposuresWaitingTogetherGiveOnePaint) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = platform::window_event_id(w);
    e.window.event = SDL_WINDOWEVENT_EXPOSED;
    // SDL copies the event at each push, so one variable gives three separate events.
    for (int i = 0; i < 3; ++i) SDL_PushEvent(&e);
    // Counted by hand because take() drops WM_PAINT. The loop also ends only if removing the paint
    // message clears it, although nothing has painted the window.
    int paints = 0;
    WinMessage m;
    while (platform::peek_message(&m, true)) paints += m.msg == WM_PAINT;
    EXPECT_EQ(paints, 1);
}

// SDL_QUIT names no window, so the pump has to make one WM_CLOSE for each open window. The second
// window is created after SetUp's drain(), and take() filters out the activation, move and paint
// messages it may have caused.
TEST_F(PumpTest, TerminationSignalAsksEveryWindowToClose) {
    platform::WindowHandle w2 = platform::create_window("second", 0, 0, 100, 100);
    ASSERT_NE(w2, nullptr);
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    auto got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msg, WM_CLOSE);
    EXPECT_EQ(got[1].msg, WM_CLOSE);
    // The order of the windows is left open; they only have to differ.
    EXPECT_NE(got[0].window, got[1].window);
}

TEST_F(PumpTest, HiddenAtCreationThenShown) {
    EXPECT_FALSE(platform::is_window_visible(w));
    // The new state must be readable at once, without pumping messages in between.
    platform::show_window(w, true);
    EXPECT_TRUE(platform::is_window_visible(w));
    platform::show_window(w, false);
    EXPECT_FALSE(platform::is_window_visible(w));
    platform::set_window_title(w, "Vellmar 0.0.0.0");
    EXPECT_EQ(platform::window_title(w), "Vellmar 0.0.0.0");
}

}  // namespace
