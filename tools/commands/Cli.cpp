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

#include "boardfile/Board.h"
#include "commands/Diff.h"
#include "boot/Engines.h"
#include "ImageRunner.h"
#include "commands/OutputFile.h"
#include "report/Report.h"
#include "boot/Simulation.h"
#include "commands/Sweep.h"
#include "report/TextEscape.h"
#include "report/Timeline.h"
#include "commands/Vary.h"

namespace korvane {

const char *VersionText() { return "korvane-sim 1.1.0 (report schema korvane-sim-report/1)"; }

const char *UsageText() {
  return R"(usage: korvane-sim run [BOARD] [--json] [--trace[=HOOK,...]] [--boots N] [--phase P] [--hooks LIST] [--timeline FILE] [--output FILE] [ENGINE]
       korvane-sim sweep [BOARD] [--vary FIELD=VALUES ...] [--json] [--output FILE] [ENGINE]
       korvane-sim diff A B [--json] [--boots N] [--phase P] [--hooks LIST] [--output FILE] [ENGINE]
       korvane-sim --help | --version

Boots the Korvane board firmware (the pre-memory and the driver-phase board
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
                   VUN-TRD6-8P6Q, VUN-TRD6-4K4 R1.00, VUN-TRD6-4K4), strap
                   codes P and Q (0-3 each) and BMC card byte (0x3B or not):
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

Options:
  --json           Write the report as JSON (schema korvane-sim-report/1, or
                   korvane-sim-sweep/1 for a sweep: every case and outcome);
                   see docs/report-schema.md.
  --trace[=HOOK,...]
                   (run) Print every hardware access and service call as it
                   happens, under a heading per hook, before the report; with
                   --json the trace goes to standard error instead. With a
                   list, only those hooks: pei-entry, identity, configure,
                   dxe-entry, mac-addresses, setup-items, slot-pruning,
                   ready-to-boot. Lines name what was touched (configuration
                   registers, GPIO pads, I/O ports, GUIDs); host memory shows
                   under emulated addresses, so two runs give the same trace.
  --boots N        (run, diff) Boot at most N times (1-64) when the firmware
                   requests resets; default: the board file's "boots" (1).
  --phase P        (run, diff) Boot only part of the sequence: pre-memory
                   (the pre-memory entry and slots 3 and 7), driver (the
                   driver phase alone, starting from the board file's tokens)
                   or all (the default).
  --hooks LIST     (run, diff) Run only the hooks named, comma-separated:
                   pei-entry, identity, configure, dxe-entry, mac-addresses,
                   setup-items, slot-pruning, ready-to-boot. A phase's entry
                   runs whenever one of its hooks is named; a phase none of
                   whose hooks is named does not run.
  --timeline FILE  (run) Also write the boot as a timeline picture to FILE:
                   Chrome trace-event JSON for the Perfetto UI or
                   chrome://tracing, a track per phase, a slice per hook and
                   notification lasting its modelled time, counters of bus
                   transactions by kind (see docs/korvane-sim-tools.md).
  --output FILE    Write the report to FILE instead of standard output, only
                   when the run got as far as a report. A regular file is
                   replaced atomically (through a uniquely named temporary in
                   its folder); a symbolic link is followed; anything else
                   (a FIFO, /dev/stdout) is written straight through; a
                   read-only file is refused and kept. --timeline and
                   --output must name two different files.
  -h, --help       Show this text.
  --version        Show the program's version and report schema.

An option's value may also follow an equals sign: --boots=3, --output=FILE.
Each option is given at most once, except --vary.

ENGINE (run, sweep, diff):
  --engine E       host (default): the modules built into korvane-sim;
                   image: the shipped images, KorvanePeiDriver.efi (IA-32,
                   read-only at a flash address) and KorvaneDxeDriver.efi
                   (x86-64), run instruction by instruction on the same
                   simulated board; both: every boot with each engine, the
                   complete traces and the reports compared (exit status 4
                   and the first difference when they differ). With image,
                   run prints the stack each call into the images used.
  --pei-image FILE, --dxe-image FILE
                   The images to run (default: the ones installed with
                   korvane-sim, in ../share/korvane-sim/firmware beside
                   the program, or those of the build tree it was built in).

A sweep that takes longer than a second shows its progress on standard error.

Exit status: 0 done; 2 bad board file or option (the message names the file,
the JSON path of the field and what was expected; nothing is written), or the
report could not be written (a full disk); 3 the firmware stopped a boot in
CpuDeadLoop (the report is written and says where), or an image faulted (the
message names the image, the RVA, the nearest symbol, the registers and the
hook); 4 the engines differ (--engine both).
)";
}

namespace {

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

// The hooks of --trace=HOOK,...: names of the boot's steps, each once.
std::vector<std::string> TraceHookList(const std::string &Value) {
  static const char *const HOOKS[] = {"pei-entry",     "identity",    "configure",    "dxe-entry",
                                      "mac-addresses", "setup-items", "slot-pruning", "ready-to-boot"};
  std::vector<std::string> Out;
  size_t At = 0;
  while (true) {
    size_t Comma = Value.find(',', At);
    std::string Name = Value.substr(At, Comma == std::string::npos ? std::string::npos : Comma - At);
    bool Known = false;
    for (const char *H : HOOKS) Known = Known || Name == H;
    if (!Known) {
      throw InputError("", "", "option --trace: unknown hook \"" + Name +
                                   "\"; expected a comma-separated list of pei-entry, identity, configure, dxe-entry, "
                                   "mac-addresses, setup-items, slot-pruning, ready-to-boot");
    }
    Out.push_back(Name);
    if (Comma == std::string::npos) return Out;
    At = Comma + 1;
  }
}

// Every option, as the unknown-option message lists them.
constexpr const char *OPTIONS_LIST =
    "--json, --trace[=HOOK,...], --boots N, --phase P, --hooks LIST, --timeline FILE, --output FILE (-o), "
    "--vary FIELD=VALUES, --engine E, --pei-image FILE, --dxe-image FILE, --version, --help (-h)";

// True when A and B name one file: the same path, or the same existing file
// (through a link or another spelling of the path).
bool SameFile(const std::string &A, const std::string &B) {
  if (A == B) return true;
  struct stat SA, SB;
  return stat(A.c_str(), &SA) == 0 && stat(B.c_str(), &SB) == 0 && SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
}

Parsed ParseArgs(const std::vector<std::string> &Args) {
  Parsed P;
  std::vector<std::string> Given;  // options taken once, to refuse a second one
  for (size_t I = 0; I < Args.size(); I++) {
    std::string A = Args[I];
    // "--option=value" is the same as "--option value".
    std::optional<std::string> Inline;
    if (A.rfind("--", 0) == 0 && A.find('=') != std::string::npos) {
      Inline = A.substr(A.find('=') + 1);
      A = A.substr(0, A.find('='));
    }
    // Every option but --vary is taken once: a second value is not silently
    // taken over the first.
    std::string Canonical = A == "-o" ? "--output" : A == "-h" || A == "help" ? "--help" : A;
    if (Canonical.rfind("-", 0) == 0 && Canonical != "--vary") {
      if (std::find(Given.begin(), Given.end(), Canonical) != Given.end()) {
        throw InputError("", "", "option " + Canonical + " is given twice; expected it at most once");
      }
      Given.push_back(Canonical);
    }
    auto Value = [&](const char *Option) -> std::string {
      if (Inline) return *Inline;
      if (I + 1 >= Args.size()) throw InputError("", "", std::string("option ") + Option + ": expected a value after it");
      return Args[++I];
    };
    auto Flag = [&](const char *Option) {
      if (Inline) throw InputError("", "", std::string("option ") + Option + " takes no value, got \"" + Args[I] + "\"");
    };
    if (A == "-h" || A == "--help" || A == "help") {
      Flag("--help");
      P.Help = true;
    } else if (A == "--version") {
      Flag("--version");
      P.Version = true;
    } else if (A == "--json") {
      Flag("--json");
      P.Json = true;
    } else if (A == "--trace") {
      P.Trace = true;
      if (Inline) P.TraceHooks = TraceHookList(*Inline);
    } else if (A == "--boots") {
      std::string V = Value("--boots");
      bool Digits = !V.empty() && V.size() <= 3 && V.find_first_not_of("0123456789") == std::string::npos;
      unsigned N = Digits ? unsigned(std::stoul(V)) : 0;
      if (!Digits || N < 1 || N > 64) {
        throw InputError("", "", "option --boots: expected an integer 1..64, got \"" + V + "\"");
      }
      P.Boots = N;
    } else if (A == "--engine") {
      P.Engine = Value("--engine");
      if (P.Engine != "host" && P.Engine != "image" && P.Engine != "both") {
        throw InputError("", "", "option --engine: expected host, image or both, got \"" + P.Engine + "\"");
      }
    } else if (A == "--pei-image") {
      P.PeiImage = Value("--pei-image");
    } else if (A == "--dxe-image") {
      P.DxeImage = Value("--dxe-image");
    } else if (A == "--vary") {
      P.Vary.push_back(Value("--vary"));
    } else if (A == "--phase") {
      P.Phase = Value("--phase");
      if (P.Phase != "pre-memory" && P.Phase != "driver" && P.Phase != "all") {
        throw InputError("", "", "option --phase: expected pre-memory, driver or all, got \"" + P.Phase + "\"");
      }
    } else if (A == "--hooks") {
      std::string List = Value("--hooks");
      std::vector<std::string> Known = PRE_MEMORY_HOOKS;
      Known.insert(Known.end(), DRIVER_HOOKS.begin(), DRIVER_HOOKS.end());
      std::string Name;
      std::istringstream In(List);
      P.Hooks.clear();
      while (std::getline(In, Name, ',')) {
        if (std::find(Known.begin(), Known.end(), Name) == Known.end()) {
          std::string All;
          for (const std::string &K : Known) All += (All.empty() ? "" : ", ") + K;
          throw InputError("", "", "option --hooks: unknown hook \"" + Name + "\"; expected names among " + All);
        }
        P.Hooks.push_back(Name);
      }
      if (P.Hooks.empty() || List.back() == ',') {
        throw InputError("", "", "option --hooks: expected hook names separated by commas, got \"" + List + "\"");
      }
    } else if (A == "--timeline") {
      P.Timeline = Value("--timeline");
      if (P.Timeline.empty()) throw InputError("", "", "option --timeline: expected a file name");
    } else if (A == "--output" || A == "-o") {
      P.Output = Value("--output");
      if (P.Output.empty()) throw InputError("", "", "option --output: expected a file name, got an empty argument");
    } else if (!A.empty() && A[0] == '-') {
      throw InputError("", "", "unknown option \"" + A + "\"; expected one of " + OPTIONS_LIST);
    } else if (P.Command.empty()) {
      if (A != "run" && A != "sweep" && A != "diff") {
        throw InputError("", "", "unknown command \"" + A + "\"; expected run, sweep or diff (see --help)");
      }
      P.Command = A;
    } else if (!P.HasBoard) {
      if (A.empty()) throw InputError("", "", P.Command + ": expected a board file path, got an empty argument");
      P.BoardPath = A;
      P.HasBoard = true;
    } else if (P.Command == "diff" && P.BoardPathB.empty()) {
      if (A.empty()) throw InputError("", "", "diff: expected a board file path, got an empty argument");
      P.BoardPathB = A;
    } else if (P.Command == "diff") {
      throw InputError("", "", "unexpected argument \"" + A + "\"; diff takes two board files");
    } else {
      throw InputError("", "", "unexpected argument \"" + A + "\"; " +
                                   (P.Command == "run" ? "run takes one board file" : "sweep takes one board file"));
    }
  }
  if (!P.Help && !P.Version && P.Command.empty()) throw InputError("", "", "expected a command: run, sweep or diff (see --help)");
  if (P.Command == "diff" && !P.Help && (P.BoardPath.empty() || P.BoardPathB.empty())) {
    throw InputError("", "", "diff: expected two board files, A and B");
  }
  if (P.Command != "sweep" && !P.Vary.empty()) throw InputError("", "", "option --vary applies to sweep only");
  if (P.Command == "sweep" && (!P.Phase.empty() || !P.Hooks.empty())) {
    throw InputError("", "", std::string("option ") + (P.Phase.empty() ? "--hooks" : "--phase") + " applies to run and diff only");
  }
  for (const std::string &H : P.Hooks) {
    const std::vector<std::string> &Other = P.Phase == "pre-memory" ? DRIVER_HOOKS : PRE_MEMORY_HOOKS;
    if ((P.Phase == "pre-memory" || P.Phase == "driver") && std::find(Other.begin(), Other.end(), H) != Other.end()) {
      throw InputError("", "", "option --hooks: hook " + H + " is not in the " + P.Phase + " phase that --phase chose");
    }
  }
  if (P.Command != "run" && !P.Timeline.empty()) throw InputError("", "", "option --timeline applies to run only");
  if (!P.Timeline.empty() && !P.Output.empty() && SameFile(P.Timeline, P.Output)) {
    throw InputError("", "", "options --timeline and --output name the same file \"" + P.Output +
                                 "\"; expected two different files");
  }
  if (P.Command == "diff" && P.Trace) throw InputError("", "", "option --trace applies to run only");
  if (P.Command == "sweep" && (P.Trace || P.Boots != 0)) {
    throw InputError("", "", std::string("option ") + (P.Trace ? "--trace" : "--boots") + " applies to run only");
  }
  return P;
}

// Writes the whole text at once: to the output file, or to Out.
void Deliver(const std::string &Text, const std::string &Output, std::ostream &Out) {
  if (Output.empty()) {
    WriteStream(Out, Text, "standard output");
  } else {
    WriteOutputFile(Output, Text);
  }
}

}  // namespace

int RunCli(const std::vector<std::string> &Args, std::ostream &Out, std::ostream &Err) {
  try {
    Parsed P = ParseArgs(Args);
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
      RunOptions Options;
      Options.Boots = P.Boots;
      Options.PreMemoryOnly = P.Phase == "pre-memory";
      Options.DriverOnly = P.Phase == "driver";
      Options.Hooks = P.Hooks;
      Options.Runner = Engine->Runner();
      if (P.Engine == "both") {
        std::string Diff = CompareEngines(B, Options, *Engine);
        if (!Diff.empty()) {
          Err << "korvane-sim: " << (P.HasBoard ? EscapeText(B.File) : std::string("default board")) << ": " << Diff;
          return EXIT_ENGINES_DIFFER;
        }
      }
      Options.TraceHooks = P.TraceHooks;
      if (P.Trace) Options.Trace = P.Json ? &Err : P.Output.empty() ? &Out : static_cast<std::ostream *>(&TraceText);
      RunResult Run = RunBoard(B, Options);
      if (!P.Timeline.empty()) Deliver(TimelineText(Run), P.Timeline, Out);
      std::string Text = P.Json ? ReportJson(Run).dump(2) + "\n" : ReportText(Run);
      if (P.Engine == "image" && !P.Json) Text += "\n" + StackText(*Engine);
      if (P.Trace && !P.Json) Text = TraceText.str() + "\n" + Text;
      Deliver(Text, P.Output, Out);
      for (const BootResult &Boot : Run.Boots) {
        if (Boot.PeiStopped) return EXIT_STOPPED;
      }
      return EXIT_OK;
    }
    if (P.Command == "diff") {
      Board A = LoadBoardFile(P.BoardPath), B = LoadBoardFile(P.BoardPathB);
      std::unique_ptr<Engines> Engine = MakeEngines(P.Engine, P.PeiImage, P.DxeImage);
      RunOptions Options;
      Options.Boots = P.Boots;
      Options.PreMemoryOnly = P.Phase == "pre-memory";
      Options.DriverOnly = P.Phase == "driver";
      Options.Hooks = P.Hooks;
      Options.Runner = Engine->Runner();
      if (P.Engine == "both") {
        for (const Board *Each : {&A, &B}) {
          std::string Diff = CompareEngines(*Each, Options, *Engine);
          if (!Diff.empty()) {
            Err << "korvane-sim: " << EscapeText(Each->File) << ": " << Diff;
            return EXIT_ENGINES_DIFFER;
          }
        }
      }
      DiffResult D = DiffRuns(RunBoard(A, Options), RunBoard(B, Options));
      Deliver(P.Json ? DiffJson(D).dump(2) + "\n" : DiffText(D), P.Output, Out);
      return D.Equal() ? EXIT_OK : EXIT_DIFFERENT;
    }
    // Sweep.
    auto Start = std::chrono::steady_clock::now();
    bool Shown = false;
    // On a terminal one line rewritten in place; into a file or a pipe (a
    // log) a whole line at each quarter, no carriage returns.
    const bool Terminal = &Err == &std::cerr && isatty(STDERR_FILENO) == 1;
    size_t Quarter = 0;
    auto Progress = [&](size_t Done, size_t Total) {
      double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
      if (Seconds <= 1.0 && !Shown) return;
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
      for (const std::string &Spec : P.Vary) {
        Axes.push_back(ParseVary(Spec));
        for (size_t I = 0; I + 1 < Axes.size(); I++) {
          if (Axes[I].Field == Axes.back().Field) {
            throw InputError("", "", "option --vary " + Spec + ": field " + Axes.back().Field + " is varied twice");
          }
        }
      }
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
      std::function<bool(const Board &)> Check;
      if (P.Engine == "both") {
        Check = [&](const Board &Case) {
          Diff = CompareEngines(Case, RunOptions(), *Engine);
          return Diff.empty();
        };
      }
      VaryResult R = RunVarySweep(Json, File, Axes, Progress, Engine->Runner(), Check);
      if (!Diff.empty()) {
        if (Shown) Err << "\n";
        Err << "korvane-sim: sweep case " << R.Cases.size() << " (" << CaseLabel(R, R.Cases.size() - 1) << "): " << Diff;
        return EXIT_ENGINES_DIFFER;
      }
      Text = P.Json ? VaryJson(R).dump(2) + "\n" : VaryText(R);
    } else {
      Board B = !P.HasBoard ? DefaultBoard() : LoadBoardFile(P.BoardPath);
      std::unique_ptr<Engines> Engine = MakeEngines(P.Engine, P.PeiImage, P.DxeImage);
      std::string Diff;
      std::function<bool(const Board &)> Check;
      if (P.Engine == "both") {
        Check = [&](const Board &Case) {
          RunOptions Options;
          Options.PreMemoryOnly = true;
          Diff = CompareEngines(Case, Options, *Engine);
          return Diff.empty();
        };
      }
      SweepResult R = RunSweep(B, Progress, Engine->Runner(), Check);
      if (!Diff.empty()) {
        if (Shown) Err << "\n";
        const SweepCase &C = R.Cases.back();
        Err << "korvane-sim: sweep case " << R.Cases.size() << " (revision " << C.Revision << ", card \""
            << SWEEP_CARDS[C.Card] << "\", P " << C.P << ", Q " << C.Q << ", BMC card byte "
            << (C.BmcCardByteDirect ? "0x3B" : "other") << "): " << Diff;
        return EXIT_ENGINES_DIFFER;
      }
      if (P.HasBoard) R.Board = "board \"" + B.Name + "\" (" + B.File + ")";
      Text = P.Json ? SweepJson(R).dump(2) + "\n" : SweepText(R);
    }
    if (Shown) Err << "\n";
    Deliver(Text, P.Output, Out);
    return EXIT_OK;
  } catch (const InputError &E) {
    // File names, keys and values a person typed: control characters escaped.
    Err << "korvane-sim: " << EscapeText(E.what()) << "\n";
    return EXIT_BAD_INPUT;
  } catch (const sim::engine::ImageFault &E) {
    Err << "korvane-sim: " << E.what() << "\n";
    return EXIT_STOPPED;
  }
}

}  // namespace korvane
