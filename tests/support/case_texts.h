// SPDX-License-Identifier: MIT
// The program's texts as the case folders (tests/e2e/cases/) pin them: a
// test takes an answer's message, the fallback body or a log line from the
// case whose request reaches it, never from the program itself.  The texts
// no request reaches are in alloc_only_texts.h.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>

#include "answer.h"
#include "case_folder.h"

// The case whose answer is the fallback body: its CONTENT_LENGTH text is not
// UTF-8, so the refusal that quotes it can be no document.
inline constexpr char FALLBACK_CASE[] = "length-invalid-utf8";
// A getAllMetadata without metadata: the metadata handler's own 1100.
inline constexpr char METADATA_FAILED_CASE[] = "metadata-file-missing";
// The one bad record of this case is null, which its log line shows.
inline constexpr char NULL_RECORD_CASE[] = "metadata-null-element";

[[noreturn]] inline void case_text_missing(const std::string &name, const char *what)
{
	fprintf(stderr, "%s/%s: %s\n", CASES_DIR, name.c_str(), what);
	abort();
}

// The case's exact standard output.
inline std::string case_expected(const std::string &name)
{
	std::string text;
	if (!case_file(std::string(CASES_DIR) + "/" + name + "/expected", false, &text))
		case_text_missing(name, "no expected output");
	return text;
}

// The message of the error document the case answers with.
inline std::string case_error_message(const std::string &name)
{
	const json_ptr document = serialised_document(case_expected(name));
	const json_t *error = json_object_get(document.get(), "error");
	const char *message = json_string_value(json_object_get(error, "message"));
	if (!message)
		case_text_missing(name, "the answer is no error document");
	return message;
}

// The head and the fallback body, as their case pins them.
inline const std::string &fallback_answer()
{
	static const std::string answer = case_expected(FALLBACK_CASE);
	return answer;
}

// The texts of the case's log lines, their priorities ("<12>") left off.
inline std::vector<std::string> case_log_texts(const std::string &name)
{
	std::string log;
	if (!case_file(std::string(CASES_DIR) + "/" + name + "/log", true, &log))
		case_text_missing(name, "the log cannot be read");
	std::vector<case_log_line> lines;
	if (!case_log_lines(log, &lines))
		case_text_missing(name, "a log line without its priority");
	std::vector<std::string> texts;
	for (case_log_line &line : lines)
		texts.push_back(std::move(line.text));
	return texts;
}

// Every text that some case's log holds.
inline std::vector<std::string> every_case_log_text()
{
	std::vector<std::string> texts;
	DIR *cases = opendir(CASES_DIR);
	if (!cases)
		case_text_missing("", "the folder of the cases cannot be read");
	while (const dirent *entry = readdir(cases))
		if (entry->d_name[0] != '.')
			for (std::string &text : case_log_texts(entry->d_name))
				texts.push_back(std::move(text));
	closedir(cases);
	return texts;
}

// The line that logs a record not merged: the text before the record's
// JSON and after it, as the case whose bad record is null shows them.
struct record_log_frame {
	std::string before;
	std::string after;
};

inline record_log_frame record_not_merged_frame()
{
	const std::vector<std::string> log = case_log_texts(NULL_RECORD_CASE);
	const size_t at = log.size() == 1 ? log[0].rfind("null") : std::string::npos;
	if (at == std::string::npos)
		case_text_missing(NULL_RECORD_CASE, "no log line that shows the record null");
	return {log[0].substr(0, at), log[0].substr(at + 4)};
}

// Whether line is the frame's, with *record set to what stands in it.
inline bool in_frame(const record_log_frame &frame, const std::string &line, std::string *record)
{
	if (line.size() < frame.before.size() + frame.after.size() ||
	    !line.starts_with(frame.before) || !line.ends_with(frame.after))
		return false;
	*record = line.substr(frame.before.size(),
	    line.size() - frame.before.size() - frame.after.size());
	return true;
}
