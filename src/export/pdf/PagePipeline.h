// Pages encoded in parallel and handed on in order: a small pool of workers, each with its own
// encoder, takes the next page while at most `window` encoded pages wait to be written, so a
// long report is never held encoded in memory as a whole.
#pragma once

#include "engine/PreparedPages.h"
#include "export/pdf/PageEncoder.h"

#include <functional>

namespace ostrel::exports::pdf {

// Calls `write` with pages [first, end) of `pages` in order, on the calling thread. An
// exception of an encoder or of `write` stops the workers and is rethrown here.
void encodeInOrder(const std::vector<engine::PreparedPage>& pages, std::size_t first, std::size_t end,
                   const std::function<std::unique_ptr<PageEncoder>()>& makeEncoder,
                   const std::function<void(EncodedPage&&)>& write);

}  // namespace ostrel::exports::pdf
