// SPDX-License-Identifier: MIT
#include "main/serve.h"

int main()
{
	return serve_request();
}
