/*
 * Runs the crash-record code against a local CrashService and real shared libraries, and checks
 * the return value, the request received and the lines logged. The usual path is to start a
 * service, publish its address through useService, call send and then read the service's log. The
 * folder override chooses which address library is loaded: the one in the build's bin folder, a
 * probe that counts its loads, or none that works. Override and environment variables belong to
 * the whole process, so the fixture sets a known state before each test.
 */
#include "crash_record/CrashRecord.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "objstore/ProcessSettings.h"
#include "tests/CrashService.h"
#include "tests/FaultcourierTestSupport.h"

using faultcourier_test::CapturedLines;
using faultcourier_test::CrashService;

namespace {

std::string binDir() {
  const char* d = std::getenv("QLX_BIN_DIR");
  return d ? d : ".";
}

std::string countingProbeDir() {
  const char* d = std::getenv("FAULTCOURIER_COUNTING_PROBE_DIR");
  return d ? d : ".";
}

bool send(const std::string& crashTime = "1700000000.5") {
  return sendPostToServer(crashTime, "china", "MAC-01", "1.2.3", "http://s/log", "http://s/dmp");
}

// A file that cannot be opened counts as 0 lines, which the tests use to show that the probe was
// never loaded.
std::size_t lineCount(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

class CrashRecordTest : public ::testing::Test {
 protected:
  // With no settings file and no user agent variable, the header test can expect the default user
  // agent. The address library is taken from the build's bin folder, not from beside the test
  // program.
  void SetUp() override {
    objstore::ProcessSettings s;
    s.logoutType = 0;
    objstore::setProcessSettings(s);
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    ::unsetenv("QLX_CRASH_REPORT_USER_AGENT");
    faultcourier::setAddressLibraryFolderForTests(binDir());
  }
  void TearDown() override {
    faultcourier::setAddressLibraryFolderForTests("");
    objstore::resetProcessSettings();
  }
  // The address travels through the environment, and TearDown does not remove it, so a test calls
  // this before it sends.
  void useService(const std::string& base) { ::setenv("QLX_WEB_SERVICE_BASE_URL", base.c_str(), 1); }
  test_support::TempDir dir_{"crash_record"};
};

// The answer decides: "code:0" in a 200 body, nothing else.
TEST_F(CrashRecordTest, ResultFollowsTheServiceAnswer) {
  const std::string pem = faultcourier_test::selfSignedPem(dir_.path);
  ASSERT_FALSE(pem.empty());
  struct Case {
    const char* name;
    std::string mode;
    std::vector<std::string> options;
    std::string scheme;
    bool refused;  // the service is gone before the request
    bool result;
    const char* line;  // a line the call logs, or nullptr
    // How many requests the service should have logged. "closed without answer" still has 1,
    // because the request arrived before the connection ended; the self-signed case has 0, because
    // the TLS handshake fails first.
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"code:0 in a longer text", "code0", {}, "http", false, true, "send success from qlhttps", 1},
      {"quoted code", "jsoncode", {}, "http", false, false, nullptr, 1},
      {"500", "500", {}, "http", false, false, "error in sendPostToServer", 1},
      {"closed without answer", "close", {}, "http", false, false, "[ERR]", 1},
      {"refused port", "code0", {}, "http", true, false, "[ERR]", 0},
      {"self-signed https", "code0", {"--cert", pem}, "https", false, false, "[ERR]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by pointer so that the refused case can end the service early.
    auto service = std::make_unique<CrashService>(c.mode, c.options);
    ASSERT_GT(service->port(), 0);
    useService(service->baseUrl(c.scheme));
    const std::filesystem::path log = service->logPath();
    // Only after baseUrl has been read: the address then names a port where the service no longer
    // listens.
    if (c.refused) service.reset();
    CapturedLines captured;
    EXPECT_EQ(send(), c.result);
    if (c.line) EXPECT_TRUE(captured.has(c.line));
    if (!c.result) EXPECT_FALSE(captured.has("send success from qlhttps"));
    // A refused case has no service left to ask, so its count of 0 is not checked here.
    if (!c.refused) EXPECT_EQ(service->logLines().size(), c.requests);
  }
}

// The record, its target (a base address with a path) and its headers.
TEST_F(CrashRecordTest, RequestCarriesTheSortedRecordAndTheHeaders) {
  CrashService service("code0");
  useService(service.baseUrl() + "/crash/api");
  CapturedLines captured;
  // The trailing "abc" is dropped by the time parser, so the record carries 1700000000.5.
  ASSERT_TRUE(sendPostToServer("1700000000.5abc", "china", "MAC-01", "1.2.3", "http://s/a.log", "http://s/a.dmp"));
  const std::vector<std::string> lines = service.logLines();
  // Has to be an ASSERT, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  const Json::Value request = faultcourier_test::parseJson(lines[0]);
  EXPECT_EQ(request["method"].asString(), "POST");
  EXPECT_EQ(request["path"].asString(), "/crash/api/scanner/crash/insert");
  const Json::Value& h = request["headers"];
  EXPECT_EQ(h["Content-Type"].asString(), "application/json");
  EXPECT_EQ(h["Accept"].asString(), "*/*");
  EXPECT_EQ(h["USER-AGENT"].asString(),
            "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:35.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/46.0.2490.86 "
            "Safari/537.36");
  EXPECT_EQ(h["Connection"].asString(), "Keep-Alive");
  const std::string body = request["body"].asString();
  EXPECT_EQ(h["Content-Length"].asString(), std::to_string(body.size()));
  // Members written out of order: the record sorts them.
  const std::string expected = faultcourier_test::jqCanonical(
      R"({"version":"1.2.3","macId":"MAC-01","logUrl":"http://s/a.log","dumpUrl":"http://s/a.dmp","crashTime":1700000000.5,"area":"china"})",
      dir_.path);
  // Compares the whole text, so member order, spacing and number format all have to agree with the
  // canonical form.
  EXPECT_EQ(body, expected);
  // Position 1 is directly after the opening brace, which makes area the first member.
  EXPECT_EQ(body.find("\"area\""), 1u);
  EXPECT_TRUE(captured.has("body ----------[" + body + "]"));
  EXPECT_TRUE(captured.has(" Poco::Net::HTTPResponse::getStatus()-[200]:   outInformation ----------["));
  for (const char* part : {"arae ----------[china]", "version ----------[1.2.3]", "macid ----------[MAC-01]",
                           "logUrl ----------[http://s/a.log]", "dumpUrl ----------[http://s/a.dmp]"})
    EXPECT_TRUE(captured.has(part)) << part;
}

TEST_F(CrashRecordTest, UserAgentIsAProductSetting) {
  CrashService service("code0");
  useService(service.baseUrl());
  ::setenv("QLX_CRASH_REPORT_USER_AGENT", "qlx-test-agent", 1);
  // EXPECT rather than ASSERT, so a failure still reaches the unsetenv below.
  EXPECT_TRUE(send());
  ::unsetenv("QLX_CRASH_REPORT_USER_AGENT");
  ASSERT_EQ(service.logLines().size(), 1u);
  EXPECT_EQ(faultcourier_test::parseJson(service.logLines()[0])["headers"]["USER-AGENT"].asString(), "qlx-test-agent");
}

TEST_F(CrashRecordTest, CrashTimeTakesTheLongestDecimalPrefix) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // "  -12.25e1x" skips two blanks, takes the sign, reads 12.25e1 as 122.5 and stops at x. "1e"
  // falls back to 1 because no exponent digits follow, and "0x10" reads just the 0 because
  // hexadecimal is not accepted. "+-1" fails on its second sign.
  const std::vector<Case> cases = {
      {"1700000000.5abc", true, 1700000000.5},
      {"  -12.25e1x", true, -122.5},
      {"+3", true, 3.0},
      {".5", true, 0.5},
      {"\t42", true, 42.0},
      {"1e", true, 1.0},
      {"abc", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"+-1", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"1e999", false, 0},
      {"0x10", true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects -7, so a success that left value unwritten would show up.
    double value = -7;
    EXPECT_EQ(faultcourier::parseCrashTime(c.text, value), c.ok);
    if (c.ok) EXPECT_EQ(value, c.value);
  }
  EXPECT_EQ(faultcourier::crashRecordJson(1700000000, "a", "m", "v", "l", "d"),
            R"({"area":"a","crashTime":1700000000,"dumpUrl":"d","logUrl":"l","macId":"m","version":"v"})");
}

// A crash time without a number sends nothing: no library load, no request.
TEST_F(CrashRecordTest, NoNumberNoRequest) {
  CrashService service("code0");
  useService(service.baseUrl());
  // Lies in this test's own temporary folder and does not exist until the probe appends its first
  // line.
  const std::filesystem::path loads = dir_.path / "loads.txt";
  ::setenv("FAULTCOURIER_PROBE_LOAD_LOG", loads.c_str(), 1);
  faultcourier::setAddressLibraryFolderForTests(countingProbeDir());
  CapturedLines captured;
  EXPECT_FALSE(send("abc"));
  EXPECT_TRUE(captured.has("[ERR]"));
  // The service is running and its address is set, so an empty log means that nothing was sent,
  // not that nothing could be reached.
  EXPECT_TRUE(service.logLines().empty());
  EXPECT_EQ(lineCount(loads), 0u);
}

// No address library in the folder, or one without the export: false, no
// request, and no line after the argument lines.
TEST_F(CrashRecordTest, NoAddressLibraryNoRequestNoLine) {
  CrashService service("code0");
  useService(service.baseUrl());
  // A shared library of the build that lacks the export, under the library's name.
  const std::filesystem::path noExport = dir_.path / "no_export";
  std::filesystem::create_directories(noExport);
  // The copy loads as a library but has no request_locale_biz, so dlopen succeeds and dlsym fails.
  // The other folder in the loop has no library directly in it, so there dlopen itself fails.
  std::filesystem::copy_file(binDir() + "/../lib/libplatform_objstore.so", noExport / "nodeprobe.so");
  for (const std::string& folder : {dir_.str(), noExport.string()}) {
    SCOPED_TRACE(folder);
    faultcourier::setAddressLibraryFolderForTests(folder);
    CapturedLines captured;
    EXPECT_FALSE(send());
    // The five argument lines and nothing more. The ASSERT also guards the back() call below.
    ASSERT_EQ(captured.lines.size(), 5u);
    EXPECT_NE(captured.lines.back().find("dumpUrl ----------["), std::string::npos);
    EXPECT_TRUE(service.logLines().empty());
    std::string base;
    int flags = 0;
    EXPECT_FALSE(requestServerBaseUrl(base, &flags));
    // The library function was never called, so the string is still as it was created.
    EXPECT_TRUE(base.empty());
  }
}

TEST_F(CrashRecordTest, AddressComesFromTheLibraryWithFlagZero) {
  // The real library keeps a path only for flag 0, the uploader's.
  useService("http://127.0.0.1:9/crash");
  // Only the address is asked for and nothing is sent, so no service has to listen on that port.
  std::string base;
  int flags = 0;
  EXPECT_TRUE(requestServerBaseUrl(base, &flags));
  EXPECT_EQ(base, "http://127.0.0.1:9/crash");
}

// Each record loads the address library for its call and unloads it after.
TEST_F(CrashRecordTest, TwoRecordsLoadTheLibraryTwiceAndLeaveItUnmapped) {
  CrashService service("code0");
  useService(service.baseUrl());
  const std::filesystem::path loads = dir_.path / "loads.txt";
  ::setenv("FAULTCOURIER_PROBE_LOAD_LOG", loads.c_str(), 1);
  faultcourier::setAddressLibraryFolderForTests(countingProbeDir());
  EXPECT_TRUE(send());
  EXPECT_TRUE(send());
  // The probe writes its line from a constructor that runs on loading. Had the first call left the
  // library loaded, the second would have added no line and the count would be 1.
  EXPECT_EQ(lineCount(loads), 2u);
  EXPECT_EQ(service.logLines().size(), 2u);
  // Linux lists every file mapped into the process here by path, so the probe folder must be
  // missing once the last dlclose has unloaded the library.
  const std::string maps = test_support::readBytes("/proc/self/maps");
  EXPECT_EQ(maps.find(countingProbeDir()), std::string::npos);
}
