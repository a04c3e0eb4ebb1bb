/*
 * Each way a user's folder location or drive letter was once lost, as a
 * short script of agent-host and machine-edit lines on a machine directory,
 * asserting the reply lines and the registry values the user would find.
 */
#include "machineFixture.h"
#include "programRun.h"
#include "windowsFacts.h"

#include "win32StandIn/standIn.h"

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Value {
   std::string key; /* below HKEY_CURRENT_USER */
   std::string name;
   std::optional<std::string> text;
};

struct Case {
   const char *name;
   std::string script; /* bash; $M is the machine directory, $R the redirect command */
   std::vector<std::string> lastLines; /* the last lines the script printed */
   std::vector<Value> after;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

const std::string kFolders = winfacts::kUserShellFolders;
const std::string kBackup = winfacts::kBackupKey;
const std::string kTarget = winfacts::kTargetKey;
const std::string kPlugin = winfacts::kPluginKey;
const std::string kHome = "%USERPROFILE%\\Desktop";
const std::string kMedia = std::string(winfacts::kDefaultRoot) + "\\Media";
/* A share the plug-in never sets: the user's own choice. */
const std::string kPrivate = std::string(winfacts::kDefaultRoot) + "\\Private";
const char kOk[] = "rpc tesselusability.redirectshell: ok \"\"";

/* Lines every case uses, in the words a user would type. */
const std::string kUser = "U='HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                          "Explorer\\User Shell Folders'\n"
                          "P='HKEY_CURRENT_USER\\Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel "
                          "Usability'\n"
                          "host() { agent-host --machine \"$M\" \"$@\"; }\n"
                          "redirect() { host --container otusr rpc $R \"desktop 1 ${#1} $1\"; }\n"
                          "restore() { host --container otusr rpc $R 'desktop 0'; }\n"
                          "map() { host --container otusr option mapRootTesselShare \"$1\"; }\n";

std::vector<Case> Cases()
{
   return {
      /* The user's own Desktop is in the share the host asks for. Whatever
       * call of that redirect fails, the location is backed up by the next
       * redirect elsewhere and comes back with the restore. */
      {"AFailedCallInARedirectIntoTheFoldersOwnLocation",
       "machine-edit \"$M\" reg-set \"$U\" Desktop expand_sz '" + kMedia +
          "'\n"
          "for n in $(seq 1 40); do\n"
          "  rm -rf \"$M.$n\"; cp -r \"$M\" \"$M.$n\"\n"
          "  agent-host --machine \"$M.$n\" --fail-call $n --container otusr rpc $R "
          "'desktop 1 5 Media' >/dev/null\n"
          "  agent-host --machine \"$M.$n\" --container otusr rpc $R 'desktop 1 5 Films' "
          ">/dev/null\n"
          "  agent-host --machine \"$M.$n\" --container otusr rpc $R 'desktop 0' >/dev/null\n"
          "  now=$(machine-edit \"$M.$n\" reg-get \"$U\" Desktop)\n"
          "  [ \"$now\" = '" +
          kMedia +
          "' ] || { echo \"call $n failing: Desktop at $now\" >&2; exit 1; }\n"
          "done\n"
          "redirect Films\nrestore\n",
       {kOk, kOk},
       {{kFolders, "Desktop", kMedia}, {kBackup, "Desktop", std::nullopt},
        {kTarget, "Desktop", std::nullopt}}},
      /* A shares root holding an environment reference: the folder reads back
       * expanded and is still where the plug-in put it. */
      {"ASharesRootWithAnEnvironmentReference",
       "machine-edit \"$M\" fact shares default-root '\\\\tessel-host\\Shared %USERNAME%'\n"
       "machine-edit \"$M\" fact network reachable '\\\\tessel-host\\Shared %USERNAME%'\n"
       "redirect Media\nredirect Media\nredirect Films\nrestore\n",
       {kOk, kOk, kOk, kOk},
       {{kFolders, "Desktop", kHome}, {kBackup, "Desktop", std::nullopt},
        {kTarget, "Desktop", std::nullopt}}},
      /* State from before the record (a backup, no record) under a remembered
       * root that holds an environment reference, the folder stored with the
       * reference and read back expanded: it is in the shares, and comes back. */
      {"OldStateUnderARootWithAnEnvironmentReference",
       "machine-edit \"$M\" reg-set \"$P\\MRU RootShare\" '' sz '\\\\tessel-host\\Old %USERNAME%'\n"
       "machine-edit \"$M\" reg-set \"$U\" Desktop expand_sz "
       "'\\\\tessel-host\\Old %USERNAME%\\Media'\n"
       "machine-edit \"$M\" reg-set \"$P\\Shell Folder Backup\" Desktop expand_sz "
       "'%USERPROFILE%\\Desktop'\n"
       "restore\n",
       {kOk},
       {{kFolders, "Desktop", kHome}, {kBackup, "Desktop", std::nullopt}}},
      /* The same, stored expanded (the default machine's user is "user"). */
      {"OldStateStoredExpandedUnderARootWithAnEnvironmentReference",
       "machine-edit \"$M\" reg-set \"$P\\MRU RootShare\" '' sz '\\\\tessel-host\\Old %USERNAME%'\n"
       "machine-edit \"$M\" reg-set \"$U\" Desktop expand_sz "
       "'\\\\tessel-host\\Old user\\Media'\n"
       "machine-edit \"$M\" reg-set \"$P\\Shell Folder Backup\" Desktop expand_sz "
       "'%USERPROFILE%\\Desktop'\n"
       "restore\n",
       {kOk},
       {{kFolders, "Desktop", kHome}, {kBackup, "Desktop", std::nullopt}}},
      /* An empty folder value names no location that a backup could hold:
       * the folder is not moved, and nothing is written for it. */
      {"AnEmptyFolderValue",
       "machine-edit \"$M\" reg-set \"$U\" Desktop expand_sz ''\n"
       "redirect Media\nrestore\n",
       {kOk, kOk},
       {{kFolders, "Desktop", ""}, {kBackup, "Desktop", std::nullopt},
        {kTarget, "Desktop", std::nullopt}}},
      /* State from before the record with the folder on another share whose
       * name merely begins with the root's: not in the shares, so the user's
       * own location stays and the stale backup goes. */
      {"OldStateOnAShareWhoseNameBeginsWithTheRoots",
       "machine-edit \"$M\" reg-set \"$U\" Desktop expand_sz "
       "'\\\\tessel-host\\Shared Folders2\\Media'\n"
       "machine-edit \"$M\" reg-set \"$P\\Shell Folder Backup\" Desktop expand_sz 'D:\\Old'\n"
       "restore\n",
       {kOk},
       {{kFolders, "Desktop", "\\\\tessel-host\\Shared Folders2\\Media"},
        {kBackup, "Desktop", std::nullopt}}},
      /* A redirect that died after its backup and pending location, then one
       * in which any call fails: it may not leave the backup without a
       * record, or a later move of the user's into a share would be taken for
       * the plug-in's and restored away. */
      {"AFailedRedirectAfterOneThatDied",
       "machine-edit \"$M\" reg-set \"$P\\Shell Folder Backup\" Desktop expand_sz "
       "'%USERPROFILE%\\Desktop'\n"
       "machine-edit \"$M\" reg-set \"$P\\Shell Folder Pending\" Desktop sz '" +
          kMedia +
          "'\n"
          "machine-edit \"$M\" fact network reachable ''\n"
          "for n in $(seq 1 40); do\n"
          "  rm -rf \"$M.$n\"; cp -r \"$M\" \"$M.$n\"\n"
          "  agent-host --machine \"$M.$n\" --fail-call $n --container otusr rpc $R "
          "'desktop 1 5 Media' >/dev/null\n"
          "  now=$(machine-edit \"$M.$n\" reg-get \"$U\" Desktop)\n"
          "  [ \"$now\" = '%USERPROFILE%\\Desktop' ] || continue\n"
          "  machine-edit \"$M.$n\" reg-set \"$U\" Desktop expand_sz '" +
          kPrivate +
          "'\n"
          "  agent-host --machine \"$M.$n\" --container otusr rpc $R 'desktop 0' >/dev/null\n"
          "  now=$(machine-edit \"$M.$n\" reg-get \"$U\" Desktop)\n"
          "  [ \"$now\" = '" +
          kPrivate +
          "' ] || { echo \"call $n failing: Desktop at $now\" >&2; exit 1; }\n"
          "done\n"
          "restore\n",
       {kOk},
       {{kFolders, "Desktop", kHome}, {kBackup, "Desktop", std::nullopt}}},
      /* The same place spelled otherwise is where the plug-in put it. */
      {"TheSamePlaceSpelledDifferently",
       "redirect Media\n"
       "machine-edit \"$M\" reg-set \"$U\" Desktop expand_sz "
       "'//TESSEL-HOST/shared folders/media/'\n"
       "restore\n",
       {kOk, kOk},
       {{kFolders, "Desktop", kHome}, {kBackup, "Desktop", std::nullopt},
        {kTarget, "Desktop", std::nullopt}}},
      /* A record of the wrong type is none: the roots decide, as for state
       * from before the record, and the folder comes back. */
      {"ARecordOfTheWrongType",
       "redirect Media\n"
       "machine-edit \"$M\" reg-set \"$P\\Shell Folder Target\" Desktop dword 7\n"
       "restore\nredirect Films\nrestore\n",
       {kOk, kOk, kOk, kOk},
       {{kFolders, "Desktop", kHome}, {kBackup, "Desktop", std::nullopt},
        {kTarget, "Desktop", std::nullopt}}},
      {"ARecordedDriveRootOfTheWrongType",
       "map 1\nmachine-edit \"$M\" reg-set \"$P\" mappedDriveRoot dword 7\nmap 1\nmap 0\n",
       {"option mapRootTesselShare=1: handled", "option mapRootTesselShare=1: handled",
        "option mapRootTesselShare=0: handled"},
       {{"Network\\Z", "RemotePath", std::nullopt}, {"Network\\X", "RemotePath", std::nullopt},
        {kPlugin, "mappedDriveLetter", std::nullopt}}},
      /* The plug-in's connection given back spelled otherwise (a provider
       * may keep its own case) is still its own: unmap cancels it, and a map
       * takes no second letter beside it. */
      {"TheLettersConnectionSpelledOtherwise",
       "map 1\n"
       "machine-edit \"$M\" reg-set 'HKEY_CURRENT_USER\\Network\\Z' RemotePath sz "
       "'\\\\TESSEL-HOST\\Shared Folders'\n"
       "map 1\nmap 0\n",
       {"option mapRootTesselShare=1: handled", "option mapRootTesselShare=1: handled",
        "option mapRootTesselShare=0: handled"},
       {{"Network\\Z", "RemotePath", std::nullopt}, {"Network\\Y", "RemotePath", std::nullopt},
        {kPlugin, "mappedDriveLetter", std::nullopt}}},
      {"TheLettersRecordedRootSpelledOtherwise",
       "map 1\n"
       "machine-edit \"$M\" reg-set \"$P\" mappedDriveRoot sz '\\\\TESSEL-HOST\\shared folders'\n"
       "map 1\nmap 0\n",
       {"option mapRootTesselShare=1: handled", "option mapRootTesselShare=1: handled",
        "option mapRootTesselShare=0: handled"},
       {{"Network\\Z", "RemotePath", std::nullopt}, {"Network\\Y", "RemotePath", std::nullopt},
        {kPlugin, "mappedDriveLetter", std::nullopt}}},
      /* A root the plug-in can map, it can unmap. */
      {"ARootLongerThanMaxPath",
       "root='\\\\tessel-host\\" + std::string(300, 's') +
          "'\n"
          "machine-edit \"$M\" fact shares default-root \"$root\"\n"
          "machine-edit \"$M\" fact network reachable \"$root\"\n"
          "map 1\nmap 0\n",
       {"option mapRootTesselShare=1: handled", "option mapRootTesselShare=0: handled"},
       {{"Network\\Z", "RemotePath", std::nullopt}, {kPlugin, "mappedDriveLetter", std::nullopt}}},
   };
}

std::vector<std::string> LastLines(const std::string &out, size_t count)
{
   std::vector<std::string> lines;
   gchar **split = g_strsplit(out.c_str(), "\n", -1);
   for (gchar **line = split; *line != nullptr; line++) {
      if (**line != '\0') {
         lines.emplace_back(*line);
      }
   }
   g_strfreev(split);
   if (lines.size() > count) {
      lines.erase(lines.begin(), lines.end() - long(count));
   }
   return lines;
}

class LostLocationTest : public MachineTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LostLocationTest, TheUserKeepsTheirLocation)
{
   const Case &c = GetParam();
   std::string machine = dir + "/machine";
   std::string script = "set -e\nM='" + machine + "'\nR=" + winfacts::kRedirectCommand + "\n" +
                        kUser + c.script;
   gchar **env = g_environ_setenv(g_get_environ(), "PATH",
                                  (std::string(TESSEL_BIN_DIR) + ":" + g_getenv("PATH")).c_str(),
                                  TRUE);
   ProgramRun run = RunAndWait({"/bin/bash", "-c", script}, env);
   g_strfreev(env);
   ASSERT_EQ(run.exitCode, 0) << run.err << "\n" << script;
   EXPECT_EQ(LastLines(run.out, c.lastLines.size()), c.lastLines) << script;

   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine, &error)) << error.message;
   for (const Value &value : c.after) {
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, value.key, value.name), value.text)
         << value.key << " " << value.name << "\n"
         << script;
   }
}

INSTANTIATE_TEST_SUITE_P(Replayed, LostLocationTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                            return std::string(info.param.name);
                         });

}  // namespace
