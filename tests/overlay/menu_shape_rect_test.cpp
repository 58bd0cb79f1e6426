// The pill menu's rectangle as the overlay page sends it: object and array
// forms, whole numbers taken as floats, and the refusals of the array form.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "overlay/menu_shape_rect.hpp"

namespace dikto::overlay {
namespace {

Result<OverlayMenuShapeRect> read(std::string_view text) {
  return MenuShapeRectCodec::read_value(nlohmann::json::parse(text), {});
}

TEST(MenuShapeRect, ObjectAndArrayFormsAndTheirRefusals) {
  const OverlayMenuShapeRect rect{1.0, 2.5, 300.0, 40.0};
  EXPECT_EQ(read("[1, 2.5, 300, 40]"), rect);
  EXPECT_EQ(read(R"({"height": 40, "width": 300.0, "y": 2.5, "x": 1, "extra": "kept out"})"), rect);
  const struct {
    const char* json;
    const char* error;
  } refused[] = {
      {"[1, 2.5, 300]", "invalid length 3, expected struct OverlayMenuShapeRect with 4 elements"},
      {"[1, 2.5, 300, 40, 5]", "invalid length 5, expected fewer elements in array"},
      {R"([1, "2.5", 300, 40])", R"(invalid type: string "2.5", expected f64)"},
      // The elements given are tested before the count.
      {R"([1, "2.5"])", R"(invalid type: string "2.5", expected f64)"},
      {R"("1 2.5 300 40")", R"(invalid type: string "1 2.5 300 40", expected struct OverlayMenuShapeRect)"},
      {R"({"x": 1, "y": 2.5, "width": 300})", "missing field `height`"},
      {R"({"x": 1, "y": null, "width": 300, "height": 40})", "invalid type: unit value, expected f64"},
  };
  for (const auto& c : refused) {
    auto result = read(c.json);
    ASSERT_FALSE(result.has_value()) << c.json;
    EXPECT_EQ(result.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace dikto::overlay
