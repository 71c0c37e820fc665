// The Windows kernel and setup calls the program uses. On Windows these are the system's own
// headers; on Linux they are this project's implementation with the same names and semantics.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>
#else
#include "platform/linux/win32_api.h"
#endif
