// Merging the metadata records into the getAllMetadata answer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "api.h"
#include "methods.h"

namespace {

struct metadata_file {
	char path[32] = "/tmp/metadata-XXXXXX";

	explicit metadata_file(const std::string &text)
	{
		int fd = mkstemp(path);
		if (fd == -1 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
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
		if (code != ERR_INTERNAL || g_strcmp0(message, "Internal error getting metadata") != 0)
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

} // namespace
