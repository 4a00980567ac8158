/*
 * Parses the command line against one table, OPTIONS, and builds the usage, help and option-list
 * texts from that same table, so a row added there changes parsing and help together. ParseArgs
 * looks up each argument with FindOption, hands its value to the row's Take function, which checks
 * the value and stores it in Parsed, and takes the first plain word as the command and the
 * following words as board paths. Only after every argument has been read does it check the
 * combinations: a command is present, each option applies to that command, the hooks match the
 * phase, images are not given with the host engine, and the timeline and output are different
 * files. Every failure is an InputError with a message naming the option and what was expected.
 */
#include "commands/Options.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include <sys/stat.h>

#include "boardfile/Board.h"
#include "records/Hooks.h"

namespace korvane {

namespace {

// The commands an option applies to.
enum CommandBit : unsigned { RUN = 1, SWEEP = 2, DIFF = 4, ALL = RUN | SWEEP | DIFF };
constexpr const char *COMMAND_NAMES[] = {"run", "sweep", "diff"};

// Required takes "--opt=V" or the next argument; OnlyInline never consumes the next argument, so
// in "--trace run" the word run stays the command.
enum class Value { None, Required, OnlyInline };  // OnlyInline: --option=VALUE or nothing
using Arg = std::optional<std::string>;  // the value given, if any
enum class Group { General, Engine };

struct Option {
  const char *Name;      // "--boots"
  const char *Alias;     // "-o", or null
  const char *Synopsis;  // "--boots N": the usage lines and the unknown-option message
  Value Takes;
  unsigned Commands;  // CommandBit; 0: no command (--help, --version)
  bool Repeatable;
  Group In;
  // Take gets an empty Arg only for a Value::None option, or for an OnlyInline option given
  // without "=".
  void (*Take)(Parsed &P, const Arg &Value);  // checks the value and stores it
  // Rows whose Help is null (--vary, --dxe-image) get no entry at all, because GroupHelp skips
  // them.
  const char *HelpName;  // the entry's name in --help when not the synopsis; "" for no entry of its own
  const char *Help;
};

// The hooks of --trace=HOOK,...: names of the boot's steps, each once.
std::vector<std::string> TraceHookList(const std::string &List) {
  // Each comma-separated piece, including an empty one from "a,,b" or from a trailing comma, must
  // be a known boot step; the first piece that is not one aborts the whole list.
  std::vector<std::string> Out;
  size_t At = 0;
  while (true) {
    size_t Comma = List.find(',', At);
    std::string Name = List.substr(At, Comma == std::string::npos ? std::string::npos : Comma - At);
    if (FindBootStep(Name) == nullptr) {
      throw InputError("", "", "option --trace: unknown hook \"" + Name + "\"; expected a comma-separated list of " +
                                   JoinNames(BootStepNames()));
    }
    Out.push_back(Name);
    if (Comma == std::string::npos) return Out;
    At = Comma + 1;
  }
}

void TakeBoots(Parsed &P, const Arg &Given) {
  const std::string &V = *Given;
  // At most three digits are allowed before stoul, so the conversion cannot overflow or throw:
  // "064" gives 64, while "65", "+5", "1000" and "" are all rejected.
  bool Digits = !V.empty() && V.size() <= 3 && V.find_first_not_of("0123456789") == std::string::npos;
  unsigned N = Digits ? unsigned(std::stoul(V)) : 0;
  if (!Digits || N < 1 || N > 64) throw InputError("", "", "option --boots: expected an integer 1..64, got \"" + V + "\"");
  P.Boots = N;
}

void TakeHooks(Parsed &P, const Arg &Given) {
  const std::string &List = *Given;
  const std::vector<std::string> Known = BootStepNames();
  std::string Name;
  std::istringstream In(List);
  // Clearing first makes the list replace any earlier hooks rather than add to them.
  P.Hooks.clear();
  // getline yields an empty name for "a,,b", which fails the lookup, but yields no piece for a
  // trailing comma, hence the List.back() check below.
  while (std::getline(In, Name, ',')) {
    if (std::find(Known.begin(), Known.end(), Name) == Known.end()) {
      throw InputError("", "", "option --hooks: unknown hook \"" + Name + "\"; expected names among " + JoinNames(Known));
    }
    P.Hooks.push_back(Name);
  }
  // For an empty list, Hooks is empty and the || stops evaluation before List.back() is called on
  // the empty string.
  if (P.Hooks.empty() || List.back() == ',') {
    throw InputError("", "", "option --hooks: expected hook names separated by commas, got \"" + List + "\"");
  }
}

// Option values that must be one of a few words.
void OneOf(const char *Option, const std::string &V, std::initializer_list<const char *> Words, const char *Expected) {
  // The match is exact and case-sensitive.
  for (const char *W : Words) {
    if (V == W) return;
  }
  throw InputError("", "", std::string("option ") + Option + ": expected " + Expected + ", got \"" + V + "\"");
}

// The row order here is the order of the usage lines, of the help entries and of the
// unknown-option list.
const Option OPTIONS[] = {
    {"--vary", nullptr, "--vary FIELD=VALUES", Value::Required, SWEEP, true, Group::General,
     [](Parsed &P, const Arg &V) { P.Vary.push_back(*V); }, "", nullptr},
    {"--json", nullptr, "--json", Value::None, ALL, false, Group::General,
     [](Parsed &P, const Arg &) { P.Json = true; }, nullptr,
      "Write the report as JSON (schema korvane-sim-report/1, or\n"
      "korvane-sim-sweep/1 for a sweep: every case and outcome);\n"
      "see docs/report-schema.md."},
    {"--trace", nullptr, "--trace[=HOOK,...]", Value::OnlyInline, RUN, false, Group::General,
     [](Parsed &P, const Arg &V) {
       P.Trace = true;
       // A bare --trace leaves TraceHooks empty.
       if (V) P.TraceHooks = TraceHookList(*V);
     },
     nullptr,
      "Print every hardware access and service call as it\n"
      "happens, under a heading per hook, before the report; with\n"
      "--json the trace goes to standard error instead. With a\n"
      "list, only those hooks: pei-entry, identity, configure,\n"
      "dxe-entry, mac-addresses, setup-items, slot-pruning,\n"
      "ready-to-boot. Lines name what was touched (configuration\n"
      "registers, GPIO pads, I/O ports, GUIDs); host memory shows\n"
      "under emulated addresses, so two runs give the same trace."},
    {"--boots", nullptr, "--boots N", Value::Required, RUN | DIFF, false, Group::General, TakeBoots, nullptr,
      "Boot at most N times (1-64) when the firmware\n"
      "requests resets; default: the board file's \"boots\" (1)."},
    {"--phase", nullptr, "--phase P", Value::Required, RUN | DIFF, false, Group::General,
     [](Parsed &P, const Arg &V) {
       OneOf("--phase", *V, {"pre-memory", "driver", "all"}, "pre-memory, driver or all");
       P.Phase = *V;
     },
     nullptr,
      "Boot only part of the sequence: pre-memory\n"
      "(the pre-memory entry and slots 3 and 7), driver (the\n"
      "driver phase alone, starting from the board file's tokens)\n"
      "or all (the default)."},
    {"--hooks", nullptr, "--hooks LIST", Value::Required, RUN | DIFF, false, Group::General, TakeHooks, nullptr,
      "Run only the hooks named, comma-separated:\n"
      "pei-entry, identity, configure, dxe-entry, mac-addresses,\n"
      "setup-items, slot-pruning, ready-to-boot. A phase's entry\n"
      "runs whenever one of its hooks is named; a phase none of\n"
      "whose hooks is named does not run."},
    {"--timeline", nullptr, "--timeline FILE", Value::Required, RUN, false, Group::General,
     [](Parsed &P, const Arg &V) {
       if (V->empty()) throw InputError("", "", "option --timeline: expected a file name");
       P.Timeline = *V;
     },
     nullptr,
      "Also write the boot as a timeline picture to FILE:\n"
      "Chrome trace-event JSON for the Perfetto UI or\n"
      "chrome://tracing, a track per phase, a slice per hook and\n"
      "notification lasting its modelled time, counters of bus\n"
      "transactions by kind (see docs/korvane-sim-tools.md)."},
    {"--output", "-o", "--output FILE", Value::Required, ALL, false, Group::General,
     [](Parsed &P, const Arg &V) {
       if (V->empty()) throw InputError("", "", "option --output: expected a file name, got an empty argument");
       P.Output = *V;
     },
     nullptr,
      "Write the report to FILE instead of standard output, only\n"
      "when the run got as far as a report. A regular file is\n"
      "replaced atomically (through a uniquely named temporary in\n"
      "its folder); a symbolic link is followed; anything else\n"
      "(a FIFO, /dev/stdout) is written straight through; a\n"
      "read-only file is refused and kept. --timeline and\n"
      "--output must name two different files."},
    {"--help", "-h", "--help", Value::None, 0, false, Group::General, [](Parsed &P, const Arg &) { P.Help = true; },
     "-h, --help", "Show this text."},
    {"--version", nullptr, "--version", Value::None, 0, false, Group::General,
     [](Parsed &P, const Arg &) { P.Version = true; }, nullptr,
     "Show the program's version and report schema."},
    {"--engine", nullptr, "--engine E", Value::Required, ALL, false, Group::Engine,
     [](Parsed &P, const Arg &V) {
       OneOf("--engine", *V, {"host", "image", "both"}, "host, image or both");
       P.Engine = *V;
     },
     nullptr,
      "host (default): the modules built into korvane-sim;\n"
      "image: the shipped images, KorvanePeiDriver.efi (IA-32,\n"
      "read-only at a flash address) and KorvaneDxeDriver.efi\n"
      "(x86-64), run instruction by instruction on the same\n"
      "simulated board; both: every boot with each engine, the\n"
      "complete traces and the reports compared (exit status 4\n"
      "and the first difference when they differ). With image,\n"
      "run prints the stack each call into the images used."},
    {"--pei-image", nullptr, "--pei-image FILE", Value::Required, ALL, false, Group::Engine,
     [](Parsed &P, const Arg &V) { P.PeiImage = *V; }, "--pei-image FILE, --dxe-image FILE",
      "The images to run (default: the ones installed with\n"
      "korvane-sim, in ../share/korvane-sim/firmware beside\n"
      "the program, or those of the build tree it was built in).\n"
      "With --engine image or both only: the host engine runs\n"
      "no image, and refuses them."},
    {"--dxe-image", nullptr, "--dxe-image FILE", Value::Required, ALL, false, Group::Engine,
     [](Parsed &P, const Arg &V) { P.DxeImage = *V; }, "", nullptr},
};

// The argument has already had any "=VALUE" removed, so only exact names and aliases match.
const Option *FindOption(const std::string &Name) {
  for (const Option &O : OPTIONS) {
    if (Name == O.Name || (O.Alias != nullptr && Name == O.Alias)) return &O;
  }
  return nullptr;
}

// "run", "run and diff", "sweep".
std::string CommandsText(unsigned Commands, const char *Separator, const char *Last) {
  // For example, RUN | DIFF with ", " and " and " gives "run and diff", and all three give "run,
  // sweep and diff".
  std::vector<std::string> Names;
  for (unsigned I = 0; I < 3; I++) {
    if (Commands & (1u << I)) Names.push_back(COMMAND_NAMES[I]);
  }
  std::string Out;
  for (size_t I = 0; I < Names.size(); I++) Out += (I == 0 ? "" : I + 1 == Names.size() ? Last : Separator) + Names[I];
  return Out;
}

// True when A and B name one file: the same path, or the same existing file
// (through a link or another spelling of the path).
bool SameFile(const std::string &A, const std::string &B) {
  // stat fails for a file that does not exist yet, so two spellings of a new path, such as
  // "out.json" and "./out.json", count as different files.
  if (A == B) return true;
  struct stat SA, SB;
  return stat(A.c_str(), &SA) == 0 && stat(B.c_str(), &SB) == 0 && SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
}

// A help entry: the name in a column of 17, the text beside it (or under it
// when the name is wider), every further line under the text.
constexpr size_t HELP_COLUMN = 17;
std::string HelpEntry(const std::string &Name, const std::string &Text) {
  std::string Indent(2 + HELP_COLUMN, ' ');
  std::string Out = "  " + Name;
  // A name of up to 15 characters is padded to the column, so "-h, --help" (10) gets 7 spaces; a
  // longer name such as "--pei-image FILE, --dxe-image FILE" puts its text on the next line at the
  // same indent.
  if (Name.size() + 2 <= HELP_COLUMN) {
    Out += std::string(HELP_COLUMN - Name.size(), ' ');
  } else {
    Out += "\n" + Indent;
  }
  for (char C : Text) Out += C == '\n' ? "\n" + Indent : std::string(1, C);
  return Out + "\n";
}

std::string GroupHelp(Group G) {
  std::string Out;
  for (const Option &O : OPTIONS) {
    if (O.In != G || O.Help == nullptr) continue;
    // Only options that apply to some commands but not all get a prefix, for example "(run, diff)
    // " for --boots.
    std::string Prefix = O.Commands != 0 && O.Commands != ALL ? "(" + CommandsText(O.Commands, ", ", ", ") + ") " : "";
    Out += HelpEntry(O.HelpName != nullptr ? O.HelpName : O.Synopsis, Prefix + O.Help);
  }
  return Out;
}

}  // namespace

std::string UsageLines() {
  struct Command {
    unsigned Bit;
    const char *Name, *Operands;
  };
  // Each command's line lists every non-engine option it accepts, with " ...]" for repeatable
  // ones, while engine options collapse into a single [ENGINE].
  static const Command COMMANDS[] = {{RUN, "run", "[BOARD]"}, {SWEEP, "sweep", "[BOARD]"}, {DIFF, "diff", "A B"}};
  std::string Out;
  for (const Command &C : COMMANDS) {
    Out += std::string(Out.empty() ? "usage: " : "       ") + "korvane-sim " + C.Name + " " + C.Operands;
    bool Engine = false;
    for (const Option &O : OPTIONS) {
      if (!(O.Commands & C.Bit)) continue;
      if (O.In == Group::Engine) {
        Engine = true;
      } else {
        Out += std::string(" [") + O.Synopsis + (O.Repeatable ? " ...]" : "]");
      }
    }
    Out += Engine ? " [ENGINE]\n" : "\n";
  }
  return Out + "       korvane-sim --help | --version\n";
}

std::string OptionsHelp(const std::string &Between) {
  // The ENGINE heading names every command because each engine row applies to ALL.
  return "Options:\n" + GroupHelp(Group::General) + Between + "ENGINE (" + CommandsText(ALL, ", ", ", ") + "):\n" +
         GroupHelp(Group::Engine);
}

std::string OptionsList() {
  std::string Out;
  for (const Option &O : OPTIONS) {
    // --help and --version are listed too, with each alias in parentheses.
    Out += std::string(Out.empty() ? "" : ", ") + O.Synopsis + (O.Alias != nullptr ? std::string(" (") + O.Alias + ")" : "");
  }
  return Out;
}

Parsed ParseArgs(const std::vector<std::string> &Args) {
  Parsed P;
  std::vector<const Option *> Given;
  for (size_t I = 0; I < Args.size(); I++) {
    std::string A = Args[I];
    // "--option=value" is the same as "--option value".
    std::optional<std::string> Inline;
    // Only "--" arguments are split, at the first '=', so "--vary=F=1,2" gives the value "F=1,2";
    // "-o=x" is not split and is then reported as an unknown option.
    if (A.rfind("--", 0) == 0 && A.find('=') != std::string::npos) {
      Inline = A.substr(A.find('=') + 1);
      A = A.substr(0, A.find('='));
    }
    // A bare word "help" is taken as --help.
    const Option *O = FindOption(A == "help" ? "--help" : A);
    // A word not starting with '-' falls through to the command and board positions below.
    if (O == nullptr && !A.empty() && A[0] == '-') {
      throw InputError("", "", "unknown option \"" + A + "\"; expected one of " + OptionsList());
    }
    if (O != nullptr) {
      // A second value is not silently taken over the first.
      if (!O->Repeatable && std::find(Given.begin(), Given.end(), O) != Given.end()) {
        throw InputError("", "", std::string("option ") + O->Name + " is given twice; expected it at most once");
      }
      Given.push_back(O);
      Arg V;
      if (O->Takes == Value::None && Inline) {
        throw InputError("", "", std::string("option ") + O->Name + " takes no value, got \"" + Args[I] + "\"");
      } else if (O->Takes == Value::Required) {
        if (!Inline && I + 1 >= Args.size()) {
          throw InputError("", "", std::string("option ") + O->Name + ": expected a value after it");
        }
        // The next argument is taken even when it starts with '-': "--output --json" writes to a
        // file named --json.
        V = Inline ? *Inline : Args[++I];
      } else if (O->Takes == Value::OnlyInline) {
        V = Inline;
      }
      O->Take(P, V);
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
      throw InputError("", "", "unexpected argument \"" + A + "\"; " + P.Command + " takes one board file");
    }
  }
  // --help or --version alone needs no command.
  if (!P.Help && !P.Version && P.Command.empty()) throw InputError("", "", "expected a command: run, sweep or diff (see --help)");
  if (P.Command == "diff" && !P.Help && (P.BoardPath.empty() || P.BoardPathB.empty())) {
    throw InputError("", "", "diff: expected two board files, A and B");
  }
  // Each option given is one the command takes.
  for (unsigned I = 0; I < 3; I++) {
    // This check runs after every argument has been read, so the option may come before the
    // command; rows with Commands 0 (--help, --version) pass for every command.
    if (P.Command != COMMAND_NAMES[I]) continue;
    for (const Option *O : Given) {
      if (O->Commands != 0 && !(O->Commands & (1u << I))) {
        throw InputError("", "", std::string("option ") + O->Name + " applies to " + CommandsText(O->Commands, ", ", " and ") +
                                     " only");
      }
    }
  }
  for (const std::string &H : P.Hooks) {
    // Other is the opposite phase's hook list, and it is only consulted when the phase is
    // pre-memory or driver; with "all" or no --phase, any hook is accepted.
    const std::vector<std::string> &Other = P.Phase == "pre-memory" ? DRIVER_HOOKS : PRE_MEMORY_HOOKS;
    if ((P.Phase == "pre-memory" || P.Phase == "driver") && std::find(Other.begin(), Other.end(), H) != Other.end()) {
      throw InputError("", "", "option --hooks: hook " + H + " is not in the " + P.Phase + " phase that --phase chose");
    }
  }
  // Images given to the engine that runs none would be ignored without a word.
  if (P.Engine == "host" && (!P.PeiImage.empty() || !P.DxeImage.empty())) {
    std::string Images = !P.PeiImage.empty() && !P.DxeImage.empty() ? "options --pei-image and --dxe-image are"
                         : !P.PeiImage.empty()                   ? "option --pei-image is"
                                                                   : "option --dxe-image is";
    // This only changes the message: whether host was chosen explicitly or is the default.
    bool EngineGiven = std::find(Given.begin(), Given.end(), FindOption("--engine")) != Given.end();
    throw InputError("", "", Images + " for --engine image or both; --engine host" +
                                 (EngineGiven ? "" : " (the default)") +
                                 " runs the modules built into korvane-sim and no image");
  }
  // The timeline and the output are compared by path and by file identity, so a link to the output
  // file is refused too.
  if (!P.Timeline.empty() && !P.Output.empty() && SameFile(P.Timeline, P.Output)) {
    throw InputError("", "", "options --timeline and --output name the same file \"" + P.Output +
                                 "\"; expected two different files");
  }
  return P;
}

}  // namespace korvane
