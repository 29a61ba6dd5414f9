// SPDX-License-Identifier: MIT
// docs/api.md's tables of error codes and log lines hold the catalogue's
// texts: every entry of catalogue/messages.h has its row, with its code and the
// message as a caller reads it (the arguments the program fixes filled in,
// the caller's own left as the conversion), and the tables hold no row the
// catalogue lacks.  An error text changed in messages.h alone, or in the
// reference alone, fails here.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/messages.h"
#include "cgi/content_length.h"
#include "json/owners.h"

namespace {

struct error_row {
	int32_t code;
	std::string name;
	std::string message;
	bool operator<(const error_row &other) const
	{
		return std::tie(code, name, message) <
		    std::tie(other.code, other.name, other.message);
	}
};

struct code_name {
	int32_t code;
	const char *name;
};

constexpr code_name CODE_NAMES[] = {
    {ERR_INTERNAL, "ERR_INTERNAL"},
    {ERR_UNSUPPORTED_API_VERSION, "ERR_UNSUPPORTED_API_VERSION"},
    {ERR_JSON_SYNTAX, "ERR_JSON_SYNTAX"},
    {ERR_UNSUPPORTED_METHOD, "ERR_UNSUPPORTED_METHOD"},
    {ERR_INVALID_PARAMETER, "ERR_INVALID_PARAMETER"},
    {ERR_PARAMETER_NOT_ALLOWED, "ERR_PARAMETER_NOT_ALLOWED"},
    {ERR_HTTP_REQUEST, "ERR_HTTP_REQUEST"},
};

std::string name_of(int32_t code)
{
	for (const code_name &entry : CODE_NAMES)
		if (entry.code == code)
			return entry.name;
	return "no name for " + std::to_string(code);
}

error_row row_of(int32_t code, const char *message)
{
	return {code, name_of(code), message};
}

// The message of a formatted entry as the reference gives it: the
// arguments the program fixes filled in, "%s" for each text the caller
// gives.
template <typename... Args>
error_row formatted_row(const api_format<Args...> &error, std::type_identity_t<Args>... args)
{
	int32_t code = 0;
	gchar_ptr message{format_error(error, &code, args...)};
	return row_of(code, message.get());
}

// Every error the program answers with, as the reference must list it.
std::set<error_row> catalogue_errors()
{
	return {
	    row_of(HTTP_METHOD.code, HTTP_METHOD.text),
	    row_of(HTTP_CONTENT_TYPE.code, HTTP_CONTENT_TYPE.text),
	    formatted_row(CONTENT_TOO_LARGE, "%s", MAX_CONTENT_LENGTH),
	    row_of(CAPTURE_FAILED.code, CAPTURE_FAILED.text),
	    row_of(JSON_SYNTAX.code, JSON_SYNTAX.format),
	    row_of(JSON_FORMAT.code, JSON_FORMAT.format),
	    formatted_row(UNSUPPORTED_METHOD, "%s"),
	    formatted_row(PARAMETER_NOT_ALLOWED, "apiVersion", "getSupportedVersions"),
	    formatted_row(MISSING_PARAMETER, "apiVersion", "getAllMetadata"),
	    formatted_row(UNSUPPORTED_API_VERSION, "apiVersion", "%s", API_VERSION),
	    formatted_row(METADATA_FAILED),
	    formatted_row(RESPONSE_FAILED, "%s"),
	    row_of(ERR_INTERNAL, MSG_FALLBACK),
	};
}

// The log lines getAllMetadata writes.
std::set<std::string> catalogue_log_lines()
{
	return {LOG_METADATA_NOT_JSON.format, LOG_METADATA_NOT_ARRAY.format,
	    LOG_MERGED_OBJECT_FAILED.format, LOG_RECORD_NOT_MERGED.format};
}

// The cells of a table row "| a | b |", or none for a line that is not one.
std::vector<std::string> cells_of(const std::string &line)
{
	std::vector<std::string> cells;
	if (line.size() < 2 || line.front() != '|' || line.back() != '|')
		return cells;
	std::istringstream rest(line.substr(1, line.size() - 2));
	std::string cell;
	while (std::getline(rest, cell, '|')) {
		const size_t first = cell.find_first_not_of(' ');
		const size_t last = cell.find_last_not_of(' ');
		cells.push_back(
		    first == std::string::npos ? "" : cell.substr(first, last - first + 1));
	}
	return cells;
}

// The text between a cell's first pair of backquotes.
std::string quoted(const std::string &cell)
{
	const size_t open = cell.find('`');
	const size_t close = open == std::string::npos ? open : cell.find('`', open + 1);
	return close == std::string::npos ? "" : cell.substr(open + 1, close - open - 1);
}

struct reference_tables {
	std::set<error_row> errors;
	std::set<std::string> log_lines;
	size_t error_rows = 0;
};

// The error table (code, name, message, when) and the log table (what is
// wrong, log line) of the API reference.
reference_tables read_reference(const char *path)
{
	reference_tables tables;
	std::ifstream file(path);
	std::string line;
	bool in_log_table = false;
	while (std::getline(file, line)) {
		const std::vector<std::string> cells = cells_of(line);
		if (cells.size() == 2 && cells[1] == "log line")
			in_log_table = true;
		else if (cells.empty())
			in_log_table = false;
		else if (in_log_table && quoted(cells[1]) != "")
			tables.log_lines.insert(quoted(cells[1]));
		if (cells.size() == 4 && !cells[0].empty() &&
		    cells[0].find_first_not_of("0123456789") == std::string::npos) {
			tables.errors.insert(
			    {std::stoi(cells[0]), quoted(cells[1]), quoted(cells[2])});
			tables.error_rows++;
		}
	}
	return tables;
}

TEST(ApiReference, TheErrorTableHoldsEveryEntryOfTheCatalogueAndNoOther)
{
	const reference_tables tables = read_reference(API_REFERENCE);
	const std::set<error_row> expected = catalogue_errors();
	for (const error_row &row : expected)
		EXPECT_TRUE(tables.errors.count(row))
		    << "no row " << row.code << " | " << row.name << " | " << row.message;
	for (const error_row &row : tables.errors)
		EXPECT_TRUE(expected.count(row)) << "a row the catalogue lacks: " << row.code
		                                 << " | " << row.name << " | " << row.message;
	EXPECT_EQ(tables.error_rows, tables.errors.size()) << "a row written twice";
}

TEST(ApiReference, TheLogTableHoldsEveryLogLineOfTheCatalogueAndNoOther)
{
	EXPECT_EQ(read_reference(API_REFERENCE).log_lines, catalogue_log_lines());
}

} // namespace
