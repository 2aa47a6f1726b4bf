// The worker against the loopback patch service: download (with redirects,
// failures, TLS and the transport rule), extraction, the deletion list, the
// copy over the application folder, stopping the host program and cancel.
#include "patchpilot/HandleZipType.h"

#include <sys/stat.h>

#include <QSignalSpy>

#include "PatchPilotTestSupport.h"

using namespace patchpilot_test;

namespace {

// Holds what one download signalled, each list in order of arrival. In messages the flag is true
// for an error.
struct WorkerRun {
  std::vector<int> progress;
  std::vector<std::pair<bool, QString>> messages;
  // A successful run gives true, then false. A failed installation gives only the true here and
  // one false in installFailed.
  std::vector<bool> installPackage;
  std::vector<bool> installFailed;
};

// Downloads the address with a fresh worker and records what it signals.
WorkerRun download(const QString& address, HandleZipType& worker) {
  WorkerRun run;
  QObject::connect(&worker, &HandleZipType::downLoadProgress, [&run](int p) { run.progress.push_back(p); });
  QObject::connect(&worker, &HandleZipType::sendMsg,
                   [&run](bool error, const QString& text) { run.messages.emplace_back(error, text); });
  QObject::connect(&worker, &HandleZipType::installPackage, [&run](bool start) { run.installPackage.push_back(start); });
  QObject::connect(&worker, &HandleZipType::installFailed, [&run](bool start) { run.installFailed.push_back(start); });
  worker.setInstallPauseMs(0);
  // The caller reads the record as soon as this returns, so the tests rely on the whole run,
  // installation included, taking place inside the call.
  worker.downloadPackage(QUrl(address, QUrl::TolerantMode));
  return run;
}

// Returns the last n values, or all of them if there are fewer, which keeps the iterator from
// going before the start. For {5, 0, 40} and n = 2 the result is {0, 40}.
std::vector<int> tail(const std::vector<int>& values, std::size_t n) {
  return values.size() < n ? values : std::vector<int>(values.end() - static_cast<std::ptrdiff_t>(n), values.end());
}

const QString kDownloading = QStringLiteral("The installation package is downloading...");
const QString kInstalling = QStringLiteral("Version is being installed, please wait.");
const QString kAnomaly = QStringLiteral("Network anomaly.");
// A failed HTTP request reports this text first and then the English one; an address refused
// beforehand reports only the English one.
const QString kAnomalyCn = QString::fromUtf8("网络异常");

}  // namespace

class HandleZipTypeTest : public UpdaterTest {};

// Runs one whole installation, from a redirected address to the cleared download folder, with a
// package that also holds entries which must not be installed.
TEST_F(HandleZipTypeTest, RedirectedPackageReplacesTheApplicationFiles) {
  for (const char* name : {"a.dll", "b.dll", "c.dll", "plugins/old.so", "sub/x.txt", "main.bin"})
    writeFile(appDir / name, std::string("old ") + name);
  const fs::path served = root.path / "served";
  // The entry with the third field set is a symbolic link. The last three entries try to leave the
  // extraction folder by a parent path, by one hidden behind Release/ and by an absolute path. The
  // length 14 keeps the zero byte in main.bin's content.
  ASSERT_TRUE(writeZip(served / "p.zip", {{"Release/", ""},
                                          {"Release/main.bin", std::string("new main\0bytes", 14)},
                                          {"Release/plugins/new.so", "new plugin"},
                                          {"Release/sub/x.txt", "new x"},
                                          {"Release/.hidden", "hidden"},
                                          {"Release/toberemoved.txt", "a.dll;b.dll"},
                                          {"Release/link", "/etc/passwd", true},
                                          {"../evil", "escaped"},
                                          {"Release/../../evil2", "escaped"},
                                          {"/abs/x", "absolute"}}));
  PatchService service({"--root", served.string(), "--redirect", "/old.zip=/p.zip"});
  ASSERT_GT(service.port(), 0);

  HandleZipType worker;
  const WorkerRun run = download(service.url("/old.zip"), worker);

  const std::vector<std::string> log = service.logLines();
  // Both requests reach the service: the first is answered with the redirect, the second fetches
  // the archive.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("\"/old.zip\""), std::string::npos);
  EXPECT_NE(log[1].find("\"/p.zip\""), std::string::npos);
  EXPECT_EQ(run.installPackage, (std::vector<bool>{true, false}));
  EXPECT_TRUE(run.installFailed.empty());
  // The number of download values varies, so only the end is compared. The worker stops at 90; the
  // 100 seen in the end-to-end test is not among its signals.
  EXPECT_EQ(tail(run.progress, 4), (std::vector<int>{0, 40, 60, 90}));
  ASSERT_GE(run.messages.size(), 2u);
  EXPECT_EQ(run.messages.front(), std::make_pair(false, kDownloading));
  EXPECT_EQ(run.messages.back(), std::make_pair(false, kInstalling));

  EXPECT_EQ(test_support::readBytes((appDir / "main.bin").string()), std::string("new main\0bytes", 14));
  EXPECT_EQ(test_support::readBytes((appDir / "sub/x.txt").string()), "new x");
  // Neither in the package nor in the deletion list, so it stays as it was.
  EXPECT_EQ(test_support::readBytes((appDir / "c.dll").string()), "old c.dll");
  EXPECT_FALSE(fs::exists(appDir / "a.dll"));
  EXPECT_FALSE(fs::exists(appDir / "b.dll"));
  // Not named in the deletion list: the old contents of the plugins folder go in any case.
  EXPECT_FALSE(fs::exists(appDir / "plugins/old.so"));
  EXPECT_TRUE(fs::exists(appDir / "plugins/new.so"));
  // The copy leaves out files whose names begin with a dot.
  EXPECT_FALSE(fs::exists(appDir / ".hidden"));
  EXPECT_TRUE(fs::exists(appDir / "toberemoved.txt"));
  // A link entry arrives as a plain file holding the link's text.
  EXPECT_FALSE(fs::is_symlink(appDir / "link"));
  EXPECT_EQ(test_support::readBytes((appDir / "link").string()), "/etc/passwd");
  // Both parent paths would end up here, one level above the download folder.
  EXPECT_FALSE(fs::exists(productDir() / "config" / "evil"));
  EXPECT_FALSE(fs::exists(productDir() / "config" / "evil2"));
  EXPECT_FALSE(fs::exists("/abs/x"));
  // A successful installation removes the download folder with the archive and the extracted
  // files.
  EXPECT_FALSE(fs::exists(downloadDir()));
}

TEST_F(HandleZipTypeTest, DeletionListEntriesAreTakenLiterally) {
  struct Case {
    const char* list;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  // The list is split at semicolons and nothing is trimmed: " b.dll" and "b.dll" followed by a
  // line break name other files, so b.dll stays. In the fourth case both paths lead outside to x,
  // one entry is empty and one names a folder; none of them removes anything.
  const std::vector<Case> cases{
      {"a.dll;b.dll", {"a.dll", "b.dll"}, {"c.dll"}},
      {"a.dll; b.dll", {"a.dll"}, {"b.dll"}},
      {"a.dll;b.dll\n", {"a.dll"}, {"b.dll"}},
      {"../x;sub/../../x;;sub", {}, {"a.dll", "b.dll", "sub/s.dll"}},
      {"sub/s.dll;missing.dll", {"sub/s.dll"}, {"a.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Each case starts from a fresh application folder, since the one before has deleted files.
    fs::remove_all(appDir);
    for (const char* name : {"a.dll", "b.dll", "c.dll", "sub/s.dll"}) writeFile(appDir / name, "x");
    writeFile(root.path / "x", "outside");
    const fs::path release = root.path / "Release";
    writeFile(release / "toberemoved.txt", c.list);
    HandleZipType worker;
    // Called directly on a prepared Release folder, so neither service nor archive is needed.
    worker.removeListedFiles(QString::fromStdString(release.string()));
    for (const std::string& name : c.gone) EXPECT_FALSE(fs::exists(appDir / name)) << name;
    for (const std::string& name : c.kept) EXPECT_TRUE(fs::exists(appDir / name)) << name;
    EXPECT_TRUE(fs::exists(root.path / "x"));
  }
}

// Separates addresses refused before any request, with a single message, from a request that is
// sent and fails.
TEST_F(HandleZipTypeTest, RefusedAddressesAndFailedRequestsInstallNothing) {
  const fs::path served = root.path / "served";
  ASSERT_TRUE(writeZip(served / "p.zip", {{"Release/x.txt", "x"}}));
  PatchService service({"--root", served.string(), "--status", "/bad.zip=500"});
  ASSERT_GT(service.port(), 0);
  struct Case {
    const char* name;
    QString address;
    std::vector<std::pair<bool, QString>> messages;
    std::size_t requests;
  };
  const std::vector<Case> cases{
      {"trailing slash", service.url("/pkg/"), {{true, kAnomaly}}, 0},
      {"not a loopback host", QStringLiteral("http://0.0.0.0:%1/p.zip").arg(service.port()), {{true, kAnomaly}}, 0},
      {"plain http elsewhere", QStringLiteral("http://example.invalid/p.zip"), {{true, kAnomaly}}, 0},
      {"no scheme", QStringLiteral("p.zip"), {{true, kAnomaly}}, 0},
      {"HTTP 500", service.url("/bad.zip"), {{false, kDownloading}, {true, kAnomalyCn}, {true, kAnomaly}}, 1},
  };
  // The service's log grows over all cases, so each case is judged by what it adds.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandleZipType worker;
    const WorkerRun run = download(c.address, worker);
    EXPECT_EQ(run.messages, c.messages);
    EXPECT_TRUE(run.installPackage.empty());
    EXPECT_EQ(service.logLines().size(), seen + c.requests);
    seen = service.logLines().size();
    // The error answer must not be left behind under the package's name.
    if (c.requests > 0) EXPECT_FALSE(fs::exists(downloadDir() / "bad.zip"));
  }
}

TEST_F(HandleZipTypeTest, SelfSignedCertificateFailsTheDownload) {
  const fs::path served = root.path / "served";
  ASSERT_TRUE(writeZip(served / "p.zip", {{"Release/x.txt", "x"}}));
  const fs::path cert = root.path / "cert.pem", key = root.path / "key.pem";
  const auto made = ql_test::runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                         cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                         "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  PatchService service({"--root", served.string(), "--tls", cert.string(), key.string()});
  ASSERT_GT(service.port(), 0);
  HandleZipType worker;
  const WorkerRun run = download(service.url("/p.zip", "https"), worker);
  // Two errors are expected, one from the TLS check and one from the failed request; the other two
  // messages are left unchecked.
  ASSERT_EQ(run.messages.size(), 4u);
  EXPECT_EQ(run.messages[1], std::make_pair(true, kAnomaly));  // the TLS check
  EXPECT_EQ(run.messages[3], std::make_pair(true, kAnomaly));
  EXPECT_TRUE(run.installPackage.empty());
  // The connection breaks during the handshake, before an HTTP request could be logged.
  EXPECT_TRUE(service.logLines().empty());
  EXPECT_FALSE(fs::exists(appDir / "x.txt"));
}

TEST_F(HandleZipTypeTest, BrokenPackagesFailTheInstallation) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;  // empty: not a ZIP archive at all
    bool pluginsKept;
    bool archiveKept;
    std::vector<int> lastProgress;
  };
  // Without a Release folder the extraction itself succeeds, so progress reaches 60 and the old
  // plugins and the archive are already gone. A corrupt archive stops the run at 40, before
  // anything is removed.
  const std::vector<Case> cases{
      {"no Release folder", {{"Other/x.txt", "x"}}, false, false, {0, 40, 60}},
      {"corrupt archive", {}, true, true, {0, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, because the first one removes it.
    writeFile(appDir / "plugins/old.so", "old");
    const fs::path served = root.path / "served";
    if (c.entries.empty())
      writeFile(served / "p.zip", "PK\3\4 this is not an archive at all");
    else
      ASSERT_TRUE(writeZip(served / "p.zip", c.entries));
    PatchService service({"--root", served.string()});
    HandleZipType worker;
    const WorkerRun run = download(service.url("/p.zip"), worker);
    EXPECT_EQ(run.installPackage, std::vector<bool>{true});
    // The value sent with this signal is false, although the signal itself reports the failure.
    EXPECT_EQ(run.installFailed, std::vector<bool>{false});
    EXPECT_EQ(tail(run.progress, c.lastProgress.size()), c.lastProgress);
    EXPECT_EQ(fs::exists(appDir / "plugins/old.so"), c.pluginsKept);
    EXPECT_EQ(fs::exists(downloadDir() / "p.zip"), c.archiveKept);
  }
}

TEST_F(HandleZipTypeTest, FailedCopyFailsTheInstallationAndKeepsTheDownload) {
  // A folder where the package puts a file: it can be neither removed nor
  // overwritten, by root either.
  writeFile(appDir / "main.bin" / "inside", "x");
  const fs::path served = root.path / "served";
  ASSERT_TRUE(writeZip(served / "p.zip", {{"Release/main.bin", "new"}, {"Release/other.txt", "other"}}));
  PatchService service({"--root", served.string()});
  HandleZipType worker;
  const WorkerRun run = download(service.url("/p.zip"), worker);
  EXPECT_EQ(run.installPackage, std::vector<bool>{true});
  EXPECT_EQ(run.installFailed, std::vector<bool>{false});
  EXPECT_EQ(tail(run.progress, 3), (std::vector<int>{0, 40, 60}));
  // One file that cannot be copied does not keep the others from being installed, and what was
  // copied is not taken back.
  EXPECT_EQ(test_support::readBytes((appDir / "other.txt").string()), "other");
  EXPECT_TRUE(fs::is_directory(appDir / "main.bin"));
  // After a failed copy the extracted files remain in the download folder.
  EXPECT_TRUE(fs::exists(downloadDir() / "Release" / "main.bin"));
}

TEST_F(HandleZipTypeTest, HostProgramOfTheExactNameIsStopped) {
  const fs::path bin = root.path / "bin";
  fs::create_directories(bin);
  std::string upper = hostName;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Two processes run under the exact host name, one under its upper-case form and one as plain
  // sleep. Only the first two may be stopped.
  const std::vector<fs::path> programs{bin / hostName, bin / hostName, bin / upper, "/bin/sleep"};
  // All copies are made before the first process starts, because Linux refuses to write to a
  // program file that is running. The first two entries share a path, hence the overwrite option.
  for (const fs::path& p : programs)
    if (p.parent_path() == bin) fs::copy_file("/bin/sleep", p, fs::copy_options::overwrite_existing);
  std::vector<pid_t> pids;
  for (const fs::path& p : programs) {
    pid_t pid = 0;
    std::string program = p.string(), seconds = "600";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    pids.push_back(pid);
  }
  const fs::path served = root.path / "served";
  ASSERT_TRUE(writeZip(served / "p.zip", {{"Release/x.txt", "x"}}));
  PatchService service({"--root", served.string()});
  HandleZipType worker;
  const WorkerRun run = download(service.url("/p.zip"), worker);
  EXPECT_EQ(run.installPackage, (std::vector<bool>{true, false}));
  for (std::size_t i = 0; i < pids.size(); ++i) {
    // Matches the order of programs: indexes 0 and 1 carry the exact name.
    const bool shouldEnd = i < 2;
    int status = 0;
    if (shouldEnd) {
      ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << programs[i];
    } else {
      // Returns 0 while the process still runs. It is then ended here, so that no sleeper outlives
      // the test.
      EXPECT_EQ(::waitpid(pids[i], &status, WNOHANG), 0) << programs[i] << " was ended";
      ::kill(pids[i], SIGKILL);
      ::waitpid(pids[i], &status, 0);
    }
  }
}

TEST_F(HandleZipTypeTest, CancelDuringTheDownloadKeepsThePartialFileAndExitsWithOne) {
  const fs::path served = root.path / "served";
  std::string big(256 * 1024, 'z');
  ASSERT_TRUE(writeZip(served / "p.zip", {{"Release/big.bin", big}}));
  // Stored with little compression: make the archive itself large.
  writeFile(served / "p.zip", test_support::readBytes((served / "p.zip").string()) + std::string(200000, '\0'));
  // Includes the zero bytes appended above, so that the partial file is compared with what the
  // service really offers.
  const auto full = fs::file_size(served / "p.zip");
  PatchService service({"--root", served.string(), "--hold", "/p.zip"});
  HandleZipType worker;
  bool cancelled = false;
  QObject::connect(&worker, &HandleZipType::downLoadProgress, [&](int p) {
    // Cancels once only, at the first value above 0, when some bytes have already arrived.
    if (p > 0 && !cancelled) {
      cancelled = true;
      worker.cancelDownload();
    }
  });
  // The real exit never returns; the test's ends the held request instead.
  patchpilot::setExitFunction([&](int status) {
    exitStatuses.push_back(status);
    // Aborting the reply lets downloadPackage return; with the request held, it would otherwise go
    // on waiting.
    for (QNetworkReply* r : worker.findChildren<QNetworkReply*>()) r->abort();
  });
  const WorkerRun run = download(service.url("/p.zip"), worker);
  EXPECT_EQ(exitStatuses, std::vector<int>{1});
  EXPECT_TRUE(run.installPackage.empty());
  ASSERT_TRUE(fs::exists(downloadDir() / "p.zip"));
  const auto partial = fs::file_size(downloadDir() / "p.zip");
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, full);
}

// Uses a request that fails, because a successful run would delete the download folder and leave
// nothing to look at.
TEST_F(HandleZipTypeTest, EarlierDownloadFolderIsRemovedAndALinkThereIsNotFollowed) {
  const fs::path served = root.path / "served";
  ASSERT_TRUE(writeZip(served / "p.zip", {{"Release/x.txt", "x"}}));
  PatchService service({"--root", served.string(), "--status", "/bad.zip=500"});
  struct Case {
    const char* name;
    bool link;
  };
  for (const Case& c : std::vector<Case>{{"left by an earlier run", false}, {"a link elsewhere", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path elsewhere = root.path / "elsewhere";
    writeFile(elsewhere / "keep.txt", "keep");
    // Clears what the case before left. For a symbolic link this removes the link and not the
    // folder it points to.
    fs::remove_all(downloadDir());
    if (c.link) {
      fs::create_directories(downloadDir().parent_path());
      fs::create_directory_symlink(elsewhere, downloadDir());
    } else {
      writeFile(downloadDir() / "stale.zip", "stale");
    }
    HandleZipType worker;
    download(service.url("/bad.zip"), worker);
    // The link must have been replaced by a real folder, while the files behind it stay untouched.
    EXPECT_FALSE(fs::is_symlink(downloadDir()));
    EXPECT_TRUE(fs::is_directory(downloadDir()));
    EXPECT_FALSE(fs::exists(downloadDir() / "stale.zip"));
    EXPECT_EQ(test_support::readBytes((elsewhere / "keep.txt").string()), "keep");
  }
}

TEST_F(HandleZipTypeTest, UnzipSlotExtractsIntoTheDownloadFolder) {
  HandleZipType worker;
  // An empty path is refused.
  EXPECT_FALSE(worker.unzip(QString()));
  const fs::path archive = root.path / "p.zip";
  ASSERT_TRUE(writeZip(archive, {{"Release/a/b.txt", "b"}, {"../out.txt", "out"}}));
  EXPECT_TRUE(worker.unzip(QString::fromStdString(archive.string())));
  EXPECT_EQ(test_support::readBytes((downloadDir() / "Release/a/b.txt").string()), "b");
  // The entry with the parent path is skipped, yet unzip still reports success for the archive as
  // a whole.
  EXPECT_FALSE(fs::exists(downloadDir().parent_path() / "out.txt"));
  writeFile(root.path / "bad.zip", "not an archive");
  EXPECT_FALSE(worker.unzip(QString::fromStdString((root.path / "bad.zip").string())));
}
