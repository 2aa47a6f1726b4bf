// Shader programs read from files: argument checks, compiler errors and a
// good pair.
#include "FboTestSupport.h"
#include "QLX_FBO_LIB/vkShader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using vkhost_gltestkit::GLTestView;

const char* kVertex = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";
const char* kFragment = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n";
// The missing semicolon after vec4(1.0) is the syntax error under test.
const char* kBrokenFragment = "#version 120\nvoid main() { gl_FragColor = vec4(1.0) }\n";

// Creates the folder first, since opening a file for writing does not. The assertion leaves this
// helper alone: SetUp() carries on with its next call, though the test is already marked as
// failed.
void write(const QString& path, const char* text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

class ShaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    // Compiling shaders needs a current context, and the test bodies do not make one current
    // themselves.
    view.makeCurrent();
    ASSERT_TRUE(dir.isValid());
    write(dir.filePath("good/pass.vert"), kVertex);
    write(dir.filePath("good/pass.frag"), kFragment);
    write(dir.filePath("broken/pass.vert"), kVertex);
    write(dir.filePath("broken/pass.frag"), kBrokenFragment);
  }
  GLTestView view{8, 8};
  QTemporaryDir dir;
};

// Covers a missing folder, a missing name and both at once, with one text for all three. The empty
// shader list shows that no stage was added before the refusal.
TEST_F(ShaderTest, EmptyArgumentIsRefusedBeforeAnyFile) {
  struct Case {
    QString path;
    QString name;
  };
  const std::vector<Case> cases = {{QString(), "good/pass"}, {dir.path(), QString()}, {QString(), QString()}};
  for (const Case& c : cases) {
    vkShader shader;
    QString error;
    EXPECT_FALSE(shader.fromFile(c.path, c.name, error));
    EXPECT_EQ(error, "Missing input argument for vkShader::fromFile");
    EXPECT_TRUE(shader.shaders().isEmpty());
  }
}

TEST_F(ShaderTest, SyntaxErrorFailsWithTheCompilerLog) {
  vkShader shader;
  QString error;
  EXPECT_FALSE(shader.fromFile(dir.path(), "broken/pass", error));
  // The wording of a compiler log depends on the driver, so the test looks for the word "error" in
  // either case.
  EXPECT_TRUE(error.contains("error", Qt::CaseInsensitive)) << error.toStdString();
  EXPECT_FALSE(shader.isLinked());
}

TEST_F(ShaderTest, MissingFileFailsWithAText) {
  vkShader shader;
  QString error;
  EXPECT_FALSE(shader.fromFile(dir.path(), "absent/pass", error));
  EXPECT_TRUE(error.contains("absent/pass.vert")) << error.toStdString();
}

// fromFile() takes a folder and a base name and finds pass.vert and pass.frag itself, while
// loadProgram() takes the two paths and skips a stage whose path is empty.
TEST_F(ShaderTest, GoodPairLinksAndEmptyNamesSkipTheirStage) {
  vkShader shader;
  QString error;
  EXPECT_TRUE(shader.fromFile(dir.path(), "good/pass", error)) << error.toStdString();
  EXPECT_TRUE(shader.isLinked());
  EXPECT_EQ(shader.shaders().size(), 2);
  // The name comes out right only if the class has its own meta-object; otherwise a base class
  // would be named.
  EXPECT_EQ(QString(shader.metaObject()->className()), "vkShader");

  vkShader fragmentOnly;
  EXPECT_TRUE(fragmentOnly.loadProgram(QString(), dir.filePath("good/pass.frag"), error)) << error.toStdString();
  EXPECT_EQ(fragmentOnly.shaders().size(), 1);
}

}  // namespace
