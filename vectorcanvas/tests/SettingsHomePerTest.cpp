// Every test case starts from an empty application-data folder of its own.
// The drawing styles read config.ini when they are made and write it when they
// are destroyed, so without this one case's settings (a precision, show-unit
// off) would reach whichever case the test runner starts next.
#include <QByteArray>
#include <QDir>
#include <QString>

#include <gtest/gtest.h>

namespace {

class SettingsHomePerTest : public ::testing::EmptyTestEventListener {
 public:
  explicit SettingsHomePerTest(QByteArray base) : base_(std::move(base)) {}

  void OnTestStart(const ::testing::TestInfo& info) override {
    QString name = QString::fromUtf8(info.test_suite_name()) + '.' + QString::fromUtf8(info.name());
    name.replace('/', '_');
    QDir folder(QString::fromLocal8Bit(base_) + QStringLiteral("/cases/") + name);
    folder.removeRecursively();
    QDir().mkpath(folder.path());
    qputenv("XDG_DATA_HOME", folder.path().toLocal8Bit());
  }

 private:
  QByteArray base_;
};

// Registered before the runner starts; a run without the variable (outside
// CTest) keeps the user's own settings folder untouched by not registering.
const bool registered = [] {
  const QByteArray base = qgetenv("XDG_DATA_HOME");
  if (base.isEmpty()) return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(new SettingsHomePerTest(base));
  return true;
}();

}  // namespace
