/*
 * Small helpers for the shell, COM and network tests of the stand-in: UTF-16
 * text, files on the machine's drive C:, and an owner that releases a COM
 * interface when a test leaves early.
 */
#ifndef TESSEL_TESTS_SHELLTESTSUPPORT_H
#define TESSEL_TESTS_SHELLTESTSUPPORT_H

#include "windowsFacts.h"
#include "platform/tesselPlatform.h"
#include "scoped/scopedResource.h"
#include "win32StandIn/standIn.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

inline std::u16string W(const std::string &utf8)
{
   glong written = 0;
   gunichar2 *units = g_utf8_to_utf16(utf8.c_str(), -1, nullptr, &written, nullptr);
   std::u16string result(reinterpret_cast<const char16_t *>(units), written);
   g_free(units);
   return result;
}

inline std::string U8(const WCHAR *units)
{
   if (units == nullptr) {
      return "(null)";
   }
   gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(units), -1, nullptr,
                                 nullptr, nullptr);
   std::string result(utf8 != nullptr ? utf8 : "");
   g_free(utf8);
   return result;
}

using winfacts::kUserShellFolders;
const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char *kDownloadsValue = winfacts::kDownloadsId;
constexpr const char *kSharesRoot = winfacts::kDefaultRoot;

/* Writes a file at a Windows path on drive C:, making its folders. */
inline void putFile(const std::string &windowsPath, const std::string &bytes)
{
   std::string host = standin::hostPath(windowsPath);
   gchar *parent = g_path_get_dirname(host.c_str());
   g_mkdir_with_parents(parent, 0755);
   g_free(parent);
   g_file_set_contents(host.c_str(), bytes.data(), gssize(bytes.size()), nullptr);
}

inline void makeFolder(const std::string &windowsPath)
{
   g_mkdir_with_parents(standin::hostPath(windowsPath).c_str(), 0755);
}

inline bool hostExists(const std::string &windowsPath)
{
   std::string host = standin::hostPath(windowsPath);
   return !host.empty() && g_file_test(host.c_str(), G_FILE_TEST_EXISTS);
}

/* Saves a shortcut to target at file through the ShellLink class. */
inline HRESULT saveShellLink(const std::string &file, const std::string &target,
                             const std::string &description)
{
   ScopedCom<IShellLinkW> link;
   HRESULT hr = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 link.putVoid());
   if (FAILED(hr)) {
      return hr;
   }
   link->SetPath(W(target).c_str());
   link->SetDescription(W(description).c_str());
   ScopedCom<IPersistFile> persist;
   hr = link->QueryInterface(IID_IPersistFile, persist.putVoid());
   if (FAILED(hr)) {
      return hr;
   }
   return persist->Save(W(file).c_str(), TRUE);
}

/* COM's rules for QueryInterface, checked on one object that serves the
 * interfaces served: each of them is handed out from each, IUnknown is one
 * pointer whichever interface is asked, an interface it does not serve is
 * refused with null, and a null out pointer is refused. */
inline void expectQueryRules(IUnknown *object, const std::vector<const IID *> &served)
{
   const IID unserved = {0x0BADF00D, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
   ScopedCom<IUnknown> identity;
   ASSERT_EQ(object->QueryInterface(IID_IUnknown, identity.putVoid()), S_OK);
   for (const IID *from : served) {
      ScopedCom<IUnknown> via;
      ASSERT_EQ(object->QueryInterface(*from, via.putVoid()), S_OK);
      ASSERT_NE(via.get(), nullptr);
      for (const IID *to : served) {
         ScopedCom<IUnknown> other;
         ASSERT_EQ(via->QueryInterface(*to, other.putVoid()), S_OK);
         ScopedCom<IUnknown> back;
         ASSERT_EQ(other->QueryInterface(IID_IUnknown, back.putVoid()), S_OK);
         EXPECT_EQ(back.get(), identity.get()) << "IUnknown is the object's one identity";
      }
      void *none = &none;
      EXPECT_EQ(via->QueryInterface(unserved, &none), E_NOINTERFACE);
      EXPECT_EQ(none, nullptr);
      EXPECT_EQ(via->QueryInterface(*from, nullptr), E_POINTER);
   }
}

#endif
