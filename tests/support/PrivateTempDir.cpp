// Each test gets a temporary folder of its own: while it runs,
// testing::TempDir() and TMPDIR name a new folder under the system's
// temporary folder, and the folder goes, with whatever the test left in it,
// when the test ends (passed, failed or skipped). Linked into every test
// program; it registers itself before main runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The variables testing::TempDir() reads, first match wins.
constexpr const char *TEMP_VARIABLES[] = {"TEST_TMPDIR", "TMPDIR"};

class PrivateTempDir : public testing::EmptyTestEventListener {
 public:
  PrivateTempDir() {
    for (const char *Name : TEMP_VARIABLES) {
      const char *Value = std::getenv(Name);
      Saved_.push_back({Name, Value != nullptr, Value != nullptr ? Value : ""});
    }
    Parent_ = testing::TempDir();
  }

  void OnTestStart(const testing::TestInfo &) override {
    std::string Pattern = Parent_ + "korvane-test-XXXXXX";
    if (mkdtemp(&Pattern[0]) == nullptr) return;  // the test then uses the parent
    Dir_ = Pattern;
    for (const Variable &V : Saved_) setenv(V.Name, (Dir_ + "/").c_str(), 1);
  }

  void OnTestEnd(const testing::TestInfo &) override {
    if (Dir_.empty()) return;
    for (const Variable &V : Saved_) {
      if (V.Set) {
        setenv(V.Name, V.Value.c_str(), 1);
      } else {
        unsetenv(V.Name);
      }
    }
    std::error_code Ignored;
    std::filesystem::remove_all(Dir_, Ignored);
    Dir_.clear();
  }

 private:
  struct Variable {
    const char *Name;
    bool Set;
    std::string Value;
  };
  std::vector<Variable> Saved_;
  std::string Parent_;
  std::string Dir_;
};

const bool Registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new PrivateTempDir);
  return true;
}();

}  // namespace
