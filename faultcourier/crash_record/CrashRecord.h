#pragma once
// The crash record of one uploaded log/dump pair, posted to the crash-record
// service at the web-service base address that the address library answers.
#include <string>

// Asks the address library (loaded from the program folder for this call
// only) for the web-service base address. flags is handed to it (the
// uploader sets it to 0). False when the library or its export is missing or
// it answers no address.
bool requestServerBaseUrl(std::string& baseUrl, int* flags);

// Posts {"area","crashTime","dumpUrl","logUrl","macId","version"} (compact,
// members sorted) to base + "/scanner/crash/insert". True only for status 200
// with "code:0" in the body. Never throws.
bool sendPostToServer(std::string crashTime, std::string area, std::string macId, std::string version,
                      std::string logUrl, std::string dumpUrl);

namespace faultcourier {

// The folder that requestServerBaseUrl loads the address library from;
// empty (the default) means the folder of the running program.
void setAddressLibraryFolderForTests(const std::string& folder);

// The crash time as a number: leading blanks skipped, then an optional sign
// and the longest decimal prefix. False when there is no finite number.
bool parseCrashTime(const std::string& text, double& value);

// The record's JSON text: compact, members in name order.
std::string crashRecordJson(double crashTime, const std::string& area, const std::string& macId,
                            const std::string& version, const std::string& logUrl, const std::string& dumpUrl);

}  // namespace faultcourier
