// OpenGL contexts over SDL2's X11 (GLX) driver, with GLEW on top.
#include "platform/gl.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstring>

#include "platform/linux/sdl_window.h"

namespace platform {

struct GlContext {
    SDL_GLContext sdl = nullptr;
};

namespace {

// Gives a window a GL surface. Windows are made without one (a GL surface on
// every window keeps the GL driver loaded for programs that never draw with
// it); SDL has no call that adds one, but making its own OpenGL renderer on
// the window re-creates the window with a GL surface, which stays when that
// renderer goes. The buffer layout of the game's GL device is fixed here:
// RGBA with 8 bits each, 24 depth bits, 8 stencil bits, double-buffered.
bool ensure_gl_surface(SDL_Window* w, std::string* error) {
    if (SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL) return true;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) {
        if (error) *error = "no GLX on this video driver";
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    const char* hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const std::string old = hint ? hint : "";
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_Renderer* r = SDL_CreateRenderer(w, -1, 0);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, hint ? old.c_str() : nullptr);
    if (!r) {
        if (error) *error = SDL_GetError();
        return false;
    }
    SDL_DestroyRenderer(r);
    if (!(SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL)) {
        if (error) *error = "the window has no OpenGL surface";
        return false;
    }
    return true;
}

}  // namespace

GlContextHandle gl_create_context(WindowHandle window, std::string* error) {
    SDL_Window* w = sdl_window_of(window);
    if (!w) {
        if (error) *error = "no window";
        return nullptr;
    }
    if (!ensure_gl_surface(w, error)) return nullptr;
    // A 2.0 compatibility context first; drivers that refuse a versioned
    // request (an overridden version below 2.0 does) get a legacy one.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GLContext c = SDL_GL_CreateContext(w);
    if (!c) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
        c = SDL_GL_CreateContext(w);
    }
    if (!c) {
        if (error) *error = SDL_GetError();
        return nullptr;
    }
    if (SDL_GL_MakeCurrent(w, c) != 0) {
        if (error) *error = SDL_GetError();
        SDL_GL_DeleteContext(c);
        return nullptr;
    }
    return new GlContext{c};
}

bool gl_make_current(WindowHandle window, GlContextHandle context) {
    if (!context) return SDL_GL_MakeCurrent(sdl_window_of(window), nullptr) == 0;
    SDL_Window* w = sdl_window_of(window);
    return w && SDL_GL_MakeCurrent(w, context->sdl) == 0;
}

void gl_delete_context(GlContextHandle context) {
    if (!context) return;
    if (SDL_GL_GetCurrentContext() == context->sdl) SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
    SDL_GL_DeleteContext(context->sdl);
    delete context;
}

void gl_swap(WindowHandle window) {
    if (SDL_Window* w = sdl_window_of(window)) SDL_GL_SwapWindow(w);
}

bool gl_init_glew(std::string* error) {
    const GLenum e = glewInit();
    if (e != GLEW_OK) {
        if (error) *error = reinterpret_cast<const char*>(glewGetErrorString(e));
        return false;
    }
    return true;
}

bool gl_has_version_2_0() { return glewIsSupported("GL_VERSION_2_0") != 0; }

bool gl_has_shader_extensions() {
    return glewIsSupported("GL_ARB_vertex_shader") && glewIsSupported("GL_ARB_fragment_shader");
}

std::string gl_version_text() {
    if (!SDL_GL_GetCurrentContext()) return {};
    const GLubyte* v = glGetString(GL_VERSION);
    return v ? reinterpret_cast<const char*>(v) : std::string();
}

}  // namespace platform
