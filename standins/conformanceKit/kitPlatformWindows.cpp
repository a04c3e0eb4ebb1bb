/*
 * The runner on Windows and under Wine: the machine is the one it runs on.
 * Machine facts are the registry values the shares helper, the platform check
 * and the network provider router read; the host is started with
 * CreateProcessW, its output caught in temporary files.
 */
#include "kitJournal.h"
#include "kitMachine.h"
#include "kitPlatform.h"

#include "scoped/scopedResource.h"

#include <glib.h>

#include <sddl.h>

#include <fcntl.h>
#include <io.h>

namespace kit {

namespace {

// The keys are kept as text because one string serves twice: KnownKey turns it into the key to
// open, and the error messages show it as it stands.
const char kProviderOrderKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\NetworkProvider\\Order";
const char kProviderKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\TesselShares";
const char kProviderName[] = "TesselShares";
const char kHelperKey[] = "HKLM\\SOFTWARE\\Ostrel, Inc.\\Tessel Helper";
const char kPlatformKey[] = "HKLM\\SOFTWARE\\Ostrel, Inc.\\Ostrel Tools\\Platform Check";

// The bytes come from ParseRegData, the same parser that takes values given as text. Any type but
// REG_SZ is taken as REG_EXPAND_SZ.
RegData Text(DWORD type, const std::string &text)
{
   RegData data;
   std::string error;
   ParseRegData(type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ", {text}, &data, &error);
   return data;
}

// A variable that is unset, one that is empty and one that cannot be read all come back as the
// empty string, so a caller can test for empty but cannot tell the three apart.
std::string Environment(const wchar_t *name)
{
   // Windows limits a variable to 32767 units, so with the terminator one call is enough. On
   // success the length leaves the terminator out; a length at or past the buffer's size would
   // mean that the value did not fit.
   std::vector<WCHAR> value(32768);
   DWORD length = GetEnvironmentVariableW(name, value.data(), (DWORD)value.size());
   return length == 0 || length >= value.size() ? std::string() : ToUtf8(value.data(), length);
}

/* CreateFileW's failure as the null an owner holds for nothing. */
HANDLE OrNull(HANDLE handle)
{
   // INVALID_HANDLE_VALUE is not null, so without this step a failed open would pass the callers'
   // null tests as if it were a file.
   return handle == INVALID_HANDLE_VALUE ? NULL : handle;
}

void FreeLocal(LPWSTR block)
{
   LocalFree(block);
}
/* A string a Windows call hands out to be given back with LocalFree. */
using ScopedLocal = ScopedResource<LPWSTR, FreeLocal>;

// Gives the messages one form: "x cannot be written" with code 5 becomes "x cannot be written
// (5)".
std::string Code(const std::string &what, DWORD code)
{
   return what + " (" + std::to_string(code) + ")";
}

/* A folder of the shell (CSIDL_*), or empty. */
std::string ShellFolder(int csidl)
{
   WCHAR path[MAX_PATH] = {0};
   return SUCCEEDED(SHGetFolderPathW(NULL, csidl, NULL, 0, path)) ? ToUtf8(Wide(path))
                                                                  : std::string();
}

// The journal saves the old value before the registry is touched. If the save fails nothing is
// written, so no value changes here without a record to put it back from.
bool SaveAndWrite(Journal *journal, const char *key, const char *name, const RegData &data,
                  std::string *error)
{
   if (!journal->saveValue(KnownKey(key), name, error)) {
      return false;
   }
   LSTATUS status = WriteValue(KnownKey(key), name, data);
   if (status != ERROR_SUCCESS) {
      *error = Code(std::string(key) + " : " + name + " cannot be written", status);
      return false;
   }
   return true;
}

// Keeps the same order as SaveAndWrite: the value is deleted only once the journal holds it, and a
// failed save leaves the registry as it was.
bool SaveAndRemove(Journal *journal, const char *key, const char *name, std::string *error)
{
   if (!journal->saveValue(KnownKey(key), name, error)) {
      return false;
   }
   LSTATUS status = RemoveValue(KnownKey(key), name);
   if (status != ERROR_SUCCESS) {
      *error = Code(std::string(key) + " : " + name + " cannot be deleted", status);
      return false;
   }
   return true;
}

/* Our network provider registered for the shares server, first in the
 * router's order, or not registered at all. Under Wine it is the only one, as
 * a prefix has none of its own to ask. */
bool RegisterProvider(bool registered, Journal *journal, std::string *error)
{
   // A missing order, or one that is not a string, leaves current empty and is handled like an
   // empty list.
   RegData order;
   std::string current;
   if (ReadValue(KnownKey(kProviderOrderKey), "ProviderOrder", &order) == ERROR_SUCCESS &&
       (order.type == REG_SZ || order.type == REG_EXPAND_SZ)) {
      Wide units;
      // Registry strings are UTF-16 with the low byte first, so 0x41 0x00 gives "A". The bound i +
      // 1 drops an odd last byte instead of reading past the end.
      for (size_t i = 0; i + 1 < order.bytes.size(); i += 2) {
         units.push_back((WCHAR)(order.bytes[i] | (order.bytes[i + 1] << 8)));
      }
      // The data may carry one terminator, several or none. The string is cut at the first null;
      // when there is none, find gives npos and substr takes it all.
      current = ToUtf8(units.substr(0, units.find((WCHAR)0)));
   }
   std::string others;
   gchar **names = g_strsplit(current.c_str(), ",", -1);
   for (gchar **name = names; *name != NULL; name++) {
      // Empty names, as from "A,,B", are dropped together with our own, so registering twice does
      // not list the provider twice.
      if (**name != '\0' && !SameName(*name, kProviderName)) {
         others += (others.empty() ? "" : ",") + std::string(*name);
      }
   }
   g_strfreev(names);
   std::string wanted = others;
   if (registered) {
      // With "A,TesselShares,B" in the registry, others is "A,B". Registering gives
      // "TesselShares,A,B" on Windows and "TesselShares" alone under Wine; not registering gives
      // "A,B" on both.
      wanted = DetectPlatform() == kWine || others.empty() ? kProviderName
                                                           : kProviderName + ("," + others);
   }
   // The whole provider key is saved before either branch below changes it. The deletion for an
   // unregistered provider has no other save of its own, so this call must stay ahead of it.
   if (!journal->saveTree(KnownKey(kProviderKey), false, error)) {
      return false;
   }
   // An order that already reads as wanted is neither saved nor written again.
   if (wanted != current &&
       !SaveAndWrite(journal, kProviderOrderKey, "ProviderOrder", Text(REG_SZ, wanted), error)) {
      return false;
   }
   // The name has left the order by now, so the order does not point at a provider whose key is
   // gone.
   if (!registered) {
      return DeleteKeyTree(KnownKey(kProviderKey), error);
   }
   std::string provider = std::string(kProviderKey) + "\\NetworkProvider";
   RegData kind;
   ParseRegData("REG_DWORD", {"1"}, &kind, error);
   // The three writes stop at the first that fails, with error set by it. Values written before
   // that stay in place, and the journal holds what they replaced.
   return SaveAndWrite(journal, provider.c_str(), "Name", Text(REG_SZ, "Tessel Shares"), error) &&
          SaveAndWrite(journal, provider.c_str(), "ProviderPath",
                       Text(REG_SZ, ProgramDirectory() + "\\tesselNetProvider.dll"), error) &&
          SaveAndWrite(journal, provider.c_str(), "Class", kind, error);
}

/* An argument as CommandLineToArgvW reads it back. */
Wide Quoted(const Wide &arg)
{
   // An argument without blanks or quotes goes through unchanged, backslashes included. An empty
   // one must still be quoted, or it would vanish from the command line.
   if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == Wide::npos) {
      return arg;
   }
   Wide out = L"\"";
   for (size_t i = 0;; i++) {
      size_t backslashes = 0;
      // Backslashes are counted first because their meaning depends on what follows the run: they
      // are escapes only in front of a quote.
      while (i < arg.size() && arg[i] == L'\\') {
         i++;
         backslashes++;
      }
      if (i == arg.size()) {
         out.append(backslashes * 2, L'\\');
         break;
      }
      if (arg[i] == L'"') {
         // Each backslash is doubled and one more escapes the quote itself: the argument a \"b,
         // with one backslash, gets three before its quote.
         out.append(backslashes * 2 + 1, L'\\');
      } else {
         out.append(backslashes, L'\\');
      }
      out.push_back(arg[i]);
   }
   return out + L"\"";
}

/* A path in the \\?\ form, which Windows takes as it stands: "nul.txt.lnk"
 * or "COM1 .x.lnk" is a file's name there, never a device to open. */
Wide Literal(const std::string &path)
{
   // The prefix turns off Windows' own path handling, so slashes have to be turned into
   // backslashes here, and the path must be a full one that does not carry the prefix yet.
   Wide wide = ToWide(path);
   for (WCHAR &unit : wide) {
      unit = unit == L'/' ? L'\\' : unit;
   }
   // C:\a.txt becomes \\?\C:\a.txt. For a share, one of the two leading backslashes is dropped:
   // \\srv\docs\a.txt becomes \\?\UNC\srv\docs\a.txt.
   return wide.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC" + wide.substr(1) : L"\\\\?\\" + wide;
}

/* A temporary file the child writes and this process reads; gone at close;
 * null when it cannot be made. */
HANDLE CatchFile(const wchar_t *tag)
{
   WCHAR folder[MAX_PATH + 1] = {0};
   WCHAR name[MAX_PATH + 1] = {0};
   // With 0 as its number GetTempFileNameW picks a free name and creates the file at once, which
   // reserves the name. CREATE_ALWAYS below then opens that same file.
   if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, tag, 0, name) == 0) {
      return NULL;
   }
   // TRUE makes the handle inheritable; without it the child could not write through the handle it
   // is given as its output.
   SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
   return OrNull(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                             NULL));
}

std::string ReadAll(HANDLE file)
{
   std::string out;
   // The child's inherited handle shares its file position with this one, so after the child has
   // written, the position is at the end. Without going back to the start nothing would be read.
   SetFilePointer(file, 0, NULL, FILE_BEGIN);
   char buffer[65536];
   DWORD got = 0;
   // Zero bytes read is the end of the file. A read that fails also ends the loop, and the caller
   // gets what was read up to there.
   while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
      out.append(buffer, got);
   }
   return out;
}

}  // namespace

PlatformBit DetectPlatform()
{
   // ntdll is loaded in every Windows process, so GetModuleHandleW finds it without adding a
   // reference that would have to be released. Wine's ntdll exports wine_get_version, which
   // Windows' own does not.
   HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
   return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL ? kWine : kWindows;
}

bool OnRealMachine()
{
   return true;
}

void PrepareOutput()
{
   // In text mode the C library writes each \n as \r\n. Binary mode keeps the bytes as the program
   // made them, so this has to run before the first output.
   _setmode(_fileno(stdout), _O_BINARY);
   _setmode(_fileno(stderr), _O_BINARY);
}

char PathSeparator()
{
   return '\\';
}

std::string ProgramDirectory()
{
   std::vector<WCHAR> path(32768);
   DWORD length = GetModuleFileNameW(NULL, path.data(), (DWORD)path.size());
   // A length equal to the size means the path was cut short. The current folder then stands in,
   // as it does when the call fails.
   if (length == 0 || length >= path.size()) {
      return ".";
   }
   gchar *dir = g_path_get_dirname(ToUtf8(path.data(), length).c_str());
   std::string out = dir;
   g_free(dir);
   return out;
}

std::string DefaultHostPath()
{
   return ProgramDirectory() + "\\agent-host.exe";
}

std::string DefaultScenarioDirectory()
{
   return ProgramDirectory() + "\\scenarios";
}

std::string DefaultWorkDirectory()
{
   // Without a local application data folder the work goes next to the program, so the result is
   // not a bare relative name.
   std::string local = ShellFolder(CSIDL_LOCAL_APPDATA);
   return (local.empty() ? ProgramDirectory() : local) + "\\tesselUsabilityCheck";
}

// The registry and the files are used in place, so there is nothing to load here, nothing to write
// in SaveMachine and nothing to read again in ReloadMachine. All three succeed without touching
// error.
bool OpenMachine(const std::string &, bool, std::string *)
{
   return true;
}

bool SaveMachine(std::string *)
{
   return true;
}

bool ReloadMachine(std::string *)
{
   return true;
}

std::string MachineIdentity()
{
   WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {0};
   DWORD computerSize = MAX_COMPUTERNAME_LENGTH + 1;
   WCHAR user[257] = {0}; /* UNLEN + 1 */
   DWORD userSize = 257;
   std::string identity =
      (GetComputerNameW(computer, &computerSize) ? ToUtf8(Wide(computer)) : "") + "\\" +
      (GetUserNameW(user, &userSize) ? ToUtf8(Wide(user)) : "");
   /* The SID tells a user made again under the same name. */
   HANDLE token = NULL;
   if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return identity;
   }
   ScopedHandle owned(token);
   DWORD size = 0;
   // This first call is meant to fail: it has no buffer and only fills in the size that the second
   // call needs.
   GetTokenInformation(token, TokenUser, NULL, 0, &size);
   std::vector<BYTE> buffer(size);
   LPWSTR sid = NULL;
   // The SID lies inside buffer, and TOKEN_USER merely points at it, so buffer has to live until
   // the conversion to text is done.
   if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
       ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
      ScopedLocal text(sid);
      identity += " " + ToUtf8(Wide(sid));
   }
   return identity;
}

std::vector<std::string> MachineOptions()
{
   return {};
}

std::string UserName()
{
   return Environment(L"USERNAME");
}

std::string UserProfile()
{
   // The shell is asked first; the environment variable, which a parent process can set to
   // anything, is used only when the shell gives nothing.
   std::string profile = ShellFolder(CSIDL_PROFILE);
   return profile.empty() ? Environment(L"USERPROFILE") : profile;
}

bool HasDisplay()
{
   /* Wine passes the X display on in the environment; Windows always has one. */
   return DetectPlatform() != kWine || !Environment(L"DISPLAY").empty();
}

bool ApplyPlatformFacts(const MachineFacts &facts, PlatformBit platform, Journal *journal,
                        std::string *error)
{
   /* A real Windows keeps its provider order unless the scenario states it. */
   bool provider = facts.providerStated || platform != kWindows;
   // Under Wine this runs even when the scenario says nothing of the provider, so facts.provider
   // then decides whether it is registered.
   if (provider && !RegisterProvider(facts.provider, journal, error)) {
      return false;
   }
   // An unset product leaves the value as it is, while the word "none" deletes it. So "none"
   // cannot be written as a product.
   if (facts.product) {
      bool ok = *facts.product == "none" ? SaveAndRemove(journal, kPlatformKey, "Product", error)
                                         : SaveAndWrite(journal, kPlatformKey, "Product",
                                                        Text(REG_SZ, *facts.product), error);
      if (!ok) {
         return false;
      }
   }
   return !facts.defaultRoot ||
          SaveAndWrite(journal, kHelperKey, "DefaultRoot", Text(REG_SZ, *facts.defaultRoot), error);
}

// No value is taken as a fact here: the answer is false for every key, and neither the data nor
// the journal is touched.
bool SetAsFact(const RegKey &, const std::string &, const RegData *, Journal *)
{
   return false;
}

std::optional<std::string> ReadFact(const std::string &, const std::string &)
{
   return std::nullopt;
}

void WriteFact(const std::string &, const std::string &, const std::string &)
{
}

std::vector<std::pair<std::string, std::string>> WatchedFacts()
{
   return {};
}

std::optional<std::string> ReadMachineFile(const std::string &path)
{
   // All three sharing modes are granted, so a file that another process holds open for writing,
   // or is about to delete, can still be read if that process shares it too.
   ScopedHandle file(OrNull(CreateFileW(Literal(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)));
   // Nothing means the file could not be opened; an empty file gives an empty string instead.
   if (!file) {
      return std::nullopt;
   }
   return ReadAll(file.get());
}

bool WriteMachineFile(const std::string &path, const std::string &bytes, std::string *error)
{
   // For \\?\C:\a\b.txt the drive's backslash is at index 6, so a search from 7 first finds the
   // one after "a" and makes \\?\C:\a. Failures are ignored because a folder that exists already
   // fails too; one really missing shows when the file is created.
   Wide wide = Literal(path);
   /* The folders after the drive's (\\?\C:\), or the share's. */
   for (size_t end = wide.find(L'\\', 7); end != Wide::npos; end = wide.find(L'\\', end + 1)) {
      CreateDirectoryW(wide.substr(0, end).c_str(), NULL);
   }
   ScopedHandle file(OrNull(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, NULL)));
   if (!file) {
      *error = Code(path + ": the file cannot be made", GetLastError());
      return false;
   }
   DWORD written = 0;
   // A short write counts as failed. So do bytes of 4 GB or more: their size is cut to a DWORD for
   // the call but compared in full afterwards.
   if (!WriteFile(file.get(), bytes.data(), (DWORD)bytes.size(), &written, NULL) ||
       written != bytes.size()) {
      *error = Code(path + ": the file cannot be written", GetLastError());
      return false;
   }
   return true;
}

bool MachineFileExists(const std::string &path)
{
   return GetFileAttributesW(Literal(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file that is already gone, or whose folder is, counts as deleted, so the call can be repeated.
bool DeleteMachineFile(const std::string &path, std::string *error)
{
   if (DeleteFileW(Literal(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
       GetLastError() == ERROR_PATH_NOT_FOUND) {
      return true;
   }
   *error = Code(path + ": the file cannot be deleted", GetLastError());
   return false;
}

// RemoveDirectoryW refuses a folder that still holds something, so the caller may try any folder
// without losing files from it.
bool RemoveEmptyMachineFolder(const std::string &path)
{
   return RemoveDirectoryW(Literal(path).c_str()) != 0;
}

// Holds just the root and the wide subkey for the registry calls. It opens no key, so the
// destructor has nothing to close.
KeyAccess::KeyAccess(const RegKey &key) : root(key.root), subkey(ToWide(key.subkey))
{
}

KeyAccess::~KeyAccess()
{
}

bool DeleteKeyTree(const RegKey &key, std::string *error)
{
   // With an empty subkey RegDeleteTreeW would work on the root itself and clear everything below
   // it, so this test must come before any call.
   if (key.subkey.empty()) {
      *error = key.text() + ": a root is never deleted";
      return false;
   }
   KeyAccess at(key);
   LSTATUS status = RegDeleteTreeW(at.root, at.subkey.c_str());
   if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
      // The tree call may have taken the key itself along, or the key may not have existed. Not
      // found is therefore accepted from both calls as done.
      status = RegDeleteKeyW(at.root, at.subkey.c_str());
   }
   if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
      return true;
   }
   *error = Code(key.text() + " cannot be deleted", status);
   return false;
}

/* The job every host runs in: the system ends it, and the host with it, when
 * this process ends however it ends, so a host of a runner cut short never
 * writes over what the next start puts back. Null where no job can be made. */
static HANDLE HostJob()
{
   // The job is made once, at the first call, and its handle is deliberately left open: closing it
   // would end the hosts in it. The handle is not inheritable, so no child can keep the job alive
   // after this process.
   static HANDLE job = [] {
      HANDLE made = CreateJobObjectW(NULL, NULL);
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (made != NULL && !SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                                   sizeof limits)) {
         CloseHandle(made);
         made = NULL;
      }
      return made;
   }();
   return job;
}

// Returns true once the host has run to its end, whatever its exit code, which goes into
// result->status. On false, error is set and result is left alone. argv must have at least the
// program in it.
bool RunProcess(const std::vector<std::string> &argv,
                const std::vector<std::pair<std::string, std::string>> &env, ProcessResult *result,
                std::string *error)
{
   Wide commandLine;
   for (const std::string &arg : argv) {
      commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(ToWide(arg));
   }
   ScopedHandle out(CatchFile(L"kto"));
   ScopedHandle err(CatchFile(L"kte"));
   SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
   ScopedHandle in(OrNull(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, NULL)));
   if (!out || !err || !in) {
      *error = Code("the host's output cannot be caught", GetLastError());
      return false;
   }
   /* The child takes this process's environment with env set in it. */
   std::vector<std::pair<Wide, std::optional<std::string>>> before;
   for (const auto &variable : env) {
      Wide name = ToWide(variable.first);
      // The old values are read before they are replaced, so they can be put back right after the
      // start. Other threads would see the changed environment in between.
      std::string old = Environment(name.c_str());
      before.emplace_back(name, old.empty() ? std::nullopt : std::optional<std::string>(old));
      SetEnvironmentVariableW(name.c_str(), ToWide(variable.second).c_str());
   }
   STARTUPINFOW startup = {};
   startup.cb = sizeof startup;
   startup.dwFlags = STARTF_USESTDHANDLES;
   startup.hStdInput = in.get();
   startup.hStdOutput = out.get();
   startup.hStdError = err.get();
   PROCESS_INFORMATION process = {};
   // CreateProcessW may write into the command line, so it gets a writable copy with its own
   // terminator.
   std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
   line.push_back(0);
   // The host starts suspended so that it is in the job before its first instruction runs;
   // otherwise a process it started early could end up outside the job.
   BOOL started = CreateProcessW(NULL, line.data(), NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL,
                                 &startup, &process);
   // The code is taken at once, as the calls that restore the environment can replace it.
   DWORD startError = GetLastError();
   for (const auto &variable : before) {
      SetEnvironmentVariableW(variable.first.c_str(),
                              variable.second ? ToWide(*variable.second).c_str() : NULL);
   }
   if (!started) {
      *error = Code(argv[0] + " cannot be started", startError);
      return false;
   }
   ScopedHandle processHandle(process.hProcess);
   ScopedHandle threadHandle(process.hThread);
   /* A host that cannot join the job (Windows 7 in a job of its own) still
    * runs; only its end with the runner is not assured. */
   if (HostJob() != NULL) {
      AssignProcessToJobObject(HostJob(), process.hProcess);
   }
   ResumeThread(process.hThread);
   /* The host bounds its own waits; this bounds a host that hangs. */
   if (WaitForSingleObject(process.hProcess, 300000) != WAIT_OBJECT_0) {
      // TerminateProcess only asks for the end, so a second wait of up to 10 s gives the process
      // time to go and let go of its files.
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 10000);
      *error = argv[0] + " did not finish within 300 s";
      return false;
   }
   DWORD status = 0;
   GetExitCodeProcess(process.hProcess, &status);
   result->status = (int)status;
   // The files are read after the host has ended, so its output is complete, and files cannot fill
   // up and block the host as a pipe could.
   result->output = ReadAll(out.get());
   result->errors = ReadAll(err.get());
   return true;
}

bool CopyOwnFile(const std::string &from, const std::string &to, std::string *error)
{
   // FALSE lets the copy replace a file already at the target.
   if (!CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE)) {
      *error = Code(from + " cannot be copied to " + to, GetLastError());
      return false;
   }
   return true;
}

bool FlushToDisk(FILE *file)
{
   // fflush hands the C library's buffer to the system and _commit sends the system's to the disk.
   // In the other order the last buffered bytes would miss the commit.
   return fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

// The return value tells whether the export exists, not whether the folder was set; that is in
// result, which stays unchanged when there is no export.
bool SetFolderPathByName(int csidl, const std::string &path, HRESULT *result)
{
   typedef HRESULT(WINAPI * SetFolderPath)(int, HANDLE, DWORD, LPCWSTR);
   HMODULE shell = LoadLibraryW(L"shell32.dll");
   FARPROC found = shell != NULL ? GetProcAddress(shell, "SHSetFolderPathW") : NULL;
   if (found != NULL) {
      /* The documented signature of the export found by its documented name. */
      SetFolderPath call = reinterpret_cast<SetFolderPath>(reinterpret_cast<void *>(found));
      *result = call(csidl, NULL, 0, ToWide(path).c_str());
   }
   if (shell != NULL) {
      FreeLibrary(shell);
   }
   return found != NULL;
}

std::string ProbeSetFolderPathExport()
{
   HMODULE shell = LoadLibraryW(L"shell32.dll");
   if (shell == NULL) {
      return Code("shell32 cannot be loaded", GetLastError());
   }
   FARPROC named = GetProcAddress(shell, "SHSetFolderPathW");
   FARPROC ordinal = GetProcAddress(shell, MAKEINTRESOURCEA(232));
   std::string out = named != NULL ? "shell32 exports SHSetFolderPathW by name"
                                   : "shell32 does not export SHSetFolderPathW by name";
   // A missing ordinal is tested first, so that two null addresses are not reported as the same
   // function.
   out += ordinal == NULL    ? "; it has no ordinal 232"
          : ordinal == named ? "; its ordinal 232 is the same function"
                             : "; its ordinal 232 is another function";
   FreeLibrary(shell);
   return out;
}

bool TakeRunLock(const std::string &, const std::string &, std::string *reason)
{
   /* One name for every session and user: a runner of another user holds a
    * mutex this one may not open. The handle is kept to the process's end. */
   HANDLE mutex = CreateMutexW(NULL, TRUE, L"Global\\tesselUsabilityCheck");
   // The code must be read straight after the call: CreateMutexW succeeds on an existing mutex
   // too, and only ERROR_ALREADY_EXISTS tells that another runner made it.
   DWORD code = GetLastError();
   if (mutex != NULL && code != ERROR_ALREADY_EXISTS) {
      return true;
   }
   if (mutex != NULL) {
      // Keeping this handle would hold the other runner's mutex in existence after that runner has
      // ended, and block later starts.
      CloseHandle(mutex);
   }
   *reason = code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED
                ? std::string("another tesselUsabilityCheck runs on this machine")
                : Code("the run lock Global\\tesselUsabilityCheck cannot be taken", code);
   return false;
}

bool TakeLeftoverMachine(const std::string &, std::string *)
{
   return true;
}

// Refuses LocalSystem first and session 0 second, so a service running as LocalSystem gets the
// first reason. A check whose calls fail does not refuse the run.
bool SafeToRunHere(std::string *reason)
{
   HANDLE token = NULL;
   if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      ScopedHandle owned(token);
      std::vector<BYTE> buffer(512);
      DWORD size = 0;
      BYTE system[SECURITY_MAX_SID_SIZE];
      DWORD systemSize = sizeof system;
      if (GetTokenInformation(token, TokenUser, buffer.data(), (DWORD)buffer.size(), &size) &&
          CreateWellKnownSid(WinLocalSystemSid, NULL, system, &systemSize) &&
          EqualSid(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, system)) {
         *reason = "it runs as LocalSystem, as a service does; run it as the logged-on user";
         return false;
      }
   }
   // The start value 1 stands for an ordinary session. Wine is left out of this test, so its
   // session number does not matter.
   DWORD session = 1;
   if (DetectPlatform() == kWindows && ProcessIdToSessionId(GetCurrentProcessId(), &session) &&
       session == 0) {
      *reason = "it runs in session 0, where services run; run it as the logged-on user";
      return false;
   }
   return true;
}

}  // namespace kit
