#include "engine/Totals.h"

#include "engine/BandTree.h"
#include "platform/Text.h"

namespace ostrel::engine {

namespace {

double number(const Value& v) { return v.isNumber() ? v.number() : v.isDateTime() ? v.dateTime().days : 0.0; }

bool lessThan(const Value& a, const Value& b) {
  if (a.isText() && b.isText()) return a.text() < b.text();
  return number(a) < number(b);
}

// The data band whose footer or group footer `band` is, at any depth below `node`.
const Band* closedBy(const DataNode& node, const Band& band) {
  if (node.footer == &band) return node.data;
  for (const Band* g : node.groupFooters)
    if (g == &band) return node.data;
  for (const DataNode& detail : node.details)
    if (const Band* data = closedBy(detail, band)) return data;
  return nullptr;
}

const Band* dataBandOf(const Page& page, const BandTree& tree, const Band& band) {
  if (band.kind == BandKind::Footer || band.kind == BandKind::GroupFooter)
    for (const DataNode& master : tree.masters)
      if (const Band* data = closedBy(master, band)) return data;
  const Band* above = nullptr;
  for (const Band& b : page.bands) {
    if (&b == &band) break;
    if (isDataBand(b.kind)) above = &b;
  }
  return above;
}

}  // namespace

void trackAggregates(Totals& totals, const Page& page, const BandTree& tree,
                     const std::function<const std::vector<Object>&(const Band&)>& objectsOf,
                     const std::function<void(const Object&, std::vector<const Expr*>&)>& aggregatesOf,
                     std::unordered_set<const Band*>& showing) {
  std::vector<const Expr*> nodes;
  for (const Band& band : page.bands)
    for (const Object& object : objectsOf(band)) {
      nodes.clear();
      aggregatesOf(object, nodes);
      if (!nodes.empty()) showing.insert(&band);
      for (const Expr* node : nodes) {
        Accumulator& a = totals.track(*node);
        a.owner = &band;
        if (node->band.empty()) {
          a.counted = dataBandOf(page, tree, band);
          continue;
        }
        for (const Band& b : page.bands)
          if (isDataBand(b.kind) && equalsIgnoreCase(b.name, node->band)) a.counted = &b;
      }
    }
}

void Accumulator::add(const Value& v) {
  sum += number(v);
  if (count == 0 || lessThan(v, min)) min = v;
  if (count == 0 || lessThan(max, v)) max = v;
  ++count;
}

void Accumulator::takeValues(const Accumulator& from) {
  sum = from.sum, count = from.count, min = from.min, max = from.max;
}

void Totals::clear() {
  byNode_.clear();
  pageTotals_.clear();
  kept_.reset();
}

Accumulator& Totals::track(const Expr& node) { return byNode_[&node]; }

void Totals::finish() {
  pageTotals_.clear();
  for (auto& [node, a] : byNode_)
    if (a.owner && (a.owner->kind == BandKind::PageFooter || a.owner->kind == BandKind::ColumnFooter)) {
      a.pageTotal = static_cast<int>(pageTotals_.size());
      pageTotals_.push_back(&a);
    }
}

Value Totals::result(const Expr& node) const {
  auto it = byNode_.find(&node);
  if (it == byNode_.end()) return Value(0.0);
  const Accumulator& a = it->second;
  switch (node.aggregate) {
    case AggregateKind::Sum: return Value(a.sum);
    case AggregateKind::Count: return Value(static_cast<double>(a.count));
    case AggregateKind::Avg: return a.count ? Value(a.sum / static_cast<double>(a.count)) : Value(0.0);
    case AggregateKind::Min: return a.count ? a.min : Value();
    case AggregateKind::Max: return a.count ? a.max : Value();
  }
  return Value();
}

void Totals::count(const Band& dataBand, bool visible,
                   const std::function<std::optional<Value>(const Expr& operand, const Accumulator&)>& operand) {
  for (auto& [node, a] : byNode_) {
    if (a.counted != &dataBand) continue;
    if (!visible && !(node->flags & 1)) continue;
    Accumulator* added = kept_ && a.pageTotal >= 0 ? &kept_->added[static_cast<std::size_t>(a.pageTotal)] : nullptr;
    if (node->aggregate == AggregateKind::Count) {
      ++a.count;
      if (added) ++added->count;
      continue;
    }
    if (node->operands.empty()) continue;
    const std::optional<Value> v = operand(*node->operands[0], a);
    if (!v || v->isNull()) continue;
    a.add(*v);
    if (added) added->add(*v);
  }
}

void Totals::resetOwnedBy(const Band& band) {
  for (auto& [node, a] : byNode_)
    if (a.owner == &band && !(node->flags & 2)) {
      a.sum = 0;
      a.count = 0;
      a.min = a.max = Value();
      ++a.resets;
    }
}

void Totals::openKeep() {
  kept_.emplace();
  for (const Accumulator* a : pageTotals_) {
    kept_->before.push_back(*a);
    kept_->added.emplace_back();
  }
}

void Totals::keptBlockLeaving() {
  if (!kept_) return;
  kept_->leaving.clear();
  for (std::size_t i = 0; i < pageTotals_.size(); ++i) {
    kept_->leaving.push_back(*pageTotals_[i]);
    pageTotals_[i]->takeValues(kept_->before[i]);
  }
}

void Totals::keptBlockArrived() {
  if (!kept_ || kept_->leaving.size() != pageTotals_.size()) return;
  for (std::size_t i = 0; i < pageTotals_.size(); ++i) {
    Accumulator& a = *pageTotals_[i];
    a.takeValues(a.resets != kept_->leaving[i].resets ? kept_->added[i] : kept_->leaving[i]);
  }
}

}  // namespace ostrel::engine
