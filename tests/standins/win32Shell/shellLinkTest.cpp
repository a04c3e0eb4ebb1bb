/*
 * The ShellLink class: shortcuts saved as real .lnk files that read back, and
 * that another reader of the format (lnkinfo) understands; COM object counting
 * and injected method failures.
 */
#include "machineFixture.h"
#include "shellTestSupport.h"

#include <cstdint>
#include <vector>

namespace {

// Exercises the ShellLink COM class from two sides: shortcuts are saved through it and then read
// back through a fresh object, as raw bytes, or by the lnkinfo program. Most tests start with
// saveLink, which creates an object, sets target and description and saves; loadLink creates
// another one, so whatever it reports has travelled through the file. The later tests look at
// object lifetime with the live object count, and at failures armed with failCall before the call
// they are to hit. Tests that save successfully to a folder on the desktop share this one path.
const char kLinkFile[] = "C:\\Users\\Public\\Desktop\\Ostrel Shared Folders.lnk";

class ShellLink : public MachineTest {
protected:
   HRESULT saveLink(const std::string &file, const std::string &target,
                    const std::string &description)
   {
      return saveShellLink(file, target, description);
   }

   // hr holds the result of the creation or, once that succeeded, of Load. Both strings stay empty
   // unless Load succeeded, so check hr before reading them.
   struct Loaded {
      HRESULT hr = E_FAIL;
      std::string target;
      std::string description;
   };

   Loaded loadLink(const std::string &file)
   {
      Loaded loaded;
      ScopedCom<IPersistFile> persist;
      loaded.hr = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                   persist.putVoid());
      if (FAILED(loaded.hr)) {
         return loaded;
      }
      loaded.hr = persist->Load(W(file).c_str(), STGM_READ);
      ScopedCom<IShellLinkW> link;
      if (FAILED(loaded.hr) || FAILED(persist->QueryInterface(IID_IShellLinkW, link.putVoid()))) {
         return loaded;
      }
      WCHAR buffer[MAX_PATH];
      link->GetPath(buffer, MAX_PATH, NULL, 0);
      // The text is copied into a string here because GetDescription reuses the same buffer.
      loaded.target = U8(buffer);
      link->GetDescription(buffer, MAX_PATH);
      loaded.description = U8(buffer);
      return loaded;
   }

   std::vector<uint8_t> bytesOf(const std::string &file)
   {
      gchar *contents = nullptr;
      gsize length = 0;
      if (!g_file_get_contents(standin::hostPath(file).c_str(), &contents, &length, nullptr)) {
         return {};
      }
      // The length bounds the copy, not a terminator: a .lnk file is binary and holds zero bytes
      // from its fifth header field on or earlier.
      std::vector<uint8_t> bytes(contents, contents + length);
      g_free(contents);
      return bytes;
   }

   // Reads a little-endian number whatever the byte order of the machine: 86 00 00 00 gives 0x86.
   // Indexing is unchecked, so at + 3 must lie inside bytes.
   static uint32_t u32At(const std::vector<uint8_t> &bytes, size_t at)
   {
      return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
             uint32_t(bytes[at + 3]) << 24;
   }
};

struct LinkCase {
   const char *target;
   const char *description;
};

// Network and drive targets, with plain and non-ASCII text. The texts cross from UTF-8 to UTF-16
// and back: C3 A9 becomes the single unit 00E9, and E6 96 87 becomes 6587.
const LinkCase kLinkCases[] = {
   {"\\\\tessel-host\\Shared Folders", "Ostrel Shared Folders"},
   {"\\\\tessel-host\\Shared Folders\\Media\\Photos", "Photos"},
   {"\\\\serveur\\partag\xC3\xA9", "Dossiers partag\xC3\xA9s d'Ostrel"},
   {"C:\\Users\\user\\Documents", "Documents"},
   {"C:\\Users\\user\\\xE6\x96\x87\xE6\xA1\xA3", "\xE6\x96\x87\xE6\xA1\xA3"},
};

TEST_F(ShellLink, ASavedLinkLoadsBackWithItsTargetAndDescription)
{
   // Every case saves over the file of the case before, so a save that left old content behind
   // would show up as the previous target.
   for (const LinkCase &c : kLinkCases) {
      ASSERT_EQ(saveLink(kLinkFile, c.target, c.description), S_OK) << c.target;
      Loaded loaded = loadLink(kLinkFile);
      EXPECT_EQ(loaded.hr, S_OK) << c.target;
      EXPECT_EQ(loaded.target, c.target);
      EXPECT_EQ(loaded.description, c.description);
   }
}

TEST_F(ShellLink, TheFileIsAShellLinkToAShareFolder)
{
   ASSERT_EQ(saveLink(kLinkFile, kSharesRoot, "Ostrel Shared Folders"), S_OK);
   std::vector<uint8_t> bytes = bytesOf(kLinkFile);
   // bytesOf gives an empty vector for an unreadable file; stopping here keeps the header reads
   // below inside the data.
   ASSERT_GE(bytes.size(), size_t(0x4C));

   // The class id 00021401-0000-0000-C000-000000000046 as it is stored: the first three fields are
   // little-endian, so 00021401 becomes 01 14 02 00, while the last eight bytes keep their order.
   const uint8_t shellLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
   EXPECT_EQ(u32At(bytes, 0), 0x4Cu) << "header size";
   EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 20),
             std::vector<uint8_t>(shellLinkClsid, shellLinkClsid + 16));
   /* HasLinkInfo | HasName | IsUnicode */
   EXPECT_EQ(u32At(bytes, 0x14), 0x86u) << "link flags";
   // saveLink passes neither attributes nor a show command, so this value and the next are ones
   // the class fills in by itself.
   EXPECT_EQ(u32At(bytes, 0x18), uint32_t(FILE_ATTRIBUTE_DIRECTORY)) << "file attributes";
   EXPECT_EQ(u32At(bytes, 0x3C), uint32_t(SW_SHOWNORMAL)) << "show command";
   /* The LinkInfo follows the header and locates the target on the network. */
   EXPECT_EQ(u32At(bytes, 0x4C + 8), 0x2u) << "LinkInfo flags";
}

/* The output of lnkinfo on the link's file, or nothing when it cannot run. */
std::string lnkinfoOutput(const std::string &hostFile)
{
   gchar *out = nullptr;
   gint status = 0;
   // The list must end in null, and the cast is needed because g_spawn_sync takes non-const
   // strings.
   const gchar *argv[] = {"lnkinfo", hostFile.c_str(), nullptr};
   if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, &out, nullptr, &status, nullptr)) {
      return std::string();
   }
   std::string result(out != nullptr ? out : "");
   g_free(out);
   return result;
}

// pathLine is a whole output line with its newline. Its label depends on the target: "Network
// path" for a share, "Local path" for a drive.
struct LnkinfoCase {
   const char *target;
   const char *description;
   const char *pathLine;
};

TEST_F(ShellLink, LnkinfoReadsTheTargetAndDescription)
{
   gchar *tool = g_find_program_in_path("lnkinfo");
   if (tool == nullptr) {
      GTEST_SKIP() << "lnkinfo is not installed";
   }
   // Only the tool's presence matters here; the spawn searches PATH again, so the returned path is
   // freed at once.
   g_free(tool);
   const LnkinfoCase cases[] = {
      {kSharesRoot, "Ostrel Shared Folders",
       "Network path\t\t\t: \\\\tessel-host\\Shared Folders\n"},
      {"\\\\tessel-host\\Shared Folders\\Media", "Media",
       "Network path\t\t\t: \\\\tessel-host\\Shared Folders\\Media\n"},
      {"C:\\Users\\user\\Documents", "Documents", "Local path\t\t\t: C:\\Users\\user\\Documents\n"},
   };
   for (const LnkinfoCase &c : cases) {
      ASSERT_EQ(saveLink(kLinkFile, c.target, c.description), S_OK);
      std::string output = lnkinfoOutput(standin::hostPath(kLinkFile));
      // The newline inside pathLine makes the match exact at its end: the line for the share root
      // cannot match a longer path such as the one ending in Media.
      EXPECT_NE(output.find(c.pathLine), std::string::npos) << output;
      EXPECT_NE(output.find(std::string("Description\t\t\t: ") + c.description + "\n"),
                std::string::npos)
         << output;
   }
}

TEST_F(ShellLink, ArgumentsAndWorkingFolderTravelWithTheFile)
{
   {
      // The inner block releases both interfaces before the file is examined, so the second half
      // has to rely on a new object and the file alone.
      ScopedCom<IShellLinkW> link;
      ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 link.putVoid()),
                S_OK);
      link->SetPath(W("C:\\Windows\\notepad.exe").c_str());
      EXPECT_EQ(link->SetArguments(W("/p notes.txt").c_str()), S_OK);
      EXPECT_EQ(link->SetWorkingDirectory(W("C:\\Users\\user").c_str()), S_OK);
      ScopedCom<IPersistFile> persist;
      ASSERT_EQ(link->QueryInterface(IID_IPersistFile, persist.putVoid()), S_OK);
      ASSERT_EQ(persist->Save(W(kLinkFile).c_str(), TRUE), S_OK);
   }
   /* HasLinkInfo | HasWorkingDir | HasArguments | IsUnicode; no description. */
   EXPECT_EQ(u32At(bytesOf(kLinkFile), 0x14), 0xB2u);

   ScopedCom<IPersistFile> persist;
   ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                              persist.putVoid()),
             S_OK);
   ASSERT_EQ(persist->Load(W(kLinkFile).c_str(), STGM_READ), S_OK);
   ScopedCom<IShellLinkW> link;
   ASSERT_EQ(persist->QueryInterface(IID_IShellLinkW, link.putVoid()), S_OK);
   WCHAR text[MAX_PATH];
   EXPECT_EQ(link->GetArguments(text, MAX_PATH), S_OK);
   EXPECT_EQ(U8(text), "/p notes.txt");
   EXPECT_EQ(link->GetWorkingDirectory(text, MAX_PATH), S_OK);
   EXPECT_EQ(U8(text), "C:\\Users\\user");
   // No description was set, so bit 0x04 is missing from 0xB2 (0x80 + 0x20 + 0x10 + 0x02), and
   // reading it still succeeds with empty text.
   EXPECT_EQ(link->GetDescription(text, MAX_PATH), S_OK);
   EXPECT_EQ(U8(text), "");
}

TEST_F(ShellLink, SavingIntoAMissingFolderFailsAndWritesNothing)
{
   // Save does not create missing parent folders; the check after it would catch one that did.
   EXPECT_EQ(saveLink("C:\\Users\\Public\\Nowhere\\x.lnk", kSharesRoot, "x"),
             HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
   EXPECT_FALSE(hostExists("C:\\Users\\Public\\Nowhere"));
   EXPECT_EQ(saveLink("\\\\tessel-host\\Shared Folders\\x.lnk", kSharesRoot, "x"),
             HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(ShellLink, LoadingAMissingOrForeignFileFails)
{
   EXPECT_EQ(loadLink("C:\\Users\\Public\\Desktop\\Missing.lnk").hr,
             HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
   // This file exists, so the failure has to come from its content, and the code differs from the
   // one for a missing file.
   putFile("C:\\Users\\Public\\Desktop\\Text.lnk", "not a shortcut at all, just text");
   EXPECT_EQ(loadLink("C:\\Users\\Public\\Desktop\\Text.lnk").hr, E_FAIL);
}

TEST_F(ShellLink, OneObjectLivesUntilItsLastRelease)
{
   // Raw pointers instead of ScopedCom, because the test needs to choose the moment of each
   // Release. The count is of objects, not references: two interfaces on one object still count as
   // 1.
   IShellLinkW *link = nullptr;
   ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void **>(&link)),
             S_OK);
   EXPECT_EQ(standin::liveComObjects(), 1);

   IPersistFile *persist = nullptr;
   ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persist)), S_OK);
   EXPECT_EQ(standin::liveComObjects(), 1) << "QueryInterface hands out the same object";

   link->Release();
   EXPECT_EQ(standin::liveComObjects(), 1) << "the persist interface still holds it";
   persist->Release();
   EXPECT_EQ(standin::liveComObjects(), 0);
}

TEST_F(ShellLink, QueryInterfaceFollowsComRules)
{
   ScopedCom<IPersistFile> persist;
   ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                              persist.putVoid()),
             S_OK);
   expectQueryRules(persist.get(), {&IID_IShellLinkW, &IID_IPersistFile, &IID_IPersist});
   // All those queries must be answered by the one object; a helper object created for an
   // interface would raise the count if it stayed alive.
   EXPECT_EQ(standin::liveComObjects(), 1);
}

TEST_F(ShellLink, AnUnknownClassOrInterfaceCreatesNothing)
{
   const CLSID unknownClass = {0x12345678, 0x1234, 0x1234,
                               {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
   // The pointer starts out non-null, so a null afterwards proves that the failing call wrote it.
   void *object = &object;
   EXPECT_EQ(CoCreateInstance(unknownClass, NULL, CLSCTX_ALL, IID_IUnknown, &object),
             REGDB_E_CLASSNOTREG);
   EXPECT_EQ(object, nullptr);

   object = &object;
   EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_ALL, IID_IKnownFolder, &object),
             E_NOINTERFACE);
   EXPECT_EQ(object, nullptr);
   EXPECT_EQ(standin::liveComObjects(), 0);
}

TEST_F(ShellLink, AnInjectedSaveFailureWritesNoFile)
{
   standin::failCall("IPersistFile::Save", 1, E_ACCESSDENIED);

   EXPECT_EQ(saveLink(kLinkFile, kSharesRoot, "Ostrel Shared Folders"), E_ACCESSDENIED);
   EXPECT_FALSE(hostExists(kLinkFile));
   // The failed call is logged too, and nothing follows it. saveShellLink ignores the results of
   // the two setters, so the log is what shows that they were called.
   const std::vector<std::string> expected = {
      "CoCreateInstance", "IShellLinkW::SetPath", "IShellLinkW::SetDescription",
      "IShellLinkW::QueryInterface", "IPersistFile::Save"};
   EXPECT_EQ(standin::callLog(), expected);
}

TEST_F(ShellLink, AnInjectedQueryFailureHandsOutNoInterface)
{
   ScopedCom<IShellLinkW> link;
   ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.putVoid()),
             S_OK);
   // Armed after the creation, so that the next QueryInterface is the one to fail; without further
   // arguments the result is E_FAIL.
   standin::failCall("IShellLinkW::QueryInterface");

   void *persist = &persist;
   EXPECT_EQ(link->QueryInterface(IID_IPersistFile, &persist), E_FAIL);
   EXPECT_EQ(persist, nullptr);
}

TEST_F(ShellLink, AFailedCreationHandsOutNoObject)
{
   // saveShellLink returns at the first failed step, so neither an object nor a file may remain.
   standin::failCall("CoCreateInstance", 1, E_OUTOFMEMORY);
   EXPECT_EQ(saveLink(kLinkFile, kSharesRoot, "x"), E_OUTOFMEMORY);
   EXPECT_EQ(standin::liveComObjects(), 0);
   EXPECT_FALSE(hostExists(kLinkFile));
}

TEST_F(ShellLink, SavingUnderADeviceNameWritesToTheDeviceAndLeavesNoFile)
{
   // The device is recognised by the name before the first dot, in either case and with trailing
   // spaces ignored: "nul.txt.lnk" means NUL and "COM1 .lnk" means COM1.
   for (const char *file : {"C:\\Users\\Public\\Desktop\\NUL.lnk",
                            "C:\\Users\\Public\\Desktop\\nul.txt.lnk",
                            "C:\\Users\\Public\\Desktop\\COM1 .lnk"}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(saveLink(file, kSharesRoot, "x"), S_OK);
      EXPECT_FALSE(hostExists(file));
   }
}

}  // namespace
