// World objects made by type name from property text (the check, the parse,
// the construction, the registration and the release after the frame)
// beside the same objects constructed and registered directly from a parsed
// table; and 500 animations stepped and drawn on a 1024 x 768 software
// canvas beside plain blits of the frames they show.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wsprite.h"
#include "game/misc/argument.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"
#include "game/world/wanimate.h"
#include "game/world/waddon.h"
#include "tests/game/world/figure_fixture.h"

namespace {

using namespace game::world;
namespace gw = gamengine::world;
using figure_test::files;
using figure_test::gz_file;
using figure_test::gz_spec;

constexpr int kObjects = 500;
// There is no ID entry, so the lookup in BM_CreateDirectly runs on a missing key.
const char kText[] = "filename='ani/lamp.zgp' parent=0 pos_type=1 frame=0 X=120 Y=340 Hide=0";

// The surroundings world objects need: a sprite file in memory, a reader and the object group.
// These are global, so only one world may exist at a time. Each benchmark declares it first, so it
// is destroyed after the function's other locals.
struct world {
    world() {
        gz_spec s;
        // Two directions of eight frames: direction 1 starts at frame 8, which BM_PlainFrameBlits
        // counts on.
        s.dirs = 2, s.frames = 8, s.half = 16;
        files::all()["ani/lamp.zgp"] = gz_file(s);
        gfx::set_data_file_reader(&files::reader);
        sprite::set_frame_rate_scale(1.0f);
        gw::create_group();
    }
    // Objects still in the group are released and then collected before the group is deleted. The
    // cache is emptied only after that, when no object needs its sprites.
    ~world() {
        gw::g_Group->for_each([](gw::stuff* o) { o->release(); });
        gw::g_Group->release_garbage();
        gw::delete_group();
        sprite::sprite_cache().Clear();
        gfx::set_data_file_reader(nullptr);
    }
};

void BM_CreateByTypeName(benchmark::State& state) {
    world w;
    for (auto _ : state) {
        for (int i = 0; i < kObjects; ++i) {
            // The check is part of the measured work. An empty result means the text was accepted.
            if (!malformed_property(kText).empty()) state.SkipWithError("refused");
            gw::stuff* s = create_stuff_by_type(argument(kText), "wimage");
            s->release();
        }
        // Collecting once per 500 objects, inside the timed loop, puts the cost of freeing them
        // into the result, as at the end of a frame.
        gw::g_Group->release_garbage();
    }
    // Counts objects, not passes: 100 iterations report 50,000 items.
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_CreateByTypeName)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CreateDirectly(benchmark::State& state) {
    world w;
    for (auto _ : state) {
        for (int i = 0; i < kObjects; ++i) {
            // The text is parsed anew for each object, as in BM_CreateByTypeName, so the two
            // differ by the check and the way from type name to object. One table serves both the
            // ID and the properties.
            const argument table(kText);
            gw::stuff* s = gw::g_Group->add(new wimage, table.get("ID").as_int(), table);
            s->release();
        }
        gw::g_Group->release_garbage();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_CreateDirectly)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_AnimationsStepAndDraw(benchmark::State& state) {
    world w;
    std::vector<wanimate*> objects;
    for (int i = 0; i < kObjects; ++i) {
        // X runs from 20 to 999 and Y from 20 to 739. For i = 30, X is 20 + 1110 % 980 = 150 and Y
        // is 20 + 1590 % 720 = 170.
        const std::string text = "filename='ani/lamp.zgp' X=" + std::to_string(20 + (i * 37) % 980) +
                                 " Y=" + std::to_string(20 + (i * 53) % 720);
        // The cast is unchecked and holds only while this type name yields a wanimate. The list
        // does not own the objects; the world's destructor releases them through the group.
        auto* a = static_cast<wanimate*>(create_stuff_by_type(argument(text), "wanimate"));
        a->on_command(int(animate_cmd::set_direction), argument("direction=1"));
        a->on_command(int(animate_cmd::play_animate), argument("play_once=0"));
        objects.push_back(a);
    }
    gfx::WCanvas canvas(1024, 768);
    for (auto _ : state) {
        canvas.BeginRender();
        for (wanimate* a : objects) {
            a->update();
            a->draw(&canvas);
        }
        canvas.SetDrawPos(0, 0);
        canvas.Render();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_AnimationsStepAndDraw)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PlainFrameBlits(benchmark::State& state) {
    world w;
    sprite::WSpriteCharNode* node = sprite::GetSpriteNode(false, "ani/lamp.zgp", true);
    // Holds the node for the whole function, as set is a bare pointer obtained from it. Declared
    // after the world, the reference is dropped before the cache is cleared.
    sprite::SpriteNodeRef ref;
    ref.Assign(node);
    sprite::WSpriteChar* set = node->Char();
    std::vector<std::pair<int, int>> at;
    // The same formulas as in BM_AnimationsStepAndDraw; they must change together for the blits to
    // land on the same points.
    for (int i = 0; i < kObjects; ++i) at.push_back({20 + (i * 37) % 980, 20 + (i * 53) % 720});
    gfx::WCanvas canvas(1024, 768);
    sprite::anim_pair pair;
    for (auto _ : state) {
        canvas.BeginRender();
        for (const auto& [x, y] : at) {
            canvas.SetDrawPos(x, y);
            // Skips the eight frames of direction 0: with current at 3 this draws frame 11.
            canvas.Draw(set->GetSprite(8 + pair.current, 0), 1);
        }
        // One step per frame serves all 500 blits, whereas each animation object steps itself.
        set->Animate(pair, 1);
        canvas.SetDrawPos(0, 0);
        canvas.Render();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_PlainFrameBlits)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rv;
    return bench_support::run_main(argc, argv, rv, [&] {
        std::printf("\n");
        bench_support::print_speedup(rv, "BM_CreateByTypeName/repeats:5", "BM_CreateDirectly/repeats:5",
                                     "500 images by type name and checked text vs constructed from a parsed table "
                                     "(median, ref / ours)",
                                     bench_support::kMicroseconds);
        // Above 1 the animations are faster than the blits, below 1 slower; the gap includes 500
        // separate updates per frame.
        bench_support::print_speedup(rv, "BM_AnimationsStepAndDraw/repeats:5",
                                     "BM_PlainFrameBlits/repeats:5",
                                     "500 animations stepped and drawn vs plain blits of their frames "
                                     "(median, ref / ours)",
                                     bench_support::kMicroseconds);
    });
}
