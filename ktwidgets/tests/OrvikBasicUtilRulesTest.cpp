/*
 * Checks the folder, drive, container-file and style rules of OrvikBasicUtil, the file rules on
 * real folders in a temporary tree. Before each folder test the fixture points TMPDIR and
 * XDG_DATA_HOME into that tree and makes the parent of its drive-named folders the current folder;
 * afterwards it leaves the tree and clears the injected drive sources. Tests that depend on drives
 * feed a listing through setDrives, call the static functions and compare the returned paths with
 * what is on disk. The two style tests need an application object instead and compare rendered
 * pixels.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWidget>
#include <string>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "common/AppDataPath.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "platform_win/Drives.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/Screenshot.h"

namespace basic_rules {

namespace win = ql::platform::win;

// A Qt message handler is a plain function without a context argument, so captureDebug reaches its
// list through this global. Null means that nothing is recorded.
QStringList* g_debugLines = nullptr;

// While this handler is installed, messages of other types are dropped, not printed.
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg && g_debugLines)
    g_debugLines->append(text);
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  // A marker text instead of a failure, so an unreadable file shows up as a clear mismatch in the
  // caller's comparison.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Makes the parent folders as well. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// Entries of a folder, hidden ones included, sorted.
QStringList entriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A private world for each test: the platform temporary folder, the
// application-data folder (so config.ini) and a working folder holding the
// "drives" C:, D:, E:, G: and c: as real folders, made the current folder so
// that the drive names resolve there. Drive probes are injected.
class FolderRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(outer_.isValid());
    // The non-ASCII letters and the space run through the paths built from here, so the tests
    // cover the encoding of paths too.
    root_ = outer_.path() + QStringLiteral("/目录 rules");
    temp_ = root_ + QStringLiteral("/tmp");
    home_ = root_ + QStringLiteral("/home");
    work_ = root_ + QStringLiteral("/work");
    for (const QString& folder : {temp_, home_, work_})
      ASSERT_TRUE(QDir().mkpath(folder));
    // C: and c: must become two folders, which takes a case-sensitive file system; elsewhere the
    // second mkdir fails and stops the test.
    for (const char* drive : {"C:", "D:", "E:", "G:", "c:"})
      ASSERT_TRUE(QDir(work_).mkdir(QLatin1String(drive)));
    oldTmp_ = qgetenv("TMPDIR");
    oldHome_ = qgetenv("XDG_DATA_HOME");
    // Qt reads both variables at each lookup, so the new values hold at once. The old ones are
    // saved above for TearDown.
    qputenv("TMPDIR", temp_.toUtf8());
    qputenv("XDG_DATA_HOME", home_.toUtf8());
    oldCurrent_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_));
  }
  void TearDown() override {
    // The sources, the current folder, the environment and the style manager's stamp belong to the
    // process, so what a test leaves in them would reach the next one.
    win::setDriveListingSource({});
    win::setDriveTypeSource({});
    win::setSeekPenaltySource({});
    // The current folder lies inside outer_, so it is left before the temporary tree is deleted
    // with the fixture.
    QDir::setCurrent(oldCurrent_);
    qputenv("TMPDIR", oldTmp_);
    qputenv("XDG_DATA_HOME", oldHome_);
    KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QString());
  }

  // The listing text, the remote drives and the solid-state drives (every
  // other drive answers the seek query with a penalty).
  static void setDrives(const std::string& listing, const QSet<QString>& remote = {},
                        const QSet<QString>& solid = {}) {
    // The three sources run later, inside the code under test, so they capture their data by
    // value.
    win::setDriveListingSource([listing] { return listing; });
    win::setDriveTypeSource([remote](const std::string& root) {
      return remote.contains(QString::fromStdString(root)) ? win::kDriveRemote : win::kDriveFixed;
    });
    // A volume is asked for with the device prefix: the drive "D:" in the set matches the volume
    // "\\.\D:" and gets its penalty cleared.
    win::setSeekPenaltySource([solid](const std::string& volume, bool& penalty) {
      penalty = true;
      for (const QString& drive : solid)
        if (volume == "\\\\.\\" + drive.toStdString())
          penalty = false;
      return true;
    });
  }

  QString configFile() const { return ql::common::productDataFolder() + QStringLiteral("/config/config.ini"); }

  // "temppath" as Python's configparser reads config.ini.
  std::string storedByPython() const {
    // Python's reader shares no code with QSettings, so a value stored in a form that only Qt
    // understands would not match.
    const ql_test::CommandResult r = ql_test::runPythonCode(
        "import configparser, sys\n"
        "c = configparser.ConfigParser()\n"
        "c.read(sys.argv[1], encoding='utf-8')\n"
        "sys.stdout.write(c['OrvikBasicUtil']['temppath'])\n",
        {configFile().toStdString()});
    // Not an ASSERT, because GoogleTest's fatal checks need a function that returns void.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  void setStamp(const QString& stamp) { KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(stamp); }

  QTemporaryDir outer_;
  QString root_, temp_, home_, work_, oldCurrent_;
  QByteArray oldTmp_, oldHome_;
};

TEST_F(FolderRules, DefaultFolderIsTheProductDataFolderAndIsCreated) {
  const QString path = OrvikBasicUtil::getDefaultPath();
  EXPECT_EQ(path, ql::common::productDataFolder());
  // home_ is the fixture's XDG_DATA_HOME, so this also shows that the redirection works and the
  // user's own data folder is not in use.
  EXPECT_EQ(path, home_ + QStringLiteral("/QLXOrvikModel"));
  EXPECT_TRUE(QFileInfo(path).isDir());
}

// Each case gives a listing with the kinds of its drives, and expects the chosen drive and the
// debug lines, which show the drives that were considered. In the second case D: with 100 beats E:
// with 900 because it is solid state, yet E: is still looked at and logged.
TEST_F(FolderRules, DriveChoice) {
  const QString platform = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  // Cases that choose no drive fall back to this folder, so it has to be the fixture's before they
  // mean anything.
  ASSERT_EQ(platform, temp_);
  // In the fourth case E: and c: are solid state but still lose: E: is remote, and c: is barred
  // like C:. The first D: line has no figure and is skipped, without a debug line. "abc D:" counts
  // as 0, so G: with 1 wins. In the sixth case X: has no folder in work_ and is not chosen.
  const struct {
    const char* what;
    std::string listing;
    QSet<QString> remote, solid;
    QString chosen;  // a drive, or empty for the platform folder
    QStringList debug;
  } cases[] = {
      {"header, C: never chosen, solid-state D:", "FreeSpace    Name  \r\r\n1000         C:    \r\r\n500          D:    \r\r\n\r\r\n", {}, {"C:", "D:"}, "D:", {"SSDDisk D:"}},
      {"solid state wins over free space", "100 D:\n900 E:\n", {}, {"D:"}, "D:", {"SSDDisk D:", "HDDDisk E:"}},
      {"equal free space: the later drive", "700 D:\r\n700 E:\r\n", {}, {}, "E:", {"HDDDisk D:", "HDDDisk E:"}},
      {"no figure, remote, c:, unparsable figure",
       "FreeSpace Name\n          D:\n9000 E:\n9000 c:\nabc D:\n1 G:\n",
       {"E:"},
       {"E:", "c:"},
       "G:",
       {"HDDDisk D:", "HDDDisk G:"}},
      {"unparsable figure reads as 0, not as skipped", "abc D:\n", {}, {}, "D:", {"HDDDisk D:"}},
      {"no qualifying drive", "Name FreeSpace\n5000 X:\n9000 C:\n", {}, {}, "", {}},
      {"first line without Name is a drive", "300 D:\n", {}, {}, "D:", {"HDDDisk D:"}},
      {"empty listing", "", {}, {}, "", {}},
  };
  QStringList debug;
  g_debugLines = &debug;
  // Installed for the whole loop. The previous handler comes back before the local list ends, as
  // the global would otherwise point to a dead object.
  const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The drive folders outlive a case, so the folder of the previous choice is removed; the check
    // of the entries below would otherwise find it under the wrong drive.
    for (const char* drive : {"C:", "D:", "E:", "G:", "c:"})
      QDir(work_ + QLatin1Char('/') + QLatin1String(drive) + QStringLiteral("/QLX Orvik Model-temp")).removeRecursively();
    debug.clear();
    setDrives(c.listing, c.remote, c.solid);
    const QString got = OrvikBasicUtil::createTempPath();
    if (c.chosen.isEmpty()) {
      EXPECT_EQ(got, platform);
    } else {
      EXPECT_EQ(got, c.chosen + QStringLiteral("/QLX Orvik Model-temp"));
      // The returned path is relative, as "D:" is an ordinary folder name here, so it is looked up
      // under work_.
      EXPECT_TRUE(QFileInfo(work_ + QLatin1Char('/') + got).isDir());
    }
    EXPECT_EQ(debug, c.debug);
    // The probes left nothing behind; only the chosen drive has the folder.
    for (const char* drive : {"C:", "D:", "E:", "G:", "c:"}) {
      const QStringList expected =
          c.chosen == QLatin1String(drive) ? QStringList{QStringLiteral("QLX Orvik Model-temp")} : QStringList{};
      EXPECT_EQ(entriesOf(work_ + QLatin1Char('/') + QLatin1String(drive)), expected) << drive;
    }
  }
  qInstallMessageHandler(previous);
  g_debugLines = nullptr;
}

TEST_F(FolderRules, StoredWritableTempFolderIsReturnedAndTheDriveFolderStillMade) {
  const QString stored = root_ + QStringLiteral("/stored temp");  // made on the way
  {
    // The block ends the QSettings object, whose destructor writes the value out before the code
    // under test reads the file.
    QSettings settings(ql::common::productDataFolder() + QStringLiteral("/config/config.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("OrvikBasicUtil/temppath"), stored);
  }
  setDrives("500 D:\n", {}, {"D:"});
  EXPECT_EQ(OrvikBasicUtil::getDefaultTempPath(), stored);
  EXPECT_TRUE(QFileInfo(stored).isDir());
  EXPECT_TRUE(entriesOf(stored).isEmpty());  // no probe file left
  // The drive choice runs although its result is not returned, so its folder appears on D: as
  // well.
  EXPECT_TRUE(QFileInfo(work_ + QStringLiteral("/D:/QLX Orvik Model-temp")).isDir());
  EXPECT_EQ(storedByPython(), stored.toStdString());
}

TEST_F(FolderRules, UnusableStoredTempFolderGivesThePlatformFolderAndStaysStored) {
  // A regular file in the place of a parent folder: "plain file/temp" cannot be made even by root,
  // which permissions alone would not ensure.
  writeFile(root_ + QStringLiteral("/plain file"), "x");
  const QString stored = root_ + QStringLiteral("/plain file/temp");
  // The same entry that QSettings addresses as OrvikBasicUtil/temppath, here written by hand.
  writeFile(configFile(), ("[OrvikBasicUtil]\ntemppath=" + stored + "\n").toUtf8());
  setDrives("500 D:\n", {}, {"D:"});
  EXPECT_EQ(OrvikBasicUtil::getDefaultTempPath(), temp_);
  // The fallback is not written back, so the stored choice survives a time when its folder cannot
  // be used.
  EXPECT_EQ(storedByPython(), stored.toStdString());
  EXPECT_EQ(fileBytes(root_ + QStringLiteral("/plain file")), "x");
}

TEST_F(FolderRules, FirstCallStoresTheDriveChoice) {
  setDrives("500 D:\n", {}, {"D:"});
  // Nothing is stored yet, so the drive chosen from the listing is both returned and written to
  // config.ini.
  EXPECT_EQ(OrvikBasicUtil::getDefaultTempPath(), QStringLiteral("D:/QLX Orvik Model-temp"));
  EXPECT_EQ(storedByPython(), "D:/QLX Orvik Model-temp");
  // A later, better drive is made but the stored choice holds.
  setDrives("900 E:\n", {}, {"E:"});
  EXPECT_EQ(OrvikBasicUtil::getDefaultTempPath(), QStringLiteral("D:/QLX Orvik Model-temp"));
  EXPECT_TRUE(QFileInfo(work_ + QStringLiteral("/E:/QLX Orvik Model-temp")).isDir());
  EXPECT_EQ(storedByPython(), "D:/QLX Orvik Model-temp");
}

TEST_F(FolderRules, PerProjectFoldersOfAStamp) {
  setStamp(QStringLiteral("20261219 项目"));
  const QString decode = OrvikBasicUtil::getConfigDataDecodePath();
  // Both getters create folders. This one returns the path of a file and makes only the folder
  // around it, which the checks below confirm.
  const QString project = OrvikBasicUtil::getDefaultProjectTempDataPath();
  EXPECT_EQ(decode, QDir::toNativeSeparators(temp_ + QStringLiteral("/configdatadecodetemp/20261219 项目")));
  EXPECT_EQ(project, QDir::toNativeSeparators(temp_ + QStringLiteral("/qlxprojectdata/20261219 项目/project.Qlxm")));
  EXPECT_TRUE(QFileInfo(decode).isDir());
  EXPECT_TRUE(QFileInfo(QFileInfo(project).path()).isDir());
  EXPECT_FALSE(QFileInfo::exists(project));

  // The project's clean-up takes its own folders only.
  writeFile(project, "data");
  writeFile(decode + QStringLiteral("/model.bin"), "m");
  writeFile(temp_ + QStringLiteral("/qlxprojectdata/other/project.Qlxm"), "o");
  writeFile(temp_ + QStringLiteral("/configdatadecodetemp/other/model.bin"), "o");
  // Removes this stamp's folder from both trees, the decode tree included; the "other" folders
  // belong to a different stamp and stay.
  OrvikBasicUtil::clearDefaultProjectTempData();
  EXPECT_EQ(entriesOf(temp_ + QStringLiteral("/qlxprojectdata")), QStringList{QStringLiteral("other")});
  EXPECT_EQ(entriesOf(temp_ + QStringLiteral("/configdatadecodetemp")), QStringList{QStringLiteral("other")});

  // writeFile makes the decode folder again, as the clean-up above removed it. This time the
  // narrower clean-up has to remove it alone.
  writeFile(decode + QStringLiteral("/model.bin"), "m");
  OrvikBasicUtil::cleanConfigDataDecodePath();
  EXPECT_FALSE(QFileInfo::exists(decode));
  EXPECT_TRUE(QFileInfo::exists(temp_ + QStringLiteral("/configdatadecodetemp/other/model.bin")));
}

TEST_F(FolderRules, UnsafeStampsGiveEmptyPathsAndRemoveNothing) {
  const QStringList kept = {temp_ + QStringLiteral("/marker.txt"),
                            temp_ + QStringLiteral("/qlxprojectdata/other/project.Qlxm"),
                            temp_ + QStringLiteral("/configdatadecodetemp/other/model.bin")};
  for (const QString& file : kept)
    writeFile(file, "keep");
  // Such stamps must not become part of a path that is later removed with its contents. For
  // example, ".." below temp_/qlxprojectdata is temp_ itself, where marker.txt lies.
  for (const char* stamp : {"", ".", "..", "../..", "a/b", "a\\b"}) {
    SCOPED_TRACE(stamp);
    setStamp(QString::fromUtf8(stamp));
    EXPECT_TRUE(OrvikBasicUtil::getConfigDataDecodePath().isEmpty());
    EXPECT_TRUE(OrvikBasicUtil::getDefaultProjectTempDataPath().isEmpty());
    OrvikBasicUtil::cleanConfigDataDecodePath();
    OrvikBasicUtil::clearDefaultProjectTempData();
    for (const QString& file : kept)
      EXPECT_EQ(fileBytes(file), "keep") << file.toStdString();
  }
  // The getters made no folder for a refused stamp either.
  EXPECT_EQ(entriesOf(temp_ + QStringLiteral("/qlxprojectdata")), QStringList{QStringLiteral("other")});
  // The history clean-up does not depend on the stamp; a file beside the two trees has to outlast
  // it.
  OrvikBasicUtil::clearHistoryProjectTempData();
  EXPECT_EQ(fileBytes(kept[0]), "keep");
}

TEST_F(FolderRules, HistoryClean_RemovesTheTwoTreesOnly) {
  // Names that merely begin like the two trees, such as "qlxprojectdata-old", would expose a
  // removal that matches by prefix.
  for (const char* file : {"qlxprojectdata/a/project.Qlxm", "configdatadecodetemp/b/model.bin",
                           "qlxprojectdata-old/x.txt", "configdatadecodetemp.txt", "keep.txt"})
    writeFile(temp_ + QLatin1Char('/') + QLatin1String(file), "x");
  OrvikBasicUtil::clearHistoryProjectTempData();
  EXPECT_EQ(entriesOf(temp_), (QStringList{QStringLiteral("configdatadecodetemp.txt"), QStringLiteral("keep.txt"),
                                           QStringLiteral("qlxprojectdata-old")}));
  EXPECT_EQ(fileBytes(temp_ + QStringLiteral("/qlxprojectdata-old/x.txt")), "x");
}

TEST_F(FolderRules, AllFilesDepthFirstIgnoringCaseAndEndingOnALinkLoop) {
  const QString dir = root_ + QStringLiteral("/files");
  // The mixed case tests the order: by character code A.txt and D.txt would both precede b.txt.
  // Folder c takes its place between b.txt and D.txt and is walked there, and the hidden file and
  // folder must not appear.
  for (const char* file : {"b.txt", "A.txt", "c/Z.txt", "c/y.txt", "D.txt", ".hidden.txt", ".hid/inside.txt"})
    writeFile(dir + QLatin1Char('/') + QLatin1String(file), "f");
  // c/loop leads back to the folder that holds c, so a walk that followed it without a check would
  // list the same files again and again.
  ASSERT_TRUE(QFile::link(QStringLiteral(".."), dir + QStringLiteral("/c/loop")));  // back up: a loop
  // The entry already in the list shows that results are appended and not put in its place.
  QStringList files{QStringLiteral("earlier")};
  OrvikBasicUtil::getAllFiles(QDir(dir), files);
  EXPECT_EQ(files, (QStringList{QStringLiteral("earlier"), dir + QStringLiteral("/A.txt"), dir + QStringLiteral("/b.txt"),
                                dir + QStringLiteral("/c/y.txt"), dir + QStringLiteral("/c/Z.txt"),
                                dir + QStringLiteral("/D.txt")}));
}

TEST_F(FolderRules, ContainerBesideACloudFile) {
  // The first file of a case is the cloud file, the rest lie beside it. The .info form wins over
  // the plain one, and letter case is ignored.
  const struct {
    const char* what;
    std::vector<const char*> files;
    const char* expected;  // empty: none
  } cases[] = {
      {"both forms: the .info one", {"scan.las", "scan.qldata", "scan.info.qldata"}, "scan.info.qldata"},
      {"the plain form in other case", {"scan.las", "SCAN.QLDATA"}, "SCAN.QLDATA"},
      {"the .info form in other case", {"Scan.las", "scan.INFO.qldata", "scan.qldata"}, "scan.INFO.qldata"},
      {"nothing matching", {"scan.las", "scan.qldata.bak", "scanx.qldata", "other.info.qldata", "scan.txt"}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so files of an earlier one cannot match.
    const QString folder = root_ + QStringLiteral("/云 clouds %1").arg(n++);
    for (const char* file : c.files)
      writeFile(folder + QLatin1Char('/') + QLatin1String(file), "f");
    const QString cloud = folder + QLatin1Char('/') + QLatin1String(c.files.front());
    // The expected path has the spelling found on disk, such as SCAN.QLDATA for scan.las, not one
    // built from the cloud's name.
    const QString expected = *c.expected ? folder + QLatin1Char('/') + QLatin1String(c.expected) : QString();
    EXPECT_EQ(OrvikBasicUtil::getConfigPathFromCloudPath(cloud), expected);
    // A relative cloud path gives the absolute container path as well.
    ASSERT_TRUE(QDir::setCurrent(folder));
    EXPECT_EQ(OrvikBasicUtil::getConfigPathFromCloudPath(QLatin1String(c.files.front())), expected);
    ASSERT_TRUE(QDir::setCurrent(work_));
  }
}

TEST_F(FolderRules, WriteProbe) {
  EXPECT_FALSE(OrvikBasicUtil::getPathWriteable(QString()));
  EXPECT_FALSE(OrvikBasicUtil::getPathWriteable(root_ + QStringLiteral("/missing")));
  // The probe must report a missing folder without creating it.
  EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/missing")));

  // A user's file of the probe's name keeps its bytes; no other file stays.
  const QString folder = root_ + QStringLiteral("/user");
  writeFile(folder + QStringLiteral("/QLPointCloudUtiltest.txt"), "the user's own data");
  EXPECT_TRUE(OrvikBasicUtil::getPathWriteable(folder));
  EXPECT_EQ(fileBytes(folder + QStringLiteral("/QLPointCloudUtiltest.txt")), "the user's own data");
  EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("QLPointCloudUtiltest.txt")});

  // A regular file is no folder and stays as it was.
  const QString file = root_ + QStringLiteral("/regular.txt");
  writeFile(file, "regular");
  EXPECT_FALSE(OrvikBasicUtil::getPathWriteable(file));
  EXPECT_EQ(fileBytes(file), "regular");
}

TEST_F(FolderRules, WriteProbeOnAReadOnlyFolder) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "every folder is writable for root";
  const QString folder = root_ + QStringLiteral("/read-only");
  ASSERT_TRUE(QDir().mkpath(folder));
  // Read and search without write: the folder can still be listed below, but no file can be made
  // in it.
  ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
  EXPECT_FALSE(OrvikBasicUtil::getPathWriteable(folder));
  EXPECT_TRUE(entriesOf(folder).isEmpty());
  // Gives the write permission back before the fixture removes the tree.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(OrvikBasicUtilStyle, ActionIconHasTheThreeThemePictures) {
  ktwidgets_test::application();
  // Joined without a slash, so the theme path has to end in one.
  const QString pictures = KT::Widgets::OrvikStyleManager::instance()->currentThemePath() + QStringLiteral("qssimage/");
  const QStringList names = {QStringLiteral("systembuttonmaximize"), QStringLiteral("smallwindowmaxicon"),
                             QStringLiteral("smallwindowcloseicon")};
  std::vector<QImage> expected;
  for (const QString& name : names) {
    expected.emplace_back(pictures + name + QStringLiteral(".png"));
    ASSERT_FALSE(expected.back().isNull()) << name.toStdString();
    // Both sides are brought to one format, as images of different formats may compare unequal
    // despite equal pixels.
    expected.back() = expected.back().convertToFormat(QImage::Format_ARGB32);
  }
  // The pictures have to differ in pairs, or a mode that got the wrong one would go unnoticed.
  ASSERT_NE(expected[0], expected[1]);
  ASSERT_NE(expected[1], expected[2]);
  ASSERT_NE(expected[0], expected[2]);

  QToolButton button;
  OrvikBasicUtil::setActionIcon(&button, names[0], names[1], names[2]);
  // In the order of the names: the first picture is for Normal, the second for Active, the third
  // for Disabled. Each is requested at its own size, so that scaling does not alter pixels.
  const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Active, QIcon::Disabled};
  for (int i = 0; i < 3; ++i) {
    const QImage got =
        button.icon().pixmap(expected[i].size(), modes[i], QIcon::Off).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(got, expected[i]) << "mode " << i;
  }
  // Null widgets have to be accepted; returning without a crash is the whole check.
  OrvikBasicUtil::setActionIcon(nullptr, names[0], names[1], names[2]);
  OrvikBasicUtil::setLineEditStyle(nullptr, false);
}

TEST(OrvikBasicUtilStyle, LineEditBorders) {
  ktwidgets_test::application();
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* valid = new QLineEdit(QStringLiteral("valid"), &window);
  auto* invalid = new QLineEdit(QStringLiteral("invalid"), &window);
  layout->addWidget(valid);
  layout->addWidget(invalid);
  // An earlier sheet with its own colour and border shows that the call replaces the whole sheet
  // and does not append to it.
  valid->setStyleSheet(QStringLiteral("color: blue; border: 3px solid #00ff00;"));
  OrvikBasicUtil::setLineEditStyle(valid, true);
  OrvikBasicUtil::setLineEditStyle(invalid, false);
  EXPECT_EQ(valid->styleSheet(), QStringLiteral("border:1px solid #666666;"));
  EXPECT_EQ(invalid->styleSheet(), QStringLiteral("border:1px solid #ff0000;"));
  window.resize(360, 40);
  window.show();
  const QImage validImage = valid->grab().toImage();
  const QImage invalidImage = invalid->grab().toImage();
  // Half the height keeps the samples away from the corners: x = 0 lies on the left border and x =
  // 1 already inside it.
  const int middle = validImage.height() / 2;
  EXPECT_EQ(validImage.pixelColor(0, middle), QColor(0x66, 0x66, 0x66));
  EXPECT_EQ(invalidImage.pixelColor(0, middle), QColor(0xff, 0x00, 0x00));
  EXPECT_EQ(invalidImage.pixelColor(invalidImage.width() - 1, middle), QColor(0xff, 0x00, 0x00));
  EXPECT_NE(invalidImage.pixelColor(1, middle), QColor(0xff, 0x00, 0x00));  // one pixel wide
  ql_test::saveScreenshot(window.grab().toImage());
}

}  // namespace basic_rules
