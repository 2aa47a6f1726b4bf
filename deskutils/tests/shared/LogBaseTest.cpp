/*
 * Follows LogModule through its life: sinks are appended, setupLogger builds and registers the
 * spdlog logger, messages are written, and shutdownLogger takes the name out of the registry.
 * Console output is captured from stdout and matched line by line, while file sinks write to a
 * folder made for each test. The registry is shared by the whole process, so each test uses logger
 * names of its own and shuts its loggers down before it ends. LogApplication is checked last as
 * the single logger named "root".
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "common/Utf8Path.h"
#include "deskutils/LogApplication.h"
#include "deskutils/LogBase.h"
#include "deskutils/LogModule.h"

namespace fs = std::filesystem;
using KT::Utility::LogApplication;
using KT::Utility::LogModule;

namespace {

// A line end at the very end adds no empty line, and empty text gives an empty list.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// A file that cannot be opened reads as empty. Binary mode keeps the line ends as they were
// written.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The default console pattern "%H:%M:%S.%e [%t] [%l] [%n] %v" for one level,
// logger name and text; the thread id is that of the calling thread.
std::string defaultLine(const std::string& level, const std::string& name, const std::string& text) {
  // spdlog prints the kernel's thread id on Linux, which std::this_thread::get_id does not give.
  // The pattern fits only lines logged by the thread that calls this helper.
  const std::string tid = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  // Name and text go into the expression unescaped, so callers must escape special characters
  // themselves, as in "setup\\.".
  return "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[" + tid + "\\] \\[" + level + "\\] \\[" + name + "\\] " + text;
}

void expectLines(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
  // Stops on a different count, because the loop uses the same index for both vectors.
  ASSERT_EQ(lines.size(), patterns.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // regex_match must cover the whole line, so extra text before or after the pattern is a
    // failure.
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << "line " << i << ": " << lines[i];
  }
}

const std::string kFrame = "####################################################";
const std::string kStart = "#                    START                         #";
const std::string kStop = "#                    STOP                          #";

// Counts the flushes a logger asks of it.
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Atomic because the tests read the counters directly, without the mutex that base_sink holds
  // while it logs or flushes.
  std::atomic<int> flushes{0};
  std::atomic<int> messages{0};

 protected:
  void sink_it_(const spdlog::details::log_msg&) override { ++messages; }
  void flush_() override { ++flushes; }
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id go into the folder name, so tests running at the same time in
    // several processes stay apart.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A folder name outside ASCII: file sinks take UTF-8 names.
    m_dir = fs::temp_directory_path() / ql::common::pathFromUtf8(std::string("deskutils 日志 ") + info->name() +
                                                                 "_" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an aborted run could otherwise bring old log
    // files into this test.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Gives the path as UTF-8 text, the form the file sinks take; tests turn it back with
  // pathFromUtf8 before reading.
  std::string fileName(const std::string& leaf) const { return ql::common::pathToUtf8(m_dir / leaf); }

  fs::path m_dir;
};

}  // namespace

TEST_F(LogTest, SetupAndShutdownOfDefaultConsoleLogger) {
  LogModule log("net");
  // Constructing a LogModule registers nothing; the logger exists only from setupLogger on.
  EXPECT_FALSE(LogModule::containsLogger("net"));
  EXPECT_EQ(LogModule::getLogger("net"), nullptr);
  EXPECT_EQ(log.logger(), nullptr);

  ::testing::internal::CaptureStdout();
  log.setupLogger();
  log.logger()->debug("debug is written");
  // The default level is debug, so this line must be missing from the captured output.
  log.logger()->trace("trace is dropped");
  expectLines(splitLines(::testing::internal::GetCapturedStdout()),
              {defaultLine("info", "net", "net logger is setup\\."), defaultLine("info", "net", kFrame),
               defaultLine("info", "net", kStart), defaultLine("info", "net", kFrame),
               defaultLine("debug", "net", "debug is written")});

  ASSERT_NE(log.logger(), nullptr);
  EXPECT_EQ(log.logger()->name(), "net");
  EXPECT_TRUE(LogModule::containsLogger("net"));
  EXPECT_EQ(LogModule::getLogger("net"), log.logger());

  ::testing::internal::CaptureStdout();
  log.shutdownLogger();
  // Kept in a variable and checked after the capture ends, since a failure printed during the
  // capture would mix with the log lines.
  const bool containedAfterShutdown = LogModule::containsLogger("net");
  // Shutdown removes the name from the registry, but the module still holds its logger, which goes
  // on writing.
  log.logger()->info("still reaches the sinks");
  expectLines(splitLines(::testing::internal::GetCapturedStdout()),
              {defaultLine("info", "net", kFrame), defaultLine("info", "net", kStop),
               defaultLine("info", "net", kFrame), defaultLine("info", "net", "net logger was shutdown\\."),
               defaultLine("info", "net", "still reaches the sinks")});
  EXPECT_FALSE(containedAfterShutdown);
  EXPECT_EQ(LogModule::getLogger("net"), nullptr);
  EXPECT_NE(log.logger(), nullptr);
}

TEST_F(LogTest, SecondSetupOfTakenNameIsRefusedAndKeepsTheFirst) {
  LogModule first("dup");
  LogModule second("dup");
  ::testing::internal::CaptureStdout();
  // An empty message turns the set-up lines off, so the first logger adds nothing to the expected
  // output.
  first.setupLogger("");
  second.setupLogger();
  const auto lines = splitLines(::testing::internal::GetCapturedStdout());
  // The refusal, then the start banner through the unregistered new logger.
  expectLines(lines, {"Log init failed: logger with name 'dup' already exists", defaultLine("info", "dup", kFrame),
                      defaultLine("info", "dup", kStart), defaultLine("info", "dup", kFrame)});

  ASSERT_NE(second.logger(), nullptr);
  EXPECT_NE(second.logger(), first.logger());
  EXPECT_EQ(LogModule::getLogger("dup"), first.logger());
  // The flush levels show how far each set-up got: the refused logger has its level but not the
  // flush level of warn.
  EXPECT_EQ(first.logger()->flush_level(), spdlog::level::warn);
  EXPECT_EQ(second.logger()->flush_level(), spdlog::level::off);
  EXPECT_EQ(second.logger()->level(), spdlog::level::debug);

  // Shutting down the refused object leaves the first one registered.
  ::testing::internal::CaptureStdout();
  // A custom text replaces the whole stop banner, including the line that reports the shutdown, so
  // exactly one line is expected.
  second.shutdownLogger("bye");
  expectLines(splitLines(::testing::internal::GetCapturedStdout()), {defaultLine("info", "dup", "bye")});
  EXPECT_EQ(LogModule::getLogger("dup"), first.logger());

  ::testing::internal::CaptureStdout();
  first.shutdownLogger("");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(LogModule::containsLogger("dup"));
}

TEST_F(LogTest, SinksKeepTheirOrderPatternAndLevel) {
  const std::string file = fileName("order/app.log");
  LogModule log("order");
  ::testing::internal::CaptureStdout();
  // The first argument is the sink's level in spdlog's numbering: 2 is info and 3 is warn. The
  // folder "order" does not exist yet and has to be created for the file.
  log.appendBasicFileSink(2, "F %l %v", file, true);
  log.appendConsoleSink(3, "C [%n] %l %v");
  log.setupLogger("");
  // Neither sink takes d1, only the file takes i1, and both take w1.
  log.logger()->debug("d1");
  log.logger()->info("i1");
  log.logger()->warn("w1");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "C [order] warning w1\n");

  const auto& sinks = log.logger()->sinks();
  // The size is asserted because the lines below index both sinks.
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::basic_file_sink_mt>(sinks[0]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(sinks[1]), nullptr);
  EXPECT_EQ(sinks[0]->level(), spdlog::level::info);
  EXPECT_EQ(sinks[1]->level(), spdlog::level::warn);
  // The warning flushed the file.
  EXPECT_EQ(readFile(ql::common::pathFromUtf8(file)), "F info i1\nF warning w1\n");
  log.shutdownLogger("");
}

TEST_F(LogTest, WarningFlushesEverySinkInfoDoesNot) {
  const std::string file = fileName("flush.log");
  LogModule log("flush");
  log.appendBasicFileSink(0, "%v", file, false);
  log.setupLogger("");
  auto counting = std::make_shared<CountingSink>();
  // Added after the set-up on purpose: a custom sink goes to the existing logger, not into the
  // list used for later ones.
  log.appendCustomSink(counting);

  log.logger()->info("kept in the buffer");
  EXPECT_EQ(counting->messages, 1);
  EXPECT_EQ(counting->flushes, 0);
  // The text is still in the file's write buffer, because info is below the flush level.
  EXPECT_EQ(readFile(ql::common::pathFromUtf8(file)), "");

  log.logger()->warn("flushes");
  // A single warning flushes all sinks of the logger, which also brings the earlier info line to
  // the file.
  EXPECT_EQ(counting->flushes, 1);
  EXPECT_EQ(readFile(ql::common::pathFromUtf8(file)), "kept in the buffer\nflushes\n");

  // The custom sink belongs to that logger only, not to a later set-up,
  // which reuses the same appended sink objects.
  const auto fileSink = log.logger()->sinks()[0];
  log.shutdownLogger("");
  log.setupLogger("");
  ASSERT_EQ(log.logger()->sinks().size(), 1u);
  // fileSink shares ownership, so the old sink stays alive and an equal address really means the
  // same object.
  EXPECT_EQ(log.logger()->sinks()[0], fileSink);
  EXPECT_EQ(LogModule::getLogger("flush"), log.logger());
  log.shutdownLogger("");
}

TEST_F(LogTest, EmptyFileNameAddsNoSinkAndSetupFallsBackToConsole) {
  LogModule log("fallback");
  // Before the first set-up there is no logger to reach.
  log.appendCustomSink(std::make_shared<CountingSink>());
  // Must do nothing without a logger, and the custom sink handed over just before is dropped, as
  // the single sink below shows.
  log.flush();
  log.appendBasicFileSink(0, "%v", "", true);
  log.appendDailyFileSink(0, "%v", "", 1, 2, true);
  log.appendRotatingFileSink(0, "%v", "", 100, 2);
  ::testing::internal::CaptureStdout();
  // A custom text stands in for the whole start banner, so it is the only line expected.
  log.setupLogger("ready");
  EXPECT_TRUE(std::regex_match(::testing::internal::GetCapturedStdout(),
                               std::regex(defaultLine("info", "fallback", "ready") + "\n")));
  const auto& sinks = log.logger()->sinks();
  // None of the three empty file names added a sink, so the set-up supplied its own console sink,
  // at level debug.
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(sinks[0]), nullptr);
  EXPECT_EQ(sinks[0]->level(), spdlog::level::debug);
  ::testing::internal::CaptureStdout();
  log.shutdownLogger("");
  ::testing::internal::GetCapturedStdout();
}

TEST_F(LogTest, RefusedFileSinksThrowAndAddNothing) {
  fs::create_directories(m_dir);
  // The temporary stream closes at the end of the statement. As "plain" is now a regular file, no
  // log file can be created below it.
  std::ofstream(m_dir / "plain") << "x";
  LogModule log("refused");
  // A maximum size of 0 is refused. The daily sinks below fail on their time: hours run from 0 to
  // 23 and minutes from 0 to 59.
  EXPECT_THROW(log.appendRotatingFileSink(0, "%v", fileName("rot.log"), 0, 2), spdlog::spdlog_ex);
  EXPECT_THROW(log.appendDailyFileSink(0, "%v", fileName("day.log"), 24, 0, true), spdlog::spdlog_ex);
  EXPECT_THROW(log.appendDailyFileSink(0, "%v", fileName("day.log"), 0, 60, true), spdlog::spdlog_ex);
  EXPECT_THROW(log.appendBasicFileSink(0, "%v", fileName("plain/inside.log"), true), spdlog::spdlog_ex);
  ::testing::internal::CaptureStdout();
  log.setupLogger("");
  ::testing::internal::GetCapturedStdout();
  // Nothing was kept from the four failed calls, so the set-up falls back to the console as if no
  // sink had been asked for.
  ASSERT_EQ(log.logger()->sinks().size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(log.logger()->sinks()[0]), nullptr);
  log.shutdownLogger("");
}

TEST_F(LogTest, DailyAndRotatingFileSinksWrite) {
  LogModule log("files");
  log.appendBasicFileSink(0, "%v", fileName("basic.log"), false);
  log.appendDailyFileSink(0, "%v", fileName("day.log"), 0, 0, false);
  // At most 40 bytes per file and 2 older files beside the current one.
  log.appendRotatingFileSink(0, "%v", fileName("rot.log"), 40, 2);
  log.setupLogger("");
  for (int i = 0; i < 5; ++i) {
    // Two messages take 34 bytes and a third would make 51, over the limit of 40. The file
    // therefore rotates before messages 2 and 4.
    log.logger()->info("message number {}", i);  // 17 bytes with the line end
  }
  // Info messages do not flush by themselves, so without this call the files could still be empty
  // when read.
  log.flush();

  EXPECT_EQ(readFile(m_dir / "basic.log"),
            "message number 0\nmessage number 1\nmessage number 2\nmessage number 3\nmessage number 4\n");
  // spdlog's daily rule: the date goes before the extension.
  std::vector<std::string> daily;
  for (const auto& entry : fs::directory_iterator(m_dir)) {
    const std::string leaf = entry.path().filename().string();
    // rfind with position 0 looks only at the start of the name, so this is a plain prefix test.
    if (leaf.rfind("day_", 0) == 0) {
      daily.push_back(leaf);
    }
  }
  ASSERT_EQ(daily.size(), 1u);
  EXPECT_TRUE(std::regex_match(daily[0], std::regex("day_[0-9]{4}-[0-9]{2}-[0-9]{2}\\.log")));
  EXPECT_EQ(readFile(m_dir / daily[0]), readFile(m_dir / "basic.log"));
  // 40 bytes hold two lines: the newest line, then the two before, then
  // the two before those; the oldest was rotated away.
  EXPECT_EQ(readFile(m_dir / "rot.log"), "message number 4\n");
  EXPECT_EQ(readFile(m_dir / "rot.1.log"), "message number 2\nmessage number 3\n");
  EXPECT_EQ(readFile(m_dir / "rot.2.log"), "message number 0\nmessage number 1\n");
  EXPECT_FALSE(fs::exists(m_dir / "rot.3.log"));
  log.shutdownLogger("");
}

TEST_F(LogTest, ErrorHandlerNamesTheCurrentLoggerName) {
  LogModule log("faulty");
  ::testing::internal::CaptureStdout();
  log.appendConsoleSink(0, "%v");
  log.setupLogger("");
  // fmt::runtime puts the format check off until run time; otherwise the mismatch of {:d} and a
  // string could be rejected by the compiler.
  log.logger()->info(fmt::runtime("{:d}"), "not a number");
  // The handler looks up the name when an error occurs, not at set-up, so the next error line must
  // carry the new one.
  log.setLoggerName("renamed");
  log.logger()->info(fmt::runtime("{:d}"), "not a number");
  log.logger()->info("logging goes on");
  const auto lines = splitLines(::testing::internal::GetCapturedStdout());
  // Each failed message leaves just the handler's line on stdout, and the good one follows as
  // usual.
  ASSERT_EQ(lines.size(), 3u);
  // Only the prefix is compared, since the rest is the formatting library's own error text.
  EXPECT_EQ(lines[0].rfind("*** faulty LOGGER HAS ERROR ***: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("*** renamed LOGGER HAS ERROR ***: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "logging goes on");
  // The registered logger keeps the name it was set up with.
  EXPECT_EQ(LogModule::getLogger("faulty"), log.logger());
  // The name is set back first, so the module's name and the registered one agree again when the
  // logger is shut down.
  log.setLoggerName("faulty");
  log.shutdownLogger("");
  EXPECT_FALSE(LogModule::containsLogger("faulty"));
}

TEST_F(LogTest, ApplicationLoggerIsOneObjectNamedRoot) {
  // Sized before the threads start, so each thread writes its own slot and the vector never moves;
  // no lock is needed.
  std::vector<LogApplication*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // i is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&seen, i] { seen[i] = LogApplication::instance(); });
  }
  for (auto& thread : threads) {
    // Joining first makes the slots written by the threads safe to read below.
    thread.join();
  }
  for (auto* instance : seen) {
    EXPECT_EQ(instance, LogApplication::instance());
  }
  LogApplication* app = LogApplication::instance();
  ::testing::internal::CaptureStdout();
  app->setupLogger();
  EXPECT_TRUE(LogModule::containsLogger("root"));
  EXPECT_EQ(app->logger()->name(), "root");
  // The instance outlives this test, so its name has to be taken out of the registry here.
  app->shutdownLogger();
  const auto lines = splitLines(::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(defaultLine("info", "root", "root logger is setup\\."))));
  EXPECT_FALSE(LogModule::containsLogger("root"));
}
