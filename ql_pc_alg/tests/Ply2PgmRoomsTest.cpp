// The occupancy map of a generated rooms scan (qlx_survey labelled, 5 cm
// spacing, the scanner 1.5 m above the floor) against an independent
// rebuild in numpy and scipy: the same slices, the radius passes by
// cKDTree, the cell rule, a 7 x 7 grey dilation with a zero border and the
// flip. It must match the PGM byte for byte, through buildPGM and through
// extractPGMCloud with outputPGM.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Ply2PgmTestSupport.h"
#include "ql_pc_alg/Ply2Pgm.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"

namespace {

namespace fs = std::filesystem;

// Obstacle slice 0.7 .. 1.3 m above the floor (the walls and the
// furniture), ground slice within 0.1 m of the floor.
Ply2PgmConfig roomsConfig() {
  Ply2PgmConfig c;
  c.scanner_height = 1.5;
  c.scanner_tolerance = 0.1;
  c.lidar_height = 1.0;
  c.lidar_tolerance = 0.3;
  return c;
}

// Writes labelled.ply into the folder; "" or the reason it failed.
std::string makeRoomsScan(const fs::path& folder) {
  const char* bin = std::getenv("QLX_BIN_DIR");
  if (!bin) return "QLX_BIN_DIR is not set";
  const ql_test::CommandResult r = ql_test::runCommand(
      {(fs::path(bin) / "qlx_survey").string(), "labelled", "--out", folder.string(), "--scene", "rooms", "--ply"});
  return r.exitCode == 0 ? "" : "qlx_survey failed: " + r.out + r.err;
}

// The generator's binary PLY: x, y, z doubles, intensity float, RGB bytes.
Ply2Pgm::CloudPtr readRoomsPly(const fs::path& path) {
  const std::string bytes = ply2pgm_test::fileBytes(path);
  const std::string endHeader = "end_header\n";
  const std::size_t start = bytes.find(endHeader);
  Ply2Pgm::CloudPtr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  if (start == std::string::npos || bytes.find("property double x\nproperty double y\nproperty double z\n"
                                               "property float intensity\n") == std::string::npos)
    return cloud;
  constexpr std::size_t kRecord = 3 * 8 + 4 + 3;
  for (std::size_t at = start + endHeader.size(); at + kRecord <= bytes.size(); at += kRecord) {
    double xyz[3];
    std::memcpy(xyz, bytes.data() + at, sizeof xyz);
    cloud->push_back({static_cast<float>(xyz[0]), static_cast<float>(xyz[1]), static_cast<float>(xyz[2])});
  }
  return cloud;
}

const char* const kRebuild = R"(
import numpy as np
from scipy.spatial import cKDTree
from scipy.ndimage import grey_dilation

def load_ply(name):
    data = open(name, 'rb').read()
    end = data.index(b'end_header\n') + len(b'end_header\n')
    dt = np.dtype([('x', '<f8'), ('y', '<f8'), ('z', '<f8'), ('i', '<f4'), ('r', 'u1'), ('g', 'u1'), ('b', 'u1')])
    return np.frombuffer(data[end:], dtype=dt)

def band(z, lo, hi):
    return (z >= np.float32(lo)) & (z <= np.float32(hi))

v = load_ply('scan/labelled.ply')
xyz = np.stack([v['x'], v['y'], v['z']], 1).astype(np.float32)
wall = (v['r'] == 220) & (v['g'] == 220) & (v['b'] == 150)
res, margin, scanner_h, scanner_t, lidar_h, lidar_t = 0.05, 2.0, 1.5, 0.1, 1.0, 0.3
centre = lidar_h - scanner_h
s = band(xyz[:, 2], centre - lidar_t, centre + lidar_t)
pts = xyz[s].astype(np.float64)
keep = np.ones(len(pts), bool)
for r, t in [(0.1, 7), (0.4, 40)]:
    idx = np.nonzero(keep)[0]
    others = cKDTree(pts[idx]).query_ball_point(pts[idx], r, return_length=True) - 1
    keep[idx[others < t]] = False
wall_kept = (keep & wall[s]).sum() / wall[s].sum()
obst = pts[keep]
ground = xyz[band(xyz[:, 2], -scanner_h - scanner_t, -scanner_h + scanner_t)].astype(np.float64)

cell = lambda v: np.floor(v / res + 0.5).astype(np.int64)
i0, j0 = cell(obst[:, 0].min() - margin), cell(obst[:, 1].min() - margin)
w = cell(obst[:, 0].max() + margin) - i0
h = cell(obst[:, 1].max() + margin) - j0
ox, oy = i0 * res, j0 * res
def hits(p):
    i, j = cell(p[:, 0] - ox), cell(p[:, 1] - oy)
    ok = (i >= 0) & (i < w) & (j >= 0) & (j < h)
    g = np.zeros((h, w), np.int64)
    np.add.at(g, (j[ok], i[ok]), 1)
    return g
image = np.full((h, w), 205, np.uint8)
image[hits(obst) >= 1] = 0
mask = np.where(hits(ground) >= 1, 254, 0).astype(np.uint8)
mask = grey_dilation(np.flipud(mask), size=(7, 7), mode='constant', cval=0)
image = np.flipud(image).copy()
image[(image != 0) & (mask > 80)] = 254

want = b'P5\n%d %d\n255\n' % (w, h) + image.tobytes()
for name in ['built.pgm', 'stepped.pgm']:
    got = open(name, 'rb').read()
    print(name, 'same' if got == want else 'differs (%d vs %d bytes)' % (len(got), len(want)))
print('wall kept %.3f, slice %d, kept %d, ground %d, free %d, occupied %d' %
      (wall_kept, len(pts), len(obst), len(ground), (image == 254).sum(), (image == 0).sum()))
print('ok' if wall_kept >= 0.9 and (image == 254).sum() > 1000 and (image == 0).sum() > 1000 else 'thin map')
)";

TEST(Ply2PgmRoomsTest, MapMatchesAnIndependentRebuild) {
  ql_test::PythonOracle dir;
  ASSERT_EQ(makeRoomsScan(dir.path("scan")), "");

  // buildPGM writes its slices to "..": from run/ they land in the folder.
  {
    ply2pgm_test::ScopedWorkingDir cwd(dir.path("run"));
    Ply2Pgm p;
    p.setConfig(roomsConfig());
    p.buildPGM(dir.path("scan/labelled.ply").string(), dir.path("built").string());
  }
  const std::string scanPly = ply2pgm_test::fileBytes(dir.path("scan_cloud.ply"));
  const std::string groundPly = ply2pgm_test::fileBytes(dir.path("ground_cloud.ply"));
  EXPECT_NE(scanPly.find("format ascii 1.0"), std::string::npos);
  EXPECT_NE(groundPly.find("format ascii 1.0"), std::string::npos);

  // The same map through the two steps the scene control takes, the cloud
  // in the scanner's frame with the floor at -1.5.
  Ply2PgmConfig cfg = roomsConfig();
  cfg.ground_height = -1.5;
  Ply2Pgm p;
  p.setConfig(cfg);
  Ply2Pgm::CloudPtr obstacles, ground;
  ASSERT_EQ(p.extractPGMCloud(readRoomsPly(dir.path("scan/labelled.ply")), obstacles, ground), 0);
  EXPECT_NE(scanPly.find("element vertex " + std::to_string(obstacles->size()) + "\n"), std::string::npos);
  EXPECT_NE(groundPly.find("element vertex " + std::to_string(ground->size()) + "\n"), std::string::npos);
  p.outputPGM(obstacles, ground, dir.path("stepped").string());

  ASSERT_EQ(dir.run(kRebuild), 0) << dir.log();
  EXPECT_NE(dir.log().find("built.pgm same\nstepped.pgm same\n"), std::string::npos) << dir.log();
  EXPECT_NE(dir.log().find("\nok\n"), std::string::npos) << dir.log();
}

}  // namespace
