#include "ProjectModel.h"

#include <QWidget>

namespace KT {
namespace Model {

namespace {
constexpr char kDefaultPathProperty[] = "defalutpath";
}  // namespace

ProjectModel::ProjectModel(QObject* parent) : QObject(parent) { qRegisterMetaType<vkHObject*>("vkHObject*"); }

ProjectModel::~ProjectModel() = default;

ProjectModel* ProjectModel::instance() {
  // A function-local static is made exactly once, also under concurrent first
  // calls. It is never deleted: the host's objects may still emit while the
  // process exits, and a QObject destroyed after QCoreApplication is unsafe.
  static ProjectModel* const model = new ProjectModel;
  return model;
}

QWidget* ProjectModel::getMainWindow() const { return m_mainWindow.data(); }

void ProjectModel::setMainWindow(QWidget* window) { m_mainWindow = window; }

vkHObject::Container ProjectModel::getSelectedEntitys() const { return m_selected; }

void ProjectModel::setSelectedEntitys(const vkHObject::Container& objects) { m_selected = objects; }

vkNote* ProjectModel::getActivatedNote() const { return m_activatedNote; }

void ProjectModel::setActivatedNote(vkNote* note) { m_activatedNote = note; }

void ProjectModel::reset() {
  m_mainWindow.clear();
  m_selected.clear();
  m_activatedNote = nullptr;
  // An invalid value removes the dynamic property.
  setProperty(kDefaultPathProperty, QVariant());
}

}  // namespace Model
}  // namespace KT
