// The steps after an installation: the version record, the restart of the
// host program (as the desktop user when run through sudo) and the use
// report posted to the loopback patch service.
#include "patchpilot/PostInstall.h"

#include <sys/stat.h>

#include <QNetworkReply>

#include "PatchPilotTestSupport.h"
#include "ql_test/WaitUntil.h"

using namespace patchpilot_test;

namespace {

// The expected request bodies below spell this value out again, so the two must be changed
// together.
const char* const kUuid = "4c4c4544-0042-3510-8052-b4c04f4e4d32";

// The order of the fields matches the order in which parseLine has Python join them.
struct ServiceLine {
  std::string method, path, contentType, body;
};

// The fields of one logged request, read by Python's json module.
ServiceLine parseLine(const std::string& line) {
  // Python puts a zero byte between the fields, because a body is JSON and may well hold quotes,
  // commas or spaces that would confuse a printable separator.
  const auto r = ql_test::runPythonCode(
      "import json,sys; d=json.loads(sys.argv[1]); "
      "sys.stdout.write('\\0'.join([d['method'], d['path'], d['content_type'], d['body']]))",
      {line});
  std::vector<std::string> parts;
  std::string part;
  for (char c : r.out) {
    if (c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  // No zero byte follows the last field, so it is added after the loop.
  parts.push_back(part);
  // If Python fails and prints nothing, there is just one empty part. Filling up to four keeps the
  // indexes below valid, and the test then fails on empty fields.
  parts.resize(4);
  return {parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

class PostInstallTest : public UpdaterTest {
 protected:
  void SetUp() override {
    // Runs first because appDir and hostName, used below, are set there.
    UpdaterTest::SetUp();
    uuidScript = root.path / "uuid.sh";
    writeFile(uuidScript, std::string("#!/bin/sh\necho UUID; echo ") + kUuid + "\n");
    command = "/bin/sh " + uuidScript.string() + " uuid";
    ::setenv("QLX_MACHINE_UUID_COMMAND", command.c_str(), 1);
    // The dummy host program writes the user id it runs under.
    markerDir = root.path / "marker";
    // The mode given to a new folder is cut by the umask, so it is opened to everyone by a
    // separate chmod. The host may run as another user and must be able to write here.
    fs::create_directories(markerDir);
    ::chmod(markerDir.c_str(), 0777);
    marker = markerDir / "uid";
    // The id goes to a .part file that is then renamed, so the marker appears only once it is
    // complete. The tests read it as soon as it exists.
    writeFile(appDir / hostName, "#!/bin/sh\nid -u > " + marker.string() + ".part && mv " + marker.string() + ".part " +
                                     marker.string() + "\n");
    // A written file has no execute permission. Others need read as well as execute, since the
    // shell that interprets the script has to open it as the desktop user.
    fs::permissions(appDir / hostName, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    ::unsetenv("QLX_MACHINE_UUID_COMMAND");
    UpdaterTest::TearDown();
  }
  void writeVersionFile(const std::string& packageVersion) {
    writeFile(appDir / "share/version/versionConfig.ini",
              "[OrvikModelStart]\nversion=1.2.0\npackageversion=" + packageVersion + "\n");
  }
  // version, packageversion and Versionid of config.ini, read by configparser.
  std::string versionRecord(const fs::path& productFolder) {
    // An empty packageversion is printed as "-", so it stays visible, as in "1.2.0 - 7". A missing
    // file makes the section lookup raise an error and leaves the output empty. configparser
    // ignores the letter case of keys, so that is not checked.
    const auto r = ql_test::runPythonCode(
        "import configparser,sys; c=configparser.ConfigParser(); c.read(sys.argv[1]); s=c['OrvikModelStart']; "
        "print(s['version'], s['packageversion'] or '-', s['Versionid'])",
        {(productFolder / "config" / "config.ini").string()});
    return r.out;
  }

  fs::path uuidScript, markerDir, marker;
  std::string command;
};

TEST_F(PostInstallTest, RecordRestartAndUseReport) {
  struct Case {
    const char* packageVersion;
    const char* record;
    const char* body;
  };
  // Package version 3 is joined on as "1.2.0+3"; an empty one drops the plus sign too. The patch
  // number 7 is sent as a string. Bodies are compared as text, so key order and the absence of
  // spaces count.
  const std::vector<Case> cases{
      {"3", "1.2.0 3 7\n", "{\"macId\":\"4c4c4544-0042-3510-8052-b4c04f4e4d32\",\"nexorimVersion\":\"1.2.0+3\",\"patchId\":\"7\"}"},
      {"", "1.2.0 - 7\n", "{\"macId\":\"4c4c4544-0042-3510-8052-b4c04f4e4d32\",\"nexorimVersion\":\"1.2.0\",\"patchId\":\"7\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packageVersion);
    // A marker left by the previous round would end the wait below at once.
    fs::remove(marker);
    writeVersionFile(c.packageVersion);
    // A new service in each round starts with its own log, so exactly one request is expected
    // there.
    PatchService service;
    ASSERT_GT(service.port(), 0);
    int answered = 0;
    patchpilot::finishInstallation(7, service.url(""), [&answered](QNetworkReply* reply) {
      ++answered;
      EXPECT_TRUE(reply);
    });
    // Checked right after the call, so finishInstallation must have waited for the answer before
    // returning.
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(versionRecord(productDir()), c.record);
    const std::vector<std::string> log = service.logLines();
    ASSERT_EQ(log.size(), 1u);
    const ServiceLine line = parseLine(log[0]);
    EXPECT_EQ(line.method, "POST");
    EXPECT_EQ(line.path, "/scanner/patch/uses/use");
    EXPECT_EQ(line.contentType, "application/json");
    EXPECT_EQ(line.body, c.body);
    // The host runs as a process of its own and may write its marker later, so the test polls for
    // it.
    ASSERT_TRUE(ql_test::waitUntil([&] { return fs::exists(marker); }));
    EXPECT_EQ(test_support::readBytes(marker.string()), std::to_string(::getuid()) + "\n");
  }
}

TEST_F(PostInstallTest, UnderSudoTheDesktopUserOwnsTheRecordAndRunsTheHost) {
  // Only root can give files to another user and start a program as one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // User 65534 must pass through every folder above the host program and the marker, which takes
  // the execute bit for others. One closed folder on the way up makes the test skip.
  for (fs::path p = root.path; p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) GTEST_SKIP() << p << " is closed to other users";
  }
  const fs::path home = root.path / "home";
  fs::create_directories(home);
  ::setenv("SUDO_UID", "65534", 1);
  // The user comes from the SUDO_UID set above, but with a home inside the test's folder, so no
  // real home is written to. The path is captured by value because the source stays set until
  // TearDown, when the test's local variables are gone.
  ql::platform::win::setDesktopUserSource([home] {
    auto user = ql::platform::win::desktopUserFromEnvironment();
    if (user) user->home = home.string();
    return user;
  });
  writeVersionFile("3");
  PatchService service;
  patchpilot::finishInstallation(7, service.url(""), {});
  ::unsetenv("SUDO_UID");

  // The record goes below the desktop user's home and not to the XDG_DATA_HOME folder that the
  // fixture set for this process.
  const fs::path product = home / ".local/share/QLXOrvikModel";
  EXPECT_EQ(versionRecord(product), "1.2.0 3 7\n");
  EXPECT_FALSE(fs::exists(productDir() / "config" / "config.ini"));  // root's own folder stays untouched
  // Each level from .local down is checked, because a folder left to root would keep the user from
  // writing there later. The home itself is left out, as the test created it as root.
  for (const fs::path& p : {home / ".local", home / ".local/share", product, product / "config", product / "config/config.ini"}) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link would be judged by its own owner and not
    // its target's.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, 65534u) << p;
  }
  ASSERT_TRUE(ql_test::waitUntil([&] { return fs::exists(marker); }));
  EXPECT_EQ(test_support::readBytes(marker.string()), "65534\n");
}

TEST_F(PostInstallTest, UseReportGoesOnlyToHttpsOrALoopbackHost) {
  writeVersionFile("3");
  PatchService service;
  int answered = 0;
  // A value that is neither null nor a real reply, and is never followed. It shows that the
  // callback really passed null and did not just leave the variable as it was.
  QNetworkReply* got = reinterpret_cast<QNetworkReply*>(1);
  patchpilot::requestSendVersion(QStringLiteral("http://0.0.0.0:%1/scanner/patch/uses/use").arg(service.port()),
                                 QStringLiteral("1.2.0"), QStringLiteral("7"), [&](QNetworkReply* reply) {
                                   ++answered;
                                   got = reply;
                                 });
  // A refusal is still reported, once and before requestSendVersion returns, with a null reply.
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(service.logLines().empty());
}
