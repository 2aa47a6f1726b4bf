#pragma once
// Upload of a crash folder: every ".log" and ".dmp" file goes to object
// storage under the version's keys, each log is paired with its dump by the
// pairing key of their names, one crash record is sent per pair and the
// pair's local files are deleted.
#include <string>
#include <vector>

#include "objstore/StorageClient.h"

// The log callback of the kit: appends the line to ./Crash_cos.log (opened
// and closed per line). A line that cannot be written is lost.
void appendCrashLog(const std::string& line);

// Appends the paths ('/' separators) of all files below folder, hidden ones
// included, each folder's entries in name order (ASCII letters compared
// without case, then byte for byte), a subfolder's files at its place.
void getFileNames(std::string folder, std::vector<std::string>& list);

// Uploads one file under
// "scanner/QLXOrvikModelCrash_Formal/" + ("logfile/" | "dmpfile/") + version + "/" + fileName;
// the object address, or empty text when nothing was uploaded.
std::string cosUploadFile(objstore::StorageClient& client, std::string localPath, std::string version,
                          std::string fileName);

// One run over the crash folder with the temporary credentials.
void sendFilesToCos(std::string folder, std::string secretId, std::string secretKey, std::string token,
                    std::string crashTime, std::string macId, std::string area, std::string version);

namespace faultcourier {

// The name without its first character and its last four; false (no key)
// for a name of five characters or fewer.
bool pairingKey(const std::string& fileName, std::string& key);

}  // namespace faultcourier
