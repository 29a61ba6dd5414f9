/*
 * Puts a replaceable allocator beneath Jansson; a null result while a scope lives sends the
 * fallback answer and exits the process.
 */
#include "json_guard.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "api.h"

namespace {

json_allocator backend = {malloc, free};
int fatal_scopes;
int exit_status = 1;

void *guarded_allocate(size_t size)
{
	void *memory = backend.allocate(size);

	if (!memory && fatal_scopes > 0) {
		send_response(nullptr);
		// _exit flushes no stdio buffers, so this must come first.
		fflush(stdout);
		_exit(exit_status);
	}
	return memory;
}

void guarded_release(void *memory)
{
	backend.release(memory);
}

} // namespace

void json_guard_install(json_allocator given)
{
	// A pair missing either function leaves the previous backend, not necessarily malloc and free.
	if (given.allocate && given.release)
		backend = given;
	json_set_alloc_funcs(guarded_allocate, guarded_release);
	// A run starts here; one before it in the same process may have left 0.
	exit_status = 1;
}

void json_guard_set_exit_status(int status)
{
	exit_status = status;
}

fatal_allocation_scope::fatal_allocation_scope()
{
	++fatal_scopes;
}

fatal_allocation_scope::~fatal_allocation_scope()
{
	--fatal_scopes;
}
