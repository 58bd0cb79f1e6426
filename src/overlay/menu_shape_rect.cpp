/*
 * Builds the JSON field table for OverlayMenuShapeRect, one F64Codec per member, and instantiates
 * its record codec here to match the header's extern declaration.
 */
#include "overlay/menu_shape_rect.hpp"

namespace dikto::overlay {

const json::RecordDef<OverlayMenuShapeRect>& menu_shape_rect_def() {
  // Built once, on the first call.
  static const json::RecordDef<OverlayMenuShapeRect> def{
      "OverlayMenuShapeRect",
      {
          json::field<&OverlayMenuShapeRect::x, json::F64Codec>("x"),
          json::field<&OverlayMenuShapeRect::y, json::F64Codec>("y"),
          json::field<&OverlayMenuShapeRect::width, json::F64Codec>("width"),
          json::field<&OverlayMenuShapeRect::height, json::F64Codec>("height"),
      }};
  return def;
}

}  // namespace dikto::overlay

namespace dikto::json {
template struct RecordCodec<overlay::OverlayMenuShapeRect, &overlay::menu_shape_rect_def>;
}  // namespace dikto::json
