// The shape of the shared library: the Qt modules it links and the symbols
// it exports (read with binutils from the built file).
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// An unset variable reads as an empty string, which both tests refuse before they start a tool.
QString libraryFile() { return qEnvironmentVariable("QLX_FBO_LIB_FILE"); }

// Failures are recorded without stopping the caller, which then works on whatever output arrived,
// possibly none.
QStringList outputOf(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(LibraryShape, LinksQtCoreAndGuiOnly) {
  ASSERT_FALSE(libraryFile().isEmpty()) << "QLX_FBO_LIB_FILE is not set (run through CTest)";
  QSet<QString> qt;
  const QRegularExpression needed(R"(\(NEEDED\).*\[(.*)\])");
  for (const QString& line : outputOf("readelf", {"-d", libraryFile()})) {
    const QRegularExpressionMatch m = needed.match(line);
    // Other libraries are passed over. The comparison of whole sets below fails for a missing Qt
    // module as well as for an extra one.
    if (m.hasMatch() && m.captured(1).startsWith("libQt"))
      qt.insert(m.captured(1));
  }
  EXPECT_EQ(qt, (QSet<QString>{"libQt5Core.so.5", "libQt5Gui.so.5"}));
}

TEST(LibraryShape, ExportsOnlyTheFourClasses) {
  ASSERT_FALSE(libraryFile().isEmpty()) << "QLX_FBO_LIB_FILE is not set (run through CTest)";
  // The class name must be followed by "::" or the end: "vtable for vkShader" matches,
  // "vkShaderCache" does not.
  const QRegularExpression own(
      R"(^(vtable for |typeinfo for |typeinfo name for |non-virtual thunk to )?)"
      R"((vkFrameBufferObject|vkShader|vkGlFilter|vkBilateralFilter)(::|$))");
  int count = 0;
  QStringList foreign;
  // Taking everything from the third field on keeps the spaces inside demangled names.
  for (const QString& line : outputOf("nm", {"-D", "-C", "--defined-only", libraryFile()})) {
    // "<address> <type> <name>"
    const QString name = line.section(' ', 2);
    // The linker's own markers of the sections.
    static const QSet<QString> linkerMarkers = {"_init", "_fini", "__bss_start", "_edata", "_end"};
    if (linkerMarkers.contains(name))
      continue;
    ++count;
    if (!own.match(name).hasMatch())
      foreign << name;
  }
  EXPECT_TRUE(foreign.isEmpty()) << foreign.join("\n").toStdString();
  // Without output the list of foreign names is empty too, so this floor keeps an empty listing
  // from passing.
  EXPECT_GT(count, 20);
}

}  // namespace
