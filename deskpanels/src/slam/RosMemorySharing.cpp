/*
 * Exchanges a text through a named Windows shared memory section. setSharedMemory writes it and
 * getSharedMemory opens the same section for reading; both store the handle and view in the
 * object, so call closeSharedMemory before using either again. Windows drops the section once its
 * last handle and view are closed, so the writer must stay open until a reader has opened it.
 */
#include "deskpanels/RosMemorySharing.h"

#include <algorithm>
#include <cstring>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "platform_win/SharedMemory.h"

namespace KT::Widgets {

namespace win = ql::platform::win;

namespace {

char kSharedMemoryError[] = "Shared memory error!!!";

std::string sectionName() { return ql::common::productSetting(ql::common::settings::kSlamStatusSectionName); }

}  // namespace

void RosMemorySharing::setSharedMemory(std::string text) {
  const std::size_t length = std::strlen(text.c_str());  // up to the first NUL
  // One extra byte holds the terminator.
  mapping_ = win::createOrOpenSharedMemoryHandle(sectionName(), length + 1);
  view_ = nullptr;
  view_size_ = 0;
  if (mapping_ == win::kNoSharedMemoryHandle) return;
  win::SharedMemoryView view = win::mapSharedMemoryHandle(mapping_);
  if (!view) {
    win::closeSharedMemoryHandle(mapping_);
    mapping_ = win::kNoSharedMemoryHandle;
    return;
  }
  view_ = static_cast<char*>(view.data);
  view_size_ = view.size;
  // The text is cut so that its terminator is the view's last byte.
  const std::size_t written = std::min(length, view_size_ - 1);
  // With a 10-character text and an 8-byte view, 7 characters are copied and the terminator goes
  // to index 7.
  std::memcpy(view_, text.data(), written);
  view_[written] = '\0';
  std::string().swap(text);
}

// The pointer leads into the mapped view and is valid only until closeSharedMemory; on failure the
// error text is returned instead.
char* RosMemorySharing::getSharedMemory() {
  mapping_ = win::openSharedMemoryHandle(sectionName());
  view_ = nullptr;
  view_size_ = 0;
  if (mapping_ == win::kNoSharedMemoryHandle) return kSharedMemoryError;
  win::SharedMemoryView view = win::mapSharedMemoryHandle(mapping_);
  if (!view) {
    win::closeSharedMemoryHandle(mapping_);
    mapping_ = win::kNoSharedMemoryHandle;
    return kSharedMemoryError;
  }
  view_ = static_cast<char*>(view.data);
  view_size_ = view.size;
  return view_;
}

void RosMemorySharing::closeSharedMemory() {
  if (view_) {
    win::SharedMemoryView view;
    view.data = view_;
    view.size = view_size_;
    win::closeSharedMemoryView(view);
  }
  win::closeSharedMemoryHandle(mapping_);
  mapping_ = win::kNoSharedMemoryHandle;
  view_ = nullptr;
  view_size_ = 0;
}

void RosMemorySharing::setMappingModelDevice(MappingModelDevice code) {
  // Only the low byte is tested, so 0x100 is ignored like 0 and the previous device stays.
  if ((static_cast<int>(code) & 0xFF) != 0) device_ = code;
}

int RosMemorySharing::productType() const { return (static_cast<int>(device_) & kM2DeviceMask) != 0 ? 1 : 0; }

void RosMemorySharing::deepCopyChar(char* source, char* destination) {
  std::memcpy(destination, source, std::strlen(source));
}

void RosMemorySharing::removeTrailingNewline(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

// The result is wide text converted from UTF-8, cut at the first NUL.
std::wstring RosMemorySharing::UtfToGbk(std::string text) {
  text.resize(std::strlen(text.c_str()));
  return ql::common::utf8ToWide(text);
}

}  // namespace KT::Widgets
