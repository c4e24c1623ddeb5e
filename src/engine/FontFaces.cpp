#include "engine/FontFaces.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <pango/pangofc-font.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ostrel::engine {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<FontFace>> faces;
};

Registry& registry() {
  // Never destroyed: exporters may still hold faces while the process exits.
  static Registry* r = new Registry;
  return *r;
}

const FontFace& emptyFace() {
  static const FontFace* face = [] {
    auto* f = new FontFace;
    f->hb = hb_face_get_empty();
    return f;
  }();
  return *face;
}

std::string postscriptName(hb_face_t* face) {
  unsigned length = hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, nullptr, nullptr);
  if (length == 0) return {};
  std::string name(length + 1, '\0');
  unsigned size = length + 1;
  hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name.data());
  name.resize(size);
  return name;
}

}  // namespace

const FontFace& registeredFace(PangoFont* font) {
  if (!font || !PANGO_IS_FC_FONT(font)) return emptyFace();
  FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
  FcChar8* file = nullptr;
  if (!pattern || FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch || !file) return emptyFace();
  int index = 0;
  FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
  FcBool embolden = FcFalse;
  FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden);
  // fontconfig slants an upright face for an italic request by a shearing matrix.
  FcMatrix* matrix = nullptr;
  const bool slanted = FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix && matrix->xy != 0;

  std::string key = reinterpret_cast<const char*>(file);
  key += '\0';
  key += std::to_string(index);
  key += embolden ? 'b' : '-';
  key += slanted ? 'i' : '-';
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.faces[key];
  if (!slot) {
    auto face = std::make_unique<FontFace>();
    face->file = reinterpret_cast<const char*>(file);
    face->index = static_cast<unsigned>(index);
    face->syntheticBold = embolden != FcFalse;
    face->syntheticItalic = slanted;
    hb_blob_t* blob = hb_blob_create_from_file(face->file.c_str());
    face->hb = hb_face_create(blob, face->index);
    hb_blob_destroy(blob);
    hb_face_make_immutable(face->hb);
    face->postscriptName = postscriptName(face->hb);
    slot = std::move(face);
  }
  return *slot;
}

}  // namespace ostrel::engine
