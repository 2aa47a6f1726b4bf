#include "vkObject.h"

#include <atomic>

namespace {
std::atomic<unsigned> lastId{0};
}

vkObject::vkObject(const QString& name) : m_name(name), m_uniqueId(++lastId) {}

unsigned vkObject::lastUniqueID() { return lastId.load(); }
