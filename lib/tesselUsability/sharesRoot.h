/*
 * Where the shares root lives and whether a path lies under it: the default
 * root (asked of the shares helper on every use), the remembered root (the
 * last one linked or mapped, kept in the registry) and the fallback root.
 */
#ifndef TESSELUSABILITY_SHARESROOT_H
#define TESSELUSABILITY_SHARESROOT_H

#include "platform/tesselPlatform.h"
#include "scoped/scopedResource.h"
#include "tesselUsability/pluginKey.h"
#include "tesselUsability/registryText.h"

#include <optional>

/* The remembered root, as the key's default value. */
#define TU_MRU_ROOT_KEY TU_PLUGIN_KEY "\\MRU RootShare"
#define TU_MRU_ROOT_KEY_W                                                                          \
  TU_W("Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability\\MRU RootShare")

/* Used when no remembered root can be read. */
extern const char SharesFallbackRoot[];

WCHAR *GetSharesDefaultRootPathW(void);
bool SetSharesMRURootPathW(const WCHAR *root);
/* The remembered root, its one reader: a root that is not there (Missing, or
 * WrongType) is told from one that cannot be read now (Unreadable). No log
 * line; root is set only when the answer is Present. */
StoredText ReadRememberedRoot(ScopedWideString &root);

bool UncPathStartsWith(const char *path, const char *root);
bool UncPathContainsTesselShare(const char *path);
/* The same test for callers that act on the answer, made also with the
 * environment references of both sides expanded: no answer when the default
 * root (or an expansion) cannot be had right now. No log line. */
std::optional<bool> UncPathTestTesselShare(const char *path);
bool UncPathContainsMRURootShare(const char *path);
/* The same test for callers that act on the answer by moving or deleting what
 * records the user's folder locations: the fallback root stands in only when
 * no remembered root is stored (what is stored is not a text, or is empty).
 * No answer when a stored root cannot be read right now. */
std::optional<bool> UncPathTestMRURootShare(const char *path);
char *TesselShareToUncPath(const char *shareName);

#endif
