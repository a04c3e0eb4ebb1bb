/*
 * The conformance runner run as a program, for its tests: scenarios written
 * by each test into a folder of its own, the runner started on them over the
 * stand-in with the real agent host and plug-in, and the machine read back as
 * text to compare before and after; KitRestore adds a scenario that changes
 * everything the runner saves.
 */
#ifndef TESTS_CONFORMANCEKIT_KITRUNNERFIXTURE_H
#define TESTS_CONFORMANCEKIT_KITRUNNERFIXTURE_H

#include "kitPlatform.h"

#include "win32StandIn/standIn.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kitTest {

const char kPlaces[] =
   "ROOT = \\\\tessel-host\\Shared Folders\n"
   "PLUGIN = HKCU\\Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability\n"
   "USF = HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders\n"
   "LINK = Ostrel Shared Folders.lnk\n"
   "SERVICE = HKU\\.DEFAULT\\Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability\n";
const char kDepartures[] = "departure shared-hive on wine\n"
                           "    Wine runs both containers as one user.\n";

/* The link made in the service container, as every case below begins. */
const char kLinkRun[] = "about | the shortcut is made\n"
                        "run | otsvc | option | linkRootTesselShare | 1\n";

struct Output {
   int status = -1;
   std::string out;
   std::string err;
   std::vector<std::string> lines() const
   {
      std::vector<std::string> result;
      gchar **parts = g_strsplit(out.c_str(), "\n", -1);
      for (gchar **part = parts; *part != NULL; part++) {
         if (**part != '\0') {
            result.push_back(*part);
         }
      }
      g_strfreev(parts);
      return result;
   }
   /* The lines after the list of touched places a real machine prints first. */
   std::vector<std::string> results() const
   {
      std::vector<std::string> all = lines();
      if (!all.empty() && g_str_has_prefix(all[0].c_str(), "tesselUsabilityCheck: on ")) {
         all.erase(all.begin());
         while (!all.empty() && g_str_has_prefix(all[0].c_str(), "  ")) {
            all.erase(all.begin());
         }
      }
      return all;
   }
};

class KitRunner : public ::testing::Test {
protected:
   void SetUp() override
   {
      gchar *made = g_dir_make_tmp("kitRunnerTest-XXXXXX", NULL);
      ASSERT_NE(made, nullptr);
      dir_ = made;
      g_free(made);
      ASSERT_EQ(g_mkdir(scenarios().c_str(), 0700), 0);
      write("places", kPlaces);
      write("departures", kDepartures);
   }

   void TearDown() override
   {
      gchar *argv[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"),
                       const_cast<gchar *>(dir_.c_str()), NULL};
      g_spawn_sync(NULL, argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
   }

   std::string scenarios() const { return dir_ + "/scenarios"; }
   std::string machine() const { return dir_ + "/machine"; }

   void write(const std::string &name, const std::string &text)
   {
      ASSERT_TRUE(g_file_set_contents((dir_ + "/" + name).c_str(), text.c_str(), -1, NULL));
   }
   void scenario(const std::string &name, const std::string &text)
   {
      write("scenarios/" + name + ".scenario", text);
   }

   Output run(std::vector<std::string> options,
              std::vector<std::pair<std::string, std::string>> env = {})
   {
      std::vector<std::string> argv = {TESSEL_KIT_PATH, "--scenarios", scenarios(), "--host",
                                       AGENT_HOST_PATH,  "--work",      dir_ + "/work"};
      argv.insert(argv.end(), options.begin(), options.end());
      kit::ProcessResult result;
      std::string error;
      EXPECT_TRUE(kit::RunProcess(argv, env, &result, &error)) << error;
      return Output{result.status, result.output, result.errors};
   }

   std::string dir_;
};

/* The files below dir (their paths and contents), in name order. */
inline void DriveText(const std::string &dir, const std::string &below, std::string *out)
{
   GDir *handle = g_dir_open(dir.c_str(), 0, NULL);
   if (handle == NULL) {
      return;
   }
   std::vector<std::string> names;
   while (const gchar *name = g_dir_read_name(handle)) {
      names.push_back(name);
   }
   g_dir_close(handle);
   std::sort(names.begin(), names.end());
   for (const std::string &name : names) {
      std::string path = dir + "/" + name;
      gchar *contents = NULL;
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
         *out += below + name + "/\n";
         DriveText(path, below + name + "/", out);
      } else if (g_file_get_contents(path.c_str(), &contents, NULL, NULL)) {
         *out += below + name + ": " + contents + "\n";
         g_free(contents);
      }
   }
}

/* The machine kept in dir as text: each key with its values in name order
 * (the order Windows lists values in is no part of what is put back), the
 * facts, and drive C's files. */
inline std::string MachineText(const std::string &dir)
{
   gchar *raw = NULL;
   gsize length = 0;
   EXPECT_TRUE(g_file_get_contents((dir + "/registry.reg").c_str(), &raw, &length, NULL));
   gchar *text = g_convert(raw + 2, (gssize)length - 2, "UTF-8", "UTF-16LE", NULL, NULL, NULL);
   g_free(raw);
   std::map<std::string, std::vector<std::string>> keys;
   std::vector<std::string> *values = nullptr;
   gchar **lines = g_strsplit(text ? text : "", "\r\n", -1);
   g_free(text);
   std::string value;
   for (gchar **line = lines; *line != NULL; line++) {
      std::string l = *line;
      if (!l.empty() && l[0] == '[') {
         values = &keys[l];
      } else if (values != nullptr && !l.empty()) {
         value += l;
         if (l.back() == '\\') {
            continue;
         }
         values->push_back(value);
         value.clear();
      }
   }
   g_strfreev(lines);
   std::string out;
   for (auto &key : keys) {
      std::sort(key.second.begin(), key.second.end());
      out += key.first + "\n";
      for (const std::string &v : key.second) {
         out += "  " + v + "\n";
      }
   }
   gchar *facts = NULL;
   if (g_file_get_contents((dir + "/machine.ini").c_str(), &facts, NULL, NULL)) {
      out += facts;
      g_free(facts);
   }
   DriveText(dir + "/drive_c", "C:/", &out);
   return out;
}

/* Changes of every kind the runner saves and the plug-in's own writes. */
const char kChanges[] =
   "about | everything a scenario may change\n"
   "machine | display | no\n"
   "machine | default root | \\\\tessel-host\\Other Folders\n"
   "set | ${USF} | Desktop | REG_EXPAND_SZ | C:\\Elsewhere\n"
   "set | HKCU\\Software\\Kit\\Deep\\Er | v | REG_MULTI_SZ | a | b\n"
   "delete key | HKCU\\Software\\Kept\n"
   "delete value | ${USF} | Personal\n"
   "file | C:\\Users\\user\\Kit\\note.txt | a note\n"
   "delete file | C:\\Users\\user\\kept.txt\n"
   "set | HKCU\\Network\\Q | RemotePath | REG_SZ | \\\\user-nas\\Q\n"
   "run | otusr | option | mapRootTesselShare | 1\n"
   "prints | option mapRootTesselShare=1: handled\n"
   "run | otusr | rpc | tesselusability.redirectshell | documents 1 5 Media\n"
   "prints | rpc tesselusability.redirectshell: ok \"\"\n"
   "value | ${USF} | Personal | REG_EXPAND_SZ | \\\\tessel-host\\Other Folders\\Media\n"
   "run | otsvc | option | linkRootTesselShare | 1\n"
   "prints | option linkRootTesselShare=1: handled\n";

class KitRestore : public KitRunner {
protected:
   void SetUp() override
   {
      KitRunner::SetUp();
      /* A machine with things of the user's that the scenario deletes. */
      standin::MachineError error;
      ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
      standin::regSetString(HKEY_CURRENT_USER, "Software\\Kept\\Below", "mine", "yes");
      standin::driveWriteFile("C:\\Users\\user\\kept.txt", "the user's");
      ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
      scenario("changes", kChanges);
   }
};

}  // namespace kitTest

#endif
