/*
 * Running a program from a test and waiting for it to end, with what it
 * printed and how it ended.
 */
#ifndef TESSEL_TESTS_PROGRAMRUN_H
#define TESSEL_TESTS_PROGRAMRUN_H

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

struct ProgramRun {
   int exitCode = -1; /* 128 + the signal for a program killed by one */
   std::string out;
   std::string err;
};

/* Runs argv (argv[0] the program's path) in environment envp (null: this
 * process's) and working directory workingDir (null: this process's). A
 * program that cannot be started fails the test and comes back with exit code
 * -1 and no output. */
inline ProgramRun RunAndWait(const std::vector<std::string> &argv, gchar **envp = nullptr,
                             const char *workingDir = nullptr)
{
   std::vector<gchar *> args;
   for (const std::string &word : argv) {
      args.push_back(const_cast<gchar *>(word.c_str()));
   }
   args.push_back(nullptr);
   ProgramRun run;
   gchar *out = nullptr;
   gchar *err = nullptr;
   gint status = 0;
   GError *error = nullptr;
   if (g_spawn_sync(workingDir, args.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &status, &error)) {
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      run.out = out;
      run.err = err;
   } else {
      ADD_FAILURE() << "cannot run " << argv.front() << ": " << error->message;
      g_error_free(error);
   }
   g_free(out);
   g_free(err);
   return run;
}

#endif
