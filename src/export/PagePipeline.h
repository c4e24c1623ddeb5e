// Pages encoded in parallel and handed on in order: a small pool of workers, each with its own
// encoder, takes the next page while at most a few encoded pages wait to be written, so a long
// report is never held encoded in memory as a whole. Every exporter whose pages are independent
// writes through this one pool: over a finished report (encodeInOrder) or over pages handed in
// one by one while a build still makes them (EncodeStream).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::exports {

// The threads to encode `pages` pages with: `requested`, or one per core for 0; at least one,
// never more than there are pages.
std::size_t pipelineWorkers(std::size_t requested, std::size_t pages);
// The threads to encode pages with while the build makes them: one core fewer than there are,
// at least one. The build is the slower side; encoders on every core would take its core from it.
std::size_t workersBesideBuild();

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

// The pool behind EncodeStream. Indices are added one at a time by one thread (the adding
// thread), which also writes them, in order; each worker calls `makeWorker()` on its own thread
// and then the function it returned for each index it takes. Index i is added only once index
// i - window() has been written, so slot i % window() is free for it.
class StreamInOrder {
 public:
  StreamInOrder(std::size_t workers, const std::function<std::function<void(std::size_t)>()>& makeWorker);
  // Stops the workers (a page being encoded is finished first) and waits for them.
  ~StreamInOrder();
  StreamInOrder(const StreamInOrder&) = delete;
  StreamInOrder& operator=(const StreamInOrder&) = delete;

  std::size_t window() const { return window_; }
  // Index added(): writes until its slot is free, lets `fill(i)` put its input there, hands it
  // to the workers, then writes what is ready. A worker's error is rethrown here.
  void add(const std::function<void(std::size_t)>& fill, const std::function<void(std::size_t)>& write);
  // Writes every index added, waiting for the workers.
  void finish(const std::function<void(std::size_t)>& write);

 private:
  // Writes index written_ once it is encoded (waiting for it when `wait`); false when it was not.
  bool writeNext(const std::function<void(std::size_t)>& write, bool wait);
  void work(const std::function<std::function<void(std::size_t)>()>& makeWorker);
  void stopAndJoin();

  const std::size_t window_;
  std::mutex mutex_;  // guards the members up to threads_
  std::condition_variable added_, encoded_;
  std::vector<bool> done_;  // slot i % window holds index i, encoded
  std::size_t count_ = 0, next_ = 0;  // indices added; the next one a worker takes
  std::exception_ptr error_;
  bool stop_ = false;
  std::size_t written_ = 0;  // the adding thread's alone
  std::vector<std::thread> threads_;
};

}  // namespace detail

// Pages encoded on `workers` threads (0: one per core) while they are still being made, and
// written in order on the thread that hands them in, as soon as each one's turn comes. At most
// a window of pages waits between the two: add() waits for the encoders when it is full, so a
// producer faster than the encoders is held back instead of piling pages up. Each worker makes
// its encoder with `makeEncoder()` on its own thread: `encoder(const Input&)` returns Encoded.
// An encoder's or the writer's exception comes out of add() or finish(); after it the stream
// takes no more pages. Destroying the stream stops and joins the workers whatever its state.
template <class Input, class Encoded>
class EncodeStream {
 public:
  using Write = std::function<void(std::size_t, Encoded&&)>;

  template <class MakeEncoder>
  EncodeStream(std::size_t workers, MakeEncoder makeEncoder, Write write)
      : slots_(detail::pipelineWindow(pipelineWorkers(workers, kManyPages))),
        write_(std::move(write)),
        pool_(pipelineWorkers(workers, kManyPages), [this, makeEncoder]() -> std::function<void(std::size_t)> {
          // Shared only to fit std::function, which copies: the encoder stays on this worker.
          auto encoder = std::make_shared<decltype(makeEncoder())>(makeEncoder());
          return [this, encoder](std::size_t i) {
            Slot& slot = slots_[i % slots_.size()];
            slot.encoded.emplace((*encoder)(*slot.input));
          };
        }) {}

  // The next page; pages are numbered in the order they are added, from 0.
  void add(Input input) {
    pool_.add([&](std::size_t i) { slots_[i % slots_.size()].input.emplace(std::move(input)); },
              [this](std::size_t i) { writeSlot(i); });
  }
  // Writes every page added so far.
  void finish() {
    pool_.finish([this](std::size_t i) { writeSlot(i); });
  }

 private:
  static constexpr std::size_t kManyPages = std::size_t{1} << 20;
  struct Slot {
    std::optional<Input> input;
    std::optional<Encoded> encoded;
  };
  void writeSlot(std::size_t i) {
    Slot& slot = slots_[i % slots_.size()];
    Encoded encoded = std::move(*slot.encoded);
    slot.encoded.reset();
    write_(i, std::move(encoded));
    slot.input.reset();  // after writing: what was encoded may point into its page
  }

  std::vector<Slot> slots_;
  Write write_;
  detail::StreamInOrder pool_;  // last: its workers are gone before the slots they fill
};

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
