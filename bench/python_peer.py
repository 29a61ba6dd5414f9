#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The same API as a small Python CGI program: what a team would write
without vindle2.cgi.  The benchmark times it beside the program and checks
that it answers the benchmark's requests with the same bytes."""
import json
import os
import sys

HEAD = "Content-Type: application/json;charset=utf8\n\n"
# The one version it serves, as the program's catalogue names its own.
API_VERSION = "0.1"


def reply(document, status):
    sys.stdout.write(HEAD + json.dumps(document, indent=2, ensure_ascii=False) + "\n")
    return status


def error(code, message):
    return reply({"apiVersion": API_VERSION, "error": {"code": code, "message": message}}, 1)


def metadata(context):
    try:
        with open(os.environ["VINDLE_METADATA_FILE"], encoding="utf-8") as f:
            records = json.load(f)
        merged = {}
        for record in records:
            merged.update(record)
    except (OSError, ValueError, TypeError, KeyError):
        return error(1100, "Internal error getting metadata")
    answer = {"apiVersion": API_VERSION, "method": "getAllMetadata", "data": merged}
    if context is not None:
        answer["context"] = context
    return reply(answer, 0)


def main():
    env = os.environ
    if env.get("REQUEST_METHOD") != "POST":
        return error(2200, "Unsupported HTTP request type, only POST supported")
    if env.get("CONTENT_TYPE") != "application/json":
        return error(2200, "Unsupported HTTP content type, only application/json supported")
    length = env.get("CONTENT_LENGTH", "")
    try:
        size = int(length or 0)
    except ValueError:
        size = -1
    if not 0 <= size <= 10240:
        return error(2200, f"Request content unnaturally large. Got {length}, max is 10240.")
    try:
        request = json.loads(sys.stdin.read(size))
    except ValueError as e:
        return error(2101, f"JSON syntax error on line {getattr(e, 'lineno', 1)}: {e}")
    if not isinstance(request, dict):
        return error(2103, "JSON format error on line -1: Expected object")
    fields = {}
    for name in ("apiVersion", "context", "method"):
        value = request.get(name)
        if (name in request or name == "method") and not isinstance(value, str):
            return error(2103, f"JSON format error on line -1: {name}")
        fields[name] = value
    method, api_version = fields["method"], fields["apiVersion"]
    if method == "getSupportedVersions":
        if api_version is not None:
            return error(2104, f"'apiVersion' must not be provided for method '{method}'")
        answer = {"method": method, "data": {"apiVersions": [API_VERSION]}}
        if fields["context"] is not None:
            answer["context"] = fields["context"]
        return reply(answer, 0)
    if method == "getAllMetadata":
        if api_version is None:
            return error(2103, f"Missing 'apiVersion' for method '{method}'")
        if api_version != API_VERSION:
            return error(2100, f"Unsupported 'apiVersion' '{api_version}'. Supported '{API_VERSION}'")
        return metadata(fields["context"])
    return error(2102, f"JSON unsupported method: {method}")


sys.exit(main())
