#pragma once

#include "vkhost_model_export.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <vector>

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
class VKHOST_MODEL_EXPORT ProjectModel : public QObject {
  Q_OBJECT

 public:
  // Made on the first call (once, also when several threads call at once);
  // needs no QCoreApplication. Never null, never destroyed before exit.
  static ProjectModel* instance();
  ~ProjectModel() override;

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

 protected:
  explicit ProjectModel(QObject* parent = nullptr);
};

}  // namespace Model
}  // namespace KT
