/*
 * Plays a capture file through an XtFrameDecoder and passes the finished frames to the consumer's
 * callback. Start does this on the caller's thread: it takes the UDP payload out of each captured
 * packet, feeds the decoder and, in the sink, waits until the consumer has room. Room and exit
 * reports may come from other threads; they change has_room_ and exit_requested_ under flow_mutex_
 * and wake the waiting sink. A correction table has to be loaded before Start, which copies it
 * into its decoder.
 */
#include "platform_lidar_sdk/PandarGeneralSDK.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <memory>

#include "platform_lidar_sdk/XtFrameDecoder.h"
#include "platform_lidar_sdk/XtModel.h"

namespace {

constexpr int kDltLinuxSll = 113;

// Function-local statics are built on first use, so the observer can be set before other globals
// are initialised. This mutex guards the function object below.
std::mutex& observerMutex() {
  static std::mutex m;
  return m;
}
std::function<void(bool)>& observer() {
  static std::function<void(bool)> f;
  return f;
}

// The UDP payload of a captured IPv4 frame, or nullptr when the frame holds
// none (other protocols, fragments, truncated captures).
const std::uint8_t* udpPayload(int linktype, const std::uint8_t* data, std::size_t caplen, std::size_t& length) {
  std::size_t off = 0;
  std::uint16_t ethertype = 0;
  if (linktype == DLT_EN10MB) {
    if (caplen < 14) return nullptr;
    off = 12;
    ethertype = static_cast<std::uint16_t>((data[off] << 8) | data[off + 1]);
    off += 2;
    // Tags may be stacked, and each one moves the real type 4 bytes on: with one tag it is read at
    // byte 16 and the IP header starts at 18. If the capture ends inside a tag, the type stays a
    // VLAN type and the IPv4 test rejects the packet.
    while ((ethertype == 0x8100 || ethertype == 0x88A8) && caplen >= off + 4) {  // VLAN tags
      ethertype = static_cast<std::uint16_t>((data[off + 2] << 8) | data[off + 3]);
      off += 4;
    }
  } else if (linktype == kDltLinuxSll) {
    if (caplen < 16) return nullptr;
    ethertype = static_cast<std::uint16_t>((data[14] << 8) | data[15]);
    off = 16;
  } else if (linktype == DLT_RAW) {
    ethertype = 0x0800;
  } else {
    return nullptr;
  }
  if (ethertype != 0x0800 || caplen < off + 20) return nullptr;
  const std::uint8_t* ip = data + off;
  if ((ip[0] >> 4) != 4) return nullptr;
  // The header length counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and larger values mean
  // options to skip.
  const std::size_t ihl = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  if (ihl < 20 || ip[9] != 17) return nullptr;  // not UDP
  const std::uint16_t frag = static_cast<std::uint16_t>((ip[6] << 8) | ip[7]);
  // The mask covers the more-fragments bit and the 13-bit offset but not the don't-fragment bit,
  // so 0x4000 passes and 0x2000 is rejected.
  if ((frag & 0x3FFF) != 0) return nullptr;  // fragmented datagram
  off += ihl;
  if (caplen < off + 8) return nullptr;
  const std::uint8_t* udp = data + off;
  // The length comes from the UDP header, not from caplen, because short Ethernet frames carry
  // padding after the datagram. It includes the 8 header bytes.
  const std::size_t udp_len = static_cast<std::size_t>((udp[4] << 8) | udp[5]);
  if (udp_len < 8 || caplen < off + udp_len) return nullptr;
  length = udp_len - 8;
  return udp + 8;
}

}  // namespace

PandarGeneralSDK::PandarGeneralSDK(std::string pcap_path, FrameCallback callback, std::uint16_t start_angle,
                                   float timezone_h, int /*pcl_type*/, std::string lidar_type,
                                   std::string frame_id, std::string /*timestamp_type*/,
                                   bool /*coordinate_correction*/)
    : pcap_path_(std::move(pcap_path)),
      callback_(std::move(callback)),
      start_angle_(start_angle),
      timezone_h_(timezone_h),
      lidar_type_(std::move(lidar_type)),
      frame_id_(std::move(frame_id)) {}

PandarGeneralSDK::~PandarGeneralSDK() = default;

// A rejected table leaves correction_ as it was. When lidar_type_ names no known model the row
// count cannot be checked here, and the decoder compares it with the head it finds in the packets.
int PandarGeneralSDK::LoadLidarCorrectionFile(const std::string& content) {
  std::string why;
  auto table = ql::lidar::XtAngleCorrection::parse(content, &why);
  if (!table) {
    std::fprintf(stderr, "PandarGeneralSDK: correction table rejected: %s\n", why.c_str());
    return -1;
  }
  const ql::lidar::XtModel* model = ql::lidar::XtModel::fromModelText(lidar_type_);
  if (model && table->channels() < static_cast<std::size_t>(model->lasers)) {
    std::fprintf(stderr, "PandarGeneralSDK: correction table has %zu rows, %s needs %d\n", table->channels(),
                 lidar_type_.c_str(), model->lasers);
    return -1;
  }
  correction_ = std::move(*table);
  return 0;
}

bool PandarGeneralSDK::waitForRoom() {
  std::unique_lock<std::mutex> lock(flow_mutex_);
  // Room is a state and not a count: after one true report frames pass until a false one arrives.
  // An exit request ends the wait too and wins over room, so the result is then false.
  flow_cv_.wait(lock, [this] { return has_room_ || exit_requested_.load(); });
  return !exit_requested_.load();
}

void PandarGeneralSDK::Start() {
  try {
    // The exit flag is never cleared, so after Stop a further Start on the same object returns at
    // once.
    if (exit_requested_.load()) return;
    char errbuf[PCAP_ERRBUF_SIZE] = {0};
    std::unique_ptr<pcap_t, void (*)(pcap_t*)> pcap(pcap_open_offline(pcap_path_.c_str(), errbuf), pcap_close);
    if (!pcap) {
      std::fprintf(stderr, "PandarGeneralSDK: cannot read capture %s: %s\n", pcap_path_.c_str(), errbuf);
      return;
    }
    const int linktype = pcap_datalink(pcap.get());
    ql::lidar::XtFrameDecoder decoder(start_angle_);
    decoder.setCorrection(correction_);
    bool stopped = false;
    // One packet can still finish a frame after the exit was seen; stopped makes the sink drop it
    // without waiting again.
    const ql::lidar::XtFrameDecoder::FrameSink sink = [&](std::shared_ptr<Cloud> frame, double time_s) {
      if (stopped || !waitForRoom()) {
        stopped = true;
        return;
      }
      frame->header.frame_id = frame_id_;
      if (callback_) {
        // The callback takes a Boost pointer; it shares ownership with the std one.
        boost::shared_ptr<Cloud> handed(frame.get(), [keep = frame](Cloud*) mutable { keep.reset(); });
        // While the consumer holds the Boost pointer, its deleter keeps the std one alive. The
        // decoder then sees a second owner and does not reuse the cloud's storage.
        callback_(handed, time_s);
      }
    };
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (!stopped && !exit_requested_.load()) {
      const int rc = pcap_next_ex(pcap.get(), &header, &data);
      if (rc != 1) break;  // end of file or a damaged record
      std::size_t length = 0;
      const std::uint8_t* payload = udpPayload(linktype, data, header->caplen, length);
      // The payload points into libpcap's buffer, which is valid until the next read, so it is
      // decoded at once. Payloads that are no XT point packets are skipped.
      if (payload) decoder.addPacket(payload, length, sink);
    }
    // The last, usually partial, frame is delivered at the end of the file or at a damaged record,
    // but dropped after an exit request.
    if (!stopped && !exit_requested_.load()) decoder.flush(sink);
  } catch (const std::exception& e) {
    // Exceptions from the callback end here as well: Start returns normally and the frame in
    // progress is lost.
    std::fprintf(stderr, "PandarGeneralSDK: capture %s stopped: %s\n", pcap_path_.c_str(), e.what());
  }
}

void PandarGeneralSDK::Stop() { get_exit_flag(true); }

void PandarGeneralSDK::setRoomReportObserver(std::function<void(bool)> f) {
  // The observer runs under this same mutex, so once this returns the previous one is no longer
  // running. For that reason an observer must not set an observer or report room itself.
  std::lock_guard<std::mutex> lock(observerMutex());
  observer() = std::move(f);
}

void PandarGeneralSDK::get_dq_free_flag(bool has_room) {
  {
    std::lock_guard<std::mutex> lock(observerMutex());
    if (observer()) observer()(has_room);
  }
  {
    std::lock_guard<std::mutex> lock(flow_mutex_);
    has_room_ = has_room;
  }
  flow_cv_.notify_all();
}

// False is ignored, which makes the request final.
void PandarGeneralSDK::get_exit_flag(bool exit_requested) {
  if (!exit_requested) return;
  {
    // The flag is atomic, yet it is set under the lock: otherwise the store and the notify could
    // fall between a waiter's check and its sleep, and the wake-up would be lost.
    std::lock_guard<std::mutex> lock(flow_mutex_);
    exit_requested_.store(true);
  }
  flow_cv_.notify_all();
}
