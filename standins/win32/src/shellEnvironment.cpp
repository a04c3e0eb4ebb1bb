/*
 * Environment strings in shell folder locations: expanding them when a
 * location is read, and putting them back in when one is stored, so that a
 * profile moved to another drive or user name keeps working.
 */
#include "callGate.h"
#include "shellInternal.h"

#include <glib.h>

namespace standin::shell {
namespace {

/* The variables PathUnExpandEnvStrings puts back, in its documented list. */
const char *const kUnexpandable[] = {"ALLUSERSPROFILE", "APPDATA",    "COMPUTERNAME",
                                     "ProgramFiles",    "SystemRoot", "SystemDrive",
                                     "USERPROFILE"};

std::string fold(const std::string &text)
{
   gchar *folded = g_utf8_casefold(text.c_str(), gssize(text.size()));
   std::string result(folded);
   g_free(folded);
   return result;
}

/* value is a leading part of path that ends where a component ends. */
bool startsWithFolder(const std::string &path, const std::string &value)
{
   if (value.empty() || path.size() < value.size()) {
      return false;
   }
   bool boundary = path.size() == value.size() || path[value.size()] == '\\' ||
                   value.back() == '\\';
   return boundary && fold(path.substr(0, value.size())) == fold(value);
}

const std::string *variableValue(
   const std::vector<std::pair<std::string, std::string>> &variables, const char *name)
{
   for (const auto &variable : variables) {
      if (g_ascii_strcasecmp(variable.first.c_str(), name) == 0) {
         return &variable.second;
      }
   }
   return nullptr;
}

}  // namespace

std::string expandEnvironment(const std::string &text)
{
   return detail::expandEnvironment(text);
}

std::string unexpandEnvironment(const std::string &path, bool *replaced)
{
   std::vector<std::pair<std::string, std::string>> variables = detail::environmentVariables();
   const char *bestName = nullptr;
   size_t bestLength = 0;
   for (const char *name : kUnexpandable) {
      const std::string *value = variableValue(variables, name);
      if (value != nullptr && value->size() > bestLength && startsWithFolder(path, *value)) {
         bestName = name;
         bestLength = value->size();
      }
   }
   *replaced = bestName != nullptr;
   if (bestName == nullptr) {
      return path;
   }
   return std::string("%") + bestName + "%" + path.substr(bestLength);
}

}  // namespace standin::shell
