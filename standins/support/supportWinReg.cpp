/*
 * Registry values by UTF-8 names. Each call opens its key, does one thing and
 * closes the key on every path; the result is the Windows error code of the
 * step that failed, ERROR_SUCCESS (0) otherwise.
 */
#include "otHost/supportLib.h"

#include "supportInternal.h"

#include <string.h>

namespace {

/* A value can change size between the size query and the read; a few tries
 * cover that without looping for ever on a value that keeps growing. */
const int kReadAttempts = 4;

bool IsStringType(DWORD type)
{
   return type == REG_SZ || type == REG_EXPAND_SZ;
}

/* Opens the existing key that holds the value nameW names; both names must
 * have converted, or nothing is opened. */
LONG OpenKeyOfValue(HKEY root, const char *subkey, const WideText &nameW, REGSAM access,
                    ScopedKey *key)
{
   WideText subkeyW(subkey != NULL ? subkey : "");
   if (!subkeyW.ok() || !nameW.ok()) {
      return ERROR_INVALID_PARAMETER;
   }
   return RegOpenKeyExW(root, subkeyW.get(), 0, access, key->put());
}

/* Reads a string value as stored, always terminated: a value written without
 * its terminator (or with an odd byte count) still reads as a string. */
LONG ReadStringValue(HKEY root, const char *subkey, const char *name, WCHAR **text, DWORD *type)
{
   *text = NULL;
   WideText nameW(name != NULL ? name : "");
   ScopedKey key;
   LONG error = OpenKeyOfValue(root, subkey, nameW, KEY_QUERY_VALUE, &key);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   for (int attempt = 0; attempt < kReadAttempts; attempt++) {
      DWORD size = 0;
      error = RegQueryValueExW(key.get(), nameW.get(), NULL, type, NULL, &size);
      if (error != ERROR_SUCCESS) {
         return error;
      }
      if (!IsStringType(*type)) {
         return ERROR_INVALID_DATA;
      }
      /* Room for a terminator the value may lack, after a possible odd byte. */
      ScopedBuffer<BYTE> buffer(static_cast<BYTE *>(calloc(size + 2 * sizeof(WCHAR), 1)));
      if (buffer.get() == NULL) {
         return ERROR_NOT_ENOUGH_MEMORY;
      }
      DWORD bytes = size;
      error = RegQueryValueExW(key.get(), nameW.get(), NULL, type, buffer.get(), &bytes);
      if (error == ERROR_MORE_DATA) {
         continue;
      }
      if (error != ERROR_SUCCESS) {
         return error;
      }
      if (!IsStringType(*type)) {
         return ERROR_INVALID_DATA;
      }
      *text = reinterpret_cast<WCHAR *>(buffer.release());
      return ERROR_SUCCESS;
   }
   return ERROR_MORE_DATA;
}

/* Expands %NAME% references of a REG_EXPAND_SZ text. */
LONG ExpandText(const WCHAR *text, WCHAR **expanded)
{
   *expanded = NULL;
   DWORD needed = ExpandEnvironmentStringsW(text, NULL, 0);
   if (needed == 0) {
      return (LONG)GetLastError();
   }
   ScopedBuffer<WCHAR> buffer(static_cast<WCHAR *>(calloc(needed + 1, sizeof(WCHAR))));
   if (buffer.get() == NULL) {
      return ERROR_NOT_ENOUGH_MEMORY;
   }
   DWORD written = ExpandEnvironmentStringsW(text, buffer.get(), needed + 1);
   if (written == 0) {
      return (LONG)GetLastError();
   }
   if (written > needed + 1) {
      return ERROR_MORE_DATA;
   }
   *expanded = buffer.release();
   return ERROR_SUCCESS;
}

/* A value that is no valid UTF-16 holds no text; one whose copy cannot be had
 * now may well be text, and its reader must not take it for anything else. */
LONG ToUtf8(const WCHAR *wide, char **text)
{
   bool noMemory = false;
   *text = SupportUtf16ToUtf8(wide, -1, &noMemory);
   if (*text != NULL) {
      return ERROR_SUCCESS;
   }
   return noMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_DATA;
}

/* Opens (creating when missing) the key to write a value into. */
LONG CreateKeyForWrite(HKEY root, const char *subkey, ScopedKey *key)
{
   WideText subkeyW(subkey != NULL ? subkey : "");
   if (!subkeyW.ok()) {
      return ERROR_INVALID_PARAMETER;
   }
   return RegCreateKeyExW(root, subkeyW.get(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                          NULL, key->put(), NULL);
}

LONG WriteValue(HKEY root, const char *subkey, const char *name, DWORD type, const BYTE *data,
                DWORD bytes)
{
   WideText nameW(name != NULL ? name : "");
   if (!nameW.ok()) {
      return ERROR_INVALID_PARAMETER;
   }
   ScopedKey key;
   LONG error = CreateKeyForWrite(root, subkey, &key);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   return RegSetValueExW(key.get(), nameW.get(), 0, type, data, bytes);
}

}  // namespace

extern "C" {

/* The text of a string value; a REG_EXPAND_SZ value comes back expanded. A
 * value of another type, or one that is no valid UTF-16, answers
 * ERROR_INVALID_DATA; a failed allocation ERROR_NOT_ENOUGH_MEMORY. */
LONG WinReg_GetSZ(HKEY root, const char *subkey, const char *name, char **text)
{
   if (text == NULL) {
      return ERROR_INVALID_PARAMETER;
   }
   *text = NULL;
   WCHAR *raw = NULL;
   DWORD type = REG_NONE;
   LONG error = ReadStringValue(root, subkey, name, &raw, &type);
   ScopedBuffer<WCHAR> stored(raw);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   if (type != REG_EXPAND_SZ) {
      return ToUtf8(stored.get(), text);
   }
   WCHAR *expanded = NULL;
   error = ExpandText(stored.get(), &expanded);
   ScopedBuffer<WCHAR> expandedOwner(expanded);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   return ToUtf8(expandedOwner.get(), text);
}

/* The text as stored (never expanded) and, when asked, its type. No flags
 * are defined; they are ignored. */
LONG WinReg_GetSZEx(HKEY root, const char *subkey, const char *name, unsigned int flags,
                    char **text, DWORD *type)
{
   (void)flags;
   if (text == NULL) {
      return ERROR_INVALID_PARAMETER;
   }
   *text = NULL;
   WCHAR *raw = NULL;
   DWORD storedType = REG_NONE;
   LONG error = ReadStringValue(root, subkey, name, &raw, &storedType);
   ScopedBuffer<WCHAR> stored(raw);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   error = ToUtf8(stored.get(), text);
   if (error == ERROR_SUCCESS && type != NULL) {
      *type = storedType;
   }
   return error;
}

/* Writes text as REG_SZ or REG_EXPAND_SZ (UTF-16 with its terminator),
 * creating the key when missing; any other type is ERROR_INVALID_PARAMETER. */
LONG WinReg_SetSZEx(HKEY root, const char *subkey, const char *name, const char *text, DWORD type)
{
   if (text == NULL || !IsStringType(type)) {
      return ERROR_INVALID_PARAMETER;
   }
   glong units = 0;
   gunichar2 *wide = g_utf8_to_utf16(text, -1, NULL, &units, NULL);
   if (wide == NULL) {
      return ERROR_INVALID_PARAMETER;
   }
   LONG error = WriteValue(root, subkey, name, type, reinterpret_cast<const BYTE *>(wide),
                           (DWORD)(((size_t)units + 1) * sizeof(WCHAR)));
   g_free(wide);
   return error;
}

LONG WinReg_DeleteValue(HKEY root, const char *subkey, const char *name)
{
   WideText nameW(name != NULL ? name : "");
   ScopedKey key;
   LONG error = OpenKeyOfValue(root, subkey, nameW, KEY_SET_VALUE, &key);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   return RegDeleteValueW(key.get(), nameW.get());
}

/* A REG_DWORD of exactly four bytes; anything else is ERROR_INVALID_DATA. */
LONG WinReg_GetDWORD(HKEY root, const char *subkey, const char *name, DWORD *value)
{
   if (value == NULL) {
      return ERROR_INVALID_PARAMETER;
   }
   WideText nameW(name != NULL ? name : "");
   ScopedKey key;
   LONG error = OpenKeyOfValue(root, subkey, nameW, KEY_QUERY_VALUE, &key);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   DWORD type = REG_NONE;
   DWORD data = 0;
   DWORD bytes = sizeof(data);
   error = RegQueryValueExW(key.get(), nameW.get(), NULL, &type, reinterpret_cast<BYTE *>(&data),
                            &bytes);
   if (error == ERROR_MORE_DATA) {
      return ERROR_INVALID_DATA;
   }
   if (error != ERROR_SUCCESS) {
      return error;
   }
   if (type != REG_DWORD || bytes != sizeof(data)) {
      return ERROR_INVALID_DATA;
   }
   *value = data;
   return ERROR_SUCCESS;
}

LONG WinReg_SetDWORD(HKEY root, const char *subkey, const char *name, DWORD value)
{
   return WriteValue(root, subkey, name, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                     sizeof(value));
}

} /* extern "C" */
