/*
 * Environment strings in shell folder locations: expanding them when a
 * location is read, and putting them back in when one is stored, so that a
 * profile moved to another drive or user name keeps working.
 */
#include "callGate.h"
#include "registryTree.h"
#include "shellInternal.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstring>
#include <string_view>

namespace standin::detail {
namespace {

/* What a variable's value is made from. */
enum class Base { none, profile, homePath, user };

struct Variable {
   const char *name; /* in its usual spelling */
   Base base;
   const char *text; /* the value, or what follows the base */
};

const Variable kVariables[] = {
   {"ALLUSERSPROFILE", Base::none, "C:\\ProgramData"},
   {"APPDATA", Base::profile, "\\AppData\\Roaming"},
   {"HOMEDRIVE", Base::none, "C:"},
   {"HOMEPATH", Base::homePath, ""},
   {"LOCALAPPDATA", Base::profile, "\\AppData\\Local"},
   {"ProgramData", Base::none, "C:\\ProgramData"},
   {"ProgramFiles", Base::none, "C:\\Program Files"},
   {"PUBLIC", Base::none, "C:\\Users\\Public"},
   {"SystemDrive", Base::none, "C:"},
   {"SystemRoot", Base::none, "C:\\Windows"},
   {"TEMP", Base::profile, "\\AppData\\Local\\Temp"},
   {"TMP", Base::profile, "\\AppData\\Local\\Temp"},
   {"USERNAME", Base::user, ""},
   {"USERPROFILE", Base::profile, ""},
   {"windir", Base::none, "C:\\Windows"},
};

/* USERPROFILE is C: and HOMEPATH, which is \Users\ and USERNAME. */
void appendBase(Base base, std::string *out)
{
   switch (base) {
   case Base::profile:
      out->append("C:");
      [[fallthrough]];
   case Base::homePath:
      out->append("\\Users\\");
      [[fallthrough]];
   case Base::user:
      out->append(fact("machine", "user"));
      break;
   case Base::none:
      break;
   }
}

/* Appends the variable's value to out; false (out unchanged) when there is none.
 * Locations are expanded at nearly every shell call, so nothing is copied twice. */
bool appendVariable(std::string_view name, std::string *out)
{
   for (const Variable &variable : kVariables) {
      if (!name.empty() && name.size() == std::strlen(variable.name) &&
          g_ascii_strncasecmp(name.data(), variable.name, name.size()) == 0) {
         appendBase(variable.base, out);
         out->append(variable.text);
         return true;
      }
   }
   return false;
}

}  // namespace

bool environmentVariable(const std::string &name, std::string *value)
{
   value->clear();
   return appendVariable(name, value);
}

std::string expandEnvironment(const std::string &text)
{
   std::string out;
   out.reserve(text.size() + 32);
   size_t pos = 0;
   while (pos < text.size()) {
      size_t open = text.find('%', pos);
      size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
      if (close == std::string::npos) {
         out.append(text, pos, std::string::npos);
         break;
      }
      out.append(text, pos, open - pos);
      if (!appendVariable(std::string_view(text).substr(open + 1, close - open - 1), &out)) {
         out.append(text, open, close - open + 1);
      }
      pos = close + 1;
   }
   return out;
}

}  // namespace standin::detail

namespace standin::shell {
namespace {

/* The variables PathUnExpandEnvStrings puts back, in its documented list. */
const char *const kUnexpandable[] = {"ALLUSERSPROFILE", "APPDATA",    "COMPUTERNAME",
                                     "ProgramFiles",    "SystemRoot", "SystemDrive",
                                     "USERPROFILE"};

/* value is a leading part of path that ends where a component ends. */
bool startsWithFolder(const std::string &path, const std::string &value)
{
   if (value.empty() || path.size() < value.size()) {
      return false;
   }
   bool boundary =
      path.size() == value.size() || path[value.size()] == '\\' || value.back() == '\\';
   return boundary && detail::sameName(path.substr(0, value.size()), value);
}

}  // namespace

std::string expandEnvironment(const std::string &text)
{
   return detail::expandEnvironment(text);
}

std::string unexpandEnvironment(const std::string &path, bool *replaced)
{
   const char *bestName = nullptr;
   size_t bestLength = 0;
   for (const char *name : kUnexpandable) {
      std::string value;
      if (detail::environmentVariable(name, &value) && value.size() > bestLength &&
          startsWithFolder(path, value)) {
         bestName = name;
         bestLength = value.size();
      }
   }
   *replaced = bestName != nullptr;
   if (bestName == nullptr) {
      return path;
   }
   return std::string("%") + bestName + "%" + path.substr(bestLength);
}

}  // namespace standin::shell
