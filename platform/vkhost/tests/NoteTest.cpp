// Notes: their texts and pictures, their metadata flags, their place in the
// object tree, and showing a whole tree in one display.
#include "vkGenericGLDisplay.h"
#include "vkNote.h"
#include "vkPointCloud.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <vector>

namespace {

QImage filled(int width, int height, const QColor& colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// The pictures differ in size and colour, so a swapped order shows up in a comparison. Each call
// builds new images, which gives the tests a reference that shares nothing with the note.
std::vector<QImage> threePictures() {
  return {filled(4, 3, Qt::red), filled(8, 2, Qt::green), filled(1, 1, QColor(10, 20, 30))};
}

TEST(Note, TitleContentAndPicturesRoundTrip) {
  vkNote note;
  EXPECT_TRUE(note.getTitle().isEmpty());
  EXPECT_TRUE(note.getContent().isEmpty());
  EXPECT_TRUE(note.getNoteImages().empty());

  note.setTitle(QStringLiteral("北门 crack"));
  note.setContent(QStringLiteral("Line one\nline two"));
  note.setNoteImages(threePictures());
  EXPECT_EQ(QStringLiteral("北门 crack"), note.getTitle());
  EXPECT_EQ(QStringLiteral("Line one\nline two"), note.getContent());
  const std::vector<QImage> expected = threePictures();
  const std::vector<QImage> read = note.getNoteImages();
  // This has to be an ASSERT: the loop below indexes the expected list by the size of the one
  // read.
  ASSERT_EQ(3u, read.size());
  for (std::size_t i = 0; i < read.size(); ++i)
    EXPECT_EQ(expected[i], read[i]) << i;  // size, format and every pixel

  // Setting an empty list replaces the three pictures; it does not append to them.
  note.setNoteImages({});
  EXPECT_TRUE(note.getNoteImages().empty());
}

TEST(Note, KeepsItsOwnCopyOfThePictures) {
  std::vector<QImage> pictures = threePictures();
  vkNote note;
  note.setNoteImages(pictures);
  // QImage shares its pixels between copies until one is written to. The fill must therefore
  // detach the caller's image and leave the note's pixels red.
  pictures[0].fill(Qt::black);  // writing into a picture the caller still holds
  pictures.clear();
  std::vector<QImage> read = note.getNoteImages();
  ASSERT_EQ(3u, read.size());
  EXPECT_EQ(threePictures()[0], read[0]);

  read[1].fill(Qt::black);  // nor does a change to what was handed out
  read.pop_back();
  const std::vector<QImage> again = note.getNoteImages();
  ASSERT_EQ(3u, again.size());
  EXPECT_EQ(threePictures()[1], again[1]);
}

TEST(Note, MetadataFlagsReadAsBooleans) {
  vkNote note;
  // An unset key gives a variant that converts to false, so callers can test a flag without asking
  // first whether it exists.
  EXPECT_FALSE(note.getMetaData("notetypeadd").toBool());  // unset reads false
  note.setMetaData("notetypeadd", true);
  note.setMetaData("expandnode", true);
  EXPECT_TRUE(note.getMetaData("notetypeadd").toBool());
  EXPECT_TRUE(note.getMetaData("expandnode").toBool());
  // The stored type is checked too, because toBool() would also accept an integer or a string.
  EXPECT_EQ(QMetaType::Bool, note.getMetaData("expandnode").userType());
  note.setMetaData("notetypeadd", false);
  EXPECT_FALSE(note.getMetaData("notetypeadd").toBool());
  // Setting a flag to false keeps the key, so "set to false" and "never set" can still be told
  // apart through hasMetaData.
  EXPECT_TRUE(note.hasMetaData("notetypeadd"));
}

TEST(Note, IsATreeNodeOfItsOwnKind) {
  vkNote note;
  EXPECT_TRUE(note.isKindOf(VK_TYPES::HIERARCHY_OBJECT));
  EXPECT_TRUE(note.isA(VK_TYPES::NOTE));
  EXPECT_FALSE(note.isKindOf(VK_TYPES::POINT_CLOUD));
  EXPECT_FALSE(vkPointCloud().isKindOf(VK_TYPES::NOTE));

  vkHObject root;
  vkPointCloud cloud;
  // The note and the cloud live on the stack, so they are added with false: an owning parent would
  // try to delete them.
  root.addChild(&note, false);
  root.addChild(&cloud, false);
  vkHObject::Container notes;
  // The return value gives the number found. The cloud next to the note is passed over, so the
  // note is the only entry.
  EXPECT_EQ(1u, root.filterChildren(notes, true, VK_TYPES::NOTE));
  EXPECT_EQ(&note, notes.front());
}

// Counts its deletions, to show when the tree deletes a note.
class CountedNote : public vkNote {
 public:
  // The counter is held by reference and written in the destructor, so it has to outlive the note.
  explicit CountedNote(int& deleted) : m_deleted(deleted) {}
  ~CountedNote() override { ++m_deleted; }

 private:
  int& m_deleted;
};

TEST(Note, OwnedNoteGoesWithItsParentLinkedOneStays) {
  // Declared before the linked note, which still increments it when the test's scope ends, after
  // the checks below.
  int deleted = 0;
  auto* parent = new vkPointCloud("cloud");
  auto* owned = new CountedNote(deleted);
  CountedNote linked(deleted);
  owned->setTitle("owned");
  owned->setNoteImages(threePictures());
  // From here on the parent deletes this note, so the test must not delete it itself. The linked
  // note on the next line stays with the stack.
  ASSERT_TRUE(parent->addChild(owned, true));
  ASSERT_TRUE(parent->addChild(&linked, false));
  EXPECT_EQ(parent, owned->getParent());
  delete parent;
  EXPECT_EQ(1, deleted);
  // The surviving note must not keep a pointer to the deleted parent.
  EXPECT_EQ(nullptr, linked.getParent());
}

TEST(DisplayRecursive, ShowsTheWholeTreeBelowInOneDisplay) {
  // The displays are declared first so that they outlive the objects that refer to them.
  vkGenericGLDisplay view, other;
  vkHObject parent("parent");
  vkNote note("note");
  vkPointCloud cloud("cloud");
  vkHObject belowCloud("below the cloud");
  vkHObject outside("outside");
  parent.addChild(&note, false);
  parent.addChild(&cloud, false);
  // This puts an object two levels below the parent, so a call that only reached direct children
  // would leave it without the display.
  cloud.addChild(&belowCloud, false);
  // An object outside the tree with a display of its own shows whether the recursive call strays
  // beyond the tree.
  outside.setDisplay(&other);
  const vkHObject* tree[] = {&parent, &note, &cloud, &belowCloud};

  parent.setDisplay_recursive(&view);
  for (const vkHObject* object : tree)
    EXPECT_EQ(&view, object->getDisplay()) << object->getName().toStdString();
  EXPECT_EQ(&other, outside.getDisplay());

  // Starting lower down leaves the objects above alone.
  cloud.setDisplay_recursive(&other);
  EXPECT_EQ(&view, parent.getDisplay());
  EXPECT_EQ(&view, note.getDisplay());
  EXPECT_EQ(&other, belowCloud.getDisplay());

  // Null clears the display throughout the tree, including the lower part that was switched to the
  // other display just before.
  parent.setDisplay_recursive(nullptr);
  for (const vkHObject* object : tree)
    EXPECT_EQ(nullptr, object->getDisplay()) << object->getName().toStdString();
}

}  // namespace
