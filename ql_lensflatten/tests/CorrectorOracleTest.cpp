// The unfoldings against independent models: OpenCV's fisheye undistortion
// map for the equidistant pinhole view, and a Python model of every mapping
// that calls the same fast arctangent (cv2.fastAtan2) and must therefore
// pick exactly the same source pixels.
#include "ql_lensflatten/corrector.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "LensTestSupport.h"
#include "ql_test/PythonOracle.h"

namespace {

using lens_test::captureStdout;
using lens_test::coordinatePicture;

// Gives the call its own corrector and keeps the lines correctImage prints out of the test output;
// the picture comes back through the captured reference.
cv::Mat unfold(const correctParameters& p, corrector::correctMethod method) {
  corrector c;
  cv::Mat out;
  captureStdout([&] { out = c.correctImage(p, method, 0); });
  return out;
}

TEST(CorrectorOracleTest, EquidistantViewMatchesOpenCvFisheyeUndistortion) {
  lens_test::ScopedWorkDir cwd;
  correctParameters p;
  p.image = coordinatePicture(1000, 960);
  p.center = {500, 470};
  p.radius = 450;
  p.camerFieldAngle = 3.1415926;
  p.distMapMode = Perspective;
  p.camMode = Equidistant;
  const cv::Mat out = unfold(p, corrector::ViewLatitude);
  // The side is 0.9 times the picture width, 0.9 * 1000 = 900. The script's n and its principal
  // point n // 2 rest on this size.
  ASSERT_EQ(out.size(), cv::Size(900, 900));
  ql_test::PythonOracle oracle;
  // PNG is lossless, so the positions held in the pixel bytes survive the trip to Python; a lossy
  // format would decode to other positions.
  ASSERT_TRUE(cv::imwrite(oracle.path("out.png").string(), out));
  // Focal length R / (F / 2) for the lens, no distortion, a new camera of
  // focal length 600 centred on the output.
  ASSERT_EQ(oracle.run(std::string(lens_test::kPythonDecode) + R"(
import cv2
F, R, cx, cy, n = 3.1415926, 450, 500, 470, 900
K = np.array([[R / (F / 2), 0, cx], [0, R / (F / 2), cy], [0, 0, 1]])
P = np.array([[600.0, 0, n // 2], [0, 600.0, n // 2], [0, 0, 1]])
mx, my = cv2.fisheye.initUndistortRectifyMap(K, np.zeros(4), np.eye(3), P, (n, n), cv2.CV_32FC1)
reached, x, y = decode(cv2.imread('out.png'))
inside = (mx >= 0) & (mx < 999) & (my >= 0) & (my < 959)
err = np.maximum(np.abs(x - mx), np.abs(y - my))[reached & inside]
print(int(reached.sum()), int(inside.sum()), float(err.max()))
)"),
            0)
      << oracle.log();
  std::istringstream in(oracle.log());
  long reached = 0, inside = 0;
  double worst = 1e9;
  ASSERT_TRUE(in >> reached >> inside >> worst) << oracle.log();
  // The inside mask leaves out the last column and row (mx < 999, my < 959), so a border pixel may
  // be reached without counting as inside.
  EXPECT_GE(reached, inside);
  // More than 729000 of the 810000 output pixels must take part, or the largest error would speak
  // for too small a part of the view.
  EXPECT_GT(inside, 900L * 900 * 9 / 10);
  // Truncation (under 1 px) and the fast arctangent (under 0.01 degrees).
  EXPECT_LT(worst, 1.5);
}

// A Python model of the mappings. Reverse mappings are checked on a sample of
// output pixels, forward mappings on the whole output (later source pixels
// overwrite earlier ones there).
const char* const kModel = R"(
import sys, math, random
import cv2
PI, HALF, TWO = 3.1415926, 1.5707963, 6.2831852
f32 = np.float32
a = dict(kv.split('=') for kv in sys.argv[1:])
method, mode, cam, typ = int(a['method']), int(a['mode']), int(a['cam']), int(a['type'])
F, yaw, pitch, h = float(a['F']), float(a['yaw']), float(a['pitch']), float(a['h'])
R, cx, cy, W, H = int(a['R']), int(a['cx']), int(a['cy']), int(a['W']), int(a['H'])
def ang(y, x): return cv2.fastAtan2(float(f32(y)), float(f32(x))) * PI / 180
def trunc(v): return int(v) if -2147483648.0 < v < 2147483648.0 else None
def lens(X, Y, Z, method1):
    theta = math.acos(Z); phi = ang(Y, X)
    if cam == 0: rho = math.tan(theta / 2) * 2 * (R / (2 * math.tan(F / 4)))
    elif cam == 1 and method1:
        f = (R / (2 * math.sin(F / 4)) + R / (F / 2)) / 2
        rho = (f * theta + 2 * f * math.sin(7 * theta / 15)) / 2
    elif cam == 1: rho = theta * (R / (F / 2))
    elif cam == 2: rho = math.sin(theta / 2) * 2 * (R / (2 * math.sin(F / 4)))
    else: rho = math.sin(theta) * (R / math.sin(F / 2))
    ox, oy = (13.0, 10.0) if method1 else (0.0, 0.0)
    return trunc(cx + math.cos(phi) * rho + ox), trunc(cy - math.sin(phi) * rho + oy)
def latitude(al, be): return -math.sin(al) * math.cos(be), math.cos(al), math.sin(al) * math.sin(be)
def pinhole(r, c, n, f, rot):
    yv, xv = f32(n // 2 - r), f32(c - n // 2)
    D = math.sqrt(float(xv) * float(xv) + float(yv) * float(yv) + f * f)
    v = [f32(float(xv) / D), f32(float(yv) / D), f32(f / D)]
    if not rot: return [float(t) for t in v]
    ca, sa, cb, sb = math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch)
    m = [[f32(ca), f32(0.0), f32(sa)], [f32(sa * sb), f32(cb), f32(-sb * ca)], [f32(-cb * sa), f32(sb), f32(ca * cb)]]
    w = []
    for i in range(3):
        s = m[0][i] * v[0]; s = s + m[1][i] * v[1]; s = s + m[2][i] * v[2]
        w.append(float(s))
    return w
def fn(x, p): return math.cos(p) * (x * 0.5 - 1) - math.sin(p) + 1
def aux(a_, b_):
    v = math.sqrt(math.cos(b_) ** 2 + (1 - math.sin(b_)) ** 2) * math.sin(a_) / math.sin(PI - a_ - math.atan((1 - math.sin(b_)) / abs(math.cos(b_))))
    return -v if b_ > HALF else v
def bisect(lo, hi, g, up):
    for _ in range(100):
        m = (lo + hi) / 2; v = g(m)
        if abs(v) <= 1e-6: break
        if up(v): lo = m
        else: hi = m
    return m
def getPhi(x):
    g = lambda p: fn(x, p)
    if 0 <= x < 2: return 0.0 if abs(g(0)) <= 1e-6 else bisect(0.0, HALF, g, lambda v: v > 0)
    return PI if abs(g(PI)) <= 1e-6 else bisect(HALF, PI, g, lambda v: v < 0)
def getPhi1(x, h):
    U = aux(h, 0)
    g = lambda p: aux(h, p) + (x - U)
    if 0 <= x < U: return 0.0 if abs(g(0)) <= 1e-6 else bisect(0.0, HALF, g, lambda v: v > 0)
    return PI if abs(g(PI)) <= 1e-6 else bisect(HALF, PI, g, lambda v: v > 0)
n = 512 if method >= 3 else trunc(0.9 * W)
s, a0 = F / n, (PI - F) * 0.5
def source(r, c):
    if method == 0:
        X, Y, Z = latitude(r * s + a0, c * s + a0)
        theta = math.acos(Z); phi = ang(Y, X)
        return trunc(R * (math.cos(phi) * math.sin(theta)) + cx), trunc(cy - R * (math.sin(phi) * math.sin(theta)))
    if method == 1:
        d = pinhole(r, c, n, 100.0, False) if mode == 0 else latitude(r * s + a0, c * s + a0)
        return lens(*d, True)
    if method == 2:
        d = pinhole(r, c, n, 600.0, True) if mode == 0 else latitude(getPhi(4.0 * r / n), getPhi(4.0 * c / n))
        return lens(*d, False)
    d = pinhole(r, c, n, 600.0, True) if mode == 0 else latitude(getPhi1(r * (2 * aux(h, 0)) / 512, h), c * s + a0)
    return lens(*d, False)
def target(x, y):
    if method == 0:
        m = R / math.sin(F / 2); u = (x - cx) / m; v = (cy - y) / m
        phi = ang(v, u); theta = math.asin(math.sqrt(u * u + v * v))
    else:
        u = x - cx; v = cy - y; phi = ang(v, u); theta = F * 0.5 * math.sqrt(u * u + v * v) / R
    al = math.acos(math.sin(theta) * math.sin(phi)); be = ang(math.cos(theta), -(math.sin(theta) * math.cos(phi)))
    if method == 0: return trunc((be - a0) / s), trunc((al - a0) / s)
    w = aux(h, 0)
    E = math.sqrt((1 - math.sin(al)) ** 2 + math.cos(al) ** 2)
    G = math.sin((PI - h) - math.atan((1 - math.sin(al)) / abs(math.cos(al))))
    V = w - E * math.sin(h) / G if 0 <= al < HALF else w + E * math.sin(h) / G
    return trunc((be - a0) / s), trunc(V * 512 / (2 * w))
reached, X, Y = decode(cv2.imread('out.png'))
checked = mismatches = 0
def check(r, c, p):
    global checked, mismatches
    checked += 1
    inside = p[0] is not None and p[1] is not None and 0 <= p[0] < W and 0 <= p[1] < H
    got = (int(X[r, c]), int(Y[r, c])) if reached[r, c] else None
    if got != (p if inside else None):
        mismatches += 1
        if mismatches <= 5: print('pixel', r, c, 'model', p if inside else None, 'unfolded', got, file=sys.stderr)
forward = method == 4 or (method == 0 and typ == 0)
if forward:
    want = {}
    for y in range(max(cy - R, 0), min(cy + R, H)):
        for x in range(max(cx - R, 0), min(cx + R, W)):
            if (y - cy) ** 2 + (x - cx) ** 2 > R * R: continue
            c, r = target(x, y)
            if c is not None and r is not None and 0 <= c < n and 0 <= r < n: want[(r, c)] = (x, y)
    for r in range(n):
        for c in range(n):
            check(r, c, want.get((r, c), (None, None)))
else:
    rnd = random.Random(96)
    for _ in range(600):
        r, c = rnd.randrange(n), rnd.randrange(n)
        check(r, c, source(r, c))
    check(n // 2, n // 2, source(n // 2, n // 2))
print(checked, mismatches, int(reached.sum()))
)";

// The model works out the source pixels anew from the same parameters. Order of arithmetic and
// float rounding have to agree on both sides, since a difference in the last bit can push a
// coordinate across a whole number, and truncation then picks the neighbouring pixel. A change to
// a mapping in the corrector therefore needs the same change in kModel.
TEST(CorrectorOracleTest, PythonModelWithTheSameArctangentPicksTheSameSourcePixels) {
  lens_test::ScopedWorkDir cwd;
  // The enumerators travel to the model as plain numbers, so their values matter. There, methods 0
  // to 4 run from BasicLatitude to HeavenEarthForward, mode 0 is Perspective, type 0 is Forward,
  // and lenses 0 to 3 are Stereographic, Equidistant, Equisolid and Orthographic.
  struct Case {
    const char* name;
    corrector::correctMethod method;
    distMapMode mode;
    camMode cam;
    CorrectType type;
    double F, yaw, pitch, h;
  };
  // Yaw and pitch matter in the model for methods 2 and 3 with Perspective, h for the latitude
  // mapping of method 3 and for method 4. The last case maps forward although its type is Reverse,
  // because the model looks at the type for method 0 alone.
  const Case cases[] = {
      {"basic reverse", corrector::BasicLatitude, Perspective, Equidistant, Reverse, 2.9, 0, 0, 0},
      {"basic forward", corrector::BasicLatitude, Perspective, Equidistant, Forward, 2.9, 0, 0, 0},
      {"lens latitude hybrid equidistant", corrector::LensLatitude, LatitudeGrid, Equidistant, Reverse, 3.0, 0, 0, 0},
      {"lens perspective stereographic", corrector::LensLatitude, Perspective, Stereographic, Reverse, 2.5, 0, 0, 0},
      {"view perspective equisolid turned", corrector::ViewLatitude, Perspective, Equisolid, Reverse, 3.1415926, 0.3, -0.2, 0},
      {"view latitude orthographic", corrector::ViewLatitude, LatitudeGrid, Orthographic, Reverse, 2.8, 0, 0, 0},
      {"heaven-earth latitude", corrector::HeavenEarthLatitude, LatitudeGrid, Equidistant, Reverse, 3.0, 0, 0, 0.7},
      {"heaven-earth perspective turned", corrector::HeavenEarthLatitude, Perspective, Stereographic, Reverse, 2.6, -0.4, 0.25, 0.7},
      {"heaven-earth forward", corrector::HeavenEarthForward, Perspective, Equidistant, Reverse, 3.0, 0, 0, 0.8},
  };
  // The circle spans x 21 to 301 and y 7 to 287, so it fits in the picture. Width and height
  // differ and the centre is off the middle (160, 150), so swapped axes or a centre taken from the
  // picture size would show. The output side is 288, from 0.9 * 320, for methods 0 to 2 and 512
  // for the others.
  const int W = 320, H = 300, R = 140, cx = 161, cy = 147;
  const cv::Mat picture = coordinatePicture(W, H);
  ql_test::PythonOracle oracle;
  // The decode helper goes first because the model calls decode and uses np without importing it.
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python runs it.
  std::ofstream(oracle.path("model.py")) << lens_test::kPythonDecode << kModel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    correctParameters p;
    p.image = picture;
    p.center = {cx, cy};
    p.radius = R;
    p.camerFieldAngle = c.F;
    p.distMapMode = c.mode;
    p.camMode = c.cam;
    p.correctType = c.type;
    p.viewYaw = c.yaw;
    p.viewPitch = c.pitch;
    p.heavenEarthAngle = c.h;
    const cv::Mat out = unfold(p, c.method);
    ASSERT_FALSE(out.empty());
    ASSERT_TRUE(cv::imwrite(oracle.path("out.png").string(), out));
    // The angles are printed with 17 significant digits, which gives Python the same double. With
    // std::to_string, 3.1415926 would become 3.141593, and the shifted angle could move pixels.
    const ql_test::CommandResult r = ql_test::runPython(
        oracle.path("model.py"),
        {"method=" + std::to_string(c.method), "mode=" + std::to_string(c.mode), "cam=" + std::to_string(c.cam),
         "type=" + std::to_string(c.type), cv::format("F=%.17g", c.F), cv::format("yaw=%.17g", c.yaw),
         cv::format("pitch=%.17g", c.pitch), cv::format("h=%.17g", c.h), "R=" + std::to_string(R),
         "cx=" + std::to_string(cx), "cy=" + std::to_string(cy), "W=" + std::to_string(W), "H=" + std::to_string(H)},
        oracle.path(""));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    long checked = 0, mismatches = -1, reached = 0;
    ASSERT_TRUE(in >> checked >> mismatches >> reached) << r.out;
    // Reverse mappings check 600 random pixels plus the middle one, 601 in all; forward mappings
    // check the whole output, 82944 or 262144 pixels.
    EXPECT_GT(checked, 600);
    // An unreached pixel agrees with a model position outside the picture, so a mostly black
    // result could pass without a mismatch. More than a tenth of the output has to be reached.
    EXPECT_GT(reached, out.total() / 10);
    // There is no tolerance. On failure r.err lists up to five mismatches with the pixel, the
    // model's position and the unfolded one.
    EXPECT_EQ(mismatches, 0) << r.err;
  }
}

}  // namespace
