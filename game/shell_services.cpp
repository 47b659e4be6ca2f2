/*
 * Lets the window layer reach the game: input goes to the queues and the mouse device, sound to
 * the audio engine, two calls to the scripts, and canvas and screen requests to the functions in
 * g_screen. install_shell_services registers the two adapter objects, and set_shell_screen_hooks
 * fills g_screen. The two may come in either order, because each g_screen entry is tested when it
 * is used and an unset one does nothing or gives a default.
 */
#include "game/shell_services.h"

#include "engine/win32/vlos.h"
#include "game/audio/audio_engine.h"
#include "game/chat_window.h"
#include "game/gui/root_panels.h"
#include "game/misc/frame_rates.h"
#include "game/misc/input.h"
#include "game/misc/logs.h"
#include "game/python/gamepy.h"
#include "game/world/wmouse.h"

namespace game {

namespace {

shell_screen_hooks g_screen;

namespace in = gamengine::input;

class game_services final : public win32shell::shell_services {
public:
    void key_down(int code) override { in::key_down(code); }
    void key_up(int code) override { in::key_up(code); }
    void char_in(std::uint8_t byte) override { in::char_in(byte); }
    void push_char(int value) override { in::push_char(value); }
    void push_hotkey(int code) override { in::push_hotkey(code); }
    bool hotkey_registered(int code) override { return in::queues().hotkey_registered(code); }
    void set_key_bit(int code) override { in::queues().set_key_bit(code); }
    bool modal_open() override {
        // Mode 1 looks at the login root and every other mode at the game root. With no game_mode
        // hook the mode counts as 1, so the login root is asked; a root that does not exist counts
        // as not modal.
        gamengine::gui::panel_top* root =
            game_mode() == 1 ? gamengine::gui::login_root() : gamengine::gui::game_root();
        return root != nullptr && root->is_modal();
    }

    void mouse_button(unsigned bit, bool down) override {
        auto& m = in::mouse_device::instance();
        if (down)
            m.press(bit);
        else
            m.release(bit);
    }
    // Adds to what is already there, so several wheel messages before a read sum up: 120 and then
    // -120 leave the value unchanged.
    void mouse_wheel(int delta) override { in::mouse_device::instance().scroll_y += delta; }
    void mouse_move(int x, int y) override { in::mouse_device::instance().move(x, y); }
    void mouse_drop_left() override { in::mouse_device::instance().drop_left(); }
    bool hides_system_pointer() override {
        // Without a world cursor the answer is false and the system pointer stays visible.
        const game::world::wmouse* cursor = game::world::world_mouse();
        return cursor != nullptr && cursor->hides_system_pointer();
    }

    void right_click_ctrl() override { run_function("game", "process_rightclick_ctrl", "", nullptr, "()"); }
    // pyos and pywin32 are in the script module table, registered before
    // every start of the interpreter.
    void register_os_modules() override {}
    void switch_screen_script() override { run_function("game", "switch_screen", "", nullptr, "()"); }

    void save_screenshot() override {
        if (g_screen.save_screenshot) g_screen.save_screenshot();
    }
    bool audio_open() override { return SimpleAudioEngine::Instance()->is_open(); }
    float effects_volume() override { return SimpleAudioEngine::Instance()->GetEffectsVolume(); }
    float music_volume() override { return SimpleAudioEngine::Instance()->GetMusicVolume(); }
    void set_effects_volume(float v) override { SimpleAudioEngine::Instance()->SetEffectsVolume(v); }
    void set_music_volume(float v) override { SimpleAudioEngine::Instance()->SetMusicVolume(v); }
    // The looping wave sound is the display's one-shot alert here: nothing
    // keeps playing that could be stopped.
    void stop_wave_loop() override {}

    // Hands out the variable itself, so a write through the pointer changes org_fps directly.
    int* logic_fps() override { return &org_fps; }
    // The leading :: picks the global function; without it the method would call itself without
    // end.
    double ms_since_start() override { return ::ms_since_start(); }
    gfx::WCanvas* canvas() override { return g_screen.canvas ? g_screen.canvas() : nullptr; }
    bool opengl_canvas() override { return g_screen.opengl_canvas && g_screen.opengl_canvas(); }
    void use_opengl_canvas(bool on) override {
        if (g_screen.use_opengl_canvas) g_screen.use_opengl_canvas(on);
    }
    int game_mode() override { return g_screen.game_mode ? g_screen.game_mode() : 1; }
    bool fullscreen() override { return g_screen.fullscreen && g_screen.fullscreen(); }
    void toggle_fullscreen() override {
        if (g_screen.toggle_fullscreen) g_screen.toggle_fullscreen();
    }
    void recreate_canvas() override {
        if (g_screen.recreate_canvas) g_screen.recreate_canvas();
    }
    bool micro_client() override { return g_screen.micro_client && g_screen.micro_client(); }

    win32shell::chat_link* chat() override { return &the_chat_window(); }
};

// The input queue asks the OS layer whether a character is one the typing
// test typed.
class os_typing_test final : public in::typing_test {
public:
    // With no OS layer, no character counts as typed by the test.
    bool check_char(int character) override { return g_Os && g_Os->test_check_char(character); }
    void reset_chars() override {
        if (g_Os) g_Os->test_reset_chars();
    }
};

}  // namespace

// Replaces the whole table. To change one entry, copy get_shell_screen_hooks(), alter the copy and
// set it back, or the other entries are lost.
void set_shell_screen_hooks(const shell_screen_hooks& hooks) { g_screen = hooks; }
const shell_screen_hooks& get_shell_screen_hooks() { return g_screen; }

void install_shell_services() {
    // Static because their addresses are handed over below and must outlive this call. Calling
    // again registers the same two objects.
    static game_services services;
    static os_typing_test typing;
    win32shell::set_shell_services(&services);
    in::queues().set_typing_test(&typing);
}

}  // namespace game
