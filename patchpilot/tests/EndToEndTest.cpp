// The self-updater as a user runs it: patchpilot_e2e_runner (the program's
// start-up with a recording hook) copied into a temporary application
// folder, against the loopback patch service, with a copy of sleep running
// under the host program's name.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "PatchPilotTestSupport.h"
#include "ql_test/WaitUntil.h"

using namespace patchpilot_test;

namespace {

// The uuid.sh script prints this value, and the use report must carry it as macId.
const char* const kUuid = "4c4c4544-0042-3510-8052-b4c04f4e4d32";

// Sets environment variables for the runner and restores them afterwards.
class Environment {
 public:
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // Copies the old value before setenv, which may invalidate the pointer from getenv. An empty
    // optional marks a variable that was not set, as distinct from one set to an empty string.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    // Goes backwards so that the oldest value wins when a name was set twice. If A was unset, then
    // set to 1 and to 2, the saved values are none and 1; A becomes 1 again and is then removed.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// Prepares an old installation, a package for the service to hand out and a running process under
// the host program's name. Each test starts its own PatchService and then calls runUpdater.
class EndToEndTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
    fs::copy_file(bin / "patchpilot_e2e_runner", appDir / "patchpilot_e2e_runner");
    fs::copy_file(bin / "nodeprobe.so", appDir / "nodeprobe.so");
    writeFile(appDir / "share/version/versionConfig.ini", "[OrvikModelStart]\nversion=0.9.2\n");
    // Three fates are tested with these: old.so goes with the plugins folder, a.dll is named in
    // the deletion list, and keep.dll must survive.
    for (const char* name : {"plugins/old.so", "a.dll", "keep.dll"}) writeFile(appDir / name, name);
    marker = root.path / "host-started";
    writeFile(appDir / hostName, "#!/bin/sh\ntouch " + marker.string() + "\n");
    fs::permissions(appDir / hostName, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    writeFile(root.path / "uuid.sh", std::string("#!/bin/sh\necho UUID; echo ") + kUuid + "\n");

    // The package's Release tree, kept on disk for the comparison.
    release = root.path / "package" / "Release";
    // The explicit length 12 keeps the zero byte inside the plugin's content; without it the
    // string would end after "plugin".
    const std::vector<std::pair<std::string, std::string>> files{
        {"share/version/versionConfig.ini", "[OrvikModelStart]\nversion=1.2.0\npackageversion=3\n"},
        {"plugins/new.so", std::string("plugin\0bytes", 12)},
        {"bin/tool.bin", std::string(300000, 't')},
        {"toberemoved.txt", "a.dll"},
        {"readme.txt", "new"},
    };
    std::vector<ZipEntry> entries;
    for (const auto& [name, bytes] : files) {
      writeFile(release / name, bytes);
      entries.push_back({"Release/" + name, bytes});
    }
    ASSERT_TRUE(writeZip(root.path / "served" / "p.zip", entries));
    // Nearly incompressible padding makes the download large enough to show
    // progress before it ends.
    std::string noise(600000, '\0');
    // A generator with a fixed seed gives the same bytes on every run. The 32-bit product wraps by
    // design, and the top eight bits become the character.
    std::uint32_t x = 12345;
    for (char& ch : noise) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    // Lies outside Release/, so it makes the download larger but must not reach the application
    // folder.
    entries.push_back({"padding.bin", noise});
    ASSERT_TRUE(writeZip(root.path / "served" / "p.zip", entries));

    // Runs from a folder other than the application folder, so the updater has to find it by name.
    const fs::path sleeper = root.path / "bin" / hostName;
    fs::create_directories(sleeper.parent_path());
    fs::copy_file("/bin/sleep", sleeper);
    std::string program = sleeper.string(), seconds = "600";
    // posix_spawn wants writable strings, hence the two local std::string objects instead of
    // literals.
    char* argv[] = {program.data(), seconds.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&sleeperPid, argv[0], nullptr, nullptr, argv, environ), 0);
  }
  void TearDown() override {
    // The check matters: kill with pid -1 would signal every process this user may signal.
    if (sleeperPid > 0) {
      ::kill(sleeperPid, SIGKILL);
      int status = 0;
      ::waitpid(sleeperPid, &status, 0);
    }
    UpdaterTest::TearDown();
  }

  // Runs the runner against the service; returns its exit code and record.
  int runUpdater(const PatchService& service, QJsonObject& record, bool cancel = false) {
    const fs::path answer = root.path / "answer.json";
    // Offers two patches, 3 with /old.zip and 7 with /p.zip. The tests expect 7 to be chosen: its
    // archive is the one served, and its id appears in the version record and the report.
    writeFile(answer, "{\"data\":[{\"id\":3,\"patchUrl\":\"" + service.url("/old.zip").toStdString() +
                          "\"},{\"id\":7,\"patchUrl\":\"" + service.url("/p.zip").toStdString() + "\"}]}");
    // Puts the variables back when this function returns, so one run does not affect the next.
    Environment env;
    env.set("QLX_WEB_SERVICE_BASE_URL", service.url("").toStdString());
    env.set("QLX_MACHINE_UUID_COMMAND", "/bin/sh " + (root.path / "uuid.sh").string() + " uuid");
    env.set("LD_LIBRARY_PATH", QCoreApplication::applicationDirPath().toStdString() + "/../lib");
    env.set("PATCHPILOT_E2E_RECORD", (root.path / "record.json").string());
    if (cancel) env.set("PATCHPILOT_E2E_CANCEL_AT_PROGRESS", "1");
    const auto result = ql_test::runCommand({(appDir / "patchpilot_e2e_runner").string()});
    QFile file(QString::fromStdString((root.path / "record.json").string()));
    if (file.open(QIODevice::ReadOnly)) record = QJsonDocument::fromJson(file.readAll()).object();
    // A completed update and a cancelled one both end with exit code 1, so any other code means
    // that the runner itself failed.
    if (result.exitCode != 1) ADD_FAILURE() << result.err;
    return result.exitCode;
  }

  fs::path marker, release;
  pid_t sleeperPid = -1;
};

TEST_F(EndToEndTest, InstallsTheChosenPatchRestartsTheHostAndReports) {
  const fs::path answer = root.path / "answer.json";
  PatchService service({"--root", (root.path / "served").string(), "--answer",
                        "/scanner/patch/targetPatches=" + answer.string()});
  ASSERT_GT(service.port(), 0);
  QJsonObject record;
  EXPECT_EQ(runUpdater(service, record), 1);
  EXPECT_EQ(record.value("status").toInt(), 1);

  int status = 0;
  // Blocks until the updater has stopped the process, and reaps it as well.
  ASSERT_EQ(::waitpid(sleeperPid, &status, 0), sleeperPid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The process is reaped, so TearDown must not signal this pid, which the system may have given
  // to another process.
  sleeperPid = -1;

  // Walks the Release tree and compares contents byte by byte. Files found only in the application
  // folder are not reported, so the deletions are checked separately below.
  const auto same = ql_test::runPythonCode(
      "import filecmp,os,sys\n"
      "src,dst=sys.argv[1],sys.argv[2]\n"
      "bad=[os.path.relpath(os.path.join(d,f),src) for d,_,fs in os.walk(src) for f in fs\n"
      "     if not filecmp.cmp(os.path.join(d,f), os.path.join(dst, os.path.relpath(os.path.join(d,f),src)), shallow=False)]\n"
      "print(' '.join(bad) or 'same')",
      {release.string(), appDir.string()});
  EXPECT_EQ(same.out, "same\n") << same.err;
  EXPECT_FALSE(fs::exists(appDir / "a.dll"));
  EXPECT_FALSE(fs::exists(appDir / "plugins/old.so"));
  EXPECT_TRUE(fs::exists(appDir / "keep.dll"));
  EXPECT_FALSE(fs::exists(appDir / "padding.bin"));

  const auto versions = ql_test::runPythonCode(
      "import configparser,sys; c=configparser.ConfigParser(); c.read(sys.argv[1]); s=c['OrvikModelStart']; "
      "print(s['version'], s['packageversion'], s['Versionid'])",
      {(productDir() / "config/config.ini").string()});
  EXPECT_EQ(versions.out, "1.2.0 3 7\n") << versions.err;

  const std::vector<std::string> log = service.logLines();
  // The patch query, the package download and the use report, in that order; log[2] is therefore
  // the report.
  ASSERT_EQ(log.size(), 3u);
  const auto report = ql_test::runPythonCode(
      "import json,sys; d=json.loads(sys.argv[1]); sys.stdout.write(d['method']+' '+d['path']+' '+d['body'])",
      {log[2]});
  EXPECT_EQ(report.out, std::string("POST /scanner/patch/uses/use {\"macId\":\"") + kUuid +
                            "\",\"nexorimVersion\":\"1.2.0+3\",\"patchId\":\"7\"}");
  // The host program starts detached and may still be on its way when the updater has ended, hence
  // the wait.
  EXPECT_TRUE(ql_test::waitUntil([&] { return fs::exists(marker); }));

  // Progress: the download's values, then the installation's, each with
  // its texts and buttons.
  const QJsonArray events = record.value("events").toArray();
  std::vector<int> progress;
  for (const QJsonValue& e : events)
    if (e.toObject().contains("progress")) progress.push_back(e.toObject().value("progress").toInt());
  // Five values belong to the installation, so six means that the download showed at least one of
  // its own.
  ASSERT_GE(progress.size(), 6u);
  const std::vector<int> last(progress.end() - 5, progress.end());
  EXPECT_EQ(last, (std::vector<int>{0, 40, 60, 90, 100}));
  // Adding 5 to i instead of subtracting it from the unsigned size avoids wrapping around for a
  // short list.
  for (std::size_t i = 0; i + 5 < progress.size(); ++i) EXPECT_GT(progress[i], 0);
  const QString downloading = QStringLiteral("The installation package is downloading...");
  const QString installing = QStringLiteral("Version is being installed, please wait.");
  for (int i = 0; i < events.size(); ++i) {
    const QJsonObject e = events.at(i).toObject();
    if (!e.contains("progress")) continue;
    // Counted from the end, the box is 0, progress 100 is 1, 90 is 2, 60 is 3, 40 is 4 and 0 is 5.
    // The value 0 is thus recorded while the download text and the buttons still show.
    const std::size_t fromEnd = static_cast<std::size_t>(events.size() - 1 - i);  // the box event is last
    const bool installStep = fromEnd <= 4;                                        // the text follows the progress 0
    SCOPED_TRACE(e.value("progress").toInt());
    EXPECT_EQ(e.value("normal").toString(), installStep ? installing : downloading);
    EXPECT_EQ(e.value("error").toString(), QString());
    // The buttons are hidden once the installation has started (after its 0).
    EXPECT_EQ(e.value("cancelVisible").toBool(), fromEnd > 4);
    EXPECT_EQ(e.value("closeVisible").toBool(), fromEnd > 4);
  }
  ASSERT_FALSE(events.isEmpty());
  EXPECT_EQ(events.last().toObject().value("box").toString(), QStringLiteral("The installation is complete!"));
  if (const char* shots = std::getenv("QL_SCREENSHOT_DIR")) {
    EXPECT_TRUE(fs::exists(fs::path(shots) / "E2e.installing.png"));
    EXPECT_TRUE(fs::exists(fs::path(shots) / "E2e.box.png"));
  }
}

// The service holds back the rest of /p.zip, so the download cannot finish before the runner
// presses Cancel at the first value above 0.
TEST_F(EndToEndTest, CancelDuringTheDownloadEndsTheRunAndInstallsNothing) {
  const fs::path answer = root.path / "answer.json";
  PatchService service({"--root", (root.path / "served").string(), "--answer",
                        "/scanner/patch/targetPatches=" + answer.string(), "--hold", "/p.zip"});
  ASSERT_GT(service.port(), 0);
  QJsonObject record;
  EXPECT_EQ(runUpdater(service, record, true), 1);
  const QJsonArray events = record.value("events").toArray();
  ASSERT_FALSE(events.isEmpty());
  EXPECT_GT(events.first().toObject().value("progress").toInt(), 0);
  for (const QJsonValue& e : events) EXPECT_FALSE(e.toObject().contains("box"));

  const fs::path partial = productDir() / "config/autoUpdatedir/p.zip";
  // Cancelling leaves the partial file in place; its size must lie between nothing and the whole
  // archive.
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_GT(fs::file_size(partial), 0u);
  EXPECT_LT(fs::file_size(partial), fs::file_size(root.path / "served" / "p.zip"));
  EXPECT_TRUE(fs::exists(appDir / "a.dll"));
  EXPECT_TRUE(fs::exists(appDir / "plugins/old.so"));
  EXPECT_FALSE(fs::exists(appDir / "readme.txt"));
  // The version record is written only after an installation, so its absence shows that the
  // closing steps did not run.
  EXPECT_FALSE(fs::exists(productDir() / "config/config.ini"));
  int status = 0;
  // With WNOHANG, 0 means that the child is still running. TearDown ends it afterwards.
  EXPECT_EQ(::waitpid(sleeperPid, &status, WNOHANG), 0) << "the host program was stopped";
}
