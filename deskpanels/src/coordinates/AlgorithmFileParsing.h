#pragma once
// Degree texts of the coordinate-system forms, and the splitting of a
// registration's container into its part files.
//
// Colon form: "DDD:MM:SS.sssss" and an optional hemisphere letter N, S, E or
// W (S and W are negative). Degree-sign form: "DDD°MM'SS.sss\"", never
// negative. Numbers are read and written in the C locale whatever the
// default locale is.
#include <QtCore/QString>

namespace KT::Widgets {

class AlgorithmFileParsing {
 public:
  // Decimal degrees of a degree text; 0.0 for a text it cannot read (the
  // colon form then logs "format error;"). The colon form is searched for
  // anywhere in the text.
  static double formatConversion(const QString& text);

  // Splits a container into the part files of the decode folder
  // (OrvikBasicUtil::getConfigDataDecodePath): "basetime.txt", "imu_data.txt",
  // "rtk.txt", "loop_markinfo.txt", "markinfo.txt", "slam_status_log.yaml",
  // "video_timestamp_info.txt", "trajectory_info.txt", and "matrix.txt" when
  // withMatrix is set. `path` is the container file, or a folder holding
  // exactly one ".qldata" file. False, writing nothing, for a folder with
  // another number of containers, a missing path or no decode folder.
  static bool beginParseInfoData(QString path, bool withMatrix);
};

// The colon form of the value: at least three degree digits, and a letter
// (E/W for a longitude, N/S for a latitude) when withHemisphere is set.
QString formatDegreeText(double value, bool isLongitude, bool withHemisphere);

// The text with every double quote preceded by a backslash.
QString escapeDoubleQuotes(const QString& text);

}  // namespace KT::Widgets
