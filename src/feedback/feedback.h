// The command `submit_feedback`: the feedback form's content, sent on unchanged as one JSON POST to
// "/feedback" under the feedback service's address. Nothing is kept or logged.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/job_runtime.h"
#include "http/http_client.h"
#include "json_record/record.h"

namespace velto::feedback {

struct FeedbackProperties {
  std::optional<std::string> os;
  std::optional<std::string> os_version;
  std::optional<std::string> app_version;
  std::optional<std::string> ip;
  std::optional<std::string> distinct_id;
  std::optional<std::string> anonymous_id;
};
const json_record::Schema<FeedbackProperties>& describe(json_record::Tag<FeedbackProperties>);

struct FeedbackPayload {
  std::string message;
  std::string email;
  std::optional<std::string> name;
  FeedbackProperties properties;
};
const json_record::Schema<FeedbackPayload>& describe(json_record::Tag<FeedbackPayload>);

// Where and how feedback is sent; a managed state of the App.
struct FeedbackService {
  std::string base_url;  // the service's address; "/feedback" is joined to it
  http::HttpLimits limits;
  // The whole submission, so that a service that accepts the connection and then stalls ends it.
  std::chrono::seconds total_timeout{15};
};

// "<base>/feedback", with exactly one "/" between.
std::string feedback_url(const std::string& base_url);

framework::Task<std::expected<void, std::string>> submit_feedback(framework::App& app, const FeedbackService& service,
                                                                  FeedbackPayload payload);

}  // namespace velto::feedback
