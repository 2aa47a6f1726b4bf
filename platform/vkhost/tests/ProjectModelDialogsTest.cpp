// What the dialogs use of the project model: the main window, the selection,
// the active note, the four request signals, the "defalutpath" property, and
// the test kit's recorder that restores the model afterwards.
#include "ProjectModel.h"
#include "ql_test/Screenshot.h"
#include "vkNote.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/ProjectModelRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSignalSpy>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

using KT::Model::ProjectModel;
using vkhost_testkit::ProjectModelRecorder;

// Qt finds dynamic properties by their exact name, and setting another spelling would quietly
// create a second property.
constexpr char kDefaultPath[] = "defalutpath";
// The value the note dialog passes with a new note: above 32 bits, so a
// signed or 32-bit path would show.
constexpr qulonglong kNoteTreeValue = 0x800000000010ULL;

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both are static
// like the application itself. The first call creates it, which has to happen before any widget is
// built; later calls return the same one.
QApplication& application() {
  static int argc = 1;
  static char name[] = "vkhost_tests";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// A model of its own, as a host embedding a second one would make it.
class FreshModel : public ProjectModel {};

TEST(ProjectModelDialogs, EveryMemberCarriesExactlyWhatWasGiven) {
  application();
  // The recorder is created before the model is changed, because it puts back the state it finds
  // at that moment.
  ProjectModelRecorder recorder;
  ProjectModel* model = ProjectModel::instance();
  QSignalSpy redrawAll(model, &ProjectModel::signalRedrawAllWindows);
  QSignalSpy redrawActive(model, &ProjectModel::signalRedrawActiveWindow);
  QSignalSpy addToTree(model, &ProjectModel::signalAddObjectToProjectTree);
  QSignalSpy renewal(model, &ProjectModel::signalRenewalDBTreeModel);
  // A spy that failed to connect would just count nothing, so the connections are checked before
  // any count is trusted.
  ASSERT_TRUE(redrawAll.isValid() && redrawActive.isValid() && addToTree.isValid() && renewal.isValid());

  QWidget window;
  vkPointCloud cloud("cloud");
  vkNote note("Note");
  model->setMainWindow(&window);
  model->setSelectedEntitys({&cloud, &note});
  model->setActivatedNote(&note);
  model->setProperty(kDefaultPath, QStringLiteral("/data/照片"));

  EXPECT_EQ(&window, model->getMainWindow());
  EXPECT_EQ(vkHObject::Container({&cloud, &note}), model->getSelectedEntitys());
  EXPECT_EQ(&note, model->getActivatedNote());
  EXPECT_EQ(QStringLiteral("/data/照片"), model->property(kDefaultPath).toString());

  emit model->signalRedrawAllWindows();
  // Emitted twice, unlike the other redraw signal, so that a mix-up between the two shows in the
  // counts.
  emit model->signalRedrawActiveWindow();
  emit model->signalRedrawActiveWindow();
  emit model->signalAddObjectToProjectTree(&note, kNoteTreeValue);
  emit model->signalAddObjectToProjectTree(&cloud, 257);
  emit model->signalRenewalDBTreeModel();

  EXPECT_EQ(1, redrawAll.count());
  EXPECT_EQ(2, redrawActive.count());
  EXPECT_EQ(1, renewal.count());
  ASSERT_EQ(2, addToTree.count());
  const struct {
    vkHObject* object;
    qulonglong value;
  } expected[] = {{&note, kNoteTreeValue}, {&cloud, 257}};
  for (int i = 0; i < 2; ++i) {
    const QList<QVariant> args = addToTree.at(i);
    ASSERT_EQ(2, args.size());
    EXPECT_EQ(expected[i].object, args.at(0).value<vkHObject*>());
    // The type is checked as well as the value, because toULongLong() would also convert a
    // narrower integer.
    EXPECT_EQ(QMetaType::ULongLong, args.at(1).userType());
    EXPECT_EQ(expected[i].value, args.at(1).toULongLong());
  }

  // The recorder listens to the same emissions as the spies and must arrive at the same counts,
  // values and order.
  EXPECT_EQ(1, recorder.redrawAllWindowsCount());
  EXPECT_EQ(2, recorder.redrawActiveWindowCount());
  EXPECT_EQ(1, recorder.renewalDBTreeModelCount());
  ASSERT_EQ(2u, recorder.treeAdditions().size());
  EXPECT_EQ(&note, recorder.treeAdditions()[0].object);
  EXPECT_EQ(kNoteTreeValue, recorder.treeAdditions()[0].value);
  EXPECT_EQ(&cloud, recorder.treeAdditions()[1].object);
  EXPECT_EQ(257u, recorder.treeAdditions()[1].value);
}

TEST(ProjectModelDialogs, MainWindowOwnsItsDialogsAndReadsNullOnceGone) {
  application();
  ProjectModelRecorder recorder;
  ProjectModel* model = ProjectModel::instance();
  // The model is shared by the whole process, so this also shows that no earlier test left its
  // window behind.
  EXPECT_EQ(nullptr, model->getMainWindow());

  auto* window = new QWidget;
  window->resize(200, 120);
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  // A known background colour, to be found again in the middle of the screenshot.
  palette.setColor(QPalette::Window, QColor(20, 90, 160));
  window->setPalette(palette);
  model->setMainWindow(window);

  // A QPointer turns null when its object is destroyed, so it can be read after the window has
  // been deleted.
  QPointer<QDialog> dialog = new QDialog(model->getMainWindow());
  dialog->resize(120, 60);
  window->show();
  dialog->show();
  // Lets Qt handle the pending show events before the visibility is checked and the picture is
  // taken.
  QApplication::processEvents();
  EXPECT_EQ(window, dialog->parentWidget());
  // A dialog stays a window of its own even with a parent. It is therefore not drawn into the
  // parent's picture, and the centre pixel below keeps the window's colour.
  EXPECT_TRUE(dialog->isWindow());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(window->findChildren<QDialog*>().contains(dialog.data()));

  const QImage shot = window->grab().toImage();
  ql_test::saveScreenshot(shot);
  EXPECT_EQ(QColor(20, 90, 160), shot.pixelColor(shot.width() / 2, shot.height() / 2));

  // Qt deletes the children with their parent, so the dialog goes too. The model is not told about
  // it and must still read null instead of a stale pointer.
  delete window;
  EXPECT_TRUE(dialog.isNull());
  EXPECT_EQ(nullptr, model->getMainWindow());
}

TEST(ProjectModelDialogs, SelectionReadsInTheOrderSet) {
  ProjectModelRecorder recorder;
  ProjectModel* model = ProjectModel::instance();
  EXPECT_TRUE(model->getSelectedEntitys().empty());
  vkHObject a("a"), b("b"), c("c");
  // The first selection is in neither name nor address order, so sorting would show. Each set
  // replaces the one before, and the empty list clears it.
  const vkHObject::Container cases[] = {{&c, &a, &b}, {&b}, {}, {&a, &b, &c}};
  for (const vkHObject::Container& selection : cases) {
    model->setSelectedEntitys(selection);
    EXPECT_EQ(selection, model->getSelectedEntitys());
  }
}

TEST(ProjectModelDialogs, DefaultPathLivesOnItsInstanceAndTheRecorderPutsItBack) {
  application();
  // A second model next to the shared instance shows that the property belongs to one object and
  // is not common to all models.
  FreshModel fresh;
  EXPECT_FALSE(fresh.property(kDefaultPath).isValid());
  EXPECT_EQ(QString(), fresh.property(kDefaultPath).toString());

  ProjectModel* model = ProjectModel::instance();
  // Set before the recorder exists, so this is the value it has to bring back.
  model->setProperty(kDefaultPath, QStringLiteral("/before"));
  // These three outlive the inner block. The null and empty results after it therefore come from
  // the recorder and not from the objects being destroyed.
  vkNote note;
  vkHObject selected;
  QWidget window;
  {
    ProjectModelRecorder recorder;
    model->setProperty(kDefaultPath, QStringLiteral("/pictures/site"));
    EXPECT_EQ(QStringLiteral("/pictures/site"), model->property(kDefaultPath).toString());
    EXPECT_FALSE(fresh.property(kDefaultPath).isValid());
    model->setMainWindow(&window);
    model->setSelectedEntitys({&selected});
    model->setActivatedNote(&note);
  }
  EXPECT_EQ(QStringLiteral("/before"), model->property(kDefaultPath).toString());
  EXPECT_EQ(nullptr, model->getMainWindow());
  EXPECT_TRUE(model->getSelectedEntitys().empty());
  EXPECT_EQ(nullptr, model->getActivatedNote());

  // Nothing set before: the property is gone again afterwards.
  model->reset();
  {
    // The property is unset when this recorder starts, so restoring means removing it again, not
    // leaving an empty string behind.
    ProjectModelRecorder recorder;
    model->setProperty(kDefaultPath, QStringLiteral("/x"));
  }
  EXPECT_FALSE(model->property(kDefaultPath).isValid());
}

TEST(ProjectModelDialogs, RecorderStopsCountingWhenItEnds) {
  ProjectModel* model = ProjectModel::instance();
  vkNote note;
  {
    ProjectModelRecorder recorder;
    emit model->signalRenewalDBTreeModel();
    EXPECT_EQ(1, recorder.renewalDBTreeModelCount());
  }
  // Created after the first one has ended. It starts from zero, so the renewal emitted earlier is
  // not in its counts.
  ProjectModelRecorder later;
  // The first recorder is gone: emitting must not reach it.
  emit model->signalAddObjectToProjectTree(&note, kNoteTreeValue);
  emit model->signalRedrawAllWindows();
  EXPECT_EQ(1u, later.treeAdditions().size());
  EXPECT_EQ(1, later.redrawAllWindowsCount());
  EXPECT_EQ(0, later.renewalDBTreeModelCount());
}

TEST(ProjectModelDialogs, ResetForgetsTheHostState) {
  application();
  ProjectModelRecorder recorder;
  ProjectModel* model = ProjectModel::instance();
  QWidget window;
  vkNote note;
  model->setMainWindow(&window);
  model->setSelectedEntitys({&note});
  model->setActivatedNote(&note);
  model->setProperty(kDefaultPath, QStringLiteral("/p"));
  // The window and the note are still alive here, so the null results below are the work of
  // reset().
  model->reset();
  EXPECT_EQ(nullptr, model->getMainWindow());
  EXPECT_TRUE(model->getSelectedEntitys().empty());
  EXPECT_EQ(nullptr, model->getActivatedNote());
  // The property is removed rather than blanked: an empty string would still be a valid variant.
  EXPECT_FALSE(model->property(kDefaultPath).isValid());
}

}  // namespace
