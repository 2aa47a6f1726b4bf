#pragma once

#include "vkHObject.h"

#include <QImage>
#include <QString>

#include <vector>

namespace VK_TYPES {
// A note of the scene: bit 0 keeps it of the hierarchy kind, the high bits
// keep it apart from the clouds and meshes.
constexpr ClassId NOTE = 0x800000000011;
}  // namespace VK_TYPES

// A note of the scene: a title, a content text and pictures. It is a tree
// node like any other, so it hangs below the object it annotates and is
// shown in that object's display; flags such as "notetypeadd" (new, not yet
// in the project tree) and "expandnode" live in its metadata.
class VKHOST_EXPORT vkNote : public vkHObject {
 public:
  explicit vkNote(const QString& name = QString());
  // vkUniqueIDGenerator::InvalidUniqueID takes the next ID; see vkObject.
  vkNote(const QString& name, unsigned uniqueID);
  // A copy is a new node (see vkHObject) with the title, content and
  // pictures of the original.
  vkNote(const vkNote& other) = default;
  vkNote& operator=(const vkNote& other) = default;
  ~vkNote() override;

  VK_TYPES::ClassId getClassID() const override { return VK_TYPES::NOTE; }

  virtual QString getTitle() const { return m_title; }
  virtual void setTitle(const QString& title) { m_title = title; }
  virtual QString getContent() const { return m_content; }
  virtual void setContent(const QString& content) { m_content = content; }

  // The pictures in their order. The note keeps a copy of what it is given
  // and hands out copies (QImage shares the pixels until one side writes),
  // so neither side's later changes reach the other.
  virtual std::vector<QImage> getNoteImages() const { return m_images; }
  virtual void setNoteImages(const std::vector<QImage>& images) { m_images = images; }

 private:
  QString m_title;
  QString m_content;
  std::vector<QImage> m_images;
};
