/*
 * The agent host's command line:
 *   agent-host [--plugin FILE] [--machine DIR] [--log FILE] --container NAME STEP...
 * and, for long runs, [--steps-file FILE] [--repeat N] [--rss-report AFTER],
 * and for tests [--preload FILE] (Linux also [--fail-call N]).
 */
#ifndef AGENTHOST_HOSTCOMMANDLINE_H
#define AGENTHOST_HOSTCOMMANDLINE_H

#include <string>
#include <vector>

enum class StepKind { Capabilities, Option, Rpc };

/* One step: "capabilities", "option NAME VALUE" or "rpc COMMAND ARGS". */
struct Step {
   StepKind kind = StepKind::Capabilities;
   std::string first;  /* option name or RPC command */
   std::string second; /* option value or RPC argument bytes */
};

struct HostOptions {
   std::string plugin;  /* empty: the plug-in next to the host */
   std::string preload; /* empty: none; else a library loaded before the plug-in */
   std::string machine; /* Linux only; empty: a fresh machine, discarded after */
   std::string log;     /* empty: log lines are discarded */
   std::string container;
   bool comInitialized = false; /* the host initialises COM before loading */
   bool noRpcChannel = false;   /* the context gets no RPC channel */
   std::vector<Step> steps;     /* the command line's, then the steps file's */
   unsigned long repeat = 1;    /* the whole list of steps runs this many times */
   /* 0: no report; else resident memory after that many steps and at the end,
    * and what the machine still has open at the end, on standard error. */
   unsigned long rssReportAfter = 0;
   /* Linux; 0: none. The n-th counted stand-in Windows call made after the
    * plug-in's idle initialisation fails the way Windows fails it. */
   unsigned long failCall = 0;
   /* After the steps, print whether a window message sent from another
    * thread was answered by the main loop. */
   bool checkMessagePump = false;
   /* The main loop dispatches no window messages. */
   bool noMessagePump = false;
   /* After the steps the plug-in is unloaded, its prompt cancelled, and
    * whether its module is still loaded printed before and after its threads
    * are waited for. */
   bool unload = false;
};

/* Parses the words (UTF-8, the program name first). On a usage error answers
 * false and sets error to the whole text for standard error: the message and
 * the usage. */
bool ParseCommandLine(const std::vector<std::string> &words, HostOptions *options,
                      std::string *error);

#endif
