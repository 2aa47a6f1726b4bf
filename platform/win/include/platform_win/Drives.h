#pragma once
// Drive probes of the Windows shell and volume API: the drive listing that
// "wmic logicaldisk get name,freespace" prints, the drive type of a root
// path (GetDriveTypeW) and the seek-penalty property of a volume
// (IOCTL_STORAGE_QUERY_PROPERTY). Linux has no drive letters, so the listing
// is empty here; each probe has a replaceable source for tests and other hosts.
#include <functional>
#include <string>

#include "platform_win_export.h"

namespace ql::platform::win {

// The GetDriveTypeW values.
enum DriveType : unsigned {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6,
};

using DriveListingSource = std::function<std::string()>;
using DriveTypeSource = std::function<unsigned(const std::string& root)>;
// True when the query was answered; `incursSeekPenalty` is the answer.
using SeekPenaltySource = std::function<bool(const std::string& volume, bool& incursSeekPenalty)>;

// The text of the drive listing (UTF-8, lines as the listing program prints
// them: a header, then free space and name per drive). Empty by default.
PLATFORM_WIN_EXPORT std::string logicalDiskListing();

// The drive type (DriveType) of a root path given in UTF-8. By default:
// remote for a path on NFS, CIFS or SMB, fixed for another existing path,
// no root otherwise.
PLATFORM_WIN_EXPORT unsigned GetDriveTypeW(const std::string& root);

// The seek-penalty query of a volume path such as "\\.\D:". By default the
// request fails (false), so the caller counts the drive as rotating.
PLATFORM_WIN_EXPORT bool querySeekPenalty(const std::string& volume, bool& incursSeekPenalty);

// Replace a source; an empty function restores the default.
PLATFORM_WIN_EXPORT void setDriveListingSource(DriveListingSource source);
PLATFORM_WIN_EXPORT void setDriveTypeSource(DriveTypeSource source);
PLATFORM_WIN_EXPORT void setSeekPenaltySource(SeekPenaltySource source);

// The drive type of a file system by its statfs magic number: remote for
// NFS, CIFS, SMB and SMB2, fixed for every other.
PLATFORM_WIN_EXPORT unsigned driveTypeOfFileSystem(unsigned long magic);

}  // namespace ql::platform::win
