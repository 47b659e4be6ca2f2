#pragma once
// The one registry of live engine objects that scripts may hold.
//
// Scripts never get an address: an engine object that crosses into a script
// is registered here and travels as a 64-bit handle (a script integer, "l").
// Every handle that comes back from a script is looked up before use; a
// handle that was never given out, whose object is gone, that belongs to an
// earlier interpreter (the registry is emptied when the script side is torn
// down) or that names an object of another kind is refused, never
// dereferenced. A handle is the slot index in the low 32 bits and the slot's
// generation (1..2^31-1, raised each time the slot is freed) above them, so
// it is never 0 and a freed slot's old handles stay stale when it is reused.
//
// Main thread only, like everything the scripts reach.
#include <cstdint>
#include <vector>

namespace gamepy {

using handle = std::int64_t;

// What an engine object is; each module that hands objects to scripts owns
// its kinds. 0 is no kind and matches nothing.
enum class object_kind : std::uint16_t {
    none = 0,
    root_panel = 1,  // the root panels of the widget toolkit
    widget = 2,
    world_object = 3,
    map = 4,
    connection = 5,
    script_object = 6,  // a script object lent to the engine for one call
    pto_entry = 7,  // an entry of a loaded protocol file (pyrpc), void after closepto
    rpc_body = 8,   // a received body, live only during the callback that got it
    test = 0xFFFF,
};

class handle_registry {
public:
    // Registers a live object; the same object may be registered once only
    // (a second add gives a second handle, so owners keep theirs).
    handle add(void* object, object_kind kind);
    // Forgets the object behind the handle; false when the handle is not live.
    bool remove(handle h);
    // The object, or null when the handle is not live or of another kind.
    void* find(handle h, object_kind kind) const;
    template <class T>
    T* find_as(handle h, object_kind kind) const {
        return static_cast<T*>(find(h, kind));
    }
    bool live(handle h) const;
    // Every handle given out so far becomes stale.
    void clear();
    std::size_t size() const { return live_count_; }

private:
    struct slot {
        void* object = nullptr;
        std::uint32_t generation = 1;
        object_kind kind = object_kind::none;
    };
    const slot* live_slot(handle h) const;

    std::vector<slot> slots_;
    std::vector<std::uint32_t> free_;
    std::size_t live_count_ = 0;
};

// The program's registry.
handle_registry& engine_handles();

}  // namespace gamepy
