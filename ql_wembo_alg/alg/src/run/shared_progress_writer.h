// The progress writer of a SLAM job: once a second it sends the job's progress
// to the host (QLTransmissionManager::sendPercentData) and publishes the status
// text "5,<percent>,<cycle>" in a named shared-memory section that other
// programs of the system read. While the job runs the percentage is capped at
// 99; the job's end reaches the host through the end word.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "wembo_refine_export.h"

class MappingProcess;

// Room for the longest status text ("5," + two 32-bit integers with signs, a
// comma and the NUL byte) with spare.
inline constexpr std::size_t kSlamStatusSectionSize = 64;

// "5,<percent>,<round>": ASCII, no spaces, no line end.
WEMBO_REFINE_EXPORT std::string format_slam_status_text(std::int32_t percent, std::int32_t round);

// Writes text and its NUL byte into the named section, creating or growing it
// as needed; the section is never removed, so the last text stays readable
// after the job. False when the section cannot be created or mapped.
WEMBO_REFINE_EXPORT bool write_slam_status_text(const std::string& section_name, const std::string& text);

// Thread body: cycles until a cycle finds run->stop_flag set after its pause.
// Uses the section named by the product setting (built in: "Nexorimqlslam").
WEMBO_REFINE_EXPORT void shared_progress_writer(MappingProcess* run);
// The same with a given section name and cycle period (the job uses one second).
WEMBO_REFINE_EXPORT void shared_progress_writer(MappingProcess* run, const std::string& section_name,
                                                std::chrono::milliseconds period);

// The section name the job uses: the product setting "slam_status_section_name".
WEMBO_REFINE_EXPORT std::string slam_status_section_name();
