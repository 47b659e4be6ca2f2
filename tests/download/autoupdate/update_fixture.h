#pragma once
// What the update engine's tests share: the stand-in update server started on
// 127.0.0.1 with an ephemeral port, an old installation built with the pack
// library's own writer inside a scratch folder (made the current folder, as
// the program folder is), and a run of the engine to its end.
#include "download/autoupdate/autoupdate.h"
#include "download/autoupdate/http.h"
#include "tests/download/autoupdate/update_server.h"
#include "engine/zek/file/file.h"
#include "engine/zek/stowlib/zek_utility.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace update_test {

namespace fs = std::filesystem;

// The utility object linked into the test program.
inline zek_dll::zek_utility* utility() {
    static zek_dll::zek_utility* zu = [] {
        zek_dll::zek_utility* u = get_stowlib();
        u->set_path("data\\", true, "log", "");
        return u;
    }();
    return zu;
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    vell_test::write_text(p, bytes);
}

inline std::string read_file(const fs::path& p) {
    return fs::exists(p) ? vell_test::read_text(p) : std::string("<missing>");
}

// A tree of files under relative paths with backslashes, like the lists.
using tree = std::map<std::string, std::string>;

inline fs::path native(const fs::path& root, const std::string& rel) {
    std::string r = rel;
    for (char& c : r)
        if (c == '\\') c = '/';
    return root / r;
}

inline void write_tree(const fs::path& root, const tree& t) {
    for (const auto& [rel, bytes] : t) write_file(native(root, rel), bytes);
}

// Every file below a folder, relative with backslashes, with its bytes.
inline tree read_tree(const fs::path& root) {
    tree t;
    if (!fs::exists(root)) return t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), root).string();
        for (char& c : rel)
            if (c == '/') c = '\\';
        t[rel] = vell_test::read_text(e.path());
    }
    return t;
}

// The version file: the engine reads token 2 (main version) and token 6 (the
// stamp) after the first line; the ini reader sees key "version" of
// "Setting" (the line of tokens is one it skips).
inline std::string version_file(int main, const std::string& sub) {
    return "[Setting]\r\nmain_version " + std::to_string(main) + " .\r\nversion = " + sub + "\r\n";
}

inline const std::vector<std::string>& pack_folders() {
    static const std::vector<std::string> f = {"addon", "guisource", "magic", "scene", "script",
                                               "shape", "skin",      "sound", "music"};
    return f;
}

// Writes the members of each pack (paths "pack\member") into data/<pack>
// through the utility, every one of the nine packs existing afterwards.
inline void build_packs(const fs::path& install, const tree& members) {
    zek_dll::zek_utility* zu = utility();
    const fs::path staging = install / "staging";
    write_tree(staging, members);
    fs::create_directories(install / "data");
    for (const std::string& pack : pack_folders()) {
        std::vector<std::string> names;
        for (const auto& [rel, bytes] : members)
            if (rel.rfind(pack + "\\", 0) == 0) names.push_back(rel);
        std::vector<const char*> p;
        for (auto& n : names) p.push_back(n.c_str());
        int count = 0;
        ASSERT_TRUE(zu->pack_insert_files(pack.c_str(), p.data(), static_cast<int>(p.size()), "staging\\", &count))
            << pack;
    }
    fs::remove_all(staging);
    zu->close();
}

// What a pack holds, read back through the pack library.
inline std::string pack_member(const std::string& pack, const std::string& member) {
    zek_dll::zek_utility* zu = utility();
    zek::file* f = zu->open_file(pack.c_str(), member.c_str(), false);
    if (!f) return "<missing>";
    f->retain();
    std::string s(f->get_sizefile(), '\0');
    f->seek(0, 0);
    s.resize(f->read(s.data(), static_cast<uint32_t>(s.size())));
    f->release();
    return s;
}

// A scratch folder holding "install" (the current folder while the test
// runs), "server" (the new version's tree), and "outside" (must stay as it is).
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        install_ = scratch_.path() / "install";
        server_tree_ = scratch_.path() / "server";
        outside_ = scratch_.path() / "outside";
        fs::create_directories(install_);
        fs::create_directories(server_tree_);
        write_file(outside_ / "keep.txt", "outside");
        fs::current_path(install_);
    }
    void TearDown() override {
        utility()->close();
        fs::current_path(old_cwd_);
    }

    autoupdate::autoupdate_param param_for(const update_server& srv) const {
        autoupdate::autoupdate_param p;
        p.log = true;
        p.path = "http_ftp_update";
        p.servers = {srv.host()};
        p.cdn = srv.url("/first");
        p.builtin.lan = srv.url("/http_ftp_update");
        p.builtin.myip_host = srv.url("");
        p.stall_seconds = 2;
        autoupdate::set_game_pack_lists(p);
        return p;
    }

    struct run_result {
        bool ok = false;
        autoupdate::autoupdate_status status;
        std::string error;
        std::string log;
        std::vector<int> waits;  // steps at which the go-ahead was given
    };

    // Runs an engine to its end, giving the go-ahead at every wait.
    run_result run(const autoupdate::autoupdate_param& p) {
        auto* engine = new autoupdate::autoupdate_class(utility());
        run_result r = drive(*engine, p);
        autoupdate::end_autoupdate(engine);
        utility()->close();
        return r;
    }

    // Begins the engine's run and waits for its end, giving the go-ahead at
    // every wait; the engine is left to its owner to end.
    static run_result drive(autoupdate::autoupdate_class& engine_ref, const autoupdate::autoupdate_param& p) {
        autoupdate::autoupdate_class* engine = &engine_ref;
        run_result r;
        autoupdate::begin_autoupdate(*engine, p);
        const auto t0 = std::chrono::steady_clock::now();
        while (!engine->run_ended() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(120)) {
            const int st = engine->copy_status().status;
            if (st == 1 || st == 13) {
                if (r.waits.empty() || r.waits.back() != st) r.waits.push_back(st);
                engine->set_download_cmd();  // again on every look: each wait clears it first
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.status = engine->copy_status();
        r.ok = engine->run_ended() && !r.status.m_error;
        if (r.status.m_error) r.error = engine->error_text();
        r.log = engine->log().captured();
        return r;
    }

    vell_test::ScratchDir scratch_;
    fs::path old_cwd_, install_, server_tree_, outside_;
};

}  // namespace update_test
