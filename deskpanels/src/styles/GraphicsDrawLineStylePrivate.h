#pragma once
#include <QtCore/QObject>

#include <memory>

#include "vectorcanvas/GraphicsDrawLineStyle.h"

class QComboBox;
class QLabel;
class QToolButton;

namespace KT {
namespace Widgets {

class GraphicsDrawLineStyleWidget;

// The line-style editor's form and its writes into the live style.
class GraphicsDrawLineStylePrivate : public QObject {
  Q_OBJECT
 public:
  explicit GraphicsDrawLineStylePrivate(GraphicsDrawLineStyleWidget* dialog);

  void buildForm();
  void connectControls();
  void retranslate();
  void updateUIFromModel();

  QLabel* styleLabel = nullptr;
  QLabel* widthLabel = nullptr;
  QLabel* colorLabel = nullptr;
  QComboBox* shapeList = nullptr;
  QComboBox* widthList = nullptr;
  QToolButton* colorButton = nullptr;
  std::weak_ptr<KT::GraphicsVector::GraphicsDrawLineStyle> live;
  // A style object of its own: it reads its config.ini group when built and
  // writes it back when the editor goes.
  KT::GraphicsVector::GraphicsDrawLineStyle backup;
  GraphicsDrawLineStyleWidget* q = nullptr;

 public Q_SLOTS:
  void slotUILineShapeChanged();
  void slotUILineWidthChanged();
  void slotUILineColorChanged();
};

}  // namespace Widgets
}  // namespace KT
