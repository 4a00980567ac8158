// Board file loader: strict JSON validation with messages that name the
// file, the JSON path of the field and what was expected. Each top-level
// section has its own reader (BoardFileSections.cpp, BoardFilePci.cpp).
#include <algorithm>
#include <sstream>

#include "boardfile/BoardFileReader.h"
#include "RegularFile.h"

namespace korvane {

namespace {

// The top-level sections, in the order they are read (and so the order in
// which their faults are reported).
struct Section {
  const char *Name;
  SectionReader Read;
};
constexpr Section SECTIONS[] = {
    {"straps", ReadStraps}, {"pads", ReadPads},     {"chipset", ReadChipset},   {"configBlock", ReadConfigBlock},
    {"tokens", ReadTokens}, {"smbus", ReadSmbus},   {"bmc", ReadBmc},           {"pci", ReadPci},
    {"cmos", ReadCmos},     {"smbios", ReadSmbios}, {"services", ReadServices}, {"failures", ReadFailures},
    {"timer", ReadTimer}};

Board Parse(const json &Root, const std::string &File) {
  BoardReader R(File);
  Board B;
  B.File = File;
  B.ConfigBlock.assign(CONFIG_BLOCK_DEFAULT_SIZE, 0);
  for (size_t I = 0; I < PlatformConfigBlock::PORT_GROUPS * PlatformConfigBlock::PORT_GROUP_SOCKETS; I++) {
    B.ConfigBlock[PlatformConfigBlock::PORT_GROUP_CODE + I] = PlatformConfigBlock::UNSET;
  }
  const std::string P = "$";
  std::vector<const char *> Fields = {"name", "description", "boots"};
  for (const Section &S : SECTIONS) Fields.push_back(S.Name);
  R.Object(Root, P, Fields);
  if (Root.contains("name")) B.Name = R.String(Root["name"], P + ".name", 64);
  if (Root.contains("description")) B.Description = R.String(Root["description"], P + ".description", 1000);
  if (Root.contains("boots")) B.Boots = unsigned(R.Number(Root["boots"], P + ".boots", 1, 64));
  for (const Section &S : SECTIONS) {
    if (Root.contains(S.Name)) S.Read(R, Root[S.Name], P + "." + S.Name, B);
  }
  return B;
}

}  // namespace

Board ParseBoard(const std::string &Text, const std::string &File) {
  json Root;
  // A key given twice in one object: the parser would keep the last one
  // without a word, so the first one's value would be silently lost.
  struct Frame {
    bool Array;
    std::string Path;
    std::vector<std::string> Keys;
    size_t Elements = 0;
  };
  std::vector<Frame> Frames;
  std::string LastKey;
  auto Where = [&]() -> std::string {
    if (Frames.empty()) return "$";
    Frame &Up = Frames.back();
    return Up.Array ? Up.Path + "[" + std::to_string(Up.Elements++) + "]" : Up.Path + "." + LastKey;
  };
  json::parser_callback_t Check = [&](int, json::parse_event_t Event, json &Parsed) {
    switch (Event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        std::string Path = Where();
        Frames.push_back({Event == json::parse_event_t::array_start, Path, {}});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!Frames.empty()) Frames.pop_back();
        break;
      case json::parse_event_t::key: {
        LastKey = Parsed.get<std::string>();
        std::vector<std::string> &Keys = Frames.back().Keys;
        if (std::find(Keys.begin(), Keys.end(), LastKey) != Keys.end()) {
          throw InputError(File, Frames.back().Path + "." + LastKey, "key given twice in one object: expected each key once");
        }
        Keys.push_back(LastKey);
        break;
      }
      case json::parse_event_t::value:
        if (!Frames.empty() && Frames.back().Array) Frames.back().Elements++;
        break;
    }
    return true;
  };
  try {
    Root = json::parse(Text, Check);
  } catch (const json::parse_error &E) {
    // Where the parser stopped, as an editor counts: line and column from 1.
    size_t Stop = std::min<size_t>(E.byte == 0 ? 0 : E.byte - 1, Text.size());
    size_t Line = 1 + size_t(std::count(Text.begin(), Text.begin() + long(Stop), '\n'));
    size_t LineStart = Text.rfind('\n', Stop == 0 ? 0 : Stop - 1);
    size_t Column = Stop == 0 || LineStart == std::string::npos ? Stop + 1 : Stop - LineStart;
    if (Stop > 0 && Text[Stop - 1] == '\n') Column = 1;
    std::string What = E.what();
    auto At = What.find("syntax error");
    throw InputError(File, "", "not valid JSON at line " + std::to_string(Line) + ", column " + std::to_string(Column) +
                                   ": " + (At == std::string::npos ? What : What.substr(At)));
  } catch (const json::out_of_range &E) {
    // A number beyond the range of a double (1e400) stops the parser too.
    std::string What = E.what();
    auto At = What.find("number overflow");
    throw InputError(File, "", "not valid JSON: " + (At == std::string::npos ? What : What.substr(At)) +
                                   ": expected numbers within the range of a double");
  }
  return Parse(Root, File);
}

Board LoadBoardFile(const std::string &Path) {
  std::string Text;
  switch (sim::ReadRegularFile(Path, BOARD_FILE_MAX_SIZE, Text)) {
    case sim::FileProblem::NONE:
      break;
    case sim::FileProblem::NOT_REGULAR:
      throw InputError(Path, "", "is not a regular file: expected a board file (JSON)");
    case sim::FileProblem::TOO_LARGE:
      throw InputError(Path, "", "is larger than 1 MiB: expected a board file (JSON) of at most 1048576 bytes");
    case sim::FileProblem::CANNOT_OPEN:
    case sim::FileProblem::READ_FAILED:
      throw InputError(Path, "", "cannot be read: expected a readable board file (JSON)");
  }
  return ParseBoard(Text, Path);
}

Board DefaultBoard() { return ParseBoard(DefaultBoardJson(), "<built-in default board>"); }

}  // namespace korvane
