/*
 * Checks ZipUtils against independent tools: archives and gzip streams it writes are verified with
 * unzip and gzip, and those it reads come from zip, gzip or Python. The archive tests share a
 * fixture with a temporary folder of its own per test, under which path() places every name.
 * Failures are judged by three things together: the returned bool, the text captured from stderr
 * and what is left on disk. Several expected messages are compared whole, so a change of wording
 * in ZipUtils breaks these tests.
 */
#include "deskutils/ZipUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

// Returns the raw status of std::system. Callers compare it with 0 only, because a failing
// command's exit code arrives encoded in a platform-specific way.
int run(const QString& command) { return std::system(command.toUtf8().constData()); }

// Single quotes keep spaces, non-ASCII letters and backslashes intact in the shell. The text
// itself must not contain a single quote, which would end the quoting early.
QString quoted(const QString& s) { return QLatin1Char('\'') + s + QLatin1Char('\''); }

// Creates missing parent folders first. The ASSERT macros leave only this helper when they fail,
// so the calling test is marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(f.write(content), content.size());
}

// A file that cannot be opened reads as empty, so an empty result does not prove that the file
// exists.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fixed seed gives the same bytes on each run, which keeps failures repeatable. Uninitialized
// skips the zero fill, as the loop sets each byte.
QByteArray randomBytes(int n, unsigned seed) {
  std::mt19937 rng(seed);
  QByteArray bytes(n, Qt::Uninitialized);
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// An archive whose entries carry the given names verbatim (Python's zipfile
// does not clean names handed to ZipInfo), each holding "payload".
void pythonZipWithNames(const QString& archive, const QStringList& names) {
  // The script takes the archive as argument 1 and the entry names from argument 2 on. With no
  // names its loop does nothing and closing still writes a valid archive without entries. Mode 'w'
  // replaces an existing file.
  QString cmd = QStringLiteral(
                    "/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                    "[z.writestr(zipfile.ZipInfo(n), b'payload') for n in sys.argv[2:]]; z.close()\" ") +
                quoted(archive);
  for (const QString& n : names) cmd += QLatin1Char(' ') + quoted(n);
  ASSERT_EQ(run(cmd), 0);
}

// Each test gets a new fixture object and so a fresh folder, which QTemporaryDir removes when the
// fixture is destroyed.
class ZipUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
  // An empty rel gives the temporary folder itself with a trailing slash, which some tests use as
  // an existing output folder.
  QString path(const QString& rel) const { return tmp_.path() + QLatin1Char('/') + rel; }
  QTemporaryDir tmp_;
};

}  // namespace

TEST_F(ZipUtilsTest, ZipWritesAnArchiveThatUnzipAccepts) {
  writeFile(path("输入/a.txt"), "alpha\r\n");
  writeFile(path("输入/数据.bin"), randomBytes(70000, 1));
  // The archive name has a space and non-ASCII letters, as the inputs have, to show that paths and
  // entry names survive the trip.
  const QString archive = path("out 归档.zip");
  ASSERT_TRUE(ZipUtils::zip(archive, {path("输入/a.txt"), path("输入/数据.bin")}));
  EXPECT_EQ(run("unzip -tq " + quoted(archive) + " > /dev/null"), 0);
  // Entries are stored under the bare file name, without the input folder, and listed in the order
  // they were given.
  EXPECT_EQ(ZipUtils::files(archive), QStringList({"a.txt", "数据.bin"}));

  // An existing archive keeps its entries; an empty list adds nothing.
  writeFile(path("more/c.txt"), "gamma");
  ASSERT_TRUE(ZipUtils::zip(archive, {path("more/c.txt")}));
  ASSERT_TRUE(ZipUtils::zip(archive, {}));
  EXPECT_EQ(ZipUtils::files(archive), QStringList({"a.txt", "数据.bin", "c.txt"}));
  EXPECT_EQ(run("unzip -tq " + quoted(archive) + " > /dev/null"), 0);
}

TEST_F(ZipUtilsTest, ZipFailuresAreReported) {
  // Entries lose their folder, so these two files compete for the one name same.txt.
  writeFile(path("one/same.txt"), "first");
  writeFile(path("two/same.txt"), "second");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(ZipUtils::zip(QString(), {path("one/same.txt")}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error zip filename is empty\n");

  const QString archive = path("dup.zip");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ZipUtils::zip(archive, {path("one/same.txt"), path("two/same.txt")}));
  // Just the start of the message is fixed, up to the colon; the reason that follows is left open.
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr(("Error adding file '" + path("two/same.txt") + "': ").toStdString()));
  EXPECT_EQ(ZipUtils::files(archive), QStringList({"same.txt"}));  // the first was written

  testing::internal::CaptureStderr();
  EXPECT_FALSE(ZipUtils::zip(path("missing.zip"), {path("nope.txt")}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            ("Error input file does not exist: '" + path("nope.txt") + "'\n").toStdString());

  // The archive is written when it is closed; a folder that does not exist
  // makes that fail, which must not pass for success.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ZipUtils::zip(path("no/such/dir/x.zip"), {path("one/same.txt")}));
  // The wording is left open here; only silence would be wrong.
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_FALSE(QFileInfo::exists(path("no/such/dir/x.zip")));
}

TEST_F(ZipUtilsTest, UnzipRecreatesAZipRTreeByteForByte) {
  // The tree covers a file at the top, a larger binary in a subfolder and an empty file below a
  // non-ASCII folder.
  writeFile(path("src/a.txt"), "alpha");
  writeFile(path("src/sub/b.bin"), randomBytes(200000, 2));
  writeFile(path("src/sub/深/c.txt"), QByteArray());
  const QString archive = path("tree.zip");
  // Running zip from inside src makes the entry names relative to it, so the tree can be compared
  // directly with the output folder.
  ASSERT_EQ(run("cd " + quoted(path("src")) + " && zip -qr " + quoted(archive) + " a.txt sub"), 0);
  const QStringList names = ZipUtils::files(archive);
  ASSERT_TRUE(names.contains("sub/")) << "zip -r stores folder entries";

  ASSERT_TRUE(QDir().mkpath(path("out")));
  // The old element must be gone after the call. If unzip appended instead of clearing, the size
  // check below would be off by one.
  QStringList extracted{"stale"};
  testing::internal::CaptureStderr();
  // The call succeeds although folder entries print a write message. A regular file that cannot be
  // written makes it fail instead, as UnzipReportsAFileThatCannotBeWritten shows.
  ASSERT_TRUE(ZipUtils::unzip(archive, path("out"), extracted, true));
  const std::string err = testing::internal::GetCapturedStderr();
  // Folder entries cannot be opened as files; they only need their folder.
  EXPECT_THAT(err, HasSubstr("Could not write to /" + path("out").toStdString() + "\n"));
  // diff -r compares both directions, so a missing file, an extra one or a changed byte gives a
  // nonzero status.
  EXPECT_EQ(run("diff -r " + quoted(path("src")) + " " + quoted(path("out"))), 0);

  ASSERT_EQ(extracted.size(), names.size());
  for (int i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(QFileInfo(extracted[i]).isAbsolute());
    // cleanPath drops the slash at the end of names such as "sub/", so a folder entry matches
    // whether or not its extracted path keeps it.
    EXPECT_EQ(QDir::cleanPath(extracted[i]), QDir::cleanPath(path("out/") + names[i]));
  }
}

TEST_F(ZipUtilsTest, UnzipRefusesBadArchivesAndFolders) {
  const QString archive = path("a.zip");
  pythonZipWithNames(archive, {"a.txt"});
  // This file serves two cases: as an output folder that is not a directory, and as an archive
  // that is not a zip.
  writeFile(path("plain"), "x");
  struct Case {
    QString zip, out, message;
  };
  // Each case has one thing wrong, so the message shows which check refused it.
  const Case cases[] = {
      {path("none.zip"), path(""), "Error zip file does not exist: '" + path("none.zip") + "'\n"},
      {archive, path("missing"), "Error output dir does not exist: '" + path("missing") + "'\n"},
      {archive, path("plain"), "Error output dir is not a directory: '" + path("plain") + "'\n"},
      {path("plain"), path(""), "Error opening zip archive: '" + path("plain") + "' (Error code: 19)\n"},
  };
  for (const auto& c : cases) {
    QStringList extracted{"stale"};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ZipUtils::unzip(c.zip, c.out, extracted, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message.toStdString());
    // Even an early refusal clears the caller's list, so no stale paths can be taken for extracted
    // files.
    EXPECT_TRUE(extracted.isEmpty());
  }
  // A missing output folder is refused and not created on the way.
  EXPECT_FALSE(QFileInfo::exists(path("missing")));
  // A missing archive yields an empty list, the same answer as for an archive without entries.
  EXPECT_TRUE(ZipUtils::files(path("none.zip")).isEmpty());
  EXPECT_TRUE(ZipUtils::files(QString()).isEmpty());

  // An archive without entries extracts to nothing.
  pythonZipWithNames(path("empty.zip"), {});
  QStringList extracted{"stale"};
  EXPECT_TRUE(ZipUtils::unzip(path("empty.zip"), path(""), extracted, true));
  EXPECT_TRUE(extracted.isEmpty());
}

TEST_F(ZipUtilsTest, UnzipNeverWritesOutsideTheOutputFolder) {
  // The output folder sits one level below jail, so "../x.txt" and "sub/../../y.txt" would both
  // land in jail, where the listing below would show them.
  ASSERT_TRUE(QDir().mkpath(path("jail/out")));
  const QString absolute = path("jail/abs-target.txt");
  // Each list begins with a harmless entry. If names were checked only as their turn came,
  // good.txt would already be on disk when the bad one was refused. The backslash form is refused
  // too, although a backslash is an ordinary file name character on Linux.
  const QStringList hostile[] = {
      {"good.txt", "../x.txt"},
      {"good.txt", absolute},
      {"good.txt", "sub/../../y.txt"},
      {"good.txt", "..\\w.txt"},
  };
  for (const QStringList& names : hostile) {
    const QString archive = path("hostile.zip");
    QFile::remove(archive);
    pythonZipWithNames(archive, names);
    // Had the writer cleaned the names, the refusals below would no longer be tested, so this is
    // checked first.
    ASSERT_EQ(ZipUtils::files(archive), names) << "the names are stored verbatim";

    QStringList extracted;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ZipUtils::unzip(archive, path("jail/out"), extracted, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ("Error unsafe entry name in zip archive: '" + names[1] + "'\n").toStdString());
    EXPECT_TRUE(extracted.isEmpty());
    EXPECT_TRUE(QDir(path("jail/out")).isEmpty()) << "nothing is extracted from a hostile archive";
    // The whole content of jail is compared, which also covers the absolute target. The archive
    // lies outside jail so as not to disturb the listing.
    EXPECT_EQ(QDir(path("jail")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"out"}));
    EXPECT_FALSE(QFileInfo::exists(path("x.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("y.txt")));
  }
}

TEST_F(ZipUtilsTest, UnzipReportsAFileThatCannotBeWritten) {
  const QString archive = path("b.zip");
  pythonZipWithNames(archive, {"blocked.txt", "fine.txt"});
  ASSERT_TRUE(QDir().mkpath(path("out/blocked.txt/inner")));  // a folder where the file must go
  QStringList extracted;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ZipUtils::unzip(archive, path("out"), extracted, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not write to /" + path("out").toStdString() + "\n");
  // Both entries are listed, so being in the list does not mean that a file was written. The
  // return value has to be checked as well.
  EXPECT_EQ(extracted.size(), 2);
  // The failure of the first entry does not stop the second from being extracted.
  EXPECT_EQ(readFile(path("out/fine.txt")), QByteArray("payload"));
}

TEST_F(ZipUtilsTest, UnzipStopsAtAnEntryThatCannotBeRead) {
  // Two stored entries; one byte of the second's data is changed, so its
  // checksum fails when the read reaches its end.
  const QString archive = path("crc.zip");
  // writestr stores data uncompressed by default, which is why the text can be found and changed
  // in the raw archive.
  ASSERT_EQ(run("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                "z.writestr('first.txt', b'first entry'); z.writestr('second.txt', b'SECOND-ENTRY-DATA'); "
                "z.close()\" " +
                quoted(archive)),
            0);
  QByteArray bytes = readFile(archive);
  const int at = bytes.indexOf("SECOND-ENTRY-DATA");
  // indexOf gives -1 when the text is missing, and 0 is impossible because a header comes before
  // the data.
  ASSERT_GT(at, 0);
  // Replacing one byte keeps all lengths and offsets right, so the archive still opens and only
  // the checksum fails.
  bytes[at] = 'X';
  writeFile(archive, bytes);

  ASSERT_TRUE(QDir().mkpath(path("out")));
  QStringList extracted;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ZipUtils::unzip(archive, path("out"), extracted, false));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("Error reading file: '"));
  // An entry that fails while being read is left out of the list, unlike one whose target cannot
  // be opened.
  EXPECT_EQ(extracted, QStringList({path("out/first.txt")}));
  EXPECT_EQ(readFile(path("out/first.txt")), QByteArray("first entry"));
  EXPECT_FALSE(QFileInfo::exists(path("out/second.txt"))) << "no half-written file";
  EXPECT_EQ(QDir(path("out")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"first.txt"}));
}

TEST(Gzip, EncodedDataPassesGzipAndRestores) {
  QTemporaryDir tmp;
  // The empty input matters: it must still produce a complete gzip stream that gzip accepts.
  const QByteArray inputs[] = {QByteArray(), QByteArray("hello gzip"), randomBytes(100000, 3)};
  for (const QByteArray& input : inputs) {
    QByteArray out("prefix");
    ASSERT_TRUE(ZipUtils::encodeGzip(input, out));
    ASSERT_TRUE(out.startsWith("prefix")) << "output is appended to, not cleared";
    // Skips the 6 letters of "prefix", leaving the gzip stream alone.
    const QByteArray gz = out.mid(6);
    const QString file = tmp.path() + "/data.gz";
    writeFile(file, gz);
    EXPECT_EQ(run("gzip -t " + quoted(file)), 0);
    EXPECT_EQ(run("gzip -dc " + quoted(file) + " > " + quoted(tmp.path() + "/plain")), 0);
    EXPECT_EQ(readFile(tmp.path() + "/plain"), input);

    // Decoding appends as well, so the "x" must stay in front of the restored data.
    QByteArray back("x");
    EXPECT_TRUE(ZipUtils::decodeGzip(gz, back));
    EXPECT_EQ(back, QByteArray("x") + input);
  }
}

TEST(Gzip, DecodesGzipOutputAndRejectsBrokenStreams) {
  QTemporaryDir tmp;
  // The random half hardly compresses while the run of 'z' shrinks to almost nothing. Half of the
  // compressed stream therefore still decodes to a good part of the random bytes.
  const QByteArray input = randomBytes(60000, 4) + QByteArray(60000, 'z');
  writeFile(tmp.path() + "/plain", input);
  ASSERT_EQ(run("gzip -c " + quoted(tmp.path() + "/plain") + " > " + quoted(tmp.path() + "/p.gz")), 0);
  const QByteArray gz = readFile(tmp.path() + "/p.gz");

  QByteArray out;
  // Decoding ends with the gzip stream, and bytes after it are ignored rather than refused.
  EXPECT_TRUE(ZipUtils::decodeGzip(gz + "trailing bytes", out));
  EXPECT_EQ(out, input);

  out.clear();
  // The gzip trailer is 8 bytes long, so cutting 9 also takes the last byte of the compressed
  // data.
  EXPECT_FALSE(ZipUtils::decodeGzip(gz.left(gz.size() - 9), out));  // trailer cut off
  EXPECT_EQ(out, input.left(out.size())) << "what was decoded is kept";
  out.clear();
  EXPECT_FALSE(ZipUtils::decodeGzip(gz.left(gz.size() / 2), out));
  // Needed because the comparison with a prefix of the input would also hold for an empty result.
  EXPECT_FALSE(out.isEmpty());
  EXPECT_EQ(out, input.left(out.size()));

  out.clear();
  // Empty input fails through both overloads, the QByteArray one and the one taking pointer and
  // size.
  EXPECT_FALSE(ZipUtils::decodeGzip(QByteArray(), out));
  EXPECT_FALSE(ZipUtils::decodeGzip(nullptr, 0, out));

  ASSERT_EQ(run("/usr/bin/python3 -c \"import zlib,sys; sys.stdout.buffer.write(zlib.compress(b'abc'))\" > " +
                quoted(tmp.path() + "/z")),
            0);
  EXPECT_FALSE(ZipUtils::decodeGzip(readFile(tmp.path() + "/z"), out)) << "zlib-wrapped data is not gzip";
  // Nothing has cleared out since the empty inputs, so this shows that none of the three refused
  // calls appended anything.
  EXPECT_TRUE(out.isEmpty());
}

// An input of 4 GiB and more is fed whole. The buffer is a reservation of
// untouched zero pages holding a short gzip stream at its start: a length cut
// to 32 bits (here 10 bytes, the bare header) could not finish the stream.
TEST(Gzip, DecodeTakesInputsOf4GiBAndMore) {
  const std::size_t size = (std::size_t{1} << 32) + 10;
  // Pages of a private anonymous mapping read as zero and take memory only once touched, so 4 GiB
  // of address space costs little as long as the decoder stops at the end of the stream.
  void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // A refused reservation says nothing about the decoder, so the test is skipped and not failed.
  if (mem == MAP_FAILED) GTEST_SKIP() << "no 4 GiB address reservation on this machine";
  QByteArray gz;
  ASSERT_TRUE(ZipUtils::encodeGzip(QByteArray("large input"), gz));
  std::memcpy(mem, gz.constData(), static_cast<std::size_t>(gz.size()));
  QByteArray out;
  // The pointer overload is used because a QByteArray would need a real copy of the whole buffer.
  EXPECT_TRUE(ZipUtils::decodeGzip(static_cast<const char*>(mem), size, out));
  EXPECT_EQ(out, QByteArray("large input"));
  ::munmap(mem, size);
}
