#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class InsideFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("ostrel-paths-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(root / "a" / "b" / "sub");
    fs::create_directories(root / "a" / "bc");
    std::ofstream(root / "a" / "b" / "in.txt") << "x";
    std::ofstream(root / "a" / "bc" / "out.txt") << "x";
    fs::create_symlink(root / "a" / "bc" / "out.txt", root / "a" / "b" / "escape.txt");
    fs::create_directory_symlink(root / "a" / "bc", root / "a" / "b" / "away");
    fs::create_symlink(root / "a" / "b" / "in.txt", root / "a" / "b" / "sub" / "back.txt");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(InsideFolder, ResolvesLinksAndDotsBeforeComparing) {
  struct Case {
    const char* candidate;  // relative to root / "a" / "b"
    bool inside;
  } const cases[] = {
      {"in.txt", true},
      {"", true},                    // the folder itself
      {"sub/../in.txt", true},
      {"sub/back.txt", true},        // a link that stays inside
      {"not-yet/there.txt", true},   // parts that do not exist are taken as written
      {"../bc/out.txt", false},      // ".." leads out
      {"sub/../../bc/out.txt", false},
      {"escape.txt", false},         // a link to a file elsewhere
      {"away/out.txt", false},       // a linked folder elsewhere
      {"away/../in.txt", false},     // ".." after a link goes up from where the link leads
      {"../b", true},
      {"../bc", false},              // a sibling that shares the folder's name as a prefix
  };
  const fs::path folder = root / "a" / "b";
  for (const Case& c : cases) EXPECT_EQ(ostrel::isInsideFolder(folder, folder / c.candidate), c.inside) << c.candidate;
  EXPECT_TRUE(ostrel::isInsideFolder(root / "a" / "b" / "", folder / "in.txt")) << "a trailing separator on the folder";
  EXPECT_FALSE(ostrel::isInsideFolder(root / "a" / "b", root / "a" / "bc" / "out.txt"));
  EXPECT_TRUE(ostrel::isInsideFolder(root / "a" / "b" / "away", root / "a" / "bc" / "out.txt"))
      << "a folder given through a link is its target";
}

}  // namespace
