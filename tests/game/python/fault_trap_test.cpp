// A processor fault inside a script call: one trace line naming the call,
// then the process's crash handling; nothing resumes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/crash.h"
#include "tests/game/python/script_fixture.h"
#include "tests/support/faults.h"

namespace vell_test {
namespace {

class FaultTrap : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        write_script("faulty", "import enginetest\ndef crash_me():\n    enginetest.fault()\n"
                               "class O:\n    def crash_method(self, v):\n        enginetest.fault()\n"
                               "obj = O()\n");
    }
    // In the child: the crash guard in place before the host starts, the
    // console lines on the death test's stream.
    void start_in_child() {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        platform::crash::set_unhandled_filter(stand_in_crash_guard);
        if (start() != 0) std::_Exit(20);
    }
};

TEST_F(FaultTrap, FunctionFaultTracesNameAndHotKeyThenReachesTheGuard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_in_child();
            g_script_hotkey = 7;
            run_function("faulty", "crash_me", "", nullptr, "()");
            std::_Exit(0);  // never resumes
        },
        testing::KilledBySignal(SIGSEGV), "gamepy\\([0-9]+\\):crash_me 7\n(.|\n)*crash guard reached");
}

TEST_F(FaultTrap, MethodFaultTracesTheMethodName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_in_child();
            PyObject* o = nullptr;
            if (get_global("faulty", "obj", "O", &o) != 0) std::_Exit(21);
            run_method(o, "crash_method", "", nullptr, "(i)", 1);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "gamepy\\([0-9]+\\):crash_method\n(.|\n)*crash guard reached");
}

}  // namespace
}  // namespace vell_test
