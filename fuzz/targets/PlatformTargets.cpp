// Fuzz entries of the platform layers: the LAS reader (both front ends), the
// XT packet capture and its angle-correction table, the device data file.
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <sstream>
#include <string>

#include "FuzzScratch.h"
#include "ht_zephrin/HtZephrin.h"
#include "ht_zephrin/HtZephrinFileKinds.h"
#include "las/LasReader.h"
#include "las/laszip_api.h"
#include "las/liblas/ReaderFactory.h"
#include "platform_lidar_sdk/PandarGeneralSDK.h"
#include "platform_lidar_sdk/XtAngleCorrection.h"
#include "platform_lidar_sdk/XtFrameDecoder.h"
#include "platform_lidar_sdk/XtModel.h"
#include "platform_lidar_sdk_testkit/XtPacketEncoder.h"
#include "ql_fuzz/FuzzTargets.h"

namespace ql_fuzz {
namespace {

std::string asText(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Two well-formed XT16 single-return packets (design layout) from azimuth
// 359 deg across 0 deg, with a return on every channel, for decoding with a
// fuzzed correction table.
std::vector<std::vector<std::uint8_t>> xt16Packets() {
  ql::lidar::testkit::XtTiming timing;
  timing.model = ql::lidar::XtModelId::XT16;
  timing.first_azimuth_cdeg = 35900;
  timing.start_us = 1797465600LL * 1000000;
  const ql::lidar::testkit::XtPacketEncoder enc(timing);
  std::vector<float> range(static_cast<std::size_t>(enc.model().blocks) * enc.lasers());
  std::vector<std::uint8_t> intensity(range.size());
  for (std::size_t i = 0; i < range.size(); ++i) {
    const int ch = static_cast<int>(i % enc.lasers());
    range[i] = 0.004f * static_cast<float>(612 + ch);
    intensity[i] = static_cast<std::uint8_t>(ch * 9);
  }
  return {enc.encode(0, range.data(), intensity.data()), enc.encode(1, range.data(), intensity.data())};
}

}  // namespace

int las_reader(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = asText(data, size);
  {
    std::istringstream in(bytes);
    ql::las::LasReader reader;
    if (reader.open(in)) {
      ql::las::LasPoint point;
      while (reader.readPoint(point)) {
      }
      reader.close();
    }
  }
  {
    std::istringstream in(bytes);
    liblas::ReaderFactory factory;
    try {
      liblas::Reader reader = factory.CreateWithStream(in);
      while (reader.ReadNextPoint()) reader.GetPoint();
    } catch (const std::runtime_error&) {
      // The factory's documented answer to data that is no readable LAS.
    }
  }
  {
    std::istringstream in(bytes);
    laszip_POINTER handle = nullptr;
    if (laszip_create(&handle) == 0) {
      laszip_BOOL compressed = 0;
      if (laszip_open_reader_stream(handle, in, &compressed) == 0) {
        laszip_header* header = nullptr;
        laszip_get_header_pointer(handle, &header);
        laszip_F64 xyz[3];
        while (laszip_read_point(handle) == 0) laszip_get_coordinates(handle, xyz);
        laszip_close_reader(handle);
      }
      laszip_destroy(handle);
    }
  }
  return 0;
}

int xt_capture(const std::uint8_t* data, std::size_t size) {
  // The bytes as a capture file, through the reader of every head.
  Scratch s;
  if (!s.ok() || !s.write("in.pcap", data, size)) return 0;
  std::size_t points = 0;
  for (const char* model : {"PandarXT-16", "PandarXT-32", "PandarXTM"}) {
    PandarGeneralSDK sdk(
        s.utf8("in.pcap"), [&](boost::shared_ptr<PandarGeneralSDK::Cloud> c, double) { points += c->size(); },
        0, 0.0f, 1, model, "", "", false);
    sdk.Start();
    sdk.Stop();
  }
  // The bytes as consecutive UDP payloads of each head's size, straight into
  // the frame decoder (the capture reader above stops at a damaged record).
  for (std::size_t length : {std::size_t{568}, std::size_t{1080}, std::size_t{820}}) {
    ql::lidar::XtFrameDecoder decoder(static_cast<std::uint16_t>(size % 36000));
    auto sink = [&](std::shared_ptr<ql::lidar::XtFrameDecoder::Cloud> c, double) { points += c->size(); };
    for (std::size_t at = 0; at + length <= size; at += length) decoder.addPacket(data + at, length, sink);
    decoder.flush(sink);
  }
  return static_cast<int>(points & 0);
}

int xt_correction(const std::uint8_t* data, std::size_t size) {
  const std::string text = asText(data, size);
  std::string error;
  const auto table = ql::lidar::XtAngleCorrection::parse(text, &error);
  ql::lidar::XtFrameDecoder decoder;
  decoder.setCorrection(table);
  std::size_t points = 0;
  auto sink = [&](std::shared_ptr<ql::lidar::XtFrameDecoder::Cloud> c, double) { points += c->size(); };
  for (const auto& packet : xt16Packets()) decoder.addPacket(packet.data(), packet.size(), sink);
  decoder.flush(sink);
  // The same text through the capture reader's table loader.
  Scratch s;
  if (!s.ok()) return 0;
  PandarGeneralSDK sdk(s.utf8("none.pcap"), {}, 0, 0.0f, 1, "PandarXT-16", "", "", false);
  sdk.LoadLidarCorrectionFile(text);
  return static_cast<int>(points & 0);
}

int device_data_file(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("in.ht", data, size)) return 0;
  auto logger = std::make_shared<spdlog::logger>("fuzz_device_data_file", std::make_shared<spdlog::sinks::null_sink_mt>());
  HtZephrin file(s.file("in.ht"), HT_ZEPHRIN_OPEN_READ, s.path(), logger);
  file.decode_for_slam(s.file("slam"));
  for (const std::string& kind : ht_zephrin::file_kinds()) file.get_regular_file(s.file("out_" + kind), kind);
  file.close();
  return 0;
}

}  // namespace ql_fuzz
