// SPDX-License-Identifier: MIT
/*
 * One function more for the floor over the platform libraries to import,
 * named by IMPORT_<name>: the loader binds it at start-up, as it binds every
 * import of the program, and the run never calls it.  Against the same floor
 * built with IMPORT_none, which runs the same code and imports nothing more,
 * the difference is what one import costs.
 */
#include <string.h>
#include <sys/auxv.h>
#include <sys/resource.h>

#include <jansson.h>

volatile int bench_never_true;
char bench_copy[16];
// Where to, of no size known here: a plain memcpy, as the program's.
char *volatile bench_copy_to = bench_copy;

__attribute__((constructor)) static void bench_one_import(void)
{
	struct rlimit limit = {0, 0};

	if (!bench_never_true)
		return;
#if defined(IMPORT_getauxval)
	(void)getauxval(AT_PAGESZ);
#elif defined(IMPORT_getrlimit)
	(void)getrlimit(RLIMIT_STACK, &limit);
#elif defined(IMPORT_setrlimit)
	(void)setrlimit(RLIMIT_STACK, &limit);
#elif defined(IMPORT_json_dump_callback)
	(void)json_dump_callback(NULL, NULL, NULL, 0);
#elif defined(IMPORT_memcpy)
	// Of a size not known here, so that it stays a call.
	memcpy(bench_copy_to, &limit, (size_t)bench_never_true);
#endif
	(void)limit;
}
