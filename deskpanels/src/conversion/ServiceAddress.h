#pragma once
// The address of a coordinate service: the base address that the nodeprobe
// library of the program folder knows, the service's path appended, confirmed
// by a HEAD probe that completes within the bound.
#include <QtCore/QString>
#include <QtCore/QUrl>

enum ServiceProvider { SERVICE_COORDINATE_MODEL = 0,
                       SERVICE_COORDINATE_CONVERT = 1 };

// The candidate URL once its probe has finished with any outcome but
// cancellation (HTTP and connection errors count, so without a base address
// the result is the path alone); an empty URL when the probe did not finish
// within timeoutMs milliseconds. Any provider but SERVICE_COORDINATE_CONVERT
// takes the model-list path. serviceKind is handed to the library. Blocks the
// calling thread, which needs no event loop of its own, while a private one
// runs.
QUrl getCurrentSuitableServer(ServiceProvider provider, int serviceKind, int timeoutMs);

namespace service_address_detail {

// Folder in which the library is looked for: the program folder, or the
// folder set by the test seam below.
QString libraryFolder();
// Test seam: a folder to use instead of the program folder; an empty text
// restores the program folder.
void setLibraryFolderForTesting(const QString& folder);

}  // namespace service_address_detail
