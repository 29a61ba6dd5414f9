// The allocator the program gives Jansson.
//
// Jansson's parser and serialiser do not check every allocation they make:
// after one fails they can return a text with characters missing or crash,
// and nothing afterwards can tell.  So an allocation that fails while a
// fatal_allocation_scope is alive ends the run at once with the head and the
// fallback body, before anything else has been written.  Elsewhere a failure
// is returned to Jansson, whose builders report it, and the program answers
// with an error document.
#pragma once

#include <cstddef>

struct json_allocator {
	void *(*allocate)(size_t size);
	void (*release)(void *memory);
};

// Installs the guarded allocator in Jansson, on top of backend (malloc and
// free unless a test gives its own), and starts a run: the exit status of a
// guarded end is 1 again.
void json_guard_install(json_allocator backend = {nullptr, nullptr});

// The exit status of a run that a guarded allocation ends: 1 until a method
// handler has returned its document, 0 after.
void json_guard_set_exit_status(int status);

struct fatal_allocation_scope {
	fatal_allocation_scope();
	~fatal_allocation_scope();
	fatal_allocation_scope(const fatal_allocation_scope &) = delete;
	fatal_allocation_scope &operator=(const fatal_allocation_scope &) = delete;
};
