-- wrk script of the load-balancer test. Each request asks for one of the invoices listed in the
-- file LB_TARGETS ("ORDER PATH" a line), with a variable of its own so that no answer comes from
-- a build cache. The test runs one connection per thread, so the answer that follows a request
-- is that request's: it is kept as LB_ANSWERS/<thread>-<n>-<order>.pdf (when LB_ANSWERS is set)
-- for the test to read back. done() prints how many answers were not 200.
local threads = {}
local next_id = 0

function setup(thread)
  thread:set("id", next_id)
  next_id = next_id + 1
  table.insert(threads, thread)
end

targets = {}
answers = os.getenv("LB_ANSWERS")
counter = 0
failed = 0
current = nil

function init(args)
  for line in io.lines(os.getenv("LB_TARGETS")) do
    local order, path = line:match("^(%S+) (%S+)$")
    if order then table.insert(targets, { order = order, path = path }) end
  end
  assert(#targets > 0, "no targets in " .. os.getenv("LB_TARGETS"))
end

function request()
  counter = counter + 1
  current = targets[(id + counter) % #targets + 1]
  return wrk.format("GET", current.path .. "&n=" .. id .. "-" .. counter)
end

function response(status, headers, body)
  if status ~= 200 then failed = failed + 1 end
  if answers and answers ~= "" then
    local name = answers .. "/" .. id .. "-" .. counter .. "-" .. current.order .. ".pdf"
    local file = assert(io.open(name .. ".part", "wb"))
    file:write(body)
    file:close()
    -- Renamed when whole, so that a file counted by the test is complete.
    os.rename(name .. ".part", name)
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do total = total + thread:get("failed") end
  io.write(string.format("answers not 200: %d\n", total))
end
