// Where records are written to: JSON text in the compact form of answers and events or the
// indented form of stored files, or a nlohmann value for run-time objects. Readers and writers of
// records (record.h) target the abstract Writer so that one writer serves every output.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::json_record {

class Writer {
 public:
  virtual ~Writer() = default;

  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;  // before each member value
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;

  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  // Floats keep their width: a 32-bit value is written shortest at 32 bits. Non-finite: null.
  virtual void number(float value) = 0;
  virtual void number(double value) = 0;
  virtual void string(std::string_view value) = 0;

  // An embedded run-time value: keys in byte order, numbers as 64-bit.
  void json(const nlohmann::json& value);
};

enum class Layout {
  compact,   // no white space at all
  indented,  // two spaces per level, "key": value, one member per line, empty {} and [] inline
};

class TextWriter final : public Writer {
 public:
  explicit TextWriter(Layout layout) : layout_(layout) {}

  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void number(float value) override;
  void number(double value) override;
  void string(std::string_view value) override;

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // Whether a string or key written was not well-formed UTF-8 (it was written as given).
  bool wrote_malformed_utf8() const { return malformed_utf8_; }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent();
  void quoted(std::string_view value);

  Layout layout_;
  std::string out_;
  std::vector<std::size_t> counts_;  // members or elements written so far, per open container
  bool after_key_ = false;
  bool malformed_utf8_ = false;
};

// JSON text that a TextWriter wrote from a value: its form is the writer's own, so it is JSON text
// without being read again, which for an answer of megabytes costs more than writing it.
class WrittenJson {
 public:
  // What `writer` wrote; none when one of its strings was not well-formed UTF-8, which no JSON text
  // holds.
  static std::optional<WrittenJson> of(TextWriter&& writer);

  const std::string& text() const { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  explicit WrittenJson(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Builds a nlohmann value (json: keys sorted; ordered_json: keys in written order). Floats are
// widened to 64 bits, as a run-time object holds them.
template <class Json>
class ValueWriter final : public Writer {
 public:
  void begin_object() override { open(Json::object()); }
  void key(std::string_view key) override { key_ = std::string(key); }
  void end_object() override { close(); }
  void begin_array() override { open(Json::array()); }
  void end_array() override { close(); }
  void null() override { put(nullptr); }
  void boolean(bool value) override { put(value); }
  void integer(std::int64_t value) override { put(value); }
  void unsigned_integer(std::uint64_t value) override { put(value); }
  void number(float value) override { number(static_cast<double>(value)); }
  void number(double value) override {
    if (std::isfinite(value)) {
      put(value);
    } else {
      put(nullptr);
    }
  }
  void string(std::string_view value) override { put(std::string(value)); }

  Json take() { return std::move(root_); }

 private:
  void put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (stack_.back().is_object()) {
      stack_.back()[key_] = std::move(value);
    } else {
      stack_.back().push_back(std::move(value));
    }
  }
  void open(Json container) {
    keys_.push_back(key_);
    stack_.push_back(std::move(container));
  }
  void close() {
    Json done = std::move(stack_.back());
    stack_.pop_back();
    key_ = keys_.back();
    keys_.pop_back();
    put(std::move(done));
  }

  Json root_;
  std::vector<Json> stack_;
  std::vector<std::string> keys_;
  std::string key_;
};

}  // namespace velto::json_record
