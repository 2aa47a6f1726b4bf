#pragma once
// The self-updater's start-up and run: application settings, fonts,
// translation, the window and the version check, then the event loop.
#include <functional>

class MainWindow;
class QTranslator;

namespace patchpilot {

// Registers "*.ttf" and "*.otf" of <application folder>/share/fonts/ in the
// folder's order; the first family of the first registered file (none when
// its registration fails) becomes the application font, at the default size
// and weight, not italic.
void loadApplicationFonts();

// Loads <application folder>/translations/<product folder>_<lang>.qm, lang
// from <product data folder>/config/language.ini ("Translation/Language"),
// and installs the translator when it loads; returns it (owned by the
// application object) or null.
QTranslator* installTranslation();

// Reads <application folder>/share/version/versionConfig.ini (group
// "OrvikModelStart") and sends the version query of the window.
void startVersionCheck(MainWindow* window);

// The program: runs until the run ends through the exit function (status
// 1). afterAppCreated (tests) runs right after the application object exists.
int patchpilotMain(int argc, char** argv, const std::function<void()>& afterAppCreated = {});

}  // namespace patchpilot
