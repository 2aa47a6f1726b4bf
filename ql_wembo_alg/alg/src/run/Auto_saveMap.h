// The mapping thread of a SLAM run and the steps of its loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "wembo_refine/ImuSample.h"
#include "wembo_refine/MarkInfo.h"
#include "wembo_refine_export.h"

class MappingProcess;

// Thread body of the mapping: waits for the first scan, prepares the run,
// cycles over the buffered scans until the source is exhausted, the host
// cancels or SIGINT arrives, then stops the source, drains the hand-offs to
// the dynamic-object and loop-closure threads, applies the last factors,
// saves the map, resets the run and raises stop_flag with progress 100.
// Never throws: a failure outside map saving is logged and ends the run with
// the model's ok flag cleared.
WEMBO_REFINE_EXPORT void Auto_saveMap(MappingProcess& run);
// The same with another settling pause of the filters in the preparation.
WEMBO_REFINE_EXPORT void Auto_saveMap(MappingProcess& run, std::chrono::milliseconds filter_settle_pause);

// Asks the reader of the run's model to stop: M2 and M4 through their stop
// request to the decoder, every other type through the K7 reader's stop
// request. Each step is logged before and after.
WEMBO_REFINE_EXPORT void stop_source_readers(MappingProcess& run);

// Progress of an M2/M4 run from the reader's IMU total and the samples still
// queued: 7 with nothing consumed, 100 with everything. A zero total keeps
// last (brought into 7..100); more queued than the total counts as nothing
// consumed.
WEMBO_REFINE_EXPORT std::int32_t mapping_progress_percent(std::uint64_t imu_total, std::uint64_t queued,
                                                          std::int32_t last);

// Outcome of a start-up phase for the current cycle.
enum class StartPhase { proceed,       // the cycle goes on with the scan step
                        next_cycle };  // the cycle starts again at once

// True when the first (at most 500) samples show a device at rest: every
// gyro channel's population deviation below 0.01 and every acceleration
// channel's below 0.1, compared in the samples' single precision. Prints
// the six deviations on one line. An empty queue gives false.
WEMBO_REFINE_EXPORT bool imu_stillness_check(std::deque<std::shared_ptr<ImuSample>> imu_queue);
// M4: the stillness check once, then, with more than 280 scans buffered, the
// plane check that seeds the initial map. While fewer are buffered the cycle
// starts again; a reader that has finished with no more scans to come ends
// the phase instead.
WEMBO_REFINE_EXPORT StartPhase m4_start_gate(MappingProcess& run);
// M2 with a turning motor, while the device is tilted (|acc x| > 3): gathers
// the buffered scans from motor_scan_cursor on, turned by the motor angle,
// until the motor has turned 359.5 degrees, then builds the gravity-aligned
// initial map. When the cursor has reached the buffered scans and no further
// scan can come (reader finished, or the reader's queue limit reached), the
// sweep ends and the ordinary initial map is used.
WEMBO_REFINE_EXPORT StartPhase m2_motor_sweep(MappingProcess& run, std::int32_t& motor_scan_cursor);
// Motor angle in degrees [0, 360) at time t between two motor records,
// interpolated the short way round across 0 degrees.
WEMBO_REFINE_EXPORT double interpolate_motor_angle(const MarkInfo& r0, const MarkInfo& r1, double t);
// Degrees the motor turned from angle b0 to angle b1 (the short way round).
WEMBO_REFINE_EXPORT double motor_turn_degrees(double b0, double b1);
// Appends scan number cursor, turned about y by the motor angle at each
// point's time, to motor_init_cloud (only once motor_angle_sum is above 30
// degrees; points outside the motor records' span are dropped) and trims the
// motor records behind it. Returns the degrees the motor turned over the scan.
WEMBO_REFINE_EXPORT double gather_motor_scan(MappingProcess& run, std::size_t cursor);
