// The graph cache against stand-in files, size tables, downloads and sprite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gfx/image_writers.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxobject.h"
#include "engine/sprite/graph_cache.h"
#include "sprite_stand_ins.h"
#include "tests/support/scratch.h"

namespace {

using namespace sprite_test;
using gfx::WObject;
using sprite::GraphCache;

// A single-frame sprite: its size comes from the zgp header of the file.
struct FakeSprite : WObject {
    // Stays 0 x 0 until Load reads a header or make_blank is handed a size.
    int w = 0, h = 0;
    // The last path loaded, or the name given to make_blank. Tests read it to tell a placeholder
    // such as "default_s.zgp" from real contents.
    std::string file;
    int GetDataSize() const override { return int(sizeof(gfx::ObjectData)); }
    int GetW() const override { return w; }
    int GetH() const override { return h; }
    gfx::Blitter GetBlitter(int) const override { return nullptr; }
    // Gives 0 on success, -1 when the file cannot be read and -100 when the contents are refused.
    // The members are set only after both checks, so a failed reload keeps the earlier size and
    // name.
    int Load(const char* path) override {
        std::vector<uint8_t> b;
        if (!sprite::read_game_file(path, &b)) return -1;
        // The length is tested first, so b[0] is not touched on an empty file and bytes 10 to 13
        // below are sure to exist.
        if (b.size() < 22 || b[0] != 'G') return -100;
        // Two little-endian 16-bit values: bytes 0x2C 0x01 give 0x2C + 256 = 300.
        w = b[10] | (b[11] << 8);
        h = b[12] | (b[13] << 8);
        file = path;
        return 0;
    }
};

struct GraphCacheTest : testing::Test {
    GraphCacheTest() : env(true) {
        sprite::graph_sprite_factory f;
        f.make = []() -> WObject* { return new FakeSprite; };
        // The downcast holds because the sprites passed in come from make above.
        f.make_blank = [](WObject* s, int w, int h, const char* name) {
            auto* fs = static_cast<FakeSprite*>(s);
            fs->w = w;
            fs->h = h;
            fs->file = name;
        };
        // Turns Load's 0 into true. A false result tells the cache that the sprite still shows
        // what it did before.
        f.reload = [](WObject* s, const char* path) { return s->Load(path) == 0; };
        sprite::set_graph_sprite_factory(f);
    }
    // The factory is set for the whole program, so it is put back here or later tests would also
    // be given FakeSprites.
    ~GraphCacheTest() override { sprite::set_graph_sprite_factory(sprite::default_graph_sprite_factory()); }

    static std::vector<uint8_t> bmp(int w, int h) {
        return gfx_test::make_bmp(w, h, 24, [](int x, int y) { return uint32_t(x * 40 + y); });
    }
    // Four bytes per pixel, all 0x80, so alpha is half transparent as well. A 6 x 4 picture takes
    // 96 bytes.
    static std::vector<uint8_t> png(int w, int h) {
        return gfx_test::make_png(w, h, PNG_COLOR_TYPE_RGBA, 8, gfx_test::Bytes(size_t(w * h * 4), 0x80));
    }
    // SaveJpeg writes to a path, so the picture goes through a scratch file. The bytes are read
    // into the return value before the directory object is destroyed. EXPECT is used because
    // ASSERT does not compile in a function that returns a value.
    static std::vector<uint8_t> jpeg(int w, int h) {
        vell_test::ScratchDir dir;
        std::vector<uint8_t> rgb(size_t(w * h * 3), 200);
        EXPECT_TRUE(gfx::SaveJpeg(w, h, rgb.data(), (dir / "p.jpg").c_str()));
        return vell_test::read_bytes(dir / "p.jpg");
    }

    // Declared before the cache and so destroyed after it: the cache's destructor still finds the
    // environment in place.
    Environment env;
    GraphCache cache;
};

// The cases show that the last three characters decide, in either case and without needing a dot:
// "bmp" alone is a bitmap, "a.jpeg" ends in "peg" and is nothing, and "mp" is too short to
// compare.
TEST(GraphType, ByExtension) {
    struct Case {
        const char* path;
        int type;
    } cases[] = {
        {"UI\\Icon.PNG", sprite::kGraphPng}, {"a/b.bmp", sprite::kGraphBmp}, {"x.BMP", sprite::kGraphBmp},
        {"s.Zgp", sprite::kGraphZgp},        {"p.jpg", sprite::kGraphJpg},   {"t.tga", sprite::kGraphTga},
        {"a.jpeg", sprite::kGraphNone},      {"bmp", sprite::kGraphBmp},     {"mp", sprite::kGraphNone},
        {"", sprite::kGraphNone},            {"a.pn", sprite::kGraphNone},   {"a.gif", sprite::kGraphNone},
    };
    for (const auto& c : cases) EXPECT_EQ(sprite::get_graph_type(c.path), c.type) << c.path;
    EXPECT_EQ(sprite::get_graph_type(nullptr), sprite::kGraphNone);
}

// The key is folder, slash and path with backslashes turned into slashes, letter case kept. Both
// spellings of the path therefore meet in one entry, and each get adds a reference to it.
TEST_F(GraphCacheTest, KeyClassAndSharing) {
    Files::all()["gui/UI\\Icon.PNG"] = png(6, 4);
    // Compared again at the end, which proves that the last release freed the drawable and did not
    // just drop the entry.
    const int live = gfx::live_drawable_count();
    WObject* a = cache.get_graph("UI\\Icon.PNG", "gui");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(dynamic_cast<gfx::WAlphaBitmap*>(a), nullptr);
    EXPECT_EQ(a->name, "gui/UI/Icon.PNG");
    EXPECT_EQ(a->GetW(), 6);
    EXPECT_EQ(cache.get_graph("UI/Icon.PNG", "gui"), a) << "the same key";
    EXPECT_EQ(cache.ref_count("gui/UI/Icon.PNG"), 2);
    // The file is read under the path as it was given, backslash included, and just once: the
    // second get was answered from the entry.
    EXPECT_EQ(Files::reads()["gui/UI\\Icon.PNG"], 1);
    // Takes the count from 2 to 1, so the entry must survive. The next release takes it to 0 and
    // frees the drawable.
    cache.release_graph(a);
    EXPECT_EQ(cache.Find("gui/UI/Icon.PNG"), a);
    cache.release_graph(a);
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(gfx::live_drawable_count(), live);
}

// Checks the class made for each extension. The .tga picture passes both bitmap casts, since
// WAlphaBitmap is a kind of WBitmap, while the .zgp comes from the sprite factory and is no bitmap
// at all.
TEST_F(GraphCacheTest, ClassesOfEveryType) {
    Files::all()["p/a.bmp"] = bmp(3, 2);
    Files::all()["p/b.jpg"] = jpeg(8, 8);
    // 2 x 2 pixels at 32 bits need the 16 bytes given.
    Files::all()["p/c.tga"] = gfx_test::make_tga(2, 2, 1, 32, 8, gfx_test::Bytes(16, 0xFF));
    // The last two arguments are the width and height that FakeSprite reads back from the header.
    Files::all()["p/d.zgp"] = zgp_bytes(1, 1, 9, 7);
    struct Case {
        const char* path;
        bool alpha, sprite;
        int w;
    } cases[] = {{"a.bmp", false, false, 3}, {"b.jpg", false, false, 8}, {"c.tga", true, false, 2},
                 {"d.zgp", false, true, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        WObject* o = cache.get_graph(c.path, "p");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(dynamic_cast<gfx::WAlphaBitmap*>(o) != nullptr, c.alpha);
        EXPECT_EQ(dynamic_cast<FakeSprite*>(o) != nullptr, c.sprite);
        EXPECT_EQ(dynamic_cast<gfx::WBitmap*>(o) != nullptr, !c.sprite);
        EXPECT_EQ(o->GetW(), c.w);
    }
    // Makes a second, separate drawable although a.bmp is already cached by the loop. Its empty
    // name marks it as unknown to the cache.
    WObject* plain = cache.load_graph("a.bmp", "p");
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->name.empty()) << "load_graph does not cache";
    cache.release_graph(plain);  // not cached: nothing happens
    // The one reference is the loop's own; neither load_graph nor the release above changed it.
    EXPECT_EQ(cache.ref_count("p/a.bmp"), 1);
    // An uncached drawable belongs to the caller, who has to delete it.
    delete plain;
}

// Every kind of failure must return null and leave no entry, no live drawable and no download
// behind.
TEST_F(GraphCacheTest, FailuresGiveNone) {
    // The right signature, but cut off inside the header.
    Files::all()["p/bad.bmp"] = {'B', 'M', 1, 2, 3};
    // A valid picture under an extension that is not recognised: the name alone gets it refused,
    // as the "type -1" line shows.
    Files::all()["p/a.jpeg"] = jpeg(4, 4);
    const int live = gfx::live_drawable_count();
    testing::internal::CaptureStdout();
    EXPECT_EQ(cache.get_graph("a.jpeg", "p"), nullptr);
    EXPECT_EQ(cache.get_graph("bad.bmp", "p"), nullptr);
    EXPECT_EQ(cache.get_graph("gone.png", "p"), nullptr);
    EXPECT_EQ(cache.get_graph("", "p"), nullptr);
    // 254 + 4 characters plus "p/" make 260, one more than the longest key accepted.
    EXPECT_EQ(cache.get_graph((std::string(254, 'x') + ".bmp").c_str(), "p"), nullptr) << "key of 260";
    // With neither a file nor an entry in the size table there are no dimensions to build a
    // placeholder from.
    EXPECT_EQ(cache.get_graph("x.jpg", "p"), nullptr) << "no size information";
    EXPECT_EQ(cache.get_graph("x.zgp", "p"), nullptr) << "no size information";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("error! load_graph file a.jpeg type -1 \n"), std::string::npos);
    EXPECT_NE(out.find("jpgfile x.jpg path p not load and info"), std::string::npos);
    EXPECT_NE(out.find("zpgfile x.zgp path p not load and info"), std::string::npos);
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(gfx::live_drawable_count(), live);
    // A download is asked for only together with a placeholder, and none was made here.
    EXPECT_TRUE(Downloads::posted().empty());
}

// The counterpart of the 260 case above: a key of 259 characters must still load and be stored
// uncut.
TEST_F(GraphCacheTest, KeyOfTheLongestLength) {
    const std::string path = std::string(253, 'x') + ".bmp";  // "p/" + 257 = 259
    Files::all()["p/" + path] = bmp(2, 2);
    WObject* o = cache.get_graph(path.c_str(), "p");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->name.size(), 259u);
    cache.release_graph(o);
}

// Follows a .zgp that is not on disk: a blank sprite in the table's size is returned at once, a
// download is posted under the key, and a successful completion reloads the same object in place,
// so pointers already handed out stay valid.
TEST_F(GraphCacheTest, ZgpPlaceholderReloadedWhenTheDownloadCompletes) {
    // The third and fourth values are the width and height the placeholder takes.
    Tables::zgp()["w/s.zgp"] = {1, 1, 64, 32, 0, 0, {0, 0, 0, 0}};
    testing::internal::CaptureStdout();
    WObject* s = cache.get_graph("s.zgp", "w");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetW(), 64);
    EXPECT_EQ(s->GetH(), 32);
    EXPECT_EQ(static_cast<FakeSprite*>(s)->file, "default_s.zgp");
    EXPECT_EQ(s->name, "w/s.zgp");
    EXPECT_NE(out.find("download zpgfile s.zgp path w 64x32"), std::string::npos);
    EXPECT_EQ(Downloads::posted(), std::vector<std::string>{"w/s.zgp"});
    // The placeholder is an ordinary entry: a second get shares it, raises the count to 2 and
    // posts no second download.
    EXPECT_EQ(cache.get_graph("s.zgp", "w"), s);
    EXPECT_EQ(Downloads::posted().size(), 1u);

    // A size unlike the placeholder's 64 x 32, so a reload can be seen.
    Files::all()["w/s.zgp"] = zgp_bytes(1, 1, 50, 40);
    // The callback receives the result first and the key second, and OnZgpDownloaded takes them
    // the other way round.
    Downloads::post("w/s.zgp", [&](int r, const char* k) { cache.OnZgpDownloaded(k, r); });
    // The file is already readable at this point, so it is the result 0 and not the file that
    // prevents the reload.
    Downloads::complete("w/s.zgp", 0);
    EXPECT_EQ(s->GetW(), 64) << "a failed download leaves the placeholder";
    EXPECT_EQ(Events::count("graph:"), 0);

    Downloads::post("w/s.zgp", [&](int r, const char* k) { cache.OnZgpDownloaded(k, r); });
    Downloads::complete("w/s.zgp", 1);
    EXPECT_EQ(s->GetW(), 50);
    EXPECT_EQ(s->GetH(), 40);
    // Exactly one event: the failed completion before it must not have announced anything.
    EXPECT_EQ(Events::list(), std::vector<std::string>{"graph:w/s.zgp"});
    EXPECT_EQ(cache.ref_count("w/s.zgp"), 2) << "references stay";
}

// The jpg path differs from the zgp one in that the test posts no callback: what the cache itself
// left with the download does the reload.
TEST_F(GraphCacheTest, JpgPlaceholderReloadedWhenTheDownloadCompletes) {
    Tables::jpg()["scene2/p.jpg"] = {20, 10, -1};
    auto* b = dynamic_cast<gfx::WBitmap*>(cache.get_graph("p.jpg", "scene2"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetW(), 20);
    EXPECT_EQ(b->GetH(), 10);
    // The last pixel of the 20 x 10 placeholder, which is filled with white.
    EXPECT_EQ(b->Row(9)[19], 0xFFFF);
    EXPECT_EQ(b->path(), "default_p.jpg");
    Files::all()["scene2/p.jpg"] = jpeg(16, 12);
    EXPECT_EQ(Downloads::complete("scene2/p.jpg", 1), 1);
    // Read through the pointer taken before the download, so the bitmap was changed in place and
    // not replaced.
    EXPECT_EQ(b->GetW(), 16);
    EXPECT_EQ(b->GetH(), 12);
    EXPECT_EQ(Events::count("graph:scene2/p.jpg"), 1);
    EXPECT_EQ(b->name, "scene2/p.jpg");
}

// A completion may come when its entry is gone, its file is damaged or its cache is destroyed.
// None of these may raise an event or disturb what is still held.
TEST_F(GraphCacheTest, CompletionsAfterReleaseOrWithBadFiles) {
    Tables::jpg()["d/q.jpg"] = {4, 4, -1};
    Tables::jpg()["d/r.jpg"] = {4, 4, -1};
    WObject* q = cache.get_graph("q.jpg", "d");
    WObject* r = cache.get_graph("r.jpg", "d");
    ASSERT_TRUE(q && r);
    // Drops the only reference while the download is still pending, so the completion has no entry
    // to reload.
    cache.release_graph(q);
    Files::all()["d/q.jpg"] = jpeg(8, 8);
    // Starts with the JPEG marker and then breaks off, so the file is found but cannot be decoded.
    Files::all()["d/r.jpg"] = {0xFF, 0xD8, 1, 2};
    Downloads::complete("d/q.jpg", 1);
    Downloads::complete("d/r.jpg", 1);
    EXPECT_EQ(Events::count("graph:"), 0);
    EXPECT_EQ(r->GetW(), 4) << "a damaged file keeps the placeholder";
    {
        // This cache dies with an entry held and a download pending. The download outlives it, so
        // the completion must not touch the cache any more.
        GraphCache local;
        Tables::jpg()["d/t.jpg"] = {4, 4, -1};
        ASSERT_NE(local.get_graph("t.jpg", "d"), nullptr);
    }
    Files::all()["d/t.jpg"] = jpeg(8, 8);
    EXPECT_EQ(Downloads::complete("d/t.jpg", 1), 1) << "the cache is gone: nothing happens";
}

// get_scene_graph(x) uses the key of get_graph(x, "scene") but does not fall back on the size
// table.
TEST_F(GraphCacheTest, SceneGraphsHaveNoPlaceholder) {
    Files::all()["scene/sky.bmp"] = bmp(5, 5);
    // This size would be enough for get_graph to make a placeholder; the scene call must return
    // null all the same.
    Tables::jpg()["scene/far.jpg"] = {4, 4, -1};
    WObject* s = cache.get_scene_graph("sky.bmp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "scene/sky.bmp");
    EXPECT_EQ(cache.get_scene_graph("sky.bmp"), s);
    EXPECT_EQ(cache.get_graph("sky.bmp", "scene"), s) << "one key space";
    // Three gets through two functions, one reference each.
    EXPECT_EQ(cache.ref_count("scene/sky.bmp"), 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cache.get_scene_graph("far.jpg"), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Downloads::posted().empty());
}

// Releasing takes effect only when the cache knows this very drawable. Both bitmaps here are on
// the stack, so a release that freed them would corrupt memory.
TEST_F(GraphCacheTest, ReleaseOfUnknownDrawables) {
    gfx::WBitmap stray(2, 2);
    cache.release_graph(&stray);  // empty name: not cached
    stray.name = "nowhere/x.bmp";
    testing::internal::CaptureStdout();
    cache.release_graph(&stray);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind from position 0 is a starts-with test; the address after "0x" differs from run to run.
    EXPECT_EQ(out.rfind("release_graph not find nowhere/x.bmp 0x", 0), 0u) << out;

    Files::all()["k/a.bmp"] = bmp(2, 2);
    WObject* a = cache.get_graph("a.bmp", "k");
    gfx::WBitmap impostor(2, 2);
    impostor.name = a->name;
    testing::internal::CaptureStdout();
    // Name alone is not enough: were the pointer not compared, this would take the count of `a`
    // from 1 to 0 and free it.
    cache.release_graph(&impostor);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cache.ref_count("k/a.bmp"), 1) << "only the cached drawable counts down its entry";
    impostor.name.clear();
    stray.name.clear();
}

// Snapshots are numbered from 1 and filed as "_render/N.jpg". The cache takes ownership on entry,
// and that counts as the first reference.
TEST_F(GraphCacheTest, RenderBitmaps) {
    const int live = gfx::live_drawable_count();
    auto* one = new gfx::WBitmap(4, 4);
    auto* two = new gfx::WBitmap(4, 4);
    EXPECT_EQ(cache.add_render_bitmap(one), 1);
    EXPECT_EQ(cache.add_render_bitmap(two), 2);
    EXPECT_EQ(cache.Find("_render/1.jpg"), one);
    EXPECT_EQ(cache.Find("_render/2.jpg"), two);
    EXPECT_EQ(one->name, "_render/1.jpg");
    EXPECT_EQ(cache.get_graph("1.jpg", "_render"), one) << "scripts get them like pictures";
    EXPECT_EQ(cache.ref_count("_render/1.jpg"), 2);

    // Registering another bitmap under a held key: the old one lives on for
    // its holder, the new one takes the key.
    auto* three = new gfx::WBitmap(4, 4);
    // `one` had two references, the cache's and the get's. The cache's is given up, and the new
    // entry starts at 1.
    EXPECT_TRUE(cache.register_render_graph(three, "1.jpg"));
    EXPECT_EQ(cache.Find("_render/1.jpg"), three);
    EXPECT_EQ(cache.ref_count("_render/1.jpg"), 1);
    EXPECT_EQ(gfx::live_drawable_count(), live + 3);
    // Over an entry nobody else holds: the old bitmap is freed.
    auto* four = new gfx::WBitmap(4, 4);
    // Four bitmaps are alive for a moment; `two` had only the cache's reference and is freed,
    // which leaves three.
    EXPECT_TRUE(cache.register_render_graph(four, "2.jpg"));
    EXPECT_EQ(gfx::live_drawable_count(), live + 3) << "two was released";
    // Must neither add a reference nor free the bitmap as its own predecessor.
    EXPECT_TRUE(cache.register_render_graph(four, "2.jpg")) << "the same bitmap again";
    EXPECT_EQ(cache.ref_count("_render/2.jpg"), 1);

    // The holder of `one` lets go: it is freed although its key moved on.
    cache.release_graph(one);
    EXPECT_EQ(gfx::live_drawable_count(), live + 2);
    EXPECT_EQ(cache.Find("_render/1.jpg"), three);

    // Both snapshots are gone already, so nothing is left to release, and the bitmaps that took
    // over their keys must not be released in their place.
    cache.release_render_bitmaps();
    EXPECT_EQ(cache.render_count(), 0u);
    EXPECT_EQ(cache.Find("_render/1.jpg"), three) << "registered under a name only, not as a snapshot";
    cache.release_graph(three);
    cache.release_graph(four);
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(gfx::live_drawable_count(), live);
}

// A bitmap the cache already owns cannot be entered a second time under
// another key: two entries would both free it.
TEST_F(GraphCacheTest, RegisteringAnOwnedBitmapUnderAnotherKeyIsRefused) {
    // The four bitmaps below are each owned in a different way: through a get, as a snapshot, by
    // registration, and by a holder after the key was taken over.
    const int live = gfx::live_drawable_count();
    Files::all()["gui/a.bmp"] = bmp(2, 2);
    auto* cached = dynamic_cast<gfx::WBitmap*>(cache.get_graph("a.bmp", "gui"));
    ASSERT_NE(cached, nullptr);
    auto* snap = new gfx::WBitmap(2, 2);
    ASSERT_EQ(cache.add_render_bitmap(snap), 1);
    auto* moved = new gfx::WBitmap(2, 2);
    ASSERT_TRUE(cache.register_render_graph(moved, "x.jpg"));
    auto* held = new gfx::WBitmap(2, 2);
    ASSERT_TRUE(cache.register_render_graph(held, "y.jpg"));
    // Adds a second reference, without which registering `taker` would free `held`.
    cache.get_graph("y.jpg", "_render");
    auto* taker = new gfx::WBitmap(2, 2);
    ASSERT_TRUE(cache.register_render_graph(taker, "y.jpg"));  // held lives on for its holder

    struct Case {
        const char* name;
        gfx::WBitmap* bitmap;
    } cases[] = {
        {"a picture of a get", cached},
        {"a snapshot", snap},
        {"a registered bitmap", moved},
        {"a bitmap whose key another took", held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied first, because a refused registration must also leave the name as it was.
        const std::string name = c.bitmap->name;
        EXPECT_FALSE(cache.register_render_graph(c.bitmap, "other.jpg"));
        EXPECT_EQ(cache.Find("_render/other.jpg"), nullptr);
        EXPECT_EQ(c.bitmap->name, name);
    }
    // Numbers start at 1, so 0 is free to mean refusal.
    EXPECT_EQ(cache.add_render_bitmap(cached), 0);
    EXPECT_EQ(cache.render_count(), 1u);

    // Each of these has one reference left: the get's for `cached` and `held`, the registration's
    // for `moved` and `taker`. The snapshot is left to the next call.
    for (WObject* o : std::initializer_list<WObject*>{cached, moved, held, taker}) cache.release_graph(o);
    cache.release_render_bitmaps();
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(gfx::live_drawable_count(), live);
}

// Shutdown gives up one reference per snapshot: `a` is freed, `b` lives on for its second holder,
// and `c` must not be released twice.
TEST_F(GraphCacheTest, SnapshotsReleasedAtShutdown) {
    const int live = gfx::live_drawable_count();
    auto* a = new gfx::WBitmap(2, 2);
    auto* b = new gfx::WBitmap(2, 2);
    auto* c = new gfx::WBitmap(2, 2);
    cache.add_render_bitmap(a);
    cache.add_render_bitmap(b);
    cache.add_render_bitmap(c);
    cache.get_graph("2.jpg", "_render");  // a second holder of b
    // Takes away the only reference, which also removes `c` from the list of snapshots: the count
    // falls from 3 to 2.
    cache.release_graph(c);               // c freed before shutdown
    EXPECT_EQ(cache.render_count(), 2u);
    cache.release_render_bitmaps();
    EXPECT_EQ(cache.render_count(), 0u);
    EXPECT_EQ(cache.Find("_render/1.jpg"), nullptr);
    EXPECT_EQ(cache.Find("_render/2.jpg"), b);
    cache.release_graph(b);
    EXPECT_EQ(gfx::live_drawable_count(), live);
}

}  // namespace
