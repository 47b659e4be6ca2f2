// The exported interface: the built library exports all 37 functions under
// their C++ link names, and the exports drive the renderer as the game's
// OpenGL canvas calls them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/graph.h"
#include "renderer/lumrend.h"
#include "tests/renderer/renderer_fixture.h"

using lumrend_test::GlTest;
using lumrend_test::Picture;

namespace {

// The link name of one of our own functions (the test is linked with its
// symbols exported).
std::string link_name(void* f) {
    Dl_info info{};
    // An address without a symbol gives an empty name, which then fails the "_Z" check in the
    // test.
    if (!dladdr(f, &info) || !info.dli_sname) return {};
    return info.dli_sname;
}

}  // namespace

TEST(LibraryAbi, AllThirtySevenExportsByTheirCppNames) {
    // RTLD_NOW resolves the library's functions while loading, so a missing one fails here and not
    // at a later call. RTLD_LOCAL keeps its symbols apart from the functions of the same names
    // linked into this test.
    void* lib = dlopen(VELL_LUMREND_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    void* ours[] = {
        reinterpret_cast<void*>(&gl_register), reinterpret_cast<void*>(&gl_create),
        reinterpret_cast<void*>(&gl_onscreen), reinterpret_cast<void*>(&gl_onfullscreen),
        reinterpret_cast<void*>(&gl_termdevice), reinterpret_cast<void*>(&gl_resetdevice),
        reinterpret_cast<void*>(&gl_setviewport), reinterpret_cast<void*>(&gl_destory),
        reinterpret_cast<void*>(&gl_renderstart), reinterpret_cast<void*>(&gl_updatetrace),
        reinterpret_cast<void*>(&gl_rendertrace), reinterpret_cast<void*>(&gl_graphtrace),
        reinterpret_cast<void*>(&gl_renderend), reinterpret_cast<void*>(&gl_release_dynamic),
        reinterpret_cast<void*>(&gl_render_bmp565_dynamic), reinterpret_cast<void*>(&gl_render_bmp565),
        reinterpret_cast<void*>(&gl_render_bmp565alpha32), reinterpret_cast<void*>(&gl_set_rlepal),
        reinterpret_cast<void*>(&gl_render_rlepal), reinterpret_cast<void*>(&gl_set_font),
        reinterpret_cast<void*>(&gl_render_font), reinterpret_cast<void*>(&gl_regist_font),
        reinterpret_cast<void*>(&gl_render_box), reinterpret_cast<void*>(&gl_set_mask),
        reinterpret_cast<void*>(&gl_render_mask), reinterpret_cast<void*>(&gl_flipdc),
        reinterpret_cast<void*>(&gl_check20), reinterpret_cast<void*>(&gl_particle_create),
        reinterpret_cast<void*>(&gl_particle_delete), reinterpret_cast<void*>(&gl_particle_isend),
        reinterpret_cast<void*>(&gl_render_particle), reinterpret_cast<void*>(&gl_mesh_creategrid),
        reinterpret_cast<void*>(&gl_mesh_setaction), reinterpret_cast<void*>(&gl_mesh_delete),
        reinterpret_cast<void*>(&gl_mesh_isend), reinterpret_cast<void*>(&gl_render_mesh),
        reinterpret_cast<void*>(&gl_get_screen_pixels),
    };
    // Guards the list itself, so an entry lost from it is noticed.
    ASSERT_EQ(sizeof ours / sizeof ours[0], 37u);
    for (void* f : ours) {
        const std::string name = link_name(f);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        ASSERT_EQ(name.rfind("_Z", 0), 0u) << name;  // C++ linkage: the types are in the name
        // The name comes from the test's own copy and is looked up in the library. Parameter types
        // are part of the name, so a signature that differs between the two is not found.
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    }
    // The name spells out the signature: 16 is the length of "gl_render_bmp565", PKc is const
    // char*, i is int, PK9bmpStruct is const bmpStruct*, and ii are the last two ints.
    EXPECT_EQ(link_name(reinterpret_cast<void*>(&gl_render_bmp565)), "_Z16gl_render_bmp565PKciPK9bmpStructii");
    // gl_register(os*, zek_dll::zek_utility*), as the game imports it.
    EXPECT_EQ(link_name(reinterpret_cast<void*>(&gl_register)), "_Z11gl_registerP2osPN7zek_dll11zek_utilityE");
    EXPECT_NE(dlsym(lib, "_Z11gl_registerP2osPN7zek_dll11zek_utilityE"), nullptr);
    dlclose(lib);
}

TEST_F(GlTest, ExportsDrawAndCountAFrame) {
    write_res_pack();
    EXPECT_EQ(gl_onscreen(100, 100), 0);  // before gl_create: nothing
    EXPECT_EQ(lumrend::get_window(), nullptr);
    ASSERT_EQ(gl_register(nullptr, zek_dll::get_game_utility()), 0);
    ASSERT_EQ(gl_check20(win_), 1);
    ASSERT_EQ(gl_create(W, H, win_), 0);
    // gl_create built the renderer, so the fixture is given the pointer for read_back() to use.
    r_ = lumrend::get_window()->renderer;
    char buf[256];
    gl_graphtrace(buf, sizeof buf);
    EXPECT_STREQ(buf, "img:0 tex:0/0 dtex:0 mul:0/0 font:0/0 ");
    std::vector<uint16_t> px6(6 * 2, 0x0000), px8(8 * 2, 0xF800);
    // The fifth value is the row length in bytes: 6 pixels of 2 bytes make 12, and 8 make 16
    // below.
    const bmpStruct six{10, 10, 6, 2, 12, px6.data(), nullptr};
    const bmpStruct eight{30, 10, 8, 2, 16, px8.data(), nullptr};
    const objStruct box{50, 50, 5, 5};
    ASSERT_EQ(gl_renderstart(), 0);
    gl_render_box(&box, 0x00FF00, 255);
    gl_render_bmp565("ui/six", 0, &six, 255, 0);  // black, and key 0 keys nothing
    gl_render_bmp565("ui/six", 0, &six, 255, 0);
    gl_render_bmp565("ui/eight", 0, &eight, 255, 0xFF00FF);
    // The name "_d" selects a dynamic texture, found by its number, here 4, and not by a name.
    gl_render_bmp565("_d", 4, &eight, 255, 0);
    ASSERT_EQ(gl_renderend(), 0);
    gl_updatetrace(buf, sizeof buf);
    // Four pictures are drawn but only three textures made, since the second "ui/six" reuses the
    // first. The dynamic one is counted here under bmp, while the render line below lists it
    // separately.
    EXPECT_STREQ(buf, "create: bmp(3) alpha(0) sprite(0) pal(0) font(0) mask(0)\n");
    gl_rendertrace(buf, sizeof buf);
    // Only the start is compared exactly; the triangle count further on is left open.
    EXPECT_EQ(std::string(buf).substr(0, 60), "render: bmp(3) dynamic(1) bmpa(0) sprite(0) mask(0) font(0) ");
    EXPECT_NE(std::string(buf).find(" box(0) tri("), std::string::npos);
    // Named textures are stored under the path, an underscore and the index, so "ui/six" with 0
    // becomes "ui/six_0".
    EXPECT_EQ(lumrend::get_graph().get_named_texture("ui/six_0")->format_type, 0);    // 6 wide: RGBA
    EXPECT_EQ(lumrend::get_graph().get_named_texture("ui/eight_0")->format_type, 0);  // keyed: RGBA
    EXPECT_EQ(lumrend::get_graph().get_dynamic_texture(4)->format_type, 1);            // 8 wide: RGB
    EXPECT_EQ(lumrend::get_graph().get_dynamic_texture(4)->name, "4");
    const Picture p = read_back();
    EXPECT_EQ(p.at(52, 52), 0x00FF00u);
    EXPECT_EQ(p.at(31, 11), 0xFF0000u);
    EXPECT_EQ(p.at(12, 11), 0u);
    int w = 0, h = 0;
    unsigned char* rgb = nullptr;
    ASSERT_EQ(gl_get_screen_pixels(w, h, rgb), 0);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    // Bottom row first: screen row 11 is buffer row H - 12.
    EXPECT_EQ(rgb[(size_t(H - 12) * size_t(W) + 31) * 3], 0xFF);
    // Each successful call hands over a new buffer that the caller frees.
    delete[] rgb;
    EXPECT_EQ(gl_setviewport(1022, 0), 0);  // the logical size serves: either value 0
    EXPECT_EQ(gl_get_screen_pixels(w, h, rgb), 0);
    delete[] rgb;
    EXPECT_EQ(gl_setviewport(1022, 768), 0);
    // With both values nonzero the given size takes effect, and reading back at this size is
    // refused, so there is no new buffer to free.
    EXPECT_EQ(gl_get_screen_pixels(w, h, rgb), -1);
    // Unknown ids get different answers: 0 from the particle query, -1 from the mesh query, and 0
    // from deleting a mesh that does not exist.
    EXPECT_EQ(gl_particle_isend(12345), 0);
    EXPECT_EQ(gl_mesh_isend(12345), -1);
    EXPECT_EQ(gl_mesh_delete(12345), 0);
    EXPECT_EQ(gl_render_particle("none.png", 0, &box, 1), -1);
    EXPECT_EQ(gl_destory(), 0);
    // A second call finds nothing left to destroy and still reports success.
    EXPECT_EQ(gl_destory(), 0);
    EXPECT_EQ(lumrend::get_window(), nullptr);
    // The renderer went away with the window, so the fixture must not keep a pointer to it.
    r_ = nullptr;
}
