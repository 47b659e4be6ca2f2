/*
 * Sends requests through a manager to packs and loose files in a scratch folder, for both builds
 * or for the one whose rules are under test. A request names a pack and a file; the manager finds
 * or registers the pack, which then looks up the member or loose file. The file comes back without
 * a reference for the caller: retain keeps it, and a retain and release pair ends a private one
 * together with its pack. Each test makes its own manager, but the clock and the log sinks belong
 * to the whole process.
 */
#include "engine/zek/file/pack_manager.h"

#include "tests/zek/pack_fixture.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using vell_test::pack_builder;
using zek::build;

using vell_test::k_builds;

class PackManagerTest : public vell_test::PackFixture {};

TEST_F(PackManagerTest, MissingIndexServesLooseFilesThenLoadPackSaysRegistered) {
    write_loose("script/main.py", "print");
    auto m = manager(build::library);
    zek::file* f = m->open_file("script", "main.py", true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(content(f), "print");
    EXPECT_EQ(m->pack_count(), 1u);
    // The request above registered "script" although it has no index. The index written now is
    // therefore not read, and "x", which exists only as a member, stays out of reach.
    write_pack(pack_builder().add("x", "x"), "script");
    EXPECT_FALSE(m->load_pack("script"));  // already registered (unopened)
    EXPECT_EQ(m->open_file("script", "x", true), nullptr);
}

TEST_F(PackManagerTest, LoadPackOnlyTheFirstTime) {
    write_pack(pack_builder().add("a", "A"), "p");
    auto m = manager(build::library);
    EXPECT_TRUE(m->load_pack("p"));
    EXPECT_FALSE(m->load_pack("p"));
    EXPECT_EQ(m->find("p")->load_mode(), 3);
    EXPECT_EQ(m->find("p")->lookup_mode(), 2);
    // A pack that load_pack cannot open leaves no registration behind, unlike a request through
    // open_file, so the count stays at 1.
    EXPECT_FALSE(m->load_pack("none"));
    EXPECT_EQ(m->pack_count(), 1u);
}

TEST_F(PackManagerTest, PackNamesAreCaseSensitive) {
    write_pack(pack_builder().add("a", "lower"), "p");
    // Needs a file system that tells "p" from "P", or this write would replace the first pack.
    // With both present, the exact spelling has to win over the search that ignores case.
    write_pack(pack_builder().add("a", "upper"), "P");
    for (build b : k_builds) {
        auto m = manager(b);
        EXPECT_EQ(content(m->open_file("p", "a", false)), "lower");
        EXPECT_EQ(content(m->open_file("P", "a", false)), "upper");
        EXPECT_EQ(m->pack_count(), 2u);
    }
}

TEST_F(PackManagerTest, PackFilesFoundIgnoringCase) {
    write_pack(pack_builder().add("a", "A"), "Shape");
    std::filesystem::rename(dir_ / "data", dir_ / "Data");
    // The root is still "data/" while the folder is now "Data" and the files start with "Shape",
    // so each part of the path has to be matched ignoring case.
    for (build b : k_builds) {
        auto m = manager(b);
        EXPECT_EQ(content(m->open_file("shape", "a", false)), "A") << vell_test::build_name(b);
    }
}

TEST_F(PackManagerTest, SeparatorsOfRequestsSideBySide) {
    write_pack(pack_builder().add("dir\\a.txt", "A"), "p");
    // Library: names keep '\', and '/' in a request becomes '\'.
    auto lib = manager(build::library);
    EXPECT_EQ(content(lib->open_file("p", "dir/a.txt", false)), "A");
    EXPECT_EQ(content(lib->open_file("p", "DIR\\a.txt", false)), "A");
    // Game: index names turn into '/', requests are only lower-cased.
    auto game = manager(build::game);
    EXPECT_EQ(content(game->open_file("p", "Dir/A.txt", false)), "A");
    // The '\' of the request is kept, so it does not match the index name, which has become
    // "dir/a.txt".
    EXPECT_EQ(game->open_file("p", "dir\\a.txt", false), nullptr);
}

TEST_F(PackManagerTest, ReleaseIdleWithZeroSeconds) {
    write_pack(pack_builder().add("a", "A").add("b", "B"), "p");
    write_pack(pack_builder().add("c", "C"), "q");
    auto m = manager(build::library);
    m->open_file("p", "a", false);
    m->open_file("p", "b", false)->retain();
    m->open_file("q", "c", false);
    // With zero seconds a file counts as idle even though the clock has not moved since it was
    // used. "a" and "c" go, from two different packs, while the retained "b" stays and is the one
    // file still loaded.
    EXPECT_EQ(m->release_idle(0), 2u);
    uint64_t in_use, held;
    uint32_t loaded;
    m->get_memory_info(in_use, held, loaded);
    EXPECT_EQ(loaded, 1u);
}

TEST_F(PackManagerTest, CloseThenOpenReadsTheIndexAgain) {
    write_pack(pack_builder().add("a", "old"), "p");
    for (build b : k_builds) {
        auto m = manager(b);
        EXPECT_EQ(content(m->open_file("p", "a", false)), "old");
        // The new content has another length on purpose: an index entry kept from before would
        // still say 3 bytes, not 9.
        write_pack(pack_builder().add("a", "brand new"), "p");
        m->close();
        EXPECT_EQ(m->pack_count(), 0u);
        EXPECT_EQ(content(m->open_file("p", "a", false)), "brand new");
        // Puts the first content back for the next build's turn.
        write_pack(pack_builder().add("a", "old"), "p");
    }
}

TEST_F(PackManagerTest, SetPackCacheRegistersAndSetsTheSize) {
    write_pack(pack_builder().add("a", "A"), "p");
    for (build b : k_builds) {
        auto m = manager(b);
        m->set_pack_cache("p", 102400);
        // Setting a cache size registers the name even when there is no such pack; data_open then
        // tells an opened pack from a mere registration.
        m->set_pack_cache("absent", 7);
        EXPECT_EQ(m->find("p")->cache_size(), 102400u);
        EXPECT_TRUE(m->find("p")->data_open());
        EXPECT_EQ(m->find("absent")->cache_size(), 7u);
        EXPECT_FALSE(m->find("absent")->data_open());
    }
}

TEST_F(PackManagerTest, GetFileCrcSideBySide) {
    pack_builder pb;
    pb.add("a", "content of a");
    write_pack(pb, "p");
    const uint32_t want = zek::crc32_bytes(reinterpret_cast<const unsigned char*>("content of a"), 12);
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        auto m = manager(b);
        uint32_t crc = 0;
        EXPECT_TRUE(m->get_file_crc("p", "A", crc));
        EXPECT_EQ(crc, want);
        EXPECT_FALSE(m->get_file_crc("p", "missing", crc));
        EXPECT_FALSE(m->get_file_crc("nopack", "a", crc));
        // get_file_crc was the first to ask for this pack and registers it with load mode 1, in
        // which opening a member does not fill a buffer.
        EXPECT_EQ(m->find("p")->load_mode(), 1);
    }
}

// ---- the game build ------------------------------------------------------------

TEST_F(PackManagerTest, GamePrivatePackLivesAsLongAsItsFile) {
    write_pack(pack_builder().add("blk", "block data"), "map");
    write_loose("map/extra.txt", "extra");
    auto m = manager(build::game);
    zek::pack_counters& c = m->counters();
    zek::file* f = m->open_file("map", "blk", true, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(content(f), "block data");
    EXPECT_EQ(m->pack_count(), 0u);  // not registered
    EXPECT_EQ(c.packs.load(), 1);
    EXPECT_EQ(c.private_open.load(), 1);
    // The file was handed out with no reference, so this pair takes the count to one and back to
    // zero. That last release destroys the private pack along with the file, and f must not be
    // used afterwards.
    f->retain();
    f->release();
    EXPECT_EQ(c.packs.load(), 0);
    EXPECT_EQ(c.private_open.load(), 0);
    EXPECT_EQ(c.buffer_bytes.load(), 0);

    // A missing member destroys the private pack at once.
    EXPECT_EQ(m->open_file("map", "none", false, false), nullptr);
    EXPECT_EQ(c.packs.load(), 0);

    // Without an index a private pack still serves loose files.
    zek::file* l = m->open_file("nomap", "x", false, false);
    EXPECT_EQ(l, nullptr);
    write_loose("nomap/x", "loose");
    l = m->open_file("nomap", "x", false, false);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_data(), nullptr);  // load mode 1
    char buf[6] = {};
    EXPECT_EQ(l->read(buf, 5), 5u);
    EXPECT_STREQ(buf, "loose");
    l->retain();
    l->release();
    EXPECT_EQ(c.packs.load(), 0);
    EXPECT_EQ(c.raw_open.load(), 0);
}

TEST_F(PackManagerTest, GamePrivatePacksFromLoaderThreads) {
    write_pack(pack_builder(3).add("blk", std::string(5000, 'b')), "map");
    auto m = manager(build::game);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                zek::file* f = m->open_file("map", "blk", false, false);
                // The last byte of the member shows that it was decoded to its end; the null test
                // has to come first.
                if (!f || f->get_sizefile() != 5000 || f->get_data()[4999] != 'b') ++bad;
                if (!f) continue;
                // Releasing before the next open keeps at most four private packs open at once,
                // below the count at which a warning is printed. That matters here because the
                // fixture's console sink appends to a string without a lock.
                f->retain();
                f->release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(m->counters().packs.load(), 0);
    EXPECT_EQ(m->counters().private_open.load(), 0);
    EXPECT_EQ(m->counters().buffer_bytes.load(), 0);
}

TEST_F(PackManagerTest, GameLoaderThreadsBesideTheMainThread) {
    // Loader threads open private packs, miss loose files and pile up open
    // packs (both print) while the main thread reads the shared pack: the
    // counters they share stay exact. Run under ThreadSanitizer by tsan.sh.
    write_pack(pack_builder(3).add("blk", std::string(3000, 'b')).add("top", "shared"), "map");
    struct locked_text {
        std::mutex mu;
        std::string text;
    } said;
    // Several threads will print in this test, and the fixture's own sink has no lock, so one with
    // a mutex takes its place before the first thread starts.
    zek::console_redirect old = zek::set_console_sink(
        [](std::string_view s, void* u) {
            auto* t = static_cast<locked_text*>(u);
            std::lock_guard<std::mutex> lock(t->mu);
            t->text.append(s);
        },
        &said);
    auto m = manager(build::game);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            std::vector<zek::file*> held;
            for (int i = 0; i < 25; ++i) {
                zek::file* f = m->open_file("map", "blk", false, false);
                if (!f || f->get_sizefile() != 3000 || f->get_data()[2999] != 'b') {
                    ++bad;
                    continue;
                }
                f->retain();
                // Files are kept until the loop is over so that the open private packs pile up to
                // 25 in each thread. The request for "gone.txt" adds none, since a failed request
                // takes its private pack down at once.
                held.push_back(f);
                if (m->open_file("map", "gone.txt", true, false)) ++bad;
            }
            for (zek::file* f : held) f->release();
        });
    }
    for (int i = 0; i < 200; ++i) {
        zek::file* f = m->open_file("map", "top", true, true);
        if (!f || std::memcmp(f->get_data(), "shared", 6) != 0) ++bad;
        if (m->open_file("map", "gone_main.txt", true, true)) ++bad;
    }
    for (auto& t : threads) t.join();
    // The sink points at a local variable, so the fixture's sink has to be back before this scope
    // ends; the threads have been joined by now and print no more.
    zek::set_console_sink(old.sink, old.user);
    EXPECT_EQ(bad.load(), 0);
    const zek::pack_counters& c = m->counters();
    EXPECT_EQ(c.packs.load(), 1);       // the shared pack
    EXPECT_EQ(c.pack_files.load(), 1);  // its cached member
    EXPECT_EQ(c.private_open.load(), 0);
    EXPECT_EQ(c.raw_open.load(), 0);
    EXPECT_EQ(c.buffer_bytes.load(), 7);  // "shared" and its NUL
    // Each thread alone held 25 private packs open: past the first limit of 20.
    EXPECT_NE(said.text.find("error g_open_pack_thread "), std::string::npos);
    EXPECT_NE(said.text.find("file_raw not find file map/gone.txt in "), std::string::npos);
}

TEST_F(PackManagerTest, GameWarnsWhenPrivatePacksPileUp) {
    write_pack(pack_builder().add("blk", "b"), "map");
    auto m = manager(build::game);
    std::vector<zek::file*> held;
    // The first 20 opens stay silent and the 21st prints one line with the count and the pack
    // name.
    for (int i = 0; i < 21; ++i) held.push_back(m->open_file("map", "blk", false, false));
    EXPECT_EQ(printed_, "error g_open_pack_thread 21 map\n");
    for (zek::file* f : held) {
        // These files were never retained, so the pair is what frees each of them and its pack.
        f->retain();
        f->release();
    }
}

TEST_F(PackManagerTest, GameFileExistsAndResetFileState) {
    write_pack(pack_builder().add("a", "A"), "p");
    auto m = manager(build::game);
    EXPECT_TRUE(m->file_exists("p", "a"));
    EXPECT_FALSE(m->file_exists("p", "late.txt"));
    write_loose("p/late.txt", "downloaded");
    EXPECT_FALSE(m->file_exists("p", "late.txt"));  // remembered as missing
    // The path is split into pack and file name at either separator, and the name is matched
    // ignoring case, as "LATE2.txt" shows further down. Without the reset the missing mark would
    // hide the new file.
    m->reset_file_state("p\\late.txt");
    EXPECT_TRUE(m->file_exists("p", "late.txt"));
    EXPECT_FALSE(m->file_exists("p", "late2.txt"));
    write_loose("p/late2.txt", "downloaded");
    m->reset_file_state("p/LATE2.txt");
    EXPECT_TRUE(m->file_exists("p", "late2.txt"));
    m->reset_file_state("no separator");  // nothing to do
}

TEST_F(PackManagerTest, GameCountsLocateAndLocated) {
    write_pack(pack_builder().add("a", "A"), "p");
    auto m = manager(build::game);
    m->open_file("p", "a", false);
    m->open_file("p", "a", false);
    m->open_file("p", "b", false);
    zek::ostringstream out;
    m->find("p")->trace_pack(out, 2);
    // Three requests make locate 3, but the second one for "a" loads nothing again and the one for
    // "b" finds nothing, so loads stays at 1.
    EXPECT_EQ(out.str(), "zek::pack::trace_pack pack [p] num 1 loads 1 locate 3 located 1 clear 0\n"
                         "pool pack 1 pool rawf 0\n");
}

TEST_F(PackManagerTest, GameMemoryInfoReportsOnlyFileCount) {
    write_pack(pack_builder().add("a", std::string(4096, 'a')), "p");
    auto m = manager(build::game);
    m->open_file("p", "a", false);
    // Both start at 1 so that the zeros below prove that the call wrote them.
    uint64_t in_use = 1, held = 1;
    uint32_t loaded = 0;
    m->get_memory_info(in_use, held, loaded);
    EXPECT_EQ(in_use, 0u);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(loaded, 1u);
    // 4096 bytes of content and the terminating zero.
    EXPECT_GE(m->counters().buffer_bytes.load(), 4097);
}

// ---- traces ---------------------------------------------------------------------

TEST_F(PackManagerTest, TraceTextCutsAndReports) {
    write_pack(pack_builder().add("a", "A"), "p");
    auto lib = manager(build::library);
    lib->open_file("p", "a", false);
    char small[16];
    // Filled with 'x' so that strlen can stop at 15 only if the call itself ends the cut text with
    // a zero.
    std::memset(small, 'x', sizeof small);
    // The library build returns 80 when the text was cut and 0 when it fitted; the game build
    // below returns a length instead, which exceeds 15 for the cut text and equals strlen for the
    // whole one.
    EXPECT_EQ(lib->trace_text(small, sizeof small, 0), 80);
    EXPECT_EQ(std::strlen(small), 15u);
    EXPECT_EQ(std::string(small), std::string(15, '*'));
    char big[4096];
    EXPECT_EQ(lib->trace_text(big, sizeof big, 0), 0);
    std::string text = big;
    // rfind from position 0 compares just the start of the text.
    EXPECT_EQ(text.rfind(std::string(45, '*') + "\nzek::pack::trace_pack pack p num 1 loads 1 space ", 0), 0u) << text;
    EXPECT_NE(text.find(" all user memory "), std::string::npos);

    auto game = manager(build::game);
    game->open_file("p", "a", false);
    int n = game->trace_text(small, sizeof small, 0);
    EXPECT_EQ(std::strlen(small), 15u);
    EXPECT_GT(n, 15);
    n = game->trace_text(big, sizeof big, 0);
    EXPECT_EQ(n, static_cast<int>(std::strlen(big)));
    text = big;
    EXPECT_EQ(text.rfind("pack 1 pack_thread 0 filepack 1 fileraw 0 open_raw 0 filemem(k) 0\n", 0), 0u) << text;
    EXPECT_NE(text.find(" all user memory 0(M) alloc meomory 0(M)"), std::string::npos);
}

TEST_F(PackManagerTest, LibraryTraceFlags) {
    pack_builder pb;
    pb.add("alpha", "A").add("b", "BB");
    write_pack(pb, "p");
    auto m = manager(build::library);
    // Lookup mode 2 serves members only, and load mode 0 loads a member when it is first opened,
    // so "alpha" alone gets a buffer here.
    zek::pack* p = m->load("p", "", 2, 0);
    p->open_file("alpha", true);
    zek::ostringstream out;
    p->trace_pack(out, 8 | 4);
    const std::string t = out.str();
    EXPECT_NE(t.find("alpha            file pack 1 size 1 sizeondisk 1 off 0 crc "), std::string::npos) << t;
    EXPECT_NE(t.find(" inbuffer 1\n"), std::string::npos);
    // A member never asked for has no file: its line lacks the file parts.
    EXPECT_NE(t.find("\nb                size 2 sizeondisk 2 off 1 crc "), std::string::npos);
    // Slot, name, offset, file size and stored size: "b" lies at offset 1 because "alpha" stores
    // one byte before it.
    EXPECT_NE(t.find("\n1 b 1 2 2 "), std::string::npos);
    EXPECT_NE(t.find("\n0 alpha 0 1 1 "), std::string::npos);
    zek::ostringstream io;
    p->trace_pack(io, 1 | 2);
    EXPECT_NE(io.str().find("io read 1 0(k) buf read 0 0(k) io hit 0.000000\n"), std::string::npos) << io.str();
    EXPECT_NE(io.str().find("pool pack alloctime 1 allocsize "), std::string::npos);
    EXPECT_NE(io.str().find("memory sys_num "), std::string::npos);
}

// ---- registry B -------------------------------------------------------------------

TEST_F(PackManagerTest, RegistryBIsBoundToItsFirstThread) {
    write_pack(pack_builder().add("a", "A"), "p");
    auto m = manager(build::library);
    // The last argument picks registry B, and this first use binds it to the current thread.
    ASSERT_NE(m->get_or_load("p", "", 2, 0, true), nullptr);
    EXPECT_EQ(m->find("p", false), nullptr);  // the registries are separate
    // Neither start value is one the calls should give, so the null and the 0 below show that the
    // other thread really got its answers.
    zek::pack* from_other = reinterpret_cast<zek::pack*>(1);
    uint32_t released = 99;
    std::thread([&] {
        from_other = m->find("p", true);
        released = m->release_idle(0, true);
    }).join();
    EXPECT_EQ(from_other, nullptr);
    EXPECT_EQ(released, 0u);
    EXPECT_TRUE(logged("file\\pack_manager(192) zek::pack_manager::check_thread m_thread == os_getcurthreadid() "
                       "必须在相同的线程中check_thread()"));
    // The refused calls have changed nothing for the owning thread, which still finds its pack.
    EXPECT_NE(m->find("p", true), nullptr);
    m->close();
    EXPECT_EQ(m->pack_count(true), 0u);
}

}  // namespace
