// The compiler's check of a printf-style format against its arguments:
// PIECESPLIT_PRINTF_FORMAT(the format's argument, the first value's), 1-based.
// (mingw-w64's printf is the GNU one, which the check must be told.)
#pragma once

#if defined(__MINGW32__)
#define PIECESPLIT_PRINTF_FORMAT(text, first) __attribute__((format(gnu_printf, text, first)))
#elif defined(__GNUC__)
#define PIECESPLIT_PRINTF_FORMAT(text, first) __attribute__((format(printf, text, first)))
#else
#define PIECESPLIT_PRINTF_FORMAT(text, first)
#endif
