#include "game/world/stuff.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/python/handles.h"
#include "game/world/stuff_counts.h"

namespace gamengine::world {

group* g_Group = nullptr;

namespace {
constexpr const char* k_stuff_source = "world\\stuff.cpp";
constexpr const char* k_group_source = "world\\group.cpp";
}  // namespace

stuff::stuff() { game::world::stuff_counts().up(); }

int stuff::init(const argument&) { return 0; }

stuff::~stuff() {
    game::world::stuff_counts().down();
    if (handle_ != 0) gamepy::engine_handles().remove(handle_);
    if (_group != nullptr) assert_report("", "0", k_stuff_source, 47, "_group == 0");
    if (!_release_flag) assert_report("", "0", k_stuff_source, 48, "_release_flag");
    if (m_inDraw) {
        char id[16], code[16];
        std::snprintf(id, sizeof id, "%d", _id);
        std::snprintf(code, sizeof code, "%d", m_inDraw);
        assert_report(id, code, k_stuff_source, 51, "!m_inDraw");
    }
}

void stuff::release() { _release_flag = 1; }

var stuff::get_attr(int index) { return index == 0 ? var::from_int(_id) : var{}; }

void stuff::on_command(int hash, const argument&) {
    if (hash == 0) release();
}

void stuff::update() {}

group::group() = default;

group::~group() {
    walk_guard guard(*this);
    // Everything still registered is told it goes; then all of it is deleted,
    // whatever commands still name it (they are dropped unrun).
    for (size_t i = 0; i < order_.size(); ++i)
        if (stuff* s = order_[i]) s->release();
    for (size_t i = 0; i < order_.size(); ++i)
        if (stuff* s = std::exchange(order_[i], nullptr)) destroy(s);
    for (size_t i = 0; i < release_list_.size(); ++i) destroy(release_list_[i]);
    release_list_.clear();
    map_.clear();
    queue_.clear();
    running_.clear();
    deferred_.clear();
}

int group::find_free_id() const {
    int id = next_id_;
    while (map_.count(id) != 0) ++id;
    return id;
}

stuff* group::add(stuff* object, int id, const argument& args) {
    if (object == nullptr) return nullptr;
    object->_group = this;
    if (id <= 0) {
        id = find_free_id();
        if (id >= 1000) {
            next_id_ = 1;
            id = find_free_id();
        }
        next_id_ = id;
    }
    object->_id = id;
    if (object->init(args) != 0) {
        object->_group = nullptr;
        object->_release_flag = 1;
        delete object;
        return nullptr;
    }
    object->serial_ = ++serial_;
    object->handle_ = gamepy::engine_handles().add(object, gamepy::object_kind::world_object);

    // The new object takes the id before the old one is told: a script that
    // creates under the same id again from on_release replaces the new one
    // the ordinary way instead of meeting a half-replaced entry.
    stuff* old = nullptr;
    if (auto it = map_.find(id); it != map_.end()) {
        old = it->second.object;
        order_[it->second.index] = nullptr;
        ++holes_;
        release_list_.push_back(old);
        it->second = entry{object, order_.size()};
    } else {
        map_.emplace(id, entry{object, order_.size()});
    }
    order_.push_back(object);
    if (old != nullptr) old->release();
    return object;
}

stuff* group::find(int id) const {
    const auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second.object;
}

stuff* group::find_live(int id) const {
    stuff* s = find(id);
    return s != nullptr && !s->released() ? s : nullptr;
}

stuff* group::find_live_handle(std::int64_t handle) const {
    auto* s = gamepy::engine_handles().find_as<stuff>(handle, gamepy::object_kind::world_object);
    return s != nullptr && s->_group == this && !s->released() ? s : nullptr;
}

void group::push_command(stuff* object, std::string_view name, std::string_view args) {
    if (object == nullptr) return;
    if (object->_command_amount < 0 || object->_command_amount >= 10000)
        assert_report("", "0", k_group_source, 164, "obj->_command_amount >= 0 && obj->_command_amount < 10000");
    ++object->_command_amount;
    queue_.push_back(stuff_command{object, object->_id, std::string(name), std::string(args)});
}

void group::execute_stuff_command() {
    if (walking_ != 0) return;  // a script inside the frame's step asked for the step again
    // The queue is taken whole before anything runs: commands queued by the
    // updates, by the commands or by their script callbacks wait for the
    // next frame. A record's count keeps its object alive until it is done.
    running_.clear();
    running_.swap(queue_);
    walk_guard guard(*this);
    // Objects registered by an update wait for the next frame; objects
    // released by an earlier one in this walk get no update.
    const size_t n = order_.size();
    for (size_t i = 0; i < n; ++i) {
        stuff* s = order_[i];
        if (s != nullptr && !s->released()) s->update();
    }
    for (stuff_command& c : running_) {
        stuff* live = find(c.id);
        if (live == c.object && !live->released()) {
            const argument args(c.args);
            live->on_command(hash_string(c.name), args);
        }
        --c.object->_command_amount;
    }
    running_.clear();
}

void group::defer_release(stuff* object) {
    if (object != nullptr) deferred_.push_back(object);
}

void group::release_deferred() {
    std::vector<stuff*> list;
    list.swap(deferred_);
    for (stuff* s : list) s->release();
}

void group::destroy(stuff* object) {
    object->_group = nullptr;
    delete object;
}

void group::release_garbage() {
    if (walking_ != 0) return;  // never delete under a walk
    {
        walk_guard guard(*this);
        const auto deletable = [this](const stuff* s) {
            return s->released() && s->_command_amount == 0 && s->m_inDraw == 0 &&
                   std::find(deferred_.begin(), deferred_.end(), s) == deferred_.end();
        };
        // A destructor drops the script object, whose clean-up may register
        // or release objects: those appear past the walk's end or wait for
        // the next frame.
        const size_t n = order_.size();
        for (size_t i = 0; i < n; ++i) {
            stuff* s = order_[i];
            if (s == nullptr || !deletable(s)) continue;
            map_.erase(s->_id);
            order_[i] = nullptr;
            ++holes_;
            destroy(s);
        }
        std::vector<stuff*> list;
        list.swap(release_list_);
        for (stuff* s : list) {
            if (deletable(s))
                destroy(s);
            else
                release_list_.push_back(s);
        }
    }
    compact();
}

void group::compact() {
    if (holes_ == 0 || walking_ != 0) return;
    size_t out = 0;
    for (stuff* s : order_) {
        if (s == nullptr) continue;
        map_[s->_id].index = out;
        order_[out++] = s;
    }
    order_.resize(out);
    holes_ = 0;
}

void create_group() {
    delete_group();
    g_Group = new group();
}

void delete_group() {
    if (g_Group == nullptr) return;
    // Scripts told of the end from here find no registry.
    group* g = std::exchange(g_Group, nullptr);
    delete g;
}

void execute_stuff_command() {
    if (g_Group) g_Group->execute_stuff_command();
}
void defer_release(stuff* object) {
    if (g_Group) g_Group->defer_release(object);
}
void release_deferred() {
    if (g_Group) g_Group->release_deferred();
}
void release_garbage() {
    if (g_Group) g_Group->release_garbage();
}

}  // namespace gamengine::world
