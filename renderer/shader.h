#pragma once
// GLSL programs named by (vertex name, fragment name, suffix), their source
// files in the "res" pack with fallbacks, includes, and the uniforms the
// renderer sets.
#include <string>
#include <unordered_map>

namespace lumrend {

struct render_item;
class director;

class glShader {
public:
    glShader(std::string vertex, std::string fragment, std::string suffix);
    virtual ~glShader();
    glShader(const glShader&) = delete;
    glShader& operator=(const glShader&) = delete;

    // Forgets the program object without deleting it (its context is gone).
    void abandon() { program = 0; }

    std::string key;
    std::string fragment_name;
    std::string vertex_name;
    std::string suffix;
    std::string vertex_path;
    std::string fragment_path;
    unsigned program = 0;
    bool in_use = false;
    int loc_position = -1;
    int loc_color = -1;
    int loc_texcoord = -1;
    int loc_bright = -1;
    const render_item* last_item = nullptr;
};

class glShaderManager {
public:
    glShaderManager() = default;
    virtual ~glShaderManager();
    glShaderManager(const glShaderManager&) = delete;
    glShaderManager& operator=(const glShaderManager&) = delete;

    // The program of the key; a key whose files do not build gets its own
    // copy of the default program. Null only when even that fails.
    glShader* get_program(const char* vertex, const char* fragment, const char* suffix);
    // Deletes every program; their GL objects too unless `keep_objects`
    // (the context is about to go with them).
    void clear(bool keep_objects);
    size_t size() const { return m_programs.size(); }
    const std::unordered_map<std::string, glShader*>& programs() const { return m_programs; }

private:
    std::unordered_map<std::string, glShader*> m_programs;
};

std::string program_key(const char* vertex, const char* fragment, const char* suffix);
glShader* load_program(const char* suffix, const char* fragment, const char* vertex);
// Includes named by lines `//#include "name"` at column 0 go before the
// source, in order; the include lines stay (they are comments).
std::string expand_includes(const std::string& source, const char* shader_name);

// Makes the program current and sets its per-program uniforms.
void bind_program(glShader& program, director& d);
void set_item_uniforms(glShader& program, const render_item& item, const director& d);

}  // namespace lumrend
