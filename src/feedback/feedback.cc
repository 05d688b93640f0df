/*
 * Describes the JSON body of a feedback message and sends it to the service's feedback address.
 * submit_feedback turns the payload into text, hands the blocking request to the network lane and
 * resumes with its outcome. Failures of the job, of the transfer and of the HTTP status all come
 * back as one error string.
 */
#include "feedback/feedback.h"

namespace velto::feedback {

const json_record::Schema<FeedbackProperties>& describe(json_record::Tag<FeedbackProperties>) {
  // Each property may be missing, but the "properties" object itself is required by the payload
  // below.
  static const auto schema = json_record::Schema<FeedbackProperties>("FeedbackProperties")
                                 .optional("os", &FeedbackProperties::os)
                                 .optional("os_version", &FeedbackProperties::os_version)
                                 .optional("app_version", &FeedbackProperties::app_version)
                                 .optional("ip", &FeedbackProperties::ip)
                                 .optional("distinct_id", &FeedbackProperties::distinct_id)
                                 .optional("anonymous_id", &FeedbackProperties::anonymous_id);
  return schema;
}

const json_record::Schema<FeedbackPayload>& describe(json_record::Tag<FeedbackPayload>) {
  static const auto schema = json_record::Schema<FeedbackPayload>("FeedbackPayload")
                                 .required("message", &FeedbackPayload::message)
                                 .required("email", &FeedbackPayload::email)
                                 .optional("name", &FeedbackPayload::name)
                                 .required("properties", &FeedbackPayload::properties);
  return schema;
}

std::string feedback_url(const std::string& base_url) {
  // Drops all trailing slashes, so "base", "base/" and "base//" each give "base/feedback".
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/feedback";
}

framework::Task<std::expected<void, std::string>> submit_feedback(framework::App& app, const FeedbackService& service,
                                                                  FeedbackPayload payload) {
  http::HttpRequest request{feedback_url(service.base_url), {"Content-Type: application/json"},
                            json_record::to_text(payload), service.total_timeout, std::nullopt};
  // The job owns its request and a copy of the limits, so it doesn't depend on `service` while it
  // runs on another thread.
  auto work = [request = std::move(request), limits = service.limits] { return http::http_fetch(request, limits); };
  auto done = co_await app.jobs().run_blocking(std::move(work), framework::Lane::network);
  // Two layers of failure: the outer one comes from running the job, the inner one from the fetch.
  // The outer must be checked first, since `*done` is valid only after it.
  if (!done) co_return std::unexpected(done.error());
  if (!*done) co_return std::unexpected(done->error().text);
  const long status = (*done)->status;
  // Any 2xx status, such as 204, is a success; others, redirects included, become an "HTTP ..."
  // error. The response body isn't used.
  if (status < 200 || status > 299) co_return std::unexpected("HTTP " + http::status_text(status));
  co_return std::expected<void, std::string>{};
}

}  // namespace velto::feedback
