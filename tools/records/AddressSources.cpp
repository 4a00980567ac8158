/*
 * Works out where each of the four network addresses came from. AddressRuns cuts the controllers'
 * journal into six-byte runs, in the order the reads were answered. ClassifyAddressSources then
 * walks the ports in order, with one cursor into those runs. A port whose bytes match the run
 * under the cursor takes that run's kind and moves the cursor on. Any other port is labelled from
 * its own bytes and from whether VPD data was delivered at all.
 */
#include "records/AddressSources.h"

#include <cstring>

namespace korvane {

namespace {

struct Run {
  bool Serial;
  std::array<uint8_t, 6> Bytes;
};

// VPD data reads are skipped. A new run starts when the previous one holds six bytes, when the
// answering function changes, or when the read switches between serial number and register. Filled
// starts at 6 so that the first read opens a run, which also keeps Runs.back() from being reached
// while Runs is empty.
std::vector<Run> AddressRuns(const std::vector<sim::AnsweredRead> &Journal) {
  std::vector<Run> Runs;
  size_t Filled = 6;
  const sim::NetworkFunction *From = nullptr;
  for (const sim::AnsweredRead &A : Journal) {
    if (A.What == sim::AnsweredRead::VpdData) continue;
    bool Serial = A.What == sim::AnsweredRead::SerialNumber;
    if (Filled == 6 || A.Function != From || Runs.back().Serial != Serial) {
      Runs.push_back({Serial, {}});
      Filled = 0;
      From = A.Function;
    }
    Runs.back().Bytes[Filled++] = A.Value;
  }
  return Runs;
}

// Serial-number runs compare five bytes and register runs compare six.
bool Matches(const Run &R, const std::array<uint8_t, 6> &Address) {
  // A serial number gives bytes 0-4 as read; byte 5 is its byte 0 plus the
  // function number.
  size_t Compared = R.Serial ? 5 : 6;
  return std::memcmp(R.Bytes.data(), Address.data(), Compared) == 0;
}

}  // namespace

void ClassifyAddressSources(BootResult &Boot, const uint8_t *First, const uint8_t *Second,
                            const std::vector<sim::AnsweredRead> &Journal) {
  std::vector<Run> Runs = AddressRuns(Journal);
  bool VpdDelivered = false;
  for (const sim::AnsweredRead &A : Journal) VpdDelivered = VpdDelivered || A.What == sim::AnsweredRead::VpdData;
  size_t Next = 0;
  for (unsigned P = 0; P < 4; P++) {
    MacPort Port{P, {}, "none"};
    // Port 0 is read at First+4. Ports 1-3 are read from Second in six-byte steps after one
    // leading byte, so port 2 is at Second+7.
    const uint8_t *Src = P == 0 ? First + 4 : Second + 1 + 6 * (P - 1);
    std::memcpy(Port.Address.data(), Src, 6);
    bool Untouched = true, AllOnes = true;
    for (uint8_t B : Port.Address) {
      Untouched = Untouched && B == 0xEE;
      AllOnes = AllOnes && B == 0xFF;
    }
    // A port whose six bytes all still hold 0xEE was never written, so it is "none" before any run
    // is tried.
    if (Untouched) {
      Port.Source = "none";
    } else if (Next < Runs.size() && Matches(Runs[Next], Port.Address)) {
      Port.Source = Runs[Next++].Serial ? "serial-number" : "register";
    } else if (AllOnes) {
      Port.Source = "all-ones";
    } else if (VpdDelivered) {
      Port.Source = "vpd-text";
    } else {
      Port.Source = "unknown";
    }
    Boot.Macs.push_back(Port);
  }
}

}  // namespace korvane
