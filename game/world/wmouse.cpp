/*
 * Draws the game's own pointer with an optional sprite or picture attached to it, and turns raw
 * button bits into press and release states. The set_ methods choose what is shown, and draw
 * advances the cursor animation and puts the attachment on top. A file that is still loading is
 * skipped until loaded_set accepts it, and nothing, attachment included, is drawn without a loaded
 * cursor set.
 */
#include "game/world/wmouse.h"

#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/wsprite.h"
#include "game/misc/logs.h"
#include "game/misc/trace_time.h"

namespace game::world {

namespace {

wmouse* g_world_mouse = nullptr;

// A set that can be drawn: loaded, and not the placeholder of a file that
// is still on its way.
sprite::WSpriteChar* loaded_set(const sprite::SpriteNodeRef& ref) {
    if (!ref) return nullptr;
    sprite::WSpriteCharNode* node = ref.get();
    if (node->IsDefault() || node->load_result != 0) return nullptr;
    sprite::WSpriteChar* set = node->Char();
    return set != nullptr && set->IsValid() ? set : nullptr;
}

// A button held over two updates and then let go gives pressed, held, released, up. Pressed and
// released last a single update, so update_buttons should run once per frame or readers miss them.
int next_state(int state, bool down) {
    if (down) return state == k_button_up ? k_button_pressed : k_button_held;
    return state == k_button_held || state == k_button_pressed ? k_button_released : k_button_up;
}

}  // namespace

wmouse* world_mouse() { return g_world_mouse; }
void set_world_mouse(wmouse* mouse) { g_world_mouse = mouse; }

void wmouse::set_cursor(const char* name) {
    if (name == nullptr || *name == '\0') {
        // cursor_ is kept on purpose of drawing: draw needs a loaded set even when the cursor is
        // hidden, and can so still show an attachment.
        cursor_hidden_ = 1;
        no_cursor_wanted_ = 1;
        return;
    }
    sprite::WSpriteCharNode* node = sprite::GetSpriteNode(false, name, true);
    if (node == nullptr) {
        assert_report("", "0", "world\\wmouse.cpp", 49, "node");
        return;
    }
    cursor_.Assign(node);
    elapsed_ = 0;
    cursor_frame_ = 0;
    last_x_ = -10000;
    cursor_hidden_ = 0;
    no_cursor_wanted_ = 0;
}

// While a chosen cursor is still loading this is false, so the user keeps the system pointer.
// After set_cursor with no name it is true, and neither pointer shows.
bool wmouse::hides_system_pointer() const {
    if (no_cursor_wanted_) return true;
    return !cursor_hidden_ && loaded_set(cursor_) != nullptr;
}

// Gives back the picture taken with get_graph and the sprite reference. Both setters call it
// first, so at most one kind of attachment exists at a time.
void wmouse::drop_attachment() {
    if (attached_picture_ != nullptr) sprite::release_graph(attached_picture_);
    attached_picture_ = nullptr;
    attached_sprite_.Release();
}

void wmouse::set_attach(const char* name, int mode) {
    drop_attachment();
    attach_mode_ = mode;
    // Hidden until the new sprite is found, so an empty name or a failed lookup leaves nothing
    // attached.
    attach_hidden_ = 1;
    if (name == nullptr || *name == '\0') return;
    sprite::WSpriteCharNode* node = sprite::GetSpriteNode(false, name, true);
    if (node == nullptr) return;
    attached_sprite_.Assign(node);
    elapsed_ = 0;
    last_x_ = -10000;
    attached_frame_ = 0;
    attach_hidden_ = 0;
}

void wmouse::set_attach_image(const char* folder, const char* name, int mode) {
    drop_attachment();
    attach_mode_ = mode;
    attach_hidden_ = 1;
    if (folder == nullptr || *folder == '\0') return;
    attached_picture_ = sprite::get_graph(name != nullptr ? name : "", folder);
    if (attached_picture_ != nullptr) attach_hidden_ = 0;
    attached_frame_ = 0;
}

void wmouse::update_buttons(int buttons) {
    // Bit 0 is the left button and bit 1 the right, so a value of 3 means both are down.
    left_ = next_state(left_, (buttons & 1) != 0);
    right_ = next_state(right_, (buttons & 2) != 0);
}

void wmouse::draw(int x, int y, gfx::WCanvas* canvas) {
    sprite::WSpriteChar* cursor = loaded_set(cursor_);
    if (cursor == nullptr || canvas == nullptr) return;
    last_x_ = x;
    last_y_ = y;
    if (!cursor_hidden_) {
        // The small margin keeps rounding in the summed float from delaying a step by one draw.
        // With frame_time_ 5 and a scale of 1, each cursor frame stays for 5 draws.
        if (elapsed_ > static_cast<float>(frame_time_) - 0.001f) {
            elapsed_ = 0;
            const int frames = cursor_->frames();
            cursor_frame_ = frames > 0 ? (cursor_frame_ + 1) % frames : 0;
        }
        elapsed_ += get_fps_scale();
        if (sprite::WSprite* frame = cursor->GetSprite(cursor_frame_, 0)) {
            canvas->SetDrawPos(x, y);
            canvas->Draw(frame, 1);
        }
    }
    if (attach_hidden_) return;
    if (sprite::WSpriteChar* attached = loaded_set(attached_sprite_)) {
        const int count = attached->frame_count();
        // A frame number outside the attached set falls back to frame 0.
        const int index = attached_frame_ >= 0 && attached_frame_ < count ? attached_frame_ : 0;
        if (sprite::WSprite* frame = attached->GetFrameSprite(index)) {
            // Mode 2 centres the attachment on the pointer: a 40 wide frame at x 100 starts at 80.
            // In other modes the draw position is the pointer itself.
            if (attach_mode_ == 2)
                canvas->SetDrawPos(x - frame->GetW() / 2, y - frame->GetH() / 2);
            else
                canvas->SetDrawPos(x, y);
            canvas->Draw(frame, 1);
        }
    } else if (attached_picture_ != nullptr) {
        if (attach_mode_ == 2)
            canvas->SetDrawPos(x - attached_picture_->GetW() / 2, y - attached_picture_->GetH() / 2);
        else
            canvas->SetDrawPos(x, y);
        canvas->Draw(attached_picture_, 0);
    }
}

void wmouse::release() {
    drop_attachment();
    cursor_.Release();
}

}  // namespace game::world
