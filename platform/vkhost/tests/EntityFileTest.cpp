// Entity files: the object block, whole trees saved and loaded, their bytes
// read by Python, and every way a file can be cut short or wrong.
#include "vkEntityFile.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/LogCapture.h"

#include "ql_test/PythonOracle.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVector3D>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

// Saves object trees to entity files, loads them back and damages the bytes on purpose to see how
// loading and saving fail. The fixture gives each test its own temporary folder and registers the
// tagged kind, whose class ID must have a factory before a file holding it is saved or loaded.
// Most trees come from makeTree, and the helpers fileBytes and writeFile move raw bytes so that a
// stored file can be cut or patched. Failures are judged by the false or null result together with
// the error captured from the log.
constexpr VK_TYPES::ClassId kTagClassID = 0x400000000091;

// A kind with 13 bytes of its own after the object block: a tag byte, a
// weight and a count.
class TaggedNode : public vkHObject {
 public:
  using vkHObject::vkHObject;
  // The ID stored in the file picks the factory on loading, so it has to be the one passed to
  // RegisterClass. Otherwise the child would not come back as a TaggedNode with its own data.
  VK_TYPES::ClassId getClassID() const override { return kTagClassID; }

  // The base block goes first and the own fields follow at the current file position: 1 byte of
  // tag, 8 of weight and 4 of count make the 13 bytes. fromFile_MeOnly must read them in the same
  // order and with the same widths, as no field carries a label.
  bool toFile_MeOnly(QFile& out) const override {
    if (!vkHObject::toFile_MeOnly(out))
      return false;
    QDataStream stream(&out);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << tag << weight << count;
    return stream.status() == QDataStream::Ok;
  }
  bool fromFile_MeOnly(QFile& in, short version, int flags, QMultiMap<unsigned, unsigned>& ids) override {
    if (!vkHObject::fromFile_MeOnly(in, version, flags, ids))
      return false;
    QDataStream stream(&in);
    stream.setByteOrder(QDataStream::BigEndian);
    stream >> tag >> weight >> count;
    // A file that ends inside the 13 bytes turns the stream status to something other than Ok, so
    // a short read is reported as a failure instead of passing with partial values.
    return stream.status() == QDataStream::Ok;
  }

  quint8 tag = 0;
  double weight = 0.0;
  quint32 count = 0;
};

// A kind whose block never writes.
class UnwritableNode : public vkHObject {
 public:
  using vkHObject::vkHObject;
  // Failing without touching the file makes Save meet an error in the middle of an otherwise good
  // tree.
  bool toFile_MeOnly(QFile&) const override { return false; }
};

// SetUp runs this before each test of the fixture, so within one process the same ID is registered
// again and again.
void registerTaggedNode() {
  vkEntityFile::RegisterClass(kTagClassID, [] { return new TaggedNode(); });
}

// root "site" (metadata: a vector, text, a number; disabled), its children
// a cloud "scan", a tagged node "marker" (hidden) and a plain node "notes".
std::unique_ptr<vkHObject> makeTree() {
  auto root = std::make_unique<vkHObject>("site");
  root->setMetaData("axistype", QVector3D(0.0f, 0.6f, 0.8f));
  root->setMetaData("filename", QStringLiteral("scan-ä.las"));
  root->setMetaData("index", 42);
  root->setEnabled(false);
  auto* cloud = new vkPointCloud("scan");
  cloud->addPoint(CCVector3(1, 2, 3));
  auto* tagged = new TaggedNode("marker");
  // These values differ from the member defaults of zero, so a field that is skipped on loading
  // shows up in the comparison.
  tagged->tag = 0xA5;
  tagged->weight = 2.5;
  tagged->count = 77;
  tagged->setVisible(false);
  root->addChild(cloud, vkHObject::DP_PARENT_OF_OTHER);
  root->addChild(tagged, vkHObject::DP_PARENT_OF_OTHER);
  root->addChild(new vkHObject("notes"), vkHObject::DP_PARENT_OF_OTHER);
  return root;
}

// A file that cannot be opened gives an empty array, the same result as an empty file. Callers
// that need real content check for it, as the truncation test does with its size check.
QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT leaves this helper but not the calling test, which goes on and is marked as
// failed. The file is closed when f goes out of scope, so the bytes are on disk before a caller
// opens the path again.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(bytes.size(), f.write(bytes));
}

class EntityFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running without a usable folder.
    ASSERT_TRUE(dir.isValid());
    registerTaggedNode();
  }
  QString path(const QString& name) const { return dir.filePath(name); }

  // The folder and what was written to it are removed with the fixture object, and since each test
  // gets a new fixture, no test sees another's files.
  QTemporaryDir dir;
};

TEST_F(EntityFile, RoundTripKeepsNamesOrderMetadataFlagsAndOwnData) {
  const auto tree = makeTree();
  // The non-ASCII folder: paths go to the file system as UTF-8.
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Vermessung-测量")));
  const QString file = path(QStringLiteral("Vermessung-测量/site.bin"));
  ASSERT_TRUE(vkEntityFile::Save(file, tree.get()));

  // Load hands back a raw pointer that the caller owns, or null on failure.
  std::unique_ptr<vkHObject> back(vkEntityFile::Load(file));
  ASSERT_TRUE(back);
  EXPECT_EQ("site", back->getName());
  EXPECT_FALSE(back->isEnabled());
  // A loaded object gets a fresh ID, so a file can be opened while the tree it came from is still
  // in memory.
  EXPECT_NE(tree->getUniqueID(), back->getUniqueID());
  EXPECT_EQ(QVariant(QVector3D(0.0f, 0.6f, 0.8f)), back->getMetaData("axistype"));
  // QVariant can convert between types when compared or read, so the stored type is checked
  // separately from the value.
  EXPECT_EQ(QMetaType::QVector3D, back->getMetaData("axistype").userType());
  EXPECT_EQ(QStringLiteral("scan-ä.las"), back->getMetaData("filename").toString());
  EXPECT_EQ(42, back->getMetaData("index").toInt());
  EXPECT_EQ(tree->metaData().size(), back->metaData().size());

  ASSERT_EQ(3u, back->getChildrenNumber());
  const char* names[] = {"scan", "marker", "notes"};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(names[i], back->getChild(i)->getName()) << i;
    // Loaded children belong to their parent, so deleting the root frees the whole tree.
    EXPECT_TRUE(back->isOwnedChild(back->getChild(i)));
  }
  EXPECT_TRUE(back->getChild(0)->isA(VK_TYPES::POINT_CLOUD));
  // Clouds store no points.
  EXPECT_EQ(0u, static_cast<vkPointCloud*>(back->getChild(0))->size());
  auto* tagged = dynamic_cast<TaggedNode*>(back->getChild(1));
  ASSERT_TRUE(tagged);
  EXPECT_EQ(0xA5, tagged->tag);
  EXPECT_EQ(2.5, tagged->weight);
  EXPECT_EQ(77u, tagged->count);
  EXPECT_FALSE(tagged->isVisible());
  EXPECT_TRUE(back->getChild(2)->isVisible());
}

TEST_F(EntityFile, BlockMapsStoredIDsAndEndsExactlyAtItsLastByte) {
  TaggedNode original("block");
  original.tag = 1;
  original.setMetaData("top_plane_center", QVector3D(0, 0, 10));
  QFile out(path("block.bin"));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  ASSERT_TRUE(original.toFile_MeOnly(out));
  // These bytes stand for whatever follows the block in a real file. A block that reads one byte
  // too many would swallow the "t", and one that reads too few would leave its own bytes in front.
  out.write("tail");
  out.close();

  QFile in(out.fileName());
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  TaggedNode read;
  QMultiMap<unsigned, unsigned> ids;
  ASSERT_TRUE(read.fromFile_MeOnly(in, 1, 0, ids));
  // The kind's own 13 bytes are read and the rest of the file is untouched.
  EXPECT_EQ("tail", in.readAll());
  EXPECT_EQ("block", read.getName());
  ASSERT_EQ(1, ids.size());
  // The map leads from the ID stored in the file to the ID of the object now in memory. With it,
  // references written as old IDs can be resolved after loading.
  EXPECT_EQ(read.getUniqueID(), ids.value(original.getUniqueID()));
  EXPECT_NE(original.getUniqueID(), read.getUniqueID());
}

TEST_F(EntityFile, BadBlocksLeaveTheObjectUnchanged) {
  vkHObject source("stored");
  source.setMetaData("k", 1);
  QFile out(path("one.bin"));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  ASSERT_TRUE(source.toFile_MeOnly(out));
  out.close();
  const QByteArray good = fileBytes(out.fileName());
  QByteArray badTag = good;
  // Replaces the first character of the four-byte block tag.
  badTag[0] = 'X';
  QByteArray newer = good;
  // The version follows the tag as a big-endian number in bytes 4 to 7, so byte 7 is its lowest
  // and setting it to 2 gives version 2.
  newer[7] = 2;  // block version 2
  QByteArray listValue = good;
  // The metadata value's type ID (last 9 bytes: type, null flag, int) made a
  // list, which blocks do not store.
  listValue[listValue.size() - 9 + 3] = QMetaType::QVariantList;

  struct Case {
    const char* what;
    QByteArray bytes;
  };
  const Case cases[] = {{"bad tag", badTag}, {"newer version", newer}, {"cut short", good.left(good.size() - 1)}, {"empty", QByteArray()}, {"list value", listValue}};
  for (const Case& c : cases) {
    writeFile(path("bad.bin"), c.bytes);
    QFile in(path("bad.bin"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // The target starts with a name and metadata of its own. The cut-short block lacks just its
    // last byte, so its name could be read in full; the checks below hold only if nothing is taken
    // over until the entire block has been read.
    vkHObject target("target");
    target.setMetaData("mine", true);
    QMultiMap<unsigned, unsigned> ids;
    EXPECT_FALSE(target.fromFile_MeOnly(in, 1, 0, ids)) << c.what;
    EXPECT_EQ("target", target.getName()) << c.what;
    EXPECT_EQ(1, target.metaData().size()) << c.what;
    EXPECT_TRUE(ids.isEmpty()) << c.what;
  }
}

TEST_F(EntityFile, PythonReadsTheHeaderAndTheFirstClassID) {
  const auto tree = makeTree();
  ql_test::PythonOracle oracle;
  const std::string file = oracle.path("tree.bin").string();
  ASSERT_TRUE(vkEntityFile::Save(QString::fromStdString(file), tree.get()));
  // The format ">4sIIQ" is big-endian without padding and takes 4 + 4 + 4 + 8 = 20 bytes, so the
  // root's block must start at byte 20.
  ASSERT_EQ(0, oracle.run(R"(
import struct
data = open("tree.bin", "rb").read()
tag, version, flags, first_class = struct.unpack(">4sIIQ", data[:20])
assert tag == b"VKEF", tag
assert version == 1, version
assert first_class == 1, hex(first_class)
# the root's block follows with its own tag
assert data[20:24] == b"VKHO", data[20:24]
)")) << oracle.log();
}

TEST_F(EntityFile, EveryTruncationAndAnUnknownClassGiveNullAndTheError) {
  const auto tree = makeTree();
  const QString file = path("whole.bin");
  ASSERT_TRUE(vkEntityFile::Save(file, tree.get()));
  const QByteArray whole = fileBytes(file);
  ASSERT_GT(whole.size(), 100);

  const QString cut = path("cut.bin");
  // The loop stops one byte short of the full size, so even a file missing just its final byte has
  // to be refused.
  for (int length = 0; length < whole.size(); ++length) {
    writeFile(cut, whole.left(length));
    // A new capture for each length keeps the error of an earlier cut from satisfying the check
    // for this one.
    vkhost_testkit::LogCapture log;
    std::unique_ptr<vkHObject> loaded(vkEntityFile::Load(cut));
    EXPECT_FALSE(loaded) << length;
    EXPECT_TRUE(log.contains(cut, vkLog::LOG_ERROR)) << length;
  }

  // The tagged child's class ID (at its known offset) made unknown; and
  // bytes after the last object.
  QByteArray unknown = whole;
  // The class ID is stored as eight big-endian bytes, so this finds 0x400000000091 as written.
  // Changing the byte at offset 7, the lowest, from 0x91 to 0x7F gives the 0x40000000007f expected
  // in the message.
  const int at = whole.indexOf(QByteArray::fromHex("0000400000000091"));
  ASSERT_GT(at, 0);
  unknown[at + 7] = 0x7F;
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* reason;
  };
  // In the child count case the last four bytes of the file are the count of "notes", the last
  // object, which has no children. Writing 0x100 there claims 256 children where no data follows.
  const Case cases[] = {{"unknown class", unknown, "unknown class 0x40000000007f"},
                        {"trailing bytes", whole + "x", "follow the last object"},
                        {"other file", QByteArray("PK\x03\x04 not ours"), "not an entity file"},
                        {"child count", whole.left(whole.size() - 4) + QByteArray::fromHex("00000100"),
                         "beyond the"}};
  for (const Case& c : cases) {
    writeFile(cut, c.bytes);
    vkhost_testkit::LogCapture log;
    std::unique_ptr<vkHObject> loaded(vkEntityFile::Load(cut));
    EXPECT_FALSE(loaded) << c.what;
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.reason), vkLog::LOG_ERROR)) << c.what;
    EXPECT_TRUE(log.contains(cut, vkLog::LOG_ERROR)) << c.what;
  }
  vkhost_testkit::LogCapture log;
  EXPECT_FALSE(vkEntityFile::Load(path("missing.bin")));
  EXPECT_TRUE(log.contains("missing.bin", vkLog::LOG_ERROR));
}

TEST_F(EntityFile, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  const QString file = path("kept.bin");
  const auto tree = makeTree();
  ASSERT_TRUE(vkEntityFile::Save(file, tree.get()));
  const QByteArray before = fileBytes(file);

  class Unregistered : public vkHObject {
   public:
    VK_TYPES::ClassId getClassID() const override { return 0x400000000777; }
  };
  // The root plus kMaxDepth nested levels makes a chain one object longer than kMaxDepth. The
  // limit guards the walk over the tree, and the root on the stack owns the chain below it.
  vkHObject deep("deep");
  vkHObject* level = &deep;
  for (int i = 0; i < vkEntityFile::kMaxDepth; ++i) {
    auto* next = new vkHObject("level");
    level->addChild(next, vkHObject::DP_PARENT_OF_OTHER);
    level = next;
  }
  // Each case owns its tree through a unique_ptr, so cases are moved into the vector and the bad
  // part is added to the stored tree afterwards.
  struct Case {
    const char* what;
    std::unique_ptr<vkHObject> root;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"unwritable block", makeTree(), "was not written"});
  // The bad node is added behind three children that can be written, so the failure does not come
  // from the first object.
  cases.back().root->addChild(new UnwritableNode("bad"), vkHObject::DP_PARENT_OF_OTHER);
  cases.push_back({"unregistered class", makeTree(), "no factory"});
  cases.back().root->addChild(new Unregistered(), vkHObject::DP_PARENT_OF_OTHER);
  cases.push_back({"list metadata", makeTree(), "not stored"});
  // This is the saving side of the list value case above: a list is refused when written as well
  // as when read.
  cases.back().root->setMetaData("list", QVariantList{1, 2});
  for (const Case& c : cases) {
    vkhost_testkit::LogCapture log;
    EXPECT_FALSE(vkEntityFile::Save(file, c.root.get())) << c.what;
    EXPECT_TRUE(log.contains(c.reason, vkLog::LOG_ERROR)) << c.what;
    EXPECT_EQ(before, fileBytes(file)) << c.what;
  }
  {
    vkhost_testkit::LogCapture log;
    EXPECT_FALSE(vkEntityFile::Save(file, &deep));
    EXPECT_TRUE(log.contains("deeper than", vkLog::LOG_ERROR));
    EXPECT_FALSE(vkEntityFile::Save(file, nullptr));
  }
  // Compared once more because the too-deep tree and the null root also tried to save to this
  // path.
  EXPECT_EQ(before, fileBytes(file));
  // After five failed saves the folder lists just the file from the first, successful one.
  EXPECT_EQ(QStringList{"kept.bin"}, QDir(dir.path()).entryList(QDir::Files));
}

}  // namespace
