#include "machineFacts.h"

#include "regFile.h"

#include <cstring>
#include <vector>

namespace standin::detail {
namespace {

enum class Shape {
   oneOf,        /* one of the words in choices */
   userName,     /* a Windows user name */
   driveLetters, /* letters separated by ";", or nothing */
   uncRoots,     /* UNC roots separated by ";", or nothing */
   uncRoot,      /* one UNC root, or nothing */
   count,        /* a decimal count up to kCountMax */
   keyPaths,     /* full registry key paths separated by ";", or nothing */
   text,         /* any text on the line */
};

struct FactRule {
   const char *group;
   const char *key;
   const char *defaultValue;
   Shape shape;
   const char *choices; /* for Shape::oneOf, separated by spaces */
};

/* The shares root a new machine reaches and its shares redirector reports:
 * the one the shares helper knows when no setting overrides it. */
const char kDefaultSharesRoot[] = "\\\\tessel-host\\Shared Folders";

/* Every key machine.ini may hold; the README's table says the same. */
const FactRule kFacts[] = {
   {"machine", "windows", "10.0", Shape::oneOf, "5.1 6.0 6.1 6.2 6.3 10.0 unknown"},
   {"machine", "product", "hosted", Shape::oneOf, "hosted other none"},
   {"machine", "set-folder-path", "by-name", Shape::oneOf, "by-name by-ordinal"},
   {"machine", "profile", "local", Shape::oneOf, "local roaming temporary mandatory fail"},
   {"machine", "user", "user", Shape::userName, nullptr},
   {"machine", "elevation", "default", Shape::oneOf, "default limited full"},
   {"drives", "local", "C;D", Shape::driveLetters, nullptr},
   {"network", "reachable", kDefaultSharesRoot, Shape::uncRoots, nullptr},
   {"shares", "default-root", kDefaultSharesRoot, Shape::uncRoot, nullptr},
   {"prompt", "answer", "cancel", Shape::oneOf, "ok cancel fail"},
   {"prompt", "shown", "0", Shape::count, nullptr},
   {"prompt", "title", "", Shape::text, nullptr},
   {"prompt", "text", "", Shape::text, nullptr},
   {"session", "logged-off", "false", Shape::oneOf, "true false"},
   {"registry", "denied", "", Shape::keyPaths, nullptr},
};

/* The largest count a counter fact holds; it stops there rather than wrap. */
const guint64 kCountMax = G_MAXINT64;

const FactRule *ruleFor(const std::string &group, const std::string &key)
{
   for (const FactRule &rule : kFacts) {
      if (group == rule.group && key == rule.key) {
         return &rule;
      }
   }
   return nullptr;
}

std::vector<std::string> split(const std::string &text, char separator)
{
   std::vector<std::string> parts;
   size_t start = 0;
   for (;;) {
      size_t end = text.find(separator, start);
      size_t length = end == std::string::npos ? std::string::npos : end - start;
      parts.push_back(text.substr(start, length));
      if (end == std::string::npos) {
         return parts;
      }
      start = end + 1;
   }
}

bool hasControlCharacter(const std::string &text)
{
   for (char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
         return true;
      }
   }
   return false;
}

bool isOneOf(const std::string &value, const char *choices)
{
   for (const std::string &choice : split(choices, ' ')) {
      if (value == choice) {
         return true;
      }
   }
   return false;
}

/* Windows' rules: up to 20 characters, none of "/\[]:;|=,+*?<> or a control
 * character, and not only dots and spaces. The name is also a folder below
 * drive_c/Users, so these keep it one folder there. */
bool isUserName(const std::string &name)
{
   glong length = g_utf8_strlen(name.c_str(), static_cast<gssize>(name.size()));
   return length >= 1 && length <= 20 &&
          name.find_first_of("\"/\\[]:;|=,+*?<>") == std::string::npos &&
          !hasControlCharacter(name) && name.find_first_not_of(". ") != std::string::npos;
}

/* \\server, optionally with a share and folders below it (a server alone
 * stands for all its shares): no part empty, none with a character a server,
 * share or folder name cannot hold. */
bool isUncRoot(const std::string &path)
{
   if (path.compare(0, 2, "\\\\") != 0) {
      return false;
   }
   std::vector<std::string> parts = split(path.substr(2), '\\');
   for (const std::string &part : parts) {
      if (part.empty() || part.find_first_of("\"*/:<>?|") != std::string::npos ||
          hasControlCharacter(part)) {
         return false;
      }
   }
   return true;
}

/* HKEY_CURRENT_USER\..., HKEY_LOCAL_MACHINE\... or HKEY_USERS\..., no part empty. */
bool isKeyPath(const std::string &path)
{
   std::vector<std::string> parts = split(path, '\\');
   bool knownRoot = parts[0] == "HKEY_CURRENT_USER" || parts[0] == "HKEY_LOCAL_MACHINE" ||
                    parts[0] == "HKEY_USERS";
   if (parts.size() < 2 || !knownRoot || hasControlCharacter(path)) {
      return false;
   }
   for (const std::string &part : parts) {
      if (part.empty()) {
         return false;
      }
   }
   return true;
}

bool isDriveLetter(const std::string &item)
{
   return item.size() == 1 && g_ascii_isalpha(item[0]);
}

bool isListOf(const std::string &value, bool (*isItem)(const std::string &))
{
   if (value.empty()) {
      return true;
   }
   for (const std::string &item : split(value, ';')) {
      if (!isItem(item)) {
         return false;
      }
   }
   return true;
}

bool isCount(const std::string &value)
{
   return g_ascii_string_to_unsigned(value.c_str(), 10, 0, kCountMax, nullptr, nullptr);
}

/* What the rule allows, as the error message says it. */
std::string allowed(const FactRule &rule)
{
   switch (rule.shape) {
   case Shape::oneOf: {
      std::string words;
      for (const std::string &choice : split(rule.choices, ' ')) {
         words += (words.empty() ? "" : ", ") + choice;
      }
      return "one of " + words;
   }
   case Shape::userName:
      return "a user name of 1 to 20 characters without \"/\\[]:;|=,+*?<> or control characters";
   case Shape::driveLetters:
      return "drive letters separated by \";\"";
   case Shape::uncRoots:
      return "UNC roots (\\\\server or \\\\server\\share) separated by \";\"";
   case Shape::uncRoot:
      return "a UNC root (\\\\server or \\\\server\\share) or nothing";
   case Shape::count:
      return "a count from 0 to " + std::to_string(kCountMax);
   case Shape::keyPaths:
      return "key paths (HKEY_CURRENT_USER\\..., HKEY_LOCAL_MACHINE\\... or HKEY_USERS\\...) "
             "separated by \";\"";
   case Shape::text:
      break;
   }
   return "text";
}

bool isAllowed(const FactRule &rule, const std::string &value)
{
   switch (rule.shape) {
   case Shape::oneOf:
      return isOneOf(value, rule.choices);
   case Shape::userName:
      return isUserName(value);
   case Shape::driveLetters:
      return isListOf(value, isDriveLetter);
   case Shape::uncRoots:
      return isListOf(value, isUncRoot);
   case Shape::uncRoot:
      return value.empty() || isUncRoot(value);
   case Shape::count:
      return isCount(value);
   case Shape::keyPaths:
      return isListOf(value, isKeyPath);
   case Shape::text:
      break;
   }
   return true;
}

/* The line that sets key in group (the last one, which GLib keeps); 1 when
 * none is found. */
int lineOfKey(const std::string &text, const std::string &group, const std::string &key)
{
   int found = 1;
   std::string current;
   for (const Line &line : splitLines(text)) {
      std::string content = trimBlanks(line.text);
      if (!content.empty() && content[0] == '[' && content.back() == ']') {
         current = content.substr(1, content.size() - 2);
      } else if (current == group && content.find('=') != std::string::npos &&
                 trimBlanks(content.substr(0, content.find('='))) == key) {
         found = line.number;
      }
   }
   return found;
}

/* GLib names the offending line by its text; find it to report its number. */
int lineQuotedIn(const std::string &message, const std::string &text)
{
   size_t open = message.find("\u201c");
   size_t close = message.rfind("\u201d");
   if (open == std::string::npos || close == std::string::npos || close <= open) {
      return 1;
   }
   std::string quoted = message.substr(open + 3, close - open - 3);
   for (const Line &line : splitLines(text)) {
      if (line.text == quoted || (!quoted.empty() && line.text.find(quoted) != std::string::npos)) {
         return line.number;
      }
   }
   return 1;
}

/* machine.ini is UTF-8 text; GLib would take some other encodings' bytes as
 * values, or stop at a NUL. */
bool checkEncoding(const std::string &text, const std::string &path, MachineError *error)
{
   if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
      return refuseAt(error, path, 1, "UTF-16 text; machine.ini is read as UTF-8");
   }
   const gchar *end = nullptr;
   if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) {
      return refuseAt(error, path, lineOfOffset(text, end - text.data()),
                      *end == '\0' ? "a NUL character in the text" : "invalid UTF-8");
   }
   return true;
}

bool checkKeys(GKeyFile *ini, const std::string &text, const std::string &path, MachineError *error)
{
   gchar **groups = g_key_file_get_groups(ini, nullptr);
   bool ok = true;
   for (gchar **group = groups; ok && *group != nullptr; group++) {
      gchar **keys = g_key_file_get_keys(ini, *group, nullptr, nullptr);
      for (gchar **key = keys; ok && keys != nullptr && *key != nullptr; key++) {
         const FactRule *rule = ruleFor(*group, *key);
         int line = lineOfKey(text, *group, *key);
         if (rule == nullptr) {
            ok = refuseAt(error, path, line,
                          std::string("unknown key \"") + *key + "\" in [" + *group + "]");
            break;
         }
         gchar *value = g_key_file_get_value(ini, *group, *key, nullptr);
         if (value != nullptr && !isAllowed(*rule, value)) {
            gchar *shown = g_strescape(value, nullptr);
            ok = refuseAt(error, path, line,
                          std::string(*key) + "=" + shown + " is not allowed: " + allowed(*rule));
            g_free(shown);
         }
         g_free(value);
      }
      g_strfreev(keys);
   }
   g_strfreev(groups);
   return ok;
}

}  // namespace

const char *factDefault(const std::string &group, const std::string &key)
{
   const FactRule *rule = ruleFor(group, key);
   return rule != nullptr ? rule->defaultValue : nullptr;
}

void fillDefaultFacts(GKeyFile *ini)
{
   for (const FactRule &rule : kFacts) {
      /* Only a machine that denies a key says so. */
      if (rule.shape == Shape::keyPaths) {
         continue;
      }
      g_key_file_set_value(ini, rule.group, rule.key, rule.defaultValue);
   }
}

bool parseMachineIni(const std::string &bytes, const std::string &path, GKeyFile *ini,
                     MachineError *error)
{
   /* Windows editors may save UTF-8 with a byte-order mark; it is no key. */
   std::string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
   if (!checkEncoding(text, path, error)) {
      return false;
   }
   GError *gerror = nullptr;
   if (!g_key_file_load_from_data(ini, text.data(), text.size(),
                                  static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS |
                                                             G_KEY_FILE_KEEP_TRANSLATIONS),
                                  &gerror)) {
      refuseAt(error, path, lineQuotedIn(gerror->message, text), gerror->message);
      g_error_free(gerror);
      return false;
   }
   return checkKeys(ini, text, path, error);
}

std::string nextCount(const std::string &value)
{
   guint64 count = 0;
   if (!g_ascii_string_to_unsigned(value.c_str(), 10, 0, kCountMax, &count, nullptr)) {
      count = 0;
   }
   return std::to_string(count < kCountMax ? count + 1 : kCountMax);
}

}  // namespace standin::detail
