/*
 * Streams a PDF while the build still runs. PdfStream hands each final page to an EncodeStream,
 * whose encoders each get their own pdf::PageEncoder sharing the document's images and options,
 * and passes encoded pages on to the DocumentWriter. pagesFinished copies pages, while pagesTaken
 * moves their items out and leaves only pending texts behind; both advance handed_, so a page
 * index is handed over once. finish hands over the remaining pages, ends the stream, fills late
 * texts from the finished report and closes the document. After any failure every later call
 * throws; exportPdf writes a finished report in one call.
 */
#include "export/PdfExporter.h"

#include "export/PagePipeline.h"
#include "export/pdf/Document.h"

#include <exception>
#include <stdexcept>
#include <variant>
#include <vector>

namespace ostrel::exports {

namespace {

// The one-shot and the streamed path both build their document options here, so both write with
// the same title and PDF/A setting.
pdf::DocumentOptions documentOptions(const PdfOptions& options) {
  pdf::DocumentOptions document;
  document.title = options.title;
  document.pdfa = options.pdfa;
  return document;
}

class PdfStream final : public PageStream {
 public:
  PdfStream(std::ostream& out, const PdfOptions& options)
      : document_(out, documentOptions(options)),
        pages_(
            workersBesideBuild(),
            [this] {
              // Each call of this factory makes an encoder of its own, owned by the returned
              // closure; all of them share the document's image store and encoder options.
              return [encoder = std::make_unique<pdf::PageEncoder>(document_.images(), document_.encoderOptions())](
                         const engine::PreparedPage& page) { return encoder->encode(page, true); };
            },
            [this](std::size_t, pdf::EncodedPage&& page) { document_.page(std::move(page)); }) {}

  void pagesFinished(const engine::PreparedReport& report, std::size_t count) override {
    guarded([&] {
      // A copy: the build's list of pages grows (and moves) while the encoders read.
      for (; handed_ < count; ++handed_) pages_.add(report.pages[handed_]);
    });
  }

  void pagesTaken(engine::PreparedReport& report, std::size_t count) override {
    guarded([&] {
      for (; handed_ < count; ++handed_) {
        engine::PreparedPage& page = report.pages[handed_];
        // The kept page still has its width and height, so the report goes on giving the page
        // count and sizes; only its items move to the page handed to the encoder.
        engine::PreparedPage taken{page.width, page.height, std::move(page.items)};
        // A moved-from vector has unspecified contents; emptying it leaves the pending texts added
        // below as the page's only items.
        page.items = {};
        // Texts still waiting stay where the build fills them; the encoder sees a copy.
        for (const engine::PreparedItem& item : taken.items)
          if (const auto* text = std::get_if<engine::PreparedText>(&item); text && text->pending) page.items.push_back(*text);
        pages_.add(std::move(taken));
      }
      // Pages below taken_ hold only their pending texts, so finish must look their late texts up
      // by slot instead of by item index.
      taken_ = handed_;
    });
  }

  void finish(const engine::PreparedReport& report) override {
    guarded([&] {
      // Hands over only pages not handed yet; after pagesTaken has handed every page, this does
      // nothing.
      pagesFinished(report, report.pages.size());
      // Ends the page stream before the late texts are filled and the document is closed.
      pages_.finish();
      document_.finishLate([&](std::size_t page, std::size_t slot, std::size_t item) -> const engine::PreparedText& {
        // A taken page kept its late texts only, in their order.
        const std::vector<engine::PreparedItem>& items = report.pages.at(page).items;
        // Example: on a taken page the third pending text sits at slot 2 of the kept items, while
        // on a copied page the item index is used as it stands.
        const std::size_t at = page < taken_ ? slot : item;
        const auto* text = at < items.size() ? std::get_if<engine::PreparedText>(&items[at]) : nullptr;
        // A missing, non-text or still-pending item means the build never filled a text left for
        // later, and the export fails.
        if (!text || text->pending) throw std::runtime_error("a text of a streamed PDF page was not filled");
        return *text;
      });
      document_.finish(report.title);
    });
  }

  bool failed() const override { return failed_; }
  bool takesLateTexts() const override { return true; }

 private:
  template <class Work>
  void guarded(Work work) {
    // Once anything has failed, later calls refuse at once instead of writing more.
    if (failed_) throw std::runtime_error("the PDF could not be written");
    try {
      work();
    } catch (...) {
      // The flag is set before rethrowing, so failed() reports it and every later call stops at
      // the check above.
      failed_ = true;
      throw;
    }
  }

  pdf::DocumentWriter document_;
  std::size_t handed_ = 0;
  std::size_t taken_ = 0;  // pages before it had their items taken
  bool failed_ = false;
  EncodeStream<engine::PreparedPage, pdf::EncodedPage> pages_;  // last: its workers stop first
};

}  // namespace

void exportPdf(const engine::PreparedReport& report, std::ostream& out, const PdfOptions& options) {
  pdf::writeDocument(report, out, documentOptions(options));
}

std::unique_ptr<PageStream> streamPdf(std::ostream& out, const PdfOptions& options) {
  return std::make_unique<PdfStream>(out, options);
}

}  // namespace ostrel::exports
