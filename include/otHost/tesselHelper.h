/*
 * The shares helper library: where the host's shared folders appear in the
 * guest, and how a share name becomes one path component under that root.
 */
#ifndef OTHOST_TESSELHELPER_H
#define OTHOST_TESSELHELPER_H

#include "scoped/scopedResource.h"

#include <stddef.h>

/* The shares redirector's reserved server name and the root share below it. */
#define TESSEL_SERVER_NAME "tessel-host"
#define TESSEL_ROOT_SHARE_NAME "Shared Folders"
#define TESSEL_DEFAULT_ROOT "\\\\" TESSEL_SERVER_NAME "\\" TESSEL_ROOT_SHARE_NAME

extern "C" {

/* TRUE and a new UTF-8 default root, as the redirector reports it now. */
bool TesselHlpr_QuerySharesDefaultRootPath(char **root);

/* TRUE and a new UTF-8 default root, read from the helper's stored setting. */
bool TesselHlpr_ReadRegistryDefaultRootPath(char **root);

/* Releases a root from either call; accepts null. */
void TesselHlpr_FreeSharesRootPath(char *root);

/* 0 when the name (length bytes) needs no escaping, else the length in bytes of
 * its escaped form, without the terminator. */
size_t TesselEscape_GetSize(const char *name, size_t length);

/* Writes the escaped, terminated form into buffer; the number of bytes written
 * without the terminator, or -1 when the buffer is too small. */
int TesselEscape_Do(const char *name, size_t length, size_t bufferSize, char *buffer);
}

/* A root from either call, given back to the helper on scope exit. */
using ScopedSharesRoot = ScopedResource<char *, TesselHlpr_FreeSharesRootPath>;

#endif
