-- Gives every request a variable value of its own, so that no build comes from the cache.
local counter = 0
local thread_id = 0

function setup(thread)
  thread:set("thread_id", thread_id)
  thread_id = thread_id + 1
end

function request()
  counter = counter + 1
  return wrk.format("GET", wrk.path .. "&n=" .. thread_id .. "-" .. counter)
end
