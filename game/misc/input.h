#pragma once
// The input queues between the window's message handlers and their readers
// (the frame and focused edit boxes): a 256-bit key bitmap whose bit 0 is the
// close request, a ring of characters and key events, the table of hot keys
// the scripts register with the ring of pressed hot-key indices, and the
// mouse device that gathers button, position, wheel and drag state between
// frames. Main thread only.
//
// Key codes: 1..255 a virtual key (F1..F24 are 112..135), 512 + key with Ctrl,
// 1024 + key with Alt, 200 Ctrl released, 2049 right button released. In the
// character ring an entry above 0 is a character (a byte below 128 or a UTF-16
// code unit) and an entry below 0 is a key event, the negated key code.
#include <cstdint>

namespace gamengine::input {

inline constexpr int ring_size = 256;
inline constexpr int hotkey_number = 256;
inline constexpr int key_close_request = 0;
inline constexpr int key_ctrl_released = 200;
inline constexpr int key_ctrl = 512;
inline constexpr int key_alt = 1024;
inline constexpr int key_rbutton_released = 2049;
inline constexpr int key_f1 = 112;
inline constexpr int key_f24 = 135;

// What the queues need of the OS layer's typing test: it types characters
// into the input path and takes them out again.
class typing_test {
public:
    virtual ~typing_test() = default;
    // True when the character is the next one the test typed: the queue
    // then drops it.
    virtual bool check_char(int character) = 0;
    virtual void reset_chars() = 0;
};

// A ring of 256 ints that holds at most 255: a write that catches up with
// the read position drops the oldest entry.
class int_ring {
public:
    void push(int value);
    // False when empty.
    bool pop(int* value);
    bool empty() const { return read_ == write_; }
    int count() const { return (write_ - read_ + ring_size) % ring_size; }
    void clear() { read_ = write_ = 0; }

private:
    int entries_[ring_size] = {};
    int read_ = 0;
    int write_ = 0;
};

// One set of queues. The program uses queues(); tests make their own.
class input_queues {
public:
    // Key bitmap. Codes outside 0..255 have no bit.
    bool key_bit(int code) const;
    void set_key_bit(int code);
    void clear_key_bit(int code);
    // The close request (bit 0): set by the close handler and Alt+F4, tested
    // and cleared by the frame. Answers whether it was set.
    void request_close() { set_key_bit(key_close_request); }
    bool take_close_request();

    // A key went down: its bit is set (0..255); from code 1 on, -code enters
    // the character ring (except F1..F24) and the code is offered to the hot
    // keys.
    void key_down(int code);
    // A key went up: its bit is cleared (0..255); F1..F24 and Alt+S (1107)
    // put -code into the character ring.
    void key_up(int code);
    // One WM_CHAR byte of the system code page. A byte of 128 or more waits
    // for the next one; the pair enters the ring as one UTF-16 code unit.
    void char_in(uint8_t byte);
    void push_char(int value);
    // The next character or key event that the typing test does not claim;
    // 0 when the ring is empty.
    int pop_char();
    int pending_lead() const { return pending_lead_; }
    // Empties the character ring only (an edit box taking the keyboard).
    void clear_chars() { chars_.clear(); }

    // The first table index that holds the code enters the hot-key ring;
    // an unregistered code is dropped.
    void push_hotkey(int code);
    // Answers the key registered at the index before, and stores key unless
    // it is negative. A bad index is reported and answers 0.
    int register_hotkey(int index, int key);
    bool hotkey_registered(int code) const;
    // The next pressed hot-key index; false when none is waiting.
    bool pop_hotkey(int* index) { return hotkey_ring_.pop(index); }

    // Resets the typing test, empties both rings and the pending lead byte,
    // and frees every hot-key slot. The key bitmap stays as it is.
    void reset();

    // The OS layer's typing test; null (the default) claims nothing.
    void set_typing_test(typing_test* test) { typing_test_ = test; }

private:
    uint32_t keys_[256 / 32] = {};
    int_ring chars_;
    int pending_lead_ = 0;  // 0, or the lead byte shifted left by 8
    int hotkeys_[hotkey_number] = {};
    int_ring hotkey_ring_;
    typing_test* typing_test_ = nullptr;
};

// The program's queues, created at start and living to exit.
input_queues& queues();

// The shell's entry points, over queues().
void key_down(int code);
void key_up(int code);
void char_in(uint8_t byte);
void push_char(int value);
int input_pop_char();
void push_hotkey(int code);
int register_hotkey(int index, int key);
void input_reset();

// Button, position, wheel and drag-scroll state between frames. The frame
// copies it into its mouse record and then clears the scrolls, moved and the
// released flags.
class mouse_device {
public:
    enum : uint32_t { button_left = 1, button_right = 2, button_middle = 4 };

    virtual ~mouse_device() = default;
    static mouse_device& instance();

    // The pointer moved to (x, y). With the left button held and a drag under
    // way, each 6 pixels of travel act as one wheel notch (-120 for a drag
    // down or to the right) and move the drag origin to the pointer.
    void move(int x, int y);
    void begin_drag() { drag_x = x, drag_y = y; }
    void end_drag() { drag_x = -1, drag_y = -1; }
    // A button went down or up. A release of a press that no frame has seen
    // yet (a tap: both arrive between two frames) waits: the frame sees the
    // button held, and the release takes effect when that frame has taken
    // the state, so the next frame sees it.
    void press(uint32_t bit);
    void release(uint32_t bit);
    // The left button is let go at once (the pointer came into a window):
    // no drag, no waiting release.
    void drop_left();
    // What the frame clears after it has copied the device; a waiting
    // release happens here.
    void clear_frame_state();

    uint32_t buttons = 0;
    int scroll_x = 0;
    int scroll_y = 0;
    uint8_t moved = 0;
    int x = 0;
    int y = 0;
    int drag_x = -1;
    int drag_y = -1;
    uint8_t left_released = 0;
    uint8_t right_released = 0;
    // Buttons pressed since the frame last took the state, and their
    // releases that wait for it.
    uint32_t unseen_presses = 0;
    uint32_t waiting_releases = 0;

private:
    void release_now(uint32_t bit);
};

}  // namespace gamengine::input
