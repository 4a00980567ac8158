// The korvane-sim command line: exit codes, messages, nothing half-written,
// JSON that scripts can read, the trace, the boot count and the help text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"
#include "commands/Cli.h"
#include "CliRun.h"

namespace {

using korvane::test::Cli;
using korvane::test::CliRun;
using korvane::test::ExpectRefused;
using korvane::test::RefusedUse;
using korvane::test::RefusedUseName;

// Root for locating the example boards. KORVANE_SOURCE_DIR must be defined when this file is
// compiled, or this line does not compile.
const std::string SourceDir = KORVANE_SOURCE_DIR;

// A scratch directory of this test process.
std::string Scratch(const std::string &Name) {
  // testing::TempDir() ends in a path separator, so the name is appended directly. For example,
  // process 4242 and Name "bad.json" give TempDir() + "korvane-cli-4242-bad.json". The pid keeps
  // concurrent test processes apart. Within one process, two calls with the same Name return the
  // same path.
  return testing::TempDir() + "korvane-cli-" + std::to_string(getpid()) + "-" + Name;
}

// The temporary ofstream is flushed and closed at the end of the full expression, so the file is
// complete before the path is returned. A failed open is not reported, and the path is returned
// anyway.
std::string WriteFile(const std::string &Name, const std::string &Text) {
  std::string Path = Scratch(Name);
  std::ofstream(Path) << Text;
  return Path;
}

// True only when the path can be opened for reading, so a file that exists but is unreadable
// counts as absent.
bool Exists(const std::string &Path) { return std::ifstream(Path).good(); }

// Each parameter is one refused command line, with its name, its arguments and its expected
// message.
class CliRefuses : public ::testing::TestWithParam<RefusedUse> {};

// ExpectRefused does the running. The checks below look only at the shape of standard error.
TEST_P(CliRefuses, WithExitTwoAMessageAndNothingOnStdout) {
  CliRun R = ExpectRefused(GetParam());
  // One program prefix, one line.
  EXPECT_EQ(R.Err.rfind("korvane-sim: ", 0), 0u) << R.Err;
  // Catches a message that already carried the prefix being prefixed a second time.
  EXPECT_EQ(R.Err.find("korvane-sim: korvane-sim"), std::string::npos) << R.Err;
  // The first newline must be the last byte. An empty Err would pass this line, because size() - 1
  // wraps to npos, but the rfind check above fails on an empty string.
  EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << R.Err;
}

// RefusedUseName is the name generator, so each case appears under its own first field instead of
// an index.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefuses,
    ::testing::Values(RefusedUse{"NoCommand", {}, "expected a command: run, sweep or diff"},
                      RefusedUse{"UnknownCommand", {"boot"}, "unknown command \"boot\""},
                      RefusedUse{"UnknownOption", {"run", "--fast"}, "unknown option \"--fast\""},
                      RefusedUse{"BootsNotANumber", {"run", "--boots", "many"}, "option --boots: expected an integer 1..64"},
                      RefusedUse{"BootsTooMany", {"run", "--boots", "65"}, "option --boots: expected an integer 1..64"},
                      RefusedUse{"BootsWithoutValue", {"run", "--boots"}, "option --boots: expected a value"},
                      RefusedUse{"TwoBoards", {"run", "a.json", "b.json"}, "run takes one board file"},
                      RefusedUse{"TraceForSweep", {"sweep", "--trace"}, "--trace applies to run only"},
                      // Each option is refused by the commands it does not apply to, naming those it does.
                      RefusedUse{"BootsForSweep", {"sweep", "--boots", "2"}, "option --boots applies to run and diff only"},
                      RefusedUse{"PhaseForSweep", {"sweep", "--phase", "all"}, "option --phase applies to run and diff only"},
                      RefusedUse{"HooksForSweep", {"sweep", "--hooks=identity"}, "option --hooks applies to run and diff only"},
                      RefusedUse{"VaryForRun", {"run", "--vary", "p=1"}, "option --vary applies to sweep only"},
                      RefusedUse{"VaryForDiff", {"diff", "a", "b", "--vary", "p=1"}, "option --vary applies to sweep only"},
                      RefusedUse{"TraceWithEmptyList", {"run", "--trace="}, "option --trace: unknown hook \"\""},
                      RefusedUse{"MissingBoardFile", {"run", "/nonexistent/board.json"}, "/nonexistent/board.json: cannot be read"},
                      RefusedUse{"EmptyBoardPath", {"run", ""}, "run: expected a board file path, got an empty argument"},
                      RefusedUse{"EmptyOutputPath", {"run", "--output="}, "option --output: expected a file name"},
                      RefusedUse{"ValueOnAFlag", {"run", "--json=yes"}, "option --json takes no value"},
                      RefusedUse{"TraceOfAnUnknownHook", {"run", "--trace=configure,boot"}, "option --trace: unknown hook \"boot\""},
                      RefusedUse{"BootsInlineOutOfRange", {"run", "--boots=0"}, "option --boots: expected an integer 1..64, got \"0\""},
                      // One value per option: a second one is not taken silently.
                      RefusedUse{"BootsTwice", {"run", "--boots", "2", "--boots=3"}, "option --boots is given twice; expected it at most once"},
                      RefusedUse{"OutputTwice", {"run", "-o", "a", "--output", "b"}, "option --output is given twice"},
                      RefusedUse{"JsonTwice", {"run", "--json", "--json"}, "option --json is given twice"},
                      RefusedUse{"EngineTwice", {"sweep", "--engine", "host", "--engine=image"}, "option --engine is given twice"},
                      RefusedUse{"PhaseTwice", {"diff", "a", "b", "--phase", "all", "--phase", "driver"}, "option --phase is given twice"},
                      RefusedUse{"TraceTwice", {"run", "--trace=configure", "--trace"}, "option --trace is given twice"},
                      RefusedUse{"PeiImageTwice", {"run", "--pei-image", "a", "--pei-image", "b"}, "option --pei-image is given twice"},
                      // Images for the engine that runs none: not ignored without a word.
                      RefusedUse{"PeiImageWithHostEngine", {"run", "--engine", "host", "--pei-image", "a.efi"},
                                 "option --pei-image is for --engine image or both; --engine host runs the modules "
                                 "built into korvane-sim and no image"},
                      RefusedUse{"DxeImageWithTheDefaultEngine", {"sweep", "--dxe-image=b.efi"},
                                 "option --dxe-image is for --engine image or both; --engine host (the default) runs"},
                      RefusedUse{"BothImagesWithHostEngine",
                                 {"diff", "a", "b", "--dxe-image", "b.efi", "--engine=host", "--pei-image", "a.efi"},
                                 "options --pei-image and --dxe-image are for --engine image or both; --engine host "
                                 "runs"},
                      // An index beyond the board's array is a missing element, not a malformed one.
                      RefusedUse{"VaryIndexBeyondTheBoard", {"sweep", "--vary", "pci[999].linkStatus=0x43"},
                                 "$.pci[999] is not in the board file: expected an existing array element"},
                      // Two outputs into one file: one of them would be lost.
                      RefusedUse{"TimelineAndReportInOneFile", {"run", "--timeline", "same.json", "--output=same.json"},
                                 "options --timeline and --output name the same file \"same.json\"; expected two different files"}),
    RefusedUseName);

// The board's only fault is the hex digit G. The checks show that the refusal comes before any
// output is opened for replacement.
TEST(Cli, BadBoardFileNamesFileAndFieldAndLeavesTheOutputFileAlone) {
  std::string Board = WriteFile("bad.json", R"({"straps": {"revision": "0x1G"}})");
  std::string Output = Scratch("report.json");
  // Seeds the output so that an overwrite or truncation would be visible.
  std::ofstream(Output) << "previous report\n";
  CliRun R = Cli({"run", Board, "--json", "--output", Output});
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.Out, "");
  // The message form is board path, then the JSON path from $, then the reason with the offending
  // text quoted.
  EXPECT_NE(R.Err.find(Board + ": $.straps.revision: malformed hex \"0x1G\""), std::string::npos) << R.Err;
  std::ifstream In(Output);
  std::string Line;
  std::getline(In, Line);
  EXPECT_EQ(Line, "previous report");
  // No temporary sibling is left behind when the run is refused.
  EXPECT_FALSE(Exists(Output + ".tmp"));
  std::remove(Board.c_str());
  std::remove(Output.c_str());
}

// Reads the whole file byte for byte. For a missing file, inserting the empty rdbuf writes
// nothing, so the result is an empty string.
std::string ReadAll(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

// Comparing a file with another run's stdout also shows that --output receives exactly what would
// have gone to standard output.
TEST(Cli, OptionValuesAfterAnEqualsSignAreTheSameAsSeparateOnes) {
  std::string Board = SourceDir + "/examples/rev7-link-retries.json";
  std::string Output = Scratch("inline.json");
  CliRun Inline = Cli({"run", Board, "--json", "--boots=2", "--output=" + Output});
  ASSERT_EQ(Inline.Code, 0) << Inline.Err;
  CliRun Separate = Cli({"run", Board, "--json", "--boots", "2"});
  // Equality depends on two runs of one board producing identical JSON.
  EXPECT_EQ(ReadAll(Output), Separate.Out);
  std::remove(Output.c_str());
}

// The version line names both the program and the report schema identifier that the JSON carries
// in "schema".
TEST(Cli, VersionNamesTheProgramAndReportSchema) {
  CliRun R = Cli({"--version"});
  EXPECT_EQ(R.Code, 0);
  EXPECT_EQ(R.Out.rfind("korvane-sim ", 0), 0u) << R.Out;
  EXPECT_NE(R.Out.find("korvane-sim-report/1"), std::string::npos) << R.Out;
}

// --output replaces a regular file through a temporary of its own (a file
// of the person's named like the old fixed temporary survives), follows a
// symbolic link to its target, and writes through to what is not a file.
TEST(Cli, OutputReplacesFilesAtomicallyFollowsLinksAndWritesThroughDevices) {
  // Each test process gets its own directory, so the listing at the end sees only what this test
  // made.
  std::string Dir = Scratch("out");
  ASSERT_EQ(mkdir(Dir.c_str(), 0700), 0);
  // Theirs is named exactly Report + ".tmp", a name that a fixed temporary name would collide
  // with.
  std::string Report = Dir + "/report.txt", Theirs = Report + ".tmp";
  std::ofstream(Theirs) << "the person's own file\n";
  std::ofstream(Report) << "old report\n";
  // 0640 is set explicitly so that a replacement carrying the default creation mode would show up
  // in the check below.
  ASSERT_EQ(chmod(Report.c_str(), 0640), 0);
  // With no board argument the default board runs, which is why the report below starts with board
  // "default".
  CliRun R = Cli({"run", "--output", Report});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(ReadAll(Theirs), "the person's own file\n");
  EXPECT_EQ(ReadAll(Report).rfind("Korvane board \"default\"", 0), 0u);
  struct stat St;
  ASSERT_EQ(stat(Report.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";

  std::string Link = Dir + "/latest";
  // The link target is relative, so it resolves against Dir and not against the working directory.
  ASSERT_EQ(symlink("report.txt", Link.c_str()), 0);
  R = Cli({"run", "--json", "--output", Link});
  ASSERT_EQ(R.Code, 0) << R.Err;
  ASSERT_EQ(lstat(Link.c_str(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode)) << "the link itself stays";
  // The text report is now replaced by JSON, which starts with "{", so the write went through the
  // link to report.txt.
  EXPECT_EQ(ReadAll(Report).rfind("{", 0), 0u);

  std::string Fifo = Dir + "/pipe";
  // Opening a FIFO for writing blocks until a reader opens it. A reader thread must therefore
  // exist before the run, or the run would hang.
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  std::string FromPipe;
  std::thread Reader([&] { FromPipe = ReadAll(Fifo); });
  R = Cli({"run", "--json", "--output", Fifo});
  // Join before checking, so that FromPipe is complete and no longer written by the thread.
  Reader.join();
  ASSERT_EQ(R.Code, 0) << R.Err;
  // The FIFO output should equal the JSON that the previous run put into report.txt, since both
  // are default-board JSON runs.
  EXPECT_EQ(FromPipe, ReadAll(Report));
  ASSERT_EQ(lstat(Fifo.c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode)) << "the FIFO is not replaced by a file";

  // Nothing but what was there before and the three targets.
  std::vector<std::string> Names;
  // If opendir fails, Names stays empty and the comparison below fails with the empty list shown.
  if (DIR *D = opendir(Dir.c_str())) {
    while (dirent *E = readdir(D)) Names.push_back(E->d_name);
    closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  // Sorted listing including "." and "..". Any leftover temporary from the three writes would
  // appear as an extra name.
  EXPECT_EQ(Names, (std::vector<std::string>{".", "..", "latest", "pipe", "report.txt", "report.txt.tmp"}));
  // The "." and ".." entries fail to be removed and are harmless. rmdir then succeeds only if
  // everything else is gone.
  for (const std::string &N : Names) std::remove((Dir + "/" + N).c_str());
  rmdir(Dir.c_str());
}

TEST(Cli, AWriteErrorIsAnErrorWithExitTwo) {
  // Writes to /dev/full fail with "no space left", so the write error comes from the device and
  // not from permissions.
  CliRun R = Cli({"run", "--output", "/dev/full"});
  EXPECT_EQ(R.Code, 2);
  EXPECT_NE(R.Err.find("korvane-sim: /dev/full: cannot be written"), std::string::npos) << R.Err;
  // A stream with badbit set rejects every write. The same stream serves as both output and error
  // stream, so nothing can be reported anywhere, yet the exit code must still be 2.
  std::ostringstream Closed;
  Closed.setstate(std::ios::badbit);
  EXPECT_EQ(korvane::RunCli({"run"}, Closed, Closed), 2);
}

TEST(Cli, ABootStoppedInTheDeadLoopExitsThreeWithTheReport) {
  // Exit 3 marks a boot stopped by the dead loop, which is distinct from 2 for refused use. The
  // report is still printed to stdout.
  CliRun R = Cli({"run", SourceDir + "/examples/pei-allocate-fails.json"});
  EXPECT_EQ(R.Code, 3);
  EXPECT_NE(R.Out.find("stopped the boot in CpuDeadLoop"), std::string::npos) << R.Out;
}

// Only a regular file of at most 1 MiB is read as a board file; anything
// else is refused at once (a FIFO with no writer, or /dev/zero, would
// otherwise hold the run).
TEST(Cli, BoardFileIsARegularFileOfAtMostOneMebibyte) {
  std::string Fifo = Scratch("board.fifo");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  std::string Directory = Scratch("board.dir");
  ASSERT_EQ(mkdir(Directory.c_str(), 0700), 0);
  // 1 MiB is 1,048,576 bytes.
  const size_t MiB = 1u << 20;
  // "{}" plus MiB - 2 spaces is exactly 1,048,576 bytes: the largest size accepted, and still a
  // valid empty JSON object.
  std::string Largest = WriteFile("largest.json", "{}" + std::string(MiB - 2, ' '));
  // One space more gives 1,048,577 bytes, one byte over the limit.
  std::string TooLarge = WriteFile("too-large.json", "{}" + std::string(MiB - 1, ' '));
  struct Case {
    std::string Path;
    const char *Expected;
  };
  // Three of these cases are not regular files and one is regular but too large. Each must be
  // refused before any read could block or run on.
  for (const Case &C : {Case{Fifo, "is not a regular file"}, Case{Directory, "is not a regular file"},
                        Case{"/dev/zero", "is not a regular file"}, Case{TooLarge, "is larger than 1 MiB"}}) {
    CliRun R = Cli({"run", C.Path});
    EXPECT_EQ(R.Code, 2) << C.Path;
    EXPECT_EQ(R.Out, "") << C.Path;
    // The message starts at the program prefix, followed by the path and the reason, with no other
    // text before it.
    EXPECT_EQ(R.Err.rfind("korvane-sim: " + C.Path + ": " + C.Expected, 0), 0u) << R.Err;
    EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << R.Err;
  }
  // The exactly-1-MiB file must be accepted and run, so the limit is inclusive.
  CliRun R = Cli({"run", Largest});
  EXPECT_EQ(R.Code, 0) << R.Err;
  // /dev/zero is not removed, and the directory is not a file, so it goes through rmdir below.
  for (const std::string &Path : {Fifo, Largest, TooLarge}) std::remove(Path.c_str());
  rmdir(Directory.c_str());
}

TEST(Cli, OutputFileReceivesTheWholeReport) {
  std::string Output = Scratch("default.json");
  // With --output, stdout must stay empty. The whole report goes to the file.
  CliRun R = Cli({"run", "--json", "--output", Output});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out, "");
  std::ifstream In(Output);
  // parse throws on truncated JSON, which would fail the test, so a partly written file cannot
  // pass.
  nlohmann::json J = nlohmann::json::parse(In);
  EXPECT_EQ(J["schema"], "korvane-sim-report/1");
  std::remove(Output.c_str());
}

TEST(Cli, DefaultBoardJsonReportIsParseableAndComplete) {
  CliRun R = Cli({"run", "--json"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  nlohmann::json J = nlohmann::json::parse(R.Out);
  EXPECT_EQ(J["board"]["name"], "default");
  // Without --boots and with the default board, exactly one boot is reported.
  ASSERT_EQ(J["boots"].size(), 1u);
  const auto &Boot = J["boots"][0];
  // Every hook, plus the "total" entry, has its own transaction count in the boot's JSON.
  for (const char *Hook : {"pei-entry", "identity", "configure", "dxe-entry", "mac-addresses", "setup-items",
                           "slot-pruning", "ready-to-boot", "total"}) {
    EXPECT_TRUE(Boot["transactions"].contains(Hook)) << Hook;
  }
  EXPECT_GT(Boot["estimatedBootUs"].get<double>(), 0.0);
}

TEST(Cli, TraceShowsEveryHookAndItsAccessesBeforeTheReport) {
  CliRun R = Cli({"run", "--trace"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  // Last is one past the previous heading's position. Each heading must therefore start strictly
  // after the one before it. For example, pei-entry at 10 makes Last 11, and identity must be
  // found at 11 or later.
  size_t Last = 0;
  for (const char *Heading : {"== boot 1: pei-entry", "== boot 1: identity", "== boot 1: configure",
                              "== boot 1: dxe-entry", "== boot 1: mac-addresses", "== boot 1: setup-items",
                              "== boot 1: slot-pruning", "== boot 1: ready-to-boot", "=== Boot 1 ==="}) {
    // find returns the first occurrence, so a heading string repeated earlier in the text would be
    // checked at that earlier place.
    size_t At = R.Out.find(Heading);
    ASSERT_NE(At, std::string::npos) << Heading;
    EXPECT_GE(At, Last) << Heading << " out of order";
    Last = At + 1;
  }
  // The first access of the boot: the ACPI control register of 0:31.2.
  EXPECT_NE(R.Out.find("MmioRead8(0x800FA044)"), std::string::npos);
  // The trace includes protocol calls as well as register accesses.
  EXPECT_NE(R.Out.find("call Smbus2.Execute"), std::string::npos);
  EXPECT_NE(R.Out.find("IoWrite8(0xEB) = 0x55"), std::string::npos);
}

// The trace names what was touched, holds no host address (two runs give
// the same bytes), and can be cut to chosen hooks.
TEST(Cli, TraceIsReproducibleNamedAndFilteredByHook) {
  // Two independent runs of the same board. Any host pointer or timing value in the trace would
  // make their bytes differ.
  CliRun First = Cli({"run", "--trace"}), Second = Cli({"run", "--trace"});
  ASSERT_EQ(First.Code, 0) << First.Err;
  // EXPECT_TRUE on == prints only the message on failure, not both full traces.
  EXPECT_TRUE(First.Out == Second.Out) << "the trace differs between two runs of one board";
  // The FreePool entry is matched only up to "0x1", so just the start of the freed value is
  // pinned.
  for (const char *Line : {"call LocatePpi(EFI_PEI_SMBUS2_PPI 9CA93627-B65B-4324-A202-C0B461764543) -> 0x0",
                           "call InstallProtocolInterface(BoardHooksDxe 6B588D7C-C72E-4A78-8858-77E1DA8FC7F7)",
                           "MmioRead8(0x800FA044) = 0x0  00:1F.2 AcpiControl",
                           "  GPIO pad 0x010A0003 DW0", "IoWrite8(0x70) = 0xE8  CMOS index",
                           "call FreePool(0x1"}) {
    EXPECT_NE(First.Out.find(Line), std::string::npos) << Line;
  }
  // The hook filter takes a comma-separated list of hook names.
  CliRun Some = Cli({"run", "--trace=identity,mac-addresses"});
  ASSERT_EQ(Some.Code, 0) << Some.Err;
  // The trailing newline makes sure that the heading ends right after the hook name.
  EXPECT_NE(Some.Out.find("== boot 1: identity\n"), std::string::npos);
  EXPECT_NE(Some.Out.find("== boot 1: mac-addresses\n"), std::string::npos);
  EXPECT_EQ(Some.Out.find("== boot 1: configure"), std::string::npos);
  EXPECT_EQ(Some.Out.find("== boot 1: pei-entry"), std::string::npos);
}

TEST(Cli, NothingRunsAfterTheDeadLoop) {
  CliRun R = Cli({"run", SourceDir + "/examples/pei-allocate-fails.json", "--trace"});
  EXPECT_EQ(R.Code, 3);
  // The two spaces are part of the trace line format for the stop record.
  size_t Stop = R.Out.find("cpu  CpuDeadLoop");
  ASSERT_NE(Stop, std::string::npos) << R.Out;
  // Searching from Stop: no call and no later hook heading may follow the dead loop.
  EXPECT_EQ(R.Out.find("call ", Stop), std::string::npos) << R.Out.substr(Stop);
  EXPECT_EQ(R.Out.find("== boot", Stop), std::string::npos) << R.Out.substr(Stop);
}

TEST(Cli, TextReportClosesWithASummaryOfBootsResetsStopsAndAnomalies) {
  // Takes the text from the last "\nSummary: " onward, without the newline. If the line is
  // missing, rfind gives npos and npos + 1 wraps to 0, so the whole output is shown in the
  // failure.
  auto Last = [](const std::string &Text) { return Text.substr(Text.rfind("\nSummary: ") + 1); };
  // This board's boots keep asking for reset. With a limit of 2, the second reset is counted as
  // pending.
  CliRun Pending = Cli({"run", SourceDir + "/examples/rev7-link-retries.json", "--boots=2"});
  EXPECT_EQ(Last(Pending.Out),
            "Summary: 2 boots, 2 resets requested, the last one still pending: the run stopped at the boot limit; "
            "no anomalies\n");
  // A stopped boot is named with its number and stop point. The singular "1 boot" is used for a
  // count of one.
  CliRun Stopped = Cli({"run", SourceDir + "/examples/pei-allocate-fails.json"});
  EXPECT_EQ(Last(Stopped.Out), "Summary: 1 boot, 0 resets requested; boot 1 stopped in CpuDeadLoop; no anomalies\n");
  // A stopped PM timer makes TSC calibration yield 0 Hz, which the summary lists as an anomaly of
  // boot 1.
  std::string Board = WriteFile("no-timer.json", R"({"timer": {"pmTimerRunning": false}})");
  CliRun NoTimer = Cli({"run", Board});
  EXPECT_NE(Last(NoTimer.Out).find("1 anomaly:\n  boot 1: calibrated TSC frequency 0 Hz\n"), std::string::npos)
      << Last(NoTimer.Out);
  std::remove(Board.c_str());
}

TEST(Cli, BoardStringsCannotForgeReportLines) {
  // The name tries to start a new report line. The description holds BEL and a backslash, and the
  // EEPROM text holds an ESC sequence.
  std::string Board = WriteFile("forged.json", R"({"name": "x\nKorvane board \"forged\"", "description": "a\u0007b\\c",
      "smbus": {"devices": [{"address": "0x50", "text": "VUN\u001b[2J"}]}})");
  CliRun R = Cli({"run", Board});
  ASSERT_EQ(R.Code, 0) << R.Err;
  // Only the report's first line may start with "Korvane board". That line is at offset 0 and has
  // no newline before it.
  EXPECT_EQ(R.Out.find("\nKorvane board"), std::string::npos) << R.Out.substr(0, 200);
  // The newline in the name is printed as the two characters \n, inside the quoted name.
  EXPECT_NE(R.Out.find("Korvane board \"x\\nKorvane board \"forged\"\""), std::string::npos) << R.Out.substr(0, 200);
  // BEL becomes \x07 and a backslash is doubled, so escapes stay unambiguous.
  EXPECT_NE(R.Out.find("  a\\x07b\\\\c\n"), std::string::npos) << R.Out.substr(0, 200);
  // Every byte is a newline or printable ASCII. Where char is signed, bytes from 0x80 up are
  // negative and fail this check as well.
  for (char C : R.Out) EXPECT_TRUE(C == '\n' || (C >= 0x20 && C != 0x7F)) << int(C);
  std::remove(Board.c_str());
}

TEST(Cli, TraceWithJsonGoesToStandardError) {
  // With --json the trace moves to standard error, so stdout must still parse as one JSON
  // document.
  CliRun R = Cli({"run", "--trace", "--json"});
  ASSERT_EQ(R.Code, 0);
  EXPECT_NO_THROW(nlohmann::json::parse(R.Out));
  EXPECT_NE(R.Err.find("== boot 1: pei-entry"), std::string::npos);
}

TEST(Cli, BootCountStopsARunOfResets) {
  std::string Board = SourceDir + "/examples/rev7-link-retries.json";
  // Without --boots, this board runs until no reset is requested, which takes three boots.
  CliRun All = Cli({"run", Board, "--json"});
  CliRun Two = Cli({"run", Board, "--json", "--boots", "2"});
  ASSERT_EQ(All.Code, 0);
  ASSERT_EQ(Two.Code, 0);
  nlohmann::json A = nlohmann::json::parse(All.Out), T = nlohmann::json::parse(Two.Out);
  ASSERT_EQ(A["boots"].size(), 3u);
  ASSERT_EQ(T["boots"].size(), 2u);
  // The last boot of the limited run still asked for a reset, so the limit cut the run short.
  EXPECT_TRUE(T["boots"][1]["resetRequested"].get<bool>());
  // CMOS is kept across the reset: boot 2 starts where boot 1 left it.
  EXPECT_EQ(A["boots"][1]["cmos"]["linkRetryCounterA"]["before"], A["boots"][0]["cmos"]["linkRetryCounterA"]["after"]);
}

// The message about an unknown option names every option the help text
// documents (it once named 7 of 13).
TEST(Cli, UnknownOptionListsEveryOptionOfTheHelp) {
  std::string Help = Cli({"--help"}).Out;
  CliRun R = Cli({"run", "--fast"});
  ASSERT_EQ(R.Code, 2);
  std::vector<std::string> Names;
  // Scans the help for every "--". The search restarts two bytes later, so "--" inside a word
  // still begins a new candidate.
  for (size_t Dash = Help.find("--"); Dash != std::string::npos; Dash = Help.find("--", Dash + 2)) {
    // The name runs from the dashes through lowercase letters and dashes. For example, "--boots N"
    // gives "--boots". If the name reaches the end of the text, the npos length is clamped by
    // substr.
    std::string Name = Help.substr(Dash, Help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", Dash + 2) - Dash);
    // Options mentioned several times in the help are checked and counted once.
    if (std::find(Names.begin(), Names.end(), Name) != Names.end()) continue;
    Names.push_back(Name);
    EXPECT_NE(R.Err.find(Name), std::string::npos) << Name << " missing from: " << R.Err;
  }
  // Thirteen distinct names are found, which also guards against the scan picking up stray dashes.
  EXPECT_EQ(Names.size(), 13u) << "options found in the help text";
}

// The same file given twice is found through a link too; two different
// files are fine.
TEST(Cli, TimelineAndReportGoToTwoDifferentFiles) {
  std::string Report = Scratch("both.txt"), Link = Scratch("both-link.txt"), Timeline = Scratch("timeline.json");
  std::ofstream(Report) << "old\n";
  // The link names the report, so both options point to one file even though the two strings
  // differ.
  ASSERT_EQ(symlink(Report.c_str(), Link.c_str()), 0);
  CliRun Same = Cli({"run", "--timeline", Link, "--output", Report});
  EXPECT_EQ(Same.Code, 2);
  EXPECT_NE(Same.Err.find("name the same file"), std::string::npos) << Same.Err;
  // Refused before writing: the report keeps its old contents.
  EXPECT_EQ(ReadAll(Report), "old\n");
  CliRun Two = Cli({"run", "--timeline", Timeline, "--output", Report});
  ASSERT_EQ(Two.Code, 0) << Two.Err;
  // With two distinct files, the text report goes to --output and the JSON timeline goes to
  // --timeline.
  EXPECT_EQ(ReadAll(Report).rfind("Korvane board", 0), 0u);
  EXPECT_EQ(ReadAll(Timeline).rfind("{", 0), 0u);
  for (const std::string &P : {Report, Link, Timeline}) std::remove(P.c_str());
}

// /dev/stdout when standard output is a pipe (korvane-sim run --output
// /dev/stdout | cat) is a link to "pipe:[...]" that names no file: the
// text is written through it. /proc/self/fd/N is the same kind of link.
TEST(Cli, OutputAndTimelineWriteThroughALinkToAPipe) {
  for (const char *Option : {"--output", "--timeline"}) {
    int Fds[2];
    ASSERT_EQ(pipe(Fds), 0);
    std::string Through;
    // The reader drains the pipe while the run writes. A report larger than the pipe's buffer
    // would otherwise block the writer.
    std::thread Reader([&] {
      char Buf[4096];
      ssize_t N;
      while ((N = read(Fds[0], Buf, sizeof Buf)) > 0) Through.append(Buf, size_t(N));
    });
    // The path is a link into this process's descriptor table that names the pipe's write end, not
    // a file.
    CliRun R = Cli({"run", "--json", Option, "/proc/self/fd/" + std::to_string(Fds[1])});
    // The reader sees end of file only after every write end is closed, including this one.
    close(Fds[1]);
    Reader.join();
    close(Fds[0]);
    EXPECT_EQ(R.Code, 0) << Option << ": " << R.Err;
    EXPECT_EQ(Through.rfind("{", 0), 0u) << Option;
    // More than 1000 bytes shows that the full report went through, not just a first chunk.
    EXPECT_GT(Through.size(), 1000u) << Option;
  }
}

// A read-only file is not replaced behind the person's back: refused, left
// as it was.
TEST(Cli, AReadOnlyOutputFileIsRefusedAndKept) {
  for (const char *Option : {"--output", "--timeline"}) {
    std::string Kept = Scratch("read-only.txt");
    std::ofstream(Kept) << "keep me\n";
    // Mode 0444 leaves no write bit for anyone.
    ASSERT_EQ(chmod(Kept.c_str(), 0444), 0);
    CliRun R = Cli({"run", Option, Kept});
    EXPECT_EQ(R.Code, 2) << Option;
    EXPECT_EQ(R.Out, "");
    // The whole of standard error is compared, with the path and the two ways out.
    EXPECT_EQ(R.Err, "korvane-sim: " + Kept + ": is read-only: expected a writable file (make it writable or remove it first)\n");
    // The file keeps its contents, so the refusal came before any replacement.
    EXPECT_EQ(ReadAll(Kept), "keep me\n");
    std::remove(Kept.c_str());
  }
}

// Nothing a person typed or a board file holds reaches a terminal as a
// control character: C0 and C1 ones (U+009B starts a control sequence, as
// ESC [ does) and bytes that are not UTF-8, on standard error and in the
// text report.
TEST(Cli, ControlCharactersAreEscapedOnStandardErrorAndInTheReport) {
  // Detects raw ESC, the two-byte UTF-8 form of U+009B, BEL, and a lone 0x9B byte. The last search
  // also matches the second byte of the UTF-8 form.
  auto Raw = [](const std::string &S) {
    return S.find('\x1B') != std::string::npos || S.find("\xC2\x9B") != std::string::npos ||
           S.find('\x07') != std::string::npos || S.find('\x9B') != std::string::npos;
  };
  // The path holds ESC [2J, a valid UTF-8 U+009B, and a lone 0x9B byte that is not valid UTF-8.
  CliRun Missing = Cli({"run", "/nonexistent/\x1B[2Jboard\xC2\x9B\x9B.json"});
  EXPECT_EQ(Missing.Code, 2);
  EXPECT_FALSE(Raw(Missing.Err)) << Missing.Err;
  EXPECT_NE(Missing.Err.find("/nonexistent/\\x1B[2Jboard\\u009B\\x9B.json: cannot be read"), std::string::npos)
      << Missing.Err;

  std::string Board = WriteFile("key.json", "{\"\\u001b]0;title\\u0007\": 1}");
  CliRun Key = Cli({"run", Board});
  // The key is not accepted, and the refusal quotes the key with its control characters escaped.
  EXPECT_EQ(Key.Code, 2);
  EXPECT_FALSE(Raw(Key.Err)) << Key.Err;
  EXPECT_NE(Key.Err.find("\\x1B]0;title\\x07"), std::string::npos) << Key.Err;
  std::remove(Board.c_str());

  // The literal is split after \x9B because a \x escape takes every following hex digit, and "2"
  // would otherwise join it. The description holds é, which must stay as it is, and NEL, U+0085.
  Board = WriteFile("c1.json", "{\"name\": \"A\xC2\x9B" "2J\", \"description\": \"caf\xC3\xA9 \xC2\x85 end\"}");
  CliRun Text = Cli({"run", Board});
  ASSERT_EQ(Text.Code, 0) << Text.Err;
  EXPECT_FALSE(Raw(Text.Out));
  EXPECT_NE(Text.Out.find("Korvane board \"A\\u009B2J\""), std::string::npos) << Text.Out.substr(0, 200);
  // Printable multibyte characters pass through unchanged. Only the C1 character is escaped.
  EXPECT_NE(Text.Out.find("caf\xC3\xA9 \\u0085 end"), std::string::npos) << "printable UTF-8 stays as it is";
  std::remove(Board.c_str());
}

// A key given twice in one object is refused with its path (the parser
// would keep the second value without a word); -0 is zero.
TEST(Cli, BoardFileKeysAreGivenOnceAndMinusZeroIsZero) {
  struct Case {
    const char *Name, *Json, *Message;
  };
  // Paths use $ for the root, with array indices counted from 0. The last case puts the duplicate
  // in an object inside an array, after an earlier array of scalars.
  const Case Cases[] = {
      {"Top", "{\"name\": \"a\", \"name\": \"b\"}", ": $.name: key given twice in one object: expected each key once"},
      {"Nested", "{\"straps\": {\"revision\": 1, \"p\": 0, \"revision\": 2}}", ": $.straps.revision: key given twice"},
      {"InAnArray", "{\"pci\": [{\"bus\": 0, \"device\": 1}, {\"bus\": 0, \"device\": 2, \"device\": 3}]}",
       ": $.pci[1].device: key given twice"},
      {"AfterAPrimitiveArray", "{\"smbios\": [], \"x\": [1, 2, {\"a\": 1, \"a\": 2}]}", ": $.x[2].a: key given twice"},
  };
  for (const Case &C : Cases) {
    std::string Board = WriteFile(std::string(C.Name) + ".json", C.Json);
    CliRun R = Cli({"run", Board});
    EXPECT_EQ(R.Code, 2) << C.Name;
    // Each message starts right after the board path, so it names the file, the full JSON path and
    // the reason.
    EXPECT_NE(R.Err.find(Board + C.Message), std::string::npos) << C.Name << ": " << R.Err;
    std::remove(Board.c_str());
  }
  // Both straps are written as -0 in the JSON text.
  std::string Zero = WriteFile("minus-zero.json", "{\"straps\": {\"revision\": -0, \"p\": -0}}");
  // --phase pre-memory reports the pre-memory stage, where the declared straps are shown.
  CliRun R = Cli({"run", Zero, "--json", "--phase", "pre-memory"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  // -0 must read back as the integer 0.
  EXPECT_EQ(nlohmann::json::parse(R.Out)["boots"][0]["preMemory"]["straps"]["declared"]["revision"], 0);
  std::remove(Zero.c_str());
}

// One EEPROM address that did not answer is one address.
TEST(Cli, OneSilentEepromAddressIsSingular) {
  std::string Json = korvane::DefaultBoardJson();
  nlohmann::json Doc = nlohmann::json::parse(Json);
  // The default board is kept, except that its SMBus device list is reduced to one EEPROM at 0x51.
  Doc["smbus"]["devices"] = nlohmann::json::array({{{"address", "0x51"}, {"text", "VUN-TRD6-8P6Q"}}});
  std::string Board = WriteFile("one-silent.json", Doc.dump());
  CliRun R = Cli({"run", Board});
  ASSERT_EQ(R.Code, 0) << R.Err;
  // One probed address gave no answer, and the count uses the singular "address".
  EXPECT_NE(R.Out.find("card EEPROMs read: (1 more address did not answer)"), std::string::npos) << R.Out;
  std::remove(Board.c_str());
}

// SMBus and IPMI calls in the trace say what was sent: address, command,
// operation and data; network function, LUN, command and the request bytes
// (for Master Write-Read taken apart: bus, device, bytes to read, bytes to
// write).
TEST(Cli, TraceDecodesSmbusAndIpmiCalls) {
  // Only the configure hook is traced, in the pre-memory phase, so the lines below come from that
  // hook alone.
  CliRun R = Cli({"run", "--trace=configure", "--phase", "pre-memory"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  // Each line is matched whole, newline included, so the decoded arguments and the result must
  // match exactly.
  for (const char *Line : {
           // The multiplexer steered to channel 0x04, then the first card EEPROM's first byte.
           "call Smbus2.Execute(address 0x71, command 0x00, WriteByte, data 0x04) -> EFI_SUCCESS\n",
           "call Smbus2.Execute(address 0x51, command 0x00, ReadByte) -> EFI_SUCCESS, data 0x56\n",
           // The BMC's device access opened, the card byte (register 7 of
           // device 0x33 on private bus 6) read, the access closed, the
           // port-kind report written to register 8.
           "call Ipmi.SendCommand(network function 0x30 (OEM), LUN 0, command 0x70, data 0xDF 0x00) -> EFI_SUCCESS\n",
           "call Ipmi.SendCommand(network function 0x06 (App), LUN 0, command 0x52 (Master Write-Read), data 0x0D "
           "0x66 0x01 0x07: private bus 6 of channel 0, device 0x33, read 1 byte, write 0x07) -> EFI_SUCCESS\n",
           "call Ipmi.SendCommand(network function 0x30 (OEM), LUN 0, command 0x70, data 0xDF 0x01) -> EFI_SUCCESS\n",
           "call Ipmi.SendCommand(network function 0x06 (App), LUN 0, command 0x52 (Master Write-Read), data 0x0D "
           "0x66 0x00 0x08 0x2D: private bus 6 of channel 0, device 0x33, read 0 bytes, write 0x08 0x2D) -> "
           "EFI_SUCCESS\n"}) {
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line;
  }
  // No SMBus or IPMI call may fall back to printing its raw argument values.
  EXPECT_EQ(R.Out.find("call Smbus2.Execute(0x"), std::string::npos);
  EXPECT_EQ(R.Out.find("call Ipmi.SendCommand(0x"), std::string::npos);
}

TEST(Cli, HelpDocumentsEveryOptionAndCommand) {
  CliRun R = Cli({"--help"});
  EXPECT_EQ(R.Code, 0);
  for (const char *Word : {"run [BOARD]", "sweep", "--json", "--trace", "--boots N", "--output FILE", "--help", "--version",
                           "Exit status", "docs/board-file.md", "2,048"}) {
    EXPECT_NE(R.Out.find(Word), std::string::npos) << Word;
  }
  // The sweep's cards and BMC byte, as the board knows them.
  EXPECT_NE(R.Out.find("card (none,\n                   VUN-TRD6-8P6Q, VUN-TRD6-4K4 R1.00, VUN-TRD6-4K4), strap\n"
                       "                   codes P and Q (0-3 each) and BMC card byte (0x3B or not):"),
            std::string::npos)
      << R.Out;
}

TEST(Cli, SweepPrintsTheOutcomeTableAndCount) {
  CliRun R = Cli({"sweep"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  // Both phrasings appear in the sweep report: the boot count alone, and the line that counts
  // distinct outcomes over all the boots.
  EXPECT_NE(R.Out.find("2048 boots"), std::string::npos);
  EXPECT_NE(R.Out.find("distinct outcomes over 2048 boots"), std::string::npos);
}

}  // namespace
