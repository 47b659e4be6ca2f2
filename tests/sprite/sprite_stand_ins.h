/*
 * Keeps the fake services in function-local statics, so the hooks can be plain function pointers
 * that need no object. An Environment clears all of that state, sets the tick and installs the
 * hooks; its destructor takes the hooks out but leaves the recorded state in place until the next
 * Environment clears it. Between the two, a test fills files and size tables, drives the cache,
 * then reads back events, read counts and posted downloads. The state is shared by the whole
 * process, so two Environments must not overlap.
 */
#pragma once
// Stand-ins shared by the cache tests: game files in memory, a tick the test
// moves, a download service that records requests and completes them on
// demand, and size tables.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/sprite/sprite_hooks.h"

namespace sprite_test {

struct Files {
    static std::map<std::string, std::vector<uint8_t>>& all() {
        static std::map<std::string, std::vector<uint8_t>> m;
        return m;
    }
    static std::map<std::string, int>& reads() {
        static std::map<std::string, int> m;
        return m;
    }
    static bool reader(const char* path, std::vector<uint8_t>* out) {
        // Counts the attempt before the lookup, so a failed open is counted as well.
        ++reads()[path];
        auto it = all().find(path);
        if (it == all().end()) return false;
        *out = it->second;
        return true;
    }
};

// A zgp file of the given header numbers with a few body bytes.
inline std::vector<uint8_t> zgp_bytes(int dirs, int frames, int w, int h, int kx = 0, int ky = 0,
                                      const char* magic = "GZ") {
    // The layout is 6 lead bytes, six 16-bit numbers, 4 more bytes and 8 body bytes, 30 in all.
    // FakeSet::Load relies on this size and on the numbers starting at offset 6.
    std::vector<uint8_t> b = {uint8_t(magic[0]), uint8_t(magic[1]), 0, 0, 16, 0};
    for (int v : {dirs, frames, w, h, kx, ky}) {
        // Low byte first: 300 is stored as 0x2C, 0x01.
        b.push_back(uint8_t(v & 0xFF));
        b.push_back(uint8_t((v >> 8) & 0xFF));
    }
    b.insert(b.end(), {1, 0, 0, 0});
    b.insert(b.end(), 8, 0xAB);
    return b;
}

struct Downloads {
    struct Request {
        std::string path;
        sprite::download_handler handler;
    };
    static std::vector<Request>& pending() {
        static std::vector<Request> v;
        return v;
    }
    // A full log of the paths asked for. Completing a request shrinks pending() but not this list.
    static std::vector<std::string>& posted() {
        static std::vector<std::string> v;
        return v;
    }
    static void post(const char* path, sprite::download_handler handler) {
        posted().push_back(path);
        pending().push_back({path, std::move(handler)});
    }
    // Completes every pending request of the path with the result.
    static int complete(const std::string& path, int result) {
        int n = 0;
        // The list is taken out before a handler runs, because a handler may post again. Such a
        // request lands in the fresh pending() and waits for a later call instead of growing the
        // vector under the loop.
        auto list = std::move(pending());
        pending().clear();
        for (auto& r : list) {
            if (r.path == path) {
                r.handler(result, r.path.c_str());
                ++n;
            } else {
                pending().push_back(std::move(r));
            }
        }
        return n;
    }
};

struct Tables {
    static std::map<std::string, sprite::zgp_info>& zgp() {
        static std::map<std::string, sprite::zgp_info> m;
        return m;
    }
    static std::map<std::string, sprite::jpg_info>& jpg() {
        static std::map<std::string, sprite::jpg_info> m;
        return m;
    }
    static const sprite::zgp_info* find_zgp(const char* path) {
        auto it = zgp().find(path);
        // Map elements do not move, so the pointer holds until the entry is erased or the table
        // cleared.
        return it == zgp().end() ? nullptr : &it->second;
    }
    static const sprite::jpg_info* find_jpg(const char* path) {
        auto it = jpg().find(path);
        return it == jpg().end() ? nullptr : &it->second;
    }
};

struct Clock {
    static uint32_t& now() {
        static uint32_t t = 0;
        return t;
    }
    static uint32_t tick() { return now(); }
};

struct Events {
    static std::vector<std::string>& list() {
        static std::vector<std::string> v;
        return v;
    }
    static void sprite_loaded(const char* p) { list().push_back(std::string("sprite:") + p); }
    static void graph_loaded(const char* p) { list().push_back(std::string("graph:") + p); }
    static void unreadable(bool listed, const char* p) {
        list().push_back(std::string(listed ? "unreadable-listed:" : "unreadable:") + p);
    }
    static void assertion(const char* expr, const char*, int, const char* msg, const char*) {
        list().push_back(std::string("assert:") + expr + "|" + msg);
    }
    static int count(const std::string& prefix) {
        int n = 0;
        // A match counts at position 0 only, so "unreadable:" does not pick up
        // "unreadable-listed:" events.
        for (const auto& e : list())
            if (e.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

// Installs every stand-in for one test and removes them again.
struct Environment {
    explicit Environment(bool micro_client) {
        Files::all().clear();
        Files::reads().clear();
        Downloads::pending().clear();
        Downloads::posted().clear();
        Tables::zgp().clear();
        Tables::jpg().clear();
        Events::list().clear();
        Clock::now() = 1000;
        gfx::set_data_file_reader(&Files::reader);
        gfx::set_assert_sink(&Events::assertion);
        sprite::resource_hooks h;
        h.tick_ms = &Clock::tick;
        h.on_sprite_loaded = &Events::sprite_loaded;
        h.on_graph_loaded = &Events::graph_loaded;
        h.report_unreadable_file = &Events::unreadable;
        h.trace = [](const char*, int, const char*) {};
        // Outside the micro client these three hooks keep their defaults, so nothing is posted to
        // Downloads or looked up in Tables.
        if (micro_client) {
            h.post_resource_download = &Downloads::post;
            h.find_zgp_info = &Tables::find_zgp;
            h.find_jpg_info = &Tables::find_jpg;
        }
        sprite::set_resource_hooks(h);
    }
    ~Environment() {
        sprite::set_resource_hooks({});
        gfx::set_data_file_reader(nullptr);
        gfx::set_assert_sink(nullptr);
    }
};

}  // namespace sprite_test
