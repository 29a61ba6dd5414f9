// SPDX-License-Identifier: MIT
/*
 * Judges a file by parsing it with Jansson, as the program parses what it
 * reads, and says on standard output what is wrong with it:
 *
 *   json_judge records FILE   exit 0 when FILE is a JSON array whose every
 *                             element is an object
 *   json_judge answer FILE    exit 0 when FILE is one answer as the program
 *                             writes it: the head line, an empty line and
 *                             one JSON document
 *
 * Exit status 1 when it is not, 2 when FILE cannot be read.
 */
#include <stdio.h>
#include <string.h>

#include <glib.h>
#include <jansson.h>

enum { SOUND = 0, UNSOUND = 1, CANNOT_READ = 2 };

static const char ANSWER_HEAD[] = "Content-Type: application/json;charset=utf8\n\n";

static int judge_records(const char *text, size_t length)
{
	json_error_t error;
	json_t *records = json_loadb(text, length, 0, &error);
	int verdict = SOUND;

	if (records == NULL) {
		printf("not JSON: %s (line %d, column %d)\n", error.text, error.line, error.column);
		return UNSOUND;
	}
	if (!json_is_array(records)) {
		printf("not an array: the text is one %s\n",
		    json_is_object(records) ? "object" : "value");
		verdict = UNSOUND;
	}
	for (size_t i = 0; verdict == SOUND && i < json_array_size(records); i++) {
		if (!json_is_object(json_array_get(records, i))) {
			char *element = json_dumps(json_array_get(records, i), JSON_ENCODE_ANY);

			printf("element %zu of the array is not an object: %.80s\n", i + 1,
			    element != NULL ? element : "?");
			free(element);
			verdict = UNSOUND;
		}
	}
	json_decref(records);
	return verdict;
}

static int judge_answer(const char *text, size_t length)
{
	const size_t head = sizeof ANSWER_HEAD - 1;
	json_error_t error;
	json_t *document;

	if (length < head || memcmp(text, ANSWER_HEAD, head) != 0) {
		printf("the answer does not start with the head line and an empty line\n");
		return UNSOUND;
	}
	document = json_loadb(text + head, length - head, 0, &error);
	if (document == NULL) {
		printf("after the head, not one JSON document: %s (line %d)\n", error.text,
		    error.line);
		return UNSOUND;
	}
	json_decref(document);
	return SOUND;
}

int main(int argc, char **argv)
{
	gchar *text = NULL;
	gsize length = 0;
	int verdict;

	if (argc != 3 || (strcmp(argv[1], "records") != 0 && strcmp(argv[1], "answer") != 0)) {
		fprintf(stderr, "usage: json_judge records|answer FILE\n");
		return CANNOT_READ;
	}
	if (!g_file_get_contents(argv[2], &text, &length, NULL))
		return CANNOT_READ;
	if (strcmp(argv[1], "records") == 0)
		verdict = judge_records(text, length);
	else
		verdict = judge_answer(text, length);
	g_free(text);
	return verdict;
}
