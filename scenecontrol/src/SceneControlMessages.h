#pragma once

// The debug texts of the facades' refusals, word for word as the host's
// users know them.
namespace KT {
namespace SceneControl {
namespace Messages {

constexpr const char* kNullObjectOrEmptyList = "hobject is nullptr or source list pointcloud is empty!";
constexpr const char* kNullObject = "hobject is nullptr!";
constexpr const char* kErrorNullptr = "error nullptr";
constexpr const char* kInvalidData = "the data is invalid!";

}  // namespace Messages
}  // namespace SceneControl
}  // namespace KT
