-- wrk script: keep-alive POST /rpc ping with the bench token.
-- wrk -t1 -c1 -d5s --latency -s bench/agentd/ping.lua http://127.0.0.1:18777/rpc
wrk.method = "POST"
wrk.body = '{"method":"ping","params":{}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer bench"
