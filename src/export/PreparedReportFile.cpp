/*
 * Saves a built report as gzip-compressed XML and reads it back. Saving builds the XML in
 * GzipOut's buffer, with Writer appending attributes in the forms the readers below accept, and
 * pumps the buffer through deflate once it passes 64 KiB. Images are written first, each once,
 * under numeric ids that pictures name. Loading inflates the whole file up to a size cap, parses
 * it with pugixml, and checks every number, colour and enumeration, throwing PreparedFileError for
 * anything out of range. Styles read back are interned in a StyleTable, so items with the same
 * look share one.
 */
#include "export/PreparedReportFile.h"

#include "platform/Codec.h"

#include <pugixml.hpp>
#include <zlib.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

namespace ostrel::exports {
namespace {

using namespace engine;

// Loading refuses any file whose version attribute differs from this.
constexpr int kVersion = 1;
// Larger texts than this do not come from our own writer: a guard against compressed bombs.
constexpr std::size_t kMaxXml = std::size_t{1} << 30;

// ---- writing: XML text streamed through deflate ----

class GzipOut {
 public:
  // Window bits 15 plus 16 make zlib write a gzip header and trailer rather than a raw zlib
  // stream; level 6, memory level 8.
  explicit GzipOut(std::ostream& out) : out_(out) {
    if (deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("Cannot start compression");
  }
  // The deflate state is released even when saving stops with an exception.
  ~GzipOut() { deflateEnd(&z_); }

  // Callers append XML to this buffer directly and call flushIfFull between pieces; each pump
  // empties it.
  std::string& buffer() { return text_; }
  void flushIfFull() {
    // Compresses only once 65536 bytes have gathered, so small items are batched; one large piece,
    // such as an image's base64, can grow the buffer well past this first.
    if (text_.size() >= 1 << 16) pump(Z_NO_FLUSH);
  }
  void finish() { pump(Z_FINISH); }

 private:
  // The whole buffer goes in at once; the loop goes on while deflate fills the output chunk, and
  // with Z_FINISH until the stream end has been written.
  void pump(int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(text_.data());
    z_.avail_in = static_cast<uInt>(text_.size());
    unsigned char chunk[1 << 15];
    int result = Z_OK;
    do {
      z_.next_out = chunk;
      z_.avail_out = sizeof chunk;
      result = deflate(&z_, flush);
      if (result == Z_STREAM_ERROR) throw std::runtime_error("Compression failed");
      // Only the bytes produced this round are written: a full 32768-byte chunk, or fewer on the
      // last round.
      out_.write(reinterpret_cast<const char*>(chunk), static_cast<std::streamsize>(sizeof chunk - z_.avail_out));
    } while (z_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    // By the loop's end deflate has taken every input byte, so the buffer is emptied for the next
    // text.
    text_.clear();
  }

  std::ostream& out_;
  z_stream z_{};
  std::string text_;
};

// Appends attributes, each with a leading space, to a shared string; element names and brackets
// are added by the caller.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void attr(const char* name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    // Tab and line ends as references: a parser would turn literal ones into spaces.
    appendXmlEscaped(out_, value, {.blanksAsReferences = true});
    out_ += '"';
  }
  void attr(const char* name, double value) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);  // shortest text that reads back exactly
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    // On a to_chars error nothing is written between the quotes; readers take an empty value as
    // their fallback.
    out_.append(buf, ec == std::errc() ? end : buf);
    out_ += '"';
  }
  // Integers go through the double form, so 3 is written as "3" and read back by the same number
  // parser.
  void attr(const char* name, int value) { attr(name, static_cast<double>(value)); }
  void flag(const char* name, bool value) {
    // Only true is written; a missing attribute reads back as false.
    if (value) attr(name, std::string_view("1"));
  }
  void color(const char* name, const Color& c) {
    static constexpr char kHex[] = "0123456789abcdef";
    char buf[8];
    const std::uint8_t parts[] = {c.r, c.g, c.b, c.a};
    // Each channel becomes two lowercase hex digits, red first and alpha last: r=255, g=0, b=16,
    // a=255 gives "ff0010ff".
    for (int i = 0; i < 4; ++i) buf[2 * i] = kHex[parts[i] >> 4], buf[2 * i + 1] = kHex[parts[i] & 15];
    attr(name, std::string_view(buf, sizeof buf));
  }
  void rect(const Rect& r, const char* x = "x", const char* y = "y", const char* w = "w", const char* h = "h") {
    attr(x, r.x), attr(y, r.y), attr(w, r.w), attr(h, r.h);
  }
  // Attribute names: width, colour and style, after the side's letter for a border.
  struct StrokeNames {
    const char *width, *color, *style;
  };
  void stroke(const StrokeNames& n, const Stroke& s) {
    attr(n.width, s.width);
    color(n.color, s.color);
    attr(n.style, static_cast<int>(s.style));
  }
  void border(const Border& b) {
    // With no sides set nothing is written, and the reader then skips all four strokes.
    if (!b.sides) return;
    attr("sides", static_cast<int>(b.sides));
    // All four strokes are written whenever any side is on, so the reader can load them without
    // checking which sides are set.
    stroke({"lw", "lc", "ls"}, b.left), stroke({"rw", "rc", "rs"}, b.right);
    stroke({"tw", "tc", "ts"}, b.top), stroke({"bw", "bc", "bs"}, b.bottom);
  }

 private:
  std::string& out_;
};

// ---- reading ----

// Any number the writer stores, infinities included: a text's value may be one.
double anyNumber(const pugi::xml_node& n, const char* name, double fallback = 0) {
  const char* text = n.attribute(name).value();
  double v = fallback;
  const std::size_t length = std::strlen(text);
  // A missing attribute has an empty value in pugixml, so it gives the fallback.
  if (length == 0) return fallback;
  // to_chars writes infinities as "inf" or "-inf", which from_chars reads back.
  auto [end, ec] = std::from_chars(text, text + length, v);
  // Trailing characters are refused too: "12px" stops at 'p' and fails instead of being taken as
  // 12.
  if (ec != std::errc() || end != text + length) throw PreparedFileError(std::string("Bad number in attribute ") + name);
  return v;
}

// Geometry and sizes: our writer never stores infinities or NaN there, and exporters would
// write them into documents.
double number(const pugi::xml_node& n, const char* name, double fallback = 0) {
  const double v = anyNumber(n, name, fallback);
  if (!std::isfinite(v)) throw PreparedFileError(std::string("Bad number in attribute ") + name);
  return v;
}

// A whole number within [low, high]: identifiers and bit sets, never converted out of range.
int integer(const pugi::xml_node& n, const char* name, int low, int high, int fallback = 0) {
  const double v = number(n, name, fallback);
  // Example: with 0 and 15 as bounds, "5" passes, "5.5" fails as not whole and "16" as out of
  // range; the checks run on the double, so the cast never sees a value out of range.
  if (v < low || v > high || v != std::trunc(v)) throw PreparedFileError(std::string("Bad value in attribute ") + name);
  return static_cast<int>(v);
}

Color color(const pugi::xml_node& n, const char* name, Color fallback) {
  const char* text = n.attribute(name).value();
  // An empty or missing attribute gives the fallback.
  if (!*text) return fallback;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), v, 16);
  // Exactly eight hex digits are required: "fff" is refused, and a longer run either ends past
  // eight or overflows.
  if (ec != std::errc() || end - text != 8) throw PreparedFileError(std::string("Bad colour in attribute ") + name);
  // The digits were written red, green, blue, alpha, so red is the top byte.
  return Color{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v)};
}

template <class E>
E enumeration(const pugi::xml_node& n, const char* name, int last) {
  // Accepts 0 up to `last`, which callers pass as the enum's final member; a missing attribute
  // reads as 0.
  return static_cast<E>(integer(n, name, 0, last));
}

Rect rect(const pugi::xml_node& n, const char* x = "x", const char* y = "y", const char* w = "w", const char* h = "h") {
  return {number(n, x), number(n, y), number(n, w), number(n, h)};
}

Stroke stroke(const pugi::xml_node& n, const std::string& p) {
  Stroke s;
  // The prefix picks the attribute names: "l" reads lw, lc and ls for a border's left side, ""
  // reads w, c and s for a rule or shape; width defaults to 1 and colour to black.
  s.width = number(n, (p + "w").c_str(), 1);
  s.color = color(n, (p + "c").c_str(), kBlack);
  s.style = enumeration<LineStyle>(n, (p + "s").c_str(), static_cast<int>(LineStyle::Double));
  return s;
}

Border border(const pugi::xml_node& n) {
  Border b;
  // A bit set of four sides; anything above 15 is refused.
  b.sides = static_cast<unsigned>(integer(n, "sides", 0, 15));
  if (b.sides) b.left = stroke(n, "l"), b.right = stroke(n, "r"), b.top = stroke(n, "t"), b.bottom = stroke(n, "b");
  return b;
}

std::optional<Color> fill(const pugi::xml_node& n) {
  // No fill attribute means no fill; one present but empty gives white.
  if (!n.attribute("fill")) return std::nullopt;
  return color(n, "fill", kWhite);
}

std::string inflateAll(std::istream& in) {
  z_stream z{};
  // 15 plus 16 accepts only a gzip wrapper, the kind GzipOut writes.
  if (inflateInit2(&z, 15 + 16) != Z_OK) throw PreparedFileError("Cannot start decompression");
  std::string out;
  char input[1 << 15];
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    in.read(input, sizeof input);
    const std::streamsize got = in.gcount();
    // Input ended before the stream did; the check after the loop reports the file as cut short.
    if (got <= 0) break;
    z.next_in = reinterpret_cast<Bytef*>(input);
    z.avail_in = static_cast<uInt>(got);
    // Each block read is drained in 64 KiB output chunks; bytes after the stream end are left
    // unread.
    while (z.avail_in > 0 && result != Z_STREAM_END) {
      char chunk[1 << 16];
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      result = inflate(&z, Z_NO_FLUSH);
      // Corrupt data or any other error ends the read; inflateEnd runs first so the zlib state is
      // freed.
      if (result != Z_OK && result != Z_STREAM_END) {
        inflateEnd(&z);
        throw PreparedFileError("The prepared-report file is damaged (not a gzip stream of ours)");
      }
      out.append(chunk, sizeof chunk - z.avail_out);
      // The cap is checked after each chunk, so at most one 64 KiB chunk beyond kMaxXml is ever
      // held.
      if (out.size() > kMaxXml) {
        inflateEnd(&z);
        throw PreparedFileError("The prepared-report file is too large");
      }
    }
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END) throw PreparedFileError("The prepared-report file is cut short");
  return out;
}

}  // namespace

void savePreparedReport(const PreparedReport& report, std::ostream& out) {
  // One buffer holds the XML; flushIfFull after each image and item keeps it small. If an
  // exception escapes, GzipOut's destructor frees zlib and the output holds a partial stream.
  GzipOut gz(out);
  std::string& x = gz.buffer();
  Writer w(x);
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preparedreport";
  w.attr("version", kVersion);
  w.attr("title", report.title);
  x += ">\n";
  // Keyed by the shared image data's address, so pictures sharing one ImageData store its bytes
  // once.
  std::unordered_map<const ImageData*, int> images;
  for (const PreparedPage& page : report.pages)
    for (const PreparedItem& item : page.items)
      if (const auto* i = std::get_if<PreparedImage>(&item); i && i->data && !images.count(i->data.get())) {
        // Ids count from 1 in order of first use: the first new image gets 1, and a later picture
        // of the same data finds it in the map and adds nothing.
        const int id = static_cast<int>(images.size()) + 1;
        images.emplace(i->data.get(), id);
        x += "<image";
        w.attr("id", id);
        w.attr("format", static_cast<int>(i->data->format));
        x += '>';
        appendBase64(x, i->data->bytes);
        x += "</image>\n";
        gz.flushIfFull();
      }
  for (const PreparedPage& page : report.pages) {
    x += "<page";
    w.attr("w", page.width);
    w.attr("h", page.height);
    x += ">\n";
    for (const PreparedItem& item : page.items) {
      if (const auto* t = std::get_if<PreparedText>(&item)) {
        x += "<text";
        w.rect(t->rect);
        const Style& st = t->style();
        w.attr("font", st.font.family);
        w.attr("size", st.font.sizePt);
        w.flag("bold", st.font.bold), w.flag("italic", st.font.italic), w.flag("underline", st.font.underline);
        w.flag("strikeout", st.font.strikeout);
        // Black text, zero rotation and clipping on are left out; the reader's fallbacks for
        // colour, rotation and clipped give the same values back.
        if (st.font.color != kBlack) w.color("color", st.font.color);
        if (st.hAlign != HAlign::Left) w.attr("halign", static_cast<int>(st.hAlign));
        if (st.vAlign != VAlign::Top) w.attr("valign", static_cast<int>(st.vAlign));
        if (st.fill) w.color("fill", *st.fill);
        w.border(st.frame);
        if (st.rotation != 0) w.attr("rotation", st.rotation);
        if (!t->url.empty()) w.attr("url", t->url);
        if (!st.name.empty()) w.attr("name", st.name);
        if (!st.clipped) w.attr("clipped", std::string_view("0"));
        if (t->continues) w.attr("continues", std::string_view("1"));
        // Value and format are stored only for non-text values; for text the reader gets value 0
        // and an empty format.
        if (t->valueKind != ValueKind::Text) {
          w.attr("kind", static_cast<int>(t->valueKind));
          w.attr("value", t->value);
          if (st.valueFormat) w.attr("format", st.valueFormat->text);
        }
        x += ">";
        for (const TextLine& l : t->lines) {
          x += "<l";
          // Each laid-out line keeps its position and size, which the reader restores as they are,
          // with no new layout.
          w.attr("x", l.x), w.attr("t", l.top), w.attr("b", l.baseline), w.attr("h", l.height), w.attr("w", l.width);
          x += '>';
          appendXmlEscaped(x, l.text, {.blanksAsReferences = true});
          x += "</l>";
        }
        x += "</text>\n";
      } else if (const auto* b = std::get_if<PreparedBox>(&item)) {
        x += "<box";
        w.rect(b->rect);
        if (b->style().fill) w.color("fill", *b->style().fill);
        w.border(b->style().frame);
        x += "/>\n";
      } else if (const auto* l = std::get_if<PreparedLine>(&item)) {
        x += "<rule";
        w.attr("x1", l->x1), w.attr("y1", l->y1), w.attr("x2", l->x2), w.attr("y2", l->y2);
        w.stroke({"w", "c", "s"}, l->stroke);
        w.flag("arrowstart", l->arrowStart), w.flag("arrowend", l->arrowEnd);
        x += "/>\n";
      } else if (const auto* s = std::get_if<PreparedShape>(&item)) {
        x += "<shape";
        w.rect(s->rect);
        w.attr("kind", static_cast<int>(s->kind));
        if (s->fill) w.color("fill", *s->fill);
        w.stroke({"w", "c", "s"}, s->stroke);
        if (s->curve != 0) w.attr("curve", s->curve);
        x += "/>\n";
      } else if (const auto* i = std::get_if<PreparedImage>(&item)) {
        x += "<picture";
        w.rect(i->rect);
        w.rect(i->image, "ix", "iy", "iw", "ih");
        // The first pass put every data pointer into images, so at() finds it.
        if (i->data) w.attr("image", images.at(i->data.get()));
        w.border(i->style().frame);
        x += "/>\n";
      }
      gz.flushIfFull();
    }
    x += "</page>\n";
  }
  x += "</preparedreport>\n";
  // Pumps the rest with Z_FINISH and writes the gzip trailer; without it loading reports the file
  // as cut short.
  gz.finish();
}

PreparedReport loadPreparedReport(std::istream& in) {
  // Parsed in place by pugixml, so xml must stay alive while doc is read; the strings taken below
  // are copies.
  std::string xml = inflateAll(in);
  pugi::xml_document doc;
  // Our own writer never writes a DTD; none is read.
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!parsed) throw PreparedFileError(std::string("The prepared-report file is damaged: ") + parsed.description());
  const pugi::xml_node root = doc.child("preparedreport");
  if (!root) throw PreparedFileError("Not a prepared-report file");
  // Read as a number, so "1" and "1.0" both pass; a missing version reads as 0 and is refused.
  if (number(root, "version") != kVersion) throw PreparedFileError("A prepared-report file of another version");
  PreparedReport report;
  report.title = root.attribute("title").value();
  std::map<int, std::shared_ptr<const ImageData>> images;
  StyleTable styles;  // the file repeats each object's look on every copy; the pages share it again
  // Images are read before pages, so each picture's id can be resolved; a repeated id keeps the
  // later image.
  for (const pugi::xml_node& n : root.children("image")) {
    auto data = std::make_shared<ImageData>();
    data->format = enumeration<ImageFormat>(n, "format", static_cast<int>(ImageFormat::Unknown));
    std::optional<std::string> bytes = base64Decode(n.child_value(), Base64Blanks::skip);
    if (!bytes) throw PreparedFileError("Bad picture data");
    data->bytes = std::move(*bytes);
    images[integer(n, "id", 0, INT_MAX)] = std::move(data);
  }
  for (const pugi::xml_node& p : root.children("page")) {
    PreparedPage& page = report.pages.emplace_back();
    page.width = number(p, "w");
    page.height = number(p, "h");
    // Elements of any other name are ignored.
    for (const pugi::xml_node& n : p.children()) {
      const std::string_view kind = n.name();
      if (kind == "text") {
        PreparedText t;
        t.rect = rect(n);
        Style st;
        st.font.family = n.attribute("font").value();
        st.font.sizePt = number(n, "size", 10);
        // as_bool reads "1" as true; a missing attribute gives false.
        st.font.bold = n.attribute("bold").as_bool(), st.font.italic = n.attribute("italic").as_bool();
        st.font.underline = n.attribute("underline").as_bool(), st.font.strikeout = n.attribute("strikeout").as_bool();
        st.font.color = color(n, "color", kBlack);
        st.hAlign = enumeration<HAlign>(n, "halign", static_cast<int>(HAlign::Block));
        st.vAlign = enumeration<VAlign>(n, "valign", static_cast<int>(VAlign::Bottom));
        st.fill = fill(n);
        st.frame = border(n);
        st.rotation = number(n, "rotation");
        t.url = n.attribute("url").value();
        st.name = n.attribute("name").value();
        // A missing clipped attribute means clipped; the writer only ever writes "0".
        st.clipped = n.attribute("clipped").as_bool(true);
        t.continues = n.attribute("continues").as_bool(false);
        t.valueKind = enumeration<ValueKind>(n, "kind", static_cast<int>(ValueKind::DateTime));
        t.value = anyNumber(n, "value");
        st.valueFormat = engine::parseValueFormat(n.attribute("format").value());
        // Equal styles come back as one shared entry of the table.
        t.setStyle(styles.intern(st));
        for (const pugi::xml_node& l : n.children("l"))
          t.lines.push_back(TextLine{l.child_value(), number(l, "x"), number(l, "t"), number(l, "b"), number(l, "h"), number(l, "w")});
        page.items.emplace_back(std::move(t));
      } else if (kind == "box") {
        Style st;
        st.fill = fill(n);
        st.frame = border(n);
        PreparedBox b;
        b.rect = rect(n);
        b.setStyle(styles.intern(st));
        page.items.emplace_back(std::move(b));
      } else if (kind == "rule") {
        PreparedLine l{number(n, "x1"), number(n, "y1"), number(n, "x2"), number(n, "y2"), stroke(n, ""),
                       n.attribute("arrowstart").as_bool(), n.attribute("arrowend").as_bool()};
        page.items.emplace_back(l);
      } else if (kind == "shape") {
        PreparedShape s;
        s.rect = rect(n);
        s.kind = enumeration<ShapeKind>(n, "kind", static_cast<int>(ShapeKind::Diagonal2));
        s.fill = fill(n);
        s.stroke = stroke(n, "");
        s.curve = number(n, "curve");
        page.items.emplace_back(s);
      } else if (kind == "picture") {
        PreparedImage i;
        i.rect = rect(n);
        i.image = rect(n, "ix", "iy", "iw", "ih");
        // A picture without an image attribute gets no data.
        if (n.attribute("image")) {
          // An id the file never defined is an error rather than an empty picture.
          auto it = images.find(integer(n, "image", 0, INT_MAX));
          if (it == images.end()) throw PreparedFileError("A picture names an image the file does not hold");
          i.data = it->second;
        }
        Style st;
        st.frame = border(n);
        i.setStyle(styles.intern(st));
        page.items.emplace_back(std::move(i));
      }
    }
  }
  return report;
}

bool looksLikePreparedReport(std::istream& in) {
  char magic[2] = {};
  in.read(magic, 2);
  // 0x1F 0x8B begin every gzip stream; input shorter than two bytes counts as not a prepared
  // report.
  const bool gzip = in.gcount() == 2 && static_cast<unsigned char>(magic[0]) == 0x1F && static_cast<unsigned char>(magic[1]) == 0x8B;
  // Clears end-of-file or fail bits from a short read and rewinds, so the caller can load from the
  // start; the stream must allow seeking.
  in.clear();
  in.seekg(0);
  return gzip;
}

}  // namespace ostrel::exports
