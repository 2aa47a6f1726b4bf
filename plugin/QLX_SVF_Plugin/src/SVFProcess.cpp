/*
 * Computes the "Illuminance (SVF)" field on a list of entities, one after the other. Each entity
 * is reduced to a point cloud plus an optional mesh, the result field is found or added on that
 * cloud, and SVF::Launch fills it. On success the field becomes the displayed one; on failure it
 * is deleted and the earlier display is brought back. Unusable or failed entities are counted and
 * skipped, while a failed allocation or a cancel ends the whole run.
 */
#include "SVF.h"
#include "SVFCommand.h"
#include "vkColorScalesManager.h"
#include "vkHObjectCaster.h"
#include "vkMainAppInterface.h"
#include "vkProgressDialog.h"

#include <QCoreApplication>
#include <QDebug>

namespace {

const char kFieldName[] = "Illuminance (SVF)";

// Messages are dropped when there is no host window, since callers may pass a null app.
void message(vkMainAppInterface* app, const QString& text, vkMainAppInterface::ConsoleMessageLevel level) {
  if (app)
    app->dispToConsole(text, level);
}

}  // namespace

bool SVFCommand::Process(const vkHObject::Container& entities, const std::vector<CCVector3>& rays, bool closedMesh,
                         unsigned resolution, vkProgressDialog* dialog, vkMainAppInterface* app) {
  if (entities.empty())
    return true;
  int errors = 0;
  for (vkHObject* entity : entities) {
    vkPointCloud* cloud = nullptr;
    vkGenericMesh* mesh = nullptr;
    // A cloud is used directly and leaves mesh null; a mesh brings its vertices, which must
    // themselves be a point cloud to hold the field.
    if (entity && entity->isA(VK_TYPES::POINT_CLOUD)) {
      cloud = vkHObjectCaster::ToPointCloud(entity);
    } else if (vkGenericMesh* asMesh = vkHObjectCaster::ToGenericMesh(entity)) {
      vkGenericPointCloud* vertices = asMesh->getAssociatedCloud();
      if (vertices && vertices->isA(VK_TYPES::POINT_CLOUD)) {
        cloud = dynamic_cast<vkPointCloud*>(vertices);
        mesh = asMesh;
      }
    }
    if (!cloud) {
      message(app, QStringLiteral("Invalid object type"), vkMainAppInterface::ERR_CONSOLE_MESSAGE);
      ++errors;
      continue;
    }

    // Remembered before anything changes, so that the failure branch can show the same field
    // again.
    const bool hadShownField = cloud->sfShown();
    QString shownFieldName;
    if (hadShownField)
      if (const vkScalarField* shown = cloud->getCurrentDisplayedScalarField())
        shownFieldName = QString::fromStdString(shown->getName());

    // A second run on the same cloud finds the field by name and reuses it instead of adding a
    // duplicate.
    int fieldIndex = cloud->getScalarFieldIndexByName(kFieldName);
    if (fieldIndex < 0)
      fieldIndex = cloud->addScalarField(kFieldName);
    if (fieldIndex < 0) {
      message(app,
              QStringLiteral("Couldn't allocate a new scalar field for computing SVF field! Try to free some memory ..."),
              vkMainAppInterface::ERR_CONSOLE_MESSAGE);
      // Ends the run at once: later entities are not tried, unlike after an invalid type.
      return false;
    }
    cloud->setCurrentInScalarField(fieldIndex);
    cloud->setCurrentOutScalarField(fieldIndex);

    const QString label = QCoreApplication::translate("BaseFilter", "Processing, please wait.");
    // Both flags are forced on for the computation only and put back whether it succeeds or not.
    const bool wasEnabled = entity->isEnabled();
    const bool wasVisible = entity->isVisible();
    entity->setEnabled(true);
    entity->setVisible(true);
    qDebug() << "start SVF::Launch";
    const bool done = SVF::Launch(rays, cloud, mesh, closedMesh, resolution, resolution, dialog, label);
    qDebug() << "end SVF::Launch";
    entity->setEnabled(wasEnabled);
    entity->setVisible(wasVisible);

    if (done) {
      qDebug() << "SVF::Launch success start";
      const int index = cloud->getScalarFieldIndexByName(kFieldName);
      if (vkScalarField* field = cloud->getScalarField(index)) {
        // The values are new, so the range has to be recomputed before the field is shown with a
        // colour scale.
        field->computeMinAndMax();
        cloud->setCurrentDisplayedScalarField(index);
        field->setColorScale(vkColorScalesManager::GetDefaultScale(1));
      }
      // Tested before showNormals(false) below, which would make the condition false.
      if (entity->hasNormals() && entity->normalsShown())
        message(app, QStringLiteral("Entity '%1' normals have been automatically disabled").arg(entity->getName()),
                vkMainAppInterface::WRN_CONSOLE_MESSAGE);
      entity->showNormals(false);
      entity->showSF(true);
      // For a mesh, the entity and its vertices are two objects and both need switching.
      if (cloud != entity) {
        cloud->showNormals(false);
        cloud->showSF(true);
      }
      entity->prepareDisplayForRefresh_recursive();
      qDebug() << "SVF::Launch success end";
    } else {
      qDebug() << "start delete pcv Field";
      cloud->deleteScalarField(cloud->getScalarFieldIndexByName(kFieldName));
      qDebug() << "end delete pcv Field";
      if (!hadShownField) {
        qDebug() << "set showcolors";
        cloud->showColors(true);
        cloud->showSF(false);
      } else {
        qDebug() << "set pcv setCurrentDisplayedScalarField";
        // Looked up by name because deleting a field can shift the indices.
        const int earlier = cloud->getScalarFieldIndexByName(shownFieldName.toStdString());
        if (earlier >= 0)
          cloud->setCurrentDisplayedScalarField(earlier);
      }
      message(app, QStringLiteral("An error occurred during entity '%1' illumination!").arg(entity->getName()),
              vkMainAppInterface::ERR_CONSOLE_MESSAGE);
      ++errors;
      qDebug() << "SVF::Launch failed";
    }

    // Asked only after an entity is finished, so its result stays even though the run returns
    // false.
    if (dialog && dialog->isCancelRequested()) {
      message(app, QStringLiteral("Process has been cancelled by the user"), vkMainAppInterface::WRN_CONSOLE_MESSAGE);
      ++errors;
      return false;
    }
  }
  return errors == 0;
}
