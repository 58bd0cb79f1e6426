/*
 * Evaluates one JavaScript expression for every input in a single Node run. Inputs go to a
 * temporary table as hex lines; the generated script decodes each as UTF-8 into `input`, turns the
 * expression's value into a string (or '<throws>') and prints each answer as hex, which is decoded
 * back into bytes here. Hex keeps newlines and any byte in the inputs from breaking the line
 * format.
 */
#include "support/node_answers.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/x_tools.hpp"

namespace dikto::testing {

Result<std::vector<std::string>> node_answers(std::string_view expression, const std::vector<std::string>& inputs) {
  // The process id and call counter give each call its own file names.
  static int runs = 0;
  const std::string stem = fmt::format("{}/dikto_node_{}_{}", ::testing::TempDir(), ::getpid(), runs++);
  const std::string script = stem + ".js";
  const std::string table = stem + ".txt";
  {
    std::ofstream s(script);
    s << "const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\\n');\n"
         "const answer = (input) => { try { return String("
      << expression
      << "); } catch (e) { return '<throws>'; } };\n"
         "const out = [];\n"
         "for (const line of lines) {\n"
         "  if (line === '') continue;\n"
         "  out.push(Buffer.from(answer(Buffer.from(line.slice(1), 'hex').toString('utf8')), 'utf8').toString('hex'));\n"
         "}\n"
         "process.stdout.write(out.join('\\n') + '\\n');\n";
    std::ofstream t(table);
    for (const std::string& in : inputs) {
      // The script drops this first character with line.slice(1) before decoding the hex.
      t << 'x';  // so that an empty input still makes a line
      for (unsigned char c : in) t << fmt::format("{:02x}", c);
      t << '\n';
    }
  }
  auto out = run_x_tool("", {"node", script, table});
  // Both files are removed before the result is checked, so a failed run leaves none behind.
  std::remove(script.c_str());
  std::remove(table.c_str());
  if (!out) return fail(std::move(out.error()));
  std::vector<std::string> answers;
  // Each output line is one answer; the final newline ends the loop without an extra answer.
  for (std::size_t start = 0; start < out->size();) {
    const std::size_t end = out->find('\n', start);
    const std::string hex = out->substr(start, end - start);
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    answers.push_back(std::move(bytes));
    start = end == std::string::npos ? out->size() : end + 1;
  }
  // A mismatch means Node stopped early or printed something else.
  if (answers.size() != inputs.size())
    return fail(fmt::format("Node answered {} lines for {} inputs", answers.size(), inputs.size()));
  return answers;
}

}  // namespace dikto::testing
