/*
 * Joins the two lens recordings of one shot into a panorama video, a panorama image or a single
 * preview frame. The list, Qt and image entry points each fill a PairRequest and hand it to
 * runGuarded, which builds the working list and calls stitchLensPair. That checks with insvIsMatch
 * that the files belong together, puts them in lens order, and picks stitchImages or stitchVideo
 * by file extension. Video stitching runs on a worker that reports through callbacks, while the
 * calling thread blocks on a shared WaitState. The stitching calls return true when nothing was
 * stitched, so false means success.
 */
#include "ql_cloudtint/Insv2Mp4.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>

#include "StitchSettings.h"
#include "common/Utf8Path.h"
#include "ins_media/ImageStitcher.h"
#include "ins_media/VideoStitcher.h"
#include "platform_win/DebugOutput.h"
#include "platform_win/DisplayAdapters.h"

namespace cloudtint {

// Both assignments take nothing over from the other object; the target stays as it was.
Insv2Mp4& Insv2Mp4::operator=(const Insv2Mp4&) { return *this; }

Insv2Mp4& Insv2Mp4::operator=(Insv2Mp4&&) noexcept { return *this; }

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void debug(const std::string& utf8) { ql::platform::win::OutputDebugStringA(utf8.c_str()); }

std::string utf8(const std::wstring& text) { return ql::common::wideToUtf8(text); }

// The path up to its last separator (either kind), without separators at its
// end; empty for a bare file name.
std::wstring parentFolder(const std::wstring& path) {
  // For "D:/clips/a.insv" the cut is at 8 and the result is "D:/clips".
  const std::size_t cut = path.find_last_of(L"/\\");
  if (cut == std::wstring::npos) return {};
  std::wstring folder = path.substr(0, cut);
  while (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
  return folder;
}

// The file name without its last extension.
std::wstring stemOf(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"/\\");
  // The folder part is cut off first, so a dot in a folder name is not taken for the start of an
  // extension. "D:/v1.2/a.b.insv" gives "a.b", and a name whose only dot comes first, such as
  // ".insv", stays whole.
  const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  const std::size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

// A name inside a folder; an empty folder leaves the name relative to the
// working folder rather than turning it into a path at the root.
std::wstring inFolder(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? name : folder + L"/" + name;
}

// The marker counts when its closing underscore is the last underscore of the
// whole path.
bool endsWithLensMarker(const std::wstring& path, const wchar_t* marker) {
  // Both markers passed in are four characters long, so the closing underscore sits at + 3. In
  // "VID_00_012.insv" the marker is found at 3 and the last underscore is at 6, which matches; in
  // "VID_00_012_b.insv" the last one is at 10, which does not.
  const std::size_t at = path.find(marker);
  const std::size_t last = path.rfind(L'_');
  return at != std::wstring::npos && last != std::wstring::npos && last == at + 3;
}

// A file whose size cannot be read counts as 0 bytes. Two such files therefore have equal sizes,
// and stitchLensPair stops on them.
std::uintmax_t fileSize(const std::wstring& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(ql::common::pathFromWide(path), ec);
  return ec ? 0 : size;
}

// Only the letters A to Z are lowered. Text without a dot comes back whole, and empty text stays
// empty, which matches none of the extensions stitchLensPair looks for.
std::wstring lowerExtension(const std::wstring& path) {
  const std::size_t dot = path.rfind(L'.');
  std::wstring extension = dot == std::wstring::npos ? path : path.substr(dot + 1);
  for (wchar_t& c : extension)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return extension;
}

// Empty parts are kept: "a;b;" gives "a", "b" and an empty third part, and empty text gives one
// empty part. The result thus has at least one entry, and text without a semicolon fails the
// two-path test in stitchLensPair.
std::vector<std::wstring> splitAtSemicolons(const std::wstring& text) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = text.find(L';', start);
    parts.push_back(text.substr(start, cut == std::wstring::npos ? std::wstring::npos : cut - start));
    if (cut == std::wstring::npos) break;
    start = cut + 1;
  }
  return parts;
}

// The text-mode list: every part goes to the debugger output.
std::vector<std::wstring> pathsFromListText(const std::wstring& text) {
  std::vector<std::wstring> paths = splitAtSemicolons(text);
  for (const std::wstring& part : paths) debug(utf8(part) + "\n");
  return paths;
}

// Copies `source` into `folder` under "<stem>.mp4", or under the first free
// "<stem>_<n>.mp4" when that name is taken (by a file or by `avoid`); never
// replaces a file. Empty when no copy was made.
fs::path copyUnderFreeName(const std::wstring& source, const fs::path& folder, const std::wstring& stem,
                           const fs::path& avoid) {
  const fs::path from = ql::common::pathFromWide(source);
  // For the stem "clip" the names tried are clip.mp4, clip_1.mp4 and so on up to clip_999.mp4.
  // When all are taken the result is an empty path, which frameCount reads as 0 frames.
  for (int n = 0; n < 1000; ++n) {
    const std::wstring name = stem + (n == 0 ? L"" : L"_" + std::to_wstring(n)) + L".mp4";
    const fs::path to = folder.empty() ? ql::common::pathFromWide(name) : folder / ql::common::pathFromWide(name);
    std::error_code ec;
    if (to == avoid || fs::exists(to, ec)) continue;
    // With copy_options::none an existing target is an error and is not overwritten, so a file
    // that appears after the exists test above survives and the next number is tried.
    if (fs::copy_file(from, to, fs::copy_options::none, ec)) return to;
    if (ec == std::errc::file_exists) continue;  // taken meanwhile
    // An unreadable source or a folder that cannot be written: no copy, and
    // no half copy left behind.
    fs::remove(to, ec);
    return {};
  }
  return {};
}

// Returns 0 both for a missing copy and for a file OpenCV cannot open. The capture is released
// before returning so that the caller can delete the copy, which Windows refuses while the file is
// open.
int frameCount(const fs::path& copy) {
  if (copy.empty()) return 0;
  cv::VideoCapture video(ql::common::pathToUtf8(copy), cv::CAP_ANY);
  const int count = video.isOpened() ? static_cast<int>(video.get(cv::CAP_PROP_FRAME_COUNT)) : 0;
  video.release();
  return count;
}

// The form decides where progress goes (console for kList and kJpg, the progress function for kQt)
// and when stitchVideo stops waiting: kJpg ends at the first frame, the other two at the end of
// the video.
enum class Form { kList,
                  kQt,
                  kJpg };

// One lens-pair stitch of any of the three forms.
struct PairRequest {
  Form form = Form::kList;
  std::vector<std::wstring> paths;  // the working list
  bool nvidia = false;
  int adapterIndex = 0;
  std::wstring folder;  // image form: where "mark.jpg" goes
  Insv2Mp4::ProgressFunction progress;
  // Left empty by the image form. Calling an empty std::function throws, so stitchLensPair calls
  // it for the video forms only.
  std::function<void(const std::wstring&)> storeOutput;  // video forms
};

// The wait state of one video stitch; it outlives the stitcher whose
// callbacks use it.
struct WaitState {
  // Guards the fields that the callbacks and the waiting thread share. The probe is set before the
  // stitcher exists and only read afterwards.
  std::mutex mutex;
  std::condition_variable changed;
  // Starts at 0, so a first report of 0 percent is not passed on.
  int lastPercent = 0;
  bool finished = false;
  bool failed = false;
  QString probe;  // image form: the first frame's file
};

// Must run before StartStitch, so that no report is missed. The callbacks hold the wait state by
// reference, which is why stitchVideo destroys the stitcher before that state goes away; the form,
// progress function and text are copied in.
void installCallbacks(ins_media::VideoStitcher& stitcher, WaitState& wait, const PairRequest& request) {
  const Form form = request.form;
  const Insv2Mp4::ProgressFunction progress = request.progress;
  const std::string progressText =
      (QCoreApplication::translate("OrvikPointcloudColoring", "Video file combining") + "...").toUtf8().toStdString();
  stitcher.SetStitchProgressCallback([&wait, form, progress, progressText](int percent, int) {
    std::lock_guard<std::mutex> lock(wait.mutex);
    if (percent != wait.lastPercent) {
      if (form == Form::kQt) {
        // The progress function runs with the mutex held, so a slow one also holds up the thread
        // waiting in stitchVideo.
        if (progress) progress(progressText, percent);
      } else {
        std::cout << "process = " << percent << std::endl;
      }
      debug(std::to_string(percent) + "\n");
      wait.lastPercent = percent;
    }
    // Once set, finished stays set, even if a lower percentage were reported later.
    if (wait.lastPercent == 100) wait.finished = true;
    // The video forms wake the waiter only at 100 percent. The image form also looks for the first
    // frame on each report, whether or not the percentage changed, because that file can appear at
    // any point.
    if (form != Form::kJpg) {
      if (wait.finished) wait.changed.notify_all();
    } else if (wait.finished || QFile::exists(wait.probe)) {
      wait.changed.notify_all();
    }
  });
  // Any call of the state callback counts as a failure, whatever its number, and ends the wait in
  // each form.
  stitcher.SetStitchStateCallback([&wait](int, const std::string& text) {
    std::lock_guard<std::mutex> lock(wait.mutex);
    std::cout << " error " << text << std::flush;
    wait.failed = true;
    wait.changed.notify_all();
  });
}

void timeLine(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Whole seconds, rounded down: 125900 ms becomes 125 s and is shown as 2min5s.
  const long long seconds = ms / 1000;
  debug("\nSDK用时：" + std::to_string(seconds / 60) + "min" + std::to_string(seconds % 60) + "s\n");
}

// Image pair: true when no panorama file was written.
bool stitchImages(const StitchSettings& s) {
  auto stitcher = std::make_shared<ins_media::ImageStitcher>();
  stitcher->SetInputPath(s.inputs);
  stitcher->SetStitchType(s.stitchType);
  stitcher->SetHDRType(s.hdrType);
  stitcher->SetOutputPath(s.outputPath);
  stitcher->SetOutputSize(s.width, s.height);
  stitcher->EnableFlowState(s.flowState);
  stitcher->EnableDenoise(s.denoise);
  stitcher->EnableCuda(s.cuda);
  stitcher->EnableColorPlus(!s.colorPlusModel.empty() && s.colorPlus, s.colorPlusModel);
  const bool stitched = stitcher->Stitch();
  if (!stitched) std::cout << " error " << stitcher->LastError() << std::endl;
  stitcher.reset();
  std::error_code ec;
  // A successful return from Stitch is not enough: the output must also exist as a regular file.
  // An empty output path counts as nothing written.
  return !stitched || s.outputPath.empty() || !fs::is_regular_file(ql::common::pathFromUtf8(s.outputPath), ec);
}

// Video pair: true when the stitch failed (or, for the image form, ended
// without a first frame).
bool stitchVideo(const StitchSettings& s, const PairRequest& request) {
  WaitState wait;  // before the stitcher: its worker calls back into it
  const bool jpg = request.form == Form::kJpg;
  if (jpg) wait.probe = QString::fromStdWString(request.folder + L"/0.jpg");
  const Clock::time_point start = Clock::now();
  auto stitcher = std::make_shared<ins_media::VideoStitcher>();
  stitcher->SetInputPath(s.inputs);
  if (!s.imageSequenceDir.empty()) stitcher->SetImageSequenceInfo(s.imageSequenceDir, s.imageType);
  stitcher->SetOutputPath(s.outputPath);
  stitcher->SetStitchType(s.stitchType);
  stitcher->EnableCuda(s.cuda);
  stitcher->EnableStitchFusion(true);
  stitcher->SetCudaDeviceNo(s.cudaDeviceNo);
  stitcher->EnableColorPlus(!s.colorPlusModel.empty() && s.colorPlus, s.colorPlusModel);
  stitcher->SetOutputSize(s.width, s.height);
  stitcher->SetOutputBitRate(s.bitRate);
  stitcher->EnableFlowState(s.flowState);
  stitcher->EnableDenoise(s.denoise);
  stitcher->EnableDirectionLock(s.directionLock);
  if (s.h265) stitcher->EnableH265Encoder();
  installCallbacks(*stitcher, wait, request);
  debug(jpg ? "\nstart stitch " : "\nstart stitch\n\n");
  stitcher->StartStitch();
  // The image form reports steps instead of percentages: 1 once the stitch has started, 2 once the
  // first frame is there.
  if (jpg && request.progress) request.progress(std::string(), 1);

  bool nothingWritten = false;
  std::unique_lock<std::mutex> lock(wait.mutex);
  if (jpg) {
    // Ends on the first frame, a failure, or a stitch that finished without
    // writing a first frame.
    wait.changed.wait(lock, [&] { return wait.failed || wait.finished || QFile::exists(wait.probe); });
    // The frame is tested before the failure flag, so a first frame that was written counts as
    // success even if the stitch reported an error.
    if (QFile::exists(wait.probe)) {
      QDir().rename(wait.probe, QString::fromStdWString(request.folder + L"/mark.jpg"));
      if (request.progress) request.progress(std::string(), 2);
      // Only the first frame is wanted, so the rest of the video is not stitched.
      stitcher->CancelStitch();
    } else {
      nothingWritten = true;
    }
  } else {
    // The condition is tested before the first sleep, so a stitch that ended before this point
    // does not leave the thread waiting. Success needs both the stitcher's own progress and the
    // callback's flag to say it is done.
    wait.changed.wait(lock, [&] { return wait.failed || (stitcher->GetStitchProgress() == 100 && wait.finished); });
    nothingWritten = wait.failed;
  }
  debug(jpg ? "\nend stitch " : "\nend stitch\n");
  timeLine(start);
  // A callback may still be waiting for this mutex while the reset below waits for the worker;
  // keeping the lock would block both for good.
  lock.unlock();
  stitcher.reset();  // joins the worker
  return nothingWritten;
}

bool stitchLensPair(PairRequest& request) {
  std::vector<std::wstring>& paths = request.paths;
  if (paths.size() < 2) return true;
  const std::wstring parent = parentFolder(paths[0]);
  // Taken before any swap, so the output is named after the path given first:
  // "D:/a/VID_10_001.insv" gives "D:/a/VID_10_001_model.mp4" even when the _00_ file becomes the
  // first input.
  const std::wstring stem = stemOf(paths[0]);
  const bool jpg = request.form == Form::kJpg;
  // Where insvIsMatch puts its temporary copies. For the image form this is two levels above the
  // image folder ("D:/job/cam/img" gives "D:/job"), otherwise the folder of the first input.
  const std::wstring matchFolder =
      jpg ? ql::common::pathToWide(ql::common::pathFromWide(request.folder).parent_path().parent_path()) : parent;
  if (!Insv2Mp4::insvIsMatch(paths[0], paths[1], matchFolder)) return true;

  std::wstring first = paths[0], second = paths[1];
  // These keep the order of the given paths and are not swapped along with first and second. After
  // the ordering only their equality is used, which does not depend on order.
  const std::uintmax_t size1 = fileSize(first), size2 = fileSize(second);
  if (endsWithLensMarker(first, L"_00_") && endsWithLensMarker(second, L"_10_")) {
    debug("先00后10：开始合成\n");
  } else if (endsWithLensMarker(first, L"_10_") && endsWithLensMarker(second, L"_00_")) {
    std::swap(first, second);
    debug("先10后00：顺序反转\n");
  } else {
    debug("无00、10序号\n");
    // Without a usable pair of markers the larger file goes first.
    if (size1 < size2) {
      std::swap(first, second);
      debug("size1 < size2：顺序反转\n");
    } else {
      debug("size1 > size2：开始合成\n");
    }
  }
  // Equal sizes are taken to mean the same file given twice, and this also stops pairs with proper
  // lens markers.
  if (size1 == size2) {
    debug("insv文件一样\n");
    return true;
  }

  std::wstring output;
  if (!jpg) {
    output = inFolder(parent, stem + L"_model.mp4");
    // The path is handed out before stitching starts, so the caller has it even when the stitch
    // then fails; the return value tells whether it worked.
    request.storeOutput(output);
    debug("全景视频保存路径：" + utf8(output) + "\n关闭防抖、视频融合\n" +
          "全景视频参数：分辨率：5760 * 2880、码率：默认bps 、拼接优化：光流\n" +
          "全景视频参数：打开消除融合色差、非NVIDIA下H264 、NVIDIA下H265\n");
  } else {
    debug("\n" + utf8(first) + "\n" + utf8(second) + "\n" + utf8(request.folder) + "\n关闭防抖、视频融合\n" +
          "全景图片参数：分辨率：5760 * 2880、码率：默认bps 、拼接优化：光流\n" +
          "全景图片参数：打开消除融合色差、非NVIDIA下H264 、NVIDIA下H265\n");
  }

  StitchSettings settings = defaultStitchSettings(request.nvidia, request.adapterIndex);
  // The image folder goes to the stitcher in the system code page of file
  // paths, the other paths in UTF-8.
  const std::vector<std::string> words = {"", "-inputs", utf8(first), utf8(second),
                                          jpg ? "-image_sequence_dir" : "-output",
                                          jpg ? Insv2Mp4::wstringToString(request.folder) : utf8(output)};
  readStitchArguments(words, settings);
  // These messages do not end the call. Without inputs the extension below is empty, and the call
  // ends with nothing stitched.
  if (settings.inputs.empty()) std::cout << "can not find input_file" << std::endl;
  if (settings.outputPath.empty() && settings.imageSequenceDir.empty())
    std::cout << "can not find output_file" << std::endl;

  const std::wstring extension =
      lowerExtension(settings.inputs.empty() ? std::wstring() : ql::common::utf8ToWide(settings.inputs[0]));
  if (extension == L"insp" || extension == L"jpg") return stitchImages(settings);
  if (extension == L"insv") return stitchVideo(settings, request);
  return true;  // nothing stitched
}

// Steps common to the exported forms; they never let an exception out (it
// ends the call with nothing stitched).
bool runGuarded(PairRequest& request, const std::function<std::vector<std::wstring>()>& workingList) {
  try {
    if (!request.nvidia) debug("非NVIDIA\n");
    // Built inside the try block, so that an exception while splitting or converting the paths is
    // caught as well.
    request.paths = workingList();
    return stitchLensPair(request);
  } catch (const std::exception& e) {
    debug(std::string("stitch: ") + e.what() + "\n");
  } catch (...) {
  }
  return true;
}

std::vector<std::wstring> firstTwo(const std::vector<std::wstring>& paths) {
  // The minimum keeps the range valid for shorter lists, which stitchLensPair then turns down.
  return {paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, paths.size()))};
}

}  // namespace

// With twoPaths the first two entries are the lens files; otherwise the first entry alone holds
// all paths, separated by semicolons. outputPath changes only once the pair has passed the checks.
bool Insv2Mp4::insv2mp4(std::vector<std::wstring> paths, bool nvidia, int adapterIndex, bool twoPaths,
                        std::wstring& outputPath) {
  PairRequest request;
  request.form = Form::kList;
  request.nvidia = nvidia;
  request.adapterIndex = adapterIndex;
  request.storeOutput = [&outputPath](const std::wstring& path) { outputPath = path; };
  return runGuarded(request, [&] {
    if (twoPaths) return firstTwo(paths);
    return paths.empty() ? std::vector<std::wstring>() : pathsFromListText(paths[0]);
  });
}

// listText serves both ways: without twoPaths it is read as the semicolon-separated list, and
// later it is overwritten with the output path. The working list is built first, so the input is
// read before it is replaced.
bool Insv2Mp4::insv2mp4(QStringList paths, QString& listText, QString, bool nvidia, int adapterIndex, bool twoPaths,
                        ProgressFunction progress) {
  PairRequest request;
  request.form = Form::kQt;
  request.nvidia = nvidia;
  request.adapterIndex = adapterIndex;
  request.progress = std::move(progress);
  request.storeOutput = [&listText](const std::wstring& path) { listText = QString::fromStdWString(path); };
  return runGuarded(request, [&] {
    if (!twoPaths) return pathsFromListText(listText.toStdWString());
    std::vector<std::wstring> list;
    for (int i = 0; i < paths.size() && i < 2; ++i) list.push_back(paths[i].toStdWString());
    return list;
  });
}

// The inputs come from listText alone; the path list is ignored. For .insv inputs the first frame
// ends up as mark.jpg in the given folder.
bool Insv2Mp4::insv2jpg(QStringList, QString listText, QString folder, bool nvidia, int adapterIndex,
                        ProgressFunction progress) {
  PairRequest request;
  request.form = Form::kJpg;
  request.nvidia = nvidia;
  request.adapterIndex = adapterIndex;
  request.folder = folder.toStdWString();
  request.progress = std::move(progress);
  return runGuarded(request, [&] { return pathsFromListText(listText.toStdWString()); });
}

// Compares frame counts on full temporary copies, so the folder needs room for both files for a
// moment and must be writable. An exception counts as no match.
bool Insv2Mp4::insvIsMatch(std::wstring first, std::wstring second, std::wstring folder) {
  try {
    const Clock::time_point start = Clock::now();
    const fs::path dir = ql::common::pathFromWide(folder);
    const fs::path copy1 = copyUnderFreeName(first, dir, stemOf(first), {});
    // Passing copy1 keeps the two copies apart when both sources have the same stem: they become
    // VID.mp4 and VID_1.mp4.
    const fs::path copy2 = copyUnderFreeName(second, dir, stemOf(second), copy1);
    const int count1 = frameCount(copy1);
    const int count2 = frameCount(copy2);
    debug("\ninsv1帧数:" + std::to_string(count1) + "\ninsv2帧数:" + std::to_string(count2) + "\n\n");
    std::error_code ec;
    if (!copy1.empty()) fs::remove(copy1, ec);
    if (!copy2.empty()) fs::remove(copy2, ec);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", std::chrono::duration<double>(Clock::now() - start).count());
    debug(std::string("\n耗时:") + seconds + "s\n");
    // Up to three frames of difference are accepted: 1800 and 1803 match, 1800 and 1804 do not.
    return std::abs(count1 - count2) <= 3;
  } catch (const std::exception& e) {
    debug(std::string("insvIsMatch: ") + e.what() + "\n");
    return false;
  }
}

// The index is the position among all listed adapters, so an NVIDIA adapter listed second gives 1,
// and the first hit wins. Without a hit adapterIndex keeps the caller's value.
bool Insv2Mp4::isNVIDIA(int& adapterIndex) {
  try {
    const std::vector<std::string> adapters = ql::platform::win::EnumDisplayAdapterDescriptions();
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      if (adapters[i].find("NVIDIA") != std::string::npos) {
        adapterIndex = static_cast<int>(i);
        return true;
      }
    }
  } catch (const std::exception&) {
    // No adapter list: no NVIDIA adapter.
  }
  return false;
}

}  // namespace cloudtint
