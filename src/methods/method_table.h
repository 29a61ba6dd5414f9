// SPDX-License-Identifier: MIT
// The methods the program serves, in the order a request's method is tested.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "main/request.h"

enum class api_version_rule {
	must_be_absent,  // the method speaks no particular version
	must_be_current, // the request names API_VERSION
};

struct method_entry {
	std::string_view name;
	api_version_rule rule;
	method_handler *handler;
};

// The entry whose name is method exactly, or nullptr.
const method_entry *find_method(const char *method);
