// The coordinate-service address: the base address of the program folder's
// nodeprobe library, the service path, and the HEAD probe against the
// loopback coordinate service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>
#include <QtCore/QtGlobal>

#include <fstream>
#include <functional>
#include <string>

#include "TestApplication.h"
#include "conversion/ServiceAddress.h"
#include "ql_test/CoordinateService.h"

namespace {

// Each test sets the base address or the library folder, calls getCurrentSuitableServer and
// compares the URL it returns. A probe that ends by itself, whether answered or refused, gives
// base plus path; one cut off by the time bound gives an empty URL; without a base address the
// path comes back alone. All tests but the last repeat the call on a pool thread through
// onBothThreads. The message handler collects what both threads log in globals guarded by one
// mutex, and TearDown fails the test on any thread warning.
const QString kConvertPath = QStringLiteral("/api/third/coordinate/convert");
// Begins with the port, so the base address put before it must not have one of its own.
const QString kModelPath =
    QStringLiteral(":20600/ql-vora-platform/ql-vora-management-platform/coordinateModel/queryCoordinateModelList");

QMutex g_messagesMutex;
QStringList g_debugMessages;
QStringList g_threadWarnings;

// May run on any thread that logs, hence the lock. Debug texts are kept for loggedDebug; from
// warnings upwards, only those that mention threads are kept.
void recordMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  QMutexLocker lock(&g_messagesMutex);
  if (type == QtDebugMsg) g_debugMessages << text;
  if (type != QtDebugMsg && type != QtInfoMsg && text.contains(QLatin1String("thread"), Qt::CaseInsensitive))
    g_threadWarnings << text;
}

class ServiceAddress : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }
  void SetUp() override {
    previousHandler_ = qInstallMessageHandler(recordMessage);
    QMutexLocker lock(&g_messagesMutex);
    g_debugMessages.clear();
    g_threadWarnings.clear();
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
  }
  void TearDown() override {
    // The handler goes first: it takes the same non-recursive mutex, so a Qt message logged under
    // the lock below would otherwise block forever.
    qInstallMessageHandler(previousHandler_);
    ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
    service_address_detail::setLibraryFolderForTesting(QString());
    QMutexLocker lock(&g_messagesMutex);
    EXPECT_TRUE(g_threadWarnings.isEmpty()) << g_threadWarnings.join(QLatin1Char('\n')).toStdString();
  }
  static void setBase(const std::string& base) { ::setenv("QLX_WEB_SERVICE_BASE_URL", base.c_str(), 1); }
  // Compares whole messages, not parts of them.
  static bool loggedDebug(const QString& text) {
    QMutexLocker lock(&g_messagesMutex);
    return g_debugMessages.contains(text);
  }

  // The call on the test's thread, then on a pool thread that runs no event
  // loop of its own.
  static void onBothThreads(const std::function<void(const char* where)>& check) {
    check("calling thread");
    QThreadPool pool;
    // check can be captured by reference because this function waits for the pool before it
    // returns.
    pool.start(std::function<void()>([&check] { check("pool thread"); }));
    ASSERT_TRUE(pool.waitForDone(120000));
  }

  QtMessageHandler previousHandler_ = nullptr;
};

TEST_F(ServiceAddress, ConvertServiceIsBasePlusPathOnceTheProbeAnswersWhateverItsStatus) {
  for (const char* status : {"200", "404"}) {
    // A new service for each status starts with an empty log, so the count below belongs to this
    // status alone.
    ql_test::CoordinateService service({"--head-status", status});
    ASSERT_GT(service.port(), 0);
    setBase(service.baseUrl());
    const QUrl expected(QString::fromStdString(service.baseUrl()) + kConvertPath);
    onBothThreads([&](const char* where) {
      EXPECT_EQ(getCurrentSuitableServer(SERVICE_COORDINATE_CONVERT, 2, 5000), expected) << status << ' ' << where;
    });
    const auto lines = service.logLines();
    // Two lines are the two calls, one per thread: each call probes anew with a single HEAD, and
    // no earlier result is reused.
    ASSERT_EQ(lines.size(), 2u) << status;
    for (const std::string& line : lines) {
      EXPECT_NE(line.find("\"method\": \"HEAD\""), std::string::npos) << line;
      EXPECT_NE(line.find("\"path\": \"/api/third/coordinate/convert\""), std::string::npos) << line;
    }
  }
}

TEST_F(ServiceAddress, ModelListAddsPortAndPathAndARefusedProbeStillCounts) {
  // No port here, because the model path brings its own; the port check below confirms that the
  // joined text parses as intended.
  setBase("http://127.0.0.1");
  const QUrl expected(QStringLiteral("http://127.0.0.1") + kModelPath);
  EXPECT_EQ(expected.port(), 20600);
  onBothThreads([&](const char* where) {
    // Any provider but the conversion service takes the model list's path.
    for (const int provider : {0, 5})
      EXPECT_EQ(getCurrentSuitableServer(static_cast<ServiceProvider>(provider), 1, 5000), expected)
          << provider << ' ' << where;
  });
  EXPECT_TRUE(loggedDebug(QStringLiteral("Web service base address: http://127.0.0.1")));
}

TEST_F(ServiceAddress, ProbeWithoutAnswerIsCancelledAndGivesNoAddress) {
  ql_test::CoordinateService service({"--mode", "silent"});
  ASSERT_GT(service.port(), 0);
  setBase(service.baseUrl());
  const QString candidate = QString::fromStdString(service.baseUrl()) + kConvertPath;
  onBothThreads([&](const char* where) {
    // The bound of 1 runs out while the service stays silent. Unlike a refused connection, this
    // yields no address at all.
    EXPECT_TRUE(getCurrentSuitableServer(SERVICE_COORDINATE_CONVERT, 2, 1).isEmpty()) << where;
  });
  EXPECT_TRUE(loggedDebug(QStringLiteral("User cancel: ") + candidate));
}

TEST_F(ServiceAddress, WithoutBaseAddressTheResultIsThePathAloneAtOnce) {
  QTemporaryDir emptyFolder;
  ASSERT_TRUE(emptyFolder.isValid());
  struct Case {
    const char* name;
    const char* base;  // null: the variable unset
    bool noLibrary;
  };
  // The first case has a well-formed base address, so only the missing library can explain its
  // result. In the others the library is there and the setting is at fault.
  const Case cases[] = {
      {"no library", "http://127.0.0.1:1", true},
      {"empty setting", "", false},
      {"unset setting", nullptr, false},
      {"malformed setting", "ftp://x/y", false},
  };
  for (const Case& c : cases) {
    if (c.base != nullptr)
      setBase(c.base);
    else
      ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
    // Set in every round, since the empty folder of the first case would otherwise stay in force;
    // an empty path brings back the default folder.
    service_address_detail::setLibraryFolderForTesting(c.noLibrary ? emptyFolder.path() : QString());
    // A bound far beyond the test's own time-out: the answer must not wait
    // for it.
    onBothThreads([&](const char* where) {
      EXPECT_EQ(getCurrentSuitableServer(SERVICE_COORDINATE_CONVERT, 2, 3600000).toString(), kConvertPath)
          << c.name << ' ' << where;
    });
  }
}

TEST_F(ServiceAddress, LibraryIsUnloadedAfterTheCall) {
  // On Linux this file lists everything mapped into the process, a loaded library with its full
  // path, so a match means it is still loaded.
  const auto mapped = [] {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find("/nodeprobe.so") != std::string::npos) return true;
    return false;
  };
  // If the library did not exist, it could not be mapped either, and the last check would pass
  // without showing anything.
  ASSERT_TRUE(QDir(service_address_detail::libraryFolder()).exists(QStringLiteral("nodeprobe.so")));
  setBase("http://127.0.0.1");
  // The base address in the result shows that the library answered.
  EXPECT_EQ(getCurrentSuitableServer(SERVICE_COORDINATE_MODEL, 1, 5000).host(), QStringLiteral("127.0.0.1"));
  EXPECT_FALSE(mapped());
}

}  // namespace
