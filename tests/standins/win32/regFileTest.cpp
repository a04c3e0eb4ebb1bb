/*
 * registry.reg is read and written in the registry editor's export format: what
 * a run writes loads back value for value, a file the editor or a person wrote
 * loads, and a malformed file is refused with its name and line.
 */
#include "machineDirectory.h"
#include "machineFixture.h"
#include "win32StandIn/standIn.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char kKey[] = "Software\\Tessel Test";

// Low byte first, then a two-byte terminator: the single unit 0x00E9 becomes e9 00 00 00.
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
   // Starting at 2 skips the byte-order mark, and the bound drops an odd last byte, so an empty
   // file or a bare mark gives empty text.
   for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      // The casts to uint8_t matter where char is signed: a low byte of 0xE9 would otherwise be
      // negative and fill the high byte with ones.
      units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                     (static_cast<uint8_t>(bytes[i + 1]) << 8));
   }
   gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(units.data()),
                                 static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
   // Text that is not valid UTF-16 comes back empty rather than as an error.
   std::string text = utf8 != nullptr ? utf8 : "";
   g_free(utf8);
   return text;
}

struct StoredValue {
   const char *name;
   DWORD type;
   std::vector<uint8_t> data;
};

class RegFileTest : public MachineTest {};

TEST_F(RegFileTest, EveryValueTypeLoadsBackAsItWasWritten)
{
   std::vector<uint8_t> longBinary;
   // The cast wraps at 256, so the data holds each byte value at least once and is long enough to
   // need several lines in the file.
   for (int i = 0; i < 300; i++) {
      longBinary.push_back(static_cast<uint8_t>(i));
   }
   // Some of these do not fit the plain text forms: a REG_SZ without its terminator, a REG_DWORD
   // of two bytes, a type number with no name here. They must still come back byte for byte. The
   // empty name is the key's default value, and the last name needs escaping itself.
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
   // Setting a value creates the key and its parents; deleting it again leaves a key with no
   // values, which must survive the reload too.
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
   // The loop finds missing or changed values; the count finds extra ones, such as a name split or
   // stored twice.
   EXPECT_EQ(standin::regValueNames(HKEY_CURRENT_USER, kKey).size(), values.size());
   EXPECT_TRUE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessel Empty\\Leaf"));
}

TEST_F(RegFileTest, TheFileIsTheEditorsUtf16ExportWithCrlfLines)
{
   standin::regSetString(HKEY_CURRENT_USER, kKey, "Name", "text");
   standin::regSetDword(HKEY_CURRENT_USER, kKey, "Count", 10);
   standin::regSetString(HKEY_CURRENT_USER, kKey, "Path", "%A%", REG_EXPAND_SZ);
   standin::regSetRaw(HKEY_CURRENT_USER, "Software\\Tessel Test\\Empty", "x", REG_NONE, {});
   standin::regDeleteValue(HKEY_CURRENT_USER, "Software\\Tessel Test\\Empty", "x");
   standin::MachineError error;
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;

   std::string bytes = file("registry.reg");
   // Stops here on a shorter file, as the next lines index the first two bytes.
   ASSERT_GE(bytes.size(), 2u);
   EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
   EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFE);
   std::string text = decodeUtf16(bytes);
   // rfind with position 0 can match at the start alone, so this is a test for a prefix.
   EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u) << text.substr(0, 60);
   // Values stand in the order they were set, not sorted: Count follows Name. The dword 10 is
   // padded to eight digits, and "%A%" is written as hex(2) with its terminator, four units in
   // eight bytes. The empty key still gets its header and a blank line.
   EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tessel Test]\r\n"
                       "\"Name\"=\"text\"\r\n"
                       "\"Count\"=dword:0000000a\r\n"
                       "\"Path\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                       "\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Tessel Test\\Empty]\r\n"
                       "\r\n"),
             std::string::npos)
      << text;
   EXPECT_LT(text.find("[HKEY_CURRENT_USER]"), text.find("[HKEY_LOCAL_MACHINE]"));
}

/* The service container's HKEY_CURRENT_USER is LocalSystem's own hive,
 * exported where the editor exports it, after the machine's keys. */
TEST_F(RegFileTest, LocalSystemsHiveIsKeptUnderHkeyUsersDefault)
{
   standin::MachineError error;
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   std::string fresh = decodeUtf16(file("registry.reg"));
   // Each header followed directly by a blank line means that neither key holds a value.
   EXPECT_NE(fresh.find("[HKEY_USERS]\r\n\r\n[HKEY_USERS\\.DEFAULT]\r\n\r\n"), std::string::npos)
      << "a new machine has LocalSystem's hive, empty\n" << fresh;
   EXPECT_LT(fresh.find("[HKEY_LOCAL_MACHINE]"), fresh.find("[HKEY_USERS]"));

   standin::regSetString(HKEY_USERS, ".DEFAULT\\Software\\Tessel Test", "Name", "text");
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   EXPECT_NE(decodeUtf16(file("registry.reg"))
                .find("[HKEY_USERS\\.DEFAULT\\Software\\Tessel Test]\r\n\"Name\"=\"text\"\r\n"),
             std::string::npos);
   reload();
   EXPECT_EQ(standin::regGetString(HKEY_USERS, ".DEFAULT\\Software\\Tessel Test", "Name"), "text");
   // The value was set under .DEFAULT, and the user's own hive must not show it.
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Tessel Test"));
}

TEST_F(RegFileTest, LongHexListsWrapLikeTheEditorsAndStayUnder80Columns)
{
   // Each byte takes two digits and a comma, so on one line this value would need about 310
   // columns. With a limit of 80 that makes at least four lines.
   standin::regSetRaw(HKEY_CURRENT_USER, kKey, "Blob", REG_BINARY, std::vector<uint8_t>(100, 0xab));
   standin::MachineError error;
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   std::string text = decodeUtf16(file("registry.reg"));
   size_t start = text.find("\"Blob\"=hex:ab,ab,");
   ASSERT_NE(start, std::string::npos);
   // Blob is the key's one value, so the blank line that closes the key also ends the value.
   size_t end = text.find("\r\n\r\n", start);
   std::string value = text.substr(start, end - start);
   // A line breaks after a comma, with a backslash, and the next one is indented by two spaces.
   EXPECT_NE(value.find(",\\\r\n  ab,"), std::string::npos) << value;
   size_t lineStart = 0;
   while (lineStart < value.size()) {
      size_t lineEnd = value.find("\r\n", lineStart);
      // The last line has no break inside value, so it ends at the end of the string; adding 2
      // then carries lineStart past the size and ends the loop.
      lineEnd = lineEnd == std::string::npos ? value.size() : lineEnd;
      EXPECT_LE(lineEnd - lineStart, 80u) << value;
      lineStart = lineEnd + 2;
   }
}

TEST_F(RegFileTest, AUtf8FileWrittenByHandLoads)
{
   // The same text has to load with and without the UTF-8 byte-order mark.
   for (const char *bom : {"", "\xEF\xBB\xBF"}) {
      std::string machine = dir + "/hand" + (bom[0] != 0 ? "-bom" : "");
      g_mkdir_with_parents(machine.c_str(), 0755);
      // Differs from a saved file in several ways: bare LF line ends, a comment, a dword of two
      // digits and a short hex list continued by hand. The later lines undo earlier ones, "=-"
      // deleting a value and "[-" a key, so the result depends on lines being applied in order.
      writeBytes(machine + "/registry.reg",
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
      // Two layers of escaping apply. After the compiler's, the file holds C:\\Users\\\"x\"
      // between its quotes; after the loader's, the value is C:\Users\"x".
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Caf\xC3\xA9", "Path"),
                "C:\\Users\\\"x\"");
      EXPECT_EQ(standin::regGetDword(HKEY_CURRENT_USER, "Software\\Caf\xC3\xA9", "Flags"), 255u);
      std::vector<uint8_t> data;
      EXPECT_TRUE(standin::regGetRaw(HKEY_CURRENT_USER, "Software\\Caf\xC3\xA9", "Long", nullptr,
                                     &data));
      EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4}));
      EXPECT_FALSE(standin::regGetString(HKEY_CURRENT_USER, "Software\\Caf\xC3\xA9", "Gone"));
      EXPECT_FALSE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old"));
      // Deleting a key must not take its parent along.
      EXPECT_TRUE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE"));
   }
}

// Ends after one line break, unlike kExportStart below: a file with the first line and nothing
// else already counts as complete.
const char kFirstLineBreak[] = "Windows Registry Editor Version 5.00\r\n";

/* Whether a cut of a UTF-16 export left a complete export: the first line and
 * whole lines after it, the last of them not a hex list that goes on. */
bool isCompleteExport(const std::string &bytes)
{
   // Has to come before decoding, because decodeUtf16() would drop the half unit and hide the cut.
   if (bytes.size() % 2 != 0) {
      return false;
   }
   std::string text = decodeUtf16(bytes);
   // The length test also keeps the offsets here and below in range. The first line's words are
   // not compared, since the caller passes beginnings of a real export.
   if (text.size() < std::strlen(kFirstLineBreak) ||
       text.compare(text.size() - 2, 2, "\r\n") != 0) {
      return false;
   }
   // The third character from the end stands just before the line break. In "ab,\" followed by
   // CRLF it is the backslash, so the list goes on and the export is not complete.
   return text[text.size() - 3] != '\\';
}

TEST_F(RegFileTest, TheDefaultExportCutAnywhereLoadsOnlyWhereItIsCompleteAndIsNeverWritten)
{
   const std::string full = file("registry.reg");
   // Without a wrapped hex list no cut would fall after a continuation, and that case would go
   // untested without notice.
   ASSERT_NE(decodeUtf16(full).find(",\\\r\n  "), std::string::npos)
      << "the default export should hold a hex list over several lines";
   // Failures are gathered and reported together at the end, so one bad cut does not hide the
   // others.
   std::vector<std::string> wrong;
   /* Every byte, so cuts inside a UTF-16 unit are tried as well as between. */
   for (size_t cut = 0; cut < full.size(); cut++) {
      std::string bytes = full.substr(0, cut);
      writeBytes(dir + "/registry.reg", bytes);
      // Taken after the cut file is written, so a difference later can come from loadMachine
      // alone.
      const std::map<std::string, std::string> before = snapshot(dir);
      standin::MachineError error;
      bool loaded = standin::loadMachine(dir, &error);
      std::string at = "cut at byte " + std::to_string(cut) + ": ";
      if (snapshot(dir) != before) {
         wrong.push_back(at + "the machine's files changed");
      }
      std::string text = decodeUtf16(bytes);
      int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
      if (isCompleteExport(bytes)) {
         if (!loaded) {
            wrong.push_back(at + "a complete export was refused: " + std::to_string(error.line) +
                            ": " + error.message);
         }
      } else if (loaded) {
         // min keeps the start from going below zero when the text is shorter than 24 bytes.
         std::string tail = text.substr(text.size() - std::min<size_t>(text.size(), 24));
         // Escaping makes carriage returns and line feeds visible in the report. The string is
         // allocated and freed below.
         gchar *end = g_strescape(tail.c_str(), nullptr);
         wrong.push_back(at + "loaded, ending \"" + end + "\"");
         // A refusal must name the registry file by its full path and a line that exists in the
         // cut text.
         g_free(end);
      } else if (error.file != dir + "/registry.reg" || error.line < 1 || error.line > lines) {
         wrong.push_back(at + "refused as " + error.file + ":" + std::to_string(error.line) + ": " +
                         error.message);
      }
   }
   std::string report;
   for (const std::string &line : wrong) {
      report += line + "\n";
   }
   EXPECT_TRUE(wrong.empty()) << report;
}

const char kExportStart[] = "Windows Registry Editor Version 5.00\r\n\r\n";

// Joins the machine fixture with a table entry, so each damaged file runs as a test of its own on
// a new fixture.
class RegFileMalformedTest : public MachineTest,
                             public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(RegFileMalformedTest, IsRefusedWithItsFileAndLineAndNothingChanges)
{
   // The damaged machine gets its own directory, so the one the fixture set up can be checked for
   // changes afterwards.
   std::string bad = dir + "/bad";
   g_mkdir_with_parents(bad.c_str(), 0755);
   // This file is well formed and names a different user, so a load that applied it before
   // reaching the registry would show in the last check.
   writeBytes(bad + "/machine.ini", "[machine]\nuser=someone\n");
   expectRefused(bad, "registry.reg", GetParam());
   // A refused load must not have begun to lay out the machine's drive.
   EXPECT_FALSE(g_file_test((bad + "/drive_c").c_str(), G_FILE_TEST_EXISTS));
   // The user is still the one from before the load, not "someone".
   EXPECT_EQ(standin::fact("machine", "user"), "user");
}

std::string utf8Export(const std::string &body) { return kExportStart + body; }

// Has the same opening lines as utf8Export(), so a case expects the same line number in either
// encoding.
std::string utf16Export(const std::u16string &body)
{
   return utf16Bytes(u"Windows Registry Editor Version 5.00\r\n\r\n" + body);
}

/* An export whose line 3 opens a key; body starts on line 4. */
std::string inKey(const std::string &body)
{
   return utf8Export("[HKEY_CURRENT_USER\\A]\r\n" + body);
}

std::string inKey16(const std::u16string &body)
{
   return utf16Export(u"[HKEY_CURRENT_USER\\A]\r\n" + body);
}

// Works on its own copy, which must not be empty. On a UTF-16 export it leaves half a unit at the
// end.
std::string withoutLastByte(std::string bytes)
{
   bytes.pop_back();
   return bytes;
}

using std::string_literals::operator""s;

const std::vector<DamagedFile> kMalformed = {
   {"OldFormat", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n", 1, "the first line"},
   {"EmptyFirstLine", "\r\nWindows Registry Editor Version 5.00\r\n", 1, "the first line"},
   {"EmptyFile", "", 1, "the first line"},
   {"EmptyUtf16File", "\xFF\xFE", 1, "the first line"},
   {"ValueBeforeKey", utf8Export("\"a\"=\"b\"\r\n"), 3, "before the first key"},
   {"OpenHeader", utf8Export("[HKEY_CURRENT_USER\\A\r\n"), 3, "closing"},
   {"UnknownRoot", utf8Export("[HKEY_NOWHERE\\A]\r\n"), 3, "unknown root"},
   {"RootDeleted", utf8Export("[-HKEY_CURRENT_USER]\r\n"), 3, "root key cannot be deleted"},
   {"LocalSystemsHiveDeleted", utf8Export("[-HKEY_USERS\\.default]\r\n"), 3,
    "root key cannot be deleted"},
   {"NoEquals", inKey("\"a\" \"b\"\r\n"), 4, "missing \"=\""},
   {"PlainText", inKey("just text\r\n"), 4, "neither"},
   {"OpenString", inKey("\"a\"=\"b\r\n"), 4, "unterminated"},
   {"OpenName", inKey("\"a=\"b\"\r\n"), 4, "missing \"=\""},
   {"UnknownEscape", inKey("\"a\"=\"C:\\Users\"\r\n"), 4, "escape"},
   {"TextAfterString", inKey("\"a\"=\"b\" c\r\n"), 4, "after"},
   {"UnknownType", inKey("\"a\"=word:1\r\n"), 4, "unknown value type"},
   {"LongDword", inKey("\"a\"=dword:123456789\r\n"), 4, "bad dword"},
   {"EmptyDword", inKey("\"a\"=dword:\r\n"), 4, "bad dword"},
   {"NotHex", inKey("\"a\"=hex:41,zz\r\n"), 4, "\"zz\""},
   {"MissingByte", inKey("\"a\"=hex:41,,42\r\n"), 4, "\"\""},
   {"TrailingComma", inKey("\"a\"=hex:41,42,\r\n"), 4, "\"\""},
   {"OneDigitByte", inKey("\"a\"=hex:41,4\r\n"), 4, "\"4\""},
   {"ThreeDigitByte", inKey("\"a\"=hex:041\r\n"), 4, "\"041\""},
   {"BadType", inKey("\"a\"=hex(q):41\r\n"), 4, "hex(q)"},
   {"BadContinuedByte", inKey("\"a\"=hex:41,42,\\\r\n  43,4g\r\n"), 5, "\"4g\""},
   {"OneDigitContinuedByte", inKey("\"a\"=hex:41,42,\\\r\n  43,\\\r\n  4\r\n"), 6, "\"4\""},
   {"ContinuationAtTheEnd", inKey("\"a\"=hex:41,42,\\\r\n"), 4, "past the end"},
   {"ContinuationOnAnEmptyLine", inKey("\"a\"=hex:41,42,\\\r\n\r\n\"b\"=\"c\"\r\n"), 4,
    "empty line"},
   {"ContinuationOnBlanks", inKey("\"a\"=hex:41,\\\r\n  \t\r\n"), 4, "empty line"},
   {"CutInAValue", inKey("\"a\"=hex:41,42"), 4, "cut short"},
   {"CutInAHeader", inKey("\r\n[HKEY_CURRENT_USER\\B"), 5, "cut short"},
   {"CutAfterTheCarriageReturn", inKey("\"a\"=\"b\"\r"), 4, "cut short"},
   {"CutAfterTheFirstLine", "Windows Registry Editor Version 5.00", 1, "cut short"},
   {"BlanksAfterTheLastBreak", inKey("  "), 4, "cut short"},
   {"CutUtf16", inKey16(u"\"a\"=hex:41,\\\r\n  42,4"), 5, "cut short"},
   {"InvalidUtf8", inKey("\r\n\r\n\"a\"=hex:4\xff\r\n"), 6, "UTF-8"},
   {"NulInUtf8", inKey("\"a\"=\"b\0c\"\r\n"s), 4, "NUL"},
   {"Utf16SyntaxError", inKey16(u"\"ok\"=\"\u00e9\"\r\n\"a\"=hex:zz\r\n"), 5, "\"zz\""},
   {"NulInUtf16", inKey16(u"\"a\"=\"b\0c\"\r\n\"d\"=\"e\"\r\n"s), 4, "NUL"},
   {"NulAtTheEndOfUtf16", inKey16(u"\"a\"=\"b\"\r\n\0"s), 5, "NUL"},
   {"LoneHighSurrogate", inKey16(u"\"a\"=\"\xD83D\"\r\n"), 4, "surrogate"},
   {"LoneLowSurrogate", inKey16(u"\r\n\"\xDE00\"=\"b\"\r\n"), 5, "surrogate"},
   {"HighSurrogateBeforeALineBreak", inKey16(u"\"a\"=\"b\"\xD83D\r\n"), 4, "surrogate"},
   {"TrailingHighSurrogate", inKey16(u"\"a\"=\"b\"\r\n\xD83D"), 5, "surrogate"},
   {"OddByteCount", inKey16(u"\"a\"=\"b\"\r\n") + "[", 5, "odd number"},
   {"OddByteCountInAValue", withoutLastByte(inKey16(u"\"a\"=\"b")), 4, "odd number"},
   {"ValueBelowDeletedKey", utf8Export("[-HKEY_CURRENT_USER\\A]\r\n\"a\"=\"b\"\r\n"), 4,
    "deleted key"},
};

// GoogleTest requires the names nameOf returns to be unique and made of letters, digits and
// underscores, which limits what a new entry can be called.
INSTANTIATE_TEST_SUITE_P(Files, RegFileMalformedTest, ::testing::ValuesIn(kMalformed), nameOf);

}  // namespace
