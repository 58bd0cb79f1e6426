/*
 * Stores and queries rows of the sqlite-vec table vec_entries, passing each vector to SQL as
 * compact JSON text that vec_f32() converts. Writes store the fixed zero vector kept in kZeros;
 * searches either rank ids by distance to a caller's vector or list ids unordered.
 */
#include "history/embedding.hpp"

#include "core/json/writer.hpp"

namespace dikto::history {
namespace {

// Compact JSON array of numbers (0.0 for zero), for vec_f32().
std::string vector_json(const std::vector<float>& v) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_array();
  for (float f : v) w.f32(f);
  w.end_array();
  return out;
}

}  // namespace

Status upsert_entry_embedding(db::Connection& conn, std::string_view entry_id) {
  // Built on the first call and reused afterwards: kEmbeddingDimensions zeros as JSON text.
  static const std::string kZeros = vector_json(std::vector<float>(kEmbeddingDimensions, 0.0f));
  // vec0 refuses INSERT OR REPLACE on an existing key ("UNIQUE constraint
  // failed"), so the old row is deleted first, both steps in one savepoint.
  if (auto st = conn.exec("SAVEPOINT upsert_entry_embedding"); !st) return st;
  auto write = [&]() -> Status {
    auto del = conn.prepare("DELETE FROM vec_entries WHERE entry_id = ?1");
    if (!del) return std::unexpected(del.error());
    del->bind(1, entry_id);
    if (auto st = del->run(); !st) return st;
    auto ins = conn.prepare("INSERT INTO vec_entries (entry_id, embedding) VALUES (?1, vec_f32(?2))");
    if (!ins) return std::unexpected(ins.error());
    ins->bind(1, entry_id).bind(2, kZeros);
    return ins->run();
  };
  Status result = write();
  // ROLLBACK TO undoes the delete but leaves the savepoint open, so RELEASE runs on both paths to
  // close it; failures of either are dropped and the write's own status is returned.
  if (!result) (void)conn.exec("ROLLBACK TO upsert_entry_embedding");
  (void)conn.exec("RELEASE upsert_entry_embedding");
  return result;
}

Result<std::vector<std::string>> search_similar_entry_ids(db::Connection& conn, const std::vector<float>& query,
                                                          std::int64_t limit) {
  auto st = query.empty()
                ? conn.prepare("SELECT entry_id FROM vec_entries LIMIT ?1")
                : conn.prepare(
                      "SELECT entry_id FROM vec_entries WHERE embedding MATCH vec_f32(?1) ORDER BY distance LIMIT ?2");
  if (!st) return std::unexpected(st.error());
  // Parameter numbers differ between the two statements: the limit is ?1 without a query and ?2
  // with one.
  if (query.empty()) {
    st->bind(1, limit);
  } else {
    st->bind(1, vector_json(query)).bind(2, limit);
  }
  std::vector<std::string> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return ids;
    // A non-text id stops the read and discards the ids gathered so far.
    if (st->column_type(0) != db::ColumnType::Text) return fail("column 0 (entry_id): expected text");
    ids.emplace_back(st->column_text(0));
  }
}

}  // namespace dikto::history
