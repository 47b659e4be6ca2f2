// Text layout and rich-text codes: a table of texts laid out with DejaVu
// Sans to known line breaks, widths, colours and link rectangles; the atom
// pool; UTF-8 handling; the colour letters; pixels of one line on the
// software canvas.
//
// The font comes from the Debian package fonts-dejavu-core, read from the
// system's font folder at test time, as the 2D core's font tests do; tests
// that need it skip when it is absent.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "game/gui/text_code.h"
#include "game/gui/text_layout.h"
#include "game/gui/uiobject.h"
#include "platform/process.h"
#include "tests/support/scratch.h"
#include "tests/support/dejavu.h"

using namespace gamengine::gui;

namespace {

using vell_test::dejavu_reader;
using vell_test::kDejaVu;

// Every test runs in a scratch folder (no colour file unless it writes one)
// with the default fonts made from DejaVu Sans.
class Text : public ::testing::Test {
protected:
    // Order matters here: the folder change comes before any colour letter is looked up, because
    // init/text_color.ini is found relative to the current folder, and the file reader is set
    // before init_font builds the default fonts through it.
    void SetUp() override {
        if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        old_cwd_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        // Colour letters are read once and then kept, so a table cached by an earlier test has to
        // be dropped here.
        reload_text_colors();
        clear_line_signs();
        gfx::release_fonts();
        gfx::set_font_file_reader(dejavu_reader);
        gfx::init_font();
        font_ = gfx::find_font(gfx::default_font_id());
        ASSERT_NE(font_, nullptr);
        ASSERT_NE(font_->face, nullptr);
    }
    // gtest also runs this after a skip or a failed assertion in SetUp, so each step has to cope
    // with a set-up that stopped halfway; old_cwd_ is still empty when the font was absent.
    void TearDown() override {
        // The layout goes first, while the fonts it was measured with are still loaded.
        layout_.reset();
        clear_line_signs();
        reload_text_colors();
        // The scratch folder is left before dir_ is destroyed, which happens only after TearDown.
        if (!old_cwd_.empty()) platform::set_current_dir(old_cwd_);
        gfx::release_fonts();
        gfx::set_font_file_reader(nullptr);
    }
    int w(const char* text) const { return gfx::get_text_width(font_, text); }
    // Each call destroys the layout of the call before, so a reference from an earlier call
    // dangles once this is called again.
    text_layout& layout(int width) {
        layout_ = std::make_unique<text_layout>(width);
        return *layout_;
    }
    // The lines as text, "|" between lines, pictures as "[p]", spacers "[16]".
    static std::string lines_of(const text_layout& l) {
        // An atom's kind picks its form: 2 is a spacer, 1 a picture, anything else a character.
        // Code points from 0x80 up are written in decimal, so 0x4E2D comes out as U+20013.
        std::string out;
        for (std::size_t i = 0; i < l.lines.size(); ++i) {
            if (i) out += "|";
            for (const text_atom* a : l.lines[i]->atoms) {
                if (a->kind == 2)
                    out += "[" + std::to_string(a->width) + "]";
                else if (a->kind == 1)
                    out += "[p]";
                else if (a->code_point < 0x80)
                    out += char(a->code_point);
                else
                    out += "U+" + std::to_string(a->code_point);
            }
        }
        return out;
    }

    vell_test::ScratchDir dir_;
    std::string old_cwd_;
    gfx::FontRecord* font_ = nullptr;
    std::unique_ptr<text_layout> layout_;
};

// last_color is the RGB565 colour of the final atom. A colour code takes at most six hex digits,
// so in "#c0000FFa#nb" the "a" is text although it is a hex digit, and #n then brings back white
// for "b". With no digits at all, as in "#cX", the colour is 0.
TEST_F(Text, CodesBreakLinesColourAndDecorateAtoms) {
    struct Case {
        const char* text;
        const char* lines;
        std::uint16_t last_color;
    } cases[] = {
        {"abc#rdef", "abc|def", 0xFFFF},
        {"#rabc", "abc", 0xFFFF},
        {"ab#", "ab", 0xFFFF},
        {"##", "#", 0xFFFF},
        {"#12345", "45", 0xFFFF},  // no emote folder: the emote vanishes
        {"#cFF0000X", "X", 0xF800},
        {"#cX", "X", 0x0000},
        {"#cFF0000abc", "abc", 0xF800},
        {"#c00FF00#mX#mY", "XY", 0x07E0},
        {"#c0000FFa#nb", "ab", 0xFFFF},
        {"#p(icon.zgp)", "(icon.zgp)", 0xFFFF},
        {"#t()a#t(0)b#t(7)", "[16]a[16]b[7]", 0x0000},  // spacers carry no colour
        {"#t(12", "[12]", 0x0000},
        {"#qx#", "qx", 0xFFFF},
        {"#Aa#Zz", "az", 0x0000},
        {"#f0ax", "x", 0xFFFF},  // f takes hex digits: "0a" is the font id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // At 1000 pixels none of these short texts wraps, so a "|" in the result can come only
        // from #r.
        text_layout& l = layout(1000);
        l.add_text(c.text);
        EXPECT_EQ(lines_of(l), c.lines);
        if (!l.lines.empty() && !l.lines.back()->atoms.empty()) {
            EXPECT_EQ(l.lines.back()->atoms.back()->color, c.last_color);
        }
    }
    // The atoms are o, k, x and "!": a second #c(...) replaces the link without a #n between them,
    // and #n ends it.
    text_layout& l = layout(1000);
    l.add_text("#c(7)ok#c(12)x#n!");
    EXPECT_EQ(l.lines[0]->atoms[0]->link_id, 7);
    EXPECT_EQ(l.lines[0]->atoms[2]->link_id, 12);
    EXPECT_EQ(l.lines[0]->atoms[3]->link_id, 0);
    text_layout& open = layout(1000);
    // parse_code gets the text after the "#" and returns how many characters belong to the code:
    // "c(7" is 3 even without the closing bracket, "e00FF00" is 7, and an empty code gives -1.
    EXPECT_EQ(parse_code(open, "c(7ok"), 3);
    EXPECT_EQ(open.link_id, 7);
    EXPECT_EQ(parse_code(open, "c(12)"), 5);
    EXPECT_EQ(parse_code(open, ""), -1);
    EXPECT_EQ(parse_code(open, "e00FF00z"), 7);
    EXPECT_EQ(open.edge_color, 0x07E0);
    open.add_text("#bq#uv");
    EXPECT_EQ(open.lines[0]->atoms[0]->color, 0xFFEF);
    EXPECT_EQ(open.lines[0]->atoms[0]->flash, 1);
    EXPECT_EQ(open.lines[0]->atoms[1]->underline, 1);
}

// With an emote folder set, a failed emote falls back to its own text. At most three digits form
// the number, so "#1234" is emote 123 followed by a plain "4".
TEST_F(Text, MissingEmoteShowsItsNumberAndAMissingPictureNothing) {
    text_layout& l = layout(1000);
    l.emote_folder = "emote/";
    l.pictures_enabled = 1;
    l.add_text("a#7b#p(none.zgp)c#1234");
    EXPECT_EQ(lines_of(l), "a#7bc#1234");
    // Failed loads count too: #7, none.zgp and #123 make 3.
    EXPECT_EQ(l.pictures_added, 3);
}

// The limit is exactly the width of "abc", so three letters fit and a fourth wraps. With the sign
// rule on, "." may hang past the limit at the end of its line, but only one sign may: in
// "abc.,def" the comma opens the next line.
TEST_F(Text, LinesBreakAtTheWidthLimitWithTheLineSignRule) {
    const int abc = w("abc");
    struct Case {
        const char* signs;
        std::uint8_t wrap_by_signs;
        const char* text;
        int limit;
        const char* lines;
    } cases[] = {
        {"", 1, "abcdef", abc, "abc|def"},
        {".,", 1, "abc.def", abc, "abc.|def"},   // a sign never starts a line
        {".,", 1, "abc.,def", abc, "abc.|,de|f"},  // the second one does
        {".,", 0, "abc.def", abc, "abc|.de|f"},
        {"", 1, "WWW", 1, "W|W|W"},  // a line always takes its first atom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The signs are shared by all layouts, while wrap_by_line_signs belongs to one layout;
        // both must be set before add_text, which breaks lines as it adds atoms.
        set_line_signs(c.signs);
        text_layout& l = layout(c.limit);
        l.wrap_by_line_signs = c.wrap_by_signs;
        l.add_text(c.text);
        EXPECT_EQ(lines_of(l), c.lines);
    }
    // Widths and heights of a laid-out text, and reflow keeping the break.
    clear_line_signs();
    text_layout& l = layout(abc);
    l.add_text("abcdef#rgh");
    ASSERT_EQ(l.lines.size(), 3u);
    EXPECT_EQ(l.lines[0]->width, abc);
    EXPECT_EQ(l.lines[2]->width, w("gh"));
    // The mark sits on the line that ends at the #r ("def"), not on the one after it. It is what
    // lets reflow join "abc" and "def" again yet keep "gh" apart.
    EXPECT_EQ(l.lines[1]->hard_break, 1);
    const int lh = font_->pixel_size + 2 * font_->edge;
    EXPECT_EQ(l.default_line_height, lh);
    EXPECT_EQ(l.get_text_size().width, std::max(abc, w("def")));
    // Three lines have two gaps of 2 pixels between them.
    EXPECT_EQ(l.get_text_size().height, 3 * lh + 2 * 2);
    l.reflow(10000, 0);
    EXPECT_EQ(lines_of(l), "abcdef|gh");
    l.reflow(1, 0);
    EXPECT_EQ(lines_of(l), "a|b|c|d|e|f|g|h");
    // The height returned is 2 pixels more than the room given: two lines are counted with a gap
    // after each, whereas get_text_size counts only the gaps between lines.
    EXPECT_EQ(l.fit_lines(0, 2 * lh + 2).height, 2 * lh + 2 * 2);
}

TEST_F(Text, EmptyLayoutHasNoSizeAndDrawsNothing) {
    text_layout& l = layout(100);
    EXPECT_EQ(l.get_text_size().width, 0);
    EXPECT_EQ(l.get_text_size().height, 0);
    gfx::WCanvas canvas(64, 32);
    // draw only queues commands on the canvas, so the queue can be checked without painting;
    // DropFrame then discards the frame.
    canvas.BeginRender();
    l.draw(&canvas, 0, 0);
    EXPECT_TRUE(canvas.commands().empty());
    canvas.DropFrame();
    EXPECT_EQ(l.link_at(0, 5, 5), 0);
}

// The limit fits "abcdef" exactly, so only the #r breaks the text. A link covers its left edge but
// not its right one: x = ab hits, x = abcd misses. Lines are lh + 2 apart, so y = lh still belongs
// to the first line and y = lh + 2 starts the second.
TEST_F(Text, LinkRectanglesFollowTheAtomsAndLines) {
    const int ab = w("ab"), abcd = w("abcd");
    text_layout& l = layout(abcd + w("ef"));
    l.add_text("ab#c(3)cd#nef#rxy#c(9)zz");
    ASSERT_EQ(l.lines.size(), 2u);
    const int lh = l.line_height_of(*l.lines[0]);
    struct Case {
        int x, y, link;
    } cases[] = {
        {ab - 1, 0, 0},   {ab, 0, 3},       {abcd - 1, lh, 3}, {abcd, 0, 0},  {-1, 0, 0},
        {l.width_limit, 0, 0}, {0, lh + 2, 0}, {w("xy"), lh + 2, 9}, {w("xyzz"), lh + 2, 0},
        {0, -1, 0},       {w("xy"), 2 * (lh + 2), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(l.link_at(0, c.x, c.y), c.link) << c.x << "," << c.y;
    EXPECT_EQ(l.link_at(1, w("xy"), 0), 9);
    // The message is 2065 plus the link id; id 0 means no link and gives -1.
    EXPECT_EQ(link_message(3), 2068);
    EXPECT_EQ(link_message(0), -1);
}

TEST_F(Text, TypewriterShowsExactlyTheAtomLimitAndTheLineLimit) {
    const int abc = w("abc");
    // Nine letters at the width of "abc" make three lines of three, and each glyph queues one
    // command, so the command count is the number of letters shown. A limit of -1 means no limit,
    // while 0 shows nothing.
    auto glyphs_drawn = [&](int max_atoms, int max_lines) {
        text_layout& l = layout(abc);
        l.add_text("abcdefghi");
        l.max_atoms_shown = max_atoms;
        l.max_lines_shown = max_lines;
        gfx::WCanvas canvas(200, 100);
        canvas.BeginRender();
        l.draw(&canvas, 0, 0);
        const int n = int(canvas.commands().size());
        canvas.DropFrame();
        return n;
    };
    EXPECT_EQ(glyphs_drawn(-1, -1), 9);
    EXPECT_EQ(glyphs_drawn(0, -1), 0);
    EXPECT_EQ(glyphs_drawn(1, -1), 1);
    EXPECT_EQ(glyphs_drawn(5, -1), 5);
    EXPECT_EQ(glyphs_drawn(9, -1), 9);
    EXPECT_EQ(glyphs_drawn(-1, 2), 6);
}

// A malformed sequence becomes a single U+FFFD however many bytes it spans, as the four bytes F4
// 90 80 80 show, but FF and FE can't start a sequence and give one each. The "z" after a cut-short
// sequence must survive.
TEST_F(Text, InvalidUtf8IsReplacedAndValidTextKept) {
    struct Case {
        std::string bytes;
        std::vector<int> code_points;
    } cases[] = {
        {"a\x80z", {'a', 0xFFFD, 'z'}},
        {"\xC0\xAFz", {0xFFFD, 'z'}},                 // overlong "/"
        {"\xE4\xB8z", {0xFFFD, 'z'}},                 // cut short
        {"\xED\xA0\x80z", {0xFFFD, 'z'}},             // a surrogate
        {"\xF0\x9F\x98\x80z", {0x1F600, 'z'}},        // above U+FFFF: valid
        {"\xF4\x90\x80\x80", {0xFFFD}},               // above U+10FFFF
        {"\xFF\xFE", {0xFFFD, 0xFFFD}},
        {"\xE4\xB8\xAD", {0x4E2D}},
    };
    for (const Case& c : cases) {
        // Exactly the bytes, no terminator: nothing past them is read.
        std::unique_ptr<char[]> exact(new char[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        text_layout& l = layout(100000);
        l.add_text(exact.get(), c.bytes.size());
        std::vector<int> got;
        for (const auto& line : l.lines)
            for (const text_atom* a : line->atoms) got.push_back(a->code_point);
        EXPECT_EQ(got, c.code_points);
    }
}

TEST_F(Text, AtomsComeFromChunksOf64AndGoBackOnClear) {
    // The pool is shared by all layouts, so it is emptied before this layout exists; otherwise
    // chunks left by earlier tests would spoil the counts.
    clear_text_pool();
    text_layout& l = layout(100000);
    l.add_text(std::string(65, 'x').c_str());
    // 65 atoms need a second chunk: 2 * 64 = 128 places, 63 of them free. Clearing frees all 128
    // without giving up the chunks, so the next 100 atoms need no new one.
    EXPECT_EQ(text_pool_chunks(), 2);
    EXPECT_EQ(text_pool_free(), 63u);
    l.clear_lines();
    EXPECT_EQ(text_pool_free(), 128u);
    l.add_text(std::string(100, 'y').c_str());
    EXPECT_EQ(text_pool_chunks(), 2);
    l.reset();
    EXPECT_EQ(l.atom_count(), 0u);
    layout_.reset();
    clear_text_pool();
    EXPECT_EQ(text_pool_chunks(), 0);
}

TEST_F(Text, ColourLettersComeFromTheFileOnce) {
    // No colour file exists yet, so these are the built-in colours; asking for them also uses up
    // the single read.
    EXPECT_EQ(text_color_of_letter(0), 0xFFFF);
    EXPECT_EQ(text_color_of_letter(25), 0x0000);
    std::filesystem::create_directories(dir_ / "init");
    vell_test::write_text(dir_ / "init" / "text_color.ini",
                          "A 255 0 0\nB\t0 255 0\nb 1 2 3\nC 1 2\nB 0 0 255\n  D 8 4 8\n");
    EXPECT_EQ(text_color_of_letter(1), 0x0000);  // the first read was final
    reload_text_colors();
    EXPECT_EQ(text_color_of_letter(0), 0xF800);
    EXPECT_EQ(text_color_of_letter(1), 0x001F);  // a later line wins
    EXPECT_EQ(text_color_of_letter(2), 0x0000);  // a short line is skipped
    // Eight-bit channels are cut to 5, 6 and 5 bits: 8 >> 3, 4 >> 2 and 8 >> 3 are all 1. The
    // spaces before the D do no harm.
    EXPECT_EQ(text_color_of_letter(3), (1 << 11) | (1 << 5) | 1);
    EXPECT_EQ(text_color_from_code("#A"), 0xFF0000u);
    EXPECT_EQ(text_color_from_code("#c12AB"), 0x12ABu);
    EXPECT_EQ(text_color_from_code("xyz"), 0u);
    // The 7 is a marker: text without a code must leave the output untouched and return the
    // pointer unmoved, whereas a code returns the pointer just past itself.
    std::uint32_t out = 7;
    EXPECT_STREQ(parse_text_color_code(&out, "#cFF00FFrest"), "rest");
    EXPECT_EQ(out, 0xFF00FFu);
    EXPECT_STREQ(parse_text_color_code(&out, "#Bxyz"), "xyz");
    EXPECT_EQ(out, widen_565(0x001F));
    out = 7;
    EXPECT_STREQ(parse_text_color_code(&out, "xyz"), "xyz");
    EXPECT_EQ(out, 7u);
    EXPECT_STREQ(parse_text_color_code(&out, "#c1"), "");  // never past the end
    // Widening fills the low bits as well, so full white gives 0xFFFFFF and not 0xF8FCF8.
    EXPECT_EQ(widen_565(0xFFFF), 0xFFFFFFu);
    EXPECT_EQ(hex_digit_value('f'), 15);
    EXPECT_EQ(hex_digit_value('g'), -1);
}

TEST_F(Text, FlashPulsesDarkenBrightAndLightenDark) {
    // At level 16 a bright colour has each channel halved (31, 63, 31 becomes 15, 31, 15, or
    // 0x7BEF), and black rises to the middle (16, 32, 16, or 0x8410). Level 0 changes nothing.
    EXPECT_EQ(flash_color(16, 0xFFFF), 0x7BEF);
    EXPECT_EQ(flash_color(16, 0x0000), 0x8410);
    EXPECT_EQ(flash_color(0, 0xF800), 0xF800);
    text_layout& l = layout(1000);
    l.add_text("#vA");
    gfx::WCanvas canvas(64, 32);
    // The counter moves once every two ticks, so four ticks bring it to 2.
    for (int i = 0; i < 4; ++i) l.tick();
    EXPECT_EQ(l.flash_counter, 2);
    canvas.BeginRender();
    l.draw(&canvas, 0, 0);
    canvas.DropFrame();
    // draw stores the pulsed colour in the atom, so it can still be read after the frame is
    // dropped.
    EXPECT_EQ(l.lines[0]->atoms[0]->flash_color, flash_color(13, 0xFFFF));
}

// One line drawn on the software canvas: red glyphs from the pen on, an
// underline run at the baseline, nothing beyond the line's width.
TEST_F(Text, OneLineDrawsItsGlyphsAndUnderlineOnTheCanvas) {
    // #u toggles: the first switches underlining on for "HI", the second off again for the last H.
    text_layout& l = layout(1000);
    l.add_text("#cFF0000#uHI#uH");
    const int width = l.lines[0]->width;
    const int hi = w("HI");
    const int lh = l.line_height_of(*l.lines[0]);
    gfx::WCanvas canvas(64, 32);
    canvas.BeginRender();
    l.draw(&canvas, 4, 2);
    // The glyphs are still only queued here, so Clear wipes the background and not the text; they
    // reach the pixels in Render.
    canvas.Clear(0x0000);
    canvas.Render();
    int red = 0, stray = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint16_t p = canvas.Row(y)[x];
            if (p == 0) continue;
            // One column beyond the width is allowed, and row 2 + lh counts as inside because the
            // underline lies there.
            if (x < 4 || x >= 4 + width + 1 || y < 2 || y > 2 + lh) ++stray;
            if (p == 0xF800) ++red;
        }
    // Only pixels of pure red are counted, as blended glyph edges have other values, so the test
    // asks for a minimum and not an exact number.
    EXPECT_GT(red, 20);
    EXPECT_EQ(stray, 0);
    // The underline: a full red run under "HI" on the baseline row, none
    // under the last H.
    const int baseline = 2 + lh;
    for (int x = 4; x < 4 + hi; ++x) EXPECT_EQ(canvas.Row(baseline)[x], 0xF800) << x;
    EXPECT_EQ(canvas.Row(baseline)[4 + hi + 1], 0x0000);
}

}  // namespace
