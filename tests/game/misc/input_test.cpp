// Keys, characters and hot keys through the input queues, and the mouse
// device's drag scrolling.
#include "game/misc/input.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace gamengine::input;

// Step kinds for run(). The first four map to one queue call each; ctrl_release stands for a fixed
// run of calls.
enum class op { down, up, chr, reg, ctrl_release };

// value changes meaning with the op: a key code, a character byte or a hot-key index. ctrl_release
// ignores it, so its case passes 0.
struct step {
    op what;
    int value;
    int key = 0;  // op::reg: the key registered at index value
};

// Both result lists are compared whole, so an entry too many fails a case just as a missing one
// does.
struct sequence_case {
    const char* label;
    std::vector<step> steps;
    std::vector<int> chars;    // what input_pop_char gives, in order
    std::vector<int> hotkeys;  // hot-key indices, in order
};

void run(input_queues& q, const std::vector<step>& steps) {
    for (const step& s : steps) {
        switch (s.what) {
            case op::down: q.key_down(s.value); break;
            case op::up: q.key_up(s.value); break;
            // Bytes above 127, such as 0xB0, are held as ints in the table and go in as one
            // unsigned byte.
            case op::chr: q.char_in(static_cast<uint8_t>(s.value)); break;
            case op::reg: q.register_hotkey(s.value, s.key); break;
            case op::ctrl_release:
                // What the key-up handler does when Ctrl goes up.
                q.set_key_bit(key_ctrl_released);
                // Key events share the ring with typed characters and are told apart by sign:
                // pressing 'A' gives -65, typing it gives 65.
                q.push_char(-key_ctrl_released);
                q.push_hotkey(key_ctrl_released);
                // Clears the bit of Ctrl itself and adds no entry: the ctrl_released case expects
                // just -17 from the press and -200 from the push.
                q.key_up(17);
                break;
        }
    }
}

// A 0 from pop_char means an empty ring and ends the loop, so a queued 0 could not be told from
// the end. The call uses the ring up.
std::vector<int> drain_chars(input_queues& q) {
    std::vector<int> out;
    while (const int c = q.pop_char()) out.push_back(c);
    return out;
}

// Here the return value tells the end, not the number, and index is read only after a true result.
std::vector<int> drain_hotkeys(input_queues& q) {
    std::vector<int> out;
    int index = 0;
    while (q.pop_hotkey(&index)) out.push_back(index);
    return out;
}

TEST(InputSequences, CharactersKeyEventsAndHotKeys) {
    // Function keys 112 to 135 report on release: pressing 111, 112, 135 and 136 pushes -111 and
    // -136 at once, and the releases then add -112 and -135. Their hot keys still fire on the
    // press. Bytes pair up as GBK: 0xB0 then 0xA1 comes out as the single unit 0x554A, while 0xB0
    // then a space gives just the space.
    const sequence_case cases[] = {
        {"letter_registered_at_7", {{op::reg, 7, 'A'}, {op::down, 'A'}, {op::up, 'A'}}, {-'A'}, {7}},
        {"lower_index_wins", {{op::reg, 9, 'A'}, {op::reg, 4, 'A'}, {op::down, 'A'}}, {-'A'}, {4}},
        {"unregistered_hot_key_dropped", {{op::reg, 3, 'B'}, {op::down, 'C'}}, {-'C'}, {}},
        {"f5_only_on_release", {{op::down, 116}, {op::up, 116}}, {-116}, {}},
        {"f1_and_f24_bounds", {{op::down, 111}, {op::down, 112}, {op::down, 135}, {op::down, 136}, {op::up, 111}, {op::up, 112}, {op::up, 135}, {op::up, 136}},
         {-111, -136, -112, -135}, {}},
        {"f_key_still_a_hot_key", {{op::reg, 5, 116}, {op::down, 116}}, {}, {5}},
        {"ctrl_c", {{op::reg, 10, 579}, {op::down, 579}}, {-579}, {10}},
        {"ctrl_enter", {{op::down, 525}}, {-525}, {}},
        {"alt_s_release", {{op::up, 1107}, {op::up, 1072}}, {-1107}, {}},
        {"ctrl_released", {{op::reg, 20, 200}, {op::down, 17}, {op::ctrl_release, 0}}, {-17, -200}, {20}},
        {"ascii_chars", {{op::chr, 'h'}, {op::chr, 'i'}, {op::chr, 0x0D}}, {'h', 'i', 0x0D}, {}},
        {"gbk_pair_is_one_unit", {{op::chr, 0xB0}, {op::chr, 0xA1}}, {0x554A}, {}},
        {"gbk_pairs_between_ascii", {{op::chr, 'a'}, {op::chr, 0xD6}, {op::chr, 0xD0}, {op::chr, 'b'}}, {'a', 0x4E2D, 'b'}, {}},
        {"gbk_trail_below_128", {{op::chr, 0x81}, {op::chr, 0x40}}, {0x4E02}, {}},
        {"lone_lead_at_end_waits", {{op::chr, 'a'}, {op::chr, 0xB0}}, {'a'}, {}},
        {"no_trail_keeps_the_typed_byte", {{op::chr, 0xB0}, {op::chr, ' '}}, {' '}, {}},
        {"single_byte_euro", {{op::chr, 0x80}, {op::chr, 'a'}}, {0x20AC, 'a'}, {}},
        {"euro_then_pair", {{op::chr, 0x80}, {op::chr, 0xD6}, {op::chr, 0xD0}}, {0x20AC, 0x4E2D}, {}},
        {"keys_and_chars_interleave", {{op::down, 'Q'}, {op::chr, 'q'}, {op::up, 'Q'}}, {-'Q', 'q'}, {}},
        {"close_key_pushes_nothing", {{op::down, 0}}, {}, {}},
    };
    for (const sequence_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh set per case, or hot keys and a waiting lead byte from one case would leak into
        // the next.
        input_queues q;
        run(q, c.steps);
        EXPECT_EQ(drain_chars(q), c.chars);
        EXPECT_EQ(drain_hotkeys(q), c.hotkeys);
    }
}

TEST(InputKeys, BitmapFollowsPressesAndReleases) {
    input_queues q;
    q.key_down('A');
    q.key_down(17);
    EXPECT_TRUE(q.key_bit('A'));
    EXPECT_TRUE(q.key_bit(17));
    q.key_up('A');
    EXPECT_FALSE(q.key_bit('A'));
    EXPECT_TRUE(q.key_bit(17));
    // Codes above 255 have no bit and touch none.
    q.key_down(525);
    // 256 + 'A' is 321, whose low byte is 65. 'A' was released above, so its bit would show as set
    // if the code were cut to eight bits.
    q.key_down(256 + 'A');
    EXPECT_FALSE(q.key_bit(525));
    EXPECT_FALSE(q.key_bit('A'));
    EXPECT_FALSE(q.key_bit(0));
    // 255 is the last code that has a bit.
    q.key_down(255);
    EXPECT_TRUE(q.key_bit(255));
}

TEST(InputKeys, CloseRequestIsBitZeroAndTakenOnce) {
    input_queues q;
    EXPECT_FALSE(q.take_close_request());
    q.request_close();
    EXPECT_TRUE(q.key_bit(0));
    // Taking the request also clears it, so the next call answers false until it is raised again.
    EXPECT_TRUE(q.take_close_request());
    EXPECT_FALSE(q.take_close_request());
    q.key_down(key_close_request);
    EXPECT_TRUE(q.take_close_request());
    // The close key raises the same request as request_close but leaves nothing in the character
    // ring.
    EXPECT_EQ(q.pop_char(), 0);
}

TEST(InputRing, HoldsAtMost255AndDropsTheOldest) {
    // 254 and 255 fit, 256 is the first count to lose an entry, and 600 laps the ring more than
    // once.
    for (const int pushed : {254, 255, 256, 257, 600}) {
        SCOPED_TRACE(pushed);
        input_queues q;
        // Numbering starts at 1 because a pushed 0 would end drain_chars early.
        for (int i = 1; i <= pushed; ++i) q.push_char(i);
        const std::vector<int> got = drain_chars(q);
        const int kept = pushed < 255 ? pushed : 255;
        // Stops the test on a mismatch, because front() and back() of an empty vector are
        // undefined. With 600 pushed, the 255 kept run from 346 to 600.
        ASSERT_EQ(static_cast<int>(got.size()), kept);
        EXPECT_EQ(got.front(), pushed - kept + 1);
        EXPECT_EQ(got.back(), pushed);
        EXPECT_EQ(q.pop_char(), 0);
    }
}

TEST(InputRing, HotKeyRingDropsTheOldestToo) {
    input_queues q;
    q.register_hotkey(3, 'X');
    q.register_hotkey(4, 'Y');
    // Both keys are registered, so the ring alone limits the count. The last i is 299, which is
    // odd and pushes 'Y', index 4.
    for (int i = 0; i < 300; ++i) q.push_hotkey(i % 2 ? 'Y' : 'X');
    const std::vector<int> got = drain_hotkeys(q);
    ASSERT_EQ(got.size(), 255u);
    EXPECT_EQ(got.back(), 4);  // the 300th press
}

TEST(InputHotkeys, RegisterAnswersThePreviousKey) {
    input_queues q;
    EXPECT_EQ(q.register_hotkey(12, 'K'), 0);
    EXPECT_EQ(q.register_hotkey(12, 'L'), 'K');
    EXPECT_EQ(q.register_hotkey(12, -1), 'L');  // a negative key only reads
    EXPECT_EQ(q.register_hotkey(12, 0), 'L');   // 0 frees the slot
    EXPECT_EQ(q.register_hotkey(12, -1), 0);
    EXPECT_FALSE(q.hotkey_registered(0));  // free slots are no key
    // 255 is the highest index that can be registered.
    q.register_hotkey(255, key_rbutton_released);
    EXPECT_TRUE(q.hotkey_registered(key_rbutton_released));
    q.push_hotkey(key_rbutton_released);
    // Free slots read as 0, so a plain search for key 0 would find one and queue an index besides
    // 255.
    q.push_hotkey(0);
    EXPECT_EQ(drain_hotkeys(q), std::vector<int>{255});
}

TEST(InputHotkeys, BadIndexIsReportedAndIgnored) {
    for (const int index : {-1, 256, 100000}) {
        SCOPED_TRACE(index);
        input_queues q;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(q.register_hotkey(index, 'Z'), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("index>=0 && index<hotkey_number"), std::string::npos) << out;
        // The message prints the key as a number, and 'Z' is 90.
        EXPECT_NE(out.find("register_hotkey index " + std::to_string(index) + " wrong key 90\n"), std::string::npos) << out;
        // Pressing the key afterwards shows that the refused call stored it in no slot.
        q.key_down('Z');
        EXPECT_EQ(drain_hotkeys(q), std::vector<int>{});
    }
}

// Claims the characters of typed one after another: a match moves next forward, a mismatch leaves
// it in place, so other text may come in between.
class fake_typing_test : public typing_test {
public:
    bool check_char(int c) override {
        if (next < typed.size() && (c & 0xFF) == typed[next]) {
            ++next;
            return true;
        }
        return false;
    }
    void reset_chars() override {
        ++resets;
        next = 0;
    }
    std::string typed;
    size_t next = 0;
    int resets = 0;
};

TEST(InputTypingTest, ClaimsItsOwnCharactersOnly) {
    input_queues q;
    fake_typing_test t;
    t.typed = "Ab";
    q.set_typing_test(&t);
    // With "Ab" awaited, x is refused, A claimed, y refused and b claimed, which leaves x and y.
    for (const char c : std::string("xAyb")) q.char_in(static_cast<uint8_t>(c));
    EXPECT_EQ(drain_chars(q), (std::vector<int>{'x', 'y'}));
    // Every entry it claims is passed over, up to an empty ring.
    t.typed = "zz";
    // next stands at 2 after "Ab", which is also the end of "zz", so without the rewind nothing
    // more would be claimed.
    t.next = 0;
    q.char_in('z');
    q.char_in('z');
    EXPECT_EQ(q.pop_char(), 0);
}

TEST(InputReset, EmptiesRingsAndHotKeysButKeepsTheBitmap) {
    input_queues q;
    fake_typing_test t;
    q.set_typing_test(&t);
    q.register_hotkey(7, 'A');
    q.key_down('A');
    q.char_in('c');
    q.char_in(0xB0);  // a lead byte left waiting
    q.request_close();
    q.reset();
    EXPECT_EQ(t.resets, 1);
    EXPECT_EQ(q.pop_char(), 0);
    EXPECT_EQ(drain_hotkeys(q), std::vector<int>{});
    // -1 reads the slot without changing it; 0 means that the registration went along with the
    // queued press.
    EXPECT_EQ(q.register_hotkey(7, -1), 0);
    EXPECT_TRUE(q.key_bit('A'));
    EXPECT_TRUE(q.key_bit(0));
    // The stale lead byte does not swallow the first byte after the reset.
    q.char_in('k');
    // 0xB0 followed by 'k' (0x6B) would form one GBK character, so a plain 'k' shows that the
    // waiting byte was dropped.
    EXPECT_EQ(q.pop_char(), 'k');
}

TEST(InputProgramQueues, FreeFunctionsDriveTheOneSet) {
    // The program's set outlives a test, so it is emptied before and after its use here.
    input_reset();
    register_hotkey(9, 'H');
    key_down('H');
    char_in('h');
    // The release pushes no entry but clears the bit. A reset would not, and 'H' would stay down
    // in the shared set.
    key_up('H');
    EXPECT_EQ(input_pop_char(), -'H');
    EXPECT_EQ(input_pop_char(), 'h');
    EXPECT_EQ(input_pop_char(), 0);
    int index = 0;
    ASSERT_TRUE(queues().pop_hotkey(&index));
    EXPECT_EQ(index, 9);
    EXPECT_FALSE(queues().key_bit('H'));
    input_reset();
    EXPECT_EQ(register_hotkey(9, -1), 0);
}

// An origin of -1, -1 means that no drag is under way. The scroll values are in wheel units, 120
// to a notch.
struct drag_case {
    const char* label;
    uint32_t buttons;
    int origin_x, origin_y;
    int to_x, to_y;
    int scroll_x, scroll_y;
    int new_origin_x, new_origin_y;
};

TEST(MouseDevice, DragActsLikeTheWheel) {
    // Six pixels from the origin make a notch, five do not. Down and right give -120, up and left
    // 120, and a jump of 40 pixels still gives one notch. After a notch the origin moves to the
    // pointer; below that it stays, so short moves add up.
    const drag_case cases[] = {
        {"down_6", mouse_device::button_left, 100, 100, 100, 106, 0, -120, 100, 106},
        {"down_5", mouse_device::button_left, 100, 100, 100, 105, 0, 0, 100, 100},
        {"up_6", mouse_device::button_left, 100, 100, 100, 94, 0, 120, 100, 94},
        {"right_6", mouse_device::button_left, 100, 100, 106, 100, -120, 0, 106, 100},
        {"left_6", mouse_device::button_left, 100, 100, 94, 100, 120, 0, 94, 100},
        {"left_5", mouse_device::button_left, 100, 100, 95, 100, 0, 0, 100, 100},
        {"diagonal", mouse_device::button_left, 100, 100, 110, 110, -120, -120, 110, 110},
        {"with_other_buttons", mouse_device::button_left | mouse_device::button_right, 0, 0, 0, 40, 0, -120, 0, 40},
        {"no_left_button", mouse_device::button_right, 100, 100, 100, 140, 0, 0, 100, 100},
        {"no_drag_under_way", mouse_device::button_left, -1, -1, 100, 140, 0, 0, -1, -1},
    };
    for (const drag_case& c : cases) {
        SCOPED_TRACE(c.label);
        mouse_device m;
        m.buttons = c.buttons;
        m.drag_x = c.origin_x;
        m.drag_y = c.origin_y;
        m.move(c.to_x, c.to_y);
        EXPECT_EQ(m.moved, 1);
        EXPECT_EQ(m.x, c.to_x);
        EXPECT_EQ(m.y, c.to_y);
        EXPECT_EQ(m.scroll_x, c.scroll_x);
        EXPECT_EQ(m.scroll_y, c.scroll_y);
        EXPECT_EQ(m.drag_x, c.new_origin_x);
        EXPECT_EQ(m.drag_y, c.new_origin_y);
    }
}

TEST(MouseDevice, SlowDragScrollsOncePerSixPixels) {
    mouse_device m;
    m.buttons = mouse_device::button_left;
    // begin_drag takes the pointer's position as the origin, so this move has to come first.
    m.move(50, 50);
    m.begin_drag();
    int notches = 0;
    for (int y = 51; y <= 80; ++y) {
        // scroll_y would otherwise keep its -120 and be counted again on later steps. The notches
        // fall at y 56, 62, 68, 74 and 80.
        m.clear_frame_state();
        m.move(50, y);
        if (m.scroll_y == -120) ++notches;
    }
    EXPECT_EQ(notches, 5);  // 30 pixels of travel
    m.end_drag();
    m.clear_frame_state();
    // The left button is still set in buttons, so it is the dropped origin that stops this long
    // move from scrolling.
    m.move(50, 200);
    EXPECT_EQ(m.scroll_y, 0);
}

TEST(MouseDevice, StartsClearedAndFrameClearKeepsPosition) {
    const mouse_device fresh;
    EXPECT_EQ(fresh.buttons, 0u);
    EXPECT_EQ(fresh.drag_x, -1);
    EXPECT_EQ(fresh.drag_y, -1);
    EXPECT_EQ(&mouse_device::instance(), &mouse_device::instance());

    mouse_device m;
    m.buttons = mouse_device::button_middle;
    m.scroll_y = 240;
    m.scroll_x = -120;
    m.left_released = m.right_released = 1;
    m.move(3, 4);
    // Scroll, moved and the release flags describe one frame and go back to 0; position and held
    // buttons last beyond it.
    m.clear_frame_state();
    EXPECT_EQ(m.scroll_x, 0);
    EXPECT_EQ(m.scroll_y, 0);
    EXPECT_EQ(m.moved, 0);
    EXPECT_EQ(m.left_released, 0);
    EXPECT_EQ(m.right_released, 0);
    EXPECT_EQ(m.x, 3);
    EXPECT_EQ(m.y, 4);
    EXPECT_EQ(m.buttons, mouse_device::button_middle);
}

}  // namespace
