// Objects drawn from their data: check boxes, barcodes, cross-tabs, rich text, pictures.
#include "engine/LayoutBuilder.h"

namespace ostrel::engine::layout {

void Builder::addFramedBox(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
  // Interning lets objects with the same fill and frame share one style entry.
  items.emplace_back(std::in_place_type<PreparedBox>, preparedBox(rect, styles().intern(boxStyle(object.fill, object.frame))));
}

// A bound field takes precedence over the expression. A missing field is logged and gives nullopt.
// A blank expression with no field also gives nullopt, meaning the object has no data binding.
std::optional<Value> Builder::objectValue(const Object& object, const std::string& dataSet, const std::string& field, const std::string& expression) {
  if (!field.empty()) {
    std::optional<Value> v = ctx_.field(dataSet, field);
    if (!v) log_.addOnce(object.name + ": no field " + dataSet + "." + field);
    return v;
  }
  if (!trimBlanks(expression).empty()) return value(expression, object.name + ".Expression");
  return std::nullopt;
}

bool Builder::checkBoxState(const Object& object) {
  const CheckBoxView& view = *object.checkBox();
  const std::optional<Value> v = objectValue(object, view.dataSetName, view.dataField, view.expression);
  // nullopt has two causes. Only an unbound box falls back to its designed checked state; a bound
  // box whose field is missing stays unchecked.
  if (!v) return view.dataField.empty() && trimBlanks(view.expression).empty() && view.checked;
  if (const std::optional<bool> checked = checkedByValue(*v)) return *checked;
  log_.addOnce(object.name + ": the value is neither true nor false; the box is left unchecked");
  return false;
}

void Builder::renderBarCode(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
  const BarCodeView& view = *object.barCode();
  std::string text;
  // The text comes from the first of these that applies: the bound value, a template containing
  // '[' rendered against the current row, or the literal text.
  if (const std::optional<Value> v = objectValue(object, view.dataSetName, view.dataField, view.expression)) {
    text = valueToText(*v, locale_);
  } else if (view.text.find('[') != std::string::npos) {
    auto it = linkTemplates_.find(&object);
    // The split template is cached per object in linkTemplates_, which applied() clears when the
    // script refreshes the object.
    if (it == linkTemplates_.end()) it = linkTemplates_.emplace(&object, splitText(view.text)).first;
    RenderFormats formats;
    formats.settings = locale_;
    text = engine::render(it->second, ctx_, formats, [&](const TextPart&, const std::string& message) {
             log_.addOnce(object.name + ": " + message);
           }).text;
  } else {
    text = view.text;
  }
  const BarcodeResult code = encodeBarcode(view.barType, text, view.calcCheckSum);
  // On an encoding failure only the framed box already added by draw() remains.
  if (!code.symbol) {
    log_.addOnce("Barcode " + object.name + ": cannot encode \"" + text + "\" as " + view.barType + ": " + code.error);
    return;
  }
  BarcodeLook look;
  look.rect = rect;
  look.rotation = view.rotation;
  look.showText = view.showText;
  look.font = fontSpec(object.font);
  look.name = object.name;
  drawBarcode(*code.symbol, look, measurer_, items);
}

std::shared_ptr<const SelfCutting> Builder::drawCutting(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
  // A block measured by grownHeight is moved out and erased, so each print uses it once and the
  // next print measures again. A cross-tab that was never measured is built here. Items are laid
  // out from the block's origin and shifted into the object's rect.
  if (object.kind != ObjectKind::CrossTab) return BandObjects::drawCutting(object, rect, items);
  // Laid out when the band measured it; the block moves into the object's box.
  const auto it = crossTabs_.find(&object);
  CrossTabBlock block = it != crossTabs_.end() ? std::move(it->second) : crossTabBlock(object);
  if (it != crossTabs_.end()) crossTabs_.erase(it);
  for (PreparedItem& item : block.items) {
    offsetItem(item, rect.x, rect.y);
    items.push_back(std::move(item));
  }
  return std::move(block.cuts);
}

// Objects that are neither rich nor cross-tab keep their designed height. A cross-tab is built
// here and cached for drawCutting.
double Builder::grownHeight(const Object& object) {
  if (object.rich()) return richPrints_.measure(object, richExpressions(object));
  if (!object.crossTab()) return object.height;
  CrossTabBlock& block = crossTabs_[&object];
  block = crossTabBlock(object);
  return block.height;
}

CrossTabBlock Builder::crossTabBlock(const Object& object) {
  // The view is a copy because fitFedRecords may return a changed view for script-fed records.
  CrossView view = *object.crossTab();
  std::vector<CrossRecord> records;
  if (view.fedByScript) {
    // What the script added to the template's object so far (AddValue).
    const void* designed = script_ && resolved_ ? script_->senderOf(*page_, *rendering_, *resolved_) : nullptr;
    if (const auto* fed = designed ? state_.findCrossValues(*static_cast<const Object*>(designed)) : nullptr) records = *fed;
    view = fitFedRecords(view, records);
  } else {
    const MemTable* table = ctx_.source(view.dataSetName);
    if (!table) {
      log_.addOnce("Cross-tab " + object.name + ": no data source " + view.dataSetName);
      return {};
    }
    std::vector<std::string> missing;
    records = crossRecords(view, *table, missing);
    for (const std::string& field : missing) log_.addOnce("Cross-tab " + object.name + ": no field " + view.dataSetName + "." + field);
  }
  // The available width is the page's printable width minus the object's left offset. For example,
  // paper 210 with margins 10 and 10 gives mm(190) - left.
  const double maxWidth = mm(page_->paperWidth - page_->leftMargin - page_->rightMargin) - object.left;
  try {
    const CrossGrid grid = buildCrossGrid(view, records, in_.limits.maxItems);
    return layOutCrossTab(grid, view, object.name, maxWidth, locale_, measurer_, styles());
  } catch (const CrossTabTooLarge& e) {
    throw BuildError("Cross-tab " + object.name + ": " + e.what());
  }
}

// A rich object falls back to a memo copy when richPrints_.take declines it. The copy is made once
// per object and cached in richMemos_. A missing field gives an empty text rather than none.
const Object& Builder::asMemo(const Object& object) {
  const RichView* rich = object.rich();
  if (!rich) return object;
  std::optional<std::string> fieldText;  // a field holds a whole document (or plain text) for each row
  if (!rich->dataField.empty()) {
    const std::optional<Value> v = objectValue(object, rich->dataSetName, rich->dataField, {});
    fieldText = v ? valueToText(*v, locale_) : std::string();
  }
  std::string plain;
  if (richPrints_.take(object, fieldText, plain)) return object;
  std::unique_ptr<Object>& memo = richMemos_[&object];
  if (!memo) {
    memo = std::make_unique<Object>(object);
    MemoView view;
    view.lines = rich->lines;
    view.dataSetName = rich->dataSetName;
    view.dataField = rich->dataField;
    view.stretchMode = rich->stretchMode;
    memo->kind = ObjectKind::Memo;
    memo->view = std::move(view);
  }
  // Each row's text replaces the copy's lines, and expressions are turned off so brackets in the
  // data print literally. The cached plan is dropped so the new lines get planned.
  if (fieldText) {
    // The row's own text, taken literally.
    MemoView& view = std::get<MemoView>(memo->view);
    view.dataSetName.clear(), view.dataField.clear();
    view.allowExpressions = false;
    view.lines = splitLines(plain);
    memoTemplates_.erase(memo.get());
  }
  return *memo;
}

RichPrints::Evaluate Builder::richExpressions(const Object& object) {
  // The returned function captures the object by reference and must not be called after it is
  // gone. Splits are cached by expression text and shared across objects.
  return [this, &object](const std::string& expression) {
    auto it = richParts_.find(expression);
    if (it == richParts_.end()) it = richParts_.emplace(expression, splitText(expression)).first;
    RenderFormats formats;
    formats.settings = locale_;
    return engine::render(it->second, ctx_, formats, [&](const TextPart&, const std::string& message) {
             log_.addOnce(object.name + ": " + message);
           }).text;
  };
}

void Builder::renderPicture(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
  const PictureView& view = *object.picture();
  LoadedImage image;
  // The image source is chosen in this order: embedded image, then file link, then data field.
  // With none of these, the item still carries the frame.
  if (view.image.format != ImageFormat::None) {
    image = pictures_.embedded(object, view);
  } else if (!view.fileLink.empty()) {
    image = pictures_.linked(object, linkName(object, view));
  } else if (!view.dataField.empty()) {
    image = dataImage(object, view);
  }
  if (image.data && (image.data->format == ImageFormat::Emf || image.data->format == ImageFormat::Wmf))
    log_.addOnce("Picture " + object.name + ": EMF and WMF images are not drawn");
  PreparedImage out;
  out.rect = rect;
  Style look;
  look.frame = border(object.frame);
  out.setStyle(styles().intern(look));
  out.data = image.data;
  out.image = fitImage(rect, image.size, view);
  items.push_back(std::move(out));
}

std::string Builder::linkName(const Object& object, const PictureView& view) {
  // There are three forms. Text with '[' is rendered as a template. Text starting with '<' or a
  // quote is evaluated as an expression. Anything else is taken as the trimmed path.
  const std::string link(trimBlanks(view.fileLink));
  if (link.find('[') != std::string::npos) {
    auto it = linkTemplates_.find(&object);
    if (it == linkTemplates_.end()) it = linkTemplates_.emplace(&object, splitText(link)).first;
    RenderFormats formats;
    formats.settings = locale_;
    return engine::render(it->second, ctx_, formats, [&](const TextPart&, const std::string& message) {
             log_.addOnce("Picture " + object.name + ": " + message);
           }).text;
  }
  if (link.starts_with('<') || link.starts_with('\'')) {
    const Value v = value(link, "Picture " + object.name + ".FileLink");
    return valueToText(v, locale_);
  }
  return link;
}

LoadedImage Builder::dataImage(const Object& object, const PictureView& view) {
  const std::optional<Value> v = ctx_.field(view.dataSetName, view.dataField);
  if (!v) {
    log_.addOnce("Picture " + object.name + ": no field " + view.dataSetName + "." + view.dataField);
    return {};
  }
  // A field that is not text, or is empty text, gives no image without a log entry.
  if (!v->isText() || v->text().empty()) return {};
  return pictures_.fromField(object, view, v->text());
}

}  // namespace ostrel::engine::layout
