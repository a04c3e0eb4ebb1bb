/*
 * Turns registry export text into a tree of keys and a tree back into text. Reading goes from
 * parseRegFile through decodeText and splitLines to Reader, which walks the lines once, remembers
 * the key of the last header and stores the values that follow into it. Changes go straight into
 * the registry, so what earlier lines did stays there when a later line is refused. Writing goes
 * from formatRegFile through writeKey to valueLine, which picks a text, dword or hex form by the
 * value's type and bytes. Both directions work on UTF-8 text inside and convert UTF-16 at the
 * edges.
 */
#include "regFile.h"

#include "callGate.h"

#include <glib.h>

#include <cstdio>

namespace standin::detail {
namespace {

// Reader::run compares the first line with this and formatRegFile writes it, so a change here
// alters both what is accepted and what is produced.
const char kFirstLine[] = "Windows Registry Editor Version 5.00";

/* ---- Reading --------------------------------------------------------------- */

bool isHighSurrogate(char16_t unit)
{
   // High halves run from D800 to DBFF and low halves from DC00 to DFFF. A character above U+FFFF
   // is one high unit followed directly by one low unit.
   return unit >= 0xD800 && unit < 0xDC00;
}
bool isLowSurrogate(char16_t unit)
{
   return unit >= 0xDC00 && unit < 0xE000;
}

/* The units after the byte-order mark, checked one by one before conversion:
 * GLib's converter stops at a NUL unit without a word, which would silently
 * drop the rest of the file, so every unit is looked at here, in file order. */
bool decodeUtf16(const std::string &bytes, const std::string &path, std::string *text,
                 MachineError *error)
{
   std::u16string units;
   int line = 1;
   // Starts at 2 to skip the byte-order mark. An odd byte at the end is left out by the i + 1
   // bound and refused after the loop, once the line count is complete.
   for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      // Low byte first, so the bytes 41 00 give 0x0041. The casts to uint8_t keep bytes from 0x80
      // up from being sign-extended into the other half.
      char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                            (static_cast<uint8_t>(bytes[i + 1]) << 8));
      bool afterHigh = !units.empty() && isHighSurrogate(units.back());
      if (unit == 0) {
         return refuseAt(error, path, line, "a NUL character in the UTF-16 text");
      }
      // One comparison catches both faults: a high half not followed by a low one, and a low half
      // with no high one before it. D83D DE00 passes, since at DE00 both sides are true.
      if (afterHigh != isLowSurrogate(unit)) {
         return refuseAt(error, path, line, "a lone surrogate in the UTF-16 text");
      }
      units += unit;
      line += unit == u'\n';
   }
   // A high half as the very last unit has no successor to expose it in the loop, so it needs its
   // own check.
   if (!units.empty() && isHighSurrogate(units.back())) {
      return refuseAt(error, path, line, "a lone surrogate in the UTF-16 text");
   }
   if (bytes.size() % 2 != 0) {
      return refuseAt(error, path, line,
                      "UTF-16 text with an odd number of bytes (a cut character)");
   }
   *text = toUtf8(units);
   return true;
}

/* The file's text as UTF-8, whichever of the editor's encodings it is in. */
bool decodeText(const std::string &bytes, const std::string &path, std::string *text,
                MachineError *error)
{
   if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
       static_cast<uint8_t>(bytes[1]) == 0xFE) {
      return decodeUtf16(bytes, path, text, error);
   }
   // Skips the three bytes of a UTF-8 byte-order mark. If they stayed, the first line would not
   // match kFirstLine.
   size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
   *text = bytes.substr(start);
   const gchar *end = nullptr;
   // The length is passed explicitly, so GLib treats a NUL inside the text as invalid instead of
   // as its end. On failure end points at the first bad byte, from which the line number is
   // counted.
   if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), &end)) {
      return refuseAt(error, path, lineOfOffset(*text, end - text->data()),
                      *end == '\0' ? "a NUL character in the text"
                                   : "neither UTF-16 with a byte-order mark nor UTF-8");
   }
   return true;
}

std::string trimRight(const std::string &s)
{
   // npos means the string is blank throughout or empty. Only spaces and tabs count as blanks
   // here.
   size_t end = s.find_last_not_of(" \t");
   return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string trimLeft(const std::string &s)
{
   size_t start = s.find_first_not_of(" \t");
   return start == std::string::npos ? std::string() : s.substr(start);
}

/* A quoted string starting at text[pos] == '"', with the editor's \\ and \"
 * escapes. On success *pos is just past the closing quote. */
bool readQuoted(const std::string &text, size_t *pos, std::string *out, std::string *problem)
{
   out->clear();
   // A quote ends the string only when it is met unescaped, as the escape branch below consumes
   // the character after a backslash. On failure *pos keeps its old value and *problem holds the
   // reason, to which the caller adds the line.
   for (size_t i = *pos + 1; i < text.size(); i++) {
      char c = text[i];
      if (c == '"') {
         *pos = i + 1;
         return true;
      }
      if (c == '\\') {
         if (i + 1 >= text.size()) {
            // A backslash as the last character has nothing to escape, so it is reported as an
            // unterminated string.
            break;
         }
         char next = text[++i];
         if (next != '\\' && next != '"') {
            *problem = std::string("unknown escape \"\\") + next + "\" in a string";
            return false;
         }
         c = next;
      }
      *out += c;
   }
   *problem = "unterminated string";
   return false;
}

// The length limits are what keep the later number conversions in range: 8 digits fit a DWORD and
// 2 fit a byte. They also rule out an empty string, as the callers ask for at least one digit.
bool isHexDigits(const std::string &s, size_t minDigits, size_t maxDigits)
{
   if (s.size() < minDigits || s.size() > maxDigits) {
      return false;
   }
   for (char c : s) {
      if (!g_ascii_isxdigit(c)) {
         return false;
      }
   }
   return true;
}

// Holds references to the lines and the path, so both must outlive it. The position next_ is
// shared between run and readHexList, which lets one value take up several lines.
class Reader {
public:
   /* lines as splitLines gives them; endsWithLineBreak: whether the text's
    * last character is a line feed. */
   Reader(const std::vector<Line> &lines, bool endsWithLineBreak, const std::string &path,
          Registry *registry, MachineError *error)
      : lines_(lines), endsWithLineBreak_(endsWithLineBreak), path_(path), registry_(registry),
        error_(error)
   {
   }

   bool run()
   {
      // lines_[0] exists even for an empty file, because splitLines gives at least one line.
      if (trimRight(lines_[0].text) != kFirstLine) {
         return refuse(1, std::string("the first line is not \"") + kFirstLine + "\"");
      }
      /* The editor ends every export with a line break, so text after the last
       * one is a file cut short; read on, it would load as a smaller registry
       * and the write-back would drop the rest for good. */
      if (!endsWithLineBreak_) {
         return refuse(lines_.back().number,
                       "the last line has no line break: the file is cut short");
      }
      end_ = lines_.size() - 1; /* the empty rest after the last line break */
      // The loop steps next_ past a line before handling it, so readHexList finds its continuation
      // at next_ and can move on further. For "A\nB\n" there are three lines and end_ is 2.
      for (next_ = 1; next_ < end_;) {
         const Line &line = lines_[next_++];
         // Only the right side is trimmed: a header or value that starts with a blank is refused
         // by readValue, while a line of blanks counts as empty.
         std::string text = trimRight(line.text);
         if (text.empty() || text[0] == ';') {
            continue;
         }
         bool ok = text[0] == '[' ? readHeader(text, line.number) : readValue(text, line.number);
         if (!ok) {
            return false;
         }
      }
      return true;
   }

private:
   bool refuse(int number, const std::string &message)
   {
      return refuseAt(error_, path_, number, message);
   }

   bool readHeader(const std::string &text, int number)
   {
      // The text starts with "[", so passing this test also means it has at least two characters,
      // which the substr below relies on. A "]" inside a key name does no harm, as only the last
      // one closes the header.
      if (text.back() != ']') {
         return refuse(number, "key header without a closing \"]\"");
      }
      std::string inner = text.substr(1, text.size() - 2);
      bool deletion = !inner.empty() && inner[0] == '-';
      if (deletion) {
         inner.erase(0, 1);
      }
      std::vector<std::string> path = splitKeyPath(inner);
      RegKey *root = path.empty() ? nullptr : rootNamed(path[0]);
      if (root == nullptr) {
         return refuse(number, "unknown root key in \"" + text +
                                  "\" (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS)");
      }
      path.erase(path.begin());
      if (!deletion) {
         bool created = false;
         current_ = createKey(root, path, &created);
         deleted_ = false;
         return true;
      }
      // Under HKEY_USERS the hive named by kLocalSystemHive is protected like a root key; other
      // hives there can be deleted.
      bool hive = root == &registry_->users && path.size() == 1;
      if (path.empty() || (hive && sameName(path[0], kLocalSystemHive))) {
         return refuse(number, "a root key cannot be deleted");
      }
      // Deletion works from the parent: for "[-HKEY_CURRENT_USER\A\B]" the path left is A and the
      // subkey to delete is B. A missing parent is no error, since there is nothing to delete.
      std::string last = path.back();
      path.pop_back();
      RegKey *parent = findKey(root, path);
      if (parent != nullptr) {
         parent->deleteSubkey(last);
      }
      // Dropping the current key keeps later values from being written through a pointer into a
      // deleted subtree. deleted_ only selects the message readValue gives for them.
      current_ = nullptr;
      deleted_ = true;
      return true;
   }

   // Root names match in any ASCII case, but only in full: short forms such as HKLM give null and
   // the header is refused.
   RegKey *rootNamed(const std::string &name)
   {
      if (g_ascii_strcasecmp(name.c_str(), "HKEY_LOCAL_MACHINE") == 0) {
         return &registry_->localMachine;
      }
      if (g_ascii_strcasecmp(name.c_str(), "HKEY_CURRENT_USER") == 0) {
         return &registry_->currentUser;
      }
      if (g_ascii_strcasecmp(name.c_str(), "HKEY_USERS") == 0) {
         return &registry_->users;
      }
      return nullptr;
   }

   bool readValue(const std::string &text, int number)
   {
      std::string name;
      std::string problem;
      size_t pos = 0;
      // "@" leaves name empty, which is how the default value is stored; valueLine turns an empty
      // name back into "@".
      if (text[0] == '@') {
         pos = 1;
      } else if (text[0] == '"') {
         if (!readQuoted(text, &pos, &name, &problem)) {
            return refuse(number, problem);
         }
      } else {
         return refuse(number, "neither a key header nor a value: \"" + text + "\"");
      }
      // The "=" must follow the name directly, and the data begins right after it, so blanks on
      // either side of the sign are refused here or in readData.
      if (pos >= text.size() || text[pos] != '=') {
         return refuse(number, "missing \"=\" after the value name");
      }
      if (current_ == nullptr) {
         return refuse(number, deleted_ ? "value below a deleted key"
                                        : "value before the first key header");
      }
      return readData(name, text.substr(pos + 1), number);
   }

   bool readData(const std::string &name, const std::string &data, int number)
   {
      std::string problem;
      // A bare "-" removes the value, whereas "-" in quotes is stored as a string.
      if (data == "-") {
         current_->deleteValue(name);
         return true;
      }
      if (!data.empty() && data[0] == '"') {
         size_t pos = 0;
         std::string value;
         if (!readQuoted(data, &pos, &value, &problem)) {
            return refuse(number, problem);
         }
         // Compares with the full length because trailing blanks are already gone; whatever
         // remains is stray text.
         if (pos != data.size()) {
            return refuse(number, "text after the closing quote");
         }
         current_->setValue(name, REG_SZ, stringData(value));
         return true;
      }
      // compare takes no more than the data holds, so short data simply fails to match. The
      // prefixes are matched in lower case only.
      if (data.compare(0, 6, "dword:") == 0) {
         std::string digits = data.substr(6);
         if (!isHexDigits(digits, 1, 8)) {
            return refuse(number, "bad dword \"" + digits + "\" (up to 8 hex digits)");
         }
         DWORD value = static_cast<DWORD>(g_ascii_strtoull(digits.c_str(), nullptr, 16));
         // Stored low byte first: "dword:0000012a" becomes 2a 01 00 00.
         std::vector<uint8_t> bytes = {static_cast<uint8_t>(value),
                                       static_cast<uint8_t>(value >> 8),
                                       static_cast<uint8_t>(value >> 16),
                                       static_cast<uint8_t>(value >> 24)};
         current_->setValue(name, REG_DWORD, bytes);
         return true;
      }
      DWORD type = REG_BINARY;
      std::string list;
      if (data.compare(0, 4, "hex:") == 0) {
         list = data.substr(4);
      } else if (data.compare(0, 4, "hex(") == 0 && data.find("):") != std::string::npos) {
         std::string digits = data.substr(4, data.find("):") - 4);
         if (!isHexDigits(digits, 1, 8)) {
            return refuse(number, "bad value type \"hex(" + digits + ")\"");
         }
         type = static_cast<DWORD>(g_ascii_strtoull(digits.c_str(), nullptr, 16));
         list = data.substr(data.find("):") + 2);
      } else {
         return refuse(number, "unknown value type in \"" + data + "\"");
      }
      // Bytes are gathered apart and stored only once the whole list is read, so a bad list leaves
      // the value as it was.
      std::vector<uint8_t> bytes;
      if (!readHexList(list, number, &bytes)) {
         return false;
      }
      current_->setValue(name, type, bytes);
      return true;
   }

   /* A comma-separated list of bytes; a line ending in "\" continues on the next,
    * which must hold more of them: a continuation with nothing after it is a
    * list that lost its end. */
   bool readHexList(std::string piece, int number, std::vector<uint8_t> *bytes)
   {
      for (;;) {
         piece = trimRight(trimLeft(piece));
         bool continues = !piece.empty() && piece.back() == '\\';
         if (continues) {
            piece.pop_back();
            piece = trimRight(piece);
            // The comma before the backslash only joins the lines. "41,00,\" is cut to "41,00";
            // with the comma kept, readHexPiece would see an empty last byte and refuse it.
            if (!piece.empty() && piece.back() == ',') {
               piece.pop_back();
            }
         }
         if (!readHexPiece(piece, number, bytes)) {
            return false;
         }
         if (!continues) {
            return true;
         }
         if (next_ >= end_) {
            return refuse(number, "the hex list continues past the end of the file");
         }
         if (trimLeft(lines_[next_].text).empty()) {
            return refuse(number, "the hex list continues on an empty line");
         }
         // The next line is taken as it stands, so a comment or header there is refused as a bad
         // byte. number moves along, so errors name the continuation line.
         piece = lines_[next_].text;
         number = lines_[next_].number;
         next_++;
      }
   }

   bool readHexPiece(const std::string &piece, int number, std::vector<uint8_t> *bytes)
   {
      // An empty piece is allowed: "hex:" alone is a value with no data, and "hex:\" puts all its
      // bytes on later lines. An empty place between commas is still refused below.
      if (piece.empty()) {
         return true;
      }
      size_t start = 0;
      for (;;) {
         size_t comma = piece.find(',', start);
         std::string token = trimRight(trimLeft(
            piece.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
         if (!isHexDigits(token, 2, 2)) {
            return refuse(number, "bad hex byte \"" + token + "\" (two hex digits)");
         }
         bytes->push_back(static_cast<uint8_t>(g_ascii_strtoull(token.c_str(), nullptr, 16)));
         if (comma == std::string::npos) {
            return true;
         }
         start = comma + 1;
      }
   }

   const std::vector<Line> &lines_;
   bool endsWithLineBreak_;
   const std::string &path_;
   Registry *registry_;
   MachineError *error_;
   size_t next_ = 0;
   size_t end_ = 0;
   // Null before the first header and after a deletion header; values need it set.
   RegKey *current_ = nullptr;
   bool deleted_ = false;
};

/* ---- Writing --------------------------------------------------------------- */

std::string quoted(const std::string &text)
{
   // The inverse of readQuoted: only backslashes and quotes are escaped, so C:\a becomes C:\\a.
   std::string out = "\"";
   for (char c : text) {
      if (c == '\\' || c == '"') {
         out += '\\';
      }
      out += c;
   }
   return out + "\"";
}

/* Data the editor can write as "text": UTF-16 with one terminator at the end,
 * no other null and no line break (which would not survive a line-based file). */
bool isPlainString(const std::vector<uint8_t> &data, std::string *text)
{
   if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 ||
       data[data.size() - 2] != 0) {
      return false;
   }
   std::u16string units;
   // Stops short of the final two bytes, the terminator. 41 00 00 00 gives "A", and 00 00 alone
   // gives an empty string.
   for (size_t i = 0; i + 2 < data.size(); i += 2) {
      char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (unit == 0 || unit == u'\r' || unit == u'\n') {
         return false;
      }
      units += unit;
   }
   gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(units.data()),
                                 static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
   // Null means the units are not valid UTF-16, such as a lone surrogate. The value is then
   // written as hex, which keeps its bytes.
   if (utf8 == nullptr) {
      return false;
   }
   *text = utf8;
   g_free(utf8);
   return true;
}

/* The editor wraps hex lists near 80 columns, continuing with two spaces. */
std::string hexList(const std::string &prefix, const std::vector<uint8_t> &data)
{
   std::string out = prefix;
   size_t column = prefix.size();
   for (size_t i = 0; i < data.size(); i++) {
      char byte[4];
      std::snprintf(byte, sizeof byte, "%02x", data[i]);
      out += byte;
      column += 2;
      if (i + 1 == data.size()) {
         break;
      }
      out += ',';
      column++;
      // The break comes after a comma, which is the form readHexList expects. With the 6-character
      // prefix "@=hex:" the first line holds 24 bytes (6 + 24 * 3 = 78), and full lines after it
      // hold 25 (2 + 25 * 3 = 77).
      if (column > 76) {
         out += "\\\r\n  ";
         column = 2;
      }
   }
   return out;
}

std::string valueLine(const RegValue &value)
{
   std::string name = value.name.empty() ? "@" : quoted(value.name);
   std::string text;
   // A type alone does not decide the form. A string without its terminator, or a dword that is
   // not 4 bytes long, falls through to hex with its type number, so the odd data is written
   // unchanged.
   if (value.type == REG_SZ && isPlainString(value.data, &text)) {
      return name + "=" + quoted(text);
   }
   if (value.type == REG_DWORD && value.data.size() == 4) {
      char digits[16];
      // The top byte is widened to DWORD first, since shifting it as an int could reach the sign
      // bit.
      DWORD dword = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                    (static_cast<DWORD>(value.data[3]) << 24);
      std::snprintf(digits, sizeof digits, "%08x", dword);
      return name + "=dword:" + digits;
   }
   if (value.type == REG_BINARY) {
      return hexList(name + "=hex:", value.data);
   }
   char type[24];
   std::snprintf(type, sizeof type, "=hex(%x):", value.type);
   return hexList(name + type, value.data);
}

// Writes a key's own values before going down into its subkeys, as values belong to the nearest
// header above them. Recursion goes as deep as the key tree.
void writeKey(const std::string &path, const RegKey &key, std::string *out)
{
   *out += "[" + path + "]\r\n";
   for (const RegValue &value : key.values) {
      *out += valueLine(value) + "\r\n";
   }
   *out += "\r\n";
   for (const auto &entry : key.subkeys) {
      writeKey(path + "\\" + entry.second->name, *entry.second, out);
   }
}

}  // namespace

int lineOfOffset(const std::string &text, size_t offset)
{
   int line = 1;
   for (size_t i = 0; i < offset && i < text.size(); i++) {
      line += text[i] == '\n';
   }
   return line;
}

std::string trimBlanks(const std::string &s)
{
   return trimRight(trimLeft(s));
}

// The constant false lets callers report and leave in one return statement. error is written
// without a check, so it must not be null.
bool refuseAt(MachineError *error, const std::string &path, int line, const std::string &message)
{
   error->file = path;
   error->line = line;
   error->message = message;
   return false;
}

std::vector<Line> splitLines(const std::string &text)
{
   std::vector<Line> lines;
   size_t start = 0;
   int number = 1;
   // The bound includes text.size(), so "a\n" gives "a" and an empty line, and empty text gives
   // one empty line. Reader relies on both.
   while (start <= text.size()) {
      size_t end = text.find('\n', start);
      std::string line =
         text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty() && line.back() == '\r') {
         line.pop_back();
      }
      lines.push_back(Line{line, number++});
      if (end == std::string::npos) {
         break;
      }
      start = end + 1;
   }
   return lines;
}

bool parseRegFile(const std::string &bytes, const std::string &path, Registry *registry,
                  MachineError *error)
{
   std::string text;
   if (!decodeText(bytes, path, &text, error)) {
      return false;
   }
   std::vector<Line> lines = splitLines(text);
   // Taken from the text because the lines no longer show it: a lone carriage return after the
   // last line feed would also leave an empty last line.
   bool endsWithLineBreak = !text.empty() && text.back() == '\n';
   return Reader(lines, endsWithLineBreak, path, registry, error).run();
}

std::string formatRegFile(Registry &registry)
{
   std::string text = std::string(kFirstLine) + "\r\n\r\n";
   // Each root's name opens its headers, so it must be a name that Reader::rootNamed knows.
   writeKey(registry.currentUser.name, registry.currentUser, &text);
   writeKey(registry.localMachine.name, registry.localMachine, &text);
   writeKey(registry.users.name, registry.users, &text);
   std::u16string units = toUtf16(text);
   std::string bytes = "\xFF\xFE";
   for (char16_t unit : units) {
      // Low byte first, matching the FF FE mark: "W" is written as 57 00.
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
   }
   return bytes;
}

}  // namespace standin::detail
