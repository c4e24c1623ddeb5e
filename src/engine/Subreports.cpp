#include "engine/Subreports.h"

#include <algorithm>

namespace ostrel::engine {

namespace {

constexpr double kEps = 0.01;

void offsetAcross(InnerBand& band, double dx);

// Moves the headers that flowing subreports (and theirs) print again, and the corners of their
// self-cutting objects, by `dx` across, with the items of the band that holds them.
void offsetHeaders(std::vector<FlowingSubreport>& subreports, double dx) {
  for (FlowingSubreport& f : subreports) {
    for (RepeatedHeader& header : f.headers)
      for (PreparedItem& item : header.items) offsetItem(item, dx, 0);
    for (InnerBand& b : f.bands) offsetAcross(b, dx);
  }
}

// What a band of a subreport keeps apart from its items, moved by `dx` across with them.
void offsetAcross(InnerBand& band, double dx) {
  for (CutObject& c : band.cutObjects) c.x += dx;
  offsetHeaders(band.subreports, dx);
}

}  // namespace

Subreports::Subreports(const Template& report, const std::map<std::string, MemTable*, std::less<>>& sources,
                       ReportLog& log)
    : report_(report), sources_(sources), log_(log) {
  for (const Page& page : report.pages)
    for (const Band& band : page.bands)
      for (const Object& object : band.objects)
        if (object.kind == ObjectKind::Subreport) holders_.insert(&band);
}

const BandTree* Subreports::begin(const Object& subreport, SubreportOutput& out) {
  out = SubreportOutput();
  const SubreportView* view = subreport.subreport();
  const Page* page = view ? report_.findPage(view->page) : nullptr;
  if (!page) {
    log_.addOnce("Subreport " + subreport.name + " names no page; it prints nothing");
    return nullptr;
  }
  if (std::any_of(stack_.begin(), stack_.end(), [&](const Printing& p) { return p.page == page; })) {
    log_.addOnce("Subreport " + subreport.name + " prints page " + page->name + " inside itself; it prints nothing");
    return nullptr;
  }
  out.flowsOn = !view->printOnParent;
  stack_.push_back({page, &out, {}});
  return &treeOf(*page);
}

const BandTree& Subreports::treeOf(const Page& page) {
  auto it = trees_.find(&page);
  if (it == trees_.end()) it = trees_.emplace(&page, readBandTree(page, log_)).first;
  return it->second;
}

const SubreportOutput& Subreports::print(const Band& band, const Object& subreport, PageFlow& flow,
                                         const std::function<void(const BandTree&)>& printTree) {
  auto [it, fresh] = prints_.try_emplace(&subreport, SubreportOutput(), &band);
  SubreportOutput& out = it->second.first;
  if (!fresh) return out;
  const BandTree* tree = begin(subreport, out);
  if (!tree) return out;
  std::vector<std::pair<MemTable*, std::int64_t>> rows;
  for (const auto& [name, table] : sources_)
    if (table && table->active()) rows.emplace_back(table, table->recNo());
  const PageFlow::Outer outer = flow.enterInner();
  printTree(*tree);
  out.height = flow.y();
  flow.leaveInner(outer);
  stack_.pop_back();
  for (const auto& [table, row] : rows)
    if (row >= 0) table->moveTo(row);
  return out;
}

void Subreports::forget(const Band& band) {
  if (holds(band)) std::erase_if(prints_, [&](const auto& print) { return print.second.second == &band; });
}

void Subreports::place(RenderedBand&& band, double x, double top, std::span<const Band* const> reprinting) {
  Printing& printing = stack_.back();
  SubreportOutput& out = *printing.out;
  InnerBand placed;
  placed.top = top, placed.height = band.height;
  for (const Band* header : reprinting)
    for (auto it = printing.headers.rbegin(); it != printing.headers.rend(); ++it)
      if (it->first == header) {
        placed.reprints.push_back(it->second);
        break;
      }
  const Band* designed = band.band;
  if (designed && designed->reprintOnNewPage &&
      (designed->kind == BandKind::Header || designed->kind == BandKind::GroupHeader)) {
    RepeatedHeader& header = out.headers.emplace_back();
    header.height = band.height;
    header.items = band.items;
    for (PreparedItem& item : header.items) offsetItem(item, x, 0);
    printing.headers.emplace_back(designed, static_cast<std::uint32_t>(out.headers.size() - 1));
  }
  placed.subreports = std::move(band.subreports);
  placed.cutObjects = std::move(band.cutObjects);
  offsetAcross(placed, x);
  placed.firstItem = out.items.size();
  for (PreparedItem& item : band.items) {
    offsetItem(item, x, top);
    out.items.push_back(std::move(item));
  }
  placed.endItem = out.items.size();
  out.bands.push_back(std::move(placed));
}

std::vector<const Page*> Subreports::pagesUnder(const Page& page) const {
  std::vector<const Page*> found;
  std::vector<const Page*> todo{&page};
  while (!todo.empty()) {
    const Page* p = todo.back();
    todo.pop_back();
    for (const Band& band : p->bands) {
      if (!holds(band)) continue;
      for (const Object& object : band.objects)
        if (const SubreportView* view = object.subreport())
          if (const Page* named = report_.findPage(view->page);
              named && named != &page && std::find(found.begin(), found.end(), named) == found.end()) {
            found.push_back(named);
            todo.push_back(named);
          }
    }
  }
  return found;
}

void placeSubreport(const SubreportOutput& out, double x, double y, RenderedBand& band) {
  const std::size_t base = band.items.size();
  for (const PreparedItem& item : out.items) {
    band.items.push_back(item);
    offsetItem(band.items.back(), x, y);
  }
  if (!out.flowsOn || out.bands.empty()) return;
  FlowingSubreport& flowing = band.subreports.emplace_back();
  flowing.bands.reserve(out.bands.size());
  for (InnerBand b : out.bands) {
    b.top += y, b.firstItem += base, b.endItem += base;
    offsetAcross(b, x);
    flowing.bands.push_back(std::move(b));
  }
  flowing.headers = out.headers;
  for (RepeatedHeader& header : flowing.headers)
    for (PreparedItem& item : header.items) offsetItem(item, x, 0);
}

SplitBand splitAroundSubreports(const RenderedBand& r, double cut) {
  std::vector<bool> inner(r.items.size(), false);
  for (const FlowingSubreport& f : r.subreports)
    for (const InnerBand& b : f.bands) std::fill(inner.begin() + b.firstItem, inner.begin() + b.endItem, true);
  RenderedBand own;
  own.band = r.band;
  own.height = r.height;
  own.shown = r.shown;
  for (std::size_t i = 0; i < r.items.size(); ++i)
    if (!inner[i]) own.items.push_back(r.items[i]);
  SplitBand s = splitBand(own, cut);

  for (const FlowingSubreport& f : r.subreports) {
    // Above the band that straddles the cut, if one does; the rest starts there. A band holding
    // flowing subreports or self-cutting objects of its own is cut through instead, between
    // their bands or where they cut themselves.
    double at = cut;
    const InnerBand* through = nullptr;
    for (const InnerBand& b : f.bands)
      if (b.top < cut - kEps && b.top + b.height > cut + kEps) {
        if (b.subreports.empty() && b.cutObjects.empty()) at = b.top;
        else through = &b;
        break;
      }
    FlowingSubreport rest;
    rest.headers = f.headers;
    bool continued = false;  // some of it stays above the cut
    double shift = -at;      // for the bands that continue
    // The open headers of the first band that continues print again above it, from `y`;
    // returns their height.
    const auto reprintAbove = [&](const InnerBand& b, double y) {
      const double start = y;
      if (!continued || !rest.bands.empty()) return 0.0;
      for (std::uint32_t h : b.reprints) {
        const RepeatedHeader& header = f.headers[h];
        InnerBand again;
        again.top = y, again.height = header.height, again.firstItem = s.rest.items.size();
        for (const PreparedItem& item : header.items) {
          s.rest.items.push_back(item);
          offsetItem(s.rest.items.back(), 0, y);
        }
        again.endItem = s.rest.items.size();
        rest.bands.push_back(std::move(again));
        y += header.height;
      }
      return y - start;
    };
    for (const InnerBand& b : f.bands) {
      const auto first = r.items.begin() + static_cast<std::ptrdiff_t>(b.firstItem);
      const auto end = r.items.begin() + static_cast<std::ptrdiff_t>(b.endItem);
      if (b.top + b.height <= at + kEps && b.top < at - kEps) {
        s.head.items.insert(s.head.items.end(), first, end);
        s.headHasContent = true;  // a whole band of the subreport (a counting build keeps no items)
        continued = true;
        continue;
      }
      if (&b == through) {
        RenderedBand whole;
        whole.height = b.height;
        whole.subreports = b.subreports;
        whole.cutObjects = b.cutObjects;
        for (auto it = first; it != end; ++it) {
          whole.items.push_back(*it);
          offsetItem(whole.items.back(), 0, -b.top);
        }
        SplitBand part = splitBand(whole, cut - b.top);
        for (PreparedItem& item : part.head.items) {
          offsetItem(item, 0, b.top);
          s.head.items.push_back(std::move(item));
        }
        s.headHasContent = s.headHasContent || part.headHasContent;
        continued = continued || part.headHasContent;
        double top = std::max(0.0, cut + shift);
        const double reprinted = reprintAbove(b, top);
        top += reprinted, shift += reprinted;
        InnerBand moved;
        moved.top = top, moved.height = part.rest.height, moved.reprints = b.reprints;
        moved.subreports = std::move(part.rest.subreports);
        moved.cutObjects = std::move(part.rest.cutObjects);
        moved.firstItem = s.rest.items.size();
        for (PreparedItem& item : part.rest.items) {
          offsetItem(item, 0, top);
          s.rest.items.push_back(std::move(item));
        }
        moved.endItem = s.rest.items.size();
        rest.bands.push_back(std::move(moved));
        shift += part.rest.height - (b.top + b.height - cut);  // what follows, below its rest
        continue;
      }
      shift += reprintAbove(b, std::max(0.0, b.top + shift));
      InnerBand moved = b;
      moved.top = b.top + shift, moved.firstItem = s.rest.items.size();
      for (auto it = first; it != end; ++it) {
        s.rest.items.push_back(*it);
        offsetItem(s.rest.items.back(), 0, shift);
      }
      moved.endItem = s.rest.items.size();
      rest.bands.push_back(std::move(moved));
    }
    for (const InnerBand& b : rest.bands) s.rest.height = std::max(s.rest.height, b.top + b.height);
    if (!rest.bands.empty()) s.rest.subreports.push_back(std::move(rest));
  }
  return s;
}

}  // namespace ostrel::engine
