#include "registryTree.h"

#include "callGate.h"

#include <glib.h>

#include <cstring>

namespace standin::detail {

std::string foldName(const std::string &name)
{
   gchar *folded = g_utf8_casefold(name.c_str(), static_cast<gssize>(name.size()));
   std::string result(folded);
   g_free(folded);
   return result;
}

std::vector<std::string> splitKeyPath(const std::string &path)
{
   std::vector<std::string> parts;
   std::string part;
   for (char c : path) {
      if (c == '\\') {
         if (!part.empty()) {
            parts.push_back(part);
         }
         part.clear();
      } else {
         part += c;
      }
   }
   if (!part.empty()) {
      parts.push_back(part);
   }
   return parts;
}

RegValue *RegKey::findValue(const std::string &valueName)
{
   std::string folded = foldName(valueName);
   for (RegValue &value : values) {
      if (foldName(value.name) == folded) {
         return &value;
      }
   }
   return nullptr;
}

void RegKey::setValue(const std::string &valueName, DWORD type, const std::vector<uint8_t> &data)
{
   RegValue *value = findValue(valueName);
   if (value == nullptr) {
      values.push_back(RegValue{valueName, type, data});
      return;
   }
   value->type = type;
   value->data = data;
}

bool RegKey::deleteValue(const std::string &valueName)
{
   std::string folded = foldName(valueName);
   for (auto it = values.begin(); it != values.end(); ++it) {
      if (foldName(it->name) == folded) {
         values.erase(it);
         return true;
      }
   }
   return false;
}

RegKey *RegKey::findSubkey(const std::string &subkeyName)
{
   auto it = subkeys.find(foldName(subkeyName));
   return it == subkeys.end() ? nullptr : it->second.get();
}

RegKey *RegKey::addSubkey(const std::string &subkeyName)
{
   std::unique_ptr<RegKey> &slot = subkeys[foldName(subkeyName)];
   if (!slot) {
      slot.reset(new RegKey{subkeyName, {}, {}});
   }
   return slot.get();
}

bool RegKey::deleteSubkey(const std::string &subkeyName)
{
   return subkeys.erase(foldName(subkeyName)) != 0;
}

RegKey *Registry::root(HKEY rootHandle)
{
   if (rootHandle == HKEY_LOCAL_MACHINE) {
      return &localMachine;
   }
   if (rootHandle == HKEY_CURRENT_USER) {
      return &currentUser;
   }
   return nullptr;
}

RegKey *findKey(RegKey *key, const std::vector<std::string> &path)
{
   for (const std::string &part : path) {
      if (key == nullptr) {
         break;
      }
      key = key->findSubkey(part);
   }
   return key;
}

RegKey *createKey(RegKey *key, const std::vector<std::string> &path, bool *created)
{
   *created = false;
   for (const std::string &part : path) {
      RegKey *next = key->findSubkey(part);
      *created = next == nullptr;
      key = *created ? key->addSubkey(part) : next;
   }
   return key;
}

std::vector<uint8_t> stringData(const std::string &utf8)
{
   std::u16string text = toUtf16(utf8);
   std::vector<uint8_t> data((text.size() + 1) * 2, 0);
   for (size_t i = 0; i < text.size(); i++) {
      data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
      data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
   }
   return data;
}

std::string dataString(const std::vector<uint8_t> &data)
{
   std::u16string text;
   for (size_t i = 0; i + 1 < data.size(); i += 2) {
      char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (unit == 0) {
         break;
      }
      text += unit;
   }
   return toUtf8(text);
}

}  // namespace standin::detail
