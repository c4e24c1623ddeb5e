#include "engine/FontNames.h"

#include "engine/PreparedPages.h"
#include "engine/ReportLog.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace ostrel::engine {
namespace {

struct Resolved {
  FontChoice choice;
  std::string pango;  // the family list Pango is given
};

struct State {
  std::mutex mutex;  // guards everything below
  std::vector<FontSubstitute> substitutes;               // the operator's
  std::unordered_map<std::string, Resolved> byName;      // by lower-cased name
  std::optional<std::vector<std::string>> families;      // installed, once listed
  std::set<std::filesystem::path> folders;               // added already
};

State& state() {
  static State* s = new State;  // never destroyed: builds may still ask while the process exits
  return *s;
}

std::atomic<unsigned> generation{0};

const FcChar8* fc(const std::string& s) { return reinterpret_cast<const FcChar8*>(s.c_str()); }

// Whether a font whose family (any of its names) is `family` is installed.
bool installed(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, fc(family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  const bool any = set && set->nfont > 0;
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return any;
}

// The families of the font fontconfig draws `family` with (its first name first).
std::vector<std::string> matchedFamilies(const std::string& family) {
  std::vector<std::string> names;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, fc(family));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
      names.emplace_back(reinterpret_cast<const char*>(name));
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return names;
}

const FontSubstitute* find(const std::vector<FontSubstitute>& table, const std::string& name) {
  for (const FontSubstitute& s : table)
    if (equalsIgnoreCase(s.name, name)) return &s;
  return nullptr;
}

Resolved resolve(const std::string& name, const std::vector<FontSubstitute>& substitutes) {
  Resolved r;
  r.choice.name = name;
  r.pango = name;
  if (name.empty()) return r;
  if (installed(name)) {
    r.choice.drawnAs = name;
    r.choice.route = FontRoute::Installed;
    return r;
  }
  const FontSubstitute* metric = find(metricCompatibleFonts(), name);
  const FontSubstitute* chosen = find(substitutes, name);
  if (!chosen) chosen = metric ? metric : find(shippedFontSubstitutes(), name);
  const std::vector<std::string> matched = matchedFamilies(name);
  if (chosen && installed(chosen->use)) {
    r.choice.drawnAs = chosen->use;
    r.choice.route = chosen == metric ? FontRoute::MetricCompatible : FontRoute::Substituted;
    // Where fontconfig's own aliases already reach the family, the font is left as it was;
    // else the family is named alone, as those aliases would come before it.
    const bool reached = std::any_of(matched.begin(), matched.end(),
                                     [&](const std::string& f) { return equalsIgnoreCase(f, chosen->use); });
    if (!reached) r.pango = chosen->use;
    return r;
  }
  if (!matched.empty()) r.choice.drawnAs = matched.front();
  return r;
}

const Resolved& lookUp(State& s, const std::string& name) {
  const std::string key = toLowerAscii(name);
  if (auto it = s.byName.find(key); it != s.byName.end()) return it->second;
  return s.byName.emplace(key, resolve(name, s.substitutes)).first->second;
}

void changed(State& s) {
  s.byName.clear();
  s.families.reset();
  ++generation;
}

// Names that ask for a kind of font rather than a font: whatever draws them is no surprise.
bool generic(const std::string& name) {
  static const char* const kinds[] = {"sans-serif", "sans", "serif", "monospace", "mono", "system-ui", "cursive", "fantasy"};
  return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return equalsIgnoreCase(name, k); });
}

}  // namespace

void setFontSubstitutes(std::vector<FontSubstitute> substitutes) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.substitutes = std::move(substitutes);
  changed(s);
}

bool addFontFolder(const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    error = "The font folder " + folder.string() + " is not a folder that can be read";
    return false;
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A server started again with the same settings adds the same folder again.
  const std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
  if (!ec && s.folders.count(canonical)) return true;
  if (ec || !FcConfigAppFontAddDir(nullptr, fc(canonical.string()))) {
    error = "The fonts of " + folder.string() + " cannot be read";
    return false;
  }
  // A rescan would build the configuration anew, without the fonts added here.
  FcConfigSetRescanInterval(nullptr, 0);
  s.folders.insert(canonical);
  changed(s);
  return true;
}

FontChoice chooseFont(const std::string& name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return lookUp(s, name).choice;
}

std::string standInFamily(const std::string& name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const std::vector<FontSubstitute>* tables[] = {&s.substitutes, &metricCompatibleFonts(), &shippedFontSubstitutes()};
  for (const auto* table : tables)
    if (const FontSubstitute* f = find(*table, name)) return f->use;
  return {};
}

std::string pangoFamilies(const std::string& name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return lookUp(s, name).pango;
}

void noteFontSubstitutes(const StyleTable& styles, ReportLog& log) {
  std::set<std::string> names;
  styles.forEach([&](const Style& style) { names.insert(style.font.family); });
  for (const std::string& name : names) {
    const FontChoice c = chooseFont(name);
    const bool surprising = c.route == FontRoute::Substituted ||
                            (c.route == FontRoute::Fallback && !c.drawnAs.empty() && !generic(name) &&
                             !equalsIgnoreCase(c.drawnAs, name));
    if (surprising) log.addOnce("Font " + name + " is drawn as " + c.drawnAs);
  }
}

std::vector<std::string> installedFontFamilies() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.families) {
    std::set<std::string> all;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
      for (int f = 0; f < set->nfont; ++f) {
        FcChar8* name = nullptr;
        for (int i = 0; FcPatternGetString(set->fonts[f], FC_FAMILY, i, &name) == FcResultMatch; ++i)
          all.emplace(reinterpret_cast<const char*>(name));
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    s.families.emplace(all.begin(), all.end());
  }
  return *s.families;
}

std::vector<FontChoice> fontTable() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<FontChoice> out;
  std::set<std::string> seen;
  const std::vector<FontSubstitute>* tables[] = {&metricCompatibleFonts(), &s.substitutes, &shippedFontSubstitutes()};
  for (const auto* table : tables)
    for (const FontSubstitute& f : *table)
      if (seen.insert(toLowerAscii(f.name)).second) {
        out.push_back(lookUp(s, f.name).choice);
        out.back().name = f.name;
      }
  return out;
}

unsigned fontGeneration() { return generation.load(); }

}  // namespace ostrel::engine
