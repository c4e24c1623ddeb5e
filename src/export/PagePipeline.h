// Pages encoded in parallel and handed on in order: a small pool of workers, each with its own
// encoder, takes the next page while at most a few encoded pages wait to be written, so a long
// report is never held encoded in memory as a whole. Every exporter whose pages are independent
// writes through this one pool.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::exports {

// The threads to encode `pages` pages with: `requested`, or one per core for 0; at least one,
// never more than there are pages.
std::size_t pipelineWorkers(std::size_t requested, std::size_t pages);

namespace detail {

// Encoded pages waiting to be written, at most: enough that no worker waits on a slow page.
constexpr std::size_t pipelineWindow(std::size_t workers) { return 2 * workers + 2; }

// The pool behind encodeInOrder. Each worker calls `makeWorker()` on its own thread and then
// the function it returned for each index it takes; `write(i)` runs on the calling thread, in
// order, once index i is encoded. Index i is not taken before every index up to
// i - pipelineWindow(workers) has been written.
void runInOrder(std::size_t count, std::size_t workers,
                const std::function<std::function<void(std::size_t)>()>& makeWorker,
                const std::function<void(std::size_t)>& write);

}  // namespace detail

// Calls `write(i, encoded)` for i in [0, count) in order, on the calling thread, where
// `encoded` is what an encoder made by `makeEncoder()` gave for i: `encoder(i)` returning
// Encoded. Each of `workers` threads (0: one per core) makes its own encoder, on that thread,
// so encoders need not be safe to share. An exception of an encoder or of `write` stops the
// workers and is rethrown here.
template <class Encoded, class MakeEncoder, class Write>
void encodeInOrder(std::size_t count, std::size_t workers, MakeEncoder&& makeEncoder, Write&& write) {
  if (count == 0) return;
  workers = pipelineWorkers(workers, count);
  // Index i waits in slot i % size: the pool does not take i before the one that used the slot
  // last has been written.
  std::vector<std::optional<Encoded>> slots(detail::pipelineWindow(workers));
  detail::runInOrder(
      count, workers,
      [&]() -> std::function<void(std::size_t)> {
        // Shared only to fit std::function, which copies: the encoder stays on this worker.
        auto encoder = std::make_shared<decltype(makeEncoder())>(makeEncoder());
        return [&slots, encoder](std::size_t i) { slots[i % slots.size()].emplace((*encoder)(i)); };
      },
      [&](std::size_t i) {
        std::optional<Encoded>& slot = slots[i % slots.size()];
        Encoded encoded = std::move(*slot);
        slot.reset();
        write(i, std::move(encoded));
      });
}

}  // namespace ostrel::exports
