// The trajectory alignment's ICP sweep on generated trajectories of 3 000
// and 10 000 points, beside one closed-form (Kabsch) fit of the same pairs;
// then the alignment applied: 10 million host points in memory beside one
// batch product, and the file form with its console lines to /dev/null and
// to a pipe. Last, the command-line driver on a generated street set of
// about 10 million points (K7, own frame, 120 s, noisy RTK rows): its seconds
// per phase and its peak resident memory as /usr/bin/time -v reports them.
#include <Eigen/Dense>

#include <chrono>
#include <cmath>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ChildRun.h"
#include "Pathalign_tool.h"
#include "las/laszip_api.h"
#include "pathalign/Cloud_trans_convert.h"
#include "vkPointCloud.h"

namespace {

// Points are t = 0.1 * i along a swaying walk, so x runs from 0 to about 269.9 for n = 3000. Two
// clouds built with the same n match index by index, and main relies on that when it pairs columns
// for the Kabsch fit. The rotation is applied in double, and only the result is narrowed to float.
pcl::PointCloud<pcl::PointXYZ>::Ptr walkCloud(int n, const Eigen::Matrix3d& rotation) {
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (int i = 0; i < n; ++i) {
    const double t = 0.1 * i;
    const Eigen::Vector3d p = rotation * Eigen::Vector3d(0.9 * t, 8.0 * std::sin(t / 12.0), 0.2 * std::sin(t / 9.0));
    cloud->push_back(pcl::PointXYZ(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
  }
  return cloud;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// Alignment inputs of a 56 s walk in a folder of their own.
void writeInputs(const std::filesystem::path& dir) {
  std::ofstream base(dir / "basetime.txt"), rtk(dir / "rtk.txt");
  // Seventeen digits keep the whole timestamp. With the stream default of six, 1700000000 and
  // 1700000056 would both print as 1.7e+09 and the rows could not be told apart in time.
  base.precision(17);
  rtk.precision(17);
  // The first line holds the absolute start time and the rows below it count seconds from there.
  // The RTK rows carry the sum, so row s of both files stands for the same instant.
  base << 1700000000.0 << "\n";
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  for (int s = 0; s <= 56; ++s) {
    const Eigen::Vector3d w(0.9 * s, 8.0 * std::sin(s / 12.0), 0.2 * std::sin(s / 9.0));
    // Both files describe one walk in two frames: this one turned by 0.6 rad about z and moved far
    // away, the other only shifted by (10, 20, 1). At s = 0 the pair is (500000, 4000000, 100) and
    // (10, 20, 1).
    const Eigen::Vector3d r = Eigen::Vector3d(500000, 4000000, 100) + turn * w;
    base << s << " " << 10 + w.x() << " " << 20 + w.y() << " " << 1 + w.z() << " 0 0 0\n";
    rtk << 1700000000.0 + s << " " << r.x() << " " << r.y() << " " << r.z() << " 0.5 1.9 30 4 12 0.02 0.03\n";
  }
  // The unnamed stream is destroyed at the end of the statement, which closes the file before a
  // converter opens it.
  std::ofstream(dir / "slam_status_log.yaml") << "product_type: k7\n";
}

void writeLas(const std::string& path, int n) {
  laszip_POINTER w = nullptr;
  laszip_create(&w);
  laszip_header* h = nullptr;
  laszip_point* p = nullptr;
  // Both pointers refer to structures owned by the writer w. They are filled in place and must not
  // be used after laszip_destroy.
  laszip_get_header_pointer(w, &h);
  laszip_get_point_pointer(w, &p);
  // LAS point format 3 takes 34 bytes per record, so these two values have to change together.
  h->point_data_format = 3;
  h->point_data_record_length = 34;
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.001;
  // The header goes out when the writer opens, so format and scale must be set before this call.
  laszip_open_writer(w, path.c_str(), 0);
  for (int i = 0; i < n; ++i) {
    // Coordinates are stored as integers in units of 0.001: X runs from 10.000 to 59.999, then
    // starts again while Y grows by 0.010. A million points give 20 such rows, with Y ending at
    // 20.190.
    p->X = 10000 + i % 50000;
    p->Y = 20000 + (i / 50000) * 10;
    p->Z = 1000 + i % 777;
    laszip_write_point(w);
  }
  laszip_close_writer(w);
  laszip_destroy(w);
}

// The side files come from folder d, so the two runs of applyBench differ only in the LAS paths
// they pass.
Cloud_trans_convert converter(const std::filesystem::path& d, const std::string& in_las, const std::string& out_las) {
  return Cloud_trans_convert((d / "unused1").string(), (d / "basetime.txt").string(), (d / "rtk.txt").string(), in_las,
                             "", out_las, "", (d / "loop_markinfo.txt").string(), "", "",
                             (d / "slam_status_log.yaml").string(), (d / "rtk_part_trans.txt").string(), 0, 0, 0);
}

void applyBench() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pathalign_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  writeInputs(dir);
  // This copy of the console descriptor is what lets descriptor 1 be restored after each
  // redirection below.
  const int saved_out = ::dup(1);
  std::fflush(stdout);
  std::freopen("/dev/null", "w", stdout);
  // Built while output is muted; its transform serves the batch product further down.
  Cloud_trans_convert c = converter(dir, "", "");
  // Buffered lines must leave while descriptor 1 still points to /dev/null, or they would appear
  // in the report after the switch back.
  std::fflush(stdout);
  ::dup2(saved_out, 1);

  const unsigned n = 10000000;
  vkPointCloud cloud;
  cloud.reserve(n);
  for (unsigned i = 0; i < n; ++i) cloud.addPoint(CCVector3(10.0f + (i % 1000) * 0.01f, 20.0f + (i / 1000) * 0.001f, 1.0f));
  auto start = std::chrono::steady_clock::now();
  vkHObject group(QStringLiteral("group"));  // a reference that is no cloud: no global-shift step
  Cloud_trans_convert in_memory(nullptr, (dir / "basetime.txt").string(), (dir / "rtk.txt").string(), &group, nullptr,
                                &cloud, "", (dir / "loop_markinfo.txt").string(), "", "",
                                (dir / "slam_status_log.yaml").string(), (dir / "rtk_part_trans.txt").string(), 0, 0, 0);
  // Restarting the clock here keeps the constructor above out of the in-memory figure.
  start = std::chrono::steady_clock::now();
  in_memory.save_cloud_and_trajectory_convert_in_ram();
  const double memory = seconds(start);
  Eigen::MatrixXd rows(n, 3);
  for (unsigned i = 0; i < n; ++i) rows.row(i) << cloud.getPoint(i)->x, cloud.getPoint(i)->y, cloud.getPoint(i)->z;
  start = std::chrono::steady_clock::now();
  // Points are rows here, so R * p becomes p * R transposed. Only the rotation is applied, without
  // the translation. Assigning to a MatrixXd makes Eigen compute the product inside the timed
  // span.
  const Eigen::MatrixXd moved = rows * c.transform().topLeftCorner<3, 3>().transpose();
  const double batch = seconds(start);
  std::printf("in memory: %u points %.3f s (%.1f M points/s); one batch product %.3f s (check %.3f)\n", n, memory,
              n / memory / 1e6, batch, moved(0, 0));

  const int file_points = 1000000;
  writeLas((dir / "in.las").string(), file_points);
  for (const char* sink : {"/dev/null", "pipe"}) {
    FILE* pipe = nullptr;
    std::fflush(stdout);
    if (std::string(sink) == "pipe") {
      pipe = ::popen("cat > /dev/null", "w");
      ::dup2(::fileno(pipe), 1);
    } else {
      std::freopen("/dev/null", "w", stdout);
    }
    std::freopen("/dev/null", "w", stderr);
    // Unlike the in-memory case, the clock starts before the constructor, so the set-up counts in
    // this figure.
    start = std::chrono::steady_clock::now();
    Cloud_trans_convert file = converter(dir, (dir / "in.las").string(), (dir / "out.las").string());
    file.save_cloud_and_trajectory_convert();
    const double took = seconds(start);
    // Text left in the buffer has to reach the sink before descriptor 1 goes back to the console.
    std::fflush(stdout);
    ::dup2(saved_out, 1);
    // This must come after descriptor 1 is restored: while it still held the write end of the
    // pipe, cat would see no end of input and pclose would wait forever.
    if (pipe) ::pclose(pipe);
    std::printf("file form, console to %s: %d points %.3f s (%.2f M points/s)\n", sink, file_points, took,
                file_points / took / 1e6);
  }
  std::filesystem::remove_all(dir);
}

// The value of a "key: value" line of a text, empty when there is none.
std::string lineValue(const std::string& text, const std::string& key) {
  // Takes the first match anywhere in the text, not just at a line start. For "set1_points: 123"
  // the match is at 0, the value begins at 0 + 11 + 2 = 13 and "123" comes back. Without a closing
  // newline, substr stops at the end of the text.
  const std::size_t at = text.find(key + ": ");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

// A file that cannot be opened gives an empty text, and lineValue then returns empty values.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void driverBench() {
  namespace fs = std::filesystem;
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path dir = fs::temp_directory_path() / ("pathalign_driver_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const bench::ChildRun made = bench::make_rtk_street_set(bin, dir / "street", dir / "survey.txt");
  if (made.status != 0) {
    // The folder is left in place on this path, because the message sends the reader to the log
    // inside it.
    std::printf("driver: the survey generation failed (see %s)\n", (dir / "survey.txt").c_str());
    return;
  }
  // GNU time reports on standard error and passes on the driver's exit status. The memory lookup
  // below needs that report in the same log as the driver's own lines, and its key starts with the
  // tab that time prints before the label.
  const bench::ChildRun run = bench::run_child(
      {"/usr/bin/time", "-v", (bin / "qlx_pathalign").string(), (dir / "street").string(), "--truth",
       (dir / "street" / "set1" / "set1.truth_geo.txt").string()},
      dir / "driver.txt");
  const std::string out = fileText(dir / "driver.txt");
  std::printf(
      "driver on %s points: exit %d, %.2f s wall; phases (s): %s; peak RSS %s kB (time -v); RMSE against "
      "the geo truth %s m\n",
      lineValue(out, "set1_points").c_str(), run.status, run.wall_s, lineValue(out, "set1_seconds").c_str(),
      lineValue(out, "\tMaximum resident set size (kbytes)").c_str(),
      lineValue(out, "set1_ate_unaligned_rmse_m").c_str());
  std::printf("driver log: %.0f MB of console lines\n",
              static_cast<double>(fs::file_size(dir / "street" / "qlx_pathalign.log")) / 1e6);
  fs::remove_all(dir);
}

int main() {
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  for (const int n : {3000, 10000}) {
    const auto source = walkCloud(n, Eigen::Matrix3d::Identity());
    const auto target = walkCloud(n, turn);
    auto start = std::chrono::steady_clock::now();
    const Eigen::Matrix4d g = Pathalign_tool::icp_sweep(source, target);
    const double sweep = seconds(start);
    start = std::chrono::steady_clock::now();
    // Allocating and filling the matrices falls inside the closed-form time.
    Eigen::Matrix3Xd a(3, n), b(3, n);
    for (int i = 0; i < n; ++i) {
      a.col(i) = source->points[static_cast<std::size_t>(i)].getVector3fMap().cast<double>();
      b.col(i) = target->points[static_cast<std::size_t>(i)].getVector3fMap().cast<double>();
    }
    // The last argument switches scaling off, leaving a rigid fit comparable with the sweep.
    const Eigen::Matrix4d kabsch = Eigen::umeyama(a, b, false);
    const double closed_form = seconds(start);
    // Both fits map source onto target, so a perfect rotation equals turn, and its product with
    // the transpose of turn is the identity. The angle of that product is the remaining error.
    std::printf("%5d points: icp_sweep %.3f s (rotation error %.2e rad), Kabsch fit %.6f s (%.2e rad)\n", n, sweep,
                Eigen::AngleAxisd(Eigen::Matrix3d(g.topLeftCorner<3, 3>() * turn.transpose())).angle(), closed_form,
                Eigen::AngleAxisd(Eigen::Matrix3d(kabsch.topLeftCorner<3, 3>() * turn.transpose())).angle());
  }
  applyBench();
  driverBench();
  return 0;
}
