#include "platform/win32_calls.h"

Win32Calls win32_calls;
