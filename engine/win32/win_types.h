#pragma once
// The Win32 names the window shell is written with, over platform/.
#include "platform/messages.h"
#include "platform/window.h"

using HWND = platform::WindowHandle;
using HINSTANCE = void*;
