/*
 * Writing and reading Shell Link (.lnk) files. Integers are little-endian;
 * LinkInfo offsets count from the start of the LinkInfo, those of a
 * CommonNetworkRelativeLink from its own start. Paths are written both in the
 * system code page (Windows-1252 here) and in UTF-16, so any reader finds them.
 */
#include "lnkFormat.h"

#include "callGate.h"

#include <glib.h>

#include <cstring>

namespace standin::lnk {
namespace {

// Turns a Link into the bytes of a shortcut and back. encode computes the flags first and lets
// them decide which parts follow the header: the LinkInfo, then the strings, then a closing zero.
// The parts are built in Writers of their own, because their sizes and offsets must be known
// before their headers can be written. decode walks the same order with a position that each part
// moves forward, reading through the bounds-checked Reader, and also steps over parts that encode
// does not produce, such as an ID list.
const uint32_t kHeaderSize = 0x4C;
const uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

/* LinkInfo with the two Unicode offsets after the five ANSI ones. */
const uint32_t kLinkInfoHeaderSize = 0x24;
const uint32_t kVolumeIdAndLocalBasePath = 0x1;
const uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
/* A CommonNetworkRelativeLink with the Unicode name offsets. */
const uint32_t kNetworkLinkHeaderSize = 0x1C;
const uint32_t kDriveFixed = 3;
/* The serial number of the simulated drive C:. */
const uint32_t kDriveSerial = 0x7E55E1C0;

/* Offsets of the header fields. */
const size_t kFlagsAt = 0x14;
const size_t kAttributesAt = 0x18;
const size_t kShowCommandAt = 0x3C;

// A growing buffer that stores integers low byte first, whatever the host's byte order. size()
// doubles as the offset of whatever is appended next, which the LinkInfo builders rely on.
class Writer {
public:
   void u8(uint8_t v) { bytes.push_back(v); }
   void u16(uint16_t v)
   {
      u8(uint8_t(v));
      u8(uint8_t(v >> 8));
   }
   void u32(uint32_t v)
   {
      u16(uint16_t(v));
      u16(uint16_t(v >> 16));
   }
   void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
   void raw(const void *data, size_t n)
   {
      const uint8_t *p = static_cast<const uint8_t *>(data);
      bytes.insert(bytes.end(), p, p + n);
   }
   void append(const Writer &other) { raw(other.bytes.data(), other.bytes.size()); }
   /* NUL-terminated single-byte text. */
   void ansiz(const std::string &text) { raw(text.c_str(), text.size() + 1); }
   /* NUL-terminated UTF-16 text. */
   void utf16z(const std::u16string &text)
   {
      for (char16_t unit : text) {
         u16(uint16_t(unit));
      }
      u16(0);
   }
   uint32_t size() const { return uint32_t(bytes.size()); }

   std::vector<uint8_t> bytes;
};

/* Text in the system code page; what it cannot hold becomes "?", as Windows
 * writes it. */
std::string toAnsi(const std::string &utf8)
{
   // This returns null when the input is not valid UTF-8, among other failures; the loop below
   // then keeps the plain ASCII.
   gchar *converted = g_convert_with_fallback(utf8.c_str(), -1, "WINDOWS-1252", "UTF-8", "?",
                                              nullptr, nullptr, nullptr);
   if (converted != nullptr) {
      std::string result(converted);
      g_free(converted);
      return result;
   }
   std::string ascii;
   for (unsigned char c : utf8) {
      if (c < 0x80) {
         ascii += char(c);
      } else if ((c & 0xC0) != 0x80) {
         // Only a byte that starts a character adds a "?", continuation bytes add nothing: the two
         // bytes C3 A9 become one "?".
         ascii += '?';
      }
   }
   return ascii;
}

// Bytes the converter refuses make the whole text come back unconverted.
std::string fromAnsi(const std::string &ansi)
{
   gchar *converted = g_convert(ansi.data(), gssize(ansi.size()), "UTF-8", "WINDOWS-1252", nullptr,
                                nullptr, nullptr);
   if (converted == nullptr) {
      return ansi;
   }
   std::string result(converted);
   g_free(converted);
   return result;
}

// Something must follow the two backslashes, so "\\" alone is no UNC path.
bool isUncPath(const std::string &path)
{
   return path.size() > 2 && path[0] == '\\' && path[1] == '\\';
}

// Only the first two characters count, so "C:" and "C:dir" pass as well as "C:\dir".
bool isDrivePath(const std::string &path)
{
   return path.size() >= 2 && g_ascii_isalpha(path[0]) && path[1] == ':';
}

/* "\\server\share\rest" -> "\\server\share" and "rest". */
void splitUnc(const std::string &path, std::string *netName, std::string *suffix)
{
   // The search starts behind the two leading backslashes. In "\\server\share\dir\file" it finds
   // the one at 8, then the one at 14: the net name is the first 14 characters, the suffix
   // "dir\file". Without that second separator the whole path is the net name.
   size_t server = path.find('\\', 2);
   size_t share = server == std::string::npos ? std::string::npos : path.find('\\', server + 1);
   if (share == std::string::npos) {
      *netName = path;
      suffix->clear();
      return;
   }
   *netName = path.substr(0, share);
   *suffix = path.substr(share + 1);
}

// Four 4-byte fields make 0x10 bytes, where the label starts; its lone terminator brings the total
// to 0x11.
Writer volumeId()
{
   Writer v;
   v.u32(0x11); /* VolumeIDSize: the fields and an empty label */
   v.u32(kDriveFixed);
   v.u32(kDriveSerial);
   v.u32(0x10); /* VolumeLabelOffset */
   v.u8(0);
   return v;
}

/* The header of a LinkInfo in front of its body. */
Writer linkInfo(uint32_t flags, const uint32_t offsets[6], const Writer &body)
{
   Writer info;
   // The total counts the header too. Three integers and six offsets of 4 bytes give the 36 bytes
   // of kLinkInfoHeaderSize, so adding a field here means changing that constant.
   info.u32(kLinkInfoHeaderSize + body.size());
   info.u32(kLinkInfoHeaderSize);
   info.u32(flags);
   for (int i = 0; i < 6; i++) {
      info.u32(offsets[i]);
   }
   info.append(body);
   return info;
}

/* A target on a local volume: the whole path is the local base path. */
Writer localLinkInfo(const std::string &path)
{
   Writer body;
   // Each offset must be taken just before its part is appended. For "C:\a" the volume ID lands at
   // 36, the ANSI path 17 bytes later at 53, the empty suffix at 58, the UTF-16 path at 59 and its
   // suffix at 69.
   uint32_t volumeAt = kLinkInfoHeaderSize + body.size();
   body.append(volumeId());
   uint32_t baseAt = kLinkInfoHeaderSize + body.size();
   body.ansiz(toAnsi(path));
   uint32_t suffixAt = kLinkInfoHeaderSize + body.size();
   body.ansiz("");
   uint32_t baseUnicodeAt = kLinkInfoHeaderSize + body.size();
   body.utf16z(detail::toUtf16(path));
   uint32_t suffixUnicodeAt = kLinkInfoHeaderSize + body.size();
   body.utf16z(u"");
   // The order is that of the header fields; the 0 stands for the absent network link.
   const uint32_t offsets[6] = {volumeAt, baseAt, 0, suffixAt, baseUnicodeAt, suffixUnicodeAt};
   return linkInfo(kVolumeIdAndLocalBasePath, offsets, body);
}

Writer networkLink(const std::string &netName)
{
   Writer names;
   names.ansiz(toAnsi(netName));
   // Counts from the start of this structure, not of the LinkInfo: for "\\srv\dir" the ANSI name
   // takes 10 bytes behind the 28 of the header, so the UTF-16 name is at 38.
   uint32_t unicodeAt = kNetworkLinkHeaderSize + names.size();
   names.utf16z(detail::toUtf16(netName));

   Writer link;
   link.u32(kNetworkLinkHeaderSize + names.size());
   link.u32(0);                      /* neither a device nor a provider type */
   // A name offset above 0x14 is also what tells a reader, readNetName included, that the Unicode
   // offsets are present.
   link.u32(kNetworkLinkHeaderSize); /* NetNameOffset */
   link.u32(0);                      /* DeviceNameOffset */
   link.u32(0);                      /* NetworkProviderType */
   link.u32(unicodeAt);              /* NetNameOffsetUnicode */
   link.u32(0);                      /* DeviceNameOffsetUnicode */
   link.append(names);
   return link;
}

/* A target on a share: the share is the net name, the rest the path suffix. */
Writer networkLinkInfo(const std::string &path)
{
   std::string netName, suffix;
   splitUnc(path, &netName, &suffix);
   Writer body;
   uint32_t networkAt = kLinkInfoHeaderSize + body.size();
   body.append(networkLink(netName));
   uint32_t suffixAt = kLinkInfoHeaderSize + body.size();
   body.ansiz(toAnsi(suffix));
   uint32_t suffixUnicodeAt = kLinkInfoHeaderSize + body.size();
   body.utf16z(detail::toUtf16(suffix));
   // No volume ID and no local base path, hence the zeros in both the ANSI and the Unicode slots.
   const uint32_t offsets[6] = {0, 0, networkAt, suffixAt, 0, suffixUnicodeAt};
   return linkInfo(kCommonNetworkRelativeLinkAndPathSuffix, offsets, body);
}

/* A count-prefixed UTF-16 string of the string data, without terminator. */
void stringData(Writer *w, const std::string &text)
{
   std::u16string units = detail::toUtf16(text);
   // The count field has 16 bits, so longer text is cut to 65535 units; otherwise the count would
   // wrap and a reader would lose its place.
   if (units.size() > 0xFFFF) {
      units.resize(0xFFFF);
   }
   w->u16(uint16_t(units.size()));
   for (char16_t unit : units) {
      w->u16(uint16_t(unit));
   }
}

// Must accept the same targets as the branches in encode: a flag without its LinkInfo, or the
// reverse, would shift all that follows. Other targets, such as a relative path, are not stored.
bool hasLinkInfo(const Link &link)
{
   return isUncPath(link.target) || isDrivePath(link.target);
}

// encode writes strings by these flags, so an empty string takes no room at all. kIsUnicode is set
// in every case because stringData writes UTF-16.
DWORD linkFlags(const Link &link)
{
   DWORD flags = kIsUnicode;
   if (hasLinkInfo(link)) {
      flags |= kHasLinkInfo;
   }
   if (!link.description.empty()) {
      flags |= kHasName;
   }
   if (!link.workingDir.empty()) {
      flags |= kHasWorkingDir;
   }
   if (!link.arguments.empty()) {
      flags |= kHasArguments;
   }
   return flags;
}

// The fields must add up to kHeaderSize: 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 2 + 10 = 76, or 0x4C.
// The order also puts the flags at 0x14, the attributes at 0x18 and the show command at 0x3C,
// where decode looks for them.
void header(Writer *w, const Link &link, DWORD flags)
{
   w->u32(kHeaderSize);
   w->raw(kLinkClsid, sizeof kLinkClsid);
   w->u32(flags);
   w->u32(link.fileAttributes);
   w->zeros(3 * 8); /* creation, access and write times */
   w->u32(0);       /* FileSize */
   w->u32(0);       /* IconIndex */
   w->u32(link.showCommand);
   w->u16(0); /* HotKey */
   w->zeros(2 + 4 + 4);
}

/* Bounds-checked reads over the file's bytes. */
class Reader {
public:
   explicit Reader(const std::vector<uint8_t> &b) : bytes(b) {}

   bool u16(size_t at, uint16_t *v) const
   {
      // The second test catches an offset so large that adding 2 wraps around.
      if (at + 2 > bytes.size() || at + 2 < at) {
         return false;
      }
      *v = uint16_t(bytes[at] | (bytes[at + 1] << 8));
      return true;
   }
   bool u32(size_t at, uint32_t *v) const
   {
      uint16_t lo, hi;
      if (!u16(at, &lo) || !u16(at + 2, &hi)) {
         return false;
      }
      *v = uint32_t(lo) | (uint32_t(hi) << 16);
      return true;
   }
   /* NUL-terminated single-byte text starting at at, not past end. */
   bool ansiz(size_t at, size_t end, std::string *text) const
   {
      text->clear();
      for (size_t i = at; i < end && i < bytes.size(); i++) {
         if (bytes[i] == 0) {
            return true;
         }
         *text += char(bytes[i]);
      }
      // No terminator before the end counts as a failure, though *text then holds what was read so
      // far.
      return false;
   }
   bool utf16z(size_t at, size_t end, std::u16string *text) const
   {
      text->clear();
      // A unit must lie wholly before end, so an odd byte left over is not read.
      for (size_t i = at; i + 2 <= end; i += 2) {
         uint16_t unit;
         if (!u16(i, &unit)) {
            return false;
         }
         if (unit == 0) {
            return true;
         }
         *text += char16_t(unit);
      }
      return false;
   }

   const std::vector<uint8_t> &bytes;
};

/* The ANSI string at offset ansiAt, or the Unicode one at unicodeAt when given. */
bool readPathPart(const Reader &r, size_t base, size_t end, uint32_t ansiAt, uint32_t unicodeAt,
                  std::string *text)
{
   // An offset of 0 means absent. A Unicode offset that is given but unreadable fails at once,
   // without a second try at the ANSI text.
   if (unicodeAt != 0) {
      std::u16string units;
      if (!r.utf16z(base + unicodeAt, end, &units)) {
         return false;
      }
      *text = detail::toUtf8(units);
      return true;
   }
   std::string ansi;
   if (ansiAt == 0 || !r.ansiz(base + ansiAt, end, &ansi)) {
      return false;
   }
   *text = fromAnsi(ansi);
   return true;
}

// Adds a backslash only where one is missing: "C:\" and "dir" give "C:\dir", "\\server\share" and
// "dir" give "\\server\share\dir". An empty suffix leaves the base without a trailing one.
std::string joinPath(const std::string &base, const std::string &suffix)
{
   if (suffix.empty()) {
      return base;
   }
   if (!base.empty() && base.back() == '\\') {
      return base + suffix;
   }
   return base + "\\" + suffix;
}

bool readNetName(const Reader &r, size_t at, size_t end, std::string *netName)
{
   uint32_t size, nameAt, unicodeAt = 0;
   if (!r.u32(at, &size) || !r.u32(at + 8, &nameAt) || at + size > end) {
      return false;
   }
   // The fixed fields end at 0x14. A name starting right there leaves no room for the Unicode
   // offset, so unicodeAt stays 0 and the ANSI name is used.
   if (nameAt > 0x14 && !r.u32(at + 0x14, &unicodeAt)) {
      return false;
   }
   return readPathPart(r, at, at + size, nameAt, unicodeAt, netName);
}

// Fails when neither a local path nor a net name can be read, which makes decode refuse the file.
bool readLinkInfo(const Reader &r, size_t at, Link *link, size_t *next)
{
   uint32_t size, headerSize, flags;
   uint32_t volumeAt, baseAt, networkAt, suffixAt, baseUnicodeAt = 0, suffixUnicodeAt = 0;
   if (!r.u32(at, &size) || !r.u32(at + 4, &headerSize) || !r.u32(at + 8, &flags) ||
       !r.u32(at + 12, &volumeAt) || !r.u32(at + 16, &baseAt) || !r.u32(at + 20, &networkAt) ||
       !r.u32(at + 24, &suffixAt) || at + size > r.bytes.size() || size < headerSize) {
      return false;
   }
   // A shorter header lacks the two Unicode offsets; they stay 0, and readPathPart falls to the
   // ANSI strings.
   if (headerSize >= kLinkInfoHeaderSize &&
       (!r.u32(at + 28, &baseUnicodeAt) || !r.u32(at + 32, &suffixUnicodeAt))) {
      return false;
   }
   // The next part starts here by the declared size, whatever the strings inside take up. decode
   // passes its own position as next; at is a copy, so the reads below still count from the start
   // of the LinkInfo.
   size_t end = at + size;
   *next = end;
   std::string suffix;
   // An unreadable suffix is no failure: the base alone becomes the target.
   if (!readPathPart(r, at, end, suffixAt, suffixUnicodeAt, &suffix)) {
      suffix.clear();
   }
   std::string base;
   // The local path goes first; the network link is tried when the local one is not flagged or
   // cannot be read.
   if ((flags & kVolumeIdAndLocalBasePath) != 0 &&
       readPathPart(r, at, end, baseAt, baseUnicodeAt, &base)) {
      link->target = joinPath(base, suffix);
      return true;
   }
   if ((flags & kCommonNetworkRelativeLinkAndPathSuffix) != 0 &&
       readNetName(r, at + networkAt, end, &base)) {
      link->target = joinPath(base, suffix);
      return true;
   }
   return false;
}

bool readString(const Reader &r, bool unicode, size_t *at, std::string *text)
{
   uint16_t count;
   if (!r.u16(*at, &count)) {
      return false;
   }
   size_t start = *at + 2;
   // The count is in characters: 5 means 10 bytes of UTF-16 but 5 of ANSI text. *at moves behind
   // them only on success.
   size_t length = unicode ? size_t(count) * 2 : count;
   if (start + length > r.bytes.size()) {
      return false;
   }
   if (unicode) {
      std::u16string units;
      for (size_t i = 0; i < count; i++) {
         units += char16_t(r.bytes[start + 2 * i] | (r.bytes[start + 2 * i + 1] << 8));
      }
      *text = detail::toUtf8(units);
   } else {
      *text = fromAnsi(std::string(r.bytes.begin() + start, r.bytes.begin() + start + length));
   }
   *at = start + length;
   return true;
}

bool readStrings(const Reader &r, DWORD flags, size_t at, Link *link)
{
   bool unicode = (flags & kIsUnicode) != 0;
   std::string ignored;
   // Both arrays follow the order in which the strings are stored. The relative path and icon
   // location are read into ignored, since skipping them unread would leave the position wrong for
   // the strings behind them.
   std::string *fields[] = {&link->description, &ignored, &link->workingDir, &link->arguments,
                            &ignored};
   const DWORD present[] = {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments,
                            kHasIconLocation};
   for (size_t i = 0; i < 5; i++) {
      if ((flags & present[i]) != 0 && !readString(r, unicode, &at, fields[i])) {
         return false;
      }
   }
   return true;
}

}  // namespace

std::vector<uint8_t> encode(const Link &link)
{
   DWORD flags = linkFlags(link);
   Writer w;
   header(&w, link, flags);
   if (isUncPath(link.target)) {
      w.append(networkLinkInfo(link.target));
   } else if (isDrivePath(link.target)) {
      w.append(localLinkInfo(link.target));
   }
   // The strings carry no tag of their own, so their order here must match the one readStrings
   // expects.
   if ((flags & kHasName) != 0) {
      stringData(&w, link.description);
   }
   if ((flags & kHasWorkingDir) != 0) {
      stringData(&w, link.workingDir);
   }
   if ((flags & kHasArguments) != 0) {
      stringData(&w, link.arguments);
   }
   w.u32(0); /* the terminal block: no extra data */
   return w.bytes;
}

bool decode(const std::vector<uint8_t> &bytes, Link *link)
{
   Reader r(bytes);
   uint32_t headerSize, flags, attributes, showCommand;
   // The size test has to come before memcmp, which reads the 16 bytes from offset 4 without a
   // check of its own.
   if (!r.u32(0, &headerSize) || headerSize != kHeaderSize || bytes.size() < kHeaderSize ||
       std::memcmp(bytes.data() + 4, kLinkClsid, sizeof kLinkClsid) != 0 ||
       !r.u32(kFlagsAt, &flags) || !r.u32(kAttributesAt, &attributes) ||
       !r.u32(kShowCommandAt, &showCommand)) {
      return false;
   }
   *link = Link();
   // *link is reset only once the header is accepted; a failure further on leaves it partly
   // filled.
   link->fileAttributes = attributes;
   link->showCommand = showCommand;
   size_t at = kHeaderSize;
   if ((flags & kHasLinkTargetIdList) != 0) {
      uint16_t idListSize;
      if (!r.u16(at, &idListSize)) {
         return false;
      }
      // The list's size does not include its own 2 bytes: a size of 20 moves the position from 76
      // to 98.
      at += 2 + idListSize;
   }
   if ((flags & kHasLinkInfo) != 0 && !readLinkInfo(r, at, link, &at)) {
      return false;
   }
   // Whatever follows the strings is not looked at.
   return readStrings(r, flags, at, link);
}

}  // namespace standin::lnk
