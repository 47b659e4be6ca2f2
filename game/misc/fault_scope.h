#pragma once
// Names the draw or hit test that a processor fault hits: each such call
// runs inside a fault_scope, and the crash filter installed on first use
// writes one trace line for the innermost scope ("<class> <what>", with the
// object's id when it has one) before the fault goes on to the filter that
// was there before (the frame loop's crash guard).
//
// Main thread only (the scopes nest on the thread that draws).
#include <typeinfo>

namespace game {

class fault_scope {
public:
    // source and line are those the trace line shows; type and what must
    // outlive the scope (class names from readable_class_name do).
    fault_scope(const char* source, int line, const char* type, const char* what);
    fault_scope(const char* source, int line, const char* type, const char* what, int id);
    ~fault_scope();
    fault_scope(const fault_scope&) = delete;
    fault_scope& operator=(const fault_scope&) = delete;

    // The trace line of the innermost scope, without the heap: the fault may
    // have hit inside the allocator.
    static void trace_innermost();

private:
    const char* source_;
    int line_;
    const char* type_;
    const char* what_;
    int id_;
    bool with_id_;
    fault_scope* outer_;
};

// Puts the trace filter in front of the filter installed now (the scopes do
// it on first use).
void install_fault_trace();

// The demangled name of a class, made once per class and kept to the end
// (never call it inside the fault handler).
const char* readable_class_name(const std::type_info& type);

}  // namespace game
