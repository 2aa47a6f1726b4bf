#pragma once
// Where the self-updater reads and writes: the application folder (its own
// program folder, which it updates) and the product data folder of the host
// program. The updater runs as root through sudo or pkexec, so the product
// data folder is the one of the desktop user behind it, and every folder or
// file it makes there is given to that user.
#include <QString>

namespace patchpilot {

// The folder of the running program, or the folder set for tests.
QString applicationFolder();
// An empty text restores the program's own folder.
void setApplicationFolderForTesting(const QString& folder);

// The product data folder (native separators, no trailing separator),
// created when missing. Run as root on behalf of a desktop user:
// <user's home>/.local/share/<product folder>; otherwise the rule of the
// host's default path in the user's application-data location.
QString productDataFolder();

// Creates the folder with its missing parents; each folder made is given to
// the desktop user when there is one. False when the folder does not exist
// afterwards.
bool makeFolderForUser(const QString& path);

// Gives a file that the updater wrote to the desktop user, when there is
// one; true when there is none or the change of owner succeeded.
bool giveFileToUser(const QString& path);

}  // namespace patchpilot
