// The plug-in as the host loads it: metadata, interfaces, its one action and
// what the action does with the selection.
#include "SVFTestSupport.h"

#include "vkProgressDialog.h"
#include "vkStdPluginInterface.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/MeshBuilder.h"
#include "vkhost_testkit/vkSimpleCommandLine.h"
#include "vkhost_testkit/vkSimpleMainApp.h"

#include "ql_test/Screenshot.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace {

using vkhost_testkit::vkSimpleMainApp;

// The built library is found through the environment, so the tests load the real plug-in file
// instead of linking its class.
QString pluginFile() { return qEnvironmentVariable("QLX_BIN_DIR") + QStringLiteral("/plugins/libQLX_SVF_Plugin.so"); }

// The application has to exist before the plug-in is loaded. The static loader hands every test
// the same instance, so state set on it, such as the host interface, outlives a test.
QObject* pluginObject() {
  svf_test::application();
  static QPluginLoader loader(pluginFile());
  QObject* plugin = loader.instance();
  EXPECT_TRUE(plugin) << loader.errorString().toStdString();
  return plugin;
}

// Null when the object does not offer the interface, which is why the tests assert the result
// before using it.
vkStdPluginInterface* plugin() { return qobject_cast<vkStdPluginInterface*>(pluginObject()); }

// A scene cloud kind that is not the host's point cloud.
class OtherCloud : public vkGenericPointCloud {
 public:
  using vkGenericPointCloud::vkGenericPointCloud;
  unsigned size() const override { return 3; }
  VKCoreLib::BoundingBoxTpl<float> getBoundingBox() const override { return {}; }
  // Counts its calls, so that a test can tell whether a computation ever touched this cloud.
  bool enableScalarField() override {
    ++enableCalls;
    return true;
  }
  bool isScalarFieldEnabled() const override { return true; }
  void setPointScalarValue(unsigned, float) override {}
  float getPointScalarValue(unsigned) const override { return 0.0f; }
  const CCVector3* getPoint(unsigned index) const override { return index < 3 ? &m_p : nullptr; }
  int enableCalls = 0;

 private:
  CCVector3 m_p;
};

TEST(SvfPluginLoading, MetadataAndInterfaces) {
  // An assertion, because without the variable the path is wrong and every later check would fail
  // with a misleading message.
  ASSERT_FALSE(qEnvironmentVariable("QLX_BIN_DIR").isEmpty()) << "QLX_BIN_DIR is not set (run through CTest)";
  // A loader of its own: metaData() reads the embedded JSON without creating the plug-in object.
  QPluginLoader loader(pluginFile());
  const QJsonObject meta = loader.metaData();
  EXPECT_EQ(meta.value("IID").toString(), "vkcorp.veldmark.plugin.qSVF");
  EXPECT_EQ(meta.value("className").toString(), "qSVF");
  const QJsonObject data = meta.value("MetaData").toObject();
  EXPECT_EQ(data.value("type").toString(), "Standard");
  EXPECT_TRUE(data.value("core").toBool());
  EXPECT_EQ(data.value("name").toString(), "SVF / ShadeOcc");
  EXPECT_EQ(data.value("description").toString(), "Ambient Occlusion for mesh or point cloud.");
  EXPECT_EQ(data.value("icon").toString(), ":/VK/plugin/qSVF/images/SVFIcon.png");
  const QJsonArray references = data.value("references").toArray();
  ASSERT_EQ(references.size(), 1);
  EXPECT_EQ(references.at(0).toObject().value("text").toString(), "Documentation");
  EXPECT_FALSE(data.value("authors").toArray().isEmpty());
  EXPECT_FALSE(data.value("maintainers").toArray().isEmpty());

  QObject* object = pluginObject();
  ASSERT_TRUE(object);
  // The interface is a second base class, so its address may differ from the object's. Both
  // interface ids must lead to this same part, while the class name leads to the object itself.
  void* part = object->qt_metacast("vkStdPluginInterface");
  ASSERT_TRUE(part);
  EXPECT_EQ(object->qt_metacast("vkcorp.veldmark.vkStdPluginInterface/1.5"), part);
  EXPECT_EQ(object->qt_metacast("vkcorp.veldmark.vkPluginInterface/3.2"), part);
  EXPECT_EQ(object->qt_metacast("qSVF"), object);
  // An interface the plug-in does not implement must give null.
  EXPECT_FALSE(object->qt_metacast("vkcorp.veldmark.vkGLFilterPluginInterface/1.4"));
  vkStdPluginInterface* std = plugin();
  ASSERT_TRUE(std);
  EXPECT_EQ(std->pluginKind(), 1);
  EXPECT_EQ(std->displayName(), "SVF / ShadeOcc");
  EXPECT_FALSE(std->iconOf().isNull());

  vkhost_testkit::vkSimpleCommandLine cmd;
  // Registers into an empty command line, so the command found there can only come from the
  // plug-in.
  std->registerCommandLine(&cmd);
  const auto command = cmd.command("SVF");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->m_name, "SVF");
  EXPECT_EQ(command->m_keyword, "SVF");
}

// Comparing the lists compares pointers: a second call must return the same action, not an equal
// one. The parent check covers who deletes it.
TEST(SvfPluginAction, MadeOnceWithTheMetadataTexts) {
  vkStdPluginInterface* std = plugin();
  ASSERT_TRUE(std);
  const QList<QAction*> first = std->actionList();
  const QList<QAction*> second = std->actionList();
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[0]->text(), "SVF / ShadeOcc");
  EXPECT_EQ(first[0]->toolTip(), "Ambient Occlusion for mesh or point cloud.");
  EXPECT_EQ(first[0]->parent(), pluginObject());
  EXPECT_FALSE(first[0]->icon().isNull());
}

TEST(SvfPluginAction, SelectionEnablesItForCloudsAndMeshesOnly) {
  vkStdPluginInterface* std = plugin();
  ASSERT_TRUE(std);
  QAction* action = std->actionList().value(0);
  ASSERT_TRUE(action);
  auto cloud = vkhost_testkit::CloudBuilder("c").point(0, 0, 0).build();
  auto mesh = vkhost_testkit::makeIcosphere(0);
  // A plain object, neither cloud nor mesh, which disables the action even beside a valid cloud.
  vkHObject polyline("polyline");
  struct Case {
    const char* name;
    vkHObject::Container selection;
    bool enabled;
  };
  const Case cases[] = {
      {"cloud and polyline", {cloud.get(), &polyline}, false},
      {"cloud and mesh", {cloud.get(), mesh.get()}, true},
      {"empty", {}, false},
      {"mesh", {mesh.get()}, true},
      {"null entry", {cloud.get(), nullptr}, false},
  };
  for (const Case& c : cases) {
    // Set to the opposite first, so that a call that changes nothing cannot pass.
    action->setEnabled(!c.enabled);
    std->selectionChanged(c.selection);
    EXPECT_EQ(action->isEnabled(), c.enabled) << c.name;
  }
}

// Runs the action on a mixed selection of one usable cloud, one mesh over a foreign cloud kind and
// one polyline. Only the cloud may be computed, and the host must get one redraw and one refresh.
TEST(SvfPluginAction, ComputesTheSelectionAndAsksForTwoRefreshes) {
  vkStdPluginInterface* std = plugin();
  ASSERT_TRUE(std);
  vkhost_testkit::CloudBuilder builder("lit cloud");
  // A 20 x 20 grid with uneven heights from 0 to 4, so that points can hide one another; i = 23
  // lies at (3, 1, 1).
  for (int i = 0; i < 400; ++i)
    builder.point(static_cast<float>(i % 20), static_cast<float>(i / 20), static_cast<float>((i * 7) % 5));
  std::unique_ptr<vkPointCloud> built = builder.build();
  // The points are copied into a cloud type with normals, because the warning expected below
  // appears only when the entity has normals and shows them.
  svf_test::CloudWithNormals cloud("lit cloud");
  for (unsigned i = 0; i < built->size(); ++i)
    cloud.addPoint(*built->getPoint(i));
  cloud.showNormals(true);
  OtherCloud other("other");
  vkMesh foreignMesh(&other, "foreign vertices");
  vkHObject polyline("polyline");

  vkSimpleMainApp app;
  app.setSelection({&cloud, &foreignMesh, &polyline});
  std->setHostInterface(&app);
  // The progress dialog is grabbed while it runs, once its bar has moved.
  QImage shot;
  // The dialog is a local variable of the action's handler, out of the test's reach. A filter on
  // the application sees its Show event and connects to its progress bars from there.
  struct Filter : QObject {
    QImage* shot;
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* dialog = qobject_cast<vkProgressDialog*>(watched);
      if (dialog && event->type() == QEvent::Show)
        for (QProgressBar* bar : dialog->findChildren<QProgressBar*>())
          QObject::connect(bar, &QProgressBar::valueChanged, dialog, [dialog, s = shot](int value) {
            // Only the first value from 20 upwards is grabbed; later ones find the image already
            // filled.
            if (value >= 20 && s->isNull())
              *s = dialog->grab().toImage();
          });
      // Events are only watched and go on to their receivers.
      return false;
    }
  } filter;
  filter.shot = &shot;
  svf_test::application().installEventFilter(&filter);
  // Runs to the end before returning, so the results can be checked straight afterwards.
  std->actionList().value(0)->trigger();
  // The filter and the app are local, whereas the application and the plug-in object live on; both
  // links are cut before the checks.
  svf_test::application().removeEventFilter(&filter);
  std->setHostInterface(nullptr);

  EXPECT_GE(cloud.getScalarFieldIndexByName("Illuminance (SVF)"), 0);
  EXPECT_EQ(other.enableCalls, 0) << "a mesh over another cloud kind is no candidate";
  EXPECT_EQ(foreignMesh.getChildrenNumber(), 0u);
  EXPECT_TRUE(app.consoleContains("Entity 'lit cloud' normals have been automatically disabled",
                                  vkMainAppInterface::WRN_CONSOLE_MESSAGE));
  // The mesh and the polyline are filtered out before Process, which would otherwise report them
  // as invalid.
  EXPECT_FALSE(app.consoleContains("Invalid object type", vkMainAppInterface::ERR_CONSOLE_MESSAGE));
  EXPECT_EQ(app.redrawCount(), 1);
  EXPECT_EQ(app.refreshCount(), 1);
  EXPECT_FALSE(app.lastRefreshOnly2D());
  // Fails as well when the bar never reached 20, since no image is taken then.
  ASSERT_FALSE(shot.isNull()) << "the progress dialog was not seen running";
  ql_test::saveScreenshot(shot, "progress");
}

}  // namespace
