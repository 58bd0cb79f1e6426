#pragma once
// The vector table vec_entries: one 384-component vector per entry id. Nothing
// computes embeddings; every stored vector is the zero vector.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"

namespace dikto::history {

inline constexpr std::size_t kEmbeddingDimensions = 384;

// Writes (or replaces) the entry's zero vector.
Status upsert_entry_embedding(db::Connection& conn, std::string_view entry_id);

// Entry ids nearest to the query vector, at most `limit`; an empty query lists
// ids without ordering. A query of the wrong length fails with sqlite-vec's error.
Result<std::vector<std::string>> search_similar_entry_ids(db::Connection& conn, const std::vector<float>& query,
                                                          std::int64_t limit);

}  // namespace dikto::history
