// An export fed with pages while the build still makes them: each page is encoded once the
// build tells it is final (engine::PagesFinished) and written in order, so encoding overlaps
// the build and a long report is never held encoded as a whole. Formats whose output needs the
// whole report first export the finished report instead (Format::write).
#pragma once

#include "engine/Layout.h"
#include "engine/PreparedPages.h"

#include <cstddef>

namespace ostrel::exports {

class PageStream {
 public:
  // Without finish(): stops the encoding threads and waits for them; the output is left
  // unfinished and must not be used.
  virtual ~PageStream() = default;

  // On the build's thread, as engine::PagesFinished: the first `count` pages of `report` are
  // final; they are copied. When the stream takes late texts (takesLateTexts), texts on them
  // may still wait for the report's end: those are drawn from `report` in finish(). Waits for the encoders when too many pages wait for them. Throws
  // when encoding or writing failed; failed() tells so afterwards.
  virtual void pagesFinished(const engine::PreparedReport& report, std::size_t count) = 0;
  // The same, but the final pages' items are moved out of `report` instead of copied (it keeps
  // their sizes and the texts still waiting, in their order) and freed once written.
  virtual void pagesTaken(engine::PreparedReport& report, std::size_t count) = 0;
  // After the build succeeded, with the pages it made: the rest of the output.
  virtual void finish(const engine::PreparedReport& report) = 0;
  // Whether encoding or writing failed (rather than the build).
  virtual bool failed() const = 0;
  // Whether pages may come while texts on them wait for the report's end
  // (engine::PagesFinished::lateTexts).
  virtual bool takesLateTexts() const { return false; }

  // The build's hook that feeds this stream; the stream must outlive the build. With `take`,
  // for a caller that reads none of the built pages afterwards (only their count and sizes),
  // pages are handed over without a copy and never held twice.
  engine::PagesFinished hook(bool take = false) {
    if (take)
      return {[this](engine::PreparedReport& report, std::size_t count) { pagesTaken(report, count); }, takesLateTexts()};
    return {[this](const engine::PreparedReport& report, std::size_t count) { pagesFinished(report, count); },
            takesLateTexts()};
  }
};

}  // namespace ostrel::exports
