/*
 * Registry keys and data as a scenario writes them, and the text conversions
 * the Windows calls need.
 */
#include "kitText.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kit {

namespace {

// One root under both spellings a scenario may use; rootName in a RegKey is filled from full, so
// text() gives the long form whichever one was written.
struct RootName {
   const char *full;
   const char *shortName;
   HKEY root;
};

const RootName kRoots[] = {
   {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
   {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
   {"HKEY_USERS", "HKU", HKEY_USERS},
};

void AppendText(const Wide &text, std::vector<uint8_t> *bytes)
{
   // Each unit goes out low byte first, the order Units reads back: 0x0041 becomes 41 00. The two
   // zero bytes after the loop are the UTF-16 terminator.
   for (WCHAR unit : text) {
      bytes->push_back((uint8_t)(unit & 0xff));
      bytes->push_back((uint8_t)(unit >> 8));
   }
   bytes->push_back(0);
   bytes->push_back(0);
}

/* The UTF-16 units of bytes, an odd last byte dropped. */
Wide Units(const std::vector<uint8_t> &bytes)
{
   Wide units;
   // Testing i + 1 against the size keeps the high byte in range: 5 bytes give 2 units, and 0 or 1
   // byte gives none.
   for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      units.push_back((WCHAR)(bytes[i] | (bytes[i + 1] << 8)));
   }
   return units;
}

/* The text of a REG_SZ or REG_EXPAND_SZ up to its first terminator. */
Wide TextOf(const std::vector<uint8_t> &bytes)
{
   Wide units = Units(bytes);
   size_t nul = units.find((WCHAR)0);
   // Data stored without a terminator is taken whole, so it reads the same as its terminated form.
   return nul == Wide::npos ? units : units.substr(0, nul);
}

/* The items of a REG_MULTI_SZ, up to the empty item that ends it. */
std::vector<Wide> ItemsOf(const std::vector<uint8_t> &bytes)
{
   Wide units = Units(bytes);
   std::vector<Wide> items;
   size_t start = 0;
   // For the units a 0 b 0 0 this yields "a" and "b", then stops at the empty item; empty data
   // yields no items.
   while (start < units.size()) {
      size_t nul = units.find((WCHAR)0, start);
      // The last item has no terminator: keep what is there instead of losing it.
      if (nul == Wide::npos) {
         items.push_back(units.substr(start));
         break;
      }
      if (nul == start) {
         break;
      }
      items.push_back(units.substr(start, nul - start));
      start = nul + 1;
   }
   return items;
}

}  // namespace

// Converts strictly first. Only when GLib refuses the input is it repaired and converted again, so
// valid text never pays for the extra copy.
Wide ToWide(const std::string &utf8)
{
   glong written = 0;
   gunichar2 *units = g_utf8_to_utf16(utf8.data(), (glong)utf8.size(), NULL, &written, NULL);
   if (units == NULL) {
      // g_utf8_make_valid puts U+FFFD in place of the invalid bytes, so the second conversion has
      // valid UTF-8 to work on.
      gchar *valid = g_utf8_make_valid(utf8.data(), (gssize)utf8.size());
      units = g_utf8_to_utf16(valid, -1, NULL, &written, NULL);
      g_free(valid);
   }
   // written counts UTF-16 units, not bytes, which is the length the Wide constructor expects.
   Wide wide(reinterpret_cast<const WCHAR *>(units), (size_t)written);
   g_free(units);
   return wide;
}

// GLib converts the whole text or nothing, so a NULL result leads to the loop below, which decodes
// unit by unit and replaces just the units that have no partner.
std::string ToUtf8(const WCHAR *text, size_t length)
{
   glong written = 0;
   const gunichar2 *units = reinterpret_cast<const gunichar2 *>(text);
   gchar *utf8 = g_utf16_to_utf8(units, (glong)length, NULL, &written, NULL);
   if (utf8 != NULL) {
      std::string out(utf8, (size_t)written);
      g_free(utf8);
      return out;
   }
   /* A lone surrogate: shown as U+FFFD, the rest as it is. */
   std::string out;
   // i moves one unit per character, and one more inside the loop when a surrogate pair was used
   // up.
   for (size_t i = 0; i < length; i++) {
      gunichar c = units[i];
      if (c >= 0xd800 && c < 0xdc00 && i + 1 < length && units[i + 1] >= 0xdc00 &&
          units[i + 1] < 0xe000) {
         // A pair carries 10 bits in each half above 0x10000: d83d de00 gives 0x10000 + (0x3d <<
         // 10) + 0x200 = 0x1f600.
         c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
         i++;
      } else if (c >= 0xd800 && c < 0xe000) {
         c = 0xfffd;
      }
      char buffer[8];
      // g_unichar_to_utf8 writes no terminator, so the length it returns decides how much of
      // buffer is appended.
      out.append(buffer, (size_t)g_unichar_to_utf8(c, buffer));
   }
   return out;
}

std::string ToUtf8(const Wide &text)
{
   return ToUtf8(text.data(), text.size());
}

// Splits the text at its first backslash and matches the part before it, ignoring ASCII case,
// against both names of each root. key is written only on success and error only on failure.
bool ParseRegKey(const std::string &text, RegKey *key, std::string *error)
{
   size_t slash = text.find('\\');
   std::string root = text.substr(0, slash);
   for (const RootName &name : kRoots) {
      if (g_ascii_strcasecmp(root.c_str(), name.full) == 0 ||
          g_ascii_strcasecmp(root.c_str(), name.shortName) == 0) {
         // A root alone, such as HKCU, has no backslash and names the root key itself with an
         // empty subkey.
         std::string subkey = slash == std::string::npos ? "" : text.substr(slash + 1);
         if (subkey.find("\\\\") != std::string::npos ||
             (!subkey.empty() && subkey.back() == '\\')) {
            *error = "an empty key name in " + text;
            return false;
         }
         if (key != nullptr) {
            key->root = name.root;
            key->rootName = name.full;
            key->subkey = subkey;
         }
         return true;
      }
   }
   *error = "a key begins with HKEY_CURRENT_USER, HKCU, HKEY_LOCAL_MACHINE, HKLM, HKEY_USERS "
            "or HKU: " +
            text;
   return false;
}

// The parse result and its error text are dropped, so text must be a key that parses; otherwise
// the returned key still has its NULL root.
RegKey KnownKey(const std::string &text)
{
   RegKey key;
   std::string error;
   ParseRegKey(text, &key, &error);
   return key;
}

// The match is exact, case included; other names pass through unchanged.
std::string ValueName(const std::string &written)
{
   return written == "(Default)" ? std::string() : written;
}

// Accepts 0 to 0xffffffff, the range of a DWORD. number is left untouched when the text is
// refused.
bool ParseNumber(const std::string &text, long *number)
{
   // strtoull would accept a sign or leading space, and turn a negative number into a huge
   // unsigned one, so these are refused first.
   if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
      return false;
   }
   char *end = NULL;
   // The size test needs a digit position after the prefix: a bare "0x" is read as decimal, stops
   // at the x and is refused below.
   bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
   unsigned long long value = strtoull(hex ? text.c_str() + 2 : text.c_str(), &end, hex ? 16 : 10);
   // The first test refuses trailing text such as "12ab". The second also covers overflow, where
   // strtoull returns its largest value.
   if (*end != '\0' || value > 0xffffffffull) {
      return false;
   }
   *number = (long)value;
   return true;
}

std::string TypeName(DWORD type)
{
   switch (type) {
   case REG_NONE:
      return "REG_NONE";
   case REG_SZ:
      return "REG_SZ";
   case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
   case REG_BINARY:
      return "REG_BINARY";
   case REG_DWORD:
      return "REG_DWORD";
   case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
   default:
      return "type " + std::to_string(type);
   }
}

// Builds the bytes the registry would store for each type. data is reset first, but after a
// failure it may hold the type and part of the bytes, so use it only when the result is true.
bool ParseRegData(const std::string &type, const std::vector<std::string> &fields, RegData *data,
                  std::string *error)
{
   *data = RegData();
   if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
      if (fields.size() != 1) {
         *error = type + " takes one text";
         return false;
      }
      data->type = type == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
      AppendText(ToWide(fields[0]), &data->bytes);
      return true;
   }
   if (type == "REG_DWORD") {
      long number = 0;
      if (fields.size() != 1 || !ParseNumber(fields[0], &number)) {
         *error = "REG_DWORD takes one number, decimal or 0x hex";
         return false;
      }
      data->type = REG_DWORD;
      // Stored little-endian: 0x1234 becomes 34 12 00 00, the order ShowData puts back together.
      for (int shift = 0; shift < 32; shift += 8) {
         data->bytes.push_back((uint8_t)(((unsigned long)number >> shift) & 0xff));
      }
      return true;
   }
   if (type == "REG_MULTI_SZ") {
      data->type = REG_MULTI_SZ;
      for (const std::string &item : fields) {
         // An empty item would look like the end of the list, and ItemsOf would drop everything
         // after it.
         if (item.empty()) {
            *error = "a REG_MULTI_SZ item is never empty";
            return false;
         }
         AppendText(ToWide(item), &data->bytes);
      }
      // Each item already has its own terminator; this extra zero unit ends the list. With no
      // fields it is all the data there is.
      data->bytes.push_back(0);
      data->bytes.push_back(0);
      return true;
   }
   if (type == "REG_BINARY") {
      if (fields.size() != 1) {
         *error = "REG_BINARY takes its bytes in one field";
         return false;
      }
      data->type = REG_BINARY;
      gchar **bytes = g_strsplit(fields[0].c_str(), " ", -1);
      for (gchar **byte = bytes; *byte != NULL; byte++) {
         // g_strsplit gives an empty piece for each extra space, so repeated spaces between bytes
         // do no harm.
         if (**byte == '\0') {
            continue;
         }
         // The check comes before strtoul, which would otherwise read a non-hex piece as 0 without
         // complaint.
         if (strlen(*byte) != 2 || !g_ascii_isxdigit((*byte)[0]) || !g_ascii_isxdigit((*byte)[1])) {
            *error = std::string("REG_BINARY bytes are two hex digits each, not ") + *byte;
            g_strfreev(bytes);
            return false;
         }
         data->bytes.push_back((uint8_t)strtoul(*byte, NULL, 16));
      }
      g_strfreev(bytes);
      return true;
   }
   *error =
      "unknown type " + type + " (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_MULTI_SZ, REG_BINARY)";
   return false;
}

// Types must match exactly, so REG_SZ and REG_EXPAND_SZ with equal text differ. Types without a
// text form are compared byte for byte.
bool SameData(const RegData &a, const RegData &b)
{
   if (a.type != b.type) {
      return false;
   }
   if (a.type == REG_SZ || a.type == REG_EXPAND_SZ) {
      return TextOf(a.bytes) == TextOf(b.bytes);
   }
   if (a.type == REG_MULTI_SZ) {
      return ItemsOf(a.bytes) == ItemsOf(b.bytes);
   }
   return a.bytes == b.bytes;
}

std::string ShowData(const RegData &data)
{
   std::string out = TypeName(data.type);
   if (data.type == REG_SZ || data.type == REG_EXPAND_SZ) {
      return out + " \"" + ToUtf8(TextOf(data.bytes)) + "\"";
   }
   if (data.type == REG_MULTI_SZ) {
      for (const Wide &item : ItemsOf(data.bytes)) {
         out += " \"" + ToUtf8(item) + "\"";
      }
      return out;
   }
   // A REG_DWORD of another size cannot be shown as a number and falls through to the hex bytes
   // below.
   if (data.type == REG_DWORD && data.bytes.size() == 4) {
      unsigned long value = (unsigned long)data.bytes[0] | ((unsigned long)data.bytes[1] << 8) |
                            ((unsigned long)data.bytes[2] << 16) |
                            ((unsigned long)data.bytes[3] << 24);
      char buffer[32];
      snprintf(buffer, sizeof buffer, " 0x%lx (%lu)", value, value);
      return out + buffer;
   }
   for (uint8_t byte : data.bytes) {
      char buffer[4];
      snprintf(buffer, sizeof buffer, " %02x", byte);
      out += buffer;
   }
   return out;
}

// Works on the path's text, with NULL meaning the current folder as base: symbolic links are not
// resolved and the path need not exist.
std::string CanonicalPath(const std::string &path)
{
   gchar *canonical = g_canonicalize_filename(path.c_str(), NULL);
   std::string out = canonical;
   g_free(canonical);
   return out;
}

}  // namespace kit
