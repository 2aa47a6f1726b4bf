/*
 * Uploads local files with StorageClient to a store started by the test, and checks the result,
 * the stored bytes, the store's request log and the client's own log lines. An upload test starts
 * an ObjectStore, points the destDomain setting at its port, writes a file into dir_ and calls
 * PutObject with the configuration from uploadConfig. The domain can be set only once the store
 * runs, since its port is not known earlier. Process settings and the storage domain variable are
 * shared by the whole process, so the fixture sets them back for each test.
 */
#include "objstore/StorageClient.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "objstore/Log.h"
#include "objstore/ProcessSettings.h"
#include "tests/CapturedLines.h"
#include "ql_test/ObjectStore.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

using namespace objstore;
using objstore_test::CapturedLines;

namespace {

const std::string kSecretId = "AKIDtestSecretId0001";
const std::string kSecretKey = "testSecretKeyNeverSent42";
const std::string kToken = "tmpTokenOfTheRun7";
const std::string kBucket = "crash-1250000000";

// The defaults are the credentials that uploadConfig gives the client, so the store accepts its
// signature. A test that wants a refusal passes another key or token here and leaves the client as
// it is.
std::vector<std::string> storeOptions(const std::string& secretKey = kSecretKey, const std::string& token = kToken) {
  return {"--secret-id", kSecretId, "--secret-key", secretKey, "--token", token};
}

// The region given here shows up in the addresses that ObjectAddresses expects, so the two must
// change together.
CosConfig uploadConfig() {
  CosConfig config(1250000000, kSecretId, kSecretKey, "ap-beijing");
  config.SetTmpToken(kToken);
  return config;
}

// Changes a copy of the current settings, so that other fields set earlier in the test survive the
// call.
void useDestDomain(const std::string& domain) {
  ProcessSettings s = processSettings();
  s.destDomain = domain;
  setProcessSettings(s);
}

// A deterministic byte pattern of the given size.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The state of this xorshift generator must not start at zero, since shifts and xors would then
  // give zero forever. With a fixed start, the same size gives the same bytes in every run.
  std::uint32_t x = 2463534242u;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Keeps the low 8 bits of the 32-bit state.
    b = static_cast<char>(x);
  }
  return bytes;
}

// shallow=False makes Python compare the contents; otherwise equal type, size and modification
// time would be enough. Python also exits with a code other than 0 when a file is missing, so an
// object that was not stored counts as different.
bool sameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import filecmp, sys; sys.exit(0 if filecmp.cmp(sys.argv[1], sys.argv[2], shallow=False) else 1)",
      {a.string(), b.string()});
  return r.exitCode == 0;
}

}  // namespace

class StorageClientTest : public ::testing::Test {
 protected:
  // The variable is written again before each test because ObjectAddresses changes it and TearDown
  // does not put it back.
  void SetUp() override {
    resetProcessSettings();
    ::setenv("QLX_OBJECT_STORAGE_DOMAIN", "", 1);
  }
  void TearDown() override { resetProcessSettings(); }
  // googletest creates a new fixture object for each test, so tests do not share this folder.
  test_support::TempDir dir_{"objstore"};
};

// Files are stored byte for byte; signature, token and MD5 are accepted, and
// the secret key is in no request, log line or output.
TEST_F(StorageClientTest, UploadStoresTheFileAndKeepsTheSecret) {
  struct Case {
    const char* key;
    std::size_t size;
  };
  // The sizes cover a body of 5 MiB, an empty one and a short one. The last key holds a space, a
  // two-byte UTF-8 letter, a percent sign and a plus, characters that an address must escape and
  // the store must turn back for the stored path to match.
  const std::vector<Case> cases = {
      {"scanner/QLXOrvikModelCrash_Formal/logfile/1.2.3/big.log", 5u * 1024 * 1024},
      {"scanner/QLXOrvikModelCrash_Formal/dmpfile/1.2.3/empty.dmp", 0},
      {"scanner/a folder/\xc3\xbcml%aut+.log", 100},
  };
  ql_test::ObjectStore store(storeOptions());
  // Without a port there is no store to talk to, and the uploads below would fail for an unrelated
  // reason.
  ASSERT_GT(store.port(), 0);
  useDestDomain(store.hostPort());
  CapturedLines captured;
  StorageClient client(uploadConfig());
  ::testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string local = dir_.file("local_" + std::to_string(c.size));
    test_support::writeBytes(local, pattern(c.size));
    PutObjectByFileReq req(kBucket, c.key, local);
    PutObjectByFileResp resp;
    const StorageResult result = client.PutObject(req, &resp);
    EXPECT_TRUE(result.IsSucc()) << result.GetErrorCode() << " " << result.GetErrorMsg();
    EXPECT_EQ(result.GetHttpStatus(), 200);
    EXPECT_FALSE(result.GetRequestId().empty());
    // The id is available from both the response and the result, and the two must agree.
    EXPECT_EQ(resp.GetXCosRequestId(), result.GetRequestId());
    EXPECT_TRUE(sameFiles(local, store.objectPath(kBucket, c.key)));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::vector<std::string> requests = store.logLines();
  // One request per upload, so a repeated or extra request fails here. The check also ensures that
  // requests[0] exists below.
  ASSERT_EQ(requests.size(), cases.size());
  for (const std::string& r : requests) {
    EXPECT_NE(r.find("\"Content-MD5\""), std::string::npos) << r;
    EXPECT_NE(r.find("x-store-security-token"), std::string::npos) << r;
  }
  // The signature of a request must not be logged either.
  std::smatch m;
  // The match refers into requests[0], which stays alive to the end of the test. 64 hex digits are
  // the length of a SHA-256 value.
  ASSERT_TRUE(std::regex_search(requests[0], m, std::regex("Signature=([0-9a-f]{64})")));
  const std::string signature = m[1];
  // Both ways out are searched: the lines given to the callback and the text on standard output.
  for (const std::string& secret : {kSecretKey, kToken, signature}) {
    EXPECT_EQ(captured.all().find(secret), std::string::npos) << secret;
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }
  // Only the key is looked for in the store's own log, because token and signature are sent with
  // the request and do appear there.
  EXPECT_EQ(store.logText().find(kSecretKey), std::string::npos);
  // The kit's own line per upload reaches the callback.
  const std::regex uploadLine(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[INFO\] StorageClient\.cpp:PutObject\(\d+\) upload scanner/QLXOrvikModelCrash_Formal/logfile/1\.2\.3/big\.log size 5242880 status 200\n$)");
  int found = 0;
  // The whole line must match, and the pattern names the first case's key and its size, 5 * 1024 *
  // 1024 = 5242880. The other two uploads therefore do not count, and the total must be exactly 1.
  for (const std::string& line : captured.lines) found += std::regex_match(line, uploadLine) ? 1 : 0;
  EXPECT_EQ(found, 1);
}

TEST_F(StorageClientTest, WithoutMd5CheckNoDigestIsSent) {
  ql_test::ObjectStore store(storeOptions());
  useDestDomain(store.hostPort());
  // Read after useDestDomain, so the store's address is kept when the settings are written back.
  ProcessSettings s = processSettings();
  s.isCheckMd5 = false;
  setProcessSettings(s);
  const std::string local = dir_.file("a.log");
  test_support::writeBytes(local, "abc");
  // The response pointer may be null; the outcome is then taken from the returned result alone.
  const StorageResult result = StorageClient(uploadConfig()).PutObject(PutObjectByFileReq(kBucket, "k/a.log", local), nullptr);
  EXPECT_TRUE(result.IsSucc()) << result.GetErrorMsg();
  ASSERT_EQ(store.logLines().size(), 1u);
  EXPECT_EQ(store.logLines()[0].find("Content-MD5"), std::string::npos);
}

// The store's refusals reach the result with its status, code, message,
// resource and ids.
TEST_F(StorageClientTest, RefusalCarriesTheStoresAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
    const char* code;
    const char* message;
  };
  // In the first two cases the client is unchanged and the store expects other credentials. The
  // "fail key" case has matching credentials but names exactly the key uploaded below, so the
  // refusal depends on the object and not on the signature.
  const std::vector<Case> cases = {
      {"wrong key", storeOptions("anotherKey"), 403, "SignatureDoesNotMatch", "signature does not match"},
      {"wrong token", storeOptions(kSecretKey, "otherToken"), 403, "SignatureDoesNotMatch", "token does not match"},
      {"403", {"--mode", "403"}, 403, "AccessDenied", "access denied on purpose"},
      {"fail key", [] { auto o = storeOptions(); o.insert(o.end(), {"--fail-key", "x/y.dmp"}); return o; }(), 403,
       "AccessDenied", "access denied on purpose"},
      {"500", {"--mode", "500"}, 500, "InternalError", "internal error on purpose"},
  };
  const std::string local = dir_.file("y.dmp");
  test_support::writeBytes(local, "dump");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so the ids expected below are those of its first request, "req-1"
    // and "trace-1".
    ql_test::ObjectStore store(c.options);
    useDestDomain(store.hostPort());
    const StorageResult result = StorageClient(uploadConfig()).PutObject(PutObjectByFileReq(kBucket, "x/y.dmp", local), nullptr);
    EXPECT_FALSE(result.IsSucc());
    EXPECT_EQ(result.GetHttpStatus(), c.status);
    EXPECT_EQ(result.GetErrorCode(), c.code);
    EXPECT_EQ(result.GetErrorMsg(), c.message);
    // The resource is the bucket, a slash and the key: "crash-1250000000/x/y.dmp".
    EXPECT_EQ(result.GetResourceAddr(), kBucket + "/x/y.dmp");
    EXPECT_EQ(result.GetRequestId(), "req-1");
    EXPECT_EQ(result.GetTraceId(), "trace-1");
    // A refused upload must not leave an object behind, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(store.objectPath(kBucket, "x/y.dmp")));
  }
}

// Failures before any answer give status 0 and a code of the kit; nothing
// throws, and a refused transport never reaches the store.
TEST_F(StorageClientTest, FailureWithoutAnswerGivesStatusZero) {
  const std::string small = dir_.file("small.log");
  test_support::writeBytes(small, "x");
  const std::string big = dir_.file("big.log");
  test_support::writeBytes(big, pattern(5u * 1024 * 1024));

  // A self-signed certificate for 127.0.0.1.
  const std::string key = dir_.file("key.pem"), cert = dir_.file("cert.pem"), both = dir_.file("both.pem");
  // The certificate names the address the client connects to, so the https case fails because
  // nobody vouches for the certificate and not because of a wrong host name.
  const ql_test::CommandResult made = ql_test::runCommand(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // The store takes certificate and key from one file, through its --cert option.
  test_support::writeBytes(both, test_support::readBytes(cert) + test_support::readBytes(key));

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string domain;  // "<port>" is replaced by the store's port
    std::string local;
    bool https;
    const char* code;
    bool reachesStore;
  };
  const std::vector<Case> cases = {
      {"close, small file", {"--mode", "close"}, "127.0.0.1:<port>", small, false, StorageResult::kNetworkError, true},
      // The peer closes while the body is still being sent: an error, no SIGPIPE.
      {"close, big file", {"--mode", "close"}, "127.0.0.1:<port>", big, false, StorageResult::kNetworkError, true},
      {"missing file", storeOptions(), "127.0.0.1:<port>", dir_.file("nothing.log"), false, StorageResult::kLocalFileError, false},
      {"a folder", storeOptions(), "127.0.0.1:<port>", dir_.str(), false, StorageResult::kLocalFileError, false},
      {"http to a host that is not loopback", storeOptions(), "0.0.0.0:<port>", small, false,
       StorageResult::kInsecureTransport, false},
      {"self-signed https", {"--cert", both}, "127.0.0.1:<port>", small, true, StorageResult::kNetworkError, false},
      {"bad port", storeOptions(), "127.0.0.1:http", small, false, StorageResult::kNoEndpoint, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ql_test::ObjectStore store(c.options);
    ASSERT_GT(store.port(), 0);
    useDestDomain(std::regex_replace(c.domain, std::regex("<port>"), std::to_string(store.port())));
    PutObjectByFileReq req(kBucket, "k/f.log", c.local);
    req.SetHttps(c.https);
    // Declared outside the macro so that the checks below can read it; if the call throws, they
    // see a default result.
    StorageResult result;
    EXPECT_NO_THROW(result = StorageClient(uploadConfig()).PutObject(req, nullptr));
    EXPECT_FALSE(result.IsSucc());
    EXPECT_EQ(result.GetHttpStatus(), 0);
    EXPECT_EQ(result.GetErrorCode(), c.code) << result.GetErrorMsg();
    // Checked in one direction only: where reachesStore is true, nothing is asked of the log.
    if (!c.reachesStore) EXPECT_EQ(store.logText(), "");
  }
}

TEST_F(StorageClientTest, RefusedPortGivesNetworkError) {
  int port = 0;
  {
    // The store lives only in this block. Its port was free to use a moment ago, and once the
    // store is gone the test expects a connection to it to be refused.
    ql_test::ObjectStore gone;
    port = gone.port();
  }
  useDestDomain("127.0.0.1:" + std::to_string(port));
  const std::string local = dir_.file("a.log");
  test_support::writeBytes(local, "a");
  const StorageResult result = StorageClient(uploadConfig()).PutObject(PutObjectByFileReq(kBucket, "a.log", local), nullptr);
  EXPECT_EQ(result.GetHttpStatus(), 0);
  EXPECT_EQ(result.GetErrorCode(), StorageResult::kNetworkError);
}

TEST_F(StorageClientTest, NoEndpointFailsAtOnce) {
  // The file exists, so the error can only come from the address: this test never calls
  // useDestDomain.
  const std::string local = dir_.file("a.log");
  test_support::writeBytes(local, "a");
  const StorageResult result = StorageClient(uploadConfig()).PutObject(PutObjectByFileReq(kBucket, "a.log", local), nullptr);
  EXPECT_EQ(result.GetHttpStatus(), 0);
  EXPECT_EQ(result.GetErrorCode(), StorageResult::kNoEndpoint);
}

TEST_F(StorageClientTest, ObjectAddresses) {
  struct Case {
    const char* destDomain;
    const char* domainSetting;
    bool https;
    const char* region;
    const char* expected;
  };
  // The second row sets both sources, and destDomain wins: it is the whole host, without bucket or
  // region. Otherwise the host is bucket, region and domain joined by dots. A region passed to the
  // call replaces the configured one, as ap-shanghai does for ap-beijing.
  const std::vector<Case> cases = {
      {"127.0.0.1:5000", "", false, "", "http://127.0.0.1:5000/scanner/a/b.log"},
      {"127.0.0.1:5000", "cos.example.com", true, "", "https://127.0.0.1:5000/scanner/a/b.log"},
      {"", "cos.example.com", false, "", "http://crash-1250000000.ap-beijing.cos.example.com/scanner/a/b.log"},
      {"", "cos.example.com", false, "ap-shanghai", "http://crash-1250000000.ap-shanghai.cos.example.com/scanner/a/b.log"},
      {"", "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    useDestDomain(c.destDomain);
    ::setenv("QLX_OBJECT_STORAGE_DOMAIN", c.domainSetting, 1);
    // The client is created after both settings are in place for the row. Only the address is
    // built, so no store is needed.
    EXPECT_EQ(StorageClient(uploadConfig()).GetObjectUrl(kBucket, "scanner/a/b.log", c.https, c.region), c.expected);
  }
}
