#pragma once
// The parameters of the forestry tree segmentation: how the data was
// collected, the minimum point count of a tree and the grid edge length.
// Its "Advanced Settings" button edits six trunk-extraction parameters that
// are stored per collection method in the application's config.ini.
#include <QtCore/QString>

#include <vector>

#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

namespace KT {
namespace Widgets {

class ForestryTreeDivisionPrivate;

class DESKPANELS_EXPORT ForestryTreeDivisionDialog : public NexorimFramelessDialog {
  Q_OBJECT
 public:
  enum CollectionMethod { Handheld = 0,
                          VehicleMounted = 1 };

  // The flags are not used: the base dialog chooses its own.
  explicit ForestryTreeDivisionDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~ForestryTreeDivisionDialog() override;

  CollectionMethod getSelectMethod() const;
  // The field's value truncated toward zero.
  int getMinpointCountValue() const;
  float getVoxelSize() const;
  // The stored parameters of the method selected now, read anew from
  // config.ini: search radius, trunk height min and max (m), trunk angle min
  // and max (degrees from Z), trunk clustering radius (m); as many values as
  // the stored text has parts.
  std::vector<double> getSettingPram() const;

 Q_SIGNALS:
  // Hints of both forms for the status line; an empty text when the
  // Advanced Settings dialog ends.
  void signalStateInformationChanged(QString strMessage);

 private:
  friend class ForestryTreeDivisionPrivate;
  ForestryTreeDivisionPrivate* d;
};

}  // namespace Widgets
}  // namespace KT
