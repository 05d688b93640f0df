// The parsed form every record reader works on: a JSON tree that keeps what a reader of stored
// records must see and a general JSON library hides: keys given twice, the difference between
// integers and floats, and where in the text each value stood. Built by our strict parser from
// text (with positions) or from a nlohmann value (without).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_record/error.h"

namespace velto::json_record {

class Node {
 public:
  enum class Kind : std::uint8_t { null, boolean, negative, unsigned_integer, floating, string, array, object };
  struct Member;

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t negative = 0;         // Kind::negative: always below 0
  std::uint64_t unsigned_integer = 0;
  double floating = 0;               // Kind::floating: written with a fraction or an exponent, or too big for 64 bits
  std::string string;
  std::vector<Node> items;           // Kind::array
  std::vector<Member> members;       // Kind::object, in written order, repeated keys kept
  std::size_t begin = no_offset;     // byte offsets of the value in its text, no_offset for values
  std::size_t end = no_offset;

  bool is_null() const { return kind == Kind::null; }
  bool is_number() const {
    return kind == Kind::negative || kind == Kind::unsigned_integer || kind == Kind::floating;
  }
  // True when the node was read from text; parsed values carry no positions.
  bool from_text() const { return begin != no_offset; }
};

struct Node::Member {
  std::string key;
  std::size_t key_end = no_offset;  // offset just past the key's closing quote
  Node value;
};

// Parses one JSON text: a value surrounded by white space only. Errors name the syntax fault and
// its line and column ("trailing comma at line 3 column 1"). Nesting is limited to 127 levels.
Result<Node> parse(std::string_view text);

// Where a text that arrives in pieces comes from, for a parse that starts before the whole text is
// there. `append_next` appends the next piece to `text` and answers true, or answers false once
// there is no more (the text is whole, or what remains will not come).
class TextSource {
 public:
  virtual ~TextSource() = default;
  virtual bool append_next(std::string& text) = 0;
};

// As parse, but only the outermost value and the keys of its members carry positions: the values
// inside read by the rules of parsed values, as without_positions gives them, without a walk over
// the tree. The second form parses `text` (empty or a first piece) as it grows from `source`, and
// answers once the source has no more; errors are the same as for the whole text.
Result<Node> parse_outer_positions(std::string_view text);
Result<Node> parse_outer_positions(TextSource& source, std::string& text);

// Converts a parsed value. Fails only on nesting deeper than the text parser allows.
Result<Node> to_node(const nlohmann::json& value);
Result<Node> to_node(const nlohmann::ordered_json& value);

// The same tree as a parsed value: without positions, read by the rules of parsed values, but with
// every key given twice still there.
Node without_positions(Node node);

// The node as a nlohmann value (keys sorted; a key given twice keeps its last value).
nlohmann::json to_json(const Node& node);

}  // namespace velto::json_record
