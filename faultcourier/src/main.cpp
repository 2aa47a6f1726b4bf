// faultcourier: started by the host application after a crash. Uploads the
// crash folder's logs and dumps under the temporary credentials of its
// command line, sends one crash record per log/dump pair and deletes the
// pair's files; everything it does is logged to ./Crash_cos.log.
//
// Command line (0 is the program): 1 the storage kit's configuration file,
// 4 the software version, 6/7/8 the temporary secret id, secret key and
// security token, 11 the crash time, 12 the crash folder, 13 the machine
// identifier, and last "program_post_success". 2, 3, 5, 9 and 10 are only
// logged.
#include <cstdio>
#include <exception>
#include <string>

#include "objstore/CosConfig.h"
#include "objstore/Log.h"
#include "upload/CrashUpload.h"

int main(int argc, char** argv) {
  if (argc < 14 || std::string(argv[argc - 1]) != "program_post_success") {
    std::printf("error argc size is %d\n", argc);
    return 0;
  }
  try {
    objstore::CosConfig config(argv[1]);
    objstore::SetLogCallback(appendCrashLog);
    for (int i = 0; i < argc; ++i) {
      // The credentials are never written.
      if (i == 6 || i == 7 || i == 8) continue;
      OBJSTORE_LOG_INFO("argc[%d]----------[%s]", i, argv[i]);
    }
    sendFilesToCos(argv[12], argv[6], argv[7], argv[8], argv[11], argv[13], "china", argv[4]);
  } catch (const std::exception& e) {
    OBJSTORE_LOG_ERR("run ended by an error: %s", e.what());
  } catch (...) {
    OBJSTORE_LOG_ERR("run ended by an unknown error");
  }
  return 0;
}
