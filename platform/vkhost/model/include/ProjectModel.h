#pragma once

#include "vkHObject.h"
#include "vkhost_model_export.h"

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <vector>

class QWidget;
class vkNote;
class vkPointCloud;

namespace KT {
namespace Model {

// The host's project model: one object per process, reached through
// instance(). The classifiers hand two runs to the host through its signals;
// a slot connected by the host (or by a test) runs the job and writes its
// results through the reference arguments.
//
// Connect these signals only with Qt::DirectConnection (or automatically from
// the emitting thread): the emitter reads what the slot wrote through the
// references as soon as emit returns. A queued connection would run the slot
// later on copies, or refer to variables that no longer exist.
//
// The settings maps keep the host's QMap<QVariant, QVariant>, whose ordering
// relies on QVariant::operator< (deprecated since Qt 5.15); the signature is
// the host's and stays.
//
// For the dialogs it holds the host's main window, the selected scene objects
// and the active note, and carries their requests to the host (redraws, a new
// object for the project tree). The host, or a test, fills that state through
// the setters; all of it is used on the GUI thread. The dialogs keep their
// last picture folder in the instance's dynamic property "defalutpath" (the
// host's spelling), which reads as an empty text until it is set.
class VKHOST_MODEL_EXPORT ProjectModel : public QObject {
  Q_OBJECT

 public:
  // Made on the first call (once, also when several threads call at once);
  // needs no QCoreApplication. Never null, never destroyed before exit.
  static ProjectModel* instance();
  ~ProjectModel() override;

  // The host's main window, the parent of the dialogs' message boxes and
  // viewers. Held through a guarded pointer: null once the window is gone.
  virtual QWidget* getMainWindow() const;
  virtual void setMainWindow(QWidget* window);
  // The selected scene objects in selection order; none gives an empty list.
  // Not owned: the host clears the selection before it deletes one of them.
  virtual vkHObject::Container getSelectedEntitys() const;
  virtual void setSelectedEntitys(const vkHObject::Container& objects);
  // The note the host has activated, or null. Not owned, like the selection.
  virtual vkNote* getActivatedNote() const;
  virtual void setActivatedNote(vkNote* note);
  // Back to the state of a fresh instance: no main window, no selection, no
  // active note and no "defalutpath". Connections stay.
  virtual void reset();

 signals:
  // The cloth-simulation ground filter over `cloud` with `settings`: the
  // slot sets `status` (0 on success) and fills the ground and off-ground
  // point indices.
  void signalStartCSFAlg(vkPointCloud* cloud, int& status, QMap<QVariant, QVariant> settings,
                         std::vector<int>& groundIndices, std::vector<int>& offGroundIndices);
  // The CANUPO classification of `cloud` with the classifier file `path` and
  // `settings`: the slot writes the cloud's "Classification" field and sets
  // whether a refinement is wanted and whether the run succeeded.
  void signalStartCanupoAlg(const QString& path, QMap<QVariant, QVariant> settings, vkPointCloud* cloud,
                            const bool& flag, bool& refinementWanted, bool& succeeded);

  // Asks the host to repaint every 3-D view (after a drawing style changed).
  void signalRedrawAllWindows();
  // Asks the host to repaint the active view.
  void signalRedrawActiveWindow();
  // Asks the host to take `object` into its project tree. `value` is a bit
  // set describing the entry (the note dialog passes 0x800000000010), so it
  // travels unsigned and whole.
  void signalAddObjectToProjectTree(vkHObject* object, qulonglong value);
  // Asks the host to rebuild its tree model.
  void signalRenewalDBTreeModel();

 protected:
  explicit ProjectModel(QObject* parent = nullptr);

 private:
  QPointer<QWidget> m_mainWindow;
  vkHObject::Container m_selected;
  vkNote* m_activatedNote = nullptr;
};

}  // namespace Model
}  // namespace KT

// Scene objects travel in signals (and so in signal spies and queued
// connections) as pointers.
Q_DECLARE_METATYPE(vkHObject*)
