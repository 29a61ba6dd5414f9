# SPDX-License-Identifier: MIT
-- wrk: every request POSTs the body in BENCH_BODY as application/json.
wrk.method = "POST"
wrk.body = os.getenv("BENCH_BODY")
wrk.headers["Content-Type"] = "application/json"
