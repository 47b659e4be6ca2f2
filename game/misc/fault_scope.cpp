/*
 * Keeps a linked stack of the open scopes and logs the innermost one when an unhandled fault
 * arrives. Each constructor saves the current head in outer_ and becomes the head, and the
 * destructor puts outer_ back, so scopes must end in the reverse order of their creation. The
 * first scope also installs fault_filter, which logs and then passes the fault on to the filter it
 * replaced.
 */
#include "game/misc/fault_scope.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "game/misc/logs.h"
#include "platform/crash.h"

namespace game {

namespace {

fault_scope* g_innermost = nullptr;
platform::crash::filter g_next_filter = nullptr;
bool g_installed = false;

int fault_filter(const platform::crash::exception_pointers* pointers) {
    fault_scope::trace_innermost();
    return g_next_filter != nullptr ? g_next_filter(pointers) : 1;
}

}  // namespace

void install_fault_trace() {
    // A second installation would store fault_filter as its own next filter, and a fault would
    // then recurse without end.
    if (g_installed) return;
    g_installed = true;
    g_next_filter = platform::crash::set_unhandled_filter(fault_filter);
}

fault_scope::fault_scope(const char* source, int line, const char* type, const char* what)
    : source_(source), line_(line), type_(type), what_(what), id_(0), with_id_(false), outer_(g_innermost) {
    install_fault_trace();
    g_innermost = this;
}

fault_scope::fault_scope(const char* source, int line, const char* type, const char* what, int id)
    : fault_scope(source, line, type, what) {
    id_ = id;
    with_id_ = true;
}

fault_scope::~fault_scope() { g_innermost = outer_; }

void fault_scope::trace_innermost() {
    const fault_scope* s = g_innermost;
    if (s == nullptr) return;
    // Static, so the text takes no stack while a fault is being handled.
    static char text[200];
    size_t n = 0;
    // Copies at most 199 characters in all, leaving room for the NUL; a longer text is cut, and a
    // null part adds nothing.
    const auto put = [&](const char* part) {
        while (part != nullptr && *part != '\0' && n + 1 < sizeof text) text[n++] = *part++;
    };
    put(s->type_);
    put(" ");
    put(s->what_);
    text[n] = '\0';
    if (s->with_id_)
        log_trace_num(s->source_, s->line_, text, s->id_);
    else
        log_trace(s->source_, s->line_, text);
}

const char* readable_class_name(const std::type_info& type) {
    static std::unordered_map<const std::type_info*, std::string> names;
    auto it = names.find(&type);
    if (it == names.end()) {
        int status = 0;
        // The demangler allocates its result with malloc, hence std::free as the deleter. If it
        // fails, the raw type name is stored instead.
        std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    std::free);
        it = names.emplace(&type, status == 0 && text ? text.get() : type.name()).first;
    }
    // The map's nodes do not move when it grows, so pointers handed out earlier stay valid.
    return it->second.c_str();
}

}  // namespace game
