// The module pynet: the scripts' side of the server connection.
#include <cstring>

#include "game/net/connection.h"
#include "game/net/encryption.h"
#include "game/python/modules.h"
#include "game/python/pyrpc.h"
#include "platform/net.h"

namespace {

namespace gn = gamengine::net;

// Gives scripts a set of calls over the server connection: connect turns an address text into an
// IPv4 number and starts connecting, and calls such as is_connected read the state that
// gn::connection() holds. Events travel the opposite way through hooks set when the module is
// created: handshake, error and time-out events call named functions in script modules, while
// incoming frames go straight to rpc_callback. connect returns None whether or not the connection
// succeeds, so a script learns the outcome from is_connected, get_status or those hooks.
void call_script(const char* module, const char* function) { run_function(module, function, "", nullptr, "()"); }

void install_hooks() {
    gn::net_script_hooks hooks;
    hooks.handshake = [] { call_script("gamenet", "handshake"); };
    hooks.net_error = [] { call_script("gamenet", "net_error"); };
    hooks.connect_outoftime = [] { call_script("netlogin", "connect_outoftime"); };
    hooks.frame = rpc_callback;
    gn::set_net_script_hooks(hooks);
}

// An empty text does not count as numeric, so connect hands it to the resolver. "1.2.3" passes
// here; the check just chooses between parsing and lookup.
bool digits_and_dots(const char* text) {
    if (*text == 0) return false;
    for (const char* p = text; *p; ++p)
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return false;
    return true;
}

PyObject* connect(PyObject*, PyObject* args) {
    const char* address = nullptr;
    int port = 0;
    if (!PyArg_ParseTuple(args, "si", &address, &port)) return nullptr;
    // Cleared before net_connect, so that a handshake finished on an earlier connection does not
    // count for the new one.
    gn::g_handshake_done = false;
    std::uint32_t ip = 0xFFFFFFFFu;  // a text that names no address: the connect fails and says so
    if (digits_and_dots(address)) {
        // A numeric text that fails to parse is not looked up as a host name; ip goes back to the
        // failing value whatever the parse wrote.
        if (!platform::net::parse_ipv4(address, &ip)) ip = 0xFFFFFFFFu;
    } else {
        platform::net::resolve_ipv4(address, &ip);
    }
    gn::net_connect(ip, port);
    gn::reset_rc4_keys();
    Py_RETURN_NONE;
}

PyObject* c_cryptored(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    gn::connection().reader->decrypt_on = true;
    Py_RETURN_NONE;
}

PyObject* is_connected(PyObject*, PyObject*) { return Py_BuildValue("i", gn::connection().state == gn::net_connected ? 1 : 0); }
// The raw state number, also registered as get_connect_status; is_connected reduces it to 1 for
// net_connected and 0 for other states.
PyObject* get_status(PyObject*, PyObject*) { return Py_BuildValue("i", gn::connection().state); }

PyObject* disconnect(PyObject*, PyObject* args) {
    int flag = 0;
    if (!PyArg_ParseTuple(args, "i", &flag)) return nullptr;
    // disconnect(1) takes the path of a network error, disconnect(0) the quiet one; leaving the
    // flag out raises TypeError.
    if (flag != 0) gn::on_net_error();
    else gn::net_disconnect_quiet();
    Py_RETURN_NONE;
}

PyObject* get_mac_addr(PyObject*, PyObject*) { return Py_BuildValue("s", gn::connection().mac_text); }
PyObject* get_intra_ip(PyObject*, PyObject*) { return Py_BuildValue("s", gn::connection().ip_text); }

PyObject* get_encrypt_rc4_key(PyObject*, PyObject*) {
    int length = 0;
    const std::uint8_t* key = gn::encrypted_session_key(&length);
    // Bytes: the encrypted key is binary. Empty when the encryption failed.
    return Py_BuildValue("y#", reinterpret_cast<const char*>(key), static_cast<Py_ssize_t>(length));
}

PyMethodDef k_methods[] = {
    {"connect", connect, METH_VARARGS, nullptr},
    {"c_cryptored", c_cryptored, METH_VARARGS, nullptr},
    {"is_connected", is_connected, METH_NOARGS, nullptr},
    {"get_status", get_status, METH_NOARGS, nullptr},
    {"disconnect", disconnect, METH_VARARGS, nullptr},
    {"get_connect_status", get_status, METH_NOARGS, nullptr},
    {"get_mac_addr", get_mac_addr, METH_NOARGS, nullptr},
    {"get_intra_ip", get_intra_ip, METH_NOARGS, nullptr},
    {"get_encrypt_rc4_key", get_encrypt_rc4_key, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pynet", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyObject* PyInit_pynet() {
    install_hooks();
    return PyModule_Create(&k_module);
}
