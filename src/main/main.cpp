// SPDX-License-Identifier: MIT
#include "main/serve.h"
#include "json/stack_room.h"

int main()
{
	// Before anything deep runs: the stack grows up to the limit in force.
	raise_stack_limit();
	return serve_request();
}
