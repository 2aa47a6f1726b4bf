/*
 * Turns a set of light directions into one value per vertex. Launch draws the entity off-screen
 * once per ray through an SVFContext, which adds to a shared array of counters, and writeValues
 * then divides the totals by the number of rays. The cloud's values are written only after the
 * last ray, so a cancelled run leaves them unwritten.
 */
#include "SVF.h"

#include "SVFContext.h"
#include "vkPointCloud.h"

#include <QCoreApplication>
#include <QDebug>

#include <new>

namespace SVF {

namespace {

// Writes into the cloud's current output field when it has one (a host
// cloud), otherwise through the cloud's scalar-value interface.
void writeValues(VKCoreLib::GenericIndexedCloudPersist* vertices, const std::vector<int>& counters, std::size_t rays) {
  // Values lie between 0 and 1: a vertex counted for 192 of 256 rays gets 0.75.
  const float count = static_cast<float>(rays);
  auto* cloud = dynamic_cast<vkPointCloud*>(vertices);
  vkScalarField* field = cloud ? cloud->getCurrentOutScalarField() : nullptr;
  for (std::size_t j = 0; j < counters.size(); ++j) {
    const float value = static_cast<float>(counters[j]) / count;
    if (field)
      field->setValue(j, value);
    else
      vertices->setPointScalarValue(static_cast<unsigned>(j), value);
  }
}

}  // namespace

bool Launch(const std::vector<CCVector3>& rays, VKCoreLib::GenericIndexedCloudPersist* vertices,
            VKCoreLib::GenericIndexedMesh* mesh, bool closedMesh, unsigned width, unsigned height,
            VKCoreLib::GenericProgressCallback* progress, const QString& label) {
  // The empty test also keeps writeValues from dividing by zero. enableScalarField comes last
  // because it acts on the cloud, which must be known to exist.
  if (rays.empty() || !vertices || !vertices->enableScalarField())
    return false;
  const unsigned n = vertices->size();
  std::vector<int> counters;
  try {
    // One counter per vertex: accumulateVisibility refuses an array of another size.
    counters.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }

  VKCoreLib::NormalizedProgress normalized(progress, static_cast<unsigned>(rays.size()), 100);
  if (progress) {
    if (progress->textCanBeEdited()) {
      progress->setMethodTitle(QCoreApplication::translate("SVF", "Shadow processing...").toLocal8Bit().constData());
      // For the label "roof", 256 rays and a mesh of 500 triangles the text is "roof", a line
      // break, then "Light: 256 Faces: 500".
      QString info = label.isEmpty() ? QString() : label + QStringLiteral("\n");
      info += QStringLiteral("Light: %1").arg(rays.size()) + QLatin1Char(' ');
      info += mesh ? QStringLiteral("Faces: %1").arg(mesh->size()) : QStringLiteral("Vertex: %1").arg(n);
      progress->setInfo(info.toLocal8Bit().constData());
    }
    progress->update(0.0f);
    progress->start();
  }

  // Being local, the context frees its buffers on every way out of this function, cancelling
  // included.
  SVFContext context;
  if (!context.init(width, height, vertices, mesh, closedMesh)) {
    qDebug() << "SVFContext win failed";
    return false;
  }

  qDebug() << "start pcv setViewDirection";
  bool cancelled = false;
  for (const CCVector3& ray : rays) {
    context.setViewDirection(ray);
    context.accumulateVisibility(counters);
    // The step is reported after the ray has been counted, so a cancel noticed on the very last
    // ray still discards the result.
    if (progress && !normalized.oneStep()) {
      cancelled = true;
      break;
    }
  }
  qDebug() << "end pcv setViewDirection";

  if (cancelled) {
    qDebug() << "pcv progressing break";
    return false;
  }
  qDebug() << "pcv success";
  qDebug() << "start pcv convert per-vertex accumulators to an intensity scalar field";
  writeValues(vertices, counters, rays.size());
  qDebug() << "end pcv convert per-vertex accumulators to an intensity scalar field";
  return true;
}

}  // namespace SVF
