/*
 * Runs the locate tool once per template reference and merges the matches into one candidate list.
 * locate_step picks the references and the pixel offset, then for each one resolves the file,
 * invokes the tool, and reads the best match strictly with read_main_match and the further matches
 * leniently with read_topk_entry. A failed reference is only remembered, and the last such code
 * surfaces when no reference gave a candidate; a stop request or a malformed successful result
 * ends the step at once. Candidates and origins grow in step, so one index serves both.
 */
#include "runtime/locate_step.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/runtime_flags.h"
#include "runtime/template_files.h"
#include "tools/locate_codes.h"

namespace velto::runtime {

using trace::TraceSeverity;

namespace {

constexpr std::int32_t kMaxResults = 3;
using tools::locate_target::kLocateFailed;

// Adds in 64 bits, where two 32-bit values cannot overflow, and then clamps: 2147483000 + 1000
// gives 2147483647 instead of undefined signed overflow.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Rounded half away from zero and clamped to 32 bits; NaN gives 0.
std::int32_t round_clamp_i32(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);
  // The limits are tested before the cast, because converting a double outside the 32-bit range is
  // undefined behaviour. This also takes care of both infinities.
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

std::uint32_t round_size(double value) {
  // Written as a negation so that NaN lands here with zero and the negatives. A positive value
  // below one half, such as 0.3, passes and rounds to 0; read_topk_entry lifts that 0 to 1 later.
  if (!(value > 0.0)) return 1;
  double rounded = std::round(value);
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<double> number_member(const nlohmann::json* object, std::string_view key) {
  if (object == nullptr) return std::nullopt;
  const nlohmann::json* value = member(*object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// An integer of the signed 64-bit range (no fraction, no exponent in the text), as its low 32 bits.
std::optional<std::int32_t> integer_low32(const nlohmann::json* value, bool non_negative) {
  if (value == nullptr) return std::nullopt;
  std::int64_t whole;
  // The library's is_number_integer is also true for unsigned values, so the unsigned case has to
  // come first; otherwise a value above the signed 64-bit maximum would be converted instead of
  // rejected.
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    whole = static_cast<std::int64_t>(u);
  } else if (value->is_number_integer()) {
    whole = value->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  // The sign is tested on the full 64-bit value, before truncation: 4294967301 passes and yields
  // 5, while -1 is rejected for a width or height.
  if (non_negative && whole < 0) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

RuntimeTaskError locate_failed(std::string code) { return {RuntimeTaskError::Kind::LocateFailed, std::move(code)}; }

// The tool's best match together with its colour gate outcome, which LocateCandidate has no field
// for and which locate_step copies into the origin. An empty color_gate_passed means that the tool
// reported no boolean, which is distinct from false.
struct MainMatch {
  LocateCandidate candidate;
  bool color_gate_fallback = false;
  std::optional<bool> color_gate_passed;
};

// Fields are checked in a fixed order and the first bad one names the error, so a result lacking
// both y and rect reports MISSING_Y. A value of the wrong type counts as missing too, such as an x
// written as 12.0.
std::expected<MainMatch, RuntimeTaskError> read_main_match(const nlohmann::json& data) {
  if (!data.is_object()) return std::unexpected(locate_failed("MISSING_X"));
  auto x = integer_low32(member(data, "x"), false);
  if (!x) return std::unexpected(locate_failed("MISSING_X"));
  auto y = integer_low32(member(data, "y"), false);
  if (!y) return std::unexpected(locate_failed("MISSING_Y"));
  auto confidence = number_member(&data, "confidence");
  if (!confidence) return std::unexpected(locate_failed("MISSING_CONFIDENCE"));
  const nlohmann::json* rect = member(data, "rect");
  if (rect == nullptr || !rect->is_object()) return std::unexpected(locate_failed("MISSING_RECT"));
  auto rx = integer_low32(member(*rect, "x"), false);
  if (!rx) return std::unexpected(locate_failed("MISSING_RECT_X"));
  auto ry = integer_low32(member(*rect, "y"), false);
  if (!ry) return std::unexpected(locate_failed("MISSING_RECT_Y"));
  auto rw = integer_low32(member(*rect, "w"), true);
  if (!rw) return std::unexpected(locate_failed("MISSING_RECT_W"));
  auto rh = integer_low32(member(*rect, "h"), true);
  if (!rh) return std::unexpected(locate_failed("MISSING_RECT_H"));

  MainMatch match;
  const auto conf = static_cast<float>(*confidence);
  // The position is taken as the tool returned it, since locate_step already sends the offset in
  // the arguments. A zero width or height becomes 1, a missing best_score repeats the confidence,
  // and a missing scale_factor is 1.0.
  match.candidate = {*rx, *ry, *rw == 0 ? 1 : *rw, *rh == 0 ? 1 : *rh, *x, *y, conf,
                     static_cast<float>(number_member(&data, "best_score").value_or(*confidence)),
                     static_cast<float>(number_member(&data, "scale_factor").value_or(1.0))};
  const nlohmann::json* gate = member(data, "diagnostics");
  gate = gate != nullptr ? member(*gate, "color_gate") : nullptr;
  if (gate != nullptr && gate->is_object()) {
    if (const auto* passed = member(*gate, "passed"); passed != nullptr && passed->is_boolean()) {
      match.color_gate_passed = passed->get<bool>();
    }
    if (const auto* reason = member(*gate, "reason"); reason != nullptr && reason->is_string()) {
      match.color_gate_fallback = reason->get<std::string>() == "mac_color_gate_fallback";
    }
  }
  return match;
}

// Tries the places in the order given and takes the first that holds a number. A null object is
// allowed and simply skipped, which lets callers list optional parents such as loc and center
// unchecked.
std::optional<double> first_number(std::initializer_list<std::pair<const nlohmann::json*, std::string_view>> places) {
  for (const auto& [object, key] : places) {
    if (auto value = number_member(object, key)) return value;
  }
  return std::nullopt;
}

// A top-k entry as a candidate in screen pixels, or nothing when it has no score or no position.
std::optional<LocateCandidate> read_topk_entry(const nlohmann::json& entry, std::int32_t dx, std::int32_t dy) {
  auto score = first_number({{&entry, "confidence"}, {&entry, "score"}, {&entry, "best_score"}});
  if (!score) return std::nullopt;
  const double scale = first_number({{&entry, "scale"}, {&entry, "scale_factor"}}).value_or(1.0);
  const nlohmann::json* loc = member(entry, "loc");
  std::optional<RoundedRect> box;
  // The box comes from the rect member, then from the entry itself, then from loc. Each source
  // must supply all four numbers by itself, since round_rect refuses a partial box and the parts
  // are not mixed.
  if (const auto* rect = member(entry, "rect")) box = round_rect(*rect);
  if (!box) box = round_rect(entry);
  if (!box && loc != nullptr) box = round_rect(*loc);
  const nlohmann::json* center = member(entry, "center");
  auto center_x = first_number({{&entry, "center_x"}, {&entry, "cx"}, {center, "x"}, {loc, "center_x"}, {loc, "cx"}});
  auto center_y = first_number({{&entry, "center_y"}, {&entry, "cy"}, {center, "y"}, {loc, "center_y"}, {loc, "cy"}});

  LocateCandidate candidate;
  if (box) {
    candidate.x = box->x;
    candidate.y = box->y;
    candidate.w = static_cast<std::int32_t>(box->w);
    candidate.h = static_cast<std::int32_t>(box->h);
    // Without an explicit centre, half the size is added to the corner: x 100 and w 41 give 120.
    // Halving the unsigned size before narrowing keeps the result within 32 signed bits.
    candidate.cx = center_x ? round_clamp_i32(*center_x)
                            : saturating_add(box->x, static_cast<std::int32_t>(static_cast<std::int64_t>(box->w) / 2));
    candidate.cy = center_y ? round_clamp_i32(*center_y)
                            : saturating_add(box->y, static_cast<std::int32_t>(static_cast<std::int64_t>(box->h) / 2));
  } else {
    auto px = center_x ? center_x : first_number({{&entry, "x"}, {loc, "x"}});
    auto py = center_y ? center_y : first_number({{&entry, "y"}, {loc, "y"}});
    if (!px || !py) return std::nullopt;
    candidate.x = candidate.cx = round_clamp_i32(*px);
    candidate.y = candidate.cy = round_clamp_i32(*py);
    candidate.w = candidate.h = 1;
  }
  // Corner and centre must move by the same offset to stay consistent. Top-k entries are shifted
  // here, unlike the main match, whose numbers are used as they arrive.
  candidate.x = saturating_add(candidate.x, dx);
  candidate.cx = saturating_add(candidate.cx, dx);
  candidate.y = saturating_add(candidate.y, dy);
  candidate.cy = saturating_add(candidate.cy, dy);
  if (candidate.w == 0) candidate.w = 1;
  if (candidate.h == 0) candidate.h = 1;
  candidate.confidence = candidate.best_score = static_cast<float>(*score);
  candidate.scale_factor = static_cast<float>(scale);
  return candidate;
}

}  // namespace

std::optional<std::uint64_t> TopkRegistry::find(const TopkKey& key) const {
  for (const auto& [k, position] : entries) {
    if (k == key) return position;
  }
  return std::nullopt;
}

void TopkRegistry::insert(const TopkKey& key, std::uint64_t position) {
  // The first position wins: when one variant yields the same box at positions 0 and 2, find keeps
  // returning 0.
  if (!find(key)) entries.emplace_back(key, position);
}

std::optional<RoundedRect> round_rect(const nlohmann::json& value) {
  auto x = number_member(&value, "x");
  auto y = number_member(&value, "y");
  auto w = number_member(&value, "w");
  auto h = number_member(&value, "h");
  if (!x || !y || !w || !h) return std::nullopt;
  return RoundedRect{round_clamp_i32(*x), round_clamp_i32(*y), round_size(*w), round_size(*h)};
}

std::expected<LocateStepOutput, RuntimeTaskError> locate_step(Run& run, const AttemptContext& attempt,
                                                              const std::string& image_ref, std::int32_t origin_x,
                                                              std::int32_t origin_y, float threshold) {
  const RuntimeTask& task = run.task;
  std::vector<std::string> references;
  if (!task.template_variants.empty()) {
    for (const auto& variant : task.template_variants) references.push_back(variant.template_ref);
  } else {
    auto reference = target_spec_missing(task.template_id);
    if (!reference) return std::unexpected(reference.error());
    references.push_back(*reference);
  }

  nlohmann::json payload = {{"attempt", attempt.attempt},
                            {"effective_threshold", float_json(threshold)},
                            {"fallback_stage", attempt.fallback_stage},
                            {"locate_coord_space", "screen"},
                            {"mode", mode_text(task.mode)},
                            {"phase", "LocateTarget"},
                            {"retry_count", attempt.retry_count},
                            {"step", "LocateTarget"},
                            {"variants_considered", references.size()}};
  if (task.template_set_id) payload["template_set_id"] = *task.template_set_id;
  run.trace.runtime_step(payload);
  append_step(run.steps, "runtime.step", "locate_target", std::move(payload));

  std::int32_t dx = origin_x;
  std::int32_t dy = origin_y;
  // The anchor offset is added to the capture's origin in Anchor mode only; in another mode a
  // configured offset has no effect here.
  if (task.mode == LocateMode::Anchor && task.anchor_offset) {
    dx = saturating_add(dx, task.anchor_offset->dx);
    dy = saturating_add(dy, task.anchor_offset->dy);
  }

  LocateStepOutput out;
  std::optional<std::string> last_error;
  for (std::size_t i = 0; i < references.size(); ++i) {
    const std::string trimmed = trim_unicode(references[i]);
    std::optional<std::string> error;
    std::vector<LocateCandidate> candidates;
    MainMatch main;
    std::uint64_t topk_len = 0;

    // Two kinds of failure leave this lambda. Setting error and returning normally fails this
    // variant alone and the loop goes on, while an unexpected value makes the whole step return,
    // discarding the candidates of earlier variants.
    auto run_variant = [&]() -> std::expected<void, RuntimeTaskError> {
      if (trimmed.empty()) {
        error = std::string(kTargetSpecMissing);
        return {};
      }
      auto files = resolve_template_files(run.env, trimmed);
      if (!files) {
        error = files.error().text;
        return {};
      }
      nlohmann::json args = {{"image_ref", image_ref},
                             {"max_results", kMaxResults},
                             {"mode", mode_text(task.mode)},
                             {"offset", {{"dx", dx}, {"dy", dy}}},
                             {"template_id", files->front().string()}};
      if (task.color_gate.state == ColorGateState::Enabled) {
        args["color_gate"] = {{"enabled", true},
                              {"max_hue_delta", float_json(task.color_gate.max_hue_delta)},
                              {"min_coverage", float_json(task.color_gate.min_coverage)},
                              {"min_saturation", float_json(task.color_gate.min_saturation)},
                              {"min_value", float_json(task.color_gate.min_value)}};
      }
      // JSON has no NaN or infinity, so a threshold that is not finite is left out of the
      // arguments.
      if (std::isfinite(threshold)) args["threshold"] = static_cast<double>(threshold);
      run.trace.page("tool.invoke", TraceSeverity::Info, {{"args", args}, {"tool", "locate_target"}});
      auto registry = tool_registry(run);
      tools::ToolResult result = tools::invoke(registry, "locate_target", task.step_id, std::move(args));
      // The stop flag is read after the call has returned, so a stop discards even a successful
      // result, and the trace gets an aborted record in place of the tool's data.
      if (stop_requested()) {
        run.trace.page("tool.result", TraceSeverity::Warn, aborted_payload("locate_target", result.latency_ms));
        return std::unexpected(RuntimeTaskError::stopped());
      }
      run.trace.page("tool.result", result.success ? TraceSeverity::Info : TraceSeverity::Warn,
                     tool_result_payload("locate_target", result.data, result.error_code, result.latency_ms,
                                         result.success));
      if (!result.success) {
        error = result.error_code.value_or(std::string(kLocateFailed));
        return {};
      }
      auto read = read_main_match(result.data);
      if (!read) return std::unexpected(read.error());
      main = *read;
      // A NaN on either side passes: only a definite shortfall fails the variant.
      if (threshold > main.candidate.confidence) {
        error = std::string(tools::locate_target::kLocateLowConf);
        return {};
      }
      // The main match goes in first; the copying loop below relies on index 0 being it when it
      // attaches the gate outcome.
      candidates.push_back(main.candidate);
      const nlohmann::json* diagnostics = member(result.data, "diagnostics");
      const nlohmann::json* topk = diagnostics != nullptr ? member(*diagnostics, "topk") : nullptr;
      if (topk == nullptr || !topk->is_array()) return {};
      for (std::size_t p = 0; p < topk->size(); ++p) {
        auto candidate = read_topk_entry((*topk)[p], dx, dy);
        if (!candidate) continue;
        // Registered before the duplicate test, so a top entry with the same box as the main match
        // still gives that box a position that later lookups can find.
        out.topk_registry.insert({candidate->x, candidate->y, candidate->w, candidate->h, i}, p);
        // Set only once an entry proved readable: a list of 5 with no usable entry counts 0, with
        // one usable entry 5.
        topk_len = topk->size();
        // Two matches are the same when their boxes agree; centre and scores are ignored, and the
        // earlier one stays.
        const bool duplicate = std::any_of(candidates.begin(), candidates.end(), [&](const LocateCandidate& c) {
          return c.x == candidate->x && c.y == candidate->y && c.w == candidate->w && c.h == candidate->h;
        });
        if (!duplicate) candidates.push_back(*candidate);
      }
      return {};
    };
    if (auto done = run_variant(); !done) return std::unexpected(done.error());

    for (std::size_t k = 0; k < candidates.size(); ++k) {
      out.candidates.push_back(candidates[k]);
      CandidateOrigin origin{trimmed, i, false, std::nullopt};
      if (k == 0) {
        origin.color_gate_fallback = main.color_gate_fallback;
        origin.color_gate_passed = main.color_gate_passed;
      }
      out.origins.push_back(std::move(origin));
    }
    // A variant that failed still gets a summary, with an empty list and a length of 0, so the
    // summaries line up with the references. A blank reference is shown untrimmed.
    out.variants.push_back({trimmed.empty() ? references[i] : trimmed, error ? std::vector<LocateCandidate>{} : candidates,
                            i, error ? 0 : topk_len});
    const std::uint64_t len = error ? 0 : topk_len;
    out.topk_total = out.topk_total > std::numeric_limits<std::uint64_t>::max() - len
                         ? std::numeric_limits<std::uint64_t>::max()
                         : out.topk_total + len;
    if (error) last_error = *error;
  }
  if (out.candidates.empty()) return std::unexpected(locate_failed(last_error.value_or(std::string(kLocateFailed))));
  return out;
}

}  // namespace velto::runtime
