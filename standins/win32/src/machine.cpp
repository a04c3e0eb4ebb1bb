/*
 * The simulated machine: loading and saving its directory (registry.reg,
 * machine.ini, drive_c/), the same machine held in memory only, images of it,
 * its facts, the default machine, and the environment its user's processes see.
 */
#include "machine.h"

#include "callGate.h"
#include "driveC.h"
#include "fileReplace.h"
#include "machineFacts.h"
#include "regFile.h"
#include "win32StandIn/standIn.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstring>

namespace standin {
namespace {

/* A fact as last read from machine.ini. */
struct KnownFact {
   std::string group;
   std::string key;
   std::string value;
};

struct Machine {
   std::string dir;
   bool inMemory = false; /* no directory: drive C is the drive below */
   GKeyFile *ini = g_key_file_new();
   /* The stand-in's calls read a few facts very often; the key file answers
    * each with a fresh copy. Emptied whenever ini changes. */
   std::vector<KnownFact> knownFacts;
   std::string factsText; /* ini as text; empty: not made since ini changed */
   /* Names the facts ini holds as images hold them (0: changed since any image
    * was taken), so that restoring an image with the same facts need not parse
    * them again. */
   unsigned long factsSerial = 0;
   detail::Registry registry;
   detail::MemoryDrive drive;
   detail::MachineRun run;
};

Machine &machine()
{
   static Machine *m = new Machine; /* outlives threads still running at exit */
   return *m;
}

const char kUserShellFolders[] =
   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

struct ShellFolderDefault {
   const char *valueName;
   const char *location;
};

/* A fresh Windows 10 user's folders, as its profile registers them. */
const ShellFolderDefault kUserFolders[] = {
   {"Desktop", "%USERPROFILE%\\Desktop"},
   {"Personal", "%USERPROFILE%\\Documents"},
   {"My Music", "%USERPROFILE%\\Music"},
   {"My Pictures", "%USERPROFILE%\\Pictures"},
   {"My Video", "%USERPROFILE%\\Videos"},
   {"{374DE290-123F-4565-9164-39C4925E467B}", "%USERPROFILE%\\Downloads"},
};

const char *const kUserFolderDirs[] = {"Desktop",  "Documents", "Music",
                                       "Pictures", "Videos",    "Downloads"};

/* The folders of a fresh drive C, below it. */
std::vector<std::string> defaultFolders(const std::string &user)
{
   std::vector<std::string> folders = {"Users/Public/Desktop"};
   for (const char *folder : kUserFolderDirs) {
      folders.push_back("Users/" + user + "/" + folder);
   }
   return folders;
}

std::string joinPath(const std::string &a, const std::string &b)
{
   gchar *joined = g_build_filename(a.c_str(), b.c_str(), nullptr);
   std::string result(joined);
   g_free(joined);
   return result;
}

void setStringValue(detail::RegKey *root, const std::string &subkey, const std::string &name,
                    const std::string &text, DWORD type)
{
   bool created = false;
   detail::RegKey *key = detail::createKey(root, detail::splitKeyPath(subkey), &created);
   key->setValue(name, type, detail::stringData(text));
}

void fillDefaultRegistry(detail::Registry *registry)
{
   bool created = false;
   /* Spelled as Windows spells them; later paths only reuse the keys. */
   detail::createKey(&registry->localMachine, {"SOFTWARE", "Ostrel, Inc."}, &created);
   detail::createKey(&registry->currentUser, {"Network"}, &created);
   for (const ShellFolderDefault &folder : kUserFolders) {
      setStringValue(&registry->currentUser, kUserShellFolders, folder.valueName, folder.location,
                     REG_EXPAND_SZ);
   }
   setStringValue(&registry->localMachine, kUserShellFolders, "Common Desktop", "%PUBLIC%\\Desktop",
                  REG_EXPAND_SZ);
}

bool makeDefaultFiles(const std::string &dir, const std::string &user, MachineError *error)
{
   for (const std::string &relPath : defaultFolders(user)) {
      std::string path = joinPath(joinPath(dir, "drive_c"), relPath);
      if (g_mkdir_with_parents(path.c_str(), 0755) != 0) {
         error->file = path;
         error->line = 0;
         error->message = g_strerror(errno);
         return false;
      }
   }
   return true;
}

bool readFile(const std::string &path, std::string *bytes, MachineError *error)
{
   gchar *contents = nullptr;
   gsize length = 0;
   GError *gerror = nullptr;
   if (!g_file_get_contents(path.c_str(), &contents, &length, &gerror)) {
      error->file = path;
      error->line = 1;
      error->message = gerror->message;
      g_error_free(gerror);
      return false;
   }
   bytes->assign(contents, length);
   g_free(contents);
   return true;
}

std::string iniText(GKeyFile *ini)
{
   gsize length = 0;
   gchar *text = g_key_file_to_data(ini, &length, nullptr);
   std::string result(text, length);
   g_free(text);
   return result;
}

/* The facts as machine.ini holds them, made once after each change. */
const std::string &factsText(Machine &m)
{
   if (m.factsText.empty()) {
      m.factsText = iniText(m.ini);
   }
   return m.factsText;
}

/* What is known of the facts no longer holds: they changed. */
void factsChanged(Machine &m)
{
   m.knownFacts.clear();
   m.factsText.clear();
   m.factsSerial = 0;
}

/* Makes ini the machine's facts, releasing the ones it had. */
void replaceFacts(Machine &m, GKeyFile *ini)
{
   std::swap(m.ini, ini);
   g_key_file_free(ini);
   factsChanged(m);
}

/* A machine kept in its directory was just loaded: a new run begins on it. */
void beginDiskRun(Machine &m)
{
   factsChanged(m);
   m.inMemory = false;
   m.drive.clear();
   m.run = detail::MachineRun();
}

const char kRegistryFile[] = "registry.reg";
const char kFactsFile[] = "machine.ini";
const char kDriveFolder[] = "drive_c";

bool exists(const std::string &path)
{
   return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

std::string factOf(GKeyFile *ini, const std::string &group, const std::string &key)
{
   gchar *value = g_key_file_get_value(ini, group.c_str(), key.c_str(), nullptr);
   if (value != nullptr) {
      std::string result(value);
      g_free(value);
      return result;
   }
   const char *fallback = detail::factDefault(group, key);
   return fallback != nullptr ? fallback : std::string();
}

/* registry.reg, or the default machine's registry when the directory has none. */
bool loadRegistryPart(const std::string &path, detail::Registry *registry, MachineError *error)
{
   if (!exists(path)) {
      fillDefaultRegistry(registry);
      return true;
   }
   std::string bytes;
   return readFile(path, &bytes, error) && detail::parseRegFile(bytes, path, registry, error);
}

/* machine.ini, or the default machine's facts when the directory has none. */
bool loadFactsPart(const std::string &path, GKeyFile *ini, MachineError *error)
{
   if (!exists(path)) {
      detail::fillDefaultFacts(ini);
      return true;
   }
   std::string bytes;
   return readFile(path, &bytes, error) && detail::parseMachineIni(bytes, path, ini, error);
}

/* A write-back the next load would refuse (a value set through the control
 * calls that the file cannot hold) is not written: the machine on disk stays
 * one that loads. */
bool checkLoadsBack(const std::string &regPath, const std::string &regText,
                    const std::string &iniPath, const std::string &facts, MachineError *error)
{
   detail::Registry registry;
   GKeyFile *ini = g_key_file_new();
   bool ok = detail::parseRegFile(regText, regPath, &registry, error) &&
             detail::parseMachineIni(facts, iniPath, ini, error);
   g_key_file_free(ini);
   if (!ok) {
      error->message = "would not load back: " + error->message;
   }
   return ok;
}

/* Each file is replaced whole, one after the other: a crash leaves each one
 * old or new, though registry.reg may then be new and machine.ini old. */
bool writeMachineFiles(const std::string &dir, detail::Registry &registry, GKeyFile *ini,
                       MachineError *error)
{
   std::string regPath = joinPath(dir, kRegistryFile);
   std::string iniPath = joinPath(dir, kFactsFile);
   std::string regText = detail::formatRegFile(registry);
   std::string facts = iniText(ini);
   return checkLoadsBack(regPath, regText, iniPath, facts, error) &&
          detail::replaceFile(regPath, regText, error) &&
          detail::replaceFile(iniPath, facts, error);
}

/* Loads dir part by part. A part the directory lacks is the default machine's
 * (drive_c with the profile folders of machine.ini's user), written once both
 * files are known good; a refused file leaves the directory untouched. */
bool loadMachineDir(const std::string &dir, MachineError *error)
{
   std::string regPath = joinPath(dir, kRegistryFile);
   std::string iniPath = joinPath(dir, kFactsFile);
   std::string drivePath = joinPath(dir, kDriveFolder);
   bool hadRegistry = exists(regPath);
   bool hadFacts = exists(iniPath);
   bool hadDrive = exists(drivePath);
   if (hadDrive && !g_file_test(drivePath.c_str(), G_FILE_TEST_IS_DIR)) {
      error->file = drivePath;
      error->line = 0;
      error->message = "not a folder (drive C of the machine)";
      return false;
   }
   detail::Registry registry;
   GKeyFile *ini = g_key_file_new();
   bool ok = loadRegistryPart(regPath, &registry, error) && loadFactsPart(iniPath, ini, error);
   ok = ok && (hadDrive || makeDefaultFiles(dir, factOf(ini, "machine", "user"), error));
   ok = ok && (hadRegistry || detail::replaceFile(regPath, detail::formatRegFile(registry), error));
   ok = ok && (hadFacts || detail::replaceFile(iniPath, iniText(ini), error));
   if (!ok) {
      g_key_file_free(ini);
      return false;
   }
   detail::removeLeftovers(regPath);
   detail::removeLeftovers(iniPath);
   Machine &m = machine();
   m.dir = dir;
   replaceFacts(m, ini);
   m.registry = std::move(registry);
   beginDiskRun(m);
   return true;
}

}  // namespace

namespace detail {

Registry &machineRegistry()
{
   return machine().registry;
}

MemoryDrive *machineMemoryDrive()
{
   Machine &m = machine();
   return m.inMemory ? &m.drive : nullptr;
}

MachineRun &machineRun()
{
   return machine().run;
}

/* What an image holds: everything the machine is, the run on it included. */
struct MachineState {
   std::string dir;
   bool inMemory = false;
   Registry registry;
   std::string facts;         /* machine.ini's text */
   unsigned long factsSerial; /* the same for images of the same facts; never 0 */
   MemoryDrive drive;
   MachineRun run;
};

}  // namespace detail

bool loadMachine(const std::string &dir, MachineError *error)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   MachineError ignored;
   error = error != nullptr ? error : &ignored;
   return loadMachineDir(dir, error);
}

bool loadMemoryMachine(MachineError *)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   Machine &m = machine();
   GKeyFile *ini = g_key_file_new();
   detail::fillDefaultFacts(ini);
   replaceFacts(m, ini);
   m.registry = detail::Registry();
   fillDefaultRegistry(&m.registry);
   m.dir.clear();
   m.inMemory = true;
   m.drive.clear();
   for (const std::string &folder : defaultFolders("user")) {
      detail::addMemoryFolders(&m.drive, folder);
   }
   m.run = detail::MachineRun();
   return true;
}

MachineImage captureMachine()
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   Machine &m = machine();
   static unsigned long factsSerials = 0;
   if (m.factsSerial == 0) {
      m.factsSerial = ++factsSerials;
   }
   auto state = std::make_shared<detail::MachineState>();
   state->factsSerial = m.factsSerial;
   state->dir = m.dir;
   state->inMemory = m.inMemory;
   state->registry = detail::copyRegistry(m.registry);
   state->facts = factsText(m);
   state->drive = m.inMemory ? m.drive : detail::readDiskDrive(joinPath(m.dir, "drive_c"));
   state->run = m.run;
   MachineImage image;
   image.state_ = state;
   return image;
}

bool machineIs(const MachineImage &image)
{
   if (image.state_ == nullptr) {
      return false;
   }
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   const detail::MachineState &state = *image.state_;
   Machine &m = machine();
   if (m.dir != state.dir || m.inMemory != state.inMemory || !(m.run == state.run) ||
       !detail::sameRegistry(m.registry, state.registry)) {
      return false;
   }
   if (m.factsSerial != state.factsSerial && factsText(m) != state.facts) {
      return false;
   }
   return m.inMemory ? m.drive == state.drive
                     : detail::readDiskDrive(joinPath(m.dir, "drive_c")) == state.drive;
}

uint64_t machineFingerprint()
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   Machine &m = machine();
   detail::Fingerprint fingerprint;
   fingerprint.add(m.dir);
   fingerprint.add(uint64_t(m.inMemory));
   detail::addRegistry(&fingerprint, m.registry);
   fingerprint.add(factsText(m));
   detail::MemoryDrive onDisk;
   if (!m.inMemory) {
      onDisk = detail::readDiskDrive(joinPath(m.dir, "drive_c"));
   }
   for (const auto &item : m.inMemory ? m.drive : onDisk) {
      fingerprint.add(item.second.path);
      fingerprint.add(uint64_t(item.second.folder) | uint64_t(item.second.readOnly) << 1);
      fingerprint.add(item.second.bytes);
   }
   fingerprint.add(uint64_t(m.run.connectionsRestored));
   for (const auto &connection : m.run.drives) {
      fingerprint.add(uint64_t(uint8_t(connection.first)));
      fingerprint.add(connection.second);
   }
   for (const std::string &remote : m.run.deviceless) {
      fingerprint.add(remote);
   }
   fingerprint.add(uint64_t(m.run.deviceless.size()));
   for (const std::string &denied : m.run.deniedRedirections) {
      fingerprint.add(denied);
   }
   return fingerprint.value;
}

void restoreMachine(const MachineImage &image)
{
   if (image.state_ == nullptr) {
      return;
   }
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   const detail::MachineState &state = *image.state_;
   Machine &m = machine();
   if (m.factsSerial != state.factsSerial) {
      GKeyFile *ini = g_key_file_new();
      g_key_file_load_from_data(ini, state.facts.data(), state.facts.size(),
                                static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS |
                                                           G_KEY_FILE_KEEP_TRANSLATIONS),
                                nullptr);
      replaceFacts(m, ini);
      m.factsSerial = state.factsSerial;
   }
   /* Restoring is most of what a fuzzer input costs besides the input itself:
    * only what changed since is copied back. */
   detail::syncRegistry(&m.registry, state.registry);
   m.dir = state.dir;
   m.inMemory = state.inMemory;
   if (m.inMemory) {
      if (m.drive != state.drive) {
         m.drive = state.drive;
      }
   } else {
      m.drive.clear();
      detail::writeDiskDrive(joinPath(m.dir, "drive_c"), state.drive);
   }
   m.run = state.run;
}

bool reloadMachine(MachineError *error)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   MachineError ignored;
   error = error != nullptr ? error : &ignored;
   Machine &m = machine();
   if (!m.inMemory) {
      std::string dir = m.dir;
      return saveMachine(error) && loadMachine(dir, error);
   }
   /* The files a new process would read, written and parsed in memory. */
   detail::Registry registry;
   if (!detail::parseRegFile(detail::formatRegFile(m.registry), "registry.reg", &registry, error)) {
      return false;
   }
   GKeyFile *ini = g_key_file_new();
   if (!detail::parseMachineIni(factsText(m), "machine.ini", ini, error)) {
      g_key_file_free(ini);
      return false;
   }
   replaceFacts(m, ini);
   m.registry = std::move(registry);
   m.run = detail::MachineRun();
   return true;
}

bool saveMachine(MachineError *error)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   MachineError ignored;
   error = error != nullptr ? error : &ignored;
   Machine &m = machine();
   if (m.dir.empty()) {
      error->file.clear();
      error->line = 0;
      error->message =
         m.inMemory ? "the machine is held in memory: it has no directory" : "no machine is loaded";
      return false;
   }
   return writeMachineFiles(m.dir, m.registry, m.ini, error);
}

std::string machineDir()
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   return machine().dir;
}

bool machineInMemory()
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   return machine().inMemory;
}

std::string fact(const std::string &group, const std::string &key)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   Machine &m = machine();
   for (const KnownFact &known : m.knownFacts) {
      if (known.key == key && known.group == group) {
         return known.value;
      }
   }
   KnownFact known{group, key, factOf(m.ini, group, key)};
   m.knownFacts.push_back(known);
   return known.value;
}

void setFact(const std::string &group, const std::string &key, const std::string &value)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   Machine &m = machine();
   /* Values are kept as written, so a UNC path keeps its single backslashes; only
    * text with line breaks needs the key file's escapes to stay one line. */
   if (value.find_first_of("\r\n") != std::string::npos) {
      g_key_file_set_string(m.ini, group.c_str(), key.c_str(), value.c_str());
   } else {
      g_key_file_set_value(m.ini, group.c_str(), key.c_str(), value.c_str());
   }
   factsChanged(m);
}

std::string userProfile()
{
   return "C:\\Users\\" + fact("machine", "user");
}

}  // namespace standin
