// The scene both Find & Click benchmarks measure against: a desktop picture shown at the origin in
// a helper window, a template cut from it, and a run's task aimed at that window.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "config/template_store.h"
#include "platform/windows.h"
#include "runtime/orchestrator.h"
#include "support/x_test_window.h"

namespace velto::bench {

struct FindClickScene {
  std::unique_ptr<testing::XTestWindow> window;
  runtime::RuntimeTask task;
};

// Empty, with the reason on stderr, when the helper window does not come up. The template is
// `dir`/templates/`name`.png and the picture `dir`/`name`-screen.png ("screen.png" for "target"):
// several scenes of one process share the template folder, which is set once.
inline std::optional<FindClickScene> find_click_scene(const std::filesystem::path& dir, const cv::Mat& screen,
                                                      cv::Rect target, const std::string& name = "target") {
  const auto templates = dir / "templates";
  std::filesystem::create_directories(templates);
  const auto picture = dir / (name == "target" ? std::string("screen.png") : name + "-screen.png");
  cv::imwrite(picture.string(), screen);
  cv::imwrite((templates / (name + ".png")).string(), screen(target));
  config::template_store::set_template_root(templates);

  testing::XTestWindowOptions options;
  options.x = 0;
  options.y = 0;
  options.png = picture.string();
  FindClickScene scene{std::make_unique<testing::XTestWindow>(options), {}};
  if (!scene.window->ready()) {
    std::fprintf(stderr, "the helper window did not come up (is DISPLAY set?)\n");
    return std::nullopt;
  }
  platform::default_windows()->set_foreground_window(scene.window->window());

  runtime::RuntimeTask& task = scene.task;
  task.session_id = "bench";
  task.run_id = 1;
  task.step_id = "S1";
  task.window.hwnd = scene.window->window();
  task.window.pid = static_cast<std::uint32_t>(scene.window->pid());
  task.template_id = name;
  task.template_variants = {config::TemplateVariant{(templates / (name + ".png")).string(), std::nullopt, std::nullopt,
                                                    std::nullopt}};
  return scene;
}

}  // namespace velto::bench
