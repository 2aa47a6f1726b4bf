#include "util/qlslam_log.h"

#include <gtest/gtest.h>

#include <QtCore/QString>

#include <regex>
#include <string>

#include "QlslamMessageCapture.h"

TEST(QlslamRunLogLine, PrefixTimeBlankThenItemsWithCallSite) {
  qlslam_test::QlslamMessageCapture capture;
  const int line = __LINE__ + 1;
  QLSLAM_LOG << "yamlPath: " << QString::fromUtf8("/数据/a b.yaml") << 42 << 0.5f << true;
  const auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 1u);
  const qlslam_test::CapturedMessage& m = messages[0];
  EXPECT_EQ(m.type, QtDebugMsg);
  // A blank after every item (the last one dropped), the QString in double
  // quotes, the time as %Y-%m-%d-%X in the C runtime's form.
  const std::regex expected(
      R"(^\[QLSLAM\]  \d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2}   yamlPath:  "/数据/a b\.yaml" 42 0\.5 true$)");
  EXPECT_TRUE(std::regex_match(m.text, expected)) << m.text;
  EXPECT_NE(m.file.find("RunLogLineTest.cpp"), std::string::npos) << m.file;
  EXPECT_EQ(m.line, line);
  EXPECT_NE(m.function.find("PrefixTimeBlankThenItemsWithCallSite"), std::string::npos) << m.function;
}
