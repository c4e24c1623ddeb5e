// How the design order of a page's bands becomes the tree of data bands with their headers,
// footers and groups.
#include "engine/BandTree.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel::engine {
namespace {

// A page from a band order written as "kind:name" words: 1…6 data levels, H header, F footer,
// GH and GF groups, T title, S summary.
Page pageOf(const std::string& order) {
  static const std::pair<const char*, BandKind> kinds[] = {
      {"1", BandKind::MasterData}, {"2", BandKind::DetailData},   {"3", BandKind::SubdetailData},
      {"4", BandKind::DataBand4},  {"5", BandKind::DataBand5},    {"6", BandKind::DataBand6},
      {"H", BandKind::Header},     {"F", BandKind::Footer},       {"GH", BandKind::GroupHeader},
      {"GF", BandKind::GroupFooter}, {"T", BandKind::ReportTitle}, {"S", BandKind::ReportSummary}};
  Page page;
  std::istringstream words(order);
  std::string word;
  while (words >> word) {
    const std::size_t colon = word.find(':');
    Band band;
    band.name = word.substr(colon + 1);
    bool known = false;
    for (const auto& [code, kind] : kinds)
      if (word.substr(0, colon) == code) band.kind = kind, known = true;
    if (!known) throw std::runtime_error("unknown band kind in " + word);
    page.bands.push_back(std::move(band));
  }
  return page;
}

std::string name(const Band* b) { return b ? b->name : "-"; }

// "M[h:HM f:FM g:GH/GF]{D[f:FD]}" for each master, separated by spaces.
std::string describe(const DataNode& node) {
  std::string out = node.data->name;
  std::vector<std::string> parts;
  if (node.header) parts.push_back("h:" + node.header->name);
  if (node.footer) parts.push_back("f:" + node.footer->name);
  for (std::size_t g = 0; g < node.groupHeaders.size(); ++g)
    parts.push_back("g:" + name(node.groupHeaders[g]) + "/" + name(node.groupFooters[g]));
  if (!parts.empty()) {
    out += "[";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    out += "]";
  }
  if (!node.details.empty()) {
    out += "{";
    bool first = true;
    for (const DataNode& d : node.details) out += (first ? "" : ",") + describe(d), first = false;
    out += "}";
  }
  return out;
}

std::string describe(const BandTree& tree) {
  std::string out;
  for (const DataNode& m : tree.masters) out += (out.empty() ? "" : " ") + describe(m);
  return out;
}

TEST(BandTree, DesignOrderFollowsNesting) {
  struct Case {
    const char* order;
    const char* tree;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"H:HM 1:M F:FM", "M[h:HM f:FM]", {}},
      // The detail's footer takes the first slot; the next footer passes up to the master.
      {"1:M 2:D F:FD F:FM", "M[f:FM]{D[f:FD]}", {}},
      {"H:HM 1:M H:HD 2:D F:FD F:FM", "M[h:HM f:FM]{D[h:HD f:FD]}", {}},
      // Headers stacked above nested levels: the outer one is the master's.
      {"H:HM H:HD 1:M 2:D F:FD F:FM", "M[h:HM f:FM]{D[h:HD f:FD]}", {}},
      // A footer right below a detail is the detail's, as the design order says.
      {"1:M 2:D F:F", "M{D[f:F]}", {}},
      // Once the master took a footer, its details are closed: a third footer has no place.
      {"1:M 2:D F:FD F:FM F:X", "M[f:FM]{D[f:FD]}", {"Footer X has no data band above it; it is not printed"}},
      // A master footer after a detail with its own footer, then a second master.
      {"1:M 2:D F:FD F:FM 1:N F:FN", "M[f:FM]{D[f:FD]} N[f:FN]", {}},
      // Two details of one master, each with a footer, then the master's.
      {"1:M 2:A F:FA 2:B F:FB F:FM", "M[f:FM]{A[f:FA],B[f:FB]}", {}},
      // Group footers close around the detail levels.
      {"GH:G 1:M 2:D F:FD GF:GE F:FM", "M[f:FM g:G/GE]{D[f:FD]}", {}},
      {"GH:G1 GH:G2 1:M GH:GD 2:D GF:GDE F:FD GF:G2E GF:G1E F:FM",
       "M[f:FM g:G1/G1E g:G2/G2E]{D[f:FD g:GD/GDE]}", {}},
      // A group footer placed at the master closes the detail: the next footer is the master's.
      {"GH:G 1:M 2:D GF:GE F:FM", "M[f:FM g:G/GE]{D}", {}},
      // Six levels deep, every footer passing up in turn.
      {"1:L1 2:L2 3:L3 4:L4 5:L5 6:L6 F:F6 F:F5 F:F4 F:F3 F:F2 F:F1",
       "L1[f:F1]{L2[f:F2]{L3[f:F3]{L4[f:F4]{L5[f:F5]{L6[f:F6]}}}}}", {}},
      // A level skipped: the deeper band still belongs to the nearest level above it.
      {"1:M 3:S F:FS F:FM", "M[f:FM]{S[f:FS]}", {}},
      {"2:D F:FD", "D[f:FD]", {"Data band D has no master above it; it prints as a master"}},
      {"F:F 1:M H:H GH:G GF:GF",
       "M",
       {"Footer F has no data band above it; it is not printed",
        "Group footer GF has no group header above it; it is not printed",
        "Header H has no data band below it; it is not printed",
        "Group header G has no data band below it; it is not printed"}},
  };
  for (const Case& c : cases) {
    const Page page = pageOf(c.order);
    ReportLog log;
    const BandTree tree = readBandTree(page, log);
    EXPECT_EQ(describe(tree), c.tree) << c.order;
    EXPECT_EQ(log.lines(), c.log) << c.order;
  }
}

TEST(BandTree, TitleAndSummaryStandApart) {
  const Page page = pageOf("T:Title 1:M F:FM S:Sum");
  ReportLog log;
  const BandTree tree = readBandTree(page, log);
  EXPECT_EQ(name(tree.reportTitle), "Title");
  EXPECT_EQ(name(tree.reportSummary), "Sum");
  EXPECT_EQ(describe(tree), "M[f:FM]");
}

}  // namespace
}  // namespace ostrel::engine
