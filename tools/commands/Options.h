// korvane-sim's command-line options, each declared once in one table with
// the commands it applies to, its value and its help: parsing, the usage
// lines, the options part of --help, the messages and the checks of which
// command takes which option all come from that table.
#pragma once

#include <string>
#include <vector>

namespace korvane {

// What the command line asked for.
struct Parsed {
  std::string Command;
  std::string BoardPath;
  std::string BoardPathB;  // diff: the second board
  bool HasBoard = false;
  bool Json = false, Trace = false, Help = false, Version = false;
  std::vector<std::string> TraceHooks;  // --trace=HOOK,...: only these hooks
  unsigned Boots = 0;
  std::string Output;
  std::string Timeline;  // run: the timeline picture's file
  std::string Phase;     // run, diff: pre-memory, driver or all
  std::vector<std::string> Hooks;  // run, diff: the hooks to run
  std::vector<std::string> Vary;  // sweep: FIELD=VALUES
  std::string Engine = "host", PeiImage, DxeImage;
};

// The command line, checked; InputError naming the option and what was
// expected when it is not good.
Parsed ParseArgs(const std::vector<std::string> &Args);

// The usage lines of --help, one per command.
std::string UsageLines();
// The options part of --help ("Options:" and "ENGINE" sections); Between
// goes after the general options, ahead of the engine options.
std::string OptionsHelp(const std::string &Between);
// Every option, as the unknown-option message lists them.
std::string OptionsList();

}  // namespace korvane
