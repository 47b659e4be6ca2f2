#pragma once
// The world registry: every object a script places on the map lives in the one
// registry g_Group under an integer id and is steered by queued commands (a
// name and a name=value argument text). Objects are never deleted on request:
// they are released (marked), and release_garbage deletes a released object
// once no queued command names it and it is out of the draw order.
//
// Walks over all objects go in registration order. A walk is safe while the
// scripts it calls add, replace or release objects: objects added during it
// are not visited, replaced ones are skipped, and nothing is deleted before
// the frame's release_garbage.
//
// Main thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/misc/var.h"

class argument;

namespace gamengine::world {

class group;

class stuff {
public:
    stuff();
    stuff(const stuff&) = delete;
    stuff& operator=(const stuff&) = delete;
    virtual int init(const argument& args);
    virtual ~stuff();
    virtual void release();
    virtual var get_attr(int index);
    virtual void on_command(int hash, const argument& args);
    virtual void update();

    int id() const { return _id; }
    bool released() const { return _release_flag != 0; }
    // The handle scripts hold for this object (0 while it is not registered).
    std::int64_t handle() const { return handle_; }
    // Registration order: a later registration has a larger serial.
    std::uint64_t serial() const { return serial_; }
    // True for the scriptable objects (game::world::stuffobject and below).
    bool scriptable() const { return scriptable_; }

    int m_inDraw = 0;
    group* _group = nullptr;
    int _id = 0;
    int _command_amount = 0;
    std::uint8_t _release_flag = 0;

protected:
    bool scriptable_ = false;

private:
    friend class group;
    std::int64_t handle_ = 0;
    std::uint64_t serial_ = 0;  // registration order
};

class group {
public:
    group();
    virtual ~group();
    group(const group&) = delete;
    group& operator=(const group&) = delete;

    // Registers a newly constructed object under id (<= 0: an automatic id)
    // and runs its init; null when init failed (the object is then deleted).
    stuff* add(stuff* object, int id, const argument& args);
    int find_free_id() const;
    // The object under the id, or null when none or released.
    stuff* find_live(int id) const;
    // The object under the id, released or not (attribute reads).
    stuff* find(int id) const;
    // The object behind a script's handle, or null when the handle is stale,
    // forged or names a released object.
    stuff* find_live_handle(std::int64_t handle) const;
    void push_command(stuff* object, std::string_view name, std::string_view args);

    // One frame: update every live object, then run the commands queued
    // before this call.
    void execute_stuff_command();
    void defer_release(stuff* object);
    void release_deferred();
    void release_garbage();

    // Calls f with every registered object, released ones included, in
    // registration order; objects added during the walk are not visited.
    template <class F>
    void for_each(F&& f) {
        walk_guard guard(*this);
        const size_t n = order_.size();
        for (size_t i = 0; i < n; ++i)
            if (stuff* s = order_[i]) f(s);
    }

    size_t size() const { return map_.size(); }
    size_t pending_commands() const { return queue_.size(); }
    size_t release_list_size() const { return release_list_.size(); }
    int next_id() const { return next_id_; }

private:
    struct stuff_command {
        stuff* object;
        int id;
        std::string name;
        std::string args;
    };
    struct entry {
        stuff* object;
        size_t index;  // position in order_
    };
    struct walk_guard {
        explicit walk_guard(group& g) : g_(g) { ++g_.walking_; }
        ~walk_guard() { --g_.walking_; }
        group& g_;
    };
    void destroy(stuff* object);
    void compact();

    std::vector<stuff*> release_list_;
    std::unordered_map<int, entry> map_;
    std::vector<stuff*> order_;  // registration order; null where an object left
    size_t holes_ = 0;
    int next_id_ = 1;
    std::vector<stuff_command> queue_;
    std::vector<stuff_command> running_;  // the taken queue, reused frame to frame
    std::vector<stuff*> deferred_;
    std::uint64_t serial_ = 0;
    int walking_ = 0;
};

// The program's registry: built at start-up, deleted at exit.
extern group* g_Group;
// Makes g_Group (a new, empty one); deletes it, clearing the pointer first so
// that scripts told of the end find no registry. The start and stop steps
// write their own trace points around these and run the last
// release_garbage before delete_group.
void create_group();
void delete_group();

// The frame's steps, on g_Group (nothing while it does not exist).
void execute_stuff_command();
void defer_release(stuff* object);
void release_deferred();
void release_garbage();

}  // namespace gamengine::world
