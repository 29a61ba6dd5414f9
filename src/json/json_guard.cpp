// SPDX-License-Identifier: MIT
#include "json/json_guard.h"

#include <cstdlib>

#include <jansson.h>

namespace {

json_allocator backend = {malloc, free};
json_fatal_action fatal_action;
int fatal_scopes;

} // namespace

void *json_guard_allocate(size_t size)
{
	void *memory = backend.allocate(size);

	// With no action installed, even a failure inside a scope returns null.
	if (!memory && fatal_scopes > 0 && fatal_action)
		fatal_action();
	return memory;
}

void json_guard_release(void *memory)
{
	backend.release(memory);
}

void json_guard_install(json_fatal_action on_fatal)
{
	fatal_action = on_fatal;
	json_set_alloc_funcs(json_guard_allocate, json_guard_release);
}

void json_guard_use_backend(json_allocator given)
{
	// Later releases use this pair even for older blocks, so switch while none is outstanding.
	backend = given;
}

fatal_allocation_scope::fatal_allocation_scope()
{
	// Counted, so leaving a nested scope keeps the outer one in force.
	++fatal_scopes;
}

fatal_allocation_scope::~fatal_allocation_scope()
{
	--fatal_scopes;
}
