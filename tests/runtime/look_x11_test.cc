// A Find & Click run on a real screen writes its capture's file beside the search in it: the run
// still finds and clicks, and no record that names the file reaches the pages or the log before
// the file is complete.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "config/template_store.h"
#include "framework/event_emitter.h"
#include "logger/log_setup.h"
#include "platform/windows.h"
#include "runtime/orchestrator.h"
#include "runtime/run_environment.h"
#include "runtime/runtime_flags.h"
#include "screen/capture_folder.h"
#include "support/log_lines.h"
#include "tools/builtins/build_registry.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace velto::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using velto::testing::TempDir;

// Every text in `value` that names a file in `dir`.
void named_files(const nlohmann::json& value, const fs::path& dir, std::set<std::string>& out) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (fs::path(text).parent_path() == dir) out.insert(text);
  } else if (value.is_structured()) {
    for (const auto& item : value) named_files(item, dir, out);
  }
}

// A capture's file is complete when it decodes whole: a half-written PNG does not.
bool complete_picture(const std::string& path, cv::Size size) {
  const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
  return !image.empty() && image.size() == size;
}

// The pages: each record is checked the moment it is sent.
class CheckingEmitter final : public framework::EventEmitter {
 public:
  CheckingEmitter(fs::path dir, cv::Size size) : dir_(std::move(dir)), size_(size) {}
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    const auto body = nlohmann::json::parse(payload_json);
    std::set<std::string> files;
    named_files(body, dir_, files);
    for (const auto& file : files) {
      ++naming;
      if (!complete_picture(file, size_)) early.push_back(std::string(event) + " " + body.value("event", "") + " " + file);
    }
    return {};
  }
  int naming = 0;
  std::vector<std::string> early;

 private:
  fs::path dir_;
  cv::Size size_;
};

TEST(LookTest, NoRecordNamesTheCaptureBeforeItsFileIsComplete) {
  TempDir runtime_dir;
  setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  const auto captures = screen::capture_dir();
  ASSERT_TRUE(captures);

  // A busy picture compresses slowly: its file is still being written while the search runs.
  cv::Mat picture(720, 1000, CV_8UC3);
  cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0);
  const auto templates = runtime_dir.path() / "templates";
  fs::create_directories(templates);
  cv::imwrite((runtime_dir.path() / "picture.png").string(), picture);
  cv::imwrite((templates / "target.png").string(), picture(cv::Rect(600, 400, 64, 64)));
  ASSERT_TRUE(config::template_store::set_template_root(templates));
  velto::testing::XTestWindow window(
      velto::testing::XTestWindowOptions{.x = 0, .y = 0, .png = (runtime_dir.path() / "picture.png").string()});
  ASSERT_TRUE(window.ready());
  platform::default_windows()->set_foreground_window(window.window());
  const auto rect = platform::default_windows()->window_rect(window.window());
  ASSERT_TRUE(rect);

  // The log on this thread, with a clock that notes which capture files exist each time the log
  // is called: a line's stamp names the reading it was written with.
  constexpr auto kStart = sys_days(2025y / March / 4) + 5h;
  std::mutex readings_mutex;  // the log's writer may read the clock too
  std::map<std::string, std::set<std::string>> present_at;  // stamp -> files in the capture folder
  int readings = 0;
  TempDir log_dir;
  std::optional<logger::LogState> log;
  {
    auto state = logger::init_with_dir(log_dir.path(), [&] {
      std::lock_guard lock(readings_mutex);
      const auto now = kStart + seconds(++readings);
      auto& present = present_at[*logger::format_rfc3339_z(now)];
      for (const auto& entry : fs::directory_iterator(*captures)) present.insert(entry.path().string());
      return now;
    });
    ASSERT_TRUE(state) << state.error();
    log.emplace(std::move(*state));
  }

  RuntimeTask task;
  task.session_id = "look";
  task.run_id = 1;
  task.step_id = "S1";
  task.window.hwnd = window.window();
  task.window.pid = static_cast<std::uint32_t>(window.pid());
  task.template_id = "target";
  task.template_variants = {
      config::TemplateVariant{(templates / "target.png").string(), std::nullopt, std::nullopt, std::nullopt}};
  task.tracking_enabled = false;
  stop_requested_flag().store(false);
  CheckingEmitter pages(*captures, cv::Size(rect->width(), rect->height()));
  const RunOutcome outcome = run_runtime_task(task, &pages, system_environment(tools::build_registry));
  log.reset();

  EXPECT_EQ(outcome.status, RunStatus::Completed) << (outcome.error ? outcome.error->text : "");
  EXPECT_GT(pages.naming, 0) << "no page record named the capture";
  EXPECT_TRUE(pages.early.empty()) << "sent before the file was complete: " << ::testing::PrintToString(pages.early);

  int log_naming = 0;
  for (const auto& line : velto::testing::parse_lines(log_dir.path() / "tolvane.log.jsonl.2025-03-04")) {
    std::set<std::string> files;
    named_files(line["fields"], *captures, files);
    const auto& present = present_at[line["timestamp"].get<std::string>()];
    for (const auto& file : files) {
      ++log_naming;
      // Files appear under their name only complete (written aside, then renamed).
      EXPECT_TRUE(present.contains(file)) << line["fields"].value("event", "") << " was logged before " << file
                                          << " was there";
    }
  }
  EXPECT_GT(log_naming, 0) << "no log line named the capture";
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace velto::runtime
