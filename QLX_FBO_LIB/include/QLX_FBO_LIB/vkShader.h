#pragma once

#include "QLX_FBO_LIB_export.h"

#include <QOpenGLShaderProgram>
#include <QString>

// A shader program read from a vertex and a fragment file.
class QLX_FBO_LIB_EXPORT vkShader : public QOpenGLShaderProgram {
  Q_OBJECT

 public:
  explicit vkShader(QObject* parent = nullptr);

  // Loads "<basePath>/<baseName>.vert" and "<basePath>/<baseName>.frag".
  // Either argument empty: error = "Missing input argument for
  // vkShader::fromFile", false.
  virtual bool fromFile(const QString& basePath, const QString& baseName, QString& error);
  // Adds the stages of the non-empty names (vertex first) and links. The
  // first failure sets error to the compiler's or linker's log (or, for a
  // file that cannot be read, says so) and returns false.
  virtual bool loadProgram(const QString& vertexFile, const QString& fragmentFile, QString& error);
};
