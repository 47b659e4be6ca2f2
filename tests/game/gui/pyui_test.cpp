// Widgets built by name through the module pyui in the embedded
// interpreter: every type of the factory from property text, the refused
// texts, and a table over every method of the module with good arguments,
// wrong types, stale and forged handles and values out of range.
#include <gtest/gtest.h>

#include <string>

#include "game/gui/button.h"
#include "game/gui/exedit.h"
#include "game/gui/frame.h"
#include "game/gui/image.h"
#include "game/gui/label.h"
#include "game/gui/rich_label.h"
#include "game/uiworld/character.h"
#include "tests/game/gui/pyui_fixture.h"

using namespace gamengine::gui;

namespace {

// Widgets are held by Python globals in the embedded interpreter, not by C++ members: make assigns
// the handle to a global, and widget("w") or eval("w") reads it back by that name. A test may
// therefore reuse a name once it no longer needs the earlier handle.
class Pyui : public vell_test::PyuiTest {
protected:
    // Creates a widget under the login root; its handle is kept as `name`.
    void make(const std::string& name, const std::string& type, const std::string& props, int x = 3, int y = 4) {
        // The name is used twice, as the Python variable and as the label of the recorder.W
        // object, so codes() can later say which widget got a message. Only props goes through
        // quoted(), because property text holds quotes of its own; name and type are pasted in
        // raw. The ASSERT leaves make alone, not the calling test, so a test that dereferences the
        // widget has to check it itself.
        ASSERT_TRUE(run(name + " = pyui.create(recorder.W('" + name + "'), root, '" + type + "', " +
                        std::to_string(x) + ", " + std::to_string(y) + ", " + quoted(props) + ")"))
            << type << " " << props;
    }
    // The error a script statement raises ("TypeName: text"), "" when none.
    std::string error_of(const std::string& statement) {
        // The statement is pasted behind the indent of the try line, so it has to fit on one line.
        // err is emptied first so that a statement that raises nothing does not report the error
        // of an earlier call.
        run("err = ''\ntry:\n    " + statement +
            "\nexcept Exception as e:\n    err = type(e).__name__ + ': ' + str(e)\n");
        // A string comes back without Python quotes, so callers compare with plain text such as
        // "ValueError: ...".
        return eval("err");
    }
};

TEST_F(Pyui, EveryTypeIsCreatedByNameFromItsPropertyText) {
    // The comparison depends on order as well as content. Nothing links this list to the table
    // below, so a type added to the factory fails here first and then needs a row of its own.
    EXPECT_EQ(uiobject_type_names(),
              (std::vector<std::string>{"button", "panel", "image", "label", "rect_label", "clickable_label",
                                        "rect_clickable_label", "box", "edit", "exedit", "multiedit", "border",
                                        "arcborder", "animate", "rich_label", "rich_rect", "rich_line", "character"}));
    // class_name is what type_name() answers, which is often not the name given to the factory:
    // "rect_label" answers "label", "edit" answers "exedit" and "arcborder" answers
    // "click_uiobject". Where that answer cannot tell two classes apart, the row's check uses
    // dynamic_cast.
    struct Case {
        const char* type;
        const char* props;
        const char* class_name;
        std::function<void(uiobject*)> check;
    };
    const Case cases[] = {
        {"button", "filename='b.zgp' path='ui'", "button",
         [](uiobject* w) {
             EXPECT_EQ(static_cast<button*>(w)->frame_count(), 4);
             EXPECT_EQ(w->_hide, 0);
         }},
        {"button", "", "button", [](uiobject* w) { EXPECT_EQ(w->_hide, 255); }},  // no file: hidden, locked
        {"panel", "name='dlg' is_container=1 can_raise=1", "panel",
         [](uiobject* w) {
             auto* p = static_cast<panel*>(w);
             EXPECT_EQ(p->_name, "dlg");
             EXPECT_EQ(p->_is_container, 1);
             EXPECT_EQ(p->_can_raise, 0);  // a container never raises
         }},
        {"panel", "can_raise=1", "panel", [](uiobject* w) { EXPECT_EQ(static_cast<panel*>(w)->_can_raise, 1); }},
        {"image", "filename='pic.bmp' path='ui'", "image",
         [](uiobject* w) { EXPECT_NE(static_cast<image*>(w)->picture(), nullptr); }},
        {"label", "string='Hi' color=16711680 font_id=0", "label",
         [](uiobject* w) {
             // 16711680 is 0xFF0000. RGB565 keeps the top five bits of red, 0xFF >> 3 = 31, and 31
             // << 11 = 0xF800. The quoted hex colours in the other rows follow the same rule:
             // '00FF00' gives 63 << 5 = 0x07E0 and '0000FF' gives 31 = 0x001F.
             EXPECT_EQ(static_cast<label*>(w)->_color, 0xF800);  // int 0xFF0000 -> RGB565
             EXPECT_STREQ(w->get_text(), "Hi");
         }},
        {"rect_label", "w=60 h=20 string='ab'", "label",
         [](uiobject* w) {
             // This type takes its size from the keys w and h, while box, border and the edits
             // take width and height.
             EXPECT_EQ(w->_w, 60);
             EXPECT_EQ(w->_h, 20);
         }},
        {"rect_label", "width=60 h=20", "label", [](uiobject* w) { EXPECT_EQ(w->_w, 0); }},  // "width" is not read
        {"clickable_label", "string='ok' color='00FF00'", "clickable_label",
         [](uiobject* w) { EXPECT_EQ(static_cast<clickable_label*>(w)->_normal_color, 0x07E0); }},
        {"rect_clickable_label", "w=50 h=10 string='go'", "clickable_label",
         [](uiobject* w) { EXPECT_NE(dynamic_cast<rect_click_label*>(w), nullptr); }},
        {"box", "width=5 height=3 color='0000FF'", "box",
         [](uiobject* w) {
             EXPECT_EQ(w->_w, 5);
             EXPECT_EQ(static_cast<box*>(w)->_box.box()->color, 0x001F);
         }},
        {"box", "width=5 colour='FF0000' bogus=3", "box",  // misspelt keys leave the defaults
         [](uiobject* w) { EXPECT_EQ(static_cast<box*>(w)->_box.box()->color, 0); }},
        {"edit", "width=100 height=16 style='password'", "exedit",
         [](uiobject* w) { EXPECT_EQ(static_cast<exedit*>(w)->_password, 1); }},
        {"exedit", "width=100 height=16 style='PASSWORD'", "exedit",
         [](uiobject* w) { EXPECT_EQ(static_cast<exedit*>(w)->_style, 0); }},
        {"exedit", "width=100 height=16 style='number'", "exedit",
         [](uiobject* w) { EXPECT_EQ(static_cast<exedit*>(w)->_style, 2); }},
        {"multiedit", "width=100 height=40", "exedit",
         [](uiobject* w) { EXPECT_NE(dynamic_cast<multiedit*>(w), nullptr); }},
        {"border", "thick=2 width=30 height=20 box_color='FF0000' border_color='FFFFFF'", "border",
         [](uiobject* w) {
             auto* b = static_cast<border*>(w);
             EXPECT_EQ(b->_thickness, 2);
             EXPECT_EQ(b->_fill.box()->color, 0xF800);
         }},
        {"arcborder", "width=30 height=20 box_color='00FF00' border_color='0000FF'", "click_uiobject",
         [](uiobject* w) {
             EXPECT_EQ(static_cast<arcborder*>(w)->_fill_colour, 0x07E0);
             EXPECT_EQ(static_cast<arcborder*>(w)->_border_colour, 0x001F);
         }},
        {"animate", "filename='b.zgp' path='ui'", "animate",
         [](uiobject* w) { EXPECT_EQ(static_cast<animate*>(w)->frame_count(), 4); }},
        {"rich_label", "width=120 color='FFFFFF'", "rich_label",
         [](uiobject* w) { EXPECT_EQ(static_cast<rich_label*>(w)->_color, 0xFFFF); }},
        {"rich_rect", "width=120 height=40", "rich_rect",
         [](uiobject* w) { EXPECT_EQ(dynamic_cast<rich_line*>(w), nullptr); }},
        {"rich_line", "width=120 height=20", "rich_rect",
         [](uiobject* w) { EXPECT_NE(dynamic_cast<rich_line*>(w), nullptr); }},
        {"character", "action='stand.zgp' shape=120 direction=3 weapon=2", "character",
         [](uiobject* w) {
             auto* c = dynamic_cast<character*>(w);
             ASSERT_NE(c, nullptr);
             EXPECT_NE(dynamic_cast<figure_preview*>(w), nullptr) << "what the character_* methods look for";
             // The shape number is padded to four digits to form the folder name, so 120 becomes
             // 0120.
             EXPECT_EQ(c->_shape_path, "shape/char/0120");
             EXPECT_EQ(c->_action_name, "stand.zgp");
             EXPECT_EQ(c->_direction, 3);
             EXPECT_EQ(c->_weapon, 2);
         }},
    };
    // The scripts' variable root has to be the handle of this same panel; the _parent check below
    // relies on it.
    panel_top* root = login_root();
    for (const Case& c : cases) {
        // All rows fail on the same source lines, so the trace is what tells which row it was.
        SCOPED_TRACE(std::string(c.type) + " " + c.props);
        const std::size_t children = root->_children.size();
        // Taken afresh for each row, so the checks compare differences and no row depends on what
        // the rows before it added to the counters.
        const ui_counts before = counts();
        make("w", c.type, c.props, 3, 4);
        uiobject* w = widget("w");
        // Everything below reads through w, so a missing widget ends the test here instead of
        // crashing it.
        ASSERT_NE(w, nullptr);
        // The render log's counts: one more live and constructed widget (a
        // clickable label has its inner label besides).
        const int made = dynamic_cast<clickable_label*>(w) ? 2 : 1;
        EXPECT_EQ(counts().live, before.live + made);
        EXPECT_EQ(counts().constructed, before.constructed + made);
        EXPECT_STREQ(w->type_name(), c.class_name);
        EXPECT_EQ(w->_parent, root);
        // One more child even for a clickable label, where made is 2: its inner label counts as a
        // live widget but is not a child of the root.
        EXPECT_EQ(root->_children.size(), children + 1);
        EXPECT_EQ(w->m_ref, 1);  // the parent's
        EXPECT_EQ(w->_x, 3);
        EXPECT_EQ(w->_y, 4);
        EXPECT_NE(w->script_object(), nullptr);
        // The row's own check has to run before the release, while the widget still exists.
        c.check(w);
        // The parent's reference was the only one, so this deletes the widget. The C++ pointer w
        // dangles from here on, and the checks below use only the script handle of the same name
        // and the counters.
        ASSERT_TRUE(run("pyui.release(w, 'w')"));
        EXPECT_EQ(widget("w"), nullptr);  // deleted: the handle is stale
        // Exactly one entry, tagged with the name given to recorder.W. Any other message sent to
        // the script during creation, the checks or the release would show up here as well.
        EXPECT_EQ(codes(), "w:13");
        EXPECT_EQ(counts().live, before.live);
        // One release even where two widgets die: the inner label of a clickable label goes with
        // its owner and is not released separately.
        EXPECT_EQ(counts().releases, before.releases + 1);
        EXPECT_EQ(counts().live_panels, before.live_panels);
    }
}

TEST_F(Pyui, MalformedOrOutOfRangePropertyTextCreatesNothingAndNamesTheProperty) {
    // The error field is a piece that the message must contain, so a row may give only its
    // beginning. The size rows lie on both sides of the range 0..32767, with 40000 above and -1
    // below, and '-3' shows that a number in quotes is still read and checked as a number.
    struct Case {
        const char* type;
        const char* props;
        const char* error;
    } cases[] = {
        {"box", "width=5 height", "property 'height': no '=' after the name"},
        {"box", "width 5", "property 'width': no '='"},
        {"box", "width=-4 height=3", "property 'width': -4 is not a size (0..32767)"},
        {"box", "width='-3'", "property 'width': -3 is not a size"},
        {"border", "thick=-1 width=3 height=3", "property 'thick': -1"},
        {"rect_label", "w=40000 h=1", "property 'w': 40000"},
        {"rich_rect", "width=10 height=-1", "property 'height': -1"},
        {"exedit", "width=12px", "property 'width': '12px' is not a number"},
        {"box", "=5", "a value without a name"},
        {"label", "string='abc", "property 'string': quote not closed"},
        {"slider", "width=3", "unknown widget type 'slider'"},
    };
    // Taken once for the whole table, since no row may create anything. A widget left behind by
    // one row makes the later rows fail too, so the first failing trace is the one to look at.
    const int live = counts().live;
    const std::size_t children = login_root()->_children.size();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.props);
        // The result is not kept. If a create went through by mistake, its widget would stay under
        // the root and show in both counts below.
        const std::string e = error_of("pyui.create(recorder.W('x'), root, '" + std::string(c.type) + "', 0, 0, " +
                                       quoted(c.props) + ")");
        // rfind with position 0 can match only at the start of the string, so a result of 0 means
        // "begins with". The same idiom is used for the other error types in these tests.
        EXPECT_EQ(e.rfind("ValueError: ", 0), 0u) << e;
        EXPECT_NE(e.find(c.error), std::string::npos) << e;
        EXPECT_EQ(counts().live, live);
        EXPECT_EQ(login_root()->_children.size(), children);
    }
    // No parent, a parent that is not a panel, a forged parent.
    make("lab", "label", "string='x'");
    EXPECT_NE(error_of("pyui.create(recorder.W('x'), 0, 'box', 0, 0, '')").find("no parent"), std::string::npos);
    // The kind of error depends on the handle: a live widget of the wrong class is a TypeError, a
    // number that names no widget is a ValueError. The method table further down holds the other
    // methods to the same split.
    EXPECT_EQ(error_of("pyui.create(recorder.W('x'), lab, 'box', 0, 0, '')").rfind("TypeError", 0), 0u);
    EXPECT_EQ(error_of("pyui.create(recorder.W('x'), 123456789, 'box', 0, 0, '')").rfind("ValueError", 0), 0u);
    // The property text is a required argument; a widget without properties still needs an empty
    // string.
    EXPECT_EQ(error_of("pyui.create(recorder.W('x'), root, 'box', 0, 0)").rfind("TypeError", 0), 0u);
    EXPECT_NE(error_of("pyui.create(recorder.W('x'), root, 'box', -2000000000, 0, '')").find("outside"),
              std::string::npos);
    // The one extra widget is lab, made above as the parent that is not a panel. The five refused
    // calls added none.
    EXPECT_EQ(counts().live, live + 1);
    // The factory's own answers in C++: none for an unknown name, the check alone.
    EXPECT_EQ(create_uiobject(std::string_view("width=3"), "no_such_type"), nullptr);
    // The check answers with the error text, so an empty string means the text is acceptable. Text
    // of blanks alone is acceptable too, like no properties at all.
    EXPECT_EQ(check_property_text("width=3 height=4 color='FFFFFF'", "box"), "");
    EXPECT_EQ(check_property_text("  ", "box"), "");
}

TEST_F(Pyui, ABareWordEndsThePropertyTextAndThePairsBeforeItCount) {
    // The notice about the cut text is printed while the widget is being created, so capturing has
    // to start before the script runs.
    testing::internal::CaptureStdout();
    // FFEE00 has no quotes and does not start like a number, so reading stops at color: width=200
    // counts and font_id=3 is never reached. This is milder than width=12px in the test before,
    // which is refused outright.
    ASSERT_TRUE(run("lab = pyui.create(recorder.W('lab'), root, 'rich_label', 0, 0, "
                    "\"width=200 color=FFEE00 font_id=3\")"));
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_NE(eval("lab"), "None");
    EXPECT_EQ(eval("pyui.base_get_size(lab)[0]"), "200") << "the pair before the bare word";
    EXPECT_NE(console.find("create_uiobject rich_label: the property text ends at 'color'"), std::string::npos)
        << console;
    // The check on its own accepts a bare word as well, so it returns no error here although the
    // string property is not taken from the text.
    EXPECT_EQ(check_property_text("string=abc", "label"), "");
}

TEST_F(Pyui, HandlesDieWithTheirWidgetsAndAreNotUsableDuringDestruction) {
    make("p", "panel", "name='dlg'");
    // The handle exists only after create returns, so it is stored on the script object
    // afterwards. The code run on message 13 needs it there to ask about its own widget through
    // me.handle.
    ASSERT_TRUE(run("co = recorder.W('c')\nc = pyui.create(co, p, 'label', 1, 1, \"string='in'\")\nco.handle = c"));
    // While the child is being destroyed its script asks about itself and its
    // parent: its own handle is already refused (nothing half-destroyed is
    // read); the released parent is still whole and answers.
    on("c", 13,
       "import pyui, __main__\nfor h in (me.handle, __main__.p):\n"
       "    try:\n        pyui.base_get_text(h)\n        log.append('read')\n"
       "    except ValueError:\n        log.append('refused')");
    ASSERT_NE(widget("c"), nullptr);
    ASSERT_TRUE(run("pyui.release(p, 'p')"));
    // The order is the point: the child goes before its parent reports its own 13. In between, the
    // child's code tries its own handle first, which is refused, and then the parent's, which is
    // still read.
    EXPECT_EQ(codes(), "c:13 refused read p:13");
    EXPECT_EQ(widget("p"), nullptr);
    // The Python variable c is a plain number that does not keep the widget alive. It still holds
    // the old value, which the message repeats.
    EXPECT_EQ(error_of("pyui.base_hide(c, 1)"), "ValueError: pyui: stale or unknown widget handle " + eval("c"));
    // A soft restart empties the registry: the old interpreter's handles are stale.
    const std::string root_before = eval("root");
    restart_with({});
    EXPECT_EQ(error_of("pyui.base_hide(" + root_before + ", 1)").rfind("ValueError", 0), 0u);
    // The new root must not get the old number again, or a handle kept from before the restart
    // would quietly reach a live widget.
    EXPECT_NE(eval("root"), root_before);
}

// Every method of the module: each table row names the method, the kind of
// widget its handle must be, good arguments after the handle, and
// arguments out of range (when the method checks any).
const char k_method_table[] = R"(
import pyui, recorder
W = recorder.W
def mk(t, p):
    return pyui.create(W(t), root, t, 0, 0, p)
H = {
  'label': mk('label', "string='ab'"), 'rect_label': mk('rect_label', "w=40 h=10 string='ab'"),
  'clickable_label': mk('clickable_label', "string='ab'"),
  'rect_click_label': mk('rect_clickable_label', "w=40 h=10 string='ab'"),
  'box': mk('box', "width=4 height=4"), 'panel': mk('panel', "name='p'"),
  'button': mk('button', "filename='b.zgp' path='ui'"), 'image': mk('image', "filename='pic.bmp' path='ui'"),
  'edit': mk('exedit', "width=80 height=16"), 'border': mk('border', "thick=1 width=9 height=9"),
  'arcborder': mk('arcborder', "width=9 height=9"), 'animate': mk('animate', "filename='b.zgp' path='ui'"),
  'rich_label': mk('rich_label', "width=80"), 'rich_rect': mk('rich_rect', "width=80 height=30"),
  'rich_line': mk('rich_line', "width=80 height=16"),
  'character': mk('character', "action='stand.zgp' shape=120 direction=2"),
}
H['any'] = H['label']
H['click'] = H['box']
H['box|border'] = H['box']
H['image|animate'] = H['image']
WRONG = {'label': H['box'], 'rect_label': H['label'], 'clickable_label': H['box'],
         'rect_click_label': H['clickable_label'], 'rich_rect': H['rich_label'], 'rich_line': H['rich_rect']}
BIG = 40000
T = [
 ('base_coord', 'any', (5, 6), (1 << 21, 0)), ('base_zorder', 'any', (2,), None), ('base_get_coord', 'any', (), None),
 ('base_get_size', 'any', (), None), ('base_get_rect', 'any', (), None), ('panel_get_rect', 'any', (), None),
 ('base_get_zorder', 'any', (), None), ('base_get_key', 'any', (), None), ('base_abs_coord', 'any', (), None),
 ('base_hide', 'any', (0,), None), ('base_is_hide', 'any', (), None), ('base_is_real_hide', 'any', (), None),
 ('base_topmost', 'any', (), None), ('base_set_text', 'any', ('t', 0), None), ('base_set_font', 'any', (0,), None),
 ('base_get_text', 'any', (), None), ('base_set_image', 'any', ('pic.bmp', 'ui'), None),
 ('base_set_capture_mouse', 'any', (1,), None), ('base_set_need_update', 'any', (1,), None),
 ('panel_set_name', 'panel', ('n',), None), ('panel_reset_rect', 'panel', (), None),
 ('panel_set_uitransform', 'panel', (0,), None), ('panel_set_can_raise_panel', 'panel', (0,), None),
 ('click_disable', 'click', (0,), None), ('click_set_rect', 'click', (8, 8), (-1, 8)),
 ('click_set_mode', 'click', (0,), None), ('click_set_modedrag', 'click', (1,), None),
 ('click_set_tips', 'click', ('tip', 0), None), ('button_play', 'button', (0,), None),
 ('label_set_color', 'label', (0xFF0000,), None), ('label_set_color2', 'label', (1,), None),
 ('label_set_edge_color', 'label', (1,), None), ('label_get_text_size', 'label', (), None),
 ('clickablelabel_get_text_size', 'clickable_label', (), None),
 ('clickable_label_set_highlight_color', 'clickable_label', (1,), None),
 ('clickable_label_set_color', 'clickable_label', (1,), None),
 ('clickable_label_set_edge_color', 'clickable_label', (1,), None),
 ('rect_label_set_size', 'rect_label', (20, 10), (BIG, 1)),
 ('rect_click_label_set_size', 'rect_click_label', (20, 10), (1, -5)),
 ('rect_label_align', 'rect_label', (1,), None), ('rect_click_label_align', 'rect_click_label', (1,), None),
 ('edit_active', 'edit', (0,), None), ('edit_clear', 'edit', (), None),
 ('exedit_adjust_panel', 'edit', ('PANEL', 0.5, 3), None), ('exedit_adjust_end', 'edit', (), None),
 ('exedit_down', 'edit', (), None), ('exedit_active', 'edit', (0,), None), ('exedit_clear', 'edit', (), None),
 ('exedit_add_char', 'edit', (65,), (0x110000,)), ('exedit_add_text', 'edit', ('xy',), None),
 ('exedit_is_active', 'edit', (), None), ('exedit_set_show_size', 'edit', (60, 16), (-1, 0)),
 ('exedit_set_color', 'edit', (0xFFFFFF,), None), ('exedit_set_max_count', 'edit', (10,), None),
 ('exedit_set_disable_context', 'edit', (1,), None),
 ('image_clip', 'image', (0, 0, 2, 2), (0, -(1 << 21), 2, 2)), ('image_zoom', 'image', (8, 6, 0), (0, 6, 0)),
 ('image_release_zoom', 'image', (), None), ('image_set_gray', 'image', (0,), None),
 ('set_alpha', 'image|animate', (200,), None), ('image_pal', 'image', (0,), None),
 ('set_image_by_panel', 'image', ('PANEL',), None), ('image_use_real_coord', 'image', (1,), None),
 ('set_test_cover_by_rect', 'image', (1,), None),
 ('box_set_color', 'box|border', (0xFF,), None), ('box_set_size', 'box', (6, 6), (6, BIG)),
 ('box_set_alpha', 'box', (128,), None),
 ('border_set_border_color', 'border', (1,), None), ('border_set_box_color', 'border', (1,), None),
 ('border_set_border_size', 'border', (9, 9, 2), (9, 9, -2)), ('border_set_alpha', 'border', (100,), None),
 ('arcborder_set_border_color', 'arcborder', (1,), None), ('arcborder_set_box_color', 'arcborder', (1,), None),
 ('arcborder_set_border_size', 'arcborder', (9, 9), (-9, 9)), ('arcborder_set_alpha', 'arcborder', (1,), None),
 ('rich_label_add_text', 'rich_label', ('hi#r',), None), ('rich_label_set_color', 'rich_label', (1,), None),
 ('rich_label_set_color2', 'rich_label', (1,), None), ('rich_label_set_edge_color', 'rich_label', (1,), None),
 ('rich_label_set_font', 'rich_label', (0,), None), ('rich_label_enable_mouse_enter', 'rich_label', (1,), None),
 ('rich_label_clear', 'rich_label', (), None), ('rich_label_get_click_id', 'rich_label', (), None),
 ('rich_label_get_line_height', 'rich_label', (), None),
 ('rich_label_get_line_item_amount', 'rich_label', (0,), None),
 ('rich_label_get_current_line_height', 'rich_label', (0,), None),
 ('rich_label_get_real_height', 'rich_label', (), None),
 ('rich_label_set_show_item_amount', 'rich_label', (-1,), None),
 ('rich_label_set_show_size', 'rich_label', (80, 30), (80, -30)),
 ('rich_label_set_icon_path', 'rich_label', ('emote',), None), ('rich_label_set_change', 'rich_label', (1,), None),
 ('rich_label_get_text_size', 'rich_label', (), None), ('rich_label_set_enable_image', 'rich_label', (1,), None),
 ('rich_label_draw_lines', 'rich_label', (3,), None), ('rich_rect_set_begin_line', 'rich_rect', (0,), None),
 ('rich_rect_get_begin_line', 'rich_rect', (), None), ('rich_rect_get_line_amount', 'rich_label', (), None),
 ('rich_line_set_show_begin_pos', 'rich_line', (0, 0), None),
 ('rich_labal_set_line_sapce', 'rich_label', (2,), None),
 ('animate_pal', 'animate', (0,), None), ('animate_get_frame', 'animate', (), None),
 ('animate_get_total_frame', 'animate', (), None), ('animate_get_cur_frame', 'animate', (), None),
 ('animate_set_frame', 'animate', (1,), None), ('animate_set_cur_frame', 'animate', (1,), None),
 ('animate_set_end_frame', 'animate', (2,), None), ('animate_set_play_time', 'animate', (0,), None),
 ('set_animate_speed', 'animate', (1,), None), ('animate_play', 'animate', (1,), None),
 ('character_set_character', 'character', (1,), None), ('character_get_direction', 'character', (), None),
 ('character_set_direction', 'character', (1,), None), ('character_set_horse', 'character', (1, 2), None),
 ('character_set_fabao', 'character', (1,), None), ('character_set_alpha', 'character', (1,), None),
 ('character_set_action', 'character', ('stand',), None),
 ('character_set_part_index', 'character', (1, 2), None),
 ('character_set_color_project', 'character', ('part=1 pal_flag=2',), None),
 ('set_mouse_enter_wav', 'any', ('a.wav',), None), ('set_mouse_click_wav', 'any', ('b.wav',), None),
 ('play_mouse_enter_wav', 'any', (), None), ('play_mouse_click_wav', 'any', (), None),
 ('set_button_selected', 'button', (1, 2), None),
]
dead = mk('label', '')
pyui.release(dead, 'dead')
FORGED = 0x7FFF0000ABCD
fails = []
def expect(what, fn, exc):
    try:
        fn()
        if exc is not None:
            fails.append('%s: no %s' % (what, exc.__name__))
    except Exception as e:
        if exc is None or not isinstance(e, exc):
            fails.append('%s: %s %s' % (what, type(e).__name__, e))
def fix(args):
    return tuple(H['panel'] if a == 'PANEL' else a for a in args)
for name, kind, good, bad in T:
    f = getattr(pyui, name)
    expect(name + ' good', lambda: f(H[kind], *fix(good)), None)
    if kind not in ('any',):
        wrong = WRONG.get(kind, H['label'])
        expect(name + ' wrong class', lambda: f(wrong, *fix(good)), TypeError)
    expect(name + ' stale', lambda: f(dead, *fix(good)), ValueError)
    expect(name + ' forged', lambda: f(FORGED, *fix(good)), ValueError)
    expect(name + ' no args', lambda: f(), TypeError)
    expect(name + ' text handle', lambda: f('x', *fix(good)), TypeError)
    if good:
        bent = tuple(3.5 if isinstance(a, str) else 'x' for a in fix(good))
        expect(name + ' wrong types', lambda: f(H.get(kind, H['label']), *bent), TypeError)
    if bad is not None:
        expect(name + ' out of range', lambda: f(H[kind], *fix(bad)), ValueError)
listed = [n for n, _, _, _ in T]
)";

// Each row is called with good arguments, a stale handle, a forged handle, no arguments and text
// as the handle. Rows for a particular class also get a widget of another class, rows with
// arguments get them with the types swapped, and rows with a fourth entry get values out of range.
// The good calls of all rows act on the same widgets in H, one after the other, so a row can meet
// a widget that earlier rows have changed.
TEST_F(Pyui, TableOverEveryMethod) {
    // The WRONG entries exist because the default wrong widget, a label, would be accepted by
    // label methods, and because a rect_label method must refuse even a plain label. 'PANEL' in a
    // row becomes the panel's handle before the call, so the types swapped for ('PANEL', 0.5, 3)
    // are ('x', 'x', 'x'). The lambdas read the loop variables, which works because expect calls
    // them at once.
    ASSERT_TRUE(run(k_method_table));
    // The script collects failures instead of stopping at the first, so a mismatch prints every
    // failing method together with the kind of call that went wrong.
    EXPECT_EQ(eval("fails"), "[]");
    // The table covers the whole module; the rest is checked below.
    const std::string rest = eval(
        "sorted(n for n in dir(pyui) if not n.startswith('_') and callable(getattr(pyui, n)) and n not in listed)");
    // A method added to the module appears in this list until it gets a table row, so it cannot go
    // untested unnoticed.
    EXPECT_EQ(rest, "['create', 'escape_typed_text', 'font_init_linesign', 'release', 'tips_hide']");
    // The 4 stands for the names above other than escape_typed_text, which leaves 123 for the
    // table. The name list alone would not notice a method entered twice, but this count does. A
    // new row means raising the total.
    EXPECT_EQ(eval("len(listed) + 4"), "127");  // every method of the module but the added escape
    EXPECT_EQ(eval("pyui.tips_hide()"), "None");
    EXPECT_EQ(error_of("pyui.tips_hide(1)").rfind("TypeError", 0), 0u);
    EXPECT_EQ(eval("pyui.font_init_linesign(',.')"), "None");
    EXPECT_EQ(error_of("pyui.font_init_linesign(3)").rfind("TypeError", 0), 0u);
    EXPECT_EQ(error_of("pyui.release(FORGED, 'x')").rfind("ValueError", 0), 0u);
    // The second argument is required even with a live handle. It is the text that release repeats
    // in its messages, as the root's refusal below shows.
    EXPECT_EQ(error_of("pyui.release(H['box'])").rfind("TypeError", 0), 0u);
    // The roots stay the program's.
    EXPECT_EQ(error_of("pyui.release(root, 'root')"),
              "ValueError: pyui.release root: a root panel is not released by scripts");
    // The refusal has to come before anything is marked, so the flag is still clear after the
    // error.
    EXPECT_EQ(login_root()->_released, 0);
    // Undoes the font_init_linesign call above. That call took no widget handle, so releasing
    // widgets would not undo it.
    clear_line_signs();
}

// The steps share one set of widgets and build on each other: p is hidden in one step and shown
// again in a later one, and the box c made for the visibility check is reused for the rectangle
// and the z-order. Moving a step can change what the later ones see.
TEST_F(Pyui, MethodsDoWhatTheirWidgetsDo) {
    make("lab", "label", "string='ab'");
    make("btn", "button", "filename='b.zgp' path='ui'");
    // The picture is meant to be missing. The later steps need an image that failed to load.
    make("im", "image", "filename='nothing.bmp' path='ui'");
    make("e1", "edit", "width=80 height=16");
    make("e2", "exedit", "width=80 height=16");
    make("p", "panel", "name='dlg'");
    // A plain label has no click rectangle, a panel never measured has none yet.
    EXPECT_EQ(eval("pyui.base_get_rect(lab)"), "(0, 0, 0, 0)");
    EXPECT_EQ(eval("pyui.panel_get_rect(p)"), "(0, 0, 0, 0)");
    // panel_get_rect accepts any widget and answers zeros for one that is not a panel, where most
    // panel methods raise a TypeError.
    EXPECT_EQ(eval("pyui.panel_get_rect(lab)"), "(0, 0, 0, 0)");
    // The need-update flag belongs to panels only.
    ASSERT_TRUE(run("pyui.base_set_need_update(btn, 1)\npyui.base_set_need_update(p, 5)"));
    // The 5 is stored as 1. The same call on the button raised nothing and is simply without
    // effect.
    EXPECT_EQ(static_cast<panel*>(widget("p"))->_need_update, 1);
    // An image whose picture failed is hidden and locked: showing does nothing.
    EXPECT_EQ(eval("pyui.base_is_hide(im)"), "1");
    ASSERT_TRUE(run("pyui.base_hide(im, 0)"));
    EXPECT_EQ(eval("pyui.base_is_hide(im)"), "1");
    // Alphas are opacities of 0..255, the palette's too.
    make("an", "animate", "filename='b.zgp' path='ui'");
    // Values outside the range are brought to its nearer end, 300 to 255 and -5 to 0, without an
    // error; 128 shows that a value inside it is left alone.
    for (const auto& [given, kept] : {std::pair{300, 255}, std::pair{-5, 0}, std::pair{128, 128}}) {
        SCOPED_TRACE(given);
        ASSERT_TRUE(run("pyui.set_alpha(im, " + std::to_string(given) + ")\npyui.set_alpha(an, " +
                        std::to_string(given) + ")"));
        // The image has no picture, yet it still takes the alpha, and one call sets both of its
        // fields.
        EXPECT_EQ(static_cast<image*>(widget("im"))->_alpha, kept);
        EXPECT_EQ(static_cast<image*>(widget("im"))->_pal_alpha, kept);
        EXPECT_EQ(static_cast<animate*>(widget("an"))->_pal_alpha, kept);
    }
    // Hidden with an ancestor.
    ASSERT_TRUE(run("c = pyui.create(recorder.W('c'), p, 'box', 0, 0, 'width=2 height=2')\npyui.base_hide(p, 7)"));
    // c's own flag stays 0 while its real visibility follows the hidden parent. The 7 passed for p
    // reads back as 1.
    EXPECT_EQ(eval("(pyui.base_is_hide(c), pyui.base_is_real_hide(c), pyui.base_is_hide(p))"), "(0, 1, 1)");
    // Wav names: ".wav" compared case-sensitively for the enter sound only.
    ASSERT_TRUE(run("pyui.set_mouse_enter_wav(lab, 'ok.wav')\npyui.set_mouse_enter_wav(lab, 'LOUD.WAV')\n"
                    "pyui.set_mouse_enter_wav(lab, '.wav')\npyui.set_mouse_click_wav(lab, 'LOUD.WAV')"));
    // The first name survives both later calls: LOUD.WAV fails on the case of its ending, and .wav
    // has nothing before the ending. Neither call raises an error.
    EXPECT_EQ(widget("lab")->_enter_wav, "ok.wav");
    EXPECT_EQ(widget("lab")->_click_wav, "LOUD.WAV");
    // An empty name is not refused like the two above; it clears the sound.
    ASSERT_TRUE(run("pyui.set_mouse_enter_wav(lab, '')"));
    EXPECT_EQ(widget("lab")->_enter_wav, "");
    // "edit" and "exedit" are one class; focus, text, clear.
    EXPECT_STREQ(widget("e1")->type_name(), widget("e2")->type_name());
    // The character is given by code point, beyond 16 bits, and has to come back whole from
    // base_get_text next to the two-byte é.
    ASSERT_TRUE(run("pyui.exedit_active(e1, 1)\npyui.exedit_add_text(e1, 'Hé')\npyui.exedit_add_char(e1, 0x1F600)"));
    EXPECT_EQ(eval("(pyui.exedit_is_active(e1), pyui.exedit_is_active(e2), pyui.base_get_text(e1))"),
              "(1, 0, 'Hé\U0001F600')");
    // e1 loses the focus although nothing tells it to, because exedit_down hands it to e2.
    // Clearing e1 works without the focus.
    ASSERT_TRUE(run("pyui.exedit_down(e2)\npyui.exedit_clear(e1)"));
    EXPECT_EQ(eval("(pyui.exedit_is_active(e1), pyui.exedit_is_active(e2), pyui.base_get_text(e1))"),
              "(0, 1, '')");
    // Colours from scripts are 0xRRGGBB.
    ASSERT_TRUE(run("pyui.label_set_color(lab, 0xFF0000)\npyui.label_set_edge_color(lab, 0x00FF00)"));
    EXPECT_EQ(static_cast<label*>(widget("lab"))->_color, 0xF800);
    EXPECT_EQ(static_cast<label*>(widget("lab"))->_edge_color, 0x07E0);
    // Moving a child grows its panel's rectangle once measured; z-order keeps the children sorted.
    ASSERT_TRUE(run("pyui.base_hide(p, 0)\nd = pyui.create(recorder.W('d'), p, 'box', 0, 0, 'width=2 height=2')"));
    panel* pp = static_cast<panel*>(widget("p"));
    // Called for its effect only. Until the panel has been measured once, its rectangle stays at
    // zeros, as checked near the top of this test.
    pp->get_rect();
    ASSERT_TRUE(run("pyui.base_coord(c, 30, 40)\npyui.click_set_rect(c, 5, 6)"));
    // The child stands at (30, 40) and its click rectangle is 5 by 6, so the panel reaches 30 + 5
    // = 35 and 40 + 6 = 46. The child's own rectangle below stays relative to itself and starts at
    // (0, 0).
    EXPECT_EQ(eval("pyui.panel_get_rect(p)"), "(0, 0, 35, 46)");
    EXPECT_EQ(eval("pyui.base_get_rect(c)"), "(0, 0, 5, 6)");
    ASSERT_TRUE(run("pyui.base_zorder(c, 5)"));
    // Children are kept in rising z-order, so the highest is last. The box d is there to give c
    // something to pass in both directions; with a single child, front and back would be the same
    // widget.
    EXPECT_EQ(pp->_children.back(), widget("c"));
    ASSERT_TRUE(run("pyui.base_zorder(c, -5)"));
    EXPECT_EQ(pp->_children.front(), widget("c"));
    // Buttons: the selected frame is kept only when the pack has it.
    ASSERT_TRUE(run("pyui.set_button_selected(btn, 1, 3)"));
    EXPECT_EQ(static_cast<button*>(widget("btn"))->_selected_frame, 3);
    ASSERT_TRUE(run("pyui.set_button_selected(btn, 1, 9)"));
    // The pack has four frames, so 3 was the last valid one. A frame it lacks resets the choice to
    // 0; it neither keeps the earlier 3 nor stops at the last frame.
    EXPECT_EQ(static_cast<button*>(widget("btn"))->_selected_frame, 0);
    // Without a world registry there is no transform to attach.
    ASSERT_TRUE(run("pyui.panel_set_uitransform(p, 7)\npyui.set_image_by_panel(im, p)"));
    // Both calls must also pass without raising, although there is nothing to attach and the image
    // has no picture.
    EXPECT_EQ(pp->_transform, nullptr);
    // Typed text cannot start rich-text codes.
    EXPECT_EQ(eval("pyui.escape_typed_text('a#c00ff00b#r#1')"), "a##c00ff00b##r##1");
    // This deletes c and d along with the panel, so pp and their handles must not be used after
    // it.
    ASSERT_TRUE(run("pyui.release(p, 'p')"));
    // The label hangs under the root, so releasing p leaves it alone. Its position is the default
    // (3, 4) from make, and the absolute position is the same because the root adds no offset. The
    // width is only checked to be above zero, as its exact value depends on the font.
    EXPECT_EQ(eval("(pyui.base_get_size(lab)[0] > 0, pyui.base_get_coord(lab), pyui.base_abs_coord(lab))"),
              "(True, (3, 4), (3, 4))");
}

}  // namespace
