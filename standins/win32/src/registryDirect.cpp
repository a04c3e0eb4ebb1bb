/*
 * Direct access to the machine's registry for fixtures and checks: no call is
 * counted and none fails by injection.
 */
#include "callGate.h"
#include "machine.h"
#include "win32StandIn/standIn.h"

namespace standin {
namespace {

using detail::RegKey;
using detail::RegValue;

// Takes no lock itself. The pointer leads into the live tree, so callers hold machineMutex for as
// long as they use it; this goes for the two helpers below as well.
RegKey *existingKey(HKEY root, const std::string &subkey)
{
   return detail::findKeyPath(detail::machineRegistry().root(root), subkey);
}

// Looks for the key first and creates the path only when that fails. Null when root names no root
// key of the registry.
RegKey *keyToWrite(HKEY root, const std::string &subkey)
{
   RegKey *existing = existingKey(root, subkey);
   if (existing != nullptr) {
      return existing;
   }
   RegKey *rootKey = detail::machineRegistry().root(root);
   if (rootKey == nullptr) {
      return nullptr;
   }
   bool created = false;
   return detail::createKeyPath(rootKey, subkey, &created);
}

const RegValue *existingValue(HKEY root, const std::string &subkey, const std::string &name)
{
   RegKey *key = existingKey(root, subkey);
   return key == nullptr ? nullptr : key->findValue(name);
}

}  // namespace

// *type is filled before the type check, so a caller can tell a value of another type (type set,
// no result) from a missing one (type untouched).
std::optional<std::string> regGetString(HKEY root, const std::string &subkey,
                                        const std::string &name, DWORD *type)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   const RegValue *value = existingValue(root, subkey, name);
   if (value == nullptr) {
      return std::nullopt;
   }
   if (type != nullptr) {
      *type = value->type;
   }
   if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) {
      return std::nullopt;
   }
   return detail::dataString(value->data);
}

std::optional<DWORD> regGetDword(HKEY root, const std::string &subkey, const std::string &name)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   const RegValue *value = existingValue(root, subkey, name);
   // The size is checked as well as the type, since regSetRaw can store a REG_DWORD of any length
   // and four bytes are read below.
   if (value == nullptr || value->type != REG_DWORD || value->data.size() != 4) {
      return std::nullopt;
   }
   const std::vector<uint8_t> &d = value->data;
   // Low byte first: 2a 01 00 00 gives 0x12a, which is 298. The top byte is widened before its
   // shift to stay clear of int's sign bit.
   return static_cast<DWORD>(d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<DWORD>(d[3]) << 24));
}

// Gives the bytes with no check of type or length. Either output may be null, and both stay
// untouched when the value is missing.
bool regGetRaw(HKEY root, const std::string &subkey, const std::string &name, DWORD *type,
               std::vector<uint8_t> *data)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   const RegValue *value = existingValue(root, subkey, name);
   if (value == nullptr) {
      return false;
   }
   if (type != nullptr) {
      *type = value->type;
   }
   if (data != nullptr) {
      *data = value->data;
   }
   return true;
}

void regSetString(HKEY root, const std::string &subkey, const std::string &name,
                  const std::string &value, DWORD type)
{
   // No lock here: regSetRaw takes it around the actual change. The type is stored as given, even
   // if it is not a string type.
   regSetRaw(root, subkey, name, type, detail::stringData(value));
}

void regSetDword(HKEY root, const std::string &subkey, const std::string &name, DWORD value)
{
   // Splits the number low byte first, the order regGetDword puts together again.
   regSetRaw(root, subkey, name, REG_DWORD,
             {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

void regSetRaw(HKEY root, const std::string &subkey, const std::string &name, DWORD type,
               const std::vector<uint8_t> &data)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   RegKey *key = keyToWrite(root, subkey);
   // With no key to write to, the call does nothing and the caller is not told.
   if (key != nullptr) {
      key->setValue(name, type, data);
   }
}

void regDeleteValue(HKEY root, const std::string &subkey, const std::string &name)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   // Uses existingKey rather than keyToWrite, so deleting from a missing key does not create it.
   RegKey *key = existingKey(root, subkey);
   if (key != nullptr) {
      key->deleteValue(name);
   }
}

void regDeleteKey(HKEY root, const std::string &subkey)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   std::vector<std::string> path = detail::splitKeyPath(subkey);
   // An empty path means the root key itself, which has no parent here to delete it from.
   if (path.empty()) {
      return;
   }
   // The parent is looked up and asked to delete its child: for A\B that is key A and subkey B. A
   // missing parent is ignored.
   std::string last = path.back();
   path.pop_back();
   RegKey *parent = detail::findKey(detail::machineRegistry().root(root), path);
   if (parent != nullptr) {
      parent->deleteSubkey(last);
   }
}

bool regKeyExists(HKEY root, const std::string &subkey)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   return existingKey(root, subkey) != nullptr;
}

// Names come in the order the key holds its values, with the default value as an empty name. A
// missing key and a key without values both give an empty list; regKeyExists tells them apart.
std::vector<std::string> regValueNames(HKEY root, const std::string &subkey)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   std::vector<std::string> names;
   RegKey *key = existingKey(root, subkey);
   if (key != nullptr) {
      for (const RegValue &value : key->values) {
         names.push_back(value.name);
      }
   }
   return names;
}

}  // namespace standin
