/*
 * registry.reg is read and written in the registry editor's export format: what
 * a run writes loads back value for value, a file the editor or a person wrote
 * loads, and a malformed file is refused with its name and line.
 */
#include "machineFixture.h"
#include "win32StandIn/standIn.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

namespace {

const char kKey[] = "Software\\Tessel Test";

// Gives the bytes a string value is stored as: each unit low byte first, then a two-byte zero. "A"
// becomes 41 00 00 00, and the empty text becomes two zero bytes, not an empty list.
std::vector<uint8_t> utf16z(const std::u16string &text)
{
   std::vector<uint8_t> bytes;
   for (char16_t unit : text) {
      bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
   }
   bytes.push_back(0);
   bytes.push_back(0);
   return bytes;
}

/* The text of a UTF-16LE file after its byte-order mark. */
std::string decodeUtf16(const std::string &bytes)
{
   std::u16string units;
   // Index 2 skips the byte-order mark. The i + 1 bound drops an odd last byte instead of reading
   // past the end.
   for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      // Going through uint8_t matters where char is signed: a low byte of E9 would otherwise
      // extend to FFE9 and overwrite the high byte.
      units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                     (static_cast<uint8_t>(bytes[i + 1]) << 8));
   }
   gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(units.data()),
                                 static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
   // The conversion answers null for malformed UTF-16, such as a lone surrogate. An empty text
   // then makes the caller's searches fail without a crash.
   std::string text = utf8 != nullptr ? utf8 : "";
   g_free(utf8);
   return text;
}

void writeFile(const std::string &path, const std::string &bytes)
{
   // The length is passed explicitly because UTF-16 text is full of zero bytes, and a length found
   // by searching for a terminator would cut the file short.
   ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                   nullptr));
}

// Encodes a test text as a UTF-16LE file with its byte-order mark. The unit count leaves out the
// terminating zero, so none ends up in the file.
std::string utf16File(const std::string &utf8)
{
   glong count = 0;
   gunichar2 *units = g_utf8_to_utf16(utf8.c_str(), -1, nullptr, &count, nullptr);
   std::string bytes = "\xFF\xFE";
   for (glong i = 0; i < count; i++) {
      bytes += static_cast<char>(units[i] & 0xFF);
      bytes += static_cast<char>(units[i] >> 8);
   }
   g_free(units);
   return bytes;
}

// The data is raw bytes and need not fit the type. Several cases depend on that.
struct StoredValue {
   const char *name;
   DWORD type;
   std::vector<uint8_t> data;
};

class RegFileTest : public MachineTest {};

TEST_F(RegFileTest, EveryValueTypeLoadsBackAsItWasWritten)
{
   // Holds 0 to 255 and then 0 to 43, so every byte value occurs at least once, and the list is
   // long enough to need continuation lines in the file.
   std::vector<uint8_t> longBinary;
   for (int i = 0; i < 300; i++) {
      longBinary.push_back(static_cast<uint8_t>(i));
   }
   // Some entries do not fit their type's usual text form: a string without its terminator, a
   // string with a line break inside, a two-byte dword, and a type number without a name. They
   // must still return byte for byte, so the writer may not round them to the usual form. The
   // empty name is the key's default value, and the last name needs its backslash and quote
   // escaped.
   const std::vector<StoredValue> values = {
      {"Text", REG_SZ, utf16z(u"C:\\Users\\\"quoted\" \u00E9t\u00E9")},
      {"Unterminated", REG_SZ, {'a', 0, 'b', 0}},
      {"Empty text", REG_SZ, utf16z(u"")},
      {"Two lines", REG_SZ, utf16z(u"one\r\ntwo")},
      {"Expand", REG_EXPAND_SZ, utf16z(u"%USERPROFILE%\\Documents")},
      {"Binary", REG_BINARY, longBinary},
      {"Empty binary", REG_BINARY, {}},
      {"Count", REG_DWORD, {0x0a, 0, 0, 0}},
      {"Short dword", REG_DWORD, {1, 2}},
      {"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {"Quad", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"None", REG_NONE, {}},
      {"Odd type", 0x20, {0xff}},
      {"", REG_SZ, utf16z(u"default")},
      {"Name with \\ and \"", REG_SZ, utf16z(u"x")},
   };
   for (const StoredValue &v : values) {
      standin::regSetRaw(HKEY_CURRENT_USER, kKey, v.name, v.type, v.data);
   }
   // Setting a value creates the key and its parents, and deleting the value again leaves a key
   // with nothing in it. Such a key must still be written, or it would be lost on loading.
   standin::regSetRaw(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessel Empty\\Leaf", "x", REG_SZ, utf16z(u""));
   standin::regDeleteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessel Empty\\Leaf", "x");

   reload();

   for (const StoredValue &v : values) {
      DWORD type = 0;
      std::vector<uint8_t> data;
      ASSERT_TRUE(standin::regGetRaw(HKEY_CURRENT_USER, kKey, v.name, &type, &data)) << v.name;
      EXPECT_EQ(type, v.type) << v.name;
      EXPECT_EQ(data, v.data) << v.name;
   }
   // The lookups by name cannot notice a value too many, so the count is compared too. The default
   // value counts as one of the names.
   EXPECT_EQ(standin::regValueNames(HKEY_CURRENT_USER, kKey).size(), values.size());
   EXPECT_TRUE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessel Empty\\Leaf"));
}

TEST_F(RegFileTest, TheFileIsTheEditorsUtf16ExportWithCrlfLines)
{
   standin::regSetString(HKEY_CURRENT_USER, kKey, "Name", "text");
   standin::regSetDword(HKEY_CURRENT_USER, kKey, "Count", 10);
   standin::regSetString(HKEY_CURRENT_USER, kKey, "Path", "%A%", REG_EXPAND_SZ);
   // Leaves an empty subkey, which should appear in the file as a header followed directly by a
   // blank line.
   standin::regSetRaw(HKEY_CURRENT_USER, "Software\\Tessel Test\\Empty", "x", REG_NONE, {});
   standin::regDeleteValue(HKEY_CURRENT_USER, "Software\\Tessel Test\\Empty", "x");
   standin::MachineError error;
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;

   std::string bytes = file("registry.reg");
   ASSERT_GE(bytes.size(), 2u);
   EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
   EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFE);
   std::string text = decodeUtf16(bytes);
   // Searching backwards from position 0 can match only at the very start, so this checks for a
   // prefix.
   EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u) << text.substr(0, 60);
   // Matching one block fixes the layout as well: values stand in the order they were set, not
   // sorted (Name comes before Count), and a blank line ends each key. The expandable string has
   // no quoted form here; "%A%" is written as the units 25,00 41,00 25,00 and the terminator
   // 00,00.
   EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tessel Test]\r\n"
                       "\"Name\"=\"text\"\r\n"
                       "\"Count\"=dword:0000000a\r\n"
                       "\"Path\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                       "\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Tessel Test\\Empty]\r\n"
                       "\r\n"),
             std::string::npos)
      << text;
   // Each hive has a header of its own, even without values, and the user's hive comes first.
   EXPECT_LT(text.find("[HKEY_CURRENT_USER]"), text.find("[HKEY_LOCAL_MACHINE]"));
}

TEST_F(RegFileTest, LongHexListsWrapLikeTheEditorsAndStayUnder80Columns)
{
   // At three characters a byte, 100 bytes need about 300 columns, so the value has to wrap
   // several times.
   standin::regSetRaw(HKEY_CURRENT_USER, kKey, "Blob", REG_BINARY, std::vector<uint8_t>(100, 0xab));
   standin::MachineError error;
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   std::string text = decodeUtf16(file("registry.reg"));
   size_t start = text.find("\"Blob\"=hex:ab,ab,");
   ASSERT_NE(start, std::string::npos);
   // The value is the key's last one, so the blank line after the key also marks where the value
   // ends.
   size_t end = text.find("\r\n\r\n", start);
   std::string value = text.substr(start, end - start);
   // A wrapped line ends in a comma and a backslash, and the next begins with two spaces.
   EXPECT_NE(value.find(",\\\r\n  ab,"), std::string::npos) << value;
   size_t lineStart = 0;
   while (lineStart < value.size()) {
      size_t lineEnd = value.find("\r\n", lineStart);
      // The last line has no line break inside the extracted text, so its end is the end of the
      // text. lineStart then moves past the size and the loop stops.
      lineEnd = lineEnd == std::string::npos ? value.size() : lineEnd;
      // The limit counts the closing backslash but not the line break, and exactly 80 characters
      // still pass.
      EXPECT_LE(lineEnd - lineStart, 80u) << value;
      lineStart = lineEnd + 2;
   }
}

TEST_F(RegFileTest, AUtf8FileWrittenByHandLoads)
{
   // The same text is loaded without and with a UTF-8 byte-order mark, each from its own directory
   // so that the second pass finds nothing left by the first.
   for (const char *bom : {"", "\xEF\xBB\xBF"}) {
      std::string machine = dir + "/hand" + (bom[0] != 0 ? "-bom" : "");
      g_mkdir_with_parents(machine.c_str(), 0755);
      // Covers what a person may write but a save does not produce here: bare line feeds, a
      // comment, a dword with fewer than eight digits, and the two removal forms. Order matters,
      // because "Gone"=- and the bracketed minus each undo something set earlier in the same file.
      writeFile(machine + "/registry.reg",
                std::string(bom) +
                   "Windows Registry Editor Version 5.00\n"
                   "\n"
                   "; written by hand\n"
                   "[HKEY_CURRENT_USER\\Software\\Caf\xC3\xA9]\n"
                   "@=\"default\"\n"
                   "\"Path\"=\"C:\\\\Users\\\\\\\"x\\\"\"\n"
                   "\"Flags\"=dword:ff\n"
                   "\"Long\"=hex:01,02,\\\n"
                   "  03,04\n"
                   "\"Gone\"=\"soon\"\n"
                   "\"Gone\"=-\n"
                   "\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"
                   "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n");
      standin::MachineError error;
      ASSERT_TRUE(standin::loadMachine(machine, &error))
         << bom << error.line << ": " << error.message;
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Caf\xC3\xA9", ""), "default");
      // Inside quotes a backslash escapes a backslash or a quote, so the file's C:\\Users\\\"x\"
      // loads as C:\Users\"x".
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Caf\xC3\xA9", "Path"),
                "C:\\Users\\\"x\"");
      EXPECT_EQ(standin::regGetDword(HKEY_CURRENT_USER, "Software\\Caf\xC3\xA9", "Flags"), 255u);
      std::vector<uint8_t> data;
      EXPECT_TRUE(standin::regGetRaw(HKEY_CURRENT_USER, "Software\\Caf\xC3\xA9", "Long", nullptr,
                                     &data));
      EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4}));
      EXPECT_FALSE(standin::regGetString(HKEY_CURRENT_USER, "Software\\Caf\xC3\xA9", "Gone"));
      EXPECT_FALSE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old"));
      // Removing a key leaves its parent in place.
      EXPECT_TRUE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE"));
   }
}

struct Malformed {
   const char *text;  /* after the first line, unless it starts with "!" (whole file) */
   int line;
   bool utf16;
};

class RegFileMalformedTest : public MachineTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(RegFileMalformedTest, IsRefusedWithItsFileAndLineAndNothingChanges)
{
   const Malformed &m = GetParam();
   std::string text = m.text[0] == '!' ? std::string(m.text + 1)
                                       : std::string("Windows Registry Editor Version 5.00\r\n\r\n") + m.text;
   std::string bad = dir + "/bad";
   g_mkdir_with_parents(bad.c_str(), 0755);
   std::string bytes = m.utf16 ? utf16File(text) : text;
   writeFile(bad + "/registry.reg", bytes);
   writeFile(bad + "/machine.ini", "[machine]\nuser=someone\n");
   // Marks the current machine before the refused load, so that a registry replaced or cleared on
   // the way to the error would show.
   standin::regSetString(HKEY_CURRENT_USER, kKey, "Before", "kept");

   standin::MachineError error;
   EXPECT_FALSE(standin::loadMachine(bad, &error));
   EXPECT_EQ(error.file, bad + "/registry.reg");
   EXPECT_EQ(error.line, m.line) << error.message;
   EXPECT_FALSE(error.message.empty());

   // The refused directory stays as it was, byte for byte, and gets no drive_c. Parsing must
   // therefore finish before anything is written.
   EXPECT_EQ(file("bad/registry.reg"), bytes);
   EXPECT_EQ(file("bad/machine.ini"), "[machine]\nuser=someone\n");
   EXPECT_FALSE(g_file_test((bad + "/drive_c").c_str(), G_FILE_TEST_EXISTS));
   EXPECT_EQ(standin::machineDir(), dir);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kKey, "Before"), "kept");
   // The refused directory's machine.ini is valid and names another user. Still seeing "user"
   // proves that its facts were not taken over when registry.reg failed.
   EXPECT_EQ(standin::fact("machine", "user"), "user");
}

// The reported line is the one holding the bad text, not the one where the value began: 4g on a
// continuation line gives 5, though its value starts on 4. A file that ends right after a
// continuation backslash reports that line. A value after a removed key is refused because no key
// is open to hold it, and a whole hive cannot be removed.
INSTANTIATE_TEST_SUITE_P(
   Files, RegFileMalformedTest,
   ::testing::Values(
      Malformed{"!REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n", 1, false},
      Malformed{"!\r\nWindows Registry Editor Version 5.00\r\n", 1, false},
      Malformed{"\"a\"=\"b\"\r\n", 3, false},
      Malformed{"[HKEY_CURRENT_USER\\A\r\n", 3, false},
      Malformed{"[HKEY_NOWHERE\\A]\r\n", 3, false},
      Malformed{"[-HKEY_CURRENT_USER]\r\n", 3, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\" \"b\"\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\njust text\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"b\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a=\"b\"\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"C:\\Users\"\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"b\" c\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=word:1\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=dword:123456789\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=dword:\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:41,zz\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:41,,42\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex(q):41\r\n", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:41,42,\\\r\n  43,4g\r\n", 5, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:41,42,\\", 4, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\r\n\r\n\"a\"=hex:4\xff\r\n", 6, false},
      Malformed{"[HKEY_CURRENT_USER\\A]\r\n\"ok\"=\"\u00e9\"\r\n\"a\"=hex:zz\r\n", 5, true},
      Malformed{"[-HKEY_CURRENT_USER\\A]\r\n\"a\"=\"b\"\r\n", 4, false}));

}  // namespace
