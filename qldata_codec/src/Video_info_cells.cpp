// The three video-information records of Video_info_qldata_pack.
#include "qldata_codec/K7_fisheye_info_qldata_cell.h"
#include "qldata_codec/X3_info_qldata_cell.h"
#include "qldata_codec/X3_k7_abandon_info_qldata_cell.h"

K7_fisheye_info_qldata_cell::K7_fisheye_info_qldata_cell() = default;
K7_fisheye_info_qldata_cell::K7_fisheye_info_qldata_cell(const K7_fisheye_info_qldata_cell& other) = default;
// Being noexcept lets a std::vector of these records move them when it grows; otherwise it would
// copy them.
K7_fisheye_info_qldata_cell::K7_fisheye_info_qldata_cell(K7_fisheye_info_qldata_cell&& other) noexcept
    : timestamps(std::move(other.timestamps)) {
  // Makes the source empty for certain, whatever state the move left it in.
  other.timestamps.clear();
}
K7_fisheye_info_qldata_cell& K7_fisheye_info_qldata_cell::operator=(const K7_fisheye_info_qldata_cell& other) {
  if (this != &other) timestamps = other.timestamps;
  return *this;
}
K7_fisheye_info_qldata_cell& K7_fisheye_info_qldata_cell::operator=(K7_fisheye_info_qldata_cell&& other) noexcept {
  // Without this test, moving a record onto itself would end in the clear below and lose its
  // timestamps.
  if (this != &other) {
    timestamps = std::move(other.timestamps);
    other.timestamps.clear();
  }
  return *this;
}
K7_fisheye_info_qldata_cell::~K7_fisheye_info_qldata_cell() = default;
void K7_fisheye_info_qldata_cell::clear() { timestamps.clear(); }

X3_info_qldata_cell::X3_info_qldata_cell() = default;
X3_info_qldata_cell::X3_info_qldata_cell(const X3_info_qldata_cell& other) = default;
// The number is copied and stays in the source; just the two texts are emptied there.
X3_info_qldata_cell::X3_info_qldata_cell(X3_info_qldata_cell&& other) noexcept
    : number(other.number), first_text(std::move(other.first_text)), second_text(std::move(other.second_text)) {
  // The standard promises only a valid, unspecified value for a moved-from string, so a short text
  // could still be there without these clears.
  other.first_text.clear();
  other.second_text.clear();
}
X3_info_qldata_cell& X3_info_qldata_cell::operator=(const X3_info_qldata_cell& other) = default;
X3_info_qldata_cell& X3_info_qldata_cell::operator=(X3_info_qldata_cell&& other) noexcept {
  // A self-move has to skip the whole body, since the final clears would wipe the texts just
  // assigned.
  if (this != &other) {
    number = other.number;
    first_text = std::move(other.first_text);
    second_text = std::move(other.second_text);
    other.first_text.clear();
    other.second_text.clear();
  }
  return *this;
}
X3_info_qldata_cell::~X3_info_qldata_cell() = default;
// Returns the record to number 0 and empty texts, so that a load which stops early shows no values
// from an earlier one.
void X3_info_qldata_cell::clear() {
  number = 0;
  first_text.clear();
  second_text.clear();
}

X3_k7_abandon_info_qldata_cell::X3_k7_abandon_info_qldata_cell() = default;
X3_k7_abandon_info_qldata_cell::X3_k7_abandon_info_qldata_cell(const X3_k7_abandon_info_qldata_cell& other) = default;
// Works as in X3_info_qldata_cell: both numbers remain in the source, both texts are emptied.
X3_k7_abandon_info_qldata_cell::X3_k7_abandon_info_qldata_cell(X3_k7_abandon_info_qldata_cell&& other) noexcept
    : first_number(other.first_number),
      second_number(other.second_number),
      first_text(std::move(other.first_text)),
      second_text(std::move(other.second_text)) {
  other.first_text.clear();
  other.second_text.clear();
}
X3_k7_abandon_info_qldata_cell& X3_k7_abandon_info_qldata_cell::operator=(
    const X3_k7_abandon_info_qldata_cell& other) = default;
X3_k7_abandon_info_qldata_cell& X3_k7_abandon_info_qldata_cell::operator=(
    X3_k7_abandon_info_qldata_cell&& other) noexcept {
  // The same self-move guard as in the other two records. A field added to this record needs a
  // line here, in the move constructor and in clear, while the defaulted copy operations pick it
  // up by themselves.
  if (this != &other) {
    first_number = other.first_number;
    second_number = other.second_number;
    first_text = std::move(other.first_text);
    second_text = std::move(other.second_text);
    other.first_text.clear();
    other.second_text.clear();
  }
  return *this;
}
X3_k7_abandon_info_qldata_cell::~X3_k7_abandon_info_qldata_cell() = default;
// The pack calls this through its own clear before it fills any record, so a field left out here
// would carry over from one load to the next.
void X3_k7_abandon_info_qldata_cell::clear() {
  first_number = 0;
  second_number = 0;
  first_text.clear();
  second_text.clear();
}
