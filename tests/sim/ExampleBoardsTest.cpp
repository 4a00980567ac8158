// Every example board boots and its JSON report matches the checked-in
// expected report; the sweep's outcome table matches its expected text. A
// changed behaviour shows up as a line diff. To accept a change on purpose,
// run the tests with KORVANE_UPDATE_EXPECTED=1 and review the diff in git.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boardfile/Board.h"
#include "report/Report.h"
#include "boot/Simulation.h"
#include "commands/Sweep.h"

namespace {

// Root of the source tree, given at build time.
const std::string SourceDir = KORVANE_SOURCE_DIR;

std::vector<std::string> ExampleNames() {
  std::vector<std::string> Names;
  if (DIR *D = opendir((SourceDir + "/examples").c_str())) {
    while (dirent *E = readdir(D)) {
      std::string N = E->d_name;
      // The size check skips a file named only ".json".
      if (N.size() > 5 && N.compare(N.size() - 5, 5, ".json") == 0) Names.push_back(N.substr(0, N.size() - 5));
    }
    closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream S(Text);
  // A final newline gives no empty last line.
  for (std::string L; std::getline(S, L);) Out.push_back(L);
  return Out;
}

// A unified-style line diff (longest common subsequence), at most MaxLines
// changed lines shown with one line of context.
std::string LineDiff(const std::string &Expected, const std::string &Actual, size_t MaxLines = 60) {
  std::vector<std::string> A = Lines(Expected), B = Lines(Actual);
  std::vector<std::vector<unsigned>> L(A.size() + 1, std::vector<unsigned>(B.size() + 1, 0));
  for (size_t I = A.size(); I-- > 0;) {
    for (size_t K = B.size(); K-- > 0;) {
      L[I][K] = A[I] == B[K] ? L[I + 1][K + 1] + 1 : std::max(L[I + 1][K], L[I][K + 1]);
    }
  }
  std::ostringstream O;
  size_t I = 0, K = 0, Shown = 0;
  std::string Context;
  // Equal lines become the pending context. Otherwise B's line is shown as added when skipping it
  // keeps at least as long a common run. For example, with "a b c" against "a x c", at b/x both
  // choices give 1, so "+ x" comes first after the context "a", then "- b".
  while ((I < A.size() || K < B.size()) && Shown < MaxLines) {
    if (I < A.size() && K < B.size() && A[I] == B[K]) {
      Context = "   " + A[I];
      I++, K++;
    } else if (K < B.size() && (I == A.size() || L[I][K + 1] >= L[I + 1][K])) {
      // Only the unchanged line just before a change is printed, once.
      if (!Context.empty()) O << Context << "\n", Context.clear();
      O << "+  " << B[K] << "   (line " << K + 1 << " now)\n";
      K++;
      Shown++;
    } else {
      if (!Context.empty()) O << Context << "\n", Context.clear();
      O << "-  " << A[I] << "   (line " << I + 1 << " expected)\n";
      I++;
      Shown++;
    }
  }
  // This is printed whenever the limit was reached.
  if (Shown == MaxLines) O << "... more differences\n";
  return O.str();
}

std::string ReadFile(const std::string &Path) {
  // Binary mode compares the bytes as written, without newline translation; a missing file reads
  // as empty.
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

void CompareWithExpected(const std::string &Actual, const std::string &ExpectedPath) {
  // With the variable set to any value, the current output becomes the expected file and the test
  // is skipped instead of compared.
  if (std::getenv("KORVANE_UPDATE_EXPECTED") != nullptr) {
    std::ofstream(ExpectedPath, std::ios::binary) << Actual;
    GTEST_SKIP() << "rewrote " << ExpectedPath;
  }
  std::ifstream Probe(ExpectedPath);
  // A missing expected file fails with instructions rather than with a diff against nothing.
  ASSERT_TRUE(Probe.good()) << "no expected report " << ExpectedPath
                            << "; create it with KORVANE_UPDATE_EXPECTED=1 and review it";
  std::string Expected = ReadFile(ExpectedPath);
  // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure prints the line diff rather than
  // both whole reports.
  EXPECT_TRUE(Expected == Actual) << ExpectedPath << " differs from what the firmware does now (- expected, + now):\n"
                                  << LineDiff(Expected, Actual);
}

class ExampleBoard : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleBoard, ReportMatchesExpected) {
  korvane::Board B = korvane::LoadBoardFile(SourceDir + "/examples/" + GetParam() + ".json");
  // The relative path keeps the checkout's location out of the report.
  B.File = "examples/" + GetParam() + ".json";  // stable in the report
  korvane::RunResult Run = korvane::RunBoard(B);
  CompareWithExpected(korvane::ReportJson(Run).dump(2) + "\n", SourceDir + "/tests/sim/expected/" + GetParam() + ".json");
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleBoard, ::testing::ValuesIn(ExampleNames()),
                         [](const auto &Info) {
                           std::string N = Info.param;
                           // Test names take only letters, digits and underscores; for example,
                           // rev7-link-retries becomes rev7_link_retries.
                           std::replace(N.begin(), N.end(), '-', '_');
                           return N;
                         });

TEST(ExampleBoards, AtLeastSixBoardsEachWithItsOwnReport) {
  std::vector<std::string> Names = ExampleNames();
  EXPECT_GE(Names.size(), 6u);
  for (const std::string &N : Names) {
    std::ifstream Expected(SourceDir + "/tests/sim/expected/" + N + ".json");
    EXPECT_TRUE(Expected.good()) << "examples/" << N << ".json has no expected report";
  }
}

TEST(DefaultBoard, IsTheDocumentedExampleFile) {
  // Only leading and trailing spaces and newlines are stripped; an all-blank string becomes empty.
  auto Trim = [](std::string S) {
    S.erase(0, S.find_first_not_of(" \n"));
    S.erase(S.find_last_not_of(" \n") + 1);
    return S;
  };
  EXPECT_EQ(Trim(korvane::DefaultBoardJson()), Trim(ReadFile(SourceDir + "/examples/default.json")));
}

TEST(Sweep, OutcomeTableMatchesExpected) {
  korvane::SweepResult R = korvane::RunSweep(korvane::DefaultBoard());
  // The default board's sweep gives 2048 combinations.
  ASSERT_EQ(R.Cases.size(), 2048u);
  CompareWithExpected(korvane::SweepText(R), SourceDir + "/tests/sim/expected/sweep.txt");
}

TEST(Sweep, JsonListsEveryCaseWithItsOutcome) {
  korvane::SweepResult R = korvane::RunSweep(korvane::DefaultBoard());
  auto J = korvane::SweepJson(R);
  EXPECT_EQ(J["schema"], korvane::SWEEP_SCHEMA);
  ASSERT_EQ(J["cases"].size(), 2048u);
  EXPECT_EQ(J["distinctOutcomes"], R.Outcomes.size());
  size_t Sum = 0;
  // The boots counted across all outcomes add up to the number of cases, so each case falls in
  // exactly one outcome.
  for (const auto &O : J["outcomes"]) Sum += O["boots"].get<size_t>();
  EXPECT_EQ(Sum, 2048u);
  // Every combination appears once.
  std::vector<std::string> Seen;
  for (const auto &C : J["cases"]) Seen.push_back(C.dump());
  std::sort(Seen.begin(), Seen.end());
  // Sorting brings equal dumps next to each other, so unique reaches the end only when no case
  // repeats.
  EXPECT_EQ(std::unique(Seen.begin(), Seen.end()), Seen.end());
}

TEST(Diff, ShowsRemovedAndAddedLines) {
  std::string D = LineDiff("a\nb\nc\n", "a\nx\nc\n");
  EXPECT_NE(D.find("-  b"), std::string::npos) << D;
  EXPECT_NE(D.find("+  x"), std::string::npos) << D;
  // The unchanged line "a" is context, never shown as removed.
  EXPECT_EQ(D.find("-  a"), std::string::npos) << D;
}

}  // namespace
