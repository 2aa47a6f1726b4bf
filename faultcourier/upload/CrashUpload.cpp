/*
 * Lists a crash folder, uploads its logs and dumps, and reports and deletes those that form a
 * pair. sendFilesToCos drives the run: it takes the listing once, then sends each path through
 * cosUploadFile, whose empty result means that the file was not stored. The first stored file of a
 * pairing key waits, and the next one triggers the crash record and a sweep that deletes local
 * files. What has been uploaded, awaited and reported is held in local variables, so each run
 * starts afresh.
 */
#include "upload/CrashUpload.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "crash_record/CrashRecord.h"
#include "objstore/CosConfig.h"
#include "objstore/Log.h"
#include "objstore/PutObjectByFileReq.h"
#include "objstore/PutObjectByFileResp.h"

namespace faultcourier {
namespace {

// A subfolder is listed by getFileNames at the place where it is met.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The order in which the original's file system lists a folder: letters
// folded to upper case, then the names byte for byte.
bool listedBefore(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so that bytes of non-ASCII UTF-8 names sort after ASCII even where
    // char is signed.
    const unsigned char x = static_cast<unsigned char>(upperAscii(a[i]));
    const unsigned char y = static_cast<unsigned char>(upperAscii(b[i]));
    if (x != y) return x < y;
  }
  // Reached when the folded names agree up to the shorter length: "d" goes before "D1.dmp".
  if (a.size() != b.size()) return a.size() < b.size();
  // Names that differ only in case still need a fixed order: "A.txt" (0x41) goes before "a.txt"
  // (0x61).
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Reads one folder completely, sorts it, then appends. Subfolders go back through getFileNames,
// which logs them and calls this function again, so their files land at the subfolder's place in
// the list.
void listFolder(const std::string& folder, std::vector<std::string>& list) {
  struct Entry {
    std::string name;
    bool directory;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(ql::common::pathFromUtf8(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A link is listed as the entry it is, never followed into a folder.
    std::error_code typeEc;
    const bool directory = it->symlink_status(typeEc).type() == std::filesystem::file_type::directory;
    entries.push_back({ql::common::pathToUtf8(it->path().filename()), directory});
  }
  // Covers a folder that cannot be opened and one that fails midway. Entries read so far are
  // dropped, while paths already in the list stay and the caller goes on.
  if (ec) {
    OBJSTORE_LOG_ERR("cannot list the folder [%s]: %s", folder.c_str(), ec.message().c_str());
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return listedBefore(a.name, b.name); });
  const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
  for (const Entry& e : entries) {
    if (e.directory)
      getFileNames(prefix + e.name, list);
    else
      list.push_back(prefix + e.name);
  }
}

// The object addresses gathered for one pairing key; a field stays empty until a file of its kind
// has been uploaded.
struct PairAddresses {
  std::string logUrl;
  std::string dumpUrl;
};

}  // namespace

// For "L0815.log", 9 characters, the key is the 4 from position 1: "0815". The length check also
// keeps size() - 5 from wrapping around, and on false the caller's key is left as it was.
bool pairingKey(const std::string& fileName, std::string& key) {
  if (fileName.size() <= 5) return false;
  key = fileName.substr(1, fileName.size() - 5);
  return true;
}

}  // namespace faultcourier

// The path is relative to the process's current folder, and the line has to bring its own newline.
// A failure cannot be logged from here, because this function is itself the log callback.
void appendCrashLog(const std::string& line) {
  std::FILE* f = std::fopen("./Crash_cos.log", "a");
  if (f == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

void getFileNames(std::string folder, std::vector<std::string>& list) {
  OBJSTORE_LOG_ERR("path--------%s", folder.c_str());
  faultcourier::listFolder(folder, list);
}

std::string cosUploadFile(objstore::StorageClient& client, std::string localPath, std::string version,
                          std::string fileName) {
  OBJSTORE_LOG_INFO("filepath:--------%s", localPath.c_str());
  std::string kind;
  // The text may stand anywhere in the name and ".log" is tested first, so "ab.dmp.log" is stored
  // as a log.
  if (fileName.find(".log") != std::string::npos)
    kind = "logfile/";
  else if (fileName.find(".dmp") != std::string::npos || fileName.find(".DMP") != std::string::npos)
    kind = "dmpfile/";
  if (kind.empty()) {
    OBJSTORE_LOG_ERR("filename ---------------[%s] ", fileName.c_str());
    return {};
  }
  const std::string bucket = ql::common::productSetting(ql::common::settings::kCrashStorageBucket);
  // Takes the file name alone, so a subfolder leaves no trace in the object key.
  const std::string key = "scanner/QLXOrvikModelCrash_Formal/" + kind + version + "/" + fileName;
  objstore::PutObjectByFileReq req(bucket, key, localPath);
  OBJSTORE_LOG_INFO("-------------------bucket_name---------------------------:[%s]", bucket.c_str());
  OBJSTORE_LOG_INFO("-------------------object_name---------------------------:[%s]", key.c_str());
  OBJSTORE_LOG_INFO("-------------------filename---------------------------:[%s]", fileName.c_str());
  OBJSTORE_LOG_INFO("-------------------filepath---------------------------:[%s]", localPath.c_str());
  objstore::PutObjectByFileResp resp;
  const objstore::StorageResult result = client.PutObject(req, &resp);
  if (result.IsSucc()) {
    const std::string url = client.GetObjectUrl(bucket, key);
    OBJSTORE_LOG_INFO("CosReturnUrl-:[%s]", url.c_str());
    return url;
  }
  // The store's answer is logged and the empty result makes the caller skip this file; nothing is
  // thrown or retried here.
  OBJSTORE_LOG_ERR("HttpStatus--------%d", result.GetHttpStatus());
  OBJSTORE_LOG_ERR("ErrorCode--------%s", result.GetErrorCode().c_str());
  OBJSTORE_LOG_ERR("ErrorMsg--------%s", result.GetErrorMsg().c_str());
  OBJSTORE_LOG_ERR("ResourceAddr--------%s", result.GetResourceAddr().c_str());
  OBJSTORE_LOG_ERR("XCosRequestId--------%s", result.GetRequestId().c_str());
  OBJSTORE_LOG_ERR("XCosTraceId--------%s", result.GetTraceId().c_str());
  return {};
}

void sendFilesToCos(std::string folder, std::string secretId, std::string secretKey, std::string token,
                    std::string crashTime, std::string macId, std::string area, std::string version) {
  // 1. The upload client: the account and region are settings of the
  // program, the credentials those of the run.
  std::uint64_t appId = 0;
  const std::string appIdText = ql::common::productSetting(ql::common::settings::kCrashStorageAppId);
  try {
    // An empty setting leaves the id at 0, and so does text that std::stoull rejects, since the
    // assignment is then never reached.
    if (!appIdText.empty()) appId = std::stoull(appIdText);
  } catch (const std::exception&) {
    OBJSTORE_LOG_ERR("crash_storage_app_id is not a number: [%s]", appIdText.c_str());
  }
  objstore::CosConfig config(appId, secretId, secretKey,
                             ql::common::productSetting(ql::common::settings::kCrashStorageRegion));
  config.SetTmpToken(token);
  // Has to be set before the listing, or the listing's lines would not reach the log file.
  objstore::SetLogCallback(appendCrashLog);
  objstore::StorageClient client(config);

  // 2. The listing, fixed from here on.
  std::vector<std::string> paths;
  getFileNames(folder, paths);
  OBJSTORE_LOG_INFO("---------------------fileNum-----------------:[%d]", static_cast<int>(paths.size()));

  std::vector<std::string> pending;                              // pairing keys of uploaded files, in order
  std::vector<std::string> reported;                             // keys for which a record was attempted, in order
  std::map<std::string, faultcourier::PairAddresses> addresses;  // each key's latest log and dump
  std::set<std::string> uploaded;                                // paths uploaded in this run

  // 3. Each listed path in order.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    OBJSTORE_LOG_INFO("FIle-[%d]-FilePath-[%s]", static_cast<int>(i), path.c_str());
    const std::size_t slash = path.rfind('/');
    const int pos = slash == std::string::npos ? -1 : static_cast<int>(slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    OBJSTORE_LOG_INFO("pos1[%d]", pos);
    OBJSTORE_LOG_INFO("fileName[%s]", name.c_str());

    const std::string url = cosUploadFile(client, path, version, name);
    // The path stays out of uploaded, which is what keeps the sweep from deleting a file that has
    // no stored copy.
    if (url.empty()) continue;
    uploaded.insert(path);
    OBJSTORE_LOG_ERR("fileUrl :[%s] ", url.c_str());
    OBJSTORE_LOG_INFO("-------------------------------------cos return OK! now check file process ");

    std::string key;
    const bool hasKey = faultcourier::pairingKey(name, key);
    const bool isLog = name.find(".log") != std::string::npos;
    // Narrower than cosUploadFile, which also accepts ".DMP": such a file is stored but ends in
    // the branch below, without a pair.
    const bool isDump = !isLog && name.find(".dmp") != std::string::npos;
    if (!isLog && !isDump) {
      OBJSTORE_LOG_ERR("send file to cos success , but check files,this file name error!----name :[%s] ", name.c_str());
      continue;
    }
    if (!hasKey) {
      // Such a key would be empty and match every name in the sweep.
      OBJSTORE_LOG_INFO("fileName[%s] is too short for a pairing key: uploaded, never paired or removed", name.c_str());
      continue;
    }
    if (isLog)
      addresses[key].logUrl = url;
    else
      addresses[key].dumpUrl = url;

    // With X1.dmp and X1.log, the dump puts key "1" into pending and the loop moves on; the log
    // then finds it there and goes on to the record. Keys are not taken out of pending again.
    if (std::find(pending.begin(), pending.end(), key) == pending.end()) {
      pending.push_back(key);
      OBJSTORE_LOG_INFO(" mvector.push_back(fileName);[%s]", key.c_str());
      continue;
    }
    reported.push_back(key);
    const faultcourier::PairAddresses& pair = addresses[key];
    OBJSTORE_LOG_INFO("FileName:[%s]  begin send qlServer!", key.c_str());
    OBJSTORE_LOG_INFO("logUrl ----------[%s]", pair.logUrl.c_str());
    OBJSTORE_LOG_INFO("dumpUrl ----------[%s]", pair.dumpUrl.c_str());
    // The result decides only whether the success line is logged. The key is already in reported,
    // so the sweep follows a failed record too.
    if (sendPostToServer(crashTime, area, macId, version, pair.logUrl, pair.dumpUrl))
      OBJSTORE_LOG_INFO("FileName:[%s] send qlServer success! now remove file !", key.c_str());

    // The sweep: only files uploaded in this run whose own key is a reported
    // key, so that a file never uploaded (or one of another key that merely
    // contains this one) is not lost.
    OBJSTORE_LOG_INFO("mvector size : [%d]", static_cast<int>(reported.size()));
    // Goes through the whole listing with all keys reported so far, so a file that could not be
    // removed after its own pair is tried again after later ones.
    for (const std::string& p : paths) {
      if (uploaded.count(p) == 0) continue;
      const std::size_t s = p.rfind('/');
      std::string ownKey;
      if (!faultcourier::pairingKey(s == std::string::npos ? p : p.substr(s + 1), ownKey)) continue;
      for (const std::string& k : reported) {
        if (ownKey != k) continue;
        // Matters for a name such as "Y3.DMP": its key is "3", but the path does not contain
        // "3.dmp", so it is kept even when key 3 is reported.
        if (p.find(k + ".dmp") == std::string::npos && p.find(k + ".log") == std::string::npos) continue;
        std::error_code ec;
        // The error code form does not throw. A file that is already gone gives false without an
        // error and is logged as a failed removal.
        const bool removed = std::filesystem::remove(ql::common::pathFromUtf8(p), ec) && !ec;
        if (removed)
          OBJSTORE_LOG_INFO("sendData to cos  success, remove file ok!------AllFileName:[%s]-----successFileName:[%s]",
                            p.c_str(), k.c_str());
        else
          OBJSTORE_LOG_INFO(
              "sendData to cos  success, but remove file error!------AllFileName:[%s]-----successFileName:[%s]",
              p.c_str(), k.c_str());
      }
    }
  }
}
