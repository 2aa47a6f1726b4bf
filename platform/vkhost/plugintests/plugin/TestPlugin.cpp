/*
 * Implements a plug-in whose slots can be told apart when a test calls them by position. The
 * default interface bodies come first, since each plug-in compiles its own, and TestPlugin then
 * overrides the slots. Each override first records its name in one list, shared by the standard
 * and the filter interface because both belong to the same object. The setters for the identifier
 * and the host keep their argument, and the matching getters return it.
 */
#include "TestPlugin.h"

// The plug-in's own copy of the default interface's bodies: this plug-in
// answers every slot itself, so they only answer empty.
vkDefaultPluginInterface::vkDefaultPluginInterface(const QString&) : m_description(nullptr) {}
vkDefaultPluginInterface::~vkDefaultPluginInterface() = default;
bool vkDefaultPluginInterface::isCore() const { return false; }
QString vkDefaultPluginInterface::displayName() const { return QString(); }
QString vkDefaultPluginInterface::descriptionText() const { return QString(); }
QIcon vkDefaultPluginInterface::iconOf() const { return QIcon(); }
ReferenceList vkDefaultPluginInterface::referenceList() const { return {}; }
ContactList vkDefaultPluginInterface::authorList() const { return {}; }
ContactList vkDefaultPluginInterface::maintainerList() const { return {}; }
bool vkDefaultPluginInterface::startPlugin() { return true; }
void vkDefaultPluginInterface::stopPlugin() {}
vkExternalFactory* vkDefaultPluginInterface::objectsFactory() { return nullptr; }
void vkDefaultPluginInterface::registerCommandLine(vkCommandLineInterface*) {}
void vkDefaultPluginInterface::setInterfaceId(const QString&) {}
// Returns a reference, so the empty string has to outlive the call.
const QString& vkDefaultPluginInterface::interfaceId() const {
  static const QString none;
  return none;
}
void vkStdPluginInterface::setHostInterface(vkMainAppInterface* app) { m_app = app; }
vkMainAppInterface* vkStdPluginInterface::hostInterface() const { return m_app; }
void vkStdPluginInterface::forwardMessage(const QString&, int) {}

TestPlugin::TestPlugin(QObject* parent) : QObject(parent) {}

// 101 is neither of the Kind values 1 and 2, so the answer can only come from this slot.
int TestPlugin::pluginKind() const {
  record("pluginKind");
  return 101;
}
bool TestPlugin::isCore() const {
  record("isCore");
  return true;
}
// The text carries the slot's position; a shifted table would answer with another number or crash
// on another signature.
QString TestPlugin::displayName() const {
  record("displayName");
  return QStringLiteral("slot 3");
}
QString TestPlugin::descriptionText() const {
  record("descriptionText");
  return QStringLiteral("slot 4");
}
QIcon TestPlugin::iconOf() const {
  record("iconOf");
  return QIcon();
}
// One entry with the slot number as its text and no URL; the contact lists below do the same with
// the name.
ReferenceList TestPlugin::referenceList() const {
  record("referenceList");
  return {{QStringLiteral("slot 6"), QString()}};
}
ContactList TestPlugin::authorList() const {
  record("authorList");
  return {{QStringLiteral("slot 7"), QString()}};
}
ContactList TestPlugin::maintainerList() const {
  record("maintainerList");
  return {{QStringLiteral("slot 8"), QString()}};
}
bool TestPlugin::startPlugin() {
  record("startPlugin");
  return true;
}
void TestPlugin::stopPlugin() { record("stopPlugin"); }
vkExternalFactory* TestPlugin::objectsFactory() {
  record("objectsFactory");
  return nullptr;
}
void TestPlugin::registerCommandLine(vkCommandLineInterface*) { record("registerCommandLine"); }
// Keeps the identifier for interfaceId(), which lets a test check slots 13 and 14 as a pair.
void TestPlugin::setInterfaceId(const QString& id) {
  record("setInterfaceId");
  m_id = id;
}
const QString& TestPlugin::interfaceId() const {
  record("interfaceId");
  return m_id;
}
// Only stores the pointer, which must stay valid for as long as forwardMessage() may use it.
void TestPlugin::setHostInterface(vkMainAppInterface* app) {
  record("setHostInterface");
  m_app = app;
}
vkMainAppInterface* TestPlugin::hostInterface() const {
  record("hostInterface");
  return m_app;
}
QList<QAction*> TestPlugin::actionList() {
  record("actionList");
  return {};
}
void TestPlugin::selectionChanged(const vkHObject::Container&) { record("selectionChanged"); }
// Recorded before the host is tested, so the call shows up even without one. The level arrives as
// an int and is cast to the host's enum unchanged.
void TestPlugin::forwardMessage(const QString& text, int level) {
  record("forwardMessage");
  if (m_app)
    m_app->dispToConsole(text, static_cast<vkMainAppInterface::ConsoleMessageLevel>(level));
}
// Null is enough here, as the recorded name already shows that the slot was reached.
vkGlFilter* TestPlugin::createFilter() {
  record("createFilter");
  return nullptr;
}
