// Fuzz entry of the host stand-in's entity-file reader.
#include <QString>

#include <cstdlib>
#include <memory>

#include "FuzzScratch.h"
#include "ql_fuzz/FuzzTargets.h"
#include "vkEntityFile.h"
#include "vkLog.h"

namespace ql_fuzz {

int entity_file(const std::uint8_t* data, std::size_t size) {
  // The bytes as an entity file. A tree that loads saves again, and what is
  // saved loads again: the reader accepts nothing the writer cannot store.
  Scratch s;
  if (!s.ok() || !s.write("in.bin", data, size)) return 0;
  const vkLog::Sink previous = vkLog::setSink([](vkLog::MessageLevel, const QString&) {});
  std::unique_ptr<vkHObject> tree(vkEntityFile::Load(QString::fromStdString(s.utf8("in.bin"))));
  if (tree) {
    const QString again = QString::fromStdString(s.utf8("again.bin"));
    if (!vkEntityFile::Save(again, tree.get())) std::abort();
    std::unique_ptr<vkHObject> back(vkEntityFile::Load(again));
    if (!back || back->getName() != tree->getName() || back->getChildrenNumber() != tree->getChildrenNumber())
      std::abort();
  }
  vkLog::setSink(previous);
  return 0;
}

}  // namespace ql_fuzz
