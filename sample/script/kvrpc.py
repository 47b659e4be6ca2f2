# The sample's server link: protocol files, the incoming-frame callback and
# the messages the sample sends. From the debug console ("local"):
#     import kvrpc; kvrpc.connect("127.0.0.1", PORT)
#     kvrpc.chat(b"hello")
# with sample/server/game_server.py listening on PORT.
import log

# Command ids of sample/proto/sample.json.
IDS = {"login_version": 0xA074D3AD, "login_version_ok": 0x1001, "chat": 0x2001, "chat_msg": 0x2002,
       "echo": 0x3001, "echo_back": 0x3002, "burst": 0x4001, "blob": 0x4002,
       "where": 0x5001}
NAMES = {v: k for k, v in IDS.items()}
VERSION = 1

# The name of the message being handled, for the engine's crash trace.
g_msg_name = ""
entries = {}
received = []
# Called with (who, text) for each chat line the server sends.
chat_listeners = []
# Called with no arguments once the server took the login.
login_listeners = []
# Called with (was_online) when the connection failed or was lost:
# was_online is true when the server had taken the login on it.
loss_listeners = []
# The server last connected to, for connecting again.
target = None
# True from the server's login answer until the connection is lost.
online = False


def load():
    import pyrpc
    if entries:
        return
    ids, names = pyrpc.loadpto("sample.pto", "proto")
    for name, i in names.items():
        entries[name] = ids[i]
    pyrpc.setcallback(on_frame)


def connect(address, port):
    global target, online
    import pynet
    load()
    target = (address, port)
    online = False
    log.write("kvrpc: connecting to %s:%d" % target)
    pynet.connect(address, port)


def reconnect():
    """Connects again to the server last connected to; False when there was none."""
    if target is None:
        return False
    connect(target[0], target[1])
    return True


def lost(why):
    """The connection failed, timed out or was lost (gamenet.net_error,
    netlogin.connect_outoftime): the screens show it and offer to connect again."""
    global online
    was_online = online
    online = False
    log.write("kvrpc: connection lost (%s), was online %d" % (why, was_online))
    for listener in list(loss_listeners):
        listener(was_online)


def send(name, value):
    import pyrpc
    return pyrpc.remotecall(IDS[name], entries[name], value)


def chat(text, who=b"sample"):
    return send("chat", {"who": who, "text": text})


def on_frame(command, body, length):
    global g_msg_name, online
    import pynet
    import pyrpc
    name = NAMES.get(command)
    if name is None:
        log.write("kvrpc: unknown command %x" % command)
        return
    g_msg_name = name
    value = pyrpc.decode(entries[name], body, length)
    received.append((name, value))
    if name == "login_version_ok":
        # Everything after this answer comes RC4-encrypted.
        pynet.c_cryptored("")
        online = True
        log.write("kvrpc: logged in: %s" % value["motd"].decode("utf-8", "replace"))
        for listener in list(login_listeners):
            listener()
    elif name == "chat_msg":
        log.write("kvrpc: chat %d %s: %s" % (value["seq"], value["who"].decode("utf-8", "replace"),
                                             value["text"].decode("utf-8", "replace")))
        for listener in list(chat_listeners):
            listener(value["who"], value["text"])
    g_msg_name = ""
