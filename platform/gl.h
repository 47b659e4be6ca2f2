#pragma once
// OpenGL on a native window: a 2.0+ compatibility context (a legacy context
// when the driver refuses the versioned request), made current on the
// calling thread; buffer swaps; GLEW initialised on the current context.
//
// GLEW on this system speaks GLX only, so contexts need an X11 display (tests
// run under Xvfb); on other drivers context creation fails cleanly.
#include <string>

#include "platform/window.h"

namespace platform {

struct GlContext;
using GlContextHandle = GlContext*;

// A context on the window, current on this thread; null with the reason in
// `error` when the window has no GL surface or no context can be made.
GlContextHandle gl_create_context(WindowHandle window, std::string* error);
// Makes `context` current on `window`; a null context makes none current.
bool gl_make_current(WindowHandle window, GlContextHandle context);
void gl_delete_context(GlContextHandle context);
// Presents the back buffer of the window.
void gl_swap(WindowHandle window);

// Initialises GLEW on the current context. False with GLEW's text in `error`.
bool gl_init_glew(std::string* error);
// GLEW's answer for the core version 2.0 and the two shader extensions.
bool gl_has_version_2_0();
bool gl_has_shader_extensions();
// The current context's GL_VERSION text; empty when none (glGetString may
// answer null).
std::string gl_version_text();

}  // namespace platform
