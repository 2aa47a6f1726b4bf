// The plug-in as the host loads it: its metadata block, its entry points,
// the interfaces it casts to and the filter it hands out.
#include "EdlTestSupport.h"
#include "vkGLPluginInterface.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace {

// With QLX_BIN_DIR unset, binDir() is empty and this turns into a path under the root directory,
// which is why the first test asserts on binDir() before using it.
QString pluginFile() { return edl_test::binDir() + QStringLiteral("/plugins/libQLX_EDL_Plugin.so"); }

TEST(EdlPluginLoading, MetadataBlockNamesThePlugin) {
  ASSERT_FALSE(edl_test::binDir().isEmpty()) << "QLX_BIN_DIR is not set (run through CTest)";
  QPluginLoader loader(pluginFile());
  // metaData() reads the block without creating the plug-in object, so this test needs no working
  // instance.
  const QJsonObject meta = loader.metaData();
  EXPECT_EQ(meta.value("IID").toString(), "vkcorp.veldmark.plugin.qEyeDome");
  EXPECT_EQ(meta.value("className").toString(), "qEyeDome");
  // Qt puts IID and className at the top level; the plug-in's own JSON sits one level down under
  // "MetaData".
  const QJsonObject data = meta.value("MetaData").toObject();
  EXPECT_EQ(data.value("type").toString(), "GL");
  EXPECT_TRUE(data.value("core").toBool());
  EXPECT_EQ(data.value("name").toString(), "EDL Shader");
  EXPECT_EQ(data.value("description").toString(), "Eye-dome Lighting OpenGL shader.");
  EXPECT_EQ(data.value("icon").toString(), ":/VK/plugin/qEyeDome/images/vk_edl.png");
  // at(0) on an empty array gives an undefined value that converts to an empty string, so missing
  // references fail the comparison instead of crashing the test.
  EXPECT_EQ(data.value("references").toArray().at(0).toObject().value("text").toString(), "Documentation");
  EXPECT_FALSE(data.value("authors").toArray().isEmpty());
  EXPECT_FALSE(data.value("maintainers").toArray().isEmpty());
}

TEST(EdlPluginLoading, ExportsTheTwoEntryPoints) {
  QProcess nm;
  nm.start("nm", {"-D", "--defined-only", pluginFile()});
  // A missing nm also ends here, since waitForFinished returns false for a process that did not
  // start.
  ASSERT_TRUE(nm.waitForFinished(60000));
  const QString symbols = QString::fromUtf8(nm.readAllStandardOutput());
  // The leading space and the trailing newline pin the whole symbol name; a longer name that only
  // begins or ends this way does not match.
  EXPECT_TRUE(symbols.contains(" qt_plugin_instance\n")) << symbols.toStdString();
  EXPECT_TRUE(symbols.contains(" qt_plugin_query_metadata\n"));
}

TEST(EdlPluginLoading, OneInstanceCastsByItsThreeNames) {
  QPluginLoader loader(pluginFile());
  QObject* plugin = loader.instance();
  ASSERT_TRUE(plugin) << loader.errorString().toStdString();
  EXPECT_EQ(loader.instance(), plugin);
  EXPECT_EQ(plugin->metaObject()->className(), QString("qEyeDome"));
  // qt_metacast returns a bare void*, so no compiler check covers the address; the names of the
  // interface and its bases must all lead to the same one.
  void* part = plugin->qt_metacast("vkGLPluginInterface");
  ASSERT_TRUE(part);
  EXPECT_EQ(plugin->qt_metacast("vkcorp.veldmark.vkGLFilterPluginInterface/1.4"), part);
  EXPECT_EQ(plugin->qt_metacast("vkcorp.veldmark.vkPluginInterface/3.2"), part);
  EXPECT_EQ(plugin->qt_metacast("qEyeDome"), plugin);
  // An interface that the plug-in does not implement has to give null, which is how a host tells
  // plug-in kinds apart.
  EXPECT_FALSE(plugin->qt_metacast("vkcorp.veldmark.vkStdPluginInterface/1.5"));

  auto* gl = qobject_cast<vkGLPluginInterface*>(plugin);
  ASSERT_TRUE(gl);
  EXPECT_EQ(gl->pluginKind(), 2);
  EXPECT_EQ(gl->displayName(), loader.metaData().value("MetaData").toObject().value("name").toString());
  EXPECT_EQ(gl->descriptionText(), "Eye-dome Lighting OpenGL shader.");
  EXPECT_TRUE(gl->isCore());
  EXPECT_EQ(gl->referenceList().value(0).text, "Documentation");
  // The plug-in's resources are there while it is loaded.
  EXPECT_TRUE(QFile::exists(":/VK/plugin/qEyeDome/info.json"));
  EXPECT_TRUE(QFile::exists(":/VK/plugin/qEyeDome/images/vk_edl.png"));
  // The test owns each filter it is handed. No OpenGL context is made here, so creating a filter
  // must work without one, and its texture is still 0.
  std::unique_ptr<vkGlFilter> filter(gl->createFilter());
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->getDescription(),
            "EyeDome Lighting (disable normals and increase points size for a better result!)");
  EXPECT_EQ(filter->getTexture(), 0u);
  std::unique_ptr<vkGlFilter> second(gl->createFilter());
  // The first filter is still alive at this point, so a different address proves a separate object
  // and not reused memory.
  EXPECT_NE(second.get(), filter.get());
}

}  // namespace
