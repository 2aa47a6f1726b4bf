// The bodies of the host's default plug-in interface and of the default
// slots of the standard one. Every plug-in compiles its own copy of them.
#include "PluginDescription.h"
#include "vkDefaultPluginInterface.h"
#include "vkLog.h"
#include "vkMainAppInterface.h"
#include "vkObject.h"
#include "vkStdPluginInterface.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// The objects of an array member of the metadata; empty when the member is
// absent or not an array.
QJsonArray arrayOf(const QJsonDocument& metadata, const char* key) {
  // No check for a failed load is needed: a null document gives an empty object, and a missing key
  // gives an undefined value that is not an array.
  const QJsonValue value = metadata.object().value(QLatin1String(key));
  return value.isArray() ? value.toArray() : QJsonArray();
}

ContactList contactsOf(const QJsonDocument& metadata, const char* key) {
  ContactList contacts;
  for (const QJsonValue& entry : arrayOf(metadata, key)) {
    // An entry that is not an object converts to an empty one, so it still adds a contact with
    // empty fields and the list keeps the length of the array.
    const QJsonObject object = entry.toObject();
    contacts.append({object.value(QLatin1String("name")).toString(), object.value(QLatin1String("email")).toString()});
  }
  return contacts;
}

}  // namespace

// The description is allocated before anything can fail, so after each early return the accessors
// still find a valid, empty document.
vkDefaultPluginInterface::vkDefaultPluginInterface(const QString& resourcePath)
    : m_description(new PluginDescription) {
  // Only a null path is skipped silently. An empty but non-null string goes on to the open call,
  // fails there and is logged.
  if (resourcePath.isNull())
    return;
  QFile file(resourcePath);
  if (!file.open(QIODevice::ReadOnly)) {
    vkLog::LogMessage(QStringLiteral("Could not load plugin resources: %1").arg(resourcePath), vkLog::LOG_PLUGIN);
    return;
  }
  QJsonParseError parseError;
  // On a parse error fromJson returns a null document, so a broken file reads as empty rather than
  // as partly filled metadata.
  m_description->metadata = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError)
    vkLog::LogMessage(QStringLiteral("Could not parse plugin info: %1").arg(parseError.errorString()),
                      vkLog::LOG_PLUGIN);
}

// The plug-in owns the description created in its constructor.
vkDefaultPluginInterface::~vkDefaultPluginInterface() { delete m_description; }

bool vkDefaultPluginInterface::isCore() const {
  // Only a JSON boolean counts; a missing member or a string such as "true" gives false.
  return m_description->metadata.object().value(QLatin1String("core")).toBool(false);
}

QString vkDefaultPluginInterface::displayName() const {
  return m_description->metadata.object().value(QLatin1String("name")).toString();
}

QString vkDefaultPluginInterface::descriptionText() const {
  return m_description->metadata.object().value(QLatin1String("description")).toString();
}

QIcon vkDefaultPluginInterface::iconOf() const {
  // The metadata holds a path, not image data, and a new QIcon is built from it on each call.
  const QString path = m_description->metadata.object().value(QLatin1String("icon")).toString();
  return path.isEmpty() ? QIcon() : QIcon(path);
}

ReferenceList vkDefaultPluginInterface::referenceList() const {
  ReferenceList references;
  for (const QJsonValue& entry : arrayOf(m_description->metadata, "references")) {
    const QJsonObject object = entry.toObject();
    references.append({object.value(QLatin1String("text")).toString(), object.value(QLatin1String("url")).toString()});
  }
  return references;
}

ContactList vkDefaultPluginInterface::authorList() const { return contactsOf(m_description->metadata, "authors"); }

ContactList vkDefaultPluginInterface::maintainerList() const {
  return contactsOf(m_description->metadata, "maintainers");
}

bool vkDefaultPluginInterface::startPlugin() { return true; }

void vkDefaultPluginInterface::stopPlugin() {}

vkExternalFactory* vkDefaultPluginInterface::objectsFactory() { return nullptr; }

void vkDefaultPluginInterface::registerCommandLine(vkCommandLineInterface* /*cmd*/) {}

void vkDefaultPluginInterface::setInterfaceId(const QString& id) { m_description->interfaceId = id; }

// The reference points into the description, so it is valid only while the plug-in lives, and a
// later setInterfaceId changes what it shows.
const QString& vkDefaultPluginInterface::interfaceId() const { return m_description->interfaceId; }

// The generator is set on vkObject, not on this plug-in. Passing null clears the host pointer but
// leaves a generator installed earlier in place.
void vkStdPluginInterface::setHostInterface(vkMainAppInterface* app) {
  m_app = app;
  if (m_app)
    vkObject::SetUniqueIDGenerator(m_app->getUniqueIDGenerator());
}

vkMainAppInterface* vkStdPluginInterface::hostInterface() const { return m_app; }

// Without a host the message is dropped. The level is cast without a range check, so callers must
// pass a ConsoleMessageLevel value.
void vkStdPluginInterface::forwardMessage(const QString& text, int level) {
  if (m_app)
    m_app->dispToConsole(QString(text), static_cast<vkMainAppInterface::ConsoleMessageLevel>(level));
}
