-- wrk's check of every answer of bench/serve/run: status 200 and the device's state as JSON.
bad = 0  -- per thread; done() adds them up
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function response(status, headers, body)
  if status ~= 200 or body:sub(1, 11) ~= '{"device":"' then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local failures = 0
  for _, thread in ipairs(threads) do
    failures = failures + thread:get("bad")
  end
  io.write(string.format("checked %d %d %.3f %.3f %.3f\n", summary.requests, failures,
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
