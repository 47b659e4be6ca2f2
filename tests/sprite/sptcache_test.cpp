// The sprite cache against stand-in sets, files, downloads and tick.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/sprite/sptcache.h"
#include "sprite_stand_ins.h"

namespace {

using namespace sprite_test;
using sprite::CachedSpriteSet;
using sprite::SpriteCache;
using sprite::SpriteNodeRef;
using sprite::WSpriteCharNode;

// A set that loads the header of a zgp file through the game files.
struct FakeSet : CachedSpriteSet {
    // Counts the sets alive over all caches, which shows whether a replaced or evicted set was
    // really destroyed.
    static int& live() {
        static int n = 0;
        return n;
    }
    FakeSet() { ++live(); }
    ~FakeSet() override { --live(); }
    // The result tells the failures apart: -1 when the file cannot be read, -100 when it is too
    // short or starts with the wrong letter, 0 on success. Tests find these values again in the
    // node's load_result.
    int Load(const char* path) override {
        loaded_from = path;
        std::vector<uint8_t> b;
        if (!sprite::read_game_file(path, &b)) return -1;
        // 30 bytes is exactly what zgp_bytes produces, so a file cut anywhere fails here. The size
        // is tested first, which keeps b[0] from being read in an empty file.
        if (b.size() < 30 || b[0] != 'G') return -100;
        // Takes the six numbers from offset 6 and the four bytes behind them, 16 bytes in all.
        std::memcpy(header, b.data() + 6, 16);
        return 0;
    }
    uint32_t LastUse() const override { return last_use; }
    void AssertNotInBlit() const override {
        // The report goes to the sink that Environment installed, so a test sees it as an
        // "assert:!m_inBlit" event.
        if (pinned) gfx::assert_report("!m_inBlit", "gfx/gxbitmap.cpp", 65);
    }
    const uint8_t* Header() const override { return header; }

    std::string loaded_from;
    bool is_default = false;
    bool pinned = false;
    uint32_t last_use = 0;
    uint8_t header[16] = {};
};

// The cast holds because both factory functions in Fixture make a FakeSet. The result is null when
// the node has no set.
FakeSet* fake(WSpriteCharNode* n) { return static_cast<FakeSet*>(n->set.get()); }

// Routes set creation to FakeSet for the length of one test. The constructor argument chooses
// whether the download and size table hooks are installed.
struct Fixture : testing::Test {
    explicit Fixture(bool micro = false) : env(micro) {
        sprite::sprite_set_factory f;
        f.make_set = [] { return std::unique_ptr<CachedSpriteSet>(new FakeSet); };
        f.make_default_set = [](const uint8_t* header, const char* name) {
            auto s = std::make_unique<FakeSet>();
            std::memcpy(s->header, header, 16);
            // A set loaded from zgp_bytes has 1 in this byte, so the zero marks a header that did
            // not come from such a file.
            s->header[12] = 0;
            s->loaded_from = name;
            s->is_default = true;
            return std::unique_ptr<CachedSpriteSet>(std::move(s));
        };
        sprite::set_sprite_set_factory(f);
    }
    ~Fixture() override { sprite::set_sprite_set_factory(sprite::default_sprite_set_factory()); }
    // The order of these members matters: env is built before the cache and destroyed after it, so
    // the hooks are still installed while the cache frees its nodes.
    Environment env;
    SpriteCache cache;
};

struct MicroFixture : Fixture {
    MicroFixture() : Fixture(true) {}
};

using SpriteCacheTest = Fixture;
using SpriteCacheMicroTest = MicroFixture;

// The path is the key: a second get returns the same pointer and creates no node. The header
// numbers are all different, so a swapped field would show.
TEST_F(SpriteCacheTest, SharesNodesByPath) {
    Files::all()["shape/npc/a.zgp"] = zgp_bytes(8, 4, 120, 90, 60, 80);
    WSpriteCharNode* a = cache.GetSpriteNode(false, "shape/npc/a.zgp", true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cache.GetSpriteNode(false, "shape/npc/a.zgp", true), a);
    EXPECT_EQ(cache.entry_count(), 1u);
    EXPECT_EQ(cache.created_nodes(), 1);
    EXPECT_EQ(a->load_result, 0);
    EXPECT_FALSE(a->IsDefault());
    EXPECT_EQ(a->name, "shape/npc/a.zgp");
    EXPECT_EQ(fake(a)->loaded_from, "shape/npc/a.zgp");
    EXPECT_EQ(a->directions(), 8);
    EXPECT_EQ(a->frames(), 4);
    EXPECT_EQ(a->width(), 120);
    EXPECT_EQ(a->height(), 90);
    EXPECT_EQ(a->key_x(), 60);
    EXPECT_EQ(a->key_y(), 80);
    EXPECT_EQ(a->use_count, 0) << "a get takes no reference";
}

// Each case runs on the same cache, so a failure must leave no entry and no node behind. With
// reporting on, an absent file gives two assertions, one for the open and one for the request as a
// whole. A file with damaged content is reported as unreadable and asserts once even with
// reporting off. An empty file counts as neither: it gives one assertion, and only when reporting
// is on.
TEST_F(SpriteCacheTest, MissingAndDamagedFiles) {
    Files::all()["bad.zgp"] = zgp_bytes(1, 1, 4, 4, 0, 0, "XY");
    Files::all()["short.zgp"] = {'G', 'Z', 0, 0, 16, 0, 1, 2};
    Files::all()["empty.zgp"] = {};
    struct Case {
        const char* path;
        bool report;
        int asserts;
        int unreadable;
    } cases[] = {
        // missing: the open fails, then nothing else can stand in
        {"none.zgp", true, 2, 0},
        {"none.zgp", false, 0, 0},
        {"bad.zgp", false, 1, 1},
        {"short.zgp", true, 2, 1},
        {"empty.zgp", true, 1, 0},
        {"empty.zgp", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Events::list().clear();
        EXPECT_EQ(cache.GetSpriteNode(false, c.path, c.report), nullptr);
        EXPECT_EQ(Events::count("assert:"), c.asserts);
        EXPECT_EQ(Events::count("unreadable:" + std::string(c.path)), c.unreadable);
        EXPECT_EQ(cache.entry_count(), 0u);
        EXPECT_EQ(cache.live_nodes(), 0) << "a failed node is freed";
    }
    // Not entered: the next request tries again and finds the file.
    Files::all()["none.zgp"] = zgp_bytes(1, 1, 4, 4);
    // A failure is not remembered, so a file that appears later is picked up without clearing the
    // cache.
    EXPECT_NE(cache.GetSpriteNode(false, "none.zgp", true), nullptr);
    EXPECT_EQ(cache.live_nodes(), 1);
}

TEST_F(SpriteCacheTest, BadFileTrackingSilencesTheOpenReport) {
    sprite::resource_hooks h = sprite::hooks();
    // With tracking on, the "f.IsValue()" assertion for the failed open is left out, while the "0"
    // assertion for the failed request still comes.
    h.bad_file_tracking = [] { return true; };
    sprite::set_resource_hooks(h);
    cache.GetSpriteNode(false, "shape/y.zgp", true);
    EXPECT_EQ(Events::list(), std::vector<std::string>{"assert:0|shape/y.zgp"});
}

TEST_F(SpriteCacheTest, MissingAssertionNamesThePath) {
    cache.GetSpriteNode(false, "shape/x.zgp", true);
    EXPECT_EQ(Events::list(), (std::vector<std::string>{"assert:f.IsValue()|shape/x.zgp", "assert:0|shape/x.zgp"}));
}

// The node reads the header on its own before the set loads the file. At 22 bytes, 6 lead bytes
// plus 16 of header, the first step succeeds and the set's load gives -100. The node is then kept
// with that result, so the second get does not touch the file again.
TEST_F(SpriteCacheTest, SetThatFailsAfterAGoodHeaderIsCached) {
    auto bytes = zgp_bytes(2, 3, 40, 50);
    bytes.resize(22);  // the header is whole, the body is gone
    Files::all()["cut.zgp"] = bytes;
    WSpriteCharNode* n = cache.GetSpriteNode(false, "cut.zgp", true);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->load_result, -100);
    EXPECT_EQ(n->width(), 40) << "the header is there without the set";
    EXPECT_EQ(cache.GetSpriteNode(false, "cut.zgp", true), n);
    EXPECT_EQ(Files::reads()["cut.zgp"], 2) << "header and set, once each";
    // Letting go of a failed set does not look at its frames.
    fake(n)->pinned = true;
    SpriteNodeRef ref;
    ref.Assign(n);
    ref.Release();
    EXPECT_EQ(Events::count("assert:!m_inBlit"), 0);
}

// The node is named after the file that was loaded but entered under the path asked for, so later
// gets of that path hit it directly. Only the first open fails here, hence the single event.
TEST_F(SpriteCacheTest, FallbackToFolder0000OutsideMicroClient) {
    Files::all()["shape/char/0000/walk.zgp"] = zgp_bytes(8, 6, 100, 120);
    WSpriteCharNode* n = cache.GetSpriteNode(true, "shape/char/0123/walk.zgp", true);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->name, "shape/char/0000/walk.zgp");
    EXPECT_EQ(cache.Find("shape/char/0123/walk.zgp"), n) << "entered under the requested path";
    EXPECT_EQ(Events::list(), std::vector<std::string>{"assert:f.IsValue()|shape/char/0123/walk.zgp"});

    // Without use-fallback the same request fails.
    EXPECT_EQ(cache.GetSpriteNode(false, "shape/char/0124/walk.zgp", false), nullptr);

    // The fallback of a 0000 file is itself: tried once, then null.
    Files::reads().clear();
    EXPECT_EQ(cache.GetSpriteNode(true, "shape/char/0000/x.zgp", true), nullptr);
    // The path and its fallback are the same string, so the file is opened twice and the search
    // ends there. The final assertion still comes once for the whole request.
    EXPECT_EQ(Files::reads()["shape/char/0000/x.zgp"], 2);
    EXPECT_EQ(Events::count("assert:f.IsValue()|shape/char/0000/x.zgp"), 2) << "both tries";
    EXPECT_EQ(Events::count("assert:0|shape/char/0000/x.zgp"), 1);
}

// The prefix must match exactly, case included. The folder after it may have one to four
// characters, digits or not, and is replaced by 0000; the rest of the path, which must not be
// empty, is kept with its subfolders.
TEST(SpriteFallbackPath, Patterns) {
    const std::string long_rest(120, 'r');
    struct Case {
        const char* path;
        const char* want;  // null: none
    } cases[] = {
        {"shape/char/0123/walk.zgp", "shape/char/0000/walk.zgp"},
        {"shape/char/7/a/b.zgp", "shape/char/0000/a/b.zgp"},
        {"shape/char/abcd/run.zgp", "shape/char/0000/run.zgp"},
        {"shape/char/01234/walk.zgp", nullptr},
        {"shape/char//walk.zgp", nullptr},
        {"shape/char/0123/", nullptr},
        {"shape/char/0123", nullptr},
        {"shape/npc/0123/walk.zgp", nullptr},
        {"Shape/char/0123/walk.zgp", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string out;
        EXPECT_EQ(sprite::sprite_fallback_path(c.path, &out), c.want != nullptr);
        if (c.want) {
            EXPECT_EQ(out, c.want);
        }
    }
    std::string out;
    // The limit applies to the result, not the input: "shape/char/0000/" has 16 characters, and 16
    // + 111 = 127 leaves one byte for the terminator. One more character makes the call fail.
    EXPECT_TRUE(sprite::sprite_fallback_path(("shape/char/1/" + std::string(111, 'r')).c_str(), &out));
    EXPECT_EQ(out.size(), 127u);
    EXPECT_FALSE(sprite::sprite_fallback_path(("shape/char/1/" + std::string(112, 'r')).c_str(), &out))
        << "longer than the 128-byte buffer";
}

// Follows one node through its life: made from the 0000 file while the real one is requested, kept
// through a failed download, then given the real set. The node pointer stays the same throughout,
// so holders see the new frames without asking again.
TEST_F(SpriteCacheMicroTest, PlaceholderWithFallbackThenDownload) {
    Files::all()["shape/char/0000/walk.zgp"] = zgp_bytes(8, 6, 100, 120, 50, 110);
    Tables::zgp()["shape/char/0123/walk.zgp"] = {8, 6, 96, 128, 48, 120, {0, 0, 0, 0}};
    WSpriteCharNode* n = cache.GetSpriteNode(true, "shape/char/0123/walk.zgp", true);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->IsDefault());
    EXPECT_EQ(n->name, "shape/char/0000/walk.zgp");
    EXPECT_EQ(fake(n)->loaded_from, "shape/char/0000/walk.zgp");
    EXPECT_EQ(n->load_result, 0);
    // The table lists 96 and the fallback file 100, so this shows which header the node took.
    EXPECT_EQ(n->width(), 100) << "the fallback's header";
    ASSERT_EQ(Downloads::posted(), std::vector<std::string>{"shape/char/0123/walk.zgp"});
    EXPECT_EQ(Events::count("sprite:"), 0) << "no notification for the fallback";

    // A second request finds the placeholder: no second download.
    EXPECT_EQ(cache.GetSpriteNode(true, "shape/char/0123/walk.zgp", true), n);
    EXPECT_EQ(Downloads::posted().size(), 1u);

    // A failed download leaves the placeholder.
    Files::all()["shape/char/0123/walk.zgp"] = zgp_bytes(8, 6, 90, 130, 45, 125);
    Downloads::post("shape/char/0123/walk.zgp", [&](int r, const char* p) { cache.OnDownloadFinished(p, r); });
    // Two requests complete here, the one the cache posted itself and the one posted just above. A
    // result of 0 is a failure, so the node is left alone although the real file is already
    // readable.
    EXPECT_EQ(Downloads::complete("shape/char/0123/walk.zgp", 0), 2);
    EXPECT_EQ(n->name, "shape/char/0000/walk.zgp");

    // The earlier completion used up the pending requests, so the test has to post another before
    // it can report success.
    Downloads::post("shape/char/0123/walk.zgp", [&](int r, const char* p) { cache.OnDownloadFinished(p, r); });
    EXPECT_EQ(Downloads::complete("shape/char/0123/walk.zgp", 1), 1);
    EXPECT_EQ(cache.GetSpriteNode(true, "shape/char/0123/walk.zgp", true), n);
    // The flag stays set after the replacement; the name and the loaded path are what show that
    // the real file is in.
    EXPECT_TRUE(n->IsDefault());
    EXPECT_EQ(n->name, "shape/char/0123/walk.zgp");
    EXPECT_EQ(fake(n)->loaded_from, "shape/char/0123/walk.zgp");
    EXPECT_EQ(n->width(), 90);
    EXPECT_EQ(n->key_y(), 125);
    EXPECT_EQ(Events::count("sprite:shape/char/0123/walk.zgp"), 1);
    EXPECT_EQ(FakeSet::live(), 1) << "the fallback set was destroyed";
}

// When the fallback cannot be loaded either, the set comes from make_default_set with the numbers
// of the size table, and its name is the requested path behind "default_".
TEST_F(SpriteCacheMicroTest, PlaceholderSetWhenFallbackMissingToo) {
    Tables::zgp()["shape/char/0123/walk.zgp"] = {8, 6, 96, 128, 48, 120, {0, 0, 0, 0}};
    WSpriteCharNode* n = cache.GetSpriteNode(true, "shape/char/0123/walk.zgp", true);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->IsDefault());
    EXPECT_EQ(n->name, "default_shape/char/0123/walk.zgp");
    ASSERT_NE(fake(n), nullptr);
    EXPECT_TRUE(fake(n)->is_default);
    EXPECT_EQ(fake(n)->loaded_from, "default_shape/char/0123/walk.zgp");
    EXPECT_EQ(n->width(), 96);
    EXPECT_EQ(n->height(), 128);
    EXPECT_EQ(n->load_result, -1) << "the failed fallback's result";

    // A download that brings a damaged file keeps the placeholder.
    Files::all()["shape/char/0123/walk.zgp"] = {'G', 'Z', 0, 0, 16, 0};
    // This completes the request that the first get posted, so the handler under test is the
    // cache's own.
    Downloads::complete("shape/char/0123/walk.zgp", 1);
    EXPECT_TRUE(fake(n)->is_default);
    EXPECT_EQ(n->name, "default_shape/char/0123/walk.zgp");
    EXPECT_EQ(Events::count("sprite:"), 0);
}

// Only the fallback file is in the size table: the request goes to the
// fallback, which is the file the placeholder stands for.
TEST_F(SpriteCacheMicroTest, FallbackKnownToTheTableIsTheFileRequested) {
    Tables::zgp()["shape/char/0000/run.zgp"] = {8, 6, 96, 128, 48, 120, {0, 0, 0, 0}};
    WSpriteCharNode* n = cache.GetSpriteNode(true, "shape/char/0123/run.zgp", false);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->IsDefault());
    EXPECT_EQ(n->name, "default_shape/char/0000/run.zgp");
    // The map key is still the path the caller asked for, although both the placeholder's name and
    // the download use the 0000 path.
    EXPECT_EQ(cache.Find("shape/char/0123/run.zgp"), n);
    EXPECT_EQ(Downloads::posted(), std::vector<std::string>{"shape/char/0000/run.zgp"});
}

// A completion acts only on a placeholder entered in the map. A node with a real file is kept as
// it is, and a path that was never requested is ignored.
TEST_F(SpriteCacheMicroTest, CompletionsThatFindNoPlaceholder) {
    Files::all()["a.zgp"] = zgp_bytes(1, 1, 8, 8);
    WSpriteCharNode* real = cache.GetSpriteNode(false, "a.zgp", true);
    cache.OnDownloadFinished("a.zgp", 1);
    EXPECT_EQ(Events::count("sprite:"), 0) << "only placeholders are replaced";
    EXPECT_EQ(cache.Find("a.zgp"), real);
    cache.OnDownloadFinished("never/asked.zgp", 1);

    // The service answers at once for a path it already finished.
    Tables::zgp()["b.zgp"] = {1, 1, 8, 8, 0, 0, {0, 0, 0, 0}};
    Files::all()["b.zgp.later"] = {};
    sprite::resource_hooks h = sprite::hooks();
    // This hook calls the handler before it returns, while GetSpriteNode is still running. The
    // placeholder must therefore be in the map before the request is posted, or the completion
    // would find nothing to replace.
    h.post_resource_download = [](const char* path, sprite::download_handler done) {
        Files::all()[path] = zgp_bytes(1, 1, 16, 16);
        done(1, path);
    };
    sprite::set_resource_hooks(h);
    WSpriteCharNode* b = cache.GetSpriteNode(false, "b.zgp", true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "b.zgp") << "the answer replaced the placeholder already in the map";
    // The table says 8 and the delivered file 16, so the width proves that the file was loaded.
    EXPECT_EQ(b->width(), 16);
}

// The pending request keeps its handler after the local cache is destroyed. The handler still
// runs, which is why one completion is counted, but it must not touch the dead cache, and no load
// is reported.
TEST_F(SpriteCacheMicroTest, LateCompletionAfterTheCacheIsGone) {
    Tables::zgp()["c.zgp"] = {1, 1, 8, 8, 0, 0, {0, 0, 0, 0}};
    {
        SpriteCache local;
        ASSERT_NE(local.GetSpriteNode(false, "c.zgp", true), nullptr);
    }
    Files::all()["c.zgp"] = zgp_bytes(1, 1, 8, 8);
    EXPECT_EQ(Downloads::complete("c.zgp", 1), 1);
    EXPECT_EQ(Events::count("sprite:"), 0);
}

// The name with "default_" in front may have at most 255 characters. The first path has 252, which
// would make 260, so there is no placeholder and no download is posted either.
TEST_F(SpriteCacheMicroTest, OverlongPathGetsNoPlaceholder) {
    const std::string path = std::string(248, 'p') + ".zgp";
    Tables::zgp()[path] = {1, 1, 8, 8, 0, 0, {0, 0, 0, 0}};
    EXPECT_EQ(cache.GetSpriteNode(false, path.c_str(), false), nullptr);
    EXPECT_TRUE(Downloads::posted().empty());
    const std::string fits = std::string(243, 'p') + ".zgp";  // "default_" + 247 = 255
    Tables::zgp()[fits] = {1, 1, 8, 8, 0, 0, {0, 0, 0, 0}};
    EXPECT_NE(cache.GetSpriteNode(false, fits.c_str(), false), nullptr);
}

// A node goes when nobody holds it and more than 180000 ms have passed since its last use. Drawn
// at 5000, it survives the update at 185000 and goes at 185001. A hand-out counts as use at the
// next update: seen at 2000, an undrawn node survives until 182000 and goes at 182001. The age is
// an unsigned difference, so a wrapped tick works: 0x1000 - 0xFFFFFF00 is 0x1100, or 4352 ms.
TEST_F(SpriteCacheTest, IdleEvictionOnTheTick) {
    Files::all()["e.zgp"] = zgp_bytes(1, 1, 8, 8);
    struct Case {
        const char* name;
        uint32_t get_at, last_draw;
        uint32_t first_update;  // housekeeping between the get and the checked update; 0: none
        uint32_t update_at;
        int holders;
        bool evicted;
    } cases[] = {
        {"drawn 180000 ago survives", 1000, 5000, 2000, 185000, 0, false},
        {"drawn 180001 ago goes", 1000, 5000, 2000, 185001, 0, true},
        {"drawn 179999 ago survives", 1000, 5000, 2000, 184999, 0, false},
        {"held nodes stay", 1000, 5000, 2000, 900000, 1, false},
        {"handed out since the last update: used now", 1000, 0, 0, 900000, 0, false},
        {"never drawn, handed out long ago", 1000, 0, 2000, 182001, 0, true},
        {"handed out 180000 before the update that saw it", 1000, 0, 2000, 182000, 0, false},
        {"tick wrapped around since the draw", 0xFFFFF000u, 0xFFFFF000u, 0xFFFFF100u, 0x0002C200u, 0, true},
        {"tick wrapped, recent draw", 0xFFFFF000u, 0xFFFFFF00u, 0xFFFFF100u, 0x00001000u, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new node, since the hand-out mark and last use of the case before
        // would change the result.
        cache.Clear();
        Clock::now() = c.get_at;
        WSpriteCharNode* n = cache.GetSpriteNode(false, "e.zgp", true);
        ASSERT_NE(n, nullptr);
        fake(n)->last_use = c.last_draw;
        // Declared inside the loop so that it lets go at the end of the case, before the next
        // Clear frees the node it points to.
        SpriteNodeRef ref;
        if (c.holders) ref.Assign(n);
        // The extra update uses up the hand-out mark. Without it, the checked update would itself
        // count the node as used now, as in the case with 0.
        if (c.first_update) {
            Clock::now() = c.first_update;
            cache.Update();
            ASSERT_EQ(cache.Find("e.zgp"), n);
        }
        Clock::now() = c.update_at;
        cache.Update();
        EXPECT_EQ(cache.Find("e.zgp") == nullptr, c.evicted);
        EXPECT_EQ(cache.live_nodes(), c.evicted ? 0 : 1);
    }
}

// The set's last_use stays 0, so only the gets keep the node alive. Each step of 100000 is under
// the limit, while the whole run goes far beyond it. The last update ran at the current tick, so
// adding 180001 is just enough to evict.
TEST_F(SpriteCacheTest, EachHandOutRenewsTheNode) {
    Files::all()["h.zgp"] = zgp_bytes(1, 1, 8, 8);
    WSpriteCharNode* n = cache.GetSpriteNode(false, "h.zgp", true);
    for (uint32_t t = 100000; t <= 1000000; t += 100000) {
        Clock::now() = t;
        EXPECT_EQ(cache.GetSpriteNode(false, "h.zgp", true), n);
        cache.Update();
        ASSERT_EQ(cache.Find("h.zgp"), n) << t;
    }
    Clock::now() += 180001;
    cache.Update();
    EXPECT_EQ(cache.Find("h.zgp"), nullptr);
}

TEST_F(SpriteCacheTest, ReleasingThePinnedLastReferenceReportsAndKeeps) {
    Files::all()["p.zgp"] = zgp_bytes(1, 1, 8, 8);
    WSpriteCharNode* n = cache.GetSpriteNode(false, "p.zgp", true);
    SpriteNodeRef a, b;
    a.Assign(n);
    b.Assign(n);
    // Pinned while two references exist: the first release only lowers the count, and the frames
    // are checked when the last one goes. The report does not stop the release, so the count
    // reaches 0 and the node stays in the cache.
    fake(n)->pinned = true;
    a.Release();
    EXPECT_EQ(Events::count("assert:!m_inBlit"), 0) << "another user still holds it";
    b.Release();
    EXPECT_EQ(Events::count("assert:!m_inBlit"), 1);
    EXPECT_EQ(cache.Find("p.zgp"), n);
    EXPECT_EQ(n->use_count, 0);
    // The reference is already empty, so this must not take the count below zero.
    b.Release();
    EXPECT_EQ(n->use_count, 0);
    EXPECT_FALSE(b);
}

TEST_F(SpriteCacheTest, ReferencesMoveAndReassign) {
    Files::all()["m1.zgp"] = zgp_bytes(1, 1, 8, 8);
    Files::all()["m2.zgp"] = zgp_bytes(1, 1, 8, 8);
    WSpriteCharNode* n1 = cache.GetSpriteNode(false, "m1.zgp", true);
    WSpriteCharNode* n2 = cache.GetSpriteNode(false, "m2.zgp", true);
    {
        SpriteNodeRef a;
        a.Assign(n1);
        // Assigning the node it already holds leaves the count at 1, while assigning another
        // releases the old one.
        a.Assign(n1);
        EXPECT_EQ(n1->use_count, 1);
        a.Assign(n2);
        EXPECT_EQ(n1->use_count, 0);
        // A move hands over the reference, so the count stays at 1 with the new owner.
        SpriteNodeRef b(std::move(a));
        EXPECT_EQ(n2->use_count, 1);
        SpriteNodeRef c;
        c.Assign(n1);
        // The target drops n1 before it takes over n2, so neither count is left too high.
        c = std::move(b);
        EXPECT_EQ(n1->use_count, 0);
        EXPECT_EQ(n2->use_count, 1);
        EXPECT_EQ(c.get(), n2);
    }
    EXPECT_EQ(n2->use_count, 0) << "a reference lets go when it ends";
}

// Random gets, assigns, releases and updates against a model of the counts.
TEST_F(SpriteCacheTest, CountsFollowAModelUnderRandomUse) {
    const int kPaths = 6, kRefs = 24;
    std::vector<std::string> paths;
    for (int i = 0; i < kPaths; ++i) {
        paths.push_back("r/" + std::to_string(i) + ".zgp");
        Files::all()[paths.back()] = zgp_bytes(1, 1, 8, 8);
    }
    std::vector<SpriteNodeRef> refs(kRefs);
    // The model: the path index each reference should hold, or -1 for none. The expected count of
    // a node is the number of entries with its index.
    std::vector<int> ref_path(kRefs, -1);
    // A fixed seed makes a failure repeat at the same step.
    std::mt19937 rng(12345);
    for (int step = 0; step < 20000; ++step) {
        const int r = int(rng() % kRefs), p = int(rng() % kPaths);
        switch (rng() % 5) {
            case 0:
            case 1: {
                WSpriteCharNode* n = cache.GetSpriteNode(false, paths[size_t(p)].c_str(), true);
                ASSERT_NE(n, nullptr);
                // May replace a reference to another path, which must lower that node's count. The
                // model gets the same effect by overwriting the index.
                refs[size_t(r)].Assign(n);
                ref_path[size_t(r)] = p;
                break;
            }
            case 2:
            case 3:
                refs[size_t(r)].Release();
                ref_path[size_t(r)] = -1;
                break;
            case 4:
                // One step adds less than the idle limit, so eviction takes several updates
                // without use. Held nodes and unheld ones thus grow old side by side.
                Clock::now() += uint32_t(rng() % 120000);
                cache.Update();
                break;
        }
        for (int i = 0; i < kPaths; ++i) {
            int want = 0;
            for (int k = 0; k < kRefs; ++k) want += ref_path[size_t(k)] == i;
            WSpriteCharNode* n = cache.Find(paths[size_t(i)]);
            // A held node must be in the map, and each of its references must point to that same
            // node. An unheld one may be gone or present, and if present its count must be 0.
            if (want > 0) {
                ASSERT_NE(n, nullptr) << "a held node was evicted";
                for (int k = 0; k < kRefs; ++k) {
                    if (ref_path[size_t(k)] == i) {
                        ASSERT_EQ(refs[size_t(k)].get(), n);
                    }
                }
            }
            if (n) {
                ASSERT_EQ(n->use_count, want) << "step " << step;
            }
        }
    }
    for (auto& ref : refs) ref.Release();
    // Two rounds are needed: a node handed out since the last update counts as used at the first
    // one, however far the tick has moved. The second then finds it idle for twice the limit and
    // removes it.
    Clock::now() += 2 * sprite::kSpriteIdleMs;
    cache.Update();
    Clock::now() += 2 * sprite::kSpriteIdleMs;
    cache.Update();
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(cache.live_nodes(), 0);
    EXPECT_EQ(FakeSet::live(), 0);
}

}  // namespace
