#pragma once

#include "ProjectModel.h"
#include "vkHObject.h"

#include <QMetaObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <vector>

class vkNote;

namespace vkhost_testkit {

// Stands in for the host's side of KT::Model::ProjectModel::instance() while
// it lives: it counts the redraw and tree-model requests and records each
// object handed over for the project tree. When it ends it disconnects and
// puts back the main window, selection, active note and "defalutpath" it
// found, so that a test leaves the process-wide model as it was. A main
// window destroyed in the meantime comes back as null. GUI thread only.
class ProjectModelRecorder {
 public:
  struct TreeAddition {
    vkHObject* object;
    qulonglong value;
  };

  ProjectModelRecorder();
  ~ProjectModelRecorder();
  ProjectModelRecorder(const ProjectModelRecorder&) = delete;
  ProjectModelRecorder& operator=(const ProjectModelRecorder&) = delete;

  int redrawAllWindowsCount() const { return m_redrawAll; }
  int redrawActiveWindowCount() const { return m_redrawActive; }
  int renewalDBTreeModelCount() const { return m_renewal; }
  // In the order they were asked for; its size counts the tree requests.
  const std::vector<TreeAddition>& treeAdditions() const { return m_additions; }

 private:
  int m_redrawAll = 0;
  int m_redrawActive = 0;
  int m_renewal = 0;
  std::vector<TreeAddition> m_additions;
  std::vector<QMetaObject::Connection> m_connections;

  QPointer<QWidget> m_savedMainWindow;
  vkHObject::Container m_savedSelection;
  vkNote* m_savedNote;
  QVariant m_savedDefaultPath;
};

}  // namespace vkhost_testkit
