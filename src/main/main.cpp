#include "serve.h"

int main()
{
	return serve_request();
}
