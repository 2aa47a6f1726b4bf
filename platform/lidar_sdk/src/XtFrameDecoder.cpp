/*
 * Decodes XT packets block by block into a point cloud and hands the cloud over when the azimuth
 * passes the start angle. addPacket checks a packet completely before it touches any state, then
 * computes the firing times and appends the points, calling flush at each cut. The last azimuth
 * and the unfinished frame carry over between packets, so packets must come in capture order and
 * the caller must flush after the last one. Sines and cosines come from tables, one per 0.01
 * degree of azimuth and one per channel, the latter rebuilt when the model or the correction
 * changes.
 */
#include "platform_lidar_sdk/XtFrameDecoder.h"

#include <cmath>
#include <cstring>

#include "common/ByteOrder.h"

namespace ql::lidar {
namespace {

constexpr int kAzimuthUnits = 36000;  // 0.01 degree
constexpr double kDefaultFiringPeriod_s = 50e-6;

using ql::common::load_le;
double radians(double deg) { return deg * M_PI / 180.0; }

}  // namespace

// The start angle is reduced to 0..35999, so 36000 means 0; passesStart relies on that range.
XtFrameDecoder::XtFrameDecoder(std::uint16_t start_angle)
    : start_angle_(static_cast<std::uint16_t>(start_angle % kAzimuthUnits)),
      sin_az_(kAzimuthUnits),
      cos_az_(kAzimuthUnits) {
  for (int i = 0; i < kAzimuthUnits; ++i) {
    sin_az_[i] = static_cast<float>(std::sin(radians(i / 100.0)));
    cos_az_[i] = static_cast<float>(std::cos(radians(i / 100.0)));
  }
  startFrame();
}

// Points already in the current frame keep the angles they were computed with.
void XtFrameDecoder::setCorrection(std::optional<XtAngleCorrection> correction) {
  correction_ = std::move(correction);
  if (model_) prepareModel(*model_);
}

void XtFrameDecoder::prepareModel(const XtModel& model) {
  model_ = &model;
  // The correction is used for all channels or for none; a table that is too short is not mixed
  // with design angles.
  const bool corrected = correction_ && correction_->channels() >= static_cast<std::size_t>(model.lasers);
  channels_ = ChannelTable{};
  for (int n = 1; n <= model.lasers; ++n) {
    const double el = corrected ? correction_->elevation_deg[n - 1] : model.defaultElevationDeg(n);
    const double off = corrected ? correction_->azimuth_offset_deg[n - 1] : 0.0;
    channels_.cos_el.push_back(static_cast<float>(std::cos(radians(el))));
    channels_.sin_el.push_back(static_cast<float>(std::sin(radians(el))));
    channels_.cos_off.push_back(static_cast<float>(std::cos(radians(off))));
    channels_.sin_off.push_back(static_cast<float>(std::sin(radians(off))));
    channels_.delay_s.push_back(model.channelDelayUs(n) * 1e-6);
  }
}

bool XtFrameDecoder::passesStart(std::uint16_t previous, std::uint16_t current) const {
  // A frame spans (start, start + 360 deg]: the firing at exactly the start
  // angle closes the frame it ends, as in the reference decodings of real
  // captures.
  const int p = (previous - start_angle_ - 1 + 2 * kAzimuthUnits) % kAzimuthUnits;
  // Both angles are counted from just after the start, so the start itself is the largest value,
  // 35999. With start 0, going from 35990 to 0 compares 35999 with 35989 and does not cut; going
  // from 0 to 20 compares 19 with 35999 and does. Equal azimuths, as in a dual-return pair, do not
  // cut. The added two turns keep the remainder from going negative.
  const int c = (current - start_angle_ - 1 + 2 * kAzimuthUnits) % kAzimuthUnits;
  return c < p;
}

void XtFrameDecoder::startFrame() {
  // After flush has moved the frame out, the size of the last one serves as the estimate; the
  // extra eighth leaves room for growth without reallocation.
  const std::size_t expected = frame_ ? frame_->size() : last_frame_size_;
  frame_ = std::make_shared<Cloud>();
  frame_->reserve(expected + expected / 8);
  frame_has_block_ = false;
}

void XtFrameDecoder::flush(const FrameSink& sink) {
  // The test is for blocks and not points, so a turn without a single echo still yields an empty
  // frame.
  if (!frame_has_block_) return;
  frame_->width = static_cast<std::uint32_t>(frame_->size());
  frame_->height = 1;
  frame_->is_dense = true;
  // PCL stamps are in microseconds.
  frame_->header.stamp = static_cast<std::uint64_t>(std::llround(frame_time_ * 1e6));
  last_frame_size_ = frame_->size();
  std::shared_ptr<Cloud> done = std::move(frame_);
  if (sink) sink(done, frame_time_);
  if (done.use_count() == 1) {
    // The consumer kept no reference: reuse the storage for the next frame
    // instead of allocating (and page-faulting) a new one.
    const std::size_t size = done->size();
    done->clear();
    // clear leaves the cloud's header alone, so it is reset to keep the old stamp and frame id out
    // of the next frame.
    done->header = pcl::PCLHeader();
    done->reserve(size + size / 8);
    frame_ = std::move(done);
    frame_has_block_ = false;
  } else {
    startFrame();
  }
}

bool XtFrameDecoder::addPacket(const std::uint8_t* p, std::size_t length, const FrameSink& sink) {
  const XtModel* model = XtModel::identify(p, length);
  if (!model) return false;
  const std::size_t tail = model->tailOffset();
  const int returns = XtModel::returnsPerFiring(p[tail + 10]);
  if (returns == 0 || model->blocks % returns != 0) return false;  // unknown return mode: not guessed
  // The header byte gives the distance unit in millimetres: with 4, a raw distance of 2500 is 10
  // m. Zero would put every point at the origin.
  const double unit_m = p[9] * 1e-3;
  if (unit_m <= 0.0) return false;
  const std::uint32_t micros = load_le<std::uint32_t>(p + tail + 19);
  if (micros > 999999) return false;
  const std::size_t block_bytes = model->blockBytes();
  // The azimuth indexes the sine tables directly, so every block is checked before the first one
  // is used.
  for (int b = 0; b < model->blocks; ++b) {
    if (load_le<std::uint16_t>(p + 12 + b * block_bytes) >= kAzimuthUnits) return false;
  }
  if (model != model_) prepareModel(*model);

  const std::uint8_t* dt = p + tail + 13;
  const double t0 = static_cast<double>(utcCalendarToEpoch(1900 + dt[0], dt[1], dt[2], dt[3], dt[4], dt[5])) +
                    micros * 1e-6;
  // With two returns per firing, neighbouring blocks share one firing: 8 blocks are then 4
  // firings.
  const int firings = model->blocks / returns;
  // Firing period from the azimuth advance over the packet and the motor
  // speed; the nominal 50 us when the packet cannot tell.
  double period_s = kDefaultFiringPeriod_s;
  const std::uint16_t rpm = load_le<std::uint16_t>(p + tail + 11);
  if (firings >= 2 && rpm > 0) {
    int step = load_le<std::uint16_t>(p + 12 + (model->blocks - returns) * block_bytes) - load_le<std::uint16_t>(p + 12);
    // The advance may cross zero: from 35950 to 76 gives -35874, corrected to 126. Over 8 firings
    // that is 1.26 / 7 = 0.18 degrees each, and at 600 rpm, or 3600 degrees per second, 50 us. A
    // standing azimuth gives 0 and falls below the lower limit, so the default stays.
    if (step < 0) step += kAzimuthUnits;
    const double per_firing_deg = step / 100.0 / (firings - 1);
    const double candidate = per_firing_deg / (rpm * 6.0);
    if (candidate > 1e-6 && candidate < 5e-3) period_s = candidate;
  }
  const double last_firing_s = t0 + model->block_time_const_us * 1e-6;

  const int lasers = model->lasers;
  for (int b = 0; b < model->blocks; ++b) {
    const std::uint8_t* block = p + 12 + b * block_bytes;
    const std::uint16_t az = load_le<std::uint16_t>(block);
    const int k = b / returns;
    // Times count back from the last firing: with 8 firings at 50 us, the first lies 350 us before
    // it.
    const double firing_s = last_firing_s - period_s * (firings - 1 - k);
    // The cut comes before the block is added, so one packet can end a frame and begin the next.
    if (frame_has_block_ && passesStart(previous_azimuth_, az)) flush(sink);
    if (!frame_has_block_) {
      frame_has_block_ = true;
      frame_time_ = firing_s;
    }
    previous_azimuth_ = az;

    // Horizontal angle = block azimuth + channel offset; the firing-delay
    // term is left out, as in the frames the calibrations were made on.
    const float sa = sin_az_[az];
    const float ca = cos_az_[az];
    const std::uint8_t* units = block + 2;
    // Points to the same firing's first block. The comparison below spans 3 bytes, distance and
    // reflectivity, and leaves the unit's fourth byte out.
    const std::uint8_t* pair_units = (returns == 2 && b % 2 == 1) ? units - block_bytes : nullptr;
    for (int ch = 0; ch < lasers; ++ch) {
      const std::uint8_t* u = units + 4 * ch;
      const std::uint16_t raw = load_le<std::uint16_t>(u);
      if (raw == 0) continue;  // no return
      // Second block of a dual pair that repeats the first: a single echo.
      if (pair_units && std::memcmp(u, pair_units + 4 * ch, 3) == 0) continue;
      const float d = static_cast<float>(raw * unit_m);
      // Sum formulas for the sine and cosine of azimuth plus offset, which avoid a trigonometric
      // call per point. Azimuth 0 points along +y and 90 degrees along +x.
      const float sin_h = sa * channels_.cos_off[ch] + ca * channels_.sin_off[ch];
      const float cos_h = ca * channels_.cos_off[ch] - sa * channels_.sin_off[ch];
      const float r_xy = d * channels_.cos_el[ch];
      PointXYZIT pt;
      pt.x = r_xy * sin_h;
      pt.y = r_xy * cos_h;
      pt.z = d * channels_.sin_el[ch];
      // PCL expects 1 in the fourth coordinate so that 4x4 transforms apply their translation.
      pt.data[3] = 1.0f;
      pt.intensity = static_cast<float>(u[2]);
      pt.timestamp = firing_s + channels_.delay_s[ch];
      pt.ring = static_cast<std::uint16_t>(ch);
      frame_->push_back(pt);
    }
  }
  return true;
}

}  // namespace ql::lidar
