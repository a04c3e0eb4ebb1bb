/*
 * Text values read and written whole, so every reader of the plug-in's keys
 * gets the same answers for a value that is missing, empty, of another type
 * or unreadable for now.
 */
#include "tesselUsability/registryText.h"

#include "tesselUsability/wideText.h"

#include <stdlib.h>

#include <utility>

/* A value that reads as empty (stored so, or its data unreadable) names no
 * connection and no folder: it counts as none. */
static bool IsRoot(const WCHAR *root)
{
   return root != NULL && root[0] != 0;
}

/* Whole units plus a terminator, so an odd byte count or data stored without
 * its terminator still reads as a string. */
StoredText ReadText(HKEY key, const WCHAR *name, ScopedWideString &text)
{
   DWORD type = REG_NONE;
   DWORD size = 0;
   LONG error = RegQueryValueExW(key, name, NULL, &type, NULL, &size);
   if (error == ERROR_FILE_NOT_FOUND) {
      return StoredText::Missing;
   }
   if (error != ERROR_SUCCESS) {
      return StoredText::Unreadable;
   }
   if (type != REG_SZ) {
      return StoredText::WrongType;
   }
   size_t units = (size_t(size) + 1) / sizeof(WCHAR) + 1;
   ScopedWideString buffer(static_cast<WCHAR *>(calloc(units, sizeof(WCHAR))));
   DWORD bytes = size;
   if (!buffer || RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(buffer.get()),
                                   &bytes) != ERROR_SUCCESS) {
      return StoredText::Unreadable;
   }
   if (type != REG_SZ) {
      return StoredText::WrongType;
   }
   if (!IsRoot(buffer.get())) {
      return StoredText::Missing;
   }
   text = std::move(buffer);
   return StoredText::Present;
}

bool WriteText(HKEY key, const WCHAR *name, const WCHAR *text)
{
   DWORD bytes = DWORD((WideLength(text) + 1) * sizeof(WCHAR));
   return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), bytes) ==
          ERROR_SUCCESS;
}
