/*
 * Connects the computation to the host: it registers the command and offers one menu action. The
 * host's selection changes only enable or disable that action. Triggering it filters the
 * selection, generates the rays, runs SVFCommand::Process under a progress dialog and then has the
 * host redraw.
 */
#include "qSVF.h"

#include "SVFCommand.h"
#include "SVFRays.h"
#include "vkHObjectCaster.h"
#include "vkMainAppInterface.h"
#include "vkProgressDialog.h"

#include <QAction>
#include <QMainWindow>

namespace {

// The menu action's fixed parameters.
constexpr unsigned kActionRays = 256;
constexpr unsigned kActionResolution = 1024;

bool isPointCloud(const vkHObject* object) { return object && object->isA(VK_TYPES::POINT_CLOUD); }

}  // namespace

qSVF::qSVF(QObject* parent) : QObject(parent), vkStdPluginInterface(QStringLiteral(":/VK/plugin/qSVF/info.json")) {}

void qSVF::registerCommandLine(vkCommandLineInterface* cmd) {
  if (cmd)
    cmd->registerCommand(vkCommandLineInterface::Command::Shared(new SVFCommand));
}

QList<QAction*> qSVF::actionList() {
  if (!m_action) {
    // The plug-in object is the parent and so owns the action.
    m_action = new QAction(displayName(), this);
    m_action->setToolTip(descriptionText());
    m_action->setIcon(iconOf());
    connect(m_action, &QAction::triggered, this, &qSVF::onAction);
  }
  return {m_action};
}

void qSVF::selectionChanged(const vkHObject::Container& selected) {
  // Nothing to update until actionList() has made the action.
  if (!m_action)
    return;
  bool enable = !selected.empty();
  for (const vkHObject* object : selected)
    if (!object || !(isPointCloud(object) || object->isKindOf(VK_TYPES::MESH)))
      enable = false;
  m_action->setEnabled(enable);
}

// Stricter than selectionChanged, which accepts any mesh: a mesh over another kind of cloud
// enables the action but is dropped here. The result can therefore be empty, and Process then
// returns at once.
vkHObject::Container qSVF::Candidates(const vkHObject::Container& selected) {
  vkHObject::Container candidates;
  for (vkHObject* object : selected) {
    if (isPointCloud(object) && vkHObjectCaster::ToPointCloud(object)) {
      candidates.push_back(object);
    } else if (vkGenericMesh* mesh = vkHObjectCaster::ToGenericMesh(object)) {
      vkGenericPointCloud* vertices = mesh->getAssociatedCloud();
      if (isPointCloud(vertices) && dynamic_cast<vkPointCloud*>(vertices))
        candidates.push_back(object);
    }
  }
  return candidates;
}

void qSVF::onAction() {
  // Without a host there is neither a selection nor a console.
  if (!m_app)
    return;
  const vkHObject::Container candidates = Candidates(m_app->getSelectedEntities());
  std::vector<CCVector3> rays;
  if (!generateRays(kActionRays, rays, true)) {
    m_app->dispToConsole(QStringLiteral("Failed to generate the set of rays"), vkMainAppInterface::ERR_CONSOLE_MESSAGE);
    return;
  }
  if (rays.empty()) {
    m_app->dispToConsole(QStringLiteral("No ray was generated?!"), vkMainAppInterface::WRN_CONSOLE_MESSAGE);
    return;
  }
  vkProgressDialog dialog(true, m_app->getMainWindow());
  dialog.setAutoClose(false);
  // Meshes are treated as open. The return value is not needed because Process reports its errors
  // through m_app.
  SVFCommand::Process(candidates, rays, false, kActionResolution, &dialog, m_app);
  dialog.close();
  m_app->redrawAll();
  // False asks for a full refresh, not a 2D-only one.
  m_app->refreshAll(false);
}
