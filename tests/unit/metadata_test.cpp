// SPDX-License-Identifier: MIT
// Merging the metadata records into the getAllMetadata answer, and reading
// the metadata file within bounds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vindle.h>

#include "case_texts.h"
#include "methods/methods.h"

namespace {

struct metadata_file {
	char path[32] = "/tmp/metadata-XXXXXX";

	explicit metadata_file(const std::string &text)
	{
		int fd = mkstemp(path);
		if (fd == -1 ||
		    write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
			abort();
		close(fd);
		setenv("VINDLE_METADATA_FILE", path, 1);
	}
	~metadata_file()
	{
		unlink(path);
		unsetenv("VINDLE_METADATA_FILE");
	}
};

// The merged data in compact form (members in order), or "fails".
std::string merged_data(const std::string &metadata)
{
	metadata_file file(metadata);
	request_ctx ctx{};
	char *message = nullptr;
	int32_t code = 0;
	json_ptr response{get_all_metadata(&ctx, &message, &code)};

	if (!response) {
		std::string failure = "fails";
		if (code != ERR_INTERNAL || !message ||
		    case_error_message(METADATA_FAILED_CASE) != message)
			failure += " with the wrong error";
		g_free(message);
		return failure;
	}
	if (message || code)
		return "touched the error places on success";
	gchar_ptr text{json_dumps(json_object_get(response.get(), "data"), JSON_COMPACT)};
	return text.get();
}

TEST(GetAllMetadata, MergesRecordsInOrderWithLaterValuesKeepingFirstPlace)
{
	struct {
		const char *metadata;
		const char *data;
	} cases[] = {
	    {"[]", "{}"},
	    {" [ {} , {} ] \n", "{}"},
	    {R"([{"a":1,"b":2},{"c":3}])", R"({"a":1,"b":2,"c":3})"},
	    {R"([{"a":1,"b":2},{"a":9}])", R"({"a":9,"b":2})"},
	    {R"([{"n":{"x":1,"y":2}},{"n":{"z":3}}])", R"({"n":{"z":3}})"},
	    {R"([{"a":1,"a":2}])", R"({"a":2})"},
	    {R"([{"s":"é/\u00e9","v":[null,true,1.5]}])", R"({"s":"é/é","v":[null,true,1.5]})"},
	    // A real too small for a double reads as zero; one too large fails.
	    {R"([{"tiny":1e-400}])", R"({"tiny":0.0})"},
	    {R"([{"huge":1e400}])", "fails"},
	    {R"([{"a":1},2])", "fails"},
	    {R"([{"a":1},[1]])", "fails"},
	    {R"([null])", "fails"},
	    {R"({"a":1})", "fails"},
	    {R"("text")", "fails"},
	    {"", "fails"},
	    {"[] x", "fails"},
	    {"[{\"a\":\"\xff\"}]", "fails"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(merged_data(c.metadata), c.data) << c.metadata;
}

TEST(GetAllMetadata, AnswersInMemberOrderWithTheCallersContext)
{
	metadata_file file(R"([{"k":"v"}])");
	json_ptr request{json_pack("{s:s}", "context", "ctx")};
	request_ctx ctx{request.get(), "ctx", get_all_metadata};
	char *message = nullptr;
	int32_t code = 0;
	json_ptr response{get_all_metadata(&ctx, &message, &code)};

	ASSERT_TRUE(response);
	gchar_ptr text{json_dumps(response.get(), JSON_COMPACT)};
	EXPECT_STREQ(text.get(),
	    R"({"apiVersion":"0.1","method":"getAllMetadata","data":{"k":"v"},"context":"ctx"})");
}

TEST(GetAllMetadata, TheSampleMetadataMerges)
{
	setenv("VINDLE_METADATA_FILE", SAMPLE_METADATA, 1);
	request_ctx ctx{};
	char *message = nullptr;
	int32_t code = 0;
	json_ptr response{get_all_metadata(&ctx, &message, &code)};
	unsetenv("VINDLE_METADATA_FILE");

	ASSERT_TRUE(response);
	EXPECT_GT(json_object_size(json_object_get(response.get(), "data")), 5u);
}

std::string read_whole(const char *path)
{
	int fd = open(path, O_RDONLY);
	std::string whole;
	char buffer[65536];
	ssize_t n;
	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		whole.append(buffer, n);
	close(fd);
	return whole;
}

// The metadata text exactly as libvindle gives it for path, or "(none)".
std::string vindle_text(const std::string &path)
{
	setenv("VINDLE_METADATA_FILE", path.c_str(), 1);
	gchar_ptr text{vindle_get_metadata()};
	unsetenv("VINDLE_METADATA_FILE");
	return text ? text.get() : "(none)";
}

TEST(VindleGetMetadata, ReadsAFileThatReportsNoSizeToItsEnd)
{
	struct stat info;
	ASSERT_EQ(stat("/proc/self/limits", &info), 0);
	ASSERT_EQ(info.st_size, 0) << "a file in /proc reports no size";
	const std::string whole = read_whole("/proc/self/limits");

	ASSERT_GT(whole.size(), 512u);
	EXPECT_EQ(vindle_text("/proc/self/limits"), whole);
}

// A file in /proc that reports no size yet holds more than the bound: the
// smaps of a child with many mappings.  It gives none.
TEST(VindleGetMetadata, GivesNoneForAFileOfNoReportedSizeThatHoldsMoreThanTheBound)
{
	enum { GIVES_NONE, GIVES_TEXT, TOO_SMALL };
	const pid_t pid = fork();
	if (pid == 0) {
		// Each mapping takes some 700 bytes of smaps; alternate rights keep
		// neighbours apart.
		const long mappings = std::min(VINDLE_METADATA_MAX_BYTES / 500 + 1000, 60000);
		for (long i = 0; i < mappings; i++)
			if (mmap(nullptr, 4096, i % 2 ? PROT_READ : PROT_NONE,
			        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
				_exit(TOO_SMALL);
		struct stat info;
		if (stat("/proc/self/smaps", &info) != 0 || info.st_size != 0 ||
		    read_whole("/proc/self/smaps").size() <= VINDLE_METADATA_MAX_BYTES)
			_exit(TOO_SMALL);
		_exit(vindle_text("/proc/self/smaps") == "(none)" ? GIVES_NONE : GIVES_TEXT);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status));
	if (WEXITSTATUS(status) == TOO_SMALL)
		GTEST_SKIP() << "no /proc file larger than the bound could be made";
	EXPECT_EQ(WEXITSTATUS(status), GIVES_NONE);
}

TEST(VindleGetMetadata, GivesNoneForAnythingButARegularFileWithinTheBound)
{
	char folder[] = "/tmp/vindle-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	const std::string fifo = std::string(folder) + "/fifo";
	const std::string largest = std::string(folder) + "/largest";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string spaces(VINDLE_METADATA_MAX_BYTES, ' ');
	int fd = open(largest.c_str(), O_CREAT | O_WRONLY, 0600);
	ASSERT_EQ(write(fd, spaces.data(), spaces.size()), ssize_t(spaces.size()));

	// Opening a FIFO without a writer for reading would wait for one.
	EXPECT_EQ(vindle_text(fifo), "(none)");
	EXPECT_EQ(vindle_text("/dev/zero"), "(none)");
	EXPECT_EQ(vindle_text(folder), "(none)");
	EXPECT_EQ(vindle_text(std::string(folder) + "/missing"), "(none)");
	EXPECT_TRUE(vindle_text(largest) == spaces) << "the largest file the build reads";
	ASSERT_EQ(write(fd, " ", 1), 1);
	EXPECT_EQ(vindle_text(largest), "(none)") << "one byte more";

	close(fd);
	unlink(largest.c_str());
	unlink(fifo.c_str());
	rmdir(folder);
}

} // namespace
