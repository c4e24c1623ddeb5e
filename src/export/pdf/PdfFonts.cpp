/*
 * Measures glyphs and writes embedded font subsets. GlyphWidths keeps one HarfBuzz font per face
 * and caches widths in PDF's 1000-unit glyph space. FontSet reserves a Type0 font object per face
 * on first reference and merges each page's glyphs and their text. At the end, write() subsets
 * every face in first-reference order, writing the font program, the descriptor, a CID font with
 * /W widths and a ToUnicode CMap, then fills the reserved object with the Type0 font that ties
 * them together.
 */
#include "export/pdf/PdfFonts.h"

#include "export/pdf/Deflate.h"
#include "export/pdf/PdfSyntax.h"

#include <hb-ot.h>
#include <hb-subset.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace ostrel::exports::pdf {

using engine::FontFace;

GlyphWidths::~GlyphWidths() {
  for (auto& [key, f] : fonts_) hb_font_destroy(f.font);
}

GlyphWidths::Face& GlyphWidths::face(const FontFace& key) {
  // Repeated calls for the same face skip the map lookup.
  if (lastKey_ == &key) return *last_;
  auto it = fonts_.find(&key);
  if (it == fonts_.end()) {
    hb_font_t* font = hb_font_create(key.hb);
    hb_ot_font_set_funcs(font);
    // One width per glyph of the face, starting at −1 for not yet measured.
    it = fonts_.emplace(&key, Face{font, std::vector<double>(hb_face_get_glyph_count(key.hb), -1)}).first;
  }
  lastKey_ = &key;
  last_ = &it->second;
  return it->second;
}

hb_font_t* GlyphWidths::font(const FontFace& key) { return face(key).font; }

double GlyphWidths::width(const FontFace& key, std::uint32_t glyph) {
  Face& f = face(key);
  // Each glyph's width is asked for on every line it is drawn in: looked up once.
  double* known = glyph < f.widths.size() ? &f.widths[glyph] : nullptr;
  // Glyph ids past the table are measured every time and never stored; a negative width is
  // returned but not stored either, since −1 marks unknown.
  if (known && *known >= 0) return *known;
  // For an advance of 1229 in a 2048-unit em: 1229 × 1000 / 2048 = 600.0977, rounded to 600.098.
  const unsigned upem = hb_face_get_upem(key.hb);
  // Rounded as /W writes it, so positions computed from it match what viewers compute.
  const double width = std::round(hb_font_get_glyph_h_advance(f.font, glyph) * 1000.0 / upem * 1000) / 1000;
  if (known && width >= 0) *known = width;
  return width;
}

int FontSet::reference(const FontFace* face, ObjectWriter& writer) {
  auto [it, added] = fonts_.try_emplace(face);
  if (added) {
    // The number is reserved on first reference so page resources can name the font before write()
    // fills it.
    it->second.object = writer.reserve();
    order_.push_back(face);
  }
  return it->second.object;
}

void FontSet::use(const FaceGlyphs& glyphs) {
  // at() throws for a face never passed to reference().
  Font& font = fonts_.at(glyphs.face);
  for (const auto& [glyph, text] : glyphs.glyphs) {
    auto [it, added] = font.glyphs.try_emplace(glyph, text);
    // A glyph keeps the first non-empty text any page gave it.
    if (!added && it->second.empty()) it->second = text;
  }
}

namespace {

struct BlobDeleter {
  void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
using Blob = std::unique_ptr<hb_blob_t, BlobDeleter>;

std::string_view bytes(hb_blob_t* blob) {
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  return {data, length};
}

int be16(std::string_view b, std::size_t i) {
  // A signed big-endian 16-bit value at byte i.
  return static_cast<std::int16_t>((static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]));
}

// Six capital letters naming this subset, so that two subsets of one face never share a name.
std::string subsetTag(const FontFace& face, const std::map<std::uint32_t, std::string>& glyphs) {
  // Mixes the file path byte by byte, the face index and each glyph id into a 64-bit hash by xor
  // and multiply.
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&](std::uint64_t v) { hash = (hash ^ v) * 1099511628211ull; };
  for (char c : face.file) mix(static_cast<unsigned char>(c));
  mix(face.index);
  for (const auto& [glyph, text] : glyphs) mix(glyph);
  std::string tag;
  // Six base-26 digits of the hash, lowest first, written as letters.
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
  return tag;
}

std::string postscriptName(const FontFace& face) {
  std::string name;
  for (char c : face.postscriptName)
    if (c > 0x20 && c < 0x7F && std::string_view("()<>[]{}/%#").find(c) == std::string_view::npos) name += c;
  return name.empty() ? "Font" : name;
}

void appendUtf16Hex(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '<';
  // Each UTF-16 unit becomes four hex digits, so a character outside the BMP gives two units.
  for (char16_t u : utf16(utf8))
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 15];
  out += '>';
}

void appendGlyphHex(std::string& out, std::uint32_t glyph) {
  char buffer[8];
  // Two-byte codes to match the <0000><FFFF> codespace; the id is masked to 16 bits.
  std::snprintf(buffer, sizeof buffer, "<%04X>", glyph & 0xFFFF);
  out += buffer;
}

std::string toUnicodeMap(const std::map<std::uint32_t, std::string>& glyphs) {
  std::string cmap =
      "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
      "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
  std::vector<std::pair<std::uint32_t, const std::string*>> mapped;
  // Glyphs without text get no mapping.
  for (const auto& [glyph, text] : glyphs)
    if (!text.empty()) mapped.emplace_back(glyph, &text);
  // Each bfchar block holds at most 100 entries: 250 mappings give blocks of 100, 100 and 50.
  for (std::size_t i = 0; i < mapped.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, mapped.size() - i);
    appendInteger(cmap, static_cast<long long>(n));
    cmap += " beginbfchar\n";
    for (std::size_t k = i; k < i + n; ++k) {
      appendGlyphHex(cmap, mapped[k].first);
      appendUtf16Hex(cmap, *mapped[k].second);
      cmap += '\n';
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
  return cmap;
}

}  // namespace

void FontSet::write(ObjectWriter& writer, Deflater& deflater) {
  GlyphWidths widths;
  for (const FontFace* face : order_) {
    Font& font = fonts_[face];
    // Glyph 0 is always kept in the subset.
    font.glyphs.try_emplace(0, std::string());
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) throw std::bad_alloc();
    hb_set_t* set = hb_subset_input_glyph_set(input);
    for (const auto& [glyph, text] : font.glyphs) hb_set_add(set, glyph);
    // Retained ids keep the glyph ids in the content streams valid, so codes map to glyphs by
    // identity.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
    hb_face_t* subset = hb_subset_or_fail(face->hb, input);
    hb_subset_input_destroy(input);
    if (!subset) throw std::runtime_error("Cannot subset the font " + face->file);
    Blob program(hb_face_reference_blob(subset));
    hb_face_destroy(subset);

    const unsigned upem = hb_face_get_upem(face->hb);
    const double scale = 1000.0 / upem;
    hb_font_t* hb = widths.font(*face);
    // A CFF table selects OpenType embedding (FontFile3, CIDFontType0); otherwise TrueType
    // (FontFile2, CIDFontType2 with an identity CIDToGIDMap).
    const bool cff = hb_blob_get_length(Blob(hb_face_reference_table(face->hb, HB_TAG('C', 'F', 'F', ' '))).get()) > 0;

    const std::string compressed = deflater.compress(bytes(program.get()));
    std::string entries = "/Filter/FlateDecode";
    if (cff) entries += "/Subtype/OpenType";
    else entries += "/Length1 ", appendInteger(entries, static_cast<long long>(bytes(program.get()).size()));
    const int file = writer.addStream(entries, compressed);

    const std::string name = subsetTag(*face, font.glyphs) + "+" + postscriptName(*face);
    hb_font_extents_t extents{};
    hb_font_get_h_extents(hb, &extents);
    hb_position_t capHeight = 0;
    // Without a cap height metric, the ascender stands in.
    if (!hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_CAP_HEIGHT, &capHeight)) capHeight = extents.ascender;
    const float italicAngle = hb_style_get_value(hb, HB_STYLE_TAG_SLANT_ANGLE);
    Blob headTable(hb_face_reference_table(face->hb, HB_TAG('h', 'e', 'a', 'd')));
    const std::string_view head = bytes(headTable.get());
    // The extents are used unless the head table is long enough to hold its box, read as four
    // signed values from byte 36.
    int box[4] = {0, extents.descender, static_cast<int>(upem), extents.ascender};
    if (head.size() >= 44)
      for (int i = 0; i < 4; ++i) box[i] = be16(head, 36 + 2 * static_cast<std::size_t>(i));

    std::string d = "<</Type/FontDescriptor/FontName";
    appendName(d, name);
    d += "/Flags ";
    // Flag 4 marks the font symbolic; 64 adds italic when the face has a slant angle or is slanted
    // synthetically.
    appendInteger(d, 4 | (italicAngle != 0 || face->syntheticItalic ? 64 : 0));
    d += "/FontBBox[";
    for (int i = 0; i < 4; ++i) {
      if (i) d += ' ';
      // Font units scale to 1000 per em: with 2048 units, each is 0.488.
      appendNumber(d, box[i] * scale);
    }
    d += "]/ItalicAngle ";
    appendNumber(d, italicAngle);
    d += "/Ascent ";
    appendNumber(d, extents.ascender * scale);
    d += "/Descent ";
    appendNumber(d, extents.descender * scale);
    d += "/CapHeight ";
    appendNumber(d, capHeight * scale);
    d += "/StemV 80";
    d += cff ? "/FontFile3 " : "/FontFile2 ";
    appendInteger(d, file);
    d += " 0 R>>";
    const int descriptor = writer.add(d);

    std::string cid = cff ? "<</Type/Font/Subtype/CIDFontType0/BaseFont" : "<</Type/Font/Subtype/CIDFontType2/BaseFont";
    appendName(cid, name);
    cid += "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor ";
    appendInteger(cid, descriptor);
    cid += " 0 R/W[";
    // Runs of consecutive glyph ids share one array.
    std::uint32_t previous = 0;
    bool open = false;
    // Ids 3, 4, 5 and 9 give 3[w3 w4 w5]9[w9]; the map keeps the ids ascending.
    for (const auto& [glyph, text] : font.glyphs) {
      if (!open || glyph != previous + 1) {
        if (open) cid += ']';
        appendInteger(cid, glyph);
        cid += '[';
        open = true;
      } else {
        cid += ' ';
      }
      // The same rounded widths that GlyphWidths gave the page content, so positions agree.
      appendNumber(cid, widths.width(*face, glyph));
      previous = glyph;
    }
    if (open) cid += ']';
    cid += "]";
    if (!cff) cid += "/CIDToGIDMap/Identity";
    cid += ">>";
    const int descendant = writer.add(cid);

    const int toUnicode = writer.addStream("/Filter/FlateDecode", deflater.compress(toUnicodeMap(font.glyphs)));

    std::string type0 = "<</Type/Font/Subtype/Type0/BaseFont";
    appendName(type0, name);
    type0 += "/Encoding/Identity-H/DescendantFonts[";
    appendInteger(type0, descendant);
    type0 += " 0 R]/ToUnicode ";
    appendInteger(type0, toUnicode);
    type0 += " 0 R>>";
    // The Type0 font goes into the number reserved by reference(), which the page resources
    // already name.
    writer.write(font.object, type0);
  }
}

}  // namespace ostrel::exports::pdf
