// Replays every saved input of every fuzz target (fuzz/corpus/<target>/: the
// seeds and the inputs that once crashed or threw, regress-*) through the
// target's entry function: no exception may escape, and nothing may be left
// in the temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "ql_fuzz/FuzzTargets.h"

namespace fs = std::filesystem;

namespace ql_fuzz {
// Test names and failure lines show the target's name.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }
}  // namespace ql_fuzz

namespace {

fs::path corpusDir() {
  const char* dir = std::getenv("QL_FUZZ_CORPUS_DIR");
  return dir ? fs::path(dir) : fs::path("fuzz/corpus");
}

std::vector<std::uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Entries make their scratch folders below TMPDIR: point it at a private,
// empty folder for the test so that anything left behind shows.
class FuzzReplay : public testing::TestWithParam<ql_fuzz::Target> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_tmpdir_ = old;
    had_tmpdir_ = old != nullptr;
    std::string pattern = (fs::temp_directory_path() / "ql_fuzz_replay_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_)
      ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  fs::path tmp_;

 private:
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_P(FuzzReplay, SavedInputsRunWithoutEscapingExceptions) {
  const ql_fuzz::Target& target = GetParam();
  const fs::path dir = corpusDir() / target.name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no seed in " << dir;

  // Standard output carries the readers' progress lines; keep it out of the log.
  testing::internal::CaptureStdout();
  std::vector<std::string> failures;
  for (const fs::path& input : inputs) {
    const std::vector<std::uint8_t> bytes = readAll(input);
    try {
      target.entry(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
      failures.push_back(input.filename().string() + ": exception escaped: " + e.what());
    } catch (...) {
      failures.push_back(input.filename().string() + ": non-standard exception escaped");
    }
    if (!fs::is_empty(tmp_)) {
      failures.push_back(input.filename().string() + ": left files in the temporary folder");
      for (const auto& left : fs::directory_iterator(tmp_)) fs::remove_all(left.path());
    }
  }
  testing::internal::GetCapturedStdout();
  for (const std::string& f : failures) ADD_FAILURE() << target.name << "/" << f;
  RecordProperty("inputs", static_cast<int>(inputs.size()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzReplay, testing::ValuesIn(ql_fuzz::targets()),
                         [](const testing::TestParamInfo<ql_fuzz::Target>& info) { return std::string(info.param.name); });

}  // namespace
