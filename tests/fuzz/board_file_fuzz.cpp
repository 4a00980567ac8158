// The korvane-sim board-file loader: arbitrary bytes and mutations of the
// example boards (with a dictionary of the format's field names) run as
// "korvane-sim run FILE". Every input either loads and boots (exit status
// 0, or 3 after the pre-memory entry's deliberate stop; a report, no
// message) or is refused (exit status 2 and one message
// line naming the file); anything else is a finding.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

#include "commands/Cli.h"
#include "FuzzBoard.h"

namespace {
std::string gPath;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::SetUpFuzzing(fuzz::BOARD_FILE_STEP_LIMIT);
  char Name[] = "/tmp/korvane-fuzz-board-XXXXXX";
  int Fd = mkstemp(Name);
  if (Fd < 0) {
    std::perror("korvane fuzz: temporary board file");
    std::exit(1);
  }
  close(Fd);
  gPath = Name;
  std::atexit([] { unlink(gPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FILE *F = std::fopen(gPath.c_str(), "wb");
  fuzz::Require(F != nullptr, "the temporary board file cannot be written");
  fuzz::Require(std::fwrite(Data, 1, Size, F) == Size, "the temporary board file cannot be written");
  std::fclose(F);

  std::ostringstream Out, Err;
  int Code = korvane::RunCli({"run", gPath}, Out, Err);
  const std::string Message = Err.str();
  if (fuzz::NotingOutcomes()) {
    // The temporary file's name differs between processes.
    std::string Outcome = std::to_string(Code) + "\n" + Out.str() + Message;
    for (size_t At; (At = Outcome.find(gPath)) != std::string::npos;) Outcome.replace(At, gPath.size(), "BOARD");
    fuzz::NoteOutcome(Data, Size, Outcome);
  }
  if (Code == korvane::EXIT_OK || Code == korvane::EXIT_STOPPED) {
    // A stop is the pre-memory entry's deliberate one (its allocation or
    // notification failed): the report is written all the same.
    fuzz::Require(Message.empty() && !Out.str().empty(), "a board that loaded gave no report or a message");
  } else {
    fuzz::Require(Code == korvane::EXIT_BAD_INPUT, "a refused board file did not give exit status 2");
    fuzz::Require(Out.str().empty(), "a refused board file still gave a report");
    fuzz::Require(Message.rfind("korvane-sim: " + gPath + ": ", 0) == 0,
                  "the message of a refused board file does not name the file");
    fuzz::Require(!Message.empty() && Message.find('\n') == Message.size() - 1,
                  "a refused board file gave more or less than one message line");
  }
  return 0;
}
