// The shared library's own translation unit: everything else comes whole
// from the renderer module.
#include "renderer/os.h"
