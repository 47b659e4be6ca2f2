/*
 * Buffers keyboard and mouse input between the message handlers and the frame. Key events and
 * characters go into one ring in order of arrival, while registered hot keys also put their table
 * index into a second ring. The free functions pass their calls to the single g_queues. The mouse
 * device gathers state until the frame has copied it; clear_frame_state must come after that copy,
 * because it wipes the one-frame flags and carries out the releases held back until then.
 */
#include "game/misc/input.h"

#include <initializer_list>
#include <cstdio>
#include <cstdlib>

#include "game/misc/links.h"

namespace gamengine::input {

namespace {
constexpr const char* source_file = "misc\\input";
constexpr int key_alt_s = key_alt + 'S';
}  // namespace

void int_ring::push(int value) {
    entries_[write_] = value;
    write_ = (write_ + 1) % ring_size;
    // Equal positions mean empty, so a write that reaches the read position must drop the oldest
    // entry, or the full ring would look empty.
    if (write_ == read_) read_ = (read_ + 1) % ring_size;
}

bool int_ring::pop(int* value) {
    if (read_ == write_) return false;
    *value = entries_[read_];
    read_ = (read_ + 1) % ring_size;
    return true;
}

bool input_queues::key_bit(int code) const {
    if (code < 0 || code > 255) return false;
    // The upper bits of the code pick the 32-bit word and the low five pick the bit: code 65 is
    // bit 1 of word 2.
    return (keys_[code >> 5] >> (code & 31)) & 1u;
}

void input_queues::set_key_bit(int code) {
    if (code < 0 || code > 255) return;
    keys_[code >> 5] |= 1u << (code & 31);
}

void input_queues::clear_key_bit(int code) {
    if (code < 0 || code > 255) return;
    keys_[code >> 5] &= ~(1u << (code & 31));
}

bool input_queues::take_close_request() {
    const bool set = key_bit(key_close_request);
    clear_key_bit(key_close_request);
    return set;
}

void input_queues::key_down(int code) {
    set_key_bit(code);
    // Code 0 only sets its bit, the close request, and never enters a ring.
    if (code < 1) return;
    // F1 to F24 enter the character ring in key_up instead; on the way down they only reach the
    // hot keys.
    if (code < key_f1 || code > key_f24) push_char(-code);
    push_hotkey(code);
}

void input_queues::key_up(int code) {
    clear_key_bit(code);
    if ((code >= key_f1 && code <= key_f24) || code == key_alt_s) push_char(-code);
}

void input_queues::char_in(uint8_t byte) {
    if (pending_lead_) {
        const auto lead = static_cast<uint8_t>(pending_lead_ >> 8);
        pending_lead_ = 0;
        uint16_t unit = 0;
        // The lead byte and this one form a single character, which takes one ring entry.
        if (misc_links::ansi_pair_to_utf16(lead, byte, &unit)) {
            push_char(unit);
            return;
        }
        // Not a character of the code page. The waiting byte goes in on its
        // own when it is a single-byte character there (0x80 is the euro
        // sign) and is dropped otherwise; this byte is then taken afresh, so
        // a typed key is never lost behind a stray lead byte.
        if (misc_links::ansi_byte_to_utf16(lead, &unit)) push_char(unit);
    }
    // Stored shifted, a waiting byte is never 0: 0xC4 becomes 0xC400. So 0 can stand for no byte
    // waiting.
    if (byte >= 128)
        pending_lead_ = byte << 8;
    else
        push_char(byte);
}

void input_queues::push_char(int value) { chars_.push(value); }

int input_queues::pop_char() {
    int entry = 0;
    while (chars_.pop(&entry)) {
        // Entries the typing test claims are skipped, and the loop goes on to the next one instead
        // of answering 0 early.
        if (!typing_test_ || !typing_test_->check_char(entry)) return entry;
    }
    return 0;
}

void input_queues::push_hotkey(int code) {
    // 0 marks a free slot, not a key.
    if (code == 0) return;
    for (int i = 0; i < hotkey_number; ++i) {
        // When two indices hold the same key, only the lower one is reported.
        if (hotkeys_[i] == code) {
            hotkey_ring_.push(i);
            return;
        }
    }
}

int input_queues::register_hotkey(int index, int key) {
    if (index < 0 || index >= hotkey_number) {
        misc_links::assertion("", "0", source_file, __LINE__, "index>=0 && index<hotkey_number");
        char line[96];
        std::snprintf(line, sizeof line, "register_hotkey index %d wrong key %d\n", index, key);
        misc_links::console(line);
        return 0;
    }
    const int before = hotkeys_[index];
    // A negative key only asks for the present one, and 0 frees the slot.
    if (key >= 0) hotkeys_[index] = key;
    return before;
}

bool input_queues::hotkey_registered(int code) const {
    // Free slots hold 0, so without this test code 0 would look registered.
    if (code == 0) return false;
    for (const int k : hotkeys_)
        if (k == code) return true;
    return false;
}

void input_queues::reset() {
    if (typing_test_) typing_test_->reset_chars();
    chars_.clear();
    hotkey_ring_.clear();
    pending_lead_ = 0;
    // After a reset no hot key fires until it has been registered again.
    for (int& k : hotkeys_) k = 0;
}

namespace {
// Zeroed before anything runs; nothing in it needs tearing down at exit.
input_queues g_queues;
}  // namespace

input_queues& queues() { return g_queues; }

void key_down(int code) { queues().key_down(code); }
void key_up(int code) { queues().key_up(code); }
void char_in(uint8_t byte) { queues().char_in(byte); }
void push_char(int value) { queues().push_char(value); }
int input_pop_char() { return queues().pop_char(); }
void push_hotkey(int code) { queues().push_hotkey(code); }
int register_hotkey(int index, int key) { return queues().register_hotkey(index, key); }
void input_reset() { queues().reset(); }

mouse_device& mouse_device::instance() {
    static mouse_device device;
    return device;
}

void mouse_device::move(int new_x, int new_y) {
    moved = 1;
    x = new_x;
    y = new_y;
    // Both coordinates at -1 mean that no drag is under way; a single -1 is still a valid origin.
    if (!(buttons & button_left) || (drag_x == -1 && drag_y == -1)) return;
    // The vertical step may overwrite drag_x before the horizontal test. On a drag from (100, 100)
    // to (110, 110), dx must still be 10; measured from the new origin it would be 0 and scroll_x
    // would be lost.
    const int origin_x = drag_x;
    const long long dy = static_cast<long long>(new_y) - drag_y;
    if (std::llabs(dy) > 5) {
        // Set, not added: several moves between two frames still give one notch.
        scroll_y = (dy > 0 ? 1 : -1) * -120;
        drag_x = new_x;
        drag_y = new_y;
    }
    const long long dx = static_cast<long long>(new_x) - origin_x;
    if (std::llabs(dx) > 5) {
        scroll_x = (dx > 0 ? 1 : -1) * -120;
        drag_x = new_x;
        drag_y = new_y;
    }
}

void mouse_device::press(uint32_t bit) {
    buttons |= bit;
    unseen_presses |= bit;
    // A press after a tap in the same frame cancels the waiting release, so the button stays held.
    waiting_releases &= ~bit;
    // The drag starts at the stored x and y, so the pointer position has to be up to date before
    // the press.
    if (bit == button_left) begin_drag();
}

void mouse_device::release(uint32_t bit) {
    if (unseen_presses & bit) {
        waiting_releases |= bit;
        return;
    }
    release_now(bit);
}

// Lets the button go and raises its flag for the next frame to read. The middle button has no
// flag, so only its bit changes.
void mouse_device::release_now(uint32_t bit) {
    buttons &= ~bit;
    if (bit == button_left) {
        left_released = 1;
        end_drag();
    } else if (bit == button_right) {
        right_released = 1;
    }
}

void mouse_device::drop_left() {
    // Both marks are removed first, so clear_frame_state cannot release the button a second time.
    unseen_presses &= ~button_left;
    waiting_releases &= ~button_left;
    release_now(button_left);
}

void mouse_device::clear_frame_state() {
    scroll_x = 0;
    scroll_y = 0;
    moved = 0;
    left_released = 0;
    right_released = 0;
    // The waiting releases run after the flags are cleared, so the flags they raise survive for
    // the next frame. In a left tap, the frame copies buttons as 1; then this call sets buttons to
    // 0 and left_released to 1, which the next frame sees.
    const uint32_t waiting = waiting_releases;
    unseen_presses = 0;
    waiting_releases = 0;
    for (uint32_t bit : {uint32_t(button_left), uint32_t(button_right), uint32_t(button_middle)})
        if (waiting & bit) release_now(bit);
}

}  // namespace gamengine::input
