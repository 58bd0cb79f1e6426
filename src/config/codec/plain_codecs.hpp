#pragma once
// Short names of the plain value codecs used by the settings field tables.

#include <cstdint>

#include "core/json/codecs.hpp"

namespace dikto::config::plain {

using Bool = json::BoolCodec;
using Str = json::StringCodec;
using OptStr = json::OptionalCodec<json::StringCodec>;
using Strings = json::ListCodec<json::StringCodec>;
using StrMap = json::MapCodec<json::StringCodec>;
using U32 = json::IntCodec<std::uint32_t>;
using U64 = json::IntCodec<std::uint64_t>;
using I32 = json::IntCodec<std::int32_t>;

}  // namespace dikto::config::plain
