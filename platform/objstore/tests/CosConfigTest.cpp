/*
 * Checks how a configuration file is turned into a CosConfig and the process settings, and which
 * messages appear on standard error. readConfig writes a text to a temporary file, constructs from
 * it and returns the captured messages. Because the settings are shared by the process, the
 * fixture resets them around each test, and the loops that change or compare them reset again for
 * each case. Messages are compared to the letter, odd spellings included, since callers match
 * them.
 */
#include "objstore/CosConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "objstore/ProcessSettings.h"
#include "ql_test/RecordingTestSupport.h"

using namespace objstore;

namespace {

auto fields(const ProcessSettings& s) {
  // tie holds references, so comparing two of these compares the fields in place. A new field of
  // ProcessSettings must be added here, or sameSettings will not notice a difference in it.
  return std::tie(s.signExpiredTime_s, s.connectTimeout_ms, s.receiveTimeout_ms, s.uploadPartSize,
                  s.uploadThreadPoolSize, s.asynThreadPoolSize, s.downloadThreadPoolSize, s.downloadSliceSize,
                  s.logoutType, s.logLevel, s.isCheckMd5, s.isDomainSameToHost, s.isUseIntranet, s.destDomain,
                  s.intranetAddr);
}

bool sameSettings(const ProcessSettings& a, const ProcessSettings& b) { return fields(a) == fields(b); }

// Reads the text as a configuration file; returns what went to standard error.
std::string readConfig(const std::string& text, CosConfig* out = nullptr, const std::string& name = "cos.json") {
  test_support::TempDir dir("cosconfig");
  const std::string path = dir.file(name);
  test_support::writeBytes(path, text);
  std::ostringstream err;
  // The constructor reports on std::cerr, so its buffer is swapped for the duration of the
  // construction.
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  CosConfig config(path);
  // Put back before err is destroyed; std::cerr would otherwise go on writing to a buffer that is
  // gone.
  std::cerr.rdbuf(old);
  if (out) *out = config;
  return err.str();
}

}  // namespace

class CosConfigTest : public ::testing::Test {
 protected:
  // Starts from the defaults whatever an earlier test in the same process has stored.
  void SetUp() override { resetProcessSettings(); }
  void TearDown() override { resetProcessSettings(); }
};

TEST_F(CosConfigTest, EveryKeyIsReadBack) {
  // Starts with empty values, so what the getters return later must come from the file.
  CosConfig config(0, "", "", "");
  const std::string err = readConfig(R"({
    "AppID": 1250000000, "SecretId": "AKIDsecretid", "SecretKey": "secretkey", "Region": "ap-guangzhou",
    "SignExpiredTime": 120, "ConnectTimeoutInms": 1500, "ReceiveTimeoutInms": 2500,
    "UploadPartSize": 1048576, "UploadThreadPoolSize": 3, "AsynThreadPoolSize": 4,
    "DownloadThreadPoolSize": 6, "DownloadSliceSize": 2097152, "LogoutType": 2, "LogLevel": 3,
    "IsCheckMd5": false, "IsDomainSameToHost": true, "IsUseIntranet": true,
    "DestDomain": "127.0.0.1:5000", "IntranetAddr": "10.0.0.1"})",
                                     &config);
  // No message at all: each value has the right type, and both id and key are present, so the
  // closing warning stays away too.
  EXPECT_EQ(err, "");
  EXPECT_EQ(config.GetAppId(), 1250000000u);
  EXPECT_EQ(config.GetAccessKey(), "AKIDsecretid");
  EXPECT_EQ(config.GetSecretKey(), "secretkey");
  EXPECT_EQ(config.GetRegion(), "ap-guangzhou");
  ProcessSettings want;
  want.signExpiredTime_s = 120;
  want.connectTimeout_ms = 1500;
  want.receiveTimeout_ms = 2500;
  want.uploadPartSize = 1048576;
  want.uploadThreadPoolSize = 3;
  want.asynThreadPoolSize = 4;
  want.downloadThreadPoolSize = 6;
  want.downloadSliceSize = 2097152;
  // 2 and 3 differ from the defaults 1 and 4 checked in the next test, so a key that was not read
  // would show.
  want.logoutType = 2;
  want.logLevel = 3;
  want.isCheckMd5 = false;
  want.isDomainSameToHost = true;
  want.isUseIntranet = true;
  want.destDomain = "127.0.0.1:5000";
  want.intranetAddr = "10.0.0.1";
  EXPECT_TRUE(sameSettings(processSettings(), want));
}

TEST_F(CosConfigTest, DefaultsOfTheProcessSettings) {
  const ProcessSettings s = processSettings();
  EXPECT_EQ(s.logoutType, 1);
  EXPECT_EQ(s.logLevel, 4);
  EXPECT_EQ(s.destDomain, "");
}

// Each wrong type gives its message and is skipped; the other keys are taken.
TEST_F(CosConfigTest, WrongTypeIsReportedAndSkipped) {
  struct Case {
    const char* key;
    const char* wrong;     // JSON value of the wrong type
    const char* expected;  // the end of the message
  };
  // The rows cover the different grounds for refusal: a quoted number, a negative one, a fraction,
  // a boolean, and 99999999999, which is a valid integer but above the 0x7fffffff allowed for
  // LogLevel. A null counts as present, so it gets a message as well.
  const std::vector<Case> cases = {
      {"AppID", R"("125")", " should be unsigned interger"},
      {"AppID", "-1", " should be unsigned interger"},
      {"Region", "7", " should be interger"},
      {"SecretKey", "false", " should be interger"},
      {"SignExpiredTime", "1.5", " should be unsigned interger"},
      {"ConnectTimeoutInms", R"("100")", " should be unsigned interger"},
      {"UploadPartSize", "true", " should be unsigned interger"},
      {"LogoutType", "-2", " should be unsigned interger"},
      {"LogLevel", "99999999999", " should be unsigned interger"},
      {"IsCheckMd5", "0", " should be boolean"},
      {"IsUseIntranet", R"("true")", " should be boolean"},
      {"DestDomain", R"(["a"])", " should be interger"},
      {"IntranetAddr", "null", " should be interger"},
  };
  // Good values of some keys, each checked as taken unless it is the wrong one.
  struct Good {
    const char* key;
    const char* value;
    std::function<bool(const CosConfig&, const ProcessSettings&)> taken;
    // Used instead of taken when this key is the wrong one: the field must then still hold its
    // starting value.
    std::function<bool(const CosConfig&, const ProcessSettings&)> isDefault;
  };
  // A freshly made record supplies the defaults, so the checks need not repeat their numbers.
  const ProcessSettings d;
  const std::vector<Good> goods = {
      {"AppID", "7", [](auto& c, auto&) { return c.GetAppId() == 7; }, [](auto& c, auto&) { return c.GetAppId() == 0; }},
      {"Region", R"("ap-beijing")", [](auto& c, auto&) { return c.GetRegion() == "ap-beijing"; },
       [](auto& c, auto&) { return c.GetRegion().empty(); }},
      {"SecretKey", R"("k")", [](auto& c, auto&) { return c.GetSecretKey() == "k"; },
       [](auto& c, auto&) { return c.GetSecretKey().empty(); }},
      {"SignExpiredTime", "30", [](auto&, auto& s) { return s.signExpiredTime_s == 30; },
       [d](auto&, auto& s) { return s.signExpiredTime_s == d.signExpiredTime_s; }},
      {"LogLevel", "2", [](auto&, auto& s) { return s.logLevel == 2; }, [d](auto&, auto& s) { return s.logLevel == d.logLevel; }},
      {"IsCheckMd5", "false", [](auto&, auto& s) { return !s.isCheckMd5; },
       [d](auto&, auto& s) { return s.isCheckMd5 == d.isCheckMd5; }},
      {"DestDomain", R"("h:1")", [](auto&, auto& s) { return s.destDomain == "h:1"; },
       [](auto&, auto& s) { return s.destDomain.empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.wrong);
    // Without this, values taken in the previous case would remain and a skipped key would seem to
    // have been read.
    resetProcessSettings();
    // SecretId is given in each file, so the missing-key warning depends on SecretKey alone.
    std::string file = std::string("{\"SecretId\": \"id\"");
    // The key under test is left out here and added once below with its wrong value. For Region=7
    // the file holds the other six good keys and then "Region": 7.
    for (const Good& g : goods)
      if (std::string(g.key) != c.key) file += std::string(", \"") + g.key + "\": " + g.value;
    file += std::string(", \"") + c.key + "\": " + c.wrong + "}";
    CosConfig config(0, "", "", "");
    std::string err = readConfig(file, &config);
    const std::string warning = "warnning, access_key or serete_key not exists\n";
    // A refused SecretKey stays empty, which adds the closing warning after the type message. It
    // is checked and cut off here so that one comparison below serves all cases.
    if (std::string(c.key) == "SecretKey") {
      ASSERT_GE(err.size(), warning.size());
      EXPECT_EQ(err.substr(err.size() - warning.size()), warning);
      err.resize(err.size() - warning.size());
    }
    // Equality, not a search: the wrong key gives exactly one message and the good ones give none.
    EXPECT_EQ(err, std::string("failed to parse config file, ") + c.key + c.expected + "\n");
    const ProcessSettings s = processSettings();
    for (const Good& g : goods) {
      SCOPED_TRACE(g.key);
      if (std::string(g.key) == c.key)
        EXPECT_TRUE(g.isDefault(config, s));
      else
        EXPECT_TRUE(g.taken(config, s));
    }
  }
}

// A file that cannot be used says why and keeps the defaults.
TEST_F(CosConfigTest, UnusableFileKeepsTheDefaults) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    std::string expectedStart;
    bool exact;  // the message is the whole text (else it starts with it and goes on)
  };
  test_support::TempDir dir("cosconfig_bad");
  const std::vector<Case> cases = {
      {"missing", nullptr, "failed to open config file ", true},
      {"broken", R"({"LogLevel": 1, )", "failed to parse config file, ", false},
      {"empty", "", "failed to parse config file, ", false},
      {"array", R"([{"LogLevel": 1}])", "failed to parse config file ", true},
      {"number", "5", "failed to parse config file ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetProcessSettings();
    const std::string path = dir.file(std::string(c.name) + ".json");
    // The "missing" case creates no file, so the constructor fails at opening; "empty" creates one
    // of no bytes, which fails in the parser.
    if (c.text) test_support::writeBytes(path, c.text);
    std::ostringstream err;
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    CosConfig config(path);
    std::cerr.rdbuf(old);
    // The messages for a file that does not open or is not an object end with its path. After a
    // syntax error the parser's own words follow, so only the start can be compared.
    if (c.exact) {
      EXPECT_EQ(err.str(), c.expectedStart + path + "\n");
    } else {
      // The parser's own text follows, on the same first line.
      ASSERT_GT(err.str().size(), c.expectedStart.size() + 2);
      EXPECT_EQ(err.str().substr(0, c.expectedStart.size()), c.expectedStart);
      // The parser reads a stream and knows no file name. This also tells its message from the
      // similar one for a value that is not an object, which does name the path.
      EXPECT_EQ(err.str().find(path), std::string::npos);
    }
    // "broken" and "array" both contain a LogLevel of 1, which must not reach the settings.
    EXPECT_TRUE(sameSettings(processSettings(), ProcessSettings{}));
    EXPECT_EQ(config.GetAccessKey(), "");
  }
}

TEST_F(CosConfigTest, SecretIdWinsAndAnEmptySecretWarns) {
  const std::string warning = "warnning, access_key or serete_key not exists\n";
  struct Case {
    const char* text;
    const char* id;
    std::string err;
  };
  // The first two rows differ only in the order of the keys and must both give "sid". In the
  // fourth an empty SecretId still replaces "ak", which leaves no id and so brings the warning.
  const std::vector<Case> cases = {
      {R"({"AccessKey": "ak", "SecretId": "sid", "SecretKey": "k"})", "sid", ""},
      {R"({"SecretId": "sid", "AccessKey": "ak", "SecretKey": "k"})", "sid", ""},
      {R"({"AccessKey": "ak", "SecretKey": "k"})", "ak", ""},
      {R"({"AccessKey": "ak", "SecretId": "", "SecretKey": "k"})", "", warning},
      {R"({"SecretId": "sid"})", "sid", warning},
      {R"({"SecretId": "sid", "SecretKey": ""})", "sid", warning},
      {R"({})", "", warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CosConfig config(0, "", "", "");
    // These texts hold no process settings, so the cases cannot influence each other and need no
    // reset between them.
    EXPECT_EQ(readConfig(c.text, &config), c.err);
    EXPECT_EQ(config.GetAccessKey(), c.id);
  }
}

TEST_F(CosConfigTest, ValuesAndTokenOfAnUploadConfiguration) {
  CosConfig config(1250000000, "sid", "skey", "ap-beijing");
  config.SetTmpToken("tok");
  EXPECT_EQ(config.GetAppId(), 1250000000u);
  EXPECT_EQ(config.GetAccessKey(), "sid");
  EXPECT_EQ(config.GetSecretKey(), "skey");
  EXPECT_EQ(config.GetRegion(), "ap-beijing");
  EXPECT_EQ(config.GetTmpToken(), "tok");
  // Constructing from values and setting a token must leave the process settings alone; only the
  // file constructor stores them.
  EXPECT_TRUE(sameSettings(processSettings(), ProcessSettings{}));
}
