// The program end to end, started as the host starts it, against the
// loopback object store and crash service, each run in a scratch folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ql_test/ObjectStore.h"
#include "tests/CrashService.h"
#include "tests/FaultcourierTestSupport.h"

using faultcourier_test::CrashService;

namespace {

// The credentials are distinctive texts because a test searches the log and standard output for
// them.
const std::string kSecretId = "AKIDrunSecretId77";
const std::string kSecretKey = "runSecretKeyTopSecret";
const std::string kToken = "runSessionToken55";
const std::string kBucket = "crash-1250000000";
// Repeats the key prefix that cosUploadFile builds; the two must change together, or the stored
// objects are looked for in the wrong place.
const std::string kPrefix = "scanner/QLXOrvikModelCrash_Formal/";

// Starts the store with the same credentials that hostArguments hands to the program; a test's own
// options follow them.
std::vector<std::string> storeOptions(const std::vector<std::string>& more = {}) {
  std::vector<std::string> o{"--secret-id", kSecretId, "--secret-key", kSecretKey, "--token", kToken};
  o.insert(o.end(), more.begin(), more.end());
  return o;
}

// Keeps the log both whole and split: checks that include a newline need logText, checks of each
// line's form need log. logExists tells a log that was never created from an empty one.
struct UploaderRun {
  ql_test::CommandResult result;
  std::vector<std::string> log;  // lines of ./Crash_cos.log
  bool logExists = false;
  std::string logText;
  bool has(const std::string& part) const { return logText.find(part) != std::string::npos; }
};

// The command line of the host: 0 the program, 1 the configuration, 4 the
// version, 6-8 the credentials, 11 the crash time, 12 the folder, 13 the
// machine, the marker last.
std::vector<std::string> hostArguments(const std::string& config, const std::string& folder) {
  const char* bin = std::getenv("QLX_BIN_DIR");
  // Fifteen entries, so the marker is number 14. The fillers carry their own index, which makes a
  // shifted position visible in the program's argument lines.
  return {std::string(bin ? bin : ".") + "/faultcourier",
          config, "arg2", "arg3", "1.2.3", "arg5", kSecretId, kSecretKey, kToken, "arg9", "arg10", "1700000000.5",
          folder, "MAC-00-11", "program_post_success"};
}

// The program writes ./Crash_cos.log, so work must be its current folder for the log to be found.
// The log is appended to: a second run in the same folder returns the lines of the first as well.
UploaderRun runIn(const std::filesystem::path& work, const std::vector<std::string>& argv) {
  UploaderRun run;
  run.result = ql_test::runCommand(argv, work);
  const std::filesystem::path log = work / "Crash_cos.log";
  run.logExists = std::filesystem::exists(log);
  run.logText = test_support::readBytes(log.string());
  std::istringstream in(run.logText);
  for (std::string line; std::getline(in, line);) run.log.push_back(line);
  return run;
}

}  // namespace

// Runs the program with its settings passed through environment variables, which therefore have to
// be set before runIn. A test that needs the crash service adds that service's address itself,
// since it is known only once the service runs.
class UploaderRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    ::setenv("QLX_CRASH_STORAGE_BUCKET", kBucket.c_str(), 1);
    ::setenv("QLX_CRASH_STORAGE_APP_ID", "1250000000", 1);
    ::setenv("QLX_OBJECT_STORAGE_DOMAIN", "", 1);
    // The program's log must stay out of the crash folder: its name contains ".log", so it would
    // be listed and uploaded along with the test's files.
    work_ = dir_.path / "work";
    crash_ = dir_.path / "crash";
    std::filesystem::create_directories(work_);
    std::filesystem::create_directories(crash_);
  }
  // The kit's configuration: the store as destination, and more members.
  std::string config(const ql_test::ObjectStore& store, const std::string& more = "") {
    // Each call rewrites the same file. The text in more goes in just before the closing brace and
    // so has to begin with a comma, as in the LogLevel test.
    const std::string path = dir_.file("cos.json");
    test_support::writeBytes(path, "{\"DestDomain\": \"" + store.hostPort() + "\"" + more + "}");
    return path;
  }
  void crashFiles(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      std::filesystem::create_directories((crash_ / n).parent_path());
      // The name is part of the content, so a stored object can be matched to the file it came
      // from.
      test_support::writeBytes((crash_ / n).string(), "contents of " + n);
    }
  }
  bool present(const std::string& name) const { return std::filesystem::exists(crash_ / name); }
  std::string url(const ql_test::ObjectStore& store, const std::string& kind, const std::string& name) const {
    // The expected address names no bucket, while the store's objectPath takes it separately. The
    // version is the one fixed in hostArguments.
    return "http://" + store.hostPort() + "/" + kPrefix + kind + "/1.2.3/" + name;
  }
  // The records the service got, as (logUrl, dumpUrl).
  static std::vector<std::pair<std::string, std::string>> records(const CrashService& service) {
    // Each logged line is a JSON object whose "body" member is again JSON text, hence the two
    // parses.
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : service.logLines()) {
      const Json::Value body = faultcourier_test::parseJson(faultcourier_test::parseJson(line)["body"].asString());
      out.emplace_back(body["logUrl"].asString(), body["dumpUrl"].asString());
    }
    return out;
  }
  test_support::TempDir dir_{"uploader"};
  std::filesystem::path work_, crash_;
};

TEST_F(UploaderRunTest, GateRefusesWithOneLineOnStandardOutput) {
  ql_test::ObjectStore store(storeOptions());
  std::vector<std::string> wrongMarker = hostArguments(config(store), crash_.string());
  // A prefix of the real marker, with the count left right, so the refusal can come only from
  // comparing the whole text.
  wrongMarker.back() = "program_post";
  std::vector<std::string> thirteen = hostArguments(config(store), crash_.string());
  // Removes the folder and the machine, 15 - 2 = 13, and leaves the correct marker last, so only
  // the count is wrong.
  thirteen.erase(thirteen.begin() + 12, thirteen.begin() + 14);  // 13 arguments, the marker last
  crashFiles({"X1.log", "X1.dmp"});
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  for (const Case& c : {Case{"wrong last argument", wrongMarker}, Case{"13 arguments", thirteen}}) {
    SCOPED_TRACE(c.name);
    const UploaderRun run = runIn(work_, c.argv);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.result.out, "error argc size is " + std::to_string(c.argv.size()) + "\n");
    // The refusal comes before anything is written to the log file, and the checks below show that
    // no file was sent or removed.
    EXPECT_FALSE(run.logExists);
  }
  EXPECT_TRUE(store.logLines().empty());
  EXPECT_TRUE(present("X1.log"));
}

// One pair as the host starts it; a failed record (500) does not stop the
// sweep.
TEST_F(UploaderRunTest, OnePairIsStoredReportedAndRemoved) {
  for (const std::string mode : {"code0", "500"}) {
    SCOPED_TRACE(mode);
    // Without a fresh folder the second mode would also read the log lines of the first, because
    // the log is appended to.
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
    ql_test::ObjectStore store(storeOptions());
    CrashService service(mode);
    ::setenv("QLX_WEB_SERVICE_BASE_URL", service.baseUrl().c_str(), 1);
    // One complete pair among files that each end differently: an unknown type, a log without a
    // dump, and an upper-case ".DMP", which the upload accepts but the pairing does not.
    crashFiles({"X1.log", "X1.dmp", "readme.txt", "sub/Z9.log", "Y3.DMP"});
    const UploaderRun run = runIn(work_, hostArguments(config(store), crash_.string()));
    EXPECT_EQ(run.result.exitCode, 0);

    for (const char* name : {"X1.log", "X1.dmp"}) {
      const std::string kind = std::string(name).find(".log") != std::string::npos ? "logfile" : "dmpfile";
      EXPECT_EQ(test_support::readBytes(store.objectPath(kBucket, kPrefix + kind + "/1.2.3/" + name).string()),
                std::string("contents of ") + name);
      EXPECT_FALSE(present(name));
    }
    // One record, its body as jq writes the expected object.
    const std::vector<std::string> lines = service.logLines();
    // The request is recorded in mode 500 too. The assertion guards the use of lines[0].
    ASSERT_EQ(lines.size(), 1u);
    // The texts are compared byte for byte, so jq sorts and compacts the expected object first.
    // The crash time is a number here although it arrives as an argument text, and the area is not
    // among the arguments.
    const std::string expected = faultcourier_test::jqCanonical(
        "{\"area\":\"china\",\"crashTime\":1700000000.5,\"dumpUrl\":\"" + url(store, "dmpfile", "X1.dmp") +
            "\",\"logUrl\":\"" + url(store, "logfile", "X1.log") + "\",\"macId\":\"MAC-00-11\",\"version\":\"1.2.3\"}",
        dir_.path);
    EXPECT_EQ(faultcourier_test::parseJson(lines[0])["body"].asString(), expected);
    EXPECT_EQ(run.has("error in sendPostToServer"), mode == "500");

    // readme.txt: named, not uploaded, kept. Y3.DMP: uploaded, never paired.
    EXPECT_TRUE(present("readme.txt"));
    EXPECT_TRUE(run.has(" filename ---------------[readme.txt] \n"));
    EXPECT_TRUE(present("Y3.DMP"));
    EXPECT_TRUE(std::filesystem::exists(store.objectPath(kBucket, kPrefix + "dmpfile/1.2.3/Y3.DMP")));
    EXPECT_TRUE(run.has("send file to cos success , but check files,this file name error!----name :[Y3.DMP] "));
    EXPECT_EQ(store.logLines().size(), 4u);  // X1.dmp, X1.log, sub/Z9.log, Y3.DMP
    // The listing: the subfolder's file at the subfolder's place.
    const std::string c = crash_.string();
    // Folded to upper case the order is README.TXT, SUB, X1.DMP, X1.LOG, Y3.DMP. The index counts
    // listed files, so readme.txt takes 0 although it is not uploaded.
    const std::vector<std::string> order = {c + "/readme.txt", c + "/sub/Z9.log", c + "/X1.dmp", c + "/X1.log",
                                            c + "/Y3.DMP"};
    for (std::size_t i = 0; i < order.size(); ++i)
      EXPECT_TRUE(run.has("FIle-[" + std::to_string(i) + "]-FilePath-[" + order[i] + "]")) << order[i];
    EXPECT_TRUE(run.has("---------------------fileNum-----------------:[5]"));
    // It was uploaded, but its key 9 has no second file, so the sweep leaves it.
    EXPECT_TRUE(present("sub/Z9.log"));

    // Every line in the log's form; the secrets nowhere; the argument lines
    // of every position but the credentials.
    const std::regex form(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[(INFO|ERR|WARN|DBG)\] [A-Za-z_0-9.]+:[A-Za-z_0-9]+\(\d+\) .*$)");
    for (const std::string& line : run.log) EXPECT_TRUE(std::regex_match(line, form)) << line;
    for (const std::string& secret : {kSecretId, kSecretKey, kToken}) {
      EXPECT_FALSE(run.has(secret)) << secret;
      EXPECT_EQ(run.result.out.find(secret), std::string::npos) << secret;
    }
    const std::vector<std::string> argv = hostArguments(config(store), crash_.string());
    // The comparison works both ways: positions 6 to 8 must have no argument line, and the others
    // must have one.
    for (int i = 0; i < static_cast<int>(argv.size()); ++i)
      EXPECT_EQ(run.has("argc[" + std::to_string(i) + "]----------["), i < 6 || i > 8) << i;
    EXPECT_TRUE(run.has("argc[14]----------[program_post_success]"));
    std::filesystem::remove_all(crash_);
    std::filesystem::create_directories(crash_);
  }
}

// Each record carries its own pair; files never uploaded, or of another key,
// survive the sweep; a failed upload logs the store's answer.
TEST_F(UploaderRunTest, SeveralPairsEachReportTheirOwnFiles) {
  // The store refuses just this key, so one upload fails in the middle of an otherwise normal run.
  ql_test::ObjectStore store(storeOptions({"--fail-key", kPrefix + "logfile/1.2.3/C1.log"}));
  CrashService service("code0");
  ::setenv("QLX_WEB_SERVICE_BASE_URL", service.baseUrl().c_str(), 1);
  // The first letter is not part of the key: A1.dmp, B1.log and C1.log share key 1, A2.dmp and
  // B2.log share key 2. Had C1.log been stored, it would have caused another record for key 1.
  crashFiles({"A1.dmp", "A2.dmp", "B1.log", "B2.log", "C1.log", "D21.dmp"});
  const UploaderRun run = runIn(work_, hostArguments(config(store), crash_.string()));
  EXPECT_EQ(run.result.exitCode, 0);

  // Records come in the order in which pairs are completed: B1.log completes key 1, then B2.log
  // completes key 2.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {url(store, "logfile", "B1.log"), url(store, "dmpfile", "A1.dmp")},
      {url(store, "logfile", "B2.log"), url(store, "dmpfile", "A2.dmp")},
  };
  EXPECT_EQ(records(service), expected);
  for (const char* gone : {"A1.dmp", "A2.dmp", "B1.log", "B2.log"}) EXPECT_FALSE(present(gone)) << gone;
  // Both sweeps run before C1.log and D21.dmp are reached, so neither counts as uploaded then.
  // D21.dmp also contains the text "1.dmp", but its whole key differs from 1.
  EXPECT_TRUE(present("C1.log"));   // its upload failed
  EXPECT_TRUE(present("D21.dmp"));  // key 21
  // The second sweep tries the first pair again.
  const std::string c = crash_.string();
  // Key 1 stays in the reported list, so the sweep after B2.log finds these two files already gone
  // and logs that as a failed removal. The run is not disturbed by it.
  for (const char* name : {"A1.dmp", "B1.log"})
    EXPECT_TRUE(run.has("sendData to cos  success, but remove file error!------AllFileName:[" + c + "/" + name +
                        "]-----successFileName:[1]"))
        << name;
  // The failed upload: the six lines with the store's answer, then the run goes on.
  for (const std::string& part :
       {std::string("[ERR] "), std::string(" HttpStatus--------403"), std::string(" ErrorCode--------AccessDenied"),
        std::string(" ErrorMsg--------access denied on purpose"),
        std::string(" ResourceAddr--------") + kBucket + "/" + kPrefix + "logfile/1.2.3/C1.log"})
    EXPECT_TRUE(run.has(part)) << part;
  // The ids vary, so only their shape is checked; [^\n]* keeps the level and the id on one line.
  EXPECT_TRUE(std::regex_search(run.logText, std::regex(R"(\[ERR\] [^\n]* XCosRequestId--------req-\d+\n)")));
  EXPECT_TRUE(std::regex_search(run.logText, std::regex(R"(\[ERR\] [^\n]* XCosTraceId--------trace-\d+\n)")));
  // D21.dmp is listed after the refused C1.log, so its object shows that the run went on.
  EXPECT_TRUE(std::filesystem::exists(store.objectPath(kBucket, kPrefix + "dmpfile/1.2.3/D21.dmp")));
}

// A lone dump and a name too short for a key are uploaded on every run and
// never removed.
TEST_F(UploaderRunTest, LoneFilesAreUploadedOnEveryRunAndKept) {
  ql_test::ObjectStore store(storeOptions());
  CrashService service("code0");
  ::setenv("QLX_WEB_SERVICE_BASE_URL", service.baseUrl().c_str(), 1);
  crashFiles({"L7.dmp", "a.log"});
  // Keys are not carried from one run to the next. If they were, the second upload of L7.dmp would
  // look like the second file of key 7 and cause a record.
  for (int i = 0; i < 2; ++i) {
    const UploaderRun run = runIn(work_, hostArguments(config(store), crash_.string()));
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_TRUE(run.has("fileName[a.log] is too short for a pairing key"));
  }
  // Two files in each of two runs, 2 x 2 = 4.
  EXPECT_EQ(store.logLines().size(), 4u);
  EXPECT_TRUE(service.logLines().empty());
  EXPECT_TRUE(present("L7.dmp"));
  EXPECT_TRUE(present("a.log"));
}

TEST_F(UploaderRunTest, LogLevelOneWritesOnlyErrors) {
  ql_test::ObjectStore store(storeOptions());
  CrashService service("code0");
  ::setenv("QLX_WEB_SERVICE_BASE_URL", service.baseUrl().c_str(), 1);
  crashFiles({"X1.log", "X1.dmp", "readme.txt"});
  const UploaderRun run = runIn(work_, hostArguments(config(store, ", \"LogLevel\": 1"), crash_.string()));
  EXPECT_EQ(run.result.exitCode, 0);
  // The loop below would pass on an empty log, so the log must first be shown to have lines.
  ASSERT_FALSE(run.log.empty());
  for (const std::string& line : run.log) EXPECT_NE(line.find(" [ERR] "), std::string::npos) << line;
  // The skipped file is reported at error level and so still appears at this log level.
  EXPECT_TRUE(run.has(" filename ---------------[readme.txt] "));
  EXPECT_EQ(service.logLines().size(), 1u);  // the work itself is done
}
