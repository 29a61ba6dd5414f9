// SPDX-License-Identifier: MIT
#include "json/nesting_depth.h"

nesting_scan scan_nesting(const char *text, size_t limit)
{
	nesting_scan scan;
	size_t depth = 0;
	bool in_string = false;

	for (const char *c = text; *c != '\0'; c++) {
		if (in_string) {
			if (*c == '\\' && c[1] != '\0')
				c++;
			else if (*c == '"')
				in_string = false;
			continue;
		}
		switch (*c) {
		case '"':
			in_string = true;
			break;
		case '\n':
			scan.line++;
			break;
		case '[':
		case '{':
			if (++depth > limit) {
				scan.within = false;
				scan.bracket = *c;
				return scan;
			}
			break;
		case ']':
		case '}':
			if (depth > 0)
				depth--;
			break;
		default:
			break;
		}
	}
	return scan;
}
