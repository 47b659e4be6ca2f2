// The call functions through real scripts: their result table, the error
// report, conversions, the refusal while the canvas renders and the calls
// posted meanwhile.
#include <gtest/gtest.h>

#include "engine/gfx/gxcanvas.h"
#include "tests/game/python/script_fixture.h"

namespace vell_test {
namespace {

// Drives the C++ to Python call functions against a small script module and checks their return
// codes, converted results and error reports. The fixture writes the module "calls" and then
// starts the interpreter. Tests make a call from C++ and read its effect back with eval, mostly
// from the lists calls.seen and obj.got, so a refused call shows up as a missing entry. The
// rendering tests also register a canvas, whose BeginRender and DropFrame decide whether posted
// calls wait or run at once.
class CallBridge : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        write_script("calls",
                     "seen = []\n"
                     "def ok(*a):\n    seen.append(a)\n    return 7\n"
                     "def boom(*a):\n    inner()\n"
                     "def inner():\n    raise ValueError('bad value %d' % 42)\n"
                     "def text():\n    return 'h\\u00e9llo'\n"
                     "def pair():\n    return (3, 4)\n"
                     "def give(v):\n    return v\n"
                     "class Obj:\n"
                     "    def __init__(self):\n        self.got = []\n"
                     "    def on_message(self, v):\n        self.got.append(v)\n"
                     "    def mouse_enter_event(self, v):\n        self.got.append(('enter', v))\n"
                     "    def fail(self, v):\n        raise KeyError(v)\n"
                     "obj = Obj()\n"
                     "counter = 5\n");
        ASSERT_EQ(start(), 0);
    }
    // The "O" format hands over a reference, so the test that calls this owns the result and has
    // to release it. The result stays null if the lookup fails.
    PyObject* object() {
        PyObject* o = nullptr;
        EXPECT_EQ(get_global("calls", "obj", "O", &o), 0);
        return o;
    }
};

// -2 raised and reported, -1 missing or unconvertible, 1 arguments not
// built, 0 done.
TEST_F(CallBridge, ResultTableOfRunFunction) {
    struct row {
        const char* module;
        const char* function;
        const char* result_format;
        bool want_result;
        const char* arg_format;
        int expected;
        bool reported;  // an error report lands in the client's pylog
    };
    // Only the first two rows get as far as running ok, which is why seen ends with exactly two
    // entries. The last row names ok as well, but fails while its arguments are being built.
    const row rows[] = {
        {"calls", "ok", "", false, "(i)", 0, false},
        {"calls", "ok", "i", true, "()", 0, false},
        {"calls", "boom", "", false, "()", -2, true},
        {"calls", "nothing_here", "", false, "()", -1, false},
        {"no_such_module", "f", "", false, "()", -1, false},
        {"calls", "text", "i", true, "()", -1, true},  // a text is no int
        {"calls", "ok", "", false, "(s)", 1, false},   // the text is not UTF-8
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.module) + "." + r.function + " " + r.arg_format);
        // Reports are appended to this log, so it is removed before each row. Otherwise one row's
        // report would count for the rows after it.
        std::filesystem::remove(dir_ / "log" / "pylog3.log");
        int out = -99;
        // The variadic argument has to have the type its format reads: a char pointer for "(s)",
        // an int for "(i)". For "()" the extra 11 is never read.
        const int rt = std::string(r.arg_format) == "(s)"
                           ? run_function(r.module, r.function, r.result_format, r.want_result ? &out : nullptr,
                                          r.arg_format, "\xff\xfe")
                           : run_function(r.module, r.function, r.result_format, r.want_result ? &out : nullptr,
                                          r.arg_format, 11);
        EXPECT_EQ(rt, r.expected);
        EXPECT_EQ(!pylog().empty(), r.reported);
        // No exception may stay pending after a failed call, or it would leak into the next use of
        // the interpreter.
        EXPECT_FALSE(PyErr_Occurred());
        if (r.expected == 0 && r.want_result) {
            EXPECT_EQ(out, 7);
        }
    }
    EXPECT_EQ(eval("__import__('calls').seen"), "[(11,), ()]");
}

// Arguments of every kind reach the script as the interpreter's own builder
// makes them, and int results keep its range and type rules.
TEST_F(CallBridge, ArgumentKindsAndIntResults) {
    // 1L << 40 is 1099511627776, too wide for 32 bits, so it shows that "l" is read at full width.
    // A null char pointer under "s" arrives as None.
    EXPECT_EQ(run_function("calls", "ok", "", nullptr, "(ilds)", -5, 1L << 40, 2.5, static_cast<const char*>(nullptr)),
              0);
    EXPECT_EQ(run_function("calls", "ok", "", nullptr, "(sO)", "h\xc3\xa9", Py_None), 0);
    EXPECT_EQ(run_function("calls", "ok", "", nullptr, "i", 9), 0);  // one value is wrapped
    EXPECT_EQ(run_function("calls", "ok", "", nullptr, "()"), 0);
    EXPECT_EQ(eval("__import__('calls').seen"), "[(-5, 1099511627776, 2.5, None), ('h\u00e9', None), (9,), ()]");
    struct row {
        const char* value;  // script expression handed back as the result
        int expected;
        int out;
    };
    // The int limits pass and one step above the maximum gives -1, with no wrapping. True counts
    // as 1 because Python's bool is a kind of int, while 2.5 is refused and not truncated. The
    // minimum is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    const row rows[] = {
        {"-1", 0, -1},          {"2147483647", 0, 2147483647}, {"-2147483648", 0, -2147483647 - 1},
        {"2147483648", -1, 0},  {"-2**40", -1, 0},             {"True", 0, 1},
        {"2.5", -1, 0},         {"None", -1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        // PyRun_String returns a new reference. Building "(O)" takes another for the argument
        // tuple, so this one is still released after the call.
        PyObject* v = PyRun_String(r.value, Py_eval_input, PyEval_GetBuiltins(), nullptr);
        ASSERT_NE(v, nullptr);
        int out = 0;
        EXPECT_EQ(run_function("calls", "give", "i", &out, "(O)", v), r.expected);
        Py_DECREF(v);
        if (r.expected == 0) {
            EXPECT_EQ(out, r.out);
        }
        EXPECT_FALSE(PyErr_Occurred());
    }
}

TEST_F(CallBridge, ResultTableOfRunMethodAndGetGlobal) {
    PyObject* o = object();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(run_method(o, "on_message", "", nullptr, "(i)", 5), 0);
    EXPECT_EQ(run_method(o, "fail", "", nullptr, "(i)", 5), -2);
    EXPECT_EQ(run_method(o, "missing", "", nullptr, "(i)", 5), -1);
    // A run_method whose arguments cannot be built gives -1, not 1.
    EXPECT_EQ(run_method(o, "on_message", "", nullptr, "(s)", "\xff"), -1);
    int n = 0;
    EXPECT_EQ(get_global("calls", "counter", "i", &n), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(get_global("calls", "absent", "i", &n), -1);
    EXPECT_EQ(get_global("nowhere", "x", "i", &n), -1);
    // The object exists but is no int, and that gives the same -1 as a missing name or module.
    EXPECT_EQ(get_global("calls", "obj", "i", &n), -1);
    // Of the calls above only the first reached on_message, so a single 5 is recorded.
    EXPECT_EQ(eval("__import__('calls').obj.got"), "[5]");
    Py_DECREF(o);
}

TEST_F(CallBridge, ErrorReportWritesEveryLevelAndTellsTheScripts) {
    // The capture has to begin before the failing call, since part of the report goes to standard
    // output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_function("calls", "boom", "", nullptr, "()"), -2);
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string log = pylog();
    EXPECT_NE(log.find("/script/calls.py', line 6 ,in 'boom'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("/script/calls.py', line 8 ,in 'inner'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("<class 'ValueError'>: bad value 42 \n"), std::string::npos) << log;
    // The result format is empty here, which leaves two spaces between "fmt" and "rt".
    EXPECT_NE(console.find("error! run_function import calls func boom arg () fmt  rt -2"), std::string::npos)
        << console;
    // flush_log first, then the levels and the line go to procerror and are sent.
    EXPECT_EQ(eval("__import__('log').flushed"), "1");
    // Two traceback levels, boom and inner, plus the exception line make three texts.
    EXPECT_EQ(eval("len(__import__('procerror').texts)"), "3");
    EXPECT_EQ(eval("__import__('procerror').sent"), "1");
    EXPECT_EQ(eval("__import__('procerror').ftp"), "1");
    // Appended, not replaced.
    EXPECT_EQ(run_function("calls", "boom", "", nullptr, "()"), -2);
    // The same failure writes the same bytes again, so appending exactly doubles the log.
    EXPECT_EQ(pylog().size(), 2 * log.size());
}

TEST_F(CallBridge, ReportWhoseOwnCallsRaiseDoesNotRecurse) {
    write_script("procerror", "def add_error_text(t):\n    raise OSError('report broken')\n"
                              "def send_error():\n    raise OSError('send broken')\n"
                              "def send_error_ftp():\n    pass\n");
    // The interpreter is already running, so the rewritten module takes effect only through a
    // reload.
    ASSERT_TRUE(run("import importlib, procerror; importlib.reload(procerror)"));
    EXPECT_EQ(run_function("calls", "boom", "", nullptr, "()"), -2);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_NE(pylog().find("bad value 42"), std::string::npos);
    EXPECT_EQ(pylog().find("report broken"), std::string::npos);  // the nested report stays on the console
}

TEST_F(CallBridge, ResultConversions) {
    // "O" hands over the reference.
    PyObject* pair = nullptr;
    ASSERT_EQ(run_function("calls", "pair", "O", &pair, "()"), 0);
    ASSERT_NE(pair, nullptr);
    // The count is read while the reference is still held. Only a lower bound is checked, because
    // the function's code may hold the constant tuple (3, 4) as well.
    const Py_ssize_t refs = Py_REFCNT(pair);
    EXPECT_TRUE(PyTuple_Check(pair));
    Py_DECREF(pair);
    EXPECT_GE(refs, 1);
    // A text stays readable after the call.
    const char* text = nullptr;
    ASSERT_EQ(run_function("calls", "text", "s", &text, "()"), 0);
    EXPECT_STREQ(text, "h\xc3\xa9llo");
    // A result with no out pointer is released unconverted, whatever the format.
    EXPECT_EQ(run_function("calls", "text", "i", nullptr, "()"), 0);
    EXPECT_TRUE(pylog().empty());
}

TEST_F(CallBridge, CallsWhileTheCanvasRendersAreRefusedOrPosted) {
    gfx::WCanvas canvas(8, 8);
    set_script_canvas(&canvas);
    PyObject* o = object();
    canvas.BeginRender();
    testing::internal::CaptureStdout();
    // Refusal shares the code -1 with a missing function, so the console text and the empty lists
    // below are what show that rendering was the cause.
    EXPECT_EQ(run_function("calls", "ok", "", nullptr, "(i)", 1), -1);
    EXPECT_EQ(run_method(o, "on_message", "", nullptr, "(i)", 1), -1);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("run_method in rendering"), std::string::npos) << console;
    int n = 0;
    EXPECT_EQ(get_global("calls", "counter", "i", &n), 0);  // reading a global is no call
    EXPECT_EQ(post_run_method(o, "on_message", 1), 0);
    EXPECT_EQ(post_run_method(o, "mouse_enter_event", 2), 0);
    EXPECT_EQ(post_run_method(o, "on_message", 3), 0);
    EXPECT_EQ(posted_method_count(), 3u);
    EXPECT_EQ(eval("__import__('calls').obj.got"), "[]");
    EXPECT_EQ(eval("__import__('calls').seen"), "[]");
    canvas.DropFrame();
    ASSERT_FALSE(canvas.rendering());
    run_posted_methods();
    EXPECT_EQ(posted_method_count(), 0u);
    // Posted calls run in the order they were posted, even across different methods: 1, then the
    // enter event with 2, then 3.
    EXPECT_EQ(eval("__import__('calls').obj.got"), "[1, ('enter', 2), 3]");
    // Not rendering: at once.
    EXPECT_EQ(post_run_method(o, "on_message", 4), 0);
    EXPECT_EQ(posted_method_count(), 0u);
    EXPECT_EQ(eval("__import__('calls').obj.got[-1]"), "4");
    Py_DECREF(o);
}

TEST_F(CallBridge, PostedObjectOutlivesTheScriptsLastReference) {
    gfx::WCanvas canvas(8, 8);
    set_script_canvas(&canvas);
    ASSERT_TRUE(run("import calls\nclass Gone:\n    def on_message(self, v):\n        calls.seen.append(('gone', v))\n"
                    "calls.tmp = Gone()\n"));
    PyObject* o = nullptr;
    ASSERT_EQ(get_global("calls", "tmp", "O", &o), 0);
    canvas.BeginRender();
    // The post has to keep its own reference. Once o is released and calls.tmp deleted, nothing
    // else here holds the object, yet on_message still has to run on it with 9.
    post_run_method(o, "on_message", 9);
    Py_DECREF(o);
    ASSERT_TRUE(run("del calls.tmp"));
    canvas.DropFrame();
    run_posted_methods();
    EXPECT_EQ(eval("calls.seen"), "[('gone', 9)]");
}

}  // namespace
}  // namespace vell_test
