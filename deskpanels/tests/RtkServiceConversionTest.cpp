// RtkServerResult against the loopback coordinate service: the requests it
// sends (read back in Python), the order of the answers, the token, and the
// failures of each answer mode.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "QtMessageCapture.h"
#include "TestApplication.h"
#include "conversion/ConversionTesting.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "ql_test/CoordinateService.h"
#include "ql_test/RunCommand.h"

using KT::Widgets::RtkCoordinateConversionPrivate;

namespace {

// Every test brings up a local service through start(), which publishes its address in the
// environment, then calls RtkServerResult on the fixture's conversion object and compares the
// output vector, the captured Qt messages and the service's request log with what is expected.
// SetUp first builds a one-row database that both the conversion object and the service are given,
// so the name "UTM 50N" leads to the same row, id 12, on either side. TearDown looks through the
// captured messages for the token and for thread warnings, whichever test ran.
const char* const kToken = "QX7Z2K9A";
// WGS 84 / UTM 50N as the service's parameter object.
const char* const kUtm50 =
    R"({"projectionType":"UTM","targetEllipse":{"equatorRadius":6378137,"reciprocalFlattening":298.257223563},)"
    R"("utmProjection":{"centralMeridian":117}})";

// Text that does not parse gives an empty object rather than an error, so a typing mistake in a
// literal shows up only as missing parameters.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// The fixed seed repeats the same points on each run. Longitudes stay within 2.5 degrees of the
// central meridian 117 in kUtm50.
std::vector<BLHCoordinate> points(std::size_t count) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> lon(114.5, 119.5), lat(10.0, 50.0), height(0.0, 500.0);
  std::vector<BLHCoordinate> result(count);
  for (BLHCoordinate& p : result) p = {lon(random), lat(random), height(random)};
  return result;
}

class RtkServiceConversion : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }
  // A failed ASSERT here makes googletest skip the test body, while TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    ::setenv("QLX_COORDINATE_SERVICE_TOKEN", kToken, 1);
    database_ = dir_.filePath(QStringLiteral("QLXCoordinate.db")).toStdString();
    // kUtm50 can stand between the single quotes of the SQL text because its JSON holds double
    // quotes only.
    const std::string sql = std::string(
                                "CREATE TABLE coordinate_system(id INTEGER PRIMARY KEY, coordinate_name TEXT, "
                                "district TEXT, coordinate_param TEXT);"
                                "INSERT INTO coordinate_system VALUES(12, 'UTM 50N', 'China', '") +
                            kUtm50 + "');";
    const ql_test::CommandResult made = ql_test::runCommand({"sqlite3", database_, sql});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    conversion_.setCoordinateDatabase(QString::fromStdString(database_), true);
  }
  // The time-out override and the variables are process-wide, so they are put back here to keep
  // one test from changing the next; -1 is also what the tests pass when they want no injected
  // time-out.
  void TearDown() override {
    rtk_conversion_detail::setRequestTimeoutForTesting(-1);
    ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
    ::unsetenv("QLX_COORDINATE_SERVICE_TOKEN");
    EXPECT_FALSE(QtMessageCapture::joined().contains(QLatin1String(kToken)));
    EXPECT_TRUE(QtMessageCapture::threadWarnings().isEmpty()) << QtMessageCapture::joined().toStdString();
  }
  // The caller must keep the returned service alive until it has read the log. The variable can be
  // set only after the service has started, because the port is not known earlier. EXPECT is used
  // since a fatal ASSERT cannot stand in a function that returns a value.
  std::unique_ptr<ql_test::CoordinateService> start(std::vector<std::string> options) {
    options.insert(options.end(), {"--token", kToken, "--db", database_});
    auto service = std::make_unique<ql_test::CoordinateService>(options);
    EXPECT_GT(service->port(), 0);
    ::setenv("QLX_WEB_SERVICE_BASE_URL", service->baseUrl().c_str(), 1);
    return service;
  }
  static std::size_t posts(const ql_test::CoordinateService& service) {
    std::size_t n = 0;
    // Matches the log's own JSON spacing, one blank after the colon; each line that matches adds
    // 1.
    for (const std::string& line : service.logLines()) n += line.find("\"method\": \"POST\"") != std::string::npos;
    return n;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  QtMessageCapture messages_;
  QTemporaryDir dir_;
  std::string database_;
  RtkCoordinateConversionPrivate conversion_;
};

}  // namespace

TEST_F(RtkServiceConversion, PostsChunksOf2000AndKeepsTheInputOrder) {
  auto service = start({});
  // 2001 is the smallest input that needs a second chunk: 2000 points and 1 point.
  const std::vector<BLHCoordinate> input = points(2001);
  std::vector<ENUCoordinate> out;
  bool ok = false;
  // On a pool thread that runs no event loop of its own.
  QThreadPool pool;
  // The task writes ok and out by reference. The pool is declared after them, so on an early
  // return its destructor waits for the task while both still exist.
  pool.start(std::function<void()>(
      [&] { ok = conversion_.RtkServerResult(QStringLiteral("UTM 50N"), object(kUtm50), input, out); }));
  ASSERT_TRUE(pool.waitForDone(120000));
  ASSERT_TRUE(ok) << QtMessageCapture::joined().toStdString();
  // The same points converted locally serve as the reference for the service's answers.
  std::vector<ENUCoordinate> local;
  ASSERT_TRUE(conversion_.RtklocalTrans("32650", input, local));
  ASSERT_EQ(out.size(), input.size());
  // Comparing index by index catches answers appended in order of arrival: if the one-point reply
  // came first and were stored first, out[0] would hold point 2000 and miss local[0] by far more
  // than 1e-6.
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].east, local[i].east, 1e-6) << i;
    EXPECT_NEAR(out[i].north, local[i].north, 1e-6) << i;
    EXPECT_NEAR(out[i].up, input[i].height, 1e-9) << i;
  }
  // Header names are lower-cased before the look-up because HTTP does not distinguish their case.
  const ql_test::CommandResult check = ql_test::runPythonCode(R"(
import json, sys
posts = [l for l in map(json.loads, open(sys.argv[1])) if l["method"] == "POST"]
# The two requests run at once, so they may arrive in either order.
assert sorted(len(json.loads(p["body"])["points"]) for p in posts) == [1, 2000], len(posts)
for p in posts:
    assert {k.lower(): v for k, v in p["headers"].items()}["token"] == sys.argv[2]
    assert p["path"] == "/api/third/coordinate/convert"
print("ok")
)",
                                                              {service->logPath().string(), kToken});
  EXPECT_EQ(check.exitCode, 0) << check.err;
}

TEST_F(RtkServiceConversion, BodiesCarryTheParameterObjectOnlyWhenItHoldsAValue) {
  auto service = start({});
  // The quote and the backslash have to survive two rounds of escaping, since the parameter object
  // travels as JSON text inside a JSON string.
  QJsonObject quoted = object(kUtm50);
  quoted.insert(QStringLiteral("name"), QStringLiteral("a\"b\\c"));
  struct Case {
    QJsonObject parameters;
    bool result;  // the service answers from the database row without a parameter object
  };
  // Nulls and empty strings count as no value, so the first object is left out of the body and the
  // call succeeds. The number 0 does count as a value, so the second is sent and the call fails.
  const Case cases[] = {
      {object(R"({"a":null,"b":"","c":null})"), true},
      {object(R"({"a":0})"), false},  // present; the service cannot convert it
      {quoted, true},
  };
  // The calls run one after another with three points each, which makes one request per case. The
  // log therefore lists the bodies in the order of the cases, and the zip in the Python check
  // relies on that.
  for (const Case& c : cases) {
    std::vector<ENUCoordinate> out;
    EXPECT_EQ(conversion_.RtkServerResult(QStringLiteral("UTM 50N"), c.parameters, points(3), out), c.result);
    EXPECT_EQ(out.size(), c.result ? 3u : 0u);
  }
  const QByteArray quotedText = QJsonDocument(quoted).toJson(QJsonDocument::Compact);
  // The pairs hook turns each JSON object into a list of pairs, so the comparison covers the order
  // of the keys and would also show a repeated one. coordinateParam has to be a string, which is
  // parsed a second time to compare its content.
  const ql_test::CommandResult check = ql_test::runPythonCode(R"(
import json, sys
posts = [l for l in map(json.loads, open(sys.argv[1])) if l["method"] == "POST"]
expected = [None, {"a": 0}, json.loads(sys.argv[2])]
assert len(posts) == 3, len(posts)
for post, want in zip(posts, expected):
    pairs = json.loads(post["body"], object_pairs_hook=lambda p: p)
    keys = [k for k, _ in pairs]
    assert keys == (["coordinateParam"] if want is not None else []) + ["id", "points"], keys
    body = json.loads(post["body"])
    assert body["id"] == 12, body["id"]
    for point in dict(pairs)["points"]:
        assert [k for k, _ in point] == ["coordFromType", "geodeticHeight", "latitude", "longitude"], point
    assert all(p["coordFromType"] == 1 for p in body["points"])
    if want is not None:
        assert isinstance(body["coordinateParam"], str)
        assert json.loads(body["coordinateParam"]) == want, body["coordinateParam"]
print("ok")
)",
                                                              {service->logPath().string(), quotedText.toStdString()});
  EXPECT_EQ(check.exitCode, 0) << check.err;
}

TEST_F(RtkServiceConversion, EachAnswerModeGivesItsResultAndLogLine) {
  struct Case {
    const char* mode;
    bool result;
    const char* logged;  // nullptr: nothing particular
  };
  const Case cases[] = {
      {"500", false, "Request finished with error:"},
      {"500", false, "internal error"},  // with the reply's body
      {"badjson", false, "Invalid JSON data."},
      {"silent", false, "request timeout , so we abored it."},
      {"nopoints", false, nullptr},
      {"short", false, nullptr},
      {"noalt", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Without this, a line logged by an earlier case could satisfy the check of a later one.
    QtMessageCapture::clear();
    const bool silent = std::string(c.mode) == "silent";
    std::vector<std::string> options{"--mode", c.mode};
    // With the HEAD probe answered, the call gets as far as the POST. If the probe stayed silent
    // too, no address would be found and the request's time-out would not be reached.
    if (silent) options.push_back("--answer-head");
    auto service = start(options);
    // The silent service never answers: the injected time-out ends the wait.
    rtk_conversion_detail::setRequestTimeoutForTesting(silent ? 0 : -1);
    // The entry present beforehand shows what happens to old content: a failed call leaves it
    // alone, a successful one appends behind it.
    std::vector<ENUCoordinate> out{{7.0, 8.0, 9.0}};
    EXPECT_EQ(conversion_.RtkServerResult(QStringLiteral("UTM 50N"), object(kUtm50), points(4), out), c.result);
    if (c.logged != nullptr)
      EXPECT_TRUE(QtMessageCapture::contains(QString::fromLatin1(c.logged))) << QtMessageCapture::joined().toStdString();
    if (!c.result) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].east, 7.0);
    } else {
      // One old entry plus four converted points make five. The loop starts at 1 to pass over the
      // old entry, and an answer without altitude gives up = 0 although the input heights are
      // drawn from 0 to 500.
      ASSERT_EQ(out.size(), 5u);
      for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].up, 0.0);
    }
  }
}

TEST_F(RtkServiceConversion, NoAddressOrAnInsecureOneSendsNothing) {
  {
    ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
    std::vector<ENUCoordinate> out;
    EXPECT_FALSE(conversion_.RtkServerResult(QStringLiteral("UTM 50N"), object(kUtm50), points(3), out));
    EXPECT_TRUE(out.empty());
  }
  {
    // Plain http to an address that is not a loopback host: the probe goes
    // through (0.0.0.0 reaches this machine), the token does not.
    auto service = start({});
    ::setenv("QLX_WEB_SERVICE_BASE_URL", ("http://0.0.0.0:" + std::to_string(service->port())).c_str(), 1);
    std::vector<ENUCoordinate> out;
    EXPECT_FALSE(conversion_.RtkServerResult(QStringLiteral("UTM 50N"), object(kUtm50), points(3), out));
    EXPECT_TRUE(out.empty());
    // No POST alone could also mean that the probe had failed. The logged HEAD and the critical
    // message together show that the address was reached and then refused.
    EXPECT_EQ(posts(*service), 0u);
    EXPECT_FALSE(service->logLines().empty());  // the probe's HEAD
    EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("is not secure"), QtCriticalMsg));
  }
}

TEST_F(RtkServiceConversion, EmptyInputSendsNothingAndFailsWhenTheTimeOutFires) {
  auto service = start({});
  // With no points there is no request whose reply could end the call, so a time-out of 0 is
  // injected to end it at once.
  rtk_conversion_detail::setRequestTimeoutForTesting(0);
  std::vector<ENUCoordinate> out;
  EXPECT_FALSE(conversion_.RtkServerResult(QStringLiteral("UTM 50N"), object(kUtm50), {}, out));
  EXPECT_TRUE(out.empty());
  // Not even the HEAD probe may appear in the log, unlike in the test with the insecure address.
  EXPECT_TRUE(service->logLines().empty());
}
