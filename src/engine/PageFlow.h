// The page flow of a build on plain numbers: where the next band goes, when a column or a page
// is full, and what a block that must stay together takes along when it moves on. It knows
// heights and positions only; printing headers and footers, keeping items and totals is the
// build's, reached through FlowHooks. All lengths are in pixels at 96 dpi from the paper's
// top-left corner.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace ostrel::engine {

// The space for content on each page of one report page (template page).
struct PageGeometry {
  double left = 0;    // the left margin
  double top = 0;     // the top margin
  double bottom = 0;  // the paper's height less the bottom margin
  std::vector<double> columnX{0.0};  // where each column starts, from the left margin; one entry or more
  double pageFooter = 0;    // height kept free above the bottom for the page footer; 0: none
  double columnFooter = 0;  // height kept free below each column for its footer; 0: none
};

// What the build does at the flow's turns. Hooks print at the flow's cursor (placed(), setY())
// and never break the flow themselves.
class FlowHooks {
 public:
  virtual ~FlowHooks() = default;
  // Page number `page` (1-based, counted over the whole build) began, the cursor at the top
  // margin: print what heads it. True when that includes content a band that does not fit
  // below may move away from (a report title printed before the page header).
  virtual bool pageStarted(int page, bool first) = 0;
  // A column began at the cursor: print its header (none once the columns closed) and the
  // first `reprints` headers that reprint on every page (only those opened before a moving
  // kept block).
  virtual void columnStarted(std::size_t reprints, bool columnsClosed) = 0;
  // The current column ends (never after the columns closed): print its footer.
  virtual void columnEnding() = 0;
  // The page ends: print its footer.
  virtual void pageEnding(bool last) = 0;
  // Items on the current page so far; a kept block is remembered by where its items begin.
  virtual std::size_t itemCount() = 0;
  // A kept block leaves the page or column: take its items, from `firstItem` to the end, off
  // the current page before the footers print (and drop its rows from the page totals).
  virtual void blockLeaving(std::size_t firstItem) = 0;
  // It arrived at the cursor of the next column or page: put its items back moved by
  // (dx, dy) (and count its rows into the page totals again).
  virtual void blockArrived(double dx, double dy) = 0;
  // A kept block opened or closed (the totals keep what its rows add apart meanwhile).
  virtual void keepOpened() {}
  virtual void keepClosed() {}
};

class PageFlow {
 public:
  explicit PageFlow(FlowHooks& hooks) : hooks_(hooks) {}

  // Starts a report page: its geometry, no open block, columns open.
  void start(const PageGeometry& geometry);
  void beginPage(bool first);
  void endPage(bool last);
  void newPage();
  // The flow is full: continue in the next column, or on a new page. What an open kept block
  // printed so far on this page moves along, unless it already starts at the top of the
  // column, where moving would not help.
  void breakFlow();
  // After the data the summary prints across the whole page below the longest column; later
  // pages have no columns.
  void closeColumns();

  // Blocks that must not break across columns or pages nest; the outermost one counts.
  // `reprints` is how many reprinting headers were open when it began.
  void startKeep(std::size_t reprints);
  void endKeep();

  // Content printed inside a band (a subreport on its parent band) flows in a space of its own:
  // from 0 down, without pages or columns, never running out of room and keeping nothing
  // together. enterInner() returns what leaveInner() restores; they nest.
  struct Outer;
  Outer enterInner();
  void leaveInner(const Outer& outer);
  bool inner() const { return inner_; }

  bool atPageTop() const { return y_ <= contentTop_ + kEps; }  // nothing but headers above
  bool fits(double height) const { return y_ + height <= bottom_ + kEps; }
  // Where a band placed now starts across: the column's left plus a band column's shift.
  double x() const { return left_ + acrossX_; }
  double y() const { return y_; }
  // A band of `height` placed at `top`: the cursor moves below it unless it lies above.
  void placed(double top, double height) {
    if (top >= y_ - kEps) y_ = top + height;
  }
  void setY(double y) { y_ = y; }
  double bottom() const { return bottom_; }  // the lowest point content may reach
  double contentTop() const { return contentTop_; }
  void setAcross(double x) { acrossX_ = x; }  // for rows of a band with band columns
  int column() const { return column_; }      // 0-based
  int pages() const { return pages_; }        // pages begun over the whole build

  static constexpr double kEps = 0.01;  // positions closer than this are the same

 private:
  void startColumn();
  void endColumn();
  void openKeep(std::size_t item, std::size_t reprints);

  FlowHooks& hooks_;
  PageGeometry geometry_;
  int pages_ = 0;
  double left_ = 0, y_ = 0, bottom_ = 0, contentTop_ = 0;
  int columns_ = 1, column_ = 0;
  double columnTop_ = 0;        // where columns start on the current page
  double columnsBottom_ = 0;    // the lowest point a finished column of this page reached
  bool columnsClosed_ = false;  // the columns are over: the summary prints full width
  double acrossX_ = 0;          // shift of a data band's row printed in one of its band columns
  std::size_t reprintLimit_ = std::numeric_limits<std::size_t>::max();
  // The start of the outermost open kept block (KeepTogether, KeepWithData, KeepChild).
  struct Keep {
    int page;  // pages_ when it began
    std::size_t item;  // where its items begin on that page
    double y;
    std::size_t reprints;  // reprinting headers open when it began
    int column;
  };
  std::optional<Keep> keep_;
  int keepDepth_ = 0;
  bool inner_ = false;  // an inner flow (enterInner)

 public:
  struct Outer {
    double left, y, bottom, contentTop, acrossX;
    std::optional<Keep> keep;
    int keepDepth;
    bool inner;
  };
};

// Rows of a data band with band columns go side by side, left to right, then on a new line.
// A row starts a new line when anything else printed since the row before. Call before() and
// after() around each row, with the items on the current page at that moment.
class BandColumns {
 public:
  BandColumns(int count, double step) : count_(count), step_(step) {}  // step: from one column to the next

  void before(PageFlow& flow, std::size_t itemCount);
  void after(PageFlow& flow, std::size_t itemCount);

 private:
  int count_;
  double step_;
  int index_ = 0;  // the column of the next row
  double top_ = 0, bottom_ = 0;  // of the current line
  int page_ = 0, column_ = 0;    // where the last row went
  std::size_t items_ = 0;        // items on its page after it
  int pageBefore_ = 0, columnBefore_ = 0;
  double yBefore_ = 0;
};

}  // namespace ostrel::engine
