#pragma once
// Both builds of the utility library export the same classes; on this platform
// exporting means default symbol visibility.
#define KT_UTILITY_EXPORT __attribute__((visibility("default")))
