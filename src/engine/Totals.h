// The running totals of a build: one accumulator per aggregate call (SUM, COUNT, AVG, MIN, MAX)
// in the texts of a report page. A total counts the rows of one data band, is reset each time
// the band that shows it prints, and, when it shows in a page or column footer, leaves with a
// kept block that moves to the next column or page.
#pragma once

#include "engine/Expression.h"
#include "engine/Template.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrel::engine {

struct Accumulator {
  double sum = 0;  // numbers as they are, dates as days since 1899-12-30
  long long count = 0;
  Value min, max;
  const Band* owner = nullptr;    // the band whose printing resets it
  const Band* counted = nullptr;  // the data band whose rows it counts; null: none found
  int resets = 0;                 // times it was reset
  int pageTotal = -1;             // its place among the totals of page and column footers

  void add(const Value& v);  // one row's value
  void takeValues(const Accumulator& from);
};

class Totals {
 public:
  // Forgets every total; the next report page tracks its own.
  void clear();
  // The accumulator of one aggregate call, made on first use.
  Accumulator& track(const Expr& node);
  // Called once every call is tracked: totals shown in page and column footers become the
  // ones a moving kept block takes along.
  void finish();
  bool empty() const { return byNode_.empty(); }

  // The aggregate's value as it stands: 0 for a call that is not tracked.
  Value result(const Expr& node) const;

  // A printed row of `dataBand` counts into every total of that band; an invisible row only
  // into totals whose flags count invisible rows (bit 1). `operand` gives the row's value of
  // an aggregate's argument, or nullopt when it cannot be evaluated (the row is then skipped).
  void count(const Band& dataBand, bool visible,
             const std::function<std::optional<Value>(const Expr& operand, const Accumulator&)>& operand);
  // `band` printed: the totals it shows start again, unless they run on (flags bit 2).
  void resetOwnedBy(const Band& band);

  // A block that must stay together opens or closes: from its opening on, what its rows add
  // to the page totals is kept apart as well.
  void openKeep();
  void closeKeep() { kept_.reset(); }
  // The open block moves on. Before the footers that close the column or page print, the page
  // totals drop the block's rows; once it arrived, they take them again, or (for a total the
  // footer reset) start from them.
  void keptBlockLeaving();
  void keptBlockArrived();

 private:
  struct Kept {
    std::vector<Accumulator> before, added, leaving;
  };
  std::unordered_map<const Expr*, Accumulator> byNode_;
  std::vector<Accumulator*> pageTotals_;
  std::optional<Kept> kept_;
};

struct BandTree;

// Tracks in `totals` every aggregate call the objects of `page` show (`aggregatesOf` adds an
// object's calls): each is reset by the band showing it and counts the rows of the data band it
// names, else of the one whose footer or group footer shows it (`tree`), else of the last data
// band above. Adds the bands that show any to `showing`.
void trackAggregates(Totals& totals, const Page& page, const BandTree& tree,
                     const std::function<const std::vector<Object>&(const Band&)>& objectsOf,
                     const std::function<void(const Object&, std::vector<const Expr*>&)>& aggregatesOf,
                     std::unordered_set<const Band*>& showing);

}  // namespace ostrel::engine
