#include "reports/PictureFolders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class PictureFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("ostrel-picture-folders-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(root / "first" / "sub");
    fs::create_directories(root / "second");
    fs::create_directories(root / "firstborn");
    std::ofstream(root / "first" / "a.png") << "first a";
    std::ofstream(root / "first" / "sub" / "b.png") << "first b";
    std::ofstream(root / "second" / "a.png") << "second a";
    std::ofstream(root / "second" / "c.png") << "second c";
    std::ofstream(root / "firstborn" / "d.png") << "sibling";
    std::ofstream(root / "outside.png") << "outside";
    fs::create_symlink(root / "outside.png", root / "first" / "escape.png");
    fs::create_directory_symlink(root / "firstborn", root / "first" / "near");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(PictureFoldersTest, ReadsOnlyFilesInsideTheFolders) {
  const PictureFolders folders({root / "first", root / "second"});
  struct Case {
    std::string name;
    const char* bytes;    // null: refused
    const char* problem;  // when refused
  } const cases[] = {
      {"a.png", "first a", ""},  // the first folder that holds it
      {"c.png", "second c", ""},
      {"sub/b.png", "first b", ""},
      {"./sub/b.png", "first b", ""},
      {"none.png", nullptr, "was not found in the image folders"},
      {"sub", nullptr, "was not found in the image folders"},
      {"../outside.png", nullptr, "leaves the image folders"},
      {"sub/../../outside.png", nullptr, "leaves the image folders"},
      {"escape.png", nullptr, "leaves the image folders"},
      {"near/d.png", nullptr, "leaves the image folders"},  // a sibling whose name starts the same
      {(root / "first" / "a.png").string(), nullptr, "is an absolute path; only files in the image folders are read"},
      {"C:/images/a.png", nullptr, "is an absolute path; only files in the image folders are read"},
      {"http://example.com/a.png", nullptr, "is a URL; only files in the image folders are read"},
      {"file:///etc/hostname", nullptr, "is a URL; only files in the image folders are read"},
  };
  for (const Case& c : cases) {
    const engine::PictureFile file = folders.linkedFile(c.name);
    if (c.bytes) {
      ASSERT_TRUE(file.bytes) << c.name << ": " << file.problem;
      EXPECT_EQ(*file.bytes, c.bytes) << c.name;
    } else {
      EXPECT_FALSE(file.bytes) << c.name;
      EXPECT_EQ(file.problem, c.problem) << c.name;
    }
  }
  EXPECT_EQ(PictureFolders({}).linkedFile("a.png").problem, "was not found in the image folders");
}

}  // namespace
}  // namespace ostrel
