#pragma once
// What the engine relies on in the game scripts: every module function,
// global and method it calls by name, with the argument format it passes.
// The engine uses no result of any of them (every call passes an empty
// result format); a missing one is reported on the console and skipped.
// Code that calls a script by name takes its names from here, and the
// sample game's test checks the sample scripts against the table.
#include <cstddef>
#include <string_view>

namespace gamepy {

enum class contract_kind {
    module,    // a module imported at start-up
    function,  // module.function called through run_function
    global,    // module.variable read through get_global
    method,    // a method of a script object, through run_method
};

struct script_entry {
    contract_kind kind;
    const char* module;  // for a method: the object it belongs to
    const char* name;
    const char* format;  // argument format; for a global the result format
    const char* caller;  // who calls it
    bool at_start;       // called while the game starts (the sample must have it)
};

inline constexpr script_entry k_script_contract[] = {
    // Start-up: in packed mode the frozen modules (pack members "<name>.s"),
    // the start module last; then "init" in either mode.
    {contract_kind::module, "struct", "", "", "init_frozen: frozen, found before the standard library's", false},
    {contract_kind::module, "imputil", "", "", "init_frozen: the game's importer", false},
    {contract_kind::module, "kvmo", "", "", "init_script_base: the start module, packed mode", false},
    {contract_kind::module, "init", "", "", "init_script_base: held until end_gamepy", true},
    {contract_kind::global, "sys", "path", "O", "init_script_base: then its append (s) \"script\"", true},
    {contract_kind::function, "init", "init_system", "()", "init_gamepy", true},
    {contract_kind::function, "game", "init_game_panel", "(l)", "init_panel: the game root panel", true},
    {contract_kind::function, "login", "init_login_panel", "(li)", "init_panel: login root panel, first start", true},
    {contract_kind::function, "login", "aftercreated", "(l)", "game shell after the window exists", false},
    // Every frame and the window.
    {contract_kind::function, "game", "process_timer", "()", "frame loop, every frame", false},
    {contract_kind::function, "game", "switch_screen", "()", "window size or full-screen change", false},
    {contract_kind::function, "game", "process_rightclick_ctrl", "()", "right button with Ctrl held", false},
    {contract_kind::function, "game", "show_tips", "(is)", "tooltips", false},
    {contract_kind::function, "hotkey", "process_hotkey", "(i)", "hot keys each frame: the key's index", false},
    {contract_kind::function, "quit", "os_game_quit", "()", "close request", false},
    {contract_kind::function, "chatwnd", "init_chat_panel", "(i)", "chat window creation", false},
    {contract_kind::function, "chatwnd", "on_size", "(ii)", "chat window resize", false},
    {contract_kind::function, "system", "on_print_screen", "(s)", "screenshot: its path", false},
    {contract_kind::function, "dialog_manager", "raise_top_dlg", "(O)", "panels", false},
    // Network.
    {contract_kind::function, "gamenet", "handshake", "()", "first connected frame", false},
    {contract_kind::function, "gamenet", "net_error", "()", "connection failure", false},
    {contract_kind::function, "netlogin", "connect_outoftime", "()", "connect time-out", false},
    {contract_kind::global, "kvrpc", "g_msg_name", "s", "crash-time dump of an incoming frame", false},
    // World and map.
    {contract_kind::function, "gamemap", "trace_path", "(O)", "hero walk", false},
    {contract_kind::function, "furniture", "set_furniture_block", "(iiiiiiiii)", "furniture blocks", false},
    // Error reports.
    {contract_kind::function, "log", "flush_log", "()", "report_script_error", true},
    {contract_kind::function, "procerror", "add_error_text", "(s)", "report_script_error, print_traceback", true},
    {contract_kind::function, "procerror", "send_error", "()", "report_script_error", true},
    {contract_kind::function, "procerror", "send_error_ftp", "()", "report_script_error", true},
    // The debug console.
    {contract_kind::global, "debugger", "Debugger", "O", "process_console_cmd", false},
    {contract_kind::method, "debugger.Debugger", "setmode", "(s)", "process_console_cmd: remote, local", false},
    {contract_kind::method, "debugger.Debugger", "extonecmd", "(s)", "process_console_cmd: debug", false},
    {contract_kind::method, "debugger.Debugger", "remotecmd", "(s)", "process_console_cmd: other lines", false},
    // Methods of script objects.
    {contract_kind::method, "widget", "on_message", "(i)", "widgets: a ui message code", false},
    {contract_kind::method, "rich label", "mouse_enter_event", "(i)", "post_run_method", false},
    {contract_kind::method, "rich label", "mouse_leave_event", "(i)", "post_run_method", false},
};

inline constexpr std::size_t k_script_contract_size = sizeof(k_script_contract) / sizeof(k_script_contract[0]);

// The entry for a module and name, or null.
inline const script_entry* find_script_entry(std::string_view module, std::string_view name) {
    for (const script_entry& e : k_script_contract)
        if (module == e.module && name == e.name) return &e;
    return nullptr;
}

}  // namespace gamepy
