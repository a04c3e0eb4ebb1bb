/*
 * Where the log lines of the plug-in and its libraries go: one file, every
 * line of every domain and level exactly as formatted, in the order written.
 */
#ifndef AGENTHOST_HOSTLOGSINK_H
#define AGENTHOST_HOSTLOGSINK_H

#include <string>

/* Sends every log line to path (created or emptied), or with an empty path
 * discards them. False with the reason when the file cannot be opened. */
bool InstallLogSink(const std::string &path, std::string *error);

/* Closes the file; later lines are discarded. False with the reason when a
 * line could not be written or the file not be closed. */
bool CloseLogSink(std::string *error);

#endif
