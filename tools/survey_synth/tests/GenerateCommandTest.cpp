// The "generate" subcommand's argument parsing: each option lands in its
// field, and a bad word or value is refused with a reason.
#include <gtest/gtest.h>

#include <sstream>

#include "survey_synth/GenerateCommand.h"

namespace {

using ql::survey::SurveyOptions;

TEST(GenerateCommand, OptionsLandInTheirFields) {
  SurveyOptions o;
  std::string error;
  ASSERT_TRUE(ql::survey::parseGenerateArgs(
      {"--out", "/tmp/x", "--name", "site", "--model", "k7", "--lidar", "XT32_300", "--preset", "street", "--seed",
       "42", "--mode", "vehicle", "--duration", "90.5", "--moving", "--no-rtk", "--rtk-outage", "10:20.5",
       "--rtk-outage", "30:31", "--range-noise", "0.02", "--no-imu-noise", "--threads", "4", "--truth-spacing", "0",
       "--keep-sections", "--epoch", "1700000000"},
      &o, &error))
      << error;
  EXPECT_EQ(o.output_dir, "/tmp/x");
  EXPECT_EQ(o.name, "site");
  EXPECT_EQ(o.device, ql::survey::DeviceModel::K7);
  EXPECT_EQ(o.lidar, ql::survey::LidarType::XT32_300);
  EXPECT_EQ(o.preset, "street");
  EXPECT_EQ(o.seed, 42u);
  EXPECT_EQ(o.mode, ql::survey::WorkMode::Vehicle);
  EXPECT_DOUBLE_EQ(o.duration_s, 90.5);
  EXPECT_TRUE(o.moving_objects);
  EXPECT_FALSE(o.rtk);
  ASSERT_EQ(o.rtk_outages.size(), 2u);
  EXPECT_DOUBLE_EQ(o.rtk_outages[0].second, 20.5);
  EXPECT_DOUBLE_EQ(o.range_noise_m, 0.02);
  EXPECT_FALSE(o.imu_noise);
  EXPECT_EQ(o.threads, 4);
  EXPECT_DOUBLE_EQ(o.truth_spacing_m, 0.0);
  EXPECT_TRUE(o.keep_sections);
  EXPECT_EQ(o.epoch_s, 1700000000);
}

// An M4 survey stands still long enough for the run's still start (IMU
// stillness over 2.5 s, start cloud from scans queued 16 s to 22 s in); the
// walk keeps its length unless the duration is given.
TEST(GenerateCommand, M4SurveyStandsThroughTheStillStart) {
  struct Case {
    std::vector<std::string> args;
    double standing_s;
    double duration_s;
  };
  const SurveyOptions defaults;
  const std::vector<Case> cases = {
      {{"--out", "x", "--model", "M4"}, 25.0, defaults.duration_s + 25.0 - defaults.static_start_s},
      {{"--out", "x", "--model", "M4", "--duration", "80"}, 25.0, 80.0},
      {{"--out", "x", "--model", "M2"}, defaults.static_start_s, defaults.duration_s},
  };
  for (const Case& c : cases) {
    SurveyOptions o;
    std::string error;
    ASSERT_TRUE(ql::survey::parseGenerateArgs(c.args, &o, &error)) << error;
    EXPECT_DOUBLE_EQ(o.static_start_s, c.standing_s) << c.args[3];
    EXPECT_DOUBLE_EQ(o.duration_s, c.duration_s) << c.args[3];
  }
}

// The options a robustness matrix varies: each value lands in its own field
// (the others keep their defaults), a value out of range is refused with its
// reason.
TEST(GenerateCommand, ImuRateSpeedPitchAndMotorStartTakeTheirRanges) {
  struct Case {
    std::string option, value;
    double expected;     // field value when accepted
    const char* reason;  // part of the message when refused, nullptr if accepted
  };
  const std::vector<Case> cases = {
      {"--imu-rate", "50", 50.0, nullptr},
      {"--imu-rate", "1000", 1000.0, nullptr},
      {"--imu-rate", "100.5", 100.5, nullptr},
      {"--imu-rate", "49.9", 0, "bad IMU rate 49.9 (50 to 1000 Hz)"},
      {"--imu-rate", "1001", 0, "bad IMU rate 1001 (50 to 1000 Hz)"},
      {"--imu-rate", "nan", 0, "bad IMU rate nan"},
      {"--speed", "0.1", 0.1, nullptr},
      {"--speed", "5", 5.0, nullptr},
      {"--speed", "0.05", 0, "bad speed 0.05 (0.1 to 5 times the mode's cruise speed)"},
      {"--speed", "5.5", 0, "bad speed 5.5"},
      {"--speed", "2x", 0, "bad speed 2x"},
      {"--motor-start", "0", 0.0, nullptr},
      {"--motor-start", "359.9", 359.9, nullptr},
      {"--motor-start", "360", 0, "bad motor start 360 (degrees, from 0 up to 360)"},
      {"--motor-start", "-1", 0, "bad motor start -1"},
      {"--pitch", "-60", -60.0, nullptr},
      {"--pitch", "30", 30.0, nullptr},
      {"--pitch", "60.5", 0, "bad pitch 60.5 (degrees, -60 to 60)"},
  };
  auto field = [](const SurveyOptions& o, const std::string& option) {
    if (option == "--imu-rate") return o.imu_rate_hz;
    if (option == "--speed") return o.speed_factor;
    if (option == "--pitch") return o.pitch_deg;
    return o.motor_start_deg;
  };
  const SurveyOptions defaults;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.value);
    SurveyOptions o;
    std::string error;
    const bool ok = ql::survey::parseGenerateArgs({"--out", "x", c.option, c.value}, &o, &error);
    if (c.reason) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    } else {
      ASSERT_TRUE(ok) << error;
      EXPECT_DOUBLE_EQ(field(o, c.option), c.expected);
    }
    for (const char* other : {"--imu-rate", "--speed", "--pitch", "--motor-start"})
      if (ok && c.option != other) EXPECT_EQ(field(o, other), field(defaults, other)) << other;
  }
}

TEST(GenerateCommand, BadArgumentsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {},         // no --out
      {"--out"},  // value missing
      {"--out", "x", "--model", "M9"},
      {"--out", "x", "--lidar", "VLP16"},
      {"--out", "x", "--mode", "flying"},
      {"--out", "x", "--duration", "-1"},
      {"--out", "x", "--duration", "1,5"},  // no locale-dependent comma
      {"--out", "x", "--seed", "12abc"},
      {"--out", "x", "--rtk-outage", "20:10"},
      {"--out", "x", "--threads", "0"},
      {"--out", "x", "--bogus"},
  };
  for (const auto& args : cases) {
    SurveyOptions o;
    std::string error;
    EXPECT_FALSE(ql::survey::parseGenerateArgs(args, &o, &error)) << (args.empty() ? "" : args.back());
    EXPECT_FALSE(error.empty());
  }
  std::ostringstream out, err;
  EXPECT_EQ(ql::survey::runGenerateCommand({"--out", "x", "--bogus"}, out, err), 2);
  EXPECT_NE(err.str().find("--bogus"), std::string::npos);
}

}  // namespace
