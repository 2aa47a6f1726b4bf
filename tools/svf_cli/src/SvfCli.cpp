/*
 * Runs a plug-in's commands on clouds and meshes from a shell. parseSvfArguments splits the words
 * into the program's own options and files, and the command part; runSvf then loads the files into
 * an SvfCommandLine, finds the plug-in in its folder, lets it register its commands and works
 * through the command words. Commands reach the loaded entities through the descriptors of
 * SvfCommandLine, which keeps ownership, and exportEntity writes an entity to disk. Files are
 * loaded before the first command runs, and the summary is printed only when no command has
 * failed.
 */
#include "svf_cli/SvfCli.h"

#include "driver_support/CommandLine.h"
#include "las/LasReader.h"
#include "pcl2vk.h"
#include "vkCommandLineInterface.h"
#include "vkGenericMesh.h"
#include "vkPluginInterface.h"
#include "vkPointCloud.h"

#include <pcl/PolygonMesh.h>
#include <pcl/io/ply_io.h>

#include <QDir>
#include <QJsonObject>
#include <QMap>
#include <QPluginLoader>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

namespace ql::svf_cli {

namespace {

const char kPluginIid[] = "vkcorp.veldmark.plugin.qSVF";
// exportEntity and the summary in runSvf find the result by this name, so it must match the name
// of the scalar field the plug-in creates; otherwise the file gets zeros and the summary says
// there is no illuminance.
const char kFieldName[] = "Illuminance (SVF)";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The command line of the host for the registered commands; owns the
// entities it loaded.
class SvfCommandLine : public vkCommandLineInterface {
 public:
  SvfCommandLine(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}

  // Keywords are kept in upper case, so two that differ only in case are one command; the first
  // registration stays and a later one gets false.
  bool registerCommand(Command::Shared command) override {
    if (!command || m_commands.contains(command->m_keyword.toUpper()))
      return false;
    const QString key = command->m_keyword.toUpper();
    m_commands.insert(key, command);
    return true;
  }
  void print(const QString& message) const override { m_out << message.toStdString() << "\n"; }
  QStringList& arguments() override { return m_arguments; }
  std::vector<CloudDesc>& clouds() override { return m_clouds; }
  std::vector<MeshDesc>& meshes() override { return m_meshes; }
  bool autoSaveMode() const override { return m_autoSave; }
  QString exportEntity(EntityDesc& entity) override;

  void setAutoSave(bool on) { m_autoSave = on; }
  void setOutFolder(const std::filesystem::path& folder) { m_outFolder = folder; }
  // The command of the option "-KEYWORD", or null.
  Command::Shared commandOf(const QString& token) const {
    for (const auto& c : m_commands)
      if (IsCommand(token, c->m_keyword))
        return c;
    return {};
  }
  bool load(const std::filesystem::path& path, std::string& error);
  const std::vector<std::filesystem::path>& written() const { return m_written; }

 protected:
  void printError(const QString& message) const override { m_err << message.toStdString() << "\n"; }

 private:
  bool loadLas(const std::filesystem::path& path, const QString& base, std::string& error);
  bool loadPly(const std::filesystem::path& path, const QString& base, std::string& error);

  std::ostream& m_out;
  std::ostream& m_err;
  // Words not yet used. runSvf takes a command from the front, and the command has to remove its
  // own options, as a word left over is taken for the next command.
  QStringList m_arguments;
  std::vector<CloudDesc> m_clouds;
  std::vector<MeshDesc> m_meshes;
  // Owns what the descriptors above point to, so the plain pointers in them hold only as long as
  // this object lives. For a mesh only the mesh is listed; its vertices are its child.
  std::vector<std::unique_ptr<vkHObject>> m_owned;
  QMap<QString, Command::Shared> m_commands;
  bool m_autoSave = true;
  std::filesystem::path m_outFolder{"."};
  std::vector<std::filesystem::path> m_written;
};

bool SvfCommandLine::load(const std::filesystem::path& path, std::string& error) {
  const QString base = QString::fromStdString(path.stem().string());
  const std::string ext = lower(path.extension().string());
  if (!std::filesystem::is_regular_file(path)) {
    error = "cannot read " + path.string() + ": no such file";
    return false;
  }
  if (ext == ".las")
    return loadLas(path, base, error);
  if (ext == ".ply")
    return loadPly(path, base, error);
  error = "cannot read " + path.string() + ": not a .las or .ply file";
  return false;
}

bool SvfCommandLine::loadLas(const std::filesystem::path& path, const QString& base, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  ql::las::LasReader reader;
  if (!in || !reader.open(in)) {
    error = "cannot read " + path.string() + ": " + reader.error();
    return false;
  }
  const ql::las::LasHeader& h = reader.header();
  auto cloud = std::make_unique<vkPointCloud>(base);
  // Coordinates relative to the file's offset keep float precision.
  cloud->setGlobalShift(-h.x_offset, -h.y_offset, -h.z_offset);
  // Reserving saves regrowth and is skipped when the count would not fit the 32-bit argument,
  // where the cast would wrap to a smaller number.
  if (reader.pointCount() < (1ull << 32))
    cloud->reserve(static_cast<unsigned>(reader.pointCount()));
  // The offset is left out of the local coordinates: with scale 0.001 and offset 500000, X =
  // 123456 gives 123.456 here and 500123.456 once the shift of -500000 is subtracted. A float near
  // 500123 has steps of about 0.03 m, so the full value would lose the millimetres.
  ql::las::LasPoint p;
  while (reader.readPoint(p))
    cloud->addPoint(CCVector3(static_cast<float>(p.X * h.x_scale_factor), static_cast<float>(p.Y * h.y_scale_factor),
                              static_cast<float>(p.Z * h.z_scale_factor)));
  // readPoint returns false at the end of the data and on a failure alike; the error text tells
  // them apart, and a half-read cloud is dropped.
  if (!reader.error().empty()) {
    error = "cannot read " + path.string() + ": " + reader.error();
    return false;
  }
  CloudDesc desc;
  desc.basename = base;
  desc.pc = cloud.get();
  m_clouds.push_back(desc);
  m_owned.push_back(std::move(cloud));
  return true;
}

bool SvfCommandLine::loadPly(const std::filesystem::path& path, const QString& base, std::string& error) {
  pcl::PolygonMesh polygons;
  pcl::PLYReader reader;
  if (reader.read(path.string(), polygons) < 0) {
    error = "cannot read " + path.string() + ": not a readable PLY file";
    return false;
  }
  std::unique_ptr<vkPointCloud> vertices(pcl2vk::Convert(polygons.cloud));
  if (!vertices) {
    error = "cannot read " + path.string() + ": no x, y, z vertices";
    return false;
  }
  vertices->setName(base);
  if (polygons.polygons.empty()) {
    CloudDesc desc;
    desc.basename = base;
    desc.pc = vertices.get();
    m_clouds.push_back(desc);
    m_owned.push_back(std::move(vertices));
    return true;
  }
  auto mesh = std::make_unique<vkMesh>(vertices.get(), base);
  // The vertices change owner here: the unique_ptr lets go and the mesh takes them as its child,
  // so they are freed once, with the mesh, also on the early return below.
  vkPointCloud* cloud = vertices.release();
  mesh->addChild(cloud, true);
  // A face (a, b, c, d) gives (a, b, c) and (a, c, d). One with fewer than three vertices gives
  // none, since k starts at 2.
  for (const pcl::Vertices& face : polygons.polygons) {
    // Polygons become fans of triangles.
    for (std::size_t k = 2; k < face.vertices.size(); ++k)
      if (!mesh->addTriangle(face.vertices[0], face.vertices[k - 1], face.vertices[k])) {
        error = "cannot read " + path.string() + ": a face names a vertex that does not exist";
        return false;
      }
  }
  MeshDesc desc;
  desc.basename = base;
  desc.mesh = mesh.get();
  m_meshes.push_back(desc);
  m_owned.push_back(std::move(mesh));
  return true;
}

// Binary little-endian PLY: the vertices (float, or double when the cloud is
// shifted), the illuminance and the faces.
QString SvfCommandLine::exportEntity(EntityDesc& entity) {
  vkHObject* object = entity.getEntity();
  auto* mesh = dynamic_cast<vkGenericMesh*>(object);
  auto* cloud = dynamic_cast<vkPointCloud*>(mesh ? mesh->getAssociatedCloud() : object);
  if (!cloud)
    return QStringLiteral("Cannot export '%1': no point cloud").arg(entity.basename);
  const vkScalarField* field = cloud->getScalarField(cloud->getScalarFieldIndexByName(kFieldName));
  const std::filesystem::path target = m_outFolder / (entity.basename.toStdString() + ".ply");
  std::filesystem::path temporary = target;
  // Writing goes to a temporary name, and the rename at the end puts the complete file in place,
  // so a failed write leaves an earlier result of that name as it was.
  temporary += ".part";
  const CCVector3d shift = cloud->getGlobalShift();
  // Decides both the type in the header and the bytes in the loop, and the two must agree: a
  // vertex takes 3 * 8 + 4 = 28 bytes with a shift, 3 * 4 + 4 = 16 without.
  const bool shifted = shift.x != 0.0 || shift.y != 0.0 || shift.z != 0.0;
  const unsigned n = cloud->size();
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const char* type = shifted ? "double" : "float";
    out << "ply\nformat binary_little_endian 1.0\ncomment written by qlx_svf\nelement vertex " << n << "\n"
        << "property " << type << " x\nproperty " << type << " y\nproperty " << type << " z\n"
        << "property float illuminance\n";
    if (mesh)
      out << "element face " << mesh->size() << "\nproperty list uchar int vertex_indices\n";
    out << "end_header\n";
    for (unsigned i = 0; i < n; ++i) {
      const CCVector3& p = *cloud->getPoint(i);
      if (shifted) {
        // The true coordinates: local minus the shift.
        const double xyz[3] = {p.x - shift.x, p.y - shift.y, p.z - shift.z};
        out.write(reinterpret_cast<const char*>(xyz), sizeof xyz);
      } else {
        out.write(reinterpret_cast<const char*>(&p.x), 3 * sizeof(float));
      }
      // A cloud without the field, or one with fewer values than points, still gets its full
      // column, with 0 where a value is missing.
      const float value = field && i < field->size() ? field->getValue(i) : 0.0f;
      out.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    if (mesh)
      for (unsigned t = 0; t < mesh->size(); ++t) {
        const VKCoreLib::VerticesIndexes* tri = mesh->getTriangleVertIndexes(t);
        const unsigned char three = 3;
        const std::int32_t idx[3] = {static_cast<std::int32_t>(tri->i1), static_cast<std::int32_t>(tri->i2),
                                     static_cast<std::int32_t>(tri->i3)};
        out.write(reinterpret_cast<const char*>(&three), 1);
        out.write(reinterpret_cast<const char*>(idx), sizeof idx);
      }
    // Buffered data may fail only when it is written out, so it is flushed before the state is
    // tested; the destructor would not report it.
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return QStringLiteral("Cannot write %1").arg(QString::fromStdString(target.string()));
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return QStringLiteral("Cannot write %1").arg(QString::fromStdString(target.string()));
  }
  m_written.push_back(target);
  return QString();
}

// The ambient-occlusion plug-in of the folder, checked by its identifier and
// interface; null with the reason when there is none.
vkPluginInterface* findPlugin(const QString& folder, std::string& error) {
  const QDir dir(folder);
  // Files are tried in name order and the first with the right identifier decides: if it does not
  // load, the search ends with that error and no later file is tried.
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
    QPluginLoader loader(dir.filePath(name));
    // Reading the metadata does not run the library, so other files in the folder are passed over
    // without being loaded.
    if (loader.metaData().value(QStringLiteral("IID")).toString() != QLatin1String(kPluginIid))
      continue;
    QObject* object = loader.instance();
    if (!object) {
      error = "cannot load the plug-in " + dir.filePath(name).toStdString() + ": " + loader.errorString().toStdString();
      return nullptr;
    }
    // The loader goes out of scope here, but QPluginLoader leaves the library loaded unless
    // unload() is called, so the pointer stays valid.
    if (auto* plugin = qobject_cast<vkPluginInterface*>(object))
      return plugin;
    error = "the plug-in " + dir.filePath(name).toStdString() + " does not offer the plug-in interface";
    return nullptr;
  }
  error = "no ambient-occlusion plug-in (" + std::string(kPluginIid) + ") in " + folder.toStdString();
  return nullptr;
}

}  // namespace

const std::string& svfUsage() {
  static const std::string usage =
      "usage: qlx_svf [--out <folder>] [--no-save] [--plugins <folder>] <file>... -SVF [-N_RAYS n] [-180]\n"
      "               [-RESOLUTION n] [-IS_CLOSED]\n"
      "  <file>         a cloud (.las, .ply) or a mesh (.ply with faces), named by its base name\n"
      "  --out          folder of the results <base name>_SVF.ply (default: the current folder)\n"
      "  --no-save      compute only, write nothing\n"
      "  --plugins      folder of the plug-in (default: <program folder>/plugins)\n"
      "  -N_RAYS n      light directions (default 256)\n"
      "  -180           only the lower half of the directions\n"
      "  -RESOLUTION n  image width and height in pixels (default 1024)\n"
      "  -IS_CLOSED     meshes are closed (one rendering per direction)\n";
  return usage;
}

// For --out res a.las -SVF -180 the result is outFolder res, files {a.las} and commands {-SVF,
// -180}.
int parseSvfArguments(const std::vector<std::string>& args, SvfOptions& options, std::ostream& err) {
  const std::string program = "qlx_svf";
  if (args.empty())
    return ql::driver::usageError(err, program, "no arguments", svfUsage());
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out" || a == "--plugins") {
      if (i + 1 >= args.size())
        return ql::driver::usageError(err, program, a + " needs a folder", svfUsage());
      (a == "--out" ? options.outFolder : options.pluginFolder) = args[++i];
    } else if (a == "--no-save") {
      options.save = false;
    } else if (a.size() > 1 && a[0] == '-') {
      // The first dash word that is not an option of the program starts the command part, and
      // everything after it goes there unread, even --no-save. A misspelt option after the files
      // also ends up here and is refused later by runSvf as an unknown command. A lone dash counts
      // as a file name.
      break;
    } else {
      options.files.emplace_back(a);
    }
  }
  if (options.files.empty())
    return ql::driver::usageError(err, program, "no input file", svfUsage());
  if (i >= args.size())
    return ql::driver::usageError(err, program, "no command (-SVF ...)", svfUsage());
  options.commands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return 0;
}

int runSvf(const SvfOptions& options, std::ostream& out, std::ostream& err) {
  const std::string program = "qlx_svf";
  const std::filesystem::path& outFolder = options.outFolder;
  const std::filesystem::path pluginFolder =
      options.pluginFolder.empty() ? ql::driver::programFolder() / "plugins" : options.pluginFolder;
  const bool save = options.save;
  // The folder is made before the files are loaded, so a bad path is reported early; with
  // --no-save it is neither needed nor made.
  if (save && !std::filesystem::is_directory(outFolder)) {
    std::error_code ec;
    std::filesystem::create_directories(outFolder, ec);
    if (ec) {
      err << program << ": cannot make the folder " << outFolder.string() << ": " << ec.message() << "\n";
      return 1;
    }
  }

  SvfCommandLine cli(out, err);
  cli.setAutoSave(save);
  cli.setOutFolder(outFolder);
  for (const std::string& a : options.commands)
    cli.arguments().append(QString::fromStdString(a));
  for (const auto& file : options.files) {
    std::string error;
    if (!cli.load(file, error)) {
      err << program << ": " << error << "\n";
      return 1;
    }
  }
  std::string error;
  vkPluginInterface* plugin = findPlugin(QString::fromStdString(pluginFolder.string()), error);
  if (!plugin) {
    err << program << ": " << error << "\n";
    return 1;
  }
  plugin->registerCommandLine(&cli);

  while (!cli.arguments().isEmpty()) {
    const QString token = cli.arguments().takeFirst();
    const auto command = cli.commandOf(token);
    if (!command)
      return ql::driver::usageError(err, program, "unknown command " + token.toStdString(), svfUsage());
    if (!command->process(cli))
      return 1;
  }

  auto report = [&out](const QString& base, const vkPointCloud* cloud) {
    const vkScalarField* field = cloud ? cloud->getScalarField(cloud->getScalarFieldIndexByName(kFieldName)) : nullptr;
    if (!field || field->size() == 0) {
      out << base.toStdString() << ": " << (cloud ? cloud->size() : 0) << " points, no illuminance\n";
      return;
    }
    double sum = 0.0;
    // The first value starts both limits, which is why an empty field has to be turned away above.
    float lo = field->values()[0], hi = lo;
    for (float v : field->values()) {
      sum += v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // The name is printed apart from this buffer, so a long one cannot cut off the figures.
    char line[160];
    std::snprintf(line, sizeof line, ": %zu points, illuminance min %.4f mean %.4f max %.4f", field->size(), lo,
                  sum / field->size(), hi);
    out << base.toStdString() << line << "\n";
  };
  for (const auto& c : cli.clouds())
    report(c.basename, c.pc);
  // A mesh carries its illuminance on its vertices, so the report reads its associated cloud.
  for (const auto& m : cli.meshes())
    report(m.basename, dynamic_cast<const vkPointCloud*>(m.mesh->getAssociatedCloud()));
  for (const auto& path : cli.written())
    out << "written " << path.string() << "\n";
  return 0;
}

}  // namespace ql::svf_cli
