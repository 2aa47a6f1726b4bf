#pragma once
#include <QtCore/QObject>

#include <memory>

#include "vectorcanvas/GraphicsDrawMarkingStyle.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;

namespace KT {
namespace Widgets {

class GraphicsDrawMarkingStyleWidget;

// The marking-style editor's form and its writes into the live style.
class GraphicsDrawMarkingStylePrivate : public QObject {
  Q_OBJECT
 public:
  explicit GraphicsDrawMarkingStylePrivate(GraphicsDrawMarkingStyleWidget* dialog);

  void buildForm();
  void connectControls();
  void retranslate();
  void updateUIFromModel();

  QLabel* markingColorLabel = nullptr;
  QLabel* textColorLabel = nullptr;
  QLabel* fontSizeLabel = nullptr;
  QLabel* precisionLabel = nullptr;
  QLabel* unitLabel = nullptr;
  QCheckBox* showUnitBox = nullptr;
  QCheckBox* showContentBox = nullptr;
  // "captioncolor" 1: the label box colour; 2: the label text colour.
  QToolButton* markingColorButton = nullptr;
  QToolButton* textColorButton = nullptr;
  QComboBox* fontSizeList = nullptr;
  QComboBox* precisionList = nullptr;
  QComboBox* unitList = nullptr;
  std::weak_ptr<KT::GraphicsVector::GraphicsDrawMarkingStyle> live;
  // A style object of its own: it reads its config.ini group when built and
  // writes it back when the editor goes.
  KT::GraphicsVector::GraphicsDrawMarkingStyle backup;
  GraphicsDrawMarkingStyleWidget* q = nullptr;

 public Q_SLOTS:
  void slotUICaptionColorButtonChanged();
  void slotUICaptionConfigChanged();
};

}  // namespace Widgets
}  // namespace KT
