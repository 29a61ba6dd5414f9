# SPDX-License-Identifier: MIT
-- The one wrk script, of load.sh and of the bench: every connection POSTs
-- one request (the file of the script's first argument).  Given a second
-- and a third, every answer is counted: its status, its Content-Type header
-- against the third (as a case's head gives it) and its body against the
-- expected document (the second, a file); without them, wrk reads the
-- answers without handing them to Lua, as the bench measures it.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"

local COUNTERS = { "answers", "wrong_status", "wrong_type", "wrong_body" }
local threads = {}

function setup(thread)
	table.insert(threads, thread)
end

local function contents(path)
	local file = assert(io.open(path, "rb"))
	local text = file:read("*a")
	file:close()
	return text
end

local function check(status, headers, body)
	answers = answers + 1
	if status ~= 200 then
		wrong_status = wrong_status + 1
	end
	if headers["Content-Type"] ~= content_type then
		wrong_type = wrong_type + 1
	end
	if body ~= expected then
		wrong_body = wrong_body + 1
	end
end

-- wrk builds the request of each thread from wrk.body after init, and asks
-- for a response function after it too.
function init(args)
	wrk.body = contents(args[1])
	answers, wrong_status, wrong_type, wrong_body = 0, 0, 0, 0
	if args[2] then
		expected = contents(args[2])
		content_type = args[3]
		response = check
	end
end

function done(summary, latency, requests)
	local totals = {}
	for _, name in ipairs(COUNTERS) do
		totals[name] = 0
		for _, thread in ipairs(threads) do
			totals[name] = totals[name] + thread:get(name)
		end
	end
	local errors = summary.errors
	io.write(string.format("LOAD requests=%d answers=%d wrong_status=%d wrong_type=%d " ..
	    "wrong_body=%d connect_errors=%d read_errors=%d write_errors=%d timeouts=%d " ..
	    "seconds=%.1f\n", summary.requests, totals.answers, totals.wrong_status,
	    totals.wrong_type, totals.wrong_body, errors.connect, errors.read, errors.write,
	    errors.timeout, summary.duration / 1e6))
end
