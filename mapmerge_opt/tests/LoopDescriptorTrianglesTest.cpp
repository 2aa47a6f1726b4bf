// Triangle descriptors of the merge's descriptor database: a room key frame
// recomputed by numpy from its corner cloud, vertex assignment and angles,
// de-duplication, few corners, the table's keys, and the per-frame cloud
// lists.
#include <fstream>
#include <iomanip>

#include "LoopDescriptorTestSupport.h"
#include "loop/LoopDescriptorDb.h"
#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

namespace {

using descriptor_test::corner;
using descriptor_test::handHeldConfig;
using mapmerge::DescriptorCloud;
using mapmerge::DescriptorKey;
using mapmerge::DescriptorPoint;
using mapmerge::KeyFrameCloud;
using mapmerge::LoopDescriptor;
using mapmerge::LoopDescriptorConfig;
using mapmerge::LoopDescriptorDb;

// The key frame two tests share: the furnished room seen from a pose turned -0.4 rad about z and
// raised 1.5 along it. The tests need it to yield at least 10 corners and 100 triangles, so
// changing the pose can fail their size checks without any change in the extraction.
KeyFrameCloud::Ptr roomKeyFrame() {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = Eigen::Vector3d(6.1, 3.8, 1.5);
  pose.linear() = Eigen::AngleAxisd(-0.4, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  return descriptor_test::keyFrameCloud(descriptor_test::furnishedRoom(), pose);
}

// The extraction runs once, and the script then rebuilds the triangles from the corners it stored,
// not from the raw points. Errors in corner finding therefore do not show here; only the steps
// from corners to descriptors are compared.
TEST(DescriptorTriangles, RoomKeyFrameEqualsNumpyRecomputationFromItsCorners) {
  const LoopDescriptorConfig cfg = handHeldConfig();
  LoopDescriptorDb db(cfg);
  // The frame id picks the slot of the corner list read below and is stamped on each descriptor,
  // so it has to be set before the extraction.
  db.current_frame_id = 4;
  std::vector<LoopDescriptor> descriptors;
  db.extract_descriptors(roomKeyFrame(), descriptors);
  const DescriptorCloud& corners = *db.corner_clouds.at(4);
  // These minimums keep the comparison from passing on an empty or nearly empty result.
  ASSERT_GE(corners.size(), 10u);
  ASSERT_GE(descriptors.size(), 100u);

  ql_test::PythonOracle oracle;
  {
    // The inner block closes the file before the script starts, so that the buffered rows are on
    // disk. Nine significant digits carry a float through text unchanged; the doubles of the
    // configuration need 17.
    std::ofstream f(oracle.path("corners.txt"));
    f << std::setprecision(9);
    for (const DescriptorPoint& p : corners.points)
      f << p.x << ' ' << p.y << ' ' << p.z << ' ' << p.normal_x << ' ' << p.normal_y << ' ' << p.normal_z << ' '
        << p.intensity << '\n';
    std::ofstream(oracle.path("cfg.txt")) << std::setprecision(17) << cfg.descriptor_near_num << ' '
                                          << cfg.descriptor_min_len << ' ' << cfg.descriptor_max_len << ' '
                                          << cfg.std_side_resolution << '\n';
  }
  // Position 0 of the sorted neighbours is normally the corner itself, at distance 0, so pairing
  // starts at 1. Sides are sorted before the key is cut to whole thousandths, so a triangle met
  // again from another of its corners is dropped. Distances are taken in float32 with a stable
  // sort, because precision and ties decide which neighbours make the first k and in what order
  // triangles come out.
  ASSERT_EQ(oracle.run(R"(
import numpy as np
c = np.loadtxt('corners.txt', ndmin=2)
k, lo, hi, res = np.loadtxt('cfg.txt')
k = int(k)
P32 = c[:, :3].astype(np.float32)
P = P32.astype(np.float64)
N = c[:, 3:6].astype(np.float32).astype(np.float64)
I = c[:, 6]
out, seen = [], set()
def shared(s, t):
    return s[1] if s[1] in t[1:] else s[2]
for i in range(len(P)):
    d = ((P32 - P32[i]) ** 2).sum(axis=1)
    near = np.argsort(d, kind='stable')[:k]
    for m in range(1, len(near) - 1):
        for n in range(m + 1, len(near)):
            ids = [i, near[m], near[n]]
            p = P[ids]
            sides = [(np.linalg.norm(p[0] - p[1]), 0, 1), (np.linalg.norm(p[0] - p[2]), 0, 2),
                     (np.linalg.norm(p[2] - p[1]), 2, 1)]
            if not all(lo <= s[0] <= hi for s in sides):
                continue
            sides.sort(key=lambda s: s[0])
            key = tuple(int(np.float32(s[0] * 1000)) for s in sides)
            if key in seen:
                continue
            seen.add(key)
            a, b, cc = shared(sides[0], sides[1]), shared(sides[0], sides[2]), shared(sides[1], sides[2])
            na, nb, nc = N[ids[a]], N[ids[b]], N[ids[cc]]
            row = [s[0] / res for s in sides]
            row += [abs(5 * na @ nb), abs(5 * na @ nc), abs(5 * nc @ nb)]
            row += list((p[a] + p[b] + p[cc]) / 3) + list(p[a]) + list(p[b]) + list(p[cc])
            row += [I[ids[a]], I[ids[b]], I[ids[cc]]]
            out.append(row)
np.savetxt('descriptors.txt', np.array(out), fmt='%.17g')
)"),
            0)
      << oracle.log();
  std::ifstream in(oracle.path("descriptors.txt"));
  std::vector<std::array<double, 21>> expected;
  std::array<double, 21> row;
  // The read of a row's first number ends the loop at the end of the file; the other 20 numbers
  // complete the row.
  while (in >> row[0]) {
    for (std::size_t i = 1; i < row.size(); ++i) in >> row[i];
    expected.push_back(row);
  }
  // Rows are compared by index, so the order of the descriptors must agree as well as their
  // values.
  ASSERT_EQ(descriptors.size(), expected.size());
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    const LoopDescriptor& d = descriptors[i];
    // The seven triples stand in the order of the script's columns: value j of triple g is column
    // 3g + j. The x of vertex_b, for example, is triple 4, column 12.
    const std::array<Eigen::Vector3d, 7> got{d.side_lengths, d.angles, d.center, d.vertex_a,
                                             d.vertex_b, d.vertex_c, d.vertex_intensities};
    for (std::size_t g = 0; g < got.size(); ++g)
      for (int j = 0; j < 3; ++j) ASSERT_NEAR(got[g][j], expected[i][3 * g + j], 1e-9) << "descriptor " << i;
    EXPECT_EQ(d.frame_id, 4u);
  }
}

TEST(DescriptorTriangles, VerticesAnglesAndOneDescriptorPerSideThousandths) {
  // A 3-4-5 triangle: A joins the sides 3 and 4, B the sides 3 and 5, C the
  // sides 4 and 5. Far copies: one congruent, one whose sides differ by less
  // than a thousandth (both dropped), one longer by half a thousandth of each
  // side (kept). Corners of different copies lie too far apart to pair.
  const Eigen::Vector3d na(0, 0, 1), nb(0, 0.6, 0.8), nc(0.8, 0, 0.6);
  // For scale 1.00002 the sides are 3.00006, 4.00008 and 5.0001, which cut to 3000, 4000 and 5000
  // thousandths like the first copy. For 1.0005 the shortest is 3.0015, which cuts to 3001 and
  // makes a new key.
  const double scales[] = {1.0, 1.0, 1.00002, 1.0005};
  DescriptorCloud corners;
  for (int t = 0; t < 4; ++t) {
    const double s = scales[t], off = 100.0 * t;
    // Corners go in as B, C, A, so the vertex checks below pass only if the roles come from the
    // side lengths and not from the input order. The tens of the intensity mark the role, the
    // units the copy.
    corners.push_back(corner(off + 3 * s, 0, 0, 20.f + t, nb));  // B
    corners.push_back(corner(off, 4 * s, 0, 30.f + t, nc));      // C
    corners.push_back(corner(off, 0, 0, 10.f + t, na));          // A
  }
  LoopDescriptorConfig cfg;  // sides within [1, 10], 10 neighbours
  LoopDescriptorDb db(cfg);
  db.current_frame_id = 9;
  std::vector<LoopDescriptor> out(3);  // emptied first
  db.build_triangle_descriptors(corners, out);
  ASSERT_EQ(out.size(), 2u);
  const LoopDescriptor& d = out[0];
  // Sides are stored in ascending order, divided by std_side_resolution: 3 / 0.2 = 15, 4 / 0.2 =
  // 20, 5 / 0.2 = 25.
  EXPECT_TRUE(d.side_lengths.isApprox(Eigen::Vector3d(15, 20, 25), 1e-12));
  EXPECT_EQ(d.vertex_a, Eigen::Vector3d(0, 0, 0));
  EXPECT_EQ(d.vertex_b, Eigen::Vector3d(3, 0, 0));
  EXPECT_EQ(d.vertex_c, Eigen::Vector3d(0, 4, 0));
  EXPECT_TRUE(d.center.isApprox(Eigen::Vector3d(1, 4.0 / 3, 0), 1e-12));
  // Each value is five times the absolute dot product of two normals: 5 * 0.8 = 4, 5 * 0.6 = 3 and
  // 5 * (0.6 * 0.8) = 2.4.
  EXPECT_NEAR(d.angles[0], 4.0, 1e-6);  // |5 nA.nB|
  EXPECT_NEAR(d.angles[1], 3.0, 1e-6);  // |5 nA.nC|
  EXPECT_NEAR(d.angles[2], 2.4, 1e-6);  // |5 nC.nB|
  EXPECT_EQ(d.vertex_intensities, Eigen::Vector3d(10, 20, 30));
  EXPECT_EQ(d.frame_id, 9u);
  // The offset of 300 identifies the second descriptor as the fourth copy, so the two dropped were
  // those at 100 and 200.
  EXPECT_NEAR(out[1].vertex_b.x(), 300 + 3 * 1.0005, 1e-5);

  // Fewer corners than neighbours searched, or sides out of range: only the
  // neighbours found are paired, and nothing outside the range is built.
  const struct {
    // Both bounds are inclusive: 3 and 5 pass the range [3, 5]. A single side outside rejects the
    // triangle, the side 3 in the second case and the side 5 in the third.
    double min_len, max_len;
    std::size_t expected;
  } ranges[] = {{3.0, 5.0, 1}, {3.01, 5.0, 0}, {1.0, 4.99, 0}};
  DescriptorCloud three;
  for (int i = 0; i < 3; ++i) three.push_back(corners.points[i]);
  for (const auto& r : ranges) {
    cfg.descriptor_min_len = r.min_len;
    cfg.descriptor_max_len = r.max_len;
    LoopDescriptorDb small(cfg);
    // The list still holds the previous result here, so the expected 0 also depends on it being
    // emptied when nothing is built.
    small.build_triangle_descriptors(three, out);
    EXPECT_EQ(out.size(), r.expected) << r.min_len << ' ' << r.max_len;
  }
}

// Sides of a and b both round to (10, 15, 20), so they share an entry although their angles
// differ. The last side of c, 21.5, cannot round to 20 and gets an entry of its own.
TEST(DescriptorTriangles, TableFilesByRoundedSidesWhateverTheAngles) {
  LoopDescriptorDb db(LoopDescriptorConfig{});
  LoopDescriptor a, b, c;
  a.side_lengths = Eigen::Vector3d(10.2, 14.6, 20.4);
  a.angles = Eigen::Vector3d(1, 2, 3);
  b.side_lengths = Eigen::Vector3d(9.7, 15.4, 19.6);
  b.angles = Eigen::Vector3d(4, 0, 2);
  c.side_lengths = Eigen::Vector3d(10.2, 14.6, 21.5);
  a.frame_id = 1;
  b.frame_id = 2;
  c.frame_id = 3;
  db.add_descriptors({a, b, c});
  ASSERT_EQ(db.descriptor_table.size(), 2u);
  const std::vector<LoopDescriptor>& shared = db.descriptor_table.at(DescriptorKey::of(a));
  // Within an entry, descriptors stay in the order they were added, each with its own unrounded
  // values.
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].frame_id, 1u);
  EXPECT_EQ(shared[1].frame_id, 2u);
  EXPECT_EQ(shared[1].angles, b.angles);
  // Adding again files twice; the frame id is untouched.
  db.add_descriptors({c});
  // Filing does not drop duplicates, unlike building triangles: c now stands twice under its key.
  EXPECT_EQ(db.descriptor_table.at(DescriptorKey::of(c)).size(), 2u);
  EXPECT_EQ(db.current_frame_id, 0u);
}

TEST(DescriptorTriangles, CloudListsFollowTheFrameIdAndEmptyCloudsAreStored) {
  LoopDescriptorDb db(handHeldConfig());
  std::vector<LoopDescriptor> descriptors;
  db.current_frame_id = 7;
  db.extract_descriptors(roomKeyFrame(), descriptors);
  // The lists are indexed by frame id, so id 7 gives a size of 8, and the slots of frames never
  // extracted hold null pointers.
  ASSERT_EQ(db.plane_clouds.size(), 8u);
  ASSERT_EQ(db.corner_clouds.size(), 8u);
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(db.plane_clouds[i] || db.corner_clouds[i]) << i;
  ASSERT_TRUE(db.plane_clouds[7] && db.corner_clouds[7]);
  EXPECT_FALSE(db.plane_clouds[7]->empty());
  EXPECT_FALSE(db.corner_clouds[7]->empty());
  ASSERT_FALSE(descriptors.empty());
  for (const LoopDescriptor& d : descriptors) ASSERT_EQ(d.frame_id, 7u);
  // Extraction only returns the descriptors; they enter the table through a separate
  // add_descriptors call.
  EXPECT_TRUE(db.descriptor_table.empty());  // extraction files nothing

  // Frame 3 afterwards: the lists shrink to 4, frame 3 holds empty clouds,
  // and the caller's list is emptied.
  for (const KeyFrameCloud::Ptr& empty : {KeyFrameCloud::Ptr(new KeyFrameCloud), KeyFrameCloud::Ptr()}) {
    // A cloud without points and a null pointer must give the same result. Only the first pass
    // shows the lists shrinking from 8 and the descriptors being cleared; the second starts from
    // that state.
    db.current_frame_id = 3;
    db.extract_descriptors(empty, descriptors);
    ASSERT_EQ(db.plane_clouds.size(), 4u);
    ASSERT_EQ(db.corner_clouds.size(), 4u);
    // An extracted frame without points gets empty clouds, not null ones, which tells it apart
    // from a skipped frame.
    ASSERT_TRUE(db.plane_clouds[3] && db.corner_clouds[3]);
    EXPECT_TRUE(db.plane_clouds[3]->empty());
    EXPECT_TRUE(db.corner_clouds[3]->empty());
    EXPECT_TRUE(descriptors.empty());
  }
}

}  // namespace
