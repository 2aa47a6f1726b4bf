#pragma once

#include "ProjectModel.h"
#include "VKCoreLib/ReferenceCloud.h"
#include "vkPointCloud.h"

#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>
#include <vector>

namespace vkhost_testkit {

// Stands in for the host's slots on the project model while it lives: it
// connects direct slots to both classifier signals of
// KT::Model::ProjectModel::instance() and disconnects them when destroyed.
// The slots answer with scripted results and record every call.
class ProjectModelSlots {
 public:
  struct CsfScript {
    int status = 0;
    std::vector<int> ground;
    std::vector<int> offGround;
    // When set, the lists are made from the cloud instead: point i goes to
    // the ground list when the predicate holds, to the off-ground list else.
    std::function<bool(const CCVector3&)> isGround;
  };
  struct CanupoScript {
    bool refinementWanted = false;
    bool succeeded = true;
    // Written to the cloud's "Classification" field (made when missing),
    // one label per point from the first; empty writes nothing.
    std::vector<float> labels;
  };
  struct CsfCall {
    vkPointCloud* cloud;
    QMap<QVariant, QVariant> settings;
  };
  struct CanupoCall {
    QString path;
    QMap<QVariant, QVariant> settings;
    vkPointCloud* cloud;
    bool flag;
  };

  ProjectModelSlots();
  ~ProjectModelSlots();
  ProjectModelSlots(const ProjectModelSlots&) = delete;
  ProjectModelSlots& operator=(const ProjectModelSlots&) = delete;

  void scriptCsf(CsfScript script);
  void scriptCanupo(CanupoScript script);

  std::vector<CsfCall> csfCalls() const;
  std::vector<CanupoCall> canupoCalls() const;

 private:
  void onCsf(vkPointCloud* cloud, int& status, const QMap<QVariant, QVariant>& settings, std::vector<int>& ground,
             std::vector<int>& offGround);
  void onCanupo(const QString& path, const QMap<QVariant, QVariant>& settings, vkPointCloud* cloud, bool flag,
                bool& refinementWanted, bool& succeeded);

  mutable std::mutex m_mutex;
  CsfScript m_csf;
  CanupoScript m_canupo;
  std::vector<CsfCall> m_csfCalls;
  std::vector<CanupoCall> m_canupoCalls;
  QMetaObject::Connection m_csfConnection;
  QMetaObject::Connection m_canupoConnection;
};

}  // namespace vkhost_testkit
