-- wrk script of load.sh: every connection POSTs getAllMetadata with the
-- context "load", and every answer is counted: its status, its Content-Type
-- header and its body against the expected document (the script's argument).
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"apiVersion":"0.1","method":"getAllMetadata","context":"load"}'

local CONTENT_TYPE = "application/json;charset=utf8"
local COUNTERS = { "answers", "wrong_status", "wrong_type", "wrong_body" }
local threads = {}

function setup(thread)
	table.insert(threads, thread)
end

function init(args)
	local file = assert(io.open(args[1], "rb"))
	expected = file:read("*a")
	file:close()
	answers, wrong_status, wrong_type, wrong_body = 0, 0, 0, 0
end

function response(status, headers, body)
	answers = answers + 1
	if status ~= 200 then
		wrong_status = wrong_status + 1
	end
	if headers["Content-Type"] ~= CONTENT_TYPE then
		wrong_type = wrong_type + 1
	end
	if body ~= expected then
		wrong_body = wrong_body + 1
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
