// SPDX-License-Identifier: MIT
#include "methods/method_table.h"

#include "methods/methods.h"

namespace {

constexpr method_entry METHOD_TABLE[] = {
    // Answers which API versions the program serves.
    {"getSupportedVersions", api_version_rule::must_be_absent, get_supported_versions},
    // Answers the device's metadata records merged into one object.
    {"getAllMetadata", api_version_rule::must_be_current, get_all_metadata},
};

// The first entry of a name answers for it: a second would never be reached.
template <std::size_t N> constexpr bool names_unique(const method_entry (&table)[N])
{
	for (std::size_t i = 0; i < N; i++)
		for (std::size_t j = i + 1; j < N; j++)
			if (table[i].name == table[j].name)
				return false;
	return true;
}
static_assert(names_unique(METHOD_TABLE), "each method is named once");

} // namespace

const method_entry *find_method(const char *method)
{
	for (const method_entry &entry : METHOD_TABLE)
		if (entry.name == method)
			return &entry;
	return nullptr;
}
