// A strict JSON parser that keeps what nlohmann's parser folds away (repeated keys, positions,
// integer versus float as written). Its error texts and positions follow the reader the stored
// files were written against: a fault found at the character ahead is reported at that
// character's column, one found while consuming at the last consumed byte.
#include "json_record/node.h"

#include "json_record/utf8.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace velto::json_record {
namespace {

// Containers may nest this deep minus one; the limit keeps hostile input off the stack.
constexpr int recursion_limit = 128;

// Reads a JSON text into a tree of Node in one forward pass, and converts between that tree and
// nlohmann values. document() reads the outermost value; value() picks a reader by the first byte,
// and array and object call value() again for what they hold, all sharing the cursor, the depth
// and two stacks. Where the text runs out, grow asks the source for more, so a text in pieces
// takes the same path as a whole one. Errors carry a byte offset, which the parse functions turn
// into line and column. A Parser serves one text and is not reset after an error.
class Parser {
 public:
  // `positions_below`: how deep values still carry their positions (0: the outermost value and the
  // keys of its members only). `source`, when given, appends the rest of a text that arrives in
  // pieces to `*growing`, which `text` views.
  Parser(std::string_view text, int positions_below = recursion_limit, TextSource* source = nullptr,
         std::string* growing = nullptr)
      : text_(text), positions_below_(positions_below), source_(source), growing_(growing) {}

  // Only whitespace may follow the value. With a source, this check reads on until the source has
  // ended, so the node is not returned before the whole text has arrived.
  Result<Node> document() {
    Node node;
    if (auto done = value(node); !done) return std::unexpected(done.error());
    skip_whitespace();
    if (!at_end()) return std::unexpected(peek_error("trailing characters"));
    return node;
  }

 private:
  // i_ equals the number of bytes consumed, which is also the column of the last consumed byte on
  // a first line. peek_error counts the unread byte too: in "[1 x" the x is at index 3 and is
  // reported at 4. Its clamp keeps a fault at the end of the text from pointing past it.
  Error error(std::string message) const { return custom_error(std::move(message), i_); }
  Error peek_error(std::string message) const {
    return custom_error(std::move(message), std::min(text_.size(), i_ + 1));
  }

  // True once every byte has been read; a text that arrives in pieces is waited for here.
  bool at_end() { return i_ >= text_.size() && !grow(); }
  // Returns true only when there is at least one new byte to read.
  bool grow() {
    while (source_ != nullptr) {
      const std::size_t before = growing_->size();
      if (!source_->append_next(*growing_)) {
        // Forgetting the source makes the end final: later calls return false without asking it
        // again.
        source_ = nullptr;
        break;
      }
      // Appending may move the string's storage, so the view is taken again. i_ and the other
      // saved places are indexes and stay right; a pointer or view into the old text would dangle.
      text_ = *growing_;
      // An empty piece is not the end of the text, so the loop asks for the next one.
      if (growing_->size() > before) return true;
    }
    return false;
  }
  // Does no bounds check: a byte must be known to exist at i_, normally because at_end() has just
  // returned false.
  char peek() const { return text_[i_]; }

  void skip_whitespace() {
    while (!at_end()) {
      char c = text_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
  }

  std::expected<void, Error> value(Node& node) {
    skip_whitespace();
    if (at_end()) return std::unexpected(peek_error("EOF while parsing a value"));
    // depth_ is the number of containers open around this value, 0 for the outermost. With
    // positions_below_ at 0 only that one is marked; with the default every value is, since enter
    // keeps depth_ below the limit.
    const bool positioned = depth_ <= positions_below_;
    if (positioned) node.begin = i_;
    char c = peek();
    std::expected<void, Error> done;
    switch (c) {
      case 'n': done = literal("null"); node.kind = Node::Kind::null; break;
      case 't': done = literal("true"); node.kind = Node::Kind::boolean; node.boolean = true; break;
      case 'f': done = literal("false"); node.kind = Node::Kind::boolean; break;
      case '"': {
        ++i_;
        done = string(node.string);
        node.kind = Node::Kind::string;
        break;
      }
      case '[': done = array(node); break;
      case '{': done = object(node); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          done = number(node);
        } else {
          return std::unexpected(peek_error("expected value"));
        }
    }
    if (!done) return done;
    if (positioned) node.end = i_;
    return {};
  }

  // The caller has matched the first byte, so it is skipped. Each further byte is consumed before
  // it is compared, which puts the error on the wrong byte: "nul1" fails at offset 4. What follows
  // the word is left to the caller, so "nullx" fails there.
  std::expected<void, Error> literal(std::string_view word) {
    ++i_;
    for (char expected : word.substr(1)) {
      if (at_end()) return std::unexpected(error("EOF while parsing a value"));
      char c = text_[i_++];
      if (c != expected) return std::unexpected(error("expected ident"));
    }
    return {};
  }

  // Walks the number's grammar by hand first, because from_chars alone would not enforce JSON's
  // rules, then converts the whole literal at once. Integers that fit become unsigned_integer or
  // negative; everything else becomes a double.
  std::expected<void, Error> number(Node& node) {
    std::size_t start = i_;
    bool negative = peek() == '-';
    if (negative) ++i_;
    if (at_end()) return std::unexpected(error("invalid number"));
    char first = text_[i_++];
    if (first < '0' || first > '9') return std::unexpected(error("invalid number"));
    if (first == '0') {
      // A leading zero must stand alone: "01" is refused at the 1, while "0", "0.5" and "0e1" go
      // on.
      if (!at_end() && peek() >= '0' && peek() <= '9') return std::unexpected(peek_error("invalid number"));
    } else {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = i_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
      // At least one digit must follow the point, so "1." and "1.e5" are refused.
      if (i_ == digits) {
        return std::unexpected(at_end() ? peek_error("EOF while parsing a value") : peek_error("invalid number"));
      }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return std::unexpected(error("EOF while parsing a value"));
      char d = text_[i_++];
      if (d < '0' || d > '9') return std::unexpected(error("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    // Taken only now: a text that arrives in pieces may have moved while the digits were read.
    std::string_view literal = text_.substr(start, i_ - start);

    if (!is_float) {
      std::string_view magnitude = negative ? literal.substr(1) : literal;
      std::uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
      // The magnitude holds digits only, so this fails just when it exceeds 64 bits.
      // 18446744073709551616 (2^64) then falls through and is read as a double.
      if (ec == std::errc() && ptr == magnitude.data() + magnitude.size()) {
        if (!negative) {
          node.kind = Node::Kind::unsigned_integer;
          node.unsigned_integer = value;
          return {};
        }
        // "-0" and magnitudes beyond the signed range are kept as floats.
        if (value != 0 && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          node.kind = Node::Kind::negative;
          // The subtraction wraps in unsigned arithmetic, so that 2^63, which has no positive
          // int64 form, still becomes the lowest int64. For 5 it gives 2^64 - 5, which converts to
          // -5.
          node.negative = static_cast<std::int64_t>(0 - value);
          return {};
        }
      }
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // from_chars leaves value untouched here, so it has to be set. Too large is an error; too
    // small becomes a zero that keeps its sign, so -1e-400 reads as -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (overflows(literal)) return std::unexpected(error("number out of range"));
      value = negative ? -0.0 : 0.0;
    }
    node.kind = Node::Kind::floating;
    node.floating = value;
    return {};
  }

  // from_chars reports both overflow and underflow as out of range; the decimal exponent of the
  // literal tells them apart (they are hundreds of orders of magnitude apart).
  static bool overflows(std::string_view literal) {
    // The scan finds the power of ten of the first nonzero digit. Leading zeros before the point
    // do not count as integer digits, and zeros straight after it are counted apart.
    long integer_digits = 0;
    long fraction_zeros = 0;
    bool seen_digit = false;
    bool in_fraction = false;
    long exponent = 0;
    for (std::size_t i = 0; i < literal.size(); ++i) {
      char c = literal[i];
      if (c == '-') continue;
      if (c == '.') {
        in_fraction = true;
      } else if (c == 'e' || c == 'E') {
        std::string_view rest = literal.substr(i + 1);
        bool negative = !rest.empty() && rest[0] == '-';
        if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), exponent);
        // An exponent too long for a long leaves the variable at 0, which would hide its
        // direction. A large fixed value takes its place, and the sign is applied next.
        if (ec == std::errc::result_out_of_range) exponent = 100000;
        if (negative) exponent = -exponent;
        break;
      } else if (!in_fraction) {
        if (seen_digit || c != '0') {
          seen_digit = true;
          ++integer_digits;
        }
      } else if (!seen_digit) {
        if (c == '0') {
          ++fraction_zeros;
        } else {
          seen_digit = true;
        }
      }
    }
    // 12.5e-400 has two integer digits, so 1 - 400 = -399: underflow. 0.001e400 has two zeros
    // after the point, so -3 + 400 = 397: overflow. The sign alone decides, which holds only
    // because the caller asks about literals already found out of range.
    long magnitude = integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1);
    return magnitude + exponent > 0;
  }

  // Bytes from 0x80 up count as plain; string() checks their encoding once the closing quote is
  // reached.
  static bool plain(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20; }

  // Reads the rest of a string whose opening quote has been consumed. Runs of bytes that need no
  // decoding are copied whole: a byte at a time was most of the cost of reading a long request.
  std::expected<void, Error> string(std::string& out) {
    std::size_t start = i_;
    while (true) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      const std::size_t run = i_;
      while (i_ < text_.size() && plain(static_cast<unsigned char>(text_[i_]))) ++i_;
      out.append(text_.data() + run, i_ - run);
      // The run stopped because the bytes ran out, not at a special byte. Going round again lets
      // at_end() fetch the next piece or report the end.
      if (i_ == text_.size()) continue;
      unsigned char c = static_cast<unsigned char>(text_[i_++]);
      if (c == '"') break;
      if (c == '\\') {
        auto escaped = escape(out);
        if (!escaped) return escaped;
        continue;
      }
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // The raw bytes between the quotes are checked in one go, so a character split over two pieces
    // is whole by now. Checking the source is enough for the decoded text too: escapes are ASCII
    // there, and escape() lets no unpaired surrogate through.
    if (!is_valid_utf8(text_.substr(start, i_ - 1 - start))) return std::unexpected(error("invalid unicode code point"));
    return {};
  }

  // Starts just after the backslash and appends the decoded character to out.
  std::expected<void, Error> escape(std::string& out) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    char c = text_[i_++];
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: return std::unexpected(error("invalid escape"));
    }
    auto first = hex4();
    if (!first) return std::unexpected(first.error());
    std::uint32_t code = *first;
    if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (at_end() || peek() != '\\') {
        // The offending byte is consumed first, so that the error falls on it and not on the byte
        // before.
        if (!at_end()) ++i_;
        return std::unexpected(error("unexpected end of hex escape"));
      }
      ++i_;
      if (at_end() || peek() != 'u') {
        if (!at_end()) ++i_;
        return std::unexpected(error("unexpected end of hex escape"));
      }
      ++i_;
      auto second = hex4();
      if (!second) return std::unexpected(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
      code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, code);
    return {};
  }

  std::expected<std::uint32_t, Error> hex4() {
    // The four digits may be split over pieces, so pieces are fetched until four bytes are there
    // or the source ends.
    while (text_.size() - i_ < 4 && grow()) {
    }
    if (text_.size() - i_ < 4) {
      i_ = text_.size();
      return std::unexpected(error("EOF while parsing a string"));
    }
    std::uint32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text_[i_++];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::unexpected(error("invalid escape"));
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return code;
  }

  // Expects a code of at most 0x10FFFF, which escape() guarantees. U+00E9 becomes C3 A9: 0xE9 >> 6
  // is 3, and the low six bits are 0x29.
  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }


  // The bracket is consumed only after the check, so the error points at it. 127 open containers
  // pass and the 128th is refused. array and object lower depth_ again when they close; on an
  // error it stays raised, as parsing ends.
  std::expected<void, Error> enter() {
    if (++depth_ >= recursion_limit) return std::unexpected(peek_error("recursion limit exceeded"));
    ++i_;
    return {};
  }

  // The items and members of the containers being read wait on these stacks, reused from one
  // container to the next, and move into a vector of their exact size once the container closes:
  // growing each container's vector as it filled cost an allocation and a move of every element so
  // far per doubling, most of the cost of reading a long request.
  template <class T>
  static void move_top(std::vector<T>& stack, std::size_t mark, std::vector<T>& out) {
    // Elements below mark belong to containers that are still open and must stay. In [1,[2,3]] the
    // inner array has mark 1, so when it closes 2 and 3 move out, 1 remains, and the finished
    // inner array is then pushed after it.
    out.reserve(stack.size() - mark);
    for (auto it = stack.begin() + static_cast<std::ptrdiff_t>(mark); it != stack.end(); ++it) out.push_back(std::move(*it));
    // Drops the moved-from elements but keeps the capacity for the next container.
    stack.resize(mark);
  }

  std::expected<void, Error> array(Node& node) {
    node.kind = Node::Kind::array;
    if (auto entered = enter(); !entered) return entered;
    const std::size_t mark = items_.size();
    bool first = true;
    while (true) {
      skip_whitespace();
      if (at_end()) return std::unexpected(peek_error("EOF while parsing a list"));
      char c = peek();
      if (c == ']') break;
      if (!first) {
        if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        ++i_;
        skip_whitespace();
        if (at_end()) return std::unexpected(peek_error("EOF while parsing a value"));
        // Without this check the bracket would reach value() and be reported as "expected value".
        if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
      }
      first = false;
      // Read into a local and pushed when complete: a nested array pushes onto items_ as well,
      // which may move its storage and would leave a reference into it dangling.
      Node item;
      if (auto done = value(item); !done) return done;
      items_.push_back(std::move(item));
    }
    ++i_;
    --depth_;
    move_top(items_, mark, node.items);
    return {};
  }

  std::expected<void, Error> object(Node& node) {
    node.kind = Node::Kind::object;
    if (auto entered = enter(); !entered) return entered;
    const std::size_t mark = members_.size();
    // enter has already counted this object, hence the + 1. With positions_below_ at 0 the
    // outermost object sees depth 1, so its keys are marked, while its values, also at depth 1,
    // are not.
    const bool positioned = depth_ <= positions_below_ + 1;
    bool first = true;
    while (true) {
      skip_whitespace();
      if (at_end()) return std::unexpected(peek_error("EOF while parsing an object"));
      char c = peek();
      if (c == '}') break;
      if (!first) {
        if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
        ++i_;
        skip_whitespace();
        if (at_end()) return std::unexpected(peek_error("EOF while parsing a value"));
        c = peek();
        if (c == '}') return std::unexpected(peek_error("trailing comma"));
      }
      first = false;
      if (c != '"') return std::unexpected(peek_error("key must be a string"));
      ++i_;
      Node::Member member;
      if (auto key = string(member.key); !key) return std::unexpected(key.error());
      if (positioned) member.key_end = i_;
      skip_whitespace();
      if (at_end()) return std::unexpected(peek_error("EOF while parsing an object"));
      if (peek() != ':') return std::unexpected(peek_error("expected `:`"));
      ++i_;
      if (auto item = value(member.value); !item) return item;
      // Members keep the order of the text and are not compared, so a repeated key appears twice
      // in the node.
      members_.push_back(std::move(member));
    }
    ++i_;
    --depth_;
    move_top(members_, mark, node.members);
    return {};
  }

  std::string_view text_;
  // Index of the next unread byte.
  std::size_t i_ = 0;
  int depth_ = 0;
  int positions_below_;
  // Null when the whole text was given at the start, or once the source has ended.
  TextSource* source_;
  std::string* growing_;
  std::vector<Node> items_;
  std::vector<Node::Member> members_;
};

template <class Json>
Result<Node> convert(const Json& value, int depth) {
  // Depth starts at 0, so a value inside 128 containers is refused. There is no text to point
  // into, so the error carries no_offset.
  if (depth >= recursion_limit) return std::unexpected(custom_error("recursion limit exceeded", no_offset));
  Node node;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      break;
    case nlohmann::json::value_t::boolean:
      node.kind = Node::Kind::boolean;
      node.boolean = value.template get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto v = value.template get<std::int64_t>();
      // A signed value that is not negative becomes unsigned_integer, the kind the parser gives
      // the same number, so 5 has one form whichever way it came.
      if (v < 0) {
        node.kind = Node::Kind::negative;
        node.negative = v;
      } else {
        node.kind = Node::Kind::unsigned_integer;
        node.unsigned_integer = static_cast<std::uint64_t>(v);
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      node.kind = Node::Kind::unsigned_integer;
      node.unsigned_integer = value.template get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      node.kind = Node::Kind::floating;
      node.floating = value.template get<double>();
      break;
    case nlohmann::json::value_t::string:
      node.kind = Node::Kind::string;
      node.string = value.template get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      node.kind = Node::Kind::array;
      if (value.is_array()) {
        for (const auto& item : value) {
          auto converted = convert(item, depth + 1);
          if (!converted) return converted;
          node.items.push_back(std::move(*converted));
        }
      }
      break;
    case nlohmann::json::value_t::object:
      node.kind = Node::Kind::object;
      // Members follow the iteration order of the JSON type: sorted by key for json, as inserted
      // for ordered_json.
      for (auto it = value.begin(); it != value.end(); ++it) {
        auto converted = convert(it.value(), depth + 1);
        if (!converted) return converted;
        node.members.push_back(Node::Member{it.key(), no_offset, std::move(*converted)});
      }
      break;
  }
  return node;
}

}  // namespace

Result<Node> parse(std::string_view text) {
  auto node = Parser(text).document();
  if (!node) return std::unexpected(locate(node.error(), text));
  return node;
}

// Errors of syntax are still located exactly, since they use the cursor and not the nodes'
// positions.
Result<Node> parse_outer_positions(std::string_view text) {
  auto node = Parser(text, 0).document();
  if (!node) return std::unexpected(locate(node.error(), text));
  return node;
}

// text may already hold the first piece. It must be the same string that the parser grows, because
// locate then counts lines over all that has arrived. After an error the rest of the source is
// left unread.
Result<Node> parse_outer_positions(TextSource& source, std::string& text) {
  auto node = Parser(text, 0, &source, &text).document();
  if (!node) return std::unexpected(locate(node.error(), text));
  return node;
}

Result<Node> to_node(const nlohmann::json& value) { return convert(value, 0); }
Result<Node> to_node(const nlohmann::ordered_json& value) { return convert(value, 0); }

namespace {

// In place: moving every node of a request of megabytes out and back cost as much as reading it.
void clear_positions(Node& node) {
  node.begin = no_offset;
  node.end = no_offset;
  for (auto& item : node.items) clear_positions(item);
  for (auto& member : node.members) {
    member.key_end = no_offset;
    clear_positions(member.value);
  }
}

}  // namespace

// Taken by value: the caller's node is untouched, and a caller that moves its node in pays for no
// copy of the tree.
Node without_positions(Node node) {
  clear_positions(node);
  return node;
}

nlohmann::json to_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null: return nullptr;
    case Node::Kind::boolean: return node.boolean;
    case Node::Kind::negative: return node.negative;
    case Node::Kind::unsigned_integer: return node.unsigned_integer;
    case Node::Kind::floating: return node.floating;
    case Node::Kind::string: return node.string;
    case Node::Kind::array: {
      auto out = nlohmann::json::array();
      // Works on the array's own vector, so that space for all items is reserved once.
      auto& items = out.get_ref<nlohmann::json::array_t&>();
      items.reserve(node.items.size());
      for (const auto& item : node.items) items.push_back(to_json(item));
      return out;
    }
    case Node::Kind::object: {
      auto out = nlohmann::json::object();
      // The default nlohmann object is sorted by key, so the order of the members is not carried
      // over.
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      // A key given twice keeps its last value.
      for (const auto& member : node.members) members.insert_or_assign(member.key, to_json(member.value));
      return out;
    }
  }
  return nullptr;
}

}  // namespace velto::json_record
