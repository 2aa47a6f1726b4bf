/*
 * Decides whether a folder may serve as a work folder. It refuses an empty path, a root, the HOME
 * folder itself and any folder that equals or contains a protected path.
 */
#include "common/SafeWorkFolder.h"

#include <cstdlib>

namespace ql::common {
namespace fs = std::filesystem;

namespace {

fs::path normalisedWorkPath(const fs::path& p) { return fs::weakly_canonical(fs::absolute(p)).lexically_normal(); }

// True when `inner` is `outer` or lies below it (component-wise).
bool isWithinFolder(const fs::path& inner, const fs::path& outer) {
  // Comparing components rather than characters keeps "/a/bc" from counting as below "/a/b".
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty())  // trailing separator
      continue;
    if (i == inner.end() || *i != *o)
      return false;
  }
  return true;
}

}  // namespace

bool isSafeWorkFolder(const fs::path& folder, const std::vector<fs::path>& protectedPaths) {
  if (folder.empty())
    return false;
  const fs::path work = normalisedWorkPath(folder);
  if (work == work.root_path() || work.relative_path().empty())
    return false;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    if (work == normalisedWorkPath(home))
      return false;
  }
  for (const fs::path& guarded : protectedPaths) {
    // The work folder is the outer one here: guarding /data/in refuses /data but allows
    // /data/in/tmp.
    if (!guarded.empty() && isWithinFolder(normalisedWorkPath(guarded), work))
      return false;
  }
  return true;
}

}  // namespace ql::common
