/*
 * Answers questions about drives: the listing, the type of a root and whether a volume has a seek
 * penalty. Each question goes first to its own replaceable source; only the drive type has a
 * fallback that asks the system, through statfs, while the other two report nothing.
 */
#include "platform_win/Drives.h"

#include <sys/statfs.h>

#include <mutex>

#include "common/Utf8Path.h"

namespace ql::platform::win {
namespace {

// statfs magic numbers of the network file systems (linux/magic.h).
constexpr unsigned long kNfsMagic = 0x6969;
constexpr unsigned long kSmbMagic = 0x517B;
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;

struct DriveSources {
  std::mutex mutex;
  DriveListingSource listing;
  DriveTypeSource type;
  SeekPenaltySource seek;
};

DriveSources& sources() {
  static DriveSources instance;
  return instance;
}

// The member pointer selects one of the three sources, so they share one locking rule: copy under
// the lock, call after it is released.
template <typename F>
F current(F DriveSources::*member) {
  std::lock_guard<std::mutex> lock(sources().mutex);
  return sources().*member;
}

template <typename F>
void replace(F DriveSources::*member, F source) {
  std::lock_guard<std::mutex> lock(sources().mutex);
  sources().*member = std::move(source);
}

}  // namespace

unsigned driveTypeOfFileSystem(unsigned long magic) {
  // Keeps the low 32 bits because f_type can be signed: a sign-extended 0xFFFFFFFFFF534D42 becomes
  // 0xFF534D42 again and matches the CIFS case.
  switch (magic & 0xFFFFFFFFUL) {
    case kNfsMagic:
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic: return kDriveRemote;
    default: return kDriveFixed;
  }
}

std::string logicalDiskListing() {
  if (const DriveListingSource injected = current(&DriveSources::listing)) return injected();
  return std::string();
}

unsigned GetDriveTypeW(const std::string& root) {
  if (const DriveTypeSource injected = current(&DriveSources::type)) return injected(root);
  if (root.empty()) return kDriveNoRootDir;
  struct statfs info {};
  // A root that cannot be queried, for example because it does not exist, counts as having no root
  // directory.
  if (::statfs(ql::common::pathFromUtf8(root).c_str(), &info) != 0) return kDriveNoRootDir;
  return driveTypeOfFileSystem(static_cast<unsigned long>(info.f_type));
}

bool querySeekPenalty(const std::string& volume, bool& incursSeekPenalty) {
  if (const SeekPenaltySource injected = current(&DriveSources::seek)) return injected(volume, incursSeekPenalty);
  // Without a source the answer is unknown and incursSeekPenalty keeps the caller's value.
  return false;
}

void setDriveListingSource(DriveListingSource source) { replace(&DriveSources::listing, std::move(source)); }
void setDriveTypeSource(DriveTypeSource source) { replace(&DriveSources::type, std::move(source)); }
void setSeekPenaltySource(SeekPenaltySource source) { replace(&DriveSources::seek, std::move(source)); }

}  // namespace ql::platform::win
