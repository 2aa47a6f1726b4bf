#include "vkhost_testkit/ProjectModelRecorder.h"

namespace vkhost_testkit {

namespace {
constexpr char kDefaultPathProperty[] = "defalutpath";
}  // namespace

ProjectModelRecorder::ProjectModelRecorder() {
  KT::Model::ProjectModel* model = KT::Model::ProjectModel::instance();
  m_savedMainWindow = model->getMainWindow();
  m_savedSelection = model->getSelectedEntitys();
  m_savedNote = model->getActivatedNote();
  m_savedDefaultPath = model->property(kDefaultPathProperty);

  using KT::Model::ProjectModel;
  // Direct: the counts are up to date as soon as emit returns, also when the
  // model was made on another thread.
  m_connections.push_back(QObject::connect(
      model, &ProjectModel::signalRedrawAllWindows, [this] { ++m_redrawAll; }));
  m_connections.push_back(QObject::connect(
      model, &ProjectModel::signalRedrawActiveWindow, [this] { ++m_redrawActive; }));
  m_connections.push_back(QObject::connect(
      model, &ProjectModel::signalRenewalDBTreeModel, [this] { ++m_renewal; }));
  m_connections.push_back(QObject::connect(
      model, &ProjectModel::signalAddObjectToProjectTree,
      [this](vkHObject* object, qulonglong value) { m_additions.push_back({object, value}); }));
}

ProjectModelRecorder::~ProjectModelRecorder() {
  for (const QMetaObject::Connection& c : m_connections)
    QObject::disconnect(c);
  KT::Model::ProjectModel* model = KT::Model::ProjectModel::instance();
  model->setMainWindow(m_savedMainWindow.data());
  model->setSelectedEntitys(m_savedSelection);
  model->setActivatedNote(m_savedNote);
  // An invalid value (none was set) removes the property again.
  model->setProperty(kDefaultPathProperty, m_savedDefaultPath);
}

}  // namespace vkhost_testkit
