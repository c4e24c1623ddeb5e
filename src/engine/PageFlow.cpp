#include "engine/PageFlow.h"

#include <algorithm>

namespace ostrel::engine {

void PageFlow::start(const PageGeometry& geometry) {
  geometry_ = geometry;
  if (geometry_.columnX.empty()) geometry_.columnX.push_back(0);
  columns_ = static_cast<int>(geometry_.columnX.size());
  column_ = 0;
  columnsClosed_ = false;
  acrossX_ = 0;
  reprintLimit_ = std::numeric_limits<std::size_t>::max();
  keep_.reset();
  keepDepth_ = 0;
}

void PageFlow::beginPage(bool first) {
  ++pages_;
  column_ = 0;
  left_ = geometry_.left;
  y_ = contentTop_ = geometry_.top;
  bottom_ = geometry_.bottom - geometry_.pageFooter;
  if (!columnsClosed_) bottom_ -= geometry_.columnFooter;
  columnsBottom_ = 0;
  const double pageTop = y_;
  const bool title = hooks_.pageStarted(pages_, first);
  columnTop_ = y_;
  startColumn();
  if (title) contentTop_ = pageTop;  // the title is content: a band that does not fit below it may move on
}

void PageFlow::startColumn() {
  left_ = geometry_.left + geometry_.columnX[static_cast<std::size_t>(column_)];
  y_ = columnTop_;
  hooks_.columnStarted(reprintLimit_, columnsClosed_);
  contentTop_ = y_;
}

void PageFlow::endColumn() {
  if (columnsClosed_) return;
  hooks_.columnEnding();
  columnsBottom_ = std::max(columnsBottom_, y_);
}

void PageFlow::closeColumns() {
  if (columns_ < 2) return;
  endColumn();
  columnsClosed_ = true;
  y_ = columnsBottom_;
  bottom_ += geometry_.columnFooter;
  columns_ = 1;
  column_ = 0;
  left_ = geometry_.left;
}

void PageFlow::endPage(bool last) {
  endColumn();
  hooks_.pageEnding(last);
}

void PageFlow::newPage() {
  if (inner_) return;  // an inner flow has no pages
  endPage(false);
  beginPage(false);
}

void PageFlow::breakFlow() {
  if (inner_) return;
  acrossX_ = 0;  // a row in band columns that does not fit starts a line where it goes
  const bool move = keep_ && keep_->page == pages_ && keep_->column == column_ && keep_->y > contentTop_ + kEps &&
                    keep_->item <= hooks_.itemCount();
  const double movedX = left_, movedY = move ? keep_->y : 0, movedHeight = move ? y_ - keep_->y : 0;
  if (move) {
    hooks_.blockLeaving(keep_->item);
    y_ = keep_->y;
    reprintLimit_ = keep_->reprints;  // headers opened inside the block travel with it
  }
  if (column_ + 1 < columns_) {
    endColumn();
    ++column_;
    startColumn();
  } else {
    newPage();
  }
  reprintLimit_ = std::numeric_limits<std::size_t>::max();
  if (!move) return;
  const std::size_t at = hooks_.itemCount();
  hooks_.blockArrived(left_ - movedX, y_ - movedY);
  openKeep(at, keep_->reprints);
  y_ += movedHeight;
}

void PageFlow::startKeep(std::size_t reprints) {
  if (inner_) return;  // nothing moves in an inner flow
  if (keepDepth_++ == 0) openKeep(hooks_.itemCount(), reprints);
}

void PageFlow::openKeep(std::size_t item, std::size_t reprints) {
  keep_ = Keep{pages_, item, y_, reprints, column_};
  hooks_.keepOpened();
}

void PageFlow::endKeep() {
  if (inner_) return;
  if (keepDepth_ > 0 && --keepDepth_ == 0) {
    keep_.reset();
    hooks_.keepClosed();
  }
}

PageFlow::Outer PageFlow::enterInner() {
  Outer outer{left_, y_, bottom_, contentTop_, acrossX_, keep_, keepDepth_, inner_};
  left_ = y_ = contentTop_ = acrossX_ = 0;
  bottom_ = std::numeric_limits<double>::infinity();
  keep_.reset();
  keepDepth_ = 0;
  inner_ = true;
  return outer;
}

void PageFlow::leaveInner(const Outer& outer) {
  left_ = outer.left, y_ = outer.y, bottom_ = outer.bottom, contentTop_ = outer.contentTop, acrossX_ = outer.acrossX;
  keep_ = outer.keep;
  keepDepth_ = outer.keepDepth;
  inner_ = outer.inner;
}

void BandColumns::before(PageFlow& flow, std::size_t itemCount) {
  const bool sameLine = index_ > 0 && flow.pages() == page_ && flow.column() == column_ && itemCount == items_;
  if (!sameLine) index_ = 0;
  if (index_ > 0) flow.setY(top_);
  flow.setAcross(index_ * step_);
  pageBefore_ = flow.pages();
  columnBefore_ = flow.column();
  yBefore_ = flow.y();
}

void BandColumns::after(PageFlow& flow, std::size_t itemCount) {
  flow.setAcross(0);
  const bool moved = flow.pages() != pageBefore_ || flow.column() != columnBefore_;
  if (moved) index_ = 0;  // the row went to the start of a line in the next column or page
  if (index_ == 0) {
    top_ = moved ? flow.contentTop() : yBefore_;
    bottom_ = flow.y();
  }
  bottom_ = std::max(bottom_, flow.y());
  flow.setY(bottom_);
  index_ = (index_ + 1) % count_;
  page_ = flow.pages();
  column_ = flow.column();
  items_ = itemCount;
}

}  // namespace ostrel::engine
