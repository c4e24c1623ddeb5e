// Turning one band of a template into prepared items, before the page flow places it: objects
// are stretched by their text, shifted down by what grew above them (ShiftMode), the band
// follows its objects, and a band too tall for the space left can be cut in two. What the
// objects show (evaluated texts, pictures, check marks, barcodes) comes from the build through
// BandObjects. All lengths are in pixels at 96 dpi; item positions are relative to the band's
// top-left corner until the band is placed.
#pragma once

#include "engine/ImageSize.h"
#include "engine/MemoLayout.h"
#include "engine/PreparedPages.h"
#include "engine/Template.h"
#include "engine/TextMeasure.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::engine {

// A self-cutting block inside a rendered band (SelfCutting below): its items
// [firstItem, endItem), its corner.
class SelfCutting;
struct CutObject {
  std::size_t firstItem = 0, endItem = 0;
  double x = 0, y = 0, height = 0;
  std::shared_ptr<const SelfCutting> cuts;
};

// A band printed inside another band (a subreport's band): where it lies from the top of what
// holds it, and which of the holder's items are its own.
struct FlowingSubreport;

struct InnerBand {
  double top = 0, height = 0;
  std::size_t firstItem = 0, endItem = 0;  // [firstItem, endItem) of the holder's items
  // The headers open over this band that print again above it when it starts a page
  // (ReprintOnNewPage), outer first: indices into the `headers` next to the bands.
  std::vector<std::uint32_t> reprints;
  // Flowing subreports of its own (it holds them): it is cut through, between their bands.
  // Tops from this band's top, items counted from firstItem.
  std::vector<FlowingSubreport> subreports;
  // Self-cutting objects of its own (a cross-tab): it is cut through, where they cut themselves.
  // Corners from this band's top-left (across, from what holds the subreport), items counted
  // from firstItem.
  std::vector<CutObject> cutObjects;
};

// A header that prints again where its subreport continues on a new page: its items, relative
// to its top (and across, to what holds the subreport).
struct RepeatedHeader {
  double height = 0;
  std::vector<PreparedItem> items;
};

// What a subreport printed for one print of the band that holds it; items and bands are
// relative to the subreport's top-left corner.
struct SubreportOutput {
  double height = 0;
  std::vector<PreparedItem> items;
  std::vector<InnerBand> bands;  // in print order
  std::vector<RepeatedHeader> headers;
  bool flowsOn = false;  // continues on the next page when the page is full (not PrintOnParent)
};

// A subreport inside a rendered band that continues on the next page when the page is full:
// the band is cut between its bands, not through them.
struct FlowingSubreport {
  std::vector<InnerBand> bands;  // tops from the holding band's top; items of RenderedBand::items
  std::vector<RepeatedHeader> headers;
};

// An object drawn as a block that cuts itself where its band is cut, rather than through its
// items: a cross-tab cuts between its rows and repeats its column headers below the cut. Items
// and lengths are relative to the block's top-left corner.
struct BlockCut;
class SelfCutting {
 public:
  virtual ~SelfCutting() = default;
  // The block cut at `at` from its top: what stays above (no lower than `at`) and the rest.
  virtual BlockCut cut(double at) const = 0;
};

struct BlockCut {
  std::vector<PreparedItem> head, rest;
  bool headHasContent = false;
  double restHeight = 0;
  std::shared_ptr<const SelfCutting> restCuts;  // how the rest cuts again; null when nothing is left
};

// A band laid out but not yet placed.
struct RenderedBand {
  const Band* band = nullptr;
  double height = 0;
  std::vector<PreparedItem> items;
  // Texts of SuppressRepeated objects, remembered only once the band is placed.
  std::vector<std::pair<const Object*, std::string>> shown;
  std::vector<FlowingSubreport> subreports;  // a band holding these may always split
  std::vector<CutObject> cutObjects;          // and so may a band holding these
  std::size_t unbuilt = 0;  // items a counting layout (BandUse::CountItems) left out of `items`

  // How many items the band leaves on its page, built or not.
  std::size_t itemCount() const { return items.size() + unbuilt; }
};

// What the build supplies for a band's objects.
class BandObjects {
 public:
  virtual ~BandObjects() = default;
  // The object as this build prints it (its BuildState applied, an unreadable rich text as a
  // memo), living as long as the build; null when it does not print.
  virtual const Object* resolve(const Object& designed) = 0;
  // A memo's text evaluated and broken into lines (MemoLayout.h).
  virtual MemoLayout measure(const Object& memo) = 0;
  // The height of an object that grows with its data (a cross-tab, a rich text) for this
  // print; draw() then gets a box that tall.
  virtual double grownHeight(const Object& object) { return object.height; }
  // The band's height for this print, before it stretches (a script may have changed it).
  virtual double bandHeight(const Band& band) { return band.height; }
  // The band's fill for this print (a script may have changed it).
  virtual const Fill& bandFill(const Band& band) { return band.fill; }
  // The band's frame for this print (a script may have changed it).
  virtual const Frame& bandFrame(const Band& band) { return band.frame; }
  // Any object but a memo or a subreport, drawn into `rect`.
  virtual void draw(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) = 0;
  // draw(), and for an object that cuts itself where the band is cut, how it does.
  virtual std::shared_ptr<const SelfCutting> drawCutting(const Object& object, const Rect& rect,
                                                         std::vector<PreparedItem>& items) {
    draw(object, rect, items);
    return nullptr;
  }
  // What a subreport prints for this print of `band`, which holds it; the same output for
  // every layout of one print. Lives until the band is placed.
  virtual const SubreportOutput& printSubreport(const Band& band, const Object& subreport);

  // The styles this build's items share.
  StyleTable& styles() { return styles_; }

  // An emptied list of items whose memory the next band's layout takes over, so that a build
  // placing band after band does not allocate a list for each.
  void recycleItems(std::vector<PreparedItem>&& items) {
    items.clear();
    if (items.capacity() > spareItems_.capacity()) spareItems_ = std::move(items);
  }
  std::vector<PreparedItem> takeSpareItems() { return std::move(spareItems_); }

 private:
  StyleTable styles_;
  std::vector<PreparedItem> spareItems_;
};

// What a band's layout is for: its items, or only its height and how many items it leaves
// (for a build that counts pages, when nothing reads the items: the band is neither cut nor
// moved into a subreport). Counting places no memo text; every other object is still drawn.
enum class BandUse { Items, CountItems };

// Lays out `objects` (the band's, in their aligned places) as `band` prints them.
RenderedBand layOutBand(const Band& band, const std::vector<Object>& objects, BandObjects& content,
                        TextMeasurer& measurer, BandUse use = BandUse::Items);

// Objects with an Align other than None, given their place across the band: left- and
// right-aligned ones stack from the band's sides in file order, centred ones sit in the
// middle, width- and client-aligned ones fill what the stacks leave. nullopt when no object of
// the band is aligned.
std::optional<std::vector<Object>> alignedObjects(const Band& band);

// The objects of each band of a page in their aligned places, worked out once per page and
// kept for the whole build: caches of parsed texts know objects by their address.
class AlignedObjects {
 public:
  const std::vector<Object>& objectsOf(const Page& page, const Band& band);

 private:
  std::map<const Page*, std::vector<std::optional<std::vector<Object>>>> byPage_;
};

// A band cut at `cut` pixels from its top: what stays on this page and what continues on the
// next. Texts are cut between their lines; a line that straddles the cut moves down whole. A
// flowing subreport is cut above its first band that does not fit, and continues from there; a
// self-cutting object cuts itself, and what lies below it moves down by as much as it grew.
struct SplitBand {
  RenderedBand head, rest;
  bool headHasContent = false;  // something more than backgrounds stays above the cut
};
SplitBand splitBand(const RenderedBand& r, double cut);

// Moves an item by (dx, dy).
void offsetItem(PreparedItem& item, double dx, double dy);

// Lines and shapes as the template draws them; any other object as its frame.
void drawPlainObject(const Object& object, const Rect& rect, StyleTable& styles, std::vector<PreparedItem>& items);

// Where an image of `size` (one image pixel a pixel) goes inside its picture box.
Rect fitImage(const Rect& box, std::optional<PixelSize> size, const PictureView& view);

// The template's looks as prepared items carry them.
FontSpec fontSpec(const Font& f);
Stroke stroke(const FrameLine& l);
Border border(const Frame& f);
std::optional<Color> fillColor(const Fill& f);  // nullopt: not filled
Style boxStyle(const Fill& fill, const Frame& frame);  // a box filled and framed so
PreparedBox preparedBox(const Rect& rect, StyleRef style);

}  // namespace ostrel::engine
