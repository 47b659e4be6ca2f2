#pragma once
// The trap around a script call: a processor fault while the call runs
// writes one trace line naming the call, then goes on, untouched, to the
// process's crash handling (the crash guard). Nothing resumes.
//
// Main thread only; traps nest (the innermost call is named).
class script_fault_trap {
public:
    // with_number: the trace carries the number (the hot key being
    // dispatched) after the name.
    script_fault_trap(const char* name, int number, bool with_number);
    ~script_fault_trap();
    script_fault_trap(const script_fault_trap&) = delete;
    script_fault_trap& operator=(const script_fault_trap&) = delete;

private:
    const char* name_;
    int number_;
    bool with_number_;
    script_fault_trap* outer_;
    friend int script_fault_filter_trace();
};

// Puts the trace in front of the process's fault filter (once a process).
void install_script_fault_trace();
// Writes the trace line of the innermost trap, if any; 0 either way.
int script_fault_filter_trace();
