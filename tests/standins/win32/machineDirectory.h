/*
 * What the machine file tests need of a machine directory: writing a file as a
 * person or a crash would leave it, and every entry below a directory, to see
 * that a refused load changed nothing on disk.
 */
#ifndef TESSEL_TESTS_MACHINEDIRECTORY_H
#define TESSEL_TESTS_MACHINEDIRECTORY_H

#include "win32StandIn/standIn.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdio>
#include <map>
#include <string>

/* Plain stdio: GLib's atomic write syncs every file, which makes the cut sweep
 * slow for nothing (and 2.74's in-place mode does not truncate). */
inline void writeBytes(const std::string &path, const std::string &bytes)
{
   FILE *f = std::fopen(path.c_str(), "wb");
   ASSERT_NE(f, nullptr) << path;
   size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
   EXPECT_EQ(std::fclose(f), 0) << path;
   EXPECT_EQ(written, bytes.size()) << path;
}

/* A UTF-16LE file with its byte-order mark, units as given (NULs and lone
 * surrogates included). */
inline std::string utf16Bytes(const std::u16string &units)
{
   std::string bytes = "\xFF\xFE";
   for (char16_t unit : units) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
   }
   return bytes;
}

inline void addEntries(const std::string &root, const std::string &below,
                       std::map<std::string, std::string> *entries)
{
   GDir *d = g_dir_open((root + below).c_str(), 0, nullptr);
   if (d == nullptr) {
      return;
   }
   const gchar *name;
   while ((name = g_dir_read_name(d)) != nullptr) {
      std::string path = below + "/" + name;
      if (g_file_test((root + path).c_str(), G_FILE_TEST_IS_DIR)) {
         (*entries)[path + "/"] = "";
         addEntries(root, path, entries);
         continue;
      }
      gchar *contents = nullptr;
      gsize length = 0;
      (*entries)[path] = g_file_get_contents((root + path).c_str(), &contents, &length, nullptr)
                            ? std::string(contents, length)
                            : "<unreadable>";
      g_free(contents);
   }
   g_dir_close(d);
}

/* Every file under root with its bytes and every folder (with a trailing "/"),
 * by path below root ("/drive_c/", "/registry.reg", ...). */
inline std::map<std::string, std::string> snapshot(const std::string &root)
{
   std::map<std::string, std::string> entries;
   addEntries(root, "", &entries);
   return entries;
}

/* A damaged file, and what its refusal says. */
struct DamagedFile {
   const char *name;
   std::string bytes;
   int line;
   const char *says; /* part of the message */
};

inline void PrintTo(const DamagedFile &c, std::ostream *out) { *out << c.name; }

inline std::string nameOf(const ::testing::TestParamInfo<DamagedFile> &info)
{
   return info.param.name;
}

/* Writes c's bytes as the file fileName of machine and expects loading machine
 * to refuse them as c says, changing nothing on disk and keeping the machine
 * loaded before. */
inline void expectRefused(const std::string &machine, const std::string &fileName,
                          const DamagedFile &c)
{
   writeBytes(machine + "/" + fileName, c.bytes);
   const std::map<std::string, std::string> before = snapshot(machine);
   const std::string loaded = standin::machineDir();
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "Before", "kept");

   standin::MachineError error;
   EXPECT_FALSE(standin::loadMachine(machine, &error));
   EXPECT_EQ(error.file, machine + "/" + fileName);
   EXPECT_EQ(error.line, c.line) << error.message;
   EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;

   EXPECT_EQ(snapshot(machine), before);
   EXPECT_EQ(standin::machineDir(), loaded);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "Before"), "kept");
}

#endif
