#include "ProjectModel.h"

namespace KT {
namespace Model {

ProjectModel::ProjectModel(QObject* parent) : QObject(parent) {}

ProjectModel::~ProjectModel() = default;

ProjectModel* ProjectModel::instance() {
  // A function-local static is made exactly once, also under concurrent first
  // calls. It is never deleted: the host's objects may still emit while the
  // process exits, and a QObject destroyed after QCoreApplication is unsafe.
  static ProjectModel* const model = new ProjectModel;
  return model;
}

}  // namespace Model
}  // namespace KT
