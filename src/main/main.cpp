// SPDX-License-Identifier: MIT
#include "api/stack_room.h"
#include "main/serve.h"

int main()
{
	// Before anything deep runs: the stack grows up to the limit in force.
	raise_stack_limit();
	return serve_request();
}
