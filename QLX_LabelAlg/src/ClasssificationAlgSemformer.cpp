#include "QLX_LabelAlg/ClasssificationAlgSemformer.h"

#include <QString>

#include <memory>
#include <utility>

#include "deskutils/ICore.h"
#include "mmdeploy/model.h"

namespace {

// Output classes of the road-scene network, in its output order.
const char* const kSemformerClassNames[] = {
    "road", "sidewalk", "building", "wall", "fence", "pole", "traffic light", "traffic sign", "vegetation", "terrain",
    "sky", "person", "rider", "car", "truck", "bus", "train", "motorcycle", "bicycle"};

[[noreturn]] void semformerThrow(int status) { mmdeploy::StatusDomain::_do_throw_exception(mmdeploy::Status(status)); }

void semformerRaise(int status) {
  if (status != MMDEPLOY_SUCCESS) semformerThrow(status);
}

}  // namespace

ClasssificationAlgSemformer::ClasssificationAlgSemformer()
    : class_names(std::begin(kSemformerClassNames), std::end(kSemformerClassNames)) {}

ClasssificationAlgSemformer::ClasssificationAlgSemformer(std::string /*text*/) : ClasssificationAlgSemformer() {}

ClasssificationAlgSemformer::ClasssificationAlgSemformer(ClasssificationAlgSemformer&& other) noexcept
    : class_names(std::move(other.class_names)), text(std::move(other.text)) {
  other.class_names.clear();
  other.text.clear();
}

ClasssificationAlgSemformer& ClasssificationAlgSemformer::operator=(ClasssificationAlgSemformer&& other) noexcept {
  if (this != &other) {
    class_names = std::move(other.class_names);
    text = std::move(other.text);
    other.class_names.clear();
    other.text.clear();
  }
  return *this;
}

mmdeploy::cxx::Segmentor* ClasssificationAlgSemformer::loadSegmentor() {
  // The local 8-bit encoding of paths is UTF-8 here, whatever the C locale.
  const std::string modelFolder =
      (KT::Core::ICore::resourceSharePath() + QStringLiteral("//modelfile//segformer")).toUtf8().toStdString();

  // Each runtime object has one shared owner that destroys it, so a failure
  // at any step releases everything made before it.
  mmdeploy_model_t rawModel = nullptr;
  semformerRaise(mmdeploy_model_create_by_path(modelFolder.c_str(), &rawModel));
  const std::shared_ptr<mmdeploy_model> model(rawModel, mmdeploy_model_destroy);

  auto segmentor = std::make_unique<mmdeploy::cxx::Segmentor>();

  mmdeploy_device_t rawDevice = nullptr;
  semformerRaise(mmdeploy_device_create("cpu", 0, &rawDevice));
  const std::shared_ptr<mmdeploy_device> device(rawDevice, mmdeploy_device_destroy);

  mmdeploy_context_t rawContext = nullptr;
  semformerRaise(mmdeploy_context_create(&rawContext));
  const std::shared_ptr<mmdeploy_context> context(rawContext, mmdeploy_context_destroy);
  semformerRaise(mmdeploy_context_add(context.get(), MMDEPLOY_TYPE_DEVICE, nullptr, device.get()));

  semformerRaise(mmdeploy_segmentor_create_v2(model.get(), context.get(), &segmentor->handle()));
  // The runtime segmentor keeps what it needs; model, device and context go
  // with their owners here.
  return segmentor.release();
}

mmdeploy::cxx::Result_<mmdeploy_segmentation_t> ClasssificationAlgSemformer::imageProcess(
    cv::Mat image, mmdeploy::cxx::Segmentor* segmentor) {
  mmdeploy_pixel_format_t format;
  switch (image.channels()) {
    case 1: format = MMDEPLOY_PIXEL_FORMAT_GRAYSCALE; break;
    case 3: format = MMDEPLOY_PIXEL_FORMAT_BGR; break;
    case 4: format = MMDEPLOY_PIXEL_FORMAT_BGRA; break;
    default: semformerThrow(MMDEPLOY_E_NOT_SUPPORTED);
  }
  mmdeploy_data_type_t type;
  switch (image.depth()) {
    case CV_8U: type = MMDEPLOY_DATA_TYPE_UINT8; break;
    case CV_32F: type = MMDEPLOY_DATA_TYPE_FLOAT; break;
    default: semformerThrow(MMDEPLOY_E_NOT_SUPPORTED);
  }
  // The runtime reads rows packed one after another. A view into a larger
  // image (a region of interest) has gaps between its rows, so it goes in as
  // a packed copy; any other image is described without copying.
  if (!image.isContinuous()) image = image.clone();
  const mmdeploy_mat_t mat{image.data, image.rows, image.cols, image.channels(), format, type, nullptr};

  // A null segmentor reaches the runtime as a null handle, which it refuses
  // with its invalid-argument status instead of a crash here.
  mmdeploy_segmentation_t* results = nullptr;
  semformerRaise(mmdeploy_segmentor_apply(segmentor ? segmentor->handle() : nullptr, &mat, 1, &results));
  std::shared_ptr<mmdeploy_segmentation_t> owner(
      results, [](mmdeploy_segmentation_t* array) { mmdeploy_segmentor_release_result(array, 1); });
  return mmdeploy::cxx::Result_<mmdeploy_segmentation_t>(0, 1, std::move(owner));
}
