// What the network, the sound module, the map and the world rely on of the
// shell and of the script bridge, call by call, through the real subsystems:
// the session key kept off the console and the logs, the connection's events
// reaching their script functions, missing sounds fetched only in on-demand
// mode, map and war-map loads holding the render rate, and the world's hover
// callbacks and pointer through the call bridge.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <string>

#include "download/download_service.h"
#include "engine/zek/game_utility.h"
#include "game/audio/audio_engine.h"
#include "game/map/gamemap.h"
#include "game/map/map_file.h"
#include "game/map/warmap.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/frame_rates.h"
#include "game/misc/logs.h"
#include "game/net/connection.h"
#include "game/net/encryption.h"
#include "game/python/app_host.h"
#include "game/python/pyaudio.h"
#include "game/world/stuff.h"
#include "game/world/stuffobject.h"
#include "tests/game/python/script_fixture.h"
#include "tests/support/openal_loopback.h"
#include "tools/map/map_writer.h"

namespace vell_test {
namespace {

namespace fs = std::filesystem;

// A listening socket on 127.0.0.1 that takes connections and never answers:
// a fetch against it stays under way until the service is closed.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

ALCdevice* open_loopback(std::vector<ALCint>& attributes) { return vell_test::open_openal_loopback(attributes); }

class SubsystemContract : public ScriptHost {
protected:
    static void SetUpTestSuite() {
        vell_test::use_openal_loopback_env();
    }
    void SetUp() override {
        ScriptHost::SetUp();
        fs::create_directories(dir_ / "init");
        write_script("gamenet", "calls = []\ndef handshake():\n    calls.append('handshake')\n"
                                "def net_error():\n    calls.append('net_error')\n");
        write_script("netlogin", "calls = []\ndef connect_outoftime():\n    calls.append('outoftime')\n");
        saved_ = {org_fps, cur_fps, render_fps};
    }
    void TearDown() override {
        download_close();
        set_download_enabled(false);
        download_set_url("");
        ScriptHost::TearDown();
        set_audio_device_opener(nullptr);
        org_fps = saved_[0], cur_fps = saved_[1], render_fps = saved_[2];
        reset_fps();
    }
    void write_public_key(unsigned bits) {
        EVP_PKEY* key = EVP_RSA_gen(bits);
        ASSERT_NE(key, nullptr);
        BIO* bio = BIO_new_file("init/pub.pem", "w");
        ASSERT_EQ(PEM_write_bio_PUBKEY(bio, key), 1);
        BIO_free(bio);
        EVP_PKEY_free(key);
    }
    std::array<int, 3> saved_{};
};

// The shell starts the link with init_encrypt and needs 1 to go on; the key
// it makes is seen by the server only, never by the console or the logs.
TEST_F(SubsystemContract, SessionKeyStaysOffTheConsoleAndTheLogs) {
    reset_memory_checkpoints();
    open_logs();
    EXPECT_EQ(gamengine::net::init_encrypt(), 0);  // no key file: the shell refuses to start
    write_public_key(512);
    EXPECT_EQ(gamengine::net::init_encrypt(), 0);  // too weak a key
    write_public_key(2048);
    testing::internal::CaptureStdout();
    ASSERT_EQ(gamengine::net::init_encrypt(), 1);
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(run("import pynet\nk = pynet.get_encrypt_rc4_key()"));
    const std::string console = testing::internal::GetCapturedStdout();
    close_logs();
    const std::string key(reinterpret_cast<const char*>(gamengine::net::session_key()),
                          gamengine::net::k_session_key_size);
    EXPECT_EQ(eval("len(k)"), "256");  // the scripts hand on the key encrypted for the server's 2048-bit key
    std::string logs;
    for (const auto& e : fs::directory_iterator(dir_ / "log")) logs += read_text(e.path());
    ASSERT_FALSE(logs.empty());
    for (size_t at = 0; at + 8 <= key.size(); at += 8) {
        const std::string piece = key.substr(at, 8);
        EXPECT_EQ(console.find(piece), std::string::npos) << "console shows part of the key";
        EXPECT_EQ(logs.find(piece), std::string::npos) << "a log holds part of the key";
    }
}

// The connection tells the scripts of its events by name through the call
// bridge, as the scripts' contract lists them; without a link the frame step
// calls nothing.
TEST_F(SubsystemContract, ConnectionEventsReachTheirScriptFunctions) {
    ASSERT_EQ(start(), 0);
    testing::internal::CaptureStdout();
    gamengine::net::process_server_cmd();
    EXPECT_EQ(eval("__import__('gamenet').calls + __import__('netlogin').calls"), "[]");
    gamengine::net::on_net_error();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(eval("__import__('gamenet').calls"), "['net_error']");
    EXPECT_FALSE(PyErr_Occurred());
    // A script side without the functions: the events are dropped quietly.
    write_script("gamenet", "calls = []\n");
    stop();
    ASSERT_EQ(start(), 0);
    testing::internal::CaptureStdout();
    gamengine::net::on_net_error();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(PyErr_Occurred());
}

// pyaudio asks the download service for a sound or tune it cannot open, and
// the service queues it only while on-demand download is on.
TEST_F(SubsystemContract, MissingSoundsAreFetchedOnlyInOnDemandMode) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    set_audio_device_opener(open_loopback);
    zek::get_game_packmanager()->set_root("data/");
    zek_dll::get_game_utility()->set_path("data/", "");
    reset_pyaudio_state();
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(run("import pyaudio\npyaudio.init_device()"));
    ASSERT_TRUE(SimpleAudioEngine::Instance()->is_open());
    download_set_url("127.0.0.1:" + std::to_string(server.port()) + "/velltest/full");
    download_init();

    // Off: the effect has no id to stop and nothing is queued.
    EXPECT_EQ(eval("pyaudio.play_wav('hit.wav', 0, 0, 0, 0.0, 0, 0) != 0"), "True");
    EXPECT_EQ(get_download_stats().waiting_paths, 0);
    EXPECT_EQ(eval("pyaudio.play_ogg(3, 0)"), "None");
    EXPECT_EQ(get_download_stats().waiting_paths, 0);

    // On: both are asked for under their paths.
    set_download_enabled(true);
    EXPECT_EQ(eval("pyaudio.play_wav('boom.wav', 0, 0, 0, 0.0, 0, 0) != 0"), "True");
    EXPECT_EQ(eval("pyaudio.play_ogg(4, 0)"), "None");
    EXPECT_EQ(get_download_stats().waiting_paths, 2);
    // The effect's id is the audio engine's hash of its path.
    EXPECT_EQ(eval("pyaudio.play_wav('boom.wav', 0, 0, 0, 0.0, 0, 0)"),
              std::to_string(static_cast<int>(hash_name_nocase("sound/boom.wav"))));
    EXPECT_EQ(get_download_stats().waiting_paths, 2);  // one fetch per path
    download_close();
    EXPECT_EQ(get_download_stats().waiting_paths, 0);
    end_gamepy();  // ends the sound engine with the script side
    EXPECT_FALSE(SimpleAudioEngine::Instance()->is_open());
    finalize_interpreter();
}

// A map or war-map load stalls the frame: each sets the render rate to the
// target rate and restarts its window, so the stall shows nowhere.
TEST_F(SubsystemContract, MapAndWarMapLoadsHoldTheRenderRate) {
    maptool::map_source_data m;
    m.width = 640;
    m.height = 480;
    maptool::fill_blocks(m, [](int, int) { return 0; });
    const std::vector<std::uint8_t> map_bytes = maptool::write_map(m);
    game::map::set_file_opener([=](const std::string& path, bool) -> std::unique_ptr<game::map::map_source> {
        if (path.find("1001.map") != std::string::npos) return game::map::memory_source(map_bytes);
        return nullptr;
    });
    game::map::g_map = new game::map::gamemap;
    game::map::g_map->set_screen_size(640, 480);
    game::map::warmap war(640, 480);
    game::map::g_WarMap = &war;
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(run("import pymap, pyapp"));
    struct row {
        const char* call;
    };
    for (const row& r : {row{"pymap.load_map(1001)"}, row{"pymap.load_mapex(1001, 640, 480)"},
                         row{"pyapp.create_war_map(0, 7)"}}) {
        SCOPED_TRACE(r.call);
        set_fps(50);
        render_fps = 11;
        pacing().frames_last_second = 11;
        pacing().hold_start = 0;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(run(r.call));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(render_fps, 50);
        EXPECT_EQ(pacing().frames_last_second, 50);
        EXPECT_GT(pacing().hold_start, 0);
    }
    EXPECT_EQ(war.id(), 7);
    stop();
    game::map::g_WarMap = nullptr;
    delete game::map::g_map;
    game::map::g_map = nullptr;
    game::map::set_file_opener({});
}

// The world reaches script objects only through the call bridge: the hover
// change tells the object left "on_mouse_leave" with no arguments, and the
// hovered pointer is cleared when its object goes.
TEST_F(SubsystemContract, HoverCallbacksAndTheHoveredPointer) {
    write_script("objs", "log = []\nclass O:\n    def __init__(self, n): self.n = n\n"
                         "    def on_mouse_leave(self, *a): log.append((self.n, 'leave') + a)\n"
                         "    def on_mouse_enter(self, *a): log.append((self.n, 'enter') + a)\n");
    ASSERT_EQ(start(), 0);
    gamengine::world::create_group();
    ASSERT_TRUE(run("import pyworld, objs\n"
                    "a = pyworld.create_stuff('stuffobject', 'X=1 Y=1', objs.O('a'))\n"
                    "b = pyworld.create_stuff('stuffobject', 'X=2 Y=2', objs.O('b'))\n"));
    auto* a = static_cast<game::world::stuffobject*>(gamengine::world::g_Group->find(std::stoi(eval("a[1]"))));
    auto* b = static_cast<game::world::stuffobject*>(gamengine::world::g_Group->find(std::stoi(eval("b[1]"))));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    game::world::hover_object(a);
    EXPECT_EQ(game::world::hovered_object(), a);
    game::world::hover_object(b);
    EXPECT_EQ(game::world::hovered_object(), b);
    EXPECT_NE(eval("objs.log").find("('a', 'leave')"), std::string::npos) << eval("objs.log");
    // b goes: nothing may point at it after the frame's deletion.
    ASSERT_TRUE(run("pyworld.release_stuff(b[1], 'gone')"));
    gamengine::world::release_deferred();
    gamengine::world::release_garbage();
    EXPECT_EQ(gamengine::world::g_Group->find(std::stoi(eval("b[1]"))), nullptr);
    EXPECT_EQ(game::world::hovered_object(), nullptr);
    game::world::hover_object(nullptr);
    gamengine::world::delete_group();
}

}  // namespace
}  // namespace vell_test
