// Overlay layers without pixels: structure, hit priority, moving, turning
// and resizing the box, the cursor report and fitting a text box.
#include "LayerFrame.h"

#include <QFontMetrics>
#include <QSignalSpy>

#include <cmath>
#include <stdexcept>

namespace {

using namespace KT::GraphicsVector;
using layer_test::LayerFrame;
using layer_test::P;
using layer_test::wideBox;

double dist2D(const P& a, const P& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The window corners of a layer, projected with the adapter's camera.
QList<P> windowCorners(const LayerElement& layer) {
  QList<P> out;
  for (const P& p : layer.getKPoints3D())
    out.append(VectorMainipulation::pToView2d(p));
  return out;
}

// Takes the middle of the extremes in x and y. For a turned rectangle that is still its own
// centre, as its corners lie in opposite pairs about it. The list must not be empty, since p[0]
// seeds the extremes.
P boxCentre(const QList<P>& p) {
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const P& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  return P((x0 + x1) / 2, (y0 + y1) / 2, 0);
}

TEST_F(LayerFrame, BothKindsCompleteAfterTheFourthCornerAndRefuseWhatTheyCannotDo) {
  struct Kind {
    std::shared_ptr<LayerElement> layer;
    LayerType type;
    QString prefix;
  };
  const Kind kinds[] = {{std::make_shared<ImageLayer>(), LayerImage, QStringLiteral("Image-")},
                        {std::make_shared<TextLayer>(), LayerText, QStringLiteral("TextBox-")}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.prefix.toStdString());
    LayerElement& layer = *k.layer;
    EXPECT_EQ(k.prefix + QString::number(layer.getUniqueID()), layer.getName());
    EXPECT_EQ(k.type, layer.getType());
    EXPECT_TRUE(layer.isType(k.type));
    EXPECT_EQ(GraphicsDrawLayer, layer.getGraphicsDrawType());
    EXPECT_TRUE(layer.isAcceptEnableMove());
    EXPECT_EQ(-1, layer.getSelectedHandleIndex());
    EXPECT_EQ(-1, layer.getSelectedCornerIndex());
    // The answer says whether another point is wanted, so it is false for the fourth corner
    // although that corner is taken.
    const bool wanted[] = {true, true, true, false};
    const auto box = wideBox();
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(layer.isCompleteGraphics()) << i;
      EXPECT_EQ(wanted[i], layer.acceptAppend(world(box[i]))) << i;
      // The edge handles come with the first corner.
      EXPECT_EQ(4, layer.getAuxControlPoint().size());
      if (i == 2) {
        // Three corners: no hit (indices kept), no turn (but the flag set).
        EXPECT_FALSE(hit(layer, QPointF(100, 80)));
        EXPECT_EQ(-1, layer.getSelectedHandleIndex());
        EXPECT_EQ(-1, layer.getSelectedCornerIndex());
        EXPECT_FALSE(layer.isRotationEnable());
        EXPECT_FALSE(layer.move2D(P()));
        EXPECT_TRUE(layer.isRotationEnable());
        EXPECT_FALSE(layer.updateGraphicsPointValid(0, P()));
        // The refused turn above has left the flag set; it is cleared so that the fourth corner
        // does not meet a layer in rotation.
        layer.setRotationEnable(false);
      }
    }
    EXPECT_TRUE(layer.isCompleteGraphics());
    EXPECT_TRUE(layer.updateGraphicsPointValid(0, P()));
    EXPECT_FALSE(layer.cloneThis(std::make_shared<ImageLayer>()));
    EXPECT_FALSE(layer.updateGraphicsDrawThis(k.layer));
    // Every corner and handle is found and belongs to the layer.
    for (const auto& point : layer.getKPoints() + layer.getAuxControlPoint()) {
      EXPECT_EQ(k.layer, point->getParent());
      EXPECT_TRUE(layer.isContainUniqueID(point->getUniqueID()));
      EXPECT_EQ(point, layer.find(point->getUniqueID()));
    }
    EXPECT_EQ(k.layer, layer.find(layer.getUniqueID()));
    EXPECT_FALSE(layer.isContainUniqueID(layer.getUniqueID() + 100000));
    // The box of the corners, and an offset change moves every corner.
    const vkBBox bbox = layer.getBBox(false);
    // Window (60, 60) is world (60 - 128, 60 - 64) = (-68, -4), and the upper corners have y 110 -
    // 64 = 46.
    EXPECT_FLOAT_EQ(-68.0f, bbox.minCorner().x);
    EXPECT_FLOAT_EQ(46.0f, bbox.maxCorner().y);
    // The arguments are the old and the new offset: the corners move by (4, -1) - (1, 1) = (3,
    // -2), which takes corner 0 from (-68, -4) to (-65, -6).
    layer.updateOffset(P(1, 1, 0), P(4, -1, 0));
    EXPECT_EQ(P(-65, -6, 0), layer.getKPoints3D()[0]);
  }
  // The base keeps its corners on an offset change, and draws nothing.
  auto bare = std::make_shared<LayerElement>();
  EXPECT_EQ(LayerNone, bare->getType());
  bare->acceptAppend(P(1, 2, 0));
  bare->updateOffset(P(), P(5, 5, 0));
  EXPECT_EQ(P(1, 2, 0), bare->getKPoints3D()[0]);
  EXPECT_TRUE(bare->isCompleteValid());

  // A layer no shared pointer owns cannot take points.
  ImageLayer loose;
  // A point needs a shared pointer to its parent layer, which a stack object cannot give. The
  // exception must come before either list grows, or a point without a parent would stay behind.
  EXPECT_THROW(loose.acceptAppend(P()), std::bad_weak_ptr);
  EXPECT_TRUE(loose.getKPoints().isEmpty());
  EXPECT_THROW(loose.appendAuxControlPoint(P()), std::bad_weak_ptr);
  EXPECT_TRUE(loose.getAuxControlPoint().isEmpty());
}

TEST_F(LayerFrame, ACopySharesTheCornersAndTakesTheTypeOnly) {
  auto source = makeLayer<TextLayer>(wideBox());
  source->setText(QStringLiteral("abc"));
  source->setInputEnable(false);
  TextLayer copy(*source);
  EXPECT_NE(source->getUniqueID(), copy.getUniqueID());
  EXPECT_EQ(QStringLiteral("TextBox-%1").arg(copy.getUniqueID()), copy.getName());
  EXPECT_EQ(LayerText, copy.getType());
  // The lists compare shared pointers, so these are the same corner objects: moving a corner
  // through one layer moves it in the other.
  EXPECT_EQ(source->getKPoints(), copy.getKPoints());
  // Handles, text and input state are not taken over; the copy starts with a new layer's values
  // for them.
  EXPECT_TRUE(copy.getAuxControlPoint().isEmpty());
  EXPECT_TRUE(copy.getText().isEmpty());
  EXPECT_TRUE(copy.isInputEnable());

  auto target = std::make_shared<ImageLayer>();
  target->setLayerImageName(QStringLiteral("kept.svg"));
  auto other = makeLayer<ImageLayer>(wideBox());
  *target = *other;
  EXPECT_EQ(other->getKPoints(), target->getKPoints());
  EXPECT_EQ(QStringLiteral("kept.svg"), target->getLayerImageName());
  EXPECT_EQ(QStringLiteral("Image-%1").arg(target->getUniqueID()), target->getName());
}

// One box, drawn once while selected so that its handles know their pick
// squares. Corners (60, 60) .. (160, 110); edge handles at (110, 60),
// (160, 85), (110, 110), (60, 85); rotation square x 95 .. 125, y 15 .. 45.
TEST_F(LayerFrame, HitPriorityOnOneBox) {
  auto layer = makeLayer<ImageLayer>(wideBox());
  layer->setSelected(true);
  render({layer});
  struct Case {
    const char* what;
    QPointF mouse;
    QPointF pick;
    double r;
    bool selected;
    bool result;
    int handle;
    int corner;
    bool rotation;
  };
  // The expected indices show the codes: 0 .. 3 an edge handle, 5 the inside, 6 the rotation
  // handle, -1 none; a corner hit is told by the corner index, with the handle index at -1. The
  // rows fix the order: edge handle before corner, corner before rotation handle. The rotation
  // handle counts only while the layer is selected.
  const Case cases[] = {
      {"edge handle over a picked corner", {110, 60}, {60, 60}, 3, true, true, 0, -1, false},
      {"edge handle 3", {61, 86}, {}, 0, true, true, 3, -1, false},
      {"corner by its point test", {160, 110}, {}, 0, true, true, -1, 2, false},
      {"picked corner over the rotation handle", {110, 30}, {160, 60}, 3, true, true, -1, 1, false},
      {"picked corner with the mouse away", {230, 10}, {60, 110}, 3, true, true, -1, 3, false},
      {"rotation handle", {110, 30}, {}, 0, true, true, 6, -1, true},
      {"inside", {90, 95}, {}, 0, true, true, 5, -1, false},
      {"rotation handle of an unselected layer", {110, 30}, {}, 0, false, false, -1, -1, false},
      {"outside, nothing picked", {230, 10}, {230, 10}, 3, true, false, -1, -1, false},
      {"outside, an edge handle in the pick square", {40, 20}, {160, 85}, 3, true, true, 1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One layer serves all rows, so selection and the rotation flag are set anew; a flag left by
    // an earlier rotation hit could spoil the check.
    layer->setSelected(c.selected);
    layer->setRotationEnable(false);
    EXPECT_EQ(c.result, hit(*layer, c.mouse, c.pick, c.r));
    EXPECT_EQ(c.handle, layer->getSelectedHandleIndex());
    EXPECT_EQ(c.corner, layer->getSelectedCornerIndex());
    EXPECT_EQ(c.rotation, layer->isRotationEnable());
  }
}

TEST_F(LayerFrame, MovingFollowsAnInsideHitAndIsRefusedAfterARotationHit) {
  auto layer = makeLayer<ImageLayer>(wideBox());
  layer->setSelected(true);
  render({layer});
  const QList<P> before = layer->getKPoints3D();
  // (110, 30) is the centre of the rotation square, so this hit raises the rotation flag, and the
  // move is refused with the corners untouched.
  ASSERT_TRUE(hit(*layer, QPointF(110, 30)));
  EXPECT_FALSE(layer->move3D(P(5, 5, 0)));
  EXPECT_EQ(before, layer->getKPoints3D());
  ASSERT_TRUE(hit(*layer, QPointF(90, 95)));
  EXPECT_TRUE(layer->move3D(P(5, -2, 0)));
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(before[i] + P(5, -2, 0), layer->getKPoints3D()[i]) << i;
}

TEST_F(LayerFrame, TheRotationSquareLiesBeyondTheFirstEdge) {
  auto layer = makeLayer<ImageLayer>({QPointF(0, 0), QPointF(100, 0), QPointF(100, 50), QPointF(0, 50)});
  layer->setSelected(true);
  render({layer});
  const vkBBox box = layer->getRotationBox();
  ASSERT_TRUE(box.isValid());
  // In window pixels, not world units: the first edge runs from (0, 0) to (100, 0), its middle is
  // at x 50, and the square reaches 15 to either side. Away from the box it starts 15 pixels from
  // the edge and is 30 high, giving y -45 .. -15.
  EXPECT_EQ(35.0f, box.minCorner().x);
  EXPECT_EQ(-45.0f, box.minCorner().y);
  EXPECT_EQ(65.0f, box.maxCorner().x);
  EXPECT_EQ(-15.0f, box.maxCorner().y);
  EXPECT_EQ(0.0f, box.maxCorner().z);
  // Unselected: the square is cleared at the next draw.
  layer->setSelected(false);
  render({layer});
  EXPECT_FALSE(layer->getRotationBox().isValid());
}

TEST_F(LayerFrame, DraggingACornerRebuildsTheBoxAlongTheViewAxes) {
  // Axis-aligned (identity view matrix): corner 2 dragged, corner 0 stays.
  auto flat = makeLayer<ImageLayer>(wideBox());
  const auto corners = flat->getKPoints();
  // A drag is two steps: the point is moved first, then the layer is told its ID and takes the new
  // place from it. Corner 0 is the anchor, so corner 1 becomes (190, 60) and corner 3 (60, 125).
  corners[2]->setPoint3d(world(190, 125));
  ASSERT_TRUE(flat->updateGraphicsPointComplete(corners[2]->getUniqueID(), P()));
  EXPECT_EQ(world(60, 60), corners[0]->getPoint3d());
  EXPECT_EQ(world(190, 60), corners[1]->getPoint3d());
  EXPECT_EQ(world(190, 125), corners[2]->getPoint3d());
  EXPECT_EQ(world(60, 125), corners[3]->getPoint3d());
  // Dragged onto the opposite corner: refused.
  corners[2]->setPoint3d(world(60, 60) + P(0.005, 0, 0));
  // At 0.005 from the anchor the box would have next to no size. The refusal leaves corner 1 where
  // the last good drag put it.
  EXPECT_FALSE(flat->updateGraphicsPointComplete(corners[2]->getUniqueID(), P()));
  EXPECT_EQ(world(190, 60), corners[1]->getPoint3d());
  // An ID of neither a corner nor a handle.
  EXPECT_FALSE(flat->updateGraphicsPointComplete(flat->getUniqueID(), P()));

  // A box turned by 30 degrees with its view matrix (expected values from a
  // numpy oracle of the same construction).
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  const P x(c, -s, 0), y(s, c, 0);
  const P c0(-40, -20, 0);
  auto turned = std::make_shared<ImageLayer>();
  for (const P& p : {c0, c0 + x * 100.0, c0 + x * 100.0 + y * 50.0, c0 + y * 50.0})
    turned->acceptAppend(p);
  vkGLMatrixd matrix;
  matrix.initFromParameters(M_PI / 6, P(0, 0, 1), P(0, 0, 0));
  turned->setOwnViewMatd(matrix);
  const auto t = turned->getKPoints();
  // Along the box axes the step (7, -3) is 7c + 3s = 7.562 and 7s - 3c = 0.902. The sides become
  // 107.562 and 50.902, so corner 1 lies at c0 + x * 107.562, about (53.15, -73.78), and corner 3
  // at c0 + y * 50.902, about (-14.55, 24.08).
  t[2]->setPoint3d(t[2]->getPoint3d() + P(7, -3, 0));
  ASSERT_TRUE(turned->updateGraphicsPointComplete(t[2]->getUniqueID(), P()));
  EXPECT_NEAR(53.151578484120535, t[1]->getPoint3d().x, 1e-9);
  EXPECT_NEAR(-73.78108891324553, t[1]->getPoint3d().y, 1e-9);
  EXPECT_NEAR(-14.549038105676662, t[3]->getPoint3d().x, 1e-9);
  EXPECT_NEAR(24.08235910246747, t[3]->getPoint3d().y, 1e-9);
  EXPECT_EQ(c0, t[0]->getPoint3d());
}

TEST_F(LayerFrame, AnEdgeHandleDragMovesOnlyItsEdge) {
  auto layer = makeLayer<ImageLayer>(wideBox());
  layer->setSelected(true);
  render({layer});
  const auto handles = layer->getAuxControlPoint();
  const auto corners = layer->getKPoints();
  // Not picked: no resize.
  EXPECT_FALSE(layer->updateGraphicsPointComplete(handles[1]->getUniqueID(), P()));
  ASSERT_TRUE(hit(*layer, QPointF(160, 85)));
  ASSERT_EQ(1, layer->getSelectedHandleIndex());
  // Only the part of the drag across the edge counts. Edge 1 runs upwards, so of (20, 7) the 20
  // moves corners 1 and 2 from x 160 to 180 and the 7 is dropped.
  handles[1]->setPoint3d(handles[1]->getPoint3d() + P(20, 7, 0));
  ASSERT_TRUE(layer->updateGraphicsPointComplete(handles[1]->getUniqueID(), P()));
  EXPECT_EQ(world(60, 60), corners[0]->getPoint3d());
  EXPECT_EQ(world(180, 60), corners[1]->getPoint3d());
  EXPECT_EQ(world(180, 110), corners[2]->getPoint3d());
  EXPECT_EQ(world(60, 110), corners[3]->getPoint3d());
  // A handle onto the far edge's corner: refused.
  handles[1]->setPoint3d(corners[0]->getPoint3d());
  EXPECT_FALSE(layer->updateLayerAuxPoint(handles[1]->getUniqueID(), P()));
  EXPECT_EQ(world(180, 60), corners[1]->getPoint3d());
  // The next update puts the handles back on the edge midpoints.
  ASSERT_TRUE(layer->updateLayerAuxPoint());
  EXPECT_EQ(world(180, 85), handles[1]->getPoint3d());
  EXPECT_EQ(world(120, 110), handles[2]->getPoint3d());
}

TEST_F(LayerFrame, TurningMakesTheFirstEdgeFaceTheMouseAndKeepsTheBox) {
  auto layer = makeLayer<ImageLayer>(wideBox());
  struct Case {
    const char* what;
    QPointF direction;
  };
  const Case cases[] = {{"straight up", {0, 1}}, {"right", {1, 0}}, {"down left", {-1, -1}}, {"skew", {0.3, -0.7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    render({layer});
    // Each row starts from the box that the row before has turned, so size and centre are measured
    // afresh; they should remain 100 by 50 about the same centre.
    const QList<P> before = windowCorners(*layer);
    const double w = dist2D(before[0], before[1]);
    const double h = dist2D(before[0], before[3]);
    const P centre = boxCentre(before);
    const double n = std::hypot(c.direction.x(), c.direction.y());
    const P d(c.direction.x() / n, c.direction.y() / n, 0);
    const P mouse = centre + d * 40.0;
    // The previous mouse place is 40 pixels to the right of the centre in each row. In the row
    // "right" both places coincide, and the edge must still end up facing the mouse: it follows
    // the mouse's direction, not the sweep.
    setMouse(QPointF(mouse.x, mouse.y), QPointF(centre.x + 40, centre.y));
    ASSERT_TRUE(layer->move2D(P()));
    EXPECT_TRUE(layer->isRotationEnable());
    const QList<P> after = windowCorners(*layer);
    EXPECT_NEAR(w, dist2D(after[0], after[1]), 1e-3);
    EXPECT_NEAR(h, dist2D(after[0], after[3]), 1e-3);
    EXPECT_NEAR(h, dist2D(after[1], after[2]), 1e-3);
    EXPECT_LT(dist2D(centre, boxCentre(after)), 1e-3);
    // The first edge's middle lies half the height towards the mouse, the
    // edge across the mouse direction.
    const P middle = (after[0] + after[1]) * 0.5;
    EXPECT_LT(dist2D(centre + d * (h / 2), middle), 1e-3);
    const P edge = after[1] - after[0];
    // The dot product over the edge length is the cosine of the angle between edge and mouse
    // direction, zero when they are square to each other.
    EXPECT_NEAR(0.0, (edge.x * d.x + edge.y * d.y) / w, 1e-5);
    layer->setRotationEnable(false);
  }
  // Straight up from the centre: corner 0 at the smaller x, on the top.
  render({layer});
  const P centre = boxCentre(windowCorners(*layer));
  setMouse(QPointF(centre.x, centre.y + 30), QPointF(centre.x + 30, centre.y));
  ASSERT_TRUE(layer->move2D(P()));
  const QList<P> up = windowCorners(*layer);
  EXPECT_LT(up[0].x, up[1].x);
  EXPECT_NEAR(centre.y + 25, up[0].y, 1e-3);
  EXPECT_NEAR(centre.y + 25, up[1].y, 1e-3);

  // The view matrix of a fresh box turns by minus the sine of the mouse's
  // sweep (a quarter turn: sine 1) about the point under the centre.
  auto fresh = makeLayer<ImageLayer>(wideBox());
  render({fresh});
  // Seen from the centre (110, 85) the mouse goes from (30, 0) to (0, 30), a quarter turn with
  // sine 1. That sine is used as the angle in radians, hence cos(1) and sin(1) below rather than 0
  // and 1.
  setMouse(QPointF(110, 115), QPointF(140, 85));
  ASSERT_TRUE(fresh->move2D(P()));
  const vkGLMatrixd matrix = fresh->getOwnViewMatd();
  const double* m = matrix.data();
  EXPECT_NEAR(std::cos(1.0), m[0], 1e-9);
  EXPECT_NEAR(-std::sin(1.0), m[1], 1e-9);
  // Elements 12 and 13 are the x and y translation of this column-major matrix; the point is (110
  // - 128, 85 - 64) = (-18, 21).
  EXPECT_NEAR(world(110, 85).x, m[12], 1e-4);
  EXPECT_NEAR(world(110, 85).y, m[13], 1e-4);
}

TEST_F(LayerFrame, TheCursorStyleAndAngleFollowTheSelection) {
  // Corner 0 at the smaller x and the larger y.
  const std::array<QPointF, 4> box = {QPointF(60, 110), QPointF(160, 110), QPointF(160, 60), QPointF(60, 60)};
  auto image = makeLayer<ImageLayer>(box);
  auto text = makeLayer<TextLayer>(box);
  text->setInputEnable(false);
  for (auto layer : {std::static_pointer_cast<LayerElement>(image), std::static_pointer_cast<LayerElement>(text)})
    layer->setSelected(true);
  render({image, text});
  QSignalSpy spy(GraphicsVectorAdapter::instance().get(), &GraphicsVectorAdapter::signalLayerMouseStyleChanged);
  struct Case {
    const char* what;
    std::shared_ptr<LayerElement> layer;
    QPointF mouse;
    QPointF pick;
    double r;
    bool sends;
    int style;
    double angle;
  };
  // The first edge is the upper one here, so the rotation square is centred at (110, 140). That is
  // above the 128 pixel rows, but the hit test works on coordinates alone. Where `sends` is false,
  // style and angle are not looked at.
  const Case cases[] = {
      {"corner 0", image, {230, 20}, {60, 110}, 3, true, 3, 45.0},
      {"corner 1", image, {230, 20}, {160, 110}, 3, true, 2, -45.0},
      {"edge handle 0 (first edge)", image, {110, 110}, {}, 0, true, 0, 0.0},
      {"edge handle 1", image, {160, 85}, {}, 0, true, 1, -90.0},
      {"inside", image, {90, 80}, {}, 0, true, 4, 0.0},
      {"rotation handle", image, {110, 140}, {}, 0, true, 5, 0.0},
      {"nothing", image, {230, 20}, {}, 0, true, -1, 0.0},
      {"text corner 2", text, {230, 20}, {160, 60}, 3, false, 0, 0.0},
      // Text boxes draw no handles: only the pick square reaches them.
      {"text edge handle", text, {230, 20}, {160, 85}, 3, false, 0, 0.0},
      {"text inside", text, {90, 80}, {}, 0, true, 4, 0.0},
      {"text nothing", text, {230, 20}, {}, 0, true, -1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hit(*c.layer, c.mouse, c.pick, c.r);
    // Cleared after the hit and before the direct call, so that the count holds just what this
    // call sends.
    spy.clear();
    c.layer->updateLayerMouseStyle();
    ASSERT_EQ(c.sends ? 1 : 0, spy.count());
    if (!c.sends)
      continue;
    EXPECT_EQ(c.style, int(spy.at(0).at(0).value<LayerElement::LayerMouseStyle>()));
    // std::remainder folds full turns: 315 against an expected -45 differs by 360, which becomes
    // 0.
    const double angle = spy.at(0).at(1).toDouble();
    // Angles are differences of atan2 values: one turn may be added.
    EXPECT_NEAR(0.0, std::remainder(angle - c.angle, 360.0), 1e-9) << angle;
  }
  double untouched = 7.0;
  hit(*image, QPointF(90, 80));
  // An inside hit has no direction to report, so the result is false and the caller's variable
  // keeps its value.
  EXPECT_FALSE(image->computeMouseStyleVerticalAngle(untouched));
  EXPECT_EQ(7.0, untouched);
}

TEST_F(LayerFrame, TheCursorReportArrivesLaterOnlyFromLiveSelectedLayers) {
  QSignalSpy spy(GraphicsVectorAdapter::instance().get(), &GraphicsVectorAdapter::signalLayerMouseStyleChanged);
  auto gone = makeLayer<ImageLayer>(wideBox());
  auto unselected = makeLayer<ImageLayer>(wideBox());
  auto live = makeLayer<ImageLayer>(wideBox());
  gone->setSelected(true);
  live->setSelected(true);
  render({gone, unselected, live});
  // Both earlier reports are due before the live one's.
  ASSERT_TRUE(hit(*gone, QPointF(90, 80)));
  // The layer is released while its report is still pending; the report must not reach for it.
  gone.reset();
  hit(*unselected, QPointF(90, 80));
  ASSERT_TRUE(hit(*live, QPointF(160, 85)));
  EXPECT_EQ(0, spy.count());  // not yet: the report is deferred
  // wait() runs the event loop, which the deferred reports need, and returns at the first signal.
  // The other two are due earlier, so a report from either would show in the count or in the
  // style.
  ASSERT_TRUE(spy.wait(5000));
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(LayerElement::MouseStyleResizeAcrossSecondEdge, spy.at(0).at(0).value<LayerElement::LayerMouseStyle>());
}

TEST_F(LayerFrame, FittingATextBoxKeepsCornerZeroAndTheBoxDirections) {
  // A box turned by about 30 degrees.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  const QPointF o(70, 30);
  const QPointF u(c, s), v(-s, c);
  auto layer = makeLayer<TextLayer>({o, o + u * 60, o + u * 60 + v * 20, o + v * 20});
  render({layer});
  EXPECT_FALSE(layer->isCompleteValid());
  EXPECT_FALSE(layer->updateCompleteValid());  // no text yet
  const QString text = QStringLiteral("Kerb 12");
  layer->setText(text);
  EXPECT_TRUE(layer->isCompleteValid());
  const P corner0 = layer->getKPoints3D()[0];
  ASSERT_TRUE(layer->updateCompleteValid());
  EXPECT_EQ(corner0, layer->getKPoints3D()[0]);
  const QRect bounds = QFontMetrics(LayerElement::layerFont(14)).boundingRect(text);
  ASSERT_GT(bounds.width(), 0);
  const QList<P> p = windowCorners(*layer);
  EXPECT_NEAR(bounds.width() + 2.0, dist2D(p[0], p[1]), 1e-3);
  EXPECT_NEAR(bounds.height() + 2.0, dist2D(p[0], p[3]), 1e-3);
  EXPECT_NEAR(bounds.width() + 2.0, dist2D(p[3], p[2]), 1e-3);
  // Along the box's own directions.
  EXPECT_NEAR(s / c, (p[1].y - p[0].y) / (p[1].x - p[0].x), 1e-4);
  // The first edge keeps the slope tan 30 degrees = 0.577 and the side its negative reciprocal,
  // -1.732, so the fit changed lengths and not directions.
  EXPECT_NEAR(-c / s, (p[3].y - p[0].y) / (p[3].x - p[0].x), 1e-4);

  auto three = std::make_shared<TextLayer>();
  for (int i = 0; i < 3; ++i)
    three->acceptAppend(world(10.0 * i, 5));
  three->setText(text);
  EXPECT_FALSE(three->updateCompleteValid());
}

TEST_F(LayerFrame, AResetEndsTheInputOfAnUnselectedTextBoxOnly) {
  auto layer = makeLayer<TextLayer>(wideBox());
  EXPECT_TRUE(layer->isInputEnable());
  layer->setSelected(true);
  // The result is true in both cases, so it does not tell whether typing ended; isInputEnable()
  // does.
  EXPECT_TRUE(layer->resetGraphicsElement());
  EXPECT_TRUE(layer->isInputEnable());
  layer->setSelected(false);
  EXPECT_TRUE(layer->resetGraphicsElement());
  EXPECT_FALSE(layer->isInputEnable());
}

TEST_F(LayerFrame, LayerFontSizesBelowOnePixelBecomeOne) {
  // The rows pair the size asked for with the pixel size expected; 0 and -3 are raised to 1
  // because QFont does not take a pixel size of zero or less.
  const int sizes[][2] = {{14, 14}, {1, 1}, {0, 1}, {-3, 1}};
  for (const auto& s : sizes) {
    const QFont font = LayerElement::layerFont(s[0]);
    EXPECT_EQ(s[1], font.pixelSize()) << s[0];
    EXPECT_EQ(75, font.weight());
  }
}

}  // namespace
