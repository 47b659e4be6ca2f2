#pragma once
// The OS layer object through which the engine reaches the machine for the
// frame sleep, presenting and the screen reset; the rest of its operations
// come with the parts of the game that need them.
class vlos {
public:
    virtual ~vlos() = default;
    virtual void sleep(int ms) = 0;
    virtual void present() = 0;
    virtual void reset_screen(bool first, bool before) = 0;

    // Edit boxes: the typing test that keeps decoy characters away from a
    // password box, and the input method following the caret. The shell's
    // versions come with the input-method work; until then they do nothing.
    virtual void test_reset_chars() {}
    virtual void test_type_chars() {}
    virtual void disable_ime(bool off) { (void)off; }
    // off or password: the input method is not used and the call is ignored.
    virtual void set_ime_position(bool off, bool password, int box_x, int box_y, int caret_x, int caret_y) {
        (void)off, (void)password, (void)box_x, (void)box_y, (void)caret_x, (void)caret_y;
    }

    // The frame's reach into the windows. The mouse record is the frame's
    // own (the widgets' type): route_input answers the record the widgets
    // get this frame (the given one, the chat window's, or null for none).
    // The chat window's steps come with the chat window; until then the
    // defaults draw every frame with the mouse inside the main window.
    virtual int init_chat_window() { return 0; }
    virtual void chat_mouse_message() {}
    virtual void* route_input(void* mouse_record) { return mouse_record; }
    virtual void update_chat_window() {}
    virtual void destroy_chat_window() {}
    virtual bool is_mouse_inside() { return true; }
    virtual bool skip_render() { return false; }
};

class win_vlos : public vlos {
public:
    void sleep(int ms) override;
    void present() override;
    void reset_screen(bool first, bool before) override;
    bool skip_render() override;

    void* m_savedInputContext = nullptr;
    int m_lastImeX = 0;
    int m_lastImeY = 0;
};

extern vlos* g_Os;
