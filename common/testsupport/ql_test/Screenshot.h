// Screenshots of GUI tests, saved for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QString>
#include <QtGlobal>

namespace ql_test {

// Writes the image to $QL_SCREENSHOT_DIR/<Suite>.<Test>[-suffix].png (CTest
// sets the folder to <build>/screenshots/<test executable>/) and returns the
// path. A test run by hand without the variable saves nothing and gets an
// empty path; an image that cannot be written fails the test.
inline QString saveScreenshot(const QImage& image, const QString& suffix = QString()) {
  const QString folder = qEnvironmentVariable("QL_SCREENSHOT_DIR");
  if (folder.isEmpty())
    return QString();
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  QString name = info ? QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()))
                      : QStringLiteral("outside-a-test");
  if (!suffix.isEmpty())
    name += QLatin1Char('-') + suffix;
  // Parameterised tests have slashes in their names.
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
  if (image.isNull() || !QDir().mkpath(folder) || !image.save(path, "PNG")) {
    ADD_FAILURE() << "screenshot not written: " << path.toStdString();
    return QString();
  }
  return path;
}

}  // namespace ql_test
