// Start-up in folder and packed mode, start-up failures, game files, and the
// soft restart.
#include <gtest/gtest.h>

#include "game/python/pyrpc.h"
#include "tests/game/python/script_fixture.h"

namespace vell_test {
namespace {

using Startup = ScriptHost;

// Standard output is captured around start() because the order of start-up can only be read from
// the traces it prints; the state it leaves is then asked of the live interpreter through eval().
TEST_F(Startup, FolderModeImportsInitFromTheScriptFolder) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(start(), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_is_pack, 0);
    EXPECT_NE(console.find("g_is_pack = false\n"), std::string::npos);
    EXPECT_EQ(console.find("init_frozen"), std::string::npos);
    // A bare import leaves started at 0, as MissingStartModuleFailsStartUp shows, so 1 means that
    // start-up also ran init.
    EXPECT_EQ(eval("__import__('init').started"), "1");
    EXPECT_EQ(eval("'kvmo' in __import__('sys').modules"), "False");
    // Python searches sys.path from the front, so a module of the same name in an earlier entry
    // wins over one in the script folder.
    EXPECT_EQ(eval("__import__('sys').path[-1]"), "script");
    // The engine's modules are in, in their order, with their traces.
    const std::size_t app = console.find("\tgame::pyapp::init();");
    // Each find() gives an offset into the captured text, so a smaller offset means a trace
    // printed earlier.
    const std::size_t debug = console.find("\tgame::pydebug::init();");
    const std::size_t rpc = console.find("\tgame::pyrpc_init();");
    const std::size_t system = console.find("\tinit.init_system");
    ASSERT_NE(app, std::string::npos);
    EXPECT_LT(app, debug);
    EXPECT_LT(debug, rpc);
    EXPECT_LT(rpc, system);
    EXPECT_NE(console.find("\tinit_script end"), std::string::npos);
    EXPECT_EQ(eval("[m in __import__('sys').modules for m in ('pyapp', 'pydebug', 'pyrpc')]"), "[True, True, True]");
    EXPECT_EQ(pyrpc_loader(), &read_game_file);
    // The embedding set-up: no site module, no signal handlers of its own.
    EXPECT_EQ(eval("'site' in __import__('sys').modules"), "False");
    EXPECT_EQ(eval("__import__('sys').flags.no_site"), "1");
    // With this flag Python ignores variables such as PYTHONPATH, so the user's environment cannot
    // change which modules are found.
    EXPECT_EQ(eval("__import__('sys').flags.ignore_environment"), "1");
}

// Tests call write_script_pack() before start(), since it brings up an interpreter of its own and
// ends it again.
class PackedStartup : public ScriptHost {
protected:
    // The start modules as the packer writes them, but compiled here.
    void write_script_pack(bool with_kvmo) {
        // Compiling to marshalled code needs a running interpreter. The results are plain byte
        // strings, so they outlive it and the pack can be written after it has ended.
        start_interpreter_only();
        std::map<std::string, std::string> members;
        // The mark frozen_here exists only in this copy and tells it from the library's struct.
        // The import from _struct supplies the real functions, so pack() still works.
        members["struct.s"] = marshalled("import sys\nfrozen_here = True\nfrom _struct import *\n", "struct.py");
        members["imputil.s"] = marshalled("installed = True\n", "imputil.py");
        // kvmo sets started only after both of its imports succeed, so that one value vouches for
        // all three modules. Leaving kvmo out keeps the rest of the pack the same, so a failure
        // can only come from its absence.
        if (with_kvmo) members["kvmo.s"] = marshalled("import imputil, struct\nstarted = True\n", "kvmo.py");
        members["notes.txt"] = "pack text";
        finalize_interpreter();
        write_pack("script", members);
    }
};

TEST_F(PackedStartup, PackedModeRunsTheFrozenStartModulesFirst) {
    write_script_pack(true);
    testing::internal::CaptureStdout();
    ASSERT_EQ(start(), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_is_pack, 1);
    EXPECT_EQ(console.find("g_is_pack = false"), std::string::npos);
    EXPECT_NE(console.find("\t\tinit_frozen "), std::string::npos);
    EXPECT_NE(console.find("\t\tPyImport_ImportModule kvmo"), std::string::npos);
    EXPECT_NE(console.find("\t\tPyImport_ImportModule init"), std::string::npos);
    EXPECT_EQ(eval("__import__('kvmo').started"), "True");
    // Our frozen struct is found before the standard library's.
    EXPECT_EQ(eval("__import__('struct').frozen_here"), "True");
    // 258 is 0x0102, and '<H' writes the low byte first, giving 02 then 01.
    EXPECT_EQ(eval("__import__('struct').pack('<H', 258)"), "b'\\x02\\x01'");
    EXPECT_EQ(eval("__import__('pyapp').is_pack()"), "1");
    EXPECT_EQ(eval("__import__('pyapp').get_file('notes.txt', 'script')"), "b'pack text'");
}

// The failed start leaves the interpreter usable, which is why eval() can still import init at the
// end.
TEST_F(PackedStartup, MissingStartModuleFailsStartUp) {
    write_script_pack(false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(start(), -1);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("kvmo.s"), std::string::npos) << console;  // the member that did not open
    EXPECT_EQ(console.find("\t\tPyImport_ImportModule kvmo"), std::string::npos);
    EXPECT_EQ(console.find("\tinit.init_system"), std::string::npos);
    EXPECT_NE(console.find("err: kvmo"), std::string::npos) << console;
    EXPECT_EQ(eval("__import__('init').started"), "0");  // imported by the test only now: never run
}

TEST_F(Startup, MissingOrFailingInitFailsStartUp) {
    struct row {
        const char* name;
        const char* init_source;  // null: no module "init"
        // An init that cannot be imported, or that has no init_system, gives -1; an init_system
        // that raises gives -2.
        int expected;
        const char* line;
    };
    const row rows[] = {
        {"missing", nullptr, -1, "err: init"},
        {"raises on import", "raise ImportError('broken init')\n", -1, "err: init"},
        {"init_system raises", "def init_system():\n    raise RuntimeError('no start')\n", -2,
         "error! run_function import init func init_system arg () fmt  rt -2"},
        {"no init_system", "x = 1\n", -1, "error! run_function import init func init_system"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears the fixture's init.py or the one from the row before; remove() does nothing when
        // the file is already gone.
        std::filesystem::remove(dir_ / "script" / "init.py");
        if (r.init_source) write_script("init", r.init_source);
        testing::internal::CaptureStdout();
        EXPECT_EQ(start(), r.expected);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find(r.line), std::string::npos) << console;
        EXPECT_EQ(console.find("\tinit_script end"), std::string::npos);
        // Ends this row's start even though it failed, so that the next row does not meet modules
        // already imported.
        stop();
    }
}

TEST_F(Startup, ReadGameFileGivesTheWholeMemberWithATerminator) {
    // The explicit length 5 keeps the zero byte inside the member; built from the bare literal,
    // the string would end after "ab".
    write_pack("proto", {{"a.pto", std::string("ab\0cd", 5)}, {"empty.pto", ""}});
    ASSERT_EQ(start(), 0);
    int size = -1;
    char* data = read_game_file("a.pto", "proto", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(std::string(data, 5), std::string("ab\0cd", 5));
    // The buffer is one byte longer than the reported size, and the terminator is not counted.
    EXPECT_EQ(data[5], '\0');
    // The caller owns the buffer and must free it with the array form of delete.
    delete[] data;
    data = read_game_file("empty.pto", "proto", &size);
    // An empty member is a non-null buffer of size 0, while a missing one is null, so callers must
    // test the pointer and not the size.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data[0], '\0');
    delete[] data;
    // A value other than 0 shows that the failing call itself resets the size.
    size = 7;
    EXPECT_EQ(read_game_file("none.pto", "proto", &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(read_game_file("a.pto", "no_pack", &size), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(eval("__import__('pyapp').get_file('none.pto', 'proto')"), "None");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error! py.get_file none.pto proto"), std::string::npos);
}

// Only its address matters here: the test compares it with what pyrpc_loader() returns.
char* stand_in_loader(const char*, const char*, int* size) {
    *size = 0;
    return nullptr;
}

// Another host registers pyrpc itself with its own loader.
TEST_F(Startup, PyrpcInitRegistersTheModuleWithTheHostsLoader) {
    ASSERT_EQ(start(), 0);
    // start() has already registered pyrpc, so the entry is removed first; otherwise finding it
    // afterwards would prove nothing.
    ASSERT_TRUE(run("import sys\ndel sys.modules['pyrpc']"));
    pyrpc_init(stand_in_loader);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(pyrpc_loader(), &stand_in_loader);
    EXPECT_EQ(eval("'pyrpc' in __import__('sys').modules"), "True");
    EXPECT_EQ(eval("__import__('pyrpc').__name__"), "pyrpc");
}

// Teardown, finalisation and a fresh start: the old interpreter's handles
// reach nothing, the new panels get new handles, first start is 0.
TEST_F(Startup, SoftRestartLeavesNoEngineObjectReachable) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(init_panel(1), 0);
    // The handle is a plain number, so it can be kept past the interpreter's end and written into
    // later script text.
    const std::int64_t old_game = gamepy::game_root_panel();
    EXPECT_EQ(eval("__import__('game').panel"), std::to_string(old_game));
    EXPECT_EQ(eval("__import__('enginetest').lookup_panel(" + std::to_string(old_game) + ")"), "True");
    EXPECT_EQ(eval("__import__('login').first"), "1");
    EXPECT_EQ(gamepy::engine_handles().size(), 2u);

    // The second round tears down a game that was itself restarted, while old_game still dates
    // from the first start, so a handle must stay dead over several restarts.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // end_gamepy() comes before finalize_interpreter(), and the handle table must already be
        // empty between the two.
        end_gamepy();
        EXPECT_EQ(gamepy::engine_handles().size(), 0u);
        EXPECT_FALSE(gamepy::engine_handles().live(old_game));
        finalize_interpreter();
        ASSERT_EQ(start(), 0);
        ASSERT_EQ(init_panel(0), 0);
        EXPECT_EQ(eval("__import__('login').first"), "0");
        EXPECT_NE(gamepy::game_root_panel(), old_game);
        EXPECT_EQ(eval("__import__('enginetest').lookup_panel(" + std::to_string(gamepy::game_root_panel()) + ")"),
                  "True");
        // The old handle is refused as a script error, never followed.
        ASSERT_TRUE(run("import enginetest\ntry:\n    enginetest.lookup_panel(" + std::to_string(old_game) +
                        ")\n    r = 'followed'\nexcept ValueError as e:\n    r = str(e)\n"));
        EXPECT_EQ(eval("r"), "stale or unknown engine handle " + std::to_string(old_game));
    }
    // Forged handles: never given out, of another kind's slot, 0, negative.
    for (const char* forged : {"0", "-1", "123456789", "4294967297000"}) {
        // This relies on the enginetest import made in the last round above. Another kind of
        // exception than ValueError would escape the script and fail run(). The largest value
        // needs more than 32 bits; cut to 32 it would read as 1000.
        ASSERT_TRUE(run(std::string("try:\n    enginetest.lookup_panel(") + forged +
                        ")\n    r = 'followed'\nexcept ValueError:\n    r = 'refused'\n"));
        EXPECT_EQ(eval("r"), "refused") << forged;
    }
}

}  // namespace
}  // namespace vell_test
