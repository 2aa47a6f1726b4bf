#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>
#include <thread>
#include <vector>

#include "ktwidgets/OrvikBasicUtil.h"
#include "ktwidgets/OrvikStyleManager.h"

using KT::Widgets::OrvikStyleManager;

namespace {

// Points the platform temporary folder and the application-data folder (so
// the stored temporary folder) at fresh folders for each test; without drive
// letters the stored temporary folder is then the platform one.
class DecodePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(outer_.isValid());
    temp_ = outer_.path() + QStringLiteral("/临时 temp");
    ASSERT_TRUE(QDir().mkpath(temp_));
    oldTmp_ = qgetenv("TMPDIR");
    oldHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("TMPDIR", temp_.toUtf8());
    qputenv("XDG_DATA_HOME", (outer_.path() + QStringLiteral("/home")).toUtf8());
  }
  void TearDown() override {
    qputenv("TMPDIR", oldTmp_);
    qputenv("XDG_DATA_HOME", oldHome_);
    OrvikStyleManager::instance()->setProjectTimeStamp(QString());
  }
  QTemporaryDir outer_;
  QString temp_;
  QByteArray oldTmp_, oldHome_;
};

}  // namespace

TEST_F(DecodePathTest, DecodeFolderIsCreatedBelowTheTempFolderPerProject) {
  EXPECT_EQ(OrvikBasicUtil::getDefaultTempPath(), temp_);
  OrvikStyleManager::instance()->setProjectTimeStamp(QStringLiteral("20261218031500"));
  EXPECT_EQ(OrvikStyleManager::instance()->getProjectTimeStamp(), QStringLiteral("20261218031500"));
  const QString expected = temp_ + QStringLiteral("/configdatadecodetemp/20261218031500");
  EXPECT_EQ(OrvikBasicUtil::getConfigDataDecodePath(), expected);
  EXPECT_TRUE(QFileInfo(expected).isDir());
  // Same folder again; existing content stays.
  QFile marker(expected + QStringLiteral("/keep.txt"));
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  EXPECT_EQ(OrvikBasicUtil::getConfigDataDecodePath(), expected);
  EXPECT_TRUE(marker.exists());
}

// Colouring runs started at the same moment make the shared first level
// together: each still gets its folder (a lost race for mkdir is no failure).
TEST_F(DecodePathTest, RunsStartedTogetherEachGetTheirFolder) {
  OrvikStyleManager::instance()->setProjectTimeStamp(QStringLiteral("together"));
  const QString expected = temp_ + QStringLiteral("/configdatadecodetemp/together");
  for (int round = 0; round < 20; ++round) {
    QDir(temp_ + QStringLiteral("/configdatadecodetemp")).removeRecursively();
    std::vector<QString> got(8);
    std::vector<std::thread> runs;
    for (QString& g : got) runs.emplace_back([&g] { g = OrvikBasicUtil::getConfigDataDecodePath(); });
    for (std::thread& t : runs) t.join();
    for (const QString& g : got) EXPECT_EQ(g, expected) << "round " << round;
  }
}

TEST_F(DecodePathTest, EmptyTextWhenTheFolderCannotBeMadeOrNamed) {
  for (const char* stamp : {"", ".", "..", "../escape", "a/b", "a\\b"}) {
    SCOPED_TRACE(stamp);
    OrvikStyleManager::instance()->setProjectTimeStamp(QString::fromUtf8(stamp));
    EXPECT_TRUE(OrvikBasicUtil::getConfigDataDecodePath().isEmpty());
  }
  EXPECT_FALSE(QFileInfo::exists(temp_ + QStringLiteral("/escape")));
  EXPECT_FALSE(QFileInfo::exists(temp_ + QStringLiteral("/configdatadecodetemp/a")));

  // A file in the way of the first level, then a temp folder that is missing.
  OrvikStyleManager::instance()->setProjectTimeStamp(QStringLiteral("p1"));
  QFile blocker(temp_ + QStringLiteral("/configdatadecodetemp"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_TRUE(OrvikBasicUtil::getConfigDataDecodePath().isEmpty());
  // A temporary folder that cannot be made: stored and platform folder both
  // below a regular file.
  qputenv("XDG_DATA_HOME", (outer_.path() + QStringLiteral("/home2")).toUtf8());
  qputenv("TMPDIR", (blocker.fileName() + QStringLiteral("/missing")).toUtf8());
  EXPECT_TRUE(OrvikBasicUtil::getConfigDataDecodePath().isEmpty());
  EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

TEST(OrvikStyleManager, OneInstanceSharedByThreads) {
  OrvikStyleManager* manager = OrvikStyleManager::instance().data();
  std::vector<std::thread> threads;
  std::vector<OrvikStyleManager*> seen(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&seen, i] {
      seen[i] = OrvikStyleManager::instance().data();
      for (int n = 0; n < 200; ++n) {
        seen[i]->setProjectTimeStamp(QStringLiteral("stamp%1").arg(i));
        (void)seen[i]->getProjectTimeStamp();
      }
    });
  for (std::thread& t : threads)
    t.join();
  for (OrvikStyleManager* m : seen)
    EXPECT_EQ(m, manager);
  EXPECT_TRUE(manager->getProjectTimeStamp().startsWith(QStringLiteral("stamp")));
  manager->setProjectTimeStamp(QString());
}
