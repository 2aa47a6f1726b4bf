#include "vkNote.h"

vkNote::vkNote(const QString& name) : vkHObject(name) {}

vkNote::vkNote(const QString& name, unsigned uniqueID) : vkHObject(name, uniqueID) {}

// Out of line, so that the class's virtual table lives in the library.
vkNote::~vkNote() = default;
