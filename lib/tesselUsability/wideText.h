/*
 * UTF-16 strings as the Windows calls take them: their length and exact
 * equality, unit for unit.
 */
#ifndef TESSELUSABILITY_WIDETEXT_H
#define TESSELUSABILITY_WIDETEXT_H

#include "platform/tesselPlatform.h"

#include <stddef.h>

#include <string>

inline size_t WideLength(const WCHAR *text)
{
   return std::char_traits<WCHAR>::length(text);
}

inline bool WideEquals(const WCHAR *a, const WCHAR *b)
{
   size_t length = WideLength(a);
   return length == WideLength(b) && std::char_traits<WCHAR>::compare(a, b, length) == 0;
}

#endif
