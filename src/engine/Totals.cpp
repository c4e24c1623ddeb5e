#include "engine/Totals.h"

namespace ostrel::engine {

namespace {

double number(const Value& v) { return v.isNumber() ? v.number() : v.isDateTime() ? v.dateTime().days : 0.0; }

bool lessThan(const Value& a, const Value& b) {
  if (a.isText() && b.isText()) return a.text() < b.text();
  return number(a) < number(b);
}

}  // namespace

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
