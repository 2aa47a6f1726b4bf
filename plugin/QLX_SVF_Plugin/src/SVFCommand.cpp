/*
 * Runs the SVF command: it reads its options from the shared argument list, generates the rays,
 * passes all loaded clouds and meshes to Process as one batch, and then renames and, in auto-save
 * mode, exports them. Each stage starts only when the one before it has succeeded, and errors are
 * returned through cmd.error.
 */
#include "SVFCommand.h"

#include "SVFRays.h"
#include "vkProgressDialog.h"

#include <QRegularExpression>

#include <new>

namespace {

// The command's defaults; the menu action uses the same.
constexpr unsigned kDefaultRays = 256;
constexpr unsigned kDefaultResolution = 1024;

// An unsigned decimal number that fits 32 bits.
bool readUnsigned(const QString& text, unsigned& value) {
  // toUInt alone would also take a plus sign or surrounding spaces, so the text is checked for
  // digits first.
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  if (!digits.match(text).hasMatch())
    return false;
  bool ok = false;
  // Overflow clears ok: 4294967295 is read, 4294967296 is refused.
  value = text.toUInt(&ok, 10);
  return ok;
}

}  // namespace

SVFCommand::SVFCommand() : Command(QStringLiteral("SVF"), QStringLiteral("SVF")) {}

bool SVFCommand::process(vkCommandLineInterface& cmd) {
  cmd.print(QStringLiteral("[SVF]"));
  if (cmd.clouds().empty() && cmd.meshes().empty())
    return cmd.error(QStringLiteral("No entity is loaded."));

  unsigned rayCount = kDefaultRays;
  unsigned resolution = kDefaultResolution;
  bool wholeSphere = true;
  bool closedMesh = false;
  // A reference, so each pop_front consumes the option from the host's own list.
  QStringList& args = cmd.arguments();
  // Options may come in any order, and a repeated one overrides the earlier value. From N_RAYS,
  // 64, 180, FOO the loop takes 64 rays, clears wholeSphere and stops at FOO, which stays in the
  // list.
  while (!args.isEmpty()) {
    const QString option = args.front();
    if (vkCommandLineInterface::IsCommand(option, QStringLiteral("IS_CLOSED"))) {
      closedMesh = true;
      args.pop_front();
    } else if (vkCommandLineInterface::IsCommand(option, QStringLiteral("180"))) {
      wholeSphere = false;
      args.pop_front();
    } else if (vkCommandLineInterface::IsCommand(option, QStringLiteral("N_RAYS")) ||
               vkCommandLineInterface::IsCommand(option, QStringLiteral("RESOLUTION"))) {
      const bool rays = vkCommandLineInterface::IsCommand(option, QStringLiteral("N_RAYS"));
      args.pop_front();
      unsigned value = 0;
      // Zero passes this test; for the resolution, SVFContext::init refuses it later.
      if (args.isEmpty() || !readUnsigned(args.front(), value))
        return cmd.error(QStringLiteral("Invalid parameter: value after \"-%1\"")
                             .arg(rays ? QStringLiteral("N_RAYS") : QStringLiteral("RESOLUTION")));
      args.pop_front();
      (rays ? rayCount : resolution) = value;
    } else {
      break;
    }
  }

  std::vector<CCVector3> rays;
  if (!generateRays(rayCount, rays, wholeSphere))
    return cmd.error(QStringLiteral("Failed to generate the set of rays"));

  vkProgressDialog dialog(true, nullptr);
  // One dialog serves the whole batch, so it is closed explicitly once Process returns.
  dialog.setAutoClose(false);

  vkHObject::Container entities;
  try {
    // Reserving the full count up front means the push_back calls below do not reallocate.
    entities.reserve(cmd.clouds().size() + cmd.meshes().size());
  } catch (const std::bad_alloc&) {
    return cmd.error(QStringLiteral("Not enough memory"));
  }
  for (const auto& cloud : cmd.clouds())
    entities.push_back(cloud.getEntity());
  for (const auto& mesh : cmd.meshes())
    entities.push_back(mesh.getEntity());

  const bool done = Process(entities, rays, closedMesh, resolution, &dialog, nullptr);
  dialog.close();
  // A failed batch stops here, before any entity is renamed or exported, even if some were already
  // computed.
  if (!done)
    return cmd.error(QStringLiteral("Process failed"));

  const QString suffix = QStringLiteral("_SVF");
  for (auto& cloud : cmd.clouds()) {
    // The name changes before the export so that exportEntity sees it: "roof" becomes "roof_SVF".
    // If an export fails, the entries handled so far keep the suffix.
    cloud.basename += suffix;
    if (cmd.autoSaveMode()) {
      const QString error = cmd.exportEntity(cloud);
      if (!error.isEmpty())
        return cmd.error(error);
    }
  }
  for (auto& mesh : cmd.meshes()) {
    mesh.basename += suffix;
    if (cmd.autoSaveMode()) {
      const QString error = cmd.exportEntity(mesh);
      if (!error.isEmpty())
        return cmd.error(error);
    }
  }
  return true;
}
