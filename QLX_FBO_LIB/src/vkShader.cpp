/*
 * Turns a folder and a base name into two file names, compiles the vertex and then the fragment
 * stage, and links. The first failure ends the work with a text in error, and stages added before
 * it stay in the program until the caller removes them.
 */
#include "QLX_FBO_LIB/vkShader.h"

#include <QFile>

vkShader::vkShader(QObject* parent) : QOpenGLShaderProgram(parent) {}

bool vkShader::fromFile(const QString& basePath, const QString& baseName, QString& error) {
  if (basePath.isEmpty() || baseName.isEmpty()) {
    error = QStringLiteral("Missing input argument for vkShader::fromFile");
    return false;
  }
  // The base name may hold a folder: "Bilateral/bilateral" under "/s" gives
  // "/s/Bilateral/bilateral.vert". Both markers are replaced in one pass, so a "%2" inside the
  // path is left alone.
  const QString vertexFile = QStringLiteral("%1/%2.vert").arg(basePath, baseName);
  const QString fragmentFile = QStringLiteral("%1/%2.frag").arg(basePath, baseName);
  return loadProgram(vertexFile, fragmentFile, error);
}

namespace {

// The toolkit gives no log for a file it cannot read; the caller gets a text
// all the same.
QString failureText(const QString& log, const QString& file) {
  if (!log.isEmpty())
    return log;
  if (!QFile::exists(file))
    return QStringLiteral("Shader file not found: %1").arg(file);
  return QStringLiteral("Shader file not loaded: %1").arg(file);
}

}  // namespace

bool vkShader::loadProgram(const QString& vertexFile, const QString& fragmentFile, QString& error) {
  if (!vertexFile.isEmpty() && !addShaderFromSourceFile(QOpenGLShader::Vertex, vertexFile)) {
    error = failureText(log(), vertexFile);
    return false;
  }
  if (!fragmentFile.isEmpty() && !addShaderFromSourceFile(QOpenGLShader::Fragment, fragmentFile)) {
    error = failureText(log(), fragmentFile);
    return false;
  }
  if (!link()) {
    error = log();
    // Ensures that a failed link gives a text even when the log is empty.
    if (error.isEmpty())
      error = QStringLiteral("Shader program not linked");
    return false;
  }
  return true;
}
