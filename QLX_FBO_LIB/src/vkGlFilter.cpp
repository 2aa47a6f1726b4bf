/*
 * Keeps a filter's description and validity flag; copying or assigning a filter carries both over.
 */
#include "QLX_FBO_LIB/vkGlFilter.h"

vkGlFilter::vkGlFilter(const QString& description) : m_description(description) {}

vkGlFilter::vkGlFilter(const vkGlFilter& other) = default;

vkGlFilter& vkGlFilter::operator=(const vkGlFilter& other) = default;

vkGlFilter::~vkGlFilter() = default;

QString vkGlFilter::getDescription() const { return m_description; }
