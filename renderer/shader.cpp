/*
 * Builds GL programs from shader text in the resource files, caches them by name, and feeds them
 * their uniforms. A cache miss reads the vertex and fragment sources, puts included text in front
 * of them, compiles and links them, and falls back to the default program when that fails. Drawing
 * then takes two steps in a fixed order: binding makes the program current and sets its matrix,
 * after which the per-item values can be set, since GL applies uniform calls to the current
 * program.
 */
#include "renderer/shader.h"

#include <GL/glew.h>

#include <cstring>
#include <vector>

#include "renderer/os.h"
#include "renderer/render.h"

namespace lumrend {

namespace {

constexpr char k_include[] = "//#include \"";
constexpr size_t k_include_len = sizeof k_include - 1;  // 12

// With name "line", suffix "outline" and ext ".fsh" this gives "shaders/line_outline.fsh"; a null
// suffix drops the underscore too.
std::string shader_path(const char* name, const char* suffix, const char* ext) {
    std::string p = "shaders/";
    p += name;
    if (suffix) {
        p += '_';
        p += suffix;
    }
    p += ext;
    return p;
}

// The first of the candidate files that exists; `last` gets the last path
// tried.
char* read_first(const char* name, const char* suffix, const char* ext, std::string* last) {
    std::vector<std::string> paths;
    // An empty suffix is skipped like a null one, as it would name a file ending in a bare
    // underscore. Vertex and fragment sources are looked up separately, so one may come from a
    // suffixed file while the other falls back.
    if (suffix && *suffix) paths.push_back(shader_path(name, suffix, ext));
    paths.push_back(shader_path(name, nullptr, ext));
    paths.push_back(shader_path("default", nullptr, ext));
    for (const std::string& p : paths) {
        *last = p;
        int size = 0;
        // The caller owns the returned text and frees it with delete[].
        if (char* text = read_res_file(("res/" + p).c_str(), &size)) return text;
    }
    return nullptr;
}

// Returns 0 for a null source or a failed compile, with the log written out in the latter case; a
// non-zero shader belongs to the caller.
GLuint compile(GLenum type, const char* source, const char* name) {
    if (!source) return 0;
    const std::string text = expand_includes(source, name);
    const GLuint s = glCreateShader(type);
    if (!s) return 0;
    const char* p = text.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint len = 0;
        glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
        // At least one byte, so the log call has a buffer even when GL reports no log.
        std::string info(static_cast<size_t>(len > 0 ? len : 1), '\0');
        glGetShaderInfoLog(s, static_cast<GLsizei>(info.size()), nullptr, info.data());
        log_message("c++", "Could not compile shader %s:\n%s\n", name, info.c_str());
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Gives -1 when the linked program has no such active uniform, which is why callers test the
// result before use.
GLint uniform(const glShader& p, const char* name) { return glGetUniformLocation(p.program, name); }

// The colour is packed with alpha in the top byte, then red, green and blue: 0xFF0000FF becomes
// (0, 0, 1, 1).
void set_colour(GLint loc, uint32_t c) {
    if (loc < 0) return;
    glUniform4f(loc, static_cast<float>((c >> 16) & 255) / 255.0f, static_cast<float>((c >> 8) & 255) / 255.0f,
                static_cast<float>(c & 255) / 255.0f, static_cast<float>((c >> 24) & 255) / 255.0f);
}

}  // namespace

glShader::glShader(std::string vertex, std::string fragment, std::string sfx)
    : fragment_name(std::move(fragment)), vertex_name(std::move(vertex)), suffix(std::move(sfx)) {}

glShader::~glShader() {
    if (program) glDeleteProgram(program);
}

// Null counts as empty, so both share a key. Null and "default" get separate entries, although the
// loader reads the same files for them.
std::string program_key(const char* vertex, const char* fragment, const char* suffix) {
    std::string k = suffix ? suffix : "";
    k += vertex ? vertex : "";
    k += fragment ? fragment : "";
    return k;
}

glShaderManager::~glShaderManager() { clear(false); }

// Pointers handed out by get_program dangle after this. Entries may be null, left by loads that
// failed.
void glShaderManager::clear(bool keep_objects) {
    for (auto& [key, p] : m_programs) {
        if (!p) continue;
        if (keep_objects) p->abandon();
        delete p;
    }
    m_programs.clear();
}

// The manager keeps ownership of the result, which is null if even the default program failed.
// That null is cached as well, so a failed load is not tried again until clear.
glShader* glShaderManager::get_program(const char* vertex, const char* fragment, const char* suffix) {
    const std::string key = program_key(vertex, fragment, suffix);
    const auto it = m_programs.find(key);
    if (it != m_programs.end()) return it->second;
    glShader* p = load_program(suffix, fragment, vertex);
    // The fallback is a fresh object stored under the requested key, so no two entries share a
    // program and clear deletes each one once. Its names are "default", so the special cases for
    // "pageup" or "line" do not apply to it.
    if (!p) p = load_program(nullptr, "default", "default");
    if (p) p->key = key;
    m_programs[key] = p;
    return p;
}

glShader* load_program(const char* suffix, const char* fragment, const char* vertex) {
    if (!fragment) fragment = "default";
    if (!vertex) vertex = "default";
    std::string vpath, fpath;
    char* vsrc = read_first(vertex, suffix, ".vsh", &vpath);
    char* fsrc = read_first(fragment, suffix, ".fsh", &fpath);
    // The object records the names asked for, even when the text came from a default file; the
    // uniform code branches on these names.
    auto* p = new glShader(vertex, fragment, suffix ? suffix : "");
    p->program = glCreateProgram();
    const GLuint vs = compile(GL_VERTEX_SHADER, vsrc, vertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fsrc, fragment);
    delete[] vsrc;
    delete[] fsrc;
    bool ok = p->program && vs && fs;
    if (ok) {
        glAttachShader(p->program, vs);
        glAttachShader(p->program, fs);
        glLinkProgram(p->program);
        GLint linked = GL_FALSE;
        glGetProgramiv(p->program, GL_LINK_STATUS, &linked);
        if (linked == GL_TRUE) {
            p->loc_position = glGetAttribLocation(p->program, "a_position");
            p->loc_color = glGetAttribLocation(p->program, "a_color");
            p->loc_texcoord = glGetAttribLocation(p->program, "a_texCoord");
            p->loc_bright = glGetUniformLocation(p->program, "CC_bright");
        } else {
            GLint len = 0;
            glGetProgramiv(p->program, GL_INFO_LOG_LENGTH, &len);
            std::string info(static_cast<size_t>(len > 0 ? len : 1), '\0');
            glGetProgramInfoLog(p->program, static_cast<GLsizei>(info.size()), nullptr, info.data());
            log_message("c++", "Could not link %s %s %s program:\n%s\n", fragment, vertex, suffix ? suffix : "",
                        info.c_str());
            ok = false;
        }
    }
    // The program keeps what it needs; the shader objects go with it.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!ok) {
        log_message("c++", "error nameF %s nameV %s ext %s \n", fragment, vertex, suffix ? suffix : "");
        // The destructor deletes the GL program along with the object.
        delete p;
        return nullptr;
    }
    p->vertex_path = vpath;
    p->fragment_path = fpath;
    return p;
}

// Included text goes in front of the whole source in the order of the directives, not where they
// stand. The directive lines stay, being comments to GLSL, and included text is not itself
// searched for directives.
std::string expand_includes(const std::string& source, const char* shader_name) {
    std::string includes;
    bool any = false;
    size_t pos = 0;
    while (pos < source.size()) {
        size_t end = source.find('\n', pos);
        if (end == std::string::npos) end = source.size();
        std::string_view line(source.data() + pos, end - pos);
        // With Windows line ends the closing quote would otherwise not be the last character,
        // which the name extraction relies on.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > k_include_len && line.compare(0, k_include_len, k_include) == 0) {
            any = true;
            // Cuts the 12-character prefix and the closing quote: //#include "a.h" has 16
            // characters, leaving 3 for a.h.
            const std::string name(line.substr(k_include_len, line.size() - k_include_len - 1));
            const std::string path = "shaders/" + name;
            int size = 0;
            if (char* text = read_res_file(("res/" + path).c_str(), &size)) {
                includes.append(text, static_cast<size_t>(size));
                // The next text starts on a line of its own.
                if (size > 0 && text[size - 1] != '\n') includes += '\n';
                delete[] text;
            } else {
                print_message("can not include %s %s \n", shader_name ? shader_name : "", path.c_str());
            }
        }
        pos = end + 1;
    }
    if (!any) return source;
    return includes + source;
}

void bind_program(glShader& program, director& d) {
    glUseProgram(program.program);
    program.in_use = true;
    GLint mvp = uniform(program, "CC_MVPMatrix");
    if (program.vertex_name == "pageup") {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        // glClear obeys the depth mask, so writing must be on before the depth buffer is cleared.
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        d.depth_test = true;
        // Fills the matrix that the next line uploads.
        d.set_camera_3d();
        if (mvp >= 0) glUniformMatrix4fv(mvp, 1, GL_FALSE, d.matrix_3d());
        return;
    }
    if (mvp >= 0) glUniformMatrix4fv(mvp, 1, GL_FALSE, d.projection_2d());
}

// The program must already be current. Uniforms persist in a program, so a value skipped here
// keeps what an earlier item set.
void set_item_uniforms(glShader& program, const render_item& item, const director& d) {
    program.last_item = &item;
    if (item.tex2) {
        const GLint pal = uniform(program, "pal");
        if (pal >= 0) glUniform1i(pal, 1);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, item.tex2->gl_texture);
        // Back to unit 0, so that later texture binds do not replace the second texture.
        glActiveTexture(GL_TEXTURE0);
    }
    if (program.loc_bright >= 0)
        glUniform4f(program.loc_bright, static_cast<float>(item.bright_r) / 255.0f,
                    static_cast<float>(item.bright_g) / 255.0f, static_cast<float>(item.bright_b) / 255.0f, 0.0f);
    if (program.suffix == "outline") set_colour(uniform(program, "u_outlinecolor"), item.outline_colour);
    if (program.fragment_name == "pals" && !item.pals.empty()) {
        const GLint loc = uniform(program, "pals");
        if (loc >= 0) glUniform1fv(loc, static_cast<GLsizei>(item.pals.size()), item.pals.data());
    }
    const bool particle = program.vertex_name == "particle";
    if (particle || program.vertex_name == "line") {
        const GLint pos = uniform(program, "CC_pos");
        if (pos >= 0) glUniform4f(pos, item.x, item.y, 0.0f, 0.0f);
        const GLint zoom = uniform(program, "CC_zoom");
        if (zoom >= 0) glUniform1f(zoom, item.scale);
        // Particles need only position and zoom; "line" goes on to set its colour.
        if (particle) return;
        set_colour(uniform(program, "CC_color"), item.colour);
    }
    if (program.vertex_name == "pageup") {
        const GLint time = uniform(program, "time");
        if (time >= 0) glUniform1f(time, item.extra ? item.extra->action_time() : 0.0f);
        const GLint height = uniform(program, "height");
        if (height >= 0) glUniform1f(height, static_cast<float>(d.logical_height()));
    }
}

}  // namespace lumrend
