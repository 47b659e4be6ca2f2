// The shared library's own translation unit: the exports and everything
// else come whole from the renderer module.
#include "renderer/lumrend.h"
