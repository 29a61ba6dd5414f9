// SPDX-License-Identifier: MIT
#include "main/method_table.h"

#include "methods/methods.h"

namespace {

constexpr method_entry METHOD_TABLE[] = {
    // Answers which API versions the program serves.
    {"getSupportedVersions", api_version_rule::must_be_absent, get_supported_versions},
    // Answers the device's metadata records merged into one object.
    {"getAllMetadata", api_version_rule::must_be_current, get_all_metadata},
};
static_assert(std::size(METHOD_TABLE) == 2, "every method has one entry");

} // namespace

const method_entry *find_method(const char *method)
{
	for (const method_entry &entry : METHOD_TABLE)
		if (entry.name == method)
			return &entry;
	return nullptr;
}
