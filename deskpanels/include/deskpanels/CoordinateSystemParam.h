#pragma once
// The custom target coordinate system of RTK georeferencing: an ellipsoid, a
// map projection and six optional corrections, with its JSON form (the
// parameter object that the history, the preset database and the conversion
// service hold) and the rule that tells whether two records describe the
// same system.
//
// Angles are decimal degrees unless a field says otherwise; "ppm" is parts
// per million. A plain value type: copies copy every field.
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <array>
#include <cstddef>

#include "deskpanels_export.h"

namespace KT::Widgets {

struct DESKPANELS_EXPORT EllipsoidStruct {
  QString name = QStringLiteral("Airy 1830");
  double equatorRadius = 6377563.396;  // semi-major axis, metres
  double reciprocalFlattening = 299.324975315;
  int coordinateAxis = 0;  // 0 North-East, 1 South-West
};

struct DESKPANELS_EXPORT ProjectionStruct {
  // The projection values, in the order of the presence marks.
  enum Value : std::size_t {
    CentralMeridian,
    CentralLatitude,   // origin latitude, first input
    CentralLatitude2,  // origin latitude, second input (no projection uses it)
    EastAdditiveConstant,
    NorthAdditiveConstant,
    FalseEasting,
    FalseNorthing,
    ScaleFactor,
    ProjectionScale,
    ProjectionHeight,
    MeanLatitude,
    FirstLatitude,
    SecondLatitude,
    Hemisphere,
    AlphaAngle,
    GammaAngle,
    ValueCount
  };

  QString displayName;   // the catalogue's display name
  QString parameterKey;  // the key of the parameter object
  QString projectionType;
  double centralMeridian = 0.0;
  double centralLatitude = 0.0;
  double centralLatitude2 = 0.0;
  double falseEasting = 500000.0;
  double falseNorthing = 0.0;
  double eastAdditiveConstant = 500000.0;
  double northAdditiveConstant = 0.0;
  double scaleFactor = 0.0;
  double projectionScale = 1.0;
  double projectionHeight = 0.0;
  double meanLatitude = 0.0;
  double firstLatitude = 0.0;
  double secondLatitude = 0.0;
  int hemisphere = 0;       // 0 southern, 1 northern
  double alphaAngle = 0.0;  // azimuth
  double gammaAngle = 0.0;  // rectified grid angle
  // present[v]: the value v applies to the projection; only present values
  // are written and compared.
  std::array<bool, ValueCount> present{};

  // Sets the display name, the type name, the group key and the presence
  // marks from the projection catalogue; false (nothing changed) for a
  // display name the catalogue lacks.
  bool selectProjection(const QString& catalogueDisplayName);
};

struct DESKPANELS_EXPORT SevenParamsStruct {  // Molodensky-Badekas
  double deltaX = 0.0;
  double deltaY = 0.0;
  double deltaZ = 0.0;
  double deltaAlpha = 0.0;  // seconds of arc
  double deltaBeta = 0.0;   // seconds of arc
  double deltaGamma = 0.0;  // seconds of arc
  double scale = 0.0;       // ppm
  double x0 = 0.0;          // rotation centre
  double y0 = 0.0;
  double z0 = 0.0;
  bool enabled = false;
};

struct DESKPANELS_EXPORT FourParamsStruct {  // plane correction
  int fourParamsMode = 0;                    // 0 "TGO Horizontal", 1 "Four Parameters"
  double northTranslation = 0.0;
  double eastTranslation = 0.0;
  double rotationAngle = 0.0;  // degrees
  double scale = 0.0;          // ppm
  double northOrigin = 0.0;
  double eastOrigin = 0.0;
  bool northOriginPresent = false;
  bool eastOriginPresent = false;
  bool enabled = false;
};

struct DESKPANELS_EXPORT HeightFitStruct {  // elevation fitting
  // The coefficients, in the order of the presence marks.
  enum Coefficient : std::size_t { CoefA,
                                   CoefB,
                                   CoefC,
                                   CoefD,
                                   CoefE,
                                   CoefF,
                                   X0,
                                   Y0,
                                   NorthSlope,
                                   EastSlope,
                                   HeightConst,
                                   CoefficientCount };

  // 2 "Single Benchmark", 3 "Plane Fitting", 4 "Surface Fitting",
  // 5 "TGO Vertical" (the method selector's index plus 2).
  int fitType = 0;
  double A = 0.0;
  double B = 0.0;
  double C = 0.0;
  double D = 0.0;
  double E = 0.0;
  double F = 0.0;
  double x0 = 0.0;
  double y0 = 0.0;
  double northSlope = 0.0;  // ppm
  double eastSlope = 0.0;   // ppm
  double heightConst = 0.0;
  std::array<bool, CoefficientCount> present{};
  bool enabled = false;
};

struct DESKPANELS_EXPORT PlaneGridStruct {
  QString continent = QStringLiteral("Global");
  QString region = QStringLiteral("Global");
  QString nGridFile;
  QString eGridFile;
  QString gridFile;  // the single-file case
  int gridType = 0;  // 0 one grid file ("default"), 1 "N Grid & E Grid"
  bool enabled = false;
};

struct DESKPANELS_EXPORT HeightGridStruct {
  QString continent = QStringLiteral("Global");
  QString region = QStringLiteral("Global");
  QString gridFile;
  bool enabled = false;
};

struct DESKPANELS_EXPORT GeoidStruct {
  QString gridFile;
  bool enabled = false;
  QString continent = QStringLiteral("Global");
  QString region = QStringLiteral("Global");
};

class DESKPANELS_EXPORT CoordinateSystemParam {
 public:
  QString name;
  EllipsoidStruct ellipsoid;
  ProjectionStruct projection;
  SevenParamsStruct sevenParams;
  FourParamsStruct fourParams;
  HeightFitStruct heightFit;
  PlaneGridStruct planeGrid;
  HeightGridStruct heightGrid;
  GeoidStruct geoid;
  // Carried with the record; nothing here reads it.
  bool reserved = false;

  // Each setter replaces its part whole.
  void setEllipsoid(const EllipsoidStruct& value) { ellipsoid = value; }
  void setProjection(const ProjectionStruct& value) { projection = value; }
  void setSevenParams(const SevenParamsStruct& value) { sevenParams = value; }
  void setFourParams(const FourParamsStruct& value) { fourParams = value; }
  void setHeightFit(const HeightFitStruct& value) { heightFit = value; }
  void setPlaneGrid(const PlaneGridStruct& value) { planeGrid = value; }
  void setHeightGrid(const HeightGridStruct& value) { heightGrid = value; }
  void setGeoid(const GeoidStruct& value) { geoid = value; }

  // The parameter object: every enable key always, each correction object
  // only when enabled, the projection's group object with its present
  // values only (none when the record names no projection).
  QJsonObject toJson() const;

  // Whether the first record (the editor's) describes the same system as the
  // stored one. Projection values count where the stored record marks them
  // present; plane-correction origins and fit coefficients where the first
  // record does. Names, continents, regions and the reserved flag take no
  // part.
  static bool isSame(const CoordinateSystemParam& first, const CoordinateSystemParam& stored);
};

using CoordinateParamStruct = CoordinateSystemParam;

}  // namespace KT::Widgets
