#pragma once
// The registration tests' survey: a minute of an M2 walk through the rooms in
// its own frame, with RTK rows and a lever arm (about 0.4 s to generate), made
// by the build's qlx_survey into a temporary folder of its own.
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ql_test/RunCommand.h"

// The folder (the caller owns it), or null without QLX_BIN_DIR. *made tells
// whether the generator succeeded; its output is printed when it did not.
inline QTemporaryDir* makeRtkRoomsSurvey(bool* made) {
  *made = false;
  const char* bin = std::getenv("QLX_BIN_DIR");
  if (bin == nullptr) return nullptr;
  auto* dir = new QTemporaryDir();
  const ql_test::CommandResult result = ql_test::runCommand(
      {std::string(bin) + "/qlx_survey", "results", "--threads", "2", "--out", dir->path().toStdString(), "--name",
       "rooms", "--frame", "own", "--rtk", "--rtk-lever", "0.08,-0.05,0.3", "--span", "0:60", "--points", "100",
       "--seed", "3"});
  *made = result.exitCode == 0;
  if (!*made) std::fprintf(stderr, "%s\n%s\n", result.out.c_str(), result.err.c_str());
  return dir;
}
