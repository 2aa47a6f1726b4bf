/*
 * Drives the C API for models, devices, contexts and segmentors with good and refused input and
 * compares the status codes. A deploy.json goes into a temporary folder, is opened as a model, and
 * is joined in a segmentor with a context that holds the CPU device. The live object count is read
 * before the handles are made and again after they are destroyed, so the baseline has to come
 * before the first creation. The status test needs no folder: it walks the codes and throws one as
 * an exception.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mmdeploy/common.hpp"
#include "mmdeploy/model.h"
#include "mmdeploy/segmentor.h"
#include "mmdeploy/segmentor.hpp"
#include "mmdeploy/testing.hpp"
#include "ql_test/RecordingTestSupport.h"

namespace {

// Three classes: red, green and a mid grey (B, G, R order as in the file).
const char* const kRuntimeThreeClasses = R"({
  "task": "Segmentation",
  "classes": ["red", "green", "grey"],
  "palette": [[0, 0, 255], [0, 255, 0], [128, 128, 128]]
})";

// create_directories accepts a folder that already exists, so the case loop may create it first,
// and it also makes missing parents.
void runtimeWriteModel(const std::filesystem::path& folder, const std::string& text) {
  std::filesystem::create_directories(folder);
  test_support::writeBytes((folder / "deploy.json").string(), text);
}

// A model, a CPU device, a context and a segmentor made from a model folder.
struct RuntimeChain {
  // The handles start null because the destructor hands all four to their destroy functions,
  // including those a failed step never reached.
  mmdeploy_model_t model = nullptr;
  mmdeploy_device_t device = nullptr;
  mmdeploy_context_t context = nullptr;
  mmdeploy_segmentor_t segmentor = nullptr;
  int status = MMDEPLOY_SUCCESS;

  // Each step runs only while status is still success, so status ends as the code of the first
  // failure. With a missing folder the model call fails, the other four steps are skipped, and
  // device, context and segmentor stay null.
  explicit RuntimeChain(const std::filesystem::path& folder) {
    status = mmdeploy_model_create_by_path(folder.string().c_str(), &model);
    if (status == MMDEPLOY_SUCCESS) status = mmdeploy_device_create("cpu", 0, &device);
    if (status == MMDEPLOY_SUCCESS) status = mmdeploy_context_create(&context);
    if (status == MMDEPLOY_SUCCESS) status = mmdeploy_context_add(context, MMDEPLOY_TYPE_DEVICE, nullptr, device);
    if (status == MMDEPLOY_SUCCESS) status = mmdeploy_segmentor_create_v2(model, context, &segmentor);
  }
  // Destroys in reverse order of use: the segmentor goes before the context, device and model it
  // was made from.
  ~RuntimeChain() {
    mmdeploy_segmentor_destroy(segmentor);
    mmdeploy_context_destroy(context);
    mmdeploy_device_destroy(device);
    mmdeploy_model_destroy(model);
  }
};

TEST(MmdeployModel, FolderStatuses) {
  struct Case {
    const char* name;
    const char* folder;  // below the temp folder
    const char* text;    // deploy.json, or null for none
    int status;          // of the model opening, or of the segmentor creation when the model opens
  };
  // A null text writes no file, while "" writes an empty one, and the two expect different codes:
  // file not found against a general failure.
  const Case cases[] = {
      {"three classes", "model", kRuntimeThreeClasses, MMDEPLOY_SUCCESS},
      {"non-ASCII folder", "模型 文件夹", kRuntimeThreeClasses, MMDEPLOY_SUCCESS},
      {"no folder", nullptr, nullptr, MMDEPLOY_E_FILE_NOT_EXIST},
      {"folder without the file", "model", nullptr, MMDEPLOY_E_FILE_NOT_EXIST},
      {"empty file", "model", "", MMDEPLOY_E_FAIL},
      {"cut short", "model", R"({"task": "Segmentation", "classes": ["a"], "palette": [[1, 2)", MMDEPLOY_E_FAIL},
      {"a list, not an object", "model", "[1, 2, 3]", MMDEPLOY_E_FAIL},
      {"no task", "model", R"({"classes": ["a"], "palette": [[1, 2, 3]]})", MMDEPLOY_E_FAIL},
      {"no classes", "model", R"({"task": "Segmentation", "classes": [], "palette": []})", MMDEPLOY_E_FAIL},
      {"palette shorter", "model", R"({"task": "Segmentation", "classes": ["a", "b"], "palette": [[1, 2, 3]]})",
       MMDEPLOY_E_FAIL},
      {"level above 255", "model", R"({"task": "Segmentation", "classes": ["a"], "palette": [[1, 256, 3]]})",
       MMDEPLOY_E_FAIL},
      {"negative level", "model", R"({"task": "Segmentation", "classes": ["a"], "palette": [[1, -2, 3]]})",
       MMDEPLOY_E_FAIL},
      {"fractional level", "model", R"({"task": "Segmentation", "classes": ["a"], "palette": [[1, 2.5, 3]]})",
       MMDEPLOY_E_FAIL},
      {"two levels", "model", R"({"task": "Segmentation", "classes": ["a"], "palette": [[1, 2]]})",
       MMDEPLOY_E_FAIL},
      {"class name not text", "model", R"({"task": "Segmentation", "classes": [[1]], "palette": [[1, 2, 3]]})",
       MMDEPLOY_E_FAIL},
      {"another task", "model", R"({"task": "Detector", "classes": ["a"], "palette": [[1, 2, 3]]})",
       MMDEPLOY_E_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir tmp("mmdeploy_model");
    // For the null folder the path ends in "missing", which is never created, so the opening meets
    // a path that does not exist.
    std::filesystem::path folder = tmp.path / (c.folder ? c.folder : "missing");
    if (c.folder) std::filesystem::create_directories(folder);
    if (c.text) runtimeWriteModel(folder, c.text);
    // The inner block ends the chain's life before the second count; without it the handles would
    // still be alive when the counts are compared.
    const int live = mmdeploy::testing::liveObjects();
    {
      RuntimeChain chain(folder);
      EXPECT_EQ(chain.status, c.status);
      EXPECT_EQ(chain.segmentor != nullptr, c.status == MMDEPLOY_SUCCESS);
      // MMDEPLOY_E_NOT_SUPPORTED is left out because it may come from the segmentor creation,
      // after the model has opened, so the model need not be null then.
      if (c.status == MMDEPLOY_E_FILE_NOT_EXIST || c.status == MMDEPLOY_E_FAIL) EXPECT_EQ(chain.model, nullptr);
    }
    EXPECT_EQ(mmdeploy::testing::liveObjects(), live);
  }
}

TEST(MmdeployModel, DeviceContextAndSegmentorArguments) {
  struct DeviceCase {
    const char* name;
    int id;
    int status;
  };
  // Only "cpu" with id 0 yields a device. The three refusals differ in their codes, so an unknown
  // name, a bad id and a null name can be told apart.
  for (const DeviceCase& c : {DeviceCase{"cpu", 0, MMDEPLOY_SUCCESS}, DeviceCase{"cuda", 0, MMDEPLOY_E_NOT_SUPPORTED},
                              DeviceCase{"cpu", 1, MMDEPLOY_E_OUT_OF_RANGE},
                              DeviceCase{nullptr, 0, MMDEPLOY_E_INVALID_ARG}}) {
    SCOPED_TRACE(c.name ? c.name : "null");
    mmdeploy_device_t device = nullptr;
    EXPECT_EQ(mmdeploy_device_create(c.name, c.id, &device), c.status);
    EXPECT_EQ(device != nullptr, c.status == MMDEPLOY_SUCCESS);
    mmdeploy_device_destroy(device);
  }

  test_support::TempDir tmp("mmdeploy_args");
  runtimeWriteModel(tmp.path, kRuntimeThreeClasses);
  // The baseline for the last check: four handles are made after it and three of them destroyed,
  // which leaves live + 1.
  const int live = mmdeploy::testing::liveObjects();
  mmdeploy_model_t model = nullptr;
  mmdeploy_device_t device = nullptr;
  mmdeploy_context_t context = nullptr;
  ASSERT_EQ(mmdeploy_model_create_by_path(tmp.str().c_str(), &model), MMDEPLOY_SUCCESS);
  ASSERT_EQ(mmdeploy_device_create("cpu", 0, &device), MMDEPLOY_SUCCESS);
  ASSERT_EQ(mmdeploy_context_create(&context), MMDEPLOY_SUCCESS);
  // The refused call is given the address of the live model handle, and the segmentor creations
  // below still use that handle, so the failure has to leave it unchanged.
  EXPECT_EQ(mmdeploy_model_create_by_path(nullptr, &model), MMDEPLOY_E_INVALID_ARG);

  // A context without a device makes no segmentor.
  mmdeploy_segmentor_t segmentor = nullptr;
  EXPECT_EQ(mmdeploy_segmentor_create_v2(model, context, &segmentor), MMDEPLOY_E_INVALID_ARG);
  EXPECT_EQ(segmentor, nullptr);
  EXPECT_EQ(mmdeploy_context_add(context, MMDEPLOY_TYPE_STREAM, nullptr, device), MMDEPLOY_E_NOT_SUPPORTED);
  EXPECT_EQ(mmdeploy_context_add(context, MMDEPLOY_TYPE_DEVICE, nullptr, nullptr), MMDEPLOY_E_INVALID_ARG);
  // Only this add supplies a device, and it turns the same creation call from an invalid argument
  // into a success.
  EXPECT_EQ(mmdeploy_context_add(context, MMDEPLOY_TYPE_DEVICE, nullptr, device), MMDEPLOY_SUCCESS);

  // The segmentor keeps its own copies: it works after everything else is gone.
  ASSERT_EQ(mmdeploy_segmentor_create_v2(model, context, &segmentor), MMDEPLOY_SUCCESS);
  mmdeploy_context_destroy(context);
  mmdeploy_device_destroy(device);
  mmdeploy_model_destroy(model);
  // The wrapper holds the handle beyond the final count, hence the one object still expected
  // there.
  mmdeploy::cxx::Segmentor owner(segmentor);
  std::uint8_t green[3] = {0, 255, 0};
  const mmdeploy_mat_t mat{green, 1, 1, 3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8, nullptr};
  mmdeploy_segmentation_t* results = nullptr;
  ASSERT_EQ(mmdeploy_segmentor_apply(owner, &mat, 1, &results), MMDEPLOY_SUCCESS);
  EXPECT_EQ(results[0].classes, 3);
  // The mask holds palette indexes: pure green is entry 1 of red, green, grey.
  EXPECT_EQ(results[0].mask[0], 1);
  // The results must be released before the count below, which expects the segmentor alone.
  mmdeploy_segmentor_release_result(results, 1);
  EXPECT_EQ(mmdeploy::testing::liveObjects(), live + 1);  // the segmentor only
}

TEST(MmdeployStatus, MessagesAndThrow) {
  std::set<std::string> seen;
  for (int code = MMDEPLOY_SUCCESS; code < MMDEPLOY_STATUS_NEXT; ++code) {
    const std::string text = mmdeploy::Status(code).message();
    EXPECT_FALSE(text.empty()) << code;
    seen.insert(text);
  }
  // The loop visits MMDEPLOY_STATUS_NEXT codes starting from 0, so the set reaches that size only
  // when no two share a message; one repeated text would leave it one short.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(MMDEPLOY_STATUS_NEXT));
  EXPECT_NE(mmdeploy::Status(99).message().find("99"), std::string::npos);

  // Returning normally reaches ADD_FAILURE. An exception of another type passes this handler and
  // is reported by GoogleTest as a failure.
  try {
    mmdeploy::StatusDomain::_do_throw_exception(mmdeploy::Status(MMDEPLOY_E_FILE_NOT_EXIST));
    ADD_FAILURE() << "nothing thrown";
  } catch (const mmdeploy::Exception& e) {
    EXPECT_EQ(e.status().code(), MMDEPLOY_E_FILE_NOT_EXIST);
    EXPECT_EQ(std::string(e.what()), mmdeploy::Status(MMDEPLOY_E_FILE_NOT_EXIST).message());
  }
}

}  // namespace
