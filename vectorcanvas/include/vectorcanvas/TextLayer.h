#pragma once

#include "vectorcanvas/LayerElement.h"

#include <QString>

#include <functional>

namespace KT {
namespace GraphicsVector {

// A text box over the 2-D view: the text stretched onto the four corners,
// with a blinking caret while it is being typed. It shows no corner
// handles and sends no resize cursors.
class VECTORCANVAS_EXPORT TextLayer : public LayerElement {
  Q_OBJECT

 public:
  // Milliseconds since the epoch.
  using Clock = std::function<qint64()>;

  explicit TextLayer(QObject* parent = nullptr);
  // The layer part as LayerElement copies it; text, input and caret stay new.
  TextLayer(const TextLayer& other);
  TextLayer& operator=(const TextLayer& other);
  ~TextLayer() override;

  void setText(const QString& text) { m_text = text; }
  QString getText() const { return m_text; }
  void setInputEnable(bool state) { m_inputEnabled = state; }
  bool isInputEnable() const { return m_inputEnabled; }

  // The kind, the type and the layer record with the text.
  bool toBinaryFile(QDataStream& stream) override;
  bool fromBinaryFile(QDataStream& stream) override;
  void updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) override;
  void draw(vkGLDrawContext& context) override;
  // Ends the input unless the box is selected; true.
  bool resetGraphicsElement() override;
  // The text is not empty.
  bool isCompleteValid() override;
  bool acceptAppend(const Vector3Tpl<double>& position) override;

  // Fits the box to the text at 14 pixels: corner 0 and the box's
  // directions stay, the box becomes the text's size plus 2 pixels. False
  // when there is no text or fewer than four corners.
  virtual bool updateCompleteValid();

  // The clock the caret reads; an empty one restores the system clock.
  static void setClock(Clock clock);

 private:
  void draw2D(vkGLDrawContext& context);
  void draw3D(vkGLDrawContext& context);
  void initLayer();

  bool m_inputEnabled = true;
  QString m_text;
  qint64 m_caretTime = 0;
};

}  // namespace GraphicsVector
}  // namespace KT
