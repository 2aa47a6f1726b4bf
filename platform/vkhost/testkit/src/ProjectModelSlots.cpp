/*
 * Answers the project model's two classifier signals with results that a test has scripted. Each
 * emit runs onCsf or onCanupo in the emitting thread, which records the call and fills the
 * emitter's reference arguments before emit returns. Scripts and recorded calls share one mutex,
 * so another thread may replace a script or read the calls meanwhile. A script is not used up by a
 * call but stays in force until it is replaced.
 */
#include "vkhost_testkit/ProjectModelSlots.h"

namespace vkhost_testkit {

ProjectModelSlots::ProjectModelSlots() {
  KT::Model::ProjectModel* model = KT::Model::ProjectModel::instance();
  // Direct: the emitter reads the results as soon as emit returns.
  m_csfConnection = QObject::connect(
      model, &KT::Model::ProjectModel::signalStartCSFAlg, model,
      [this](vkPointCloud* cloud, int& status, QMap<QVariant, QVariant> settings, std::vector<int>& ground,
             std::vector<int>& offGround) { onCsf(cloud, status, settings, ground, offGround); },
      Qt::DirectConnection);
  m_canupoConnection = QObject::connect(
      model, &KT::Model::ProjectModel::signalStartCanupoAlg, model,
      [this](const QString& path, QMap<QVariant, QVariant> settings, vkPointCloud* cloud, const bool& flag,
             bool& refinementWanted, bool& succeeded) {
        onCanupo(path, settings, cloud, flag, refinementWanted, succeeded);
      },
      Qt::DirectConnection);
}

// The model is the context object of both connections, so they would outlive this object and call
// through a dangling this if they were not cut here.
ProjectModelSlots::~ProjectModelSlots() {
  QObject::disconnect(m_csfConnection);
  QObject::disconnect(m_canupoConnection);
}

void ProjectModelSlots::scriptCsf(CsfScript script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_csf = std::move(script);
}

void ProjectModelSlots::scriptCanupo(CanupoScript script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_canupo = std::move(script);
}

std::vector<ProjectModelSlots::CsfCall> ProjectModelSlots::csfCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_csfCalls;
}

std::vector<ProjectModelSlots::CanupoCall> ProjectModelSlots::canupoCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_canupoCalls;
}

void ProjectModelSlots::onCsf(vkPointCloud* cloud, int& status, const QMap<QVariant, QVariant>& settings,
                              std::vector<int>& ground, std::vector<int>& offGround) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_csfCalls.push_back({cloud, settings});
  status = m_csf.status;
  // The lock is still held while the predicate runs, so it must not call back into this object:
  // std::mutex is not recursive.
  if (m_csf.isGround) {
    // Drops what the caller's lists held, as the assignments in the other branch do; a null cloud
    // then leaves both empty.
    ground.clear();
    offGround.clear();
    for (unsigned i = 0; cloud && i < cloud->size(); ++i)
      (m_csf.isGround(*cloud->getPoint(i)) ? ground : offGround).push_back(static_cast<int>(i));
  } else {
    ground = m_csf.ground;
    offGround = m_csf.offGround;
  }
}

void ProjectModelSlots::onCanupo(const QString& path, const QMap<QVariant, QVariant>& settings, vkPointCloud* cloud,
                                 bool flag, bool& refinementWanted, bool& succeeded) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_canupoCalls.push_back({path, settings, cloud, flag});
  refinementWanted = m_canupo.refinementWanted;
  succeeded = m_canupo.succeeded;
  // The two flags are already set here, so the emitter gets the scripted answer even without a
  // cloud or labels.
  if (!cloud || m_canupo.labels.empty())
    return;
  int index = cloud->getScalarFieldIndexByName("Classification");
  if (index < 0)
    index = cloud->addScalarField("Classification");
  vkScalarField* field = cloud->getScalarField(index);
  if (!field)
    return;
  // Three labels on a field of five set entries 0 to 2 and leave the rest as they were.
  for (std::size_t i = 0; i < m_canupo.labels.size() && i < field->size(); ++i)
    field->setValue(i, m_canupo.labels[i]);
  // Comes after the last write so that the range takes in the new labels.
  field->computeMinAndMax();
}

}  // namespace vkhost_testkit
