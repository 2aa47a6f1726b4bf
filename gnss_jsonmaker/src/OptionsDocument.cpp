/*
 * Builds the complete options document in memory and writes it as JSON text. One function fills
 * each section, and apart from the reference position and a few product settings the values are
 * fixed here. The small setters exist so that each value gets its JSON type, integer, real or
 * string, from the list it stands in. The written layout matters, because the file paths are later
 * inserted by counting lines from the end.
 */
#include "OptionsDocument.h"

#include <fstream>
#include <ostream>
#include <string>

#include <json/writer.h>

#include "common/ProductSettings.h"

namespace gnss_jsonmaker {
namespace {

// Assigning to a key that already exists replaces its value, so a key listed twice in one section
// keeps the last one.
void setInts(Json::Value& object, std::initializer_list<std::pair<const char*, int>> members) {
  for (const auto& [key, value] : members) object[key] = Json::Value(value);
}

void setDoubles(Json::Value& object, std::initializer_list<std::pair<const char*, double>> members) {
  for (const auto& [key, value] : members) object[key] = Json::Value(value);
}

void setStrings(Json::Value& object, std::initializer_list<std::pair<const char*, const char*>> members) {
  for (const auto& [key, value] : members) object[key] = Json::Value(value);
}

// `prefix` + n for n in [first, last], each set to `value`.
void setNumberedInts(Json::Value& object, const std::string& prefix, int first, int last, int value) {
  // Both ends are included: "rovpos", 1, 3 sets rovpos1, rovpos2 and rovpos3. With first greater
  // than last nothing is set.
  for (int n = first; n <= last; ++n) object[prefix + std::to_string(n)] = Json::Value(value);
}

void setNumberedStrings(Json::Value& object, const std::string& prefix, int first, int last) {
  for (int n = first; n <= last; ++n) object[prefix + std::to_string(n)] = Json::Value("");
}

// This section must keep at least one member. The later line edit puts a comma after its last
// member, and an empty object would have no such line.
Json::Value userconfig() {
  Json::Value o(Json::objectValue);
  setInts(o, {{"processmode", 1}, {"posmode", 2}, {"timestart", 0}, {"timeend", 0}});
  setStrings(o, {{"timey1", ""}, {"timeh1", ""}, {"timey2", ""}, {"timeh2", ""}, {"exsats", ""}});
  return o;
}

Json::Value antpos(const std::array<double, 3>& refpos) {
  Json::Value o(Json::objectValue);
  setInts(o, {{"rovpostype", 1}, {"refpostype", 0}});
  setNumberedInts(o, "rovpos", 1, 3, 0);
  // The position is stored as X, Y, Z in the order of the array, under keys that count from 1.
  setDoubles(o, {{"refpos1", refpos[0]}, {"refpos2", refpos[1]}, {"refpos3", refpos[2]}});
  return o;
}

Json::Value global() {
  Json::Value o(Json::objectValue);
  setInts(o, {{"timeintf", 0}, {"timeintv", 30}, {"inputfilenum", 3}});
  setInts(o, {{"elmaskpos", 10}, {"elmaskar", 0}, {"elmaskhold", 10}});
  // Numbering starts at 4 here; the document gets no inputfile1 to inputfile3.
  setNumberedStrings(o, "inputfile", 4, 6);
  const char* snr = "35,35,35,33,33,33,33,33,33";
  setStrings(o, {{"outputfile2", "./test.txt"}, {"snrmaskL1", snr}, {"snrmaskL2", snr}, {"snrmaskL5", snr}});
  return o;
}

Json::Value prcopt() {
  Json::Value o(Json::objectValue);
  // clang-format off
  setInts(o, {
      {"navsys", 41}, {"freq", 2}, {"setL2", 2}, {"solution", 0},
      {"sppfilter", 0}, {"gpsambres", 3}, {"gloambres", 1}, {"bdsambres", 1},
      {"thresar1", 3}, {"thresar2", 0}, {"arthresmin", 2}, {"arthresmax", 3},
      {"snrmask_ena1", 1}, {"snrmask_ena2", 1}, {"ionoopt", 1}, {"tropopt", 1},
      {"dynamicmodel", 0}, {"tidecorr", 0}, {"satephem", 0}, {"arlockcnt", 0},
      {"minfixsats", 6}, {"minholdsats", 6}, {"mindropsats", 10}, {"arminfix", 5},
      {"ratiohold", 0}, {"frachold", 1}, {"idennumhold", 1}, {"outcntresetbias", 5},
      {"maxagediff", 20}, {"ariter", 1}, {"armaxiter", 1}, {"numiter", 2},
      {"rejectgdop", 30}, {"syncsol", 0}, {"codesmooth", 0}, {"baselinelen", 0},
      {"baselinesig", 0}, {"posopt5", 1}, {"posopt6", 0}, {"slipthres3", 5},
      {"slipthres4", 5}, {"slipthres5", 0}, {"measeratio1", 100}, {"measeratio2", 80},
      {"measerr4", 0}, {"measerr5", 1}, {"stdbias", 30}, {"prnaccelh", 10},
      {"prnaccelv", 10}, {"prnpos", 30}, {"outputsingle", 0}, {"rovantpcv", 0},
      {"refantpcv", 0}, {"rovante", 0}, {"rovantn", 0}, {"rovantu", 0},
      {"refante", 0}, {"refantn", 0}, {"refantu", 0}, {"intprefobs", 0},
      {"sbassat", 0}, {"timedecimal", 3},
  });
  // clang-format on
  setNumberedInts(o, "posopt", 1, 4, 0);
  // These stay apart from the integer list because that list would cut them to whole numbers or
  // refuse to compile. A whole value such as 2.0 is still held as a real.
  setDoubles(o, {{"validthresar", 2.0},
                 {"thresar3", 1e-05},
                 {"thresar4", 0.0001},
                 {"varholdamb", 0.001},
                 {"gainholdamb", 0.01},
                 {"slipthres1", 0.05},
                 {"slipthres2", 0.5},
                 {"measerr2", 0.003},
                 {"measerr3", 0.003},
                 {"stdiono", 0.03},
                 {"stdtrop", 0.3},
                 {"prnbias", 0.0001},
                 {"prniono", 0.001},
                 {"prntrop", 0.0001},
                 {"satclkstab", 5e-12}});
  // The only array in the document; its two entries are both 1000.
  Json::Value thres(Json::arrayValue);
  thres.append(Json::Value(1000));
  thres.append(Json::Value(1000));
  o["rejectthres"] = thres;
  setStrings(o, {{"rovanttype", ""}, {"refanttype", ""}, {"rnxopts1", ""}, {"rnxopts2", ""}, {"pppopts", ""}});
  return o;
}

Json::Value solopt() {
  Json::Value o(Json::objectValue);
  // clang-format off
  setInts(o, {
      {"max_std_print_nmea", 500}, {"encode_rtcm_flag", 0}, {"is_print_nmea", 0}, {"geoid_model", 0},
      {"timesys", 0}, {"timeformat", 1}, {"timedecimal", 3}, {"latlonformat", 0},
      {"outputhead", 1}, {"outputopt", 1}, {"outputvel", 1}, {"outputatt", 0},
      {"maxsolstd", 0}, {"outputheight", 0}, {"outputgeoid", 0}, {"solstatic", 0},
      {"debugtrace", 0}, {"debugstatus", 3}, {"debugcpu", 0}, {"nmeaintv1", 0},
      {"nmeaintv2", 0},
  });
  // clang-format on
  setDoubles(o, {{"interval_print_nmea", 0.1}});
  setStrings(o, {{"rtcm_msm_id", "1075(1),1125(1),1085(1),1095(1),1020(1),1045(10),1046(10),1006(1)"},
                 {"fieldsep", ""}});
  return o;
}

Json::Value fileopt() {
  Json::Value o(Json::objectValue);
  // These keys are written with empty strings rather than left out, so each of them is present in
  // the document.
  for (const char* key : {"antpcvfile", "sbascorrfile", "precephfile", "satpcvfile", "staposfile", "geoiddatafile",
                          "ionofile", "eopfile", "dcbfile", "blqfile"})
    o[key] = Json::Value("");
  setInts(o, {{"netrscorr", 0}, {"satclkcorr", 0}});
  setStrings(o, {{"solstatfile", "./static_ppp.txt"}, {"tracefile", "./trace.txt"}});
  return o;
}

Json::Value navopt() {
  using ql::common::productSetting;
  namespace settings = ql::common::settings;
  Json::Value o(Json::objectValue);
  setInts(o, {{"stropt1", 10000}, {"stropt2", 1000}, {"stropt3", 100}, {"stropt4", 327680}, {"stropt5", 30}});
  setInts(o, {{"ephselect", 0}, {"svrcycle", 1000}, {"nmeacycle", 5000}, {"nmearequest", 2}});
  // The formats differ in type: numbers 1 to 3 are the integer 1, while 4 to 8 are empty strings.
  setNumberedInts(o, "strformat", 1, 3, 1);
  setNumberedStrings(o, "strformat", 4, 8);
  setStrings(o, {{"resetcmd", ""},
                 {"maxbaselen", ""},
                 {"strpath11", "COM1:9600:8:e:1:rts"},
                 {"strpath14", "./rtk.pos"},
                 {"strpath15", ""},
                 {"strpath16", "./rtk.rtcm3"},
                 {"strpath17", "./vrs.rtcm3"},
                 {"strpath18", ""},
                 {"localdir", "./"},
                 {"proxyaddr", ""}});
  // The first caster takes placeholder credentials, the second the configured ones.
  o["strpath12"] = "username:pwd@" + productSetting(settings::kGnssNtripCaster1Host) + ":2103/ntpoint";
  // Settings are looked up on each call, so these two paths can change between runs while the rest
  // of this section stays fixed.
  o["strpath13"] = productSetting(settings::kGnssNtripCaster2Credentials) + "@" +
                   productSetting(settings::kGnssNtripCaster2Host) + ":10080/A123456";
  // Two digits form each key, the outer number first: n = 2 gives commands21, commands22,
  // commands23 and cmdenable21 to cmdenable23. Over the whole loop that makes 24 keys of each
  // kind.
  for (int n = 1; n <= 8; ++n) {
    setNumberedStrings(o, "commands" + std::to_string(n), 1, 3);
    setNumberedStrings(o, "cmdenable" + std::to_string(n), 1, 3);
  }
  const int streamtypes[8] = {1, 1, 0, 2, 0, 2, 2, 0};
  // Keys count from 1 and the array from 0, so streamtypes4 takes element 3, which is 2. The array
  // must keep eight entries to match the loop.
  for (int n = 1; n <= 8; ++n) o["streamtypes" + std::to_string(n)] = Json::Value(streamtypes[n - 1]);
  setNumberedStrings(o, "receiveropt", 1, 3);
  setDoubles(o, {{"nmeaposition1", 22.3064705541003},
                 {"nmeaposition2", 114.1797947663},
                 {"nmeaposition3", 62.1530929040164}});
  return o;
}

}  // namespace

// jsoncpp keeps object members sorted by key, so the order of these assignments does not shape the
// file. "userconfig" sorts after the other six names and is therefore written last, which is what
// lets the path members be inserted just before the final two closing braces. A new section whose
// name sorts after it would receive those members instead.
Json::Value build_options(const std::array<double, 3>& refpos) {
  Json::Value root(Json::objectValue);
  root["userconfig"] = userconfig();
  root["antpos"] = antpos(refpos);
  root["global"] = global();
  root["prcopt"] = prcopt();
  root["solopt"] = solopt();
  root["fileopt"] = fileopt();
  root["navopt"] = navopt();
  return root;
}

// Returns false with a message on err when the file cannot be opened or written. An existing file
// is truncated on opening, so a failed write does not bring back its earlier content.
bool write_options(const std::string& file, const std::array<double, 3>& refpos, std::ostream& err) {
  const Json::Value document = build_options(refpos);
  std::ofstream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    err << "Unable to open file for writing.\n";
    return false;
  }
  // The builder's default indented layout is relied on, with each member and each closing brace of
  // these objects on its own line. Setting an empty indentation would put everything on one line
  // and make the later line edit fail.
  Json::StreamWriterBuilder builder;
  // newStreamWriter returns an object that the caller owns, hence the unique_ptr.
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  writer->write(document, &out);
  // Closing flushes the buffered text, so an error such as a full disk may only show now. The
  // state is therefore tested after the close and not before it.
  out.close();
  if (out.fail()) {
    err << "Unable to write " << file << "\n";
    return false;
  }
  return true;
}

}  // namespace gnss_jsonmaker
