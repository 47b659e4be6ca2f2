// Damaged and missing sprite files through the real loaders and the game file
// access: which failures are asserted, which reach the unreadable-file report
// with or without the list flag, and what lands in the bad-file list.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxdefs.h"
#include "engine/gfx/gxfilex.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wsprite.h"
#include "engine/zek/print_sink.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "sprite_support.h"
#include "tests/support/scratch.h"
#include "tests/zek/pack_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the report and the assertions saw.
struct Seen {
    static inline int boxes = 0;       // message boxes asked (answered OK, the default)
    static inline int reports = 0;     // trace lines of the report
    static inline std::vector<std::string> asserts;
    static bool ask(const std::string&) {
        ++boxes;
        return true;
    }
    static void open(const std::string&) {}
    static int trace(const char*, int, const char*) {
        ++reports;
        return 0;
    }
    static void assertion(const char* expr, const char*, int, const char* msg, const char*) {
        asserts.push_back(std::string(expr) + "|" + (msg ? msg : ""));
    }
    static void clear() {
        boxes = reports = 0;
        asserts.clear();
        gfx::clear_read_error_box_shown();
    }
};

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Two directions of one 8 x 6 frame, one delay byte: the palette starts at
// 23, the offset table at 535, frame 0's blob at 543 (its line offsets at 559).
constexpr size_t kTable = 535, kBlob0 = 543;

Bytes good_gz() {
    std::mt19937 rng(11);
    zgpw::GzSprite s;
    s.header.directions = 2;
    s.header.frames = 1;
    s.header.width = 8;
    s.header.height = 6;
    s.header.banks = 1;
    s.header.delays = {1};
    s.palette = sprite_test::random_palette(rng);
    for (int i = 0; i < 2; ++i) s.frames.push_back(sprite_test::random_frame(rng, 8, 6, 1));
    return zgpw::write_gz(s);
}

Bytes good_gp() {
    zgpw::GpSprite s;
    s.header.directions = 1;
    s.header.frames = 1;
    s.header.width = 2;
    s.header.height = 2;
    zgpw::GpFrame f;
    f.present = true;
    f.w = f.h = 2;
    f.rgba.assign(4, 0xFF0000FFu);
    s.frames.push_back(f);
    return zgpw::write_gp(s);
}

struct Case {
    const char* name;      // member of pack "shape"; "none.zgp" is not written
    Bytes (*make)();
    int result;            // both loaders
    bool asserted;         // assertion "0" with the path
    bool listed;           // report with the list flag
};

const Case kCases[] = {
    {"good.zgp", [] { return good_gz(); }, 0, false, false},
    {"goodgp.zgp", [] { return good_gp(); }, 0, false, false},
    {"none.zgp", nullptr, sprite::kErrMissing, false, false},
    {"magic.zgp", [] { Bytes b = good_gz(); b[1] = 'X'; return b; }, sprite::kErrNotSprite, true, false},
    // Short files: the reads come up short.
    {"shortpal.zgp", [] { Bytes b = good_gz(); b.resize(300); return b; }, gfx::kErrSpriteFile, true, false},
    {"shorthead.zgp", [] { Bytes b = good_gz(); b.resize(12); return b; }, gfx::kErrSpriteFile, true, false},
    {"gpshort.zgp", [] { Bytes b = good_gp(); b.resize(30); return b; }, gfx::kErrSpriteFile, true, false},
    // Damage the decoders would run into.
    {"headlen.zgp", [] { Bytes b = good_gz(); b[4] = 40; return b; }, gfx::kErrSpriteFile, false, true},
    {"banks.zgp", [] { Bytes b = good_gz(); b[6 + 12] = 0; return b; }, gfx::kErrSpriteFile, false, true},
    {"offset.zgp", [] { Bytes b = good_gz(); put32(b, kTable, 0x7FFFFFF0u); return b; }, gfx::kErrSpriteFile, false,
     true},
    {"lineoff.zgp", [] { Bytes b = good_gz(); put32(b, kBlob0 + 16, 0xFFFFu); return b; }, gfx::kErrSpriteFile, false,
     true},
    {"cutframe.zgp", [] { Bytes b = good_gz(); b.resize(kBlob0 + 20); return b; }, gfx::kErrSpriteFile, false, true},
    {"gpentry.zgp", [] { Bytes b = good_gp(); put32(b, 22 + 16, 0x7FFFFFF0u); return b; }, gfx::kErrSpriteFile,
     false, true},
};

class UnreadableReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = platform::current_dir();
        std::filesystem::create_directories(dir_.path() / "install/init");
        std::filesystem::create_directories(dir_.path() / "install/data");
        ASSERT_TRUE(platform::set_current_dir((dir_.path() / "install").string()));
        platform::set_dialogs_headless(true);
        old_hooks_ = gfx::set_file_access_hooks({Seen::ask, Seen::open, Seen::trace});
        old_sink_ = zek::set_console_sink([](std::string_view, void*) {}, nullptr);
        gfx::set_assert_sink(&Seen::assertion);
        sprite::set_resource_hooks({});  // the defaults: gxfilex's report and tracking switch
        gfx::set_bad_file_tracking(false);
        ASSERT_TRUE(gfx::init_file_system("0"));
        vell_test::pack_builder b(3);
        for (const Case& c : kCases)
            if (c.make) {
                const Bytes bytes = c.make();
                b.add(c.name, std::string(bytes.begin(), bytes.end()));
            }
        b.write(dir_.path() / "install/data", "shape");
        Seen::clear();
    }
    void TearDown() override {
        gfx::set_bad_file_tracking(false);
        gfx::file_utility()->close();
        gfx::set_assert_sink(nullptr);
        gfx::set_file_access_hooks(old_hooks_);
        zek::set_console_sink(old_sink_.sink, old_sink_.user);
        platform::set_current_dir(old_cwd_);
    }
    std::string bad_list() const {
        const auto p = dir_.path() / "install" / gfx::kBadFileList;
        if (!std::filesystem::exists(p)) return "<none>";
        auto b = vell_test::read_bytes(p);
        return std::string(b.begin(), b.end());
    }

    vell_test::ScratchDir dir_;
    std::string old_cwd_;
    gfx::FileAccessHooks old_hooks_{};
    zek::console_redirect old_sink_{};
};

// Each file is loaded twice by each loader: a failure without the list flag
// shows the box only the first time in the run, a listed one every time.
TEST_F(UnreadableReportTest, LoadersReportDamagedAndMissingFiles) {
    for (const bool tracking : {false, true}) {
        gfx::set_bad_file_tracking(tracking);
        std::string expected_list;
        for (const Case& c : kCases) {
            const std::string path = std::string("shape/") + c.name;
            SCOPED_TRACE(path + (tracking ? " tracking on" : " tracking off"));
            for (const bool set : {true, false}) {
                Seen::clear();
                for (int round = 0; round < 2; ++round) {
                    int rc;
                    if (set) {
                        sprite::WSpriteChar s;
                        rc = s.Load(path.c_str());
                        if (rc != 0) {
                            EXPECT_FALSE(s.IsValid()) << "a failed set is left empty";
                        }
                    } else {
                        sprite::WSprite s;
                        rc = s.Load(path.c_str());
                    }
                    EXPECT_EQ(rc, c.result) << (set ? "set" : "single frame");
                    if (c.listed && tracking) expected_list += path + "\n";
                }
                const bool reported = c.asserted || c.listed;
                EXPECT_EQ(Seen::reports, reported ? 2 : 0);
                EXPECT_EQ(Seen::boxes, c.listed ? 2 : reported ? 1 : 0);
                const std::vector<std::string> asserts =
                    c.asserted ? std::vector<std::string>(2, "0|" + path) : std::vector<std::string>{};
                EXPECT_EQ(Seen::asserts, asserts);
            }
        }
        EXPECT_EQ(bad_list(), tracking ? expected_list : "<none>");
    }
}

// A placeholder kept by Reload, the graph cache's single frames and the
// sprite cache's sets go through the same report.
TEST_F(UnreadableReportTest, ReloadAndCachesListDamagedFiles) {
    gfx::set_bad_file_tracking(true);
    sprite::WSprite s;
    s.MakeBlank(5, 7, "placeholder");
    EXPECT_FALSE(s.Reload("shape/lineoff.zgp"));
    EXPECT_EQ(s.GetW(), 5);
    EXPECT_EQ(s.GetH(), 7);
    EXPECT_EQ(Seen::reports, 1);
    EXPECT_EQ(bad_list(), "shape/lineoff.zgp\n");

    sprite::set_graph_sprite_factory(sprite::default_graph_sprite_factory());
    sprite::GraphCache cache;
    EXPECT_EQ(cache.get_graph("offset.zgp", "shape"), nullptr);
    EXPECT_EQ(bad_list(), "shape/lineoff.zgp\nshape/offset.zgp\n");

    sprite::set_sprite_set_factory(sprite::default_sprite_set_factory());
    sprite::SpriteCache sets;
    sprite::WSpriteCharNode* n = sets.GetSpriteNode(false, "shape/cutframe.zgp", true);
    if (n && n->Char()) {
        EXPECT_FALSE(n->Char()->IsValid());
    }
    EXPECT_EQ(bad_list(), "shape/lineoff.zgp\nshape/offset.zgp\nshape/cutframe.zgp\n");
    EXPECT_EQ(Seen::boxes, 3) << "every listed file shows the box";
}

}  // namespace
