// The program as a user runs it: what it selects, the two-run round trip with
// a Python XOR as the oracle, links, failed writes, odd arguments and the wait
// for the user's line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FilecloakTestSupport.h"
#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "ql_test/PythonOracle.h"
#include "qldata_codec/Qldata_codec.h"

namespace fs = std::filesystem;
using filecloak_test::countLines;
using filecloak_test::readFile;
using filecloak_test::runFilecloak;
using filecloak_test::writeFile;

namespace {

// Gives the first two key bytes as decimal text, such as "1,2", the form the Python check splits
// at the comma. A key shorter than two bytes makes at() throw.
std::string keyText(const std::vector<std::uint8_t>& key) {
  return std::to_string(key.at(0)) + "," + std::to_string(key.at(1));
}

// Exit code 0 when every `orig/<name>` XOR the key (first byte at even
// offsets) equals `<folder>/<name>`; with key "0,0" it checks plain equality.
const char* const kXorCheck = R"(
import sys, numpy as np
folder, key, names = sys.argv[1], [int(k) for k in sys.argv[2].split(',')], sys.argv[3:]
for n in names:
    orig = np.fromfile('orig/' + n, dtype=np.uint8)
    now = np.fromfile(folder + '/' + n, dtype=np.uint8)
    k = np.resize(np.array(key, dtype=np.uint8), orig.size)
    if orig.size != now.size or not np.array_equal(orig ^ k, now):
        print('mismatch in', n); sys.exit(1)
)";

// Writes the script into `dir` and runs it there, because the script opens `orig/` and `folder`
// relative to its working folder. Each name must exist in both places. The script lands beside the
// tested folder, not in it, so it can't end up in the program's work list. A mismatch is already
// recorded as a test failure here, so callers may drop the result.
int xorCheck(const fs::path& dir, const std::string& folder, const std::string& key,
             const std::vector<std::string>& names) {
  writeFile(dir / "xor_check.py", kXorCheck);
  std::vector<std::string> args{folder, key};
  args.insert(args.end(), names.begin(), names.end());
  const auto r = ql_test::runPython("xor_check.py", args, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r.exitCode;
}

// Builds the exact standard output for the reported paths, numbered from 1 without gaps. An empty
// list leaves just the closing line with the count 0.
std::string expectedOutput(const std::vector<std::string>& reported) {
  std::string text;
  for (std::size_t i = 0; i < reported.size(); ++i)
    text += "> " + std::to_string(i + 1) + " " + reported[i] + " process done\r\n";
  return text + "> " + std::to_string(reported.size()) + " files processed plz close the tool\r\n";
}

// "@" in a text stands for the scratch folder's absolute path.
std::string expand(std::string text, const std::string& root) {
  // Each search restarts at the beginning of the text, so `root` must not contain "@" itself, or
  // the loop would not end.
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
  return text;
}

}  // namespace

// XOR with the same key is its own inverse, so the program needs no separate restore mode. The
// first run is checked against the Python XOR, which also pins the key phase, and the second
// against the untouched copies.
TEST(FilecloakRun, SecondRunRestoresWhatTheFirstScrambled) {
  struct Case {
    const char* key_env;  // QLX_SCRAMBLE_KEY for the runs, or none
  };
  for (const Case& c : {Case{nullptr}, Case{"0x01,0x02"}}) {
    SCOPED_TRACE(c.key_env ? c.key_env : "built-in key");
    if (c.key_env) ::setenv("QLX_SCRAMBLE_KEY", c.key_env, 1);
    // The expected key is written out as "1,2" for the override but asked from the library for the
    // built-in case, so the test holds no copy of the built-in key.
    const std::string key = c.key_env ? std::string("1,2") : keyText(ql::common::scrambleKeyBytes());
    ql_test::PythonOracle scratch;
    // The sizes cover an empty file, an odd length and one byte more than 1 MiB. With 3 bytes,
    // offset 2 is even and takes the first key byte again. The same bytes go to `d` and `orig`,
    // and only `d` is given to the program.
    ASSERT_EQ(scratch.run(R"(
import os, random
rng = random.Random(7)
os.makedirs('d'); os.makedirs('orig')
for name, size in (('QLX_Orvik_empty', 0), ('QLX_Orvik_three', 3), ('QLX_Orvik_big', (1 << 20) + 1)):
    data = rng.randbytes(size)
    for folder in ('d', 'orig'):
        with open(folder + '/' + name, 'wb') as f: f.write(data)
)"),
              0)
        << scratch.log();
    // The order is that of the listing: after the shared prefix, b sorts before e and e before t.
    const std::vector<std::string> names{"QLX_Orvik_big", "QLX_Orvik_empty", "QLX_Orvik_three"};
    const auto first = runFilecloak({"d"}, scratch.path(""));
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, expectedOutput({"d/QLX_Orvik_big", "d/QLX_Orvik_empty", "d/QLX_Orvik_three"}));
    EXPECT_EQ(first.err, "");
    xorCheck(scratch.path(""), "d", key, names);
    const auto second = runFilecloak({"d"}, scratch.path(""));
    EXPECT_EQ(second.exitCode, 0);
    // A zero key leaves the originals as they are in the XOR, so this compares for plain equality.
    xorCheck(scratch.path(""), "d", "0,0", names);
    ::unsetenv("QLX_SCRAMBLE_KEY");
  }
}

// The library writes the scrambled copy straight into `d`, and one program run must bring the
// plain bytes back, so both have to use the same key and the same phase. The plain file stays
// outside `d` and is never selected.
TEST(FilecloakRun, RestoresAFileScrambledByTheContainerLibrary) {
  ql_test::PythonOracle scratch;
  const std::string plain = "container bytes \x01\x02\xff and more";
  writeFile(scratch.path("plain.bin"), plain);
  fs::create_directories(scratch.path("d"));
  Qldata_codec codec;
  ASSERT_TRUE(codec.encrypt_decrypt_file(ql::common::pathToWide(scratch.path("d/QLX_Orvik_pack")),
                                         ql::common::pathToWide(scratch.path("plain.bin"))));
  // Without this check, a scramble that changed nothing would let the last comparison pass.
  ASSERT_NE(readFile(scratch.path("d/QLX_Orvik_pack")), plain);
  const auto r = runFilecloak({"d"}, scratch.path(""));
  EXPECT_EQ(r.out, expectedOutput({"d/QLX_Orvik_pack"}));
  EXPECT_EQ(readFile(scratch.path("d/QLX_Orvik_pack")), plain);
}

// Each case compares three things: the paths reported, their order and the files whose bytes
// changed. Reported and changed differ on purpose, since a folder that ends up in the work list is
// counted although nothing in it is written.
TEST(FilecloakRun, SelectsPrefixedFilesOfTheFolderOrElseTheArguments) {
  struct Case {
    const char* what;
    std::vector<std::string> files;     // created below the scratch folder, each holding its own name
    std::string cwd;                    // working folder, below the scratch folder
    std::vector<std::string> args;      // "@" = the scratch folder's absolute path
    std::vector<std::string> reported;  // the numbered lines' paths, in order
    std::vector<std::string> changed;   // the files that change; the others keep their bytes
  };
  // The prefix is searched for anywhere in the normalised path, not just at the start of the file
  // name. So `d/xQLX_Orvik_` is selected, and so is every file in `QLX_Orvik_data`, while
  // `d/qlx_orvik_low` fails on case. Paths from a listing come back normalised; when the arguments
  // themselves are the work list, they are printed as given, hence `sub//a.txt`.
  const std::vector<Case> cases = {
      {"prefixed files in sorted order, upper case first; no subfolders, no case folding",
       {"d/QLX_Orvik_a", "d/QLX_Orvik_B", "d/plain.txt", "d/xQLX_Orvik_", "d/qlx_orvik_low", "d/sub/QLX_Orvik_c"},
       "",
       {"d"},
       {"d/QLX_Orvik_B", "d/QLX_Orvik_a", "d/xQLX_Orvik_"},
       {"d/QLX_Orvik_B", "d/QLX_Orvik_a", "d/xQLX_Orvik_"}},
      {"a folder named with the prefix selects all its files, paths normalised",
       {"QLX_Orvik_data/y", "QLX_Orvik_data/x"},
       "",
       {"QLX_Orvik_data//"},
       {"QLX_Orvik_data/x", "QLX_Orvik_data/y"},
       {"QLX_Orvik_data/x", "QLX_Orvik_data/y"}},
      {"no argument, working folder without prefixed files", {"w/a.txt"}, "w", {}, {}, {}},
      {"no argument, prefixed file in the working folder",
       {"w/QLX_Orvik_1", "w/b"},
       "w",
       {},
       {"@/w/QLX_Orvik_1"},
       {"w/QLX_Orvik_1"}},
      {"one folder argument without prefixed files: the folder itself, nothing changes",
       {"plain/a.txt"},
       "",
       {"plain"},
       {"plain"},
       {}},
      {"one argument naming an unprefixed file", {"a.txt"}, "", {"a.txt"}, {"a.txt"}, {"a.txt"}},
      {"two files in the order given, not normalised",
       {"b.txt", "sub/a.txt"},
       "",
       {"b.txt", "sub//a.txt"},
       {"b.txt", "sub//a.txt"},
       {"b.txt", "sub/a.txt"}},
      {"missing paths are skipped and not counted",
       {"a.txt", "b.txt"},
       "",
       {"b.txt", "missing.txt", "gone/x", "a.txt/x", "a.txt"},
       {"b.txt", "a.txt"},
       {"a.txt", "b.txt"}},
      {"a folder among the arguments is counted, nothing in it is touched",
       {"a.txt", "dir/QLX_Orvik_in"},
       "",
       {"dir", "a.txt"},
       {"dir", "a.txt"},
       {"a.txt"}},
      {"a leading double slash names the same folder as one slash",
       {"d/QLX_Orvik_n"},
       "",
       {"/@/d"},
       {"@/d/QLX_Orvik_n"},
       {"d/QLX_Orvik_n"}},
      {"a Chinese folder name",
       {"\xE6\x95\xB0\xE6\x8D\xAE/QLX_Orvik_1"},
       "",
       {"\xE6\x95\xB0\xE6\x8D\xAE"},
       {"\xE6\x95\xB0\xE6\x8D\xAE/QLX_Orvik_1"},
       {"\xE6\x95\xB0\xE6\x8D\xAE/QLX_Orvik_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ql_test::PythonOracle scratch;
    // The program reports the working folder with links resolved, so the expected text needs the
    // resolved root too; a temporary folder reached through a link would otherwise not match.
    const std::string root = fs::canonical(scratch.path("")).string();
    // Each file holds its own relative path, so a later comparison with the name shows whether the
    // bytes changed, with no copy kept.
    for (const std::string& f : c.files) writeFile(scratch.path(f), f);
    // A case may have no file in its working folder, so the folder is made here; an empty `cwd`
    // means the scratch folder itself.
    fs::create_directories(scratch.path(c.cwd));
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, root));
    std::vector<std::string> reported;
    for (const std::string& p : c.reported) reported.push_back(expand(p, root));

    const auto r = runFilecloak(args, scratch.path(c.cwd));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expectedOutput(reported));
    EXPECT_EQ(r.err, "");
    for (const std::string& f : c.files) {
      const bool changed = std::find(c.changed.begin(), c.changed.end(), f) != c.changed.end();
      // Checks both directions: listed files must differ from their starting bytes, and the rest
      // must still equal them.
      EXPECT_EQ(readFile(scratch.path(f)) != f, changed) << f;
    }
  }
}

// The program resolves the link before it makes the temporary, so the rename replaces the target
// in `real` and not the link in `d`. The untouched copy in `orig` serves the XOR check.
TEST(FilecloakRun, LinkedFileIsScrambledWithItsModeAndTheLinkStaysALink) {
  ql_test::PythonOracle scratch;
  writeFile(scratch.path("orig/target.bin"), "linked target bytes");
  writeFile(scratch.path("real/target.bin"), "linked target bytes");
  fs::create_directories(scratch.path("d"));
  // The link text is relative to `d`, so reading back the same text later shows that the link was
  // neither replaced nor rewritten with an absolute path.
  fs::create_symlink("../real/target.bin", scratch.path("d/QLX_Orvik_link"));
  // The replaced file keeps its mode.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_read;
  // The owner's execute bit is not set on a newly created data file, so this mode survives only if
  // it is copied to the temporary before the rename.
  fs::permissions(scratch.path("real/target.bin"), mode);
  const auto r = runFilecloak({"d"}, scratch.path(""));
  EXPECT_EQ(r.out, expectedOutput({"d/QLX_Orvik_link"}));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_symlink(scratch.path("d/QLX_Orvik_link")));
  EXPECT_EQ(fs::read_symlink(scratch.path("d/QLX_Orvik_link")), "../real/target.bin");
  EXPECT_EQ(fs::status(scratch.path("real/target.bin")).permissions(), mode);
  xorCheck(scratch.path(""), "real", keyText(ql::common::scrambleKeyBytes()), {"target.bin"});
  // One entry in `real` means that the temporary, made beside the target, was renamed and not left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path("real")), fs::directory_iterator()), 1);
}

// A failure on one file must not stop the run: `f` keeps its bytes, gets one error line and is
// still counted, and `g` after it is scrambled as usual.
TEST(FilecloakRun, FailedWriteKeepsTheFileAndIsStillCounted) {
  struct Case {
    const char* what;
    bool block_with_folder;  // a folder takes the temporary's name
    bool limit_file_size;    // the temporary cannot grow past 64 KiB, as on a full disk
  };
  const Case cases[] = {{"temporary name taken by a folder", true, false},
                        {"write fails halfway", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ql_test::PythonOracle scratch;
    // The large size, 1 MiB and one byte, goes well past the 64 KiB limit, so the write has to
    // fail after it has begun. The blocked-name case fails before any write, so 100 bytes are
    // enough.
    std::string bytes(c.limit_file_size ? (1 << 20) + 1 : 100, 'q');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    writeFile(scratch.path("d/QLX_Orvik_f"), bytes);
    writeFile(scratch.path("d/QLX_Orvik_g"), "second file");
    // This is the name the program derives by adding its suffix to the real path. The folder's
    // name holds the prefix as well, but the listing takes regular files only, so it is not
    // reported as a third item.
    if (c.block_with_folder) fs::create_directories(scratch.path("d/QLX_Orvik_f.filecloak.tmp"));
    ql_test::CommandResult r;
    // The limit and the ignored signal are set in a shell, and exec hands both on to the program.
    // In the shell's -c form, "$0" is the program path and "$@" the arguments after it, here just
    // `d`.
    if (c.limit_file_size) {
      // SIGXFSZ ignored: a write past the limit fails with EFBIG instead.
      r = ql_test::runCommand({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\" \"$@\"",
                               filecloak_test::programPath(), "d"},
                              scratch.path(""));
    } else {
      r = runFilecloak({"d"}, scratch.path(""));
    }
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expectedOutput({"d/QLX_Orvik_f", "d/QLX_Orvik_g"}));
    EXPECT_EQ(countLines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("QLX_Orvik_f"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(scratch.path("d/QLX_Orvik_f")), bytes);
    // The second file is far below the size limit, so its temporary can be written in both cases.
    EXPECT_NE(readFile(scratch.path("d/QLX_Orvik_g")), "second file");
    // A folder under the temporary's name must be left alone, while a half-written temporary must
    // be removed.
    EXPECT_EQ(fs::is_directory(scratch.path("d/QLX_Orvik_f.filecloak.tmp")), c.block_with_folder);
    // Three entries are `f`, `g` and the blocking folder; two are `f` and `g` with no temporary
    // left.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path("d")), fs::directory_iterator()),
              c.block_with_folder ? 3 : 2);
  }
}

// Every case holds exactly one bad argument, hence the single error line. The valid ones keep
// their order and are numbered without a gap.
TEST(FilecloakRun, ArgumentsThatAreNotUtf8AreReportedAndIgnored) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> reported;
  };
  // The bad texts fail in different ways: bytes that never occur in UTF-8, a lead byte without its
  // continuation byte, and an encoded surrogate (U+D800). In the first case no argument remains,
  // yet the program does not fall back to the working folder, because it does that only when it
  // was given no arguments at all.
  const Case cases[] = {
      {{"\xff\xfe"}, {}},
      {{"\xc3\x28", "a.txt"}, {"a.txt"}},
      {{"a.txt", "\xed\xa0\x80", "b.txt"}, {"a.txt", "b.txt"}},
  };
  for (const Case& c : cases) {
    ql_test::PythonOracle scratch;
    writeFile(scratch.path("a.txt"), "a");
    writeFile(scratch.path("b.txt"), "b");
    const auto r = runFilecloak(c.args, scratch.path(""));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expectedOutput(c.reported));
    EXPECT_EQ(countLines(r.err), 1) << r.err;
  }
}

// The other tests run with /dev/null as input, where the wait ends at once, so this one holds a
// pipe open. Output to a pipe is buffered, so the summary can be read here only because the
// program flushes it before waiting; otherwise the readline and the program would wait for each
// other.
TEST(FilecloakRun, WaitsForALineFromTheUserBeforeEnding) {
  ql_test::PythonOracle scratch;
  // The empty working folder gives no per-file lines, so the first line read is already the
  // summary.
  fs::create_directories(scratch.path("w"));
  const auto r = ql_test::runPythonCode(R"(
import subprocess, sys
p = subprocess.Popen([sys.argv[1]], cwd=sys.argv[2], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
summary = p.stdout.readline()
assert summary == b'> 0 files processed plz close the tool\r\n', summary
assert p.poll() is None, 'ended before the user answered'
p.stdin.write(b'\n'); p.stdin.flush()
assert p.wait() == 0
)",
                                        {filecloak_test::programPath(), scratch.path("w").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}
