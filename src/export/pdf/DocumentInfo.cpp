/*
 * Writes what the document says about itself. writeInfo adds the information dictionary.
 * writePdfAEntries writes the compressed sRGB profile and the XMP packet, then returns catalog
 * entries that refer to both. Both functions format the same instant in UTC through utc(), once as
 * a PDF date and once as an ISO 8601 date, so the dates agree.
 */
#include "export/pdf/DocumentInfo.h"

#include "export/pdf/Deflate.h"
#include "export/pdf/PdfSyntax.h"
#include "platform/Codec.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ostrel::exports::pdf {

namespace {

// Debian's icc-profiles-free.
constexpr const char* kSrgbProfile = "/usr/share/color/icc/sRGB.icc";

struct Utc {
  int year, month, day, hour, minute, second;
};

// floor to whole days keeps the date right before the epoch as well, where truncation would round
// towards zero. The rest of the day is cut to whole seconds, so 1.5 s after midnight gives
// 00:00:01.
Utc utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss time(floor<seconds>(t - day));
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())};
}

}  // namespace

int writeInfo(ObjectWriter& writer, const DocumentInfo& info) {
  const Utc u = utc(info.created);
  char date[32];
  // The PDF date form: D, a colon, fourteen digits from year to second, then Z for UTC. A
  // four-digit year needs 18 characters of the 32.
  std::snprintf(date, sizeof date, "D:%04d%02d%02d%02d%02d%02dZ", u.year, u.month, u.day, u.hour, u.minute, u.second);
  std::string body = "<<";
  if (!info.title.empty()) {
    body += "/Title";
    appendTextString(body, info.title);
  }
  body += "/Creator(Ostrel)/Producer(Ostrel)/CreationDate";
  appendLiteral(body, date);
  body += ">>";
  return writer.add(body);
}

std::string writePdfAEntries(ObjectWriter& writer, const DocumentInfo& info, Deflater& deflater) {
  // A missing or unreadable file leaves the profile empty, and an empty file does too. Either case
  // throws below.
  std::ifstream in(kSrgbProfile, std::ios::binary);
  const std::string profile{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (profile.empty()) throw std::runtime_error(std::string("PDF/A needs the sRGB colour profile ") + kSrgbProfile);
  // /N 3 gives the profile's three colour components. The profile is deflated with the document's
  // compressor.
  const int icc = writer.addStream("/N 3/Filter/FlateDecode", deflater.compress(profile));

  const Utc u = utc(info.created);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02dZ", u.year, u.month, u.day, u.hour, u.minute, u.second);
  std::string xmp =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
      "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance></rdf:Description>\n"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
      "<xmp:CreatorTool>Ostrel</xmp:CreatorTool><xmp:CreateDate>";
  xmp += date;
  xmp += "</xmp:CreateDate></rdf:Description>\n"
         "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">"
         "<pdf:Producer>Ostrel</pdf:Producer></rdf:Description>\n";
  if (!info.title.empty()) {
    xmp += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">";
    // Escaping keeps markup characters in a title from breaking the XML.
    appendXmlEscaped(xmp, info.title);
    xmp += "</rdf:li></rdf:Alt></dc:title></rdf:Description>\n";
  }
  xmp += "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  // Uncompressed, so that archive tools can read it without a PDF parser.
  const int metadata = writer.addStream("/Type/Metadata/Subtype/XML", xmp);

  // The caller appends these entries to the catalog; they refer to the metadata and profile
  // objects written above.
  std::string entries = "/Metadata ";
  appendInteger(entries, metadata);
  entries += " 0 R/OutputIntents[<</Type/OutputIntent/S/GTS_PDFA1/OutputConditionIdentifier(sRGB IEC61966-2.1)"
             "/Info(sRGB IEC61966-2.1)/DestOutputProfile ";
  appendInteger(entries, icc);
  entries += " 0 R>>]";
  return entries;
}

}  // namespace ostrel::exports::pdf
