// The server link end to end through the embedded interpreter, against the
// stand-in game server (sample/server/game_server.py on 127.0.0.1): the
// login exchange in clear carrying the session key, RC4 both ways after
// c_cryptored, round trips of every field type, and the framing cases; and
// protocol files as pyrpc.loadpto takes them.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "game/net/connection.h"
#include "game/net/encryption.h"
#include "game/python/pyrpc.h"
#include "tests/game/net/pto_builder.h"
#include "tests/game/python/script_fixture.h"
#include "tests/support/sample_server.h"

namespace {

namespace gn = gamengine::net;
const std::string k_source = VELL_SOURCE_DIR;

using vell_test::stand_in_server;

const char* k_client = R"(
import pyrpc, pynet
ids, names = pyrpc.loadpto("sample.pto", "proto")
E = {n: ids[i] for n, i in names.items()}
ID = {"login_version": 0xA074D3AD, "login_version_ok": 0x1001, "chat": 0x2001, "chat_msg": 0x2002,
      "echo": 0x3001, "echo_back": 0x3002, "burst": 0x4001, "blob": 0x4002}
NAME = {v: k for k, v in ID.items()}
got = []
lengths = []
kept_body = None
crypt = 1
def on_frame(cmd, body, length):
    global kept_body
    kept_body = body
    name = NAME[cmd]
    lengths.append(length)
    got.append((name, pyrpc.decode(E[name], body, length)))
    if name == "login_version_ok" and crypt:
        pynet.c_cryptored("")
pyrpc.setcallback(on_frame)
def send(name, value):
    return pyrpc.remotecall(ID[name], E[name], value)
)";

const char* k_gamenet = R"(
import pynet
shakes = 0
errors = 0
def handshake():
    global shakes
    shakes += 1
    import client
    client.send("login_version", {"version": 7, "key": pynet.get_encrypt_rc4_key()})
def net_error():
    global errors
    errors += 1
)";

class Session : public vell_test::ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        std::filesystem::create_directories(dir_ / "init");
        write_public_key();
        ASSERT_EQ(gn::init_encrypt(), 1);
        write_script("client", k_client);
        write_script("gamenet", k_gamenet);
        write_script("netlogin", "timeouts = 0\ndef connect_outoftime():\n    global timeouts\n    timeouts += 1\n");
        ASSERT_TRUE(vell_test::write_sample_pto(k_source, (dir_ / "sample.pto").string()));
        write_pack("proto", {{"sample.pto", vell_test::read_text(dir_ / "sample.pto")}});
        ASSERT_TRUE(server_.start(k_source));
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(run("import client, pynet, pyrpc, gamenet"));
    }
    void TearDown() override {
        gn::net_close();
        ScriptHost::TearDown();
    }
    void write_public_key() { ASSERT_TRUE(vell_test::write_sample_public_key(k_source, "init/pub.pem")); }
    void connect() { ASSERT_TRUE(run("pynet.connect('127.0.0.1', " + std::to_string(server_.port) + ")")); }
    // Steps the frame loop until the script expression holds (or 5 s pass).
    bool pump_until(const std::string& expression) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            gn::process_server_cmd();
            if (eval(expression) == "True") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void login() {
        connect();
        ASSERT_TRUE(pump_until("len(client.got) >= 1"));
        ASSERT_EQ(eval("client.got[0]"), "('login_version_ok', {'result': 1, 'motd': b'welcome v7'})");
        run("client.got.clear(); client.lengths.clear()");
    }
    stand_in_server server_;
};

TEST_F(Session, LoginInClearThenRc4BothWaysAndEveryFieldType) {
    login();
    EXPECT_EQ(eval("gamenet.shakes"), "1");
    EXPECT_EQ(eval("pynet.is_connected(), pynet.get_status(), pynet.get_intra_ip()"), "(1, 0, '127.0.0.1')");
    EXPECT_EQ(eval("len(pynet.get_mac_addr())"), "12");
    // The server only understands this if our send stream and its receive
    // stream agree, and we only read its answer if the reverse holds too.
    const std::string value =
        "{'n': -129, 'f': 0.5, 's': b'\\x00bytes\\xff', 'nums': [1, 300, 70000, 2.25, -5], "
        "'items': [{'name': b'a', 'score': 3}, {'name': b'', 'score': 32768}], 'inner': {'tags': [b'x', b'yz']}, "
        "'ignored': 1}";
    ASSERT_EQ(eval("client.send('echo', " + value + ")"), "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 1"));
    EXPECT_EQ(eval("client.got[0]"),
              "('echo_back', {'n': -129, 'f': 0.5, 's': b'\\x00bytes\\xff', 'nums': [1, 300, 70000, 2.25, -5], "
              "'items': [{'name': b'a', 'score': 3}, {'name': b'', 'score': 32768}], 'inner': {'tags': [b'x', b'yz']}})");
    // Empty containers and text given as str.
    ASSERT_EQ(eval("client.send('echo', {'n': 0, 'f': 1e300, 's': 'd\\u00e9j\\u00e0', 'nums': [], 'items': [], "
                   "'inner': {'tags': []}})"),
              "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 2"));
    EXPECT_EQ(eval("client.got[1][1]['s'].decode('utf-8'), client.got[1][1]['nums'], client.got[1][1]['f']"),
              "('d\u00e9j\u00e0', [], 1e+300)");
    // The length handed over is body + 4.
    EXPECT_EQ(eval("client.lengths[0] > 4"), "True");
    // A body kept past its callback is refused, not read.
    EXPECT_EQ(eval("pyrpc.decode(client.E['echo_back'], client.kept_body, 100)"), "<error>");
    // A value the schema cannot take raises; nothing is sent.
    EXPECT_FALSE(run("client.send('echo', {'n': 'text'})"));
    // Chat is echoed to everyone logged in.
    ASSERT_EQ(eval("client.send('chat', {'who': b'ann', 'text': b'hello'})"), "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 3"));
    EXPECT_EQ(eval("client.got[2][1]['who'], client.got[2][1]['text']"), "(b'ann', b'hello')");
    EXPECT_NE(gn::net_traffic_text()[0], 0);
}

TEST_F(Session, FramingCases) {
    login();
    // Two frames in one read, then one frame split across reads (header too).
    ASSERT_EQ(eval("client.send('burst', {'mode': 1})"), "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 2"));
    EXPECT_EQ(eval("[v['data'] for n, v in client.got]"), "[b'first', b'second']");
    ASSERT_EQ(eval("client.send('burst', {'mode': 2})"), "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 3"));
    EXPECT_EQ(eval("client.got[2][1]['data']"), "b'split across reads'");
    // The largest frame a u16 length field allows.
    ASSERT_EQ(eval("client.send('burst', {'mode': 3})"), "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 4"));
    EXPECT_EQ(eval("client.lengths[3]"), "65535");
    EXPECT_EQ(eval("client.got[3][1]['data'] == bytes((k * 7) & 0xFF for k in range(65529))"), "True");
    // Still in step after all that.
    ASSERT_EQ(eval("client.send('chat', {'who': b'b', 'text': b't'})"), "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 5"));
    EXPECT_EQ(eval("client.got[4][0]"), "chat_msg");
    // The server closes in the middle of a frame: no half frame reaches the
    // scripts, the failure reaches gamenet.net_error, and the state is idle again.
    ASSERT_EQ(eval("client.send('burst', {'mode': 4})"), "0");
    ASSERT_TRUE(pump_until("gamenet.errors >= 1"));
    EXPECT_EQ(eval("len(client.got)"), "5");
    EXPECT_EQ(gn::connection().state, gn::net_idle);
}

TEST_F(Session, ReconnectStartsBothStreamsAfresh) {
    login();
    ASSERT_EQ(eval("client.send('chat', {'who': b'a', 'text': b'one'})"), "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 1"));
    run("client.got.clear()");
    login();  // a second connection: same session key, both streams from the start
    EXPECT_EQ(eval("gamenet.shakes"), "2");
    ASSERT_EQ(eval("client.send('chat', {'who': b'a', 'text': b'two'})"), "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 1"));
    EXPECT_EQ(eval("client.got[0][1]['text']"), "b'two'");
}

TEST_F(Session, HeaderBelowFourClosesTheConnection) {
    login();
    ASSERT_EQ(eval("client.send('burst', {'mode': 5})"), "0");
    ASSERT_TRUE(pump_until("gamenet.errors >= 1"));
    EXPECT_EQ(eval("len(client.got)"), "0");
    EXPECT_EQ(gn::connection().recv_ring.length, 0u);
}

TEST_F(Session, SendRulesAndTheSendStream) {
    // Nothing connected: the ring refuses.
    EXPECT_EQ(gn::net_send(1, gn::k_s_login_version, "x"), 1);
    login();
    std::vector<char> body(4000, 'z');
    struct c { int n; int result; };
    const c cases[] = {{999, 0}, {1000, 0}, {3999, 0}, {4000, 0}, {65536, 0}};
    for (const c& k : cases) {
        const std::uint32_t before = gn::connection().send_ring.length;
        EXPECT_EQ(gn::net_send(k.n, 0x7777, body.data()), k.result) << k.n;
        const std::uint32_t queued = gn::connection().send_ring.length - before;
        EXPECT_EQ(queued, k.n < 4000 ? static_cast<std::uint32_t>(k.n + 6) : 0u) << k.n;
    }
    // A login-version frame goes into the ring in clear and leaves the send
    // stream where it was; the encrypted frames around it stay in step (the
    // clear frame is taken back out before it reaches the server, which
    // expects none in mid-session).
    gn::rc4_state before = gn::send_rc4();
    const std::uint32_t at = gn::connection().send_ring.read + gn::connection().send_ring.length;
    EXPECT_EQ(gn::net_send(0, gn::k_s_login_version, nullptr), 0);
    const std::uint8_t* raw = gn::connection().send_ring.data + at;
    EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + 6), (std::vector<std::uint8_t>{4, 0, 0xAD, 0xD3, 0x74, 0xA0}));
    gn::connection().send_ring.length -= 6;
    std::uint8_t probe[8] = {}, a[8], b[8];
    gn::rc4_state now = gn::send_rc4();
    before.run(probe, a, 8);
    now.run(probe, b, 8);
    EXPECT_EQ(std::memcmp(a, b, 8), 0);
    ASSERT_EQ(eval("client.send('chat', {'who': b'c', 'text': b'after'})"), "0");
    ASSERT_TRUE(pump_until("len(client.got) >= 1"));
    EXPECT_EQ(eval("client.got[0][1]['text']"), "b'after'");
}

TEST_F(Session, RefusedConnectAndDisconnectStates) {
    // A port nobody listens on: "ready" from select is not "connected".
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    run("pynet.connect('127.0.0.1', " + std::to_string(ntohs(a.sin_port)) + ")");
    ASSERT_TRUE(pump_until("gamenet.errors >= 1"));
    EXPECT_EQ(eval("gamenet.shakes, pynet.get_status()"), "(0, 1)");
    // disconnect(0) from connected: closing, then idle once the rings are empty.
    login();
    run("pynet.disconnect(0)");
    EXPECT_EQ(eval("pynet.get_status(), pynet.is_connected()"), "(3, 0)");
    ASSERT_TRUE(pump_until("pynet.get_status() == 1"));
}

TEST_F(Session, ClosingDeliversWhatArrivedThenGoesIdle) {
    login();
    ASSERT_EQ(eval("client.send('burst', {'mode': 1})"), "0");
    // Receive without handing over, until both frames are in the ring.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gn::connection().recv_ring.length < 27 && std::chrono::steady_clock::now() < end) {
        gn::net_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(gn::connection().recv_ring.length, 27u);
    run("pynet.disconnect(0)");
    ASSERT_EQ(gn::connection().state, gn::net_closing);
    gn::process_server_cmd();
    EXPECT_EQ(eval("[v['data'] for n, v in client.got]"), "[b'first', b'second']");
    gn::process_server_cmd();
    EXPECT_EQ(gn::connection().state, gn::net_idle);
    EXPECT_EQ(eval("gamenet.errors"), "0");
}

// The sample game's own scripts log in and chat through the same server.
TEST_F(Session, SampleScriptsLogInAndChat) {
    for (const char* name : {"kvrpc", "gamenet", "netlogin", "log"})
        write_script(name, vell_test::read_text(std::filesystem::path(k_source) / "sample" / "script" /
                                                (std::string(name) + ".py")));
    ASSERT_TRUE(run("import importlib, kvrpc, log\nimportlib.reload(gamenet)\nimportlib.reload(log)"));
    ASSERT_TRUE(run("kvrpc.connect('127.0.0.1', " + std::to_string(server_.port) + ")"));
    ASSERT_TRUE(pump_until("len(kvrpc.received) >= 1"));
    EXPECT_EQ(eval("kvrpc.received[0][0]"), "login_version_ok");
    ASSERT_EQ(eval("kvrpc.chat(b'hi there')"), "0");
    ASSERT_TRUE(pump_until("len(kvrpc.received) >= 2"));
    EXPECT_EQ(eval("kvrpc.received[1][0], kvrpc.received[1][1]['text'], kvrpc.g_msg_name"),
              "('chat_msg', b'hi there', '')");
}

TEST_F(Session, EntriesVoidAfterClosepto) {
    EXPECT_EQ(eval("len(client.E), sorted(client.ids)[:2]"), "(9, [1, 2])");
    run("pyrpc.closepto()");
    EXPECT_FALSE(run("client.send('chat', {'who': b'a', 'text': b'b'})"));
    EXPECT_FALSE(run("pyrpc.setcallback(3)"));
    EXPECT_FALSE(run("pyrpc.loadpto('missing.pto', 'proto')"));
}

// Protocol files as the scripts load them, without a server: one whose entry
// table has no end word is refused whole; one whose schema shares a node
// between two arrays loads with a root that encodes.
using ProtocolFiles = vell_test::ScriptHost;

TEST_F(ProtocolFiles, UnendedTableIsRefusedAndSharedNodesEncode) {
    vell_test::pto_bytes shared;
    shared.table({vell_test::add_shared_arrays(shared, "pair")});
    vell_test::pto_bytes unended = shared;
    unended.b.resize(unended.b.size() - 4);  // the table's end word
    const auto text = [](const vell_test::pto_bytes& p) { return std::string(p.b.begin(), p.b.end()); };
    write_pack("proto", {{"shared.pto", text(shared)}, {"unended.pto", text(unended)}});
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(run("import pyrpc\n"
                    "try:\n"
                    "    pyrpc.loadpto('unended.pto', 'proto')\n"
                    "    refused = ''\n"
                    "except RuntimeError as e:\n"
                    "    refused = str(e)\n"
                    "ids, names = pyrpc.loadpto('shared.pto', 'proto')\n"
                    "sent = pyrpc.remotecall(7, ids[names['pair']], {'a': [1, 2], 'b': [3]})\n"));
    EXPECT_EQ(eval("refused"), "Cannot open protocol file unended.pto.");
    EXPECT_EQ(eval("sorted(names)"), "['pair']");
    EXPECT_EQ(eval("type(sent).__name__"), "int");  // encoded; nothing to send it to
}

}  // namespace
