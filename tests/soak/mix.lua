-- wrk: requests taken in turn from a file of paths (one per line, the script's first argument);
-- "{n}" in a path becomes a number that never repeats, so those requests always build. A second
-- argument is a pause in milliseconds before each request (a trickle beside the main load).
-- Statuses are counted per thread and printed at the end as "status CODE COUNT" lines.
local paths = {}
local counter = 0
local pause = 0
statuses = {}

function init(args)
  for line in io.lines(args[1]) do
    if #line > 0 then paths[#paths + 1] = line end
  end
  counter = math.random(1, 1000000000) * 1000
  pause = tonumber(args[2] or "0")
end

function delay()
  return pause
end

function request()
  counter = counter + 1
  local path = paths[(counter % #paths) + 1]:gsub("{n}", tostring(counter))
  return wrk.format("GET", path)
end

function response(status)
  statuses[status] = (statuses[status] or 0) + 1
end

local threads = {}
function setup(thread)
  threads[#threads + 1] = thread
end

function done()
  local total = {}
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("statuses")) do
      total[status] = (total[status] or 0) + count
    end
  end
  for status, count in pairs(total) do
    io.write(string.format("status %d %d\n", status, count))
  end
end
