/*
 * Defines the program's one shared call table, filled by its default member initializers.
 */
#include "platform/calls_win32.h"

Win32Calls win32_calls;
