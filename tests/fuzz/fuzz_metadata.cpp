// SPDX-License-Identifier: MIT
// Fuzz target over the metadata text: an input becomes the file that
// VINDLE_METADATA_FILE names, read by one getAllMetadata request.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "case_folder.h"
#include "fuzz_serve.h"

namespace {

// The request is a case's, so that it names the program's API version and a
// context the answer must carry.
constexpr char REQUEST_CASE[] = "metadata-context";
std::string body;
char metadata_path[] = "/tmp/fuzz-metadata-XXXXXX";
int metadata_fd = -1;

void remove_metadata()
{
	unlink(metadata_path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_serve_init();
	if (!case_file(std::string(CASES_DIR) + "/" + REQUEST_CASE + "/body", false, &body))
		abort();
	metadata_fd = mkstemp(metadata_path);
	if (metadata_fd == -1)
		abort();
	atexit(remove_metadata);
	setenv("VINDLE_METADATA_FILE", metadata_path, 1);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (ftruncate(metadata_fd, 0) != 0 || pwrite(metadata_fd, data, size, 0) != ssize_t(size))
		abort();
	const std::string length = std::to_string(body.size());
	check_answer(serve_once("POST", "application/json", length.c_str(), body), body);
	return 0;
}
