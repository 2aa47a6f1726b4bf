// The version query against the loopback patch service: the patch chosen
// from the answer, the query's address and item, the address library, the
// transport rule and TLS.
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "PatchPilotTestSupport.h"
#include "patchpilot/MainWindow.h"
#include "patchpilot/PatchpilotMain.h"

using namespace patchpilot_test;

namespace {

// The path and query of every logged request.
std::vector<std::string> requests(const PatchService& service) {
  // Each log line is a JSON object, turned into one string in log order: method GET, path /a and
  // query x=1 give "GET /a?x=1". Without a query the question mark is left out.
  std::vector<std::string> out;
  for (const std::string& line : service.logLines()) {
    const auto r = ql_test::runPythonCode(
        "import json,sys; d=json.loads(sys.argv[1]); sys.stdout.write(d['method']+' '+d['path']+('?'+d['query'] if "
        "d['query'] else ''))",
        {line});
    out.push_back(r.out);
  }
  return out;
}

}  // namespace

// The fixture puts the address library into the application folder and passes the service's
// address through an environment variable. A test sets the address before it builds its
// MainWindow, because getBaseUrl() is compared right after construction.
class VersionQueryTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    fs::copy_file(QCoreApplication::applicationDirPath().toStdString() + "/nodeprobe.so", appDir / "nodeprobe.so");
  }
  // Runs after a failed assertion too, so the address does not leak into the next test.
  void TearDown() override {
    ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
    UpdaterTest::TearDown();
  }
  // The last argument replaces an earlier value. setenv copies the text, so the temporary byte
  // array may go afterwards.
  void useBase(const QString& base) { ::setenv("QLX_WEB_SERVICE_BASE_URL", base.toUtf8().constData(), 1); }
  static QString errorText(MainWindow& w) { return w.findChild<QLabel*>(QStringLiteral("label_errorname"))->text(); }
};

// One service answers all cases: the answer file is rewritten under the same path before each
// query.
TEST_F(VersionQueryTest, PatchWithTheLargestIdIsDownloaded) {
  const fs::path answer = root.path / "answer.json";
  PatchService service({"--answer", "/scanner/patch/targetPatches=" + answer.string()});
  ASSERT_GT(service.port(), 0);
  useBase(service.url(""));
  const std::string a = service.url("/a.zip").toStdString(), b = service.url("/b.zip").toStdString(),
                    c = service.url("/c.zip").toStdString();
  struct Case {
    const char* name;
    std::string body;
    const char* package;  // the package request, or none
    int patchId;
    bool anomaly;
  };
  // With ids 3, 7 and 7 the first 7 wins, so b.zip is requested and not c.zip. A missing id or one
  // given as text counts as 0 and a negative one is kept, yet such a single entry is still chosen.
  // Without a usable entry no package is requested.
  const std::vector<Case> cases{
      {"ids 3 7 7",
       "{\"data\":[{\"id\":3,\"patchUrl\":\"" + a + "\"},{\"id\":7,\"patchUrl\":\"" + b + "\"},{\"id\":7,\"patchUrl\":\"" +
           c + "\"}]}",
       "GET /b.zip", 7, true /* the package is not served */},
      {"empty data", "{\"data\":[]}", nullptr, 0, true},
      {"no id", "{\"data\":[{\"patchUrl\":\"" + a + "\"}]}", "GET /a.zip", 0, true},
      {"id as text", "{\"data\":[{\"id\":\"7\",\"patchUrl\":\"" + a + "\"}]}", "GET /a.zip", 0, true},
      {"negative id", "{\"data\":[{\"id\":-5,\"patchUrl\":\"" + c + "\"}]}", "GET /c.zip", -5, true},
      {"not JSON", "<html>busy</html>", nullptr, 0, true},
      {"no data", "{\"list\":[]}", nullptr, 0, true},
  };
  // The log grows over all cases, and this counts the entries already checked. The first case logs
  // a query and a package request, so the second case's query is log[2].
  std::size_t seen = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    writeFile(answer, k.body);
    MainWindow window;
    EXPECT_EQ(window.getBaseUrl(), service.url(""));
    patchpilot::startVersionCheck(&window);
    // The log is read with no wait in between, so the check must have finished its requests when
    // it returns.
    const std::vector<std::string> log = requests(service);
    // Guards the index on the next line.
    ASSERT_GT(log.size(), seen);
    EXPECT_EQ(log[seen], "GET /scanner/patch/targetPatches?targetVersion=0.9.2");
    // Everything after the query is compared as a whole, so an extra request fails the case as
    // well as a missing one.
    const std::vector<std::string> rest(log.begin() + static_cast<std::ptrdiff_t>(seen) + 1, log.end());
    EXPECT_EQ(rest, k.package ? std::vector<std::string>{k.package} : std::vector<std::string>{});
    seen = log.size();
    EXPECT_EQ(window.getPatchId(), k.patchId);
    EXPECT_EQ(errorText(window), k.anomaly ? QStringLiteral("Network anomaly.") : QString());
    // The window is never shown, so isVisible() would be false in any case; isHidden() tells
    // whether the button itself was hidden.
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("pushButton"))->isHidden());
  }
}

TEST_F(VersionQueryTest, VersionFileGivesVersionAndPath) {
  PatchService service;
  useBase(service.url(""));
  // The file supplies both halves of the request: the path from versionQuestUrl and the
  // targetVersion value from version.
  writeFile(appDir / "share/version/versionConfig.ini",
            "[OrvikModelStart]\nversion=1.4.1\nversionQuestUrl=/other/query\n");
  MainWindow window;
  patchpilot::startVersionCheck(&window);
  EXPECT_EQ(requests(service), std::vector<std::string>{"GET /other/query?targetVersion=1.4.1"});
}

TEST_F(VersionQueryTest, NoRequestWithoutAnAddressOrToAnotherHost) {
  PatchService service;
  struct Case {
    const char* name;
    bool library;
    QString base;
    QString expectedBase;
  };
  const QString other = QStringLiteral("http://0.0.0.0:%1").arg(service.port());
  // Without the library or the variable the base is empty. A foreign host is still reported by
  // getBaseUrl(), but it is not queried.
  const std::vector<Case> cases{
      {"no address library", false, service.url(""), QString()},
      {"no configured address", true, QString(), QString()},
      {"not a loopback host", true, other, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.library) fs::remove(appDir / "nodeprobe.so");
    if (c.base.isEmpty())
      ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
    else
      useBase(c.base);
    MainWindow window;
    EXPECT_EQ(window.getBaseUrl(), c.expectedBase);
    patchpilot::startVersionCheck(&window);
    EXPECT_EQ(errorText(window), QStringLiteral("Network anomaly."));
    EXPECT_TRUE(service.logLines().empty());
    // Put back for the cases that follow, which need the library.
    if (!c.library)
      fs::copy_file(QCoreApplication::applicationDirPath().toStdString() + "/nodeprobe.so", appDir / "nodeprobe.so");
  }
}

TEST_F(VersionQueryTest, SelfSignedCertificateFailsTheQuery) {
  const fs::path cert = root.path / "cert.pem", key = root.path / "key.pem";
  const auto made = ql_test::runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                         cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                         "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  PatchService service({"--tls", cert.string(), key.string()});
  useBase(service.url("", "https"));
  MainWindow window;
  patchpilot::startVersionCheck(&window);
  EXPECT_EQ(errorText(window), QStringLiteral("Network anomaly."));
  // The TLS handshake fails before an HTTP request is sent, so nothing is logged.
  EXPECT_TRUE(service.logLines().empty());
  EXPECT_EQ(window.getPatchId(), 0);
}
