/*
 * Implements a text box as a four-corner layer: it collects the corners, fits the box to its text,
 * stores it and draws it. Corners, hit tests and resizing come from the base class; the text, the
 * typing state and the caret time are kept here. Drawing first updates the control points, which
 * are projected only in a 3D pass, and then paints text, frame and rotation handle in a 2D pass
 * from those screen positions. All text boxes share one replaceable clock, which times the caret.
 */
#include "vectorcanvas/TextLayer.h"

#include "vectorcanvas/GraphicsObjectLocker.h"
#include "vectorcanvas/KPoint.h"

#include "vkGLDrawContext.h"

#include <QDataStream>
#include <QDateTime>
#include <QFontMetrics>
#include <QOpenGLFunctions_2_1>

namespace KT {
namespace GraphicsVector {

namespace {

// The caret shows in the first frame after this much typing time.
constexpr qint64 kCaretPeriodMs = 1000;
constexpr int kFitTextPixels = 14;
constexpr double kTextUnitEpsilon = 2.220446049250313e-16;

// A static inside the function is built on first use, so the clock can be set or read during the
// start-up of other files too.
TextLayer::Clock& textClock() {
  static TextLayer::Clock clock;
  return clock;
}

qint64 textNow() {
  const TextLayer::Clock& clock = textClock();
  return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

Vector3Tpl<double> textUnit(const Vector3Tpl<double>& v) {
  const double n = v.norm();
  return n > kTextUnitEpsilon ? v / n : v;
}

}  // namespace

TextLayer::TextLayer(QObject* parent) : LayerElement(LayerText, parent) { initLayer(); }

TextLayer::TextLayer(const TextLayer& other) : LayerElement(other) { initLayer(); }

TextLayer& TextLayer::operator=(const TextLayer& other) {
  LayerElement::operator=(other);
  return *this;
}

TextLayer::~TextLayer() = default;

void TextLayer::initLayer() {
  setName(QStringLiteral("TextBox-%1").arg(getUniqueID()));
  setGraphicsDrawType(GraphicsDrawLayer);
  setAcceptEnableMove(true);
}

// Applies to every text box at once; an empty function brings back the system time.
void TextLayer::setClock(Clock clock) { textClock() = std::move(clock); }

// Returns true while more corners are wanted: the first three calls on an empty box give true, the
// fourth completes it and gives false.
bool TextLayer::acceptAppend(const Vector3Tpl<double>& position) {
  LayerElement::acceptAppend(position);
  const bool complete = getKPoints().size() >= 4;
  setCompleteGraphics(complete);
  return !complete;
}

void TextLayer::updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) {
  for (const auto& point : getKPoints())
    point->setPoint3d(point->getPoint3d() + (newOffset - oldOffset));
}

bool TextLayer::resetGraphicsElement() {
  if (!isSelected())
    m_inputEnabled = false;
  return true;
}

bool TextLayer::isCompleteValid() { return !m_text.isEmpty(); }

bool TextLayer::updateCompleteValid() {
  const KPointList corners = getKPoints();
  if (m_text.isEmpty() || corners.size() < 4)
    return false;
  const QRect bounds = QFontMetrics(layerFont(kFitTextPixels)).boundingRect(m_text);
  const PositionList p = getKPoints2D();
  const Vector3Tpl<double> p0(p[0].x, p[0].y, 0.0);
  const Vector3Tpl<double> u = textUnit(Vector3Tpl<double>(p[1].x, p[1].y, 0.0) - p0);
  const Vector3Tpl<double> v = textUnit(Vector3Tpl<double>(p[3].x, p[3].y, 0.0) - p0);
  // Corner 0 and the directions of both sides stay, only the lengths change: text measuring 50 by
  // 16 gives sides of 52 and 18 on screen. The results go back through unpToView3d because the 3D
  // positions are the ones that last.
  const Vector3Tpl<double> q1 = p0 + u * (bounds.width() + 2.0);
  const Vector3Tpl<double> q2 = q1 + v * (bounds.height() + 2.0);
  const Vector3Tpl<double> q3 = p0 + v * (bounds.height() + 2.0);
  corners[1]->setPoint3d(unpToView3d(q1));
  corners[2]->setPoint3d(unpToView3d(q2));
  corners[3]->setPoint3d(unpToView3d(q3));
  return true;
}

bool TextLayer::toBinaryFile(QDataStream& stream) {
  // These two values precede the record, but fromBinaryFile starts at the text, so its caller must
  // already have taken them off the stream.
  stream << qint8(3) << qint32(getType());
  writeLayerRecord(stream, m_text);
  return true;
}

bool TextLayer::fromBinaryFile(QDataStream& stream) {
  QString text;
  if (!readLayerRecord(stream, text))
    return false;
  m_text = text;
  setCompleteGraphics(getKPoints().size() >= 4);
  return true;
}

void TextLayer::draw(vkGLDrawContext& context) {
  GraphicsDrawObject::draw(context);
  LayerElement::updateControlPoint(context);
  const bool pass3D = (context.drawingFlags & vkGLDrawContext::DRAW_3D) && is3DView(context);
  if (!getKPoints().isEmpty() && !pass3D && (context.drawingFlags & vkGLDrawContext::DRAW_2D) && is2DView(context))
    draw2D(context);
}

void TextLayer::draw3D(vkGLDrawContext& /*context*/) {}

void TextLayer::draw2D(vkGLDrawContext& context) {
  const qint64 now = textNow();
  GraphicsObjectLocker locker(context, getUniqueID());
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glPushMatrix();
  // Moves the origin by half the viewport: in a view 800 wide, a corner at x = 400 is drawn at 0.
  gl->glTranslatef(-static_cast<float>(context.glW) / 2.0f, -static_cast<float>(context.glH) / 2.0f, 0.0f);
  gl->glPushAttrib(GL_LINE_BIT);
  gl->glLineWidth(0.5f);
  updateDrawColor();

  QString shown = m_text;
  if (m_inputEnabled) {
    // The bar shows for a single frame per period. With m_caretTime at 5000, a frame at 5900 gets
    // blanks, one at 6000 gets the bar and stores 6000, and one at 6016 gets blanks again. Only
    // the local copy is extended, so the caret does not reach m_text.
    if (now - m_caretTime >= kCaretPeriodMs) {
      shown += QStringLiteral("|  ");
      m_caretTime = now;
    } else {
      shown += QStringLiteral("   ");
    }
  }
  drawTextBoxText(shown);
  if (isSelected() || isHover()) {
    updateDrawColor();
    gl->glLineWidth(1.2f);
    const PositionList p = getKPoints2D();
    gl->glBegin(GL_LINE_STRIP);
    // Running to p.size() inclusive repeats corner 0 and closes the strip. The modulo needs at
    // least one corner, which draw() checks.
    for (int i = 0; i <= p.size(); ++i)
      gl->glVertex2f(static_cast<float>(p[i % p.size()].x), static_cast<float>(p[i % p.size()].y));
    gl->glEnd();
  }
  // A box being typed into shows no rotation handle, and a square left
  // from an earlier draw must not take a hit meant for it either.
  if (!m_inputEnabled)
    drawRotationHandle();
  else
    clearRotationBox();
  // Undoes the two pushes in reverse order; the early return above comes before both, so the
  // stacks stay balanced.
  gl->glPopAttrib();
  gl->glPopMatrix();
}

}  // namespace GraphicsVector
}  // namespace KT
