/*
 * Enumerates every combination of board revision, add-on card, straps P and Q and BMC card byte,
 * and boots each derived board through the pre-memory phase only. It then groups the cases by an
 * outcome made of the port group codes, the token writes, the report byte and the card branch.
 * RunSweep builds each board with CaseBoard, reduces its first boot with PreMemoryOutcome and
 * passes that to the result's Add, which groups outcomes by Key. SweepText and SweepJson read the
 * same result: Outcomes and Counts for the table, and Cases with OutcomeOf for which inputs led
 * where.
 */
#include "commands/Sweep.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "Board/BoardIoMap.h"
#include "Board/PlatformConfigBlock.h"
#include "report/BootFields.h"
#include "report/Report.h"

namespace korvane {

// Indexed by SweepCase::Card. Index 0 means no card and is never written to a board, so the text
// prints it as none and the JSON as null.
const std::array<const char *, 4> SWEEP_CARDS = {"", CARD_NAME_8P6Q, CARD_NAME_4K4_R100, CARD_NAME_4K4};

namespace {

// The BMC byte used by every case that is not the direct configuration.
constexpr uint8_t OTHER_BYTE = 0x00;
// The SMBus address the sweep's card EEPROM is placed at.
constexpr uint8_t CARD_EEPROM = 0x51;

// Derives one case's board from Base. Only the revision, the straps, BMC register 7 and the card
// EEPROM change, so the configuration block stays Base's; that is why PreMemoryOutcome can be
// given Base.
Board CaseBoard(const Board &Base, const SweepCase &C) {
  Board B = Base;
  B.Revision = uint8_t(C.Revision);
  B.StrapP = uint8_t(C.P);
  B.StrapQ = uint8_t(C.Q);
  B.Bmc.Register7 = C.BmcCardByteDirect ? BMC_CARD_BYTE_8P6Q_DIRECT : OTHER_BYTE;
  std::vector<SmbusDevice> Devices;
  // Any card the board file fitted is dropped even when C.Card is 0, so case card 0 really boots
  // without a card.
  for (const SmbusDevice &D : B.Smbus.Devices) {
    // The card's EEPROM is the one the sweep chooses; other devices stay.
    bool IsCard = D.Kind == SmbusDevice::TextForm || (D.Kind == SmbusDevice::FruForm && D.Product.rfind("VUN", 0) == 0);
    if (!IsCard) Devices.push_back(D);
  }
  if (C.Card != 0) {
    SmbusDevice Card;
    Card.Address = CARD_EEPROM;
    Card.Kind = SmbusDevice::TextForm;
    Card.Text = SWEEP_CARDS[C.Card];
    Devices.push_back(Card);
  }
  B.Smbus.Devices = Devices;
  return B;
}

}  // namespace

// Every field is written with separators, so two outcomes share a key only when codes, tokens
// (number, width and value), report and branch all match. For example, group codes 1 and 2
// followed by zeros start the key as "1,2,0,0,0,0,0,0,0,0,|".
std::string SweepOutcome::Key() const {
  std::ostringstream S;
  for (uint8_t G : GroupCodes) S << int(G) << ',';
  S << '|';
  for (const TokenWrite &T : Tokens) S << T.Token << ':' << T.Width << '=' << T.Value << ';';
  S << '|' << int(Report) << '|' << Branch;
  return S.str();
}

SweepOutcome PreMemoryOutcome(const Board &Base, const BootResult &Boot) {
  SweepOutcome O;
  // Group codes as they stand after the hook: start from the board's block.
  using namespace PlatformConfigBlock;
  // Seeds each group's first two sockets from Base's block, so a code the boot never wrote keeps
  // the board's value.
  for (size_t G = 0; G < PORT_GROUPS; G++) {
    for (size_t S = 0; S < 2; S++) O.GroupCodes[2 * G + S] = Base.ConfigBlock[PortGroupCode(G, S)];
  }
  // Changes are applied in boot order, so a later write to the same offset wins. Offset
  // PORT_GROUP_CODE + 2 * PORT_GROUP_SOCKETS + 1 maps to group 2, socket 1, which is
  // GroupCodes[5]; sockets from 2 up and offsets outside the region are ignored.
  for (const BlockChange &C : Boot.BlockChanges) {
    size_t Index = C.Offset - PORT_GROUP_CODE;
    if (C.Offset >= PORT_GROUP_CODE && Index < PORT_GROUPS * PORT_GROUP_SOCKETS && Index % PORT_GROUP_SOCKETS < 2) {
      size_t G = Index / PORT_GROUP_SOCKETS, S = Index % PORT_GROUP_SOCKETS;
      O.GroupCodes[2 * G + S] = uint8_t(C.New);
    }
  }
  O.Tokens = Boot.PeiTokens;
  O.Report = Boot.ReportByte;
  // The branch is the value of the field named branch among the boot's card fields.
  O.Branch = FieldOf(BootFields(Boot, "card"), "branch").Value;
  return O;
}

SweepResult RunSweep(const Board &Base, const std::function<void(size_t, size_t)> &Progress,
                     sim::ModuleRunner *Runner, const std::function<bool(const Board &)> &Check) {
  SweepResult R;
  // Cases are listed with revision outermost and the BMC flag innermost, direct first: 16 x 4 x 4
  // x 4 x 2 = 2,048 cases. Case index 1 is therefore revision 0, no card, P 0, Q 0 with the other
  // BMC byte.
  for (unsigned Rev = 0; Rev < 16; Rev++) {
    for (unsigned Card = 0; Card < SWEEP_CARDS.size(); Card++) {
      for (unsigned P = 0; P < 4; P++) {
        for (unsigned Q = 0; Q < 4; Q++) {
          for (bool Bmc : {true, false}) R.Cases.push_back({Rev, Card, P, Q, Bmc});
        }
      }
    }
  }
  RunOptions Options;
  // Only the pre-memory phase is booted, and front() below is that boot.
  Options.PreMemoryOnly = true;
  Options.Runner = Runner;
  for (size_t I = 0; I < R.Cases.size(); I++) {
    Board Case = CaseBoard(Base, R.Cases[I]);
    // A refused case is never booted, so no outcome is added for it.
    if (Check && !Check(Case)) {
      R.Cases.resize(I + 1);
      return R;
    }
    RunResult Run = RunBoard(Case, Options);
    R.Add(PreMemoryOutcome(Base, Run.Boots.front()));
    // Reports every 64 cases: with all 2,048 cases that is 32 calls, the last being (2048, 2048).
    if (Progress && (I + 1) % 64 == 0) Progress(I + 1, R.Cases.size());
  }
  return R;
}

// Prints each of the five socket pairs as two %X digits, with a space between pairs.
// {1,2,0,0,0,0,3,0,0,0} gives "12 00 30 00 00", the 14 characters the table column expects when
// every code is below 16.
std::string GroupText(const std::array<uint8_t, 10> &G) {
  std::string S;
  for (size_t I = 0; I < 10; I += 2) {
    char Buf[8];
    std::snprintf(Buf, sizeof Buf, "%s%X%X", I == 0 ? "" : " ", G[I], G[I + 1]);
    S += Buf;
  }
  return S;
}

// Token 5 with value 31 followed by token 7 with value 0 gives "5=1F 7=0"; with no token writes
// the column shows "-".
std::string TokensText(const std::vector<TokenWrite> &Tokens) {
  std::string S;
  for (const TokenWrite &T : Tokens) {
    char Buf[32];
    std::snprintf(Buf, sizeof Buf, "%s%u=%llX", S.empty() ? "" : " ", T.Token, (unsigned long long)T.Value);
    S += Buf;
  }
  return S.empty() ? "-" : S;
}

namespace {

// Which inputs lead to an outcome, compressed per input.
std::string InputsText(const SweepResult &R, size_t Outcome) {
  // One bit is set per value seen among the cases with this outcome. For the BMC, bit 0 is the
  // direct byte and bit 1 the other, so 3 means both were seen.
  uint32_t Revs = 0, Cards = 0, Ps = 0, Qs = 0, Bmcs = 0;
  for (size_t I = 0; I < R.Cases.size(); I++) {
    if (R.OutcomeOf[I] != Outcome) continue;
    const SweepCase &C = R.Cases[I];
    Revs |= 1u << C.Revision;
    Cards |= 1u << C.Card;
    Ps |= 1u << C.P;
    Qs |= 1u << C.Q;
    Bmcs |= C.BmcCardByteDirect ? 1u : 2u;
  }
  // A mask with all N bits set prints "*"; otherwise the seen values are listed in ascending
  // order, so revisions 3 and 5 alone give "3,5".
  auto List = [](uint32_t Mask, unsigned N) {
    if (Mask == (1u << N) - 1) return std::string("*");
    std::string S;
    for (unsigned I = 0; I < N; I++) {
      if (Mask & (1u << I)) S += (S.empty() ? "" : ",") + std::to_string(I);
    }
    return S;
  };
  std::string CardList;
  // Cards are named rather than numbered, with index 0 shown as none.
  if (Cards == 0xF) {
    CardList = "*";
  } else {
    for (unsigned I = 0; I < 4; I++) {
      if (Cards & (1u << I)) CardList += std::string(CardList.empty() ? "" : ",") + (I == 0 ? "none" : SWEEP_CARDS[I]);
    }
  }
  return "rev " + List(Revs, 16) + "; card " + CardList + "; P " + List(Ps, 4) + "; Q " + List(Qs, 4) + "; BMC " +
         (Bmcs == 3 ? "*" : Bmcs == 1 ? Hex(BMC_CARD_BYTE_8P6Q_DIRECT, 2) : "other");
}

}  // namespace

// Renders one row per outcome in order of first appearance, each followed by an indented line
// listing the inputs that produced it.
std::string SweepText(const SweepResult &R) {
  std::ostringstream O;
  O << "Sweep of " << R.Board << ": " << R.Cases.size() << " boots (revision 0-15 x card none/"
    << SWEEP_CARDS[1] << "/" << SWEEP_CARDS[2] << "/" << SWEEP_CARDS[3] << " x P 0-3 x Q 0-3 x BMC byte "
    << Hex(BMC_CARD_BYTE_8P6Q_DIRECT, 2) << " or not)\n";
  O << "Group codes: groups 0-4, socket 0 then socket 1 in each pair. Tokens: number=value in write order.\n\n";
  char Line[128];
  std::snprintf(Line, sizeof Line, "%4s %5s  %-14s %-6s %-6s  %s\n", "#", "boots", "group codes", "report", "branch",
                "tokens / inputs");
  O << Line;
  for (size_t I = 0; I < R.Outcomes.size(); I++) {
    const SweepOutcome &Out = R.Outcomes[I];
    std::snprintf(Line, sizeof Line, "%4zu %5zu  %-14s 0x%02X   %-6s  ", I + 1, R.Counts[I], GroupText(Out.GroupCodes).c_str(),
                  Out.Report, Out.Branch.c_str());
    O << Line << TokensText(Out.Tokens) << "\n";
    O << std::string(41, ' ') << "<- " << InputsText(R, I) << "\n";
  }
  O << "\n" << R.Outcomes.size() << " distinct outcomes over " << R.Cases.size() << " boots\n";
  return O.str();
}

// Carries the same data as SweepText in machine form. Outcome numbers are 1-based to match the
// text table, and token values are hex padded to Width / 4 digits, so 16 bits give 4 digits.
nlohmann::ordered_json SweepJson(const SweepResult &R) {
  using nlohmann::ordered_json;
  ordered_json J;
  J["schema"] = SWEEP_SCHEMA;
  J["boots"] = R.Cases.size();
  J["distinctOutcomes"] = R.Outcomes.size();
  ordered_json Outcomes = ordered_json::array();
  for (size_t I = 0; I < R.Outcomes.size(); I++) {
    const SweepOutcome &O = R.Outcomes[I];
    ordered_json Codes = ordered_json::array();
    for (size_t G = 0; G < 5; G++) Codes.push_back({O.GroupCodes[2 * G], O.GroupCodes[2 * G + 1]});
    ordered_json Tokens = ordered_json::array();
    for (const TokenWrite &T : O.Tokens) {
      Tokens.push_back({{"token", T.Token}, {"width", T.Width}, {"value", Hex(T.Value, int(T.Width / 4))}});
    }
    Outcomes.push_back({{"outcome", I + 1},
                        {"boots", R.Counts[I]},
                        {"groupCodes", Codes},
                        {"tokens", Tokens},
                        {"report", Hex(O.Report, 2)},
                        {"branch", O.Branch}});
  }
  J["outcomes"] = Outcomes;
  ordered_json Cases = ordered_json::array();
  for (size_t I = 0; I < R.Cases.size(); I++) {
    const SweepCase &C = R.Cases[I];
    // Each case lists its inputs and the 1-based number of its outcome.
    Cases.push_back({{"revision", C.Revision},
                     {"card", C.Card == 0 ? ordered_json(nullptr) : ordered_json(SWEEP_CARDS[C.Card])},
                     {"p", C.P},
                     {"q", C.Q},
                     {"bmcCardByte", Hex(C.BmcCardByteDirect ? BMC_CARD_BYTE_8P6Q_DIRECT : OTHER_BYTE, 2)},
                     {"outcome", R.OutcomeOf[I] + 1}});
  }
  J["cases"] = Cases;
  return J;
}

}  // namespace korvane
