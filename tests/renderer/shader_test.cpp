// Programs from the "res" pack: file fallbacks, broken files, the default
// copy per failing key, includes, the sample's own programs and the state a
// pass leaves behind.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "renderer/shader.h"
#include "tests/renderer/renderer_fixture.h"

using namespace lumrend;
using lumrend_test::GlTest;
using lumrend_test::Messages;
using lumrend_test::PackTest;

namespace {

// Every attribute and uniform declared here is used in main, because a linker may drop unused ones
// and their location would then be -1; the tests below expect real locations. The version line
// stands in the text itself, so no include file is needed.
const char* k_vs =
    "#version 110\nattribute vec2 a_position;\nattribute vec4 a_color;\nattribute vec2 a_texCoord;\n"
    "uniform mat4 CC_MVPMatrix;\nvarying vec4 v_color;\nvarying vec2 v_texCoord;\n"
    "void main() { gl_Position = CC_MVPMatrix * vec4(a_position, 0.0, 1.0); v_color = a_color; v_texCoord = a_texCoord; }\n";
const char* k_fs =
    "#version 110\nuniform sampler2D CC_Texture0;\nuniform vec4 CC_bright;\nvarying vec4 v_color;\nvarying vec2 v_texCoord;\n"
    "void main() { gl_FragColor = texture2D(CC_Texture0, v_texCoord) * v_color + CC_bright; }\n";

// Tests change files_ before start_device, which writes the pack from it; a file added later would
// not be in the pack.
class ShaderTest : public GlTest {
protected:
    // Only the two default files unless a test adds more.
    void SetUp() override {
        GlTest::SetUp();
        // Assigning the map instead of adding to it removes the sample's own files, such as
        // default_a8.fsh, which would otherwise answer the suffix lookups.
        files_ = {{"shaders/default.vsh", k_vs}, {"shaders/default.fsh", k_fs}};
    }
    // Usable only between start_device and stop_device, since r_ is null outside that span.
    glShaderManager& manager() { return *r_->shaders(); }
};

}  // namespace

// A key is suffix, vertex name and fragment name joined without a separator, a null suffix adding
// nothing: outline, line and pals give outlinelinepals. All keys here end on the same two files,
// yet each must own a separate program object.
TEST_F(ShaderTest, OnlyDefaultFilesServeEveryKeyWithItsOwnCopy) {
    start_device();
    glShader* def = manager().get_program("default", "default", nullptr);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->key, "defaultdefault");
    struct Case {
        const char* vertex;
        const char* fragment;
        const char* suffix;
        const char* key;
    } cases[] = {
        {"default", "default", "a8", "a8defaultdefault"},
        {"default", "default", "zgp", "zgpdefaultdefault"},
        {"particle", "default", nullptr, "particledefault"},
        {"pageup", "default", nullptr, "pageupdefault"},
        {"line", "pals", "outline", "outlinelinepals"},
    };
    // Seeding the set with the default's object makes the insert below fail for a copy that merely
    // shares it.
    std::set<unsigned> objects{def->program};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        glShader* p = manager().get_program(c.vertex, c.fragment, c.suffix);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->key, c.key);
        EXPECT_EQ(manager().get_program(c.vertex, c.fragment, c.suffix), p);  // cached
        EXPECT_TRUE(objects.insert(p->program).second);  // a program object of its own
        EXPECT_EQ(p->vertex_path, "shaders/default.vsh");
        EXPECT_EQ(p->fragment_path, "shaders/default.fsh");
        EXPECT_GE(p->loc_position, 0);
        EXPECT_GE(p->loc_color, 0);
        EXPECT_GE(p->loc_texcoord, 0);
        EXPECT_GE(p->loc_bright, 0);
    }
    // One default plus five cases; the repeated lookups must not add entries.
    EXPECT_EQ(manager().size(), 6u);
}

// Vertex and fragment files are looked up separately, each as name_suffix, then name, then
// default. The last row shows that the final step drops the suffix: glow_a8.fsh and glow.fsh are
// both absent, and default.fsh is taken although default_a8.fsh is in the pack.
TEST_F(ShaderTest, FilesFallBackFromSuffixToNameToDefault) {
    files_["shaders/default_a8.fsh"] = k_fs;
    files_["shaders/glow.vsh"] = k_vs;
    files_["shaders/glow_zgp.fsh"] = k_fs;
    start_device();
    struct Case {
        const char* vertex;
        const char* fragment;
        const char* suffix;
        const char* vpath;
        const char* fpath;
    } cases[] = {
        {"default", "default", "a8", "shaders/default.vsh", "shaders/default_a8.fsh"},
        {"glow", "glow", "zgp", "shaders/glow.vsh", "shaders/glow_zgp.fsh"},
        {"glow", "glow", nullptr, "shaders/glow.vsh", "shaders/default.fsh"},
        {"none", "glow", "a8", "shaders/default.vsh", "shaders/default.fsh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vertex) + "/" + c.fragment);
        // The arguments run suffix, fragment, vertex, the reverse of get_program. The caller owns
        // the result here, whereas programs from the manager stay in its cache.
        std::unique_ptr<glShader> p(load_program(c.suffix, c.fragment, c.vertex));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->vertex_path, c.vpath);
        EXPECT_EQ(p->fragment_path, c.fpath);
    }
}

// load_program reports a failure as null plus a log; putting the default in place of the failed
// program is the work of get_program, so the test asks both in turn.
TEST_F(ShaderTest, BrokenFilesGiveTheKeyACopyOfTheDefault) {
    files_["shaders/bad.fsh"] = "#version 110\nvoid main() { gl_FragColor = nonsense; }\n";
    // Compiles alone but reads a varying no vertex program writes.
    files_["shaders/unlinked.fsh"] = "#version 110\nvarying vec3 v_missing;\nvoid main() { gl_FragColor = vec4(v_missing, 1.0); }\n";
    start_device();
    struct Case {
        const char* fragment;
        const char* log;
    } cases[] = {
        {"bad", "Could not compile shader bad:\n"},
        {"unlinked", "Could not link unlinked default  program:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragment);
        // One collector per case, so that a line logged for the first file cannot satisfy the
        // check for the second.
        Messages m;
        EXPECT_EQ(load_program(nullptr, c.fragment, "default"), nullptr);
        EXPECT_TRUE(m.saw(c.log)) << m.text;
        // The null suffix leaves the text after ext empty, hence the two blanks before the line
        // end.
        EXPECT_TRUE(m.saw(std::string("error nameF ") + c.fragment + " nameV default ext  \n")) << m.text;
        glShader* p = manager().get_program("default", c.fragment, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->fragment_name, "default");  // the default program under the failing key
        EXPECT_EQ(p->key, std::string("default") + c.fragment);
        EXPECT_NE(p, manager().get_program("default", "default", nullptr));
    }
}

TEST_F(ShaderTest, NoDefaultFilesNoProgram) {
    files_ = {{"shaders/other.vsh", k_vs}};
    start_device();
    EXPECT_EQ(manager().get_program("default", "default", nullptr), nullptr);
    // A draw without a program does nothing, and does not crash.
    r_->begin_frame();
    r_->box(0, 0, 10, 10, 0xFFFFFF, 255);
    r_->end_frame();
    EXPECT_EQ(r_->draw_calls(), 0);
}

// The included text goes in front of the whole source, and the directive line stays, being a plain
// comment to GLSL. Going first lets an include supply the version line, which GLSL accepts only
// after comments and blanks. An include without a line end gets one, as in the "two in order" row;
// otherwise "float noend;" and "#version" would share a line.
TEST_F(PackTest, IncludesGoFirstWithEitherLineEnd) {
    const std::string big(20000, ' ');  // well beyond any fixed buffer
    files_ = {{"shaders/head.inc", "#version 110\n"},
              {"shaders/big.inc", "// big" + big + "\n"},
              {"shaders/nested.inc", "//#include \"head.inc\"\nfloat nested;\n"},
              {"shaders/noend.inc", "float noend;"}};
    write_res_pack();
    struct Case {
        const char* name;
        std::string source;
        std::string want;
        const char* message;
    } cases[] = {
        {"plain", "void main() {}\n", "void main() {}\n", nullptr},
        {"lf", "//#include \"head.inc\"\nvoid main() {}\n", "#version 110\n//#include \"head.inc\"\nvoid main() {}\n",
         nullptr},
        {"cr lf", "//#include \"head.inc\"\r\nvoid main() {}\r\n",
         "#version 110\n//#include \"head.inc\"\r\nvoid main() {}\r\n", nullptr},
        {"two in order", "//#include \"noend.inc\"\n//#include \"head.inc\"\nx",
         "float noend;\n#version 110\n//#include \"noend.inc\"\n//#include \"head.inc\"\nx", nullptr},
        {"leading blank is no include", " //#include \"head.inc\"\nx", " //#include \"head.inc\"\nx", nullptr},
        {"not expanded inside includes", "//#include \"nested.inc\"\n",
         "//#include \"head.inc\"\nfloat nested;\n//#include \"nested.inc\"\n", nullptr},
        {"missing", "//#include \"gone.inc\"\nx", "//#include \"gone.inc\"\nx", "can not include vs shaders/gone.inc \n"},
        {"large", "//#include \"big.inc\"\nx", "// big" + big + "\n//#include \"big.inc\"\nx", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Messages m;
        EXPECT_EQ(expand_includes(c.source, "vs"), c.want);
        if (c.message) EXPECT_EQ(m.text, c.message);
        else EXPECT_EQ(m.text, "");
    }
}

// Built on GlTest directly to keep the sample's own files in files_, which ShaderTest would
// replace.
TEST_F(GlTest, SampleProgramsAllBuild) {
    start_device();
    // Collecting starts after the device is up, so only lines from the five loads reach the final
    // check.
    Messages m;
    struct Case {
        const char* vertex;
        const char* fragment;
        const char* suffix;
        const char* vpath;
        const char* fpath;
    } cases[] = {
        {"default", "default", nullptr, "shaders/default.vsh", "shaders/default.fsh"},
        {"default", "default", "a8", "shaders/default.vsh", "shaders/default_a8.fsh"},
        {"default", "default", "zgp", "shaders/default.vsh", "shaders/default_zgp.fsh"},
        {"particle", "default", nullptr, "shaders/particle.vsh", "shaders/default.fsh"},
        {"pageup", "default", nullptr, "shaders/pageup.vsh", "shaders/default.fsh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vpath);
        std::unique_ptr<glShader> p(load_program(c.suffix, c.fragment, c.vertex));
        ASSERT_NE(p, nullptr) << m.text;
        EXPECT_EQ(p->vertex_path, c.vpath);
        EXPECT_EQ(p->fragment_path, c.fpath);
        if (std::string(c.vertex) == "pageup") {
            EXPECT_GE(glGetUniformLocation(p->program, "time"), 0);
            EXPECT_GE(glGetUniformLocation(p->program, "height"), 0);
        }
    }
    EXPECT_EQ(m.text, "");
}

namespace {

// A stand-in mesh: draws one quad with the page-turn program.
class flat_mesh final : public item_drawable {
public:
    // Samples the depth test while the page-turn pass is on. A failed ASSERT only leaves this
    // method, so depth_during then keeps its old value, false in the first frame, and the test's
    // own check fails too.
    void draw(window_render_gl& r, render_item& item) override {
        glShader* p = r.use_program(item);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->vertex_name, "pageup");
        depth_during = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    }
    float action_time() const override { return 0.5f; }
    bool depth_during = false;
};

}  // namespace

TEST_F(GlTest, PageTurnPassDoesNotLeaveTheDepthTestOn) {
    window_render_gl* r = start_device();
    flat_mesh mesh;
    texture_gl* white = r->white_texture();
    // The second frame would show state left behind by the first.
    for (int frame = 0; frame < 2; ++frame) {
        r->begin_frame();
        r->box(0, 0, 20, 20, 0x00FF00, 255);
        // The mesh item sits between two boxes, so ordinary drawing has to work on both sides of
        // the pass.
        r->mesh_item(0, 0, W, H, white, &mesh, "pageup");
        r->box(40, 40, 20, 20, 0xFF0000, 255);
        r->end_frame();
        EXPECT_TRUE(mesh.depth_during);
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
        EXPECT_FALSE(r->get_director().depth_test);
        // Pixel (45, 45) lies in the second box, which spans 40 to 59 both ways, so red here shows
        // that drawing after the pass still reaches the frame.
        EXPECT_EQ(read_back().at(45, 45), 0xFF0000u);
    }
}
