/*
 * Parses the command line and carries out run, diff or sweep, writing a text or JSON report to
 * standard output or a file, and progress and errors to the error stream. Each command loads its
 * board (a file or the embedded default), builds the engines, checks where asked that both engines
 * agree, then boots through RunBoard, RunSweep or RunVarySweep. The report is built as one string
 * and delivered only after every boot has finished. Input errors and image faults are caught at
 * the top and turned into exit statuses.
 */
#include "commands/Cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "Board/BoardIoMap.h"
#include "boardfile/Board.h"
#include "commands/Diff.h"
#include "boot/Engines.h"
#include "commands/EngineCompare.h"
#include "ImageRunner.h"
#include "commands/Options.h"
#include "commands/OutputFile.h"
#include "report/Report.h"
#include "boot/Simulation.h"
#include "commands/Sweep.h"
#include "report/TextEscape.h"
#include "report/Timeline.h"
#include "commands/Vary.h"

namespace korvane {

// Its Seconds callback, when set, replaces the steady clock, and After is how long a sweep runs
// before progress is shown.
SweepProgressTiming SweepProgressTimer;

const char *VersionText() { return "korvane-sim 1.1.0 (report schema korvane-sim-report/1)"; }

// Built on the first call and kept in a function-local static, so the returned pointer stays valid
// for the program's life; the card names and the BMC byte are spliced in from the sweep's
// constants.
const char *UsageText() {
  static const std::string Text = UsageLines() + "\n" + R"(Boots the Korvane board firmware (the pre-memory and the driver-phase board
modules) on a simulated board and reports what the firmware did.

Commands:
  run [BOARD]      Boot the board described by the JSON file BOARD (see
                   docs/board-file.md), or the embedded default board when
                   BOARD is left out (the same board as examples/default.json).
                   One boot is: the pre-memory entry, the identity hook
                   (slot 3), the configuration hook (slot 7) with the
                   platform's configuration block, the driver-phase entry with
                   the tokens written before carried over, the network address
                   hook (slot 4), the setup-item service, the SMBIOS editing
                   service and the slot-pruning trigger, and the ready-to-boot
                   signal. When the firmware requests a reset the board boots
                   again, CMOS kept, up to the boot count.
  sweep            Boot the pre-memory phase of the default board for every
                   combination of board revision (0-15), card (none,
                   )" + SWEEP_CARDS[1] + ", " + SWEEP_CARDS[2] + ", " + SWEEP_CARDS[3] + R"(), strap
                   codes P and Q (0-3 each) and BMC card byte ()" + Hex(BMC_CARD_BYTE_8P6Q_DIRECT, 2) + R"( or not):
                   2,048 boots. Prints one line per distinct outcome (group
                   codes, tokens, report byte, card branch) and the inputs that
                   lead to it, and the number of distinct outcomes. With
                   BOARD: the same combinations on that board.
  sweep [BOARD] --vary FIELD=VALUES ...
                   Boot BOARD (or the default board) once for every
                   combination of the values given: FIELD is a path into the
                   board file (straps.revision, pci[0].linkStatus,
                   pci[0].behind[1].deviceId, ...) or one of revision, p, q,
                   bmc (the BMC card byte), card (a card name or none), link
                   (every root port's link status); VALUES is a comma-separated
                   list, with integer ranges such as 0-15 or 0x40-0x43. The
                   whole boot sequence runs; prints the distinct outcomes (the
                   sweep's columns and what the driver phase did) and the
                   values that lead to each. At most 4,096 combinations.
  diff A B         Boot the boards of the files A and B and show what differs
                   in their outcome, boot by boot: hook statuses, identity,
                   straps, configuration block fields, tokens, pads, SMBus,
                   card branch, BMC report, network addresses and their
                   sources, setup items, SMBIOS deletions, resets and the bus
                   transactions of each hook. Exit status 0 when the outcomes
                   are the same, 1 when they differ.

)" + OptionsHelp(R"(
An option's value may also follow an equals sign: --boots=3, --output=FILE.
Each option is given at most once, except --vary.

)") + R"(
A sweep that takes longer than a second shows its progress on standard error.

Exit status: 0 done; 2 bad board file or option (the message names the file,
the JSON path of the field and what was expected; nothing is written), or the
report could not be written (a full disk); 3 the firmware stopped a boot in
CpuDeadLoop (the report is written and says where), or an image faulted (the
message names the image, the RVA, the nearest symbol, the registers and the
hook); 4 the engines differ (--engine both).
)";
  return Text.c_str();
}

namespace {

// --engine both found the engines doing different things in What.
int EnginesDiffer(std::ostream &Err, const std::string &What, const std::string &Diff) {
  // Diff is written as given, with nothing appended.
  Err << "korvane-sim: " << What << ": " << Diff;
  return EXIT_ENGINES_DIFFER;
}

// Writes the whole text at once: to the output file, or to Out.
void Deliver(const std::string &Text, const std::string &Output, std::ostream &Out) {
  // An empty Output means the stream passed to RunCli.
  if (Output.empty()) {
    WriteStream(Out, Text, "standard output");
  } else {
    WriteOutputFile(Output, Text);
  }
}

// The boot a run or a diff asks for: boots, phase, hooks and engine.
RunOptions BootOptions(const Parsed &P, Engines &Engine) {
  // The phases pre-memory and driver map to the two flags; any other phase leaves both off.
  RunOptions Options;
  Options.Boots = P.Boots;
  Options.PreMemoryOnly = P.Phase == "pre-memory";
  Options.DriverOnly = P.Phase == "driver";
  Options.Hooks = P.Hooks;
  Options.Runner = Engine.Runner();
  return Options;
}

}  // namespace

int RunCli(const std::vector<std::string> &Args, std::ostream &Out, std::ostream &Err) {
  try {
    Parsed P = ParseArgs(Args);
    // Help and version are answered before any board or image is loaded.
    if (P.Help) {
      WriteStream(Out, UsageText(), "standard output");
      return EXIT_OK;
    }
    if (P.Version) {
      WriteStream(Out, std::string(VersionText()) + "\n", "standard output");
      return EXIT_OK;
    }
    if (P.Command == "run") {
      Board B = P.HasBoard ? LoadBoardFile(P.BoardPath) : DefaultBoard();
      std::unique_ptr<Engines> Engine = MakeEngines(P.Engine, P.PeiImage, P.DxeImage);
      // The trace is written as the boot runs: to standard error beside a
      // JSON report, else ahead of the report (kept until the end only when
      // the report goes to a file).
      std::ostringstream TraceText;
      RunOptions Options = BootOptions(P, *Engine);
      std::string Diff;
      // When the check is present, the board is compared on both engines before the reported boot,
      // and a mismatch returns EXIT_ENGINES_DIFFER before any report is written.
      auto Same = BothEnginesCheck(*Engine, Options, Diff);
      if (Same && !Same(B)) return EnginesDiffer(Err, P.HasBoard ? EscapeText(B.File) : std::string("default board"), Diff);
      // Set only after the check has run, so the check writes no trace.
      Options.TraceHooks = P.TraceHooks;
      // The trace goes to standard error beside JSON, to standard output when the text report goes
      // there too, and otherwise into a buffer put ahead of the report file's text.
      if (P.Trace) Options.Trace = P.Json ? &Err : P.Output.empty() ? &Out : static_cast<std::ostream *>(&TraceText);
      RunResult Run = RunBoard(B, Options);
      if (!P.Timeline.empty()) Deliver(TimelineText(Run), P.Timeline, Out);
      std::string Text = P.Json ? ReportJson(Run).dump(2) + "\n" : ReportText(Run);
      // Stack use is appended only to a text report of the image engine.
      if (P.Engine == "image" && !P.Json) Text += "\n" + StackText(*Engine);
      if (P.Trace && !P.Json) Text = TraceText.str() + "\n" + Text;
      Deliver(Text, P.Output, Out);
      // Any boot stopped in the dead loop gives EXIT_STOPPED, after the report has been delivered.
      for (const BootResult &Boot : Run.Boots) {
        if (Boot.PeiStopped) return EXIT_STOPPED;
      }
      return EXIT_OK;
    }
    if (P.Command == "diff") {
      // Both files must load before any engine is built; an error in either stops the diff as bad
      // input.
      Board A = LoadBoardFile(P.BoardPath), B = LoadBoardFile(P.BoardPathB);
      std::unique_ptr<Engines> Engine = MakeEngines(P.Engine, P.PeiImage, P.DxeImage);
      RunOptions Options = BootOptions(P, *Engine);
      std::string Diff;
      auto Same = BothEnginesCheck(*Engine, Options, Diff);
      for (const Board *Each : {&A, &B}) {
        if (Same && !Same(*Each)) return EnginesDiffer(Err, EscapeText(Each->File), Diff);
      }
      // Both boards boot with the same options; any difference in outcome gives EXIT_DIFFERENT.
      DiffResult D = DiffRuns(RunBoard(A, Options), RunBoard(B, Options));
      Deliver(P.Json ? DiffJson(D).dump(2) + "\n" : DiffText(D), P.Output, Out);
      return D.Equal() ? EXIT_OK : EXIT_DIFFERENT;
    }
    // Sweep.
    auto Seconds = [] {
      // Seconds from the steady clock, unless a replacement clock is installed.
      if (SweepProgressTimer.Seconds != nullptr) return SweepProgressTimer.Seconds();
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const double Start = Seconds();
    bool Shown = false;
    // On a terminal one line rewritten in place; into a file or a pipe (a
    // log) a whole line at each quarter, no carriage returns.
    const bool Terminal = &Err == &std::cerr && isatty(STDERR_FILENO) == 1;
    // Highest quarter reported so far when not on a terminal: a line goes out each time
    // Done*4/Total grows, e.g. at 512, 1024, 1536 and 2048 of 2048.
    size_t Quarter = 0;
    auto Progress = [&](size_t Done, size_t Total) {
      // Nothing is shown until the sweep has run longer than After; once a terminal line has been
      // shown, it keeps being updated.
      if (Seconds() - Start <= SweepProgressTimer.After && !Shown) return;
      if (Terminal) {
        Err << "\rsweep: " << Done << "/" << Total << " boots" << std::flush;
        Shown = true;
      } else if (Total != 0 && Done * 4 / Total > Quarter) {
        Quarter = Done * 4 / Total;
        Err << "sweep: " << Done << "/" << Total << " boots\n" << std::flush;
      }
    };
    std::string Text;
    if (!P.Vary.empty()) {
      std::vector<VaryAxis> Axes;
      // Each new axis is compared with the earlier ones, so a field varied twice fails with the
      // second spec in the message.
      for (const std::string &Spec : P.Vary) {
        Axes.push_back(ParseVary(Spec));
        for (size_t I = 0; I + 1 < Axes.size(); I++) {
          if (Axes[I].Field == Axes.back().Field) {
            throw InputError("", "", "option --vary " + Spec + ": field " + Axes.back().Field + " is varied twice");
          }
        }
      }
      // The vary sweep takes the board as JSON text plus a file name; the default board's text is
      // used when no file is given.
      std::string Json = DefaultBoardJson(), File = DefaultBoard().File;
      if (P.HasBoard) {
        LoadBoardFile(P.BoardPath);  // the board file's own errors first
        std::ifstream In(P.BoardPath, std::ios::binary);
        std::ostringstream Read;
        Read << In.rdbuf();
        Json = Read.str();
        File = P.BoardPath;
      }
      std::unique_ptr<Engines> Engine = MakeEngines(P.Engine, P.PeiImage, P.DxeImage);
      std::string Diff;
      // With both engines, Diff is filled when a case differs, and the message takes R's last case
      // as that case, numbered from 1.
      VaryResult R = RunVarySweep(Json, File, Axes, Progress, Engine->Runner(), BothEnginesCheck(*Engine, RunOptions(), Diff));
      if (!Diff.empty()) {
        // Ends the in-place progress line before the error message.
        if (Shown) Err << "\n";
        return EnginesDiffer(Err, "sweep case " + std::to_string(R.Cases.size()) + " (" + CaseLabel(R, R.Cases.size() - 1) + ")", Diff);
      }
      Text = P.Json ? VaryJson(R).dump(2) + "\n" : VaryText(R);
    } else {
      Board B = !P.HasBoard ? DefaultBoard() : LoadBoardFile(P.BoardPath);
      std::unique_ptr<Engines> Engine = MakeEngines(P.Engine, P.PeiImage, P.DxeImage);
      std::string Diff;
      RunOptions PreMemory;
      // The plain sweep boots only the pre-memory phase, so the engine check uses the same option.
      PreMemory.PreMemoryOnly = true;
      SweepResult R = RunSweep(B, Progress, Engine->Runner(), BothEnginesCheck(*Engine, PreMemory, Diff));
      if (!Diff.empty()) {
        if (Shown) Err << "\n";
        const SweepCase &C = R.Cases.back();
        return EnginesDiffer(Err, "sweep case " + std::to_string(R.Cases.size()) + " (revision " + std::to_string(C.Revision) +
                                      ", card \"" + SWEEP_CARDS[C.Card] + "\", P " + std::to_string(C.P) + ", Q " +
                                      std::to_string(C.Q) + ", BMC card byte " + (C.BmcCardByteDirect ? Hex(BMC_CARD_BYTE_8P6Q_DIRECT, 2) : "other") + ")",
                             Diff);
      }
      // A named board file is named in the report; otherwise R.Board keeps what RunSweep set.
      if (P.HasBoard) R.Board = "board \"" + B.Name + "\" (" + B.File + ")";
      Text = P.Json ? SweepJson(R).dump(2) + "\n" : SweepText(R);
    }
    if (Shown) Err << "\n";
    Deliver(Text, P.Output, Out);
    return EXIT_OK;
  } catch (const InputError &E) {
    // File names, keys and values a person typed: control characters escaped.
    Err << "korvane-sim: " << EscapeText(E.what()) << "\n";
    // Any InputError, including board, option and image-location errors, ends here with
    // EXIT_BAD_INPUT.
    return EXIT_BAD_INPUT;
  } catch (const sim::engine::ImageFault &E) {
    // Image faults are printed unescaped and share the dead-loop status.
    Err << "korvane-sim: " << E.what() << "\n";
    return EXIT_STOPPED;
  }
}

}  // namespace korvane
