/*
 * The agent support library: logging, heap, Unicode strings, tokens, registry,
 * shell and host information. Strings are UTF-8 unless a name or comment says
 * UTF-16; every string returned is new and released with free().
 */
#ifndef OTHOST_SUPPORTLIB_H
#define OTHOST_SUPPORTLIB_H

#include "platform/tesselPlatform.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#if defined(__GNUC__)
#  define OT_PRINTF(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))
#  define OT_NORETURN __attribute__((noreturn))
#else
#  define OT_PRINTF(fmtIndex, argIndex)
#  define OT_NORETURN
#endif

typedef ptrdiff_t UnicodeIndex;

enum StringEncoding {
   STRING_ENCODING_UTF8 = 0,
   STRING_ENCODING_UTF16_LE = 1,
};

/* Codes of Hostinfo_GetOSType(). */
#define HOSTINFO_OS_WIN2000 5
#define HOSTINFO_OS_WINXP 6
#define HOSTINFO_OS_WIN2003 7
#define HOSTINFO_OS_VISTA 8
#define HOSTINFO_OS_WIN7 9
#define HOSTINFO_OS_WIN8 10
#define HOSTINFO_OS_WIN81 11
#define HOSTINFO_OS_WIN10 12
#define HOSTINFO_OS_UNKNOWN 99999

extern "C" {

/* Logging. "%S" takes a UTF-16 (WCHAR) string. Debug is the library layer's
 * channel, Log the drive-mapping module's. */
void Debug(const char *fmt, ...);
void Log(const char *fmt, ...);
OT_NORETURN void Panic(const char *fmt, ...);

/* Heap. Malloc0 and Strdup0 never return null; Calloc0 may. */
void *UtilSafeMalloc0(size_t size);
void *UtilSafeCalloc0(size_t count, size_t size);
char *UtilSafeStrdup0(const char *text);

/* Unicode strings. Indices and lengths count code points; -1 means "to the end". */
void *Unicode_GetAllocBytes(const char *text, StringEncoding encoding);
char *Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding);
int Unicode_CompareRange(const char *a, UnicodeIndex aStart, UnicodeIndex aLength, const char *b,
                         UnicodeIndex bStart, UnicodeIndex bLength, bool ignoreCase);
UnicodeIndex Unicode_FindSubstrInRange(const char *text, UnicodeIndex textStart,
                                       UnicodeIndex textLength, const char *part,
                                       UnicodeIndex partStart, UnicodeIndex partLength);
UnicodeIndex Unicode_LengthInCodePoints(const char *text);
char *Unicode_Format(const char *fmt, ...);

/* A new UTF-16 string from a UTF-16 format; "%S" takes a UTF-16 string. */
WCHAR *Str_Aswprintf(size_t *length, const WCHAR *fmt, ...);

/* Tokens: skip delimiters from *index, return the next token (new) or null when
 * none is left; *index then points just past the token. */
char *StrUtil_GetNextToken(unsigned int *index, const char *text, const char *delimiters);
bool StrUtil_GetNextUintToken(uint32_t *value, unsigned int *index, const char *text,
                              const char *delimiters);

/* Registry; 0 (ERROR_SUCCESS) on success. The name "" is the key's default value. */
LONG WinReg_GetSZ(HKEY root, const char *subkey, const char *name, char **text);
LONG WinReg_GetSZEx(HKEY root, const char *subkey, const char *name, unsigned int flags,
                    char **text, DWORD *type);
LONG WinReg_SetSZEx(HKEY root, const char *subkey, const char *name, const char *text, DWORD type);
LONG WinReg_DeleteValue(HKEY root, const char *subkey, const char *name);
LONG WinReg_GetDWORD(HKEY root, const char *subkey, const char *name, DWORD *value);
LONG WinReg_SetDWORD(HKEY root, const char *subkey, const char *name, DWORD value);

/* Shell, in UTF-8. */
HRESULT Win32U_SHGetFolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, char **path);
HRESULT Win32U_SHSetFolderPath(int csidl, HANDLE token, DWORD flags, const char *path);
char *Win32U_PathUnExpandEnvStrings(const char *path);

int Hostinfo_GetOSType(void);
}

#endif
