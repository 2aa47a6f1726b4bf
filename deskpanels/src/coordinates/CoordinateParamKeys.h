/*
 * Three tables pair record members, held as pointers to members, with JSON keys, so that code can
 * loop over the fields instead of naming each one. Rows with an enumerator also lead to the
 * matching presence mark in the record. The writer and the comparison helpers in
 * CoordinateSystemParam.cpp walk the same rows, so changing a row affects output and equality
 * together. The constants after the tables supply the fixed mode text and the grid format numbers.
 */
#pragma once
// The names that tie the record's fields to the catalogue's parameter names
// and to the keys of the parameter object, shared by the writer, the
// equality rule and the reader.
#include <array>

#include "deskpanels/CoordinateSystemParam.h"

namespace KT::Widgets::coordinate_keys {

// The enumerator indexes ProjectionStruct::present. The catalogue name decides that mark in
// selectProjection, while the JSON key is what toJson writes. Test the field for null before
// applying it to a record.
struct ProjectionValueKey {
  ProjectionStruct::Value value;
  const char* parameter;  // catalogue parameter name
  const char* jsonKey;
  double ProjectionStruct::*field;  // null for the hemisphere (an int)
};

// In the order of the presence marks. Both origin latitudes share the key
// "centralLatitude"; no catalogue list names "CentralLatutude", so the second
// is never present in practice.
inline const std::array<ProjectionValueKey, ProjectionStruct::ValueCount> kProjectionValues{{
    {ProjectionStruct::CentralMeridian, "CentralMeridian", "centralMeridian", &ProjectionStruct::centralMeridian},
    {ProjectionStruct::CentralLatitude, "OriginLatitude", "centralLatitude", &ProjectionStruct::centralLatitude},
    {ProjectionStruct::CentralLatitude2, "CentralLatutude", "centralLatitude", &ProjectionStruct::centralLatitude2},
    {ProjectionStruct::EastAdditiveConstant, "GaussFalseEasting", "eastAdditiveConstant",
     &ProjectionStruct::eastAdditiveConstant},
    {ProjectionStruct::NorthAdditiveConstant, "GaussFalseNorthing", "northAdditiveConstant",
     &ProjectionStruct::northAdditiveConstant},
    {ProjectionStruct::FalseEasting, "FalseEasting", "falseEasting", &ProjectionStruct::falseEasting},
    {ProjectionStruct::FalseNorthing, "FalseNorthing", "falseNorthing", &ProjectionStruct::falseNorthing},
    {ProjectionStruct::ScaleFactor, "ProjectionScaleFactor", "scaleFactor", &ProjectionStruct::scaleFactor},
    {ProjectionStruct::ProjectionScale, "ProjectionScale", "projectionScale", &ProjectionStruct::projectionScale},
    {ProjectionStruct::ProjectionHeight, "ProjectionHeight", "projectionHeight", &ProjectionStruct::projectionHeight},
    {ProjectionStruct::MeanLatitude, "AverageLatitude", "meanLatitude", &ProjectionStruct::meanLatitude},
    {ProjectionStruct::FirstLatitude, "FirstLatitude", "firstLatitude", &ProjectionStruct::firstLatitude},
    {ProjectionStruct::SecondLatitude, "SecondLatitude", "secondLatitude", &ProjectionStruct::secondLatitude},
    {ProjectionStruct::Hemisphere, "Hemisphere", "hemisphere", nullptr},
    {ProjectionStruct::AlphaAngle, "Azimuth", "alphaAngle", &ProjectionStruct::alphaAngle},
    {ProjectionStruct::GammaAngle, "RectGridAng", "gammaAngle", &ProjectionStruct::gammaAngle},
}};

// The enumerator selects the coefficient's mark in HeightFitStruct::present; toJson writes only
// marked coefficients.
struct CoefficientKey {
  HeightFitStruct::Coefficient coefficient;
  const char* jsonKey;
  double HeightFitStruct::*field;
};

// std::array accepts fewer rows than its size and fills the rest with zeros and null pointers, so
// raising CoefficientCount needs a new row here.
inline const std::array<CoefficientKey, HeightFitStruct::CoefficientCount> kFitCoefficients{{
    {HeightFitStruct::CoefA, "A", &HeightFitStruct::A},
    {HeightFitStruct::CoefB, "B", &HeightFitStruct::B},
    {HeightFitStruct::CoefC, "C", &HeightFitStruct::C},
    {HeightFitStruct::CoefD, "D", &HeightFitStruct::D},
    {HeightFitStruct::CoefE, "E", &HeightFitStruct::E},
    {HeightFitStruct::CoefF, "F", &HeightFitStruct::F},
    {HeightFitStruct::X0, "x0", &HeightFitStruct::x0},
    {HeightFitStruct::Y0, "y0", &HeightFitStruct::y0},
    {HeightFitStruct::NorthSlope, "northSlope", &HeightFitStruct::northSlope},
    {HeightFitStruct::EastSlope, "eastSlope", &HeightFitStruct::eastSlope},
    {HeightFitStruct::HeightConst, "heightConst", &HeightFitStruct::heightConst},
}};

// There is no enumerator because these values are used without presence marks: an enabled set is
// written and compared whole.
struct SevenParamKey {
  const char* jsonKey;
  double SevenParamsStruct::*field;
};

// Ten rows: three shifts, three rotations and a scale, then the pivot point x0, y0, z0 that the
// Molodensky-Badekas model adds.
inline const std::array<SevenParamKey, 10> kSevenParams{{
    {"deltaX", &SevenParamsStruct::deltaX},
    {"deltaY", &SevenParamsStruct::deltaY},
    {"deltaZ", &SevenParamsStruct::deltaZ},
    {"deltaAlpha", &SevenParamsStruct::deltaAlpha},
    {"deltaBeta", &SevenParamsStruct::deltaBeta},
    {"deltaGamma", &SevenParamsStruct::deltaGamma},
    {"scale", &SevenParamsStruct::scale},
    {"x0", &SevenParamsStruct::x0},
    {"y0", &SevenParamsStruct::y0},
    {"z0", &SevenParamsStruct::z0},
}};

// toJson writes this mode even when the seven parameters are disabled.
inline constexpr const char* kSevenParamsMode = "SEVEN_PARAMS_MOLODENSKY_BADEKAS";
// gridFormat values the conversion service expects.
inline constexpr int kPlaneGridTwoFiles = 103;
// Chosen when gridType is 0; any other value takes the two-file format, whose file text joins two
// names with a semicolon.
inline constexpr int kPlaneGridOneFile = 104;
inline constexpr int kHeightGridFormat = 200;
inline constexpr int kGeoidFormat = 300;

}  // namespace KT::Widgets::coordinate_keys
