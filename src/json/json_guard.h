// SPDX-License-Identifier: MIT
// The allocator the program gives Jansson.
//
// Jansson's parser and serialiser do not check every allocation they make:
// after one fails they can return a text with characters missing or crash,
// and nothing afterwards can tell.  So the program calls them only through
// json_guarded, and an allocation that fails inside such a call ends the run
// at once through the action given to json_guard_install, before anything
// has been written.  Elsewhere a failure is returned to Jansson, whose
// builders and unpacker report it, and the program answers with the error
// document that says so.
#pragma once

#include <cstddef>

// What ends the run when an allocation fails inside json_guarded.  It must
// not return.
using json_fatal_action = void (*)();

// Installs the guarded allocator in Jansson with the action for a fatal
// failure.
void json_guard_install(json_fatal_action on_fatal);

// The guarded allocator itself, which the program also takes what it
// allocates for Jansson's serialiser from (the answer's text): inside
// json_guarded a failure is fatal there too.
void *json_guard_allocate(size_t size);
void json_guard_release(void *memory);

struct json_allocator {
	void *(*allocate)(size_t size);
	void (*release)(void *memory);
};

// The allocator beneath the guard: malloc and free unless a test gives its
// own.
void json_guard_use_backend(json_allocator backend);

// Marks a guarded call while it lasts; only json_guarded makes one.
struct fatal_allocation_scope {
	fatal_allocation_scope();
	~fatal_allocation_scope();
	fatal_allocation_scope(const fatal_allocation_scope &) = delete;
	fatal_allocation_scope &operator=(const fatal_allocation_scope &) = delete;
};

// Calls function(args...), a Jansson parser or serialiser, with every
// failed allocation fatal: json_guarded(json_loads, text, 0, &error).
template <typename Result, typename... Params, typename... Args>
Result json_guarded(Result (*function)(Params...), Args... args)
{
	const fatal_allocation_scope scope;
	return function(args...);
}
