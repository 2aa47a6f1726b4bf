/*
 * Builds the plug-in from its info.json resource and creates its filters on request.
 */
#include "qEyeDome.h"

#include "vkEDLFilter.h"

qEyeDome::qEyeDome(QObject* parent)
    : QObject(parent), vkGLPluginInterface(QStringLiteral(":/VK/plugin/qEyeDome/info.json")) {}

vkGlFilter* qEyeDome::createFilter() { return new vkEDLFilter; }
