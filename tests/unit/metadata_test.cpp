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

// Whether the case answers with the metadata handler's 1100.
bool answers_metadata_failure(const case_folder &folder)
{
	const json_ptr document = serialised_document(folder.expected);
	const json_t *error = json_object_get(document.get(), "error");
	const char *message = json_string_value(json_object_get(error, "message"));
	return message && message == case_error_message(METADATA_FAILED_CASE);
}

// What the case folder answers for its own metadata.json, as merged_data
// gives it; empty for a case whose answer is not the metadata handler's over
// that file (another method, a refusal, another file).
std::string case_merged_data(const case_folder &folder)
{
	const std::string file = folder.dir + "/metadata.json";
	if (access(file.c_str(), F_OK) != 0 ||
	    g_strcmp0(case_variable(folder, "VINDLE_METADATA_FILE"), file.c_str()) != 0)
		return "";
	if (answers_metadata_failure(folder))
		return "fails";
	const json_ptr document = serialised_document(folder.expected);
	if (json_object_get(document.get(), "error") ||
	    g_strcmp0(json_string_value(json_object_get(document.get(), "method")),
	        "getAllMetadata") != 0)
		return "";
	gchar_ptr text{json_dumps(json_object_get(document.get(), "data"), JSON_COMPACT)};
	return text ? text.get() : "";
}

// Every case folder that asks for its own metadata: the handler merges the
// file into the data the case answers with, or fails where the case answers
// with the handler's 1100.
TEST(GetAllMetadata, MergesEachCasesMetadataAsTheCaseAnswers)
{
	bool merged_one = false;
	bool failed_one = false;
	for (const std::string &name : case_names("unit", true)) {
		case_folder folder;
		ASSERT_TRUE(case_load_unstarted(name, &folder)) << name;
		const std::string data = case_merged_data(folder);
		if (data.empty())
			continue;
		std::string metadata;
		ASSERT_TRUE(case_file(folder.dir + "/metadata.json", false, &metadata));
		EXPECT_EQ(merged_data(metadata), data) << folder.dir;
		(data == "fails" ? failed_one : merged_one) = true;
	}
	EXPECT_TRUE(merged_one && failed_one) << "no case asked for its metadata both ways";
}

// Merges that no case folder holds.
TEST(GetAllMetadata, MergesRecordsInOrderWithLaterValuesKeepingFirstPlace)
{
	struct {
		const char *metadata;
		const char *data;
	} cases[] = {
	    {" [ {} , {} ] \n", "{}"},
	    {R"([{"a":1,"a":2}])", R"({"a":2})"},
	    // A real too small for a double reads as zero; one too large fails.
	    {R"([{"tiny":1e-400}])", R"({"tiny":0.0})"},
	    {R"([{"huge":1e400}])", "fails"},
	    {"[] x", "fails"},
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
	EXPECT_EQ(text.get(),
	    R"({"apiVersion":")" + api_version() +
	        R"(","method":"getAllMetadata","data":{"k":"v"},"context":"ctx"})");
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

// Whether the case's answer rests on which files libvindle reads.
bool rests_on_what_vindle_reads(const case_folder &folder)
{
	return case_stands_in(folder, "vindle-regular-file-only") ||
	    case_stands_in(folder, "vindle-max-bytes") ||
	    case_stands_in(folder, "vindle-cannot-read");
}

// The case folders whose answer rests on which files libvindle reads: for
// each, the file its start lines make or its environment names, which
// libvindle gives none of where the case answers with the handler's 1100,
// and gives whole where it answers with data.
TEST(VindleGetMetadata, GivesNoneForAnythingButARegularFileWithinTheBound)
{
	bool none_one = false;
	bool whole_one = false;
	for (const std::string &name : case_names("unit", false)) {
		char scratch[] = "/tmp/vindle-XXXXXX";
		case_folder folder;
		ASSERT_TRUE(mkdtemp(scratch) && case_load(name, scratch, &folder)) << name;
		const char *path = case_variable(folder, "VINDLE_METADATA_FILE");
		std::string output;
		// The case's start lines make its generated files in the scratch
		// folder.
		const bool prepared = case_prepare(folder, scratch, VINDLE_METADATA_MAX_BYTES);
		struct stat info;
		const bool fails = answers_metadata_failure(folder);
		// A file whose rights keep the program out but not this process
		// (root) tells nothing here.
		const bool readable_here = fails && stat(path ? path : "", &info) == 0 &&
		    S_ISREG(info.st_mode) && info.st_size <= VINDLE_METADATA_MAX_BYTES &&
		    access(path, R_OK) == 0;
		if (path && rests_on_what_vindle_reads(folder) && !readable_here) {
			SCOPED_TRACE(folder.dir);
			std::string whole;
			EXPECT_TRUE(prepared);
			if (fails)
				EXPECT_EQ(vindle_text(path), "(none)");
			else
				EXPECT_TRUE(
				    case_file(path, false, &whole) && vindle_text(path) == whole)
				    << "not the file whole";
			(fails ? none_one : whole_one) = true;
		}
		case_command_output({"rm", "-rf", scratch}, &output);
	}
	EXPECT_TRUE(none_one && whole_one) << "no case judged both ways";
}

} // namespace
