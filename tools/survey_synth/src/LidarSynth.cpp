/*
 * Ray-casts a scene from a moving LiDAR and writes the returns as a packet capture, for rotating
 * XT heads and for the Livox head. Both writers work in batches: the packets of a batch are cast
 * in parallel into a buffer, then one thread encodes and writes them in time order, counts them
 * and calls the sink. Firing and point numbers run on across batches and fix direction, time and
 * noise, so the thread count does not alter the output. Trajectory, rig and scene are asked in
 * seconds from the survey start, while packets and emitted points carry absolute time.
 */
#include "Fail.h"
#include "survey_synth/LidarSynth.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Random.h"
#include "survey_synth/LivoxPacketEncoder.h"
#include "platform_lidar_sdk_testkit/PcapWriter.h"
#include "platform_lidar_sdk_testkit/XtPacketEncoder.h"

namespace ql::survey {
namespace {

using ql::lidar::testkit::PcapWriter;
using ql::lidar::testkit::UdpEndpoints;
using ql::lidar::testkit::XtChannelAngles;
using ql::lidar::testkit::XtPacketEncoder;
using ql::lidar::testkit::XtTiming;

constexpr double kXtUnit_m = 0.004;
// Packets ray-cast together before they are written (bounds the memory).
constexpr int kBatchPackets = 256;

// Pose split into translation and quaternion, so that blend can interpolate each in its own way.
struct WorldPose {
  Eigen::Vector3d t;
  Eigen::Quaterniond q;
};

// t_s counts from the survey start, not from the epoch. Trajectory and motor are taken at the same
// instant, so the turning head and the walk stay in step.
WorldPose worldTLidar(const Trajectory& trajectory, const SensorRig& rig, double t_s) {
  const Eigen::Isometry3d w = trajectory.pose(t_s).isometry() * rig.bodyTLidar(t_s);
  return {w.translation(), Eigen::Quaterniond(w.linear())};
}

// Pose a fraction f of the way from a to b (a and b a few hundred
// microseconds apart, so the blend is exact to far below a millimetre).
WorldPose blend(const WorldPose& a, const WorldPose& b, double f) {
  // Eigen's slerp takes the shorter arc, so two nearly equal poses whose quaternions come out with
  // opposite signs still blend without a swing.
  return {a.t + f * (b.t - a.t), a.q.slerp(f, b.q)};
}

// Seeds a fresh generator from the seed and the ray's index instead of drawing from a shared one.
// A ray thus gets the same noise whichever thread casts it and in whatever order. A sigma of 0 or
// less means no noise.
double rangeNoise(std::uint64_t seed, std::uint64_t index, double sigma) {
  if (sigma <= 0.0) return 0.0;
  detail::Random r(seed * 0x2545F4914F6CDD1Dull ^ (index * 0x9E3779B97F4A7C15ull));
  return sigma * r.normal();
}

// One slot of the batch buffer, filled by the parallel loop and read by the serial one. The slots
// are reused from batch to batch, so each must be reset before its ray is cast, or a miss would
// keep the old return.
struct CastPoint {
  float range = 0.0f;  // 0: no return
  std::uint8_t intensity = 0;
  bool dynamic = false;
  // Absolute seconds, epoch included.
  double t = 0.0;
  // The exact hit on the surface, without the range noise.
  Eigen::Vector3d world = Eigen::Vector3d::Zero();
};

}  // namespace

// A reflectivity of 0.5 gives 128 head-on and 45 at a grazing angle, where the factor falls to
// 0.35. The lower clamp of 1 keeps a dark hit apart from the 0 of a missing return. dir must have
// unit length; the normal may face either way.
std::uint8_t returnIntensity(const RayHit& hit, const Eigen::Vector3d& dir) {
  const double cosine = std::abs(hit.normal.dot(dir));
  const double v = 255.0 * hit.reflectivity * (0.35 + 0.65 * cosine);
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 1l, 255l));
}

// Returns false with a message on a wrong head, a bad azimuth step, a survey below one packet or a
// file error. stats is filled only on success, but the sink may already have received points when
// closing the file fails.
bool synthesizeXtCapture(const std::string& path, const Scene& scene, const Trajectory& trajectory,
                         const SensorRig& rig, const LidarSynthOptions& o, const EmittedPointSink& sink,
                         LidarSynthStats* stats, std::string* error) {
  using ql::lidar::XtModelId;
  XtModelId id = XtModelId::XT16;
  if (rig.lidar == LidarType::XT32) id = XtModelId::XT32;
  if (rig.lidar == LidarType::XT32_300) id = XtModelId::XT32_300;
  if (rig.lidar == LidarType::Mid360) return fail(error, "the K7 head has no XT capture");
  // A whole number of steps per turn keeps the firing azimuths the same from turn to turn: 18
  // gives 36000 / 18 = 2000 firings. The test for 0 comes first, as the remainder by 0 is
  // undefined.
  if (o.azimuth_step_cdeg <= 0 || 36000 % o.azimuth_step_cdeg != 0)
    return fail(error, "the azimuth step must divide 360 deg");
  XtTiming timing;
  timing.model = id;
  timing.rpm = o.rpm;
  timing.azimuth_step_cdeg = o.azimuth_step_cdeg;
  // Firing at azimuth 0 is the last of its frame, so starting one step past
  // it makes the first frame whole.
  timing.first_azimuth_cdeg = o.azimuth_step_cdeg;
  timing.start_us = o.epoch_s * 1000000;
  const XtPacketEncoder enc(timing);
  // These angles serve both the casting and the points given to the sink. A reader of the capture
  // needs the same correction to get the same points.
  const XtChannelAngles angles = XtChannelAngles::of(enc.model(), o.correction);
  const int F = enc.firingsPerPacket();
  const int L = enc.lasers();
  const double P = enc.firingPeriod_s();
  // Per-channel tables. Elevations are in radians, but the azimuth offsets stay in degrees because
  // they are added to the firing azimuth before conversion.
  std::vector<double> el(L), off(L), delay(L);
  for (int ch = 0; ch < L; ++ch) {
    el[ch] = angles.elevation_deg[ch] * M_PI / 180.0;
    off[ch] = angles.azimuth_offset_deg[ch];
    delay[ch] = enc.channelDelay_s(ch);
  }
  // Whole packets only; a remainder shorter than one packet is dropped.
  const std::int64_t packets = static_cast<std::int64_t>(std::floor(o.duration_s / (P * F)));
  if (packets <= 0) return fail(error, "the survey is shorter than one packet");

  PcapWriter out;
  if (!out.open(path, error)) return false;
  UdpEndpoints ep;
  LidarSynthStats local;
  // Laid out by packet, firing and channel: slot (b * F + k) * L + ch.
  std::vector<CastPoint> cast(static_cast<std::size_t>(kBatchPackets) * F * L);
  std::vector<float> ranges(static_cast<std::size_t>(F) * L);
  std::vector<std::uint8_t> inten(static_cast<std::size_t>(F) * L);

  for (std::int64_t j0 = 0; j0 < packets; j0 += kBatchPackets) {
    const int batch = static_cast<int>(std::min<std::int64_t>(kBatchPackets, packets - j0));
#pragma omp parallel for num_threads(std::max(1, o.threads)) schedule(dynamic, 4) if (o.threads > 1)
    // Each pass writes only the slots of its own packet b, so the threads need no lock. Counters,
    // sink and file are left to the serial loop.
    for (int b = 0; b < batch; ++b) {
      for (int k = 0; k < F; ++k) {
        // Firing number since the start of the capture; it yields time, azimuth and noise index,
        // and runs on across batches.
        const std::int64_t g = (j0 + b) * F + k;
        const double tf = enc.firingTime(g);
        const double tt = tf - static_cast<double>(o.epoch_s);
        const WorldPose a = worldTLidar(trajectory, rig, tt);
        // Two poses per firing, at its start and one period later, are enough: the channels blend
        // between them by their delay, instead of evaluating the trajectory for each ray.
        const WorldPose z = worldTLidar(trajectory, rig, tt + P);
        const double az = enc.firingAzimuth(g) / 100.0;
        for (int ch = 0; ch < L; ++ch) {
          CastPoint& c = cast[(static_cast<std::size_t>(b) * F + k) * L + ch];
          c = CastPoint{};
          const double h = (az + off[ch]) * M_PI / 180.0;
          // Azimuth 0 points along +y and 90 degrees along +x, so it grows clockwise seen from
          // above. The sink's points use the same convention.
          const Eigen::Vector3d d(std::cos(el[ch]) * std::sin(h), std::cos(el[ch]) * std::cos(h), std::sin(el[ch]));
          const WorldPose w = blend(a, z, delay[ch] / P);
          const Eigen::Vector3d dir = w.q * d;
          c.t = tf + delay[ch];
          const RayHit hit = scene.cast(w.t, dir, c.t - static_cast<double>(o.epoch_s), o.max_range_m);
          if (!hit.hit || hit.range_m < o.min_range_m) continue;
          // The index g * 64 + ch is different for each ray as long as there are no more than 64
          // channels.
          const double r = hit.range_m + rangeNoise(o.seed, static_cast<std::uint64_t>(g) * 64 + ch, o.range_noise_m);
          // Checked again because noise can push a hit below the least range. A range above 65535
          // steps is dropped, as it would not fit in 16 bits.
          if (r <= o.min_range_m || r / kXtUnit_m > 65535.0) continue;
          c.range = static_cast<float>(r);
          c.intensity = returnIntensity(hit, dir);
          c.dynamic = hit.dynamic;
          c.world = hit.point;
        }
      }
    }
    for (int b = 0; b < batch; ++b) {
      const std::int64_t j = j0 + b;
      for (int i = 0; i < F * L; ++i) {
        const CastPoint& c = cast[static_cast<std::size_t>(b) * F * L + i];
        // Copied before the test for a miss, so an empty channel writes 0 over the value of the
        // previous packet.
        ranges[i] = c.range;
        inten[i] = c.intensity;
        if (c.range <= 0.0f) continue;
        ++local.points;
        if (c.dynamic) ++local.dynamic_points;
        if (sink) {
          const int k = i / L, ch = i % L;
          // The sink gets the range rounded to the 4 mm step, not the cast one: 10.0013 m is
          // 2500.3 steps, rounded to 2500, or 10.0 m.
          const double q = std::lround(c.range / kXtUnit_m) * kXtUnit_m;
          const double h = (enc.firingAzimuth(j * F + k) / 100.0 + off[ch]) * M_PI / 180.0;
          EmittedPoint e;
          e.t = c.t;
          e.lidar = Eigen::Vector3f(static_cast<float>(q * std::cos(el[ch]) * std::sin(h)),
                                    static_cast<float>(q * std::cos(el[ch]) * std::cos(h)),
                                    static_cast<float>(q * std::sin(el[ch])));
          e.world = c.world;
          e.ring = static_cast<std::uint16_t>(ch);
          e.intensity = c.intensity;
          e.dynamic = c.dynamic;
          sink(e);
        }
      }
      const auto payload = enc.encode(j, ranges.data(), inten.data());
      const std::int64_t t_us = enc.packetTime_us(j);
      out.writeUdpAt(payload.data(), payload.size(), ep, t_us / 1000000, static_cast<std::int32_t>(t_us % 1000000));
      ++local.packets;
    }
  }
  // Closing can still report a failure, so the counts are handed over only after it.
  if (!out.close(error)) return false;
  if (stats) *stats = local;
  return true;
}

// Depends on n alone, so the casting loop and the writing loop can each compute it and agree. For
// n = 5, line and m are both 1: azimuth 0.072 degrees, elevation -7 + 14.75 + 14.75 * 0.618 =
// 16.87 degrees. The four bands together span -7 to 52 degrees.
Eigen::Vector3d livoxDirection(std::uint64_t n) {
  const std::uint64_t line = n % 4;
  const std::uint64_t m = n / 4;
  // 5000 groups of four per turn (10 turns a second); the golden-ratio
  // sequence spreads each line over its quarter of the vertical field, so
  // the pattern does not repeat.
  const double az = 2.0 * M_PI * static_cast<double>(m % 5000) / 5000.0;
  double frac = static_cast<double>(m) * 0.6180339887498949;
  frac -= std::floor(frac);
  const double band = 59.0 / 4.0;
  const double el = (-7.0 + band * static_cast<double>(line) + band * frac) * M_PI / 180.0;
  return {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
}

bool synthesizeLivoxCapture(const std::string& path, const Scene& scene, const Trajectory& trajectory,
                            const SensorRig& rig, const LidarSynthOptions& o, const EmittedPointSink& sink,
                            LidarSynthStats* stats, std::string* error) {
  constexpr int N = LivoxPacketEncoder::kPointsPerPacket;
  constexpr std::uint16_t kInterval = 4800;  // 480 us per packet: 200 000 points/s
  const std::uint64_t step_ns = LivoxPacketEncoder::pointStep_ns(kInterval);
  // The interval counts units of 100 ns: 4800 * 100 = 480,000 ns. A survey of 1 s therefore holds
  // 2083 whole packets.
  const std::uint64_t packet_ns = static_cast<std::uint64_t>(kInterval) * 100;
  const std::uint64_t epoch_ns = static_cast<std::uint64_t>(o.epoch_s) * 1000000000ull;
  const std::int64_t packets = static_cast<std::int64_t>(std::floor(o.duration_s * 1e9 / packet_ns));
  if (packets <= 0) return fail(error, "the survey is shorter than one packet");

  PcapWriter out;
  if (!out.open(path, error)) return false;
  UdpEndpoints point_ep;
  point_ep.src_ip = {192, 168, 1, 112};
  point_ep.dst_ip = {192, 168, 1, 50};
  point_ep.src_port = LivoxPacketEncoder::kPointPort;
  point_ep.dst_port = LivoxPacketEncoder::kPointPort;
  UdpEndpoints imu_ep = point_ep;
  imu_ep.src_port = imu_ep.dst_port = LivoxPacketEncoder::kImuPort;

  LidarSynthStats local;
  std::size_t next_imu = 0;
  // Point and IMU packets are numbered separately. The 16-bit counters wrap to 0 after 65535; for
  // points that is about every 31.5 s.
  std::uint16_t point_seq = 0, imu_seq = 0;
  // Only converts accelerations to units of g; a value of 0 or less falls back to standard
  // gravity.
  const double g = o.gravity_m_s2 > 0 ? o.gravity_m_s2 : 9.80665;
  auto writeAt = [&](const std::vector<std::uint8_t>& p, const UdpEndpoints& ep, std::uint64_t stamp_ns) {
    const std::uint64_t us = stamp_ns / 1000;
    out.writeUdpAt(p.data(), p.size(), ep, static_cast<std::int64_t>(us / 1000000),
                   static_cast<std::int32_t>(us % 1000000));
  };
  // Rounds to whole microseconds, so the stamp inside the packet and the capture time, which has
  // no finer digits, agree exactly.
  auto imuStamp = [&](const ImuSample& s) {
    return epoch_ns + static_cast<std::uint64_t>(std::llround(s.t_s * 1e6)) * 1000ull;
  };
  auto writeImu = [&](const ImuSample& s) {
    const std::array<float, 6> v{static_cast<float>(s.gyro_rad_s.x()), static_cast<float>(s.gyro_rad_s.y()),
                                 static_cast<float>(s.gyro_rad_s.z()), static_cast<float>(s.accel_m_s2.x() / g),
                                 static_cast<float>(s.accel_m_s2.y() / g), static_cast<float>(s.accel_m_s2.z() / g)};
    writeAt(LivoxPacketEncoder::imuPacket(imuStamp(s), v, imu_seq++), imu_ep, imuStamp(s));
    ++local.imu_packets;
  };

  std::vector<std::array<CastPoint, N>> cast(kBatchPackets);
  for (std::int64_t j0 = 0; j0 < packets; j0 += kBatchPackets) {
    const int batch = static_cast<int>(std::min<std::int64_t>(kBatchPackets, packets - j0));
#pragma omp parallel for num_threads(std::max(1, o.threads)) schedule(dynamic, 4) if (o.threads > 1)
    for (int b = 0; b < batch; ++b) {
      const std::uint64_t stamp = epoch_ns + static_cast<std::uint64_t>(j0 + b) * packet_ns;
      // The epoch is subtracted as an integer before the change to double, which would lose
      // nanoseconds at the size of a full timestamp.
      const double t0 = static_cast<double>(stamp - epoch_ns) * 1e-9;
      const double span = static_cast<double>(packet_ns) * 1e-9;
      const WorldPose a = worldTLidar(trajectory, rig, t0);
      const WorldPose z = worldTLidar(trajectory, rig, t0 + span);
      for (int i = 0; i < N; ++i) {
        CastPoint& c = cast[b][i];
        c = CastPoint{};
        const std::uint64_t n = static_cast<std::uint64_t>(j0 + b) * N + i;
        const double dt = static_cast<double>(i * step_ns) * 1e-9;
        const WorldPose w = blend(a, z, dt / span);
        const Eigen::Vector3d dir = w.q * livoxDirection(n);
        c.t = static_cast<double>(o.epoch_s) + t0 + dt;
        const RayHit hit = scene.cast(w.t, dir, t0 + dt, o.max_range_m);
        if (!hit.hit || hit.range_m < o.min_range_m) continue;
        const double r = hit.range_m + rangeNoise(o.seed, n, o.range_noise_m);
        // There is no upper limit as in the XT writer, because coordinates are stored as 32-bit
        // millimetres.
        if (r <= o.min_range_m) continue;
        c.range = static_cast<float>(r);
        c.intensity = returnIntensity(hit, dir);
        c.dynamic = hit.dynamic;
        c.world = hit.point;
      }
    }
    for (int b = 0; b < batch; ++b) {
      const std::int64_t j = j0 + b;
      // Samples stamped up to this packet's start are written before it, which keeps the capture
      // in time order.
      const std::uint64_t stamp = epoch_ns + static_cast<std::uint64_t>(j) * packet_ns;
      while (next_imu < o.imu_samples.size() && imuStamp(o.imu_samples[next_imu]) <= stamp) writeImu(o.imu_samples[next_imu++]);
      // Starts as zeros, so a ray without a return keeps its place in the packet as a point at the
      // origin.
      std::array<LivoxPointRecord, N> rec{};
      for (int i = 0; i < N; ++i) {
        const CastPoint& c = cast[b][i];
        if (c.range <= 0.0f) continue;
        const std::uint64_t n = static_cast<std::uint64_t>(j) * N + i;
        const Eigen::Vector3d p = static_cast<double>(c.range) * livoxDirection(n);
        rec[i].x_mm = static_cast<std::int32_t>(std::lround(p.x() * 1000.0));
        rec[i].y_mm = static_cast<std::int32_t>(std::lround(p.y() * 1000.0));
        rec[i].z_mm = static_cast<std::int32_t>(std::lround(p.z() * 1000.0));
        rec[i].reflectivity = c.intensity;
        ++local.points;
        if (c.dynamic) ++local.dynamic_points;
        if (sink) {
          EmittedPoint e;
          e.t = static_cast<double>(stamp + static_cast<std::uint64_t>(i) * step_ns) * 1e-9;
          // Built from the rounded millimetres, so the sink sees the precision of the packet.
          e.lidar = Eigen::Vector3f(rec[i].x_mm / 1000.0f, rec[i].y_mm / 1000.0f, rec[i].z_mm / 1000.0f);
          e.world = c.world;
          // Equals the line in livoxDirection only while N is a multiple of 4.
          e.ring = static_cast<std::uint16_t>(i % 4);
          e.intensity = c.intensity;
          e.dynamic = c.dynamic;
          sink(e);
        }
      }
      writeAt(LivoxPacketEncoder::pointPacket(stamp, kInterval, rec, point_seq++), point_ep, stamp);
      ++local.packets;
    }
  }
  // IMU samples after the last point packet, up to the end of the survey.
  while (next_imu < o.imu_samples.size() && o.imu_samples[next_imu].t_s <= o.duration_s) writeImu(o.imu_samples[next_imu++]);
  if (!out.close(error)) return false;
  if (stats) *stats = local;
  return true;
}

}  // namespace ql::survey
