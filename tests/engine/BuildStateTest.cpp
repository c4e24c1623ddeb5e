// Per-build changes to template objects: the template stays as loaded.
#include "engine/BuildState.h"

#include <gtest/gtest.h>

namespace ostrel::engine {
namespace {

TEST(BuildState, ChangesApplyToACopyAndNeverToTheTemplate) {
  Object memo;
  memo.name = "Memo1";
  memo.kind = ObjectKind::Memo;
  memo.view = MemoView{};
  std::get<MemoView>(memo.view).lines = {"[Field]"};
  memo.left = 10, memo.width = 100;
  Object other = memo;

  BuildState state;
  EXPECT_EQ(&state.apply(memo), &memo) << "nothing changed: the template's own object";

  ObjectState& s = state.of(memo);
  s.lines = std::vector<std::string>{"one", "two"};
  s.visible = false;
  s.width = 40;
  s.fillColor = Color::rgb(1, 2, 3);
  const Object& applied = state.apply(memo);
  EXPECT_NE(&applied, &memo);
  EXPECT_EQ(applied.memo()->lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(applied.visible);
  EXPECT_FALSE(state.visible(memo));
  EXPECT_TRUE(state.visible(other));
  EXPECT_EQ(applied.width, 40);
  EXPECT_EQ(applied.left, 10) << "what the state leaves empty keeps the template's value";
  EXPECT_EQ(applied.fill.backColor, Color::rgb(1, 2, 3));
  EXPECT_EQ(&state.apply(memo), &applied) << "the copy lasts until the next change";
  EXPECT_EQ(&state.apply(other), &other);

  EXPECT_EQ(memo.memo()->lines, (std::vector<std::string>{"[Field]"}));
  EXPECT_TRUE(memo.visible);
  EXPECT_EQ(memo.width, 100);
}

}  // namespace
}  // namespace ostrel::engine
