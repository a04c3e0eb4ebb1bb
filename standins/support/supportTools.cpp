/*
 * The framework calls a plug-in makes of its host: registration arrays,
 * message lookup, RPC replies and the hypervisor check.
 */
#include "otHost/supportLib.h"
#include "otHost/pluginApi.h"

#include "supportInternal.h"

#include <string.h>

#ifndef _WIN32
#  include "win32StandIn/standIn.h"
#endif

/* Names the translation catalogue: a GLib key file, one group per domain,
 * message keys as keys. */
#define TESSEL_MESSAGES_ENV "TESSEL_MESSAGES"

namespace {

const char kMessagePrefix[] = "@&!*@*@(";

/* The translation of key in domain from the catalogue, if it has one; a new
 * string (g_free) or null. The file is read on every lookup, so a catalogue
 * that changes is seen at once; the plug-in asks for a handful of texts. */
gchar *LookUpTranslation(const char *domain, const char *key)
{
   const gchar *catalogue = g_getenv(TESSEL_MESSAGES_ENV);
   if (catalogue == NULL || *catalogue == '\0' || domain == NULL) {
      return NULL;
   }
   GKeyFile *file = g_key_file_new();
   gchar *text = NULL;
   if (g_key_file_load_from_file(file, catalogue, G_KEY_FILE_NONE, NULL)) {
      text = g_key_file_get_string(file, domain, key, NULL);
   }
   g_key_file_free(file);
   return text;
}

/* Name of the product a hypervisor check reports, as a type code (0: none). */
int ProductType(const char *product)
{
   if (strcmp(product, "hosted") == 0) {
      return OTCHECK_TYPE_HOSTED;
   }
   if (strcmp(product, "other") == 0) {
      return OTCHECK_TYPE_OTHER;
   }
   return 0;
}

#ifdef _WIN32

#  define PLATFORM_CHECK_KEY "SOFTWARE\\Ostrel, Inc.\\Ostrel Tools\\Platform Check"

/* Our own setting stands in for the hypervisor's answer; a machine without it
 * answers nothing, which lets the plug-in load. */
int CheckedProductType()
{
   char *product = NULL;
   if (WinReg_GetSZ(HKEY_LOCAL_MACHINE, PLATFORM_CHECK_KEY, "Product", &product) != 0) {
      return 0;
   }
   int type = ProductType(product);
   free(product);
   return type;
}

#else

int CheckedProductType()
{
   return ProductType(standin::fact("machine", "product").c_str());
}

#endif

}  // namespace

extern "C" {

/* Null when the element size is 0 (GLib has no such arrays) or there are
 * elements but no data. */
GArray *OTTools_WrapArray(const void *data, unsigned int size, unsigned int count)
{
   if (size == 0 || (data == NULL && count > 0)) {
      return NULL;
   }
   GArray *array = g_array_sized_new(FALSE, TRUE, size, count);
   if (count > 0) {
      g_array_append_vals(array, data, count);
   }
   return array;
}

/*
 * A msgId is "@&!*@*@(" key ")" default text. Texts are interned, so the
 * pointer handed out stays valid for the life of the process and the same
 * text is not stored twice however often it is asked for. A msgId without the
 * prefix is its own text.
 */
const char *OTTools_GetString(const char *domain, const char *msgId)
{
   if (msgId == NULL) {
      return NULL;
   }
   size_t prefixLength = sizeof(kMessagePrefix) - 1;
   const char *close = NULL;
   if (strncmp(msgId, kMessagePrefix, prefixLength) == 0) {
      close = strchr(msgId + prefixLength, ')');
   }
   if (close == NULL) {
      return g_intern_string(msgId);
   }
   gchar *key = g_strndup(msgId + prefixLength, (gsize)(close - (msgId + prefixLength)));
   gchar *translation = LookUpTranslation(domain, key);
   const char *text = g_intern_string(translation != NULL ? translation : close + 1);
   g_free(translation);
   g_free(key);
   return text;
}

gboolean RpcChannel_SetRetVals(RpcRequest *request, const char *text, gboolean success)
{
   if (request == NULL) {
      return success;
   }
   free(request->result);
   request->result = UtilSafeStrdup0(text != NULL ? text : "");
   request->resultLen = strlen(request->result);
   request->success = success;
   return success;
}

/* The version is not reported by our check; it is always 1 when it answers. */
gboolean OtCheck_GetVersion(uint32_t *version, int *type)
{
   int product = CheckedProductType();
   if (product == 0) {
      return FALSE;
   }
   if (version != NULL) {
      *version = 1;
   }
   if (type != NULL) {
      *type = product;
   }
   return TRUE;
}

} /* extern "C" */
