#pragma once
// The rectangle of the pill's open menu, in logical pixels of the overlay
// canvas, as the overlay page sends it with set_overlay_menu_open: an object
// {"x", "y", "width", "height"} or an array of the four numbers in that order.
// Whole numbers are taken as floats.

#include "core/json/record.hpp"

namespace dikto::overlay {

struct OverlayMenuShapeRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const OverlayMenuShapeRect&) const = default;
};

const json::RecordDef<OverlayMenuShapeRect>& menu_shape_rect_def();
using MenuShapeRectCodec = json::RecordCodec<OverlayMenuShapeRect, &menu_shape_rect_def>;

}  // namespace dikto::overlay

namespace dikto::json {
// Compiled once, in the file that holds the field table.
extern template struct RecordCodec<overlay::OverlayMenuShapeRect, &overlay::menu_shape_rect_def>;
}  // namespace dikto::json
